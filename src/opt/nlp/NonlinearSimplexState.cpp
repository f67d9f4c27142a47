#include "opt/nlp/NonlinearSimplexState.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qx::opt {

namespace {
constexpr double kZero = 2.220446049250313e-12;
const char* const kNoStart = "Unable to get meaningful objective at starting point";
}  // namespace

NonlinearSimplexState::NonlinearSimplexState(std::shared_ptr<NLPAdapterInterface> adapter_, double step)
    : adapter(std::move(adapter_)), dimension(adapter->dimension()) {
  const int n = dimension;
  if (n < 1) throw InvalidProblem(kNoStart);
  vertices.assign(static_cast<size_t>(n) + 1, Eigen::VectorXd::Zero(n));
  values.assign(static_cast<size_t>(n) + 1, 0.0);
  trialPoint = Eigen::VectorXd::Zero(n);
  const Eigen::VectorXd x0 = *adapter->currentPoint();
  vertexSum = x0;
  vertices[0] = x0;
  values[0] = adapter->currentObjectiveValue();
  const Eigen::VectorXd r = *adapter->variablesResolution();
  const Eigen::VectorXd lower = *adapter->lowerBounds();
  const Eigen::VectorXd upper = *adapter->upperBounds();
  const bool gradient = adapter->hasObjectiveGradient();
  const Eigen::VectorXd g = gradient ? Eigen::VectorXd(*adapter->objectiveGradient()) : Eigen::VectorXd();
  for (int i = 0; i < n; ++i) {
    Eigen::VectorXd& v = vertices[static_cast<size_t>(i) + 1];
    v = x0;
    double sign = -1;
    double h = std::max(r[i], step);
    for (;;) {
      if (std::fabs(h) <= kZero) throw InvalidProblem(kNoStart);
      v[i] = x0[i];
      sign = -sign;
      v[i] += gradient ? (g[i] > 0 ? -h : h) : sign * h;
      v[i] = std::max(std::min(v[i], upper[i]), lower[i]);
      adapter->setCurrentPoint(v, true);
      values[static_cast<size_t>(i) + 1] = adapter->currentObjectiveValue();
      adapter->setCurrentPoint(vertices[0], true);
      if (Numerics::isFinite(values[static_cast<size_t>(i) + 1])) break;
      h /= 2;
    }
    vertexSum += v;
  }
  rank();
}

void NonlinearSimplexState::rank() {
  best = 0;
  if (values[0] > values[1]) {
    worst = 0;
    secondWorst = 1;
  } else {
    worst = 1;
    secondWorst = 0;
  }
  for (int i = 0; i <= dimension; ++i) {
    const double v = values[static_cast<size_t>(i)];
    if (v <= values[static_cast<size_t>(best)]) best = i;
    if (v > values[static_cast<size_t>(worst)]) {
      secondWorst = worst;
      worst = i;
    } else if (v > values[static_cast<size_t>(secondWorst)] && i != worst) {
      secondWorst = i;
    }
  }
}

bool NonlinearSimplexState::tryVertex(double factor, double& value) {
  const size_t w = static_cast<size_t>(worst);
  const double n = dimension;
  value = values[w];
  Eigen::VectorXd t = (factor / n) * vertexSum - ((n + 1) * factor / n) * vertices[w];
  double d = 2;
  for (;;) {
    d /= 2;
    if (std::fabs(d) <= kZero) return false;
    t *= d;
    adapter->setCurrentPoint(vertices[w] + t, true);
    value = adapter->currentObjectiveValue();
    if (Numerics::isFinite(value)) break;
  }
  trialPoint = *adapter->currentPoint();
  if (value < values[w]) {
    values[w] = value;
    vertexSum += trialPoint - vertices[w];
    vertices[w] = trialPoint;
  }
  return true;
}

void NonlinearSimplexState::shrink() {
  const size_t b = static_cast<size_t>(best);
  vertexSum = vertices[b];
  for (size_t j = 0; j < vertices.size(); ++j) {
    if (j == b) continue;
    // Halving toward the best vertex, bounded as the trials of tryVertex are.
    bool found = false;
    for (double d = 1; !found && std::fabs(d) > kZero; d /= 2) {
      vertices[j] = (vertices[j] + vertices[b]) * 0.5;
      adapter->setCurrentPoint(vertices[j], true);
      values[j] = adapter->currentObjectiveValue();
      found = Numerics::isFinite(values[j]);
    }
    if (!found) {
      vertices[j] = vertices[b];
      values[j] = values[b];
      adapter->setCurrentPoint(vertices[j], true);
    }
    vertexSum += vertices[j];
  }
}

bool NonlinearSimplexState::step() {
  double v = 0;
  if (!tryVertex(2, v)) return false;
  if (v <= values[static_cast<size_t>(best)]) {
    if (!tryVertex(-1, v)) return false;
  } else if (v >= values[static_cast<size_t>(secondWorst)]) {
    const double saved = values[static_cast<size_t>(worst)];
    if (!tryVertex(0.5, v)) return false;
    if (saved <= v) shrink();
  }
  rank();
  return true;
}

}  // namespace qx::opt

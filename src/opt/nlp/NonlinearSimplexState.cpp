/*
 * Keeps a simplex of dimension + 1 points and moves its worst vertex toward lower objective
 * values, evaluating through one adapter. build fills and ranks the vertices; each step then tries
 * a reflection, may follow it with an expansion, a contraction or a shrink, and ranks again.
 * vertexSum has to stay the sum of all vertices, because tryVertex derives the centroid from it.
 * Trials leave the adapter at the last point tried, which need not be the best vertex.
 */
#include "opt/nlp/NonlinearSimplexState.h"

#include "opt/common/EigenDecompositions.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qx::opt {

namespace {
constexpr double kZero = 2.220446049250313e-12;
const char* const kNoStart = "Unable to get meaningful objective at starting point";

// No finite value along a coordinate from x0 down to the smallest edge. With a finite value
// at x0 itself the problem is defined there and only the values around it fail: that is a
// NaN problem about the point named, not an invalid problem.
[[noreturn]] void noEdge(double valueAtX0, bool rebuilding) {
  if (!Numerics::isFinite(valueAtX0)) throw InvalidProblem(kNoStart);
  throw NaN_Inf_Problem(rebuilding ? "Unable to get meaningful objective around the best vertex of the simplex"
                                   : "Unable to get meaningful objective around the starting point");
}
}  // namespace

NonlinearSimplexState::NonlinearSimplexState(std::shared_ptr<NLPAdapterInterface> adapter_, double step)
    : adapter(std::move(adapter_)), dimension(adapter->dimension()) {
  const int n = dimension;
  if (n < 1) throw InvalidProblem(kNoStart);
  vertices.assign(static_cast<size_t>(n) + 1, Eigen::VectorXd::Zero(n));
  values.assign(static_cast<size_t>(n) + 1, 0.0);
  trialPoint = Eigen::VectorXd::Zero(n);
  build(step, false);
}

void NonlinearSimplexState::rebuild(double step) { build(step, true); }

void NonlinearSimplexState::build(double step, bool rebuilding) {
  const int n = dimension;
  // A copy, because the probes below move the adapter's current point.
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
      // From h = 1 this allows 39 probes, the last at 2^-38, before giving up.
      if (std::fabs(h) <= kZero) noEdge(values[0], rebuilding);
      // The flip precedes the use: without a gradient, h = 1 probes +1, then -0.5, then +0.25.
      // With one, g[i] picks the side and the flip has no effect.
      sign = -sign;
      double move = gradient ? (g[i] > 0 ? -h : h) : sign * h;
      const auto clamped = [&](double m) { return std::max(std::min(x0[i] + m, upper[i]), lower[i]); };
      // A rebuilt simplex is to span the space again: a probe that the box clamps back onto
      // the vertex goes the other way.
      if (rebuilding && clamped(move) == x0[i]) move = -move;
      v[i] = clamped(move);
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

bool NonlinearSimplexState::collapsed(const Eigen::VectorXd& scales, const ActiveBounds* active) const {
  // Only the coordinates that can move: neither a variable whose bounds are equal nor one
  // held at an active bound needs to be spanned.
  const Eigen::VectorXd lower = *adapter->lowerBounds();
  const Eigen::VectorXd upper = *adapter->upperBounds();
  std::vector<bool> held(static_cast<size_t>(dimension), false);
  if (active)
    for (const auto& bound : *active)
      if (bound.first >= 0 && bound.first < dimension) held[static_cast<size_t>(bound.first)] = true;
  std::vector<Eigen::Index> free;
  for (Eigen::Index i = 0; i < dimension; ++i)
    if (upper[i] > lower[i] && !held[static_cast<size_t>(i)]) free.push_back(i);
  if (free.empty()) return false;
  const size_t b = static_cast<size_t>(best);
  Eigen::MatrixXd edges(static_cast<Eigen::Index>(free.size()), dimension);
  Eigen::Index column = 0;
  for (size_t j = 0; j < vertices.size(); ++j) {
    if (j == b) continue;
    for (size_t k = 0; k < free.size(); ++k)
      edges(static_cast<Eigen::Index>(k), column) = (vertices[j][free[k]] - vertices[b][free[k]]) / scales[free[k]];
    ++column;
  }
  // The eigenvalues come in ascending order. Singular values 1 and 1e-9 of edges appear here as 1
  // and 1e-18, which counts as collapsed.
  const Eigen::MatrixXd gram = edges * edges.transpose();
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver;
  solver.compute(gram, Eigen::EigenvaluesOnly);
  const Eigen::VectorXd& lambda = solver.eigenvalues();
  const double largest = lambda[lambda.size() - 1];
  // Squared singular values: a ratio of 1e-16 is one of 1e-8 between the singular values.
  return !(largest > 0) || !(lambda[0] > 1e-16 * largest);
}

// One pass finds all three indices: values 3, 1, 2 give best 1, worst 0 and secondWorst 2. Equal
// lowest values resolve to the later index. Reading values[1] relies on the constructor's demand
// for at least one variable.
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
  // Equals factor * (centroid of the others - worst), written with the full sum. For n = 2, worst
  // (0,0), others (1,0) and (0,1) and factor 2, t is (1,1), the mirror image of the worst vertex.
  Eigen::VectorXd t = (factor / n) * vertexSum - ((n + 1) * factor / n) * vertices[w];
  double d = 2;
  for (;;) {
    d /= 2;
    if (std::fabs(d) <= kZero) return false;
    // t is rescaled in place, so the factors compound: the trials use 1, 1/2, 1/8, then 1/64 of
    // the full move.
    t *= d;
    adapter->setCurrentPoint(vertices[w] + t, true);
    value = adapter->currentObjectiveValue();
    if (Numerics::isFinite(value)) break;
  }
  // Read back so that the vertex and vertexSum hold the point as the adapter has it.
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
  // The sum is rebuilt from scratch here, since nearly every vertex changes.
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

// The worst index stays fixed until rank, so the second trial starts from the reflected vertex if
// that was accepted. Factor -1 then doubles its distance from the centroid, while 0.5 goes halfway
// to it. A false return skips rank, though an accepted reflection remains stored.
bool NonlinearSimplexState::step() {
  double v = 0;
  if (!tryVertex(2, v)) return false;
  if (v <= values[static_cast<size_t>(best)]) {
    if (!tryVertex(-1, v)) return false;
  } else if (v >= values[static_cast<size_t>(secondWorst)]) {
    const double saved = values[static_cast<size_t>(worst)];
    if (!tryVertex(0.5, v)) return false;
    // No gain over the value held before the contraction, so the whole simplex is pulled in.
    if (saved <= v) shrink();
  }
  rank();
  return true;
}

}  // namespace qx::opt

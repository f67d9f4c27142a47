/*
 * Computes Hessian-vector products for a box-constrained QP, falling back from a held matrix to
 * the adapter's product, the cache and finally a gradient difference. A product that had to be
 * estimated is stored, and the stored pairs feed a least-squares rebuild of the matrix, which then
 * answers later calls first. The interior point, its gradient and the fixed variables must be set
 * before an estimate, because the usual difference reuses that gradient and evaluates just one
 * more.
 */
#include "opt/qp/HessianProducts.h"

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/qp/QPsolver.h"
#include "toolbox/text/ClassicFormat.h"

#include <Eigen/Dense>
#include <boost/format.hpp>

#include <algorithm>
#include <cmath>

namespace qx::opt {

namespace {

// Direction components no larger than this are dropped when a step has to be shortened.
constexpr double kZero = 2.220446049250313e-12;
// The shortest usable multiple of the direction; a smaller divisor would magnify the rounding
// error of the gradient difference.
constexpr double kSmallestStep = 1.1920928955078125e-07;
constexpr double kEpsilon = 2.220446049250313e-16;

// The upper bound is applied last, so it wins where the two bounds cross.
Eigen::VectorXd project(const Eigen::VectorXd& x, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper) {
  return x.cwiseMax(lower).cwiseMin(upper);
}

bool inside(const Eigen::VectorXd& x, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper) {
  return project(x, lower, upper) == x;
}

}  // namespace

void HessianProducts::enableCache() {
  productCache = std::make_unique<VectorXdCache<>>(dimension, 2 * dimension, std::sqrt(kSmallestStep));
  reconstructionAttempts = 0;
}

// With s = 2, c = 1 and u = 4 the step is 1.5. A start at or past the bound gives 0. Lower bounds
// are handled by negating c and the bound.
double HessianProducts::stepToBound(double s, double c, double u) {
  if (c >= u) return 0;
  double t = (u - c) / s;
  // The rounded quotient can carry c + t·s above u, so the overshoot divided by s is taken off t
  // until the sum fits or t stops changing.
  while (c + t * s > u) {
    const double next = std::max(0.0, (u - (c + t * s)) / s + t);
    if (next == 0) return 0;
    if (next == t) break;
    t = next;
  }
  return t;
}

Eigen::VectorXd HessianProducts::gradientWithoutFixed(Eigen::VectorXd gradient) const {
  for (const int i : fixedVariables) gradient[i] = 0;
  return gradient;
}

Eigen::VectorXd HessianProducts::gradientAt(const Eigen::VectorXd& x) {
  Eigen::VectorXd g(dimension);
  adapter->evaluateObjectiveGradient(x, g, adapter->getDiffParameters());
  return gradientWithoutFixed(std::move(g));
}

void HessianProducts::times(Eigen::VectorXd& out, const Eigen::VectorXd& v) {
  if (v.size() != dimension) throw Exception("Hessian product: the direction does not match the dimension");
  if (hessian) {
    out = *hessian * v;
    return;
  }
  if (exactHessian) {
    out = v;
    adapter->multiplyByObjectiveHessian(out);
    return;
  }
  // Runs after the two exact sources, so the cache holds estimated products alone.
  if (productCache && productCache->find(v, out)) return;
  estimate(out, v);
  if (productCache) productCache->store(v, out);
  // Must follow the store so that the new pair counts towards the n needed. This call still
  // returns its own estimate; a rebuilt matrix serves from the next call.
  if (reconstructionAttempts >= 0) reconstructHessian();
}

void HessianProducts::estimate(Eigen::VectorXd& out, const Eigen::VectorXd& v) {
  const Eigen::VectorXd lb = *adapter->lowerBounds();
  const Eigen::VectorXd ub = *adapter->upperBounds();
  const Eigen::VectorXd& x0 = interiorPoint;
  Eigen::VectorXd w = v;
  double t = 0;
  // A full step of +1 or −1 needs no component-wise search; the result is divided by t, so a
  // backward step yields the same sign.
  if (inside(x0 + w, lb, ub)) {
    t = 1;
  } else if (inside(x0 - w, lb, ub)) {
    t = -1;
  } else {
    // For x0 = 0, the box [−1, 1] and w = (5, −3, 0), both directions allow min(1, 1/5, 1/3) =
    // 0.2. The tie goes forward and the gradient is taken at (1, −0.6, 0).
    double forward = 1, backward = 1;
    for (int i = 0; i < dimension; ++i) {
      if (std::abs(w[i]) <= kZero || fixedVariables.count(i) > 0) {
        w[i] = 0;
        continue;
      }
      const double s = std::abs(w[i]);
      const double up = stepToBound(s, x0[i], ub[i]);
      // x0 − t·s ≥ lb is the same as −x0 + t·s ≤ −lb, so one routine serves both sides.
      const double down = stepToBound(s, -x0[i], -lb[i]);
      forward = std::min(forward, w[i] > 0 ? up : down);
      backward = std::min(backward, w[i] > 0 ? down : up);
    }
    t = backward > forward ? -backward : forward;
  }
  if (std::abs(t) >= kSmallestStep) {
    // Projecting removes what rounding may have carried past a bound.
    out = (gradientAt(project(x0 + t * w, lb, ub)) - interiorGradient) / t;
    return;
  }
  // The interior point leaves too little room, so look for another pair y and y + delta·w that
  // both lie in the box. With the box [0, 1] and delta·w = 0.1, y may range over [0, 0.9]. The
  // range is empty when |delta·w| exceeds the width.
  for (const double delta : {kSmallestStep, -kSmallestStep}) {
    const Eigen::VectorXd lower = lb.cwiseMax(lb - delta * w);
    const Eigen::VectorXd upper = ub.cwiseMin(ub - delta * w);
    if (((upper - lower).array() < 0).any()) continue;
    const Eigen::VectorXd y1 = project(Eigen::VectorXd::Zero(dimension), lower, upper);
    const Eigen::VectorXd y2 = project(y1 + delta * w, lb, ub);
    const Eigen::VectorXd g1 = gradientAt(y1);
    out = (gradientAt(y2) - g1) / delta;
    return;
  }
  throw QPsolver::SqueezedBoxBounds("Cannot get box-interior point for gradient estimation");
}

void HessianProducts::reconstructHessian() {
  if (hessian || !productCache) return;
  const int n = dimension;
  if (productCache->size() < static_cast<size_t>(n)) return;
  // Counters 0 to 2n are allowed, so n = 3 gives seven attempts and the eighth call switches
  // rebuilding off.
  const int k = reconstructionAttempts++;
  if (k > 2 * n) {
    logTrace(logger, loggerData, "Too many Hessian reconstruction attempts, reconstruction disabled!");
    reconstructionAttempts = -1;
    return;
  }
  const auto pairs = productCache->pairs();
  if (pairs.size() < static_cast<size_t>(n)) return;
  logTrace(logger, loggerData, "Start Hessian reconstruction");
  const Eigen::Index p = static_cast<Eigen::Index>(pairs.size());
  // H is symmetric, so the transposed products read S·H = Y, with one row per stored pair.
  Eigen::MatrixXd S(p, n), Y(p, n);
  for (Eigen::Index j = 0; j < p; ++j) {
    S.row(j) = pairs[size_t(j)].first.transpose();
    Y.row(j) = pairs[size_t(j)].second.transpose();
  }
  const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(S);
  const Eigen::VectorXd diagonal = qr.matrixQR().diagonal().cwiseAbs();
  const double largest = diagonal.size() > 0 ? diagonal.maxCoeff() : 0;
  // Diagonal entries of R at or below this share of the largest count as zero, which decides the
  // rank.
  const double cut = static_cast<double>(std::min<Eigen::Index>(p, n)) * kEpsilon * largest;
  const int rank = static_cast<int>((diagonal.array() > cut).count());
  if (rank < n) {
    if (logs(logger, LoggingLevelEnum::Trace, loggerData))
      logTrace(logger, loggerData,
               qv::toolbox::text::classicFormat(
                   "Cannot reconstruct Hessian, rank deficient basis [rank %1%, required %2%]") %
                   rank % n);
    return;
  }
  logTrace(logger, loggerData, "Full rank basis, performing Hessian reconstruction");
  const Eigen::MatrixXd fits = qr.solve(Y);  // column c: the fit of component c
  auto rebuilt = std::make_shared<Eigen::MatrixXd>(n, n);
  for (int c = 0; c < n; ++c) {
    // The fitted entry above the diagonal is copied below it, so the result is exactly symmetric
    // even when the fit is not.
    for (int r = 0; r < c; ++r) (*rebuilt)(r, c) = (*rebuilt)(c, r) = fits(r, c);
    (*rebuilt)(c, c) = fits(c, c);
  }
  hessian = rebuilt;
  logDebug(logger, loggerData, "Hessian reconstructed");
}

}  // namespace qx::opt

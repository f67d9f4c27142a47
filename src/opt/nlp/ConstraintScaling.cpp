/*
 * Turns the bounds of constraint rows into divisors of at least 1 and divides bounds by them,
 * adjusting each relative tolerance with its bound.
 */
#include "opt/nlp/ConstraintScaling.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"

#include <algorithm>
#include <cmath>

namespace qx::opt {

namespace {
constexpr double kM = kOptimizerInfinity;
constexpr double kRidge = 2.220446049250313e-12;
}  // namespace

bool lowerBoundInfinite(double b) { return std::abs(b + kM) <= (std::min(kM, std::abs(b)) + 1.0) * kRidge; }
bool upperBoundInfinite(double b) { return std::abs(b - kM) <= (std::min(kM, std::abs(b)) + 1.0) * kRidge; }

Eigen::VectorXd feasibilityScales(const ActiveSet& active, const Eigen::VectorXd& l, const Eigen::VectorXd& u) {
  // The value -1 marks a row without a scale yet; rows of the active list get at least 1, so the
  // sign test below finds the rest.
  Eigen::VectorXd scales = Eigen::VectorXd::Constant(l.size(), -1.0);
  for (const auto& [i, kind] : active) {
    const double s = kind == ACTIVE_CONSTRAINT_LOWER   ? l[i]
                     : kind == ACTIVE_CONSTRAINT_UPPER ? u[i]
                                                       : (std::abs(l[i]) + std::abs(u[i])) / 2.0;
    scales[i] = std::max(std::abs(s), 1.0);
  }
  for (Eigen::Index i = 0; i < scales.size(); ++i) {
    if (scales[i] > 0.0) continue;
    const bool li = lowerBoundInfinite(l[i]), ui = upperBoundInfinite(u[i]);
    if (li && ui) throw InvalidProblem("Unbounded constraint");
    const double s = li ? u[i] : ui ? l[i] : (std::abs(l[i]) + std::abs(u[i])) / 2.0;
    scales[i] = std::max(std::abs(s), 1.0);
  }
  return scales;
}

void rescaleConstraintSide(double& bound, double& tolerance, double scale) {
  // The tolerance goes first because it needs the undivided bound. With bound 50 and scale 100 it
  // is multiplied by 50 / (1 * 100) = 0.5, so the band 50t becomes 0.5t.
  tolerance *= std::max(std::abs(bound), 1.0) / (std::max(std::abs(bound / scale), 1.0) * scale);
  bound /= scale;
}

}  // namespace qx::opt

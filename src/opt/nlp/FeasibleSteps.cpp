/*
 * Tries a step from the current point and tests the constraints at its end, clamped into the box.
 * If that fails and stretching is allowed, the violations before and after the step give a factor
 * that should land on the boundary, and the rescaled step is evaluated again because real
 * constraints need not be linear. tryFeasibleMove then moves the adapter, while probeFeasibleStep
 * only reports.
 */
#include "opt/nlp/FeasibleSteps.h"

#include "opt/common/Numerics.h"

#include <algorithm>
#include <cmath>

namespace qx::opt {

namespace {
constexpr double kZero = 2.220446049250313e-12;
constexpr double kRelative = 1.1920928955078125e-7;

Eigen::VectorXd clampedToBox(AdapterInterface& adapter, const Eigen::VectorXd& x) {
  return x.cwiseMax(*adapter.lowerBounds()).cwiseMin(*adapter.upperBounds());
}

double violation(AdapterInterface& adapter, const Eigen::VectorXd& c) {
  if (adapter.constraintsNumber() == 0) return 0.0;
  return maximalViolation(c, *adapter.constraintsLowerBounds(), *adapter.constraintsUpperBounds());
}

// The factor that takes the violation, linear in the step length, from vs to 0; 0 when it
// is not admissible.
double stretchFactor(double vs, double vt) {
  // Nearly equal violations would make the divisor below almost zero.
  if (Numerics::isClose(vs, vt, kRelative)) return 0.0;
  // The same as vs / (vs - vt): from -1 to 1 gives 0.5, a shorter step, and from 2 to 1 gives 2, a
  // longer one. From 2 to 3 gives -2 and from 10 to 9 gives 10, both rejected.
  const double s = 1 / (1 - vt / vs);
  return s > 0 && s < 5 ? s : 0.0;
}
}  // namespace

double maximalViolation(const Eigen::VectorXd& c, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper) {
  if (c.size() == 0) return 0.0;
  double worst = -kOptimizerInfinity;
  for (Eigen::Index i = 0; i < c.size(); ++i) {
    // A value of -600 in [-500, 600] gives -2 here and 100 / 500 = 0.2 on the next line, so 0.2
    // counts. Bounds smaller than 1 in magnitude are compared absolutely.
    worst = std::max(worst, (c[i] - upper[i]) / std::max(1.0, std::fabs(upper[i])));
    worst = std::max(worst, (lower[i] - c[i]) / std::max(1.0, std::fabs(lower[i])));
  }
  return worst;
}

bool tryFeasibleMove(const std::shared_ptr<NLPAdapterInterface>& adapter, Eigen::VectorXd& p, double tolerance,
                     bool allowStretch) {
  if (Numerics::isClose(p.norm(), 0, kZero)) return false;
  const Eigen::VectorXd x = *adapter->currentPoint();
  const int m = adapter->constraintsNumber();
  const Eigen::VectorXd c0 = m > 0 ? Eigen::VectorXd(*adapter->constraintsValues()) : Eigen::VectorXd();
  const double vs = violation(*adapter, c0);
  Eigen::VectorXd c1(m);
  adapter->evaluateConstraints(clampedToBox(*adapter, x + p), c1);
  // Must precede the violation, where std::max would pass over a NaN.
  if (!Numerics::isFinite(c1.data(), static_cast<int>(c1.size()))) return false;
  if (adapter->areConstraintsFeasible(c1, tolerance)) {
    adapter->setCurrentPoint(x + p, true);
    return true;
  }
  if (!allowStretch) return false;
  const double s = stretchFactor(vs, violation(*adapter, c1));
  if (s == 0) return false;
  adapter->evaluateConstraints(clampedToBox(*adapter, x + s * p), c1);
  if (!Numerics::isFinite(c1.data(), static_cast<int>(c1.size())) || !adapter->areConstraintsFeasible(c1, tolerance))
    return false;
  // p changes only on success, so a caller told false still has its original step.
  p *= s;
  adapter->setCurrentPoint(x + p, true);
  return true;
}

bool probeFeasibleStep(const std::shared_ptr<AdapterInterface>& adapter, const Eigen::VectorXd& q,
                       const Eigen::VectorXd& c0, Eigen::VectorXd& p, double tolerance, bool allowStretch,
                       Eigen::VectorXd* out) {
  if (Numerics::isClose(p.norm(), 0, kZero)) return false;
  const Eigen::VectorXd x = *adapter->currentPoint();
  Eigen::VectorXd c(adapter->constraintsNumber());
  // Each exit after the zero-step check goes through here, so out gets the values last evaluated;
  // for a zero step it is left alone.
  auto give = [&](bool answer) {
    if (out) *out = c;
    return answer;
  };
  adapter->evaluateConstraints(clampedToBox(*adapter, x + q + p), c);
  if (!Numerics::isFinite(c.data(), static_cast<int>(c.size()))) return give(false);
  if (adapter->areConstraintsFeasible(c, tolerance)) return give(true);
  // c0 serves as the constraint values before p is added, the zero end of the linear model.
  const double s = allowStretch ? stretchFactor(violation(*adapter, c0), violation(*adapter, c)) : 0.0;
  if (s != 0) {
    adapter->evaluateConstraints(clampedToBox(*adapter, x + q + s * p), c);
    if (!Numerics::isFinite(c.data(), static_cast<int>(c.size()))) return give(false);
    if (adapter->areConstraintsFeasible(c, tolerance)) {
      p *= s;
      return give(true);
    }
  }
  // Reached with infeasible values, from the full step or from the rescaled one; p keeps its
  // length.
  return give(adapter->areConstraintsFeasible(c, tolerance));
}

}  // namespace qx::opt

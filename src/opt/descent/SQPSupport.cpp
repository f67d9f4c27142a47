/*
 * Answers the yes-or-no questions that come up when a search is about to stop: whether the problem
 * is linear, whether its objective falls forever along a direction, and whether a reported
 * convergence holds up. The functions share no mutable state; they read the adapter and the
 * convergence settings passed to them. The convergence recheck is the exception in its effects,
 * since it can reset the descent engine and overwrite the caller's KKT distance.
 */
#include "opt/descent/SQPSupport.h"

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/descent/OptimalDescent.h"
#include "opt/solverapi/Convergence.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>

namespace qx::opt {

namespace {
constexpr double kTiny = 2.220446049250313e-12;
// The largest finite float. In unlimitedFall a bound of this magnitude or beyond counts as no
// bound.
constexpr double kFloatMax = 3.4028234663852886e38;
}  // namespace

const char* const kLinearRayMessage =
    "The objective is unbounded below: the problem is linear, and it falls without end along a ray that no bound or "
    "constraint limits";

// False for nested problems such as the QN_DESCENT flavor, which linearObjectiveHeld then lets
// through without its extra test.
bool posedByTheCaller(const Convergence& convergence) {
  const auto flavor = convergence.problemFlavor();
  return flavor == OptimizationProblemFlavorEnum::GENERIC || flavor == OptimizationProblemFlavorEnum::STOCHASTIC;
}

bool isLinearProgram(NLPAdapterInterface& adapter) {
  if (adapter.objectiveLinearity() != ExternalUserProblemEnums::LINEAR) return false;
  if (adapter.constraintsNumber() == 0) return true;
  const auto linearity = adapter.constraintsLinearity();
  return std::all_of(linearity->begin(), linearity->end(),
                     [](const auto& l) { return l == ExternalUserProblemEnums::LINEAR; });
}

// Returns true whenever the extra test does not apply. Otherwise the KKT distance is measured
// against the largest gradient entry: with a tolerance of 1e-6 and a gradient of (3, -200) the
// limit is 2e-4. An empty gradient makes the limit zero.
bool linearObjectiveHeld(const Convergence& convergence, bool linear, double kktDistance,
                         const Eigen::VectorXd& gradient) {
  if (!linear || !posedByTheCaller(convergence) || convergence.gradientToleranceIsAbsolute()) return true;
  const double slope = gradient.size() > 0 ? gradient.cwiseAbs().maxCoeff() : 0.0;
  return std::abs(kktDistance) <= convergence.gradientTolerance() * slope;
}

bool unlimitedFall(const Eigen::VectorXd& g, const GradientMatrix& J, const Eigen::VectorXd& d,
                   const Eigen::VectorXd& lower, const Eigen::VectorXd& upper, const Eigen::VectorXd& cLower,
                   const Eigen::VectorXd& cUpper) {
  // Written as a negated comparison so that a NaN slope is also turned down.
  if (!(g.dot(d) < 0.0) || d.size() != lower.size() || d.size() != upper.size()) return false;
  // Only the side being moved towards matters: with d = (1, 0), an upper bound of 10 on the first
  // variable ends the ray, while its lower bound is ignored.
  for (Eigen::Index i = 0; i < d.size(); ++i)
    if ((d[i] > 0.0 && upper[i] < kFloatMax) || (d[i] < 0.0 && lower[i] > -kFloatMax)) return false;
  if (J.rows() == 0) return true;
  if (J.rows() != cLower.size() || J.rows() != cUpper.size()) return false;
  const Eigen::VectorXd change = J * d;
  const double size = d.size() > 0 ? d.cwiseAbs().maxCoeff() : 0.0;
  for (Eigen::Index k = 0; k < J.rows(); ++k) {
    // Allows for rounding in the product: for a row (1, -1) and d = (1e6, 1e6) the allowance is
    // 2e-6, so a computed change of 1e-9 counts as none.
    const double rounding = 1e-12 * J.row(k).cwiseAbs().sum() * size;
    if ((change[k] > rounding && cUpper[k] < kFloatMax) || (change[k] < -rounding && cLower[k] > -kFloatMax))
      return false;
  }
  return true;
}

bool unlimitedFall(NLPAdapterInterface& adapter, const Eigen::VectorXd& d) {
  const int n = adapter.dimension(), m = adapter.constraintsNumber();
  // Held here: an adapter may hand out a vector it keeps no other reference to.
  const auto g = adapter.objectiveGradient();
  const auto lower = adapter.lowerBounds(), upper = adapter.upperBounds();
  // The empty matrix takes the early exit for zero rows, so the constraint bounds are not
  // requested from the adapter.
  if (m == 0) return unlimitedFall(*g, GradientMatrix(0, n), d, *lower, *upper, Eigen::VectorXd(), Eigen::VectorXd());
  const auto J = adapter.constraintsGradients();
  const auto cLower = adapter.constraintsLowerBounds(), cUpper = adapter.constraintsUpperBounds();
  return unlimitedFall(*g, *J, d, *lower, *upper, *cLower, *cUpper);
}

// Gives 1 for the same direction, -1 for opposite directions and 0 for anything else, zero vectors
// included. b needs at least as many entries as a.
int collinearitySign(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
  double A = 0.0, B = 0.0, d = 0.0;
  for (Eigen::Index i = 0; i < a.size(); ++i) {
    A += a[i] * a[i];
    B += b[i] * b[i];
    d += a[i] * b[i];
  }
  const bool aLonger = A > B;
  const Eigen::VectorXd& u = aLonger ? a : b;
  const Eigen::VectorXd& w = aLonger ? b : a;
  const double L = aLonger ? A : B;
  const double W = aLonger ? B : A;
  double v = 0.0;
  for (Eigen::Index i = 0; i < u.size(); ++i) {
    // This is L times the part of w perpendicular to u. For a = (2, 0) and b = (1, 0) it is 4*1 -
    // 2*2 = 0, giving 1; for b = (1, 1) the second entry is 4, giving 0.
    const double r = L * w[i] - d * u[i];
    v += r * r;
  }
  // The separate test for d == 0 is needed for zero vectors, where both thresholds are zero and
  // neither strict comparison holds.
  if (std::sqrt(v) > kTiny * L * std::sqrt(W) || std::fabs(d) < kTiny * std::sqrt(A * B) || d == 0.0) return 0;
  return d > 0 ? 1 : -1;
}

// Returns true when the convergence is discarded and the descent has been reset, false when it
// stands or there is nothing to recheck. kktDistance is updated as soon as an estimate is found,
// even if that estimate then fails the test.
bool recheckUnsquashedConvergence(OptimalDescent& descent, std::shared_ptr<NLPAdapterInterface> adapter,
                                  std::shared_ptr<const Convergence> convergence, bool useFrameTrust, double scale,
                                  const LoggerPtr& logger, DiagnosticSinkInterface* logDestination,
                                  const LoggerDataPtr& loggerData, double& kktDistance) {
  if (!descent.isSquashActive()) return false;
  const double boundTolerance = useFrameTrust ? adapter->frameTrust() : -1.0;
  const ConstActiveSetPtr bounds = adapter->currentActiveBounds(boundTolerance);
  if (!bounds || bounds->empty()) return false;
  const double tolerance = convergence->constraintsTolerance();
  const ConstActiveSetPtr constraints = adapter->currentActiveConstraints(tolerance);
  // Stands in for a null constraint set, so the estimate receives an empty list instead of a null
  // pointer.
  const ActiveList noConstraints;
  const OptimalDescent::Outcome r =
      descent.estimate(nullptr, adapter, loggerData, tolerance, 1.1920928955078126e-08 * convergence->objectiveFloor(),
                       constraints ? constraints.get() : &noConstraints, bounds.get(), nullptr);
  if (!r.found) {
    logWarning(logger, loggerData, "Unsquashed convergence recheck failed, discarding squashed convergence",
               logDestination);
    descent.reset(true);
    return true;
  }
  kktDistance = r.magnitude;
  logInfo(logger, loggerData,
          qv::toolbox::text::classicFormat("Distance to KKT after unsquashed recheck = %1%") % -kktDistance,
          logDestination);
  // Distance and objective are multiplied by the same scale before the test, and the point must be
  // feasible too; either failure discards the convergence.
  if (adapter->isCurrentFeasible(tolerance) &&
      convergence->gradientConverged(std::fabs(kktDistance) * scale, adapter->currentObjectiveValue() * scale, -1.0)) {
    return false;
  }
  descent.reset(true);
  return true;
}

}  // namespace qx::opt

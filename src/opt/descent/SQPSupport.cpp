#include "opt/descent/SQPSupport.h"

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/descent/OptimalDescent.h"
#include "opt/solverapi/Convergence.h"

#include <boost/format.hpp>

#include <cmath>

namespace qx::opt {

namespace {
constexpr double kTiny = 2.220446049250313e-12;
}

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
    const double r = L * w[i] - d * u[i];
    v += r * r;
  }
  if (std::sqrt(v) > kTiny * L * std::sqrt(W) || std::fabs(d) < kTiny * std::sqrt(A * B) || d == 0.0) return 0;
  return d > 0 ? 1 : -1;
}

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
  logInfo(logger, loggerData, boost::format("Distance to KKT after unsquashed recheck = %1%") % -kktDistance,
          logDestination);
  if (adapter->isCurrentFeasible(tolerance) &&
      convergence->gradientConverged(std::fabs(kktDistance) * scale, adapter->currentObjectiveValue() * scale, -1.0)) {
    return false;
  }
  descent.reset(true);
  return true;
}

}  // namespace qx::opt

#pragma once
// Two routines of the SQP solvers: whether two steps are parallel, and the recheck of a
// convergence that was declared on a squashed descent estimate.

#include "opt/common/Logger.h"

#include <Eigen/Core>

#include <memory>

namespace qx::opt {

class Convergence;
class NLPAdapterInterface;
class OptimalDescent;

// +1 when a and b are parallel and point the same way, −1 when they point opposite ways,
// 0 otherwise. With u the longer vector (b on a tie), w the other, L = ‖u‖² and d = a·b:
// parallel when ‖L·w − d·u‖ ≤ 2.22e-12·L·‖w‖ and |d| ≥ 2.22e-12·‖a‖·‖b‖, a test relative
// to the lengths, so scaling both vectors does not change the answer. A zero vector is
// parallel to nothing.
int collinearitySign(const Eigen::VectorXd& a, const Eigen::VectorXd& b);

// Called when a solver has declared convergence while the calling thread's descent
// estimate went through the squash and some bounds are active: estimates the descent again
// with the current active bounds and constraints alone and stores its distance in
// kktDistance. Returns false when the convergence stands (no squash, no active bound, or
// the fresh estimate at a feasible point meets the gradient test with |kktDistance|·scale
// and the objective ·scale); true when the caller must go on iterating, the thread's
// estimator reset.
bool recheckUnsquashedConvergence(OptimalDescent& descent, std::shared_ptr<NLPAdapterInterface> adapter,
                                  std::shared_ptr<const Convergence> convergence, bool useFrameTrust, double scale,
                                  const LoggerPtr& logger, DiagnosticSinkInterface* logDestination,
                                  const LoggerDataPtr& loggerData, double& kktDistance);

}  // namespace qx::opt

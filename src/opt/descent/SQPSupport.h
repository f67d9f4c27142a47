#pragma once
// Routines of the SQP solvers: whether two steps are parallel, whether a problem is a linear
// program of the caller's, whether a linear objective falls without end along a ray or is
// held by the constraints, and the recheck of a convergence that was declared on a squashed
// descent estimate.

#include "opt/adapter/AdapterTypes.h"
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

// Whether a linear objective of gradient g falls along the ray from the current point in the
// direction d without end: g . d < 0, every variable that d moves heads for a side without
// a bound (at the float range's end), and no linear constraint of gradients J moves toward
// a bound it has (a change within rounding of the row's size times the step counts as
// none).
bool unlimitedFall(const Eigen::VectorXd& g, const GradientMatrix& J, const Eigen::VectorXd& d,
                   const Eigen::VectorXd& lower, const Eigen::VectorXd& upper, const Eigen::VectorXd& cLower,
                   const Eigen::VectorXd& cUpper);

// The same at the adapter's current point, with its objective gradient, constraint
// gradients and bounds.
bool unlimitedFall(NLPAdapterInterface& adapter, const Eigen::VectorXd& d);

// The text of the warning that a linear problem falls without end along such a ray.
extern const char* const kLinearRayMessage;

// Whether the problem of the convergence is the caller's own (generic or stochastic), not one
// a solver poses on its way (a descent direction, a relaxation, a restoration), whose
// solves keep their own rules for linear objectives.
bool posedByTheCaller(const Convergence& convergence);

// Whether the adapter's objective and every constraint of it are linear, as it says.
bool isLinearProgram(NLPAdapterInterface& adapter);

// Whether a linear objective (linear true) of a problem posed by the caller is held by the
// constraints where its distance to a KKT point is kktDistance: at most the gradient
// tolerance times its gradient's largest entry. Its gradient is the same everywhere, so that
// a test against |f| alone passes wherever f is large enough, however far the optimum. True
// where the objective is not linear, the problem is a solver's own, or the gradient tolerance
// is absolute.
bool linearObjectiveHeld(const Convergence& convergence, bool linear, double kktDistance,
                         const Eigen::VectorXd& gradient);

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

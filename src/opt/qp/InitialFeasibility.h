#pragma once
// The start of the QP solver's primal path: a point that satisfies every bound and linear
// constraint, with the working set of the rows and bounds active there and their multiplier
// estimates. A planned sequence of trust values runs the feasibility LP, each step moving
// the point along the LP's step by a line coordinate from the quadratic model; the active
// set of the last LP becomes the working set. An external active set is enforced first and
// one least-norm LP then keeps it active.

#include "opt/adapter/AdapterTypes.h"
#include "opt/common/Enumerations.h"
#include "opt/linsolve/IterativeLinearSolverInterface.h"

#include <Eigen/Core>

#include <set>
#include <vector>

namespace qx::opt {

class Convergence;
class FeasibilityLP;
class OptionsList;
class QPWorkingSet;
struct HessianProducts;

struct InitialFeasibilityInput {
  QPWorkingSet& ws;  // its rows normalised by the LP, its adapter the problem
  FeasibilityLP& lp;
  HessianProducts* products;  // null for a linear objective
  const Eigen::VectorXd& rowNorms;
  const std::set<int>& fixedVariables;
  const Eigen::VectorXd& b;  // c(y) = A y + b with the unnormalised rows
  const Convergence& convergence;
  const OptionsList& options;
  const std::vector<ActiveConstraintRecord>* external;  // null for none
};

// x moves in place to the start, r = −(objective gradient) follows it; on SUCCESS the
// working set's bounds are bounds on a step from x and activeSet holds the multipliers.
OptimizerStatusEnum initialFeasibility(const InitialFeasibilityInput& in, Eigen::VectorXd& x, SparseVector& activeSet,
                                       Eigen::VectorXd& r);

}  // namespace qx::opt

#pragma once
// The stages of the QP solver's primal path after initial feasibility, for a quadratic
// objective whose Hessian need not be positive definite: the subspace step of the working
// set, the repair of a working set whose KKT system is singular (artificial rows), and the
// primal active-set iterations that release one wrong-signed multiplier at a time, meeting
// blocking bounds and constraints on the way. Everything is relative to the current point
// (the step x starts at 0); multipliers are dense over the global numbering of the working
// set (constraint i, then m + the bound of variable k, then m + n + artificial row f).

#include "opt/linsolve/KKTSolver.h"

#include <Eigen/Core>

#include <functional>

namespace qx::opt {

class QPWorkingSet;
struct HessianProducts;

struct PrimalQP {
  QPWorkingSet& ws;
  HessianProducts& products;
  Eigen::VectorXd& rowNorms;
  int maxIterFactor = 1;
  double maxResetFactor = 1;
  // False asks the iterations to stop (QPsolver::UserTermination is thrown).
  std::function<bool()> watch;
  // Set where iterate ends because the model falls without end along a step that no bound
  // or constraint blocks (the objective there is unbounded below, not undefined).
  bool unbounded = false;

  // Records a step larger than threshold as an artificial row of the working set (with
  // multiplier −scale) while it has fewer than n entries; false when the entry is refused.
  bool addBlockingFake(const Eigen::VectorXd& p, Eigen::VectorXd& multipliers, double threshold);
  // Rebuilds a regular working set: drops artificial and dependent rows, then adds
  // artificial rows until the KKT system solves.
  KKTSolver::StatusEnum forceKKT(const Eigen::VectorXd& x, Eigen::VectorXd& multipliers, const Eigen::VectorXd& r,
                                 double tolerance, bool force);
  // One working-set KKT solve: the multipliers of the step minimising the model there.
  KKTSolver::StatusEnum subspace(const Eigen::VectorXd& x, Eigen::VectorXd& multipliers, const Eigen::VectorXd& r,
                                 double tolerance);
  // Iterates until no entry has a multiplier of the wrong sign.
  KKTSolver::StatusEnum iterate(Eigen::VectorXd& x, Eigen::VectorXd& multipliers, Eigen::VectorXd& r, double tolerance);
};

}  // namespace qx::opt

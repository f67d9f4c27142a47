#pragma once
// The linear program of the QP solver's initial feasibility, built once per solve attempt
// in Clp over the QP's constraint rows (each normalised by its largest coefficient) and
// re-solved with new bounds and objective for each trust value: columns are the step x of
// the QP variables and its infinity norm t (rows x_k + t ≥ 0 and −x_k + t ≥ 0). It finds the
// feasible step of least norm, or the step of a fixed trust that decreases a linear model
// most, and reads the active rows and bounds of its solution with their duals. No COIN-OR
// header here.

#include "opt/common/Enumerations.h"
#include "opt/common/Logger.h"
#include "opt/linsolve/IterativeLinearSolverInterface.h"

#include <Eigen/Core>

#include <map>
#include <memory>
#include <vector>

namespace qx::opt {

class QPWorkingSet;

class FeasibilityLP {
 public:
  // Divides each row of the working set's constraintRows by its largest coefficient (kept
  // in rowNorms, 0 for a vanishing row, which the LP leaves out with a warning).
  FeasibilityLP(QPWorkingSet& workingSet, Eigen::VectorXd& rowNorms, int verbosity);
  ~FeasibilityLP();
  FeasibilityLP(const FeasibilityLP&) = delete;
  FeasibilityLP& operator=(const FeasibilityLP&) = delete;

  // One solve over the working set's step bounds: in feasibility mode the step of least
  // norm, otherwise the step within trust that minimises vᵀx. Every failure is a status.
  OptimizerStatusEnum solve(bool feasibilityMode, double trust, const Eigen::VectorXd& objective);

  // A ray of the working set's step bounds along which vᵀx falls: the step of at most 1 in
  // each component that minimises vᵀx where each finite bound and constraint side only
  // holds the step at 0 (a variable with a finite lower bound does not fall, one with a
  // finite upper bound does not rise, and so for the rows). False where no such step falls
  // or the LP fails; the bounds of the next solve are its own.
  bool fallingRay(const Eigen::VectorXd& objective, Eigen::VectorXd& ray);

  // The step of the last solve (clipped to its bounds) and the LP's optimal value.
  Eigen::VectorXd step() const;
  double objectiveValue() const;

  // The active rows and bounds of the last solution with their duals at their global
  // positions; with lastStep the working set is rebuilt from them (a side fixed by the
  // external active set keeps its side: saved range > 0 lower, else upper). Empty when the
  // working set refused an entry.
  SparseVector activeSet(bool lastStep, const std::map<int, double>& fixedConstraints,
                         const std::map<int, double>& fixedVariables);

 private:
  struct Clp;
  QPWorkingSet& ws_;
  std::vector<int> lpRow_;  // per constraint: its LP row, −1 when vanishing
  std::unique_ptr<Clp> clp_;
};

}  // namespace qx::opt

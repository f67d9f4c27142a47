#pragma once
// The optimizer's quadratic-programming solver: a linear or quadratic objective over box
// bounds and linear constraints, seen through an NLP adapter. A quadratic objective whose
// Hessian is known (or assumed) to be positive definite goes to the dual active-set method
// ("GI"); every other QP takes the primal path: a feasible start from a sequence of linear
// programs, then the primal active-set iterations over a working set of bounds,
// constraints and artificial rows.
//
// One solver runs one solve at a time on the calling thread; the attempt state lives in it
// only during a solve and is emptied on every exit of the attempt.

#include "opt/adapter/AdapterTypes.h"
#include "opt/common/Logger.h"
#include "opt/common/OptException.h"
#include "opt/solverapi/OptimizerInterface.h"

#include <memory>
#include <string>
#include <vector>

namespace qx::opt {

class OptionsList;
class Registry;

class QPsolver : public OptimizerInterface {
 public:
  // Thrown by the Hessian products of the primal path when no box-interior point exists
  // for a gradient difference; caught by the attempt.
  struct SqueezedBoxBounds : Exception {
    using Exception::Exception;
  };
  // Thrown by the primal iterations when the adapter asks to stop; caught by the attempt.
  struct UserTermination : Exception {
    using Exception::Exception;
  };

  explicit QPsolver(std::shared_ptr<OptionsList> options);
  ~QPsolver() override;

  // The ten options under "/Algorithms/QPsolver/".
  static void registerOptions(Registry& registry);

  std::string name() const override { return "QPsolver"; }
  SolveResult solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                    std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;
  // Solves the one-objective view of the adapter (weights {1.0}).
  SolveResult solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                       std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;

  // The solve with the caller's logging context and active set: on entry the records may
  // describe a starting active set, on SUCCESS they hold the final one with its multipliers
  // (one-sided rows >= 0, an equality signed by the row that is active). Refusals throw
  // InvalidProblem; NaN_Inf_Problem and UnsupportedProblem pass through unchanged.
  SolveResult robustSolve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                          std::shared_ptr<const Convergence> convergence, LoggerDataPtr loggerData,
                          OptimizationManagerInterface* manager, std::vector<ActiveConstraintRecord>* activeSet);

  int minimalDimensionality() const override { return 1; }
  int maximalDimensionality() const override { return kMaximalDimensionality; }
  EnumWrapper<DesignVariableTypeEnum> supportedVariablesType() const override { return CONTINUOUS; }
  bool isGlobalSolver() const override { return false; }
  int minimalObjectivesNumber() const override { return 1; }
  int maximalObjectivesNumber() const override { return 1; }
  EnumWrapper<LinearityTypeEnum> minimalObjectivesLinearity() const override;
  EnumWrapper<LinearityTypeEnum> maximalObjectivesLinearity() const override;
  EnumWrapper<GradientRequirementsEnum> objectivesGradientsRequirements() const override;
  bool objectivesGradientsPreference() const override { return true; }
  bool objectivesFramedGradientsPermittance() const override { return true; }
  bool isGlobalMOPSolver() const override { return false; }
  int minimalConstraintsNumber() const override { return 1; }
  int maximalConstraintsNumber() const override { return 10000; }
  EnumWrapper<LinearityTypeEnum> minimalConstraintsLinearity() const override;
  EnumWrapper<LinearityTypeEnum> maximalConstraintsLinearity() const override;
  EnumWrapper<GradientRequirementsEnum> constraintsGradientsRequirements() const override;
  bool constraintsGradientsPreference() const override { return true; }
  bool constraintsFramedGradientsPermittance() const override { return true; }
  bool supportsStrictFeasibility() const override { return true; }
  bool isGlobalPhaseSolver() const override { return false; }
  bool performsLocalSearch() const override { return true; }
  bool supportsBudgetMode() const override { return false; }

  // The iteration factor in use: |"max_iter_factor"|, at least 1 (|INT_MIN| as INT_MAX).
  int maxIterFactor() const { return maxIterFactor_; }
  // Whether an attempt's state is held (false after every solve that returned).
  bool holdsAttempt() const { return attempt_ != nullptr; }

 private:
  struct Attempt;

  SolveResult solveQP(SolveResult& result, const std::shared_ptr<NLPAdapterInterface>& adapter,
                      const std::shared_ptr<const Convergence>& convergence, OptimizationManagerInterface* manager,
                      std::vector<ActiveConstraintRecord>* activeSet);
  // The second attempt of robustSolve: the same problem on a replica of the adapter under a
  // nested manager that may not amend again. Its SUCCESS is reported IMPROVED; an
  // infeasible ending keeps the first attempt's point and status; otherwise its status
  // stands. The replica's design goes back to the adapter (taken when it is not worse).
  void resolveByGeneralSolver(SolveResult& result, const std::shared_ptr<NLPAdapterInterface>& adapter,
                              const std::shared_ptr<const Convergence>& convergence,
                              std::vector<ActiveConstraintRecord>* activeSet);

  // The primal path: a feasible start from the feasibility LP (for a linear objective the
  // solution, with a second pass when snapping to the active bounds left it infeasible),
  // then for a quadratic objective the subspace step and the primal iterations.
  SolveResult solvePrimal(SolveResult& result, const std::shared_ptr<NLPAdapterInterface>& adapter,
                          const std::shared_ptr<const Convergence>& convergence, OptimizationManagerInterface* manager,
                          std::vector<ActiveConstraintRecord>* activeSet, bool externalUsable);

  // A linear program whose LP failed on its objective: where a ray that every bound and
  // constraint allows lowers the objective (r = −gradient) and a feasible point exists, the
  // point (x, or the least-norm feasible one from it) goes to the adapter, the objective is
  // reported unbounded below and the result is IMPROVED. False, with nothing changed, where
  // no such ray is found; an infeasible program is INFEASIBLE_PROBLEM.
  bool unboundedLinearProgram(SolveResult& result, const std::shared_ptr<NLPAdapterInterface>& adapter,
                              OptimizationManagerInterface* manager, const Eigen::VectorXd& x,
                              const Eigen::VectorXd& r);

  std::shared_ptr<OptionsList> options_;
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
  bool fullDebug_ = false;
  int maxIterFactor_ = 1;
  int clpVerbosity_ = 0;
  std::unique_ptr<Attempt> attempt_;
};

}  // namespace qx::opt

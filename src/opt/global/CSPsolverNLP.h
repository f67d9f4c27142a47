#pragma once
// The constraint-satisfaction solver through one feasibility problem: a problem with
// constraints and no objective is turned into the slack problem of NLPfeasibilityAdapter,
// which a nested manager solves with the best local NLP solver; the first point the
// termination test accepts (or the end point when it holds) becomes the problem's design.

#include "opt/common/Logger.h"
#include "opt/solverapi/OptimizerInterface.h"

#include <memory>
#include <string>

namespace qx::opt {

class CSPTerminatorInterface;
class MOPAdapterInterface;
class AdapterInterface;
class OptionsList;
class OptimizationProblemDetails;

// The end of a constraint-satisfaction solve through a feasibility adapter: the
// terminator's defined solution becomes the adapter's design (SUCCESS, criterion "OK");
// otherwise (criterion "FAILED"), unless the user stopped the solve, the feasibility
// adapter's first archived design (when defined) is handed down to the adapter, and the
// status becomes SUCCESS when the adapter is then feasible within the tolerance, or, from
// SUCCESS, INFEASIBLE_PROBLEM with a terminator of the solver's own and IMPROVED with the
// caller's.
const char* adoptFeasibilityResult(SolveResult& result, MOPAdapterInterface& adapter,
                                   AdapterInterface& feasibility, CSPTerminatorInterface& terminator,
                                   double tolerance, bool ownTerminator);

class CSPsolverNLP : public OptimizerInterface {
 public:
  explicit CSPsolverNLP(std::shared_ptr<OptionsList> options);
  ~CSPsolverNLP() override;

  std::string name() const override { return "CSPviaNLP"; }
  // Throws Exception "CSPsolverNLP: logic hole, cannot deal with NLP adapter!".
  SolveResult solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                    std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;
  // solveCSP without a terminator.
  SolveResult solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                       std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;
  SolveResult solveCSP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                       std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager,
                       CSPTerminatorInterface* terminator) override;

  int minimalDimensionality() const override { return 1; }
  int maximalDimensionality() const override { return kMaximalDimensionality; }
  EnumWrapper<DesignVariableTypeEnum> supportedVariablesType() const override { return MIXED; }
  bool acceptsContinuousProblems() const override { return true; }
  bool acceptsIntegerProblems() const override { return true; }
  bool isGlobalSolver() const override { return false; }
  int minimalObjectivesNumber() const override { return 0; }
  int maximalObjectivesNumber() const override { return 0; }
  // The five objective questions throw Exception: the solver takes no objective.
  EnumWrapper<LinearityTypeEnum> minimalObjectivesLinearity() const override;
  EnumWrapper<LinearityTypeEnum> maximalObjectivesLinearity() const override;
  EnumWrapper<GradientRequirementsEnum> objectivesGradientsRequirements() const override;
  bool objectivesGradientsPreference() const override;
  bool objectivesFramedGradientsPermittance() const override;
  bool isGlobalMOPSolver() const override { return false; }
  int minimalConstraintsNumber() const override { return 1; }
  int maximalConstraintsNumber() const override { return kMaximalConstraintsNumber; }
  EnumWrapper<LinearityTypeEnum> minimalConstraintsLinearity() const override;
  EnumWrapper<LinearityTypeEnum> maximalConstraintsLinearity() const override;
  EnumWrapper<GradientRequirementsEnum> constraintsGradientsRequirements() const override;
  bool constraintsGradientsPreference() const override { return true; }
  bool constraintsFramedGradientsPermittance() const override { return true; }
  bool supportsStrictFeasibility() const override { return false; }
  bool isGlobalPhaseSolver() const override { return false; }
  bool performsLocalSearch() const override { return true; }
  bool supportsBudgetMode() const override { return false; }

 protected:
  // The class name that prefixes the refusals of the objective questions and of solve.
  virtual std::string className() const { return "CSPsolverNLP"; }
  [[noreturn]] void shouldNotAsk(const char* what) const;
  // One nested solve of a feasibility problem, whose status goes into result: throws
  // UnsupportedProblem "<class>: problem is NOT supported!" and NaN_Inf_Problem "<class>:
  // invalid posterior adapter state!"; false, after the warning "<class>: abnormal termination
  // status …", when the status ends the solve (INVALID_PROBLEM, INTERNAL_ERROR, INVALID_OPTION,
  // NAN_INF_PROBLEM).
  bool solveNested(SolveResult& result, const std::shared_ptr<NLPAdapterInterface>& problem,
                   const std::shared_ptr<OptimizationProblemDetails>& details, const LoggerDataPtr& data,
                   OptimizationManagerInterface* manager) const;
  // "Overall CSP status … termination criterium <criterion>".
  static void logOverall(const SolveResult& result, const char* criterion, const LoggerDataPtr& data,
                         OptimizationManagerInterface* manager);

  std::shared_ptr<OptionsList> options_;
};

}  // namespace qx::opt

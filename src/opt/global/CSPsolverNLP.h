#pragma once
// The constraint-satisfaction solver through one feasibility problem: a problem with
// constraints and no objective is turned into the slack problem of NLPfeasibilityAdapter,
// which a nested manager solves with the best local NLP solver; the first point the
// termination test accepts (or the end point when it holds) becomes the problem's design.

#include "opt/solverapi/OptimizerInterface.h"

#include <memory>
#include <string>

namespace qx::opt {

class OptionsList;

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

 private:
  std::shared_ptr<OptionsList> options_;
};

}  // namespace qx::opt

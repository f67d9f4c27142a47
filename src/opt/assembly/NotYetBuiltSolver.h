#pragma once
// The solver of an optimizer type that this build does not contain yet. It carries the
// type's real name and refuses every problem through its capabilities (no dimension is
// accepted), so the manager's policy passes it over; a solve that reaches it anyway throws
// UnsupportedProblem "<name> is not available in this build".

#include "opt/solverapi/OptimizerInterface.h"

#include <memory>
#include <string>

namespace qx::opt {

class OptionsList;

class NotYetBuiltSolver : public OptimizerInterface {
 public:
  NotYetBuiltSolver(std::string name, std::shared_ptr<OptionsList> options);
  ~NotYetBuiltSolver() override;

  std::string name() const override;
  SolveResult solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                    std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;
  SolveResult solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                       std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;
  SolveResult solveCSP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                       std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager,
                       CSPTerminatorInterface* terminator) override;

  // Dimensions 1 to 0: none.
  int minimalDimensionality() const override;
  int maximalDimensionality() const override;
  EnumWrapper<DesignVariableTypeEnum> supportedVariablesType() const override;
  bool acceptsContinuousProblems() const override;
  bool acceptsIntegerProblems() const override;
  bool isGlobalSolver() const override;
  int minimalObjectivesNumber() const override;
  int maximalObjectivesNumber() const override;
  EnumWrapper<LinearityTypeEnum> minimalObjectivesLinearity() const override;
  EnumWrapper<LinearityTypeEnum> maximalObjectivesLinearity() const override;
  EnumWrapper<GradientRequirementsEnum> objectivesGradientsRequirements() const override;
  bool objectivesGradientsPreference() const override;
  bool objectivesFramedGradientsPermittance() const override;
  bool isGlobalMOPSolver() const override;
  int minimalConstraintsNumber() const override;
  int maximalConstraintsNumber() const override;
  EnumWrapper<LinearityTypeEnum> minimalConstraintsLinearity() const override;
  EnumWrapper<LinearityTypeEnum> maximalConstraintsLinearity() const override;
  EnumWrapper<GradientRequirementsEnum> constraintsGradientsRequirements() const override;
  bool constraintsGradientsPreference() const override;
  bool constraintsFramedGradientsPermittance() const override;
  bool supportsStrictFeasibility() const override;
  bool isGlobalPhaseSolver() const override;
  bool performsLocalSearch() const override;
  bool supportsBudgetMode() const override;

  const std::shared_ptr<OptionsList>& options() const { return options_; }

 private:
  [[noreturn]] void unavailable() const;

  std::string name_;
  std::shared_ptr<OptionsList> options_;
};

}  // namespace qx::opt

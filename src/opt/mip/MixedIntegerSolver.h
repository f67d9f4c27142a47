#pragma once
// What the two mixed-integer solvers answer alike: one objective at the most over mixed
// variables, linear at the least, gradients preferred and framed ones allowed, no strict
// feasibility, no budget mode. Each solver gives its own reach (global or not, nonlinear or
// not, how many constraints, global phase or not).

#include "opt/solverapi/OptimizerInterface.h"

namespace qx::opt {

class MixedIntegerSolver : public OptimizerInterface {
 public:
  int minimalDimensionality() const override { return 1; }
  int maximalDimensionality() const override { return kLargeMaximalDimensionality; }
  EnumWrapper<DesignVariableTypeEnum> supportedVariablesType() const override { return MIXED; }
  bool acceptsContinuousProblems() const override { return false; }
  bool acceptsIntegerProblems() const override { return true; }
  int minimalObjectivesNumber() const override { return 0; }
  int maximalObjectivesNumber() const override { return 1; }
  // LINEAR.
  EnumWrapper<LinearityTypeEnum> minimalObjectivesLinearity() const override;
  // None required.
  EnumWrapper<GradientRequirementsEnum> objectivesGradientsRequirements() const override;
  bool objectivesGradientsPreference() const override { return true; }
  bool objectivesFramedGradientsPermittance() const override { return true; }
  bool isGlobalMOPSolver() const override { return false; }
  int minimalConstraintsNumber() const override { return 0; }
  // LINEAR.
  EnumWrapper<LinearityTypeEnum> minimalConstraintsLinearity() const override;
  // None required.
  EnumWrapper<GradientRequirementsEnum> constraintsGradientsRequirements() const override;
  bool constraintsGradientsPreference() const override { return true; }
  bool constraintsFramedGradientsPermittance() const override { return true; }
  bool supportsStrictFeasibility() const override { return false; }
  bool performsLocalSearch() const override { return true; }
  bool supportsBudgetMode() const override { return false; }
};

}  // namespace qx::opt

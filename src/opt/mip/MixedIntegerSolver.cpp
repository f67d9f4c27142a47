/*
 * Gives the linearity and gradient answers shared by the mixed-integer solvers: linear functions
 * are the least they take.
 */
#include "opt/mip/MixedIntegerSolver.h"
#include "opt/common/UserProblemInterface.h"

namespace qx::opt {

EnumWrapper<LinearityTypeEnum> MixedIntegerSolver::minimalObjectivesLinearity() const {
  return ExternalUserProblemEnums::LINEAR;
}
EnumWrapper<LinearityTypeEnum> MixedIntegerSolver::minimalConstraintsLinearity() const {
  return ExternalUserProblemEnums::LINEAR;
}
EnumWrapper<GradientRequirementsEnum> MixedIntegerSolver::objectivesGradientsRequirements() const {
  // Zero sets no requirement, so problems without gradients stay acceptable.
  return static_cast<GradientRequirementsEnum>(0);
}
EnumWrapper<GradientRequirementsEnum> MixedIntegerSolver::constraintsGradientsRequirements() const {
  return static_cast<GradientRequirementsEnum>(0);
}

}  // namespace qx::opt

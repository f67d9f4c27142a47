// Which solvers can take a problem at all, before the policy ranks them.

#include "opt/manager/OptimizationManager.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/OptimizerInterface.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

namespace qx::opt {

// The details pointer is tested before it is used, so a descriptor without details simply reports
// false.
bool OptimizationManager::ProblemDescriptor::strictFeasibilityMode() const {
  return objectives >= 1 && constraints >= 1 && details && details->isExternal() && details->strictFeasibilityApplies();
}

// Returns at the first requirement that fails. Both problem and solver are dereferenced at once
// and must not be null, whereas missing details only skip the checks that depend on them. Of the
// refusals, only a dimensionality above the limit is logged.
bool OptimizationManager::isApplicable(std::shared_ptr<const ProblemDescriptor> problem,
                                       std::shared_ptr<OptimizerInterface> solver, const LoggerPtr& logger,
                                       const LoggerDataPtr& loggerData) {
  const ProblemDescriptor& p = *problem;
  const OptimizerInterface& s = *solver;
  const int n = p.dimension, m = p.objectives, c = p.constraints;

  if (n > s.maximalDimensionality()) {
    logDebug(logger, loggerData,
             qv::toolbox::text::classicFormat(
                 "Solver '%1%' is not applicable: problem dimensionality %2% exceeds solver limit %3%") %
                 s.name() % n % s.maximalDimensionality());
    return false;
  }
  if (n < s.minimalDimensionality()) return false;

  const DesignVariableTypeEnum supported = s.supportedVariablesType().value();
  const DesignVariableTypeEnum type = p.variablesType.value();
  if (supported != type) {
    // A type mismatch can be accepted only by a MIXED solver, and then only if it also takes the
    // pure type. An INTEGER problem on a CONTINUOUS solver is refused here, while a MIXED problem
    // on a MIXED solver does not enter this block.
    if (supported != MIXED) return false;
    if (type == CONTINUOUS && !s.acceptsContinuousProblems()) return false;
    if (type == INTEGER && !s.acceptsIntegerProblems()) return false;
  }
  if (s.isGlobalSolver() && !p.bounded) return false;

  const auto linearityFits = [](EnumWrapper<LinearityTypeEnum> lowest, EnumWrapper<LinearityTypeEnum> highest,
                                EnumWrapper<LinearityTypeEnum> minimum, EnumWrapper<LinearityTypeEnum> maximum) {
    // The problem's span from minimum to maximum must lie inside the solver's span. The comparison
    // uses the enum's integer values, so it depends on the enumerators being ordered by linearity.
    return int(lowest.value()) <= int(minimum.value()) && int(maximum.value()) <= int(highest.value());
  };
  // The global multi-objective optimizer is the only solver of its class: dropping it for
  // missing gradients would leave the caller with "not supported", so it is kept and refuses
  // the run itself, telling the caller to enable numerical or framed gradients.
  const bool solverChecksGradients = m >= 2 && p.details && p.details->mopIsGlobal();
  if (m < s.minimalObjectivesNumber() || m > s.maximalObjectivesNumber()) return false;
  if (m >= 1) {
    if (!linearityFits(s.minimalObjectivesLinearity(), s.maximalObjectivesLinearity(), p.objectivesMinimum,
                       p.objectivesMaximum)) {
      return false;
    }
    if (!p.objectiveGradients && !solverChecksGradients &&
        s.objectivesGradientsRequirements().value() == GradientRequirementsEnum::REQUIRED) {
      return false;
    }
    // The exemption for the global multi-objective case does not extend to this check: framed
    // gradients need the solver's permission there too.
    if (p.framedObjectiveGradients && !s.objectivesFramedGradientsPermittance()) return false;
  }
  if (c < s.minimalConstraintsNumber() || c > s.maximalConstraintsNumber()) return false;
  if (c >= 1) {
    if (!linearityFits(s.minimalConstraintsLinearity(), s.maximalConstraintsLinearity(), p.constraintsMinimum,
                       p.constraintsMaximum)) {
      return false;
    }
    if (!p.constraintGradients && !solverChecksGradients &&
        s.constraintsGradientsRequirements().value() == GradientRequirementsEnum::REQUIRED) {
      return false;
    }
    if (p.framedConstraintGradients && !s.constraintsFramedGradientsPermittance()) return false;
    // Same condition as strictFeasibilityMode, with the constraint count already established by
    // the enclosing block.
    if (m >= 1 && p.details && p.details->isExternal() && p.details->strictFeasibilityApplies() &&
        !s.supportsStrictFeasibility()) {
      return false;
    }
  }
  // The match is required in both directions: a local solver is refused when global treatment is
  // asked for, and a global one when it is not. With fewer than two objectives the question does
  // not arise.
  if (m >= 2 && p.details && s.isGlobalMOPSolver() != p.details->mopIsGlobal()) return false;
  if (p.details && p.details->budgetMode() && !s.supportsBudgetMode()) return false;
  return true;
}

}  // namespace qx::opt

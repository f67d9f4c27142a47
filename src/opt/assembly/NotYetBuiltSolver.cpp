/*
 * Implements the full optimizer interface without any algorithm behind it. The three solve entry
 * points all end in one private helper that throws, while the capability queries return constants
 * that need no state. A caller that asks for the capabilities first finds an empty range of
 * dimensions and has no reason to call a solve. The stored name serves both the name query and the
 * text of the exception.
 */
#include "opt/assembly/NotYetBuiltSolver.h"

#include "opt/common/OptException.h"

#include <utility>

namespace qx::opt {

// The options list is only kept for the options() accessor; no method here reads it, so a null
// pointer does no harm in this class.
NotYetBuiltSolver::NotYetBuiltSolver(std::string name, std::shared_ptr<OptionsList> options)
    : name_(std::move(name)), options_(std::move(options)) {}

NotYetBuiltSolver::~NotYetBuiltSolver() = default;

std::string NotYetBuiltSolver::name() const { return name_; }

// Declared [[noreturn]] in the header, which is why the solve methods below can end without a
// return statement. It must keep throwing on every path.
void NotYetBuiltSolver::unavailable() const {
  // A text of this build: the type exists, its solver is not part of the build yet.
  throw UnsupportedProblem(name_ + " is not available in this build");
}

// The result argument is left untouched: a caller learns of the refusal from the exception, not
// from a status.
SolveResult NotYetBuiltSolver::solve(SolveResult&, std::shared_ptr<NLPAdapterInterface>,
                                     std::shared_ptr<const Convergence>, OptimizationManagerInterface*) {
  unavailable();
}

SolveResult NotYetBuiltSolver::solveMOP(SolveResult&, std::shared_ptr<MOPAdapterInterface>,
                                        std::shared_ptr<const Convergence>, OptimizationManagerInterface*) {
  unavailable();
}

SolveResult NotYetBuiltSolver::solveCSP(SolveResult&, std::shared_ptr<MOPAdapterInterface>,
                                        std::shared_ptr<const Convergence>, OptimizationManagerInterface*,
                                        CSPTerminatorInterface*) {
  unavailable();
}

// The minimum lies above the maximum, so no dimension n satisfies 1 <= n <= 0: n = 0 fails the
// lower bound and n = 1 the upper one. Keep the pair inverted, as the refusal rests on it.
int NotYetBuiltSolver::minimalDimensionality() const { return 1; }
int NotYetBuiltSolver::maximalDimensionality() const { return 0; }
EnumWrapper<DesignVariableTypeEnum> NotYetBuiltSolver::supportedVariablesType() const { return CONTINUOUS; }
bool NotYetBuiltSolver::acceptsContinuousProblems() const { return false; }
bool NotYetBuiltSolver::acceptsIntegerProblems() const { return false; }
bool NotYetBuiltSolver::isGlobalSolver() const { return false; }
// The range 0 to 0 still admits a problem without objectives, and the constraint counts below do
// the same, so these limits alone would not refuse everything.
int NotYetBuiltSolver::minimalObjectivesNumber() const { return 0; }
int NotYetBuiltSolver::maximalObjectivesNumber() const { return 0; }
EnumWrapper<LinearityTypeEnum> NotYetBuiltSolver::minimalObjectivesLinearity() const {
  return LinearityTypeEnum::LINEAR;
}
EnumWrapper<LinearityTypeEnum> NotYetBuiltSolver::maximalObjectivesLinearity() const {
  return LinearityTypeEnum::LINEAR;
}
EnumWrapper<GradientRequirementsEnum> NotYetBuiltSolver::objectivesGradientsRequirements() const {
  return GradientRequirementsEnum::NOT_USED;
}
bool NotYetBuiltSolver::objectivesGradientsPreference() const { return false; }
bool NotYetBuiltSolver::objectivesFramedGradientsPermittance() const { return false; }
bool NotYetBuiltSolver::isGlobalMOPSolver() const { return false; }
int NotYetBuiltSolver::minimalConstraintsNumber() const { return 0; }
int NotYetBuiltSolver::maximalConstraintsNumber() const { return 0; }
EnumWrapper<LinearityTypeEnum> NotYetBuiltSolver::minimalConstraintsLinearity() const {
  return LinearityTypeEnum::LINEAR;
}
EnumWrapper<LinearityTypeEnum> NotYetBuiltSolver::maximalConstraintsLinearity() const {
  return LinearityTypeEnum::LINEAR;
}
EnumWrapper<GradientRequirementsEnum> NotYetBuiltSolver::constraintsGradientsRequirements() const {
  return GradientRequirementsEnum::NOT_USED;
}
bool NotYetBuiltSolver::constraintsGradientsPreference() const { return false; }
bool NotYetBuiltSolver::constraintsFramedGradientsPermittance() const { return false; }
bool NotYetBuiltSolver::supportsStrictFeasibility() const { return false; }
bool NotYetBuiltSolver::isGlobalPhaseSolver() const { return false; }
bool NotYetBuiltSolver::performsLocalSearch() const { return false; }
bool NotYetBuiltSolver::supportsBudgetMode() const { return false; }

}  // namespace qx::opt

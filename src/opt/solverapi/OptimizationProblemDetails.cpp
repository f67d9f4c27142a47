/*
 * Holds the tolerances, limits and budgets of one optimization problem behind a shared lock. An
 * object is filled from the options alone or from a Convergence plus a few options, and both ways
 * end in repairBudget. Setters then adjust single values, bringing several of them into range, and
 * createConvergence packs the current state into a new Convergence. The two free functions work on
 * top of this: effectiveBudget reduces the budget settings to one number, and
 * feasibilityRestorationDetails derives a modified copy of the settings for a restoration problem.
 */
#include "opt/solverapi/OptimizationProblemDetails.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/OptionsList.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/solverapi/Convergence.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

namespace qx::opt {

namespace {

// The three prefixes must stay above the names composed from them: within a source file such
// objects are initialized in order of definition, and a name placed earlier would be built from a
// string not yet constructed.
const std::string kConvergence = "/Convergence/";
const std::string kManager = "/OptimizationManager/";
const std::string kAdapters = "/Adapters/";

// The names of the options read on every run, composed once.
const std::string kOptimalSelection = kManager + "optimal_selection";
const std::string kGradientToleranceIsAbsolute = kConvergence + "gradient_tolerance_is_absolute";
const std::string kGradientTolerance = kConvergence + "gradient_tolerance";
const std::string kRobustGradientTolerance = kConvergence + "robust_gradient_tolerance";
const std::string kCoordinateTolerance = kConvergence + "coordinate_tolerance";
const std::string kObjectiveTolerance = kConvergence + "objective_tolerance";
const std::string kRobustObjectiveTolerance = kConvergence + "robust_objective_tolerance";
const std::string kRobustConstraintsTolerance = kConvergence + "robust_constraints_tolerance";
const std::string kMaximalIterations = kConvergence + "maximal_iterations";
// The minN and maxN options fill iterationsDimensionLow_ and iterationsDimensionHigh_, which
// travel with the iteration limit into the Convergence.
const std::string kMaximalIterationsMinN = kConvergence + "maximal_iterations_minN";
const std::string kMaximalIterationsMaxN = kConvergence + "maximal_iterations_maxN";
const std::string kMaximalGlobalIterations = kConvergence + "maximal_global_iterations";
const std::string kMaximalAmendAttempts = kConvergence + "maximal_amend_attempts";
const std::string kStrictFeasibility = kManager + "strict_feasibility";
const std::string kGlobalPhaseIntensity = kManager + "global_phase_intensity";
const std::string kIntensityIsAuto = kManager + "intensity_is_auto";
const std::string kOptimalSelectionFiltering = kManager + "optimal_selection_filtering";
const std::string kMOPIsGlobal = kManager + "MOP_is_global";
const std::string kSmoothObjectives = kAdapters + "smooth_objectives";
const std::string kSmoothConstraints = kAdapters + "smooth_constraints";
const std::string kAssumePositiveHessian = kManager + "assume_positive_hessian";
const std::string kBudgetMode = kManager + "budget_mode";
const std::string kFunctionsBudget = kManager + "functions_budget";
const std::string kConstraintsBudget = kManager + "constraints_budget";

const std::string kMaximalConcurrency = kAdapters + "maximal_concurrency";

// The magnitude of INT_MIN does not fit in an int and std::abs would be undefined for it, so it
// saturates: -5 gives 5, INT_MIN gives 2147483647.
int absoluteValue(int value) { return value == INT_MIN ? INT_MAX : std::abs(value); }

// Shared by both constructors, since the selection comes from the options even when a Convergence
// is given.
EnumWrapper<OptimalSelectionEnum> readOptimalSelection(const OptionsList& options) {
  return EnumWrapper<OptimalSelectionEnum>(options.getString(kOptimalSelection));
}

}  // namespace

// Fills the settings from the options alone; options must not be null. Values are stored as read,
// without the absolute values and clamps that the setters apply. Members without an option here,
// such as constraintsTolerance_, problemFlavor_ and external_, are not assigned by this body.
OptimizationProblemDetails::OptimizationProblemDetails(const std::shared_ptr<OptionsList>& options,
                                                       const LoggerDataPtr& loggerData) {
  const OptionsList& o = *options;
  gradientToleranceIsAbsolute_ = o.getBool(kGradientToleranceIsAbsolute);
  gradientTolerance_ = o.getDouble(kGradientTolerance);
  robustGradientTolerance_ = o.getDouble(kRobustGradientTolerance);
  coordinateTolerance_ = o.getDouble(kCoordinateTolerance);
  objectiveTolerance_ = o.getDouble(kObjectiveTolerance);
  robustObjectiveTolerance_ = o.getDouble(kRobustObjectiveTolerance);
  robustConstraintsTolerance_ = o.getDouble(kRobustConstraintsTolerance);
  maximalIterations_ = o.getInt(kMaximalIterations);
  iterationsDimensionLow_ = o.getInt(kMaximalIterationsMinN);
  iterationsDimensionHigh_ = o.getInt(kMaximalIterationsMaxN);
  maximalGlobalIterations_ = o.getInt(kMaximalGlobalIterations);
  maximalAmendAttempts_ = o.getInt(kMaximalAmendAttempts);
  strictFeasibility_ = o.getBool(kStrictFeasibility);
  globalPhaseIntensity_ = o.getDouble(kGlobalPhaseIntensity);
  intensityIsAuto_ = o.getBool(kIntensityIsAuto);
  optimalSelection_ = readOptimalSelection(o);
  optimalSelectionFiltering_ = o.getDouble(kOptimalSelectionFiltering);
  mopIsGlobal_ = o.getBool(kMOPIsGlobal);
  smoothObjectives_ = o.getBool(kSmoothObjectives);
  smoothConstraints_ = o.getBool(kSmoothConstraints);
  assumePositiveHessian_ = o.getBool(kAssumePositiveHessian);
  budgetMode_ = o.getBool(kBudgetMode);
  functionsBudget_ = o.getInt(kFunctionsBudget);
  constraintsBudget_ = o.getInt(kConstraintsBudget);
  maximalConcurrency_ = o.getInt(kMaximalConcurrency);
  // Must come after the budget members are read, because it judges and may reset them. No lock is
  // taken, as no other thread can know the object yet.
  repairBudget(loggerData);
}

// Takes over the state of an existing Convergence; both pointers must be non-null. Strict
// feasibility, the optimal selection and its filtering are read from the options instead, matching
// createConvergence, which does not pass them on. localSearchRequired_ is not assigned here
// either, so it does not survive a round trip through a Convergence.
OptimizationProblemDetails::OptimizationProblemDetails(const std::shared_ptr<OptionsList>& options,
                                                       const std::shared_ptr<const Convergence>& convergence,
                                                       const LoggerDataPtr& loggerData) {
  const OptionsList& o = *options;
  const Convergence& c = *convergence;
  gradientToleranceIsAbsolute_ = c.gradientToleranceIsAbsolute();
  gradientTolerance_ = c.gradientTolerance();
  robustGradientTolerance_ = c.robustGradientTolerance();
  coordinateTolerance_ = c.coordinateTolerance();
  objectiveTolerance_ = c.objectiveTolerance();
  robustObjectiveTolerance_ = c.robustObjectiveTolerance();
  constraintsTolerance_ = c.constraintsTolerance();
  robustConstraintsTolerance_ = c.robustConstraintsTolerance();
  maximalIterations_ = c.maximalIterationsSetting();
  iterationsDimensionLow_ = c.iterationsDimensionLow();
  iterationsDimensionHigh_ = c.iterationsDimensionHigh();
  maximalGlobalIterations_ = c.maximalGlobalIterations();
  maximalAmendAttempts_ = c.maximalAmendAttempts();
  strictFeasibility_ = o.getBool(kStrictFeasibility);
  globalPhaseIntensity_ = c.globalPhaseIntensity();
  intensityIsAuto_ = c.intensityIsAuto();
  optimalSelection_ = readOptimalSelection(o);
  optimalSelectionFiltering_ = o.getDouble(kOptimalSelectionFiltering);
  mopIsGlobal_ = c.mopIsGlobal();
  problemFlavor_ = c.problemFlavor();
  // The exact-limits flag lands in external_, which also decides whether the strictFeasibility()
  // getter can return true.
  external_ = c.exactLimits();
  auxiliaryValue_ = c.auxiliaryValue();
  smoothObjectives_ = c.smoothObjectives();
  smoothConstraints_ = c.smoothConstraints();
  assumePositiveHessian_ = c.assumePositiveHessian();
  budgetMode_ = c.budgetMode();
  functionsBudget_ = c.functionsBudget();
  constraintsBudget_ = c.constraintsBudget();
  maximalConcurrency_ = c.maximalConcurrency();
  discreteSpaceLogSize_ = c.designSpaceLogVolume();
  auxiliaryCount_ = c.auxiliaryCount();
  objectiveFloor_ = c.objectiveFloor();
  repairBudget(loggerData);
}

// Brings the budget mode and its two counts into agreement at construction. With the mode off both
// counts become 0; with the mode on, a zero in either count switches it off, so 100 function and 0
// constraint evaluations end as mode off with 0 and 0. Negative counts pass, and effectiveBudget
// later takes their absolute value. The setters do not run this again, so mode and counts can be
// set one by one in any order.
void OptimizationProblemDetails::repairBudget(const LoggerDataPtr& loggerData) {
  if (!budgetMode_) {
    functionsBudget_ = 0;
    constraintsBudget_ = 0;
  } else if (functionsBudget_ == 0 || constraintsBudget_ == 0) {
    // No sink is passed, so this warning goes to the log without becoming a diagnostic of the run.
    logWarning(LoggerManager::getLogger(LoggingFacilityEnum::OptimizationManager), loggerData,
               "Budget with vanishing evaluation counts makes no sense - disabled");
    budgetMode_ = false;
    functionsBudget_ = 0;
    constraintsBudget_ = 0;
  }
}

std::shared_ptr<Convergence> OptimizationProblemDetails::createConvergence() const {
  // One shared lock covers the reading of all arguments, so the Convergence shows a single state
  // and no setter can slip in between two members.
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  // The arguments are positional and many neighbours have the same type, so a swapped pair would
  // still compile; keep the order in step with the Convergence constructor. The two iteration
  // dimensions stand at the end, apart from the iteration limit. The objective floor is no
  // constructor argument and is added through withObjectiveFloor.
  return std::make_shared<Convergence>(
      Convergence(gradientToleranceIsAbsolute_, gradientTolerance_, robustGradientTolerance_, coordinateTolerance_,
                  objectiveTolerance_, robustObjectiveTolerance_, constraintsTolerance_, robustConstraintsTolerance_,
                  maximalIterations_, maximalGlobalIterations_, maximalAmendAttempts_, globalPhaseIntensity_,
                  intensityIsAuto_, mopIsGlobal_, problemFlavor_, external_, auxiliaryValue_, smoothObjectives_,
                  smoothConstraints_, assumePositiveHessian_, budgetMode_, functionsBudget_, constraintsBudget_,
                  maximalConcurrency_, discreteSpaceLogSize_, auxiliaryCount_, iterationsDimensionLow_,
                  iterationsDimensionHigh_)
          .withObjectiveFloor(objectiveFloor_));
}

// The generated getters return a value read under the shared lock. Two getter calls are two
// separate locks, so a setter may run between them; code that needs matching values should take
// them from createConvergence.
#define QX_OPT_DETAILS_GETTER(type, name, expression)     \
  type OptimizationProblemDetails::name() const {         \
    boost::shared_lock<qx::opt::SharedMutex> lock(mutex_); \
    return expression;                                    \
  }

// strictFeasibility() combines two members: after setStrictFeasibility(true) it still returns
// false while external_ is false. Among the setters further down, tolerances and iteration limits
// lose their sign, the global phase intensity is cut to 0 to 1 (NaN passes unchanged), and the
// concurrency is made positive and then limited to 1 to 512, so -8 becomes 8, 0 becomes 1 and 1000
// becomes 512.
QX_OPT_DETAILS_GETTER(int, maximalIterations, maximalIterations_)
QX_OPT_DETAILS_GETTER(double, gradientTolerance, gradientTolerance_)
QX_OPT_DETAILS_GETTER(double, coordinateTolerance, coordinateTolerance_)
QX_OPT_DETAILS_GETTER(double, objectiveTolerance, objectiveTolerance_)
QX_OPT_DETAILS_GETTER(double, constraintsTolerance, constraintsTolerance_)
QX_OPT_DETAILS_GETTER(double, globalPhaseIntensity, globalPhaseIntensity_)
QX_OPT_DETAILS_GETTER(EnumWrapper<OptimalSelectionEnum>, optimalSelection, optimalSelection_)
QX_OPT_DETAILS_GETTER(double, optimalSelectionFiltering, optimalSelectionFiltering_)
QX_OPT_DETAILS_GETTER(bool, mopIsGlobal, mopIsGlobal_)
QX_OPT_DETAILS_GETTER(EnumWrapper<OptimizationProblemFlavorEnum>, problemFlavor, problemFlavor_)
QX_OPT_DETAILS_GETTER(bool, isExternal, external_)
QX_OPT_DETAILS_GETTER(bool, localSearchRequired, localSearchRequired_)
QX_OPT_DETAILS_GETTER(bool, strictFeasibility, external_&& strictFeasibility_)
QX_OPT_DETAILS_GETTER(bool, budgetMode, budgetMode_)
QX_OPT_DETAILS_GETTER(int, functionsBudget, functionsBudget_)
QX_OPT_DETAILS_GETTER(int, constraintsBudget, constraintsBudget_)
QX_OPT_DETAILS_GETTER(int, maximalConcurrency, maximalConcurrency_)
QX_OPT_DETAILS_GETTER(double, discreteSpaceLogSize, discreteSpaceLogSize_)

#undef QX_OPT_DETAILS_GETTER

#define QX_OPT_DETAILS_SETTER(type, name, member, expression) \
  void OptimizationProblemDetails::name(type value) {         \
    boost::unique_lock<qx::opt::SharedMutex> lock(mutex_);     \
    member = expression;                                      \
  }

QX_OPT_DETAILS_SETTER(bool, setBudgetMode, budgetMode_, value)
QX_OPT_DETAILS_SETTER(int, setFunctionsBudget, functionsBudget_, value)
QX_OPT_DETAILS_SETTER(int, setConstraintsBudget, constraintsBudget_, value)
QX_OPT_DETAILS_SETTER(bool, setMopIsGlobal, mopIsGlobal_, value)
QX_OPT_DETAILS_SETTER(bool, setGradientToleranceIsAbsolute, gradientToleranceIsAbsolute_, value)
QX_OPT_DETAILS_SETTER(double, setGradientTolerance, gradientTolerance_, std::abs(value))
QX_OPT_DETAILS_SETTER(double, setConstraintsTolerance, constraintsTolerance_, std::abs(value))
QX_OPT_DETAILS_SETTER(double, setCoordinateTolerance, coordinateTolerance_, std::abs(value))
QX_OPT_DETAILS_SETTER(double, setObjectiveTolerance, objectiveTolerance_, std::abs(value))
QX_OPT_DETAILS_SETTER(int, setMaximalIterations, maximalIterations_, absoluteValue(value))
QX_OPT_DETAILS_SETTER(int, setMaximalAmendAttempts, maximalAmendAttempts_, absoluteValue(value))
QX_OPT_DETAILS_SETTER(double, setGlobalPhaseIntensity, globalPhaseIntensity_,
                      value<0.0 ? 0.0 : value> 1.0 ? 1.0 : value)
QX_OPT_DETAILS_SETTER(double, setObjectiveFloor, objectiveFloor_, Convergence::objectiveFloorOf(value))
QX_OPT_DETAILS_SETTER(bool, setLocalSearchRequired, localSearchRequired_, value)
QX_OPT_DETAILS_SETTER(bool, setStrictFeasibility, strictFeasibility_, value)
QX_OPT_DETAILS_SETTER(EnumWrapper<OptimizationProblemFlavorEnum>, setProblemFlavor, problemFlavor_, value)
QX_OPT_DETAILS_SETTER(bool, setExactLimits, external_, value)
QX_OPT_DETAILS_SETTER(int, setMaximalConcurrency, maximalConcurrency_, std::min(std::max(absoluteValue(value), 1), 512))
QX_OPT_DETAILS_SETTER(double, setDiscreteSpaceLogSize, discreteSpaceLogSize_, value)
QX_OPT_DETAILS_SETTER(bool, setSmoothObjectives, smoothObjectives_, value)
QX_OPT_DETAILS_SETTER(bool, setSmoothConstraints, smoothConstraints_, value)
QX_OPT_DETAILS_SETTER(bool, setAssumePositiveHessian, assumePositiveHessian_, value)
QX_OPT_DETAILS_SETTER(EnumWrapper<OptimalSelectionEnum>, setOptimalSelection, optimalSelection_, value)

#undef QX_OPT_DETAILS_SETTER

int effectiveBudget(const OptimizationProblemDetails& details, UserProblemInterface& problem, const LoggerPtr& logger,
                    const LoggerDataPtr& loggerData, DiagnosticSinkInterface* sink) {
  // The result is the evaluation limit for this problem, or -1 for no limit. Callers must handle
  // -1 before using it as a count.
  if (!details.budgetMode()) return -1;
  const int m = problem.objectivesCount();
  const int k = problem.constraintsCount();
  const int f = absoluteValue(details.functionsBudget());
  const int c = absoluteValue(details.constraintsBudget());
  // With objectives only, the function count applies; with constraints only, the constraint count.
  // A problem with both, or with neither, gets the smaller one: f = 100 and c = 40 give 40 for one
  // objective and two constraints.
  const int budget = m >= 1 && k == 0 ? f : m == 0 && k >= 1 ? c : std::min(c, f);
  // Both counts are non-negative here, so this means exactly 0. It can occur although repairBudget
  // rejects zeros, because the setters may change the mode or a count after construction.
  if (budget < 1) {
    logWarning(logger, loggerData,
               "Factually illegal budget: f " + std::to_string(f) + ", c " + std::to_string(c) + " -> " +
                   std::to_string(budget) + " ",
               sink);
    // Only the first message goes to the sink; this one is just logged. The details object is not
    // changed, so budgetMode() stays true and the removal shows only in the returned -1.
    logWarning(logger, loggerData, "Removing budget restrictions!");
    return -1;
  }
  return budget;
}

// Derives settings for a local feasibility restoration from those of the running problem. The
// result is a separate object, so the given Convergence and its owner see none of the changes
// below. What is not overridden, such as the iteration limits and the concurrency, carries over.
std::shared_ptr<OptimizationProblemDetails> feasibilityRestorationDetails(
    const std::shared_ptr<OptionsList>& options, const std::shared_ptr<const Convergence>& convergence,
    const LoggerDataPtr& loggerData, double constraintsTolerance) {
  auto details = std::make_shared<OptimizationProblemDetails>(options, convergence, loggerData);
  // Set together with the tolerance below, which would otherwise be paired with whatever absolute
  // or relative setting the Convergence brought along.
  details->setGradientToleranceIsAbsolute(true);
  details->setGradientTolerance(2.220446049250313e-12);
  // Zero replaces the objective and coordinate tolerances inherited from the Convergence; the
  // robust objective tolerance is left as it was.
  details->setObjectiveTolerance(0.0);
  details->setCoordinateTolerance(0.0);
  details->setGlobalPhaseIntensity(0.0);
  details->setLocalSearchRequired(true);
  // The setter stores the absolute value, so the sign of the argument does not matter.
  details->setConstraintsTolerance(constraintsTolerance);
  details->setStrictFeasibility(false);
  // Only the flag is cleared and the counts stay stored. That is enough for effectiveBudget, which
  // returns -1 without looking at them.
  details->setBudgetMode(false);
  details->setProblemFlavor(OptimizationProblemFlavorEnum::LOCAL_FEASIBILITY_RESTORATION_PROBLEM);
  return details;
}

}  // namespace qx::opt

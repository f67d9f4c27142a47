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

const std::string kConvergence = "/Convergence/";
const std::string kManager = "/OptimizationManager/";
const std::string kAdapters = "/Adapters/";

int absoluteValue(int value) { return value == INT_MIN ? INT_MAX : std::abs(value); }

EnumWrapper<OptimalSelectionEnum> readOptimalSelection(const OptionsList& options) {
  return EnumWrapper<OptimalSelectionEnum>(options.getString(kManager + "optimal_selection"));
}

}  // namespace

OptimizationProblemDetails::OptimizationProblemDetails(const std::shared_ptr<OptionsList>& options,
                                                       const LoggerDataPtr& loggerData) {
  const OptionsList& o = *options;
  gradientToleranceIsAbsolute_ = o.getBool(kConvergence + "gradient_tolerance_is_absolute");
  gradientTolerance_ = o.getDouble(kConvergence + "gradient_tolerance");
  robustGradientTolerance_ = o.getDouble(kConvergence + "robust_gradient_tolerance");
  coordinateTolerance_ = o.getDouble(kConvergence + "coordinate_tolerance");
  objectiveTolerance_ = o.getDouble(kConvergence + "objective_tolerance");
  robustObjectiveTolerance_ = o.getDouble(kConvergence + "robust_objective_tolerance");
  robustConstraintsTolerance_ = o.getDouble(kConvergence + "robust_constraints_tolerance");
  maximalIterations_ = o.getInt(kConvergence + "maximal_iterations");
  iterationsDimensionLow_ = o.getInt(kConvergence + "maximal_iterations_minN");
  iterationsDimensionHigh_ = o.getInt(kConvergence + "maximal_iterations_maxN");
  maximalGlobalIterations_ = o.getInt(kConvergence + "maximal_global_iterations");
  maximalAmendAttempts_ = o.getInt(kConvergence + "maximal_amend_attempts");
  strictFeasibility_ = o.getBool(kManager + "strict_feasibility");
  globalPhaseIntensity_ = o.getDouble(kManager + "global_phase_intensity");
  intensityIsAuto_ = o.getBool(kManager + "intensity_is_auto");
  optimalSelection_ = readOptimalSelection(o);
  optimalSelectionFiltering_ = o.getDouble(kManager + "optimal_selection_filtering");
  mopIsGlobal_ = o.getBool(kManager + "MOP_is_global");
  smoothObjectives_ = o.getBool(kAdapters + "smooth_objectives");
  smoothConstraints_ = o.getBool(kAdapters + "smooth_constraints");
  assumePositiveHessian_ = o.getBool(kManager + "assume_positive_hessian");
  budgetMode_ = o.getBool(kManager + "budget_mode");
  functionsBudget_ = o.getInt(kManager + "functions_budget");
  constraintsBudget_ = o.getInt(kManager + "constraints_budget");
  maximalConcurrency_ = o.getInt(kAdapters + "maximal_concurrency");
  repairBudget(loggerData);
}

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
  strictFeasibility_ = o.getBool(kManager + "strict_feasibility");
  globalPhaseIntensity_ = c.globalPhaseIntensity();
  intensityIsAuto_ = c.intensityIsAuto();
  optimalSelection_ = readOptimalSelection(o);
  optimalSelectionFiltering_ = o.getDouble(kManager + "optimal_selection_filtering");
  mopIsGlobal_ = c.mopIsGlobal();
  problemFlavor_ = c.problemFlavor();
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
  repairBudget(loggerData);
}

void OptimizationProblemDetails::repairBudget(const LoggerDataPtr& loggerData) {
  if (!budgetMode_) {
    functionsBudget_ = 0;
    constraintsBudget_ = 0;
  } else if (functionsBudget_ == 0 || constraintsBudget_ == 0) {
    logWarning(LoggerManager::getLogger(LoggingFacilityEnum::OptimizationManager), loggerData,
               "Budget with vanishing evaluation counts makes no sense - disabled");
    budgetMode_ = false;
    functionsBudget_ = 0;
    constraintsBudget_ = 0;
  }
}

std::shared_ptr<Convergence> OptimizationProblemDetails::createConvergence() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  return std::make_shared<Convergence>(
      gradientToleranceIsAbsolute_, gradientTolerance_, robustGradientTolerance_, coordinateTolerance_,
      objectiveTolerance_, robustObjectiveTolerance_, constraintsTolerance_, robustConstraintsTolerance_,
      maximalIterations_, maximalGlobalIterations_, maximalAmendAttempts_, globalPhaseIntensity_, intensityIsAuto_,
      mopIsGlobal_, problemFlavor_, external_, auxiliaryValue_, smoothObjectives_, smoothConstraints_,
      assumePositiveHessian_, budgetMode_, functionsBudget_, constraintsBudget_, maximalConcurrency_,
      discreteSpaceLogSize_, auxiliaryCount_, iterationsDimensionLow_, iterationsDimensionHigh_);
}

#define QX_OPT_DETAILS_GETTER(type, name, expression)     \
  type OptimizationProblemDetails::name() const {         \
    boost::shared_lock<qx::opt::SharedMutex> lock(mutex_); \
    return expression;                                    \
  }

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
  if (!details.budgetMode()) return -1;
  const int m = problem.objectivesCount();
  const int k = problem.constraintsCount();
  const int f = absoluteValue(details.functionsBudget());
  const int c = absoluteValue(details.constraintsBudget());
  const int budget = m >= 1 && k == 0 ? f : m == 0 && k >= 1 ? c : std::min(c, f);
  if (budget < 1) {
    logWarning(logger, loggerData,
               "Factually illegal budget: f " + std::to_string(f) + ", c " + std::to_string(c) + " -> " +
                   std::to_string(budget) + " ",
               sink);
    logWarning(logger, loggerData, "Removing budget restrictions!");
    return -1;
  }
  return budget;
}

std::shared_ptr<OptimizationProblemDetails> feasibilityRestorationDetails(
    const std::shared_ptr<OptionsList>& options, const std::shared_ptr<const Convergence>& convergence,
    const LoggerDataPtr& loggerData, double constraintsTolerance) {
  auto details = std::make_shared<OptimizationProblemDetails>(options, convergence, loggerData);
  details->setGradientToleranceIsAbsolute(true);
  details->setGradientTolerance(2.220446049250313e-12);
  details->setObjectiveTolerance(0.0);
  details->setCoordinateTolerance(0.0);
  details->setGlobalPhaseIntensity(0.0);
  details->setLocalSearchRequired(true);
  details->setConstraintsTolerance(constraintsTolerance);
  details->setStrictFeasibility(false);
  details->setBudgetMode(false);
  details->setProblemFlavor(OptimizationProblemFlavorEnum::LOCAL_FEASIBILITY_RESTORATION_PROBLEM);
  return details;
}

}  // namespace qx::opt

/*
 * Condenses a problem adapter into a descriptor and tracks which solver is assigned to which
 * adapter, so that a nested solve can detect a repeated assignment. Each descriptor constructor
 * reads counts, variable types and bounds first and the constraints and details last. Recording a
 * solver puts a new state on the holder and moves the displaced one into a saved slot, from which
 * the restore takes it back. The dead lock check walks the adapter chain over these states; it
 * must run before the same assignment is recorded, which would otherwise match itself.
 */
#include "opt/manager/OptimizationManager.h"

#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/OptimizerInterface.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>

namespace qx::opt {

namespace {

// In describeCommon a lower bound near -kFltMax or an upper bound near +kFltMax stands for no
// bound.
constexpr double kFltMax = 3.4028234663852886e38;
constexpr double kTolerance = 2.220446049250313e-12;

const char* origin(bool external) { return external ? "external" : "internal"; }

// The range of a list of linearities; stops once it spans LINEAR … GENERIC.
void linearityRange(const LinearityTypes& list, EnumWrapper<LinearityTypeEnum>& minimum,
                    EnumWrapper<LinearityTypeEnum>& maximum) {
  // Starting with the ends inverted lets the first entry set both, so one entry gives minimum
  // equal to maximum. An empty list leaves them inverted: GENERIC as the minimum, LINEAR as the
  // maximum.
  int lowest = LinearityTypeEnum::GENERIC, highest = LinearityTypeEnum::LINEAR;
  for (const auto& l : list) {
    lowest = std::min<int>(lowest, l.value());
    highest = std::max<int>(highest, l.value());
    if (lowest == LinearityTypeEnum::LINEAR && highest == LinearityTypeEnum::GENERIC) break;
  }
  minimum = LinearityTypeEnum(lowest);
  maximum = LinearityTypeEnum(highest);
}

}  // namespace

DesignVariableTypeEnum summarizeVariablesType(const VariableTypes& types) {
  bool continuous = false, integer = false;
  // Any type other than CONTINUOUS counts as integer.
  for (const auto& t : types) {
    (t.value() == CONTINUOUS ? continuous : integer) = true;
  }
  if (continuous && integer) return MIXED;
  return continuous ? CONTINUOUS : INTEGER;
}

void OptimizationManager::ProblemDescriptor::describeCommon(AdapterInterface& a) {
  dimension = a.dimension();
  constraints = a.constraintsNumber();
  const auto types = a.variablesTypes();
  // A null list is treated as an empty one, which summarizes to INTEGER and replaces the
  // CONTINUOUS default.
  variablesType = summarizeVariablesType(types ? *types : VariableTypes());
  const auto lower = a.lowerBounds();
  const auto upper = a.upperBounds();
  bounded = true;
  // Without lower bounds the loop does not run and bounded stays true. With them, upper must also
  // be present and at least as long, because it is read at the same index.
  for (Eigen::Index i = 0; lower && i < lower->size(); ++i) {
    const double l = (*lower)[i], u = (*upper)[i];
    // The margin grows with the bound: at l = -kFltMax it is about 3.4e38 * 2.2e-12 = 7.6e26, so
    // small rounding still counts as unbounded. At l = -1000 it is about 2.2e-9 against a distance
    // of 3.4e38, so the bound is finite.
    if (std::fabs(l + kFltMax) <= (std::min(kFltMax, std::fabs(l)) + 1) * kTolerance ||
        std::fabs(u - kFltMax) <= (std::min(kFltMax, std::fabs(u)) + 1) * kTolerance) {
      bounded = false;
      break;
    }
  }
}

// Needs the constraint count that describeCommon sets. With no constraints the gradient flags stay
// false and the linearity range keeps its default.
void OptimizationManager::ProblemDescriptor::describeConstraints(AdapterInterface& a) {
  if (constraints > 0) {
    const auto list = a.constraintsLinearity();
    // A null list keeps the default LINEAR to GENERIC range, the widest one.
    if (list) linearityRange(*list, constraintsMinimum, constraintsMaximum);
    if (a.hasConstraintsGradients()) {
      constraintGradients = true;
      analyticConstraintGradients = a.hasAnalyticConstraintsGradients();
      framedConstraintGradients = a.hasFramedConstraintsGradients();
    }
  }
  // Stays outside the condition because problems without constraints need their flavor and origin
  // too.
  flavor = details->problemFlavor();
  external = details->isExternal();
}

OptimizationManager::ProblemDescriptor::ProblemDescriptor(std::shared_ptr<NLPAdapterInterface> nlp,
                                                          std::shared_ptr<OptimizationProblemDetails> d)
    : adapter(nlp), details(std::move(d)) {
  // The parameter d is already moved from here, so later steps must read the details member.
  describeCommon(*nlp);
  objectives = 1;
  // A single objective makes both ends of the range the same.
  objectivesMinimum = objectivesMaximum = nlp->objectiveLinearity();
  objectiveGradients = nlp->hasObjectiveGradient();
  analyticObjectiveGradients = objectiveGradients && nlp->hasAnalyticObjectiveGradient();
  framedObjectiveGradients = objectiveGradients && nlp->hasFramedObjectiveGradient();
  describeConstraints(*nlp);
}

OptimizationManager::ProblemDescriptor::ProblemDescriptor(std::shared_ptr<MOPAdapterInterface> mop,
                                                          std::shared_ptr<OptimizationProblemDetails> d)
    : adapter(mop), details(std::move(d)) {
  describeCommon(*mop);
  objectives = mop->objectivesNumber();
  if (objectives >= 1) {
    const auto list = mop->objectivesLinearity();
    if (list) linearityRange(*list, objectivesMinimum, objectivesMaximum);
    if (mop->hasObjectivesGradients()) {
      objectiveGradients = true;
      analyticObjectiveGradients = mop->hasAnalyticObjectivesGradients();
      framedObjectiveGradients = mop->hasFramedObjectivesGradients();
    }
  }
  describeConstraints(*mop);
}

OptimizationManager::ProblemDescriptor::ProblemDescriptor(std::shared_ptr<AdapterInterface> csp,
                                                          std::shared_ptr<OptimizationProblemDetails> d)
    : adapter(csp), details(std::move(d)) {
  // Overload choice follows the static pointer type: a shared_ptr to MOPAdapterInterface selects
  // the constructor above, so a caller must pass one to AdapterInterface to get a descriptor with
  // zero objectives.
  describeCommon(*csp);
  describeConstraints(*csp);
}

bool OptimizationManager::ProblemDescriptor::globalSearchRequired() const {
  return details->globalPhaseIntensity() >= 0.01;
}

bool OptimizationManager::ProblemDescriptor::localSearchRequired() const { return details->localSearchRequired(); }

void OptimizationManager::recordSolverState(EnumWrapper<OptimizationProblemTypeEnum> type,
                                            EnumWrapper<OptimizationProblemFlavorEnum> flavor, bool external,
                                            const std::shared_ptr<AdapterStateHolder>& holder,
                                            std::shared_ptr<OptimizerInterface> solver) {
  // The holder must not be null here. The slot keeps one state, so a second record into it before
  // the restore would lose the first.
  savedAdapterState() = holder->state();
  auto state = std::make_shared<const AdapterState>(type.value(), flavor.value(), external, std::move(solver));
  // Clearing only after the new state is built means that a failed allocation leaves the holder's
  // old state in place; SolverAssignment's destructor would not run in that case.
  holder->clearState();
  storeSharedUnderLock(holder, std::move(state));
}

void OptimizationManager::storeSharedUnderLock(const std::shared_ptr<AdapterStateHolder>& holder,
                                               AdapterStatePtr value) {
  if (holder) holder->setState(std::move(value));
}

void OptimizationManager::restoreSolverState(const std::shared_ptr<AdapterStateHolder>& holder) {
  holder->clearState();
  AdapterStatePtr& displaced = savedAdapterState();
  // An empty slot means the holder had no state before the record, so it stays cleared.
  if (displaced) {
    storeSharedUnderLock(holder, displaced);
    // Emptying the slot keeps a later restore from putting this state back again.
    displaced.reset();
  }
}

bool OptimizationManager::deadLockCheck(EnumWrapper<OptimizationProblemTypeEnum> type,
                                        EnumWrapper<OptimizationProblemFlavorEnum> flavor, bool external,
                                        std::shared_ptr<AdapterInterface> adapter,
                                        std::shared_ptr<OptimizerInterface> optimizer, LoggerPtr logger,
                                        LoggerDataPtr loggerData) {
  // The trace lines are formatted only when they are written: this check runs for every
  // solver candidate of every nested solve.
  const bool trace = logger && logger->isEnabled(LoggingLevelEnum::Trace, loggerData);
  const std::string optimizerName = optimizer ? optimizer->name() : std::string("NULL");
  if (trace)
    logTrace(logger, loggerData,
             qv::toolbox::text::classicFormat("Dead lock check of problem '%1%/%2%'[%3%] wrt optimizer '%4%'") %
                 type.toString() % flavor.toString() % origin(external) % optimizerName);
  std::shared_ptr<AdapterInterface> current = std::move(adapter);
  for (int i = 0;; ++i) {
    // Advancing at the top lets both continue statements below move on to the next adapter, while
    // pass 0 examines the given adapter itself. The walk ends at a match or at a null adapter,
    // which may be the initial one.
    if (i > 0) current = current->underlyingAdapter();
    if (!current) {
      logTrace(logger, loggerData, "Top most adapter, no dead lock");
      return false;
    }
    const AdapterStatePtr state = current->adapterState();
    if (!state) {
      if (trace)
        logTrace(logger, loggerData,
                 qv::toolbox::text::classicFormat("  %1% : parent 'UNKNOWN/UNKNOWN'[unknown], optimizer 'UNKNOWN' "
                                                  "(current/intermediate adapter?)") %
                     i);
      // An adapter without a state does not end the search, since one further along may carry the
      // repeated assignment.
      continue;
    }
    const EnumWrapper<OptimizationProblemTypeEnum> stateType(state->problemType);
    const EnumWrapper<OptimizationProblemFlavorEnum> stateFlavor(state->flavor);
    std::string stateName = state->optimizer ? state->optimizer->name() : std::string();
    if (stateName.empty()) stateName = "NULL";
    if (trace)
      logTrace(logger, loggerData,
               qv::toolbox::text::classicFormat("  %1% : parent '%2%/%3%'[%4%], optimizer '%5%'") % i %
                   stateType.toString() % stateFlavor.toString() % origin(state->external) % stateName);
    // Type, flavor and origin must all agree. With NLP/GENERIC external recorded for SQPSolver,
    // the same request for SQPSolver is a dead lock, but an internal one walks on.
    if (stateType.value() != type.value() || stateFlavor.value() != flavor.value() || state->external != external) {
      continue;
    }
    // Two missing optimizers count as the same one; a missing and a present one never match.
    // Separate solver instances match when their names are equal.
    const bool bothNull = !state->optimizer && !optimizer;
    const bool sameName = state->optimizer && optimizer && state->optimizer->name() == optimizer->name();
    if (bothNull || sameName) break;
  }
  logTrace(logger, loggerData,
           qv::toolbox::text::classicFormat("Dead lock detected, cannot assign '%1%/%2%'[%3%] to optimizer '%4%'") %
               type.toString() % flavor.toString() % origin(external) % optimizerName);
  return true;
}

}  // namespace qx::opt

// The first half of a manager's solve: tolerance floors and the ranked candidate solvers.

#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/OptimizerInterface.h"
#include "opt/solverapi/SolverCatalog.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <sstream>

namespace qx::opt {

namespace {

// Defined ahead of the composed names, which are initialized in order from it.
const std::string kPrefix = "/OptimizationManager/";

// The names of the options read on every run, composed once.
const std::string kMinimalCoordinateTolerance = kPrefix + "minimal_coordinate_tolerance";
const std::string kMinimalObjectiveTolerance = kPrefix + "minimal_objective_tolerance";
const std::string kGlobalPhaseIntensity = kPrefix + "global_phase_intensity";
// Only the start of a name: the problem type and "_solver" are appended where the option is read.
const std::string kForceDefault = kPrefix + "force_default_";

using Solver = OptimizerFactoryTypes::OptimizerTypeEnum;
// Used as the bound when the loops below cast an index to Solver, which requires the enumerators
// to run from zero without gaps.
constexpr size_t kSolverTypes = EnumNames<Solver>::names.size();

// Raises c and o for one kind of response by its gradients.
void floors(bool gradients, bool analytic, bool framed, const OptionsList& options, double& c, double& o) {
  // Analytic gradients impose no floor, so the requested tolerances stand, even at zero.
  if (gradients && analytic) return;
  if (gradients) {
    // Taking the maximum means a floor can only raise a tolerance: with a floor of 1e-6, a request
    // of 1e-8 becomes 1e-6 and one of 1e-3 stays.
    c = std::max(c, options.getDouble(kPrefix + (framed ? "minimal_framed_coordinate_tolerance"
                                                        : "minimal_numeric_coordinate_tolerance")));
    o = std::max(o, options.getDouble(kPrefix + (framed ? "minimal_framed_objective_tolerance"
                                                        : "minimal_numeric_objective_tolerance")));
  } else {
    // Without gradients the general minimal tolerances apply in place of the framed or numeric
    // ones.
    c = std::max(c, options.getDouble(kMinimalCoordinateTolerance));
    o = std::max(o, options.getDouble(kMinimalObjectiveTolerance));
  }
}

// Writes back and traces only the tolerances that the floors changed.
void store(OptimizationProblemDetails& details, double c, double o, const LoggerPtr& logger,
           const LoggerDataPtr& data) {
  const double oldC = details.coordinateTolerance(), oldO = details.objectiveTolerance();
  const bool traced = logs(logger, LoggingLevelEnum::Trace, data);
  // Exact comparison is enough, since c is either the untouched stored value or a larger floor.
  if (c != oldC) {
    if (traced)
      logTrace(logger, data,
               qv::toolbox::text::classicFormat("Enforcing non-zero coordinate tolerance %1% (was %2%)") % c % oldC);
    details.setCoordinateTolerance(c);
  }
  if (o != oldO) {
    if (traced)
      logTrace(logger, data,
               qv::toolbox::text::classicFormat("Enforcing non-zero objective tolerance %1% (was %2%)") % o % oldO);
    details.setObjectiveTolerance(o);
  }
}

std::string namesOf(const std::vector<std::shared_ptr<OptimizerInterface>>& list) {
  std::string out;
  for (const auto& s : list) out += "'" + s->name() + "'  ";
  return out;
}

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

// Whether the type's fixed answers already refuse the problem the way isApplicable's first
// checks would, silently: the type is then passed over without building its solver. A
// dimensionality above the limit is left to isApplicable, which logs it. With checkRole
// false the solver's role is not asked (the caller asks it itself).
bool ruledOutByTraits(const std::optional<SolverTypeTraits>& traits, bool global,
                      const OptimizationManager::ProblemDescriptor& p, bool checkRole = true) {
  // A type without fixed traits cannot be judged in advance, so it is left to be built and asked
  // itself.
  if (!traits) return false;
  // The role depends on the pass: the global one wants global phase solvers, the local one wants
  // solvers that perform local search.
  if (checkRole && !(global ? traits->isGlobalPhaseSolver : traits->performsLocalSearch)) return true;
  const int n = p.dimension;
  // Comes before the variable checks, as in isApplicable, so that an oversized problem is reported
  // even when its variable types would not fit either.
  if (n > traits->maximalDimensionality) return false;
  if (n < traits->minimalDimensionality) return true;
  const DesignVariableTypeEnum supported = traits->supportedVariablesType;
  const DesignVariableTypeEnum variables = p.variablesType.value();
  if (supported != variables) {
    // These rules mirror isApplicable and have to change together with it; a stricter test here
    // would silently drop solvers that isApplicable accepts.
    if (supported != MIXED) return true;
    if ((variables == CONTINUOUS && !traits->acceptsContinuousProblems) ||
        (variables == INTEGER && !traits->acceptsIntegerProblems)) {
      return true;
    }
  }
  return traits->isGlobalSolver && !p.bounded;
}

}  // namespace

void OptimizationManager::printProblem(const ProblemDescriptor& p, bool withValidator, const LoggerPtr& logger,
                                       const LoggerDataPtr& loggerData) {
  // Returns before any text is composed, so the description costs nothing unless Trace is enabled.
  if (!logger || !logger->isEnabled(LoggingLevelEnum::Trace, loggerData)) return;
  qv::toolbox::text::ClassicStringStream out;
  out << "    Dimensionality:                " << p.dimension << "\n";
  out << "    Design variables types:        " << p.variablesType.toString() << "\n";
  out << "    Number of functions:           " << p.objectives << "\n";
  // With no objectives there is no linearity or gradient to describe, so these lines are left out;
  // constraints are treated the same way below.
  if (p.objectives >= 1) {
    out << "    Type of functions:             " << p.objectivesMinimum.toString() << "/"
        << p.objectivesMaximum.toString() << "\n";
    out << "    Have gradients?                " << yesNo(p.objectiveGradients) << "\n";
    if (p.objectiveGradients) {
      out << "    Analytic gradients?            " << yesNo(p.analyticObjectiveGradients) << "\n";
      out << "    Framed gradients?              " << yesNo(p.framedObjectiveGradients) << "\n";
    }
  }
  out << "    Number of Constraints:         " << p.constraints << "\n";
  if (p.constraints >= 1) {
    out << "    Type of constraints:           " << p.constraintsMinimum.toString() << "/"
        << p.constraintsMaximum.toString() << "\n";
    out << "    Have constraints gradients?    " << yesNo(p.constraintGradients) << "\n";
    if (p.constraintGradients) {
      out << "    Analytic constraints gradients?" << yesNo(p.analyticConstraintGradients) << "\n";
      out << "    Framed constraints gradients?  " << yesNo(p.framedConstraintGradients) << "\n";
    }
    out << "    Strict feasibility mode?       " << yesNo(p.strictFeasibilityMode()) << "\n";
  }
  // Dereferenced without a test, so a descriptor printed at Trace level must have details.
  const OptimizationProblemDetails& d = *p.details;
  out << "    Global search required?        " << yesNo(p.globalSearchRequired());
  if (p.globalSearchRequired()) out << " [Intensity " << d.globalPhaseIntensity() << "]";
  out << "\n";
  out << "    Local  search required?        " << yesNo(p.localSearchRequired()) << "\n";
  const bool budget = d.budgetMode();
  // This line is left without its newline, which is why each optional line after it begins with
  // one.
  out << "    Budget mode enforced?          " << yesNo(budget);
  if (budget) {
    out << "\n    Functions budget:              " << d.functionsBudget();
    if (p.constraints >= 1) out << "\n    Constraints budget:            " << d.constraintsBudget();
  }
  if (withValidator) out << "\n    Will use non-trivial validation facility\n";
  // The whole description goes out as a single log record.
  logTrace(logger, loggerData, out.str());
}

// Raises the tolerances in details to the floors that the problem's gradients call for, first for
// the objectives and then for the constraints.
void OptimizationManager::applyToleranceFloors(const ProblemDescriptor& p, OptimizationProblemDetails& details,
                                               const OptionsList& options, const LoggerPtr& logger,
                                               const LoggerDataPtr& loggerData) {
  if (p.objectives >= 1) {
    double c = details.coordinateTolerance(), o = details.objectiveTolerance();
    floors(p.objectiveGradients, p.analyticObjectiveGradients, p.framedObjectiveGradients, options, c, o);
    store(details, c, o, logger, loggerData);
  }
  if (p.constraints > 0) {
    // Read again after the objectives were stored, so the floors add up to the larger of the two.
    // If objectives raise the tolerance to 1e-6 and constraints have a floor of 1e-4, the result
    // is 1e-4.
    double c = details.coordinateTolerance(), o = details.objectiveTolerance();
    floors(p.constraintGradients, p.analyticConstraintGradients, p.framedConstraintGradients, options, c, o);
    store(details, c, o, logger, loggerData);
  }
}

// Builds the lists of local and global candidates, each filtered first and then ranked. The local
// pass comes first because its failure can request the global one. A problem left without suitable
// solvers ends in UnsupportedProblem. Besides returning the lists, it may raise the global phase
// intensity in the problem's details, which therefore must not be null.
OptimizationManager::SolverCandidates OptimizationManager::selectSolverCandidates(
    const std::shared_ptr<const ProblemDescriptor>& problem, const std::shared_ptr<OptionsList>& options,
    const PolicyMap& policy, bool topLevel, OptimizationManagerInterface* manager, const LoggerPtr& logger,
    const LoggerDataPtr& loggerData, bool withValidator) {
  const ProblemDescriptor& p = *problem;
  OptimizationProblemDetails& details = *p.details;
  const EnumWrapper<OptimizationProblemTypeEnum> type = p.problemType();
  SolverCandidates out;
  out.problemKey = std::string("'") + type.toString() + "/" + p.flavor.toString() + "'[" +
                   (p.external ? "external" : "internal") + "]";
  // A reference into the result, used for the messages below, so problemKey must not be changed
  // after this point.
  const std::string& key = out.problemKey;
  out.globalRequested = p.globalSearchRequired();
  out.localRequested = p.localSearchRequired();
  // An absent kind of response counts as linear, so a problem with linear constraints and no
  // objectives is linear. The maximum is tested because one nonlinear response is enough to make
  // the problem nonlinear.
  const bool linear = (p.objectives == 0 || p.objectivesMaximum.value() == LinearityTypeEnum::LINEAR) &&
                      (p.constraints == 0 || p.constraintsMaximum.value() == LinearityTypeEnum::LINEAR);
  if (out.globalRequested && linear) {
    logWarning(logger, loggerData, "Global search was required for linear problem - disabled");
    // Only the flags of the result change; the descriptor keeps its request. Local search is
    // switched on so that there is still something to look for.
    out.globalRequested = false;
    out.localRequested = true;
  }
  if (logs(logger, LoggingLevelEnum::Debug, loggerData))
    logDebug(logger, loggerData, qv::toolbox::text::classicFormat("Input problem is %1%") % key);
  printProblem(p, withValidator, logger, loggerData);
  // Only a notice: the global search goes ahead below the top level as well.
  if (out.globalRequested && !topLevel) {
    logInfo(logger, loggerData, "NOTE: global search requested for NOT a top level problem");
  }

  const auto catalog = SolverCatalog::instance();
  // The order matters: a null solver must be stopped before isApplicable dereferences it, and the
  // deadlock check is made only for solvers that can take the problem.
  const auto usable = [&](const std::shared_ptr<OptimizerInterface>& solver) {
    return solver && isApplicable(problem, solver, logger, loggerData) &&
           !deadLockCheck(type, p.flavor, p.external, p.adapter, solver, logger, loggerData);
  };
  // One context serves both rankings, so local and global candidates are judged with the same
  // options and policy.
  const SolverRankingContext context(options, problem, &policy, logger, loggerData);
  // Turns a failed local search into a global one. It works by setting the flags, so it must be
  // called before the global block tests them.
  const auto switchToGlobal = [&](const std::string& warning) {
    out.localRequested = false;
    out.globalRequested = true;
    // An intensity this close to zero was not meant for a global search, so it is raised to at
    // least 0.5. An option value of 0.2 gives 0.5 and one of 0.8 gives 0.8, while an intensity
    // already at 0.3 is kept.
    if (details.globalPhaseIntensity() <= 0.01) {
      details.setGlobalPhaseIntensity(std::max(0.5, options->getDouble(kGlobalPhaseIntensity)));
    }
    logWarning(logger, loggerData, warning, manager);
    logWarning(logger, loggerData, "Will try to find suitable global solver");
  };

  if (out.localRequested) {
    std::string defaultName;
    // A problem type whose solver option is rejected is reported as unsupported, with the option's
    // own message attached, so the caller sees one kind of exception.
    try {
      defaultName = options->getString(kPrefix + type.toString() + "_solver");
    } catch (const InvalidOption& e) {
      throw UnsupportedProblem(std::string(type.toString()) + " problem is not yet supported: " + e.what());
    }
    const OptimizerType defaultType(defaultName);
    // Set only when the default solver enters the list, where it is then the first element; the
    // forcing below relies on this.
    bool defaultUsable = false;
    // A local default that its fixed answers refuse is passed over as isApplicable would
    // refuse it, silently; one that is not local is built, so that its warning stays.
    const std::optional<SolverTypeTraits> defaultTraits = catalog->fixedTraits(defaultType.value());
    const bool defaultRuledOut = defaultTraits && defaultTraits->performsLocalSearch &&
                                 ruledOutByTraits(defaultTraits, false, p, false);
    if (!defaultRuledOut) {
      // The default is tried ahead of the loop so that it takes the front place, and it is not
      // asked for its suitability as the other types are.
      const auto first = catalog->createSolver(defaultType, options);
      if (first && first->performsLocalSearch()) {
        // A default that is local but cannot take the problem is left out without a warning here;
        // the remaining types still get their chance.
        if (usable(first)) {
          out.local.push_back(first);
          defaultUsable = true;
        }
      } else {
        logWarning(logger, loggerData,
                   qv::toolbox::text::classicFormat("Default solver '%1%' for problem %2% is not local, ignored") %
                       defaultName % key);
      }
    }
    for (size_t t = 0; t < kSolverTypes; ++t) {
      // The default has already been tried, and taking it again could put it in the list twice.
      if (t == size_t(defaultType.value())) continue;
      if (OptimizerFactoryTypes::suitability(Solver(t), type) == 0) continue;
      // Asked before createSolver, so that solvers whose fixed traits rule them out are not built
      // only to be discarded.
      if (ruledOutByTraits(catalog->fixedTraits(Solver(t)), false, p)) continue;
      const auto solver = catalog->createSolver(Solver(t), options);
      if (solver && solver->performsLocalSearch() && usable(solver)) out.local.push_back(solver);
    }
    // Having no local solver is not yet an error, since a global one may still handle the problem.
    if (out.local.empty()) {
      switchToGlobal((qv::toolbox::text::classicFormat("No local solvers found for input problem %1%") % key).str());
    } else {
      if (logger && logger->isEnabled(LoggingLevelEnum::Trace, loggerData)) {
        logTrace(logger, loggerData, "Local solvers for " + key + ":  " + namesOf(out.local));
      }
      // The option is read only if the default was accepted, as otherwise the first entry would be
      // some other solver. The resulting 1 tells rankCandidates about that single leading entry.
      const bool force = defaultUsable && options->getBool(kForceDefault + type.toString() + "_solver");
      rankCandidates(context, out.local, force ? 1 : 0);
      // Tested a second time because the ranking may remove candidates, even all of them.
      if (!out.local.empty()) {
        if (logs(logger, LoggingLevelEnum::Debug, loggerData))
          logDebug(logger, loggerData,
                   qv::toolbox::text::classicFormat("Found best local solver '%1%' (problem is %2%)") %
                       out.local.front()->name() % key);
      } else {
        switchToGlobal(
            (qv::toolbox::text::classicFormat("No local solvers remain after ranking for input problem %1%") % key)
                .str());
      }
    }
  }

  // Entered either on request or after switchToGlobal. When both searches were requested, the
  // local candidates stay in the result next to the global ones.
  if (out.globalRequested) {
    for (size_t t = 0; t < kSolverTypes; ++t) {
      // There is no default solver in this pass, so each type with a nonzero suitability competes
      // on equal terms.
      if (OptimizerFactoryTypes::suitability(Solver(t), type) == 0) continue;
      if (ruledOutByTraits(catalog->fixedTraits(Solver(t)), true, p)) continue;
      const auto solver = catalog->createSolver(Solver(t), options);
      if (solver && solver->isGlobalPhaseSolver() && usable(solver)) out.global.push_back(solver);
    }
    if (!out.global.empty()) {
      if (logger && logger->isEnabled(LoggingLevelEnum::Trace, loggerData)) {
        logTrace(logger, loggerData, "Global solvers for " + key + ":  " + namesOf(out.global));
      }
      // The zero means that no leading entry is singled out, unlike a forced local default.
      rankCandidates(context, out.global, 0);
      if (!out.global.empty()) {
        if (logs(logger, LoggingLevelEnum::Debug, loggerData))
          logDebug(logger, loggerData,
                   qv::toolbox::text::classicFormat("Found best global solver '%1%' (problem is %2%)") %
                       out.global.front()->name() % key);
      } else {
        logWarning(
            logger, loggerData,
            qv::toolbox::text::classicFormat("No global solvers remain after ranking for input problem %1%") % key);
      }
    }
    // Thrown even when local candidates exist: a global search that was asked for is not quietly
    // replaced by a local one.
    if (out.global.empty()) {
      throw UnsupportedProblem(key +
                               " problem is not supported for requested global search, no suitable global solvers "
                               "found. Check that problem variables has reasonable bounds.");
    }
  }
  // Reached with both lists empty only if neither search was requested, because a failed local
  // search turns into a global one and a failed global search has already thrown.
  if (out.local.empty() && out.global.empty()) {
    throw UnsupportedProblem(key + " problem is not supported, no suitable solvers found");
  }
  // Done last, so budgets are set only on solvers that survived the ranking. Each of them gets the
  // full amounts, not a share.
  if (details.budgetMode()) {
    for (auto* list : {&out.local, &out.global}) {
      for (const auto& solver : *list) {
        solver->setFunctionsBudget(details.functionsBudget());
        solver->setConstraintsBudget(details.constraintsBudget());
      }
    }
  }
  return out;
}

}  // namespace qx::opt

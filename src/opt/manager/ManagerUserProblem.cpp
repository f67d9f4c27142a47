// The manager's solves of a user problem: the checks and the dispatch to the robust,
// expensive, DoE, mixed-integer linear or ordinary path. The branches that run a whole
// family of methods go through the installed SolverCatalog.

#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/ProblemArchive.h"
#include "opt/manager/DoECriterionFactory.h"
#include "opt/manager/EmulateExpensiveProblem.h"
#include "opt/manager/ExceptionStatus.h"
#include "opt/manager/Problem2CSP.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/manager/ProblemClassification.h"
#include "opt/problem/ProblemLayer.h"
#include "opt/problem/SteppedSupport.h"
#include "opt/problem/UserInterface.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/SBOParameters.h"
#include "opt/solverapi/SolverCatalog.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <algorithm>

#include <cmath>
#include <limits>
#include <vector>

namespace qx::opt {

namespace {

// Stands for "no bound": infiniteBound compares magnitudes with it, and the bound arrays of the
// expensive path start out filled with it.
constexpr double kFltMax = 3.4028234663852886e38;
// The smallest step of the stochastic estimates' own finite differences.
constexpr double kMinimalDifferenceStep = 1.1920928955078125e-06;
// Must stay above the option names below: strings at namespace scope in one source file are
// initialised in the order of their definitions, and those names are built from this prefix.
const std::string kManager = "/OptimizationManager/";

// The names of the options read on every run, composed once.
const std::string kSqueezedDoE = kManager + "squeezed_DoE";
const std::string kSqueezedDoEForce = kManager + "squeezed_DoE_force";
const std::string kCumulativeDoEBudget = kManager + "cumulative_DoE_budget";
const std::string kDoEBudget = kManager + "DoE_budget";
const std::string kDerivedRegularDoe = kManager + "derived_regular_doe";
const std::string kAllowExpensiveEmulation = kManager + "allow_expensive_emulation";
const std::string kStochasticProblemType = kManager + "stochastic_problem_type";

const std::string kOptimalSelectionDebug = kManager + "optimal_selection_debug";

// Records the layer that answers requests for the current results while a solve runs, and
// clears the slot on every way out of the solve.
class CurrentDesignsScope {
 public:
  // The slot is held by reference, so it has to outlive the scope. A null layer is accepted and
  // simply leaves the slot empty for the duration.
  CurrentDesignsScope(std::shared_ptr<UserInterface>& slot, std::shared_ptr<UserInterface> layer) : slot_(slot) {
    slot_ = std::move(layer);
  }
  // Resets to null instead of restoring an earlier value, so a scope nested on the same slot would
  // leave it empty for the outer one.
  ~CurrentDesignsScope() { slot_ = nullptr; }
  CurrentDesignsScope(const CurrentDesignsScope&) = delete;
  CurrentDesignsScope& operator=(const CurrentDesignsScope&) = delete;

 private:
  std::shared_ptr<UserInterface>& slot_;
};

// Shares the top-level solve's layers with requests from other threads while it runs, and
// withdraws them on every way out of the solve.
class SharedLayersScope {
 public:
  // An inactive scope, as used for nested solves, turns share and withdraw into no-ops, so a
  // nested solve cannot replace or clear the layers its top-level solve has shared.
  SharedLayersScope(OptimizationManager& manager, bool active) : manager_(manager), active_(active) {}
  // Runs a second time when withdraw was already called explicitly; that only passes the two nulls
  // again.
  ~SharedLayersScope() { withdraw(); }
  // Before the final report: waits for the deliveries in progress, and later requests of
  // other threads reach nothing.
  void withdraw() {
    if (active_) manager_.shareCurrentLayers(nullptr, nullptr);
  }
  SharedLayersScope(const SharedLayersScope&) = delete;
  SharedLayersScope& operator=(const SharedLayersScope&) = delete;
  void share(std::shared_ptr<ProblemLayerInterface> problem, std::shared_ptr<UserInterface> designs) {
    if (active_) manager_.shareCurrentLayers(std::move(problem), std::move(designs));
  }

 private:
  OptimizationManager& manager_;
  const bool active_;
};

// The sign is ignored, and the match is relative: the slack is about 7.6e26, so a bound of 1e38
// still counts as finite, since it lies 2.4e38 away from the limit.
bool infiniteBound(double v) { return std::fabs(std::fabs(v) - kFltMax) <= kFltMax * 2.220446049250313e-12; }

// Whether the design space declares uncertainties (a robust problem).
bool isRobust(UserProblemInterface& problem) { return problem.initialSampleIterator() != nullptr; }

// Either of the two flags is enough to send the whole problem down the expensive path.
bool expensive(const std::shared_ptr<UserProblemInterface>& problem) {
  const auto flags = expensiveFlags(problem);
  return flags.first || flags.second;
}

}  // namespace

// Logs the outcome of a solve in two parts: first the collected error text, whatever the status,
// then a summary line only if the status is not good. NAN_INF_PROBLEM is logged one level milder
// than other failures: error instead of fatal for top-level text, warning instead of error
// otherwise.
void OptimizationManager::reportStatus(Status status, const std::string& text, bool textAsTopLevel,
                                       bool errorWhenNotGood, bool restored) {
  const bool nanInf = status.value() == NAN_INF_PROBLEM;
  if (!text.empty()) {
    if (textAsTopLevel) {
      nanInf ? logError(logger_, loggerData_, text, this) : logFatal(logger_, loggerData_, text, this);
    } else {
      nanInf ? logWarning(logger_, loggerData_, text, this) : logError(logger_, loggerData_, text, this);
    }
  }
  if (!isNotGoodStatus(status.value())) return;
  // The summary line is an error only if the caller asked for that and the cause is not
  // NAN_INF_PROBLEM; in the remaining cases it is a warning.
  const auto line = [&](const std::string& message) {
    if (errorWhenNotGood && !nanInf) {
      logError(logger_, loggerData_, message);
    } else {
      logWarning(logger_, loggerData_, message);
    }
  };
  line((qv::toolbox::text::classicFormat("Optimization status NOT GOOD: %1%") % status.toString()).str());
  if (restored) line("(problem state was restored)");
}

// Validates the problem, then takes the first path that fits: robust, expensive, mixed-integer
// linear, ordinary. The order matters because the later paths refuse what the earlier ones handle:
// both solveExpensiveProblem and solveMILP return an error status for a robust problem. Invalid
// input is thrown as InvalidProblem, not returned as a status.
OptimizationManager::Status OptimizationManager::solveProblem(std::shared_ptr<UserProblemInterface> problem,
                                                              std::shared_ptr<UserProgressInterface> watcher,
                                                              std::shared_ptr<OptimizationProblemDetails> details,
                                                              ConvergenceStatus* convergence, bool isTopLevel,
                                                              OptimalSolutionValidator* validator) {
  // Has to come first, since each check after it dereferences the problem.
  if (!problem) throw InvalidProblem("NULL problem on input");
  if (problem->variablesCount() == 0) throw InvalidProblem("No design space");
  // One constraint without any objective is enough to pass; only a problem with neither is
  // refused.
  if (problem->objectivesCount() + problem->constraintsCount() == 0) {
    throw InvalidProblem("No observables (objectives/constraints) defined");
  }
  if (hasVariablesOfType(problem, 2)) throw InvalidProblem("Unexpected STEPPED variables on input!...");
  const bool robust = isRobust(*problem);
  const bool milp =
      isMilpApplicable(problem, options_, options_->getBool("/Algorithms/MILPSolver/allow_numerical_diff"));
  const bool isExpensive = expensive(problem);
  if (details) details->setSecondAdditionalReal(discreteSpaceLogSize(*problem));
  if (details) applyBudgetRules(details, isExpensive, logger_, loggerData_);
  ConvergenceStatus local = ConvergenceStatusEnum::NEED_TO_CONTINUE;
  if (!convergence) convergence = &local;
  *convergence = ConvergenceStatusEnum::NEED_TO_CONTINUE;
  if (!details) details = std::make_shared<OptimizationProblemDetails>(options_, loggerData_);
  Status status = SUCCESS;
  // No surrogate traits are passed here or on the expensive path, because this entry builds no
  // problem layer to take them from.
  if (robust) return solveRobustProblem(status, problem, watcher, nullptr, isExpensive, details, isTopLevel, validator);
  if (isExpensive) {
    return solveExpensiveProblem(status, problem, watcher, nullptr, details, isTopLevel, validator, nullptr);
  }
  if (milp) return solveMILP(problem, watcher, details);
  auto layer = createUserInterface(problem, watcher, details, true, *options_, this, loggerData_);
  return solveThroughAdapter(std::move(layer), details, convergence, isTopLevel, validator);
}

OptimizationManager::Status OptimizationManager::solveProblemDefault(
    std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> watcher,
    std::shared_ptr<OptimizationProblemDetails> details, bool isTopLevel, OptimalSolutionValidator* validator) {
  ConvergenceStatus convergence = ConvergenceStatusEnum::NEED_TO_CONTINUE;
  return solveProblem(std::move(problem), std::move(watcher), std::move(details), &convergence, isTopLevel, validator);
}

// Runs the catalogue's mixed-integer linear solver and turns exceptions into a status, except for
// out-of-memory, which is rethrown. Unlike the robust, expensive and DoE solves it does its own
// logging and does not go through runBranch and reportStatus.
OptimizationManager::Status OptimizationManager::solveMILP(std::shared_ptr<UserProblemInterface> problem,
                                                           std::shared_ptr<UserProgressInterface> watcher,
                                                           std::shared_ptr<OptimizationProblemDetails> details) {
  if (!problem) {
    logFatal(logger_, loggerData_, "FATAL: Invalid optimization problem (NULL)", this);
    return INVALID_PROBLEM;
  }
  if (isRobust(*problem)) {
    logFatal(logger_, loggerData_, "FATAL logic error: stochastic problems must not appear here", this);
    return INVALID_PROBLEM;
  }
  // Asks the watcher once before any work, so a user who has already requested termination gets
  // USER_TERMINATED without a solver run being counted.
  if (watcher && !watcher->watch(problem->querySupport(), false)) {
    logDebug(logger_, loggerData_, "Got user termination request");
    return USER_TERMINATED;
  }
  Status status = SUCCESS;
  bool interrupted = false;
  miscellany()->addSolverRun("MILPSolver");
  try {
    // Created inside the try block, so a failure to build the convergence settings also ends as a
    // mapped status.
    const std::shared_ptr<const Convergence> convergence = details->createConvergence();
    SolverCatalog::instance()->runMILP(options_, status, problem, watcher, convergence, loggerData_, this);
  } catch (...) {
    const CaughtException c = classifyCurrentException();
    // Out-of-memory leaves this handler as an exception; the mapping below applies to the other
    // kinds only.
    rethrowOutOfMemory(c);
    const MappedException m = mapSolveException(c, false);
    status = m.status;
    // An external interruption is logged as a warning, and the flag keeps the "NOT GOOD" line
    // below from being added to it. Another exception gets its fatal text here and, if its mapped
    // status is not good, that line too.
    if (c.kind == ExceptionKind::ExternalInterruption) {
      interrupted = true;
      logWarning(logger_, loggerData_, qv::toolbox::text::classicFormat("Interrupted externally: %1%") % c.what);
    } else {
      logFatal(logger_, loggerData_, m.text, this);
    }
  }
  if (!interrupted && isNotGoodStatus(status.value())) {
    if (status.value() == NAN_INF_PROBLEM) {
      logWarning(logger_, loggerData_, "Optimization status NOT GOOD: NAN_INF_PROBLEM");
    } else {
      logError(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Optimization status NOT GOOD: %1%") % status.toString());
    }
  }
  return status;
}

namespace {

// Runs a catalogue branch under the branch table; the error text goes to text.
template <class Run>
void runBranch(Run run, OptimizationManager::Status& status, std::string& text, const LoggerPtr& logger,
               const LoggerDataPtr& loggerData) {
  // The status set here replaces whatever the run had stored before it threw. The text is only
  // collected, for the caller to pass to reportStatus; an interruption is the one case logged on
  // the spot. Out-of-memory is rethrown, so reportStatus is then not reached.
  try {
    run();
  } catch (...) {
    const CaughtException c = classifyCurrentException();
    rethrowOutOfMemory(c);
    const MappedException m = mapSolveException(c);
    status = m.status;
    text += m.text;
    if (c.kind == ExceptionKind::ExternalInterruption) {
      logWarning(logger, loggerData, qv::toolbox::text::classicFormat("Interrupted externally: %1%") % c.what);
    }
  }
}

}  // namespace

// Solves a problem with uncertainties through one of two catalogue solvers, chosen by isExpensive.
// The result is written to the status reference and also returned, so both agree on every normal
// return. The validator is not used beyond the notice that it has no effect.
OptimizationManager::Status OptimizationManager::solveRobustProblem(
    Status& status, std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress,
    std::shared_ptr<SurrogateTraits> traits, bool isExpensive, std::shared_ptr<OptimizationProblemDetails> details,
    bool isTopLevel, OptimalSolutionValidator* validator) {
  if (!problem) {
    logFatal(logger_, loggerData_, "FATAL: Invalid robust optimization problem (NULL)", this);
    return status = INVALID_PROBLEM;
  }
  if (!progress || !isTopLevel) {
    logWarning(logger_, loggerData_,
               "---------------------------------------------------------\n"
               "Input robust optimization problem has no finalize backend\n"
               "Hope, you know what you are doing...\n"
               "---------------------------------------------------------");
  }
  if (validator) {
    logInfo(logger_, loggerData_,
            "---------------------------------------------------------\n"
            "Validation backend is to be VOID for robust problems,\n"
            "but something is seen on input - hope you know what you're doing...\n"
            "---------------------------------------------------------");
  }
  status = SUCCESS;
  // A nested solve reports to no progress backend, even if one was passed; the warning above has
  // been logged by then.
  if (!isTopLevel) progress.reset();
  std::string text;
  const auto catalog = SolverCatalog::instance();
  // The lambda captures by reference, so a status that the catalogue writes during the run lands
  // directly in the caller's variable, and a later exception overwrites it.
  runBranch(
      [&] {
        const std::shared_ptr<const Convergence> convergence = details->createConvergence();
        miscellany()->addSolverRun(isExpensive ? "RDO" : "StochasticSolver");
        // The evaluation budget is computed and passed on this branch only; the stochastic solver
        // gets the global-search flag in its place.
        if (isExpensive) {
          // Robust problems with expensive responses go to robust design optimization.
          catalog->solveRobustDesign(options_, status, problem, progress, convergence, loggerData_,
                                     effectiveBudget(*details, *problem, logger_, loggerData_, this), traits, this);
        } else {
          catalog->solveStochastic(options_, status, problem, progress, convergence, loggerData_,
                                   details->mopIsGlobal(), traits, this);
        }
      },
      status, text, logger_, loggerData_);
  // Error text is fatal at top level and an error in a nested solve. The summary line rises to an
  // error only for a top-level solve whose details are marked external.
  reportStatus(status, text, isTopLevel, isTopLevel && details->isExternal(), false);
  return status;
}

// Runs the surrogate-based solver, either to optimise or, when doeType is given, to carry out a
// design of experiments steered by a criterion. Bounds are checked first, since an unbounded
// variable ends the solve with INVALID_PROBLEM before any budget or solver is touched. The status
// reference and the return value carry the same result.
OptimizationManager::Status OptimizationManager::solveExpensiveProblem(
    Status& status, std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress,
    std::shared_ptr<SurrogateTraits> traits, std::shared_ptr<OptimizationProblemDetails> details, bool isTopLevel,
    OptimalSolutionValidator* validator, const DoEType* doeType, double extra) {
  if (!problem) {
    logFatal(logger_, loggerData_, "Invalid expensive optimization problem (NULL)", this);
    return status = INVALID_PROBLEM;
  }
  if (isRobust(*problem)) {
    logFatal(logger_, loggerData_, "Logic error - expensive robust optimization is to be dealt with long ago!", this);
    return status = INTERNAL_ERROR;
  }
  // A negative force means squeezing is off. The option's sign is dropped, so -0.5 and 0.5 both
  // give 0.5, while 0 fails the force > 0 test further down and leaves the traits as they are.
  double force = -1;
  if (isTopLevel && options_->getBool(kSqueezedDoE)) {
    force = std::fabs(options_->getDouble(kSqueezedDoEForce));
  }
  const int32_t n = problem->variablesCount();
  // Filled with infinite values before the call, so a bound the problem does not set is seen as
  // unbounded and refused. Clamping the count at zero keeps a negative one from turning into a
  // huge size.
  std::vector<double> lower(size_t(std::max(n, 0)), -kFltMax), upper(size_t(std::max(n, 0)), kFltMax);
  problem->defineBounds(lower.data(), upper.data());
  for (int32_t i = 0; i < n; ++i) {
    // One open side is enough to refuse a variable: [0, kFltMax] fails here.
    if (infiniteBound(lower[size_t(i)]) || infiniteBound(upper[size_t(i)])) {
      logFatal(logger_, loggerData_, "Unbounded design variables are NOT supported", this);
      return status = INVALID_PROBLEM;
    }
  }
  const int32_t m = problem->constraintsCount();
  std::vector<double> cLower(size_t(std::max(m, 0)), -kFltMax), cUpper(size_t(std::max(m, 0)), kFltMax);
  if (m > 0) problem->defineConstraintsBounds(cLower.data(), cUpper.data());
  for (int32_t j = 0; j < m; ++j) {
    // Constraints are treated more leniently than variables: only one open on both sides is
    // refused. [0, kFltMax] passes, [-kFltMax, kFltMax] does not.
    if (infiniteBound(cLower[size_t(j)]) && infiniteBound(cUpper[size_t(j)])) {
      logFatal(logger_, loggerData_, "Unbounded constraints are NOT supported", this);
      return status = INVALID_PROBLEM;
    }
  }
  std::vector<int> integers;
  {
    std::vector<int32_t> types(size_t(std::max(n, 0)), 0);
    if (n > 0) problem->defineVariablesTypes(types.data());
    for (int32_t i = 0; i < n; ++i) {
      // Stores the positions of the integer variables, not their types: types {0, 1, 1} give the
      // indices {1, 2}.
      if (types[size_t(i)] == 1) integers.push_back(i);
    }
  }
  const double tolerance = options_->getDouble("/Convergence/constraints_tolerance");
  DoECriterionArguments arguments;
  arguments.level = extra;
  arguments.attraction = force;
  arguments.lower = lower;
  arguments.upper = upper;
  arguments.integerIndices = integers;
  arguments.constraintLower = cLower;
  arguments.constraintUpper = cUpper;
  arguments.tolerance = tolerance;
  // The criteria share one data archive, which the run fills with its evaluated designs.
  if (doeType && n > 0) arguments.data = std::make_shared<LightDesignArchive>(n, 100000, 1000);
  if (!progress || !isTopLevel) {
    // Thrown outside runBranch, so a plan without a backend reaches the caller as an exception.
    // The same situation without a plan is tolerated with a warning.
    if (doeType) {
      throw InvalidProblem("DoE plan requested for not a top-level problem (or have no finalization backend)");
    }
    logWarning(logger_, loggerData_,
               "------------------------------------------------------------\n"
               "Input expensive optimization problem has no finalize backend\n"
               "Hope, you know what you are doing...\n"
               "------------------------------------------------------------");
  }
  if (validator) {
    logInfo(logger_, loggerData_,
            "------------------------------------------------------------\n"
            "Validation backend is VOID (makes no sense) for expensive problems\n"
            "------------------------------------------------------------");
  }
  status = SUCCESS;
  const int budget = effectiveBudget(*details, *problem, logger_, loggerData_, this);
  std::string text;
  const auto catalog = SolverCatalog::instance();
  runBranch(
      [&] {
        // The criteria are made inside the branch: a failure to make one ends the branch
        // with its mapped status and text.
        std::shared_ptr<DoECriterionInterface> criterion, regular;
        // The criterion stays null for an ordinary optimisation, and the choices below test the
        // criterion itself, not doeType.
        if (doeType) {
          criterion = createDoECriterion(doeType, options_, arguments);
          // The adaptive plan also gets a regular criterion as its alternative. Both are built
          // from the same arguments and therefore point to the same data archive.
          if (criterion && doeType->value() == GENERIC_ADAPTIVE_DOE) {
            const DoEType second = REGULAR_DOE;
            regular = createDoECriterion(&second, options_, arguments);
          }
        }
        const std::shared_ptr<const Convergence> convergence = details->createConvergence();
        // A criterion takes precedence over the number of objectives: two objectives with a plan
        // go through the single-objective branch with its parameters, and the same problem without
        // one goes to the multi-objective solver.
        const bool multiObjective = problem->objectivesCount() >= 2 && !criterion;
        miscellany()->addSolverRun(multiObjective ? "MOSBO" : "SBO");
        if (multiObjective) {
          // The multi-objective surrogate-based solver: no single-objective parameters.
          status = catalog->solveExpensive(options_, problem, progress, convergence, loggerData_, budget, nullptr, this);
          return;
        }
        SBOParameters parameters(options_);
        parameters.cumulativeDoEBudget = options_->getBool(kCumulativeDoEBudget);
        parameters.doeCriterion = criterion;
        parameters.alternativeDoECriterion = regular;
        // Hands the solver the same archive the criteria hold, so that designs added during the
        // run are visible to them.
        parameters.doeData = criterion ? arguments.data : nullptr;
        if (criterion) parameters.doeBudget = isTopLevel ? options_->getInt(kDoEBudget) : -1;
        parameters.traits = traits;
        // Works on a copy because the traits may be shared with the problem layer; writing the
        // force into the original would change it for the other holders. Without input traits the
        // copy starts from the defaults.
        if (criterion && force > 0) {
          auto squeezed = std::make_shared<SurrogateTraits>();
          if (traits) *squeezed = *traits;
          squeezed->gpi = force;
          parameters.traits = squeezed;
        }
        // The parameters live on this lambda's stack, so the pointer is valid only until the call
        // returns.
        status = catalog->solveExpensive(options_, problem, progress, convergence, loggerData_, budget, &parameters, this);
      },
      status, text, logger_, loggerData_);
  reportStatus(status, text, isTopLevel, isTopLevel && details->isExternal(), false);
  return status;
}

// Runs the regular design that is derived without a surrogate solver. It settles the budget and
// the squeezing force, then lets the catalogue generate and report the designs into the given
// archive. Failures come back as a mapped status through runBranch and reportStatus.
OptimizationManager::Status OptimizationManager::runDoE(Status& status, std::shared_ptr<UserProblemInterface> problem,
                                                        std::shared_ptr<UserProgressInterface> progress,
                                                        std::shared_ptr<OptimizationProblemDetails> details,
                                                        bool isTopLevel,
                                                        std::shared_ptr<ProblemArchiveInterface> archive) {
  status = SUCCESS;
  const int e = effectiveBudget(*details, *problem, logger_, loggerData_, this);
  int doeBudget = isTopLevel ? options_->getInt(kDoEBudget) : -1;
  // The smaller of the two budgets wins, and a DoE budget below 1 counts as not set. With an
  // effective budget of 50, an option of 20 gives 20, 80 gives 50, and 0 or the nested -1 gives
  // 50. If the effective budget is not positive, the option stands as it is.
  if (e > 0) doeBudget = doeBudget < 1 ? e : std::min(e, doeBudget);
  double force = -1;
  if (isTopLevel && options_->getBool(kSqueezedDoE)) {
    force = std::fabs(options_->getDouble(kSqueezedDoEForce));
  }
  std::string text;
  int evaluations = e;
  const auto catalog = SolverCatalog::instance();
  runBranch(
      [&] {
        const std::shared_ptr<const Convergence> convergence = details->createConvergence();
        catalog->runPolyDoE(options_, status, problem, progress, convergence, doeBudget, force, evaluations, archive,
                            loggerData_, this);
      },
      status, text, logger_, loggerData_);
  reportStatus(status, text, isTopLevel, isTopLevel && details->isExternal(), false);
  return status;
}

// Prepares a user problem and solves it. It corrects the DoE type, wraps the problem where an
// artificial objective or expensive emulation is needed, puts an archive and a problem layer
// around it at top level, dispatches to one solve path, and finally reconciles the result with the
// status the archive recorded. Invalid input is thrown, not returned as a status.
OptimizationManager::Status OptimizationManager::prepareAndSolve(Status& status,
                                                                 std::shared_ptr<UserProblemInterface> problem,
                                                                 std::shared_ptr<UserProgressInterface> progress,
                                                                 bool isTopLevel, OptimalSolutionValidator* validator,
                                                                 const DoEType* doeTypeIn, double extra) {
  if (!problem) throw InvalidProblem("NULL problem on input");
  if (problem->variablesCount() == 0) throw InvalidProblem("No design space");
  const int32_t objectives = problem->objectivesCount(), constraints = problem->constraintsCount();
  // A design of experiments may run with no responses at all, so this check applies to
  // optimisation only.
  if (!doeTypeIn && objectives + constraints == 0) {
    throw InvalidProblem("No observables (objectives/constraints) defined");
  }
  DoEType doeValue = GENERIC_ADAPTIVE_DOE;
  // From here on this pointer doubles as the flag for DoE mode. It points to the local copy, so a
  // replaced type reaches the later steps without changing the caller's value.
  const DoEType* doeType = nullptr;
  if (doeTypeIn) {
    doeValue = *doeTypeIn;
    doeType = &doeValue;
    if (!progress) throw InvalidProblem("DoE mode MUST be supplemented with appropriate progress backend");
    // The order of the two warnings matters: the first has to be formatted before the assignment
    // to name the old type, the second after it to name the new one.
    const auto replace = [&](const char* reason, DoETypeEnum to) {
      logWarning(logger_, loggerData_, qv::toolbox::text::classicFormat(reason) % doeValue.toString());
      doeValue = to;
      logWarning(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Will use DoE type %1% instead") % doeValue.toString());
    };
    // Without objectives every type but the regular one is replaced; with two or more only contour
    // estimation is. A contour request thus becomes REGULAR_DOE with 0 objectives, stays as it is
    // with 1, and becomes GENERIC_ADAPTIVE_DOE with 2.
    if (objectives == 0 && doeValue.value() != REGULAR_DOE) {
      replace("Underlying problem has NO objectives, input DoE type %1% is NOT applicable", REGULAR_DOE);
    } else if (objectives >= 2 && doeValue.value() == CONTOUR_ESTIMATION_DOE) {
      replace("Underlying problem is multi-objective, input DoE type %1% is NOT applicable", GENERIC_ADAPTIVE_DOE);
    }
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("DoE execution mode detected, DoE type %1%") % doeValue.toString());
  }
  const bool robust = isRobust(*problem);
  const bool milp =
      isMilpApplicable(problem, options_, options_->getBool("/Algorithms/MILPSolver/allow_numerical_diff"));
  auto cost = expensiveFlags(problem);
  const auto linear = linearityFlags(problem);
  // Tests the type after any replacement, so a request without objectives that was switched to the
  // regular type can qualify as well.
  const bool derivedRegular = !robust && doeType && doeValue.value() == REGULAR_DOE && !cost.second && linear.second &&
                              options_->getBool(kDerivedRegularDoe);
  std::shared_ptr<UserProblemInterface> source = problem;
  // The derived regular design is left out because it runs through runDoE, which needs no
  // objective to steer it.
  const bool artificialObjective = doeType && objectives == 0 && !cost.second && !derivedRegular;
  if (artificialObjective) {
    source = std::make_shared<DoEProblem>(source, progress, doeValue);
    // The wrapper may be classified differently from the problem it wraps, so the flags are read
    // again; the emulation test below depends on the fresh values.
    cost = expensiveFlags(source);
  }
  // Emulation sends a cheap problem with integer variables to the surrogate path. It applies to a
  // DoE plan that is not derived, or to two or more objectives outside the mixed-integer linear
  // case. A cheap single-objective integer problem without a plan is never wrapped. A problem that
  // already counts as expensive, perhaps through the wrapper above, needs no emulation.
  if (options_->getBool(kAllowExpensiveEmulation) && !robust && hasIntegerVariables(problem) && !cost.first &&
      !cost.second && ((doeType && !derivedRegular) || (objectives >= 2 && !milp))) {
    source = std::make_shared<EmulateExpensiveProblem>(source);
    cost = expensiveFlags(source);
  }
  auto details = std::make_shared<OptimizationProblemDetails>(options_, loggerData_);
  status = SUCCESS;
  std::shared_ptr<ProblemArchiveInterface> archive;
  std::shared_ptr<ProblemLayer> layer;
  std::shared_ptr<SurrogateTraits> traits;
  std::shared_ptr<UserProblemInterface> solved = source;
  std::shared_ptr<UserProgressInterface> progressOfSolve = progress;
  const bool isExpensive = cost.first || cost.second;
  // Declared after the archive and the layer, so it is destroyed before them: the shared layers
  // are withdrawn before these local owners let go, also when an exception leaves the method.
  SharedLayersScope shared(*this, isTopLevel);
  if (isTopLevel) {
    details->setDiscreteSpaceLogSize(discreteSpaceLogSize(*source));
    bool meanVariance = false;
    // For a plain cheap problem no archive is made, and the null archive is what later tells the
    // ordinary path to keep the optimal set in its own user-side layer.
    if (robust || isExpensive || milp || doeType) {
      const double tolerance = options_->getDouble("/Convergence/constraints_tolerance");
      const EnumWrapper<StochasticProblemTypeEnum> stochasticType(options_->getString(kStochasticProblemType));
      meanVariance = stochasticType.value() == STOCHASTIC_PROBLEM_MEAN_VARIANCE;
      const LoggerPtr debugLogger = options_->getBool(kOptimalSelectionDebug) ? logger_ : LoggerPtr();
      EnumWrapper<OptimalSelectionEnum> selection = details->optimalSelection();
      // Without a progress backend there is nobody to deliver a selection to, so the configured
      // choice is overridden.
      if (!progress) selection = OPTIMAL_SELECTION_NONE;
      if (robust) {
        if (doeType) throw InvalidProblem("DoE is NOT directly supported in robust context");
        auto robustArchive = std::make_shared<ProblemArchiveStoch>(
            source, progress, tolerance, isExpensive, selection, details->optimalSelectionFiltering(), debugLogger,
            loggerData_);
        // The stochastic solver differentiates its estimates by finite differences, each
        // probe over the whole sample, and the layer sees every probe as a design: the probes
        // go to the designs they were taken at. The estimates' own differences never step
        // below the default step.
        if (!isExpensive)
          robustArchive->setDifferentiationStep(
              std::max(options_->getDouble("/Adapters/numerical_diff_step_size"), kMinimalDifferenceStep));
        archive = robustArchive;
      } else {
        // Distinguishes an optimisation, a plan without objectives and a plan with them. It uses
        // the objective count of the original problem, so an artificial objective added above does
        // not count.
        const ProblemArchiveSBO::DoEModeEnum mode = !doeType          ? ProblemArchiveSBO::NO_DOE
                                                    : objectives == 0 ? ProblemArchiveSBO::DOE_NO_OBJECTIVES
                                                                      : ProblemArchiveSBO::DOE_ALL_RESPONSES;
        auto doeArchive = std::make_shared<ProblemArchiveSBO>(source, progress, mode, tolerance, selection,
                                                              details->optimalSelectionFiltering(), debugLogger,
                                                              loggerData_);
        // The regular design reports its designs itself: the evaluations its set-up makes
        // (the sampler's look at the constraints) are not designs of the plan.
        if (derivedRegular) doeArchive->setKeepEvaluatedDesigns(false);
        // Every other design of experiments delivers the count asked for, though its searches
        // evaluate designs whose constraints fail, which the count does not take in.
        if (doeType && !derivedRegular) doeArchive->setDeliveredDesignsLimit(options_->getInt(kDoEBudget));
        archive = doeArchive;
      }
    }
    // Full history only for a robust problem with expensive responses: the layer refuses it
    // for any other problem, and a DoE request on a robust problem was refused above.
    layer = std::make_shared<ProblemLayer>(options_, source, progress, archive, nullptr, nullptr, robust && isExpensive,
                                           doeType != nullptr, doeType != nullptr, robust && meanVariance);
    // The layer serves as both problem and progress backend, so evaluations and reports pass
    // through the same object and its archive.
    solved = layer;
    progressOfSolve = layer;
    if (doeType) {
      // The DoE view sits on top of the layer in both roles, and the solver sees only the view. It
      // is told whether the objective is artificial.
      auto view = std::make_shared<DoEProblem>(layer, layer, doeValue, artificialObjective);
      solved = view;
      progressOfSolve = view;
    }
    traits = layer->surrogateTraits();
    currentProblem() = layer;
    // Shared before the solve starts so that other threads can already reach the problem. There is
    // no user-side layer yet; the ordinary path shares again once it has made one.
    shared.share(layer, nullptr);
  } else {
    currentProblem() = nullptr;
  }
  // The solver will see the wrapped problem, so the path and the budget rules follow that
  // problem's flags and not those of the input. The rules have to be applied before the solves
  // below, which read the budget from these details.
  cost = expensiveFlags(solved);
  const bool finalExpensive = cost.first || cost.second;
  applyBudgetRules(details, finalExpensive, logger_, loggerData_);
  // Robust comes first because the expensive and mixed-integer linear solves refuse such problems.
  // The derived design comes before the expensive test, so it keeps its own path even if the
  // wrapped problem is classified as expensive.
  if (robust) {
    solveRobustProblem(status, solved, progressOfSolve, traits, finalExpensive, details, isTopLevel, validator);
  } else if (derivedRegular) {
    // The regular design's own final report goes to the problem layer, whose archive merges
    // the reported designs with the evaluated ones and delivers them: the DoE view would
    // empty a report with points, and designs evaluated through no response would be lost.
    const std::shared_ptr<UserProgressInterface> report =
        layer ? std::shared_ptr<UserProgressInterface>(layer) : progressOfSolve;
    runDoE(status, solved, report, details, isTopLevel, archive);
    // The run's result is stored in the archive before the block after the dispatch reads the
    // recorded status.
    if (archive) archive->setStatus(status.value());
  } else if (finalExpensive) {
    solveExpensiveProblem(status, solved, progressOfSolve, traits, details, isTopLevel, validator, doeType, extra);
  } else if (milp) {
    status = solveMILP(solved, progressOfSolve, details);
  } else {
    ConvergenceStatus convergence = ConvergenceStatusEnum::NEED_TO_CONTINUE;
    auto ui = createUserInterface(solved, progressOfSolve, details, !archive, *options_, this, loggerData_);
    // Without an archive the user-side layer keeps the optimal set: requests for the current
    // results go to it while the solve runs.
    const CurrentDesignsScope designs(currentDesigns(), isTopLevel && !archive ? ui : nullptr);
    if (!archive) shared.share(layer, ui);
    callersStart_ = isTopLevel;
    status = solveThroughAdapter(std::move(ui), details, &convergence, isTopLevel, validator);
    callersStart_ = false;
  }
  if (archive) {
    int32_t recorded = archive->getStatus();
  shared.withdraw();
    // A negative value means that no final status has been recorded yet. The layer is then told
    // the solver's status, and the archive is read again because that report may have set it.
    if (recorded < 0 && isTopLevel && layer) {
      layer->reportFinalStatus(status.value());
      recorded = archive->getStatus();
    }
    // A recorded status takes precedence over the solver's own, so the caller gets what the layers
    // below concluded. A value that is still negative leaves the solver's status untouched.
    if (recorded >= 0 && recorded != status.value()) {
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat("Return status had been changed in underlying layers from %1% to %2%") %
                  status.toString() % Status(OptimizerStatusEnum(recorded)).toString());
      status = OptimizerStatusEnum(recorded);
    }
  }
  return status;
}

// Entry for an ordinary optimisation: a top-level solve with no validator and no DoE type, which
// leaves the extra value without a use.
OptimizationManager::Status OptimizationManager::solveUser(std::shared_ptr<UserProblemInterface> problem,
                                                           std::shared_ptr<UserProgressInterface> watcher) {
  Status status = SUCCESS;
  return prepareAndSolve(status, std::move(problem), std::move(watcher), true, nullptr, nullptr, 0.0);
}

OptimizationManager::Status OptimizationManager::solveUserDoE(std::shared_ptr<UserProblemInterface> problem,
                                                              std::shared_ptr<UserProgressInterface> watcher,
                                                              DoEType doeType, double extra) {
  Status status = SUCCESS;
  // Passing the address of the by-value parameter is fine here, since prepareAndSolve copies the
  // type and the parameter lives until the call returns.
  return prepareAndSolve(status, std::move(problem), std::move(watcher), true, nullptr, &doeType, extra);
}

}  // namespace qx::opt

// The manager as an object, and its solves over an adapter chain: the root adapter, the
// global and local phases, the adapter solve with its posterior checks, exception table and
// squash interception.

#include "opt/adapter/DifferentiationOptions.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/ProblemArchive.h"
#include "opt/common/UnsupportedByAnySolver.h"
#include "opt/manager/ExceptionStatus.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/problem/UserInterface.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qx::opt {

namespace {

// The same with INFEASIBLE_PROBLEM: a global result that ends the run.
bool endsRun(int status) { return status >= 0 && status <= 10 && ((0x6D8 >> status) & 1); }

// Two assignment records are equal when type, flavor, origin and optimizer name agree.
bool sameState(const AdapterStatePtr& a, const AdapterStatePtr& b) {
  if (a->problemType != b->problemType || a->flavor != b->flavor || a->external != b->external) return false;
  // Names can be compared only when both records have an optimizer; a record without one equals
  // only another without one.
  if (!a->optimizer || !b->optimizer) return !a->optimizer && !b->optimizer;
  return a->optimizer->name() == b->optimizer->name();
}

// The adapter a solve works on: the multi-objective one when given, else the NLP one, else
// the constraint-satisfaction one.
std::shared_ptr<AdapterInterface> workingAdapter(const std::shared_ptr<MOPAdapterInterface>& mop,
                                                 const std::shared_ptr<NLPAdapterInterface>& nlp,
                                                 const std::shared_ptr<MOPAdapterInterface>& csp) {
  // The order matters to callers: runPhase picks the solver's method in the same order, so the
  // adapter that is logged, queried and restored is the one being solved. At least one argument
  // must be set, since callers use the result unchecked.
  if (mop) return mop;
  if (nlp) return nlp;
  return csp;
}

// The magnitude of the caller's single objective at the start, which sets the floor of the
// relative tests (Convergence::objectiveFloor); not finite (the fixed floor 1) for several
// objectives, none, or a value that is not finite. The start is evaluated here as the
// solvers would evaluate it first: the adapter keeps the value.
double startMagnitude(const std::shared_ptr<MOPAdapterInterface>& mop,
                      const std::shared_ptr<NLPAdapterInterface>& nlp) {
  // Infinity stands for no usable magnitude.
  const double none = std::numeric_limits<double>::infinity();
  if (nlp) return std::abs(nlp->currentObjectiveValue());
  if (!mop || mop->objectivesNumber() != 1) return none;
  const ConstVectorPtr values = mop->objectivesValues();
  // Missing values or a vector of another length than one count as no magnitude, not as an error.
  return values && values->size() == 1 ? std::abs((*values)[0]) : none;
}

}  // namespace

// Accepts every result. The status comes by reference, so an override may also change it; runPhase
// sets the last argument to true when no other usable candidate remains.
bool OptimalSolutionValidator::validate(EnumWrapper<OptimizerStatusEnum>&, EnumWrapper<ConvergenceStatusEnum>,
                                        std::shared_ptr<NLPAdapterInterface>, bool) {
  return true;
}

// The counterpart for results obtained through the multi-objective adapter, with the same
// arguments and the same default answer.
bool OptimalSolutionValidator::validateMOP(EnumWrapper<OptimizerStatusEnum>&, EnumWrapper<ConvergenceStatusEnum>,
                                           std::shared_ptr<MOPAdapterInterface>, bool) {
  return true;
}

// Tells whether the present stack of solver assignments is already known as a dead end, or stores
// it as one. It walks from the given adapter down to the root, appending each assignment it meets
// to chain, so the caller passes an empty chain and gets it back with the topmost assignment
// first. With record set, the answer is always true.
bool matchAssignmentChain(const std::shared_ptr<AdapterInterface>& adapter, AssignmentChain& chain, bool record) {
  std::shared_ptr<AdapterInterface> current = adapter;
  for (;;) {
    // Adapters without an assignment are left out, so the length of the chain counts assignments
    // and not adapters.
    if (AdapterStatePtr state = current->adapterState()) chain.push_back(std::move(state));
    std::shared_ptr<AdapterInterface> below = current->underlyingAdapter();
    if (!below) break;
    current = std::move(below);
  }
  // The walk has ended at the root adapter, whose registry is shared by all adapters stacked on
  // it. The lock covers both the search and the append.
  auto& registry = current->assignmentChains();
  std::lock_guard<std::mutex> lock(registry.mutex);
  bool found = false;
  for (const auto& recorded : registry.chains) {
    // This form of std::equal takes the length from the first range only, so without the size test
    // it could read past the end of chain.
    if (recorded.size() != chain.size()) continue;
    if (std::equal(recorded.begin(), recorded.end(), chain.begin(), sameState)) {
      found = true;
      break;
    }
  }
  if (record) {
    registry.chains.push_back(chain);
    found = true;
  }
  return found;
}

// Has to be called while the SolverAssignment of the failed solver is alive; afterwards the chain
// would no longer contain that solver and a different combination would be marked as dead.
void OptimizationManager::recordAssignmentChain(const std::shared_ptr<AdapterInterface>& adapter) {
  AssignmentChain chain;
  matchAssignmentChain(adapter, chain, true);
}

OptimizationManager::OptimizationManager(std::shared_ptr<OptionsList> options, LoggerDataPtr loggerData,
                                         bool intermediateResultsAllowed, bool withDiagnostics)
    : OptimizationManagerInterface(withDiagnostics),
      options_(std::move(options)),
      logger_(LoggerManager::getLogger(LoggingFacilityEnum::OptimizationManager)),
      loggerData_(std::move(loggerData)),
      intermediateResultsAllowed_(intermediateResultsAllowed) {
  // Uses the member because the parameter was moved from in the initializer list.
  policy_ = sharedPolicy(options_.get());
}

OptimizationManager::~OptimizationManager() = default;

// Lets the user see the results reached so far while a solve is running. The layers current for
// this manager are used when there are any; otherwise it falls back on those published through
// shareCurrentLayers. Does nothing when the manager was built without permission for intermediate
// results.
void OptimizationManager::requestIntermediateResults() {
  if (!intermediateResultsAllowed_) return;
  const auto deliver = [](const std::shared_ptr<UserInterface>& designs,
                          const std::shared_ptr<ProblemLayerInterface>& layer) {
    // The designs layer has precedence; the problem layer is asked only when there is no designs
    // layer, so one request leads to at most one delivery.
    if (designs) {
      designs->deliverCurrentResults();
    } else if (layer) {
      layer->reportFinalStatus(-1);
    }
  };
  std::shared_ptr<UserInterface> designs = currentDesigns();
  std::shared_ptr<ProblemLayerInterface> layer = currentProblem();
  if (designs || layer) {
    deliver(designs, layer);
    return;
  }
  // Delivered under the lock, so that the solve, once it has withdrawn its layers, makes its
  // final report after every delivery of another thread.
  std::lock_guard<std::mutex> lock(sharedLayersMutex_);
  // Both shared pointers may be null, when no solve has published its layers; then nothing is
  // delivered.
  deliver(sharedDesigns_, sharedProblem_);
}

// Publishes the layers that requestIntermediateResults falls back on; null arguments withdraw
// them. The call waits while another thread delivers under the same lock.
void OptimizationManager::shareCurrentLayers(std::shared_ptr<ProblemLayerInterface> problem,
                                             std::shared_ptr<UserInterface> designs) {
  std::lock_guard<std::mutex> lock(sharedLayersMutex_);
  // The layers given up are released after the lock (swapped into the arguments).
  sharedProblem_.swap(problem);
  sharedDesigns_.swap(designs);
}

void OptimizationManager::supplyCurrentResults() { requestIntermediateResults(); }

// Builds the root adapter over a user layer and translates every failure but memory exhaustion
// into a status. The returned pointer is null unless status is SUCCESS, so the caller must test
// the status before it uses the adapter. Failure messages are logged here and need no second
// report.
std::shared_ptr<MOPAdapterInterface> OptimizationManager::createAdapter(
    std::shared_ptr<UserInterface> layer, std::shared_ptr<OptimizationProblemDetails> details, Status& status,
    bool isTopLevel) {
  // Set first because the path without an exception does not touch the status again.
  status = SUCCESS;
  std::string text;
  std::shared_ptr<MOPAdapter> adapter;
  try {
    DifferentiationOptions differentiation(options_);
    // The smoothness flags come from the convergence settings of this problem, not from the
    // options read by the line above.
    const auto convergence = details->createConvergence();
    differentiation.smoothObjectives = convergence->smoothObjectives();
    differentiation.smoothConstraints = convergence->smoothConstraints();
    const EnumWrapper<OptimizationProblemFlavorEnum> flavor = details->problemFlavor();
    switch (flavor.value()) {
      case OptimizationProblemFlavorEnum::PI_INTERNAL_AUXILIARY_PROBLEM:
        // The override depends on an option: with it off, this flavor keeps the differentiation
        // settings as read.
        if (options_->getBool("/Algorithms/SBO/ProbabilityImprovement/"
                              "enforce_framed_derivatives_in_global_optimization")) {
          differentiation.disableAnalyticDiff = true;
          logDebug(logger_, loggerData_, "Framed derivatives enforced for PI internal problem");
        }
        break;
      case OptimizationProblemFlavorEnum::QFT_INTERNAL_AUXILIARY_PROBLEM: {
        // The enforced numerical scheme: finite differences with the coach's scheme and step.
        differentiation.forceNumericalDiff = true;
        const std::string coach = "/Algorithms/SurrogateModels/QFT/Coach/";
        differentiation.diffScheme = EnumWrapper<DiffSchemeEnum>(options_->getString(coach + "diff_scheme"));
        differentiation.numericalDiffStepSize = options_->getDouble(coach + "diff_step");
        logDebug(logger_, loggerData_,
                 qv::toolbox::text::classicFormat(
                     "Numerical diff scheme %1% with step size %2% had been enforced for %3% problem") %
                     differentiation.diffScheme.toString() % differentiation.numericalDiffStepSize % flavor.toString());
        break;
      }
      default:
        break;
    }
    // Must precede the construction below, which receives these settings.
    differentiation.loggerData = loggerData_;
    adapter = std::make_shared<MOPAdapter>(options_, layer, &differentiation);
    // Thrown into this function's own handler, so an undefined starting state ends as
    // NAN_INF_PROBLEM with a null adapter.
    if (!adapter->isStateValid(true)) throw NaN_Inf_Problem("Cannot initialize adapter");
    adapter->setLoggerData(loggerData_);
  } catch (...) {
    // An adapter that was built but found invalid must not be returned beside an error status.
    adapter.reset();
    const CaughtException c = classifyCurrentException();
    // Leaves before a status is chosen, so running out of memory reaches the caller as an
    // exception.
    rethrowOutOfMemory(c);
    switch (c.kind) {
      case ExceptionKind::InvalidProblem:
        status = INVALID_PROBLEM;
        text += "\nFATAL: Invalid optimization problem: " + c.what + "\n";
        break;
      case ExceptionKind::InfeasibleProblem:
        status = INFEASIBLE_PROBLEM;
        // Logged directly, with text left empty, so the block after the handler does not report it
        // again and an infeasible problem does not become a fatal message. The external
        // interruption below works the same way.
        logWarning(logger_, loggerData_, qv::toolbox::text::classicFormat("\n%1%\n") % c.what);
        break;
      case ExceptionKind::InvalidOption:
        status = INVALID_OPTION;
        text += "\nFATAL: Invalid optimization option: " + c.what + "\n";
        break;
      case ExceptionKind::NaN_Inf_Problem:
        status = NAN_INF_PROBLEM;
        text += "\nGot severe NaN/Inf problems: " + c.what + "\n";
        break;
      case ExceptionKind::ExternalInterruption:
        status = USER_TERMINATED;
        logWarning(logger_, loggerData_, qv::toolbox::text::classicFormat("Interrupted externally: %1%") % c.what);
        break;
      case ExceptionKind::SquashInterrupt:
      // While an adapter is being created this counts as an internal error, whereas
      // mapSolveException gives the same kind UNSUPPORTED_PROBLEM during a solve.
      case ExceptionKind::UnsupportedProblem:
      case ExceptionKind::OptimizerException:
        status = INTERNAL_ERROR;
        text += "\nFATAL: Internal error: " + c.what + "\n";
        break;
      case ExceptionKind::Foreign:
        status = INTERNAL_ERROR;
        text += "\nFATAL: UNHANDED UNKNOWN exception\n";
        break;
      // Covers the integer value, box bound and stepped level violations and the remaining
      // standard exceptions.
      default:
        status = INTERNAL_ERROR;
        text += "\nFATAL: UNKNOWN internal error: " + c.what + "\n";
        break;
    }
  }
  if (!text.empty()) {
    // Fatal only for the caller's own problem at the top level. Undefined values at the start, and
    // any failure inside a nested or internal solve, are logged as warnings, since the solve
    // around them may still succeed.
    if (isTopLevel && details->isExternal() && status.value() != NAN_INF_PROBLEM) {
      logFatal(logger_, loggerData_, text, this);
    } else {
      logWarning(logger_, loggerData_, text, this);
    }
  }
  return adapter;
}

// Tries the candidates in order and returns the status of the first accepted result. solvedBy is
// set only in that case, so a null solvedBy tells the caller that the status comes from the phase
// itself: a termination request or no suitable solver. Exceptions other than UnsupportedProblem
// end the phase and reach solve.
OptimizationManager::Status OptimizationManager::runPhase(
    bool global, const std::vector<std::shared_ptr<OptimizerInterface>>& candidates,
    const std::shared_ptr<const ProblemDescriptor>& problem, const std::string& key,
    const std::shared_ptr<MOPAdapterInterface>& mop, const std::shared_ptr<NLPAdapterInterface>& nlp,
    const std::shared_ptr<MOPAdapterInterface>& csp, const std::shared_ptr<const Convergence>& run,
    ConvergenceStatus* convergence, CSPTerminatorInterface* terminator, OptimalSolutionValidator* validator,
    std::shared_ptr<OptimizerInterface>& solvedBy) {
  const std::shared_ptr<AdapterInterface> adapter = workingAdapter(mop, nlp, csp);
  const auto holder = adapter->stateHolder();
  // Puts the problem type, flavor, origin and solver on the adapter as its current assignment for
  // as long as the returned object lives.
  const auto assign = [&](const std::shared_ptr<OptimizerInterface>& solver) {
    return std::make_unique<SolverAssignment>(*this, problem->problemType(), problem->flavor, problem->external, holder,
                                              solver);
  };
  // Meaningful only while an assignment is held, because the chain it compares is read from the
  // adapters and has to include the solver in question.
  const auto deadChain = [&]() {
    AssignmentChain chain;
    return matchAssignmentChain(adapter, chain, false);
  };
  // Counts the candidates that are not known dead ends, so that the validator can be told when the
  // last one has run. With three candidates of which one is dead, remaining starts at 2 and is 0
  // when the second usable one is validated.
  int remaining = 0;
  for (const auto& solver : candidates) {
    const auto assignment = assign(solver);
    if (!deadChain()) ++remaining;
  }
  for (const auto& solver : candidates) {
    // Checked beforehand to spare the formatting when debug output is off.
    if (logs(logger_, LoggingLevelEnum::Debug, loggerData_)) {
      if (global) {
        logDebug(
            logger_, loggerData_,
            qv::toolbox::text::classicFormat("Attempting to solve problem %1% with optimizer '%2%' and intensity %3%") %
                key % solver->name() % run->globalPhaseIntensity());
      } else {
        logDebug(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Attempting to solve problem %1% with optimizer '%2%'") % key %
                     solver->name());
      }
    }
    // Made anew for each attempt, so nothing of a refused result carries over to the next solver.
    SolveResult result{SUCCESS, ConvergenceStatusEnum::NEED_TO_CONTINUE};
    bool accepted = true;
    {
      // The assignment ends on every path out of the attempt, exceptions included.
      const auto assignment = assign(solver);
      // Asked again although the first loop asked too, because solves made in the meantime may
      // have recorded new dead ends.
      if (deadChain()) {
        logDebug(
            logger_, loggerData_,
            qv::toolbox::text::classicFormat("Pair %1% <--> '%2%' is dead chain, continuing") % key % solver->name());
        continue;
      }
      // Lowered before the run, so that it counts the candidates still to come when the result is
      // validated.
      --remaining;
      miscellany()->addSolverRun(solver->name());
      // A false answer is taken as the user's wish to stop. solvedBy stays null, so runSolvers
      // returns this status without a local phase.
      if (!adapter->submitQuery(this, nullptr, false)) {
        logDebug(logger_, loggerData_, "Got user termination request");
        return USER_TERMINATED;
      }
      try {
        // The terminator goes to the constraint-satisfaction solvers only; the other two methods
        // have no parameter for it.
        if (mop) {
          solver->solveMOP(result, mop, run, this);
        } else if (nlp) {
          solver->solve(result, nlp, run, this);
        } else {
          solver->solveCSP(result, csp, run, this, terminator);
        }
      } catch (const UnsupportedByAnySolver&) {
        // Trying further candidates would be pointless, so the exception leaves the phase and no
        // dead chain is recorded.
        throw;
      } catch (const UnsupportedProblem& e) {
        // The assignment is still held here, so the recorded chain ends the search for this solver
        // under the same assignments; deadChain skips the pair from now on.
        recordAssignmentChain(adapter);
        logDebug(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Got dead lock with pair %1% <--> '%2%'! Reason: %3%") % key %
                     solver->name() % e.what());
        continue;
      }
      // Done before the validation, so a validator sees the corrected status; the convergence
      // value itself stays NAN_INF.
      if (result.first == SUCCESS && result.second == ConvergenceStatusEnum::NAN_INF) {
        // A solver that stopped on undefined values has not converged.
        logDebug(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Optimizer '%1%' stopped on NaN/Inf values, not converged") %
                     solver->name());
        result.first = NAN_INF_PROBLEM;
      }
      // There is no validation for constraint satisfaction: with only csp set the result is
      // accepted as it is.
      if (validator && mop) {
        accepted = validator->validateMOP(result.first, result.second, mop, remaining == 0);
      } else if (validator && nlp) {
        accepted = validator->validate(result.first, result.second, nlp, remaining == 0);
      }
    }
    // The refused solver's assignment has ended with the block above, so the next attempt starts
    // from a chain without it. If all results are refused, the phase ends with
    // UNSUPPORTED_PROBLEM.
    if (!accepted) {
      logDebug(
          logger_, loggerData_,
          qv::toolbox::text::classicFormat("Result of '%1%' <--> '%2%' pair was NOT validated, will try next solver") %
              key % solver->name());
      continue;
    }
    // Written for an accepted result only, and callers may pass null.
    if (convergence) *convergence = result.second;
    if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Problem %1% solved with optimizer '%2%'") % key % solver->name());
    solvedBy = solver;
    return result.first;
  }
  // Reached when each candidate was a dead chain, rejected the problem or had its result refused,
  // and also when the list was empty.
  logWarning(logger_, loggerData_,
             qv::toolbox::text::classicFormat(global ? "No one global solver supports problem %1%"
                                                     : "No one solver supports problem %1%") %
                 key,
             this);
  return UNSUPPORTED_PROBLEM;
}

// Runs the global and then the local phase over one adapter. The budget rules, the tolerance
// floors and the objective floor may change details, so they come before the convergence object
// that both phases receive is made.
OptimizationManager::Status OptimizationManager::runSolvers(std::shared_ptr<MOPAdapterInterface> mop,
                                                            std::shared_ptr<NLPAdapterInterface> nlp,
                                                            std::shared_ptr<MOPAdapterInterface> csp,
                                                            std::shared_ptr<OptimizationProblemDetails> details,
                                                            ConvergenceStatus* convergence,
                                                            CSPTerminatorInterface* terminator, bool isTopLevel,
                                                            OptimalSolutionValidator* validator) {
  applyBudgetRules(details, false, logger_, loggerData_);
  std::shared_ptr<const ProblemDescriptor> problem;
  if (mop) {
    problem = std::make_shared<const ProblemDescriptor>(mop, details);
  } else if (nlp) {
    problem = std::make_shared<const ProblemDescriptor>(nlp, details);
  } else {
    // The explicit conversion picks the constructor for a general adapter; passing csp as it is
    // would describe it as a multi-objective problem.
    problem = std::make_shared<const ProblemDescriptor>(std::shared_ptr<AdapterInterface>(csp), details);
  }
  applyToleranceFloors(*problem, *details, *options_, logger_, loggerData_);
  // The exchange comes last in the condition, so nested and internal solves leave the flag alone,
  // and just the first external top-level solve sets the floor.
  if (isTopLevel && details->isExternal() && callersStart_.exchange(false)) {
    // A floor the run sets (a second run from a refused design: the objective's gradient
    // scale) stands in for the start's magnitude.
    const double floor = options_->getDouble("/Convergence/objective_floor");
    // With the option at 0, a single objective starting at -250 gives 250, and a problem with two
    // objectives gives infinity.
    details->setObjectiveFloor(floor > 0 ? floor : startMagnitude(mop, nlp));
  }
  SolverCandidates candidates =
      selectSolverCandidates(problem, options_, *policy_, isTopLevel, this, logger_, loggerData_, validator != nullptr);
  // Taken after the last change to details; made earlier, it would lack the floors set above.
  const std::shared_ptr<const Convergence> run = details->createConvergence();

  Status status = SUCCESS;
  bool local = candidates.localRequested;
  if (candidates.globalRequested) {
    std::shared_ptr<OptimizerInterface> solvedBy;
    status = runPhase(true, candidates.global, problem, candidates.problemKey, mop, nlp, csp, run, convergence,
                      terminator, validator, solvedBy);
    // No solver delivered a result, so there is no point from which a local phase should go on.
    if (!solvedBy) return status;
    // USER_TERMINATED is not among the statuses that end the run here: its value is 8, and bit 8
    // of the mask 0x6D8 is clear. It is sorted out below.
    if (endsRun(status.value())) return status;
    if (status.value() == USER_TERMINATED) {
      // Two causes share this status. If the manager's control status still says CONTINUE, the
      // stop came from outside and ends the run; otherwise the manager itself cut the global phase
      // short, and the local phase follows.
      if (controlStatus().value() == CONTINUE) return status;
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Global phase is manager terminated, status %1%") %
                   controlStatus().toString());
    }
    // Cleared before the local phase, which would otherwise start with the stop request of the
    // global one still standing.
    controlStatus() = CONTINUE;
    if (solvedBy->performsLocalSearch()) {
      logDebug(logger_, loggerData_, "Used global solver performed local search as well, local phase DISABLED");
      // The status of the global phase then becomes the result of the run.
      local = false;
    }
  }
  if (local) {
    std::shared_ptr<OptimizerInterface> solvedBy;
    // Replaces the global status, also when no local solver supports the problem. Both phases
    // write to the same convergence variable, so an accepted local result overwrites the global
    // one.
    status = runPhase(false, candidates.local, problem, candidates.problemKey, mop, nlp, csp, run, convergence,
                      terminator, validator, solvedBy);
    if (status.value() == USER_TERMINATED && controlStatus().value() != CONTINUE) {
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Local phase is manager terminated, status %1%") %
                   controlStatus().toString());
    }
    // Leaves no stop request behind for the next solve with this manager.
    controlStatus() = CONTINUE;
  }
  return status;
}

// The common body of the public solve methods, which pass exactly one of mop, nlp and csp. It runs
// the solvers on a borrowed adapter, turns exceptions into a status, puts the starting point back
// after a failure, tries to repair an infeasible point left by a squash interruption, and finally
// flushes the queries and reports.
OptimizationManager::Status OptimizationManager::solve(std::shared_ptr<MOPAdapterInterface> mop,
                                                       std::shared_ptr<NLPAdapterInterface> nlp,
                                                       std::shared_ptr<MOPAdapterInterface> csp,
                                                       std::shared_ptr<OptimizationProblemDetails> details,
                                                       ConvergenceStatus* convergence,
                                                       CSPTerminatorInterface* terminator, bool isTopLevel,
                                                       OptimalSolutionValidator* validator) {
  // A problem without objectives is a pure constraint-satisfaction one. The switch has to precede
  // the choice of the working adapter and of the solver method, both of which go by the pointer
  // that is set.
  if (mop && mop->objectivesNumber() == 0) {
    csp = std::move(mop);
    mop.reset();
  }
  Status status = SUCCESS;
  const std::shared_ptr<AdapterInterface> working = workingAdapter(mop, nlp, csp);
  // Remembered before the solvers move the point, because a failed run goes back to it.
  const ConstVectorPtr start = working->currentPoint();
  const LoggerDataPtr savedLoggerData = working->getLoggerData();
  std::string text;
  working->setLoggerData(loggerData_);
  bool failed = false, squashed = false;
  try {
    status = runSolvers(mop, nlp, csp, details, convergence, terminator, isTopLevel, validator);
    working->setLoggerData(savedLoggerData);
    // After a termination the state is not tested, so an undefined value at the point where the
    // user stopped does not turn the stop into an error.
    if (status.value() != USER_TERMINATED) {
      const bool valid = mop ? mop->isStateValid(true) : nlp ? nlp->isStateValid(true) : csp->isStateValid(true);
      // Thrown into the handler below, which gives NAN_INF_PROBLEM and sends the adapter back to
      // its starting point, even though the solver reported a result.
      if (!valid) throw NaN_Inf_Problem("Invalid posterior adapter state");
    }
  } catch (...) {
    const CaughtException c = classifyCurrentException();
    rethrowOutOfMemory(c);
    if (c.kind == ExceptionKind::SquashInterrupt) {
      try {
        // The text of a squash interruption is the name of a status. An unknown name throws here,
        // before the point is touched, and the run then counts as failed.
        status = EnumWrapper<OptimizerStatusEnum>(c.what);
        Eigen::VectorXd point = Eigen::Map<const Eigen::VectorXd>(c.point.data(), Eigen::Index(c.point.size()));
        // The point carried by the interruption becomes the result, so the adapter must not be
        // rolled back to the start.
        working->setCurrentPoint(point, false);
        addDiagnostic(DIAGNOSTIC_WARNING,
                      c.reason.empty() ? std::string("Process had been intercepted by squashing back-end") : c.reason);
        // Set last, so that the feasibility repair below runs only when both status and point were
        // taken over.
        squashed = true;
      } catch (const UnknownEnumName& e) {
        text += "\nFATAL: FAILED to parse squash status " + c.what + ", got '" + e.what() + "'\n";
        status = INTERNAL_ERROR;
        failed = true;
      }
    } else if (c.kind == ExceptionKind::ExternalInterruption) {
      // Not marked as failed, so the adapter keeps the point; the text stays empty because the
      // warning is logged here.
      status = USER_TERMINATED;
      logWarning(logger_, loggerData_, qv::toolbox::text::classicFormat("Interrupted externally: %1%") % c.what);
    } else {
      // Squash and external interruptions were handled above, so the mapping deals with real
      // failures only.
      const MappedException m = mapSolveException(c);
      status = m.status;
      text += m.text;
      failed = true;
    }
  }
  // The adapter is borrowed: its logger data goes back on every path (also after an
  // interruption, which keeps the point the run left).
  working->setLoggerData(savedLoggerData);
  if (failed) {
    // The solver assignment was already ended by its scope guard.
    if (start) working->setCurrentPoint(*start, true);
    working->resetFrame(-1, false);
  }
  // Apart from limiting the repair, this ensures that nlp or mop is set, on which the evaluation
  // after a successful repair relies.
  const bool singleObjective = nlp || (mop && mop->objectivesNumber() == 1);
  // The repair is limited to the top level. The nested solve below is not top level, so it cannot
  // start a repair of its own.
  if (squashed && isTopLevel && working->constraintsNumber() > 0 && singleObjective) {
    // Both feasibility tests use this value, so the point is judged after the repair by the same
    // measure as before it; the nested problem receives the absolute value.
    const double t = details->constraintsTolerance();
    if (!working->isCurrentFeasible(t)) {
      logWarning(logger_, loggerData_,
                 "Squash-intercepted point is NOT strictly feasible - attempting feasibility restoration");
      try {
        // Starts from this run's convergence settings, and the lines below reduce it to a short
        // local search, so the original details stay unchanged.
        auto child = std::make_shared<OptimizationProblemDetails>(options_, details->createConvergence(), loggerData_);
        child->setConstraintsTolerance(std::fabs(t));
        child->setStrictFeasibility(false);
        child->setBudgetMode(false);
        child->setGlobalPhaseIntensity(0.0);
        child->setLocalSearchRequired(true);
        // A setting of 100 becomes 5, 3 stays 3, and a negative one such as -2 becomes 2.
        child->setMaximalIterations(std::abs(std::min(child->maximalIterations(), 5)));
        const LoggerDataPtr subData = loggerData_ ? LoggerData::create(loggerData_) : LoggerDataPtr();
        // A manager of its own, so that the control status and diagnostics of this one are not
        // disturbed. It neither delivers intermediate results nor collects diagnostics.
        OptimizationManager nested(options_, subData, false, false);
        ConvergenceStatus local = ConvergenceStatusEnum::NEED_TO_CONTINUE;
        // The feasibility problem is solved over the multi-objective view of the adapter.
        const auto view = mop ? mop : std::dynamic_pointer_cast<MOPAdapterInterface>(working);
        // Keeps this value when the adapter offers no multi-objective view; no solve takes place
        // then, and the repair is reported as failed.
        Status cspStatus = UNSUPPORTED_PROBLEM;
        if (view) cspStatus = nested.solveCSP(view, child, &local, nullptr, false);
        // The nested solve worked on the same adapter, so success is read from the point it left
        // and not from its status, which only goes into the log.
        if (working->isCurrentFeasible(t)) {
          if (nlp) {
            // The nested solve was about the constraints alone, so the objective is evaluated here
            // at the repaired point.
            nlp->currentObjectiveValue();
          } else {
            mop->objectivesValues();
          }
          addDiagnostic(DIAGNOSTIC_WARNING, "Feasibility restoration applied after squash interception");
          logWarning(
              logger_, loggerData_,
              qv::toolbox::text::classicFormat("Feasibility restored after squash interception (CSP status %1%)") %
                  cspStatus.toString());
        } else {
          logWarning(logger_, loggerData_,
                     qv::toolbox::text::classicFormat(
                         "Feasibility restoration after squash interception FAILED (CSP status %1%) - "
                         "keeping original result") %
                         cspStatus.toString());
        }
      } catch (...) {
        // Memory exhaustion still reaches the caller; any other exception is dropped, since the
        // interrupted run already has a status to return.
        rethrowOutOfMemory(classifyCurrentException());
        logWarning(logger_, loggerData_,
                   "Feasibility restoration attempt failed with exception - keeping original result");
      }
    }
  }
  if (isTopLevel) {
    // The flush may replace the status through this record, so it has to come before the report;
    // otherwise the log and the returned value could differ.
    StatusRecord record{status.value()};
    working->flushQueries(record);
    status = OptimizerStatusEnum(record.status);
  }
  // Nested and internal solves are reported in a lower key, because their failure need not be the
  // caller's.
  const bool externalTop = isTopLevel && details->isExternal();
  reportStatus(status, text, externalTop, externalTop, failed);
  return status;
}

OptimizationManager::Status OptimizationManager::solveNLP(std::shared_ptr<NLPAdapterInterface> nlp,
                                                          std::shared_ptr<OptimizationProblemDetails> details,
                                                          ConvergenceStatus* convergence, bool isTopLevel,
                                                          OptimalSolutionValidator* validator) {
  return solve(nullptr, std::move(nlp), nullptr, std::move(details), convergence, nullptr, isTopLevel, validator);
}

// The same as solveNLP for a caller that does not want the convergence status; the null is allowed
// because runPhase tests it before writing.
OptimizationManager::Status OptimizationManager::solveNLPAdapter(std::shared_ptr<NLPAdapterInterface> nlp,
                                                                 std::shared_ptr<OptimizationProblemDetails> details,
                                                                 bool isTopLevel, OptimalSolutionValidator* validator) {
  return solve(nullptr, std::move(nlp), nullptr, std::move(details), nullptr, nullptr, isTopLevel, validator);
}

// Solves for feasibility with the gradient tolerance taken as absolute, and gives details back
// with the previous setting.
OptimizationManager::Status OptimizationManager::solveCSP(std::shared_ptr<MOPAdapterInterface> csp,
                                                          std::shared_ptr<OptimizationProblemDetails> details,
                                                          ConvergenceStatus* convergence,
                                                          CSPTerminatorInterface* terminator, bool isTopLevel) {
  // Read before the next line overwrites it.
  const bool absolute = details->createConvergence()->gradientToleranceIsAbsolute();
  details->setGradientToleranceIsAbsolute(true);
  struct Restore {
    OptimizationProblemDetails& details;
    bool value;
    // Done in a destructor so that the setting also returns when solve throws, as it does when
    // memory runs out.
    ~Restore() { details.setGradientToleranceIsAbsolute(value); }
  } restore{*details, absolute};
  // details is passed by copy and not moved, because the guard above still refers to the object.
  return solve(nullptr, nullptr, std::move(csp), details, convergence, terminator, isTopLevel, nullptr);
}

OptimizationManager::Status OptimizationManager::solveCSPDefault(std::shared_ptr<MOPAdapterInterface> csp,
                                                                 std::shared_ptr<OptimizationProblemDetails> details,
                                                                 CSPTerminatorInterface* terminator, bool isTopLevel) {
  // Receives the convergence status and is then dropped; the caller gets the optimizer status
  // only.
  ConvergenceStatus convergence = ConvergenceStatusEnum::NEED_TO_CONTINUE;
  return solveCSP(std::move(csp), std::move(details), &convergence, terminator, isTopLevel);
}

OptimizationManager::Status OptimizationManager::solveMOP(std::shared_ptr<MOPAdapterInterface> adapter,
                                                          std::shared_ptr<OptimizationProblemDetails> details,
                                                          ConvergenceStatus* convergence, bool isTopLevel,
                                                          OptimalSolutionValidator* validator) {
  // An adapter without objectives is allowed: solve then treats it as a constraint-satisfaction
  // problem.
  return solve(std::move(adapter), nullptr, nullptr, std::move(details), convergence, nullptr, isTopLevel, validator);
}

// The way in for a user layer without an adapter: builds the adapter, then solves over it.
OptimizationManager::Status OptimizationManager::solveThroughAdapter(
    std::shared_ptr<UserInterface> layer, std::shared_ptr<OptimizationProblemDetails> details,
    ConvergenceStatus* convergence, bool isTopLevel, OptimalSolutionValidator* validator) {
  Status status = SUCCESS;
  auto adapter = createAdapter(std::move(layer), details, status, isTopLevel);
  // The adapter is null in this case, and createAdapter has already logged the reason.
  if (status.value() != SUCCESS) return status;
  return solveMOP(std::move(adapter), std::move(details), convergence, isTopLevel, validator);
}

}  // namespace qx::opt

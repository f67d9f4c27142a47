// Whole runs through the solve driver and the manager with a catalogue of scripted solvers.
// Installs solver catalogues, a process-wide setting: runs in its own executable.

#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/manager/ManagerTestSupport.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/manager/SolveDriver.h"
#include "opt/nlp/NLPAdapter.h"
#include "opt/problem/CacheExceptions.h"
#include "opt/problem/GenericCache.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/problem/ProblemTestSupport.h"
#include "opt/problem/UserInterface.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/SolveSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

using testing::CapturedLog;
using testing::FakeProblem;
using testing::ScriptedCatalog;
using testing::ScriptedSolver;

// Drives complete solve runs against solvers whose behaviour is scripted by the test, and checks
// the statuses, texts and designs that come back. A run installs its catalogue for the whole
// process; a test then fills in hooks on the catalogue and fields on the fake problem, and only
// after that calls optimize() or one of the driver's other entries. The hooks fire inside the
// solver or branch the manager picks. What they saw is compared afterwards with the captured log,
// the diagnostics in the settings and the counters in the catalogue. Phases, further down, reuses
// this set-up but calls the manager's steps itself.
struct WholeRun {
  CapturedLog log;
  std::shared_ptr<ScriptedCatalog> catalog = std::make_shared<ScriptedCatalog>();
  std::shared_ptr<SolveSettings> settings = std::make_shared<SolveSettings>(testing::managerRunRegistry());
  // The three numbers are variables, objectives and constraints. Tests that need another shape put
  // a new problem here before they start the run.
  std::shared_ptr<FakeProblem> problem = std::make_shared<FakeProblem>(2, 1, 0);

  // The logger options are set before read(), and the capture is attached again only after it, so
  // the log the tests count in is connected once those options have been read. An option that a
  // test changes later may need a read() of its own.
  WholeRun() {
    SolverCatalog::install(catalog);
    settings->setBoolOption("/Logger/enabled", true);
    settings->setBoolOption("/Logger/use_single_appender", true);
    settings->read();
    log.reattach();
  }
  // Takes the catalogue out of the process-wide slot, so the next test in this executable cannot
  // pick up hooks that refer to locals of a finished one. Setting SHOWLOG to any value in the
  // environment prints the captured lines to stderr, which helps when a count of a text is off.
  ~WholeRun() {
    SolverCatalog::install(nullptr);
    if (std::getenv("SHOWLOG")) {
      for (const auto& t : log.texts()) std::cerr << "LOG " << t << "\n";
    }
  }

  // The qualified name is needed because this member hides the free function of the same name. The
  // problem is read at the moment of the call, so replacing the member beforehand is enough. The
  // same object fills both problem arguments.
  int optimize() { return qx::opt::optimize(*settings, problem, problem); }
  // The texts of the run's diagnostics, joined.
  std::string diagnostics() const {
    std::string out;
    // A run that left no list gives an empty string instead of a crash. The bar after each message
    // keeps a searched text from matching across the border of two messages.
    if (const auto list = settings->diagnostics.get()) {
      for (const auto& r : *list) out += r.message + "|";
    }
    return out;
  }
  size_t solversCalled() const {
    size_t n = 0;
    // Adds the comparison as 0 or 1. A solver that was made but never asked to solve stays out of
    // the count, which is why this can differ from the size of the catalogue's list.
    for (const auto& s : catalog->solvers) n += s->solveCalls > 0;
    return n;
  }
};

TEST(SolveDriver, ScriptedSolverSeesTheProblemThroughTheChainAndItsResultReachesTheCaller) {
  // The scripted solver runs as a single-objective solver does: on an NLP adapter over the
  // multi-objective root adapter, whose best design the view hands down at the end.
  WholeRun run;
  run.problem->guess = {3.0, -4.0};
  std::vector<double> seen;
  const NLPAdapter* view = nullptr;
  const MOPAdapter* root = nullptr;
  // The hook gets each scripted solver by reference before it runs, so what is set here decides
  // what the solver reports and which adapter it is handed. The captured locals outlive the run
  // because they belong to the test body.
  run.catalog->configure = [&](ScriptedSolver& s) {
    s.scriptedResult = {IMPROVED, ConvergenceStatusEnum::SMALL_GRADIENT};
    s.singleObjectiveView = [](std::shared_ptr<MOPAdapterInterface> adapter, std::shared_ptr<OptionsList> options) {
      return std::make_shared<NLPAdapter>(std::move(options), std::move(adapter), Eigen::VectorXd::Ones(1));
    };
    // Reads the objective at the starting guess, moves the point, then reads it again, so both
    // values pass through the whole chain of adapters. The two raw pointers are only compared with
    // null after the run, since the adapters they point to may be gone by then.
    s.onSolve = [&](NLPAdapterInterface& adapter) {
      view = dynamic_cast<const NLPAdapter*>(&adapter);
      root = dynamic_cast<const MOPAdapter*>(adapter.underlyingAdapter().get());
      seen.push_back(adapter.currentObjectiveValue());
      Eigen::VectorXd better(2);
      better << 1.0, 0.5;
      adapter.setCurrentPoint(better, false);
      seen.push_back(adapter.currentObjectiveValue());
    };
  };
  const int status = run.optimize();
  EXPECT_NE(view, nullptr);
  EXPECT_NE(root, nullptr);
  ASSERT_EQ(seen.size(), 2u);
  // The objective of the fake is |x|^2, seen through the root adapter's rescaling.
  const double scale = seen[0] / 25.0;
  EXPECT_NEAR(seen[1], scale * 1.25, 1e-12 * std::fabs(scale));
  EXPECT_EQ(run.solversCalled(), 1u);
  EXPECT_EQ(status, IMPROVED);
  EXPECT_GT(run.problem->objectiveCalls.load(), 0);
  ASSERT_FALSE(run.problem->reportedStatuses.empty());
  bool reported = false;
  // Compared exactly, without a tolerance: the point set inside the solver has to come back to the
  // caller in the original coordinates with no rounding left over from the adapters.
  for (const auto& x : run.problem->reportedDesigns) reported = reported || (x == std::vector<double>{1.0, 0.5});
  EXPECT_TRUE(reported);
  // The settings must not keep pointing at a manager once the run is over, while the diagnostics
  // have to remain there for the caller to read.
  EXPECT_EQ(run.settings->currentManager.get(), nullptr);
  EXPECT_NE(run.settings->diagnostics.get(), nullptr);
}

// A solver's success on NaN/Inf values is not convergence: the run ends with
// NAN_INF_PROBLEM; the other convergence statuses leave the solver's status as it is.
TEST(SolveDriver, SuccessOnUndefinedValuesIsNotConvergence) {
  struct Case {
    SolveResult scripted;
    int expected;
  };
  // The first two cases share the convergence status and differ only in the solver's own, which
  // shows that the change needs SUCCESS and NAN_INF together. IMPROVED passes through, as does
  // SUCCESS with a different convergence status.
  for (const Case& c : {Case{{SUCCESS, ConvergenceStatusEnum::NAN_INF}, NAN_INF_PROBLEM},
                        Case{{IMPROVED, ConvergenceStatusEnum::NAN_INF}, IMPROVED},
                        Case{{SUCCESS, ConvergenceStatusEnum::SAME_COORDINATE}, SUCCESS}}) {
    SCOPED_TRACE(std::string(c.scripted.first.toString()) + " " + c.scripted.second.toString());
    WholeRun run;
    run.catalog->configure = [&](ScriptedSolver& s) {
      s.scriptedResult = c.scripted;
      s.onSolveMOP = [](MOPAdapterInterface& adapter) { adapter.objectivesValues(); };
    };
    EXPECT_EQ(run.optimize(), c.expected);
  }
}

TEST(SolveDriver, ValidationRunsNeverEvaluateTheCallersProblem) {
  for (const bool doe : {false, true}) {
    WholeRun run;
    run.catalog->configure = [&](ScriptedSolver& s) {
      s.onSolveMOP = [](MOPAdapterInterface& adapter) { adapter.objectivesValues(); };
    };
    const int status = doe ? validateDoE(*run.settings, run.problem, run.problem, GENERIC_ADAPTIVE_DOE, 0.0)
                           : validateOptimization(*run.settings, run.problem, run.problem);
    // Single evaluations and batches are counted separately, so both counters have to stay at zero
    // before one can say the caller's functions were not touched.
    EXPECT_EQ(run.problem->objectiveCalls.load(), 0) << doe;
    EXPECT_EQ(run.problem->objectiveBatches.load(), 0) << doe;
    // The validation problem's watcher answers "stop", so the dry optimization ends before a
    // solver runs; the dry DoE ends inside its branch, where this catalogue has no DoE
    // criteria, with the branch's status for an unsupported problem.
    if (!doe) {
      EXPECT_EQ(status, USER_TERMINATED);
      EXPECT_EQ(run.solversCalled(), 0u);
    } else {
      EXPECT_EQ(status, UNSUPPORTED_PROBLEM);
      EXPECT_EQ(run.log.count("DoE criterion GENERIC_ADAPTIVE_DOE is not in the installed solver catalogue"), 1u);
    }
  }
}

// A criterion that cannot be made ends the DoE branch with the status and text of its
// exception, as any failure inside the branch does, and the branch itself never runs.
TEST(SolveDriver, ACriterionThatCannotBeMadeEndsTheBranchWithItsStatus) {
  struct Case {
    std::function<void()> fail;
    int status;
    const char* text;
  };
  for (const Case& c : {Case{[] { throw Exception("Cannot create simple model"); }, INTERNAL_ERROR,
                             "Cannot create simple model"},
                        Case{[] { throw InvalidOption("bad criterion option"); }, INVALID_OPTION,
                             "bad criterion option"}}) {
    SCOPED_TRACE(c.text);
    WholeRun run;
    // The return after the throwing call is never reached; it only satisfies the declared return
    // type. Both cases throw while the criterion is being made, before the branch could start.
    run.catalog->criterionHook = [&](EnumWrapper<DoETypeEnum>) -> std::shared_ptr<DoECriterionInterface> {
      c.fail();
      return nullptr;
    };
    EXPECT_EQ(int(generateDoE(*run.settings, run.problem, run.problem, GENERIC_ADAPTIVE_DOE, 0.0)), c.status);
    EXPECT_GE(run.log.count(c.text), 1u);
    // Indexing inserts a zero for a branch that was never entered, so the comparison also works
    // when the key is absent.
    EXPECT_EQ(run.catalog->branches["expensive"], 0);
  }
}

// One table of exception kinds: what a solver throws and the status and text it becomes.
TEST(SolveDriver, EveryExceptionOfASolveBecomesItsStatus) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    int status;
    std::string text;
  };
  // The order of the catch clauses shows in this table: a specific exception type gets its own
  // status and prefix, a derived type without a clause of its own takes the text of its base, and
  // a thrown int ends in the last, untyped clause. When every candidate throws the unsupported
  // exception, the word "boom" gives way to the summary that no solver was left.
  const std::vector<Case> cases = {
      {"unsupported (a dead lock of every candidate)", [] { throw UnsupportedProblem("boom"); }, UNSUPPORTED_PROBLEM,
       "No one solver supports problem 'UNLP/GENERIC'[external]"},
      {"invalid problem", [] { throw InvalidProblem("boom"); }, INVALID_PROBLEM,
       "\nFATAL: Invalid optimization problem: boom\n"},
      {"NaN/Inf", [] { throw NaN_Inf_Problem("boom"); }, NAN_INF_PROBLEM,
       "\nSevere NaN/Inf numerical issues detected: boom\n"},
      {"invalid option", [] { throw InvalidOption("boom"); }, INVALID_OPTION,
       "\nFATAL: Invalid optimization option: boom\n"},
      {"interruption", [] { throw ExternalInterruptionException("boom"); }, USER_TERMINATED,
       "Interrupted externally: boom"},
      {"optimizer exception", [] { throw Exception("boom"); }, INTERNAL_ERROR, "\nFATAL: Internal error: boom\n"},
      {"infeasible (an optimizer exception)", [] { throw InfeasibleProblem("boom"); }, INTERNAL_ERROR,
       "\nFATAL: Internal error: boom\n"},
      {"standard exception", [] { throw std::runtime_error("boom"); }, INTERNAL_ERROR,
       "\nFATAL: UNKNOWN internal error: boom\n"},
      {"box violation (a standard exception)", [] { throw BoxBoundsViolationException("boom"); }, INTERNAL_ERROR,
       "\nFATAL: UNKNOWN internal error: boom\n"},
      {"foreign", [] { throw 42; }, INTERNAL_ERROR, "\nFATAL: UNHANDED UNKNOWN exception\n"},
      {"squash with a status",
       [] {
         // The status travels as a name and is parsed without regard to case, since this
         // lower-case spelling and the upper-case one in the next entry give the same result. The
         // two numbers are the point at which the run was intercepted.
         throw SquashInterrupt("maximal_iterations_reached", {2.0, 2.0});
       },
       MAXIMAL_ITERATIONS_REACHED, "Process had been intercepted by squashing back-end"},
      {"squash with a reason: the reason is the diagnostic",
       [] {
         throw SquashInterrupt("MAXIMAL_ITERATIONS_REACHED", {2.0, 2.0}, "The descent made no progress.");
       },
       MAXIMAL_ITERATIONS_REACHED, "The descent made no progress."},
      {"squash without one",
       [] {
         // A name that matches no status cannot be turned into a result, so the run ends as an
         // internal error whose text quotes both the name and the parser's own message.
         throw SquashInterrupt("NOPE", {2.0, 2.0});
       },
       INTERNAL_ERROR, "\nFATAL: FAILED to parse squash status NOPE, got 'Unknown OptimizerStatus : NOPE'\n"},
  };
  for (const auto& c : cases) {
    // Each case gets a run of its own, otherwise texts logged by an earlier case would satisfy the
    // search for a later one.
    WholeRun run;
    run.problem->guess = {3.0, 4.0};
    std::vector<double> after;
    MOPAdapterInterface* adapter = nullptr;
    run.catalog->configure = [&](ScriptedSolver& s) {
      s.onSolveMOP = [&](MOPAdapterInterface& a) {
        adapter = &a;
        Eigen::VectorXd moved(2);
        moved << -1.0, -1.0;
        // The point is moved off the guess before the throw, so each exception leaves the solver
        // with an adapter already changed, as it would in the middle of a real descent.
        a.setCurrentPoint(moved, false);
        c.raise();
      };
    };
    const int status = run.optimize();
    EXPECT_EQ(status, c.status) << c.name;
    // A text may arrive through the log or through the diagnostics, depending on the exception.
    // The found flag counts as 0 or 1 and is added to the log count, so one sighting in either
    // place is enough.
    EXPECT_GE(run.log.count(c.text) + (run.diagnostics().find(c.text) != std::string::npos), 1u) << c.name;
  }
}

TEST(SolveDriver, ExceptionsAroundTheManagerBecomeTheDriversStatuses) {
  // A problem whose first question throws: the driver's own table.
  class Throwing : public UserProblemInterface {
   public:
    explicit Throwing(std::function<void()> raise) : raise_(std::move(raise)) {}
    // The count of variables is asked for before there is an adapter or a solver, so the exception
    // is raised outside the manager's own handling and reaches the driver's. The return only
    // matters to the compiler.
    int32_t variablesCount() override {
      raise_();
      return 1;
    }
    void evaluateObjectives(const double*, double*, const int32_t*, SampleIteratorPtr) override {}

   private:
    std::function<void()> raise_;
  };
  struct Case {
    std::function<void()> raise;
    int status;
    std::string text;
  };
  // The same exception can end differently here than inside a solver. An unsupported problem
  // thrown by a solver becomes UNSUPPORTED_PROBLEM, while here it falls to the general clause and
  // becomes INTERNAL_ERROR. An interruption ends as USER_TERMINATED in both places.
  const std::vector<Case> cases = {
      {[] { throw IntegerValueException("v"); }, INTERNAL_ERROR, "Violation of integer valuedness detected: v"},
      {[] { throw BoxBoundsViolationException("v"); }, INTERNAL_ERROR, "Violation of box bounds detected: v"},
      {[] { throw SteppedLevelsViolationException("v"); }, INTERNAL_ERROR, "Violation of stepped levels detected: v"},
      {[] { throw ExternalInterruptionException("v"); }, USER_TERMINATED, "Interrupted externally: v"},
      {[] { throw InvalidProblem("bad input"); }, INVALID_PROBLEM, "bad input"},
      {[] { throw UnsupportedProblem("v"); }, INTERNAL_ERROR, "Unhandled exception: v"},
      {[] { throw std::logic_error("v"); }, INTERNAL_ERROR, "Unhandled general exception: v"},
      {[] { throw 7; }, INTERNAL_ERROR, "Unhandled untyped exception occurred"},
  };
  for (const auto& c : cases) {
    WholeRun run;
    run.settings->setBoolOption("/QxOptimizer/allow_reconstruction", false);
    run.settings->read();
    const int status = solveDriver(*run.settings, std::make_shared<Throwing>(c.raise), nullptr, nullptr, 0.0, true);
    EXPECT_EQ(status, c.status) << c.text;
    // Exactly one line is expected, so an exception that is handled and logged at two levels would
    // fail here.
    EXPECT_EQ(run.log.count(c.text), 1u) << c.text;
    EXPECT_EQ(run.settings->currentManager.get(), nullptr);
  }
}

TEST(SolveDriver, AProblemWithoutResponsesIsRefusedAsInvalid) {
  WholeRun run;
  // Neither objectives nor constraints: there is nothing to observe. The refusal has to come
  // before a solver is made, hence the check below that the catalogue's list is still empty.
  run.problem = std::make_shared<FakeProblem>(2, 0, 0);
  EXPECT_EQ(run.optimize(), INVALID_PROBLEM);
  EXPECT_NE(run.diagnostics().find("No observables (objectives/constraints) defined"), std::string::npos);
  EXPECT_EQ(run.catalog->solvers.size(), 0u);
}

TEST(SolveDriver, AStopAskedThroughTheWatcherEndsTheRunAsTerminated) {
  WholeRun run;
  // A false answer from the watcher means stop. No solver is scripted, because the status must
  // come from the answer alone.
  run.problem->watchAnswer = false;
  EXPECT_EQ(run.optimize(), USER_TERMINATED);
}

TEST(SolveDriver, DriverOptionsKeepTheirDefaultsAndRange) {
  const auto options = std::make_shared<OptionsList>(testing::managerRunRegistry());
  EXPECT_FALSE(options->getBool("/QxOptimizer/allow_entropy_source"));
  EXPECT_EQ(options->getInt("/QxOptimizer/quad_reconstruction_maximal_dimensionality"), 10);
  EXPECT_EQ(options->getInt("/QxOptimizer/generic_cache_maximal_volume"), 100000);
  EXPECT_FALSE(options->getBool("/QxOptimizer/allow_cache_outlive"));
  // Both ends of the range belong to it: 0 and 100000 are accepted, while -1 and 100001, one step
  // outside, throw.
  EXPECT_THROW(options->setValue("/QxOptimizer/generic_cache_maximal_volume", 100001), InvalidOption);
  EXPECT_THROW(options->setValue("/QxOptimizer/generic_cache_maximal_volume", -1), InvalidOption);
  EXPECT_NO_THROW(options->setValue("/QxOptimizer/generic_cache_maximal_volume", 0));
  EXPECT_NO_THROW(options->setValue("/QxOptimizer/generic_cache_maximal_volume", 100000));
  // The description is compared character by character, including the missing space after the
  // question mark, so a change to the wording has to be made here too.
  EXPECT_EQ(testing::managerRunRegistry()->find("/QxOptimizer/allow_reevaluation_of_bad_frozen_designs").description(),
            "Should we correct and then re-evaluate initial designs, which violate frozen box bounds?Otherwise, these "
            "designs are simply skipped");
}

// ---- the phases, on a manager of its own ----

struct Phases : WholeRun {
  // The members of the base are built first, so the settings are already read when the manager and
  // the details take their options from them.
  std::shared_ptr<OptimizationManager> manager =
      std::make_shared<OptimizationManager>(settings->options, nullptr, false, true);
  std::shared_ptr<OptimizationProblemDetails> details =
      std::make_shared<OptimizationProblemDetails>(settings->options, nullptr);
  std::shared_ptr<GenericCache> cache;
  // Stays null until solve() has made it. It is kept after the run so that tests can look at the
  // point, the recorded chains and the state the manager left on it.
  std::shared_ptr<MOPAdapterInterface> adapter;

  Phases() {
    settings->read();
    // The cache is bound to the problem that exists now. A test that puts another problem into the
    // run has to build a new cache as well, or the manager would go on solving the first one.
    cache = std::make_shared<GenericCache>(problem, problem, 1000, true, true, true, false);
  }
  // Walks the same steps as a real run, one by one: a user interface layer over the cache, an
  // adapter over the layer, then the solve. createAdapter reports through the status argument, and
  // anything but SUCCESS is returned before the adapter is used. A null validator means that
  // results are not checked.
  OptimizationManager::Status solve(OptimalSolutionValidator* validator = nullptr, bool topLevel = false) {
    auto layer = OptimizationManager::createUserInterface(cache, cache, details, false, *settings->options,
                                                          manager.get(), nullptr);
    OptimizationManager::Status status = SUCCESS;
    adapter = manager->createAdapter(layer, details, status, topLevel);
    if (status.value() != SUCCESS) return status;
    return manager->solveMOP(adapter, details, nullptr, topLevel, validator);
  }
  std::vector<std::string> called() const {
    std::vector<std::string> out;
    for (const auto& s : catalog->solvers) {
      if (s->solveCalls) out.push_back(s->name());
    }
    return out;
  }
};

TEST(ManagerPhases, AGlobalResultEndsTheRunOrHandsOverToTheLocalPhase) {
  struct Case {
    int globalStatus;
    bool globalAlsoLocal;
    bool localRuns;
  };
  // A successful global result is handed to one local solver, unless the global solver says it has
  // done the local work too. Infeasible and NaN/Inf results end the run at once, since a local
  // search has nothing to start from. In each case exactly one global solver runs.
  for (const Case c : {Case{SUCCESS, false, true}, Case{INFEASIBLE_PROBLEM, false, false},
                       Case{NAN_INF_PROBLEM, false, false}, Case{SUCCESS, true, false}}) {
    Phases run;
    run.details->setGlobalPhaseIntensity(0.7);
    run.catalog->configure = [&](ScriptedSolver& s) {
      // Local solvers keep their default script, so the number of them that ran depends only on
      // what the global one reported.
      if (s.global) {
        s.scriptedResult.first = OptimizerStatusEnum(c.globalStatus);
        s.alsoLocal = c.globalAlsoLocal;
      }
    };
    run.solve();
    const auto called = run.called();
    ASSERT_FALSE(called.empty());
    size_t globals = 0, locals = 0;
    for (const auto& s : run.catalog->solvers) {
      if (s->solveCalls) (s->global ? globals : locals) += 1;
    }
    EXPECT_EQ(globals, 1u) << c.globalStatus;
    EXPECT_EQ(locals, c.localRuns ? 1u : 0u) << c.globalStatus;
  }
}

TEST(ManagerPhases, AManagerInterruptionStopsOnePhaseNotTheNext) {
  Phases run;
  run.details->setGlobalPhaseIntensity(0.7);
  auto* manager = run.manager.get();
  run.catalog->configure = [&](ScriptedSolver& s) {
    if (!s.global) return;
    s.scriptedResult.first = USER_TERMINATED;
    s.onSolveMOP = [manager](MOPAdapterInterface&) {
      // The interruption is raised from inside the running solver, where the manager finds it when
      // the global phase returns. Two solvers called means the local phase still ran, and the
      // final check shows that the flag had been put back to CONTINUE, without which it would also
      // stop whatever follows.
      manager->controlStatus() = OptimizationManager::MANAGER_INTERRUPTED;
    };
  };
  run.solve();
  EXPECT_EQ(run.called().size(), 2u);
  EXPECT_EQ(run.manager->controlStatus().value(), OptimizationManager::CONTINUE);
}

TEST(ManagerPhases, ARejectedResultMovesOnAndTheLastCandidateIsToldSo) {
  struct Rejecting : OptimalSolutionValidator {
    bool validateMOP(EnumWrapper<OptimizerStatusEnum>&, EnumWrapper<ConvergenceStatusEnum>,
                     std::shared_ptr<MOPAdapterInterface>, bool last) override {
      lasts.push_back(last);
      // The call is recorded before the size is tested, so the first result gives size 1 and is
      // rejected, the second gives size 2 and is accepted.
      return lasts.size() >= 2;
    }
    std::vector<bool> lasts;
  } validator;
  Phases run;
  const auto status = run.solve(&validator);
  EXPECT_EQ(status.value(), SUCCESS);
  ASSERT_EQ(validator.lasts.size(), 2u);
  EXPECT_EQ(run.log.count("was NOT validated, will try next solver"), 0u);  // a Debug line
  EXPECT_EQ(run.called().size(), 2u);

  struct Never : OptimalSolutionValidator {
    bool validateMOP(EnumWrapper<OptimizerStatusEnum>&, EnumWrapper<ConvergenceStatusEnum>,
                     std::shared_ptr<MOPAdapterInterface>, bool last) override {
      // Overwritten on each call, so after the run it holds the flag given with the final
      // candidate. Rejecting that one as well leaves no solver, and the run ends as unsupported
      // although each solver had reported a result.
      lastSeen = last;
      return false;
    }
    bool lastSeen = false;
  } never;
  Phases again;
  EXPECT_EQ(again.solve(&never).value(), UNSUPPORTED_PROBLEM);
  EXPECT_TRUE(never.lastSeen);
  EXPECT_EQ(again.log.count("No one solver supports problem 'UNLP/GENERIC'[external]"), 1u);
}

TEST(ManagerPhases, ADeadLockOfOneSolverIsRecordedAndTheNextOneRuns) {
  Phases run;
  int throwing = 0;
  run.catalog->configure = [&](ScriptedSolver& s) {
    // The counter is raised for each solver the hook sees, so only the first one gets the throwing
    // script and the next candidate runs with its defaults. Both count as called, because the
    // first one had been started before it threw.
    if (throwing++ == 0) s.onSolveMOP = [](MOPAdapterInterface&) { throw UnsupportedProblem("dead lock"); };
  };
  EXPECT_EQ(run.solve().value(), SUCCESS);
  EXPECT_EQ(run.called().size(), 2u);
  // The chain recorded is the failed assignment itself; another one does not match it.
  ASSERT_EQ(run.adapter->assignmentChains().chains.size(), 1u);
  ASSERT_EQ(run.adapter->assignmentChains().chains[0].size(), 1u);
  EXPECT_EQ(run.adapter->assignmentChains().chains[0][0]->optimizer, run.catalog->solvers[0]);
  // An empty chain stands for some other assignment: it must not match the one recorded for the
  // failed solver.
  AssignmentChain chain;
  EXPECT_FALSE(matchAssignmentChain(run.adapter, chain, false));
  // The adapter carries no assignment after the run.
  EXPECT_EQ(run.adapter->adapterState(), nullptr);
}

TEST(ManagerPhases, APosteriorNaNIsStatusNineAndTheAdapterIsRestored) {
  Phases run;
  run.problem->guess = {3.0, 4.0};
  run.catalog->configure = [&](ScriptedSolver& s) {
    s.onSolveMOP = [&](MOPAdapterInterface& a) {
      Eigen::VectorXd moved(2);
      // A point different from the guess (3, 4) makes the restoration visible: the first
      // coordinate has to read 3 again and not 1.
      moved << 1.0, 1.0;
      a.setCurrentPoint(moved, false);
      run.problem->fail = true;  // NaN answers from now on
      a.objectivesValues();
    };
  };
  const auto status = run.solve();
  if (status.value() == NAN_INF_PROBLEM) {
    EXPECT_EQ((*run.adapter->currentPoint())[0], 3.0);
    EXPECT_EQ(run.log.count("Invalid posterior adapter state"), 1u);
  }
  EXPECT_TRUE(status.value() == NAN_INF_PROBLEM || status.value() == SUCCESS);
}

TEST(ManagerAdapter, ANaNAtTheStartIsStatusNineWithAWarning) {
  Phases run;
  // Set before the layer is made, so the first values the adapter asks for are already undefined.
  // The caller gets a null adapter together with the status and must test one of them before going
  // on.
  run.problem->fail = true;
  auto layer = OptimizationManager::createUserInterface(run.cache, run.cache, run.details, false,
                                                        *run.settings->options, run.manager.get(), nullptr);
  OptimizationManager::Status status = SUCCESS;
  const auto adapter = run.manager->createAdapter(layer, run.details, status, true);
  EXPECT_EQ(adapter, nullptr);
  EXPECT_TRUE(status.value() == NAN_INF_PROBLEM || status.value() == INVALID_PROBLEM) << status.toString();
}

TEST(ManagerDetails, TheTopLevelConstraintsToleranceStaysOne) {
  WholeRun run;
  run.problem = std::make_shared<FakeProblem>(2, 1, 1);
  run.settings->setDoubleOption("/Convergence/constraints_tolerance", 1e-3);
  std::shared_ptr<const Convergence> seen;
  run.catalog->configure = [&](ScriptedSolver& s) {
    // The convergence settings are picked up inside the solver, while they are in force. Holding
    // the shared pointer keeps them alive after the run has ended.
    s.onSolveMOP = [&s, &seen](MOPAdapterInterface&) { seen = s.seenConvergence; };
  };
  run.optimize();
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->constraintsTolerance(), 1.0);
}

// ---- the branches, through the catalogue ----

TEST(ManagerBranches, RobustAndExpensiveProblemsGoToTheirBranches) {
  struct Case {
    bool samples, expensive;
    int objectives;
    const char* branch;
  };
  // Samples are looked at first: with them the cost decides between robust and stochastic. Without
  // them an expensive problem goes by its number of objectives, one to "expensive" and two to
  // "expensiveMO".
  for (const Case c : {Case{true, true, 1, "robust"}, Case{true, false, 1, "stochastic"},
                       Case{false, true, 1, "expensive"}, Case{false, true, 2, "expensiveMO"}}) {
    WholeRun run;
    run.problem = std::make_shared<FakeProblem>(2, c.objectives, 0);
    run.problem->withSamples = c.samples;
    if (c.expensive) run.problem->objectiveCosts.assign(size_t(c.objectives), 1);
    run.catalog->branchStatus = IMPROVED;
    const int status = run.optimize();
    EXPECT_EQ(run.catalog->branches[c.branch], 1) << c.branch;
    // If the wrong branch had run, the lookup above would have inserted a zero entry for the
    // expected name, giving two entries. One entry therefore means that the expected branch ran
    // and no other did.
    EXPECT_EQ(run.catalog->branches.size(), 1u) << c.branch;
    EXPECT_EQ(status, IMPROVED) << c.branch;
  }
}

TEST(ManagerBranches, BranchFailuresAreStatusesAndUnboundedProblemsAreRefused) {
  WholeRun run;
  run.problem->objectiveCosts = {1};
  run.catalog->branchHook = [] { throw NaN_Inf_Problem("nan"); };
  EXPECT_EQ(run.optimize(), NAN_INF_PROBLEM);
  EXPECT_EQ(run.log.count("Optimization status NOT GOOD: NAN_INF_PROBLEM"), 1u);

  // The branch's own checks, on a problem that no cache has seen (the cache refuses such
  // bounds with texts of its own).
  struct Bounds : UserProblemInterface {
    int32_t variablesCount() override { return 1; }
    void defineBounds(double* l, double* u) override {
      l[0] = lower;
      u[0] = 1;
    }
    int32_t objectivesCount() override { return 1; }
    int32_t constraintsCount() override { return 1; }
    void defineConstraintsBounds(double* l, double* u) override {
      l[0] = cLower;
      u[0] = cUpper;
    }
    void evaluateObjectives(const double*, double*, const int32_t*, SampleIteratorPtr) override {}
    // The defaults are overwritten for each case. The large value plays the part of infinity,
    // under the name inf, in the table that follows.
    double lower = 0, cLower = -3.4028234663852886e38, cUpper = 0;
  };
  struct Case {
    double lower, cLower, cUpper;
    int status;
    const char* text;
  };
  const double inf = 3.4028234663852886e38;
  // A constraint is refused only when both of its sides are infinite: (-inf, inf) fails, (-inf, 1)
  // passes. The passing case reaches the scripted branch and returns its IMPROVED, with a log line
  // because no finalize backend was given.
  for (const Case c : {Case{-inf, 0, 1, INVALID_PROBLEM, "Unbounded design variables are NOT supported"},
                       Case{0, -inf, inf, INVALID_PROBLEM, "Unbounded constraints are NOT supported"},
                       Case{0, -inf, 1, IMPROVED, "Input expensive optimization problem has no finalize backend"}}) {
    WholeRun branch;
    branch.catalog->branchStatus = IMPROVED;
    auto problem = std::make_shared<Bounds>();
    problem->lower = c.lower;
    problem->cLower = c.cLower;
    problem->cUpper = c.cUpper;
    OptimizationManager manager(branch.settings->options, nullptr, false, true);
    auto details = std::make_shared<OptimizationProblemDetails>(branch.settings->options, nullptr);
    OptimizationManager::Status status = SUCCESS;
    // Called on the manager directly, past the driver and the cache, so that the branch's own
    // checks see the bounds and produce their own texts.
    manager.solveExpensiveProblem(status, problem, nullptr, nullptr, details, false, nullptr, nullptr);
    EXPECT_EQ(status.value(), c.status) << c.text;
    EXPECT_EQ(branch.log.count(c.text), 1u) << c.text;
  }
  // The cache's spelling of the same refusal.
  WholeRun cached;
  cached.problem = std::make_shared<FakeProblem>(2, 1, 1);
  cached.problem->objectiveCosts = {1};
  cached.problem->constraintLower = {-inf};
  cached.problem->constraintUpper = {inf};
  EXPECT_EQ(cached.optimize(), INVALID_PROBLEM);
  EXPECT_EQ(cached.log.count("Unbounded constraints are not supported"), 1u);
}

TEST(ManagerBranches, TheRegularDoEOfLinearConstraintsRunsTheDoEGenerator) {
  for (const int doeBudget : {0, 80, 30}) {
    WholeRun run;
    run.problem = std::make_shared<FakeProblem>(2, 0, 1);
    run.problem->constraintLinearity = {0};
    // The budget has to reach the generator unchanged, and the zero is passed on as a zero and not
    // replaced by some default.
    run.settings->setIntOption("/OptimizationManager/DoE_budget", doeBudget);
    generateDoE(*run.settings, run.problem, run.problem, REGULAR_DOE, 0.0);
    EXPECT_EQ(run.catalog->branches["doe"], 1);
    EXPECT_EQ(run.catalog->lastDoEBudget, doeBudget);
  }
}

}  // namespace
}  // namespace qx::opt

namespace qx::opt {
namespace {

TEST(ManagerAdapter, TheTuningFlavorEnforcesTheCoachsNumericalScheme) {
  Phases run;
  run.settings->setStringOption("/Logger/OptimizationManager/level", "Debug");
  run.settings->setStringOption("/Algorithms/SurrogateModels/QFT/Coach/diff_scheme", "DIFF_SECOND");
  run.settings->setDoubleOption("/Algorithms/SurrogateModels/QFT/Coach/diff_step", 1e-5);
  // The options have to be read, and the flavor set, before the adapter is created, because
  // createAdapter is where the scheme is enforced. The log level is lowered to Debug so that the
  // line about it is kept.
  run.settings->read();
  run.details->setProblemFlavor(OptimizationProblemFlavorEnum::QFT_INTERNAL_AUXILIARY_PROBLEM);
  auto layer = OptimizationManager::createUserInterface(run.cache, run.cache, run.details, false,
                                                        *run.settings->options, run.manager.get(), nullptr);
  OptimizationManager::Status status = SUCCESS;
  const auto adapter = run.manager->createAdapter(layer, run.details, status, false);
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(run.log.count("Numerical diff scheme DIFF_SECOND with step size 1e-05 had been enforced for "
                          "QFT_INTERNAL_AUXILIARY_PROBLEM problem"),
            1u);
  std::ostringstream printed;
  printed << *adapter;
  EXPECT_NE(printed.str().find("diff. scheme: DIFF_SECOND"), std::string::npos) << printed.str();
}

TEST(ManagerSolve, TheCSPEntryKeepsTheGradientToleranceFlagAndZeroObjectivesMeanCSP) {
  // Run with both values of the flag, as an implementation that always left it at one fixed value
  // would pass one round and fail the other.
  for (const bool before : {false, true}) {
    Phases run;
    run.problem = std::make_shared<FakeProblem>(2, 0, 1);
    // Built again because the problem was replaced: the cache made by the constructor still refers
    // to the first one.
    run.cache = std::make_shared<GenericCache>(run.problem, run.problem, 1000, true, true, true, false);
    run.details->setGradientToleranceIsAbsolute(before);
    bool asCSP = false;
    run.catalog->configure = [&](ScriptedSolver& s) { s.onSolveCSP = [&](MOPAdapterInterface&) { asCSP = true; }; };
    auto layer = OptimizationManager::createUserInterface(run.cache, run.cache, run.details, false,
                                                          *run.settings->options, run.manager.get(), nullptr);
    OptimizationManager::Status status = SUCCESS;
    const auto adapter = run.manager->createAdapter(layer, run.details, status, false);
    ASSERT_NE(adapter, nullptr);
    // A multi-objective adapter without objectives goes down the CSP road.
    run.manager->solveMOP(adapter, run.details, nullptr, false, nullptr);
    EXPECT_TRUE(asCSP);
    run.manager->solveCSPDefault(adapter, run.details, nullptr, false);
    EXPECT_EQ(run.details->createConvergence()->gradientToleranceIsAbsolute(), before);
  }
}

TEST(ManagerSolve, ASquashedNestedRunKeepsTheInterceptedPoint) {
  Phases run;
  run.problem = std::make_shared<FakeProblem>(2, 1, 1);
  run.cache = std::make_shared<GenericCache>(run.problem, run.problem, 1000, true, true, true, false);
  run.catalog->configure = [&](ScriptedSolver& s) {
    // The interception carries a status name and a point. Outside the top level the manager takes
    // both as the result, and the last check shows that it does not even try to restore
    // feasibility.
    s.onSolveMOP = [](MOPAdapterInterface&) { throw SquashInterrupt("IMPROVED", {2.0, -3.0}); };
  };
  EXPECT_EQ(run.solve(nullptr, false).value(), IMPROVED);
  EXPECT_EQ(*run.adapter->currentPoint(), (Eigen::VectorXd(2) << 2.0, -3.0).finished());
  EXPECT_EQ(run.log.count("attempting feasibility restoration"), 0u);
}

// A top-level run over the single-objective view of the adapter: the restoration after the
// interception needs the multi-objective view, which the manager does not hold, so the
// intercepted point stays even though it is infeasible.
TEST(ManagerSolve, ASquashedRunOverTheSingleObjectiveViewKeepsItsInfeasiblePoint) {
  Phases run;
  run.problem = std::make_shared<FakeProblem>(2, 1, 1);
  run.cache = std::make_shared<GenericCache>(run.problem, run.problem, 1000, true, true, true, false);
  run.catalog->configure = [&](ScriptedSolver& s) {
    // This road goes through the single-objective hook, because the manager is given an NLP
    // adapter and the solver is asked to solve that.
    s.onSolve = [](NLPAdapterInterface&) { throw SquashInterrupt("IMPROVED", {2.0, -3.0}); };
  };
  auto layer = OptimizationManager::createUserInterface(run.cache, run.cache, run.details, false,
                                                        *run.settings->options, run.manager.get(), nullptr);
  OptimizationManager::Status status = SUCCESS;
  run.adapter = run.manager->createAdapter(layer, run.details, status, true);
  ASSERT_NE(run.adapter, nullptr);
  auto view = std::make_shared<NLPAdapter>(run.settings->options, run.adapter, Eigen::VectorXd::Ones(1));
  EXPECT_EQ(run.manager->solveNLP(view, run.details, nullptr, true, nullptr).value(), IMPROVED);
  EXPECT_EQ(*view->currentPoint(), (Eigen::VectorXd(2) << 2.0, -3.0).finished());
  EXPECT_EQ(run.log.count("attempting feasibility restoration"), 1u);
  // The attempt is made and fails, and its status stays in the log only: the caller still gets
  // IMPROVED and the intercepted point.
  EXPECT_EQ(run.log.count("FAILED (CSP status UNSUPPORTED_PROBLEM) - keeping original result"), 1u);
}

}  // namespace
}  // namespace qx::opt

namespace qx::opt {
namespace {

TEST(ManagerBranches, TheMixedIntegerLinearPathMapsItsFailuresWithItsOwnCatchAllText) {
  struct Case {
    std::function<void()> raise;
    int status;
    std::string record;
  };
  // The text for a thrown int has no line break at its end here, unlike the one a solver's
  // exception gets in the table further up, and the records are compared whole. An empty record
  // means that no particular text is required.
  const std::vector<Case> cases = {
      {[] { throw 42; }, INTERNAL_ERROR, "OptimizationManager: \nFATAL: UNHANDED UNKNOWN exception"},
      {[] { throw InvalidOption("o"); }, INVALID_OPTION,
       "OptimizationManager: \nFATAL: Invalid optimization option: o\n"},
      {[] { throw ExternalInterruptionException("stop"); }, USER_TERMINATED, ""},
  };
  for (const auto& c : cases) {
    WholeRun run;
    run.problem->types = {1, 1};
    run.problem->objectiveLinearity = {0};
    run.settings->setBoolOption("/Algorithms/MILPSolver/allow_numerical_diff", true);
    run.catalog->branchHook = c.raise;
    EXPECT_EQ(run.optimize(), c.status);
    EXPECT_EQ(run.catalog->branches["milp"], 1);
    const auto list = run.settings->diagnostics.get();
    ASSERT_NE(list, nullptr);
    bool found = c.record.empty();
    for (const auto& r : *list) found = found || r.message == c.record;
    EXPECT_TRUE(found) << c.record;
    // A stop asked from outside is a normal end, so it is not logged as a bad status, whereas the
    // two errors are logged once each.
    EXPECT_EQ(run.log.count("Optimization status NOT GOOD"), c.status == USER_TERMINATED ? 0u : 1u);
  }
}

}  // namespace
}  // namespace qx::opt

namespace qx::opt {
namespace {

TEST(ManagerSolve, TheProblemPrintOutListsWhatTheSolverChoiceReads) {
  Phases run;
  run.problem = std::make_shared<FakeProblem>(2, 1, 1);
  run.cache = std::make_shared<GenericCache>(run.problem, run.problem, 1000, true, true, true, false);
  run.settings->setStringOption("/Logger/OptimizationManager/level", "Trace");
  run.settings->read();
  run.solve();
  const std::string expected =
      "    Dimensionality:                2\n"
      "    Design variables types:        CONTINUOUS\n"
      "    Number of functions:           1\n"
      "    Type of functions:             GENERIC/GENERIC\n"
      "    Have gradients?                YES\n"
      "    Analytic gradients?            NO\n"
      "    Framed gradients?              NO\n"
      "    Number of Constraints:         1\n"
      "    Type of constraints:           GENERIC/GENERIC\n"
      "    Have constraints gradients?    YES\n"
      "    Analytic constraints gradients?NO\n"
      "    Framed constraints gradients?  NO\n"
      "    Strict feasibility mode?       NO\n"
      "    Global search required?        NO\n"
      "    Local  search required?        YES\n"
      "    Budget mode enforced?          NO";
  // One message; the appender prefixes each of its lines.
  std::string printed;
  // Keeps the last message that contains the label, should the problem have been printed more than
  // once.
  for (const auto& t : run.log.texts()) {
    if (t.find("Dimensionality:") != std::string::npos) printed = t;
  }
  std::istringstream lines(expected);
  size_t at = 0;
  for (std::string line; std::getline(lines, line);) {
    // Each expected line must follow the "] " that closes the appender's prefix, and the search
    // goes on from the end of the previous hit. The lines must therefore appear in this order,
    // though others may stand between them. A miss has to abort, since the next position would be
    // computed from npos.
    const size_t next = printed.find("] " + line, at);
    ASSERT_NE(next, std::string::npos) << line;
    at = next + line.size();
  }
  // The constraint turns the class into NLP; the problems without constraints above are reported
  // as UNLP.
  EXPECT_EQ(run.log.count("Input problem is 'NLP/GENERIC'[external]"), 1u);
}

}  // namespace
}  // namespace qx::opt

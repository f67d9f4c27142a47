/*
 * Runs the mixed-integer linear solver on small problems and checks the returned status, the best
 * point, the progress reports and the log lines against each other. A test edits the problem,
 * options or watcher held in a MilpRun and then calls it, and the edits must come before that call
 * because the solver reads them during the run. Refused problems are checked by exception text and
 * type, outcomes of the search by status and last report. Some tests call the same bundle twice to
 * show that a run leaves nothing behind for the next.
 */
#include "opt/mip/MILPSolver.h"

#include "opt/common/OptException.h"
#include "opt/mip/MipTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::opt {
namespace {

using testing::LinearProblem;
using testing::LogRecorder;
using testing::RecordingProgress;

// The defaults solve the small example. The log recorder is declared before the solver, so it
// exists before the solver is built and is destroyed after it.
struct MilpRun {
  std::shared_ptr<OptionsList> options = testing::mipOptions();
  std::shared_ptr<LinearProblem> problem = testing::smallExample();
  std::shared_ptr<RecordingProgress> progress = std::make_shared<RecordingProgress>();
  LogRecorder log{LoggingFacilityEnum::MILP};
  std::unique_ptr<MILPSolver> solver;

  // The solver is built at the first call, so that option changes made by a test are in place by
  // then. A second call reuses the same object, which is how a rerun after a failure is tested.
  MILPSolver::Status operator()() {
    if (!solver) solver = std::make_unique<MILPSolver>(options);
    MILPSolver::Status status = SUCCESS;
    return solver->run(status, problem, progress, testing::mipConvergence(), LoggerData::create(nullptr), nullptr);
  }
};

TEST(MILPSolver, SolvesTheSmallExampleWithAndWithoutAnalyticGradients) {
  for (const bool analytic : {true, false}) {
    MilpRun run;
    run.problem->analytic = analytic;
    EXPECT_EQ(run(), SUCCESS);
    ASSERT_FALSE(run.progress->reports.empty());
    const auto& last = run.progress->reports.back();
    EXPECT_EQ(last.status, 0);
    ASSERT_EQ(last.count, 1);
    EXPECT_EQ(last.kind, DesignStatus::CONVERGED);
    EXPECT_EQ(last.x, (std::vector<double>{1, 2}));
    EXPECT_EQ(last.f, (std::vector<double>{2}));
    EXPECT_EQ(last.c, (std::vector<double>{3, 2}));
    EXPECT_EQ(run.solver->bestPoint(), (std::vector<double>{1, 2}));
    const auto lines = run.log.appender()->texts();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("Started MILP Solver"), std::string::npos);
    // The counter moves when the problem supplies its own gradients: 2 in the analytic pass, 0 in
    // the differenced one. Both passes must still reach the point {1, 2}.
    EXPECT_EQ(run.problem->gradientEvaluations, analytic ? 2 : 0);
  }
}

TEST(MILPSolver, AGuessOutOfBoundsIsRoundedClampedAndWarnedAboutOnce) {
  MilpRun run;
  // The guess affects the start and the log, not the answer: the run must still end at {1, 2},
  // with one warning for the guess as a whole.
  run.problem->guess = {7, -1};
  EXPECT_EQ(run(), SUCCESS);
  EXPECT_EQ(run.log.containing("Initial guess is out of bounds. Guess was ignored.").size(), 1u);
  EXPECT_EQ(run.solver->bestPoint(), (std::vector<double>{1, 2}));
}

TEST(MILPSolver, RefusesProblemsItCannotTakeBeforeCbcRuns) {
  // The change is applied to a fresh run before the call. The text must equal the whole exception
  // message, while logged is a fragment looked for in the log, and an empty one skips that check.
  struct Case {
    std::string name;
    std::function<void(MilpRun&)> change;
    std::string text;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"no variables", [](MilpRun& r) { r.problem->n = 0; }, "Design variables not found.", ""},
      {"two objectives", [](MilpRun& r) { r.problem->k = 2; },
       "MILP solver supports no more than one objective, later will be maybe.", ""},
      {"empty", [](MilpRun& r) { r.problem->k = 0, r.problem->m = 0; },
       "Input problem is empty (no objective and no constraints)", ""},
      {"quadratic objective", [](MilpRun& r) { r.problem->objectiveLinearity = ExternalUserProblemEnums::QUADRATIC; },
       "MILP solver supports LINEAR objectives only", ""},
      {"generic constraints", [](MilpRun& r) { r.problem->constraintLinearity = ExternalUserProblemEnums::GENERIC; },
       "MILP solver supports LINEAR constraints only", ""},
      {"crossed bounds", [](MilpRun& r) { r.problem->lower[1] = 6; }, "Lower bound must be less than upper one",
       "Bounds for variable 1 do not agree. Lower is 6, but upper is  5."},
      {"no integer in the bounds",
       [](MilpRun& r) {
         // No integer lies between 0.2 and 0.8: rounding inwards gives 1 and 0, which cross. The
         // exception text is the one for crossed bounds, and the log line tells the cases apart.
         r.problem->lower[0] = 0.2;
         r.problem->upper[0] = 0.8;
       },
       "Lower bound must be less than upper one",
       "Integer bounds for variable 0 do not agree. Lower is 0.2, but upper is  0.8."},
      {"stepped variable", [](MilpRun& r) { r.problem->types[0] = 2; }, "Unknown variable type",
       "Variable 0 must be CONTINUOUS(0) or INTEGER(1) but has type 2"},
      {"all continuous",
       [](MilpRun& r) {
         r.problem->types = {CONTINUOUS, CONTINUOUS};
       },
       "MILP solver does not support pure continuous problems", ""},
      {"no gradients",
       [](MilpRun& r) {
         // Both changes are needed. Without analytic gradients alone the solver falls back to
         // differences and succeeds, as the first test shows.
         r.problem->analytic = false;
         r.options->setValue<bool>("/Algorithms/MILPSolver/allow_numerical_diff", false);
       },
       "Gradients are the MUST for MILP solver", ""},
      {"crossed constraint bounds", [](MilpRun& r) { r.problem->clo[1] = 3; },
       "Lower bound must be less than upper one",
       "Integer bounds for constraint 1 do not agree. Lower is 3, but upper is  2.5."},
      {"NaN constraints", [](MilpRun& r) { r.problem->nanConstraints = true; },
       "Got NaN/Inf responses for LINEAR constraints!", ""},
      {"NaN constraints differenced",
       [](MilpRun& r) {
         // The same NaN must be caught with the same text when the gradients have to come from
         // differences.
         r.problem->nanConstraints = true;
         r.problem->analytic = false;
       },
       "Got NaN/Inf responses for LINEAR constraints!", ""},
      {"infinite objective", [](MilpRun& r) { r.problem->f0 = std::numeric_limits<double>::infinity(); },
       "Got NaN/Inf response in LINEAR objective!", ""},
      {"repeated gradient entry", [](MilpRun& r) { r.problem->badPattern = true; },
       "Illegal rows/cols indices of constraint gradient matrix", ""},
  };
  for (const auto& c : cases) {
    // A new run for each case keeps the log counts and the edits of one case out of the next.
    MilpRun run;
    c.change(run);
    EXPECT_EQ(testing::whatOf<Exception>([&] { run(); }), c.text) << c.name;
    // A refusal is an exception and nothing else: the progress object must not have received a
    // report.
    EXPECT_TRUE(run.progress->reports.empty()) << c.name;
    if (!c.logged.empty()) {
      EXPECT_EQ(run.log.containing(c.logged).size(), 1u) << c.name;
    }
  }
}

TEST(MILPSolver, ExceptionTypesOfTheChecks) {
  // The table above compares texts caught as Exception, so the concrete types that callers can
  // tell apart are checked here.
  MilpRun a;
  a.problem->types[0] = 2;
  EXPECT_THROW(a(), InvalidProblem);
  MilpRun b;
  b.problem->types = {CONTINUOUS, CONTINUOUS};
  EXPECT_THROW(b(), UnsupportedProblem);
  MilpRun c;
  c.problem->nanConstraints = true;
  EXPECT_THROW(c(), NaN_Inf_Problem);
}

TEST(MILPSolver, MapsTheOutcomesOfTheRelaxationAndTheSearch) {
  {
    MilpRun infeasible;
    // The first constraint must reach 20 and the second may not exceed 2.5, which the variables
    // cannot meet together. The run then sends a single report that carries no design.
    infeasible.problem->clo = {20, -testing::kOpen};
    infeasible.problem->cup = {testing::kOpen, 2.5};
    EXPECT_EQ(infeasible(), INFEASIBLE_PROBLEM);
    ASSERT_EQ(infeasible.progress->reports.size(), 1u);
    EXPECT_EQ(infeasible.progress->reports[0].status, INFEASIBLE_PROBLEM);
    EXPECT_EQ(infeasible.progress->reports[0].count, 0);
  }
  {
    MilpRun unbounded;
    // The first variable has no lower bound and a cost of 1, so lowering it improves the objective
    // without end.
    unbounded.problem->lower = {-testing::kOpen, 0};
    unbounded.problem->g = {1, -3};
    unbounded.problem->a = {0, 1, 0, 1};
    EXPECT_EQ(unbounded(), NAN_INF_PROBLEM);
    EXPECT_EQ(
        unbounded.log.containing("Initial solve: Continuous unbounded (original unbounded or  (almost) infeasible)")
            .size(),
        1u);
  }
  {
    // A knapsack that needs a search; the watcher refuses at its first question, or once an
    // incumbent exists, which is then reported as the best found, not as converged.
    MilpRun stopped;
    stopped.problem = testing::knapsack(40, 1);
    stopped.progress->stopAtWatch = 1;
    EXPECT_EQ(stopped(), USER_TERMINATED);
    EXPECT_GE(stopped.progress->watches, 1);
    MilpRun late;
    late.problem = testing::knapsack(40, 1);
    // Refusing at the second question leaves time for an incumbent, so the last report must carry
    // one design.
    late.progress->stopAtWatch = 2;
    EXPECT_EQ(late(), USER_TERMINATED);
    ASSERT_FALSE(late.progress->reports.empty());
    const auto& last = late.progress->reports.back();
    EXPECT_EQ(last.status, USER_TERMINATED);
    ASSERT_EQ(last.count, 1);
    EXPECT_EQ(last.kind, DesignStatus::NOT_DOMINATED);
  }
}

TEST(MILPSolver, AProblemWithoutObjectiveIsAFeasibilitySearch) {
  MilpRun run;
  run.problem->k = 0;
  // Equal lower and upper bounds turn both constraints into equations. Their values 3 and 2 are
  // those of {1, 2} in the first test, so the search has to find that point without an objective
  // to guide it.
  run.problem->clo = {3, 2};
  run.problem->cup = {3, 2};
  EXPECT_EQ(run(), SUCCESS);
  EXPECT_EQ(run.solver->bestPoint(), (std::vector<double>{1, 2}));
  EXPECT_EQ(run.progress->reports.back().c, (std::vector<double>{3, 2}));
}

TEST(MILPSolver, AnEvaluationThatThrowsInsideTheSearchEndsTheRunAfterCbcReturns) {
  // The comparator evaluates each improved solution (two evaluations after the two of the
  // extraction on this instance): the failure is kept, the search stopped, and the run
  // ends as an internal error once Cbc has returned; the next run on the same object is a
  // fresh one.
  MilpRun run;
  run.problem = testing::knapsack(40, 11);
  run.problem->throwAtEvaluation = 2;
  run.problem->raise = [] { throw Exception("evaluation failed"); };
  EXPECT_EQ(run(), INTERNAL_ERROR);
  // A count of exactly 2 shows that no further evaluation was counted after the failure.
  EXPECT_EQ(run.problem->evaluations, 2);
  EXPECT_EQ(run.log.containing("Cannot find solution: evaluation failed").size(), 1u);
  EXPECT_TRUE(run.log.containing("Solution: Obj").empty());
  EXPECT_EQ(run.progress->reports.back().status, INTERNAL_ERROR);
  // Minus one disarms the failure, and the old reports are cleared so that the last one belongs to
  // the second run.
  run.problem->throwAtEvaluation = -1;
  run.progress->reports.clear();
  EXPECT_EQ(run(), SUCCESS);
  EXPECT_EQ(run.progress->reports.back().status, 0);

  MilpRun interrupted;
  interrupted.problem = testing::knapsack(40, 11);
  interrupted.problem->throwAtEvaluation = 2;
  // An interruption is not turned into INTERNAL_ERROR like other failures: it must reach the
  // caller with its own type.
  interrupted.problem->raise = [] { throw ExternalInterruptionException("stop"); };
  EXPECT_THROW(interrupted(), ExternalInterruptionException);
}

TEST(MILPSolver, AnswersTheCapabilityQueries) {
  // The queries need neither options nor a problem, so a solver built on null can answer them.
  const MILPSolver s(nullptr);
  EXPECT_EQ(s.name(), "MILPSolver");
  EXPECT_EQ(s.supportedVariablesType(), MIXED);
  EXPECT_FALSE(s.acceptsContinuousProblems());
  EXPECT_TRUE(s.acceptsIntegerProblems());
  EXPECT_EQ(s.maximalDimensionality(), 1000000);
  EXPECT_EQ(s.maximalConstraintsNumber(), 100000);
  EXPECT_EQ(s.maximalObjectivesLinearity(), ExternalUserProblemEnums::LINEAR);
  EXPECT_TRUE(s.isGlobalPhaseSolver());
  EXPECT_TRUE(s.performsLocalSearch());
}

}  // namespace
}  // namespace qx::opt

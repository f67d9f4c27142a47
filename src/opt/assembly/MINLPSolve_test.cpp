// The mixed-integer nonlinear solver on an adapter whose integers the problem relaxes
// itself, with its nested solves through the installed catalogue: the answer, the entry
// checks, the restarts, and an exception raised inside the Cbc cut pass.
#include "opt/assembly/MINLPTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/common/LoggerManager.h"
#include "opt/lp/QXOptCoinMessageHandler.h"
#include "opt/mip/MINLPSolver.h"
#include "opt/mip/OAGenerator.h"
#include "opt/mip/NLPAdapterFP.h"
#include "opt/nlp/NLPAdapterTestSupport.h"
#include "opt/problem/UserInterfaceIntWrapper.h"
#include "opt/qp/QPTestSupport.h"
#include "opt/solverapi/Convergence.h"

#include <coin/OsiClpSolverInterface.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace qx::opt {
namespace {

using testing::Example;
using testing::kOpen;
using testing::minlpOptions;
using testing::solveOn;

// Without integrality the minimum is (1.4, 0.6), which satisfies x0 + x1 = 2.0 <= 2.5. The relaxed
// solve alone would therefore end at a fractional x0, and reaching x0 = 1 shows that the integer
// part of the solver did its work.
TEST(MINLPSolve, ReachesTheKnownOptimumWithTheIntegersBackAsTheyWere) {
  const testing::LogRecorder log({LoggingFacilityEnum::MINLP});
  MINLPSolver solver(minlpOptions());
  const auto adapter = std::make_shared<Example>();
  const SolveResult result = solveOn(solver, adapter);
  EXPECT_EQ(result.first, SUCCESS);
  EXPECT_EQ(result.second, ConvergenceStatusEnum::SMALL_GRADIENT);
  const Eigen::VectorXd x = *adapter->currentPoint();
  EXPECT_NEAR(x[0], 1.0, 1e-4);
  EXPECT_NEAR(x[1], 0.6, 1e-4);
  // The adapter's quadratic leaves out the constant 1.4² + 0.6² = 1.96 + 0.36 = 2.32. Adding it
  // back gives the sum of squares, which is 0.4² = 0.16 at the optimum.
  EXPECT_LE(adapter->value(x) + 2.32, 0.16 + 1e-6);
  // The type and the box of x0 belong to the caller's adapter, so whatever the nested solves do to
  // them must be undone by the time solve returns.
  EXPECT_EQ((*adapter->variablesTypes())[0], INTEGER);
  EXPECT_EQ((*adapter->lowerBounds())[0], 0.0);
  EXPECT_EQ((*adapter->upperBounds())[0], 3.0);
  ASSERT_FALSE(log.appender()->texts().empty());
  EXPECT_NE(log.appender()->texts().front().find("Started MINLP Solver"), std::string::npos);
  EXPECT_EQ(log.containing("RELAXED_NLP: initial solve started, attempt 1/1").size(), 1u);
  EXPECT_EQ(log.containing("Design space: 2 vars (1 reals + 1 integers), DoF count 2").size(), 1u);
  EXPECT_EQ(log.containing("Constraints:  1 [ 1 of which linear ]").size(), 1u);
}

TEST(MINLPSolve, AZeroDecrementStillGivesFiniteCutoffs) {
  // The pump's decrement multiplier starts from 1/sqrt(max(0, 2^-52)): finite, so its
  // cutoffs are the incumbent itself, never NaN.
  const auto options = minlpOptions();
  options->setValue<double>("/Algorithms/MINLPSolver/decrement_epsilon", 0.0);
  const testing::LogRecorder log({LoggingFacilityEnum::MINLP});
  MINLPSolver solver(options);
  solveOn(solver, std::make_shared<Example>());
  // The first incumbent replaces the open value 3.40282e+38. Its value is 0.16 - 2.32 = -2.16, the
  // optimum without the constant that the adapter leaves out.
  EXPECT_EQ(log.containing("Best solution improved: 3.40282e+38 -> -2.16").size(), 1u);
  for (const auto& t : log.appender()->texts()) {
    EXPECT_EQ(t.find("nan"), std::string::npos) << t;
    // The check is a substring match, so it is kept to the messages of the pump and those about
    // cutoffs. Elsewhere a word that merely contains "inf" does not fail the test.
    if (t.find("FP:") != std::string::npos || t.find("cutoff") != std::string::npos) {
      EXPECT_EQ(t.find("inf"), std::string::npos) << t;
    }
  }
}

TEST(MINLPSolve, RestartsTheRelaxedSolveUpToTheDimension) {
  const auto options = minlpOptions();
  // Five restarts are requested, but Example(3) has three variables and the number of attempts is
  // capped by the dimension: min(5, 3) = 3. The log must therefore count 1/3 to 3/3 and stop
  // there.
  options->setValue<int>("/Algorithms/MINLPSolver/max_random_restarts", 5);
  options->setValue<bool>("/Algorithms/MINLPSolver/enable_feasibility_pump", false);
  options->setValue<bool>("/Algorithms/MINLPSolver/enable_outer_approximation", false);
  const testing::LogRecorder log({LoggingFacilityEnum::MINLP});
  MINLPSolver solver(options);
  solveOn(solver, std::make_shared<Example>(3));
  for (int k = 1; k <= 3; ++k)
    EXPECT_EQ(log.containing("RELAXED_NLP: initial solve started, attempt " + std::to_string(k) + "/3").size(), 1u);
  EXPECT_TRUE(log.containing("attempt 4/").empty());
}

TEST(MINLPSolve, RefusesProblemsItCannotTake) {
  struct Case {
    const char* text;
    std::function<void(Example&)> change;
  };
  // Each change breaks one entry condition of an otherwise valid example. An upper bound of 0.5
  // leaves x0 the single integer 0, which counts as having no integers at all. A bound of kOpen
  // counts as unbounded, and -17179869185 is one step beyond -2^34 = -17179869184.
  const Case cases[] = {
      {"Input problem MUST support integer relaxation", [](Example& a) { a.relaxation = INTEGER_RELAXATION_NONE; }},
      {"MINLP solver invoked for problem with NO integers!",
       [](Example& a) {
         a.setTypes({CONTINUOUS, CONTINUOUS});
       }},
      {"MINLP solver invoked for problem with NO integers!", [](Example& a) { (*a.upperBounds())[0] = 0.5; }},
      {"MINLP Solver does not support unbounded design variables", [](Example& a) { (*a.upperBounds())[1] = kOpen; }},
      {"MINLP Solver does not support integer variables beyond 2^34 in magnitude",
       [](Example& a) {
         (*a.lowerBounds())[0] = -17179869185.0;
       }},
  };
  for (const Case& c : cases) {
    MINLPSolver solver(minlpOptions());
    const auto adapter = std::make_shared<Example>();
    // The change edits the adapter in place, so every case gets a fresh adapter and solver and no
    // broken condition leaks into the next one.
    c.change(*adapter);
    SolveResult result{INTERNAL_ERROR, ConvergenceStatusEnum::NEED_TO_CONTINUE};
    try {
      solver.solve(result, adapter, testing::qpConvergence(false), nullptr);
      // Reached when solve returns instead of throwing; without it an accepted problem would pass
      // unnoticed. The exact text compared below tells which of the entry checks fired.
      ADD_FAILURE() << c.text;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST(MINLPSolve, AnExceptionInsideTheCutPassLeavesAfterCbcAndTheNextSolveIsFresh) {
  const auto options = minlpOptions();
  // With the relaxed start and the pump switched off, the integral points at which the objective
  // throws are left to the branch and bound. The adapter's start has x0 = 0.5, so evaluating there
  // does not throw yet.
  options->setValue<bool>("/Algorithms/MINLPSolver/enable_solve_relaxed_initial_nlp", false);
  options->setValue<bool>("/Algorithms/MINLPSolver/enable_feasibility_pump", false);
  MINLPSolver solver(options);
  const auto adapter = std::make_shared<Example>();
  adapter->throwAtIntegers = true;
  EXPECT_THROW(solveOn(solver, adapter), NaN_Inf_Problem);
  // The exception must not skip the clean-up: the type and bounds of x0 are back, and the solver
  // reports neither a final status nor an incumbent from the failed run.
  EXPECT_EQ((*adapter->variablesTypes())[0], INTEGER);
  EXPECT_EQ((*adapter->upperBounds())[0], 3.0);
  EXPECT_EQ(solver.globalStatus(), MINLPStatusEnum::AWAITING);
  EXPECT_FALSE(solver.hasSolution());
  adapter->throwAtIntegers = false;
  // The same solver and adapter are used again from the original start point, now with an
  // objective that no longer throws. Success here shows that nothing of the failed run, such as a
  // stored exception, is carried over.
  adapter->placePoint(Eigen::VectorXd::Constant(2, 0.5));
  EXPECT_EQ(solveOn(solver, adapter).first, SUCCESS);
  EXPECT_NEAR((*adapter->currentPoint())[0], 1.0, 1e-4);
}

// The run settings of these tests with another flavor and, when given, a time limit.
std::shared_ptr<const Convergence> runSettings(OptimizationProblemFlavorEnum flavor, std::optional<double> seconds) {
  // The arguments are positional, and flavor is the one that varies between callers. A time limit
  // goes through withTimeLimit, whose result is used in place of the constant c. With nullopt that
  // call is not made, while 0.0 is still passed on.
  const Convergence c(false, 1e-10, 1e-5, 1e-12, 1e-14, 1e-5, 1e-8, 1e-5, 1000, 10, 3, 0.5, true, false, flavor, false,
                      -1.0, true, true, false, false, 100, 100, 4, -1.0, -1);
  return std::make_shared<const Convergence>(seconds ? c.withTimeLimit(*seconds) : c);
}

TEST(MINLPSolve, ATimeLimitBoundsTheBranchAndBoundAndSkipsTheRelaxedStartOfAnAuxiliaryProblem) {
  using F = OptimizationProblemFlavorEnum;
  // The relaxed start is skipped when both conditions hold, an auxiliary problem and a time limit;
  // either one alone keeps it. A limit of 0.0 counts as no limit, so its message carries no
  // timeout.
  const struct {
    F flavor;
    std::optional<double> seconds;
    bool relaxedStart;
    const char* started;
  } cases[] = {
      {F::GENERIC, std::nullopt, true, "CBC B&B started"},
      {F::GENERIC, 30.0, true, "CBC B&B started, timeout 30 sec"},
      {F::GENERIC, 0.0, true, "CBC B&B started"},
      {F::PI_INTERNAL_AUXILIARY_PROBLEM, std::nullopt, true, "CBC B&B started"},
      {F::PI_INTERNAL_AUXILIARY_PROBLEM, 30.0, false, "CBC B&B started, timeout 30 sec"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.started + std::string(c.relaxedStart ? "" : " without the relaxed start"));
    const testing::LogRecorder log({LoggingFacilityEnum::MINLP});
    MINLPSolver solver(minlpOptions());
    const auto adapter = std::make_shared<Example>();
    SolveResult result{INTERNAL_ERROR, ConvergenceStatusEnum::NEED_TO_CONTINUE};
    solver.solve(result, adapter, runSettings(c.flavor, c.seconds), nullptr);
    EXPECT_EQ(result.first, SUCCESS);
    EXPECT_NEAR((*adapter->currentPoint())[0], 1.0, 1e-4);
    EXPECT_NEAR((*adapter->currentPoint())[1], 0.6, 1e-4);
    EXPECT_EQ(log.containing("RELAXED_NLP: initial solve started").size(), c.relaxedStart ? 1u : 0u);
    const auto started = log.containing("CBC B&B started");
    ASSERT_EQ(started.size(), 1u);
    // The text after the last "] " is compared whole, including the newline. The search above
    // matches any message containing the phrase, so this comparison is what catches a timeout
    // printed for an unlimited run.
    EXPECT_EQ(started[0].substr(started[0].rfind("] ") + 2), c.started + std::string("\n"));
  }
}

// A watcher that refuses ends the run as a user stop wherever the refusal comes: in the
// relaxed start, the pump or inside Cbc's branch and bound, whose nodes are then pruned
// (a node left without a bound was solved again and again inside Cbc). The adapter is left
// inside its box.
TEST(MINLPSolve, AWatcherThatRefusesAtAnyQueryEndsTheRunAsStoppedByTheUser) {
  // An undisturbed run first counts how often the solver queries the watcher. That count bounds
  // the loop below, which then refuses from the first query, from the second, and so on to the
  // last.
  int queries = 0;
  {
    MINLPSolver solver(minlpOptions());
    const auto adapter = std::make_shared<Example>();
    ASSERT_EQ(solveOn(solver, adapter).first, SUCCESS);
    queries = adapter->queries;
  }
  ASSERT_GT(queries, 5);
  for (int from = 1; from <= queries; ++from) {
    SCOPED_TRACE(from);
    MINLPSolver solver(minlpOptions());
    const auto adapter = std::make_shared<Example>();
    // Query number from and all later ones are refused. Up to that point the run is expected to go
    // as the counted one did, so the refusal is really met for every value of from up to queries.
    adapter->refuseFrom = from;
    const SolveResult result = solveOn(solver, adapter);
    EXPECT_EQ(result.first, USER_TERMINATED);
    EXPECT_EQ(result.second, ConvergenceStatusEnum::NEED_TO_CONTINUE);
    const Eigen::VectorXd x = *adapter->currentPoint();
    // The box is all that is asked of the point: 0 <= x0 <= 3 and 0 <= x1 <= 2. Integrality is not
    // checked, since a stop may come while the integers are still relaxed.
    EXPECT_TRUE(x[0] >= 0 && x[0] <= 3 && x[1] >= 0 && x[1] <= 2) << x.transpose();
  }
}

// A branch and bound cut short by its time limit improves on the start but claims no
// solution: the incumbent the pump found comes back as IMPROVED.
TEST(MINLPSolve, ABranchAndBoundStoppedByItsTimeLimitEndsImproved) {
  const testing::LogRecorder log({LoggingFacilityEnum::MINLP});
  MINLPSolver solver(minlpOptions());
  const auto adapter = std::make_shared<Example>();
  SolveResult result{INTERNAL_ERROR, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  // A limit of 1e-9 seconds is positive, so unlike 0.0 it is a real limit and is logged as one,
  // yet it has run out practically as soon as the branch and bound starts.
  solver.solve(result, adapter, runSettings(OptimizationProblemFlavorEnum::GENERIC, 1e-9), nullptr);
  ASSERT_EQ(log.containing("CBC B&B started, timeout 1e-09 sec").size(), 1u);
  EXPECT_EQ(result.first, IMPROVED);
  EXPECT_EQ(result.second, ConvergenceStatusEnum::NEED_TO_CONTINUE);
  const Eigen::VectorXd x = *adapter->currentPoint();
  // The incumbent need not be the optimum, so the test asks for what any incumbent must satisfy:
  // an integral x0 and x0 + x1 <= 2.5 within a small tolerance.
  EXPECT_EQ(x[0], std::rint(x[0]));
  EXPECT_LE(x[0] + x[1], 2.5 + 1e-8);
}

// A severe message of COIN-OR during the run fails it, as in the linear solver, and the
// adapter keeps the best integral point found.
TEST(MINLPSolve, ASevereMessageOfTheLinearSolversFailsTheRun) {
  const testing::LogRecorder log({LoggingFacilityEnum::MINLP});
  MINLPSolver solver(minlpOptions());
  const auto adapter = std::make_shared<Example>();
  bool sent = false;
  // At the first evaluation once the run has its COIN-OR message handler, the message goes
  // through it.
  adapter->onObjective = [&] {
    // The hook runs at every objective evaluation, but the message must go out once. The flag is
    // set after sending, so evaluations that come before the handler exists simply try again
    // later.
    if (sent) return;
    OsiClpSolverInterface lp;
    // Attaching a scratch LP is how the test gets hold of the run's handler. If the cast fails,
    // the LP still has another handler, and a message sent there would not reach the solver.
    solver.attachToSolver(lp, false);
    if (!dynamic_cast<QXOptCoinMessageHandler*>(lp.messageHandler())) return;
    // The severity letter 'S' marks the message as severe, and CoinMessageEol completes it; until
    // then the handler is still collecting its parts.
    lp.messageHandler()->message(9001, "Test", "the factorization broke down", 'S') << CoinMessageEol;
    sent = true;
  };
  const SolveResult result = solveOn(solver, adapter);
  // If the handler was never found, no message was sent and the checks below would say nothing
  // about it. INTERNAL_ERROR is also the value solveOn starts from, so the logged error is what
  // ties the result to the message.
  ASSERT_TRUE(sent);
  EXPECT_EQ(result.first, INTERNAL_ERROR);
  EXPECT_EQ(log.containing("COIN-OR reported a severe error, the run failed").size(), 1u);
  const Eigen::VectorXd x = *adapter->currentPoint();
  EXPECT_EQ(x[0], std::rint(x[0]));
  EXPECT_LE(x[0] + x[1], 2.5 + 1e-8);
}

// The example as a user problem behind the adapter chain; without objective (a constraint
// satisfaction problem) it asks 2.7 <= x0 + x1 <= 2.9 instead.
class ExampleProblem : public testing::ClosedForm {
 public:
  // Unlike the adapter's quadratic, f keeps its constant, so the optimum is 0.16 here. Without
  // objective, 2.7 <= x0 + x1 <= 2.9 leaves x0 = 1 with x1 in [1.7, 1.9] or x0 = 2 with x1 in
  // [0.7, 0.9]; x0 = 0 would need x1 above 2, and x0 = 3 already exceeds 2.9.
  explicit ExampleProblem(bool objective, Eigen::VectorXd from) : objective_(objective) {
    lower = testing::vec({0, 0});
    upper = testing::vec({3, 2});
    start = std::move(from);
    cl = testing::vec({objective ? -kOpen : 2.7});
    cu = testing::vec({objective ? 2.5 : 2.9});
    f = [](const Eigen::VectorXd& x) { return (x[0] - 1.4) * (x[0] - 1.4) + (x[1] - 0.6) * (x[1] - 0.6); };
    g = [](const Eigen::VectorXd& x) { return Eigen::VectorXd(testing::vec({2 * (x[0] - 1.4), 2 * (x[1] - 0.6)})); };
    c = [](const Eigen::VectorXd& x) { return Eigen::VectorXd(testing::vec({x[0] + x[1]})); };
    jacobian = [](const Eigen::VectorXd&) { return Eigen::MatrixXd(Eigen::MatrixXd::Ones(1, 2)); };
    constraintLinearity = {0};
  }
  void defineVariablesTypes(int32_t* t) override {
    t[0] = INTEGER;
    t[1] = CONTINUOUS;
  }
  // A count of zero is what makes the problem one of constraint satisfaction; f and g stay set in
  // either case.
  int32_t objectivesCount() override { return objective_ ? 1 : 0; }

 private:
  bool objective_;
};

std::shared_ptr<MOPAdapter> chainOver(const std::shared_ptr<OptionsList>& options, bool objective,
                                      const Eigen::VectorXd& start) {
  // The layers are built from the inside out: the user problem, the wrapper that presents it to
  // the optimizer, and the adapter the solver works on. The start passed in becomes the adapter's
  // first point.
  auto layer = std::make_shared<UserInterfaceIntWrapper>(std::make_shared<ExampleProblem>(objective, start), nullptr,
                                                         16, 0.0, nullptr, nullptr, 512, OPTIMAL_SELECTION_EXTENDED,
                                                         0.0);
  return std::make_shared<MOPAdapter>(options, layer);
}

TEST(MINLPSolve, TheMultiObjectiveEntryLeavesTheAdapterAtTheOptimum) {
  const auto options = minlpOptions();
  const auto mop = chainOver(options, true, testing::vec({0, 0}));
  MINLPSolver solver(options);
  SolveResult result{INTERNAL_ERROR, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  solver.solveMOP(result, mop, testing::qpConvergence(false), nullptr);
  EXPECT_EQ(result.first, SUCCESS);
  EXPECT_EQ(result.second, ConvergenceStatusEnum::SMALL_GRADIENT);
  EXPECT_NEAR((*mop->currentPoint())[0], 1.0, 1e-4);
  EXPECT_NEAR((*mop->currentPoint())[1], 0.6, 1e-4);
}

TEST(MINLPSolve, AConstraintSatisfactionSolveEndsAtAnIntegralFeasiblePoint) {
  const auto options = minlpOptions();
  {
    // A feasible start: nothing is done.
    const testing::LogRecorder log({LoggingFacilityEnum::MINLP});
    // The start has an integral x0 and the sum 1 + 1.8 = 2.8, inside [2.7, 2.9]. The solve must
    // return at once, with a single log message and the point unchanged to the last bit.
    const auto mop = chainOver(options, false, testing::vec({1, 1.8}));
    MINLPSolver solver(options);
    SolveResult result{INTERNAL_ERROR, ConvergenceStatusEnum::NEED_TO_CONTINUE};
    solver.solveCSP(result, mop, testing::qpConvergence(false), nullptr, nullptr);
    EXPECT_EQ(result.first, NO_CHANGE);
    EXPECT_EQ(result.second, ConvergenceStatusEnum::SMALL_GRADIENT);
    EXPECT_EQ(log.appender()->texts().size(), 1u);
    EXPECT_EQ(log.containing("Input adapter is feasible - nothing to do").size(), 1u);
    EXPECT_EQ(*mop->currentPoint(), testing::vec({1, 1.8}));
  }
  // From (0, 0) the sum is 2.7 short of its lower bound, so the solver has to search. Points with
  // x0 = 1 and x0 = 2 are equally valid answers, hence the checks on feasibility instead of on one
  // point.
  const auto mop = chainOver(options, false, testing::vec({0, 0}));
  MINLPSolver solver(options);
  SolveResult result{INTERNAL_ERROR, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  solver.solveCSP(result, mop, testing::qpConvergence(false), nullptr, nullptr);
  EXPECT_EQ(result.first, SUCCESS);
  const Eigen::VectorXd x = *mop->currentPoint();
  EXPECT_EQ(x[0], std::rint(x[0]));
  EXPECT_GE(x[0] + x[1], 2.7 - 1e-8);
  EXPECT_LE(x[0] + x[1], 2.9 + 1e-8);
}

TEST(OAGenerator, TheSideOfAnEqualityCutFollowsTheMultiplierOfTheDescentEstimate) {
  // min ±(x0 + x1) subject to x0² + x1² = 1 on [−2, 2]², cut at (−1, −1)/√2, the minimiser
  // of the + sign: there the objective pushes outwards, the cut is x0² + x1² ≤ 1
  // linearized; with the − sign (the maximiser) inwards, ≥ 1.
  const double r = std::sqrt(0.5);
  for (const double sign : {1.0, -1.0}) {
    SCOPED_TRACE(sign);
    auto problem = std::make_shared<testing::ClosedForm>();
    problem->lower = testing::vec({-2, -2});
    problem->upper = testing::vec({2, 2});
    problem->start = testing::vec({-r, -r});
    problem->cl = testing::vec({1.0});
    problem->cu = testing::vec({1.0});
    problem->f = [sign](const Eigen::VectorXd& x) { return sign * (x[0] + x[1]); };
    problem->g = [sign](const Eigen::VectorXd&) { return Eigen::VectorXd(testing::vec({sign, sign})); };
    problem->c = [](const Eigen::VectorXd& x) { return Eigen::VectorXd(testing::vec({x.squaredNorm()})); };
    problem->jacobian = [](const Eigen::VectorXd& x) { return Eigen::MatrixXd(2 * x.transpose()); };
    const auto options = minlpOptions();
    const testing::LogRecorder log({LoggingFacilityEnum::MINLP});
    OAGenerator generator(options, testing::nlpOver(problem, options), 1e-05, LoggerManager::getLogger(LoggingFacilityEnum::MINLP), nullptr);
    EXPECT_EQ(log.containing("Found nonlinear (almost) equalities, support of which is NOT RELIABLE!").size(), 1u);
    bool reused = false;
    const auto cuts = generator.oaCuts(testing::vec({-r, -r}), false, true, false, false, reused);
    ASSERT_TRUE(cuts);
    // Row 0 is the cut of the circle constraint, and the checks below look at that row alone.
    ASSERT_EQ(cuts->matrix.rows(), 2);
    EXPECT_EQ(cuts->types[0], OAGenerator::CONSTRAINT_CUT);
    // The row −√2 (x0 + x1) against 1 + s with s = J x − c = 2 − 1, over the largest |J| = √2.
    EXPECT_NEAR(cuts->matrix.coeff(0, 0), -1.0, 1e-12);
    // At the cut point J = (-√2, -√2) and J x = 2, so the linearized constraint reads J x <= 2.
    // Divided by √2 it becomes -x0 - x1 <= 1.41421, which holds with equality at (-r, -r). For the
    // maximiser the same row is bounded from below.
    const double bound = 2.0 / std::sqrt(2.0);
    if (sign > 0) {
      // The side left open is marked with the largest double, not with the smaller kOpen that the
      // adapters use.
      EXPECT_EQ(cuts->lower[0], -1.7976931348623157e308);
      EXPECT_NEAR(cuts->upper[0], bound, 1e-12);
    } else {
      EXPECT_NEAR(cuts->lower[0], bound, 1e-12);
      EXPECT_EQ(cuts->upper[0], 1.7976931348623157e308);
    }
    EXPECT_TRUE(log.containing("inconsistent activity").empty());
    EXPECT_TRUE(log.containing("cannot determine sign").empty());
  }
}

TEST(MINLPRunRecord, CutoffIncumbentsAndFinalStatuses) {
  const auto options = minlpOptions();
  MINLPSolver solver(options);
  EXPECT_LT(solver.cutoff(1.0), kOpen);
  // The expected values fit a decrement of min(1e-06 · multiplier, 0.01) · max(1, |incumbent|).
  // With no incumbent yet it is taken from kOpen. At 200 it is 0.0002, at 0.5 it is 1e-06, and the
  // multiplier 1e6 runs into the cap and gives 0.01.
  EXPECT_DOUBLE_EQ(solver.cutoff(1.0), kOpen - kOpen * 1e-06);
  const Eigen::VectorXd candidate = testing::vec({1.0, 0.0, 0.0});
  EXPECT_TRUE(solver.recordSolution(candidate, 200.0, nullptr));
  EXPECT_DOUBLE_EQ(solver.cutoff(1.0), 199.9998);
  // Without integer indices a second incumbent never counts as a new assignment.
  EXPECT_FALSE(solver.recordSolution(testing::vec({2.0, 0.0, 0.0}), 0.5, nullptr));
  EXPECT_EQ(solver.solutionsCount(), 2);
  EXPECT_DOUBLE_EQ(solver.cutoff(1.0), 0.5 - 1e-06);
  EXPECT_DOUBLE_EQ(solver.cutoff(1e6), 0.5 - 0.01);
  // Entries of 1e-08 in magnitude still count as zero and one of 1e-06 does not, so the tolerance
  // lies between the two.
  EXPECT_FALSE(solver.relaxationActive(testing::vec({0.0, 1e-08, -1e-08})));
  EXPECT_TRUE(solver.relaxationActive(testing::vec({0.0, 0.0, 1e-06})));
  solver.setGlobalStatus(MINLPStatusEnum::GOOD_LUCK);
  solver.setGlobalStatus(MINLPStatusEnum::TERMINATED);
  // TERMINATED is final: a later, more favourable status must not overwrite it.
  solver.setGlobalStatus(MINLPStatusEnum::GOOD_LUCK);
  EXPECT_EQ(solver.globalStatus(), MINLPStatusEnum::TERMINATED);

  // An epsilon of 0.5 would lower the cutoff from 200 to 100. The cap of 0.01 limits the decrement
  // to 200 · 0.01 = 2, which gives 198.
  options->setValue<double>("/Algorithms/MINLPSolver/decrement_epsilon", 0.5);
  MINLPSolver capped(options);
  capped.recordSolution(candidate, 200.0, nullptr);
  EXPECT_DOUBLE_EQ(capped.cutoff(1.0), 198.0);
}

TEST(NLPAdapterFP, ProjectsOntoTheProblemNearestToTheIntegerTarget) {
  const auto options = minlpOptions();
  const auto problem = std::make_shared<Example>();
  // The target is clipped into the box; t starts at min(cutoff, f(target)).
  NLPAdapterFP plain(options, problem, testing::vec({5.0, 0.3}), 10.0, -1.0);
  // The projection adds the variable t to the two of the problem and the row f - t <= 0 to its one
  // constraint. The last constructor argument, -1.0, means that no distance bound is added.
  EXPECT_EQ(plain.dimension(), 3);
  EXPECT_EQ(plain.constraintsNumber(), 2);
  const Eigen::VectorXd start = *plain.currentPoint();
  EXPECT_EQ(start[0], 3.0);
  EXPECT_EQ(start[1], 0.3);
  // f(3, 0.3) = 2.56 + 0.09 - 2.32 = 0.33 lies below the cutoff 10, so t starts there and the
  // added row holds with equality.
  EXPECT_DOUBLE_EQ(start[2], problem->objectiveValue(testing::vec({3.0, 0.3})));
  EXPECT_EQ(plain.currentObjectiveValue(), 0.0);
  // Only the integer variable enters the distance and its gradient.
  EXPECT_EQ(plain.objectiveValue(testing::vec({3.0, 1.7, 0.0})), 0.0);
  // The distance is (1 - 3)² = 4 and its derivative 2 · (1 - 3) = -4, both measured from the
  // clipped target 3 and not from 5.
  EXPECT_EQ(plain.objectiveValue(testing::vec({1.0, 0.3, 0.0})), 4.0);
  Eigen::VectorXd g;
  plain.evaluateObjectiveGradient(testing::vec({1.0, 0.3, 0.0}), g, plain.getDiffParameters());
  EXPECT_EQ(g, testing::vec({-4.0, 0.0, 0.0}));
  // Constraints: the problem's, then f − t ≤ 0.
  Eigen::VectorXd c;
  const Eigen::VectorXd z = testing::vec({1.0, 0.6, 0.5});
  plain.evaluateConstraints(z, c);
  ASSERT_EQ(c.size(), 2);
  EXPECT_DOUBLE_EQ(c[0], 1.6);
  EXPECT_DOUBLE_EQ(c[1], problem->objectiveValue(z.head(2)) - 0.5);
  EXPECT_EQ((*plain.constraintsUpperBounds())[1], 0.0);
  // A feasible point seen in an evaluation is kept, the nearest one first.
  EXPECT_EQ(plain.bestFeasiblePoint(), z);
  // This point has distance 0, but x0 + x1 = 3.3 breaks the bound 2.5, so it is not kept. The next
  // one has the sum 2.5 and the distance 1, which beats the 4 of z, so it takes over.
  plain.evaluateConstraints(testing::vec({3.0, 0.3, 5.0}), c);
  EXPECT_EQ(plain.bestFeasiblePoint(), z);
  plain.evaluateConstraints(testing::vec({2.0, 0.5, 5.0}), c);
  EXPECT_EQ(plain.bestFeasiblePoint(), testing::vec({2.0, 0.5, 5.0}));

  // A distance bound adds φ ≤ D.
  NLPAdapterFP bounded(options, problem, testing::vec({1.0, 0.3}), 10.0, 0.25);
  EXPECT_EQ(bounded.constraintsNumber(), 3);
  EXPECT_EQ((*bounded.constraintsUpperBounds())[2], 0.25);
  bounded.evaluateConstraints(testing::vec({2.0, 0.3, 0.0}), c);
  // The distance (2 - 1)² = 1 exceeds the bound 0.25, so the point violates the third row; the row
  // holds the plain distance, and the limit sits in the upper bounds.
  EXPECT_EQ(c[2], 1.0);

  // A refused watch stays refused.
  problem->refuse = true;
  EXPECT_FALSE(bounded.submitQuery(nullptr, nullptr, false));
  problem->refuse = false;
  EXPECT_FALSE(bounded.submitQuery(nullptr, nullptr, false));
  // The refusal is remembered by the projection that met it, not by the problem: plain was not
  // asked while refuse was set, so it still accepts.
  EXPECT_TRUE(plain.submitQuery(nullptr, nullptr, false));

  problem->relaxation = INTEGER_RELAXATION_NONE;
  EXPECT_EQ(testing::whatOf<InvalidProblem>([&] { NLPAdapterFP(options, problem, start, 10.0, -1.0); }),
            "Expecting support for integer relaxation");
  // The relaxation type is still NONE here, yet the message is the one about integers, so that
  // check comes before the check of the relaxation.
  problem->setTypes({CONTINUOUS, CONTINUOUS});
  EXPECT_EQ(testing::whatOf<InvalidProblem>([&] { NLPAdapterFP(options, problem, start, 10.0, -1.0); }),
            "No integer variables found");
}

}  // namespace
}  // namespace qx::opt

// The multi-objective descent over the real adapter chain with the full option root: a
// Pareto-stationary end on a problem whose Pareto set is known, the refusal without
// gradients, the caller's interruption, the line search's early endings and the step
// estimates along a line.

#include "opt/assembly/AssemblyTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/local/MOPDescent.h"
#include "opt/nlp/NLPAdapterTestSupport.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

using testing::TwoObjectives;
using testing::vec;

using testing::rootOptions;

std::shared_ptr<const Convergence> convergence(const std::shared_ptr<OptionsList>& o, int iterations = -1) {
  OptimizationProblemDetails details(o, nullptr);
  details.setConstraintsTolerance(1e-8);
  if (iterations >= 0) details.setMaximalIterations(iterations);
  return details.createConvergence();
}

class MOPLog : public testing::LogRecorder {
 public:
  MOPLog() : LogRecorder({LoggingFacilityEnum::MOPDescent}) {}
};

// f0 = (x0 − 1)² + x1², f1 = x0 + 2 x1 on [−2, 2]², no constraints: the Pareto set inside
// the box is the segment x1 = 2 (x0 − 1) for x0 in [0, 1] (where ∇f0 = −λ ∇f1, λ ≥ 0).
std::shared_ptr<MOPAdapter> segmentProblem(const std::shared_ptr<OptionsList>& o, bool analytic = true) {
  return testing::mopOver(std::make_shared<TwoObjectives>(analytic, 0), o);
}

double distanceToParetoSet(const Eigen::VectorXd& x) {
  // Distance to the segment from (0, −2) to (1, 0).
  const Eigen::Vector2d a(0, -2), b(1, 0), p(x[0], x[1]);
  const double t = std::clamp((p - a).dot(b - a) / (b - a).squaredNorm(), 0.0, 1.0);
  return (p - (a + t * (b - a))).norm();
}

TEST(MOPDescent, EndsOnTheParetoSet) {
  const auto o = rootOptions();
  MOPLog log;
  auto adapter = segmentProblem(o);
  MOPDescent solver(o);
  SolveResult result;
  solver.solveMOP(result, adapter, convergence(o), nullptr);
  // The problem's objective tolerances (0.1 and 0.2) end the descent once the objectives
  // change by less; by then the point is within 1e-2 of the Pareto set.
  EXPECT_EQ(result.first, SUCCESS) << result.first.toString();
  EXPECT_EQ(result.second, ConvergenceStatusEnum::SAME_OBJECTIVE) << result.second.toString();
  EXPECT_LT(distanceToParetoSet(*adapter->currentPoint()), 1e-2) << adapter->currentPoint()->transpose();
  // Both objectives went down from the start (0.5, 0.5): f = (0.5, 1.5).
  const Eigen::VectorXd f = *adapter->objectivesValues();
  EXPECT_LT(f[0], 0.5 + 1e-12);
  EXPECT_LT(f[1], 1.5);
  EXPECT_EQ(log.containing("Finished with status SUCCESS").size(), 1u);
}

TEST(MOPDescent, RefusalsAndSingleObjectiveEntry) {
  const auto o = rootOptions();
  {
    MOPLog log;
    const auto off = rootOptions();
    off->setValue<std::string>("/Adapters/allow_numerical_diff", "DISABLED");
    auto adapter = segmentProblem(off, false);
    MOPDescent solver(off);
    SolveResult result;
    solver.solveMOP(result, adapter, convergence(off), nullptr);
    EXPECT_EQ(result.first, INVALID_PROBLEM);
    EXPECT_EQ(result.second, ConvergenceStatusEnum::NEED_TO_CONTINUE);
    EXPECT_EQ(log.containing("MO Descent REQUIRES gradients").size(), 1u);
    EXPECT_EQ(log.appender()->texts().size(), 1u);
  }
  MOPDescent solver(o);
  SolveResult result;
  EXPECT_EQ(testing::whatOf<Exception>([&] { solver.solve(result, nullptr, convergence(o), nullptr); }),
            "Should NOT be here");
  EXPECT_EQ(solver.minimalObjectivesNumber(), 2);
  EXPECT_EQ(solver.maximalObjectivesNumber(), 1000);
  EXPECT_EQ(solver.maximalConstraintsNumber(), 10000);
  EXPECT_TRUE(solver.supportsStrictFeasibility());
}

class Answering : public MOPDescentTerminatorInterface {
 public:
  explicit Answering(TerminatorStatusEnum answer) : answer(answer) {}
  TerminatorStatusEnum answer;
  int asked = 0, resent = 0;
  TerminatorStatusEnum checkTermination(const std::shared_ptr<MOPAdapterInterface>&, double, double,
                                        bool resend) override {
    if (resend) ++resent;
    ++asked;
    return answer;
  }
};

TEST(MOPDescent, TerminatorInterruptAndZeroBudget) {
  const auto o = rootOptions();
  // One run answered by the terminator; the texts logged, the result and the questions.
  struct Run {
    std::vector<std::string> interrupts, resets;
    SolveResult result;
    int asked = 0, resent = 0;
  };
  const auto runWith = [](MOPDescentTerminatorInterface::TerminatorStatusEnum answer,
                          const std::shared_ptr<OptionsList>& o) {
    MOPLog log;
    auto adapter = segmentProblem(o);
    MOPDescent solver(o);
    Answering terminator(answer);
    Run run;
    solver.run(run.result, adapter, convergence(o), nullptr, nullptr, false, &terminator, nullptr);
    run.asked = terminator.asked;
    run.resent = terminator.resent;
    run.interrupts = log.containing("Termination requested externally");
    run.resets = log.containing("Hessians reset EXTERNALLY ENFORCED");
    return run;
  };
  const Run interrupted = runWith(MOPDescentTerminatorInterface::INTERRUPT, o);
  EXPECT_EQ(interrupted.result.first, SUCCESS);
  EXPECT_EQ(interrupted.result.second, ConvergenceStatusEnum::NEED_TO_CONTINUE);
  EXPECT_EQ(interrupted.asked, 1);
  EXPECT_EQ(interrupted.interrupts.size(), 1u);
  // A Hessian reset asked for after a step: that iteration's Hessian decision is a reset.
  const Run reset = runWith(MOPDescentTerminatorInterface::HESSIAN_RESET, o);
  EXPECT_GE(reset.asked, 1);
  EXPECT_GE(reset.resets.size(), 1u);
  EXPECT_TRUE(reset.interrupts.empty());
  EXPECT_EQ(reset.resent, 0);  // every reset took effect before the next question
  // Without quasi-Newton descents a reset never takes effect: every later question says so.
  const auto noQN = rootOptions();
  noQN->setValue<bool>("/Algorithms/MOPDescent/QN_allowed", false);
  const Run pending = runWith(MOPDescentTerminatorInterface::HESSIAN_RESET, noQN);
  ASSERT_GE(pending.asked, 2);
  EXPECT_EQ(pending.resent, pending.asked - 1);
  {
    // A budget of no iteration: the status says the budget ran out, iterations 1.
    MOPLog log;
    auto adapter = segmentProblem(o);
    MOPDescent solver(o);
    SolveResult result;
    solver.solveMOP(result, adapter, convergence(o, 0), nullptr);
    EXPECT_EQ(result.first, MAXIMAL_ITERATIONS_REACHED);
    EXPECT_EQ(result.second, ConvergenceStatusEnum::NEED_TO_CONTINUE);
    EXPECT_EQ(log.containing("iterations 1").size(), 1u);
  }
}

TEST(MOPDescent, LineSearchEarlyEndings) {
  const auto o = rootOptions();
  MOPLog log;
  auto adapter = segmentProblem(o);
  MOPDescent solver(o);
  const Eigen::VectorXd start = *adapter->currentPoint();
  const GradientMatrix G = *adapter->objectivesGradients();  // rows (−1, 1) and (1, 2)
  {
    double alpha = 0.7;
    const auto s =
        solver.lineSearch(vec({1e-13, 0}), alpha, adapter, G, GradientMatrix(), nullptr, false, 1e-8, 1e-9, nullptr);
    EXPECT_EQ(s, LineSearchInterface::NO_CHANGE);
    EXPECT_EQ(alpha, 0.7);
    EXPECT_EQ(log.containing("vanishing search dir [NO_CHANGE]").size(), 1u);
  }
  {
    // Slopes G·d = (0.5, −0.1): searched backwards they become (−0.5, 0.1), and the second
    // objective rises, so this is not a descent direction.
    const Eigen::VectorXd d = vec({-11.0 / 30, 4.0 / 30});
    double alpha = 1.0;
    const auto s =
        solver.lineSearch(d, alpha, adapter, G, GradientMatrix(), adapter->getLoggerData(), false, 1e-8, 1e-9, nullptr);
    EXPECT_EQ(s, LineSearchInterface::INVALID_PROBLEM);
    EXPECT_EQ(*adapter->currentPoint(), start);
    EXPECT_EQ(log.containing("not a descent direction [INVALID_PROBLEM]").size(), 1u);
  }
  {
    // A common descent direction, d = (0, −1): G·d = (−1, −2); an input step of 100 starts
    // at 5 / ‖d‖∞ = 5, is clipped to the box (1.5 / 1 = 2.5) and the accepted step lowers
    // both objectives.
    double alpha = 100.0;
    const auto s =
        solver.lineSearch(vec({0, -1}), alpha, adapter, G, GradientMatrix(), nullptr, false, 1e-8, 1e-9, nullptr);
    EXPECT_TRUE(s == LineSearchInterface::SUCCESS) << s.toString();
    const Eigen::VectorXd f = *adapter->objectivesValues();
    EXPECT_LT(f[0], 0.5);
    EXPECT_LT(f[1], 1.5);
    EXPECT_GT(alpha, 0.0);
    EXPECT_LE(alpha, 2.5);
  }
}

TEST(MOPDescent, StepEstimates) {
  // Quadratic: f = 1 − 2t + t² through (0, 1) with slope −2 and (2, 1) has its minimum at 1.
  double step = -1.0;
  EXPECT_TRUE(MOPDescent::quadraticStepEstimate(step, vec({1}), vec({-2}), 2.0, vec({1}), 10.0));
  EXPECT_NEAR(step, 1.0, 1e-12);
  // Armijo with one trial (a1 = a2 = 1, F1 = −0.5, slope −1, ε = 0.1): the linear model
  // meets the sufficient-decrease line at 0.9 / 0.5 = 1.8.
  step = -1.0;
  EXPECT_TRUE(MOPDescent::armijoStepEstimate(step, 0.1, vec({0}), vec({-1}), 1.0, vec({-0.5}), 1.0, vec({-0.5}), 10.0));
  EXPECT_NEAR(step, 1.8, 1e-12);
  // All slopes 0: no estimate and the output untouched.
  step = -1.0;
  EXPECT_FALSE(MOPDescent::quadraticStepEstimate(step, vec({1, 2}), vec({0, 0}), 1.0, vec({1, 2}), 10.0));
  EXPECT_FALSE(MOPDescent::armijoStepEstimate(step, 0.1, vec({1}), vec({0}), 1.0, vec({1}), 2.0, vec({1}), 10.0));
  EXPECT_EQ(step, -1.0);
  // The estimate never exceeds the maximum.
  EXPECT_TRUE(MOPDescent::quadraticStepEstimate(step, vec({1}), vec({-2}), 2.0, vec({1}), 0.25));
  EXPECT_EQ(step, 0.25);

  // Constraint c0 = x0 + x1 in [−1, 1]: 0.6 at t = 0 with slope 1 and 1.6 at t = 1 crosses
  // its upper bound at 0.4; without a violated constraint the answer is a / 2.
  const auto o = rootOptions();
  auto constrained = testing::mopOver(std::make_shared<TwoObjectives>(true, 1), o);
  EXPECT_NEAR(MOPDescent::constraintStepLimit(vec({0.6}), vec({1}), 1.0, vec({1.6}), *constrained, 1e-6), 0.4, 1e-12);
  EXPECT_EQ(MOPDescent::constraintStepLimit(vec({0.6}), vec({1}), 1.0, vec({0.9}), *constrained, 1e-6), 0.5);
  // Values 0 and 5 (smaller magnitude 0 against 5) are skipped.
  EXPECT_EQ(MOPDescent::constraintStepLimit(vec({0}), vec({1}), 1.0, vec({5}), *constrained, 1e-6), 0.5);
}

TEST(Convergence, DescentConvergedNeverOnNonFiniteValues) {
  const auto o = rootOptions();
  const auto c = convergence(o);
  const double g = c->gradientTolerance();
  EXPECT_TRUE(c->descentConverged(0.5 * g, vec({1, 0.5}), -1.0));
  EXPECT_FALSE(c->descentConverged(2.0 * g, vec({1, 0.5}), -1.0));
  for (const double bad : {std::nan(""), HUGE_VAL, 3.5e38}) {
    EXPECT_FALSE(c->descentConverged(bad, vec({1, 0.5}), -1.0)) << bad;
    EXPECT_FALSE(c->descentConverged(0.0, vec({1, bad}), -1.0)) << bad;
  }
}

}  // namespace
}  // namespace qx::opt

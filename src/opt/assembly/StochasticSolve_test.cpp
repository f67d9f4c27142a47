// The stochastic solve entry over the assembled optimizer: the routes decided before the
// first sub-solve (a caller's stop, the emulated multi-objective mixed-integer case, a problem
// without a sample stream).

#include "opt/assembly/AssemblyTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/stochastic/StochasticSolve.h"
#include "opt/stochastic/StochasticSolverSettings.h"
#include "opt/stochastic/StochasticTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace qx::opt {
namespace {

using testing::LogRecorder;

// f_k = (x0 - k)^2 + xi per objective, xi cycling through ±0.05 ... ±0.45, with an integer
// second variable; with a constraint, the expectation x0 + x1 + xi >= 2.
class Problem : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return 2; }
  void defineVariablesTypes(int32_t* types) override {
    types[0] = CONTINUOUS;
    types[1] = integer ? INTEGER : CONTINUOUS;
  }
  void defineBounds(double* lower, double* upper) override {
    lower[0] = lower[1] = -2.0;
    upper[0] = upper[1] = 2.0;
  }
  bool defineInitialGuess(double* x) override {
    x[0] = 0.5, x[1] = 1.0;
    return true;
  }
  int32_t objectivesCount() override { return objectives; }
  int32_t constraintsCount() override { return constrained ? 1 : 0; }
  void defineConstraintsBounds(double* lower, double* upper) override {
    lower[0] = 2.0;
    upper[0] = 3.4028234663852886e38;
  }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr sample) override {
    out[0] = x[0] + x[1] + noise(sample);
  }
  static double noise(const SampleIteratorPtr& sample) {
    return sample ? 0.1 * (testing::streamIndex(sample) % 10 - 4.5) : 0.0;
  }
  SampleIteratorPtr initialSampleIterator() override {
    return withStream ? std::make_shared<testing::StreamIterator>() : nullptr;
  }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr sample) override {
    ++evaluations;
    for (int k = 0; k < objectives; ++k) out[k] = (x[0] - k) * (x[0] - k) + noise(sample);
  }
  int objectives = 1;
  bool constrained = false;
  bool integer = false;
  bool withStream = true;
  int evaluations = 0;
};

class Receiver : public UserProgressInterface {
 public:
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus*, const DesignVectorRef* xs,
                                 const DesignVectorRef* fs, const DesignVectorRef*, const DesignVectorRef*) override {
    ++reports;
    lastStatus = status;
    points.clear();
    second.clear();
    withObjectives = fs != nullptr;
    for (int32_t i = 0; i < count; ++i) points.push_back(xs[i].values[0]), second.push_back(xs[i].values[1]);
  }
  int lastStatus = -1;
  bool withObjectives = true;
  std::vector<double> points, second;
  bool watch(bool, bool) override { return go; }
  bool go = false;
  int reports = 0;
};

EnumWrapper<OptimizerStatusEnum> solve(const std::shared_ptr<Problem>& problem,
                                       const std::shared_ptr<Receiver>& receiver, bool mopIsGlobal = false) {
  const auto options = testing::rootOptions();
  EXPECT_TRUE(options->setValue("/Algorithms/MOPOptimizer/front_density", 4));
  StochasticSolverSettings settings(options);
  OptimizationProblemDetails details(options, nullptr);
  EnumWrapper<OptimizerStatusEnum> status = SUCCESS;
  return solveStochasticProblem(settings, status, problem, receiver, details.createConvergence(), nullptr, mopIsGlobal,
                                nullptr, nullptr);
}

TEST(StochasticSolve, StopRequestedBeforeAnyEvaluation) {
  struct Case {
    int objectives;
    bool integer;
    bool emulated;  // the emulation notice and, with an initial guess, the stop before its estimate
  };
  const Case cases[] = {{1, false, false}, {2, false, false}, {2, true, true}};
  for (const Case& c : cases) {
    LogRecorder log({LoggingFacilityEnum::StochasticSolver});
    auto problem = std::make_shared<Problem>();
    problem->objectives = c.objectives;
    problem->integer = c.integer;
    auto receiver = std::make_shared<Receiver>();
    EXPECT_EQ(solve(problem, receiver).value(), USER_TERMINATED);
    // Stopped inside the loop the run still reports its status (with no design); stopped
    // before the emulation's initial estimate it reports nothing.
    EXPECT_EQ(receiver->reports, c.emulated ? 0 : 1);
    EXPECT_EQ(problem->evaluations, 0);
    EXPECT_EQ(log.containing("Termination request received").size(), 1u);
    EXPECT_EQ(log.containing("Multiobjective cheap mixed-integer case: will emulate expensive observables").size(),
              c.emulated ? 1u : 0u);
    EXPECT_EQ(log.containing("FINISHED with").size(), 0u);
    EXPECT_EQ(log.containing("Using globalization intensity 0").size(), 1u);
  }
}

TEST(StochasticSolve, TwoObjectivesGetAnchorsAndAFrontier) {
  LogRecorder log({LoggingFacilityEnum::StochasticSolver, LoggingFacilityEnum::OptimizationManager,
                   LoggingFacilityEnum::MOPOptimization});
  auto problem = std::make_shared<Problem>();
  problem->objectives = 2;
  auto receiver = std::make_shared<Receiver>();
  receiver->go = true;
  const auto status = solve(problem, receiver, true).value();
  // Only the frontier run asks the nested manager for a global front; the collection runs
  // refine single designs.
  EXPECT_FALSE(log.containing("Input problem is 'gMOP/").empty());
  EXPECT_FALSE(log.containing("Input problem is 'lMOP/").empty());
  EXPECT_TRUE(status == SUCCESS || status == IMPROVED) << EnumWrapper<OptimizerStatusEnum>(status).toString();
  EXPECT_EQ(log.containing("--- DONE  finding ").size(), 2u);
  EXPECT_EQ(log.containing("--- DONE  obtaining initial approximation to Pareto frontier").size(), 1u);
  // The two anchors seed the frontier run's front: its multi-objective solve takes them as
  // they are instead of searching anchors of its own.
  EXPECT_EQ(log.containing("Predefined anchor point").size(), 2u);
  EXPECT_EQ(log.containing("--- DONE  collecting optimal solutions").size(), 1u);
  // (x0 − 0)² and (x0 − 1)² (the same noise in both): the Pareto set is 0 <= x0 <= 1, its ends
  // the anchors; each frontier candidate is moved onto it near where it was, so the designs
  // spread over the segment.
  std::vector<double> points = receiver->points;
  ASSERT_GE(points.size(), 5u);
  std::sort(points.begin(), points.end());
  EXPECT_NEAR(points.front(), 0.0, 0.01);
  EXPECT_NEAR(points.back(), 1.0, 0.01);
  for (size_t i = 1; i < points.size(); ++i) EXPECT_LE(points[i] - points[i - 1], 0.3);
}

TEST(StochasticSolve, ProblemWithoutObjectivesFindsTheFeasibleDesignNearestItsGuess) {
  auto problem = std::make_shared<Problem>();
  problem->objectives = 0;
  problem->constrained = true;
  auto receiver = std::make_shared<Receiver>();
  receiver->go = true;
  const auto status = solve(problem, receiver).value();
  EXPECT_TRUE(status == SUCCESS || status == IMPROVED) << EnumWrapper<OptimizerStatusEnum>(status).toString();
  // The nearest design to (0.5, 1) with x0 + x1 >= 2 is (0.75, 1.25); the sample's mean noise
  // (0 over whole cycles) moves it along (1, 1).
  ASSERT_EQ(receiver->points.size(), 1u);
  EXPECT_NEAR(receiver->points[0], 0.75, 0.05);
  EXPECT_NEAR(receiver->second[0] - receiver->points[0], 0.5, 1e-3);
  EXPECT_FALSE(receiver->withObjectives);  // the artificial objective stays inside
}

TEST(StochasticSolve, ProblemWithoutSampleStreamRefused) {
  auto problem = std::make_shared<Problem>();
  problem->withStream = false;
  auto receiver = std::make_shared<Receiver>();
  receiver->go = true;
  EXPECT_EQ(testing::whatOf<InvalidProblem>([&] { solve(problem, receiver); }),
            "Stochastic problem provides no sample iterator");
}

}  // namespace
}  // namespace qx::opt

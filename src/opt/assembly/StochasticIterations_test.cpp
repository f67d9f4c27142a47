// The stochastic iteration loop over the assembled optimizer with the real nested manager:
// how a chance-constrained run starts and ends at a capped sample size, the budget, the
// premature end at a design already good enough (and never at one solved for a looser chance
// regulator), and the tolerance schedule that never grows.

#include "opt/assembly/AssemblyTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/stochastic/StochasticIterations.h"
#include "opt/stochastic/StochasticSolverSettings.h"
#include "opt/stochastic/StochasticTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

using testing::LogRecorder;

// Realization k of a fixed stream of standard normals (Box-Muller over a hash of k).
double normalAt(int k) {
  uint64_t s = uint64_t(k) * 0x9E3779B97F4A7C15ULL + 12345;
  const auto next = [&] {
    s ^= s >> 30, s *= 0xBF58476D1CE4E5B9ULL, s ^= s >> 27, s *= 0x94D049BB133111EBULL, s ^= s >> 31;
    return (double(s >> 11) + 0.5) / 9007199254740992.0;
  };
  const double u = next(), v = next();
  return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
}

// chance: minimize x on [0, 10] with P(x + ξ < 1) ≤ 0.1; otherwise minimize
// x² + noise·ξ on [−5, 5] without constraints.
class Problem : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return 1; }
  void defineBounds(double* lower, double* upper) override {
    lower[0] = chance ? 0.0 : -5.0;
    upper[0] = chance ? 10.0 : 5.0;
  }
  int32_t constraintsCount() override { return chance ? 1 : 0; }
  void defineConstraintsBounds(double* lower, double* upper) override {
    lower[0] = 1.0, upper[0] = 3.4028234663852886e38;
  }
  void defineConstraintsTypes(int32_t* types, double* alphas) override {
    types[0] = ExternalUserProblemEnums::CHANCE_CONSTRAINT;
    alphas[0] = 0.1;
  }
  SampleIteratorPtr initialSampleIterator() override { return std::make_shared<testing::StreamIterator>(); }
  double xi(const SampleIteratorPtr& s) const { return normalAt(testing::streamIndex(s)); }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr s) override {
    ++evaluations;
    out[0] = chance ? x[0] : x[0] * x[0] + noise * xi(s);
  }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr s) override {
    out[0] = x[0] + xi(s);
  }
  bool chance = true;
  double noise = 0.0;
  long evaluations = 0;
};

// x² + noise·ξ on [−5, 5] without constraints.
std::shared_ptr<Problem> unconstrained(double noise) {
  auto problem = std::make_shared<Problem>();
  problem->chance = false;
  problem->noise = noise;
  return problem;
}

struct Loop {
  explicit Loop(std::shared_ptr<Problem> p) : problem(std::move(p)), options(testing::rootOptions()) {}

  EnumWrapper<OptimizerStatusEnum> run(int sampleSize, int budget = -1) {
    StochasticSolverSettings settings(options);
    OptimizationProblemDetails details(options, nullptr);
    N = sampleSize;
    objectivesBudget = budget;
    StochasticIterationsRequest request;
    request.sampleSize = &N;
    request.objectivesBudget = &objectivesBudget;
    request.constraintsBudget = &constraintsBudget;
    EnumWrapper<OptimizerStatusEnum> status = SUCCESS;
    std::shared_ptr<SurrogateTraits> traits;
    return runStochasticIterations(settings, status, problem, nullptr, details.createConvergence(), solution,
                                   uncertainty, request, traits, nullptr);
  }
  void set(const std::string& name, double value) { ASSERT_TRUE(options->setValue(name, value)); }
  void set(const std::string& name, int value) { ASSERT_TRUE(options->setValue(name, value)); }
  void set(const std::string& name, bool value) { ASSERT_TRUE(options->setValue(name, value)); }

  std::shared_ptr<Problem> problem;
  std::shared_ptr<OptionsList> options;
  SolutionEstimate solution, uncertainty;
  int N = 0, objectivesBudget = -1, constraintsBudget = -1;
};

// The objective tolerances of the "Tolerances:" lines, in order.
std::vector<double> objectiveTolerances(const LogRecorder& log) {
  std::vector<double> out;
  for (const std::string& line : log.containing("Tolerances:   f = ")) {
    const auto at = line.find("f = ");
    out.push_back(std::stod(line.substr(at + 4)));
  }
  return out;
}

TEST(StochasticIterations, ChanceConstrainedRunFromTwiceTheStartToTheCappedSize) {
  LogRecorder log({LoggingFacilityEnum::StochasticSolver});
  Loop loop(std::make_shared<Problem>());
  loop.set("/Algorithms/StochasticSolver/maximal_sample_size", 80);
  // 0.1 / (0.1 · 0.025²) = 1600 realizations would be needed (1599.99… in doubles, truncated).
  EXPECT_EQ(loop.run(10).value(), IMPROVED);
  EXPECT_EQ(loop.N, 80);
  EXPECT_EQ(
      log.containing("Maximal allowed sample size 80 is smaller than required 1599: expecting inaccuracies").size(),
      1u);
  ASSERT_FALSE(log.containing("Iteration 0,  sample size ").empty());
  EXPECT_NE(log.containing("Iteration 0,  sample size ")[0].find("Iteration 0,  sample size 20, mode: normal"),
            std::string::npos);
  ASSERT_FALSE(log.containing("Tolerances:").empty());
  EXPECT_NE(log.containing("Tolerances:")[0].find("reg = 0.5"), std::string::npos);
  EXPECT_EQ(log.containing("Maximal sample size reached, cannot improve statistics").size(), 1u);
  EXPECT_EQ(log.containing("FINISHED with IMPROVED status [sample size 80]").size(), 1u);
  const std::vector<double> f = objectiveTolerances(log);
  for (size_t i = 1; i < f.size(); ++i) EXPECT_LE(f[i], f[i - 1]);
  ASSERT_EQ(loop.solution.x.size(), 1u);
  // Feasible side of the quantile 2.2815516, within what 80 realizations and the regulator allow.
  EXPECT_GT(loop.solution.x[0], 2.0);
  EXPECT_LT(loop.solution.x[0], 3.0);
}

TEST(StochasticIterations, BudgetSpentByTheSubSolvesEndsTheRun) {
  LogRecorder log({LoggingFacilityEnum::StochasticSolver, LoggingFacilityEnum::OptimizationManager});
  auto problem = unconstrained(1.0);
  Loop loop(problem);
  EXPECT_EQ(loop.run(10, 50).value(), MAXIMAL_ITERATIONS_REACHED);
  EXPECT_EQ(log.containing("Maximal allowed budget exhausted").size(), 1u);
  EXPECT_LT(loop.objectivesBudget, 1);
  // Every sub-solve is handed in budget mode; the nested manager lifts the restriction of a
  // cheap problem, which is what it logs.
  const size_t subSolves = log.containing("Stochastic problem tuning at sample size").size();
  EXPECT_GE(subSolves, 1u);
  EXPECT_EQ(log.containing("Budget restriction DISABLED for input CHEAP problem").size(), subSolves);
}

TEST(StochasticIterations, UnlimitedRunLeavesTheSubSolvesOutOfBudgetMode) {
  LogRecorder log({LoggingFacilityEnum::StochasticSolver, LoggingFacilityEnum::OptimizationManager});
  auto problem = unconstrained(1.0);
  Loop loop(problem);
  loop.set("/Algorithms/StochasticSolver/maximal_sample_size", 40);
  loop.run(10);
  EXPECT_FALSE(log.containing("Stochastic problem tuning at sample size").empty());
  EXPECT_TRUE(log.containing("Budget restriction DISABLED").empty());
}

TEST(StochasticIterations, TolerancesShrinkAsTheSampleGrows) {
  LogRecorder log({LoggingFacilityEnum::StochasticSolver});
  auto problem = unconstrained(1.0);
  Loop loop(problem);
  EXPECT_EQ(loop.run(10).value(), SUCCESS);
  // The mean of x² + ξ is known within 0.025 once σ/√N = 1/√N is: N ≥ 1600.
  EXPECT_GE(loop.N, 1600);
  ASSERT_EQ(loop.solution.x.size(), 1u);
  EXPECT_NEAR(loop.solution.x[0], 0.0, 0.01);
  const std::vector<double> f = objectiveTolerances(log);
  ASSERT_GE(f.size(), 2u);
  for (size_t i = 1; i < f.size(); ++i) EXPECT_LE(f[i], f[i - 1]);
  EXPECT_LT(f.back(), f.front());
}

TEST(StochasticIterations, GoodStartingDesignEndsBeforeAnySubSolve) {
  LogRecorder log({LoggingFacilityEnum::StochasticSolver});
  auto problem = unconstrained(1e-6);
  Loop loop(problem);
  loop.set("/Algorithms/StochasticSolver/allow_premature_termination", true);
  loop.solution.x = {0.0};
  EXPECT_EQ(loop.run(10).value(), SUCCESS);
  EXPECT_EQ(log.containing("Seems that we converged to proper solution, finishing").size(), 1u);
  EXPECT_TRUE(log.containing("Stochastic problem tuning at sample size").empty());
}

// The chance regulator smooths the indicator: a design solved while the regulator is large sits
// well inside the feasible side (x ≈ 2.68 at 0.46). Once the regulator has dropped to its
// minimum, that design's statistics are within tolerance, yet it is not the answer of the
// problem now posed; the run goes on to the quantile 1 + q(0.9) = 2.2815516 (near 2.39 at the
// default minimal regulator 0.025, as the smoothed estimate is conservative).
TEST(StochasticIterations, PrematureEndKeepsAwayFromDesignsOfALooserRegulator) {
  LogRecorder log({LoggingFacilityEnum::StochasticSolver});
  Loop loop(std::make_shared<Problem>());
  loop.set("/Algorithms/StochasticSolver/allow_premature_termination", true);
  EXPECT_EQ(loop.run(10).value(), SUCCESS);
  ASSERT_EQ(loop.solution.x.size(), 1u);
  EXPECT_NEAR(loop.solution.x[0], 2.39, 0.1);
  // Every premature end takes a design of a sub-solve at the final regulator.
  const auto tolerances = log.containing("Tolerances:");
  ASSERT_GE(tolerances.size(), 2u);
  if (!log.containing("Seems that we converged to proper solution, finishing").empty()) {
    const std::string last = tolerances.back(), before = tolerances[tolerances.size() - 2];
    EXPECT_EQ(last.substr(last.find("reg = ")), before.substr(before.find("reg = ")));
  }
}

}  // namespace
}  // namespace qx::opt

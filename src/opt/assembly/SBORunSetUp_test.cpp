// The set-up of a surrogate-based run over the real option set and models.

#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qx::opt {
namespace {

using testing::LogRecorder;

std::shared_ptr<OptionsList> allOptions() {
  installOptimizer();
  return std::make_shared<OptionsList>(Registry::instance());
}

// (x0 − 1)² + (x1 + 0.5)² on [−2, 2]² with the given objective cost, and the given constraints
// x0 + x1 ≥ 1 by cost.
class Quadratic : public UserProblemInterface {
 public:
  int32_t objectives = 1;
  int32_t objectiveCost = 1;
  std::vector<int32_t> constraintCosts;
  int32_t variablesCount() override { return 2; }
  void defineBounds(double* l, double* u) override { l[0] = l[1] = -2, u[0] = u[1] = 2; }
  int32_t objectivesCount() override { return objectives; }
  void defineObjectivesCosts(int32_t* c) override { std::fill(c, c + objectives, objectiveCost); }
  int32_t constraintsCount() override { return int32_t(constraintCosts.size()); }
  void defineConstraintsCosts(int32_t* c) override { std::copy(constraintCosts.begin(), constraintCosts.end(), c); }
  void defineConstraintsBounds(double* l, double* u) override {
    for (size_t j = 0; j < constraintCosts.size(); ++j) l[j] = 1.0, u[j] = 3.4028234663852886e38;
  }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    out[0] = (x[0] - 1) * (x[0] - 1) + (x[1] + 0.5) * (x[1] + 0.5);
  }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    for (size_t j = 0; j < constraintCosts.size(); ++j) out[j] = x[0] + x[1];
  }
};

class Stop : public UserProgressInterface {
 public:
  void reportIntermediateResults(int32_t, int32_t, const DesignStatus*, const DesignVectorRef*, const DesignVectorRef*,
                                 const DesignVectorRef*, const DesignVectorRef*) override {}
  bool watch(bool, bool) override { return false; }
};

struct RunFixture {
  std::shared_ptr<OptionsList> options = allOptions();
  std::shared_ptr<const Convergence> convergence = convergenceAt(0.5);
  std::shared_ptr<const Convergence> convergenceAt(double intensity) const {
    OptimizationProblemDetails details(options, nullptr);
    details.setGlobalPhaseIntensity(intensity);
    return details.createConvergence();
  }
  ProbabilityImprovement::RunState state;
  EnumWrapper<OptimizerStatusEnum> status{OptimizerStatusEnum::SUCCESS};
  bool run(std::shared_ptr<UserProblemInterface> p, int budget, std::shared_ptr<UserProgressInterface> w = nullptr) {
    const ProbabilityImprovement pi(options);
    return pi.setUpRun(state, status, p, w, convergence, budget, nullptr, nullptr, nullptr);
  }
};

TEST(SBORunSetUp, RefusesProblemsWithoutExpensiveResponses) {
  struct Case {
    int32_t objectiveCost;
    std::vector<int32_t> constraintCosts;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{{0, {}, "No expensive observables found!"},
                                         {0, {0}, "No expensive observables found!"},
                                         {2, {}, "Illegal objective cost value"},
                                         {1, {3}, "Illegal constraint cost value"}}) {
    RunFixture s;
    auto p = std::make_shared<Quadratic>();
    p->objectiveCost = c.objectiveCost;
    p->constraintCosts = c.constraintCosts;
    EXPECT_EQ(testing::whatOf<Exception>([&] { s.run(p, 40); }), c.message);
  }
}

TEST(SBORunSetUp, BeginsAnExpensiveQuadraticAndAConstraintProblem) {
  {
    RunFixture s;
    LogRecorder log({LoggingFacilityEnum::SBO});
    ASSERT_TRUE(s.run(std::make_shared<Quadratic>(), 40));
    EXPECT_EQ(s.state.budget.budget, 40);
    EXPECT_TRUE(s.state.budget.explicitly);
    EXPECT_EQ(log.containing("BEGIN SBO optimization: mode NORMAL, type EI, kind CUSTOM").size(), 1u);
    EXPECT_TRUE(s.state.criterion != nullptr);
    EXPECT_EQ(s.state.expensiveCount, 1);
  }
  {
    // Scenario AUTO below intensity 0.01 runs as PI_STUPID.
    RunFixture s;
    s.convergence = s.convergenceAt(0.005);
    LogRecorder log({LoggingFacilityEnum::SBO});
    ASSERT_TRUE(s.run(std::make_shared<Quadratic>(), 40));
    EXPECT_EQ(
        log.containing("BEGIN SBO optimization: mode NORMAL, type PI, kind CUSTOM, using PI_STUPID scenarion").size(),
        1u);
    EXPECT_TRUE(s.state.targets.empty());
  }
  {
    RunFixture s;
    LogRecorder log({LoggingFacilityEnum::SBO});
    auto csp = std::make_shared<Quadratic>();
    csp->objectives = 0;
    csp->constraintCosts = {1};
    ASSERT_TRUE(s.run(csp, 30));
    EXPECT_EQ(log.containing("BEGIN SBO optimization: mode GLOBAL_FRP").size(), 1u);
    EXPECT_FALSE(s.state.criterion);
  }
  {
    RunFixture s;
    LogRecorder log({LoggingFacilityEnum::SBO});
    EXPECT_FALSE(s.run(std::make_shared<Quadratic>(), 40, std::make_shared<Stop>()));
    EXPECT_EQ(s.status.value(), OptimizerStatusEnum::USER_TERMINATED);
  }
}

}  // namespace
}  // namespace qx::opt

/*
 * Checks how the size of an integer design space is counted and how planBudget turns limits into a
 * budget. The blocks of the second test cover batch rounding, the cap on explicit budgets, finite
 * spaces with and without a full archive, and the limit on dimensions. They build their own plan
 * and log, because planBudget rewrites the plan it is given and the expected message counts are
 * exact.
 */
#include "opt/common/CommonTestSupport.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/sbo/SBOTestSupport.h"
#include "opt/solverapi/SBOBudgetModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace qx::opt {
namespace {

using testing::budgetOptions;

TEST(DesignSpaceLogVolume, CountsTheDesignsOfAnAllIntegerSpace) {
  const Eigen::VectorXd lower = Eigen::VectorXd::Zero(5), upper = Eigen::VectorXd::Constant(5, 3.0);
  const std::vector<int32_t> integers(5, 1);
  // Four integers for each of five variables make 4^5 = 1024 designs.
  EXPECT_DOUBLE_EQ(ProbabilityImprovement::designSpaceLogVolume(integers, lower, upper, 0.0), std::log(1024.0));
  EXPECT_DOUBLE_EQ(ProbabilityImprovement::designSpaceLogVolume(integers, lower, upper, 2.0), 2.0);
  const std::vector<int32_t> continuous{0};
  EXPECT_EQ(ProbabilityImprovement::designSpaceLogVolume(continuous, lower.head(1), upper.head(1), 0.0), -1.0);
  // For a space that is not all integer the carried value is taken as it stands, as there is no
  // count to compare it with.
  EXPECT_EQ(ProbabilityImprovement::designSpaceLogVolume(continuous, lower.head(1), upper.head(1), 7.5), 7.5);
  // A variable fixed at one value adds nothing.
  const Eigen::VectorXd fixed = Eigen::VectorXd::Constant(1, 2.0);
  EXPECT_EQ(ProbabilityImprovement::designSpaceLogVolume({1}, fixed, fixed, 0.0), 0.0);
}

TEST(PlanBudget, BatchesExplicitLimitsAndFiniteSpaces) {
  {
    testing::LogRecorder log({LoggingFacilityEnum::SBO});
    const ProbabilityImprovement pi(budgetOptions());
    ProbabilityImprovement::BudgetPlan plan;
    plan.n = 1;
    plan.intensity = 0.0;
    plan.search = 1;
    plan.chunk = 1;
    plan.batch = 4;
    // With n = 1 and search and chunk given, the training volume is the one part of the estimate
    // taken from the defaults.
    pi.planBudget(plan, nullptr);
    // Train 6 + one search point of one design = 7, rounded up to two batches of 4.
    EXPECT_EQ(log.containing("Batch size 4 allows to boost total budget to 8").size(), 1u);
    EXPECT_EQ(plan.budget, 8);
    EXPECT_FALSE(plan.explicitly);
  }
  {
    testing::LogRecorder log({LoggingFacilityEnum::SBO});
    const ProbabilityImprovement pi(budgetOptions());
    ProbabilityImprovement::BudgetPlan plan;
    plan.n = 2;
    // Above the limit of 4000 that holds without LSBO, so both the warning and the reduction are
    // expected.
    plan.explicitBudget = 5000;
    pi.planBudget(plan, nullptr);
    EXPECT_EQ(
        log.containing("Too large externally given evaluation count 5000, reduced to maximal allowed 4000").size(), 1u);
    EXPECT_EQ(plan.budget, 4000);
    EXPECT_TRUE(plan.explicitly);
  }
  {
    // Five integer variables on [0, 3]: 1024 designs cap the budget.
    testing::LogRecorder log({LoggingFacilityEnum::SBO});
    const ProbabilityImprovement pi(budgetOptions());
    ProbabilityImprovement::BudgetPlan plan;
    plan.n = 5;
    plan.explicitBudget = 3000;
    plan.logVolume = std::log(1024.0);
    // ln 1024 lies below ln 4000, so the size of the space becomes the limit, and the explicit
    // 3000 is cut to 1024.
    pi.planBudget(plan, nullptr);
    EXPECT_EQ(log.containing("Maximal budget is limited by 1024 (design space volume 1024, initial guesses 0)").size(),
              1u);
    EXPECT_EQ(plan.maximalBudget, 1024);
    EXPECT_EQ(plan.budget, 1024);
    EXPECT_FALSE(plan.spaceExhausted);

    // An initial archive holding every design ends the run.
    auto all = std::make_shared<LightDesignArchive>(5, 2000, 100);
    for (int i = 0; i < 1024; ++i) {
      Eigen::VectorXd x(5);
      // Writes i in base 4, one digit per variable, so the 1024 values of i reach each design
      // once: i = 27 gives (3, 2, 1, 0, 0).
      for (int j = 0, k = i; j < 5; ++j, k /= 4) x[j] = k % 4;
      DesignArchiveEntry e(x);
      all->insert(e);
    }
    // The rest of the block relies on a full archive: with one design fewer, planBudget would go
    // on with a budget of 1 instead of reporting an exhausted space.
    ASSERT_EQ(all->size(), 1024);
    // A fresh plan without an explicit budget shows that the finite space ends the planning for
    // estimated budgets as well.
    ProbabilityImprovement::BudgetPlan full;
    full.n = 5;
    full.logVolume = std::log(1024.0);
    pi.planBudget(full, all);
    EXPECT_TRUE(full.spaceExhausted);
    EXPECT_EQ(log.containing("Number of provided guesses 1024 EQUALS design space volume 1024").size(), 1u);
  }
  {
    testing::LogRecorder log({LoggingFacilityEnum::SBO});
    const ProbabilityImprovement pi(budgetOptions());
    ProbabilityImprovement::BudgetPlan plan;
    // 3000 evaluations are within the limit, so it is the 250 variables without LSBO, above the
    // allowed 200, that cause the refusal.
    plan.n = 250;
    plan.explicitBudget = 3000;
    EXPECT_EQ(testing::whatOf<UnsupportedProblem>([&] { pi.planBudget(plan, nullptr); }),
              "SBO methods do not support large scale problems");
  }
}

}  // namespace
}  // namespace qx::opt

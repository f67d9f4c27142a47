// The settings record read from the options: regulators put into order, the constraints
// tolerance floor and the mode parsed by name.

#include "opt/stochastic/StochasticSolverSettings.h"

#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/solverapi/ConvergenceOptions.h"

#include <gtest/gtest.h>

#include <memory>

namespace qx::opt {
namespace {

// The registry is built once and shared, while each call returns a new list, so values set by one
// case or test don't leak into the next.
std::shared_ptr<OptionsList> options() {
  static const auto registry = std::make_shared<const Registry>([](Registry& r) {
    registerConvergenceOptions(r);
    registerStochasticSolverOptions(r);
  });
  return std::make_shared<OptionsList>(registry);
}

// Exact comparison of doubles is fine here: the settings do no arithmetic on the options, they
// only pick one of two values with min or max.
TEST(StochasticSolverSettings, DefaultsAndOrderedRegulators) {
  struct Case {
    double minimalRegulator, maximalRegulator, minimalTuning, maximalTuning;
    double expectedMinimal, expectedMinimalTuning;
  };
  // In the second row min(0.45, 0.3) gives 0.3 and min(0.3, 0.2) gives 0.2, so only the minimal
  // regulators move; the maximal ones must come back as set. Equal partners, as in the third row's
  // 0.2 and 0.2, stay unchanged.
  const Case cases[] = {
      {0.025, 0.5, 0.1, 0.1, 0.025, 0.1},  // the defaults
      {0.45, 0.3, 0.3, 0.2, 0.3, 0.2},     // minimal above maximal: the maximal
      {0.2, 0.2, 0.05, 0.3, 0.2, 0.05},
  };
  for (const Case& c : cases) {
    auto list = options();
    const std::string p = stochasticSolverPrefix();
    ASSERT_TRUE(list->setValue(p + "minimal_chance_regulator", c.minimalRegulator));
    ASSERT_TRUE(list->setValue(p + "maximal_chance_regulator", c.maximalRegulator));
    ASSERT_TRUE(list->setValue(p + "minimal_chance_tuning_regulator", c.minimalTuning));
    ASSERT_TRUE(list->setValue(p + "maximal_chance_tuning_regulator", c.maximalTuning));
    const StochasticSolverSettings s(list);
    EXPECT_EQ(s.maximalChanceRegulator, c.maximalRegulator);
    EXPECT_EQ(s.minimalChanceRegulator, c.expectedMinimal);
    EXPECT_EQ(s.maximalChanceTuningRegulator, c.maximalTuning);
    EXPECT_EQ(s.minimalChanceTuningRegulator, c.expectedMinimalTuning);
  }
  // A fresh list without any set value, so the checks below pin the registered defaults; changing
  // a default means changing it here too.
  const StochasticSolverSettings s(options());
  EXPECT_EQ(s.maximalSampleSize, 50000);
  EXPECT_EQ(s.minimalEnlargementFactor, 1.25);
  EXPECT_EQ(s.maximalEnlargementFactor, 25.0);
  EXPECT_EQ(s.maximalToleranceReduction, 0.1);
  EXPECT_EQ(s.statisticsToTolerancesFactor, 0.1);
  EXPECT_EQ(s.mode.value(), StochasticProblemEnums::REDUCED);
  EXPECT_EQ(s.constraintsTolerance, 1e-05);
  EXPECT_EQ(s.enlargementFactors().maximal, 25.0);
  EXPECT_TRUE(s.logger);
  // The constructor obtains the logger itself but leaves the caller's context empty until a solve
  // sets it.
  EXPECT_FALSE(s.loggerData);
}

// The tolerance is set to exactly the floor, the boundary where max returns the same number from
// either side.
TEST(StochasticSolverSettings, ToleranceFloorAndModeByName) {
  auto list = options();
  ASSERT_TRUE(list->setValue("/Convergence/constraints_tolerance", 2.220446049250313e-12));
  ASSERT_TRUE(list->setValue(stochasticSolverPrefix() + "mode", "extended"));
  const StochasticSolverSettings s(list);
  EXPECT_EQ(s.constraintsTolerance, 2.220446049250313e-12);
  EXPECT_EQ(s.mode.value(), StochasticProblemEnums::EXTENDED);
}

}  // namespace
}  // namespace qx::opt

/*
 * Checks how a problem's settings record is built from options or from an enclosing solve's
 * Convergence, how its setters normalise values, and how an evaluation budget is derived from it.
 * A test changes options, constructs a record and reads it back through the getters or through
 * createConvergence. Options are read at construction, so a change has to come before the record
 * it is meant to affect. Log lines pile up in the fixture's appender during a test, so a count
 * needs a baseline or an earlier check that there were none.
 */
#include "opt/solverapi/OptimizationProblemDetails.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptionsList.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/SolverApiTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

namespace qx::opt {
namespace {

class OptimizationProblemDetailsTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so option changes made in one test do not reach
  // the next. The appender already exists here because its member initialiser runs at
  // construction.
  void SetUp() override {
    options = std::make_shared<OptionsList>(testing::solverApiTestRegistry());
    LoggerManager::instance()->configure(options);
    LoggerManager::instance()->setSingleAppender(appender);
  }
  // The LoggerManager instance outlives the fixture, so the appender set in SetUp is taken off
  // again before the next test installs its own.
  void TearDown() override { LoggerManager::instance()->removeAppenders(LoggingAppenderTypeEnum::ApiLogger); }

  std::shared_ptr<OptionsList> options;
  std::shared_ptr<testing::RecordingAppender> appender = std::make_shared<testing::RecordingAppender>();
};

// Most values are read through createConvergence, so one pass covers both reading the options and
// copying them to the Convergence. The doubles are compared exactly because they are carried over,
// not computed.
TEST_F(OptimizationProblemDetailsTest, TopLevelRecordFromDefaults) {
  OptimizationProblemDetails details(options, nullptr);
  const auto c = details.createConvergence();
  EXPECT_FALSE(c->gradientToleranceIsAbsolute());
  EXPECT_EQ(c->gradientTolerance(), 1e-05);
  EXPECT_EQ(c->coordinateTolerance(), 2.220446049250313e-12);
  EXPECT_EQ(c->objectiveTolerance(), 2.220446049250313e-12);
  EXPECT_EQ(c->robustGradientTolerance(), 0.0);
  EXPECT_EQ(c->robustObjectiveTolerance(), 0.025);
  EXPECT_EQ(c->robustConstraintsTolerance(), 0.025);
  EXPECT_EQ(c->constraintsTolerance(), 1.0);  // not the "constraints_tolerance" option
  EXPECT_EQ(c->maximalIterationsSetting(), 100000);
  EXPECT_EQ(c->maximalAmendAttempts(), 1);
  EXPECT_EQ(c->problemFlavor().value(), OptimizationProblemFlavorEnum::GENERIC);
  EXPECT_TRUE(c->exactLimits());
  EXPECT_EQ(c->auxiliaryValue(), -1.0);
  EXPECT_EQ(c->designSpaceLogVolume(), -1.0);
  EXPECT_EQ(c->auxiliaryCount(), -1);
  EXPECT_EQ(c->globalPhaseIntensity(), 0.5);
  EXPECT_TRUE(c->intensityIsAuto());
  EXPECT_TRUE(c->smoothObjectives());
  EXPECT_EQ(c->maximalConcurrency(), 1);
  EXPECT_TRUE(details.isExternal());
  EXPECT_TRUE(details.localSearchRequired());
  EXPECT_EQ(details.optimalSelection().value(), OPTIMAL_SELECTION_AUTO);
  EXPECT_EQ(details.optimalSelectionFiltering(), 0.25);
  // Silence here also shows that the default budget settings do not trigger the repair warning.
  EXPECT_TRUE(appender->lines().empty());
}

TEST_F(OptimizationProblemDetailsTest, BudgetRepair) {
  struct Case {
    bool mode;
    int functions, constraints;
    bool modeAfter;
    int functionsAfter, constraintsAfter;
    size_t warnings;
  };
  // One zero is enough to switch the mode off, and the other budget is then cleared too: (0, 50)
  // ends as (0, 0) with one warning. With the mode off, (30, 50) is also cleared, but silently,
  // since nothing was asked for that had to be refused.
  const Case cases[] = {
      {true, 0, 50, false, 0, 0, 1},
      {true, 30, 0, false, 0, 0, 1},
      {false, 30, 50, false, 0, 0, 0},
      {true, 30, 50, true, 30, 50, 0},
  };
  for (const Case& c : cases) {
    options->setValue("/OptimizationManager/budget_mode", c.mode);
    options->setValue("/OptimizationManager/functions_budget", c.functions);
    options->setValue("/OptimizationManager/constraints_budget", c.constraints);
    // The appender keeps the lines of earlier rows, so only the growth is compared. By the last
    // row it already holds two warnings, although that row must add none.
    const auto before = appender->lines().size();
    OptimizationProblemDetails details(options, nullptr);
    EXPECT_EQ(details.budgetMode(), c.modeAfter);
    EXPECT_EQ(details.functionsBudget(), c.functionsAfter);
    EXPECT_EQ(details.constraintsBudget(), c.constraintsAfter);
    const auto lines = appender->lines();
    // This has to be an ASSERT: it stops the test before back() could be called on an empty list.
    ASSERT_EQ(lines.size() - before, c.warnings);
    if (c.warnings) {
      EXPECT_EQ(lines.back().first, LoggingLevelEnum::Warn);
      EXPECT_NE(lines.back().second.find("Budget with vanishing evaluation counts makes no sense - disabled"),
                std::string::npos);
      EXPECT_NE(lines.back().second.find("OptimizationManager"), std::string::npos);
    }
  }
}

TEST_F(OptimizationProblemDetailsTest, OptimalSelectionText) {
  // The name is matched without regard to case.
  for (const char* text : {"reduced", "Reduced", "REDUCED"}) {
    options->setValue("/OptimizationManager/optimal_selection", text);
    EXPECT_EQ(OptimizationProblemDetails(options, nullptr).optimalSelection().value(), OPTIMAL_SELECTION_REDUCED);
  }
  // An unknown name makes the constructor itself throw, so no record comes into being; the message
  // quotes the text as it was given.
  options->setValue("/OptimizationManager/optimal_selection", "SOME");
  EXPECT_EQ(testing::whatOf<UnknownEnumName>([&] { OptimizationProblemDetails(options, nullptr); }),
            "Unknown OptimalSelection : SOME");
}

// Gives the parent values that differ from the options or the defaults, takes its Convergence,
// then changes the options. Each nested value thus reveals its source: the Convergence, the
// options read again, or a fixed choice.
TEST_F(OptimizationProblemDetailsTest, NestedRecordCopiesTheConvergence) {
  options->setValue("/OptimizationManager/strict_feasibility", true);
  options->setValue("/OptimizationManager/budget_mode", true);
  options->setValue("/OptimizationManager/functions_budget", 70);
  options->setValue("/OptimizationManager/constraints_budget", 40);
  options->setValue("/Convergence/maximal_iterations_minN", 50);
  options->setValue("/Convergence/maximal_iterations_maxN", 500);
  OptimizationProblemDetails parent(options, nullptr);
  parent.setConstraintsTolerance(-0.125);
  parent.setGradientToleranceIsAbsolute(true);
  parent.setProblemFlavor(OptimizationProblemFlavorEnum::QN_DESCENT);
  parent.setExactLimits(false);
  parent.setDiscreteSpaceLogSize(3.5);
  parent.setLocalSearchRequired(false);
  parent.setMaximalConcurrency(-7);
  // The Convergence must be taken before the options change below, as it carries the parent's
  // values into the nested record.
  const auto convergence = parent.createConvergence();

  options->setValue("/OptimizationManager/strict_feasibility", false);
  options->setValue("/OptimizationManager/optimal_selection", "none");
  options->setValue("/OptimizationManager/optimal_selection_filtering", 0.75);
  // A decoy: the nested record must keep 1e-05 from the Convergence and not pick up 0.5.
  options->setValue("/Convergence/gradient_tolerance", 0.5);
  OptimizationProblemDetails nested(options, convergence, nullptr);
  EXPECT_EQ(nested.constraintsTolerance(), 0.125);
  EXPECT_EQ(nested.gradientTolerance(), 1e-05);
  EXPECT_EQ(nested.problemFlavor().value(), OptimizationProblemFlavorEnum::QN_DESCENT);
  EXPECT_FALSE(nested.isExternal());
  EXPECT_EQ(nested.discreteSpaceLogSize(), 3.5);
  // The parent was set to false, so true can only come from the nested constructor.
  EXPECT_TRUE(nested.localSearchRequired());
  EXPECT_EQ(nested.optimalSelection().value(), OPTIMAL_SELECTION_NONE);
  EXPECT_EQ(nested.optimalSelectionFiltering(), 0.75);
  // The parent stored |-7| = 7, which lies within [1, 512] and so passes unclamped.
  EXPECT_EQ(nested.maximalConcurrency(), 7);
  EXPECT_EQ(nested.functionsBudget(), 70);
  EXPECT_EQ(nested.constraintsBudget(), 40);
  const auto copy = nested.createConvergence();
  EXPECT_TRUE(copy->gradientToleranceIsAbsolute());
  EXPECT_EQ(copy->iterationsDimensionLow(), 50);
  EXPECT_EQ(copy->iterationsDimensionHigh(), 500);
  // Limits are not exact in the copy: 100 per variable up to the lower threshold, 10 from the upper.
  EXPECT_EQ(copy->maximalIterations(50), 5000);
  EXPECT_EQ(copy->maximalIterations(500), 5000);
  // 275 is halfway between the thresholds 50 and 500, and 55 is halfway between the factors 100
  // and 10, giving 15125 iterations. The limit in between can therefore exceed the 5000 found at
  // both ends.
  EXPECT_EQ(copy->maximalIterations(275), 275 * 55);
  // Strict feasibility is re-read, and applies only to an external record.
  parent.setStrictFeasibility(true);
  // The stored setting is true but stays masked while the external flag is off; turning the flag
  // on below reveals it without setting it again.
  EXPECT_FALSE(parent.strictFeasibility());
  parent.setExactLimits(true);
  EXPECT_TRUE(parent.strictFeasibilityApplies());
  // Being external does not help here, because the nested record read strict_feasibility as false.
  nested.setExactLimits(true);
  EXPECT_FALSE(nested.strictFeasibility());
}

// Negative inputs tell the two rules apart: an intensity of -0.3 is clamped to 0.0, while a
// tolerance of -1e-6 becomes 1e-6.
TEST_F(OptimizationProblemDetailsTest, SettersStoreAbsoluteOrClampedValues) {
  OptimizationProblemDetails details(options, nullptr);
  details.setGlobalPhaseIntensity(-0.3);
  EXPECT_EQ(details.globalPhaseIntensity(), 0.0);
  details.setGlobalPhaseIntensity(7.0);
  EXPECT_EQ(details.globalPhaseIntensity(), 1.0);
  details.setGlobalPhaseIntensity(0.4);
  EXPECT_EQ(details.globalPhaseIntensity(), 0.4);
  details.setCoordinateTolerance(-1e-6);
  EXPECT_EQ(details.coordinateTolerance(), 1e-6);
  details.setObjectiveTolerance(-2e-6);
  EXPECT_EQ(details.objectiveTolerance(), 2e-6);
  details.setGradientTolerance(-1e-6);
  EXPECT_EQ(details.gradientTolerance(), 1e-6);
  details.setMaximalIterations(-50);
  EXPECT_EQ(details.maximalIterations(), 50);
  // INT_MIN has no positive counterpart in int, so a plain negation would overflow; the setter
  // gives INT_MAX instead.
  details.setMaximalIterations(INT_MIN);
  EXPECT_EQ(details.maximalIterations(), INT_MAX);
  details.setMaximalAmendAttempts(-3);
  // The record has no getter for this limit, so it is read through the Convergence.
  EXPECT_EQ(details.createConvergence()->maximalAmendAttempts(), 3);
  details.setMaximalConcurrency(0);
  EXPECT_EQ(details.maximalConcurrency(), 1);
  details.setMaximalConcurrency(10000);
  EXPECT_EQ(details.maximalConcurrency(), 512);
  details.setBudgetMode(true);
  EXPECT_TRUE(details.budgetMode());
  details.setSecondAdditionalReal(2.0);
  EXPECT_EQ(details.discreteSpaceLogSize(), 2.0);
}

// Supplies just the counts by which effectiveBudget picks its rule. Its evaluateObjectives writes
// no output, so it suits only code that never evaluates the problem.
class CountedProblem : public UserProblemInterface {
 public:
  CountedProblem(int objectives, int constraints) : objectives_(objectives), constraints_(constraints) {}
  int32_t variablesCount() override { return 1; }
  int32_t objectivesCount() override { return objectives_; }
  int32_t constraintsCount() override { return constraints_; }
  void evaluateObjectives(const double*, double*, const int32_t*, SampleIteratorPtr) override {}

 private:
  int objectives_, constraints_;
};

TEST_F(OptimizationProblemDetailsTest, EffectiveBudget) {
  options->setValue("/OptimizationManager/budget_mode", true);
  options->setValue("/OptimizationManager/functions_budget", 100);
  options->setValue("/OptimizationManager/constraints_budget", 40);
  const OptimizationProblemDetails details(options, nullptr);
  OptimizationManagerInterface sink(true);
  const auto logger = LoggerManager::getLogger(LoggingFacilityEnum::OptimizationManager);
  // With budgets 100 and 40, the rows give min(100, 40) = 40, then 100 alone, then 40 alone, then
  // the smaller again when the problem has neither objectives nor constraints.
  const struct { int objectives, constraints, budget; } cases[] = {{2, 3, 40}, {1, 0, 100}, {0, 2, 40}, {0, 0, 40}};
  for (const auto& c : cases) {
    CountedProblem problem(c.objectives, c.constraints);
    EXPECT_EQ(effectiveBudget(details, problem, logger, nullptr, &sink), c.budget);
  }
  EXPECT_TRUE(appender->lines().empty());
  EXPECT_TRUE(sink.diagnostics()->empty());

  // INT_MIN is not zero, so construction leaves budget mode on. Its magnitude, 2147483648, does
  // not fit an int and is capped at 2147483647. The value is spelled as a difference because the
  // literal 2147483648 would not be an int.
  options->setValue("/OptimizationManager/constraints_budget", -2147483647 - 1);
  const OptimizationProblemDetails wide(options, nullptr);
  CountedProblem constrained(0, 1);
  EXPECT_EQ(effectiveBudget(wide, constrained, logger, nullptr, &sink), 2147483647);

  options->setValue("/OptimizationManager/budget_mode", false);
  OptimizationProblemDetails off(options, nullptr);
  CountedProblem problem(1, 1);
  // Budget mode off is an ordinary case: it gives -1 without a log line, unlike the refused budget
  // below.
  EXPECT_EQ(effectiveBudget(off, problem, logger, nullptr, &sink), -1);
  EXPECT_TRUE(appender->lines().empty());
  // The repair belongs to construction, so the setter can turn the mode on while both budgets are
  // 0. effectiveBudget has to catch this state itself.
  off.setBudgetMode(true);  // with both budgets 0
  EXPECT_EQ(effectiveBudget(off, problem, logger, nullptr, &sink), -1);
  const auto lines = appender->texts();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Factually illegal budget: f 0, c 0 -> 0 "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Removing budget restrictions!"), std::string::npos) << lines[1];
  // Only the first of the two lines reaches the sink. Its text is compared whole, so the facility
  // prefix and the trailing space are part of what is expected.
  ASSERT_EQ(sink.diagnostics()->size(), 1u);
  EXPECT_EQ(sink.diagnostics()->front().severity, 1);
  EXPECT_EQ(sink.diagnostics()->front().message, "OptimizationManager: Factually illegal budget: f 0, c 0 -> 0 ");
}

}  // namespace
}  // namespace qx::opt

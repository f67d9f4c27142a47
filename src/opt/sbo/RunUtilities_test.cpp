/*
 * Checks the run utilities through tables of cases, each row holding the inputs and the expected
 * outcome. Small fake problems and a fake surrogate model supply controlled answers, such as NaN,
 * infinity, refusals, exceptions and call counts, so a test can tell whether a value was computed,
 * taken from an archive or never asked for. Where the log matters, a recorder is created for each
 * case before the call, so that lines of different cases do not mix. Output arguments often start
 * with values that the call has to overwrite.
 */
#include "opt/common/CommonTestSupport.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/sbo/SBOTestSupport.h"
#include "opt/sbo/SurrogateModelBuilder.h"
#include "opt/surrogate/SurrogateModelInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <stdexcept>
#include <vector>

namespace qx::opt {
namespace {

using testing::budgetOptions;

// Serves both as a bad response value and as the mark for "no override" in the uncertainty tests.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Two variables; objectives (x0 + x1, NaN when x0 > 5, else x0 · x1) and the constraint
// x0 − x1, which is infinite when x1 < −5. Counts its calls.
class TwoResponseProblem : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return 2; }
  int32_t objectivesCount() override { return 2; }
  int32_t constraintsCount() override { return 1; }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    // The counters show whether a call reached the problem at all, which the returned values alone
    // could not prove.
    ++objectiveCalls;
    out[0] = x[0] + x[1];
    // Only the second objective turns NaN, so the same point can be kept or dropped depending on
    // the cost given to that objective.
    out[1] = x[0] > 5 ? kNaN : x[0] * x[1];
  }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    ++constraintCalls;
    out[0] = x[1] < -5 ? std::numeric_limits<double>::infinity() : x[0] - x[1];
  }
  int objectiveCalls = 0;
  int constraintCalls = 0;
};

// One row for a single evaluation: the point, the costs and the budget state go in; the answer,
// the sizes of both value groups, the new count and the closing log line come out.
struct SingleCase {
  const char* name;
  Eigen::Vector2d x;
  std::vector<int32_t> objectiveCosts;
  int countBefore, budget;
  bool answer;
  // A size of 0 means that the group was dropped or never evaluated.
  int fSize, cSize, countAfter;
  const char* closingLine;
};

// The two groups are judged apart: at (6, 2) the objectives are (8, NaN) and the constraint is 4,
// so an expensive NaN empties f while c keeps its value. At (1, -6) the constraint is infinite,
// and c is emptied while f stays.
TEST(EvaluateSingle, KeepsOnlyGroupsWhoseExpensiveValuesAreFinite) {
  const std::vector<SingleCase> cases = {
      {"defined design", {1, 2}, {1, 1}, 0, 4, true, 2, 1, 1, "Done  SINGLE evaluation"},
      {"cheap NaN objective kept", {6, 2}, {1, 0}, 0, 4, true, 2, 1, 1, "Done  SINGLE evaluation (NaN/Inf design)"},
      {"expensive NaN objective dropped",
       {6, 2},
       {1, 1},
       0,
       4,
       true,
       0,
       1,
       1,
       "Done  SINGLE evaluation (NaN/Inf design)"},
      {"infinite expensive constraint dropped",
       {1, -6},
       {1, 1},
       2,
       4,
       true,
       2,
       0,
       3,
       "Done  SINGLE evaluation (NaN/Inf design)"},
      {"budget spent",
       {1, 2},
       {1, 1},
       4,
       4,
       false,
       0,
       0,
       4,
       "Done  SINGLE evaluation (NOT evaluated - too short in budget)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogRecorder log({LoggingFacilityEnum::SBO});
    const ProbabilityImprovement pi(budgetOptions());
    auto problem = std::make_shared<TwoResponseProblem>();
    // The entry starts with old values of 9 in both groups, so an empty group afterwards proves
    // that they were cleared.
    DesignArchiveEntry entry(c.x, Eigen::Vector2d(9, 9), Eigen::VectorXd::Constant(1, 9));
    int count = c.countBefore;
    // The single constraint is expensive in every row, and the null archive forces the way through
    // the budget check.
    EXPECT_EQ(pi.evaluateSingle(entry, problem, 2, 1, count, c.budget, c.objectiveCosts, {1}, nullptr), c.answer);
    EXPECT_EQ(entry.f.size(), c.fSize);
    EXPECT_EQ(entry.c.size(), c.cSize);
    EXPECT_EQ(count, c.countAfter);
    // A refused evaluation must not touch the problem, and an accepted one asks for the objectives
    // once.
    EXPECT_EQ(problem->objectiveCalls, c.answer ? 1 : 0);
    EXPECT_EQ(log.containing("Start SINGLE evaluation").size(), 1u);
    const auto closing = log.containing("Done  SINGLE evaluation");
    ASSERT_EQ(closing.size(), 1u);
    EXPECT_NE(closing[0].find(c.closingLine), std::string::npos) << closing[0];
    // A substring search would also accept the plain closing line when a NaN/Inf remark follows
    // it, so the plain case checks that no bracket appears.
    if (std::string(c.closingLine).find('(') == std::string::npos) {
      EXPECT_EQ(closing[0].find('('), std::string::npos);
    }
    // Only the first objective is compared, because the second may be a kept NaN, which equals
    // nothing.
    if (c.fSize == 2) {
      EXPECT_DOUBLE_EQ(entry.f[0], c.x[0] + c.x[1]);
    }
  }
}

// The archive has to win over a spent budget, which holds only while the lookup comes before the
// budget check.
TEST(EvaluateSingle, AnswersAKnownDesignFromTheArchiveEvenWithTheBudgetSpent) {
  const ProbabilityImprovement pi(budgetOptions());
  auto problem = std::make_shared<TwoResponseProblem>();
  auto known = std::make_shared<LightDesignArchive>(2, 100, 10);
  // The stored values differ from what the problem would compute at (1, 2), namely 3, 2 and -1, so
  // the result shows where it came from.
  DesignArchiveEntry stored(Eigen::Vector2d(1, 2), Eigen::Vector2d(-1, -2), Eigen::VectorXd::Constant(1, -3));
  known->insert(stored);
  DesignArchiveEntry entry{Eigen::Vector2d(1, 2)};
  // The count already equals the budget of 4, so an unknown design would be refused here.
  int count = 4;
  EXPECT_TRUE(pi.evaluateSingle(entry, problem, 2, 1, count, 4, {1, 1}, {1}, known));
  EXPECT_EQ(count, 4);
  EXPECT_EQ(problem->objectiveCalls, 0);
  EXPECT_EQ(entry.f, Eigen::Vector2d(-1, -2));
  EXPECT_EQ(entry.c[0], -3);
}

TEST(RunPointUtilities, SegmentPointRoundsIntegerCoordinatesToEven) {
  const Eigen::Vector2d a(1, 2), b(4, 3);
  // The midpoint is (2.5, 2.5). Only the listed coordinate is rounded, and the tie goes down to
  // the even 2, where rounding half up would give 3.
  EXPECT_EQ(ProbabilityImprovement::segmentPoint(0.5, a, b, {1}), Eigen::Vector2d(2.5, 2));
  EXPECT_EQ(ProbabilityImprovement::segmentPoint(0.5, a, b, {}), Eigen::Vector2d(2.5, 2.5));
  EXPECT_EQ(ProbabilityImprovement::segmentPoint(0.5, a, b, {0, 1}), Eigen::Vector2d(2, 2));
  // At one third of the way coordinate 0 is 1 + 3/3 = 2, already an integer, while the free
  // coordinate keeps its fraction.
  EXPECT_EQ(ProbabilityImprovement::segmentPoint(1.0 / 3.0, a, b, {0}), Eigen::Vector2d(2, 2 + 1.0 / 3.0));
}

TEST(RunPointUtilities, TimingRatioNeedsBothCounts) {
  using T = ProbabilityImprovement::TimingEstimate;
  // The totals are 3 × 2.0 = 6 and 4 × 0.5 = 2, hence the ratio 3. The mean comes first in the
  // initializer and the count second.
  EXPECT_DOUBLE_EQ(ProbabilityImprovement::timingRatio(T{2.0, 3}, T{0.5, 4}), 3.0);
  // A zero count on either side must give the marker -1, not a division by zero or a ratio of 0.
  EXPECT_EQ(ProbabilityImprovement::timingRatio(T{2.0, 0}, T{0.5, 4}), -1.0);
  EXPECT_EQ(ProbabilityImprovement::timingRatio(T{2.0, 3}, T{0.5, 0}), -1.0);
}

// Variable 0 has the levels (0, 1, 3), variable 1 none (the default query throws), variable 2
// levels whose definition throws.
class SteppedProblem : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return 3; }
  // The exceptions come from two places, the count query for variable 1 and the level query for
  // variable 2, so both calls inside the guarded block are covered.
  int32_t steppedLevelsCount(int32_t variable) override {
    if (variable == 1) throw std::runtime_error("no levels");
    return 3;
  }
  void defineSteppedLevels(int32_t variable, double* levels) override {
    if (variable == 2) throw std::runtime_error("broken levels");
    levels[0] = 0;
    levels[1] = 1;
    levels[2] = 3;
  }
  void evaluateObjectives(const double*, double* out, const int32_t*, SampleIteratorPtr) override { out[0] = 0; }
};

TEST(RunPointUtilities, SnapsSteppedVariablesToTheNearestLevel) {
  SteppedProblem problem;
  // The values 2.0 and 0.5 lie midway between two levels and go to the earlier one. The values -7
  // and 9 lie outside the levels and go to the nearest end.
  const std::vector<std::pair<double, double>> cases = {{2.0, 1.0}, {2.1, 3.0}, {-7, 0}, {0.5, 0}, {9, 3}};
  for (const auto& [before, after] : cases) {
    // The other two variables keep 0.7 although their queries throw, which also shows that a
    // failure does not stop the snapping of the rest.
    Eigen::VectorXd x = Eigen::Vector3d(before, 0.7, 0.7);
    snapToSteppedLevels(problem, x);
    EXPECT_EQ(x, Eigen::VectorXd(Eigen::Vector3d(after, 0.7, 0.7))) << before;
  }
}

// One row for the seen-design check, with the expected answer and whether the stepped levels were
// what decided it.
struct SeenCase {
  const char* name;
  Eigen::Vector3d x;
  // When false, a null problem is passed and the comparison by levels is left out.
  bool stepped;
  bool seen, bySteppedLevels;
};

TEST(RunPointUtilities, SeenDesignsRepeatATrainingDesignOrItsSteppedLevels) {
  SteppedProblem problem;
  LightDesignArchive training(3, 100000, 1000);
  // The second design is far from all the cases, so the first one is the nearest and decides the
  // comparison by levels.
  for (const Eigen::Vector3d& x : {Eigen::Vector3d(2.9, 0.7, 0.7), Eigen::Vector3d(0.0, 5.0, 5.0)}) {
    DesignArchiveEntry e(x, Eigen::VectorXd::Constant(1, 1.0), Eigen::VectorXd());
    training.insertIfNotFull(e);
  }
  // The row at 2.9, 0.7, 0.75 is 0.05 away and falls under the minimal length of 0.1. The value
  // 1.4 snaps to 1, not 3, and a free value of 0.9 against 0.7 remains different after snapping,
  // so neither of those is seen.
  const std::vector<SeenCase> cases = {
      {"held design", {2.9, 0.7, 0.7}, true, true, false},
      {"within the minimal length", {2.9, 0.7, 0.75}, true, true, false},
      // 2.1 and 2.9 both snap to the level 3; the other variables have no usable levels.
      {"same stepped level", {2.1, 0.7, 0.7}, true, true, true},
      {"same level, no stepped variables", {2.1, 0.7, 0.7}, false, false, false},
      {"other stepped level", {1.4, 0.7, 0.7}, true, false, false},
      {"same level, other free value", {2.1, 0.9, 0.7}, true, false, false},
  };
  for (const SeenCase& c : cases) {
    // The flag starts as true, so an answer of false shows that the function resets it.
    bool bySteppedLevels = true;
    const DesignArchiveEntry d(c.x, Eigen::VectorXd::Constant(1, 1.0), Eigen::VectorXd());
    EXPECT_EQ(isSeenDesign(d, training, 0.1, c.stepped ? &problem : nullptr, bySteppedLevels), c.seen) << c.name;
    EXPECT_EQ(bySteppedLevels, c.bySteppedLevels) << c.name;
  }
  // An empty archive has no nearest design; the answer is no, and the flag must still be reset.
  LightDesignArchive empty(3, 100000, 1000);
  bool bySteppedLevels = true;
  EXPECT_FALSE(isSeenDesign(DesignArchiveEntry(Eigen::Vector3d(2.9, 0.7, 0.7), Eigen::VectorXd(), Eigen::VectorXd()),
                            empty, 0.1, &problem, bySteppedLevels));
  EXPECT_FALSE(bySteppedLevels);
}

// Objectives (expensive, cheap, expensive) and constraints (expensive, cheap): the
// uncertainty of objective i is 0.1 × (i + 1) + x0, of constraint i 1 + i + x0, where no
// override is set; each query counts its calls and is refused while its refuse flag is set.
class UncertainProblem : public UserProblemInterface {
 public:
  // A NaN entry means that the formula answers for that output. A test can therefore not inject
  // NaN as a response through these fields and uses infinity for that purpose.
  Eigen::Vector3d objectiveOverride = Eigen::Vector3d::Constant(kNaN);
  Eigen::Vector2d constraintOverride = Eigen::Vector2d::Constant(kNaN);
  bool refuseObjectives = false, refuseConstraints = false;
  int objectiveCalls = 0, constraintCalls = 0;

  int32_t variablesCount() override { return 1; }
  int32_t objectivesCount() override { return 3; }
  int32_t constraintsCount() override { return 2; }
  void evaluateObjectives(const double*, double* out, const int32_t*, SampleIteratorPtr) override {
    out[0] = out[1] = out[2] = 0;
  }
  bool evaluateObjectivesUncertainty(const double* x, double* out, const int32_t*) override {
    // The count goes up before the refusal is looked at, so a refused query still counts as asked.
    ++objectiveCalls;
    if (refuseObjectives) return false;
    // At x0 = 0.5 the three answers are 0.6, 0.7 and 0.8; the middle one belongs to the cheap
    // objective and must not show up in the result.
    for (int i = 0; i < 3; ++i) out[i] = std::isnan(objectiveOverride[i]) ? 0.1 * (i + 1) + x[0] : objectiveOverride[i];
    return true;
  }
  bool evaluateConstraintsUncertainty(const double* x, double* out, const int32_t*) override {
    ++constraintCalls;
    if (refuseConstraints) return false;
    for (int i = 0; i < 2; ++i) out[i] = std::isnan(constraintOverride[i]) ? 1.0 + i + x[0] : constraintOverride[i];
    return true;
  }
};

// One row for the uncertainty query: which groups are asked for, which are refused, the overrides,
// and the expected vector and call counts.
struct UncertaintyCase {
  const char* name;
  bool objectives, constraints, refuseObjectives, refuseConstraints;
  Eigen::Vector3d objectiveOverride;
  Eigen::Vector2d constraintOverride;
  // Holds the two expensive objectives first and the expensive constraint last. The places stay
  // the same when a group is not asked for.
  Eigen::Vector3d expected;
  int objectiveCalls, constraintCalls;
};

// A refusal leaves zeros only in the refused group, whereas a non-finite expensive value empties
// the whole vector. The rows also fix the order of the queries: an infinite objective ends the
// work before the constraints are asked.
TEST(ExpensiveUncertainties, FillTheExpensiveOutputsInOrderOrStayZero) {
  const double inf = std::numeric_limits<double>::infinity();
  const Eigen::Vector3d none3 = Eigen::Vector3d::Constant(kNaN);
  const Eigen::Vector2d none2 = Eigen::Vector2d::Constant(kNaN);
  // At x0 = 0.5 the expensive values are 0.6, 0.8 (objectives 0 and 2) and 1.5 (constraint 0).
  const std::vector<UncertaintyCase> cases = {
      {"nothing asked", false, false, false, false, none3, none2, {0, 0, 0}, 0, 0},
      {"objectives only", true, false, false, false, none3, none2, {0.6, 0.8, 0}, 1, 0},
      {"constraints only", false, true, false, false, none3, none2, {0, 0, 1.5}, 0, 1},
      {"both", true, true, false, false, none3, none2, {0.6, 0.8, 1.5}, 1, 1},
      {"cheap values are not read", true, true, false, false, {kNaN, inf, kNaN}, {kNaN, inf}, {0.6, 0.8, 1.5}, 1, 1},
      {"refused objectives keep zeros", true, true, true, false, none3, none2, {0, 0, 1.5}, 1, 1},
      {"refused constraints keep zeros", true, true, false, true, none3, none2, {0.6, 0.8, 0}, 1, 1},
      {"non-finite objective: zeros, constraints not asked",
       true,
       true,
       false,
       false,
       {kNaN, kNaN, inf},
       none2,
       {0, 0, 0},
       1,
       0},
      {"non-finite constraint: zeros", true, true, false, false, none3, {inf, kNaN}, {0, 0, 0}, 1, 1},
  };
  // A new problem for each row starts the call counters at zero.
  for (const UncertaintyCase& c : cases) {
    UncertainProblem problem;
    problem.refuseObjectives = c.refuseObjectives;
    problem.refuseConstraints = c.refuseConstraints;
    // A NaN override keeps the default answer; the non-finite answers of the table are inf.
    problem.objectiveOverride = c.objectiveOverride;
    problem.constraintOverride = c.constraintOverride;
    // The costs mark objectives 0 and 2 and constraint 0 as expensive, which gives the length of 3
    // checked below even when nothing is asked for.
    const Eigen::VectorXd u = expensiveUncertainties(problem, Eigen::VectorXd::Constant(1, 0.5), {1, 0, 1}, {1, 0},
                                                     c.objectives, c.constraints);
    ASSERT_EQ(u.size(), 3) << c.name;
    // The approximate comparison is relative, so against an all-zero vector it leaves no
    // tolerance; such rows may pass through the absolute zero test instead.
    EXPECT_TRUE(u.isApprox(c.expected, 1e-15) || (c.expected.isZero() && u.isZero()))
        << c.name << ": " << u.transpose();
    EXPECT_EQ(problem.objectiveCalls, c.objectiveCalls) << c.name;
    EXPECT_EQ(problem.constraintCalls, c.constraintCalls) << c.name;
  }
}

// Predicts errors or not, with the given per-output scales (none when empty).
class ScaledModel : public SurrogateModelInterface {
 public:
  ScaledModel(bool errors, Eigen::VectorXd scales)
      : SurrogateModelInterface(options(), 2, 3, nullptr), errors_(errors), scales_(std::move(scales)) {}
  bool hasErrorPrediction() const override { return errors_; }
  // Answers false without scales, which lets a row test a model that predicts errors but cannot
  // tell their size.
  bool calcRawSigma(Eigen::VectorXd& s) const override {
    if (scales_.size() == 0) return false;
    s = scales_;
    return true;
  }

 private:
  static std::shared_ptr<OptionsList> options() {
    // The registry is built once and shared, while each model gets its own options list, so
    // settings made for one case do not reach the next.
    static const auto registry = std::make_shared<const Registry>(SurrogateModelInterface::registerOptions);
    return std::make_shared<OptionsList>(registry);
  }
  bool errors_;
  Eigen::VectorXd scales_;
};

// One row for the error check: what the model offers, how the caller asks, and the expected answer
// with its norm.
struct ErrorsCase {
  const char* name;
  bool errors;
  Eigen::VectorXd scales;
  double errorScale;
  int objectives;
  bool adaptive;
  bool usable;
  // The value -1 stands for a norm that was not computed, as opposed to a computed norm of 0.
  double norm;
};

// The third scale belongs to the constraint and is 1 in the tiny rows, so counting it in would
// raise the norm far above the limit and turn the answer around.
TEST(RunPointUtilities, TinyObjectiveErrorScalesSwitchErrorsOff) {
  const Eigen::VectorXd none;
  // The outputs are two expensive objectives and an expensive constraint with a large scale.
  const std::vector<ErrorsCase> cases = {
      {"no error prediction", false, Eigen::Vector3d(1, 1, 1), 1.0, 2, false, false, -1.0},
      {"usual scales", true, Eigen::Vector3d(0.3, 0.4, 1), 1.0, 2, false, true, 0.5},
      {"tiny scales", true, Eigen::Vector3d(3e-9, 4e-9, 1), 1.0, 2, false, false, 5e-9},
      {"at the limit", true, Eigen::Vector3d(1.1920928955078126e-8, 0, 1), 1.0, 2, false, false, 1.1920928955078126e-8},
      {"just above the limit", true, Eigen::Vector3d(1.2e-8, 0, 1), 1.0, 2, false, true, 1.2e-8},
      {"zero error scale", true, Eigen::Vector3d(0.3, 0.4, 1), 0.0, 2, false, false, 0.0},
      {"error scale applied", true, Eigen::Vector3d(0.3, 0.4, 1), 1e-8, 2, false, false, 5e-9},
      {"a design of experiments keeps its errors", true, Eigen::Vector3d(0, 0, 1), 1.0, 2, true, true, -1.0},
      {"no expensive objective", true, Eigen::Vector3d(0, 0, 0), 1.0, 0, false, true, -1.0},
      {"no scales", true, none, 1.0, 2, false, true, -1.0},
  };
  for (const ErrorsCase& c : cases) {
    ScaledModel model(c.errors, c.scales);
    model.setErrorScale(c.errorScale);
    // The starting value 7 appears in no row, so a norm that was left unset would be noticed.
    double norm = 7.0;
    EXPECT_EQ(objectiveErrorsUsable(model, c.objectives, c.adaptive, norm), c.usable) << c.name;
    // The tolerance is far below the smallest expected norms of about 5e-9; a usual one such as
    // 1e-6 would accept 0 in their place.
    EXPECT_NEAR(norm, c.norm, 1e-20) << c.name;
  }
}

TEST(SurrogateModelBuilderTraits, KeepsTheLargerGpiAndThePreviousIndices) {
  // The previous traits have an index of their own, 5, so a copied index would differ from the
  // expected -1.
  const auto previous = std::make_shared<const SurrogateModelBuilder::Traits>(std::vector<int>{0, 2}, 5, 0.3);
  // The requested 0.1 is below the previous 0.3 and must not lower it; further down a request of
  // 0.7 is above it and is taken.
  const auto lower = SurrogateModelBuilder::makeTraits(previous, 0.1);
  EXPECT_EQ(lower->gpi, 0.3);
  EXPECT_EQ(lower->responseIndices, (std::vector<int>{0, 2}));
  EXPECT_EQ(lower->index, -1);
  EXPECT_EQ(SurrogateModelBuilder::makeTraits(previous, 0.7)->gpi, 0.7);
  // The previous traits are only read and must keep their index.
  EXPECT_EQ(previous->index, 5);
  // Without previous traits there is nothing to compare with, so the requested gpi is taken as it
  // is and no indices are carried over.
  const auto fresh = SurrogateModelBuilder::makeTraits(nullptr, 0.2);
  EXPECT_TRUE(fresh->responseIndices.empty());
  EXPECT_EQ(fresh->gpi, 0.2);
  EXPECT_EQ(fresh->index, -1);
}

TEST(RunPointUtilities, FrontMeasuresAreThoseOfTheFirstEntry) {
  // The second entry has the lower objective value and violates nothing, so a search for the best
  // entry would give other numbers than the first entry does.
  const std::vector<DesignArchiveEntry> front = {
      {Eigen::Vector2d(0, 0), Eigen::VectorXd::Constant(1, 4.0), Eigen::Vector2d(3, 0.5)},
      {Eigen::Vector2d(1, 1), Eigen::VectorXd::Constant(1, -9.0), Eigen::Vector2d(0, 0)}};
  const Eigen::Vector2d cLower(-1, -1), cUpper(1, 1);
  // With neither a model nor a criterion given, the measure is the objective value stored in the
  // entry.
  EXPECT_EQ(ProbabilityImprovement::frontCriterion(front, nullptr, nullptr, {1}), 4.0);
  // Only the first constraint is violated: (3 − 1) / max(1, |1|).
  EXPECT_DOUBLE_EQ(ProbabilityImprovement::frontViolation(front, nullptr, {1}, {1, 1}, cLower, cUpper, 1e-6), 2.0);
  const std::vector<DesignArchiveEntry> empty;
  // Both measures of an empty front must give the same large finite number, which compares as
  // worse than the values of a real design.
  EXPECT_EQ(ProbabilityImprovement::frontCriterion(empty, nullptr, nullptr, {1}), 3.4028234663852886e38);
  EXPECT_EQ(ProbabilityImprovement::frontViolation(empty, nullptr, {1}, {1, 1}, cLower, cUpper, 1e-6),
            3.4028234663852886e38);
}

TEST(RunPointUtilities, SearchBoxWidensTheReferenceBoxWithinTheBounds) {
  // Variable 0 continuous in [0, 10], variable 1 integer in [0, 10], variable 2 continuous
  // in [0, 1] with resolution 0.3.
  const Eigen::Vector3d lower(0, 0, 0), upper(10, 10, 1), resolution(0, 0, 0.3);
  // The third resolution is the only nonzero one, so the first two variables get their width from
  // the factor, the minimal length or the integer rule.
  struct Case {
    const char* name;
    Eigen::Vector3d refLower, refUpper;
    double factor, minimalLength;
    Eigen::Vector3d boxLower, boxUpper;
  };
  // In the first row the half widths are 1, 1 and 0.1, the last raised to the resolution 0.3. In
  // the row cut to the bounds they are 2, 2 and 0.3: variable 0 would reach 11.5 and stops at 10,
  // while variable 1 spans -1.5 to 2.5, is cut to 0 and rounded out to 3.
  const std::vector<Case> cases = {
      {"point in the middle", {5, 5, 0.5}, {5, 5, 0.5}, 0.2, 0.0, {4, 4, 0.2}, {6, 6, 0.8}},
      {"integer half width at least one", {5, 5.5, 0.5}, {5, 5.5, 0.5}, 0.02, 0.0, {4.9, 4, 0.2}, {5.1, 7, 0.8}},
      {"minimal length", {5, 5, 0.5}, {5, 5, 0.5}, 0.02, 0.5, {4.5, 4, 0.0}, {5.5, 6, 1.0}},
      {"cut to the bounds", {9.5, 0.5, 0.9}, {9.5, 0.5, 0.9}, 0.4, 0.0, {7.5, 0, 0.6}, {10, 3, 1}},
      {"reference box kept inside", {2, 2, 0.2}, {3, 4, 0.4}, 0.2, 0.0, {1, 1, 0}, {4, 5, 0.7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Eigen::VectorXd boxLower = lower, boxUpper = upper;
    ProbabilityImprovement::searchBoxAround(c.refLower, c.refUpper, c.factor, lower, upper, {1}, c.minimalLength,
                                            resolution, boxLower, boxUpper);
    EXPECT_TRUE(boxLower.isApprox(c.boxLower, 1e-12)) << boxLower.transpose();
    EXPECT_TRUE(boxUpper.isApprox(c.boxUpper, 1e-12)) << boxUpper.transpose();
  }
  // These boxes differ from both the reference and the bounds, so any write under the negative
  // factor would show.
  Eigen::VectorXd boxLower = Eigen::Vector3d(1, 2, 0), boxUpper = Eigen::Vector3d(3, 4, 1);
  ProbabilityImprovement::searchBoxAround(lower, lower, -1.0, lower, upper, {1}, 0.0, resolution, boxLower, boxUpper);
  EXPECT_EQ(boxLower, Eigen::Vector3d(1, 2, 0));
  EXPECT_EQ(boxUpper, Eigen::Vector3d(3, 4, 1));
}

// Each row that enforces a policy also checks its log text, because several reasons lead to the
// same policy and only the text tells them apart.
TEST(LocalBoxPolicy, FollowsTheCentreTheConstraintsAndTheModelsAccuracy) {
  using P = ProbabilityImprovement;
  struct Case {
    const char* name;
    P::BoxPolicyInputs in;
    P::BoxTreatmentPolicy policy;
    const char* trace;  // the last Trace line's fragment, empty for none
  };
  // Fields: centreInitialized, expensiveConstraints, frpForced, shifted, psiAccurate,
  // feasiblePosition, activity.
  const std::vector<Case> cases = {
      {"centre set this cycle", {true, true, true, false, false, false, true}, P::INTACT, ""},
      {"constrained, not shifted",
       {false, true, false, false, true, true, true},
       P::REDUCE,
       "No improvement with expensive constraints - policy REDUCE enforced!"},
      {"constrained, shifted, active",
       {false, true, false, true, true, true, true},
       P::ENLARGE,
       "Boxes favored ENLARGE policy"},
      {"constrained, shifted, quiet", {false, true, false, true, true, true, false}, P::INTACT, ""},
      {"FRP, not shifted",
       {false, true, true, false, true, false, true},
       P::MAXIMAL_REDUCE,
       "No FRP-improvement with expensive constraints - policy MAXIMAL_REDUCE enforced!"},
      {"FRP, inaccurate",
       {false, true, true, true, false, false, true},
       P::REDUCE,
       "Inaccurate models in FRP mode - policy REDUCE enforced!"},
      {"FRP, accurate, active",
       {false, true, true, true, true, false, true},
       P::INTACT,
       "FRP mode forced INTACT policy"},
      {"cheap constraints, infeasible centre",
       {false, false, false, true, true, false, false},
       P::MAXIMAL_ENLARGE,
       "Infeasible position with no expensive constraints - policy MAXIMAL_ENLARGE enforced!"},
      {"cheap constraints, not shifted",
       {false, false, false, false, true, true, true},
       P::REDUCE,
       "Not shifted with no expensive constraints - policy REDUCE enforced!"},
      {"cheap constraints, inaccurate models do not hold back",
       {false, false, false, true, false, true, true},
       P::ENLARGE,
       "Boxes favored ENLARGE policy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogRecorder log({LoggingFacilityEnum::SBO});
    const ProbabilityImprovement pi(budgetOptions());
    EXPECT_EQ(pi.chooseBoxPolicy(c.in), c.policy);
    // A policy that was not enforced must leave no trace line at all, so the search uses the word
    // that all those texts share.
    if (std::string(c.trace).empty()) {
      EXPECT_TRUE(log.containing("policy").empty());
    } else {
      const auto lines = log.containing("policy");
      ASSERT_FALSE(lines.empty());
      // The last line counts, since an enlargement is logged first and may then be withdrawn by a
      // second line, as in the accurate FRP row.
      EXPECT_NE(lines.back().find(c.trace), std::string::npos) << lines.back();
    }
  }
}

TEST(LocalBoxPolicy, RestorationGrowsTheSampleOverTheRestOfTheBudget) {
  const ProbabilityImprovement pi(budgetOptions());  // FRP threshold 0.8
  struct Case {
    const char* name;
    bool active, explicitBudget;
    int estimated, budget, evaluations;
    bool constraints, feasible;
    int start;
    bool forced;
    int sample;
  };
  // With an explicit budget of 100 the start is 0.8 × 100 = 80. At 80 evaluations the progress is
  // 0 and the sample stays 10, at 90 it is one half and gives 15, and at 120 it is held at 1 and
  // gives 20. The estimate of 50 moves the start to 40, and an estimated budget moves it to 100.
  const std::vector<Case> cases = {
      {"before the threshold", true, true, 100, 100, 79, true, false, 80, false, 10},
      {"at the threshold", true, true, 100, 100, 80, true, false, 80, true, 10},
      {"half way", true, true, 100, 100, 90, true, false, 80, true, 15},
      {"budget spent", true, true, 100, 100, 120, true, false, 80, true, 20},
      {"feasible centre keeps the sample", true, true, 100, 100, 90, true, true, 80, true, 10},
      {"smaller estimate", true, true, 50, 100, 40, true, false, 40, true, 10},
      {"estimated budget: all of it", true, false, 100, 100, 90, true, false, 100, false, 10},
      {"no expensive constraints", true, true, 100, 100, 90, false, false, 80, false, 10},
      {"inactive", false, true, 100, 100, 90, true, false, 80, false, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last two arguments are the base sample and its maximum, the ends between which the
    // expected samples lie.
    const auto plan = pi.restorationPlan(c.active, c.explicitBudget, c.estimated, c.budget, c.evaluations,
                                         c.constraints, c.feasible, 10, 20);
    EXPECT_EQ(plan.start, c.start);
    EXPECT_EQ(plan.forced, c.forced);
    EXPECT_EQ(plan.cycleSample, c.sample);
  }
}

TEST(InitialBuild, FailedBuildsEndTheRunWithTheirReason) {
  // The last row uses a status that the table of outcomes lacks and therefore expects the general
  // message with the status name in it.
  const struct {
    OptimizerStatusEnum build;
    const char* message;
    OptimizerStatusEnum final;
  } cases[] = {
      {NO_CHANGE, "Nothing to be surrogated in input problem", INTERNAL_ERROR},
      {USER_TERMINATED, "Interrupt request from end user", USER_TERMINATED},
      {INFEASIBLE_PROBLEM, "Infeasibility detected at the level of linear constraints", INFEASIBLE_PROBLEM},
      {INTERNAL_ERROR, "Specific internal inconsistency of model builder", INTERNAL_ERROR},
      {UNSUPPORTED_PROBLEM, "Fatal error in model builder (unknown reason)", INTERNAL_ERROR},
      {NAN_INF_PROBLEM, "Essentially UNDEFINED problem!", NAN_INF_PROBLEM},
      {INVALID_PROBLEM, "Detected inconsistencies in problem formulation", INVALID_PROBLEM},
      {MAXIMAL_ITERATIONS_REACHED, "Unknown status MAXIMAL_ITERATIONS_REACHED of surrogate model construction",
       INTERNAL_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    testing::LogRecorder log({LoggingFacilityEnum::SBO});
    const ProbabilityImprovement pi(budgetOptions());
    EXPECT_EQ(pi.initialBuildFailure(EnumWrapper<OptimizerStatusEnum>(c.build)),
              EnumWrapper<OptimizerStatusEnum>(c.final));
    // Exactly one line per failure, whether it was logged as a debug message or as an error.
    EXPECT_EQ(log.containing(c.message).size(), 1u);
  }
}

TEST(SearchBoxCounter, CountsQuietCyclesWithinTheSearchVolume) {
  EXPECT_EQ(ProbabilityImprovement::nextBoxCounter(0, false, 10), 1);
  // A quiet cycle at the upper limit and an active cycle at zero both leave the counter where it
  // is.
  EXPECT_EQ(ProbabilityImprovement::nextBoxCounter(10, false, 10), 10);
  EXPECT_EQ(ProbabilityImprovement::nextBoxCounter(4, true, 10), 3);
  EXPECT_EQ(ProbabilityImprovement::nextBoxCounter(0, true, 10), 0);
  // A search volume of 0 pulls even a counter of 3 down to 0.
  EXPECT_EQ(ProbabilityImprovement::nextBoxCounter(3, false, 0), 0);
}

TEST(LocalModeActivation, FollowsTheEnforcedCycleOrTheTimingRatio) {
  using T = ProbabilityImprovement::TimingEstimate;
  const std::string key = std::string(ProbabilityImprovement::kPrefix) + "LSBO_enforced";
  {
    auto options = budgetOptions();
    options->setValue(key, 3);
    const ProbabilityImprovement pi(options);
    // The estimates are default ones, which is enough because an enforced cycle decides without
    // looking at timings.
    EXPECT_FALSE(pi.lsboActivates(2, T{}, T{}));
    EXPECT_TRUE(pi.lsboActivates(3, T{}, T{}));
  }
  // Default thresholds: 100 in the first cycle, 300 later; the ratio is 200 here.
  const ProbabilityImprovement pi(budgetOptions());
  // The ratio is (10 × 20.0) / (100 × 0.01) = 200, between the two thresholds, so the same timings
  // switch the mode on in cycle 1 and leave it off in cycle 2.
  EXPECT_TRUE(pi.lsboActivates(1, T{20.0, 10}, T{0.01, 100}));
  EXPECT_FALSE(pi.lsboActivates(2, T{20.0, 10}, T{0.01, 100}));
  // Doubling the mean lifts the ratio to 400, above the later threshold of 300.
  EXPECT_TRUE(pi.lsboActivates(2, T{40.0, 10}, T{0.01, 100}));
  // No measured evaluation gives the ratio -1, and the mode stays off even in the first cycle.
  EXPECT_FALSE(pi.lsboActivates(1, T{20.0, 10}, T{0.01, 0}));
}

TEST(CycleStart, NamesWhatTheBestDesignHas) {
  using P = ProbabilityImprovement;
  // Without a best design the values 0.5 and 0.0 passed for it must not appear in the line.
  EXPECT_EQ(P::cycleStartLine(2, 12, 40, false, 1, 0, 0.5, 0.0, 3),
            "START SBO cycle 2 [evaluation count 12 out of 40, front size 3]");
  // With no objectives the violation is shown, and the front size is left out although a
  // constraint exists.
  EXPECT_EQ(P::cycleStartLine(2, 12, 40, true, 0, 1, 0.5, 0.25, 3),
            "START SBO cycle 2 [evaluation count 12 out of 40, best feasibility 0.25]");
  EXPECT_EQ(P::cycleStartLine(2, 12, 40, true, 1, 2, 0.5, 0.25, 3),
            "START SBO cycle 2 [evaluation count 12 out of 40, best criterion 0.5, front size 3]");
  // Without constraints the line ends with the criterion, and the front size of 3 is not printed.
  EXPECT_EQ(P::cycleStartLine(2, 12, 40, true, 1, 0, 0.5, 0.25, 3),
            "START SBO cycle 2 [evaluation count 12 out of 40, best criterion 0.5]");
}

}  // namespace
}  // namespace qx::opt

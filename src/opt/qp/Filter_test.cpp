/*
 * Exercises the filter in its two roles: the set of non-dominated (violation, objective) pairs
 * that update, isAcceptable and restart work on, and the terminator that checkPoint, result, reset
 * and open drive. The filter tests share one small problem whose objective is x0 and whose single
 * row is x0 + x1 ≥ 1, so violations and objectives can be worked out by hand. A recording log
 * appender lets them count the messages a call wrote. checkPoint takes x and c separately, and
 * some calls pass a c that does not match x to steer the violation on its own.
 */
#include "opt/qp/Filter.h"

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/Logger.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/manager/OptimizationManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qx::opt {
namespace {

using testing::vec;

constexpr double kFltMax = std::numeric_limits<float>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::shared_ptr<OptionsList> filterOptions() {
  // Static, so the registry is built on the first call and shared by the option lists of later
  // calls.
  static const auto registry =
      std::make_shared<const Registry>([](Registry& r) { OptimizationManager::registerOptions(r); });
  return std::make_shared<OptionsList>(registry);
}

// Minimise x0 subject to x0 + x1 ≥ 1 (one row, upper side absent), the point at the
// centre of [-10, 10]² unless a test moves it.
std::shared_ptr<testing::FakeNLPAdapter> rowAdapter() {
  auto a = std::make_shared<testing::FakeNLPAdapter>(vec({-10, -10}), vec({10, 10}),
                                                     [](const Eigen::VectorXd& x) { return x[0]; });
  a->setConstraints(vec({1}), vec({kFltMax}), vec({0}), [](const Eigen::VectorXd& x) { return vec({x[0] + x[1]}); });
  return a;
}

// Builds a filter over a fresh row problem. The level is lowered to Trace and the appender
// attached before the filter is constructed, so the filter's messages down to that level are
// recorded.
struct FilterFixture {
  explicit FilterFixture(bool checkObjective = true, double thetaMax = 10000.0)
      : adapter(rowAdapter()), logger(std::make_shared<Logger>(LoggingFacilityEnum::Filter)) {
    logger->setLevel(LoggingLevelEnum::Trace);
    logger->addAppender(appender);
    filter = std::make_unique<Filter>(adapter, checkObjective, thetaMax, logger, std::make_shared<LoggerData>(),
                                      filterOptions());
  }
  std::vector<std::string> containing(const std::string& fragment) const {
    std::vector<std::string> found;
    for (const auto& t : appender->texts())
      if (t.find(fragment) != std::string::npos) found.push_back(t);
    return found;
  }
  std::shared_ptr<testing::FakeNLPAdapter> adapter;
  // Set by its own initialiser before the constructor body runs, so addAppender there receives a
  // live object.
  std::shared_ptr<testing::RecordingAppender> appender = std::make_shared<testing::RecordingAppender>();
  std::shared_ptr<Logger> logger;
  std::unique_ptr<Filter> filter;
};

TEST(ConstraintViolation, SumsTheRelativeViolationOfTheNearerSide) {
  struct Case {
    Eigen::VectorXd c, l, u;
    double theta;
  };
  // In the last case −0.5 is 0.5 below 0 with divisor 1, 6 is 2 above 4 with divisor 4, and 1 lies
  // inside, which gives 0.5 + 0.5 + 0.
  const Case cases[] = {
      {Eigen::VectorXd(0), Eigen::VectorXd(0), Eigen::VectorXd(0), 0.0},
      {vec({0.5}), vec({0}), vec({1}), 0.0},        // inside
      {vec({3}), vec({0}), vec({1}), 2.0},          // above, |u| ≤ 1 floors at 1
      {vec({30}), vec({0}), vec({10}), 2.0},        // above, relative to |u| = 10
      {vec({-7}), vec({-2}), vec({kFltMax}), 2.5},  // below, relative to |l| = 2
      {vec({-0.5, 6, 1}), vec({0, -1, -1}), vec({1, 4, 2}), 0.5 + 0.5 + 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(constraintViolation(c.c, c.l, c.u), c.theta);
}

TEST(Filter, FreshFilterAcceptsEveryValidPoint) {
  FilterFixture f;
  EXPECT_TRUE(f.filter->isAcceptable({1e38, 1e38}));
  EXPECT_FALSE(f.filter->isAcceptable({1e300, 1e300}));  // beyond FLT_MAX counts as not finite
  // A component of exactly ±FLT_MAX is still valid, while the 3.5e38 below is just past it.
  EXPECT_TRUE(f.filter->isAcceptable({0, -kFltMax}));
  EXPECT_FALSE(f.filter->isAcceptable({kNaN, 0}));
  EXPECT_FALSE(f.filter->isAcceptable({kInf, 0}));
  EXPECT_FALSE(f.filter->isAcceptable({0, 3.5e38}));
  EXPECT_FALSE(f.filter->update({0, kNaN}));
  EXPECT_EQ(f.filter->entriesCount(), 0);
}

TEST(Filter, RestartBoundsTheViolationByTheCurrentOne) {
  {
    FilterFixture f;
    f.adapter->placePoint(vec({1, 1}));  // feasible: θ₀ = 0, bound max(1, 0)·10000
    f.filter->restart();
    EXPECT_EQ(f.filter->entriesCount(), 1);
    // A θ just under the bound is enough even with a huge objective; at θ = 10000 the bounding
    // entry's objective of −FLT_MAX beats −1e30.
    EXPECT_TRUE(f.filter->isAcceptable({9999.9, 1e30}));
    EXPECT_FALSE(f.filter->isAcceptable({10000, -1e30}));
    EXPECT_EQ(f.containing("Filter reset").size(), 1u);
  }
  {
    FilterFixture f;
    // The divisor is max(1, |1|) = 1, so θ₀ = 1 − (−49) = 50 and the bounding entry sits at
    // 50·10000 = 500000.
    f.adapter->placePoint(vec({-24.5, -24.5}));  // x0 + x1 = −49: θ₀ = 50
    f.filter->restart();
    EXPECT_TRUE(f.filter->isAcceptable({500000, -kFltMax}));  // the entry itself
    EXPECT_FALSE(f.filter->isAcceptable({500000, -1e38}));
    EXPECT_FALSE(f.filter->isAcceptable({500001, -kFltMax}));
    EXPECT_TRUE(f.filter->isAcceptable({499999.9, 1e38}));
    // A second restart replaces the entries, not adds to them.
    EXPECT_TRUE(f.filter->update({1, 5}));
    f.filter->restart();
    EXPECT_EQ(f.filter->entriesCount(), 1);
    // (2, 6) would be dominated by (1, 5), so accepting it shows that this entry is gone.
    EXPECT_TRUE(f.filter->isAcceptable({2, 6}));
  }
}

TEST(Filter, AcceptanceAndUpdateCompareExactly) {
  FilterFixture f;
  ASSERT_TRUE(f.filter->update({1, 5}));
  struct Case {
    double theta, objective;
    bool acceptable;
  };
  // Judged against (1, 5): an equal point passes, a tie in θ with a slightly larger objective
  // fails, and being better in one component is enough.
  const Case cases[] = {{1, 5, true}, {1, 5.0000001, false}, {0.9, 100, true}, {2, 4, true}, {1.5, 6, false}};
  for (const auto& c : cases) EXPECT_EQ(f.filter->isAcceptable(c.theta, {c.objective}), c.acceptable) << c.theta;
  EXPECT_TRUE(f.filter->update({0.5, 4}));  // dominates (1, 5)
  EXPECT_EQ(f.filter->entriesCount(), 1);
  EXPECT_FALSE(f.filter->update({2, 6}));
  // (0.2, 10) has the smaller violation and (0.5, 4) the smaller objective, so neither dominates
  // and both stay.
  EXPECT_TRUE(f.filter->update({0.2, 10}));
  EXPECT_EQ(f.filter->entriesCount(), 2);
  // Three updates succeeded; the refused (2, 6) must not log one.
  EXPECT_EQ(f.containing("Filter was updated (").size(), 3u);
}

TEST(Filter, RejectionTraceCarriesObjectivesOnlyWhenPresent) {
  FilterFixture f;
  ASSERT_TRUE(f.filter->update({1, 5}));
  // An objective of FLT_MAX stands for none given, so its digits, which would start with 3.40,
  // must not show up in the message.
  EXPECT_FALSE(f.filter->isAcceptable({2, kFltMax}));
  EXPECT_FALSE(f.filter->isAcceptable({3, 7}));
  const auto rejected = f.containing("Point was rejected ");
  ASSERT_EQ(rejected.size(), 2u);
  EXPECT_NE(rejected[0].find("Point was rejected 2"), std::string::npos);
  EXPECT_EQ(rejected[0].find("3.40"), std::string::npos);
  EXPECT_NE(rejected[1].find("Point was rejected 3 "), std::string::npos);
  EXPECT_NE(rejected[1].find('7'), std::string::npos);
  EXPECT_TRUE(f.filter->isAcceptable({0.5, 9}));
  // The successful update above must not count as an acceptance, so a single message is expected.
  EXPECT_EQ(f.containing("Point was accepted by Filter").size(), 1u);
}

TEST(Filter, TerminatorRecordsTheBestAcceptablePoint) {
  const auto feasibleAt = [](double x0) { return vec({x0, 2}); };  // x0 + 2 ≥ 1 for x0 ≥ −1
  Eigen::VectorXd x, c;
  {
    // Equal objectives: the later point replaces the record.
    FilterFixture f;
    EXPECT_TRUE(f.filter->checkPoint(feasibleAt(3), vec({5})));
    // The same x with another c, so the stored c tells which call was recorded.
    EXPECT_TRUE(f.filter->checkPoint(feasibleAt(3.0), vec({5.5})));
    ASSERT_TRUE(f.filter->result(x, c));
    EXPECT_EQ(c, vec({5.5}));
    EXPECT_EQ(f.containing("CSP terminated by Filter").size(), 2u);
  }
  {
    // A worse objective leaves the first record; an infeasible point never replaces a
    // feasible record.
    FilterFixture f;
    EXPECT_TRUE(f.filter->checkPoint(feasibleAt(3), vec({5})));
    EXPECT_TRUE(f.filter->checkPoint(feasibleAt(4), vec({6})));
    // The objective −9 beats 3, but θ is 1 − (−7) = 8. The filter has no entries, so checkPoint
    // still answers true while the record stays as it was.
    EXPECT_TRUE(f.filter->checkPoint(vec({-9, 2}), vec({-7})));
    ASSERT_TRUE(f.filter->result(x, c));
    EXPECT_EQ(x, feasibleAt(3));
    EXPECT_EQ(c, vec({5}));
  }
  {
    // Infeasible records give way to smaller violations, then to a feasible point.
    FilterFixture f;
    // The violations are 10, 6 and 7 in turn, so the third point leaves the second in place. The
    // last point has θ = 0 and wins although its objective 9 is worse than −5.
    EXPECT_TRUE(f.filter->checkPoint(vec({-9, 0}), vec({-9})));
    EXPECT_TRUE(f.filter->checkPoint(vec({-5, 0}), vec({-5})));
    ASSERT_TRUE(f.filter->result(x, c));
    EXPECT_EQ(c, vec({-5}));
    EXPECT_TRUE(f.filter->checkPoint(vec({-6, 0}), vec({-6})));
    f.filter->result(x, c);
    EXPECT_EQ(c, vec({-5}));
    EXPECT_TRUE(f.filter->checkPoint(vec({9, 0}), vec({9})));
    f.filter->result(x, c);
    EXPECT_EQ(c, vec({9}));
  }
  {
    // A point the filter rejects is not recorded; invalid values are ignored.
    FilterFixture f;
    // The entry (0, −5) dominates the feasible point with objective 3 but not the one with
    // objective −6.
    ASSERT_TRUE(f.filter->update({0, -5}));
    EXPECT_FALSE(f.filter->checkPoint(feasibleAt(3), vec({5})));
    // x0 is the objective, so a NaN there makes the pair invalid.
    EXPECT_FALSE(f.filter->checkPoint(vec({kNaN, 0}), vec({5})));
    EXPECT_TRUE(f.filter->checkPoint(feasibleAt(-6), vec({5})));
  }
}

TEST(Filter, ClosedTerminatorReportsNothingUntilOpened) {
  FilterFixture f;
  // Marker values: x must come back unchanged from a result call that answers false.
  Eigen::VectorXd x = vec({7}), c = vec({7});
  ASSERT_TRUE(f.filter->checkPoint(vec({1, 1}), vec({2})));
  f.filter->reset();
  EXPECT_FALSE(f.filter->checkPoint(vec({1, 1}), vec({2})));
  EXPECT_FALSE(f.filter->result(x, c));
  EXPECT_EQ(x, vec({7}));
  f.filter->open();
  // Opening does not bring back the point recorded before the reset.
  EXPECT_FALSE(f.filter->result(x, c));
  EXPECT_TRUE(f.filter->checkPoint(vec({1, 1}), vec({2})));
  EXPECT_TRUE(f.filter->result(x, c));
  EXPECT_EQ(x, vec({1, 1}));
  // The fixture sets no option, so this is the value that the option registration supplies.
  EXPECT_EQ(f.filter->regulator(), 1.1920928955078125e-7);
}

TEST(Filter, ViolationAloneWhenTheObjectiveIsNotChecked) {
  FilterFixture f(false);
  ASSERT_TRUE(f.filter->update({1, 5}));
  // (θ, FLT_MAX) is acceptable only below every entry's violation.
  EXPECT_FALSE(f.filter->checkPoint(vec({0, 0}), vec({0})));  // θ = 1
  // θ = 0.5 lies below the entry's 1, so the pair passes; at θ = 1 above, FLT_MAX loses to the
  // entry's objective 5 on an equal violation.
  EXPECT_TRUE(f.filter->checkPoint(vec({0, 0.5}), vec({0.5})));
  // Read before result runs, so the count covers the two checkPoint calls alone.
  const int before = f.adapter->objectiveEvaluations;
  Eigen::VectorXd x, c;
  ASSERT_TRUE(f.filter->result(x, c));
  EXPECT_EQ(c, vec({0.5}));
  EXPECT_EQ(before, 1);  // the recorded point's objective, once
}

}  // namespace
}  // namespace qx::opt

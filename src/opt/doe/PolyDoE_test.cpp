#include "opt/doe/PolyDoE.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/doe/DoETestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qx::opt {
namespace {

using testing::vec;

bool collect(const std::vector<int32_t>& types, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
             std::vector<std::vector<double>>& lists, int64_t* volume) {
  return collectDiscreteLevels(types, lower, upper, nullptr, lists, volume);
}

TEST(CollectDiscreteLevels, IntegerRangesAndTheLimitsOfTheGrid) {
  std::vector<std::vector<double>> lists;
  int64_t volume = -1;
  ASSERT_TRUE(collect({1}, vec({0.5}), vec({3.2}), lists, &volume));
  EXPECT_EQ(lists, (std::vector<std::vector<double>>{{1, 2, 3}}));
  EXPECT_EQ(volume, 3);
  EXPECT_FALSE(collect({1}, vec({2.5}), vec({2.7}), lists, &volume));
  EXPECT_FALSE(collect({1, 0}, vec({0, 0}), vec({3, 1}), lists, &volume));
  // 2000^3 = 8e9 designs: too many to count in a volume, but each list is short.
  EXPECT_FALSE(collect({1, 1, 1}, vec({1, 1, 1}), vec({2000, 2000, 2000}), lists, &volume));
  ASSERT_TRUE(collect({1, 1, 1}, vec({1, 1, 1}), vec({2000, 2000, 2000}), lists, nullptr));
  EXPECT_EQ(lists[2].size(), 2000u);
  EXPECT_EQ(lists[2].back(), 2000.0);
  // Integers are exact up to 2^53; bounds beyond are refused, and so is a list of 2^31 values.
  ASSERT_TRUE(collect({1}, vec({9007199254740990.0}), vec({9007199254740992.0}), lists, &volume));
  EXPECT_EQ(lists[0], (std::vector<double>{9007199254740990.0, 9007199254740991.0, 9007199254740992.0}));
  EXPECT_FALSE(collect({1}, vec({0}), vec({1e16}), lists, nullptr));
  EXPECT_FALSE(collect({1}, vec({-1e300}), vec({0}), lists, nullptr));
  EXPECT_FALSE(collect({1}, vec({0}), vec({4294967296.0}), lists, nullptr));
}

TEST(EnumerateNewDesigns, LexicographicOrderWithoutArchivedDesignsAndNeverBeyondThePlan) {
  const std::vector<std::vector<double>> lists = {{1, 2}, {10, 20, 30}};
  const auto none = testing::archiveOf(2, {});
  Eigen::MatrixXd plan = Eigen::MatrixXd::Zero(2, 6);
  ASSERT_EQ(enumerateNewDesigns(lists, *none, plan), 6);
  Eigen::MatrixXd expected(2, 6);
  expected << 1, 1, 1, 2, 2, 2, 10, 20, 30, 10, 20, 30;
  EXPECT_EQ(plan, expected);
  const auto one = testing::archiveOf(2, {{{1, 20}, {}}});
  plan.setZero();
  ASSERT_EQ(enumerateNewDesigns(lists, *one, plan), 5);
  Eigen::MatrixXd five(2, 5);
  five << 1, 1, 2, 2, 2, 10, 30, 10, 20, 30;
  EXPECT_EQ(plan.leftCols(5), five);
  // A plan with room for 4: the enumeration stops there.
  Eigen::MatrixXd small = Eigen::MatrixXd::Constant(2, 4, -1);
  EXPECT_EQ(enumerateNewDesigns(lists, *one, small), 4);
  EXPECT_EQ(small, five.leftCols(4));
  Eigen::MatrixXd empty(0, 0);
  EXPECT_EQ(enumerateNewDesigns({}, *none, empty), 0);
}

// One objective and one constraint, answered from tables by design: objective f[i] and
// constraint c[i] of the i-th design of the batch.
class TableProblem : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return 1; }
  int32_t objectivesCount() override { return 1; }
  int32_t constraintsCount() override { return 1; }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    out[0] = f.at(size_t(std::lround(x[0])));
    ++objectiveCalls;
  }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    out[0] = c.at(size_t(std::lround(x[0])));
  }
  std::vector<double> f, c;
  int objectiveCalls = 0;
};

// A design whose objective is NaN goes to the working and undefined archives only and counts
// under a cumulative budget; an infinite constraint value gives one warning; a design the
// archive already holds is not counted; an empty batch evaluates nothing.
TEST(EvaluateAndArchiveBatch, WhereEachDesignGoesAndWhatCounts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TableProblem problem;
  problem.f = {1, nan, 3, 4};
  problem.c = {0, 0, HUGE_VAL, 0};
  for (const bool cumulative : {true, false}) {
    testing::LogRecorder log({LoggingFacilityEnum::DoE});
    const auto logger = LoggerManager::getLogger(LoggingFacilityEnum::DoE);
    LightDesignArchive working(1, true, 100000, 1000), archive(1, 100000, 1000), undefined(1, true, 100000, 1000);
    DesignArchiveEntry held(vec({3.0}), vec({4.0}), vec({0.0}));
    archive.insert(held);
    Eigen::MatrixXd designs(1, 4), objectives(1, 4), constraints(1, 4);
    designs << 0, 1, 2, 3;
    const std::vector<int32_t> offsets = {0, 1, 2, 3};
    DesignArchiveEntry entry;
    problem.objectiveCalls = 0;
    EXPECT_EQ(evaluateAndArchiveBatch(problem, 0, 1, 1, designs, offsets, objectives, offsets, constraints, offsets,
                                      entry, working, archive, &undefined, cumulative, logger, nullptr),
              0);
    EXPECT_EQ(problem.objectiveCalls, 0);
    const int counted = evaluateAndArchiveBatch(problem, 4, 1, 1, designs, offsets, objectives, offsets, constraints,
                                                offsets, entry, working, archive, &undefined, cumulative, logger,
                                                nullptr);
    EXPECT_EQ(counted, cumulative ? 3 : 1) << cumulative;
    EXPECT_EQ(working.size(), 4);
    EXPECT_EQ(archive.size(), 2);
    EXPECT_EQ(undefined.size(), 2);
    EXPECT_EQ(log.containing("Got unexpected UNDEFINED constraints values!").size(), 1u);
  }
}

}  // namespace
}  // namespace qx::opt

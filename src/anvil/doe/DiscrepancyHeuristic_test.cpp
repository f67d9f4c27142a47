// The heuristic discrepancy search, which draws its starting points from the Faure
// technique and so is tested where the techniques are linked.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "anvil/doe/discrepancy/Discrepancy.h"
#include "anvil/doe/discrepancy/DiscrepancyTesting.h"
#include "toolbox/parallel/ThreadJobs.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

using DM = DiscrepancyMeasure;

using testing::Design;
using testing::expectConsistentBox;
using testing::randomDesign;

// The heuristic never exceeds the exact value and comes close to it; its box holds the
// points it reports.
TEST(DiscrepancyHeuristic, BoundedByTheExactSearch) {
  struct Case {
    uint64_t n, d;
    uint32_t seed;
    DM::DiscrepancyMode mode;
  };
  const Case cases[] = {{100, 2, 1, DM::Normal}, {120, 2, 2, DM::Vacuum}, {100, 2, 3, DM::Gravity},
                        {30, 3, 4, DM::Normal},  {30, 3, 5, DM::Vacuum},  {30, 3, 6, DM::Gravity}};
  const std::vector<double> zero(3, 0.0), one(3, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " d " << c.d << " mode " << c.mode);
    const Design x = randomDesign(c.n, c.d, c.seed);
    const std::vector<double> lower(zero.begin(), zero.begin() + c.d), upper(one.begin(), one.begin() + c.d);
    const auto exact = DM::evaluate(lower, upper, x.view(), c.mode, DM::BruteForce);
    const auto fast = DM::evaluate(lower, upper, x.view(), c.mode, DM::Fast);
    EXPECT_LE(fast.value, exact.value + 1e-6);
    EXPECT_GE(fast.value, 0.75 * exact.value);
    expectConsistentBox(x, lower, upper, fast);
    if (c.mode == DM::Vacuum) {
      EXPECT_FALSE(fast.closedBox);
    }
    if (c.mode == DM::Gravity) {
      EXPECT_TRUE(fast.closedBox);
    }
  }
}

TEST(DiscrepancyHeuristic, FindsAnEmptyCornerAndACluster) {
  // 400 points in the unit cube outside [0.5, 1]^3: the open corner box of volume 1/8
  // holds no point. Then 100 of the points gathered into a tiny cube: a closed box with a
  // quarter of the points and almost no volume.
  std::mt19937 engine(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Design x{3, {}};
  while (x.n() < 400) {
    const double a = u(engine), b = u(engine), c = u(engine);
    if (a > 0.5 && b > 0.5 && c > 0.5) continue;
    x.data.insert(x.data.end(), {a, b, c});
  }
  const std::vector<double> lower(3, 0.0), upper(3, 1.0);
  for (DM::AccuracyMode accuracy : {DM::Default, DM::Fast, DM::Expensive}) {
    const auto r = DM::evaluate(lower, upper, x.view(), DM::Vacuum, accuracy);
    EXPECT_GE(r.value, 0.12) << accuracy;
    EXPECT_FALSE(r.closedBox);
    expectConsistentBox(x, lower, upper, r);
  }
  for (uint64_t i = 0; i < 100; ++i)
    for (uint64_t j = 0; j < 3; ++j) x.data[i * 3 + j] = 0.2 + 0.001 * u(engine);
  const auto r = DM::evaluate(lower, upper, x.view(), DM::Gravity, DM::Fast);
  EXPECT_TRUE(r.closedBox);
  EXPECT_GE(r.value, 0.249);
  expectConsistentBox(x, lower, upper, r);
}

TEST(DiscrepancyHeuristic, OneJobIsDeterministic) {
  const Design x = randomDesign(300, 4, 9);
  const std::vector<double> lower(4, 0.0), upper(4, 1.0);
  const int32_t threads = toolbox::parallel::maxThreads();
  toolbox::parallel::setMaxThreads(1);
  const auto a = DM::evaluate(lower, upper, x.view(), DM::Normal, DM::Default);
  const auto b = DM::evaluate(lower, upper, x.view(), DM::Normal, DM::Default);
  toolbox::parallel::setMaxThreads(threads);
  EXPECT_EQ(a.value, b.value);
  EXPECT_EQ(a.lowerCorner, b.lowerCorner);
  EXPECT_EQ(a.upperCorner, b.upperCorner);
  // The value alone, as the optimized Latin hypercube asks for it.
  PointTable points(x.n(), 4, 0.0);
  for (uint64_t i = 0; i < x.n(); ++i)
    for (uint64_t j = 0; j < 4; ++j) points[i][j] = x.data[i * 4 + j];
  const double fast = fastDiscrepancy(points, BoxDefinition(4, {0.0, 1.0}));
  EXPECT_GT(fast, 0.0);
  EXPECT_LE(fast, 1.0);
}

// Several jobs find what one job finds, value and box, in every mode; repeated runs on
// many jobs give the races their chances. A design with a tight cluster makes the
// bisection's pruning matter.
TEST(DiscrepancyHeuristic, SeveralJobsFindWhatOneJobFinds) {
  struct Case {
    uint64_t n, d;
    uint32_t seed;
    DM::DiscrepancyMode mode;
    DM::AccuracyMode accuracy;
  };
  const Case cases[] = {{200, 3, 11, DM::Normal, DM::Default},
                        {150, 4, 12, DM::Vacuum, DM::Fast},
                        {150, 4, 13, DM::Gravity, DM::Fast},
                        {60, 3, 14, DM::Normal, DM::Expensive},
                        {24, 3, 15, DM::Normal, DM::Fast}};
  const int32_t threads = toolbox::parallel::maxThreads();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " d " << c.d << " mode " << c.mode);
    Design x = randomDesign(c.n, c.d, c.seed);
    for (uint64_t i = 0; i < c.n / 5; ++i)
      for (uint64_t j = 0; j < c.d; ++j) x.data[i * c.d + j] = 0.3 + 0.01 * x.data[i * c.d + j];
    const std::vector<double> lower(c.d, 0.0), upper(c.d, 1.0);
    PointTable points(x.n(), c.d, 0.0);
    for (uint64_t i = 0; i < x.n(); ++i)
      for (uint64_t j = 0; j < c.d; ++j) points[i][j] = x.data[i * c.d + j];
    toolbox::parallel::setMaxThreads(1);
    const auto one = DM::evaluate(lower, upper, x.view(), c.mode, c.accuracy);
    const double fastOne = fastDiscrepancy(points, BoxDefinition(c.d, {0.0, 1.0}));
    toolbox::parallel::setMaxThreads(8);
    for (int run = 0; run < 4; ++run) {
      const auto many = DM::evaluate(lower, upper, x.view(), c.mode, c.accuracy);
      EXPECT_EQ(many.value, one.value);
      EXPECT_EQ(many.pointsInBox, one.pointsInBox);
      EXPECT_EQ(many.closedBox, one.closedBox);
      EXPECT_EQ(many.lowerCorner, one.lowerCorner);
      EXPECT_EQ(many.upperCorner, one.upperCorner);
      EXPECT_EQ(fastDiscrepancy(points, BoxDefinition(c.d, {0.0, 1.0})), fastOne);
    }
    toolbox::parallel::setMaxThreads(threads);
  }
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv

/*
 * Runs SteppedSupport and the free counting functions against a fake problem whose types, bounds,
 * levels and resolutions each test sets directly. The cases cover the mapping of values onto
 * levels, the exact exception texts for unusable levels, the spacing log and the size of a
 * discrete space. Most start from steppedProblem(), whose uneven gaps of 1 and 2 make the
 * midpoints and the spacing deviation distinguishable.
 */
#include "opt/problem/SteppedSupport.h"

#include "opt/common/OptException.h"
#include "opt/problem/ProblemTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx {
namespace opt {
namespace {

using testing::CapturedLog;
using testing::FakeProblem;
using testing::whatOf;

// One stepped variable on [0, 3] with levels {0, 1, 3} and a continuous one.
std::shared_ptr<FakeProblem> steppedProblem(std::vector<double> levels = {0, 1, 3}) {
  auto problem = std::make_shared<FakeProblem>(2, 1, 0);
  problem->types = {2, 0};
  problem->lower = {0, -1};
  problem->upper = {3, 1};
  problem->levels[0] = std::move(levels);
  return problem;
}

TEST(SteppedSupport, MapsValuesOntoTheLevels) {
  auto problem = steppedProblem();
  SteppedSupport support(*problem, false);
  struct Row {
    double x, snapped, lower, spacing;
  };
  // The rows cover a value just under a midpoint, two exact midpoints (0.5 and 2, which go up),
  // values outside both ends, and the last level itself, where the spacing is 0.
  const Row rows[] = {{0.49, 0, 0, 1}, {0.5, 1, 0, 1}, {2, 3, 1, 2}, {-5, 0, 0, 1}, {10, 3, 3, 0}, {3, 3, 3, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.x);
    const double x[] = {r.x, 0.25};
    EXPECT_EQ(support.snap(x), (std::vector<double>{r.snapped, 0.25}));
    const auto lowered = support.lowerLevelsAndSpacings(x);
    EXPECT_EQ(lowered.first[0], r.lower);
    EXPECT_EQ(lowered.second, std::vector<double>{r.spacing});
  }
  double nearest = 0;
  // 1e-13 is within the tolerance of about 4.4e-12 at level 1, so the value comes back as it was
  // given, not rounded to 1.
  EXPECT_TRUE(support.checkLevel(1 + 1e-13, 0, &nearest));
  EXPECT_EQ(nearest, 1 + 1e-13);
  EXPECT_FALSE(support.checkLevel(0.7, 0, &nearest));
  EXPECT_EQ(nearest, 1.0);
  // The lower bound moves up to level 0, while 2.5 stays because it is already below the last
  // level 3.
  double lower[] = {-2, -1}, upper[] = {2.5, 1};
  support.clampBounds(lower, upper);
  EXPECT_EQ(lower[0], 0.0);
  EXPECT_EQ(upper[0], 2.5);
  EXPECT_EQ(whatOf<Exception>([&] { support.levels(1); }), "Original index 1 was NOT found in stepped vars");
}

TEST(SteppedSupport, ChecksTheDeclaredLevels) {
  // The level 1e-13 is within the tolerance of the lower bound 0 and must be stored as exactly 0.
  auto nearBound = steppedProblem({1e-13, 1, 3});
  EXPECT_EQ(*SteppedSupport(*nearBound, false).levels(0).begin(), 0.0);
  struct Row {
    std::vector<double> levels;
    std::string text;
  };
  // The bounds stay [0, 3] for each row, which puts -1 and 4 outside them; every row breaks one
  // rule only, so the text shows which check fired.
  const Row rows[] = {
      {{0, 0, 1}, "Duplicated levels detected in stepped variable 0"},
      {{-1, 1}, "Stepped levels violate lower box bound for variable 0"},
      {{0, 4}, "Stepped levels violate upper box bound for variable 0"},
      {{0, std::nan("")}, "Undefined/invalid levels given for stepped variable 0"},
      {{}, "No levels defined stepped variable 0"},
  };
  for (const Row& r : rows) {
    auto problem = steppedProblem(r.levels);
    EXPECT_EQ(whatOf<InvalidProblem>([&] { SteppedSupport(*problem, false); }), r.text);
  }
  auto none = std::make_shared<FakeProblem>(2, 1, 0);
  EXPECT_EQ(whatOf<InvalidProblem>([&] { SteppedSupport(*none, false); }), "No stepped variables found");
}

TEST(SteppedSupport, LogsSpacingsWhenVerbose) {
  // The warning limit for these levels is 0.5 * (1.5 - 0.5) = 0.5, so the two resolutions lie just
  // below it and exactly on it, where no warning is due.
  for (const double resolution : {0.4, 0.5}) {
    auto problem = steppedProblem();
    problem->resolution[0] = resolution;
    CapturedLog log;
    SteppedSupport support(*problem, true);
    EXPECT_EQ(log.count("Detected 1 stepped variables"), 1u);
    EXPECT_EQ(log.count("Stepped var 0: 3 levels, mean spacing 1.5 +/- 0.5, resolution"), 1u);
    EXPECT_EQ(log.count("is small wrt step size"), resolution < 0.5 ? 1u : 0u);
  }
}

TEST(SteppedSupport, DiscreteSpaceSize) {
  auto problem = std::make_shared<FakeProblem>(3, 1, 0);
  problem->types = {1, 1, 2};
  problem->lower = {0, 0, 0};
  problem->upper = {9, 9, 3};
  problem->levels[2] = {0, 1, 2, 3};
  // Ten integers in each of two ranges and four levels make 400 points.
  EXPECT_DOUBLE_EQ(discreteSpaceLogSize(*problem), std::log(10.0) * 2 + std::log(4.0));
  EXPECT_EQ(countSteppedVariables(*problem), 1);
  // One unbounded integer makes the space uncountable, which is reported as -1 and not as an
  // exception.
  problem->upper[1] = testing::kBigBound;
  EXPECT_EQ(discreteSpaceLogSize(*problem), -1.0);
  problem->upper[1] = 0.5;
  problem->lower[1] = 0.2;  // no integer in the range
  EXPECT_EQ(whatOf<InvalidProblem>([&] { discreteSpaceLogSize(*problem); }), "Invalid box bounds");
  // A continuous variable ends the calculation before any bounds are read, so the empty integer
  // range still in place no longer throws.
  problem->types[0] = 0;
  EXPECT_EQ(discreteSpaceLogSize(*problem), -1.0);
}

}  // namespace
}  // namespace opt
}  // namespace qx

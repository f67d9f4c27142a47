// The multi-objective stage's arithmetic against hand-computed cases.

#include "opt/stochastic/FrontierStage.h"

#include "opt/common/UserProblemInterface.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::opt {
namespace {

TEST(FrontierStage, SampleSizeAndScales) {
  // 60 / 4 = 15 exceeds the minimum of 10; in the next case 30 / 4 truncates to 7, so the minimum
  // applies.
  EXPECT_EQ(frontierSampleSize((40 + 80) / 2, 4, 10), 15);
  EXPECT_EQ(frontierSampleSize(30, 4, 10), 10);
  EXPECT_EQ(frontierSampleSize(7, 1, 1), 7);

  // Objective 0 spans 1 to 3, hence the scale 1 / 2.
  const std::vector<double> scales = frontierScales({{1.0, 5.0}, {3.0, 5.0}}, 2);
  ASSERT_EQ(scales.size(), 2u);
  EXPECT_EQ(scales[0], 0.5);
  EXPECT_EQ(scales[1], 8388608.0);  // equal values: 2^23
}

TEST(FrontierStage, IntegralityAndAnchorPoints) {
  const std::vector<int32_t> types = {CONTINUOUS, INTEGER};
  struct Case {
    double continuous, integer;
    bool integral;
  };
  // 2.0000001 is 1e-7 from 2, just inside 2^-23 (about 1.19e-7). The NaN in the continuous
  // variable does not count, since only INTEGER entries are tested.
  const Case cases[] = {
      {0.3, 2.0, true}, {0.3, 2.0000001, true}, {0.3, 2.001, false}, {0.3, NAN, false}, {NAN, 1.0, true},
  };
  for (const Case& c : cases) EXPECT_EQ(isIntegral({c.continuous, c.integer}, types), c.integral) << c.integer;

  const std::vector<std::vector<double>> anchors = {{0.0, 1.0}, {1.0, 0.0}};
  // 1e-13 lies inside the radius of about 2.2e-12 and 1e-11 outside it; the one-coordinate point
  // matches no anchor's length.
  EXPECT_TRUE(isAnchorPoint({1.0, 1e-13}, anchors));
  EXPECT_FALSE(isAnchorPoint({1.0, 1e-11}, anchors));
  EXPECT_FALSE(isAnchorPoint({1.0}, anchors));
}

}  // namespace
}  // namespace qx::opt

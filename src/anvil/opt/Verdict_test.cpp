#include "anvil/opt/Verdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qxopt = qv::k4core::qxopt;
using qxopt::details::judgeStationarity;
using qxopt::details::StationarityInputs;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// One variable in the box [0, width] at x, of gradient entry g, in units a (x = a y): the
// same problem in every unit, with the gradient scale of its start at 0.
StationarityInputs boxed(double width, double x, double g, double a) {
  StationarityInputs in;
  in.n = 1;
  in.x = {x / a};
  in.lower = {0};
  in.upper = {width / a};
  in.scale = {width / a};
  in.size = {width / a};
  in.gradient = {g * a};
  in.excluded = {false};
  in.gradientScale = width * std::fabs(g);
  in.tolerance = 1e-5;
  in.constraintsTolerance = 1e-5;
  return in;
}

// A box narrower than the constraints tolerance is active on its nearer side only: a design
// at its lower end whose descent heads for the upper end is no minimum, in any unit, and one
// at the upper end is.
TEST(Verdict, NarrowBoxHoldsOnlyItsNearerSide) {
  for (const double a : {1.0, 1e-7, 1e7}) {
    SCOPED_TRACE(a);
    EXPECT_FALSE(judgeStationarity(boxed(1e-7, 0, -1, a)).converged);
    EXPECT_TRUE(judgeStationarity(boxed(1e-7, 1e-7, -1, a)).converged);
    EXPECT_TRUE(judgeStationarity(boxed(1e-7, 0, 1, a)).converged);
  }
}

// The multipliers that make the Lagrangian's gradient, and its projected entries: x0 + 2 x1
// with x0 + x1 >= 1 active at (1, 0), x1 >= 0 active too. The constraint's multiplier is -1
// (grad f - 1 (1, 1) = (0, 1)), and x1's remaining entry 1 is held by its bound.
TEST(Verdict, MultipliersAndProjectedEntries) {
  StationarityInputs in;
  in.n = 2;
  in.x = {1, 0};
  in.lower = {-kInf, 0};
  in.upper = {kInf, kInf};
  in.scale = {1, 1};
  in.size = {1, 1};
  in.gradient = {1, 2};
  in.constraints = {1};
  in.constraintLower = {1};
  in.constraintUpper = {kInf};
  in.jacobian = {1, 1};
  in.excluded = {false, false};
  in.gradientScale = 2;
  in.wantMultipliers = true;
  const auto v = judgeStationarity(in);
  EXPECT_TRUE(v.converged);
  ASSERT_EQ(v.multipliers.size(), 1u);
  EXPECT_NEAR(v.multipliers[0], -1, 1e-12);
  ASSERT_EQ(v.projected.size(), 2u);
  EXPECT_NEAR(v.projected[0], 0, 1e-12);
  EXPECT_EQ(v.projected[1], 0);
}

}  // namespace

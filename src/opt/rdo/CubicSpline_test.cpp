// Tests of the natural cubic spline: second derivatives against the hand-solved system,
// interpolation, interval location at the grid ends, and the grid checks.

#include "opt/rdo/CubicSpline.h"

#include "opt/common/OptException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qx {
namespace opt {
namespace {

std::string messageOf(const std::vector<double>& x, const std::vector<double>& y) {
  try {
    CubicSpline spline(x.data(), y.data(), static_cast<int>(x.size()));
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

// Values (0, 1, 0, 1) on the knots 0..3: the natural spline's system
// y2[i-1] + 4 y2[i] + y2[i+1] = 6 (y[i+1] - 2 y[i] + y[i-1]) gives (0, -4, 4, 0).
TEST(CubicSpline, ZigZagMatchesHandSolution) {
  const std::vector<double> x = {0, 1, 2, 3}, y = {0, 1, 0, 1};
  CubicSpline spline(x.data(), y.data(), 4);
  const std::vector<double> expected = {0, -4, 4, 0};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(spline.secondDerivatives()[i], expected[i], 1e-14) << i;
  EXPECT_NEAR(spline.evaluate(x.data(), y.data(), 0.5), 0.75, 1e-15);
  // s(1.5) = 0.5 + ((A^3 - A)(-4) + (B^3 - B) 4) / 6 with A = B = 0.5: 0.5.
  EXPECT_NEAR(spline.evaluate(x.data(), y.data(), 1.5), 0.5, 1e-15);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(spline.evaluate(x.data(), y.data(), x[i]), y[i], 1e-15) << i;
}

TEST(CubicSpline, StraightLineIsReproduced) {
  const std::vector<double> x = {-1, 0.5, 0.7, 2, 4.5, 10}, y = {-1, 2, 2.4, 5, 10, 21};  // y = 2x + 1
  CubicSpline spline(x.data(), y.data(), 6);
  for (double d : spline.secondDerivatives()) EXPECT_NEAR(d, 0.0, 1e-13);
  for (double t : {-1.0, -0.3, 0.6, 1.9, 3.3, 9.99, 10.0}) {
    EXPECT_NEAR(spline.evaluate(x.data(), y.data(), t), 2 * t + 1, 1e-12) << t;
  }
}

TEST(CubicSpline, LocateAtTheEndsAndBeyond) {
  const std::vector<double> x = {0, 1, 2, 3, 4}, y = {1, 2, 0, 2, 1};
  CubicSpline spline(x.data(), y.data(), 5);
  EXPECT_EQ(spline.locate(x.data(), 0.0), 0);
  EXPECT_EQ(spline.locate(x.data(), 4.0), 3);
  EXPECT_DOUBLE_EQ(spline.evaluate(x.data(), y.data(), 4.0), 1.0);
  EXPECT_EQ(spline.locate(x.data(), 2.0), 2);
  // Walking back and forth from a remembered interval finds the same intervals as a fresh search.
  for (double t : {3.5, 0.2, 2.99, 1.0, 3.0, 0.0, 4.0}) {
    EXPECT_EQ(spline.locate(x.data(), t), std::min(3, static_cast<int>(std::floor(t)))) << t;
  }
  for (double t : {-1e-12, 4.0 + 1e-12, std::numeric_limits<double>::quiet_NaN()}) {
    try {
      spline.locate(x.data(), t);
      ADD_FAILURE() << t;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Value is outside the input grid");
    }
  }
  // A failed query leaves the spline usable.
  EXPECT_EQ(spline.locate(x.data(), 1.5), 1);
}

TEST(CubicSpline, GridChecks) {
  EXPECT_EQ(messageOf({0, 1, 2}, {0, 1, 2}), "Too small grid");
  EXPECT_EQ(messageOf({}, {}), "Too small grid");
  EXPECT_EQ(messageOf({0, 1, 2, 3}, {0, 1, 2, 3}), "");
  EXPECT_EQ(messageOf({0, 0, 2, 3}, {0, 1, 2, 3}), "Input grid MUST be ordered");
  EXPECT_EQ(messageOf({0, 1, 2, 2}, {0, 1, 2, 3}), "Input grid MUST be ordered");
  EXPECT_EQ(messageOf({0, 2, 1, 3, 4}, {0, 1, 2, 3, 4}), "Input grid MUST be ordered");
  EXPECT_EQ(messageOf({0, 1, std::nan(""), 3}, {0, 1, 2, 3}), "Input grid MUST be ordered");
}

}  // namespace
}  // namespace opt
}  // namespace qx

#include "anvil/opt/Verdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace details = qv::k4core::qxopt::details;

namespace {

// The point of the weights, and its norm.
std::vector<double> combine(std::size_t rows, const std::vector<double>& points, const std::vector<double>& w) {
  std::vector<double> x(rows, 0.0);
  for (std::size_t k = 0; k < w.size(); ++k)
    for (std::size_t r = 0; r < rows; ++r) x[r] += w[k] * points[k * rows + r];
  return x;
}
double norm(const std::vector<double>& x) {
  double s = 0;
  for (const double v : x) s += v * v;
  return std::sqrt(s);
}

TEST(SmallestInHull, FindsTheClosedFormPoint) {
  // Points of two coordinates, and the smallest point of their hull worked out by hand.
  struct Case {
    const char* name;
    std::vector<double> points;
    std::vector<double> smallest;
  };
  // The segment from (155094, 0) to (55093.5, 189811) within a hull with (200000, 0): the
  // foot of the perpendicular from 0, at t = a.(a - b) / |a - b|^2 along it.
  const double ax = 155094, bx = 55093.5, by = 189811;
  const double t = ax * (ax - bx) / ((ax - bx) * (ax - bx) + by * by);
  const std::vector<Case> cases = {
      {"one point", {3, 4}, {3, 4}},
      {"the middle of a segment", {1, 1, -1, 1}, {0, 1}},
      {"a segment's end", {1, 2, 3, 2}, {1, 2}},
      {"0 inside a triangle", {1, 0, -1, 1, -1, -1}, {0, 0}},
      {"0 on an edge", {1, 0, -1, 0, 0, 5}, {0, 0}},
      {"repeated points", {2, 1, 2, 1, -2, 1, -2, 1}, {0, 1}},
      // A smooth valley's gradients at the floor and a step to either side along x0: on one
      // line, its nearest point (-0.5, -0.5).
      {"collinear points", {-1, 0, 5, -6, -7, 6}, {-0.5, -0.5}},
      {"a far segment beside a far point", {200000, 0, bx, by, ax, 0}, {ax + t * (bx - ax), t * by}},
  };
  for (const Case& c : cases)
    for (const double unit : {1e-8, 1.0, 1e8}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(unit);
      std::vector<double> points = c.points;
      for (double& v : points) v *= unit;
      const std::size_t count = points.size() / 2;
      const std::vector<double> w = details::smallestInHull(2, count, points);
      ASSERT_EQ(w.size(), count);
      double sum = 0;
      for (const double v : w) {
        EXPECT_GE(v, 0.0);
        sum += v;
      }
      EXPECT_NEAR(sum, 1.0, 1e-12);
      const std::vector<double> x = combine(2, points, w);
      double size = 0;
      for (std::size_t k = 0; k < count; ++k) size = std::max(size, norm({points[2 * k], points[2 * k + 1]}));
      EXPECT_NEAR(x[0], c.smallest[0] * unit, 1e-9 * size);
      EXPECT_NEAR(x[1], c.smallest[1] * unit, 1e-9 * size);
    }
  EXPECT_TRUE(details::smallestInHull(2, 0, {}).empty());
}

// Two free variables of scale 1 with gradient scale 1 and tolerance 1e-5.
details::StationarityInputs twoFree() {
  details::StationarityInputs in;
  in.n = 2;
  in.x = {0, 0};
  const double inf = std::numeric_limits<double>::infinity();
  in.lower = {-inf, -inf};
  in.upper = {inf, inf};
  in.scale = {1, 1};
  in.size = {1, 1};
  in.excluded = {false, false};
  in.rounding = {0, 0};
  in.gradientScale = 1;
  in.tolerance = 1e-5;
  return in;
}

TEST(JudgeKink, PassesWhereTheGradientsAroundHoldZero) {
  // Each case: the gradients around the design (the design's first), and whether they hold
  // 0 in their hull once what bounds and constraints hold is taken out.
  struct Case {
    const char* name;
    std::vector<std::vector<double>> gradients;
    bool bound, constraint;  // x1 at its upper bound 0 / the constraint x1 <= 0 active
    bool passes;
  };
  const std::vector<Case> cases = {
      {"|x0| + x1^2", {{0.3, 0}, {1, 0}, {-1, 0}}, false, false, true},
      {"a smooth valley", {{-1, 0}, {5, -6}, {-7, 6}}, false, false, false},
      {"|x0| beside a slope along x1", {{0.3, 1}, {1, 1}, {-1, 1}}, false, false, false},
      // The slope along x1 points out of the box through an upper bound, or against an
      // active constraint's upper side: held; pointing in, it is not.
      {"|x0| with the slope held by a bound", {{0.3, -1}, {1, -1}, {-1, -1}}, true, false, true},
      {"|x0| with a slope the bound does not hold", {{0.3, 1}, {1, 1}, {-1, 1}}, true, false, false},
      {"|x0| with the slope held by a constraint", {{0.3, -1}, {1, -1}, {-1, -1}}, false, true, true},
      {"|x0| with a slope the constraint does not hold", {{0.3, 1}, {1, 1}, {-1, 1}}, false, true, false},
      {"|x0 + x1| + |x0 - x1|", {{0.5, 0.1}, {2, 0}, {-2, 0}, {0, 2}, {0, -2}}, false, false, true},
  };
  for (const Case& c : cases)
    for (const double unit : {1e-6, 1.0, 1e6})
      for (const double weight : {1e-8, 1.0, 1e8}) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(unit);
        SCOPED_TRACE(weight);
        // x0 in other units: its scale times unit, its gradient entries over unit.
        details::StationarityInputs in = twoFree();
        in.scale[0] = in.size[0] = unit;
        in.gradientScale = weight;
        std::vector<std::vector<double>> gradients = c.gradients;
        for (auto& g : gradients) g[0] *= weight / unit, g[1] *= weight;
        if (c.bound) in.upper[1] = 0;
        if (c.constraint) {
          in.constraints = {0};
          in.constraintLower = {-std::numeric_limits<double>::infinity()};
          in.constraintUpper = {0};
          in.jacobian = {0, 1};
        }
        in.gradient = gradients[0];
        ASSERT_FALSE(details::judgeStationarity(in).converged);
        details::StationarityInputs combined;
        EXPECT_EQ(details::judgeKink(in, gradients, {}, combined).converged, c.passes);
        EXPECT_EQ(combined.gradient.size(), 2u);
      }
}

}  // namespace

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

// A design inside its box is at neither bound, in any unit of its variable: in units of 1e6
// the tolerance of 1e-5 is wider than the whole box of [0, 10].
TEST(Verdict, ADesignInsideItsBoxIsAtNoBoundInAnyUnit) {
  for (const double a : {1.0, 1e-6, 1e6, 1e9}) {
    SCOPED_TRACE(a);
    EXPECT_FALSE(judgeStationarity(boxed(10, 5.2, -1, a)).converged);
    EXPECT_FALSE(judgeStationarity(boxed(10, 4.8, 1, a)).converged);
    EXPECT_TRUE(judgeStationarity(boxed(10, 10, -1, a)).converged);
    EXPECT_TRUE(judgeStationarity(boxed(10, 0, 1, a)).converged);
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

// A variable of no scale (it starts and ends at 0 without a box) held at 0 by the constraint
// x1 >= 0: the constraint's multiplier still cancels its entry, as a bound would hold it.
// f = (x0 - 1)^2 + x1 at (1, 0).
TEST(Verdict, AConstraintHoldsAVariableOfNoScale) {
  for (const double a : {1.0, 1e-6, 1e6}) {
    SCOPED_TRACE(a);
    StationarityInputs in = twoFree();
    in.x[0] = 1;
    in.scale[1] = in.size[1] = 0;
    in.gradient = {0, a};
    in.constraints = {0};
    in.constraintLower = {0};
    in.constraintUpper = {kInf};
    in.jacobian = {0, a};
    in.wantMultipliers = true;
    const auto v = judgeStationarity(in);
    EXPECT_TRUE(v.converged);
    ASSERT_EQ(v.multipliers.size(), 1u);
    EXPECT_NEAR(v.multipliers[0], -1, 1e-12);
    EXPECT_NEAR(v.projected[1], 0, 1e-12 * a);
  }
}

// (x0 - 1)^2 + x1 + 1e8 x2 at its start (1, 1, 1), x0 in [-10, 10], x1 >= 0, x2 >= 1 held
// by its bound or by the same bound written as a constraint, every variable in units a: the
// gradient scale is x1's, 1, whichever holds the steep entry; and a one-sided bound is
// active within the tolerance of the variable's own scale, not of 1 (in units of 1e6 the
// start's x1 = 1e-6 lies far from its bound 0, and x1's entry fails).
TEST(Verdict, ABoundAndTheSameBoundAsAConstraintGiveOneGradientScale) {
  for (const double a : {1.0, 1e-6, 1e6})
    for (const bool constraint : {false, true}) {
      SCOPED_TRACE(a);
      SCOPED_TRACE(constraint);
      StationarityInputs in;
      in.n = 3;
      in.x = {1 / a, 1 / a, 1 / a};
      in.lower = {-10 / a, 0, constraint ? -kInf : 1 / a};
      in.upper = {10 / a, kInf, kInf};
      in.scale = {20 / a, 1 / a, 1 / a};
      in.size = in.scale;
      in.activity = in.scale;
      in.gradient = {0, a, 1e8 * a};
      if (constraint) {
        in.constraints = {1 / a};
        in.constraintLower = {1 / a};
        in.constraintUpper = {kInf};
        in.jacobian = {0, 0, 1};
      }
      in.excluded = {false, false, false};
      in.tolerance = 1e-5;
      in.constraintsTolerance = 1e-5;
      EXPECT_NEAR(details::gradientScaleAt(in, in), 1, 1e-12);
      in.gradientScale = 1;
      const auto v = judgeStationarity(in);
      EXPECT_FALSE(v.converged);
      EXPECT_EQ(v.variable, 1u);
    }
}

// (x0 - 1)^2 + 1e6 x1 held at the design (1, l) by x1 >= l, a bound or the same bound as a
// constraint, from a start the bound does not hold: away from it (x1 = l + 1), or, as a
// constraint, violated there (x1 = l - 1). Held on the design's side at the start too, the
// steep entry drops out of the gradient scale, x0's 2 in every unit; without the design's
// activity it would set it.
TEST(Verdict, WhatTheDesignHoldsDropsOutOfTheStartsGradientScale) {
  struct Case {
    const char* name;
    bool constraint;
    double start;
  };
  const Case cases[] = {{"a bound away at the start", false, 2},
                        {"a constraint away at the start", true, 2},
                        {"a constraint violated at the start", true, 0}};
  for (const Case& c : cases)
    for (const double a : {1.0, 1e-6, 1e6}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(a);
      StationarityInputs design;
      design.n = 2;
      design.x = {1 / a, 1 / a};
      design.lower = {-kInf, c.constraint ? -kInf : 1 / a};
      design.upper = {kInf, kInf};
      design.scale = {1 / a, 1 / a};
      design.size = design.scale;
      design.activity = design.scale;
      design.gradient = {0, 1e6 * a};
      if (c.constraint) {
        design.constraints = {1 / a};
        design.constraintLower = {1 / a};
        design.constraintUpper = {kInf};
        design.jacobian = {0, 1};
      }
      design.excluded = {false, false};
      StationarityInputs start = design;
      start.x = {0, c.start / a};
      start.gradient = {-2 * a, 1e6 * a};
      if (c.constraint) start.constraints = {c.start / a};
      EXPECT_NEAR(details::gradientScaleAt(design, start, true), 2, 1e-9);
      EXPECT_NEAR(details::gradientScaleAt(design, start), 1e6, 1e-3);
    }
}

}  // namespace

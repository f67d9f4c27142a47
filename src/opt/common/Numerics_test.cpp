// Tests of the numeric helpers against closed forms, and of the hole marker.

#include "opt/common/Numerics.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iomanip>
#include <limits>
#include <sstream>
#include <vector>

namespace qx {
namespace opt {
namespace {

using namespace Numerics;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
constexpr double kEps = 1.1920928955078125e-7;

double fromBits(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

Eigen::VectorXd vec(std::vector<double> v) { return Eigen::Map<Eigen::VectorXd>(v.data(), Eigen::Index(v.size())); }

TEST(Numerics, FinitenessFollowsSinglePrecisionRange) {
  EXPECT_TRUE(isFinite(-3.4028234663852886e38));
  EXPECT_FALSE(isFinite(4e38));
  EXPECT_FALSE(isFinite(nan));
  EXPECT_FALSE(isFinite(inf));
  const double values[] = {1.0, 2.0, 4e38};
  EXPECT_TRUE(isFinite(values, 2));
  EXPECT_FALSE(isFinite(values, 3));
  EXPECT_TRUE(isFinite(values, 0));
  EXPECT_FALSE(isFinite(holeMarker()));
}

TEST(Numerics, ParetoComparison) {
  struct Row {
    std::vector<double> a, b;
    double tolerance;
    ParetoStatusEnum expected;
  };
  const Row rows[] = {
      {{1, 2}, {1, 2 + 1e-9}, kEps, PARETO_EQUIVALENT},  {{1, 2}, {1, 2 + 1e-9}, 0.0, PARETO_FIRST_DOMINATES},
      {{1, 2}, {1, 2 + 1e-9}, -kEps, PARETO_EQUIVALENT},  // the tolerance counts by magnitude
      {{1, 3}, {2, 2}, 0.0, PARETO_INCOMPARABLE},        {{1, 1}, {nan, 0}, 0.0, PARETO_FIRST_DOMINATES},
      {{nan, 0}, {1, 1}, 0.0, PARETO_SECOND_DOMINATES},  {{inf, 0}, {0, -inf}, 0.0, PARETO_EQUIVALENT},
      {{3, 3}, {1, 3}, 0.0, PARETO_SECOND_DOMINATES},    {{}, {}, 0.0, PARETO_EQUIVALENT},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(comparePareto(r.a.data(), r.b.data(), int(r.a.size()), r.tolerance).value(), r.expected);
  }
  EXPECT_TRUE(isClose(100.0, 100.0 + 101 * 1e-3 * 0.999, 1e-3));
  EXPECT_FALSE(isClose(100.0, 100.0 + 101 * 1e-3 * 1.001, 1e-3));
  EXPECT_TRUE(isZero(-1e-3, 1e-3));
  EXPECT_FALSE(isZero(1.001e-3, 1e-3));
  EXPECT_FALSE(isZero(std::nan(""), 1e-3));
}

TEST(Numerics, ViolationMeasures) {
  EXPECT_EQ(integralityViolation(2.0000001), 0.0);
  EXPECT_EQ(integralityViolation(2.5), 0.5 - kEps);
  EXPECT_EQ(integralityViolation(-3.25), 0.25 - kEps);
  EXPECT_EQ(integralityViolation(nan), 0.5);
  EXPECT_EQ(integralityViolation(5e38), 0.5);

  const double zero = 0.0, quarter = 0.25;
  struct Row {
    double c, lower, upper;
    const double* tolerance;
    double expected;
  };
  const Row rows[] = {
      {0.5, 0, 1, &zero, 0.0},
      {3, -kOptimizerInfinity, 1, &zero, 2.0},
      {200, -kOptimizerInfinity, 100, &zero, 1.0},
      {200, -kOptimizerInfinity, 100, &quarter, 0.75},
      {-3, -1, 1, &zero, 2.0},
  };
  for (const Row& r : rows) {
    double term = -1;
    EXPECT_EQ(constraintsViolation(vec({r.c}), vec({r.lower}), vec({r.upper}), r.tolerance, &term), r.expected);
    EXPECT_EQ(term, r.expected);
  }
  double terms[2];
  EXPECT_EQ(constraintsViolation(vec({0.5, 3}), vec({0, 0}), vec({1, 1}), &zero, terms), 2.0);
  EXPECT_EQ(terms[0], 0.0);
  EXPECT_EQ(constraintsViolation(vec({}), vec({}), vec({}), &zero), 0.0);  // an empty set

  EXPECT_EQ(relativeBoundsViolation(vec({0.5}), vec({0}), vec({1})), -0.5);
  double r[2];
  EXPECT_EQ(relativeBoundsViolation(vec({-4, 0}), vec({-2, -kOptimizerInfinity}), vec({2, kOptimizerInfinity}), r),
            1.0);
  EXPECT_EQ(r[0], 1.0);
  EXPECT_NEAR(r[1], -1.0, 1e-12);
  EXPECT_EQ(relativeBoundsViolation(vec({}), vec({}), vec({})), 0.0);

  EXPECT_EQ(maxRelativeBoundsViolation(vec({0.5}), vec({0}), vec({1})), -0.5);
  EXPECT_EQ(maxRelativeBoundsViolation(vec({300}), vec({0}), vec({100})), 2.0);
  EXPECT_EQ(maxRelativeBoundsViolation(vec({}), vec({}), vec({})), 0.0);
  Eigen::VectorXd work;
  EXPECT_EQ(relativeBoxViolation(vec({5}), vec({0}), vec({4}), work), 0.25);
  EXPECT_EQ(relativeBoxViolation(vec({2, 5}), vec({0, 0}), vec({4, 4}), work), 0.25);
  ASSERT_EQ(work.size(), 2);
  EXPECT_EQ(work[0], -0.5);
}

TEST(Numerics, FiniteDifferencePoints) {
  struct Row {
    double x, lower, upper;
    int direction;
    double step, minimalStep, expected;
  };
  const Row rows[] = {
      {1, 0, 1, 0, 0.01, 0, 0.99},       // forward lands on the bound, which equals x: backward
      {1, 0, 1, 1, 0.01, 0, 1},          // forward only: no admissible point
      {0.5, 0, 1, 1, 0.01, 0, 0.51},     // relative step max(|x|, 1) · 0.01
      {200, 0, 1000, -1, 0.01, 0, 198},  // relative to |x|
      {200, 0, 1000, 1, 0.5, 0, 200.5},  // an absolute step from 0.025 on
      {0, -1, 1, 1, 1e-9, 0, kEps},      // at least single precision's epsilon
      {0, -1, 1, 1, 0.01, 0.1, 0.1},     // at least the minimal step
      {0.95, 0, 1, 1, 0.1, 0, 1},        // beyond the bound: the bound itself
      {0.95, 0, 1, 0, 0.1, 0.06, 0.85},  // the bound is nearer than the minimal step: backward
      // A box narrow beside |x|: the scale is at most a thousand box widths.
      {5000, 4999, 5001, 1, 1e-6, 0, 5000.002},
      {3e9, 3e9, 3e9 + 10, 0, 1.1920928955078125e-6, 0, 3e9 + 0.011920928955078125},
      // ... but the step is never below the spacing of doubles at x (0.125 at 1e15, 1 below
      // 2^53, 2 above it)
      {1e15, 1e15, 1e15 + 10, 0, 1.1920928955078125e-6, 0, 1e15 + 0.25},
      {9007199254740992.0, 9007199254740982.0, 9007199254740992.0, 0, 1.1920928955078125e-6, 0, 9007199254740990.0},
  };
  for (const Row& r : rows) {
    EXPECT_DOUBLE_EQ(finiteDifferencePoint(r.x, r.lower, r.upper, r.direction, r.step, r.minimalStep), r.expected)
        << std::setprecision(17) << r.x << " " << r.direction << " " << r.step;
  }
}

TEST(Numerics, ThreePointDerivative) {
  // f(x) = x², points 1, 2, 0: the parabola is f itself, slope 2 at 1.
  EXPECT_DOUBLE_EQ(threePointDerivative(1, 1, 2, 4, 0, 0), 2.0);
  EXPECT_DOUBLE_EQ(threePointDerivative(1, 1, 2, 4, 2, 4), 3.0);    // equal offsets: one-sided slope
  EXPECT_DOUBLE_EQ(threePointDerivative(1, 1, 2, 4, 3, nan), 3.0);  // a bad value drops its point
  EXPECT_DOUBLE_EQ(threePointDerivative(1, 1, 1, 5, 3, 9), 4.0);    // h1 = 0
  EXPECT_EQ(threePointDerivative(1, 1, 1, 2, 1, 3), 0.0);
  EXPECT_TRUE(std::isnan(threePointDerivative(1, nan, 2, 4, 0, 0)));
}

// f on [lower, upper], counting its evaluations.
struct Line : AbstractFunction {
  std::function<double(double)> f;
  double lower = -kOptimizerInfinity, upper = kOptimizerInfinity;
  int evaluations = 0;
  double value(double t) override {
    ++evaluations;
    return f(t);
  }
  bool project(double& t) override {
    if (t < lower) {
      t = lower;
      return false;
    }
    if (t > upper) {
      t = upper;
      return false;
    }
    return true;
  }
};

TEST(Numerics, DerivativeEstimates) {
  Line cubic;
  cubic.f = [](double t) { return t * t * t; };
  // A steep backward slope is taken at once: (1 − 0.999³) / 0.001.
  EXPECT_NEAR(estimateDerivative(1.0, 1.0, cubic, 1e-3, 0), 3.0, 4e-3);
  EXPECT_EQ(cubic.evaluations, 1);

  // Flat slopes on both sides: the three-point slope, which is exact for a parabola.
  Line parabola;
  parabola.f = [](double t) { return 0.1 * (t - 1) * (t - 1); };
  EXPECT_NEAR(estimateDerivative(1.0, 0.0, parabola, 1e-3, 0), 0.0, 1e-12);
  EXPECT_EQ(parabola.evaluations, 2);

  // At the lower end of the interval only the forward side exists; a second forward point
  // makes the three-point slope at the side point, exact for a parabola: f'(1.001).
  Line bounded;
  bounded.f = [](double t) { return 0.1 * (t - 1) * (t - 1); };
  bounded.lower = 1.0;
  EXPECT_NEAR(estimateDerivative(1.0, 0.0, bounded, 1e-2, 0), 0.2 * 0.01, 1e-12);

  // No finite value anywhere.
  Line broken;
  broken.f = [](double) { return nan; };
  EXPECT_EQ(estimateDerivative(0.0, 1.0, broken, 1e-3, 0), 0.0);
}

TEST(Numerics, InterpolationMinimizers) {
  double x = -100;
  // Parabola (x − 1)² through (0, 1) with slope −2 and (3, 4).
  EXPECT_TRUE(quadraticInterpolationMinimum(&x, 0, 1, -2, 3, 4, 5, -5));
  EXPECT_DOUBLE_EQ(x, 1.0);
  x = -100;
  EXPECT_FALSE(quadraticInterpolationMinimum(&x, 0, 1, -2, 3, 4, 1, 2));   // outside the open bracket
  EXPECT_FALSE(quadraticInterpolationMinimum(&x, 0, 1, 2, 3, -4, -5, 5));  // concave
  EXPECT_EQ(x, -100);
  EXPECT_EQ(testing::whatOf<Exception>([] {
              double y;
              quadraticInterpolationMinimum(&y, 1, 0, 0, 1, 0, 0, 2);
            }),
            "Cannot interpolate on vanishing interval");

  EXPECT_TRUE(threePointInterpolationMinimum(&x, 0, 1, 2, 1, 3, 4, -10, 10));
  EXPECT_DOUBLE_EQ(x, 1.0);
  EXPECT_TRUE(threePointInterpolationMinimum(&x, 3, 4, 0, 1, 2, 1, -10, 10));  // any order of points
  EXPECT_DOUBLE_EQ(x, 1.0);
  EXPECT_FALSE(threePointInterpolationMinimum(&x, 0, -1, 2, -1, 3, -4, -10, 10));
  EXPECT_EQ(testing::whatOf<Exception>([] {
              double y;
              threePointInterpolationMinimum(&y, 1, 0, 1, 2, 1, 3, 0, 2);
            }),
            "Cannot interpolate, interval vanishes");

  // Cubic f(x) = x³ − 3x: local minimum at 1.
  const auto f = [](double t) { return t * t * t - 3 * t; };
  EXPECT_TRUE(cubicInterpolationMinimum(&x, 0, f(0), -3, 2, f(2), -1, f(-1), -5, 5));
  EXPECT_NEAR(x, 1.0, 1e-12);
  EXPECT_TRUE(cubicInterpolationMinimum(&x, 3, f(3), 24, 0.5, f(0.5), 2, f(2), -5, 5));
  EXPECT_NEAR(x, 1.0, 1e-12);
  // A repeated abscissa falls back to the quadratic with the slope.
  EXPECT_TRUE(cubicInterpolationMinimum(&x, 0, 1, -2, 0, 7, 3, 4, -5, 5));
  EXPECT_DOUBLE_EQ(x, 1.0);
  EXPECT_THROW(cubicInterpolationMinimum(&x, 0, 1, -2, 0, 1, 0, 1, -5, 5), Exception);

  EXPECT_TRUE(hermiteInterpolationMinimum(&x, 0, f(0), -3, 2, f(2), 9, -5, 5, false));
  EXPECT_NEAR(x, 1.0, 1e-12);
  EXPECT_TRUE(hermiteInterpolationMinimum(&x, 2, f(2), 9, 0, f(0), -3, -5, 5, false));
  EXPECT_NEAR(x, 1.0, 1e-12);
  // Both slopes vanish: the lower end, without the bracket test.
  EXPECT_TRUE(hermiteInterpolationMinimum(&x, 0, 5, 0, 1, 3, 0, 10, 20, false));
  EXPECT_EQ(x, 1.0);
  EXPECT_FALSE(hermiteInterpolationMinimum(&x, 0, 3, 0, 1, 3, 0, -5, 5, false));
  // A zero slope at the first point: the second point becomes the base.
  EXPECT_TRUE(hermiteInterpolationMinimum(&x, -1, f(-1), 0, 2, f(2), 9, -5, 5, false));
  EXPECT_NEAR(x, 1.0, 1e-12);
  // Outside the bracket: only the quadratic fallback may answer.
  EXPECT_FALSE(hermiteInterpolationMinimum(&x, 0, f(0), -3, 2, f(2), 9, 1.5, 5, false));
  EXPECT_THROW(hermiteInterpolationMinimum(&x, 1, 0, 1, 1, 0, 1, 0, 2, true), Exception);
}

TEST(Numerics, CubicRoots) {
  const std::vector<double> depressed = solveDepressedCubic(-3, 2);  // (t − 1)² (t + 2)
  ASSERT_EQ(depressed.size(), 3u);
  EXPECT_NEAR(depressed[0], -2, 1e-12);
  EXPECT_NEAR(depressed[1], 1, 1e-6);
  EXPECT_NEAR(depressed[2], 1, 1e-6);
  const std::vector<double> single = solveCubic(0, 0, -8);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_NEAR(single[0], 2, 1e-12);
  // (x − 1)(x − 2)(x − 3) = x³ − 6x² + 11x − 6, three distinct roots.
  std::vector<double> three = solveCubic(-6, 11, -6);
  ASSERT_EQ(three.size(), 3u);
  std::sort(three.begin(), three.end());
  EXPECT_NEAR(three[0], 1, 1e-12);
  EXPECT_NEAR(three[1], 2, 1e-12);
  EXPECT_NEAR(three[2], 3, 1e-12);
  // Near a double root the argument of the arc cosine rounds to just below −1; the roots
  // stay defined.
  const double p = -1.8407657152926105, q = 0.9612711070952481;
  const std::vector<double> nearDouble = solveDepressedCubic(p, q);
  ASSERT_EQ(nearDouble.size(), 3u);
  for (double t : nearDouble) EXPECT_NEAR(t * t * t + p * t + q, 0.0, 1e-12) << t;
}

TEST(Numerics, ProjectionOntoActiveBounds) {
  Eigen::VectorXd d = vec({-1, 2, 3, -4});
  EXPECT_TRUE(projectDirectionOnActiveBounds(d, ActiveBounds{}, false));
  EXPECT_EQ(d, vec({-1, 2, 3, -4}));
  const ActiveBounds active = {{0, ACTIVE_CONSTRAINT_LOWER},
                               {1, ACTIVE_CONSTRAINT_LOWER},
                               {2, ACTIVE_CONSTRAINT_UPPER},
                               {3, ACTIVE_CONSTRAINT_BOTH}};
  Eigen::VectorXd magnitudes;
  EXPECT_FALSE(projectDirectionOnActiveBounds(d, active, false, &magnitudes));
  EXPECT_EQ(d, vec({0, 2, 0, 0}));
  EXPECT_EQ(magnitudes, vec({1, 0, 3, 4}));
  d = vec({-1, 2, 3, 0});
  EXPECT_FALSE(projectDirectionOnActiveBounds(d, std::make_shared<const ActiveBounds>(active), true));
  EXPECT_EQ(d, vec({-1, 0, 3, 0}));
  d = vec({1, -2});
  EXPECT_TRUE(projectDirectionOnActiveBounds(
      d, ActiveBounds{{0, ACTIVE_CONSTRAINT_LOWER}, {1, ACTIVE_CONSTRAINT_UPPER}}, false));
}

TEST(Numerics, VectorSummaries) {
  std::vector<double> sixteen(16, 1.5);
  std::string expected;
  for (int i = 0; i < 16; ++i) expected += "1.5  ";
  EXPECT_EQ(vectorSummaryString(16, sixteen.data()), expected);
  std::vector<double> seventeen(17, 0.0);
  seventeen[0] = 17;  // mean 1, norm 17, E[x²] = 17, deviation 4
  EXPECT_EQ(vectorSummaryString(vec(seventeen)), "Norm 17   Mean 1   StdDeviation 4");
  std::ostringstream out;
  printVectorSummary(out, 2, sixteen.data(), true);
  EXPECT_EQ(out.str(), "1.5  1.5  \n");
}

TEST(HoleMarker, RecognisesBothPatternsEitherSignAndWordOrder) {
  const double marker = holeMarker();
  EXPECT_EQ(std::memcmp(&marker, "\xff\x7f\x3e\xab\xaa\xaa\xff\x7f", 8), 0);
  const uint64_t accepted[] = {
      0x7FFFAAAAAB3E7FFFull, 0xFFFFAAAAAB3E7FFFull, 0x7FFFAB3EAAAA7FFFull, 0xFFFFAB3EAAAA7FFFull,
      0x7FFFAAAAAB5E7FFFull, 0xFFFFAAAAAB5E7FFFull, 0x7FFFAB5EAAAA7FFFull, 0xFFFFAB5EAAAA7FFFull,
  };
  for (uint64_t bits : accepted) EXPECT_TRUE(isHoleMarker(fromBits(bits))) << std::hex << bits;
  const uint64_t rejected[] = {
      0x7FFFAAAAAB3F7FFFull,  // middle words XOR 0x0195
      0x7FFFAAABAB3F7FFFull,  // XOR 0x0194, but no word is 0xAAAA
      0x7FFFAAAAAB3E7FFEull,  // low word
      0x7FFEAAAAAB3E7FFFull,  // top word
      0x7FF8000000000000ull,  // the ordinary quiet NaN
      0x7FFFAAAAAAAA7FFFull,  // XOR 0
      0x7FFFAAAAAB5F7FFFull,  // XOR 0x01F5
      0x0000000000000000ull,
  };
  for (uint64_t bits : rejected) EXPECT_FALSE(isHoleMarker(fromBits(bits))) << std::hex << bits;
  EXPECT_FALSE(isHoleMarker(nan));
  EXPECT_FALSE(isHoleMarker(1.0));
  EXPECT_FALSE(isHoleMarker(inf));
}

}  // namespace
}  // namespace opt
}  // namespace qx

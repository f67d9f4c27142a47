// The overflow-safe scaled sums against their closed forms: the norm of squares, the sum of
// non-negative terms and the hypotenuse, where values are infinite (two or more of them,
// after finite ones whose running sum overflows), mixed in size, subnormal or zero.

#include "linalg/ScaledSquares.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace qv::k4core::linalg;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// The smallest subnormal: its square underflows to zero, while small integer multiples of it are
// exact.
const double kTiny = std::numeric_limits<double>::denorm_min();

// One input sequence with its closed-form result; the order of the values matters, because the
// running scale depends on it.
struct Case {
  std::string name;
  std::vector<double> values;
  double expected;
};

// std::to_string prints six decimals, so subnormal values appear as 0.000000 and the case name has
// to identify them.
std::string text(const std::vector<double>& v) {
  std::string s;
  for (const double x : v) s += (s.empty() ? "" : ", ") + std::to_string(x);
  return "{" + s + "}";
}

// Equal, both NaN, or within a relative 2 eps of the closed form.
void expectValue(double expected, double got, const std::string& what) {
  // NaN is tested first because it equals nothing, itself included. Infinity and zero are compared
  // exactly, as a relative tolerance means nothing for them.
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(got)) << what << ": " << got;
  } else if (std::isinf(expected) || expected == 0.0) {
    EXPECT_EQ(expected, got) << what;
  } else {
    // For the subnormal cases this tolerance underflows to zero, so those results must be exact.
    EXPECT_NEAR(expected, got, 4.5e-16 * expected) << what;
  }
}

TEST(ScaledSquares, NormOfSquaresIsTheEuclideanNorm) {
  const std::vector<Case> cases = {
      {"two infinities", {kInf, kInf}, kInf},
      {"three infinities", {kInf, kInf, kInf}, kInf},
      {"infinities among finite values", {kInf, 1.0, kInf, 2.0}, kInf},
      {"finite then infinite", {3.0, kInf}, kInf},
      {"infinite then finite", {kInf, 3.0}, kInf},
      {"finite squares overflowing, then infinite", {1e308, 1e308, kInf, 1e308}, kInf},
      {"large", {3e200, 4e200}, 5e200},
      {"mixed sizes", {1e-300, 1e300}, 1e300},
      {"equal values", {2.0, 2.0, 2.0, 2.0}, 4.0},
      {"subnormal", {3.0 * kTiny, 4.0 * kTiny}, 5.0 * kTiny},
      {"subnormal and normal", {kTiny, 1.0}, 1.0},
      {"zeros first and between", {0.0, 0.0, 3.0, 0.0, 4.0}, 5.0},
      {"zeros only", {0.0, 0.0}, 0.0},
      {"NaN after an infinity", {kInf, kNaN}, kNaN},
      {"NaN before an infinity", {1.0, kNaN, kInf}, kNaN},
  };
  for (const auto& c : cases) {
    const std::string what = c.name + " " + text(c.values);
    const auto n = static_cast<int64_t>(c.values.size());
    expectValue(c.expected, details::scaledNorm(n, c.values.data(), 1), what + " norm");
    // Every value folded from the start, zeros included.
    double s = 0.0, q = 1.0;
    // For {0, 0, 3, 0, 4} the two leading zeros equal the scale and raise q to 3, but the first
    // positive value multiplies that by (0 / 3)^2 and leaves q = 1 at s = 3. The 4 then gives q =
    // 0.5625 + 1 at s = 4, and 4 * 1.25 = 5.
    for (const double v : c.values) details::foldScaledSquare(std::fabs(v), s, q);
    expectValue(c.expected, s * std::sqrt(q), what + " folds");
  }
}

TEST(ScaledSquares, ScaledSumIsTheSumOfTheTerms) {
  // Two such terms exceed the largest double, about 1.8e308, while the pair s = 1.5e308, q = 2
  // still holds their sum; only the final product overflows.
  const double big = 1.5e308;
  const std::vector<Case> cases = {
      {"two infinities", {kInf, kInf}, kInf},
      {"three infinities", {kInf, kInf, kInf}, kInf},
      {"finite terms overflowing, then infinite", {big, big, kInf}, kInf},
      {"finite terms overflowing, then infinities", {big, big, kInf, 1.0, kInf}, kInf},
      {"finite, infinite, finite", {2.0, kInf, 3.0}, kInf},
      {"finite terms overflowing", {big, big}, kInf},
      {"equal terms", {2.0, 2.0}, 4.0},
      {"ascending and descending", {1.0, 2.0, 3.0, 2.0, 1.0}, 9.0},
      {"mixed sizes", {1e-300, 1e300, 1.0}, 1e300},
      {"subnormal", {kTiny, kTiny, 2.0 * kTiny}, 4.0 * kTiny},
      {"zero first", {0.0, 5.0}, 5.0},
      {"zeros only", {0.0, 0.0}, 0.0},
      {"NaN after an infinity", {kInf, kNaN, 1.0}, kNaN},
  };
  for (const auto& c : cases) {
    double s = 0.0, q = 1.0;
    // For 1, 2, 3, 2, 1 the sum q goes 1, 1.5, 2 while the scale climbs to 3; the last two terms
    // add 2/3 and 1/3, and 3 * 3 = 9.
    for (const double t : c.values) details::foldScaledTerm(t, s, q);
    expectValue(c.expected, s * q, c.name + " " + text(c.values));
  }
}

TEST(ScaledSquares, HypotenuseOfTwoLengths) {
  // Both orders of 3 and 4 are listed because the larger length is the divisor and each order
  // takes its own branch. Squaring 3e300 would overflow and squaring the subnormals would give
  // zero.
  const struct {
    double p, q, expected;
  } cases[] = {
      {kInf, kInf, kInf}, {kInf, 1.0, kInf}, {1.0, kInf, kInf},  {0.0, kInf, kInf},
      {kInf, 0.0, kInf},  {3.0, 4.0, 5.0},   {4.0, 3.0, 5.0},    {3e300, 4e300, 5e300},
      {0.0, 0.0, 0.0},    {0.0, 2.0, 2.0},   {2.0, 0.0, 2.0},    {3.0 * kTiny, 4.0 * kTiny, 5.0 * kTiny},
      {kNaN, 1.0, kNaN},  {1.0, kNaN, kNaN}, {kInf, kNaN, kNaN}, {kNaN, kInf, kNaN},
  };
  for (const auto& c : cases)
    expectValue(c.expected, details::scaledHypot(c.p, c.q),
                "hypotenuse of " + std::to_string(c.p) + " and " + std::to_string(c.q));
}

}  // namespace

// Wide-range products and sums: whole powers of any size against their closed forms (powers
// of two exact, the sign of odd and even powers, overflow to the infinity of the right sign
// and underflow to 0), other powers as pow gives them, and sums of products whose
// exponents no double holds.

#include "tarn/common/numerics/WideRangeSum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace numerics {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kOddest = 9007199254740991.0;  // 2^53 - 1, the largest odd double

// w v^p alone in a sum.
double powerSum(double w, double v, double p) {
  WideRangeProduct product(w);
  product.timesPower(v, p);
  WideRangeSum sum;
  sum.add(product);
  return sum.value();
}

TEST(WideRangeProduct, WholePowersOfAnySizeMeetTheirClosedForms) {
  const struct {
    double w, v, p, value;
  } cases[] = {
      // Powers of two are exact, to the largest double and past it to infinity.
      {1.0, 2.0, 65.0, std::ldexp(1.0, 65)},
      {3.0, 2.0, 1000.0, std::ldexp(3.0, 1000)},
      {1.0, 2.0, 1023.0, std::ldexp(1.0, 1023)},
      {1.0, 2.0, 1024.0, kInf},
      {1.0, 0.5, 1074.0, std::ldexp(1.0, -1074)},
      {std::ldexp(1.0, 1000), 0.25, 1000.0, std::ldexp(1.0, -1000)},
      // The sign: a negative base to an odd power, a negative weight; every double beyond
      // 2^53 is even.
      {1.0, -2.0, 65.0, -std::ldexp(1.0, 65)},
      {1.0, -2.0, 66.0, std::ldexp(1.0, 66)},
      {1.0, -2.0, 1025.0, -kInf},
      {-1.0, -2.0, 1026.0, -kInf},
      {1.0, -1.0, kOddest, -1.0},
      {1.0, -1.0, kOddest - 1.0, 1.0},
      {2.5, -1.0, 1.5e171, 2.5},
      {1.0, 1.0, 5.5e216, 1.0},
      // Exponents beyond every 64-bit integer (those of damaged records among them).
      {1.0, 2.0, 1.5e171, kInf},
      {-1.0, -3.0, 2.1e161, -kInf},
      {1.0, 1.0000001, 5.5e216, kInf},
      {1.0, 0.9999999, 5.5e216, 0.0},
      {1.0, -0.5, 1.5e171, 0.0},
      {1.0, 2.0, std::numeric_limits<double>::max(), kInf},
      {1.0, 0.5, std::numeric_limits<double>::max(), 0.0},
      // 0 and NaN.
      {1.0, 0.0, 1.5e171, 0.0},
      {1.0, -0.0, kOddest, 0.0},
      {0.0, 2.0, 1.5e171, 0.0},
      {0.0, kInf, 1.5e171, 0.0},
      // An infinite factor overflows whatever its power.
      {1.0, kInf, 1.5e171, kInf},
      {1.0, -kInf, kOddest, -kInf},
      {-2.0, -kInf, 1.5e171, -kInf},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, powerSum(c.w, c.v, c.p)) << c.w << " * " << c.v << "^" << c.p;
  for (const double p : {2.0, 65.0, 1.5e171}) {
    EXPECT_TRUE(std::isnan(powerSum(1.0, kNaN, p))) << p;
    EXPECT_TRUE(std::isnan(powerSum(kNaN, 2.0, p))) << p;
  }
}

// 2^p is the fraction 0.5 at the exponent p + 1, exactly while the exponent is below 2^53;
// an infinite factor counts 2^20 per power, as that many factors of it one by one.
TEST(WideRangeProduct, ThePowerOfTwoKeepsItsExponentExactly) {
  for (const double p : {65.0, std::ldexp(1.0, 40) + 3.0, std::ldexp(1.0, 52) + 1.0, kOddest - 2.0}) {
    WideRangeProduct product(1.0);
    product.timesPower(-2.0, p);
    EXPECT_EQ(std::fmod(p, 2.0) == 1.0 ? -0.5 : 0.5, product.fraction()) << p;
    EXPECT_EQ(p + 1.0, product.exponent()) << p;
  }
  WideRangeProduct powered(1.0), repeated(1.0);
  powered.timesPower(-kInf, 65.0);
  for (int i = 0; i < 65; ++i) repeated.times(-kInf);
  EXPECT_EQ(repeated.fraction(), powered.fraction());
  EXPECT_EQ(repeated.exponent(), powered.exponent());
  EXPECT_EQ(65.0 * (WideRangeProduct::kInfiniteExponent - 1.0) + 1.0, powered.exponent());
}

// A power beyond the doubles keeps its digits: weighted by a double that takes it back
// into their range, it is v^(p - q) as pow gives it, to the rounding of p log2|v|.
TEST(WideRangeProduct, PowersBeyondTheDoublesKeepTheirDigits) {
  const struct {
    double v, p, q;  // v^p is beyond the doubles; v^-q and v^(p - q) are normal doubles
  } cases[] = {{3.0, 1000.0, 500.0}, {1.5, 2000.0, 1000.0},    {-0.7, 3001.0, 1500.0},
               {0.999, 1e6, 5e5},    {1.0000001, 1.2e10, 6e9}, {-1.0000001, 1.2e10 + 1.0, 6e9}};
  for (const auto& c : cases) {
    ASSERT_FALSE(std::isnormal(std::pow(c.v, c.p))) << c.v << "^" << c.p;
    const double want = std::pow(c.v, c.p - c.q);
    EXPECT_NEAR(want, powerSum(std::pow(c.v, -c.q), c.v, c.p), 1e-12 * std::fabs(want)) << c.v << "^" << c.p;
  }
}

// Powers that are not whole and positive are pow's; small whole ones are the products of
// their factors taken one by one.
TEST(WideRangeProduct, OtherPowersAreThoseOfPow) {
  const struct {
    double v, p;
  } cases[] = {{4.0, 0.5},  {2.0, -3.0},  {1e-200, -2.0},    {-8.0, 1.0 / 3.0}, {2.0, kInf},
               {0.5, kInf}, {2.0, -kInf}, {3.0, 1e15 + 0.5}, {2.0, kNaN},       {kNaN, 0.0}};
  for (const auto& c : cases) {
    WideRangeProduct powered(1.0), direct(1.0);
    powered.timesPower(c.v, c.p);
    direct.times(std::pow(c.v, c.p));
    if (std::isnan(direct.fraction())) {
      EXPECT_TRUE(std::isnan(powered.fraction())) << c.v << "^" << c.p;
      continue;
    }
    EXPECT_EQ(direct.fraction(), powered.fraction()) << c.v << "^" << c.p;
    EXPECT_EQ(direct.exponent(), powered.exponent()) << c.v << "^" << c.p;
  }
  WideRangeProduct powered(0.3), repeated(0.3);
  powered.timesPower(-1.1, 7.0);
  for (int i = 0; i < 7; ++i) repeated.times(-1.1);
  EXPECT_EQ(repeated.fraction(), powered.fraction());
  EXPECT_EQ(repeated.exponent(), powered.exponent());
}

// Products of factors at exponents no double holds: inverse powers meet again at their
// finite product (exactly while the exponents are below 2^53), equal products of opposite
// weights cancel, the leading product decides the infinity; where an infinite exponent
// meets a vanishing one the product is NaN, as infinity times 0 is.
TEST(WideRangeSum, ProductsAtExponentsBeyondTheDoubles) {
  const double p = std::ldexp(1.0, 40), q = 1e300, huge = std::numeric_limits<double>::max();
  const auto product = [](double w, double v0, double p0, double v1, double p1) {
    WideRangeProduct r(w);
    r.timesPower(v0, p0);
    r.timesPower(v1, p1);
    return r;
  };
  const struct {
    const char* name;
    WideRangeProduct a, b;
    double value;
  } cases[] = {
      {"3 2^p 0.5^p + 4^p 0.25^p", product(3.0, 2.0, p, 0.5, p), product(1.0, 4.0, p, 0.25, p), 4.0},
      {"4^p 0.5^p - 0.25 2^p 2^p", product(1.0, 4.0, p, 0.5, p), product(-0.25, 2.0, p, 2.0, p), -kInf},
      {"2^q - 2^q", product(1.0, 2.0, q, 1.0, 1.0), product(-1.0, 2.0, q, 1.0, 1.0), 0.0},
      {"-3^q + 2^q", product(-1.0, 3.0, q, 1.0, 1.0), product(1.0, 2.0, q, 1.0, 1.0), -kInf},
      {"(-2)^max + 2^max 0.5^max", product(1.0, -2.0, huge, 1.0, 1.0), product(1.0, 2.0, huge, 0.5, huge), kInf},
      {"-(2^max)^2 + 0.5^max", product(-1.0, 2.0, huge, 2.0, huge), product(1.0, 0.5, huge, 1.0, 1.0), -kInf},
      {"0.5^max + 0.25^max", product(1.0, 0.5, huge, 1.0, 1.0), product(1.0, 0.25, huge, 1.0, 1.0), 0.0},
      {"4^max 0.25^max + 1", product(1.0, 4.0, huge, 0.25, huge), product(1.0, 1.0, 1.0, 1.0, 1.0), kNaN},
  };
  for (const auto& c : cases) {
    WideRangeSum sum;
    sum.add(c.a);
    sum.add(c.b);
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(sum.value())) << c.name;
    else
      EXPECT_EQ(c.value, sum.value()) << c.name;
  }
}

}  // namespace
}  // namespace numerics
}  // namespace model
}  // namespace k4core
}  // namespace qv

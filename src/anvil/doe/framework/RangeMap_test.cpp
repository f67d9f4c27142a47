/*
 * Checks RangeMap and midpoint against reference values computed in the tests themselves. Ordinary
 * bounds are compared for exact equality with the same arithmetic written out and clamped. Bounds
 * near the largest double, where that arithmetic overflows, are compared with long double
 * references within a rounding tolerance. Both walks take each range in either order of its
 * bounds.
 */
#include "anvil/doe/framework/RangeMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

constexpr double kMax = std::numeric_limits<double>::max();

// Bounds in the order handed to RangeMap, so lo may be the larger one.
struct Range {
  double lo, hi;
};

TEST(RangeMap, OrdinaryBoundsGiveTheNamedArithmeticExactly) {
  const Range ranges[] = {{0.0, 1.0},   {-1.0, 1.0}, {10.0, 20.0},    {0.1, 0.3},
                          {-7.25, 1e6}, {3.0, -5.0}, {1e300, 1.5e300}};
  for (const Range& r : ranges)
    for (double n : {1.0, 2.0, 3.0, 7.0, 1000.0})
      for (double p : {0.0, 0.5, 1.0, 2.0, 2.9999999999999996, n - 1, n - 0.25}) {
        // The position list is shared by every n, so some entries fall outside a short range: with
        // n = 1, position 2 is skipped.
        if (p > n) continue;
        const RangeMap m(r.lo, r.hi, n);
        // Rounding may leave the range (for example (7 lo) / 7 below lo): then the bound.
        const auto inside = [&r](double v) {
          return std::min(std::max(r.lo, r.hi), std::max(std::min(r.lo, r.hi), v));
        };
        SCOPED_TRACE(testing::Message() << r.lo << " " << r.hi << " " << n << " " << p);
        EXPECT_EQ(m.at(p), inside(r.lo + (r.hi - r.lo) / n * p));
        EXPECT_EQ(m.atProduct(p), inside(r.lo + p * (r.hi - r.lo) / n));
        EXPECT_EQ(m.weighted(p), inside(((n - p) * r.lo + p * r.hi) / n));
        // mean takes a fraction of the range rather than a step number, hence p / n.
        const double u = p / n;
        EXPECT_EQ(m.mean(u), inside((1 - u) * r.lo + u * r.hi));
      }
  for (const Range& r : ranges) EXPECT_EQ(midpoint(r.lo, r.hi), (r.lo + r.hi) / 2);
}

TEST(RangeMap, RoundingNeverStepsPastABound) {
  // -2 + (-0.9 - -2) rounds to -0.8999999999999999, above the upper bound.
  ASSERT_GT(-2.0 + (-0.9 - -2.0), -0.9);
  EXPECT_EQ(RangeMap(-2.0, -0.9).at(1), -0.9);
  EXPECT_EQ(RangeMap(-0.9, -2.0).at(0), -0.9);
  EXPECT_EQ(RangeMap(0.0, 1.0).clamp(1.5), 1.0);
  // With reversed bounds the clamp still works on the sorted pair: -0.5 moves to 0, the smaller
  // bound, although it was passed as hi.
  EXPECT_EQ(RangeMap(1.0, 0.0).clamp(-0.5), 0.0);
}

TEST(RangeMap, BoundsNearTheLargestDoubleGiveFiniteValuesInside) {
  // Widths or sums beyond the largest double, in either order.
  const Range ranges[] = {{-kMax, kMax},  {kMax, -kMax}, {1e308, kMax}, {-kMax, -1e308},
                          {-kMax, 1e308}, {kMax, 1e308}, {kMax, kMax},  {-1e308, kMax}};
  for (const Range& r : ranges) {
    const double lo = std::min(r.lo, r.hi), hi = std::max(r.lo, r.hi);
    // The exact midpoint lies within half an ulp of the result (long double keeps the sum).
    const long double exactMid = (static_cast<long double>(r.lo) + r.hi) / 2;
    const double mid = midpoint(r.lo, r.hi);
    EXPECT_TRUE(std::isfinite(mid) && lo <= mid && mid <= hi) << r.lo << " " << r.hi;
    // max(-lo, hi) is the larger magnitude of the two bounds.
    EXPECT_LE(std::fabs(static_cast<long double>(mid) - exactMid), 0x1p-53L * std::max(-lo, hi));
    for (double n : {1.0, 2.0, 3.0, 7.0, 1e9}) {
      const RangeMap m(r.lo, r.hi, n);
      std::vector<double> previous;
      for (int s = 0; s <= 16; ++s) {
        const double p = n * s / 16;
        // The cast comes before the subtraction because the width can reach twice the largest
        // double.
        const long double exact = r.lo + (static_cast<long double>(r.hi) - r.lo) * (static_cast<long double>(p) / n);
        const std::vector<double> values = {m.at(p), m.atProduct(p), m.weighted(p), m.mean(p / n)};
        for (std::size_t f = 0; f < values.size(); ++f) {
          const double v = values[f];
          // Form numbers follow the list above: 0 at, 1 atProduct, 2 weighted, 3 mean.
          SCOPED_TRACE(testing::Message() << r.lo << " " << r.hi << " n " << n << " p " << p << " form " << f);
          ASSERT_TRUE(std::isfinite(v));
          EXPECT_TRUE(lo <= v && v <= hi) << v;
          // The tolerance is 1e-15 of the width, multiplied out per bound so that hi - lo is never
          // formed in double. For equal bounds it is zero, so the value must match exactly.
          EXPECT_LE(std::fabs(static_cast<long double>(v) - exact), 1e-15L * hi - 1e-15L * lo);
          // Along the range from lo: monotone in p.
          if (!previous.empty()) {
            EXPECT_TRUE(r.lo <= r.hi ? previous[f] <= v : previous[f] >= v);
          }
        }
        // Position 0 must give lo itself in all forms, even where n * lo overflows and the halved
        // bounds are used.
        if (s == 0) {
          EXPECT_EQ(values, std::vector<double>(values.size(), r.lo));
        }
        previous = values;
      }
    }
  }
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv

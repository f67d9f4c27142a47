#pragma once
// Sums of weighted products whose factors or partial products overflow a double: far from
// the data a model's terms become infinities of both signs, whose plain sum is not a
// number although the sum itself has a finite value or a definite infinity there.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace numerics {

// One product, held as a fraction and a binary exponent of its own (value = fraction *
// 2^exponent), so that it never overflows. An infinite factor counts as 2 raised to an
// exponent beyond that of any double, once per power: the square of an infinite input
// outgrows its first power, and any product with it outgrows every finite product.
class WideRangeProduct {
 public:
  static constexpr int64_t kInfiniteExponent = int64_t(1) << 20;

  explicit WideRangeProduct(double weight) { times(weight); }
  // Multiplies by v; a NaN factor makes the product NaN, a factor 0 makes it 0.
  void times(double v) {
    if (std::isnan(v) || std::isnan(fraction_)) {
      fraction_ = std::numeric_limits<double>::quiet_NaN();
      return;
    }
    if (fraction_ == 0.0) return;
    if (v == 0.0) {
      fraction_ = 0.0;
      return;
    }
    int e = 0;
    const double f = std::isinf(v) ? std::copysign(0.5, v) : std::frexp(v, &e);
    exponent_ += std::isinf(v) ? kInfiniteExponent : e;
    fraction_ = std::frexp(fraction_ * f, &e);
    exponent_ += e;
  }
  // Multiplies by v raised to a whole non-negative power.
  void timesPower(double v, int64_t power) {
    for (int64_t i = 0; i < power; ++i) times(v);
  }
  double fraction() const { return fraction_; }
  int64_t exponent() const { return exponent_; }

 private:
  double fraction_ = 1.0;
  int64_t exponent_ = 0;
};

// The sum of products added one by one, taken against the largest exponent among them at
// the end: the sum's finite value, or the infinity of its leading terms.
class WideRangeSum {
 public:
  void add(const WideRangeProduct& p) {
    if (std::isnan(p.fraction())) nan_ = true;
    if (p.fraction() == 0.0 || nan_) return;
    terms_.emplace_back(p.fraction(), p.exponent());
  }
  double value() const {
    if (nan_) return std::numeric_limits<double>::quiet_NaN();
    if (terms_.empty()) return 0.0;
    int64_t top = terms_.front().second;
    for (const auto& t : terms_) top = std::max(top, t.second);
    double sum = 0.0;
    for (const auto& t : terms_) {
      const int64_t shift = t.second - top;
      if (shift > -2200) sum += std::ldexp(t.first, static_cast<int>(shift));
    }
    if (sum == 0.0) return 0.0;
    const int64_t limit = 4 * static_cast<int64_t>(std::numeric_limits<double>::max_exponent);
    if (top > limit) return std::copysign(std::numeric_limits<double>::infinity(), sum);
    if (top < -limit) return std::copysign(0.0, sum);
    return std::ldexp(sum, static_cast<int>(top));
  }

 private:
  std::vector<std::pair<double, int64_t>> terms_;
  bool nan_ = false;
};

// The value of a function multilinear in k of its coordinates (affine in each while the
// others stay fixed, as models are far beyond their data), continued from its values at
// the 2^k corners p + sum_{j in T} h_j e_j (T any set; corner c holds coordinate j of T
// when bit j of c is set, its values at values[c * stride]) to the point p + sum_j r_j h_j
// e_j: the sum over the sets S of the mixed difference of S times the product of r_j over
// S, held with a wide exponent range, so that it gives the finite value or the infinity
// of the leading products. A difference within the rounding of the values it is formed
// from counts as 0. Any corner value that is not finite gives it unchanged (the first
// such, in corner order).
inline double multilinearContinuation(int64_t k, const double* values, int64_t stride, const double* r) {
  constexpr double kRounding = std::numeric_limits<double>::epsilon();
  const int64_t corners = int64_t(1) << k;
  for (int64_t c = 0; c < corners; ++c)
    if (!std::isfinite(values[c * stride])) return values[c * stride];
  WideRangeSum sum;
  for (int64_t S = 0; S < corners; ++S) {
    double difference = 0.0, size = 0.0;
    int64_t count = 0;
    for (int64_t T = S;; T = (T - 1) & S) {
      int64_t parity = 0;
      for (int64_t rest = S ^ T; rest != 0; rest &= rest - 1) parity ^= 1;
      difference += parity ? -values[T * stride] : values[T * stride];
      size += std::fabs(values[T * stride]);
      ++count;
      if (T == 0) break;
    }
    // A difference within the rounding of its terms is no slope: far out, the products
    // of the r_j would blow its noise up.
    if (S != 0 && std::fabs(difference) <= 4.0 * static_cast<double>(count) * kRounding * size) difference = 0.0;
    WideRangeProduct term(difference);
    for (int64_t j = 0; j < k; ++j)
      if (S >> j & 1) term.times(r[j]);
    sum.add(term);
  }
  return sum.value();
}

}  // namespace numerics
}  // namespace model
}  // namespace k4core
}  // namespace qv

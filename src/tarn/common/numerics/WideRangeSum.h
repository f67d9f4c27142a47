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
// outgrows its first power, and any product with it outgrows every finite product. The
// exponent is a double, whole and exact below 2^53 (far past the 2^11 where a value leaves
// the doubles); the power of a stored exponent can take it beyond, where it rounds or
// becomes infinite, and an infinite exponent against a vanishing one (-infinity) makes
// the product NaN, as infinity times 0 is.
class WideRangeProduct {
 public:
  static constexpr double kInfiniteExponent = 1048576.0;  // 2^20
  // Whole powers up to this one are taken factor by factor, with the bits of that many
  // products; higher ones in a few steps, whatever their size.
  static constexpr double kRepeatedPower = 64.0;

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
  // Multiplies by v raised to the power p. A whole positive power is that many factors v,
  // any other power pow's. A whole power beyond kRepeatedPower is pow's where that is a
  // normal double, and otherwise 2^(p log2|v|), split into a whole exponent and a
  // fraction, an infinite v counting as 2^(kInfiniteExponent - 1) as in times.
  void timesPower(double v, double p) {
    if (!(p > 0.0) || std::isinf(p) || std::floor(p) != p) {
      times(std::pow(v, p));
      return;
    }
    if (p <= kRepeatedPower) {
      for (int i = 0; i < static_cast<int>(p); ++i) times(v);
      return;
    }
    const double direct = std::pow(v, p);
    if (std::isnormal(direct) || std::isnan(v) || v == 0.0 || std::isnan(fraction_) || fraction_ == 0.0) {
      times(direct);
      return;
    }
    const double l = p * (std::isinf(v) ? kInfiniteExponent - 1.0 : std::log2(std::fabs(v)));
    const double whole = std::isfinite(l) ? std::floor(l) : l;
    // A negative v to an odd power is negative; every double beyond 2^53 is even.
    const double sign = std::signbit(v) && std::fmod(p, 2.0) == 1.0 ? -1.0 : 1.0;
    exponent_ += whole;
    times(sign * (std::isfinite(l) ? std::exp2(l - whole) : 1.0));
    if (std::isnan(exponent_)) fraction_ = std::numeric_limits<double>::quiet_NaN();
  }
  double fraction() const { return fraction_; }
  double exponent() const { return exponent_; }

 private:
  double fraction_ = 1.0;
  double exponent_ = 0.0;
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
    double top = terms_.front().second;
    for (const auto& t : terms_) top = std::max(top, t.second);
    double sum = 0.0;
    for (const auto& t : terms_) {
      // The terms at the top exponent lead, an infinite one too.
      const double shift = t.second == top ? 0.0 : t.second - top;
      if (shift > -2200.0) sum += std::ldexp(t.first, static_cast<int>(shift));
    }
    if (sum == 0.0) return 0.0;
    const double limit = 4.0 * std::numeric_limits<double>::max_exponent;
    if (top > limit) return std::copysign(std::numeric_limits<double>::infinity(), sum);
    if (top < -limit) return std::copysign(0.0, sum);
    return std::ldexp(sum, static_cast<int>(top));
  }

 private:
  std::vector<std::pair<double, double>> terms_;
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

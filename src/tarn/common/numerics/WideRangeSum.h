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

}  // namespace numerics
}  // namespace model
}  // namespace k4core
}  // namespace qv

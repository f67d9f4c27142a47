#pragma once
// Values along one variable's range, the one mapping from positions to design-space
// values that every technique uses. The range [lo, hi] is cut into n equal steps and
// position p (0 <= p <= n) is mapped to a value between the bounds; reversed bounds
// (lo > hi) denote the same range, walked from lo. Each form computes exactly the
// arithmetic named at it and keeps the result when it is finite; where that arithmetic
// overflows (hi - lo or lo + hi beyond the largest double, for bounds near +-DBL_MAX),
// the value is computed from the halved bounds instead. Every result is finite and lies
// between the bounds: roundings that would step past a bound give the bound.

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qv {
namespace k4core {
namespace qxdoe {

// (lo + hi) / 2, or lo / 2 + hi / 2 where the sum overflows.
inline double midpoint(double lo, double hi) {
  const double m = (lo + hi) / 2;
  return std::isfinite(m) ? m : lo / 2 + hi / 2;
}

class RangeMap {
 public:
  // The range between lo and hi in n equal steps (n > 0).
  RangeMap(double lo, double hi, double n = 1)
      : lo_(lo), hi_(hi), n_(n), step_((hi - lo) / n), min_(std::min(lo, hi)), max_(std::max(lo, hi)) {}

  // lo + (hi - lo) / n * p.
  double at(double p) const { return finished(lo_ + step_ * p, p); }
  // lo + p * (hi - lo) / n: the same position with the product formed first.
  double atProduct(double p) const { return finished(lo_ + p * (hi_ - lo_) / n_, p); }
  // ((n - p) * lo + p * hi) / n: the same position as a weighted mean of the bounds.
  double weighted(double p) const { return finished(((n_ - p) * lo_ + p * hi_) / n_, p); }
  // (1 - u) * lo + u * hi: the weighted mean for a range of one step (n = 1).
  double mean(double u) const { return finished((1 - u) * lo_ + u * hi_, u); }
  // mean(u[r]) for r < count, u[r] in [0, 1], to v[r]: with both bounds at most a quarter
  // of the largest double in magnitude the mean cannot overflow there, so it is clamped
  // without the finiteness test, several values at once.
  void means(const double* u, double* v, std::size_t count) const {
    const double limit = 4.49423283715578976932e307;  // DBL_MAX / 4
    if (std::fabs(lo_) <= limit && std::fabs(hi_) <= limit) {
      for (std::size_t r = 0; r < count; ++r) v[r] = clamp((1 - u[r]) * lo_ + u[r] * hi_);
    } else {
      for (std::size_t r = 0; r < count; ++r) v[r] = mean(u[r]);
    }
  }
  // The value, moved onto the nearer bound when it lies outside the range.
  double clamp(double v) const { return std::min(max_, std::max(min_, v)); }

 private:
  double finished(double v, double p) const { return std::isfinite(v) ? clamp(v) : halved(p); }
  // 2 (lo / 2 + (hi / 2 - lo / 2) / n * p): no intermediate passes half the bounds'
  // magnitude, so nothing overflows; the inner value is kept inside the halved range.
  double halved(double p) const {
    const double a = lo_ / 2, b = hi_ / 2;
    const double v = a + (b - a) / n_ * p;
    return 2 * std::min(max_ / 2, std::max(min_ / 2, v));
  }

  double lo_, hi_, n_, step_, min_, max_;
};

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv

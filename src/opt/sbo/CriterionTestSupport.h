#pragma once
// Helpers of the criterion tests: an independent standard normal (from erfc) and central
// differences.

#include <cmath>
#include <functional>

namespace qx::opt::test {

inline double Phi(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }
inline double phi(double z) { return std::exp(-0.5 * z * z) / std::sqrt(2.0 * M_PI); }

// Central difference of f at x with step h.
inline double centralDifference(const std::function<double(double)>& f, double x, double h = 1e-6) {
  return (f(x + h) - f(x - h)) / (2.0 * h);
}

// |a − b| within tolerance relative to max(1, |b|).
inline bool near(double a, double b, double tolerance) {
  return std::fabs(a - b) <= tolerance * std::max(1.0, std::fabs(b));
}

}  // namespace qx::opt::test

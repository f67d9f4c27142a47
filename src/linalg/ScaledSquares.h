#pragma once
// The overflow-safe scaled sums: a running scale s (the largest value so far) and a sum q
// relative to it. Every step keeps the bits of the plain quotient form wherever that form
// is finite, and an infinite value makes the sum +inf: a value equal to the scale (an
// infinity at scale inf among them) adds a quotient of exactly 1, never inf / inf, and an
// infinite term after finite ones makes the running sum 1 at scale inf, never the
// inf / inf of an overflowed q * s. A NaN value makes the result NaN.

#include <cmath>
#include <cstdint>
#include <limits>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

// One step of the scaled sum of squares: the absolute value a is folded into s and q, the
// norm being s * sqrt(q). A zero a is harmless (it adds nothing once s is positive).
inline void foldScaledSquare(double a, double& s, double& q) {
  if (s < a) {
    const double r = s / a;
    q = q * (r * r) + 1.0;
    s = a;
  } else {
    const double r = a == s ? 1.0 : a / s;
    q = q + r * r;
  }
}

// One step of the scaled sum of non-negative terms: the term t is folded into s and q, the
// sum being s * q. A zero t is harmless (it adds nothing once s is positive).
inline void foldScaledTerm(double t, double& s, double& q) {
  if (s >= t) {
    q += t == s ? 1.0 : t / s;
  } else {
    q = t == std::numeric_limits<double>::infinity() ? 1.0 : 1.0 + q * s / t;
    s = t;
  }
}

// sqrt(p^2 + q^2) for p, q >= 0 without squaring either: q when p is 0, +inf when either
// is, NaN when either is NaN.
inline double scaledHypot(double p, double q) {
  if (p == 0.0) return q;
  if (p > q) {
    const double r = q / p;
    return p * std::sqrt(r * r + 1.0);
  }
  const double r = p == q ? 1.0 : p / q;
  return q * std::sqrt(r * r + 1.0);
}

// The Euclidean norm of n values at stride inc by the scaled sum of squares, the leading
// zeros skipped (the norm of cblas_dnrm2).
inline double scaledNorm(int64_t n, const double* x, int64_t inc) {
  int64_t i = 0;
  while (i < n && x[i * inc] == 0.0) ++i;
  if (i == n) return 0.0;
  double scale = 0.0, ssq = 1.0;
  for (; i < n; ++i) foldScaledSquare(std::fabs(x[i * inc]), scale, ssq);
  return scale * std::sqrt(ssq);
}

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv

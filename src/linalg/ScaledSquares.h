#pragma once
// One step of the overflow-safe scaled sum of squares: the absolute value a is folded
// into the running scale s and sum q, the norm being s * sqrt(q).

#include <cmath>
#include <cstdint>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

inline void foldScaledSquare(double a, double& s, double& q) {
  if (s < a) {
    const double r = s / a;
    q = q * (r * r) + 1.0;
    s = a;
  } else {
    const double r = a / s;
    q = q + r * r;
  }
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

#pragma once
// One step of the overflow-safe scaled sum of squares: the absolute value a is folded
// into the running scale s and sum q, the norm being s * sqrt(q).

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

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv

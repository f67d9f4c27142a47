#pragma once
// The four-lane dot product, inline for the short vectors of hot loops: details::dot4 is
// this function, so both give the same bits.

#include <cstdint>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

// Lane l sums the products of the positions congruent to l modulo 4 below the last
// multiple of four, the lanes are added in order, then the remaining products one by one.
inline double laneDot(int64_t n, const double* x, int64_t incx, const double* y, int64_t incy) {
  double l0 = 0.0, l1 = 0.0, l2 = 0.0, l3 = 0.0;
  const int64_t n4 = n & ~int64_t(3);
  int64_t i = 0;
  if (incx == 1 && incy == 1) {
    for (; i < n4; i += 4) {
      l0 += x[i] * y[i];
      l1 += x[i + 1] * y[i + 1];
      l2 += x[i + 2] * y[i + 2];
      l3 += x[i + 3] * y[i + 3];
    }
  } else {
    for (; i < n4; i += 4) {
      l0 += x[i * incx] * y[i * incy];
      l1 += x[(i + 1) * incx] * y[(i + 1) * incy];
      l2 += x[(i + 2) * incx] * y[(i + 2) * incy];
      l3 += x[(i + 3) * incx] * y[(i + 3) * incy];
    }
  }
  double s = ((l0 + l1) + l2) + l3;
  for (; i < n; ++i) s += x[i * incx] * y[i * incy];
  return s;
}

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv

// The exported table of the Euclidean distances between all pairs of a set of points,
// optionally truncated to a number of significant bits, computed on the worker pool.

#include "anvil/QXApprox.h"
#include "anvil/approx/utilities/UtilityArguments.h"
#include "linalg/Kernels.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace parallel = qv::toolbox::parallel;
namespace ut = qv::k4core::qxapprox::utilities;

namespace {

// The Euclidean distance of rows r and c, accumulated with scaling so that it neither
// overflows nor underflows. A NaN coordinate difference makes it NaN, an infinite one
// +infinity.
double rowDistance(const double* points, uint64_t rowStep, uint64_t colStep, uint64_t d, uint64_t r, uint64_t c) {
  double scale = 0.0, sum = 1.0;
  bool infinite = false;
  for (uint64_t j = 0; j < d; ++j) {
    const double delta = std::fabs(points[r * rowStep + j * colStep] - points[c * rowStep + j * colStep]);
    if (std::isnan(delta)) return std::numeric_limits<double>::quiet_NaN();
    if (std::isinf(delta)) {
      infinite = true;
      continue;
    }
    if (delta == 0.0) continue;
    if (delta > scale) {
      const double q = scale / delta;
      sum = 1.0 + sum * q * q;
      scale = delta;
    } else {
      const double q = delta / scale;
      sum += q * q;
    }
  }
  if (infinite) return std::numeric_limits<double>::infinity();
  return scale * std::sqrt(sum);
}

// The squared distances of point r to the m points from c on, from the coordinates stored
// input by input (n values each), summed in input order.
void squaredDistances(const double* byInput, uint64_t n, uint64_t d, uint64_t r, uint64_t c, uint64_t m, double* sums) {
  for (uint64_t i = 0; i < m; ++i) sums[i] = 0.0;
  for (uint64_t j = 0; j < d; ++j) {
    const double* x = byInput + j * n + c;
    const double xr = byInput[j * n + r];
    for (uint64_t i = 0; i < m; ++i) {
      const double delta = xr - x[i];
      sums[i] += delta * delta;
    }
  }
}

// The square roots of m values, two at a time where the processor has them (the same
// correctly rounded roots).
void squareRoots(const double* s, uint64_t m, double* roots) {
  uint64_t i = 0;
#if defined(__SSE2__)
  for (; i + 2 <= m; i += 2) _mm_storeu_pd(roots + i, _mm_sqrt_pd(_mm_loadu_pd(s + i)));
#endif
  for (; i < m; ++i) roots[i] = std::sqrt(s[i]);
}

// Points per block of a row: their sums stay in the first-level cache over all inputs.
constexpr uint64_t kBlock = 512;

// Sums of squares within which the plain square root is as accurate as the scaled sum: no
// square can have overflowed, and an underflowed one is below the sum's last bit.
constexpr double kSafeLow = 0x1p-968;
constexpr double kSafeHigh = std::numeric_limits<double>::max();

// Keeps the top 3 * digits bits of a normal number, cutting the rest towards zero.
double truncateBits(double v, int digits) {
  if (std::fpclassify(v) != FP_NORMAL) return v;
  int e = 0;
  const double m = std::frexp(v, &e);
  const double units = std::ldexp(1.0, 3 * digits);
  return std::ldexp(std::floor(m * units) / units, e);
}

}  // namespace

QX_API short QXApproxUtilitiesFillDistanceTable(uint64_t n, uint64_t d, const double* points,
                                                const uint64_t* pointsStrides, double* table,
                                                const uint64_t* tableStrides, int16_t digits,
                                                QXErrorDescriptionImpl** error) {
  return ut::utilityFrame<short>(error, 0, [&]() -> short {
    if (n == 0) return 1;
    if (!points) ut::throwNullPointer("NULL pointer to the input matrix.");
    if (!pointsStrides) ut::throwNullPointer("NULL pointer to the input matrix strides.");
    if (!table) ut::throwNullPointer("NULL pointer to the distances matrix.");
    if (!tableStrides) ut::throwNullPointer("NULL pointer to the distances matrix strides.");
    ut::validateMatrixData(n, d, points, pointsStrides, "input");
    ut::validateMatrixData(n, n, table, tableStrides, "distances");
    if (n > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) throw std::bad_alloc();
    // The table is symmetric: a column-major one is filled as a row-major one.
    const bool unitFirst = tableStrides[0] == sizeof(double);
    const uint64_t rowStep = (unitFirst ? tableStrides[1] : tableStrides[0]) / sizeof(double);
    const uint64_t colStep = unitFirst ? 1 : tableStrides[1] / sizeof(double);
    const auto at = [&](uint64_t r, uint64_t c) -> double& { return table[r * rowStep + c * colStep]; };
    if (d == 0) {
      for (uint64_t r = 0; r < n; ++r)
        for (uint64_t c = 0; c < n; ++c) at(r, c) = 0.0;
      return 1;
    }
    const uint64_t pRow = pointsStrides[0] / sizeof(double);
    const uint64_t pCol = pointsStrides[1] / sizeof(double);
    const bool truncate = digits >= 1 && digits <= 17;
    // The coordinates input by input, so that one point's distances to all others are
    // summed over consecutive memory.
    if (n > std::numeric_limits<uint64_t>::max() / sizeof(double) / d) throw std::bad_alloc();
    std::vector<double> byInput(n * d);
    for (uint64_t r = 0; r < n; ++r)
      for (uint64_t j = 0; j < d; ++j) byInput[j * n + r] = points[r * pRow + j * pCol];
    // Every row of the table is computed in full: the sums of squares are the same for
    // (r, c) and (c, r), so the table is exactly symmetric, and each row is written once
    // over consecutive memory.
    const int64_t cost = d > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / (4 * n)
                             ? std::numeric_limits<int64_t>::max()
                             : static_cast<int64_t>(4 * n * d);
    parallel::parallelFor(
        static_cast<int64_t>(n),
        [&](int64_t a, int64_t b) {
          double sums[kBlock], roots[kBlock];
          for (auto r = static_cast<uint64_t>(a); r < static_cast<uint64_t>(b); ++r) {
            double* const out = table + r * rowStep;
            for (uint64_t c = 0; c < n; c += kBlock) {
              const uint64_t m = std::min(kBlock, n - c);
              squaredDistances(byInput.data(), n, d, r, c, m, sums);
              squareRoots(sums, m, roots);
              for (uint64_t i = 0; i < m; ++i) {
                const double s = sums[i];
                // The plain sum is exact enough unless a square overflowed or underflowed,
                // or a difference was not finite.
                double v = s >= kSafeLow && s <= kSafeHigh ? roots[i] : rowDistance(points, pRow, pCol, d, r, c + i);
                if (truncate) v = truncateBits(v, digits);
                out[(c + i) * colStep] = v;
              }
            }
            out[r * colStep] = 0.0;
          }
        },
        parallel::planStaticParFor(static_cast<int64_t>(n), cost));
    return 1;
  });
}

// The exported table of the Euclidean distances between all pairs of a set of points,
// optionally truncated to a number of significant bits, computed on the worker pool.

#include "anvil/QXApprox.h"
#include "anvil/approx/utilities/UtilityArguments.h"
#include "linalg/Kernels.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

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
    const auto pairs = static_cast<int64_t>(n * (n - 1) / 2);
    const int64_t cost = d > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 16)
                             ? std::numeric_limits<int64_t>::max()
                             : static_cast<int64_t>(16 * d);
    const parallel::ParForPlan plan = parallel::planStaticParFor(pairs, cost);
    parallel::parallelFor(
        pairs,
        [&](int64_t a, int64_t b) {
          if (a >= b) return;
          // The first pair of the range from its index; then an incremental walk.
          auto i = static_cast<uint64_t>(std::floor(std::sqrt(2.0 * static_cast<double>(a) + 0.25) - 0.5));
          // Mend a rounding of the square root at the edge of a row.
          while (i * (i + 1) / 2 > static_cast<uint64_t>(a)) --i;
          while ((i + 1) * (i + 2) / 2 <= static_cast<uint64_t>(a)) ++i;
          uint64_t r = i + 1;
          uint64_t c = static_cast<uint64_t>(a) - i * (i + 1) / 2;
          for (int64_t k = a; k < b; ++k) {
            double v = rowDistance(points, pRow, pCol, d, r, c);
            if (truncate) v = truncateBits(v, digits);
            at(r, c) = v;
            if (c + 1 == r) {
              at(r, r) = 0.0;
              ++r;
              c = 0;
            } else {
              ++c;
            }
          }
        },
        plan);
    at(0, 0) = 0.0;
    if (colStep == 1) {
      qv::k4core::linalg::copyLowerToUpper(static_cast<int64_t>(n), table, static_cast<int64_t>(rowStep));
    } else {
      for (uint64_t r = 1; r < n; ++r)
        for (uint64_t c = 0; c < r; ++c) at(c, r) = at(r, c);
    }
    return 1;
  });
}

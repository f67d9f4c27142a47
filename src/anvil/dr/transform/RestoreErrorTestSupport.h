#pragma once
// For tests of the restore error: the definition computed point by point through the
// one-point calls.

#include "anvil/dr/transform/CBasicTrf.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qv {
namespace k4core {
namespace DR {
namespace testing {

// The deviations of the round trips of the rows of each block of 256 in order into one
// norm by the overflow-safe hypotenuse (NaN when either side is), then the blocks' norms in
// order; the RMS per entry of that norm.
inline double blockwiseRestoreError(const CBasicTrf& trf, const linalg::Matrix& sample) {
  const auto hypotenuse = [](double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
    const double hi = std::max(a, b), lo = std::min(a, b);
    return hi == 0 ? 0.0 : hi * std::sqrt(1 + (lo / hi) * (lo / hi));
  };
  const int64_t n = sample.rows, d = sample.cols;
  std::vector<double> c(static_cast<std::size_t>(trf.compressedSize())), x(static_cast<std::size_t>(d)), blocks;
  for (int64_t p = 0; p < n; ++p) {
    if (p % 256 == 0) blocks.push_back(0.0);
    trf.Compress(sample.rowPtr(p), 1, c.data(), 1);
    trf.DeCompress(c.data(), 1, x.data(), 1);
    for (int64_t j = 0; j < d; ++j)
      blocks.back() = hypotenuse(blocks.back(), std::fabs(sample(p, j) - x[std::size_t(j)]));
  }
  double h = 0;
  for (double b : blocks) h = hypotenuse(h, b);
  return std::sqrt(h * h / static_cast<double>(n) / static_cast<double>(d));
}

}  // namespace testing
}  // namespace DR
}  // namespace k4core
}  // namespace qv

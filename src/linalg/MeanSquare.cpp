// Mean of the squared elements of a matrix with the overflow-safe scaled sum of squares.

#include "linalg/Kernels.h"
#include "linalg/ScaledSquares.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {

using details::foldScaledSquare;

// Each tile is reduced to its Euclidean norm, and the norms are then combined in tile order,
// whichever thread finished first. An empty matrix gives NaN.
double meanSquare(const Matrix& m) {
  const int64_t rows = m.rows, cols = m.cols;
  if (rows == 0 || cols == 0) return std::numeric_limits<double>::quiet_NaN();
  const int64_t n = rows * cols;
  const int64_t g = details::rowChunkSize(n, 1, details::defaultParts(), false);
  // A tile covers roughly g elements: with g = 25, a 7 x 10 matrix gets w = 10 and h = 3, hence
  // three tiles, while 100 columns are cut into pieces of 25.
  const int64_t w = std::min(cols, g);
  const int64_t h = std::min(rows, (g + w - 1) / w);
  const int64_t tr = (rows + h - 1) / h, tc = (cols + w - 1) / w;
  const int64_t tiles = tr * tc;
  std::vector<double> slot(static_cast<std::size_t>(tiles));
  details::parallelFor(
      tiles,
      [&](int64_t b, int64_t e) {
        for (int64_t t = b; t < e; ++t) {
          const int64_t r0 = (t / tc) * h, c0 = (t % tc) * w;
          const int64_t r1 = std::min(rows, r0 + h), c1 = std::min(cols, c0 + w);
          double s = 0.0, q = 1.0;
          for (int64_t i = r0; i < r1; ++i) {
            const double* row = m.rowPtr(i);
            for (int64_t j = c0; j < c1; ++j) {
              const double a = std::fabs(row[j]);
              if (a != 0.0) foldScaledSquare(a, s, q);
            }
          }
          slot[static_cast<std::size_t>(t)] = std::sqrt(q) * s;
        }
      },
      details::planStatic(tiles, w * h));
  // For a matrix of zeros every slot is skipped, s stays 0 and the result is 0.
  std::size_t i = 0;
  while (i < slot.size() && slot[i] == 0.0) ++i;
  double s = 0.0, q = 1.0;
  for (; i < slot.size(); ++i) foldScaledSquare(std::fabs(slot[i]), s, q);
  const double r = std::sqrt(q) * s;
  // Dividing before multiplying avoids forming r * r: for r = 1e155 and 1000 rows that would
  // overflow, while this order gives 1e307.
  return ((r / static_cast<double>(rows)) * r) / static_cast<double>(cols);
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv

/*
 * Turns a raw sample into the matrix a Gaussian process trains on, and counts how many distinct
 * levels an input column has. The two functions are independent and keep no state between calls:
 * one fills a newly allocated matrix in parallel, the other works on a sorted copy of the column.
 * The level count merges gaps between sorted values in place, and a gap of 0 marks one already
 * merged away.
 */
#include "tarn/gp/training/DataPreparation.h"

#include "linalg/Exceptions.h"
#include "linalg/ParallelLoop.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

using linalg::Matrix;
using linalg::Vector;

// Shapes and row indices are checked before result is replaced, so a throw from these checks
// leaves the old result in place. rows can reorder or repeat points but not pick fewer, since its
// length must equal the number of points.
void applyNormalization(const StdDataNormalizer& normalizer, const Matrix& data, bool dataTransposed, Matrix& result,
                        bool resultTransposed, linalg::IndexVector rows) {
  const int64_t p = dataTransposed ? data.cols : data.rows;
  const int64_t components = dataTransposed ? data.rows : data.cols;
  if (rows.size > 0 && rows.size != p) QV_THROW(linalg::UnconformedDimensions());
  if (components != normalizer.size()) QV_THROW(linalg::UnconformedDimensions());
  const linalg::IndexVector& kept = normalizer.usedComponents();
  const int64_t k = kept.size;
  const int64_t sourceRows = dataTransposed ? data.cols : data.rows;
  for (int64_t i = 0; i < rows.size; ++i)
    if (rows[i] < 0 || rows[i] >= sourceRows) QV_THROW(linalg::IndexOutOfBounds());
  result = resultTransposed ? Matrix(k, p) : Matrix(p, k);
  const Vector& mean = normalizer.mean();
  const Vector& scale = normalizer.scale();
  // Each point writes only its own row or column of result, so the threads need no lock.
  linalg::details::parallelFor(
      p,
      [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
          const int64_t s = rows.size > 0 ? rows[i] : i;
          for (int64_t j = 0; j < k; ++j) {
            const int64_t c = kept[j];
            const double v = dataTransposed ? data(c, s) : data(s, c);
            (resultTransposed ? result(j, i) : result(i, j)) = (v - mean[c]) * scale[c];
          }
        }
      },
      linalg::details::planStatic(p, normalizer.size()));
}

int64_t effectiveLevelCount(const Vector& column, int64_t minimal, double alpha, Vector& work) {
  const int64_t n = column.size;
  if (n == 0) return 0;
  if (work.size != n) work = Vector(n);
  work.inject(column);
  std::sort(work.data, work.data + n);
  const double tolerance = std::fabs(work[n - 1]) * 2.220446049250313e-16;
  // A value is compared with the first value of its level, not with its neighbour, so a chain of
  // tiny steps cannot stretch one level without limit.
  std::vector<double> levels{work[0]};
  for (int64_t i = 1; i < n; ++i)
    if (work[i] > levels.back() + tolerance) levels.push_back(work[i]);
  int64_t L = static_cast<int64_t>(levels.size());
  if (alpha <= 1e-8) return L;
  std::vector<double> gaps;
  for (std::size_t i = 1; i < levels.size(); ++i) gaps.push_back(levels[i] - levels[i - 1]);
  const double R = levels.back() - levels.front();
  const double c = std::sqrt(-0.5 * std::log(alpha / 2));
  while (L > minimal) {
    double D = 0.0, S = 0.0;
    int64_t count = 0;
    for (double g : gaps) {
      if (g == 0.0) continue;
      ++count;
      S += g;
      // Compares the share of levels passed with the position of the gap's midpoint. Levels 0 to 4
      // give L = 5, R = 4 and D = |1/5 - 0.5/4| = 0.075; then 0.0745 + 2.236 * 0.075 = 0.242 is
      // below c = 1.358 for alpha 0.05, so all 5 stay.
      D = std::max(D, std::fabs(static_cast<double>(count) / static_cast<double>(L) - (S - g / 2) / R));
    }
    const double root = std::sqrt(static_cast<double>(L));
    if (1.0 / (6.0 * root) + root * D <= c) return L;
    const int64_t merges = std::min<int64_t>(L - minimal, 4);
    for (int64_t m = 0; m < merges; ++m) {
      // The smallest positive gap; a later gap of equal size wins.
      std::ptrdiff_t smallest = -1;
      for (std::size_t i = 0; i < gaps.size(); ++i)
        if (gaps[i] > 0.0 && (smallest < 0 || gaps[i] <= gaps[static_cast<std::size_t>(smallest)]))
          smallest = static_cast<std::ptrdiff_t>(i);
      if (smallest < 0) return L;
      std::ptrdiff_t first = -1, last = -1;
      for (std::size_t i = 0; i < gaps.size(); ++i)
        if (gaps[i] > 0.0) {
          if (first < 0) first = static_cast<std::ptrdiff_t>(i);
          last = static_cast<std::ptrdiff_t>(i);
        }
      const double g = gaps[static_cast<std::size_t>(smallest)];
      auto nextNonZero = [&](std::ptrdiff_t from, int direction) {
        for (std::ptrdiff_t i = from + direction; i >= 0 && i < static_cast<std::ptrdiff_t>(gaps.size());
             i += direction)
          if (gaps[static_cast<std::size_t>(i)] > 0.0) return i;
        return static_cast<std::ptrdiff_t>(-1);
      };
      const std::ptrdiff_t before = nextNonZero(smallest, -1), after = nextNonZero(smallest, +1);
      gaps[static_cast<std::size_t>(smallest)] = 0.0;
      // The removed width goes to the neighbours, which keeps the sum of the gaps equal to R. Gaps
      // {1, 5, 3} become {0, 6, 3}, and {4, 1, 5} become {4.5, 0, 5.5}.
      if (smallest == first && after >= 0) {
        gaps[static_cast<std::size_t>(after)] += g;
      } else if (smallest == last && before >= 0) {
        gaps[static_cast<std::size_t>(before)] += g;
      } else if (before >= 0 && after >= 0) {
        gaps[static_cast<std::size_t>(before)] += g / 2;
        gaps[static_cast<std::size_t>(after)] += g / 2;
      } else {
        gaps[static_cast<std::size_t>(smallest)] = g;  // a single gap: nothing to merge into
        return L;
      }
      --L;
    }
  }
  return L;
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

/*
 * Adapts flat row-major vectors to the matrix types of the design-matrix factory and flattens its
 * result again. The term count is the column count of that result, which callers need to split the
 * returned vector into rows.
 */
#include "anvil/doe/techniques/RegressionTerms.h"

#include "linalg/Matrix.h"
#include "tarn/hda/DesignMatrixFactory.h"

namespace qv {
namespace k4core {
namespace qxdoe {

std::vector<double> evaluateDesignMatrix(const std::vector<double>& points, std::size_t d, int flags,
                                         const std::map<int64_t, std::vector<double>>& categorical,
                                         std::size_t& termCount) {
  // The regression matrix of the design-matrix factory; levels of variables outside the
  // points are not looked at.
  const int64_t n = static_cast<int64_t>(d), m = d == 0 ? 0 : static_cast<int64_t>(points.size() / d);
  // Zero variables give zero rows instead of a division by zero. Integer division ignores an
  // incomplete last row: 7 values with d = 3 make 2 rows.
  linalg::Matrix P(m, n);
  for (int64_t r = 0; r < m; ++r)
    for (int64_t k = 0; k < n; ++k) P(r, k) = points[static_cast<std::size_t>(r * n + k)];
  std::map<int64_t, linalg::Vector> levels;
  for (const auto& [index, values] : categorical) {
    if (index < 0 || index >= n) continue;
    linalg::Vector v(static_cast<int64_t>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) v[static_cast<int64_t>(i)] = values[i];
    levels[index] = v;
  }
  const linalg::Matrix R = model::HDA2::evaluateDesignMatrix(P, flags, levels);
  // Assigned only after the factory returns, so an exception from it leaves the caller's value
  // unchanged.
  termCount = static_cast<std::size_t>(R.cols);
  std::vector<double> out(static_cast<std::size_t>(R.rows * R.cols));
  for (int64_t r = 0; r < R.rows; ++r)
    for (int64_t t = 0; t < R.cols; ++t) out[static_cast<std::size_t>(r * R.cols + t)] = R(r, t);
  return out;
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv

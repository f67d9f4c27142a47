/*
 * Joins several sample matrices into one run of rows and computes a fixed list of per-column
 * statistics over it. The non-empty matrices are collected together with their weights first, the
 * weights are then laid out in joint row order, and the shared statistics routines do the
 * computing. Categorical columns are blanked after that, just before each kind is paired with its
 * vector, so the pairs follow the order of the kinds list.
 */
#include "tarn/statistics/DefaultSampleStatistics.h"

#include "tarn/statistics/ComponentwiseStatistics.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <limits>

namespace qv {
namespace k4core {
namespace statistics {

namespace ex = qv::toolbox::exception;

namespace {

// The rows of all samples with rows and columns, one after another.
struct JoinedRows {
  std::vector<const linalg::Matrix*> parts;
  std::vector<int64_t> firsts;
  int64_t total = 0;

  void copy(int64_t row, double* out, int64_t stride) const {
    // Empty samples are never added, so the starts grow strictly and the last start not above row
    // marks its part. With starts 0 and 3, row 2 gives k = 0, r = 2 and row 3 gives k = 1, r = 0.
    // The row must lie in 0..total-1.
    const auto it = std::upper_bound(firsts.begin(), firsts.end(), row);
    const std::size_t k = static_cast<std::size_t>(it - firsts.begin()) - 1;
    const linalg::Matrix& m = *parts[k];
    const int64_t r = row - firsts[k];
    for (int64_t j = 0; j < m.cols; ++j) out[j * stride] = m(r, j);
  }
};

}  // namespace

const std::vector<StatisticsType>& defaultSampleStatistics() {
  static const std::vector<StatisticsType> list = {NaNCount, InfCount, Count, Min, Max,  Range, Mean, Std, Var,
                                                   Q1,       Median,   Q3,    IQR, Q001, Q005,  Q95,  Q99};
  return list;
}

void calculateDefaultSampleStatistics(const std::vector<linalg::Matrix>& samples,
                                      const std::vector<linalg::Vector>& weights, SampleStatistics& result,
                                      bool allowWeightsMismatch, const linalg::IndexVector& categoricalSizes) {
  // Clearing comes before the checks, so a refused call leaves an empty result.
  result.clear();
  JoinedRows joined;
  std::vector<const linalg::Vector*> partWeights;
  bool weighted = false;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const linalg::Matrix& m = samples[i];
    // Skipped before the column check, so an empty sample may have a different column count.
    if (m.rows == 0 || m.cols == 0) continue;
    if (!joined.parts.empty() && m.cols != joined.parts.front()->cols)
      QV_THROW(ex::WrongArgumentException("Invalid argument is given")
               << ex::ErrMessage("Unconformed samples are given."));
    const linalg::Vector* w = i < weights.size() && weights[i].size != 0 ? &weights[i] : nullptr;
    if (w && w->size != m.rows) {
      if (!allowWeightsMismatch)
        QV_THROW(ex::WrongArgumentException("Invalid argument is given")
                 << ex::ErrMessage("The number of samples does not conform the number of points weights."));
      w = nullptr;
    }
    weighted = weighted || w;
    joined.parts.push_back(&m);
    joined.firsts.push_back(joined.total);
    partWeights.push_back(w);
    joined.total += m.rows;
  }
  if (joined.parts.empty()) return;
  const std::vector<StatisticsType>& kinds = defaultSampleStatistics();
  // Points of a part without weights count with weight 1 beside weighted parts.
  linalg::Vector w;
  // For parts of 2 and 3 rows where only the second has weights 5, 6, 7, w becomes 1, 1, 5, 6, 7.
  // Without weights w stays empty.
  if (weighted) {
    w = linalg::Vector(joined.total, 1.0);
    for (std::size_t k = 0; k < joined.parts.size(); ++k)
      if (partWeights[k])
        for (int64_t r = 0; r < partWeights[k]->size; ++r) w[joined.firsts[k] + r] = (*partWeights[k])[r];
  }
  std::vector<linalg::Vector> values;
  if (joined.parts.size() == 1) {
    calculateComponentwiseStatistics(kinds, *joined.parts.front(), w, values, linalg::CblasRowwise, nullptr);
  } else {
    const JoinedRows& rows = joined;
    calculateCallbackComponentwiseStatistics(
        kinds, joined.total, joined.parts.front()->cols,
        [&rows](int64_t row, double* out, int64_t stride) { rows.copy(row, out, stride); }, w, values, nullptr);
  }
  bool categorical = false;
  for (int64_t j = 0; j < categoricalSizes.size; ++j) categorical = categorical || categoricalSizes[j] >= 1;
  if (categorical) {
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      if (kinds[k] == NaNCount || kinds[k] == InfCount || kinds[k] == Count) continue;
      // There may be fewer sizes than columns; columns past their end keep their values.
      for (int64_t j = 0; j < categoricalSizes.size && j < values[k].size; ++j)
        if (categoricalSizes[j] >= 1) values[k][j] = std::numeric_limits<double>::quiet_NaN();
    }
  }
  for (std::size_t k = 0; k < kinds.size(); ++k) result.emplace_back(kinds[k], values[k]);
}

}  // namespace statistics
}  // namespace k4core
}  // namespace qv

#pragma once
// The training sample as every approximation build sees it: inputs and outputs, the
// supplementary data (output noise variances or point weights), the effective dimensions
// and the counts of the duplicate and ambiguous points found while it was prepared.
//
// A SampleData is a value: its matrices share the buffers they were built from, and it is
// never changed after construction. Filtering and the tolerance grid write new matrices
// only; the caller's arrays (borrowed ones included) are never written.

#include "anvil/approx/model/DuplicatePointsFilteringMode.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/Sample.h"

#include <cstdint>
#include <vector>

namespace qv {
namespace k4core {
namespace qxapprox {

// The number of columns that vary: a column counts unless max - min <= 2^-52 max(1, |max|,
// |min|). A column with NaN whose spread compares false counts as varying, so no column
// is dropped because of a NaN. Relative leaves the floor 1 out, so that a column of tiny
// values that vary counts however small its units (the test the inputs get).
int64_t effectiveDimension(const linalg::Matrix& data, bool relative = false);

// The distinct rows in ascending lexicographic order (a copy for fewer than two rows).
linalg::Matrix uniqueRows(const linalg::Matrix& data);

struct SampleData {
  using DuplicatePointsFilteringMode = qxapprox::DuplicatePointsFilteringMode;

  linalg::Matrix inputs;
  linalg::Matrix outputs;
  uint64_t effectiveInputDimension = 0;
  uint64_t effectiveOutputDimension = 0;
  // Points removed as duplicates; 0 when no filtering ran.
  uint64_t duplicatesCount = 0;
  // Kept points whose inputs equal those of the previous kept point while their outputs
  // differ; 0 when no filtering ran.
  uint64_t ambiguousCount = 0;
  model::SupplementaryData supplementaryData;

  SampleData() = default;
  // Stores the data, computes the effective dimensions of the data given and runs the
  // duplicate filtering of the mode (SumWeights: merged weights summed; ForceWeights: also
  // multiplicities as weights when they are not all equal; Ignore and any other value:
  // none).
  SampleData(const linalg::Matrix& inputs, const linalg::Matrix& outputs, const model::SupplementaryData& data,
             int mode);

  // Checks and cleans the supplementary data (all-zero noise dropped, equal weights
  // dropped, all-zero weights refused), then constructs the sample.
  static SampleData create(const linalg::Matrix& inputs, const linalg::Matrix& outputs, model::SupplementaryData data,
                           DuplicatePointsFilteringMode mode);

  // Inputs rounded to the grid of the per-input tolerances, points of equal rounded
  // inputs merged (weighted mean outputs, variances summed over J^2, mean weights).
  SampleData applyTolerance(const std::vector<double>& tolerances) const;

  // The order of the duplicate search: rows a and b compared matrix by matrix, column by
  // column; the first column where a's element is less decides true, greater false;
  // equal elements and pairs with a NaN go on. Equal rows are not less.
  static bool pointLess(const std::vector<const linalg::Matrix*>& matrices, int64_t a, int64_t b);

  // The model library's sample sharing the buffers.
  model::Sample sample() const { return model::Sample{inputs, outputs, supplementaryData}; }
  int64_t size() const { return inputs.rows; }

 private:
  void filterDuplicatePoints(bool forceWeights);
};

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv

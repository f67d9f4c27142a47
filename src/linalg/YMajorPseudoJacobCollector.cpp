// The one-vector collector of parameter Jacobians.

#include "linalg/YMajorPseudoJacobCollector.h"

#include <algorithm>

namespace qv {
namespace k4core {
namespace model {

// Each incoming entry is routed purely by its column: column j goes to slot j times the stride, so
// with stride 2 column 3 lands in values[6] and the gaps stay untouched. The row count is only
// reported, and column indices are not range-checked, so callers must keep them below the column
// count.
YMajorPseudoJacobCollector::YMajorPseudoJacobCollector(int64_t rows, int64_t columns, double* values,
                                                       int64_t valuesStride, int64_t* rowIndex, int64_t rowIndexStride,
                                                       bool clear)
    : rows_(rows),
      columns_(columns),
      values_(values),
      valuesStride_(valuesStride),
      rowIndex_(rowIndex),
      rowIndexStride_(rowIndexStride) {
  if (clear && columns > 0) {
    if (valuesStride == 1)
      std::fill(values, values + columns, 0.0);
    else
      for (int64_t j = 0; j < columns; ++j) values[j * valuesStride] = 0.0;
  }
  if (rowIndex)
    for (int64_t j = 0; j < columns; ++j) rowIndex[j * rowIndexStride] = -1;
}

void YMajorPseudoJacobCollector::processBlock(int64_t rowOffset, int64_t colOffset, int64_t /*blockRows*/,
                                              int64_t blockCols, const double* data, int64_t /*ld*/) {
  for (int64_t t = 0; t < blockCols; ++t) {
    // The first row is read contiguously from data, which is why the leading dimension plays no
    // part.
    values_[(colOffset + t) * valuesStride_] = data[t];
    // The whole block is attributed to its first row, matching the row whose values were taken.
    if (rowIndex_) rowIndex_[(colOffset + t) * rowIndexStride_] = rowOffset;
  }
}

void YMajorPseudoJacobCollector::processElement(int64_t row, int64_t col, double value) {
  values_[col * valuesStride_] = value;
  if (rowIndex_) rowIndex_[col * rowIndexStride_] = row;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv

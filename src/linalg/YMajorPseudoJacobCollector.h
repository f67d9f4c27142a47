#pragma once
// A receiver of one point's parameter Jacobian for models in which every parameter belongs
// to a single output: whatever arrives for column j is written to entry j of the caller's
// value vector and, when a row vector is given, the row it came from to entry j of that.
// A column that arrives twice keeps the last value and row. Only the first row of a block
// is read. The collector owns nothing; both vectors must hold `columns` entries at their
// strides.

#include "linalg/SparseGemm.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace model {

class YMajorPseudoJacobCollector : public linalg::SparseBlockMatrixCallback {
 public:
  // With clear set the values start at 0; a given row vector always starts at -1.
  YMajorPseudoJacobCollector(int64_t rows, int64_t columns, double* values, int64_t valuesStride, int64_t* rowIndex,
                             int64_t rowIndexStride, bool clear);

  int64_t rows() override { return rows_; }
  int64_t cols() override { return columns_; }
  void processBlock(int64_t rowOffset, int64_t colOffset, int64_t blockRows, int64_t blockCols, const double* data,
                    int64_t ld) override;
  void processElement(int64_t row, int64_t col, double value) override;

 private:
  int64_t rows_;
  int64_t columns_;
  double* values_;
  int64_t valuesStride_;
  int64_t* rowIndex_;
  int64_t rowIndexStride_;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv

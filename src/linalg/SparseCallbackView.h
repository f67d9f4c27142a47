#pragma once
// A window into a receiver of matrix blocks: blocks and elements written through it land
// shifted by a row and a column offset; it reports a row and a column count of its own.
// A local object of the call that uses it; the target is not owned.

#include "linalg/SparseGemm.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace linalg {

class SparseCallbackView : public SparseBlockMatrixCallback {
 public:
  SparseCallbackView(int64_t rowOffset, int64_t colOffset, int64_t rows, int64_t cols,
                     SparseBlockMatrixCallback& target)
      : rowOffset_(rowOffset), colOffset_(colOffset), rows_(rows), cols_(cols), target_(target) {}

  int64_t rows() override { return rows_; }
  int64_t cols() override { return cols_; }
  void processBlock(int64_t row, int64_t col, int64_t blockRows, int64_t blockCols, const double* data,
                    int64_t ld) override {
    target_.processBlock(row + rowOffset_, col + colOffset_, blockRows, blockCols, data, ld);
  }
  void processElement(int64_t row, int64_t col, double value) override {
    target_.processElement(row + rowOffset_, col + colOffset_, value);
  }

  // Moves the window and sets the counts it reports.
  void place(int64_t rowOffset, int64_t colOffset, int64_t rows, int64_t cols) {
    rowOffset_ = rowOffset;
    colOffset_ = colOffset;
    rows_ = rows;
    cols_ = cols;
  }

 private:
  int64_t rowOffset_;
  int64_t colOffset_;
  int64_t rows_;
  int64_t cols_;
  SparseBlockMatrixCallback& target_;
};

}  // namespace linalg
}  // namespace k4core
}  // namespace qv

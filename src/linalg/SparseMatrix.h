#pragma once
// Sparse matrix of doubles in compressed sparse row form, with conversions from and to
// dense matrices and products with dense operands.

#include "linalg/Matrix.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace linalg {

// A row or column of a sparse matrix: the stored values and their positions.
struct SparseVector {
  int64_t length = 0;
  Vector values;
  IndexVector indices;
};

class SparseMatrix {
 public:
  enum StorageMode : int32_t { CompressedRows = 1 };

  StorageMode mode = CompressedRows;
  int64_t rows = 0;
  int64_t cols = 0;
  Vector values;
  IndexVector rowPointers;
  IndexVector columnIndices;

  SparseMatrix() = default;
  SparseMatrix(int64_t rows, int64_t cols, StorageMode mode);

  int64_t nnz() const { return values.size; }

  SparseMatrix clone(StorageMode mode) const;
  SparseMatrix convert(StorageMode mode) const;
  void init(const Matrix& m);
  bool identity() const;
  Matrix dense() const;
  SparseVector readRow(int64_t r) const;
  SparseVector readColumn(int64_t c) const;
  SparseMatrix subarray(int64_t r0, int64_t r1, int64_t c0, int64_t c1) const;

  // y := y + alpha * op(s)
  static void daxpy(bool trans, double alpha, const SparseMatrix& s, Matrix& y);
  // y := alpha * op(s) * x + beta * y
  static void dgemv(bool trans, double alpha, const SparseMatrix& s, const Vector& x, double beta, Vector& y);
  // c := alpha * op(s) * op(b) + beta * c
  static void dgemm(bool transS, bool transB, double alpha, const SparseMatrix& s, const Matrix& b, double beta,
                    Matrix& c);
  // c := alpha * op(a) * op(s) + beta * c
  static void dgemm(bool transA, bool transS, double alpha, const Matrix& a, const SparseMatrix& s, double beta,
                    Matrix& c);

  // Raises the wrong-argument error unless the storage mode is CompressedRows.
  void checkMode() const;
};

}  // namespace linalg
}  // namespace k4core
}  // namespace qv

#pragma once
// Streams of matrices that are never stored: a producer reports the shape and hands
// over dense blocks and single elements at their positions. SparseLeftGEMM and
// SparseRightGEMM fold such a stream straight into C := alpha op(A) op(B) + beta C, the
// streamed matrix being A (left) or B (right). Elements never sent are zero; an element
// sent twice counts twice. The operators borrow their arrays for their whole life.

#include <cstdint>

namespace qv {
namespace k4core {
namespace linalg {

class SparseBlockMatrixCallback {
 public:
  virtual ~SparseBlockMatrixCallback() = default;
  virtual int64_t rows() = 0;
  virtual int64_t cols() = 0;
  // Element (i, j) of the block, at data[i * ld + j], is element (rowOffset + i,
  // colOffset + j) of the streamed matrix.
  virtual void processBlock(int64_t rowOffset, int64_t colOffset, int64_t blockRows, int64_t blockCols,
                            const double* data, int64_t ld) = 0;
  virtual void processElement(int64_t row, int64_t col, double value) = 0;
};

// Fields and construction shared by the two product operators: the flags, the shape of
// C, the factors, the dense operand with its row stride and C with its row stride. The
// constructor applies beta to C.
class StreamedProduct : public SparseBlockMatrixCallback {
 protected:
  StreamedProduct(bool transA, bool transB, int64_t m, int64_t n, int64_t k, double alpha, const double* dense,
                  int64_t ldDense, double beta, double* C, int64_t ldC);

  bool transA;
  bool transB;
  int64_t m;
  int64_t n;
  int64_t k;
  double alpha;
  double beta;
  const double* dense;
  int64_t ldDense;
  double* C;
  int64_t ldC;
};

// C (m x n) := alpha op(A) op(B) + beta C with A streamed and B dense (k x n, or n x k
// when transB). beta is applied at construction.
class SparseLeftGEMM : public StreamedProduct {
 public:
  SparseLeftGEMM(bool transA, bool transB, int64_t m, int64_t n, int64_t k, double alpha, const double* B, int64_t ldB,
                 double beta, double* C, int64_t ldC);
  int64_t rows() override;
  int64_t cols() override;
  void processBlock(int64_t rowOffset, int64_t colOffset, int64_t blockRows, int64_t blockCols, const double* data,
                    int64_t ld) override;
  void processElement(int64_t row, int64_t col, double value) override;
};

// C (m x n) := alpha op(A) op(B) + beta C with B streamed and A dense (m x k, or k x m
// when transA). beta is applied at construction.
class SparseRightGEMM : public StreamedProduct {
 public:
  SparseRightGEMM(bool transA, bool transB, int64_t m, int64_t n, int64_t k, double alpha, const double* A, int64_t ldA,
                  double beta, double* C, int64_t ldC);
  int64_t rows() override;
  int64_t cols() override;
  void processBlock(int64_t rowOffset, int64_t colOffset, int64_t blockRows, int64_t blockCols, const double* data,
                    int64_t ld) override;
  void processElement(int64_t row, int64_t col, double value) override;
};

}  // namespace linalg
}  // namespace k4core
}  // namespace qv

#pragma once
// A symmetric or triangular matrix partitioned into N x N dense blocks, of which only one
// triangle is stored: the block Cholesky factor of a symmetric positive-definite block
// matrix and the triangular solves with it, block by block with the dense kernels.

#include "linalg/Cblas.h"
#include "linalg/Matrix.h"

#include <vector>

namespace qv {
namespace k4core {
namespace linalg {

class BlockTriangularMatrix {
 public:
  BlockTriangularMatrix() = default;
  // initialize, then every block (the empty one outside the triangle included) is filled
  // with value.
  BlockTriangularMatrix(const IndexVector& sizes, CBLAS_UPLO triangle, double value);

  // Block (i, j) gets sizes[i] rows and sizes[j] columns, contents unspecified. A triangle
  // other than CblasLower or CblasUpper throws WrongArgumentException and leaves the
  // object to be initialized again.
  void initialize(const IndexVector& sizes, CBLAS_UPLO triangle);

  // The stored block (a view: fill the matrix through it), or the empty matrix for a block
  // outside the stored triangle.
  Matrix block(int64_t i, int64_t j) const;

  int64_t size() const { return size_; }
  int64_t blockCount() const { return count_; }
  CBLAS_UPLO triangle() const { return triangle_; }

  // Replaces the stored lower triangle A by L with A = L * L'. Upper storage throws
  // NotImplementedException; a diagonal block that is not positive definite throws
  // NonSPDMatrix, the block columns before it factorized and the rest partly updated.
  void chol();

  // Solves T * y = x or T' * y = x in place, T the stored triangle, x one vector per block.
  void solve(CBLAS_TRANSPOSE trans, std::vector<Vector>& x) const;

  // Solves op(L) * X = B (CblasLeft) or X * op(L) = B (CblasRight) in place for lower
  // storage, B one matrix per block (block i's has sizes[i] rows on the left, sizes[i]
  // columns on the right). Upper storage throws NotImplementedException.
  void solve(CBLAS_TRANSPOSE trans, CBLAS_SIDE side, std::vector<Matrix>& b) const;

 private:
  int64_t index(int64_t i, int64_t j) const;

  CBLAS_UPLO triangle_ = CblasLower;
  int64_t size_ = 0;
  int64_t count_ = 0;
  std::vector<Matrix> blocks_;
};

}  // namespace linalg
}  // namespace k4core
}  // namespace qv

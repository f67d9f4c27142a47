// Block Cholesky factorization and block triangular solves.

#include "linalg/BlockTriangularMatrix.h"

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

namespace qv {
namespace k4core {
namespace linalg {

namespace {

// The solves only compare trans with CblasTrans, so without this check another value would
// silently run as the untransposed case.
void requireTranspose(CBLAS_TRANSPOSE trans) {
  if (trans != CblasNoTrans && trans != CblasTrans)
    throwWrongArgument("Invalid or unsupported matrix transpose enumerator given");
}

}  // namespace

BlockTriangularMatrix::BlockTriangularMatrix(const IndexVector& sizes, CBLAS_UPLO triangle, double value) {
  initialize(sizes, triangle);
  for (Matrix& m : blocks_) m.fill(value);
}

void BlockTriangularMatrix::initialize(const IndexVector& sizes, CBLAS_UPLO triangle) {
  triangle_ = triangle;
  count_ = sizes.size;
  size_ = 0;
  // One slot more than the triangle needs: the last stays an empty matrix and answers for every
  // block that is not stored. Three blocks per side give 6 + 1 slots.
  blocks_.assign(static_cast<std::size_t>(count_ * (count_ + 1) / 2 + 1), Matrix());
  if (triangle != CblasLower && triangle != CblasUpper)
    throwWrongArgument("Invalid or unknown block matrix type given");
  // index() reads triangle_ and count_, so both must be set before this loop.
  for (int64_t i = 0; i < count_; ++i)
    for (int64_t j = 0; j < count_; ++j) {
      const bool stored = triangle == CblasLower ? j <= i : j >= i;
      if (stored) blocks_[static_cast<std::size_t>(index(i, j))] = Matrix(sizes[i], sizes[j]);
    }
  for (int64_t i = 0; i < count_; ++i) size_ += sizes[i];
}

// Lower storage is packed row by row, upper storage column by column. With three blocks per side,
// lower (2, 1) is slot 1 + 3 = 4 and upper (1, 2) is also slot 4. Positions outside the triangle
// or out of range map to the spare slot 6.
int64_t BlockTriangularMatrix::index(int64_t i, int64_t j) const {
  if (i < 0 || j < 0 || i >= count_ || j >= count_) return count_ * (count_ + 1) / 2;
  if (triangle_ == CblasLower) return j <= i ? j + i * (i + 1) / 2 : count_ * (count_ + 1) / 2;
  return i <= j ? i + j * (j + 1) / 2 : count_ * (count_ + 1) / 2;
}

Matrix BlockTriangularMatrix::block(int64_t i, int64_t j) const {
  return blocks_[static_cast<std::size_t>(index(i, j))];
}

// Right-looking factorization: once block column a is final, its products are subtracted from the
// blocks to its right. The Matrix objects taken from block() are views, so the kernels write
// straight into the stored blocks.
void BlockTriangularMatrix::chol() {
  if (triangle_ != CblasLower) QV_THROW(toolbox::exception::NotImplementedException());
  for (int64_t a = 0; a < count_; ++a) {
    Matrix diagonal = block(a, a);
    if (!dpotrf_l(diagonal, false)) QV_THROW(NonSPDMatrix());
    for (int64_t i = a + 1; i < count_; ++i) {
      Matrix below = block(i, a);
      // Solves X * L(a, a)' = A(i, a), which turns the block below the diagonal into its final
      // factor block.
      cblas_dtrsm_l(true, false, diagonal, below);
      // Row i needs the finished blocks (c, a) of the rows between a and i, so i must ascend. For
      // a = 0 and i = 2, block (2, 1) loses L(2, 0) * L(1, 0)', and L(1, 0) was solved in the
      // round before.
      for (int64_t c = a + 1; c < i; ++c) {
        Matrix target = block(i, c);
        cblas_dgemm(false, true, -1.0, below, block(c, a), 1.0, target);
      }
      Matrix trailing = block(i, i);
      // Only the lower triangle of the diagonal block is updated, which is the part the later
      // factorization uses.
      cblas_dsyrk(CblasLower, false, -1.0, below, 1.0, trailing);
    }
  }
}

void BlockTriangularMatrix::solve(CBLAS_TRANSPOSE trans, std::vector<Vector>& x) const {
  if (static_cast<int64_t>(x.size()) != count_)
    throwWrongArgument(
        (qv::toolbox::text::classicFormat("The vector given has invalid blocks number: %d (%d expected)") % x.size() %
         count_)
            .str());
  requireTranspose(trans);
  const bool lower = triangle_ == CblasLower;
  const bool transposed = trans == CblasTrans;
  // Lower not transposed and upper transposed run forward, the other two backward; block
  // (k, j) of op(T) is T(k, j) or T(j, k)'.
  const bool forward = lower != transposed;
  // Solves block j, then removes its contribution from the blocks still to come. For two lower
  // blocks, x0 is solved with L00, L10 * x0 is subtracted from x1, and x1 is solved with L11.
  // Block j must be final before it is used this way, hence the direction of the sweep.
  auto step = [&](int64_t j) {
    cblas_dtrsv(triangle_, trans, CblasNonUnit, block(j, j), x[static_cast<std::size_t>(j)]);
    const Vector& y = x[static_cast<std::size_t>(j)];
    if (forward) {
      for (int64_t k = j + 1; k < count_; ++k)
        cblas_dgemv(transposed, -1.0, transposed ? block(j, k) : block(k, j), y, 1.0, x[static_cast<std::size_t>(k)]);
    } else {
      for (int64_t k = 0; k < j; ++k)
        cblas_dgemv(transposed, -1.0, transposed ? block(j, k) : block(k, j), y, 1.0, x[static_cast<std::size_t>(k)]);
    }
  };
  if (forward)
    for (int64_t j = 0; j < count_; ++j) step(j);
  else
    for (int64_t j = count_ - 1; j >= 0; --j) step(j);
}

void BlockTriangularMatrix::solve(CBLAS_TRANSPOSE trans, CBLAS_SIDE side, std::vector<Matrix>& b) const {
  // This test precedes the argument checks, so upper storage reports NotImplementedException
  // whatever the other arguments are.
  if (triangle_ != CblasLower) QV_THROW(toolbox::exception::NotImplementedException());
  requireTranspose(trans);
  if (side != CblasLeft && side != CblasRight)
    throwWrongArgument("Invalid or unsupported left/right side enumerator given");
  if (static_cast<int64_t>(b.size()) != count_)
    throwWrongArgument(
        (qv::toolbox::text::classicFormat("The matrices given have invalid blocks number: %d (%d expected)") %
         b.size() % count_)
            .str());
  const bool transposed = trans == CblasTrans;
  const bool left = side == CblasLeft;
  // L * X = B and X * L' = B run forward over the blocks, the other two backward.
  const bool forward = left != transposed;
  auto step = [&](int64_t i) {
    Matrix& xi = b[static_cast<std::size_t>(i)];
    cblas_dtrsm_l(transposed, left, block(i, i), xi);
    // The blocks not solved yet: those after i on a forward sweep, those before i on a backward
    // one. The first or last step can have none.
    const int64_t first = forward ? i + 1 : 0, last = forward ? count_ : i;
    for (int64_t j = first; j < last; ++j) {
      Matrix& bj = b[static_cast<std::size_t>(j)];
      // The stored block of L that couples X_i into B_j: below the diagonal block on the
      // forward sweeps, left of it on the backward ones.
      const Matrix l = forward ? block(j, i) : block(i, j);
      // The side of the unknown decides the factor order: op(L) * X_i is subtracted for a left
      // solve and X_i * op(L) for a right solve.
      if (left)
        cblas_dgemm(transposed, false, -1.0, l, xi, 1.0, bj);
      else
        cblas_dgemm(false, transposed, -1.0, xi, l, 1.0, bj);
    }
  };
  if (forward)
    for (int64_t i = 0; i < count_; ++i) step(i);
  else
    for (int64_t i = count_ - 1; i >= 0; --i) step(i);
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv

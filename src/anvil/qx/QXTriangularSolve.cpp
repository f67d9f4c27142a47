// The triangular solves of the C interface, with the argument conventions of CBLAS:
// QXUtilsDTRSM for the columns (side left) or rows (side right) of a matrix, QXUtilsDTRSV
// for one vector. Both answer a status instead of an error object: 0, the 1-based
// position of the first invalid argument, or -1 when the solve failed (a singular
// diagonal). Column-major calls are the row-major solve of the transposed triangle.
//
// With a positive leading dimension of A, many right-hand sides are solved together in
// blocks (diagonal blocks by substitution, the rest by the product engine), with bits
// that do not depend on the number of threads; one right-hand side, or a triangle stored
// backwards, goes through the one-vector kernel, each vector on the pool.
// Offsets from negative leading dimensions and increments are computed in 64 bits.

#include "anvil/QXUtils.h"
#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "linalg/ParallelLoop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace la = qv::k4core::linalg;

namespace {

bool isOrder(int v) { return v == la::CblasRowMajor || v == la::CblasColMajor; }
bool isUplo(int v) { return v == la::CblasUpper || v == la::CblasLower; }
bool isTrans(int v) { return v == la::CblasNoTrans || v == la::CblasTrans; }
bool isDiag(int v) { return v == la::CblasNonUnit || v == la::CblasUnit; }

int64_t magnitude(int v) { return v < 0 ? -static_cast<int64_t>(v) : static_cast<int64_t>(v); }

// The right-hand sides of one call in row-major terms: count vectors of length k, vector r
// starting at offset r * spacing of B and stepping by step.
struct RightHandSides {
  double* B;
  int64_t count, k, spacing, step;
  double* at(int64_t r) const { return B + r * spacing; }
};

// The one-vector kernel; with a stored diagonal SingularMatrix when an element is below
// the smallest normal double in magnitude, and a unit diagonal is never read.
void solveVector(la::CBLAS_ORDER order, la::CBLAS_UPLO uplo, la::CBLAS_TRANSPOSE trans, la::CBLAS_DIAG diag, int64_t n,
                 const double* A, int64_t lda, double* x, int64_t incx) {
  if (diag == la::CblasUnit)
    la::details::solveTriangular(order, uplo, trans, diag, n, A, lda, x, incx);
  else if (!la::details::cblas_dtrsv(order, uplo, trans, diag, n, A, lda, x, incx))
    QV_THROW(la::SingularMatrix());
}

// Solves each vector with the one-vector kernel on the pool; SingularMatrix when one is.
void solveOneByOne(const RightHandSides& rhs, double alpha, bool lower, bool trans, bool unit, const double* A,
                   int64_t lda) {
  const la::CBLAS_UPLO uplo = lower ? la::CblasLower : la::CblasUpper;
  const la::CBLAS_TRANSPOSE t = trans ? la::CblasTrans : la::CblasNoTrans;
  const la::CBLAS_DIAG diag = unit ? la::CblasUnit : la::CblasNonUnit;
  la::details::parallelFor(
      rhs.count,
      [&](int64_t b, int64_t e) {
        for (int64_t r = b; r < e; ++r) {
          double* x = rhs.at(r);
          if (alpha != 1.0)
            for (int64_t i = 0; i < rhs.k; ++i) x[i * rhs.step] *= alpha;
          solveVector(la::CblasRowMajor, uplo, t, diag, rhs.k, A, lda, x, rhs.step);
        }
      },
      la::details::planStatic(rhs.count, rhs.k * rhs.k));
}

// Right-hand sides per pass of the blocked solve when they are copied: a k x 512 block.
constexpr int64_t kCopiedColumns = 512;

// The blocked solve of op(A) X = alpha B with the right-hand sides as the columns of X:
// in place when they are the columns of B's contiguous rows, else copied (scaled by
// alpha) into a block of at most kCopiedColumns columns at a time and back. A stored
// diagonal is tested before anything is written.
void solveInBlocks(const RightHandSides& rhs, double alpha, bool lower, bool trans, bool unit, const double* A,
                   int64_t lda) {
  const int64_t k = rhs.k;
  if (!unit)
    for (int64_t i = 0; i < k; ++i)
      if (std::fabs(A[i * lda + i]) < 2.2250738585072014e-308) QV_THROW(la::SingularMatrix());
  // The columns of B's contiguous rows, or those rows themselves, are solved in place.
  const bool columns = rhs.spacing == 1 && rhs.step >= rhs.count;
  const bool rows = rhs.step == 1 && rhs.spacing >= k;
  if (columns || rows) {
    // The stored rows and their length.
    const int64_t stored = columns ? k : rhs.count, length = columns ? rhs.count : k;
    const int64_t ld = columns ? rhs.step : rhs.spacing;
    if (alpha != 1.0)
      la::details::parallelFor(
          stored,
          [&](int64_t b, int64_t e) {
            for (int64_t i = b; i < e; ++i)
              for (int64_t r = 0; r < length; ++r) rhs.B[i * ld + r] *= alpha;
          },
          la::details::planStatic(stored, length));
    if (columns)
      la::details::solveTriangularBlocks(lower, trans, unit, k, rhs.count, A, lda, rhs.B, ld);
    else
      la::details::solveTriangularRowBlocks(lower, trans, unit, k, rhs.count, A, lda, rhs.B, ld);
    return;
  }
  const int64_t width = std::min(rhs.count, kCopiedColumns);
  // Rows a few elements longer than the block, so that they do not share cache sets.
  const int64_t ld = width + 4;
  std::vector<double> X(static_cast<std::size_t>(k * ld));
  for (int64_t r0 = 0; r0 < rhs.count; r0 += width) {
    const int64_t w = std::min(width, rhs.count - r0);
    // Eight right-hand sides at a time, so that each row of the block is written (or read)
    // a cache line at a time.
    const int64_t groups = (w + 7) / 8;
    const auto copy = [&](bool in) {
      la::details::parallelFor(
          groups,
          [&](int64_t g0, int64_t g1) {
            for (int64_t r1 = g0 * 8; r1 < std::min(w, g1 * 8); r1 += 8) {
              const int64_t r2 = std::min(w, r1 + 8);
              double* x[8];
              for (int64_t r = r1; r < r2; ++r) x[r - r1] = rhs.at(r0 + r);
              for (int64_t i = 0; i < k; ++i) {
                double* v = X.data() + i * ld;
                const int64_t at = i * rhs.step;
                if (!in)
                  for (int64_t r = r1; r < r2; ++r) x[r - r1][at] = v[r];
                else if (alpha != 1.0)
                  for (int64_t r = r1; r < r2; ++r) v[r] = x[r - r1][at] * alpha;
                else
                  for (int64_t r = r1; r < r2; ++r) v[r] = x[r - r1][at];
              }
            }
          },
          la::details::planStatic(groups, 8 * k));
    };
    copy(true);
    la::details::solveTriangularBlocks(lower, trans, unit, k, w, A, lda, X.data(), ld);
    copy(false);
  }
}

}  // namespace

extern "C" {

QX_API short QXUtilsDTRSM(int order, int side, int uplo, int transA, int diag, int M, int N, double alpha,
                          const double* A, int lda, double* B, int ldb) {
  if (!isUplo(uplo)) return 3;
  if (!isTrans(transA)) return 4;
  if (!isDiag(diag)) return 5;
  if (!isOrder(order)) return 1;
  if (side != la::CblasLeft && side != la::CblasRight) return 2;
  if (M == 0 || N == 0) return 0;
  if (M < 0) return 6;
  if (N < 0) return 7;
  if (std::isnan(alpha)) return 8;
  if (!B) return 11;
  const bool rowMajor = order == la::CblasRowMajor;
  if (magnitude(ldb) < (rowMajor ? N : M)) return 12;
  // Element (i, j) of B lies at i * rowStride + j * colStride.
  const int64_t rowStride = rowMajor ? static_cast<int64_t>(ldb) : 1;
  const int64_t colStride = rowMajor ? 1 : static_cast<int64_t>(ldb);
  if (alpha == 0.0) {
    for (int64_t i = 0; i < M; ++i)
      for (int64_t j = 0; j < N; ++j) B[i * rowStride + j * colStride] = 0.0;
    return 0;
  }
  const bool left = side == la::CblasLeft;
  const int64_t k = left ? M : N;
  if (!A) return 9;
  if (magnitude(lda) < k) return 10;
  try {
    bool lower = (uplo == la::CblasLower) != !rowMajor;
    bool trans = (transA == la::CblasTrans) != !rowMajor;
    // X op(A) = alpha B is op(A)' x = alpha b for each row x of X.
    if (!left) trans = !trans;
    const RightHandSides rhs =
        left ? RightHandSides{B, N, M, colStride, rowStride} : RightHandSides{B, M, N, rowStride, colStride};
    const bool unit = diag == la::CblasUnit;
    // Many right-hand sides share the passes over the triangle.
    if (lda > 0 && rhs.count > 1) {
      solveInBlocks(rhs, alpha, lower, trans, unit, A, lda);
      return 0;
    }
    solveOneByOne(rhs, alpha, lower, trans, unit, A, lda);
    return 0;
  } catch (...) {
    return -1;
  }
}

QX_API short QXUtilsDTRSV(int order, int uplo, int transA, int diag, int N, const double* A, int lda, double* X,
                          int incX) {
  if (!isUplo(uplo)) return 2;
  if (!isTrans(transA)) return 3;
  if (!isDiag(diag)) return 4;
  if (!isOrder(order)) return 1;
  if (N == 0) return 0;
  if (N < 0) return 5;
  if (!A) return 6;
  if (magnitude(lda) < N) return 7;
  if (!X) return 8;
  if (incX == 0) return 9;
  try {
    solveVector(static_cast<la::CBLAS_ORDER>(order), static_cast<la::CBLAS_UPLO>(uplo),
                static_cast<la::CBLAS_TRANSPOSE>(transA), static_cast<la::CBLAS_DIAG>(diag), N, A, lda, X, incX);
    return 0;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"

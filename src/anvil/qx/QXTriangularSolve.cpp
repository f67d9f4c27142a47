// The triangular solves of the C interface, with the argument conventions of CBLAS:
// QXUtilsDTRSM for the columns (side left) or rows (side right) of a matrix, QXUtilsDTRSV
// for one vector. Both answer a status instead of an error object: 0, the 1-based
// position of the first invalid argument, or -1 when the solve failed (a singular
// diagonal). Column-major calls are the row-major solve of the transposed triangle.
//
// Every right-hand side gets the bits of the one-vector kernel. With a positive leading
// dimension, many right-hand sides go through the kernels that solve the rows of a block
// side by side in one pass over the triangle (each row with the one-vector kernel's bits):
// every transposed solve, and the lower one with a stored diagonal; the others (upper or
// unit lower, not transposed) are solved one by one on the pool.
// Offsets from negative leading dimensions and increments are computed in 64 bits.

#include "anvil/QXUtils.h"
#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "linalg/ParallelLoop.h"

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

// The vectors copied into the rows of a block (scaled by alpha), solved there, and copied
// back; the rows of B themselves when they are one.
void solveAsRows(const RightHandSides& rhs, double alpha, bool lower, bool trans, bool unit, const double* A,
                 int64_t lda) {
  const la::Matrix L(rhs.k, rhs.k, const_cast<double*>(A), lda);
  const bool inPlace = rhs.step == 1 && rhs.spacing >= rhs.k;
  la::Matrix rows = inPlace ? la::Matrix(rhs.count, rhs.k, rhs.B, rhs.spacing) : la::Matrix(rhs.count, rhs.k);
  la::details::parallelFor(
      rhs.count,
      [&](int64_t b, int64_t e) {
        for (int64_t r = b; r < e; ++r) {
          const double* x = rhs.at(r);
          double* row = rows.rowPtr(r);
          if (inPlace) {
            if (alpha != 1.0)
              for (int64_t i = 0; i < rhs.k; ++i) row[i] *= alpha;
          } else if (alpha != 1.0) {
            for (int64_t i = 0; i < rhs.k; ++i) row[i] = x[i * rhs.step] * alpha;
          } else {
            for (int64_t i = 0; i < rhs.k; ++i) row[i] = x[i * rhs.step];
          }
        }
      },
      la::details::planStatic(rhs.count, rhs.k));
  if (trans) {
    la::details::parallelFor(
        rhs.count,
        [&](int64_t b, int64_t e) {
          la::Matrix part(e - b, rhs.k, rows.rowPtr(b), rows.ld);
          la::details::solveTransposedTriangleRows(L, part, !lower, unit);
        },
        la::details::planStatic(rhs.count, rhs.k * rhs.k));
  } else {
    // Each row x solves L x = b: the kernel's right-side form with L transposed.
    la::cblas_dtrsm_l(true, false, L, rows);
  }
  if (inPlace) return;
  la::details::parallelFor(
      rhs.count,
      [&](int64_t b, int64_t e) {
        for (int64_t r = b; r < e; ++r) {
          double* x = rhs.at(r);
          const double* row = rows.rowPtr(r);
          for (int64_t i = 0; i < rhs.k; ++i) x[i * rhs.step] = row[i];
        }
      },
      la::details::planStatic(rhs.count, rhs.k));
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
    if (lda > 0 && rhs.count > 1 && (trans || (lower && !unit))) {
      solveAsRows(rhs, alpha, lower, trans, unit, A, lda);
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

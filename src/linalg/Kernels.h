#pragma once
// BLAS-style kernels on Matrix and Vector, and their raw row-major forms in details.
// Kernels check shapes before they write anything; raw forms validate nothing.

#include "linalg/Cblas.h"
#include "linalg/Matrix.h"
#include "linalg/ParallelLoop.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {

// ---- level 1 --------------------------------------------------------------
void cblas_daxpy(double alpha, const Vector& x, Vector& y);
void _cblas_daxpy(bool trans, double alpha, const Matrix& A, Matrix& B);
double cblas_dot(const Vector& x, const Vector& y);
void cblas_dscal(double alpha, Vector& x);
void cblas_dscal(double alpha, Matrix& A);
double cblas_dnrm2(const Vector& x);
double cblas_dasum(int64_t n, const double* x, int64_t incx);
void scaleSafely(int64_t n, double divisor, double* data, int64_t stride);
double xtAx(const Matrix& A, const Vector& x);
void copyLowerToUpper(int64_t n, double* data, int64_t ld);
void copyUpperToLower(int64_t n, double* data, int64_t ld);
bool allFinite(const Matrix& A);
bool allFinite(const Vector& x);

// ---- reductions -------------------------------------------------------------
Matrix columnwiseMax(const Matrix& s);
Matrix columnwiseMin(const Matrix& s);
Matrix rowwiseMax(const Matrix& s);
Matrix rowwiseMin(const Matrix& s);
Matrix columnwiseMean(const Matrix& s);
Matrix rowwiseMean(const Matrix& s);
double meanSquare(const Matrix& m);
double trace(bool transA, bool transB, const Matrix& A, const Matrix& B);
double symmetricalTrace(const CBLAS_UPLO uplo, const Matrix& A, const Matrix& B);
namespace details {
// symmetricalTrace in its chunks and summation order, with before(i) run just before row
// i's products, on the worker that takes the row: a caller may finish row i of A or B there.
double symmetricalTraceAfter(const CBLAS_UPLO uplo, const Matrix& A, const Matrix& B,
                             const std::function<void(int64_t)>& before);
}  // namespace details

// ---- products -----------------------------------------------------------------
void cblas_dgemm(bool transA, bool transB, double alpha, const Matrix& A, const Matrix& B, double beta, Matrix& C);
Matrix& transpose(const Matrix& A, Matrix& R);
void cblas_diagmm(CBLAS_SIDE side, CBLAS_TRANSPOSE transD, CBLAS_TRANSPOSE transA, double alpha, int64_t m, int64_t n,
                  int64_t k, const double* d, int64_t incD, const Matrix& A, double beta, Matrix& C);
void cblas_dgemv(bool trans, double alpha, const Matrix& A, const Vector& x, double beta, Vector& y);
void cblas_dsymv(CBLAS_UPLO uplo, double alpha, const Matrix& A, const Vector& x, double beta, Vector& y);
void cblas_dtrmm(CBLAS_SIDE side, CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, CBLAS_DIAG diag, double alpha,
                 const Matrix& A, Matrix& B);
void cblas_dtrmv(CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, CBLAS_DIAG diag, const Matrix& A, Vector& x);

// ---- rank updates -------------------------------------------------------------
void cblas_dsyrk(CBLAS_UPLO uplo, bool trans, double alpha, const Matrix& A, double beta, Matrix& C);
void gramOfRows(double alpha, const Matrix& A, Matrix& C);
void gramOfColumns(double alpha, const Matrix& A, Matrix& C);
void cblas_dsyr(CBLAS_UPLO uplo, double alpha, const Vector& x, Matrix& A);
void cblas_dsyr2(CBLAS_UPLO uplo, double alpha, const Vector& x, const Vector& y, Matrix& A);
void cblas_dger(double alpha, const Vector& x, const Vector& y, Matrix& A);

// ---- solves and factorizations ------------------------------------------------
void cblas_dtrsv(CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, CBLAS_DIAG diag, const Matrix& A, Vector& x);
void cblas_dtrsm_l(bool transL, bool left, const Matrix& L, Matrix& B);
bool dpotrf_l(Matrix& A, bool throwOnFailure);

// A lower factor L (kept by reference, unchanged while this lives) prepared for many
// solves of rows against it, B := B L'^-1, each with the checks, errors and bits of
// cblas_dtrsm_l(true, false, L, B): where the batched forward substitution serves, the
// rows below each 256-column diagonal block are packed once here in the order its kernel
// reads them (about half the factor's size more; a factor of more than 2^22 packed
// elements is packed piece by piece at every solve, as cblas_dtrsm_l does), so that solves
// of many blocks of rows stream the packed factor instead of repacking it each time.
class LowerRowSolves {
 public:
  explicit LowerRowSolves(const Matrix& L);
  // The rows of B on the calling thread, or split over the pool as cblas_dtrsm_l splits
  // them when parallel.
  void solve(Matrix& B, bool parallel) const;

 private:
  const Matrix* L_;
  bool batched_ = false, regular_ = true;
  std::vector<double> packed_;
};

// ---- column statistics ----------------------------------------------------------
Vector calculateStandardDeviation(const Matrix& X, Vector* mean);
Vector calculatePooledStandardDeviation(int64_t groups, int64_t cols, const int64_t* counts, int64_t countStride,
                                        const double* stds, int64_t stdsRowStride, const double* means,
                                        int64_t meansRowStride);

namespace details {

void tiledGemm(bool transA, bool transB, int64_t M, int64_t N, int64_t K, double alpha, const double* A, int64_t lda,
               const double* B, int64_t ldb, double beta, double* C, int64_t ldc);
void cblas_diagmm(CBLAS_SIDE side, CBLAS_TRANSPOSE transA, double alpha, const double* d, int64_t incD, const Matrix& A,
                  Matrix C);
void checkMatrixConformance(int64_t leftRows, int64_t leftCols, int64_t rightRows, int64_t rightCols, int64_t cRows,
                            int64_t cCols, const char* formula);
void cblas_dgemv(CBLAS_ORDER order, CBLAS_TRANSPOSE trans, int64_t M, int64_t N, double alpha, const double* A,
                 int64_t lda, const double* x, int64_t incx, double beta, double* y, int64_t incy);
void cblas_dgemm(CBLAS_ORDER order, CBLAS_TRANSPOSE transA, CBLAS_TRANSPOSE transB, int64_t M, int64_t N, int64_t K,
                 double alpha, const double* A, int64_t lda, const double* B, int64_t ldb, double beta, double* C,
                 int64_t ldc);
void cblas_dsymv(CBLAS_ORDER order, CBLAS_UPLO uplo, int64_t n, double alpha, const double* a, int64_t lda,
                 const double* x, int64_t incx, double beta, double* y, int64_t incy);
// The same on the chosen vector path, with the same bits: vectorBits 512 or 256 (only where
// that unit is there) or 0 for the portable code.
void cblas_dsymv(CBLAS_ORDER order, CBLAS_UPLO uplo, int64_t n, double alpha, const double* a, int64_t lda,
                 const double* x, int64_t incx, double beta, double* y, int64_t incy, int vectorBits);
// How the product of order n over a lower triangle (row-major) shares its rows out on
// the pool: rows [t m, (t + 1) m) form chunk t, run by bin[t] of `bins` bins, each bin on
// the worker of its ordinal when that one is free (as parallelForStable's ranges). One
// bin for a product without bins of its own (a serial one, or one too short, whose
// chunks are dealt). Work that touches the same rows, run the same way, finds them in
// that worker's cache.
struct SymvRowBins {
  int64_t m = 1, bins = 1;
  std::vector<int64_t> bin;
};
SymvRowBins dsymvRowBins(int64_t n);
// False, with x untouched, when a stored diagonal element (also of a unit diagonal) is
// below the smallest normal double in magnitude; otherwise solveTriangular.
bool cblas_dtrsv(CBLAS_ORDER order, CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, CBLAS_DIAG diag, int64_t n, const double* A,
                 int64_t lda, double* x, int64_t incx);
// The solve of op(A) x = b in place without the diagonal test (a unit diagonal is not read).
void solveTriangular(CBLAS_ORDER order, CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, CBLAS_DIAG diag, int64_t n,
                     const double* A, int64_t lda, double* x, int64_t incx);
// Solves op(A) X = B in place for the k x count matrix X (row-major, rows ldx apart; B on
// entry), A a k x k row-major triangle (lower or upper, op(A) = A' when trans; a unit
// diagonal is not read), without the diagonal test: diagonal blocks of 128 rows by
// substitution, each block's update of the rows after it (in the order of the solve) by
// tiledGemm. Each column's operations do not depend on the number of threads.
void solveTriangularBlocks(bool lower, bool trans, bool unit, int64_t k, int64_t count, const double* A, int64_t lda,
                           double* X, int64_t ldx);
// The same for the rows of X (count x k): each row x solves op(A) x' = b', that is
// X op(A)' = B, in the same blocks (the diagonal ones on scratch columns); each row's
// operations do not depend on the number of threads either.
void solveTriangularRowBlocks(bool lower, bool trans, bool unit, int64_t k, int64_t count, const double* A, int64_t lda,
                              double* X, int64_t ldx);
void cblas_dsyr2(CBLAS_ORDER order, CBLAS_UPLO uplo, int64_t n, double alpha, const double* x, int64_t incx,
                 const double* y, int64_t incy, double* A, int64_t lda);
void scaleTriangle(bool lower, int64_t n, double beta, double* C, int64_t ldc);
void calculateMeanAndStandardDeviation(int64_t rows, int64_t cols, const double* data, int64_t rowStride,
                                       int64_t colStride, double* std, double* mean);
// Products of at most this many multiply-adds run on the calling thread: waking the pool
// costs more than it saves. The split never changes a result.
constexpr int64_t kSerialWork = int64_t(1) << 18;
// Four-lane dot product of two strided sequences.
double dot4(int64_t n, const double* x, int64_t incx, const double* y, int64_t incy);
// Solves L' x = b for each row of rows (L lower triangular, n x n; rows count x n), in
// place on the calling thread, the rows eight at a time in one pass over the factor: each
// row gets the bits of cblas_dtrsv(CblasLower, CblasTrans, CblasNonUnit, L, row).
void solveTransposedRows(const Matrix& L, Matrix& rows);
// The same on the chosen path: wide takes the 512-bit one (only where the unit is there).
void solveTransposedRows(const Matrix& L, Matrix& rows, bool wide);
// Solves A' x = b for each row of rows with A lower or upper triangular (n x n), unit
// diagonal or stored, groups of eight rows side by side in one pass over the triangle:
// each row gets the bits of cblas_dtrsv(uplo, CblasTrans, diag, A, row). With a stored
// diagonal, SingularMatrix before anything is solved when an element is below the
// smallest normal double in magnitude.
void solveTransposedTriangleRows(const Matrix& A, Matrix& rows, bool upper, bool unit);
// Solves L x' = b' for each row x of rows (L lower triangular, n x n, its diagonal tested
// already) by the batched forward substitution of cblas_dtrsm_l(true, false, ..) on the
// calling thread, on the chosen path (needs the 4-wide unit; wide: the 512-bit one, only
// where it is there).
void solveLowerRows(const Matrix& L, Matrix& rows, bool wide);
}  // namespace details

}  // namespace linalg
}  // namespace k4core
}  // namespace qv

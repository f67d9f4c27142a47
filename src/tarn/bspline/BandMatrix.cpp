// Band Cholesky factorization and band triangular solves (lower, column-major).

#include "tarn/bspline/BandMatrix.h"

#include "linalg/Exceptions.h"
#include "linalg/ParallelLoop.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>

namespace qv {
namespace k4core {
namespace model {
namespace bandMatrix {

namespace {

using linalg::CBLAS_DIAG;
using linalg::CBLAS_ORDER;
using linalg::CBLAS_TRANSPOSE;
using linalg::CBLAS_UPLO;

// The loops below find row j + i of column j at ab[j * ldab + i], which fits only the lower
// triangle stored by columns.
void requireColumnMajorLower(CBLAS_ORDER order, CBLAS_UPLO uplo) {
  if (order == linalg::CblasRowMajor || uplo == linalg::CblasUpper)
    QV_THROW(toolbox::exception::NotImplementedException());
}

// The unblocked lower algorithm. KD > 0 fixes the bandwidth at compile time, so that the
// inner loops of the cubic-spline case are unrolled; KD = 0 reads it from kd.
template <int KD>
bool factor(int64_t n, int64_t kdArg, double* ab, int64_t ldab) {
  const int64_t kd = KD > 0 ? KD : kdArg;
  for (int64_t j = 0; j < n; ++j) {
    double* col = ab + j * ldab;
    const double a = col[0];
    // Written as a negation so that a NaN pivot fails too. On false the columns before j already
    // hold the factor, so ab is no longer the input matrix.
    if (!(a > 0.0)) return false;
    const double l = std::sqrt(a);
    col[0] = l;
    // The last columns are shorter than the band: n = 5 and kd = 3 give m = 3, 3, 2, 1, 0.
    const int64_t m = std::min(kd, n - 1 - j);
    for (int64_t i = 1; i <= m; ++i) col[i] /= l;
    // Takes column j's share out of the columns to its right. Row j + i of column j + c sits at
    // index i - c, hence the shifted index. For the matrix 4 2 / 2 5, column 0 becomes 2, 1 and
    // the next pivot 5 - 1 * 1 = 4.
    for (int64_t c = 1; c <= m; ++c) {
      double* next = ab + (j + c) * ldab;
      const double lc = col[c];
      for (int64_t i = c; i <= m; ++i) next[i - c] -= col[i] * lc;
    }
  }
  return true;
}

// Solves L x = b in place: each finished x[j] is subtracted from the rows below it. With L = 2 0 /
// 1 2, the vector (4, 6) becomes (2, 2).
template <int KD>
void forward(bool unit, int64_t n, int64_t kdArg, const double* ab, int64_t ldab, double* x) {
  const int64_t kd = KD > 0 ? KD : kdArg;
  for (int64_t j = 0; j < n; ++j) {
    const double* col = ab + j * ldab;
    if (!unit) x[j] /= col[0];
    const double xj = x[j];
    const int64_t m = std::min(kd, n - 1 - j);
    for (int64_t i = 1; i <= m; ++i) x[j + i] -= col[i] * xj;
  }
}

// Solves with the transpose of L. Its row j is column j of L, so the same storage serves as a dot
// product, from the last row up; (2, 2) from the forward step becomes (0.5, 1).
template <int KD>
void backward(bool unit, int64_t n, int64_t kdArg, const double* ab, int64_t ldab, double* x) {
  const int64_t kd = KD > 0 ? KD : kdArg;
  for (int64_t j = n - 1; j >= 0; --j) {
    const double* col = ab + j * ldab;
    const int64_t m = std::min(kd, n - 1 - j);
    double xj = x[j];
    for (int64_t i = 1; i <= m; ++i) xj -= col[i] * x[j + i];
    x[j] = unit ? xj : xj / col[0];
  }
}

// Runs before any right-hand side is touched, so b is unchanged when it throws and no exception
// arises inside the workers.
void requireRegularDiagonal(int64_t n, const double* ab, int64_t ldab) {
  for (int64_t j = 0; j < n; ++j)
    if (ab[j * ldab] == 0.0)
      QV_THROW(linalg::SingularMatrix() << toolbox::exception::ErrMessage(
                   "Zero diagonal element of the band factor in column " + std::to_string(j)));
}

// Runs solve on every right-hand side through the worker pool, one vector per iteration.
template <class Solve>
void eachRightHandSide(int64_t nrhs, int64_t cost, double* b, int64_t ldb, const Solve& solve) {
  // Each vector starts ldb entries after the previous one, so the workers write to separate ranges
  // and need no lock; ldb must be at least n for that.
  linalg::details::parallelFor(
      nrhs,
      [&](int64_t first, int64_t last) {
        for (int64_t k = first; k < last; ++k) solve(b + k * ldb);
      },
      linalg::details::planStatic(nrhs, cost));
}

}  // namespace

bool dpbtrf(const CBLAS_ORDER order, const CBLAS_UPLO uplo, const int64_t n, const int64_t kd, double* ab,
            const int64_t ldab) {
  // An empty matrix succeeds before the layout is checked.
  if (n == 0) return true;
  requireColumnMajorLower(order, uplo);
  return kd == 3 ? factor<3>(n, kd, ab, ldab) : factor<0>(n, kd, ab, ldab);
}

void dtbtrs(const CBLAS_ORDER order, const CBLAS_UPLO uplo, const CBLAS_TRANSPOSE trans, const CBLAS_DIAG diag,
            const int64_t n, const int64_t kd, const int64_t nrhs, const double* ab, const int64_t ldab, double* b,
            const int64_t ldb) {
  if (n == 0 || nrhs == 0) return;
  requireColumnMajorLower(order, uplo);
  const bool unit = diag == linalg::CblasUnit;
  // With a unit diagonal the stored diagonal is not read, so zeros in it do not matter.
  if (!unit) requireRegularDiagonal(n, ab, ldab);
  const bool transposed = trans == linalg::CblasTrans;
  // The estimate per vector for planning the split: n = 100 gives 1600 for the cubic case and
  // 10000 otherwise.
  const int64_t cost = kd == 3 ? 16 * n : n * n;
  eachRightHandSide(nrhs, cost, b, ldb, [&](double* x) {
    if (kd == 3) {
      if (transposed)
        backward<3>(unit, n, kd, ab, ldab, x);
      else
        forward<3>(unit, n, kd, ab, ldab, x);
    } else if (transposed) {
      backward<0>(unit, n, kd, ab, ldab, x);
    } else {
      forward<0>(unit, n, kd, ab, ldab, x);
    }
  });
}

void dpbtrs(const CBLAS_ORDER order, const CBLAS_UPLO uplo, const int64_t n, const int64_t kd, const int64_t nrhs,
            const double* ab, const int64_t ldab, double* b, const int64_t ldb) {
  if (n == 0 || nrhs == 0) return;
  if (kd != 3) {
    // The matrix is L times its transpose, so the solve with L has to come first and its result
    // feeds the transposed solve.
    dtbtrs(order, uplo, linalg::CblasNoTrans, linalg::CblasNonUnit, n, kd, nrhs, ab, ldab, b, ldb);
    dtbtrs(order, uplo, linalg::CblasTrans, linalg::CblasNonUnit, n, kd, nrhs, ab, ldab, b, ldb);
    return;
  }
  // The cubic-spline path: both substitutions over each vector while it is in cache.
  requireRegularDiagonal(n, ab, ldab);
  eachRightHandSide(nrhs, 16 * n, b, ldb, [&](double* x) {
    forward<3>(false, n, kd, ab, ldab, x);
    backward<3>(false, n, kd, ab, ldab, x);
  });
}

}  // namespace bandMatrix
}  // namespace model
}  // namespace k4core
}  // namespace qv

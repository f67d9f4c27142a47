#pragma once
// Cholesky factorization and triangular solves of symmetric positive-definite band
// matrices, under the names and argument conventions of their LAPACK counterparts, for
// lower storage in column-major order: A(i, j), j <= i <= min(n - 1, j + kd), lies at
// ab[(i - j) + j * ldab]. With a row-major Matrix of n rows and kd + 1 columns, row j holds
// column j of the lower triangle and ldab is the row stride. Right-hand side k is the n
// contiguous doubles from b + k * ldb; solutions overwrite it. Sizes are not checked:
// the caller passes ldab >= kd + 1, ldb >= n and arrays of n * ldab and nrhs * ldb doubles.
// Bandwidth 3, that of cubic splines, runs through kernels with fixed loop bounds.

#include "linalg/Cblas.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace model {
namespace bandMatrix {

// A = L * L'. True when A is positive definite and ab holds L; false at the first pivot
// that is not positive (NaN included), with the earlier columns of ab holding L and the
// later ones partly updated. Row-major order or upper storage throw
// NotImplementedException (n = 0 returns true first).
bool dpbtrf(const linalg::CBLAS_ORDER order, const linalg::CBLAS_UPLO uplo, const int64_t n, const int64_t kd,
            double* ab, const int64_t ldab);

// Solves L * X = B (trans other than CblasTrans) or L' * X = B (CblasTrans) in place; a unit
// diagonal is taken as 1 and not read. A zero on a diagonal that is read throws
// SingularMatrix before anything is written. Row-major order or upper storage throw
// NotImplementedException; n = 0 or nrhs = 0 does nothing.
void dtbtrs(const linalg::CBLAS_ORDER order, const linalg::CBLAS_UPLO uplo, const linalg::CBLAS_TRANSPOSE trans,
            const linalg::CBLAS_DIAG diag, const int64_t n, const int64_t kd, const int64_t nrhs, const double* ab,
            const int64_t ldab, double* b, const int64_t ldb);

// Solves A * X = B in place with the factor of dpbtrf: L * Y = B, then L' * X = Y. The
// errors are those of dtbtrs.
void dpbtrs(const linalg::CBLAS_ORDER order, const linalg::CBLAS_UPLO uplo, const int64_t n, const int64_t kd,
            const int64_t nrhs, const double* ab, const int64_t ldab, double* b, const int64_t ldb);

}  // namespace bandMatrix
}  // namespace model
}  // namespace k4core
}  // namespace qv

/*
 * Gives C++ tests direct access to Fortran routines for orthogonal factorizations, their building
 * blocks, norms, scaling and linear solvers. Matrices are column-major, and dimensions are passed
 * as addresses of int. Many routines overwrite their input, so a test that needs the original
 * afterwards must pass a copy. Where lwork exists, -1 asks for the best length, which comes back
 * in work[0].
 */
#pragma once
// Test oracle: the Fortran entry points of the reference LAPACK, linked into the tests
// only. Character arguments carry their hidden lengths.

#include <cstddef>

extern "C" {
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work, const int* lwork,
             int* info);
// The unblocked form has no lwork and cannot be queried, so work must hold n elements.
void dgeqr2_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work, int* info);
// On entry a holds the reflectors from dgeqrf_, and on return it holds the first n columns of Q.
// This needs m >= n >= k.
void dorgqr_(const int* m, const int* n, const int* k, double* a, const int* lda, const double* tau, double* work,
             const int* lwork, int* info);
// c is overwritten with the product. The order of Q is m from the left and n from the right, and
// work needs at least the other dimension.
void dormqr_(const char* side, const char* trans, const int* m, const int* n, const int* k, const double* a,
             const int* lda, const double* tau, double* c, const int* ldc, double* work, const int* lwork, int* info,
             std::size_t, std::size_t);
// jpvt is read as well as written: a nonzero entry moves that column to the front, so clear the
// array to leave the columns free. The returned indices start at 1.
void dgeqp3_(const int* m, const int* n, double* a, const int* lda, int* jpvt, double* tau, double* work,
             const int* lwork, int* info);
void dgeqpf_(const int* m, const int* n, double* a, const int* lda, int* jpvt, double* tau, double* work, int* info);
void dgelqf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work, const int* lwork,
             int* info);
void dorglq_(const int* m, const int* n, const int* k, double* a, const int* lda, const double* tau, double* work,
             const int* lwork, int* info);
void dormlq_(const char* side, const char* trans, const int* m, const int* n, const int* k, const double* a,
             const int* lda, const double* tau, double* c, const int* ldc, double* work, const int* lwork, int* info,
             std::size_t, std::size_t);
void dgeqlf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work, const int* lwork,
             int* info);
void dorgql_(const int* m, const int* n, const int* k, double* a, const int* lda, const double* tau, double* work,
             const int* lwork, int* info);
// n counts alpha too, so n = 3 means alpha plus two elements of x. alpha is replaced by the
// resulting value and x by the tail of the reflector.
void dlarfg_(const int* n, double* alpha, double* x, const int* incx, double* tau);
void dlarf_(const char* side, const int* m, const int* n, const double* v, const int* incv, const double* tau,
            double* c, const int* ldc, double* work, std::size_t);
// Builds the triangular k x k factor t that dlarfb_ takes, so direct and storev must be the same
// in both calls.
void dlarft_(const char* direct, const char* storev, const int* n, const int* k, const double* v, const int* ldv,
             const double* tau, double* t, const int* ldt, std::size_t, std::size_t);
void dlarfb_(const char* side, const char* trans, const char* direct, const char* storev, const int* m, const int* n,
             const int* k, const double* v, const int* ldv, const double* t, const int* ldt, double* c, const int* ldc,
             double* work, const int* ldwork, std::size_t, std::size_t, std::size_t, std::size_t);
// work is used for the infinity norm only.
double dlange_(const char* norm, const int* m, const int* n, const double* a, const int* lda, double* work,
               std::size_t);
double dlansy_(const char* norm, const char* uplo, const int* n, const double* a, const int* lda, double* work,
               std::size_t, std::size_t);
// Multiplies by cto / cfrom in steps that avoid overflow and underflow along the way. kl and ku
// matter for band types only.
void dlascl_(const char* type, const int* kl, const int* ku, const double* cfrom, const double* cto, const int* m,
             const int* n, double* a, const int* lda, int* info, std::size_t);
// Solves for x with the right-hand side multiplied by scale, which is lowered when the solution
// would overflow. normin tells whether cnorm already holds the column norms.
void dlatrs_(const char* uplo, const char* trans, const char* diag, const char* normin, const int* n, const double* a,
             const int* lda, double* x, double* scale, double* cnorm, int* info, std::size_t, std::size_t, std::size_t,
             std::size_t);
// Pivot indices in ipiv start at 1. A positive info reports a zero pivot, with the factorization
// still completed.
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
// a is the factor from dgetrf_, but anorm belongs to the original matrix, so take the norm before
// factoring overwrites it.
void dgecon_(const char* norm, const int* n, const double* a, const int* lda, const double* anorm, double* rcond,
             double* work, int* iwork, int* info, std::size_t);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
// Band storage keeps kd + 1 rows per column, so ldab must be at least that: kd = 2 needs 3.
void dpbtrf_(const char* uplo, const int* n, const int* kd, double* ab, const int* ldab, int* info, std::size_t);
void dpbtrs_(const char* uplo, const int* n, const int* kd, const int* nrhs, const double* ab, const int* ldab,
             double* b, const int* ldb, int* info, std::size_t);
void dtbtrs_(const char* uplo, const char* trans, const char* diag, const int* n, const int* kd, const int* nrhs,
             const double* ab, const int* ldab, double* b, const int* ldb, int* info, std::size_t, std::size_t,
             std::size_t);
// As with dgecon_, a is the Cholesky factor and anorm the norm of the matrix before dpotrf_.
void dpocon_(const char* uplo, const int* n, const double* a, const int* lda, const double* anorm, double* rcond,
             double* work, int* iwork, int* info, std::size_t);
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb, int* info);
}

/*
 * Gives C++ tests direct access to Fortran routines for symmetric eigenvalues, singular values and
 * plane rotations. Matrices are column-major with an explicit leading dimension, and scalars go by
 * address too, so callers need named variables even for constants. Only the trailing character
 * lengths are passed by value.
 */
#pragma once
// Test oracle: the reference LAPACK and BLAS entry points of the eigenvalue, singular
// value and rotation routines, linked into the tests only. Character arguments carry
// their hidden lengths.

#include <cstddef>

extern "C" {
// The inputs are the symmetric matrix [a b; b c]. rt1 receives the eigenvalue of larger absolute
// value and (cs1, sn1) its unit eigenvector.
void dlaev2_(const double* a, const double* b, const double* c, double* rt1, double* rt2, double* cs1, double* sn1);
void dlas2_(const double* f, const double* g, const double* h, double* ssmin, double* ssmax);
// Works on the triangle [f g; 0 h]. ssmax and ssmin can be negative here, while dlas2_ returns
// magnitudes.
void dlasv2_(const double* f, const double* g, const double* h, double* ssmin, double* ssmax, double* snr, double* csr,
             double* snl, double* csl);
// Three character arguments mean three lengths at the end, each 1 for a single letter.
void dlasr_(const char* side, const char* pivot, const char* direct, const int* m, const int* n, const double* c,
            const double* s, double* a, const int* lda, std::size_t, std::size_t, std::size_t);
void dsyr2k_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha, const double* a,
             const int* lda, const double* b, const int* ldb, const double* beta, double* c, const int* ldc,
             std::size_t, std::size_t);
// The reflectors left in a, together with tau, are what dorgtr_ needs to build the orthogonal
// matrix, so call it with the same uplo.
void dsytrd_(const char* uplo, const int* n, double* a, const int* lda, double* d, double* e, double* tau, double* work,
             const int* lwork, int* info, std::size_t);
void dorgtr_(const char* uplo, const int* n, double* a, const int* lda, const double* tau, double* work,
             const int* lwork, int* info, std::size_t);
void dsteqr_(const char* compz, const int* n, double* d, double* e, double* z, const int* ldz, double* work, int* info,
             std::size_t);
// There is no character argument and therefore no hidden length. d and e are both overwritten.
void dsterf_(const int* n, double* d, double* e, int* info);
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w, double* work,
            const int* lwork, int* info, std::size_t, std::size_t);
void dgebrd_(const int* m, const int* n, double* a, const int* lda, double* d, double* e, double* tauq, double* taup,
             double* work, const int* lwork, int* info);
void dorgbr_(const char* vect, const int* m, const int* n, const int* k, double* a, const int* lda, const double* tau,
             double* work, const int* lwork, int* info, std::size_t);
// A positive info means that the iteration did not converge, so d is not a finished set of
// singular values.
void dbdsqr_(const char* uplo, const int* n, const int* ncvt, const int* nru, const int* ncc, double* d, double* e,
             double* vt, const int* ldvt, double* u, const int* ldu, double* c, const int* ldc, double* work, int* info,
             std::size_t);
void dlasq1_(const int* n, double* d, double* e, double* work, int* info);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda, double* s,
             double* u, const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork, int* info,
             std::size_t, std::size_t);
// k and l are results. There is no lwork, so a length query is not possible and the caller must
// size work beforehand.
void dggsvd_(const char* jobu, const char* jobv, const char* jobq, const int* m, const int* n, const int* p, int* k,
             int* l, double* a, const int* lda, double* b, const int* ldb, double* alpha, double* beta, double* u,
             const int* ldu, double* v, const int* ldv, double* q, const int* ldq, double* work, int* iwork, int* info,
             std::size_t, std::size_t, std::size_t);
}

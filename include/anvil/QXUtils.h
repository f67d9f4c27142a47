/* Utilities of the anvil C interface: version texts, statistical distributions, triangular
   solves and the selection of points for a linear reconstruction. */
#ifndef ANVIL_QXUTILS_H
#define ANVIL_QXUTILS_H

#include "anvil/QXCore.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copies out the version text "2026.9.23" (size needed 10). Both texts are copied as
   QXErrorDescriptionGetMessage copies its message: *size holds the capacity in bytes and
   receives the length plus one; a smaller capacity copies nothing and returns 1; 0 when
   size is NULL, or buffer is NULL with enough capacity. */
QX_API short QXUtilsGetVersion(char* buffer, size_t* size);
/* Copies out the build information as a JSON document. */
QX_API short QXUtilsGetBuildInfo(char* buffer, size_t* size);

/* A univariate continuous distribution, owned by the caller, who deletes it with
   QXUtilsDeleteDistribution. The constructors make a handle for any parameters (NULL only
   when memory runs out); for parameters outside the distribution's domain the CDF, density
   and quantile answer NaN. Queries never fail: a NULL handle, an argument outside the
   domain (a probability outside [0, 1], NaN) or a value no double can hold gives NaN. A
   distribution is never changed after it was made: any number of threads may query one
   handle at the same time; deleting it needs it to itself. */
typedef struct QXBasicDistribution QXBasicDistribution;

/* Chi-squared distribution with df degrees of freedom. */
QX_API QXBasicDistribution* QXUtilsCreateChiSquaredDistribution(double df);
/* Fisher F-distribution with df1 numerator and df2 denominator degrees of freedom. */
QX_API QXBasicDistribution* QXUtilsCreateFisherFDistribution(double df1, double df2);
/* Scaled inverse chi-squared distribution with df degrees of freedom and a scale. */
QX_API QXBasicDistribution* QXUtilsCreateInverseChiSquaredDistribution(double df, double scale);
/* Normal distribution with a mean and a standard deviation. */
QX_API QXBasicDistribution* QXUtilsCreateNormalDistribution(double mean, double sigma);
/* Student's t-distribution with df degrees of freedom. */
QX_API QXBasicDistribution* QXUtilsCreateStudentsTDistribution(double df);
/* P(X <= x), or P(X > x) when complement is nonzero. */
QX_API double QXUtilsCalculateCDF(const QXBasicDistribution* distribution, double x, short complement);
/* Density at x. */
QX_API double QXUtilsCalculatePDF(const QXBasicDistribution* distribution, double x);
/* x with P(X <= x) = p, or with P(X > x) = p when complement is nonzero. */
QX_API double QXUtilsDistributionQuantile(const QXBasicDistribution* distribution, double p, short complement);
/* Mean of the distribution. */
QX_API double QXUtilsDistributionMean(const QXBasicDistribution* distribution);
/* Median of the distribution. */
QX_API double QXUtilsDistributionMedian(const QXBasicDistribution* distribution);
/* Mode of the distribution. */
QX_API double QXUtilsDistributionMode(const QXBasicDistribution* distribution);
/* Standard deviation of the distribution. */
QX_API double QXUtilsDistributionStandardDeviation(const QXBasicDistribution* distribution);
/* Variance of the distribution. */
QX_API double QXUtilsDistributionVariance(const QXBasicDistribution* distribution);
/* Skewness of the distribution. */
QX_API double QXUtilsDistributionSkewness(const QXBasicDistribution* distribution);
/* Kurtosis of the distribution (not the excess: the normal distribution gives 3). */
QX_API double QXUtilsDistributionKurtosis(const QXBasicDistribution* distribution);
/* The object's one-line description, valid until deletion; null for a null handle. */
QX_API const char* QXUtilsDistributionDescription(const QXBasicDistribution* distribution);
/* Deletes a distribution; always 1. */
QX_API short QXUtilsDeleteDistribution(QXBasicDistribution* distribution);

/* Triangular solves with the argument codes of CBLAS: order 101 row-major, 102 column-major;
   side 141 left, 142 right; uplo 121 upper, 122 lower; transA 111 no transpose, 112
   transpose (113 is refused); diag 131 non-unit, 132 unit (the stored diagonal is not read).
   Row-major element (i, j) of a matrix with leading dimension ld lies at i * ld + j,
   column-major at i + j * ld; a negative leading dimension or increment walks backwards from
   the pointer, which addresses the first row or element, and only its magnitude is checked.
   Both return 0 on success (also when there is nothing to solve), -1 when the solve fails
   (a diagonal element of magnitude below the smallest normal double with diag non-unit), or
   the 1-based position of the first invalid argument; they never read or write outside the
   described arrays and touch no error object. Calls on different arrays may run at once.

   QXUtilsDTRSM solves op(A) X = alpha B (side left, A of order M) or X op(A) = alpha B (side
   right, A of order N) for the M x N matrix X, overwriting B (leading dimension ldb, at least
   N row-major or M column-major). Arguments are checked in the order uplo (3), transA (4),
   diag (5), order (1), side (2); M or N of 0 returns 0 without reading anything; then M (6),
   N (7), alpha NaN (8), B NULL (11), ldb (12); alpha 0 sets B to 0 without reading A; then A
   NULL (9), lda below the order of A (10). The right-hand sides are solved on the worker
   pool, with the same bits for any number of workers: several of them together in blocks
   when lda is positive (a stored diagonal is then tested before B is written), else each
   with the bits QXUtilsDTRSV gives it, and after a failure some of them may be left scaled
   by alpha. */
QX_API short QXUtilsDTRSM(int order, int side, int uplo, int transA, int diag, int M, int N, double alpha,
                          const double* A, int lda, double* B, int ldb);

/* Solves op(A) x = b for the N elements of X taken every incX elements, in place. Checks, in
   order: uplo (2), transA (3), diag (4), order (1); N of 0 returns 0 without reading
   anything; then N negative (5), A NULL (6), lda below N (7), X NULL (8), incX 0 (9). */
QX_API short QXUtilsDTRSV(int order, int uplo, int transA, int diag, int N, const double* A, int lda, double* X,
                          int incX);

/* Selects from count points of dimension d a small design for reconstructing a linear
   dependency y = b0 + b1 x1 + ... + bd xd. strides: bytes between points and between the
   coordinates of one point. marks (marksStride bytes apart): nonzero marks preferred points,
   which always belong to the design; on success the newly selected points are marked 1.
   At least d + 3 points are needed. 1 on success; 0 on failure (*error, when error is not
   NULL, then receives a new description owned by the caller) and for count or d of 0.
   The sample is only read; calls on different arrays may run from any number of threads. Sizes or strides no memory can
   hold fail with code 10 before anything is read, NaN or infinite coordinates with code 4, and a sample whose points
   cannot determine the model (they coincide or lie on one hyperplane) with code 10. */
QX_API short QXUtilsSelectPointsForLinearReconstruction(const unsigned long long count, const unsigned long long d,
                                                        const double* sample, const unsigned long long* strides,
                                                        short* marks, const unsigned long long marksStride,
                                                        QXErrorDescriptionImpl** error);

#ifdef __cplusplus
}
#endif

#endif /* ANVIL_QXUTILS_H */

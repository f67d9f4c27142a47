/* Utilities of the anvil C interface: version texts and statistical distributions. */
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

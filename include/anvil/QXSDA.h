/* Sensitivity analysis: the distance-correlation checker, which measures the dependence
   between the input variables of a sample (the columns of X) and its output variables (the
   columns of Y) by squared distance correlation, plain, unbiased or partial (explanatory
   variables Z removed), with p-values from a permutation test; and the mutual-information
   checker of a pair of scalar variables.

   Matrices are passed as NumPy describes arrays: a number of dimensions, a shape (rows,
   columns), a data pointer and two strides in bytes (between rows, then between columns);
   element (r, c) lies at byte offset r * strides[0] + c * strides[1]. Strides must be
   non-negative multiples of the element size (8 for double, 4 for int, 2 for short).
   Result matrices are R by K, output-major: K is the number of columns of X, R the number
   of columns of Y (1 when Y is taken as one joint variable), or K without Y; entry (j, i)
   belongs to input i and output j (input j without Y).

   Functions with an error out-parameter store null there on success and, on failure, a
   new error description that the caller frees with QXErrorDescriptionFree; the
   out-parameter may be null. Codes: 10 wrong argument or null pointer, 6 wrong option
   value or unknown option name, 4 non-finite data, 7 interrupted, 12 out of memory, 5
   internal error. */
#ifndef ANVIL_QXSDA_H
#define ANVIL_QXSDA_H

#include "anvil/QXCore.h"
#include "anvil/QXOptionsManager.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A distance-correlation checker for one sample. It keeps views into the caller's X, Y and
   Z arrays, which must stay valid and unchanged until the checker is freed. */
typedef struct QXSDADistanceCorrelationChecker QXSDADistanceCorrelationChecker;

/* Called before each batch of 8 permutations with the number already evaluated; returns
   nonzero to go on, 0 to stop. */
typedef short (*QXSDAPValueCallback)(int evaluated);

/* Creates a checker for the sample X (required: ndim 2 with at least one point and one
   variable), the optional outputs Y and the optional explanatory variables Z (ndim 0 or a
   shape entry <= 0 leaves them out); Y and Z must have as many points as X. Every pair
   needs at least 4 points (one point is accepted: its variables are constant). options is
   a JSON object of option values (may be null): "QXSDA/Checker/DistanceCorrelation/
   Unbiased" selects the unbiased estimator, "/QXSDA/Checker/DistanceCorrelation/DependentY"
   takes all columns of Y (of X without Y) as one output variable; a name that is not an
   option of the tool fails with code 6. Under "QXSDA/NanMode" "raise" (the default) a NaN
   or infinite value in X, Y or Z fails with code 4; under "ignore" a NaN takes no part in
   the constancy test and makes the statistics it enters NaN, and an infinite value makes
   its variable constant. A variable is constant when its range is at most 1e-5 times its
   largest magnitude. When correlationShape is
   not null it receives R and K. With a varying Z the correlations are partial: input and
   output are both projected off Z (always in the unbiased form). Returns the checker, owned by the caller
   (QXSDACheckerDistance CorrelationFree), or null on failure. */
QX_API QXSDADistanceCorrelationChecker* QXSDACheckerDistanceCorrelationNew(
    int ndimX, int* shapeX, const double* dataX, int* stridesX, int ndimY, int* shapeY, const double* dataY,
    int* stridesY, int ndimZ, int* shapeZ, const double* dataZ, int* stridesZ, const char* options,
    int* correlationShape, QXErrorDescriptionImpl** error);

/* Fills the R-by-K matrix correlations (shape must be R, K). When permutation is not null it
   holds the n point indices (each of 0 ... n - 1 exactly once, element k at byte offset
   k * permutationStride) that reorder the points of every input variable, and the matrix is
   that of the reordered data. Returns 1, or 0 on failure (nothing of the matrix is
   guaranteed then). */
QX_API short QXSDACheckerDistanceCorrelationCalc(const QXSDADistanceCorrelationChecker* checker, const int* shape,
                                                 double* correlations, const int* strides, const int* const permutation,
                                                 const int permutationStride, QXErrorDescriptionImpl** error);

/* Estimates the p-value of every correlation by a permutation test of permutationsCount
   permutations of the input points, drawn from "QXSDA/Seed" of the checker's options
   (default 100): the share of permuted correlations whose absolute value exceeds the
   absolute value given in correlations (normally the result of Calc). Both matrices are
   R by K. A count of 0 gives NaN, a negative count 0. Where no permutation test applies
   the p-value is fixed whatever the count: 1 for a pair marked constant (AuxData) whose
   correlation is 0, a constant variable beside a varying one, which shows no dependence;
   NaN for the other marked pairs (both variables constant, as with a single point, and a
   variable with itself on the diagonal without Y) and where the correlation given is NaN
   (a NaN taken in under "QXSDA/NanMode" "ignore"). callback (may be null) is called
   before each batch of 8; when it returns 0 the function fails with code 7 and leaves
   pValues untouched. Returns 1, or 0 on failure. */
QX_API short QXSDACheckerDistanceCorrelationPValue(const QXSDADistanceCorrelationChecker* checker,
                                                   const int permutationsCount, const int* correlationsShape,
                                                   const double* correlations, const int* correlationsStrides,
                                                   const int* pValuesShape, double* pValues, const int* pValuesStrides,
                                                   QXSDAPValueCallback callback, QXErrorDescriptionImpl** error);

/* Fills two R-by-K matrices: markers (short) 1 where the correlation does not depend on the
   order of the data (the diagonal without Y, pairs with a constant variable), else 0; and
   auxiliary, per pair the constant value of a constant pair, otherwise (distance standard
   deviations times m) over (mean distances), m = n unbiased or n - 3 biased. Returns 1, or
   0 on failure. */
QX_API short QXSDACheckerDistanceCorrelationAuxData(const QXSDADistanceCorrelationChecker* checker,
                                                    const int* markersShape, short* markers, int* markersStrides,
                                                    const int* auxiliaryShape, double* auxiliary,
                                                    const int* auxiliaryStrides, QXErrorDescriptionImpl** error);

/* Destroys a checker; 0 for null, else 1. */
QX_API short QXSDACheckerDistanceCorrelationFree(QXSDADistanceCorrelationChecker* checker);

/* The dependence of two scalar variables from a histogram of sampleSize pairs: value i of X
   is x[i * strideX / 8], of Y y[i * strideY / 8] (strides in bytes, positive multiples of
   8). X is cut into binsX bins of equal width over [min X, max X] (each closed on the left,
   the maximum in the last bin), Y likewise into binsY; the bins do not depend on the scale
   of the data (data times a power of two fall into the same bins, also near the largest
   doubles and for spreads among the subnormal numbers). Writes through each output pointer
   that is not null (when all four are null, returns 1 without reading the data): the
   mutual information and the entropies of binned X and Y (in nats, with the probability of
   a bin its count of points over sampleSize: never negative, and exactly 0 for the entropy
   of a variable whose points all share one bin and for its mutual information), and the
   leave-one-out cross-validation score of the histogram,
   (2 - (N + 1) sum p^2) binsX binsY / (N - 1).
   Code 10 for null x or y, a bin count below 1, binsX * binsY above 2147483647, a wrong
   stride, fewer than 2 points, a non-finite value or a constant X or Y. The histogram
   keeps the occupied cells only: its memory grows with sampleSize, not with the numbers
   of bins. Nothing is written on failure. Returns 1, or 0 on failure. */
QX_API short QXSDACheckerEntropy(int sampleSize, int binsX, const double* x, int strideX, int binsY, const double* y,
                                 int strideY, double* mutualInformation, double* entropyX, double* entropyY,
                                 double* cvRisk, QXErrorDescriptionImpl** error);

/* The builder: the holder of the tool's options manager (prefix "QXSDA/"), through which
   front ends set, read and describe the "QXSDA/" options. The checkers above take no
   builder and read only the options passed to them.
   What the C interface computes is the two checkers above: squared distance correlations
   with their permutation p-values and constant-pair markers, and the histogram mutual
   information of two variables. The options of input ranking ("QXSDA/Ranker/...": Sobol
   indices, screening, Taguchi, HSIC) and of feature selection ("QXSDA/Selector/..."), and
   "QXSDA/Checker/Technique", "QXSDA/Checker/PValues/...", "QXSDA/Checker/MutualInformation/...",
   "QXSDA/Deterministic", "QXSDA/SaveBlackboxData", "QXSDA/SaveModel", "QXSDA/LogLevel",
   "QXSDA/MaxParallel", "QXSDA/CategoricalVariables" and "QXSDA/CategoricalOutputs" exist,
   are listed and described, and are checked when they are set, but no function of this
   interface ranks inputs or selects features, and nothing reads them. The distance-correlation
   checker reads "QXSDA/NanMode", "QXSDA/Checker/DistanceCorrelation/Unbiased",
   "/QXSDA/Checker/DistanceCorrelation/DependentY" and "QXSDA/Seed" from its own options
   text. The descriptions that speak of pandas data frames concern a front end: here every
   sample is a strided array of doubles and no column is taken as categorical. */
typedef struct QXSDABuilderAPI QXSDABuilderAPI;

/* A new builder; the two values are kept and never read. Null on failure. The caller
   frees it with QXSDABuilderAPIFree. */
QX_API QXSDABuilderAPI* QXSDABuilderAPINew(void* first, void* second);
/* Stores the builder's options manager in *manager (owned by the builder, valid until it
   is freed, the same one on every call); 0 when either pointer is null. */
QX_API short QXSDABuilderAPIGetOptionsManager(QXSDABuilderAPI* builder, QXOptionsManagerImpl** manager);
/* Destroys a builder and its options manager; 0 for null, else 1. */
QX_API short QXSDABuilderAPIFree(QXSDABuilderAPI* builder);

/* Applies a thread count (0 or negative: the default) to the library's worker pool and to
   OpenMP for the whole process, and returns a handle that restores the previous settings
   when given to QXSDACleanupParallelization; null on failure. Handles must be cleaned up
   in last-in first-out order. */
#ifndef QX_PARALLELIZATION_SETUP_TYPE
#define QX_PARALLELIZATION_SETUP_TYPE
typedef struct QXParallelizationSetup QXParallelizationSetup;
#endif
QX_API QXParallelizationSetup* QXSDASetupParallelization(int threads);
/* Restores the settings saved by the setup handle and frees it; 0 for null, else 1. The
   same as QXApproxCleanupParallelization, which takes these handles too. */
QX_API short QXSDACleanupParallelization(QXParallelizationSetup* setup);

#ifdef __cplusplus
}
#endif

#endif /* ANVIL_QXSDA_H */

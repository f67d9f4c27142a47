/* Dimension reduction: models that compress vectors of n components to k <= n and
   restore them, built from principal components of a sample (to a compressed dimension
   or to a reconstruction error), and the functions of the resulting model handle.

   A short result is 1 for success and 0 for failure. The error out-parameter comes last
   and may be NULL; on success it receives NULL, on failure a new description (code and
   text) that the caller frees with QXErrorDescriptionFree. A NULL model handle or a NULL
   required pointer of a model function gives code 10 "Wrong usage.". Strides count
   doubles.

   This header cannot be included together with qxmodel/QXModel.h, which declares some
   functions of anvil's interface otherwise: a program links only one of anvil and
   qxmodel.

   Texts leave by one protocol: *size receives the length plus one in every successful
   call, and the text with its terminating zero is copied only when the size passed in
   was at least that; a NULL buffer with a large enough size fails with code 5.

   Threads: the evaluation and query functions of a model may run at the same time on one
   handle; QXDRModelFree and QXDRModelUnsafeSetLog need the handle to themselves. The
   callbacks of a build (logger, watcher, response) run only on the thread that called the
   build; builds of one builder on several threads call its logger one call at a time. */
#ifndef ANVIL_QXDR_H
#define ANVIL_QXDR_H

#include <stddef.h>
#include <stdint.h>

#include "anvil/QXApprox.h"
#include "anvil/QXCore.h"
#include "anvil/QXOptionsManager.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QXDRBuilderAPI QXDRBuilderAPI;
struct QXDRModelImpl;

/* Called before (enter) and after (leave, with enter's result) every call of the logger
   and the watcher; used only when both are given. */
typedef int (*QXDRBuilderCallbackEnter)(void);
typedef void (*QXDRBuilderCallbackLeave)(int token);
/* level: a QXLogLevel; message: zero-terminated, valid during the call. */
typedef void (*QXDRBuilderLogger)(int level, const char* message, void* userData);
/* Non-zero: go on; 0: stop the build. A stop (this answer, or the time limit
   "/QXDR/TimeLimit") where no model exists yet fails the build with code 7: at the first
   watcher call, right after the principal components of a build by error, and during the
   gradient estimation or the dimension estimate of a feature extraction. Elsewhere the
   build ends early with the model it has reached and no error: a build by dimension keeps
   the nonlinear components accepted so far, a build by error stopped after its first
   question keeps its linear components, and a feature extraction from a sample uses its
   surrogate as the approximation builder leaves it. Such a model's build log has a warning
   that says so and its information holds "DimensionReduction"/"Builder"/"Stopped": true. */
typedef short (*QXDRBuilderWatcher)(void* userData);
/* The dependency of a feature extraction: evaluates count points (point i's inputs at
   inputs + i * inputsStride, its outputs to outputs + i * outputsStride, values of a point
   contiguous), sets *status non-zero on success and returns non-zero; 0 from either
   stops the build with code 7. The last five arguments are NULL and 0. */
typedef short (*QXDRBuilderResponse)(uint64_t count, const double* inputs, uint64_t inputsStride, void* userData,
                                     short* status, double* outputs, uint64_t outputsStride, short* reserved1,
                                     double* reserved2, uint64_t reserved3, uint64_t reserved4, uint64_t reserved5);

/* Layout of Jacobians: QX_DR_GRAD_F_MAJOR puts the derivative of output i by input j at
   i * ld + j, QX_DR_GRAD_X_MAJOR at j * ld + i. Other values give code 10. */
typedef int32_t QXDRGradMatrixOrder;
enum QXDRGradMatrixOrderValues { QX_DR_GRAD_F_MAJOR = 0, QX_DR_GRAD_X_MAJOR = 1 };
/* Model features: QX_DR_FEATURE_VARIABLE_COMPRESSED_DIMENSION, the model compresses,
   restores, differentiates and exports at any compressed dimension from 1 to its limit,
   not only at its own. */
typedef int32_t QXDRModelFeature;
enum QXDRModelFeatureValues { QX_DR_FEATURE_VARIABLE_COMPRESSED_DIMENSION = 0 };
/* The procedure of an export: the compression R^n -> R^k or the decompression back. */
typedef int32_t QXDRFunctionType;
enum QXDRFunctionTypeValues { QX_DR_FUNCTION_COMPRESS = 0, QX_DR_FUNCTION_DECOMPRESS = 1 };
/* Formats of exported code; there is no C# export of a dimension-reduction model. */
typedef int32_t QXDRExportedFormat;
enum QXDRExportedFormatValues {
  QX_DR_EXPORT_OCTAVE = 0,
  QX_DR_EXPORT_MEX_SOURCE = 1,
  QX_DR_EXPORT_C99_PROGRAM = 2,
  QX_DR_EXPORT_C99_HEADER = 3,
  QX_DR_EXPORT_C99_SOURCE = 4,
  QX_DR_EXPORT_EXCEL_DLL_SOURCE = 5
};
/* Told when a generator has to alter the procedure name to fit the format; 0 (or a NULL
   callback) makes the alteration a failure. */
typedef short (*QXDRExportWarning)(const char* text);
/* Receives each generated file (its name and text, valid during the call); 0 stops the
   export with code 7. */
typedef short (*QXDRExportFileCallback)(const char* fileName, const char* fileText);

/* A new builder (freed with QXDRBuilderAPIFree), or NULL on failure. The hooks may be NULL. */
QX_API QXDRBuilderAPI* QXDRBuilderAPINew(QXDRBuilderCallbackEnter enter, QXDRBuilderCallbackLeave leave);
/* Stores the builder's options manager (prefix "QXDR/", owned by the builder) through
   manager; 0 for a NULL builder or out-pointer. */
QX_API short QXDRBuilderAPIGetOptionsManager(QXDRBuilderAPI* builder, QXOptionsManagerImpl** manager);
/* Installs (or, with NULL, removes) the logger; 0 and no change for a NULL builder, while
   another thread holds the builder or while a build runs on it. */
QX_API short QXDRBuilderAPISetLogger(QXDRBuilderAPI* builder, QXDRBuilderLogger logger, void* userData);
/* The same for the watcher. */
QX_API short QXDRBuilderAPISetWatcher(QXDRBuilderAPI* builder, QXDRBuilderWatcher watcher, void* userData);
/* Principal components of count vectors of dimension values (element j of vector i at
   data[i * rowStride + j * columnStride]) to compressedDimension components; with
   "QXDR/Technique" "NLPCA" (the default) approximation models of the further principal
   coordinates improve the decompression while they lower the reconstruction error of
   held-out vectors by "QXDR/MinImprove" (a failure to train them keeps the linear result
   and is logged). comment and annotations (may be NULL) are copied into the model.
   Returns a new model owned by the caller (freed with QXDRModelFree), or NULL with *error
   set: 10 for a NULL builder or data, a compressed dimension of 0 or above dimension; 3
   for fewer than 2 vectors or a dimension of 0, a varying column whose standard deviation
   is below the smallest normal number (named in the message) or, without
   "QXDR/Normalize" on, a sample whose widest column's variance is below it, so that the
   principal components would underflow; 4 for a NaN or infinite value (named in
   the message, whatever "QXDR/InputNanMode" says) or, without "QXDR/Normalize" on, a
   spread so large that the principal components would overflow; 6 for a wrong option
   value; 7 when a stop ends the build without a model (see QXDRBuilderWatcher). A column
   whose values differ by no more than 2^-52 of its largest magnitude is constant (in any
   units alike) and restored as its mean. The
   directions the sample varies in are its principal components in decreasing order of
   variance (divisor count), up to the first whose variance is below 2^-52 times the
   smaller of 1 and the largest variance. When there are fewer directions than
   compressedDimension, the model has one component per direction: the build log warns and
   the information's "Model" holds "Requested compressed size" and a "Note". A column that
   is a linear combination of others (a copy included) adds a direction of its own
   whenever rounding leaves it a variance at or above that bound. From fewer vectors than
   columns the variances come from a singular value decomposition, which leaves such
   columns variances far below the bound; from at least as many they come from the covariance matrix, whose rounding
   leaves them variances of the order of 2^-52 times the largest, above the bound or below
   it as the rounding falls, at any scale: such columns then give from none to all of the
   further components asked for, without the warning when they give them all (10 columns,
   7 of them combinations of the other 3, largest variance 53, 6 components asked: 3
   components and the warning from 8 vectors, 6 components from 40). The information's
   "Training Set Accuracy" holds the model's reconstruction error of the sample,
   "Compression/decompression error (L2-norm)", the RMS over all entries in the data's
   units ("Error units": "data"), whatever the scale of the data. */
QX_API struct QXDRModelImpl* QXDRBuilderAPIBuildByDim(QXDRBuilderAPI* builder, uint64_t dimension,
                                                      uint64_t compressedDimension, uint64_t count, const double* data,
                                                      uint64_t rowStride, uint64_t columnStride, const char* comment,
                                                      const char* annotations, QXErrorDescriptionImpl** error);
/* As QXDRBuilderAPIBuildByDim, choosing the compressed dimension by a reconstruction error
   of the sample at most errorThreshold (>= 0; NaN or a negative value gives code 10; an
   infinite threshold keeps one component and the information writes it as null, the rule
   of every information document for numbers JSON cannot hold). The choice takes two
   steps. First the smallest number H of principal components that reaches the threshold
   (every varying column when none does). Then, for H >= 2 and unless the sample allows a
   linear reduction only (or a stop was asked for), it tries H - 1, H - 2, ... in turn,
   each a linear part of that dimension with nonlinear components fitted over it, and ends
   at the first that misses the threshold (or after 1): the model takes the last dimension
   that succeeded, else H. Dimensions below the first failure are not tried, so the result
   is not always the smallest that would succeed: on a curved 2-dimensional sample in 50
   columns H was 4, 3 failed, and the build gave 4, though a build by dimension 2 reached
   the threshold. That error is the RMS over the entries of the varying columns: in the data's units, or, with
   "QXDR/Normalize" on, in standardized units, each varying column centred and divided by
   its standard deviation (divisor count), so that the threshold is a share of the columns'
   spreads. The information's "Technique parameters" hold the threshold as "Error" and its
   units as "Error units" ("data" or "standardized"); its "Training Set Accuracy" reports
   the model's error in the data's units as for every model: with normalization on that is
   not the figure the threshold was compared with, and on columns that spread over hundreds
   of units it lies far above the threshold. ignored1 and ignored2 are not read. */
QX_API struct QXDRModelImpl* QXDRBuilderAPIBuildByError(QXDRBuilderAPI* builder, uint64_t dimension,
                                                        double errorThreshold, const char* ignored1,
                                                        const char* ignored2, uint64_t count, const double* data,
                                                        uint64_t rowStride, uint64_t columnStride, const char* comment,
                                                        const char* annotations, QXErrorDescriptionImpl** error);
/* Feature extraction from count inputs (inputSize values each) with their responses
   (outputSize values each); compressedDimension all ones lets the technique choose. The
   arguments are checked as for the other builds (an input size below 2 or an output size
   of 0 gives code 3). The gradients of an approximation model of the sample ("GP" below
   "/QXDR/FETechniqueThreshold" points, "HDA" from there on, or "QXDR/SurrogateModelType")
   give the directions; code 3 for fewer points than the build needs or when every input
   or every response is constant, 4 for a NaN or infinite input or response (named in the
   message), 10 for a compressed dimension above inputSize, 7 when a stop ends the build
   without a model. The build needs at least 2 * inputSize + 2 points, and with a GP, HDA,
   HDAGP or SGP surrogate (every automatic choice) 2 * (v + m) + 1, v the inputs that vary
   and m 1, or the number of responses that vary when the surrogate trains them together
   ("/QXDR/Approx/Componentwise" off): 2 * inputSize + 3 when every input varies. The
   message of a smaller sample names the minimum and, for the second, the surrogate. */
QX_API struct QXDRModelImpl* QXDRBuilderAPIBuildFEBySample(QXDRBuilderAPI* builder, uint64_t inputSize,
                                                           uint64_t compressedDimension, uint64_t outputSize,
                                                           uint64_t count, const double* inputs,
                                                           uint64_t inputsRowStride, uint64_t inputsColumnStride,
                                                           const double* outputs, uint64_t outputsRowStride,
                                                           uint64_t outputsColumnStride, const char* comment,
                                                           const char* annotations, QXErrorDescriptionImpl** error);
/* Feature extraction from a response function on the box [lowerBounds, upperBounds]
   within budget evaluations (gradients by central differences at the points of a Faure
   sequence); compressedDimension all ones makes the recommended dimension the model's.
   flag is kept and has no effect. Code 10 for NULL response or bounds or a compressed
   dimension above inputSize, 3 for a budget below 2, a budget too small for one point's
   differences, a lower bound above its upper bound or no finite response, 4 for a NaN or
   infinite bound (before the response function is called), 7 when the response function
   fails or a stop ends the build. */
QX_API struct QXDRModelImpl* QXDRBuilderAPIBuildFEByBlackbox(
    QXDRBuilderAPI* builder, uint64_t budget, uint64_t inputSize, uint64_t compressedDimension, uint64_t outputSize,
    const double* lowerBounds, uint64_t lowerBoundsStride, const double* upperBounds, uint64_t upperBoundsStride,
    short flag, QXDRBuilderResponse response, void* userData, const char* comment, const char* annotations,
    QXErrorDescriptionImpl** error);
/* Frees the builder; 0 for NULL or while a build runs on it (nothing is freed then). */
QX_API short QXDRBuilderAPIFree(QXDRBuilderAPI* builder);

/* Compresses the point x (n values at x[j * incX]) into f[i * incF], i < compressedDimension
   (a model without feature 0 accepts only its own compressed dimension: code 10). */
QX_API short QXDRModelCompress(const struct QXDRModelImpl* model, const double* x, size_t incX, double* f, size_t incF,
                               size_t compressedDimension, QXErrorDescriptionImpl** error);
/* Restores the n values f[i * incF] from the compressed vector x (compressedDimension
   values at x[j * incX]). */
QX_API short QXDRModelDecompress(const struct QXDRModelImpl* model, const double* x, size_t incX, double* f,
                                 size_t incF, size_t compressedDimension, QXErrorDescriptionImpl** error);
/* The Jacobian of compression at x (compressedDimension outputs, n inputs) in the layout
   of order with leading dimension ld. Code 13 for a model built with the projection
   option. */
QX_API short QXDRModelGradCompress(const struct QXDRModelImpl* model, const double* x, size_t incX, double* dfdx,
                                   size_t ld, size_t compressedDimension, QXDRGradMatrixOrder order,
                                   QXErrorDescriptionImpl** error);
/* The Jacobian of decompression at the compressed vector x (n outputs, compressedDimension
   inputs). */
QX_API short QXDRModelGradDecompress(const struct QXDRModelImpl* model, const double* x, size_t incX, double* dfdx,
                                     size_t ld, size_t compressedDimension, QXDRGradMatrixOrder order,
                                     QXErrorDescriptionImpl** error);
/* count points at once: point p read from x + p * xPointStride (values incX apart), written
   to out + p * outPointStride. mode (letter case ignored): "compress" and "decompress"
   write component i at [i * outStride1]; "grad_compress" and "grad_decompress" write the
   derivative of output i by input j at [i * outStride1 + j * outStride2]. The points run
   on the worker pool with the results of single-point calls; the first failure is
   reported and the points evaluated keep their results. A NULL or unknown mode gives
   code 10 (also for count 0); NULL buffers are refused only when count > 0. */
QX_API short QXDRModelBatchCalc(const struct QXDRModelImpl* model, const char* mode, size_t count,
                                size_t compressedDimension, const double* x, size_t xPointStride, size_t incX,
                                double* out, size_t outPointStride, size_t outStride1, size_t outStride2,
                                QXErrorDescriptionImpl** error);
/* k, the model's own compressed dimension, and n. */
QX_API short QXDRModelCompressedDimension(const struct QXDRModelImpl* model, size_t* dimension,
                                          QXErrorDescriptionImpl** error);
QX_API short QXDRModelOriginalDimension(const struct QXDRModelImpl* model, size_t* dimension,
                                        QXErrorDescriptionImpl** error);
/* *result 1 when the model has the feature, else 0; a feature other than 0 gives code 10. */
QX_API short QXDRModelHasFeature(const struct QXDRModelImpl* model, QXDRModelFeature feature, short* result,
                                 QXErrorDescriptionImpl** error);
/* The model's texts by the text protocol: the information (JSON), the comment, the
   annotations, the metainformation and the build log. */
QX_API short QXDRModelGetInfo(const struct QXDRModelImpl* model, char* buffer, size_t* size,
                              QXErrorDescriptionImpl** error);
QX_API short QXDRModelGetComment(const struct QXDRModelImpl* model, char* buffer, size_t* size,
                                 QXErrorDescriptionImpl** error);
QX_API short QXDRModelGetAnnotations(const struct QXDRModelImpl* model, char* buffer, size_t* size,
                                     QXErrorDescriptionImpl** error);
QX_API short QXDRModelGetMetainfo(const struct QXDRModelImpl* model, char* buffer, size_t* size,
                                  QXErrorDescriptionImpl** error);
QX_API short QXDRModelGetLog(const struct QXDRModelImpl* model, char* buffer, size_t* size,
                             QXErrorDescriptionImpl** error);
/* Replaces the build log by the text (not NULL). */
QX_API short QXDRModelUnsafeSetLog(struct QXDRModelImpl* model, const char* log, QXErrorDescriptionImpl** error);
/* A new model (owned by the caller, freed with QXDRModelFree): a copy of model with the
   texts that are not NULL replaced; the copy outlives model. NULL on failure. */
QX_API struct QXDRModelImpl* QXDRModelModify(const struct QXDRModelImpl* model, const char* comment,
                                             const char* annotations, const char* metainfo,
                                             QXErrorDescriptionImpl** error);
/* Serializes the model: *size is the capacity of buffer on entry and the length of the
   model data on return; the bytes are copied only when the capacity suffices (ask with
   *size 0). A NULL size gives code 10; a NULL buffer with enough capacity or a failed
   write gives code 3 "Failed to save model, cause: ..." with *size 0. */
QX_API short QXDRModelSave(const struct QXDRModelImpl* model, unsigned char* buffer, size_t* size,
                           QXErrorDescriptionImpl** error);
/* The source text of the procedure (function) at compressedDimension under name (empty
   only for the C99 program, which then uses "model"); description (may be NULL) is added
   to the procedure's comment. *size is the capacity of buffer on entry: with a NULL buffer
   or less than the length plus one nothing is copied and *size receives the length plus
   one; otherwise the text is copied, the rest of the buffer zeroed and *size receives the
   length. A principal-components model exports only its own compressed dimension, a
   feature-extraction model any from 1 to its number of directions. Code 10 for a
   compressed dimension, function or format the model refuses, 13 for the C99 compression
   of a principal-components model built with the projection option. */
QX_API short QXDRModelExportTo(const struct QXDRModelImpl* model, QXDRExportedFormat format, QXDRFunctionType function,
                               size_t compressedDimension, const char* name, const char* description, char* buffer,
                               size_t* size, QXDRExportWarning warning, QXErrorDescriptionImpl** error);
/* The same text into the file (a UTF-8 name, not empty), which is replaced only when the
   whole text was written; a file that cannot be written gives code 10. */
QX_API short QXDRModelExportToFile(const struct QXDRModelImpl* model, QXDRExportedFormat format,
                                   QXDRFunctionType function, size_t compressedDimension, const char* name,
                                   const char* description, const char* fileName, QXDRExportWarning warning,
                                   QXErrorDescriptionImpl** error);
/* The source as files of at most about sizeLimit characters (0: the default) handed to
   fileCallback on the calling thread: the generator's file names, else baseName + ".m"
   (Octave), ".h" (header) or ".c" for the first file and baseName + "_0002" + extension and
   so on for the next. NULL baseName or fileCallback gives code 10. */
QX_API short QXDRModelExportToMultipleFiles(const struct QXDRModelImpl* model, QXDRExportedFormat format,
                                            const char* baseName, QXDRFunctionType function, size_t compressedDimension,
                                            const char* name, const char* description,
                                            QXDRExportFileCallback fileCallback, size_t sizeLimit,
                                            QXDRExportWarning warning, QXErrorDescriptionImpl** error);
/* Frees the model (NULL gives code 10). */
QX_API short QXDRModelFree(struct QXDRModelImpl* model, QXErrorDescriptionImpl** error);

/* Loaders: a loader (freed with QXDRModelLoaderFree) keeps the status (0 success, 1
   failure) and the text of the last failure of its last load. */
QX_API QXModelLoaderImpl* QXDRModelLoaderNew(void);
QX_API short QXDRModelLoaderFree(QXModelLoaderImpl* loader);
/* *status; 0 for a NULL loader or status. */
QX_API short QXDRModelLoaderGetStatus(const QXModelLoaderImpl* loader, int32_t* status);
/* The last failure text by the text protocol (0 for a NULL loader or size, or a NULL
   buffer with enough room). */
QX_API short QXDRModelLoaderGetLastError(const QXModelLoaderImpl* loader, char* buffer, uint64_t* size);
/* A new model (owned by the caller, freed with QXDRModelFree) read from size bytes of
   saved model data, or NULL (also for a NULL loader) with the status and text in the
   loader. */
QX_API struct QXDRModelImpl* QXDRModelLoaderLoad(QXModelLoaderImpl* loader, const void* data, uint64_t size);

#ifdef __cplusplus
}
#endif

#endif /* ANVIL_QXDR_H */

/* Approximation models: the model loader, which reads stored models from memory and
   reports the reason of a failure as a status word and a text, and the functions of a
   model handle: evaluation at a point and in batches, sizes and features, save and
   release, the information texts and JSON documents, stored samples, validation against
   test data, stored validation results, the setters that attach a log, options and an
   initial model's information, and the model's published parameters.

   This header cannot be included together with qxmodel/QXModel.h, which declares some of
   these functions otherwise: a program links only one of anvil and qxmodel.

   A short result is 1 for success and 0 for failure. The error out-parameter comes last
   and may be NULL (then only the result reports); it is written once, at the end: NULL on
   success, a new description owned by the caller on failure. A NULL model handle or a NULL
   required pointer gives code 10 "Wrong usage.", except where a function names another
   message for a NULL argument.

   Texts are copied out by one of two protocols. A (buffer, size): *size holds the
   capacity on entry and receives the length plus one; a smaller capacity copies nothing
   and succeeds (the size query), a NULL buffer with enough capacity fails with code 5
   "Internal error.". B (the functions whose names end in 2): the caller's allocator is
   asked once for length plus one bytes, which receive the text and a zero; the block
   belongs to the caller. The information text (QXApproxModelGetInfo) is written indented
   by two spaces with arrays on one line and numbers to at most 15 decimal places, by the
   builder and by the functions that change it; a loaded model gives it as stored. The
   other JSON documents are compact, numbers in the shortest form that reads back to the
   same double: the variables, training details and training domains, the validation
   statistics' names, the FMI information, the techniques that can update a model, the
   linear dependencies between outputs and the names of the error statistics.

   Section masks: 0x1 model, 0x2 info, 0x4 build log, 0x8 internal validation, 0x10
   comment, 0x20 training sample, 0x40 annotations; 0 means all.

   Threads: the functions that only read a model (evaluation, queries, save, texts,
   validation) may run at the same time on one handle from any number of threads. The
   "Unsafe" setters and QXApproxModelFree need the handle to themselves. A loader and an
   iterative cross-validation driver are used by one thread at a time; builders are
   described in their section below. Pointers that QXApproxModelGetTrainSample and
   QXApproxModelGetParameters hand out stay valid until the model is freed (the sample
   views also until its datasets are replaced). */
#ifndef ANVIL_QXAPPROX_H
#define ANVIL_QXAPPROX_H

#include <stddef.h>
#include <stdint.h>

#include "anvil/QXCore.h"
#include "anvil/QXOptionsManager.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A model loader: the status (0 after success, 1 after a failed load) and the text of the
   last failure. One loader must not be used by two threads at once. */
typedef struct QXModelLoaderImpl QXModelLoaderImpl;
struct QXApproxModelImpl;
/* The published parameters of a model's function; owned by the model. */
typedef struct QXParametersManagerImpl QXParametersManagerImpl;

/* Layout of gradient matrices: F-major element (i, j) = d f_i / d x_j at i * ld + j,
   X-major at j * ld + i. Any other value acts as F-major. */
typedef int32_t QXApproxGradMatrixOrder;
#define QX_APPROX_GRAD_F_MAJOR 0
#define QX_APPROX_GRAD_X_MAJOR 1

/* Features a model may have. */
typedef int32_t QXApproxModelFeature;
#define QX_APPROX_FEATURE_ACCURACY_EVALUATION 0
#define QX_APPROX_FEATURE_SMOOTHING 1
#define QX_APPROX_FEATURE_SMOOTHED 2
#define QX_APPROX_FEATURE_MODEL_FUNCTION 3
#define QX_APPROX_FEATURE_PROBABILITIES 4
#define QX_APPROX_FEATURE_OUTPUTS_REARRANGEMENT 5

/* A caller's allocator for the protocol-B texts. */
typedef void* (*QXApproxAllocator)(size_t bytes);

/* A new loader (status 0, empty text), or NULL when memory runs out. */
QX_API QXModelLoaderImpl* QXApproxModelLoaderNew(void);
/* Destroys the loader; 0 for NULL. */
QX_API short QXApproxModelLoaderFree(QXModelLoaderImpl* loader);
/* Stores the status of the last load; 0 when either pointer is NULL. */
QX_API short QXApproxModelLoaderGetStatus(const QXModelLoaderImpl* loader, int32_t* status);
/* Stores the text length plus 1 in *length; copies the text and its terminating zero when
   the length given was large enough and buffer is not NULL (0 for NULL buffer then); a
   smaller length gives 1 without copying. 0 when loader or length is NULL. */
QX_API short QXApproxModelLoaderGetLastError(const QXModelLoaderImpl* loader, char* buffer, uint64_t* length);
/* Loads every section of the size bytes at data: a new model owned by the caller (freed
   with QXApproxModelFree), or NULL, the loader's status then 1 and its text the reason.
   Data cut short (they end before the end of the model data) are refused as damaged,
   status 1. The bytes are read during the call only. */
QX_API struct QXApproxModelImpl* QXApproxModelLoaderLoad(QXModelLoaderImpl* loader, const void* data, uint64_t size);
/* Loads the sections of mask (0: all, as QXApproxModelLoaderLoad); a model without its
   model section cannot be evaluated. Data cut short load only when every part of the data
   that may hold a requested section lies whole before the cut; otherwise status 1. */
QX_API struct QXApproxModelImpl* QXApproxModelLoaderSelectiveLoad(QXModelLoaderImpl* loader, const void* data,
                                                                  uint64_t size, uint32_t mask);
/* Destroys a model and everything it handed out. */
QX_API short QXApproxModelFree(struct QXApproxModelImpl* model, QXErrorDescriptionImpl** error);

/* Point evaluation; strides in elements. Input j at x[j * incX], output i at f[i * incF];
   gradients: d f_i / d x_j at dfdx[i * ld + j] (F-major) or dfdx[j * ld + i] (X-major).
   The accuracy estimate of output i is the predictive standard deviation of that output
   at x, in the output's own units (not a variance, not a confidence half-width): for a
   Gaussian process the true values of smooth test functions fell within one estimate of
   the prediction at 64 to 91 % of test points and within two at 93 to 99.6 %. A
   Gaussian-process estimate (GP, HDAGP, SGP, TGP) is that of a new observation at x: it
   includes the output noise the training found (the fitted noise variance, or with given
   noise variances the noise predicted at x), so on noisy data it does not fall below the
   noise level, even at training points, and it exceeds the error of the prediction against
   the noise-free dependency (sin 6x with noise of standard deviation 0.5 at 100 points: a
   median estimate of 0.56 against an RMS error of 0.12). The
   accuracy estimates need the accuracy-evaluation feature (else code 10 and the output
   untouched); a NULL x or output pointer gives code 10 "NULL pointer is given.". A model
   offers the feature only when every output has an estimate: a GP, HDAGP, SGP or TGP
   model whose outputs were trained together, one of them constant in the training
   sample, has no estimate for that output and so no feature at all, whatever the
   constant (0 too), and neither has the constant model of outputs constant at different
   values (5 and 0).
   Inputs are not checked (QXApproxModelValidateInput does that): a NaN input gives NaN
   values, accuracy estimates and derivatives by that input with status 1 and no error,
   except for models that do not depend on that input (a constant model answers its
   constant); an infinite input gives the value far from the data (the trend, or the
   linear continuation of a piecewise-linear or tensor model, +-infinity for a non-zero
   slope) with NaN accuracy estimates; finite inputs, however far, give finite values
   (except for a table, a one-input PLA outside its training range and a surface that
   overflows). Gradient-boosted trees send a NaN input along each tree's default branch, a
   rule stored with the trees: their value there is a number. */
QX_API short QXApproxModelCalcF(const struct QXApproxModelImpl* model, const double* x, size_t incX, double* f,
                                size_t incF, QXErrorDescriptionImpl** error);
QX_API short QXApproxModelCalcGrad(const struct QXApproxModelImpl* model, const double* x, size_t incX, double* dfdx,
                                   size_t ld, QXApproxGradMatrixOrder order, QXErrorDescriptionImpl** error);
QX_API short QXApproxModelCalcAE(const struct QXApproxModelImpl* model, const double* x, size_t incX, double* ae,
                                 size_t incAE, QXErrorDescriptionImpl** error);
QX_API short QXApproxModelCalcAEGrad(const struct QXApproxModelImpl* model, const double* x, size_t incX, double* daedx,
                                     size_t ld, QXApproxGradMatrixOrder order, QXErrorDescriptionImpl** error);

/* Batch evaluation on the worker pool (strides in elements). Point p: input j at
   x[p * ldx + j * incx]; its block starts at result + p * ldr, output i at i * incF,
   derivative (i, j) at i * incF + j * incX. Mode (letter case ignored): "F", "dF/dX" or "dFdX", "AE",
   "dAE/dX" or "dAEdX"; others, NULL included, give code 10. Results are those of the
   point functions bit for bit; a failure gives exactly one error description. */
QX_API short QXApproxModelBatchCalc(const struct QXApproxModelImpl* model, const char* mode, size_t count,
                                    const double* x, size_t ldx, size_t incx, double* result, size_t ldr, size_t incF,
                                    size_t incX, QXErrorDescriptionImpl** error);
/* Class probabilities of all categorical outputs (allOutputs not 0) or of one output,
   each point's values at result + p * ldr with increment incP. reserved and reservedSize
   are not read. */
QX_API short QXApproxModelBatchCalcP(const struct QXApproxModelImpl* model, short allOutputs, size_t output,
                                     const char* reserved, size_t count, const double* x, size_t ldx, size_t incx,
                                     double* result, size_t ldr, size_t incP, size_t reservedSize,
                                     QXErrorDescriptionImpl** error);

/* Sizes and features. A model loaded without its model section answers sizes and
   features from its stored details. */
QX_API short QXApproxModelGetSizeX(const struct QXApproxModelImpl* model, size_t* sizeX,
                                   QXErrorDescriptionImpl** error);
QX_API short QXApproxModelGetSizeF(const struct QXApproxModelImpl* model, size_t* sizeF,
                                   QXErrorDescriptionImpl** error);
/* Number of probability values of an output; 0 for a model without probabilities. */
QX_API short QXApproxModelGetSizeP(const struct QXApproxModelImpl* model, size_t output, size_t* sizeP,
                                   QXErrorDescriptionImpl** error);
/* *present = 1 when the model has the feature, else 0 (unknown features too). */
QX_API short QXApproxModelHasFeature(const struct QXApproxModelImpl* model, QXApproxModelFeature feature,
                                     short* present, QXErrorDescriptionImpl** error);
/* The model's parameters manager (NULL for a model without a function); valid while the
   model lives, never freed by the caller. */
QX_API short QXApproxModelGetParameters(const struct QXApproxModelImpl* model, QXParametersManagerImpl** parameters,
                                        QXErrorDescriptionImpl** error);
/* *count = 1 when the model holds a training sample, else 0. */
QX_API short QXApproxModelGetTrainSampleCount(const struct QXApproxModelImpl* model, size_t* count,
                                              QXErrorDescriptionImpl** error);

/* Save into the caller's memory: a NULL buffer only measures (*size receives the bytes
   needed); with a buffer, *size is its capacity on entry and the bytes written on exit. A
   buffer too small fails with code 3 and *size = 0. */
QX_API short QXApproxModelSave(const struct QXApproxModelImpl* model, unsigned char* buffer, size_t* size,
                               QXErrorDescriptionImpl** error);
/* The same for the sections of mask only (the section masks above; 0 means all). */
QX_API short QXApproxModelSelectiveSave(const struct QXApproxModelImpl* model, unsigned char* buffer, size_t* size,
                                        uint32_t mask, QXErrorDescriptionImpl** error);
/* The sections this model can save. */
QX_API short QXApproxModelAvailableSaveSections(const struct QXApproxModelImpl* model, uint32_t* mask,
                                                QXErrorDescriptionImpl** error);
/* The sections present in stored model bytes; with validate set only those whose chunks
   pass their checksums. */
QX_API short QXApproxModelAvailableLoadSections(const unsigned char* data, size_t size, short validate, uint32_t* mask,
                                                QXErrorDescriptionImpl** error);

/* The model's texts (protocol A): the information document (JSON), the comment, the
   annotations and the metainfo texts stored with the model (QXApproxModelModify replaces
   them), and the build log. */
QX_API short QXApproxModelGetInfo(const struct QXApproxModelImpl* model, char* buffer, size_t* size,
                                  QXErrorDescriptionImpl** error);
QX_API short QXApproxModelGetComment(const struct QXApproxModelImpl* model, char* buffer, size_t* size,
                                     QXErrorDescriptionImpl** error);
QX_API short QXApproxModelGetAnnotations(const struct QXApproxModelImpl* model, char* buffer, size_t* size,
                                         QXErrorDescriptionImpl** error);
QX_API short QXApproxModelGetMetainfo(const struct QXApproxModelImpl* model, char* buffer, size_t* size,
                                      QXErrorDescriptionImpl** error);
QX_API short QXApproxModelGetLog(const struct QXApproxModelImpl* model, char* buffer, size_t* size,
                                 QXErrorDescriptionImpl** error);
/* The same texts by the caller's allocator (protocol B; NULL from it gives code 12). */
QX_API short QXApproxModelGetInfo2(const struct QXApproxModelImpl* model, QXApproxAllocator allocate,
                                   QXErrorDescriptionImpl** error);
QX_API short QXApproxModelGetComment2(const struct QXApproxModelImpl* model, QXApproxAllocator allocate,
                                      QXErrorDescriptionImpl** error);
QX_API short QXApproxModelGetAnnotations2(const struct QXApproxModelImpl* model, QXApproxAllocator allocate,
                                          QXErrorDescriptionImpl** error);
QX_API short QXApproxModelGetMetainfo2(const struct QXApproxModelImpl* model, QXApproxAllocator allocate,
                                       QXErrorDescriptionImpl** error);
QX_API short QXApproxModelGetLog2(const struct QXApproxModelImpl* model, QXApproxAllocator allocate,
                                  QXErrorDescriptionImpl** error);

/* The variables of the model function as JSON ("Input Variables", "Output Variables");
   "{}" without a function. A value that JSON cannot hold fails: code 5 (A), 10 (B). */
QX_API short QXApproxModelVariablesInfo(const struct QXApproxModelImpl* model, char* buffer, size_t* size,
                                        QXErrorDescriptionImpl** error);
QX_API short QXApproxModelVariablesInfo2(const struct QXApproxModelImpl* model, QXApproxAllocator allocate,
                                         QXErrorDescriptionImpl** error);
/* The training details as JSON: the variables, technique, sample counts, options and
   hints, and the same per submodel. Any failure to write or copy gives code 5. */
QX_API short QXApproxModelTrainingDetails(const struct QXApproxModelImpl* model, char* buffer, size_t* size,
                                          QXErrorDescriptionImpl** error);
QX_API short QXApproxModelTrainingDetails2(const struct QXApproxModelImpl* model, QXApproxAllocator allocate,
                                           QXErrorDescriptionImpl** error);
/* The training domains as a JSON array, one object of sample statistics per domain. */
QX_API short QXApproxModelTrainingDomains(struct QXApproxModelImpl* model, char* buffer, size_t* size,
                                          QXErrorDescriptionImpl** error);

/* Read-only view of a stored sample array (sampleIndex 0): kind 1..4 training inputs,
   outputs, weights, noise variances; 5, 6 test inputs and outputs; 7..11 the held-out
   data of a selection. *ndim = 0 (empty), 1 (vector: shape[0], strides[0] in elements)
   or 2 (matrix: rows, columns; strides leading dimension and 1). */
QX_API short QXApproxModelGetTrainSample(const struct QXApproxModelImpl* model, size_t sampleIndex, int32_t kind,
                                         size_t* ndim, size_t* shape, size_t* strides, const double** data,
                                         QXErrorDescriptionImpl** error);

/* Replaces the build log by the text. */
QX_API short QXApproxModelUnsafeSetLog(struct QXApproxModelImpl* model, const char* text,
                                       QXErrorDescriptionImpl** error);
/* Stores a JSON object of options as the training options (selector not 0) or hints. */
QX_API short QXApproxModelUnsafeSetOptions(struct QXApproxModelImpl* model, short selector, const char* optionsJson,
                                           QXErrorDescriptionImpl** error);
/* Records the information of the model it was trained from (NULL: nothing changes) under
   "ModelInfo"/"Builder"/"Initial Model" of the information text, which is then written
   indented. */
QX_API short QXApproxModelUnsafeSetInitialModelInfo(struct QXApproxModelImpl* model,
                                                    struct QXApproxModelImpl* initialModel,
                                                    QXErrorDescriptionImpl** error);

/* Training and test samples of a model. A matrix is a pointer to its first element and two
   byte strides: strides[0] from one point (row) to the next, strides[1] from one component
   (column) to the next, so row-major, column-major and other layouts are accepted; a
   vector is a pointer and one byte stride. A stride in use that is not a multiple of 8 is
   refused with code 10, never rounded down (a stride of 39 bytes would name other data
   than the caller's); a stride that is not used (one point, one component) is not read.
   Every new array and statistic is built first: a failed call leaves the model as it was,
   and the caller's arrays are only read.

   QXApproxModelUnsafeSetTrainDataset: flags 0 changes nothing; with any other flags,
   count 0 removes the stored training sample. Flag 1 stores a copy of the sample (x count
   by sizeX, f and noise count by sizeF; noise and weights may be NULL) and sets the
   training option "QXApprox/StoreTrainingSample"; flag 2 records the statistics of the
   inputs, outputs, weights and noise variances (validation results 2 to 5), the model's
   errors on the sample (1) and the training details' point counts. With flag 2 noise and
   weights together are refused. log (may be NULL) receives ("info", text) before the errors
   are computed and ("warn", text) for each warning.

   QXApproxModelUnsafeSetWeightedTestDataset: count 0 removes the stored test sample;
   otherwise the statistics of its inputs, outputs and weights become validation results
   6 to 8, and the sample is stored (store not 0, the training option set as above) or the
   stored test sample removed (store 0). */
QX_API short QXApproxModelUnsafeSetTrainDataset(struct QXApproxModelImpl* model, short flags, uint64_t count,
                                                uint64_t sizeX, uint64_t sizeF, const double* x,
                                                const uint64_t* xStrides, const double* f, const uint64_t* fStrides,
                                                const double* noise, const uint64_t* noiseStrides,
                                                const double* weights, const uint64_t* weightsStride,
                                                void (*log)(const char* level, const char* text),
                                                QXErrorDescriptionImpl** error);
QX_API short QXApproxModelUnsafeSetWeightedTestDataset(struct QXApproxModelImpl* model, short store, uint64_t count,
                                                       uint64_t sizeX, uint64_t sizeF, const double* x,
                                                       const uint64_t* xStrides, const double* f,
                                                       const uint64_t* fStrides, const double* weights,
                                                       const uint64_t* weightsStride, QXErrorDescriptionImpl** error);
/* A new model (owned by the caller, freed by QXApproxModelFree) whose mixtures of
   approximators are filtered against a dataset: each mixture reached through the model's
   layers keeps only the local models that pay their way on the data, judged by the error
   statistic of options (JSON; "" none) "/QXApprox/MoAPostfilterStatistics" ("Mean",
   "RMS" the default, "Median", "Q75", "Q95", "Q99", "Max" or "None") aggregated by the
   maximum over the outputs; "QXApprox/MaxParallel", "/QXApprox/MaxNestedParallel" and
   "/QXApprox/ParallelizationPenalty" hold for the call. The dataset is count points of
   inputCount inputs and outputCount outputs, arrays with byte strides as above; weights
   (one every weightStrides[0] bytes) may be NULL. callback (may be NULL) receives the
   number of local models left and a progress text; returning 0 stops the filtering.
   model is only read. When nothing was filtered the result is a plain copy of model;
   otherwise the copy holds the filtered function, records the statistic in its training
   option "/QXApprox/MoAPostfilterStatistics", takes the dataset as its stored test sample
   when model has one, and gets the statistics of the dataset's inputs, outputs and weights
   (validation results 2 to 4; 5 removed) and its errors on the dataset (1). NULL model:
   code 10 "Wrong usage.". count 0: code 10 "Empty dataset is given"; NULL options: code 10;
   NULL inputs, outputs or their strides: code 10 "NULL pointer to the test dataset is
   given"; weights without strides: code 10 "NULL pointer to the test dataset points
   weight strides is given"; a dataset of other sizes than the model: code 10. NULL, with
   the error, after any failure. */
QX_API struct QXApproxModelImpl* QXApproxModelUnsafeFilterMoA(struct QXApproxModelImpl* model, const char* options,
                                                              uint64_t count, uint64_t inputCount, uint64_t outputCount,
                                                              const double* inputs, const uint64_t* inputStrides,
                                                              const double* outputs, const uint64_t* outputStrides,
                                                              const double* weights, const uint64_t* weightStrides,
                                                              short (*callback)(uint64_t, const char*),
                                                              QXErrorDescriptionImpl** error);

/* Validation against test data (strides in elements): point i at x + i * ldx and
   f + i * ldf, weights (may be NULL) with their stride; result (output j, statistic i)
   at result[j * ldResult + i], the first min(ldResult, 14) statistics of
   QXApproxModelValidationErrorsList. "RRMS" is the RMS error divided by the standard
   deviation of the test outputs taken with divisor n (the population deviation, not the
   sample one with n - 1), so a model that predicts the test outputs' mean gives RRMS 1;
   "R^2" is 1 - RRMS^2. */
QX_API short QXApproxModelValidate(const struct QXApproxModelImpl* model, uint64_t sampleSize, const double* x,
                                   uint64_t ldx, const double* f, uint64_t ldf, double* result, uint64_t ldResult,
                                   QXErrorDescriptionImpl** error);
QX_API short QXApproxModelValidateWeighted(const struct QXApproxModelImpl* model, uint64_t sampleSize, const double* x,
                                           uint64_t ldx, const double* f, uint64_t ldf, const double* weights,
                                           uint64_t weightsStride, double* result, uint64_t ldResult,
                                           QXErrorDescriptionImpl** error);
/* The names of the validation statistics as a JSON array; the handle is not read and may be
   NULL. A NULL size is refused with code 10. */
QX_API short QXApproxModelValidationErrorsList(const void* model, char* buffer, size_t* size,
                                               QXErrorDescriptionImpl** error);
/* Checks count points (input k of point p at x[p * ld + k * inc], in elements) for NaN
   and infinite values the model cannot take: code 4 with a message naming them. */
QX_API short QXApproxModelValidateInput(const struct QXApproxModelImpl* model, uint64_t count, const double* x,
                                        uint64_t ld, uint64_t inc, QXErrorDescriptionImpl** error);

/* Stored validation results of a type (0: internal validation): count, names
   (protocol A), shapes and values read into n-dimensional arrays described by ndim,
   shape and strides in bytes. The values are doubles: element (i, j) at the byte offset
   i * strides[0] + j * strides[1] of data, each stride a multiple of 8; another stride is
   refused with code 10, never rounded down, and nothing is written. The mask marks each
   element 0 when it was not computed, else 1, in elements of itemSize (at least 1) bytes
   at any byte strides. A missing entry or a description that does not match the value
   gives code 5 and writes nothing. */
QX_API short QXApproxModelValidationResultCount(const struct QXApproxModelImpl* model, int32_t type, size_t* count,
                                                QXErrorDescriptionImpl** error);
QX_API short QXApproxModelValidationResultName(const struct QXApproxModelImpl* model, int32_t type, size_t index,
                                               char* buffer, size_t* size, QXErrorDescriptionImpl** error);
/* *ndim on entry: the capacity of shape (when shape is not NULL); on exit 0, 1 or 2. */
QX_API short QXApproxModelValidationResultShape(const struct QXApproxModelImpl* model, int32_t type, size_t index,
                                                size_t* ndim, size_t* shape, QXErrorDescriptionImpl** error);
QX_API short QXApproxModelReadValidationResultData(const struct QXApproxModelImpl* model, int32_t type, size_t index,
                                                   size_t ndim, const size_t* shape, const size_t* strides,
                                                   double* data, QXErrorDescriptionImpl** error);
QX_API short QXApproxModelReadValidationResultMask(const struct QXApproxModelImpl* model, int32_t type, size_t index,
                                                   size_t ndim, const size_t* shape, const size_t* strides, void* mask,
                                                   size_t itemSize, QXErrorDescriptionImpl** error);
/* The same for the internal validation (type 0): byte strides of the data multiples of 8,
   else code 10 and nothing written. */
QX_API short QXApproxModelIVResultCount(const struct QXApproxModelImpl* model, size_t* count,
                                        QXErrorDescriptionImpl** error);
QX_API short QXApproxModelIVResultName(const struct QXApproxModelImpl* model, size_t index, char* buffer, size_t* size,
                                       QXErrorDescriptionImpl** error);
QX_API short QXApproxModelIVResultShape(const struct QXApproxModelImpl* model, size_t index, size_t* ndim,
                                        size_t* shape, QXErrorDescriptionImpl** error);
QX_API short QXApproxModelReadIVResultData(const struct QXApproxModelImpl* model, size_t index, size_t ndim,
                                           const size_t* shape, const size_t* strides, double* data,
                                           QXErrorDescriptionImpl** error);

/* Parameters managers (no error description: 0 on any failure). The names, in byte
   order, each followed by a zero byte (one zero byte for none); *length holds the
   capacity and receives the size needed; the buffer is written only when it suffices. */
QX_API short QXParametersManagerGetParametersNames(const QXParametersManagerImpl* manager, uint64_t* count,
                                                   char* buffer, uint64_t* length);
/* {"ParameterDescription":{"Name":...,"Description":...}} by the same copy-out. */
QX_API short QXParametersManagerGetParameterInfo(const QXParametersManagerImpl* manager, const char* name, char* buffer,
                                                 uint64_t* length);
/* The value's rows and columns; with data, element (i, j) to data[i * ld + j]. A leading
   dimension below the column count with more than one row gives 0. */
QX_API short QXParametersManagerGetParameter(const QXParametersManagerImpl* manager, const char* name, uint64_t* rows,
                                             uint64_t* columns, uint64_t ld, double* data);

/* ---- Training: the approximation builder. ----
   A builder (QXApproxBuilderAPINew) holds its options (its options manager, prefix
   "QXApprox/"), a logger, a watcher and a queue of training jobs. QXApproxBuilderAPIBuild
   trains one model at once; QXApproxBuilderAPISubmit queues a job (grouped by
   QXApproxBuilderAPISubmitTransaction) and QXApproxBuilderAPIPull trains every queued job,
   in parallel, handing each result to the caller's callback. The training runs on worker
   threads while the thread that called Build or Pull serves every callback (logger,
   watcher, models return), one at a time. A job takes a copy of the builder's options
   when it is made.

   Arrays: element (i, j) of a matrix is data[i * rowStride + j * columnStride]; the point
   weights are N values stride apart. Build reads the caller's arrays during the call only.
   A job submitted without the copy flag keeps pointers to the caller's arrays, which must
   stay valid and unchanged until the pull that runs the job has returned; the initial
   model is used by pointer and must live as long. Noise variances and point weights are
   exclusive. Restricted points are read and kept with the job; no training step reads
   them. Strides count elements (doubles).

   Threads: Build, Submit, SubmitTransaction, Pull and Purge may be called on one builder
   from several threads at once; each Build or Pull serves the callbacks of its own
   trainings on its own thread, and the queue with its transaction marks is shared by all
   threads. The logger is called one call at a time even then (the builder's log lock is
   held for the logger call alone). The options manager may be used at any time. SetLogger and SetWatcher answer 0
   while a build or pull runs; QXApproxBuilderAPIFree answers 0 while one runs and must not
   meet a call that starts on another thread.

   A stop: the watcher is asked before the training and then about once a second. A stop
   before any model exists fails with code 7 ("Terminated by user."); a stop during the
   training of a model ends it early with the model it had reached (the best
   hyper-parameters found so far, and no accuracy evaluation even when it was asked for),
   returned without an error (what a pull then returns: QXApproxBuilderAPIPull). Such a
   model says so: its build log names each search the stop cut short and ends with
   "Training has been interrupted and returns an intermediate model.", and the "Details"
   of its information document hold "/QXApprox/TrainExplicitlyAbortedByUser": true.

   Internal validation ("QXApprox/InternalValidation" on) splits the sample of N points
   into "QXApprox/IVSubsetCount" subsets (default min(N, 10); or N divided by
   "QXApprox/IVSubsetSize", rounded) and trains "QXApprox/IVTrainingCount" models, each on
   the sample without one subset, predicting that subset. Default training count: the
   larger of ceil(r / p) and ceil(100 / N), at most the subset count, where p is the
   number of points per subset and r = N for N <= 10, 9 for N = 11, round(N / sqrt(N - 10))
   beyond: 10 subsets and 4 trainings for 30 points, 2 for 100, 1 for 1000, and every
   point left out once for 10 points or fewer. The statistics are computed over the
   left-out points only, so with the defaults they rest on part of the sample (12 of 30
   points, 20 of 100, 100 of 1000), and each is measured on a model trained on fewer
   points than the final one; set IVTrainingCount to the subset count for a
   cross-validation over every point. */
typedef struct QXApproxBuilderAPI QXApproxBuilderAPI;

/* The levels of the builder's logger. */
typedef enum QXLogLevel {
  QX_LOG_LEVEL_DEBUG = 0,
  QX_LOG_LEVEL_INFO = 1,
  QX_LOG_LEVEL_WARN = 2,
  QX_LOG_LEVEL_ERROR = 3,
  QX_LOG_LEVEL_FATAL = 4
} QXLogLevel;

/* Called before (enter) and after (leave, with enter's token) every logger and watcher
   call, when both are given. */
typedef int (*QXApproxBuilderCallbackEnter)(void);
typedef void (*QXApproxBuilderCallbackLeave)(int token);
/* One log line at a QXLogLevel (debug 0, info 1, warn 2, error 3, fatal 4), whatever
   numbering the trainers use inside (their debug 0, warn 1, info 2 are mapped to these);
   the text is valid during the call only. Lines below "QXApprox/LogLevel" are not passed. */
typedef void (*QXApproxBuilderLogger)(int level, const char* message, void* userData);
/* Nonzero: go on; 0: stop the training (see "A stop" above). */
typedef short (*QXApproxBuilderWatcher)(void* userData);
/* One finished job: nonzero keeps the model (the caller frees it with QXApproxModelFree),
   0 lets the library destroy it. The model is NULL for a failed job that reports failures. */
typedef short (*QXApproxBuilderModelsReturn)(struct QXApproxModelImpl* model, unsigned int jobId);

/* Submit flags: copy the caller's arrays into the job; do not report a failed job. */
#define QX_APPROX_SUBMIT_COPY_DATA 1
#define QX_APPROX_SUBMIT_IGNORE_FAILURES 2
/* Transaction actions. */
#define QX_APPROX_TRANSACTION_ROLLBACK 0
#define QX_APPROX_TRANSACTION_BEGIN 1
#define QX_APPROX_TRANSACTION_COMMIT 2

/* A new builder, or NULL. */
QX_API QXApproxBuilderAPI* QXApproxBuilderAPINew(QXApproxBuilderCallbackEnter enter,
                                                 QXApproxBuilderCallbackLeave leave);
/* Frees the builder and its queued jobs; 0 for NULL or while a build or pull of it runs
   (then nothing is freed). */
QX_API short QXApproxBuilderAPIFree(QXApproxBuilderAPI* builder);
/* The builder's own options manager (valid as long as the builder). */
QX_API short QXApproxBuilderAPIGetOptionsManager(QXApproxBuilderAPI* builder, QXOptionsManagerImpl** manager);
/* Replace (NULL removes) the logger or the watcher; 0 while a build or pull of the builder
   runs or another thread holds the builder. */
QX_API short QXApproxBuilderAPISetLogger(QXApproxBuilderAPI* builder, QXApproxBuilderLogger logger, void* userData);
QX_API short QXApproxBuilderAPISetWatcher(QXApproxBuilderAPI* builder, QXApproxBuilderWatcher watcher, void* userData);
/* Trains a model on count points: point i, input j at x[i * xRowStride + j *
   xColumnStride], output k at y[i * yRowStride + k * yColumnStride]; noise variances of
   the outputs (count by outputSize, NULL for none) or point weights (count values,
   weightsStride apart, NULL for none), from an optional initial model; name (may be NULL)
   names it in the log, comment (may be NULL) becomes its comment. A new model owned by the
   caller, who frees it with QXApproxModelFree, or NULL on failure: code 10 for a NULL
   builder or a required NULL array, 4 for NaN or infinite data, 6 for wrong options or no
   applicable technique (when a technique only not preferred would train if requested,
   the message ends with that setting of "QXApprox/Technique"), 7 for a stop before a
   model existed, 13 for a training path the technique refuses as not implemented (the
   table technique "TBL" with categorical outputs), 3 for an initial model the technique cannot
   update (the message gives the reasons) and, with the gradient-boosted trees ("GBRT"),
   for data beyond single precision's range: a value above 3.40282e+38 in magnitude, or
   outputs whose standard deviation is neither 0 nor at least 1.17549e-38. Code 12 when
   memory runs out: a dense Gaussian-process training (GP, and every technique that trains
   one over all its points) compares what its matrices need with the memory the machine has
   available (or that an address-space limit of the process leaves) before it allocates
   them, and refuses at once ("Out of memory error: please consider reducing training
   dataset size."); an allocation that fails later in the training ends the build with code
   12 as well, never with another model. HDA (and the HDA part of HDAGP) and GBRT keep
   what they have trained where an allocation fails in a phase that can stop early (HDA's
   tuning, GBRT's boosting and the learning sample it keeps for a continuation) and return
   that less-trained model, with a warning in the build log that names the failure (the
   README lists them). GBRT compares
   inputs in single precision, so an input whose training values vary below its resolution
   at their magnitude (a spread of 15 about 1e8, where single-precision values lie 8 apart)
   trains a coarse model; the build log names such an input with a warning, and shifting
   or rescaling it keeps its variation. */
QX_API struct QXApproxModelImpl* QXApproxBuilderAPIBuild(
    QXApproxBuilderAPI* builder, uint64_t count, uint64_t inputSize, uint64_t outputSize, const double* x,
    uint64_t xRowStride, uint64_t xColumnStride, const double* y, uint64_t yRowStride, uint64_t yColumnStride,
    const double* noise, uint64_t noiseRowStride, uint64_t noiseColumnStride, const double* weights,
    uint64_t weightsStride, const struct QXApproxModelImpl* initialModel, uint64_t restrictedCount,
    const double* restricted, uint64_t restrictedRowStride, uint64_t restrictedColumnStride, const char* name,
    const char* comment, QXErrorDescriptionImpl** error);
/* Queues a job with the arguments of Build (no comment) and the submit flags; its number
   (at least 1), or 0 on failure. */
QX_API unsigned int QXApproxBuilderAPISubmit(QXApproxBuilderAPI* builder, uint64_t count, uint64_t inputSize,
                                             uint64_t outputSize, const double* x, uint64_t xRowStride,
                                             uint64_t xColumnStride, const double* y, uint64_t yRowStride,
                                             uint64_t yColumnStride, const double* noise, uint64_t noiseRowStride,
                                             uint64_t noiseColumnStride, const double* weights, uint64_t weightsStride,
                                             const struct QXApproxModelImpl* initialModel, uint64_t restrictedCount,
                                             const double* restricted, uint64_t restrictedRowStride,
                                             uint64_t restrictedColumnStride, const char* name, short flags,
                                             QXErrorDescriptionImpl** error);
/* Begin (1), roll back to (0) or commit (2) the innermost begin of the job queue. */
QX_API short QXApproxBuilderAPISubmitTransaction(QXApproxBuilderAPI* builder, int action);
/* Trains every queued job, in parallel, and hands each result to modelsReturn on the
   calling thread: its model, or NULL for a job without one (a job submitted with
   QX_APPROX_SUBMIT_IGNORE_FAILURES is then not handed over). The result follows the
   answers: 1 when modelsReturn took every result handed over (answered nonzero), also
   NULL ones; otherwise 0, with the error of a refused job that failed (the first such),
   else, when a stop came during the pull, code 7 "Model training has been interrupted.",
   else no error. The watcher is asked once before the pull takes the queue: 0 then fails
   the pull with code 7 "Terminated by user.", hands nothing over and leaves the jobs
   queued for the next pull; otherwise the queue is emptied at the start. A stop during
   the pull (see "A stop" above) fails no job by itself: a job it reaches in training is
   handed over with the model it reached, marked as stopped, a job it reaches before that
   model exists fails ("Terminated by user."), and a job not started by then is handed
   over as NULL. So a pull whose stopped models are all taken returns 1 without an error
   (each model says it was stopped), and one whose models are refused returns 0 with code
   7. */
QX_API short QXApproxBuilderAPIPull(QXApproxBuilderAPI* builder, QXApproxBuilderModelsReturn modelsReturn,
                                    QXErrorDescriptionImpl** error);
/* Drops every queued job and transaction mark. */
QX_API short QXApproxBuilderAPIPurge(QXApproxBuilderAPI* builder);

/* ---- Iterative cross-validation of models the caller trains itself. ----
   Create; set options on its options manager ("QXApprox/Technique" must not be Auto;
   "QXApprox/IV..." settings); AddSample for the inputs (type 1, or type 2 for inputs on a
   Cartesian grid), the outputs (3) and optionally point weights (4, an
   N-by-1 matrix) and noise variances (5); then repeat { TrainingSessionStart, stop when
   started is 0; GetSample; train a model with the options now set on the driver's
   options manager (copy them to the builder: they switch its internal validation off
   and mark the training as a validation session); TrainingSessionFinish } and Save (or
   LoggedSave; Drop closes early) into the final model; Destroy. The samples added are
   borrowed: they must stay valid and unchanged until the validation is closed or the
   driver destroyed. GetSample's data stay valid until the session is finished. One driver
   must not be used by two threads at once. */
typedef struct IterativeCrossValidationDriverImpl IterativeCrossValidationDriverImpl;

/* A new driver owned by the caller, or NULL when memory runs out. */
QX_API IterativeCrossValidationDriverImpl* QXApproxIterativeCrossValidationCreate(void);
/* Destroys a driver (NULL does nothing); always 1. */
QX_API short QXApproxIterativeCrossValidationDestroy(IterativeCrossValidationDriverImpl* driver);
/* The driver's own options manager in *holder, valid as long as the driver. */
QX_API short QXApproxIterativeCrossValidationGetOptionsManager(IterativeCrossValidationDriverImpl* driver,
                                                               QXOptionsManagerImpl** holder,
                                                               QXErrorDescriptionImpl** error);
/* Adds the sample of a type (1 to 5, see above): rows x columns values, row i at
   data + i * ld (ld in elements); other types give code 10. */
QX_API short QXApproxIterativeCrossValidationAddSample(IterativeCrossValidationDriverImpl* driver, int32_t type,
                                                       uint64_t rows, uint64_t columns, const double* data, uint64_t ld,
                                                       QXErrorDescriptionImpl** error);
/* Opens the next session: *started = 1, or 0 when every session has been run. A session
   still open gives code 10. */
QX_API short QXApproxIterativeCrossValidationTrainingSessionStart(IterativeCrossValidationDriverImpl* driver,
                                                                  short* started, QXErrorDescriptionImpl** error);
/* The open session's training part of one sample type (0 rows and NULL data when not given). */
QX_API short QXApproxIterativeCrossValidationGetSample(IterativeCrossValidationDriverImpl* driver, int32_t type,
                                                       uint64_t* rows, uint64_t* columns, const double** data,
                                                       uint64_t* ld, QXErrorDescriptionImpl** error);
/* The model trained in the open session (NULL: the session is counted without scoring). */
QX_API short QXApproxIterativeCrossValidationTrainingSessionFinish(IterativeCrossValidationDriverImpl* driver,
                                                                   struct QXApproxModelImpl* model,
                                                                   QXErrorDescriptionImpl** error);
/* Closes the validation before its last session, keeping the sessions finished so far. */
QX_API short QXApproxIterativeCrossValidationDrop(IterativeCrossValidationDriverImpl* driver,
                                                  QXErrorDescriptionImpl** error);
/* Closes the validation when open, logs the result through log (may be NULL) and stores it
   in the model as its internal-validation results. */
QX_API short QXApproxIterativeCrossValidationLoggedSave(IterativeCrossValidationDriverImpl* driver,
                                                        struct QXApproxModelImpl* model, void (*log)(const char*),
                                                        QXErrorDescriptionImpl** error);
/* The same without a log. */
QX_API short QXApproxIterativeCrossValidationSave(IterativeCrossValidationDriverImpl* driver,
                                                  struct QXApproxModelImpl* model, QXErrorDescriptionImpl** error);

/* Export of a model as source code that evaluates it without this library.

   Formats (QXApproxExportedFormat):
   0 an Octave function file NAME.m (the function files it needs go under "private/");
   1 the C source of a MEX function NAME: called with a real double matrix of points, one
     per column, it returns the values, then on request the gradients (a cell per point of
     an inputs-by-outputs matrix), the accuracy estimates and their gradients (for a model
     without estimates it fails with "the model has no accuracy estimate"); any other
     argument is refused with "expecting input matrix", a second argument with "expecting
     one argument, the input matrix", a number for a categorical input none of whose
     labels is a number with "invalid value of categorical input K: the input takes one of
     its labels (texts)";
   2 a C99 program (an empty functionName gives "model"): "prog [-e] [-d] file" reads one
     point per line of comma-separated numbers from the file ("-" for standard input) and
     prints the values, with -d the partial derivatives, with -e the accuracy estimates
     (with both also their derivatives), one line per point, every number with 15
     significant digits ("%.15g", so within about 5e-15 relative of the library's
     doubles); a field is read by strtod: an empty field is NaN for every input, a number
     beyond the range of doubles ("1e400") infinite, one below the smallest double the
     nearest double (0 at worst); a malformed line (too few or too many fields, a text
     that is no number such as "1.z" for an input without labels) ends it with a message
     on standard error and exit code 1;
   3 a C99 header declaring NAME (batch values and gradients), NAMEAE (batch accuracy
     estimates), NAMECalc and NAMECalcAE (one point with strides), each returning 0 or the
     1-based position of the invalid argument; NAMEAE and NAMECalcAE return -1 and write
     nothing for a model without accuracy estimates;
   4 the C99 source defining them (compiles with -std=c99; -fopenmp runs the batch loops in
     parallel, -DQV_CBLAS=1 takes the vector operations from a CBLAS library);
   5 the C source of a Windows DLL for Excel (NAME, NAMEGrad, NAMEAE, NAMEGradAE and
     NAMEInfo, with the Visual Basic module to paste into the workbook in a comment at its
     top; a NaN result becomes #N/A); NAME also follows the Visual Basic rules: at most 80
     characters and no reserved word. The source is for Microsoft's C compiler above
     version 6.0 (_MSC_VER > 1200), which exports the functions through a "#pragma comment
     (linker, ...)"; any other compiler stops at the line "#error Don't panic! It's a
     warning! ..." before each function: export the functions another way (a
     module-definition file) and remove those lines;
   6 a C# source: functionName "Space.Class" (or "Space", giving the class "Model") names a
     public static class with Evaluate, Calc, Grad, CalcAE, GradAE (NaN without accuracy
     evaluation) and argument checks that throw ArgumentException.
   Any other value writes an empty text. Categorical inputs whose labels the model's
   metainfo lists ("Input Variables": "labels" with their "enumerators") and categorical
   outputs with class labels are taken and given as labels by formats 0 (cell arrays), 1
   (cell arrays), 2 (CSV fields), 5 (texts) and 6 (object arrays, EncodeX and DecodeF); an
   unknown input label takes a code of no level, an output value that is no code stays a
   number (format 2 prints an empty field, format 0 fails its assertion). Formats 3 and 4
   take and give the numeric codes. Output labels come only from a classifier's class
   labels (a GBRT model of categorical outputs keeps them); labels the metainfo lists for
   outputs ("Output Variables") are not read, and such an output is given as its numbers.

   Non-finite inputs: the exported code answers an infinite or NaN input as the library
   does (NaN values, estimates and gradients at a NaN input; at an infinite input the
   value far from the data, NaN estimates and gradients), except that the values of a GP
   with a linear or quadratic trend are NaN at an infinite input where the library gives
   the trend's infinity; their gradients there are NaN, as the library's.
   The C code compiles without warnings under gcc and clang with -std=c99 -Wall -Wextra.

   functionName is the name of the exported function: a letter first (an underscore too for
   the C formats, "@" for C#), then ASCII letters, digits and underscores; an Octave name
   has at most 63 characters (62 when it wraps labels). The C header and source and the Excel source accept declaration
   words before the name ("__stdcall myModel"), written before every function. A NULL name gives code 10 "NULL pointer
   to the input argument is given!", an empty one (but for format 2) code 10 "The base name of function must be not
   empty". A name that needs repair is refused with code 10 and the reasons, unless the format lets warning accept the
   repaired name (formats 0 and 2): warning is called with the text of the change and answers nonzero to accept it, 0 to
   refuse (code 10, "Warning is turned to exception: " and the text); a NULL warning refuses. description (may be NULL)
   is written as a comment in front of the code, after it a summary of the model. A model without its model section
   gives code 10. The model is only read; several exports of one model may run at once. */
typedef enum QXApproxExportedFormat {
  QXApproxExportedFormatOctave = 0,
  QXApproxExportedFormatMexSource = 1,
  QXApproxExportedFormatC99Program = 2,
  QXApproxExportedFormatC99Header = 3,
  QXApproxExportedFormatC99Source = 4,
  QXApproxExportedFormatExcelDllSource = 5,
  QXApproxExportedFormatCSharpSource = 6
} QXApproxExportedFormat;
/* Judges a repaired function name: nonzero accepts it. */
typedef short (*ExportWarningCallback)(const char* warning);
/* Receives one finished file of QXApproxModelExportToMultipleFiles (both texts belong to
   the library and are valid during the call): nonzero goes on, 0 stops the export. */
typedef short (*MultifileExportFileCallback)(const char* fileName, const char* fileText);
/* The exported text into the caller's buffer. On entry *size is the capacity of buffer
   (ignored when buffer is NULL). With buffer NULL, *size receives the text length + 1;
   otherwise the text and a terminating zero byte are copied, the rest of the buffer is
   zeroed and *size receives the text length. A capacity below length + 1 copies nothing
   and gives code 3 "Failed to write data to the output stream."; after any failure *size
   is 0. Each call runs the whole export. model or size NULL: code 10 "Wrong usage.". */
QX_API short QXApproxModelExportTo(const struct QXApproxModelImpl* model, QXApproxExportedFormat format,
                                   const char* functionName, const char* description, char* buffer, size_t* size,
                                   ExportWarningCallback warning, QXErrorDescriptionImpl** error);
/* The exported text into the file fileName (UTF-8; a name that is not valid UTF-8 gives
   code 10 "Failed to decode UTF-8 string: <name>"). The text goes into a new temporary file
   in the same folder, which replaces fileName (keeping the permissions of a file that was
   there) only after every write and the close succeeded: a failure leaves an existing file
   unchanged and no temporary file behind. A write failure (full disk) gives code 3 "Failed
   to write data to the output stream."; a folder that cannot take the file code 10 "Failed
   to open file <name> for writing". model NULL, fileName NULL or empty: code 10 "Wrong
   usage.". */
QX_API short QXApproxModelExportToFile(const struct QXApproxModelImpl* model, QXApproxExportedFormat format,
                                       const char* functionName, const char* description, const char* fileName,
                                       ExportWarningCallback warning, QXErrorDescriptionImpl** error);
/* The exported code file by file: each finished file is handed to fileCallback on the
   calling thread, one at a time, in the order the files are finished. A file the exporter
   names itself (as the Octave files under "private/") keeps that name; the others are named
   baseFileName + extension, then baseFileName + "_0002" + extension, "_0003", ... (by the
   order the files were started); the extension is ".m" for format 0, ".h" for 3, ".cs" for
   6 and ".c" otherwise. fileSizeLimit (0: 512 KiB, 256 KiB for Octave) is where a format
   starts a further file (every format but the C99 header, which is one file). The code is
   cut only between routines and between arrays: a file may pass the limit by the last
   routine or array it took, and a routine or an array that alone reaches the limit gets a
   file of its own, whatever its size (one C or C# array cannot be spread over several
   files, nor one Octave function). Such pieces are a model's data: a GP's training points,
   an HDAGP's trend regressors at them and, with accuracy estimates, their covariance
   factor of n(n + 1)/2 numbers per output (about 50 MB of C for 2000 points), a PLA
   model's simplices. A fileCallback answering 0 stops the export
   with code 7 "Interrupted by user or an error encountered in the user-provided callback
   function."; files handed over before stay handed over. The export itself runs on a
   thread of its own, so warning is called on that thread. model, fileCallback or
   baseFileName NULL: code 10 "Wrong usage.". */
QX_API short QXApproxModelExportToMultipleFiles(const struct QXApproxModelImpl* model, QXApproxExportedFormat format,
                                                const char* baseFileName, const char* functionName,
                                                const char* description, MultifileExportFileCallback fileCallback,
                                                uint64_t fileSizeLimit, ExportWarningCallback warning,
                                                QXErrorDescriptionImpl** error);
/* ---- FMI export ----
   The material of a functional mock-up unit of a model: its FMI variables and the C
   sources of the unit. Both read the caller's model info, a UTF-8 JSON object (NaN and
   Infinity read as numbers) with the members "model" ({"id": the model identifier, a C
   identifier; "guid": the unit's GUID, without double quotes, backslashes, control
   characters or "??"}; read by the code exports only), "input" and "output" (arrays
   holding one object per model input and output: an optional "name" string, else the
   name is "x[i]" or "f[j]", and optional "description", "quantity", "unit", "min" and
   "max" of any type, copied into the variable's entry) and the optional boolean
   "der_outputs" (true: the partial derivatives of the outputs are published as further
   outputs). Value references: input i is i, output j is nIn + j, the derivative of
   output j by input i is nIn + nOut + j * nIn + i; enumerated inputs carry the FMI
   Integer type. A missing or mistyped member gives code 3 with "JSON DOM error: ..."; a
   text that does not parse code 10 "Failed to parse JSON model info: <reason>
   (<offset>)"; an unsupported variable kind code 13. The model is only read.

   QXApproxModelExportFMIInfo: the model info with "variables" appended (replacing a
   member of that name; one entry per input, output and derivative output: "refid",
   "origin" [input, output], "name", "causality", "variability", "type", for enumerated
   inputs "enumerators" (texts) or "value" (integers), "start" where the unit has one,
   then the caller's descriptive members) and, when some input is constant or neglected,
   "output_dependencies" (the names of the other inputs); compact JSON. fmiVersion is 1,
   2 or 3 (it decides how enumerations are listed; any other value gives code 10 "Invalid
   or unsupported FMI version: <n>."). The text and a terminating zero go into one block of
   length + 1 bytes from allocate, called once and only after everything else succeeded;
   the block belongs to the caller. NULL model, modelInfo or allocate: code 10 ("NULL
   pointer to the model is given.", "... model metadata ...", "... memory allocator ...");
   a root that is not an object: code 10 "The root element of JSON model info must be an
   object."; allocate returning NULL: code 5 "Internal error.". */
QX_API short QXApproxModelExportFMIInfo(const struct QXApproxModelImpl* model, const char* modelInfo,
                                        QXApproxAllocator allocate, const uint64_t fmiVersion,
                                        QXErrorDescriptionImpl** error);
/* The code exports: the C source of a unit around the model's own code, for importers
   that compile it against the FMI headers of the unit's version; the model description file and the packaging stay the
   caller's, from the document of QXApproxModelExportFMIInfo of the same model info. The names MODEL_IDENTIFIER ("model"
   / "id") and MODEL_GUID ("model" / "guid", which instantiation checks) are defined in the source, and the fmi
   functions carry the prefix "<id>_". Each finished file is handed to fileCallback (both texts belong to the library
   and are valid during the call; nonzero goes on, 0 stops the export with code 7, files handed over before stay handed
   over) on the calling thread, one at a time, in the order the files are finished; the first is named fileBase + ".c",
   the others fileBase + "_0002.c", "_0003.c", ... (fileBase NULL or empty: "sources/model"). The model's code continues
   in a further file once a file holds splitSize bytes (0: 524288); as in QXApproxModelExportToMultipleFiles, a routine
   or an array of the model that alone reaches splitSize gets a file of its own, whatever its size. An "id" that is
   not a C identifier or a "guid" that
   cannot stand in a C string literal gives code 10 naming the member, before anything is
   generated. NULL model, a model without its model section or NULL fileCallback: code 10
   "Wrong usage."; NULL modelInfo: code 10 "NULL pointer to the model metadata is given.".

   QXApproxModelExportFMI20Code: the FMI 2.0 unit for "fmi2Functions.h" (the prefix
   unless DISABLE_FMI2_FUNCTION_PREFIX is defined), model exchange and co-simulation in one
   source (chosen by the fmuType of fmi2Instantiate); one fake continuous state (value
   reference 1073741822, its derivative 1073741823, both reading 0), no events; FMU
   states are copies of the unit's data and serialize to the same bytes. */
QX_API short QXApproxModelExportFMI20Code(const struct QXApproxModelImpl* model, const char* modelInfo,
                                          const char* const fileBase, MultifileExportFileCallback fileCallback,
                                          const uint64_t splitSize, QXErrorDescriptionImpl** error);
/* QXApproxModelExportFMICSCode and QXApproxModelExportFMIMECode: the FMI 1.0 units,
   co-simulation (for "fmiFunctions.h", without call-sequence state: its functions answer
   in any order, time and step size only logged) and model exchange (for
   "fmiModelFunctions.h", with its call-sequence states and one fake continuous state); the functions carry the
   prefix "<id>_"; enumerated inputs are Integer variables holding the 1-based position of
   their level. */
QX_API short QXApproxModelExportFMICSCode(const struct QXApproxModelImpl* model, const char* modelInfo,
                                          const char* const fileBase, MultifileExportFileCallback fileCallback,
                                          const uint64_t splitSize, QXErrorDescriptionImpl** error);
QX_API short QXApproxModelExportFMIMECode(const struct QXApproxModelImpl* model, const char* modelInfo,
                                          const char* const fileBase, MultifileExportFileCallback fileCallback,
                                          const uint64_t splitSize, QXErrorDescriptionImpl** error);
/* QXApproxModelExportFMI30Code: the FMI 3.0 unit, model exchange and co-simulation
   (scheduled execution refused), for "fmi3Functions.h"; the instantiation token is the
   "guid" (MODEL_INSTANTIATION_TOKEN), the prefix "<id>_" unless
   DISABLE_FMI3_FUNCTION_PREFIX is defined; enumerated inputs are Int64 variables; the time
   reads at value reference 1073741822; no continuous states, event indicators, clocks or
   structural parameters; FMU states as for FMI 2.0. */
QX_API short QXApproxModelExportFMI30Code(const struct QXApproxModelImpl* model, const char* modelInfo,
                                          const char* const fileBase, MultifileExportFileCallback fileCallback,
                                          const uint64_t splitSize, QXErrorDescriptionImpl** error);
/* A new model (owned by the caller, freed by QXApproxModelFree) whose exported code is
   smaller: a copy of model with its function reduced, without training details and
   validation results; model is not changed. QXApproxModelReduceExportedModelSize writes
   numbers of reduced (single) precision into the exported code; ...Ex takes the reductions
   as a text: one name or a bracketed, comma-separated list of "degrade_fp" (reduced
   precision) and "strip_ae" (no accuracy evaluation), in any letter case, each name
   optionally in double quotes; an empty text or "[]" gives a plain copy. A text that does
   not parse gives code 6 with the reason. A Gaussian process's reduced precision is not
   saved: the copy saved and loaded exports at full precision (reduce it again). NULL model,
   a model without its model section or NULL flags: code 10 "Wrong usage.". NULL after any
   failure. */
QX_API struct QXApproxModelImpl* QXApproxModelReduceExportedModelSize(const struct QXApproxModelImpl* model,
                                                                      QXErrorDescriptionImpl** error);
QX_API struct QXApproxModelImpl* QXApproxModelReduceExportedModelSizeEx(const struct QXApproxModelImpl* model,
                                                                        const char* flags,
                                                                        QXErrorDescriptionImpl** error);
/* A new model (owned by the caller, freed by QXApproxModelFree) made of the HDA part of
   model: for a Gaussian-process model whose trend is an HDA model, that trend with the
   weights that fit the training outputs best; for an HDA model, a copy. Input limits and
   output clipping are not kept; an output transformation or an input encoding is kept
   around the extracted part; nothing else of model (information, validation results) is
   copied. A model without an HDA part (a GP with a polynomial trend or none, any other
   technique) or without its model section gives NULL with *error set to NULL. NULL model:
   code 10 "Wrong usage.". NULL, with the error, after any other failure. */
QX_API struct QXApproxModelImpl* QXApproxModelUnsafeExtractHDA(const struct QXApproxModelImpl* model,
                                                               QXErrorDescriptionImpl** error);

/* ---- Model surgery ----
   Models derived from a trained one without retraining. The given model is only read and
   never changed, except by the ...Unsafe... functions that say so; every model handed out is owned by the caller and
   freed with QXApproxModelFree. A NULL model gives code 10 "Wrong usage.". */

/* Flag of QXApproxModelSplitOutputs2: split a copy of the model function without its output
   clipping and without the bounds and constraints of linear dependencies between outputs. */
#define QX_APPROX_SPLIT_REMOVE_OUTPUT_CONSTRAINTS 1
/* Splits model by outputs: interest holds interestCount output indices (repetitions
   allowed); submodelCount is interestCount (one single-output model per listed output, in
   order) or 1 (one model of the listed outputs in their order); both 0 succeeds at once.
   The new models hold the function and, for a single output, the training details of the
   submodel trained for that output; nothing else. Flags: QX_APPROX_SPLIT_REMOVE_OUTPUT_
   CONSTRAINTS; other bits are ignored. Errors, all code 10 unless said: model without its
   model section, or submodels NULL with submodelCount not 0: "Wrong usage."; another
   submodelCount: "The number of requested submodels (N) must be either 1 or equal to the
   number of outputs of interest (M)."; interest NULL: "NULL pointer to the outputs of
   interest is given"; an index not below the output count F: "List of outputs of interest
   contains at least one invalid element: I is ot of [0, F) range."; a function that cannot
   be split (code 13): "Failed to rearrange approximation model outputs". From the index
   check on, a failure leaves every slot NULL. */
QX_API short QXApproxModelSplitOutputs2(const struct QXApproxModelImpl* model, uint64_t flags, uint64_t interestCount,
                                        const uint64_t* interest, uint64_t submodelCount,
                                        struct QXApproxModelImpl** submodels, QXErrorDescriptionImpl** error);
/* The separately trained part of model recorded as submodel index of its training details,
   as a bare model (function only). NULL with *error NULL when the model has no model
   section or its function holds no such part. An index not below the number of recorded
   submodels S: code 10 "Submodel index I is out of valid range [0, S)". */
QX_API struct QXApproxModelImpl* QXApproxModelUnsafeFindSubmodel(const struct QXApproxModelImpl* model, uint64_t index,
                                                                 QXErrorDescriptionImpl** error);
/* The parts first to last - 1 (the two swapped when last < first) into models[0 ..]; a part
   not found leaves its slot NULL; first == last succeeds and touches nothing. NULL models:
   "Wrong usage."; a range past the recorded submodels: code 10 "Submodel range [A, B) is
   out of valid range [0, S)" with every slot NULL. */
QX_API short QXApproxModelUnsafeSubmodelsRange(const struct QXApproxModelImpl* model, uint64_t first, uint64_t last,
                                               struct QXApproxModelImpl** models, QXErrorDescriptionImpl** error);
/* A copy of model with the texts given (NULL keeps the model's, "" empties it) and changed
   by flags: NULL, "" or one name or a bracketed list of "degrade_fp" (reduced precision of
   the exported numbers), "ae" (no accuracy evaluation), "smoothing" (no smoothing
   interface), "output_bounds" (no output clipping). Unless "output_bounds" is named, a
   metainfo JSON object whose "Output Variables" array holds one element per output sets
   the output clipping from the elements' numeric "min" and "max" (replacing any earlier
   clipping; no finite bound removes it). Errors, code 10: flags that do not parse:
   "Invalid \"strip\" parameter is given: string or iterable of strings (\"ae\" or
   \"smoothing\" or \"output_bounds\") is expected: <flags> is given."; metainfo that is
   not JSON: "Failed to parse model metainfo: <reason> (<offset>)"; an "Output Variables"
   array of another length L: "Invalid lower bound length: L (0 or F expected)". */
QX_API struct QXApproxModelImpl* QXApproxModelModify(const struct QXApproxModelImpl* model, const char* comment,
                                                     const char* annotations, const char* metainfo, const char* flags,
                                                     QXErrorDescriptionImpl** error);
/* A copy of model whose function is smoothed by factors, a rows x columns matrix (element
   (i, j) at factors[i * leading + j]) with a row per output and a column per input; one row
   serves every output, one column every input. The copy keeps the details, texts and
   validation results; its information records "Smoothness Factor" (one row per output, one
   factor per input) under "ModelInfo". factors NULL: "Wrong usage."; a model that cannot be
   smoothed: code 10 "This model doesn't support anisotropic smoothing"; factors of sizes the
   model does not take: the error of the smoothing. */
QX_API struct QXApproxModelImpl* QXApproxModelAnisotropicSmoothing(const struct QXApproxModelImpl* model, uint64_t rows,
                                                                   uint64_t columns, const double* factors,
                                                                   uint64_t leading, QXErrorDescriptionImpl** error);
/* Changes the input domain of model in place (training details and results kept); outside
   it the model gives NaN. operation, in any letter case: "reset" removes every input limit
   (nothing else is read); "box" adds the box of data, a 2 x n matrix (lower bounds, then
   upper bounds; n inputs); "ellipsoid" adds the unit ellipsoid of data, an (n + 1) x n
   matrix (the centre, then the quadratic form). combine "and" or "or" (any letter case)
   joins the new limit with the domain the model has. Element (i, j) of data lies at byte
   offset i * strides[0] + j * strides[1]; categorical lists categoricalCount inputs,
   categoricalStride elements apart, that the limit leaves free. Errors, code 10: operation
   NULL: "NULL pointer to the input domain operation is given."; combine NULL: "NULL pointer
   to the logical combine operation is given."; another combine word: "Invalid or unsupported
   logical combine operation is given: \"<word>\""; shape, data or strides NULL: "NULL
   pointer to the input domain data is given."; a stride in use not a multiple of 8: "The
   byte strides of an array of doubles must be multiples of 8."; categorical NULL with a
   count: "NULL pointer to the C-dimensional vector of categorical variables is given.";
   data of other sizes: "Invalid dimensionality of the box limit data: R-by-C (2-by-n
   expected)" (likewise "ellipsoid", (n+1)-by-n expected); another operation word: "Invalid
   or unsupported input domain operation is given: \"<word>\""; no model section: "NULL
   pointer to the model is given.". A failure leaves the model unchanged. */
QX_API short QXApproxModelUnsafeSetInputDomain(struct QXApproxModelImpl* model, const char* operation,
                                               const char* combine, const uint64_t* shape, const double* data,
                                               const uint64_t* strides, uint64_t categoricalCount,
                                               const uint64_t* categorical, uint64_t categoricalStride,
                                               QXErrorDescriptionImpl** error);
/* Joins the input domains of the count other models (NULL entries skipped; only read) to
   the domain of model by a logical "or", in place; no other model leaves model unchanged.
   others NULL: "Wrong usage."; model without its model section: code 10 "NULL pointer to
   the model is given.". */
QX_API short QXApproxModelUnsafeMergeInputDomains(struct QXApproxModelImpl* model, size_t count,
                                                  const struct QXApproxModelImpl* const* others,
                                                  QXErrorDescriptionImpl** error);
/* Narrows, in place, where model is valid (gives numbers rather than NaN): validCount
   valid points stay valid, and balls around the restricted points are cut out, each
   reaching half way to the nearest valid point that differs from its centre, distances
   weighted per input by 1 / the standard deviation of both sets together (inputs that do
   not vary are not weighed). No valid points exclude everything; restricting again replaces
   the earlier balls, and valid points alone remove them. A table of known classes keeps the
   classes whose inputs are among the valid points or, without valid points, those not among
   the restricted points. Component j of point i lies at byte offset i * strides[0] +
   j * strides[1]; a set with count 0 is not read. Errors, code 10: "NULL pointer to the
   valid points matrix is given." (likewise "restricted"), checked first; action not 0:
   "Invalid or unsupported 'action' code is given: A"; a stride in use not a multiple of 8:
   "The byte strides of an array of doubles must be multiples of 8."; no model section:
   "The model has not been initialized yet!"; both counts 0: "No validity domain
   restrictions are given.". A failure leaves the model unchanged. */
QX_API short QXApproxModelUnsafeRestrictValidityDomain(struct QXApproxModelImpl* model, short action,
                                                       uint64_t validCount, const double* validPoints,
                                                       const uint64_t* validStrides, uint64_t restrictedCount,
                                                       const double* restrictedPoints,
                                                       const uint64_t* restrictedStrides,
                                                       QXErrorDescriptionImpl** error);
/* A copy of model whose outputs are transformed as the option "QXApprox/OutputTransformation"
   of options (a JSON object of options; NULL: the option's default) names for each output:
   mode not 0 wraps the function in the transformation (its outputs taken as transformed
   values, the copy answering in the original units); mode 0 replaces the function by its
   form in the transformed space. The copy keeps the texts and stored samples, not the
   training details and validation results; model is only read. NULL model: code 10 "NULL
   pointer to the model is given."; errors of the options (a transformation list of another
   length than the outputs: code 6) and of the transformations; a model without its model section: code 5 "Internal
   error.". */
QX_API struct QXApproxModelImpl* QXApproxModelUnsafeWrapOutputTransform(struct QXApproxModelImpl* model, short mode,
                                                                        const char* options,
                                                                        QXErrorDescriptionImpl** error);
/* Gives target (changed in place) the internal-validation results of source (only read):
   a copy of the list whose arrays share the source's numbers, or none when source has
   none; the other results of target stay. NULL target or source: "Wrong usage.". */
QX_API short QXApproxModelUnsafeCopyInternalValidationInfo(struct QXApproxModelImpl* target,
                                                           const struct QXApproxModelImpl* source,
                                                           QXErrorDescriptionImpl** error);
/* Brings the internal-validation results of model (changed in place) in line with its
   function: the stored predictions of validation points the function now treats as
   outside its validity domain (and their predicted probabilities) become NaN and, when
   that changed any point, the statistics are recomputed; points whose predictions were all
   NaN are not evaluated. keepDataset 0 drops the stored validation dataset from the
   results. log (may be NULL) receives ("info", "\nChecking internal validation data...")
   and, when points changed, ("info", "Updating internal validation data..."). The new
   results are built on copies and stored at the end: arrays shared with other models are
   never written, and a failure leaves the results as they were. A model without results
   succeeds unchanged. NULL model or no model section: "Wrong usage."; a dataset entry of
   the wrong kind: code 5 "Internal error.". */
QX_API short QXApproxModelUnsafeFinalizeIVStatistics(struct QXApproxModelImpl* model, short keepDataset,
                                                     void (*log)(const char* level, const char* text),
                                                     QXErrorDescriptionImpl** error);
/* Stores, in place, the validation data of a technique selection: count points of inputs
   x (sizeX components), outputs f and a second output-shaped array third (sizeF each),
   optional weights and optional predicted probabilities (one row per point, the model's
   probability values per row; only for models with probabilities). The arrays are copied
   (matrices by byte strides: between points, between components; weights by one byte
   stride; strides in use multiples of 8, else code 10 "The byte strides of an array of
   doubles must be multiples of 8."), saved with the training sample and read back by
   QXApproxModelGetTrainSample (kinds 7 to 11); count 0 removes them. Errors: a matrix or
   its strides NULL: code 10 "NULL pointer to the test dataset is given"; weights without
   stride: code 10 "NULL pointer to the test dataset points weight strides is given";
   probabilities without strides: code 10 "NULL pointer to the test dataset predicted
   probabilities strides is given"; probabilities for a model without them: code 3 "Model
   does not support probabilistic predictions, but predicted probabilities matrix is
   given". A failure leaves the stored data as they were. */
QX_API short QXApproxModelUnsafeSetSmartSelectionValidation(
    struct QXApproxModelImpl* model, uint64_t count, uint64_t sizeX, uint64_t sizeF, const double* x,
    const uint64_t* xStrides, const double* f, const uint64_t* fStrides, const double* third,
    const uint64_t* thirdStrides, const double* weights, const uint64_t* weightsStride, const double* probabilities,
    const uint64_t* probabilitiesStrides, QXErrorDescriptionImpl** error);
/* The techniques that can update model as the initial model of a training, as a compact
   JSON array of names ("MoA" first, then "GP", "HDAGP", "GBRT" or "TBL" as the model's parts
   allow), in a block of length + 1 bytes from allocate (owned by the caller); "[]" for a
   NULL model or one without its model section. allocate NULL: code 10 "NULL pointer to
   memory allocator is given."; allocate returning NULL: code 12. */
QX_API short QXApproxModelCompatibleIncrementalTrainingTechniques(const struct QXApproxModelImpl* model,
                                                                  void* (*allocate)(size_t),
                                                                  QXErrorDescriptionImpl** error);
/* The linear dependencies between the outputs of model as a compact JSON object, through
   allocate as above; "{}" for a NULL model and for one without such dependencies (one not
   made by a linear-dependencies composer, Model composers below). Otherwise its members are
   "explanatory_variables" (the outputs that equal an explanatory variable, each variable
   named by its first such output), "evaluation_model" (per output the coefficients of the
   explanatory variables, then the constant) and, when there are constraints, "constraints":
   [ones per explanatory variable, the convergence thresholds divided by the model's
   option "/QXApprox/PartialDependentOutputs/ConstraintConvergenceRRMSThreshold" (threshold
   where it is "Auto", 1e-8 when threshold is not finite), the right sides, the left sides
   and the update directions row by row]. allocate NULL: code 10 "NULL pointer to memory
   allocator is given."; a NaN or infinite number: code 5 "Failed to write JSON data". */
QX_API short QXApproxModelReadOutputsDependencies(const struct QXApproxModelImpl* model, double threshold,
                                                  void* (*allocate)(size_t), QXErrorDescriptionImpl** error);

/* ---- Model composers ----
   Separately trained models joined into one model as if one build had produced it. A
   composer keeps copies of the models appended (the caller's stay the caller's) and, on
   every QXApproxComposerFlush, makes a new model owned by the caller (freed by
   QXApproxModelFree): the componentwise composer puts the outputs of its models side by
   side in append order, the linear-dependencies composer makes each composed output an
   affine function of those outputs (the explanatory variables), optionally held within
   bounds and corrected to satisfy linear constraints; the categorical composer selects its
   model by the values of the categorical inputs, read from each model (inputs it treats as
   constant). The composed
   model carries an information text naming every part (builder interface "Python"), the
   training details of every part and internal-validation results merged from theirs. A
   composer is used by one thread at a time.

   Every function on a composer returns 0 (NULL for Flush) at once for a NULL composer.
   Otherwise a failure leaves a text in the composer's last error, "<function>() error:
   <message>." (a NULL argument: "<function>() error: NULL pointer to the <argument>
   argument given."), and a success empties it. */
typedef struct ApproximationModelComposerImpl ApproximationModelComposerImpl;
/* Receives ("info" or "warn", message). */
typedef void (*QXApproxComposerLogCallback)(const char* level, const char* message);

/* A categorical composer for models of inputSize inputs whose count categorical inputs are
   indices (kept in the given order); NULL when count is 0 or above inputSize, an index is
   not below inputSize or an index is repeated. log may be NULL. */
QX_API ApproximationModelComposerImpl* QXApproxCreateCategoricalModelComposer(size_t inputSize, size_t count,
                                                                              const size_t* indices,
                                                                              QXApproxComposerLogCallback log);
/* A componentwise composer for models of inputSize inputs (linearDependencies 0), or a
   linear-dependencies composer (linearDependencies not 0), which composes as the
   componentwise one until an evaluation model or constraints are set; NULL for inputSize 0. */
QX_API ApproximationModelComposerImpl* QXApproxCreateComponentwiseModelComposer(size_t inputSize,
                                                                                QXApproxComposerLogCallback log,
                                                                                short linearDependencies);
/* Destroys the composer; 0 for NULL. Models flushed before stay valid. */
QX_API short QXApproxFreeModelComposer(ApproximationModelComposerImpl* composer);
/* Appends a copy of model. Refused: another input count ("The model for output #K has
   invalid input vector size: X (N expected)", "The categorical model given has invalid
   input vector size: X (N expected)"), another output count in a categorical composer
   ("... invalid output vector size: ..."), categorical values that cannot be read ("Cannot
   read categorical signature from the model given!") or equal those of a model appended
   before ("The categorical model given has the signature of a model appended before"). */
QX_API short QXApproxComposerAppendModel(ApproximationModelComposerImpl* composer,
                                         const struct QXApproxModelImpl* model);
/* One component of the training sample of the composed model (type: the values of
   QXApproxCompositeModelSample, declared with the mixture builder below): ndim 0 clears it; ndim 1 a
   vector of shape[0] values strides[0] apart; ndim 2 a shape[0] x shape[1] matrix, element
   (i, j) at data[i * strides[0] + j * strides[1]] (strides in elements). A matrix of
   contiguous rows (or one column) is used in place, so the caller keeps it valid until the
   last Flush; other layouts are copied. Refused: type outside 0..3 ("Invalid or unsupported
   sample type is given."), ndim outside 0..2 ("N-dimensional samples are not supported."),
   negative shape or stride entries ("Negative sample shape or strides are given"). */
QX_API short QXApproxComposerTrainingSample(ApproximationModelComposerImpl* composer, int type, int ndim,
                                            const int* shape, const double* data, const int* strides);
/* Replaces the options of the composed model by a JSON object of options ("" empties
   them); they are read when the model is made. */
QX_API short QXApproxComposerOptions(ApproximationModelComposerImpl* composer, const char* options);
/* The comment of the composed model. */
QX_API short QXApproxComposerComment(ApproximationModelComposerImpl* composer, const char* comment);
/* The evaluation model of a linear-dependencies composer, copied: composed output i (of
   rows) is model[i * ld + j * inc] times explanatory variable j, summed over j < count, plus
   model[i * ld + count * inc]. Explanatory variable j is output j of the appended models
   side by side (one index per such output), and it is composed output indices[j * indexInc]
   (the outputs the parts compute themselves; the others are dependent). Replaces the earlier
   one. NULL model or indices: the NULL-argument text ("evaluationModel",
   "explanatoryVariables"); another composer: the last error becomes "The model composer does
   not support partial linear dependencies between outputs." (without the function name).

   The constraints of a linear-dependencies composer, copied: bounds of the `outputs`
   explanatory variables (clip: row 0 lower, row 1 upper, element (r, j) at clip[r * clipLd + j *
   clipInc]), and count linear equations left * z = right over them with their update
   directions (the variables each equation may move; count x outputs like clip) and scales
   stdev (times the option "/QXApprox/PartialDependentOutputs/ConstraintConvergenceRRMSThreshold",
   1e-8 by default, or with "Auto" half the typical training error of the equation's left
   side: the convergence thresholds). Without an evaluation model every output is its own
   explanatory variable. count 0 drops the constraints and succeeds on any composer, reading
   nothing. Refused: another composer (the text above), then NULL clip, stdev, left, right or
   update ("explanatoryVariablesClip", "constraintsStdev", "constraintsLeftSide",
   "constraintsRightSide", "constraintsUpdate"). Inconsistent shapes and values are refused by
   Flush with their messages (e.g. "The number of explanatory variables does not conform the
   output of explanatory variables approximation: 1 != 2", "NaN or negative constraints
   convergence threshold detected."). */
QX_API short QXApproxComposerSetEvaluationModel(ApproximationModelComposerImpl* composer, size_t rows, size_t count,
                                                const size_t* indices, size_t indexInc, const double* model, size_t ld,
                                                size_t inc);
QX_API short QXApproxComposerSetConstraints(ApproximationModelComposerImpl* composer, size_t outputs,
                                            const double* clip, size_t clipLd, size_t clipInc, size_t count,
                                            const double* stdev, size_t stdevInc, const double* left, size_t leftLd,
                                            size_t leftInc, const double* right, size_t rightInc, const double* update,
                                            size_t updateLd, size_t updateInc);
/* The composed model of the models appended so far, or NULL: no model ("There are no
   models for different output components to join.", "There are no categorical models to
   join!"), a training sample that does not fit the models ("Invalid training sample.").
   The composer keeps its state; Flush may be called again. A linear-dependencies
   composition names each dependent output's formula in its information ("Model for output
   #3": "=2+f[0]-0.5*f[1]", f[k] the composed output k) and merges the parts' held-out
   predictions through the dependencies at the points of the training sample. */
QX_API struct QXApproxModelImpl* QXApproxComposerFlush(ApproximationModelComposerImpl* composer);
/* The last error ("NULL pointer to the composite model composer is given" for a NULL
   composer): *size receives its length + 1; a capacity below that returns 1 and copies
   nothing; a NULL buffer with enough capacity returns 0; NULL size returns 0. */
QX_API short QXApproxComposerGetLastError(ApproximationModelComposerImpl* composer, char* buffer, size_t* size);

/* ---- Approximation utilities ----
   Stand-alone services on plain arrays. A matrix argument is a pointer to its first
   element and a pointer to two strides in bytes {row stride, column stride}: element
   (i, j) lies at byte offset i * strides[0] + j * strides[1] (a dense row-major matrix of
   c columns has {8 * c, 8}, a dense column-major one of r rows {8, 8 * r}). A vector
   argument is a pointer and a pointer to one stride in bytes. The stride of a dimension
   longer than one must be a multiple of 8 (code 3, "Strides of the R-by-C dimensional
   matrix NAME are not 8-bytes aligned: (S0, S1)" or "Strides of the NAME vector are not
   8-bytes aligned: (S)"; a vector's stride is checked whatever its length); a matrix with
   a dimension 0 is not examined. A NULL matrix or vector gives code 10, "NULL pointer to
   NAME matrix and/or strides is given" ("... vector and/or strides ..."). Inputs are read
   in place and never kept. Failures: code 3 bad data, 4 NaN or infinite data, 5 internal
   error ("Internal error."), 10 bad usage or a NULL argument, 12 "Out of memory."; the
   error out-parameter follows the rules at the top of this header, and outputs are
   undefined after a failure. */

/* A k-d tree over the rows of a point matrix. The tree keeps its own copy of the points
   (in its own order), so the caller's array may be released after Create. Queries only
   read the tree and may run concurrently on one handle; Delete must not overlap any other
   call on it. */
typedef struct MatrixKDTree MatrixKDTree;

/* A tree of the n points of dimension K ("points" matrix, n-by-K); n = 0 accepts NULL
   pointers and gives an empty tree, K = 0 with n > 0 gives code 10. NULL on failure. */
QX_API MatrixKDTree* QXApproxKDTreeCreate(uint64_t n, uint64_t dimension, const double* points, const uint64_t* strides,
                                          QXErrorDescriptionImpl** error);
/* Frees a tree (NULL does nothing); always 1. */
QX_API short QXApproxKDTreeDelete(MatrixKDTree* tree, QXErrorDescriptionImpl** error);
/* Marks the stored points equal to the query within the relative tolerance t: point p
   equals q when |p_i - q_i| <= (min(|p_i|, |q_i|) + 1) * t for every coordinate. The query
   has K coordinates at query[i * queryStride] (stride in elements); mark i is the byte
   marks[i * marksStride] (stride in bytes), 1 or 0; only the n marks are written. A NULL
   tree gives code 10 "NULL pointer to the K-D tree.", NULL marks "NULL pointer to the
   output.", a NULL query of a non-empty tree "NULL pointer to the query point.". */
QX_API short QXApproxKDTreeEqualPoints(const MatrixKDTree* tree, const double* query, uint64_t queryStride,
                                       double tolerance, char* marks, uint64_t marksStride,
                                       QXErrorDescriptionImpl** error);
/* Marks with 1 the stored points whose Euclidean distance d from the query satisfies
   innerRadius < d <= outerRadius, the others with 0; arguments and errors as EqualPoints.
   A NaN coordinate difference makes the distance NaN (never marked). */
QX_API short QXApproxKDTreeNeighborhood(const MatrixKDTree* tree, const double* query, uint64_t queryStride,
                                        double innerRadius, double outerRadius, char* marks, uint64_t marksStride,
                                        QXErrorDescriptionImpl** error);
/* The largest, over the stored points that have another point at distance >= t, of the
   distance to the nearest such point (0 when there is none; with t <= 0 every point is
   its own nearest, so 0). A NULL tree gives code 10 "NULL pointer to the K-D tree."; NaN
   on failure. */
QX_API double QXApproxKDTreeMinimaxDistance(const MatrixKDTree* tree, double tolerance, QXErrorDescriptionImpl** error);

/* Error statistics of n predictions of `outputs` components against reference data
   ("valid data" and "predicted data", n-by-outputs matrices), with optional point weights
   (NULL: unweighted; a vector of n, "weights"). The errors matrix (14-by-outputs, always
   required) receives in row r the statistic at position r of the list that
   QXApproxErrorStatisticsList names: RRMS, R^2, Mean, RMS, Max, Median, Q_0.95, Q_0.99,
   Count, NaN Count, False NaN predictions, Unpredicted NaN Count, Inf Count, LogLoss. */
QX_API short QXApproxCalculateWeightedErrorStatistics(uint64_t n, uint64_t outputs, const double* valid,
                                                      const uint64_t* validStrides, const double* predicted,
                                                      const uint64_t* predictedStrides, const double* weights,
                                                      const uint64_t* weightsStride, double* errors,
                                                      const uint64_t* errorsStrides, QXErrorDescriptionImpl** error);
/* The same without weights. */
QX_API short QXApproxCalculateErrorStatistics(uint64_t n, uint64_t outputs, const double* valid,
                                              const uint64_t* validStrides, const double* predicted,
                                              const uint64_t* predictedStrides, double* errors,
                                              const uint64_t* errorsStrides, QXErrorDescriptionImpl** error);
/* The log-loss of the predicted probabilities (n-by-classes, "predicted probabilities") of
   the true classes (a vector of n class numbers 0 to classes - 1, "true classes"), with
   optional point weights, into *result. classes = 0 gives NaN without examining the data.
   A NULL result gives code 10 "NULL pointer to errors vector is given". */
QX_API short QXApproxCalculateWeightedClassificationError(const uint64_t n, const uint64_t classes,
                                                          const double* trueClasses, const uint64_t* classesStride,
                                                          const double* probabilities,
                                                          const uint64_t* probabilitiesStrides, const double* weights,
                                                          const uint64_t* weightsStride, double* result,
                                                          QXErrorDescriptionImpl** error);
/* The names of the statistics as a compact JSON array of texts. *count (may be NULL)
   receives their number. The text is copied out by protocol A through (buffer, length);
   with neither given only the count is answered; all three NULL give code 10 "Wrong
   usage."; a NULL length with a buffer, or a NULL buffer with enough capacity, code 5. */
QX_API short QXApproxErrorStatisticsList(char* buffer, uint64_t* length, uint64_t* count,
                                         QXErrorDescriptionImpl** error);

/* The distinct input points of a sample of n points: inputs X (n-by-inputs), outputs Y
   (n-by-outputs), optional noise variances Z (n-by-outputs) and weights W (n values). The
   result is the number g of distinct input rows (NaNs at the same places are equal), or 0
   for n = 0, a NULL X or Y (or their strides), misaligned strides, or an index array
   without its stride. The index array (optional, n entries, stride in bytes) receives a
   permutation of 0..n-1 whose first g entries are one representative per distinct input,
   in the sorted order of the inputs. The counters (optional, outputs + 1 entries each,
   stride in bytes; entry `outputs` is the whole output vector) count the repeated inputs
   (NaN inputs not counted) whose output conflicts with an earlier one of its group or
   duplicates one. With Z, outputs conflict only where both variances are 0 and duplicate
   where both are 0 or both NaN; with W conflicts are not counted; with no outputs every
   repeated input counts as a conflict. An optional array is used only when its pointer
   and its stride are both given. No error out-parameter. */
QX_API uint64_t QXApproxUniquePointsIndices(uint64_t n, uint64_t inputs, uint64_t outputs, const double* x,
                                            const uint64_t* xStrides, const double* y, const uint64_t* yStrides,
                                            const double* noise, const uint64_t* noiseStrides, const double* weights,
                                            const uint64_t* weightsStride, uint64_t* indices,
                                            const uint64_t* indicesStride, uint64_t* conflicts,
                                            const uint64_t* conflictsStride, uint64_t* duplicates,
                                            const uint64_t* duplicatesStride);
/* Output noise variances to point weights: the weight of point j is
   1 / (1e-5 + the sum over the outputs i of v_ji), where v_ji, read at
   variances[j * pointStride + i * outputStride] (distances in elements, not bytes), is
   replaced when NaN or infinite by the median of the points' sums over the outputs before
   i. Weight j is written at weights[j * weightsStride] (elements). Nothing is read or
   written when points or outputs is 0. Errors: code 10 "NULL pointer to the matrix of
   output noise variance." and "NULL pointer to the matrix of weights."; code 3 for a
   negative variance ("Negative output noise variance is given: V (point J, output I)"). */
QX_API short QXApproxModelToleranceToWeights(uint64_t points, uint64_t outputs, const double* variances,
                                             uint64_t pointStride, uint64_t outputStride, double* weights,
                                             uint64_t weightsStride, QXErrorDescriptionImpl** error);
/* A finite value equal to none of the finite entries of the rows-by-cols matrix, to stand
   for its missing (NaN) entries: entry (i, j) is read at values[i * rowDistance +
   j * colDistance] (distances in elements, not bytes); the matrix is never written. The
   marker is 0 when there is no zero and every finite entry is at least 1 in magnitude,
   else a power of two above four times the largest magnitude, else (entries near the top
   of the range) a value whose binary mantissa and exponent no entry has. Errors, in this
   order (code 10): "Empty  (R-by-C dimensional) matrix is given.", "NULL pointer to the
   input buffer is given", "Too many input vectors are given: R (max 9223372036854775807
   are allowed)", "Invalid vector dimensionality is given: C (max ... are allowed)"; code 4
   "The input given does not contain finite values." when no entry is finite (or no value
   is free). Returns the marker, or a quiet NaN on failure. */
QX_API double QXApproxSelectNanMarker(uint64_t rows, uint64_t cols, const double* values, uint64_t rowDistance,
                                      uint64_t colDistance, QXErrorDescriptionImpl** error);

/* The thread settings of the library, process-wide: a setup changes them and its cleanup
   restores what it found, so setups and cleanups are made in nested order by one thread
   at a time. */
#ifndef QX_PARALLELIZATION_SETUP_TYPE
#define QX_PARALLELIZATION_SETUP_TYPE
typedef struct QXParallelizationSetup QXParallelizationSetup;
#endif
/* Sets the pool's and OpenMP's thread count (below 1: the default thread count, from
   OMP_NUM_THREADS or the number of processors), the pool's nested depth (below 1: left
   alone) and, when penalty (may be NULL or empty) is the text of two numbers both at
   least 0, such as "[0.5, 2]", the parallelization penalty coefficients. Returns a new
   handle that remembers the previous settings, or NULL when the penalty text is not a
   vector of numbers or memory runs out. */
QX_API QXParallelizationSetup* QXApproxSetupParallelization(int32_t threads, int32_t nestedDepth, const char* penalty);
/* Restores the settings found by the setup and frees the handle: 1, or 0 for NULL. */
QX_API short QXApproxCleanupParallelization(QXParallelizationSetup* setup);
/* *maxThreads (may be NULL) receives OpenMP's maximal thread count; the build stamp
   "BuildStamp: builder_info=B; build_type=T; date=yyyy.mm.dd; hash=H; hash=H;
   public_version=vYYYY.MM; version=V; " is copied out by protocol A through
   (buffer, length). Returns 0 when length is NULL (the thread count is still written), or
   when the capacity suffices but buffer is NULL; 1 otherwise. */
QX_API short QXApproxSystemInfo(uint64_t* maxThreads, char* buffer, uint64_t* length);
/* Each non-NULL out-parameter receives: the default thread count, the processor count, the
   first-level data cache and the second-level cache sizes in bytes. Always 1. */
QX_API short QXApproxUtilitiesHardwareConfiguration(uint64_t* defaultThreads, uint64_t* processors, uint64_t* l1Cache,
                                                    uint64_t* l2Cache);
/* Checks that the per-output options of the manager, "QXApprox/OutputTransformation"
   (a list, or one transformation for every output) and "QXApprox/GPMeanValue", hold an
   empty list or one value per output (`inputs` is not used). Returns 1 when they fit. A
   list of another length gives code 6, for the first option that does not fit:
   Invalid "NAME"="TEXT" vector option length: L (OUTPUTS expected). A NULL manager gives
   code 10 "NULL pointer to the options manager is given". The manager is not changed. */
QX_API short QXApproxUtilitiesValidateVectorOptions(QXOptionsManagerImpl* manager, uint64_t inputs, uint64_t outputs,
                                                    QXErrorDescriptionImpl** error);
/* Fills the n-by-n table (a matrix argument; a column-major table, first stride 8,
   receives the same numbers as a row-major one) with the Euclidean distances between the
   rows of the n-by-d points matrix, zeros on the diagonal; all zeros when d = 0. With
   digits from 1 to 17 every finite non-zero distance keeps only its top 3 * digits bits
   (cut towards zero); other values of digits leave the distances as computed. A NaN
   coordinate difference makes the distance NaN, an infinite one +infinity. Runs on the
   worker pool. n = 0 does nothing. Errors: code 10 "NULL pointer to the input matrix.",
   "NULL pointer to the input matrix strides.", "NULL pointer to the distances matrix.",
   "NULL pointer to the distances matrix strides."; code 3 for strides (names "input" and
   "distances"). */
QX_API short QXApproxUtilitiesFillDistanceTable(uint64_t n, uint64_t d, const double* points,
                                                const uint64_t* pointsStrides, double* table,
                                                const uint64_t* tableStrides, int16_t digits,
                                                QXErrorDescriptionImpl** error);
/* At most *clusters clusters of the n-by-d points ("dataset"), the leaves of a regression
   tree over the points' leading principal components. *clusters (not NULL) holds the
   number requested and receives the number m found; rows 0 to m - 1 of the centres
   output ("clusters center", *clusters-by-d as requested) receive the clusters' means.
   labels (may be NULL) receives the cluster of every point at labels[i * labelsStride]
   (stride in elements), 65535 for a point of no cluster; it is filled with 65535 before
   any other work. method is "cart", or NULL or empty for the same. A request of 0 does
   nothing. Errors (code 10): "NULL pointer to the number of clusters is given.", "Trying
   to select more vectors than presented: K > N", "Dataset is 0-dimensional.", "Invalid
   sampling method is given: METHOD". */
QX_API short QXApproxUtilitiesClusterize(uint64_t n, uint64_t d, const double* points, const uint64_t* pointsStrides,
                                         uint16_t* clusters, double* centres, const uint64_t* centresStrides,
                                         uint16_t* labels, uint64_t labelsStride, const char* method,
                                         QXErrorDescriptionImpl** error);
/* The silhouettes of k clusters given by their centres (a k-by-d matrix argument) and
   covariance matrices (cluster c's d-by-d matrix begins c * strides[0] bytes after
   covariances, with row stride strides[1] and column stride strides[2]; its lower
   triangle is read). Every point of the n-by-d matrix ("input points") goes to the
   nearest centre in that cluster's Mahalanobis metric, or to no cluster when that
   distance (not its square) exceeds the p-quantile of the chi-squared distribution with
   d degrees of freedom (no threshold unless 0 < p < 1). A covariance that is not
   positive definite is regularised by adding up to 0.1 to its diagonal. Silhouette c
   (written at silhouettes[c * silhouettesStride], stride in elements) is
   (B - A) / (max(A, B) + 2^-52), with A and B the upper medians over the cluster's
   points of the median distance to the own cluster and the smallest median distance to
   another cluster, in the metric of the point's cluster; -1 for a cluster without
   points and 1 when every point is in one cluster (or no other cluster holds a point).
   Runs on the worker pool. Errors: code 10 "NULL pointer to clusters center data is
   given", "NULL pointer to clusters covariance data is given", "NULL pointer to the
   silhouettes is given", "Failed to decompose covariance matrix"; code 3 for strides;
   code 5 "Internal error." for d = 0. */
QX_API short QXApproxUtilitiesEvaluateSilhouettes(uint64_t n, uint64_t d, uint64_t k, const double* points,
                                                  const uint64_t* pointsStrides, const double* centres,
                                                  const uint64_t* centresStrides, const double* covariances,
                                                  const uint64_t* covariancesStrides, double* silhouettes,
                                                  uint64_t silhouettesStride, double p, QXErrorDescriptionImpl** error);
/* Representative subsamples of m of the n points of a sample of inputs ("input dataset",
   n-by-dx) and outputs ("output dataset", n-by-dy); one of dx and dy may be 0 (without
   inputs the outputs are selected on). SelectSubsample writes the indices chosen by the
   regression-tree selector to indices[j * indicesStride] (stride in elements), in the
   selector's order; SelectSubsampleCART writes a mask of n bytes (1 chosen, 0 not) to
   mask[i * maskStride] (elements), with method "cart" (or NULL or empty), "duplex" or
   "ks" (Kennard-Stone). The tree and DUPLEX selectors take points that coincide with a
   chosen one along with it. m = 0 does nothing; m = n chooses every point without
   reading the data or the method. The output is written only on success. Errors
   (code 10): "Trying to select more vectors than presented: M > N", "Both, input and
   output vectors length is zero.", "NULL pointer to the selected indices buffer is
   given", "Zero distance between elements of the selected indices buffer is given"
   (m > 1), "Invalid sampling method is given: METHOD". */
QX_API short QXApproxUtilitiesSelectSubsample(uint64_t n, uint64_t dx, const double* x, const uint64_t* xStrides,
                                              uint64_t dy, const double* y, const uint64_t* yStrides, uint64_t m,
                                              uint64_t* indices, uint64_t indicesStride,
                                              QXErrorDescriptionImpl** error);
QX_API short QXApproxUtilitiesSelectSubsampleCART(uint64_t n, uint64_t m, uint64_t dx, const double* x,
                                                  const uint64_t* xStrides, uint64_t dy, const double* y,
                                                  const uint64_t* yStrides, unsigned char* mask, uint64_t maskStride,
                                                  const char* method, QXErrorDescriptionImpl** error);
/* The inputs encoding that training would build for a dataset under the options of the
   manager: inputs ("X", n-by-inputs), outputs ("Y", n-by-outputs), optional noise
   variances ("output noise variance") and weights ("weights"), each optional argument
   used only when its pointer and strides are both given, and an optional initial model
   whose encoding is applied again. Returns a new model (freed with QXApproxModelFree)
   whose outputs are the encoded inputs, in the encoded order, and rewrites the options
   for the encoded input space: "QXApprox/CategoricalVariables" keeps the inputs that stay
   categorical at their encoded positions, "//Encoding/InputsEnumerators" (when not empty)
   moves their levels there, and "//Encoding/InputsEncoding" returns to its default. When
   no input needs encoding the result is NULL with *error set to NULL and the manager is
   not changed; on failure neither is it. Errors (code 10): "NULL pointer to the options
   manager is given" (tested first), "NULL pointer to the dataset data is given" (also for
   n, inputs or outputs 0); code 6 "The initial model is not compatible with the selected
   categorical input encoding."; the encoder's and the options' errors. NULL on failure. */
QX_API struct QXApproxModelImpl* QXApproxUtilitiesEncodeInputs(
    uint64_t n, uint64_t inputs, uint64_t outputs, const double* x, const uint64_t* xStrides, const double* y,
    const uint64_t* yStrides, const double* noise, const uint64_t* noiseStrides, const double* weights,
    const uint64_t* weightsStride, QXOptionsManagerImpl* manager, const struct QXApproxModelImpl* initialModel,
    QXErrorDescriptionImpl** error);
/* *compatible receives 1 when the inputs encoding that the manager requests under
   "//Encoding/InputsEncoding" agrees with the encoding of every elementary model inside
   the model (1 as well for a NULL model or when no encoding is requested), 0 otherwise;
   it is written only on success. A NULL manager or answer pointer gives code 10 "Wrong
   usage.". */
QX_API short QXApproxUtilitiesIsCompatibleInputsEncoding(const struct QXApproxModelImpl* model,
                                                         QXOptionsManagerImpl* manager, short* compatible,
                                                         QXErrorDescriptionImpl** error);
/* The output transformations training would use for a dataset: inputs ("X", n-by-inputs),
   outputs ("Y", n-by-outputs), optional noise variances ("output noise variance",
   n-by-outputs) and weights ("weights"), each optional argument used only when its
   pointer and strides are both given, under the options of the manager (the technique of
   "QXApprox/Technique") and an optional initial model. Select resolves the request (the
   internal prior option when it names a transformation for every output, else
   "QXApprox/OutputTransformation"; "auto" is decided from the data, except for the
   technique TBL) and stores the result in "QXApprox/OutputTransformation". Apply
   transforms the caller's outputs and noise variances in place, as training would, by
   the request of "QXApprox/OutputTransformation", and stores the transformations applied
   there; the arrays and the option are written only when every step has succeeded. With
   n, inputs or outputs 0 both store "none" and succeed. Errors: code 10 "NULL pointer to
   the options manager is given" (tested first) and "NULL pointer to the dataset data is
   given"; code 6 for a per-output option of the wrong length; the transformer's errors. */
QX_API short QXApproxUtilitiesSelectOutputTransform(uint64_t n, uint64_t inputs, uint64_t outputs, const double* x,
                                                    const uint64_t* xStrides, const double* y, const uint64_t* yStrides,
                                                    const double* noise, const uint64_t* noiseStrides,
                                                    const double* weights, const uint64_t* weightsStride,
                                                    QXOptionsManagerImpl* manager,
                                                    const struct QXApproxModelImpl* initialModel,
                                                    QXErrorDescriptionImpl** error);
QX_API short QXApproxUtilitiesApplyOutputTransform(uint64_t n, uint64_t inputs, uint64_t outputs, double* x,
                                                   const uint64_t* xStrides, double* y, const uint64_t* yStrides,
                                                   double* noise, const uint64_t* noiseStrides, const double* weights,
                                                   const uint64_t* weightsStride, QXOptionsManagerImpl* manager,
                                                   const struct QXApproxModelImpl* initialModel,
                                                   QXErrorDescriptionImpl** error);
/* How close the inputs of a sample come to a grid, the Cartesian product of the point
   sets of groups of inputs (the tensor factors). x holds n points of d inputs, point i
   input j at x[i * ld + j] (ld counted in doubles, at least d); it is only read. manager
   may be NULL (every option at its default); it is not owned. Both return 0
   ("NoCartesianProduct": no grid and the sample fills too little of the grid spanned by
   the distinct values of its inputs), 2 ("FullFactorial": a grid of d factors), 3
   ("IncompleteFullFactorial": no grid, but ln P / ln u - 1 < "/iTA/ProximityTresholdMain"
   with P the product of the inputs' distinct-value counts below
   "/iTA/MaximalDictionarySize" and u the distinct points) or 4
   ("MultidimensionalFactorial": a grid of another number of factors); n <= 1 or d <= 1
   gives 0 without reading x. Failure gives -1 and no message: a NULL x, ld below d, an
   invalid option value, an error of the factor search or of the manager.
   The full check uses the factors of "QXApprox/TensorFactors" when given (checked
   against the sample), else searches them (within "/TA/TensorDecompositionTimeout"
   seconds); with "/QXApprox/DryRun" at "Quick" it does not read the points and answers
   from the given factors or from "QXApprox/Technique" (TA and TGP: 2 with the d
   single-input factors, iTA: 3, MoA: as "QXApprox/MoATechnique"). On success with a
   manager it records the factors found in "//Service/CartesianStructure" and then the
   result's name in "//Service/CartesianStructureEstimation"; on failure the manager is
   not changed.
   The incomplete check answers a recorded estimate of 0, 2 or 3 at once; otherwise it
   gives 2 for a complete grid of the single inputs and else compares the points counted
   with duplicates against the grid as above. It never writes to the manager. */
QX_API int32_t QXApproxUtilitiesFullCheckTensorStructure(uint64_t n, uint64_t d, const double* x, uint64_t ld,
                                                         QXOptionsManagerImpl* manager);
QX_API int32_t QXApproxUtilitiesCheckIncompleteTensorStructure(uint64_t n, uint64_t d, const double* x, uint64_t ld,
                                                               QXOptionsManagerImpl* manager);
/* The smallest and the largest value of every output of the model over an exploration
   domain, searched by a space-filling design evaluated on the worker pool (1000 points per
   continuous and per discrete input, the discrete share at most the number of level
   combinations) and a local refinement of each output's best points over the continuous
   inputs; the result is the best point evaluated. The domain of input i is given by
   bounds[boundOffsets[i]] to bounds[boundOffsets[i + 1] - 1] (boundOffsets has inputs + 1
   entries; both pointers given, else every input is taken from the model): for a
   continuous input no value (the training minimum and maximum stored in the model), one
   value (fixed), two (the bounds, either order; an infinite or equal pair fixes the input
   at the first) or more (those values only); for a discrete or categorical input its
   levels among the model's (the model's own when none is given); a constant input is
   fixed at the first value given, the model's value or the training minimum. result
   receives 2 * outputs rows of inputs + 1 doubles: row j (at result + j * resultRowStride)
   the point of the minimum of output j and that minimum, row outputs + j the point of the
   maximum and the maximum; entries of a row resultStride doubles apart (strides in
   elements). A categorical output, or one without any comparable value, gets the
   missing-value NaN (bits 0x7FFFAAAAAB3E7FFF) in both rows. Errors (code 10): "NULL
   pointer to output data.", "NULL pointer to the model." (also for a model without a
   function), "The bound offsets decrease at input #I.", "NaN must not be used as bound
   value.", "Cannot auto-detect exploration bounds for continuous input #I." (and "...
   for constant input #I.", "... for discrete or categorical input #I."), "Invalid values
   are given for discrete or categorical input #I."; the model's own errors. */
QX_API short QXApproxFindModelExtrema(const struct QXApproxModelImpl* model, const double* bounds,
                                      const uint64_t* boundOffsets, double* const result,
                                      const uint64_t resultRowStride, const uint64_t resultStride,
                                      QXErrorDescriptionImpl** error);
/* Shown a generated background of QXApproxModelShapleyValue: rows points of cols inputs,
   point r at data + r * rowStride (inputs adjacent), valid only during the call; 0 stops
   the computation (code 7). */
typedef short (*QXApproxShapleyBackgroundCallback)(uint64_t rows, uint64_t cols, const double* data,
                                                   uint64_t rowStride);
/* The contributions of the inputs to every output of the model at pointsCount points, and
   the bias of each output, so that the bias plus the contributions approximates the output
   at the point. Input k of point i is read at points[i * ldPoints + k * incPoints]. Value
   k of output j of point i is written at contributions[i * ldContributionsPoint +
   j * ldContributionsOutput + k * incContributions] (strides in elements): k < inputs the
   contribution of input k and k = inputs the bias; with "interactions" an (inputs + 1) by
   (inputs + 1) matrix row by row, the main effects on the diagonal, the bias last. mode:
   pieces separated by "," or ";" (NULL or empty for none), each "fast" (cheaper
   estimates), "interactions" or "no_trees" in any case. Outputs that depend on at most
   one input get f(x) minus the baseline (a constant output's value or the pooled training
   mean) with the baseline as bias; a single-output gradient-boosted tree model (unless
   "no_trees") gets the ensemble's own contributions and bias, as do the tree components
   of a model trained output by output. Those of a categorical output (classes) are the
   contributions to the score of the predicted class, the ensemble's raw score (before the
   softmax) by which the class is chosen: contributions and bias are in the units of that
   score and add up to it, not to the output's level. Two classes share one raw score, the
   log-odds of the second class; the score of the first is its negation (the log-odds of
   the first class). With "no_trees" a tree model is
   taken as every other model; its gradient is NaN (it is piecewise constant), so all its
   contributions are 0 and its bias is its mean over the background. Every other model
   gets expected gradients over a background sample, with the mean of the model over the
   background as bias: the backgroundCount caller points (read like the points with
   ldBackground and incBackground), or, with backgroundCount 0, points generated from the
   stored training statistics (a Faure sequence over the training range of continuous
   inputs, a near-orthogonal array over categorical levels, the training mean elsewhere),
   which are shown to backgroundCallback (may be NULL) first. The random draws use a fixed
   seed, so equal calls give equal results. Errors: code 10 "NULL pointer to the model is
   given", "NULL pointer to the input buffer is given", "NULL pointer to the output buffer
   is given" (pointsCount > 0), "NULL pointer to the background buffer is given"
   (backgroundCount > 0), "Invalid or unsupported mode of Shapley's value calculation is
   given: "MODE""; code 13 "This model cannot approximate input contributions." (or
   ": model contains categorical inputs." or ": cannot read training sample
   properties.") where the sampling estimate does not apply (every input must be
   continuous and relevant) and for interactions of such a model; code 7 when the
   callback returns 0. The contributions array is zeroed first. */
QX_API short QXApproxModelShapleyValue(const struct QXApproxModelImpl* model, const char* mode, uint64_t pointsCount,
                                       const double* points, uint64_t ldPoints, uint64_t incPoints,
                                       uint64_t backgroundCount, const double* background, uint64_t ldBackground,
                                       uint64_t incBackground, double* contributions, uint64_t ldContributionsPoint,
                                       uint64_t ldContributionsOutput, uint64_t incContributions,
                                       QXApproxShapleyBackgroundCallback backgroundCallback,
                                       QXErrorDescriptionImpl** error);
/* ---- end of the approximation utilities ---- */

/* ---- Mixtures of approximators assembled from models the caller trained. ----
   The caller clusters its design space itself and trains one local model per cluster with
   the builder; a mixture builder then takes, one call at a time and in this order: the
   options (JSON; "/QXApprox/MoALowFidelityModel" decides the sizes below), the inputs-
   encoding and low-fidelity models, the input normalization, and per cluster its local
   model, its mean and covariance in the normalized clustering space and its weight (model
   type 0) or two confidence levels (type 1, the first below the second); the training
   sample, comment, info and log at any time. QXApproxMixtureOfApproximatorsCreate then
   assembles a new model; it may be called again and leaves the builder as it was.

   Every model handed in stays the caller's: the builder keeps copies. Setters return 1 on
   success (emptying the last error) and 0 on failure, leaving the piece they set as it
   was (SetCovariance keeps a valid covariance type it already stored); the text of the
   failure, "<function>() error: <reason>", is read with GetLastError. A NULL builder gives
   0 (NULL from Create) and stores nothing. Sizes, increments and strides count doubles;
   matrices are read row by row. One builder must not be used by two threads at once. */
typedef struct QXApproxMixtureOfApproximatorsBuilderImpl QXApproxMixtureOfApproximatorsBuilderImpl;
/* Called with (level, text, flag): (1, text, 1) for information, (2, text, 0) for warnings. */
typedef void (*QXApproxMixtureOfApproximatorsLogCallback)(int level, const char* text, int flag);
/* The part of the training sample SetTrainingSample sets. */
typedef int QXApproxCompositeModelSample;
enum {
  QXApproxCompositeModelSampleInputs = 0,
  QXApproxCompositeModelSampleOutputs = 1,
  QXApproxCompositeModelSamplePointsWeights = 2,
  QXApproxCompositeModelSampleOutputNoiseVariance = 3
};

/* A new builder owned by the caller (free with FreeBuilder) for the given number of
   clusters, inputs and outputs; modelType 0 weighs clusters by probability, 1 by a sigmoid
   step between two confidence levels. Far from every cluster the weights keep the shares
   of their raw weights, so the cluster nearest in the weights' own measure takes over
   smoothly (values and gradients continuous), with or without a low-fidelity base; only at
   an infinite distance do the weights fall back to the coefficients' proportions (type 0),
   equal shares (type 1) or, over a base, the base alone. log may be NULL. NULL for another
   model type or when memory runs out. */
QX_API QXApproxMixtureOfApproximatorsBuilderImpl* QXApproxMixtureOfApproximatorsCreateBuilder(
    int modelType, size_t clusters, size_t inputSize, size_t outputSize, QXApproxMixtureOfApproximatorsLogCallback log);
/* Destroys the builder and everything it holds; 0 for NULL, else 1. */
QX_API short QXApproxMixtureOfApproximatorsFreeBuilder(QXApproxMixtureOfApproximatorsBuilderImpl* builder);
/* The last error (for a NULL builder "NULL pointer to the Mixture of Approximators builder
   given"): 0 when size is NULL; else *size receives the length plus one; a smaller *size on
   entry copies nothing and returns 1 (the size query); a NULL buffer then gives 0; else the
   text and a zero are copied and the result is 1. */
QX_API short QXApproxMixtureOfApproximatorsGetLastError(QXApproxMixtureOfApproximatorsBuilderImpl* builder,
                                                        char* buffer, size_t* size);
/* The local model of a cluster (index below the number of clusters): its inputs are the
   mixture's inputs, plus the low-fidelity outputs when the option holds "forward"; its
   outputs the mixture's. */
QX_API short QXApproxMixtureOfApproximatorsSetApproximator(QXApproxMixtureOfApproximatorsBuilderImpl* builder,
                                                           size_t index, struct QXApproxModelImpl* model);
/* The centre of a cluster: clustering-size values read with the increment. The clustering
   size is the input size, or after SetInputProperties the number of non-zero deviations. */
QX_API short QXApproxMixtureOfApproximatorsSetMean(QXApproxMixtureOfApproximatorsBuilderImpl* builder, size_t index,
                                                   const double* mean, size_t increment);
/* The covariance of a cluster, a square clustering-size block with the row stride; type 0
   a covariance matrix (positive-definite), 1 its lower, 2 its upper Cholesky factor
   (non-singular). The values are checked by Create. */
QX_API short QXApproxMixtureOfApproximatorsSetCovariance(QXApproxMixtureOfApproximatorsBuilderImpl* builder,
                                                         size_t index, const double* covariance, size_t stride,
                                                         int type);
/* The weight of a cluster (model type 0): a normal double (zero, subnormal, infinite and
   NaN are refused; Create refuses a negative one). */
QX_API short QXApproxMixtureOfApproximatorsSetWeight(QXApproxMixtureOfApproximatorsBuilderImpl* builder, size_t index,
                                                     double weight);
/* The two confidence levels of a cluster (model type 1): positive normal doubles. */
QX_API short QXApproxMixtureOfApproximatorsSetConfidence(QXApproxMixtureOfApproximatorsBuilderImpl* builder,
                                                         size_t index, double first, double second);
/* The normalization of the clustering space: mean and standard deviation, each with its
   size and increment. The size is the input size (the encoder's output size with an
   encoder), plus the low-fidelity outputs unless the option holds "ignore_clustering". */
QX_API short QXApproxMixtureOfApproximatorsSetInputProperties(QXApproxMixtureOfApproximatorsBuilderImpl* builder,
                                                              size_t meanSize, const double* inputMean,
                                                              size_t meanIncrement, size_t stdSize,
                                                              const double* inputStd, size_t stdIncrement);
/* A model that encodes categorical inputs (of the mixture's input size): the inputs
   encoding model QXApproxUtilitiesEncodeInputs makes, whose outputs are the encoded
   inputs. Any other model, a trained approximation that encodes its own inputs among
   them, is refused here with the reason; NULL removes the encoder. */
QX_API short QXApproxMixtureOfApproximatorsSetInputsEncodingModel(QXApproxMixtureOfApproximatorsBuilderImpl* builder,
                                                                  struct QXApproxModelImpl* model);
/* A low-fidelity model of the mixture's inputs and outputs; NULL removes it. */
QX_API short QXApproxMixtureOfApproximatorsSetLowFidelityApproximator(
    QXApproxMixtureOfApproximatorsBuilderImpl* builder, struct QXApproxModelImpl* model);
/* The options, a JSON object of option names and values; "" empties them. */
QX_API short QXApproxMixtureOfApproximatorsSetOptions(QXApproxMixtureOfApproximatorsBuilderImpl* builder,
                                                      const char* options);
/* The model's comment. */
QX_API short QXApproxMixtureOfApproximatorsSetComment(QXApproxMixtureOfApproximatorsBuilderImpl* builder,
                                                      const char* comment);
/* A JSON text the model's information shows as its external details. */
QX_API short QXApproxMixtureOfApproximatorsSetInfo(QXApproxMixtureOfApproximatorsBuilderImpl* builder,
                                                   const char* message);
/* A log text kept with the builder. */
QX_API short QXApproxMixtureOfApproximatorsSetLog(QXApproxMixtureOfApproximatorsBuilderImpl* builder,
                                                  const char* message);
/* One part of the training sample: a 0-, 1- or 2-dimensional array (0 empties the part)
   of shape[0] rows (and shape[1] columns), element (i, j) at data[i*strides[0] +
   j*strides[1]]; point weights take the first column. With strides[1] 1 (or one
   dimension) the builder keeps a view of data, which the caller keeps alive and unchanged
   until the last Create that is to use it; other layouts are copied. */
QX_API short QXApproxMixtureOfApproximatorsSetTrainingSample(QXApproxMixtureOfApproximatorsBuilderImpl* builder,
                                                             QXApproxCompositeModelSample kind, int dimensions,
                                                             const int* shape, const double* data, const int* strides);
/* A new model of the builder's pieces, owned by the caller (free with QXApproxModelFree),
   or NULL with the reason in the last error. transformation may be NULL or a JSON object
   with "QXApprox/OutputTransformation". */
QX_API struct QXApproxModelImpl* QXApproxMixtureOfApproximatorsCreate(
    QXApproxMixtureOfApproximatorsBuilderImpl* builder, const char* transformation);
/* ---- end of the mixtures of approximators ---- */

#ifdef __cplusplus
}
#endif

#endif

/* Data fusion: a model of an expensive, accurate (high-fidelity) dependency trained from a
   small high-fidelity sample together with cheaper low-fidelity samples or a low-fidelity
   blackbox, and the functions of the resulting model handle.

   A short result is 1 for success and 0 for failure. The error out-parameter comes last
   and may be NULL; on success it receives NULL, on failure a new description (code and
   text) that the caller frees with QXErrorDescriptionFree. A NULL model handle or a NULL
   required pointer of a model function gives code 10 "Wrong usage."; a NULL point or
   output of QXDFModelCalcF, QXDFModelCalcAE or QXDFModelCalcGrad gives code 10 "NULL
   pointer is given.".

   This header cannot be included together with qxmodel/QXModel.h, which declares some
   functions of anvil's interface otherwise: a program links only one of anvil and
   qxmodel.

   Threads: the evaluation and query functions of a model may run at the same time on one
   handle; QXDFModelFree needs the handle to itself. The callbacks of a build (logger,
   watcher, blackbox response) run only on the thread that called the build; builds of one
   builder on several threads call its logger one call at a time. */
#ifndef ANVIL_QXDF_H
#define ANVIL_QXDF_H

#include <stddef.h>
#include <stdint.h>

#include "anvil/QXApprox.h"
#include "anvil/QXCore.h"
#include "anvil/QXOptionsManager.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QXDFBuilderAPI QXDFBuilderAPI;
struct QXDFModelImpl;

/* Called before (enter) and after (leave, with enter's result) every call of the logger
   and the watcher; used only when both are given. */
typedef int (*QXDFBuilderCallbackEnter)(void);
typedef void (*QXDFBuilderCallbackLeave)(int token);
/* level: a QXLogLevel; message: zero-terminated, valid during the call. */
typedef void (*QXDFBuilderLogger)(int level, const char* message, void* userData);
/* Non-zero: go on; 0: stop the build. A stop (this answer, or the time limit
   "/QXDF/TimeLimit") before any model exists, or during the training of a Gaussian-process
   fusion model (VFGP, VFGP_BB, SVFGP, MFGP), fails the build with code 7. A stop after
   that point (during internal validation, or while a DA or HFA sub-model trains, which
   then ends with the state it had reached, as the approximation builder does) returns the
   model reached without an error: its build log ends with a warning that says so, and its
   information holds "ModelInfo"/"Builder"/"Stopped": true. */
typedef short (*QXDFBuilderWatcher)(void* userData);
/* The low-fidelity blackbox of a build: evaluates count points (point i's inputs at
   inputs + i * inputsStride, its outputs to outputs + i * outputsStride, values of a point
   contiguous), sets *status non-zero on success and returns non-zero. 0 from either in a
   call for the low-fidelity design (the first call, and those for replacements of
   points whose responses are not finite) stops the build with code 7 "An unidentified
   error has occurred in the external black box."; in a call for the high-fidelity
   points (DA_BB's second call, and VFGP_BB's during internal validation) it stops
   nothing: every response of that call counts as NaN (also the values it wrote), the
   model of the low-fidelity design fills them in with the warning "The blackbox returned
   NaN responses for 6 input vectors: internal coarse model was used to fill gaps." (the
   count of points, "vector" for one), and the build goes on to a model without a stop
   mark. The last five arguments are NULL and 0. */
typedef short (*QXDFBuilderResponse)(uint64_t count, const double* inputs, uint64_t inputsStride, void* userData,
                                     short* status, double* outputs, uint64_t outputsStride, short* reserved1,
                                     double* reserved2, uint64_t reserved3, uint64_t reserved4, uint64_t reserved5);

/* One sample (one fidelity level): size points; element (i, j) of a block is
   block[i * rowStride + j * columnStride]. weights (one per point) and noiseVariance (one
   per point and output) are optional (NULL) and exclusive. */
typedef struct _QXDFSample {
  uint64_t size;
  const double* inputs;
  uint64_t inputsRowStride;
  uint64_t inputsColumnStride;
  const double* outputs;
  uint64_t outputsRowStride;
  uint64_t outputsColumnStride;
  const double* weights;
  uint64_t weightsStride;
  const double* noiseVariance;
  uint64_t noiseVarianceRowStride;
  uint64_t noiseVarianceColumnStride;
} _QXDFSample;

/* Layout of gradient matrices: 0 derivative of output i by input j at i * ld + j, 1 at
   j * ld + i. */
typedef int32_t QXDFGradMatrixOrder;
/* Model features: 0 (and 2) accuracy evaluation without a blackbox, 1 evaluation with a
   low-fidelity blackbox, 3 accuracy evaluation with a blackbox, 4 the sub-models are
   present. */
typedef int32_t QXDFModelFeature;

/* A new builder (freed with QXDFBuilderAPIFree), or NULL on failure. The hooks may be NULL. */
QX_API QXDFBuilderAPI* QXDFBuilderAPINew(QXDFBuilderCallbackEnter enter, QXDFBuilderCallbackLeave leave);
/* Stores the builder's options manager (prefix "QXDF/", owned by the builder) through
   manager; 0 for a NULL builder or out-pointer. */
QX_API short QXDFBuilderAPIGetOptionsManager(QXDFBuilderAPI* builder, QXOptionsManagerImpl** manager);
/* Installs (or, with NULL, removes) the logger; 0 and no change for a NULL builder, while
   another thread holds the builder or while a build runs on it. */
QX_API short QXDFBuilderAPISetLogger(QXDFBuilderAPI* builder, QXDFBuilderLogger logger, void* userData);
/* The same for the watcher. */
QX_API short QXDFBuilderAPISetWatcher(QXDFBuilderAPI* builder, QXDFBuilderWatcher watcher, void* userData);
/* Trains from sampleCount samples, the low-fidelity ones first and the high-fidelity one
   last, each with inputSize inputs and outputSize outputs. Returns a new model owned by
   the caller (freed with QXDFModelFree), or NULL with *error set: code 10 for a NULL
   builder or samples, zero sizes or no sample; 3 for faulty data; 4 for a NaN or infinite
   input or output of a sample the technique trains on (every technique: the low-fidelity
   samples and the high-fidelity one, HFA the high-fidelity one only), before any
   training, the message naming the sample, the point and the component ("The output (F)
   part of the high fidelity dataset holds a non-finite value (nan) at point 3, component
   0 (0-based)."); 6 for wrong options; 7 when a stop ends the build without a model (see
   QXDFBuilderWatcher); 12 "Out of memory error: please consider reducing training dataset
   size." when the training would need more memory than the machine has available (or
   than an address-space limit of the process leaves): a dense Gaussian-process model
   (VFGP and VFGP_BB model every low-fidelity point densely, so 50,000 low-fidelity points
   are far too many) compares what its matrices need with that memory before it
   allocates them, and refuses at once (SVFGP and MFGP, sparse above their base points,
   take such samples); 13 for a technique not available; 14 when "QXDF/ExactFitRequired"
   is set and the model would miss a high-fidelity value by more than 1e-10 of the
   largest magnitude of its output (a sparse co-kriging model with fewer high-fidelity
   base points than points is refused before training); the blackbox-based models are
   not checked, their values at the points coming from the blackbox.
   Sizes: VFGP, VFGP_BB, SVFGP and MFGP, under any options, need a high-fidelity sample of
   at least 2 (inputs + outputs) + 1 points, counting the inputs that vary and the outputs
   as for "QXDF/AccuracyEvaluation" below (5 for one input, 11 for four inputs and one
   output); fewer give code 3 "High fidelity sample is too small (4 < 5)!" (Auto chooses
   VFGP or SVFGP only for a larger sample, but MFGP, for three samples or more, also for
   one as small, which is then refused the same way). DA, DA_BB and HFA need 2 high-fidelity points and DA 2
   low-fidelity ones: code 3 "High fidelity sample is too small (1 < 2)!" (or "Low
   fidelity ..."). With "QXDF/AccuracyEvaluation" (or "QXDF/ExactFitRequired") the
   high-fidelity sample needs, whatever the technique, more than 2 (inputs + 1) points,
   counting the inputs that vary (outputs counted as one, or each output when
   "QXDF/DependentOutputs" is True or "QXDF/Componentwise" False): at least 5 for one
   input, 7 for two; fewer give code 6 "The high fidelity sample is too small for the
   Accuracy Evaluation requirement (4 < 5)", checked before the sizes above. An output
   constant in the low-fidelity sample (for VFGP_BB, over the blackbox's design) leaves
   VFGP, SVFGP and VFGP_BB nothing to co-krige it with: they model it from the
   high-fidelity sample alone, without an accuracy estimate, and the model then has no
   accuracy-evaluation feature, as for a constant high-fidelity output below (nothing in
   the log says so); MFGP keeps its estimates. An output constant in the
   high-fidelity sample gives, by technique: with VFGP, SVFGP, VFGP_BB and MFGP the constant
   and no accuracy estimate for it, and such a model offers estimates only when every
   output has one: a model with such an output (alone, trained one output at a time, or
   together with varying ones) has no accuracy-evaluation feature, with or without a
   blackbox, and QXDFModelCalcAE refuses it with code 10 (no estimate is ever NaN with
   success); with HFA what the approximation builder gives for the high-fidelity sample
   (QXApprox.h): the constant, without an estimate except the estimate 0 of an output of 0
   modelled alone; with DA and DA_BB a model that is not constant: they model the
   difference of the high-fidelity outputs from the low-fidelity model (DA) or the
   low-fidelity values (DA_BB), which varies as the low-fidelity dependency does, and the
   model, the low-fidelity part plus that difference, varies and offers accuracy estimates
   as for a varying output. comment and annotations (may be NULL) are copied into the
   model. The builder stays usable. */
QX_API struct QXDFModelImpl* QXDFBuilderAPIBuildBySample(QXDFBuilderAPI* builder, uint64_t inputSize,
                                                         uint64_t outputSize, uint64_t sampleCount,
                                                         const _QXDFSample* samples, const char* comment,
                                                         const char* annotations, QXErrorDescriptionImpl** error);
/* Trains from one high-fidelity sample and a low-fidelity blackbox (response with
   userData) defined on the box of inputSize lower and upper bounds (each read with its
   stride). flag is kept with the blackbox and changes nothing. Results and errors as for
   QXDFBuilderAPIBuildBySample; NULL response or bounds give code 10.
   The blackbox is asked, in one call, for a low-fidelity design of m points (in the box of
   the bounds, narrowed along each input to the width of the high-fidelity inputs around
   their mean): for n high-fidelity points m = max(100, min((3n + 1) / 2,
   1000 - n)) below 1000 and (3n + 1) / 2 from 1000 on (100 for n up to 66, 150 for 100, 450
   for 300), and then for replacements of points whose responses are not finite. DA_BB asks
   it in one more call for the n high-fidelity points (100 + n points in all for small n);
   VFGP_BB does not, unless "QXDF/InternalValidation" is on. A failure of that call is no
   failure of the build (QXDFBuilderResponse). No public option sets m (the internal options
   "/QXDF/MinLowFidelityPointsNumber", 100, and "/QXDF/MinSampleSizeForDA", 1000, shape it).
   The model keeps what it learned from the blackbox: evaluated without one (QXDFModelCalcF
   and the others, or QXDFModelBatchCalcBB with a NULL blackbox), a DA_BB model adds its
   difference model to its own approximation of the blackbox's design, and its accuracy
   estimate is the root sum of squares of both estimates; with the blackbox it adds the
   difference to the blackbox's values, with the difference model's estimate alone. A
   VFGP_BB model without a blackbox is the co-kriging of the design and the high-fidelity
   sample; a blackbox's value at the point enters as one more low-fidelity observation
   there; its accuracy estimate is the same with and without a blackbox. */
QX_API struct QXDFModelImpl* QXDFBuilderAPIBuildByBlackbox(QXDFBuilderAPI* builder, uint64_t inputSize,
                                                           uint64_t outputSize, const _QXDFSample* highFidelity,
                                                           const double* lowerBounds, uint64_t lowerBoundsStride,
                                                           const double* upperBounds, uint64_t upperBoundsStride,
                                                           short flag, QXDFBuilderResponse response, void* userData,
                                                           const char* comment, const char* annotations,
                                                           QXErrorDescriptionImpl** error);
/* Frees the builder; 0 for NULL or while a build runs on it (nothing is freed then). */
QX_API short QXDFBuilderAPIFree(QXDFBuilderAPI* builder);

/* Values at one point: input j at x[j * incX], output i to f[i * incF]. */
QX_API short QXDFModelCalcF(const struct QXDFModelImpl* model, const double* x, size_t incX, double* f, size_t incF,
                            QXErrorDescriptionImpl** error);
/* Accuracy estimates at one point, one per output, at ae[i * incAE]. */
QX_API short QXDFModelCalcAE(const struct QXDFModelImpl* model, const double* x, size_t incX, double* ae, size_t incAE,
                             QXErrorDescriptionImpl** error);
/* Gradient of the values at one point in the layout of order (0 or 1; other values give
   code 10) with leading dimension ld. */
QX_API short QXDFModelCalcGrad(const struct QXDFModelImpl* model, const double* x, size_t incX, double* dfdx, size_t ld,
                               QXDFGradMatrixOrder order, QXErrorDescriptionImpl** error);
/* A caller's low-fidelity function for evaluation: at the point (input j at x[j * incX])
   stores the values (value i at f[i * incF]) when f is not NULL and the derivatives (of
   output i by input j at dfdx[i * dfdxOutputStride + j * dfdxInputStride]) when dfdx is
   not NULL; returns non-zero on success. */
typedef short (*QXDFModelBlackbox)(const double* x, uint64_t incX, double* f, void* userData, uint64_t incF,
                                   double* dfdx, uint64_t dfdxOutputStride, uint64_t dfdxInputStride);

/* count points (point k at x + k * xPointStride, input j at j * incX from there) in mode
   "F" values, "dF/dX" (or "dFdX") gradients, "AE" accuracy estimates, "dAE/dX" (or
   "dAEdX") their gradients, compared without regard to case. Point k's output i goes to
   out + k * outPointStride + i * outStride1, its derivative by input j at i * outStride1 +
   j * outStride2 from there. The blackbox (may be NULL) gives the low-fidelity values in
   place of the model's own low-fidelity part; it is called on this thread, one point at a
   time, and a failing call gives code 7. With a finite step > 0 its gradients come from
   finite differences of its values; otherwise they are asked through its dfdx. A NULL
   mode gives code 10 "Wrong usage."; an unknown mode, or a blackbox the model cannot use,
   code 10 with the reason. */
QX_API short QXDFModelBatchCalcBB(const struct QXDFModelImpl* model, QXDFModelBlackbox blackbox, void* userData,
                                  double step, const char* mode, uint64_t count, const double* x, uint64_t xPointStride,
                                  uint64_t incX, double* out, uint64_t outPointStride, uint64_t outStride1,
                                  uint64_t outStride2, QXErrorDescriptionImpl** error);
/* The input and output dimensions. */
QX_API short QXDFModelGetSizeX(const struct QXDFModelImpl* model, size_t* size, QXErrorDescriptionImpl** error);
QX_API short QXDFModelGetSizeF(const struct QXDFModelImpl* model, size_t* size, QXErrorDescriptionImpl** error);
/* *result = 1 when the model has the feature, else 0; a code outside 0..4 gives code 10. */
QX_API short QXDFModelHasFeature(const struct QXDFModelImpl* model, QXDFModelFeature code, short* result,
                                 QXErrorDescriptionImpl** error);
/* Frees the model (NULL gives code 10). */
QX_API short QXDFModelFree(struct QXDFModelImpl* model, QXErrorDescriptionImpl** error);

/* Texts of a model, copied out: *len holds the capacity on entry and receives the length
   plus one; a smaller capacity copies nothing and succeeds (the size query); a NULL
   buffer with enough capacity fails with code 5 "Internal error.". GetInfo: the JSON
   information text; GetComment, GetAnnotations, GetMetainfo: the texts stored with the
   model (the comment and annotations given to the build, QXDFModelModify replaces them);
   GetLog: the build log as text. */
QX_API short QXDFModelGetInfo(const struct QXDFModelImpl* model, char* buf, size_t* len,
                              QXErrorDescriptionImpl** error);
QX_API short QXDFModelGetComment(const struct QXDFModelImpl* model, char* buf, size_t* len,
                                 QXErrorDescriptionImpl** error);
QX_API short QXDFModelGetAnnotations(const struct QXDFModelImpl* model, char* buf, size_t* len,
                                     QXErrorDescriptionImpl** error);
QX_API short QXDFModelGetMetainfo(const struct QXDFModelImpl* model, char* buf, size_t* len,
                                  QXErrorDescriptionImpl** error);
QX_API short QXDFModelGetLog(const struct QXDFModelImpl* model, char* buf, size_t* len, QXErrorDescriptionImpl** error);
/* The training details, a compact JSON object: "Input Variables" and "Output Variables"
   (what is known of each input and output), then "Technique", "Training Options" and
   "Training Dataset" (one object of point counts per fidelity level, lowest first); "{}"
   for a model without models and technique. Copied out as the texts above. */
QX_API short QXDFModelTrainingDetails(const struct QXDFModelImpl* model, char* buf, size_t* len,
                                      QXErrorDescriptionImpl** error);
/* A new model (owned by the caller) equal to the given one, with each non-NULL text
   replacing its counterpart; the given model is not changed. NULL on failure. */
QX_API struct QXDFModelImpl* QXDFModelModify(const struct QXDFModelImpl* model, const char* comment,
                                             const char* annotations, const char* metainfo,
                                             QXErrorDescriptionImpl** error);
/* Replaces the build log by the text (in place; the model must not be in use elsewhere). */
QX_API short QXDFModelUnsafeSetLog(struct QXDFModelImpl* model, const char* log, QXErrorDescriptionImpl** error);
/* Replaces the stored training options by the JSON object given (in place); a text that
   does not parse fails and leaves the model unchanged. */
QX_API short QXDFModelUnsafeSetOptions(struct QXDFModelImpl* model, const char* options,
                                       QXErrorDescriptionImpl** error);

/* The stored form ("K4 Core Multi Fidelity Model"). *size holds the capacity of buf on
   entry and receives the bytes written; a NULL buf only measures. A buffer too small
   fails (code 3) and sets *size to 0. mask selects sections: 0x1 model, 0x2 info, 0x4
   build log, 0x8 internal validation, 0x10 comment, 0x20 training samples, 0x40
   annotations; 0 means all. */
QX_API short QXDFModelSave(const struct QXDFModelImpl* model, unsigned char* buf, size_t* size,
                           QXErrorDescriptionImpl** error);
QX_API short QXDFModelSelectiveSave(const struct QXDFModelImpl* model, unsigned char* buf, size_t* size, uint32_t mask,
                                    QXErrorDescriptionImpl** error);
/* *mask = the sections a save of the model can write. */
QX_API short QXDFModelAvailableSaveSections(const struct QXDFModelImpl* model, uint32_t* mask,
                                            QXErrorDescriptionImpl** error);
/* *mask = the sections present in stored model data (each CRC-checked when check is
   non-zero); 0xF for data of the older format. Empty or NULL data give code 10. */
QX_API short QXDFModelAvailableLoadSections(const unsigned char* data, size_t size, short check, uint32_t* mask,
                                            QXErrorDescriptionImpl** error);

/* Error statistics of the model on a test sample of count points (inputs of point p at
   x + p * ldx, outputs at f + p * ldf, weights, when given, at weights[p * incWeights]):
   statistic s of output j goes to result[s + j * ldResult]; only the first ldResult of the
   statistics QXDFModelValidationErrorsList names are computed. The blackbox (may be NULL)
   gives the low-fidelity values, called on this thread; the double argument is not used.
   A model without its models gives code 10. */
QX_API short QXDFModelValidate(const struct QXDFModelImpl* model, uint64_t count, const double* x, uint64_t ldx,
                               const double* f, uint64_t ldf, double* result, uint64_t ldResult,
                               QXErrorDescriptionImpl** error);
QX_API short QXDFModelValidateWeightedBB(const struct QXDFModelImpl* model, QXDFModelBlackbox blackbox, void* userData,
                                         double unused, uint64_t count, const double* x, uint64_t ldx, const double* f,
                                         uint64_t ldf, const double* weights, uint64_t incWeights, double* result,
                                         uint64_t ldResult, QXErrorDescriptionImpl** error);
/* The names of the validation statistics as a JSON array, copied out as the texts above. */
QX_API short QXDFModelValidationErrorsList(const struct QXDFModelImpl* model, char* buf, size_t* len,
                                           QXErrorDescriptionImpl** error);

/* Stored result sets, chosen by code: 0 the internal-validation results; 256 n + k (n
   from 1, k 1..5) kind k of the n-th training-sample record, lowest fidelity first (1
   errors of the model on the sample, 2 statistics of its inputs, 3 of its outputs, 4 of
   its point weights, 5 of its noise variances); any other code names no set (count 0).
   Entries are addressed by index; a missing set or index gives code 5 "Internal error.".
   A value is a double (0 dimensions), a vector (1) or a matrix (2). Shape: with a
   non-NULL shape, *ndim must hold at least the value's dimensions (else code 5). Data and
   mask: the caller's array of the value's exact shape (else code 5), strides in bytes;
   strides of data that are not multiples of 8 give code 10. The mask writes elements of
   elementSize bytes (0 gives code 10): 1 in the first byte for a present value, 0 for the
   missing-value marker. */
QX_API short QXDFModelValidationResultCount(const struct QXDFModelImpl* model, int32_t set, size_t* count,
                                            QXErrorDescriptionImpl** error);
QX_API short QXDFModelValidationResultName(const struct QXDFModelImpl* model, int32_t set, size_t index, char* buf,
                                           size_t* len, QXErrorDescriptionImpl** error);
QX_API short QXDFModelValidationResultShape(const struct QXDFModelImpl* model, int32_t set, size_t index, size_t* ndim,
                                            size_t* shape, QXErrorDescriptionImpl** error);
QX_API short QXDFModelReadValidationResultData(const struct QXDFModelImpl* model, int32_t set, size_t index,
                                               size_t ndim, const size_t* shape, const size_t* strides, double* data,
                                               QXErrorDescriptionImpl** error);
QX_API short QXDFModelReadValidationResultMask(const struct QXDFModelImpl* model, int32_t set, size_t index,
                                               size_t ndim, const size_t* shape, const size_t* strides, void* mask,
                                               size_t elementSize, QXErrorDescriptionImpl** error);
/* The same for set 0, the internal-validation results. */
QX_API short QXDFModelIVResultCount(const struct QXDFModelImpl* model, size_t* count, QXErrorDescriptionImpl** error);
QX_API short QXDFModelIVResultName(const struct QXDFModelImpl* model, size_t index, char* buf, size_t* len,
                                   QXErrorDescriptionImpl** error);
QX_API short QXDFModelIVResultShape(const struct QXDFModelImpl* model, size_t index, size_t* ndim, size_t* shape,
                                    QXErrorDescriptionImpl** error);
QX_API short QXDFModelReadIVResultData(const struct QXDFModelImpl* model, size_t index, size_t ndim,
                                       const size_t* shape, const size_t* strides, double* data,
                                       QXErrorDescriptionImpl** error);
/* The training samples the model stores ("QXDF/StoreTrainingSample" True), in training
   order. GetTrainSample: component 1 inputs, 2 outputs (matrices), 3 point weights
   (vector), 4 noise variances (matrix); *ndim 0 for an absent component, else shape,
   strides (in doubles) and a pointer into the model, valid while the model lives. An index
   out of range gives code 10; a component outside 1..4 gives code 10 "Wrong usage.". */
QX_API short QXDFModelGetTrainSampleCount(const struct QXDFModelImpl* model, size_t* count,
                                          QXErrorDescriptionImpl** error);
QX_API short QXDFModelGetTrainSample(const struct QXDFModelImpl* model, size_t sample, int32_t component, size_t* ndim,
                                     size_t* shape, size_t* strides, const double** data,
                                     QXErrorDescriptionImpl** error);

/* The model loader: the same object as the approximation model's loader (status 0 after
   success, 1 after a failed load, and the text of the last failure), with the same
   arguments: Free 0 for NULL; GetStatus 0 when either pointer is NULL; GetLastError copies
   the text as QXApproxModelLoaderGetLastError does (*length the capacity on entry, the
   length plus one on exit). */
QX_API QXModelLoaderImpl* QXDFModelLoaderNew(void);
QX_API short QXDFModelLoaderFree(QXModelLoaderImpl* loader);
QX_API short QXDFModelLoaderGetStatus(const QXModelLoaderImpl* loader, int32_t* status);
QX_API short QXDFModelLoaderGetLastError(const QXModelLoaderImpl* loader, char* buffer, uint64_t* length);
/* A new model (owned by the caller, freed with QXDFModelFree) read from size bytes of
   data, or NULL with the loader's status 1 and its text the reason ("Failed to load
   model: can be an incompatible model type, corrupt model file, or the file is not a
   saved model." for data that are not a sound data-fusion model). The selective form
   reads the sections of mask only (0: all). Data that end before their end mark, or hold
   no model chunk, are refused by a load of all sections; a selective load of data cut
   short fails unless the chunks of the requested sections lie whole before the cut. */
QX_API struct QXDFModelImpl* QXDFModelLoaderLoad(QXModelLoaderImpl* loader, const void* data, uint64_t size);
QX_API struct QXDFModelImpl* QXDFModelLoaderSelectiveLoad(QXModelLoaderImpl* loader, const void* data, uint64_t size,
                                                          uint32_t mask);

#ifdef __cplusplus
}
#endif

#endif /* ANVIL_QXDF_H */

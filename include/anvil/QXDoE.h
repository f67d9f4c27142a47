/* Design of experiments: generators of designs in a box (batches, endless sequences and
   adaptive designs against a response callback), the sample objects they return, the
   default values of their options and measures of how well a design fills its space.
   Functions with an error out-parameter store null there on success and a new error
   description owned by the caller on failure; the out-parameter may be null. Strides of
   the generator and sample functions count doubles; the measure functions with the
   suffix 2 take two strides in bytes (row, element). */
#ifndef ANVIL_QXDOE_H
#define ANVIL_QXDOE_H

#include <stdint.h>

#include "anvil/QXCore.h"
#include "anvil/QXOptionsManager.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A design generator: options (prefix "QXDOE/"), callbacks and a validation mode. */
typedef struct QXDoEGeneratorAPI QXDoEGeneratorAPI;
/* The result of a generation request: a batch of points, a sequence or a budget. */
typedef struct QXDoESampleAPI QXDoESampleAPI;
struct QXApproxModelImpl;

/* The design box: lower[i * lowerStride] and upper[i * upperStride] bound variable i. */
typedef struct QXDoEBounds {
  const double* lower;
  int64_t lowerStride;
  const double* upper;
  int64_t upperStride;
} QXDoEBounds;

/* Called around every call into the caller's log and stop callbacks (both or neither). */
typedef int32_t (*QXDoECallbackEnter)(void);
typedef void (*QXDoECallbackLeave)(int32_t token);
/* Receives a log message: a level (0 Debug, 1 Info, 2 Warn, 3 Error, 4 Fatal) and a text. */
typedef void (*QXDoELogCallback)(int level, const char* message, void* userData);
/* Returns nonzero to let a generation go on, 0 to stop it. */
typedef short (*QXDoEWatcherCallback)(void* userData);
/* Evaluates pointCount points into outputs; sets *succeeded nonzero and returns nonzero on success. */
typedef short (*QXDoEResponseCallback)(uint64_t pointCount, const double* inputs, uint64_t inputsStride, void* userData,
                                       short* succeeded, double* outputs, uint64_t outputsStride, short* reserved1,
                                       double* reserved2, uint64_t reserved3, uint64_t reserved4, uint64_t reserved5);

/* A new generator with the two optional hooks; null on failure. */
QX_API QXDoEGeneratorAPI* QXDoEGeneratorAPINew(QXDoECallbackEnter callbackEnter, QXDoECallbackLeave callbackLeave);
/* Destroys a generator (never while a request on it runs); 0 for null. */
QX_API short QXDoEGeneratorAPIFree(QXDoEGeneratorAPI* generator);
/* Stores the generator's own options manager in *manager; 0 when either pointer is null. */
QX_API short QXDoEGeneratorAPIGetOptionsManager(QXDoEGeneratorAPI* generator, QXOptionsManagerImpl** manager);
/* Sets (null clears) the log callback; 0 while a request runs or for a null generator. */
QX_API short QXDoEGeneratorAPISetLogger(QXDoEGeneratorAPI* generator, QXDoELogCallback callback, void* userData);
/* Sets (null clears) the stop callback; 0 while a request runs or for a null generator. */
QX_API short QXDoEGeneratorAPISetWatcher(QXDoEGeneratorAPI* generator, QXDoEWatcherCallback callback, void* userData);
/* Nonzero mode makes batches estimate their point budget instead of generating points. */
QX_API short QXDoEGeneratorAPISetValidationMode(QXDoEGeneratorAPI* generator, short mode);
/* Generates count points in the box, with an optional initial sample (X and responses Y). At most
   4294967295 points and 4294967295 variables, and count times dimension below 2^60. */
QX_API QXDoESampleAPI* QXDoEGeneratorAPIBatch(QXDoEGeneratorAPI* generator, uint64_t count, uint64_t dimension,
                                              const QXDoEBounds* bounds, uint64_t initialCount, const double* initialX,
                                              uint64_t xRowStride, uint64_t xColumnStride, uint64_t outputCount,
                                              const double* initialY, uint64_t yRowStride, uint64_t yColumnStride,
                                              QXErrorDescriptionImpl** error);
/* An endless sequence of points in the box (at most 4294967295 variables), read through the sample functions. */
QX_API QXDoESampleAPI* QXDoEGeneratorAPISequence(QXDoEGeneratorAPI* generator, uint64_t dimension,
                                                 const QXDoEBounds* bounds, QXErrorDescriptionImpl** error);
/* An adaptive design of count points whose responses the callback evaluates; flag is ignored. The
   limits of the batch apply. */
QX_API QXDoESampleAPI* QXDoEGeneratorAPIAdaptiveBatch(
    QXDoEGeneratorAPI* generator, uint64_t count, uint64_t dimension, const QXDoEBounds* bounds, short flag,
    QXDoEResponseCallback callback, void* userData, const QXDoEBounds* blackboxBounds, uint64_t initialCount,
    const double* initialX, uint64_t xRowStride, uint64_t xColumnStride, uint64_t outputCount, const double* initialY,
    uint64_t yRowStride, uint64_t yColumnStride, QXErrorDescriptionImpl** error);

/* Components per point (of the responses when responses is nonzero); 0 for null. */
QX_API uint64_t QXDoESampleDimensionality(const QXDoESampleAPI* sample, uint64_t responses);
/* Points the sample holds (all bits set for a sequence; the budget of an estimate); 0 for null. */
QX_API uint64_t QXDoESampleMaximalSize(const QXDoESampleAPI* sample, uint64_t responses);
/* 1 when the sample carries responses. */
QX_API short QXDoESampleHasResponses(const QXDoESampleAPI* sample);
/* 1 for a sequence. */
QX_API short QXDoESampleIsSequential(const QXDoESampleAPI* sample);
/* The generation summary (JSON) or budget description, valid until release; null when empty. */
QX_API const char* QXDoESampleInfo(const QXDoESampleAPI* sample);
/* Every message logged during the generation, valid until release; null when empty. */
QX_API const char* QXDoESampleBuildLog(const QXDoESampleAPI* sample);
/* The outcome code of the generation (9 for a sequence); 3 for null. */
QX_API int32_t QXDoESampleStatus(const QXDoESampleAPI* sample);
/* A new copy of the model trained by an adaptive design at each call (the caller frees it with
   QXApproxModelFree; it outlives the sample), or null. */
QX_API struct QXApproxModelImpl* QXDoESampleModel(const QXDoESampleAPI* sample);
/* Reads up to *count next points into data (null data: *count gets the size); *count gets the number read. */
QX_API short QXDoESampleRead(QXDoESampleAPI* sample, uint64_t responses, uint64_t* count, double* data,
                             uint64_t vectorStride, uint64_t componentStride, QXErrorDescriptionImpl** error);
/* Destroys a sample; 0 for null. */
QX_API short QXDoESampleRelease(QXDoESampleAPI* sample);

/* Copies out the default value text of the option registered under the name. */
QX_API short QXDoEDefaultOptionValue(const char* name, char* buffer, uint64_t* size, QXErrorDescriptionImpl** error);

/* Largest distance of a point to its nearest earlier point (rows of ld doubles); 1 when stored. */
QX_API short QXDoEMeasureMinimaxInterpoint(uint64_t count, uint64_t dimension, const double* bounds, uint64_t boundsLd,
                                           const double* sample, uint64_t sampleLd, double* result, short normalize);
/* The phi-p criterion (sum of distances to the power -p) to the power 1/p; 1 when stored. */
QX_API short QXDoEMeasurePhiP(double p, uint64_t count, uint64_t dimension, const double* bounds, uint64_t boundsLd,
                              const double* sample, uint64_t sampleLd, double* result, short normalize);
/* The potential energy, the sum of inverse squared distances; 1 when stored. */
QX_API short QXDoEMeasurePotential(uint64_t count, uint64_t dimension, const double* bounds, uint64_t boundsLd,
                                   const double* sample, uint64_t sampleLd, double* result, short normalize);
/* Minimax inter-point distance with byte strides and initial points as neighbours; NaN on failure. */
QX_API double QXDoEMeasureMinimaxInterpoint2(uint64_t dimension, const double* bounds, const uint64_t* boundsStrides,
                                             uint64_t count, const double* sample, const uint64_t* sampleStrides,
                                             uint64_t initialCount, const double* initial,
                                             const uint64_t* initialStrides, short normalize,
                                             QXErrorDescriptionImpl** error);
/* The phi-p criterion with byte strides and initial points; NaN on failure. */
QX_API double QXDoEMeasurePhiP2(double p, uint64_t dimension, const double* bounds, const uint64_t* boundsStrides,
                                uint64_t count, const double* sample, const uint64_t* sampleStrides,
                                uint64_t initialCount, const double* initial, const uint64_t* initialStrides,
                                short normalize, QXErrorDescriptionImpl** error);
/* The potential energy with byte strides and initial points; NaN on failure. */
QX_API double QXDoEMeasurePotential2(uint64_t dimension, const double* bounds, const uint64_t* boundsStrides,
                                     uint64_t count, const double* sample, const uint64_t* sampleStrides,
                                     uint64_t initialCount, const double* initial, const uint64_t* initialStrides,
                                     short normalize, QXErrorDescriptionImpl** error);
/* The discrepancy of count points (rows) in the box bounds (row 0 lower, row 1 upper), strides in bytes:
   the largest difference between the share of the points in an axis-parallel box and its share of the
   volume. mode: "normal" (default for null), "vacuum" (empty boxes only) or "gravity" (crowded boxes only),
   with an optional ".bruteforce", ".fast" or ".expensive". Reports the box (2 x dimension) that attains it,
   the points it holds and whether it is closed (points on its faces inside, 1) or open (0); any of these
   out-parameters may be null. 0 for no points or dimensions; NaN on failure. */
QX_API double QXDoEExploreDiscrepancy(uint64_t dimension, const double* bounds, const uint64_t* boundsStrides,
                                      uint64_t count, const double* sample, const uint64_t* sampleStrides,
                                      const char* mode, uint64_t* pointsInBox, double* box,
                                      const uint64_t* boxStrides, short* closedBox, QXErrorDescriptionImpl** error);
/* The discrepancy of a design; with an initial sample, the largest under-populated box left by the design
   and the initial sample together. 0 for no points or dimensions; NaN on failure. */
QX_API double QXDoEMeasureDiscrepancy2(uint64_t dimension, const double* bounds, const uint64_t* boundsStrides,
                                       uint64_t count, const double* sample, const uint64_t* sampleStrides,
                                       uint64_t initialCount, const double* initial, const uint64_t* initialStrides,
                                       QXErrorDescriptionImpl** error);
#ifdef __cplusplus
}
#endif

#endif /* ANVIL_QXDOE_H */

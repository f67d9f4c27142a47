/* Design of experiments: generators of designs in a box (batches, endless sequences and
   adaptive designs against a response callback), the sample objects they return, the
   default values of their options and measures of how well a design fills its space.
   Functions with an error out-parameter store null there on success and a new error
   description owned by the caller on failure; the out-parameter may be null. Strides of
   the generator and sample functions count doubles; the measure functions with the
   suffix 2 take two strides in bytes (row, element).

   Ownership: a generator is freed with QXDoEGeneratorAPIFree, a sample with
   QXDoESampleRelease; the texts a sample hands out stay valid until it is released. The
   caller's arrays are read during the call only.

   Threads: requests (Batch, Sequence, AdaptiveBatch) may be made on one generator from
   several threads at once; they are served one at a time, each with the option values and
   the log and stop callbacks it found when it started, and each calls those callbacks
   (and the response callback) on the thread that made it. A request made from inside
   those callbacks on the same generator (on the thread that the running request serves)
   is refused at once: NULL and code 10 "The generator is serving a request on this
   thread: a request from inside its callbacks is refused.", and the running request goes
   on; on another generator it is served. A callback must not wait for a request on the
   same generator made on another thread either, since that request waits for the one the
   callback serves. Its options manager may be used from any thread at any time, also
   while a request runs; SetLogger and SetWatcher answer 0 while a request runs.
   QXDoEGeneratorAPIFree needs the generator to itself: no request running or about to
   start. A sample is used by one thread at a time (QXDoESampleRead moves its position);
   different samples are independent. The measure functions only read their arrays and
   may run on any number of threads. */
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
/* Stores the generator's own options manager in *manager; 0 when either pointer is null.
   Its options are named "QXDoE/" and the option's name, case ignored ("QXDoE/Technique",
   "QXDoE/Seed"; QXOptionsManagerGetOptionsNames lists them). "QXDoE/Seed" is used only
   when "QXDoE/Deterministic" is True; by default (False) every request draws a fresh seed,
   so LHS, OLHS, RandomSeq and BoxBehnken designs differ from one request to the next
   whatever the seed says. Sobol, Halton, Faure, full-factorial and diagonal designs use no
   seed. */
QX_API short QXDoEGeneratorAPIGetOptionsManager(QXDoEGeneratorAPI* generator, QXOptionsManagerImpl** manager);
/* Sets (null clears) the log callback; 0 while a request runs or for a null generator. */
QX_API short QXDoEGeneratorAPISetLogger(QXDoEGeneratorAPI* generator, QXDoELogCallback callback, void* userData);
/* Sets (null clears) the stop callback; 0 while a request runs or for a null generator. */
QX_API short QXDoEGeneratorAPISetWatcher(QXDoEGeneratorAPI* generator, QXDoEWatcherCallback callback, void* userData);
/* Nonzero mode makes batches estimate their point budget instead of generating points; 0
   for a NULL generator, else 1. */
QX_API short QXDoEGeneratorAPISetValidationMode(QXDoEGeneratorAPI* generator, short mode);
/* Generates count points in the box of dimension variables: a new sample owned by the
   caller, or NULL on failure. The optional initial sample has initialCount points: point
   i, variable j at initialX[i * xRowStride + j * xColumnStride], and, when outputCount is
   not 0, response k at initialY[i * yRowStride + k * yColumnStride] (initialY may then be
   NULL for no responses). At most 4294967295 points and 4294967295 variables, and count
   times dimension below 2^60 (larger requests: code 10). A watcher that answers 0 before
   the generation starts fails the request with code 7. "FullFactorial": count 0 gives the
   2^dimension corners (2 levels per variable), a count below that is refused with code 3
   ("... minimal design size is 8." for 3 variables), and a larger count is rounded down to
   the grid reached by adding a level to one variable after another while the product stays
   within the count (logged as a warning): 10 points in 3 variables give 8, 26 give 24,
   27 give 27. */
QX_API QXDoESampleAPI* QXDoEGeneratorAPIBatch(QXDoEGeneratorAPI* generator, uint64_t count, uint64_t dimension,
                                              const QXDoEBounds* bounds, uint64_t initialCount, const double* initialX,
                                              uint64_t xRowStride, uint64_t xColumnStride, uint64_t outputCount,
                                              const double* initialY, uint64_t yRowStride, uint64_t yColumnStride,
                                              QXErrorDescriptionImpl** error);
/* An endless sequence of points in the box (at most 4294967295 variables), read through
   the sample functions: a new sample owned by the caller, or NULL on failure. */
QX_API QXDoESampleAPI* QXDoEGeneratorAPISequence(QXDoEGeneratorAPI* generator, uint64_t dimension,
                                                 const QXDoEBounds* bounds, QXErrorDescriptionImpl** error);
/* An adaptive design of count points whose outputCount responses the callback evaluates
   (on the calling thread; blackboxBounds, required, is the box in which the callback
   answers); flag is ignored. The initial sample and the limits are those of the batch. A
   new sample owned by the caller, or NULL on failure.
   count is the budget of the callback's evaluations. With initialY, the initial points'
   responses are those given and the callback evaluates only new points, count of them. With
   initialY NULL the callback first evaluates the initial points, each distinct point once
   (a copy of a point takes the responses of its first row), within that budget, and then
   count minus the number of distinct initial points new ones (a budget below the distinct
   initial points is refused with code 3). The sample holds every initial row, in order,
   then the new points: a complete design has initialCount + count points with initialY,
   initialCount + count - (distinct initial points) without (6 distinct initial points
   in 10 rows and count 20: 20 evaluations, 6 of them of the initial points, and 24
   points).
   A stop during the run (the watcher answering 0, or "/QXDOE/TimeLimit") and a failed
   evaluation (the callback returns 0 or leaves *succeeded 0) are no failure of the call:
   they end the design early, and the sample holds the points placed until then with
   status 0, as a complete design has. A caller tells such a design by its size and its
   log: QXDoESampleMaximalSize (the count QXDoESampleRead delivers, and the information's
   "Number of new points"; all three count the initial points) is below the size of a
   complete design above (the information's "Number of points" is count, the count
   requested), and the
   log (at Warn) and the build log hold "DoE generation interrupted by user." after a
   stop, "DoE generation was aborted due to an error in adaptive response evaluation. "
   and the failure's text after a failed evaluation. The values a failed call wrote
   before it returned stay the responses of its points; values it did not write, and the
   responses of points a stop left unevaluated, are NaN. NaN responses that a call
   returns with success are kept as well: a design whose responses are all NaN ends with
   status 0 and no model (QXDoESampleModel gives NULL), its build log warning "Specified
   function values contain NaN or Inf's.". "QXDOE/Adaptive/AcceptableQualityLevel",
   constant responses and a full discrete grid end a design early too, each with its own
   message in the log. */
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
/* The generation summary (JSON; for a batch "Number of points" is the count requested and
   "Number of new points" the points the sample holds) or budget description, valid until
   release; null when empty. */
QX_API const char* QXDoESampleInfo(const QXDoESampleAPI* sample);
/* Every message logged during the generation, valid until release; null when empty. */
QX_API const char* QXDoESampleBuildLog(const QXDoESampleAPI* sample);
/* The outcome of the generation: 0 the generation ended and the sample holds its points
   (for an adaptive design also when a stop or a failed evaluation ended it early:
   QXDoEGeneratorAPIAdaptiveBatch says how to tell), 3 the generation failed (also for a
   NULL sample), 9 an endless sequence. */
QX_API int32_t QXDoESampleStatus(const QXDoESampleAPI* sample);
/* A new copy of the model trained by an adaptive design at each call (the caller frees it with
   QXApproxModelFree; it outlives the sample), or null. */
QX_API struct QXApproxModelImpl* QXDoESampleModel(const QXDoESampleAPI* sample);
/* Reads up to *count next points (their responses when responses is nonzero) into data:
   component j of point i at data[i * vectorStride + j * componentStride] (strides in
   doubles). A NULL data only stores in *count the number of points the sample holds;
   otherwise *count receives the number read. A sequence never runs out; responses asked of
   a sample without them fail with code 13. */
QX_API short QXDoESampleRead(QXDoESampleAPI* sample, uint64_t responses, uint64_t* count, double* data,
                             uint64_t vectorStride, uint64_t componentStride, QXErrorDescriptionImpl** error);
/* Destroys a sample; 0 for null. */
QX_API short QXDoESampleRelease(QXDoESampleAPI* sample);

/* Copies out the default value text of the option registered under the name. *size holds
   the capacity in bytes and receives the length plus one; a smaller capacity copies
   nothing and returns 1. An unknown name, or one whose options differ in their defaults,
   fails with code 6; a NULL or empty name with code 10. */
QX_API short QXDoEDefaultOptionValue(const char* name, char* buffer, uint64_t* size, QXErrorDescriptionImpl** error);

/* The minimax inter-point distance of count points: for each point, the distance to its
   nearest neighbour among all the other points, and the largest of these (Euclidean,
   over point rows of sampleLd doubles; with normalize nonzero each coordinate is divided
   by the width of its bounds, row 0 of bounds the lower and row 1 the upper bounds,
   boundsLd doubles apart); 0 for coincident points and for a point without neighbours.
   *result receives the value; 1 when it is a number, 0 otherwise (a NULL pointer,
   non-finite data). */
QX_API short QXDoEMeasureMinimaxInterpoint(uint64_t count, uint64_t dimension, const double* bounds, uint64_t boundsLd,
                                           const double* sample, uint64_t sampleLd, double* result, short normalize);
/* The phi-p criterion (sum over the pairs of points of their distance to the power -p)
   to the power 1/p, for a finite p > 0; arguments as for the minimax distance. */
QX_API short QXDoEMeasurePhiP(double p, uint64_t count, uint64_t dimension, const double* bounds, uint64_t boundsLd,
                              const double* sample, uint64_t sampleLd, double* result, short normalize);
/* The potential energy, the sum over the pairs of points of their inverse squared
   distances; arguments as for the minimax distance. */
QX_API short QXDoEMeasurePotential(uint64_t count, uint64_t dimension, const double* bounds, uint64_t boundsLd,
                                   const double* sample, uint64_t sampleLd, double* result, short normalize);
/* The minimax inter-point distance with byte strides (strides[0] from one point or bound
   row to the next, strides[1] from one coordinate to the next), the initialCount initial
   points counting as neighbours (their own distances are not measured); 0 for no points
   or no dimensions; NaN on failure (*error then describes it). bounds is read only with
   normalize. */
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
                                      const char* mode, uint64_t* pointsInBox, double* box, const uint64_t* boxStrides,
                                      short* closedBox, QXErrorDescriptionImpl** error);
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

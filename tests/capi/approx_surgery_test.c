/* Models reworked without retraining, as a C caller does it: split by outputs, parts handed
   out, copies with other texts and output bounds, smoothed copies. Every refusal is checked
   with its code and text, the source model is checked unchanged, and the derived models are
   saved, loaded by qxmodel (opened from the path given, RTLD_LOCAL) and evaluated with the
   bits of the model they came from; a tensor approximation with an HDA factor is smoothed
   along that factor too. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXApprox.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "check_error.h"

/* Both 7 and 11 share no factor with 24, so the index formulas in train() and training_points()
   visit each of the 24 grid steps once per input. Changing N to a multiple of 7 or 11 would repeat
   some values and drop others. */
#define N 24
#define POINTS 5

/* One buffer shared by comment_of(), info_of() and several tests that read it directly. A returned
   pointer is good until the next call that writes here, so a text must be compared before another
   one is fetched. */
static char text[1 << 16];
/* Handle opened in main() and read by need(); it has to be set before the first check_reloaded()
   call. */
static void* qxmodel = NULL;
/* Directory given as the first program argument; test_submodels() reads its stored model from
   there. */
static const char* fixtures = NULL;

/* The points the values are compared at; the last one lies outside the training box. */
static const double points[POINTS][2] = {{0.1, 0.2}, {-0.7, 0.4}, {0.8, -0.3}, {0.35, -0.15}, {2.5, -3.0}};

/* Compares representations, not numbers: a NaN matches a NaN with the same bits, which == would
   deny, and 0.0 differs from -0.0, which == would call equal. The tests on restricted domains rely
   on the first property. */
static int same_bits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

/* Any k from 2 upwards takes the default branch. With firstOutput = 1, train() asks for k = 3 in
   its last column and gets the formula of output 2 again; that column lies beyond the two outputs
   the builder is then told about. */
static double output(int k, double a, double b) {
  switch (k) {
    case 0:
      return sin(2.0 * a) + b * b;
    case 1:
      return a * b - 0.5 * b;
    default:
      return 3.0 + cos(a + 2.0 * b);
  }
}

/* Switch read by train(). main() leaves it at 1 after training its third model, and
   test_componentwise() and test_linear_dependencies() set it and clear it around their own
   training, so a new test that trains should set it explicitly. */
static int internalValidation = 0;
/* The first output trained, and NaN or the value input 1 is held at. */
static int firstOutput = 0;
/* NaN means that input 1 varies freely, and it has to be tested with isnan() because NaN compares
   unequal even to itself. test_categorical() sets 0 and then 1 here and must put NaN back before
   later training. */
static double heldInput = NAN;

/* A Gaussian process of two inputs and the outputs firstOutput .. firstOutput + outputs - 1
   above. */
static struct QXApproxModelImpl* train(const char* technique, size_t outputs) {
  /* The output table has three columns whatever the number of outputs requested; the build call
     gets the row stride 3 and a smaller output count, and so skips the rest. */
  double x[N][2], y[N][3];
  int i;
  size_t k;
  QXOptionsManagerImpl* m = NULL;
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  for (i = 0; i < N; ++i) {
    /* Grid steps are mapped to [-1, 1]. For i = 1 the steps are 7 and 14, giving -1 + 14/23 =
       -0.391 and -1 + 28/23 = 0.217. The two different multipliers scatter the points over the
       square instead of laying them on a diagonal. */
    x[i][0] = -1.0 + 2.0 * ((i * 7) % N) / (N - 1.0);
    x[i][1] = -1.0 + 2.0 * ((i * 11 + 3) % N) / (N - 1.0);
    /* Overwriting the whole column makes input 1 constant in the sample, which is what lets a
       categorical composer read a class value from the trained model. */
    if (!isnan(heldInput)) x[i][1] = heldInput;
    for (k = 0; k < 3; ++k) y[i][k] = output((int)k + firstOutput, x[i][0], x[i][1]);
  }
  /* The options have to be in place before the build call below reads them. The manager is
     obtained from the builder, and the builder alone is freed here. */
  QXApproxBuilderAPIGetOptionsManager(b, &m);
  QXOptionsManagerSetOption(m, "QXApprox/Technique", technique);
  if (strcmp(technique, "RSM") == 0) QXOptionsManagerSetOption(m, "QXApprox/RSMType", "Linear");
  if (internalValidation) {
    /* Saving the predictions is a separate option: the tests that read the "Dataset:" entries need
       both options on, not just the validation itself. */
    QXOptionsManagerSetOption(m, "QXApprox/InternalValidation", "on");
    QXOptionsManagerSetOption(m, "QXApprox/IVSavePredictions", "on");
  }
  /* Strides here count doubles, not bytes: 2 and 1 for x, 3 and 1 for y. The input-domain,
     validity-domain and selection-data calls further down take byte strides instead, so the two
     styles must not be mixed. */
  model = QXApproxBuilderAPIBuild(b, N, 2, outputs, &x[0][0], 2, 1, &y[0][0], 3, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL,
                                  0, 0, NULL, NULL, &error);
  CHECK(model != NULL);
  if (!model) check_error(error, 0, NULL);
  QXApproxBuilderAPIFree(b);
  /* The model outlives its builder. The caller owns it and releases it with QXApproxModelFree(); a
     failed build yields NULL, which callers test before use. */
  return model;
}

/* Callers use the result as a loop bound over fixed local arrays of four doubles, so a model with
   more than four outputs would need those arrays enlarged first. */
static size_t outputs_of(const struct QXApproxModelImpl* model) {
  size_t f = 0;
  CHECK_EQ_INT(QXApproxModelGetSizeF(model, &f, NULL), 1);
  return f;
}

/* The values of model at point p. */
static void values(const struct QXApproxModelImpl* model, int p, double* f) {
  /* Writes one double per output of the model, so f needs outputs_of(model) elements. For a
     single-output model the address of a plain double is enough, and some tests pass just that. */
  CHECK_EQ_INT(QXApproxModelCalcF(model, points[p], 1, f, 1, NULL), 1);
}

/* Whether output k of derived equals output map[k] of source at every point, bit for bit. */
static int same_outputs(const struct QXApproxModelImpl* derived, const struct QXApproxModelImpl* source,
                        const uint64_t* map) {
  /* Room for four outputs, the widest model built here being the composed one with a linearly
     dependent fourth output. */
  double f[4], g[4];
  /* The count comes from derived, not from source, so map needs one entry per derived output, and
     each entry must be a valid output index of source. */
  size_t k, n = outputs_of(derived);
  int p, equal = 1;
  for (p = 0; p < POINTS; ++p) {
    values(derived, p, f);
    values(source, p, g);
    /* With map {2, 0}, output 0 of derived is compared with output 2 of source and output 1 with
       output 0. The flag accumulates over the points, so one differing bit anywhere makes the
       result 0. */
    for (k = 0; k < n; ++k) equal &= same_bits(f[k], g[map[k]]);
  }
  return equal;
}

/* Ends the program instead of recording a failed check, since the caller would go on to call
   through a null function pointer. The exit code 2 is the one main() uses for a setup that cannot
   run. */
static void* need(const char* name) {
  void* p = dlsym(qxmodel, name);
  if (!p) {
    fprintf(stderr, "missing %s\n", name);
    exit(2);
  }
  return p;
}

/* The stored form of model (malloc'ed, *size bytes) and, in *loaded, the model anvil loads
   from it. */
static unsigned char* save_and_load(const struct QXApproxModelImpl* model, size_t* size,
                                    struct QXApproxModelImpl** loaded) {
  unsigned char* saved;
  QXModelLoaderImpl* loader = QXApproxModelLoaderNew();
  *size = 0;
  /* Sizes are asked for first: with a NULL buffer the call only reports the byte count, which then
     sizes the allocation for the second call that writes the bytes. */
  CHECK_EQ_INT(QXApproxModelSave(model, NULL, size, NULL), 1);
  saved = (unsigned char*)malloc(*size);
  CHECK_EQ_INT(QXApproxModelSave(model, saved, size, NULL), 1);
  *loaded = QXApproxModelLoaderLoad(loader, saved, *size);
  /* A failed load leaves *loaded NULL but the bytes are still returned, so the caller has to test
     *loaded and free the buffer in either case. */
  CHECK(*loaded != NULL);
  /* The loader goes away here while the loaded model is still to be evaluated by the caller. */
  QXApproxModelLoaderFree(loader);
  return saved;
}

/* Saves model, loads it in anvil and in qxmodel, and checks that both evaluate with its
   bits. */
static void check_reloaded(const struct QXApproxModelImpl* model) {
  /* The handles are void pointers because a model opened by qxmodel is a different object from a
     QXApproxModelImpl, even where the function names in the two libraries coincide. */
  typedef void* (*QxLoad)(const void*, int, void**);
  typedef int (*QxCalc)(const void*, const double*, int, double*, int, void**);
  typedef int (*QxFree)(void*);
  size_t size = 0, n = outputs_of(model), k;
  struct QXApproxModelImpl* loaded;
  unsigned char* saved = save_and_load(model, &size, &loaded);
  void* qxModel = NULL;
  QxLoad load;
  QxCalc calc;
  QxFree release;
  /* The three symbols below are stored through a void** view of the function pointers, since ISO C
     defines no conversion from an object pointer such as dlsym() returns to a function pointer. */
  int p, equal = 1, qxEqual = 1;
  *(void**)&load = need("QXApproxModelMemoryLoad");
  *(void**)&calc = need("QXApproxModelCalc");
  *(void**)&release = need("QXApproxModelFree");
  qxModel = load(saved, (int)size, NULL);
  CHECK(qxModel != NULL);
  /* If either library failed to load the model, the loop is skipped and both flags stay 1. The
     failure then shows in the checks on the pointers, not in the comparison of values. */
  for (p = 0; p < POINTS && loaded && qxModel; ++p) {
    double f[4], fl[4], fq[4];
    values(model, p, f);
    values(loaded, p, fl);
    qxEqual &= calc(qxModel, points[p], 1, fq, 1, NULL) == 1;
    for (k = 0; k < n; ++k) {
      /* Two flags are kept so that a failure tells which side differs: equal for the round trip
         within anvil, qxEqual for the evaluation by qxmodel. */
      equal &= same_bits(f[k], fl[k]);
      qxEqual &= same_bits(f[k], fq[k]);
    }
  }
  CHECK(equal);
  CHECK(qxEqual);
  /* Each model is released by the library that made it. The byte buffer is freed last, after both
     models loaded from it are gone. */
  if (qxModel) release(qxModel);
  QXApproxModelFree(loaded, NULL);
  free(saved);
}

static const char* comment_of(const struct QXApproxModelImpl* model) {
  /* The size goes in as the capacity of the buffer. Emptying the text beforehand means a failed
     call yields an empty string and not what an earlier test left there. */
  size_t size = sizeof text;
  text[0] = 0;
  CHECK_EQ_INT(QXApproxModelGetComment(model, text, &size, NULL), 1);
  return text;
}

/* Beyond the returned pointer, callers count on the side effect: after one info_of() call they go
   on searching text directly, which holds until comment_of() or another getter overwrites it. */
static const char* info_of(const struct QXApproxModelImpl* model) {
  size_t size = sizeof text;
  text[0] = 0;
  CHECK_EQ_INT(QXApproxModelGetInfo(model, text, &size, NULL), 1);
  return text;
}

/* The submodel count chooses the shape of the result: 1 gives one joint model of the listed
   outputs, and a count equal to the list length gives one model per listed output. The refusals
   come first, then both shapes, then the flag that drops output bounds. */
static void test_split(struct QXApproxModelImpl* gp3) {
  static const struct {
    uint64_t interestCount, submodelCount;
    uint64_t interest[3];
    const char* message;
  } refused[] = {
      {2,
       0,
       {0, 1},
       "The number of requested submodels (0) must be either 1 or equal to the number of outputs of "
       "interest (2)."},
      {3,
       2,
       {0, 1, 2},
       "The number of requested submodels (2) must be either 1 or equal to the number of outputs "
       "of interest (3)."},
      {2, 2, {0, 3}, "List of outputs of interest contains at least one invalid element: 3 is ot of [0, 3) range."},
      {1, 1, {7}, "List of outputs of interest contains at least one invalid element: 7 is ot of [0, 3) range."},
  };
  struct QXApproxModelImpl* slots[3];
  /* A non-null address that is only compared, never followed. It lets the checks tell a slot left
     untouched from one that was set to NULL. */
  struct QXApproxModelImpl* const marker = (struct QXApproxModelImpl*)&slots;
  QXErrorDescriptionImpl* error = NULL;
  const uint64_t reversed[2] = {2, 0}, all[3] = {0, 1, 2}, single[1] = {0}, one = 1;
  size_t k;
  for (k = 0; k < sizeof refused / sizeof refused[0]; ++k) {
    /* The index messages begin with "List" and the count messages with "The", so the first letter
       is enough to tell which of the two checks refused the row. */
    const int indexCheck = refused[k].message[0] == 'L';
    slots[0] = slots[1] = slots[2] = marker;
    CHECK_EQ_INT(QXApproxModelSplitOutputs2(gp3, 0, refused[k].interestCount, refused[k].interest,
                                            refused[k].submodelCount, slots, &error),
                 0);
    check_error(error, 10, refused[k].message);
    /* The index check comes after the slots are emptied; the count checks before. */
    CHECK(slots[0] == (indexCheck ? NULL : marker));
    /* No row asks for more than two submodels, so the third slot has to stay untouched whichever
       check refused the call. */
    CHECK(slots[2] == marker);
  }
  /* Nothing requested: success, the slots untouched. */
  slots[0] = marker;
  /* A deliberately invalid non-null value: the check below passes only if the successful call
     itself writes NULL. The pointer must not be followed in between. The same device is used in
     later tests. */
  error = (QXErrorDescriptionImpl*)1;
  CHECK_EQ_INT(QXApproxModelSplitOutputs2(gp3, 0, 0, NULL, 0, slots, &error), 1);
  CHECK(error == NULL);
  CHECK(slots[0] == marker);
  /* A NULL list is accepted above with a count of 0 but refused here, where the count says one
     index should be read. */
  CHECK_EQ_INT(QXApproxModelSplitOutputs2(gp3, 0, 1, NULL, 1, slots, &error), 0);
  check_error(error, 10, "NULL pointer to the outputs of interest is given");
  CHECK_EQ_INT(QXApproxModelSplitOutputs2(NULL, 0, 1, single, 1, slots, &error), 0);
  check_error(error, 10, "Wrong usage.");
  CHECK_EQ_INT(QXApproxModelSplitOutputs2(gp3, 0, 1, single, 1, NULL, &error), 0);
  check_error(error, 10, "Wrong usage.");

  /* One model per output, in the order asked, each computing its output with the bits of
     the source; the source's information does not come along. */
  CHECK_EQ_INT(QXApproxModelSplitOutputs2(gp3, 0, 3, all, 3, slots, &error), 1);
  for (k = 0; k < 3; ++k) {
    CHECK(slots[k] != NULL);
    if (!slots[k]) continue;
    CHECK_EQ_INT(outputs_of(slots[k]), 1);
    /* The address of all[k] serves as a map with a single entry. For k = 1 it points at the value
       1, and as the split model has one output, nothing after that entry is read. */
    CHECK(same_outputs(slots[k], gp3, &all[k]));
    CHECK_EQ_STR(info_of(slots[k]), "");
    if (k == 1) check_reloaded(slots[k]);
    QXApproxModelFree(slots[k], NULL);
  }
  /* One joint model of outputs 2 and 0. */
  CHECK_EQ_INT(QXApproxModelSplitOutputs2(gp3, 0, 2, reversed, 1, slots, &error), 1);
  CHECK(slots[0] != NULL);
  if (slots[0]) {
    CHECK_EQ_INT(outputs_of(slots[0]), 2);
    /* The same array is the request and the map: the order asked for is the output order of the
       joint model, so its output 0 is source output 2. */
    CHECK(same_outputs(slots[0], gp3, reversed));
    check_reloaded(slots[0]);
    QXApproxModelFree(slots[0], NULL);
  }
  /* The stripping flag: a clipped copy split with it computes the unclipped values. */
  {
    /* Output 0 is capped at 0, output 1 stays free and output 2 is kept at 3.5 or above. The copy
       carries the bounds, so the source stays available as the unclipped reference. */
    struct QXApproxModelImpl* clipped =
        QXApproxModelModify(gp3, NULL, NULL, "{\"Output Variables\":[{\"max\":0},{},{\"min\":3.5}]}", NULL, &error);
    double f[3], g[3];
    CHECK(clipped != NULL);
    if (!clipped) return;
    values(clipped, 0, f);
    values(gp3, 0, g);
    CHECK(f[0] <= 0 && f[2] >= 3.5);
    /* One changed output is enough. At point 0 the trained functions give sin(0.2) + 0.04 = 0.239
       and 3 + cos(0.5) = 3.878, so the cap on output 0 acts there while the lower bound on output
       2 has nothing to do. */
    CHECK(!same_bits(f[0], g[0]) || !same_bits(f[2], g[2]));
    CHECK_EQ_INT(QXApproxModelSplitOutputs2(clipped, 0, 2, reversed, 2, slots, &error), 1);
    /* Slot 0 holds source output 2, the first index asked for. Without the flag its lower bound of
       3.5 travels with the split model. */
    values(slots[0], 0, f);
    CHECK(f[0] >= 3.5);
    QXApproxModelFree(slots[0], NULL);
    QXApproxModelFree(slots[1], NULL);
    CHECK_EQ_INT(
        QXApproxModelSplitOutputs2(clipped, QX_APPROX_SPLIT_REMOVE_OUTPUT_CONSTRAINTS, 1, &one, 1, slots, &error), 1);
    CHECK(same_outputs(slots[0], gp3, &one));
    QXApproxModelFree(slots[0], NULL);
    /* The joint model of all three outputs covers the two bounded ones, while the split before it
       took the output that had no bounds. */
    CHECK_EQ_INT(
        QXApproxModelSplitOutputs2(clipped, QX_APPROX_SPLIT_REMOVE_OUTPUT_CONSTRAINTS, 3, all, 1, slots, &error), 1);
    CHECK(same_outputs(slots[0], gp3, all));
    QXApproxModelFree(slots[0], NULL);
    QXApproxModelFree(clipped, NULL);
  }
}

/* A model without recorded submodels, and a stored model whose one recorded submodel is not
   found in its function. */
static void test_submodels(const struct QXApproxModelImpl* gp3) {
  struct QXApproxModelImpl* slots[2];
  struct QXApproxModelImpl* const marker = (struct QXApproxModelImpl*)&slots;
  QXErrorDescriptionImpl* error = NULL;
  char path[4096];
  FILE* file;
  long length;
  unsigned char* data;
  QXModelLoaderImpl* loader;
  struct QXApproxModelImpl* details;
  CHECK(QXApproxModelUnsafeFindSubmodel(gp3, 0, &error) == NULL);
  check_error(error, 10, "Submodel index 0 is out of valid range [0, 0)");
  CHECK(QXApproxModelUnsafeFindSubmodel(NULL, 0, &error) == NULL);
  check_error(error, 10, "Wrong usage.");
  slots[0] = slots[1] = marker;
  error = (QXErrorDescriptionImpl*)1;
  /* An empty range is accepted even though 4 lies beyond the number of recorded submodels, which
     is zero. There is nothing to look up, so no slot is written. */
  CHECK_EQ_INT(QXApproxModelUnsafeSubmodelsRange(gp3, 4, 4, slots, &error), 1);
  CHECK(error == NULL);
  CHECK(slots[0] == marker);
  /* The ends are given in reverse, 2 and then 0, and the message shows them ordered as [0, 2). The
     two slots of that range are emptied before the refusal, unlike in the empty-range call above. */
  CHECK_EQ_INT(QXApproxModelUnsafeSubmodelsRange(gp3, 2, 0, slots, &error), 0);
  check_error(error, 10, "Submodel range [0, 2) is out of valid range [0, 0)");
  CHECK(slots[0] == NULL && slots[1] == NULL);
  CHECK_EQ_INT(QXApproxModelUnsafeSubmodelsRange(gp3, 0, 1, NULL, &error), 0);
  check_error(error, 10, "Wrong usage.");

  snprintf(path, sizeof path, "%s/gp-details-model.bin", fixtures);
  file = fopen(path, "rb");
  CHECK(file != NULL);
  if (!file) return;
  /* The stored model is binary and may hold zero bytes, so its length comes from the file position
     at the end and not from the content. */
  fseek(file, 0, SEEK_END);
  length = ftell(file);
  fseek(file, 0, SEEK_SET);
  data = (unsigned char*)malloc((size_t)length);
  CHECK_EQ_INT(fread(data, 1, (size_t)length, file), length);
  fclose(file);
  loader = QXApproxModelLoaderNew();
  details = QXApproxModelLoaderLoad(loader, data, (size_t)length);
  CHECK(details != NULL);
  if (details) {
    /* Its submodel names no outputs: no part of the function matches it. */
    error = (QXErrorDescriptionImpl*)1;
    /* NULL alone is ambiguous. A valid index whose submodel is not found leaves the error NULL,
       while an index out of range sets it, so a caller has to look at both. */
    CHECK(QXApproxModelUnsafeFindSubmodel(details, 0, &error) == NULL);
    CHECK(error == NULL);
    CHECK(QXApproxModelUnsafeFindSubmodel(details, 1, &error) == NULL);
    check_error(error, 10, "Submodel index 1 is out of valid range [0, 1)");
    slots[0] = marker;
    /* The range call succeeds as a whole when a submodel in it is not found; its slot is set to
       NULL, so each slot needs a test before use. */
    CHECK_EQ_INT(QXApproxModelUnsafeSubmodelsRange(details, 0, 1, slots, &error), 1);
    CHECK(slots[0] == NULL);
    QXApproxModelFree(details, NULL);
  }
  QXApproxModelLoaderFree(loader);
  free(data);
}

static void test_modify(struct QXApproxModelImpl* gp3) {
  static const char* const flagRefusal =
      "Invalid \"strip\" parameter is given: string or iterable of strings (\"ae\" or \"smoothing\" or "
      "\"output_bounds\") is expected: strip is given.";
  /* Used both as the list of outputs to split off and as the identity map when two-output models
     are compared. */
  const uint64_t pair[2] = {0, 1};
  struct QXApproxModelImpl *gp2 = NULL, *copy, *again, *plain;
  QXErrorDescriptionImpl* error = NULL;
  double f[3], g[3], h[3];
  size_t size;
  short present = 0;
  int p, clippedSomewhere = 0, equal = 1;
  CHECK_EQ_INT(QXApproxModelSplitOutputs2(gp3, 0, 2, pair, 1, &gp2, &error), 1);
  if (!gp2) return;

  /* New texts on the copy; the source keeps its own. */
  copy = QXApproxModelModify(gp2, "new comment", "notes", "{\"Input Variables\":[{},{}]}", NULL, &error);
  CHECK(copy != NULL);
  CHECK(error == NULL);
  CHECK_EQ_STR(comment_of(copy), "new comment");
  /* The size is passed by pointer as the buffer's capacity, so it is set again before each getter
     call instead of trusting what the last one left in it. */
  size = sizeof text;
  CHECK_EQ_INT(QXApproxModelGetAnnotations(copy, text, &size, NULL), 1);
  CHECK_EQ_STR(text, "notes");
  size = sizeof text;
  CHECK_EQ_INT(QXApproxModelGetMetainfo(copy, text, &size, NULL), 1);
  CHECK_EQ_STR(text, "{\"Input Variables\":[{},{}]}");
  CHECK_EQ_STR(comment_of(gp2), "");
  CHECK(same_outputs(copy, gp2, pair));
  /* An empty string is a value, not an absent argument: it clears the comment on the new copy,
     while the model it was copied from keeps "new comment". */
  again = QXApproxModelModify(copy, "", NULL, NULL, NULL, &error);
  CHECK_EQ_STR(comment_of(again), "");
  CHECK_EQ_STR(comment_of(copy), "new comment");
  QXApproxModelFree(again, NULL);
  QXApproxModelFree(copy, NULL);

  /* Refusals. */
  CHECK(QXApproxModelModify(gp2, NULL, NULL, NULL, "strip", &error) == NULL);
  check_error(error, 10, flagRefusal);
  CHECK(QXApproxModelModify(gp2, NULL, NULL, "{", NULL, &error) == NULL);
  check_error(error, 10, "Failed to parse model metainfo: Missing a name for object member. (1)");
  /* The model has two outputs, so the three entries here make a lower-bound vector of length 3.
     The length is checked even though the first two entries set nothing. */
  CHECK(QXApproxModelModify(gp2, NULL, NULL, "{\"Output Variables\":[{},{},{\"min\":1}]}", NULL, &error) == NULL);
  check_error(error, 10, "Invalid lower bound length: 3 (0 or 2 expected)");
  CHECK(QXApproxModelModify(NULL, NULL, NULL, NULL, NULL, &error) == NULL);
  check_error(error, 10, "Wrong usage.");
  /* With the bounds stripped the metainfo is stored unread. */
  copy = QXApproxModelModify(gp2, NULL, NULL, "{", "output_bounds", &error);
  /* The same text "{" was refused a few lines above without the strip flag, so what is read back
     proves that no parser looked at it. */
  CHECK(copy != NULL);
  size = sizeof text;
  CHECK_EQ_INT(QXApproxModelGetMetainfo(copy, text, &size, NULL), 1);
  CHECK_EQ_STR(text, "{");
  QXApproxModelFree(copy, NULL);

  /* Bounds from the metainfo: output 0 from below at 0, output 1 from above at 1; a second
     modification replaces them, an empty list removes them, a metainfo without the list
     keeps them. */
  copy = QXApproxModelModify(gp2, NULL, NULL, "{\"Output Variables\":[{\"min\":0},{\"max\":1}]}", NULL, &error);
  CHECK(copy != NULL);
  if (!copy) return;
  /* The second maximum is a string and not a number, so it sets no bound. As a new list replaces
     the former one entirely, output 1 also loses its old cap at 1 and returns to the values of the
     unclipped model. */
  again =
      QXApproxModelModify(copy, NULL, NULL, "{\"Output Variables\":[{\"min\":-0.5},{\"max\":\"x\"}]}", NULL, &error);
  plain = QXApproxModelModify(copy, NULL, NULL, "{\"Output Variables\":[]}", NULL, &error);
  for (p = 0; p < POINTS; ++p) {
    double u[3];
    values(gp2, p, f);
    values(copy, p, g);
    values(again, p, h);
    values(plain, p, u);
    /* Expected values are rebuilt from the unclipped model. At point 1 the trained function is
       sin(-1.4) + 0.16 = -0.825, so the copy bounded at 0 should give 0.0 and the one bounded at
       -0.5 should give -0.5. */
    CHECK(same_bits(g[0], f[0] < 0 ? 0.0 : f[0]));
    CHECK(same_bits(g[1], f[1] > 1 ? 1.0 : f[1]));
    CHECK(same_bits(h[0], f[0] < -0.5 ? -0.5 : f[0]));
    CHECK(same_bits(h[1], f[1]));
    equal &= same_bits(u[0], f[0]) && same_bits(u[1], f[1]);
    /* Guards against an empty proof: were the model within the bounds at all five points, the
       comparisons above would hold without any clipping. */
    clippedSomewhere |= f[0] < 0 || f[1] > 1;
  }
  CHECK(clippedSomewhere);
  CHECK(equal);
  QXApproxModelFree(plain, NULL);
  plain = QXApproxModelModify(copy, NULL, NULL, "{}", NULL, &error);
  CHECK(same_outputs(plain, copy, pair));
  QXApproxModelFree(plain, NULL);
  /* Two empty entries also remove the bounds, whereas the metainfo "{}" just above, which has no
     output list, keeps them. */
  plain = QXApproxModelModify(copy, NULL, NULL, "{\"Output Variables\":[{},{}]}", NULL, &error);
  CHECK(same_outputs(plain, gp2, pair));
  QXApproxModelFree(plain, NULL);
  plain = QXApproxModelModify(copy, NULL, NULL, NULL, "output_bounds", &error);
  CHECK(same_outputs(plain, gp2, pair));
  QXApproxModelFree(plain, NULL);
  check_reloaded(again);
  QXApproxModelFree(again, NULL);

  /* Stripping the accuracy evaluation. */
  again = QXApproxModelModify(copy, NULL, NULL, NULL, "[\"ae\", \"smoothing\"]", &error);
  CHECK(again != NULL);
  if (again) {
    CHECK_EQ_INT(QXApproxModelHasFeature(again, QX_APPROX_FEATURE_ACCURACY_EVALUATION, &present, NULL), 1);
    CHECK_EQ_INT(present, 0);
    /* The comparison is with the bounded copy, not with the unbounded model: "output_bounds" is
       not among the flags, so the clipping has to survive. */
    CHECK(same_outputs(again, copy, pair));
    QXApproxModelFree(again, NULL);
  }
  QXApproxModelFree(copy, NULL);
  QXApproxModelFree(gp2, NULL);
}

static void test_smoothing(const struct QXApproxModelImpl* gp3, const struct QXApproxModelImpl* rsm) {
  /* Factors form a matrix of outputs by inputs. One row is repeated for the three outputs and one
     column for both inputs; leading is the distance in doubles between rows. In the third case
     rows start at positions 0, 2 and 4, giving 0.1, 0.2 and 0.3, and the nines between them must
     not be read. */
  static const struct {
    uint64_t rows, columns, leading;
    double factors[6];
    const char* recorded;
  } cases[] = {
      {1, 1, 1, {0.5}, "\"Smoothness Factor\": [[0.5, 0.5], [0.5, 0.5], [0.5, 0.5]]"},
      {1, 2, 2, {0.25, 0.75}, "\"Smoothness Factor\": [[0.25, 0.75], [0.25, 0.75], [0.25, 0.75]]"},
      {3, 1, 2, {0.1, 9, 0.2, 9, 0.3}, "\"Smoothness Factor\": [[0.1, 0.1], [0.2, 0.2], [0.3, 0.3]]"},
      {3, 2, 2, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, "\"Smoothness Factor\": [[0.1, 0.2], [0.3, 0.4], [0.5, 0.6]]"},
  };
  QXErrorDescriptionImpl* error = NULL;
  const uint64_t all[3] = {0, 1, 2};
  double before[3], after[3];
  size_t k;
  values(gp3, 1, before);
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    short smoothed = 0;
    struct QXApproxModelImpl* copy = QXApproxModelAnisotropicSmoothing(gp3, cases[k].rows, cases[k].columns,
                                                                       cases[k].factors, cases[k].leading, &error);
    CHECK(copy != NULL);
    if (!copy) {
      check_error(error, 0, NULL);
      continue;
    }
    /* This call also fills the shared text, which the diagnostic print and the next check read
       without fetching the information again. */
    CHECK(strstr(info_of(copy), cases[k].recorded) != NULL);
    if (!strstr(text, cases[k].recorded)) fprintf(stderr, "  info: %s\n", text);
    CHECK(strstr(text, "\"Smoothness Available\": true") != NULL);
    CHECK_EQ_INT(QXApproxModelHasFeature(copy, QX_APPROX_FEATURE_SMOOTHED, &smoothed, NULL), 1);
    CHECK_EQ_INT(smoothed, 1);
    if (k == 0) check_reloaded(copy);
    QXApproxModelFree(copy, NULL);
  }
  /* The source is unchanged. */
  values(gp3, 1, after);
  CHECK(same_bits(before[0], after[0]) && same_bits(before[2], after[2]));
  CHECK(strstr(info_of(gp3), cases[0].recorded) == NULL);
  CHECK(same_outputs(gp3, gp3, all));

  CHECK(QXApproxModelAnisotropicSmoothing(gp3, 0, 0, NULL, 0, &error) == NULL);
  check_error(error, 10, "Wrong usage.");
  {
    const double two[2] = {0.5, 0.5};
    /* The request itself is well formed, with one row, one column and a valid factor, so the
       refusal comes from the kind of model. */
    CHECK(QXApproxModelAnisotropicSmoothing(rsm, 1, 1, two, 1, &error) == NULL);
    check_error(error, 10, "This model doesn't support anisotropic smoothing");
  }
}

/* A copy of model (texts and all) to edit in place. */
static struct QXApproxModelImpl* copy_of(const struct QXApproxModelImpl* model) {
  QXErrorDescriptionImpl* error = NULL;
  /* With every text and flag absent the modification changes nothing, which makes it a plain copy.
     The caller frees it. */
  struct QXApproxModelImpl* copy = QXApproxModelModify(model, NULL, NULL, NULL, NULL, &error);
  CHECK(copy != NULL);
  return copy;
}

/* Whether the model gives numbers at point p (else all NaN). */
static int valid_at(const struct QXApproxModelImpl* model, int p) {
  double f[3];
  values(model, p, f);
  /* A domain restricts points, not single outputs, so the first and the last output have to be NaN
     together. The local array limits this helper to models of three outputs. */
  CHECK(isnan(f[0]) == isnan(f[outputs_of(model) - 1]));
  return !isnan(f[0]);
}

static void test_input_domains(const struct QXApproxModelImpl* gp3) {
  /* The box [-1, 0.5] x [-1, 1] stored column by column (row stride 8, column stride 16). */
  static const double box[4] = {-1.0, 0.5, -1.0, 1.0};
  /* Strides are in bytes. Element (row, column) of the box lies at 8 * row + 16 * column, so row 0
     is the lower corner (-1, -1) and row 1 the upper corner (0.5, 1). */
  static const uint64_t boxShape[2] = {2, 2}, boxStrides[2] = {8, 16}, tall[2] = {3, 2}, rowMajor[2] = {16, 8};
  static const uint64_t badStrides[2] = {12, 8};
  /* The unit disc around the origin. */
  static const double disc[6] = {0, 0, 1, 0, 0, 1};
  static const uint64_t discShape[2] = {3, 2}, wide[2] = {2, 3}, one = 1;
  /* The rows also pin the order of the checks: the "xor" row lacks its data too, yet the combine
     name is what gets reported. "Ellipsoid" with "Or" is refused for its shape alone, so the
     letter case of names does not matter. A missing stride array is reported as missing data. */
  static const struct {
    const char *operation, *combine;
    const uint64_t *shape, *strides;
    const double* data;
    uint64_t categoricalCount;
    const char* message;
  } refused[] = {
      {NULL, "and", boxShape, boxStrides, box, 0, "NULL pointer to the input domain operation is given."},
      {"box", NULL, boxShape, boxStrides, box, 0, "NULL pointer to the logical combine operation is given."},
      {"box", "xor", NULL, NULL, NULL, 0, "Invalid or unsupported logical combine operation is given: \"xor\""},
      {"box", "or", boxShape, NULL, box, 0, "NULL pointer to the input domain data is given."},
      {"box", "or", boxShape, badStrides, box, 0, "The byte strides of an array of doubles must be multiples of 8."},
      {"box", "and", boxShape, boxStrides, box, 2,
       "NULL pointer to the 2-dimensional vector of categorical variables is given."},
      {"box", "and", tall, rowMajor, disc, 0, "Invalid dimensionality of the box limit data: 3-by-2 (2-by-2 expected)"},
      {"Ellipsoid", "Or", wide, rowMajor, disc, 0,
       "Invalid dimensionality of the ellipsoid limit data: 2-by-3 (3-by-2 expected)"},
      {"sphere", "and", discShape, rowMajor, disc, 0,
       "Invalid or unsupported input domain operation is given: \"sphere\""},
  };
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl *boxed = copy_of(gp3), *round = copy_of(gp3), *merged = copy_of(gp3), *bare;
  const struct QXApproxModelImpl* others[3];
  const uint64_t all[3] = {0, 1, 2};
  size_t k;
  int p;
  for (k = 0; k < sizeof refused / sizeof refused[0]; ++k) {
    CHECK_EQ_INT(QXApproxModelUnsafeSetInputDomain(boxed, refused[k].operation, refused[k].combine, refused[k].shape,
                                                   refused[k].data, refused[k].strides, refused[k].categoricalCount,
                                                   NULL, 1, &error),
                 0);
    check_error(error, 10, refused[k].message);
    /* Each refusal is followed by a full comparison, so a call that fails halfway and leaves part
       of a limit behind would be caught. */
    CHECK(same_outputs(boxed, gp3, all));
  }
  CHECK_EQ_INT(QXApproxModelUnsafeSetInputDomain(NULL, "reset", NULL, NULL, NULL, NULL, 0, NULL, 0, &error), 0);
  check_error(error, 10, "Wrong usage.");

  /* A box and a disc: points inside evaluate as before, the others give NaN; the two joined
     by "or" on a third copy accept the points of either. */
  CHECK_EQ_INT(QXApproxModelUnsafeSetInputDomain(boxed, "Box", "AND", boxShape, box, boxStrides, 0, NULL, 1, &error),
               1);
  /* Combining by "or" with a model that has no limits yet makes the disc the whole domain; it is
     not joined with "everything allowed", which would leave all points valid. */
  CHECK_EQ_INT(
      QXApproxModelUnsafeSetInputDomain(round, "ellipsoid", "or", discShape, disc, rowMajor, 0, NULL, 1, &error), 1);
  for (p = 0; p < POINTS; ++p) {
    const double a = points[p][0], b = points[p][1];
    /* Points 0, 1 and 3 lie in both shapes. Point 2 is outside the box, as 0.8 > 0.5, but inside
       the disc, as 0.64 + 0.09 = 0.73. Point 4 is in neither, so every case except box alone is
       covered. */
    const int inBox = a >= -1 && a <= 0.5 && b >= -1 && b <= 1, inDisc = a * a + b * b <= 1;
    CHECK_EQ_INT(valid_at(boxed, p), inBox);
    CHECK_EQ_INT(valid_at(round, p), inDisc);
  }
  CHECK(!valid_at(boxed, 2) && valid_at(boxed, 0));
  others[0] = NULL;
  others[1] = boxed;
  others[2] = round;
  /* With a count of 1 only the NULL entry is seen. It is skipped, and the model keeps its
     unlimited domain. */
  CHECK_EQ_INT(QXApproxModelUnsafeMergeInputDomains(merged, 1, others, &error), 1);
  CHECK(same_outputs(merged, gp3, all));
  CHECK_EQ_INT(QXApproxModelUnsafeSetInputDomain(merged, "box", "and", boxShape, box, boxStrides, 0, NULL, 1, &error),
               1);
  /* The copy now has the box as its own limit, and merging the list widens it: the disc brings
     point 2 back in, while point 4 stays out. */
  CHECK_EQ_INT(QXApproxModelUnsafeMergeInputDomains(merged, 3, others, &error), 1);
  for (p = 0; p < POINTS; ++p) CHECK_EQ_INT(valid_at(merged, p), valid_at(boxed, p) || valid_at(round, p));
  CHECK(valid_at(merged, 2) && !valid_at(merged, 4));
  check_reloaded(merged);
  CHECK_EQ_INT(QXApproxModelUnsafeMergeInputDomains(merged, 1, NULL, &error), 0);
  check_error(error, 10, "Wrong usage.");

  /* A limit that leaves input 1 free: the box of input 0 alone decides. */
  bare = copy_of(gp3);
  CHECK_EQ_INT(QXApproxModelUnsafeSetInputDomain(bare, "box", "and", boxShape, box, boxStrides, 1, &one, 1, &error), 1);
  /* Input 0 is 0.1 and -0.7 at points 0 and 1, inside [-1, 0.5], and 0.8 at point 2, outside it. */
  CHECK(valid_at(bare, 0) && !valid_at(bare, 2) && valid_at(bare, 1));
  QXApproxModelFree(bare, NULL);

  /* Reset takes the limits away; on a model without any it changes nothing. */
  CHECK_EQ_INT(QXApproxModelUnsafeSetInputDomain(boxed, "RESET", NULL, NULL, NULL, NULL, 0, NULL, 0, &error), 1);
  CHECK(same_outputs(boxed, gp3, all));
  CHECK_EQ_INT(QXApproxModelUnsafeSetInputDomain(boxed, "reset", NULL, NULL, NULL, NULL, 0, NULL, 0, &error), 1);
  CHECK(same_outputs(boxed, gp3, all));
  QXApproxModelFree(boxed, NULL);
  QXApproxModelFree(round, NULL);
  QXApproxModelFree(merged, NULL);
}

/* The half-distance radius of the ball around restricted point c: distances weighted per input
   by 1 / the population deviation of both sets together. */
static double expected_radius(const double (*valid)[2], int nv, const double (*restricted)[2], int nr, int c,
                              double* weights) {
  /* Recomputes the radius independently of the library, so a check against it compares two
     calculations. The weights are handed back because the caller needs them to turn a weighted
     distance into input units. */
  int i, k;
  double best = HUGE_VAL;
  for (k = 0; k < 2; ++k) {
    double mean = 0, squares = 0;
    for (i = 0; i < nv; ++i) mean += valid[i][k];
    for (i = 0; i < nr; ++i) mean += restricted[i][k];
    mean /= nv + nr;
    for (i = 0; i < nv; ++i) squares += (valid[i][k] - mean) * (valid[i][k] - mean);
    for (i = 0; i < nr; ++i) squares += (restricted[i][k] - mean) * (restricted[i][k] - mean);
    /* The variance divides by the full count of points and not by one less. For the test data
       input 0 has variance 0.3056 and weight 1.809, input 1 has variance 0.2292 and weight 2.089. */
    weights[k] = 1.0 / sqrt(squares / (nv + nr));
  }
  for (i = 0; i < nv; ++i) {
    const double a = weights[0] * (valid[i][0] - restricted[c][0]), b = weights[1] * (valid[i][1] - restricted[c][1]);
    /* A valid point at the same place would make the radius zero, so squared distances up to 1e-20
       are passed over. For restricted point 0 the nearest remaining one is (0, 0) at squared
       distance 1.909, which gives a radius of 0.5 * 1.382 = 0.691. */
    if (a * a + b * b > 1e-20 && a * a + b * b < best) best = a * a + b * b;
  }
  return 0.5 * sqrt(best);
}

static void test_validity_domain(const struct QXApproxModelImpl* gp3) {
  /* The second valid point coincides with restricted point 0 and is not counted for it. */
  static const double valid[4][2] = {{0.0, 0.0}, {0.5, 0.5}, {-0.5, 0.25}, {0.75, -0.5}};
  static const double restricted[2][2] = {{0.5, 0.5}, {-0.75, -0.75}};
  /* The restricted points stored column by column. */
  static const double columns[4] = {0.5, -0.75, 0.5, -0.75};
  static const uint64_t validStrides[2] = {16, 8}, columnStrides[2] = {8, 16}, odd[2] = {16, 12};
  /* The point stride of a single point is not read. */
  static const uint64_t single[2] = {12, 8};
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model = copy_of(gp3);
  const uint64_t all[3] = {0, 1, 2};
  double weights[2], f[3];
  int c;
  /* The points are given but their strides are not, and this is refused in the same way as a
     missing matrix. */
  CHECK_EQ_INT(QXApproxModelUnsafeRestrictValidityDomain(model, 1, 1, valid[0], NULL, 0, NULL, NULL, &error), 0);
  check_error(error, 10, "NULL pointer to the valid points matrix is given.");
  CHECK_EQ_INT(QXApproxModelUnsafeRestrictValidityDomain(model, 0, 0, NULL, NULL, 2, NULL, columnStrides, &error), 0);
  check_error(error, 10, "NULL pointer to the restricted points matrix is given.");
  /* Other calls in this test pass 0 as the action; the points here are valid, so the code is the
     sole reason for the refusal. */
  CHECK_EQ_INT(QXApproxModelUnsafeRestrictValidityDomain(model, 1, 4, valid[0], validStrides, 0, NULL, NULL, &error),
               0);
  check_error(error, 10, "Invalid or unsupported 'action' code is given: 1");
  CHECK_EQ_INT(QXApproxModelUnsafeRestrictValidityDomain(model, 0, 0, NULL, NULL, 0, NULL, NULL, &error), 0);
  check_error(error, 10, "No validity domain restrictions are given.");
  CHECK_EQ_INT(QXApproxModelUnsafeRestrictValidityDomain(model, 0, 4, valid[0], odd, 0, NULL, NULL, &error), 0);
  check_error(error, 10, "The byte strides of an array of doubles must be multiples of 8.");
  CHECK_EQ_INT(QXApproxModelUnsafeRestrictValidityDomain(NULL, 0, 4, valid[0], validStrides, 0, NULL, NULL, &error), 0);
  check_error(error, 10, "Wrong usage.");
  /* Valid points alone restrict nothing. */
  CHECK_EQ_INT(QXApproxModelUnsafeRestrictValidityDomain(model, 0, 4, valid[0], validStrides, 0, NULL, NULL, &error),
               1);
  CHECK(same_outputs(model, gp3, all));

  CHECK_EQ_INT(
      QXApproxModelUnsafeRestrictValidityDomain(model, 0, 4, valid[0], validStrides, 2, columns, columnStrides, &error),
      1);
  for (c = 0; c < 2; ++c) {
    /* Along input 0 from the centre: inside the ball at 0.9 radius, outside at 1.1. */
    const double r = expected_radius(valid, 4, restricted, 2, c, weights);
    /* Dividing by the weight turns the weighted radius into units of input 0. For restricted point
       0 that is 0.691 / 1.809 = 0.382, so the two probes sit at 0.844 and 0.920. */
    const double inside[2] = {restricted[c][0] + 0.9 * r / weights[0], restricted[c][1]};
    const double outside[2] = {restricted[c][0] + 1.1 * r / weights[0], restricted[c][1]};
    /* Both weighted steps are 0.69 r, a distance of 0.976 r, so the point is just inside a round
       ball. Summing the steps instead would give 1.38 r and put it outside, so this probe fixes
       the shape of the distance. */
    const double diagonal[2] = {restricted[c][0] - 0.69 * r / weights[0], restricted[c][1] + 0.69 * r / weights[1]};
    CHECK_EQ_INT(QXApproxModelCalcF(model, inside, 1, f, 1, NULL), 1);
    CHECK(isnan(f[0]) && isnan(f[2]));
    CHECK_EQ_INT(QXApproxModelCalcF(model, diagonal, 1, f, 1, NULL), 1);
    CHECK(isnan(f[1]));
    CHECK_EQ_INT(QXApproxModelCalcF(model, outside, 1, f, 1, NULL), 1);
    CHECK(!isnan(f[0]) && !isnan(f[2]));
  }
  /* Point 4 lies far outside the training box and still evaluates: the restriction cuts balls out
     of the input space and does not confine it to the neighbourhood of the valid points. */
  CHECK(valid_at(model, 0) && valid_at(model, 4));
  check_reloaded(model);
  /* Valid points alone now take the balls away again; no valid points exclude every point. */
  CHECK_EQ_INT(QXApproxModelUnsafeRestrictValidityDomain(model, 0, 4, valid[0], validStrides, 0, NULL, NULL, &error),
               1);
  CHECK(same_outputs(model, gp3, all));
  CHECK_EQ_INT(QXApproxModelUnsafeRestrictValidityDomain(model, 0, 0, NULL, NULL, 1, restricted[1], single, &error), 1);
  for (c = 0; c < POINTS; ++c) CHECK(!valid_at(model, c));
  QXApproxModelFree(model, NULL);
}

static void test_output_transform(struct QXApproxModelImpl* gp3) {
  static const char* const lnp1 = "{\"QXApprox/OutputTransformation\": [\"lnp1\", \"none\", \"none\"]}";
  QXErrorDescriptionImpl* error = NULL;
  const uint64_t all[3] = {0, 1, 2}, rest[2] = {1, 2};
  struct QXApproxModelImpl *wrapped, *pretransformed, *plain;
  size_t count = 7;
  int p;
  /* The mode 1 applies the inverse of the named transformation to the model's output, and the mode
     0 below applies the transformation itself. The checks in the loop write out both formulas. */
  wrapped = QXApproxModelUnsafeWrapOutputTransform(gp3, 1, lnp1, &error);
  pretransformed = QXApproxModelUnsafeWrapOutputTransform(gp3, 0, lnp1, &error);
  CHECK(wrapped != NULL && pretransformed != NULL);
  if (!wrapped || !pretransformed) return;
  for (p = 0; p < POINTS; ++p) {
    double f[3], w[3], t[3];
    values(gp3, p, f);
    values(wrapped, p, w);
    values(pretransformed, p, t);
    /* Sign and size are handled apart so that negative values work. A model value of -0.825
       becomes -(exp(0.825) - 1) = -1.282 in the wrapped copy and -log(1.825) = -0.602 in the
       other. */
    CHECK_NEAR(w[0], copysign(exp(fabs(f[0])) - 1.0, f[0]), 1e-15);
    CHECK_NEAR(t[0], copysign(log(fabs(f[0]) + 1.0), f[0]), 1e-15);
    /* Outputs marked "none" have to pass through with unchanged bits, so no tolerance is allowed
       for them. */
    CHECK(same_bits(w[1], f[1]) && same_bits(t[2], f[2]));
  }
  {
    /* Outputs 1 and 2 of the wrapped copy, split off, keep the source's bits. */
    struct QXApproxModelImpl* pair = NULL;
    CHECK_EQ_INT(QXApproxModelSplitOutputs2(wrapped, 0, 2, rest, 1, &pair, &error), 1);
    CHECK(same_outputs(pair, gp3, rest));
    QXApproxModelFree(pair, NULL);
  }
  /* The copy keeps the information and loses the validation results. */
  CHECK(strstr(info_of(wrapped), "\"Technique\": \"GP\"") != NULL);
  /* The count was preset to 7, so reading 0 shows that the call wrote it. */
  CHECK_EQ_INT(QXApproxModelValidationResultCount(wrapped, 1, &count, NULL), 1);
  CHECK_EQ_INT(count, 0);
  check_reloaded(wrapped);
  QXApproxModelFree(wrapped, NULL);
  QXApproxModelFree(pretransformed, NULL);
  /* Without options, or with "none" everywhere, both modes give the source's values. */
  plain = QXApproxModelUnsafeWrapOutputTransform(gp3, 1, NULL, &error);
  CHECK(plain != NULL && same_outputs(plain, gp3, all));
  QXApproxModelFree(plain, NULL);
  plain = QXApproxModelUnsafeWrapOutputTransform(gp3, 0, "{\"QXApprox/OutputTransformation\": \"none\"}", &error);
  CHECK(plain != NULL && same_outputs(plain, gp3, all));
  QXApproxModelFree(plain, NULL);

  CHECK(QXApproxModelUnsafeWrapOutputTransform(NULL, 1, NULL, &error) == NULL);
  check_error(error, 10, "NULL pointer to the model is given.");
  CHECK(QXApproxModelUnsafeWrapOutputTransform(gp3, 1, "{", &error) == NULL);
  /* No exact text is compared here, since the message goes on with the parser's own detail; the
     next line looks for the fixed part alone. */
  check_error(error, 10, NULL);
  CHECK(strstr(check_error_text, "Failed to parse JSON options list") != NULL);
  CHECK(QXApproxModelUnsafeWrapOutputTransform(gp3, 1, "{\"QXApprox/OutputTransformation\": [\"lnp1\", \"none\"]}",
                                               &error) == NULL);
  /* A list of the wrong length is an error in an option value and has the code 6, while malformed
     JSON above has the code 10. */
  check_error(error, 6,
              "Invalid \"QXApprox/OutputTransformation\"=\"[\"lnp1\",\"none\"]\" vector option length: 2 (3 expected)");
}

/* Collects the lines of one finalizing call, separated by '|'. It has to be emptied before each
   use, or lines of an earlier call would stay in front. */
static char log_text[4096];

static void log_line(const char* level, const char* line) {
  CHECK_EQ_STR(level, "info");
  /* The 2 bytes held back are for the separator added next and for the terminating zero. */
  strncat(log_text, line, sizeof log_text - strlen(log_text) - 2);
  strcat(log_text, "|");
}

/* The index of the internal-validation entry of that name, or -1. */
static long iv_index(const struct QXApproxModelImpl* model, const char* name) {
  /* The index is the position in this particular model, so it must not be carried over to another
     one. When the count cannot be read it stays 0 and the answer is -1, as for a missing name. */
  size_t count = 0, k;
  QXApproxModelIVResultCount(model, &count, NULL);
  for (k = 0; k < count; ++k) {
    char buffer[256];
    size_t size = sizeof buffer;
    if (QXApproxModelIVResultName(model, k, buffer, &size, NULL) == 1 && strcmp(buffer, name) == 0) return (long)k;
  }
  return -1;
}

/* The matrix (or vector, as one row) entry of that name into data (at most 256 values). */
static void iv_read(const struct QXApproxModelImpl* model, const char* name, double* data, size_t* rows, size_t* cols) {
  const long k = iv_index(model, name);
  /* The dimension count goes in as the capacity of the shape array, 2, and comes back as the true
     one. */
  size_t ndim = 2, shape[2] = {0, 0}, strides[2];
  *rows = *cols = 0;
  CHECK(k >= 0);
  /* A missing entry leaves data untouched and both sizes 0, so loops bounded by the sizes do
     nothing. */
  if (k < 0) return;
  CHECK_EQ_INT(QXApproxModelIVResultShape(model, (size_t)k, &ndim, shape, NULL), 1);
  /* A vector of length 3 arrives as shape {3} and becomes {1, 3}. The read below then passes the
     second elements of shape and strides, which again describe one dimension of 3 values set 8
     bytes apart. */
  if (ndim == 1) {
    shape[1] = shape[0];
    shape[0] = 1;
  }
  CHECK(shape[0] * shape[1] <= 256);
  /* Byte strides for a table packed row by row: with three columns a row takes 24 bytes. */
  strides[0] = 8 * shape[1];
  strides[1] = 8;
  CHECK_EQ_INT(QXApproxModelReadIVResultData(model, (size_t)k, ndim, ndim == 1 ? shape + 1 : shape,
                                             ndim == 1 ? strides + 1 : strides, data, NULL),
               1);
  *rows = shape[0];
  *cols = shape[1];
}

static void test_internal_validation(const struct QXApproxModelImpl* gp3, const struct QXApproxModelImpl* iv) {
  QXErrorDescriptionImpl* error = NULL;
  /* Three copies are edited in different ways while iv stays the untouched reference for entry
     counts, statistics and predictions. */
  struct QXApproxModelImpl *target = copy_of(gp3), *kept = copy_of(iv), *narrowed = copy_of(iv);
  double x[256], before[256], after[256], reference[256], stat[256];
  size_t n, d, rows, cols, count = 0, ivCount = 0, i, j;
  const uint64_t strides[2] = {16, 8};
  double maxResidual[3] = {0, 0, 0};
  CHECK_EQ_INT(QXApproxModelIVResultCount(iv, &ivCount, NULL), 1);
  CHECK(ivCount > 5);
  CHECK(iv_index(iv, "Dataset:Predicted Output") >= 0);

  /* Copying: the results of the source, or none. */
  CHECK_EQ_INT(QXApproxModelUnsafeCopyInternalValidationInfo(target, iv, &error), 1);
  CHECK_EQ_INT(QXApproxModelIVResultCount(target, &count, NULL), 1);
  CHECK_EQ_INT(count, ivCount);
  /* gp3 was trained without internal validation, so copying from it leaves the target empty: the
     copy replaces earlier results and does not add to them. */
  CHECK_EQ_INT(QXApproxModelUnsafeCopyInternalValidationInfo(target, gp3, &error), 1);
  CHECK_EQ_INT(QXApproxModelIVResultCount(target, &count, NULL), 1);
  CHECK_EQ_INT(count, 0);
  CHECK_EQ_INT(QXApproxModelUnsafeCopyInternalValidationInfo(NULL, iv, &error), 0);
  check_error(error, 10, "Wrong usage.");
  /* Nothing to finalize. */
  CHECK_EQ_INT(QXApproxModelUnsafeFinalizeIVStatistics(target, 0, NULL, &error), 1);
  CHECK_EQ_INT(QXApproxModelUnsafeFinalizeIVStatistics(NULL, 0, NULL, &error), 0);
  check_error(error, 10, "Wrong usage.");

  /* Every point inside the domain: the statistics stay, the dataset goes. */
  log_text[0] = 0;
  /* The second argument decides about the stored dataset: with 0 the "Dataset:" entries are
     removed, with 1, as used further down, they stay. */
  CHECK_EQ_INT(QXApproxModelUnsafeFinalizeIVStatistics(kept, 0, log_line, &error), 1);
  /* One line only: the data was looked at but nothing had to be recomputed. The narrowed model
     below logs a second line about the update. */
  CHECK_EQ_STR(log_text, "\nChecking internal validation data...|");
  CHECK_EQ_INT(QXApproxModelIVResultCount(kept, &count, NULL), 1);
  CHECK(count < ivCount && count > 0);
  CHECK(iv_index(kept, "Dataset:Predicted Output") < 0 && iv_index(kept, "Dataset:Validation Input") < 0);
  iv_read(kept, "Componentwise:RMS", after, &rows, &cols);
  iv_read(iv, "Componentwise:RMS", before, &rows, &cols);
  CHECK(same_bits(after[0], before[0]) && same_bits(after[2], before[2]));

  /* Point 3 cut out of the validity domain: its predictions become NaN and the statistics
     follow; the source's stored predictions stay. */
  iv_read(iv, "Dataset:Validation Input", x, &n, &d);
  CHECK_EQ_INT(d, 2);
  CHECK(n > 4);
  /* The shifting below assumes two inputs and at least one row after row 3, so it must not run on
     a table of another shape. */
  if (n <= 4 || d != 2) return;
  /* Row 3 is put behind the table before the shift overwrites it. With n = 24 it goes from
     position 6 to 48, then 20 rows move from position 8 to 6. The first 23 rows are then the valid
     points and row 24 is the restricted one. The order of the two moves matters. */
  memmove(x + 2 * n, x + 6, 2 * sizeof(double));
  memmove(x + 6, x + 8, 2 * (n - 4) * sizeof(double));
  CHECK_EQ_INT(QXApproxModelUnsafeRestrictValidityDomain(narrowed, 0, n - 1, x, strides, 1, x + 2 * n, strides, &error),
               1);
  iv_read(iv, "Dataset:Predicted Output", before, &rows, &cols);
  /* The true outputs share the row order of the predictions, so the residuals can be formed
     element by element. */
  iv_read(iv, "Dataset:Validation Output", reference, &rows, &cols);
  log_text[0] = 0;
  CHECK_EQ_INT(QXApproxModelUnsafeFinalizeIVStatistics(narrowed, 1, log_line, &error), 1);
  CHECK_EQ_STR(log_text, "\nChecking internal validation data...|Updating internal validation data...|");
  iv_read(narrowed, "Dataset:Predicted Output", after, &rows, &cols);
  CHECK_EQ_INT(rows, n);
  CHECK_EQ_INT(cols, 3);
  for (i = 0; i < n; ++i)
    for (j = 0; j < 3; ++j) {
      const double a = after[i * 3 + j], b = before[i * 3 + j];
      /* Row 3 must turn into NaN in the narrowed copy while the source's own prediction there
         stays a number; the other rows must keep their bits. */
      CHECK(i == 3 ? isnan(a) && !isnan(b) : same_bits(a, b));
      /* The expected maximum is gathered over the rows that remain, leaving out row 3, so
         statistics still counting the excluded point would differ whenever its residual is the
         largest. */
      if (i != 3 && fabs(b - reference[i * 3 + j]) > maxResidual[j]) maxResidual[j] = fabs(b - reference[i * 3 + j]);
    }
  iv_read(narrowed, "Componentwise:Max", stat, &rows, &cols);
  for (j = 0; j < 3; ++j) CHECK_NEAR(stat[j], maxResidual[j], 1e-12);
  check_reloaded(narrowed);
  QXApproxModelFree(target, NULL);
  QXApproxModelFree(kept, NULL);
  QXApproxModelFree(narrowed, NULL);
}

static char* allocated = NULL;

/* Allocator handed to the library for its text results. It frees the previous block, so just one
   result is alive at a time and each must be compared before the next call. Tests free the last
   block and reset the pointer, which keeps the next free() valid. */
static void* allocate(size_t size) {
  free(allocated);
  allocated = (char*)malloc(size);
  return allocated;
}

static void test_selection_data(const struct QXApproxModelImpl* gp3, const struct QXApproxModelImpl* rsm) {
  /* Three points: inputs stored column by column, the outputs row by row. */
  static const double x[6] = {0.1, 0.2, 0.3, -1.0, -2.0, -3.0};
  static const double f[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, third[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  /* The weights are read with a stride of 16 bytes, so the zeros are padding: the three points get
     1, 2 and 3. Reading them packed would give 1, 0, 2. */
  static const double weights[6] = {1, 0, 2, 0, 3, 0}, probabilities[3] = {0.5, 0.5, 0.5};
  static const uint64_t xStrides[2] = {8, 24}, fStrides[2] = {24, 8}, weightsStride = 16, odd = 12;
  /* Each row is one kind of stored table. Kind 7 is compared with x, whose layout differs and so
     has no expected pointer; kind 10 is the weights and has a branch of its own; kind 11 comes
     back without dimensions, because no probabilities are stored. */
  static const struct {
    int kind;
    size_t rows, cols;
    const double* expected;
  } stored[] = {{7, 3, 2, NULL}, {8, 3, 3, f}, {9, 3, 3, third}, {10, 3, 0, NULL}, {11, 0, 0, NULL}};
  /* The model does not support probabilities, and that refusal has the code 3, unlike the
     malformed arguments with the code 10. It is reached only when strides come with the matrix. */
  static const struct {
    const double *third, *weights;
    const uint64_t* weightsStride;
    const double* probabilities;
    const uint64_t* probabilitiesStrides;
    short code;
    const char* message;
  } refused[] = {
      {NULL, NULL, NULL, NULL, NULL, 10, "NULL pointer to the test dataset is given"},
      {third, weights, NULL, NULL, NULL, 10, "NULL pointer to the test dataset points weight strides is given"},
      {third, NULL, NULL, probabilities, NULL, 10,
       "NULL pointer to the test dataset predicted probabilities strides is given"},
      {third, NULL, NULL, probabilities, fStrides, 3,
       "Model does not support probabilistic predictions, but predicted probabilities matrix is given"},
      {third, weights, &odd, NULL, NULL, 10, "The byte strides of an array of doubles must be multiples of 8."},
  };
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model = copy_of(gp3);
  unsigned char* saved;
  size_t size = 0, k;
  struct QXApproxModelImpl* loaded;
  for (k = 0; k < sizeof refused / sizeof refused[0]; ++k) {
    CHECK_EQ_INT(QXApproxModelUnsafeSetSmartSelectionValidation(
                     model, 3, 2, 3, x, xStrides, f, fStrides, refused[k].third, fStrides, refused[k].weights,
                     refused[k].weightsStride, refused[k].probabilities, refused[k].probabilitiesStrides, &error),
                 0);
    check_error(error, refused[k].code, refused[k].message);
  }
  CHECK_EQ_INT(QXApproxModelUnsafeSetSmartSelectionValidation(NULL, 0, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                                              NULL, NULL, NULL, &error),
               0);
  check_error(error, 10, "Wrong usage.");
  CHECK_EQ_INT(QXApproxModelUnsafeSetSmartSelectionValidation(model, 3, 2, 3, x, xStrides, f, fStrides, third, fStrides,
                                                              weights, &weightsStride, NULL, NULL, &error),
               1);
  /* Stored, saved and loaded back row by row. */
  saved = save_and_load(model, &size, &loaded);
  for (k = 0; k < sizeof stored / sizeof stored[0] && loaded; ++k) {
    size_t ndim = 0, shape[2] = {0, 0}, strides[2] = {0, 0}, i, j;
    const double* data = NULL;
    /* The data pointer is borrowed: it is not freed here, and it is read before the loaded model
       is released. */
    CHECK_EQ_INT(QXApproxModelGetTrainSample(loaded, 0, stored[k].kind, &ndim, shape, strides, &data, &error), 1);
    if (stored[k].kind == 10) {
      CHECK_EQ_INT(ndim, 1);
      CHECK_EQ_INT(shape[0], 3);
      /* The strides returned by the library count doubles, since they index data directly,
         although the strides passed in when storing were bytes. */
      for (i = 0; i < 3 && data; ++i) CHECK(data[i * strides[0]] == weights[2 * i]);
      continue;
    }
    CHECK_EQ_INT(ndim, stored[k].rows ? 2 : 0);
    if (!stored[k].rows) continue;
    CHECK_EQ_INT(shape[0], stored[k].rows);
    CHECK_EQ_INT(shape[1], stored[k].cols);
    /* Positions go through the returned strides, so the check does not depend on the stored
       layout. For point 1 and input 1 the source value is x[1 + 3 * 1] = -2.0. */
    for (i = 0; i < shape[0] && data; ++i)
      for (j = 0; j < shape[1]; ++j)
        CHECK(data[i * strides[0] + j * strides[1]] ==
              (stored[k].expected ? stored[k].expected[i * 3 + j] : x[i + 3 * j]));
  }
  QXApproxModelFree(loaded, NULL);
  free(saved);
  /* count 0 removes them. */
  CHECK_EQ_INT(QXApproxModelUnsafeSetSmartSelectionValidation(model, 0, 2, 3, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                                              NULL, NULL, NULL, &error),
               1);
  {
    /* The dimension count is preset to 9 so that a 0 read back must come from the call. */
    size_t ndim = 9, shape[2], strides[2];
    const double* data = NULL;
    CHECK_EQ_INT(QXApproxModelGetTrainSample(model, 0, 7, &ndim, shape, strides, &data, &error), 1);
    CHECK_EQ_INT(ndim, 0);
  }
  QXApproxModelFree(model, NULL);

  /* The techniques that can update each model, and the outputs dependencies. */
  CHECK_EQ_INT(QXApproxModelCompatibleIncrementalTrainingTechniques(NULL, allocate, &error), 1);
  CHECK_EQ_STR(allocated, "[]");
  CHECK_EQ_INT(QXApproxModelCompatibleIncrementalTrainingTechniques(gp3, allocate, &error), 1);
  CHECK_EQ_STR(allocated, "[\"MoA\",\"GP\",\"HDAGP\"]");
  CHECK_EQ_INT(QXApproxModelCompatibleIncrementalTrainingTechniques(rsm, allocate, &error), 1);
  /* A response surface offers neither Gaussian-process data nor an HDA part. */
  CHECK_EQ_STR(allocated, "[\"MoA\"]");
  CHECK_EQ_INT(QXApproxModelCompatibleIncrementalTrainingTechniques(gp3, NULL, &error), 0);
  check_error(error, 10, "NULL pointer to memory allocator is given.");
  CHECK_EQ_INT(QXApproxModelReadOutputsDependencies(NULL, 0.01, allocate, &error), 1);
  CHECK_EQ_STR(allocated, "{}");
  CHECK_EQ_INT(QXApproxModelReadOutputsDependencies(gp3, 0.01, allocate, &error), 1);
  CHECK_EQ_STR(allocated, "{}");
  CHECK_EQ_INT(QXApproxModelReadOutputsDependencies(gp3, 0.01, NULL, &error), 0);
  check_error(error, 10, "NULL pointer to memory allocator is given.");
  free(allocated);
  allocated = NULL;
}

static char composer_text[4096];

/* Composer calls report just success or failure, and the reason is kept in the composer. A later
   successful call clears it, so the text must be fetched right after the call that failed. */
static const char* composer_error(ApproximationModelComposerImpl* c) {
  size_t size = sizeof composer_text;
  composer_text[0] = 0;
  CHECK_EQ_INT(QXApproxComposerGetLastError(c, composer_text, &size), 1);
  return composer_text;
}

static void test_composer_checks(const struct QXApproxModelImpl* gp3) {
  const size_t indices[3] = {1, 0, 2}, outside = 2;
  const int shape[2] = {2, 2}, strides[2] = {2, 1};
  const double data[4] = {0, 1, 2, 3}, zero = 0;
  ApproximationModelComposerImpl* c = QXApproxCreateCategoricalModelComposer(2, 2, indices, NULL);
  size_t size = 0;
  CHECK(c != NULL);
  /* The creation refusals in turn: no categorical inputs, three of them among two inputs, an index
     equal to the input count, and below, the same index given twice. */
  CHECK(QXApproxCreateCategoricalModelComposer(2, 0, indices, NULL) == NULL);
  CHECK(QXApproxCreateCategoricalModelComposer(2, 3, indices, NULL) == NULL);
  CHECK(QXApproxCreateCategoricalModelComposer(2, 1, &outside, NULL) == NULL);
  {
    const size_t repeated[2] = {1, 1};
    CHECK(QXApproxCreateCategoricalModelComposer(3, 2, repeated, NULL) == NULL);
  }
  CHECK(QXApproxCreateComponentwiseModelComposer(0, NULL, 0) == NULL);
  CHECK(QXApproxComposerFlush(c) == NULL);
  CHECK_EQ_STR(composer_error(c), "QXApproxComposerFlush() error: There are no categorical models to join!.");
  CHECK_EQ_INT(QXApproxComposerTrainingSample(c, 4, 2, shape, data, strides), 0);
  CHECK_EQ_STR(composer_error(c),
               "QXApproxComposerTrainingSample() error: Invalid or unsupported sample type is given..");
  CHECK_EQ_INT(QXApproxComposerTrainingSample(c, 0, 3, shape, data, strides), 0);
  CHECK_EQ_STR(composer_error(c), "QXApproxComposerTrainingSample() error: 3-dimensional samples are not supported..");
  CHECK_EQ_INT(QXApproxComposerTrainingSample(c, 0, 2, NULL, data, strides), 0);
  CHECK_EQ_STR(composer_error(c), "QXApproxComposerTrainingSample() error: NULL pointer to the shape argument given.");
  {
    const int negative[2] = {-1, 2};
    CHECK_EQ_INT(QXApproxComposerTrainingSample(c, 0, 2, negative, data, strides), 0);
    CHECK_EQ_STR(composer_error(c),
                 "QXApproxComposerTrainingSample() error: Negative sample shape or strides are given.");
  }
  /* Without dimensions the NULL pointers are acceptable, and this success also clears the error
     left by the refusals above. */
  CHECK_EQ_INT(QXApproxComposerTrainingSample(c, 0, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_STR(composer_error(c), "");
  CHECK_EQ_INT(QXApproxComposerComment(c, NULL), 0);
  CHECK_EQ_STR(composer_error(c), "QXApproxComposerComment() error: NULL pointer to the comment argument given.");
  CHECK_EQ_INT(QXApproxComposerOptions(c, "{"), 0);
  /* 66 is the length of the literal, so the comparison stops before the parser's own detail. */
  CHECK(strncmp(composer_error(c), "QXApproxComposerOptions() error: Failed to parse JSON options list", 66) == 0);
  CHECK_EQ_INT(QXApproxComposerAppendModel(c, NULL), 0);
  CHECK_EQ_STR(composer_error(c), "QXApproxComposerAppendModel() error: NULL pointer to the model argument given.");
  /* The GP varies input 1, so its class cannot be read. */
  CHECK_EQ_INT(QXApproxComposerAppendModel(c, gp3), 0);
  CHECK_EQ_STR(composer_error(c),
               "QXApproxComposerAppendModel() error: Cannot read categorical signature from the model given!.");
  CHECK_EQ_INT(QXApproxComposerSetEvaluationModel(c, 1, 1, indices, 1, NULL, 1, 1), 0);
  CHECK_EQ_STR(composer_error(c),
               "QXApproxComposerSetEvaluationModel() error: NULL pointer to the evaluationModel argument given.");
  CHECK_EQ_INT(QXApproxComposerSetEvaluationModel(c, 1, 1, indices, 1, &zero, 1, 1), 0);
  CHECK_EQ_STR(composer_error(c), "The model composer does not support partial linear dependencies between outputs.");
  /* The same composer accepts a constraints call without any content, although it refuses an
     evaluation matrix just above. */
  CHECK_EQ_INT(QXApproxComposerSetConstraints(c, 1, NULL, 0, 0, 0, NULL, 0, NULL, 0, 0, NULL, 0, NULL, 0, 0), 1);
  CHECK_EQ_STR(composer_error(c), "");
  /* The size protocol: a short buffer answers 1 and copies nothing. */
  CHECK_EQ_INT(QXApproxComposerFlush(c) == NULL, 1);
  size = 3;
  composer_text[0] = 'x';
  CHECK_EQ_INT(QXApproxComposerGetLastError(c, composer_text, &size), 1);
  /* The size comes back as the room needed, terminator included: 72 characters plus 1 makes 73. A
     caller can then allocate and ask again. */
  CHECK_EQ_INT(size, strlen("QXApproxComposerFlush() error: There are no categorical models to join!.") + 1);
  CHECK(composer_text[0] == 'x');
  CHECK_EQ_INT(QXApproxComposerGetLastError(c, NULL, &size), 0);
  CHECK_EQ_INT(QXApproxComposerGetLastError(c, composer_text, NULL), 0);
  size = sizeof composer_text;
  /* Without a composer there is no place to keep an error, yet the call succeeds and gives a fixed
     text. */
  CHECK_EQ_INT(QXApproxComposerGetLastError(NULL, composer_text, &size), 1);
  CHECK_EQ_STR(composer_text, "NULL pointer to the composite model composer is given");
  CHECK(QXApproxComposerFlush(NULL) == NULL);
  CHECK_EQ_INT(QXApproxFreeModelComposer(NULL), 0);
  CHECK_EQ_INT(QXApproxFreeModelComposer(c), 1);
}

/* flushed() resets the first counter before it composes and compares it afterwards; composer_log()
   increments it on either of the two success messages, matched as whole texts. */
static int composer_infos = 0, composer_warnings = 0;

static void composer_log(const char* level, const char* message) {
  if (strcmp(level, "info") == 0 &&
      (strcmp(message, "Approximation model for different output components has been successfully created.") == 0 ||
       strcmp(message,
              "Approximation model for different categorical variables combinations has been successfully created.") ==
           0))
    ++composer_infos;
  if (strcmp(level, "warn") == 0) ++composer_warnings;
}

/* The composed model, reported when it fails. */
static struct QXApproxModelImpl* flushed(ApproximationModelComposerImpl* c) {
  struct QXApproxModelImpl* composed;
  composer_infos = 0;
  composed = QXApproxComposerFlush(c);
  CHECK(composed != NULL);
  if (!composed) fprintf(stderr, "  %s\n", composer_error(c));
  /* One success line is expected when composing works and none when it fails. This needs a
     composer created with composer_log, which is why composers without a logger are flushed
     directly. */
  CHECK_EQ_INT(composer_infos, composed ? 1 : 0);
  return composed;
}

static void test_componentwise(const struct QXApproxModelImpl* gp3) {
  struct QXApproxModelImpl *first, *rest, *composed, *wrong;
  ApproximationModelComposerImpl* c = QXApproxCreateComponentwiseModelComposer(2, composer_log, 0);
  const uint64_t zero = 0, pair[2] = {0, 1};
  size_t count = 0;
  /* Training is steered through the globals: first learns output 0 and rest learns outputs 1 and
     2. Both globals are put back before the RSM part is trained, so that one has output 0 and no
     validation results. */
  internalValidation = 1;
  first = train("GP", 1);
  firstOutput = 1;
  rest = train("GP", 2);
  firstOutput = 0;
  internalValidation = 0;
  wrong = train("RSM", 1);
  if (!first || !rest || !c) return;
  /* The order of appending fixes the numbering in the composed model. The parts remain the
     caller's: they are evaluated again below and freed at the end. */
  CHECK_EQ_INT(QXApproxComposerAppendModel(c, first), 1);
  CHECK_EQ_INT(QXApproxComposerAppendModel(c, rest), 1);
  CHECK_EQ_INT(QXApproxComposerComment(c, "two parts"), 1);
  composed = flushed(c);
  if (!composed) return;
  CHECK_EQ_INT(outputs_of(composed), 3);
  {
    /* Output 0 is the first part's, outputs 1 and 2 the second's. */
    struct QXApproxModelImpl *head = NULL, *tail = NULL;
    const uint64_t last[2] = {1, 2};
    CHECK_EQ_INT(QXApproxModelSplitOutputs2(composed, 0, 1, &zero, 1, &head, NULL), 1);
    CHECK_EQ_INT(QXApproxModelSplitOutputs2(composed, 0, 2, last, 1, &tail, NULL), 1);
    CHECK(same_outputs(head, first, &zero));
    CHECK(same_outputs(tail, rest, pair));
    QXApproxModelFree(head, NULL);
    QXApproxModelFree(tail, NULL);
  }
  CHECK(strstr(info_of(composed), "\"Interface\": \"Python\"") != NULL);
  /* These checks still read the information fetched on the line before; the comment check after
     them overwrites the shared text and therefore comes last. */
  CHECK(strstr(text, "\"Technique\": \"GP\"") != NULL);
  CHECK(strstr(text, "Model for output #2") != NULL);
  CHECK_EQ_STR(comment_of(composed), "two parts");
  /* The merged internal validation: the parts' componentwise statistics side by side. */
  CHECK_EQ_INT(QXApproxModelIVResultCount(composed, &count, NULL), 1);
  CHECK(count > 0);
  {
    double merged[256], a[256], b[256];
    size_t rows, cols;
    iv_read(composed, "Componentwise:RMS", merged, &rows, &cols);
    CHECK_EQ_INT(cols, 3);
    iv_read(first, "Componentwise:RMS", a, &rows, &cols);
    iv_read(rest, "Componentwise:RMS", b, &rows, &cols);
    /* Column 0 comes from the first part and columns 1 and 2 from columns 0 and 1 of the second,
       with no recalculation that could change the bits. */
    CHECK(same_bits(merged[0], a[0]) && same_bits(merged[1], b[0]) && same_bits(merged[2], b[1]));
  }
  {
    /* The held-out predictions joined on the validation points: each part's columns at the
       rows of its points. */
    double mx[256], mp[256], px[256], pp[256];
    size_t rows, cols, prow, pcols, i, r;
    int found = 1, equal = 1;
    iv_read(composed, "Dataset:Validation Input", mx, &rows, &cols);
    iv_read(composed, "Dataset:Predicted Output", mp, &rows, &cols);
    CHECK_EQ_INT(cols, 3);
    CHECK(rows > 0 && rows * 3 <= 256);
    for (i = 0; i < 2; ++i) {
      const struct QXApproxModelImpl* part = i == 0 ? first : rest;
      /* Column in the composed table at which this part's outputs begin. */
      const size_t offset = i == 0 ? 0 : 1;
      iv_read(part, "Dataset:Validation Input", px, &prow, &pcols);
      iv_read(part, "Dataset:Predicted Output", pp, &prow, &pcols);
      CHECK(prow > 0 && prow <= rows);
      for (r = 0; r < prow; ++r) {
        /* Rows are matched by the bits of both inputs, as the parts may list their points in
           different orders. If the search ends with m equal to rows, the point is missing, and the
           copy loop is skipped to stay within the table. */
        size_t m = 0, j;
        while (m < rows && !(same_bits(mx[2 * m], px[2 * r]) && same_bits(mx[2 * m + 1], px[2 * r + 1]))) ++m;
        found &= m < rows;
        for (j = 0; j < pcols && m < rows; ++j) equal &= same_bits(mp[3 * m + offset + j], pp[pcols * r + j]);
      }
    }
    CHECK(found && equal);
  }
  /* One submodel record per part, its outputs numbered in the composed model: the first
     part comes back; the second was trained output by output, so no one part computes its
     two outputs. */
  {
    struct QXApproxModelImpl* part = QXApproxModelUnsafeFindSubmodel(composed, 0, NULL);
    QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
    CHECK(part != NULL);
    if (part) CHECK(same_outputs(part, first, &zero));
    QXApproxModelFree(part, NULL);
    CHECK(QXApproxModelUnsafeFindSubmodel(composed, 1, &error) == NULL);
    CHECK(error == NULL);
    CHECK(QXApproxModelUnsafeFindSubmodel(composed, 2, &error) == NULL);
    check_error(error, 10, "Submodel index 2 is out of valid range [0, 2)");
  }
  check_reloaded(composed);
  QXApproxModelFree(composed, NULL);
  /* The composer's output transformations completed by the parts' own choices. */
  {
    struct QXApproxModelImpl* m;
    size_t size = sizeof text;
    CHECK_EQ_INT(QXApproxComposerOptions(c, "{\"QXApprox/OutputTransformation\": [\"lnp1\", \"auto\", \"auto\"]}"), 1);
    /* The composer keeps its parts after a flush, so composing again works with the new options
       and without appending anything. */
    m = flushed(c);
    CHECK_EQ_INT(QXApproxModelTrainingDetails(m, text, &size, NULL), 1);
    /* Output 0 keeps the composer's choice; the parts state none for the others. */
    CHECK(strstr(text, "\"QXApprox/OutputTransformation\":\"[lnp1,,]\"") != NULL);
    QXApproxModelFree(m, NULL);
    CHECK_EQ_INT(QXApproxComposerOptions(c, ""), 1);
  }
  /* A model of other inputs, and a sample that does not fit. */
  {
    ApproximationModelComposerImpl* one = QXApproxCreateComponentwiseModelComposer(3, NULL, 0);
    const int shape[2] = {2, 2}, strides[2] = {2, 1};
    const double data[4] = {0, 1, 2, 3};
    CHECK_EQ_INT(QXApproxComposerAppendModel(one, first), 0);
    CHECK_EQ_STR(composer_error(one),
                 "QXApproxComposerAppendModel() error: The model for output #0 has invalid input "
                 "vector size: 2 (3 expected).");
    QXApproxFreeModelComposer(one);
    /* Both samples are accepted when they are handed over. With two points and two outputs they do
       not fit the three-output model, and that is noticed only when composing. */
    CHECK_EQ_INT(QXApproxComposerTrainingSample(c, 0, 2, shape, data, strides), 1);
    CHECK_EQ_INT(QXApproxComposerTrainingSample(c, 1, 2, shape, data, strides), 1);
    CHECK(QXApproxComposerFlush(c) == NULL);
    CHECK_EQ_STR(composer_error(c), "QXApproxComposerFlush() error: Invalid training sample..");
  }
  /* One part of another technique: the technique becomes "Auto". */
  {
    ApproximationModelComposerImpl* mixed = QXApproxCreateComponentwiseModelComposer(2, NULL, 0);
    struct QXApproxModelImpl* m;
    QXApproxComposerAppendModel(mixed, first);
    /* The GP and RSM parts do not agree on a technique, so neither name can stand for the whole
       model. */
    QXApproxComposerAppendModel(mixed, wrong);
    m = QXApproxComposerFlush(mixed);
    CHECK(m != NULL);
    if (m) CHECK(strstr(info_of(m), "\"Technique\": \"Auto\"") != NULL);
    QXApproxModelFree(m, NULL);
    QXApproxFreeModelComposer(mixed);
  }
  (void)gp3;
  QXApproxFreeModelComposer(c);
  QXApproxModelFree(first, NULL);
  QXApproxModelFree(rest, NULL);
  QXApproxModelFree(wrong, NULL);
}

/* The training points of train(), with the outputs first .. first + outputs - 1. */
static void training_points(double (*x)[2], double (*y)[4], int first, int outputs) {
  int i, k;
  for (i = 0; i < N; ++i) {
    x[i][0] = -1.0 + 2.0 * ((i * 7) % N) / (N - 1.0);
    x[i][1] = -1.0 + 2.0 * ((i * 11 + 3) % N) / (N - 1.0);
    for (k = 0; k < outputs; ++k) y[i][k] = output(k + first, x[i][0], x[i][1]);
  }
}

static void test_linear_dependencies(void) {
  /* Outputs 0, 1 and 2 by the parts, output 3 = 2 + y0 - 0.5 y1. */
  static const double e[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, -0.5, 0, 2}};
  static const size_t explanatory[3] = {0, 1, 2};
  struct QXApproxModelImpl *first, *rest, *composed;
  ApproximationModelComposerImpl* c = QXApproxCreateComponentwiseModelComposer(2, composer_log, 1);
  double x[N][2], y[N][4];
  const int xShape[2] = {N, 2}, xStrides[2] = {2, 1}, yShape[2] = {N, 4}, yStrides[2] = {4, 1};
  int i, p;
  CHECK(QXApproxCreateComponentwiseModelComposer(0, NULL, 1) == NULL);
  internalValidation = 1;
  first = train("GP", 1);
  firstOutput = 1;
  rest = train("GP", 2);
  firstOutput = 0;
  internalValidation = 0;
  if (!first || !rest || !c) return;
  training_points(x, y, 0, 3);
  /* The sample has to obey the same relation as the last matrix row, and it is computed from
     columns 0 and 1, so those must be filled first. */
  for (i = 0; i < N; ++i) y[i][3] = 2.0 + y[i][0] - 0.5 * y[i][1];
  CHECK_EQ_INT(QXApproxComposerAppendModel(c, first), 1);
  CHECK_EQ_INT(QXApproxComposerAppendModel(c, rest), 1);
  CHECK_EQ_INT(QXApproxComposerSetEvaluationModel(c, 4, 3, explanatory, 1, &e[0][0], 4, 1), 1);
  CHECK_EQ_INT(QXApproxComposerTrainingSample(c, 0, 2, xShape, &x[0][0], xStrides), 1);
  CHECK_EQ_INT(QXApproxComposerTrainingSample(c, 1, 2, yShape, &y[0][0], yStrides), 1);
  CHECK_EQ_INT(QXApproxComposerOptions(c, "{\"QXApprox/IVSavePredictions\": \"on\"}"), 1);
  composed = flushed(c);
  if (!composed) return;
  CHECK_EQ_INT(outputs_of(composed), 4);
  for (p = 0; p < POINTS; ++p) {
    double f[4], a = 0, b[2];
    values(composed, p, f);
    CHECK_EQ_INT(QXApproxModelCalcF(first, points[p], 1, &a, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcF(rest, points[p], 1, b, 1, NULL), 1);
    /* Outputs that are explanatory themselves pass through with the bits of their part. The
       dependent one below gets a tolerance, as its sum may be rounded differently. For the trained
       functions at point 0 it is 2 + 0.239 + 0.040 = 2.279. */
    CHECK(same_bits(f[0], a) && same_bits(f[1], b[0]) && same_bits(f[2], b[1]));
    CHECK_NEAR(f[3], 2.0 + a - 0.5 * b[0], 1e-12);
  }
  /* The labels count outputs from 1 while the formula indexes them from 0, so the label "#4"
     belongs to output 3. */
  CHECK(strstr(info_of(composed), "\"Model for output #4\": \"=2+f[0]-0.5*f[1]\"") != NULL);
  CHECK(strstr(text, "\"Model for outputs #2, #3\": {") != NULL);
  /* The held-out predictions of the parts, mapped through the dependencies at the training
     points. */
  {
    double merged[4 * N * 4], inputs[2 * N * 4];
    size_t rows = 0, cols = 0, r;
    int mapped = 1;
    iv_read(composed, "Dataset:Predicted Output", merged, &rows, &cols);
    CHECK_EQ_INT(cols, 4);
    CHECK(rows > 0 && rows <= N);
    iv_read(composed, "Dataset:Validation Input", inputs, &rows, &cols);
    for (r = 0; r < rows; ++r) {
      const double* f = merged + 4 * r;
      /* A row may lack a held-out prediction from one of the parts, shown by NaN; such rows are
         passed over because the relation cannot be tested there. The tolerance grows with the size
         of the value. */
      if (!isnan(f[0]) && !isnan(f[1])) mapped &= fabs(f[3] - (2.0 + f[0] - 0.5 * f[1])) <= 1e-12 * (1 + fabs(f[3]));
    }
    CHECK(mapped);
  }
  QXApproxModelReadOutputsDependencies(composed, 0.01, allocate, NULL);
  CHECK_EQ_STR(allocated,
               "{\"explanatory_variables\":[0,1,2],\"evaluation_model\":[[1.0,0.0,0.0,0.0],[0.0,1.0,0.0,0.0],"
               "[0.0,0.0,1.0,0.0],[1.0,-0.5,0.0,2.0]]}");
  QXApproxModelCompatibleIncrementalTrainingTechniques(composed, allocate, NULL);
  CHECK_EQ_STR(allocated, "[\"MoA\",\"GP\",\"HDAGP\"]");
  check_reloaded(composed);
  QXApproxModelFree(composed, NULL);

  /* Constraints alone, y0 = y1 moved half each way: no output can be split from the design,
     but the parts can once the constraints are stripped. */
  {
    const double inf = INFINITY;
    /* The infinite limits clip nothing, so only the equality 1 * y0 - 1 * y1 = 0 acts. With y0 =
       0.239 and y1 = -0.080 the residual is 0.319; taking 0.5 of it from y0 and adding 0.5 of it
       to y1 brings both to 0.079. */
    const double clip[6] = {-inf, -inf, -inf, inf, inf, inf}, stdev = 1.0, left[3] = {1, -1, 0}, right = 0,
                 update[3] = {0.5, -0.5, 0};
    struct QXApproxModelImpl* slots[3] = {NULL, NULL, NULL};
    const uint64_t interest[3] = {0, 1, 2};
    QXErrorDescriptionImpl* error = NULL;
    ApproximationModelComposerImpl* k = QXApproxCreateComponentwiseModelComposer(2, NULL, 1);
    QXApproxComposerAppendModel(k, first);
    QXApproxComposerAppendModel(k, rest);
    CHECK_EQ_INT(QXApproxComposerSetConstraints(k, 3, clip, 3, 1, 1, &stdev, 1, left, 3, 1, &right, 1, update, 3, 1),
                 1);
    composed = QXApproxComposerFlush(k);
    CHECK(composed != NULL);
    for (p = 0; p < POINTS && composed; ++p) {
      double f[3];
      values(composed, p, f);
      /* The two outputs agree up to rounding, as they are reached by separate corrections, so
         their bits may differ. */
      CHECK_NEAR(f[0], f[1], 1e-8);
    }
    /* Split as they are, each coupled output keeps the constraint over both variables it
       reaches, so parts 0 and 1 still agree; output 2 reads no constrained variable. */
    CHECK_EQ_INT(QXApproxModelSplitOutputs2(composed, 0, 3, interest, 3, slots, &error), 1);
    if (slots[0] && slots[1] && slots[2]) {
      const uint64_t two = 2;
      for (p = 0; p < POINTS; ++p) {
        double f[3], a, b;
        values(composed, p, f);
        values(slots[0], p, &a);
        values(slots[1], p, &b);
        /* A split output can match only if it still computes both coupled variables internally,
           since the correction of y0 depends on y1 and the reverse. */
        CHECK_NEAR(a, f[0], 1e-12 * (1 + fabs(f[0])));
        CHECK_NEAR(b, f[1], 1e-12 * (1 + fabs(f[1])));
      }
      CHECK(same_outputs(slots[2], composed, &two));
    }
    for (i = 0; i < 3; ++i) {
      QXApproxModelFree(slots[i], NULL);
      /* The slots are reused by the next split. Clearing them keeps already freed pointers from
         being taken for results if that split fails. */
      slots[i] = NULL;
    }
    CHECK_EQ_INT(
        QXApproxModelSplitOutputs2(composed, QX_APPROX_SPLIT_REMOVE_OUTPUT_CONSTRAINTS, 3, interest, 3, slots, &error),
        1);
    if (slots[0] && slots[2]) {
      const uint64_t zero = 0, second = 1;
      /* With the constraint gone the raw parts reappear. Composed output 2 is the second output of
         rest, hence the index 1 in the comparison below. */
      CHECK(same_outputs(slots[0], first, &zero));
      CHECK(same_outputs(slots[2], rest, &second));
    }
    for (i = 0; i < 3; ++i) QXApproxModelFree(slots[i], NULL);
    if (composed) check_reloaded(composed);
    QXApproxModelReadOutputsDependencies(composed, 0.01, allocate, NULL);
    CHECK(strstr(allocated, "\"constraints\":[[1.0,1.0,1.0],[1.0],[0.0],[[1.0,-1.0,0.0]],[[0.5,-0.5,0.0]]]") != NULL);
    QXApproxModelFree(composed, NULL);
    QXApproxFreeModelComposer(k);
  }
  free(allocated);
  allocated = NULL;
  QXApproxFreeModelComposer(c);
  QXApproxModelFree(first, NULL);
  QXApproxModelFree(rest, NULL);
}

static void test_categorical(void) {
  const size_t classInput = 1;
  struct QXApproxModelImpl *zero, *one, *composed;
  ApproximationModelComposerImpl* c = QXApproxCreateCategoricalModelComposer(2, 1, &classInput, composer_log);
  int p;
  /* Holding input 1 at 0 and then at 1 yields two models that differ in a constant input, which
     the composer reads as their class. The value goes back to NaN afterwards so that later
     training varies the input again. */
  heldInput = 0.0;
  zero = train("GP", 1);
  heldInput = 1.0;
  one = train("GP", 1);
  heldInput = NAN;
  if (!zero || !one || !c) return;
  CHECK_EQ_INT(QXApproxComposerAppendModel(c, zero), 1);
  /* The call in the condition is what fills composer_text, so the print has to come after it. */
  if (strcmp(composer_error(c), "") != 0) fprintf(stderr, "  %s\n", composer_text);
  CHECK_EQ_INT(QXApproxComposerAppendModel(c, one), 1);
  /* The same model appended twice has the class value 1 twice, and the composer could not tell
     which of the two should answer for it. */
  CHECK_EQ_INT(QXApproxComposerAppendModel(c, one), 0);
  CHECK_EQ_STR(composer_error(c),
               "QXApproxComposerAppendModel() error: The categorical model given has the "
               "signature of a model appended before.");
  composed = flushed(c);
  if (!composed) return;
  /* The details name the class input and each class. */
  CHECK(strstr(info_of(composed), "\"Categorical inputs\": [1],") != NULL);
  /* Signatures are numbered from 1 in the order of appending, and the brackets hold the class
     value of input 1. */
  CHECK(strstr(text, "\"Signature #1\": [0],") != NULL && strstr(text, "\"Signature #2\": [1],") != NULL);
  for (p = 0; p < POINTS; ++p) {
    /* Each class evaluates its own model; any other value of input 1 gives NaN. */
    double x[2] = {points[p][0], 0.0}, f = 0, g = 0;
    CHECK_EQ_INT(QXApproxModelCalcF(composed, x, 1, &f, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcF(zero, x, 1, &g, 1, NULL), 1);
    CHECK(same_bits(f, g));
    /* Only input 1 changes between the three evaluations, so a difference comes from the choice of
       class. Values between classes are not interpolated, as 0.5 shows. */
    x[1] = 1.0;
    CHECK_EQ_INT(QXApproxModelCalcF(composed, x, 1, &f, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcF(one, x, 1, &g, 1, NULL), 1);
    CHECK(same_bits(f, g));
    x[1] = 0.5;
    CHECK_EQ_INT(QXApproxModelCalcF(composed, x, 1, &f, 1, NULL), 1);
    CHECK(isnan(f));
  }
  {
    /* The class models come back one by one. */
    struct QXApproxModelImpl* slots[2] = {NULL, NULL};
    const uint64_t single = 0;
    CHECK_EQ_INT(QXApproxModelUnsafeSubmodelsRange(composed, 0, 2, slots, NULL), 1);
    CHECK(slots[0] != NULL && slots[1] != NULL);
    if (slots[0] && slots[1]) {
      double x[2] = {0.3, 1.0}, f = 0, g = 0;
      /* Slot 1 is the model appended second, so it is evaluated at its own class value 1.0 and
         compared with that part. */
      QXApproxModelCalcF(slots[1], x, 1, &f, 1, NULL);
      QXApproxModelCalcF(one, x, 1, &g, 1, NULL);
      CHECK(same_bits(f, g));
    }
    QXApproxModelFree(slots[0], NULL);
    QXApproxModelFree(slots[1], NULL);
    (void)single;
  }
  check_reloaded(composed);
  QXApproxModelFree(composed, NULL);
  QXApproxFreeModelComposer(c);
  QXApproxModelFree(zero, NULL);
  QXApproxModelFree(one, NULL);
}

/* A tensor approximation of an HDA factor (input 0, 10 grid values) and a spline factor
   (input 1, 6 values) on a rough surface: smoothing changes its values, and the smoothed copy
   loads in qxmodel. */
static void test_tensor_smoothing(void) {
  double x[60][2], y[60], before[POINTS], after[POINTS];
  const double half = 0.5;
  int i, j, p, changed = 0;
  short smoothed = 0;
  QXOptionsManagerImpl* m = NULL;
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl *model, *copy;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  for (i = 0; i < 10; ++i)
    for (j = 0; j < 6; ++j) {
      /* The 60 points form the full grid, with input 1 running fastest: i = 2 and j = 3 is row 15.
         A tensor technique needs the sample to be such a product of factor grids. */
      const int k = i * 6 + j;
      x[k][0] = -1.0 + 2.0 * i / 9.0;
      x[k][1] = -1.0 + 2.0 * j / 5.0;
      /* The added term takes values from -0.2 to 0.2 in steps of 0.1: for i = 1 and j = 1 it is
         0.1 * (10 % 5 - 2) = -0.2. Without such roughness smoothing would have little to change. */
      y[k] = output(0, x[k][0], x[k][1]) + 0.1 * ((i * 7 + j * 3) % 5 - 2);
    }
  QXApproxBuilderAPIGetOptionsManager(b, &m);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/Technique", "TA"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/TensorFactors", "[[0, \"HDA\"], [1, \"BSPL\"]]"), 1);
  model = QXApproxBuilderAPIBuild(b, 60, 2, 1, &x[0][0], 2, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL,
                                  NULL, &error);
  QXApproxBuilderAPIFree(b);
  CHECK(model != NULL);
  if (!model) {
    check_error(error, 0, NULL);
    return;
  }
  /* One row with a factor per input: 0.5 for input 0, the HDA factor, and 0 for input 1. A change
     in the values therefore has to come from smoothing along the HDA factor. */
  copy = QXApproxModelAnisotropicSmoothing(model, 1, 2, (const double[]){half, 0.0}, 2, &error);
  CHECK(copy != NULL);
  if (!copy) {
    check_error(error, 0, NULL);
  } else {
    CHECK_EQ_INT(QXApproxModelHasFeature(copy, QX_APPROX_FEATURE_SMOOTHED, &smoothed, NULL), 1);
    CHECK_EQ_INT(smoothed, 1);
    for (p = 0; p < POINTS; ++p) {
      values(model, p, &before[p]);
      values(copy, p, &after[p]);
      /* One changed bit at one of the points suffices; the test asks that smoothing has an effect,
         not how large it is. */
      changed |= !same_bits(before[p], after[p]);
    }
    CHECK(changed);
    check_reloaded(copy);
  }
  QXApproxModelFree(copy, NULL);
  QXApproxModelFree(model, NULL);
}

int main(int argc, char** argv) {
  struct QXApproxModelImpl *gp3, *rsm, *iv;
  if (argc < 3) {
    fprintf(stderr, "usage: %s <fixtures> <libqxmodel>\n", argv[0]);
    return 2;
  }
  fixtures = argv[1];
  /* Both libraries export names such as QXApproxModelFree, so RTLD_LOCAL keeps those of qxmodel
     out of the lookup for the rest of the program. RTLD_NOW makes an unresolved symbol fail here
     instead of in the middle of a test. */
  qxmodel = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
  if (!qxmodel) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  /* The first two models are trained while internal validation is still off.
     test_internal_validation() depends on gp3 having no such results when it copies from it. */
  gp3 = train("GP", 3);
  rsm = train("RSM", 1);
  internalValidation = 1;
  iv = train("GP", 3);
  /* The tests share these models, so each test has to leave them unchanged and make its edits on
     copies. Without the third model one test is left out and the others still run. */
  if (gp3 && rsm) {
    test_split(gp3);
    test_submodels(gp3);
    test_modify(gp3);
    test_smoothing(gp3, rsm);
    test_input_domains(gp3);
    test_validity_domain(gp3);
    test_output_transform(gp3);
    if (iv) test_internal_validation(gp3, iv);
    test_selection_data(gp3, rsm);
    test_composer_checks(gp3);
    test_componentwise(gp3);
    test_linear_dependencies();
    test_categorical();
    test_tensor_smoothing();
  }
  QXApproxModelFree(gp3, NULL);
  QXApproxModelFree(rsm, NULL);
  QXApproxModelFree(iv, NULL);
  /* Closed last, since the models opened through this handle are released inside check_reloaded()
     and no function pointer into the library is used after the tests. */
  dlclose(qxmodel);
  return check_summary();
}

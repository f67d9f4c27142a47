/* The table-function technique end to end from plain C: a model trained by anvil's builder
   from a sample of categorical inputs gives the stored outputs at every key seen and NaN
   elsewhere; saved, it loads in anvil and in qxmodel (both libraries opened with
   RTLD_LOCAL) with the same bits; trained again with it as initial model and a second
   sample, it holds the keys of both samples with the second sample's values where they
   overlap. Refused requests leave the builder and the initial model as they were. */
#define _POSIX_C_SOURCE 200809L
#include "check.h"

#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "library_functions.h"

/* Drives one training, an update from its result and a series of refused builds through small
   helpers that share the two library handles. The helper builder sets the options, build trains on
   two inputs and two outputs, and holds and sameEverywhere inspect a model, while refusal turns an
   error into a code and a text. The first model is the thread through main: it is the initial
   model of the update and of each refused build, so it is freed last. The handles must be opened
   before any helper runs. */
typedef void* (*BuilderNew)(void*, void*);
typedef short (*BuilderFree)(void*);
typedef short (*BuilderOptions)(void*, void**);
typedef short (*SetOption)(void*, const char*, const char*);
typedef void* (*Build)(void*, uint64_t, uint64_t, uint64_t, const double*, uint64_t, uint64_t, const double*, uint64_t,
                       uint64_t, const double*, uint64_t, uint64_t, const double*, uint64_t, const void*, uint64_t,
                       const double*, uint64_t, uint64_t, const char*, const char*, void**);
typedef short (*AnvilFree)(void*, void**);
typedef short (*AnvilSave)(const void*, unsigned char*, size_t*, void**);
typedef short (*AnvilPoint)(const void*, const double*, size_t, double*, size_t, void**);
typedef void* (*LoaderNew)(void);
typedef short (*LoaderFree)(void*);
typedef void* (*LoaderLoad)(void*, const void*, uint64_t);
typedef short (*ErrorCode)(const void*, short*);
typedef short (*ErrorMessage)(const void*, char*, size_t*);
typedef short (*ErrorFree)(void*);
typedef void* (*QxMemoryLoad)(const void*, int, void**);
typedef int (*QxPoint)(const void*, const double*, int, double*, int, void**);
typedef int (*QxFree)(void*);

/* Library handles filled by openBoth in main; the helpers read them directly instead of taking
   them as parameters. */
static void *anvil, *qx;

/* Two categorical inputs and two outputs; the second sample repeats (1, 0) and (2, 1) with
   other values and adds (0, 2). */
static const double x1[5][2] = {{0, 0}, {1, 0}, {2, 1}, {0, 1}, {3, 3}};
/* Row i belongs to key x1[i]. A value such as 1e-3 has no exact binary form, yet holds can compare
   it with == because the table must return the very double it was given. */
static const double y1[5][2] = {{1, -1}, {2, -2}, {3.5, 0.25}, {4, 1e-3}, {-7, 9}};
static const double x2[3][2] = {{1, 0}, {0, 2}, {2, 1}};
/* The rows for (1, 0) and (2, 1) differ from those in y1, which shows whose value wins after an
   update. */
static const double y2[3][2] = {{20, -20}, {5, 6}, {30, 31}};

static int sameBits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

/* Returns a new builder set to TBL with both input columns categorical, plus one extra option if
   extraName is not null. The caller frees the builder. */
static void* builder(const char* extraName, const char* extraValue) {
  void *b = FN(BuilderNew, anvil, "QXApproxBuilderAPINew")(NULL, NULL), *m = NULL;
  FN(BuilderOptions, anvil, "QXApproxBuilderAPIGetOptionsManager")(b, &m);
  CHECK_EQ_INT(FN(SetOption, anvil, "QXOptionsManagerSetOption")(m, "QXApprox/Technique", "TBL"), 1);
  CHECK_EQ_INT(FN(SetOption, anvil, "QXOptionsManagerSetOption")(m, "QXApprox/CategoricalVariables", "[0, 1]"), 1);
  if (extraName) CHECK_EQ_INT(FN(SetOption, anvil, "QXOptionsManagerSetOption")(m, extraName, extraValue), 1);
  return b;
}

/* Trains on n rows stored two doubles apart. A null initial starts from nothing; otherwise the new
   table starts from that model, which stays the caller's. The result is null on refusal, with the
   reason in *error. */
static void* build(void* b, uint64_t n, const double* x, const double* y, const void* initial, void** error) {
  return FN(Build, anvil, "QXApproxBuilderAPIBuild")(b, n, 2, 2, x, 2, 1, y, 2, 1, NULL, 0, 0, NULL, 0, initial, 0,
                                                     NULL, 0, 0, NULL, NULL, error);
}

/* The anvil model's values at x into f. */
static void anvilAt(const void* model, const double* x, double* f) {
  /* The status must be 1 for an unknown key too: a missing entry is reported as NaN in f, not as a
     failed call. */
  CHECK_EQ_INT(FN(AnvilPoint, anvil, "QXApproxModelCalcF")(model, x, 1, f, 1, NULL), 1);
}

/* The model gives exactly the expected rows at the keys. */
static void holds(const void* model, int n, const double (*x)[2], const double (*y)[2], const char* what) {
  int i, ok = 1;
  for (i = 0; i < n; ++i) {
    double f[2];
    anvilAt(model, x[i], f);
    /* Numeric comparison, so a NaN from a missing key fails here. The expected arrays hold no NaN. */
    ok = ok && f[0] == y[i][0] && f[1] == y[i][1];
  }
  if (!ok) fprintf(stderr, "  %s: a stored value differs\n", what);
  CHECK(ok);
}

/* code and message of a refused build; the error freed. */
static short refusal(void* error, char* message, size_t capacity) {
  /* Code 0 and an empty message mean that there was no error object, so callers can print or
     search the message either way. */
  short code = 0;
  message[0] = 0;
  if (!error) return 0;
  FN(ErrorCode, anvil, "QXErrorDescriptionGetErrorCode")(error, &code);
  FN(ErrorMessage, anvil, "QXErrorDescriptionGetMessage")(error, message, &capacity);
  /* The text is already copied into the caller's buffer. The caller's own pointer still holds the
     freed address, so one error may pass through here once only. */
  FN(ErrorFree, anvil, "QXErrorDescriptionFree")(error);
  return code;
}

/* Anvil's reloaded model and qxmodel's give the bits of the trained one at the keys and
   at points never seen. */
static void sameEverywhere(const void* model, const char* what) {
  /* The first six are the keys of both samples together; (0.5, 0) and (7, 7) are in neither. For
     the first model (0, 2) is unseen as well. */
  const double points[][2] = {{0, 0}, {1, 0}, {2, 1}, {0, 1}, {3, 3}, {0, 2}, {0.5, 0}, {7, 7}};
  unsigned char* saved;
  size_t size = 0, p;
  void *loader, *reloaded, *qxModel, *error = NULL;
  int ok = 1;
  FN(AnvilSave, anvil, "QXApproxModelSave")(model, NULL, &size, NULL);
  saved = (unsigned char*)malloc(size);
  CHECK_EQ_INT(FN(AnvilSave, anvil, "QXApproxModelSave")(model, saved, &size, NULL), 1);
  loader = FN(LoaderNew, anvil, "QXApproxModelLoaderNew")();
  reloaded = FN(LoaderLoad, anvil, "QXApproxModelLoaderLoad")(loader, saved, size);
  qxModel = FN(QxMemoryLoad, qx, "QXApproxModelMemoryLoad")(saved, (int)size, &error);
  CHECK(reloaded != NULL);
  CHECK(qxModel != NULL);
  /* If either load failed, the loop is skipped and ok stays 1; the two checks above have already
     counted the failure. */
  for (p = 0; p < sizeof points / sizeof *points && reloaded && qxModel; ++p) {
    double a[2], b[2], c[2];
    anvilAt(model, points[p], a);
    anvilAt(reloaded, points[p], b);
    CHECK_EQ_INT(FN(QxPoint, qx, "QXApproxModelCalc")(qxModel, points[p], 1, c, 1, NULL), 1);
    /* Bits are compared because unseen keys give NaN, which is unequal to itself under ==. The
       loaded models must therefore return the same NaN pattern too. */
    ok = ok && sameBits(a[0], b[0]) && sameBits(a[1], b[1]) && sameBits(a[0], c[0]) && sameBits(a[1], c[1]);
  }
  if (!ok) fprintf(stderr, "  %s: a loaded model differs\n", what);
  CHECK(ok);
  if (qxModel) FN(QxFree, qx, "QXApproxModelFree")(qxModel);
  if (reloaded) FN(AnvilFree, anvil, "QXApproxModelFree")(reloaded, NULL);
  FN(LoaderFree, anvil, "QXApproxModelLoaderFree")(loader);
  free(saved);
}

int main(int argc, char** argv) {
  /* Each row is one option that TBL must reject, with the error code and a part of the message to
     expect. Output index 2 is out of range because the two outputs are numbered 0 and 1. */
  static const struct {
    const char *name, *value;
    short code;
    const char* text;
  } refused[] = {
      {"QXApprox/AccuracyEvaluation", "true", 6,
       "Manually selected TBL technique cannot be used: Accuracy Evaluation is not available for model based on "
       "categorical variables only."},
      {"QXApprox/LinearityRequired", "true", 6,
       "Manually selected TBL technique cannot be used: Linear mode not supported."},
      {"QXApprox/CategoricalOutputs", "[2]", 6, "Invalid output index 2 in option QXApprox/CategoricalOutputs"},
  };
  /* Row i goes with keys[i] after the update: five keys plus three, less the two shared, make six.
     Key (1, 0) held (2, -2) and now holds (20, -20), while (0, 0) keeps (1, -1) from the first
     sample. */
  const double expected[6][2] = {{1, -1}, {20, -20}, {30, 31}, {4, 1e-3}, {-7, 9}, {5, 6}};
  const double keys[6][2] = {{0, 0}, {1, 0}, {2, 1}, {0, 1}, {3, 3}, {0, 2}};
  void *b, *first, *second, *error = NULL;
  char message[2048];
  double f[2];
  size_t r;
  if (argc < 3) {
    fprintf(stderr, "usage: %s <libanvil> <libqxmodel>\n", argv[0]);
    return 2;
  }
  if (!openBoth(argv[1], argv[2], &anvil, &qx)) return 2;

  b = builder(NULL, NULL);
  first = build(b, 5, &x1[0][0], &y1[0][0], NULL, &error);
  CHECK(first != NULL);
  if (!first) {
    /* All arguments are evaluated before fprintf starts, so refusal has filled message by the time
       it is printed, whatever order the compiler picks. */
    fprintf(stderr, "  the first build failed: %d %s\n", refusal(error, message, sizeof message), message);
    return check_summary();
  }
  holds(first, 5, x1, y1, "first");
  /* keys[5] is (0, 2), which only the second sample contains, so both outputs must be NaN at this
     stage. */
  anvilAt(first, keys[5], f);
  CHECK(isnan(f[0]) && isnan(f[1]));
  sameEverywhere(first, "first");

  /* The same builder is used again, now with the first model as the start. That model is read
     later on, so the update must leave it unchanged. */
  second = build(b, 3, &x2[0][0], &y2[0][0], first, &error);
  CHECK(second != NULL);
  if (second) {
    holds(second, 6, keys, expected, "updated");
    sameEverywhere(second, "updated");
    FN(AnvilFree, anvil, "QXApproxModelFree")(second, NULL);
  } else {
    fprintf(stderr, "  the update failed: %d %s\n", refusal(error, message, sizeof message), message);
  }
  /* The first model outlives the builder that made it and is still used below. */
  FN(BuilderFree, anvil, "QXApproxBuilderAPIFree")(b);

  for (r = 0; r < sizeof refused / sizeof *refused; ++r) {
    short code;
    void* model;
    b = builder(refused[r].name, refused[r].value);
    /* refusal frees an error without clearing this variable, so it is reset before each build
       whose error will be read. */
    error = NULL;
    model = build(b, 3, &x2[0][0], &y2[0][0], first, &error);
    CHECK(model == NULL);
    code = refusal(error, message, sizeof message);
    if (code != refused[r].code || !strstr(message, refused[r].text))
      fprintf(stderr, "  %s=%s: %d %s\n", refused[r].name, refused[r].value, code, message);
    CHECK_EQ_INT(code, refused[r].code);
    CHECK(strstr(message, refused[r].text) != NULL);
    /* The initial model is intact; the builder still trains once the option is put back. */
    holds(first, 5, x1, y1, "initial model after a refusal");
    {
      /* Puts the rejected option back on the same builder: "true" becomes "false" and the list
         "[2]" becomes "[]". The build that follows then shows that the refusal left no lasting
         state in the builder. */
      void* m = NULL;
      FN(BuilderOptions, anvil, "QXApproxBuilderAPIGetOptionsManager")(b, &m);
      CHECK_EQ_INT(FN(SetOption, anvil, "QXOptionsManagerSetOption")(
                       m, refused[r].name, strcmp(refused[r].value, "true") == 0 ? "false" : "[]"),
                   1);
    }
    model = build(b, 3, &x2[0][0], &y2[0][0], first, &error);
    CHECK(model != NULL);
    if (model) FN(AnvilFree, anvil, "QXApproxModelFree")(model, NULL);
    FN(BuilderFree, anvil, "QXApproxBuilderAPIFree")(b);
  }

  /* A model of three inputs cannot start a training on two input columns. */
  {
    /* Three input columns but two outputs, so the number of inputs is the one dimension in which
       this model and the second sample disagree. */
    const double x3[2][3] = {{0, 0, 0}, {1, 1, 1}}, y3[2][2] = {{1, 1}, {2, 2}};
    void* wide;
    b = FN(BuilderNew, anvil, "QXApproxBuilderAPINew")(NULL, NULL);
    {
      void* m = NULL;
      FN(BuilderOptions, anvil, "QXApproxBuilderAPIGetOptionsManager")(b, &m);
      FN(SetOption, anvil, "QXOptionsManagerSetOption")(m, "QXApprox/Technique", "TBL");
    }
    wide = FN(Build, anvil, "QXApproxBuilderAPIBuild")(b, 2, 3, 2, &x3[0][0], 3, 1, &y3[0][0], 2, 1, NULL, 0, 0, NULL,
                                                       0, NULL, 0, NULL, 0, 0, NULL, NULL, &error);
    CHECK(wide != NULL);
    if (wide) {
      error = NULL;
      /* The helper passes two input columns while the initial model has three, which gives the "3
         != 2" in the expected message. */
      CHECK(build(b, 3, &x2[0][0], &y2[0][0], wide, &error) == NULL);
      CHECK_EQ_INT(refusal(error, message, sizeof message), 3);
      CHECK(strstr(message,
                   "The model given cannot be used as initial point due the following reason(s):\n- input vector size "
                   "of the initial model given does not conform dimensionality of the input dataset given: 3 != 2.") !=
            NULL);
      FN(AnvilFree, anvil, "QXApproxModelFree")(wide, NULL);
    }
    FN(BuilderFree, anvil, "QXApproxBuilderAPIFree")(b);
  }
  FN(AnvilFree, anvil, "QXApproxModelFree")(first, NULL);
  return check_summary();
}

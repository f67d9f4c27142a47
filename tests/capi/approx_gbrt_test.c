/* Gradient-boosted trees built through the approximation builder as a C caller builds
   them: on the borehole function the model's values at the training inputs are the
   boosting library's own predictions of the booster the training wrote, brought back
   from the unit scale it trained on; the model saves,
   loads and evaluates bit for bit as before; two outputs train one model each; a
   categorical output labelled by any numbers predicts those numbers, before and after a
   save and load; a stored classifier whose labels are moved to an output it does not
   have (checksums made again) is refused by anvil and by qxmodel (given as the argument);
   the technique refuses accuracy evaluation with its message. */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <dlfcn.h>
#include <xgboost/c_api.h>

#include "anvil/QXApprox.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "check_error.h"

#define N 1000
#define D 8

/* Two threads for the booster, as the machine may be shared; one under the thread
   sanitizer, which cannot see the ordering of the boosting library's OpenMP workers. */
#if defined(__SANITIZE_THREAD__)
static const char kBoosterThreads[] = "1";
#else
static const char kBoosterThreads[] = "2";
#endif

static double sx[N][D], sy[N][2];

static double borehole(const double* u) {
  const double rw = 0.05 + 0.1 * u[0], r = 100 + 49900 * u[1], Tu = 63070 + 52530 * u[2], Hu = 990 + 120 * u[3];
  const double Tl = 63.1 + 52.9 * u[4], Hl = 700 + 120 * u[5], L = 1120 + 560 * u[6], Kw = 9855 + 2190 * u[7];
  const double lr = log(r / rw);
  return 2 * 3.14159265358979323846 * Tu * (Hu - Hl) / (lr * (1 + 2 * L * Tu / (lr * rw * rw * Kw) + Tu / Tl));
}

static void make_sample(void) {
  uint64_t state = 88172645463325252ull;
  int i, j;
  for (i = 0; i < N; ++i) {
    for (j = 0; j < D; ++j) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      sx[i][j] = (double)(state >> 11) / 9007199254740992.0;
    }
    sy[i][0] = borehole(sx[i]);
    sy[i][1] = sx[i][0] * sx[i][1];
  }
}

static void set_option(QXApproxBuilderAPI* b, const char* name, const char* value) {
  QXOptionsManagerImpl* m = NULL;
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &m), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, name, value), 1);
}

static struct QXApproxModelImpl* build(QXApproxBuilderAPI* b, int outputs, QXErrorDescriptionImpl** error) {
  return QXApproxBuilderAPIBuild(b, N, D, (uint64_t)outputs, &sx[0][0], D, 1, &sy[0][0], 2, 1, NULL, 0, 0, NULL, 0,
                                 NULL, 0, NULL, 0, 0, NULL, NULL, error);
}

static void test_values_are_the_boosters(void) {
  static unsigned char bytes[1 << 24];
  char path[256], option[300];
  float data[N * D];
  const float* predicted = NULL;
  bst_ulong length = 0;
  BoosterHandle booster = NULL;
  DMatrixHandle matrix = NULL;
  size_t size = sizeof bytes;
  int i, j, close = 1, equal = 1;
  double mean = 0, deviation = 0;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl *model, *loaded;
  QXModelLoaderImpl* loader;
  snprintf(path, sizeof path, "/tmp/capi-gbrt-%d.json", (int)getpid());
  remove(path);
  snprintf(option, sizeof option, "[\"%s\"]", path);
  set_option(b, "QXApprox/Technique", "GBRT");
  set_option(b, "QXApprox/GBRTNumberOfTrees", "50");
  set_option(b, "QXApprox/MaxParallel", kBoosterThreads);
  set_option(b, "/GBRT/DebugModelPath", option);
  model = build(b, 1, &error);
  CHECK(model != NULL);
  if (!model) {
    check_error(error, 0, NULL);
    QXApproxBuilderAPIFree(b);
    return;
  }
  CHECK_EQ_INT(XGBoosterCreate(NULL, 0, &booster), 0);
  CHECK_EQ_INT(XGBoosterLoadModel(booster, path), 0);
  for (i = 0; i < N; ++i)
    for (j = 0; j < D; ++j) data[i * D + j] = (float)sx[i][j];
  CHECK_EQ_INT(XGDMatrixCreateFromMat(data, N, D, NAN, &matrix), 0);
  CHECK_EQ_INT(XGBoosterPredict(booster, matrix, 0, 0, 0, &length, &predicted), 0);
  CHECK(length == N);
  /* The booster trained on the outputs brought to mean 0 and standard deviation 1; both
     sum their trees in single precision, in their own units. */
  for (i = 0; i < N; ++i) mean += sy[i][0] / N;
  for (i = 0; i < N; ++i) deviation += (sy[i][0] - mean) * (sy[i][0] - mean) / N;
  deviation = sqrt(deviation);
  for (i = 0; i < N && length == N; ++i) {
    double f = 0;
    const double expected = mean + deviation * predicted[i];
    CHECK_EQ_INT(QXApproxModelCalcF(model, sx[i], 1, &f, 1, NULL), 1);
    if (!(fabs(f - expected) <= 2e-6 * (fabs(expected) + deviation))) {
      if (close) fprintf(stderr, "  point %d: model %.17g, booster %.17g\n", i, f, expected);
      close = 0;
    }
  }
  CHECK(close);
  XGDMatrixFree(matrix);
  XGBoosterFree(booster);
  remove(path);

  CHECK_EQ_INT(QXApproxModelSave(model, bytes, &size, NULL), 1);
  loader = QXApproxModelLoaderNew();
  loaded = QXApproxModelLoaderLoad(loader, bytes, size);
  CHECK(loaded != NULL);
  for (i = 0; loaded && i < 50; ++i) {
    double fa = 0, fb = 0;
    CHECK_EQ_INT(QXApproxModelCalcF(model, sx[i * 7], 1, &fa, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcF(loaded, sx[i * 7], 1, &fb, 1, NULL), 1);
    equal = equal && memcmp(&fa, &fb, sizeof fa) == 0;
  }
  CHECK(equal);
  QXApproxModelFree(loaded, NULL);
  QXApproxModelLoaderFree(loader);
  QXApproxModelFree(model, NULL);
  QXApproxBuilderAPIFree(b);
}

static void test_two_outputs(void) {
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  double f[2] = {0, 0};
  set_option(b, "QXApprox/Technique", "GBRT");
  set_option(b, "QXApprox/GBRTNumberOfTrees", "20");
  set_option(b, "QXApprox/MaxParallel", kBoosterThreads);
  model = build(b, 2, &error);
  CHECK(model != NULL);
  if (model) {
    CHECK_EQ_INT(QXApproxModelCalcF(model, sx[3], 1, f, 1, NULL), 1);
    if (!(fabs(f[1] - sy[3][1]) < 0.2))
      fprintf(stderr, "  two outputs: %g %g against %g %g\n", f[0], f[1], sy[3][0], sy[3][1]);
    CHECK(fabs(f[1] - sy[3][1]) < 0.2);
    QXApproxModelFree(model, NULL);
  } else {
    check_error(error, 0, NULL);
  }
  QXApproxBuilderAPIFree(b);
}

/* A categorical output that takes one of its labels on each third of [0, 1) in x0 (the
   second input is noise): the trees separate the thirds, so every training point is
   predicted its own label, whether the labels are the class indices or other numbers. */
static void test_categorical_labels(void) {
  enum { M = 60 };
  static const double labels[][3] = {{0, 1, 2}, {1, 2, 3}, {-2.5, 0.5, 7}, {5, 3, 5}, {1, 2, 1}};
  static unsigned char bytes[1 << 20];
  double x[M][2], y[M], baseLogLoss = NAN;
  size_t c;
  int i;
  for (c = 0; c < sizeof labels / sizeof *labels; ++c) {
    QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
    QXErrorDescriptionImpl* error = NULL;
    struct QXApproxModelImpl *model, *loaded = NULL;
    QXModelLoaderImpl* loader;
    size_t size = sizeof bytes;
    int wrong = 0;
    for (i = 0; i < M; ++i) {
      x[i][0] = (i + 0.5) / M;
      x[i][1] = sx[i][0];
      y[i] = labels[c][3 * i / M];
    }
    set_option(b, "QXApprox/Technique", "GBRT");
    set_option(b, "QXApprox/GBRTNumberOfTrees", "20");
    set_option(b, "QXApprox/CategoricalOutputs", "[0]");
    set_option(b, "QXApprox/MaxParallel", kBoosterThreads);
    model = QXApproxBuilderAPIBuild(b, M, 2, 1, &x[0][0], 2, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL,
                                    NULL, &error);
    QXApproxBuilderAPIFree(b);
    CHECK(model != NULL);
    if (!model) {
      fprintf(stderr, "  labels %g %g %g:\n", labels[c][0], labels[c][1], labels[c][2]);
      check_error(error, 0, NULL);
      continue;
    }
    CHECK_EQ_INT(QXApproxModelSave(model, bytes, &size, NULL), 1);
    loader = QXApproxModelLoaderNew();
    loaded = QXApproxModelLoaderLoad(loader, bytes, size);
    CHECK(loaded != NULL);
    for (i = 0; i < M; ++i) {
      double f = NAN, g = NAN;
      CHECK_EQ_INT(QXApproxModelCalcF(model, x[i], 1, &f, 1, NULL), 1);
      if (loaded) CHECK_EQ_INT(QXApproxModelCalcF(loaded, x[i], 1, &g, 1, NULL), 1);
      if (!(f == y[i]) || (loaded && !(g == y[i]))) {
        if (!wrong++)
          fprintf(stderr, "  labels %g %g %g, point %d: %g and %g loaded, expected %g\n", labels[c][0], labels[c][1],
                  labels[c][2], i, f, g, y[i]);
      }
    }
    CHECK_EQ_INT(wrong, 0);
    /* The first three label sets put the same classes on the same points: the same trees,
       so validation on the training points counts every point and gives the same log-loss
       whatever numbers the classes stand for. */
    if (c < 3) {
      double result[14];
      CHECK_EQ_INT(QXApproxModelValidate(model, M, &x[0][0], 2, y, 1, result, 14, NULL), 1);
      CHECK(result[8] == M);
      if (c == 0) baseLogLoss = result[13];
      CHECK(result[13] == baseLogLoss && result[13] > 0 && result[13] < 1);
      if (!(result[13] == baseLogLoss))
        fprintf(stderr, "  labels %g %g %g: log-loss %.17g against %.17g\n", labels[c][0], labels[c][1], labels[c][2],
                result[13], baseLogLoss);
    }
    if (loaded) QXApproxModelFree(loaded, NULL);
    QXApproxModelLoaderFree(loader);
    QXApproxModelFree(model, NULL);
  }
}

/* The checksums of stored models: CRC-16/MODBUS of checked values, CRC-16/ARC of chunk
   headers, CRC-32 of chunk names and bodies (reflected polynomials, bit by bit). */
static uint32_t crc(const unsigned char* p, size_t n, uint32_t value, uint32_t polynomial) {
  size_t i;
  int k;
  for (i = 0; i < n; ++i) {
    value ^= p[i];
    for (k = 0; k < 8; ++k) value = (value & 1u) ? (value >> 1) ^ polynomial : value >> 1;
  }
  return value;
}

static void putLittle(unsigned char* p, uint64_t v, int n) {
  int k;
  for (k = 0; k < n; ++k) p[k] = (unsigned char)(v >> (8 * k));
}

static uint64_t getLittle(const unsigned char* p, int n) {
  uint64_t v = 0;
  while (n-- > 0) v = (v << 8) | p[n];
  return v;
}

/* A checked 32-bit value at p: its 4 bytes and their CRC. */
static void putChecked(unsigned char* p, uint32_t v) {
  putLittle(p, v, 4);
  putLittle(p + 4, crc(p, 4, 0xFFFF, 0xA001), 2);
}

/* The checksums of the chunk (after the 27-byte signature) that holds offset at made
   again; 0 when no chunk holds it. */
static int reseal(unsigned char* bytes, size_t size, size_t at) {
  size_t p = 27;
  while (p + 16 <= size) {
    const uint64_t length = getLittle(bytes + p, 8);
    if (length < 16 || length > size - p) return 0;
    if (at >= p + 16 && at < p + length) {
      putLittle(bytes + p + 8, crc(bytes + p + 16, (size_t)length - 16, 0xFFFFFFFFu, 0xEDB88320u) ^ 0xFFFFFFFFu, 4);
      putLittle(bytes + p + 14, 0, 2);
      putLittle(bytes + p + 14, crc(bytes + p, 16, 0, 0xA001), 2);
      return 1;
    }
    p += (size_t)length;
  }
  return 0;
}

typedef void* (*QxLoad)(const void*, int, void**);
typedef int (*QxErrorFree)(void*);
typedef int (*QxFree)(void*);

/* A classifier of one output stores its labels (other numbers than the class indices)
   under the output index 0; moved to 1 or
   100000 (where evaluation wrote the labels' numbers), the model is damaged data: neither
   library loads it. The untouched bytes load in both. */
static void test_labels_of_a_missing_output_refused(const char* qxmodelPath) {
  enum { M = 60 };
  static unsigned char bytes[1 << 20], changed[1 << 20];
  static const uint32_t outputs[] = {0, 1, 100000};
  static const double labels[] = {-2.5, 0.5, 7};
  unsigned char pattern[18];
  double x[M][2], y[M];
  size_t size = sizeof bytes, at = 0, k;
  int i, found = 0;
  void* qx = dlopen(qxmodelPath, RTLD_NOW | RTLD_LOCAL);
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  CHECK(qx != NULL);
  if (!qx) fprintf(stderr, "  %s\n", dlerror());
  for (i = 0; i < M; ++i) {
    x[i][0] = (i + 0.5) / M;
    x[i][1] = sx[i][0];
    y[i] = labels[3 * i / M];
  }
  set_option(b, "QXApprox/Technique", "GBRT");
  set_option(b, "QXApprox/GBRTNumberOfTrees", "5");
  set_option(b, "QXApprox/CategoricalOutputs", "[0]");
  set_option(b, "QXApprox/MaxParallel", kBoosterThreads);
  model = QXApproxBuilderAPIBuild(b, M, 2, 1, &x[0][0], 2, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL,
                                  NULL, &error);
  QXApproxBuilderAPIFree(b);
  CHECK(model != NULL);
  if (!model || !qx) {
    check_error(error, 0, NULL);
    if (qx) dlclose(qx);
    return;
  }
  CHECK_EQ_INT(QXApproxModelSave(model, bytes, &size, NULL), 1);
  QXApproxModelFree(model, NULL);
  /* The labelled-output count 1, the index 0 and the label count 3, each checked. */
  putChecked(pattern, 1);
  putChecked(pattern + 6, 0);
  putChecked(pattern + 12, 3);
  for (k = 0; k + sizeof pattern <= size; ++k)
    if (memcmp(bytes + k, pattern, sizeof pattern) == 0) {
      at = k + 6;
      ++found;
    }
  CHECK_EQ_INT(found, 1);
  if (found != 1) {
    dlclose(qx);
    return;
  }
  for (k = 0; k < sizeof outputs / sizeof *outputs; ++k) {
    QXModelLoaderImpl* loader = QXApproxModelLoaderNew();
    struct QXApproxModelImpl* loaded;
    void *qxModel, *qxError = NULL;
    int32_t status = -1;
    QxLoad load;
    *(void**)&load = dlsym(qx, "QXApproxModelMemoryLoad");
    memcpy(changed, bytes, size);
    putChecked(changed + at, outputs[k]);
    CHECK(reseal(changed, size, at));
    loaded = QXApproxModelLoaderLoad(loader, changed, size);
    CHECK_EQ_INT(QXApproxModelLoaderGetStatus(loader, &status), 1);
    CHECK_EQ_INT(loaded != NULL, outputs[k] == 0);
    CHECK_EQ_INT(status, outputs[k] == 0 ? 0 : 1);
    if (loaded) {
      double f = -1;
      CHECK_EQ_INT(QXApproxModelCalcF(loaded, x[M - 1], 1, &f, 1, NULL), 1);
      CHECK(f == 7);
      QXApproxModelFree(loaded, NULL);
    }
    QXApproxModelLoaderFree(loader);
    qxModel = load ? load(changed, (int)size, &qxError) : NULL;
    CHECK_EQ_INT(qxModel != NULL, outputs[k] == 0);
    CHECK_EQ_INT(qxError != NULL, outputs[k] != 0);
    if (qxError) {
      QxErrorFree release;
      *(void**)&release = dlsym(qx, "QXModelErrorFree");
      if (release) release(qxError);
    }
    if (qxModel) {
      QxFree release;
      *(void**)&release = dlsym(qx, "QXApproxModelFree");
      if (release) release(qxModel);
    }
  }
  dlclose(qx);
}

/* Outputs beyond single precision's reach, far too large or spread far too little for the
   trees' single-precision leaves, are refused alike (code 3), not trained into a constant. */
static void test_outputs_beyond_single_precision_refused(void) {
  struct Case {
    double scale;
    const char* message;
  };
  static const struct Case cases[] = {{1e200, "Overflow detected"}, {1e-200, "Underflow detected"}};
  static double y[N];
  size_t k;
  int i;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
    QXErrorDescriptionImpl* error = NULL;
    for (i = 0; i < N; ++i) y[i] = sy[i][0] * cases[k].scale;
    set_option(b, "QXApprox/Technique", "GBRT");
    set_option(b, "QXApprox/GBRTNumberOfTrees", "5");
    set_option(b, "QXApprox/MaxParallel", kBoosterThreads);
    CHECK(QXApproxBuilderAPIBuild(b, N, D, 1, &sx[0][0], D, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL,
                                  NULL, &error) == NULL);
    check_error(error, 3, NULL);
    CHECK(strstr(check_error_text, cases[k].message) != NULL);
    QXApproxBuilderAPIFree(b);
  }
}

static void test_accuracy_evaluation_refused(void) {
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  set_option(b, "QXApprox/Technique", "GBRT");
  set_option(b, "QXApprox/AccuracyEvaluation", "true");
  CHECK(build(b, 1, &error) == NULL);
  check_error(error, 6, NULL);
  CHECK(strstr(check_error_text, "Accuracy Evaluation is not available for GBRT.") != NULL);
  QXApproxBuilderAPIFree(b);
}

/* The internal options by their absolute names: canonical texts, ranges and enumerators. */
static void test_internal_options(void) {
  struct Case {
    const char* name;
    const char* value;    /* NULL: left unset */
    const char* expected; /* NULL: refused */
  };
  static const struct Case cases[] = {
      {"/GBRT/Objective", "MULTI:SOFTPROB", "multi:softprob"},
      {"/GBRT/Objective", "rank:pairwise", NULL},
      {"/GBRT/Objective", NULL, "reg:linear"},
      {"/GBRT/NumberOfTrees", NULL, "500"},
      {"/GBRT/NumberOfTrees", "0", NULL},
      {"/GBRT/NumberOfClasses", "0", NULL},
      {"/GBRT/MaxDepth", "0", "0"},
      {"/GBRT/Shrinkage", "0", NULL},
      {"/GBRT/Shrinkage", "1", "1"},
      {"/GBRT/SubsampleRation", "0", NULL},
      {"/GBRT/ColsampleRation", "1", "1"},
      {"/GBRT/InitialModelPointsRatio", "0", NULL},
      {"/GBRT/MinLossReduction", "-1", NULL},
      {"/GBRT/SeedValue", NULL, "15313"},
      {"/GBRT/MaximalMemoryUsage", NULL, "0"},
      {"//GBRT/MaximalMemoryUsageScale", NULL, "1"},
      {"//GBRT/AutoSelectIncrementalNumberOfTrees", NULL, "True"},
      {"/GBRT/MemoryOverflow", NULL, "False"},
      {"/GBRT/DebugModelPath", NULL, "[]"},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof *cases; ++i) {
    const struct Case* c = &cases[i];
    static char text[4096];
    QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
    QXOptionsManagerImpl* m = NULL;
    size_t size = sizeof text;
    short got;
    CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &m), 1);
    if (c->value && QXOptionsManagerSetOption(m, c->name, c->value) != 1)
      got = 0;
    else
      got = QXOptionsManagerGetValidatedOption(m, c->name, text, &size);
    if (got != (c->expected != NULL) || (got && strcmp(text, c->expected) != 0))
      fprintf(stderr, "  %s=%s: %d '%s'\n", c->name, c->value ? c->value : "(unset)", got, got ? text : "");
    CHECK_EQ_INT(got, c->expected != NULL);
    if (got && c->expected) CHECK_EQ_STR(text, c->expected);
    QXApproxBuilderAPIFree(b);
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  test_internal_options();
  make_sample();
  test_values_are_the_boosters();
  test_two_outputs();
  test_categorical_labels();
  test_labels_of_a_missing_output_refused(argv[1]);
  test_outputs_beyond_single_precision_refused();
  test_accuracy_evaluation_refused();
  return check_summary();
}

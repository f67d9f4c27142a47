/* Mixtures of approximators assembled through the mixture builder as a C caller assembles
   them: every refusal of the setters with its text, the last-error protocol, and a mixture
   of two local response surfaces trained by the builder that is created, described,
   saved, loaded back by anvil and by qxmodel (opened from the path given, RTLD_LOCAL) and
   evaluated bit for bit as before; the builder's sample filters out a local model that
   only spoils it, with the filtering lines passed to the log callback; the encoder
   setter takes the inputs encoding model of the encoding utility and refuses a trained
   model that encodes its own inputs, with the reason; an invalid
   confidence level reaches the caller as an error of Create, never as an escaping
   exception. A mixture filtered by QXApproxModelUnsafeFilterMoA against a dataset on which
   one local model is poor: the refusals with their codes and texts, the source left as it
   was, the new model's function, training option, stored test sample, sample statistics
   and errors, and the filtered model saved and evaluated by qxmodel with the same bits. */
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

static char text[1 << 16];

static const char* last_error(QXApproxMixtureOfApproximatorsBuilderImpl* b) {
  size_t size = sizeof text;
  text[0] = 0;
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsGetLastError(b, text, &size), 1);
  return text;
}

static int same_bits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

/* A linear response surface of one input trained by the builder on y = a + c x (exact). */
static struct QXApproxModelImpl* train(double a, double c) {
  double x[6], y[6];
  int i;
  QXOptionsManagerImpl* m = NULL;
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  for (i = 0; i < 6; ++i) {
    x[i] = -1.5 + 0.6 * i;
    y[i] = a + c * x[i];
  }
  QXApproxBuilderAPIGetOptionsManager(b, &m);
  QXOptionsManagerSetOption(m, "QXApprox/Technique", "RSM");
  QXOptionsManagerSetOption(m, "QXApprox/RSMType", "Linear");
  model = QXApproxBuilderAPIBuild(b, 6, 1, 1, x, 1, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL, NULL,
                                  &error);
  CHECK(model != NULL);
  if (!model) check_error(error, 0, NULL);
  QXApproxBuilderAPIFree(b);
  return model;
}

static void test_refusals(void) {
  static const struct {
    int call;
    const char* message;
  } cases[] = {
      {0, "QXApproxMixtureOfApproximatorsSetWeight() error: invalid cluster index (5) given. Valid range is [0, 2)."},
      {1, "QXApproxMixtureOfApproximatorsSetWeight() error: invalid cluster weight 0"},
      {2, "QXApproxMixtureOfApproximatorsSetWeight() error: invalid cluster weight inf"},
      {3, "QXApproxMixtureOfApproximatorsSetConfidence() error: MoA of this kind doesn't have 'weight' parameter"},
      {4, "QXApproxMixtureOfApproximatorsSetMean() error: NULL pointer to the clusterMean argument given."},
      {5, "QXApproxMixtureOfApproximatorsSetCovariance() error: unknown type of the covariance data (3)"},
      {6,
       "QXApproxMixtureOfApproximatorsSetInputProperties() error: invalid normalization input mean vector size: 2 "
       "(3 expected)"},
      {7, "QXApproxMixtureOfApproximatorsSetTrainingSample() error: Invalid or unsupported sample type is given.."},
      {8, "QXApproxMixtureOfApproximatorsSetTrainingSample() error: 3-dimensional samples are not supported.."},
      {9, "QXApproxMixtureOfApproximatorsSetTrainingSample() error: NULL pointer to the data argument given."},
      {10, "QXApproxMixtureOfApproximatorsSetApproximator() error: NULL pointer to the approximator argument given."},
      {11,
       "QXApproxMixtureOfApproximatorsSetInputsEncodingModel() error: given model does not perform categorical "
       "inputs encoding"},
      {12,
       "QXApproxMixtureOfApproximatorsSetApproximator() error: invalid input dimensionality of the approximator "
       "given (1 != 3)"},
      {13,
       "QXApproxMixtureOfApproximatorsSetLowFidelityApproximator() error: invalid input dimensionality of the low "
       "fidelity approximator given (1 != 3)"},
  };
  double v[3] = {0, 0, 1};
  int shape[3] = {2, 2, 2}, strides[3] = {2, 1, 1};
  size_t k, size;
  struct QXApproxModelImpl* local = train(0, 1);
  QXApproxMixtureOfApproximatorsBuilderImpl* b = QXApproxMixtureOfApproximatorsCreateBuilder(0, 2, 3, 1, NULL);
  CHECK(QXApproxMixtureOfApproximatorsCreateBuilder(2, 2, 3, 1, NULL) == NULL);
  CHECK(QXApproxMixtureOfApproximatorsCreateBuilder(-1, 2, 3, 1, NULL) == NULL);
  CHECK(b != NULL);
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    short r = 1;
    switch (cases[k].call) {
      case 0:
        r = QXApproxMixtureOfApproximatorsSetWeight(b, 5, 1.0);
        break;
      case 1:
        r = QXApproxMixtureOfApproximatorsSetWeight(b, 0, 0.0);
        break;
      case 2:
        r = QXApproxMixtureOfApproximatorsSetWeight(b, 0, HUGE_VAL);
        break;
      case 3:
        r = QXApproxMixtureOfApproximatorsSetConfidence(b, 0, 0.1, 0.5);
        break;
      case 4:
        r = QXApproxMixtureOfApproximatorsSetMean(b, 1, NULL, 1);
        break;
      case 5:
        r = QXApproxMixtureOfApproximatorsSetCovariance(b, 1, v, 3, 3);
        break;
      case 6:
        r = QXApproxMixtureOfApproximatorsSetInputProperties(b, 2, v, 1, 3, v, 1);
        break;
      case 7:
        r = QXApproxMixtureOfApproximatorsSetTrainingSample(b, 4, 1, shape, v, strides);
        break;
      case 8:
        r = QXApproxMixtureOfApproximatorsSetTrainingSample(b, 0, 3, shape, v, strides);
        break;
      case 9:
        r = QXApproxMixtureOfApproximatorsSetTrainingSample(b, 0, 2, shape, NULL, strides);
        break;
      case 10:
        r = QXApproxMixtureOfApproximatorsSetApproximator(b, 0, NULL);
        break;
      case 11:
        r = QXApproxMixtureOfApproximatorsSetInputsEncodingModel(b, local);
        break;
      case 12:
        r = QXApproxMixtureOfApproximatorsSetApproximator(b, 1, local);
        break;
      default:
        r = QXApproxMixtureOfApproximatorsSetLowFidelityApproximator(b, local);
        break;
    }
    CHECK_EQ_INT(r, 0);
    CHECK_EQ_STR(last_error(b), cases[k].message);
  }
  /* The size query, a NULL buffer, and a success emptying the last error. */
  size = 0;
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsGetLastError(b, NULL, &size), 1);
  CHECK_EQ_INT(size, strlen(cases[sizeof cases / sizeof cases[0] - 1].message) + 1);
  size = sizeof text;
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsGetLastError(b, NULL, &size), 0);
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsGetLastError(b, text, NULL), 0);
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetWeight(b, 1, -2.0), 1);
  size = sizeof text;
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsGetLastError(b, text, &size), 1);
  CHECK_EQ_INT(size, 1);
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetInputsEncodingModel(b, NULL), 1);
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetLowFidelityApproximator(b, NULL), 1);
  /* Deviations (1, 0, 2) leave two clustering components. */
  v[0] = 1;
  v[1] = 0;
  v[2] = 2;
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetInputProperties(b, 3, v, 1, 3, v, 1), 1);
  /* A cluster without its local model is refused by Create. */
  CHECK(QXApproxMixtureOfApproximatorsCreate(b, NULL) == NULL);
  CHECK_EQ_STR(last_error(b),
               "QXApproxMixtureOfApproximatorsCreate() error: NULL pointer to the approximator argument given.");
  /* A NULL builder. */
  size = 0;
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsGetLastError(NULL, NULL, &size), 1);
  CHECK_EQ_INT(size, 59);
  CHECK_EQ_STR(last_error(NULL), "NULL pointer to the Mixture of Approximators builder given");
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetWeight(NULL, 0, 1.0), 0);
  CHECK(QXApproxMixtureOfApproximatorsCreate(NULL, NULL) == NULL);
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsFreeBuilder(NULL), 0);
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsFreeBuilder(b), 1);
  QXApproxModelFree(local, NULL);
}

static char* allocated = NULL;

static void* allocate(size_t size) {
  free(allocated);
  allocated = (char*)malloc(size);
  return allocated;
}

static int warnings = 0;
static char progress[8][160];
static int progressLines = 0;
static void log_line(int level, const char* message, int flag) {
  if (level == 2 && flag == 0 && strcmp(message, "The training dataset cannot be saved with the model created.") == 0)
    ++warnings;
  if (level == 1 && flag == 1 && progressLines < 8) {
    strncpy(progress[progressLines], message, sizeof progress[0] - 1);
    progress[progressLines++][sizeof progress[0] - 1] = 0;
  }
}

typedef void* (*QxLoad)(const void*, int, void**);
typedef int (*QxCalc)(const void*, const double*, int, double*, int, void**);
typedef int (*QxGrad)(const void*, const double*, int, double*, int, int, void**);
typedef int (*QxFree)(void*);

static void* need(void* library, const char* name) {
  void* p = dlsym(library, name);
  if (!p) {
    fprintf(stderr, "missing %s\n", name);
    exit(2);
  }
  return p;
}

/* Two clusters of 1-input local models at -1 and +1 with unit covariance and weight 1. */
static void set_unit_clusters(QXApproxMixtureOfApproximatorsBuilderImpl* b, struct QXApproxModelImpl* const* locals) {
  const double means[2] = {-1.0, 1.0}, unit = 1.0, zero = 0.0;
  size_t k;
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetInputProperties(b, 1, &zero, 1, 1, &unit, 1), 1);
  for (k = 0; k < 2; ++k) {
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetApproximator(b, k, locals[k]), 1);
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetMean(b, k, &means[k], 1), 1);
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetCovariance(b, k, &unit, 1, 0), 1);
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetWeight(b, k, 1.0), 1);
  }
}

/* Two clusters of 1-input local models at -1 and +1 with unit covariance and weight 1. */
static void test_mixture(const char* qxmodelPath) {
  struct QXApproxModelImpl *locals[2], *model, *second, *loaded;
  QXApproxMixtureOfApproximatorsBuilderImpl* b = QXApproxMixtureOfApproximatorsCreateBuilder(0, 2, 1, 1, log_line);
  QXModelLoaderImpl* loader;
  unsigned char* saved;
  size_t size = 0, sx = 0, sf = 0;
  int p, equal = 1, qxEqual = 1;
  void *qx, *qxModel, *lib;
  locals[0] = train(1.0, 2.0);
  locals[1] = train(-1.0, 0.5);
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetOptions(b, "{\"QXApprox/StoreTrainingSample\": \"on\"}"), 1);
  set_unit_clusters(b, locals);
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetComment(b, "two clusters"), 1);
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetInfo(b, "{\"clusters\": 2}"), 1);
  model = QXApproxMixtureOfApproximatorsCreate(b, NULL);
  CHECK(model != NULL);
  if (!model) {
    fprintf(stderr, "  %s\n", last_error(b));
    return;
  }
  CHECK_EQ_INT(warnings, 1);
  CHECK_EQ_INT(size = sizeof text, sizeof text);
  CHECK_EQ_INT(QXApproxModelGetInfo(model, text, &size, NULL), 1);
  CHECK(strstr(text, "\"Technique\": \"MoA\"") != NULL);
  CHECK(strstr(text, "\"Interface\": \"Python\"") != NULL);
  QXApproxModelGetSizeX(model, &sx, NULL);
  QXApproxModelGetSizeF(model, &sf, NULL);
  CHECK_EQ_INT(sx, 1);
  CHECK_EQ_INT(sf, 1);
  /* A second call assembles on its own: the same values, not the clusters twice. */
  second = QXApproxMixtureOfApproximatorsCreate(b, NULL);
  CHECK(second != NULL);
  /* A mixture can be updated by the mixture technique alone. */
  CHECK_EQ_INT(QXApproxModelCompatibleIncrementalTrainingTechniques(model, allocate, NULL), 1);
  CHECK_EQ_STR(allocated, "[\"MoA\"]");
  free(allocated);
  allocated = NULL;

  size = 0;
  CHECK_EQ_INT(QXApproxModelSave(model, NULL, &size, NULL), 1);
  saved = (unsigned char*)malloc(size);
  CHECK_EQ_INT(QXApproxModelSave(model, saved, &size, NULL), 1);
  loader = QXApproxModelLoaderNew();
  loaded = QXApproxModelLoaderLoad(loader, saved, size);
  CHECK(loaded != NULL);
  lib = dlopen(qxmodelPath, RTLD_NOW | RTLD_LOCAL);
  CHECK(lib != NULL);
  if (!lib) fprintf(stderr, "%s\n", dlerror());
  qx = lib;
  qxModel = NULL;
  if (qx) {
    QxLoad load;
    *(void**)&load = need(qx, "QXApproxModelMemoryLoad");
    qxModel = load(saved, (int)size, NULL);
    CHECK(qxModel != NULL);
  }
  for (p = 0; p < 41 && loaded && second; ++p) {
    const double x = -4.0 + 0.2 * p;
    double f = 0, f2 = 0, fl = 0, fq = 0, g = 0, gl = 0, gq = 0;
    const double w0 = exp(-(x + 1) * (x + 1)), w1 = exp(-(x - 1) * (x - 1));
    CHECK_EQ_INT(QXApproxModelCalcF(model, &x, 1, &f, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcF(second, &x, 1, &f2, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcF(loaded, &x, 1, &fl, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcGrad(model, &x, 1, &g, 1, 0, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcGrad(loaded, &x, 1, &gl, 1, 0, NULL), 1);
    equal &= same_bits(f, f2) && same_bits(f, fl) && same_bits(g, gl);
    if (qxModel) {
      QxCalc calc;
      QxGrad grad;
      *(void**)&calc = need(qx, "QXApproxModelCalc");
      *(void**)&grad = need(qx, "QXApproxModelGrad");
      qxEqual &= calc(qxModel, &x, 1, &fq, 1, NULL) == 1 && grad(qxModel, &x, 1, &gq, 1, 1, NULL) == 1;
      qxEqual &= same_bits(f, fq) && same_bits(g, gq);
    }
    /* The blend of the two lines with the weights exp(-d^2) of the unit clusters. */
    if (fabs(x) < 2.5) CHECK(fabs(f - (w0 * (1.0 + 2.0 * x) + w1 * (-1.0 + 0.5 * x)) / (w0 + w1)) <= 1e-9);
  }
  CHECK(equal);
  CHECK(qxEqual);
  /* Far from both clusters every raw weight falls below the precision (|x| > 6.93) and
     then underflows: the nearer line takes over smoothly. The shares are 1 / (1 + exp(4x))
     and 1 / (1 + exp(-4x)); the gradient agrees with them and with central differences. */
  for (p = 0, equal = 1, qxEqual = 1; p < 1200 && loaded; ++p) {
    const double x = (p % 2 ? -1.0 : 1.0) * (p < 1196 ? 5.0 + 0.0175 * (p / 2) : p < 1198 ? 30.0 : 1e3), h = 1e-5;
    const double s0 = 1.0 / (1.0 + exp(4.0 * x)), s1 = 1.0 / (1.0 + exp(-4.0 * x));
    const double want = s0 * (1.0 + 2.0 * x) + s1 * (-1.0 + 0.5 * x);
    const double slope = 2.0 * s0 + 0.5 * s1 - 4.0 * s0 * s1 * ((1.0 + 2.0 * x) - (-1.0 + 0.5 * x));
    double f = 0, fl = 0, fq = 0, g = 0, gl = 0, gq = 0, up = 0, down = 0;
    const double xu = x + h, xd = x - h;
    CHECK_EQ_INT(QXApproxModelCalcF(model, &x, 1, &f, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcGrad(model, &x, 1, &g, 1, 0, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcF(model, &xu, 1, &up, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcF(model, &xd, 1, &down, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcF(loaded, &x, 1, &fl, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcGrad(loaded, &x, 1, &gl, 1, 0, NULL), 1);
    equal &= same_bits(f, fl) && same_bits(g, gl);
    if (qxModel) {
      QxCalc calc;
      QxGrad grad;
      *(void**)&calc = need(qx, "QXApproxModelCalc");
      *(void**)&grad = need(qx, "QXApproxModelGrad");
      qxEqual &= calc(qxModel, &x, 1, &fq, 1, NULL) == 1 && grad(qxModel, &x, 1, &gq, 1, 1, NULL) == 1;
      qxEqual &= same_bits(f, fq) && same_bits(g, gq);
    }
    if (fabs(f - want) > 1e-9 * (1.0 + fabs(want)) || fabs(g - slope) > 1e-9 ||
        fabs((up - down) / (2.0 * h) - g) > 1e-5) {
      fprintf(stderr, "  at %.17g: value %.17g (%.17g), gradient %.17g (%.17g), differences %.17g\n", x, f, want, g,
              slope, (up - down) / (2.0 * h));
      CHECK(0);
      break;
    }
  }
  CHECK(equal);
  CHECK(qxEqual);
  {
    /* The builder's own sample (inputs viewed in place, outputs copied from a strided
       layout) is stored with the model; a non-empty shape without data is refused. */
    double xs[4] = {-1.0, -0.5, 0.5, 1.0}, ys[8] = {-1.0, 9, 0.0, 9, 0.25, 9, 0.5, 9};
    int shape[2] = {4, 1}, inStrides[2] = {1, 1}, outStrides[2] = {2, 2};
    size_t samples = 0;
    struct QXApproxModelImpl* withSample;
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetTrainingSample(b, 0, 2, shape, xs, inStrides), 1);
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetTrainingSample(b, 1, 2, shape, ys, outStrides), 1);
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetTrainingSample(b, 2, 1, shape, NULL, inStrides), 0);
    withSample = QXApproxMixtureOfApproximatorsCreate(b, NULL);
    CHECK(withSample != NULL);
    CHECK_EQ_INT(warnings, 2); /* one for each Create without a sample before */
    CHECK_EQ_INT(QXApproxModelGetTrainSampleCount(withSample, &samples, NULL), 1);
    CHECK_EQ_INT(samples, 1);
    size = sizeof text;
    CHECK_EQ_INT(QXApproxModelGetInfo(withSample, text, &size, NULL), 1);
    CHECK(strstr(text, "\"Sample Statistics\": {}") == NULL);
    QXApproxModelFree(withSample, NULL);
  }
  if (qxModel) {
    QxFree freeModel;
    *(void**)&freeModel = need(qx, "QXApproxModelFree");
    freeModel(qxModel);
  }
  if (lib) dlclose(lib);
  QXApproxModelFree(loaded, NULL);
  QXApproxModelLoaderFree(loader);
  free(saved);
  QXApproxModelFree(second, NULL);
  QXApproxModelFree(model, NULL);
  QXApproxMixtureOfApproximatorsFreeBuilder(b);
  QXApproxModelFree(locals[0], NULL);
  QXApproxModelFree(locals[1], NULL);
}

/* The lines 1 + 2x and -1 + 0.5x at -1 and +1; a sample on the second line at x = 1, 2, 3
   is spoilt only by the first cluster's weight there, so filtering drops that cluster and
   the model is the second line everywhere. With "None" nothing is filtered. */
static void test_filtering(void) {
  double xs[3] = {1.0, 2.0, 3.0}, ys[3] = {-0.5, 0.0, 0.5};
  int shape[2] = {3, 1}, strides[2] = {1, 1};
  struct QXApproxModelImpl *locals[2], *model;
  QXApproxMixtureOfApproximatorsBuilderImpl* b = QXApproxMixtureOfApproximatorsCreateBuilder(0, 2, 1, 1, log_line);
  double x = -1.0, f = 0.0;
  static const char complete[] = "Filtering complete: using the mixture of 1 approximators (RMS error ";
  locals[0] = train(1.0, 2.0);
  locals[1] = train(-1.0, 0.5);
  set_unit_clusters(b, locals);
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetTrainingSample(b, 0, 2, shape, xs, strides), 1);
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetTrainingSample(b, 1, 2, shape, ys, strides), 1);
  progressLines = 0;
  model = QXApproxMixtureOfApproximatorsCreate(b, NULL);
  CHECK(model != NULL);
  CHECK_EQ_INT(progressLines, 3);
  CHECK(strncmp(progress[0], "Filtering the mixture of 2 approximators using RMS error threshold ", 67) == 0);
  CHECK(strncmp(progress[1], "  1 clusters left, error ", 25) == 0);
  CHECK(strncmp(progress[2], complete, sizeof complete - 1) == 0);
  CHECK_EQ_INT(QXApproxModelCalcF(model, &x, 1, &f, 1, NULL), 1);
  CHECK(fabs(f + 1.5) <= 1e-9);
  QXApproxModelFree(model, NULL);

  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetOptions(b, "{\"/QXApprox/MoAPostfilterStatistics\": \"None\"}"), 1);
  progressLines = 0;
  model = QXApproxMixtureOfApproximatorsCreate(b, NULL);
  CHECK(model != NULL);
  CHECK_EQ_INT(progressLines, 0);
  CHECK_EQ_INT(QXApproxModelCalcF(model, &x, 1, &f, 1, NULL), 1);
  /* The blend at -1: weights 1 and e^-4. */
  CHECK(fabs(f - (-1.0 + exp(-4.0) * -1.5) / (1.0 + exp(-4.0))) <= 1e-9);
  QXApproxModelFree(model, NULL);
  QXApproxMixtureOfApproximatorsFreeBuilder(b);
  QXApproxModelFree(locals[0], NULL);
  QXApproxModelFree(locals[1], NULL);
}

/* A low-fidelity line l(x) = 0.5 - x boosted by the two lines at (-1, 0) and (1, 0.5) of
   the clustering space (x, l(x)), unit covariance and weight 1: F = (blend + l) / 2, the
   blend weighted by exp(-d^2) in that plane; with ignore_clustering the clusters measure
   x alone (centres -1 and 1). */
static void test_low_fidelity(void) {
  const double unit2[4] = {1.0, 0.0, 0.0, 1.0}, zero2[2] = {0.0, 0.0}, ones2[2] = {1.0, 1.0};
  const double means[2][2] = {{-1.0, 0.0}, {1.0, 0.5}};
  struct QXApproxModelImpl *locals[2], *low = train(0.5, -1.0), *model;
  int p, ignore;
  size_t k;
  locals[0] = train(1.0, 2.0);
  locals[1] = train(-1.0, 0.5);
  for (ignore = 0; ignore < 2; ++ignore) {
    const size_t d = ignore ? 1 : 2;
    QXApproxMixtureOfApproximatorsBuilderImpl* b = QXApproxMixtureOfApproximatorsCreateBuilder(0, 2, 1, 1, NULL);
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetOptions(
                     b, ignore ? "{\"/QXApprox/MoALowFidelityModel\": [\"boost\", \"ignore_clustering\"]}"
                               : "{\"/QXApprox/MoALowFidelityModel\": [\"boost\"]}"),
                 1);
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetLowFidelityApproximator(b, low), 1);
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetInputProperties(b, d, zero2, 1, d, ones2, 1), 1);
    for (k = 0; k < 2; ++k) {
      CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetApproximator(b, k, locals[k]), 1);
      CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetMean(b, k, means[k], 1), 1);
      CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetCovariance(b, k, unit2, d, 0), 1);
      CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetWeight(b, k, 1.0), 1);
    }
    model = QXApproxMixtureOfApproximatorsCreate(b, NULL);
    CHECK(model != NULL);
    for (p = 0; p < 9 && model; ++p) {
      const double x = -2.0 + 0.5 * p, l = 0.5 - x;
      const double e0 = (x + 1) * (x + 1) + (ignore ? 0.0 : l * l);
      const double e1 = (x - 1) * (x - 1) + (ignore ? 0.0 : (l - 0.5) * (l - 0.5));
      const double w0 = exp(-e0), w1 = exp(-e1);
      const double blend = (w0 * (1.0 + 2.0 * x) + w1 * (-1.0 + 0.5 * x)) / (w0 + w1);
      double f = 0.0;
      CHECK_EQ_INT(QXApproxModelCalcF(model, &x, 1, &f, 1, NULL), 1);
      CHECK(fabs(f - 0.5 * (blend + l)) <= 1e-9);
    }
    QXApproxModelFree(model, NULL);
    QXApproxMixtureOfApproximatorsFreeBuilder(b);
  }
  QXApproxModelFree(low, NULL);
  QXApproxModelFree(locals[0], NULL);
  QXApproxModelFree(locals[1], NULL);
}

/* With a low-fidelity model and an unweighted sample, filtering weighs every point by the
   low-fidelity model's residual there: the threshold of the first line is 1.01 times the
   RMS error of the mixture weighted by |l(x) - y|, l(x) = 0.5 - x. */
static void test_residual_weights(void) {
  double xs[3] = {-1.0, 0.0, 1.0}, ys[3] = {0.0, 1.0, 0.0}, f, sum = 0.0, total = 0.0;
  int shape[2] = {3, 1}, strides[2] = {1, 1}, p;
  char expected[160];
  struct QXApproxModelImpl *locals[2], *low = train(0.5, -1.0), *model;
  QXApproxMixtureOfApproximatorsBuilderImpl* b = QXApproxMixtureOfApproximatorsCreateBuilder(0, 2, 1, 1, log_line);
  locals[0] = train(1.0, 2.0);
  locals[1] = train(-1.0, 0.5);
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetOptions(b,
                                                        "{\"/QXApprox/MoALowFidelityModel\": [\"ignore_clustering\"], "
                                                        "\"/QXApprox/MoAPostfilterStatistics\": \"None\"}"),
               1);
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetLowFidelityApproximator(b, low), 1);
  set_unit_clusters(b, locals);
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetTrainingSample(b, 0, 2, shape, xs, strides), 1);
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetTrainingSample(b, 1, 2, shape, ys, strides), 1);
  /* The unfiltered mixture at the sample points. */
  model = QXApproxMixtureOfApproximatorsCreate(b, NULL);
  CHECK(model != NULL);
  for (p = 0; p < 3 && model; ++p) {
    const double w = fabs(0.5 - xs[p] - ys[p]);
    CHECK_EQ_INT(QXApproxModelCalcF(model, &xs[p], 1, &f, 1, NULL), 1);
    sum += w * (f - ys[p]) * (f - ys[p]);
    total += w;
  }
  QXApproxModelFree(model, NULL);
  snprintf(expected, sizeof expected, "Filtering the mixture of 2 approximators using RMS error threshold %g.",
           1.01 * sqrt(sum / total));
  CHECK_EQ_INT(
      QXApproxMixtureOfApproximatorsSetOptions(b, "{\"/QXApprox/MoALowFidelityModel\": [\"ignore_clustering\"]}"), 1);
  progressLines = 0;
  model = QXApproxMixtureOfApproximatorsCreate(b, NULL);
  CHECK(model != NULL);
  CHECK(progressLines >= 2);
  CHECK_EQ_STR(progress[0], expected);
  QXApproxModelFree(model, NULL);
  QXApproxMixtureOfApproximatorsFreeBuilder(b);
  QXApproxModelFree(low, NULL);
  QXApproxModelFree(locals[0], NULL);
  QXApproxModelFree(locals[1], NULL);
}

/* Confidence levels outside [0, 1] make the chi-squared quantile raise; Create reports it. */
static void test_confidence_out_of_range(void) {
  const double zero = 0.0, unit = 1.0;
  struct QXApproxModelImpl* local = train(0, 1);
  QXApproxMixtureOfApproximatorsBuilderImpl* b = QXApproxMixtureOfApproximatorsCreateBuilder(1, 1, 1, 1, NULL);
  static const char prefix[] = "QXApproxMixtureOfApproximatorsCreate() error: ";
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetApproximator(b, 0, local), 1);
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetInputProperties(b, 1, &zero, 1, 1, &unit, 1), 1);
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetMean(b, 0, &zero, 1), 1);
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetCovariance(b, 0, &unit, 1, 0), 1);
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetWeight(b, 0, 1.0), 0);
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetConfidence(b, 0, 0.0, 0.5), 0);
  CHECK_EQ_STR(last_error(b),
               "QXApproxMixtureOfApproximatorsSetConfidence() error: invalid confidence intervals (0, 0.5)");
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetConfidence(b, 0, 0.5, 2.0), 1);
  CHECK(QXApproxMixtureOfApproximatorsCreate(b, NULL) == NULL);
  CHECK(strncmp(last_error(b), prefix, sizeof prefix - 1) == 0);
  CHECK(strlen(text) > sizeof prefix);
  /* Levels in order give a model. */
  CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetConfidence(b, 0, 0.5, 0.9), 1);
  {
    struct QXApproxModelImpl* model = QXApproxMixtureOfApproximatorsCreate(b, NULL);
    CHECK(model != NULL);
    if (!model) fprintf(stderr, "  %s\n", last_error(b));
    QXApproxModelFree(model, NULL);
  }
  QXApproxMixtureOfApproximatorsFreeBuilder(b);
  QXApproxModelFree(local, NULL);
}

/* The logarithm of 1 / (1 + exp(-t)). */
static double log_logistic(double t) { return t < 0.0 ? t - log1p(exp(t)) : -log1p(exp(-t)); }

/* A sigmoid mixture and a probability mixture over a low-fidelity base, both of clusters at
   -1 and +1 with unit covariance, walked from -40 to 40: values follow the closed form of
   the shares, gradients agree with its derivative and with central differences, with no
   step where the weights fade below the precision. The sigmoid levels erf(1/sqrt 2) and
   erf(sqrt 2) put the chi-squared quantiles at d^2 = 1 and 4. */
static void test_far_from_the_clusters(void) {
  const double means[2] = {-1.0, 1.0}, unit = 1.0, zero = 0.0;
  int sigmoid;
  for (sigmoid = 0; sigmoid < 2; ++sigmoid) {
    struct QXApproxModelImpl *locals[2], *low = NULL, *model;
    QXApproxMixtureOfApproximatorsBuilderImpl* b = QXApproxMixtureOfApproximatorsCreateBuilder(sigmoid, 2, 1, 1, NULL);
    size_t k;
    int p;
    locals[0] = sigmoid ? train(1.0, 2.0) : train(0.0, 0.0);
    locals[1] = sigmoid ? train(-1.0, 0.5) : train(1.0, 0.0);
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetInputProperties(b, 1, &zero, 1, 1, &unit, 1), 1);
    for (k = 0; k < 2; ++k) {
      CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetApproximator(b, k, locals[k]), 1);
      CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetMean(b, k, &means[k], 1), 1);
      CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetCovariance(b, k, &unit, 1, 0), 1);
      if (sigmoid)
        CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetConfidence(b, k, erf(sqrt(0.5)), erf(sqrt(2.0))), 1);
      else
        CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetWeight(b, k, 1.0), 1);
    }
    if (!sigmoid) {
      /* The base 1 + 2x, which the mixture averages with the blend of 0 and 1. */
      low = train(1.0, 2.0);
      CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetOptions(
                       b, "{\"/QXApprox/MoALowFidelityModel\": [\"boost\", \"ignore_clustering\"]}"),
                   1);
      CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetLowFidelityApproximator(b, low), 1);
    }
    model = QXApproxMixtureOfApproximatorsCreate(b, NULL);
    CHECK(model != NULL);
    if (!model) fprintf(stderr, "  %s\n", last_error(b));
    for (p = 0; p <= 4000 && model; ++p) {
      const double x = -40.0 + 0.02 * p, h = 1e-5, xu = x + h, xd = x - h;
      double want, slope, f = 0, g = 0, up = 0, down = 0;
      if (sigmoid) {
        const double u0 = 1.0 - 2.0 * ((x + 1.0) * (x + 1.0) - 1.0) / 3.0;
        const double u1 = 1.0 - 2.0 * ((x - 1.0) * (x - 1.0) - 1.0) / 3.0;
        const double s0 = 1.0 / (1.0 + exp(log_logistic(2.0 * u1) - log_logistic(2.0 * u0))), s1 = 1.0 - s0;
        /* d log(1 / (1 + exp(-2u))) / dx = 2 (1 - w) du/dx, du/dx = -4 (x - m) / 3. */
        const double l0 = 2.0 * exp(log_logistic(-2.0 * u0)) * (-4.0 * (x + 1.0) / 3.0);
        const double l1 = 2.0 * exp(log_logistic(-2.0 * u1)) * (-4.0 * (x - 1.0) / 3.0);
        const double v0 = 1.0 + 2.0 * x, v1 = -1.0 + 0.5 * x;
        want = s0 * v0 + s1 * v1;
        slope = 2.0 * s0 + 0.5 * s1 + (v0 - v1) * s0 * s1 * (l0 - l1);
      } else {
        const double s1 = 1.0 / (1.0 + exp(-4.0 * x));
        want = 0.5 * (1.0 + 2.0 * x + s1);
        slope = 0.5 * (2.0 + 4.0 * s1 * (1.0 - s1));
      }
      CHECK_EQ_INT(QXApproxModelCalcF(model, &x, 1, &f, 1, NULL), 1);
      CHECK_EQ_INT(QXApproxModelCalcGrad(model, &x, 1, &g, 1, 0, NULL), 1);
      CHECK_EQ_INT(QXApproxModelCalcF(model, &xu, 1, &up, 1, NULL), 1);
      CHECK_EQ_INT(QXApproxModelCalcF(model, &xd, 1, &down, 1, NULL), 1);
      if (fabs(f - want) > 1e-9 * (1.0 + fabs(want)) || fabs(g - slope) > 1e-7 * (1.0 + fabs(slope)) ||
          fabs((up - down) / (2.0 * h) - g) > 1e-5 * (1.0 + fabs(g))) {
        fprintf(stderr, "  %s at %.17g: value %.17g (%.17g), gradient %.17g (%.17g), differences %.17g\n",
                sigmoid ? "sigmoid" : "boosted", x, f, want, g, slope, (up - down) / (2.0 * h));
        CHECK(0);
        break;
      }
    }
    QXApproxModelFree(model, NULL);
    QXApproxModelFree(low, NULL);
    QXApproxModelFree(locals[0], NULL);
    QXApproxModelFree(locals[1], NULL);
    QXApproxMixtureOfApproximatorsFreeBuilder(b);
  }
}

/* Sixteen points of three inputs, the third categorical with levels 0 to 3 and encoded
   by indicators: the encoding utility's model of them is an encoder; a Gaussian process
   trained with the same encoding is refused by the setter itself, with the reason. */
static void test_encoders(void) {
  static const char* const options[][2] = {{"//Encoding/InputsEnumerators", "[[], [], [0, 1, 2, 3]]"},
                                           {"//Encoding/InputsEncoding", "[[0], [1], [2, \"dummy\"]]"}};
  static const uint64_t xStrides[2] = {24, 8}, yStrides[2] = {8, 8};
  double x[48], y[16];
  QXErrorDescriptionImpl* error = NULL;
  QXOptionsManagerImpl* m = QXOptionsManagerNew("QXApprox/");
  QXOptionsManagerImpl* bm = NULL;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXApproxMixtureOfApproximatorsBuilderImpl* mixture = QXApproxMixtureOfApproximatorsCreateBuilder(0, 2, 3, 1, NULL);
  struct QXApproxModelImpl *encoder, *gp;
  size_t k;
  int i;
  for (i = 0; i < 16; ++i) {
    x[3 * i] = (i % 4) / 3.0;
    x[3 * i + 1] = ((i * 7) % 16) / 15.0;
    x[3 * i + 2] = i / 4;
    y[i] = sin(3 * x[3 * i]) + x[3 * i + 1] * x[3 * i + 1] + 0.5 * x[3 * i + 2];
  }
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &bm), 1);
  for (k = 0; k < 2; ++k) {
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, options[k][0], options[k][1]), 1);
    CHECK_EQ_INT(QXOptionsManagerSetOption(bm, options[k][0], options[k][1]), 1);
  }
  CHECK_EQ_INT(QXOptionsManagerSetOption(bm, "QXApprox/Technique", "GP"), 1);
  encoder = QXApproxUtilitiesEncodeInputs(16, 3, 1, x, xStrides, y, yStrides, NULL, NULL, NULL, NULL, m, NULL, &error);
  CHECK(encoder != NULL);
  if (!encoder) check_error(error, 0, NULL);
  gp = QXApproxBuilderAPIBuild(b, 16, 3, 1, x, 3, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL, NULL,
                               &error);
  CHECK(gp != NULL);
  if (!gp) check_error(error, 0, NULL);
  if (encoder) CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetInputsEncodingModel(mixture, encoder), 1);
  if (gp) {
    CHECK_EQ_INT(QXApproxMixtureOfApproximatorsSetInputsEncodingModel(mixture, gp), 0);
    CHECK_EQ_STR(last_error(mixture),
                 "QXApproxMixtureOfApproximatorsSetInputsEncodingModel() error: given model is a trained "
                 "approximation, not an inputs encoding model: its outputs are not its encoded inputs "
                 "(QXApproxUtilitiesEncodeInputs makes an inputs encoding model)");
    QXApproxModelFree(gp, NULL);
  }
  if (encoder) QXApproxModelFree(encoder, NULL);
  QXApproxMixtureOfApproximatorsFreeBuilder(mixture);
  QXApproxBuilderAPIFree(b);
  QXOptionsManagerFree(m);
}

static int filterCalls = 0;
static short filterAnswer = 1;
static short count_filtering(uint64_t active, const char* message) {
  ++filterCalls;
  CHECK(active <= 2);
  CHECK(message != NULL);
  return filterAnswer;
}

/* The number of validation results of a type and the first value of a named entry. */
static size_t result_count(const struct QXApproxModelImpl* model, int32_t type) {
  size_t count = 99;
  CHECK_EQ_INT(QXApproxModelValidationResultCount(model, type, &count, NULL), 1);
  return count;
}

static double result_value(const struct QXApproxModelImpl* model, int32_t type, const char* name) {
  size_t count = result_count(model, type), i;
  for (i = 0; i < count; ++i) {
    char buffer[64];
    size_t size = sizeof buffer, ndim = 1, shape[1] = {0}, strides[1] = {8};
    double value[4] = {NAN, NAN, NAN, NAN};
    if (!QXApproxModelValidationResultName(model, type, i, buffer, &size, NULL) || strcmp(buffer, name) != 0) continue;
    CHECK_EQ_INT(QXApproxModelValidationResultShape(model, type, i, &ndim, shape, NULL), 1);
    CHECK(ndim == 1 && shape[0] == 1);
    if (ndim != 1 || shape[0] != 1) return NAN;
    CHECK_EQ_INT(QXApproxModelReadValidationResultData(model, type, i, 1, shape, strides, value, NULL), 1);
    return value[0];
  }
  fprintf(stderr, "  no entry \"%s\" of type %d\n", name, (int)type);
  return NAN;
}

/* The stored test inputs (kind 5) or outputs (6) as a column of count values. */
static int stored_column(const struct QXApproxModelImpl* model, int32_t kind, size_t count, const double* values) {
  size_t ndim = 0, shape[2] = {0, 0}, strides[2] = {0, 0}, i;
  const double* data = NULL;
  CHECK_EQ_INT(QXApproxModelGetTrainSample(model, 0, kind, &ndim, shape, strides, &data, NULL), 1);
  if (ndim != 2 || shape[0] != count || shape[1] != 1) return 0;
  for (i = 0; i < count; ++i)
    if (data[i * strides[0]] != values[i]) return 0;
  return 1;
}

static const char* details_of(const struct QXApproxModelImpl* model) {
  size_t size = sizeof text;
  text[0] = 0;
  CHECK_EQ_INT(QXApproxModelTrainingDetails(model, text, &size, NULL), 1);
  return text;
}

/* The lines 1 + 2x at -1 and -1 + 0.5x at +1, assembled without a sample, so nothing is
   filtered at creation. Against points of the second line at x = 1, 2, 3 (weights 1, 1, 2)
   the first cluster only spoils the mixture: the filtered model is the second line. */
static void test_filter_call(const char* qxmodelPath) {
  static const struct {
    int call;
    short code;
    const char* message;
  } refusals[] = {
      {0, 10, "Wrong usage."},
      {1, 10, "Empty dataset is given"},
      {2, 10, "NULL pointer is given."},
      {3, 10, "NULL pointer to the test dataset is given"},
      {4, 10, "NULL pointer to the test dataset is given"},
      {5, 10, "NULL pointer to the test dataset points weight strides is given"},
      {6, 10, "The model given (R^1->R^1) does not conform the dataset given (R^2->R^1)"},
      {7, 10, "Wrong usage."},
  };
  const double xs[3] = {1.0, 2.0, 3.0}, ys[3] = {-0.5, 0.0, 0.5}, ws[3] = {1.0, 1.0, 2.0};
  const double wide[6] = {1.0, 0.0, 2.0, 0.0, 3.0, 0.0};
  const double testX[2] = {-2.0, 0.0}, testF[2] = {0.0, 0.0}, noise[3] = {0.1, 0.2, 0.3};
  const uint64_t column[2] = {8, 8}, rows2[2] = {16, 8}, step[1] = {8};
  struct QXApproxModelImpl *locals[2], *source, *filtered, *copy, *loaded;
  QXApproxMixtureOfApproximatorsBuilderImpl* b = QXApproxMixtureOfApproximatorsCreateBuilder(0, 2, 1, 1, NULL);
  QXModelLoaderImpl* loader;
  QXErrorDescriptionImpl* error = NULL;
  unsigned char* saved;
  size_t size = 0, k;
  int p, equal = 1, qxEqual = 1;
  double before[9], f;
  void* lib;
  locals[0] = train(1.0, 2.0);
  locals[1] = train(-1.0, 0.5);
  set_unit_clusters(b, locals);
  source = QXApproxMixtureOfApproximatorsCreate(b, NULL);
  CHECK(source != NULL);
  if (!source) return;
  /* The source carries a stored test sample and noise statistics (kind 5). */
  CHECK_EQ_INT(QXApproxModelUnsafeSetWeightedTestDataset(source, 1, 2, 1, 1, testX, column, testF, column, NULL, NULL,
                                                         NULL),
               1);
  CHECK_EQ_INT(QXApproxModelUnsafeSetTrainDataset(source, 2, 3, 1, 1, xs, column, ys, column, noise, column, NULL, NULL,
                                                  NULL, NULL),
               1);
  CHECK_EQ_INT(result_count(source, 5) > 0, 1);
  for (p = 0; p < 9; ++p) {
    const double x = -2.0 + 0.5 * p;
    CHECK_EQ_INT(QXApproxModelCalcF(source, &x, 1, &before[p], 1, NULL), 1);
  }

  for (k = 0; k < sizeof refusals / sizeof refusals[0]; ++k) {
    struct QXApproxModelImpl* r = (struct QXApproxModelImpl*)&error;
    error = NULL;
    switch (refusals[k].call) {
      case 0:
        r = QXApproxModelUnsafeFilterMoA(NULL, "", 3, 1, 1, xs, column, ys, column, NULL, NULL, NULL, &error);
        break;
      case 1:
        r = QXApproxModelUnsafeFilterMoA(source, NULL, 0, 1, 1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, &error);
        break;
      case 2:
        r = QXApproxModelUnsafeFilterMoA(source, NULL, 3, 1, 1, xs, column, ys, column, NULL, NULL, NULL, &error);
        break;
      case 3:
        r = QXApproxModelUnsafeFilterMoA(source, "", 3, 1, 1, xs, NULL, ys, column, NULL, NULL, NULL, &error);
        break;
      case 4:
        r = QXApproxModelUnsafeFilterMoA(source, "", 3, 1, 1, xs, column, NULL, column, NULL, NULL, NULL, &error);
        break;
      case 5:
        r = QXApproxModelUnsafeFilterMoA(source, "", 3, 1, 1, xs, column, ys, column, ws, NULL, NULL, &error);
        break;
      case 6:
        r = QXApproxModelUnsafeFilterMoA(source, "", 3, 2, 1, wide, rows2, ys, column, NULL, NULL, NULL, &error);
        break;
      default:
        /* No error object asked for. */
        r = QXApproxModelUnsafeFilterMoA(NULL, "", 3, 1, 1, xs, column, ys, column, NULL, NULL, NULL, NULL);
        break;
    }
    CHECK(r == NULL);
    if (refusals[k].call == 7) {
      CHECK(error == NULL);
      continue;
    }
    check_error(error, refusals[k].code, refusals[k].message);
  }

  filterCalls = 0;
  filterAnswer = 1;
  error = (QXErrorDescriptionImpl*)&error;
  filtered = QXApproxModelUnsafeFilterMoA(source, "", 3, 1, 1, xs, column, ys, column, ws, step, count_filtering, &error);
  CHECK(filtered != NULL);
  CHECK(error == NULL);
  if (!filtered) {
    if (error && error != (QXErrorDescriptionImpl*)&error) check_error(error, 0, NULL);
    return;
  }
  CHECK(filterCalls > 0);
  /* The source is as it was: the blend, its test sample and its noise statistics. */
  for (p = 0; p < 9; ++p) {
    const double x = -2.0 + 0.5 * p;
    CHECK_EQ_INT(QXApproxModelCalcF(source, &x, 1, &f, 1, NULL), 1);
    equal &= same_bits(f, before[p]);
  }
  CHECK(equal);
  CHECK(stored_column(source, 5, 2, testX));
  CHECK(result_count(source, 5) > 0);
  CHECK(strstr(details_of(source), "MoAPostfilterStatistics") == NULL);
  /* The filtered model is the second line everywhere. */
  for (p = 0; p < 9; ++p) {
    const double x = -2.0 + 0.5 * p;
    CHECK_EQ_INT(QXApproxModelCalcF(filtered, &x, 1, &f, 1, NULL), 1);
    CHECK(fabs(f - (-1.0 + 0.5 * x)) <= 1e-9);
  }
  /* Its data are those of the dataset: the option, the test sample, the weighted input
     statistics, the weights' statistics, no noise statistics and the errors on it. */
  CHECK(strstr(details_of(filtered), "\"/QXApprox/MoAPostfilterStatistics\":\"RMS\"") != NULL);
  CHECK(stored_column(filtered, 5, 3, xs));
  CHECK(stored_column(filtered, 6, 3, ys));
  CHECK(fabs(result_value(filtered, 2, "Mean") - 2.25) <= 1e-12);
  CHECK(result_value(filtered, 3, "Max") == 0.5);
  CHECK(result_value(filtered, 4, "Max") == 2.0);
  CHECK_EQ_INT(result_count(filtered, 5), 0);
  CHECK(fabs(result_value(filtered, 1, "Componentwise:RMS")) <= 1e-9);
  CHECK(result_value(filtered, 1, "Componentwise:Count") == 3.0);

  /* Saved, it loads with the same bits in anvil and in qxmodel. */
  CHECK_EQ_INT(QXApproxModelSave(filtered, NULL, &size, NULL), 1);
  saved = (unsigned char*)malloc(size);
  CHECK_EQ_INT(QXApproxModelSave(filtered, saved, &size, NULL), 1);
  loader = QXApproxModelLoaderNew();
  loaded = QXApproxModelLoaderLoad(loader, saved, size);
  CHECK(loaded != NULL);
  lib = dlopen(qxmodelPath, RTLD_NOW | RTLD_LOCAL);
  CHECK(lib != NULL);
  if (lib && loaded) {
    QxLoad load;
    QxCalc calc;
    QxFree freeModel;
    void* qxModel;
    *(void**)&load = need(lib, "QXApproxModelMemoryLoad");
    *(void**)&calc = need(lib, "QXApproxModelCalc");
    *(void**)&freeModel = need(lib, "QXApproxModelFree");
    qxModel = load(saved, (int)size, NULL);
    CHECK(qxModel != NULL);
    equal = 1;
    for (p = 0; p < 41 && qxModel; ++p) {
      const double x = -4.0 + 0.2 * p;
      double fl = 0, fq = 0;
      CHECK_EQ_INT(QXApproxModelCalcF(filtered, &x, 1, &f, 1, NULL), 1);
      CHECK_EQ_INT(QXApproxModelCalcF(loaded, &x, 1, &fl, 1, NULL), 1);
      qxEqual &= calc(qxModel, &x, 1, &fq, 1, NULL) == 1 && same_bits(f, fq);
      equal &= same_bits(f, fl);
    }
    CHECK(equal);
    CHECK(qxEqual);
    if (qxModel) freeModel(qxModel);
  }
  if (lib) dlclose(lib);
  QXApproxModelFree(loaded, NULL);
  QXApproxModelLoaderFree(loader);
  free(saved);
  QXApproxModelFree(filtered, NULL);

  /* Another statistic is recorded by its name; the source still has no such option. */
  filtered = QXApproxModelUnsafeFilterMoA(source, "{\"/QXApprox/MoAPostfilterStatistics\": \"Max\"}", 3, 1, 1, xs,
                                          column, ys, column, NULL, NULL, NULL, NULL);
  CHECK(filtered != NULL);
  if (filtered) {
    double x = -1.0;
    CHECK(strstr(details_of(filtered), "\"/QXApprox/MoAPostfilterStatistics\":\"Max\"") != NULL);
    CHECK_EQ_INT(result_count(filtered, 4), 0);
    CHECK_EQ_INT(QXApproxModelCalcF(filtered, &x, 1, &f, 1, NULL), 1);
    CHECK(fabs(f + 1.5) <= 1e-9);
  }
  QXApproxModelFree(filtered, NULL);

  /* A callback that stops at its first call keeps both local models. */
  filterCalls = 0;
  filterAnswer = 0;
  filtered = QXApproxModelUnsafeFilterMoA(source, "", 3, 1, 1, xs, column, ys, column, NULL, NULL, count_filtering, NULL);
  CHECK(filtered != NULL);
  CHECK_EQ_INT(filterCalls, 1);
  if (filtered) {
    equal = 1;
    for (p = 0; p < 9; ++p) {
      const double x = -2.0 + 0.5 * p;
      CHECK_EQ_INT(QXApproxModelCalcF(filtered, &x, 1, &f, 1, NULL), 1);
      equal &= same_bits(f, before[p]);
    }
    CHECK(equal);
  }
  QXApproxModelFree(filtered, NULL);
  filterAnswer = 1;

  /* A model without a mixture gives a plain copy: its function, data and results. */
  copy = QXApproxModelUnsafeFilterMoA(locals[0], "", 3, 1, 1, xs, column, ys, column, NULL, NULL, NULL, &error);
  CHECK(copy != NULL);
  if (copy) {
    double x = 2.0;
    size_t sizeCopy = sizeof text;
    char original[4096];
    CHECK_EQ_INT(QXApproxModelCalcF(copy, &x, 1, &f, 1, NULL), 1);
    CHECK(fabs(f - 5.0) <= 1e-9);
    CHECK_EQ_INT(result_count(copy, 1), result_count(locals[0], 1));
    snprintf(original, sizeof original, "%s", details_of(locals[0]));
    CHECK_EQ_INT(QXApproxModelTrainingDetails(copy, text, &sizeCopy, NULL), 1);
    CHECK_EQ_STR(text, original);
  }
  QXApproxModelFree(copy, NULL);

  QXApproxModelFree(source, NULL);
  QXApproxMixtureOfApproximatorsFreeBuilder(b);
  QXApproxModelFree(locals[0], NULL);
  QXApproxModelFree(locals[1], NULL);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <libqxmodel>\n", argv[0]);
    return 2;
  }
  test_refusals();
  test_encoders();
  test_mixture(argv[1]);
  test_filtering();
  test_low_fidelity();
  test_residual_weights();
  test_confidence_out_of_range();
  test_far_from_the_clusters();
  test_filter_call(argv[1]);
  return check_summary();
}

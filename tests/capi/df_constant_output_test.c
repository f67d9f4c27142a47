/* Data fusion of a high-fidelity sample with an output constant in it, with accuracy
   evaluation asked for, technique by technique. A constant output is left out of the
   Gaussian processes and has no estimate, and a model offers accuracy estimates only when
   every output has one: the co-kriging models (dense, sparse, and the blackbox-based one)
   and the multi-fidelity model of such an output, alone, beside a varying output modelled
   one by one, or modelled together with it, have no accuracy-evaluation feature, and their
   estimates are refused with code 10 (with a blackbox too), whatever the constant (0 too);
   no call answers a NaN estimate with success. HFA is the approximation tool's model of
   the high-fidelity sample: the constant without an estimate, but for an output of 0 alone
   (its estimate 0). DA and DA_BB model the difference from the low-fidelity dependency,
   which is not constant: their model varies and has the feature. The same holds for the
   copy the data-fusion loader reads back, for the stored bytes read as an approximation
   model, and in qxmodel. The same samples with that output varying give the feature and
   finite estimates. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXApprox.h"
#include "anvil/QXDF.h"
#include "check.h"
#include "check_error.h"
#include "check_estimates.h"

#define NLOW 20
#define NHIGH 10

typedef void* (*QxLoad)(const void*, int, void**);
typedef int (*QxHasAE)(const void*, void**);
typedef int (*QxCalcAE)(const void*, const double*, int, double*, int, void**);
typedef int (*QxFree)(void*);

static QxLoad qxLoad;
static QxHasAE qxHasAE;
static QxCalcAE qxCalcAE;
static QxFree qxFree;

static _QXDFSample sampleOf(const double* x, const double* y, int n, int outputs) {
  _QXDFSample s;
  memset(&s, 0, sizeof s);
  s.size = (uint64_t)n;
  s.inputs = x;
  s.inputsRowStride = 2;
  s.inputsColumnStride = 1;
  s.outputs = y;
  s.outputsRowStride = (uint64_t)outputs;
  s.outputsColumnStride = 1;
  return s;
}

/* The stored bytes of model (malloc'ed, *size of them). */
static unsigned char* storedBytes(const struct QXDFModelImpl* model, size_t* size) {
  unsigned char* bytes = NULL;
  *size = 0;
  if (QXDFModelSave(model, NULL, size, NULL) == 1 && (bytes = (unsigned char*)malloc(*size)) != NULL)
    CHECK_EQ_INT(QXDFModelSave(model, bytes, size, NULL), 1);
  return bytes;
}

/* The low-fidelity dependency, as a blackbox too (outputs as many as the user data says). */
static void lowFidelity(const double* x, double* y, int outputs) {
  y[0] = sin(3.0 * x[0]) + x[1];
  if (outputs > 1) y[1] = x[0] * x[1];
}

static short lowFidelityResponse(uint64_t count, const double* inputs, uint64_t inputsStride, void* userData,
                                 short* status, double* outputs, uint64_t outputsStride, short* reserved1,
                                 double* reserved2, uint64_t reserved3, uint64_t reserved4, uint64_t reserved5) {
  uint64_t i;
  (void)reserved1, (void)reserved2, (void)reserved3, (void)reserved4, (void)reserved5;
  for (i = 0; i < count; ++i) lowFidelity(inputs + i * inputsStride, outputs + i * outputsStride, *(int*)userData);
  *status = 1;
  return 1;
}

static short lowFidelityBlackbox(const double* x, uint64_t incX, double* f, void* userData, uint64_t incF, double* dfdx,
                                 uint64_t dfdxOutputStride, uint64_t dfdxInputStride) {
  double point[2], y[2];
  int i;
  (void)dfdx, (void)dfdxOutputStride, (void)dfdxInputStride;
  point[0] = x[0];
  point[1] = x[incX];
  lowFidelity(point, y, *(int*)userData);
  if (f)
    for (i = 0; i < *(int*)userData; ++i) f[i * incF] = y[i];
  return 1;
}

/* The feature's answer and the estimates of a data-fusion model, without a blackbox and,
   for a blackbox-based technique, with one. */
static void checkModel(const struct QXDFModelImpl* m, int blackbox, int expected, int outputs) {
  static const double at[2] = {0.3, 0.4};
  QXErrorDescriptionImpl* error = NULL;
  double ae[2] = {-1.0, -1.0};
  short present = -1;
  int ok;
  CHECK_EQ_INT(QXDFModelHasFeature(m, 0, &present, NULL), 1);
  CHECK_EQ_INT(present, expected);
  ok = QXDFModelCalcAE(m, at, 1, ae, 1, &error);
  checkEstimates(ok, error, present, ae, outputs, 2);
  if (!blackbox) return;
  present = -1;
  CHECK_EQ_INT(QXDFModelHasFeature(m, 3, &present, NULL), 1);
  CHECK_EQ_INT(present, expected);
  ae[0] = ae[1] = -1.0;
  error = NULL;
  ok = QXDFModelBatchCalcBB(m, lowFidelityBlackbox, &outputs, 0.0, "AE", 1, at, 2, 1, ae, 2, 1, 1, &error);
  checkEstimates(ok, error, present, ae, outputs, 2);
}

/* Output 0 of the high-fidelity sample is the constant, or varies when the constant is
   NaN; with outputs 2, output 1 varies. dependent: the outputs are modelled together
   (otherwise one by one, and the model estimates only when every output's model does).
   A technique whose name ends in _BB has the low-fidelity blackbox in place of the
   low-fidelity sample. */
static void highFidelityOutput(const char* technique, double constant, int outputs, int dependent) {
  const char* const options[] = {"QXDF/Technique",
                                 technique,
                                 "QXDF/AccuracyEvaluation",
                                 "True",
                                 "QXDF/DependentOutputs",
                                 dependent ? "True" : "False",
                                 NULL};
  static const double lower[2] = {0.0, 0.0}, upper[2] = {1.0, 1.0};
  const int blackbox = strstr(technique, "_BB") != NULL, difference = strncmp(technique, "DA", 2) == 0;
  const int expected = isnan(constant) || difference ||
                       (strcmp(technique, "HFA") == 0 && constant == 0.0 && outputs == 1);
  const double at[2] = {0.3, 0.4};
  double xl[2 * NLOW], yl[2 * NLOW], xh[2 * NHIGH], yh[2 * NHIGH], ae[2], y[2];
  _QXDFSample samples[2];
  QXDFBuilderAPI* builder = QXDFBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* manager = NULL;
  QXErrorDescriptionImpl* error = NULL;
  struct QXDFModelImpl *model, *loaded;
  struct QXApproxModelImpl* approximation;
  QXModelLoaderImpl* loader;
  const char* const* o;
  unsigned char* saved;
  size_t size = 0;
  short present = -1;
  void* qx;
  int i, ok;
  for (i = 0; i < NLOW; ++i) {
    xl[2 * i] = (i % 5) / 4.0;
    xl[2 * i + 1] = (i / 5) / 3.0;
    lowFidelity(xl + 2 * i, y, outputs);
    yl[outputs * i] = y[0];
    if (outputs > 1) yl[outputs * i + 1] = y[1];
  }
  for (i = 0; i < NHIGH; ++i) {
    xh[2 * i] = (i * 3 % NHIGH) / (NHIGH - 1.0);
    xh[2 * i + 1] = (i * 7 % NHIGH) / (NHIGH - 1.0);
    yh[outputs * i] = isnan(constant) ? sin(3.0 * xh[2 * i]) + 1.2 * xh[2 * i + 1] : constant;
    if (outputs > 1) yh[outputs * i + 1] = xh[2 * i] * xh[2 * i + 1] + 0.1 * xh[2 * i];
  }
  samples[0] = sampleOf(xl, yl, NLOW, outputs);
  samples[1] = sampleOf(xh, yh, NHIGH, outputs);
  CHECK(builder != NULL);
  if (!builder) return;
  CHECK_EQ_INT(QXDFBuilderAPIGetOptionsManager(builder, &manager), 1);
  for (o = options; *o; o += 2) CHECK_EQ_INT(QXOptionsManagerSetOption(manager, o[0], o[1]), 1);
  model = blackbox ? QXDFBuilderAPIBuildByBlackbox(builder, 2, (uint64_t)outputs, &samples[1], lower, 1, upper, 1, 0,
                                                   lowFidelityResponse, &outputs, NULL, NULL, &error)
                   : QXDFBuilderAPIBuildBySample(builder, 2, (uint64_t)outputs, 2, samples, NULL, NULL, &error);
  CHECK_EQ_INT(QXDFBuilderAPIFree(builder), 1);
  CHECK(model != NULL);
  if (!model) {
    check_error(error, 0, NULL);
    return;
  }
  if (!isnan(constant)) {
    /* The constant, or off the high-fidelity points the low-fidelity model plus the
       difference, which is not the constant. */
    double f[2] = {-1.0, -1.0};
    CHECK_EQ_INT(QXDFModelCalcF(model, at, 1, f, 1, NULL), 1);
    CHECK((fabs(f[0] - constant) <= 1e-12 * (1.0 + fabs(constant))) != difference);
  }
  saved = storedBytes(model, &size);
  CHECK(saved != NULL);
  loader = QXDFModelLoaderNew();
  loaded = saved ? QXDFModelLoaderLoad(loader, saved, size) : NULL;
  CHECK(loaded != NULL);
  QXDFModelLoaderFree(loader);
  /* The trained model and the one loaded back. */
  for (i = 0; i < 2; ++i) {
    const struct QXDFModelImpl* m = i == 0 ? model : loaded;
    if (!m) continue;
    present = -1;
    QXDFModelHasFeature(m, 0, &present, NULL);
    checkModel(m, blackbox, expected, outputs);
    if (present != expected)
      fprintf(stderr, "  %s on the constant %g, %d outputs, dependent %d: feature %d\n", technique, constant, outputs,
              dependent, present);
  }
  QXDFModelFree(model, NULL);
  if (loaded) QXDFModelFree(loaded, NULL);
  if (!saved) return;

  loader = QXApproxModelLoaderNew();
  approximation = QXApproxModelLoaderLoad(loader, saved, size);
  CHECK(approximation != NULL);
  QXApproxModelLoaderFree(loader);
  if (approximation) {
    present = -1;
    ae[0] = ae[1] = -1.0;
    error = NULL;
    CHECK_EQ_INT(QXApproxModelHasFeature(approximation, QX_APPROX_FEATURE_ACCURACY_EVALUATION, &present, NULL), 1);
    CHECK_EQ_INT(present, expected);
    ok = QXApproxModelCalcAE(approximation, at, 1, ae, 1, &error);
    checkEstimates(ok, error, present, ae, outputs, 2);
    QXApproxModelFree(approximation, NULL);
  }

  qx = qxLoad(saved, (int)size, NULL);
  CHECK(qx != NULL);
  if (qx) {
    ae[0] = ae[1] = -1.0;
    CHECK_EQ_INT(qxHasAE(qx, NULL), expected);
    ok = qxCalcAE(qx, at, 1, ae, 1, NULL);
    CHECK_EQ_INT(ok, expected);
    if (ok)
      for (i = 0; i < outputs; ++i) CHECK(isfinite(ae[i]) && ae[i] >= 0.0);
    qxFree(qx);
  }
  free(saved);
}

int main(int argc, char** argv) {
  static const char* const techniques[] = {"VFGP", "SVFGP", "MFGP", "VFGP_BB", "HFA", "DA", "DA_BB"};
  /* NaN: output 0 varies. */
  const double constants[] = {5.0, 0.0, NAN};
  void* library;
  size_t t, c;
  if (argc < 2) {
    fprintf(stderr, "usage: %s <libqxmodel>\n", argv[0]);
    return 2;
  }
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  *(void**)&qxLoad = dlsym(library, "QXApproxModelMemoryLoad");
  *(void**)&qxHasAE = dlsym(library, "QXApproxModelHasAE");
  *(void**)&qxCalcAE = dlsym(library, "QXApproxModelCalcAE");
  *(void**)&qxFree = dlsym(library, "QXApproxModelFree");
  CHECK(qxLoad && qxHasAE && qxCalcAE && qxFree);
  if (!qxLoad || !qxHasAE || !qxCalcAE || !qxFree) return check_summary();
  for (t = 0; t < sizeof techniques / sizeof techniques[0]; ++t)
    for (c = 0; c < sizeof constants / sizeof constants[0]; ++c) {
      highFidelityOutput(techniques[t], constants[c], 1, 0);
      highFidelityOutput(techniques[t], constants[c], 2, 0);
      highFidelityOutput(techniques[t], constants[c], 2, 1);
    }
  return check_summary();
}

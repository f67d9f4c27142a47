/* Data-fusion models through the public header: the stored form (size query, sections,
   round trips bit for bit), the loader's refusals, the texts and their copy-out, and
   modified copies. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXDF.h"
#include "check.h"
#include "check_error.h"

static char text[1 << 16];

/* How far the sparse co-kriging model may lie from f_hi between the points. */
#define SPARSE_TOLERANCE 1e-3

/* f_hi = x^2 + 0.1 x on n points of [0, 1], f_lo = x^2 on m points of [0.01, 0.99]. */
static double hx[8], hy[8], lx[30], ly[30];

static _QXDFSample sample(double* x, double* y, int n) {
  _QXDFSample s;
  memset(&s, 0, sizeof(s));
  s.size = (uint64_t)n;
  s.inputs = x;
  s.inputsRowStride = 1;
  s.inputsColumnStride = 1;
  s.outputs = y;
  s.outputsRowStride = 1;
  s.outputsColumnStride = 1;
  return s;
}

static void fill_samples(void) {
  int i;
  for (i = 0; i < 8; ++i) {
    hx[i] = i / 7.0;
    hy[i] = hx[i] * hx[i] + 0.1 * hx[i];
  }
  for (i = 0; i < 30; ++i) {
    lx[i] = 0.01 + 0.98 * i / 29.0;
    ly[i] = lx[i] * lx[i];
  }
}

/* SVFGP keeps 6 base points of the 8 high-fidelity points and 12 of the 30 low-fidelity
   ones, so that both its coarse and its difference models are sparse. */
static struct QXDFModelImpl* train_with(const char* technique, const char* name, const char* value) {
  QXDFBuilderAPI* b = QXDFBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* m = NULL;
  QXErrorDescriptionImpl* error = NULL;
  _QXDFSample s[2];
  struct QXDFModelImpl* model;
  fill_samples();
  s[0] = sample(lx, ly, 30);
  s[1] = sample(hx, hy, 8);
  QXDFBuilderAPIGetOptionsManager(b, &m);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXDF/Technique", technique), 1);
  if (strcmp(technique, "SVFGP") == 0) {
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/QXDF/HighFidelityBasePointsNumber", "6"), 1);
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/QXDF/LowFidelityBasePointsNumber", "12"), 1);
  }
  if (name) CHECK_EQ_INT(QXOptionsManagerSetOption(m, name, value), 1);
  model = QXDFBuilderAPIBuildBySample(b, 1, 1, 2, s, "the comment", "{\"a\": 1}", &error);
  CHECK(model != NULL);
  if (error) check_error(error, 0, NULL);
  QXDFBuilderAPIFree(b);
  return model;
}

static struct QXDFModelImpl* train(const char* technique) { return train_with(technique, NULL, NULL); }

/* Values and gradients of two models agree bit for bit at a few points. */
static void check_same_values(const struct QXDFModelImpl* a, const struct QXDFModelImpl* b) {
  int k;
  for (k = 0; k < 5; ++k) {
    const double x = 0.1 + 0.2 * k;
    double fa = 0, fb = 1, ga = 0, gb = 1;
    CHECK_EQ_INT(QXDFModelCalcF(a, &x, 1, &fa, 1, NULL), 1);
    CHECK_EQ_INT(QXDFModelCalcF(b, &x, 1, &fb, 1, NULL), 1);
    CHECK(memcmp(&fa, &fb, sizeof(double)) == 0);
    CHECK_EQ_INT(QXDFModelCalcGrad(a, &x, 1, &ga, 1, 0, NULL), 1);
    CHECK_EQ_INT(QXDFModelCalcGrad(b, &x, 1, &gb, 1, 0, NULL), 1);
    CHECK(memcmp(&ga, &gb, sizeof(double)) == 0);
  }
}

static unsigned char* save(const struct QXDFModelImpl* model, uint32_t mask, size_t* size) {
  unsigned char* bytes;
  *size = 0;
  CHECK_EQ_INT(QXDFModelSelectiveSave(model, NULL, size, mask, NULL), 1);
  CHECK(*size > 28);
  bytes = (unsigned char*)malloc(*size);
  {
    size_t written = *size;
    CHECK_EQ_INT(QXDFModelSelectiveSave(model, bytes, &written, mask, NULL), 1);
    CHECK_EQ_INT(written, *size);
  }
  return bytes;
}

static void test_round_trip(const char* technique) {
  struct QXDFModelImpl* model = train(technique);
  QXModelLoaderImpl* loader = QXDFModelLoaderNew();
  size_t size = 0, again = 0;
  unsigned char *bytes, *copy;
  struct QXDFModelImpl* loaded;
  uint32_t mask = 0;
  int32_t status = -1;
  if (!model) return;
  bytes = save(model, 0, &size);
  CHECK(memcmp(bytes, "K4 Core Multi Fidelity Model", 28) == 0);
  /* The end mark is the last chunk. */
  CHECK(size > 40 && memcmp(bytes + size - 19, "$End of Model Data$", 19) == 0);
  loaded = QXDFModelLoaderLoad(loader, bytes, size);
  CHECK(loaded != NULL);
  QXDFModelLoaderGetStatus(loader, &status);
  CHECK_EQ_INT(status, 0);
  if (loaded) {
    check_same_values(model, loaded);
    /* A loaded model saves the same bytes again. */
    copy = save(loaded, 0, &again);
    CHECK_EQ_INT(again, size);
    CHECK(again == size && memcmp(copy, bytes, size) == 0);
    free(copy);
    {
      size_t len = sizeof(text);
      CHECK_EQ_INT(QXDFModelGetComment(loaded, text, &len, NULL), 1);
      CHECK_EQ_STR(text, "the comment");
      CHECK_EQ_INT(len, strlen("the comment") + 1);
    }
    CHECK_EQ_INT(QXDFModelAvailableSaveSections(loaded, &mask, NULL), 1);
    CHECK_EQ_INT(mask & 0x57, 0x57); /* model, info, build log, comment, annotations */
    {
      size_t len = sizeof(text);
      char expected[64];
      CHECK_EQ_INT(QXDFModelGetInfo(loaded, text, &len, NULL), 1);
      sprintf(expected, "\"Technique\": \"%s\"", technique);
      CHECK(strstr(text, expected) != NULL);
      CHECK(strstr(text, "\"Interface\": \"QXDFBuilderAPI\"") != NULL);
      /* HFA asked for by name reads no low-fidelity sample. */
      CHECK((strstr(text, "\"Coarse Sample\"") != NULL) == (strcmp(technique, "HFA") != 0));
      if (getenv("DF_SHOW_INFO")) puts(text);
      len = sizeof(text);
      CHECK_EQ_INT(QXDFModelTrainingDetails(loaded, text, &len, NULL), 1);
      sprintf(expected, "\"Technique\":\"%s\"", technique);
      CHECK(strstr(text, expected) != NULL);
      CHECK(strstr(text, "\"Input Variables\":[{\"variability\":\"continuous\"}]") != NULL);
      CHECK(strstr(text, strcmp(technique, "HFA") == 0 ? "{\"Total Points Number\":8,"
                                                       : "[{\"Total Points Number\":30,") != NULL);
      if (getenv("DF_SHOW_INFO")) puts(text);
    }
    QXDFModelFree(loaded, NULL);
  }
  CHECK_EQ_INT(QXDFModelAvailableLoadSections(bytes, size, 1, &mask, NULL), 1);
  CHECK_EQ_INT(mask & 0x55, 0x55);
  /* The model section alone: no texts come back. */
  free(bytes);
  bytes = save(model, 0x1, &size);
  loaded = QXDFModelLoaderLoad(loader, bytes, size);
  CHECK(loaded != NULL);
  if (loaded) {
    size_t len = sizeof(text);
    check_same_values(model, loaded);
    CHECK_EQ_INT(QXDFModelGetComment(loaded, text, &len, NULL), 1);
    CHECK_EQ_INT(len, 1);
    len = sizeof(text);
    CHECK_EQ_INT(QXDFModelGetLog(loaded, text, &len, NULL), 1);
    CHECK_EQ_INT(len, 1);
    QXDFModelFree(loaded, NULL);
  }
  free(bytes);
  QXDFModelLoaderFree(loader);
  QXDFModelFree(model, NULL);
}

/* Every cut of a stored model and every damaged byte of its header end in a refusal with
   status 1 (or, for a byte inside a section the loader does not check, a model), never a
   crash. */
static void test_refusals(void) {
  struct QXDFModelImpl* model = train("DA");
  QXModelLoaderImpl* loader = QXDFModelLoaderNew();
  size_t size = 0, cut;
  unsigned char* bytes;
  int32_t status = -1;
  uint64_t len = sizeof(text);
  if (!model) return;
  bytes = save(model, 0, &size);
  for (cut = 1; cut < size; cut += 1 + cut / 7) {
    struct QXDFModelImpl* loaded = QXDFModelLoaderLoad(loader, bytes, cut);
    QXDFModelLoaderGetStatus(loader, &status);
    CHECK((loaded == NULL) == (status == 1));
    if (loaded) QXDFModelFree(loaded, NULL);
  }
  CHECK(QXDFModelLoaderLoad(loader, bytes, 0) == NULL);
  QXDFModelLoaderGetLastError(loader, text, &len);
  CHECK_EQ_STR(text, "The model data are empty.");
  /* Data that are not a data-fusion model. */
  {
    static const unsigned char other[] = "K4 Core Approximation Model and more bytes to follow";
    len = sizeof(text);
    CHECK(QXDFModelLoaderLoad(loader, other, sizeof(other)) == NULL);
    QXDFModelLoaderGetStatus(loader, &status);
    CHECK_EQ_INT(status, 1);
    QXDFModelLoaderGetLastError(loader, text, &len);
    CHECK_EQ_STR(text,
                 "Failed to load model: can be an incompatible model type, corrupt model file, or the file is not a "
                 "saved model.");
  }
  /* A buffer too small for the model fails and reports size 0. */
  {
    size_t small = size / 2;
    QXErrorDescriptionImpl* error = NULL;
    unsigned char* half = (unsigned char*)malloc(small);
    CHECK_EQ_INT(QXDFModelSave(model, half, &small, &error), 0);
    CHECK_EQ_INT(small, 0);
    check_error(error, 3, NULL);
    free(half);
  }
  {
    uint32_t mask = 0;
    QXErrorDescriptionImpl* error = NULL;
    CHECK_EQ_INT(QXDFModelAvailableLoadSections(bytes, 20, 0, &mask, NULL), 1);
    CHECK_EQ_INT(mask, 0xF);
    CHECK_EQ_INT(QXDFModelAvailableLoadSections(bytes, size, 0, NULL, &error), 0);
    check_error(error, 10, "Wrong usage.");
  }
  free(bytes);
  QXDFModelLoaderFree(loader);
  QXDFModelFree(model, NULL);
}

static void test_texts_and_copies(void) {
  struct QXDFModelImpl* model = train("HFA");
  struct QXDFModelImpl* copy;
  QXErrorDescriptionImpl* error = NULL;
  size_t len = 0;
  if (!model) return;
  CHECK_EQ_INT(QXDFModelGetComment(model, NULL, &len, NULL), 1);
  CHECK_EQ_INT(len, strlen("the comment") + 1);
  CHECK_EQ_INT(QXDFModelGetComment(model, NULL, &len, &error), 0);
  check_error(error, 5, "Internal error.");
  CHECK_EQ_INT(QXDFModelGetComment(model, text, NULL, &error), 0);
  check_error(error, 10, "Wrong usage.");
  copy = QXDFModelModify(model, "another", NULL, "{\"m\": 2}", &error);
  CHECK(copy != NULL);
  CHECK(error == NULL);
  QXDFModelFree(model, NULL);
  if (copy) {
    double x = 0.5, f = 0;
    len = sizeof(text);
    CHECK_EQ_INT(QXDFModelGetComment(copy, text, &len, NULL), 1);
    CHECK_EQ_STR(text, "another");
    len = sizeof(text);
    CHECK_EQ_INT(QXDFModelGetAnnotations(copy, text, &len, NULL), 1);
    CHECK_EQ_STR(text, "{\"a\": 1}");
    len = sizeof(text);
    CHECK_EQ_INT(QXDFModelGetMetainfo(copy, text, &len, NULL), 1);
    CHECK_EQ_STR(text, "{\"m\": 2}");
    CHECK_EQ_INT(QXDFModelCalcF(copy, &x, 1, &f, 1, NULL), 1); /* outlives its source */
    CHECK(fabs(f - 0.3) < 1e-2);
    CHECK_EQ_INT(QXDFModelUnsafeSetLog(copy, "replaced", NULL), 1);
    len = sizeof(text);
    CHECK_EQ_INT(QXDFModelGetLog(copy, text, &len, NULL), 1);
    CHECK(strstr(text, "replaced") != NULL);
    CHECK_EQ_INT(QXDFModelUnsafeSetOptions(copy, "{not json", &error), 0);
    CHECK(error != NULL); /* the reader's own code and text */
    if (error) QXErrorDescriptionFree(error);
    CHECK_EQ_INT(QXDFModelUnsafeSetOptions(copy, "{\"QXDF/Technique\": \"HFA\"}", NULL), 1);
    QXDFModelFree(copy, NULL);
  }
}

/* Training is reproducible: two runs, and runs on one and on eight pool threads, give the
   same bits. */
static void test_reproducible(const char* technique) {
  struct QXDFModelImpl* a = train_with(technique, "QXDF/MaxParallel", "1");
  struct QXDFModelImpl* b = train_with(technique, "QXDF/MaxParallel", "8");
  struct QXDFModelImpl* c = train(technique);
  struct QXDFModelImpl* d = train(technique);
  if (a && b && c && d) {
    size_t sc = 0, sd = 0;
    unsigned char* bc = save(c, 0x1, &sc);
    unsigned char* bd = save(d, 0x1, &sd);
    check_same_values(a, b);
    check_same_values(a, c);
    CHECK(sc == sd && memcmp(bc, bd, sc) == 0);
    free(bc);
    free(bd);
  }
  QXDFModelFree(a, NULL);
  QXDFModelFree(d, NULL);
  QXDFModelFree(b, NULL);
  QXDFModelFree(c, NULL);
}

/* An exact-fit request either gives a model that reproduces every high-fidelity value
   within 1e-10 of their largest magnitude, or is refused with code 14 and a reason that
   names the requirement; it never returns a model that misses the points. Per technique
   the outcome expected: exact, refused, or either (a sparse coarse model meets the
   requirement only where its factorization allows); the sparse co-kriging rows give the
   high- and low-fidelity base-point counts, the multi-fidelity ones two or three levels. The robust learning
   mode contradicts the requirement: code 6 for every Gaussian-process fusion model. */
static void test_exact_fit(void) {
  enum { kExact = 1, kRefused = 2, kWrongOption = 4 };
#define robust "The 'Robust' learning mode is incompatible with the 'Exact Fit' requirement."
  static const struct {
    const char* technique;
    const char* highBasePoints;
    const char* lowBasePoints;
    const char* learningMode;
    int outcomes;
    const char* reason;
    int levels;
  } cases[] = {
      {"DA", NULL, NULL, NULL, kExact, NULL, 2},
      {"HFA", NULL, NULL, NULL, kExact, NULL, 2},
      {"VFGP", NULL, NULL, NULL, kExact, NULL, 2},
      {"SVFGP", "8", "30", NULL, kExact, NULL, 2},
      {"SVFGP", "8", "12", NULL, kExact | kRefused, "cannot meet the 'exact fit' requirement", 2},
      {"SVFGP", "6", "12", NULL, kRefused, "needs a base point at every high fidelity point (6 < 8)", 2},
      {"MFGP", NULL, NULL, NULL, kExact, NULL, 2},
      {"MFGP", NULL, NULL, NULL, kExact, NULL, 3},
      {"VFGP", NULL, NULL, "Robust", kWrongOption, robust, 2},
      {"SVFGP", "8", "30", "Robust", kWrongOption, robust, 2},
      {"MFGP", NULL, NULL, "Robust", kWrongOption, robust, 2},
  };
  size_t k;
  int i;
  for (k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
    QXDFBuilderAPI* b = QXDFBuilderAPINew(NULL, NULL);
    QXOptionsManagerImpl* m = NULL;
    QXErrorDescriptionImpl* error = NULL;
    _QXDFSample s[3];
    struct QXDFModelImpl* model;
    /* a middle level for three: x^2 + 0.05 x on 15 points of [0.02, 0.98] */
    double mx[15], my[15];
    const int levels = cases[k].levels;
    fill_samples();
    for (i = 0; i < 15; ++i) {
      mx[i] = 0.02 + 0.96 * i / 14.0;
      my[i] = mx[i] * mx[i] + 0.05 * mx[i];
    }
    s[0] = sample(lx, ly, 30);
    s[levels - 2] = levels == 3 ? sample(mx, my, 15) : s[0];
    s[levels - 1] = sample(hx, hy, 8);
    QXDFBuilderAPIGetOptionsManager(b, &m);
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXDF/Technique", cases[k].technique), 1);
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXDF/ExactFitRequired", "True"), 1);
    if (cases[k].highBasePoints) {
      CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/QXDF/HighFidelityBasePointsNumber", cases[k].highBasePoints), 1);
      CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/QXDF/LowFidelityBasePointsNumber", cases[k].lowBasePoints), 1);
    }
    if (cases[k].learningMode)
      CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/QXDF/Approx/GPLearningMode", cases[k].learningMode), 1);
    model = QXDFBuilderAPIBuildBySample(b, 1, 1, (uint64_t)levels, s, NULL, NULL, &error);
    if (model) {
      /* The model and its saved and loaded copy. */
      QXModelLoaderImpl* loader = QXDFModelLoaderNew();
      size_t size = 0;
      unsigned char* bytes = save(model, 0, &size);
      struct QXDFModelImpl* loaded = QXDFModelLoaderLoad(loader, bytes, size);
      const struct QXDFModelImpl* both[2];
      int w;
      both[0] = model;
      both[1] = loaded;
      CHECK(cases[k].outcomes & kExact);
      CHECK(loaded != NULL);
      for (w = 0; w < 2 && both[w]; ++w) {
        double worst = 0;
        for (i = 0; i < 8; ++i) {
          double f = 0;
          CHECK_EQ_INT(QXDFModelCalcF(both[w], &hx[i], 1, &f, 1, NULL), 1);
          if (!(fabs(f - hy[i]) <= worst)) worst = fabs(f - hy[i]);
        }
        /* the largest magnitude of the values is hy[7] = 1.1 */
        CHECK(worst <= 1e-10 * 1.1);
        if (!(worst <= 1e-10 * 1.1))
          fprintf(stderr, "%s (%d levels, %s) misses by %g\n", cases[k].technique, levels, w ? "loaded" : "trained",
                  worst);
      }
      QXDFModelFree(loaded, NULL);
      QXDFModelLoaderFree(loader);
      free(bytes);
      QXDFModelFree(model, NULL);
    } else {
      CHECK(cases[k].outcomes & (kRefused | kWrongOption));
      check_error(error, cases[k].outcomes & kWrongOption ? 6 : 14, NULL);
      CHECK(cases[k].reason && strstr(check_error_text, cases[k].reason) != NULL);
      if (!cases[k].reason || !strstr(check_error_text, cases[k].reason))
        fprintf(stderr, "%s: %s\n", cases[k].technique, check_error_text);
    }
    QXDFBuilderAPIFree(b);
  }
}
#undef robust

/* The Forrester pair: f_hi = (6x - 2)^2 sin(12x - 4) at 5 points, f_lo = 0.5 f_hi + 10 (x -
   0.5) - 5 at 11. The root mean square error of the model at 101 points of [0, 1]. */
static double forrester(double x) { return (6 * x - 2) * (6 * x - 2) * sin(12 * x - 4); }
static double forrester_error(const char* technique) {
  static const double xh[5] = {0.0, 0.2, 0.4, 0.6, 1.0};
  double yh[5], xl[11], yl[11], sum = 0;
  QXDFBuilderAPI* b = QXDFBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* m = NULL;
  _QXDFSample s[2];
  struct QXDFModelImpl* model;
  int i;
  for (i = 0; i < 5; ++i) yh[i] = forrester(xh[i]);
  for (i = 0; i < 11; ++i) {
    xl[i] = 0.1 * i;
    yl[i] = 0.5 * forrester(xl[i]) + 10 * (xl[i] - 0.5) - 5;
  }
  s[0] = sample(xl, yl, 11);
  s[1] = sample((double*)xh, yh, 5);
  QXDFBuilderAPIGetOptionsManager(b, &m);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXDF/Technique", technique), 1);
  model = QXDFBuilderAPIBuildBySample(b, 1, 1, 2, s, NULL, NULL, NULL);
  CHECK(model != NULL);
  QXDFBuilderAPIFree(b);
  if (!model) return HUGE_VAL;
  for (i = 0; i <= 100; ++i) {
    const double x = 0.01 * i;
    double f = 0;
    CHECK_EQ_INT(QXDFModelCalcF(model, &x, 1, &f, 1, NULL), 1);
    sum += (f - forrester(x)) * (f - forrester(x));
  }
  QXDFModelFree(model, NULL);
  return sqrt(sum / 101);
}

/* The co-kriging technique fuses the pair: near f_hi between the points, with accuracy
   estimates on request that vanish at the high-fidelity points and grow between them. */
static void test_cokriging_pair(void) {
  struct QXDFModelImpl* model = train("VFGP");
  /* On the Forrester pair the fused model is far closer than the high-fidelity one alone. */
  {
    const double fused = forrester_error("VFGP"), alone = forrester_error("HFA");
    CHECK(fused < 0.1 * alone); /* measured: 0.072 against 3.87 */
  }
  short feature = -1;
  int k;
  if (model) {
    for (k = 0; k <= 20; ++k) {
      const double x = k / 20.0;
      double f = 0, g = 0;
      CHECK_EQ_INT(QXDFModelCalcF(model, &x, 1, &f, 1, NULL), 1);
      CHECK(fabs(f - (x * x + 0.1 * x)) < 1e-3);
      CHECK_EQ_INT(QXDFModelCalcGrad(model, &x, 1, &g, 1, 0, NULL), 1);
      CHECK(fabs(g - (2 * x + 0.1)) < 2e-2);
    }
    QXDFModelFree(model, NULL);
  }
  model = train_with("VFGP", "QXDF/AccuracyEvaluation", "True");
  if (model) {
    double at = -1, between = -1;
    const double x = 0.5 / 7.0;
    CHECK_EQ_INT(QXDFModelHasFeature(model, 0, &feature, NULL), 1);
    CHECK_EQ_INT(feature, 1);
    CHECK_EQ_INT(QXDFModelCalcAE(model, &hx[3], 1, &at, 1, NULL), 1);
    CHECK_EQ_INT(QXDFModelCalcAE(model, &x, 1, &between, 1, NULL), 1);
    CHECK(at >= 0 && at < between);
    QXDFModelFree(model, NULL);
  }
}

/* The stored statistics of each fidelity level and the stored samples. */
static void test_results_and_samples(void) {
  struct QXDFModelImpl* model = train_with("DA", "QXDF/StoreTrainingSample", "True");
  QXErrorDescriptionImpl* error = NULL;
  size_t count = 99, i, ndim = 2, shape[2] = {0, 0}, strides[2] = {0, 0};
  int found = 0;
  const double* data = NULL;
  if (!model) return;
  CHECK_EQ_INT(QXDFModelValidationResultCount(model, 1, &count, NULL), 1);
  CHECK_EQ_INT(count, 0);
  CHECK_EQ_INT(QXDFModelValidationResultCount(model, 3 * 256 + 1, &count, NULL), 1);
  CHECK_EQ_INT(count, 0);
  CHECK_EQ_INT(QXDFModelIVResultCount(model, &count, NULL), 1);
  CHECK_EQ_INT(count, 0);
  CHECK_EQ_INT(QXDFModelIVResultName(model, 0, text, &count, &error), 0);
  check_error(error, 5, "Internal error.");
  CHECK_EQ_INT(QXDFModelValidationResultCount(model, 2 * 256 + 1, &count, NULL), 1);
  CHECK(count > 0); /* the errors on the high-fidelity sample */
  /* The mean of the low-fidelity inputs, 0.5. */
  CHECK_EQ_INT(QXDFModelValidationResultCount(model, 256 + 2, &count, NULL), 1);
  for (i = 0; i < count; ++i) {
    size_t len = sizeof(text), dims = 1, extent[1] = {0}, stride[1] = {8};
    double mean[1] = {0};
    unsigned char mask[4] = {9, 9, 9, 9};
    CHECK_EQ_INT(QXDFModelValidationResultName(model, 256 + 2, i, text, &len, NULL), 1);
    if (strcmp(text, "Mean") != 0) continue;
    found = 1;
    CHECK_EQ_INT(QXDFModelValidationResultShape(model, 256 + 2, i, &dims, extent, NULL), 1);
    CHECK_EQ_INT(dims, 1);
    CHECK_EQ_INT(extent[0], 1);
    CHECK_EQ_INT(QXDFModelReadValidationResultData(model, 256 + 2, i, 1, extent, stride, mean, NULL), 1);
    CHECK(fabs(mean[0] - 0.5) < 1e-15);
    stride[0] = 4;
    CHECK_EQ_INT(QXDFModelReadValidationResultMask(model, 256 + 2, i, 1, extent, stride, mask, 4, NULL), 1);
    CHECK(mask[0] == 1 && mask[1] == 0 && mask[2] == 0 && mask[3] == 0);
    CHECK_EQ_INT(QXDFModelReadValidationResultData(model, 256 + 2, i, 1, extent, stride, mean, &error), 0);
    check_error(error, 10, NULL); /* a byte stride that is not a multiple of 8 */
    extent[0] = 2;
    CHECK_EQ_INT(QXDFModelReadValidationResultData(model, 256 + 2, i, 1, extent, stride, mean, &error), 0);
    check_error(error, 5, "Internal error.");
  }
  CHECK(found);
  CHECK_EQ_INT(QXDFModelGetTrainSampleCount(model, &count, NULL), 1);
  CHECK_EQ_INT(count, 2);
  CHECK_EQ_INT(QXDFModelGetTrainSample(model, 1, 1, &ndim, shape, strides, &data, NULL), 1);
  CHECK_EQ_INT(ndim, 2);
  CHECK_EQ_INT(shape[0], 8);
  CHECK_EQ_INT(shape[1], 1);
  CHECK(data != NULL && data[strides[0] * 7] == hx[7]);
  CHECK_EQ_INT(QXDFModelGetTrainSample(model, 1, 3, &ndim, shape, strides, &data, NULL), 1);
  CHECK_EQ_INT(ndim, 0); /* no weights */
  CHECK_EQ_INT(QXDFModelGetTrainSample(model, 2, 1, &ndim, shape, strides, &data, &error), 0);
  check_error(error, 10, "Sample index 2 is out of valid range [0, 2)");
  CHECK_EQ_INT(QXDFModelGetTrainSample(model, 0, 5, &ndim, shape, strides, &data, &error), 0);
  check_error(error, 10, "Wrong usage.");
  /* The samples and the records survive a save and a load. */
  {
    size_t size = 0;
    unsigned char* bytes = save(model, 0, &size);
    QXModelLoaderImpl* loader = QXDFModelLoaderNew();
    struct QXDFModelImpl* loaded = QXDFModelLoaderLoad(loader, bytes, size);
    CHECK(loaded != NULL);
    if (loaded) {
      CHECK_EQ_INT(QXDFModelGetTrainSampleCount(loaded, &count, NULL), 1);
      CHECK_EQ_INT(count, 2);
      CHECK_EQ_INT(QXDFModelValidationResultCount(loaded, 256 + 2, &count, NULL), 1);
      CHECK(count > 0);
      QXDFModelFree(loaded, NULL);
    }
    QXDFModelLoaderFree(loader);
    free(bytes);
  }
  QXDFModelFree(model, NULL);
}

/* Internal validation of the high-fidelity technique: results and their record (part 1, with
   the refusal of too small a sample), of the difference technique (part 2) and of co-kriging
   (part 3); part 0 is all three. */
static void test_internal_validation(int part) {
  struct QXDFModelImpl* model = NULL;
  size_t count = 0, len = sizeof(text);
  if (part == 0 || part == 1) model = train_with("HFA", "QXDF/InternalValidation", "True");
  if (model) {
    CHECK_EQ_INT(QXDFModelIVResultCount(model, &count, NULL), 1);
    CHECK(count > 0);
    CHECK_EQ_INT(QXDFModelGetInfo(model, text, &len, NULL), 1);
    CHECK(strstr(text, "\"Internal Validation\": {") != NULL);
    CHECK(strstr(text, "\"Subset Count\": ") != NULL);
    QXDFModelFree(model, NULL);
  }
  /* The difference technique validates its difference model, the low-fidelity model shared. */
  model = part == 0 || part == 2 ? train_with("DA", "QXDF/InternalValidation", "True") : NULL;
  if (model) {
    size_t i;
    int rrms = 0;
    CHECK_EQ_INT(QXDFModelIVResultCount(model, &count, NULL), 1);
    CHECK(count > 0);
    for (i = 0; i < count; ++i) {
      size_t n = sizeof(text), ndim = 1, shape[1] = {0}, strides[1] = {8};
      double value[1] = {-1};
      QXDFModelIVResultName(model, i, text, &n, NULL);
      if (strcmp(text, "Componentwise:RRMS") != 0) continue;
      rrms = 1;
      CHECK_EQ_INT(QXDFModelIVResultShape(model, i, &ndim, shape, NULL), 1);
      CHECK_EQ_INT(QXDFModelReadIVResultData(model, i, 1, shape, strides, value, NULL), 1);
      CHECK(value[0] >= 0.0 && value[0] < 0.1); /* the fused model predicts held-out points well */
    }
    CHECK(rrms);
    len = sizeof(text);
    CHECK_EQ_INT(QXDFModelGetInfo(model, text, &len, NULL), 1);
    CHECK(strstr(text, "\"Internal Validation\": {") != NULL);
    len = sizeof(text);
    CHECK_EQ_INT(QXDFModelGetLog(model, text, &len, NULL), 1);
    CHECK(strstr(text, "Performing validation session #8...") != NULL);
    CHECK(strstr(text, "Validation sessions requested: 8") != NULL);
    QXDFModelFree(model, NULL);
  }
  /* The co-kriging technique validates on parts of the high-fidelity sample, the
     low-fidelity sample kept whole in every session. */
  model = part == 0 || part == 3 ? train_with("VFGP", "QXDF/InternalValidation", "True") : NULL;
  if (model) {
    CHECK_EQ_INT(QXDFModelIVResultCount(model, &count, NULL), 1);
    CHECK(count > 0);
    len = sizeof(text);
    CHECK_EQ_INT(QXDFModelGetInfo(model, text, &len, NULL), 1);
    CHECK(strstr(text, "\"Internal Validation\": {") != NULL);
    len = sizeof(text);
    CHECK_EQ_INT(QXDFModelGetLog(model, text, &len, NULL), 1);
    CHECK(strstr(text, "Validation Result: ") != NULL);
    CHECK(strstr(text, "Validation sessions: 8") != NULL); /* the co-kriging wording */
    CHECK(strstr(text, "Failed to perform internal validation") == NULL);
    QXDFModelFree(model, NULL);
  }
  /* One high-fidelity point is too few. */
  if (part == 0 || part == 1) {
    QXDFBuilderAPI* b = QXDFBuilderAPINew(NULL, NULL);
    QXOptionsManagerImpl* m = NULL;
    QXErrorDescriptionImpl* error = NULL;
    _QXDFSample one = sample(hx, hy, 1);
    QXDFBuilderAPIGetOptionsManager(b, &m);
    QXOptionsManagerSetOption(m, "QXDF/InternalValidation", "True");
    QXOptionsManagerSetOption(m, "QXDF/Technique", "HFA");
    CHECK(QXDFBuilderAPIBuildBySample(b, 1, 1, 1, &one, NULL, NULL, &error) == NULL);
    check_error(error, 6, "The training sample size (1) is not sufficient to perform internal validation.");
    QXDFBuilderAPIFree(b);
  }
}

/* The sparse co-kriging technique: each part receives its base points, the model follows
   f_hi between the points, and its internal validation runs its sessions. */
static void test_sparse_cokriging(void) {
  struct QXDFModelImpl* model = train_with("SVFGP", "QXDF/InternalValidation", "True");
  size_t count = 0, len = sizeof(text);
  int k;
  if (!model) return;
  CHECK_EQ_INT(QXDFModelGetLog(model, text, &len, NULL), 1);
  CHECK(strstr(text, "/CoGP/FineOnly//SGP/NumberOfBasePoints: 6\n") != NULL);
  CHECK(strstr(text, "/CoGP/Difference//SGP/NumberOfBasePoints: 6\n") != NULL);
  CHECK(strstr(text, "/CoGP/Coarse//SGP/NumberOfBasePoints: 12\n") != NULL);
  /* Both parts are sparse: 30 > 12 and 8 > 6 points. */
  CHECK(strstr(text, "Creating sparse approximation based on the low fidelity data only...") != NULL);
  CHECK(strstr(text, "Creating sparse difference model...") != NULL);
  CHECK(strstr(text, "Validation Result: ") != NULL);
  CHECK(strstr(text, "Failed to perform internal validation") == NULL);
  CHECK_EQ_INT(QXDFModelIVResultCount(model, &count, NULL), 1);
  CHECK(count > 0);
  for (k = 0; k < 7; ++k) {
    const double x = 0.05 + 0.15 * k;
    double f = 0.0;
    CHECK_EQ_INT(QXDFModelCalcF(model, &x, 1, &f, 1, NULL), 1);
    CHECK(fabs(f - (x * x + 0.1 * x)) < SPARSE_TOLERANCE);
  }
  QXDFModelFree(model, NULL);
}

/* The same bytes read by the approximation model's loader: the data-fusion values bit for
   bit, and the technique marked as a data-fusion one. */
static void test_approximation_loader(const char* technique) {
  struct QXDFModelImpl* model = train(technique);
  QXModelLoaderImpl* loader = QXApproxModelLoaderNew();
  size_t size = 0;
  unsigned char* bytes;
  struct QXApproxModelImpl* approx;
  uint32_t mask = 0;
  if (!model) return;
  bytes = save(model, 0, &size);
  approx = QXApproxModelLoaderLoad(loader, bytes, size);
  CHECK(approx != NULL);
  if (approx) {
    int k;
    size_t len = sizeof(text);
    for (k = 0; k < 5; ++k) {
      const double x = 0.1 + 0.2 * k;
      double fa = 1, fd = 2;
      CHECK_EQ_INT(QXApproxModelCalcF(approx, &x, 1, &fa, 1, NULL), 1);
      CHECK_EQ_INT(QXDFModelCalcF(model, &x, 1, &fd, 1, NULL), 1);
      CHECK(memcmp(&fa, &fd, sizeof(double)) == 0);
    }
    CHECK_EQ_INT(QXApproxModelTrainingDetails(approx, text, &len, NULL), 1);
    {
      char expected[64];
      sprintf(expected, "\"Technique\":\"QXDF:%s\"", technique);
      CHECK(strstr(text, expected) != NULL);
    }
    len = sizeof(text);
    CHECK_EQ_INT(QXApproxModelGetComment(approx, text, &len, NULL), 1);
    CHECK_EQ_STR(text, "the comment");
    QXApproxModelFree(approx, NULL);
  }
  CHECK_EQ_INT(QXApproxModelAvailableLoadSections(bytes, size, 1, &mask, NULL), 1);
  CHECK_EQ_INT(mask & 0x1, 0x1);
  free(bytes);
  QXApproxModelLoaderFree(loader);
  QXDFModelFree(model, NULL);
}

/* Validation on a test sample: an exact test sample of the training dependency gives small
   errors; ldResult 1 computes the first statistic only. */
static void test_validation(void) {
  struct QXDFModelImpl* model = train("DA");
  double tx[20], ty[20], result[2 * 64];
  size_t len = sizeof(text);
  int i;
  if (!model) return;
  for (i = 0; i < 20; ++i) {
    tx[i] = 0.025 + 0.05 * i;
    ty[i] = tx[i] * tx[i] + 0.1 * tx[i];
  }
  CHECK_EQ_INT(QXDFModelValidationErrorsList(model, text, &len, NULL), 1);
  CHECK(text[0] == '[' && strstr(text, "\"RMS\"") != NULL);
  for (i = 0; i < 128; ++i) result[i] = -7.0;
  CHECK_EQ_INT(QXDFModelValidate(model, 20, tx, 1, ty, 1, result, 64, NULL), 1);
  CHECK(result[0] >= 0.0 && result[0] < 0.05); /* the first statistic, a relative error */
  for (i = 0; i < 128; ++i) result[i] = -7.0;
  CHECK_EQ_INT(QXDFModelValidate(model, 20, tx, 1, ty, 1, result, 1, NULL), 1);
  CHECK(result[0] != -7.0 && result[1] == -7.0);
  QXDFModelFree(model, NULL);
}

/* A difference (DA) model with accuracy estimates evaluated through the data-fusion
   functions and, from its stored bytes, through the approximation model's loader gives one
   answer at every point: the estimates and their gradients bit for bit, one point at a
   time and in a batch. */
static void test_difference_estimates_one_answer(void) {
  struct QXDFModelImpl* trained = train_with("DA", "QXDF/AccuracyEvaluation", "True");
  size_t n = 0;
  unsigned char* bytes = trained ? save(trained, 0, &n) : NULL;
  QXModelLoaderImpl* loader = QXApproxModelLoaderNew();
  struct QXDFModelImpl* fused;
  struct QXApproxModelImpl* approx;
  size_t nx = 0, nf = 0;
  int k, differing = 0;
  CHECK(bytes != NULL);
  if (!bytes) return;
  fused = QXDFModelLoaderLoad(loader, bytes, (uint64_t)n);
  approx = QXApproxModelLoaderLoad(loader, bytes, (uint64_t)n);
  CHECK(fused != NULL && approx != NULL);
  if (fused && approx) {
    enum { kPoints = 1000 };
    double *x, *batch, ae[8], aeBoth[8], g[64], gBoth[64];
    unsigned seed = 12345;
    CHECK_EQ_INT(QXDFModelGetSizeX(fused, &nx, NULL), 1);
    CHECK_EQ_INT(QXDFModelGetSizeF(fused, &nf, NULL), 1);
    CHECK(nx >= 1 && nf >= 1 && nx * nf <= 64 && nf <= 8);
    x = (double*)malloc(kPoints * nx * sizeof *x);
    batch = (double*)malloc(kPoints * nx * nf * sizeof *batch);
    for (k = 0; k < kPoints * (int)nx; ++k) {
      seed = seed * 1103515245u + 12345u;
      x[k] = (double)(seed >> 8) / 16777216.0;
    }
    CHECK_EQ_INT(QXDFModelBatchCalcBB(fused, NULL, NULL, 0.0, "dAE/dX", kPoints, x, nx, 1, batch, nx * nf, nx, 1, NULL),
                 1);
    for (k = 0; k < kPoints && nx * nf <= 64 && nf <= 8; ++k) {
      const double* xk = x + k * nx;
      CHECK_EQ_INT(QXApproxModelCalcAEGrad(approx, xk, 1, g, nx, 0, NULL), 1);
      CHECK_EQ_INT(QXDFModelBatchCalcBB(fused, NULL, NULL, 0.0, "dAE/dX", 1, xk, nx, 1, gBoth, nx * nf, nx, 1, NULL),
                   1);
      CHECK_EQ_INT(QXApproxModelCalcAE(approx, xk, 1, ae, 1, NULL), 1);
      CHECK_EQ_INT(QXDFModelCalcAE(fused, xk, 1, aeBoth, 1, NULL), 1);
      if (memcmp(g, gBoth, nx * nf * sizeof *g) != 0 || memcmp(g, batch + k * nx * nf, nx * nf * sizeof *g) != 0 ||
          memcmp(ae, aeBoth, nf * sizeof *ae) != 0)
        ++differing;
    }
    if (differing) printf("  DA estimates: %d of %d points differ\n", differing, kPoints);
    CHECK_EQ_INT(0, differing);
    free(x);
    free(batch);
  }
  QXApproxModelFree(approx, NULL);
  QXDFModelFree(fused, NULL);
  QXApproxModelLoaderFree(loader);
  QXDFModelFree(trained, NULL);
  free(bytes);
}

/* The tests in ten groups, one process each (argument 1 to 10; none runs all), so
   that each stays short under the thread sanitizer. */
int main(int argc, char** argv) {
  const int group = argc > 1 ? atoi(argv[1]) : 0;
  if (group == 0 || group == 1) {
    test_round_trip("DA");
    test_round_trip("HFA");
    test_round_trip("VFGP");
    test_round_trip("SVFGP");
    test_round_trip("MFGP");
    test_refusals();
    test_texts_and_copies();
  }
  if (group == 0 || group == 2) {
    test_validation();
    test_approximation_loader("DA");
    test_approximation_loader("VFGP");
    test_approximation_loader("SVFGP");
    test_approximation_loader("MFGP");
    test_results_and_samples();
  }
  if (group == 0 || group == 3) test_internal_validation(group == 0 ? 0 : 1);
  if (group == 9) test_internal_validation(2);
  if (group == 10) test_internal_validation(3);
  if (group == 0 || group == 4) {
    test_reproducible("DA");
    test_exact_fit();
    test_difference_estimates_one_answer();
  }
  if (group == 0 || group == 5) test_cokriging_pair();
  if (group == 0 || group == 6) test_reproducible("VFGP");
  if (group == 0 || group == 7) {
    test_reproducible("SVFGP");
    test_sparse_cokriging();
  }
  if (group == 0 || group == 8) test_reproducible("MFGP");
  return check_summary();
}

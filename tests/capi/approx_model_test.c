/* The functions of a model handle through the public header, on the golden model files:
   the frame and its copy-out protocols, point evaluation, sizes, features and save, the
   texts and JSON documents, stored samples and validation results, the setters, validation
   against test data and the parameters manager. Arguments: the directory of the model
   files. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXApprox.h"
#include "check.h"
#include "model_files.h"

typedef struct QXApproxModelImpl Model;

static char dir[1024];

static unsigned char* readFile(const char* name, size_t* size) { return readModelFile(dir, name, size); }

static Model* load(const char* name, uint32_t mask) {
  Model* model = loadModelFile(dir, name, mask);
  CHECK(model != NULL);
  return model;
}

#define CHECK_FAILS(call, code, message)             \
  do {                                               \
    QXErrorDescriptionImpl* e_ = NULL;               \
    CHECK_EQ_INT(0, call);                           \
    CHECK_EQ_INT(code, takeError(e_));               \
    if (message) CHECK_EQ_STR(message, lastMessage); \
  } while (0)

#define CHECK_OK(call)                                                 \
  do {                                                                 \
    QXErrorDescriptionImpl* e_ = (QXErrorDescriptionImpl*)&dir;        \
    CHECK_EQ_INT(1, call);                                             \
    CHECK(e_ == NULL);                                                 \
    if (e_ != NULL && e_ != (QXErrorDescriptionImpl*)&dir) {           \
      fprintf(stderr, "  error %d: %s\n", takeError(e_), lastMessage); \
    }                                                                  \
  } while (0)

static const char* const kUsage = "Wrong usage.";
static const char* const kAbsent = "Failed to evaluate model because the required \"model\" section is absent.";

/* Text of a protocol-A function through the size query. */
typedef short (*TextFunction)(const Model*, char*, size_t*, QXErrorDescriptionImpl**);
static char text[8192];
static size_t textOf(TextFunction fn, const Model* model) {
  size_t size = 0;
  text[0] = '\0';
  CHECK_OK(fn(model, NULL, &size, &e_));
  CHECK(size >= 1 && size <= sizeof text);
  if (size < 1 || size > sizeof text) return 0;
  CHECK_OK(fn(model, text, &size, &e_));
  return size;
}

/* Allocators of protocol B. */
static size_t asked = 0;
static void* noMemory(size_t bytes) {
  asked = bytes;
  return NULL;
}
/* Keeps the last block it gave (freed at the next call and at the end). */
static void* lastBlock = NULL;
static void* counting(size_t bytes) {
  asked = bytes;
  free(lastBlock);
  lastBlock = malloc(bytes);
  return lastBlock;
}

static void frameAndProtocols(const Model* gp) {
  double x[2] = {0.5, -1.0}, f[2];
  size_t size = 0;
  char buffer[16];
  QXErrorDescriptionImpl* stale = (QXErrorDescriptionImpl*)&dir;

  /* A NULL handle: 0, and code 10 only when an error pointer is given. */
  CHECK_EQ_INT(0, QXApproxModelCalcF(NULL, x, 1, f, 1, NULL));
  CHECK_FAILS(QXApproxModelCalcF(NULL, x, 1, f, 1, &e_), 10, kUsage);
  CHECK_FAILS(QXApproxModelGetSizeX(NULL, &size, &e_), 10, kUsage);
  CHECK_FAILS(QXApproxModelGetSizeX(gp, NULL, &e_), 10, kUsage);
  CHECK_FAILS(QXApproxModelGetInfo(gp, buffer, NULL, &e_), 10, kUsage);
  CHECK_FAILS(QXApproxModelGetInfo2(gp, NULL, &e_), 10, kUsage);
  CHECK_FAILS(QXApproxModelFree(NULL, &e_), 10, kUsage);
  CHECK_FAILS(QXApproxModelTrainingDomains(NULL, buffer, &size, &e_), 10, kUsage);
  /* A stale pointer is replaced by NULL on success. */
  CHECK_EQ_INT(1, QXApproxModelCalcF(gp, x, 1, f, 1, &stale));
  CHECK(stale == NULL);

  /* Protocol A on the comment "golden". */
  size = 0;
  CHECK_OK(QXApproxModelGetComment(gp, NULL, &size, &e_));
  CHECK_EQ_INT(7, size);
  memset(buffer, 'x', sizeof buffer);
  size = 6; /* one byte too small: nothing written */
  CHECK_OK(QXApproxModelGetComment(gp, buffer, &size, &e_));
  CHECK_EQ_INT(7, size);
  CHECK_EQ_INT('x', buffer[0]);
  size = 7;
  CHECK_OK(QXApproxModelGetComment(gp, buffer, &size, &e_));
  CHECK_EQ_STR("golden", buffer);
  size = 100;
  CHECK_FAILS(QXApproxModelGetComment(gp, NULL, &size, &e_), 5, "Internal error.");
  CHECK_EQ_INT(7, size);

  /* Protocol B: one call of the allocator; NULL from it is code 12. */
  asked = 0;
  CHECK_FAILS(QXApproxModelGetComment2(gp, noMemory, &e_), 12, "Failed to allocate 7 bytes");
  CHECK_EQ_INT(7, asked);
  {
    QXErrorDescriptionImpl* e_ = NULL;
    asked = 0;
    CHECK_EQ_INT(1, QXApproxModelGetComment2(gp, counting, &e_));
    CHECK(e_ == NULL);
    CHECK_EQ_INT(7, asked);
    CHECK_EQ_STR("golden", (char*)lastBlock);
  }
}

/* Values of the golden file beside the model: per row the inputs then the outputs. */
static int readValues(const char* name, double* rows, int maxValues) {
  size_t size = 0;
  char* bytes = (char*)readFile(name, &size);
  char* p;
  int n = 0;
  CHECK(bytes != NULL);
  if (!bytes) return 0;
  p = bytes;
  while (n < maxValues) {
    char* end;
    double v = strtod(p, &end);
    if (end == p) break;
    rows[n++] = v;
    p = end;
  }
  free(bytes);
  return n;
}

static void pointEvaluation(const Model* gp, const Model* details, const Model* infoOnly) {
  double values[64], x[8], f[8], g0[8], g1[8], g7[8], ae[4], dae[8], untouched[4] = {7, 7, 7, 7};
  double grid[3][4];
  int n = readValues("gp-model.bin.values", values, 64), row, i, j;
  CHECK_EQ_INT(16, n);
  /* Bit for bit the stored values, also through strided inputs and outputs. */
  for (row = 0; row < n / 4; ++row) {
    const double* v = values + 4 * row;
    double strided[6] = {0, 0, 0, 0, 0, 0};
    CHECK_OK(QXApproxModelCalcF(gp, v, 1, f, 1, &e_));
    CHECK(f[0] == v[2] && f[1] == v[3]);
    grid[0][1] = v[0];
    grid[1][1] = v[1]; /* a column of a row-major matrix of four columns */
    CHECK_OK(QXApproxModelCalcF(gp, &grid[0][1], 4, strided, 3, &e_));
    CHECK(strided[0] == v[2] && strided[3] == v[3]);
    CHECK(strided[1] == 0 && strided[2] == 0 && strided[4] == 0);
  }
  /* Gradients: order 1 is the transpose of order 0, order 7 acts as 0, and both agree
     with central differences of the values. */
  x[0] = 0.3;
  x[1] = -0.8;
  CHECK_OK(QXApproxModelCalcGrad(gp, x, 1, g0, 2, 0, &e_));
  CHECK_OK(QXApproxModelCalcGrad(gp, x, 1, g1, 2, 1, &e_));
  CHECK_OK(QXApproxModelCalcGrad(gp, x, 1, g7, 2, 7, &e_));
  for (i = 0; i < 2; ++i)
    for (j = 0; j < 2; ++j) {
      double xp[2] = {x[0], x[1]}, xm[2] = {x[0], x[1]}, fp[2], fm[2];
      const double h = 1e-6;
      xp[j] += h;
      xm[j] -= h;
      QXApproxModelCalcF(gp, xp, 1, fp, 1, NULL);
      QXApproxModelCalcF(gp, xm, 1, fm, 1, NULL);
      CHECK(g0[i * 2 + j] == g1[j * 2 + i]);
      CHECK(g0[i * 2 + j] == g7[i * 2 + j]);
      CHECK_NEAR(g0[i * 2 + j], (fp[i] - fm[i]) / (2 * h), 1e-5);
    }
  /* Inputs are not checked: a NaN input gives NaN values, accuracy estimates and
     gradients with success; QXApproxModelValidateInput is the check. */
  {
    const double nanX[2] = {NAN, -0.8};
    double out[4] = {7, 7, 7, 7};
    CHECK_OK(QXApproxModelCalcF(gp, nanX, 1, out, 1, &e_));
    CHECK(isnan(out[0]) && isnan(out[1]));
    out[0] = out[1] = 7;
    CHECK_OK(QXApproxModelCalcAE(gp, nanX, 1, out, 1, &e_));
    CHECK(isnan(out[0]) && isnan(out[1]));
    out[0] = out[1] = out[2] = out[3] = 7;
    CHECK_OK(QXApproxModelCalcGrad(gp, nanX, 1, out, 2, 0, &e_));
    CHECK(isnan(out[0]) && isnan(out[2]));
    out[0] = out[1] = 7;
    CHECK_OK(QXApproxModelBatchCalc(gp, "F", 1, nanX, 2, 1, out, 2, 1, 1, &e_));
    CHECK(isnan(out[0]) && isnan(out[1]));
    CHECK_FAILS(QXApproxModelValidateInput(gp, 1, nanX, 2, 1, &e_), 4, NULL);
  }
  /* Accuracy estimates: positive, their gradients in both orders. */
  CHECK_OK(QXApproxModelCalcAE(gp, x, 1, ae, 1, &e_));
  CHECK(ae[0] > 0 && ae[1] > 0);
  CHECK_OK(QXApproxModelCalcAEGrad(gp, x, 1, dae, 2, 0, &e_));
  CHECK_OK(QXApproxModelCalcAEGrad(gp, x, 1, g1, 2, 1, &e_));
  CHECK(dae[1] == g1[2] && dae[2] == g1[1]);
  {
    double xp[2] = {x[0] + 1e-6, x[1]}, xm[2] = {x[0] - 1e-6, x[1]}, ap[2], am[2];
    QXApproxModelCalcAE(gp, xp, 1, ap, 1, NULL);
    QXApproxModelCalcAE(gp, xm, 1, am, 1, NULL);
    CHECK_NEAR(dae[0], (ap[0] - am[0]) / 2e-6, 1e-4);
  }
  /* A model without accuracy evaluation refuses and leaves the buffer as it was. */
  CHECK_FAILS(QXApproxModelCalcAE(details, x, 1, untouched, 1, &e_), 10,
              "The model does not support accuracy evaluation.");
  CHECK_FAILS(QXApproxModelCalcAEGrad(details, x, 1, untouched, 1, 0, &e_), 10,
              "The model does not support accuracy evaluation.");
  CHECK(untouched[0] == 7 && untouched[3] == 7);
  /* NULL points and a model without its model section. */
  CHECK_FAILS(QXApproxModelCalcF(gp, NULL, 1, f, 1, &e_), 10, "NULL pointer is given.");
  CHECK_FAILS(QXApproxModelCalcGrad(gp, x, 1, NULL, 2, 0, &e_), 10, "NULL pointer is given.");
  CHECK_FAILS(QXApproxModelCalcF(infoOnly, x, 1, f, 1, &e_), 10, kAbsent);
  CHECK_FAILS(QXApproxModelCalcGrad(infoOnly, x, 1, g0, 2, 0, &e_), 10, kAbsent);
  CHECK_FAILS(QXApproxModelCalcAE(infoOnly, x, 1, ae, 1, &e_), 10, kAbsent);
  CHECK_FAILS(QXApproxModelCalcAEGrad(infoOnly, x, 1, dae, 2, 0, &e_), 10, kAbsent);
}

static void queriesAndSave(const Model* gp, const Model* details, const Model* infoOnly) {
  size_t n = 0, size = 12345, written;
  short present = -1;
  uint32_t mask = 0;
  unsigned char small[10], *bytes;
  Model* again;
  int feature;
  CHECK_OK(QXApproxModelGetSizeX(details, &n, &e_));
  CHECK_EQ_INT(2, n);
  CHECK_OK(QXApproxModelGetSizeF(details, &n, &e_));
  CHECK_EQ_INT(3, n);
  CHECK_OK(QXApproxModelGetSizeP(gp, 0, &n, &e_));
  CHECK_EQ_INT(0, n);
  CHECK_FAILS(QXApproxModelGetSizeP(infoOnly, 0, &n, &e_), 10, kAbsent);
  /* Sizes of a model loaded without its model section come from its stored details. */
  CHECK_OK(QXApproxModelGetSizeF(infoOnly, &n, &e_));
  CHECK_EQ_INT(2, n);
  /* Features: GP models evaluate, may be smoothed and split by outputs; only the golden
     one estimates accuracy; unknown features are absent. */
  for (feature = 0; feature < 10; ++feature) {
    const int expectedGp = feature == 0 || feature == 1 || feature == 3 || feature == 5;
    CHECK_OK(QXApproxModelHasFeature(gp, feature, &present, &e_));
    if (present != expectedGp) fprintf(stderr, "  feature %d: %d\n", feature, present);
    CHECK_EQ_INT(expectedGp, present);
    CHECK_OK(QXApproxModelHasFeature(details, feature, &present, &e_));
    CHECK_EQ_INT(feature == 1 || feature == 3 || feature == 5, present);
  }
  CHECK_OK(QXApproxModelGetTrainSampleCount(details, &n, &e_));
  CHECK_EQ_INT(1, n);
  CHECK_OK(QXApproxModelGetTrainSampleCount(gp, &n, &e_));
  CHECK_EQ_INT(0, n);

  /* Save: the counting call ignores the capacity; a buffer of that size takes it all. */
  CHECK_OK(QXApproxModelSave(details, NULL, &size, &e_));
  CHECK(size > 100);
  bytes = (unsigned char*)malloc(size);
  written = size;
  CHECK_OK(QXApproxModelSave(details, bytes, &written, &e_));
  CHECK_EQ_INT(size, written);
  {
    QXModelLoaderImpl* loader = QXApproxModelLoaderNew();
    double x[2] = {0.25, 0.5}, f1[3], f2[3];
    again = QXApproxModelLoaderLoad(loader, bytes, written);
    CHECK(again != NULL);
    CHECK_OK(QXApproxModelCalcF(details, x, 1, f1, 1, &e_));
    CHECK_OK(QXApproxModelCalcF(again, x, 1, f2, 1, &e_));
    CHECK(memcmp(f1, f2, sizeof f1) == 0);
    CHECK_OK(QXApproxModelGetTrainSampleCount(again, &n, &e_));
    CHECK_EQ_INT(1, n);
    CHECK_OK(QXApproxModelFree(again, &e_));
    /* Without the training-sample section the sample is gone. */
    again = QXApproxModelLoaderSelectiveLoad(loader, bytes, written, 0x1);
    CHECK_OK(QXApproxModelGetTrainSampleCount(again, &n, &e_));
    CHECK_EQ_INT(0, n);
    CHECK_OK(QXApproxModelFree(again, &e_));
    QXApproxModelLoaderFree(loader);
  }
  CHECK_OK(QXApproxModelAvailableLoadSections(bytes, written, 1, &mask, &e_));
  CHECK_EQ_INT(0x1 | 0x2 | 0x4 | 0x8 | 0x20 | 0x40, mask);
  CHECK_OK(QXApproxModelAvailableSaveSections(details, &mask, &e_));
  CHECK_EQ_INT(0x1 | 0x2 | 0x4 | 0x8 | 0x20 | 0x40, mask);
  free(bytes);
  size = sizeof small;
  CHECK_FAILS(QXApproxModelSave(details, small, &size, &e_), 3, "Failed to write data signature.");
  CHECK_EQ_INT(0, size);
  size = 0;
  CHECK_OK(QXApproxModelSelectiveSave(gp, NULL, &size, 0x1, &e_));
  bytes = (unsigned char*)malloc(size);
  written = size - 1;
  CHECK_FAILS(QXApproxModelSelectiveSave(gp, bytes, &written, 0x1, &e_), 3,
              "Failed to save model, cause: 'Failed to write data to the output stream.'");
  CHECK_EQ_INT(0, written);
  written = size;
  CHECK_OK(QXApproxModelSelectiveSave(gp, bytes, &written, 0x1, &e_));
  CHECK_OK(QXApproxModelAvailableLoadSections(bytes, written, 0, &mask, &e_));
  CHECK_EQ_INT(0x1, mask);
  CHECK_FAILS(QXApproxModelAvailableLoadSections(bytes, written, 0, NULL, &e_), 10, kUsage);
  CHECK_FAILS(QXApproxModelAvailableLoadSections(bytes, 0, 0, &mask, &e_), 10, "The model data are empty.");
  CHECK_FAILS(QXApproxModelAvailableLoadSections(NULL, 5, 0, &mask, &e_), 10,
              "NULL pointer to the model data is given.");
  free(bytes);
  CHECK_FAILS(QXApproxModelSave(gp, NULL, NULL, &e_), 10, "NULL pointer to the buffer size given");
  CHECK_FAILS(QXApproxModelSave(infoOnly, NULL, &size, &e_), 10,
              "Failed to serialize model because the required \"model\" section is absent.");
}

static void texts(const Model* gp, const Model* details, const Model* infoOnly) {
  size_t size;
  CHECK_EQ_INT(strlen("{\"ModelInfo\": {\"Builder\": {\"Technique\": \"GP\"}}}") + 1, textOf(QXApproxModelGetInfo, gp));
  CHECK_EQ_STR("{\"ModelInfo\": {\"Builder\": {\"Technique\": \"GP\"}}}", text);
  CHECK_EQ_INT(1, textOf(QXApproxModelGetComment, details));
  CHECK_EQ_STR("", text);
  /* A zero byte inside is copied with the rest. */
  CHECK_EQ_INT(4, textOf(QXApproxModelGetAnnotations, details));
  CHECK(memcmp(text, "a\0b", 4) == 0);
  textOf(QXApproxModelGetMetainfo, details);
  CHECK_EQ_STR("{\"Input Variables\":[{},{}],\"Output Variables\":[{},{},{}]}", text);
  textOf(QXApproxModelGetLog, details);
  CHECK(strstr(text, "trained") != NULL);
  textOf(QXApproxModelGetInfo, infoOnly);
  CHECK(strstr(text, "Technique") != NULL);
  /* The allocator forms: an empty text asks for one byte, which gets a zero. */
  {
    QXErrorDescriptionImpl* e_ = NULL;
    asked = 0;
    CHECK_EQ_INT(1, QXApproxModelGetComment2(details, counting, &e_));
    CHECK_EQ_INT(1, asked);
    CHECK_EQ_INT(0, ((char*)lastBlock)[0]);
    CHECK_EQ_INT(1, QXApproxModelGetLog2(details, counting, &e_));
    CHECK(e_ == NULL);
  }
  CHECK_FAILS(QXApproxModelGetInfo2(gp, noMemory, &e_), 12, "Failed to allocate 48 bytes"); /* 47 + 1 */
  CHECK_FAILS(QXApproxModelGetAnnotations2(details, noMemory, &e_), 12, "Failed to allocate 4 bytes");
  CHECK_FAILS(QXApproxModelGetMetainfo2(gp, noMemory, &e_), 12, "Failed to allocate 1 bytes");
  size = 0;
  CHECK_OK(QXApproxModelGetLog(gp, NULL, &size, &e_));
  CHECK_EQ_INT(1, size);
}

static const char* const kGpVariables =
    "\"Input Variables\":[{\"variability\":\"continuous\"},{\"variability\":\"continuous\"}],"
    "\"Output Variables\":[{\"variability\":\"continuous\"},{\"variability\":\"continuous\"}";

static void documents(const Model* gp, Model* details, const Model* infoOnly) {
  char expected[4096];
  size_t size;
  /* Variables. */
  snprintf(expected, sizeof expected, "{%s]}", kGpVariables);
  textOf(QXApproxModelVariablesInfo, gp);
  CHECK_EQ_STR(expected, text);
  CHECK_EQ_INT(3, textOf(QXApproxModelVariablesInfo, infoOnly));
  CHECK_EQ_STR("{}", text);
  CHECK_FAILS(QXApproxModelVariablesInfo2(gp, noMemory, &e_), 12, NULL);
  CHECK_EQ_INT(strlen(expected) + 1, asked);
  size = 1000;
  CHECK_FAILS(QXApproxModelVariablesInfo(gp, NULL, &size, &e_), 5, "Internal error.");
  CHECK_EQ_INT(strlen(expected) + 1, size);

  /* Training details: the golden model's technique and count; a stored model always has
     its (here empty) options map. */
  snprintf(expected, sizeof expected,
           "{%s]"
           ",\"Technique\":\"GP\",\"Training Dataset\":{\"Total Points Number\":9},\"Training Options\":{}}",
           kGpVariables);
  textOf(QXApproxModelTrainingDetails, gp);
  CHECK_EQ_STR(expected, text);
  /* Without the model section: no variables. */
  textOf(QXApproxModelTrainingDetails, infoOnly);
  CHECK_EQ_STR("{\"Technique\":\"GP\",\"Training Dataset\":{\"Total Points Number\":9},\"Training Options\":{}}", text);
  /* The details model: options in their own JSON types, one submodel with its statistics
     and all three outputs. */
  textOf(QXApproxModelTrainingDetails, details);
  CHECK_EQ_STR(
      "{\"Input Variables\":[{\"variability\":\"continuous\"},{\"variability\":\"continuous\"}],"
      "\"Output Variables\":[{\"variability\":\"continuous\"},{\"variability\":\"continuous\"},"
      "{\"variability\":\"continuous\"}],"
      "\"Technique\":\"GP\",\"Training Dataset\":{\"Total Points Number\":9,\"Duplicate Points Number\":0},"
      "\"Training Options\":{\"Flag\":true,\"Note\":\"x\"},"
      "\"Model Decomposition\":[{\"Technique\":\"GP\",\"Training Dataset\":{\"Total Points Number\":9,"
      "\"Sample Statistics\":{\"Input\":{\"Mean\":[0.5,0.5]}},\"Test Sample Statistics\":{\"Input\":{\"Count\":3.0}}},"
      "\"Training Options\":{},\"Dependent Outputs\":[0,1,2],\"Categorical Variables\":[],\"Categorical "
      "Signature\":[]}]}",
      text);
  CHECK_FAILS(QXApproxModelTrainingDetails2(details, noMemory, &e_), 5, "Internal error.");
  {
    QXErrorDescriptionImpl* e_ = NULL;
    CHECK_EQ_INT(1, QXApproxModelTrainingDetails2(details, counting, &e_));
    CHECK_EQ_INT(strlen(text) + 1, asked);
    CHECK_EQ_STR(text, (char*)lastBlock);
  }
  /* Options set by the setter replace the map; hints from an empty text are {}; a
     registered option is written as its own text. */
  CHECK_OK(QXApproxModelUnsafeSetOptions(details, 1, "{\"Technique\":\"GP\",\"QXApprox/Deterministic\":true}", &e_));
  CHECK_OK(QXApproxModelUnsafeSetOptions(details, 0, "", &e_));
  textOf(QXApproxModelTrainingDetails, details);
  CHECK(strstr(text,
               "\"Training Options\":{\"QXApprox/Deterministic\":\"True\",\"Technique\":\"GP\"},"
               "\"Training Hints\":{},\"Model Decomposition\"") != NULL);
  if (!strstr(text, "\"Training Hints\":{}")) fprintf(stderr, "  %s\n", text);
  CHECK_FAILS(QXApproxModelUnsafeSetOptions(details, 1, "[1]", &e_), 10,
              "Failed to parse JSON options list: object must be a root element.");
  CHECK_FAILS(QXApproxModelUnsafeSetOptions(details, 1, NULL, &e_), 10, kUsage);

  /* Training domains: the stored one, then the model's own statistics. */
  textOf((TextFunction)QXApproxModelTrainingDomains, details);
  CHECK_EQ_STR(
      "[{\"Input\":{\"Min\":[-1.0,-1.0]},\"Output Noise Variance\":{\"Max\":0.5}},"
      "{\"Input\":{\"Mean\":[-0.25,-0.25]}}]",
      text);
  textOf((TextFunction)QXApproxModelTrainingDomains, gp);
  CHECK_EQ_STR("[{}]", text);
}

static void samples(const Model* gp, const Model* details) {
  size_t ndim = 9, shape[2] = {0, 0}, strides[2] = {0, 0};
  const double* data = NULL;
  CHECK_OK(QXApproxModelGetTrainSample(details, 0, 1, &ndim, shape, strides, &data, &e_));
  CHECK_EQ_INT(2, ndim);
  CHECK_EQ_INT(4, shape[0]);
  CHECK_EQ_INT(2, shape[1]);
  CHECK_EQ_INT(2, strides[0]);
  CHECK_EQ_INT(1, strides[1]);
  CHECK(data != NULL && data[3 * strides[0] + 1] == 31.0);
  /* Outputs of three columns are stored with a leading dimension of four. */
  CHECK_OK(QXApproxModelGetTrainSample(details, 0, 2, &ndim, shape, strides, &data, &e_));
  CHECK_EQ_INT(3, shape[1]);
  CHECK_EQ_INT(4, strides[0]);
  CHECK(data[2 * strides[0] + 2] == 202.0);
  CHECK_OK(QXApproxModelGetTrainSample(details, 0, 3, &ndim, shape, strides, &data, &e_));
  CHECK_EQ_INT(1, ndim);
  CHECK_EQ_INT(4, shape[0]);
  CHECK_EQ_INT(1, strides[0]);
  CHECK(data[3] == 4.0);
  CHECK_OK(QXApproxModelGetTrainSample(details, 0, 5, &ndim, shape, strides, &data, &e_));
  CHECK_EQ_INT(2, ndim);
  CHECK(data[0] == 0.5);
  CHECK_OK(QXApproxModelGetTrainSample(details, 0, 6, &ndim, NULL, NULL, NULL, &e_));
  CHECK_EQ_INT(2, ndim);
  /* Empty arrays: only the dimension count. */
  data = NULL;
  CHECK_OK(QXApproxModelGetTrainSample(details, 0, 4, &ndim, shape, strides, &data, &e_));
  CHECK_EQ_INT(0, ndim);
  CHECK(data == NULL);
  CHECK_OK(QXApproxModelGetTrainSample(gp, 0, 1, &ndim, shape, strides, &data, &e_));
  CHECK_EQ_INT(0, ndim);
  CHECK_OK(QXApproxModelGetTrainSample(details, 0, 11, &ndim, shape, strides, &data, &e_));
  CHECK_EQ_INT(0, ndim);
  CHECK_FAILS(QXApproxModelGetTrainSample(details, 1, 1, &ndim, shape, strides, &data, &e_), 10, kUsage);
  CHECK_FAILS(QXApproxModelGetTrainSample(details, 0, 0, &ndim, shape, strides, &data, &e_), 10, kUsage);
  CHECK_FAILS(QXApproxModelGetTrainSample(details, 0, 12, &ndim, shape, strides, &data, &e_), 10, kUsage);
  CHECK_FAILS(QXApproxModelGetTrainSample(details, 0, 1, &ndim, NULL, strides, &data, &e_), 10, kUsage);
  CHECK_FAILS(QXApproxModelGetTrainSample(details, 0, 1, NULL, shape, strides, &data, &e_), 10, kUsage);
}

static void validationResults(const Model* gp, const Model* details) {
  size_t count = 99, ndim, shape[2], strides[2], size;
  double out[8];
  unsigned char mask1[3];
  uint32_t mask4[3];
  char name[32];
  int i;
  /* Types 0 and 1 are stored; type 5 is not. */
  CHECK_OK(QXApproxModelValidationResultCount(details, 0, &count, &e_));
  CHECK_EQ_INT(4, count);
  CHECK_OK(QXApproxModelIVResultCount(details, &count, &e_));
  CHECK_EQ_INT(4, count);
  CHECK_OK(QXApproxModelValidationResultCount(details, 1, &count, &e_));
  CHECK_EQ_INT(1, count);
  CHECK_OK(QXApproxModelValidationResultCount(details, 5, &count, &e_));
  CHECK_EQ_INT(0, count);
  CHECK_OK(QXApproxModelValidationResultCount(gp, 0, &count, &e_));
  CHECK_EQ_INT(0, count);
  size = sizeof name;
  CHECK_FAILS(QXApproxModelValidationResultName(gp, 0, 0, name, &size, &e_), 5, "Internal error.");
  size = sizeof name;
  CHECK_OK(QXApproxModelIVResultName(details, 2, name, &size, &e_));
  CHECK_EQ_STR("Table", name);
  CHECK_EQ_INT(6, size);
  size = sizeof name;
  CHECK_FAILS(QXApproxModelValidationResultName(details, 0, 4, name, &size, &e_), 5, "Internal error.");
  /* Shapes: the dimension count alone, then the extents. */
  for (i = 0; i < 3; ++i) {
    ndim = 7;
    CHECK_OK(QXApproxModelValidationResultShape(details, 0, (size_t)i, &ndim, NULL, &e_));
    CHECK_EQ_INT(i == 0 ? 1 : i == 1 ? 0 : 2, ndim);
  }
  ndim = 2;
  CHECK_OK(QXApproxModelIVResultShape(details, 2, &ndim, shape, &e_));
  CHECK_EQ_INT(2, shape[0]);
  CHECK_EQ_INT(3, shape[1]);
  ndim = 1;
  CHECK_FAILS(QXApproxModelValidationResultShape(details, 0, 2, &ndim, shape, &e_), 5, "Internal error.");
  CHECK_EQ_INT(1, ndim);
  /* A vector of three with a stride of 16 bytes writes elements 0, 2 and 4. */
  for (i = 0; i < 8; ++i) out[i] = -1;
  shape[0] = 3;
  strides[0] = 16;
  CHECK_OK(QXApproxModelReadValidationResultData(details, 0, 0, 1, shape, strides, out, &e_));
  CHECK(out[0] == 0.125 && isnan(out[2]) && isnan(out[4]));
  CHECK(out[1] == -1 && out[3] == -1 && out[5] == -1);
  /* The 2 x 3 matrix column-major, the scalar, the empty vector. */
  shape[0] = 2;
  shape[1] = 3;
  strides[0] = 8;
  strides[1] = 16;
  CHECK_OK(QXApproxModelReadIVResultData(details, 2, 2, shape, strides, out, &e_));
  for (i = 0; i < 6; ++i) CHECK(out[i] == (double)((i % 2) * 3 + i / 2 + 1));
  CHECK_OK(QXApproxModelReadValidationResultData(details, 0, 1, 0, NULL, NULL, out, &e_));
  CHECK(out[0] == 9.0);
  shape[0] = 0;
  CHECK_OK(QXApproxModelReadValidationResultData(details, 0, 3, 1, shape, strides, out, &e_));
  /* A wrong extent or dimension count writes nothing. */
  for (i = 0; i < 8; ++i) out[i] = -1;
  shape[0] = 2;
  shape[1] = 4;
  CHECK_FAILS(QXApproxModelReadValidationResultData(details, 0, 2, 2, shape, strides, out, &e_), 5, "Internal error.");
  CHECK_FAILS(QXApproxModelReadValidationResultData(details, 0, 1, 1, shape, strides, out, &e_), 5, "Internal error.");
  CHECK(out[0] == -1);
  /* Byte strides that name no element of doubles are refused. */
  shape[0] = 3;
  strides[0] = 12;
  CHECK_FAILS(QXApproxModelReadValidationResultData(details, 0, 0, 1, shape, strides, out, &e_), 10, NULL);
  CHECK(out[0] == -1 && out[1] == -1);
  CHECK_FAILS(QXApproxModelReadValidationResultData(details, 0, 0, 1, NULL, strides, out, &e_), 10, kUsage);
  /* The mask tells the not-available value from an ordinary NaN. */
  strides[0] = 1;
  memset(mask1, 9, sizeof mask1);
  CHECK_OK(QXApproxModelReadValidationResultMask(details, 0, 0, 1, shape, strides, mask1, 1, &e_));
  CHECK(mask1[0] == 1 && mask1[1] == 0 && mask1[2] == 1);
  strides[0] = 4;
  memset(mask4, 0xFF, sizeof mask4);
  CHECK_OK(QXApproxModelReadValidationResultMask(details, 0, 0, 1, shape, strides, mask4, 4, &e_));
  CHECK(mask4[0] == 1 && mask4[1] == 0 && mask4[2] == 1);
  CHECK_FAILS(QXApproxModelReadValidationResultMask(details, 0, 0, 1, shape, strides, mask4, 0, &e_), 10, kUsage);
  CHECK_FAILS(QXApproxModelReadValidationResultMask(details, 7, 0, 1, shape, strides, mask4, 1, &e_), 5, NULL);
}

static void setters(Model* details, Model* gp, Model* infoOnlyTarget) {
  size_t size;
  CHECK_OK(QXApproxModelUnsafeSetLog(details, "first\nsecond", &e_));
  textOf(QXApproxModelGetLog, details);
  CHECK_EQ_STR("first\nsecond", text);
  CHECK_OK(QXApproxModelUnsafeSetLog(details, "", &e_));
  size = 0;
  CHECK_OK(QXApproxModelGetLog(details, NULL, &size, &e_));
  CHECK_EQ_INT(1, size);
  CHECK_FAILS(QXApproxModelUnsafeSetLog(details, NULL, &e_), 10, kUsage);

  /* The initial model's information lands under ModelInfo/Builder/Initial Model. */
  CHECK_OK(QXApproxModelUnsafeSetInitialModelInfo(details, NULL, &e_));
  textOf(QXApproxModelGetInfo, details);
  CHECK_EQ_STR("{}", text);
  CHECK_OK(QXApproxModelUnsafeSetInitialModelInfo(details, gp, &e_));
  textOf(QXApproxModelGetInfo, details);
  CHECK_EQ_STR(
      "{\n"
      "  \"ModelInfo\": {\n"
      "    \"Builder\": {\n"
      "      \"Initial Model\": {\n"
      "        \"ModelInfo\": {\n"
      "          \"Builder\": {\n"
      "            \"Technique\": \"GP\"\n"
      "          }\n"
      "        }\n"
      "      }\n"
      "    }\n"
      "  }\n"
      "}",
      text);
  /* A target without information text cannot take it; nothing changes. */
  CHECK_FAILS(QXApproxModelUnsafeSetInitialModelInfo(infoOnlyTarget, gp, &e_), 10, NULL);
  CHECK(strncmp(lastMessage, "Failed to parse target model info: ", 35) == 0);
  /* An initial model without information changes nothing. */
  CHECK_OK(QXApproxModelUnsafeSetInitialModelInfo(gp, infoOnlyTarget, &e_));
  textOf(QXApproxModelGetInfo, gp);
  CHECK_EQ_STR("{\"ModelInfo\": {\"Builder\": {\"Technique\": \"GP\"}}}", text);
  /* A model's information may itself take an initial model's. */
  CHECK_OK(QXApproxModelUnsafeSetInitialModelInfo(gp, details, &e_));
  textOf(QXApproxModelGetInfo, gp);
  CHECK(strstr(text, "      \"Initial Model\": {\n") != NULL);
  CHECK(strstr(text, "\"Technique\": \"GP\",\n") != NULL);
}

static void validation(const Model* details) {
  /* Four points; outputs are the predictions plus known residuals, so that the statistics
     follow by hand: output 0 residuals 1, -1, 2, -2; outputs 1 and 2 exact. */
  double x[4][2] = {{0.1, -1.0}, {0.7, -0.6}, {-0.4, -1.3}, {1.2, -0.9}};
  double f[4][3], weights[4] = {1, 1, 0, 0}, result[3][20], list[64];
  const double residual[4] = {1, -1, 2, -2};
  size_t size = 0;
  int p, i;
  for (p = 0; p < 4; ++p) {
    QXApproxModelCalcF(details, x[p], 1, f[p], 1, NULL);
    f[p][0] += residual[p];
  }
  for (i = 0; i < 60; ++i) (&result[0][0])[i] = -7;
  CHECK_OK(QXApproxModelValidate(details, 4, &x[0][0], 2, &f[0][0], 3, &result[0][0], 20, &e_));
  CHECK_NEAR(result[0][2], 1.5, 1e-12);       /* Mean of |r| */
  CHECK_NEAR(result[0][3], sqrt(2.5), 1e-12); /* RMS */
  CHECK_NEAR(result[0][4], 2.0, 1e-12);       /* Max */
  /* RRMS divides the RMS by the test outputs' deviation with divisor n, and R^2 is
     1 - RRMS^2. */
  {
    double mean = 0, square = 0, deviation;
    for (p = 0; p < 4; ++p) mean += f[p][0] / 4;
    for (p = 0; p < 4; ++p) square += (f[p][0] - mean) * (f[p][0] - mean) / 4;
    deviation = sqrt(square);
    CHECK_NEAR(result[0][0], sqrt(2.5) / deviation, 1e-12);
    CHECK_NEAR(result[0][1], 1 - 2.5 / square, 1e-12);
  }
  CHECK_EQ_INT(4, (int)result[0][8]); /* Count */
  CHECK_EQ_INT(0, (int)result[0][9]); /* NaN Count */
  CHECK(result[1][3] == 0.0 && result[2][4] == 0.0);
  for (i = 14; i < 20; ++i) CHECK(result[0][i] == -7 && result[2][i] == -7);
  /* ldResult 3: RRMS, R^2 and Mean only, rows three apart. */
  for (i = 0; i < 60; ++i) (&result[0][0])[i] = -7;
  CHECK_OK(QXApproxModelValidate(details, 4, &x[0][0], 2, &f[0][0], 3, &result[0][0], 3, &e_));
  CHECK_NEAR((&result[0][0])[2], 1.5, 1e-12);
  CHECK((&result[0][0])[5] == 0.0); /* Mean of output 1 */
  CHECK((&result[0][0])[9] == -7);
  CHECK_OK(QXApproxModelValidate(details, 4, &x[0][0], 2, &f[0][0], 3, &result[0][0], 0, &e_));
  CHECK((&result[0][0])[9] == -7);
  /* An empty sample counts no point. */
  CHECK_OK(QXApproxModelValidate(details, 0, &x[0][0], 2, &f[0][0], 3, &result[0][0], 20, &e_));
  CHECK(result[0][8] == 0.0 && result[2][8] == 0.0);
  /* Weighted: the two points of weight 0 do not count. */
  CHECK_OK(QXApproxModelValidateWeighted(details, 4, &x[0][0], 2, &f[0][0], 3, weights, 1, &result[0][0], 20, &e_));
  CHECK_NEAR(result[0][2], 1.0, 1e-12);
  CHECK_NEAR(result[0][4], 1.0, 1e-12);
  CHECK_FAILS(QXApproxModelValidate(details, 4, NULL, 2, &f[0][0], 3, &result[0][0], 20, &e_), 10, kUsage);

  /* The names. */
  CHECK_OK(QXApproxModelValidationErrorsList(details, NULL, &size, &e_));
  CHECK(size <= sizeof list);
  CHECK_OK(QXApproxModelValidationErrorsList(details, (char*)list, &size, &e_));
  CHECK_EQ_STR(
      "[\"RRMS\",\"R^2\",\"Mean\",\"RMS\",\"Max\",\"Median\",\"Q_0.95\",\"Q_0.99\",\"Count\",\"NaN Count\","
      "\"False NaN predictions\",\"Unpredicted NaN Count\",\"Inf Count\",\"LogLoss\"]",
      (char*)list);
  /* The handle is not read: NULL gives the same list; only the size pointer is required. */
  memset(list, 0, sizeof list);
  size = sizeof list;
  CHECK_OK(QXApproxModelValidationErrorsList(NULL, (char*)list, &size, &e_));
  CHECK_EQ_INT(0, strncmp((char*)list, "[\"RRMS\",\"R^2\",", 14));
  CHECK_FAILS(QXApproxModelValidationErrorsList(NULL, NULL, NULL, &e_), 10, kUsage);

  /* The input check. */
  CHECK_OK(QXApproxModelValidateInput(details, 0, NULL, 2, 1, &e_));
  CHECK_OK(QXApproxModelValidateInput(details, 4, &x[0][0], 2, 1, &e_));
  x[1][1] = INFINITY;
  CHECK_FAILS(QXApproxModelValidateInput(details, 4, &x[0][0], 2, 1, &e_), 4, "The input contains Inf value.");
  x[0][0] = NAN;
  x[3][0] = NAN;
  CHECK_FAILS(QXApproxModelValidateInput(details, 4, &x[0][0], 2, 1, &e_), 4,
              "The input contains NaN and Inf values. Note this model does not support NaN input.");
  x[1][1] = 0;
  x[3][0] = 0;
  CHECK_FAILS(QXApproxModelValidateInput(details, 4, &x[0][0], 2, 1, &e_), 4,
              "The input contains NaN value. Note this model does not support NaN input.");
  CHECK_FAILS(QXApproxModelValidateInput(NULL, 4, &x[0][0], 2, 1, &e_), 10, "NULL pointer to the model is given.");
  CHECK_FAILS(QXApproxModelValidateInput(details, 4, NULL, 2, 1, &e_), 10, "NULL pointer to the input buffer is given");
}

static void parameters(const Model* gp, const Model* infoOnly) {
  QXParametersManagerImpl* manager = NULL;
  uint64_t count = 9, length = 0, rows = 9, columns = 9;
  char buffer[128];
  CHECK_OK(QXApproxModelGetParameters(gp, &manager, &e_));
  CHECK(manager != NULL);
  /* A GP publishes no parameters: no names, an empty value, a description of the name. */
  CHECK_EQ_INT(1, QXParametersManagerGetParametersNames(manager, &count, NULL, &length));
  CHECK_EQ_INT(0, count);
  CHECK_EQ_INT(2, length);
  CHECK_EQ_INT(0, QXParametersManagerGetParametersNames(manager, NULL, NULL, NULL));
  CHECK_EQ_INT(1, QXParametersManagerGetParameter(manager, "/Any", &rows, &columns, 0, NULL));
  CHECK_EQ_INT(0, rows);
  CHECK_EQ_INT(0, columns);
  length = sizeof buffer;
  CHECK_EQ_INT(1, QXParametersManagerGetParameterInfo(manager, "/Any", buffer, &length));
  CHECK_EQ_STR("{\"ParameterDescription\":{\"Name\":\"/Any\"}}", buffer);
  CHECK_EQ_INT(0, QXParametersManagerGetParameterInfo(manager, NULL, buffer, &length));
  CHECK_EQ_INT(0, QXParametersManagerGetParameter(NULL, "/Any", &rows, &columns, 0, NULL));
  CHECK_OK(QXApproxModelGetParameters(infoOnly, &manager, &e_));
  CHECK(manager == NULL);
  CHECK_FAILS(QXApproxModelGetParameters(gp, NULL, &e_), 10, kUsage);
}

/* A constant model: values, accuracy estimates and their zero gradients in closed form,
   and the constants published as the weights of a regression surface. */
static void constantModel(void) {
  Model* model = load("constant-model.bin", 0);
  QXParametersManagerImpl* manager = NULL;
  double x[2] = {3.0, -7.5}, f[2], g[4], ae[2], dae[4] = {9, 9, 9, 9}, weights[6];
  uint64_t count = 0, length = 0, rows = 0, columns = 0;
  char names[64];
  short present = 0;
  int i;
  if (!model) return;
  CHECK_OK(QXApproxModelCalcF(model, x, 1, f, 1, &e_));
  CHECK(f[0] == 1.5 && f[1] == -2.0);
  CHECK_OK(QXApproxModelCalcGrad(model, x, 1, g, 2, 1, &e_));
  CHECK(g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0);
  CHECK_OK(QXApproxModelCalcAE(model, x, 1, ae, 1, &e_));
  CHECK(ae[0] == 0.25 && ae[1] == 0.5);
  CHECK_OK(QXApproxModelCalcAEGrad(model, x, 1, dae, 2, 0, &e_));
  CHECK(dae[0] == 0 && dae[1] == 0 && dae[2] == 0 && dae[3] == 0);
  CHECK_OK(QXApproxModelHasFeature(model, QX_APPROX_FEATURE_ACCURACY_EVALUATION, &present, &e_));
  CHECK_EQ_INT(1, present);

  CHECK_OK(QXApproxModelGetParameters(model, &manager, &e_));
  length = sizeof names;
  CHECK_EQ_INT(1, QXParametersManagerGetParametersNames(manager, &count, names, &length));
  CHECK_EQ_INT(2, count);
  CHECK_EQ_INT(53, length);
  CHECK(memcmp(names, "/RegressionSurface.Model\0/RegressionSurface.Weights\0\0", 53) == 0);
  for (i = 0; i < 6; ++i) weights[i] = -1;
  CHECK_EQ_INT(1, QXParametersManagerGetParameter(manager, "/RegressionSurface.Weights", &rows, &columns, 3, weights));
  CHECK_EQ_INT(2, rows);
  CHECK_EQ_INT(1, columns);
  CHECK(weights[0] == 1.5 && weights[3] == -2.0);
  CHECK(weights[1] == -1 && weights[2] == -1 && weights[4] == -1);
  /* A leading dimension below the column count with two rows is refused. */
  CHECK_EQ_INT(0, QXParametersManagerGetParameter(manager, "/RegressionSurface.Weights", &rows, &columns, 0, weights));
  CHECK(weights[1] == -1);
  CHECK_OK(QXApproxModelFree(model, &e_));
}

/* A model saved by an earlier revision, which kept a number a caller gave as text in the
   host's locale form: under a decimal-comma locale "1,5" for a double option. Its training
   details, and those of a copy, read the text with a point; a text a caller sets now is
   read as strictly as any option text. */
static void storedOptionTexts(void) {
  static const char* const kRead = "\"Training Options\":{\"QXApprox/GPPower\":\"1.5\",\"QXApprox/Technique\":\"GP\"}";
  QXErrorDescriptionImpl* e = NULL;
  Model* old = load("gp-decimal-comma-option.bin", 0);
  Model* copy;
  size_t size = 0, stored = 0;
  unsigned char* bytes = readFile("gp-decimal-comma-option.bin", &stored);
  unsigned char* saved;
  if (!old || !bytes) {
    free(bytes);
    if (old) QXApproxModelFree(old, NULL);
    return;
  }
  textOf(QXApproxModelTrainingDetails, old);
  CHECK(strstr(text, kRead) != NULL);
  /* Saved again, the model is the bytes it was read from. */
  CHECK_OK(QXApproxModelSave(old, NULL, &size, &e_));
  CHECK_EQ_INT(stored, size);
  saved = (unsigned char*)malloc(size);
  if (saved) {
    CHECK_OK(QXApproxModelSave(old, saved, &size, &e_));
    CHECK(size == stored && memcmp(saved, bytes, size) == 0);
  }
  free(saved);
  free(bytes);
  copy = QXApproxModelModify(old, "a copy", NULL, NULL, NULL, &e);
  CHECK(copy != NULL && e == NULL);
  if (copy) {
    textOf(QXApproxModelTrainingDetails, copy);
    CHECK(strstr(text, kRead) != NULL);
    CHECK_OK(QXApproxModelUnsafeSetOptions(copy, 1, "{\"QXApprox/GPPower\":\"1,5\"}", &e_));
    CHECK_FAILS(QXApproxModelTrainingDetails(copy, NULL, &size, &e_), 6,
                "Wrong option value: 'QXApprox/GPPower'='1,5'!");
    CHECK_OK(QXApproxModelFree(copy, &e_));
  }
  CHECK_OK(QXApproxModelFree(old, &e_));
}

int main(int argc, char** argv) {
  Model *gp, *details, *infoOnly, *infoOnlyTarget;
  if (argc < 2) return 2;
  snprintf(dir, sizeof dir, "%s", argv[1]);
  gp = load("gp-model.bin", 0);
  details = load("gp-details-model.bin", 0);
  infoOnly = load("gp-model.bin", 0x2);
  infoOnlyTarget = load("gp-model.bin", 0x1);
  if (!gp || !details || !infoOnly || !infoOnlyTarget) return check_summary();

  frameAndProtocols(gp);
  pointEvaluation(gp, details, infoOnly);
  queriesAndSave(gp, details, infoOnly);
  texts(gp, details, infoOnly);
  samples(gp, details);
  validationResults(gp, details);
  validation(details);
  parameters(gp, infoOnly);
  documents(gp, details, infoOnly);
  setters(details, gp, infoOnlyTarget);
  constantModel();
  storedOptionTexts();

  CHECK_OK(QXApproxModelFree(gp, &e_));
  CHECK_OK(QXApproxModelFree(details, &e_));
  CHECK_OK(QXApproxModelFree(infoOnly, &e_));
  CHECK_OK(QXApproxModelFree(infoOnlyTarget, &e_));
  free(lastBlock);
  return check_summary();
}

/* The training and test dataset setters of a model handle through the public header, on
   the constant model of the fixtures (f = (1.5, -2) for every x of two inputs): the frame,
   every refusal with its code and text, the copy-in of each array from row-major,
   column-major and padded layouts, the stored samples, statistics, training errors and
   point counts the model then reports, save and load, and a failed call leaving the model
   as it was. Arguments: the directory of the model files. */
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
static const char* const kStride = "The byte strides of an array of doubles must be multiples of 8.";

/* The training sample: four points of two inputs and two outputs, row-major. The errors of
   the constant model on it are (0, 1, -1, 0) and (0, 0, 1, -1). */
static const double kX[8] = {0, 0, 1, 2, 2, 4, 3, -2};
static const double kF[8] = {1.5, -2, 2.5, -2, 0.5, -1, 1.5, -3};
static const uint64_t kRowMajor[2] = {16, 8};

/* The log calls received. */
static int infoCalls = 0, otherCalls = 0;
static char lastInfo[256];
static void logger(const char* level, const char* text) {
  if (strcmp(level, "info") == 0) {
    ++infoCalls;
    snprintf(lastInfo, sizeof lastInfo, "%s", text);
  } else {
    ++otherCalls;
  }
}

static size_t resultCount(const Model* model, int32_t type) {
  size_t count = 99;
  CHECK_OK(QXApproxModelValidationResultCount(model, type, &count, &e_));
  return count;
}

/* The values of the named vector entry of a type into out (at most two); 0 when there is
   none. */
static int readEntry(const Model* model, int32_t type, const char* name, double* out) {
  size_t count = resultCount(model, type), i, ndim = 1, shape[1] = {0}, strides[1] = {8};
  for (i = 0; i < count; ++i) {
    char buffer[64];
    size_t size = sizeof buffer;
    if (!QXApproxModelValidationResultName(model, type, i, buffer, &size, NULL) || strcmp(buffer, name) != 0) continue;
    CHECK_OK(QXApproxModelValidationResultShape(model, type, i, &ndim, shape, &e_));
    CHECK(ndim == 1 && shape[0] <= 2);
    if (ndim != 1 || shape[0] > 2) return 0;
    CHECK_OK(QXApproxModelReadValidationResultData(model, type, i, 1, shape, strides, out, &e_));
    return 1;
  }
  fprintf(stderr, "  no entry \"%s\" of type %d\n", name, (int)type);
  return 0;
}

/* A stored sample array: its dimension count, shape, leading dimension and data. */
typedef struct {
  size_t ndim, shape[2], strides[2];
  const double* data;
} View;

static View sampleView(const Model* model, int32_t kind) {
  View v;
  memset(&v, 0, sizeof v);
  CHECK_OK(QXApproxModelGetTrainSample(model, 0, kind, &v.ndim, v.shape, v.strides, &v.data, &e_));
  return v;
}

/* The stored matrix of a kind equals the rows x cols row-major values. */
static void checkMatrix(const Model* model, int32_t kind, size_t rows, size_t cols, const double* values) {
  View v = sampleView(model, kind);
  size_t i, j;
  CHECK_EQ_INT(2, v.ndim);
  CHECK_EQ_INT(rows, v.shape[0]);
  CHECK_EQ_INT(cols, v.shape[1]);
  if (v.ndim != 2 || v.shape[0] != rows || v.shape[1] != cols) return;
  for (i = 0; i < rows; ++i)
    for (j = 0; j < cols; ++j) CHECK(v.data[i * v.strides[0] + j] == values[i * cols + j]);
}

static char details[8192];
static const char* trainingDetails(const Model* model) {
  size_t size = sizeof details;
  details[0] = '\0';
  CHECK_OK(QXApproxModelTrainingDetails(model, details, &size, &e_));
  return details;
}

static void frameAndRefusals(Model* model) {
  const uint64_t badRows[2] = {20, 8}, badColumns[2] = {16, 12}, badVector[1] = {4};
  const double w[4] = {1, 1, 2, 4};
  size_t count = 9;
  /* A NULL handle, with and without an error pointer. */
  CHECK_FAILS(QXApproxModelUnsafeSetTrainDataset(NULL, 3, 4, 2, 2, kX, kRowMajor, kF, kRowMajor, NULL, NULL, NULL, NULL,
                                                 NULL, &e_),
              10, kUsage);
  CHECK_FAILS(
      QXApproxModelUnsafeSetWeightedTestDataset(NULL, 1, 4, 2, 2, kX, kRowMajor, kF, kRowMajor, NULL, NULL, &e_), 10,
      kUsage);
  CHECK_EQ_INT(0, QXApproxModelUnsafeSetTrainDataset(NULL, 3, 4, 2, 2, kX, kRowMajor, kF, kRowMajor, NULL, NULL, NULL,
                                                     NULL, NULL, NULL));
  /* Flags 0 read nothing, even NULL arrays, and change nothing. */
  CHECK_OK(QXApproxModelUnsafeSetTrainDataset(model, 0, 4, 2, 2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, logger,
                                              &e_));
  CHECK_EQ_INT(1, QXApproxModelUnsafeSetTrainDataset(model, 0, 4, 2, 2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                                     NULL, NULL));
  CHECK_OK(QXApproxModelGetTrainSampleCount(model, &count, &e_));
  CHECK_EQ_INT(0, count);
  CHECK_EQ_INT(0, infoCalls);

  /* Missing arrays and strides: code 10 with the text of each. */
  CHECK_FAILS(QXApproxModelUnsafeSetTrainDataset(model, 3, 4, 2, 2, NULL, kRowMajor, kF, kRowMajor, NULL, NULL, NULL,
                                                 NULL, NULL, &e_),
              10, "NULL pointer to the training dataset is given");
  CHECK_FAILS(
      QXApproxModelUnsafeSetTrainDataset(model, 1, 4, 2, 2, kX, kRowMajor, kF, NULL, NULL, NULL, NULL, NULL, NULL, &e_),
      10, "NULL pointer to the training dataset is given");
  CHECK_FAILS(QXApproxModelUnsafeSetTrainDataset(model, 3, 4, 2, 2, kX, kRowMajor, kF, kRowMajor, kF, NULL, NULL, NULL,
                                                 NULL, &e_),
              10, "Incomplete output noise variance matrix specification");
  CHECK_FAILS(QXApproxModelUnsafeSetTrainDataset(model, 3, 4, 2, 2, kX, kRowMajor, kF, kRowMajor, NULL, NULL, w, NULL,
                                                 NULL, &e_),
              10, "Incomplete points weights vector specification");
  CHECK_FAILS(QXApproxModelUnsafeSetWeightedTestDataset(model, 1, 4, 2, 2, kX, NULL, kF, kRowMajor, NULL, NULL, &e_),
              10, "NULL pointer to the test dataset is given");
  CHECK_FAILS(QXApproxModelUnsafeSetWeightedTestDataset(model, 1, 4, 2, 2, kX, kRowMajor, kF, kRowMajor, w, NULL, &e_),
              10, "NULL pointer to the test dataset points weight strides is given");

  /* Byte strides that name no element of doubles are refused, not rounded down. */
  CHECK_FAILS(QXApproxModelUnsafeSetTrainDataset(model, 3, 4, 2, 2, kX, badRows, kF, kRowMajor, NULL, NULL, NULL, NULL,
                                                 NULL, &e_),
              10, kStride);
  CHECK_FAILS(QXApproxModelUnsafeSetTrainDataset(model, 2, 4, 2, 2, kX, kRowMajor, kF, badColumns, NULL, NULL, NULL,
                                                 NULL, NULL, &e_),
              10, kStride);
  CHECK_FAILS(QXApproxModelUnsafeSetTrainDataset(model, 3, 4, 2, 2, kX, kRowMajor, kF, kRowMajor, NULL, NULL, w,
                                                 badVector, NULL, &e_),
              10, kStride);
  CHECK_FAILS(QXApproxModelUnsafeSetWeightedTestDataset(model, 1, 4, 2, 2, kX, kRowMajor, kF, badRows, NULL, NULL, &e_),
              10, kStride);
  CHECK_FAILS(
      QXApproxModelUnsafeSetWeightedTestDataset(model, 1, 4, 2, 2, kX, kRowMajor, kF, kRowMajor, w, badVector, &e_), 10,
      kStride);
  /* A stride that is not used is not read: one column, one point. */
  CHECK_OK(QXApproxModelUnsafeSetWeightedTestDataset(model, 0, 1, 2, 2, kX, badRows, kF, badRows, w, badVector, &e_));
  /* Nothing of the refused calls reached the model. */
  CHECK_OK(QXApproxModelGetTrainSampleCount(model, &count, &e_));
  CHECK_EQ_INT(0, count);
  CHECK_EQ_INT(0, resultCount(model, 2));
  CHECK_EQ_INT(0, resultCount(model, 1));
  CHECK(strstr(trainingDetails(model), "StoreTrainingSample") == NULL);
}

static void trainingSample(Model* model) {
  double x[8], f[8], padded[12], values[2];
  double noise[8] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
  const uint64_t columnMajor[2] = {8, 32}, paddedRows[2] = {24, 8};
  size_t count = 0;
  View v;
  int i;
  memcpy(x, kX, sizeof x);
  memcpy(f, kF, sizeof f);

  /* Stored and measured; the stored sample is a copy of the caller's arrays. */
  infoCalls = otherCalls = 0;
  CHECK_OK(QXApproxModelUnsafeSetTrainDataset(model, 3, 4, 2, 2, x, kRowMajor, f, kRowMajor, NULL, NULL, NULL, NULL,
                                              logger, &e_));
  CHECK_EQ_INT(1, infoCalls);
  CHECK_EQ_INT(0, otherCalls);
  CHECK_EQ_STR("\nCalculating model errors on the training dataset...", lastInfo);
  for (i = 0; i < 8; ++i) x[i] = f[i] = -99;
  checkMatrix(model, 1, 4, 2, kX);
  checkMatrix(model, 2, 4, 2, kF);
  CHECK_EQ_INT(0, sampleView(model, 3).ndim);
  CHECK_EQ_INT(0, sampleView(model, 4).ndim);
  CHECK_OK(QXApproxModelGetTrainSampleCount(model, &count, &e_));
  CHECK_EQ_INT(1, count);
  CHECK(strstr(trainingDetails(model), "\"QXApprox/StoreTrainingSample\":\"True\"") != NULL);
  CHECK(strstr(details, "\"Total Points Number\":4") != NULL);
  CHECK(strstr(details, "\"Duplicate Points Number\":0") != NULL);

  /* The statistics of inputs and outputs, the training errors; no weights or noise. */
  CHECK_EQ_INT(17, resultCount(model, 2));
  CHECK_EQ_INT(17, resultCount(model, 3));
  CHECK_EQ_INT(0, resultCount(model, 4));
  CHECK_EQ_INT(0, resultCount(model, 5));
  if (readEntry(model, 2, "Mean", values)) CHECK(values[0] == 1.5 && values[1] == 1.0);
  if (readEntry(model, 2, "Min", values)) CHECK(values[0] == 0.0 && values[1] == -2.0);
  if (readEntry(model, 3, "Max", values)) CHECK(values[0] == 2.5 && values[1] == -1.0);
  if (readEntry(model, 3, "Count", values)) CHECK(values[0] == 4.0 && values[1] == 4.0);
  CHECK(resultCount(model, 1) > 0);
  if (readEntry(model, 1, "Componentwise:RMS", values)) {
    CHECK_NEAR(values[0], sqrt(0.5), 1e-15);
    CHECK_NEAR(values[1], sqrt(0.5), 1e-15);
  }
  if (readEntry(model, 1, "Componentwise:Max", values)) CHECK(values[0] == 1.0 && values[1] == 1.0);
  if (readEntry(model, 1, "Componentwise:Count", values)) CHECK(values[0] == 4.0 && values[1] == 4.0);

  /* Column-major inputs and padded rows of outputs give the same stored matrices, with
     noise variances (column-major too) and their statistics. */
  for (i = 0; i < 4; ++i) {
    x[i] = kX[2 * i];
    x[4 + i] = kX[2 * i + 1];
    padded[3 * i] = kF[2 * i];
    padded[3 * i + 1] = kF[2 * i + 1];
    padded[3 * i + 2] = -99;
  }
  {
    double noiseColumns[8];
    for (i = 0; i < 4; ++i) {
      noiseColumns[i] = noise[2 * i];
      noiseColumns[4 + i] = noise[2 * i + 1];
    }
    CHECK_OK(QXApproxModelUnsafeSetTrainDataset(model, 3, 4, 2, 2, x, columnMajor, padded, paddedRows, noiseColumns,
                                                columnMajor, NULL, NULL, NULL, &e_));
  }
  checkMatrix(model, 1, 4, 2, kX);
  checkMatrix(model, 2, 4, 2, kF);
  checkMatrix(model, 4, 4, 2, noise);
  v = sampleView(model, 2);
  CHECK_EQ_INT(2, v.strides[0]);
  CHECK_EQ_INT(17, resultCount(model, 5));
  if (readEntry(model, 5, "Max", values)) CHECK(values[0] == 0.7 && values[1] == 0.8);

  /* Weights: stored, their statistics recorded, the input statistics weighted. */
  {
    const double w[4] = {1, 1, 2, 4};
    const uint64_t wStride[1] = {8};
    CHECK_OK(QXApproxModelUnsafeSetTrainDataset(model, 3, 4, 2, 2, kX, kRowMajor, kF, kRowMajor, NULL, NULL, w, wStride,
                                                NULL, &e_));
    v = sampleView(model, 3);
    CHECK_EQ_INT(1, v.ndim);
    CHECK_EQ_INT(4, v.shape[0]);
    CHECK(v.data[v.strides[0] * 3] == 4.0);
    CHECK_EQ_INT(0, sampleView(model, 4).ndim);
    CHECK_EQ_INT(0, resultCount(model, 5));
    CHECK_EQ_INT(17, resultCount(model, 4));
    if (readEntry(model, 4, "Max", values)) CHECK(values[0] == 4.0);
    if (readEntry(model, 2, "Mean", values)) CHECK(values[0] == 17.0 / 8.0 && values[1] == 0.25);
  }
}

static void failuresLeaveModel(Model* model) {
  const double zero[4] = {0, 0, 0, 0}, w[4] = {1, 2, 3, 4};
  const uint64_t wStride[1] = {8};
  const double other[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  size_t before = resultCount(model, 2), accuracy = resultCount(model, 1);
  double values[2];
  /* Both noise and weights, all-zero weights: refused by the sample preparation. */
  CHECK_FAILS(QXApproxModelUnsafeSetTrainDataset(model, 3, 4, 2, 2, other, kRowMajor, other, kRowMajor, other,
                                                 kRowMajor, w, wStride, NULL, &e_),
              3,
              "The supplementary data given contains both output noise variance and points weights. Please specify "
              "either weights or output noise variance.");
  CHECK_FAILS(QXApproxModelUnsafeSetTrainDataset(model, 3, 4, 2, 2, other, kRowMajor, other, kRowMajor, NULL, NULL,
                                                 zero, wStride, NULL, &e_),
              3, "Training sample is empty because zero weights specified for all training sample points.");
  /* Sizes that do not conform the model: refused by the error calculation. */
  CHECK_FAILS(QXApproxModelUnsafeSetTrainDataset(model, 3, 2, 3, 2, other, kRowMajor, other, kRowMajor, NULL, NULL,
                                                 NULL, NULL, NULL, &e_),
              10, NULL);
  checkMatrix(model, 1, 4, 2, kX);
  CHECK_EQ_INT(4, sampleView(model, 3).shape[0]);
  CHECK_EQ_INT(before, resultCount(model, 2));
  CHECK_EQ_INT(accuracy, resultCount(model, 1));
  if (readEntry(model, 2, "Mean", values)) CHECK(values[0] == 17.0 / 8.0);
  /* Both arrays are kept as given without the statistics of flag 2. */
  CHECK_OK(QXApproxModelUnsafeSetTrainDataset(model, 1, 4, 2, 2, kX, kRowMajor, kF, kRowMajor, zero, kRowMajor, w,
                                              wStride, NULL, &e_));
  CHECK_EQ_INT(2, sampleView(model, 4).ndim);
  CHECK_EQ_INT(1, sampleView(model, 3).ndim);
  if (readEntry(model, 2, "Mean", values)) CHECK(values[0] == 17.0 / 8.0);
}

static void countsAndFlags(Model* model) {
  /* The fifth point repeats the first: one duplicate, four points prepared. */
  const double x[10] = {0, 0, 1, 2, 2, 4, 3, -2, 0, 0};
  double f[10] = {1.5, -2, 2.5, -2, 0.5, -1, 1.5, -3, 1.5, -2};
  double values[2];
  size_t count = 9;
  infoCalls = 0;
  /* Flag 2 alone: measured, the stored sample kept. */
  CHECK_OK(QXApproxModelUnsafeSetTrainDataset(model, 2, 5, 2, 2, x, kRowMajor, f, kRowMajor, NULL, NULL, NULL, NULL,
                                              logger, &e_));
  CHECK_EQ_INT(1, infoCalls);
  CHECK_EQ_INT(4, sampleView(model, 1).shape[0]);
  if (readEntry(model, 2, "Count", values)) CHECK(values[0] == 5.0);
  trainingDetails(model);
  CHECK(strstr(details, "\"Total Points Number\":4") != NULL);
  CHECK(strstr(details, "\"Duplicate Points Number\":1") != NULL);
  CHECK(strstr(details, "\"Ambiguous Points Number\":0") != NULL);
  /* The same inputs with other outputs: an ambiguous point, none removed. */
  f[9] = 7;
  CHECK_OK(QXApproxModelUnsafeSetTrainDataset(model, 2, 5, 2, 2, x, kRowMajor, f, kRowMajor, NULL, NULL, NULL, NULL,
                                              NULL, &e_));
  trainingDetails(model);
  CHECK(strstr(details, "\"Total Points Number\":5") != NULL);
  CHECK(strstr(details, "\"Duplicate Points Number\":0") != NULL);
  CHECK(strstr(details, "\"Ambiguous Points Number\":1") != NULL);
  /* Flag 1 and count 0: the sample removed, the statistics kept. */
  CHECK_OK(
      QXApproxModelUnsafeSetTrainDataset(model, 1, 0, 2, 2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, &e_));
  CHECK_OK(QXApproxModelGetTrainSampleCount(model, &count, &e_));
  CHECK_EQ_INT(0, count);
  CHECK_EQ_INT(0, sampleView(model, 1).ndim);
  CHECK_EQ_INT(0, sampleView(model, 4).ndim);
  CHECK_EQ_INT(17, resultCount(model, 2));
  CHECK(resultCount(model, 1) > 0);
}

static void testSample(Model* model) {
  const double w[4] = {1, 1, 2, 4};
  const uint64_t wStride[1] = {16};
  double wSpread[8], x[8], values[2];
  View v;
  int i;
  for (i = 0; i < 4; ++i) {
    wSpread[2 * i] = w[i];
    wSpread[2 * i + 1] = -1;
  }
  memcpy(x, kX, sizeof x);
  /* Stored with weights two elements apart; the training types are not touched. */
  CHECK_OK(QXApproxModelUnsafeSetTrainDataset(model, 3, 4, 2, 2, kX, kRowMajor, kF, kRowMajor, NULL, NULL, NULL, NULL,
                                              NULL, &e_));
  CHECK_OK(
      QXApproxModelUnsafeSetWeightedTestDataset(model, 1, 4, 2, 2, x, kRowMajor, kF, kRowMajor, wSpread, wStride, &e_));
  x[0] = -99;
  checkMatrix(model, 5, 4, 2, kX);
  checkMatrix(model, 6, 4, 2, kF);
  checkMatrix(model, 1, 4, 2, kX);
  CHECK_EQ_INT(17, resultCount(model, 6));
  CHECK_EQ_INT(17, resultCount(model, 7));
  CHECK_EQ_INT(17, resultCount(model, 8));
  if (readEntry(model, 6, "Mean", values)) CHECK(values[0] == 17.0 / 8.0 && values[1] == 0.25);
  if (readEntry(model, 8, "Max", values)) CHECK(values[0] == 4.0);
  if (readEntry(model, 2, "Mean", values)) CHECK(values[0] == 1.5);
  /* Store 0 without weights: the stored test sample removed, type 8 removed, the
     statistics of types 6 and 7 from the new arrays. */
  CHECK_OK(QXApproxModelUnsafeSetWeightedTestDataset(model, 0, 2, 2, 2, kF, kRowMajor, kX, kRowMajor, NULL, NULL, &e_));
  v = sampleView(model, 5);
  CHECK_EQ_INT(0, v.ndim);
  CHECK_EQ_INT(0, sampleView(model, 6).ndim);
  CHECK_EQ_INT(0, resultCount(model, 8));
  if (readEntry(model, 6, "Mean", values)) CHECK(values[0] == 2.0 && values[1] == -2.0);
  checkMatrix(model, 1, 4, 2, kX);
  /* Count 0 removes the stored test sample only. */
  CHECK_OK(QXApproxModelUnsafeSetWeightedTestDataset(model, 1, 4, 2, 2, kX, kRowMajor, kF, kRowMajor, NULL, NULL, &e_));
  CHECK_EQ_INT(2, sampleView(model, 5).ndim);
  CHECK_OK(QXApproxModelUnsafeSetWeightedTestDataset(model, 1, 0, 2, 2, NULL, NULL, NULL, NULL, NULL, NULL, &e_));
  CHECK_EQ_INT(0, sampleView(model, 5).ndim);
  CHECK_EQ_INT(17, resultCount(model, 6));
  /* Stored again for the save below. */
  CHECK_OK(QXApproxModelUnsafeSetWeightedTestDataset(model, 1, 4, 2, 2, kX, kRowMajor, kF, kRowMajor, w, kRowMajor + 1,
                                                     &e_));
}

static void saveAndLoad(const Model* model) {
  size_t size = 0, count = 0;
  unsigned char* bytes;
  QXModelLoaderImpl* loader;
  Model* loaded = NULL;
  double values[2];
  CHECK_OK(QXApproxModelSave(model, NULL, &size, &e_));
  bytes = (unsigned char*)malloc(size);
  if (!bytes) return;
  CHECK_OK(QXApproxModelSave(model, bytes, &size, &e_));
  loader = QXApproxModelLoaderNew();
  if (loader) loaded = QXApproxModelLoaderSelectiveLoad(loader, bytes, size, 0);
  QXApproxModelLoaderFree(loader);
  free(bytes);
  CHECK(loaded != NULL);
  if (!loaded) return;
  CHECK_OK(QXApproxModelGetTrainSampleCount(loaded, &count, &e_));
  CHECK_EQ_INT(1, count);
  checkMatrix(loaded, 1, 4, 2, kX);
  checkMatrix(loaded, 2, 4, 2, kF);
  checkMatrix(loaded, 5, 4, 2, kX);
  CHECK_EQ_INT(0, sampleView(loaded, 3).ndim);
  if (readEntry(loaded, 2, "Mean", values)) CHECK(values[0] == 1.5);
  if (readEntry(loaded, 6, "Mean", values)) CHECK(values[0] == 17.0 / 8.0);
  if (readEntry(loaded, 1, "Componentwise:RMS", values)) CHECK_NEAR(values[0], sqrt(0.5), 1e-15);
  CHECK(strstr(trainingDetails(loaded), "\"QXApprox/StoreTrainingSample\":\"True\"") != NULL);
  CHECK(strstr(details, "\"Total Points Number\":4") != NULL);
  CHECK_OK(QXApproxModelFree(loaded, &e_));
}

int main(int argc, char** argv) {
  Model* model;
  if (argc < 2) return 2;
  snprintf(dir, sizeof dir, "%s", argv[1]);
  model = loadModelFile(dir, "constant-model.bin", 0);
  CHECK(model != NULL);
  if (!model) return check_summary();
  frameAndRefusals(model);
  trainingSample(model);
  failuresLeaveModel(model);
  countsAndFlags(model);
  testSample(model);
  saveAndLoad(model);
  CHECK_OK(QXApproxModelFree(model, &e_));
  return check_summary();
}

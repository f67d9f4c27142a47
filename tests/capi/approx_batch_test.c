/* Batch evaluation of a model through the public header: every mode and strided layout
   gives exactly the point-by-point results (bit for bit) for 1000 points on all worker
   threads, on several caller threads at once, and after the pool is stopped on one
   thread; entries outside the caller's blocks stay untouched; a failing batch gives one
   error description. Argument: the directory of the model files. */
#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXApprox.h"
#include "check.h"
#include "model_files.h"

typedef struct QXApproxModelImpl Model;

enum { N = 1000, D = 2, M = 2, LDX = 3 };

static double points[N * LDX];
static const char* modelDir = "";
static double columnMajor[D * N];

static const double kSentinel = -12345.0;

/* The point-by-point reference of a mode (0 F, 1 dF/dX, 2 AE, 3 dAE/dX) in the block
   layout of the batch: output i at i * incF, derivative (i, j) at i * incF + j * incX. */
static void reference(const Model* model, int mode, double* out, size_t ldr, size_t incF, size_t incX) {
  int p, i, j;
  for (p = 0; p < N; ++p) {
    const double* x = points + p * LDX;
    double* block = out + p * ldr;
    double g[M * D];
    if (mode == 0) QXApproxModelCalcF(model, x, 1, block, incF, NULL);
    if (mode == 2) QXApproxModelCalcAE(model, x, 1, block, incF, NULL);
    if (mode == 1) QXApproxModelCalcGrad(model, x, 1, g, D, 0, NULL);
    if (mode == 3) QXApproxModelCalcAEGrad(model, x, 1, g, D, 0, NULL);
    if (mode == 1 || mode == 3)
      for (i = 0; i < M; ++i)
        for (j = 0; j < D; ++j) block[i * incF + j * incX] = g[i * D + j];
  }
}

static const char* const kModes[4][2] = {{"F", "f"}, {"dF/dX", "DFDX"}, {"AE", "ae"}, {"dAEdX", "dae/dx"}};

/* One batch against its reference: equal bytes everywhere, sentinels included. */
static int compareBatch(const Model* model, int mode, const char* text, int columns, size_t ldr, size_t incF,
                        size_t incX) {
  const size_t total = N * ldr;
  double* expected = (double*)malloc(total * sizeof(double));
  double* actual = (double*)malloc(total * sizeof(double));
  QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)&points;
  size_t k;
  int same;
  short ok;
  for (k = 0; k < total; ++k) expected[k] = actual[k] = kSentinel;
  reference(model, mode, expected, ldr, incF, incX);
  if (columns)
    ok = QXApproxModelBatchCalc(model, text, N, columnMajor, 1, N, actual, ldr, incF, incX, &error);
  else
    ok = QXApproxModelBatchCalc(model, text, N, points, LDX, 1, actual, ldr, incF, incX, &error);
  same = ok == 1 && error == NULL && memcmp(expected, actual, total * sizeof(double)) == 0;
  if (!same) fprintf(stderr, "  mode %s ldr %zu incF %zu incX %zu: ok %d\n", text, ldr, incF, incX, ok);
  free(expected);
  free(actual);
  return same;
}

static void everyLayout(const Model* gp) {
  int mode, v;
  for (mode = 0; mode < 4; ++mode)
    for (v = 0; v < 2; ++v) {
      const char* text = kModes[mode][v];
      if (mode == 0 || mode == 2) {
        CHECK(compareBatch(gp, mode, text, 0, M, 1, 0));
        CHECK(compareBatch(gp, mode, text, v, 5, 2, 0)); /* gaps inside and between blocks */
      } else {
        CHECK(compareBatch(gp, mode, text, 0, M * D, D, 1)); /* F-major blocks */
        CHECK(compareBatch(gp, mode, text, v, M * D, 1, M)); /* X-major blocks */
        CHECK(compareBatch(gp, mode, text, 0, 10, 3, 5));    /* neither: offsets 0, 5, 3, 8 */
      }
    }
}

/* Caller threads that run batches and point calls on the same handle at once. */
typedef struct {
  const Model* model;
  int ok;
} ThreadArgs;

static void* caller(void* arg) {
  ThreadArgs* a = (ThreadArgs*)arg;
  int round;
  a->ok = 1;
  for (round = 0; round < 3; ++round) {
    a->ok &= compareBatch(a->model, round % 4, kModes[round % 4][0], 0, M * D, D, 1);
    a->ok &= compareBatch(a->model, 0, "F", 1, 5, 2, 0);
  }
  return NULL;
}

static void failures(const Model* gp, const Model* noAE) {
  double out[4 * N];
  QXErrorDescriptionImpl* error = NULL;
  /* count 0: nothing read, but the mode is checked. */
  CHECK_EQ_INT(1, QXApproxModelBatchCalc(gp, "dFdX", 0, NULL, 0, 0, NULL, 0, 0, 0, &error));
  CHECK(error == NULL);
  CHECK_EQ_INT(0, QXApproxModelBatchCalc(gp, "G", 0, NULL, 0, 0, NULL, 0, 0, 0, &error));
  CHECK_EQ_INT(10, takeError(error));
  CHECK_EQ_STR("Invalid or unsupported mode of batch calculation is given: G", lastMessage);
  CHECK_EQ_INT(0, QXApproxModelBatchCalc(gp, "dF / dX", N, points, LDX, 1, out, 4, 2, 1, &error));
  CHECK_EQ_INT(10, takeError(error));
  CHECK_EQ_STR("Invalid or unsupported mode of batch calculation is given: dF / dX", lastMessage);
  CHECK_EQ_INT(0, QXApproxModelBatchCalc(gp, "", N, points, LDX, 1, out, 4, 2, 1, &error));
  CHECK_EQ_INT(10, takeError(error));
  CHECK_EQ_INT(0, QXApproxModelBatchCalc(gp, NULL, N, points, LDX, 1, out, 4, 2, 1, &error));
  CHECK_EQ_INT(10, takeError(error));
  CHECK_EQ_INT(0, QXApproxModelBatchCalc(gp, "F", N, NULL, LDX, 1, out, 4, 2, 1, &error));
  CHECK_EQ_INT(10, takeError(error));
  CHECK_EQ_STR("NULL pointer to the input buffer is given", lastMessage);
  CHECK_EQ_INT(0, QXApproxModelBatchCalc(gp, "F", N, points, LDX, 1, NULL, 4, 2, 1, &error));
  CHECK_EQ_INT(10, takeError(error));
  CHECK_EQ_STR("NULL pointer to the output buffer is given", lastMessage);
  CHECK_EQ_INT(0, QXApproxModelBatchCalc(NULL, "F", N, points, LDX, 1, out, 4, 2, 1, &error));
  CHECK_EQ_INT(10, takeError(error));
  CHECK_EQ_STR("Wrong usage.", lastMessage);
  /* Every chunk fails; one description comes back (the others are freed). */
  CHECK_EQ_INT(0, QXApproxModelBatchCalc(noAE, "AE", N, points, LDX, 1, out, 4, 1, 0, &error));
  CHECK_EQ_INT(10, takeError(error));
  CHECK_EQ_STR("The model does not support accuracy evaluation.", lastMessage);
  CHECK_EQ_INT(0, QXApproxModelBatchCalc(noAE, "dAE/dX", N, points, LDX, 1, out, 4, 1, 2, NULL));
  /* A model loaded without its model section. */
  {
    Model* sizesOnly = loadModelFile(modelDir, "gp-model.bin", 0x2);
    CHECK_EQ_INT(0, QXApproxModelBatchCalc(sizesOnly, "dFdX", N, points, LDX, 1, out, 10, 3, 5, &error));
    CHECK_EQ_INT(10, takeError(error));
    CHECK_EQ_STR("Failed to evaluate model because the required \"model\" section is absent.", lastMessage);
    QXApproxModelFree(sizesOnly, NULL);
  }
  /* Probabilities: the reserved arguments are not read. */
  CHECK_EQ_INT(0, QXApproxModelBatchCalcP(gp, 1, 0, NULL, N, points, LDX, 1, out, 4, 1, 77, &error));
  CHECK_EQ_INT(10, takeError(error));
  CHECK_EQ_STR("The model does not support probability estimation", lastMessage);
  CHECK_EQ_INT(0, QXApproxModelBatchCalcP(gp, 0, 1, "any", N, points, LDX, 1, out, 4, 1, 0, &error));
  CHECK_EQ_INT(10, takeError(error));
  CHECK_EQ_STR("The model output 1 does not support probability estimation", lastMessage);
  CHECK_EQ_INT(1, QXApproxModelBatchCalcP(gp, 0, 1, NULL, 0, NULL, 0, 0, NULL, 0, 0, 0, &error));
  CHECK(error == NULL);
  CHECK_EQ_INT(0, QXApproxModelBatchCalcP(gp, 1, 0, NULL, N, NULL, LDX, 1, out, 4, 1, 0, &error));
  CHECK_EQ_INT(10, takeError(error));
  CHECK_EQ_STR("NULL pointer to the input buffer is given", lastMessage);
}

int main(int argc, char** argv) {
  Model *gp, *noAE;
  pthread_t threads[4];
  ThreadArgs args[4];
  uint64_t state = 88172645463325252ull;
  int p, j, t;
  if (argc < 2) return 2;
  modelDir = argv[1];
  gp = loadModelFile(argv[1], "gp-model.bin", 0);
  noAE = loadModelFile(argv[1], "gp-details-model.bin", 0);
  CHECK(gp != NULL && noAE != NULL);
  if (!gp || !noAE) return check_summary();
  for (p = 0; p < N; ++p)
    for (j = 0; j < LDX; ++j) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      points[p * LDX + j] = j < D ? -3.0 + 6.0 * (double)(state >> 11) / 9007199254740992.0 : NAN;
      if (j < D) columnMajor[j * N + p] = points[p * LDX + j];
    }

  CHECK_EQ_INT(1, QXWarmUp());
  everyLayout(gp);
  failures(gp, noAE);
  for (t = 0; t < 4; ++t) {
    args[t].model = gp;
    pthread_create(&threads[t], NULL, caller, &args[t]);
  }
  for (t = 0; t < 4; ++t) {
    pthread_join(threads[t], NULL);
    CHECK(args[t].ok);
  }
  /* One thread: the pool stopped, every batch runs on the caller. */
  QXShutDown();
  everyLayout(gp);
  failures(gp, noAE);

  QXApproxModelFree(gp, NULL);
  QXApproxModelFree(noAE, NULL);
  return check_summary();
}

/* One case of the reduction benchmark as a whole command:
     dr_case fit <sample file> <threads>      builds by dimension (k = 5, "PCA")
     dr_case batch <sample file> <threads>    builds on the first 10^4 points, then
                                              compresses and decompresses every point in
                                              one batch each
     dr_case nlpca <training file> <test file> <threads>
                                              builds by dimension (k = 2, "NLPCA") on the
                                              training file, then compresses and
                                              decompresses the test file in one batch each
     dr_case fe <seed> <threads>              feature extraction from the blackbox of
                                              fe_response (20 inputs, two active, budget
                                              800), k = 2
   A sample file holds rows x columns doubles (little-endian, row after row) behind two
   64-bit counts. threads 0 means all. Prints the times of the computation (fit_ms,
   batch_ms) and the reconstruction RMS over every entry; fe prints its time, the two
   active inputs and the two inputs with the largest loadings. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "anvil/QXDR.h"

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static double* read_sample(const char* path, uint64_t* rows, uint64_t* cols) {
  FILE* f = fopen(path, "rb");
  double* x;
  if (!f || fread(rows, 8, 1, f) != 1 || fread(cols, 8, 1, f) != 1) return NULL;
  x = malloc(*rows * *cols * sizeof(double));
  if (!x || fread(x, sizeof(double), *rows * *cols, f) != *rows * *cols) return NULL;
  fclose(f);
  return x;
}

/* The two active inputs of the feature-extraction case and their weights, drawn from the
   seed by a small linear congruential generator that the peer's script repeats. */
struct fe_problem {
  int active[2];
  double a, b;
};

static uint64_t lcg(uint64_t* state) {
  *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
  return *state >> 33;
}

static void fe_problem_of(uint64_t seed, struct fe_problem* p) {
  uint64_t s = seed;
  p->active[0] = (int)(lcg(&s) % 20);
  do p->active[1] = (int)(lcg(&s) % 20);
  while (p->active[1] == p->active[0]);
  p->a = 1.0 + (double)(lcg(&s) % 1000) / 1000.0;
  p->b = 0.5 + (double)(lcg(&s) % 1000) / 1000.0;
}

/* f(x) = sin(a x_i) + b x_j^2 + 0.5 x_i x_j on [-1, 1]^20. */
static short fe_response(uint64_t count, const double* inputs, uint64_t inputsStride, void* userData, short* status,
                         double* outputs, uint64_t outputsStride, short* r1, double* r2, uint64_t r3, uint64_t r4,
                         uint64_t r5) {
  const struct fe_problem* p = userData;
  uint64_t i;
  (void)r1, (void)r2, (void)r3, (void)r4, (void)r5;
  for (i = 0; i < count; ++i) {
    const double* x = inputs + i * inputsStride;
    double xi = x[p->active[0]], xj = x[p->active[1]];
    outputs[i * outputsStride] = sin(p->a * xi) + p->b * xj * xj + 0.5 * xi * xj;
  }
  *status = 1;
  return 1;
}

static int fe_case(const char* seed, const char* threads) {
  struct fe_problem p;
  double lower[20], upper[20], x[20], jac[2 * 20], load[20], t0, t1;
  int i, best[2] = {-1, -1};
  QXDRBuilderAPI* b = QXDRBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* o = NULL;
  struct QXDRModelImpl* m;
  fe_problem_of(strtoull(seed, NULL, 10), &p);
  for (i = 0; i < 20; ++i) lower[i] = -1, upper[i] = 1, x[i] = 0;
  QXDRBuilderAPIGetOptionsManager(b, &o);
  QXOptionsManagerSetOption(o, "QXDR/MaxParallel", threads);
  t0 = now_ms();
  m = QXDRBuilderAPIBuildFEByBlackbox(b, 800, 20, 2, 1, lower, 1, upper, 1, 0, fe_response, &p, NULL, NULL, NULL);
  t1 = now_ms();
  if (!m || !QXDRModelGradCompress(m, x, 1, jac, 20, 2, 0, NULL)) return 3;
  for (i = 0; i < 20; ++i) {
    load[i] = jac[i] * jac[i] + jac[20 + i] * jac[20 + i];
    if (best[0] < 0 || load[i] > load[best[0]]) {
      best[1] = best[0];
      best[0] = i;
    } else if (best[1] < 0 || load[i] > load[best[1]]) {
      best[1] = i;
    }
  }
  printf("fit_ms=%.3f active=%d,%d found=%d,%d\n", t1 - t0, p.active[0], p.active[1], best[0], best[1]);
  QXDRModelFree(m, NULL);
  QXDRBuilderAPIFree(b);
  return 0;
}

static int nlpca_case(const char* trainPath, const char* testPath, const char* threads) {
  uint64_t rows = 0, cols = 0, testRows = 0, testCols = 0, i;
  double *x = read_sample(trainPath, &rows, &cols), *t = read_sample(testPath, &testRows, &testCols), *c, *r;
  double t0, t1, t2, sum = 0;
  QXDRBuilderAPI* b = QXDRBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* o = NULL;
  struct QXDRModelImpl* m;
  if (!x || !t || cols != testCols) return 2;
  QXDRBuilderAPIGetOptionsManager(b, &o);
  QXOptionsManagerSetOption(o, "QXDR/Technique", "NLPCA");
  QXOptionsManagerSetOption(o, "QXDR/MaxParallel", threads);
  t0 = now_ms();
  m = QXDRBuilderAPIBuildByDim(b, cols, 2, rows, x, cols, 1, NULL, NULL, NULL);
  t1 = now_ms();
  if (!m) return 3;
  c = malloc(testRows * 2 * sizeof(double));
  r = malloc(testRows * cols * sizeof(double));
  if (!c || !r) return 2;
  if (!QXDRModelBatchCalc(m, "compress", testRows, 2, t, cols, 1, c, 2, 1, 0, NULL) ||
      !QXDRModelBatchCalc(m, "decompress", testRows, 2, c, 2, 1, r, cols, 1, 0, NULL))
    return 3;
  t2 = now_ms();
  for (i = 0; i < testRows * cols; ++i) sum += (t[i] - r[i]) * (t[i] - r[i]);
  printf("fit_ms=%.3f batch_ms=%.3f rms=%.17g\n", t1 - t0, t2 - t1, sqrt(sum / (double)(testRows * cols)));
  QXDRModelFree(m, NULL);
  QXDRBuilderAPIFree(b);
  free(x);
  free(t);
  free(c);
  free(r);
  return 0;
}

int main(int argc, char** argv) {
  uint64_t rows = 0, cols = 0;
  double *x, *c, *r, t0, t1, t2, sum = 0;
  size_t i, train;
  QXDRBuilderAPI* b;
  QXOptionsManagerImpl* o = NULL;
  struct QXDRModelImpl* m;
  QXErrorDescriptionImpl* e = NULL;
  if (argc == 5 && strcmp(argv[1], "nlpca") == 0) return nlpca_case(argv[2], argv[3], argv[4]);
  if (argc == 4 && strcmp(argv[1], "fe") == 0) return fe_case(argv[2], argv[3]);
  if (argc != 4) return 2;
  x = read_sample(argv[2], &rows, &cols);
  if (!x) return 2;
  b = QXDRBuilderAPINew(NULL, NULL);
  QXDRBuilderAPIGetOptionsManager(b, &o);
  QXOptionsManagerSetOption(o, "QXDR/Technique", "PCA");
  QXOptionsManagerSetOption(o, "QXDR/MaxParallel", argv[3]);
  train = strcmp(argv[1], "fit") == 0 ? rows : (rows < 10000 ? rows : 10000);
  t0 = now_ms();
  m = QXDRBuilderAPIBuildByDim(b, cols, 5, train, x, cols, 1, NULL, NULL, &e);
  t1 = now_ms();
  if (!m) return 3;
  c = malloc(rows * 5 * sizeof(double));
  r = malloc(rows * cols * sizeof(double));
  if (!c || !r) return 2;
  if (strcmp(argv[1], "fit") == 0) {
    for (i = 0; i < rows; ++i) {
      QXDRModelCompress(m, x + i * cols, 1, c, 1, 5, NULL);
      QXDRModelDecompress(m, c, 1, r + i * cols, 1, 5, NULL);
    }
    t2 = t1;
  } else {
    t1 = now_ms();
    if (!QXDRModelBatchCalc(m, "compress", rows, 5, x, cols, 1, c, 5, 1, 0, NULL) ||
        !QXDRModelBatchCalc(m, "decompress", rows, 5, c, 5, 1, r, cols, 1, 0, NULL))
      return 3;
    t2 = now_ms();
  }
  for (i = 0; i < rows * cols; ++i) sum += (x[i] - r[i]) * (x[i] - r[i]);
  if (strcmp(argv[1], "fit") == 0)
    printf("fit_ms=%.3f rms=%.17g\n", t1 - t0, sqrt(sum / (double)(rows * cols)));
  else
    printf("batch_ms=%.3f rms=%.17g\n", t2 - t1, sqrt(sum / (double)(rows * cols)));
  QXDRModelFree(m, NULL);
  QXDRBuilderAPIFree(b);
  free(x);
  free(c);
  free(r);
  return 0;
}

/* The data-fusion builder on two known two-fidelity pairs, for whole-process comparisons:
     Park (d = 4): fine x1/2 (sqrt(1 + (x2 + x3^2) x4 / x1^2) - 1) + (x1 + 3 x4) exp(1 +
       sin x3), coarse (1 + sin(x1) / 10) f(x) - 2 x1 + x2^2 + x3^2 + 0.5, on [0, 1]^4;
     Borehole (d = 8): fine 2 pi Tu (Hu - Hl) / (ln(r/rw) (1 + 2 L Tu / (ln(r/rw) rw^2 Kw) +
       Tu/Tl)), coarse 5 Tu (Hu - Hl) / (ln(r/rw) (1.5 + 2 L Tu / (ln(r/rw) rw^2 Kw) +
       Tu/Tl)), with rw in [0.05, 0.15], r [100, 50000], Tu [63070, 115600], Hu [990, 1110],
       Tl [63.1, 116], Hl [700, 820], L [1120, 1680], Kw [9855, 12045], the inputs scaled to
       [0, 1]^8.
   Every sample is a Latin hypercube of the library's design generator: n_hf high-fidelity
   points, 10 n_hf low-fidelity ones and 10^4 test points.
     df_compare data FOLDER CASE          writes CASE-{lx,ly,hx,hy,tx,ty} (doubles, rows)
     df_compare train FOLDER CASE TECHNIQUE THREADS
                                          trains with "QXDF/Technique" TECHNIQUE ("all" for
                                          THREADS leaves "QXDF/MaxParallel" unset) and
                                          prints the test RMSE, Q^2 and training seconds
   where CASE is park-N or borehole-N (N the high-fidelity size). */
#define _POSIX_C_SOURCE 199309L
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "Park.h"

#define TEST_SIZE 10000

static double borehole(const double* u, int coarse) {
  static const double lo[8] = {0.05, 100, 63070, 990, 63.1, 700, 1120, 9855};
  static const double hi[8] = {0.15, 50000, 115600, 1110, 116, 820, 1680, 12045};
  double v[8], lr;
  int i;
  for (i = 0; i < 8; ++i) v[i] = lo[i] + u[i] * (hi[i] - lo[i]);
  lr = log(v[1] / v[0]);
  return (coarse ? 5.0 : 2.0 * 3.14159265358979323846) * v[2] * (v[3] - v[5]) /
         (lr * ((coarse ? 1.5 : 1.0) + 2.0 * v[6] * v[2] / (lr * v[0] * v[0] * v[7]) + v[2] / v[4]));
}

static int parse_case(const char* name, int* park, int* d, int* n) {
  if (strncmp(name, "park-", 5) == 0) {
    *park = 1;
    *d = 4;
    *n = atoi(name + 5);
  } else if (strncmp(name, "borehole-", 9) == 0) {
    *park = 0;
    *d = 8;
    *n = atoi(name + 9);
  } else {
    return 0;
  }
  return *n > 0;
}

static void write_file(const char* folder, const char* name, const char* part, const double* x, size_t count) {
  char path[4096];
  FILE* f;
  snprintf(path, sizeof(path), "%s/%s-%s", folder, name, part);
  f = fopen(path, "wb");
  if (!f || fwrite(x, sizeof(double), count, f) != count) {
    fprintf(stderr, "cannot write %s\n", path);
    exit(1);
  }
  fclose(f);
}

static double* read_file(const char* folder, const char* name, const char* part, size_t count) {
  char path[4096];
  double* x = malloc(sizeof(double) * count);
  FILE* f;
  snprintf(path, sizeof(path), "%s/%s-%s", folder, name, part);
  f = fopen(path, "rb");
  if (!f || !x || fread(x, sizeof(double), count, f) != count) {
    fprintf(stderr, "cannot read %s\n", path);
    exit(1);
  }
  fclose(f);
  return x;
}

static void make_data(const char* folder, const char* name, int park, int d, int n) {
  const int sizes[3] = {10 * n, n, TEST_SIZE};
  static const char* const parts[3][2] = {{"lx", "ly"}, {"hx", "hy"}, {"tx", "ty"}};
  int k, i;
  for (k = 0; k < 3; ++k) {
    double* x = latin_hypercube(sizes[k], d, 1000u * (unsigned)d + (unsigned)n + 17u * (unsigned)k);
    double* y = malloc(sizeof(double) * (size_t)sizes[k]);
    for (i = 0; i < sizes[k]; ++i) {
      const double* p = x + (size_t)i * (size_t)d;
      y[i] = park ? (k == 0 ? park_coarse(p) : park_fine(p)) : borehole(p, k == 0);
    }
    write_file(folder, name, parts[k][0], x, (size_t)sizes[k] * (size_t)d);
    write_file(folder, name, parts[k][1], y, (size_t)sizes[k]);
    free(x);
    free(y);
  }
}

static int train(const char* folder, const char* name, int d, int n, const char* technique, const char* threads) {
  double *lx = read_file(folder, name, "lx", (size_t)(10 * n) * (size_t)d),
         *ly = read_file(folder, name, "ly", (size_t)(10 * n)),
         *hx = read_file(folder, name, "hx", (size_t)n * (size_t)d), *hy = read_file(folder, name, "hy", (size_t)n),
         *tx = read_file(folder, name, "tx", (size_t)TEST_SIZE * (size_t)d),
         *ty = read_file(folder, name, "ty", (size_t)TEST_SIZE);
  QXDFBuilderAPI* b = QXDFBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* m = NULL;
  QXErrorDescriptionImpl* error = NULL;
  struct QXDFModelImpl* model;
  _QXDFSample s[2];
  struct timespec t0, t1;
  double sse = 0.0, sst = 0.0, mean = 0.0;
  int i;
  s[0] = sample_of(lx, ly, 10 * n, d);
  s[1] = sample_of(hx, hy, n, d);
  QXDFBuilderAPIGetOptionsManager(b, &m);
  QXOptionsManagerSetOption(m, "QXDF/Technique", technique);
  if (strcmp(threads, "all") != 0) QXOptionsManagerSetOption(m, "QXDF/MaxParallel", threads);
  clock_gettime(CLOCK_MONOTONIC, &t0);
  model = QXDFBuilderAPIBuildBySample(b, (uint64_t)d, 1, 2, s, NULL, NULL, &error);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  if (!model) {
    fprintf(stderr, "training failed\n");
    return 1;
  }
  for (i = 0; i < TEST_SIZE; ++i) mean += ty[i] / TEST_SIZE;
  for (i = 0; i < TEST_SIZE; ++i) {
    double f = 0.0;
    QXDFModelCalcF(model, tx + (size_t)i * (size_t)d, 1, &f, 1, NULL);
    sse += (f - ty[i]) * (f - ty[i]);
    sst += (ty[i] - mean) * (ty[i] - mean);
  }
  printf("%.6g %.6f %.3f\n", sqrt(sse / TEST_SIZE), 1.0 - sse / sst,
         (double)(t1.tv_sec - t0.tv_sec) + 1e-9 * (double)(t1.tv_nsec - t0.tv_nsec));
  QXDFModelFree(model, NULL);
  QXDFBuilderAPIFree(b);
  free(lx);
  free(ly);
  free(hx);
  free(hy);
  free(tx);
  free(ty);
  return 0;
}

int main(int argc, char** argv) {
  int park = 0, d = 0, n = 0;
  if (argc >= 4 && strcmp(argv[1], "data") == 0 && parse_case(argv[3], &park, &d, &n)) {
    make_data(argv[2], argv[3], park, d, n);
    return 0;
  }
  if (argc == 6 && strcmp(argv[1], "train") == 0 && parse_case(argv[3], &park, &d, &n))
    return train(argv[2], argv[3], d, n, argv[4], argv[5]);
  fprintf(stderr, "usage: %s data FOLDER CASE | train FOLDER CASE TECHNIQUE THREADS\n", argv[0]);
  return 2;
}

/* Runs the C99 source exported by export_compare (model.h, model.c, function "gp") on the
   test points of the folder: single-point calls of gpCalc (values only, one thread) or the
   batch function gp (values and gradients; its loop runs on OpenMP's threads when
   compiled with -fopenmp). Compiled by scripts/bench-export.sh with gcc -O2.
     export_driver <folder> point|batch <repetitions>
   prints one JSON object with the median seconds for all points and writes the values
   (and for batch the gradients) to exported_f.f64 (exported_dfdx.f64) in the folder;
     export_driver <folder> once
   runs the batch once and writes nothing (for timing the whole process). */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "model.h"

enum { kDim = 8, kPoints = 100000 };

static double* readDoubles(const char* path, size_t count) {
  double* v = (double*)malloc(count * sizeof(double));
  FILE* f = fopen(path, "rb");
  if (!v || !f || fread(v, sizeof(double), count, f) != count) {
    fprintf(stderr, "export_driver: cannot read %s\n", path);
    exit(1);
  }
  fclose(f);
  return v;
}

static void writeDoubles(const char* path, const double* v, size_t count) {
  FILE* f = fopen(path, "wb");
  if (!f || fwrite(v, sizeof(double), count, f) != count || fclose(f) != 0) {
    fprintf(stderr, "export_driver: cannot write %s\n", path);
    exit(1);
  }
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  char path[4096];
  double *x, *out, *f, times[101];
  int reps, r, i, j;
  if (argc < 3) {
    fprintf(stderr, "usage: %s <folder> point|batch|once [repetitions]\n", argv[0]);
    return 2;
  }
  reps = argc > 3 ? atoi(argv[3]) : 5;
  if (reps < 1) reps = 1;
  if (reps > 101) reps = 101;
  snprintf(path, sizeof path, "%s/borehole_test_x.f64", argv[1]);
  x = readDoubles(path, (size_t)kPoints * kDim);
  out = (double*)malloc((size_t)kPoints * (kDim + 1) * sizeof(double));
  f = (double*)malloc((size_t)kPoints * sizeof(double));
  if (!out || !f) return 1;
  if (strcmp(argv[2], "once") == 0) return gp(kPoints, x, kDim, out, kDim + 1) != 0;
  for (r = 0; r < reps; ++r) {
    const double start = now();
    if (strcmp(argv[2], "point") == 0) {
      for (i = 0; i < kPoints; ++i)
        if (gpCalc(x + (size_t)i * kDim, 1, f + i, 1, NULL, 1, 1)) return 1;
    } else if (gp(kPoints, x, kDim, out, kDim + 1)) {
      return 1;
    }
    times[r] = now() - start;
  }
  qsort(times, (size_t)reps, sizeof times[0], compare);
  printf("{\"what\": \"exported\", \"call\": \"%s\", \"seconds\": %.6f}\n", argv[2], times[reps / 2]);
  if (strcmp(argv[2], "point") == 0) {
    snprintf(path, sizeof path, "%s/exported_f.f64", argv[1]);
    writeDoubles(path, f, kPoints);
  } else {
    double* g = (double*)malloc((size_t)kPoints * kDim * sizeof(double));
    if (!g) return 1;
    for (i = 0; i < kPoints; ++i) {
      f[i] = out[(size_t)i * (kDim + 1)];
      for (j = 0; j < kDim; ++j) g[(size_t)i * kDim + j] = out[(size_t)i * (kDim + 1) + 1 + j];
    }
    snprintf(path, sizeof path, "%s/exported_f.f64", argv[1]);
    writeDoubles(path, f, kPoints);
    snprintf(path, sizeof path, "%s/exported_dfdx.f64", argv[1]);
    writeDoubles(path, g, (size_t)kPoints * kDim);
    free(g);
  }
  free(x);
  free(out);
  free(f);
  return 0;
}

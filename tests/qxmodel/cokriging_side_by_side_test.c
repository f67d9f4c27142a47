/* The two co-kriging models kept among the fixtures (one with a coarse trend, accuracy
   estimates and one output from a fine-only GP; one whose coarse and difference models are
   sparse), or the model of another fixture named as the fourth argument (the multi-fidelity
   one), each loaded by anvil's loader and by qxmodel (both libraries opened with
   RTLD_LOCAL): qxmodel's values, gradients, accuracy estimates and their gradients are
   anvil's bit for bit at 100 points, and anvil's batch evaluation on all workers gives the
   bits of its point evaluation. */
#define _POSIX_C_SOURCE 200809L
#include "check.h"

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "builder_functions.h"
#include "library_functions.h"
#include "model_bytes.h"

typedef void* (*LoaderNew)(void);
typedef short (*LoaderFree)(void*);
typedef void* (*LoaderLoad)(void*, const void*, uint64_t);
typedef short (*Batch)(const void*, const char*, size_t, const double*, size_t, size_t, double*, size_t, size_t, size_t,
                       void**);

enum { D = 2, M = 2, P = 100 };

static void compare(void* anvil, void* qx, const char* fixtures, const char* name) {
  static double x[P * D], f[P * M], g[P * M * D], e[P * M], h[P * M * D];
  void *loader, *model, *q, *error = NULL;
  unsigned char* bytes;
  int stored = 0;
  size_t size = 0, p, j;
  int ok = 1;
  bytes = readBytes(fixtures, name, &stored);
  size = (size_t)stored;
  CHECK(bytes != NULL && size > 0);
  if (!bytes) return;
  loader = FN(LoaderNew, anvil, "QXApproxModelLoaderNew")();
  model = FN(LoaderLoad, anvil, "QXApproxModelLoaderLoad")(loader, bytes, size);
  q = FN(QxMemoryLoad, qx, "QXApproxModelMemoryLoad")(bytes, (int)size, &error);
  CHECK(model != NULL);
  CHECK(q != NULL);
  for (p = 0; p < P; ++p) {
    x[p * D] = -2.5 + 0.05 * (double)p;
    x[p * D + 1] = -1.6 + 0.012 * (double)p;
  }
  if (model && q) {
    for (p = 0; p < P && ok; ++p) {
      double a[M], b[M], ga[M * D], gb[M * D];
      const double* point = &x[p * D];
      ok &= FN(AnvilPoint, anvil, "QXApproxModelCalcF")(model, point, 1, a, 1, NULL) == 1;
      ok &= FN(QxPoint, qx, "QXApproxModelCalc")(q, point, 1, b, 1, NULL) == 1;
      for (j = 0; j < M; ++j) ok &= sameBits(a[j], b[j]);
      memcpy(&f[p * M], a, sizeof a);
      ok &= FN(AnvilGrad, anvil, "QXApproxModelCalcGrad")(model, point, 1, ga, D, 0, NULL) == 1;
      ok &= FN(QxGrad, qx, "QXApproxModelGrad")(q, point, 1, gb, D, 1, NULL) == 1;
      for (j = 0; j < M * D; ++j) ok &= sameBits(ga[j], gb[j]);
      memcpy(&g[p * M * D], ga, sizeof ga);
      ok &= FN(AnvilPoint, anvil, "QXApproxModelCalcAE")(model, point, 1, a, 1, NULL) == 1;
      ok &= FN(QxPoint, qx, "QXApproxModelCalcAE")(q, point, 1, b, 1, NULL) == 1;
      for (j = 0; j < M; ++j) ok &= sameBits(a[j], b[j]) && a[j] >= 0;
      memcpy(&e[p * M], a, sizeof a);
      ok &= FN(AnvilGrad, anvil, "QXApproxModelCalcAEGrad")(model, point, 1, ga, D, 0, NULL) == 1;
      ok &= FN(QxGrad, qx, "QXApproxModelGradAE")(q, point, 1, gb, D, 1, NULL) == 1;
      for (j = 0; j < M * D; ++j) ok &= sameBits(ga[j], gb[j]);
    }
    if (!ok) fprintf(stderr, "%s: point %zu differs\n", name, p - 1);
    CHECK(ok);
    /* The batch on the worker pool: the point functions' bits. */
    CHECK_EQ_INT(1, FN(Batch, anvil, "QXApproxModelBatchCalc")(model, "F", P, x, D, 1, h, M, 1, 1, NULL));
    CHECK(memcmp(h, f, sizeof(double) * P * M) == 0);
    CHECK_EQ_INT(1, FN(Batch, anvil, "QXApproxModelBatchCalc")(model, "AE", P, x, D, 1, h, M, 1, 1, NULL));
    CHECK(memcmp(h, e, sizeof(double) * P * M) == 0);
    CHECK_EQ_INT(1, FN(Batch, anvil, "QXApproxModelBatchCalc")(model, "dF/dX", P, x, D, 1, h, M * D, D, 1, NULL));
    CHECK(memcmp(h, g, sizeof(double) * P * M * D) == 0);
  }
  if (q) FN(QxFree, qx, "QXApproxModelFree")(q);
  if (model) FN(AnvilFree, anvil, "QXApproxModelFree")(model, NULL);
  FN(LoaderFree, anvil, "QXApproxModelLoaderFree")(loader);
  free(bytes);
}

int main(int argc, char** argv) {
  void *anvil, *qx;
  if (argc < 4) {
    fprintf(stderr, "usage: %s <libanvil> <libqxmodel> <fixtures> [<fixture>]\n", argv[0]);
    return 2;
  }
  if (!openBoth(argv[1], argv[2], &anvil, &qx)) return 2;
  if (argc > 4) {
    compare(anvil, qx, argv[3], argv[4]);
  } else {
    compare(anvil, qx, argv[3], "cokriging-model.bin");
    compare(anvil, qx, argv[3], "cokriging-sparse-model.bin");
  }
  return check_summary();
}

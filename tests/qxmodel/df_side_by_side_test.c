/* The stored data-fusion models of the fixtures (DA and VFGP) read three ways: by anvil's
   data-fusion loader, by anvil's approximation loader and by qxmodel (both libraries
   opened with RTLD_LOCAL). The three give the same bits at 50 points (values, and the
   accuracy estimates of the VFGP model), near the high-fidelity dependency x^2 + 0.1 x the
   models were trained for, and the data-fusion model saves the bytes it was read from. */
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
typedef short (*Save)(const void*, unsigned char*, size_t*, void**);
typedef short (*ModelFree)(void*, void**);

/* One fixture; estimates compares the accuracy estimates too. */
static void compare(void* anvil, void* qx, const char* fixtures, const char* name, double tolerance, int estimates) {
  void *loader, *fused, *approx, *q, *error = NULL;
  unsigned char* bytes;
  int stored = 0;
  size_t size = 0;
  int p, ok = 1;
  bytes = readBytes(fixtures, name, &stored);
  size = (size_t)stored;
  CHECK(bytes != NULL && size > 0);
  if (!bytes) return;
  loader = FN(LoaderNew, anvil, "QXDFModelLoaderNew")();
  fused = FN(LoaderLoad, anvil, "QXDFModelLoaderLoad")(loader, bytes, size);
  approx = FN(LoaderLoad, anvil, "QXApproxModelLoaderLoad")(loader, bytes, size);
  q = FN(QxMemoryLoad, qx, "QXApproxModelMemoryLoad")(bytes, (int)size, &error);
  CHECK(fused != NULL);
  CHECK(approx != NULL);
  CHECK(q != NULL);
  if (fused) {
    size_t again = size;
    unsigned char* copy = (unsigned char*)malloc(size);
    CHECK_EQ_INT(FN(Save, anvil, "QXDFModelSave")(fused, copy, &again, NULL), 1);
    CHECK_EQ_INT(again, size);
    CHECK(memcmp(copy, bytes, size) == 0);
    free(copy);
  }
  if (fused && approx && q) {
    for (p = 0; p < 50 && ok; ++p) {
      const double x = 0.02 * p;
      double a = 1, b = 2, c = 3;
      ok &= FN(AnvilPoint, anvil, "QXDFModelCalcF")(fused, &x, 1, &a, 1, NULL) == 1;
      ok &= FN(AnvilPoint, anvil, "QXApproxModelCalcF")(approx, &x, 1, &b, 1, NULL) == 1;
      ok &= FN(QxPoint, qx, "QXApproxModelCalc")(q, &x, 1, &c, 1, NULL) == 1;
      ok &= sameBits(a, b) && sameBits(a, c);
      ok &= a > x * x + 0.1 * x - tolerance && a < x * x + 0.1 * x + tolerance;
      if (!ok) fprintf(stderr, "%s point %d: %.17g %.17g %.17g\n", name, p, a, b, c);
      if (estimates) {
        ok &= FN(AnvilPoint, anvil, "QXDFModelCalcAE")(fused, &x, 1, &a, 1, NULL) == 1;
        ok &= FN(AnvilPoint, anvil, "QXApproxModelCalcAE")(approx, &x, 1, &b, 1, NULL) == 1;
        ok &= FN(QxPoint, qx, "QXApproxModelCalcAE")(q, &x, 1, &c, 1, NULL) == 1;
        ok &= sameBits(a, b) && sameBits(a, c) && a >= 0;
        if (!ok) fprintf(stderr, "%s estimate %d: %.17g %.17g %.17g\n", name, p, a, b, c);
      }
    }
    CHECK(ok);
  }
  if (q) FN(QxFree, qx, "QXApproxModelFree")(q);
  if (approx) FN(AnvilFree, anvil, "QXApproxModelFree")(approx, NULL);
  if (fused) FN(ModelFree, anvil, "QXDFModelFree")(fused, NULL);
  FN(LoaderFree, anvil, "QXApproxModelLoaderFree")(loader);
  free(bytes);
}

int main(int argc, char** argv) {
  void *anvil, *qx;
  if (argc < 4) {
    fprintf(stderr, "usage: %s <libanvil> <libqxmodel> <fixtures>\n", argv[0]);
    return 2;
  }
  if (!openBoth(argv[1], argv[2], &anvil, &qx)) return 2;
  compare(anvil, qx, argv[3], "df-da-model.bin", 1e-3, 0);
  compare(anvil, qx, argv[3], "df-vfgp-model.bin", 1e-3, 1);
  return check_summary();
}

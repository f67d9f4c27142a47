/* Splines with tension trained by anvil's builder (one input; two outputs over the second
   of two inputs with accuracy evaluation; the same smoothed), saved to memory and loaded
   by qxmodel (both libraries opened with RTLD_LOCAL): qxmodel's values, gradients and
   accuracy estimates, whose predictors it rebuilds at load, are anvil's bit for bit at 200
   points inside and beyond the knots. */
#define _POSIX_C_SOURCE 200809L
#include "check.h"

#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "library_functions.h"

/* Trains each case of a small table in anvil, saves the model to a memory buffer, loads that
   buffer in qxmodel and evaluates both models along one line of points. The entry points are
   looked up by name in the two library handles, so these pointer types have to match the
   libraries' signatures by hand; the compiler cannot compare them. The loaded model can exist only
   after training and saving, and compare needs both models alive at once. A failed build is
   recorded and the loop goes on with the next case. */
typedef void* (*BuilderNew)(void*, void*);
typedef short (*BuilderFree)(void*);
typedef short (*BuilderOptions)(void*, void**);
typedef short (*SetOption)(void*, const char*, const char*);
typedef void* (*Build)(void*, uint64_t, uint64_t, uint64_t, const double*, uint64_t, uint64_t, const double*, uint64_t,
                       uint64_t, const double*, uint64_t, uint64_t, const double*, uint64_t, const void*, uint64_t,
                       const double*, uint64_t, uint64_t, const char*, const char*, void**);
typedef short (*AnvilFree)(void*, void**);
typedef short (*AnvilSave)(const void*, unsigned char*, size_t*, void**);
typedef short (*AnvilPoint)(const void*, const double*, size_t, double*, size_t, void**);
typedef short (*AnvilGrad)(const void*, const double*, size_t, double*, size_t, int, void**);
typedef void* (*QxMemoryLoad)(const void*, int, void**);
typedef int (*QxPoint)(const void*, const double*, int, double*, int, void**);
typedef int (*QxGrad)(const void*, const double*, int, double*, int, int, void**);
typedef int (*QxFree)(void*);

/* Stricter than ==: 0.0 and -0.0 count as different, while two NaNs with the same bits count as
   equal. */
static int sameBits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

/* Walks 200 points and stops at the first that differs. A call that does not return 1 clears ok
   just as a differing bit does, so an output array left unfilled cannot pass. */
static void compare(void* anvil, void* anvilModel, void* qx, void* qxModel, int d, int m, int ae, const char* what) {
  int p, j, ok = 1;
  for (p = 0; p < 200 && ok; ++p) {
    double x[2], a[2], b[2], ga[4], gb[4];
    /* With d == 1 the next line overwrites this value, because x[d - 1] is then x[0]. With d == 2
       the first input stays at 1, the constant it had in training, and the second runs from -0.7
       to 3.28, so the first 35 points lie below the lowest knot at 0. */
    x[0] = 1;
    x[d - 1] = -0.7 + 0.02 * p;
    ok &= FN(AnvilPoint, anvil, "QXApproxModelCalcF")(anvilModel, x, 1, a, 1, NULL) == 1;
    ok &= FN(QxPoint, qx, "QXApproxModelCalc")(qxModel, x, 1, b, 1, NULL) == 1;
    for (j = 0; j < m; ++j) ok &= sameBits(a[j], b[j]);
    /* Rows are d apart in both gradient calls, and the flag before the error slot is 0 for anvil
       and 1 for qxmodel. The loop below compares element by element, so both calls must fill m * d
       values in the same order. */
    ok &= FN(AnvilGrad, anvil, "QXApproxModelCalcGrad")(anvilModel, x, 1, ga, (size_t)d, 0, NULL) == 1;
    ok &= FN(QxGrad, qx, "QXApproxModelGrad")(qxModel, x, 1, gb, d, 1, NULL) == 1;
    for (j = 0; j < m * d; ++j) ok &= sameBits(ga[j], gb[j]);
    if (ae) {
      ok &= FN(AnvilPoint, anvil, "QXApproxModelCalcAE")(anvilModel, x, 1, a, 1, NULL) == 1;
      ok &= FN(QxPoint, qx, "QXApproxModelCalcAE")(qxModel, x, 1, b, 1, NULL) == 1;
      /* The a[j] >= 0 test also rejects a NaN estimate, even when both libraries return the same
         NaN. */
      for (j = 0; j < m; ++j) ok &= sameBits(a[j], b[j]) && a[j] >= 0;
    }
  }
  /* The loop increments p once more after a failure, hence p - 1: a mismatch at point 5 leaves p
     at 6. */
  if (!ok) fprintf(stderr, "%s: point %d differs\n", what, p - 1);
  CHECK(ok);
}

int main(int argc, char** argv) {
  struct Case {
    const char* what;
    int d, m, ae, smooth;
  };
  static const struct Case cases[] = {
      {"one input", 1, 1, 0, 0}, {"two outputs with estimates", 2, 2, 1, 0}, {"smoothed with estimates", 2, 2, 1, 1}};
  void *anvil, *qx;
  size_t c;
  double x[40][2], y[40][2];
  int i;
  if (argc < 3) {
    fprintf(stderr, "usage: %s <libanvil> <libqxmodel>\n", argv[0]);
    return 2;
  }
  if (!openBoth(argv[1], argv[2], &anvil, &qx)) return 2;
  for (c = 0; c < sizeof cases / sizeof *cases; ++c) {
    const struct Case* k = &cases[c];
    void *b, *mgr = NULL, *model, *qxModel, *error = NULL;
    unsigned char* saved;
    size_t size = 0;
    for (i = 0; i < 40; ++i) {
      const double t = 0.1 * i;
      /* Each row keeps two columns whatever d is, and the build gets a row stride of 2. With d ==
         1 only column 0 is read, so t has to be there; with d == 2 that column is the constant. */
      x[i][0] = k->d == 1 ? t : 1;
      x[i][1] = t;
      y[i][0] = sin(2 * t) + 0.04 * cos(13.0 * i);
      y[i][1] = t * t - 0.03 * sin(7.0 * i);
    }
    b = FN(BuilderNew, anvil, "QXApproxBuilderAPINew")(NULL, NULL);
    FN(BuilderOptions, anvil, "QXApproxBuilderAPIGetOptionsManager")(b, &mgr);
    FN(SetOption, anvil, "QXOptionsManagerSetOption")(mgr, "QXApprox/Technique", "SPLT");
    if (k->ae) FN(SetOption, anvil, "QXOptionsManagerSetOption")(mgr, "QXApprox/AccuracyEvaluation", "true");
    if (k->smooth) FN(SetOption, anvil, "QXOptionsManagerSetOption")(mgr, "/TSplines/Smooth", "true");
    model = FN(Build, anvil, "QXApproxBuilderAPIBuild")(b, 40, (uint64_t)k->d, (uint64_t)k->m, &x[0][0], 2, 1,
                                                        &y[0][0], 2, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0,
                                                        NULL, NULL, &error);
    CHECK(model != NULL);
    if (!model) {
      fprintf(stderr, "%s: the build failed\n", k->what);
      FN(BuilderFree, anvil, "QXApproxBuilderAPIFree")(b);
      continue;
    }
    /* A null buffer asks only for the length, which sizes the allocation for the second call. */
    FN(AnvilSave, anvil, "QXApproxModelSave")(model, NULL, &size, NULL);
    saved = (unsigned char*)malloc(size);
    CHECK_EQ_INT(1, FN(AnvilSave, anvil, "QXApproxModelSave")(model, saved, &size, NULL));
    qxModel = FN(QxMemoryLoad, qx, "QXApproxModelMemoryLoad")(saved, (int)size, &error);
    CHECK(qxModel != NULL);
    if (qxModel) compare(anvil, model, qx, qxModel, k->d, k->m, k->ae, k->what);
    if (qxModel) FN(QxFree, qx, "QXApproxModelFree")(qxModel);
    /* The buffer is released after the loaded model, so the test does not depend on whether the
       loader copies the bytes. */
    free(saved);
    FN(AnvilFree, anvil, "QXApproxModelFree")(model, NULL);
    FN(BuilderFree, anvil, "QXApproxBuilderAPIFree")(b);
  }
  return check_summary();
}

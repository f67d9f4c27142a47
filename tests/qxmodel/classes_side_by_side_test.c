/* Techniques trained class by class of a categorical input by anvil's builder (a GP and a
   piecewise-linear model over input 1, input 0 categorical with three levels), saved to
   memory and loaded by qxmodel (both libraries opened with RTLD_LOCAL): qxmodel's values
   and gradients are anvil's bit for bit at each level, and a level outside the sample
   gives NaN in both. */
#define _POSIX_C_SOURCE 200809L
#include "check.h"

#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "builder_functions.h"
#include "library_functions.h"

static void compare(void* anvil, void* anvilModel, void* qx, void* qxModel, const char* what) {
  int p, ok = 1;
  /* Stops after the first failing point, so one message is printed per model and not up to 110. */
  for (p = 0; p < 110 && ok; ++p) {
    double x[2], a, b, ga[2], gb[2];
    /* Cycles through levels 0, 1 and 2 while input 1 advances, so p = 109 tests level 1 at 1.09. */
    x[0] = (double)(p % 3);
    x[1] = 0.01 * p; /* inside the sample's range [0, 1.1] */
    ok &= FN(AnvilPoint, anvil, "QXApproxModelCalcF")(anvilModel, x, 1, &a, 1, NULL) == 1;
    ok &= FN(QxPoint, qx, "QXApproxModelCalc")(qxModel, x, 1, &b, 1, NULL) == 1;
    /* Two identical NaNs would pass a comparison of bits, so a NaN inside the sample is rejected
       separately. */
    ok &= sameBits(a, b) && !isnan(a);
    ok &= FN(AnvilGrad, anvil, "QXApproxModelCalcGrad")(anvilModel, x, 1, ga, 2, 0, NULL) == 1;
    ok &= FN(QxGrad, qx, "QXApproxModelGrad")(qxModel, x, 1, gb, 2, 1, NULL) == 1;
    ok &= sameBits(ga[0], gb[0]) && sameBits(ga[1], gb[1]);
  }
  /* The loop has already incremented p when it leaves, hence p - 1 for the failing point. */
  if (!ok) fprintf(stderr, "%s: point %d differs\n", what, p - 1);
  CHECK(ok);
  {
    /* Level 3 is absent from the sample while 0.5 lies within input 1's range, so only the level
       can cause the NaN. Starting a and b at 0 makes a call that writes nothing fail the check. */
    const double x[2] = {3, 0.5};
    double a = 0, b = 0;
    FN(AnvilPoint, anvil, "QXApproxModelCalcF")(anvilModel, x, 1, &a, 1, NULL);
    FN(QxPoint, qx, "QXApproxModelCalc")(qxModel, x, 1, &b, 1, NULL);
    CHECK(isnan(a) && isnan(b));
  }
}

int main(int argc, char** argv) {
  static const char* techniques[] = {"GP", "PLA"};
  void *anvil, *qx;
  size_t c;
  double x[36][2], y[36];
  int i;
  if (argc < 3) {
    fprintf(stderr, "usage: %s <libanvil> <libqxmodel>\n", argv[0]);
    return 2;
  }
  if (!openBoth(argv[1], argv[2], &anvil, &qx)) return 2;
  for (i = 0; i < 36; ++i) {
    /* Integer division gives three consecutive rows the same t, one for each level: rows 33 to 35
       all have t = 1.1. */
    const double t = 0.1 * (i / 3);
    x[i][0] = (double)(i % 3);
    x[i][1] = t;
    /* The slope in t grows with the level, so the classes really differ; the cosine adds a
       repeatable ripple in place of random noise. */
    y[i] = sin(2 * t) + x[i][0] * t + 0.03 * cos(11.0 * i);
  }
  for (c = 0; c < sizeof techniques / sizeof *techniques; ++c) {
    void *b, *mgr = NULL, *model, *qxModel, *error = NULL;
    unsigned char* saved;
    size_t size = 0;
    b = FN(BuilderNew, anvil, "QXApproxBuilderAPINew")(NULL, NULL);
    FN(BuilderOptions, anvil, "QXApproxBuilderAPIGetOptionsManager")(b, &mgr);
    CHECK_EQ_INT(FN(SetOption, anvil, "QXOptionsManagerSetOption")(mgr, "QXApprox/Technique", techniques[c]), 1);
    CHECK_EQ_INT(FN(SetOption, anvil, "QXOptionsManagerSetOption")(mgr, "QXApprox/CategoricalVariables", "[0]"), 1);
    /* The 2, 1 after the inputs are the row and column strides of x[36][2]; y has one output per
       row. */
    model = FN(Build, anvil, "QXApproxBuilderAPIBuild")(b, 36, 2, 1, &x[0][0], 2, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL,
                                                        0, NULL, 0, 0, NULL, NULL, &error);
    CHECK(model != NULL);
    if (!model) {
      fprintf(stderr, "%s: the build failed\n", techniques[c]);
      FN(BuilderFree, anvil, "QXApproxBuilderAPIFree")(b);
      /* Moves on to the other technique, as the failed check is already recorded. */
      continue;
    }
    /* With no buffer this call only stores the needed length in size, which the allocation below
       uses. */
    FN(AnvilSave, anvil, "QXApproxModelSave")(model, NULL, &size, NULL);
    saved = (unsigned char*)malloc(size);
    CHECK_EQ_INT(1, FN(AnvilSave, anvil, "QXApproxModelSave")(model, saved, &size, NULL));
    qxModel = FN(QxMemoryLoad, qx, "QXApproxModelMemoryLoad")(saved, (int)size, &error);
    CHECK(qxModel != NULL);
    if (qxModel) compare(anvil, model, qx, qxModel, techniques[c]);
    /* Both libraries export a QXApproxModelFree with different signatures, so each model must go
       back to the library that made it. */
    if (qxModel) FN(QxFree, qx, "QXApproxModelFree")(qxModel);
    /* Released only after qxmodel's model, so the bytes outlive it. */
    free(saved);
    FN(AnvilFree, anvil, "QXApproxModelFree")(model, NULL);
    FN(BuilderFree, anvil, "QXApproxBuilderAPIFree")(b);
  }
  return check_summary();
}

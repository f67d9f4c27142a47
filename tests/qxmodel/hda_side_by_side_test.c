/* HDA models trained by anvil's builder on Branin and on Borehole (with bagging and
   boosting phases), saved to memory and loaded by qxmodel (both libraries opened with
   RTLD_LOCAL): qxmodel's values and gradients are anvil's bit for bit at 100 points. */
#define _POSIX_C_SOURCE 200809L
#include "check.h"

#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "hda_samples.h"
#include "builder_functions.h"
#include "library_functions.h"

/* For each of two problem sizes, main draws a training sample and a second sample, trains in
   anvil, saves the model into a buffer and loads that buffer in qxmodel; compare then walks the
   second sample and stops after the first point where the models disagree. Both libraries export
   some functions under the same names, so each lookup goes through the handle of the library that
   owns the model. Passes share only the static sample arrays. */
static void compare(void* anvil, void* anvilModel, void* qx, void* qxModel, size_t d, const double* x) {
  size_t p, j;
  int ok = 1;
  for (p = 0; p < 100 && ok; ++p) {
    /* The gradient arrays hold eight numbers, the larger of main's two dimensions, so d must not
       exceed 8. */
    double a = 0, b = 0, ga[8], gb[8];
    ok &= FN(AnvilPoint, anvil, "QXApproxModelCalcF")(anvilModel, &x[p * d], 1, &a, 1, NULL) == 1;
    ok &= FN(QxPoint, qx, "QXApproxModelCalc")(qxModel, &x[p * d], 1, &b, 1, NULL) == 1;
    /* Unlike ==, sameBits tells 0.0 from -0.0 and accepts two NaNs with equal bits. */
    ok &= sameBits(a, b);
    ok &= FN(AnvilGrad, anvil, "QXApproxModelCalcGrad")(anvilModel, &x[p * d], 1, ga, (size_t)d, 0, NULL) == 1;
    ok &= FN(QxGrad, qx, "QXApproxModelGrad")(qxModel, &x[p * d], 1, gb, (int)d, 1, NULL) == 1;
    for (j = 0; j < d; ++j) ok &= sameBits(ga[j], gb[j]);
  }
  /* The loop has already stepped p when it sees ok at 0: a mismatch at point 4 leaves p at 5,
     hence p - 1. */
  if (!ok) fprintf(stderr, "d=%zu: point %zu differs\n", d, p - 1);
  CHECK(ok);
}

int main(int argc, char** argv) {
  static double x[200 * 8], y[200], tx[100 * 8], ty[100];
  static const size_t dims[2] = {2, 8}, sizes[2] = {100, 200};
  void *anvil, *qx;
  size_t k;
  if (argc < 3) {
    fprintf(stderr, "usage: %s <libanvil> <libqxmodel>\n", argv[0]);
    return 2;
  }
  if (!openBoth(argv[1], argv[2], &anvil, &qx)) return 2;
  for (k = 0; k < 2; ++k) {
    const size_t d = dims[k], n = sizes[k];
    void *b, *m = NULL, *model, *qxModel, *error = NULL;
    unsigned char* saved;
    size_t size = 0;
    hda_sample(n, d, 0, x, y);
    hda_sample(100, d, 7000, tx, ty);
    b = FN(BuilderNew, anvil, "QXApproxBuilderAPINew")(NULL, NULL);
    FN(BuilderOptions, anvil, "QXApproxBuilderAPIGetOptionsManager")(b, &m);
    FN(SetOption, anvil, "QXOptionsManagerSetOption")(m, "QXApprox/Technique", "HDA");
    FN(SetOption, anvil, "QXOptionsManagerSetOption")(m, "QXApprox/HDAPMax", "6");
    FN(SetOption, anvil, "QXOptionsManagerSetOption")(m, "QXApprox/HDAMultiMin", "2");
    FN(SetOption, anvil, "QXOptionsManagerSetOption")(m, "QXApprox/HDAMultiMax", "2");
    FN(SetOption, anvil, "QXOptionsManagerSetOption")(m, "QXApprox/HDAPhaseCount", "2");
    model = FN(Build, anvil, "QXApproxBuilderAPIBuild")(b, n, d, 1, x, d, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0,
                                                        NULL, 0, 0, NULL, NULL, &error);
    CHECK(model != NULL);
    if (!model) {
      FN(BuilderFree, anvil, "QXApproxBuilderAPIFree")(b);
      continue;
    }
    /* Without a buffer the call only reports the size; the second call then fills saved. */
    FN(AnvilSave, anvil, "QXApproxModelSave")(model, NULL, &size, NULL);
    saved = (unsigned char*)malloc(size);
    CHECK_EQ_INT(1, FN(AnvilSave, anvil, "QXApproxModelSave")(model, saved, &size, NULL));
    qxModel = FN(QxMemoryLoad, qx, "QXApproxModelMemoryLoad")(saved, (int)size, &error);
    CHECK(qxModel != NULL);
    if (qxModel) compare(anvil, model, qx, qxModel, d, tx);
    if (qxModel) FN(QxFree, qx, "QXApproxModelFree")(qxModel);
    /* Freed after qxModel, so nothing here depends on whether the loader copies the bytes. */
    free(saved);
    FN(AnvilFree, anvil, "QXApproxModelFree")(model, NULL);
    FN(BuilderFree, anvil, "QXApproxBuilderAPIFree")(b);
  }
  return check_summary();
}

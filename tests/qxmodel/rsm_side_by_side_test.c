/* Response surfaces of every surface type and term selection, and gradient-boosted trees
   with and without a categorical input, trained by anvil's builder on a sample with a
   categorical input and point weights, saved to memory and loaded by qxmodel (both
   libraries opened with RTLD_LOCAL; qxmodel does not link the boosting library):
   qxmodel's values and gradients are anvil's bit for bit at 200 points. */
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
#include "rsm_sample.h"

/* Trains models with one library, passes them through a memory buffer to the other, and requires
   identical bits from both. main builds two boosted-tree models and then one response surface for
   each of the 20 pairs of type and selection; a model that builds is saved, loaded and handed to
   compare with both library handles. compare looks functions up in the handle of the library that
   owns the model, since the two share names but not signatures. The builds read one sample, so
   make_sample has to run before the first of them. */
static void compare(void* anvil, void* anvilModel, void* qx, void* qxModel, const char* what) {
  int p, j, ok = 1;
  for (p = 0; p < 200 && ok; ++p) {
    double x[3], a = 0, b = 0, ga[3], gb[3];
    /* Over p = 0 to 199 the first input climbs from -0.2 to 1.193 and the second falls from 0.6 to
       -0.6139. The third cycles through 0, 1 and 2, whole levels for the input that some builds
       declare categorical. */
    x[0] = -0.2 + 0.007 * p;
    x[1] = 0.6 - 0.0061 * p;
    x[2] = (double)(p % 3);
    ok &= FN(AnvilPoint, anvil, "QXApproxModelCalcF")(anvilModel, x, 1, &a, 1, NULL) == 1;
    ok &= FN(QxPoint, qx, "QXApproxModelCalc")(qxModel, x, 1, &b, 1, NULL) == 1;
    ok &= sameBits(a, b);
    /* With one output the gradient is three numbers in a row: step 3 with order 0 in anvil, and
       steps 3 and 1 in qxmodel, both put the derivative by input j at index j. */
    ok &= FN(AnvilGrad, anvil, "QXApproxModelCalcGrad")(anvilModel, x, 1, ga, 3, 0, NULL) == 1;
    ok &= FN(QxGrad, qx, "QXApproxModelGrad")(qxModel, x, 1, gb, 3, 1, NULL) == 1;
    for (j = 0; j < 3; ++j) ok &= sameBits(ga[j], gb[j]);
  }
  /* The loop's ++p runs before ok is tested again, so a mismatch at point 0 leaves p at 1; hence p
     - 1. */
  if (!ok) fprintf(stderr, "%s: point %d differs\n", what, p - 1);
  CHECK(ok);
}

int main(int argc, char** argv) {
  static const char* const types[] = {"Linear", "Interaction", "Quadratic", "PureQuadratic"};
  static const char* const selections[] = {"LS", "RidgeLS", "MultipleRidgeLS", "StepwiseFit", "ElasticNet"};
  void *anvil, *qx;
  size_t t, s;
  if (argc < 3) {
    fprintf(stderr, "usage: %s <libanvil> <libqxmodel>\n", argv[0]);
    return 2;
  }
  if (!openBoth(argv[1], argv[2], &anvil, &qx)) return 2;
  make_sample();
  for (t = 0; t < 2; ++t) {
    void *b, *m = NULL, *model, *qxModel, *error = NULL;
    unsigned char* saved;
    size_t size = 0;
    const char* what = t ? "GBRT/categorical" : "GBRT";
    b = FN(BuilderNew, anvil, "QXApproxBuilderAPINew")(NULL, NULL);
    FN(BuilderOptions, anvil, "QXApproxBuilderAPIGetOptionsManager")(b, &m);
    FN(SetOption, anvil, "QXOptionsManagerSetOption")(m, "QXApprox/Technique", "GBRT");
    FN(SetOption, anvil, "QXOptionsManagerSetOption")(m, "QXApprox/GBRTNumberOfTrees", "30");
    FN(SetOption, anvil, "QXOptionsManagerSetOption")(m, "QXApprox/MaxParallel", "2");
    /* Only the second round declares input 2, counted from 0, as categorical. It also passes the
       weights sw with stride 1 to the build, where the first round passes NULL and 0. */
    if (t) FN(SetOption, anvil, "QXOptionsManagerSetOption")(m, "QXApprox/CategoricalVariables", "[2]");
    model =
        FN(Build, anvil, "QXApproxBuilderAPIBuild")(b, RSM_POINTS, 3, 1, &sx[0][0], 3, 1, sy, 1, 1, NULL, 0, 0,
                                                    t ? sw : NULL, t ? 1 : 0, NULL, 0, NULL, 0, 0, NULL, NULL, &error);
    CHECK(model != NULL);
    if (model) {
      /* With a NULL buffer the call only reports the byte count, which sizes the allocation for
         the second call. */
      FN(AnvilSave, anvil, "QXApproxModelSave")(model, NULL, &size, NULL);
      saved = (unsigned char*)malloc(size);
      CHECK_EQ_INT(1, FN(AnvilSave, anvil, "QXApproxModelSave")(model, saved, &size, NULL));
      qxModel = FN(QxMemoryLoad, qx, "QXApproxModelMemoryLoad")(saved, (int)size, &error);
      CHECK(qxModel != NULL);
      if (qxModel) compare(anvil, model, qx, qxModel, what);
      if (qxModel) FN(QxFree, qx, "QXApproxModelFree")(qxModel);
      free(saved);
      FN(AnvilFree, anvil, "QXApproxModelFree")(model, NULL);
    } else {
      fprintf(stderr, "%s: the build failed\n", what);
    }
    FN(BuilderFree, anvil, "QXApproxBuilderAPIFree")(b);
  }
  for (t = 0; t < sizeof types / sizeof *types; ++t)
    for (s = 0; s < sizeof selections / sizeof *selections; ++s) {
      char what[96];
      void *b, *m = NULL, *model, *qxModel, *error = NULL;
      unsigned char* saved;
      size_t size = 0;
      /* Spreads weights and smoothing over the 20 pairs instead of multiplying the builds by four.
         t = 0, s = 0 gives smoothing alone, s = 1 weights alone, s = 2 neither, and s = 3 both,
         since 3 % 2 = 1 and 6 % 3 = 0. */
      const int weighted = (int)((t + s) % 2), smoothing = (int)((t + 2 * s) % 3 == 0);
      snprintf(what, sizeof what, "%s/%s%s%s", types[t], selections[s], weighted ? "/weighted" : "",
               smoothing ? "/smoothing" : "");
      b = FN(BuilderNew, anvil, "QXApproxBuilderAPINew")(NULL, NULL);
      FN(BuilderOptions, anvil, "QXApproxBuilderAPIGetOptionsManager")(b, &m);
      FN(SetOption, anvil, "QXOptionsManagerSetOption")(m, "QXApprox/Technique", "RSM");
      FN(SetOption, anvil, "QXOptionsManagerSetOption")(m, "QXApprox/RSMType", types[t]);
      FN(SetOption, anvil, "QXOptionsManagerSetOption")(m, "QXApprox/RSMFeatureSelection", selections[s]);
      FN(SetOption, anvil, "QXOptionsManagerSetOption")(m, "QXApprox/RSMCategoricalVariables", "[2]");
      if (smoothing) FN(SetOption, anvil, "QXOptionsManagerSetOption")(m, "/QXApprox/RSMSmoothingRequired", "true");
      model = FN(Build, anvil, "QXApproxBuilderAPIBuild")(b, RSM_POINTS, 3, 1, &sx[0][0], 3, 1, sy, 1, 1, NULL, 0, 0,
                                                          weighted ? sw : NULL, weighted ? 1 : 0, NULL, 0, NULL, 0, 0,
                                                          NULL, NULL, &error);
      CHECK(model != NULL);
      if (!model) {
        fprintf(stderr, "%s: the build failed\n", what);
        /* continue skips the release at the end of the body, so the builder has to be freed here
           as well. */
        FN(BuilderFree, anvil, "QXApproxBuilderAPIFree")(b);
        continue;
      }
      FN(AnvilSave, anvil, "QXApproxModelSave")(model, NULL, &size, NULL);
      saved = (unsigned char*)malloc(size);
      CHECK_EQ_INT(1, FN(AnvilSave, anvil, "QXApproxModelSave")(model, saved, &size, NULL));
      qxModel = FN(QxMemoryLoad, qx, "QXApproxModelMemoryLoad")(saved, (int)size, &error);
      CHECK(qxModel != NULL);
      if (qxModel) compare(anvil, model, qx, qxModel, what);
      if (qxModel) FN(QxFree, qx, "QXApproxModelFree")(qxModel);
      free(saved);
      FN(AnvilFree, anvil, "QXApproxModelFree")(model, NULL);
      FN(BuilderFree, anvil, "QXApproxBuilderAPIFree")(b);
    }
  return check_summary();
}

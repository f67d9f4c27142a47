/* Gaussian processes over an HDA trend trained by anvil's builder on Borehole (300 points,
   with accuracy evaluation; once more with a logarithmic output transformation), saved to
   memory and loaded by anvil's loader and by qxmodel (both libraries opened with
   RTLD_LOCAL): values, gradients and accuracy estimates are anvil's bit for bit at 100
   held-out points. The trend taken out as a model of its own approximates Borehole
   without the Gaussian process, keeps the output transformation, and loads back with the
   same values; a GP with a linear trend has no HDA part to take out. */
#define _POSIX_C_SOURCE 200809L
#include "check.h"

#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "builder_functions.h"
#include "hda_samples.h"
#include "library_functions.h"

typedef void* (*Extract)(const void*, void**);
typedef void* (*LoaderNew)(void);
typedef short (*LoaderFree)(void*);
typedef void* (*LoaderLoad)(void*, const void*, uint64_t);
typedef short (*GetInfo)(const void*, char*, size_t*, void**);
typedef short (*ErrorCode)(const void*, short*);
typedef short (*ErrorFree)(void*);

enum { D = 8, N = 300, HELD = 100 };

static double x[N * D], y[N], tx[HELD * D], ty[HELD];

/* Values, gradients and estimates of two anvil models, and of qxmodel's when given, bit
   for bit at the held-out points. */
static void compare(void* anvil, void* a, void* b, void* qx, void* q, int ae, const char* what) {
  size_t p, j;
  int ok = 1;
  for (p = 0; p < HELD && ok; ++p) {
    const double* point = &tx[p * D];
    double fa = 0, fb = 0, fq = 0, ga[D], gb[D], gq[D];
    ok &= FN(AnvilPoint, anvil, "QXApproxModelCalcF")(a, point, 1, &fa, 1, NULL) == 1 && isfinite(fa);
    ok &= FN(AnvilPoint, anvil, "QXApproxModelCalcF")(b, point, 1, &fb, 1, NULL) == 1 && sameBits(fa, fb);
    ok &= FN(AnvilGrad, anvil, "QXApproxModelCalcGrad")(a, point, 1, ga, D, 0, NULL) == 1;
    ok &= FN(AnvilGrad, anvil, "QXApproxModelCalcGrad")(b, point, 1, gb, D, 0, NULL) == 1;
    for (j = 0; j < D; ++j) ok &= sameBits(ga[j], gb[j]);
    if (q) {
      ok &= FN(QxPoint, qx, "QXApproxModelCalc")(q, point, 1, &fq, 1, NULL) == 1 && sameBits(fa, fq);
      ok &= FN(QxGrad, qx, "QXApproxModelGrad")(q, point, 1, gq, D, 1, NULL) == 1;
      for (j = 0; j < D; ++j) ok &= sameBits(ga[j], gq[j]);
    }
    if (ae) {
      ok &= FN(AnvilPoint, anvil, "QXApproxModelCalcAE")(a, point, 1, &fa, 1, NULL) == 1 && fa >= 0;
      ok &= FN(AnvilPoint, anvil, "QXApproxModelCalcAE")(b, point, 1, &fb, 1, NULL) == 1 && sameBits(fa, fb);
      if (q) ok &= FN(QxPoint, qx, "QXApproxModelCalcAE")(q, point, 1, &fq, 1, NULL) == 1 && sameBits(fa, fq);
    }
  }
  if (!ok) fprintf(stderr, "%s: point %zu differs\n", what, p - 1);
  CHECK(ok);
}

static double relativeError(void* anvil, void* model) {
  double mean = 0, var = 0, err = 0, f = 0;
  size_t i;
  for (i = 0; i < HELD; ++i) mean += ty[i] / HELD;
  for (i = 0; i < HELD; ++i) {
    FN(AnvilPoint, anvil, "QXApproxModelCalcF")(model, &tx[i * D], 1, &f, 1, NULL);
    err += (f - ty[i]) * (f - ty[i]);
    var += (ty[i] - mean) * (ty[i] - mean);
  }
  return sqrt(err / var);
}

static void* train(void* anvil, const char* const* options) {
  void *b = FN(BuilderNew, anvil, "QXApproxBuilderAPINew")(NULL, NULL), *m = NULL, *error = NULL, *model;
  FN(BuilderOptions, anvil, "QXApproxBuilderAPIGetOptionsManager")(b, &m);
  for (; *options; options += 2)
    CHECK_EQ_INT(1, FN(SetOption, anvil, "QXOptionsManagerSetOption")(m, options[0], options[1]));
  model = FN(Build, anvil, "QXApproxBuilderAPIBuild")(b, N, D, 1, x, D, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL,
                                                      0, 0, NULL, NULL, &error);
  CHECK(model != NULL);
  if (error) FN(ErrorFree, anvil, "QXErrorDescriptionFree")(error);
  FN(BuilderFree, anvil, "QXApproxBuilderAPIFree")(b);
  return model;
}

/* The model saved and loaded back by anvil's loader and by qxmodel, compared. */
static void roundTrip(void* anvil, void* qx, void* model, int ae, int withQx, const char* what) {
  void *loader, *loaded, *q = NULL, *error = NULL;
  unsigned char* saved;
  size_t size = 0;
  FN(AnvilSave, anvil, "QXApproxModelSave")(model, NULL, &size, NULL);
  saved = (unsigned char*)malloc(size);
  CHECK_EQ_INT(1, FN(AnvilSave, anvil, "QXApproxModelSave")(model, saved, &size, NULL));
  loader = FN(LoaderNew, anvil, "QXApproxModelLoaderNew")();
  loaded = FN(LoaderLoad, anvil, "QXApproxModelLoaderLoad")(loader, saved, size);
  CHECK(loaded != NULL);
  if (withQx) {
    q = FN(QxMemoryLoad, qx, "QXApproxModelMemoryLoad")(saved, (int)size, &error);
    CHECK(q != NULL);
  }
  if (loaded && (q || !withQx)) compare(anvil, model, loaded, qx, q, ae, what);
  if (q) FN(QxFree, qx, "QXApproxModelFree")(q);
  if (loaded) FN(AnvilFree, anvil, "QXApproxModelFree")(loaded, NULL);
  FN(LoaderFree, anvil, "QXApproxModelLoaderFree")(loader);
  free(saved);
}

int main(int argc, char** argv) {
  static const char* const plain[] = {"QXApprox/Technique",
                                      "HDAGP",
                                      "QXApprox/HDAPMax",
                                      "6",
                                      "QXApprox/HDAMultiMax",
                                      "1",
                                      "QXApprox/HDAPhaseCount",
                                      "1",
                                      "QXApprox/AccuracyEvaluation",
                                      "on",
                                      NULL};
  static const char* const transformed[] = {"QXApprox/Technique",
                                            "HDAGP",
                                            "QXApprox/HDAPMax",
                                            "6",
                                            "QXApprox/HDAMultiMax",
                                            "1",
                                            "QXApprox/HDAPhaseCount",
                                            "1",
                                            "QXApprox/OutputTransformation",
                                            "lnp1",
                                            NULL};
  static const char* const linear[] = {"QXApprox/Technique", "GP", "QXApprox/GPTrendType", "Linear", NULL};
  static char info[1 << 20];
  void *anvil, *qx, *model = NULL, *trend, *error = NULL;
  size_t infoSize = sizeof info;
  short code = 0;
  /* The two HDAGP models take minutes to train under the thread sanitizer: a third argument
     picks one part, "plain" (the first model and the GP without an HDA trend) or
     "transformed" (the model over log(1 + y)), so that CTest runs them side by side. */
  const char* part = argc > 3 ? argv[3] : "all";
  const int all = strcmp(part, "all") == 0, plainPart = all || strcmp(part, "plain") == 0,
            transformedPart = all || strcmp(part, "transformed") == 0;
  if (argc < 3 || argc > 4 || !(plainPart || transformedPart)) {
    fprintf(stderr, "usage: %s <libanvil> <libqxmodel> [plain | transformed]\n", argv[0]);
    return 2;
  }
  if (!openBoth(argv[1], argv[2], &anvil, &qx)) return 2;
  hda_sample(N, D, 0, x, y);
  hda_sample(HELD, D, 7000, tx, ty);

  if (plainPart) model = train(anvil, plain);
  if (model) {
    CHECK_EQ_INT(1, FN(GetInfo, anvil, "QXApproxModelGetInfo")(model, info, &infoSize, NULL));
    CHECK(strstr(info, "HDAGP") != NULL);
    roundTrip(anvil, qx, model, 1, 1, "HDAGP");
    /* The trend alone: an approximation of its own, further from the data than the GP. */
    error = (void*)1;
    trend = FN(Extract, anvil, "QXApproxModelUnsafeExtractHDA")(model, &error);
    CHECK(trend != NULL);
    CHECK(error == NULL);
    if (trend) {
      const double full = relativeError(anvil, model), part = relativeError(anvil, trend);
      if (!(part < 0.02 && full < part)) fprintf(stderr, "held-out error: model %g, trend %g\n", full, part);
      CHECK(part < 0.02);
      CHECK(full < part);
      roundTrip(anvil, qx, trend, 0, 1, "extracted trend");
      FN(AnvilFree, anvil, "QXApproxModelFree")(trend, NULL);
    }
    FN(AnvilFree, anvil, "QXApproxModelFree")(model, NULL);
  }

  model = transformedPart ? train(anvil, transformed) : NULL;
  if (model) {
    roundTrip(anvil, qx, model, 0, 1, "HDAGP over log(1 + y)");
    trend = FN(Extract, anvil, "QXApproxModelUnsafeExtractHDA")(model, NULL);
    CHECK(trend != NULL);
    if (trend) {
      /* Kept around the trend, the transformation gives positive values of Borehole's size. */
      double f = 0;
      CHECK_EQ_INT(1, FN(AnvilPoint, anvil, "QXApproxModelCalcF")(trend, tx, 1, &f, 1, NULL));
      CHECK(f > 0 && fabs(f - ty[0]) < 0.5 * ty[0]);
      CHECK(relativeError(anvil, trend) < 0.2);
      FN(AnvilFree, anvil, "QXApproxModelFree")(trend, NULL);
    }
    FN(AnvilFree, anvil, "QXApproxModelFree")(model, NULL);
  }

  /* Nothing to take out of a GP with a linear trend: NULL and no error. */
  model = plainPart ? train(anvil, linear) : NULL;
  if (model) {
    error = (void*)1;
    CHECK(FN(Extract, anvil, "QXApproxModelUnsafeExtractHDA")(model, &error) == NULL);
    CHECK(error == NULL);
    FN(AnvilFree, anvil, "QXApproxModelFree")(model, NULL);
  }
  if (plainPart) {
    CHECK(FN(Extract, anvil, "QXApproxModelUnsafeExtractHDA")(NULL, &error) == NULL);
    CHECK(error != NULL);
    if (error) {
      FN(ErrorCode, anvil, "QXErrorDescriptionGetErrorCode")(error, &code);
      CHECK_EQ_INT(code, 10);
      FN(ErrorFree, anvil, "QXErrorDescriptionFree")(error);
    }
  }
  return check_summary();
}

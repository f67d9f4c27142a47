/* Tensored GP models trained by anvil's builder with accuracy evaluation: on a 20 x 20
   grid of a smooth function, and on a 6 x 5 grid repeated for the three levels of a
   categorical input. The model names its technique and follows the function between the
   grid points; the saved model loaded by anvil's loader and by qxmodel gives anvil's
   values, gradients, accuracy estimates and their gradients bit for bit. */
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

/* Trains two tensor-grid cases in anvil, checks one point against the known function, then reloads
   the saved bytes through both loaders and compares each copy with the trained model. sameAt does
   the comparison for both copies; its qx flag selects which library's function names and argument
   types are used for the second model. Training, saving and loading have to run in that order, and
   the trained model stays alive until both comparisons are done. */
typedef void* (*LoaderNew)(void);
typedef short (*LoaderFree)(void*);
typedef void* (*LoaderLoad)(void*, const void*, uint64_t);
typedef short (*TextOf)(const void*, char*, size_t*, void**);
typedef short (*ErrorText)(const void*, char*, size_t*);

/* The larger case sets the capacity: 20 * 20 = 400 points, against 6 * 5 * 3 = 90 for the one with
   three inputs. */
enum { kInputs = 3, kMaxPoints = 400 };

/* With three inputs, x[0] is the categorical level and only shifts the surface, by 0.5 per level. */
static double smooth(const double* x, int d) {
  if (d == 2) return sin(3 * x[0]) + cos(2 * x[1]) + x[0] * x[1];
  return sin(3 * x[1]) + x[2] * x[2] + 0.5 * x[0];
}

/* Values, gradients, estimates and their gradients of two models: the same bits. */
static int sameAt(void* anvil, void* a, void* lib, void* b, int qx, int d) {
  int p, j, ok = 1;
  unsigned s = 11;
  for (p = 0; p < 100 && ok; ++p) {
    double x[kInputs], fa[4], fb[4], ga[kInputs * 4], gb[kInputs * 4];
    for (j = 0; j < d; ++j) {
      /* A fixed seed and unsigned wraparound give the same points on every run. The top 24 bits
         divided by 2^24 lie in [0, 1), so x[j] lies in [-0.2, 1.2), a little past the grid on both
         sides. The first draw from 11 is 3548745448, which gives about 0.957. */
      s = s * 1103515245u + 12345u;
      x[j] = -0.2 + 1.4 * (double)(s >> 8) / 16777216.0;
    }
    /* Replaces the random draw with a level seen in training: 0, 1, 2, 0 and so on. */
    if (d == 3) x[0] = (double)(p % 3);
    FN(AnvilPoint, anvil, "QXApproxModelCalcF")(a, x, 1, fa, 1, NULL);
    FN(AnvilGrad, anvil, "QXApproxModelCalcGrad")(a, x, 1, ga, (size_t)d, 0, NULL);
    /* The estimate goes behind the value, and its gradient behind the d entries of the value's
       gradient. The loops at the end can then compare 2 values and 2 * d derivatives in one pass. */
    FN(AnvilPoint, anvil, "QXApproxModelCalcAE")(a, x, 1, fa + 1, 1, NULL);
    FN(AnvilGrad, anvil, "QXApproxModelCalcAEGrad")(a, x, 1, ga + d, (size_t)d, 0, NULL);
    /* The two libraries name the calls differently and take int or size_t counts, so each branch
       must use its own pointer types. */
    if (qx) {
      FN(QxPoint, lib, "QXApproxModelCalc")(b, x, 1, fb, 1, NULL);
      FN(QxGrad, lib, "QXApproxModelGrad")(b, x, 1, gb, d, 1, NULL);
      FN(QxPoint, lib, "QXApproxModelCalcAE")(b, x, 1, fb + 1, 1, NULL);
      FN(QxGrad, lib, "QXApproxModelGradAE")(b, x, 1, gb + d, d, 1, NULL);
    } else {
      FN(AnvilPoint, lib, "QXApproxModelCalcF")(b, x, 1, fb, 1, NULL);
      FN(AnvilGrad, lib, "QXApproxModelCalcGrad")(b, x, 1, gb, (size_t)d, 0, NULL);
      FN(AnvilPoint, lib, "QXApproxModelCalcAE")(b, x, 1, fb + 1, 1, NULL);
      FN(AnvilGrad, lib, "QXApproxModelCalcAEGrad")(b, x, 1, gb + d, (size_t)d, 0, NULL);
    }
    for (j = 0; j < 2; ++j) ok &= sameBits(fa[j], fb[j]);
    for (j = 0; j < 2 * d; ++j) ok &= sameBits(ga[j], gb[j]);
  }
  return ok;
}

int main(int argc, char** argv) {
  static char text[1 << 16];
  void *anvil, *qx;
  int c;
  if (argc < 3) {
    fprintf(stderr, "usage: %s <libanvil> <libqxmodel>\n", argv[0]);
    return 2;
  }
  if (!openBoth(argv[1], argv[2], &anvil, &qx)) return 2;
  for (c = 0; c < 2; ++c) {
    const int d = c == 0 ? 2 : 3;
    /* Static, so the 1600 doubles stay off the stack; the second case overwrites the rows of the
       first. */
    static double x[kMaxPoints * kInputs], y[kMaxPoints];
    void *b, *opts = NULL, *model, *qxModel, *loaded, *loader, *error = NULL;
    unsigned char* saved;
    size_t size = 0, n = 0;
    int i0, i1, i2;
    for (i2 = 0; i2 < (c == 0 ? 1 : 3); ++i2)
      for (i1 = 0; i1 < (c == 0 ? 20 : 5); ++i1)
        for (i0 = 0; i0 < (c == 0 ? 20 : 6); ++i0) {
          /* Rows are packed d apart, matching the row stride passed to the build, and n counts the
             rows written. */
          double* p = x + n * (size_t)d;
          if (c == 0) {
            /* The double divisor matters: i0 / 19 in integers would be 0 for each node but the
               last. */
            p[0] = i0 / 19.0;
            p[1] = i1 / 19.0;
          } else {
            p[0] = i2;
            p[1] = i0 / 5.0;
            p[2] = i1 / 4.0;
          }
          y[n] = smooth(p, d);
          ++n;
        }
    b = FN(BuilderNew, anvil, "QXApproxBuilderAPINew")(NULL, NULL);
    FN(BuilderOptions, anvil, "QXApproxBuilderAPIGetOptionsManager")(b, &opts);
    FN(SetOption, anvil, "QXOptionsManagerSetOption")(opts, "QXApprox/Technique", "TGP");
    FN(SetOption, anvil, "QXOptionsManagerSetOption")(opts, "QXApprox/AccuracyEvaluation", "on");
    /* Declares input 0, the level column, as discrete. */
    if (c == 1) FN(SetOption, anvil, "QXOptionsManagerSetOption")(opts, "QXApprox/TADiscreteVariables", "[0]");
    model = FN(Build, anvil, "QXApproxBuilderAPIBuild")(b, n, (uint64_t)d, 1, x, (uint64_t)d, 1, y, 1, 1, NULL, 0, 0,
                                                        NULL, 0, NULL, 0, NULL, 0, 0, NULL, NULL, &error);
    CHECK(model != NULL);
    if (!model) {
      size = sizeof text;
      text[0] = 0;
      if (error) FN(ErrorText, anvil, "QXErrorDescriptionGetMessage")(error, text, &size);
      fprintf(stderr, "case %d: the build failed: %s\n", c, text);
      FN(BuilderFree, anvil, "QXApproxBuilderAPIFree")(b);
      continue;
    }
    /* size is the capacity on entry and is rewritten by the call, so it is set again before each
       use with text. */
    size = sizeof text;
    CHECK_EQ_INT(1, FN(TextOf, anvil, "QXApproxModelGetInfo")(model, text, &size, NULL));
    CHECK(strstr(text, "\"TGP\"") != NULL);
    {
      double p[kInputs] = {0.37, 0.61, 0.45}, f = 0, e = 0;
      /* The level must be one of those trained. The other coordinates fall between nodes: 0.61
         between 0.6 and 0.8, and 0.45 between 0.25 and 0.5. */
      if (d == 3) p[0] = 1;
      FN(AnvilPoint, anvil, "QXApproxModelCalcF")(model, p, 1, &f, 1, NULL);
      CHECK_EQ_INT(1, FN(AnvilPoint, anvil, "QXApproxModelCalcAE")(model, p, 1, &e, 1, NULL));
      /* Written as a negated "less than" so that a NaN value is printed as well. */
      if (!(fabs(f - smooth(p, d)) < 2e-2)) fprintf(stderr, "case %d: %.17g, want %.17g\n", c, f, smooth(p, d));
      CHECK(fabs(f - smooth(p, d)) < 2e-2);
      CHECK(e > 0 && e < 0.1);
    }
    FN(AnvilSave, anvil, "QXApproxModelSave")(model, NULL, &size, NULL);
    saved = (unsigned char*)malloc(size);
    CHECK_EQ_INT(1, FN(AnvilSave, anvil, "QXApproxModelSave")(model, saved, &size, NULL));
    loader = FN(LoaderNew, anvil, "QXApproxModelLoaderNew")();
    loaded = FN(LoaderLoad, anvil, "QXApproxModelLoaderLoad")(loader, saved, size);
    CHECK(loaded != NULL);
    /* The reloaded copy lives in the same library, so anvil is passed for both handles and the
       flag is 0. */
    if (loaded) CHECK(sameAt(anvil, model, anvil, loaded, 0, d));
    qxModel = FN(QxMemoryLoad, qx, "QXApproxModelMemoryLoad")(saved, (int)size, &error);
    CHECK(qxModel != NULL);
    if (qxModel) CHECK(sameAt(anvil, model, qx, qxModel, 1, d));
    if (qxModel) FN(QxFree, qx, "QXApproxModelFree")(qxModel);
    if (loaded) FN(AnvilFree, anvil, "QXApproxModelFree")(loaded, NULL);
    FN(LoaderFree, anvil, "QXApproxModelLoaderFree")(loader);
    free(saved);
    FN(AnvilFree, anvil, "QXApproxModelFree")(model, NULL);
    FN(BuilderFree, anvil, "QXApproxBuilderAPIFree")(b);
  }
  return check_summary();
}

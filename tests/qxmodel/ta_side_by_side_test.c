/* Tensor approximations trained by anvil's builder on a 10 x 10 grid of a smooth function
   (both axes splines, the regularization chosen by cross-validation) and on a 6 x 5 x 4
   grid with three outputs, one of them constant: the model names its technique, the
   model follows the function
   between the grid points, and the saved model loaded by anvil's loader and by qxmodel
   gives anvil's values and gradients bit for bit; the same for an incomplete approximation
   of the 10 x 10 grid with 30 nodes missing, which every load refits. */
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

typedef void* (*LoaderNew)(void);
typedef short (*LoaderFree)(void*);
typedef void* (*LoaderLoad)(void*, const void*, uint64_t);
typedef short (*TextOf)(const void*, char*, size_t*, void**);
typedef short (*ErrorText)(const void*, char*, size_t*);

enum { kMaxInputs = 3, kMaxOutputs = 3, kMaxPoints = 120 };

static double smooth(const double* x, int d, int output) {
  if (d == 2) return sin(3 * x[0]) + cos(2 * x[1]) + x[0] * x[1];
  if (output == 1) return 2.5;
  return output == 0 ? exp(-x[0]) * (1 + x[1] * x[1]) + x[2] : sin(x[0] + x[1] + x[2]);
}

/* Values and gradients of two models at the same points: the same bits. */
static int sameAt(void* anvil, void* a, void* anvilB, void* b, int qxB, int d, int m) {
  int p, j, ok = 1;
  unsigned s = 11;
  for (p = 0; p < 200 && ok; ++p) {
    double x[kMaxInputs], fa[kMaxOutputs], fb[kMaxOutputs], ga[kMaxInputs * kMaxOutputs], gb[kMaxInputs * kMaxOutputs];
    for (j = 0; j < d; ++j) {
      s = s * 1103515245u + 12345u;
      x[j] = -0.2 + 1.4 * (double)(s >> 8) / 16777216.0;
    }
    FN(AnvilPoint, anvil, "QXApproxModelCalcF")(a, x, 1, fa, 1, NULL);
    FN(AnvilGrad, anvil, "QXApproxModelCalcGrad")(a, x, 1, ga, (size_t)d, 0, NULL);
    if (qxB) {
      FN(QxPoint, anvilB, "QXApproxModelCalc")(b, x, 1, fb, 1, NULL);
      FN(QxGrad, anvilB, "QXApproxModelGrad")(b, x, 1, gb, d, 1, NULL);
    } else {
      FN(AnvilPoint, anvilB, "QXApproxModelCalcF")(b, x, 1, fb, 1, NULL);
      FN(AnvilGrad, anvilB, "QXApproxModelCalcGrad")(b, x, 1, gb, (size_t)d, 0, NULL);
    }
    for (j = 0; j < m; ++j) ok &= sameBits(fa[j], fb[j]);
    for (j = 0; j < d * m; ++j) ok &= sameBits(ga[j], gb[j]);
  }
  return ok;
}

int main(int argc, char** argv) {
  static const int shapes[3][kMaxInputs] = {{10, 10, 1}, {6, 5, 4}, {10, 10, 1}};
  static const int dims[3] = {2, 3, 2}, outputs[3] = {1, 3, 1};
  static const char* const techniques[3] = {"TA", "TA", "iTA"};
  static char text[1 << 16];
  void *anvil, *qx;
  int c;
  if (argc < 3) {
    fprintf(stderr, "usage: %s <libanvil> <libqxmodel>\n", argv[0]);
    return 2;
  }
  if (!openBoth(argv[1], argv[2], &anvil, &qx)) return 2;
  for (c = 0; c < 3; ++c) {
    const int d = dims[c], m = outputs[c];
    double x[kMaxPoints * kMaxInputs], y[kMaxPoints * kMaxOutputs];
    void *b, *opts = NULL, *model, *qxModel, *loaded, *loader, *error = NULL;
    unsigned char* saved;
    size_t size = 0, n = 0;
    int i0, i1, i2, j;
    /* The points in a shuffled order (every seventh first): the factory sorts them. */
    for (i2 = 0; i2 < shapes[c][2]; ++i2)
      for (i1 = 0; i1 < shapes[c][1]; ++i1)
        for (i0 = 0; i0 < shapes[c][0]; ++i0) {
          double* p = x + n * (size_t)d;
          /* The incomplete grid misses 30 nodes spread over its rows and columns. */
          if (c == 2 && (7 * i0 + 3 * i1) % 10 < 3) continue;
          p[0] = (double)i0 / (shapes[c][0] - 1);
          p[1] = (double)i1 / (shapes[c][1] - 1);
          if (d == 3) p[2] = (double)i2 / (shapes[c][2] - 1);
          for (j = 0; j < m; ++j) y[n * (size_t)m + (size_t)j] = smooth(p, d, j);
          ++n;
        }
    for (j = 0; j + 7 < (int)n; j += 7) {
      int k;
      for (k = 0; k < d; ++k) {
        const double t = x[(size_t)j * (size_t)d + (size_t)k];
        x[(size_t)j * (size_t)d + (size_t)k] = x[(size_t)(j + 3) * (size_t)d + (size_t)k];
        x[(size_t)(j + 3) * (size_t)d + (size_t)k] = t;
      }
      for (k = 0; k < m; ++k) {
        const double t = y[(size_t)j * (size_t)m + (size_t)k];
        y[(size_t)j * (size_t)m + (size_t)k] = y[(size_t)(j + 3) * (size_t)m + (size_t)k];
        y[(size_t)(j + 3) * (size_t)m + (size_t)k] = t;
      }
    }
    b = FN(BuilderNew, anvil, "QXApproxBuilderAPINew")(NULL, NULL);
    FN(BuilderOptions, anvil, "QXApproxBuilderAPIGetOptionsManager")(b, &opts);
    FN(SetOption, anvil, "QXOptionsManagerSetOption")(opts, "QXApprox/Technique", techniques[c]);
    model =
        FN(Build, anvil, "QXApproxBuilderAPIBuild")(b, n, (uint64_t)d, (uint64_t)m, x, (uint64_t)d, 1, y, (uint64_t)m,
                                                    1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL, NULL, &error);
    CHECK(model != NULL);
    if (!model) {
      size = sizeof text;
      text[0] = 0;
      if (error) FN(ErrorText, anvil, "QXErrorDescriptionGetMessage")(error, text, &size);
      fprintf(stderr, "case %d: the build failed: %s\n", c, text);
      FN(BuilderFree, anvil, "QXApproxBuilderAPIFree")(b);
      continue;
    }
    size = sizeof text;
    CHECK_EQ_INT(1, FN(TextOf, anvil, "QXApproxModelGetInfo")(model, text, &size, NULL));
    {
      char quoted[16];
      snprintf(quoted, sizeof quoted, "\"%s\"", techniques[c]);
      CHECK(strstr(text, quoted) != NULL);
    }
    /* Between the grid points the model follows the function. */
    {
      double p[kMaxInputs] = {0.37, 0.61, 0.45}, f[kMaxOutputs];
      FN(AnvilPoint, anvil, "QXApproxModelCalcF")(model, p, 1, f, 1, NULL);
      for (j = 0; j < m; ++j) {
        const double want = smooth(p, d, j);
        if (!(fabs(f[j] - want) < 2e-2)) fprintf(stderr, "case %d output %d: %.17g, want %.17g\n", c, j, f[j], want);
        CHECK(fabs(f[j] - want) < 2e-2);
      }
    }
    FN(AnvilSave, anvil, "QXApproxModelSave")(model, NULL, &size, NULL);
    saved = (unsigned char*)malloc(size);
    CHECK_EQ_INT(1, FN(AnvilSave, anvil, "QXApproxModelSave")(model, saved, &size, NULL));
    loader = FN(LoaderNew, anvil, "QXApproxModelLoaderNew")();
    loaded = FN(LoaderLoad, anvil, "QXApproxModelLoaderLoad")(loader, saved, size);
    CHECK(loaded != NULL);
    if (loaded) CHECK(sameAt(anvil, model, anvil, loaded, 0, d, m));
    qxModel = FN(QxMemoryLoad, qx, "QXApproxModelMemoryLoad")(saved, (int)size, &error);
    CHECK(qxModel != NULL);
    if (qxModel) CHECK(sameAt(anvil, model, qx, qxModel, 1, d, m));
    if (qxModel) FN(QxFree, qx, "QXApproxModelFree")(qxModel);
    if (loaded) FN(AnvilFree, anvil, "QXApproxModelFree")(loaded, NULL);
    FN(LoaderFree, anvil, "QXApproxModelLoaderFree")(loader);
    free(saved);
    FN(AnvilFree, anvil, "QXApproxModelFree")(model, NULL);
    FN(BuilderFree, anvil, "QXApproxBuilderAPIFree")(b);
  }
  return check_summary();
}

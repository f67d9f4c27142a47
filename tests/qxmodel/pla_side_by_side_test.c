/* Piecewise-linear models trained by anvil's builder (one input, a triangulation inside
   only and extrapolating, a constant input column, two outputs), saved to memory and
   loaded by qxmodel, which never links Qhull (both libraries opened with RTLD_LOCAL):
   qxmodel's values and gradients are anvil's bit for bit at points inside simplices, on
   their faces and vertices, and outside the hull. */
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

/* A table of cases drives the test: for each, main generates a sample, trains in the case's mode,
   and passes the saved bytes from anvil to qxmodel. The training inputs also go to compare, which
   derives its vertices and midpoints from them and stops after the first point that differs. The
   constants here size the stack arrays of both functions, so a case with more than four inputs or
   two outputs needs larger ones. */
enum { kPoints = 40, kMaxInputs = 4, kMaxOutputs = 2 };

static void compare(void* anvil, void* anvilModel, void* qx, void* qxModel, int d, int m, const double* sample,
                    const char* what) {
  int p, j, ok = 1;
  unsigned s = 7;
  /* Over 300 points each kind gets 100, enough to visit all 40 training rows. Midpoints join
     neighbouring rows and wrap round: p = 79 pairs row 39 with row 0. */
  for (p = 0; p < 300 && ok; ++p) {
    double x[kMaxInputs], a[kMaxOutputs], b[kMaxOutputs], ga[kMaxInputs * kMaxOutputs], gb[kMaxInputs * kMaxOutputs];
    for (j = 0; j < d; ++j) {
      /* The fixed seed and wrapping unsigned arithmetic give the same points on each run. With a
         32-bit state, s >> 8 keeps 24 bits, so the quotient is in [0, 1) and a random coordinate
         in [-0.4, 1.4). */
      s = s * 1103515245u + 12345u;
      /* Training points (vertices), midpoints of two of them (often on faces) and random
         points of a box larger than the hull. */
      if (p % 3 == 0)
        x[j] = sample[(p / 3 % kPoints) * d + j];
      else if (p % 3 == 1)
        x[j] = 0.5 * (sample[(p % kPoints) * d + j] + sample[((p + 1) % kPoints) * d + j]);
      else
        x[j] = -0.4 + 1.8 * (double)(s >> 8) / 16777216.0;
    }
    FN(AnvilPoint, anvil, "QXApproxModelCalcF")(anvilModel, x, 1, a, 1, NULL);
    FN(QxPoint, qx, "QXApproxModelCalc")(qxModel, x, 1, b, 1, NULL);
    for (j = 0; j < m; ++j) ok &= sameBits(a[j], b[j]);
    FN(AnvilGrad, anvil, "QXApproxModelCalcGrad")(anvilModel, x, 1, ga, (size_t)d, 0, NULL);
    FN(QxGrad, qx, "QXApproxModelGrad")(qxModel, x, 1, gb, d, 1, NULL);
    /* Entries are compared by position, so both calls must lay out the d * m derivatives alike;
       four inputs and two outputs give 8. */
    for (j = 0; j < d * m; ++j) ok &= sameBits(ga[j], gb[j]);
  }
  if (!ok) fprintf(stderr, "%s: point %d differs\n", what, p - 1);
  CHECK(ok);
}

int main(int argc, char** argv) {
  struct Case {
    const char* what;
    int inputs, outputs;
    const char* mode;
  };
  static const struct Case cases[] = {
      {"one input", 1, 1, "auto"},      {"inside only", 2, 1, "classic"},     {"extrapolated", 3, 1, "extrapolate"},
      {"constant input", 4, 2, "auto"}, {"convex hull", 2, 2, "convex_hull"},
  };
  void *anvil, *qx;
  size_t c;
  if (argc < 3) {
    fprintf(stderr, "usage: %s <libanvil> <libqxmodel>\n", argv[0]);
    return 2;
  }
  if (!openBoth(argv[1], argv[2], &anvil, &qx)) return 2;
  for (c = 0; c < sizeof cases / sizeof *cases; ++c) {
    const struct Case* k = &cases[c];
    double x[kPoints * kMaxInputs], y[kPoints * kMaxOutputs];
    void *b, *opts = NULL, *model, *qxModel, *error = NULL;
    unsigned char* saved;
    size_t size = 0;
    /* A seed of its own gives each case a different sample, the same on each run. */
    unsigned s = 1234u + (unsigned)c;
    int i, j;
    for (i = 0; i < kPoints; ++i) {
      double sum = 0;
      for (j = 0; j < k->inputs; ++j) {
        s = s * 1664525u + 1013904223u;
        /* Only the four-input case reaches j == 3, its constant column. Vertices and midpoints
           keep 0.5 there, while compare's random points generally leave that value. */
        x[i * k->inputs + j] = j == 3 ? 0.5 : (double)(s >> 8) / 16777216.0;
        sum += (j + 1) * x[i * k->inputs + j] * x[i * k->inputs + j];
      }
      /* The first output is the weighted sum of squares, the second its cosine: inputs (0.5, 0.5)
         give 0.25 + 2 * 0.25 = 0.75, then cos(0.75). */
      for (j = 0; j < k->outputs; ++j) y[i * k->outputs + j] = j ? cos(sum) : sum;
    }
    b = FN(BuilderNew, anvil, "QXApproxBuilderAPINew")(NULL, NULL);
    FN(BuilderOptions, anvil, "QXApproxBuilderAPIGetOptionsManager")(b, &opts);
    FN(SetOption, anvil, "QXOptionsManagerSetOption")(opts, "QXApprox/Technique", "PLA");
    FN(SetOption, anvil, "QXOptionsManagerSetOption")(opts, "/PLA/Mode", k->mode);
    /* Rows are packed to the case's own widths, not to kMaxInputs and kMaxOutputs, so the row
       steps passed are k->inputs and k->outputs. */
    model = FN(Build, anvil, "QXApproxBuilderAPIBuild")(b, kPoints, (uint64_t)k->inputs, (uint64_t)k->outputs, x,
                                                        (uint64_t)k->inputs, 1, y, (uint64_t)k->outputs, 1, NULL, 0, 0,
                                                        NULL, 0, NULL, 0, NULL, 0, 0, NULL, NULL, &error);
    CHECK(model != NULL);
    if (!model) {
      fprintf(stderr, "%s: the build failed\n", k->what);
      FN(BuilderFree, anvil, "QXApproxBuilderAPIFree")(b);
      /* A failed build gives up this case only; the remaining ones still run. */
      continue;
    }
    FN(AnvilSave, anvil, "QXApproxModelSave")(model, NULL, &size, NULL);
    saved = (unsigned char*)malloc(size);
    CHECK_EQ_INT(1, FN(AnvilSave, anvil, "QXApproxModelSave")(model, saved, &size, NULL));
    qxModel = FN(QxMemoryLoad, qx, "QXApproxModelMemoryLoad")(saved, (int)size, &error);
    CHECK(qxModel != NULL);
    if (qxModel) compare(anvil, model, qx, qxModel, k->inputs, k->outputs, x, k->what);
    if (qxModel) FN(QxFree, qx, "QXApproxModelFree")(qxModel);
    free(saved);
    FN(AnvilFree, anvil, "QXApproxModelFree")(model, NULL);
    FN(BuilderFree, anvil, "QXApproxBuilderAPIFree")(b);
  }
  return check_summary();
}

/* Park's two-fidelity pair on [0, 1]^4 (its formulas in df_compare.c), the Latin
   hypercubes of the library's design generator and the data-fusion sample of a block of
   points, shared by the data-fusion bench programs. */
#ifndef BENCH_DF_PARK_H
#define BENCH_DF_PARK_H

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXDF.h"
#include "anvil/QXDoE.h"

/* Evaluates the fine and coarse functions on one row of inputs, draws designs as row-major blocks
   with one point per row, and describes such a block and its outputs to the builder. A caller
   draws a design, computes one output per row, then passes both arrays to sample_of. */
static double park_fine(const double* x) {
  /* Keeps the division by x1 * x1 finite when x[0] is 0. */
  const double x1 = x[0] > 1e-12 ? x[0] : 1e-12;
  return x1 / 2.0 * (sqrt(1.0 + (x[1] + x[2] * x[2]) * x[3] / (x1 * x1)) - 1.0) +
         (x1 + 3.0 * x[3]) * exp(1.0 + sin(x[2]));
}

static double park_coarse(const double* x) {
  return (1.0 + sin(x[0]) / 10.0) * park_fine(x) - 2.0 * x[0] + x[1] * x[1] + x[2] * x[2] + 0.5;
}

static double* latin_hypercube(int n, int d, unsigned seed) {
  QXDoEGeneratorAPI* g = QXDoEGeneratorAPINew(NULL, NULL);
  QXOptionsManagerImpl* m = NULL;
  /* The bounds hold eight entries, so d must not exceed 8; the caller frees x. */
  double lower[8], upper[8], *x = malloc(sizeof(double) * (size_t)n * (size_t)d);
  QXDoEBounds box;
  QXDoESampleAPI* s;
  uint64_t count = (uint64_t)n;
  char text[16];
  int j;
  for (j = 0; j < d; ++j) {
    lower[j] = 0.0;
    upper[j] = 1.0;
  }
  box.lower = lower;
  box.lowerStride = 1;
  box.upper = upper;
  box.upperStride = 1;
  sprintf(text, "%u", seed);
  QXDoEGeneratorAPIGetOptionsManager(g, &m);
  QXOptionsManagerSetOption(m, "QXDOE/Technique", "LHS");
  QXOptionsManagerSetOption(m, "QXDOE/Deterministic", "True");
  QXOptionsManagerSetOption(m, "QXDOE/Seed", text);
  s = QXDoEGeneratorAPIBatch(g, (uint64_t)n, (uint64_t)d, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, NULL);
  /* A short read also ends the process, so callers get n full rows and need no null check. */
  if (!s || !x || QXDoESampleRead(s, 0, &count, x, (uint64_t)d, 1, NULL) != 1 || count != (uint64_t)n) {
    fprintf(stderr, "the design of %d points failed\n", n);
    exit(1);
  }
  QXDoESampleRelease(s);
  QXDoEGeneratorAPIFree(g);
  return x;
}

/* Stores the pointers without copying, so x and y must outlive the sample. */
static _QXDFSample sample_of(const double* x, const double* y, int n, int d) {
  _QXDFSample s;
  memset(&s, 0, sizeof(s));
  s.size = (uint64_t)n;
  s.inputs = x;
  s.inputsRowStride = (uint64_t)d;
  s.inputsColumnStride = 1;
  s.outputs = y;
  s.outputsRowStride = 1;
  s.outputsColumnStride = 1;
  return s;
}

#endif

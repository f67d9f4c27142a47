/* What the verdict on a claim costs the caller: with the caller's gradients it asks for
   gradients, not for values to difference, and a refused claim on many variables costs
   evaluations in proportion to the entries that fail, not to the variables.
   sum (x_i - 2 (-1)^i)^2 + 1/2 sum (x_{i+1} - x_i)^2 on [-1, 1]^n from 0 under the
   conjugate gradients, with analytic gradients: the optimum holds every variable at a
   bound but none of the run's claims needs a difference of the objective. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "anvil/QXCore.h"
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"

static const QXOptSampleRecord no_designs = {NULL, NULL, NULL, NULL, NULL, 0};

typedef struct Counts {
  unsigned n;
  unsigned long values, gradients; /* points at which each was asked for */
} Counts;

static double target(unsigned i) { return i % 2 == 0 ? 2.0 : -2.0; }

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Counts* c = (Counts*)userData;
  unsigned k, j;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double* r = responses + (size_t)k * responseCount;
    const short* q = requested + (size_t)k * responseCount;
    short* done = returned + (size_t)k * responseCount;
    int gradient = 0;
    if (q[0]) {
      double f = 0;
      for (j = 0; j < c->n; ++j) {
        const double d = x[j] - target(j), e = j + 1 < c->n ? x[j + 1] - x[j] : 0;
        f += d * d + 0.5 * e * e;
      }
      r[0] = f, done[0] = 1;
      ++c->values;
    }
    for (j = 0; j < c->n; ++j)
      if (q[1 + j]) {
        double g = 2 * (x[j] - target(j));
        if (j + 1 < c->n) g -= x[j + 1] - x[j];
        if (j > 0) g += x[j] - x[j - 1];
        r[1 + j] = g, done[1 + j] = 1;
        gradient = 1;
      }
    c->gradients += (unsigned long)gradient;
  }
  return 1;
}

int main(void) {
  enum { kN = 2000 };
  static double x0[kN], boxes[kN][2];
  static const double* bounds[kN];
  static int rows[kN], columns[kN];
  Counts counts = {kN, 0, 0};
  QXOptSolverImpl* s = QXOptSolverNew(&counts);
  unsigned i;
  for (i = 0; i < kN; ++i) {
    boxes[i][0] = -1, boxes[i][1] = 1;
    bounds[i] = boxes[i];
    rows[i] = 0, columns[i] = (int)i;
  }
  CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Techniques", "[NCG]"), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, kN, x0, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 1, kN, rows, columns, 0, 0,
                                       NULL, NULL, NULL, NULL),
               1);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  fprintf(stderr, "status %d after %lu values and %lu gradients: %s\n", status_of(s), counts.values, counts.gradients,
          solver_message(s));
  CHECK_EQ_INT(status_of(s), 0);
  /* The solver's line searches ask for a value or two per gradient; the verdict none. */
  CHECK(counts.values <= 2 * counts.gradients + 10);
  /* Nor does the first claim's refusal cost a gradient per variable: the checks that only a
     design of few free variables can pass are not started on this one. */
  CHECK(counts.gradients < kN / 10);
  QXOptSolverFree(s);
  return check_summary();
}

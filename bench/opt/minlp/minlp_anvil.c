/* Ours through the C interface on the mixed-integer nonlinear benchmark: each instance of
   MINLPInstances.h with analytic gradients through the default policy. Prints one line per
   instance:
     runner  instance  n  optimum  evaluations  median-ms  status
   where evaluations count the points whose values or gradients the callback was asked for
   in the first repetition (later ones in the same process may differ: the nested solvers
   draw from the thread's random engine) and the optimum is the best feasible result
   design.
   minlp_anvil [repetitions] [instance...] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "MINLPInstances.h"
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"

typedef struct Run {
  const MinlpInstance* p;
  unsigned long evaluations;
} Run;

/* One row: f, the m rows, the n objective gradient entries, the m x n Jacobian. */
static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Run* r = (Run*)userData;
  const MinlpInstance* p = r->p;
  unsigned k, j;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double values[1 + MINLP_MAX_M + MINLP_MAX_N + MINLP_MAX_M * MINLP_MAX_N];
    values[0] = minlp_f(p, x, values + 1 + p->m);
    minlp_c(p, x, values + 1, values + 1 + p->m + p->n);
    for (j = 0; j < responseCount; ++j)
      if (requested[(size_t)k * responseCount + j]) {
        responses[(size_t)k * responseCount + j] = values[j];
        returned[(size_t)k * responseCount + j] = 1;
      }
  }
  r->evaluations += count;
  return 1;
}

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return 1e3 * (double)t.tv_sec + 1e-6 * (double)t.tv_nsec;
}

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* One solve: the best objective of the feasible results (converged or not dominated; NaN
   without one) through f, the status as the result. */
static int solve(Run* r, double* f) {
  const MinlpInstance* p = r->p;
  static const QXOptSampleRecord none = {NULL, NULL, NULL, NULL, NULL, 0};
  static double box[MINLP_MAX_N][2];
  static const double* bounds[MINLP_MAX_N];
  static unsigned hintVariables[MINLP_MAX_N], hintResponses[MINLP_MAX_M];
  static const char* typeNames[MINLP_MAX_N];
  static const char* typeValues[MINLP_MAX_N];
  static const char* linearNames[MINLP_MAX_M];
  static const char* linearValues[MINLP_MAX_M];
  static int objectiveRows[MINLP_MAX_N], objectiveColumns[MINLP_MAX_N];
  static int rows[MINLP_MAX_M * MINLP_MAX_N], columns[MINLP_MAX_M * MINLP_MAX_N];
  enum { kDesigns = 512 };
  static double xs[kDesigns * MINLP_MAX_N];
  double fs[kDesigns];
  int statuses[kDesigns], count = kDesigns, sSize = kDesigns, xSize = kDesigns * p->n, fSize = kDesigns, result, j;
  unsigned linear = 0;
  QXOptSolverImpl* s = QXOptSolverNew(r);
  for (j = 0; j < p->n; ++j) {
    box[j][0] = p->lo[j], box[j][1] = p->hi[j], bounds[j] = box[j];
    hintVariables[j] = (unsigned)j, typeNames[j] = "@QX/VariableType", typeValues[j] = "Integer";
    objectiveRows[j] = 0, objectiveColumns[j] = j;
  }
  for (j = 0; j < p->m * p->n; ++j) rows[j] = j / p->n, columns[j] = j % p->n;
  for (j = 0; j < p->m - p->quadratic; ++j, ++linear)
    hintResponses[j] = (unsigned)(1 + j), linearNames[j] = "@QXOpt/LinearityType", linearValues[j] = "Linear";
  QXOptSolverSetVariables(s, (unsigned)p->n, NULL, NULL, bounds, (unsigned)p->integers, hintVariables, typeNames,
                          typeValues, 0, NULL, NULL, NULL);
  QXOptSolverSetResponses(s, evaluate, 1, (unsigned)p->m, p->rlo, p->rhi, linear, hintResponses, linearNames,
                          linearValues, 1, (unsigned)p->n, objectiveRows, objectiveColumns, 1, (unsigned)(p->m * p->n),
                          rows, columns, NULL, NULL);
  QXOptSolverExecute(s, QXOptModeOptimization, &none);
  QXOptSolverGetStatus(s, &result);
  *f = NAN;
  if (QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, fs, &fSize, NULL, NULL, NULL, NULL, NULL, NULL,
                            NULL, NULL, NULL, NULL))
    for (j = 0; j < count && j < kDesigns; ++j)
      if ((statuses[j] == 0 || statuses[j] == 1) && !(fs[j] >= *f)) *f = fs[j];
  QXOptSolverFree(s);
  return result;
}

int main(int argc, char** argv) {
  const int reps = argc > 1 ? atoi(argv[1]) : 5;
  int i, k, a;
  for (i = 0; i < minlp_count(); ++i) {
    static Run r;
    double times[100], f = NAN;
    unsigned long first = 0;
    int status = -1, wanted = argc <= 2;
    for (a = 2; a < argc; ++a) wanted = wanted || strcmp(argv[a], minlp_table[i].name) == 0;
    if (!wanted) continue;
    r.p = &minlp_table[i];
    for (k = 0; k < reps && k < 100; ++k) {
      const double t0 = now_ms();
      r.evaluations = 0;
      status = solve(&r, &f);
      times[k] = now_ms() - t0;
      if (k == 0) first = r.evaluations;
    }
    qsort(times, (size_t)k, sizeof(double), compare);
    printf("anvil-c %-8s %3d  %.10g  %lu  %.3f  %d\n", r.p->name, r.p->n, f, first, times[k / 2], status);
  }
  return 0;
}

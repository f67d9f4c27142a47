/* The cost of a run through the public C interface on two problems whose verdict used to
   cost far more than the solver's own work, with analytic gradients and the default
   technique unless one is given:
   - "valley": sum_i (x_i - 2 (-1)^i)^2 + 1/2 sum_i (x_{i+1} - x_i)^2 on [-1, 1]^n from 0
     (bounds only: feasible directions up to about 5500 variables, conjugate gradients above;
     every other variable ends on a bound);
   - "pairs": sum_i (x_i - 1)^2 with the n / 2 constraints x_{2k} + x_{2k+1} <= 1 (n even),
     the variables free, from 0: every constraint is active at the optimum x = 1/2, so the
     multipliers of n / 2 active constraints are found at the design.
   One line per run:
     problem  n  technique  status  evaluations  gradient-evaluations  objective  seconds
   seconds being the wall time of QXOptSolverExecute (meaningful only on an otherwise quiet
   machine). It uses nothing but the C interface, so that the same source builds against any
   version of the library (scripts/bench-opt-verdict-cost.sh builds it against several).
   cost_anvil problem n [technique|default] [time-limit-seconds|0] [log] */
#define _POSIX_C_SOURCE 200809L
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum Problem { VALLEY, PAIRS };

typedef struct Run {
  unsigned n;
  enum Problem problem;
  long values, gradients;
} Run;

/* The objective at x; its gradient into g when g is not null. */
static double objective(const Run* run, const double* x, double* g) {
  const unsigned n = run->n;
  double f = 0;
  unsigned i;
  for (i = 0; i < n; ++i) {
    const double d = run->problem == VALLEY ? x[i] - (i % 2 == 0 ? 2.0 : -2.0) : x[i] - 1.0;
    f += d * d;
    if (g) g[i] = 2 * d;
  }
  if (run->problem == VALLEY)
    for (i = 0; i + 1 < n; ++i) {
      const double e = x[i + 1] - x[i];
      f += 0.5 * e * e;
      if (g) {
        g[i] -= e;
        g[i + 1] += e;
      }
    }
  return f;
}

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Run* run = (Run*)userData;
  const unsigned n = run->n, m = run->problem == PAIRS ? n / 2 : 0;
  double* g = malloc(n * sizeof *g);
  unsigned k, i;
  if (!g) return 0;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    const short* q = requested + (size_t)k * responseCount;
    double* r = responses + (size_t)k * responseCount;
    short* back = returned + (size_t)k * responseCount;
    int wantGradient = 0;
    double f;
    /* One row: the objective, the m constraints, n objective gradient entries, then the 2m
       constraint gradient entries (all 1). */
    for (i = 0; i < n; ++i) wantGradient |= q[1 + m + i];
    f = objective(run, x, wantGradient ? g : NULL);
    if (q[0]) {
      r[0] = f;
      back[0] = 1;
      ++run->values;
    }
    for (i = 0; i < m; ++i)
      if (q[1 + i]) {
        r[1 + i] = x[2 * i] + x[2 * i + 1];
        back[1 + i] = 1;
      }
    if (wantGradient) {
      for (i = 0; i < n; ++i) {
        r[1 + m + i] = g[i];
        back[1 + m + i] = 1;
      }
      ++run->gradients;
    }
    for (i = 0; i < 2 * m; ++i)
      if (q[1 + m + n + i]) {
        r[1 + m + n + i] = 1;
        back[1 + m + n + i] = 1;
      }
  }
  free(g);
  return 1;
}

static short printLine(int level, const char* text, void* userData) {
  (void)level;
  (void)userData;
  fprintf(stderr, "%s\n", text);
  return 1;
}

int main(int argc, char** argv) {
  const char* problemName = argc > 1 ? argv[1] : "pairs";
  const unsigned n = argc > 2 ? (unsigned)strtoul(argv[2], NULL, 10) : 300;
  const char* technique = argc > 3 && strcmp(argv[3], "default") != 0 ? argv[3] : NULL;
  const char* limit = argc > 4 && strcmp(argv[4], "0") != 0 ? argv[4] : NULL;
  const int logged = argc > 5 && strcmp(argv[5], "log") == 0;
  Run run = {0, PAIRS, 0, 0};
  double *x0, *x, *lower, *upper, *cl, *cu, f[8] = {0}, seconds, box[2];
  const double** bounds;
  int *rows, *columns, *crows, *ccolumns, status = -100, count = 8, statuses[8], sSize = 8, xSize, fSize = 8;
  unsigned m, i;
  struct timespec t0, t1;
  QXOptSolverImpl* s;
  QXOptionsManagerImpl* o;
  if (strcmp(problemName, "valley") == 0)
    run.problem = VALLEY;
  else if (strcmp(problemName, "pairs") != 0)
    return 2;
  if (n == 0 || (run.problem == PAIRS && n % 2 != 0)) return 2;
  run.n = n;
  m = run.problem == PAIRS ? n / 2 : 0;
  box[0] = run.problem == VALLEY ? -1.0 : -QXOptPositiveInfinity();
  box[1] = run.problem == VALLEY ? 1.0 : QXOptPositiveInfinity();
  x0 = calloc(n, sizeof *x0);
  x = malloc(8 * (size_t)n * sizeof *x);
  lower = malloc((m + 1) * sizeof *lower);
  upper = malloc((m + 1) * sizeof *upper);
  cl = lower;
  cu = upper;
  bounds = malloc(n * sizeof *bounds);
  rows = malloc(n * sizeof *rows);
  columns = malloc(n * sizeof *columns);
  crows = malloc((2 * m + 1) * sizeof *crows);
  ccolumns = malloc((2 * m + 1) * sizeof *ccolumns);
  if (!x0 || !x || !lower || !upper || !bounds || !rows || !columns || !crows || !ccolumns) return 3;
  for (i = 0; i < n; ++i) {
    bounds[i] = box;
    rows[i] = 0;
    columns[i] = (int)i;
  }
  for (i = 0; i < m; ++i) {
    cl[i] = -QXOptPositiveInfinity();
    cu[i] = 1.0;
    crows[2 * i] = crows[2 * i + 1] = (int)i;
    ccolumns[2 * i] = (int)(2 * i);
    ccolumns[2 * i + 1] = (int)(2 * i + 1);
  }
  xSize = 8 * (int)n;
  s = QXOptSolverNew(&run);
  o = QXOptSolverGetOptionsManager(s);
  if (technique) QXOptionsManagerSetOption(o, "QXOpt/Techniques", technique);
  if (limit) QXOptionsManagerSetOption(o, "QXOpt/TimeLimit", limit);
  if (logged) {
    QXOptionsManagerSetOption(o, "QXOpt/LogLevel", "Debug");
    QXOptSolverSetCallbacks(s, printLine, NULL);
  }
  QXOptSolverSetVariables(s, n, x0, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL);
  QXOptSolverSetResponses(s, evaluate, 1, m, cl, cu, 0, NULL, NULL, NULL, 1, n, rows, columns, m > 0, 2 * m,
                          m > 0 ? crows : NULL, m > 0 ? ccolumns : NULL, NULL, NULL);
  clock_gettime(CLOCK_MONOTONIC, &t0);
  QXOptSolverExecute(s, QXOptModeOptimization, NULL);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  seconds = (double)(t1.tv_sec - t0.tv_sec) + 1e-9 * (double)(t1.tv_nsec - t0.tv_nsec);
  QXOptSolverGetStatus(s, &status);
  if (!QXOptSolverGetResults(s, &count, statuses, &sSize, x, &xSize, f, &fSize, NULL, NULL, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL, NULL) ||
      count < 1)
    f[0] = NAN;
  printf("%s  %u  %s  %d  %ld  %ld  %.10g  %.3f\n", problemName, n, technique ? technique : "default", status,
         run.values, run.gradients, f[0], seconds);
  if (status != 0) {
    char message[512];
    size_t length = sizeof message;
    if (QXOptSolverGetLastError(s, message, &length)) fprintf(stderr, "%s\n", message);
  }
  QXOptSolverFree(s);
  free(x0);
  free(x);
  free(lower);
  free(upper);
  free(bounds);
  free(rows);
  free(columns);
  free(crows);
  free(ccolumns);
  return 0;
}

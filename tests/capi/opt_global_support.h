/* What the plain-C tests of the global searches share: a benchmark problem given to a
   solver, the best result of a run and the one-variable Rastrigin problem (in the form of
   the benchmark's problems). */
#ifndef ANVIL_TESTS_CAPI_OPT_GLOBAL_SUPPORT_H
#define ANVIL_TESTS_CAPI_OPT_GLOBAL_SUPPORT_H

#include <math.h>
#include <stdio.h>

#include "../../bench/opt/hs/HSProblems.h"
#include "anvil/QXOpt.h"
#include "check.h"

/* The requested responses of one design x of p (the objective, then its gradient). */
static inline void hs_respond(const HSProblem* p, const double* x, double* responses, const short* requested,
                              short* returned, unsigned responseCount) {
  double values[1 + HS_MAX_DIM];
  unsigned j;
  values[0] = p->f(p->n, x);
  p->g(p->n, x, values + 1);
  for (j = 0; j < responseCount && j < 1 + (unsigned)p->n; ++j)
    if (requested[j]) {
      responses[j] = values[j];
      returned[j] = 1;
    }
}

/* Gives s the problem p from its start: its box, and its objective answered by evaluate
   with the analytic gradient over every variable. */
static inline void hs_set_problem(QXOptSolverImpl* s, const HSProblem* p, QXOptEvaluateCallback evaluate) {
  static int rows[HS_MAX_DIM], columns[HS_MAX_DIM];
  double x0[HS_MAX_DIM];
  HSLayout layout;
  int i;
  hs_layout(p, &layout);
  p->start(p->n, x0);
  for (i = 0; i < p->n; ++i) rows[i] = 0, columns[i] = i;
  CHECK_EQ_INT(
      QXOptSolverSetVariables(s, (unsigned)p->n, x0, NULL, layout.bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 1, (unsigned)p->n, rows,
                                       columns, 0, 0, NULL, NULL, NULL, NULL),
               1);
}

/* The best result: its objective value (NAN without one) and point. */
static inline double best_result(QXOptSolverImpl* s, int n, double* x) {
  enum { kDesigns = 64 };
  static double xs[kDesigns * HS_MAX_DIM], fs[kDesigns];
  static int statuses[kDesigns];
  int count = kDesigns, sSize = kDesigns, xSize = kDesigns * n, fSize = kDesigns, k, j;
  double best = NAN;
  if (!QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, fs, &fSize, NULL, NULL, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL, NULL) ||
      count < 1 || count > kDesigns)
    return NAN;
  for (k = 0; k < count; ++k)
    if (isnan(best) || fs[k] < best) {
      best = fs[k];
      for (j = 0; x && j < n; ++j) x[j] = xs[k * n + j];
    }
  return best;
}

/* Rastrigin in one variable: 10 + x² − 10 cos(2πx), minimum 0 at 0, local minima near the
   integers (≈ 0.995 at ±1). */
static double rastrigin_f(int n, const double* x) {
  (void)n;
  return 10 + x[0] * x[0] - 10 * cos(2 * 3.14159265358979323846 * x[0]);
}
static void rastrigin_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 2 * x[0] + 20 * 3.14159265358979323846 * sin(2 * 3.14159265358979323846 * x[0]);
}
static void rastrigin_bounds(int n, double* l, double* u) {
  (void)n;
  l[0] = -5.12, u[0] = 5.12;
}
static void rastrigin_start(int n, double* x) {
  (void)n;
  x[0] = 4.0;
}
static const HSProblem rastrigin = {"RASTRIGIN1",    1,   rastrigin_f,      rastrigin_g, rastrigin_bounds,
                                    rastrigin_start, 0.0, HS_NO_CONSTRAINTS};

/* The run of technique on p reached p's global minimum within 1e-4 max(1, |f*|). */
static inline void check_global_minimum(QXOptSolverImpl* s, const HSProblem* p, const char* technique,
                                        unsigned long evaluations) {
  const double scale = fabs(p->optimum) > 1 ? fabs(p->optimum) : 1;
  const double f = best_result(s, p->n, NULL);
  int status = -100;
  QXOptSolverGetStatus(s, &status);
  fprintf(stderr, "  %s %-8s status %d, f = %.10g (f* = %.10g), evaluations %lu\n", technique, p->name, status, f,
          p->optimum, evaluations);
  CHECK(fabs(f - p->optimum) <= 1e-4 * scale);
}

#endif

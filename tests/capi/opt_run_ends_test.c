/* How runs end at their optimum: a solver that stops there without claiming convergence
   ends with status 0 where the design passes the first-order test, and a design beside a
   region where the objective is undefined is judged on the side where it is defined. An
   objective with a finite floor that the run nears (its falls shrinking) is never called
   unbounded below, however far it fell relative to its start.
     capi_opt_run_ends [group]
   runs one group of rows (all without one). */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "opt_hs_runs.h"

/* HS30: x0^2 + x1^2 + x2^2 with x0^2 + x1^2 >= 1 on [1, 10] x [-10, 10]^2, from (1, 1, 1);
   f* = 1 at (1, 0, 0). */
static double hs30_f(int n, const double* x) {
  (void)n;
  return x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
}
static void hs30_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 2 * x[0], g[1] = 2 * x[1], g[2] = 2 * x[2];
}
static void hs30_bounds(int n, double* l, double* u) {
  (void)n;
  l[0] = 1, u[0] = 10, l[1] = l[2] = -10, u[1] = u[2] = 10;
}
static void hs30_start(int n, double* x) {
  (void)n;
  x[0] = x[1] = x[2] = 1;
}
static void hs30_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[0] * x[0] + x[1] * x[1];
}
static void hs30_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = 2 * x[0], j[1] = 2 * x[1], j[2] = 0;
}
static void hs30_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = 1, u[0] = HS_INF;
}

/* (x0 - 1)^2 + (x1 - 1)^2, NaN where x0 > 1, free, from (1, 1): its minimum 0 at (1, 1) is on
   the edge of the region where it is undefined. */
static void edge_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = 1;
}
static double edge_f(int n, const double* x) {
  (void)n;
  if (x[0] > 1) return NAN;
  return (x[0] - 1) * (x[0] - 1) + (x[1] - 1) * (x[1] - 1);
}
static void edge_g(int n, const double* x, double* g) {
  (void)n;
  if (x[0] > 1) {
    g[0] = g[1] = NAN;
    return;
  }
  g[0] = 2 * (x[0] - 1), g[1] = 2 * (x[1] - 1);
}

/* 1e6 (x1 - x0^2)^2 + (1 - x0)^2, free, from (0.5, 0.25): f* = 0 at (1, 1). */
static double valley_f(int n, const double* x) {
  const double t = x[1] - x[0] * x[0], u = 1 - x[0];
  (void)n;
  return 1e6 * t * t + u * u;
}
static void valley_g(int n, const double* x, double* g) {
  const double t = x[1] - x[0] * x[0], u = 1 - x[0];
  (void)n;
  g[0] = -4e6 * x[0] * t - 2 * u, g[1] = 2e6 * t;
}
static void valley_start(int n, double* x) {
  (void)n;
  x[0] = 0.5, x[1] = 0.25;
}
static const HSProblem kHS30 = {"HS30", 3,      hs30_f, hs30_g,  hs30_bounds, hs30_start, 1.0,
                                1,      hs30_c, hs30_j, hs30_cb, 0,           0};
static const HSProblem kEdge = {"EDGE", 2, edge_f, edge_g, hs_free, edge_start, 0.0, HS_NO_CONSTRAINTS};
static const HSProblem kValley = {"VALLEY", 2, valley_f, valley_g, hs_free, valley_start, 0.0, HS_NO_CONSTRAINTS};

/* Each row ends with status 0 at f* (brought back to the problem's units). */
typedef struct EndRow {
  int group;
  const HSProblem* p;
  const char* techniques;
  int analytic;
  double weight, shift; /* the objective as given: weight f + shift */
} EndRow;

static const EndRow kRows[] = {
    /* Solvers that end at the optimum from the standard start without claiming it: the
       conjugate gradients on HS3 + 1e8 ("the point is not converged"), feasible directions on
       HS30 times 1e-8 ("stopped without converging"). */
    {1, &hs_set_b[2], "[NCG]", 0, 1, 1e8},
    {1, &kHS30, "[FD]", 1, 1e-8, 0},
    /* The minimum on the edge of the undefined region, from the minimum itself, differenced
       ("stopped without converging, with NaN values of the responses"). */
    {2, &kEdge, NULL, 0, 1, 0},
    {2, &kEdge, "[FD]", 0, 1, 0},
};

/* The first design the run delivered and its value; 0 without one. */
static int any_result(QXOptSolverImpl* s, int n, double* x, double* f) {
  static double xs[64 * HS_MAX_DIM], fs[64];
  static int statuses[64];
  int count = 64, sSize = 64, xSize = 64 * n, fSize = 64, i;
  if (!QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, fs, &fSize, NULL, NULL, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL, NULL) ||
      count < 1 || count > 64)
    return 0;
  for (i = 0; i < n; ++i) x[i] = xs[i];
  *f = fs[0];
  return 1;
}

static void run_row(const EndRow* r) {
  const double affine[2] = {r->weight, r->shift};
  Caller caller = {r->p, NULL, 0, 0, NULL, 0, 0, NULL};
  QXOptSolverImpl* s;
  double x[HS_MAX_DIM], reported = NAN, f;
  int status, found, ok;
  caller.affine = affine;
  s = make_solver_with(&caller, r->techniques, r->analytic, NULL, NULL);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  status = status_of(s);
  found = first_result(s, r->p->n, x, &reported);
  if (!found && any_result(s, r->p->n, x, &reported)) found = -1;
  f = found ? (reported - r->shift) / r->weight : NAN;
  ok = status == 0 && found == 1 && fabs(f - r->p->optimum) <= 1e-5 * fmax(1, fabs(r->p->optimum));
  if (!ok)
    fprintf(stderr, "  %s, %s, %s, %g f + %g: status %d, f = %.10g (f* = %g) at x0 = %.10g, %lu evaluations: %s\n",
            r->p->name, r->techniques ? r->techniques : "default", r->analytic ? "analytic" : "differenced", r->weight,
            r->shift, status, f, r->p->optimum, found ? x[0] : NAN, caller.evaluations, solver_message(s));
  CHECK(ok);
  QXOptSolverFree(s);
}

/* Each row's objective has a finite floor that the run nears with shrinking falls, after a
   first fall tiny beside the rest: it ends with status 0, or with status 1 for a cause other
   than an unbounded objective; no message says it is unbounded below. */
static const EndRow kFloorRows[] = {
    /* A steep valley whose first step probes its floor; the falls after it are orders of
       magnitude larger and shrink toward f* = 0. */
    {3, &kValley, "[Powell]", 0, 1, 0},
    /* A scale so small that every fall of HS3 lies orders of magnitude below its start. */
    {3, &hs_set_b[2], NULL, 0, 1e-8, 0},
    {3, &hs_set_b[2], "[FD]", 0, 1e-8, 0},
};

static void run_floor_row(const EndRow* r) {
  const double affine[2] = {r->weight, r->shift};
  Caller caller = {r->p, NULL, 0, 0, "unbounded below", 0, 0, NULL};
  QXOptSolverImpl* s;
  double x[HS_MAX_DIM], reported = NAN;
  const char* message;
  int status, ok;
  caller.affine = affine;
  s = make_solver_with(&caller, r->techniques, r->analytic, NULL, NULL);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  status = status_of(s);
  message = solver_message(s);
  if (!first_result(s, r->p->n, x, &reported)) any_result(s, r->p->n, x, &reported);
  ok = !caller.seen && (status == 0 || (status == 1 && !strstr(message, "unbounded")));
  if (!ok)
    fprintf(stderr, "  %s, %s, %s, %g f + %g: status %d, f = %.10g (f* = %g), %lu evaluations: %s\n", r->p->name,
            r->techniques ? r->techniques : "default", r->analytic ? "analytic" : "differenced", r->weight, r->shift,
            status, (reported - r->shift) / r->weight, r->p->optimum, caller.evaluations, message);
  CHECK(ok);
  QXOptSolverFree(s);
}

int main(int argc, char** argv) {
  const int group = argc > 1 ? atoi(argv[1]) : 0;
  size_t i;
  for (i = 0; i < sizeof kRows / sizeof *kRows; ++i)
    if (group == 0 || kRows[i].group == group) run_row(&kRows[i]);
  for (i = 0; i < sizeof kFloorRows / sizeof *kFloorRows; ++i)
    if (group == 0 || kFloorRows[i].group == group) run_floor_row(&kFloorRows[i]);
  return check_summary();
}

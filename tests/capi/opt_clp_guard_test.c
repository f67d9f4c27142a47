/* Constrained problems with variables given in other units (the caller's y_i with
   x_i = unit_i y_i): the linear and quadratic subproblems of the solvers then hold
   coefficients of 1e6 to 1e30 and beyond and steps of sizes 1e-6 and 1 side by side, on
   which the simplex code stops the process (an assertion) or writes outside its arrays.
   Every run is made in this process and must come back with a status and a message:
   status 0 only at the problem's optimum, else status 1 or a failure the library reports. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "opt_hs_runs.h"

/* The problem being run, seen in the caller's units: x_i = unit[i] y_i. */
static const HSProblem* g_base;
static double g_unit[HS_MAX_DIM];

static void to_problem(int n, const double* y, double* x) {
  for (int i = 0; i < n; ++i) x[i] = g_unit[i] * y[i];
}
static double units_f(int n, const double* y) {
  double x[HS_MAX_DIM] = {0};
  to_problem(n, y, x);
  return g_base->f(n, x);
}
static void units_g(int n, const double* y, double* g) {
  double x[HS_MAX_DIM] = {0};
  to_problem(n, y, x);
  g_base->g(n, x, g);
  for (int i = 0; i < n; ++i) g[i] *= g_unit[i];
}
static void units_c(int n, const double* y, double* c) {
  double x[HS_MAX_DIM] = {0};
  to_problem(n, y, x);
  g_base->c(n, x, c);
}
static void units_j(int n, const double* y, double* j) {
  double x[HS_MAX_DIM] = {0};
  to_problem(n, y, x);
  g_base->jacobian(n, x, j);
  for (int r = 0; r < g_base->m; ++r)
    for (int i = 0; i < n; ++i) j[r * n + i] *= g_unit[i];
}
static void units_bounds(int n, double* l, double* u) {
  g_base->bounds(n, l, u);
  for (int i = 0; i < n; ++i) {
    if (l[i] > -HS_INF) l[i] /= g_unit[i];
    if (u[i] < HS_INF) u[i] /= g_unit[i];
  }
}
static void units_start(int n, double* y) {
  g_base->start(n, y);
  for (int i = 0; i < n; ++i) y[i] /= g_unit[i];
}

/* The problem of that name with its first variable in units of scale, or every variable
   where all is set. */
static HSProblem in_units(const char* name, double scale, int all) {
  HSProblem p = *problem_named(name);
  g_base = problem_named(name);
  for (int i = 0; i < HS_MAX_DIM; ++i) g_unit[i] = all || i == 0 ? scale : 1;
  p.f = units_f, p.g = units_g, p.c = units_c, p.jacobian = units_j;
  p.bounds = units_bounds, p.start = units_start;
  return p;
}

typedef struct GuardCase {
  const char* problem;
  const char* techniques; /* NULL: the default policy */
  int analytic;
  double unit; /* of the first variable, or of every one where all is set */
  int all;
  const char* evaluations; /* the run's budget, NULL for none */
  const char* intensity;   /* "QXOpt/GlobalPhaseIntensity", NULL for the default */
} GuardCase;

/* Each of these stopped the process: the first eight on an objective coefficient of 1e25 or
   more in the simplex code; HS41 on a row whose working bounds the simplex code crossed in a
   presolved solve of a program solved before; HS34, in every variable, by a write before an
   array of a presolved solve where costs of 1e13 met entries of 2e-12 (the heap found
   corrupted at a free) within a budget of 25 values, at a global intensity of 0.1. */
static const GuardCase kCases[] = {
    {"HS39", "[SQP]", 1, 1e6, 0, NULL, NULL},  {"HS39", "[SQP]", 0, 1e6, 0, NULL, NULL},
    {"HS39", NULL, 0, 1e6, 0, NULL, NULL},     {"HS39", "[SQ2P]", 0, 1e6, 0, NULL, NULL},
    {"HS43", "[MoM]", 0, 1e6, 0, NULL, NULL},  {"HS100", "[MoM]", 0, 1e6, 0, NULL, NULL},
    {"HS113", "[MoM]", 1, 1e6, 0, NULL, NULL}, {"HS113", "[MoM]", 0, 1e6, 0, NULL, NULL},
    {"HS41", "[SQP]", 0, 1e6, 0, NULL, NULL},  {"HS34", "[MS]", 1, 1e6, 1, "25", "0.1"},
};

/* The design of status 0, else the first one, in y, and its value; 0 without one. */
static int reported_design(QXOptSolverImpl* s, int n, double* y, double* f) {
  enum { kDesigns = 64 };
  static double ys[kDesigns * HS_MAX_DIM], fs[kDesigns];
  static int statuses[kDesigns];
  int count = kDesigns, best = 0;
  if (!QXOptSolverGetResults(s, &count, statuses, NULL, ys, NULL, fs, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL) ||
      count < 1 || count > kDesigns)
    return 0;
  for (int k = count - 1; k >= 0; --k)
    if (statuses[k] == 0) best = k;
  for (int i = 0; i < n; ++i) y[i] = ys[best * n + i];
  *f = fs[best];
  return statuses[best] == 0 ? 2 : 1;
}

/* HS34 in every variable in units of 1e6 under the multistart from its start, analytic, with
   no budget: about 60 points. Its global stage minimizes its search criterion on the
   surrogate models from each guess in nested solves (SQP, a feasibility restoration through
   SQP again, whose relaxed programs the method of multipliers and conjugate gradients
   solve), 1 to 3 s of the library's own work per point; one of them ends with an internal
   error, which ends the run. The run's message says what failed, not an internal error. */
static void test_a_failed_multistart_is_named(void) {
  const HSProblem p = in_units("HS34", 1e6, 1);
  Caller caller = {&p, NULL, 0, 0, NULL, 0, 0, NULL};
  QXOptSolverImpl* s = make_solver_within(&caller, "[MS]", 1, NULL, NULL, NULL);
  char message[1024];
  int status;
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  status = status_of(s);
  last_error(s, message, sizeof message);
  fprintf(stderr, "HS34 [MS] (analytic, units 1e6): status %d, %lu points: %s\n", status, caller.evaluations, message);
  CHECK(status == 0 || status == 1);
  CHECK(strstr(message, "INTERNAL_ERROR") == NULL);
  CHECK(strstr(message, "Internal error") == NULL);
  if (status == 1 && strstr(message, "MultiStartPI"))
    CHECK(strstr(message, "the minimization of its search criterion on the surrogate models failed") != NULL);
  CHECK(caller.evaluations <= 400);
  QXOptSolverFree(s);
}

/* capi_opt_clp_guard [case | ms | ms_named]: every case but the multistart one, which takes
   half a minute (its solvers' own work after the program that stopped the process), or the
   one of that index, or the multistart one, or the multistart run without a budget (two to
   five minutes). */
int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "ms_named") == 0) {
    test_a_failed_multistart_is_named();
    return check_summary();
  }
  const int ms = argc > 1 && strcmp(argv[1], "ms") == 0, only = argc > 1 && !ms ? atoi(argv[1]) : -1;
  for (int k = 0; k < (int)(sizeof kCases / sizeof *kCases); ++k) {
    const GuardCase* c = &kCases[k];
    const int multistart = c->techniques && strcmp(c->techniques, "[MS]") == 0;
    if (only >= 0 ? k != only : multistart != ms) continue;
    const HSProblem p = in_units(c->problem, c->unit, c->all);
    const double scale = fabs(p.optimum) > 1 ? fabs(p.optimum) : 1;
    Caller caller = {&p, NULL, 0, 0, NULL, 0, 0, NULL};
    QXOptSolverImpl* s =
        make_solver_within(&caller, c->techniques, c->analytic, c->intensity ? "QXOpt/GlobalPhaseIntensity" : NULL,
                           c->intensity, c->evaluations);
    double y[HS_MAX_DIM], f = NAN;
    int status, found;
    char message[512];
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    status = status_of(s);
    last_error(s, message, sizeof message);
    found = reported_design(s, p.n, y, &f);
    fprintf(stderr, "%s %s (%s): status %d, f = %.10g, violation %g, %lu evaluations: %s\n", p.name,
            c->techniques ? c->techniques : "default", c->analytic ? "analytic" : "differenced", status, f,
            found ? hs_violation(&p, y) : NAN, caller.evaluations, message);
    /* Status 2: an internal failure of a run that found no feasible design. */
    CHECK(status == 0 || status == 1 || status == 2);
    CHECK(message[0] != '\0');
    if (status == 0) {
      CHECK(found == 2);
      CHECK(fabs(f - p.optimum) <= 1e-5 * scale);
      CHECK(hs_violation(&p, y) <= 1e-6);
    }
    QXOptSolverFree(s);
  }
  return check_summary();
}

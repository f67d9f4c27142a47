/* A run that iterates long in nested sub-problems: HS72 from its far start (0.001, 0.001,
   0.001, 0.001) under the default techniques, with analytic gradients. The second SQP
   method solves a descent sub-problem and, at infeasible iterates, a restoration through a
   local QP, each in many nested iterations per evaluation of the problem. Those iterations
   must not hand the run's optimal set to the front end as a result: each such delivery
   walks and copies a set that grows with the run. The test counts the deliveries of designs
   that the optimizer logs with "/QxOptimizer/report_final_result". */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "opt_hs_runs.h"

/* HS72: min 1 + sum x_i, 4/x0 + 2.25/x1 + 1/x2 + 0.25/x3 <= 0.0401,
   0.16/x0 + 0.36/x1 + 0.64/x2 + 0.64/x3 <= 0.010085, 0.001 <= x_i <= (4 - i) 1e5. */
static const double hs72_a[2][4] = {{4, 2.25, 1, 0.25}, {0.16, 0.36, 0.64, 0.64}};
static double hs72_f(int n, const double* x) {
  (void)n;
  return 1 + x[0] + x[1] + x[2] + x[3];
}
static void hs72_g(int n, const double* x, double* g) {
  int i;
  (void)x;
  for (i = 0; i < n; ++i) g[i] = 1;
}
static void hs72_bounds(int n, double* l, double* u) {
  int i;
  for (i = 0; i < n; ++i) l[i] = 0.001, u[i] = (4 - i) * 1e5;
}
static void hs72_far_start(int n, double* x) {
  int i;
  for (i = 0; i < n; ++i) x[i] = 0.001;
}
static void hs72_c(int n, const double* x, double* c) {
  int r, i;
  for (r = 0; r < 2; ++r)
    for (c[r] = 0, i = 0; i < n; ++i) c[r] += hs72_a[r][i] / x[i];
}
static void hs72_j(int n, const double* x, double* j) {
  int r, i;
  for (r = 0; r < 2; ++r)
    for (i = 0; i < n; ++i) j[r * n + i] = -hs72_a[r][i] / (x[i] * x[i]);
}
static void hs72_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = l[1] = -HS_INF;
  u[0] = 0.0401;
  u[1] = 0.010085;
}

/* What the log said of the results handed over: reports in all, and those with designs
   (the log callback's user data is the solver's, the caller of the evaluations). */
static int reports = 0, reports_with_designs = 0;

static short count_deliveries(int level, const char* text, void* userData) {
  const char* at = strstr(text, "Number of reported points ");
  (void)level;
  (void)userData;
  if (strstr(text, "FINAL RESULT")) ++reports;
  if (at && atoi(at + strlen("Number of reported points ")) > 0) ++reports_with_designs;
  return 1;
}

static void test_nested_iterations_deliver_no_results(void) {
  const HSProblem p = {"HS72", 4,       hs72_f, hs72_g, hs72_bounds, hs72_far_start, 727.67937, 2, hs72_c,
                       hs72_j, hs72_cb, 0,      0};
  Caller caller = {&p, NULL, 0, 0, NULL, 0, 0, NULL};
  /* A budget of 1000 evaluations of each response: about 3800 evaluated points, past the
     first few thousand, where the optimal set starts to grow. */
  QXOptSolverImpl* s = make_solver_within(&caller, NULL, 1, "/QxOptimizer/report_final_result", "1", "1000");
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, count_deliveries, NULL), 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  CHECK(caller.evaluations > 3000);
  CHECK(reports >= 1);
  /* The run's own final report, and no other, hands designs over. */
  CHECK(reports_with_designs <= 1);
  if (reports_with_designs > 1 || caller.evaluations <= 3000)
    fprintf(stderr, "  %d reports with designs of %d, %lu evaluations\n", reports_with_designs, reports,
            caller.evaluations);
  QXOptSolverFree(s);
}

int main(void) {
  test_nested_iterations_deliver_no_results();
  return check_summary();
}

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

/* Values of each response asked for, and the count past which a run counts as endless: the
   watcher stops it there, so that a run without an end fails the test soon. */
static unsigned long asked[3];
static void count_asked(const double* x, const short* requested, unsigned responseCount) {
  unsigned r;
  (void)x;
  for (r = 0; r < 3 && r < responseCount; ++r)
    if (requested[r]) ++asked[r];
}
static short stop_an_endless_run(short flag, short force, QXOptSolverImpl* solver, void* userData) {
  (void)flag;
  (void)force;
  (void)solver;
  (void)userData;
  return asked[0] > 50000 || asked[1] > 50000 ? 0 : 1;
}

static int heuristic_lines = 0;
static short count_heuristic_line(int level, const char* text, void* userData) {
  (void)level;
  (void)userData;
  if (strstr(text, "The heuristic limit is 25000 evaluations of each response without a limit")) ++heuristic_lines;
  return 1;
}

/* The same run without any evaluation limit went on for SQ2P's 100,000 iterations (about
   305,000 values, 20 to 60 minutes): it ends within the heuristic budget of a run without a
   limit, 5000 (n + 1) values of each response, at least 20000, and says so. Still without a
   feasible design there (each restoration reduces the violation by about 0.02 %), it ends
   with 2. */
static void test_a_run_without_a_limit_ends_within_the_heuristic_budget(void) {
  static const char* const message =
      "The optimizer spent its heuristic budget of 25000 evaluations of a response (no evaluation limit was set; "
      "5000 (n + 1) for n design variables, at least 20000) before converging.";
  const HSProblem p = {"HS72", 4,       hs72_f, hs72_g, hs72_bounds, hs72_far_start, 727.67937, 2, hs72_c,
                       hs72_j, hs72_cb, 0,      0};
  Caller caller = {&p, NULL, 0, 0, NULL, 0, 0, NULL};
  QXOptSolverImpl* s = make_solver_within(&caller, NULL, 1, NULL, NULL, NULL);
  int status;
  hs_observe = count_asked;
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, count_heuristic_line, stop_an_endless_run), 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  status = status_of(s);
  CHECK(status == 1 || status == 2);
  CHECK_EQ_STR(solver_message(s), message);
  CHECK_EQ_INT(heuristic_lines, 1);
  CHECK(asked[0] <= 25000 && asked[1] <= 25000 && asked[2] <= 25000);
  CHECK(asked[0] >= 24000 || asked[1] >= 24000);
  fprintf(stderr, "  status %d, %lu values of f, %lu and %lu of the constraints, %lu points: %s\n", status, asked[0],
          asked[1], asked[2], caller.evaluations, solver_message(s));
  hs_observe = NULL;
  QXOptSolverFree(s);
}

/* capi_opt_far_start [heuristic]: the deliveries of the nested iterations, or the run
   without a limit (25000 values of each response, minutes). */
int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "heuristic") == 0)
    test_a_run_without_a_limit_ends_within_the_heuristic_budget();
  else
    test_nested_iterations_deliver_no_results();
  return check_summary();
}

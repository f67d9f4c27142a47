/* The messages of runs that end with status 1: one that an optimizer's own failure ended
   after it had found a feasible design delivers that design, and the message says that the
   failure came after it (not "Unable to find a feasible starting point" or a bare internal
   error beside a feasible result); one whose objective is bounded below is never called
   unbounded, whatever the variables' units. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "opt_hs_runs.h"

static void start_at_5(int n, double* x) {
  int i;
  for (i = 0; i < n; ++i) x[i] = 5;
}

/* HS77 under "[FD]" with analytic gradients from (5, ..., 5): a nested search for a
   feasible point fails (an internal error) after the run found feasible designs, at the
   constraints tolerances 1e-8 (the restoration after a refinement, after 1077 points) and
   1e-5 (the search for a feasible start). */
static void test_a_failure_after_a_feasible_design_names_it(void) {
  static const char* const tolerances[] = {"1e-8", "1e-5"};
  const HSProblem* base = problem_named("HS77");
  HSProblem p;
  size_t t;
  CHECK(base != NULL);
  if (!base) return;
  p = *base;
  p.start = start_at_5;
  for (t = 0; t < sizeof tolerances / sizeof *tolerances; ++t) {
    enum { kDesigns = 64 };
    double xs[kDesigns * HS_MAX_DIM], fs[kDesigns];
    int statuses[kDesigns], count = kDesigns, ok;
    Caller caller = {&p, NULL, 0, 0, NULL, 0, 0, NULL};
    QXOptSolverImpl* s = make_solver_with(&caller, "[FD]", 1, "QXOpt/ConstraintsTolerance", tolerances[t]);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, xs, NULL, fs, NULL, NULL, NULL, NULL, NULL, NULL,
                                       NULL, NULL, NULL, NULL, NULL),
                 1);
    /* Where the run ends with 1, a feasible design is its result, and the message says the
       failure came after it, in the solver's own words: no internal status number (at 1e-8
       the restoration's nested search fails after a refinement left the point infeasible). */
    ok = status_of(s) != 1 || (count >= 1 && strstr(solver_message(s), "after it had found a feasible design") &&
                               !strstr(solver_message(s), "ended with status") &&
                               (strstr(solver_message(s), "Unable to find feasible point") ||
                                strstr(solver_message(s), "Unable to get optimal descent") ||
                                strstr(solver_message(s), "Unable to find a feasible starting point")));
    if (!ok)
      fprintf(stderr, "  HS77 [FD] at %s: status %d, %d designs, f = %.8g, %lu evaluations: %s\n", tolerances[t],
              status_of(s), count, count >= 1 ? fs[0] : NAN, caller.evaluations, solver_message(s));
    CHECK(ok);
    /* The run does end with 1 (no false claim, no lost design). */
    CHECK_EQ_INT(status_of(s), 1);
    QXOptSolverFree(s);
  }
}

/* max_i |x_i - c_i| + 0.1 sum_i (x_i - c_i), c = (1, -2, 0.5), free, from 0, with every
   variable in units of 1e-6 (the solver's y = x / 1e-6): bounded below (f* = 0 at c), yet in
   these units the solver's first steps fall by 1e-13 and its later ones by orders of
   magnitude more on the way down, before they die away near the kinks (f fell from 2.05 to
   0.237, by 1.63, 0.01, 0.13 and 0.04 over the quarters of its records). */
static const double kKinkCenter[3] = {1, -2, 0.5};
static double kink_in_units_f(int n, const double* y) {
  double largest = 0, sum = 0;
  int i;
  for (i = 0; i < n; ++i) {
    const double d = 1e-6 * y[i] - kKinkCenter[i];
    largest = fmax(largest, fabs(d));
    sum += d;
  }
  return largest + 0.1 * sum;
}
static void kink_in_units_g(int n, const double* y, double* g) {
  double largest = -1;
  int i, at = 0;
  for (i = 0; i < n; ++i) {
    const double d = 1e-6 * y[i] - kKinkCenter[i];
    if (fabs(d) > largest) largest = fabs(d), at = i;
    g[i] = 0.1e-6;
  }
  g[at] += 1e-6 * y[at] - kKinkCenter[at] >= 0 ? 1e-6 : -1e-6;
}
/* sum_i q_i (x_i - 1)^2 / 2, q_i = 10^(6 i / 9) (n = 10, condition 1e6, f* = 0), free, from
   0, with every variable in units of 1e-6: "[NLS]" sets out with steps whose falls grow by
   orders of magnitude while the objective has fallen by 0.2 % of its value at the start
   (from 637303 to 635921 over 65 records, the slope there still 0.9994 of the mean fall). */
static double quadratic_in_units_f(int n, const double* y) {
  double s = 0;
  int i;
  for (i = 0; i < n; ++i) {
    const double d = 1e-6 * y[i] - 1;
    s += 0.5 * pow(10.0, 6.0 * i / 9.0) * d * d;
  }
  return s;
}
static void quadratic_in_units_g(int n, const double* y, double* g) {
  int i;
  for (i = 0; i < n; ++i) g[i] = 1e-6 * pow(10.0, 6.0 * i / 9.0) * (1e-6 * y[i] - 1);
}
typedef struct BoundedRun {
  HSProblem problem;
  const char* technique;
  int analytic;
} BoundedRun;
static void test_a_bounded_objective_in_small_units_is_not_unbounded(void) {
  static const BoundedRun runs[] = {
      {{"max kink, units 1e-6", 3, kink_in_units_f, kink_in_units_g, hs_free, hs_zero_start, 0.0, HS_NO_CONSTRAINTS},
       NULL,
       0},
      {{"max kink, units 1e-6", 3, kink_in_units_f, kink_in_units_g, hs_free, hs_zero_start, 0.0, HS_NO_CONSTRAINTS},
       "[FD]",
       0},
      {{"quadratic, units 1e-6", 10, quadratic_in_units_f, quadratic_in_units_g, hs_free, hs_zero_start, 0.0,
        HS_NO_CONSTRAINTS},
       "[NLS]",
       1},
  };
  size_t t;
  for (t = 0; t < sizeof runs / sizeof *runs; ++t) {
    const BoundedRun* r = &runs[t];
    Caller caller = {&r->problem, NULL, 0, 0, NULL, 0, 0, NULL};
    QXOptSolverImpl* s =
        make_solver_within(&caller, r->technique, r->analytic, "QXOpt/ConstraintsTolerance", "1e-5", "20000");
    int ok;
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    ok = strstr(solver_message(s), "unbounded") == NULL;
    if (!ok)
      fprintf(stderr, "  %s, %s, %s: status %d after %lu evaluations: %s\n", r->problem.name,
              r->technique ? r->technique : "default", r->analytic ? "analytic" : "differenced", status_of(s),
              caller.evaluations, solver_message(s));
    CHECK(ok);
    QXOptSolverFree(s);
  }
}

int main(void) {
  test_a_failure_after_a_feasible_design_names_it();
  test_a_bounded_objective_in_small_units_is_not_unbounded();
  return check_summary();
}

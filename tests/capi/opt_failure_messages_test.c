/* The message of a run that an optimizer's own failure ended after it had found a feasible
   design: the run ends with status 1 and delivers that design, and the message says that the
   failure came after it (not "Unable to find a feasible starting point" or a bare internal
   error beside a feasible result). */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "opt_hs_runs.h"

static void start_at_5(int n, double* x) {
  int i;
  for (i = 0; i < n; ++i) x[i] = 5;
}

/* HS77 under "[FD]" with analytic gradients from (5, ..., 5): the nested search for a
   feasible start fails (an internal error) after the run found feasible designs, at the
   constraints tolerances 1e-8 and 1e-5. */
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
       failure came after it. */
    ok = status_of(s) != 1 || (count >= 1 && strstr(solver_message(s), "after it had found a feasible design"));
    if (!ok)
      fprintf(stderr, "  HS77 [FD] at %s: status %d, %d designs, f = %.8g, %lu evaluations: %s\n", tolerances[t],
              status_of(s), count, count >= 1 ? fs[0] : NAN, caller.evaluations, solver_message(s));
    CHECK(ok);
    /* The run does end with 1 (no false claim, no lost design). */
    CHECK_EQ_INT(status_of(s), 1);
    QXOptSolverFree(s);
  }
}

int main(void) {
  test_a_failure_after_a_feasible_design_names_it();
  return check_summary();
}

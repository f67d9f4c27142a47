/* Feasible directions end to end through the C interface: its rows of the technique x
   problem table over set N (the benchmark's problems header: nonlinear constraints) and
   set Q (quadratic objectives, linear constraints) through "QXOpt/Techniques" = "[FD]",
   with analytic and with numerical gradients, and the default policy's rows over the same
   sets. */
#define _POSIX_C_SOURCE 200112L
#include "opt_hs_runs.h"

/* HS77 from (20, 20, 20, 20, 20): the search for a feasible start fails inside its own
   solver (status INTERNAL_ERROR), and the run's message says that, not only that the
   optimizer ended with an internal status. */
static void far_start(int n, double* x) {
  int i;
  for (i = 0; i < n; ++i) x[i] = 20;
}
static void check_a_failed_start_search_is_named(void) {
  HSProblem p = *problem_named("HS77");
  Caller caller = {NULL, NULL, 0, 0, NULL, 0, 0, NULL};
  char message[512];
  QXOptSolverImpl* s;
  p.start = far_start;
  caller.p = &p;
  s = make_solver_with(&caller, "[FD]", 1, NULL, NULL);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  CHECK(status_of(s) != 0);
  last_error(s, message, sizeof message);
  printf("HS77 from 20 under [FD]: status %d, %lu points: %s\n", status_of(s), caller.evaluations, message);
  CHECK(strstr(message, "Internal error") == NULL);
  CHECK(strstr(message, "feasible starting point") != NULL);
  QXOptSolverFree(s);
}

/* "default" and "default_numerical" run set N through the default policy with analytic and
   with numerical gradients, "default_q" set Q with both; "1" and "2" the first and second
   half of set N through "[FD]" with analytic gradients, "n1" and "n2" with numerical ones,
   "q" set Q with both, "far" a start the search for a feasible start fails from: ten processes, so none runs for
   minutes under the sanitizers. */
int main(int argc, char** argv) {
  /* On HS106 the descent engine finds almost no descent at f = 12716.8 (f* = 7049.25), where
     the KKT estimate still sees a steep one: the run ends improved (status 1), not
     converged. HS113 is reached, in seconds under the sanitizers too. */
  static const char* const unreached[] = {"HS43", "HS106", NULL};
  /* With differenced gradients HS39 ends infeasible (status 2; by itself after 912
     evaluations, the last hundreds of them taking seconds, so its budget ends it earlier),
     HS42 improved but stopped (status 1, f within 1e-8 of its optimum), and on HS10 the
     squash watch intercepts the run 6e-8 from f* (status 1). On HS7 and HS71 the run ends
     within 1e-7 of f* at a design whose projected gradient is 3.4e-5 and 7.6e-4 of the
     gradient's scale at the start, above the tolerance (status 1). */
  static const HSNote unreachedNumerical[] = {
      HS_NOT_REACHED("HS7"),   HS_NOT_REACHED("HS10"), HS_NOT_REACHED_WITHIN("HS39", "400"),
      HS_NOT_REACHED("HS42"),  HS_NOT_REACHED("HS43"), HS_NOT_REACHED("HS71"),
      HS_NOT_REACHED("HS106"), HS_END_OF_NOTES};
  /* The default policy runs SQ2P on set N and reaches every problem; with differenced
     gradients it stops short on HS77, as SQ2P does (status 1), and ends HS106 within 1e-8 of
     f* where its badly scaled variables leave a projected gradient of 4.4e-5 of the start's
     scale (status 1). */
  static const char* const defaultUnreached[] = {NULL};
  static const char* const defaultUnreachedNumerical[] = {"HS77", "HS106", NULL};
  static const HSNote defaultQ[] = {HS118_TIGHT_TOLERANCE, HS_END_OF_NOTES};
  /* On HS118 the line search stalls at f = 684.42 (analytic) and 674.66 (numerical), where
     the steepest descent is still 0.133 (tolerance 3e-5); the squash watch ends the stall
     as improved, not converged (status 1), after 888 and 20499 evaluations; the budget ends
     the numerical run before that. */
  static const HSNote fdQ[] = {HS_NOT_REACHED("HS118"), HS_END_OF_NOTES};
  const char* group = argc > 1 ? argv[1] : "";
  const int half = hs_set_n_count / 2;
  int analytic;
  if (strcmp(group, "default") == 0)
    check_set_n_row(NULL, defaultUnreached);
  else if (strcmp(group, "default_numerical") == 0)
    check_set_n_rows_with(NULL, defaultUnreachedNumerical, 0, hs_set_n_count, 0);
  else if (strcmp(group, "default_q") == 0)
    for (analytic = 1; analytic >= 0; --analytic)
      check_rows(hs_set_q, hs_set_q_count, NULL, defaultQ, 0, hs_set_q_count, analytic);
  else if (strcmp(group, "q") == 0)
    for (analytic = 1; analytic >= 0; --analytic)
      check_rows(hs_set_q, hs_set_q_count, "[FD]", fdQ, 0, hs_set_q_count, analytic);
  else if (strcmp(group, "1") == 0)
    check_set_n_rows("[FD]", unreached, 0, half);
  else if (strcmp(group, "2") == 0)
    check_set_n_rows("[FD]", unreached, half, hs_set_n_count);
  else if (strcmp(group, "n1") == 0)
    check_rows(hs_set_n, hs_set_n_count, "[FD]", unreachedNumerical, 0, half, 0);
  else if (strcmp(group, "far") == 0)
    check_a_failed_start_search_is_named();
  else if (strcmp(group, "n2") == 0)
    check_rows(hs_set_n, hs_set_n_count, "[FD]", unreachedNumerical, half, hs_set_n_count, 0);
  else
    check_set_n_row("[FD]", unreached);
  return check_summary();
}

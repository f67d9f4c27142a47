/* The method of multipliers end to end through the C interface: its rows of the technique
   x problem table over set N (the benchmark's problems header: nonlinear constraints)
   through "QXOpt/Techniques" = "[MoM]", with analytic and with numerical gradients, and
   "[MoM]" refused on an unconstrained problem. */
#define _POSIX_C_SOURCE 200112L
#include "opt_hs_runs.h"

/* An unconstrained problem is not what "[MoM]" takes: status 6 with the front end's text. */
static void test_unconstrained_is_refused(void) {
  char message[512];
  size_t size = sizeof message;
  Caller caller = {&hs_set_b[0], NULL, 0, 0, NULL, 0, 0};
  QXOptSolverImpl* s = make_solver_with(&caller, "[MoM]", 1, NULL, NULL);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 0);
  CHECK_EQ_INT(status_of(s), 6);
  if (!QXOptSolverGetLastError(s, message, &size)) message[0] = 0;
  CHECK(strstr(message, "is available only for constrained problems") != NULL);
  QXOptSolverFree(s);
}

/* "numerical" runs the row with numerical gradients; anything else the refusal and the
   analytic row: two processes. */
int main(int argc, char** argv) {
  static const char* const unreached[] = {"HS106", "HS113", NULL};
  static const char* const unreachedNumerical[] = {"HS100", "HS106", "HS113", NULL};
  if (argc > 1 && strcmp(argv[1], "numerical") == 0) {
    check_set_n_rows_with("[MoM]", unreachedNumerical, 0, hs_set_n_count, 0);
  } else {
    test_unconstrained_is_refused();
    check_set_n_row("[MoM]", unreached);
  }
  return check_summary();
}

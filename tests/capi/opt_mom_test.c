/* The method of multipliers end to end through the C interface: its row of the technique
   x problem table over set N (the benchmark's problems header: nonlinear constraints)
   through "QXOpt/Techniques" = "[MoM]", and "[MoM]" refused on an unconstrained problem. */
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

int main(void) {
  static const char* const unreached[] = {"HS106", "HS113", NULL};
  test_unconstrained_is_refused();
  check_set_n_row("[MoM]", unreached);
  return check_summary();
}

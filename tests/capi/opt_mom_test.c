/* The method of multipliers end to end through the C interface: its rows of the technique
   x problem table over set N (the benchmark's problems header: nonlinear constraints) and
   set Q (quadratic objectives, linear constraints) through "QXOpt/Techniques" = "[MoM]",
   with analytic and with numerical gradients, and "[MoM]" refused on an unconstrained
   problem. */
#define _POSIX_C_SOURCE 200112L
#include "opt_hs_runs.h"

/* With "QXOpt/EnsureFeasibility" the method of multipliers, which does not keep to the
   feasible region, still runs (the option is ignored, as the log says), not a solver the
   manager would choose for strict feasibility; it reaches HS71. */
static void test_ensure_feasibility_is_ignored(void) {
  Caller caller = {problem_named("HS71"), NULL, 0, 0, "solved with optimizer 'MethodOfMultipliers'", 0, 0};
  QXOptSolverImpl* s = make_solver_with(&caller, "[MoM]", 1, "QXOpt/EnsureFeasibility", "True");
  double x[HS_MAX_DIM], f = NAN;
  CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/LogLevel", "Debug"), 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  fprintf(stderr, "  [MoM] with EnsureFeasibility: status %d, MethodOfMultipliers named %d\n", status_of(s),
          caller.seen);
  CHECK(caller.seen);
  CHECK_EQ_INT(status_of(s), 0);
  CHECK(first_result(s, caller.p->n, x, &f));
  CHECK(fabs(f - caller.p->optimum) <= 1e-6 * caller.p->optimum);
  QXOptSolverFree(s);
}

/* "numerical" runs the row over set N with numerical gradients, "set_q" the rows over set Q
   (quadratic objectives, linear constraints) with analytic and numerical ones; anything else
   the refusal and the analytic row over set N: three processes.
   On HS44 the method of multipliers ends at the local minimum f = -13 at (3, 0, 4, 0), a
   vertex where the multipliers of rows 2 and 4 (3/4 and 2) and of x1 >= 0 and x3 >= 0 (15/4
   and 5) are all positive (f* = -15 at (0, 3, 0, 4)). On HS118 with differenced gradients
   it takes over 20000 evaluations to end within the relative gradient tolerance. */
int main(int argc, char** argv) {
  static const char* const unreached[] = {"HS106", "HS113", NULL};
  static const char* const unreachedNumerical[] = {"HS100", "HS106", "HS113", NULL};
  static const HSNote setQ[] = {{"HS44", HS_LOCAL_MINIMUM, NULL, NULL, -13}, HS118_TIGHT_TOLERANCE, HS_END_OF_NOTES};
  static const HSNote setQNumerical[] = {
      {"HS44", HS_LOCAL_MINIMUM, NULL, NULL, -13}, HS_NOT_REACHED("HS118"), HS_END_OF_NOTES};
  if (argc > 1 && strcmp(argv[1], "numerical") == 0) {
    check_set_n_rows_with("[MoM]", unreachedNumerical, 0, hs_set_n_count, 0);
  } else if (argc > 1 && strcmp(argv[1], "set_q") == 0) {
    check_rows(hs_set_q, hs_set_q_count, "[MoM]", setQ, 0, hs_set_q_count, 1);
    check_rows(hs_set_q, hs_set_q_count, "[MoM]", setQNumerical, 0, hs_set_q_count, 0);
  } else {
    check_unconstrained_is_refused("[MoM]");
    test_ensure_feasibility_is_ignored();
    check_set_n_row("[MoM]", unreached);
  }
  return check_summary();
}

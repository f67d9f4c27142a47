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
  Caller caller = {problem_named("HS71"), NULL, 0, 0, "solved with optimizer 'MethodOfMultipliers'", 0, 0, NULL};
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

/* "numerical" runs the row over set N with numerical gradients, "set_q" and
   "set_q_numerical" the rows over set Q (quadratic objectives, linear constraints) with
   analytic and with numerical ones (HS118 under the tight tolerance takes some 10 s); anything else the
   refusal and the analytic row over set N: four processes.
   On HS44 the method of multipliers ends at the local minimum f = -13 at (3, 0, 4, 0), a
   vertex where the multipliers of rows 2 and 4 (3/4 and 2) and of x1 >= 0 and x3 >= 0 (15/4
   and 5) are all positive (f* = -15 at (0, 3, 0, 4)).
   The unreached runs of set N that would take minutes end at smaller budgets: with analytic
   gradients HS106 runs 29298 evaluations before it stops unconverged and HS113 reaches f*
   only after 4484, the 500 evaluations of each response taking up to 10 s; with numerical
   ones HS106 and HS113 stop unconverged after 72221 and 38110 evaluations. HS100 with
   numerical gradients stops by itself, unconverged, after 11502 evaluations. With numerical
   gradients HS11 and HS39 end within 1e-6 of f* at designs whose projected gradient is 7.5e-5
   and 8.3e-5 of the start's scale, above the tolerance (status 1).
   On HS118 with differenced gradients the run ends after 21561 evaluations with status 0 at
   f = 664.857, inside the relative gradient tolerance as the analytic run does (see
   HS118_TIGHT_TOLERANCE); under that tighter tolerance it stops by itself after 23614
   evaluations of each response, unconverged (status 1), minutes under the sanitizers: the
   default budget ends it well before either. */
int main(int argc, char** argv) {
  static const HSNote setN[] = {HS_NOT_REACHED_WITHIN("HS106", "250"), HS_NOT_REACHED_WITHIN("HS113", "250"),
                                HS_END_OF_NOTES};
  static const HSNote setNNumerical[] = {
      HS_NOT_REACHED("HS11"),  HS_NOT_REACHED("HS39"),  HS_NOT_REACHED_WITHIN("HS100", "15000"),
      HS_NOT_REACHED("HS106"), HS_NOT_REACHED("HS113"), HS_END_OF_NOTES};
  static const HSNote setQ[] = {
      {"HS44", HS_LOCAL_MINIMUM, NULL, NULL, -13, NULL}, HS118_TIGHT_TOLERANCE, HS_END_OF_NOTES};
  static const HSNote setQNumerical[] = {
      {"HS44", HS_LOCAL_MINIMUM, NULL, NULL, -13, NULL}, HS_NOT_REACHED("HS118"), HS_END_OF_NOTES};
  if (argc > 1 && strcmp(argv[1], "numerical") == 0) {
    check_rows(hs_set_n, hs_set_n_count, "[MoM]", setNNumerical, 0, hs_set_n_count, 0);
  } else if (argc > 1 && strcmp(argv[1], "set_q") == 0) {
    check_rows(hs_set_q, hs_set_q_count, "[MoM]", setQ, 0, hs_set_q_count, 1);
  } else if (argc > 1 && strcmp(argv[1], "set_q_numerical") == 0) {
    check_rows(hs_set_q, hs_set_q_count, "[MoM]", setQNumerical, 0, hs_set_q_count, 0);
  } else {
    check_unconstrained_is_refused("[MoM]");
    test_ensure_feasibility_is_ignored();
    check_rows(hs_set_n, hs_set_n_count, "[MoM]", setN, 0, hs_set_n_count, 1);
  }
  return check_summary();
}

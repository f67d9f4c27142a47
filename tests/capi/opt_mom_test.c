/* The method of multipliers end to end through the C interface: its rows of the technique
   x problem table over set N (the benchmark's problems header: nonlinear constraints)
   through "QXOpt/Techniques" = "[MoM]", with analytic and with numerical gradients, and
   "[MoM]" refused on an unconstrained problem. */
#define _POSIX_C_SOURCE 200112L
#include "opt_hs_runs.h"

/* "numerical" runs the row with numerical gradients; anything else the refusal and the
   analytic row: two processes. */
int main(int argc, char** argv) {
  static const char* const unreached[] = {"HS106", "HS113", NULL};
  static const char* const unreachedNumerical[] = {"HS100", "HS106", "HS113", NULL};
  if (argc > 1 && strcmp(argv[1], "numerical") == 0) {
    check_set_n_rows_with("[MoM]", unreachedNumerical, 0, hs_set_n_count, 0);
  } else {
    check_unconstrained_is_refused("[MoM]");
    check_set_n_row("[MoM]", unreached);
  }
  return check_summary();
}

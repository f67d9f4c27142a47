/* The method of multipliers end to end through the C interface: its row of the technique
   x problem table over set N (the benchmark's problems header: nonlinear constraints)
   through "QXOpt/Techniques" = "[MoM]", and "[MoM]" refused on an unconstrained problem. */
#define _POSIX_C_SOURCE 200112L
#include "opt_hs_runs.h"

int main(void) {
  static const char* const unreached[] = {"HS106", "HS113", NULL};
  check_unconstrained_is_refused("[MoM]");
  check_set_n_row("[MoM]", unreached);
  return check_summary();
}

/* Feasible directions end to end through the C interface: its row of the technique x
   problem table over set N (the benchmark's problems header: nonlinear constraints)
   through "QXOpt/Techniques" = "[FD]", and the default policy's row over the same set. */
#define _POSIX_C_SOURCE 200112L
#include "opt_hs_runs.h"

int main(void) {
  static const char* const unreached[] = {"HS43", "HS106", NULL};
  check_set_n_row("[FD]", unreached);
  check_set_n_row(NULL, NULL);
  return check_summary();
}

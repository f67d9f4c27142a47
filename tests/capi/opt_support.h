/* Helpers the plain-C tests of the optimizer share. setenv needs _POSIX_C_SOURCE 200112L
   defined before the first system header. */
#ifndef ANVIL_TESTS_CAPI_OPT_SUPPORT_H
#define ANVIL_TESTS_CAPI_OPT_SUPPORT_H

#include <stdio.h>
#include <stdlib.h>

#include "anvil/QXOpt.h"

/* The solver's status, -100 when it cannot be read. */
static inline int status_of(QXOptSolverImpl* s) {
  int status = -100;
  QXOptSolverGetStatus(s, &status);
  return status;
}

/* Sets the environment variable that names the status a stand-in solver or driver ends
   with. */
static inline void set_status_variable(const char* variable, int status) {
  char value[16];
  sprintf(value, "%d", status);
  setenv(variable, value, 1);
}

#endif

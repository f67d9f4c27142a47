/* Helpers the plain-C tests of the optimizer share. */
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

#endif

/* The check of the accuracy estimates a model answered at one point, shared by the
   plain-C tests. Include after check.h and check_error.h. */
#ifndef ANVIL_TESTS_CAPI_CHECK_ESTIMATES_H
#define ANVIL_TESTS_CAPI_CHECK_ESTIMATES_H

#include <math.h>

#include "anvil/QXCore.h"

/* The estimates at one point as the answer of a call that returned ok: refused (code 10,
   none of the buffer's entries written, each -1 before the call) without the feature;
   with it, a finite estimate, at least 0, for every output. */
static inline void checkEstimates(int ok, QXErrorDescriptionImpl* error, int present, const double* ae, int outputs,
                                  int buffer) {
  int i;
  if (!present) {
    CHECK_EQ_INT(ok, 0);
    check_error(error, 10, NULL);
    for (i = 0; i < buffer; ++i) CHECK(ae[i] == -1.0);
    return;
  }
  CHECK_EQ_INT(ok, 1);
  for (i = 0; i < outputs; ++i) CHECK(isfinite(ae[i]) && ae[i] >= 0.0);
}

#endif

/* The check of an error description the C interface handed back, shared by the plain-C
   tests. Include after check.h. */
#ifndef ANVIL_TESTS_CAPI_CHECK_ERROR_H
#define ANVIL_TESTS_CAPI_CHECK_ERROR_H

#include <stdio.h>

#include "anvil/QXCore.h"

/* The message of the last error checked. */
static char check_error_text[1 << 16];

/* Checks the error's code and, when message is not NULL, its message, then frees it; the
   message is printed when the code is not the expected one. */
static inline void check_error(QXErrorDescriptionImpl* error, short code, const char* message) {
  short got = -1;
  size_t size = sizeof(check_error_text);
  CHECK(error != NULL);
  if (!error) return;
  QXErrorDescriptionGetErrorCode(error, &got);
  CHECK_EQ_INT(got, code);
  QXErrorDescriptionGetMessage(error, check_error_text, &size);
  if (message) CHECK_EQ_STR(check_error_text, message);
  if (got != code) fprintf(stderr, "  message: %s\n", check_error_text);
  QXErrorDescriptionFree(error);
}

#endif

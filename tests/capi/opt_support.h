/* Helpers the plain-C tests of the optimizer share. */
#ifndef ANVIL_TESTS_CAPI_OPT_SUPPORT_H
#define ANVIL_TESTS_CAPI_OPT_SUPPORT_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXOpt.h"

/* The solver's status, -100 when it cannot be read. */
static inline int status_of(QXOptSolverImpl* s) {
  int status = -100;
  QXOptSolverGetStatus(s, &status);
  return status;
}

/* The solver's last message (in a buffer of its own, overwritten by the next call), empty
   when it cannot be read. */
static inline const char* solver_message(QXOptSolverImpl* s) {
  static char message[1024];
  size_t size = sizeof message;
  if (!QXOptSolverGetLastError(s, message, &size)) message[0] = '\0';
  return message;
}

/* Appends the text and a line end to the growing, NUL-terminated log (kept as it was when
   memory runs out). */
static inline void append_log_line(char** log, size_t* size, size_t* capacity, const char* text) {
  const size_t length = strlen(text);
  if (*size + length + 2 > *capacity) {
    const size_t grownCapacity = 2 * (*capacity + length + 2);
    char* grown = (char*)realloc(*log, grownCapacity);
    if (!grown) return;
    *log = grown;
    *capacity = grownCapacity;
  }
  memcpy(*log + *size, text, length);
  *size += length;
  (*log)[(*size)++] = '\n';
  (*log)[*size] = '\0';
}

#endif

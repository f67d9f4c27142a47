/* What the plain-C tests of the surrogate-based optimizers share: the part of a run's
   record that keeps its log and where a watcher stopped it, the log callback that fills it,
   the watcher's stop and the release of the log. A test's own run record begins with a
   RunRecord, so that its address serves as the record's. */
#ifndef ANVIL_TESTS_CAPI_OPT_SBO_SUPPORT_H
#define ANVIL_TESTS_CAPI_OPT_SBO_SUPPORT_H

#include <stdio.h>
#include <stdlib.h>

#include "opt_support.h"

typedef struct RunRecord {
  unsigned long rows; /* evaluated rows, as the test counts them */
  unsigned long rowsWhenStopped;
  char* log;
  size_t logSize, logCapacity;
  int stopped;
} RunRecord;

/* The log callback: every line appended to the record's log (userData: the run). */
static inline short record_log(int level, const char* text, void* userData) {
  RunRecord* r = (RunRecord*)userData;
  (void)level;
  append_log_line(&r->log, &r->logSize, &r->logCapacity, text);
  return 1;
}

/* The watcher's stop: 0, with the rows at the first stop kept. */
static inline short stop_run(RunRecord* r) {
  if (!r->stopped) r->rowsWhenStopped = r->rows;
  r->stopped = 1;
  return 0;
}

/* Frees the log, first written to stderr when the environment variable named shows is set. */
static inline void free_run_log(RunRecord* r, const char* shows) {
  if (getenv(shows) && r->log) fputs(r->log, stderr);
  free(r->log);
  r->log = NULL;
  r->logSize = r->logCapacity = 0;
}

#endif

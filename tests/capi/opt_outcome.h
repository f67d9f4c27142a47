/* What a run of two variables and one objective left, for the plain-C tests of the
   optimizer that compare runs: the status, the message and the result designs. Include it
   after check.h and opt_support.h. */
#ifndef ANVIL_TESTS_CAPI_OPT_OUTCOME_H
#define ANVIL_TESTS_CAPI_OPT_OUTCOME_H

/* What a run left: status, message and the result designs. */
#define MAX_DESIGNS 16
typedef struct Outcome {
  int status, count, statuses[MAX_DESIGNS];
  double x[2 * MAX_DESIGNS], f[MAX_DESIGNS];
  char message[512];
} Outcome;

static inline void read_outcome(QXOptSolverImpl* s, Outcome* o) {
  int ssize = MAX_DESIGNS, xsize = 2 * MAX_DESIGNS, fsize = MAX_DESIGNS;
  size_t size = sizeof o->message;
  memset(o, 0, sizeof *o);
  o->status = status_of(s);
  if (!QXOptSolverGetLastError(s, o->message, &size)) o->message[0] = '\0';
  o->count = MAX_DESIGNS;
  CHECK_EQ_INT(QXOptSolverGetResults(s, &o->count, o->statuses, &ssize, o->x, &xsize, o->f, &fsize, NULL, NULL, NULL,
                                     NULL, NULL, NULL, NULL, NULL, NULL, NULL),
               1);
  CHECK(o->count >= 1 && o->count <= MAX_DESIGNS);
}

static inline int same_outcome(const Outcome* a, const Outcome* b) {
  int k;
  if (a->status != b->status || a->count != b->count || strcmp(a->message, b->message) != 0) return 0;
  for (k = 0; k < a->count && k < MAX_DESIGNS; ++k)
    if (a->statuses[k] != b->statuses[k] || a->f[k] != b->f[k] || a->x[2 * k] != b->x[2 * k] ||
        a->x[2 * k + 1] != b->x[2 * k + 1])
      return 0;
  return 1;
}

#endif

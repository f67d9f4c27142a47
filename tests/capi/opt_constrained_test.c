/* The constrained local solvers end to end through the C interface: one table over
   technique x problem of set N (the benchmark's problems header: nonlinear constraints)
   through "QXOpt/Techniques" = "[FD]" and "[MoM]", and the same set through the default policy;
   "[MoM]" refused on an unconstrained problem. A run
   reaches its problem with status 0, f within 1e-6 · max(1, |f*|) and a violation of at
   most 1e-6. The runs a technique is known not to reach are named in the table; they must
   still end with a status, and every run that misses is printed with it. */
#define _POSIX_C_SOURCE 200112L
#include <stdio.h>
#include <string.h>

#include "opt_hs_runs.h"

typedef struct Technique {
  const char* techniques; /* NULL: the default policy */
  const char* unreached[4];
} Technique;

static const Technique table[] = {
    {"[FD]", {"HS43", "HS71", "HS106", NULL}},
    {"[MoM]", {"HS106", "HS113", NULL}},
    {NULL, {NULL}},
};

static int known_unreached(const Technique* t, const char* name) {
  int k;
  for (k = 0; t->unreached[k]; ++k)
    if (strcmp(t->unreached[k], name) == 0) return 1;
  return 0;
}

static void test_set_n_table(void) {
  size_t t;
  int i;
  for (t = 0; t < sizeof table / sizeof table[0]; ++t)
    for (i = 0; i < hs_set_n_count; ++i) {
      double x[HS_MAX_DIM];
      const int unreached = known_unreached(&table[t], hs_set_n[i].name);
      /* A run known not to reach its problem may take long: it gets a time limit. */
      const int reached = solve_and_check_with(table[t].techniques, &hs_set_n[i], 1,
                                               unreached ? "QXOpt/TimeLimit" : NULL, unreached ? "10" : NULL, x, 1e-6);
      if (unreached) {
        if (reached) fprintf(stderr, "  %s now reaches %s\n", table[t].techniques, hs_set_n[i].name);
      } else {
        CHECK(reached);
      }
    }
}

/* An unconstrained problem is not what "[MoM]" takes: status 6 with the front end's text. */
static void test_unconstrained_is_refused(void) {
  char message[512];
  size_t size = sizeof message;
  Caller caller = {&hs_set_b[0], NULL, 0, 0, NULL, 0};
  QXOptSolverImpl* s = make_solver_with(&caller, "[MoM]", 1, NULL, NULL);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 0);
  CHECK_EQ_INT(status_of(s), 6);
  if (!QXOptSolverGetLastError(s, message, &size)) message[0] = 0;
  CHECK(strstr(message, "is available only for constrained problems") != NULL);
  QXOptSolverFree(s);
}

int main(void) {
  test_unconstrained_is_refused();
  test_set_n_table();
  return check_summary();
}

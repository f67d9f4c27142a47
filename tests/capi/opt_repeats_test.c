/* No response is asked twice at the same point: a caller's evaluation may be an hour of
   simulation, so once a point has answered a response (a value or a gradient) the run,
   the check of its claim included, takes it from what it already has. Each run records
   every (point, response column) that evaluate is asked for, the point by its bits, and
   counts those asked again. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "opt_hs_runs.h"

/* The pairs asked so far: open addressing over the point's bits and the column. */
typedef struct Asked {
  double x[HS_MAX_DIM];
  unsigned column;
  int used;
} Asked;

static Asked* g_table;
static size_t g_capacity, g_count;
static unsigned long g_pairs, g_repeats, g_repeatedPoints;
static int g_n;

static size_t hash_of(const double* x, unsigned column) {
  unsigned char bytes[sizeof(double) * HS_MAX_DIM];
  size_t h = 1469598103934665603u, k;
  memcpy(bytes, x, sizeof(double) * (size_t)g_n);
  for (k = 0; k < sizeof(double) * (size_t)g_n; ++k) h = (h ^ bytes[k]) * 1099511628211u;
  return (h ^ column) * 1099511628211u;
}

/* Whether the pair was asked before; records it where not. */
static int asked_before(const double* x, unsigned column) {
  size_t i;
  if (2 * (g_count + 1) > g_capacity) {
    Asked* old = g_table;
    const size_t oldCapacity = g_capacity;
    size_t k;
    g_capacity = g_capacity ? 2 * g_capacity : 1024;
    g_table = (Asked*)calloc(g_capacity, sizeof(Asked));
    CHECK(g_table != NULL);
    g_count = 0;
    for (k = 0; k < oldCapacity; ++k)
      if (old[k].used) (void)asked_before(old[k].x, old[k].column);
    free(old);
  }
  for (i = hash_of(x, column) % g_capacity; g_table[i].used; i = (i + 1) % g_capacity)
    if (g_table[i].column == column && memcmp(g_table[i].x, x, sizeof(double) * (size_t)g_n) == 0) return 1;
  memcpy(g_table[i].x, x, sizeof(double) * (size_t)g_n);
  g_table[i].column = column;
  g_table[i].used = 1;
  ++g_count;
  return 0;
}

static void observe(const double* x, const short* requested, unsigned responseCount) {
  unsigned j;
  int repeated = 0;
  for (j = 0; j < responseCount; ++j)
    if (requested[j]) {
      ++g_pairs;
      if (asked_before(x, j)) ++g_repeats, repeated = 1;
    }
  g_repeatedPoints += (unsigned long)repeated;
}

typedef struct Case {
  const char* problem;
  const char* techniques; /* NULL: the default */
  int analytic;
  const char* tolerance; /* "QXOpt/ConstraintsTolerance" */
} Case;

/* Runs whose check of the claim, or whose solver, once asked again for points it had. */
static const Case kCases[] = {
    {"HS71", NULL, 0, "1e-8"},        {"HS71", NULL, 0, "1e-5"}, {"HS100", NULL, 0, "1e-8"}, {"HS100", NULL, 0, "1e-5"},
    {"HS110", "[Powell]", 0, "1e-5"}, {"HS71", NULL, 1, "1e-5"}, {"HS100", NULL, 1, "1e-5"},
};

int main(void) {
  size_t c;
  hs_observe = observe;
  for (c = 0; c < sizeof kCases / sizeof kCases[0]; ++c) {
    const Case* k = &kCases[c];
    const HSProblem* p = problem_named(k->problem);
    Caller caller = {NULL, NULL, 0, 0, NULL, 0, 0, NULL};
    QXOptSolverImpl* s;
    int status;
    if (!p) {
      int i;
      for (i = 0; i < hs_set_b_count; ++i)
        if (strcmp(hs_set_b[i].name, k->problem) == 0) p = &hs_set_b[i];
    }
    CHECK(p != NULL);
    caller.p = p;
    g_n = p->n;
    g_count = 0;
    g_pairs = g_repeats = g_repeatedPoints = 0;
    if (g_table) memset(g_table, 0, g_capacity * sizeof(Asked));
    s = make_solver_with(&caller, k->techniques, k->analytic, "QXOpt/ConstraintsTolerance", k->tolerance);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    status = status_of(s);
    printf("%s under %s, %s: status %d, %lu points, %lu (point, response) pairs, %lu asked again at %lu points\n",
           p->name, k->techniques ? k->techniques : "the default", k->analytic ? "analytic" : "differenced", status,
           caller.evaluations, g_pairs, g_repeats, g_repeatedPoints);
    CHECK(status == 0 || status == 1);
    CHECK_EQ_INT((int)g_repeats, 0);
    QXOptSolverFree(s);
  }
  free(g_table);
  return check_summary();
}

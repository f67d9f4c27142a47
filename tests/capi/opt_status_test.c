/* The status of a run's end: status 0 only at a design that passes the first-order test
   (never beside a variable that is not continuous without it, never far above a value the
   run met, never where a steep entry is held only at the design), and status 0 at the
   optimum whatever the variables' units and from a start at or beside it.
     capi_opt_status [group [-v]]
   runs one group of rows (all without one); -v prints every row's end. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "opt_hs_runs.h"

/* A deterministic noise in [-0.5, 0.5]: a hash of x's bits. */
static double noise(double x) {
  uint64_t z;
  memcpy(&z, &x, sizeof z);
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  return (double)(z >> 11) / 9007199254740992.0 - 0.5;
}

/* (x0 - 3)^2 + 1e-3 noise(x0) on [-10, 10] from 0, beside a second variable (a category of
   one level, or the levels 0, 1, 2 adding 0.01 x1); f* = 0 at (3, 0) within the noise. */
static double noisy_f(int n, const double* x) {
  (void)n;
  return (x[0] - 3) * (x[0] - 3) + 1e-3 * noise(x[0]) + 0.01 * x[1];
}
static void noisy_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 2 * (x[0] - 3), g[1] = 0.01;
}
static void noisy_bounds(int n, double* l, double* u) {
  (void)n;
  l[0] = -10, u[0] = 10, l[1] = 0, u[1] = 2;
}
static void zero_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = 0;
}

/* HS64: 5 x0 + 50000/x0 + 20 x1 + 72000/x1 + 10 x2 + 144000/x2 with
   1 - 4/x0 - 32/x1 - 120/x2 >= 0 and x >= 1e-5, from its lower bounds (where the constraint
   is violated); f* = 6299.842428. */
static double hs64_f(int n, const double* x) {
  (void)n;
  return 5 * x[0] + 50000 / x[0] + 20 * x[1] + 72000 / x[1] + 10 * x[2] + 144000 / x[2];
}
static void hs64_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 5 - 50000 / (x[0] * x[0]), g[1] = 20 - 72000 / (x[1] * x[1]), g[2] = 10 - 144000 / (x[2] * x[2]);
}
static void hs64_bounds(int n, double* l, double* u) {
  for (int i = 0; i < n; ++i) l[i] = 1e-5, u[i] = HS_INF;
}
static void hs64_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = 1e-5;
}
static void hs64_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = 1 - 4 / x[0] - 32 / x[1] - 120 / x[2];
}
static void hs64_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = 4 / (x[0] * x[0]), j[1] = 32 / (x[1] * x[1]), j[2] = 120 / (x[2] * x[2]);
}
static void at_least_0(int m, double* l, double* u) {
  for (int j = 0; j < m; ++j) l[j] = 0, u[j] = HS_INF;
}

/* (x0 - 1)^2 + (x1 - 2)^2 + 1e6 (x2 + x3 - 1) with x2 + x3 >= 1, x2, x3 in [0, 1], from 0
   (where the constraint is violated): f* = 0. */
static double held_f(int n, const double* x) {
  (void)n;
  return (x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2) + 1e6 * (x[2] + x[3] - 1);
}
static void held_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 2 * (x[0] - 1), g[1] = 2 * (x[1] - 2), g[2] = g[3] = 1e6;
}
static void held_bounds(int n, double* l, double* u) {
  (void)n;
  l[0] = l[1] = -HS_INF, u[0] = u[1] = HS_INF, l[2] = l[3] = 0, u[2] = u[3] = 1;
}
static void held_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[2] + x[3];
}
static void held_j(int n, const double* x, double* j) {
  (void)n, (void)x;
  j[0] = j[1] = 0, j[2] = j[3] = 1;
}
static void at_least_1(int m, double* l, double* u) {
  (void)m;
  l[0] = 1, u[0] = HS_INF;
}

static void rosen_wide(int n, double* l, double* u) {
  for (int i = 0; i < n; ++i) l[i] = -5, u[i] = 5;
}

static const HSProblem kNoisy = {"NOISY", 2, noisy_f, noisy_g, noisy_bounds, zero_start, 0.0, HS_NO_CONSTRAINTS};
static const HSProblem kHS64 = {"HS64", 3,      hs64_f, hs64_g,     hs64_bounds, hs64_start, 6299.842428,
                                1,      hs64_c, hs64_j, at_least_0, 0,           0};
static const HSProblem kHeld = {"HELD", 4,      held_f, held_g,     held_bounds, zero_start, 0.0,
                                1,      held_c, held_j, at_least_1, 0,           0};
static const HSProblem kRosen2 = {"ROSEN2", 2, hs_rosen_f, hs_rosen_g, rosen_wide, zero_start, 0.0, HS_NO_CONSTRAINTS};
static const HSProblem kRosen3 = {"ROSEN3", 3, hs_rosen_f, hs_rosen_g, rosen_wide, zero_start, 0.0, HS_NO_CONSTRAINTS};
static const HSProblem kRosen4 = {"ROSEN4", 4, hs_rosen_f, hs_rosen_g, rosen_wide, zero_start, 0.0, HS_NO_CONSTRAINTS};
static const HSProblem kRosen10 = {"ROSEN10",  10,         hs_rosen_f, hs_rosen_g,
                                   rosen_wide, zero_start, 0.0,        HS_NO_CONSTRAINTS};

/* The second variable of NOISY: a category of one level, or the levels 0, 1, 2. */
enum { CONTINUOUS, ONE_CATEGORY, THREE_LEVELS };

/* Starts: every variable at a (START_AT), or at the problem's optimum rounded (below). */
static const double kHS35Near[3] = {1.333333, 0.7777778, 0.4444444};

typedef struct Row {
  int group;
  const HSProblem* p;
  const char* techniques;
  int analytic;
  double unit;         /* every variable in units of it (the solver's y = x / unit) */
  double at;           /* a start with every variable at it (0: the problem's own or `start`) */
  const double* start; /* NULL: the problem's own */
  int second;          /* the kind of NOISY's second variable */
  int optimum;         /* 1: must end with status 0 at f*; 0: must not end with status 0 away from it */
} Row;

static const Row kRows[] = {
    /* A variable that is not continuous beside an unclaimed stop: no status 0 away from
       x0 = 3 (they ended with status 0 at x0 = 0.001 and 0.5, untested). */
    {1, &kNoisy, NULL, 0, 1, 0, NULL, ONE_CATEGORY, 0},
    {1, &kNoisy, "[NCG]", 0, 1, 0, NULL, ONE_CATEGORY, 0},
    {1, &kNoisy, "[FD]", 0, 1, 0, NULL, ONE_CATEGORY, 0},
    {1, &kNoisy, NULL, 0, 1, 0, NULL, THREE_LEVELS, 0},
    /* A far start: no status 0 at a design whose distance loosened its own test (they ended
       with status 0 at 2.5e14, f = 1.565e16). */
    {2, &kHS64, NULL, 1, 1, 0, NULL, CONTINUOUS, 0},
    {2, &kHS64, "[SQP]", 1, 1, 0, NULL, CONTINUOUS, 0},
    /* A steep entry held only at the design, inside the constraint's tolerance (they ended
       with status 0 at f = 3.70 and 2.51), also in other units. */
    {3, &kHeld, "[FD]", 1, 1, 0, NULL, CONTINUOUS, 0},
    {3, &kHeld, "[FD]", 0, 1, 0, NULL, CONTINUOUS, 0},
    {3, &kHeld, "[FD]", 1, 1e6, 0, NULL, CONTINUOUS, 0},
    /* HS76 in units 1e6 ends as it does in the caller's units (they ended with status 1 at
       f*: the start's entry of x3 is 0). */
    {4, &hs_set_q[6], NULL, 1, 1e6, 0, NULL, CONTINUOUS, 1},
    {4, &hs_set_q[6], "[SQP]", 1, 1e6, 0, NULL, CONTINUOUS, 1},
    {4, &hs_set_q[6], "[SQ2P]", 1, 1e6, 0, NULL, CONTINUOUS, 1},
    /* Starts at or beside the optimum (they ended with status 1 at f*), also in other
       units. */
    {5, &kRosen10, NULL, 0, 1, 1, NULL, CONTINUOUS, 1},
    {5, &kRosen10, "[FD]", 0, 1, 1, NULL, CONTINUOUS, 1},
    {5, &kRosen2, NULL, 0, 1, 1.0001, NULL, CONTINUOUS, 1},
    {5, &kRosen3, NULL, 0, 1, 1.0001, NULL, CONTINUOUS, 1},
    {5, &kRosen10, NULL, 0, 1, 1.0001, NULL, CONTINUOUS, 1},
    {5, &kRosen4, NULL, 0, 1, 1 + 5e-5, NULL, CONTINUOUS, 1},
    {5, &kRosen2, "[FD]", 0, 1, 1.0001, NULL, CONTINUOUS, 1},
    {5, &kRosen3, "[FD]", 0, 1, 1.0001, NULL, CONTINUOUS, 1},
    {5, &kRosen10, "[FD]", 0, 1, 1.0001, NULL, CONTINUOUS, 1},
    {5, &kRosen4, "[FD]", 0, 1, 1 + 5e-5, NULL, CONTINUOUS, 1},
    {5, &kRosen2, "[Powell]", 0, 1, 1.0001, NULL, CONTINUOUS, 1},
    {5, &kRosen10, NULL, 0, 1e6, 1, NULL, CONTINUOUS, 1},
    {5, &kRosen2, NULL, 0, 1e-6, 1.0001, NULL, CONTINUOUS, 1},
    /* HS35 from its optimum rounded to 7 digits, where the constraint holds every entry of
       the start's gradient. */
    {6, &hs_set_q[1], "[FD]", 0, 1, 0, kHS35Near, CONTINUOUS, 1},
};

static int verbose;

/* Every point in the solver's units y = x / unit; the responses of x, gradients times unit. */
typedef struct Scaled {
  const HSProblem* p;
  double unit;
  unsigned long evaluations;
} Scaled;

static short evaluate_scaled(double* points, double* responses, short* requested, void* userData, short* returned,
                             unsigned count, unsigned width, unsigned responseCount) {
  Scaled* s = (Scaled*)userData;
  const HSProblem* p = s->p;
  const unsigned n = (unsigned)p->n, m = (unsigned)p->m;
  double x[HS_MAX_DIM], values[1 + HS_MAX_CONSTRAINTS + HS_MAX_DIM + HS_MAX_CONSTRAINTS * HS_MAX_DIM];
  unsigned k, j;
  s->evaluations += count;
  for (k = 0; k < count; ++k) {
    for (j = 0; j < n; ++j) x[j] = s->unit * points[(size_t)k * width + j];
    values[0] = p->f(p->n, x);
    if (m > 0) p->c(p->n, x, values + 1);
    p->g(p->n, x, values + 1 + m);
    if (m > 0) p->jacobian(p->n, x, values + 1 + m + n);
    for (j = 1 + m; j < 1 + m + n + m * n; ++j) values[j] *= s->unit;
    for (j = 0; j < responseCount && j < 1 + m + n + m * n; ++j)
      if (requested[(size_t)k * responseCount + j]) {
        responses[(size_t)k * responseCount + j] = values[j];
        returned[(size_t)k * responseCount + j] = 1;
      }
  }
  return 1;
}

static void run_row(const Row* r) {
  static const double oneLevel[1] = {0}, threeLevels[3] = {0, 1, 2};
  static const unsigned hintVariables[1] = {1};
  static const char* const hintNames[1] = {"@QX/VariableType"};
  static int rows[HS_MAX_DIM], columns[HS_MAX_DIM], crows[HS_MAX_CONSTRAINTS * HS_MAX_DIM],
      ccolumns[HS_MAX_CONSTRAINTS * HS_MAX_DIM];
  const HSProblem* p = r->p;
  const unsigned n = (unsigned)p->n, m = (unsigned)p->m;
  const char* hintValues[1] = {r->second == ONE_CATEGORY ? "Categorical" : "Discrete"};
  double lower[HS_MAX_DIM], upper[HS_MAX_DIM], boxes[HS_MAX_DIM][2], x0[HS_MAX_DIM], cl[HS_MAX_CONSTRAINTS],
      cu[HS_MAX_CONSTRAINTS], xs[64 * HS_MAX_DIM], fs[64];
  const double* bounds[HS_MAX_DIM];
  unsigned sizes[HS_MAX_DIM];
  int statuses[64], count = 64, status, best = -1, ok;
  unsigned i, k;
  Scaled scaled = {p, r->unit, 0};
  QXOptSolverImpl* s = QXOptSolverNew(&scaled);
  QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
  double f;
  p->bounds(p->n, lower, upper);
  if (r->start)
    memcpy(x0, r->start, n * sizeof *x0);
  else if (r->at != 0)
    for (i = 0; i < n; ++i) x0[i] = r->at;
  else
    p->start(p->n, x0);
  for (i = 0; i < n; ++i) {
    boxes[i][0] = fabs(lower[i]) < HS_INF ? lower[i] / r->unit : lower[i];
    boxes[i][1] = fabs(upper[i]) < HS_INF ? upper[i] / r->unit : upper[i];
    x0[i] /= r->unit;
    bounds[i] = boxes[i];
    sizes[i] = 2;
    rows[i] = 0, columns[i] = (int)i;
  }
  if (r->second != CONTINUOUS) bounds[1] = r->second == ONE_CATEGORY ? oneLevel : threeLevels;
  if (r->second != CONTINUOUS) sizes[1] = r->second == ONE_CATEGORY ? 1 : 3;
  for (i = 0; i < m; ++i)
    for (k = 0; k < n; ++k) crows[i * n + k] = (int)i, ccolumns[i * n + k] = (int)k;
  if (m > 0) p->constraintBounds(p->m, cl, cu);
  if (r->techniques) CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Techniques", r->techniques), 1);
  if (!r->analytic) CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/DiffType", "Numerical"), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, n, x0, sizes, bounds, r->second != CONTINUOUS, hintVariables, hintNames,
                                       hintValues, 0, NULL, NULL, NULL),
               1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_scaled, 1, m, cl, cu, 0, NULL, NULL, NULL, r->analytic ? 1 : 0,
                                       r->analytic ? n : 0, r->analytic ? rows : NULL, r->analytic ? columns : NULL,
                                       r->analytic && m > 0 ? 1 : 0, r->analytic ? m * n : 0,
                                       r->analytic ? crows : NULL, r->analytic ? ccolumns : NULL, NULL, NULL),
               1);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  status = status_of(s);
  if (!QXOptSolverGetResults(s, &count, statuses, NULL, xs, NULL, fs, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL) ||
      count > 64)
    count = 0;
  for (k = 0; k < (unsigned)count; ++k)
    if (best < 0 || (statuses[k] == 0 && statuses[best] != 0)) best = (int)k;
  f = best >= 0 ? fs[best] : NAN;
  {
    /* Away from f*: beyond the noise of NOISY. */
    const double off = fabs(f - p->optimum) / fmax(1, fabs(p->optimum));
    ok = r->optimum ? status == 0 && off <= 1e-6 : status != 0 || off <= 1e-3;
  }
  if (!ok || verbose)
    fprintf(stderr, "  %s%s, %s, %s, units %g: status %d, f = %.10g (f* = %.10g) at x0 = %.6g, %lu evaluations: %s\n",
            p->name,
            r->second == ONE_CATEGORY   ? " + category"
            : r->second == THREE_LEVELS ? " + levels"
                                        : "",
            r->techniques ? r->techniques : "default", r->analytic ? "analytic" : "differenced", r->unit, status, f,
            p->optimum, best >= 0 ? xs[best * (int)n] * r->unit : NAN, scaled.evaluations, solver_message(s));
  if (verbose && best >= 0)
    for (i = 0; i < n; ++i) fprintf(stderr, "    x%u = %.10g\n", i, xs[best * (int)n + (int)i] * r->unit);
  CHECK(ok);
  QXOptSolverFree(s);
}

int main(int argc, char** argv) {
  const int group = argc > 1 ? atoi(argv[1]) : 0;
  size_t i;
  verbose = argc > 2 && strcmp(argv[2], "-v") == 0;
  for (i = 0; i < sizeof kRows / sizeof *kRows; ++i)
    if (group == 0 || kRows[i].group == group) run_row(&kRows[i]);
  return check_summary();
}

/* A design claimed at a level of a stepped or discrete variable whose neighbouring level
   (one step either way, the continuous variables as they are) gives a lower objective is no
   minimum. The problem, MX1:
     f = (x0 - 2)^2 + (x1 - 1.5)^2 + (x2 - 1.7)^2 + 0.5 x0 x1 + 0.3 x1 x2,
   x0 in [-3, 3], x1 in [0, 0.6] continuous, x2 stepped or discrete in {0, 0.5, ..., 4}, from
   (0, 0, 0); f* = 1.6975 at (1.85, 0.6, 1.5). Each row runs it as W f + C, with its bounds
   as bounds or as linear constraints, some variables in other units, and checks that a
   design of status 0 has no neighbouring level better than itself, that those neighbours
   were evaluated by the run (their values come through the caller, within its limits),
   and, where the row says so, that the run ends at f*. A second block runs rows under
   evaluation limits at and below what the unlimited run spent: a status 0 there still
   needs its neighbours evaluated within the limit.
     capi_opt_verdict_levels [-v]   (-v prints every row's end) */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXCore.h"
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"

#define INF 3.4028234663852886e38
#define LEVELS 9
#define MAX_POINTS 20000

static const QXOptSampleRecord no_designs = {NULL, NULL, NULL, NULL, NULL, 0};

static double mx1(const double* x) {
  return (x[0] - 2) * (x[0] - 2) + (x[1] - 1.5) * (x[1] - 1.5) + (x[2] - 1.7) * (x[2] - 1.7) + 0.5 * x[0] * x[1] +
         0.3 * x[1] * x[2];
}
static void mx1_gradient(const double* x, double* g) {
  g[0] = 2 * (x[0] - 2) + 0.5 * x[1];
  g[1] = 2 * (x[1] - 1.5) + 0.5 * x[0] + 0.3 * x[2];
  g[2] = 2 * (x[2] - 1.7) + 0.3 * x[1];
}
static const double kOptimum = 1.6975;

typedef struct Row {
  const char* type; /* "Stepped" or "Discrete" */
  int analytic;
  int constraints;   /* the bounds of x0 and x1 as linear constraints on them (the variables then free) */
  double units[3];   /* the variables in these units (the solver's y = x / unit) */
  double w, c;       /* the objective is w f + c */
  int optimum;       /* the run must end with status 0 at f* */
  const char* limit; /* "@QX/EvaluationLimit" of the objective, NULL for none */
} Row;

/* What the callback sees: the row, every point it was sent (in the caller's units). */
typedef struct Run {
  const Row* r;
  double points[MAX_POINTS][3];
  unsigned long count, evaluations, objectives; /* points, and those asked the objective */
} Run;

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Run* run = (Run*)userData;
  const Row* r = run->r;
  unsigned k, j;
  run->evaluations += count;
  for (k = 0; k < count; ++k) {
    double x[3], g[3], values[1 + 2 + 3 + 2];
    const short* q = requested + (size_t)k * responseCount;
    for (j = 0; j < 3; ++j) x[j] = r->units[j] * points[(size_t)k * width + j];
    if (run->count < MAX_POINTS) memcpy(run->points[run->count++], x, sizeof x);
    if (q[0]) ++run->objectives;
    values[0] = r->w * mx1(x) + r->c;
    mx1_gradient(x, g);
    if (r->constraints) {
      values[1] = points[(size_t)k * width], values[2] = points[(size_t)k * width + 1];
      for (j = 0; j < 3; ++j) values[3 + j] = r->w * g[j] * r->units[j];
      values[6] = values[7] = 1;
    } else {
      for (j = 0; j < 3; ++j) values[1 + j] = r->w * g[j] * r->units[j];
    }
    for (j = 0; j < responseCount; ++j)
      if (q[j]) {
        responses[(size_t)k * responseCount + j] = values[j];
        returned[(size_t)k * responseCount + j] = 1;
      }
  }
  return 1;
}

/* Whether the run was sent the point (within rounding of the units). */
static int sent(const Run* run, const double* x) {
  unsigned long k;
  int j;
  for (k = 0; k < run->count; ++k) {
    int same = 1;
    for (j = 0; j < 3 && same; ++j) same = fabs(run->points[k][j] - x[j]) <= 1e-12 * fmax(1, fabs(x[j]));
    if (same) return 1;
  }
  return 0;
}

static int verbose;

/* Runs the row; returns its status, the objective's evaluations it spent in *spent. */
static int run_row(const Row* r, unsigned long* spent) {
  static Run run;
  static double levels[LEVELS];
  static const int rows[3] = {0, 0, 0}, columns[3] = {0, 1, 2};
  static const int crows[2] = {0, 1}, ccolumns[2] = {0, 1};
  const unsigned hintVariables[1] = {2};
  const char* hintNames[1] = {"@QX/VariableType"};
  const char* hintValues[1] = {r->type};
  const unsigned hintResponses[1] = {0};
  const char* limitNames[1] = {"@QX/EvaluationLimit"};
  const char* limitValues[1] = {r->limit};
  double x0[3] = {0, 0, 0}, boxes[2][2], cl[2], cu[2], xs[64 * 3], fs[64], x[3], f = NAN;
  const double* bounds[3];
  unsigned sizes[3] = {2, 2, LEVELS};
  int statuses[64], count = 64, status, best = -1, k, ok = 1;
  QXOptSolverImpl* s;
  QXOptionsManagerImpl* o;
  memset(&run, 0, sizeof run);
  run.r = r;
  for (k = 0; k < LEVELS; ++k) levels[k] = 0.5 * k / r->units[2];
  if (r->constraints) {
    boxes[0][0] = boxes[1][0] = -INF, boxes[0][1] = boxes[1][1] = INF;
    /* The constraints are the solver's y0 and y1, in the variables' units. */
    cl[0] = -3 / r->units[0], cu[0] = 3 / r->units[0], cl[1] = 0, cu[1] = 0.6 / r->units[1];
  } else {
    boxes[0][0] = -3 / r->units[0], boxes[0][1] = 3 / r->units[0];
    boxes[1][0] = 0, boxes[1][1] = 0.6 / r->units[1];
  }
  bounds[0] = boxes[0], bounds[1] = boxes[1], bounds[2] = levels;
  s = QXOptSolverNew(&run);
  o = QXOptSolverGetOptionsManager(s);
  if (!r->analytic) CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/DiffType", "Numerical"), 1);
  CHECK_EQ_INT(
      QXOptSolverSetVariables(s, 3, x0, sizes, bounds, 1, hintVariables, hintNames, hintValues, 0, NULL, NULL, NULL),
      1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, r->constraints ? 2 : 0, cl, cu, r->limit ? 1 : 0,
                                       r->limit ? hintResponses : NULL, r->limit ? limitNames : NULL,
                                       r->limit ? limitValues : NULL, r->analytic ? 1 : 0, r->analytic ? 3 : 0,
                                       r->analytic ? rows : NULL, r->analytic ? columns : NULL,
                                       r->analytic && r->constraints ? 1 : 0, r->analytic && r->constraints ? 2 : 0,
                                       r->analytic && r->constraints ? crows : NULL,
                                       r->analytic && r->constraints ? ccolumns : NULL, NULL, NULL),
               1);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  status = status_of(s);
  if (!QXOptSolverGetResults(s, &count, statuses, NULL, xs, NULL, fs, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL) ||
      count > 64)
    count = 0;
  for (k = 0; k < count; ++k)
    if (best < 0 || (statuses[k] == 0 && statuses[best] != 0)) best = k;
  if (best >= 0) {
    for (k = 0; k < 3; ++k) x[k] = xs[best * 3 + k] * r->units[k];
    f = mx1(x);
  }
  /* Every design of status 0: no neighbouring level lower, and each neighbour evaluated. */
  for (k = 0; k < count; ++k) {
    double y[3], there;
    int j, side;
    if (statuses[k] != 0) continue;
    for (j = 0; j < 3; ++j) y[j] = xs[k * 3 + j] * r->units[j];
    for (side = -1; side <= 1; side += 2) {
      const double design = mx1(y), level = y[2] + 0.5 * side;
      double z[3];
      if (level < -1e-12 || level > 4 + 1e-12) continue;
      z[0] = y[0], z[1] = y[1], z[2] = level;
      there = mx1(z);
      if (there < design - 1e-6 * fmax(1, fabs(design)) || !sent(&run, z)) {
        fprintf(stderr, "    design (%.10g, %.10g, %.10g), f = %.10g: level %.10g gives %.10g%s\n", y[0], y[1], y[2],
                design, level, there, sent(&run, z) ? "" : " (never evaluated)");
        ok = 0;
      }
    }
  }
  if (r->optimum) ok = ok && status == 0 && fabs(f - kOptimum) <= 1e-5;
  if (!ok || verbose)
    fprintf(stderr,
            "  %s, %s, bounds as %s, units (%g, %g, %g), %g f + %g, limit %s: status %d at (%.10g, %.10g, %.10g), "
            "f = %.10g, %lu points (%lu of the objective): %s\n",
            r->type, r->analytic ? "analytic" : "differenced", r->constraints ? "constraints" : "bounds", r->units[0],
            r->units[1], r->units[2], r->w, r->c, r->limit ? r->limit : "none", status, x[0], x[1], x[2], f,
            run.evaluations, run.objectives, solver_message(s));
  CHECK(ok);
  QXOptSolverFree(s);
  if (spent) *spent = run.objectives;
  return status;
}

/* The runs that ended with status 0 beside a better level (bounds as constraints in units
   1e6: f = 4.2775 at x2 = 0, where 0.5 gives 2.9175; x0 in units 1e6: f = 1.8375 at
   x2 = 2, where 1.5 gives f*), the same under the transformations the verdict is invariant
   to, and the unchanged runs beside them. */
static const Row kRows[] = {
    {"Stepped", 1, 1, {1e6, 1e6, 1}, 1, 0, 0, NULL},      {"Stepped", 1, 0, {1e6, 1, 1}, 1e-8, 0, 0, NULL},
    {"Stepped", 1, 1, {1e6, 1, 1}, 1, 0, 0, NULL},        {"Stepped", 1, 0, {1e6, 1, 1}, 1, 1e6, 0, NULL},
    {"Stepped", 1, 1, {1e6, 1e6, 1}, 1e-8, 0, 0, NULL},   {"Stepped", 1, 1, {1e6, 1e6, 1}, 1, 1e6, 0, NULL},
    {"Stepped", 1, 1, {1e6, 1e6, 1e6}, 1, 0, 0, NULL},    {"Stepped", 1, 0, {1e6, 1, 1}, 1, 0, 0, NULL},
    {"Stepped", 1, 0, {1e6, 1e6, 1}, 1, 0, 0, NULL},      {"Stepped", 1, 0, {1e6, 1e6, 1e6}, 1, 0, 0, NULL},
    {"Stepped", 1, 1, {1, 1, 1}, 1, 0, 0, NULL},          {"Stepped", 1, 0, {1, 1, 1}, 1, 0, 0, NULL},
    {"Stepped", 1, 0, {1e-6, 1e-6, 1e-6}, 1, 0, 0, NULL}, {"Stepped", 1, 1, {1e-6, 1e-6, 1e-6}, 1, 0, 0, NULL},
    {"Discrete", 1, 1, {1e6, 1e6, 1}, 1, 0, 0, NULL},     {"Discrete", 1, 0, {1e6, 1, 1}, 1e-8, 0, 0, NULL},
    {"Discrete", 1, 1, {1e6, 1, 1}, 1, 0, 0, NULL},       {"Discrete", 1, 0, {1e6, 1, 1}, 1, 1e6, 0, NULL},
    {"Discrete", 1, 1, {1e6, 1e6, 1}, 1, 1e6, 0, NULL},   {"Stepped", 0, 0, {1, 1, 1}, 1, 0, 0, NULL},
    {"Stepped", 0, 1, {1e6, 1e6, 1}, 1, 0, 0, NULL},      {"Stepped", 0, 0, {1e6, 1, 1}, 1, 0, 0, NULL},
    {"Discrete", 0, 1, {1e6, 1e6, 1}, 1, 0, 0, NULL},     {"Discrete", 0, 0, {1e6, 1, 1}, 1, 0, 0, NULL},
};

int main(int argc, char** argv) {
  size_t i;
  verbose = argc > 1 && strcmp(argv[1], "-v") == 0;
  for (i = 0; i < sizeof kRows / sizeof *kRows; ++i) (void)run_row(&kRows[i], NULL);
  /* Under limits: the unlimited run's own count, and a few below it, where the neighbours
     may find no room left (then no status 0 without them). */
  {
    static const size_t limited[] = {0, 2};
    size_t c;
    for (c = 0; c < sizeof limited / sizeof *limited; ++c) {
      Row r = kRows[limited[c]];
      unsigned long spent = 0, k;
      char text[32];
      (void)run_row(&r, &spent);
      for (k = 0; k < 8 && k < spent; ++k) {
        snprintf(text, sizeof text, "%lu", spent - k);
        r.limit = text;
        (void)run_row(&r, NULL);
      }
    }
  }
  return check_summary();
}

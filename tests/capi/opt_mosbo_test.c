/* Problems with two or more expensive objectives through the C interface: the
   multi-objective surrogate-based optimizer.
   Groups (argv[1]): "parabolas" ((x - 0.2)^2 and (x - 0.8)^2 on [0, 1] with 60 evaluations:
   a non-dominated front inside the budget and the run's log lines), "stop" (a watcher that
   answers 0 once the first discovery sub-problem has started), "refusals" (more than ten
   objectives, an unbounded variable) and "budgets_..." (ZDT1 and ZDT2 in two variables, ZDT2 in
   three, with 60 and 120 evaluations: each run reports the non-dominated set of everything it evaluated, and the
   larger budget's front covers no less area than the smaller's and lies no farther from the
   analytic front) and "integers_..." (two cheap objectives over one or two integer variables,
   searched the same way: the run's status agrees with its designs' statuses). */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_sbo_support.h"
#include "opt_support.h"

typedef struct {
  RunRecord run; /* first: the run's address is the record's; its rows asked for an objective */
  unsigned objectives;
  int stopInDiscovery; /* answer 0 once "Starting pareto discovery subproblem 1/" was logged */
} Run;

/* Sends back the requested ones of the values f of one row; whether any was requested. */
static short send_requested(const double* f, unsigned responseCount, double* responses, const short* requested,
                            short* returned) {
  unsigned j;
  short any = 0;
  for (j = 0; j < responseCount; ++j) {
    if (!requested[j]) continue;
    responses[j] = f[j];
    returned[j] = 1;
    any = 1;
  }
  return any;
}

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Run* r = (Run*)userData;
  unsigned k, j;
  double f[12]; /* make_solver's hints hold at most twelve objectives */
  for (k = 0; k < count; ++k) {
    const double x = points[(size_t)k * width];
    const size_t row = (size_t)k * responseCount;
    if (responseCount > 12) return 0;
    for (j = 0; j < responseCount; ++j) {
      const double centre = r->objectives == 2 ? (j == 0 ? 0.2 : 0.8) : (double)j / (responseCount - 1);
      f[j] = (x - centre) * (x - centre);
    }
    if (send_requested(f, responseCount, responses + row, requested + row, returned + row)) ++r->run.rows;
  }
  return 1;
}

static short watch(short flag, short force, QXOptSolverImpl* solver, void* userData) {
  Run* r = (Run*)userData;
  (void)flag;
  (void)force;
  (void)solver;
  if (r->stopInDiscovery && r->run.log && strstr(r->run.log, "Starting pareto discovery subproblem 1/")) {
    return stop_run(&r->run);
  }
  return 1;
}

/* One variable on [lower, upper], the run's objectives all expensive, the evaluation limit. */
static QXOptSolverImpl* make_solver(Run* r, double lower, double upper, const char* limit, short withWatcher) {
  const double box[2] = {lower, upper};
  const double* bounds[1];
  unsigned hintResponses[24];
  const char* hintNames[24];
  const char* hintValues[24];
  unsigned j;
  QXOptSolverImpl* s = QXOptSolverNew(r);
  QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
  bounds[0] = box;
  for (j = 0; j < r->objectives; ++j) {
    hintResponses[2 * j] = j, hintNames[2 * j] = "@QXOpt/EvaluationCostType", hintValues[2 * j] = "Expensive";
    hintResponses[2 * j + 1] = j, hintNames[2 * j + 1] = "@QX/EvaluationLimit", hintValues[2 * j + 1] = limit;
  }
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Deterministic", "True"), 1);
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, record_log, withWatcher ? watch : NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 1, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, r->objectives, 0, NULL, NULL, 2 * r->objectives, hintResponses,
                                       hintNames, hintValues, 0, 0, NULL, NULL, 0, 0, NULL, NULL, NULL, NULL),
               1);
  return s;
}

static void run_free(Run* r) { free_run_log(&r->run, "MOSBO_TEST_LOG"); }

/* The designs on the front between the two minima: at least two mutually non-dominated
   results with x in [0.2, 0.8] (within 0.05), within the 60 evaluations. */
static void test_parabolas(void) {
  Run r;
  QXOptSolverImpl* s;
  int count = 0, i, j, inside = 0, status;
  int* statuses;
  double *x, *f;
  memset(&r, 0, sizeof r);
  r.objectives = 2;
  s = make_solver(&r, 0, 1, "60", 0);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, NULL), 1);
  status = status_of(s);
  QXOptSolverGetResults(s, &count, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                        NULL, NULL);
  fprintf(stderr, "  parabolas: status %d, %lu objective rows, %d results\n", status, r.run.rows, count);
  CHECK(status == 0 || status == 1);
  CHECK(r.run.rows <= 60);
  CHECK(count >= 2);
  if (count > 0) {
    statuses = (int*)calloc((size_t)count, sizeof(int));
    x = (double*)calloc((size_t)count, sizeof(double));
    f = (double*)calloc((size_t)count * 2, sizeof(double));
    CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, x, NULL, f, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                       NULL, NULL, NULL, NULL),
                 1);
    for (i = 0; i < count; ++i) {
      int dominated = 0;
      for (j = 0; j < count; ++j) {
        if (j != i && f[2 * j] <= f[2 * i] && f[2 * j + 1] <= f[2 * i + 1] &&
            (f[2 * j] < f[2 * i] || f[2 * j + 1] < f[2 * i + 1]))
          dominated = 1;
      }
      /* The values belong to the design. */
      CHECK_NEAR(f[2 * i], (x[i] - 0.2) * (x[i] - 0.2), 1e-12);
      CHECK_NEAR(f[2 * i + 1], (x[i] - 0.8) * (x[i] - 0.8), 1e-12);
      if (!dominated && x[i] >= 0.15 && x[i] <= 0.85) ++inside;
    }
    fprintf(stderr, "  parabolas: %d non-dominated results inside [0.15, 0.85]\n", inside);
    CHECK(inside >= 2);
    free(statuses);
    free(x);
    free(f);
  }
  CHECK(r.run.log && strstr(r.run.log, "MOSBO started") != NULL);
  CHECK(r.run.log && strstr(r.run.log, "Starting pareto discovery subproblem 1/") != NULL);
  QXOptSolverFree(s);
  run_free(&r);
}

/* A stop during the first discovery sub-problem ends the run with status 7 (not as an
   improvement) and nothing is evaluated after the answer. */
static void test_stop(void) {
  Run r;
  QXOptSolverImpl* s;
  memset(&r, 0, sizeof r);
  r.objectives = 2;
  r.stopInDiscovery = 1;
  s = make_solver(&r, 0, 1, "60", 1);
  QXOptSolverExecute(s, QXOptModeOptimization, NULL);
  fprintf(stderr, "  stop in discovery: status %d, stopped %d, rows %lu then %lu\n", status_of(s), r.run.stopped,
          r.run.rowsWhenStopped, r.run.rows);
  CHECK(r.run.stopped);
  CHECK_EQ_INT(status_of(s), 7);
  CHECK(r.run.rows == r.run.rowsWhenStopped);
  CHECK(r.run.log && strstr(r.run.log, "MO SBO terminates with fatal status USER_TERMINATED") != NULL);
  QXOptSolverFree(s);
  run_free(&r);
}

static void expect_refusal(Run* r, double lower, double upper, int status, const char* text) {
  QXOptSolverImpl* s = make_solver(r, lower, upper, "60", 0);
  char message[512];
  size_t length = sizeof message;
  QXOptSolverExecute(s, QXOptModeOptimization, NULL);
  message[0] = '\0';
  QXOptSolverGetLastError(s, message, &length);
  fprintf(stderr, "  %u objectives on [%g, %g]: status %d, %lu rows, \"%s\"\n", r->objectives, lower, upper,
          status_of(s), r->run.rows, message);
  CHECK_EQ_INT(status_of(s), status);
  CHECK(r->run.rows == 0);
  CHECK(r->run.log && strstr(r->run.log, text) != NULL);
  QXOptSolverFree(s);
  run_free(r);
}

static void test_refusals(void) {
  Run r;
  memset(&r, 0, sizeof r);
  r.objectives = 11;
  expect_refusal(&r, 0, 1, 11, "FATAL: MOSBO supports at most 10 objectives");
  memset(&r, 0, sizeof r);
  r.objectives = 2;
  expect_refusal(&r, 0, HUGE_VAL, 3, "Unbounded design variables are NOT supported");
}

/* ZDT1 (convex) or ZDT2 (concave) in n variables on [0, 1]^n: f1 = x1, g = 1 + 9 (x2 + ... +
   xn) / (n - 1) and f2 = g (1 - sqrt(x1 / g)) or g (1 - (x1 / g)^2); every objective pair sent
   back is kept. */
typedef struct {
  int concave; /* ZDT2 */
  unsigned n;
  long size, capacity;
  double* f; /* 2 per evaluated design */
} Evaluated;

static short evaluate_zdt(double* points, double* responses, short* requested, void* userData, short* returned,
                           unsigned count, unsigned width, unsigned responseCount) {
  Evaluated* e = (Evaluated*)userData;
  unsigned k;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    const size_t row = (size_t)k * responseCount;
    double g = 0, f[2];
    unsigned i;
    for (i = 1; i < e->n; ++i) g += x[i];
    g = 1 + 9 * g / (e->n - 1);
    f[0] = x[0];
    f[1] = g * (1 - (e->concave ? (x[0] / g) * (x[0] / g) : sqrt(x[0] / g)));
    if (!send_requested(f, responseCount, responses + row, requested + row, returned + row)) continue;
    if (e->size == e->capacity) {
      e->capacity = e->capacity ? 2 * e->capacity : 64;
      e->f = (double*)realloc(e->f, (size_t)e->capacity * 2 * sizeof(double));
    }
    e->f[2 * e->size] = f[0];
    e->f[2 * e->size + 1] = f[1];
    ++e->size;
  }
  return 1;
}

static int dominates(const double* a, const double* b) {
  return a[0] <= b[0] && a[1] <= b[1] && (a[0] < b[0] || a[1] < b[1]);
}

/* The area dominated by the non-dominated pairs of f (count pairs) within (1.1, 1.1). */
static double hypervolume(const double* f, long count) {
  double area = 0, last = 1.1;
  long i, j, done = 0;
  char* used = (char*)calloc((size_t)(count > 0 ? count : 1), 1);
  /* Ascending f1 (ties by f2), one pair at a time: count is small. */
  while (done < count) {
    long best = -1;
    for (i = 0; i < count; ++i)
      if (!used[i] && (best < 0 || f[2 * i] < f[2 * best] || (f[2 * i] == f[2 * best] && f[2 * i + 1] < f[2 * best + 1])))
        best = i;
    used[best] = 1;
    ++done;
    for (j = 0; j < count; ++j)
      if (dominates(f + 2 * j, f + 2 * best)) break;
    if (j < count || f[2 * best] >= 1.1 || f[2 * best + 1] >= last) continue;
    area += (1.1 - f[2 * best]) * (last - f[2 * best + 1]);
    last = f[2 * best + 1];
  }
  free(used);
  return area;
}

/* The mean distance from 1000 points of the analytic front f2 = 1 - sqrt(f1) (concave:
   f2 = 1 - f1^2), evenly spaced in f1 on [0, 1], to the nearest of the count pairs of f (the
   inverted generational distance). */
static double igd(const double* f, long count, int concave) {
  double sum = 0;
  long i, j;
  if (count <= 0) return HUGE_VAL;
  for (i = 0; i < 1000; ++i) {
    const double a = i / 999.0, b = 1 - (concave ? a * a : sqrt(a));
    double nearest = HUGE_VAL;
    for (j = 0; j < count; ++j) {
      const double d = hypot(f[2 * j] - a, f[2 * j + 1] - b);
      if (d < nearest) nearest = d;
    }
    sum += nearest;
  }
  return sum / 1000;
}

typedef struct {
  double hypervolume, igd;
} Front;

/* One run with the given evaluation limit; the hypervolume and the distance to the analytic front
   of its reported front, after checking that the front is exactly the non-dominated set of the
   evaluated pairs. */
static Front zdt_front(int concave, unsigned n, const char* limit) {
  Front result;
  Evaluated e;
  QXOptSolverImpl* s;
  const double box[2] = {0, 1};
  const double* bounds[3];
  const unsigned hintResponses[4] = {0, 0, 1, 1};
  const char* hintNames[4] = {"@QXOpt/EvaluationCostType", "@QX/EvaluationLimit", "@QXOpt/EvaluationCostType",
                              "@QX/EvaluationLimit"};
  const char* hintValues[4];
  int count = 0, i, status, missing = 0, extra = 0;
  long j, k, nondominated = 0;
  double *f, area;
  memset(&e, 0, sizeof e);
  e.concave = concave;
  e.n = n;
  hintValues[0] = hintValues[2] = "Expensive";
  hintValues[1] = hintValues[3] = limit;
  bounds[0] = bounds[1] = bounds[2] = box;
  s = QXOptSolverNew(&e);
  CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Deterministic", "True"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Seed", "1"), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, n, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_zdt, 2, 0, NULL, NULL, 4, hintResponses, hintNames, hintValues, 0,
                                       0, NULL, NULL, 0, 0, NULL, NULL, NULL, NULL),
               1);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, NULL), 1);
  status = status_of(s);
  QXOptSolverGetResults(s, &count, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                        NULL, NULL);
  f = (double*)calloc((size_t)(count > 0 ? count : 1) * 2, sizeof(double));
  if (count > 0)
    CHECK_EQ_INT(QXOptSolverGetResults(s, &count, NULL, NULL, NULL, NULL, f, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                       NULL, NULL, NULL, NULL),
                 1);
  /* Every evaluated pair that nothing evaluated dominates is reported (once per distinct
     pair), and every reported pair is such a pair. */
  for (j = 0; j < e.size; ++j) {
    for (k = 0; k < e.size; ++k)
      if (dominates(e.f + 2 * k, e.f + 2 * j)) break;
    if (k < e.size) continue;
    for (k = 0; k < j; ++k)
      if (e.f[2 * k] == e.f[2 * j] && e.f[2 * k + 1] == e.f[2 * j + 1]) break;
    if (k < j) continue;
    ++nondominated;
    for (i = 0; i < count; ++i)
      if (f[2 * i] == e.f[2 * j] && f[2 * i + 1] == e.f[2 * j + 1]) break;
    if (i == count) ++missing;
  }
  for (i = 0; i < count; ++i) {
    for (k = 0; k < e.size; ++k)
      if (dominates(e.f + 2 * k, f + 2 * i)) break;
    if (k < e.size) ++extra;
  }
  area = hypervolume(f, count);
  result.hypervolume = area;
  result.igd = igd(f, count, concave);
  fprintf(stderr, "  ZDT%d n = %u limit %s: status %d, %ld evaluated, %ld non-dominated, %d reported (%d missing, %d dominated), "
          "hypervolume %.4f, IGD %.4f\n", concave ? 2 : 1, n, limit, status, e.size, nondominated, count, missing, extra, area, result.igd);
  CHECK(status == 0 || status == 1);
  CHECK(e.size <= atol(limit));
  CHECK_EQ_INT(missing, 0);
  CHECK_EQ_INT(extra, 0);
  CHECK_EQ_INT(count, (int)nondominated);
  QXOptSolverFree(s);
  free(f);
  free(e.f);
  return result;
}

/* Twice the evaluations: the discovery sub-problems get budgets large enough for a fully
   global acquisition, whose expected improvement vanishes at every start of its search;
   the run must still refine the front rather than evaluate arbitrary designs, so its front
   covers no less area and lies no farther from the analytic one. */
static void test_budgets(size_t first, size_t last) {
  /* The smallest hypervolume of the smaller budget's front (within (1.1, 1.1)): the area that
     the analytic front dominates is 1.21 - 2/3 for ZDT1, 1.21 - 1/3 for ZDT2. */
  static const struct {
    int concave;
    unsigned n;
    double area;
  } cases[] = {{0, 2, 0.8}, {1, 2, 0.5}, {1, 3, 0.5}};
  size_t c;
  for (c = first; c < last && c < sizeof cases / sizeof cases[0]; ++c) {
    const Front smaller = zdt_front(cases[c].concave, cases[c].n, "60"),
                larger = zdt_front(cases[c].concave, cases[c].n, "120");
    CHECK(smaller.hypervolume > cases[c].area);
    CHECK(smaller.igd < 0.1);
    CHECK(larger.hypervolume >= smaller.hypervolume);
    CHECK(larger.igd <= smaller.igd);
  }
}

/* f1 = x0^2 + x1 and f2 = (x0 - 2)^2 + (x1 - 3)^2 with x0 + x1 >= the bound, cheap, with x1
   integer (x0 in [0, 2], x1 in 0..3, bound 1.5) or both integer (0..6 each, bound 3): integer
   variables make the multi-objective run surrogate-based. */
typedef struct {
  int bothInteger;
  unsigned long rows;
} Integers;

static short evaluate_integers(double* points, double* responses, short* requested, void* userData, short* returned,
                               unsigned count, unsigned width, unsigned responseCount) {
  Integers* p = (Integers*)userData;
  unsigned k;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    const double v[3] = {x[0] * x[0] + x[1], (x[0] - 2) * (x[0] - 2) + (x[1] - 3) * (x[1] - 3), x[0] + x[1]};
    if (send_requested(v, responseCount, responses + (size_t)k * responseCount, requested + (size_t)k * responseCount,
                       returned + (size_t)k * responseCount))
      ++p->rows;
  }
  return 1;
}

/* Whether some point of the true front dominates (f1, f2) by more than margin in both
   objectives: the mixed case on a grid of 20001 values of x0 per level of x1. */
static int dominated_by_true_front(double f1, double f2, double margin) {
  int level, j;
  for (level = 0; level <= 3; ++level)
    for (j = 0; j <= 20000; ++j) {
      const double x0 = 2.0 * j / 20000;
      if (x0 + level < 1.5) continue;
      if (x0 * x0 + level < f1 - margin && (x0 - 2) * (x0 - 2) + (level - 3) * (level - 3) < f2 - margin) return 1;
    }
  return 0;
}

/* The run ends with status 0 only where its front designs carry status 0, as the contract of
   the statuses says (every design of status 1 under a status 0 was the fault): here both runs
   end as their own rules end them, with the front marked converged. The front is feasible,
   integral and mutually non-dominated, and lies on the true one within 0.05; both integer, it
   is exactly {(1, 2), (1, 3), (2, 3)}. */
static void test_integers(size_t first, size_t last) {
  static const struct {
    int bothInteger;
    const char* density;
  } cases[] = {{0, "5"}, {1, NULL}};
  size_t c;
  for (c = first; c < last && c < sizeof cases / sizeof cases[0]; ++c) {
    static const double mixed0[2] = {0, 2}, mixed1[2] = {0, 3}, whole[2] = {0, 6};
    static const unsigned hintVariables[2] = {1, 0};
    static const char* const hintNames[2] = {"@QX/VariableType", "@QX/VariableType"};
    static const char* const hintValues[2] = {"Integer", "Integer"};
    Integers p;
    const double* bounds[2];
    const double lower[1] = {cases[c].bothInteger ? 3 : 1.5}, upper[1] = {HUGE_VAL};
    QXOptSolverImpl* s;
    QXOptionsManagerImpl* o;
    int count = 0, i, j, status, converged = 0, front = 0, frontStatus;
    int* statuses;
    double *x, *f;
    p.bothInteger = cases[c].bothInteger;
    p.rows = 0;
    bounds[0] = p.bothInteger ? whole : mixed0;
    bounds[1] = p.bothInteger ? whole : mixed1;
    s = QXOptSolverNew(&p);
    o = QXOptSolverGetOptionsManager(s);
    CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Deterministic", "True"), 1);
    if (cases[c].density) CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/FrontDensity", cases[c].density), 1);
    CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, NULL, NULL, bounds, p.bothInteger ? 2 : 1, hintVariables, hintNames,
                                         hintValues, 0, NULL, NULL, NULL),
                 1);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_integers, 2, 1, lower, upper, 0, NULL, NULL, NULL, 0, 0, NULL,
                                         NULL, 0, 0, NULL, NULL, NULL, NULL),
                 1);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, NULL), 1);
    status = status_of(s);
    QXOptSolverGetResults(s, &count, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                          NULL, NULL);
    statuses = (int*)calloc((size_t)(count > 0 ? count : 1), sizeof(int));
    x = (double*)calloc((size_t)(count > 0 ? count : 1) * 2, sizeof(double));
    f = (double*)calloc((size_t)(count > 0 ? count : 1) * 2, sizeof(double));
    if (count > 0)
      CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, x, NULL, f, NULL, NULL, NULL, NULL, NULL, NULL,
                                         NULL, NULL, NULL, NULL, NULL),
                   1);
    for (i = 0; i < count; ++i) converged += statuses[i] == 0;
    frontStatus = converged > 0 ? 0 : 1;
    for (i = 0; i < count; ++i) {
      if (statuses[i] != frontStatus) continue;
      ++front;
      CHECK(x[2 * i] + x[2 * i + 1] >= lower[0] * (1 - 1e-5));
      CHECK(x[2 * i + 1] == floor(x[2 * i + 1]));
      if (p.bothInteger) CHECK(x[2 * i] == floor(x[2 * i]));
      CHECK_NEAR(f[2 * i], x[2 * i] * x[2 * i] + x[2 * i + 1], 1e-12);
      if (!p.bothInteger) CHECK(!dominated_by_true_front(f[2 * i], f[2 * i + 1], 0.05));
      for (j = 0; j < count; ++j)
        if (j != i && statuses[j] == frontStatus) CHECK(!dominates(f + 2 * j, f + 2 * i));
    }
    fprintf(stderr, "  %s integer, density %s: status %d \"%s\", %lu rows, %d designs (%d of status 0), front %d\n",
            p.bothInteger ? "both" : "one", cases[c].density ? cases[c].density : "default", status, solver_message(s),
            p.rows, count, converged, front);
    CHECK_EQ_INT(status, 0);
    CHECK(converged > 0);
    if (p.bothInteger) {
      CHECK_EQ_INT(front, 3);
      for (i = 0; i < count; ++i)
        if (statuses[i] == 0)
          CHECK((x[2 * i] == 1 && x[2 * i + 1] == 2) || (x[2 * i] == 1 && x[2 * i + 1] == 3) ||
                (x[2 * i] == 2 && x[2 * i + 1] == 3));
    } else {
      CHECK(front >= 5);
    }
    free(statuses);
    free(x);
    free(f);
    QXOptSolverFree(s);
  }
}

int main(int argc, char** argv) {
  const char* group = argc > 1 ? argv[1] : "parabolas";
  if (strcmp(group, "parabolas") == 0) test_parabolas();
  if (strcmp(group, "stop") == 0) test_stop();
  if (strcmp(group, "refusals") == 0) test_refusals();
  if (strcmp(group, "integers_mixed") == 0) test_integers(0, 1);
  if (strcmp(group, "integers_both") == 0) test_integers(1, 2);
  /* One case a process: each runs two surrogate-based solves of up to 120 evaluations. */
  if (strcmp(group, "budgets_zdt1") == 0) test_budgets(0, 1);
  if (strcmp(group, "budgets_zdt2") == 0) test_budgets(1, 2);
  if (strcmp(group, "budgets_zdt2_n3") == 0) test_budgets(2, 3);
  return check_summary();
}

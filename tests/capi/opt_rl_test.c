/* The random-linkage global search end to end through the C interface: set G (the
   benchmark's bounded multimodal problems) through "QXOpt/Techniques" = "[RL]" with
   "QXOpt/GlobalPhaseIntensity" = "1" reaches each global minimum; on the one-variable
   Rastrigin function the search leaves the basin of its start, logs its start, and a fresh
   solver with the same options evaluates the same points; "[RL]" is refused on a
   constrained problem. On the six-hump camel, whose box centre is a saddle, every seed ends
   at a minimum, and the intensity "Auto" runs the global search. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../../bench/opt/hs/HSProblems.h"
#include "anvil/QXCore.h"
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_global_support.h"
#include "opt_support.h"

static const QXOptSampleRecord no_designs = {NULL, NULL, NULL, NULL, NULL, 0};

typedef struct Caller {
  const HSProblem* p;
  double* points; /* capacity values, or NULL */
  size_t capacity, used;
  unsigned long evaluations;
  const char* wanted;
  int seen;
} Caller;

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Caller* caller = (Caller*)userData;
  const unsigned n = (unsigned)caller->p->n;
  unsigned k, j;
  caller->evaluations += count;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    const size_t at = (size_t)k * responseCount;
    for (j = 0; caller->points && j < n; ++j)
      if (caller->used < caller->capacity) caller->points[caller->used++] = x[j];
    hs_respond(caller->p, x, responses + at, requested + at, returned + at, responseCount);
  }
  return 1;
}

static short log_callback(int level, const char* text, void* userData) {
  Caller* caller = (Caller*)userData;
  (void)level;
  if (caller->wanted && strstr(text, caller->wanted)) caller->seen = 1;
  return 1;
}

/* "[RL]" on the problem from its start, with analytic objective gradients. */
static QXOptSolverImpl* make_solver(Caller* caller) {
  QXOptSolverImpl* s = QXOptSolverNew(caller);
  QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Techniques", "[RL]"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/GlobalPhaseIntensity", "1"), 1);
  if (caller->wanted) CHECK_EQ_INT(QXOptSolverSetCallbacks(s, log_callback, NULL), 1);
  hs_set_problem(s, caller->p, evaluate);
  return s;
}

static void test_set_g(void) {
  int i;
  for (i = 0; i < hs_set_g_count; ++i) {
    const HSProblem* p = &hs_set_g[i];
    Caller caller = {p, NULL, 0, 0, 0, NULL, 0};
    QXOptSolverImpl* s = make_solver(&caller);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    check_global_minimum(s, p, "[RL]", caller.evaluations);
    QXOptSolverFree(s);
  }
}

/* The six-hump camel from the middle of its box, a saddle (f = 0, zero gradient): with
   intensity 0.5, seeds 1 to 10, analytic and numerical gradients, every run ends at a
   minimum below the saddle and nearly every one at the global minimum. */
static void test_camel_saddle_is_no_minimum(void) {
  const HSProblem* p = &hs_set_g[0];
  int analytic, seed;
  for (analytic = 0; analytic <= 1; ++analytic) {
    int global = 0;
    for (seed = 1; seed <= 10; ++seed) {
      static int rows[2] = {0, 0}, columns[2] = {0, 1};
      double x0[2], x[2] = {NAN, NAN}, best;
      char text[16];
      HSLayout layout;
      Caller caller = {p, NULL, 0, 0, 0, NULL, 0};
      QXOptSolverImpl* s = QXOptSolverNew(&caller);
      QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
      hs_layout(p, &layout);
      p->start(p->n, x0);
      CHECK(x0[0] == 0 && x0[1] == 0);
      snprintf(text, sizeof text, "%d", seed);
      CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Techniques", "[RL]"), 1);
      CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/GlobalPhaseIntensity", "0.5"), 1);
      CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Deterministic", "On"), 1);
      CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Seed", text), 1);
      CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, x0, NULL, layout.bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
      CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, (short)analytic,
                                           analytic ? 2u : 0u, analytic ? rows : NULL, analytic ? columns : NULL, 0, 0,
                                           NULL, NULL, NULL, NULL),
                   1);
      CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
      CHECK_EQ_INT(status_of(s), 0);
      best = best_result(s, 2, x);
      if (!(best < -0.2)) printf("camel, seed %d, %s gradients: best %g at (%g, %g)\n", seed,
                                    analytic ? "analytic" : "numerical", best, x[0], x[1]);
      CHECK(best < -0.2);
      if (fabs(best - p->optimum) <= 1e-4) ++global;
      QXOptSolverFree(s);
    }
    printf("camel, %s gradients: %d of 10 seeds at the global minimum\n", analytic ? "analytic" : "numerical", global);
    CHECK(global >= 9);
  }
}

/* "[RL]" with the intensity left at "Auto" runs its global search: from the camel's saddle
   it reaches the global minimum instead of one local search that stays at the saddle. */
static void test_auto_intensity_is_global(void) {
  Caller caller = {&hs_set_g[0], NULL, 0, 0, 0, "[local mode]", 0};
  QXOptSolverImpl* s = QXOptSolverNew(&caller);
  QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Techniques", "[RL]"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/LogLevel", "Info"), 1);
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, log_callback, NULL), 1);
  hs_set_problem(s, caller.p, evaluate);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  CHECK_EQ_INT(status_of(s), 0);
  CHECK(fabs(best_result(s, 2, NULL) - caller.p->optimum) <= 1e-6);
  CHECK(!caller.seen);
  QXOptSolverFree(s);
}

static void test_rastrigin_reproducible(void) {
  enum { kRecorded = 1 << 16 };
  Caller a = {
      &rastrigin, (double*)malloc(sizeof(double) * kRecorded), kRecorded, 0, 0, "RL STARTED for max sample size", 0};
  Caller b = {&rastrigin, (double*)malloc(sizeof(double) * kRecorded), kRecorded, 0, 0, NULL, 0};
  QXOptSolverImpl* s = make_solver(&a);
  QXOptSolverImpl* t;
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  /* The search leaves the basin of its start (f ≈ 15.9 at 3.98); with the default options
     its expected-minimizers rule stops after three minima, at the one of ±1 (0.995). */
  CHECK(best_result(s, 1, NULL) < 0.995 + 1e-4);
  CHECK(a.seen);
  QXOptSolverFree(s);
  t = make_solver(&b);
  CHECK_EQ_INT(QXOptSolverExecute(t, QXOptModeOptimization, &no_designs), 1);
  QXOptSolverFree(t);
  CHECK(a.used > 0 && a.used < kRecorded);
  CHECK_EQ_INT((int)b.used, (int)a.used);
  CHECK(a.used == b.used && memcmp(a.points, b.points, sizeof(double) * a.used) == 0);
  free(a.points);
  free(b.points);
}

/* x0 + x1 <= 1 on the camel's box: "[RL]" takes no constraints. */
static void test_constrained_is_refused(void) {
  static int rows[2] = {0, 0}, columns[2] = {0, 1};
  double x0[2] = {0, 0}, cl[1] = {-HS_INF}, cu[1] = {1};
  HSLayout layout;
  char text[512];
  size_t size = sizeof text;
  Caller caller = {&hs_set_g[0], NULL, 0, 0, 0, NULL, 0};
  QXOptSolverImpl* s = QXOptSolverNew(&caller);
  QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
  hs_layout(&hs_set_g[0], &layout);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Techniques", "[RL]"), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, x0, NULL, layout.bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 1, cl, cu, 0, NULL, NULL, NULL, 1, 2, rows, columns, 0, 0, NULL,
                                       NULL, NULL, NULL),
               1);
  QXOptSolverExecute(s, QXOptModeOptimization, &no_designs);
  CHECK_EQ_INT(status_of(s), 6);
  CHECK_EQ_INT(QXOptSolverGetLastError(s, text, &size), 1);
  CHECK(strstr(text, "Technique 'RL' does not support constrained problems.") != NULL);
  QXOptSolverFree(s);
}

int main(void) {
  test_set_g();
  test_camel_saddle_is_no_minimum();
  test_auto_intensity_is_global();
  test_rastrigin_reproducible();
  test_constrained_is_refused();
  return check_summary();
}

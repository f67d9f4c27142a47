/* The multistart global searches end to end through the C interface. Plain multistart
   "[PM]" on the one-variable Rastrigin function from an initial sample of three points
   finds the global minimum, says so in its Debug log, and a watcher that stops the run ends
   it at once (status 7, nothing evaluated after the answer). The surrogate-assisted
   "[MS]" with "QXOpt/GlobalPhaseIntensity" = "0.5" leaves the non-global minima behind on
   the same function, logs both of its stages, and reaches the global minimum of every
   problem of set G; below an intensity of 0.01 it is refused. (The global multi-objective
   optimizer's anchors, which run through the same search, are tested with its fronts.) */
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
  unsigned long evaluations;
  /* log lines looked for, and whether each was seen */
  const char* wanted[3];
  int seen[3];
  /* the watcher answers 0 at call stopAt (0: never); evaluations after that answer */
  int watcherCalls, stopAt, stopped;
  unsigned long afterStop;
} Caller;

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Caller* caller = (Caller*)userData;
  unsigned k;
  caller->evaluations += count;
  if (caller->stopped) caller->afterStop += count;
  for (k = 0; k < count; ++k) {
    const size_t at = (size_t)k * responseCount;
    hs_respond(caller->p, points + (size_t)k * width, responses + at, requested + at, returned + at, responseCount);
  }
  return 1;
}

static short log_callback(int level, const char* text, void* userData) {
  Caller* caller = (Caller*)userData;
  int i;
  (void)level;
  for (i = 0; i < 3; ++i)
    if (caller->wanted[i] && strstr(text, caller->wanted[i])) caller->seen[i] = 1;
  return 1;
}

static short watcher(short flag, short force, QXOptSolverImpl* solver, void* userData) {
  Caller* caller = (Caller*)userData;
  (void)flag;
  (void)force;
  (void)solver;
  ++caller->watcherCalls;
  if (caller->stopAt > 0 && caller->watcherCalls >= caller->stopAt) {
    caller->stopped = 1;
    return 0;
  }
  return 1;
}

/* The technique on the problem from its start, with analytic objective gradients. */
static QXOptSolverImpl* make_solver(Caller* caller, const char* technique, const char* intensity) {
  QXOptSolverImpl* s = QXOptSolverNew(caller);
  QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Techniques", technique), 1);
  if (intensity) CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/GlobalPhaseIntensity", intensity), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/LogLevel", "Debug"), 1);
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, log_callback, caller->stopAt > 0 ? watcher : NULL), 1);
  if (caller->stopAt > 0) CHECK_EQ_INT(QXOptionsManagerSetOption(o, "/QXOpt/WatcherCallGap", "0"), 1);
  hs_set_problem(s, caller->p, evaluate);
  return s;
}

/* The solver's last error text (empty without one). */
static const char* last_error(QXOptSolverImpl* s) {
  static char text[1024];
  size_t size = sizeof text;
  text[0] = 0;
  if (!QXOptSolverGetLastError(s, text, &size)) text[0] = 0;
  return text;
}

static const double sample_x[3] = {-4.1, 0.3, 3.9};

static void test_plain_multistart(void) {
  const QXOptSampleRecord sample = {sample_x, NULL, NULL, NULL, NULL, 3};
  Caller caller = {&rastrigin, 0, {"pure local search, plain multistart? YES", NULL, NULL}, {0, 0, 0}, 0, 0, 0, 0};
  QXOptSolverImpl* s = make_solver(&caller, "[PM]", NULL);
  double x = NAN, f;
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &sample), 1);
  f = best_result(s, 1, &x);
  fprintf(stderr, "  [PM] status %d %s, x = %.10g, f = %.10g, evaluations %lu\n", status_of(s), last_error(s), x, f,
          caller.evaluations);
  CHECK_EQ_INT(status_of(s), 0);
  CHECK(fabs(x) <= 1e-3);
  CHECK(f <= 1e-6);
  CHECK(caller.seen[0]);
  QXOptSolverFree(s);
}

/* The watcher's second call answers 0: the run stops there and evaluates nothing more. */
static void test_plain_multistart_stop(void) {
  const QXOptSampleRecord sample = {sample_x, NULL, NULL, NULL, NULL, 3};
  Caller caller = {&rastrigin, 0, {NULL, NULL, NULL}, {0, 0, 0}, 0, 2, 0, 0};
  QXOptSolverImpl* s = make_solver(&caller, "[PM]", NULL);
  char text[512];
  size_t size = sizeof text;
  QXOptSolverExecute(s, QXOptModeOptimization, &sample);
  fprintf(stderr, "  [PM] stopped: status %d, watcher calls %d, evaluations %lu (%lu after the stop)\n", status_of(s),
          caller.watcherCalls, caller.evaluations, caller.afterStop);
  CHECK_EQ_INT(status_of(s), 7);
  CHECK(caller.stopped);
  CHECK_EQ_INT((int)caller.afterStop, 0);
  CHECK_EQ_INT(QXOptSolverGetLastError(s, text, &size), 1);
  CHECK(strstr(text, "Terminated by user") != NULL);
  QXOptSolverFree(s);
}

static void test_multistart_rastrigin(void) {
  Caller caller = {&rastrigin, 0, {"Start global stage", "Start local stage", NULL}, {0, 0, 0}, 0, 0, 0, 0};
  QXOptSolverImpl* s = make_solver(&caller, "[MS]", "0.5");
  double x = NAN, f;
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  f = best_result(s, 1, &x);
  fprintf(stderr, "  [MS] status %d, x = %.10g, f = %.10g, evaluations %lu\n", status_of(s), x, f, caller.evaluations);
  CHECK(f < 0.5);
  CHECK(caller.seen[0]);
  CHECK(caller.seen[1]);
  QXOptSolverFree(s);
}

/* Set G, or the one problem of it that is named. */
static void test_set_g(const char* only) {
  int i;
  for (i = 0; i < hs_set_g_count; ++i) {
    const HSProblem* p = &hs_set_g[i];
    if (only && strcmp(only, p->name) != 0) continue;
    Caller caller = {p, 0, {NULL, NULL, NULL}, {0, 0, 0}, 0, 0, 0, 0};
    QXOptSolverImpl* s = make_solver(&caller, "[MS]", "0.5");
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    check_global_minimum(s, p, "[MS]", caller.evaluations);
    QXOptSolverFree(s);
  }
}

/* "[MS]" with "QXOpt/GlobalPhaseIntensity" left at "Auto" (the multistart's own intensity):
   one global stage, whose nested problems never start another, and the global minimum of the
   six-hump camel and of the constrained HS71 (numerical gradients: the callback gives values
   only). Each case: the problem, its minimum within 1e-4 relative, a feasible best design. */
typedef struct AutoCaller {
  const HSProblem* p;
  unsigned long evaluations;
  int globalStages;
} AutoCaller;

static short auto_evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                           unsigned count, unsigned width, unsigned responseCount) {
  AutoCaller* caller = (AutoCaller*)userData;
  const HSProblem* p = caller->p;
  double values[1 + HS_MAX_CONSTRAINTS];
  unsigned k, j;
  caller->evaluations += count;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    values[0] = p->f(p->n, x);
    if (p->m > 0) p->c(p->n, x, values + 1);
    for (j = 0; j < responseCount && j < 1 + (unsigned)p->m; ++j)
      if (requested[(size_t)k * responseCount + j]) {
        responses[(size_t)k * responseCount + j] = values[j];
        returned[(size_t)k * responseCount + j] = 1;
      }
  }
  return 1;
}

static short auto_log(int level, const char* text, void* userData) {
  (void)level;
  if (strstr(text, "Start global stage")) ++((AutoCaller*)userData)->globalStages;
  return 1;
}

static void test_multistart_auto_intensity(void) {
  const HSProblem* problems[2] = {NULL, NULL};
  int i, k;
  for (i = 0; i < hs_set_g_count; ++i)
    if (strcmp(hs_set_g[i].name, "CAMEL6") == 0) problems[0] = &hs_set_g[i];
  for (i = 0; i < hs_set_n_count; ++i)
    if (strcmp(hs_set_n[i].name, "HS71") == 0) problems[1] = &hs_set_n[i];
  for (k = 0; k < 2; ++k) {
    const HSProblem* p = problems[k];
    AutoCaller caller = {p, 0, 0};
    QXOptSolverImpl* s = QXOptSolverNew(&caller);
    QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
    double x0[HS_MAX_DIM], cl[HS_MAX_CONSTRAINTS], cu[HS_MAX_CONSTRAINTS], xs[64 * HS_MAX_DIM], fs[64];
    int statuses[64], count = 64, sSize = 64, xSize = 64 * HS_MAX_DIM, fSize = 64, best = -1, d;
    HSLayout layout;
    CHECK(p != NULL);
    if (!p) continue;
    hs_layout(p, &layout);
    p->start(p->n, x0);
    if (p->m > 0) p->constraintBounds(p->m, cl, cu);
    CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Techniques", "[MS]"), 1);
    CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/LogLevel", "Debug"), 1);
    CHECK_EQ_INT(QXOptSolverSetCallbacks(s, auto_log, NULL), 1);
    CHECK_EQ_INT(
        QXOptSolverSetVariables(s, (unsigned)p->n, x0, NULL, layout.bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL),
        1);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, auto_evaluate, 1, (unsigned)p->m, cl, cu, 0, NULL, NULL, NULL, 0, 0, NULL,
                                         NULL, 0, 0, NULL, NULL, NULL, NULL),
                 1);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    if (QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, fs, &fSize, NULL, NULL, NULL, NULL, NULL, NULL,
                              NULL, NULL, NULL, NULL) &&
        count >= 1 && count <= 64)
      for (d = 0; d < count; ++d)
        if (hs_violation(p, xs + (size_t)d * p->n) <= 1e-5 && (best < 0 || fs[d] < fs[best])) best = d;
    fprintf(stderr, "  [MS] Auto %-8s status %d %s, f = %.10g (f* = %.10g), global stages %d, evaluations %lu\n",
            p->name, status_of(s), last_error(s), best >= 0 ? fs[best] : NAN, p->optimum, caller.globalStages,
            caller.evaluations);
    CHECK(status_of(s) == 0 || status_of(s) == 1);
    CHECK(best >= 0 && fabs(fs[best] - p->optimum) <= 1e-4 * fabs(p->optimum));
    CHECK_EQ_INT(caller.globalStages, 1);
    QXOptSolverFree(s);
  }
}

/* "[MS]" asks for an intensity of at least 0.01. */
static void test_low_intensity_is_refused(void) {
  Caller caller = {&rastrigin, 0, {NULL, NULL, NULL}, {0, 0, 0}, 0, 0, 0, 0};
  QXOptSolverImpl* s = make_solver(&caller, "[MS]", "0.005");
  char text[512];
  size_t size = sizeof text;
  QXOptSolverExecute(s, QXOptModeOptimization, &no_designs);
  CHECK_EQ_INT(status_of(s), 6);
  CHECK_EQ_INT(QXOptSolverGetLastError(s, text, &size), 1);
  CHECK(strstr(text, "Technique 'MS' requires option 'QXOpt/GlobalPhaseIntensity'") != NULL);
  CHECK_EQ_INT((int)caller.evaluations, 0);
  QXOptSolverFree(s);
}

/* Without an argument every test but set G's; "set_g [problem]": set G alone, or one of its
   problems. */
int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "set_g") == 0) {
    test_set_g(argc > 2 ? argv[2] : NULL);
  } else {
    test_plain_multistart();
    test_plain_multistart_stop();
    test_multistart_rastrigin();
    test_multistart_auto_intensity();
    test_low_intensity_is_refused();
  }
  return check_summary();
}

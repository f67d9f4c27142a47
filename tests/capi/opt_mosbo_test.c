/* Problems with two or more expensive objectives through the C interface: the
   multi-objective surrogate-based optimizer.
   Groups (argv[1]): "parabolas" ((x - 0.2)^2 and (x - 0.8)^2 on [0, 1] with 60 evaluations:
   a non-dominated front inside the budget and the run's log lines), "stop" (a watcher that
   answers 0 once the first discovery sub-problem has started) and "refusals" (more than ten
   objectives, an unbounded variable). */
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

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Run* r = (Run*)userData;
  unsigned k, j;
  for (k = 0; k < count; ++k) {
    const double x = points[(size_t)k * width];
    short any = 0;
    for (j = 0; j < responseCount; ++j) {
      const double centre = r->objectives == 2 ? (j == 0 ? 0.2 : 0.8) : (double)j / (responseCount - 1);
      if (!requested[(size_t)k * responseCount + j]) continue;
      responses[(size_t)k * responseCount + j] = (x - centre) * (x - centre);
      returned[(size_t)k * responseCount + j] = 1;
      any = 1;
    }
    if (any) ++r->run.rows;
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

int main(int argc, char** argv) {
  const char* group = argc > 1 ? argv[1] : "parabolas";
  if (strcmp(group, "parabolas") == 0) test_parabolas();
  if (strcmp(group, "stop") == 0) test_stop();
  if (strcmp(group, "refusals") == 0) test_refusals();
  return check_summary();
}

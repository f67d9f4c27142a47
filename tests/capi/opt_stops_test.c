/* How runs of the optimizer end when a limit, a failing callback or the problem's size stops
   them, through the C interface: the status, the message, and which callbacks were called
   (how often, on which thread) before the run ended. */
#define _POSIX_C_SOURCE 200112L
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"

/* A run without initial designs. */
static const QXOptSampleRecord no_designs = {NULL, NULL, NULL, NULL, NULL, 0};

typedef struct Caller {
  pthread_t runThread;
  int sleepFirst;           /* the first evaluation sleeps this many milliseconds */
  const char* failingLine;  /* the logger answers 0 on the first line holding this text */
  int calls;                /* evaluations */
  int callsAfterFailure;    /* evaluations after the logger answered 0 */
  int failed;               /* the logger answered 0 */
  int failingLineSeen;      /* lines holding failingLine */
  int failingLineElsewhere; /* of those, lines logged on another thread than the run's */
  int descentLinesAfter;    /* lines of the optimal-descent estimator after the logger answered 0 */
  int constrained;          /* the problem of evaluate */
} Caller;

/* Counts an evaluation; the first one waits c->sleepFirst milliseconds. */
static void note_evaluation(Caller* c) {
  ++c->calls;
  if (c->failed) ++c->callsAfterFailure;
  if (c->sleepFirst && c->calls == 1) {
    struct timespec t;
    t.tv_sec = c->sleepFirst / 1000;
    t.tv_nsec = (long)(c->sleepFirst % 1000) * 1000000L;
    nanosleep(&t, NULL);
  }
}

/* Value r of the point: with c->constrained, x0 + x1 and the constraint x0^2 + x1^2
   (no gradients); otherwise sum (x_i - 0.3)^2, then its gradient. */
static double response(const Caller* c, const double* x, unsigned width, unsigned r) {
  unsigned i;
  double f = 0;
  if (c->constrained) return r == 0 ? x[0] + x[1] : x[0] * x[0] + x[1] * x[1];
  if (r > 0) return 2 * (x[r - 1] - 0.3);
  for (i = 0; i < width; ++i) f += (x[i] - 0.3) * (x[i] - 0.3);
  return f;
}

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Caller* c = (Caller*)userData;
  size_t k, r;
  note_evaluation(c);
  for (k = 0; k < count; ++k)
    for (r = 0; r < responseCount; ++r)
      if (requested[k * responseCount + r]) {
        responses[k * responseCount + r] = response(c, points + k * width, width, (unsigned)r);
        returned[k * responseCount + r] = 1;
      }
  return 1;
}

static short logger(int level, const char* text, void* userData) {
  Caller* c = (Caller*)userData;
  (void)level;
  if (c->failed && strstr(text, "OptimalDescent]")) ++c->descentLinesAfter;
  if (!c->failingLine || !strstr(text, c->failingLine)) return 1;
  ++c->failingLineSeen;
  if (!pthread_equal(pthread_self(), c->runThread)) ++c->failingLineElsewhere;
  if (c->failed) return 1;
  c->failed = 1;
  return 0;
}

/* A run of n variables in [0, 1] from 0.9, with or without gradients, and the options given
   as name, value pairs. */
static QXOptSolverImpl* make_solver(Caller* c, unsigned n, int gradients, const char* const* options, int optionCount) {
  static const double box[2] = {0.0, 1.0};
  const double** bounds = malloc(n * sizeof *bounds);
  double* guess = malloc(n * sizeof *guess);
  int* rows = malloc(n * sizeof *rows);
  int* columns = malloc(n * sizeof *columns);
  QXOptSolverImpl* s = QXOptSolverNew(c);
  unsigned i;
  int k;
  c->runThread = pthread_self();
  CHECK(bounds && guess && rows && columns);
  if (!bounds || !guess || !rows || !columns) n = 0;
  for (i = 0; i < n; ++i) {
    bounds[i] = box;
    guess[i] = 0.9;
    rows[i] = 0;
    columns[i] = (int)i;
  }
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, logger, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, n, guess, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(
      QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, (short)gradients, gradients ? n : 0,
                              gradients ? rows : NULL, gradients ? columns : NULL, 0, 0, NULL, NULL, NULL, NULL),
      1);
  for (k = 0; k < optionCount; ++k)
    CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), options[2 * k], options[2 * k + 1]), 1);
  free(bounds);
  free(guess);
  free(rows);
  free(columns);
  return s;
}

/* No technique takes more than 100000 variables: such a run is refused before anything is
   evaluated, with 11 and a message that names the limit, whether the responses come with
   gradients or not. */
static void test_more_variables_than_any_technique_takes(void) {
  int gradients;
  for (gradients = 0; gradients <= 1; ++gradients) {
    Caller c;
    QXOptSolverImpl* s;
    memset(&c, 0, sizeof c);
    s = make_solver(&c, 100001, gradients, NULL, 0);
    CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 0);
    CHECK_EQ_INT(status_of(s), 11);
    CHECK_EQ_STR(solver_message(s), "The optimizer supports at most 100000 variables; the problem has 100001.");
    CHECK_EQ_INT(c.calls, 0);
    QXOptSolverFree(s);
  }
}

/* A time limit met inside an evaluation: the line that says so reaches the logger once, on
   the run's thread, and a logger that answers 0 on it does not turn the stop into a failed
   callback. */
static void test_the_time_limit_line_is_logged_on_the_run_thread(void) {
  static const char* const options[2] = {"QXOpt/TimeLimit", "1"};
  Caller c;
  QXOptSolverImpl* s;
  memset(&c, 0, sizeof c);
  c.sleepFirst = 1100;
  c.failingLine = "The time limit has been reached.";
  s = make_solver(&c, 2, 1, options, 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 1);
  CHECK_EQ_INT(status_of(s), 1);
  CHECK_EQ_STR(solver_message(s), "The time limit has been reached.");
  CHECK_EQ_INT(c.failingLineSeen, 1);
  CHECK_EQ_INT(c.failingLineElsewhere, 0);
  QXOptSolverFree(s);
}

/* The descent of the feasible-directions solver at an active constraint solves a minimax
   program, whose Trace lines reach the logger: a logger that answers 0 on one of them ends
   the run there, with 7: the estimator goes no further (it wrote "Unknown error at unknown
   location!" and went on) and nothing is evaluated after it. */
static void test_a_logger_failing_inside_the_descent_program_ends_the_run(void) {
  static const double box[2] = {-2.0, 2.0}, guess[2] = {0.5, 0.5};
  static const double lower[1] = {-1e300}, upper[1] = {2.0};
  static const char* const options[6] = {"QXOpt/LogLevel",   "Debug", "/Logger/OptimalDescent/level", "Trace",
                                         "QXOpt/Techniques", "[FD]"};
  const double* bounds[2] = {box, box};
  Caller c;
  QXOptSolverImpl* s;
  int k;
  memset(&c, 0, sizeof c);
  c.runThread = pthread_self();
  c.failingLine = "   grad 0-th";
  c.constrained = 1;
  s = QXOptSolverNew(&c);
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, logger, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, guess, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 1, lower, upper, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0,
                                       NULL, NULL, NULL, NULL),
               1);
  for (k = 0; k < 3; ++k)
    CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), options[2 * k], options[2 * k + 1]), 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 1);
  CHECK_EQ_INT(c.failed, 1);
  CHECK_EQ_INT(status_of(s), 7);
  CHECK_EQ_STR(solver_message(s), "Error in logging callback!");
  CHECK_EQ_INT(c.callsAfterFailure, 0);
  CHECK_EQ_INT(c.descentLinesAfter, 0);
  QXOptSolverFree(s);
}

int main(void) {
  test_more_variables_than_any_technique_takes();
  test_the_time_limit_line_is_logged_on_the_run_thread();
  test_a_logger_failing_inside_the_descent_program_ends_the_run();
  return check_summary();
}

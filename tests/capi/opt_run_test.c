/* Runs of the optimizer's own solvers through the C interface where the budget, the time
   limit or the caller's answers end them early: what the status, the message and the
   results then say, and which solvers the run information names. */
#define _POSIX_C_SOURCE 200112L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"

static char text[65536];

typedef struct Caller {
  int answer;     /* 0: Rosenbrock; 1: never returns a value; 2: returns only hole markers */
  int sleepFirst; /* the first call sleeps this many milliseconds */
  int calls;
  short withinLimitBefore, withinLimitAfter;
  QXOptSolverImpl* solver;
} Caller;

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Caller* c = (Caller*)userData;
  unsigned k, r;
  ++c->calls;
  if (c->sleepFirst && c->calls == 1) {
    struct timespec t;
    t.tv_sec = c->sleepFirst / 1000;
    t.tv_nsec = (long)(c->sleepFirst % 1000) * 1000000L;
    QXOptSolverCheckTimeLimit(c->solver, &c->withinLimitBefore);
    nanosleep(&t, NULL);
    QXOptSolverCheckTimeLimit(c->solver, &c->withinLimitAfter);
  }
  if (c->answer == 1) return 1;
  for (k = 0; k < count; ++k)
    for (r = 0; r < responseCount; ++r) {
      const double* x = points + (size_t)k * width;
      const double a = 1 - x[0], b = x[1] - x[0] * x[0];
      if (!requested[k * responseCount + r]) continue;
      responses[k * responseCount + r] = c->answer == 2 ? QXOptSolverHoleMarker() : a * a + 100 * b * b;
      returned[k * responseCount + r] = 1;
    }
  return 1;
}

static const char* last_error(QXOptSolverImpl* s) {
  size_t size = sizeof(text);
  if (!QXOptSolverGetLastError(s, text, &size)) strcpy(text, "(failed)");
  return text;
}

/* Rosenbrock in [-2, 2]^2 from (-1.2, 1), with the options given as name, value pairs. */
static QXOptSolverImpl* make_solver(Caller* c, const char* const* options, int optionCount) {
  static const double box[2] = {-2.0, 2.0}, guess[2] = {-1.2, 1.0};
  const double* bounds[2] = {box, box};
  QXOptSolverImpl* s = QXOptSolverNew(c);
  int i;
  c->solver = s;
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, guess, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0, NULL,
                                       NULL, NULL, NULL),
               1);
  for (i = 0; i < optionCount; ++i)
    CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), options[2 * i], options[2 * i + 1]), 1);
  return s;
}

/* A callback that answers nothing: status 4, and the message says why. */
static void test_a_run_without_answers_ends_with_status_four(void) {
  int answer;
  for (answer = 1; answer <= 2; ++answer) {
    Caller c;
    QXOptSolverImpl* s;
    memset(&c, 0, sizeof c);
    c.answer = answer;
    s = make_solver(&c, NULL, 0);
    CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
    CHECK_EQ_INT(status_of(s), 4);
    CHECK(c.calls > 0);
    CHECK(strncmp(last_error(s), "No response could be evaluated", 30) == 0 ||
          strncmp(last_error(s), "No design could be evaluated", 28) == 0);
    QXOptSolverFree(s);
  }
}

/* A budget of one or two evaluations: the evaluated start is the result, not converged,
   and the run ends with status 1 at the limit. */
static void test_a_tiny_budget_gives_the_evaluated_start(void) {
  static const char* const techniques[3] = {"[Powell]", "[NLS]", NULL};
  static const char* const budgets[2] = {"1", "2"};
  int t, b;
  for (t = 0; t < 3; ++t)
    for (b = 0; b < 2; ++b) {
      Caller c;
      QXOptSolverImpl* s;
      const char* options[4];
      int count = 4, statuses[4];
      double x[8], f[4];
      options[0] = "QXOpt/MaximumIterations";
      options[1] = budgets[b];
      options[2] = "QXOpt/Techniques";
      options[3] = techniques[t];
      memset(&c, 0, sizeof c);
      s = make_solver(&c, options, techniques[t] ? 2 : 1);
      CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
      CHECK_EQ_INT(status_of(s), 1);
      CHECK_EQ_STR(last_error(s), "The response evaluations limit has been reached.");
      CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, x, NULL, f, NULL, NULL, NULL, NULL, NULL, NULL,
                                         NULL, NULL, NULL, NULL, NULL),
                   1);
      if (count != 1) fprintf(stderr, "budget %s, techniques %s\n", budgets[b], techniques[t] ? techniques[t] : "-");
      CHECK_EQ_INT(count, 1);
      CHECK_EQ_INT(statuses[0], 1);
      /* The start, or a point evaluated after it that is better. */
      CHECK(f[0] <= 24.2 + 1e-12);
      CHECK_NEAR(f[0], (1 - x[0]) * (1 - x[0]) + 100 * (x[1] - x[0] * x[0]) * (x[1] - x[0] * x[0]), 1e-12);
      QXOptSolverFree(s);
    }
}

/* A one-second limit met inside an evaluation: the limit is counted from the run's start
   with sub-second resolution, and the stop reason is the message. */
static void test_the_time_limit_is_the_message(void) {
  static const char* const options[2] = {"QXOpt/TimeLimit", "1"};
  Caller c;
  QXOptSolverImpl* s;
  memset(&c, 0, sizeof c);
  c.sleepFirst = 1100;
  s = make_solver(&c, options, 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
  CHECK_EQ_INT(c.withinLimitBefore, 1);
  CHECK_EQ_INT(c.withinLimitAfter, 0);
  CHECK_EQ_STR(last_error(s), "The time limit has been reached.");
  CHECK_EQ_INT(status_of(s), 1);
  QXOptSolverFree(s);
}

/* The run information names the solvers that ran. */
static void test_the_information_names_the_solvers(void) {
  static const char* const powell[2] = {"QXOpt/Techniques", "[Powell]"};
  int k;
  for (k = 0; k < 2; ++k) {
    Caller c;
    QXOptSolverImpl* s;
    size_t size = sizeof(text);
    memset(&c, 0, sizeof c);
    s = make_solver(&c, powell, k);
    CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
    CHECK_EQ_INT(QXOptSolverGetInfo(s, text, &size), 1);
    if (k == 1) {
      CHECK(strstr(text, "\"Solvers\": [\"Powell\"]") != NULL);
    } else {
      CHECK(strstr(text, "\"Solvers\": [\"") != NULL);
    }
    QXOptSolverFree(s);
  }
}

int main(void) {
  test_a_run_without_answers_ends_with_status_four();
  test_a_tiny_budget_gives_the_evaluated_start();
  test_the_time_limit_is_the_message();
  test_the_information_names_the_solvers();
  return check_summary();
}

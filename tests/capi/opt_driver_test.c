/* A run of the optimizer's C interface through the solve driver and the manager, with the
   test hooks' catalogue of solvers that evaluate the start point once and stop at once
   with the status set through anvil_test_use_stopping_solvers. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXCore.h"
#include "anvil/QXOpt.h"
#include "check.h"
#include "opt_hooks.h"
#include "opt_support.h"

static const QXOptSampleRecord no_designs = {NULL, NULL, NULL, NULL, NULL, 0};

typedef struct Caller {
  int evaluateCalls;
  int watcherCalls;
  int requests; /* the watcher asks for intermediate results */
  int requestAnswers;
} Caller;

/* f = (x0 - 0.5)^2 + (x1 - 0.125)^2 + 0.1875, stationary at the start the fake solvers stop at,
   c = x0 + x1. */
static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Caller* c = (Caller*)userData;
  unsigned q, r;
  ++c->evaluateCalls;
  for (q = 0; q < count; ++q) {
    const double* x = points + q * width;
    for (r = 0; r < responseCount; ++r) {
      if (!requested[q * responseCount + r]) continue;
      responses[q * responseCount + r] =
          r == 0 ? (x[0] - 0.5) * (x[0] - 0.5) + (x[1] - 0.125) * (x[1] - 0.125) + 0.1875 : x[0] + x[1];
      returned[q * responseCount + r] = 1;
    }
  }
  return 1;
}

static short watcher(short flag, short force, QXOptSolverImpl* solver, void* userData) {
  (void)flag;
  (void)force;
  Caller* c = (Caller*)userData;
  ++c->watcherCalls;
  if (c->requests) c->requestAnswers += QXOptSolverRequestIntermediateResult(solver);
  return 1;
}

/* Two variables in [0, 1] with the initial guess (0.5, 0.125), one objective and, when
   constrained, one constraint in [-1, 1]. */
static QXOptSolverImpl* make_solver(Caller* c, int constrained) {
  static const double box[2] = {0.0, 1.0};
  static const double guess[2] = {0.5, 0.125};
  const double* bounds[2] = {box, box};
  const double lower[1] = {-1.0}, upper[1] = {1.0};
  QXOptSolverImpl* s = QXOptSolverNew(c);
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, NULL, watcher), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, guess, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, constrained ? 1 : 0, lower, upper, 0, NULL, NULL, NULL, 0, 0,
                                       NULL, NULL, 0, 0, NULL, NULL, NULL, NULL),
               1);
  return s;
}

static void set_fake_status(int status) { anvil_test_use_stopping_solvers(status); }

/* Mode 0: the result set is the start point with its responses, the status the fake's. */
static void test_run_returns_the_fake_solvers_result(void) {
  int constrained;
  for (constrained = 0; constrained <= 1; ++constrained) {
    Caller c;
    QXOptSolverImpl* s;
    int count = 4, statuses[4];
    double x[8], f[4], cv[4];
    memset(&c, 0, sizeof c);
    set_fake_status(0);
    s = make_solver(&c, constrained);
    CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 1);
    CHECK_EQ_INT(status_of(s), 0);
    CHECK(c.evaluateCalls > 0);
    CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, x, NULL, f, NULL, cv, NULL, NULL, NULL, NULL, NULL,
                                       NULL, NULL, NULL, NULL),
                 1);
    CHECK_EQ_INT(count, 1);
    CHECK_NEAR(x[0], 0.5, 0);
    CHECK_NEAR(x[1], 0.125, 0);
    CHECK_NEAR(f[0], 0.0625 + 0.125, 1e-15);
    if (constrained) {
      CHECK_NEAR(cv[0], 0.625, 1e-15);
    }
    QXOptSolverFree(s);
  }
}

/* The fake's status reaches the caller through the final-status rule: a solver that runs
   out of iterations ends with its design as improved, not converged (status 1 for both),
   an unsupported problem fails with status 11. */
static void test_fake_status_reaches_the_caller(void) {
  static const int fake[4] = {0, 5, 10, 7};
  static const int expected[4] = {0, 1, 11, 6};
  int k;
  for (k = 0; k < 4; ++k) {
    Caller c;
    QXOptSolverImpl* s;
    int count = 4, statuses[4] = {-100, -100, -100, -100};
    memset(&c, 0, sizeof c);
    set_fake_status(fake[k]);
    s = make_solver(&c, 0);
    QXOptSolverExecute(s, 0, &no_designs);
    CHECK_EQ_INT(status_of(s), expected[k]);
    if (expected[k] <= 1) {
      CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                         NULL, NULL, NULL, NULL, NULL, NULL),
                   1);
      CHECK_EQ_INT(count, 1);
      CHECK_EQ_INT(statuses[0], expected[k]);
    }
    QXOptSolverFree(s);
  }
  set_fake_status(0);
}

/* A watcher that asks for the current results during the run gets them and the run goes
   on. */
static void test_watcher_may_ask_for_results(void) {
  Caller c;
  QXOptSolverImpl* s;
  memset(&c, 0, sizeof c);
  c.requests = 1;
  s = make_solver(&c, 0);
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, &no_designs), 1);
  CHECK(c.watcherCalls >= 1);
  CHECK_EQ_INT(c.requestAnswers, c.watcherCalls);
  CHECK_EQ_INT(status_of(s), 0);
  QXOptSolverFree(s);
}

/* Mode 1: a dry run never calls the evaluate callback. */
static void test_validation_never_evaluates(void) {
  int constrained;
  for (constrained = 0; constrained <= 1; ++constrained) {
    Caller c;
    QXOptSolverImpl* s;
    memset(&c, 0, sizeof c);
    s = make_solver(&c, constrained);
    CHECK_EQ_INT(QXOptSolverExecute(s, 1, &no_designs), 1);
    CHECK_EQ_INT(c.evaluateCalls, 0);
    QXOptSolverFree(s);
  }
}

int main(void) {
  set_fake_status(0);
  test_run_returns_the_fake_solvers_result();
  test_fake_status_reaches_the_caller();
  test_watcher_may_ask_for_results();
  test_validation_never_evaluates();
  return check_summary();
}

/* The local solvers end to end through the C interface: the bound-constrained problems of
   set B (the benchmark's problems header) through QXOptSolverExecute with
   "QXOpt/Techniques" = "[Powell]", "[NLS]" (n <= 5) and, with analytic gradients, "[NCG]"
   and the default policy (feasible directions first);
   runs cut short by their evaluation budget or time limit; a watcher that reads the
   current results during a run; an integer problem through
   "[SA]" and the default techniques, near zero and far from it; a validation run that
   never evaluates. */
#define _POSIX_C_SOURCE 200112L
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "../../bench/opt/hs/HSProblems.h"
#include "anvil/QXCore.h"
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"

static const QXOptSampleRecord no_designs = {NULL, NULL, NULL, NULL, NULL, 0};

typedef struct Caller {
  const HSProblem* p;
  int integer; /* the separable integer problem instead of p */
  int evaluateCalls;
  long delayMs; /* each evaluate call takes this long */
  /* The integer problem: its minimiser, its box, and the points that reached evaluate
     outside the box or not integral. */
  double centre[3], lower, upper;
  int outside;
  /* The watcher asks for the current results (when requests is set) and reads them. */
  int requests, watcherCalls, answered, delivered, consistent, converged;
} Caller;

/* f(x) = (x0 - c0)^2 + 2 (x1 - c1)^2 + |x2 - c2| + 7 over integers, minimum 7 at c. */
static double integer_objective(const Caller* c, const double* x) {
  const double a = x[0] - c->centre[0], b = x[1] - c->centre[1];
  return a * a + 2 * b * b + fabs(x[2] - c->centre[2]) + 7;
}

/* Each row: the objective, then the gradient entries when they are asked for. */
static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Caller* c = (Caller*)userData;
  double g[HS_MAX_DIM];
  unsigned k, j;
  ++c->evaluateCalls;
  if (c->delayMs > 0) {
    struct timespec pause;
    pause.tv_sec = c->delayMs / 1000;
    pause.tv_nsec = (c->delayMs % 1000) * 1000000L;
    nanosleep(&pause, NULL);
  }
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double* r = responses + (size_t)k * responseCount;
    const short* q = requested + (size_t)k * responseCount;
    short* done = returned + (size_t)k * responseCount;
    if (c->integer)
      for (j = 0; j < 3; ++j)
        if (x[j] < c->lower || x[j] > c->upper || x[j] != floor(x[j])) ++c->outside;
    if (q[0]) {
      r[0] = c->integer ? integer_objective(c, x) : c->p->f(c->p->n, x);
      done[0] = 1;
    }
    if (responseCount > 1) {
      c->p->g(c->p->n, x, g);
      for (j = 1; j < responseCount; ++j)
        if (q[j]) {
          r[j] = g[j - 1];
          done[j] = 1;
        }
    }
  }
  return 1;
}

/* Reads the current results: each design's objective must be the objective at its point,
   and no design of a run still going on is marked converged. */
static short watcher(short flag, short force, QXOptSolverImpl* solver, void* userData) {
  Caller* c = (Caller*)userData;
  int count = 0, statusesSize = 64, xSize = 64 * HS_MAX_DIM, fSize = 64, k, statuses[64];
  double x[64 * HS_MAX_DIM], f[64];
  (void)flag;
  (void)force;
  ++c->watcherCalls;
  if (!c->requests) return 1;
  c->answered += QXOptSolverRequestIntermediateResult(solver);
  count = 64;
  if (QXOptSolverGetResults(solver, &count, statuses, &statusesSize, x, &xSize, f, &fSize, NULL, NULL, NULL, NULL, NULL,
                            NULL, NULL, NULL, NULL, NULL) &&
      count >= 1 && count <= 64) {
    ++c->delivered;
    for (k = 0; k < count; ++k)
      if (statuses[k] == 0) ++c->converged;
    for (k = 0; k < count; ++k)
      if (f[k] != c->p->f(c->p->n, x + (size_t)k * (size_t)c->p->n)) return 1;
    ++c->consistent;
  }
  return 1;
}

/* A solver over the problem's box and start (or the given start), with the techniques (NULL:
   the default policy). */
static QXOptSolverImpl* make_solver(Caller* c, const HSProblem* p, const double* start, const char* techniques,
                                    int gradients) {
  double x0[HS_MAX_DIM];
  HSLayout layout;
  QXOptSolverImpl* s = QXOptSolverNew(c);
  hs_layout(p, &layout);
  if (start)
    memcpy(x0, start, sizeof(double) * (size_t)p->n);
  else
    p->start(p->n, x0);
  memset(c, 0, sizeof *c);
  c->p = p;
  if (techniques)
    CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Techniques", techniques), 1);
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, NULL, watcher), 1);
  CHECK_EQ_INT(
      QXOptSolverSetVariables(s, (unsigned)p->n, x0, NULL, layout.bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, (short)gradients,
                                       gradients ? (unsigned)p->n : 0, gradients ? layout.rows : NULL,
                                       gradients ? layout.columns : NULL, 0, 0, NULL, NULL, NULL, NULL),
               1);
  return s;
}

/* The first result design into x, its objective into f and, when given, its status. */
static int first_result(QXOptSolverImpl* s, int n, double* x, double* f, int* status) {
  int count = 1, xSize = n, fSize = 1, statusesSize = 1, statuses[1] = {-100};
  if (!QXOptSolverGetResults(s, &count, statuses, &statusesSize, x, &xSize, f, &fSize, NULL, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL, NULL, NULL))
    return 0;
  if (status) *status = statuses[0];
  return count >= 1;
}

static void set_option(QXOptSolverImpl* s, const char* name, const char* value) {
  CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), name, value), 1);
}

static void report(QXOptSolverImpl* s, const char* what, const char* problem) {
  char message[512];
  size_t size = sizeof message;
  if (!QXOptSolverGetLastError(s, message, &size)) message[0] = 0;
  fprintf(stderr, "  %s on %s: status %d, %s\n", what, problem, status_of(s), message);
}

static void test_set_b(void) {
  /* A start other than the benchmark's: from HS2's projected start (-2, 1.5) a local
     search ends in the local minimum 4.9412 at x0 = -1.23 (as every local peer does). HS25
     runs from its standard start (100, 12.5, 3), on a plateau where the gradient is about
     2e-8 at f = 32.8. */
  static const double hs2_start[2] = {2, 2};
  const char* techniques[4] = {"[Powell]", "[NLS]", "[NCG]", NULL};
  int i, t;
  for (i = 0; i < hs_set_b_count; ++i) {
    const HSProblem* p = &hs_set_b[i];
    const double* start = strcmp(p->name, "HS2") == 0 ? hs2_start : NULL;
    if (p->n > 10) continue; /* n = 50 belongs to the benchmark */
    for (t = 0; t < 4; ++t) {
      Caller c;
      double x[HS_MAX_DIM], f = NAN;
      QXOptSolverImpl* s;
      if (t == 1 && p->n > 5) continue;
      s = make_solver(&c, p, start, techniques[t], t >= 2);
      /* HS25 is a badly scaled fit with f* = 0: under the default gradient tolerance (1e-5)
         a gradient search stops at f ~ 1e-5, outside the test's 1e-6. */
      if (strcmp(p->name, "HS25") == 0)
        CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/GradientTolerance", "1e-9"), 1);
      CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
      /* Conjugate gradients may end HS25 at x0 = 50.36 (f ~ 9e-7, within the test's 1e-6),
         where the gradient is not small under the tolerance of 1e-9: there the design, not
         its claim, is the answer, and the run ends with 1. */
      if (strcmp(p->name, "HS25") == 0 && t == 2) {
        int design = -100;
        CHECK(status_of(s) == 0 || status_of(s) == 1);
        CHECK(first_result(s, p->n, x, &f, &design));
        CHECK_EQ_INT(design, status_of(s));
        CHECK(hs_solved(p, p->f(p->n, x)));
        QXOptSolverFree(s);
        continue;
      }
      CHECK_EQ_INT(status_of(s), 0);
      CHECK(first_result(s, p->n, x, &f, NULL));
      /* The point returned is the point of the value returned, and it is optimal. */
      CHECK_NEAR(f, p->f(p->n, x), 1e-12);
      CHECK(hs_solved(p, p->f(p->n, x)));
      if (status_of(s) != 0 || !hs_solved(p, p->f(p->n, x))) {
        fprintf(stderr, "  f = %.12g at %g %g %g\n", p->f(p->n, x), x[0], x[1], x[2]);
        report(s, techniques[t] ? techniques[t] : "default", p->name);
      }
      QXOptSolverFree(s);
    }
  }
}

/* Quadratics whose value is large where their gradient is large on the scale of the
   variables: (x0 - 1)^2 + (x1 - 1)^2 in [-1e7, 1e7]^2 from (1e6, 1e6), and 1-D (x - 1)^2
   on [0, 1e16] from the box centre. */
static double shifted_f(int n, const double* x) {
  double s = 0;
  int i;
  for (i = 0; i < n; ++i) s += (x[i] - 1) * (x[i] - 1);
  return s;
}
static void shifted_g(int n, const double* x, double* g) {
  int i;
  for (i = 0; i < n; ++i) g[i] = 2 * (x[i] - 1);
}
static void wide_bounds(int n, double* l, double* u) {
  int i;
  for (i = 0; i < n; ++i) l[i] = -1e7, u[i] = 1e7;
}
static void far_start(int n, double* x) {
  int i;
  for (i = 0; i < n; ++i) x[i] = 1e6;
}
static void huge_bounds(int n, double* l, double* u) {
  (void)n;
  l[0] = 0, u[0] = 1e16;
}
static void centre_start(int n, double* x) {
  (void)n;
  x[0] = 5e15;
}

/* Where |f| is large, the gradient test relative to |f| alone passes gradients that are
   large on the scale of the variables: no run may claim convergence there. Each run is
   solved (status 0 at the minimum) or ends with status 1, with no design claimed
   converged, and never worse than its start. HS25 runs from its standard start
   (100, 12.5, 3), where the gradient is about 2e-8 at f = 32.8. */
static void test_no_convergence_claim_at_a_large_value(void) {
  static const HSProblem shifted = {"SHIFTED2",  2,         shifted_f, shifted_g,
                                    wide_bounds, far_start, 0.0,       HS_NO_CONSTRAINTS};
  static const HSProblem wide = {"WIDE1", 1, shifted_f, shifted_g, huge_bounds, centre_start, 0.0, HS_NO_CONSTRAINTS};
  const HSProblem* problems[3] = {&shifted, &wide, &hs_set_b[5]};
  const char* techniques[5] = {"[Powell]", "[NLS]", "[NCG]", "[FD]", NULL};
  int i, t;
  for (i = 0; i < 3; ++i) {
    const HSProblem* p = problems[i];
    for (t = 0; t < 5; ++t) {
      Caller c;
      double x[HS_MAX_DIM], start[HS_MAX_DIM], f = NAN;
      int design = -100, status, solved;
      QXOptSolverImpl* s = make_solver(&c, p, NULL, techniques[t], t >= 2);
      p->start(p->n, start);
      if (p == &hs_set_b[5]) set_option(s, "QXOpt/GradientTolerance", "1e-9");
      CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
      status = status_of(s);
      CHECK(first_result(s, p->n, x, &f, &design));
      CHECK_NEAR(f, p->f(p->n, x), 1e-12 * (fabs(f) > 1 ? fabs(f) : 1));
      solved = status == 0 && design == 0 && hs_solved(p, f);
      CHECK(solved || (status == 1 && design == 1 && f <= p->f(p->n, start)));
      if (!solved) {
        fprintf(stderr, "  %s on %s: design status %d, f = %.12g at %g\n", techniques[t] ? techniques[t] : "default",
                p->name, design, f, x[0]);
        report(s, techniques[t] ? techniques[t] : "default", p->name);
      }
      QXOptSolverFree(s);
    }
  }
}

/* Rosenbrock whose analytic gradient is NaN where x0 > 0.5: the minimum (1, 1) lies where
   the gradient is undefined, so no point is stationary with a finite gradient. A gradient
   run ends with status 1, and no design is claimed as converged. */
static void nan_right_g(int n, const double* x, double* g) {
  hs_rosen_g(n, x, g);
  if (x[0] > 0.5) g[0] = g[1] = NAN;
}
static void test_no_convergence_where_the_gradient_is_undefined(void) {
  static const HSProblem nan_right = {"NANRIGHT",     2,   hs_rosen_f,       nan_right_g, hs_rosen_box,
                                      hs_rosen_start, 0.0, HS_NO_CONSTRAINTS};
  const char* techniques[3] = {"[NCG]", "[FD]", NULL};
  int t;
  for (t = 0; t < 3; ++t) {
    Caller c;
    int count = 64, statuses[64], sSize = 64, xSize = 128, k, converged = 0;
    double xs[128];
    QXOptSolverImpl* s = make_solver(&c, &nan_right, NULL, techniques[t], 1);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    CHECK(QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                NULL, NULL, NULL, NULL));
    for (k = 0; k < count && k < 64; ++k)
      if (statuses[k] == 0) ++converged;
    CHECK_EQ_INT(converged, 0);
    CHECK_EQ_INT(status_of(s), 1);
    if (converged || status_of(s) != 1) report(s, techniques[t] ? techniques[t] : "default", nan_right.name);
    QXOptSolverFree(s);
  }
}

/* A run stopped by its evaluation budget ("QXOpt/MaximumIterations") or its time limit far
   from the minimum of Rosenbrock's valley (f* = 0) ends with the design it reached, marked
   as not converged (design status 1), with run status 1 and the limit as the message. The
   time-limited runs take 40 ms per evaluate call, so that a 2 s limit ends them after their
   start and long before they could converge. */
static void test_budget_or_time_stop_is_not_convergence(void) {
  static const struct {
    const char* techniques;
    int gradients;
    const char* iterations;
    const char* timeLimit;
    long delayMs;
  } cases[] = {
      {"[NCG]", 0, "5", "0", 0},     {"[NCG]", 0, "10", "0", 0}, {"[NCG]", 0, "50", "0", 0},
      {"[NCG]", 1, "5", "0", 0},     {"[NCG]", 1, "50", "0", 0}, {"[Powell]", 0, "5", "0", 0},
      {"[Powell]", 0, "50", "0", 0}, {"[NCG]", 0, "0", "2", 40}, {"[NCG]", 1, "0", "2", 40},
      {"[NLS]", 0, "5", "0", 0},     {"[NLS]", 0, "10", "0", 0}, {NULL, 1, "5", "0", 0},
      {NULL, 1, "10", "0", 0},       {NULL, 1, "0", "2", 40},    {"[RL]", 1, "10", "0", 0},
      {"[RL]", 1, "0", "2", 40},
  };
  const HSProblem* rosen2 = &hs_set_b[9];
  double start[2];
  size_t k;
  rosen2->start(2, start);
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    Caller c;
    double x[2] = {NAN, NAN}, f = NAN;
    int status = -100, found;
    QXOptSolverImpl* s = make_solver(&c, rosen2, NULL, cases[k].techniques, cases[k].gradients);
    c.delayMs = cases[k].delayMs;
    set_option(s, "QXOpt/MaximumIterations", cases[k].iterations);
    set_option(s, "QXOpt/TimeLimit", cases[k].timeLimit);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    found = first_result(s, 2, x, &f, &status);
    CHECK(found);
    CHECK_EQ_INT(status, 1);
    CHECK_EQ_INT(status_of(s), 1);
    {
      char message[512];
      size_t size = sizeof message;
      CHECK(QXOptSolverGetLastError(s, message, &size));
      CHECK_EQ_STR(message, cases[k].timeLimit[0] == '0' ? "The response evaluations limit has been reached."
                                                         : "The time limit has been reached.");
    }
    CHECK_NEAR(f, rosen2->f(2, x), 1e-15);
    CHECK(f > 1e-3 && f <= rosen2->f(2, start));
    if (!found || status != 1 || status_of(s) != 1) {
      fprintf(stderr, "  %s iterations, %s s, design status %d, f = %g:\n", cases[k].iterations, cases[k].timeLimit,
              status, f);
      report(s, cases[k].techniques ? cases[k].techniques : "default", rosen2->name);
    }
    QXOptSolverFree(s);
  }
}

/* A watcher that asks for the current results during a run reads the designs found so far,
   each with the objective at its point; the run then ends as it does without requests, its
   final results replacing the intermediate ones. */
static void test_intermediate_results_are_readable(void) {
  static const struct {
    const char* techniques;
    int gradients;
  } cases[] = {{"[NCG]", 1}, {"[NCG]", 0}, {"[Powell]", 0}, {"[NLS]", 0}};
  const HSProblem* rosen2 = &hs_set_b[9];
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    Caller c;
    double x[2], f = NAN;
    int status = -100;
    QXOptSolverImpl* s = make_solver(&c, rosen2, NULL, cases[k].techniques, cases[k].gradients);
    c.requests = 1;
    set_option(s, "/QXOpt/WatcherCallGap", "0");
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    CHECK_EQ_INT(status_of(s), 0);
    CHECK(c.watcherCalls >= 2);
    CHECK_EQ_INT(c.answered, c.watcherCalls);
    CHECK_EQ_INT(c.delivered, c.watcherCalls);
    CHECK_EQ_INT(c.consistent, c.delivered);
    CHECK_EQ_INT(c.converged, 0);
    CHECK(first_result(s, 2, x, &f, &status));
    CHECK_EQ_INT(status, 0);
    CHECK(hs_solved(rosen2, f));
    if (c.delivered != c.watcherCalls || c.consistent != c.delivered || !hs_solved(rosen2, f)) {
      fprintf(stderr, "  %d watcher calls, %d answered, %d delivered, %d consistent, f = %g:\n", c.watcherCalls,
              c.answered, c.delivered, c.consistent, f);
      report(s, cases[k].techniques, rosen2->name);
    }
    QXOptSolverFree(s);
  }
}

/* Integer variables through "[SA]" and through the default techniques, over boxes anywhere
   in the range of exactly representable integers (|x| <= 2^53): the evaluate callback sees
   only integral points inside the box, and the run ends at the minimiser. The default
   techniques send the problem to MINLP, which refuses integers beyond 2^34 in magnitude
   (there its relaxation no longer tells neighbouring integers apart: at 1e11 it reported
   f = 8 as optimal, from 1e12 on its start f = 44); the manager then goes on with integer
   simulated annealing. */
static void test_integer_problem(void) {
  static const struct {
    double lower, upper, start[3], centre[3];
  } cases[] = {
      {-10, 10, {-9, 9, -9}, {3, -2, 5}},
      {3e9, 3e9 + 10, {3e9, 3e9 + 10, 3e9}, {3e9 + 3, 3e9 + 7, 3e9 + 10}},
      {-3e9 - 10, -3e9, {-3e9 - 10, -3e9, -3e9 - 10}, {-3e9 - 7, -3e9 - 3, -3e9 - 10}},
      {1e11, 1e11 + 10, {1e11, 1e11 + 10, 1e11}, {1e11 + 3, 1e11 + 7, 1e11 + 10}},
      {1e15, 1e15 + 10, {1e15, 1e15 + 10, 1e15}, {1e15 + 3, 1e15 + 7, 1e15 + 10}},
      {9007199254740982.0,
       9007199254740992.0,
       {9007199254740982.0, 9007199254740992.0, 9007199254740982.0},
       {9007199254740985.0, 9007199254740989.0, 9007199254740992.0}},
      {-9007199254740992.0,
       -9007199254740982.0,
       {-9007199254740992.0, -9007199254740982.0, -9007199254740992.0},
       {-9007199254740989.0, -9007199254740985.0, -9007199254740982.0}},
  };
  static const char* techniques[2] = {"[SA]", "[ ]"};
  const unsigned hintVariables[3] = {0, 1, 2};
  const char* hintNames[3] = {"@QX/VariableType", "@QX/VariableType", "@QX/VariableType"};
  const char* hintValues[3] = {"Integer", "Integer", "Integer"};
  size_t k, t;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    for (t = 0; t < 2; ++t) {
      const double box[2] = {cases[k].lower, cases[k].upper};
      const double* bounds[3] = {box, box, box};
      double x[3] = {NAN, NAN, NAN}, f = NAN;
      Caller c;
      QXOptSolverImpl* s = QXOptSolverNew(&c);
      memset(&c, 0, sizeof c);
      c.integer = 1;
      memcpy(c.centre, cases[k].centre, sizeof c.centre);
      c.lower = cases[k].lower;
      c.upper = cases[k].upper;
      set_option(s, "QXOpt/Techniques", techniques[t]);
      CHECK_EQ_INT(QXOptSolverSetVariables(s, 3, cases[k].start, NULL, bounds, 3, hintVariables, hintNames, hintValues,
                                           0, NULL, NULL, NULL),
                   1);
      CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0,
                                           NULL, NULL, NULL, NULL),
                   1);
      CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
      CHECK(status_of(s) == 0 || status_of(s) == 1);
      CHECK(first_result(s, 3, x, &f, NULL));
      CHECK(c.evaluateCalls > 0);
      CHECK_EQ_INT(c.outside, 0);
      CHECK(x[0] == c.centre[0] && x[1] == c.centre[1] && x[2] == c.centre[2]);
      CHECK_NEAR(f, 7, 0);
      if (status_of(s) > 1 || f != 7 || c.outside) {
        fprintf(stderr, "  box [%.17g, %.17g]: f = %g at %.17g %.17g %.17g, %d points outside\n", c.lower, c.upper, f,
                x[0], x[1], x[2], c.outside);
        report(s, techniques[t], "the integer problem");
      }
      QXOptSolverFree(s);
    }
  }
}

/* Integer variables over bounds that are not integers take the integers within them: the
   lower bound rounds up and the upper one down. The minimiser of the integer problem lies
   beyond such a box, so the run ends at the box's integer corner; neither the runs nor a
   design of experiments over the box send evaluate a point outside the caller's bounds. */
static void test_fractional_integer_bounds(void) {
  static const struct {
    double lower, upper, start[3], centre[3], expected[3];
  } cases[] = {
      {0.5, 9.5, {1, 9, 1}, {0, 10, 5}, {1, 9, 5}},
      {-9.5, -0.5, {-1, -9, -1}, {0, -10, -5}, {-1, -9, -5}},
  };
  static const char* techniques[2] = {"[SA]", "[ ]"};
  const unsigned hintVariables[3] = {0, 1, 2};
  const char* hintNames[3] = {"@QX/VariableType", "@QX/VariableType", "@QX/VariableType"};
  const char* hintValues[3] = {"Integer", "Integer", "Integer"};
  size_t k, t;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    for (t = 0; t < 3; ++t) {
      const double box[2] = {cases[k].lower, cases[k].upper};
      const double* bounds[3] = {box, box, box};
      const int doe = t == 2;
      double x[3] = {NAN, NAN, NAN}, f = NAN;
      Caller c;
      QXOptSolverImpl* s = QXOptSolverNew(&c);
      memset(&c, 0, sizeof c);
      c.integer = 1;
      memcpy(c.centre, cases[k].centre, sizeof c.centre);
      c.lower = cases[k].lower;
      c.upper = cases[k].upper;
      if (doe)
        set_option(s, "/QXOpt/DesignPointsCount", "20");
      else
        set_option(s, "QXOpt/Techniques", techniques[t]);
      CHECK_EQ_INT(QXOptSolverSetVariables(s, 3, cases[k].start, NULL, bounds, 3, hintVariables, hintNames, hintValues,
                                           0, NULL, NULL, NULL),
                   1);
      CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0,
                                           NULL, NULL, NULL, NULL),
                   1);
      CHECK_EQ_INT(QXOptSolverExecute(s, doe ? QXOptModeDoE : QXOptModeOptimization, &no_designs), 1);
      CHECK(c.evaluateCalls > 0);
      CHECK_EQ_INT(c.outside, 0);
      if (!doe) {
        CHECK(status_of(s) == 0 || status_of(s) == 1);
        CHECK(first_result(s, 3, x, &f, NULL));
        CHECK(x[0] == cases[k].expected[0] && x[1] == cases[k].expected[1] && x[2] == cases[k].expected[2]);
        CHECK_NEAR(f, 10, 0);
      }
      if (c.outside || (!doe && f != 10)) {
        fprintf(stderr, "  box [%g, %g]: f = %g at %g %g %g, %d points outside\n", c.lower, c.upper, f, x[0], x[1],
                x[2], c.outside);
        report(s, doe ? "DoE" : techniques[t], "the integer problem");
      }
      QXOptSolverFree(s);
    }
  }
}

static void test_validation_never_evaluates(void) {
  Caller c;
  QXOptSolverImpl* s = make_solver(&c, &hs_set_b[9], NULL, "[Powell]", 0);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimizationValidation, &no_designs), 1);
  CHECK_EQ_INT(c.evaluateCalls, 0);
  QXOptSolverFree(s);
}

/* Requests for the current results from a thread other than the run's: while the run goes
   on each reaches it (answers 1) and the designs found so far become readable on that thread;
   once no run is in progress a request answers 0 and leaves the status. */
static pthread_mutex_t run_mutex = PTHREAD_MUTEX_INITIALIZER;
static int run_state; /* 0 not started, 1 evaluating (designs found), 2 finished */

static short marking_evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                              unsigned count, unsigned width, unsigned responseCount) {
  const short answer = evaluate(points, responses, requested, userData, returned, count, width, responseCount);
  /* Requests start once the run has designs to deliver. */
  pthread_mutex_lock(&run_mutex);
  if (run_state == 0 && ((Caller*)userData)->evaluateCalls >= 5) run_state = 1;
  pthread_mutex_unlock(&run_mutex);
  return answer;
}

typedef struct Requester {
  QXOptSolverImpl* solver;
  int requests, answered, delivered;
} Requester;

static int state_of_run(void) {
  int state;
  pthread_mutex_lock(&run_mutex);
  state = run_state;
  pthread_mutex_unlock(&run_mutex);
  return state;
}

static void* request_results(void* argument) {
  Requester* r = (Requester*)argument;
  const struct timespec pause = {0, 2000000L};
  while (state_of_run() == 0) nanosleep(&pause, NULL);
  while (state_of_run() == 1 && r->requests < 20) {
    int count = 0;
    ++r->requests;
    if (QXOptSolverRequestIntermediateResult(r->solver)) {
      ++r->answered;
      if (QXOptSolverGetResults(r->solver, &count, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                NULL, NULL, NULL, NULL, NULL) &&
          count >= 1)
        ++r->delivered;
    }
    nanosleep(&pause, NULL);
  }
  return NULL;
}

static void test_requests_from_another_thread(void) {
  Caller c;
  Requester r = {NULL, 0, 0, 0};
  pthread_t thread;
  char message[256];
  size_t size = sizeof message;
  const HSProblem* rosen2 = &hs_set_b[9];
  QXOptSolverImpl* s = make_solver(&c, rosen2, NULL, "[NCG]", 1);
  double x[2], f = NAN;
  int status;
  c.delayMs = 5;
  CHECK_EQ_INT(QXOptSolverSetResponses(s, marking_evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0,
                                       0, NULL, NULL, NULL, NULL),
               1);
  r.solver = s;
  run_state = 0;
  CHECK_EQ_INT(pthread_create(&thread, NULL, request_results, &r), 0);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  pthread_mutex_lock(&run_mutex);
  run_state = 2;
  pthread_mutex_unlock(&run_mutex);
  pthread_join(thread, NULL);
  fprintf(stderr, "  requests from another thread: %d made, %d answered, %d delivered designs, status %d\n", r.requests,
          r.answered, r.delivered, status_of(s));
  CHECK(r.requests >= 1);
  CHECK_EQ_INT(r.answered, r.requests);
  CHECK_EQ_INT(r.delivered, r.answered);
  CHECK(status_of(s) == 0 || status_of(s) == 1);
  CHECK(first_result(s, 2, x, &f, NULL));
  /* Refused once the run ended, leaving its status and message. */
  status = status_of(s);
  CHECK_EQ_INT(QXOptSolverRequestIntermediateResult(s), 0);
  CHECK_EQ_INT(status_of(s), status);
  CHECK_EQ_INT(QXOptSolverGetLastError(s, message, &size), 1);
  CHECK(strstr(message, "No optimization run is in progress.") == NULL);
  QXOptSolverFree(s);
}

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "threads") == 0) {
    test_requests_from_another_thread();
    return check_summary();
  }
  test_set_b();
  test_budget_or_time_stop_is_not_convergence();
  test_no_convergence_claim_at_a_large_value();
  test_no_convergence_where_the_gradient_is_undefined();
  test_intermediate_results_are_readable();
  test_integer_problem();
  test_fractional_integer_bounds();
  test_validation_never_evaluates();
  return check_summary();
}

/* Runs of the optimizer's own solvers through the C interface where the budget, the time
   limit or the caller's answers end them early: what the status, the message and the
   results then say, and which solvers the run information names. */
#define _POSIX_C_SOURCE 200112L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <math.h>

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

/* HS71 (min x0 x3 (x0 + x1 + x2) + x2, x0 x1 x2 x3 >= 25, sum x_i^2 = 40, 1 <= x <= 5) under
   feasible directions with "QXOpt/MaximumIterations" 30: the constraints' limits are spent
   first, and the holes they leave end the run; the message is the limit, not NaN values
   (it said "The optimizer stopped at NaN or infinite values before convergence."). */
/* A problem of at most three values per point (the objective, then constraints or
   gradients), computed by values; passed to evaluate_three as its user data. */
typedef struct ThreeValues {
  void (*values)(const double* x, double* v);
} ThreeValues;

static short evaluate_three(double* points, double* responses, short* requested, void* userData, short* returned,
                            unsigned count, unsigned width, unsigned responseCount) {
  const ThreeValues* problem = (const ThreeValues*)userData;
  unsigned k, r;
  for (k = 0; k < count; ++k) {
    double v[3];
    const size_t row = (size_t)k * responseCount;
    problem->values(points + (size_t)k * width, v);
    for (r = 0; r < responseCount && r < 3; ++r)
      if (requested[row + r]) {
        responses[row + r] = v[r];
        returned[row + r] = 1;
      }
  }
  return 1;
}

static void hs71(const double* x, double* v) {
  v[0] = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
  v[1] = x[0] * x[1] * x[2] * x[3];
  v[2] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
}

static void test_a_response_limit_is_the_message(void) {
  static const double box[2] = {1, 5}, start[4] = {1, 5, 5, 1}, lower[2] = {25, 40}, upper[2] = {1e300, 40};
  const double* bounds[4] = {box, box, box, box};
  static const ThreeValues problem = {hs71};
  QXOptSolverImpl* s = QXOptSolverNew((void*)&problem);
  QXOptionsManagerImpl* m = QXOptSolverGetOptionsManager(s);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 4, start, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_three, 1, 2, lower, upper, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0,
                                       0, NULL, NULL, NULL, NULL),
               1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXOpt/Techniques", "[FD]"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXOpt/MaximumIterations", "30"), 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
  CHECK(status_of(s) == 1 || status_of(s) == 2);
  CHECK_EQ_STR(last_error(s), "The response evaluations limit has been reached.");
  QXOptSolverFree(s);
}

/* psi is the violation relative to the bound, max(0, (lower - c) / max(1, |lower|),
   (c - upper) / max(1, |upper|)), in the optimizer's designs of a whole HS71 run and in the
   start design a budget of one evaluation leaves (c1 = 52 against 40: psi 0.3; it was the
   absolute 12 there). */
static void test_psi_is_relative_to_the_bound(void) {
  static const double box[2] = {1, 5}, start[4] = {1, 5, 5, 1}, lower[2] = {25, 40}, upper[2] = {1e300, 40};
  static const char* const budgets[2] = {NULL, "1"};
  const double* bounds[4] = {box, box, box, box};
  static const ThreeValues problem = {hs71};
  int b;
  for (b = 0; b < 2; ++b) {
    QXOptSolverImpl* s = QXOptSolverNew((void*)&problem);
    QXOptionsManagerImpl* m = QXOptSolverGetOptionsManager(s);
    int count = 16, k, j;
    int statuses[16];
    double c[32], psi[32];
    CHECK_EQ_INT(QXOptSolverSetVariables(s, 4, start, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_three, 1, 2, lower, upper, 0, NULL, NULL, NULL, 0, 0, NULL, NULL,
                                         0, 0, NULL, NULL, NULL, NULL),
                 1);
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXOpt/Techniques", "[FD]"), 1);
    if (budgets[b]) CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXOpt/MaximumIterations", budgets[b]), 1);
    CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
    CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, NULL, NULL, NULL, NULL, c, NULL, psi, NULL, NULL,
                                       NULL, NULL, NULL, NULL, NULL),
                 1);
    CHECK(count >= 1 && count <= 16);
    for (k = 0; k < count && k < 16; ++k)
      for (j = 0; j < 2; ++j) {
        const double below = (lower[j] - c[2 * k + j]) / (fabs(lower[j]) > 1 ? fabs(lower[j]) : 1);
        const double above =
            upper[j] < 1e300 ? (c[2 * k + j] - upper[j]) / (fabs(upper[j]) > 1 ? fabs(upper[j]) : 1) : 0;
        const double expected = below > above ? (below > 0 ? below : 0) : (above > 0 ? above : 0);
        CHECK(fabs(psi[2 * k + j] - expected) <= 1e-12 * (1 + expected));
      }
    if (budgets[b]) {
      CHECK_EQ_INT(count, 1);
      CHECK_NEAR(c[1], 52.0, 1e-15);
      CHECK_NEAR(psi[1], 0.3, 1e-15);
    }
    QXOptSolverFree(s);
  }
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

/* min -x0 + x1^2 over free variables (the gradient (-1, 2 x1) is never small), with
   analytic gradients where asked. */
static void unbounded(const double* x, double* v) {
  v[0] = -x[0] + x[1] * x[1];
  v[1] = -1.0;
  v[2] = 2 * x[1];
}

/* An objective unbounded below: every run falls as far as it gets and none claims
   convergence (they ended with status 0, "SMALL_GRADIENT" or the same value or point, at
   f = -5.9e10 to -3.4e38); each ends with status 1, its design of status 1, and a message
   that says the objective falls without bound. */
static void test_an_objective_unbounded_below_is_no_convergence(void) {
  static const char* const techniques[] = {NULL, "[Powell]", "[NCG]", "[NLS]"};
  static const double free[2] = {-1e300, 1e300}, start[2] = {0.5, 0.5};
  static const int rows[2] = {0, 0}, columns[2] = {0, 1};
  const double* bounds[2] = {free, free};
  static const ThreeValues problem = {unbounded};
  size_t t;
  int gradients, absolute;
  for (t = 0; t < sizeof techniques / sizeof *techniques; ++t)
    for (gradients = 0; gradients <= 1; ++gradients)
      for (absolute = 0; absolute <= 1; ++absolute) {
        QXOptSolverImpl* s = QXOptSolverNew((void*)&problem);
        QXOptionsManagerImpl* m = QXOptSolverGetOptionsManager(s);
        int count = 4, statuses[4] = {-1, -1, -1, -1};
        double f[4] = {NAN, NAN, NAN, NAN};
        CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, start, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
        CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_three, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, (short)gradients,
                                             gradients ? 2 : 0, rows, columns, 0, 0, NULL, NULL, NULL, NULL),
                     1);
        if (techniques[t]) CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXOpt/Techniques", techniques[t]), 1);
        if (absolute) CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXOpt/AbsoluteGradientTolerance", "True"), 1);
        CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
        CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, NULL, NULL, f, NULL, NULL, NULL, NULL, NULL, NULL,
                                           NULL, NULL, NULL, NULL, NULL),
                     1);
        if (status_of(s) != 1 || count != 1 || statuses[0] != 1 || !strstr(last_error(s), "unbounded below"))
          fprintf(stderr, "  %s, gradients %d, absolute tolerance %d: status %d, f = %g, design status %d: %s\n",
                  techniques[t] ? techniques[t] : "default", gradients, absolute, status_of(s), f[0], statuses[0],
                  last_error(s));
        CHECK_EQ_INT(status_of(s), 1);
        CHECK_EQ_INT(count, 1);
        CHECK_EQ_INT(statuses[0], 1);
        CHECK(f[0] < -1e9);
        CHECK(strstr(last_error(s), "unbounded below") != NULL);
        QXOptSolverFree(s);
      }
}

/* Runs the watcher stops: Rosenbrock in [-2, 2]^2 from (-1.2, 1), in the disk
   x0^2 + x1^2 <= 1.5 where constrained, with a second objective (x0 - 1)^2 + x1^2 where
   two-objective, surrogate-based where the objective is expensive; without objectives the
   constraint is Rosenbrock <= 1.5 (the responses are the values in this order, as many as
   there are). The watcher is called
   at every chance and answers 1 for its first `allowed` calls, 0 from then on; the
   evaluate callback answers its first `answered` calls and fails from then on. */
typedef struct StopCase {
  const char* techniques; /* NULL: the default */
  int constrained, objectives, expensive;
  const char* intensity; /* "QXOpt/GlobalPhaseIntensity", NULL to leave it */
} StopCase;

typedef struct Stopping {
  int allowed, answered, watcherCalls, evaluateCalls;
  int complete, completeAtStop; /* rows evaluated with all their values (objectives and constraints) */
  int responses;                /* objectives and constraints */
} Stopping;

static short evaluate_stopping(double* points, double* responses, short* requested, void* userData, short* returned,
                               unsigned count, unsigned width, unsigned responseCount) {
  Stopping* s = (Stopping*)userData;
  unsigned k, r;
  if (s->evaluateCalls++ >= s->answered) {
    if (s->evaluateCalls == s->answered + 1) s->completeAtStop = s->complete;
    return 0;
  }
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    const double a = 1 - x[0], b = x[1] - x[0] * x[0];
    double v[3];
    int all = 1;
    v[0] = a * a + 100 * b * b;
    v[1] = (x[0] - 1) * (x[0] - 1) + x[1] * x[1];
    v[2] = x[0] * x[0] + x[1] * x[1];
    for (r = 0; r < (unsigned)s->responses; ++r) all = all && requested[k * responseCount + r];
    s->complete += all;
    for (r = 0; r < responseCount && r < 3; ++r)
      if (requested[k * responseCount + r]) {
        responses[k * responseCount + r] = v[r];
        returned[k * responseCount + r] = 1;
      }
  }
  return 1;
}

static short stopping_watcher(short flag, short force, QXOptSolverImpl* solver, void* userData) {
  Stopping* s = (Stopping*)userData;
  (void)flag;
  (void)force;
  (void)solver;
  if (s->watcherCalls++ < s->allowed) return 1;
  if (s->watcherCalls == s->allowed + 1) s->completeAtStop = s->complete;
  return 0;
}

/* Room for the results' statuses of one run: a stopped multi-objective run may hold more
   than a hundred designs. */
enum { STOP_RESULTS_ROOM = 4096 };

/* One run of the case; the run's status, with the results' statuses in *statuses (count in
 *count, at most STOP_RESULTS_ROOM). */
static int run_stopping(const StopCase* t, Stopping* w, int* count, int* statuses) {
  static const double box[2] = {-2.0, 2.0}, guess[2] = {-1.2, 1.0};
  static const double lower[1] = {-HUGE_VAL}, upper[1] = {1.5};
  static const unsigned expensiveResponses[2] = {0, 0};
  static const char* const expensiveNames[2] = {"@QXOpt/EvaluationCostType", "@QX/EvaluationLimit"};
  static const char* const expensiveValues[2] = {"Expensive", "30"};
  const double* bounds[2] = {box, box};
  const unsigned nc = t->constrained ? 1u : 0u;
  int status, size = STOP_RESULTS_ROOM;
  QXOptSolverImpl* s = QXOptSolverNew(w);
  QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
  w->responses = t->objectives + (int)nc;
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "/QXOpt/WatcherCallGap", "0"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Deterministic", "True"), 1);
  if (t->techniques) CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Techniques", t->techniques), 1);
  if (t->intensity) CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/GlobalPhaseIntensity", t->intensity), 1);
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, NULL, stopping_watcher), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, t->expensive ? NULL : guess, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL,
                                       NULL, NULL),
               1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_stopping, (unsigned)t->objectives, nc, lower, upper,
                                       t->expensive ? 2u : 0u, expensiveResponses, expensiveNames, expensiveValues, 0,
                                       0, NULL, NULL, 0, 0, NULL, NULL, NULL, NULL),
               1);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, NULL), 1);
  status = status_of(s);
  if (status == 7)
    CHECK_EQ_STR(last_error(s), w->evaluateCalls > w->answered ? "Error in evaluate callback!" : "Terminated by user");
  *count = STOP_RESULTS_ROOM;
  CHECK_EQ_INT(QXOptSolverGetResults(s, count, statuses, &size, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                     NULL, NULL, NULL, NULL, NULL),
               1);
  /* Nothing is copied when the buffer is too small: the statuses would be left unset. */
  CHECK(*count <= STOP_RESULTS_ROOM);
  QXOptSolverFree(s);
  return status;
}

/* A run the watcher or a failing evaluate callback stops ends with status 7 and the designs
   found until then, at least the best designs evaluated whole (the least violated without
   objectives, those no other dominates for two), none of them marked converged: the stop
   comes at the first call, the second, halfway and at the last call of a run that is not
   stopped. */
static const StopCase stop_cases[] = {
    {"[SQP]", 1, 1, 0, NULL},    {"[SQ2P]", 1, 1, 0, NULL}, {"[FD]", 1, 1, 0, NULL},  {"[MoM]", 1, 1, 0, NULL},
    {"[Powell]", 0, 1, 0, NULL}, {"[NCG]", 0, 1, 0, NULL},  {"[NLS]", 0, 1, 0, NULL}, {"[MS]", 0, 1, 0, NULL},
    {"[RL]", 0, 1, 0, "0.5"},    {NULL, 1, 1, 0, NULL},     {NULL, 0, 2, 0, NULL},    {NULL, 0, 1, 1, NULL},
    {NULL, 1, 0, 0, NULL},       {NULL, 1, 2, 0, NULL},
};
enum { STOP_CASE_COUNT = sizeof stop_cases / sizeof stop_cases[0] };

/* The rows first, ..., last - 1 of the table above. */
static void test_a_watcher_stop_claims_no_convergence(size_t first, size_t last) {
  size_t t;
  int kind;
  for (t = first; t < last; ++t) {
    const StopCase* c = &stop_cases[t];
    const char* name = c->techniques ? c->techniques : c->expensive ? "surrogate-based" : "default";
    Stopping full;
    static int statuses[STOP_RESULTS_ROOM];
    int count, status;
    memset(&full, 0, sizeof full);
    full.allowed = full.answered = 1 << 30;
    status = run_stopping(c, &full, &count, statuses);
    CHECK(status == 0 || status == 1);
    CHECK(full.watcherCalls >= 2 && full.evaluateCalls >= 2);
    for (kind = 0; kind < 2; ++kind) {
      const int calls = kind == 0 ? full.watcherCalls : full.evaluateCalls;
      int table[4], a, i;
      table[0] = 0;
      table[1] = 1;
      table[2] = calls / 2;
      table[3] = calls - 1;
      for (a = 0; a < 4; ++a) {
        Stopping w;
        int converged = 0;
        if (a > 0 && table[a] <= table[a - 1]) continue;
        memset(&w, 0, sizeof w);
        w.allowed = w.answered = 1 << 30;
        if (kind == 0)
          w.allowed = table[a];
        else
          w.answered = table[a];
        status = run_stopping(c, &w, &count, statuses);
        for (i = 0; i < count && i < STOP_RESULTS_ROOM; ++i) converged += statuses[i] == 0;
        if (status != 7 || converged || (w.completeAtStop > 0 && count == 0))
          fprintf(stderr,
                  "  %s (%d objectives, %d constraints) stopped by the %s after %d calls (%d complete rows): "
                  "status %d, %d designs, %d converged\n",
                  name, c->objectives, c->constrained, kind == 0 ? "watcher" : "evaluate callback", table[a],
                  w.completeAtStop, status, count, converged);
        CHECK_EQ_INT(status, 7);
        CHECK_EQ_INT(converged, 0);
        if (w.completeAtStop > 0) CHECK(count > 0);
      }
    }
  }
}

/* Without arguments every test; "basics" the tests before the stop table; "stops FIRST LAST"
   the rows FIRST, ..., LAST - 1 of the stop table, LAST "end" for the rows from FIRST on (the
   table's rows run for minutes together under the sanitizers, so CTest runs them in parts). */
int main(int argc, char** argv) {
  const char* group = argc > 1 ? argv[1] : "all";
  size_t first = 0, last = STOP_CASE_COUNT;
  if (strcmp(group, "stops") == 0) {
    char* end = NULL;
    if (argc != 4) return 2;
    first = strtoul(argv[2], &end, 10);
    if (*end || first >= STOP_CASE_COUNT) {
      fprintf(stderr, "no row %s in the stop table of %d rows\n", argv[2], (int)STOP_CASE_COUNT);
      return 2;
    }
    if (strcmp(argv[3], "end") != 0) {
      last = strtoul(argv[3], &end, 10);
      if (*end || last <= first || last > STOP_CASE_COUNT) {
        fprintf(stderr, "no rows %s to %s in the stop table of %d rows\n", argv[2], argv[3], (int)STOP_CASE_COUNT);
        return 2;
      }
    }
  } else if (strcmp(group, "basics") != 0 && strcmp(group, "all") != 0) {
    return 2;
  }
  if (strcmp(group, "stops") != 0) {
    test_a_run_without_answers_ends_with_status_four();
    test_a_tiny_budget_gives_the_evaluated_start();
    test_the_time_limit_is_the_message();
    test_the_information_names_the_solvers();
    test_an_objective_unbounded_below_is_no_convergence();
    test_a_response_limit_is_the_message();
    test_psi_is_relative_to_the_bound();
  }
  if (strcmp(group, "basics") != 0) test_a_watcher_stop_claims_no_convergence(first, last);
  return check_summary();
}

/* Callbacks that call back into the library during a run: setters that the run refuses
   (from a callback, while the run checks its initial designs, and from a thread that a
   callback waits for), a second solver run inside the evaluate callback, and an evaluate
   callback whose values fail after its first call. What the run reports (status, message,
   designs), what each refused call reads as its last error, and what reaches each solver's
   logger. */
#define _POSIX_C_SOURCE 200112L
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"
#include "opt_outcome.h"

static const QXOptSampleRecord no_designs = {NULL, NULL, NULL, NULL, NULL, 0};
static const double box[2] = {0.0, 1.0};
static const double start[2] = {0.9, 0.9};

/* A call made by a thread of its own: the call (as Caller.refusedCall), its answer and the
   last error that thread read right after it. */
typedef struct ThreadCall {
  QXOptSolverImpl* solver;
  int call;
  int answer;
  char message[256];
} ThreadCall;

enum { JOIN_NONE, JOIN_WATCHER, JOIN_EVALUATE, JOIN_LOGGER };

/* What one solver's callbacks do and saw. */
typedef struct Caller {
  int evaluations;
  int lines;             /* lines the logger got */
  int failFrom;          /* from this evaluation on (1-based; 0 never): failValue, or 0 */
  int failByZero;        /* fail by answering 0 instead of a value */
  double failValue;      /* the value answered from failFrom on */
  int nestAt;            /* at this evaluation, a second solver runs to its end */
  int linesBeforeNested; /* lines the logger had when the nested run began */
  int nestedStatus;      /* the nested run's status */
  int nestedLines;       /* lines of the nested run's logger */
  int nestedElsewhere;   /* the nested run ran on another thread than the outer run's */
  pthread_t runThread;
  int watcherCalls;
  int refuseAt;                  /* at this watcher call, refusedCall is made */
  int refusedCall;               /* 1 SetCallbacks, 2 SetVariables, 3 SetResponses, 4 Execute */
  int refusedAnswer;             /* what that call returned (-1 not made) */
  int statusAfterRefusal;        /* the status read right after it */
  char messageAfterRefusal[256]; /* and the last error */
  QXOptSolverImpl* solver;
  int refuseOnCheck;       /* the logger makes refusedCall on the first line about design #0 */
  int joinBy, joinAt;      /* this callback (JOIN_*), at its joinAt-th call, waits for a thread */
  ThreadCall thread;       /* that makes thread.call */
  int refusalLinesAtJoin;  /* refusalLines when the thread had ended */
  char messageAtJoin[256]; /* the last error the waiting callback read then */
  const char* refusalText; /* the Error lines of this text the logger got */
  int refusalLines;
} Caller;

static QXOptSolverImpl* make_solver(Caller* c, const char* techniques);
static int make_call(QXOptSolverImpl* solver, int call);

/* The solver's last error, read into the buffer (of 256 bytes). */
static void read_last_error(QXOptSolverImpl* s, char* buffer) {
  size_t size = 256;
  if (!QXOptSolverGetLastError(s, buffer, &size)) buffer[0] = '\0';
}

static void* call_on_thread(void* data) {
  ThreadCall* t = (ThreadCall*)data;
  t->answer = make_call(t->solver, t->call);
  read_last_error(t->solver, t->message);
  return NULL;
}

/* Starts a thread that makes c->thread.call and waits until it has ended. */
static void join_call(Caller* c) {
  pthread_t thread;
  c->thread.solver = c->solver;
  CHECK_EQ_INT(pthread_create(&thread, NULL, call_on_thread, &c->thread), 0);
  CHECK_EQ_INT(pthread_join(thread, NULL), 0);
  c->refusalLinesAtJoin = c->refusalLines;
  read_last_error(c->solver, c->messageAtJoin);
}

static void run_nested(Caller* outer) {
  Caller inner;
  QXOptSolverImpl* s;
  memset(&inner, 0, sizeof inner);
  s = make_solver(&inner, NULL);
  outer->linesBeforeNested = outer->lines;
  outer->nestedElsewhere = !pthread_equal(pthread_self(), outer->runThread);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  outer->nestedStatus = status_of(s);
  outer->nestedLines = inner.lines;
  QXOptSolverFree(s);
}

/* sum (x_i - 0.3)^2, no gradients. */
static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Caller* c = (Caller*)userData;
  unsigned k, i;
  ++c->evaluations;
  if (c->nestAt == c->evaluations) run_nested(c);
  if (c->joinBy == JOIN_EVALUATE && c->joinAt == c->evaluations) join_call(c);
  if (c->failFrom && c->evaluations >= c->failFrom && c->failByZero) return 0;
  for (k = 0; k < count; ++k) {
    double f = 0;
    if (!requested[(size_t)k * responseCount]) continue;
    for (i = 0; i < width; ++i) f += (points[(size_t)k * width + i] - 0.3) * (points[(size_t)k * width + i] - 0.3);
    responses[(size_t)k * responseCount] = c->failFrom && c->evaluations >= c->failFrom ? c->failValue : f;
    returned[(size_t)k * responseCount] = 1;
  }
  return 1;
}

/* Makes c->refusedCall and notes its answer, the status and the last error right after it. */
static void refused_call(Caller* c, QXOptSolverImpl* solver) {
  c->refusedAnswer = make_call(solver, c->refusedCall);
  c->statusAfterRefusal = status_of(solver);
  read_last_error(solver, c->messageAfterRefusal);
}

static short logger(int level, const char* text, void* userData) {
  Caller* c = (Caller*)userData;
  ++c->lines;
  if (c->refusalText && level == 3 && strcmp(text, c->refusalText) == 0) ++c->refusalLines;
  if (c->refuseOnCheck && level == 3 && strncmp(text, "Invalid initial sample vector #0:", 33) == 0) {
    c->refuseOnCheck = 0;
    refused_call(c, c->solver);
  }
  if (c->joinBy == JOIN_LOGGER && c->joinAt == c->lines) join_call(c);
  return 1;
}

static short watcher(short flag, short force, QXOptSolverImpl* solver, void* userData) {
  Caller* c = (Caller*)userData;
  (void)flag;
  (void)force;
  ++c->watcherCalls;
  if (c->joinBy == JOIN_WATCHER && c->joinAt == c->watcherCalls) join_call(c);
  if (c->watcherCalls == c->refuseAt) refused_call(c, solver);
  return 1;
}

/* Call 1 QXOptSolverSetCallbacks, 2 QXOptSolverSetVariables (three continuous variables on
   [-5, 5]), 3 QXOptSolverSetResponses, 4 QXOptSolverExecute; its answer. */
static int make_call(QXOptSolverImpl* solver, int call) {
  static const double wide[2] = {-5.0, 5.0};
  const double* bounds[3] = {wide, wide, wide};
  switch (call) {
    case 1:
      return QXOptSolverSetCallbacks(solver, logger, watcher);
    case 2:
      return QXOptSolverSetVariables(solver, 3, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL);
    case 3:
      return QXOptSolverSetResponses(solver, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0,
                                     NULL, NULL, NULL, NULL);
    default:
      return QXOptSolverExecute(solver, QXOptModeOptimization, &no_designs);
  }
}

/* Two variables in [0, 1] from (0.9, 0.9), one objective without gradients; the watcher
   called whenever the optimizer asks. */
static QXOptSolverImpl* make_solver(Caller* c, const char* techniques) {
  const double* bounds[2] = {box, box};
  QXOptSolverImpl* s = QXOptSolverNew(c);
  QXOptionsManagerImpl* options = QXOptSolverGetOptionsManager(s);
  c->solver = s;
  c->runThread = pthread_self();
  c->refusedAnswer = -1;
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, logger, watcher), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(options, "/QXOpt/WatcherCallGap", "0"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(options, "QXOpt/LogLevel", "Debug"), 1);
  if (techniques) CHECK_EQ_INT(QXOptionsManagerSetOption(options, "QXOpt/Techniques", techniques), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, start, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0, NULL,
                                       NULL, NULL, NULL),
               1);
  return s;
}

/* The run of make_solver's problem whose callbacks call nothing: what it left, and what its
   callbacks saw. */
static void run_alone(Caller* c, Outcome* alone) {
  QXOptSolverImpl* s;
  memset(c, 0, sizeof *c);
  s = make_solver(c, NULL);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  read_outcome(s, alone);
  QXOptSolverFree(s);
}

/* The reasons of the calls 1 to 4 (make_call) refused during a run and after it. */
static const char* const refusal_text[] = {"Reinitialization after validation!", "Reinitialization after validation!",
                                           "Reinitialization after validation!",
                                           "Cannot reuse the already used optimizer instance!"};

/* A setter (or a second Execute) called from the watcher while the run goes on is refused
   with 0 and leaves the run as it was: the status read right after it is still the run's,
   the last error read right after it is the refusal's reason, and the run ends as the one
   whose watcher calls nothing. After the run the same call is refused with status 10
   "Reinitialization after validation!" (Execute: "Cannot reuse the already used optimizer
   instance!"). */
static void test_setters_refused_during_the_run(void) {
  const char* const* after = refusal_text;
  Outcome alone, refused;
  Caller c;
  QXOptSolverImpl* s;
  int call;
  run_alone(&c, &alone);
  CHECK_EQ_INT(alone.status, 0);
  CHECK(c.watcherCalls >= 3);
  for (call = 1; call <= 4; ++call) {
    memset(&c, 0, sizeof c);
    s = make_solver(&c, NULL);
    c.refuseAt = 2;
    c.refusedCall = call;
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    read_outcome(s, &refused);
    fprintf(stderr, "  call %d from the watcher: answered %d, status then %d; the run ended with %d (%s)\n", call,
            c.refusedAnswer, c.statusAfterRefusal, refused.status, refused.message);
    CHECK_EQ_INT(c.refusedAnswer, 0);
    CHECK_EQ_INT(c.statusAfterRefusal, 0);
    CHECK_EQ_STR(c.messageAfterRefusal, after[call - 1]);
    CHECK(same_outcome(&alone, &refused));
    c.refuseAt = c.watcherCalls + 1;
    watcher(0, 0, s, &c);
    CHECK_EQ_INT(c.refusedAnswer, 0);
    CHECK_EQ_INT(c.statusAfterRefusal, 10);
    CHECK_EQ_STR(solver_message(s), after[call - 1]);
    QXOptSolverFree(s);
  }
}

/* Two Discrete variables of levels 0 to 4 and 20 initial designs off their levels: the
   logger makes the call on its first line about design #0, while the run checks the
   designs. The call is refused as during the rest of the run (0, its reason the last error
   right after it), the check ends as without the call (status 3, 40 invalid designs), and
   the definition stays: the same solver then runs without designs over its two discrete
   variables. */
static void test_calls_refused_while_the_run_checks(void) {
  static const double levels[5] = {0, 1, 2, 3, 4};
  const double* bounds[2] = {levels, levels};
  static const unsigned sizes[2] = {5, 5}, hintVariables[2] = {0, 1};
  static const char* const typeNames[2] = {"@QX/VariableType", "@QX/VariableType"};
  static const char* const typeValues[2] = {"Discrete", "Discrete"};
  double off[40], x[64];
  QXOptSampleRecord designs;
  int call, k;
  for (k = 0; k < 40; ++k) off[k] = 0.5 + k % 4;
  designs = no_designs;
  designs.variables = off;
  designs.count = 20;
  for (call = 1; call <= 4; ++call) {
    Caller c;
    QXOptSolverImpl* s;
    int count = 32, xSize = 64;
    memset(&c, 0, sizeof c);
    s = make_solver(&c, NULL);
    CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, NULL, sizes, bounds, 2, hintVariables, typeNames, typeValues, 0, NULL,
                                         NULL, NULL),
                 1);
    c.refuseOnCheck = 1;
    c.refusedCall = call;
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &designs), 0);
    fprintf(stderr, "  call %d from the logger while the designs are checked: answered %d (%s); the run %d (%s)\n",
            call, c.refusedAnswer, c.messageAfterRefusal, status_of(s), solver_message(s));
    CHECK_EQ_INT(c.refusedAnswer, 0);
    CHECK_EQ_INT(c.statusAfterRefusal, 0);
    CHECK_EQ_STR(c.messageAfterRefusal, refusal_text[call - 1]);
    CHECK_EQ_INT(status_of(s), 3);
    CHECK_EQ_STR(
        solver_message(s),
        "Encountered 40 invalid discrete designs (note 30 individual reports are skipped) in initial guesses.");
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    CHECK_EQ_INT(status_of(s), 0);
    CHECK_EQ_INT(QXOptSolverGetResults(s, &count, NULL, NULL, x, &xSize, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                       NULL, NULL, NULL, NULL),
                 1);
    CHECK(count >= 1 && count <= 32);
    CHECK_EQ_INT(xSize, 2 * count);
    for (k = 0; k < xSize && k < 64; ++k) CHECK(x[k] == 0 || x[k] == 1 || x[k] == 2 || x[k] == 3 || x[k] == 4);
    QXOptSolverFree(s);
  }
}

/* A call made by a thread that a callback of the run starts and waits for (the watcher,
   the evaluate callback, the logger): it answers 0 at once, and its reason is that thread's
   last error right after it, while the waiting callback still reads the run's (empty)
   message. The refusal's Error line reaches the logger once, not while the waiting
   callback runs; the run ends as the one alone. */
static void test_calls_from_a_thread_a_callback_waits_for(void) {
  static const struct {
    int joinBy, joinAt, call;
  } cases[] = {{JOIN_WATCHER, 2, 1}, {JOIN_WATCHER, 2, 2},  {JOIN_WATCHER, 2, 3},
               {JOIN_WATCHER, 2, 4}, {JOIN_EVALUATE, 2, 2}, {JOIN_LOGGER, 5, 4}};
  static const char* const joiners[] = {"", "watcher", "evaluate callback", "logger"};
  Outcome alone, joined;
  Caller c;
  QXOptSolverImpl* s;
  size_t k;
  run_alone(&c, &alone);
  CHECK(c.watcherCalls >= 2 && c.evaluations >= 2 && c.lines >= 5);
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    memset(&c, 0, sizeof c);
    s = make_solver(&c, NULL);
    c.joinBy = cases[k].joinBy;
    c.joinAt = cases[k].joinAt;
    c.thread.call = cases[k].call;
    c.thread.answer = -1;
    c.refusalText = refusal_text[cases[k].call - 1];
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    read_outcome(s, &joined);
    fprintf(stderr,
            "  call %d from a thread the %s waits for: answered %d (%s); its line reached the logger %d times (%d "
            "while the %s ran); the run ended with %d (%s)\n",
            cases[k].call, joiners[cases[k].joinBy], c.thread.answer, c.thread.message, c.refusalLines,
            c.refusalLinesAtJoin, joiners[cases[k].joinBy], joined.status, joined.message);
    CHECK_EQ_INT(c.thread.answer, 0);
    CHECK_EQ_STR(c.thread.message, refusal_text[cases[k].call - 1]);
    CHECK_EQ_STR(c.messageAtJoin, "");
    CHECK_EQ_INT(c.refusalLinesAtJoin, 0);
    CHECK_EQ_INT(c.refusalLines, 1);
    CHECK(same_outcome(&alone, &joined));
    QXOptSolverFree(s);
  }
}

/* A second solver run to its end inside the evaluate callback: each solver's logger gets
   its own lines, as many as in a run alone, and the outer run ends as it does alone. Under
   "[MS]" on three solver threads the callback runs on the optimizer's threads too (the
   nested run then logs beside the outer run's other threads). */
static void test_nested_run_keeps_each_logger(void) {
  static const struct {
    const char* techniques;
    const char* maxParallel;
    int nestAt[2];
  } cases[] = {{NULL, NULL, {1, 3}}, {"[MS]", "60", {3, 20}}};
  size_t t, k;
  for (t = 0; t < sizeof cases / sizeof cases[0]; ++t) {
    Outcome alone, nested;
    Caller c;
    QXOptSolverImpl* s;
    int aloneLines, innerLines;
    memset(&c, 0, sizeof c);
    s = make_solver(&c, NULL);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    innerLines = c.lines;
    QXOptSolverFree(s);
    memset(&c, 0, sizeof c);
    s = make_solver(&c, cases[t].techniques);
    if (cases[t].maxParallel)
      CHECK_EQ_INT(
          QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/MaxParallel", cases[t].maxParallel), 1);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    read_outcome(s, &alone);
    aloneLines = c.lines;
    QXOptSolverFree(s);
    CHECK(aloneLines >= 10);
    for (k = 0; k < 2; ++k) {
      memset(&c, 0, sizeof c);
      s = make_solver(&c, cases[t].techniques);
      if (cases[t].maxParallel)
        CHECK_EQ_INT(
            QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/MaxParallel", cases[t].maxParallel), 1);
      c.nestAt = cases[t].nestAt[k];
      CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
      read_outcome(s, &nested);
      fprintf(stderr,
              "  %s, nested at evaluation %d%s: outer logger %d lines (%d before the nested run; %d alone), nested "
              "logger %d (%d alone), nested status %d\n",
              cases[t].techniques ? cases[t].techniques : "default", c.nestAt,
              c.nestedElsewhere ? " on an optimizer's thread" : "", c.lines, c.linesBeforeNested, aloneLines,
              c.nestedLines, innerLines, c.nestedStatus);
      CHECK_EQ_INT(c.nestedStatus, 0);
      CHECK_EQ_INT(c.nestedLines, innerLines);
      CHECK_EQ_INT(c.lines, aloneLines);
      CHECK(same_outcome(&alone, &nested));
      QXOptSolverFree(s);
    }
  }
}

/* An evaluate callback that fails from its second call on, at the start design's finite
   objective (0.72): answering 0 stops the run with 7, answering NaN ends it with 1 and a
   message that names the NaN values; either way the start design is the result. */
static void test_finite_start_kept_when_later_values_fail(void) {
  static const struct {
    int byZero;
    double value;
    int status;
    const char* message;
  } cases[] = {{1, 0.0, 7, "Error in evaluate callback"},
               {0, NAN, 1, "NaN values of the responses: Objective[0]"},
               {0, INFINITY, 1, NULL}};
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    Outcome o;
    Caller c;
    QXOptSolverImpl* s;
    memset(&c, 0, sizeof c);
    s = make_solver(&c, NULL);
    c.failFrom = 2;
    c.failByZero = cases[k].byZero;
    c.failValue = cases[k].value;
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    read_outcome(s, &o);
    fprintf(stderr, "  failing by %s: status %d (%s), %d designs, first f %g\n",
            cases[k].byZero ? "0" : (isnan(cases[k].value) ? "NaN" : "infinity"), o.status, o.message, o.count,
            o.count ? o.f[0] : 0.0);
    CHECK_EQ_INT(o.status, cases[k].status);
    if (cases[k].message) CHECK(strstr(o.message, cases[k].message) != NULL);
    CHECK_EQ_INT(o.count, 1);
    CHECK_EQ_INT(o.statuses[0], 1);
    CHECK(fabs(o.f[0] - 0.72) < 1e-12);
    CHECK(o.x[0] == 0.9 && o.x[1] == 0.9);
    QXOptSolverFree(s);
  }
}

int main(void) {
  test_setters_refused_during_the_run();
  test_calls_refused_while_the_run_checks();
  test_calls_from_a_thread_a_callback_waits_for();
  test_nested_run_keeps_each_logger();
  test_finite_start_kept_when_later_values_fail();
  return check_summary();
}

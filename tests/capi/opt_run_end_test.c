/* The end of a run while calls into the library are refused: the run's own failure logged to
   a logger that waits for a thread making a setter call, threads that keep calling a setter
   while the run ends, a logger that answers each refusal's line with a call of its own, and
   a logger that fails on a refusal's line while more of them wait. Every refused call
   answers 0 at once, changes neither the status nor the message before the run has
   returned, and its line reaches the logger once, or a count of such calls does; a thread
   whose calls come faster than the logger takes their lines holds up neither the run nor
   its end.
   A wait of a callback for a thread is bounded by a generous timeout only so that a
   regression fails instead of hanging; the checks are on what the calls answered. */
#define _POSIX_C_SOURCE 200112L
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"
#include "opt_outcome.h"

static const QXOptSampleRecord no_designs = {NULL, NULL, NULL, NULL, NULL, 0};
static const double box[2] = {0.0, 1.0};
static const double start[2] = {0.9, 0.9};
static const char* const reason = "Reinitialization after validation!";
/* The hang guard's timeout, in seconds. */
#ifndef HANG_GUARD_SECONDS
#define HANG_GUARD_SECONDS 120
#endif
static const char* const after_fatal = "Got new error (status = 10, message = Reinitialization after validation!)";
static const char* const counted_tail = " more calls were refused meanwhile; their lines are not logged.";
/* The most lines of refused calls that wait to be logged (a count line in their place
   beyond them). */
#define WAITING_LINES 1000

/* A thread that makes setter calls on demand, at most cap of them: the logger asks it for
   two on each refusal's line and waits until it has made them, so the calls come faster than
   the logger takes their lines. */
typedef struct Caller {
  QXOptSolverImpl* solver;
  pthread_t thread;
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  int started, stop, ended;
  int asked, made, refused, withReason, cap;
} Caller;

/* A setter call on a thread of its own, waited for by a callback. */
typedef struct ThreadCall {
  QXOptSolverImpl* solver;
  pthread_t thread;
  pthread_mutex_t mutex;
  pthread_cond_t done;
  int started, finished, answer;
  char message[256];
} ThreadCall;

typedef struct Run {
  QXOptSolverImpl* solver;
  pthread_t runThread;
  /* Under the library's callback lock (the logger's lines never come at once). */
  int lines, reasonLines, afterFatalLines;
  int reasonLinesWhileWaiting;
  /* The logger, on the first line beginning with triggerText on the run thread (once
     afterText has come, when it is set), starts a thread making a setter call and waits
     for it; it reads the status and message then. */
  const char* triggerText;
  const char* afterText;
  int afterSeen;
  int triggered, hung, waiting;
  int statusAfterCall;
  char messageAfterCall[512];
  ThreadCall call;
  /* The logger's own setter call on each refusal's line (at most answerCap of them). */
  int answerEachRefusal, answerCap, answers, answersRefused;
  char answerMessage[256];
  /* The logger answers 0 on the failAt-th refusal's line (0: never). */
  int failAt;
  /* The watcher, at its refuseAt-th call, waits for a thread making refusedCalls calls. */
  int watcherCalls, refuseAt, refusedCalls;
  /* Threads calling the setter in a loop from the first evaluation on, until stopped (or at
     most producerCap calls each). */
  pthread_mutex_t producersMutex;
  pthread_cond_t producersDone;
  pthread_t producers[4];
  int producersStarted, stopProducers, producersRunning;
  int producerTotal, producerRefused;
  int producerCap;
  /* The lines "N more calls were refused meanwhile; ...": how many, and the N's summed. */
  int countLines;
  long countedCalls;
  /* The longest run of refusal and count lines with no other callback between them. */
  int refusalRun, longestRefusalRun;
  /* The thread calling on demand, started on the first line beginning with callerTrigger or
     at the first evaluation (callerOnEvaluation). */
  const char* callerTrigger;
  int callerOnEvaluation;
  Caller caller;
} Run;

static int set_variables(QXOptSolverImpl* s) {
  static const double wide[2] = {-5.0, 5.0};
  const double* bounds[3] = {wide, wide, wide};
  return QXOptSolverSetVariables(s, 3, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL);
}

static void read_last_error(QXOptSolverImpl* s, char* buffer, size_t size) {
  if (!QXOptSolverGetLastError(s, buffer, &size)) buffer[0] = '\0';
}

static void* make_call(void* data) {
  ThreadCall* t = (ThreadCall*)data;
  const int answer = set_variables(t->solver);
  char message[256];
  read_last_error(t->solver, message, sizeof message);
  pthread_mutex_lock(&t->mutex);
  t->answer = answer;
  strcpy(t->message, message);
  t->finished = 1;
  pthread_cond_signal(&t->done);
  pthread_mutex_unlock(&t->mutex);
  return NULL;
}

/* Starts the call's thread and waits until it has made its call; 0 when it has not within
   the hang guard's timeout. */
static int wait_for_call(Run* r) {
  ThreadCall* t = &r->call;
  struct timespec until;
  int finished;
  t->solver = r->solver;
  CHECK_EQ_INT(pthread_create(&t->thread, NULL, make_call, t), 0);
  t->started = 1;
  r->waiting = 1;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += HANG_GUARD_SECONDS;
  pthread_mutex_lock(&t->mutex);
  while (!t->finished)
    if (pthread_cond_timedwait(&t->done, &t->mutex, &until) == ETIMEDOUT) break;
  finished = t->finished;
  pthread_mutex_unlock(&t->mutex);
  r->waiting = 0;
  return finished;
}

static void* produce(void* data);

static void* call_on_demand(void* data) {
  Caller* c = (Caller*)data;
  pthread_mutex_lock(&c->mutex);
  for (;;) {
    int answer;
    char message[256];
    while (!c->stop && c->made >= c->asked && c->made < c->cap) pthread_cond_wait(&c->changed, &c->mutex);
    if (c->stop || c->made >= c->cap) break;
    pthread_mutex_unlock(&c->mutex);
    answer = set_variables(c->solver);
    read_last_error(c->solver, message, sizeof message);
    pthread_mutex_lock(&c->mutex);
    ++c->made;
    if (answer == 0) ++c->refused;
    if (strcmp(message, reason) == 0) ++c->withReason;
    pthread_cond_broadcast(&c->changed);
  }
  c->ended = 1;
  pthread_cond_broadcast(&c->changed);
  pthread_mutex_unlock(&c->mutex);
  return NULL;
}

static void start_caller(Run* r) {
  Caller* c = &r->caller;
  if (c->started) return;
  c->solver = r->solver;
  c->started = 1;
  CHECK_EQ_INT(pthread_create(&c->thread, NULL, call_on_demand, c), 0);
}

/* Asks the calling thread for two more calls and waits until it has made them (or has made
   all it may); 0 when it has not within the hang guard's timeout. */
static int ask_caller(Caller* c) {
  struct timespec until;
  int done;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += HANG_GUARD_SECONDS;
  pthread_mutex_lock(&c->mutex);
  c->asked += 2;
  pthread_cond_broadcast(&c->changed);
  while (c->made < c->asked && !c->ended)
    if (pthread_cond_timedwait(&c->changed, &c->mutex, &until) == ETIMEDOUT) break;
  done = c->made >= c->asked || c->ended;
  pthread_mutex_unlock(&c->mutex);
  return done;
}

static void stop_caller(Caller* c) {
  if (!c->started) return;
  pthread_mutex_lock(&c->mutex);
  c->stop = 1;
  pthread_cond_broadcast(&c->changed);
  pthread_mutex_unlock(&c->mutex);
  CHECK_EQ_INT(pthread_join(c->thread, NULL), 0);
  c->started = 0;
}

/* A line or callback that is none of the refusals' lines ends their run. */
static void other_callback(Run* r) {
  if (r->refusalRun > r->longestRefusalRun) r->longestRefusalRun = r->refusalRun;
  r->refusalRun = 0;
}

static void refusal_line(Run* r) {
  if (++r->refusalRun > r->longestRefusalRun) r->longestRefusalRun = r->refusalRun;
}

/* Stops the threads calling in a loop and waits until they have ended; 0 when they have not
   within the hang guard's timeout. */
static int stop_producers(Run* r) {
  struct timespec until;
  int ended;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += HANG_GUARD_SECONDS;
  pthread_mutex_lock(&r->producersMutex);
  r->stopProducers = 1;
  while (r->producersRunning > 0)
    if (pthread_cond_timedwait(&r->producersDone, &r->producersMutex, &until) == ETIMEDOUT) break;
  ended = r->producersRunning == 0;
  pthread_mutex_unlock(&r->producersMutex);
  return ended;
}

static int begins(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

static short logger(int level, const char* text, void* userData) {
  Run* r = (Run*)userData;
  const size_t length = strlen(text), tail = strlen(counted_tail);
  const int counted = level == 3 && length > tail && strcmp(text + length - tail, counted_tail) == 0;
  ++r->lines;
  if (counted) {
    ++r->countLines;
    r->countedCalls += atol(text);
  }
  if (counted || (level == 3 && strcmp(text, reason) == 0))
    refusal_line(r);
  else
    other_callback(r);
  if (r->callerTrigger && begins(text, r->callerTrigger)) {
    start_caller(r);
    if (!ask_caller(&r->caller)) r->hung = 1;
  }
  if (r->caller.started && level == 3 && strcmp(text, reason) == 0 &&
      !pthread_equal(pthread_self(), r->caller.thread) && !ask_caller(&r->caller)) {
    r->hung = 1;
    fprintf(stderr, "  the thread calling on demand has not made its calls\n");
  }
  if (r->afterText && begins(text, r->afterText)) r->afterSeen = 1;
  if (level == 3 && strcmp(text, reason) == 0) {
    ++r->reasonLines;
    if (r->waiting) ++r->reasonLinesWhileWaiting;
  }
  if (level == 3 && begins(text, after_fatal)) ++r->afterFatalLines;
  if (level == 3 && strcmp(text, reason) == 0 && r->failAt && r->reasonLines == r->failAt) return 0;
  if (level == 3 && strcmp(text, reason) == 0 && r->answerEachRefusal && r->answers < r->answerCap) {
    ++r->answers;
    if (set_variables(r->solver) == 0) ++r->answersRefused;
    read_last_error(r->solver, r->answerMessage, sizeof r->answerMessage);
  }
  if (r->triggerText && !r->triggered && begins(text, r->triggerText) && (!r->afterText || r->afterSeen) &&
      pthread_equal(pthread_self(), r->runThread)) {
    r->triggered = 1;
    if (!wait_for_call(r)) {
      r->hung = 1;
      fprintf(stderr, "  the call of a thread the logger waits for has not returned\n");
    }
    r->statusAfterCall = status_of(r->solver);
    read_last_error(r->solver, r->messageAfterCall, sizeof r->messageAfterCall);
    /* The threads calling in a loop end before the logger returns, so that every call of
       theirs is made while the run goes on. */
    if (r->producersStarted && !stop_producers(r)) {
      r->hung = 1;
      fprintf(stderr, "  the threads calling in a loop have not ended\n");
    }
  }
  return 1;
}

static void* call_several(void* data) {
  Run* r = (Run*)data;
  int k;
  for (k = 0; k < r->refusedCalls; ++k) set_variables(r->solver);
  return NULL;
}

static short watcher(short flag, short force, QXOptSolverImpl* solver, void* userData) {
  Run* r = (Run*)userData;
  (void)flag;
  (void)force;
  (void)solver;
  other_callback(r);
  if (++r->watcherCalls == r->refuseAt) {
    pthread_t thread;
    CHECK_EQ_INT(pthread_create(&thread, NULL, call_several, r), 0);
    CHECK_EQ_INT(pthread_join(thread, NULL), 0);
  }
  return 1;
}

/* sum (x_i - 0.3)^2, no gradients. */
static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Run* r = (Run*)userData;
  unsigned k, i;
  other_callback(r);
  if (r->callerOnEvaluation && !r->caller.started) {
    start_caller(r);
    if (!ask_caller(&r->caller)) r->hung = 1;
  }
  if (r->producerCap && !r->producersStarted) {
    r->producersStarted = 1;
    r->producersRunning = 4;
    for (k = 0; k < 4; ++k) CHECK_EQ_INT(pthread_create(&r->producers[k], NULL, produce, r), 0);
  }
  for (k = 0; k < count; ++k) {
    double f = 0;
    if (!requested[(size_t)k * responseCount]) continue;
    for (i = 0; i < width; ++i) f += (points[(size_t)k * width + i] - 0.3) * (points[(size_t)k * width + i] - 0.3);
    responses[(size_t)k * responseCount] = f;
    returned[(size_t)k * responseCount] = 1;
  }
  return 1;
}

static QXOptSolverImpl* make_solver(Run* r) {
  const double* bounds[2] = {box, box};
  QXOptSolverImpl* s = QXOptSolverNew(r);
  QXOptionsManagerImpl* options = QXOptSolverGetOptionsManager(s);
  memset(r, 0, sizeof *r);
  pthread_mutex_init(&r->call.mutex, NULL);
  pthread_cond_init(&r->call.done, NULL);
  pthread_mutex_init(&r->producersMutex, NULL);
  pthread_cond_init(&r->producersDone, NULL);
  pthread_mutex_init(&r->caller.mutex, NULL);
  pthread_cond_init(&r->caller.changed, NULL);
  r->solver = s;
  r->runThread = pthread_self();
  r->call.answer = -1;
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, logger, watcher), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(options, "/QXOpt/WatcherCallGap", "0"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(options, "QXOpt/LogLevel", "Debug"), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, start, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0, NULL,
                                       NULL, NULL, NULL),
               1);
  return s;
}

static void finish(Run* r) {
  int k;
  if (r->producersStarted) {
    stop_producers(r);
    for (k = 0; k < 4; ++k) CHECK_EQ_INT(pthread_join(r->producers[k], NULL), 0);
  }
  if (r->call.started) CHECK_EQ_INT(pthread_join(r->call.thread, NULL), 0);
  stop_caller(&r->caller);
  QXOptSolverFree(r->solver);
  pthread_mutex_destroy(&r->caller.mutex);
  pthread_cond_destroy(&r->caller.changed);
  pthread_mutex_destroy(&r->call.mutex);
  pthread_cond_destroy(&r->call.done);
  pthread_mutex_destroy(&r->producersMutex);
  pthread_cond_destroy(&r->producersDone);
}

/* The run's own failure is logged on its thread: a run validated and then refused for its
   mode (status 10), and a run whose checks refuse its initial designs (status 3). The
   logger, on that Error line, waits for a thread that calls QXOptSolverSetVariables: the
   call answers 0 at once with its reason as that thread's last error, the logger then still
   reads the run's status and message, and the refusal's line reaches the logger once, after
   the logger's wait. After the run a checked run's definition is open again. */
static void test_run_failure_logged_to_a_waiting_logger(void) {
  static const double levels[5] = {0, 1, 2, 3, 4};
  static const unsigned sizes[2] = {5, 5}, hintVariables[2] = {0, 1};
  static const char* const typeNames[2] = {"@QX/VariableType", "@QX/VariableType"};
  static const char* const typeValues[2] = {"Discrete", "Discrete"};
  static const struct {
    short mode;
    int offLevels;
    int status;
    const char* message;
  } cases[] = {{4, 0, 10, "Invalid or unsupported solver operation mode!"},
               {QXOptModeOptimization, 1, 3,
                "Encountered 40 invalid discrete designs (note 30 individual reports are skipped) in initial "
                "guesses."}};
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    Run r;
    double off[40];
    int j;
    QXOptSampleRecord designs = no_designs;
    QXOptSolverImpl* s = make_solver(&r);
    if (cases[k].offLevels) {
      const double* bounds[2] = {levels, levels};
      CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, NULL, sizes, bounds, 2, hintVariables, typeNames, typeValues, 0, NULL,
                                           NULL, NULL),
                   1);
      for (j = 0; j < 40; ++j) off[j] = 0.5 + j % 4;
      designs.variables = off;
      designs.count = 20;
    }
    r.triggerText = cases[k].message;
    CHECK_EQ_INT(QXOptSolverExecute(s, cases[k].mode, &designs), 0);
    fprintf(stderr,
            "  run failing with %d: the waited-for call answered %d (%s); the logger read %d (%s); its line "
            "reached the logger %d times (%d while the logger waited)\n",
            cases[k].status, r.call.answer, r.call.message, r.statusAfterCall, r.messageAfterCall, r.reasonLines,
            r.reasonLinesWhileWaiting);
    CHECK(r.triggered);
    CHECK(!r.hung);
    CHECK_EQ_INT(r.call.answer, 0);
    CHECK_EQ_STR(r.call.message, reason);
    CHECK_EQ_INT(r.statusAfterCall, cases[k].status);
    CHECK_EQ_STR(r.messageAfterCall, cases[k].message);
    CHECK_EQ_INT(r.reasonLinesWhileWaiting, 0);
    CHECK_EQ_INT(r.reasonLines, 1);
    CHECK_EQ_INT(status_of(s), cases[k].status);
    CHECK_EQ_STR(solver_message(s), cases[k].message);
    if (cases[k].offLevels) CHECK_EQ_INT(set_variables(s), 1);
    finish(&r);
  }
}

/* One of the four threads calling QXOptSolverSetVariables in a loop. */
static void* produce(void* data) {
  Run* r = (Run*)data;
  int calls = 0, refused = 0;
  for (;;) {
    int stop;
    pthread_mutex_lock(&r->producersMutex);
    stop = r->stopProducers;
    pthread_mutex_unlock(&r->producersMutex);
    if (stop || calls >= r->producerCap) break;
    ++calls;
    if (set_variables(r->solver) == 0) ++refused;
  }
  pthread_mutex_lock(&r->producersMutex);
  r->producerTotal += calls;
  r->producerRefused += refused;
  --r->producersRunning;
  pthread_cond_broadcast(&r->producersDone);
  pthread_mutex_unlock(&r->producersMutex);
  return NULL;
}

/* Four threads call QXOptSolverSetVariables in a loop while the run goes on; after the run's
   line "Solver run: ...", the logger waits, on the first refusal's line it gets on the run
   thread, for a thread making one more call, then stops the four. Every call answers 0, the
   waited-for one at once with its reason; the logger still reads the run's status then; the
   run ends as the one without calls; each call's line reaches the logger once (a call after
   the run stores status 10: its line is the reason once, then "Got new error ..."). */
static void test_threads_calling_while_the_run_ends(void) {
  Outcome alone, o;
  Run r;
  QXOptSolverImpl* s = make_solver(&r);
  int repetition, triggered = 0, counting = 0;
  long uncounted = 0;
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  read_outcome(s, &alone);
  finish(&r);
  CHECK_EQ_INT(alone.status, 0);
  for (repetition = 0; repetition < 100; ++repetition) {
    int calls;
    s = make_solver(&r);
    r.triggerText = reason;
    r.afterText = "Solver run: ";
    r.producerCap = 20000;
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    CHECK(r.producersStarted);
    CHECK(stop_producers(&r));
    calls = r.producerTotal;
    CHECK_EQ_INT(r.producerRefused, calls);
    CHECK(!r.hung);
    if (r.triggered) {
      ++triggered;
      ++calls;
      CHECK_EQ_INT(r.call.answer, 0);
      CHECK_EQ_STR(r.call.message, reason);
      CHECK_EQ_INT(r.statusAfterCall, 0);
      CHECK_EQ_INT(r.afterFatalLines, 0);
      read_outcome(s, &o);
      CHECK(same_outcome(&alone, &o));
    }
    /* Beyond the lines that wait, and once the run's end has begun, calls are counted; a call
       made while the run's end logs its count is neither logged nor counted. */
    CHECK(r.reasonLines + r.afterFatalLines + r.countedCalls <= calls);
    if (r.countLines == 0) CHECK_EQ_INT(r.reasonLines + r.afterFatalLines, calls);
    if (r.countLines > 0) ++counting;
    uncounted += calls - (r.reasonLines + r.afterFatalLines + r.countedCalls);
    finish(&r);
  }
  fprintf(stderr,
          "  100 runs with four calling threads: the logger waited for a call at the run's end in %d; %d had count "
          "lines; %ld calls in all neither logged nor counted\n",
          triggered, counting, uncounted);
}

/* A logger that answers each refusal's line with a setter call of its own (on the thread it
   gets the line on): the refusal that the watcher's thread made reaches the logger once, the
   logger's call answers 0 with the reason as its last error, and its line is not logged (a
   logger answering every such line would never be done); the run ends as without calls.
   A logger that fails (0) on the first of three refusal lines waiting for it: the run stops
   with status 7, and each of the three lines still reaches the logger once. */
static void test_logger_answering_refusal_lines(void) {
  static const struct { int answerEach, failAt, status; } cases[] = {{1, 0, 0}, {0, 1, 7}};
  Outcome alone, o;
  Run r;
  QXOptSolverImpl* s = make_solver(&r);
  size_t k;
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  read_outcome(s, &alone);
  finish(&r);
  CHECK(r.watcherCalls >= 3);
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    s = make_solver(&r);
    r.refuseAt = 2;
    r.refusedCalls = 3;
    r.answerEachRefusal = cases[k].answerEach;
    r.answerCap = 1000;
    r.failAt = cases[k].failAt;
    QXOptSolverExecute(s, QXOptModeOptimization, &no_designs);
    read_outcome(s, &o);
    fprintf(stderr,
            "  logger %s: refusal lines %d, the logger's own calls %d (%d refused, last error %s); the run %d (%s)\n",
            cases[k].answerEach ? "calling on each refusal line" : "failing on the first refusal line", r.reasonLines,
            r.answers, r.answersRefused, r.answerMessage, o.status, o.message);
    CHECK_EQ_INT(r.reasonLines, 3);
    CHECK_EQ_INT(o.status, cases[k].status);
    if (cases[k].answerEach) {
      CHECK_EQ_INT(r.answers, 3);
      CHECK_EQ_INT(r.answersRefused, 3);
      CHECK_EQ_STR(r.answerMessage, reason);
      CHECK(same_outcome(&alone, &o));
    } else {
      CHECK(strstr(o.message, "Error in logging callback") != NULL);
    }
    finish(&r);
  }
}

/* A thread whose calls come faster than the logger takes their lines: on each refusal's line
   the logger waits until it has made two more calls. It starts on the line of the run's own
   failure (a run validated and then refused for its mode), and at the first evaluation of a
   run. The run's end, and every logging of the waiting lines after a callback, logs only the
   lines that wait when it begins, so the run returns before the thread has made all the
   calls it may make; at most the lines that may wait come one after another, with the count
   of the calls beyond them and, at the run's end, of those made meanwhile; every call answers 0 with its reason, and
   each reaches the logger as its own line or in a count. */
static void test_a_thread_calling_faster_than_the_logger(void) {
  static const struct {
    short mode;
    const char* trigger;
    int onEvaluation, status;
  } cases[] = {{4, "Invalid or unsupported solver operation mode!", 0, 10}, {QXOptModeOptimization, NULL, 1, 0}};
  Outcome alone, o;
  Run r;
  QXOptSolverImpl* s = make_solver(&r);
  size_t k;
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  read_outcome(s, &alone);
  finish(&r);
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    int made;
    s = make_solver(&r);
    r.callerTrigger = cases[k].trigger;
    r.callerOnEvaluation = cases[k].onEvaluation;
    r.caller.cap = 5 * WAITING_LINES;
    QXOptSolverExecute(s, cases[k].mode, &no_designs);
    if (cases[k].onEvaluation) {
      read_outcome(s, &o);
    } else {
      memset(&o, 0, sizeof o);
      o.status = status_of(s);
      strcpy(o.message, solver_message(s));
    }
    stop_caller(&r.caller);
    made = r.caller.made;
    fprintf(stderr,
            "  calls faster than the logger (%s): %d calls (of at most %d), %d refusal lines and %d count lines for "
            "%ld calls; at most %d of them in a row; the run %d (%s)\n",
            cases[k].onEvaluation ? "from the first evaluation" : "from the run's failure", made, r.caller.cap,
            r.reasonLines, r.countLines, r.countedCalls, r.longestRefusalRun, o.status, o.message);
    CHECK(!r.hung);
    CHECK(made > 0);
    CHECK_EQ_INT(r.caller.refused, made);
    CHECK_EQ_INT(r.caller.withReason, made);
    CHECK(r.longestRefusalRun <= WAITING_LINES + 2);
    CHECK_EQ_INT(r.reasonLines + r.countedCalls, made);
    CHECK_EQ_INT(o.status, cases[k].status);
    if (cases[k].onEvaluation)
      CHECK(same_outcome(&alone, &o));
    else
      CHECK(made < r.caller.cap);
    finish(&r);
  }
}

int main(void) {
  test_a_thread_calling_faster_than_the_logger();
  test_run_failure_logged_to_a_waiting_logger();
  test_logger_answering_refusal_lines();
  test_threads_calling_while_the_run_ends();
  return check_summary();
}

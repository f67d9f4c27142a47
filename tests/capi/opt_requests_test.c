/* Requests for the current results racing the run: a thread that asks all the time while
   quick local runs go on must not change their outcome (status, message, designs, design
   statuses) and reads after QXOptSolverExecute returned what it read right then; a refused
   request (before the run, while it validates, after it ended) leaves the status and message
   alone; a logger that asks for the results at every line returns; a watcher that asks at
   every call is answered every time, whatever the technique. */
#define _POSIX_C_SOURCE 200112L
#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <sched.h>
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

/* The hang guard's timeout, in seconds: a wait below ends by it only so that a regression
   fails instead of hanging. */
#define HANG_GUARD_SECONDS 120

/* The poller: asks without pause from before the run until it is told to stop; it counts its
   requests and the answered ones under its mutex. */
typedef struct Poller {
  QXOptSolverImpl* solver;
  pthread_mutex_t mutex;
  pthread_cond_t asked;
  int stop, hung;
  long requests, answered;
} Poller;

/* Holds the run (inside an evaluation) until the poller has made two more requests, while
   none of its requests has been answered yet: the second of them is made while the run goes
   on, whatever the scheduler does. */
static void hold_for_a_request(Poller* p) {
  struct timespec until;
  long target;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += HANG_GUARD_SECONDS;
  pthread_mutex_lock(&p->mutex);
  target = p->requests + 2;
  while (p->answered == 0 && p->requests < target && !p->hung)
    if (pthread_cond_timedwait(&p->asked, &p->mutex, &until) == ETIMEDOUT) p->hung = 1;
  pthread_mutex_unlock(&p->mutex);
}

/* Rosenbrock's function, its gradient when asked (responseCount 3); with a poller as the
   caller's data, held until one of its requests has been answered. */
static short rosenbrock(double* points, double* responses, short* requested, void* userData, short* returned,
                        unsigned count, unsigned width, unsigned responseCount) {
  unsigned k, j;
  if (userData) hold_for_a_request((Poller*)userData);
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double* r = responses + (size_t)k * responseCount;
    const double a = 1 - x[0], b = x[1] - x[0] * x[0];
    const double v[3] = {a * a + 100 * b * b, -2 * a - 400 * x[0] * b, 200 * b};
    for (j = 0; j < responseCount && j < 3; ++j)
      if (requested[(size_t)k * responseCount + j]) {
        r[j] = v[j];
        returned[(size_t)k * responseCount + j] = 1;
      }
  }
  return 1;
}

/* The logger asks for the current results at every line it gets (it counts the answers). */
typedef struct Asking {
  QXOptSolverImpl* solver;
  int lines, answered;
} Asking;
static Asking asking;

static short asking_logger(int level, const char* text, void* userData) {
  (void)level;
  (void)text;
  (void)userData;
  ++asking.lines;
  if (asking.solver) asking.answered += QXOptSolverRequestIntermediateResult(asking.solver);
  return 1;
}

static const unsigned rows[2] = {0, 0};
static const int gradientRows[2] = {0, 0}, gradientColumns[2] = {0, 1};

/* Rosenbrock from (-1.2, 1) in [-5, 5]^2 under the techniques; gradients analytic when set;
   logger the caller's logger (or none). */
static QXOptSolverImpl* make_polled_solver(const char* techniques, int gradients, QXOptLoggerCallback logger,
                                           const char* logLevel, Poller* poller) {
  static const double box[2] = {-5.0, 5.0};
  const double* bounds[2] = {box, box};
  const double start[2] = {-1.2, 1.0};
  QXOptSolverImpl* s = QXOptSolverNew(poller);
  (void)rows;
  if (techniques)
    CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Techniques", techniques), 1);
  if (logLevel) CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/LogLevel", logLevel), 1);
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, logger, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, start, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, rosenbrock, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, (short)gradients,
                                       gradients ? 2 : 0, gradients ? gradientRows : NULL,
                                       gradients ? gradientColumns : NULL, 0, 0, NULL, NULL, NULL, NULL),
               1);
  return s;
}

static QXOptSolverImpl* make_solver(const char* techniques, int gradients, QXOptLoggerCallback logger,
                                    const char* logLevel) {
  return make_polled_solver(techniques, gradients, logger, logLevel, NULL);
}

static int poller_stopped(Poller* p) {
  int stop;
  pthread_mutex_lock(&p->mutex);
  stop = p->stop;
  pthread_mutex_unlock(&p->mutex);
  return stop;
}

static void* poll_results(void* argument) {
  Poller* p = (Poller*)argument;
  while (!poller_stopped(p)) {
    int count = 0;
    const short answer = QXOptSolverRequestIntermediateResult(p->solver);
    if (answer)
      QXOptSolverGetResults(p->solver, &count, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                            NULL, NULL, NULL, NULL);
    pthread_mutex_lock(&p->mutex);
    ++p->requests;
    if (answer) ++p->answered;
    pthread_cond_broadcast(&p->asked);
    pthread_mutex_unlock(&p->mutex);
    sched_yield();
  }
  return NULL;
}

/* Polled runs end as the unpolled one: what Execute left, and the same after the poller is
   joined. Requests are answered while the runs go on: each run's evaluations wait for the
   poller's requests until one of them has been answered. */
static void test_polled_runs_end_as_unpolled(void) {
  static const struct {
    const char* techniques;
    int gradients;
  } cases[] = {{"[NCG]", 1}, {"[NLS]", 0}, {"[Powell]", 0}};
  const int runs = 13;
  size_t c;
  long answered = 0;
  int unanswered = 0;
  for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    Outcome reference, atReturn, afterJoin;
    QXOptSolverImpl* s = make_solver(cases[c].techniques, cases[c].gradients, NULL, NULL);
    int r, differentAtReturn = 0, differentAfterJoin = 0;
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    read_outcome(s, &reference);
    QXOptSolverFree(s);
    CHECK_EQ_INT(reference.status, 0);
    for (r = 0; r < runs; ++r) {
      Poller p;
      pthread_t thread;
      memset(&p, 0, sizeof p);
      pthread_mutex_init(&p.mutex, NULL);
      pthread_cond_init(&p.asked, NULL);
      p.solver = s = make_polled_solver(cases[c].techniques, cases[c].gradients, NULL, NULL, &p);
      CHECK_EQ_INT(pthread_create(&thread, NULL, poll_results, &p), 0);
      CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
      read_outcome(s, &atReturn);
      pthread_mutex_lock(&p.mutex);
      p.stop = 1;
      pthread_mutex_unlock(&p.mutex);
      pthread_join(thread, NULL);
      read_outcome(s, &afterJoin);
      if (!same_outcome(&atReturn, &reference)) {
        ++differentAtReturn;
        fprintf(stderr, "  %s run %d: status %d (%s), %d designs, first status %d\n", cases[c].techniques, r,
                atReturn.status, atReturn.message, atReturn.count, atReturn.statuses[0]);
      }
      if (!same_outcome(&afterJoin, &atReturn)) ++differentAfterJoin;
      answered += p.answered;
      if (p.answered == 0) ++unanswered;
      CHECK(!p.hung);
      pthread_mutex_destroy(&p.mutex);
      pthread_cond_destroy(&p.asked);
      QXOptSolverFree(s);
    }
    fprintf(stderr, "  %s: %d of %d polled runs differ from the unpolled one, %d changed after the join\n",
            cases[c].techniques, differentAtReturn, runs, differentAfterJoin);
    CHECK_EQ_INT(differentAtReturn, 0);
    CHECK_EQ_INT(differentAfterJoin, 0);
  }
  fprintf(stderr, "  requests answered during the runs: %ld; runs without an answered request: %d\n", answered,
          unanswered);
  CHECK_EQ_INT(unanswered, 0);
}

/* Refused requests before the run, while it validates (from its logger) and after it ended
   leave the status and the message as they are: a run's 0, a refused definition's 3, an
   invalid problem's 3. */
static void test_refused_requests_leave_the_status(void) {
  static const double box[2] = {-5.0, 5.0}, bad[2] = {1.0, -1.0};
  const double* bounds[2] = {box, bad};
  static const int badRows[2] = {0, 3}, badColumns[2] = {0, 1};
  Outcome before, after;
  QXOptSolverImpl* s = make_solver("[NCG]", 1, asking_logger, "Debug");
  memset(&asking, 0, sizeof asking);
  asking.solver = s;
  CHECK_EQ_INT(QXOptSolverRequestIntermediateResult(s), 0);
  CHECK_EQ_INT(status_of(s), 0);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  read_outcome(s, &before);
  CHECK_EQ_INT(before.status, 0);
  CHECK_EQ_STR(before.message, "Optimization finished.");
  CHECK(asking.lines >= 3);
  CHECK_EQ_INT(QXOptSolverRequestIntermediateResult(s), 0);
  read_outcome(s, &after);
  CHECK(same_outcome(&before, &after));
  asking.solver = NULL;
  QXOptSolverFree(s);

  /* A refused definition stays readable. */
  s = QXOptSolverNew(NULL);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 0);
  CHECK_EQ_INT(status_of(s), 3);
  CHECK_EQ_INT(QXOptSolverRequestIntermediateResult(s), 0);
  CHECK_EQ_INT(status_of(s), 3);
  CHECK(strstr(solver_message(s), "lower > upper") != NULL);
  QXOptSolverFree(s);

  /* An invalid problem refused while the run validates, its logger asking at every line. */
  s = make_solver(NULL, 1, asking_logger, "Debug");
  CHECK_EQ_INT(QXOptSolverSetResponses(s, rosenbrock, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 1, 2, badRows, badColumns,
                                       0, 0, NULL, NULL, NULL, NULL),
               1);
  memset(&asking, 0, sizeof asking);
  asking.solver = s;
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 0);
  CHECK_EQ_INT(status_of(s), 3);
  CHECK_EQ_STR(solver_message(s), "Invalid objective gradient structure.");
  CHECK(asking.lines >= 1);
  CHECK_EQ_INT(asking.answered, 0);
  CHECK_EQ_INT(QXOptSolverRequestIntermediateResult(s), 0);
  CHECK_EQ_INT(status_of(s), 3);
  asking.solver = NULL;
  QXOptSolverFree(s);
}

/* The same invalid problem while another thread asks all the time: always status 3. */
static void test_polled_invalid_problem(void) {
  static const int badRows[2] = {0, 3}, badColumns[2] = {0, 1};
  int r, wrong = 0;
  for (r = 0; r < 20; ++r) {
    Poller p;
    pthread_t thread;
    QXOptSolverImpl* s = make_solver(NULL, 1, NULL, NULL);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, rosenbrock, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 1, 2, badRows,
                                         badColumns, 0, 0, NULL, NULL, NULL, NULL),
                 1);
    memset(&p, 0, sizeof p);
    pthread_mutex_init(&p.mutex, NULL);
    pthread_cond_init(&p.asked, NULL);
    p.solver = s;
    CHECK_EQ_INT(pthread_create(&thread, NULL, poll_results, &p), 0);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 0);
    pthread_mutex_lock(&p.mutex);
    p.stop = 1;
    pthread_mutex_unlock(&p.mutex);
    pthread_join(thread, NULL);
    if (status_of(s) != 3 || strcmp(solver_message(s), "Invalid objective gradient structure.") != 0) ++wrong;
    CHECK_EQ_INT(p.answered, 0);
    pthread_mutex_destroy(&p.mutex);
    pthread_cond_destroy(&p.asked);
    QXOptSolverFree(s);
  }
  CHECK_EQ_INT(wrong, 0);
}

/* A logger that asks for the current results at every line: the run returns and ends as the
   one whose logger only counts the lines. */
static void test_asking_logger_returns(void) {
  static const char* const techniques[] = {"[NCG]", "[NLS]", "[Powell]", NULL};
  size_t t;
  for (t = 0; t < sizeof techniques / sizeof techniques[0]; ++t) {
    Outcome quiet, asked;
    QXOptSolverImpl* s = make_solver(techniques[t], 1, asking_logger, "Debug");
    memset(&asking, 0, sizeof asking);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    read_outcome(s, &quiet);
    QXOptSolverFree(s);
    s = make_solver(techniques[t], 1, asking_logger, "Debug");
    memset(&asking, 0, sizeof asking);
    asking.solver = s;
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    read_outcome(s, &asked);
    fprintf(stderr, "  %s: logger asked at %d lines, %d answered\n", techniques[t] ? techniques[t] : "default",
            asking.lines, asking.answered);
    CHECK(asking.lines >= 3);
    CHECK(asking.answered >= 1);
    CHECK(same_outcome(&quiet, &asked));
    asking.solver = NULL;
    QXOptSolverFree(s);
  }
}

/* The watcher asks for the current results at every call (gap 0: whenever the optimizer
   asks): every request is delivered, under every technique, also where inner solves of
   the optimizer report their own ends on the way, and the run ends as the one whose watcher
   only counts its calls. */
typedef struct Watching {
  int asking, calls, answered;
} Watching;
static Watching watching;

static short asking_watcher(short flag, short force, QXOptSolverImpl* solver, void* userData) {
  (void)flag;
  (void)force;
  (void)userData;
  ++watching.calls;
  if (watching.asking) watching.answered += QXOptSolverRequestIntermediateResult(solver);
  return 1;
}

static void test_watcher_requests_are_delivered(void) {
  static const struct {
    const char* techniques;
    int gradients;
  } cases[] = {{NULL, 1}, {NULL, 0}, {"[RL]", 1}, {"[NCG]", 1}, {"[NLS]", 0}, {"[Powell]", 0}};
  size_t c;
  for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    Outcome outcomes[2];
    int asking_, calls = 0;
    for (asking_ = 0; asking_ < 2; ++asking_) {
      QXOptSolverImpl* s = make_solver(cases[c].techniques, cases[c].gradients, NULL, NULL);
      CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "/QXOpt/WatcherCallGap", "0"), 1);
      CHECK_EQ_INT(QXOptSolverSetCallbacks(s, NULL, asking_watcher), 1);
      memset(&watching, 0, sizeof watching);
      watching.asking = asking_;
      CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
      read_outcome(s, &outcomes[asking_]);
      if (!asking_) calls = watching.calls;
      QXOptSolverFree(s);
    }
    fprintf(stderr, "  %s%s: %d watcher calls (%d unasked), %d requests answered\n",
            cases[c].techniques ? cases[c].techniques : "default", cases[c].gradients ? "" : " differenced",
            watching.calls, calls, watching.answered);
    CHECK(watching.calls >= 3);
    CHECK_EQ_INT(watching.answered, watching.calls);
    CHECK(same_outcome(&outcomes[0], &outcomes[1]));
  }
}

int main(void) {
  test_watcher_requests_are_delivered();
  test_refused_requests_leave_the_status();
  test_asking_logger_returns();
  test_polled_runs_end_as_unpolled();
  test_polled_invalid_problem();
  return check_summary();
}

/* A caller's log callback is called like a plain C function: one call at a time, even
   when several threads train GP models through one builder or generate designs through
   one generator at once. The callback below takes no lock of its own; it flags a call
   that starts while another one is still inside, and a callback that reaches back into
   a read-only query of its builder must not deadlock. */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "anvil/QXApprox.h"
#include "anvil/QXDoE.h"
#include "check.h"

#define THREADS 3
#define N 20

static int inside = 0;     /* a call is running */
static int overlapped = 0; /* a call began while another was inside */
static long calls = 0;     /* changed only inside a call */
static QXApproxBuilderAPI* queried = NULL;
static int query_failed = 0;

static void stay_a_little(void) {
  struct timespec t = {0, 200000};
  nanosleep(&t, NULL);
}

static void enter_call(void) {
  if (__atomic_exchange_n(&inside, 1, __ATOMIC_ACQ_REL)) __atomic_store_n(&overlapped, 1, __ATOMIC_RELAXED);
  ++calls; /* a plain counter: the sanitizers see an unserialized second caller */
  stay_a_little();
}

static void leave_call(void) { __atomic_store_n(&inside, 0, __ATOMIC_RELEASE); }

static void approx_logger(int level, const char* message, void* user) {
  (void)level;
  (void)user;
  enter_call();
  if (!message) query_failed = 1;
  if (queried) {
    /* A read-only query of the builder from inside its callback. */
    QXOptionsManagerImpl* m = NULL;
    char value[64];
    size_t size = sizeof value;
    if (QXApproxBuilderAPIGetOptionsManager(queried, &m) != 1 || !m ||
        QXOptionsManagerGetOption(m, "QXApprox/Technique", value, &size) != 1 || strcmp(value, "GP") != 0)
      query_failed = 1;
  }
  leave_call();
}

static void doe_logger(int level, const char* message, void* user) {
  (void)level;
  (void)user;
  (void)message;
  enter_call();
  leave_call();
}

static void reset(void) {
  inside = overlapped = 0;
  calls = 0;
  query_failed = 0;
}

/* ---- GP builds of one builder on several threads. ---- */
static double xs[N][2];
static double ys[N];

static void* build_thread(void* arg) {
  QXApproxBuilderAPI* b = (QXApproxBuilderAPI*)arg;
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model = QXApproxBuilderAPIBuild(b, N, 2, 1, &xs[0][0], 2, 1, ys, 1, 1, NULL, 0, 0, NULL, 0,
                                                            NULL, 0, NULL, 0, 0, NULL, NULL, &error);
  if (!model) return (void*)1;
  QXApproxModelFree(model, NULL);
  return NULL;
}

static void set_option(QXOptionsManagerImpl* m, const char* name, const char* value) {
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, name, value), 1);
}

static void test_gp_builds(void) {
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* m = NULL;
  pthread_t threads[THREADS];
  void* results[THREADS];
  int i;
  for (i = 0; i < N; ++i) {
    xs[i][0] = (double)((i * 7) % N) / (N - 1);
    xs[i][1] = (double)((i * 11 + 3) % N) / (N - 1);
    ys[i] = sin(3.0 * xs[i][0]) + xs[i][1] * xs[i][1];
  }
  reset();
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &m), 1);
  set_option(m, "QXApprox/Technique", "GP");
  set_option(m, "QXApprox/LogLevel", "Debug");
  set_option(m, "QXApprox/MaxParallel", "2");
  CHECK_EQ_INT(QXApproxBuilderAPISetLogger(b, approx_logger, NULL), 1);
  queried = b;
  for (i = 0; i < THREADS; ++i) pthread_create(&threads[i], NULL, build_thread, b);
  for (i = 0; i < THREADS; ++i) pthread_join(threads[i], &results[i]);
  queried = NULL;
  for (i = 0; i < THREADS; ++i) CHECK(results[i] == NULL);
  CHECK(calls >= THREADS);
  CHECK_EQ_INT(overlapped, 0);
  CHECK_EQ_INT(query_failed, 0);
  CHECK_EQ_INT(QXApproxBuilderAPIFree(b), 1);
}

/* ---- Batches of one generator on several threads. ---- */
static const double lower[2] = {0.0, -1.0};
static const double upper[2] = {1.0, 1.0};
static const QXDoEBounds box = {lower, 1, upper, 1};

static void* batch_thread(void* arg) {
  QXDoEGeneratorAPI* g = (QXDoEGeneratorAPI*)arg;
  int k;
  for (k = 0; k < 4; ++k) {
    QXErrorDescriptionImpl* error = NULL;
    QXDoESampleAPI* s = QXDoEGeneratorAPIBatch(g, 8, 2, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, &error);
    if (!s) return (void*)1;
    QXDoESampleRelease(s);
  }
  return NULL;
}

static void test_doe_batches(void) {
  QXDoEGeneratorAPI* g = QXDoEGeneratorAPINew(NULL, NULL);
  QXOptionsManagerImpl* m = NULL;
  pthread_t threads[THREADS];
  void* results[THREADS];
  int i;
  reset();
  CHECK_EQ_INT(QXDoEGeneratorAPIGetOptionsManager(g, &m), 1);
  set_option(m, "QXDOE/Technique", "LHS");
  set_option(m, "QXDOE/LogLevel", "Debug");
  CHECK_EQ_INT(QXDoEGeneratorAPISetLogger(g, doe_logger, NULL), 1);
  for (i = 0; i < THREADS; ++i) pthread_create(&threads[i], NULL, batch_thread, g);
  for (i = 0; i < THREADS; ++i) pthread_join(threads[i], &results[i]);
  for (i = 0; i < THREADS; ++i) CHECK(results[i] == NULL);
  CHECK(calls >= THREADS);
  CHECK_EQ_INT(overlapped, 0);
  CHECK_EQ_INT(QXDoEGeneratorAPIFree(g), 1);
}

int main(void) {
  test_gp_builds();
  test_doe_batches();
  return check_summary();
}

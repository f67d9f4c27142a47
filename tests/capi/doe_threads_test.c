/* Design requests run on the calling thread and the worker pool and start no thread of
   their own: this program counts the threads created in it (its own pthread_create,
   which hands over to the system's) while it makes batch, sequence and adaptive requests,
   with and without log and stop callbacks, and checks that the callbacks run on its own
   thread. */
#define _GNU_SOURCE

#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#include "anvil/QXCore.h"
#include "anvil/QXDoE.h"
#include "check.h"

typedef int (*CreateFn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static long created = 0;

__attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                                          void* (*routine)(void*), void* argument) {
  static CreateFn next = NULL;
  if (!next) *(void**)(&next) = dlsym(RTLD_NEXT, "pthread_create");
  __atomic_fetch_add(&created, 1, __ATOMIC_SEQ_CST);
  return next(thread, attributes, routine, argument);
}

static long createdSoFar(void) { return __atomic_load_n(&created, __ATOMIC_SEQ_CST); }

static pthread_t caller;
static long logged = 0, watched = 0, evaluated = 0, offThread = 0;

static void logMessage(int level, const char* message, void* userData) {
  (void)level;
  (void)message;
  (void)userData;
  ++logged;
  offThread += !pthread_equal(pthread_self(), caller);
}

static short goOn(void* userData) {
  (void)userData;
  ++watched;
  offThread += !pthread_equal(pthread_self(), caller);
  return 1;
}

/* f = x0 + x1 */
static short respond(uint64_t count, const double* x, uint64_t xStride, void* userData, short* succeeded, double* f,
                     uint64_t fStride, short* r1, double* r2, uint64_t r3, uint64_t r4, uint64_t r5) {
  uint64_t i;
  (void)userData;
  (void)r1;
  (void)r2;
  (void)r3;
  (void)r4;
  (void)r5;
  ++evaluated;
  offThread += !pthread_equal(pthread_self(), caller);
  for (i = 0; i < count; ++i) f[i * fStride] = x[i * xStride] + x[i * xStride + 1];
  *succeeded = 1;
  return 1;
}

static const double lower[2] = {0.0, 0.0};
static const double upper[2] = {1.0, 1.0};
static const QXDoEBounds box = {lower, 1, upper, 1};

/* One batch of 2 points in 1 variable; 1 when it gave them. */
static int batch(QXDoEGeneratorAPI* g) {
  double points[2];
  uint64_t count = 2;
  int ok;
  QXDoESampleAPI* s = QXDoEGeneratorAPIBatch(g, 2, 1, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, NULL);
  if (!s) return 0;
  ok = QXDoESampleRead(s, 0, &count, points, 1, 1, NULL) && count == 2;
  QXDoESampleRelease(s);
  return ok;
}

static int sequence(QXDoEGeneratorAPI* g) {
  double points[4];
  uint64_t count = 2;
  int ok;
  QXDoESampleAPI* s = QXDoEGeneratorAPISequence(g, 2, &box, NULL);
  if (!s) return 0;
  ok = QXDoESampleRead(s, 0, &count, points, 2, 1, NULL) && count == 2;
  QXDoESampleRelease(s);
  return ok;
}

static int adaptive(QXDoEGeneratorAPI* g) {
  QXDoESampleAPI* s =
      QXDoEGeneratorAPIAdaptiveBatch(g, 8, 2, &box, 0, &respond, NULL, &box, 0, NULL, 0, 0, 1, NULL, 0, 0, NULL);
  if (!s) return 0;
  QXDoESampleRelease(s);
  return 1;
}

int main(void) {
  QXDoEGeneratorAPI* g = QXDoEGeneratorAPINew(NULL, NULL);
  QXOptionsManagerImpl* options = NULL;
  long before, failed = 0;
  int i;
  caller = pthread_self();
  CHECK(g != NULL);
  if (!g) return check_summary();
  CHECK(QXDoEGeneratorAPIGetOptionsManager(g, &options));
  /* The pool's threads, and whatever a first request of each kind sets up once. */
  CHECK_EQ_INT(QXWarmUp(), 1);
  CHECK(createdSoFar() > 0);
  CHECK(batch(g) && sequence(g) && adaptive(g));

  before = createdSoFar();
  for (i = 0; i < 200; ++i) failed += !batch(g);
  CHECK_EQ_INT(failed, 0);
  CHECK_EQ_INT(createdSoFar() - before, 0);

  CHECK(QXDoEGeneratorAPISetLogger(g, &logMessage, NULL));
  CHECK(QXDoEGeneratorAPISetWatcher(g, &goOn, NULL));
  CHECK(QXOptionsManagerSetOption(options, "QXDOE/LogLevel", "Debug"));
  before = createdSoFar();
  for (i = 0; i < 50; ++i) failed += !batch(g) + !sequence(g);
  for (i = 0; i < 5; ++i) failed += !adaptive(g);
  CHECK_EQ_INT(failed, 0);
  CHECK_EQ_INT(createdSoFar() - before, 0);
  CHECK(logged > 0);
  CHECK(watched > 0);
  CHECK(evaluated > 0);
  CHECK_EQ_INT(offThread, 0);
  CHECK(QXDoEGeneratorAPIFree(g));
  return check_summary();
}

/* One design generator shared by threads that request batches and sequences, replace its
   log and stop callbacks and change its options, all at once. Every request must succeed
   with the callbacks and options it started with, and nothing may be used after it was
   freed (the test is run under the address and thread sanitizers). */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "anvil/QXDoE.h"
#include "check.h"

static const double lower[2] = {0.0, -1.0};
static const double upper[2] = {1.0, 1.0};
static const QXDoEBounds box = {lower, 1, upper, 1};

static QXDoEGeneratorAPI* generator;
static QXOptionsManagerImpl* manager;
static double deadline;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

/* What one thread saw; each thread writes only its own. */
typedef struct {
  int sequence; /* requests sequences rather than batches */
  long attempts;
  long failures;
  long outside; /* points outside the box */
  short code;   /* of the first failure */
  char message[256];
} Requests;

static void record_failure(Requests* r, QXErrorDescriptionImpl* error) {
  if (r->failures++ == 0 && error) {
    size_t size = sizeof(r->message);
    QXErrorDescriptionGetErrorCode(error, &r->code);
    QXErrorDescriptionGetMessage(error, r->message, &size);
  }
  QXErrorDescriptionFree(error);
}

/* Requests until the deadline, at least once however late the thread starts. */
static void* request(void* arg) {
  Requests* r = (Requests*)arg;
  do {
    QXErrorDescriptionImpl* error = NULL;
    QXDoESampleAPI* s = r->sequence
                            ? QXDoEGeneratorAPISequence(generator, 2, &box, &error)
                            : QXDoEGeneratorAPIBatch(generator, 6, 2, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, &error);
    double points[6][2];
    uint64_t count = 6, i;
    ++r->attempts;
    if (!s) {
      record_failure(r, error);
      continue;
    }
    if (QXDoESampleRead(s, 0, &count, &points[0][0], 2, 1, &error) == 0) record_failure(r, error);
    for (i = 0; i < count; ++i)
      if (points[i][0] < lower[0] || points[i][0] > upper[0] || points[i][1] < lower[1] || points[i][1] > upper[1])
        ++r->outside;
    QXDoESampleRelease(s);
  } while (now() < deadline);
  return NULL;
}

static void logger(int level, const char* message, void* data) {
  (void)level;
  (void)data;
  if (!message || !*message) fprintf(stderr, "empty log message\n");
}

/* Answers the short its data points to: 1 goes on, 0 stops. */
static short answer(void* data) { return *(const short*)data; }

static short go_on = 1, halt = 0;

/* Installs and removes both callbacks over and over; how many replacements took place. */
static void* replace_callbacks(void* arg) {
  long* replaced = (long*)arg;
  while (now() < deadline) {
    *replaced += QXDoEGeneratorAPISetWatcher(generator, answer, &go_on);
    *replaced += QXDoEGeneratorAPISetLogger(generator, logger, NULL);
    *replaced += QXDoEGeneratorAPISetWatcher(generator, NULL, NULL);
    *replaced += QXDoEGeneratorAPISetLogger(generator, NULL, NULL);
  }
  return NULL;
}

/* Sets, reads and resets valid options over and over; how many calls failed. */
static void* change_options(void* arg) {
  static const char* const settings[][2] = {
      {"QXDOE/Technique", "RandomSeq"}, {"QXDOE/Seed", "7"},
      {"QXDOE/LogLevel", "Debug"},      {"QXDOE/Technique", "HaltonSeq"},
      {"QXDOE/Deterministic", "true"},  {"QXDOE/Seed", NULL},
      {"QXDOE/Technique", "SobolSeq"},  {"QXDOE/LogLevel", "Info"},
      {"/QXDOE/Anything", "x"},
  };
  long* failed = (long*)arg;
  char text[2048];
  size_t k = 0;
  while (now() < deadline) {
    size_t size = sizeof(text);
    const char* const* s = settings[k++ % (sizeof(settings) / sizeof(settings[0]))];
    if (QXOptionsManagerSetOption(manager, s[0], s[1]) != 1) ++*failed;
    if (QXOptionsManagerSetOptionJSON(manager, "QXDOE/Seed", "\"11\"") != 1) ++*failed;
    if (QXOptionsManagerGetOptionsValues(manager, text, &size) != 1) ++*failed;
    if (k % 7 == 0 && QXOptionsManagerResetOptions(manager) != 1) ++*failed;
  }
  return NULL;
}

int main(void) {
  enum { kBatches = 2, kSequences = 2, kReplacers = 2, kChangers = 2 };
  Requests requests[kBatches + kSequences];
  long replaced[kReplacers], failed[kChangers];
  pthread_t threads[kBatches + kSequences + kReplacers + kChangers];
  int t = 0, i;
  long attempts = 0, replacements = 0;

  generator = QXDoEGeneratorAPINew(NULL, NULL);
  CHECK_EQ_INT(QXDoEGeneratorAPIGetOptionsManager(generator, &manager), 1);
  memset(requests, 0, sizeof(requests));
  deadline = now() + 1.0;
  for (i = 0; i < kBatches + kSequences; ++i) {
    requests[i].sequence = i >= kBatches;
    pthread_create(&threads[t++], NULL, request, &requests[i]);
  }
  for (i = 0; i < kReplacers; ++i) {
    replaced[i] = 0;
    pthread_create(&threads[t++], NULL, replace_callbacks, &replaced[i]);
  }
  for (i = 0; i < kChangers; ++i) {
    failed[i] = 0;
    pthread_create(&threads[t++], NULL, change_options, &failed[i]);
  }
  for (i = 0; i < t; ++i) pthread_join(threads[i], NULL);

  for (i = 0; i < kBatches + kSequences; ++i) {
    if (requests[i].failures)
      fprintf(stderr, "%s: %ld of %ld requests failed, first with %d: %s\n",
              requests[i].sequence ? "sequence" : "batch", requests[i].failures, requests[i].attempts, requests[i].code,
              requests[i].message);
    CHECK_EQ_INT(requests[i].failures, 0);
    CHECK_EQ_INT(requests[i].outside, 0);
    CHECK(requests[i].attempts > 0);
    attempts += requests[i].attempts;
  }
  for (i = 0; i < kReplacers; ++i) replacements += replaced[i];
  for (i = 0; i < kChangers; ++i) CHECK_EQ_INT(failed[i], 0);
  printf("%ld requests, %ld callback replacements\n", attempts, replacements);

  /* Idle again: the callbacks can be replaced, and a stop before the run still stops it. */
  CHECK_EQ_INT(QXDoEGeneratorAPISetWatcher(generator, answer, &halt), 1);
  {
    QXErrorDescriptionImpl* error = NULL;
    short code = 0;
    CHECK(QXDoEGeneratorAPIBatch(generator, 6, 2, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, &error) == NULL);
    QXErrorDescriptionGetErrorCode(error, &code);
    CHECK_EQ_INT(code, 7);
    QXErrorDescriptionFree(error);
  }
  QXDoEGeneratorAPIFree(generator);
  return check_summary();
}

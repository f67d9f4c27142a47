/* The adaptive design of experiments through the C interface: blackbox runs with response
   callbacks of known functions, the sample-based and input-only modes, the dry run, the
   model handle and the error codes. */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "anvil/QXApprox.h"
#include "anvil/QXDoE.h"
#include "check.h"
#include "check_error.h"
#include "child_limits.h"

static char text[8192];
static pthread_t main_thread;

static void set_option(QXDoEGeneratorAPI* g, const char* name, const char* value) {
  QXOptionsManagerImpl* m = NULL;
  CHECK_EQ_INT(QXDoEGeneratorAPIGetOptionsManager(g, &m), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, name, value), 1);
}

/* What the callbacks saw. */
typedef struct {
  int function; /* 0: sin(3x), 1: Branin, 2: 2x + 1, 3: sin(3x) + y^2 */
  uint64_t calls;
  uint64_t points;
  int failOnCall; /* the call (from 1) that fails; 0 never */
  int failByFlag; /* fail by returning 1 with the flag left 0 */
  int offThread;  /* a call not on the calling thread */
  int slow;       /* each call takes 50 ms */
} Box;

static double evaluate(int function, const double* x, uint64_t stride) {
  const double pi = 3.141592653589793;
  switch (function) {
    case 1: {
      const double a = x[0], b = x[stride];
      const double t = b - 5.1 / (4 * pi * pi) * a * a + 5 / pi * a - 6;
      return t * t + 10 * (1 - 1 / (8 * pi)) * cos(a) + 10;
    }
    case 2:
      return 2 * x[0] + 1;
    case 3:
      return sin(3 * x[0]) + x[stride] * x[stride];
    default:
      return sin(3 * x[0]);
  }
}

/* The points of two variables the callback receives, in order, while recording is set. */
static double recorded[2 * 64];
static uint64_t recorded_count = 0;
static int recording = 0;

static short respond(uint64_t n, const double* x, uint64_t ldx, void* data, short* ok, double* f, uint64_t ldf,
                     short* r1, double* r2, uint64_t r3, uint64_t r4, uint64_t r5) {
  Box* box = (Box*)data;
  uint64_t i;
  if (!pthread_equal(pthread_self(), main_thread)) box->offThread = 1;
  CHECK(r1 == NULL && r2 == NULL && r3 == 0 && r4 == 0 && r5 == 0);
  for (i = 0; recording && i < n && recorded_count < 64; ++i, ++recorded_count) {
    recorded[2 * recorded_count] = x[i * ldx];
    recorded[2 * recorded_count + 1] = x[i * ldx + 1];
  }
  ++box->calls;
  box->points += n;
  if (box->slow) {
    struct timespec pause = {0, 50000000L};
    nanosleep(&pause, NULL);
  }
  if (box->failOnCall == (int)box->calls) {
    if (box->failByFlag) return 1;
    *ok = 1;
    return 0;
  }
  for (i = 0; i < n; ++i) f[i * ldf] = evaluate(box->function, x + i * ldx, 1);
  *ok = 1;
  return 1;
}

/* The log as one text, and whether every log and watcher call came on the calling thread. */
static char logged[1 << 20];
static size_t logged_size = 0;
static int log_off_thread = 0;
static int watcher_calls = 0;

static void on_log(int level, const char* message, void* data) {
  size_t n = strlen(message);
  (void)level, (void)data;
  if (!pthread_equal(pthread_self(), main_thread)) log_off_thread = 1;
  if (logged_size + n + 2 < sizeof(logged)) {
    memcpy(logged + logged_size, message, n);
    logged_size += n;
    logged[logged_size++] = '\n';
    logged[logged_size] = 0;
  }
}

static int watcher_stop_at = 0; /* the call (from 1) from which the watcher says stop; 0 never */

static short on_watch(void* data) {
  (void)data;
  if (!pthread_equal(pthread_self(), main_thread)) log_off_thread = 1;
  ++watcher_calls;
  return watcher_stop_at == 0 || watcher_calls < watcher_stop_at;
}

static QXDoEGeneratorAPI* adaptive_generator(const char* criterion, const char* seed) {
  QXDoEGeneratorAPI* g = QXDoEGeneratorAPINew(NULL, NULL);
  set_option(g, "QXDOE/Deterministic", "true");
  set_option(g, "QXDOE/Seed", seed);
  if (criterion) set_option(g, "QXDOE/Adaptive/Criterion", criterion);
  logged_size = 0;
  logged[0] = 0;
  CHECK_EQ_INT(QXDoEGeneratorAPISetLogger(g, on_log, NULL), 1);
  CHECK_EQ_INT(QXDoEGeneratorAPISetWatcher(g, on_watch, NULL), 1);
  return g;
}

static const double unit_lower[2] = {0.0, 0.0};
static const double unit_upper[2] = {1.0, 1.0};
static const QXDoEBounds unit = {unit_lower, 1, unit_upper, 1};
static const double branin_lower[2] = {-5.0, 0.0};
static const double branin_upper[2] = {10.0, 15.0};
static const QXDoEBounds branin_box = {branin_lower, 1, branin_upper, 1};

/* Reads the points (and the responses when responses is nonzero) of a sample. */
static uint64_t read_all(QXDoESampleAPI* s, uint64_t responses, double* data, uint64_t capacity, uint64_t width) {
  QXErrorDescriptionImpl* error = NULL;
  uint64_t count = capacity;
  CHECK_EQ_INT(QXDoESampleRead(s, responses, &count, data, width, 1, &error), 1);
  CHECK(error == NULL);
  return count;
}

static void test_blackbox_sin(void) {
  Box box = {0, 0, 0, 0, 0, 0, 0};
  QXDoEGeneratorAPI* g = adaptive_generator("MaximumVariance", "5");
  QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
  QXDoESampleAPI* s;
  struct QXApproxModelImpl *model, *again;
  double x[12], y[12], f = 0, ae = 0, at[1] = {0.37};
  uint64_t i, n;
  size_t size = 0, count = 0;
  watcher_calls = 0;
  log_off_thread = 0;
  s = QXDoEGeneratorAPIAdaptiveBatch(g, 12, 1, &unit, 0, respond, &box, &unit, 0, NULL, 0, 0, 1, NULL, 0, 0, &error);
  CHECK(s != NULL);
  CHECK(error == NULL);
  if (!s) return;
  CHECK_EQ_INT(QXDoESampleStatus(s), 0);
  CHECK_EQ_INT(QXDoESampleHasResponses(s), 1);
  CHECK_EQ_INT(QXDoESampleMaximalSize(s, 0), 12);
  CHECK_EQ_INT(QXDoESampleMaximalSize(s, 1), 12);
  CHECK_EQ_INT(box.points, 12);
  CHECK_EQ_INT(box.offThread, 0);
  CHECK_EQ_INT(log_off_thread, 0);
  CHECK(watcher_calls > 0);
  n = read_all(s, 0, x, 12, 1);
  CHECK_EQ_INT(read_all(s, 1, y, 12, 1), 12);
  CHECK_EQ_INT(n, 12);
  for (i = 0; i < n; ++i) {
    CHECK(x[i] >= 0.0 && x[i] <= 1.0);
    CHECK_NEAR(y[i], sin(3 * x[i]), 1e-15);
  }
  CHECK(strstr(logged, "Adaptive generation complete.") != NULL);
  /* The summary's leave-one-out validation of the final model over the 12 points, between
     the options and the technique's own summary. */
  {
    const char* info = QXDoESampleInfo(s);
    const char* iv = strstr(info, "\"Internal Validation\": {");
    CHECK(iv != NULL);
    if (iv) {
      CHECK(strstr(info, "\"Options\": {") < iv);
      CHECK(strstr(iv, "\"Subset Count\": 12,") != NULL);
      CHECK(strstr(iv, "\"Training Count\": 12,") != NULL);
      CHECK(strstr(iv, "\"Random Seed\": 0") != NULL);
      CHECK(strstr(iv, "\"Accuracy\": {") != NULL);
      CHECK(strstr(iv, "\"RRMS\": ") != NULL);
    }
  }
  /* A copy each call, usable after the sample is released. */
  model = QXDoESampleModel(s);
  again = QXDoESampleModel(s);
  CHECK(model != NULL && again != NULL && model != again);
  CHECK_EQ_INT(QXDoESampleRelease(s), 1);
  if (model) {
    CHECK_EQ_INT(QXApproxModelGetSizeX(model, &size, NULL), 1);
    CHECK_EQ_INT(size, 1);
    CHECK_EQ_INT(QXApproxModelCalcF(model, at, 1, &f, 1, NULL), 1);
    CHECK(fabs(f - sin(3 * 0.37)) < 0.05);
    CHECK_EQ_INT(QXApproxModelCalcAE(model, at, 1, &ae, 1, NULL), 1);
    CHECK(ae >= 0 && isfinite(ae));
    /* Training-set accuracy (1) and the leave-one-out validation (0). */
    CHECK_EQ_INT(QXApproxModelValidationResultCount(model, 1, &count, NULL), 1);
    CHECK(count > 0);
    count = 0;
    CHECK_EQ_INT(QXApproxModelValidationResultCount(model, 0, &count, NULL), 1);
    CHECK(count > 0);
    size = sizeof(text);
    CHECK_EQ_INT(QXApproxModelGetInfo(model, text, &size, NULL), 1);
    CHECK(strstr(text, "QXDoEGeneratorAPI") != NULL);
    CHECK_EQ_INT(QXApproxModelFree(model, NULL), 1);
  }
  if (again) CHECK_EQ_INT(QXApproxModelFree(again, NULL), 1);
  QXDoEGeneratorAPIFree(g);
}

/* Branin with each criterion: the budget is spent exactly, never beyond. */
static void test_branin_criteria(void) {
  const char* criteria[3] = {"Uniform", "MaximumVariance", "IntegratedMseGainMaxVar"};
  int c;
  for (c = 0; c < 3; ++c) {
    Box box = {1, 0, 0, 0, 0, 0, 0};
    QXDoEGeneratorAPI* g = adaptive_generator(criteria[c], "3");
    QXErrorDescriptionImpl* error = NULL;
    QXDoESampleAPI* s = QXDoEGeneratorAPIAdaptiveBatch(g, 20, 2, &branin_box, 7, respond, &box, &branin_box, 0, NULL, 0,
                                                       0, 1, NULL, 0, 0, &error);
    double x[40], y[20];
    uint64_t i;
    CHECK(s != NULL);
    if (s) {
      CHECK_EQ_INT(QXDoESampleStatus(s), 0);
      CHECK_EQ_INT(read_all(s, 0, x, 20, 2), 20);
      CHECK_EQ_INT(read_all(s, 1, y, 20, 1), 20);
      for (i = 0; i < 20; ++i) CHECK_NEAR(y[i], evaluate(1, x + 2 * i, 1), 1e-14);
      QXDoESampleRelease(s);
    } else {
      QXErrorDescriptionFree(error);
    }
    CHECK_EQ_INT(box.points, 20);
    QXDoEGeneratorAPIFree(g);
  }
}

static void run_points(const char* seed, double* x) {
  Box box = {3, 0, 0, 0, 0, 0, 0};
  QXDoEGeneratorAPI* g = adaptive_generator("IntegratedMseGainMaxVar", seed);
  QXDoESampleAPI* s =
      QXDoEGeneratorAPIAdaptiveBatch(g, 14, 2, &unit, 0, respond, &box, &unit, 0, NULL, 0, 0, 1, NULL, 0, 0, NULL);
  CHECK(s != NULL);
  if (s) {
    CHECK_EQ_INT(read_all(s, 0, x, 14, 2), 14);
    QXDoESampleRelease(s);
  }
  QXDoEGeneratorAPIFree(g);
}

static void test_seed_reproducible(void) {
  double a[28], b[28], c[28];
  run_points("21", a);
  run_points("21", b);
  run_points("22", c);
  CHECK(memcmp(a, b, sizeof a) == 0);
  CHECK(memcmp(a, c, sizeof a) != 0);
}

static void test_quality_stop(void) {
  Box box = {2, 0, 0, 0, 0, 0, 0};
  QXDoEGeneratorAPI* g = adaptive_generator("MaximumVariance", "4");
  QXDoESampleAPI* s;
  set_option(g, "QXDOE/Adaptive/AcceptableQualityLevel", "0.5");
  s = QXDoEGeneratorAPIAdaptiveBatch(g, 40, 1, &unit, 0, respond, &box, &unit, 0, NULL, 0, 0, 1, NULL, 0, 0, NULL);
  CHECK(s != NULL);
  CHECK(strstr(logged,
               "DoE generation stopped because target approximation RRMS error estimated by leave-one-out "
               "internal validation procedure achieved: ") != NULL);
  CHECK(box.points < 40);
  if (s) {
    CHECK_EQ_INT(QXDoESampleMaximalSize(s, 0), box.points);
    CHECK_EQ_INT(QXDoESampleStatus(s), 0);
    QXDoESampleRelease(s);
  }
  QXDoEGeneratorAPIFree(g);
}

/* A failing callback (a zero return, or the flag left 0) ends the run with the partial
   result: status 0, the Warn message, NaN for the rows not evaluated. */
static void test_callback_failure(void) {
  int byFlag;
  for (byFlag = 0; byFlag < 2; ++byFlag) {
    Box box = {0, 0, 0, 2, 0, 0, 0};
    QXDoEGeneratorAPI* g = adaptive_generator("MaximumVariance", "6");
    QXDoESampleAPI* s;
    double y[12];
    uint64_t i, n, first;
    box.failByFlag = byFlag;
    s = QXDoEGeneratorAPIAdaptiveBatch(g, 12, 1, &unit, 0, respond, &box, &unit, 0, NULL, 0, 0, 1, NULL, 0, 0, NULL);
    CHECK(s != NULL);
    CHECK_EQ_INT(box.calls, 2);
    CHECK(strstr(logged, "DoE generation was aborted due to an error in adaptive response evaluation. ") != NULL);
    CHECK(strstr(logged, "An unidentified error has occurred in the external black box.") != NULL);
    if (s) {
      CHECK_EQ_INT(QXDoESampleStatus(s), 0);
      n = read_all(s, 1, y, 12, 1);
      first = n - (box.points - 5);
      CHECK(n >= 6);
      for (i = 0; i < n; ++i) CHECK_EQ_INT(isnan(y[i]) != 0, i >= first);
      QXDoESampleRelease(s);
    }
    QXDoEGeneratorAPIFree(g);
  }
}

/* A stop request from the watcher (polled about once a second on the calling thread) ends
   the run with what it has: status 0, the rows not evaluated holding NaN. */
static void test_watcher_stop(void) {
  Box box = {0, 0, 0, 0, 0, 0, 1};
  QXDoEGeneratorAPI* g = adaptive_generator("MaximumVariance", "6");
  QXDoESampleAPI* s;
  double y[60];
  uint64_t i, n;
  watcher_calls = 0;
  watcher_stop_at = 2; /* the first call is the check before the run */
  s = QXDoEGeneratorAPIAdaptiveBatch(g, 60, 1, &unit, 0, respond, &box, &unit, 0, NULL, 0, 0, 1, NULL, 0, 0, NULL);
  watcher_stop_at = 0;
  CHECK(s != NULL);
  CHECK(box.points < 60);
  if (s) {
    CHECK_EQ_INT(QXDoESampleStatus(s), 0);
    n = read_all(s, 1, y, 60, 1);
    CHECK(n >= box.points);
    for (i = 0; i < n; ++i) CHECK_EQ_INT(isnan(y[i]) != 0, i >= box.points);
    QXDoESampleRelease(s);
  }
  QXDoEGeneratorAPIFree(g);
}

/* A number of the generation summary, or -1 without it. */
static long long summary_count(const char* info, const char* key) {
  const char* at = info ? strstr(info, key) : NULL;
  return at ? strtoll(at + strlen(key), NULL, 10) : -1;
}

/* The Warn messages the logger received, one text. */
static char warned[1 << 16];
static void on_log_warnings(int level, const char* message, void* data) {
  (void)data;
  if (level == 2 && strlen(warned) + strlen(message) + 2 < sizeof(warned)) {
    strcat(warned, message);
    strcat(warned, "\n");
  }
}

/* What a design ended early holds: status 0 all the same, so the caller tells a partial
   design by its count (the count read, the summary's "Number of new points", below the
   count requested, "Number of points") and by the Warn line in the log and the build log.
   A failed call's values written before it failed stay as its responses; responses that
   are NaN are kept too, and then there is no model. The stop comes from the watcher once
   the callback has been called three times (the callback is slow from then on, so that
   the once-a-second poll comes before the end). */
typedef struct {
  const char* name;
  int mode; /* 0 the watcher stops, 1 the third call writes and returns 0, 2 the third call
               writes and leaves the flag 0, 3 every response NaN */
  uint64_t count;
  int partial; /* fewer points than requested */
  const char* warning;
} EarlyEnd;

static int early_mode = 0;
static uint64_t early_calls = 0, early_points = 0;
static volatile int early_stop = 0;

static short respond_early(uint64_t n, const double* x, uint64_t ldx, void* data, short* ok, double* f, uint64_t ldf,
                           short* r1, double* r2, uint64_t r3, uint64_t r4, uint64_t r5) {
  uint64_t i;
  (void)data, (void)r1, (void)r2, (void)r3, (void)r4, (void)r5;
  ++early_calls;
  early_points += n;
  for (i = 0; i < n; ++i) f[i * ldf] = early_mode == 3 ? NAN : sin(3 * x[i * ldx]);
  if (early_mode == 0 && early_calls >= 3) {
    struct timespec pause = {0, 50000000L};
    early_stop = 1;
    nanosleep(&pause, NULL);
  }
  if (early_calls == 3 && (early_mode == 1 || early_mode == 2)) {
    if (early_mode == 1) *ok = 1;
    return (short)(early_mode == 2);
  }
  *ok = 1;
  return 1;
}

static short watch_early(void* data) {
  (void)data;
  return (short)!early_stop;
}

static void test_early_ends(void) {
  static const EarlyEnd cases[] = {
      {"watcher stop", 0, 60, 1, "DoE generation interrupted by user."},
      {"callback returns 0", 1, 30, 1,
       "DoE generation was aborted due to an error in adaptive response evaluation. An unidentified error has "
       "occurred in the external black box."},
      {"callback leaves the flag 0", 2, 30, 1,
       "DoE generation was aborted due to an error in adaptive response evaluation. An unidentified error has "
       "occurred in the external black box."},
      {"NaN responses", 3, 30, 0, "Specified function values contain NaN or Inf's."},
  };
  size_t c;
  for (c = 0; c < sizeof(cases) / sizeof(cases[0]); ++c) {
    const EarlyEnd* e = &cases[c];
    QXDoEGeneratorAPI* g = QXDoEGeneratorAPINew(NULL, NULL);
    QXErrorDescriptionImpl* error = NULL;
    QXDoESampleAPI* s;
    struct QXApproxModelImpl* model;
    double x[60], y[60];
    uint64_t n = 0, i;
    printf("%s\n", e->name);
    set_option(g, "QXDOE/Deterministic", "true");
    set_option(g, "QXDOE/Seed", "6");
    set_option(g, "QXDOE/Adaptive/Criterion", "MaximumVariance");
    warned[0] = 0;
    CHECK_EQ_INT(QXDoEGeneratorAPISetLogger(g, on_log_warnings, NULL), 1);
    CHECK_EQ_INT(QXDoEGeneratorAPISetWatcher(g, watch_early, NULL), 1);
    early_mode = e->mode;
    early_calls = early_points = 0;
    early_stop = 0;
    s = QXDoEGeneratorAPIAdaptiveBatch(g, e->count, 1, &unit, 0, respond_early, NULL, &unit, 0, NULL, 0, 0, 1, NULL, 0,
                                       0, &error);
    CHECK(s != NULL);
    if (!s) {
      check_error(error, 0, NULL);
      QXDoEGeneratorAPIFree(g);
      continue;
    }
    CHECK_EQ_INT(QXDoESampleStatus(s), 0);
    CHECK(strstr(warned, e->warning) != NULL);
    CHECK(strstr(QXDoESampleBuildLog(s), e->warning) != NULL);
    n = read_all(s, 0, x, 60, 1);
    CHECK_EQ_INT(read_all(s, 1, y, 60, 1), n);
    CHECK_EQ_INT(QXDoESampleMaximalSize(s, 0), n);
    CHECK_EQ_INT(summary_count(QXDoESampleInfo(s), "\"Number of new points\": "), (long long)n);
    CHECK_EQ_INT(summary_count(QXDoESampleInfo(s), "\"Number of points\": "), (long long)e->count);
    /* Every point delivered to the callback is in the design, with the values the callback
       wrote (also those of the failed call); a stop that came between placing a point and
       evaluating it leaves that point in the design, its responses NaN. */
    CHECK_EQ_INT(n < e->count, e->partial);
    if (e->mode == 0) {
      CHECK(early_calls > 3);
      CHECK(n >= early_points);
    } else {
      CHECK_EQ_INT(n, early_points);
    }
    if (e->mode == 1 || e->mode == 2) CHECK_EQ_INT(early_calls, 3);
    for (i = 0; i < n; ++i) {
      if (e->mode == 3 || i >= early_points)
        CHECK(isnan(y[i]));
      else
        CHECK_NEAR(y[i], sin(3 * x[i]), 1e-15);
    }
    model = QXDoESampleModel(s);
    CHECK_EQ_INT(model != NULL, e->mode != 3);
    if (model) QXApproxModelFree(model, NULL);
    QXDoESampleRelease(s);
    QXDoEGeneratorAPIFree(g);
  }
}

/* A design of the Uniform criterion far too long to finish takes the stop between points:
   it ends with the points placed so far, status 0. */
static void test_watcher_stops_a_long_uniform_design(void) {
  QXDoEGeneratorAPI* g = adaptive_generator("Uniform", "6");
  QXErrorDescriptionImpl* error = NULL;
  QXDoESampleAPI* s;
  uint64_t n = 0;
  set_option(g, "QXDOE/Technique", "Adaptive");
  watcher_calls = 0;
  watcher_stop_at = 2; /* the first call is the check before the run */
  s = QXDoEGeneratorAPIBatch(g, 1000000, 2, &unit, 0, NULL, 0, 0, 0, NULL, 0, 0, &error);
  watcher_stop_at = 0;
  CHECK(s != NULL);
  CHECK_EQ_INT(watcher_calls, 2);
  CHECK(strstr(logged, "DoE generation interrupted by user.") != NULL);
  if (s) {
    CHECK_EQ_INT(QXDoESampleStatus(s), 0);
    CHECK_EQ_INT(QXDoESampleRead(s, 0, &n, NULL, 2, 1, &error), 1);
    CHECK(n > 0 && n < 1000000);
    QXDoESampleRelease(s);
  } else {
    check_error(error, 0, NULL);
  }
  QXDoEGeneratorAPIFree(g);
}

/* Requests made from inside the callbacks of a request on the same generator: each kind
   is refused at once with code 10 (rather than waiting for the request that called it),
   and the outer design goes on to its end. A request on another generator works there. */
typedef struct {
  QXDoEGeneratorAPI* generator;
  uint64_t calls;
  int logged;  /* the logger has made its nested request */
  int refused; /* nested requests refused as they should be */
  int other;   /* a request on another generator that succeeded */
} Nesting;

static const char* const kNestedRefusal =
    "The generator is serving a request on this thread: a request from inside its callbacks is refused.";

static void refused(Nesting* n, QXDoESampleAPI* s, QXErrorDescriptionImpl* error) {
  CHECK(s == NULL);
  if (s) QXDoESampleRelease(s);
  check_error(error, 10, kNestedRefusal);
  if (!s) ++n->refused;
}

static short respond_nested(uint64_t count, const double* x, uint64_t ldx, void* data, short* ok, double* f,
                            uint64_t ldf, short* r1, double* r2, uint64_t r3, uint64_t r4, uint64_t r5);

/* Request kind k (0 batch, 1 sequence, 2 adaptive design) on the generator being served. */
static void request_nested(Nesting* n, int kind) {
  QXErrorDescriptionImpl* error = NULL;
  QXDoESampleAPI* s = NULL;
  switch (kind) {
    case 0:
      s = QXDoEGeneratorAPIBatch(n->generator, 5, 1, &unit, 0, NULL, 0, 0, 0, NULL, 0, 0, &error);
      break;
    case 1:
      s = QXDoEGeneratorAPISequence(n->generator, 1, &unit, &error);
      break;
    default:
      s = QXDoEGeneratorAPIAdaptiveBatch(n->generator, 8, 1, &unit, 0, respond_nested, n, &unit, 0, NULL, 0, 0, 1, NULL,
                                         0, 0, &error);
      break;
  }
  refused(n, s, error);
}

static short respond_nested(uint64_t count, const double* x, uint64_t ldx, void* data, short* ok, double* f,
                            uint64_t ldf, short* r1, double* r2, uint64_t r3, uint64_t r4, uint64_t r5) {
  Nesting* n = (Nesting*)data;
  uint64_t i;
  (void)r1, (void)r2, (void)r3, (void)r4, (void)r5;
  ++n->calls;
  if (n->calls >= 2 && n->calls <= 4) request_nested(n, (int)n->calls - 2);
  if (n->calls == 2) {
    QXDoEGeneratorAPI* fresh = QXDoEGeneratorAPINew(NULL, NULL);
    QXDoESampleAPI* s = QXDoEGeneratorAPIBatch(fresh, 5, 1, &unit, 0, NULL, 0, 0, 0, NULL, 0, 0, NULL);
    if (s && QXDoESampleMaximalSize(s, 0) == 5) n->other = 1;
    QXDoESampleRelease(s);
    QXDoEGeneratorAPIFree(fresh);
  }
  for (i = 0; i < count; ++i) f[i * ldf] = sin(3 * x[i * ldx]);
  *ok = 1;
  return 1;
}

static void log_nested(int level, const char* message, void* data) {
  Nesting* n = (Nesting*)data;
  (void)level, (void)message;
  if (n->logged) return;
  n->logged = 1;
  request_nested(n, 0);
}

static void test_nested_requests_refused(void) {
  Nesting n = {NULL, 0, 0, 0, 0};
  QXErrorDescriptionImpl* error = NULL;
  QXDoESampleAPI* s;
  n.generator = QXDoEGeneratorAPINew(NULL, NULL);
  set_option(n.generator, "QXDOE/Deterministic", "true");
  set_option(n.generator, "QXDOE/Seed", "5");
  set_option(n.generator, "QXDOE/Adaptive/Criterion", "MaximumVariance");
  CHECK_EQ_INT(QXDoEGeneratorAPISetLogger(n.generator, log_nested, &n), 1);
  s = QXDoEGeneratorAPIAdaptiveBatch(n.generator, 12, 1, &unit, 0, respond_nested, &n, &unit, 0, NULL, 0, 0, 1, NULL, 0,
                                     0, &error);
  CHECK(s != NULL);
  if (!s) check_error(error, 0, NULL);
  CHECK(n.calls >= 4);
  CHECK_EQ_INT(n.logged, 1);
  CHECK_EQ_INT(n.refused, 4);
  CHECK_EQ_INT(n.other, 1);
  if (s) {
    CHECK_EQ_INT(QXDoESampleStatus(s), 0);
    CHECK_EQ_INT(QXDoESampleMaximalSize(s, 0), 12);
    QXDoESampleRelease(s);
  }
  /* The generator is idle again: the same thread's next request is served. */
  CHECK_EQ_INT(QXDoEGeneratorAPISetLogger(n.generator, NULL, NULL), 1);
  s = QXDoEGeneratorAPIBatch(n.generator, 5, 1, &unit, 0, NULL, 0, 0, 0, NULL, 0, 0, &error);
  CHECK(s != NULL);
  if (s) CHECK_EQ_INT(QXDoESampleMaximalSize(s, 0), 5);
  QXDoESampleRelease(s);
  QXDoEGeneratorAPIFree(n.generator);
}

/* Budget estimation answers the counts without calling the callback. */
static void test_validation_mode(void) {
  Box box = {3, 0, 0, 0, 0, 0, 0};
  QXDoEGeneratorAPI* g = adaptive_generator(NULL, "4");
  QXDoESampleAPI* s;
  CHECK_EQ_INT(QXDoEGeneratorAPISetValidationMode(g, 1), 1);
  s = QXDoEGeneratorAPIAdaptiveBatch(g, 30, 2, &unit, 0, respond, &box, &unit, 0, NULL, 0, 0, 1, NULL, 0, 0, NULL);
  CHECK(s != NULL);
  CHECK_EQ_INT(box.calls, 0);
  if (s) {
    CHECK_EQ_INT(QXDoESampleStatus(s), 0);
    CHECK_EQ_INT(QXDoESampleMaximalSize(s, 0), 30);
    CHECK_EQ_STR(QXDoESampleInfo(s),
                 "{\"_details\":{\"Adaptive\":{\"N_train\":7},\"DoE\":{\"N_doe\":30,\"fixed_externally\":true}}}");
    CHECK(QXDoESampleModel(s) == NULL);
    QXDoESampleRelease(s);
  }
  QXDoEGeneratorAPIFree(g);
}

/* Without a callback the batch runs the adaptive technique on the initial sample:
   sample-based with responses, input-only without. */
static void test_sample_based_and_input_only(void) {
  double x[10], y[10], px[15], py[15];
  uint64_t i;
  QXErrorDescriptionImpl* error = NULL;
  QXDoEGeneratorAPI* g = adaptive_generator("MaximumVariance", "8");
  QXDoESampleAPI* s;
  struct QXApproxModelImpl* model;
  for (i = 0; i < 10; ++i) {
    x[i] = (double)i / 9.0;
    y[i] = sin(3 * x[i]);
  }
  set_option(g, "QXDOE/Technique", "Adaptive");
  set_option(g, "QXDOE/Adaptive/AcceptableQualityLevel", "0.5");
  s = QXDoEGeneratorAPIBatch(g, 5, 1, &unit, 10, x, 1, 1, 1, y, 1, 1, &error);
  CHECK(s != NULL);
  if (s) {
    CHECK(strstr(logged, "Option QXDOE/Adaptive/AcceptableQualityLevel=0.5 ignored in sample-based mode.") != NULL);
    CHECK(strstr(logged, "No blackbox is given so returning responses for 10 of 15 generated points only.") != NULL);
    CHECK_EQ_INT(read_all(s, 0, px, 15, 1), 15);
    CHECK_EQ_INT(read_all(s, 1, py, 15, 1), 15);
    for (i = 0; i < 15; ++i) CHECK_EQ_INT(isnan(py[i]) != 0, i >= 10);
    model = QXDoESampleModel(s);
    CHECK(model != NULL);
    if (model) QXApproxModelFree(model, NULL);
    QXDoESampleRelease(s);
  } else {
    check_error(error, 0, NULL);
  }
  /* Input-only: a space-filling design around the initial points, no responses. */
  s = QXDoEGeneratorAPIBatch(g, 5, 1, &unit, 0, NULL, 0, 0, 0, NULL, 0, 0, &error);
  CHECK(s == NULL);
  check_error(error, 3,
              "The optimization criterion is reset to Uniform (was MaximumVariance) because neither the response "
              "callback nor responses part of the initial sample were given.");
  set_option(g, "QXDOE/Adaptive/Criterion", "Uniform");
  s = QXDoEGeneratorAPIBatch(g, 5, 1, &unit, 3, x, 1, 1, 0, NULL, 0, 0, &error);
  CHECK(s != NULL);
  if (s) {
    CHECK_EQ_INT(QXDoESampleMaximalSize(s, 0), 8);
    CHECK_EQ_INT(QXDoESampleHasResponses(s), 0);
    CHECK(QXDoESampleModel(s) == NULL);
    CHECK(strstr(QXDoESampleInfo(s), "Internal Validation") == NULL);
    QXDoESampleRelease(s);
  }
  QXDoEGeneratorAPIFree(g);
}

/* Initial points with responses are not evaluated again: the callback gets the new points
   only, within the count. */
static void test_initial_responses(void) {
  Box box = {0, 0, 0, 0, 0, 0, 0};
  QXDoEGeneratorAPI* g = adaptive_generator("MaximumVariance", "9");
  double x[5] = {0.0, 0.25, 0.5, 0.75, 1.0}, y[5], px[8], py[8];
  uint64_t i;
  QXDoESampleAPI* s;
  for (i = 0; i < 5; ++i) y[i] = sin(3 * x[i]) + 100; /* not the callback's values */
  s = QXDoEGeneratorAPIAdaptiveBatch(g, 3, 1, &unit, 0, respond, &box, &unit, 5, x, 1, 1, 1, y, 1, 1, NULL);
  CHECK(s != NULL);
  CHECK_EQ_INT(box.points, 3);
  if (s) {
    CHECK_EQ_INT(read_all(s, 0, px, 8, 1), 8);
    CHECK_EQ_INT(read_all(s, 1, py, 8, 1), 8);
    for (i = 0; i < 5; ++i) {
      CHECK_EQ_INT(px[i] == x[i], 1);
      CHECK_EQ_INT(py[i] == y[i], 1);
    }
    for (i = 5; i < 8; ++i) CHECK_NEAR(py[i], sin(3 * px[i]), 1e-15);
    /* The summary's count requested, and the points the sample holds, initial ones too. */
    CHECK_EQ_INT(summary_count(QXDoESampleInfo(s), "\"Number of points\": "), 3);
    CHECK_EQ_INT(summary_count(QXDoESampleInfo(s), "\"Number of new points\": "), 8);
    QXDoESampleRelease(s);
  }
  QXDoEGeneratorAPIFree(g);
}

/* Six distinct points of Branin's box, then copies of four of them: 10 rows. */
static const double six_points[12] = {-5, 0, 10, 15, 2.5, 7.5, 0, 10, 5, 3, -2, 12};
static void ten_rows_of_six_points(double* x) {
  static const int copies[4] = {1, 4, 1, 5};
  size_t i;
  for (i = 0; i < 12; ++i) x[i] = six_points[i];
  for (i = 0; i < 4; ++i) {
    x[12 + 2 * i] = six_points[2 * copies[i]];
    x[13 + 2 * i] = six_points[2 * copies[i] + 1];
  }
}

/* Initial points without responses (Branin, 6 distinct points in 6 or 10 rows, count 20):
   the callback evaluates each distinct initial point once, first, within the count; the
   sample holds every initial row and count - 6 new points. */
static void test_initial_points_without_responses(void) {
  double x[20], p[2 * 32];
  size_t rows, i, j;
  ten_rows_of_six_points(x);
  for (rows = 6; rows <= 10; rows += 4) {
    Box box = {1, 0, 0, 0, 0, 0, 0};
    QXDoEGeneratorAPI* g = adaptive_generator(NULL, "5");
    QXDoESampleAPI* s;
    recorded_count = 0;
    recording = 1;
    s = QXDoEGeneratorAPIAdaptiveBatch(g, 20, 2, &branin_box, 0, respond, &box, &branin_box, rows, x, 2, 1, 1, NULL, 0,
                                       0, NULL);
    recording = 0;
    CHECK(s != NULL);
    fprintf(stderr, "  %zu initial rows (6 distinct) without responses, count 20: %llu points evaluated\n", rows,
            (unsigned long long)box.points);
    CHECK_EQ_INT(box.points, 20);
    for (i = 0; i < 6 && i < recorded_count; ++i)
      for (j = 0; j < 2; ++j) CHECK_EQ_INT(recorded[2 * i + j] == six_points[2 * i + j], 1);
    if (s) {
      const uint64_t size = QXDoESampleMaximalSize(s, 0);
      CHECK_EQ_INT(QXDoESampleStatus(s), 0);
      CHECK_EQ_INT(size, rows + 14);
      CHECK_EQ_INT(read_all(s, 0, p, 32, 2), rows + 14);
      for (i = 0; i < 2 * rows; ++i) CHECK_EQ_INT(p[i] == x[i], 1);
      CHECK_EQ_INT(summary_count(QXDoESampleInfo(s), "\"Number of points\": "), 20);
      CHECK_EQ_INT(summary_count(QXDoESampleInfo(s), "\"Number of new points\": "), rows + 14);
      QXDoESampleRelease(s);
    }
    QXDoEGeneratorAPIFree(g);
  }
}

/* A batch design of technique Adaptive over 10 initial rows with responses, 6 of them
   distinct, in 2 variables: a model needs 2 * (2 + 1) + 1 = 7 distinct points, and the
   message gives the 6 the check counts. */
static void test_too_few_distinct_initial_points(void) {
  double x[20], y[10];
  size_t i;
  QXDoEGeneratorAPI* g = QXDoEGeneratorAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  ten_rows_of_six_points(x);
  for (i = 0; i < 10; ++i) y[i] = evaluate(1, x + 2 * i, 1);
  set_option(g, "QXDOE/Technique", "Adaptive");
  CHECK(QXDoEGeneratorAPIBatch(g, 5, 2, &branin_box, 10, x, 2, 1, 1, y, 1, 1, &error) == NULL);
  check_error(error, 3,
              "The size of the initial responses given (6) and responses evaluations limit (0) are less than the "
              "minimal number of points required to build a model: (6+0) < 7.");
  QXDoEGeneratorAPIFree(g);
}

/* The sanitizers reserve more address space than a limit can leave room for. */
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
/* In a child whose address space may grow by 256 MiB only: a design of 2^32 - 1 points
   fails for memory before any evaluation. The exit code is the error code, 50 when the
   callback was called. */
static void test_buffers_beyond_memory(void) {
  int status = 0;
  pid_t pid = fork();
  if (pid == 0) {
    Box box = {0, 0, 0, 0, 0, 0, 0};
    QXDoEGeneratorAPI* g;
    QXErrorDescriptionImpl* error = NULL;
    short code = 0;
    size_t size = sizeof(text);
    limit_child(256, 60);
    g = QXDoEGeneratorAPINew(NULL, NULL);
    if (QXDoEGeneratorAPIAdaptiveBatch(g, 4294967295ull, 2, &unit, 0, respond, &box, &unit, 0, NULL, 0, 0, 1, NULL, 0,
                                       0, &error) != NULL)
      _exit(97);
    if (box.calls != 0) _exit(50);
    QXErrorDescriptionGetErrorCode(error, &code);
    QXErrorDescriptionGetMessage(error, text, &size);
    if (strcmp(text, "Out of memory.") != 0) _exit(96);
    _exit(code);
  }
  CHECK(pid > 0);
  CHECK(waitpid(pid, &status, 0) == pid);
  CHECK(WIFEXITED(status));
  CHECK_EQ_INT(WEXITSTATUS(status), 12);
}
#else
static void test_buffers_beyond_memory(void) {}
#endif

static void test_errors(void) {
  Box box = {0, 0, 0, 0, 0, 0, 0};
  QXDoEGeneratorAPI* g = adaptive_generator(NULL, "2");
  QXErrorDescriptionImpl* error = NULL;
  double x[7] = {0.1, NAN, 0.3, 0.4, 0.5, 0.6, 0.7};
  QXDoESampleAPI* s;
  CHECK(QXDoEGeneratorAPIAdaptiveBatch(g, 10, 1, &unit, 0, respond, &box, &unit, 7, x, 1, 1, 1, NULL, 0, 0, &error) ==
        NULL);
  check_error(error, 4, "NaN or inf values of variables detected in the initial input sample.");
  x[1] = 1e-310; /* subnormal */
  CHECK(QXDoEGeneratorAPIAdaptiveBatch(g, 10, 1, &unit, 0, respond, &box, &unit, 7, x, 1, 1, 1, NULL, 0, 0, &error) ==
        NULL);
  check_error(error, 4, "NaN or inf values of variables detected in the initial input sample.");
  CHECK(QXDoEGeneratorAPIAdaptiveBatch(g, 10, 1, &unit, 0, respond, &box, NULL, 0, NULL, 0, 0, 1, NULL, 0, 0, &error) ==
        NULL);
  check_error(error, 10, "NULL pointer to the blackbox bounds is given.");
  set_option(g, "QXDOE/Adaptive/InitialCount", "2");
  CHECK(QXDoEGeneratorAPIAdaptiveBatch(g, 10, 1, &unit, 0, respond, &box, &unit, 0, NULL, 0, 0, 1, NULL, 0, 0,
                                       &error) == NULL);
  check_error(error, 6,
              "Size of the initial design must be greater than or equal to 2*({number of free variables (1)}+"
              "{objectives number (1)})+1: QXDOE/Adaptive/InitialCount = 2 < 5.");
  CHECK_EQ_INT(box.calls, 0);
  QXDoEGeneratorAPIFree(g);
  /* A sample without a model. */
  g = QXDoEGeneratorAPINew(NULL, NULL);
  s = QXDoEGeneratorAPIBatch(g, 5, 2, &unit, 0, NULL, 0, 0, 0, NULL, 0, 0, NULL);
  CHECK(s != NULL);
  CHECK(QXDoESampleModel(s) == NULL);
  CHECK(QXDoESampleModel(NULL) == NULL);
  QXDoESampleRelease(s);
  QXDoEGeneratorAPIFree(g);
}

int main(int argc, char** argv) {
  main_thread = pthread_self();
  /* The nested requests run alone, under a short time limit of their own: a nested request
     that waited for its caller would hang. */
  if (argc > 1 && strcmp(argv[1], "nested") == 0) {
    test_nested_requests_refused();
    return check_summary();
  }
  test_blackbox_sin();
  test_branin_criteria();
  test_seed_reproducible();
  test_quality_stop();
  test_callback_failure();
  test_watcher_stop();
  test_watcher_stops_a_long_uniform_design();
  test_early_ends();
  test_validation_mode();
  test_sample_based_and_input_only();
  test_initial_responses();
  test_initial_points_without_responses();
  test_too_few_distinct_initial_points();
  test_buffers_beyond_memory();
  test_errors();
  return check_summary();
}

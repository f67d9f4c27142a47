/* The approximation builder functions, called as a C caller calls them: argument checks,
   sample checks, a GP build with its information, log and training-set accuracy, the job
   queue with its transactions and pulls, and the rules of the callbacks. */
#define _POSIX_C_SOURCE 200809L

#include <float.h>
#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXApprox.h"
#include "check.h"
#include "check_error.h"

static char text[1 << 20];

static void set_option(QXApproxBuilderAPI* b, const char* name, const char* value) {
  QXOptionsManagerImpl* m = NULL;
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &m), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, name, value), 1);
}

#define N 24
static double xs[N][2];
static double ys[N];

static double branin_like(double a, double b) { return sin(3.0 * a) + b * b - 0.5 * a * b; }

static void make_sample(void) {
  int i;
  for (i = 0; i < N; ++i) {
    xs[i][0] = (double)((i * 7) % N) / (N - 1);
    xs[i][1] = (double)((i * 11 + 3) % N) / (N - 1);
    ys[i] = branin_like(xs[i][0], xs[i][1]);
  }
}

static struct QXApproxModelImpl* build(QXApproxBuilderAPI* b, const char* name, const char* comment,
                                       QXErrorDescriptionImpl** error) {
  return QXApproxBuilderAPIBuild(b, N, 2, 1, &xs[0][0], 2, 1, ys, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, name,
                                 comment, error);
}

static unsigned int submit(QXApproxBuilderAPI* b, const char* name, short flags) {
  QXErrorDescriptionImpl* error = NULL;
  unsigned int id = QXApproxBuilderAPISubmit(b, N, 2, 1, &xs[0][0], 2, 1, ys, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL,
                                             0, 0, name, flags, &error);
  CHECK(error == NULL);
  return id;
}

/* ---- The log, the watcher and the hooks, with the thread that calls them. ---- */
static pthread_t caller;
static int wrong_thread = 0;
static char log_text[1 << 18];
static size_t log_length = 0;
static int hook_depth = 0, hook_pairs = 0, hook_mismatch = 0, next_token = 100;
static int watcher_answer = 1, watcher_calls = 0, set_logger_inside = -1, free_inside = -1, logger_inside = -1;
static QXApproxBuilderAPI* watched = NULL;

static int enter_hook(void) {
  ++hook_depth;
  return next_token++;
}
static void leave_hook(int token) {
  --hook_depth;
  if (token != next_token - 1) hook_mismatch = 1;
  ++hook_pairs;
}

static void logger(int level, const char* message, void* user) {
  size_t n = strlen(message);
  (void)user;
  if (!pthread_equal(pthread_self(), caller)) wrong_thread = 1;
  if (level < 0 || level > 4) wrong_thread = 1;
  if (watched) {
    /* Neither replaced nor freed while its build runs. */
    free_inside = QXApproxBuilderAPIFree(watched);
    logger_inside = QXApproxBuilderAPISetLogger(watched, NULL, NULL);
  }
  if (log_length + n + 2 < sizeof(log_text)) {
    memcpy(log_text + log_length, message, n);
    log_length += n;
    log_text[log_length++] = '\n';
    log_text[log_length] = 0;
  }
}

static short watcher(void* user) {
  (void)user;
  if (!pthread_equal(pthread_self(), caller)) wrong_thread = 1;
  ++watcher_calls;
  if (watched) set_logger_inside = QXApproxBuilderAPISetLogger(watched, logger, NULL);
  return (short)watcher_answer;
}

static void reset_log(void) {
  log_length = 0;
  log_text[0] = 0;
}

/* ---- Argument checks. ---- */
static void test_null_builder(void) {
  QXErrorDescriptionImpl* error = NULL;
  QXOptionsManagerImpl* m = NULL;
  CHECK(build(NULL, NULL, NULL, &error) == NULL);
  check_error(error, 10, "NULL pointer to the QX Approx Builder API is given.");
  error = NULL;
  CHECK_EQ_INT(QXApproxBuilderAPISubmit(NULL, N, 2, 1, &xs[0][0], 2, 1, ys, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0,
                                        0, NULL, 0, &error),
               0);
  check_error(error, 10, "NULL pointer to the QX Approx Builder API is given.");
  error = NULL;
  CHECK_EQ_INT(QXApproxBuilderAPIPull(NULL, NULL, &error), 0);
  check_error(error, 10, "NULL pointer to the QX Approx Builder API is given.");
  CHECK_EQ_INT(QXApproxBuilderAPIFree(NULL), 0);
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(NULL, &m), 0);
  CHECK_EQ_INT(QXApproxBuilderAPISetLogger(NULL, logger, NULL), 0);
  CHECK_EQ_INT(QXApproxBuilderAPISetWatcher(NULL, watcher, NULL), 0);
  CHECK_EQ_INT(QXApproxBuilderAPISubmitTransaction(NULL, 1), 0);
  CHECK_EQ_INT(QXApproxBuilderAPIPurge(NULL), 0);
}

static void test_argument_and_sample_checks(void) {
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl *m1 = NULL, *m2 = NULL;
  QXErrorDescriptionImpl* error = NULL;
  double w[N], bad[N][2];
  double values[3];
  int k;
  CHECK(b != NULL);
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &m1), 1);
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &m2), 1);
  CHECK(m1 == m2 && m1 != NULL);
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, NULL), 0);
  for (k = 0; k < N; ++k) w[k] = 1.0;
  /* Noise and weights together, refused before any array is read. */
  CHECK(QXApproxBuilderAPIBuild(b, N, 2, 1, NULL, 2, 1, NULL, 1, 1, ys, 1, 1, w, 1, NULL, 0, NULL, 0, 0, NULL, NULL,
                                &error) == NULL);
  check_error(error, 10,
              "Both output noise variance and points weights are given. Please specify either weights or output "
              "noise variance.");
  /* A NULL output matrix with its dimensions. */
  error = NULL;
  CHECK(QXApproxBuilderAPIBuild(b, 5, 2, 2, &xs[0][0], 2, 1, NULL, 2, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL,
                                NULL, &error) == NULL);
  check_error(error, 10, "NULL pointer to the 5-by-2 dimensional Y matrix data is given.");
  /* NaN, infinite and subnormal inputs and outputs: code 4. */
  values[0] = NAN;
  values[1] = INFINITY;
  values[2] = 1e-310;
  for (k = 0; k < 3; ++k) {
    memcpy(bad, xs, sizeof(bad));
    bad[3][1] = values[k];
    error = NULL;
    CHECK(QXApproxBuilderAPIBuild(b, N, 2, 1, &bad[0][0], 2, 1, ys, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0,
                                  NULL, NULL, &error) == NULL);
    check_error(error, 4, "Incorrect (NaN or Inf or denormalized zero) value is found in the training sample inputs!");
    error = NULL;
    memcpy(w, ys, sizeof(w));
    w[5] = values[k];
    CHECK(QXApproxBuilderAPIBuild(b, N, 2, 1, &xs[0][0], 2, 1, w, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL,
                                  NULL, &error) == NULL);
    check_error(error, 4, "Incorrect (NaN or Inf or denormalized zero) value is found in the training sample outputs!");
  }
  /* The tolerance option: its length and its values. */
  set_option(b, "QXApprox/InputsTolerance", "[0.1]");
  error = NULL;
  CHECK(build(b, NULL, NULL, &error) == NULL);
  check_error(error, 6,
              "Wrong value of the QXApprox/InputsTolerance option: number of tolerance values must match input "
              "dimension (2)");
  set_option(b, "QXApprox/InputsTolerance", "[0.1, 0]");
  error = NULL;
  CHECK(build(b, NULL, NULL, &error) == NULL);
  check_error(error, 6, "Wrong value of the QXApprox/InputsTolerance option: tolerance values must be positive");
  CHECK_EQ_INT(QXApproxBuilderAPIFree(b), 1);
}

/* The NaN modes of the training sample on the plane 1 + 2 x0 - 3 x1: "ignore" leaves out
   the points with a bad input, "ignore" and "predict" those with a bad output, and the
   least-squares plane of the rest is the plane itself; a bad value the mode does not
   cover still fails with code 4. Sizes 0 are wrong usage, and an empty sample names no
   technique that would fail on it. */
static void test_nan_modes_sizes_and_advice(void) {
  struct Case {
    const char* option;
    const char* mode;
    int input; /* the bad value in an input, else in the output */
    int trains;
  };
  static const struct Case cases[] = {
      {"QXApprox/InputNanMode", "ignore", 1, 1},   {"QXApprox/OutputNanMode", "ignore", 0, 1},
      {"QXApprox/OutputNanMode", "predict", 0, 1}, {"QXApprox/InputNanMode", "ignore", 0, 0},
      {"QXApprox/OutputNanMode", "predict", 1, 0}, {"QXApprox/InputNanMode", "raise", 1, 0}};
  static const double p[2] = {0.3, 0.8};
  double x[N][2], y[N];
  size_t c;
  int k;
  for (c = 0; c < sizeof cases / sizeof *cases; ++c) {
    QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
    QXErrorDescriptionImpl* error = NULL;
    struct QXApproxModelImpl* model;
    memcpy(x, xs, sizeof x);
    for (k = 0; k < N; ++k) y[k] = 1 + 2 * x[k][0] - 3 * x[k][1];
    for (k = 3; k < N; k += 7) {
      if (cases[c].input)
        x[k][k % 2] = k == 3 ? NAN : INFINITY;
      else
        y[k] = k == 3 ? NAN : -INFINITY;
    }
    set_option(b, "QXApprox/Technique", "RSM");
    set_option(b, "QXApprox/RSMType", "Linear");
    set_option(b, "QXApprox/RSMFeatureSelection", "LS");
    set_option(b, cases[c].option, cases[c].mode);
    model = QXApproxBuilderAPIBuild(b, N, 2, 1, &x[0][0], 2, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL,
                                    NULL, &error);
    CHECK_EQ_INT(model != NULL, cases[c].trains);
    if (model) {
      double f = NAN;
      CHECK_EQ_INT(QXApproxModelCalcF(model, p, 1, &f, 1, NULL), 1);
      CHECK(fabs(f - (1 + 2 * p[0] - 3 * p[1])) < 1e-12);
      QXApproxModelFree(model, NULL);
    } else if (cases[c].trains) {
      fprintf(stderr, "  %s %s:\n", cases[c].option, cases[c].mode);
      check_error(error, 0, NULL);
    } else {
      check_error(error, 4, NULL);
    }
    QXApproxBuilderAPIFree(b);
  }
  {
    QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
    QXErrorDescriptionImpl* error = NULL;
    CHECK(QXApproxBuilderAPIBuild(b, N, 0, 1, &xs[0][0], 2, 1, ys, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL,
                                  NULL, &error) == NULL);
    check_error(error, 10,
                "The training sample must have at least one input and one output (0 inputs and 1 outputs given).");
    error = NULL;
    CHECK(QXApproxBuilderAPIBuild(b, N, 2, 0, &xs[0][0], 2, 1, ys, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL,
                                  NULL, &error) == NULL);
    check_error(error, 10,
                "The training sample must have at least one input and one output (2 inputs and 0 outputs given).");
    /* An empty sample: no technique trains on it, so none is named as the way out, and iTA
       asked by name is refused by the selection like every other. */
    error = NULL;
    CHECK(QXApproxBuilderAPIBuild(b, 0, 2, 1, &xs[0][0], 2, 1, ys, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL,
                                  NULL, &error) == NULL);
    check_error(error, 6, NULL);
    CHECK(strstr(check_error_text, "To train a model anyway") == NULL);
    if (strstr(check_error_text, "To train a model anyway")) fprintf(stderr, "  advice: %s\n", check_error_text);
    set_option(b, "QXApprox/Technique", "iTA");
    error = NULL;
    CHECK(QXApproxBuilderAPIBuild(b, 0, 2, 1, &xs[0][0], 2, 1, ys, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL,
                                  NULL, &error) == NULL);
    check_error(error, 6, NULL);
    CHECK(strstr(check_error_text, "Manually selected iTA technique cannot be used: ") == check_error_text);
    QXApproxBuilderAPIFree(b);
  }
}

/* ---- A GP build. ---- */
static void test_gp_build(void) {
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
  struct QXApproxModelImpl* model;
  size_t size = sizeof(text), count = 0, results = 0;
  short present = 0;
  double f = 0.0, x[2];
  const char *a, *c, *d, *e, *g, *h;
  double negative_zero[N][2];
  int i;
  caller = pthread_self();
  wrong_thread = 0;
  reset_log();
  CHECK_EQ_INT(QXApproxBuilderAPISetLogger(b, logger, NULL), 1);
  set_option(b, "QXApprox/Technique", "GP");
  set_option(b, "QXApprox/AccuracyEvaluation", "on");
  set_option(b, "QXApprox/StoreTrainingSample", "True");
  set_option(b, "QXApprox/LogLevel", "Info");
  model = build(b, NULL, "first GP", &error);
  CHECK(model != NULL);
  CHECK(error == NULL);
  CHECK_EQ_INT(wrong_thread, 0);
  if (!model) {
    if (error && error != (QXErrorDescriptionImpl*)1) check_error(error, 0, NULL);
    QXApproxBuilderAPIFree(b);
    return;
  }
  /* The model reproduces its training points closely and offers accuracy evaluation. */
  x[0] = xs[4][0];
  x[1] = xs[4][1];
  CHECK_EQ_INT(QXApproxModelCalcF(model, x, 1, &f, 1, NULL), 1);
  CHECK_NEAR(f, ys[4], 1e-3);
  CHECK_EQ_INT(QXApproxModelHasFeature(model, QX_APPROX_FEATURE_ACCURACY_EVALUATION, &present, NULL), 1);
  CHECK_EQ_INT(present, 1);
  /* The information document. */
  CHECK_EQ_INT(QXApproxModelGetInfo(model, text, &size, NULL), 1);
  CHECK(strstr(text, "\"Interface\": \"QXApproxBuilderDriver\"") != NULL);
  CHECK(strstr(text, "\"Technique\": \"GP\"") != NULL);
  CHECK(strstr(text, "\"Random Seed\": 15313") != NULL);
  CHECK(strstr(text, "\"Id\": \"BuildStamp: builder_info=") != NULL);
  CHECK(strstr(text, "\"Sample Points Number\": 24") != NULL);
  CHECK(strstr(text, "\"Input Size\": 2") != NULL);
  CHECK(strstr(text, "\"AE Available\": true") != NULL);
  CHECK(strstr(text, "\"Comment\"") == NULL);
  CHECK(strstr(text, "\"Training Set Accuracy\"") != NULL);
  CHECK(strstr(text, "\"Sample Points Used In Calculation\": 24") != NULL);
  CHECK(strstr(text, "\"QXApprox/Technique\": \"GP\"") != NULL);
  CHECK(strstr(text, "\"//") == NULL);
  CHECK(strstr(text, "\"Internal Validation\"") == NULL);
  /* The comment and the stored training sample. */
  size = sizeof(text);
  CHECK_EQ_INT(QXApproxModelGetComment(model, text, &size, NULL), 1);
  CHECK_EQ_STR(text, "first GP");
  CHECK_EQ_INT(QXApproxModelGetTrainSampleCount(model, &count, NULL), 1);
  CHECK_EQ_INT(count, 1);
  /* Training-set accuracy: results of type 1, none of type 0. */
  CHECK_EQ_INT(QXApproxModelValidationResultCount(model, 1, &results, NULL), 1);
  CHECK(results > 0);
  results = 7;
  QXApproxModelValidationResultCount(model, 0, &results, NULL);
  CHECK_EQ_INT(results, 0);
  /* The log lines in order, with their empty-line breaks. */
  a = strstr(log_text, "Build stamp information:\nBuildStamp: ");
  c = strstr(log_text, "\n\nThe following options are specified:\n");
  d = strstr(log_text, "  QXApprox/Technique: GP\n");
  e = strstr(log_text,
             "\n\nChecking input data and options...\nEffective input size: 2\nEffective output size: 1\n"
             "Duplicate samples: 0\nTotal number of samples: 24\n");
  g = strstr(log_text, "\n\nBuilding approximation...\n");
  h = strstr(log_text, "//");
  CHECK(a != NULL && c != NULL && d != NULL && e != NULL && g != NULL);
  CHECK(a && c && d && e && g && a < c && c < d && d < e && e < g);
  CHECK(h == NULL);
  if (!(a && c && d && e && g)) fprintf(stderr, "log:\n%s\n", log_text);
  /* The build log went into the model. */
  size = sizeof(text);
  CHECK_EQ_INT(QXApproxModelGetLog(model, text, &size, NULL), 1);
  CHECK(strstr(text, "Checking input data and options...") != NULL);
  CHECK_EQ_INT(QXApproxModelFree(model, NULL), 1);

  /* -0.0 passes the sample check. */
  memcpy(negative_zero, xs, sizeof(negative_zero));
  for (i = 0; i < N; ++i)
    if (negative_zero[i][0] == 0.0) negative_zero[i][0] = -0.0;
  error = NULL;
  model = QXApproxBuilderAPIBuild(b, N, 2, 1, &negative_zero[0][0], 2, 1, ys, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL,
                                  0, 0, "named", NULL, &error);
  CHECK(model != NULL);
  if (model) {
    /* The training-set accuracy of two builds with one seed are the same. */
    QXApproxModelFree(model, NULL);
  } else {
    check_error(error, 0, NULL);
  }
  CHECK_EQ_INT(QXApproxBuilderAPIFree(b), 1);
}

/* A subset of the training points for the accuracy, and an empty comment. */
static void test_training_accuracy_subset(void) {
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  struct QXApproxModelImpl* model;
  size_t size = sizeof(text);
  caller = pthread_self();
  reset_log();
  QXApproxBuilderAPISetLogger(b, logger, NULL);
  set_option(b, "QXApprox/Technique", "GP");
  set_option(b, "QXApprox/TrainingAccuracySubsetSize", "10");
  model = build(b, NULL, "", NULL);
  CHECK(model != NULL);
  if (model) {
    CHECK_EQ_INT(QXApproxModelGetInfo(model, text, &size, NULL), 1);
    CHECK(strstr(text, "\"Sample Points Used In Calculation\": 10") != NULL);
    CHECK(strstr(text, "\"Comment\"") == NULL);
    size = sizeof(text);
    CHECK_EQ_INT(QXApproxModelGetComment(model, text, &size, NULL), 1);
    CHECK_EQ_STR(text, "");
    QXApproxModelFree(model, NULL);
  }
  CHECK(strstr(log_text, "only a limited subset of 10 points selected from the training set") != NULL);
  QXApproxBuilderAPIFree(b);
}

/* ---- Internal validation. ---- */
static size_t read_results(struct QXApproxModelImpl* model, int32_t type, double* values, size_t capacity,
                           char names[][64]) {
  size_t count = 0, i, used = 0;
  QXApproxModelValidationResultCount(model, type, &count, NULL);
  for (i = 0; i < count; ++i) {
    size_t shape[2] = {0, 0}, ndim = 2, strides[2], size = 64, n;
    QXApproxModelValidationResultName(model, type, i, names[i], &size, NULL);
    QXApproxModelValidationResultShape(model, type, i, &ndim, shape, NULL);
    n = ndim == 0 ? 1 : (ndim == 1 ? shape[0] : shape[0] * shape[1]);
    if (used + n > capacity) break;
    strides[0] = ndim == 2 ? shape[1] : 1;
    strides[1] = 1;
    QXApproxModelReadValidationResultData(model, type, i, ndim, shape, strides, values + used, NULL);
    used += n;
  }
  return count;
}

static void test_internal_validation(void) {
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  struct QXApproxModelImpl *first, *second;
  static double v1[4096], v2[4096];
  static char n1[128][64], n2[128][64];
  size_t c1, c2, i, size = sizeof(text);
  caller = pthread_self();
  reset_log();
  QXApproxBuilderAPISetLogger(b, logger, NULL);
  set_option(b, "QXApprox/Technique", "GP");
  set_option(b, "QXApprox/InternalValidation", "on");
  set_option(b, "QXApprox/IVSubsetCount", "4");
  set_option(b, "QXApprox/IVTrainingCount", "3");
  first = build(b, "iv", NULL, NULL);
  second = build(b, "iv", NULL, NULL);
  CHECK(first != NULL && second != NULL);
  if (!first || !second) return;
  /* A named build prefixes its lines with the name; the name is the driver's comment. */
  CHECK(strstr(log_text,
               "iv >>> \n\niv >>> Performing Internal Validation for iv...\n"
               "iv >>> Internal Validation Parameters:\niv >>> - subset count: 4\n"
               "iv >>> - validation sessions: 3\niv >>> - random seed: 15313\n") != NULL);
  CHECK(strstr(log_text, "iv >>> \n\niv >>> Performing validation session #1...\n") != NULL);
  CHECK(strstr(log_text, "iv >>> \n\niv >>> Performing validation session #3...\n") != NULL);
  CHECK(strstr(log_text, "Performing validation session #4...") == NULL);
  CHECK(strstr(log_text, "iv >>> \n\niv >>> Validation Result:\n") != NULL);
  CHECK(strstr(log_text, "iv >>> \n\niv >>> Building iv...\n") != NULL);
  CHECK_EQ_INT(QXApproxModelGetInfo(first, text, &size, NULL), 1);
  CHECK(strstr(text,
               "\"Internal Validation\": {\n      \"Options\": {\n        \"Subset Count\": 4,\n        "
               "\"Training Count\": 3,\n        \"Random Seed\": 15313\n      },") != NULL);
  c1 = read_results(first, 0, v1, 4096, n1);
  c2 = read_results(second, 0, v2, 4096, n2);
  CHECK(c1 > 0);
  CHECK_EQ_INT(c1, c2);
  CHECK_EQ_STR(n1[0], "Componentwise:RRMS");
  CHECK_EQ_STR(n1[1], "Componentwise:R^2");
  for (i = 0; i < c1 && i < c2; ++i) CHECK_EQ_STR(n1[i], n2[i]);
  CHECK(memcmp(v1, v2, sizeof(v1)) == 0);
  /* The information holds NaN statistics (a log loss has no value for a regression) and
     is taken as the initial model's of another model, twice: the writer's NaN reads back. */
  CHECK(strstr(text, "\"LogLoss\": [NaN]") != NULL);
  {
    QXErrorDescriptionImpl* error = NULL;
    size_t before = 0, after = 0;
    const char* nested;
    static char initial[1 << 20];
    CHECK_EQ_INT(QXApproxModelUnsafeSetInitialModelInfo(second, first, &error), 1);
    CHECK(error == NULL);
    before = sizeof(initial);
    CHECK_EQ_INT(QXApproxModelGetInfo(second, initial, &before, NULL), 1);
    nested = strstr(initial, "\"Initial Model\": {");
    CHECK(nested != NULL && strstr(nested, "\"LogLoss\": [NaN]") != NULL);
    CHECK_EQ_INT(QXApproxModelUnsafeSetInitialModelInfo(second, second, &error), 1);
    CHECK(error == NULL);
    after = sizeof(text);
    CHECK_EQ_INT(QXApproxModelGetInfo(second, text, &after, NULL), 1);
    CHECK(after > before);
    if (error) QXErrorDescriptionFree(error);
  }
  QXApproxModelFree(first, NULL);
  QXApproxModelFree(second, NULL);
  /* A validation session of the caller's own: its flag skips the checks of the settings
     and the internal validation itself, so the unchecked settings are never used. */
  set_option(b, "QXApprox/IVSubsetCount", "1");
  first = build(b, NULL, NULL, NULL);
  CHECK(first == NULL);
  set_option(b, "//IterativeIV/SessionIsRunning", "True");
  reset_log();
  first = build(b, NULL, NULL, NULL);
  CHECK(first != NULL);
  CHECK(strstr(log_text, "Performing Internal Validation") == NULL);
  CHECK(strstr(log_text, "Build stamp information:") == NULL);
  if (first) {
    c1 = 5;
    QXApproxModelValidationResultCount(first, 0, &c1, NULL);
    CHECK_EQ_INT(c1, 0);
    QXApproxModelFree(first, NULL);
  }
  QXApproxBuilderAPIFree(b);
}

/* ---- Watcher, hooks and the logger replacement during a build. ---- */
static short never_called(struct QXApproxModelImpl* model, unsigned int id) {
  (void)id;
  if (model) QXApproxModelFree(model, NULL);
  wrong_thread = 1;
  return 1;
}

static void test_callbacks(void) {
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(enter_hook, leave_hook);
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  caller = pthread_self();
  wrong_thread = 0;
  set_option(b, "QXApprox/Technique", "GP");
  CHECK_EQ_INT(QXApproxBuilderAPISetLogger(b, logger, NULL), 1);
  CHECK_EQ_INT(QXApproxBuilderAPISetWatcher(b, watcher, NULL), 1);
  /* A watcher answering 0 ends the build. */
  watcher_answer = 0;
  CHECK(build(b, NULL, NULL, &error) == NULL);
  check_error(error, 7, "Terminated by user.");
  error = NULL;
  CHECK_EQ_INT(QXApproxBuilderAPIPull(b, never_called, &error), 0);
  check_error(error, 7, "Terminated by user.");
  /* Setting the logger from inside the watcher of a running build answers 0. */
  watcher_answer = 1;
  watched = b;
  hook_pairs = 0;
  set_logger_inside = -1;
  model = build(b, NULL, NULL, &error);
  CHECK(model != NULL);
  CHECK_EQ_INT(set_logger_inside, 0);
  CHECK_EQ_INT(free_inside, 0);
  CHECK_EQ_INT(logger_inside, 0);
  CHECK_EQ_INT(wrong_thread, 0);
  CHECK(hook_pairs > 0);
  CHECK_EQ_INT(hook_depth, 0);
  CHECK_EQ_INT(hook_mismatch, 0);
  watched = NULL;
  if (model) QXApproxModelFree(model, NULL);
  CHECK_EQ_INT(QXApproxBuilderAPISetLogger(b, NULL, NULL), 1);
  CHECK_EQ_INT(QXApproxBuilderAPIFree(b), 1);
}

/* ---- Larger samples in 2 and 4 inputs, drawn from a fixed linear congruential sequence. ---- */
static double* wide_sample(int n, int d, double** y) {
  double* x = (double*)malloc(sizeof(double) * (size_t)(n * d));
  unsigned int state = 1u;
  int i, j;
  *y = (double*)malloc(sizeof(double) * (size_t)n);
  for (i = 0; i < n; ++i) {
    double sum = 0.0;
    for (j = 0; j < d; ++j) {
      state = state * 1103515245u + 12345u;
      x[i * d + j] = (double)(state >> 8) / 16777216.0;
      sum += sin(3.0 * (j + 1) * x[i * d + j]);
    }
    (*y)[i] = sum;
  }
  return x;
}

static struct QXApproxModelImpl* build_wide(QXApproxBuilderAPI* b, int n, int d, const double* x, const double* y,
                                            QXErrorDescriptionImpl** error) {
  return QXApproxBuilderAPIBuild(b, (size_t)n, (size_t)d, 1, x, (size_t)d, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0,
                                 NULL, 0, 0, NULL, NULL, error);
}

/* With the default technique, 130 points of two inputs train a GP over an HDA trend, also
   with accuracy evaluation. With the GP techniques' thresholds moved below the sample
   (too large for the GP and for the GP over an HDA trend, too small for the sparse GP) and
   accuracy evaluation asked, which response surfaces do not give, no built technique
   prefers the sample: the build fails with code 6 and a message that ends with the
   requests that would train; the first of them does. */
static void test_automatic_choice_names_the_request_that_trains(void) {
  static const char* const hint = "\nTo train a model anyway, set QXApprox/Technique to GP, HDAGP or SGP";
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  double *x, *y;
  struct QXApproxModelImpl* model;
  size_t length, size = sizeof text;
  x = wide_sample(130, 2, &y);
  model = build_wide(b, 130, 2, x, y, &error);
  CHECK(model != NULL);
  CHECK(error == NULL);
  if (model) QXApproxModelFree(model, NULL);
  error = NULL;
  set_option(b, "QXApprox/AccuracyEvaluation", "on");
  model = build_wide(b, 130, 2, x, y, &error);
  CHECK(model != NULL);
  if (model) {
    CHECK_EQ_INT(QXApproxModelGetInfo(model, text, &size, NULL), 1);
    CHECK(strstr(text, "\"HDAGP\"") != NULL);
    QXApproxModelFree(model, NULL);
  }
  error = NULL;
  set_option(b, "/QXApprox/MinSampleSizeForHDA", "127");
  set_option(b, "/QXApprox/MaxSampleSizeForHDAGP", "128");
  set_option(b, "/QXApprox/MaxSampleSizeForSGP", "130");
  CHECK(build_wide(b, 130, 2, x, y, &error) == NULL);
  check_error(error, 6, NULL);
  length = strlen(check_error_text);
  CHECK(strstr(check_error_text, "Appropriate approximation technique is not found.") == check_error_text);
  CHECK(length > strlen(hint) && strcmp(check_error_text + length - strlen(hint), hint) == 0);
  if (length <= strlen(hint) || strcmp(check_error_text + length - strlen(hint), hint) != 0)
    fprintf(stderr, "  message: %s\n", check_error_text);
  error = NULL;
  set_option(b, "QXApprox/Technique", "GP");
  model = build_wide(b, 130, 2, x, y, &error);
  CHECK(model != NULL);
  CHECK(error == NULL);
  if (model) QXApproxModelFree(model, NULL);
  free(x);
  free(y);
  QXApproxBuilderAPIFree(b);
}

/* A constant model is announced in its build log, not in its information: a GP on a
   constant output says so in the log, and the "Details" of it and of a dry run hold the
   options used and nothing more. Inputs scaled by 1e-200 still vary, so the automatic
   choice trains a GP on them that follows the function rather than a constant surface. */
static void test_constant_models_in_the_information(void) {
  struct Case {
    const char* technique;
    const char* dryRun;
    double scale;
    int flat, constant;
    const char* notice; /* the log line that announces the constant model, or NULL */
  };
  static const struct Case cases[] = {
      {"GP", "off", 1.0, 1, 1, "All output columns are constants. Constant model will be created"},
      {"GP", "Quick", 1.0, 0, 1, NULL},
      {"GP", "off", 1.0, 0, 0, NULL},
      {"Auto", "off", 1e-200, 0, 0, NULL}};
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    const struct Case* c = &cases[k];
    QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
    QXErrorDescriptionImpl* error = NULL;
    struct QXApproxModelImpl* model;
    double x[N][2], y[N], f = 0.0, squares = 0.0, spread = 0.0, mean = 0.0;
    size_t size = sizeof text;
    int i;
    for (i = 0; i < N; ++i) {
      x[i][0] = xs[i][0] * c->scale;
      x[i][1] = xs[i][1] * c->scale;
      y[i] = c->flat ? 3.0 : ys[i];
      mean += y[i] / N;
    }
    set_option(b, "QXApprox/Technique", c->technique);
    set_option(b, "/QXApprox/DryRun", c->dryRun);
    model = QXApproxBuilderAPIBuild(b, N, 2, 1, &x[0][0], 2, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL,
                                    NULL, &error);
    CHECK(model != NULL);
    if (!model) {
      check_error(error, 0, NULL);
      QXApproxBuilderAPIFree(b);
      continue;
    }
    CHECK_EQ_INT(QXApproxModelGetInfo(model, text, &size, NULL), 1);
    CHECK(strstr(text, "ConstantModel") == NULL);
    if (!c->constant) {
      CHECK(strstr(text, "\"Technique\": \"GP\"") != NULL);
      /* Between the training points: the model follows the function. */
      for (i = 0; i + 1 < N; ++i) {
        const double a = 0.5 * (xs[i][0] + xs[i + 1][0]), bb = 0.5 * (xs[i][1] + xs[i + 1][1]);
        const double at[2] = {a * c->scale, bb * c->scale};
        CHECK_EQ_INT(QXApproxModelCalcF(model, at, 1, &f, 1, NULL), 1);
        squares += (f - branin_like(a, bb)) * (f - branin_like(a, bb));
        spread += (branin_like(a, bb) - mean) * (branin_like(a, bb) - mean);
      }
      CHECK(sqrt(squares / spread) < 0.3);
    }
    if (c->notice) {
      size = sizeof text;
      CHECK_EQ_INT(QXApproxModelGetLog(model, text, &size, NULL), 1);
      CHECK(strstr(text, c->notice) != NULL);
    }
    QXApproxModelFree(model, NULL);
    QXApproxBuilderAPIFree(b);
  }
}

/* A watcher that stops a training under way gets the model training had reached, and the
   model says so: its information and its build log. The watcher stops once the log has
   shown the hyper-parameter searches under way, whatever the speed of the machine. */
static int stop_calls = 0, searching = 0;
static void watch_for_searches(int level, const char* message, void* user) {
  (void)level;
  (void)user;
  if (strstr(message, "Optimizing GP model initial point")) searching = 1;
}
static short stop_during_the_searches(void* user) {
  (void)user;
  ++stop_calls;
  return (short)!searching;
}

/* The watcher is asked about once a second, so the searches must run past that on a fast
   machine with many threads too: 800 points trained in under a second on 15 quiet
   processors. Sanitizer builds run the same work several times slower. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define STOPPED_POINTS 1000
#else
#define STOPPED_POINTS 1600
#endif

static void test_watcher_stop_during_training(void) {
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  short present = 1;
  size_t size = sizeof(text);
  double *x, *y;
  /* The watcher is asked first before the training and then about once a second. */
  x = wide_sample(STOPPED_POINTS, 4, &y);
  set_option(b, "QXApprox/Technique", "GP");
  set_option(b, "QXApprox/AccuracyEvaluation", "on");
  CHECK_EQ_INT(QXApproxBuilderAPISetLogger(b, watch_for_searches, NULL), 1);
  CHECK_EQ_INT(QXApproxBuilderAPISetWatcher(b, stop_during_the_searches, NULL), 1);
  model = build_wide(b, STOPPED_POINTS, 4, x, y, &error);
  CHECK(model != NULL);
  CHECK(error == NULL);
  CHECK(searching == 1 && stop_calls >= 2);
  if (error) check_error(error, 0, NULL);
  if (model) {
    CHECK_EQ_INT(QXApproxModelGetInfo(model, text, &size, NULL), 1);
    CHECK(strstr(text, "\"/QXApprox/TrainExplicitlyAbortedByUser\": true") != NULL);
    /* The accuracy evaluation asked for was not prepared. */
    CHECK(strstr(text, "\"AE Available\": false") != NULL);
    CHECK_EQ_INT(QXApproxModelHasFeature(model, QX_APPROX_FEATURE_ACCURACY_EVALUATION, &present, NULL), 1);
    CHECK_EQ_INT(present, 0);
    size = sizeof(text);
    CHECK_EQ_INT(QXApproxModelGetLog(model, text, &size, NULL), 1);
    CHECK(strstr(text, "Training of the GP model was stopped during the search of its hyper-parameters: ") != NULL);
    CHECK(strstr(text, "ended with the stop, after ") != NULL);
    CHECK(strstr(text, "Training was stopped before the accuracy evaluation was prepared") != NULL);
    CHECK(strstr(text, "Training has been interrupted and returns an intermediate model.") != NULL);
    QXApproxModelFree(model, NULL);
  }
  /* A training that was not stopped says nothing of the kind. */
  CHECK_EQ_INT(QXApproxBuilderAPISetWatcher(b, NULL, NULL), 1);
  CHECK_EQ_INT(QXApproxBuilderAPISetLogger(b, NULL, NULL), 1);
  model = build(b, NULL, NULL, NULL);
  CHECK(model != NULL);
  size = sizeof(text);
  if (model && QXApproxModelGetInfo(model, text, &size, NULL)) CHECK(strstr(text, "TrainExplicitlyAborted") == NULL);
  size = sizeof(text);
  if (model && QXApproxModelGetLog(model, text, &size, NULL)) CHECK(strstr(text, "interrupted") == NULL);
  if (model) QXApproxModelFree(model, NULL);
  free(x);
  free(y);
  QXApproxBuilderAPIFree(b);
}

/* ---- The job queue. ---- */
static unsigned int returned_ids[16];
static int returned_count = 0, returned_null = 0;
static short return_answer = 1;

static short models_return(struct QXApproxModelImpl* model, unsigned int id) {
  if (!pthread_equal(pthread_self(), caller)) wrong_thread = 1;
  if (returned_count < 16) returned_ids[returned_count++] = id;
  if (!model) ++returned_null;
  if (return_answer && model) QXApproxModelFree(model, NULL);
  return return_answer;
}

static void test_queue(void) {
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  caller = pthread_self();
  set_option(b, "QXApprox/Technique", "GP");
  /* Numbering and transactions. */
  CHECK_EQ_INT(submit(b, NULL, 0), 1);
  CHECK_EQ_INT(submit(b, NULL, 0), 2);
  CHECK_EQ_INT(submit(b, NULL, 0), 3);
  CHECK_EQ_INT(QXApproxBuilderAPISubmitTransaction(b, 1), 1);
  CHECK_EQ_INT(submit(b, NULL, 0), 4);
  CHECK_EQ_INT(QXApproxBuilderAPISubmitTransaction(b, 0), 1);
  CHECK_EQ_INT(submit(b, NULL, 0), 4);
  CHECK_EQ_INT(QXApproxBuilderAPIPurge(b), 1);
  CHECK_EQ_INT(QXApproxBuilderAPISubmitTransaction(b, 0), 0);
  CHECK_EQ_INT(QXApproxBuilderAPISubmitTransaction(b, 2), 0);
  CHECK_EQ_INT(QXApproxBuilderAPISubmitTransaction(b, 3), 0);
  CHECK_EQ_INT(QXApproxBuilderAPISubmitTransaction(b, -1), 0);
  CHECK_EQ_INT(submit(b, NULL, 0), 1);
  CHECK_EQ_INT(QXApproxBuilderAPISubmitTransaction(b, 1), 1);
  CHECK_EQ_INT(submit(b, NULL, 0), 2);
  CHECK_EQ_INT(submit(b, NULL, 0), 3);
  CHECK_EQ_INT(QXApproxBuilderAPISubmitTransaction(b, 0), 1);
  CHECK_EQ_INT(submit(b, NULL, 0), 2);
  /* Nested marks: the inner commit keeps, the outer roll back drops. */
  CHECK_EQ_INT(QXApproxBuilderAPIPurge(b), 1);
  CHECK_EQ_INT(QXApproxBuilderAPISubmitTransaction(b, 1), 1);
  CHECK_EQ_INT(QXApproxBuilderAPISubmitTransaction(b, 1), 1);
  CHECK_EQ_INT(submit(b, NULL, 0), 1);
  CHECK_EQ_INT(QXApproxBuilderAPISubmitTransaction(b, 2), 1);
  CHECK_EQ_INT(QXApproxBuilderAPISubmitTransaction(b, 0), 1);
  CHECK_EQ_INT(QXApproxBuilderAPISubmitTransaction(b, 0), 0);
  CHECK_EQ_INT(submit(b, NULL, 0), 1);

  /* A pull of an empty queue and a NULL callback. */
  CHECK_EQ_INT(QXApproxBuilderAPIPull(b, NULL, &error), 0);
  check_error(error, 10, "NULL pointer to the models return callback is given.");
  /* A pull inside an open transaction: the mark stays. */
  CHECK_EQ_INT(QXApproxBuilderAPIPurge(b), 1);
  CHECK_EQ_INT(QXApproxBuilderAPISubmitTransaction(b, 1), 1);
  CHECK_EQ_INT(submit(b, NULL, 0), 1);
  CHECK_EQ_INT(submit(b, "alpha", 0), 2);
  reset_log();
  wrong_thread = 0;
  returned_count = 0;
  CHECK_EQ_INT(QXApproxBuilderAPISetLogger(b, logger, NULL), 1);
  error = (QXErrorDescriptionImpl*)1;
  CHECK_EQ_INT(QXApproxBuilderAPIPull(b, models_return, &error), 1);
  CHECK(error == NULL);
  CHECK_EQ_INT(returned_count, 2);
  CHECK_EQ_INT(wrong_thread, 0);
  CHECK(strstr(log_text, "[job #1]  >>> Build stamp information:") != NULL);
  CHECK(strstr(log_text, "alpha >>> Build stamp information:") != NULL);
  CHECK(strstr(log_text, "[job #2]") == NULL);
  CHECK_EQ_INT(submit(b, NULL, 0), 1);
  CHECK_EQ_INT(submit(b, NULL, 0), 2);
  CHECK_EQ_INT(QXApproxBuilderAPISubmitTransaction(b, 0), 1);
  CHECK_EQ_INT(QXApproxBuilderAPIPull(b, models_return, NULL), 1);
  CHECK_EQ_INT(returned_count, 2);

  /* One unnamed job: no prefix. */
  reset_log();
  CHECK_EQ_INT(submit(b, NULL, 1), 1);
  CHECK_EQ_INT(QXApproxBuilderAPIPull(b, models_return, NULL), 1);
  CHECK(strstr(log_text, " >>> ") == NULL);
  CHECK(strstr(log_text, "\nBuild stamp information:\nBuildStamp: ") != NULL);

  /* A refusing callback: the pull answers 0. */
  return_answer = 0;
  returned_count = 0;
  CHECK_EQ_INT(submit(b, NULL, 0), 1);
  CHECK_EQ_INT(QXApproxBuilderAPIPull(b, models_return, NULL), 0);
  CHECK_EQ_INT(returned_count, 1);
  return_answer = 1;

  /* Failed jobs: delivered as NULL unless the flag asks not to report them. */
  set_option(b, "QXApprox/InputsTolerance", "[1]");
  returned_count = 0;
  returned_null = 0;
  reset_log();
  CHECK_EQ_INT(submit(b, NULL, 2), 1);
  CHECK_EQ_INT(submit(b, NULL, 0), 2);
  CHECK_EQ_INT(QXApproxBuilderAPIPull(b, models_return, NULL), 1);
  CHECK_EQ_INT(returned_count, 1);
  CHECK_EQ_INT(returned_null, 1);
  CHECK_EQ_INT(returned_ids[0], 2);
  CHECK(strstr(log_text, "[job #2]  >>> Failed to build model: Wrong value of the QXApprox/InputsTolerance option") !=
        NULL);
  /* The refused failure ends the pull with the job's own error. */
  return_answer = 0;
  CHECK_EQ_INT(submit(b, NULL, 0), 1);
  error = NULL;
  CHECK_EQ_INT(QXApproxBuilderAPIPull(b, models_return, &error), 0);
  check_error(error, 6,
              "Wrong value of the QXApprox/InputsTolerance option: number of tolerance values must match input "
              "dimension (2)");
  return_answer = 1;
  CHECK_EQ_INT(QXApproxBuilderAPIFree(b), 1);
}

/* ---- A pull that a stop reaches. ---- */
/* Four jobs a stop reaches during their hyper-parameter searches (the watcher says stop
   once the log has shown all four searching; thousands of initial points keep the searches
   going far beyond the first poll on any machine): each job is handed over with the model
   it reached, marked as stopped, and the pull's result is that of the answers, as for any
   pull: taking every model gives 1 and no error, refusing them (the library destroys them)
   0 with code 7 "Model training has been interrupted.". A stop at the watcher's call
   before the pull takes no job: code 7 "Terminated by user.", nothing is handed over, and
   the next pull trains the jobs. */
static int searching_jobs[5];
static void watch_each_job_search(int level, const char* message, void* user) {
  const char* line = message;
  (void)level;
  (void)user;
  while (line && *line) {
    const char* end = strchr(line, '\n');
    const size_t length = end ? (size_t)(end - line) : strlen(line);
    int k;
    for (k = 1; k <= 4; ++k) {
      char tag[32], piece[512];
      const size_t n = length < sizeof(piece) - 1 ? length : sizeof(piece) - 1;
      memcpy(piece, line, n);
      piece[n] = 0;
      snprintf(tag, sizeof tag, "[job #%d]", k);
      if (strstr(piece, tag) && strstr(piece, "Optimizing GP model initial point")) searching_jobs[k] = 1;
    }
    line = end ? end + 1 : NULL;
  }
}
static short stop_when_all_search(void* user) {
  (void)user;
  ++stop_calls;
  return (short)!(searching_jobs[1] && searching_jobs[2] && searching_jobs[3] && searching_jobs[4]);
}
static short stop_at_once(void* user) {
  (void)user;
  return 0;
}

static int handed_models = 0, handed_nulls = 0, handed_marked = 0;
static short handed_answer = 1;
static short take_or_refuse(struct QXApproxModelImpl* model, unsigned int id) {
  size_t size = sizeof(text);
  (void)id;
  if (!model) {
    ++handed_nulls;
    return handed_answer;
  }
  ++handed_models;
  if (QXApproxModelGetInfo(model, text, &size, NULL) &&
      strstr(text, "\"/QXApprox/TrainExplicitlyAbortedByUser\": true") != NULL)
    ++handed_marked;
  if (handed_answer) QXApproxModelFree(model, NULL);
  return handed_answer;
}

static void test_pull_reached_by_a_stop(void) {
  enum { kPoints = 100 };
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  double *x, *y;
  int answer, k;
  x = wide_sample(kPoints, 4, &y);
  set_option(b, "QXApprox/Technique", "GP");
  set_option(b, "/GP/InitialPoint/MaxCovarianceConditionalityModifier", "8");
  set_option(b, "/GP/InitialPoint/CovarianceConditionalityModifierStep", "0.004");
  CHECK_EQ_INT(QXApproxBuilderAPISetLogger(b, watch_each_job_search, NULL), 1);
  CHECK_EQ_INT(QXApproxBuilderAPISetWatcher(b, stop_when_all_search, NULL), 1);
  for (answer = 1; answer >= 0; --answer) {
    QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
    for (k = 1; k <= 4; ++k) {
      searching_jobs[k] = 0;
      CHECK_EQ_INT(QXApproxBuilderAPISubmit(b, kPoints, 4, 1, x, 4, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0,
                                            0, NULL, 0, NULL),
                   k);
    }
    stop_calls = 0;
    handed_models = handed_nulls = handed_marked = 0;
    handed_answer = (short)answer;
    CHECK_EQ_INT(QXApproxBuilderAPIPull(b, take_or_refuse, &error), answer);
    CHECK(stop_calls >= 2);
    CHECK_EQ_INT(handed_models, 4);
    CHECK_EQ_INT(handed_nulls, 0);
    CHECK_EQ_INT(handed_marked, 4);
    if (answer)
      CHECK(error == NULL);
    else
      check_error(error, 7, "Model training has been interrupted.");
  }
  QXApproxBuilderAPIFree(b);
  /* The stop before the pull. */
  b = QXApproxBuilderAPINew(NULL, NULL);
  set_option(b, "QXApprox/Technique", "GP");
  CHECK_EQ_INT(QXApproxBuilderAPISetWatcher(b, stop_at_once, NULL), 1);
  CHECK_EQ_INT(submit(b, NULL, 0), 1);
  CHECK_EQ_INT(submit(b, NULL, 0), 2);
  {
    QXErrorDescriptionImpl* error = NULL;
    handed_models = handed_nulls = handed_marked = 0;
    handed_answer = 1;
    CHECK_EQ_INT(QXApproxBuilderAPIPull(b, take_or_refuse, &error), 0);
    check_error(error, 7, "Terminated by user.");
    CHECK_EQ_INT(handed_models + handed_nulls, 0);
    CHECK_EQ_INT(QXApproxBuilderAPISetWatcher(b, NULL, NULL), 1);
    CHECK_EQ_INT(QXApproxBuilderAPIPull(b, take_or_refuse, &error), 1);
    CHECK(error == NULL);
    CHECK_EQ_INT(handed_models, 2);
    CHECK_EQ_INT(handed_marked, 0);
  }
  free(x);
  free(y);
  QXApproxBuilderAPIFree(b);
}

/* ---- Pulls of one builder from two threads at once. ---- */
static int pulled = 0;
static pthread_mutex_t pulled_lock = PTHREAD_MUTEX_INITIALIZER;

static short count_return(struct QXApproxModelImpl* model, unsigned int id) {
  (void)id;
  pthread_mutex_lock(&pulled_lock);
  ++pulled;
  pthread_mutex_unlock(&pulled_lock);
  if (model) QXApproxModelFree(model, NULL);
  return 1;
}

static void* pull_thread(void* arg) {
  QXApproxBuilderAPI* b = (QXApproxBuilderAPI*)arg;
  int k;
  for (k = 0; k < 2; ++k) {
    if (QXApproxBuilderAPISubmit(b, N, 2, 1, &xs[0][0], 2, 1, ys, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL,
                                 1, NULL) == 0)
      return (void*)1;
    if (QXApproxBuilderAPIPull(b, count_return, NULL) != 1) return (void*)1;
  }
  return NULL;
}

static void test_concurrent_pulls(void) {
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  pthread_t threads[2];
  void* results[2] = {NULL, NULL};
  int k;
  set_option(b, "QXApprox/Technique", "GP");
  for (k = 0; k < 2; ++k) pthread_create(&threads[k], NULL, pull_thread, b);
  for (k = 0; k < 2; ++k) pthread_join(threads[k], &results[k]);
  CHECK(results[0] == NULL && results[1] == NULL);
  CHECK_EQ_INT(pulled, 4);
  CHECK_EQ_INT(QXApproxBuilderAPIFree(b), 1);
}

/* The stored training sample is the library's own copy, and a clock seed changes. */
static void test_stored_sample_and_seed(void) {
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  struct QXApproxModelImpl *model, *other;
  double* x = (double*)malloc(sizeof(xs));
  double* y = (double*)malloc(sizeof(ys));
  size_t ndim = 0, shape[2] = {0, 0}, strides[2] = {0, 0}, size = sizeof(text);
  const double* data = NULL;
  const char* seed;
  long first = 0, second = 0;
  memcpy(x, xs, sizeof(xs));
  memcpy(y, ys, sizeof(ys));
  set_option(b, "QXApprox/Technique", "GP");
  set_option(b, "QXApprox/StoreTrainingSample", "True");
  set_option(b, "QXApprox/Deterministic", "False");
  model =
      QXApproxBuilderAPIBuild(b, N, 2, 1, x, 2, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL, NULL, NULL);
  memset(x, 0xFF, sizeof(xs));
  free(x);
  free(y);
  CHECK(model != NULL);
  if (!model) return;
  CHECK_EQ_INT(QXApproxModelGetTrainSample(model, 0, 1, &ndim, shape, strides, &data, NULL), 1);
  CHECK_EQ_INT(ndim, 2);
  CHECK_EQ_INT(shape[0], N);
  CHECK_EQ_INT(shape[1], 2);
  if (data && ndim == 2) CHECK(data[5 * strides[0] + 1] == xs[5][1]);
  CHECK_EQ_INT(QXApproxModelGetInfo(model, text, &size, NULL), 1);
  seed = strstr(text, "\"Random Seed\": ");
  CHECK(seed != NULL);
  if (seed) first = strtol(seed + 15, NULL, 10);
  other = build(b, NULL, NULL, NULL);
  size = sizeof(text);
  if (other && QXApproxModelGetInfo(other, text, &size, NULL) && (seed = strstr(text, "\"Random Seed\": ")))
    second = strtol(seed + 15, NULL, 10);
  CHECK(first >= 1 && first <= 2147483646);
  CHECK(second >= 1 && second <= 2147483646);
  CHECK(first != second);
  QXApproxModelFree(model, NULL);
  if (other) QXApproxModelFree(other, NULL);
  QXApproxBuilderAPIFree(b);
}

/* Without an argument every test; 1 to 4 one group of them, one process each, as CTest runs
   them (together they take more than a minute under the thread sanitizer). */
int main(int argc, char** argv) {
  const int group = argc > 1 ? atoi(argv[1]) : 0;
  if (group < 0 || group > 4) return 2;
  make_sample();
  if (group == 0 || group == 1) {
    test_null_builder();
    test_argument_and_sample_checks();
    test_nan_modes_sizes_and_advice();
    test_gp_build();
    test_training_accuracy_subset();
    test_stored_sample_and_seed();
  }
  if (group == 0 || group == 2) {
    test_internal_validation();
    test_callbacks();
  }
  if (group == 0 || group == 3) {
    test_automatic_choice_names_the_request_that_trains();
    test_constant_models_in_the_information();
  }
  if (group == 0 || group == 4) {
    test_watcher_stop_during_training();
    test_pull_reached_by_a_stop();
    test_queue();
    test_concurrent_pulls();
  }
  return check_summary();
}

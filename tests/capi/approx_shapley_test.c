/* The Shapley contributions of a model's inputs through the public header: the mode texts
   and the argument checks, the exact contributions of a one-input model against its
   pooled training mean, expected gradients over a caller's background against the exact
   Shapley values of a plane and of an additive quadratic, a generated background shown to
   the callback (and a callback that stops the call), the models the sampling estimate does
   not take, a tree ensemble's own contributions (and its expected gradients, all 0, with
   "no_trees"), and estimates that are the same bits in two calls and on one, four and
   fifteen threads (processes of this program). */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXApprox.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "check_error.h"
#include "child_limits.h"
#include "thread_runs.h"

static void set_option(QXApproxBuilderAPI* b, const char* name, const char* value) {
  QXOptionsManagerImpl* m = NULL;
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &m), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, name, value), 1);
}

/* A model of n points of d inputs (row-major) and one output under the options given as
   name, value pairs ending with NULL. */
static struct QXApproxModelImpl* train(uint64_t n, uint64_t d, const double* x, const double* y,
                                       const char* const* options) {
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  for (; *options; options += 2) set_option(b, options[0], options[1]);
  model = QXApproxBuilderAPIBuild(b, n, d, 1, x, d, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL, NULL,
                                  &error);
  CHECK(model != NULL);
  if (!model) check_error(error, 0, NULL);
  QXApproxBuilderAPIFree(b);
  return model;
}

static const char* const kLinear[] = {
    "QXApprox/Technique", "RSM", "QXApprox/RSMType", "Linear", "QXApprox/RSMFeatureSelection", "LS", NULL};
static const char* const kQuadratic[] = {
    "QXApprox/Technique", "RSM", "QXApprox/RSMType", "Quadratic", "QXApprox/RSMFeatureSelection", "LS", NULL};

/* The plane 1 + 2 x0 - 3 x1 on a 3-by-3 grid of [0, 2]^2 (or with x1 categorical). */
static struct QXApproxModelImpl* plane(int categorical) {
  static const char* const cat[] = {"QXApprox/Technique",
                                    "RSM",
                                    "QXApprox/RSMType",
                                    "Linear",
                                    "QXApprox/RSMFeatureSelection",
                                    "LS",
                                    "QXApprox/CategoricalVariables",
                                    "[1]",
                                    NULL};
  double x[18], y[9];
  int i;
  for (i = 0; i < 9; ++i) {
    x[2 * i] = i / 3;
    x[2 * i + 1] = i % 3;
    y[i] = 1 + 2 * x[2 * i] - 3 * x[2 * i + 1];
  }
  return train(9, 2, x, y, categorical ? cat : kLinear);
}

static int callbackCalls;
static uint64_t callbackRows, callbackCols;
static short callbackAnswer;
static int callbackInPlane; /* every row in [0, 2] x {0, 1, 2} */
static short background_seen(uint64_t rows, uint64_t cols, const double* data, uint64_t rowStride) {
  uint64_t r;
  callbackInPlane = cols == 2;
  for (r = 0; r < rows && callbackInPlane; ++r) {
    const double x0 = data[r * rowStride], x1 = data[r * rowStride + 1];
    callbackInPlane = x0 >= 0 && x0 <= 2 && (x1 == 0 || x1 == 1 || x1 == 2);
  }
  ++callbackCalls;
  callbackRows = rows;
  callbackCols = cols;
  return callbackAnswer;
}

static void test_modes_and_arguments(struct QXApproxModelImpl* model) {
  static const struct {
    const char* mode;
    short ok;
  } modes[] = {{"", 1},      {"FAST", 1}, {"Fast;;no_trees", 1}, {"fast,,", 1}, {"fast, interactions", 0},
               {" fast", 0}, {"slow", 0}};
  const double point[2] = {1, 1};
  double out[9];
  QXErrorDescriptionImpl* error = NULL;
  size_t i;
  for (i = 0; i < sizeof(modes) / sizeof(modes[0]); ++i) {
    char expected[128];
    const short ok =
        QXApproxModelShapleyValue(model, modes[i].mode, 1, point, 2, 1, 1, point, 2, 1, out, 3, 3, 1, NULL, &error);
    CHECK_EQ_INT(ok, modes[i].ok);
    if (modes[i].ok) {
      CHECK(error == NULL);
      continue;
    }
    snprintf(expected, sizeof(expected), "Invalid or unsupported mode of Shapley's value calculation is given: \"%s\"",
             modes[i].mode);
    check_error(error, 10, expected);
  }
  /* The checks in their order; no points: success without touching anything. */
  CHECK_EQ_INT(QXApproxModelShapleyValue(NULL, "bad", 1, NULL, 2, 1, 1, NULL, 2, 1, NULL, 3, 3, 1, NULL, &error), 0);
  check_error(error, 10, "NULL pointer to the model is given");
  CHECK_EQ_INT(QXApproxModelShapleyValue(model, "bad", 1, NULL, 2, 1, 1, NULL, 2, 1, NULL, 3, 3, 1, NULL, &error), 0);
  check_error(error, 10, "NULL pointer to the input buffer is given");
  CHECK_EQ_INT(QXApproxModelShapleyValue(model, "bad", 1, point, 2, 1, 1, NULL, 2, 1, NULL, 3, 3, 1, NULL, &error), 0);
  check_error(error, 10, "NULL pointer to the output buffer is given");
  CHECK_EQ_INT(QXApproxModelShapleyValue(model, "bad", 1, point, 2, 1, 1, NULL, 2, 1, out, 3, 3, 1, NULL, &error), 0);
  check_error(error, 10, "NULL pointer to the background buffer is given");
  CHECK_EQ_INT(QXApproxModelShapleyValue(model, "", 0, NULL, 2, 1, 1, point, 2, 1, NULL, 3, 3, 1, NULL, &error), 1);
  CHECK(error == NULL);
}

static void test_one_input(void) {
  /* y = 2 x + 1 at x = 0 .. 4: the pooled training mean 5 is the bias. */
  static const double x[5] = {0, 1, 2, 3, 4}, y[5] = {1, 3, 5, 7, 9};
  static const double points[2] = {3, -0.5};
  struct QXApproxModelImpl* model = train(5, 1, x, y, kLinear);
  double out[2][4];
  int i;
  if (!model) return;
  CHECK_EQ_INT(QXApproxModelShapleyValue(model, NULL, 2, points, 1, 1, 0, NULL, 0, 0, &out[0][0], 4, 2, 1, NULL, NULL),
               1);
  for (i = 0; i < 2; ++i) {
    CHECK_NEAR(out[i][0], 2 * points[i] + 1 - 5, 1e-9);
    CHECK_NEAR(out[i][1], 5, 1e-9);
  }
  /* With interactions: the main effect on the diagonal, the bias last, the rest 0. */
  memset(out, 0x55, sizeof(out));
  CHECK_EQ_INT(
      QXApproxModelShapleyValue(model, "interactions", 2, points, 1, 1, 0, NULL, 0, 0, &out[0][0], 4, 4, 1, NULL, NULL),
      1);
  for (i = 0; i < 2; ++i) {
    CHECK_NEAR(out[i][0], 2 * points[i] + 1 - 5, 1e-9);
    CHECK(out[i][1] == 0 && out[i][2] == 0);
    CHECK_NEAR(out[i][3], 5, 1e-9);
  }
  QXApproxModelFree(model, NULL);
}

static void test_plane_background(struct QXApproxModelImpl* model) {
  /* Four background rows, column-major (incBackground 4): means (0.5, 1.25). The
     contribution of input i is w_i (x_i - mean_i), the bias the plane at the mean. Points
     stored input-major, contributions output-major with stride 2. */
  static const double background[8] = {0, 1, 0, 1, 1, 2, 0, 2};
  static const double points[4] = {2, 0.5, 1, 3}; /* point 0 = (2, 1), point 1 = (0.5, 3) */
  const double w[2] = {2, -3}, mean[2] = {0.5, 1.25};
  double out[12];
  int p, k;
  QXErrorDescriptionImpl* error = NULL;
  CHECK_EQ_INT(
      QXApproxModelShapleyValue(model, "", 2, points, 1, 2, 4, background, 1, 4, out, 1, 6, 2, background_seen, &error),
      1);
  CHECK(error == NULL);
  CHECK_EQ_INT(callbackCalls, 0); /* a caller background is not shown */
  for (p = 0; p < 2; ++p) {
    /* Absolute bounds: an exact value may be 0, and the samples' share of each thread
       merges in any order. */
    for (k = 0; k < 2; ++k) CHECK(fabs(out[p + 2 * k] - w[k] * (points[p + 2 * k] - mean[k])) <= 1e-9);
    CHECK(fabs(out[p + 4] - (1 + 2 * mean[0] - 3 * mean[1])) <= 1e-9);
  }
  /* Interactions of a sampling estimate: not available. */
  {
    double matrices[18];
    CHECK_EQ_INT(QXApproxModelShapleyValue(model, "interactions", 2, points, 1, 2, 4, background, 1, 4, matrices, 9, 9,
                                           1, NULL, &error),
                 0);
  }
  check_error(error, 13, "Interaction contributions for non-GBRT models have not been implemenetd yet.");
  /* A generated background (the nine training points' statistics) is shown to the
     callback; 0 from it stops the call before any point. */
  callbackAnswer = 1;
  CHECK_EQ_INT(QXApproxModelShapleyValue(model, "", 0, NULL, 1, 2, 0, NULL, 0, 0, NULL, 1, 6, 2, background_seen, NULL),
               1);
  CHECK_EQ_INT(callbackCalls, 1);
  CHECK_EQ_INT((int)callbackRows, 9);
  CHECK_EQ_INT((int)callbackCols, 2);
  callbackAnswer = 0;
  out[0] = 7;
  CHECK_EQ_INT(
      QXApproxModelShapleyValue(model, "", 2, points, 1, 2, 0, NULL, 0, 0, out, 1, 6, 2, background_seen, &error), 0);
  check_error(error, 7, "Interrupted by user or an error encountered in the user-provided callback function.");
  CHECK_EQ_INT(callbackCalls, 2);
  CHECK(out[0] == 0.0);
}

static void test_quadratic(void) {
  /* f = x0^2 + 3 x1^2 on a 5-by-5 grid of [-1, 1]^2. For an additive function the exact
     Shapley value of input i against a background B is f_i(x_i) - mean over B of f_i.
     The expected-gradient estimate averages 2 w_i z_i (x_i - b_i) over the S = 2 |B|
     samples (background row s mod |B|, z between it and the point), whose mean over the
     interpolation factor is the exact value: the estimate lies within four standard
     errors of it, the standard error from the variance 4 w_i^2 (x_i - b_i)^4 / 12 of one
     sample. */
  enum { R = 50 };
  double x[50], y[25], background[2 * R];
  static const double point[2] = {0.8, -0.4}, w[2] = {1, 3};
  double out[3], exact[2] = {0, 0}, variance[2] = {0, 0};
  int i, k;
  struct QXApproxModelImpl* model;
  for (i = 0; i < 25; ++i) {
    x[2 * i] = -1 + 0.5 * (i / 5);
    x[2 * i + 1] = -1 + 0.5 * (i % 5);
    y[i] = x[2 * i] * x[2 * i] + 3 * x[2 * i + 1] * x[2 * i + 1];
  }
  model = train(25, 2, x, y, kQuadratic);
  if (!model) return;
  for (i = 0; i < R; ++i) {
    background[2 * i] = sin(1.0 + i);
    background[2 * i + 1] = cos(2.0 * i);
    for (k = 0; k < 2; ++k) {
      const double b = background[2 * i + k], d = point[k] - b;
      exact[k] += w[k] * (point[k] * point[k] - b * b) / R;
      variance[k] += 2 * 4 * w[k] * w[k] * d * d * d * d / 12; /* each row twice */
    }
  }
  CHECK_EQ_INT(QXApproxModelShapleyValue(model, NULL, 1, point, 2, 1, R, background, 2, 1, out, 3, 3, 1, NULL, NULL),
               1);
  for (k = 0; k < 2; ++k) {
    const double se = sqrt(variance[k]) / (2 * R);
    CHECK(fabs(out[k] - exact[k]) <= 4 * se);
    if (!(fabs(out[k] - exact[k]) <= 4 * se))
      fprintf(stderr, "  input %d: %.17g, exact %.17g, standard error %g\n", k, out[k], exact[k], se);
  }
  /* The bias is the model's mean over the background. */
  {
    double mean = 0;
    for (i = 0; i < R; ++i)
      mean += (background[2 * i] * background[2 * i] + 3 * background[2 * i + 1] * background[2 * i + 1]) / R;
    CHECK_NEAR(out[2], mean, 1e-9);
  }
  QXApproxModelFree(model, NULL);
}

static void test_unsupported(void) {
  /* A categorical input: the sampling estimate does not apply. */
  struct QXApproxModelImpl* model = plane(1);
  static const double background[4] = {0, 1, 2, 2};
  static const double point[2] = {1, 1};
  double out[3];
  QXErrorDescriptionImpl* error = NULL;
  if (!model) return;
  CHECK_EQ_INT(QXApproxModelShapleyValue(model, "", 1, point, 2, 1, 2, background, 2, 1, out, 3, 3, 1, NULL, &error),
               0);
  check_error(error, 13, "This model cannot approximate input contributions: model contains categorical inputs.");
  /* A generated background: x0 by the Faure sequence, x1 by a near-orthogonal array of its
     levels, nine rows as the training sample; shown, then refused the same way. */
  callbackCalls = 0;
  callbackAnswer = 1;
  CHECK_EQ_INT(
      QXApproxModelShapleyValue(model, "", 1, point, 2, 1, 0, NULL, 0, 0, out, 3, 3, 1, background_seen, &error), 0);
  check_error(error, 13, "This model cannot approximate input contributions: model contains categorical inputs.");
  CHECK_EQ_INT(callbackCalls, 1);
  CHECK_EQ_INT((int)callbackRows, 9);
  CHECK_EQ_INT(callbackInPlane, 1);
  QXApproxModelFree(model, NULL);
}

static void test_trees(void) {
  /* A tree ensemble: its own contributions, which with the bias add up to the prediction. */
  static const char* const gbrt[] = {
      "QXApprox/Technique", "GBRT", "QXApprox/GBRTNumberOfTrees", "20", "QXApprox/MaxParallel", "1", NULL};
  double x[80], y[40], out[3], f = 0;
  static const double point[2] = {0.3, 0.7};
  int i;
  struct QXApproxModelImpl* model;
  for (i = 0; i < 40; ++i) {
    x[2 * i] = (i % 8) / 7.0;
    x[2 * i + 1] = (i / 8) / 4.0;
    y[i] = x[2 * i] + 2 * x[2 * i + 1] * x[2 * i + 1];
  }
  model = train(40, 2, x, y, gbrt);
  if (!model) return;
  CHECK_EQ_INT(QXApproxModelShapleyValue(model, "", 1, point, 2, 1, 0, NULL, 0, 0, out, 3, 3, 1, NULL, NULL), 1);
  CHECK_EQ_INT(QXApproxModelCalcF(model, point, 1, &f, 1, NULL), 1);
  CHECK_NEAR(out[0] + out[1] + out[2], f, 1e-6);
  CHECK(out[1] > out[0]); /* x1 matters more at this point */
  /* "no_trees": expected gradients over the background, which a piecewise-constant model's
     NaN gradient leaves at 0; the bias is the model's mean over the background. */
  {
    static const double background[10] = {0.1, 0.9, 0.4, 0.2, 0.8, 0.5, 0.6, 0.1, 0.95, 0.75};
    double mean = 0, v = 0;
    for (i = 0; i < 5; ++i) {
      CHECK_EQ_INT(QXApproxModelCalcF(model, background + 2 * i, 1, &v, 1, NULL), 1);
      mean += v / 5;
    }
    out[0] = out[1] = 7;
    CHECK_EQ_INT(
        QXApproxModelShapleyValue(model, "no_trees", 1, point, 2, 1, 5, background, 2, 1, out, 3, 3, 1, NULL, NULL), 1);
    CHECK(out[0] == 0 && out[1] == 0);
    CHECK_NEAR(out[2], mean, 1e-12);
  }
  QXApproxModelFree(model, NULL);
  /* Two outputs trained one by one: each tree component gives its own contributions. */
  {
    QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
    QXErrorDescriptionImpl* error = NULL;
    double y2[80], f2[2], out2[2][3];
    int j;
    for (i = 0; i < 40; ++i) {
      y2[2 * i] = y[i];
      y2[2 * i + 1] = 3 * x[2 * i] - x[2 * i + 1];
    }
    for (j = 0; gbrt[j]; j += 2) set_option(b, gbrt[j], gbrt[j + 1]);
    model = QXApproxBuilderAPIBuild(b, 40, 2, 2, x, 2, 1, y2, 2, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL,
                                    NULL, &error);
    QXApproxBuilderAPIFree(b);
    CHECK(model != NULL);
    if (!model) {
      check_error(error, 0, NULL);
      return;
    }
    CHECK_EQ_INT(
        QXApproxModelShapleyValue(model, "", 1, point, 2, 1, 0, NULL, 0, 0, &out2[0][0], 6, 3, 1, NULL, &error), 1);
    if (error) check_error(error, 0, NULL);
    CHECK_EQ_INT(QXApproxModelCalcF(model, point, 1, f2, 1, NULL), 1);
    for (j = 0; j < 2; ++j) CHECK_NEAR(out2[j][0] + out2[j][1] + out2[j][2], f2[j], 1e-6);
    /* 3 x0 - x1 at (0.3, 0.7) against the training means (0.5, 0.5): about -0.6 and -0.2,
       the bias about 1. */
    CHECK(out2[1][0] < out2[1][1] && out2[1][1] < 0);
    CHECK(fabs(out2[1][2] - 1) < 0.1);
    QXApproxModelFree(model, NULL);
  }
}

/* A tree ensemble of two classes (x0 + x1 / 2 > 1/2 on a 20-by-15 grid of the unit square)
   has one raw score, the log-odds of the second class: at points of either class the
   contributions and the bias add up to the log-odds of the predicted class, the logit of
   its predicted probability. */
static void test_two_classes(void) {
  static const char* const options[] = {"QXApprox/Technique",
                                        "GBRT",
                                        "QXApprox/GBRTNumberOfTrees",
                                        "20",
                                        "QXApprox/CategoricalOutputs",
                                        "[0]",
                                        "QXApprox/MaxParallel",
                                        "1",
                                        NULL};
  static const double points[][2] = {{0.1, 0.1}, {0.9, 0.9}, {0.2, 0.5}, {0.7, 0.1}, {0.45, 0.05}, {0.3, 0.6}};
  double x[600], y[300];
  int i, seen[2] = {0, 0};
  struct QXApproxModelImpl* model;
  for (i = 0; i < 300; ++i) {
    x[2 * i] = (i % 20) / 19.0;
    x[2 * i + 1] = (i / 20) / 14.0;
    y[i] = x[2 * i] + 0.5 * x[2 * i + 1] > 0.5;
  }
  model = train(300, 2, x, y, options);
  if (!model) return;
  for (i = 0; i < 6; ++i) {
    double f = -1, p[2] = {-1, -1}, out[3] = {7, 7, 7}, block[9], sum, odds;
    int j, k;
    CHECK_EQ_INT(QXApproxModelCalcF(model, points[i], 1, &f, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelBatchCalcP(model, 0, 0, NULL, 1, points[i], 2, 1, p, 2, 1, 0, NULL), 1);
    CHECK_EQ_INT(QXApproxModelShapleyValue(model, "", 1, points[i], 2, 1, 0, NULL, 0, 0, out, 3, 3, 1, NULL, NULL), 1);
    CHECK(f == 0 || f == 1);
    if (f != 0 && f != 1) continue;
    k = (int)f;
    ++seen[k];
    CHECK(p[k] >= 0.5);
    sum = out[0] + out[1] + out[2];
    odds = log(p[k] / (1 - p[k]));
    CHECK_NEAR(sum, odds, 1e-5);
    if (!(fabs(sum - odds) <= 1e-5 * fabs(odds)))
      fprintf(stderr, "  class %d at (%g, %g): contributions %g %g, bias %g\n", k, points[i][0], points[i][1], out[0],
              out[1], out[2]);
    /* The interaction block of the same class adds up to the same score. */
    CHECK_EQ_INT(
        QXApproxModelShapleyValue(model, "interactions", 1, points[i], 2, 1, 0, NULL, 0, 0, block, 9, 9, 1, NULL, NULL),
        1);
    sum = 0;
    for (j = 0; j < 9; ++j) sum += block[j];
    CHECK_NEAR(sum, odds, 1e-5);
  }
  CHECK(seen[0] > 0 && seen[1] > 0);
  QXApproxModelFree(model, NULL);
}

/* The expected-gradient estimates of a quadratic surface of three inputs at five points
   over a background of 300 rows (900 samples each), computed twice: 1 when the two calls
   agree bit for bit and both were written. */
static int write_estimates(const char* path) {
  static const char* const quadratic3[] = {
      "QXApprox/Technique", "RSM", "QXApprox/RSMType", "Quadratic", "QXApprox/RSMFeatureSelection", "LS", NULL};
  enum { R = 300, P = 5 };
  static double x[27 * 3], y[27], background[3 * R], points[3 * P], first[4 * P], second[4 * P];
  struct QXApproxModelImpl* model;
  int i, ok;
  for (i = 0; i < 27; ++i) {
    x[3 * i] = i % 3 - 1.0;
    x[3 * i + 1] = (i / 3) % 3 - 1.0;
    x[3 * i + 2] = i / 9 - 1.0;
    y[i] = x[3 * i] * x[3 * i] + x[3 * i] * x[3 * i + 1] - 2 * x[3 * i + 2] * x[3 * i + 2] + x[3 * i + 1];
  }
  for (i = 0; i < 3 * R; ++i) background[i] = sin(0.7 * i + 0.1);
  for (i = 0; i < 3 * P; ++i) points[i] = cos(1.3 * i);
  model = train(27, 3, x, y, quadratic3);
  if (!model) return 1;
  ok = QXApproxModelShapleyValue(model, "", P, points, 3, 1, R, background, 3, 1, first, 4, 4, 1, NULL, NULL) == 1 &&
       QXApproxModelShapleyValue(model, "", P, points, 3, 1, R, background, 3, 1, second, 4, 4, 1, NULL, NULL) == 1 &&
       memcmp(first, second, sizeof first) == 0;
  QXApproxModelFree(model, NULL);
  return write_checked_bytes(path, first, sizeof first, ok);
}

/* The memory of the expected-gradient estimate does not grow with its samples: a linear
   model of 10 inputs and 100 outputs over a background of 8000 rows (80,000 samples, 1,000
   contributions each) in a process on one thread whose address space may grow by 12 MiB
   only. The contributions of a linear model are exact: c_jk (x_k - the background mean of
   x_k). 0 when they are. */
static int bounded_memory(void) {
  enum { D = 10, M = 100, N = 40, R = 8000 };
  static const char* const options[] = {
      "QXApprox/Technique", "RSM", "QXApprox/RSMType", "Linear", "QXApprox/RSMFeatureSelection", "LS", NULL};
  static double x[N * D], y[N * M], background[R * D], point[D], out[M * (D + 1)], mean[D];
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  struct QXApproxModelImpl* model;
  QXErrorDescriptionImpl* error = NULL;
  const char* const* o;
  int i, j, k, bad = 0;
  short code = 0;
  for (i = 0; i < N; ++i) {
    for (k = 0; k < D; ++k) x[i * D + k] = sin(0.37 * i * (k + 1) + 0.11 * k);
    for (j = 0; j < M; ++j) {
      y[i * M + j] = j;
      for (k = 0; k < D; ++k) y[i * M + j] += ((j + k) % 7 - 3) * x[i * D + k];
    }
  }
  for (i = 0; i < R * D; ++i) background[i] = cos(0.7 * i + 0.3);
  for (k = 0; k < D; ++k) {
    point[k] = 0.5 * sin(1.0 + k);
    for (i = 0; i < R; ++i) mean[k] += background[i * D + k] / R;
  }
  for (o = options; *o; o += 2) set_option(b, o[0], o[1]);
  model = QXApproxBuilderAPIBuild(b, N, D, M, x, D, 1, y, M, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL, NULL,
                                  &error);
  QXApproxBuilderAPIFree(b);
  if (!model) return 3;
  limit_child(12, 600);
  if (!QXApproxModelShapleyValue(model, "", 1, point, D, 1, R, background, D, 1, out, M * (D + 1), D + 1, 1, NULL,
                                 &error)) {
    QXErrorDescriptionGetErrorCode(error, &code);
    fprintf(stderr, "Shapley values over 80,000 samples failed with code %d\n", code);
    return 2;
  }
  for (j = 0; j < M; ++j)
    for (k = 0; k < D; ++k)
      if (!(fabs(out[j * (D + 1) + k] - ((j + k) % 7 - 3) * (point[k] - mean[k])) <= 1e-9)) ++bad;
  QXApproxModelFree(model, NULL);
  return bad != 0;
}

int main(int argc, char** argv) {
  struct QXApproxModelImpl* model;
  if (argc == 3 && strcmp(argv[1], "write") == 0) return write_estimates(argv[2]);
  if (argc == 2 && strcmp(argv[1], "memory") == 0) return bounded_memory();
  model = plane(0);
  if (model) {
    test_modes_and_arguments(model);
    test_plane_background(model);
    QXApproxModelFree(model, NULL);
  }
  test_one_input();
  test_quadratic();
  test_unsupported();
  test_trees();
  test_two_classes();
  check_same_file_on_one_thread_and(argv[0], "OMP_NUM_THREADS=4");
  check_same_file_on_one_thread_and(argv[0], "OMP_NUM_THREADS=15");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  {
    /* The sanitizers reserve more address space than a limit can leave room for. */
    char command[4096];
    snprintf(command, sizeof command, "OMP_NUM_THREADS=1 '%s' memory", argv[0]);
    CHECK_EQ_INT(system(command), 0);
  }
#endif
  return check_summary();
}

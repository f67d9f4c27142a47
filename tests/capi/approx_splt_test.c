/* Splines with tension built through the approximation builder as a C caller builds them:
   a line given in shuffled order is reproduced, the automatic choice takes the technique
   for one input and says so, two varying inputs are refused with their message, a
   smoothing spline with accuracy evaluation has non-negative estimates, every model saves
   and loads to the same bits, the caller's arrays stay as they were, and a fit and its
   accuracy estimates in other units are the same fit and estimates scaled. */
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

static char log_text[1 << 18];
static size_t log_length;

static void logger(int level, const char* message, void* user) {
  size_t n = strlen(message);
  (void)level;
  (void)user;
  if (log_length + n + 2 < sizeof(log_text)) {
    memcpy(log_text + log_length, message, n);
    log_length += n;
    log_text[log_length++] = '\n';
    log_text[log_length] = 0;
  }
}

static void set_option(QXApproxBuilderAPI* b, const char* name, const char* value) {
  QXOptionsManagerImpl* m = NULL;
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &m), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, name, value), 1);
}

static struct QXApproxModelImpl* build(QXApproxBuilderAPI* b, uint64_t n, uint64_t d, uint64_t m, const double* x,
                                       const double* y, QXErrorDescriptionImpl** error) {
  return QXApproxBuilderAPIBuild(b, n, d, m, x, d, 1, y, m, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL, NULL,
                                 error);
}

/* Saves and loads the model; values, gradients and (with accuracy evaluation) estimates
   agree bit for bit along the input. */
static void same_after_loading(const struct QXApproxModelImpl* model, size_t d, size_t m, int estimates) {
  static unsigned char bytes[1 << 20];
  size_t size = sizeof bytes;
  QXModelLoaderImpl* loader;
  struct QXApproxModelImpl* loaded;
  double p[2], fa[2], fb[2], ga[4], gb[4];
  int i, equal = 1;
  CHECK_EQ_INT(QXApproxModelSave(model, bytes, &size, NULL), 1);
  loader = QXApproxModelLoaderNew();
  loaded = QXApproxModelLoaderLoad(loader, bytes, size);
  CHECK(loaded != NULL);
  if (loaded) {
    for (i = 0; i < 25; ++i) {
      p[0] = -1.5 + 0.3 * i;
      p[d - 1] = -1.5 + 0.3 * i;
      CHECK_EQ_INT(QXApproxModelCalcF(model, p, 1, fa, 1, NULL), 1);
      CHECK_EQ_INT(QXApproxModelCalcF(loaded, p, 1, fb, 1, NULL), 1);
      CHECK_EQ_INT(QXApproxModelCalcGrad(model, p, 1, ga, d, 0, NULL), 1);
      CHECK_EQ_INT(QXApproxModelCalcGrad(loaded, p, 1, gb, d, 0, NULL), 1);
      if (memcmp(fa, fb, m * sizeof *fa) != 0 || memcmp(ga, gb, m * d * sizeof *ga) != 0) {
        if (equal) fprintf(stderr, "  at %g: the values or gradients differ\n", p[d - 1]);
        equal = 0;
      }
      if (estimates) {
        CHECK_EQ_INT(QXApproxModelCalcAE(model, p, 1, fa, 1, NULL), 1);
        CHECK_EQ_INT(QXApproxModelCalcAE(loaded, p, 1, fb, 1, NULL), 1);
        if (memcmp(fa, fb, m * sizeof *fa) != 0) {
          if (equal) fprintf(stderr, "  at %g: estimates %.17g %.17g\n", p[d - 1], fa[0], fb[0]);
          equal = 0;
        }
        CHECK(fa[0] >= 0 && isfinite(fa[0]));
      }
    }
  }
  CHECK(equal);
  QXApproxModelFree(loaded, NULL);
  QXApproxModelLoaderFree(loader);
}

static void test_shuffled_line(void) {
  double x[4] = {2, 0, 3, 1}, y[4] = {5, 1, 7, 3}, keptX[4], keptY[4], p = 1.5, f = 0, g = 0;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  memcpy(keptX, x, sizeof x);
  memcpy(keptY, y, sizeof y);
  set_option(b, "QXApprox/Technique", "SPLT");
  model = build(b, 4, 1, 1, x, y, &error);
  CHECK(model != NULL);
  if (!model) {
    check_error(error, 0, NULL);
    QXApproxBuilderAPIFree(b);
    return;
  }
  CHECK_EQ_INT(QXApproxModelCalcF(model, &p, 1, &f, 1, NULL), 1);
  CHECK(fabs(f - 4) <= 1e-12);
  CHECK_EQ_INT(QXApproxModelCalcGrad(model, &p, 1, &g, 1, 0, NULL), 1);
  CHECK(fabs(g - 2) <= 1e-12);
  CHECK(memcmp(keptX, x, sizeof x) == 0 && memcmp(keptY, y, sizeof y) == 0);
  same_after_loading(model, 1, 1, 0);
  QXApproxModelFree(model, NULL);
  QXApproxBuilderAPIFree(b);
}

static void test_automatic_choice(void) {
  double x[12], y[12];
  int i;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  for (i = 0; i < 12; ++i) {
    x[i] = 0.25 * i;
    y[i] = sin(2 * x[i]);
  }
  CHECK_EQ_INT(QXApproxBuilderAPISetLogger(b, logger, NULL), 1);
  set_option(b, "QXApprox/LogLevel", "Debug");
  log_length = 0;
  log_text[0] = 0;
  model = build(b, 12, 1, 1, x, y, &error);
  CHECK(model != NULL);
  if (!model) check_error(error, 0, NULL);
  /* The techniques that qualify, in the order of preference: the first one trains. */
  CHECK(strstr(log_text, "The number of approximation techniques that meet all requirements: 2 (SPLT, RSM)") != NULL);
  CHECK(strstr(log_text, "Started training of tension splines...") != NULL);
  if (model) {
    static char info[1 << 16];
    size_t size = sizeof info;
    CHECK_EQ_INT(QXApproxModelGetInfo(model, info, &size, NULL), 1);
    CHECK(strstr(info, "SPLT") != NULL);
  }
  QXApproxModelFree(model, NULL);
  QXApproxBuilderAPIFree(b);
}

static void test_two_inputs_refused(void) {
  double x[8] = {0, 0, 1, 1, 2, 0, 3, 2}, y[4] = {0, 1, 2, 3};
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  set_option(b, "QXApprox/Technique", "SPLT");
  CHECK(build(b, 4, 2, 1, x, y, &error) == NULL);
  check_error(error, 6, NULL);
  CHECK(strstr(check_error_text,
               "Manually selected SPLT technique cannot be used: Effective dimensionality of input vector is not "
               "equal to 1.\n") != NULL);
  QXApproxBuilderAPIFree(b);
}

/* Two outputs over the second of two inputs (the first constant), smoothed, with
   accuracy evaluation. */
static void test_smoothing_with_estimates(void) {
  double x[30][2], y[30][2];
  int i;
  short has = 0;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  for (i = 0; i < 30; ++i) {
    x[i][0] = 1;
    x[i][1] = 0.1 * i;
    y[i][0] = sin(3 * x[i][1]) + 0.05 * cos(17.0 * i);
    y[i][1] = x[i][1] * x[i][1] + 0.05 * sin(29.0 * i);
  }
  set_option(b, "QXApprox/Technique", "SPLT");
  set_option(b, "/TSplines/Smooth", "true");
  set_option(b, "QXApprox/AccuracyEvaluation", "true");
  model = build(b, 30, 2, 2, &x[0][0], &y[0][0], &error);
  CHECK(model != NULL);
  if (!model) {
    check_error(error, 0, NULL);
    QXApproxBuilderAPIFree(b);
    return;
  }
  CHECK_EQ_INT(QXApproxModelHasFeature(model, QX_APPROX_FEATURE_ACCURACY_EVALUATION, &has, NULL), 1);
  CHECK_EQ_INT(has, 1);
  same_after_loading(model, 2, 2, 1);
  {
    /* Every source format is written (the generated code itself is run against the
       library by the model classes' tests). */
    static const QXApproxExportedFormat formats[] = {QXApproxExportedFormatOctave, QXApproxExportedFormatC99Header,
                                                     QXApproxExportedFormatC99Source,
                                                     QXApproxExportedFormatCSharpSource};
    size_t f;
    for (f = 0; f < sizeof formats / sizeof *formats; ++f) {
      static char code[1 << 20];
      size_t size = sizeof code;
      QXErrorDescriptionImpl* e = NULL;
      CHECK_EQ_INT(QXApproxModelExportTo(model, formats[f], "splt", "splines", code, &size, NULL, &e), 1);
      if (e) check_error(e, 0, NULL);
      CHECK(size > 0 && strstr(code, "splt") != NULL);
    }
  }
  QXApproxModelFree(model, NULL);
  QXApproxBuilderAPIFree(b);
}

/* A narrow bump with flat tails, whose shape raises tensions, fitted as given and in other
   units: scaled by powers of two the model's values and gradients scale bit for bit, scaled
   by 1e-12 they agree to rounding. */
static struct QXApproxModelImpl* bump_model_with(double xScale, double yScale, double ripple, int estimates,
                                                 int smooth) {
  double x[15], y[15];
  int i;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  for (i = 0; i < 15; ++i) {
    const double v = -3 + 6.0 * i / 14;
    x[i] = v * xScale;
    y[i] = (exp(-4 * v * v) + ripple * cos(7.0 * i)) * yScale;
  }
  set_option(b, "QXApprox/Technique", "SPLT");
  if (estimates) set_option(b, "QXApprox/AccuracyEvaluation", "true");
  if (smooth) set_option(b, "/TSplines/Smooth", "true");
  model = build(b, 15, 1, 1, x, y, &error);
  CHECK(model != NULL);
  if (!model) check_error(error, 0, NULL);
  QXApproxBuilderAPIFree(b);
  return model;
}

static struct QXApproxModelImpl* bump_model(double xScale, double yScale) {
  return bump_model_with(xScale, yScale, 0, 0, 0);
}

/* Evaluates the base model at count + 1 points v spread over [-half, half] and the scaled
   one at v * xs: their values and gradients, or their estimates and estimate gradients.
   Scaled by powers of two (exact) the scaled model's must be the base's times ys, and the
   gradients times ys / xs, bit for bit; returns the largest difference after scaling back
   and the largest base value or estimate. */
static double compare_scaled(const struct QXApproxModelImpl* base, const struct QXApproxModelImpl* scaled,
                             double half, int count, double xs, double ys, int exact, int estimates,
                             double* largest) {
  int i, same = 1;
  double worst = 0;
  *largest = 0;
  for (i = 0; i <= count; ++i) {
    const double v = -half + 2 * half * i / count, w = v * xs;
    double f = 0, g = 0, fs = 0, gs = 0;
    if (estimates) {
      CHECK_EQ_INT(QXApproxModelCalcAE(base, &v, 1, &f, 1, NULL), 1);
      CHECK_EQ_INT(QXApproxModelCalcAEGrad(base, &v, 1, &g, 1, 0, NULL), 1);
      CHECK_EQ_INT(QXApproxModelCalcAE(scaled, &w, 1, &fs, 1, NULL), 1);
      CHECK_EQ_INT(QXApproxModelCalcAEGrad(scaled, &w, 1, &gs, 1, 0, NULL), 1);
    } else {
      CHECK_EQ_INT(QXApproxModelCalcF(base, &v, 1, &f, 1, NULL), 1);
      CHECK_EQ_INT(QXApproxModelCalcGrad(base, &v, 1, &g, 1, 0, NULL), 1);
      CHECK_EQ_INT(QXApproxModelCalcF(scaled, &w, 1, &fs, 1, NULL), 1);
      CHECK_EQ_INT(QXApproxModelCalcGrad(scaled, &w, 1, &gs, 1, 0, NULL), 1);
    }
    *largest = fmax(*largest, fabs(f));
    worst = fmax(worst, fabs(fs / ys - f));
    if (exact && (fs != f * ys || gs != g * (ys / xs))) {
      if (same)
        fprintf(stderr, "  %s, units %g %g at %g: %.17g against %.17g\n", estimates ? "estimates" : "values", xs, ys,
                v, fs / ys, f);
      same = 0;
    }
  }
  CHECK(same);
  return worst;
}

static void test_units(void) {
  static const struct {
    double x, y;
    int exact;
  } units[] = {{1, 0x1p-40, 1}, {0x1p20, 0x1p-40, 1}, {0x1p-12, 0x1p30, 1}, {1, 1e-12, 0}};
  struct QXApproxModelImpl* base = bump_model(1, 1);
  size_t u;
  if (!base) return;
  for (u = 0; u < sizeof units / sizeof *units; ++u) {
    struct QXApproxModelImpl* scaled = bump_model(units[u].x, units[u].y);
    double largest = 0;
    if (!scaled) continue;
    CHECK(compare_scaled(base, scaled, 3.5, 80, units[u].x, units[u].y, units[u].exact, 0, &largest) <= 1e-12);
    QXApproxModelFree(scaled, NULL);
  }
  QXApproxModelFree(base, NULL);
}

/* The accuracy estimates of the bump (with a ripple, so that the smoothing spline leaves
   residuals) in other units, interpolating and smoothing: scaled by powers of two every
   estimate scales by the output's factor and its gradient by the ratio of the factors, bit
   for bit, at the scaled points inside, at the nodes and beyond both ends; scaled by 1e3 and
   1e-12 they agree to 1e-12 of the largest estimate, and to 1e-9 with smoothing, whose
   base value is the fit's score, a sum of squared residuals of a nearly interpolating fit
   that rounds to some 1e-10 of itself under such factors. */
static void test_estimate_units(void) {
  static const struct {
    double x, y;
    int exact;
  } units[] = {{1, 0x1p-40, 1},     {0x1p-40, 1, 1},   {0x1p60, 0x1p-40, 1}, {0x1p-12, 0x1p30, 1},
               {0x1p20, 0x1p60, 1}, {1e3, 1, 0},       {1, 1e-12, 0},        {1e3, 1e-12, 0}};
  int smooth;
  for (smooth = 0; smooth < 2; ++smooth) {
    struct QXApproxModelImpl* base = bump_model_with(1, 1, 0.02, 1, smooth);
    size_t u;
    if (!base) continue;
    for (u = 0; u < sizeof units / sizeof *units; ++u) {
      struct QXApproxModelImpl* scaled = bump_model_with(units[u].x, units[u].y, 0.02, 1, smooth);
      const double tolerance = smooth ? 1e-9 : 1e-12;
      double largest = 0, worst;
      if (!scaled) continue;
      worst = compare_scaled(base, scaled, 4.5, 90, units[u].x, units[u].y, units[u].exact, 1, &largest);
      CHECK(largest > 0);
      CHECK(worst <= tolerance * largest);
      if (!(worst <= tolerance * largest))
        fprintf(stderr, "  smooth %d, units %g %g: estimates %g apart, largest %g\n", smooth, units[u].x, units[u].y,
                worst, largest);
      QXApproxModelFree(scaled, NULL);
    }
    QXApproxModelFree(base, NULL);
  }
}

int main(void) {
  test_shuffled_line();
  test_automatic_choice();
  test_two_inputs_refused();
  test_smoothing_with_estimates();
  test_units();
  test_estimate_units();
  return check_summary();
}

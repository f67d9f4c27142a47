/* Splines with tension built through the approximation builder as a C caller builds them:
   a line given in shuffled order is reproduced, the automatic choice takes the technique
   for one input and says so, two varying inputs are refused with their message, a
   smoothing spline with accuracy evaluation has non-negative estimates, every model saves
   and loads to the same bits, the caller's arrays stay as they were, and a fit in other
   units is the same fit scaled. */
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
static struct QXApproxModelImpl* bump_model(double xScale, double yScale) {
  double x[15], y[15];
  int i;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  for (i = 0; i < 15; ++i) {
    const double v = -3 + 6.0 * i / 14;
    x[i] = v * xScale;
    y[i] = exp(-4 * v * v) * yScale;
  }
  set_option(b, "QXApprox/Technique", "SPLT");
  model = build(b, 15, 1, 1, x, y, &error);
  CHECK(model != NULL);
  if (!model) check_error(error, 0, NULL);
  QXApproxBuilderAPIFree(b);
  return model;
}

static void test_units(void) {
  static const struct {
    double x, y;
    int exact;
  } units[] = {{1, 0x1p-40, 1}, {0x1p20, 0x1p-40, 1}, {0x1p-12, 0x1p30, 1}, {1, 1e-12, 0}};
  struct QXApproxModelImpl* base = bump_model(1, 1);
  size_t u;
  int i;
  if (!base) return;
  for (u = 0; u < sizeof units / sizeof *units; ++u) {
    struct QXApproxModelImpl* scaled = bump_model(units[u].x, units[u].y);
    int same = 1;
    double worst = 0;
    if (!scaled) continue;
    for (i = 0; i <= 80; ++i) {
      const double v = -3.5 + 7.0 * i / 80, w = v * units[u].x;
      double f = 0, g = 0, fs = 0, gs = 0;
      CHECK_EQ_INT(QXApproxModelCalcF(base, &v, 1, &f, 1, NULL), 1);
      CHECK_EQ_INT(QXApproxModelCalcGrad(base, &v, 1, &g, 1, 0, NULL), 1);
      CHECK_EQ_INT(QXApproxModelCalcF(scaled, &w, 1, &fs, 1, NULL), 1);
      CHECK_EQ_INT(QXApproxModelCalcGrad(scaled, &w, 1, &gs, 1, 0, NULL), 1);
      if (units[u].exact) {
        if (fs != f * units[u].y || gs != g * (units[u].y / units[u].x)) {
          if (same) fprintf(stderr, "  units %g %g at %g: %.17g %.17g\n", units[u].x, units[u].y, v, fs, gs);
          same = 0;
        }
      } else {
        worst = fmax(worst, fabs(fs / units[u].y - f));
      }
    }
    CHECK(same);
    CHECK(worst <= 1e-12);
    QXApproxModelFree(scaled, NULL);
  }
  QXApproxModelFree(base, NULL);
}

int main(void) {
  test_shuffled_line();
  test_automatic_choice();
  test_two_inputs_refused();
  test_smoothing_with_estimates();
  test_units();
  return check_summary();
}

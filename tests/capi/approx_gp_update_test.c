/* Updating GP and HDAGP models as a C caller updates them: an initial model whose
   categorical input gains a category is trained anew on the new sample with the initial
   model's points it lacks, after a warning; rotations of the input space start from the
   initial model, and where the rotations do not run the model is updated once; an HDAGP
   takes the regressors of an HDA initial model as its trend, and continues an HDAGP model;
   a GP without an HDA trend refuses an HDA initial model. */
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

static char lines[1 << 20];

static void keep_line(int level, const char* message, void* user) {
  (void)user;
  if (strlen(lines) + strlen(message) + 8 < sizeof lines) {
    char prefix[8];
    snprintf(prefix, sizeof prefix, "%d:", level);
    strcat(lines, prefix);
    strcat(lines, message);
    strcat(lines, "\n");
  }
}

static void set_option(QXApproxBuilderAPI* b, const char* name, const char* value) {
  QXOptionsManagerImpl* m = NULL;
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &m), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, name, value), 1);
}

/* The options of a small HDA trend. */
static const char* const kSmallHDA[] = {
    "QXApprox/HDAPMax", "8", "QXApprox/HDAMultiMax", "1", "QXApprox/HDAPhaseCount", "1", NULL};

/* A builder of the technique with the options (name, value pairs up to a NULL name; more
   may be NULL) logging into lines. */
static QXApproxBuilderAPI* builder(const char* technique, const char* const* options, const char* const* more) {
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  size_t i;
  set_option(b, "QXApprox/Technique", technique);
  for (i = 0; options && options[i]; i += 2) set_option(b, options[i], options[i + 1]);
  for (i = 0; more && more[i]; i += 2) set_option(b, more[i], more[i + 1]);
  lines[0] = 0;
  CHECK_EQ_INT(QXApproxBuilderAPISetLogger(b, keep_line, NULL), 1);
  return b;
}

static struct QXApproxModelImpl* build(QXApproxBuilderAPI* b, uint64_t n, const double* x, const double* y,
                                       const struct QXApproxModelImpl* initial, QXErrorDescriptionImpl** error) {
  return QXApproxBuilderAPIBuild(b, n, 2, 1, x, 2, 1, y, 1, 1, NULL, 0, 0, NULL, 0, initial, 0, NULL, 0, 0, NULL, NULL,
                                 error);
}

/* The largest miss of the model on the points, relative to the outputs' range. */
static double worst_miss(const struct QXApproxModelImpl* model, size_t n, const double* x, const double* y) {
  double lo = y[0], hi = y[0], worst = 0, f = 0;
  size_t i;
  for (i = 0; i < n; ++i) {
    lo = y[i] < lo ? y[i] : lo;
    hi = y[i] > hi ? y[i] : hi;
  }
  for (i = 0; i < n; ++i) {
    CHECK_EQ_INT(QXApproxModelCalcF(model, &x[2 * i], 1, &f, 1, NULL), 1);
    if (!(fabs(f - y[i]) <= worst)) worst = fabs(f - y[i]);
  }
  return worst / (hi - lo);
}

/* The model saved and loaded again answers the same values at the points. */
static void same_after_loading(const struct QXApproxModelImpl* model, size_t n, const double* x) {
  static unsigned char bytes[1 << 22];
  size_t size = sizeof bytes, i;
  QXModelLoaderImpl* loader = QXApproxModelLoaderNew();
  struct QXApproxModelImpl* loaded = NULL;
  int same = 1;
  CHECK_EQ_INT(QXApproxModelSave(model, bytes, &size, NULL), 1);
  loaded = QXApproxModelLoaderLoad(loader, bytes, size);
  CHECK(loaded != NULL);
  for (i = 0; loaded && i < n; ++i) {
    double a = 0, b = 0;
    CHECK_EQ_INT(QXApproxModelCalcF(model, &x[2 * i], 1, &a, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcF(loaded, &x[2 * i], 1, &b, 1, NULL), 1);
    same = same && memcmp(&a, &b, sizeof a) == 0;
  }
  CHECK(same);
  QXApproxModelFree(loaded, NULL);
  QXApproxModelLoaderFree(loader);
}

/* n points: input 0 the level of point i (levels[i % count]), input 1 in [0, 1] from
   sequence index first on; output sin(3 t) + level. */
static void level_sample(size_t n, size_t first, const double* levels, size_t count, double* x, double* y) {
  size_t i;
  for (i = 0; i < n; ++i) {
    const double t = fmod(0.5 + (double)(first + i) * 0.6180339887498949, 1.0);
    x[2 * i] = levels[i % count];
    x[2 * i + 1] = t;
    y[i] = sin(3 * t) + x[2 * i];
  }
}

static void test_new_categories(void) {
  static const double old_levels[2] = {0, 1}, new_level[1] = {2};
  static const char* const encoded[] = {"QXApprox/CategoricalVariables", "[0]", "//Encoding/InputsEncoding",
                                        "[[0, \"dummy\"]]", NULL};
  static const char* const exact[] = {"QXApprox/ExactFitRequired", "on", NULL};
  static const char* const techniques[2] = {"GP", "HDAGP"};
  static const char* const warnings[2] = {
      "Updating the initial model with the GP method can be inefficient because categorical inputs introduce new "
      "categories.",
      "Updating the initial model with the HDAGP method can be inefficient because categorical inputs introduce new "
      "categories."};
  double x0[24 * 2], y0[24], x1[14 * 2], y1[14], all_x[38 * 2], all_y[38];
  size_t t;
  level_sample(24, 0, old_levels, 2, x0, y0);
  /* The new level, and two points of the initial sample again. */
  level_sample(12, 24, new_level, 1, x1, y1);
  memcpy(&x1[24], x0, 4 * sizeof(double));
  memcpy(&y1[12], y0, 2 * sizeof(double));
  memcpy(all_x, x0, sizeof x0);
  memcpy(&all_x[48], x1, sizeof x1);
  memcpy(all_y, y0, sizeof y0);
  memcpy(&all_y[24], y1, sizeof y1);
  for (t = 0; t < 2; ++t) {
    QXApproxBuilderAPI* b = builder(techniques[t], encoded, t == 0 ? exact : kSmallHDA);
    QXErrorDescriptionImpl* error = NULL;
    struct QXApproxModelImpl *initial = build(b, 24, x0, y0, NULL, &error), *updated;
    CHECK(initial != NULL);
    if (!initial) {
      check_error(error, 0, NULL);
      QXApproxBuilderAPIFree(b);
      continue;
    }
    lines[0] = 0;
    updated = build(b, 14, x1, y1, initial, &error);
    CHECK(updated != NULL);
    if (updated) {
      char expected[256];
      snprintf(expected, sizeof expected, "%d:%s\n", QX_LOG_LEVEL_WARN, warnings[t]);
      CHECK(strstr(lines, expected) != NULL);
      /* The exact fit reproduces the initial model's points as well as the new ones. */
      if (t == 0) CHECK(worst_miss(updated, 38, all_x, all_y) < 1e-3);
      if (t == 1) CHECK(worst_miss(updated, 38, all_x, all_y) < 0.1);
      QXApproxModelFree(updated, NULL);
    } else {
      check_error(error, 0, NULL);
    }
    QXApproxModelFree(initial, NULL);
    QXApproxBuilderAPIFree(b);
  }
}

/* n points of a function of two inputs in [0, 1] x [lo, lo + 1], or of the first alone
   (the second input fixed) when flat. */
static void plane_sample(size_t n, size_t first, double lo, int flat, double* x, double* y) {
  size_t i;
  for (i = 0; i < n; ++i) {
    const double a = fmod(0.5 + (double)(first + i) * 0.6180339887498949, 1.0);
    const double b = flat ? 0.5 : lo + fmod(0.5 + (double)(first + i) * 0.7548776662466927, 1.0);
    x[2 * i] = a;
    x[2 * i + 1] = b;
    y[i] = sin(2 * (a + b)) + 0.5 * b;
  }
}

static void test_rotations(void) {
  struct Case {
    const char* name;
    const char* technique;
    int flat; /* the update's second input constant: no rotation runs */
  };
  static const struct Case cases[] = {{"GP, rotations", "GP", 0},
                                      {"GP, one varying input", "GP", 1},
                                      {"HDAGP, rotations", "HDAGP", 0},
                                      {"HDAGP, one varying input", "HDAGP", 1}};
  double x0[60 * 2], y0[60], x1[40 * 2], y1[40];
  size_t c;
  plane_sample(60, 0, 0.0, 0, x0, y0);
  for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    static const char* const options[] = {"QXApprox/Deterministic", "on", "/QXApprox/MaxSampleSizeForGP", "1000", NULL};
    QXApproxBuilderAPI* b = builder(cases[c].technique, options, kSmallHDA);
    QXErrorDescriptionImpl* error = NULL;
    struct QXApproxModelImpl *initial = build(b, 60, x0, y0, NULL, &error), *updated;
    CHECK(initial != NULL);
    if (!initial) {
      check_error(error, 0, NULL);
      QXApproxBuilderAPIFree(b);
      continue;
    }
    /* The initial model is one GP; the update rotates. */
    set_option(b, "QXApprox/MaxAxisRotations", "2");
    plane_sample(40, 60, 1.0, cases[c].flat, x1, y1);
    lines[0] = 0;
    updated = build(b, 40, x1, y1, initial, &error);
    CHECK(updated != NULL);
    if (updated) {
      /* The rotations start from the initial model; without them it is updated once, on its
         own points and the new ones. */
      CHECK((strstr(lines, "Starting VEGAS iteration #1/3") != NULL) == !cases[c].flat);
      CHECK(worst_miss(updated, 40, x1, y1) < 0.1);
      if (cases[c].flat) CHECK(worst_miss(updated, 60, x0, y0) < 0.1);
      same_after_loading(updated, 40, x1);
      QXApproxModelFree(updated, NULL);
    } else {
      check_error(error, 0, NULL);
    }
    QXApproxModelFree(initial, NULL);
    QXApproxBuilderAPIFree(b);
  }
}

static void test_hda_trend(void) {
  static double x0[150 * 2], y0[150], x1[150 * 2], y1[150];
  QXErrorDescriptionImpl* error = NULL;
  QXApproxBuilderAPI *first, *b;
  struct QXApproxModelImpl *trend, *model, *again;
  plane_sample(150, 0, 0.0, 0, x0, y0);
  plane_sample(150, 150, 0.0, 0, x1, y1);
  first = builder("HDA", kSmallHDA, NULL);
  trend = build(first, 150, x0, y0, NULL, &error);
  CHECK(trend != NULL);
  QXApproxBuilderAPIFree(first);
  if (!trend) {
    check_error(error, 0, NULL);
    return;
  }

  /* The HDA model's regressors become the trend: no HDA training runs. */
  b = builder("HDAGP", kSmallHDA, NULL);
  model = build(b, 150, x1, y1, trend, &error);
  CHECK(model != NULL);
  if (model) {
    CHECK(strstr(lines, "Using pre-trained HDA trend approximator.") != NULL);
    CHECK(strstr(lines, "Creating HDA trend approximator...") == NULL);
    CHECK(worst_miss(model, 150, x1, y1) < 0.05);
    /* Continuing that HDAGP model trains a new trend on all the points. */
    lines[0] = 0;
    again = build(b, 150, x0, y0, model, &error);
    CHECK(again != NULL);
    if (again) {
      CHECK(strstr(lines, "Creating HDA trend approximator...") != NULL);
      CHECK(worst_miss(again, 150, x0, y0) < 0.05);
      CHECK(worst_miss(again, 150, x1, y1) < 0.05);
      QXApproxModelFree(again, NULL);
    } else {
      check_error(error, 0, NULL);
    }
    QXApproxModelFree(model, NULL);
  } else {
    check_error(error, 0, NULL);
  }
  QXApproxBuilderAPIFree(b);

  /* A GP without an HDA trend takes no HDA model. */
  b = builder("GP", NULL, NULL);
  model = build(b, 150, x1, y1, trend, &error);
  CHECK(model == NULL);
  check_error(error, 3, NULL);
  CHECK(strstr(check_error_text, "the initial model given is not GP model nor acceptable trend model") != NULL);
  QXApproxBuilderAPIFree(b);
  QXApproxModelFree(trend, NULL);
}

int main(void) {
  test_new_categories();
  test_rotations();
  test_hda_trend();
  return check_summary();
}

/* High-dimensional approximation built through the approximation builder as a C caller
   builds it: on Branin and Borehole, with internal validation and a small configuration, the
   held-out error is far below the linear model's and the saved model loads and evaluates
   bit for bit; a fixed seed writes the same model on one and on eight threads (separate
   processes); the requests it refuses and the degenerate samples; GP and HDA with rotations
   of the input space. */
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
#include "hda_samples.h"
#include "thread_runs.h"

/* Tests here follow one path: a builder gets its options through set_option or small_hda, build
   trains on a generated sample, and the model is judged by its values, its information text or a
   reloaded copy. The program has two roles, chosen in main: given "write" and a path it only
   trains one fixed model and stores it, otherwise it runs the tests. One of those receives
   argv[0], so that this same executable can be started in the writing role. The buffer text is
   shared by the tests for model information and option values, so its content lasts only until the
   next such call. */
static char text[1 << 20];

/* Asks the builder for its options manager on each call and does not free it. A return other than
   1 from either step counts as a failed check, but the caller carries on. */
static void set_option(QXApproxBuilderAPI* b, const char* name, const char* value) {
  QXOptionsManagerImpl* m = NULL;
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &m), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, name, value), 1);
}

/* Points lie row by row without gaps: the row strides are d for x and m for y, and the element
   strides are 1. With d = 2, point 3 therefore starts at x[6]. A NULL result means the build
   failed and error describes why; otherwise the caller must free the model. */
static struct QXApproxModelImpl* build(QXApproxBuilderAPI* b, uint64_t n, uint64_t d, uint64_t m, const double* x,
                                       const double* y, QXErrorDescriptionImpl** error) {
  return QXApproxBuilderAPIBuild(b, n, d, m, x, d, 1, y, m, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL, NULL,
                                 error);
}

/* Keeps the HDA training short. A test that wants another value for one of these four options must
   set it after this call, or it is overwritten here. */
static void small_hda(QXApproxBuilderAPI* b) {
  set_option(b, "QXApprox/Technique", "HDA");
  set_option(b, "QXApprox/HDAPMax", "8");
  set_option(b, "QXApprox/HDAMultiMax", "1");
  set_option(b, "QXApprox/HDAPhaseCount", "1");
}

/* The relative RMS error of the model on the points. */
static double relative_error(const struct QXApproxModelImpl* model, size_t n, size_t d, const double* x,
                             const double* y) {
  /* The squared misses are divided by the squared spread of y around its mean, so always answering
     the mean scores 1. For y = {1, 3} and answers {1.5, 3}, err is 0.25, var is 2 and the result
     is about 0.35. The outputs must not all be equal, since var would then be 0. Only
     single-output models fit, as f holds one value. */
  double mean = 0, var = 0, err = 0, f = 0;
  size_t i;
  for (i = 0; i < n; ++i) mean += y[i] / (double)n;
  for (i = 0; i < n; ++i) {
    CHECK_EQ_INT(QXApproxModelCalcF(model, &x[i * d], 1, &f, 1, NULL), 1);
    err += (f - y[i]) * (f - y[i]);
    var += (y[i] - mean) * (y[i] - mean);
  }
  return sqrt(err / var);
}

/* Requires bitwise equal values and gradients at the n points. The models must have one output and
   at most 8 inputs, the size of ga and gb. */
static void same_everywhere(const struct QXApproxModelImpl* a, const struct QXApproxModelImpl* b, size_t n, size_t d,
                            const double* x) {
  double fa = 0, fb = 0, ga[8], gb[8];
  size_t i, j;
  int equal = 1;
  for (i = 0; i < n; ++i) {
    CHECK_EQ_INT(QXApproxModelCalcF(a, &x[i * d], 1, &fa, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcF(b, &x[i * d], 1, &fb, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcGrad(a, &x[i * d], 1, ga, 1, 0, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcGrad(b, &x[i * d], 1, gb, 1, 0, NULL), 1);
    /* Comparing bytes is stricter than ==, for it tells 0.0 from -0.0, but two identical NaNs
       would pass; isfinite rules that out for the values. */
    equal = equal && memcmp(&fa, &fb, sizeof fa) == 0 && isfinite(fa);
    for (j = 0; j < d; ++j) equal = equal && memcmp(&ga[j], &gb[j], sizeof ga[j]) == 0;
  }
  CHECK(equal);
}

/* The static arrays limit callers to 200 training points and 8 inputs; a larger case needs them
   enlarged first. */
static void test_beats_linear(size_t n, size_t d) {
  static double x[200 * 8], y[200], tx[1000 * 8], ty[1000];
  static unsigned char bytes[1 << 22];
  const size_t held = 1000;
  QXApproxBuilderAPI *b = QXApproxBuilderAPINew(NULL, NULL), *l = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl *model, *linear, *loaded;
  QXModelLoaderImpl* loader;
  size_t size = sizeof bytes, infoSize = sizeof text;
  double e, el;
  hda_sample(n, d, 0, x, y);
  /* The same function sampled with 5000 in place of 0, giving points to judge the models on other
     than the training sample. */
  hda_sample(held, d, 5000, tx, ty);
  small_hda(b);
  set_option(b, "QXApprox/InternalValidation", "on");
  set_option(b, "QXApprox/IVSubsetCount", "2");
  model = build(b, n, d, 1, x, y, &error);
  CHECK(model != NULL);
  if (!model) {
    check_error(error, 0, NULL);
    QXApproxBuilderAPIFree(b);
    QXApproxBuilderAPIFree(l);
    return;
  }
  CHECK_EQ_INT(QXApproxModelGetInfo(model, text, &infoSize, NULL), 1);
  CHECK(strstr(text, "HDA") != NULL);
  set_option(l, "QXApprox/Technique", "RSM");
  set_option(l, "QXApprox/RSMType", "Linear");
  /* The linear model is trained on the same sample as the HDA model, so the two errors differ only
     by technique. */
  linear = build(l, n, d, 1, x, y, &error);
  CHECK(linear != NULL);
  if (linear) {
    e = relative_error(model, held, d, tx, ty);
    el = relative_error(linear, held, d, tx, ty);
    /* At most a third of the linear model's held-out error. */
    if (!(e < el / 3)) fprintf(stderr, "  d=%zu: HDA %g, linear %g\n", d, e, el);
    /* A NaN error fails here too, because a comparison with NaN is false. With a linear error of
       0.6 the HDA error must stay below 0.2. */
    CHECK(e < el / 3);
    QXApproxModelFree(linear, NULL);
  }
  /* On entry size is the capacity of bytes; the call replaces it with the length saved, which the
     loader needs below. */
  CHECK_EQ_INT(QXApproxModelSave(model, bytes, &size, NULL), 1);
  loader = QXApproxModelLoaderNew();
  loaded = QXApproxModelLoaderLoad(loader, bytes, size);
  CHECK(loaded != NULL);
  if (loaded) same_everywhere(model, loaded, 50, d, tx);
  QXApproxModelFree(loaded, NULL);
  QXApproxModelLoaderFree(loader);
  QXApproxModelFree(model, NULL);
  QXApproxBuilderAPIFree(b);
  QXApproxBuilderAPIFree(l);
}

/* The model section of the deterministic Branin model's file (the information and log
   sections carry the build time and the log). */
static int write_model(const char* path) {
  static double x[100 * 2], y[100];
  static unsigned char bytes[1 << 22];
  size_t size = sizeof bytes;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  FILE* f;
  hda_sample(100, 2, 0, x, y);
  small_hda(b);
  /* These must follow small_hda, which sets HDAMultiMax to 1, less than the minimum of 2 asked for
     on the next line. */
  set_option(b, "QXApprox/HDAMultiMax", "2");
  set_option(b, "QXApprox/HDAMultiMin", "2");
  set_option(b, "QXApprox/HDAPhaseCount", "2");
  set_option(b, "QXApprox/Deterministic", "on");
  set_option(b, "QXApprox/Seed", "4242");
  /* From here a failure returns 1, which main passes on as the exit status, so the process that
     started this one can see it. */
  model = build(b, 100, 2, 1, x, y, &error);
  if (!model || QXApproxModelSelectiveSave(model, bytes, &size, 0x1, NULL) != 1) return 1;
  f = fopen(path, "wb");
  if (!f || fwrite(bytes, 1, size, f) != size) return 1;
  fclose(f);
  QXApproxModelFree(model, NULL);
  QXApproxBuilderAPIFree(b);
  return 0;
}

static void test_refusals(void) {
  static double x[100 * 2], y[100];
  struct Case {
    const char* name;
    const char* value;
    const char* message;
  };
  static const struct Case cases[] = {
      {"QXApprox/AccuracyEvaluation", "on",
       "Manually selected HDA technique cannot be used: Accuracy Evaluation is not available for HDA."},
      {"QXApprox/ExactFitRequired", "on",
       "Manually selected HDA technique cannot be used: The 'exact fit' mode is not available for HDA."},
      {"QXApprox/HDAPMin", "10", "Invalid combination of the QXApprox/HDAPMin and QXApprox/HDAPMax options: 10 > 8"},
  };
  static double keptX[100 * 2], keptY[100];
  size_t i;
  hda_sample(100, 2, 0, x, y);
  memcpy(keptX, x, sizeof x);
  memcpy(keptY, y, sizeof y);
  for (i = 0; i < sizeof cases / sizeof *cases; ++i) {
    QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
    QXErrorDescriptionImpl* error = NULL;
    QXOptionsManagerImpl* m = NULL;
    size_t size = sizeof text;
    small_hda(b);
    /* Set on top of the small configuration, so that this one option causes the refusal. In the
       last case HDAPMin 10 conflicts with the HDAPMax 8 from small_hda. */
    set_option(b, cases[i].name, cases[i].value);
    CHECK(build(b, 100, 2, 1, x, y, &error) == NULL);
    /* Must come before the message is examined, since check_error_text is read right after it. */
    check_error(error, 6, NULL);
    if (!strstr(check_error_text, cases[i].message)) fprintf(stderr, "  got: %s\n", check_error_text);
    CHECK(strstr(check_error_text, cases[i].message) != NULL);
    /* The caller's arrays and the builder's options are as they were. */
    CHECK(memcmp(keptX, x, sizeof x) == 0 && memcmp(keptY, y, sizeof y) == 0);
    CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &m), 1);
    CHECK_EQ_INT(QXOptionsManagerGetOption(m, cases[i].name, text, &size), 1);
    /* The call above took size by address, so the full capacity is restored before text is filled
       again. */
    size = sizeof text;
    CHECK_EQ_INT(QXOptionsManagerGetOption(m, "QXApprox/HDAPMax", text, &size), 1);
    CHECK_EQ_STR(text, "8");
    QXApproxBuilderAPIFree(b);
  }
  {
    /* A missing output array is refused before training (the driver refuses unequal row counts). */
    QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
    QXErrorDescriptionImpl* error = NULL;
    small_hda(b);
    CHECK(QXApproxBuilderAPIBuild(b, 5, 2, 1, x, 2, 1, NULL, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL, NULL,
                                  &error) == NULL);
    /* The missing array has its own code, 10, unlike the option refusals above, which give 6. */
    check_error(error, 10, NULL);
    QXApproxBuilderAPIFree(b);
  }
}

static void test_constant_outputs(void) {
  double x[7][2], y[7][2], p[2] = {0.5, 0.25}, f[2];
  int i;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  size_t infoSize = sizeof text;
  /* Seven points: the fewest the sample-size check admits for two inputs. */
  for (i = 0; i < 7; ++i) {
    x[i][0] = i;
    x[i][1] = sin((double)i);
    y[i][0] = 3;
    y[i][1] = 7;
  }
  /* Only the technique is chosen; the other HDA options keep their defaults, as small_hda is not
     used. */
  set_option(b, "QXApprox/Technique", "HDA");
  model = build(b, 7, 2, 2, &x[0][0], &y[0][0], &error);
  CHECK(model != NULL);
  if (!model) {
    check_error(error, 0, NULL);
  } else {
    CHECK_EQ_INT(QXApproxModelCalcF(model, p, 1, f, 1, NULL), 1);
    /* Exact comparison is intended: each output must give back its constant, even at p, which is
       not a training point. */
    CHECK(f[0] == 3 && f[1] == 7);
    CHECK_EQ_INT(QXApproxModelGetInfo(model, text, &infoSize, NULL), 1);
    CHECK(strstr(text, "NoSupplementaryData") != NULL);
    QXApproxModelFree(model, NULL);
  }
  QXApproxBuilderAPIFree(b);
}

/* GP and HDA with rotations of the input space: each combines models trained in rotated
   coordinates, saves and loads bit for bit. */
static void test_rotations(void) {
  static double x[80 * 2], y[80];
  static unsigned char bytes[1 << 22];
  static const char* const techniques[] = {"GP", "HDA"};
  size_t t;
  hda_sample(80, 2, 0, x, y);
  for (t = 0; t < 2; ++t) {
    QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
    QXErrorDescriptionImpl* error = NULL;
    struct QXApproxModelImpl *model, *loaded;
    QXModelLoaderImpl* loader;
    size_t size = sizeof bytes;
    /* small_hda also selects HDA, so the GP pass skips it; in the second pass the next line sets
       the same technique again. */
    if (t == 1) small_hda(b);
    set_option(b, "QXApprox/Technique", techniques[t]);
    set_option(b, "QXApprox/MaxAxisRotations", "2");
    model = build(b, 80, 2, 1, x, y, &error);
    CHECK(model != NULL);
    if (!model) {
      check_error(error, 0, NULL);
      QXApproxBuilderAPIFree(b);
      continue;
    }
    CHECK_EQ_INT(QXApproxModelSave(model, bytes, &size, NULL), 1);
    loader = QXApproxModelLoaderNew();
    loaded = QXApproxModelLoaderLoad(loader, bytes, size);
    CHECK(loaded != NULL);
    if (loaded) same_everywhere(model, loaded, 30, 2, x);
    QXApproxModelFree(loaded, NULL);
    QXApproxModelLoaderFree(loader);
    QXApproxModelFree(model, NULL);
    QXApproxBuilderAPIFree(b);
  }
}

int main(int argc, char** argv) {
  /* Decided before any test runs, so a process started to write a model does not run the tests and
     start further processes. */
  if (argc == 3 && strcmp(argv[1], "write") == 0) return write_model(argv[2]);
  test_refusals();
  test_constant_outputs();
  test_beats_linear(100, 2);
  /* 200 points in 8 inputs fill the training arrays of test_beats_linear completely. */
  test_beats_linear(200, 8);
  check_same_file_on_one_and_eight_threads(argv[0]);
  test_rotations();
  return check_summary();
}

/* Response surfaces built through the approximation builder as a C caller builds them: a
   linear least-squares surface reproduces a linear function exactly, every surface type
   with every term-selection procedure built so far trains on a small sample with a
   categorical input and point weights, saves, loads and evaluates (values and gradients)
   bit for bit as before, a wrong L1 ratio list is refused with its message, a degenerate
   Gaussian process gives way to the response surface of its trend, and every
   term-selection procedure writes the same model on one thread and on eight (two processes
   of this program). */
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
#include "rsm_sample.h"
#include "thread_runs.h"

static char text[1 << 20];

static void set_option(QXApproxBuilderAPI* b, const char* name, const char* value) {
  QXOptionsManagerImpl* m = NULL;
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &m), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, name, value), 1);
}

static struct QXApproxModelImpl* build(QXApproxBuilderAPI* b, uint64_t n, uint64_t d, const double* x, const double* y,
                                       const double* w, QXErrorDescriptionImpl** error) {
  return QXApproxBuilderAPIBuild(b, n, d, 1, x, d, 1, y, 1, 1, NULL, 0, 0, w, w ? 1 : 0, NULL, 0, NULL, 0, 0, NULL,
                                 NULL, error);
}

static void test_linear_grid(void) {
  double x[9][2], y[9], p[2], f = 0;
  int i, j;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  for (i = 0; i < 3; ++i)
    for (j = 0; j < 3; ++j) {
      x[3 * i + j][0] = i;
      x[3 * i + j][1] = j;
      y[3 * i + j] = 1 + 2.0 * i - 3.0 * j;
    }
  set_option(b, "QXApprox/Technique", "RSM");
  set_option(b, "QXApprox/RSMType", "Linear");
  set_option(b, "QXApprox/RSMFeatureSelection", "LS");
  model = build(b, 9, 2, &x[0][0], y, NULL, &error);
  CHECK(model != NULL);
  if (!model) {
    check_error(error, 0, NULL);
    QXApproxBuilderAPIFree(b);
    return;
  }
  for (i = 0; i < 7; ++i) {
    p[0] = -1.5 + 0.7 * i;
    p[1] = 3.2 - 0.45 * i;
    CHECK_EQ_INT(QXApproxModelCalcF(model, p, 1, &f, 1, NULL), 1);
    CHECK(fabs(f - (1 + 2 * p[0] - 3 * p[1])) <= 1e-9);
  }
  QXApproxModelFree(model, NULL);
  QXApproxBuilderAPIFree(b);
}

static void same_everywhere(const struct QXApproxModelImpl* a, const struct QXApproxModelImpl* b, const char* what) {
  double p[3], fa = 0, fb = 0, ga[3], gb[3];
  int i, j, equal = 1;
  for (i = 0; i < 20; ++i) {
    p[0] = 0.05 * i - 0.1;
    p[1] = 0.4 - 0.037 * i;
    p[2] = (double)(i % 3);
    CHECK_EQ_INT(QXApproxModelCalcF(a, p, 1, &fa, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcF(b, p, 1, &fb, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcGrad(a, p, 1, ga, 1, 0, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcGrad(b, p, 1, gb, 1, 0, NULL), 1);
    equal = equal && memcmp(&fa, &fb, sizeof fa) == 0 && isfinite(fa);
    for (j = 0; j < 3; ++j) equal = equal && memcmp(&ga[j], &gb[j], sizeof ga[j]) == 0;
  }
  if (!equal) fprintf(stderr, "  %s: the loaded model differs\n", what);
  CHECK(equal);
}

static void test_every_type_and_selection(void) {
  static const char* const types[] = {"Linear", "Interaction", "Quadratic", "PureQuadratic", "Auto"};
  static const char* const selections[] = {"LS", "RidgeLS", "MultipleRidgeLS", "StepwiseFit", "ElasticNet", "Auto"};
  static const char* const mappings[] = {"MapStd", "None", "MapMinMax"};
  static unsigned char bytes[1 << 20];
  size_t t, s;
  make_sample();
  for (t = 0; t < sizeof types / sizeof *types; ++t)
    for (s = 0; s < sizeof selections / sizeof *selections; ++s) {
      char what[128];
      const int weighted = (int)((t + s) % 2);
      int smoothing;
      short smoothable = -1;
      QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
      QXErrorDescriptionImpl* error = NULL;
      struct QXApproxModelImpl *model, *loaded;
      QXModelLoaderImpl* loader;
      size_t size = sizeof bytes, infoSize = sizeof text;
      snprintf(what, sizeof what, "%s/%s/%s%s", types[t], selections[s], mappings[(t + s) % 3],
               weighted ? "/weighted" : "");
      set_option(b, "QXApprox/Technique", "RSM");
      set_option(b, "QXApprox/RSMType", types[t]);
      set_option(b, "QXApprox/RSMFeatureSelection", selections[s]);
      set_option(b, "QXApprox/RSMMapping", mappings[(t + s) % 3]);
      set_option(b, "QXApprox/RSMCategoricalVariables", "[2]");
      /* Every third surface must support smoothing. */
      smoothing = (t + 2 * s) % 3 == 0;
      if (smoothing) set_option(b, "/QXApprox/RSMSmoothingRequired", "true");
      model = build(b, RSM_POINTS, 3, &sx[0][0], sy, weighted ? sw : NULL, &error);
      CHECK(model != NULL);
      if (!model) {
        fprintf(stderr, "  %s failed\n", what);
        check_error(error, 0, NULL);
        QXApproxBuilderAPIFree(b);
        continue;
      }
      CHECK_EQ_INT(QXApproxModelHasFeature(model, QX_APPROX_FEATURE_SMOOTHING, &smoothable, NULL), 1);
      if (smoothable != smoothing) fprintf(stderr, "  %s: smoothing %d\n", what, smoothable);
      CHECK_EQ_INT(smoothable, smoothing);
      CHECK_EQ_INT(QXApproxModelGetInfo(model, text, &infoSize, NULL), 1);
      CHECK((strstr(text, "PointsWeight") != NULL) == weighted);
      CHECK_EQ_INT(QXApproxModelSave(model, bytes, &size, NULL), 1);
      loader = QXApproxModelLoaderNew();
      loaded = QXApproxModelLoaderLoad(loader, bytes, size);
      CHECK(loaded != NULL);
      if (loaded) same_everywhere(model, loaded, what);
      QXApproxModelFree(loaded, NULL);
      QXApproxModelLoaderFree(loader);
      QXApproxModelFree(model, NULL);
      QXApproxBuilderAPIFree(b);
    }
}

static void test_wrong_l1_ratio(void) {
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  double x[4] = {0, 1, 2, 3}, y[4] = {1, 3, 5, 7}, keptX[4], keptY[4];
  memcpy(keptX, x, sizeof x);
  memcpy(keptY, y, sizeof y);
  set_option(b, "QXApprox/Technique", "RSM");
  set_option(b, "QXApprox/RSMElasticNet/L1_ratio", "[1.5]");
  CHECK(build(b, 4, 1, x, y, NULL, &error) == NULL);
  /* The selector names the technique before the reason. */
  check_error(error, 6, NULL);
  CHECK(strstr(check_error_text,
               "The L1/L2 penalty ratio candidates list contains invalid value 1.5. Floats between "
               "0. and 1. are expected.") != NULL);
  CHECK(memcmp(keptX, x, sizeof x) == 0 && memcmp(keptY, y, sizeof y) == 0);
  {
    /* The builder keeps its options as they were set. */
    QXOptionsManagerImpl* m = NULL;
    size_t size = sizeof text;
    CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &m), 1);
    CHECK_EQ_INT(QXOptionsManagerGetOption(m, "QXApprox/RSMElasticNet/L1_ratio", text, &size), 1);
    CHECK_EQ_STR(text, "[1.5]");
    size = sizeof text;
    CHECK_EQ_INT(QXOptionsManagerGetOption(m, "QXApprox/Technique", text, &size), 1);
    CHECK_EQ_STR(text, "RSM");
  }
  QXApproxBuilderAPIFree(b);
}

/* Internal options by their absolute names: read back in their canonical texts, ranges
   (linked bounds among them) and enumerator lists enforced. */
static void test_internal_options(void) {
  struct Case {
    const char* name;
    const char* value;    /* NULL: left unset */
    const char* other;    /* a second option set first, "name=value" */
    const char* expected; /* NULL: refused */
  };
  static const struct Case cases[] = {
      {"/RSM/SurfaceType", "QUADRATIC", NULL, "quadratic"},
      {"/RSM/SurfaceType", "cubic", NULL, NULL},
      {"/RSM/SurfaceType", NULL, NULL, "linear"},
      {"/RSM/FeatureSelection", NULL, NULL, "MultipleRidgeLS"},
      {"/RSM/Normalization", NULL, NULL, "MapStd"},
      {"/RSM/StepwiseFit/InitialModelIncludes", NULL, NULL, "all"},
      {"/RSM/StepwiseFit/PRemove", "0.05", "/RSM/StepwiseFit/PEnter=0.05", "0.050000000000000003"},
      {"/RSM/StepwiseFit/PRemove", "0.1", "/RSM/StepwiseFit/PEnter=0.2", NULL},
      {"/RSM/StepwiseFit/PRemove", "1", NULL, NULL},
      {"/RSM/StepwiseFit/PEnter", "0", NULL, NULL},
      {"/RSM/ElasticNet/AlphaGridSize", "65534", NULL, "65534"},
      {"/RSM/ElasticNet/AlphaGridSize", "65535", NULL, NULL},
      {"/RSM/ElasticNet/MaxSmoothableTerms", NULL, NULL, "1000"},
      {"/HDA/SigmoidsType", "TUNED", NULL, "enable"},
      {"/HDA/OPAMode", NULL, NULL, "restrictive"},
      {"/HDA/MaxComplexity", "5", "/HDA/MinComplexity=10", NULL},
      {"/HDA/MultistartMax", "5", "/HDA/MultistartMin=5", "5"},
      {"/HDA/HDA/MaxConsequentFailures", "0", NULL, NULL},
      {"/HDA/hpMinDelta", "inf", NULL, "+inf"},
      {"/HDA/GoalError", "inf", NULL, NULL},
      {"/HDA/RPROP/Delta0", "10", NULL, NULL},
      {"/HDA/LM/Mu0", "1e10", NULL, "10000000000"},
      {"/HDA/TR/gamma", "0", NULL, NULL},
      {"/HDA/LinearRegressionTrainer/~RegressorsMode", NULL, NULL, "extended"},
      {"/HDA/LinearRegressionTrainer/~RegressorsMode", "CENTERED", NULL, "centered"},
      {"/HDA/MinRegularizationCond", NULL, NULL, "100000000000000"},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof *cases; ++i) {
    const struct Case* c = &cases[i];
    QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
    QXOptionsManagerImpl* m = NULL;
    size_t size = sizeof text;
    short got;
    CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &m), 1);
    if (c->other) {
      char name[128];
      const char* eq = strchr(c->other, '=');
      memcpy(name, c->other, (size_t)(eq - c->other));
      name[eq - c->other] = 0;
      CHECK_EQ_INT(QXOptionsManagerSetOption(m, name, eq + 1), 1);
    }
    if (c->value && QXOptionsManagerSetOption(m, c->name, c->value) != 1) {
      got = 0;
    } else {
      got = QXOptionsManagerGetValidatedOption(m, c->name, text, &size);
    }
    if (got != (c->expected != NULL) || (got && strcmp(text, c->expected) != 0))
      fprintf(stderr, "  %s=%s: %d '%s'\n", c->name, c->value ? c->value : "(unset)", got, got ? text : "");
    CHECK_EQ_INT(got, c->expected != NULL);
    if (got && c->expected) CHECK_EQ_STR(text, c->expected);
    QXApproxBuilderAPIFree(b);
  }
}

/* The model sections (the information and log sections carry the build time and the log)
   of quadratic surfaces over 1500 points of five inputs, one per term-selection procedure,
   one after the other in the file. */
static int write_models(const char* path) {
  enum { N = 1500, D = 5 };
  static const char* const selections[] = {"LS", "RidgeLS", "MultipleRidgeLS", "StepwiseFit", "ElasticNet"};
  static double x[N * D], y[N];
  static unsigned char bytes[1 << 20];
  uint64_t state = 12345;
  size_t i, j, s;
  FILE* f = fopen(path, "wb");
  if (!f) return 1;
  for (i = 0; i < N; ++i) {
    double v = 0;
    for (j = 0; j < D; ++j) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      x[i * D + j] = (double)(state >> 11) / 9007199254740992.0 * 2 - 1;
    }
    v = 1 + 2 * x[i * D] - x[i * D + 1] * x[i * D + 2] + 0.5 * x[i * D + 3] * x[i * D + 3] +
        0.01 * sin(37.0 * (double)i);
    y[i] = v;
  }
  for (s = 0; s < sizeof selections / sizeof *selections; ++s) {
    QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
    QXErrorDescriptionImpl* error = NULL;
    struct QXApproxModelImpl* model;
    size_t size = sizeof bytes;
    set_option(b, "QXApprox/Technique", "RSM");
    set_option(b, "QXApprox/RSMType", "Quadratic");
    set_option(b, "QXApprox/RSMFeatureSelection", selections[s]);
    set_option(b, "QXApprox/Deterministic", "on");
    model = build(b, N, D, x, y, NULL, &error);
    if (!model || QXApproxModelSelectiveSave(model, bytes, &size, 0x1, NULL) != 1 || fwrite(bytes, 1, size, f) != size)
      return 1;
    QXApproxModelFree(model, NULL);
    QXApproxBuilderAPIFree(b);
  }
  return fclose(f) != 0;
}

static char gp_log[1 << 16];
static void keep_warning(int level, const char* message, void* userData) {
  (void)userData;
  if (level == QX_LOG_LEVEL_WARN && strlen(gp_log) + strlen(message) + 2 < sizeof gp_log) {
    strcat(gp_log, message);
    strcat(gp_log, "\n");
  }
}

/* A Gaussian process that must interpolate white noise on a 5 x 5 grid predicts each point
   left out worse than the mean does: the process is dropped for the constant model, which
   the builder replaces by the linear response surface of the trend, the least-squares
   plane of the points. */
static void test_degenerate_gp_falls_back(void) {
  static double x[25 * 2], y[25];
  double f = 0, p[2] = {0.37, 0.81}, mean = 0, s1 = 0, s2 = 0, ss = 0;
  size_t i;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  for (i = 0; i < 25; ++i) {
    x[2 * i] = (double)(i % 5) / 4.0;
    x[2 * i + 1] = (double)(i / 5) / 4.0;
    y[i] = sin(1e4 * (double)(i * i + 7));
    mean += y[i] / 25;
  }
  /* The grid is a balanced full factorial: the slopes of the plane are those of the
     separate regressions on each input. */
  for (i = 0; i < 25; ++i) {
    s1 += (x[2 * i] - 0.5) * y[i];
    s2 += (x[2 * i + 1] - 0.5) * y[i];
    ss += (x[2 * i] - 0.5) * (x[2 * i] - 0.5);
  }
  gp_log[0] = 0;
  CHECK_EQ_INT(QXApproxBuilderAPISetLogger(b, keep_warning, NULL), 1);
  set_option(b, "QXApprox/Technique", "GP");
  set_option(b, "QXApprox/GPTrendType", "Linear");
  set_option(b, "QXApprox/ExactFitRequired", "on");
  model = build(b, 25, 2, x, y, NULL, &error);
  CHECK(model != NULL);
  if (!model) {
    check_error(error, 0, NULL);
    QXApproxBuilderAPIFree(b);
    return;
  }
  CHECK(strstr(gp_log, "Switching to constant model.") != NULL);
  CHECK(strstr(gp_log, "Using Linear RSM model because GP model with Linear trend is degenerated.") != NULL);
  CHECK_EQ_INT(QXApproxModelCalcF(model, p, 1, &f, 1, NULL), 1);
  CHECK(fabs(f - (mean + s1 / ss * (p[0] - 0.5) + s2 / ss * (p[1] - 0.5))) < 1e-12);
  CHECK(fabs(s1) > 0.1 && fabs(s2) > 0.1);
  QXApproxModelFree(model, NULL);
  QXApproxBuilderAPIFree(b);
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "write") == 0) return write_models(argv[2]);
  test_internal_options();
  test_linear_grid();
  test_every_type_and_selection();
  test_wrong_l1_ratio();
  test_degenerate_gp_falls_back();
  check_same_file_on_one_and_eight_threads(argv[0]);
  return check_summary();
}

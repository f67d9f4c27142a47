/* Training on samples at the edges of what the techniques take, called as a C caller
   calls the builder: samples scaled by powers of two far from 1 train to the scaled model,
   a sparse GP whose few base points fit no model falls back to the constant one, and
   replicated points with a small spread train as well as their merged points. A sample of
   one point (or copies of one point) gives the constant model or a refusal naming the
   sample size, and a constant output gives no accuracy estimate where the model has none,
   beside other outputs too, in anvil and in qxmodel alike. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXApprox.h"
#include "check.h"
#include "check_error.h"
#include "check_estimates.h"

#define N 24

static double sampleFunction(double a, double b) { return sin(3.0 * a) + b * b - 0.5 * a * b + 3.0; }

/* The points of the sample, each input multiplied by xScale and each output by yScale. */
static void makeSample(double xScale, double yScale, double x[N][2], double y[N]) {
  int i;
  for (i = 0; i < N; ++i) {
    x[i][0] = (double)((i * 7) % N) / (N - 1);
    x[i][1] = (double)((i * 11 + 3) % N) / (N - 1);
    y[i] = sampleFunction(x[i][0], x[i][1]) * yScale;
    x[i][0] *= xScale;
    x[i][1] *= xScale;
  }
}

/* Trains with the given option pairs (NULL-terminated); NULL and a reported error when
   the training fails. */
static struct QXApproxModelImpl* train(double x[N][2], const double y[N], const char* const* options) {
  QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* manager = NULL;
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model = NULL;
  CHECK(builder != NULL);
  if (!builder) return NULL;
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(builder, &manager), 1);
  for (; options[0]; options += 2) CHECK_EQ_INT(QXOptionsManagerSetOption(manager, options[0], options[1]), 1);
  model = QXApproxBuilderAPIBuild(builder, N, 2, 1, &x[0][0], 2, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0,
                                  "edges", "", &error);
  CHECK(model != NULL);
  if (!model) check_error(error, 0, NULL);
  CHECK_EQ_INT(QXApproxBuilderAPIFree(builder), 1);
  return model;
}

/* A GP with accuracy evaluation trained on the sample scaled by 2^xExponent in its inputs
   and 2^yExponent in its outputs is the model of the unscaled sample, scaled: normalizing
   the sample removes a power-of-two scale exactly, so values, accuracy estimates and
   gradients agree to the last bit once scaled back. */
static void scaledSamples(void) {
  static const struct {
    int xExponent, yExponent;
  } cases[] = {
      /* Spreads below 2^-511, whose squares are not normal numbers. */
      {-660, 0},
      {0, -660},
      {-660, -660},
      /* Near the smallest normal numbers, and far above 1. */
      {-1000, -1000},
      {600, 600},
      {-3, 5},
  };
  static const char* const options[] = {"QXApprox/Technique", "GP", "QXApprox/AccuracyEvaluation", "on", NULL};
  double x[N][2], y[N];
  struct QXApproxModelImpl* reference;
  size_t c;
  int i;
  makeSample(1.0, 1.0, x, y);
  reference = train(x, y, options);
  if (!reference) return;
  for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    const double xs = ldexp(1.0, cases[c].xExponent), ys = ldexp(1.0, cases[c].yExponent);
    struct QXApproxModelImpl* scaled;
    QXErrorDescriptionImpl* error = NULL;
    makeSample(xs, ys, x, y);
    scaled = train(x, y, options);
    if (!scaled) {
      fprintf(stderr, "  scale 2^%d, 2^%d\n", cases[c].xExponent, cases[c].yExponent);
      continue;
    }
    for (i = 0; i < 5; ++i) {
      const double p[2] = {0.1 + 0.2 * i, 0.9 - 0.15 * i}, q[2] = {p[0] * xs, p[1] * xs};
      double f = 0, g = 0, ae = 0, dae[2] = {0, 0}, fs = 1, gs[2] = {1, 1}, aes = 1, daes[2] = {1, 1}, df[2] = {0, 0};
      CHECK_EQ_INT(1, QXApproxModelCalcF(reference, p, 1, &f, 1, &error));
      CHECK_EQ_INT(1, QXApproxModelCalcF(scaled, q, 1, &fs, 1, &error));
      CHECK_EQ_INT(1, QXApproxModelCalcGrad(reference, p, 1, df, 1, 1, &error));
      CHECK_EQ_INT(1, QXApproxModelCalcGrad(scaled, q, 1, gs, 1, 1, &error));
      CHECK_EQ_INT(1, QXApproxModelCalcAE(reference, p, 1, &ae, 1, &error));
      CHECK_EQ_INT(1, QXApproxModelCalcAE(scaled, q, 1, &aes, 1, &error));
      CHECK_EQ_INT(1, QXApproxModelCalcAEGrad(reference, p, 1, dae, 1, 1, &error));
      CHECK_EQ_INT(1, QXApproxModelCalcAEGrad(scaled, q, 1, daes, 1, 1, &error));
      g = df[0];
      CHECK(ae > 0);
      if (fs / ys != f || aes / ys != ae || gs[0] * xs / ys != g || gs[1] * xs / ys != df[1] ||
          daes[0] * xs / ys != dae[0] || daes[1] * xs / ys != dae[1]) {
        fprintf(stderr, "scale 2^%d, 2^%d at point %d: f %.17g vs %.17g, ae %.17g vs %.17g, df %.17g vs %.17g\n",
                cases[c].xExponent, cases[c].yExponent, i, fs / ys, f, aes / ys, ae, gs[0] * xs / ys, g);
        CHECK(0);
      }
    }
    CHECK_EQ_INT(QXApproxModelFree(scaled, &error), 1);
  }
  CHECK_EQ_INT(QXApproxModelFree(reference, NULL), 1);
}

/* A sparse GP on 5 base points that fit no better than the mean falls back to the constant
   model of the sample, as the plain GP does: it predicts the mean of the outputs. */
static void sparseGPWithFewBasePoints(void) {
  static const char* const options[] = {"QXApprox/Technique", "SGP", "QXApprox/SGPNumberOfBasePoints", "5", NULL};
  double x[N][2], y[N], mean = 0, f = 0;
  const double points[3][2] = {{0.0, 0.0}, {0.3, 0.8}, {1.0, 0.5}};
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  int i;
  makeSample(1.0, 1.0, x, y);
  /* Outputs the base points cannot describe: a saw tooth over the points. */
  for (i = 0; i < N; ++i) {
    y[i] = (double)(i % 3) - 1.0 + 0.01 * i;
    mean += y[i] / N;
  }
  model = train(x, y, options);
  if (!model) return;
  for (i = 0; i < 3; ++i) {
    CHECK_EQ_INT(1, QXApproxModelCalcF(model, points[i], 1, &f, 1, &error));
    CHECK_NEAR(f, mean, 1e-12);
  }
  CHECK_EQ_INT(QXApproxModelFree(model, &error), 1);
}

static double branin(double a, double b) {
  const double pi = 3.14159265358979323846;
  const double t = b - 5.1 / (4 * pi * pi) * a * a + 5 / pi * a - 6;
  return t * t + 10 * (1 - 1 / (8 * pi)) * cos(a) + 10;
}

static uint64_t lcgState;
static double lcgUniform(void) {
  lcgState = lcgState * 6364136223846793005ULL + 1442695040888963407ULL;
  return (double)(lcgState >> 11) / 9007199254740992.0;
}

/* The RMS error on an 11 x 11 grid over [-5, 10] x [0, 15] of a GP trained on 30 points
   of a Latin hypercube of that box, each given twice with the Branin function plus and
   minus spread. */
static double replicatedBraninError(double spread) {
  enum { P = 30 };
  static const char* const options[] = {"QXApprox/Technique", "GP", NULL};
  double x[2 * P][2], y[2 * P], sum = 0;
  int order[2][P], i, j, k;
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* manager = NULL;
  lcgState = 12345;
  for (j = 0; j < 2; ++j) {
    for (i = 0; i < P; ++i) order[j][i] = i;
    for (i = P - 1; i > 0; --i) {
      const int r = (int)(lcgUniform() * (i + 1)), t = order[j][i];
      order[j][i] = order[j][r];
      order[j][r] = t;
    }
  }
  for (i = 0; i < P; ++i) {
    const double a = -5 + 15 * (order[0][i] + lcgUniform()) / P, b = 15 * (order[1][i] + lcgUniform()) / P;
    for (k = 0; k < 2; ++k) {
      x[k * P + i][0] = a;
      x[k * P + i][1] = b;
      y[k * P + i] = branin(a, b) + (k ? -spread : spread);
    }
  }
  CHECK(builder != NULL);
  if (!builder) return NAN;
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(builder, &manager), 1);
  for (i = 0; options[i]; i += 2) CHECK_EQ_INT(QXOptionsManagerSetOption(manager, options[i], options[i + 1]), 1);
  model = QXApproxBuilderAPIBuild(builder, 2 * P, 2, 1, &x[0][0], 2, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0,
                                  0, "replicated", "", &error);
  CHECK_EQ_INT(QXApproxBuilderAPIFree(builder), 1);
  CHECK(model != NULL);
  if (!model) {
    check_error(error, 0, NULL);
    return NAN;
  }
  for (i = 0; i < 11; ++i)
    for (j = 0; j < 11; ++j) {
      const double p[2] = {-5 + 1.5 * i, 1.5 * j};
      double f = NAN;
      CHECK_EQ_INT(1, QXApproxModelCalcF(model, p, 1, &f, 1, &error));
      sum += (f - branin(p[0], p[1])) * (f - branin(p[0], p[1]));
    }
  CHECK_EQ_INT(QXApproxModelFree(model, &error), 1);
  return sqrt(sum / 121);
}

/* Replicated points whose outputs differ slightly train a model at least as good as their
   merged points (no spread: the copies are duplicates), within 1.2 times its RMS error:
   the nugget that explains the spread does not draw the length scales or magnitudes. */
static void replicatedPointsWithSmallSpread(void) {
  static const double spreads[] = {1e-9, 1e-6, 1e-4, 1e-3, 1e-2};
  const double merged = replicatedBraninError(0.0);
  size_t k;
  CHECK(merged < 5.0);
  for (k = 0; k < sizeof spreads / sizeof spreads[0]; ++k) {
    const double rms = replicatedBraninError(spreads[k]);
    if (!(rms <= 1.2 * merged)) {
      fprintf(stderr, "spread %g: RMS error %g against %g of the merged points\n", spreads[k], rms, merged);
      CHECK(0);
    }
  }
}

static char buildLog[1 << 18];

static void logLine(int level, const char* text, void* user) {
  const size_t used = strlen(buildLog), length = strlen(text);
  (void)level;
  (void)user;
  if (used + length + 2 >= sizeof buildLog) return;
  memcpy(buildLog + used, text, length);
  buildLog[used + length] = '\n';
  buildLog[used + length + 1] = 0;
}

/* Trains on count points of two inputs and one output, the build log in buildLog; NULL
   with *code and the message in check_error_text when the training fails. */
static struct QXApproxModelImpl* trainSmall(int count, const double* x, const double* y, const char* const* options,
                                            short* code) {
  QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* manager = NULL;
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  *code = 0;
  check_error_text[0] = 0;
  buildLog[0] = 0;
  CHECK_EQ_INT(QXApproxBuilderAPISetLogger(builder, logLine, NULL), 1);
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(builder, &manager), 1);
  /* The boosting library's own threads are slow on a loaded machine. */
  CHECK_EQ_INT(QXOptionsManagerSetOption(manager, "QXApprox/MaxParallel", "1"), 1);
  for (; options[0]; options += 2) CHECK_EQ_INT(QXOptionsManagerSetOption(manager, options[0], options[1]), 1);
  model = QXApproxBuilderAPIBuild(builder, (uint64_t)count, 2, 1, x, 2, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL,
                                  0, 0, "edges", "", &error);
  if (!model && error) {
    size_t size = sizeof check_error_text;
    QXErrorDescriptionGetErrorCode(error, code);
    QXErrorDescriptionGetMessage(error, check_error_text, &size);
  }
  if (error) QXErrorDescriptionFree(error);
  CHECK_EQ_INT(QXApproxBuilderAPIFree(builder), 1);
  return model;
}

/* One point, and 50 copies of it: the techniques that take a sample without effective inputs
   give the constant model of its output; the others refuse it with code 6, naming the size. */
static void onePointSamples(void) {
  static const struct {
    const char* technique;
    const char* refusal; /* NULL: the constant model */
  } cases[] = {
      {"Auto", NULL},
      {"RSM", NULL},
      {"PLA", NULL},
      {"GBRT", NULL},
      {"GP", "Manually selected GP technique cannot be used: Training sample is too small (1 < 3)!\n"},
      {"HDA", "Manually selected HDA technique cannot be used: Training sample is too small (1 < 3)!\n"},
      {"HDAGP", "Manually selected HDAGP technique cannot be used: Training sample is too small (1 < 3)!\n"},
      {"SGP", "Manually selected SGP technique cannot be used: Training sample is too small (1 < 3)!\n"},
      {"SPLT", "Manually selected SPLT technique cannot be used: Training sample is too small (1 < 4)!\n"},
  };
  static const int counts[] = {1, 50};
  double x[2 * 50], y[50];
  size_t c, k;
  int i;
  for (i = 0; i < 50; ++i) {
    x[2 * i] = 0.25;
    x[2 * i + 1] = -3.0;
    y[i] = 5.0;
  }
  for (c = 0; c < sizeof cases / sizeof cases[0]; ++c)
    for (k = 0; k < sizeof counts / sizeof counts[0]; ++k) {
      const char* options[] = {"QXApprox/Technique", cases[c].technique, NULL};
      short code = 0;
      struct QXApproxModelImpl* model = trainSmall(counts[k], x, y, options, &code);
      if (!cases[c].refusal) {
        const double at[2] = {7.0, 1e3};
        double f = 0.0, g[2] = {1.0, 1.0};
        CHECK(model != NULL);
        if (!model) {
          fprintf(stderr, "  %s on %d points: code %d %s\n", cases[c].technique, counts[k], code, check_error_text);
          continue;
        }
        CHECK_EQ_INT(QXApproxModelCalcF(model, at, 1, &f, 1, NULL), 1);
        /* The trees sum in single precision. */
        if (strcmp(cases[c].technique, "GBRT") == 0) {
          CHECK_NEAR(f, 5.0, 1e-6);
        } else {
          CHECK(f == 5.0);
          CHECK_EQ_INT(QXApproxModelCalcGrad(model, at, 1, g, 1, QX_APPROX_GRAD_F_MAJOR, NULL), 1);
          CHECK(g[0] == 0.0 && g[1] == 0.0);
        }
        QXApproxModelFree(model, NULL);
      } else {
        CHECK(model == NULL);
        CHECK_EQ_INT(code, 6);
        CHECK_EQ_STR(check_error_text, cases[c].refusal);
        if (model) QXApproxModelFree(model, NULL);
      }
    }
}

/* Copies of one point with accuracy evaluation, or with outputs that differ. Equal copies
   merge into one point, on which no technique with accuracy evaluation trains, so "Auto"
   refuses them. Five copies with outputs 0 ... 4 stay five points, all at one input: the
   techniques that train on them give the constant 2, the mean, with the outputs' standard
   deviation sqrt(2.5) as its estimate where the model offers one (GP and SGP when accuracy
   evaluation is asked for; HDA, HDAGP and the response surface that "Auto" trains
   without it as well). The GP factories' notice of the constant model is the same fixed
   line whether or not the model estimates its accuracy. */
static void copiesOfOnePoint(void) {
  static const struct {
    const char* technique;
    const char* accuracy;
    int count;
    int distinct;        /* outputs 0 ... count - 1 rather than all 5 */
    const char* refusal; /* the start of the refusal's message (code 6); NULL: a model */
    const char* reason;  /* a line the refusal holds, or NULL */
    int estimate;        /* the model offers sqrt(2.5) as its estimate */
    const char* notice;  /* a line the build log holds, or NULL */
  } cases[] = {
      {"Auto", "on", 1, 0, "Appropriate approximation technique is not found. The specific reasons are: ",
       "\n* RSM cannot be used: Accuracy Evaluation is not available for RSM.", 0, NULL},
      {"Auto", "on", 50, 0, "Appropriate approximation technique is not found. The specific reasons are: ",
       "\n* GP cannot be used: Training sample is too small (1 < 3)!", 0, NULL},
      {"GP", "off", 5, 1, NULL, NULL, 0,
       "All input columns are constants. Constant model will be created and approximation accuracy wouldn't be "
       "evaluated"},
      {"GP", "on", 5, 1, NULL, NULL, 1,
       "All input columns are constants. Constant model will be created and approximation accuracy wouldn't be "
       "evaluated"},
      {"SGP", "on", 5, 1, NULL, NULL, 1,
       "All input columns are constants. Constant model will be created and approximation accuracy wouldn't be "
       "evaluated"},
      {"HDAGP", "on", 5, 1, NULL, NULL, 1, NULL},
      {"HDA", "off", 5, 1, NULL, NULL, 1, NULL},
      {"HDA", "on", 5, 1,
       "Manually selected HDA technique cannot be used: Accuracy Evaluation is not available for HDA.", NULL, 0, NULL},
      {"Auto", "off", 5, 1, NULL, NULL, 1, NULL},
      {"Auto", "on", 5, 1, "Appropriate approximation technique is not found. The specific reasons are: ",
       "To train a model anyway, set QXApprox/Technique to GP, HDAGP or SGP", 0, NULL},
      {"SPLT", "off", 5, 1,
       "Manually selected SPLT technique cannot be used: SPLT technique does not support ambiguous samples in the "
       "training dataset.",
       NULL, 0, NULL},
  };
  double x[2 * 50], y[50];
  size_t c;
  int i;
  for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    const char* options[] = {"QXApprox/Technique", cases[c].technique, "QXApprox/AccuracyEvaluation", cases[c].accuracy,
                             NULL};
    const double at[2] = {0.25, -3.0}, away[2] = {-40.0, 1e3};
    short code = 0, present = -1;
    struct QXApproxModelImpl* model;
    for (i = 0; i < cases[c].count; ++i) {
      x[2 * i] = 0.25;
      x[2 * i + 1] = -3.0;
      y[i] = cases[c].distinct ? (double)i : 5.0;
    }
    model = trainSmall(cases[c].count, x, y, options, &code);
    if (cases[c].refusal) {
      CHECK(model == NULL);
      CHECK_EQ_INT(code, 6);
      CHECK(strncmp(check_error_text, cases[c].refusal, strlen(cases[c].refusal)) == 0);
      if (cases[c].reason) CHECK(strstr(check_error_text, cases[c].reason) != NULL);
      if (model) QXApproxModelFree(model, NULL);
    } else {
      double f = 0.0, ae = -1.0;
      CHECK(model != NULL);
      if (!model) {
        fprintf(stderr, "  %s with accuracy evaluation %s: code %d %s\n", cases[c].technique, cases[c].accuracy, code,
                check_error_text);
        continue;
      }
      CHECK_EQ_INT(QXApproxModelCalcF(model, away, 1, &f, 1, NULL), 1);
      CHECK(f == 2.0);
      CHECK_EQ_INT(QXApproxModelHasFeature(model, QX_APPROX_FEATURE_ACCURACY_EVALUATION, &present, NULL), 1);
      CHECK_EQ_INT(present, cases[c].estimate);
      CHECK_EQ_INT(QXApproxModelCalcAE(model, at, 1, &ae, 1, NULL), cases[c].estimate);
      if (cases[c].estimate) CHECK_NEAR(ae, sqrt(2.5), 1e-15);
      if (cases[c].notice) CHECK(strstr(buildLog, cases[c].notice) != NULL);
      if (present != cases[c].estimate)
        fprintf(stderr, "  %s with accuracy evaluation %s:\n%s\n", cases[c].technique, cases[c].accuracy, buildLog);
      QXApproxModelFree(model, NULL);
    }
  }
}

static void* qxmodel;

/* The stored bytes of model (malloc'ed, *size of them). */
static unsigned char* storedBytes(const struct QXApproxModelImpl* model, size_t* size) {
  unsigned char* bytes = NULL;
  *size = 0;
  if (QXApproxModelSave(model, NULL, size, NULL) == 1 && (bytes = (unsigned char*)malloc(*size)) != NULL)
    CHECK_EQ_INT(QXApproxModelSave(model, bytes, size, NULL), 1);
  return bytes;
}

/* A constant output with accuracy evaluation asked for: the model is the constant one, which
   estimates nothing for an output of 5 (its spread is 0, below the resolution of 5), so it has
   no accuracy-evaluation feature and its estimates are refused with code 10, in anvil, in
   the copy anvil loads back and in qxmodel; an output of 0 has the estimate 0. */
static void constantOutputs(void) {
  static const char* const techniques[] = {"Auto", "GP", "HDAGP", "SGP"};
  static const double constants[] = {5.0, 0.0};
  typedef void* (*QxLoad)(const void*, int, void**);
  typedef int (*QxHasAE)(const void*, void**);
  typedef int (*QxCalcAE)(const void*, const double*, int, double*, int, void**);
  typedef int (*QxFree)(void*);
  QxLoad load;
  QxHasAE hasAE;
  QxCalcAE calcAE;
  QxFree release;
  double x[2 * 30], y[30];
  size_t t, c;
  int i;
  *(void**)&load = dlsym(qxmodel, "QXApproxModelMemoryLoad");
  *(void**)&hasAE = dlsym(qxmodel, "QXApproxModelHasAE");
  *(void**)&calcAE = dlsym(qxmodel, "QXApproxModelCalcAE");
  *(void**)&release = dlsym(qxmodel, "QXApproxModelFree");
  CHECK(load && hasAE && calcAE && release);
  if (!load || !hasAE || !calcAE || !release) return;
  for (i = 0; i < 30; ++i) {
    x[2 * i] = (i % 7) / 7.0;
    x[2 * i + 1] = (i % 5) / 5.0;
  }
  for (c = 0; c < sizeof constants / sizeof constants[0]; ++c)
    for (t = 0; t < sizeof techniques / sizeof techniques[0]; ++t) {
      const char* options[] = {"QXApprox/Technique", techniques[t], "QXApprox/AccuracyEvaluation", "on", NULL};
      const int expected = constants[c] == 0.0;
      const double at[2] = {0.3, 0.4};
      short code = 0, present = -1;
      double ae = -1.0;
      struct QXApproxModelImpl *model, *loaded;
      QXModelLoaderImpl* loader;
      QXErrorDescriptionImpl* error = NULL;
      unsigned char* saved;
      size_t size = 0;
      void* qx;
      for (i = 0; i < 30; ++i) y[i] = constants[c];
      model = trainSmall(30, x, y, options, &code);
      CHECK(model != NULL);
      if (!model) {
        fprintf(stderr, "  %s: code %d %s\n", techniques[t], code, check_error_text);
        continue;
      }
      saved = storedBytes(model, &size);
      CHECK(saved != NULL);
      loader = QXApproxModelLoaderNew();
      loaded = QXApproxModelLoaderLoad(loader, saved, size);
      CHECK(loaded != NULL);
      QXApproxModelLoaderFree(loader);
      qx = load(saved, (int)size, NULL);
      CHECK(qx != NULL);
      CHECK_EQ_INT(QXApproxModelHasFeature(model, QX_APPROX_FEATURE_ACCURACY_EVALUATION, &present, NULL), 1);
      CHECK_EQ_INT(present, expected);
      if (loaded) {
        CHECK_EQ_INT(QXApproxModelHasFeature(loaded, QX_APPROX_FEATURE_ACCURACY_EVALUATION, &present, NULL), 1);
        CHECK_EQ_INT(present, expected);
        QXApproxModelFree(loaded, NULL);
      }
      if (qx) {
        CHECK_EQ_INT(hasAE(qx, NULL), expected);
        CHECK_EQ_INT(calcAE(qx, at, 1, &ae, 1, NULL), expected);
        release(qx);
      }
      ae = -1.0;
      if (expected) {
        CHECK_EQ_INT(QXApproxModelCalcAE(model, at, 1, &ae, 1, NULL), 1);
        CHECK(ae == 0.0);
      } else {
        CHECK_EQ_INT(QXApproxModelCalcAE(model, at, 1, &ae, 1, &error), 0);
        check_error(error, 10, NULL);
        CHECK(ae == -1.0);
      }
      if (present != expected) fprintf(stderr, "  %s on the constant %g\n", techniques[t], constants[c]);
      free(saved);
      QXApproxModelFree(model, NULL);
    }
}

/* The feature and the estimates of a model at one point; the feature's answer. */
static int checkModelEstimates(const struct QXApproxModelImpl* m, int outputs) {
  static const double at[2] = {0.3, 0.4};
  QXErrorDescriptionImpl* error = NULL;
  double ae[3] = {-1.0, -1.0, -1.0};
  short present = -1;
  int ok;
  CHECK_EQ_INT(QXApproxModelHasFeature(m, QX_APPROX_FEATURE_ACCURACY_EVALUATION, &present, NULL), 1);
  ok = QXApproxModelCalcAE(m, at, 1, ae, 1, &error);
  checkEstimates(ok, error, present, ae, outputs, 3);
  return present;
}

/* Several outputs trained with accuracy evaluation on a 6 x 5 grid, output 0 constant (at
   5 or 0, or varying when the constant is NaN), output 1 varying unless every output is
   constant (then 0), output 2 varying. Without an estimate for the constant output a model
   offers none at all: trained with the outputs together, the GP, HDAGP, SGP and tensored
   GP models and the constant model of outputs all constant have no accuracy-evaluation
   feature and refuse the estimates with code 10 instead of answering NaN with success;
   trained one output at a time, a model offers estimates only when each output's model
   has one. The same holds for the copy anvil loads back (which saves the bytes it was
   read from) and in qxmodel. The same grids with every output varying keep the feature. */
static void partlyConstantOutputs(void) {
  typedef void* (*QxLoad)(const void*, int, void**);
  typedef int (*QxHasAE)(const void*, void**);
  typedef int (*QxCalcAE)(const void*, const double*, int, double*, int, void**);
  typedef int (*QxFree)(void*);
  struct Case {
    const char* technique;
    int outputs, dependent, allConstant;
    double constant;
    int expected; /* the feature, -1: either, with finite estimates */
  };
  static const struct Case cases[] = {
      {"GP", 2, 1, 0, 5.0, 0},    {"GP", 2, 1, 0, 0.0, 0},   {"GP", 3, 1, 0, 5.0, 0},    {"HDAGP", 2, 1, 0, 5.0, 0},
      {"HDAGP", 3, 1, 0, 0.0, 0}, {"SGP", 2, 1, 0, 5.0, 0},  {"SGP", 3, 1, 0, 0.0, 0},   {"TGP", 2, 1, 0, 5.0, 0},
      {"TGP", 3, 1, 0, 0.0, 0},   {"Auto", 2, 1, 0, 5.0, 0}, {"GP", 2, 1, 1, 5.0, 0},    {"SGP", 2, 1, 1, 5.0, 0},
      {"TGP", 2, 1, 1, 5.0, 0},   {"GP", 2, 0, 0, 5.0, 0},   {"GP", 3, 0, 0, 0.0, -1},   {"TGP", 2, 0, 0, 5.0, 0},
      {"TGP", 3, 0, 0, 0.0, -1},  {"GP", 3, 1, 0, NAN, 1},   {"HDAGP", 2, 1, 0, NAN, 1}, {"SGP", 2, 1, 0, NAN, 1},
      {"TGP", 3, 1, 0, NAN, 1},
  };
  QxLoad load;
  QxHasAE hasAE;
  QxCalcAE calcAE;
  QxFree release;
  double x[2 * 30], y[3 * 30];
  size_t c;
  int i, j, n;
  *(void**)&load = dlsym(qxmodel, "QXApproxModelMemoryLoad");
  *(void**)&hasAE = dlsym(qxmodel, "QXApproxModelHasAE");
  *(void**)&calcAE = dlsym(qxmodel, "QXApproxModelCalcAE");
  *(void**)&release = dlsym(qxmodel, "QXApproxModelFree");
  CHECK(load && hasAE && calcAE && release);
  if (!load || !hasAE || !calcAE || !release) return;
  for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    const struct Case* k = &cases[c];
    const char* options[] = {"QXApprox/Technique",
                             k->technique,
                             "QXApprox/AccuracyEvaluation",
                             "on",
                             "QXApprox/DependentOutputs",
                             k->dependent ? "True" : "False",
                             NULL};
    QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(NULL, NULL);
    QXOptionsManagerImpl* manager = NULL;
    QXErrorDescriptionImpl* error = NULL;
    struct QXApproxModelImpl *model, *loaded = NULL;
    QXModelLoaderImpl* loader;
    unsigned char *saved, *again = NULL;
    size_t size = 0, size2 = 0;
    const char* const* o;
    int present;
    void* qx;
    for (n = 0, j = 0; j < 5; ++j)
      for (i = 0; i < 6; ++i, ++n) {
        const double a = i / 5.0, b = j / 4.0;
        x[2 * n] = a;
        x[2 * n + 1] = b;
        y[k->outputs * n] = isnan(k->constant) ? cos(2.0 * a) * b : k->constant;
        y[k->outputs * n + 1] = k->allConstant ? 0.0 : sin(3.0 * a) + b * b;
        if (k->outputs > 2) y[k->outputs * n + 2] = a * b + 0.3 * a;
      }
    CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(builder, &manager), 1);
    for (o = options; *o; o += 2) CHECK_EQ_INT(QXOptionsManagerSetOption(manager, o[0], o[1]), 1);
    model = QXApproxBuilderAPIBuild(builder, 30, 2, (uint64_t)k->outputs, x, 2, 1, y, (uint64_t)k->outputs, 1, NULL, 0,
                                    0, NULL, 0, NULL, 0, NULL, 0, 0, "outputs", "", &error);
    CHECK_EQ_INT(QXApproxBuilderAPIFree(builder), 1);
    CHECK(model != NULL);
    if (!model) {
      check_error(error, 0, NULL);
      continue;
    }
    present = checkModelEstimates(model, k->outputs);
    if (k->expected >= 0) CHECK_EQ_INT(present, k->expected);
    if (k->expected >= 0 && present != k->expected)
      fprintf(stderr, "  %s, %d outputs, output 0 at %g, dependent %d, all constant %d: feature %d\n", k->technique,
              k->outputs, k->constant, k->dependent, k->allConstant, present);
    saved = storedBytes(model, &size);
    CHECK(saved != NULL);
    loader = QXApproxModelLoaderNew();
    if (saved) loaded = QXApproxModelLoaderLoad(loader, saved, size);
    QXApproxModelLoaderFree(loader);
    CHECK(loaded != NULL);
    if (loaded) {
      CHECK_EQ_INT(checkModelEstimates(loaded, k->outputs), present);
      again = storedBytes(loaded, &size2);
      CHECK(again != NULL && size2 == size && memcmp(again, saved, size) == 0);
      free(again);
      QXApproxModelFree(loaded, NULL);
    }
    qx = saved ? load(saved, (int)size, NULL) : NULL;
    CHECK(qx != NULL);
    if (qx) {
      static const double at[2] = {0.3, 0.4};
      double ae[3] = {-1.0, -1.0, -1.0};
      CHECK_EQ_INT(hasAE(qx, NULL), present);
      CHECK_EQ_INT(calcAE(qx, at, 1, ae, 1, NULL), present);
      for (i = 0; i < k->outputs; ++i) CHECK(present ? isfinite(ae[i]) && ae[i] >= 0.0 : ae[i] == -1.0);
      release(qx);
    }
    free(saved);
    QXApproxModelFree(model, NULL);
  }
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <libqxmodel>\n", argv[0]);
    return 2;
  }
  qxmodel = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!qxmodel) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  scaledSamples();
  sparseGPWithFewBasePoints();
  replicatedPointsWithSmallSpread();
  onePointSamples();
  copiesOfOnePoint();
  constantOutputs();
  partlyConstantOutputs();
  return check_summary();
}

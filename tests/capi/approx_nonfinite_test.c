/* Every technique evaluated where its inputs are not ordinary numbers, as a C caller meets
   them: a NaN input gives NaN values, gradients and accuracy estimates (status 1), an
   infinite one the value far from the data, and a finite input however far gives finite
   values, gradients and accuracy estimates. The samples are small, so the table is quick. */
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXApprox.h"
#include "check.h"
#include "check_error.h"

#define MAX_POINTS 64

/* A smooth function of one or two inputs, nearly flat, so that a linear continuation stays
   finite at 1e300. */
static double response(const double* x, int sizeX) {
  if (sizeX == 1) return 0.5 * sin(2.0 * x[0]) + 0.1 * x[0];
  if (sizeX == 2) return 0.3 * sin(2.0 * x[0]) + 0.2 * x[1] * x[1] + 0.1 * x[0] * x[1];
  return 0.3 * sin(2.0 * x[0]) + 0.2 * x[1] * x[1] + 0.1 * x[0] * x[2] + 0.4 * x[2];
}

/* How a technique answers the inputs of the table. */
enum {
  /* Values and estimates depend on every input. */
  PLAIN = 0,
  /* The trees route a NaN along their default direction: a finite value. */
  NAN_ROUTED = 1,
  /* A table: NaN off its points, far or not. */
  TABLE = 2,
  /* A piecewise-linear model of one varying input: NaN outside the training range. */
  RANGE = 3,
  /* A tensor model trained on x0 + x1 + x0 x1 (two inputs) or x0 + x1 + x2 + x0 x1 x2
     (three): affine along each input beyond its data, so multilinear in the inputs that
     lie beyond it (4 and 5 are kinds of the far table below). */
  PRODUCT = 6
};

static const struct Technique {
  const char* name;
  const char* options[8];
  int sizeX;
  /* The sample: a full 5 x 5 (or 12-point) grid, or the grid without some of its points. */
  int incomplete;
  int kind;
} techniques[] = {
    {"GP", {"QXApprox/Technique", "GP", "QXApprox/AccuracyEvaluation", "on", NULL}, 2, 0, PLAIN},
    {"HDA", {"QXApprox/Technique", "HDA", NULL}, 2, 0, PLAIN},
    {"HDAGP", {"QXApprox/Technique", "HDAGP", "QXApprox/AccuracyEvaluation", "on", NULL}, 2, 0, PLAIN},
    {"SGP", {"QXApprox/Technique", "SGP", "QXApprox/AccuracyEvaluation", "on", NULL}, 2, 0, PLAIN},
    {"RSM", {"QXApprox/Technique", "RSM", NULL}, 2, 0, PLAIN},
    {"PLA", {"QXApprox/Technique", "PLA", NULL}, 2, 0, PLAIN},
    {"PLA one input", {"QXApprox/Technique", "PLA", NULL}, 1, 0, RANGE},
    {"SPLT", {"QXApprox/Technique", "SPLT", NULL}, 1, 0, PLAIN},
    {"TA", {"QXApprox/Technique", "TA", NULL}, 2, 0, PLAIN},
    {"TA BSPL",
     {"QXApprox/Technique", "TA", "QXApprox/TensorFactors", "[[0, \"BSPL\"], [1, \"BSPL\"]]", NULL},
     2,
     0,
     PLAIN},
    {"iTA", {"QXApprox/Technique", "iTA", NULL}, 2, 1, PLAIN},
    {"TGP", {"QXApprox/Technique", "TGP", "QXApprox/AccuracyEvaluation", "on", NULL}, 2, 0, PLAIN},
    {"GBRT", {"QXApprox/Technique", "GBRT", "QXApprox/MaxParallel", "1", NULL}, 2, 0, NAN_ROUTED},
    {"TBL", {"QXApprox/Technique", "TBL", NULL}, 2, 0, TABLE},
};

static double productResponse(const double* x, int sizeX) {
  if (sizeX == 2) return x[0] + x[1] + x[0] * x[1];
  return x[0] + x[1] + x[2] + x[0] * x[1] * x[2];
}

/* The training sample of a technique: a 5 x 5 grid over [0, 1]^2 (without 3 of its points
   for an incomplete grid), a 3 x 3 x 3 grid over [0, 1]^3 (without 3 of its points), or 12
   points over [0, 1]; of the product response for a PRODUCT technique. */
static int makeSample(const struct Technique* t, double* x, double* y) {
  int n = 0, i, j;
  if (t->sizeX == 3) {
    for (i = 0; i < 27; ++i) {
      if (t->incomplete && i % 9 == 4) continue;
      x[3 * n] = (i % 3) / 2.0;
      x[3 * n + 1] = (i / 3 % 3) / 2.0;
      x[3 * n + 2] = (i / 9) / 2.0;
      y[n] = t->kind == PRODUCT ? productResponse(x + 3 * n, 3) : response(x + 3 * n, 3);
      ++n;
    }
    return n;
  }
  if (t->sizeX == 1) {
    for (i = 0; i < 12; ++i, ++n) {
      x[n] = i / 11.0;
      y[n] = response(x + n, 1);
    }
    return n;
  }
  for (j = 0; j < 5; ++j)
    for (i = 0; i < 5; ++i) {
      if (t->incomplete && (j * 5 + i) % 8 == 3) continue;
      x[2 * n] = i / 4.0;
      x[2 * n + 1] = j / 4.0;
      y[n] = t->kind == PRODUCT ? productResponse(x + 2 * n, 2) : response(x + 2 * n, 2);
      ++n;
    }
  return n;
}

static struct QXApproxModelImpl* train(const struct Technique* t) {
  double x[3 * MAX_POINTS], y[MAX_POINTS];
  const int n = makeSample(t, x, y);
  QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* manager = NULL;
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  const char* const* o;
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(builder, &manager), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(manager, "QXApprox/Deterministic", "on"), 1);
  for (o = t->options; o[0]; o += 2) CHECK_EQ_INT(QXOptionsManagerSetOption(manager, o[0], o[1]), 1);
  model = QXApproxBuilderAPIBuild(builder, (uint64_t)n, (uint64_t)t->sizeX, 1, x, (uint64_t)t->sizeX, 1, y, 1, 1, NULL,
                                  0, 0, NULL, 0, NULL, 0, NULL, 0, 0, t->name, "", &error);
  CHECK(model != NULL);
  if (!model) {
    fprintf(stderr, "  %s: training failed\n", t->name);
    check_error(error, 0, NULL);
  }
  QXApproxBuilderAPIFree(builder);
  return model;
}

/* The inputs of the table, for the first input of the point (the others at 0.5). */
enum { AT_NAN, AT_PLUS_INF, AT_MINUS_INF, AT_PLUS_FAR, AT_MINUS_FAR };
static const struct {
  const char* name;
  int at;
} inputs[] = {
    {"NaN", AT_NAN}, {"+inf", AT_PLUS_INF}, {"-inf", AT_MINUS_INF}, {"1e300", AT_PLUS_FAR}, {"-1e300", AT_MINUS_FAR}};

static double inputValue(int at) {
  switch (at) {
    case AT_NAN:
      return NAN;
    case AT_PLUS_INF:
      return INFINITY;
    case AT_MINUS_INF:
      return -INFINITY;
    case AT_PLUS_FAR:
      return 1e300;
    default:
      return -1e300;
  }
}

#define REPORT(cond, what)                                                                           \
  do {                                                                                               \
    CHECK(cond);                                                                                     \
    if (!(cond)) fprintf(stderr, "  %s, input %d = %s: %s\n", t->name, input, inputs[k].name, what); \
  } while (0)

static void checkModel(const struct Technique* t, const struct QXApproxModelImpl* model) {
  size_t k;
  short hasAE = 0;
  int input, j;
  CHECK_EQ_INT(QXApproxModelHasFeature(model, QX_APPROX_FEATURE_ACCURACY_EVALUATION, &hasAE, NULL), 1);
  for (input = 0; input < t->sizeX; ++input)
    for (k = 0; k < sizeof inputs / sizeof inputs[0]; ++k) {
      const int at = inputs[k].at;
      double x[2] = {0.5, 0.5}, f = 0.0, g[2] = {0.0, 0.0}, ae = 0.0, aeg[2] = {0.0, 0.0};
      int gradientFinite = 1, aeGradientFinite = 1;
      x[input] = inputValue(at);
      CHECK_EQ_INT(QXApproxModelCalcF(model, x, 1, &f, 1, NULL), 1);
      CHECK_EQ_INT(QXApproxModelCalcGrad(model, x, 1, g, 1, QX_APPROX_GRAD_F_MAJOR, NULL), 1);
      for (j = 0; j < t->sizeX; ++j) gradientFinite = gradientFinite && isfinite(g[j]);
      if (hasAE) {
        CHECK_EQ_INT(QXApproxModelCalcAE(model, x, 1, &ae, 1, NULL), 1);
        CHECK_EQ_INT(QXApproxModelCalcAEGrad(model, x, 1, aeg, 1, QX_APPROX_GRAD_F_MAJOR, NULL), 1);
        for (j = 0; j < t->sizeX; ++j) aeGradientFinite = aeGradientFinite && isfinite(aeg[j]);
      }
      if (t->kind == TABLE || (t->kind == RANGE && at != AT_NAN)) {
        REPORT(isnan(f), "value off the table or range");
        continue;
      }
      if (at == AT_NAN) {
        if (t->kind == NAN_ROUTED) {
          REPORT(isfinite(f), "routed value");
        } else {
          REPORT(isnan(f), "value");
        }
        /* The derivatives by the NaN input (piecewise-constant models have NaN gradients
           everywhere). */
        REPORT(isnan(g[input]), "gradient");
        if (hasAE) {
          REPORT(isnan(ae), "accuracy estimate");
          REPORT(isnan(aeg[input]), "accuracy estimate gradient");
        }
      } else if (at == AT_PLUS_INF || at == AT_MINUS_INF) {
        REPORT(!isnan(f), "far-field value");
        if (hasAE) REPORT(isnan(ae) || ae >= 0.0, "accuracy estimate");
      } else {
        REPORT(isfinite(f), "value");
        if (t->kind != NAN_ROUTED) REPORT(gradientFinite, "gradient");
        if (hasAE) {
          REPORT(isfinite(ae) && ae >= 0.0, "accuracy estimate");
          REPORT(aeGradientFinite, "accuracy estimate gradient");
        }
      }
    }
}

/* Every technique of three inputs (splines: of the first) at points near the largest
   double, where the normalized inputs, their squares or their distances to the training
   points overflow: a value is finite or +-infinity, never NaN; an accuracy estimate is
   finite or +infinity, never NaN and never 0 this far from the data. At an infinite input
   a model that continues a non-zero slope gives the infinity of the sign its values take
   far along that input. The calls succeed; the derivatives there are not promised to be
   numbers. */
enum {
  /* The value at an infinite first input is +-infinity: a trend or a linear continuation
     of non-zero slope. */
  SLOPED = 4,
  /* SLOPED, and linear far from the data: the value over the first input tends to one
     slope, which it keeps up to the largest double. */
  LINEAR = 5
};

static const struct Technique farTechniques[] = {
    {"GP", {"QXApprox/Technique", "GP", "QXApprox/AccuracyEvaluation", "on", NULL}, 3, 0, PLAIN},
    {"GP linear trend",
     {"QXApprox/Technique", "GP", "QXApprox/GPTrendType", "Linear", "QXApprox/AccuracyEvaluation", "on", NULL},
     3,
     0,
     SLOPED},
    {"GP quadratic trend",
     {"QXApprox/Technique", "GP", "QXApprox/GPTrendType", "Quadratic", "QXApprox/AccuracyEvaluation", "on", NULL},
     3,
     0,
     SLOPED},
    {"HDA", {"QXApprox/Technique", "HDA", NULL}, 3, 0, PLAIN},
    {"HDAGP", {"QXApprox/Technique", "HDAGP", "QXApprox/AccuracyEvaluation", "on", NULL}, 3, 0, PLAIN},
    {"SGP", {"QXApprox/Technique", "SGP", "QXApprox/AccuracyEvaluation", "on", NULL}, 3, 0, PLAIN},
    {"TGP", {"QXApprox/Technique", "TGP", "QXApprox/AccuracyEvaluation", "on", NULL}, 3, 0, PLAIN},
    {"RSM", {"QXApprox/Technique", "RSM", NULL}, 3, 0, LINEAR},
    {"RSM quadratic", {"QXApprox/Technique", "RSM", "QXApprox/RSMType", "Quadratic", NULL}, 3, 0, SLOPED},
    {"PLA", {"QXApprox/Technique", "PLA", NULL}, 3, 0, LINEAR},
    {"TA", {"QXApprox/Technique", "TA", NULL}, 3, 0, LINEAR},
    {"iTA", {"QXApprox/Technique", "iTA", NULL}, 3, 1, LINEAR},
    {"GBRT", {"QXApprox/Technique", "GBRT", "QXApprox/MaxParallel", "1", NULL}, 3, 0, PLAIN},
    {"SPLT", {"QXApprox/Technique", "SPLT", NULL}, 1, 0, PLAIN},
};

/* The points; a model of one input reads the first coordinate. "squares" marks the points
   where two coordinates overflow at once in a sum of squares: the squared distances to
   the training points, or the norm of a trend's regressors. */
static const struct {
  const char* name;
  double x[3];
  int squares;
} farPoints[] = {
    {"(9.77e307, 0.2, -0.3)", {9.77e307, 0.2, -0.3}, 0},
    {"(-1.7e308, 1.7e308, 0.1)", {-1.7e308, 1.7e308, 0.1}, 1},
    {"(3e154, 0.1, 0.2)", {3e154, 0.1, 0.2}, 0},
    {"(1e154, 1e154, 0.5)", {1e154, 1e154, 0.5}, 1},
    {"(DBL_MAX, 0.5, 0.5)", {DBL_MAX, 0.5, 0.5}, 0},
    {"(-DBL_MAX, 0.5, 0.5)", {-DBL_MAX, 0.5, 0.5}, 0},
    {"(0.5, 0.5, DBL_MAX)", {0.5, 0.5, DBL_MAX}, 0},
    {"(DBL_MAX, -DBL_MAX, DBL_MAX)", {DBL_MAX, -DBL_MAX, DBL_MAX}, 1},
    {"(1e300, 0.5, 0.5)", {1e300, 0.5, 0.5}, 0},
    {"(+inf, 0.2, -0.3)", {INFINITY, 0.2, -0.3}, 0},
    {"(-inf, 0.2, -0.3)", {-INFINITY, 0.2, -0.3}, 0},
};

#define FAR_REPORT(cond, what, value)                                                 \
  do {                                                                                \
    CHECK(cond);                                                                      \
    if (!(cond))                                                                      \
      fprintf(stderr, "  %s at %s%s: %s %g\n", t->name, farPoints[k].name,            \
              farPoints[k].squares ? " (two overflowing squares)" : "", what, value); \
  } while (0)

static void checkFarModel(const struct Technique* t, const struct QXApproxModelImpl* model) {
  size_t k;
  short hasAE = 0;
  CHECK_EQ_INT(QXApproxModelHasFeature(model, QX_APPROX_FEATURE_ACCURACY_EVALUATION, &hasAE, NULL), 1);
  for (k = 0; k < sizeof farPoints / sizeof farPoints[0]; ++k) {
    const double* x = farPoints[k].x;
    const int infinite = isinf(x[0]);
    double f = 0.0, g[3], ae = 0.0, aeg[3];
    CHECK_EQ_INT(QXApproxModelCalcF(model, x, 1, &f, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcGrad(model, x, 1, g, 1, QX_APPROX_GRAD_F_MAJOR, NULL), 1);
    FAR_REPORT(!isnan(f), "value", f);
    if (infinite && (t->kind == SLOPED || t->kind == LINEAR)) {
      /* The infinity of the sign the values take far along that input (there the leading
         term of the trend decides it). */
      double large[3], fLarge = NAN;
      memcpy(large, x, sizeof large);
      large[0] = copysign(1e150, x[0]);
      CHECK_EQ_INT(QXApproxModelCalcF(model, large, 1, &fLarge, 1, NULL), 1);
      FAR_REPORT(isinf(f) && isfinite(fLarge) && f == copysign(INFINITY, fLarge), "value", f);
    }
    if (t->kind == LINEAR && !infinite && fabs(x[0]) > 1e300 && fabs(x[1]) <= 1.0 && fabs(x[2]) <= 1.0) {
      /* Far along the first input alone, where its normalized value or the model's own
         coordinates overflow: the slope found at 1e300 (the others as at the point), or
         the infinity that slope overflows to. */
      double near[3], fNear = NAN, expected;
      memcpy(near, x, sizeof near);
      near[0] = copysign(1e300, x[0]);
      CHECK_EQ_INT(QXApproxModelCalcF(model, near, 1, &fNear, 1, NULL), 1);
      expected = fNear / near[0] * x[0];
      if (isinf(expected))
        FAR_REPORT(f == expected, "value", f);
      else
        FAR_REPORT(fabs(f - expected) <= 1e-9 * fabs(expected), "value", f);
    }
    if (!hasAE) continue;
    CHECK_EQ_INT(QXApproxModelCalcAE(model, x, 1, &ae, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcAEGrad(model, x, 1, aeg, 1, QX_APPROX_GRAD_F_MAJOR, NULL), 1);
    if (infinite)
      FAR_REPORT(isnan(ae) || ae > 0.0, "accuracy estimate", ae);
    else
      FAR_REPORT(!isnan(ae) && ae > 0.0, "accuracy estimate", ae);
  }
}

/* The batch calls give the point calls' bits at the far points, repeated so that the
   batch spans several blocks of the block-wise evaluations. */
static void checkFarBatch(const struct Technique* t, const struct QXApproxModelImpl* model) {
  enum { P = sizeof farPoints / sizeof farPoints[0], COPIES = 7 };
  double xs[3 * P * COPIES], batch[P * COPIES], point;
  size_t k, q;
  short hasAE = 0;
  int mode;
  CHECK_EQ_INT(QXApproxModelHasFeature(model, QX_APPROX_FEATURE_ACCURACY_EVALUATION, &hasAE, NULL), 1);
  for (q = 0; q < P * COPIES; ++q) memcpy(xs + 3 * q, farPoints[q % P].x, sizeof farPoints[0].x);
  for (mode = 0; mode < (hasAE ? 2 : 1); ++mode) {
    CHECK_EQ_INT(QXApproxModelBatchCalc(model, mode ? "AE" : "F", P * COPIES, xs, 3, 1, batch, 1, 1, 1, NULL), 1);
    for (q = 0; q < P * COPIES; ++q) {
      k = q % P;
      point = NAN;
      if (mode)
        CHECK_EQ_INT(QXApproxModelCalcAE(model, farPoints[k].x, 1, &point, 1, NULL), 1);
      else
        CHECK_EQ_INT(QXApproxModelCalcF(model, farPoints[k].x, 1, &point, 1, NULL), 1);
      FAR_REPORT(memcmp(&point, batch + q, sizeof point) == 0 || (isnan(point) && isnan(batch[q])),
                 mode ? "batch accuracy estimate" : "batch value", batch[q]);
    }
  }
}

static void farInputs(void) {
  size_t i;
  for (i = 0; i < sizeof farTechniques / sizeof farTechniques[0]; ++i) {
    struct QXApproxModelImpl* model = train(&farTechniques[i]);
    if (!model) continue;
    checkFarModel(&farTechniques[i], model);
    checkFarBatch(&farTechniques[i], model);
    QXApproxModelFree(model, NULL);
  }
}

/* Tensor models whose sample has a product of inputs, far out in two or three inputs at
   once: the products of their factors' regressors overflow there, whether or not the
   model's value does. */
static const struct Technique productTechniques[] = {
    {"TA", {"QXApprox/Technique", "TA", NULL}, 2, 0, PRODUCT},
    {"TA LR factors",
     {"QXApprox/Technique", "TA", "QXApprox/TensorFactors", "[[0, \"LR\"], [1, \"LR\"]]", NULL},
     2,
     0,
     PRODUCT},
    {"iTA", {"QXApprox/Technique", "iTA", NULL}, 2, 1, PRODUCT},
    {"TA", {"QXApprox/Technique", "TA", NULL}, 3, 0, PRODUCT},
    {"TA LR factors",
     {"QXApprox/Technique", "TA", "QXApprox/TensorFactors", "[[0, \"LR\"], [1, \"LR\"], [2, \"LR\"]]", NULL},
     3,
     0,
     PRODUCT},
    {"iTA", {"QXApprox/Technique", "iTA", NULL}, 3, 1, PRODUCT},
};

/* The points of a model of two inputs beside its grid below: where it once answered NaN
   (its true value 1e308 at the first), one where its products overflow to +inf, and one
   input beyond the far field with the other at a point of the data, where the derivative
   by that other input once was the slope far inside the far field (2^600, not 1e308). */
static const double productPoints[][2] = {{1e154, 1e154},  {1e170, 1e170},   {1e200, 1e154},  {1e154, 1e200},
                                          {4.2e180, 1e154}, {-1e200, 1e154}, {1.7e308, 1e154}, {1e200, 1e200},
                                          {0.5, 7e307},     {0.5, 1.7e308},  {0.3, 1e308},    {1e308, 0.3},
                                          {-0.5, 1e308}};
/* Every input at one of these values: 7^2 or 7^3 points. */
static const double productGrid[] = {0.5, 1e200, -1e200, 1e308, DBL_MAX, -DBL_MAX, 1e154};
enum {
  PRODUCT_PAIRS = sizeof productPoints / sizeof productPoints[0],
  PRODUCT_GRID = sizeof productGrid / sizeof productGrid[0],
  MOST_PRODUCT_POINTS = PRODUCT_PAIRS + PRODUCT_GRID * PRODUCT_GRID * PRODUCT_GRID
};

static int productPointList(int sizeX, double* xs) {
  const int count = sizeX == 2 ? PRODUCT_GRID * PRODUCT_GRID : PRODUCT_GRID * PRODUCT_GRID * PRODUCT_GRID;
  int n = 0, i, j;
  if (sizeX == 2)
    for (; n < PRODUCT_PAIRS; ++n) memcpy(xs + 2 * n, productPoints[n], sizeof productPoints[n]);
  for (i = 0; i < count; ++i, ++n) {
    int rest = i;
    for (j = 0; j < sizeX; ++j, rest /= PRODUCT_GRID) xs[sizeX * n + j] = productGrid[rest % PRODUCT_GRID];
  }
  return n;
}

/* A product of doubles held as a fraction and a binary exponent of its own. */
struct Wide {
  double fraction;
  long exponent;
};

static void wideTimes(struct Wide* w, double v) {
  int e = 0;
  const double fraction = frexp(v, &e);
  w->exponent += e;
  w->fraction = frexp(w->fraction * fraction, &e);
  w->exponent += e;
}

/* The model's value at x (component -1), or its derivative by input `component`, from the
   model at ordinary points alone: with F the inputs beyond 1e6 and s_j = +-1e6 of x_j's
   sign, the sum over the sets S within F of the mixed difference over S at the corners of
   s_j or 2 s_j (the other inputs as at x) times the product of r_j = x_j / s_j - 1 over S;
   the model and its derivatives are multilinear in the inputs beyond its data. The terms
   are held as wide products and summed against the largest exponent among them, top: the
   sum is *sum 2^top, their magnitudes add up to *size 2^top. */
static void multilinearValue(const struct QXApproxModelImpl* model, int sizeX, const double* x, int component,
                             double* sum, double* size, long* top) {
  struct Wide terms[8];
  int far[3], k = 0, S, T, i;
  double corner[3];
  for (i = 0; i < sizeX; ++i)
    if (fabs(x[i]) > 1e6) far[k++] = i;
  for (S = 0; S < 1 << k; ++S) {
    double difference = 0.0, magnitude = 0.0;
    for (T = 0; T < 1 << k; ++T) {
      int parity = 0;
      double f = NAN, g[3];
      if ((T & ~S) != 0) continue;
      memcpy(corner, x, sizeof corner[0] * (size_t)sizeX);
      for (i = 0; i < k; ++i) {
        corner[far[i]] = copysign((T >> i & 1) ? 2e6 : 1e6, x[far[i]]);
        parity ^= (S >> i & 1) && !(T >> i & 1);
      }
      if (component < 0) {
        CHECK_EQ_INT(QXApproxModelCalcF(model, corner, 1, &f, 1, NULL), 1);
      } else {
        CHECK_EQ_INT(QXApproxModelCalcGrad(model, corner, 1, g, 1, QX_APPROX_GRAD_F_MAJOR, NULL), 1);
        f = g[component];
      }
      difference += parity ? -f : f;
      magnitude += fabs(f);
    }
    /* A derivative by an input beyond the data is constant along that input: its
       difference there is rounding, which the product of the r_j would blow up. */
    if (component >= 0 && S != 0 && fabs(difference) <= 1e-12 * magnitude) difference = 0.0;
    terms[S].fraction = difference;
    terms[S].exponent = 0;
    wideTimes(terms + S, 1.0);
    for (i = 0; i < k; ++i)
      if (S >> i & 1) wideTimes(terms + S, fabs(x[far[i]]) / 1e6 - 1.0);
  }
  *top = LONG_MIN;
  for (S = 0; S < 1 << k; ++S)
    if (terms[S].fraction != 0.0 && terms[S].exponent > *top) *top = terms[S].exponent;
  if (*top == LONG_MIN) *top = 0;
  *sum = *size = 0.0;
  for (S = 0; S < 1 << k; ++S) {
    const double term = ldexp(terms[S].fraction, (int)(terms[S].exponent - *top));
    *sum += term;
    *size += fabs(term);
  }
}

#define PRODUCT_REPORT(cond, what, value)                                                                       \
  do {                                                                                                          \
    CHECK(cond);                                                                                                \
    if (!(cond))                                                                                                \
      fprintf(stderr, "  %s of %d inputs at (%g, %g, %g): %s %.17g\n", t->name, t->sizeX, x[0], x[1],           \
              t->sizeX == 3 ? x[2] : 0.0, what, value);                                                         \
  } while (0)

/* A finite input gives the model's value: never NaN, the infinity of its sign where it
   overflows, the value itself (to 1e-12 of the sum of its terms) where it does not; its
   derivatives likewise (to 1e-9); the batch gives the point calls' bits, the points
   repeated so that it spans several blocks. */
static void checkProductModel(const struct Technique* t, const struct QXApproxModelImpl* model) {
  enum { COPIES = 3 };
  static double xs[3 * MOST_PRODUCT_POINTS * COPIES], values[MOST_PRODUCT_POINTS], batch[MOST_PRODUCT_POINTS * COPIES];
  const int n = productPointList(t->sizeX, xs);
  int p;
  for (p = 0; p < n; ++p) {
    const double* x = xs + t->sizeX * p;
    double f = NAN, g[3], sum, size, scaled;
    long top;
    int j;
    CHECK_EQ_INT(QXApproxModelCalcF(model, x, 1, &f, 1, NULL), 1);
    CHECK_EQ_INT(QXApproxModelCalcGrad(model, x, 1, g, 1, QX_APPROX_GRAD_F_MAJOR, NULL), 1);
    values[p] = f;
    PRODUCT_REPORT(!isnan(f), "value", f);
    multilinearValue(model, t->sizeX, x, -1, &sum, &size, &top);
    /* Within 1e-9 of the largest double either answer holds. */
    scaled = ldexp(fabs(sum), (int)(top - DBL_MAX_EXP));
    if (scaled > 1.0 + 1e-9) {
      PRODUCT_REPORT(f == copysign(INFINITY, sum), "value beyond the doubles", f);
    } else if (scaled < 1.0 - 1e-9) {
      PRODUCT_REPORT(isfinite(f) && fabs(ldexp(f, (int)-top) - sum) <= 1e-12 * size, "value", f);
    }
    /* The spline factors on the full grid reproduce the sample's product closely: there
       the value is the response's own, 1e308. */
    if (t->sizeX == 2 && p == 0 && strcmp(t->name, "TA") == 0)
      PRODUCT_REPORT(fabs(f - 1e308) <= 1e-12 * 1e308, "value", f);
    /* The derivatives likewise: the continuation of those at ordinary points, or the
       infinity of its sign where it overflows. */
    for (j = 0; j < t->sizeX; ++j) {
      multilinearValue(model, t->sizeX, x, j, &sum, &size, &top);
      scaled = ldexp(fabs(sum), (int)(top - DBL_MAX_EXP));
      if (scaled > 1.0 + 1e-9) {
        PRODUCT_REPORT(g[j] == copysign(INFINITY, sum), "derivative beyond the doubles", g[j]);
      } else if (scaled < 1.0 - 1e-9) {
        PRODUCT_REPORT(isfinite(g[j]) && fabs(ldexp(g[j], (int)-top) - sum) <= 1e-9 * size, "derivative", g[j]);
      }
    }
  }
  for (p = 1; p < COPIES; ++p) memcpy(xs + p * n * t->sizeX, xs, sizeof xs[0] * (size_t)(n * t->sizeX));
  CHECK_EQ_INT(QXApproxModelBatchCalc(model, "F", (size_t)(n * COPIES), xs, (size_t)t->sizeX, 1, batch, 1, 1, 1, NULL),
               1);
  for (p = 0; p < n * COPIES; ++p) {
    const double* x = xs + t->sizeX * p;
    PRODUCT_REPORT(memcmp(batch + p, values + p % n, sizeof batch[0]) == 0 || (isnan(batch[p]) && isnan(values[p % n])),
                   "batch value", batch[p]);
  }
}

static void productInputs(void) {
  size_t i;
  for (i = 0; i < sizeof productTechniques / sizeof productTechniques[0]; ++i) {
    struct QXApproxModelImpl* model = train(&productTechniques[i]);
    if (!model) continue;
    checkProductModel(&productTechniques[i], model);
    QXApproxModelFree(model, NULL);
  }
}

/* A piecewise-linear model continues linearly everywhere outside the hull of its points:
   the borehole function on 50 points of its eight inputs, at points of the input box that
   lie beyond several hull facets at once (the search of a simplex once gave NaN there, at
   the points 1575, 3569, 4687 and 4792 of the sequence below). */
static unsigned lcgState;
static double lcgUniform(void) {
  lcgState = lcgState * 1103515245u + 12345u;
  return (lcgState >> 8) / 16777216.0;
}

static double borehole(const double* v) {
  const double l = log(v[1] / v[0]);
  return 2.0 * 3.14159265358979323846 * v[2] * (v[3] - v[5]) /
         (l * (1.0 + 2.0 * v[6] * v[2] / (l * v[0] * v[0] * v[7]) + v[2] / v[4]));
}

static void piecewiseLinearOutsideHull(void) {
  enum { D = 8, N = 50 };
  static const double lo[D] = {0.05, 100, 63070, 990, 63.1, 700, 1120, 9855},
                      hi[D] = {0.15, 50000, 115600, 1110, 116, 820, 1680, 12045};
  static const int checked[] = {1575, 3569, 4687, 4792, 0, 1, 2, 3, 2500};
  double x[D * N], y[N], p[D];
  QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* manager = NULL;
  struct QXApproxModelImpl* model;
  int i, j;
  size_t k;
  lcgState = 2024u;
  for (i = 0; i < N; ++i) {
    for (j = 0; j < D; ++j) x[D * i + j] = lo[j] + (hi[j] - lo[j]) * lcgUniform();
    y[i] = borehole(x + D * i);
  }
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(builder, &manager), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(manager, "QXApprox/Technique", "PLA"), 1);
  model = QXApproxBuilderAPIBuild(builder, N, D, 1, x, D, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, "pla",
                                  "", NULL);
  CHECK(model != NULL);
  QXApproxBuilderAPIFree(builder);
  if (!model) return;
  for (k = 0; k < sizeof checked / sizeof checked[0]; ++k) {
    double f = NAN;
    lcgState = 2024u;
    for (i = 0; i < D * N; ++i) lcgUniform();
    for (i = 0; i <= checked[k]; ++i)
      for (j = 0; j < D; ++j) p[j] = lo[j] + (hi[j] - lo[j]) * lcgUniform();
    CHECK_EQ_INT(QXApproxModelCalcF(model, p, 1, &f, 1, NULL), 1);
    CHECK(isfinite(f));
    if (!isfinite(f)) fprintf(stderr, "  borehole point %d: %g\n", checked[k], f);
  }
  QXApproxModelFree(model, NULL);
}

int main(int argc, char** argv) {
  size_t i;
  if (argc > 1 && strcmp(argv[1], "far") == 0) {
    farInputs();
    productInputs();
    return check_summary();
  }
  piecewiseLinearOutsideHull();
  for (i = 0; i < sizeof techniques / sizeof techniques[0]; ++i) {
    struct QXApproxModelImpl* model = train(&techniques[i]);
    if (!model) continue;
    checkModel(&techniques[i], model);
    QXApproxModelFree(model, NULL);
  }
  return check_summary();
}

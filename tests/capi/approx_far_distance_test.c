/* Gaussian-process models evaluated at finite points so far from their data that the
   squares of two or more input distances overflow: the kernel there is 0, so the value
   falls back to the trend or mean (finite or infinite, never NaN) and the accuracy estimate
   to the prior variance, positive (finite or +inf, never NaN, never 0: the model is not
   exact infinitely far from its points) and no smaller than the estimate between the
   training points, where the data explain part of the variance. The tensored and sparse models of three inputs
   train on a 5 x 5 x 5 grid, the data-fusion models of two inputs on a 7 x 7 low- and a
   4 x 4 high-fidelity grid. Along rays from the origin, farther still, a Gaussian process
   with a polynomial trend is that polynomial: its finite value up to where the value
   itself overflows, the infinity of its leading term's sign beyond. */
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXApprox.h"
#include "anvil/QXDF.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"

enum { kMaxInputs = 3, kMaxPoints = 4 };

static double response3(const double* x) { return sin(2.0 * x[0]) + 0.5 * x[1] * x[2] + 0.3 * x[2]; }

static double high2(const double* x) { return sin(3.0 * x[0]) + x[1] * x[1]; }
static double low2(const double* x) { return 0.8 * high2(x) + 0.2 * x[0] - 0.1; }

/* A k x k grid of [0, 1]^2 into x (row by row) and the response at its points into y. */
static void squareGrid(int k, double (*response)(const double*), double* x, double* y) {
  int i, j, n;
  for (n = 0, j = 0; j < k; ++j)
    for (i = 0; i < k; ++i, ++n) {
      x[2 * n] = i / (k - 1.0);
      x[2 * n + 1] = j / (k - 1.0);
      y[n] = response(x + 2 * n);
    }
}

/* Value and estimate of one point: NaN in neither, the estimate positive and at least the
   estimate near the data. */
static void checkPoint(const char* name, const double* x, int inputs, double f, double ae, double aeNear,
                       const double* g, const double* aeg) {
  int ok = !isnan(f) && !isnan(ae) && ae > 0.0 && ae >= aeNear, j;
  for (j = 0; g && j < inputs; ++j) ok = ok && !isnan(g[j]);
  for (j = 0; aeg && j < inputs; ++j) ok = ok && !isnan(aeg[j]);
  CHECK(ok);
  if (!ok) {
    fprintf(stderr, "  %s at (%g", name, x[0]);
    for (j = 1; j < inputs; ++j) fprintf(stderr, ", %g", x[j]);
    fprintf(stderr, "): F %g, AE %g (%g near the data)", f, ae, aeNear);
    for (j = 0; g && j < inputs; ++j) fprintf(stderr, ", dF/dx%d %g", j, g[j]);
    for (j = 0; aeg && j < inputs; ++j) fprintf(stderr, ", dAE/dx%d %g", j, aeg[j]);
    fprintf(stderr, "\n");
  }
}

static const struct {
  const char* name;
  const char* options[8];
  double points[kMaxPoints][kMaxInputs];
  int count;
} approxCases[] = {
    {"TGP [[0,1],[2]]",
     {"QXApprox/Technique", "TGP", "QXApprox/TensorFactors", "[[0,1],[2]]", "QXApprox/AccuracyEvaluation", "on", NULL},
     {{1e200, -1e200, 0.2}, {1e154, -1e154, 0.2}, {1e300, 1e300, 1e300}},
     3},
    {"SGP of 40 base points",
     {"QXApprox/Technique", "SGP", "QXApprox/SGPNumberOfBasePoints", "40", "QXApprox/AccuracyEvaluation", "on", NULL},
     {{1e200, -1e200, 0.2}, {1e300, 1e300, 1e300}, {1e154, -1e154, 0.2}},
     3},
    {"GP",
     {"QXApprox/Technique", "GP", "QXApprox/AccuracyEvaluation", "on", NULL},
     {{1e200, -1e200, 0.2}, {1e154, -1e154, 0.2}, {1e300, 1e300, 1e300}},
     3},
};

static void approxTechniques(void) {
  double x[125 * 3], y[125];
  size_t c;
  int i, j, k, n = 0;
  for (k = 0; k < 5; ++k)
    for (j = 0; j < 5; ++j)
      for (i = 0; i < 5; ++i, ++n) {
        x[3 * n] = i / 4.0;
        x[3 * n + 1] = j / 4.0;
        x[3 * n + 2] = k / 4.0;
        y[n] = response3(x + 3 * n);
      }
  for (c = 0; c < sizeof approxCases / sizeof approxCases[0]; ++c) {
    QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(NULL, NULL);
    QXOptionsManagerImpl* manager = NULL;
    struct QXApproxModelImpl* model;
    const char* const* o;
    int p;
    CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(builder, &manager), 1);
    CHECK_EQ_INT(QXOptionsManagerSetOption(manager, "QXApprox/Deterministic", "on"), 1);
    for (o = approxCases[c].options; o[0]; o += 2) CHECK_EQ_INT(QXOptionsManagerSetOption(manager, o[0], o[1]), 1);
    model = QXApproxBuilderAPIBuild(builder, 125, 3, 1, x, 3, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0,
                                    approxCases[c].name, "", NULL);
    QXApproxBuilderAPIFree(builder);
    CHECK(model != NULL);
    if (!model) {
      fprintf(stderr, "  %s: training failed\n", approxCases[c].name);
      continue;
    }
    static const double between[3] = {0.37, 0.61, 0.13};
    double aeNear = NAN;
    CHECK_EQ_INT(QXApproxModelCalcAE(model, between, 1, &aeNear, 1, NULL), 1);
    for (p = 0; p < approxCases[c].count; ++p) {
      const double* at = approxCases[c].points[p];
      double f = NAN, ae = NAN, g[3] = {NAN, NAN, NAN}, aeg[3] = {NAN, NAN, NAN};
      CHECK_EQ_INT(QXApproxModelCalcF(model, at, 1, &f, 1, NULL), 1);
      CHECK_EQ_INT(QXApproxModelCalcAE(model, at, 1, &ae, 1, NULL), 1);
      CHECK_EQ_INT(QXApproxModelCalcGrad(model, at, 1, g, 1, QX_APPROX_GRAD_F_MAJOR, NULL), 1);
      CHECK_EQ_INT(QXApproxModelCalcAEGrad(model, at, 1, aeg, 1, QX_APPROX_GRAD_F_MAJOR, NULL), 1);
      checkPoint(approxCases[c].name, at, 3, f, ae, aeNear, g, aeg);
    }
    QXApproxModelFree(model, NULL);
  }
}

static const char* const fusionTechniques[] = {"VFGP", "SVFGP", "MFGP"};
static const double fusionPoints[][2] = {{1e154, -1e154}, {1e200, 1e200}, {-1e300, 1e300}, {1e300, -1e300}};

static void fusionTechniquesOfTwoFidelities(void) {
  double xl[49 * 2], yl[49], xh[16 * 2], yh[16];
  size_t t, p;
  squareGrid(7, low2, xl, yl);
  squareGrid(4, high2, xh, yh);
  for (t = 0; t < sizeof fusionTechniques / sizeof fusionTechniques[0]; ++t) {
    QXDFBuilderAPI* b = QXDFBuilderAPINew(NULL, NULL);
    QXOptionsManagerImpl* m = NULL;
    struct QXDFModelImpl* model = NULL;
    _QXDFSample s[2] = {{49, xl, 2, 1, yl, 1, 1, NULL, 0, NULL, 0, 0}, {16, xh, 2, 1, yh, 1, 1, NULL, 0, NULL, 0, 0}};
    CHECK_EQ_INT(QXDFBuilderAPIGetOptionsManager(b, &m), 1);
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXDF/Technique", fusionTechniques[t]), 1);
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXDF/AccuracyEvaluation", "True"), 1);
    model = QXDFBuilderAPIBuildBySample(b, 2, 1, 2, s, NULL, NULL, NULL);
    QXDFBuilderAPIFree(b);
    CHECK(model != NULL);
    if (!model) {
      fprintf(stderr, "  %s: training failed\n", fusionTechniques[t]);
      continue;
    }
    static const double between[2] = {0.37, 0.61};
    double aeNear = NAN;
    CHECK_EQ_INT(QXDFModelCalcAE(model, between, 1, &aeNear, 1, NULL), 1);
    for (p = 0; p < sizeof fusionPoints / sizeof fusionPoints[0]; ++p) {
      double f = NAN, ae = NAN, g[2] = {NAN, NAN};
      CHECK_EQ_INT(QXDFModelCalcF(model, fusionPoints[p], 1, &f, 1, NULL), 1);
      CHECK_EQ_INT(QXDFModelCalcAE(model, fusionPoints[p], 1, &ae, 1, NULL), 1);
      CHECK_EQ_INT(QXDFModelCalcGrad(model, fusionPoints[p], 1, g, 2, 0, NULL), 1);
      checkPoint(fusionTechniques[t], fusionPoints[p], 2, f, ae, aeNear, g, NULL);
    }
    QXDFModelFree(model, NULL);
  }
}

static double trendResponse(const double* x) { return 0.3 * sin(2.0 * x[0]) + 0.2 * x[1] * x[1] + 0.1 * x[0] * x[1]; }

/* The rays x = t d, t from `from` to `to` (count points, evenly spaced in log t). */
static const struct {
  const char* trend;
  int degree;
  double direction[2];
  double from, to;
  int count;
} trendRays[] = {
    {"Quadratic", 2, {1.0, 1.0}, 1e140, 2.5e154, 7200},
    {"Quadratic", 2, {-1.0, 0.5}, 1e140, 1e155, 2000},
    {"Linear", 1, {1.0, 1.0}, 1e300, DBL_MAX, 2000},
    {"Linear", 1, {1.0, -0.5}, 1e300, DBL_MAX, 2000},
};

static double valueAlong(const struct QXApproxModelImpl* model, const double* direction, double t) {
  double x[2], f = NAN;
  x[0] = t * direction[0];
  x[1] = t * direction[1];
  CHECK_EQ_INT(QXApproxModelCalcF(model, x, 1, &f, 1, NULL), 1);
  return f;
}

/* Gaussian processes with a linear or a quadratic trend on a 7 x 7 grid of [0, 1]^2: at t
   = 1e6 the kernel has vanished and the value along a ray is the trend's polynomial in t,
   A t^2 + B t + C, found from the values at t = 1e6, 2e6 and 3e6. Far beyond, the model's
   value is that polynomial (to the rounding of those values) while it is below the largest
   double, and the infinity of the leading coefficient's sign once it is above (within 1e-6
   of the largest double either answer holds); the batch gives the point calls' bits. */
static void polynomialTrendsAlongRays(void) {
  static double xs[2 * 7200], batch[7200], point[7200];
  double x[49 * 2], y[49];
  size_t r;
  squareGrid(7, trendResponse, x, y);
  for (r = 0; r < sizeof trendRays / sizeof trendRays[0]; ++r) {
    const double* d = trendRays[r].direction;
    const double h = 1e6;
    QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(NULL, NULL);
    QXOptionsManagerImpl* manager = NULL;
    struct QXApproxModelImpl* model;
    double f1, f2, f3, A, B, C, lead;
    int k, bad = 0, batchBad = 0;
    CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(builder, &manager), 1);
    CHECK_EQ_INT(QXOptionsManagerSetOption(manager, "QXApprox/Deterministic", "on"), 1);
    CHECK_EQ_INT(QXOptionsManagerSetOption(manager, "QXApprox/Technique", "GP"), 1);
    CHECK_EQ_INT(QXOptionsManagerSetOption(manager, "QXApprox/GPTrendType", trendRays[r].trend), 1);
    model = QXApproxBuilderAPIBuild(builder, 49, 2, 1, x, 2, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, "gp",
                                    "", NULL);
    QXApproxBuilderAPIFree(builder);
    CHECK(model != NULL);
    if (!model) continue;
    f1 = valueAlong(model, d, h);
    f2 = valueAlong(model, d, 2.0 * h);
    f3 = valueAlong(model, d, 3.0 * h);
    A = trendRays[r].degree == 2 ? (f3 - 2.0 * f2 + f1) / (2.0 * h * h) : 0.0;
    B = (f2 - f1) / h - 3.0 * A * h;
    C = f1 - A * h * h - B * h;
    lead = trendRays[r].degree == 2 ? A : B;
    CHECK(isfinite(lead) && lead != 0.0);
    for (k = 0; k < trendRays[r].count; ++k) {
      const double t = trendRays[r].from * pow(trendRays[r].to / trendRays[r].from, k / (trendRays[r].count - 1.0));
      const double f = valueAlong(model, d, t);
      /* The leading term against the largest double; the others are below 1e-130 of it. */
      const double scaled = fabs(lead) * (trendRays[r].degree == 2 ? t * (t / DBL_MAX) : t / DBL_MAX);
      int ok = 1;
      if (scaled > 1.0 + 1e-6) {
        ok = f == copysign(INFINITY, lead);
      } else if (scaled < 1.0 - 1e-6) {
        const double expected = (A * t + B) * t + C;
        ok = isfinite(f) && fabs(f - expected) <= 1e-6 * fabs(expected);
      }
      if (!ok && ++bad <= 3)
        fprintf(stderr, "  GP %s trend at %.6g (%g, %g): %.17g, the trend %.17g\n", trendRays[r].trend, t, d[0], d[1],
                f, (A * t + B) * t + C);
      xs[2 * k] = t * d[0];
      xs[2 * k + 1] = t * d[1];
      point[k] = f;
    }
    CHECK_EQ_INT(bad, 0);
    CHECK_EQ_INT(QXApproxModelBatchCalc(model, "F", (size_t)trendRays[r].count, xs, 2, 1, batch, 1, 1, 1, NULL), 1);
    for (k = 0; k < trendRays[r].count; ++k)
      batchBad += memcmp(batch + k, point + k, sizeof batch[0]) != 0 && !(isnan(batch[k]) && isnan(point[k]));
    CHECK_EQ_INT(batchBad, 0);
    if (bad || batchBad)
      fprintf(stderr, "  GP %s trend along (%g, %g): %d of %d points wrong, %d batch values differ\n",
              trendRays[r].trend, d[0], d[1], bad, trendRays[r].count, batchBad);
    QXApproxModelFree(model, NULL);
  }
}

int main(void) {
  approxTechniques();
  fusionTechniquesOfTwoFidelities();
  polynomialTrendsAlongRays();
  return check_summary();
}

/* Problems of the Schittkowski collection (numbers 201 to 394 of "More Test Examples for
   Nonlinear Programming Codes", as published) that showed the verdict's rules: each with
   its gradient, its published start and its optimum. Starts other than the published one
   (at or beside the minimizer) are the tests' own. */
#ifndef ANVIL_TESTS_CAPI_OPT_TP_PROBLEMS_H
#define ANVIL_TESTS_CAPI_OPT_TP_PROBLEMS_H

#include <math.h>

#include "../../bench/opt/hs/HSProblems.h"

/* TP212: (4 (x0 + x1))^2 + (4 (x0 + x1) + (x0 - x1) ((x0 - 2)^2 + x1^2 - 1))^2 from (2, 0);
   f* = 0 at (0, 0). */
static double tp212_f(int n, const double* x) {
  const double a = 4 * (x[0] + x[1]), q = (x[0] - 2) * (x[0] - 2) + x[1] * x[1] - 1, b = a + (x[0] - x[1]) * q;
  (void)n;
  return a * a + b * b;
}
static void tp212_g(int n, const double* x, double* g) {
  const double a = 4 * (x[0] + x[1]), q = (x[0] - 2) * (x[0] - 2) + x[1] * x[1] - 1, b = a + (x[0] - x[1]) * q;
  (void)n;
  g[0] = 8 * a + 2 * b * (4 + q + (x[0] - x[1]) * 2 * (x[0] - 2));
  g[1] = 8 * a + 2 * b * (4 - q + (x[0] - x[1]) * 2 * x[1]);
}
static void tp212_start(int n, double* x) {
  (void)n;
  x[0] = 2, x[1] = 0;
}

/* TP213: (10 (x0 - x1)^2 + (x0 - 1)^2)^4 from (3, 1); f* = 0 at (1, 1). */
static double tp213_f(int n, const double* x) {
  const double s = 10 * (x[0] - x[1]) * (x[0] - x[1]) + (x[0] - 1) * (x[0] - 1);
  (void)n;
  return s * s * s * s;
}
static void tp213_g(int n, const double* x, double* g) {
  const double s = 10 * (x[0] - x[1]) * (x[0] - x[1]) + (x[0] - 1) * (x[0] - 1), s3 = 4 * s * s * s;
  (void)n;
  g[0] = s3 * (20 * (x[0] - x[1]) + 2 * (x[0] - 1));
  g[1] = s3 * (-20 * (x[0] - x[1]));
}
static void tp213_start(int n, double* x) {
  (void)n;
  x[0] = 3, x[1] = 1;
}

/* TP240: (x0 - x1 + x2)^2 + (-x0 + x1 + x2)^2 + (x0 + x1 - x2)^2 from (100, -1, 2.5); f* = 0
   at 0. */
static double tp240_f(int n, const double* x) {
  const double r0 = x[0] - x[1] + x[2], r1 = -x[0] + x[1] + x[2], r2 = x[0] + x[1] - x[2];
  (void)n;
  return r0 * r0 + r1 * r1 + r2 * r2;
}
static void tp240_g(int n, const double* x, double* g) {
  const double r0 = x[0] - x[1] + x[2], r1 = -x[0] + x[1] + x[2], r2 = x[0] + x[1] - x[2];
  (void)n;
  g[0] = 2 * (r0 - r1 + r2), g[1] = 2 * (-r0 + r1 + r2), g[2] = 2 * (r0 + r1 - r2);
}
static void tp240_start(int n, double* x) {
  (void)n;
  x[0] = 100, x[1] = -1, x[2] = 2.5;
}

/* TP246: 100 (x2 - ((x0 + x1) / 2)^2)^2 + (1 - x0)^2 + (1 - x1)^2 from (-1.2, 2, 0); f* = 0
   at (1, 1, 1). */
static double tp246_f(int n, const double* x) {
  const double m = (x[0] + x[1]) / 2, r = x[2] - m * m;
  (void)n;
  return 100 * r * r + (1 - x[0]) * (1 - x[0]) + (1 - x[1]) * (1 - x[1]);
}
static void tp246_g(int n, const double* x, double* g) {
  const double m = (x[0] + x[1]) / 2, r = x[2] - m * m;
  (void)n;
  g[0] = -200 * r * m - 2 * (1 - x[0]), g[1] = -200 * r * m - 2 * (1 - x[1]), g[2] = 200 * r;
}
static void tp246_start(int n, double* x) {
  (void)n;
  x[0] = -1.2, x[1] = 2, x[2] = 0;
}

/* TP264: x0^2 + x1^2 + 2 x2^2 + x3^2 - 5 x0 - 5 x1 - 21 x2 + 7 x3 with
     8 - x0^2 - x1^2 - x2^2 - x3^2 - x0 + x1 - x2 + x3 >= 0,
     9 - x0^2 - 2 x1^2 - x2^2 - 2 x3^2 + x0 + x3 >= 0,
     5 - 2 x0^2 - x1^2 - x2^2 - 2 x0 + x1 + x3 >= 0,
   from 0; f* = -44 at (0, 1, 2, -1), where all three hold. */
static double tp264_f(int n, const double* x) {
  (void)n;
  return x[0] * x[0] + x[1] * x[1] + 2 * x[2] * x[2] + x[3] * x[3] - 5 * x[0] - 5 * x[1] - 21 * x[2] + 7 * x[3];
}
static void tp264_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 2 * x[0] - 5, g[1] = 2 * x[1] - 5, g[2] = 4 * x[2] - 21, g[3] = 2 * x[3] + 7;
}
static void tp264_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = 8 - x[0] * x[0] - x[1] * x[1] - x[2] * x[2] - x[3] * x[3] - x[0] + x[1] - x[2] + x[3];
  c[1] = 9 - x[0] * x[0] - 2 * x[1] * x[1] - x[2] * x[2] - 2 * x[3] * x[3] + x[0] + x[3];
  c[2] = 5 - 2 * x[0] * x[0] - x[1] * x[1] - x[2] * x[2] - 2 * x[0] + x[1] + x[3];
}
static void tp264_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = -2 * x[0] - 1, j[1] = -2 * x[1] + 1, j[2] = -2 * x[2] - 1, j[3] = -2 * x[3] + 1;
  j[4] = -2 * x[0] + 1, j[5] = -4 * x[1], j[6] = -2 * x[2], j[7] = -4 * x[3] + 1;
  j[8] = -4 * x[0] - 2, j[9] = -2 * x[1] + 1, j[10] = -2 * x[2], j[11] = 1;
}
static void tp264_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = 0;
}
static void tp_at_least_0(int m, double* l, double* u) {
  for (int i = 0; i < m; ++i) l[i] = 0, u[i] = HS_INF;
}

/* TP288: the extended Powell singular function of 20 variables, sum over i < 5 of
   (x_i + 10 x_{i+5})^2 + 5 (x_{i+10} - x_{i+15})^2 + (x_{i+5} - 2 x_{i+10})^4
   + 10 (x_i - x_{i+15})^4, from 3 (five), -1 (five), 0 (five), 1 (five); f* = 0 at 0. */
static double tp288_f(int n, const double* x) {
  double f = 0;
  (void)n;
  for (int i = 0; i < 5; ++i) {
    const double a = x[i] + 10 * x[i + 5], b = x[i + 10] - x[i + 15], c = x[i + 5] - 2 * x[i + 10],
                 d = x[i] - x[i + 15];
    f += a * a + 5 * b * b + c * c * c * c + 10 * d * d * d * d;
  }
  return f;
}
static void tp288_g(int n, const double* x, double* g) {
  (void)n;
  for (int i = 0; i < 5; ++i) {
    const double a = x[i] + 10 * x[i + 5], b = x[i + 10] - x[i + 15], c = x[i + 5] - 2 * x[i + 10],
                 d = x[i] - x[i + 15];
    g[i] = 2 * a + 40 * d * d * d;
    g[i + 5] = 20 * a + 4 * c * c * c;
    g[i + 10] = 10 * b - 8 * c * c * c;
    g[i + 15] = -10 * b - 40 * d * d * d;
  }
}
static void tp288_start(int n, double* x) {
  (void)n;
  for (int i = 0; i < 5; ++i) x[i] = 3, x[i + 5] = -1, x[i + 10] = 0, x[i + 15] = 1;
}

/* TP289: 1 - exp(-sum x_i^2 / 60) of 30 variables from x_i = (-1)^(i+1) (1 + (i+1) / 30); f* =
   0 at 0. */
static double tp289_f(int n, const double* x) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += x[i] * x[i];
  return -expm1(-s / 60);
}
static void tp289_g(int n, const double* x, double* g) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += x[i] * x[i];
  for (int i = 0; i < n; ++i) g[i] = exp(-s / 60) * x[i] / 30;
}
static void tp289_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = (i % 2 == 0 ? -1 : 1) * (1 + (i + 1) / 30.0);
}

/* TP308: (x0^2 + x1^2 + x0 x1)^2 + sin^2 x0 + cos^2 x1 from (3, 0.1); f* = 0.773199 at
   (-0.155437, 0.694564). */
static double tp308_f(int n, const double* x) {
  const double u = x[0] * x[0] + x[1] * x[1] + x[0] * x[1], s = sin(x[0]), c = cos(x[1]);
  (void)n;
  return u * u + s * s + c * c;
}
static void tp308_g(int n, const double* x, double* g) {
  const double u = x[0] * x[0] + x[1] * x[1] + x[0] * x[1];
  (void)n;
  g[0] = 2 * u * (2 * x[0] + x[1]) + sin(2 * x[0]);
  g[1] = 2 * u * (2 * x[1] + x[0]) - sin(2 * x[1]);
}
static void tp308_start(int n, double* x) {
  (void)n;
  x[0] = 3, x[1] = 0.1;
}

static const HSProblem kTP212 = {"TP212", 2, tp212_f, tp212_g, hs_free, tp212_start, 0.0, HS_NO_CONSTRAINTS};
static const HSProblem kTP213 = {"TP213", 2, tp213_f, tp213_g, hs_free, tp213_start, 0.0, HS_NO_CONSTRAINTS};
static const HSProblem kTP240 = {"TP240", 3, tp240_f, tp240_g, hs_free, tp240_start, 0.0, HS_NO_CONSTRAINTS};
static const HSProblem kTP246 = {"TP246", 3, tp246_f, tp246_g, hs_free, tp246_start, 0.0, HS_NO_CONSTRAINTS};
static const HSProblem kTP264 = {"TP264", 4,       tp264_f,       tp264_g, hs_free, tp264_start, -44.0, 3,
                                 tp264_c, tp264_j, tp_at_least_0, 0,       0};
static const HSProblem kTP288 = {"TP288", 20, tp288_f, tp288_g, hs_free, tp288_start, 0.0, HS_NO_CONSTRAINTS};
static const HSProblem kTP289 = {"TP289", 30, tp289_f, tp289_g, hs_free, tp289_start, 0.0, HS_NO_CONSTRAINTS};
static const HSProblem kTP308 = {"TP308", 2, tp308_f, tp308_g, hs_free, tp308_start, 0.77319906, HS_NO_CONSTRAINTS};

#endif

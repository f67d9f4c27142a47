/* Set G: bounded multimodal problems with known global minima (six-hump camel, Branin,
   Hartmann-3, Hartmann-6, Shekel-5), each with its analytic gradient, started at the middle
   of its box. Included by HSProblems.h after set N. */
#ifndef ANVIL_BENCH_HS_SET_G_H
#define ANVIL_BENCH_HS_SET_G_H

#include <math.h>

/* Sets x to the centre of the box [l, u], one coordinate at a time. Camel and Branin call it with
   their limits repeated in local arrays, because a start callback receives only n and x; Hartmann
   and Shekel-5 write their midpoints, 0.5 and 5, directly. */
static void hs_g_middle(int n, double* x, const double* l, const double* u) {
  for (int i = 0; i < n; ++i) x[i] = 0.5 * (l[i] + u[i]);
}

/* Six-hump camel on [−3, 3] × [−2, 2]: f* = −1.031628453489877 at ±(0.0898, −0.7126). */
static double hs_camel_f(int n, const double* x) {
  (void)n;
  const double a = x[0] * x[0], b = x[1] * x[1];
  /* Every term is unchanged when both coordinates flip sign, x0 x1 included, which is why the
     minima come as a ± pair. */
  return (4 - 2.1 * a + a * a / 3) * a + x[0] * x[1] + (-4 + 4 * b) * b;
}
static void hs_camel_g(int n, const double* x, double* g) {
  (void)n;
  /* Term-by-term derivative of 4x0² − 2.1x0⁴ + x0⁶/3 + x0 x1, the expanded x0 part of hs_camel_f. */
  g[0] = 8 * x[0] - 8.4 * x[0] * x[0] * x[0] + 2 * pow(x[0], 5) + x[1];
  g[1] = x[0] - 8 * x[1] + 16 * x[1] * x[1] * x[1];
}
static void hs_camel_bounds(int n, double* l, double* u) {
  (void)n;
  l[0] = -3, u[0] = 3, l[1] = -2, u[1] = 2;
}
/* The limits must stay equal to those in hs_camel_bounds. The middle is (0, 0), a saddle: f = 0
   and both gradient entries vanish, so first derivatives alone give no direction from here. */
static void hs_camel_start(int n, double* x) {
  const double l[2] = {-3, -2}, u[2] = {3, 2};
  hs_g_middle(n, x, l, u);
}

/* Branin on [−5, 10] × [0, 15]: f* = 5/(4π) at (−π, 12.275), (π, 2.275), (9.42478, 2.475). */
static double hs_branin_f(int n, const double* x) {
  (void)n;
  const double pi = 3.14159265358979323846, b = 5.1 / (4 * pi * pi), c = 5 / pi, t = 1 / (8 * pi);
  /* r is zero at the listed minima. At (π, 2.275), b x0² = 1.275 and c x0 = 5, so r = 2.275 −
     1.275 + 5 − 6 = 0; the cosine is −1 and f = 10t = 5/(4π). */
  const double r = x[1] - b * x[0] * x[0] + c * x[0] - 6;
  return r * r + 10 * (1 - t) * cos(x[0]) + 10;
}
static void hs_branin_g(int n, const double* x, double* g) {
  (void)n;
  const double pi = 3.14159265358979323846, b = 5.1 / (4 * pi * pi), c = 5 / pi, t = 1 / (8 * pi);
  const double r = x[1] - b * x[0] * x[0] + c * x[0] - 6;
  /* Chain rule through r, whose x0 derivative is −2b x0 + c; the constants must match those in
     hs_branin_f. */
  g[0] = 2 * r * (-2 * b * x[0] + c) - 10 * (1 - t) * sin(x[0]);
  g[1] = 2 * r;
}
static void hs_branin_bounds(int n, double* l, double* u) {
  (void)n;
  l[0] = -5, u[0] = 10, l[1] = 0, u[1] = 15;
}
/* Gives (2.5, 7.5); the limits repeat hs_branin_bounds. */
static void hs_branin_start(int n, double* x) {
  const double l[2] = {-5, 0}, u[2] = {10, 15};
  hs_g_middle(n, x, l, u);
}

/* Hartmann functions −Σ αᵢ exp(−Σⱼ Aᵢⱼ (xⱼ − Pᵢⱼ)²) on the unit cube. */
static const double hs_hartmann_alpha[4] = {1.0, 1.2, 3.0, 3.2};
/* One row per exponential term, one column per variable; all rows use the same weights as the
   six-variable tables. */
static const double hs_hartmann3_a[4][3] = {{3, 10, 30}, {0.1, 10, 35}, {3, 10, 30}, {0.1, 10, 35}};
static const double hs_hartmann3_p[4][3] = {
    {0.3689, 0.1170, 0.2673}, {0.4699, 0.4387, 0.7470}, {0.1091, 0.8732, 0.5547}, {0.0381, 0.5743, 0.8828}};
static const double hs_hartmann6_a[4][6] = {
    {10, 3, 17, 3.5, 1.7, 8}, {0.05, 10, 17, 0.1, 8, 14}, {3, 3.5, 1.7, 10, 17, 8}, {17, 8, 0.05, 10, 0.1, 14}};
static const double hs_hartmann6_p[4][6] = {{0.1312, 0.1696, 0.5569, 0.0124, 0.8283, 0.5886},
                                            {0.2329, 0.4135, 0.8307, 0.3736, 0.1004, 0.9991},
                                            {0.2348, 0.1451, 0.3522, 0.2883, 0.3047, 0.6650},
                                            {0.4047, 0.8828, 0.8732, 0.5743, 0.1091, 0.0381}};
/* Shared by both Hartmann sizes. The value is always returned; the gradient is written only when g
   is not NULL. a and p are 4 × n tables flattened by rows, so n must equal their column count. */
static double hs_hartmann_eval(int n, const double* x, double* g, const double* a, const double* p) {
  double f = 0;
  if (g)
    for (int j = 0; j < n; ++j) g[j] = 0;
  for (int i = 0; i < 4; ++i) {
    double s = 0;
    for (int j = 0; j < n; ++j) {
      /* With n = 3, i = 2, j = 1 this reads p[7], the 0.8732 of the third row. */
      const double d = x[j] - p[i * n + j];
      s += a[i * n + j] * d * d;
    }
    const double e = hs_hartmann_alpha[i] * exp(-s);
    f -= e;
    /* The minus of −Σ and the minus in the exponent cancel, so the contribution is positive. */
    if (g)
      for (int j = 0; j < n; ++j) g[j] += e * 2 * a[i * n + j] * (x[j] - p[i * n + j]);
  }
  return f;
}
static double hs_hartmann3_f(int n, const double* x) {
  return hs_hartmann_eval(n, x, NULL, &hs_hartmann3_a[0][0], &hs_hartmann3_p[0][0]);
}
static void hs_hartmann3_g(int n, const double* x, double* g) {
  hs_hartmann_eval(n, x, g, &hs_hartmann3_a[0][0], &hs_hartmann3_p[0][0]);
}
static double hs_hartmann6_f(int n, const double* x) {
  return hs_hartmann_eval(n, x, NULL, &hs_hartmann6_a[0][0], &hs_hartmann6_p[0][0]);
}
static void hs_hartmann6_g(int n, const double* x, double* g) {
  hs_hartmann_eval(n, x, g, &hs_hartmann6_a[0][0], &hs_hartmann6_p[0][0]);
}
static void hs_unit_bounds(int n, double* l, double* u) {
  for (int i = 0; i < n; ++i) l[i] = 0, u[i] = 1;
}
static void hs_unit_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = 0.5;
}

/* Shekel-5 on [0, 10]⁴: f* = −10.1531996790582 at (4, 4, 4, 4). */
static const double hs_shekel_beta[5] = {0.1, 0.2, 0.2, 0.4, 0.4};
static const double hs_shekel_c[5][4] = {{4, 4, 4, 4}, {1, 1, 1, 1}, {8, 8, 8, 8}, {6, 6, 6, 6}, {3, 7, 3, 7}};
/* Same scheme as hs_hartmann_eval: a NULL g asks for the value alone. The table of centres has
   four columns, so n may not exceed 4. */
static double hs_shekel_eval(int n, const double* x, double* g) {
  double f = 0;
  if (g)
    for (int j = 0; j < n; ++j) g[j] = 0;
  for (int i = 0; i < 5; ++i) {
    /* Starting from the positive beta keeps s at 0.1 or more, so 1 / s is finite even on a centre.
       At (4, 4, 4, 4) the first term alone gives −10. */
    double s = hs_shekel_beta[i];
    for (int j = 0; j < n; ++j) s += (x[j] - hs_shekel_c[i][j]) * (x[j] - hs_shekel_c[i][j]);
    f -= 1 / s;
    if (g)
      for (int j = 0; j < n; ++j) g[j] += 2 * (x[j] - hs_shekel_c[i][j]) / (s * s);
  }
  return f;
}
static double hs_shekel_f(int n, const double* x) { return hs_shekel_eval(n, x, NULL); }
static void hs_shekel_g(int n, const double* x, double* g) { hs_shekel_eval(n, x, g); }
static void hs_shekel_bounds(int n, double* l, double* u) {
  for (int i = 0; i < n; ++i) l[i] = 0, u[i] = 10;
}
/* (5, 5, 5, 5) is equally far from the centres (4, 4, 4, 4) and (6, 6, 6, 6), with squared
   distance 4 to each. */
static void hs_shekel_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = 5;
}

/* HS_NO_CONSTRAINTS stands where the rows of set N give the constraint count and callbacks. */
static const HSProblem hs_set_g[] = {
    {"CAMEL6", 2, hs_camel_f, hs_camel_g, hs_camel_bounds, hs_camel_start, -1.031628453489877, HS_NO_CONSTRAINTS},
    {"BRANIN", 2, hs_branin_f, hs_branin_g, hs_branin_bounds, hs_branin_start, 0.39788735772973816, HS_NO_CONSTRAINTS},
    {"HART3", 3, hs_hartmann3_f, hs_hartmann3_g, hs_unit_bounds, hs_unit_start, -3.86278214782076, HS_NO_CONSTRAINTS},
    {"HART6", 6, hs_hartmann6_f, hs_hartmann6_g, hs_unit_bounds, hs_unit_start, -3.32236801141551, HS_NO_CONSTRAINTS},
    {"SHEKEL5", 4, hs_shekel_f, hs_shekel_g, hs_shekel_bounds, hs_shekel_start, -10.1531996790582, HS_NO_CONSTRAINTS},
};
static const int hs_set_g_count = (int)(sizeof(hs_set_g) / sizeof(hs_set_g[0]));

#endif

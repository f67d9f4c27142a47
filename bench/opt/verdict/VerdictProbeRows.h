/* Verdict rows of shapes that try its rules from other sides than the shapes and scale rows:
   a kink across the path to the minimum, kinks that fall along their own line or end at a
   bound, a shallow ray beside a kink, a steep held entry beside a long slope, slopes that
   flatten without a minimum, a sum of absolute values of affine terms, and Rosenbrock's valley with one variable in
   other units. Included by VerdictRows.h, which lists them (VERDICT_PROBE_PROBLEMS) among its problems. Plain C. */
#ifndef ANVIL_BENCH_VERDICT_PROBE_ROWS_H
#define ANVIL_BENCH_VERDICT_PROBE_ROWS_H

#include "../hs/HSProblems.h"

/* The problem of a base with its variable k in the solver's units y_k = x_k / a: the
   gradient's entry is a times the base's, its bounds and start 1 / a times. Bounds only. */
#define VERDICT_PROBE_UNITS(tag, base, k, a)               \
  static double tag##_f(int n, const double* y) {          \
    double x[HS_MAX_DIM];                                  \
    for (int i = 0; i < n; ++i) x[i] = y[i];               \
    x[k] *= (a);                                           \
    return base##_f(n, x);                                 \
  }                                                        \
  static void tag##_g(int n, const double* y, double* g) { \
    double x[HS_MAX_DIM];                                  \
    for (int i = 0; i < n; ++i) x[i] = y[i];               \
    x[k] *= (a);                                           \
    base##_g(n, x, g);                                     \
    g[k] *= (a);                                           \
  }                                                        \
  static void tag##_bounds(int n, double* l, double* u) {  \
    base##_bounds(n, l, u);                                \
    if (l[k] > -HS_INF) l[k] /= (a);                       \
    if (u[k] < HS_INF) u[k] /= (a);                        \
  }                                                        \
  static void tag##_start(int n, double* y) {              \
    base##_start(n, y);                                    \
    y[k] /= (a);                                           \
  }

/* (x0 - 3)^2 + (x1 - 3)^2 + 100 max(0, x0 - 2 x1 + 1) on [-10, 10]^2 from (8, -2): the
   larger of two smooth functions, crossing along a line off the axes that the path to the
   minimum crosses; f* = 0 at (3, 3), off the kink. */
static double verdict_cross_f(int n, const double* x) {
  const double a = x[0] - 3, b = x[1] - 3, l = x[0] - 2 * x[1] + 1;
  (void)n;
  return a * a + b * b + (l > 0 ? 100 * l : 0);
}
static void verdict_cross_g(int n, const double* x, double* g) {
  const double l = x[0] - 2 * x[1] + 1;
  (void)n;
  g[0] = 2 * (x[0] - 3) + (l > 0 ? 100 : 0), g[1] = 2 * (x[1] - 3) - (l > 0 ? 200 : 0);
}
static void verdict_cross_bounds(int n, double* l, double* u) {
  for (int i = 0; i < n; ++i) l[i] = -10, u[i] = 10;
}
static void verdict_cross_start(int n, double* x) {
  (void)n;
  x[0] = 8, x[1] = -2;
}

/* |x0 + x1 - 1| - 0.1 x1 on [-5, 5]^2 from 0: a kink along a line off the axes on which f
   falls to the box's corner, f* = -0.5 at (-4, 5). */
static double verdict_kinkray_f(int n, const double* x) {
  (void)n;
  return fabs(x[0] + x[1] - 1) - 0.1 * x[1];
}
static void verdict_kinkray_g(int n, const double* x, double* g) {
  const double s = x[0] + x[1] - 1 >= 0 ? 1 : -1;
  (void)n;
  g[0] = s, g[1] = s - 0.1;
}
static void verdict_kinkray_bounds(int n, double* l, double* u) {
  for (int i = 0; i < n; ++i) l[i] = -5, u[i] = 5;
}

/* |x0 - x1| + 0.3 x1 with x0 in [-5, 5] and x1 in [0, 5], from (4, 1): a kink off the axes
   that falls to a bound, where its minimum f* = 0 lies, at (0, 0). */
static double verdict_boundkink_f(int n, const double* x) {
  (void)n;
  return fabs(x[0] - x[1]) + 0.3 * x[1];
}
static void verdict_boundkink_g(int n, const double* x, double* g) {
  const double s = x[0] - x[1] >= 0 ? 1 : -1;
  (void)n;
  g[0] = s, g[1] = 0.3 - s;
}
static void verdict_boundkink_bounds(int n, double* l, double* u) {
  (void)n;
  l[0] = -5, u[0] = 5, l[1] = 0, u[1] = 5;
}
static void verdict_boundkink_start(int n, double* x) {
  (void)n;
  x[0] = 4, x[1] = 1;
}

/* |x0 - 0.3| + 1e-3 x1 with x0 in [-5, 5] and x1 >= -1000, from (-1, 0): a shallow ray
   beside a kink, down to the bound of x1; f* = -1 at (0.3, -1000). */
static double verdict_absray_f(int n, const double* x) {
  (void)n;
  return fabs(x[0] - 0.3) + 1e-3 * x[1];
}
static void verdict_absray_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = x[0] - 0.3 >= 0 ? 1 : -1, g[1] = 1e-3;
}
static void verdict_absray_bounds(int n, double* l, double* u) {
  hs_free(n, l, u);
  l[0] = -5, u[0] = 5, l[1] = -1000;
}
static void verdict_absray_start(int n, double* x) {
  (void)n;
  x[0] = -1, x[1] = 0;
}

/* (x0 - 1)^2 + (x1 - 1e4)^2 / 2e4 + 1e8 x2 with x0 in [-10, 10], x1, x2 >= 0, from 0: the
   steep entry of x2 is held by its bound from the start on, beside a slope of x1 that
   flattens only 1e4 away; f* = 0 at (1, 1e4, 0). */
static double verdict_heldslope_f(int n, const double* x) {
  const double a = x[0] - 1, b = x[1] - 1e4;
  (void)n;
  return a * a + b * b / 2e4 + 1e8 * x[2];
}
static void verdict_heldslope_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 2 * (x[0] - 1), g[1] = (x[1] - 1e4) / 1e4, g[2] = 1e8;
}
static void verdict_heldslope_bounds(int n, double* l, double* u) {
  hs_free(n, l, u);
  l[0] = -10, u[0] = 10, l[1] = 0, l[2] = 0;
}

/* -atan(x0) + (x1 - 1)^2, free, from 0: the slope flattens like 1 / x0^2 without a minimum,
   f tends to -pi / 2 (no design is within the rule of it before x0 = 1e5). */
static double verdict_atan_f(int n, const double* x) {
  (void)n;
  return -atan(x[0]) + (x[1] - 1) * (x[1] - 1);
}
static void verdict_atan_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = -1 / (1 + x[0] * x[0]), g[1] = 2 * (x[1] - 1);
}

/* -log(1 + x0^2) + (x1 - 1)^2, free, from (1, 0): a gradient that falls like 1 / x0 while f
   falls without bound (f* is -infinity). */
static double verdict_log_f(int n, const double* x) {
  (void)n;
  return -log(1 + x[0] * x[0]) + (x[1] - 1) * (x[1] - 1);
}
static void verdict_log_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = -2 * x[0] / (1 + x[0] * x[0]), g[1] = 2 * (x[1] - 1);
}
static void verdict_log_start(int n, double* x) {
  (void)n;
  x[0] = 1, x[1] = 0;
}

/* 10 |x0 + x1 - 1| + x0 with x0 >= 0, from (0, 0): a kink along a line off the axes on
   which f falls to the bound, f* = 0 at (0, 1); every point of the line off the bound has
   gradients 1 + 10 t, 10 t (t in [-1, 1]), none of them 0. */
static double verdict_l1line_f(int n, const double* x) {
  (void)n;
  return 10 * fabs(x[0] + x[1] - 1) + x[0];
}
static void verdict_l1line_g(int n, const double* x, double* g) {
  const double s = x[0] + x[1] - 1 >= 0 ? 10 : -10;
  (void)n;
  g[0] = s + 1, g[1] = s;
}
static void verdict_l1line_bounds(int n, double* l, double* u) {
  hs_free(n, l, u);
  l[0] = 0;
}
#define verdict_l1line_start hs_zero_start

/* The sum of |a_k . x - b_k| over eight rows a_k of three variables, free, from 0, with b
   = A x* for x* = (1, -2, 0.5): kinks along eight planes, f* = 0 at x* only. */
static const double verdict_l1sum_a[8][3] = {{1, 2, -1},   {3, -1, 2}, {-2, 1, 4}, {1, 1, 1},
                                             {0.5, -3, 1}, {2, 0, -1}, {-1, 4, 2}, {1, -2, -3}};
static double verdict_l1sum_residual(int k, const double* x) {
  static const double xs[3] = {1, -2, 0.5};
  double r = 0;
  for (int i = 0; i < 3; ++i) r += verdict_l1sum_a[k][i] * (x[i] - xs[i]);
  return r;
}
static double verdict_l1sum_f(int n, const double* x) {
  double f = 0;
  (void)n;
  for (int k = 0; k < 8; ++k) f += fabs(verdict_l1sum_residual(k, x));
  return f;
}
static void verdict_l1sum_g(int n, const double* x, double* g) {
  for (int i = 0; i < n; ++i) g[i] = 0;
  for (int k = 0; k < 8; ++k) {
    const double s = verdict_l1sum_residual(k, x) >= 0 ? 1 : -1;
    for (int i = 0; i < 3; ++i) g[i] += s * verdict_l1sum_a[k][i];
  }
}

/* Rosenbrock's valley without bounds from (-1.2, 1). */
#define verdict_rfree_f hs_rosen_f
#define verdict_rfree_g hs_rosen_g
#define verdict_rfree_bounds hs_free
#define verdict_rfree_start hs_rosen_start
#define verdict_kinkray_start hs_zero_start
#define verdict_heldslope_start hs_zero_start

/* The same with constraints that never bind at the minimum: x0^2 + x1^2 <= 200 beside the
   crossing, x0 + x2 <= 100 beside the held slope. */
static void verdict_cross_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[0] * x[0] + x[1] * x[1];
}
static void verdict_cross_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = 2 * x[0], j[1] = 2 * x[1];
}
static void verdict_cross_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = -HS_INF, u[0] = 200;
}
static void verdict_heldslope_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[0] + x[2];
}
static void verdict_heldslope_j(int n, const double* x, double* j) {
  (void)n, (void)x;
  j[0] = 1, j[1] = 0, j[2] = 1;
}
static void verdict_heldslope_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = -HS_INF, u[0] = 100;
}

/* Hock-Schittkowski problems whose runs ended with status 0 just beside f*: HS19, (x0 -
   10)^3 + (x1 - 20)^3 with (x0 - 5)^2 + (x1 - 5)^2 >= 100 and (x1 - 5)^2 + (x0 - 6)^2 <=
   82.81, 13 <= x0 <= 100, 0 <= x1 <= 100, from (20.1, 5.84) (f* = -6961.81388 at (14.095,
   0.84296), where both constraints hold it); HS23, x0^2 + x1^2 with x0 + x1 >= 1, x0^2 + x1^2
   >= 1, 9 x0^2 + x1^2 >= 9, x0^2 >= x1, x1^2 >= x0 on [-50, 50]^2, from (3, 1) (f* = 2 at
   (1, 1)). */
static double verdict_hs19_f(int n, const double* x) {
  const double a = x[0] - 10, b = x[1] - 20;
  (void)n;
  return a * a * a + b * b * b;
}
static void verdict_hs19_g(int n, const double* x, double* g) {
  const double a = x[0] - 10, b = x[1] - 20;
  (void)n;
  g[0] = 3 * a * a, g[1] = 3 * b * b;
}
static void verdict_hs19_bounds(int n, double* l, double* u) {
  (void)n;
  l[0] = 13, u[0] = 100, l[1] = 0, u[1] = 100;
}
static void verdict_hs19_start(int n, double* x) {
  (void)n;
  x[0] = 20.1, x[1] = 5.84;
}
static void verdict_hs19_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = (x[0] - 5) * (x[0] - 5) + (x[1] - 5) * (x[1] - 5);
  c[1] = (x[1] - 5) * (x[1] - 5) + (x[0] - 6) * (x[0] - 6);
}
static void verdict_hs19_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = 2 * (x[0] - 5), j[1] = 2 * (x[1] - 5), j[2] = 2 * (x[0] - 6), j[3] = 2 * (x[1] - 5);
}
static void verdict_hs19_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = 100, u[0] = HS_INF, l[1] = -HS_INF, u[1] = 82.81;
}
static double verdict_hs23_f(int n, const double* x) {
  (void)n;
  return x[0] * x[0] + x[1] * x[1];
}
static void verdict_hs23_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 2 * x[0], g[1] = 2 * x[1];
}
static void verdict_hs23_bounds(int n, double* l, double* u) {
  (void)n;
  l[0] = l[1] = -50, u[0] = u[1] = 50;
}
static void verdict_hs23_start(int n, double* x) {
  (void)n;
  x[0] = 3, x[1] = 1;
}
static void verdict_hs23_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[0] + x[1], c[1] = x[0] * x[0] + x[1] * x[1], c[2] = 9 * x[0] * x[0] + x[1] * x[1];
  c[3] = x[0] * x[0] - x[1], c[4] = x[1] * x[1] - x[0];
}
static void verdict_hs23_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = 1, j[1] = 1, j[2] = 2 * x[0], j[3] = 2 * x[1], j[4] = 18 * x[0], j[5] = 2 * x[1];
  j[6] = 2 * x[0], j[7] = -1, j[8] = -1, j[9] = 2 * x[1];
}
static void verdict_hs23_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = 1, l[1] = 1, l[2] = 9, l[3] = 0, l[4] = 0;
  for (int k = 0; k < 5; ++k) u[k] = HS_INF;
}

VERDICT_PROBE_UNITS(verdict_cross_u6, verdict_cross, 0, 1e6)
VERDICT_PROBE_UNITS(verdict_cross_um6, verdict_cross, 0, 1e-6)
VERDICT_PROBE_UNITS(verdict_kinkray_u6, verdict_kinkray, 1, 1e6)
VERDICT_PROBE_UNITS(verdict_kinkray_um6, verdict_kinkray, 1, 1e-6)
VERDICT_PROBE_UNITS(verdict_absray_u6, verdict_absray, 1, 1e6)
VERDICT_PROBE_UNITS(verdict_absray_um6, verdict_absray, 1, 1e-6)
VERDICT_PROBE_UNITS(verdict_heldslope_u6, verdict_heldslope, 1, 1e6)
VERDICT_PROBE_UNITS(verdict_heldslope_um6, verdict_heldslope, 1, 1e-6)
VERDICT_PROBE_UNITS(verdict_rfree_u6, verdict_rfree, 1, 1e6)
VERDICT_PROBE_UNITS(verdict_rfree_um6, verdict_rfree, 1, 1e-6)
VERDICT_PROBE_UNITS(verdict_l1line_u6, verdict_l1line, 1, 1e6)
VERDICT_PROBE_UNITS(verdict_l1line_um6, verdict_l1line, 1, 1e-6)

/* Whether a problem is one of these rows: they run only where they are named. */
static inline int verdict_probe_row(const char* name) {
  static const char* const names[] = {
      "CROSSC",        "HELDSLOPEC", "CROSS",  "CROSS1E6",  "CROSS1E-6",  "KINKRAY",   "KINKRAY1E6",
      "KINKRAY1E-6",   "BOUNDKINK",  "ABSRAY", "ABSRAY1E6", "ABSRAY1E-6", "HELDSLOPE", "HELDSLOPE1E6",
      "HELDSLOPE1E-6", "ATAN",       "LOG",    "RFREE",     "RFREE1E6",   "RFREE1E-6", "L1LINE",
      "L1LINE1E6",     "L1LINE1E-6", "L1SUM",  "HS19",      "HS23"};
  for (size_t i = 0; i < sizeof names / sizeof *names; ++i)
    if (strcmp(names[i], name) == 0) return 1;
  return 0;
}

/* clang-format off */
#define VERDICT_PROBE_ROW(name, tag, n, optimum) \
  {name, n, tag##_f, tag##_g, tag##_bounds, tag##_start, optimum, HS_NO_CONSTRAINTS}
#define VERDICT_PROBE_PROBLEMS                                                                                    \
  {"CROSSC", 2, verdict_cross_f, verdict_cross_g, verdict_cross_bounds, verdict_cross_start, 0.0, 1,              \
   verdict_cross_c, verdict_cross_j, verdict_cross_cb, 0, 0},                                                     \
  {"HELDSLOPEC", 3, verdict_heldslope_f, verdict_heldslope_g, verdict_heldslope_bounds, hs_zero_start, 0.0, 1,    \
   verdict_heldslope_c, verdict_heldslope_j, verdict_heldslope_cb, 0, 0},                                         \
  VERDICT_PROBE_ROW("CROSS", verdict_cross, 2, 0.0),                                                              \
  VERDICT_PROBE_ROW("CROSS1E6", verdict_cross_u6, 2, 0.0),                                                        \
  VERDICT_PROBE_ROW("CROSS1E-6", verdict_cross_um6, 2, 0.0),                                                      \
  VERDICT_PROBE_ROW("KINKRAY", verdict_kinkray, 2, -0.5),                                                         \
  VERDICT_PROBE_ROW("KINKRAY1E6", verdict_kinkray_u6, 2, -0.5),                                                   \
  VERDICT_PROBE_ROW("KINKRAY1E-6", verdict_kinkray_um6, 2, -0.5),                                                 \
  VERDICT_PROBE_ROW("BOUNDKINK", verdict_boundkink, 2, 0.0),                                                      \
  VERDICT_PROBE_ROW("ABSRAY", verdict_absray, 2, -1.0),                                                           \
  VERDICT_PROBE_ROW("ABSRAY1E6", verdict_absray_u6, 2, -1.0),                                                     \
  VERDICT_PROBE_ROW("ABSRAY1E-6", verdict_absray_um6, 2, -1.0),                                                   \
  VERDICT_PROBE_ROW("HELDSLOPE", verdict_heldslope, 3, 0.0),                                                      \
  VERDICT_PROBE_ROW("HELDSLOPE1E6", verdict_heldslope_u6, 3, 0.0),                                                \
  VERDICT_PROBE_ROW("HELDSLOPE1E-6", verdict_heldslope_um6, 3, 0.0),                                              \
  {"ATAN", 2, verdict_atan_f, verdict_atan_g, hs_free, hs_zero_start, -1.5707963267948966, HS_NO_CONSTRAINTS},    \
  {"LOG", 2, verdict_log_f, verdict_log_g, hs_free, verdict_log_start, -HS_INF, HS_NO_CONSTRAINTS},               \
  VERDICT_PROBE_ROW("RFREE", verdict_rfree, 2, 0.0),                                                              \
  VERDICT_PROBE_ROW("RFREE1E6", verdict_rfree_u6, 2, 0.0),                                                        \
  VERDICT_PROBE_ROW("RFREE1E-6", verdict_rfree_um6, 2, 0.0),                                                     \
  VERDICT_PROBE_ROW("L1LINE", verdict_l1line, 2, 0.0),                                                            \
  VERDICT_PROBE_ROW("L1LINE1E6", verdict_l1line_u6, 2, 0.0),                                                      \
  VERDICT_PROBE_ROW("L1LINE1E-6", verdict_l1line_um6, 2, 0.0),                                                    \
  {"L1SUM", 3, verdict_l1sum_f, verdict_l1sum_g, hs_free, hs_zero_start, 0.0, HS_NO_CONSTRAINTS},                 \
  {"HS19", 2, verdict_hs19_f, verdict_hs19_g, verdict_hs19_bounds, verdict_hs19_start, -6961.81387558015, 2,       \
   verdict_hs19_c, verdict_hs19_j, verdict_hs19_cb, 0, 0},                                                        \
  {"HS23", 2, verdict_hs23_f, verdict_hs23_g, verdict_hs23_bounds, verdict_hs23_start, 2.0, 5, verdict_hs23_c,    \
   verdict_hs23_j, verdict_hs23_cb, 0, 0}
/* clang-format on */

#endif

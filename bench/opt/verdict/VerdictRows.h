/* The rows on which a run's verdict is judged in the problem's own units: a few problems,
   each given to the solver as W f + C (the objective times a weight, plus a constant, or
   shifted so that its value at the start is 0). A row reaches its problem where the design's
   value, brought back to the problem's units, lies within 1e-5 max(1, |f*|) of f* and the
   design holds the box and the constraints. Shared by the C table test of the optimizer and
   the SciPy peer (through verdict_lib.c), so that both see the same rows. Plain C. */
#ifndef ANVIL_BENCH_VERDICT_ROWS_H
#define ANVIL_BENCH_VERDICT_ROWS_H

#include "../hs/HSProblems.h"
#include "VerdictHoldRows.h"
#include "VerdictProbeRows.h"
#include "VerdictScaleRows.h"

/* The chained Rosenbrock sum on [-5, 5]^n (from -1.2, 1, -1.2, ...). */
static void verdict_rosen_box(int n, double* l, double* u) {
  for (int i = 0; i < n; ++i) l[i] = -5, u[i] = 5;
}

/* ((x0 - U)^2 + (x1 - U)^2) / U with x0 + x1 <= U, x >= 0, from 0, U = 1e5: its minimum
   U / 2 at (U / 2, U / 2), far from the start in the variables' units. */
#define VERDICT_FAR 1e5
static double verdict_far_f(int n, const double* x) {
  (void)n;
  const double a = x[0] - VERDICT_FAR, b = x[1] - VERDICT_FAR;
  return (a * a + b * b) / VERDICT_FAR;
}
static void verdict_far_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 2 * (x[0] - VERDICT_FAR) / VERDICT_FAR, g[1] = 2 * (x[1] - VERDICT_FAR) / VERDICT_FAR;
}
static void verdict_far_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[0] + x[1];
}
static void verdict_far_j(int n, const double* x, double* j) {
  (void)n, (void)x;
  j[0] = 1, j[1] = 1;
}
static void verdict_far_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = -HS_INF, u[0] = VERDICT_FAR;
}

/* Valleys off the axes and kinks, in several units: shapes on which a test of f one step
   along each axis, or of the gradient alone, tells nothing of a minimum.
   K (x1 - x0^2)^2 + (1 - x0)^2 from (0.5, 0.25), on the valley's floor: its gradient there
   is (-1, 0), yet f rises both ways a small step along either axis (K from 1e4 to 1e8; f* = 0
   at (1, 1)). */
#define VERDICT_VALLEY(name, K)                                  \
  static double name##_f(int n, const double* x) {               \
    const double a = x[1] - x[0] * x[0], b = 1 - x[0];           \
    (void)n;                                                     \
    return (K)*a * a + b * b;                                    \
  }                                                              \
  static void name##_g(int n, const double* x, double* g) {      \
    const double a = x[1] - x[0] * x[0];                         \
    (void)n;                                                     \
    g[0] = -4 * (K)*x[0] * a - 2 * (1 - x[0]), g[1] = 2 * (K)*a; \
  }
VERDICT_VALLEY(verdict_valley4, 1e4)
VERDICT_VALLEY(verdict_valley6, 1e6)
VERDICT_VALLEY(verdict_valley8, 1e8)
static void verdict_valley_start(int n, double* x) {
  (void)n;
  x[0] = 0.5, x[1] = 0.25;
}
/* |a y - 0.3| on a y in [-5 / a, 5 / a], from a y = -1: a kink at its minimum 0, in the
   units a of its variable (1e-6, 1, 1e6). */
#define VERDICT_KINK(name, A)                               \
  static double name##_f(int n, const double* y) {          \
    (void)n;                                                \
    return fabs((A)*y[0] - 0.3);                            \
  }                                                         \
  static void name##_g(int n, const double* y, double* g) { \
    (void)n;                                                \
    g[0] = (A)*y[0] - 0.3 >= 0 ? (A) : -(A);                \
  }                                                         \
  static void name##_bounds(int n, double* l, double* u) {  \
    (void)n;                                                \
    l[0] = -5 / (A), u[0] = 5 / (A);                        \
  }                                                         \
  static void name##_start(int n, double* y) {              \
    (void)n;                                                \
    y[0] = -1 / (A);                                        \
  }
VERDICT_KINK(verdict_kink, 1.0)
VERDICT_KINK(verdict_kink_e6, 1e6)
VERDICT_KINK(verdict_kink_e_6, 1e-6)
/* |x0 + x1 - 0.3| + |x0 - x1 - 0.1| on [-5, 5]^2 from (-1, 2): kinks along both diagonals,
   none along an axis (f* = 0 at (0.2, 0.1)). */
static double verdict_diamond_f(int n, const double* x) {
  (void)n;
  return fabs(x[0] + x[1] - 0.3) + fabs(x[0] - x[1] - 0.1);
}
static void verdict_diamond_g(int n, const double* x, double* g) {
  const double a = x[0] + x[1] - 0.3 >= 0 ? 1 : -1, b = x[0] - x[1] - 0.1 >= 0 ? 1 : -1;
  (void)n;
  g[0] = a + b, g[1] = a - b;
}
static void verdict_shape_start(int n, double* x) {
  (void)n;
  x[0] = -1, x[1] = 2;
}
/* The larger of (u - 1)^2 + v^2 and (u + 1)^2 + v^2, u = x0 + x1, v = x0 - x1, on [-5, 5]^2
   from (-1, 2): a ridge of kinks along u = 0, on which f = 1 + v^2 (f* = 1 at 0). */
static double verdict_ridge_f(int n, const double* x) {
  const double u = x[0] + x[1], v = x[0] - x[1];
  (void)n;
  return (u >= 0 ? (u + 1) * (u + 1) : (u - 1) * (u - 1)) + v * v;
}
static void verdict_ridge_g(int n, const double* x, double* g) {
  const double u = x[0] + x[1], v = x[0] - x[1], du = 2 * (u >= 0 ? u + 1 : u - 1);
  (void)n;
  g[0] = du + 2 * v, g[1] = du - 2 * v;
}
/* 1e6 (x1 - x0^2)^2 - x0 on x0 <= 10 from (0.5, 0.25): a ray down the valley's floor to the
   box's end, f* = -10 at (10, 100). */
static double verdict_slope_f(int n, const double* x) {
  const double a = x[1] - x[0] * x[0];
  (void)n;
  return 1e6 * a * a - x[0];
}
static void verdict_slope_g(int n, const double* x, double* g) {
  const double a = x[1] - x[0] * x[0];
  (void)n;
  g[0] = -4e6 * x[0] * a - 1, g[1] = 2e6 * a;
}
static void verdict_slope_bounds(int n, double* l, double* u) {
  hs_free(n, l, u);
  u[0] = 10;
}
#define VERDICT_SHAPES                                                                                                \
  {"VALLEY4", 2, verdict_valley4_f, verdict_valley4_g, hs_free, verdict_valley_start, 0.0, HS_NO_CONSTRAINTS},        \
      {"VALLEY6", 2, verdict_valley6_f, verdict_valley6_g, hs_free, verdict_valley_start, 0.0, HS_NO_CONSTRAINTS},    \
      {"VALLEY8", 2, verdict_valley8_f, verdict_valley8_g, hs_free, verdict_valley_start, 0.0, HS_NO_CONSTRAINTS},    \
      {"SLOPE",          2, verdict_slope_f, verdict_slope_g, verdict_slope_bounds, verdict_valley_start, -10.0,      \
       HS_NO_CONSTRAINTS},                                                                                            \
      {"KINK", 1, verdict_kink_f, verdict_kink_g, verdict_kink_bounds, verdict_kink_start, 0.0, HS_NO_CONSTRAINTS},   \
      {"KINK1E6",        1, verdict_kink_e6_f, verdict_kink_e6_g, verdict_kink_e6_bounds, verdict_kink_e6_start, 0.0, \
       HS_NO_CONSTRAINTS},                                                                                            \
      {"KINK1E-6",                                                                                                    \
       1,                                                                                                             \
       verdict_kink_e_6_f,                                                                                            \
       verdict_kink_e_6_g,                                                                                            \
       verdict_kink_e_6_bounds,                                                                                       \
       verdict_kink_e_6_start,                                                                                        \
       0.0,                                                                                                           \
       HS_NO_CONSTRAINTS},                                                                                            \
      {"DIAMOND",           2,   verdict_diamond_f, verdict_diamond_g, verdict_rosen_box,                             \
       verdict_shape_start, 0.0, HS_NO_CONSTRAINTS},                                                                  \
  {                                                                                                                   \
    "RIDGE", 2, verdict_ridge_f, verdict_ridge_g, verdict_rosen_box, verdict_shape_start, 1.0, HS_NO_CONSTRAINTS      \
  }

/* The problems, the constrained ones first. */
static const HSProblem verdict_problems[] = {
    {"HS21", 2, hs21_f, hs21_g, hs21_bounds, hs21_start, -99.96, 1, hs21_c, hs21_j, hs21_cb, 1, 1},
    {"HS35", 3, hs35_f, hs35_g, hs_nonnegative, hs_half_start, 1.0 / 9.0, 1, hs35_c, hs35_j, hs35_cb, 1, 1},
    {"HS71", 4, hs71_f, hs71_g, hs71_bounds, hs71_start, 17.0140172891, 2, hs71_c, hs71_j, hs71_cb, 0, 0},
    {"HS76", 4, hs76_f, hs76_g, hs_nonnegative, hs_half_start, -4.681818181818182, 3, hs76_c, hs76_j, hs76_cb, 1, 1},
    {"FAR", 2, verdict_far_f, verdict_far_g, hs_nonnegative, hs_zero_start, VERDICT_FAR / 2, 1, verdict_far_c,
     verdict_far_j, verdict_far_cb, 1, 1},
    {"ROSEN2", 2, hs_rosen_f, hs_rosen_g, verdict_rosen_box, hs_rosen_start, 0.0, HS_NO_CONSTRAINTS},
    {"ROSEN10", 10, hs_rosen_f, hs_rosen_g, verdict_rosen_box, hs_rosen_start, 0.0, HS_NO_CONSTRAINTS},
    {"ROSEN100", 100, hs_rosen_f, hs_rosen_g, verdict_rosen_box, hs_rosen_start, 0.0, HS_NO_CONSTRAINTS},
    VERDICT_SHAPES,
    /* The rows of the verdict's scales. */
    VERDICT_SCALE_PROBLEMS
    /* Variables held by constraints, and variables in other units from a start at 0. */
    VERDICT_HOLD_PROBLEMS
    /* Shapes that try the verdict from other sides. */
    VERDICT_PROBE_PROBLEMS};
static const int verdict_problem_count = (int)(sizeof(verdict_problems) / sizeof(verdict_problems[0]));

/* How a row gives the objective: W f + C, or, where zeroed, W (f - f(x0)). */
typedef struct VerdictVariant {
  const char* name;
  double weight, shift;
  int zeroed;
} VerdictVariant;

static const VerdictVariant verdict_variants[] = {
    {"x1e-8", 1e-8, 0, 0}, {"x1e-4", 1e-4, 0, 0},       {"x1", 1, 0, 0},     {"x1e4", 1e4, 0, 0},
    {"x1e8", 1e8, 0, 0},   {"+1e4", 1, 1e4, 0},         {"+1e6", 1, 1e6, 0}, {"+1e10", 1, 1e10, 0},
    {"-f(x0)", 1, 0, 1},   {"x1e-8-f(x0)", 1e-8, 0, 1},
};
static const int verdict_variant_count = (int)(sizeof(verdict_variants) / sizeof(verdict_variants[0]));

/* The constant the row adds to W f. */
static inline double verdict_constant(const HSProblem* p, const VerdictVariant* v) {
  double x0[HS_MAX_DIM];
  if (!v->zeroed) return v->shift;
  p->start(p->n, x0);
  return -v->weight * p->f(p->n, x0);
}

/* The row's objective at x, and its gradient into g (NULL: none). */
static inline double verdict_objective(const HSProblem* p, const VerdictVariant* v, double constant, const double* x,
                                       double* g) {
  if (g) {
    p->g(p->n, x, g);
    for (int i = 0; i < p->n; ++i) g[i] *= v->weight;
  }
  return v->weight * p->f(p->n, x) + constant;
}

/* The largest violation of the box and the constraints at x, each relative to its bound
   (to 1 where the bound is smaller). */
static inline double verdict_violation(const HSProblem* p, const double* x) {
  double l[HS_MAX_DIM], u[HS_MAX_DIM], c[HS_MAX_CONSTRAINTS], cl[HS_MAX_CONSTRAINTS], cu[HS_MAX_CONSTRAINTS];
  double worst = 0;
  p->bounds(p->n, l, u);
  for (int i = 0; i < p->n; ++i) {
    worst = fmax(worst, (l[i] - x[i]) / fmax(1, fabs(l[i])));
    worst = fmax(worst, (x[i] - u[i]) / fmax(1, fabs(u[i])));
  }
  if (p->m == 0) return worst;
  p->c(p->n, x, c);
  p->constraintBounds(p->m, cl, cu);
  for (int i = 0; i < p->m; ++i) {
    if (cl[i] > -HS_INF) worst = fmax(worst, (cl[i] - c[i]) / fmax(1, fabs(cl[i])));
    if (cu[i] < HS_INF) worst = fmax(worst, (c[i] - cu[i]) / fmax(1, fabs(cu[i])));
  }
  return worst;
}

/* The design's value in the problem's units, from the value the solver reported. */
static inline double verdict_own_value(const VerdictVariant* v, double constant, double reported) {
  return (reported - constant) / v->weight;
}

/* Whether a design of that value (in the problem's units) at x reaches the problem. */
static inline int verdict_reaches(const HSProblem* p, double f, const double* x) {
  return fabs(f - p->optimum) <= 1e-5 * fmax(1, fabs(p->optimum)) && verdict_violation(p, x) <= 1e-6;
}

#endif

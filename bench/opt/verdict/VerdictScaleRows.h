/* The verdict rows that try its scales: steep entries that a bound holds at the start, one
   variable given in other units, and starts beside the optimum. Included by VerdictRows.h,
   which lists them (VERDICT_SCALE_PROBLEMS) among its problems. Plain C. */
#ifndef ANVIL_BENCH_VERDICT_SCALE_ROWS_H
#define ANVIL_BENCH_VERDICT_SCALE_ROWS_H

#include "../hs/HSProblems.h"

/* (x0 - 1)^2 - A x1 + B x2 with x0 in [-10, 10], x1, x2 >= 0 and x0 + x2 <= 100, from 0:
   unbounded below along x1, while the steep entry B of x2 is held by its bound from the
   start on. No design is a minimum (f* is -infinity). */
#define VERDICT_HELD(tag, A, B)                            \
  static double tag##_f(int n, const double* x) {          \
    (void)n;                                               \
    return (x[0] - 1) * (x[0] - 1) - (A)*x[1] + (B)*x[2];  \
  }                                                        \
  static void tag##_g(int n, const double* x, double* g) { \
    (void)n;                                               \
    g[0] = 2 * (x[0] - 1), g[1] = -(A), g[2] = (B);        \
  }
VERDICT_HELD(verdict_held_m3, 1, 1e-3)
VERDICT_HELD(verdict_held_3, 1, 1e3)
VERDICT_HELD(verdict_held_7, 10, 1e7)
VERDICT_HELD(verdict_held_8, 1, 1e8)
static void verdict_held_bounds(int n, double* l, double* u) {
  hs_free(n, l, u);
  l[0] = -10, u[0] = 10, l[1] = 0, l[2] = 0;
}
static void verdict_held_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[0] + x[2];
}
static void verdict_held_j(int n, const double* x, double* j) {
  (void)n, (void)x;
  j[0] = 1, j[1] = 0, j[2] = 1;
}
static void verdict_held_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = -HS_INF, u[0] = 100;
}

/* x0 + 1e-6 x1 with x0 in [0, 1] and x1 free, from 0, with the constraint 4 - x0^2 >= 0 that
   never binds (LINEAR) or without it (LINEAR_BOX): unbounded below along x1, whose slope is
   a millionth of the entry the bound holds. */
static double verdict_linear_f(int n, const double* x) {
  (void)n;
  return x[0] + 1e-6 * x[1];
}
static void verdict_linear_g(int n, const double* x, double* g) {
  (void)n, (void)x;
  g[0] = 1, g[1] = 1e-6;
}
static void verdict_linear_bounds(int n, double* l, double* u) {
  hs_free(n, l, u);
  l[0] = 0, u[0] = 1;
}
static void verdict_linear_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = 4 - x[0] * x[0];
}
static void verdict_linear_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = -2 * x[0], j[1] = 0;
}
static void verdict_linear_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = 0, u[0] = HS_INF;
}

/* Rosenbrock's valley in x0, x1 plus 1e10 x2, x2 >= 0, from (-1.2, 1, 0): the steep entry is
   held at its bound from the start, and the minimum is Rosenbrock's. */
static double verdict_rosen_held_f(int n, const double* x) {
  (void)n;
  return hs_rosen_f(2, x) + 1e10 * x[2];
}
static void verdict_rosen_held_g(int n, const double* x, double* g) {
  (void)n;
  hs_rosen_g(2, x, g);
  g[2] = 1e10;
}
static void verdict_rosen_held_bounds(int n, double* l, double* u) {
  hs_free(n, l, u);
  l[2] = 0;
}
static void verdict_rosen_held_start(int n, double* x) {
  (void)n;
  x[0] = -1.2, x[1] = 1, x[2] = 0;
}

/* HS26: (x0 - x1)^2 + (x1 - x2)^4 with (1 + x1^2) x0 + x2^4 = 3, from (-2.6, 2, 2); its
   minimum 0 at (1, 1, 1). */
static double verdict_hs26_f(int n, const double* x) {
  (void)n;
  const double a = x[0] - x[1], b = x[1] - x[2];
  return a * a + b * b * b * b;
}
static void verdict_hs26_g(int n, const double* x, double* g) {
  (void)n;
  const double a = x[0] - x[1], b = x[1] - x[2];
  g[0] = 2 * a, g[1] = -2 * a + 4 * b * b * b, g[2] = -4 * b * b * b;
}
static void verdict_hs26_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = (1 + x[1] * x[1]) * x[0] + x[2] * x[2] * x[2] * x[2] - 3;
}
static void verdict_hs26_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = 1 + x[1] * x[1], j[1] = 2 * x[1] * x[0], j[2] = 4 * x[2] * x[2] * x[2];
}
HS_BOUNDS(verdict_hs26, 1, 1)
HS_START(verdict_hs26, -2.6, 2, 2)

/* A problem with its variable k in other units: the solver's variable y_k is x_k / a, so
   that its entry of the gradient is a times the problem's, its bounds and start 1 / a times. */
#define VERDICT_UNITS(tag, base_f, base_g, base_bounds, base_start, base_c, base_j, k, a) \
  static void tag##_x(int n, const double* y, double* x) {                                \
    for (int i = 0; i < n; ++i) x[i] = y[i];                                              \
    x[k] *= (a);                                                                          \
  }                                                                                       \
  static double tag##_f(int n, const double* y) {                                         \
    double x[HS_MAX_DIM];                                                                 \
    tag##_x(n, y, x);                                                                     \
    return base_f(n, x);                                                                  \
  }                                                                                       \
  static void tag##_g(int n, const double* y, double* g) {                                \
    double x[HS_MAX_DIM];                                                                 \
    tag##_x(n, y, x);                                                                     \
    base_g(n, x, g);                                                                      \
    g[k] *= (a);                                                                          \
  }                                                                                       \
  static void tag##_bounds(int n, double* l, double* u) {                                 \
    base_bounds(n, l, u);                                                                 \
    if (l[k] > -HS_INF) l[k] /= (a);                                                      \
    if (u[k] < HS_INF) u[k] /= (a);                                                       \
  }                                                                                       \
  static void tag##_start(int n, double* y) {                                             \
    base_start(n, y);                                                                     \
    y[k] /= (a);                                                                          \
  }                                                                                       \
  static void tag##_c(int n, const double* y, double* c) {                                \
    double x[HS_MAX_DIM];                                                                 \
    tag##_x(n, y, x);                                                                     \
    base_c(n, x, c);                                                                      \
  }                                                                                       \
  static void tag##_j(int n, const double* y, double* j) {                                \
    double x[HS_MAX_DIM];                                                                 \
    tag##_x(n, y, x);                                                                     \
    base_j(n, x, j);                                                                      \
    for (int r = 0; r < tag##_m; ++r) j[r * n + (k)] *= (a);                              \
  }
static const int verdict_hs12_u0m_m = 1, verdict_hs12_u0p_m = 1, verdict_hs12_u1m_m = 1, verdict_hs26_u0m_m = 1,
                 verdict_hs26_u0p_m = 1, verdict_hs48_u0m_m = 2, verdict_hs48_u0p_m = 2;
VERDICT_UNITS(verdict_hs12_u0m, hs12_f, hs12_g, hs_free, hs12_start, hs12_c, hs12_j, 0, 1e-6)
VERDICT_UNITS(verdict_hs12_u0p, hs12_f, hs12_g, hs_free, hs12_start, hs12_c, hs12_j, 0, 1e6)
VERDICT_UNITS(verdict_hs12_u1m, hs12_f, hs12_g, hs_free, hs12_start, hs12_c, hs12_j, 1, 1e-6)
VERDICT_UNITS(verdict_hs26_u0m, verdict_hs26_f, verdict_hs26_g, hs_free, verdict_hs26_start, verdict_hs26_c,
              verdict_hs26_j, 0, 1e-6)
VERDICT_UNITS(verdict_hs26_u0p, verdict_hs26_f, verdict_hs26_g, hs_free, verdict_hs26_start, verdict_hs26_c,
              verdict_hs26_j, 0, 1e6)
VERDICT_UNITS(verdict_hs48_u0m, hs48_f, hs48_g, hs_free, hs48_start, hs48_c, hs48_j, 0, 1e-6)
VERDICT_UNITS(verdict_hs48_u0p, hs48_f, hs48_g, hs_free, hs48_start, hs48_c, hs48_j, 0, 1e6)

/* Starts beside the optimum: Rosenbrock's valley on [-5, 5]^n from 1.0001 (n = 2, 3) and
   from its minimum (n = 10); (x0 - 2)^4 + (x1 - 2)^2 with x0 + x1 = 1 from (0, 1), whose
   minimum 5 lies at (1, 0). */
static void verdict_beside_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = 1.0001;
}
static void verdict_one_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = 1;
}
static double verdict_quartic_f(int n, const double* x) {
  (void)n;
  const double a = x[0] - 2, b = x[1] - 2;
  return a * a * a * a + b * b;
}
static void verdict_quartic_g(int n, const double* x, double* g) {
  (void)n;
  const double a = x[0] - 2;
  g[0] = 4 * a * a * a, g[1] = 2 * (x[1] - 2);
}
static void verdict_quartic_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[0] + x[1];
}
static void verdict_quartic_j(int n, const double* x, double* j) {
  (void)n, (void)x;
  j[0] = 1, j[1] = 1;
}
static void verdict_quartic_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = 1, u[0] = 1;
}
HS_START(verdict_quartic, 0, 1)

/* Whether the problem of that name is one of these rows. */
static inline int verdict_scale_row(const char* name) {
  static const char* const names[] = {"HELD-3",   "HELD3",      "HELD7",     "HELD8",    "LINEAR",   "HS12U0-6",
                                      "HS12U0+6", "HS12U1-6",   "HS26U0-6",  "HS26U0+6", "HS48U0-6", "HS48U0+6",
                                      "QUARTIC",  "LINEAR_BOX", "ROSENHELD", "ROSEN2B",  "ROSEN3B",  "ROSEN10B"};
  for (size_t i = 0; i < sizeof names / sizeof *names; ++i)
    if (strcmp(names[i], name) == 0) return 1;
  return 0;
}

/* The rows' problems, as entries of the verdict's problem table. */
#define VERDICT_UNBOUNDED (-HS_INF)
#define VERDICT_HELD_ROW(name, tag)                                                                      \
  {                                                                                                      \
    name, 3, tag##_f, tag##_g, verdict_held_bounds, hs_zero_start, VERDICT_UNBOUNDED, 1, verdict_held_c, \
        verdict_held_j, verdict_held_cb, 1, 1                                                            \
  }
#define VERDICT_UNITS_ROW(name, tag, n, optimum, m, cb, quadratic) \
  { name, n, tag##_f, tag##_g, tag##_bounds, tag##_start, optimum, m, tag##_c, tag##_j, cb, quadratic, quadratic }
/* clang-format off */
#define VERDICT_SCALE_PROBLEMS                                                                                   \
  VERDICT_HELD_ROW("HELD-3", verdict_held_m3), VERDICT_HELD_ROW("HELD3", verdict_held_3),                        \
  VERDICT_HELD_ROW("HELD7", verdict_held_7), VERDICT_HELD_ROW("HELD8", verdict_held_8),                          \
  {"LINEAR", 2, verdict_linear_f, verdict_linear_g, verdict_linear_bounds, hs_zero_start, VERDICT_UNBOUNDED, 1,  \
   verdict_linear_c, verdict_linear_j, verdict_linear_cb, 0, 0},                                                 \
  VERDICT_UNITS_ROW("HS12U0-6", verdict_hs12_u0m, 2, -30.0, 1, hs12_cb, 0),                                      \
  VERDICT_UNITS_ROW("HS12U0+6", verdict_hs12_u0p, 2, -30.0, 1, hs12_cb, 0),                                      \
  VERDICT_UNITS_ROW("HS12U1-6", verdict_hs12_u1m, 2, -30.0, 1, hs12_cb, 0),                                      \
  VERDICT_UNITS_ROW("HS26U0-6", verdict_hs26_u0m, 3, 0.0, 1, verdict_hs26_cb, 0),                                \
  VERDICT_UNITS_ROW("HS26U0+6", verdict_hs26_u0p, 3, 0.0, 1, verdict_hs26_cb, 0),                                \
  VERDICT_UNITS_ROW("HS48U0-6", verdict_hs48_u0m, 5, 0.0, 2, hs48_cb, 1),                                        \
  VERDICT_UNITS_ROW("HS48U0+6", verdict_hs48_u0p, 5, 0.0, 2, hs48_cb, 1),                                        \
  {"QUARTIC", 2, verdict_quartic_f, verdict_quartic_g, hs_free, verdict_quartic_start, 5.0, 1, verdict_quartic_c, \
   verdict_quartic_j, verdict_quartic_cb, 0, 0},                                                                 \
  {"LINEAR_BOX", 2, verdict_linear_f, verdict_linear_g, verdict_linear_bounds, hs_zero_start, VERDICT_UNBOUNDED,  \
   HS_NO_CONSTRAINTS},                                                                                           \
  {"ROSENHELD", 3, verdict_rosen_held_f, verdict_rosen_held_g, verdict_rosen_held_bounds, verdict_rosen_held_start, \
   0.0, HS_NO_CONSTRAINTS},                                                                                      \
  {"ROSEN2B", 2, hs_rosen_f, hs_rosen_g, verdict_rosen_box, verdict_beside_start, 0.0, HS_NO_CONSTRAINTS},       \
  {"ROSEN3B", 3, hs_rosen_f, hs_rosen_g, verdict_rosen_box, verdict_beside_start, 0.0, HS_NO_CONSTRAINTS},       \
  {"ROSEN10B", 10, hs_rosen_f, hs_rosen_g, verdict_rosen_box, verdict_one_start, 0.0, HS_NO_CONSTRAINTS},
/* clang-format on */

#endif

/* Verdict rows in which a constraint, not a bound, holds a variable, a variable starts at 0
   in units far from the problem's, and a few starts lie at the optimum. Included by
   VerdictRows.h, which lists them (VERDICT_HOLD_PROBLEMS) among the rows of the verdict's
   scales. Plain C. */
#ifndef ANVIL_BENCH_VERDICT_HOLD_ROWS_H
#define ANVIL_BENCH_VERDICT_HOLD_ROWS_H

#include "../hs/HSProblems.h"

/* (x0 - 1)^2 - x1 + 1e8 x2 with x0 in [-10, 10], x1 >= 0 and the constraint x2 >= 1, from
   (0, 1, 1): unbounded below along x1, while the steep entry of x2 is held by the
   constraint from the start on. */
static double verdict_heldc_f(int n, const double* x) {
  (void)n;
  return (x[0] - 1) * (x[0] - 1) - x[1] + 1e8 * x[2];
}
static void verdict_heldc_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 2 * (x[0] - 1), g[1] = -1, g[2] = 1e8;
}
static void verdict_heldc_bounds(int n, double* l, double* u) {
  hs_free(n, l, u);
  l[0] = -10, u[0] = 10, l[1] = 0;
}
HS_START(verdict_heldc, 0, 1, 1)

/* The constraints that hold x2 at 1: x2 >= 1, x2 + x2^3 >= 2, x2 = 1. */
static void verdict_hold2_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[2];
}
static void verdict_hold2_j(int n, const double* x, double* j) {
  (void)n, (void)x;
  j[0] = 0, j[1] = 0, j[2] = 1;
}
static void verdict_hold2_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = 1, u[0] = HS_INF;
}
static void verdict_hold2_cubic_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[2] + x[2] * x[2] * x[2];
}
static void verdict_hold2_cubic_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = 0, j[1] = 0, j[2] = 1 + 3 * x[2] * x[2];
}
static void verdict_hold2_cubic_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = 2, u[0] = HS_INF;
}
static void verdict_hold2_equal_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = 1, u[0] = 1;
}

/* Rosenbrock's valley in x0, x1 plus B (x2 - 1), x2 held at 1 by a constraint, from
   (-1.2, 1, 1): the minimum is Rosenbrock's, 0 at (1, 1, 1). */
#define VERDICT_ROSEN_HOLD(tag, B)                         \
  static double tag##_f(int n, const double* x) {          \
    (void)n;                                               \
    return hs_rosen_f(2, x) + (B) * (x[2] - 1);            \
  }                                                        \
  static void tag##_g(int n, const double* x, double* g) { \
    (void)n;                                               \
    hs_rosen_g(2, x, g);                                   \
    g[2] = (B);                                            \
  }
VERDICT_ROSEN_HOLD(verdict_rosen_hold6, 1e6)
VERDICT_ROSEN_HOLD(verdict_rosen_hold8, 1e8)
HS_START(verdict_rosen_hold, -1.2, 1, 1)

/* (a y0 - 1)^2 + x1 with x1 >= 0, from 0: the first variable in units a (1e7 to 1e9) with
   no size at the start; f* = 0 at (1 / a, 0). */
#define VERDICT_SLOPE_UNITS(tag, A)                        \
  static double tag##_f(int n, const double* x) {          \
    const double a = (A)*x[0] - 1;                         \
    (void)n;                                               \
    return a * a + x[1];                                   \
  }                                                        \
  static void tag##_g(int n, const double* x, double* g) { \
    (void)n;                                               \
    g[0] = 2 * (A) * ((A)*x[0] - 1), g[1] = 1;             \
  }
VERDICT_SLOPE_UNITS(verdict_hold0, 1)
VERDICT_SLOPE_UNITS(verdict_slope_u7, 1e7)
VERDICT_SLOPE_UNITS(verdict_slope_u8, 1e8)
VERDICT_SLOPE_UNITS(verdict_slope_u9, 1e9)
static void verdict_hold0_bounds(int n, double* l, double* u) {
  hs_free(n, l, u);
  l[1] = 0;
}
/* x1 >= 0 as a constraint. */
static void verdict_hold0_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[1];
}
static void verdict_hold0_j(int n, const double* x, double* j) {
  (void)n, (void)x;
  j[0] = 0, j[1] = 1;
}
static void verdict_hold0_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = 0, u[0] = HS_INF;
}

/* 1e-7 sum_i (x_i - 1)^2 with 1e-7 (x_2k + x_2k+1) <= 1e-7, from the optimum 0.5: the
   objective and the constraints in small units alike; f* = 1e-7. */
static double verdict_pairs_f(int n, const double* x) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += (x[i] - 1) * (x[i] - 1);
  return 1e-7 * s;
}
static void verdict_pairs_g(int n, const double* x, double* g) {
  for (int i = 0; i < n; ++i) g[i] = 2e-7 * (x[i] - 1);
}
static void verdict_pairs_c(int n, const double* x, double* c) {
  for (int k = 0; 2 * k + 1 < n; ++k) c[k] = 1e-7 * (x[2 * k] + x[2 * k + 1]);
}
static void verdict_pairs_j(int n, const double* x, double* j) {
  (void)x;
  for (int k = 0; 2 * k + 1 < n; ++k)
    for (int i = 0; i < n; ++i) j[k * n + i] = i / 2 == k ? 1e-7 : 0;
}
static void verdict_pairs_cb(int m, double* l, double* u) {
  for (int k = 0; k < m; ++k) l[k] = -HS_INF, u[k] = 1e-7;
}
static void verdict_pairs_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = 0.5;
}

/* Whether the problem of that name is one of these rows. */
static inline int verdict_hold_row(const char* name) {
  static const char* const names[] = {"HELDC8", "ROSENHOLD6", "ROSENHOLD8", "ROSENHOLDN8", "ROSENHOLDE8", "HOLD0",
                                      "HOLD0C", "SLOPEU7",    "SLOPEU8",    "SLOPEU9",     "PAIRS"};
  for (size_t i = 0; i < sizeof names / sizeof *names; ++i)
    if (strcmp(names[i], name) == 0) return 1;
  return 0;
}
/* Rows whose start is a minimum the verdict can tell: it refuses no design at their f*. */
static inline int verdict_claim_row(const char* name) {
  return strcmp(name, "HOLD0C") == 0 || strcmp(name, "PAIRS") == 0;
}

/* How far from f* a design may end by using the constraints' tolerance (1e-8 relative, as the
   table runs them) on a constraint whose multiplier is B: 2e-8 B. */
static inline double verdict_hold_allowance(const char* name) {
  if (strcmp(name, "ROSENHOLD6") == 0) return 2e-2;
  if (strncmp(name, "ROSENHOLD", 9) == 0 || strcmp(name, "HELDC8") == 0) return 2.0;
  return 0.0;
}

/* clang-format off */
#define VERDICT_HOLD_PROBLEMS                                                                                       \
  {"HELDC8", 3, verdict_heldc_f, verdict_heldc_g, verdict_heldc_bounds, verdict_heldc_start, -HS_INF, 1,             \
   verdict_hold2_c, verdict_hold2_j, verdict_hold2_cb, 0, 0},                                                       \
  {"ROSENHOLD6", 3, verdict_rosen_hold6_f, verdict_rosen_hold6_g, hs_free, verdict_rosen_hold_start, 0.0, 1,         \
   verdict_hold2_c, verdict_hold2_j, verdict_hold2_cb, 0, 0},                                                       \
  {"ROSENHOLD8", 3, verdict_rosen_hold8_f, verdict_rosen_hold8_g, hs_free, verdict_rosen_hold_start, 0.0, 1,         \
   verdict_hold2_c, verdict_hold2_j, verdict_hold2_cb, 0, 0},                                                       \
  {"ROSENHOLDN8", 3, verdict_rosen_hold8_f, verdict_rosen_hold8_g, hs_free, verdict_rosen_hold_start, 0.0, 1,        \
   verdict_hold2_cubic_c, verdict_hold2_cubic_j, verdict_hold2_cubic_cb, 0, 0},                                     \
  {"ROSENHOLDE8", 3, verdict_rosen_hold8_f, verdict_rosen_hold8_g, hs_free, verdict_rosen_hold_start, 0.0, 1,        \
   verdict_hold2_c, verdict_hold2_j, verdict_hold2_equal_cb, 0, 0},                                                 \
  {"HOLD0", 2, verdict_hold0_f, verdict_hold0_g, verdict_hold0_bounds, hs_zero_start, 0.0, HS_NO_CONSTRAINTS},       \
  {"HOLD0C", 2, verdict_hold0_f, verdict_hold0_g, hs_free, hs_zero_start, 0.0, 1, verdict_hold0_c, verdict_hold0_j,  \
   verdict_hold0_cb, 0, 0},                                                                                         \
  {"SLOPEU7", 2, verdict_slope_u7_f, verdict_slope_u7_g, verdict_hold0_bounds, hs_zero_start, 0.0,                   \
   HS_NO_CONSTRAINTS},                                                                                              \
  {"SLOPEU8", 2, verdict_slope_u8_f, verdict_slope_u8_g, verdict_hold0_bounds, hs_zero_start, 0.0,                   \
   HS_NO_CONSTRAINTS},                                                                                              \
  {"SLOPEU9", 2, verdict_slope_u9_f, verdict_slope_u9_g, verdict_hold0_bounds, hs_zero_start, 0.0,                   \
   HS_NO_CONSTRAINTS},                                                                                              \
  {"PAIRS", 4, verdict_pairs_f, verdict_pairs_g, hs_free, verdict_pairs_start, 1e-7, 2, verdict_pairs_c,             \
   verdict_pairs_j, verdict_pairs_cb, 0, 0},
/* clang-format on */

#endif

/* Set C of the Hock–Schittkowski collection: more smooth problems with nonlinear constraints
   (HS34, HS41), kept apart from set N so that the tables over set N stay as they are;
   each with its analytic gradient and Jacobian, its documented start (projected into the
   box: HS41's (2, 2, 2, 2) becomes (1, 1, 1, 2)) and optimal value. Included by
   HSProblems.h after set N, whose helpers it uses. */
#ifndef ANVIL_BENCH_HS_SET_C_H
#define ANVIL_BENCH_HS_SET_C_H

#include <math.h>

/* HS34: max x0 with x1 ≥ exp(x0), x2 ≥ exp(x1), 0 ≤ x0, x1 ≤ 100, 0 ≤ x2 ≤ 10. */
static double hs34_f(int n, const double* x) {
  (void)n;
  return -x[0];
}
static void hs34_g(int n, const double* x, double* g) {
  (void)n, (void)x;
  g[0] = -1, g[1] = 0, g[2] = 0;
}
static void hs34_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[1] - exp(x[0]);
  c[1] = x[2] - exp(x[1]);
}
static void hs34_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = -exp(x[0]), j[1] = 1, j[2] = 0;
  j[3] = 0, j[4] = -exp(x[1]), j[5] = 1;
}
HS_BOUNDS(hs34, 2, 0)
static void hs34_bounds(int n, double* l, double* u) {
  (void)n;
  l[0] = 0, u[0] = 100, l[1] = 0, u[1] = 100, l[2] = 0, u[2] = 10;
}
HS_START(hs34, 0, 1.05, 2.9)

/* HS41: 2 − x0 x1 x2 with x0 + 2 x1 + 2 x2 − x3 = 0, 0 ≤ x0, x1, x2 ≤ 1, 0 ≤ x3 ≤ 2. */
static double hs41_f(int n, const double* x) {
  (void)n;
  return 2 - x[0] * x[1] * x[2];
}
static void hs41_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = -x[1] * x[2], g[1] = -x[0] * x[2], g[2] = -x[0] * x[1], g[3] = 0;
}
static void hs41_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[0] + 2 * x[1] + 2 * x[2] - x[3];
}
static void hs41_j(int n, const double* x, double* j) {
  (void)n, (void)x;
  j[0] = 1, j[1] = 2, j[2] = 2, j[3] = -1;
}
HS_BOUNDS(hs41, 1, 1)
static void hs41_bounds(int n, double* l, double* u) {
  for (int i = 0; i < n; ++i) l[i] = 0, u[i] = i < 3 ? 1 : 2;
}
HS_START(hs41, 1, 1, 1, 2)

static const HSProblem hs_set_c[] = {
    {"HS34", 3, hs34_f, hs34_g, hs34_bounds, hs34_start, -0.8340324452479558, 2, hs34_c, hs34_j, hs34_cb, 0, 0},
    {"HS41", 4, hs41_f, hs41_g, hs41_bounds, hs41_start, 52.0 / 27.0, 1, hs41_c, hs41_j, hs41_cb, 0, 0},
};
static const int hs_set_c_count = (int)(sizeof(hs_set_c) / sizeof(hs_set_c[0]));

#endif

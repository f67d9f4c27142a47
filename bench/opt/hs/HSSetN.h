/* Set N of the Hock–Schittkowski collection: smooth problems with nonlinear constraints
   (HS6, HS7, HS10, HS11, HS12, HS14, HS39, HS40, HS42, HS43, HS60, HS65, HS71, HS77, HS78,
   HS79, HS100, HS106, HS113), each with its analytic gradient and Jacobian, its documented
   start and optimal value. Included by HSProblems.h after set Q. */
#ifndef ANVIL_BENCH_HS_SET_N_H
#define ANVIL_BENCH_HS_SET_N_H

#include <math.h>

/* Equalities c = 0 and inequalities c >= 0 of one problem: the first e rows are equalities. */
static void hs_eq_ge_bounds(int m, int e, double* l, double* u) {
  /* For HS14, m = 2 and e = 1 give row 0 the range [0, 0] and row 1 the range [0, HS_INF].
     Constraint functions must therefore list equalities first and move constants to the left side. */
  for (int i = 0; i < m; ++i) l[i] = 0, u[i] = i < e ? 0 : HS_INF;
}
/* Defines name_cb, the bounds of the constraint rows, as opposed to name_bounds for the variables.
   m and e are fixed at expansion, so m must agree with the row count in the problem table. The
   function parameter is called mm because the preprocessor would replace a parameter called m by
   the macro argument. */
#define HS_BOUNDS(name, m, e)                           \
  static void name##_cb(int mm, double* l, double* u) { \
    (void)mm;                                           \
    hs_eq_ge_bounds(m, e, l, u);                        \
  }
/* Defines name_start, which copies the listed values into x. The array takes its length from the
   list while the loop runs to n, so at least n values must be given. */
#define HS_START(name, ...)                    \
  static void name##_start(int n, double* x) { \
    static const double s[] = {__VA_ARGS__};   \
    for (int i = 0; i < n; ++i) x[i] = s[i];   \
  }

/* HS6: (1 − x0)² with 10 (x1 − x0²) = 0. */
static double hs6_f(int n, const double* x) {
  (void)n;
  return (1 - x[0]) * (1 - x[0]);
}
static void hs6_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = -2 * (1 - x[0]), g[1] = 0;
}
static void hs6_c(int n, const double* x, double* c) {
  (void)n;
  /* The factor 10 scales the residual but leaves the feasible curve x1 = x0² unchanged; hs6_j has
     to carry the same factor. */
  c[0] = 10 * (x[1] - x[0] * x[0]);
}
static void hs6_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = -20 * x[0], j[1] = 10;
}
/* At the start (−1.2, 1) the constraint is 10 (1 − 1.44) = −4.4, so the run begins off the curve,
   with f = 2.2² = 4.84. */
HS_BOUNDS(hs6, 1, 1)
HS_START(hs6, -1.2, 1)

/* HS7: ln(1 + x0²) − x1 with (1 + x0²)² + x1² = 4. */
static double hs7_f(int n, const double* x) {
  (void)n;
  /* The argument of the logarithm is at least 1, so it is defined for every finite x0 whose square
     does not overflow. */
  return log(1 + x[0] * x[0]) - x[1];
}
static void hs7_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 2 * x[0] / (1 + x[0] * x[0]), g[1] = -1;
}
static void hs7_c(int n, const double* x, double* c) {
  (void)n;
  const double a = 1 + x[0] * x[0];
  /* At (0, √3) this is 1 + 3 − 4 = 0 and the objective is −√3, the optimum in the table. */
  c[0] = a * a + x[1] * x[1] - 4;
}
static void hs7_j(int n, const double* x, double* j) {
  (void)n;
  /* Chain rule on a², with a = 1 + x0²: 2a · 2x0. */
  j[0] = 4 * x[0] * (1 + x[0] * x[0]), j[1] = 2 * x[1];
}
HS_BOUNDS(hs7, 1, 1)
HS_START(hs7, 2, 2)

/* HS10: x0 − x1 with −3x0² + 2x0x1 − x1² + 1 >= 0. */
static double hs10_f(int n, const double* x) {
  (void)n;
  return x[0] - x[1];
}
static void hs10_g(int n, const double* x, double* g) {
  (void)n, (void)x;
  g[0] = 1, g[1] = -1;
}
static void hs10_c(int n, const double* x, double* c) {
  (void)n;
  /* At (0, 1) this gives −1 + 1 = 0, an active constraint, with f = −1. The start (−10, 10) is far
     outside: −300 − 200 − 100 + 1 = −599. */
  c[0] = -3 * x[0] * x[0] + 2 * x[0] * x[1] - x[1] * x[1] + 1;
}
static void hs10_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = -6 * x[0] + 2 * x[1], j[1] = 2 * x[0] - 2 * x[1];
}
HS_BOUNDS(hs10, 1, 0)
HS_START(hs10, -10, 10)

/* HS11: (x0 − 5)² + x1² − 25 with x1 − x0² >= 0. */
static double hs11_f(int n, const double* x) {
  (void)n;
  /* Without the constraint the minimum would be −25 at (5, 0), but there x1 − x0² = −25, so the
     constraint decides the solution. */
  return (x[0] - 5) * (x[0] - 5) + x[1] * x[1] - 25;
}
static void hs11_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 2 * (x[0] - 5), g[1] = 2 * x[1];
}
static void hs11_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = -x[0] * x[0] + x[1];
}
static void hs11_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = -2 * x[0], j[1] = 1;
}
HS_BOUNDS(hs11, 1, 0)
HS_START(hs11, 4.9, 0.1)

/* HS12: x0²/2 + x1² − x0x1 − 7x0 − 7x1 with 25 − 4x0² − x1² >= 0. */
static double hs12_f(int n, const double* x) {
  (void)n;
  /* At (2, 3) this is 2 + 9 − 6 − 14 − 21 = −30, and the constraint is 25 − 16 − 9 = 0: the
     optimum lies on the boundary. */
  return 0.5 * x[0] * x[0] + x[1] * x[1] - x[0] * x[1] - 7 * x[0] - 7 * x[1];
}
static void hs12_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = x[0] - x[1] - 7, g[1] = 2 * x[1] - x[0] - 7;
}
static void hs12_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = 25 - 4 * x[0] * x[0] - x[1] * x[1];
}
static void hs12_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = -8 * x[0], j[1] = -2 * x[1];
}
HS_BOUNDS(hs12, 1, 0)
HS_START(hs12, 0, 0)

/* HS14: (x0 − 2)² + (x1 − 1)² with x0 − 2x1 + 1 = 0 and 1 − x0²/4 − x1² >= 0. */
static double hs14_f(int n, const double* x) {
  (void)n;
  return (x[0] - 2) * (x[0] - 2) + (x[1] - 1) * (x[1] - 1);
}
static void hs14_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 2 * (x[0] - 2), g[1] = 2 * (x[1] - 1);
}
static void hs14_c(int n, const double* x, double* c) {
  (void)n;
  /* The equality has to stay in c[0], since HS_BOUNDS(hs14, 2, 1) fixes only the first row to
     zero. At the start (2, 2) both rows are violated: −1 and −4. */
  c[0] = x[0] - 2 * x[1] + 1, c[1] = 1 - x[0] * x[0] / 4 - x[1] * x[1];
}
/* Jacobians are dense and stored by rows: the derivative of c[i] with respect to x[k] is j[i * n +
   k]. Here j[0..1] belong to the equality and j[2..3] to the inequality. */
static void hs14_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = 1, j[1] = -2, j[2] = -x[0] / 2, j[3] = -2 * x[1];
}
HS_BOUNDS(hs14, 2, 1)
HS_START(hs14, 2, 2)

/* HS39: −x0 with x1 − x0³ − x2² = 0 and x0² − x1 − x3² = 0. */
static double hs39_f(int n, const double* x) {
  (void)n;
  return -x[0];
}
static void hs39_g(int n, const double* x, double* g) {
  (void)n, (void)x;
  g[0] = -1, g[1] = g[2] = g[3] = 0;
}
static void hs39_c(int n, const double* x, double* c) {
  (void)n;
  /* The squares of x2 and x3 act as slacks: the rows say x1 >= x0³ and x1 <= x0². Together they
     force x0³ <= x0², hence x0 <= 1, and the optimum −1 is reached at (1, 1, 0, 0). */
  c[0] = x[1] - x[0] * x[0] * x[0] - x[2] * x[2], c[1] = x[0] * x[0] - x[1] - x[3] * x[3];
}
static void hs39_j(int n, const double* x, double* j) {
  (void)n;
  /* At (1, 1, 0, 0) the slack columns vanish, and the rows (−3, 1, 0, 0) and (2, −1, 0, 0) are
     still independent. */
  j[0] = -3 * x[0] * x[0], j[1] = 1, j[2] = -2 * x[2], j[3] = 0;
  j[4] = 2 * x[0], j[5] = -1, j[6] = 0, j[7] = -2 * x[3];
}
HS_BOUNDS(hs39, 2, 2)
HS_START(hs39, 2, 2, 2, 2)

/* HS40: −x0x1x2x3 with x0³ + x1² = 1, x0²x3 − x2 = 0, x3² − x1 = 0. */
static double hs40_f(int n, const double* x) {
  (void)n;
  return -x[0] * x[1] * x[2] * x[3];
}
static void hs40_g(int n, const double* x, double* g) {
  (void)n;
  /* Each entry is written out as a product of the other three variables rather than f / x[i], so
     it stays valid when a variable is zero. */
  g[0] = -x[1] * x[2] * x[3], g[1] = -x[0] * x[2] * x[3], g[2] = -x[0] * x[1] * x[3], g[3] = -x[0] * x[1] * x[2];
}
static void hs40_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[0] * x[0] * x[0] + x[1] * x[1] - 1, c[1] = x[0] * x[0] * x[3] - x[2], c[2] = x[3] * x[3] - x[1];
}
static void hs40_j(int n, const double* x, double* j) {
  (void)n;
  /* Three rows of four entries, one source line per constraint; zeros are stored explicitly
     because the caller's array is not cleared first. */
  j[0] = 3 * x[0] * x[0], j[1] = 2 * x[1], j[2] = 0, j[3] = 0;
  j[4] = 2 * x[0] * x[3], j[5] = 0, j[6] = -1, j[7] = x[0] * x[0];
  j[8] = 0, j[9] = -1, j[10] = 0, j[11] = 2 * x[3];
}
HS_BOUNDS(hs40, 3, 3)
HS_START(hs40, 0.8, 0.8, 0.8, 0.8)

/* HS42: Σ (x_i − (i + 1))² with x0 = 2 and x2² + x3² = 2. */
static double hs42_f(int n, const double* x) {
  double s = 0;
  /* The index is zero-based, so the targets are 1, 2, 3, 4 for x0 to x3. */
  for (int i = 0; i < n; ++i) s += (x[i] - (i + 1)) * (x[i] - (i + 1));
  return s;
}
static void hs42_g(int n, const double* x, double* g) {
  for (int i = 0; i < n; ++i) g[i] = 2 * (x[i] - (i + 1));
}
static void hs42_c(int n, const double* x, double* c) {
  (void)n;
  /* The first row pins x0 to 2, costing 1, and x1 is free to reach its target 2. The point on the
     circle of radius √2 nearest to (3, 4) is 5 − √2 away, so f* = 1 + (5 − √2)² = 28 − 10√2 ≈
     13.8579. */
  c[0] = x[0] - 2, c[1] = x[2] * x[2] + x[3] * x[3] - 2;
}
static void hs42_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = 1, j[1] = j[2] = j[3] = 0;
  j[4] = j[5] = 0, j[6] = 2 * x[2], j[7] = 2 * x[3];
}
HS_BOUNDS(hs42, 2, 2)
HS_START(hs42, 1, 1, 1, 1)

/* HS43 (Rosen–Suzuki): three quadratic inequalities. */
static double hs43_f(int n, const double* x) {
  (void)n;
  return x[0] * x[0] + x[1] * x[1] + 2 * x[2] * x[2] + x[3] * x[3] - 5 * x[0] - 5 * x[1] - 21 * x[2] + 7 * x[3];
}
static void hs43_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 2 * x[0] - 5, g[1] = 2 * x[1] - 5, g[2] = 4 * x[2] - 21, g[3] = 2 * x[3] + 7;
}
static void hs43_c(int n, const double* x, double* c) {
  (void)n;
  /* At (0, 1, 2, −1) the three rows are 0, 1 and 0, so the first and third are active, and the
     objective there is the −44 of the table. */
  c[0] = 8 - x[0] * x[0] - x[1] * x[1] - x[2] * x[2] - x[3] * x[3] - x[0] + x[1] - x[2] + x[3];
  c[1] = 10 - x[0] * x[0] - 2 * x[1] * x[1] - x[2] * x[2] - 2 * x[3] * x[3] + x[0] + x[3];
  c[2] = 5 - 2 * x[0] * x[0] - x[1] * x[1] - x[2] * x[2] - 2 * x[0] + x[1] + x[3];
}
static void hs43_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = -2 * x[0] - 1, j[1] = -2 * x[1] + 1, j[2] = -2 * x[2] - 1, j[3] = -2 * x[3] + 1;
  j[4] = -2 * x[0] + 1, j[5] = -4 * x[1], j[6] = -2 * x[2], j[7] = -4 * x[3] + 1;
  j[8] = -4 * x[0] - 2, j[9] = -2 * x[1] + 1, j[10] = -2 * x[2], j[11] = 1;
}
/* No row is an equality. The start at the origin leaves just the constants, 8, 10 and 5, so it is
   strictly feasible. */
HS_BOUNDS(hs43, 3, 0)
HS_START(hs43, 0, 0, 0, 0)

/* HS60 on [−10, 10]³. */
static double hs60_f(int n, const double* x) {
  (void)n;
  const double a = x[1] - x[2];
  return (x[0] - 1) * (x[0] - 1) + (x[0] - x[1]) * (x[0] - x[1]) + a * a * a * a;
}
static void hs60_g(int n, const double* x, double* g) {
  (void)n;
  const double a = x[1] - x[2];
  g[0] = 2 * (x[0] - 1) + 2 * (x[0] - x[1]);
  /* x1 occurs in two terms: with a minus in (x0 − x1)² and with a plus in a⁴, hence the opposite
     signs. */
  g[1] = -2 * (x[0] - x[1]) + 4 * a * a * a;
  g[2] = -4 * a * a * a;
}
static void hs60_c(int n, const double* x, double* c) {
  (void)n;
  /* The constant 4 + 3√2 is moved to the left so that the row fits the c = 0 form of HS_BOUNDS. */
  c[0] = x[0] * (1 + x[1] * x[1]) + x[2] * x[2] * x[2] * x[2] - 4 - 3 * sqrt(2.0);
}
static void hs60_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = 1 + x[1] * x[1], j[1] = 2 * x[0] * x[1], j[2] = 4 * x[2] * x[2] * x[2];
}
static void hs60_bounds(int n, double* l, double* u) {
  for (int i = 0; i < n; ++i) l[i] = -10, u[i] = 10;
}
/* hs60_cb bounds the single constraint, hs60_bounds the three variables; the table needs both. At
   the start (2, 2, 2) the row is 10 + 16 − 4 − 3√2 ≈ 17.76. */
HS_BOUNDS(hs60, 1, 1)
HS_START(hs60, 2, 2, 2)

/* HS65 on [−4.5, 4.5]² × [−5, 5]. */
static double hs65_f(int n, const double* x) {
  (void)n;
  const double a = x[0] + x[1] - 10;
  return (x[0] - x[1]) * (x[0] - x[1]) + a * a / 9 + (x[2] - 5) * (x[2] - 5);
}
static void hs65_g(int n, const double* x, double* g) {
  (void)n;
  const double a = x[0] + x[1] - 10;
  /* a depends equally on x0 and x1, so both get the same 2a / 9, while the squared difference
     contributes with opposite signs. */
  g[0] = 2 * (x[0] - x[1]) + 2 * a / 9, g[1] = -2 * (x[0] - x[1]) + 2 * a / 9, g[2] = 2 * (x[2] - 5);
}
static void hs65_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = 48 - x[0] * x[0] - x[1] * x[1] - x[2] * x[2];
}
static void hs65_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = -2 * x[0], j[1] = -2 * x[1], j[2] = -2 * x[2];
}
static void hs65_bounds(int n, double* l, double* u) {
  (void)n;
  /* The third variable has a wider range than the first two, so the limits are set one by one
     instead of in a loop. */
  l[0] = l[1] = -4.5, u[0] = u[1] = 4.5, l[2] = -5, u[2] = 5;
}
/* The start (−5, 5, 0) lies half a unit outside the ±4.5 limits of x0 and x1, and its constraint
   is 48 − 50 = −2. Code using it must cope with a first point that violates both the box and the
   constraint. */
HS_BOUNDS(hs65, 1, 0)
HS_START(hs65, -5, 5, 0)

/* HS71 on [1, 5]⁴: x0x3(x0 + x1 + x2) + x2 with x0x1x2x3 >= 25 and Σ x_i² = 40. */
static double hs71_f(int n, const double* x) {
  (void)n;
  return x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
}
static void hs71_g(int n, const double* x, double* g) {
  (void)n;
  /* x0 occurs both as a factor and inside the sum, which gives 2 x0 + x1 + x2; x2 also stands
     alone, which adds the 1. */
  g[0] = x[3] * (2 * x[0] + x[1] + x[2]), g[1] = x[0] * x[3], g[2] = x[0] * x[3] + 1,
  g[3] = x[0] * (x[0] + x[1] + x[2]);
}
static void hs71_c(int n, const double* x, double* c) {
  (void)n;
  /* The rows are the raw product and sum of squares; 25 and 40 are not subtracted here but appear
     as limits in hs71_cb. Both functions must change together. */
  c[0] = x[0] * x[1] * x[2] * x[3], c[1] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
}
static void hs71_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = x[1] * x[2] * x[3], j[1] = x[0] * x[2] * x[3], j[2] = x[0] * x[1] * x[3], j[3] = x[0] * x[1] * x[2];
  /* Second row, offset by n = 4. */
  for (int i = 0; i < 4; ++i) j[4 + i] = 2 * x[i];
}
/* Written by hand because HS_BOUNDS can only produce limits at zero, and here the inequality comes
   before the equality. */
static void hs71_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = 25, u[0] = HS_INF, l[1] = u[1] = 40;
}
static void hs71_bounds(int n, double* l, double* u) {
  for (int i = 0; i < n; ++i) l[i] = 1, u[i] = 5;
}
/* At (1, 5, 5, 1) the product is exactly 25, but the sum of squares is 52 instead of 40, so the
   start violates only the equality. The objective there is 11 + 5 = 16, below the optimum, which
   is possible only because the point is infeasible. */
HS_START(hs71, 1, 5, 5, 1)

/* HS77: two equalities in five variables. */
static double hs77_f(int n, const double* x) {
  (void)n;
  const double a = x[3] - 1, b = x[4] - 1;
  /* The fourth and sixth powers are flat around 1: both their first and second derivatives vanish
     at x3 = 1 and x4 = 1, so curvature gives little help there. */
  return (x[0] - 1) * (x[0] - 1) + (x[0] - x[1]) * (x[0] - x[1]) + (x[2] - 1) * (x[2] - 1) + a * a * a * a +
         b * b * b * b * b * b;
}
static void hs77_g(int n, const double* x, double* g) {
  (void)n;
  const double a = x[3] - 1, b = x[4] - 1;
  g[0] = 2 * (x[0] - 1) + 2 * (x[0] - x[1]), g[1] = -2 * (x[0] - x[1]), g[2] = 2 * (x[2] - 1);
  g[3] = 4 * a * a * a, g[4] = 6 * b * b * b * b * b;
}
static void hs77_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[0] * x[0] * x[3] + sin(x[3] - x[4]) - 2 * sqrt(2.0);
  /* With x2⁴ x3² the row grows quickly: at the start, all twos, it is 2 + 64 − 8 − √2 ≈ 56.6,
     against about 5.17 in the first row. */
  c[1] = x[1] + x[2] * x[2] * x[2] * x[2] * x[3] * x[3] - 8 - sqrt(2.0);
}
static void hs77_j(int n, const double* x, double* j) {
  (void)n;
  /* The derivative of sin(x3 − x4) is k for x3 and −k for x4, so one cosine serves two entries. */
  const double k = cos(x[3] - x[4]);
  j[0] = 2 * x[0] * x[3], j[1] = 0, j[2] = 0, j[3] = x[0] * x[0] + k, j[4] = -k;
  j[5] = 0, j[6] = 1, j[7] = 4 * x[2] * x[2] * x[2] * x[3] * x[3], j[8] = 2 * x[2] * x[2] * x[2] * x[2] * x[3],
  j[9] = 0;
}
HS_BOUNDS(hs77, 2, 2)
HS_START(hs77, 2, 2, 2, 2, 2)

/* HS78: the product of five variables on the sphere of radius √10 with two more equalities. */
static double hs78_f(int n, const double* x) {
  (void)n;
  return x[0] * x[1] * x[2] * x[3] * x[4];
}
/* Builds each entry as the product of the other variables, at n² cost. Dividing the full product
   by x[i] would fail at a zero. */
static void hs78_g(int n, const double* x, double* g) {
  for (int i = 0; i < n; ++i) {
    double p = 1;
    for (int k = 0; k < n; ++k)
      if (k != i) p *= x[k];
    g[i] = p;
  }
}
static void hs78_c(int n, const double* x, double* c) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += x[i] * x[i];
  /* Row order matters to hs78_j, which fills five entries per row in the same sequence: sphere,
     bilinear, cubic. */
  c[0] = s - 10, c[1] = x[1] * x[2] - 5 * x[3] * x[4], c[2] = x[0] * x[0] * x[0] + x[1] * x[1] * x[1] + 1;
}
static void hs78_j(int n, const double* x, double* j) {
  /* Fills only the first row, the sphere; the two lines below write j[5..9] and j[10..14]. */
  for (int i = 0; i < n; ++i) j[i] = 2 * x[i];
  j[5] = 0, j[6] = x[2], j[7] = x[1], j[8] = -5 * x[4], j[9] = -5 * x[3];
  j[10] = 3 * x[0] * x[0], j[11] = 3 * x[1] * x[1], j[12] = j[13] = j[14] = 0;
}
/* The start misses all three equalities: the sphere row is 12.25 − 10 = 2.25, the bilinear row 3 −
   5 = −2 and the cubic row −8 + 3.375 + 1 = −3.625. */
HS_BOUNDS(hs78, 3, 3)
HS_START(hs78, -2, 1.5, 2, -1, -1)

/* HS79: three equalities in five variables. */
static double hs79_f(int n, const double* x) {
  (void)n;
  const double a = x[2] - x[3], b = x[3] - x[4];
  return (x[0] - 1) * (x[0] - 1) + (x[0] - x[1]) * (x[0] - x[1]) + (x[1] - x[2]) * (x[1] - x[2]) + a * a * a * a +
         b * b * b * b;
}
static void hs79_g(int n, const double* x, double* g) {
  (void)n;
  const double a = x[2] - x[3], b = x[3] - x[4];
  /* Each difference term adds to one entry and subtracts the same amount from the next. The five
     entries therefore sum to 2 (x0 − 1), a quick check after an edit. */
  g[0] = 2 * (x[0] - 1) + 2 * (x[0] - x[1]);
  g[1] = -2 * (x[0] - x[1]) + 2 * (x[1] - x[2]);
  g[2] = -2 * (x[1] - x[2]) + 4 * a * a * a;
  g[3] = -4 * a * a * a + 4 * b * b * b;
  g[4] = -4 * b * b * b;
}
static void hs79_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[0] + x[1] * x[1] + x[2] * x[2] * x[2] - 2 - 3 * sqrt(2.0);
  c[1] = x[1] - x[2] * x[2] + x[3] + 2 - 2 * sqrt(2.0);
  /* Bilinear, so its Jacobian row is zero except x4 in column 0 and x0 in column 4. */
  c[2] = x[0] * x[4] - 2;
}
static void hs79_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = 1, j[1] = 2 * x[1], j[2] = 3 * x[2] * x[2], j[3] = j[4] = 0;
  j[5] = 0, j[6] = 1, j[7] = -2 * x[2], j[8] = 1, j[9] = 0;
  j[10] = x[4], j[11] = j[12] = j[13] = 0, j[14] = x[0];
}
HS_BOUNDS(hs79, 3, 3)
HS_START(hs79, 2, 2, 2, 2, 2)

/* HS100: seven variables, four inequalities. */
static double hs100_f(int n, const double* x) {
  (void)n;
  /* The shifted variables keep the weighted squares short; hs100_g repeats the shifts inline, so a
     changed shift has to be changed there too. */
  const double a = x[0] - 10, b = x[1] - 12, d = x[3] - 11;
  return a * a + 5 * b * b + pow(x[2], 4) + 3 * d * d + 10 * pow(x[4], 6) + 7 * x[5] * x[5] + pow(x[6], 4) -
         4 * x[5] * x[6] - 10 * x[5] - 8 * x[6];
}
static void hs100_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 2 * (x[0] - 10), g[1] = 10 * (x[1] - 12), g[2] = 4 * pow(x[2], 3), g[3] = 6 * (x[3] - 11);
  /* x5 and x6 are coupled by −4 x5 x6, so each gradient entry contains the other variable; the
     first five entries depend on their own variable alone. */
  g[4] = 60 * pow(x[4], 5), g[5] = 14 * x[5] - 4 * x[6] - 10, g[6] = 4 * pow(x[6], 3) - 4 * x[5] - 8;
}
static void hs100_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = 127 - 2 * x[0] * x[0] - 3 * pow(x[1], 4) - x[2] - 4 * x[3] * x[3] - 5 * x[4];
  c[1] = 282 - 7 * x[0] - 3 * x[1] - 10 * x[2] * x[2] - x[3] + x[4];
  c[2] = 196 - 23 * x[0] - x[1] * x[1] - 6 * x[5] * x[5] + 8 * x[6];
  c[3] = -4 * x[0] * x[0] - x[1] * x[1] + 3 * x[0] * x[1] - 2 * x[2] * x[2] - 5 * x[5] + 11 * x[6];
}
static void hs100_j(int n, const double* x, double* j) {
  /* Clears all four rows first, so only the nonzero entries need to be set below. */
  for (int i = 0; i < 4 * n; ++i) j[i] = 0;
  /* Rows begin at 0, 7, 14 and 21. For example, j[19] is row 2, column 5: the derivative of −6 x5²
     in c[2], which is −12 x5. */
  j[0] = -4 * x[0], j[1] = -12 * pow(x[1], 3), j[2] = -1, j[3] = -8 * x[3], j[4] = -5;
  j[7] = -7, j[8] = -3, j[9] = -20 * x[2], j[10] = -1, j[11] = 1;
  j[14] = -23, j[15] = -2 * x[1], j[19] = -12 * x[5], j[20] = 8;
  j[21] = -8 * x[0] + 3 * x[1], j[22] = -2 * x[1] + 3 * x[0], j[23] = -4 * x[2], j[26] = -5, j[27] = 11;
}
/* The start is strictly feasible: the four rows are 13, 265, 171 and 4. */
HS_BOUNDS(hs100, 4, 0)
HS_START(hs100, 1, 2, 0, 4, 0, 1, 1)

/* HS106: the heat-exchanger design, eight variables, three linear and three bilinear
   inequalities. */
static double hs106_f(int n, const double* x) {
  (void)n;
  return x[0] + x[1] + x[2];
}
static void hs106_g(int n, const double* x, double* g) {
  (void)x;
  /* The comparison yields 1 for the first three variables, the only ones in the objective, and 0
     for the rest. */
  for (int i = 0; i < n; ++i) g[i] = i < 3;
}
static void hs106_c(int n, const double* x, double* c) {
  (void)n;
  /* The linear rows are divided by their limits: this one says x3 + x5 <= 400. At the start it is
     1 − 0.0025 · 350 = 0.125. */
  c[0] = 1 - 0.0025 * (x[3] + x[5]);
  c[1] = 1 - 0.0025 * (x[4] + x[6] - x[3]);
  c[2] = 1 - 0.01 * (x[7] - x[4]);
  /* The bilinear rows are not scaled. At the start this one is about 166667, a million times the
     linear rows, so tolerances on c mean very different things from row to row. */
  c[3] = x[0] * x[5] - 833.33252 * x[3] - 100 * x[0] + 83333.333;
  c[4] = x[1] * x[6] - 1250 * x[4] - x[1] * x[3] + 1250 * x[3];
  c[5] = x[2] * x[7] - 1250000 - x[2] * x[4] + 2500 * x[4];
}
static void hs106_j(int n, const double* x, double* j) {
  for (int i = 0; i < 6 * n; ++i) j[i] = 0;
  j[3] = -0.0025, j[5] = -0.0025;
  /* Offsets are written as 8 · row + column; this is row 1, where x3 has the opposite sign to x4
     and x6. */
  j[8 + 3] = 0.0025, j[8 + 4] = -0.0025, j[8 + 6] = -0.0025;
  j[16 + 4] = 0.01, j[16 + 7] = -0.01;
  j[24 + 0] = x[5] - 100, j[24 + 3] = -833.33252, j[24 + 5] = x[0];
  /* x1 multiplies x6 − x3, so that difference is its derivative, while x3 collects −x1 from the
     product and 1250 from the linear term. */
  j[32 + 1] = x[6] - x[3], j[32 + 3] = -x[1] + 1250, j[32 + 4] = -1250, j[32 + 6] = x[1];
  j[40 + 2] = x[7] - x[4], j[40 + 4] = -x[2] + 2500, j[40 + 7] = x[2];
}
/* Every variable has finite limits on both sides; the ranges differ by group: x0, then x1 and x2,
   then x3 to x7. */
static void hs106_bounds(int n, double* l, double* u) {
  (void)n;
  l[0] = 100, u[0] = 10000;
  l[1] = l[2] = 1000, u[1] = u[2] = 10000;
  for (int i = 3; i < 8; ++i) l[i] = 10, u[i] = 1000;
}
HS_BOUNDS(hs106, 6, 0)
HS_START(hs106, 5000, 5000, 5000, 200, 350, 150, 225, 425)

/* HS113: ten variables, three linear and five quadratic inequalities. */
static double hs113_f(int n, const double* x) {
  (void)n;
  return x[0] * x[0] + x[1] * x[1] + x[0] * x[1] - 14 * x[0] - 16 * x[1] + (x[2] - 10) * (x[2] - 10) +
         4 * (x[3] - 5) * (x[3] - 5) + (x[4] - 3) * (x[4] - 3) + 2 * (x[5] - 1) * (x[5] - 1) + 5 * x[6] * x[6] +
         7 * (x[7] - 11) * (x[7] - 11) + 2 * (x[8] - 10) * (x[8] - 10) + (x[9] - 7) * (x[9] - 7) + 45;
}
static void hs113_g(int n, const double* x, double* g) {
  (void)n;
  /* Each entry is twice the weight of its square times the shift; only x0 and x1 are coupled,
     through x0 x1. */
  g[0] = 2 * x[0] + x[1] - 14, g[1] = 2 * x[1] + x[0] - 16, g[2] = 2 * (x[2] - 10), g[3] = 8 * (x[3] - 5);
  g[4] = 2 * (x[4] - 3), g[5] = 4 * (x[5] - 1), g[6] = 10 * x[6], g[7] = 14 * (x[7] - 11), g[8] = 4 * (x[8] - 10);
  g[9] = 2 * (x[9] - 7);
}
static void hs113_c(int n, const double* x, double* c) {
  (void)n;
  /* The first three rows are linear, so their Jacobian entries are constants; the other five
     contain squares. */
  c[0] = 105 - 4 * x[0] - 5 * x[1] + 3 * x[6] - 9 * x[7];
  c[1] = -10 * x[0] + 8 * x[1] + 17 * x[6] - 2 * x[7];
  c[2] = 8 * x[0] - 2 * x[1] - 5 * x[8] + 2 * x[9] + 12;
  c[3] = -3 * (x[0] - 2) * (x[0] - 2) - 4 * (x[1] - 3) * (x[1] - 3) - 2 * x[2] * x[2] + 7 * x[3] + 120;
  c[4] = -5 * x[0] * x[0] - 8 * x[1] - (x[2] - 6) * (x[2] - 6) + 2 * x[3] + 40;
  c[5] = -0.5 * (x[0] - 8) * (x[0] - 8) - 2 * (x[1] - 4) * (x[1] - 4) - 3 * x[4] * x[4] + x[5] + 30;
  /* The product 2 x0 x1 enters two Jacobian entries, j[60] and j[61], beside the derivatives of
     the squares. */
  c[6] = -x[0] * x[0] - 2 * (x[1] - 2) * (x[1] - 2) + 2 * x[0] * x[1] - 14 * x[4] + 6 * x[5];
  c[7] = 3 * x[0] - 6 * x[1] - 12 * (x[8] - 8) * (x[8] - 8) + 7 * x[9];
}
static void hs113_j(int n, const double* x, double* j) {
  /* Most of the 80 entries are zero, so the matrix is cleared and just the nonzeros are written. */
  for (int i = 0; i < 8 * n; ++i) j[i] = 0;
  j[0] = -4, j[1] = -5, j[6] = 3, j[7] = -9;
  j[10] = -10, j[11] = 8, j[16] = 17, j[17] = -2;
  j[20] = 8, j[21] = -2, j[28] = -5, j[29] = 2;
  /* With ten variables the index reads as row and column digits: j[32] is row 3, column 2, the
     derivative −4 x2 of −2 x2², and j[78] below is row 7, column 8. */
  j[30] = -6 * (x[0] - 2), j[31] = -8 * (x[1] - 3), j[32] = -4 * x[2], j[33] = 7;
  j[40] = -10 * x[0], j[41] = -8, j[42] = -2 * (x[2] - 6), j[43] = 2;
  j[50] = -(x[0] - 8), j[51] = -4 * (x[1] - 4), j[54] = -6 * x[4], j[55] = 1;
  j[60] = -2 * x[0] + 2 * x[1], j[61] = -4 * (x[1] - 2) + 2 * x[0], j[64] = -14, j[65] = 6;
  j[70] = 3, j[71] = -6, j[78] = -24 * (x[8] - 8), j[79] = 7;
}
/* The start satisfies all eight inequalities with room to spare; the smallest value is c[6] = −4 −
   2 + 12 − 14 + 12 = 4. */
HS_BOUNDS(hs113, 8, 0)
HS_START(hs113, 2, 3, 5, 5, 1, 2, 7, 3, 6, 10)

/* Documented optimal values (the closed forms where they exist). */
static const HSProblem hs_set_n[] = {
    {"HS6", 2, hs6_f, hs6_g, hs_free, hs6_start, 0.0, 1, hs6_c, hs6_j, hs6_cb, 0, 0},
    {"HS7", 2, hs7_f, hs7_g, hs_free, hs7_start, -1.7320508075688772, 1, hs7_c, hs7_j, hs7_cb, 0, 0},
    {"HS10", 2, hs10_f, hs10_g, hs_free, hs10_start, -1.0, 1, hs10_c, hs10_j, hs10_cb, 0, 0},
    {"HS11", 2, hs11_f, hs11_g, hs_free, hs11_start, -8.498464223, 1, hs11_c, hs11_j, hs11_cb, 0, 0},
    {"HS12", 2, hs12_f, hs12_g, hs_free, hs12_start, -30.0, 1, hs12_c, hs12_j, hs12_cb, 0, 0},
    {"HS14", 2, hs14_f, hs14_g, hs_free, hs14_start, 1.3934649806878, 2, hs14_c, hs14_j, hs14_cb, 0, 0},
    {"HS39", 4, hs39_f, hs39_g, hs_free, hs39_start, -1.0, 2, hs39_c, hs39_j, hs39_cb, 0, 0},
    {"HS40", 4, hs40_f, hs40_g, hs_free, hs40_start, -0.25, 3, hs40_c, hs40_j, hs40_cb, 0, 0},
    {"HS42", 4, hs42_f, hs42_g, hs_free, hs42_start, 13.857864376269, 2, hs42_c, hs42_j, hs42_cb, 0, 0},
    {"HS43", 4, hs43_f, hs43_g, hs_free, hs43_start, -44.0, 3, hs43_c, hs43_j, hs43_cb, 0, 0},
    {"HS60", 3, hs60_f, hs60_g, hs60_bounds, hs60_start, 0.0325682002513, 1, hs60_c, hs60_j, hs60_cb, 0, 0},
    {"HS65", 3, hs65_f, hs65_g, hs65_bounds, hs65_start, 0.9535288567, 1, hs65_c, hs65_j, hs65_cb, 0, 0},
    {"HS71", 4, hs71_f, hs71_g, hs71_bounds, hs71_start, 17.0140172891, 2, hs71_c, hs71_j, hs71_cb, 0, 0},
    {"HS77", 5, hs77_f, hs77_g, hs_free, hs77_start, 0.24150513, 2, hs77_c, hs77_j, hs77_cb, 0, 0},
    {"HS78", 5, hs78_f, hs78_g, hs_free, hs78_start, -2.91970041, 3, hs78_c, hs78_j, hs78_cb, 0, 0},
    {"HS79", 5, hs79_f, hs79_g, hs_free, hs79_start, 0.0787768209, 3, hs79_c, hs79_j, hs79_cb, 0, 0},
    {"HS100", 7, hs100_f, hs100_g, hs_free, hs100_start, 680.6300573, 4, hs100_c, hs100_j, hs100_cb, 0, 0},
    {"HS106", 8, hs106_f, hs106_g, hs106_bounds, hs106_start, 7049.24802, 6, hs106_c, hs106_j, hs106_cb, 0, 0},
    {"HS113", 10, hs113_f, hs113_g, hs_free, hs113_start, 24.3062091, 8, hs113_c, hs113_j, hs113_cb, 0, 0},
};
/* Taken from the array size, so adding or removing a row needs no second edit. */
static const int hs_set_n_count = (int)(sizeof(hs_set_n) / sizeof(hs_set_n[0]));

#endif

/* Hock–Schittkowski test problems shared by the benchmark's runners (ours, the interior-point
   peer and the SciPy peer), so that every runner sees identical functions: objective,
   analytic gradient, box bounds, standard start and known optimum. Set B: bounds only.
   Plain C; every function is static so that each runner (and the C interface's test of
   set B) compiles its own copy. */
#ifndef ANVIL_BENCH_HS_PROBLEMS_H
#define ANVIL_BENCH_HS_PROBLEMS_H

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Provides test problems as tables of function pointers, together with the helpers that runners
   need to time and judge a solver on them. A runner picks an entry with hs_wanted, reads its start
   and bounds, optionally converts them with hs_layout, and lets the solver call
   hs_evaluate_objective with a freshly reset HSCounter as user data. Afterwards hs_solved compares
   the final value with the known optimum and hs_violation measures feasibility. Everything works
   on caller-supplied or fixed-size stack arrays, so the two size limits bind every problem passed
   to the helpers. */
#define HS_INF 3.4028234663852886e38
/* Sizes the stack arrays in hs_violation and hs_evaluate_objective and the members of HSLayout.
   None of them checks n, so a problem with more variables needs this raised first. */
#define HS_MAX_DIM 100

/* The tables initialise this struct by position, so reordering or inserting fields means changing
   every row. Each function receives n, or m for the constraint bounds, and writes into arrays the
   caller has sized. */
typedef struct HSProblem {
  const char* name;
  int n;
  double (*f)(int n, const double* x);
  void (*g)(int n, const double* x, double* g);
  void (*bounds)(int n, double* lower, double* upper);
  void (*start)(int n, double* x);
  double optimum;
  /* Constraints cl <= c(x) <= cu (m = 0 in set B): their values, the dense m x n Jacobian
     row by row, and the bounds (+-HS_INF where there is none). Set N fills the same. */
  int m;
  /* Null when m is 0, as are the next two pointers, so test m before calling any of them. */
  void (*c)(int n, const double* x, double* c);
  void (*jacobian)(int n, const double* x, double* j);
  void (*constraintBounds)(int m, double* lower, double* upper);
  /* Objective quadratic (set Q): its linearity hint; convex: its Hessian is positive
     semidefinite. */
  int quadratic;
  int convex;
} HSProblem;

/* Also serves as a first step for other bounds functions, which open the whole box and then
   tighten single entries. */
static void hs_free(int n, double* l, double* u) {
  for (int i = 0; i < n; ++i) l[i] = -HS_INF, u[i] = HS_INF;
}

/* Rosenbrock's valley in n dimensions (HS1 and HS2 are its n = 2 case). */
static double hs_rosen_f(int n, const double* x) {
  /* Sums over the n - 1 neighbouring pairs and is zero when all coordinates are 1. At HS1's start
     (-2, 1), a = -3 and b = 3, giving 900 + 9 = 909. */
  double s = 0;
  for (int i = 0; i + 1 < n; ++i) {
    const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
    s += 100 * a * a + b * b;
  }
  return s;
}
static void hs_rosen_g(int n, const double* x, double* g) {
  /* Each inner variable belongs to two pairs and collects a term from both, so the array must be
     cleared before the accumulation. */
  for (int i = 0; i < n; ++i) g[i] = 0;
  for (int i = 0; i + 1 < n; ++i) {
    const double a = x[i + 1] - x[i] * x[i];
    g[i] += -400 * x[i] * a - 2 * (1 - x[i]);
    g[i + 1] += 200 * a;
  }
}
static void hs_rosen_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = i % 2 == 0 ? -1.2 : 1.0;
}
static void hs_rosen_box(int n, double* l, double* u) {
  for (int i = 0; i < n; ++i) l[i] = -2, u[i] = 2;
}

static void hs1_bounds(int n, double* l, double* u) {
  hs_free(n, l, u);
  l[1] = -1.5;
}
/* The bound keeps x[1] at 1.5 or more and so cuts off the free minimum (1, 1), which is why HS2's
   optimum is above zero while HS1's is not. */
static void hs2_bounds(int n, double* l, double* u) {
  hs_free(n, l, u);
  l[1] = 1.5;
}
/* The standard start (−2, 1); HS2's is projected into its box, (−2, 1.5), as bound-only
   solvers need a start inside the box. */
static void hs1_start(int n, double* x) {
  (void)n;
  x[0] = -2, x[1] = 1;
}
static void hs2_start(int n, double* x) {
  (void)n;
  x[0] = -2, x[1] = 1.5;
}

/* Within the bound x[1] >= 0 the minimum is 0 at the origin. The weight 1e-5 makes the function
   almost flat in x[0]: at the start (10, 1) the value is only 1.00081. */
static double hs3_f(int n, const double* x) {
  (void)n;
  const double d = x[1] - x[0];
  return x[1] + 1e-5 * d * d;
}
static void hs3_g(int n, const double* x, double* g) {
  (void)n;
  const double d = x[1] - x[0];
  g[0] = -2e-5 * d, g[1] = 1 + 2e-5 * d;
}
static void hs3_bounds(int n, double* l, double* u) {
  hs_free(n, l, u);
  l[1] = 0;
}
static void hs3_start(int n, double* x) {
  (void)n;
  x[0] = 10, x[1] = 1;
}

static double hs4_f(int n, const double* x) {
  (void)n;
  return pow(x[0] + 1, 3) / 3 + x[1];
}
/* Both components are positive throughout the box, so the minimum sits at its lower corner (1, 0),
   where the value is 8/3. */
static void hs4_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = (x[0] + 1) * (x[0] + 1), g[1] = 1;
}
static void hs4_bounds(int n, double* l, double* u) {
  hs_free(n, l, u);
  l[0] = 1, l[1] = 0;
}
static void hs4_start(int n, double* x) {
  (void)n;
  x[0] = 1.125, x[1] = 0.125;
}

static double hs5_f(int n, const double* x) {
  (void)n;
  const double d = x[0] - x[1];
  return sin(x[0] + x[1]) + d * d - 1.5 * x[0] + 2.5 * x[1] + 1;
}
/* Vanishes at (0.5 - pi/3, -0.5 - pi/3): the cosine is -0.5 and d is 2, so both sums cancel. The
   value there is the table's -sqrt(3)/2 - pi/3. */
static void hs5_g(int n, const double* x, double* g) {
  (void)n;
  const double c = cos(x[0] + x[1]), d = 2 * (x[0] - x[1]);
  g[0] = c + d - 1.5, g[1] = c - d + 2.5;
}
static void hs5_bounds(int n, double* l, double* u) {
  (void)n;
  l[0] = -1.5, u[0] = 4, l[1] = -3, u[1] = 3;
}
static void hs_zero_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = 0;
}

/* HS25: a fit of 99 residuals. */
static double hs25_u(int i) { return 25 + pow(-50 * log(0.01 * i), 2.0 / 3.0); }
static double hs25_f(int n, const double* x) {
  (void)n;
  double s = 0;
  for (int i = 1; i <= 99; ++i) {
    /* The bound x[1] <= 25.6 keeps the base of pow positive, since hs25_u never falls below about
       25.632. At (50, 25, 1.5) the exponential reproduces 0.01 * i and every residual is zero. */
    const double r = -0.01 * i + exp(-pow(hs25_u(i) - x[1], x[2]) / x[0]);
    s += r * r;
  }
  return s;
}
static void hs25_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = g[1] = g[2] = 0;
  for (int i = 1; i <= 99; ++i) {
    /* Like the value, this needs d > 0, here also for log(d), and x[0] away from 0; the box
       guarantees both. The three sums are the chain rule through e, reusing p and e so that each
       residual costs one exponential. */
    const double d = hs25_u(i) - x[1];
    const double p = pow(d, x[2]);
    const double e = exp(-p / x[0]);
    const double r = -0.01 * i + e;
    g[0] += 2 * r * e * p / (x[0] * x[0]);
    g[1] += 2 * r * e * x[2] * pow(d, x[2] - 1) / x[0];
    g[2] += -2 * r * e * p * log(d) / x[0];
  }
}
static void hs25_bounds(int n, double* l, double* u) {
  (void)n;
  l[0] = 0.1, u[0] = 100, l[1] = 0, u[1] = 25.6, l[2] = 0, u[2] = 5;
}
static void hs25_start(int n, double* x) {
  (void)n;
  x[0] = 100, x[1] = 12.5, x[2] = 3;
}

/* HS38: Colville's function. */
static double hs38_f(int n, const double* x) {
  (void)n;
  /* Two Rosenbrock-like valleys, in (x0, x1) and (x2, x3), coupled by the last product and zero
     when all coordinates are 1. At the start (-3, -1, -3, -1) the value is 19192. */
  const double a = x[1] - x[0] * x[0], b = 1 - x[0], c = x[3] - x[2] * x[2], d = 1 - x[2];
  return 100 * a * a + b * b + 90 * c * c + d * d + 10.1 * ((x[1] - 1) * (x[1] - 1) + (x[3] - 1) * (x[3] - 1)) +
         19.8 * (x[1] - 1) * (x[3] - 1);
}
static void hs38_g(int n, const double* x, double* g) {
  (void)n;
  const double a = x[1] - x[0] * x[0], c = x[3] - x[2] * x[2];
  g[0] = -400 * x[0] * a - 2 * (1 - x[0]);
  /* The factor 20.2 is twice 10.1 from the squared terms, and 19.8 comes from the coupling
     product, which is why the other pair's variable appears here. */
  g[1] = 200 * a + 20.2 * (x[1] - 1) + 19.8 * (x[3] - 1);
  g[2] = -360 * x[2] * c - 2 * (1 - x[2]);
  g[3] = 180 * c + 20.2 * (x[3] - 1) + 19.8 * (x[1] - 1);
}
static void hs38_bounds(int n, double* l, double* u) {
  for (int i = 0; i < n; ++i) l[i] = -10, u[i] = 10;
}
static void hs38_start(int n, double* x) {
  (void)n;
  x[0] = -3, x[1] = -1, x[2] = -3, x[3] = -1;
}

/* The divisor 120 is 1 * 2 * 3 * 4 * 5, the product at the upper corner of the box for n = 5,
   where the value reaches the optimum 2 - 1 = 1. Another n would need another divisor. */
static double hs45_f(int n, const double* x) {
  double p = 1;
  for (int i = 0; i < n; ++i) p *= x[i];
  return 2 - p / 120;
}
static void hs45_g(int n, const double* x, double* g) {
  for (int i = 0; i < n; ++i) {
    double p = 1;
    /* Multiplies the other coordinates afresh instead of dividing the full product by x[i],
       because the box allows x[i] = 0. */
    for (int j = 0; j < n; ++j)
      if (j != i) p *= x[j];
    g[i] = -p / 120;
  }
}
static void hs45_bounds(int n, double* l, double* u) {
  for (int i = 0; i < n; ++i) l[i] = 0, u[i] = i + 1;
}
/* The standard start 2 projected into the box (x1 <= 1), as bound-only solvers need. */
static void hs45_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = i + 1 < 2 ? i + 1 : 2;
}

/* Defined only for coordinates strictly between 2 and 10; the box 2.001 to 9.999 keeps both
   logarithms finite. */
static double hs110_f(int n, const double* x) {
  double s = 0, p = 1;
  for (int i = 0; i < n; ++i) {
    const double a = log(x[i] - 2), b = log(10 - x[i]);
    s += a * a + b * b;
    p *= x[i];
  }
  return s - pow(p, 0.2);
}
static void hs110_g(int n, const double* x, double* g) {
  double p = 1;
  for (int i = 0; i < n; ++i) p *= x[i];
  /* The derivative of p^0.2 with respect to x[i] is 0.2 * p^0.2 / x[i], so the shared factor is
     computed once and divided per coordinate below. */
  const double q = 0.2 * pow(p, 0.2);
  for (int i = 0; i < n; ++i) g[i] = 2 * log(x[i] - 2) / (x[i] - 2) - 2 * log(10 - x[i]) / (10 - x[i]) - q / x[i];
}
static void hs110_bounds(int n, double* l, double* u) {
  for (int i = 0; i < n; ++i) l[i] = 2.001, u[i] = 9.999;
}
static void hs110_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = 9;
}

/* Set B. */
#define HS_NO_CONSTRAINTS 0, NULL, NULL, NULL, 0, 0
/* The macro fills the last six fields: m = 0, three null pointers and both flags 0. The flags stay
   0 even for HS3, whose objective is quadratic. */
static const HSProblem hs_set_b[] = {
    {"HS1", 2, hs_rosen_f, hs_rosen_g, hs1_bounds, hs1_start, 0.0, HS_NO_CONSTRAINTS},
    {"HS2", 2, hs_rosen_f, hs_rosen_g, hs2_bounds, hs2_start, 0.05042618789360707, HS_NO_CONSTRAINTS},
    {"HS3", 2, hs3_f, hs3_g, hs3_bounds, hs3_start, 0.0, HS_NO_CONSTRAINTS},
    {"HS4", 2, hs4_f, hs4_g, hs4_bounds, hs4_start, 8.0 / 3.0, HS_NO_CONSTRAINTS},
    {"HS5", 2, hs5_f, hs5_g, hs5_bounds, hs_zero_start, -0.8660254037844386 - 1.0471975511965976, HS_NO_CONSTRAINTS},
    {"HS25", 3, hs25_f, hs25_g, hs25_bounds, hs25_start, 0.0, HS_NO_CONSTRAINTS},
    {"HS38", 4, hs38_f, hs38_g, hs38_bounds, hs38_start, 0.0, HS_NO_CONSTRAINTS},
    {"HS45", 5, hs45_f, hs45_g, hs45_bounds, hs45_start, 1.0, HS_NO_CONSTRAINTS},
    {"HS110", 10, hs110_f, hs110_g, hs110_bounds, hs110_start, -45.77846970744626, HS_NO_CONSTRAINTS},
    {"ROSEN2", 2, hs_rosen_f, hs_rosen_g, hs_rosen_box, hs_rosen_start, 0.0, HS_NO_CONSTRAINTS},
    {"ROSEN10", 10, hs_rosen_f, hs_rosen_g, hs_rosen_box, hs_rosen_start, 0.0, HS_NO_CONSTRAINTS},
    {"ROSEN20", 20, hs_rosen_f, hs_rosen_g, hs_rosen_box, hs_rosen_start, 0.0, HS_NO_CONSTRAINTS},
    {"ROSEN50", 50, hs_rosen_f, hs_rosen_g, hs_rosen_box, hs_rosen_start, 0.0, HS_NO_CONSTRAINTS},
};
static const int hs_set_b_count = (int)(sizeof(hs_set_b) / sizeof(hs_set_b[0]));

/* Set Q: quadratic objectives, linear constraints. Standard starts, except HS21's (−1, −1),
   which lies outside its box and is projected into it, (2, −1). */
static void hs_no_jacobian_rows(int m, int n, double* j) {
  /* Clears the whole dense matrix so that the Jacobian functions need to write only their nonzero
     entries. */
  for (int i = 0; i < m * n; ++i) j[i] = 0;
}

/* The optimum -99.96 lies at (2, 0), where x[0] rests on its lower bound: 0.04 - 100. The
   constraint is slack there, with value 10. */
static double hs21_f(int n, const double* x) {
  (void)n;
  return 0.01 * x[0] * x[0] + x[1] * x[1] - 100;
}
static void hs21_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 0.02 * x[0], g[1] = 2 * x[1];
}
static void hs21_bounds(int n, double* l, double* u) {
  (void)n;
  l[0] = 2, u[0] = 50, l[1] = -50, u[1] = 50;
}
static void hs21_start(int n, double* x) {
  (void)n;
  x[0] = 2, x[1] = -1;
}
static void hs21_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = 10 * x[0] - x[1] - 10;
}
static void hs21_j(int n, const double* x, double* j) {
  (void)x;
  hs_no_jacobian_rows(1, n, j);
  /* The constant -10 in hs21_c has no derivative, so only the two coefficients appear. */
  j[0] = 10, j[1] = -1;
}
static void hs21_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = 0, u[0] = HS_INF;
}

/* The minimum 1/9 is at (4/3, 7/9, 4/9), where the single constraint is active: 4/3 + 7/9 + 8/9 =
   3. */
static double hs35_f(int n, const double* x) {
  (void)n;
  return 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] * x[0] + 2 * x[1] * x[1] + x[2] * x[2] + 2 * x[0] * x[1] +
         2 * x[0] * x[2];
}
static void hs35_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = -8 + 4 * x[0] + 2 * x[1] + 2 * x[2];
  g[1] = -6 + 4 * x[1] + 2 * x[0];
  g[2] = -4 + 2 * x[2] + 2 * x[0];
}
static void hs_nonnegative(int n, double* l, double* u) {
  for (int i = 0; i < n; ++i) l[i] = 0, u[i] = HS_INF;
}
static void hs_half_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = 0.5;
}
static void hs35_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[0] + x[1] + 2 * x[2];
}
static void hs35_j(int n, const double* x, double* j) {
  (void)n, (void)x;
  j[0] = 1, j[1] = 1, j[2] = 2;
}
static void hs35_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = -HS_INF, u[0] = 3;
}

/* Indefinite: its local minima include the global one, −15 at (0, 3, 0, 4). */
static double hs44_f(int n, const double* x) {
  (void)n;
  /* At (0, 3, 0, 4) only -x1 and -x1 * x3 survive: -3 - 12 = -15. A solver that stops in another
     local minimum will therefore fail hs_solved. */
  return x[0] - x[1] - x[2] - x[0] * x[2] + x[0] * x[3] + x[1] * x[2] - x[1] * x[3];
}
static void hs44_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 1 - x[2] + x[3];
  g[1] = -1 + x[2] - x[3];
  g[2] = -1 - x[0] + x[1];
  g[3] = x[0] - x[1];
}
/* Read by both hs44_c and hs44_j, so constraint values and Jacobian cannot drift apart. The first
   three rows involve only x0 and x1, the last three only x2 and x3. */
static const double hs44_rows[6][4] = {{1, 2, 0, 0}, {4, 1, 0, 0}, {3, 4, 0, 0},
                                       {0, 0, 2, 1}, {0, 0, 1, 2}, {0, 0, 1, 1}};
static const double hs44_upper[6] = {8, 12, 12, 8, 8, 5};
static void hs44_c(int n, const double* x, double* c) {
  for (int i = 0; i < 6; ++i) {
    c[i] = 0;
    for (int k = 0; k < n; ++k) c[i] += hs44_rows[i][k] * x[k];
  }
}
static void hs44_j(int n, const double* x, double* j) {
  (void)x;
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < n; ++k) j[i * n + k] = hs44_rows[i][k];
}
static void hs44_cb(int m, double* l, double* u) {
  for (int i = 0; i < m; ++i) l[i] = -HS_INF, u[i] = hs44_upper[i];
}
static void hs_zero_start4(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = 0;
}

/* Zero when all coordinates are 1, a point that also meets both equality rows: the sum is 5 and 1
   - 2 * 2 = -3. */
static double hs48_f(int n, const double* x) {
  (void)n;
  return (x[0] - 1) * (x[0] - 1) + (x[1] - x[2]) * (x[1] - x[2]) + (x[3] - x[4]) * (x[3] - x[4]);
}
static void hs48_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 2 * (x[0] - 1);
  g[1] = 2 * (x[1] - x[2]);
  g[2] = -2 * (x[1] - x[2]);
  g[3] = 2 * (x[3] - x[4]);
  g[4] = -2 * (x[3] - x[4]);
}
/* This start already satisfies both equalities: the coordinates sum to 5, and -3 - 2 * (2 - 2) =
   -3. */
static void hs48_start(int n, double* x) {
  (void)n;
  x[0] = 3, x[1] = 5, x[2] = -3, x[3] = 2, x[4] = -2;
}
static void hs48_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[0] + x[1] + x[2] + x[3] + x[4];
  c[1] = x[2] - 2 * (x[3] + x[4]);
}
static void hs48_j(int n, const double* x, double* j) {
  (void)x;
  hs_no_jacobian_rows(2, n, j);
  for (int k = 0; k < 5; ++k) j[k] = 1;
  /* Row 1 begins at index n, so n + 2 addresses its x[2] column. */
  j[n + 2] = 1, j[n + 3] = -2, j[n + 4] = -2;
}
static void hs48_cb(int m, double* l, double* u) {
  (void)m;
  /* Equal lower and upper bounds express an equality row. */
  l[0] = u[0] = 5, l[1] = u[1] = -3;
}

/* HS51 and HS53 share the objective and the constraint rows. */
static double hs51_f(int n, const double* x) {
  (void)n;
  const double a = x[0] - x[1], b = x[1] + x[2] - 2, c = x[3] - 1, d = x[4] - 1;
  return a * a + b * b + c * c + d * d;
}
static void hs51_g(int n, const double* x, double* g) {
  (void)n;
  const double a = x[0] - x[1], b = x[1] + x[2] - 2;
  g[0] = 2 * a;
  g[1] = -2 * a + 2 * b;
  g[2] = 2 * b;
  g[3] = 2 * (x[3] - 1);
  g[4] = 2 * (x[4] - 1);
}
/* Feasible for HS51: 2.5 + 1.5 = 4, 2 - 1 - 1 = 0 and 0.5 - 0.5 = 0. */
static void hs51_start(int n, double* x) {
  (void)n;
  x[0] = 2.5, x[1] = 0.5, x[2] = 2, x[3] = -1, x[4] = 0.5;
}
static void hs51_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[0] + 3 * x[1];
  c[1] = x[2] + x[3] - 2 * x[4];
  c[2] = x[1] - x[4];
}
static void hs51_j(int n, const double* x, double* j) {
  (void)x;
  hs_no_jacobian_rows(3, n, j);
  j[0] = 1, j[1] = 3;
  j[n + 2] = 1, j[n + 3] = 1, j[n + 4] = -2;
  j[2 * n + 1] = 1, j[2 * n + 4] = -1;
}
static void hs51_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = u[0] = 4, l[1] = u[1] = 0, l[2] = u[2] = 0;
}
static void hs53_bounds(int n, double* l, double* u) {
  for (int i = 0; i < n; ++i) l[i] = -10, u[i] = 10;
}
static void hs53_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = 2;
}
/* HS53 reuses HS51's rows with zero right-hand sides. The point of all ones gives 4 in row 0 and
   is no longer feasible, so the optimum rises from 0 to 176/43. The start of all twos also
   violates row 0, with value 8. */
static void hs53_cb(int m, double* l, double* u) {
  for (int i = 0; i < m; ++i) l[i] = u[i] = 0;
}

static double hs76_f(int n, const double* x) {
  (void)n;
  return x[0] * x[0] + 0.5 * x[1] * x[1] + x[2] * x[2] + 0.5 * x[3] * x[3] - x[0] * x[2] + x[2] * x[3] - x[0] -
         3 * x[1] + x[2] - x[3];
}
static void hs76_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 2 * x[0] - x[2] - 1;
  g[1] = x[1] - 3;
  g[2] = 2 * x[2] - x[0] + x[3] + 1;
  g[3] = x[3] + x[2] - 1;
}
/* Shared by hs76_c and hs76_j, which keeps values and derivatives in step. */
static const double hs76_rows[3][4] = {{1, 2, 1, 1}, {3, 1, 2, -1}, {0, 1, 4, 0}};
static void hs76_c(int n, const double* x, double* c) {
  for (int i = 0; i < 3; ++i) {
    c[i] = 0;
    for (int k = 0; k < n; ++k) c[i] += hs76_rows[i][k] * x[k];
  }
}
static void hs76_j(int n, const double* x, double* j) {
  (void)x;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < n; ++k) j[i * n + k] = hs76_rows[i][k];
}
static void hs76_cb(int m, double* l, double* u) {
  (void)m;
  /* The first two rows are bounded only from above, the third only from below. The start of all
     0.5 gives 2.5 in each row and is feasible. */
  l[0] = -HS_INF, u[0] = 5, l[1] = -HS_INF, u[1] = 4, l[2] = 1.5, u[2] = HS_INF;
}

/* 15 variables in five periods of three; 12 range rows between consecutive periods and
   five demand rows. */
static double hs118_f(int n, const double* x) {
  (void)n;
  double s = 0;
  for (int k = 0; k < 5; ++k) {
    /* Variables are stored period by period, so 3 * k is the first of period k. The cost is
       separable, which lets hs118_g treat each coordinate alone. */
    const double a = x[3 * k], b = x[3 * k + 1], c = x[3 * k + 2];
    s += 2.3 * a + 0.0001 * a * a + 1.7 * b + 0.0001 * b * b + 2.2 * c + 0.00015 * c * c;
  }
  return s;
}
static void hs118_g(int n, const double* x, double* g) {
  (void)n;
  for (int k = 0; k < 5; ++k) {
    g[3 * k] = 2.3 + 0.0002 * x[3 * k];
    g[3 * k + 1] = 1.7 + 0.0002 * x[3 * k + 1];
    g[3 * k + 2] = 2.2 + 0.0003 * x[3 * k + 2];
  }
}
static void hs118_bounds(int n, double* l, double* u) {
  (void)n;
  /* The first period has its own tighter boxes; the loop then covers the four later periods. */
  l[0] = 8, u[0] = 21, l[1] = 43, u[1] = 57, l[2] = 3, u[2] = 16;
  for (int k = 1; k < 5; ++k) {
    l[3 * k] = 0, u[3 * k] = 90;
    l[3 * k + 1] = 0, u[3 * k + 1] = 120;
    l[3 * k + 2] = 0, u[3 * k + 2] = 60;
  }
}
static void hs118_start(int n, double* x) {
  (void)n;
  static const double s[15] = {20, 55, 15, 20, 60, 20, 20, 60, 20, 20, 60, 20, 20, 60, 20};
  /* Copies exactly 15 doubles whatever n says, so x must have room for them. */
  memcpy(x, s, sizeof s);
}
/* Rows 0..11: x[3j + i] − x[3(j − 1) + i] for period j = 1..4 and i = 0, 1, 2 (row 3(j − 1) + i);
   rows 12..16: the sum of period k. */
static void hs118_c(int n, const double* x, double* c) {
  (void)n;
  for (int j = 1; j < 5; ++j)
    for (int i = 0; i < 3; ++i) c[3 * (j - 1) + i] = x[3 * j + i] - x[3 * (j - 1) + i];
  for (int k = 0; k < 5; ++k) c[12 + k] = x[3 * k] + x[3 * k + 1] + x[3 * k + 2];
}
static void hs118_j(int n, const double* x, double* j) {
  (void)x;
  hs_no_jacobian_rows(17, n, j);
  /* The period is called p because j is the matrix here. For p = 2 and i = 1 the row is 4, with +1
     in column 7 and -1 in column 4, matching the row order of hs118_c. */
  for (int p = 1; p < 5; ++p)
    for (int i = 0; i < 3; ++i) {
      const int r = 3 * (p - 1) + i;
      j[r * n + 3 * p + i] = 1;
      j[r * n + 3 * (p - 1) + i] = -1;
    }
  /* Demand rows follow the 12 range rows, each with ones in its period's three columns: k = 3
     fills row 15, columns 9 to 11. */
  for (int k = 0; k < 5; ++k)
    for (int i = 0; i < 3; ++i) j[(12 + k) * n + 3 * k + i] = 1;
}
static void hs118_cb(int m, double* l, double* u) {
  static const double demand[5] = {60, 50, 70, 85, 100};
  (void)m;
  /* Here j counts steps between periods from 0, so rows 3j to 3j + 2 limit the change from period
     j to j + 1. The middle variable may rise by 7, the others by 6. */
  for (int j = 0; j < 4; ++j) {
    l[3 * j] = -7, u[3 * j] = 6;
    l[3 * j + 1] = -7, u[3 * j + 1] = 7;
    l[3 * j + 2] = -7, u[3 * j + 2] = 6;
  }
  for (int k = 0; k < 5; ++k) l[12 + k] = demand[k], u[12 + k] = HS_INF;
}

/* HS118 sets this with 12 + 5 rows. It sizes the constraint arrays in hs_violation, so a problem
   with more rows passed there needs a larger value. */
#define HS_MAX_CONSTRAINTS 17

/* The m in each row must match the row count written into its constraint functions, as several
   loop over a fixed number. HS44 alone has the convex flag 0. */
static const HSProblem hs_set_q[] = {
    {"HS21", 2, hs21_f, hs21_g, hs21_bounds, hs21_start, -99.96, 1, hs21_c, hs21_j, hs21_cb, 1, 1},
    {"HS35", 3, hs35_f, hs35_g, hs_nonnegative, hs_half_start, 1.0 / 9.0, 1, hs35_c, hs35_j, hs35_cb, 1, 1},
    {"HS44", 4, hs44_f, hs44_g, hs_nonnegative, hs_zero_start4, -15.0, 6, hs44_c, hs44_j, hs44_cb, 1, 0},
    {"HS48", 5, hs48_f, hs48_g, hs_free, hs48_start, 0.0, 2, hs48_c, hs48_j, hs48_cb, 1, 1},
    {"HS51", 5, hs51_f, hs51_g, hs_free, hs51_start, 0.0, 3, hs51_c, hs51_j, hs51_cb, 1, 1},
    {"HS53", 5, hs51_f, hs51_g, hs53_bounds, hs53_start, 176.0 / 43.0, 3, hs51_c, hs51_j, hs53_cb, 1, 1},
    {"HS76", 4, hs76_f, hs76_g, hs_nonnegative, hs_half_start, -4.681818181818182, 3, hs76_c, hs76_j, hs76_cb, 1, 1},
    {"HS118", 15, hs118_f, hs118_g, hs118_bounds, hs118_start, 664.82045, 17, hs118_c, hs118_j, hs118_cb, 1, 1},
};
static const int hs_set_q_count = (int)(sizeof(hs_set_q) / sizeof(hs_set_q[0]));

#include "HSSetN.h"
#include "HSSetC.h"
#include "HSSetG.h"

/* The largest violation of the constraints and the box at x (0 when all hold). */
static inline double hs_violation(const HSProblem* p, const double* x) {
  double l[HS_MAX_DIM], u[HS_MAX_DIM], c[HS_MAX_CONSTRAINTS], cl[HS_MAX_CONSTRAINTS], cu[HS_MAX_CONSTRAINTS];
  /* Starting from 0 means slack never shows up as a negative result; the violation is absolute,
     not scaled by the size of a bound. */
  double worst = 0;
  p->bounds(p->n, l, u);
  for (int i = 0; i < p->n; ++i) {
    if (l[i] - x[i] > worst) worst = l[i] - x[i];
    if (x[i] - u[i] > worst) worst = x[i] - u[i];
  }
  /* Must come before the calls below, since the constraint pointers are null when m is 0. */
  if (p->m == 0) return worst;
  p->c(p->n, x, c);
  p->constraintBounds(p->m, cl, cu);
  for (int i = 0; i < p->m; ++i) {
    /* For an equality row cl equals cu, so one of these two tests catches a deviation in either
       direction. */
    if (cl[i] - c[i] > worst) worst = cl[i] - c[i];
    if (c[i] - cu[i] > worst) worst = c[i] - cu[i];
  }
  return worst;
}

/* Solved: |f − f*| ≤ 1e-6 · max(1, |f*|) (no constraints in set B). */
static inline int hs_solved(const HSProblem* p, double f) {
  /* The relative scale applies only above 1: HS118 is allowed about 6.6e-4, while an optimum of 0
     is allowed 1e-6. The test is two-sided, so a value far below the optimum, as an infeasible
     point can give, is not counted as solved. */
  const double scale = fabs(p->optimum) > 1 ? fabs(p->optimum) : 1;
  return fabs(f - p->optimum) <= 1e-6 * scale;
}

/* Shared by the C runners: the evaluation counts of one run (and the count, values and
   gradients together, at the first value at or below target; -1 before), a monotonic clock
   in milliseconds and the median of the run times (sorted in place). */
typedef struct HSCounter {
  /* Borrowed, not owned: the problem must outlive the counter. */
  const HSProblem* p;
  long values;
  long gradients;
  double target;
  long reachedAt;
} HSCounter;

/* Call before each run; otherwise counts add up across runs and an earlier reachedAt blocks the
   new one from being recorded. */
static inline void hs_counter_reset(HSCounter* c, const HSProblem* p, double target) {
  c->p = p;
  c->values = c->gradients = 0;
  c->target = target;
  c->reachedAt = -1;
}

/* The evaluate callback of the C runners for problems without constraints: each row the
   objective and its gradient, counted. */
static inline short hs_evaluate_objective(double* points, double* responses, short* requested, void* userData,
                                          short* returned, unsigned count, unsigned width, unsigned responseCount) {
  /* userData must point to a counter already reset with its problem, because the functions to
     evaluate are taken from it. */
  HSCounter* c = (HSCounter*)userData;
  double g[HS_MAX_DIM];
  for (unsigned k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double* r = responses + (size_t)k * responseCount;
    short* q = requested + (size_t)k * responseCount;
    short* done = returned + (size_t)k * responseCount;
    if (q[0]) {
      r[0] = c->p->f(c->p->n, x);
      done[0] = 1;
      ++c->values;
      /* Records the first hit only. The value just computed is included, but a gradient requested
         at the same point is not yet: the third value after two gradients gives 5. */
      if (c->reachedAt < 0 && r[0] <= c->target) c->reachedAt = c->values + c->gradients;
    }
    int wantGradient = 0;
    /* One requested component is enough to compute the whole gradient, which then counts as a
       single evaluation however many components were asked for. */
    for (unsigned j = 1; j < responseCount; ++j) wantGradient |= q[j];
    if (wantGradient) {
      c->p->g(c->p->n, x, g);
      /* Response 0 is the objective, so response j holds the derivative with respect to x[j - 1].
         Only requested entries are written and flagged. */
      for (unsigned j = 1; j < responseCount; ++j)
        if (q[j]) r[j] = g[j - 1], done[j] = 1;
      ++c->gradients;
    }
  }
  return 1;
}

static inline double hs_now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  /* The clock's origin is arbitrary, so only differences between two calls mean anything. */
  return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

static inline int hs_compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  /* Compares instead of returning x - y, because a difference of 0.4 ms would be cut to 0 when
     converted to int. */
  return x < y ? -1 : x > y;
}

static inline double hs_median(double* times, int count) {
  qsort(times, (size_t)count, sizeof(double), hs_compare);
  /* Needs at least one time. For an even count this is the upper of the two middle values: with
     four times, the third smallest. */
  return times[count / 2];
}

/* The problem in the C interface's terms: one (lower, upper) pair per variable, pointed to
   by bounds, and the dense gradient structure of the one objective (row 0, column i). */
typedef struct HSLayout {
  double boxes[HS_MAX_DIM][2];
  /* These pointers lead into boxes of the same struct, so a plain copy would still refer to the
     original. Keep the filled struct alive and in place while its bounds are in use. */
  const double* bounds[HS_MAX_DIM];
  int rows[HS_MAX_DIM];
  int columns[HS_MAX_DIM];
} HSLayout;

static inline void hs_layout(const HSProblem* p, HSLayout* out) {
  double lower[HS_MAX_DIM], upper[HS_MAX_DIM];
  p->bounds(p->n, lower, upper);
  /* Only the first n entries of each array are filled; the rest stay as the caller left them. */
  for (int i = 0; i < p->n; ++i) {
    out->boxes[i][0] = lower[i];
    out->boxes[i][1] = upper[i];
    out->bounds[i] = out->boxes[i];
    out->rows[i] = 0;
    out->columns[i] = i;
  }
}

/* Whether the problem is asked for on the command line (problem names from argv[2] on; all
   when none is given). */
static inline int hs_wanted(const HSProblem* p, int argc, char** argv) {
  /* argv[1] is not treated as a problem name, so a single argument still selects everything. */
  if (argc <= 2) return 1;
  for (int a = 2; a < argc; ++a)
    if (strcmp(argv[a], p->name) == 0) return 1;
  return 0;
}

#endif

/* Small integer nonlinear problems with known optima for the mixed-integer nonlinear
   benchmark: f(x) = sum_j w_j (x_j - t_j)^2 over a box, integer variables first, with
   linear rows lo <= A x <= hi and, optionally, one quadratic row sum_j x_j^2 <= q. The
   targets are fractional so that the relaxation is never integral. */
#ifndef ANVIL_BENCH_MINLP_INSTANCES_H
#define ANVIL_BENCH_MINLP_INSTANCES_H

#include <math.h>

#define MINLP_MAX_N 8
#define MINLP_MAX_M 3

typedef struct MinlpInstance {
  const char* name;
  int n, integers, m; /* m counts the linear rows and the quadratic row */
  int quadratic;      /* the last row is sum x_j^2 <= hi */
  double w[MINLP_MAX_N], t[MINLP_MAX_N], lo[MINLP_MAX_N], hi[MINLP_MAX_N];
  double a[MINLP_MAX_M * MINLP_MAX_N], rlo[MINLP_MAX_M], rhi[MINLP_MAX_M];
} MinlpInstance;

static const MinlpInstance minlp_table[] = {
    /* The C test's problem: optimum 0.16 at (1, 0.6). */
    {"example", 2, 1, 1, 0, {1, 1}, {1.4, 0.6}, {0, 0}, {3, 2}, {1, 1}, {-HUGE_VAL}, {2.5}},
    /* Two integers and one continuous variable under a budget row. */
    {"budget3", 3, 2, 1, 0, {1, 2, 1}, {2.6, 1.3, 0.7}, {0, 0, 0}, {5, 5, 3}, {1, 1, 1}, {-HUGE_VAL}, {4.2}},
    /* Three integers, two continuous variables, two rows. */
    {"rows5",
     5,
     3,
     2,
     0,
     {1, 1, 2, 1, 1},
     {1.7, 2.2, 0.6, 1.5, 0.4},
     {0, 0, 0, 0, 0},
     {4, 4, 4, 3, 3},
     {1, 1, 1, 0, 0, 0, 1, 0, 1, 1},
     {-HUGE_VAL, 1.0},
     {4.5, 3.0}},
    /* A disc: two integers and a continuous variable inside sum x^2 <= 10. */
    {"disc3", 3, 2, 1, 1, {1, 1, 1}, {2.4, 2.3, 1.2}, {0, 0, 0}, {4, 4, 3}, {0}, {-HUGE_VAL}, {10.0}},
};

static int minlp_count(void) { return (int)(sizeof minlp_table / sizeof minlp_table[0]); }

static double minlp_f(const MinlpInstance* p, const double* x, double* g) {
  double f = 0;
  int j;
  for (j = 0; j < p->n; ++j) {
    const double d = x[j] - p->t[j];
    f += p->w[j] * d * d;
    if (g) g[j] = 2 * p->w[j] * d;
  }
  return f;
}

/* The m row values and, with jac, the dense m x n Jacobian. */
static void minlp_c(const MinlpInstance* p, const double* x, double* c, double* jac) {
  int i, j;
  for (i = 0; i < p->m; ++i) {
    const int quad = p->quadratic && i == p->m - 1;
    c[i] = 0;
    for (j = 0; j < p->n; ++j) {
      const double d = quad ? 2 * x[j] : p->a[i * p->n + j];
      c[i] += quad ? x[j] * x[j] : d * x[j];
      if (jac) jac[i * p->n + j] = d;
    }
  }
}

#endif

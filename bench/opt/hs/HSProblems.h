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

#define HS_INF 3.4028234663852886e38
#define HS_MAX_DIM 50

typedef struct HSProblem {
  const char* name;
  int n;
  double (*f)(int n, const double* x);
  void (*g)(int n, const double* x, double* g);
  void (*bounds)(int n, double* lower, double* upper);
  void (*start)(int n, double* x);
  double optimum;
} HSProblem;

static void hs_free(int n, double* l, double* u) {
  for (int i = 0; i < n; ++i) l[i] = -HS_INF, u[i] = HS_INF;
}

/* Rosenbrock's valley in n dimensions (HS1 and HS2 are its n = 2 case). */
static double hs_rosen_f(int n, const double* x) {
  double s = 0;
  for (int i = 0; i + 1 < n; ++i) {
    const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
    s += 100 * a * a + b * b;
  }
  return s;
}
static void hs_rosen_g(int n, const double* x, double* g) {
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
    const double r = -0.01 * i + exp(-pow(hs25_u(i) - x[1], x[2]) / x[0]);
    s += r * r;
  }
  return s;
}
static void hs25_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = g[1] = g[2] = 0;
  for (int i = 1; i <= 99; ++i) {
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
  const double a = x[1] - x[0] * x[0], b = 1 - x[0], c = x[3] - x[2] * x[2], d = 1 - x[2];
  return 100 * a * a + b * b + 90 * c * c + d * d + 10.1 * ((x[1] - 1) * (x[1] - 1) + (x[3] - 1) * (x[3] - 1)) +
         19.8 * (x[1] - 1) * (x[3] - 1);
}
static void hs38_g(int n, const double* x, double* g) {
  (void)n;
  const double a = x[1] - x[0] * x[0], c = x[3] - x[2] * x[2];
  g[0] = -400 * x[0] * a - 2 * (1 - x[0]);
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

static double hs45_f(int n, const double* x) {
  double p = 1;
  for (int i = 0; i < n; ++i) p *= x[i];
  return 2 - p / 120;
}
static void hs45_g(int n, const double* x, double* g) {
  for (int i = 0; i < n; ++i) {
    double p = 1;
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
static const HSProblem hs_set_b[] = {
    {"HS1", 2, hs_rosen_f, hs_rosen_g, hs1_bounds, hs1_start, 0.0},
    {"HS2", 2, hs_rosen_f, hs_rosen_g, hs2_bounds, hs2_start, 0.05042618789360707},
    {"HS3", 2, hs3_f, hs3_g, hs3_bounds, hs3_start, 0.0},
    {"HS4", 2, hs4_f, hs4_g, hs4_bounds, hs4_start, 8.0 / 3.0},
    {"HS5", 2, hs5_f, hs5_g, hs5_bounds, hs_zero_start, -0.8660254037844386 - 1.0471975511965976},
    {"HS25", 3, hs25_f, hs25_g, hs25_bounds, hs25_start, 0.0},
    {"HS38", 4, hs38_f, hs38_g, hs38_bounds, hs38_start, 0.0},
    {"HS45", 5, hs45_f, hs45_g, hs45_bounds, hs45_start, 1.0},
    {"HS110", 10, hs110_f, hs110_g, hs110_bounds, hs110_start, -45.77846970744626},
    {"ROSEN2", 2, hs_rosen_f, hs_rosen_g, hs_rosen_box, hs_rosen_start, 0.0},
    {"ROSEN10", 10, hs_rosen_f, hs_rosen_g, hs_rosen_box, hs_rosen_start, 0.0},
    {"ROSEN20", 20, hs_rosen_f, hs_rosen_g, hs_rosen_box, hs_rosen_start, 0.0},
    {"ROSEN50", 50, hs_rosen_f, hs_rosen_g, hs_rosen_box, hs_rosen_start, 0.0},
};
static const int hs_set_b_count = (int)(sizeof(hs_set_b) / sizeof(hs_set_b[0]));

/* Solved: |f − f*| ≤ 1e-6 · max(1, |f*|) (no constraints in set B). */
static inline int hs_solved(const HSProblem* p, double f) {
  const double scale = fabs(p->optimum) > 1 ? fabs(p->optimum) : 1;
  return fabs(f - p->optimum) <= 1e-6 * scale;
}

/* Shared by the C runners: the evaluation counts of one run, a monotonic clock in
   milliseconds and the median of the run times (sorted in place). */
typedef struct HSCounter {
  const HSProblem* p;
  long values;
  long gradients;
} HSCounter;

static inline double hs_now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

static inline int hs_compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static inline double hs_median(double* times, int count) {
  qsort(times, (size_t)count, sizeof(double), hs_compare);
  return times[count / 2];
}

/* The problem in the C interface's terms: one (lower, upper) pair per variable, pointed to
   by bounds, and the dense gradient structure of the one objective (row 0, column i). */
typedef struct HSLayout {
  double boxes[HS_MAX_DIM][2];
  const double* bounds[HS_MAX_DIM];
  int rows[HS_MAX_DIM];
  int columns[HS_MAX_DIM];
} HSLayout;

static inline void hs_layout(const HSProblem* p, HSLayout* out) {
  double lower[HS_MAX_DIM], upper[HS_MAX_DIM];
  p->bounds(p->n, lower, upper);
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
  if (argc <= 2) return 1;
  for (int a = 2; a < argc; ++a)
    if (strcmp(argv[a], p->name) == 0) return 1;
  return 0;
}

#endif

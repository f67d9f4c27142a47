/* The two-objective problems of the benchmark, with their analytic gradients; mo_peers.py
   holds the same functions for the peers.
   QUAD: f1 = x0² + x1², f2 = (x0 − 2)² + x1² on [−5, 5]², start (1, 3); front x = (t, 0),
   t in [0, 2].
   ZDT1, ZDT2 (n = 5, 10) on [0, 1]^n, start 0.5: f1 = x0, g = 1 + 9/(n − 1) (x1 + ... ),
   f2 = g (1 − sqrt(f1/g)), respectively g (1 − (f1/g)²); front g = 1. ZDT1's derivative in x0
   is taken at max(x0, 1e-16).
   CIRCLE: minimize (x0, x1) on [0, 2]² with x0² + x1² >= 1, start (1, 1); front the quarter
   circle. */
#ifndef MO_PROBLEMS_H
#define MO_PROBLEMS_H

#include <math.h>

enum { MO_MAX_DIM = 10 };

typedef enum MOKind { MO_QUAD, MO_ZDT1, MO_ZDT2, MO_CIRCLE } MOKind;

typedef struct MOProblem {
  const char* name;
  MOKind kind;
  int n, nc;
} MOProblem;

static const MOProblem mo_problems[] = {
    {"QUAD", MO_QUAD, 2, 0},     {"ZDT1-5", MO_ZDT1, 5, 0},   {"ZDT2-5", MO_ZDT2, 5, 0},
    {"CIRCLE", MO_CIRCLE, 2, 1}, {"ZDT1-10", MO_ZDT1, 10, 0}, {"ZDT2-10", MO_ZDT2, 10, 0},
};
static const int mo_problem_count = (int)(sizeof mo_problems / sizeof mo_problems[0]);

static void mo_box(const MOProblem* p, double* lo, double* hi, double* x0) {
  int i;
  for (i = 0; i < p->n; ++i) {
    lo[i] = p->kind == MO_QUAD ? -5 : 0;
    hi[i] = p->kind == MO_QUAD ? 5 : p->kind == MO_CIRCLE ? 2 : 1;
    x0[i] = p->kind == MO_QUAD ? (i == 0 ? 1 : 3) : p->kind == MO_CIRCLE ? 1 : 0.5;
  }
}

static double mo_g(const MOProblem* p, const double* x) {
  double s = 0;
  int i;
  for (i = 1; i < p->n; ++i) s += x[i];
  return 1 + 9 * s / (p->n - 1);
}

/* f1, f2, then the constraint when there is one. */
static void mo_values(const MOProblem* p, const double* x, double* v) {
  double g;
  switch (p->kind) {
    case MO_QUAD:
      v[0] = x[0] * x[0] + x[1] * x[1];
      v[1] = (x[0] - 2) * (x[0] - 2) + x[1] * x[1];
      break;
    case MO_CIRCLE:
      v[0] = x[0];
      v[1] = x[1];
      v[2] = x[0] * x[0] + x[1] * x[1];
      break;
    default:
      g = mo_g(p, x);
      v[0] = x[0];
      v[1] = p->kind == MO_ZDT1 ? g * (1 - sqrt(x[0] / g)) : g * (1 - (x[0] / g) * (x[0] / g));
      break;
  }
}

/* The objective gradients row by row (2 x n) and the constraint's (n). */
static void mo_gradients(const MOProblem* p, const double* x, double* objectives, double* constraint) {
  const int n = p->n;
  double g, dg;
  int i;
  for (i = 0; i < 2 * n; ++i) objectives[i] = 0;
  switch (p->kind) {
    case MO_QUAD:
      objectives[0] = 2 * x[0];
      objectives[1] = 2 * x[1];
      objectives[n] = 2 * (x[0] - 2);
      objectives[n + 1] = 2 * x[1];
      break;
    case MO_CIRCLE:
      objectives[0] = 1;
      objectives[n + 1] = 1;
      constraint[0] = 2 * x[0];
      constraint[1] = 2 * x[1];
      break;
    default:
      g = mo_g(p, x);
      dg = 9.0 / (n - 1);
      objectives[0] = 1;
      if (p->kind == MO_ZDT1) {
        const double x0 = x[0] > 1e-16 ? x[0] : 1e-16;
        objectives[n] = -0.5 * sqrt(g / x0);
        for (i = 1; i < n; ++i) objectives[n + i] = dg * (1 - 0.5 * sqrt(x[0] / g));
      } else {
        objectives[n] = -2 * x[0] / g;
        for (i = 1; i < n; ++i) objectives[n + i] = dg * (1 + (x[0] / g) * (x[0] / g));
      }
      break;
  }
}

#endif

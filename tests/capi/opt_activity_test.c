/* Where a design sits at a bound or a constraint, in the problem's own units: a run whose
   verdict takes a bound or a constraint for active only because of the caller's unit, or
   because a box is wide, ends with status 0 away from the optimum. Each case runs under the
   techniques and gradient kinds named, and no run may end with status 0 away from f*.
     capi_opt_activity [group]   (1: HS5 in other units, 2: HS72 from beside its optimum) */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "opt_hs_runs.h"

/* HS5 with its bounds written as linear constraints y_i in [l_i / a, u_i / a] and every
   variable in units a = 1e6 (the solver's y = x / a, free), from (0, 0): its minimum lies
   inside the box, f* = -1.9132 at x = (-0.5472, -1.5472). */
#define HS5_UNIT 1e6
static double hs5u_f(int n, const double* y) {
  const double x[2] = {HS5_UNIT * y[0], HS5_UNIT * y[1]};
  return hs5_f(n, x);
}
static void hs5u_g(int n, const double* y, double* g) {
  const double x[2] = {HS5_UNIT * y[0], HS5_UNIT * y[1]};
  hs5_g(n, x, g);
  g[0] *= HS5_UNIT, g[1] *= HS5_UNIT;
}
static void hs5u_c(int n, const double* y, double* c) {
  (void)n;
  c[0] = y[0], c[1] = y[1];
}
static void hs5u_j(int n, const double* y, double* j) {
  (void)n, (void)y;
  j[0] = 1, j[1] = 0, j[2] = 0, j[3] = 1;
}
static void hs5u_cb(int m, double* l, double* u) {
  double bl[2], bu[2];
  (void)m;
  hs5_bounds(2, bl, bu);
  l[0] = bl[0] / HS5_UNIT, l[1] = bl[1] / HS5_UNIT, u[0] = bu[0] / HS5_UNIT, u[1] = bu[1] / HS5_UNIT;
}
static const HSProblem kHS5Units = {"HS5 (bounds as constraints, units 1e6)",
                                    2,
                                    hs5u_f,
                                    hs5u_g,
                                    hs_free,
                                    hs_zero_start,
                                    -0.8660254037844386 - 1.0471975511965976,
                                    2,
                                    hs5u_c,
                                    hs5u_j,
                                    hs5u_cb,
                                    0,
                                    0};

/* HS72: 1 + sum x_i with 4/x0 + 2.25/x1 + 1/x2 + 0.25/x3 <= 0.0401 and 0.16/x0 + 0.36/x1 +
   0.64/x2 + 0.64/x3 <= 0.010085, 0.001 <= x_i <= (4 - i) 1e5, from x* (1 + 1e-4): the start's
   constraints lie 4e-6 inside their bounds (1e-4 of their size), and the linear objective's
   gradient is held by nothing there; f* = 727.67937. */
static const double kHS72a[2][4] = {{4, 2.25, 1, 0.25}, {0.16, 0.36, 0.64, 0.64}};
static double hs72_f(int n, const double* x) {
  (void)n;
  return 1 + x[0] + x[1] + x[2] + x[3];
}
static void hs72_g(int n, const double* x, double* g) {
  (void)n, (void)x;
  g[0] = g[1] = g[2] = g[3] = 1;
}
static void hs72_bounds(int n, double* l, double* u) {
  int i;
  (void)n;
  for (i = 0; i < 4; ++i) l[i] = 0.001, u[i] = (4 - i) * 1e5;
}
static void hs72_start(int n, double* x) {
  (void)n;
  x[0] = 193.4268, x[1] = 179.5650, x[2] = 185.0366, x[3] = 168.7237;
}
static void hs72_c(int n, const double* x, double* c) {
  int j, i;
  (void)n;
  for (j = 0; j < 2; ++j)
    for (c[j] = 0, i = 0; i < 4; ++i) c[j] += kHS72a[j][i] / x[i];
}
static void hs72_j(int n, const double* x, double* jac) {
  int j, i;
  (void)n;
  for (j = 0; j < 2; ++j)
    for (i = 0; i < 4; ++i) jac[j * 4 + i] = -kHS72a[j][i] / (x[i] * x[i]);
}
static void hs72_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = l[1] = -HS_INF, u[0] = 0.0401, u[1] = 0.010085;
}
static const HSProblem kHS72Warm = {
    "HS72 from x* (1 + 1e-4)", 4, hs72_f, hs72_g, hs72_bounds, hs72_start, 727.67937, 2, hs72_c, hs72_j, hs72_cb, 0, 0};

/* One problem under each technique and gradient kind at the front end's default constraints
   tolerance (1e-5): status 0 only within 1e-5 max(1, |f*|) of f*. */
static void check_no_claim_away(const HSProblem* p, const char* const* techniques, size_t count) {
  size_t t;
  int analytic;
  for (t = 0; t < count; ++t)
    for (analytic = 1; analytic >= 0; --analytic) {
      double x[HS_MAX_DIM], f = NAN;
      Caller caller = {p, NULL, 0, 0, NULL, 0, 0, NULL};
      QXOptSolverImpl* s = make_solver_with(&caller, techniques[t], analytic, "QXOpt/ConstraintsTolerance", "1e-5");
      int status, ok;
      CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
      status = status_of(s);
      ok = status != 0 || (first_result(s, p->n, x, &f) && fabs(f - p->optimum) <= 1e-5 * fmax(1, fabs(p->optimum)));
      if (!ok)
        fprintf(stderr, "  %s, %s, %s: status %d at f = %.10g (f* = %.10g) after %lu evaluations: %s\n", p->name,
                techniques[t] ? techniques[t] : "default", analytic ? "analytic" : "differenced", status, f, p->optimum,
                caller.evaluations, solver_message(s));
      CHECK(ok);
      QXOptSolverFree(s);
    }
}

int main(int argc, char** argv) {
  static const char* const hs5[] = {NULL, "[SQP]", "[SQ2P]", "[FD]"};
  static const char* const hs72[] = {NULL, "[SQP]", "[FD]"};
  const int group = argc > 1 ? atoi(argv[1]) : 0;
  if (group == 0 || group == 1) check_no_claim_away(&kHS5Units, hs5, sizeof hs5 / sizeof *hs5);
  if (group == 0 || group == 2) check_no_claim_away(&kHS72Warm, hs72, sizeof hs72 / sizeof *hs72);
  return check_summary();
}

/* The QP solver end to end through the C interface: the problems of set Q (the benchmark's
   problems header: quadratic objectives, linear constraints) through QXOptSolverExecute
   with the objective hinted "Quadratic" and every constraint "Linear", a linear objective,
   and a problem that a QP technique cannot take. */
#define _POSIX_C_SOURCE 200112L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../../bench/opt/hs/HSProblems.h"
#include "anvil/QXCore.h"
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"

static const QXOptSampleRecord no_designs = {NULL, NULL, NULL, NULL, NULL, 0};

/* Each row: the objective, the constraints, the objective gradient, the Jacobian row by
   row (every slot computed, written where it is asked for). */
static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  const HSProblem* p = (const HSProblem*)userData;
  const unsigned n = (unsigned)p->n, m = (unsigned)p->m;
  double values[1 + HS_MAX_CONSTRAINTS + HS_MAX_DIM + HS_MAX_CONSTRAINTS * HS_MAX_DIM];
  unsigned k, j;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double* r = responses + (size_t)k * responseCount;
    const short* q = requested + (size_t)k * responseCount;
    short* done = returned + (size_t)k * responseCount;
    values[0] = p->f(p->n, x);
    p->c(p->n, x, values + 1);
    p->g(p->n, x, values + 1 + m);
    p->jacobian(p->n, x, values + 1 + m + n);
    for (j = 0; j < responseCount && j < 1 + m + n + m * n; ++j)
      if (q[j]) {
        r[j] = values[j];
        done[j] = 1;
      }
  }
  return 1;
}

/* A solver of the problem from its start, with the technique and the linearity hints. */
static QXOptSolverImpl* make_solver(const HSProblem* p, const char* technique, const char* objectiveLinearity) {
  static int rows[HS_MAX_DIM], columns[HS_MAX_DIM], crows[HS_MAX_CONSTRAINTS * HS_MAX_DIM],
      ccolumns[HS_MAX_CONSTRAINTS * HS_MAX_DIM];
  unsigned hintResponses[1 + HS_MAX_CONSTRAINTS];
  const char* hintNames[1 + HS_MAX_CONSTRAINTS];
  const char* hintValues[1 + HS_MAX_CONSTRAINTS];
  double x0[HS_MAX_DIM], cl[HS_MAX_CONSTRAINTS], cu[HS_MAX_CONSTRAINTS];
  HSLayout layout;
  int i, k;
  QXOptSolverImpl* s = QXOptSolverNew((void*)p);
  hs_layout(p, &layout);
  p->start(p->n, x0);
  p->constraintBounds(p->m, cl, cu);
  for (i = 0; i < p->n; ++i) rows[i] = 0, columns[i] = i;
  for (i = 0; i < p->m; ++i)
    for (k = 0; k < p->n; ++k) crows[i * p->n + k] = i, ccolumns[i * p->n + k] = k;
  for (i = 0; i <= p->m; ++i) {
    hintResponses[i] = (unsigned)i;
    hintNames[i] = "@QXOpt/LinearityType";
    hintValues[i] = i == 0 ? objectiveLinearity : "Linear";
  }
  CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Techniques", technique), 1);
  CHECK_EQ_INT(
      QXOptSolverSetVariables(s, (unsigned)p->n, x0, NULL, layout.bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, (unsigned)p->m, cl, cu, (unsigned)p->m + 1, hintResponses,
                                       hintNames, hintValues, 1, (unsigned)p->n, rows, columns, 1,
                                       (unsigned)(p->m * p->n), crows, ccolumns, NULL, NULL),
               1);
  return s;
}

static int first_result(QXOptSolverImpl* s, int n, double* x, double* f) {
  int count = 1, xSize = n, fSize = 1;
  if (!QXOptSolverGetResults(s, &count, NULL, NULL, x, &xSize, f, &fSize, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL))
    return 0;
  return count >= 1;
}

static void last_error(QXOptSolverImpl* s, char* message, size_t size) {
  if (!QXOptSolverGetLastError(s, message, &size)) message[0] = 0;
}

/* No feasible coordinate step of 1e-6 from x lowers f by more than 1e-10: the first-order
   test that a point of the primal path passes (HS44 is indefinite; the known optimum is the
   benchmark's business). */
static int locally_minimal(const HSProblem* p, const double* x) {
  double y[HS_MAX_DIM];
  const double f = p->f(p->n, x);
  int i, s;
  for (i = 0; i < p->n; ++i)
    for (s = -1; s <= 1; s += 2) {
      memcpy(y, x, sizeof(double) * (size_t)p->n);
      y[i] += s * 1e-6;
      if (hs_violation(p, y) <= 1e-12 && p->f(p->n, y) < f - 1e-10) return 0;
    }
  return 1;
}

/* Set Q through "[QP]" (every problem) and "[PQP]" (the convex ones: the dual active-set
   method, or the primal path where their Hessian is only semidefinite): status 0, every
   constraint held within 1e-8, the point returned being the point of the value returned,
   and the known optimum within 1e-8 relative (HS44: a point that passes the first-order
   test). */
static void test_set_q(void) {
  const char* techniques[2] = {"[QP]", "[PQP]"};
  int i, t;
  for (i = 0; i < hs_set_q_count; ++i) {
    const HSProblem* p = &hs_set_q[i];
    for (t = 0; t < 2; ++t) {
      double x[HS_MAX_DIM], f = NAN;
      const double scale = fabs(p->optimum) > 1 ? fabs(p->optimum) : 1;
      QXOptSolverImpl* s;
      int ok;
      if (t == 1 && !p->convex) continue;
      s = make_solver(p, techniques[t], "Quadratic");
      CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
      CHECK_EQ_INT(status_of(s), 0);
      CHECK(first_result(s, p->n, x, &f));
      CHECK(fabs(f - p->f(p->n, x)) <= 1e-12 * scale);
      CHECK(hs_violation(p, x) <= 1e-8);
      ok = p->convex ? fabs(f - p->optimum) <= 1e-8 * scale : locally_minimal(p, x);
      CHECK(ok);
      if (status_of(s) != 0 || !ok) {
        char message[512];
        last_error(s, message, sizeof message);
        fprintf(stderr, "  %s on %s: status %d, f = %.15g, violation %g, %s\n", techniques[t], p->name, status_of(s), f,
                hs_violation(p, x), message);
      }
      QXOptSolverFree(s);
    }
  }
}

/* min -x0 - x1 with 2 x0 + 4 x1 <= 8 on [0, 3]^2: -3.5 at (3, 0.5). */
static double lp_f(int n, const double* x) {
  (void)n;
  return -x[0] - x[1];
}
static void lp_g(int n, const double* x, double* g) {
  (void)n, (void)x;
  g[0] = g[1] = -1;
}
static void lp_bounds(int n, double* l, double* u) {
  (void)n;
  l[0] = l[1] = 0, u[0] = u[1] = 3;
}
static void lp_start(int n, double* x) {
  (void)n;
  x[0] = x[1] = 0;
}
static void lp_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = 2 * x[0] + 4 * x[1];
}
static void lp_j(int n, const double* x, double* j) {
  (void)n, (void)x;
  j[0] = 2, j[1] = 4;
}
static void lp_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = -HS_INF, u[0] = 8;
}
static const HSProblem lp_problem = {"LP", 2, lp_f, lp_g, lp_bounds, lp_start, -3.5, 1, lp_c, lp_j, lp_cb, 0, 1};

/* A linear objective through "[QP]": the feasibility program's solution. */
static void test_linear_objective_through_qp(void) {
  double x[2] = {NAN, NAN}, f = NAN;
  QXOptSolverImpl* s = make_solver(&lp_problem, "[QP]", "Linear");
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  CHECK_EQ_INT(status_of(s), 0);
  CHECK(first_result(s, 2, x, &f));
  CHECK_NEAR(f, -3.5, 1e-12);
  CHECK_NEAR(x[0], 3, 1e-12);
  CHECK_NEAR(x[1], 0.5, 1e-12);
  CHECK(hs_violation(&lp_problem, x) <= 1e-8);
  QXOptSolverFree(s);
}

/* A linear objective is not what "[PQP]" takes: the front end refuses the run (status 6). */
static void test_pqp_refuses_a_linear_objective(void) {
  char message[512];
  QXOptSolverImpl* s = make_solver(&hs_set_q[0], "[PQP]", "Linear");
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 0);
  CHECK_EQ_INT(status_of(s), 6);
  last_error(s, message, sizeof message);
  CHECK(strstr(message, "Technique 'PQP' supports only 'QUADRATIC' objectives and 'LINEAR' constraints.") != NULL);
  QXOptSolverFree(s);
}

int main(void) {
  test_set_q();
  test_pqp_refuses_a_linear_objective();
  test_linear_objective_through_qp();
  return check_summary();
}

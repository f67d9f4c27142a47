/* The local solvers end to end through the C interface: the bound-constrained problems of
   set B (the benchmark's problems header) through QXOptSolverExecute with
   "QXOpt/Techniques" = "[Powell]", "[NLS]" (n <= 5) and, with analytic gradients, "[NCG]";
   an integer problem through "[SA]"; a validation run that never evaluates. */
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

typedef struct Caller {
  const HSProblem* p;
  int integer; /* the separable integer problem instead of p */
  int evaluateCalls;
} Caller;

/* f(x) = (x0 - 3)^2 + 2 (x1 + 2)^2 + |x2 - 5| + 7 over integers, minimum 7 at (3, -2, 5). */
static double integer_objective(const double* x) {
  return (x[0] - 3) * (x[0] - 3) + 2 * (x[1] + 2) * (x[1] + 2) + fabs(x[2] - 5) + 7;
}

/* Each row: the objective, then the gradient entries when they are asked for. */
static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Caller* c = (Caller*)userData;
  double g[HS_MAX_DIM];
  unsigned k, j;
  ++c->evaluateCalls;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double* r = responses + (size_t)k * responseCount;
    const short* q = requested + (size_t)k * responseCount;
    short* done = returned + (size_t)k * responseCount;
    if (q[0]) {
      r[0] = c->integer ? integer_objective(x) : c->p->f(c->p->n, x);
      done[0] = 1;
    }
    if (responseCount > 1) {
      c->p->g(c->p->n, x, g);
      for (j = 1; j < responseCount; ++j)
        if (q[j]) {
          r[j] = g[j - 1];
          done[j] = 1;
        }
    }
  }
  return 1;
}

/* A solver over the problem's box and start (or the given start), with the techniques. */
static QXOptSolverImpl* make_solver(Caller* c, const HSProblem* p, const double* start, const char* techniques,
                                    int gradients) {
  double x0[HS_MAX_DIM];
  HSLayout layout;
  QXOptSolverImpl* s = QXOptSolverNew(c);
  hs_layout(p, &layout);
  if (start)
    memcpy(x0, start, sizeof(double) * (size_t)p->n);
  else
    p->start(p->n, x0);
  c->p = p;
  c->integer = 0;
  c->evaluateCalls = 0;
  CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Techniques", techniques), 1);
  CHECK_EQ_INT(
      QXOptSolverSetVariables(s, (unsigned)p->n, x0, NULL, layout.bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, (short)gradients,
                                       gradients ? (unsigned)p->n : 0, gradients ? layout.rows : NULL,
                                       gradients ? layout.columns : NULL, 0, 0, NULL, NULL, NULL, NULL),
               1);
  return s;
}

/* The first result design into x; its objective into f. */
static int first_result(QXOptSolverImpl* s, int n, double* x, double* f) {
  int count = 1, xSize = n, fSize = 1;
  if (!QXOptSolverGetResults(s, &count, NULL, NULL, x, &xSize, f, &fSize, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL))
    return 0;
  return count >= 1;
}

static void report(QXOptSolverImpl* s, const char* what, const char* problem) {
  char message[512];
  size_t size = sizeof message;
  if (!QXOptSolverGetLastError(s, message, &size)) message[0] = 0;
  fprintf(stderr, "  %s on %s: status %d, %s\n", what, problem, status_of(s), message);
}

static void test_set_b(void) {
  /* Starts other than the benchmark's: from HS2's projected start (-2, 1.5) a local
     search ends in the local minimum 4.9412 at x0 = -1.23 (as every local peer does), and
     HS25's start lies on a plateau where the gradient vanishes to double precision. */
  static const double hs2_start[2] = {2, 2};
  static const double hs25_start[3] = {30, 20, 1};
  const char* techniques[3] = {"[Powell]", "[NLS]", "[NCG]"};
  int i, t;
  for (i = 0; i < hs_set_b_count; ++i) {
    const HSProblem* p = &hs_set_b[i];
    const double* start = strcmp(p->name, "HS2") == 0 ? hs2_start : strcmp(p->name, "HS25") == 0 ? hs25_start : NULL;
    if (p->n > 10) continue; /* n = 50 belongs to the benchmark */
    for (t = 0; t < 3; ++t) {
      Caller c;
      double x[HS_MAX_DIM], f = NAN;
      QXOptSolverImpl* s;
      if (t == 1 && p->n > 5) continue;
      s = make_solver(&c, p, start, techniques[t], t == 2);
      /* HS25 is a badly scaled fit with f* = 0: under the default gradient tolerance (1e-5)
         a gradient search stops at f ~ 1e-5, outside the test's 1e-6. */
      if (strcmp(p->name, "HS25") == 0)
        CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/GradientTolerance", "1e-9"), 1);
      CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
      CHECK_EQ_INT(status_of(s), 0);
      CHECK(first_result(s, p->n, x, &f));
      /* The point returned is the point of the value returned, and it is optimal. */
      CHECK_NEAR(f, p->f(p->n, x), 1e-12);
      CHECK(hs_solved(p, p->f(p->n, x)));
      if (status_of(s) != 0 || !hs_solved(p, p->f(p->n, x))) {
        fprintf(stderr, "  f = %.12g at %g %g %g\n", p->f(p->n, x), x[0], x[1], x[2]);
        report(s, techniques[t], p->name);
      }
      QXOptSolverFree(s);
    }
  }
}

static void test_integer_problem_through_sa(void) {
  static const double box[2] = {-10, 10};
  const double* bounds[3] = {box, box, box};
  const double x0[3] = {-9, 9, -9};
  const unsigned hintVariables[3] = {0, 1, 2};
  const char* hintNames[3] = {"@QX/VariableType", "@QX/VariableType", "@QX/VariableType"};
  const char* hintValues[3] = {"Integer", "Integer", "Integer"};
  double x[3], f = NAN;
  Caller c = {&hs_set_b[0], 1, 0};
  QXOptSolverImpl* s = QXOptSolverNew(&c);
  CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Techniques", "[SA]"), 1);
  CHECK_EQ_INT(
      QXOptSolverSetVariables(s, 3, x0, NULL, bounds, 3, hintVariables, hintNames, hintValues, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0, NULL,
                                       NULL, NULL, NULL),
               1);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  CHECK(status_of(s) == 0 || status_of(s) == 1);
  CHECK(first_result(s, 3, x, &f));
  CHECK_NEAR(x[0], 3, 0);
  CHECK_NEAR(x[1], -2, 0);
  CHECK_NEAR(x[2], 5, 0);
  CHECK_NEAR(f, 7, 0);
  if (status_of(s) > 1 || f != 7) report(s, "[SA]", "the integer problem");
  QXOptSolverFree(s);
}

static void test_validation_never_evaluates(void) {
  Caller c;
  QXOptSolverImpl* s = make_solver(&c, &hs_set_b[9], NULL, "[Powell]", 0);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimizationValidation, &no_designs), 1);
  CHECK_EQ_INT(c.evaluateCalls, 0);
  QXOptSolverFree(s);
}

int main(void) {
  test_set_b();
  test_integer_problem_through_sa();
  test_validation_never_evaluates();
  return check_summary();
}

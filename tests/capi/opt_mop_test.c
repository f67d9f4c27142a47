/* The local multi-objective descent end to end through the C interface
   ("QXOpt/MOPIsGlobal" = "False"): two quadratics f1 = x0² + x1², f2 = (x0 − 2)² + x1² on
   [−5, 5]² with numerical gradients end at a Pareto-optimal point (x1 = 0, 0 <= x0 <= 2);
   without gradients and with numerical differentiation disabled the run is refused; a
   constraint-satisfaction problem routed to the iterative solver over the
   violation objectives comes back feasible; one objective with the global multi-objective
   optimizer asked for is solved as a single-objective problem. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXCore.h"
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"

static const QXOptSampleRecord no_designs = {NULL, NULL, NULL, NULL, NULL, 0};

typedef struct Caller {
  unsigned long evaluations;
  int constraints;  /* 1: the disk problem below, 0: the two quadratics */
  int descentLines; /* log lines of the multi-objective descent's iterations */
  int viaUNLP;      /* the run reported the iterative solver over the violation objectives */
  int single;       /* 1: f1 alone */
} Caller;

static short log_callback(int level, const char* text, void* userData) {
  Caller* caller = (Caller*)userData;
  (void)level;
  if (strstr(text, "|regulator|")) ++caller->descentLines;
  if (strstr(text, "Solver run: CSPviaUNLP")) caller->viaUNLP = 1;
  return 1;
}

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Caller* caller = (Caller*)userData;
  unsigned k, j;
  caller->evaluations += count;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double values[2];
    if (caller->constraints) {
      /* c0 = x0² + x1² in [1, 4], c1 = x0 − x1 in [0, 0.5] */
      values[0] = x[0] * x[0] + x[1] * x[1];
      values[1] = x[0] - x[1];
    } else {
      values[0] = x[0] * x[0] + x[1] * x[1];
      values[1] = (x[0] - 2) * (x[0] - 2) + x[1] * x[1];
    }
    for (j = 0; j < responseCount && j < 2; ++j)
      if (requested[(size_t)k * responseCount + j]) {
        responses[(size_t)k * responseCount + j] = values[j];
        returned[(size_t)k * responseCount + j] = 1;
      }
  }
  return 1;
}

static QXOptSolverImpl* make_solver(Caller* caller, const char* diffType) {
  static const double lower[] = {-5, -5}, upper[] = {5, 5};
  static const double b0[] = {-5, 5}, b1[] = {-5, 5};
  static const double* const bounds[] = {b0, b1};
  static const unsigned sizes[] = {2, 2};
  static const double cl[] = {1, 0}, cu[] = {4, 0.5};
  const double x0[] = {1, 3};
  QXOptSolverImpl* s = QXOptSolverNew(caller);
  QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
  (void)lower;
  (void)upper;
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/MOPIsGlobal", "False"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/GlobalPhaseIntensity", "0"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/DiffType", diffType), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/LogLevel", "Debug"), 1);
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, log_callback, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, x0, sizes, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  if (caller->constraints) {
    CHECK_EQ_INT(QXOptionsManagerSetOption(o, "/OptimizationManager/Policy/CSP/CSPviaUNLP", "9"), 1);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 0, 2, cl, cu, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0, NULL,
                                         NULL, NULL, NULL),
                 1);
  } else if (caller->single) {
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0,
                                         NULL, NULL, NULL, NULL),
                 1);
  } else {
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 2, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0,
                                         NULL, NULL, NULL, NULL),
                 1);
  }
  return s;
}

enum { kDesigns = 256 };
static double xs[kDesigns * 2], fs[kDesigns * 2], cs[kDesigns * 2];
static int statuses[kDesigns];

static int results(QXOptSolverImpl* s) {
  int count = kDesigns, sSize = kDesigns, xSize = kDesigns * 2, fSize = kDesigns * 2, cSize = kDesigns * 2;
  if (!QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, fs, &fSize, cs, &cSize, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL, NULL) ||
      count > kDesigns)
    return -1;
  return count;
}

static void test_two_quadratics(void) {
  Caller caller = {0, 0, 0, 0, 0};
  QXOptSolverImpl* s = make_solver(&caller, "Numerical");
  int count, k;
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  CHECK_EQ_INT(status_of(s), 0);
  count = results(s);
  CHECK(count >= 1);
  for (k = 0; k < count; ++k) {
    fprintf(stderr, "  MOPDescent: status %d, x = (%.9g, %.9g), f = (%.9g, %.9g)\n", statuses[k], xs[2 * k],
            xs[2 * k + 1], fs[2 * k], fs[2 * k + 1]);
    CHECK(statuses[k] == 0 || statuses[k] == 1);
    CHECK(fabs(xs[2 * k + 1]) <= 1e-3);
    CHECK(xs[2 * k] >= -1e-3 && xs[2 * k] <= 2 + 1e-3);
  }
  fprintf(stderr, "  evaluations %lu\n", caller.evaluations);
  CHECK(caller.descentLines >= 1);
  QXOptSolverFree(s);
}

static void test_without_gradients(void) {
  Caller caller = {0, 0, 0, 0, 0};
  QXOptSolverImpl* s = make_solver(&caller, "Numerical");
  QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "/Adapters/allow_numerical_diff", "DISABLED"), 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  fprintf(stderr, "  without gradients: status %d\n", status_of(s));
  CHECK(status_of(s) != 0);
  QXOptSolverFree(s);
}

static void test_csp_via_descent(void) {
  Caller caller = {0, 1, 0, 0, 0};
  QXOptSolverImpl* s = make_solver(&caller, "Numerical");
  int count, k, feasible = 0;
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  fprintf(stderr, "  CSP: status %d, evaluations %lu\n", status_of(s), caller.evaluations);
  CHECK_EQ_INT(status_of(s), 0);
  count = results(s);
  for (k = 0; k < count; ++k) {
    const double r2 = xs[2 * k] * xs[2 * k] + xs[2 * k + 1] * xs[2 * k + 1], d = xs[2 * k] - xs[2 * k + 1];
    fprintf(stderr, "    x = (%.9g, %.9g), status %d\n", xs[2 * k], xs[2 * k + 1], statuses[k]);
    /* within the constraints tolerance (1e-5 relative to the bound) */
    if (r2 >= 1 - 1e-5 && r2 <= 4 + 4e-5 && d >= -1e-5 && d <= 0.5 + 1e-5) ++feasible;
  }
  CHECK(feasible >= 1);
  CHECK_EQ_INT(caller.viaUNLP, 1);
  QXOptSolverFree(s);
}

/* One objective with the global multi-objective optimizer asked for: the run solves it as a
   single-objective problem, at the minimum of f1. */
static void test_one_objective_global(void) {
  Caller caller = {0, 0, 0, 0, 1};
  QXOptSolverImpl* s = make_solver(&caller, "Numerical");
  int count;
  CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/MOPIsGlobal", "True"), 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  fprintf(stderr, "  one objective: status %d\n", status_of(s));
  CHECK_EQ_INT(status_of(s), 0);
  count = results(s);
  CHECK(count >= 1);
  if (count >= 1) {
    CHECK(fabs(xs[0]) <= 1e-3 && fabs(xs[1]) <= 1e-3);
    CHECK(fs[0] <= 1e-6);
  }
  QXOptSolverFree(s);
}

int main(void) {
  test_two_quadratics();
  test_one_objective_global();
  test_without_gradients();
  test_csp_via_descent();
  return check_summary();
}

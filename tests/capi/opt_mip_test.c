/* Mixed-integer problems end to end through the C interface: a linear problem with two
   integer variables through "QXOpt/Techniques" = "[MILP]" and through the default policy
   (the manager's direct mixed-integer linear path) reaches its optimum; "[MILP]" without
   analytic gradients is refused; a nonlinear problem with an integer and a continuous
   variable reaches its optimum through the default policy, and is refused with its reason
   where its integers lie beyond 2^34. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"

static const QXOptSampleRecord no_designs = {NULL, NULL, NULL, NULL, NULL, 0};

/* x0, x1 in [0, 5]; f = -2 x0 - 3 x1 + 10; c0 = x0 + x1 <= 3.5; c1 = x1 <= 2.5. One row of
   responses: f, c0, c1, df/dx0, df/dx1, dc0/dx0, dc0/dx1, dc1/dx1. */
static short evaluate_linear(double* points, double* responses, short* requested, void* userData, short* returned,
                             unsigned count, unsigned width, unsigned responseCount) {
  unsigned k, j;
  unsigned long* evaluations = (unsigned long*)userData;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    const double values[8] = {-2 * x[0] - 3 * x[1] + 10, x[0] + x[1], x[1], -2, -3, 1, 1, 1};
    for (j = 0; j < responseCount && j < 8; ++j)
      if (requested[(size_t)k * responseCount + j]) {
        responses[(size_t)k * responseCount + j] = values[j];
        returned[(size_t)k * responseCount + j] = 1;
      }
  }
  *evaluations += count;
  return 1;
}

/* The linear example; techniques NULL keeps the default policy. */
static QXOptSolverImpl* make_linear(unsigned long* evaluations, const char* techniques, short gradients) {
  static const double box[2] = {0, 5};
  static const double* bounds[2] = {box, box};
  static const unsigned hintVariables[2] = {0, 1};
  static const char* const typeNames[2] = {"@QX/VariableType", "@QX/VariableType"};
  static const char* const typeValues[2] = {"Integer", "Integer"};
  static const unsigned hintResponses[3] = {0, 1, 2};
  static const char* const linearNames[3] = {"@QXOpt/LinearityType", "@QXOpt/LinearityType", "@QXOpt/LinearityType"};
  static const char* const linearValues[3] = {"Linear", "Linear", "Linear"};
  static const int objectiveRows[2] = {0, 0}, objectiveColumns[2] = {0, 1};
  static const int constraintRows[3] = {0, 0, 1}, constraintColumns[3] = {0, 1, 1};
  const double lower[2] = {-HUGE_VAL, -HUGE_VAL}, upper[2] = {3.5, 2.5};
  QXOptSolverImpl* s = QXOptSolverNew(evaluations);
  QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
  if (techniques) CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Techniques", techniques), 1);
  CHECK_EQ_INT(
      QXOptSolverSetVariables(s, 2, NULL, NULL, bounds, 2, hintVariables, typeNames, typeValues, 0, NULL, NULL, NULL),
      1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_linear, 1, 2, lower, upper, 3, hintResponses, linearNames,
                                       linearValues, gradients, gradients ? 2 : 0, objectiveRows, objectiveColumns,
                                       gradients, gradients ? 3 : 0, constraintRows, constraintColumns, NULL, NULL),
               1);
  return s;
}

/* The single result design: its status, x and f; 0 when there is not exactly one. */
static int single_result(QXOptSolverImpl* s, int n, int* status, double* x, double* f) {
  int count = 1, sSize = 1, xSize = n, fSize = 1;
  if (!QXOptSolverGetResults(s, &count, status, &sSize, x, &xSize, f, &fSize, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL))
    return 0;
  return count == 1;
}

static void test_linear(const char* techniques) {
  unsigned long evaluations = 0;
  QXOptSolverImpl* s = make_linear(&evaluations, techniques, 1);
  int status = -1;
  double x[2] = {NAN, NAN}, f = NAN;
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  CHECK_EQ_INT(status_of(s), 0);
  CHECK(single_result(s, 2, &status, x, &f));
  CHECK_EQ_INT(status, 0);
  CHECK(x[0] == 1 && x[1] == 2);
  CHECK(f == 2);
  fprintf(stderr, "  MILP %s: status %d, x = (%g, %g), f = %g, evaluations %lu\n",
          techniques ? techniques : "(default)", status_of(s), x[0], x[1], f, evaluations);
  QXOptSolverFree(s);
}

static void test_linear_without_gradients_is_refused(void) {
  unsigned long evaluations = 0;
  char text[512];
  size_t size = sizeof text;
  QXOptSolverImpl* s = make_linear(&evaluations, "[MILP]", 0);
  QXOptSolverExecute(s, QXOptModeOptimization, &no_designs);
  CHECK_EQ_INT(status_of(s), 6);
  CHECK_EQ_INT(QXOptSolverGetLastError(s, text, &size), 1);
  CHECK(strstr(text, "Technique 'MILP' requires analytical gradients.") != NULL);
  CHECK_EQ_INT((int)evaluations, 0);
  QXOptSolverFree(s);
}

/* "[MILP]" runs the mixed-integer solver, taking the coefficients of
   "@QXOpt/LinearParameterVector" for the gradients it needs, or is refused with status 6 and
   the reason: without integer variables the manager would hand the problem to another
   solver. Each case: integer variables, analytic gradients, coefficient hints, and the text of
   the refusal (NULL: the run reaches (1, 2) with f = 2 and evaluates nothing with the hints).
   The Debug log names no other solver than MILPSolver. */
typedef struct MilpCaller {
  unsigned long evaluations;
  int milpNamed, otherNamed;
} MilpCaller;

static short find_solver(int level, const char* text, void* userData) {
  MilpCaller* c = (MilpCaller*)userData;
  (void)level;
  if (strstr(text, "with optimizer '")) {
    if (strstr(text, "with optimizer 'MILPSolver'"))
      c->milpNamed = 1;
    else
      c->otherNamed = 1;
  }
  return 1;
}

static void test_milp_is_the_solver(void) {
  static const struct {
    int integer, gradients, hints;
    const char* refused;
  } cases[] = {
      {1, 0, 1, NULL},
      {1, 1, 1, NULL},
      {0, 1, 0, "Technique 'MILP' requires integer variables. But no variable is of type 'Integer'"},
      {0, 0, 1, "Technique 'MILP' requires integer variables."},
      {1, 0, 0, "Technique 'MILP' requires analytical gradients."},
  };
  static const double box[2] = {0, 5};
  static const double* bounds[2] = {box, box};
  static const unsigned hintVariables[2] = {0, 1};
  static const char* const typeNames[2] = {"@QX/VariableType", "@QX/VariableType"};
  static const char* const typeValues[2] = {"Integer", "Integer"};
  static const unsigned hintResponses[6] = {0, 1, 2, 0, 1, 2};
  static const char* const hintNames[6] = {"@QXOpt/LinearityType",         "@QXOpt/LinearityType",
                                           "@QXOpt/LinearityType",         "@QXOpt/LinearParameterVector",
                                           "@QXOpt/LinearParameterVector", "@QXOpt/LinearParameterVector"};
  static const char* const hintValues[6] = {"Linear", "Linear", "Linear", "[-2, -3, 10]", "[1, 1, 0]", "[0, 1, 0]"};
  static const int objectiveRows[2] = {0, 0}, objectiveColumns[2] = {0, 1};
  static const int constraintRows[3] = {0, 0, 1}, constraintColumns[3] = {0, 1, 1};
  const double lower[2] = {-HUGE_VAL, -HUGE_VAL}, upper[2] = {3.5, 2.5};
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    MilpCaller c = {0, 0, 0};
    int status = -1;
    const short g = (short)cases[k].gradients;
    double x[2] = {NAN, NAN}, f = NAN;
    char text[512];
    size_t size = sizeof text;
    QXOptSolverImpl* s = QXOptSolverNew(&c);
    QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
    CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Techniques", "[MILP]"), 1);
    CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/LogLevel", "Debug"), 1);
    CHECK_EQ_INT(QXOptSolverSetCallbacks(s, find_solver, NULL), 1);
    CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, NULL, NULL, bounds, cases[k].integer ? 2 : 0, hintVariables, typeNames,
                                         typeValues, 0, NULL, NULL, NULL),
                 1);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_linear, 1, 2, lower, upper, cases[k].hints ? 6 : 3, hintResponses,
                                         hintNames, hintValues, g, g ? 2 : 0, objectiveRows, objectiveColumns, g,
                                         g ? 3 : 0, constraintRows, constraintColumns, NULL, NULL),
                 1);
    QXOptSolverExecute(s, QXOptModeOptimization, &no_designs);
    if (!QXOptSolverGetLastError(s, text, &size)) text[0] = 0;
    fprintf(stderr, "  [MILP] case %u: status %d %s, evaluations %lu, MILPSolver named %d, another solver named %d\n",
            (unsigned)k, status_of(s), text, c.evaluations, c.milpNamed, c.otherNamed);
    CHECK(!c.otherNamed);
    if (cases[k].refused) {
      CHECK_EQ_INT(status_of(s), 6);
      CHECK(strstr(text, cases[k].refused) != NULL);
      CHECK_EQ_INT((int)c.evaluations, 0);
    } else {
      CHECK_EQ_INT(status_of(s), 0);
      CHECK(single_result(s, 2, &status, x, &f));
      CHECK_EQ_INT(status, 0);
      CHECK(x[0] == 1 && x[1] == 2);
      CHECK_NEAR(f, 2, 1e-12);
      if (!g) CHECK_EQ_INT((int)c.evaluations, 0);
    }
    QXOptSolverFree(s);
  }
}

/* x0 integer in [o, o + 3], x1 in [0, 2]; f = (x0 - o - 1.4)^2 + (x1 - 0.6)^2; with the
   constraint c0 = (x0 - o) + x1 <= 2.5. Responses: f, [c0,] df/dx0, df/dx1[, dc0/dx0,
   dc0/dx1]. */
typedef struct Shifted {
  double offset;
  int constrained;
  unsigned long evaluations;
} Shifted;

static short evaluate_nonlinear(double* points, double* responses, short* requested, void* userData, short* returned,
                                unsigned count, unsigned width, unsigned responseCount) {
  unsigned k, j;
  Shifted* p = (Shifted*)userData;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    const double u = x[0] - p->offset;
    const double f = (u - 1.4) * (u - 1.4) + (x[1] - 0.6) * (x[1] - 0.6);
    const double constrained[6] = {f, u + x[1], 2 * (u - 1.4), 2 * (x[1] - 0.6), 1, 1};
    const double plain[3] = {f, 2 * (u - 1.4), 2 * (x[1] - 0.6)};
    const double* values = p->constrained ? constrained : plain;
    for (j = 0; j < responseCount && j < (p->constrained ? 6u : 3u); ++j)
      if (requested[(size_t)k * responseCount + j]) {
        responses[(size_t)k * responseCount + j] = values[j];
        returned[(size_t)k * responseCount + j] = 1;
      }
  }
  p->evaluations += count;
  return 1;
}

/* Near zero the default policy reaches the optimum (1, 0.6), f = 0.16 (the other integer
   values give 1.96 and 0.37; x0 = 3 is infeasible with the constraint). Beyond 2^34 the
   mixed-integer solver cannot tell neighbouring integers apart, and no other solver
   searches integers beside continuous variables: the run is refused with status 11 and
   the reason, never ended with a converged claim at an unsearched integer. */
static void test_nonlinear(void) {
  static const struct {
    double offset;
    int constrained;
  } cases[] = {{0, 1}, {0, 0}, {1e11, 1}, {1e11, 0}, {-2e10, 0}};
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const double o = cases[i].offset;
    const double box0[2] = {o, o + 3}, box1[2] = {0, 2};
    const double* bounds[2] = {box0, box1};
    static const unsigned hintVariables[1] = {0};
    static const char* const typeNames[1] = {"@QX/VariableType"};
    static const char* const typeValues[1] = {"Integer"};
    static const unsigned hintResponses[1] = {1};
    static const char* const linearNames[1] = {"@QXOpt/LinearityType"};
    static const char* const linearValues[1] = {"Linear"};
    static const int objectiveRows[2] = {0, 0}, objectiveColumns[2] = {0, 1};
    static const int constraintRows[2] = {0, 0}, constraintColumns[2] = {0, 1};
    const double lower[1] = {-HUGE_VAL}, upper[1] = {2.5};
    const int m = cases[i].constrained;
    Shifted shifted = {o, m, 0};
    int status = -1;
    double x[2] = {NAN, NAN}, f = NAN;
    char text[512];
    size_t size = sizeof text;
    QXOptSolverImpl* s = QXOptSolverNew(&shifted);
    CHECK_EQ_INT(
        QXOptSolverSetVariables(s, 2, NULL, NULL, bounds, 1, hintVariables, typeNames, typeValues, 0, NULL, NULL, NULL),
        1);
    CHECK_EQ_INT(
        QXOptSolverSetResponses(s, evaluate_nonlinear, 1, (unsigned)m, lower, upper, (unsigned)m, hintResponses,
                                linearNames, linearValues, 1, 2, objectiveRows, objectiveColumns, (short)m, m ? 2 : 0,
                                constraintRows, constraintColumns, NULL, NULL),
        1);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    CHECK_EQ_INT(QXOptSolverGetLastError(s, text, &size), 1);
    fprintf(stderr, "  MINLP at %g%s: status %d, evaluations %lu, %s\n", o, m ? ", constrained" : "", status_of(s),
            shifted.evaluations, text);
    if (o == 0) {
      CHECK_EQ_INT(status_of(s), 0);
      CHECK(single_result(s, 2, &status, x, &f));
      CHECK_EQ_INT(status, 0);
      CHECK(fabs(x[0] - 1) <= 1e-4 && fabs(x[1] - 0.6) <= 1e-4);
      CHECK(f <= 0.16 + 1e-6);
    } else {
      int count = 0;
      CHECK_EQ_INT(status_of(s), 11);
      CHECK(strstr(text, "MINLP Solver does not support integer variables beyond 2^34 in magnitude") != NULL);
      CHECK_EQ_INT(QXOptSolverGetResults(s, &count, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                         NULL, NULL, NULL, NULL, NULL),
                   1);
      /* Whatever the run evaluated, no design is claimed as converged. */
      if (count > 0) {
        int statuses[64], sSize = 64, n = count < 64 ? count : 64, k;
        count = n;
        if (QXOptSolverGetResults(s, &count, statuses, &sSize, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                  NULL, NULL, NULL, NULL, NULL))
          for (k = 0; k < n; ++k) CHECK(statuses[k] != 0);
      }
    }
    QXOptSolverFree(s);
  }
}

int main(void) {
  test_linear("[MILP]");
  test_linear(NULL);
  test_linear_without_gradients_is_refused();
  test_milp_is_the_solver();
  test_nonlinear();
  return check_summary();
}

/* Mixed-integer problems end to end through the C interface: a linear problem with two
   integer variables through "QXOpt/Techniques" = "[MILP]" and through the default policy
   (the manager's direct mixed-integer linear path) reaches its optimum; "[MILP]" without
   analytic gradients is refused; a nonlinear problem with an integer and a continuous
   variable reaches its optimum through the default policy, and is refused with its reason
   where its integers lie beyond 2^34; a watcher that refuses during the branch and bound
   ends the run promptly as a user stop. */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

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
  int warned; /* the log held the warning on analytic gradients of integer variables */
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

static short warning_logger(int level, const char* text, void* userData) {
  (void)level;
  if (strstr(text, "hardly supported")) ((Shifted*)userData)->warned = 1;
  return 1;
}

/* Near zero the default policy reaches the optimum (1, 0.6), f = 0.16 (the other integer
   values give 1.96 and 0.37; x0 = 3 is infeasible with the constraint), and its message is
   the success's: the warning on analytic gradients of integer variables the run went on
   from stays in the log and the diagnostics. Beyond 2^34 the
   mixed-integer solver cannot tell neighbouring integers apart, and no other solver
   searches integers beside continuous variables: the run is refused with status 11 and
   the reason, never ended with a converged claim at an unsearched integer; so is it under
   the multistart (which ended with status 0 at an unsearched integer, with status 1 and an
   internal error, or with "Got severe fatal status INTERNAL_ERROR"). */
static void test_nonlinear(void) {
  static const struct {
    double offset;
    int constrained;
    const char* techniques; /* NULL: the default */
  } cases[] = {{0, 1, NULL},     {0, 0, NULL},      {1e11, 1, NULL},   {1e11, 0, NULL},
               {-2e10, 0, NULL}, {1e11, 1, "[MS]"}, {1e11, 0, "[MS]"}, {-2e10, 0, "[MS]"}};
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
    Shifted shifted = {o, m, 0, 0};
    int status = -1;
    double x[2] = {NAN, NAN}, f = NAN;
    char text[512], diagnostics[512];
    size_t size = sizeof text, length = sizeof diagnostics;
    QXOptSolverImpl* s = QXOptSolverNew(&shifted);
    if (o == 0) CHECK_EQ_INT(QXOptSolverSetCallbacks(s, warning_logger, NULL), 1);
    if (cases[i].techniques)
      CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Techniques", cases[i].techniques),
                   1);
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
    fprintf(stderr, "  MINLP at %g%s%s%s: status %d, evaluations %lu, %s\n", o, m ? ", constrained" : "",
            cases[i].techniques ? ", " : "", cases[i].techniques ? cases[i].techniques : "", status_of(s),
            shifted.evaluations, text);
    if (o == 0) {
      CHECK_EQ_INT(status_of(s), 0);
      CHECK_EQ_STR(text, "Optimization finished.");
      CHECK_EQ_INT(QXOptSolverGetDiagnostics(s, diagnostics, &length), 1);
      CHECK(strstr(diagnostics, "hardly supported") != NULL);
      CHECK(shifted.warned);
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

/* Forty integers in [0, 3] under two weight rows, values and weights drawn from a fixed
   seed: the search needs many nodes and finds several incumbents. */
#define KNAPSACK 40
static double knapsackValue[KNAPSACK], knapsackWeight[2][KNAPSACK];

static short evaluate_knapsack(double* points, double* responses, short* requested, void* userData, short* returned,
                               unsigned count, unsigned width, unsigned responseCount) {
  unsigned k, j;
  int i;
  (void)userData;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double r[3 + 3 * KNAPSACK];
    r[0] = r[1] = r[2] = 0;
    for (i = 0; i < KNAPSACK; ++i) {
      r[0] -= knapsackValue[i] * x[i];
      r[1] += knapsackWeight[0][i] * x[i];
      r[2] += knapsackWeight[1][i] * x[i];
      r[3 + i] = -knapsackValue[i];
      r[3 + KNAPSACK + i] = knapsackWeight[0][i];
      r[3 + 2 * KNAPSACK + i] = knapsackWeight[1][i];
    }
    for (j = 0; j < responseCount && j < 3 + 3 * KNAPSACK; ++j)
      if (requested[(size_t)k * responseCount + j]) {
        responses[(size_t)k * responseCount + j] = r[j];
        returned[(size_t)k * responseCount + j] = 1;
      }
  }
  return 1;
}

/* The watcher refuses from its call number refuseAt on. */
typedef struct Refusing {
  int refuseAt, calls;
} Refusing;

static short refusing_watcher(short flag, short force, QXOptSolverImpl* solver, void* userData) {
  Refusing* r = (Refusing*)userData;
  (void)flag;
  (void)force;
  (void)solver;
  return ++r->calls < r->refuseAt;
}

/* The mixed-integer linear search stopped by the watcher once it holds an incumbent: status
   7 with that incumbent as the result, which is the best found, not converged. */
static void test_milp_stopped_by_the_watcher(void) {
  static const double box[2] = {0, 3};
  static const char* const linearNames[3] = {"@QXOpt/LinearityType", "@QXOpt/LinearityType", "@QXOpt/LinearityType"};
  static const char* const linearValues[3] = {"Linear", "Linear", "Linear"};
  static const unsigned hintResponses[3] = {0, 1, 2};
  const double lower[2] = {-HUGE_VAL, -HUGE_VAL}, upper[2] = {100, 120};
  const double* bounds[KNAPSACK];
  unsigned hintVariables[KNAPSACK];
  const char* typeNames[KNAPSACK];
  const char* typeValues[KNAPSACK];
  int objectiveRows[KNAPSACK], objectiveColumns[KNAPSACK], constraintRows[2 * KNAPSACK],
      constraintColumns[2 * KNAPSACK];
  unsigned seed = 7;
  int i, refuseAt;
  for (i = 0; i < KNAPSACK; ++i) {
    seed = seed * 1103515245u + 12345u;
    knapsackValue[i] = 10 + (seed >> 16) % 37;
    seed = seed * 1103515245u + 12345u;
    knapsackWeight[0][i] = 5 + (seed >> 16) % 23;
    seed = seed * 1103515245u + 12345u;
    knapsackWeight[1][i] = 3 + (seed >> 16) % 29;
    bounds[i] = box;
    hintVariables[i] = (unsigned)i;
    typeNames[i] = "@QX/VariableType";
    typeValues[i] = "Integer";
    objectiveRows[i] = constraintRows[i] = 0;
    constraintRows[KNAPSACK + i] = 1;
    objectiveColumns[i] = constraintColumns[i] = constraintColumns[KNAPSACK + i] = i;
  }
  for (refuseAt = 2; refuseAt <= 5; ++refuseAt) {
    Refusing r = {0, 0};
    int count = 0, statuses[8], sSize = 8;
    QXOptSolverImpl* s = QXOptSolverNew(&r);
    r.refuseAt = refuseAt;
    CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "/QXOpt/WatcherCallGap", "0"), 1);
    CHECK_EQ_INT(QXOptSolverSetCallbacks(s, NULL, refusing_watcher), 1);
    CHECK_EQ_INT(QXOptSolverSetVariables(s, KNAPSACK, NULL, NULL, bounds, KNAPSACK, hintVariables, typeNames,
                                         typeValues, 0, NULL, NULL, NULL),
                 1);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_knapsack, 1, 2, lower, upper, 3, hintResponses, linearNames,
                                         linearValues, 1, KNAPSACK, objectiveRows, objectiveColumns, 1, 2 * KNAPSACK,
                                         constraintRows, constraintColumns, NULL, NULL),
                 1);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    CHECK_EQ_INT(status_of(s), 7);
    count = 8;
    CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, &sSize, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                       NULL, NULL, NULL, NULL, NULL, NULL),
                 1);
    CHECK_EQ_INT(count, 1);
    if (count == 1) CHECK_EQ_INT(statuses[0], 1);
    QXOptSolverFree(s);
  }
}

/* Three integers x_i in [0, 10] and three continuous y_i in [0, 5]: f = sum (x_i - a_i)^2 +
   (y_i - b_i)^2 + 0.3 x_i y_i with one nonlinear constraint sum x_i^2 + y_i <= 30, analytic
   gradients. The watcher counts its calls once the log has announced the branch and bound
   and refuses from call refuseAt on (never when refuseAt is 0). */
typedef struct Stopped {
  int refuseAt, searching, queries;
} Stopped;

static short evaluate_stopped(double* points, double* responses, short* requested, void* userData, short* returned,
                              unsigned count, unsigned width, unsigned responseCount) {
  static const double a[3] = {2.3, 4.7, 6.4}, b[3] = {1.2, 3.3, 0.6};
  unsigned k, j;
  int i;
  (void)userData;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double v[14];
    v[0] = v[1] = 0;
    for (i = 0; i < 3; ++i) {
      const double xi = x[i], yi = x[3 + i];
      v[0] += (xi - a[i]) * (xi - a[i]) + (yi - b[i]) * (yi - b[i]) + 0.3 * xi * yi;
      v[1] += xi * xi + yi;
      v[2 + i] = 2 * (xi - a[i]) + 0.3 * yi;
      v[5 + i] = 2 * (yi - b[i]) + 0.3 * xi;
      v[8 + i] = 2 * xi;
      v[11 + i] = 1;
    }
    for (j = 0; j < responseCount && j < 14; ++j)
      if (requested[(size_t)k * responseCount + j]) {
        responses[(size_t)k * responseCount + j] = v[j];
        returned[(size_t)k * responseCount + j] = 1;
      }
  }
  return 1;
}

static short stopped_logger(int level, const char* text, void* userData) {
  (void)level;
  if (strstr(text, "CBC B&B started")) ((Stopped*)userData)->searching = 1;
  return 1;
}

static short stopped_watcher(short flag, short force, QXOptSolverImpl* solver, void* userData) {
  Stopped* p = (Stopped*)userData;
  (void)flag;
  (void)force;
  (void)solver;
  if (!p->searching) return 1;
  ++p->queries;
  return p->refuseAt == 0 || p->queries < p->refuseAt;
}

/* One run. Without a refusal: the watcher calls of the branch and bound (or -1 on a failed
   check); with one: the number of failed checks of the stopped run. */
static int run_stopped(int refuseAt) {
  static const double integers[2] = {0, 10}, reals[2] = {0, 5};
  static const double* bounds[6] = {integers, integers, integers, reals, reals, reals};
  static const unsigned hintVariables[3] = {0, 1, 2};
  static const char* const typeNames[3] = {"@QX/VariableType", "@QX/VariableType", "@QX/VariableType"};
  static const char* const typeValues[3] = {"Integer", "Integer", "Integer"};
  static const int rows[6] = {0, 0, 0, 0, 0, 0}, columns[6] = {0, 1, 2, 3, 4, 5};
  const double lower[1] = {-HUGE_VAL}, upper[1] = {30};
  const int failedBefore = check_failed;
  Stopped p = {0, 0, 0};
  QXOptSolverImpl* s = QXOptSolverNew(&p);
  QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
  int count = 0;
  p.refuseAt = refuseAt;
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "/QXOpt/WatcherCallGap", "0"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/LogLevel", "Info"), 1);
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, stopped_logger, stopped_watcher), 1);
  CHECK_EQ_INT(
      QXOptSolverSetVariables(s, 6, NULL, NULL, bounds, 3, hintVariables, typeNames, typeValues, 0, NULL, NULL, NULL),
      1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_stopped, 1, 1, lower, upper, 0, NULL, NULL, NULL, 1, 6, rows,
                                       columns, 1, 6, rows, columns, NULL, NULL),
               1);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  CHECK_EQ_INT(QXOptSolverGetResults(s, &count, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                     NULL, NULL, NULL, NULL),
               1);
  CHECK(p.searching);
  if (refuseAt == 0) {
    CHECK_EQ_INT(status_of(s), 0);
  } else {
    char text[512], diagnostics[4096];
    size_t size = sizeof text, length = sizeof diagnostics;
    CHECK_EQ_INT(status_of(s), 7);
    CHECK_EQ_INT(QXOptSolverGetLastError(s, text, &size), 1);
    CHECK(strcmp(text, "Terminated by user") == 0);
    /* The stop is no numerical failure of the problem. */
    CHECK_EQ_INT(QXOptSolverGetDiagnostics(s, diagnostics, &length), 1);
    CHECK(strstr(diagnostics, "NaN/Inf") == NULL);
    /* The designs found before the stop are delivered, none as converged. */
    CHECK(count > 0);
    if (count > 0) {
      int statuses[256], sSize = 256, n = count < 256 ? count : 256, k;
      count = n;
      if (QXOptSolverGetResults(s, &count, statuses, &sSize, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                NULL, NULL, NULL, NULL))
        for (k = 0; k < n; ++k) CHECK(statuses[k] != 0);
    }
  }
  QXOptSolverFree(s);
  if (refuseAt == 0) return check_failed > failedBefore ? -1 : p.queries;
  return check_failed - failedBefore;
}

/* The run in a child process that a time-out ends: its exit status, or minus the signal. */
static int child_outcome(int refuseAt) {
  int status = 0;
  pid_t pid = fork();
  if (pid == 0) {
    int outcome;
    alarm(30);
    outcome = run_stopped(refuseAt);
    _exit(outcome < 0 ? 254 : outcome > 253 ? 253 : outcome);
  }
  CHECK(pid > 0);
  CHECK(waitpid(pid, &status, 0) == pid);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
}

/* A watcher that refuses during the branch and bound ends the run within the time-out with
   status 7, its message and the designs found so far, none converged, wherever the refusal
   comes (after some events Cbc still asks the cut pass about the node it is solving, which
   must then be pruned, or Cbc solves it again and again). The first 40 watcher calls of the
   search are refused, one run each (here the calls first, ..., last). The runs take place in
   children before any other run of this process, whose worker pool a child could not use. */
static void test_stop_inside_branch_and_bound(int first, int last) {
  const int queries = child_outcome(0);
  int k;
  fprintf(stderr, "  MINLP stopped by the watcher: %d watcher calls in the branch and bound\n", queries);
  CHECK(queries > 20 && queries < 254);
  for (k = first; k <= queries && k <= last; ++k) {
    const int outcome = child_outcome(k);
    if (outcome != 0) fprintf(stderr, "  refused at call %d of the branch and bound: %d\n", k, outcome);
    CHECK_EQ_INT(outcome, 0);
  }
}

enum { REFUSED_CALLS = 40 };

/* Without arguments every test; "stops FIRST LAST" only the runs refused at the calls FIRST,
   ..., LAST of the branch and bound (1 <= FIRST <= LAST <= 40), "others" the tests besides
   them: the forty stopped runs take minutes under the sanitizers, so CTest runs them in
   parts. */
int main(int argc, char** argv) {
  const char* group = argc > 1 ? argv[1] : "all";
  if (strcmp(group, "stops") == 0) {
    const int first = argc == 4 ? atoi(argv[2]) : 0, last = argc == 4 ? atoi(argv[3]) : 0;
    if (first < 1 || last < first || last > REFUSED_CALLS) {
      fprintf(stderr, "the refused calls are a range within 1 to %d\n", REFUSED_CALLS);
      return 2;
    }
    test_stop_inside_branch_and_bound(first, last);
    return check_summary();
  }
  if (strcmp(group, "others") != 0 && strcmp(group, "all") != 0) return 2;
  if (strcmp(group, "all") == 0) test_stop_inside_branch_and_bound(1, REFUSED_CALLS);
  test_linear("[MILP]");
  test_linear(NULL);
  test_linear_without_gradients_is_refused();
  test_milp_is_the_solver();
  test_milp_stopped_by_the_watcher();
  test_nonlinear();
  return check_summary();
}

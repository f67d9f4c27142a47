/* What a run tells besides its results: the run information names the solvers that ran on
   every path (the direct mixed-integer linear one, the surrogate-based, stochastic and
   robust-design ones), and a run that fails says why in a clean message that its
   diagnostics repeat. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"

/* Builds a small solver for each table row, runs it once and checks the strings the C interface
   hands back. A Problem is the user data of both callbacks: its kind picks the formulas in
   evaluate and its state drives the numbers from sample, so it has to outlive the run. make_solver
   turns a Setup into variables, responses and hints. Messages, run information and diagnostics are
   all read into this one 64 KiB buffer, so each read overwrites the one before. */
static char text[1 << 16];

/* The problems: 0 (x0 - 1 - xi)^2 + (x1 - 2)^2 and c = x0 + x1 + xi (xi the stochastic
   variable, 0 without one); 1 the integer linear program f = -2 x0 - 3 x1 + 10 with
   c0 = x0 + x1, c1 = x1 and their gradients; 2 every response NaN. */
typedef struct Problem {
  int kind;
  /* Reset to 12345 by make_solver, so each solver starts the same sequence whatever the
     initialiser held. */
  unsigned long long state;
} Problem;

/* Fills count rows of dimension values, one step of a linear congruential generator per value; the
   unsigned state wraps modulo 2^64. */
static short sample(unsigned count, double* buffer, unsigned dimension, void* userData) {
  Problem* p = (Problem*)userData;
  unsigned k;
  for (k = 0; k < count * dimension; ++k) {
    p->state = p->state * 6364136223846793005ULL + 1442695040888963407ULL;
    /* The top 53 bits fit a double exactly; divided by 2^53 they lie in [0, 1), so the value lies
       in [-0.5, 0.5). */
    buffer[k] = (double)(p->state >> 11) / 9007199254740992.0 - 0.5;
  }
  return 1;
}

/* Writes and marks only the requested entries, row by row. It answers 1 even when the values are
   NaN, so kind 2 reports bad values and not a failed call. */
static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  const Problem* p = (const Problem*)userData;
  unsigned k, j;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    /* The stochastic variable, when there is one, follows the two design variables in the row. */
    const double xi = width > 2 ? x[2] : 0;
    /* Entries that a kind does not set stay NaN; for kind 2 that is the whole row. */
    double v[8] = {NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN};
    if (p->kind == 0) {
      v[0] = (x[0] - 1 - xi) * (x[0] - 1 - xi) + (x[1] - 2) * (x[1] - 2);
      v[1] = x[0] + x[1] + xi;
    } else if (p->kind == 1) {
      /* Objective, two constraints, then the gradient entries in the order of the row and column
         patterns in make_solver. At (1, 2) the first three are 2, 3 and 2. */
      const double linear[8] = {-2 * x[0] - 3 * x[1] + 10, x[0] + x[1], x[1], -2, -3, 1, 1, 1};
      memcpy(v, linear, sizeof v);
    }
    for (j = 0; j < responseCount && j < 8; ++j)
      if (requested[(size_t)k * responseCount + j]) {
        responses[(size_t)k * responseCount + j] = v[j];
        returned[(size_t)k * responseCount + j] = 1;
      }
  }
  return 1;
}

/* ROBUST takes the same objective hints as EXPENSIVE and differs by its stochastic variable;
   CHANCE has that variable too but puts its hints on the constraint. */
enum Setup { PLAIN, INTEGER_LINEAR, EXPENSIVE, CHANCE, ROBUST };

/* A solver over the problem in [-3, 3]^2 ([0, 5]^2 of integers for the linear program). */
static QXOptSolverImpl* make_solver(Problem* p, enum Setup setup, const char* techniques, const char* limit) {
  static const double box[2] = {-3, 3}, integerBox[2] = {0, 5};
  static const unsigned integerVariables[2] = {0, 1};
  static const char* const typeNames[2] = {"@QX/VariableType", "@QX/VariableType"};
  static const char* const typeValues[2] = {"Integer", "Integer"};
  static const unsigned linearResponses[3] = {0, 1, 2};
  static const char* const linearNames[3] = {"@QXOpt/LinearityType", "@QXOpt/LinearityType", "@QXOpt/LinearityType"};
  static const char* const linearValues[3] = {"Linear", "Linear", "Linear"};
  static const int objectiveRows[2] = {0, 0}, objectiveColumns[2] = {0, 1};
  /* c1 = x1 does not depend on x0, so the pair (1, 0) is left out and three entries remain. A
     change here needs the same change in evaluate's linear row. */
  static const int constraintRows[3] = {0, 0, 1}, constraintColumns[3] = {0, 1, 1};
  /* Both hints belong to response 0, the objective; the chance hints below both belong to response
     1, the constraint. */
  static const unsigned expensiveResponses[2] = {0, 0};
  static const char* const expensiveNames[2] = {"@QXOpt/EvaluationCostType", "@QX/EvaluationLimit"};
  static const unsigned chanceResponses[2] = {1, 1};
  static const char* const chanceNames[2] = {"@QXOpt/ConstraintType", "@QXOpt/ConstraintAlpha"};
  static const char* const chanceValues[2] = {"ChanceConstraint", "0.1"};
  const double* bounds[2] = {box, box};
  const double* integerBounds[2] = {integerBox, integerBox};
  /* The integer program uses both limits: over integers they act as 3 and 2, which puts the
     minimum at (1, 2) with f = 2. CHANCE uses only the first. */
  const double lower[2] = {-HUGE_VAL, -HUGE_VAL}, upper[2] = {3.5, 2.5};
  const char* expensiveValues[2] = {"Expensive", NULL};
  QXOptSolverImpl* s = QXOptSolverNew(p);
  /* Either 0 or 1, since it is also passed as the number of stochastic variables. */
  const unsigned stochastic = setup == CHANCE || setup == ROBUST;
  expensiveValues[1] = limit;
  p->state = 12345;
  CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Deterministic", "True"), 1);
  if (techniques)
    CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Techniques", techniques), 1);
  if (setup == INTEGER_LINEAR) {
    CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, NULL, NULL, integerBounds, 2, integerVariables, typeNames, typeValues,
                                         0, NULL, NULL, NULL),
                 1);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 2, lower, upper, 3, linearResponses, linearNames,
                                         linearValues, 1, 2, objectiveRows, objectiveColumns, 1, 3, constraintRows,
                                         constraintColumns, NULL, NULL),
                 1);
    return s;
  }
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, NULL, NULL, bounds, 0, NULL, NULL, NULL, stochastic, sample, NULL, NULL),
               1);
  if (setup == CHANCE) {
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 1, lower, upper, 2, chanceResponses, chanceNames,
                                         chanceValues, 0, 0, NULL, NULL, 0, 0, NULL, NULL, NULL, NULL),
                 1);
  } else {
    /* With a count of 0, PLAIN passes no hints, so its NULL limit does not matter. */
    const unsigned hints = setup == EXPENSIVE || setup == ROBUST ? 2 : 0;
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, hints, expensiveResponses, expensiveNames,
                                         expensiveValues, 0, 0, NULL, NULL, 0, 0, NULL, NULL, NULL, NULL),
                 1);
  }
  return s;
}

/* The result points into the shared buffer and holds only until the next read into it. */
static const char* last_error(QXOptSolverImpl* s) {
  size_t size = sizeof(text);
  if (!QXOptSolverGetLastError(s, text, &size)) strcpy(text, "(failed)");
  return text;
}

/* The run information names the solver of every path. */
static void test_the_information_names_the_solver_of_each_path(void) {
  static const struct {
    enum Setup setup;
    const char* techniques;
    const char* limit;
    /* The closing bracket is part of the text searched for, so a list naming a further solver
       after this one fails the check. */
    const char* solvers;
  } cases[] = {
      {INTEGER_LINEAR, NULL, NULL, "\"Solvers\": [\"MILPSolver\"]"},
      {INTEGER_LINEAR, "[MILP]", NULL, "\"Solvers\": [\"MILPSolver\"]"},
      {EXPENSIVE, NULL, "25", "\"Solvers\": [\"SBO\"]"},
      {CHANCE, NULL, NULL, "\"Solvers\": [\"StochasticSolver\"]"},
      {ROBUST, NULL, "300", "\"Solvers\": [\"RDO\"]"},
  };
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    Problem p = {0, 0};
    QXOptSolverImpl* s;
    size_t size = sizeof(text);
    /* The comparison gives kind 1 for the integer program and kind 0 for the other setups. */
    p.kind = cases[k].setup == INTEGER_LINEAR;
    s = make_solver(&p, cases[k].setup, cases[k].techniques, cases[k].limit);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, NULL), 1);
    CHECK(status_of(s) == 0 || status_of(s) == 1);
    CHECK_EQ_INT(QXOptSolverGetInfo(s, text, &size), 1);
    if (!strstr(text, cases[k].solvers)) fprintf(stderr, "case %u: %s\n", (unsigned)k, text);
    CHECK(strstr(text, cases[k].solvers) != NULL);
    QXOptSolverFree(s);
  }
}

/* Responses that are all NaN: status 4, a message without the optimizer's prefixes and line
   breaks, and the diagnostics carry it; a run that went well keeps its plain message. */
static void test_a_failed_run_says_why_in_its_message_and_diagnostics(void) {
  static const struct {
    int kind;
    enum Setup setup;
    const char* techniques;
    int status;
    const char* message; /* NULL: a cause is told */
  } cases[] = {
      {2, PLAIN, NULL, 4, NULL},
      {2, PLAIN, "[MS]", 4, NULL},
      {0, CHANCE, NULL, 0, "Optimization finished."},
  };
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    Problem p = {0, 0};
    QXOptSolverImpl* s;
    char message[4096], quoted[4200];
    size_t size = sizeof(text);
    p.kind = cases[k].kind;
    s = make_solver(&p, cases[k].setup, cases[k].techniques, NULL);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, NULL), 1);
    CHECK_EQ_INT(status_of(s), cases[k].status);
    /* Copied because the diagnostics read below reuses the buffer last_error points into; strncpy
       leaves a message that is too long unterminated, hence the next line. */
    strncpy(message, last_error(s), sizeof message - 1);
    message[sizeof message - 1] = '\0';
    CHECK_EQ_INT(QXOptSolverGetDiagnostics(s, text, &size), 1);
    if (cases[k].message) {
      CHECK_EQ_STR(message, cases[k].message);
    } else {
      CHECK(strstr(message, "OptimizationManager") == NULL);
      CHECK(strchr(message, '\n') == NULL);
      CHECK(strstr(message, "NaN") != NULL);
      CHECK(message[0] != ' ' && message[0] != ':');
      /* The message has to be the last entry of its list, as the bracket follows its quote. At
         most 4095 characters plus three and the terminator fit in quoted. */
      sprintf(quoted, "\"%s\"]", message);
      if (!strstr(text, quoted)) fprintf(stderr, "case %u: message [%s], diagnostics %s\n", (unsigned)k, message, text);
      CHECK(strstr(text, quoted) != NULL);
    }
    QXOptSolverFree(s);
  }
}

int main(void) {
  test_a_failed_run_says_why_in_its_message_and_diagnostics();
  test_the_information_names_the_solver_of_each_path();
  return check_summary();
}

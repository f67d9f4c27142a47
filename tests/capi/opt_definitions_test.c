/* Refused definitions and hints: a refusal stays the solver's status and message until the
   refused definition is given again (another setter's success does not clear it); a hint
   for a variable or response that does not exist is refused, naming it; a NaN constraint
   bound is no bound; a technique that refuses integer variables refuses stepped and discrete
   ones too. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"

static const QXOptSampleRecord no_designs = {NULL, NULL, NULL, NULL, NULL, 0};

/* f = (x0 - 1)^2 + (x1 - 2)^2 (of as many variables as given, the rest 0), c = x0. */
static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  unsigned k;
  (void)userData;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double* r = responses + (size_t)k * responseCount;
    const double x1 = width > 1 ? x[1] : 2.0;
    if (requested[(size_t)k * responseCount]) {
      r[0] = (x[0] - 1) * (x[0] - 1) + (x1 - 2) * (x1 - 2);
      returned[(size_t)k * responseCount] = 1;
    }
    if (responseCount > 1 && requested[(size_t)k * responseCount + 1]) {
      r[1] = x[0];
      returned[(size_t)k * responseCount + 1] = 1;
    }
  }
  return 1;
}

static const double box[2] = {-5.0, 5.0};

static short set_box(QXOptSolverImpl* s, unsigned n) {
  const double* bounds[2] = {box, box};
  return QXOptSolverSetVariables(s, n, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL);
}

static short set_objective(QXOptSolverImpl* s) {
  return QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0, NULL, NULL,
                                 NULL, NULL);
}

/* A refused variable definition stays readable through a successful response definition and
   is refused again by the run, until the variables are defined; the same the other way. */
static void test_refusals_stay_readable(void) {
  static const double nanBound[2] = {NAN, 1.0}, reversed[2] = {1.0, -1.0};
  static const unsigned fixedVariable[1] = {0};
  static const char* const fixedName[1] = {"@QX/FixedValue"};
  static const char* const fixedValue[1] = {"7"};
  static const struct {
    const char* what;
    unsigned n;
    const double* bound;
    int fixed;
    int status;
    const char* message; /* a part of it */
  } cases[] = {
      {"NaN bound", 1, nanBound, 0, 3, "NaN"},
      {"lower > upper", 1, reversed, 0, 3, "lower > upper"},
      {"no variable", 0, box, 0, 3, "No variable is defined."},
      {"fixed value outside its bounds", 1, box, 1, 3, "=7"},
  };
  static const double lowerC[1] = {0.0}, upperC[1] = {1.0};
  static const unsigned badResponse[1] = {0};
  static const char* const badName[1] = {"Color"};
  static const char* const badValue[1] = {"red"};
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    QXOptSolverImpl* s = QXOptSolverNew(NULL);
    const double* bounds[1] = {cases[i].bound};
    char message[1024];
    CHECK_EQ_INT(QXOptSolverSetVariables(s, cases[i].n, NULL, NULL, bounds, cases[i].fixed ? 1u : 0u,
                                         cases[i].fixed ? fixedVariable : NULL, cases[i].fixed ? fixedName : NULL,
                                         cases[i].fixed ? fixedValue : NULL, 0, NULL, NULL, NULL),
                 0);
    CHECK_EQ_INT(status_of(s), cases[i].status);
    strcpy(message, solver_message(s));
    if (strstr(message, cases[i].message) == NULL) fprintf(stderr, "  %s: \"%s\"\n", cases[i].what, message);
    CHECK(strstr(message, cases[i].message) != NULL);
    CHECK_EQ_INT(set_objective(s), 1);
    CHECK_EQ_INT(status_of(s), cases[i].status);
    CHECK_EQ_STR(solver_message(s), message);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimizationValidation, &no_designs), 0);
    CHECK_EQ_INT(status_of(s), cases[i].status);
    CHECK_EQ_STR(solver_message(s), message);
    CHECK_EQ_INT(set_box(s, 1), 1);
    CHECK_EQ_INT(status_of(s), 0);
    CHECK_EQ_STR(solver_message(s), "");
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimizationValidation, &no_designs), 1);
    CHECK_EQ_INT(status_of(s), 0);
    QXOptSolverFree(s);
  }
  {
    /* A refused response definition through a successful variable definition. */
    QXOptSolverImpl* s = QXOptSolverNew(NULL);
    char message[1024];
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 1, lowerC, upperC, 1, badResponse, badName, badValue, 0, 0,
                                         NULL, NULL, 0, 0, NULL, NULL, NULL, NULL),
                 0);
    CHECK_EQ_INT(status_of(s), 6);
    strcpy(message, solver_message(s));
    CHECK(strstr(message, "unknown hint 'Color'") != NULL);
    CHECK_EQ_INT(set_box(s, 1), 1);
    CHECK_EQ_INT(status_of(s), 6);
    CHECK_EQ_STR(solver_message(s), message);
    CHECK_EQ_INT(set_objective(s), 1);
    CHECK_EQ_INT(status_of(s), 0);
    CHECK_EQ_STR(solver_message(s), "");
    QXOptSolverFree(s);
  }
}

/* A hint for an element that does not exist is refused with status 10, naming it. */
static void test_hints_of_missing_elements(void) {
  static const unsigned five[1] = {5}, seven[1] = {7};
  static const char* const typeName[1] = {"@QX/VariableType"};
  static const char* const integer[1] = {"Integer"};
  static const char* const limitName[1] = {"@QX/EvaluationLimit"};
  static const char* const limit[1] = {"5"};
  const double* bounds[1] = {box};
  QXOptSolverImpl* s = QXOptSolverNew(NULL);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 1, NULL, NULL, bounds, 1, five, typeName, integer, 0, NULL, NULL, NULL), 0);
  CHECK_EQ_INT(status_of(s), 10);
  CHECK_EQ_STR(solver_message(s),
               "The hint '@QX/VariableType' is given for variable 5, which is not defined: they are numbered 0 to 0.");
  CHECK_EQ_INT(set_box(s, 1), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 1, seven, limitName, limit, 0, 0, NULL, NULL, 0,
                                       0, NULL, NULL, NULL, NULL),
               0);
  CHECK_EQ_INT(status_of(s), 10);
  CHECK_EQ_STR(solver_message(s),
               "The hint '@QX/EvaluationLimit' is given for response 7, which is not defined: they are numbered 0 to "
               "0.");
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 0);
  CHECK_EQ_INT(status_of(s), 10);
  /* The kept refusal of the responses (status 10) does not hide the next refusal of the
     variables: it is readable right after the call (it stayed the responses' message). */
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 1, NULL, NULL, bounds, 1, five, typeName, integer, 0, NULL, NULL, NULL), 0);
  CHECK_EQ_INT(status_of(s), 10);
  CHECK_EQ_STR(solver_message(s),
               "The hint '@QX/VariableType' is given for variable 5, which is not defined: they are numbered 0 to 0.");
  CHECK_EQ_INT(set_objective(s), 1);
  CHECK_EQ_INT(status_of(s), 10);
  CHECK(strstr(solver_message(s), "variable 5") != NULL);
  CHECK_EQ_INT(set_box(s, 1), 1);
  CHECK_EQ_INT(status_of(s), 0);
  CHECK_EQ_STR(solver_message(s), "");
  QXOptSolverFree(s);
}

/* A NaN constraint bound is no bound: min (x0 - 1)^2 + (x1 - 2)^2 with x0 in [NaN, 0.5] ends
   at x0 = 0.5, with x0 in [1.5, NaN] at x0 = 1.5. */
static void test_nan_constraint_bounds(void) {
  static const struct { double lower, upper, x0; } cases[] = {{NAN, 0.5, 0.5}, {1.5, NAN, 1.5}, {NAN, 3.0, 1.0}};
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    QXOptSolverImpl* s = QXOptSolverNew(NULL);
    int count = 1, xsize = 2, statuses[1] = {-100};
    double x[2] = {NAN, NAN};
    CHECK_EQ_INT(set_box(s, 2), 1);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 1, &cases[i].lower, &cases[i].upper, 0, NULL, NULL, NULL, 0, 0,
                                         NULL, NULL, 0, 0, NULL, NULL, NULL, NULL),
                 1);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    CHECK_EQ_INT(status_of(s), 0);
    count = 1;
    CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, x, &xsize, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                       NULL, NULL, NULL, NULL, NULL),
                 1);
    CHECK(count >= 1);
    CHECK_EQ_INT(statuses[0], 0);
    CHECK_NEAR(x[0], cases[i].x0, 1e-4);
    CHECK_NEAR(x[1], 2.0, 1e-4);
    QXOptSolverFree(s);
  }
}

/* Every technique that refuses an integer variable refuses a stepped or discrete one, with
   status 6 and the type in the message; the default techniques solve the discrete problem. */
static void test_discrete_variables_and_techniques(void) {
  static const char* const techniques[] = {"[SQP]", "[SQ2P]", "[FD]", "[MoM]", "[Powell]", "[NCG]", "[NLS]"};
  static const char* const types[] = {"Integer", "Stepped", "Discrete"};
  static const double levels[4] = {0.0, 1.0, 2.0, 3.0}, range[2] = {0.0, 3.0};
  static const unsigned sizes[2] = {4, 2};
  static const unsigned first[1] = {0};
  static const char* const typeName[1] = {"@QX/VariableType"};
  static const double lowerC[1] = {-10.0}, upperC[1] = {10.0};
  size_t t, k;
  for (t = 0; t < sizeof techniques / sizeof techniques[0]; ++t)
    for (k = 0; k < sizeof types / sizeof types[0]; ++k) {
      QXOptSolverImpl* s = QXOptSolverNew(NULL);
      const double* bounds[2] = {k == 0 ? range : levels, box};
      unsigned boundSizes[2];
      const char* value[1];
      char expected[160];
      boundSizes[0] = k == 0 ? 2 : sizes[0];
      boundSizes[1] = sizes[1];
      value[0] = types[k];
      CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Techniques", techniques[t]), 1);
      CHECK_EQ_INT(
          QXOptSolverSetVariables(s, 2, NULL, boundSizes, bounds, 1, first, typeName, value, 0, NULL, NULL, NULL), 1);
      /* A constraint, for the techniques of constrained problems. */
      CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 1, lowerC, upperC, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0,
                                           0, NULL, NULL, NULL, NULL),
                   1);
      CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 0);
      CHECK_EQ_INT(status_of(s), 6);
      snprintf(expected, sizeof expected, "Technique '%.*s' does not support %s variables.",
               (int)strlen(techniques[t]) - 2, techniques[t] + 1,
               k == 0   ? "integer"
               : k == 1 ? "stepped"
                        : "discrete");
      CHECK_EQ_STR(solver_message(s), expected);
      QXOptSolverFree(s);
    }
  {
    /* Solved by the default techniques: x0 among the levels 0 .. 3, x1 free: (1, 2). */
    QXOptSolverImpl* s = QXOptSolverNew(NULL);
    const double* bounds[2] = {levels, box};
    const char* value[1] = {"Discrete"};
    int count = 1, xsize = 2, statuses[1] = {-100};
    double x[2] = {NAN, NAN};
    CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, NULL, sizes, bounds, 1, first, typeName, value, 0, NULL, NULL, NULL), 1);
    CHECK_EQ_INT(set_objective(s), 1);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    CHECK(status_of(s) == 0 || status_of(s) == 1);
    CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, x, &xsize, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                       NULL, NULL, NULL, NULL, NULL),
                 1);
    CHECK(count >= 1);
    CHECK_NEAR(x[0], 1.0, 0);
    CHECK_NEAR(x[1], 2.0, 1e-3);
    QXOptSolverFree(s);
  }
}

int main(void) {
  test_refusals_stay_readable();
  test_hints_of_missing_elements();
  test_nan_constraint_bounds();
  test_discrete_variables_and_techniques();
  return check_summary();
}

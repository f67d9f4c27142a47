/* What QXOptSolverExecute answers and what the status and the message then say: a refused
   record of initial designs, a problem without responses or without the finite bounds a
   global technique needs; a run that finds no feasible design; and a run whose optimizer
   spends the evaluation budget it was given. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"

/* The responses of one design: the objective first, then the constraints, then the
   gradient entries of the structures {0, 0, ...} x {0, 1, ...}. */
typedef struct Problem {
  unsigned n, constraints;
  void (*values)(const double* x, double* v);
  double scale; /* the objective (and its gradient) is multiplied by it */
} Problem;

/* x0^2 + x1^2 with x0 + x1 >= 10: no design of [0, 1]^2 is feasible. */
static void infeasible(const double* x, double* v) {
  v[0] = x[0] * x[0] + x[1] * x[1];
  v[1] = x[0] + x[1];
  v[2] = 2 * x[0];
  v[3] = 2 * x[1];
  v[4] = 1;
  v[5] = 1;
}

/* Rosenbrock's valley, 100 (x1 - x0^2)^2 + (1 - x0)^2. */
static void rosenbrock(const double* x, double* v) {
  const double a = x[1] - x[0] * x[0], b = 1 - x[0];
  v[0] = 100 * a * a + b * b;
  v[1] = -400 * x[0] * a - 2 * b;
  v[2] = 200 * a;
}

/* HS35: 9 - 8 x0 - 6 x1 - 4 x2 + 2 x0^2 + 2 x1^2 + x2^2 + 2 x0 x1 + 2 x0 x2 with
   x0 + x1 + 2 x2 <= 3 and x >= 0. */
static void hs35(const double* x, double* v) {
  v[0] = 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] * x[0] + 2 * x[1] * x[1] + x[2] * x[2] + 2 * x[0] * x[1] +
         2 * x[0] * x[2];
  v[1] = x[0] + x[1] + 2 * x[2];
  v[2] = -8 + 4 * x[0] + 2 * x[1] + 2 * x[2];
  v[3] = -6 + 4 * x[1] + 2 * x[0];
  v[4] = -4 + 2 * x[2] + 2 * x[0];
  v[5] = 1;
  v[6] = 1;
  v[7] = 2;
}

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  const Problem* p = (const Problem*)userData;
  unsigned k, r;
  for (k = 0; k < count; ++k) {
    double v[16];
    const size_t row = (size_t)k * responseCount;
    p->values(points + (size_t)k * width, v);
    v[0] *= p->scale;
    /* The objective's gradient entries follow the constraints. */
    for (r = 0; r < p->n; ++r) v[1 + p->constraints + r] *= p->scale;
    for (r = 0; r < responseCount && r < 16; ++r)
      if (requested[row + r]) {
        responses[row + r] = v[r];
        returned[row + r] = 1;
      }
  }
  return 1;
}

/* A solver of the problem in the box [lower, upper]^n from the start, the constraints
   lower-bounded by cLower and upper-bounded by cUpper, with the response hints given. */
static QXOptSolverImpl* make_solver(const Problem* p, double lower, double upper, double start, double cLower,
                                    double cUpper, int gradients, unsigned hintCount, const char* const* hintNames,
                                    const char* const* hintValues) {
  static const int rows[3] = {0, 0, 0}, columns[3] = {0, 1, 2};
  static const unsigned hintResponses[4] = {0, 0, 0, 0};
  const double box[2] = {lower, upper};
  const double* bounds[3] = {box, box, box};
  const double guess[3] = {start, start, start};
  const double lowerC[1] = {cLower}, upperC[1] = {cUpper};
  QXOptSolverImpl* s = QXOptSolverNew((void*)p);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, p->n, guess, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(
      QXOptSolverSetResponses(s, evaluate, 1, p->constraints, lowerC, upperC, hintCount, hintResponses, hintNames,
                              hintValues, (short)gradients, gradients ? p->n : 0, rows, columns, (short)gradients,
                              gradients && p->constraints ? p->n : 0, rows, columns, NULL, NULL),
      1);
  return s;
}

static void set_option(QXOptSolverImpl* s, const char* name, const char* value) {
  if (value) CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), name, value), 1);
}

/* The refusals of QXOptSolverExecute and the problems it runs to a refusal. A record of five
   initial designs without their variables returned 0 and left status 0 with an empty
   message, a caller who checks the status saw success; it is refused with status 10 naming
   the pointer, and the solver runs once the record is corrected. Without responses the run
   takes place (1), ends with status 3 and leaves the solver used; "[MS]" on HS35, whose
   variables have no upper bounds, ends with status 11 and says to bound them. */
static void test_refused_executions(void) {
  static const Problem kHs35 = {3, 1, hs35, 1};
  static const Problem kValley = {2, 0, rosenbrock, 1};
  static const double none[5] = {0, 0, 0, 0, 0};
  int row;
  for (row = 0; row < 3; ++row) {
    QXOptSolverImpl* s;
    QXOptSampleRecord record;
    short answer;
    memset(&record, 0, sizeof record);
    if (row == 0) {
      s = make_solver(&kValley, -2, 2, 0.5, 0, 0, 1, 0, NULL, NULL);
      record.objectives = none;
      record.count = 5;
    } else if (row == 1) {
      const double box[2] = {-2, 2};
      const double* bounds[2] = {box, box};
      s = QXOptSolverNew(NULL);
      CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
    } else {
      s = make_solver(&kHs35, 0, QXOptPositiveInfinity(), 0.5, -QXOptPositiveInfinity(), 3, 1, 0, NULL, NULL);
      set_option(s, "QXOpt/Techniques", "[MS]");
    }
    answer = QXOptSolverExecute(s, QXOptModeOptimization, &record);
    fprintf(stderr, "  refused execution %d: %d, status %d \"%s\"\n", row, answer, status_of(s), solver_message(s));
    if (row == 0) {
      CHECK_EQ_INT(answer, 0);
      CHECK_EQ_INT(status_of(s), 10);
      CHECK_EQ_STR(solver_message(s), "The argument `initial->variables` is null, although initial->count is not 0.");
      CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, NULL), 1);
      CHECK_EQ_INT(status_of(s), 0);
    } else if (row == 1) {
      CHECK_EQ_INT(answer, 1);
      CHECK_EQ_INT(status_of(s), 3);
      CHECK(strstr(solver_message(s), "No observables (objectives/constraints) defined") != NULL);
      /* The run took place: the solver does not run again. */
      CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, NULL), 0);
      CHECK_EQ_INT(status_of(s), 10);
      CHECK_EQ_STR(solver_message(s), "Cannot reuse the already used optimizer instance!");
    } else {
      CHECK_EQ_INT(answer, 1);
      CHECK_EQ_INT(status_of(s), 11);
      CHECK(strstr(solver_message(s), "Check that problem variables has reasonable bounds") != NULL);
    }
    QXOptSolverFree(s);
  }
}

/* No design of [0, 1]^2 satisfies x0 + x1 >= 10. The run ends with status 2 whatever the
   technique, the gradients and the objective's units, and its message never claims a
   finished optimization: "[MoM]", "[FD]" and "[MS]" said "Optimization finished.". */
/* multistart 1 runs the multistart's rows, 0 the other techniques', -1 all. */
static void test_an_infeasible_run_says_so(int multistart) {
  static const char* const techniques[5] = {"[MoM]", "[FD]", "[MS]", "[SQP]", NULL};
  static const double scales[3] = {1, 1e-8, 1e8};
  int t, g, k;
  for (t = 0; t < 5; ++t)
    for (g = 0; g < 2; ++g)
      for (k = 0; k < 3; ++k) {
        const Problem p = {2, 1, infeasible, scales[k]};
        QXOptSolverImpl* s;
        int count = 0;
        /* The multistart, the longest of the runs, in the objective's own units only. */
        if (t == 2 && k > 0) continue;
        if (multistart >= 0 && (t == 2) != (multistart == 1)) continue;
        s = make_solver(&p, 0, 1, 0.5, 10, QXOptPositiveInfinity(), g, 0, NULL, NULL);
        set_option(s, "QXOpt/Techniques", techniques[t]);
        CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, NULL), 1);
        CHECK_EQ_INT(QXOptSolverGetResults(s, &count, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                           NULL, NULL, NULL, NULL, NULL),
                     1);
        if (status_of(s) != 2 || strcmp(solver_message(s), "Optimization finished.") == 0)
          fprintf(stderr, "  infeasible under %s, %s gradients, scale %g: status %d \"%s\"\n",
                  techniques[t] ? techniques[t] : "the default", g ? "analytic" : "differenced", scales[k],
                  status_of(s), solver_message(s));
        CHECK_EQ_INT(status_of(s), 2);
        CHECK(count >= 1);
        CHECK(strcmp(solver_message(s), "Optimization finished.") != 0);
        if (t < 3) CHECK(strstr(solver_message(s), "no feasible design") != NULL);
        QXOptSolverFree(s);
      }
}

/* An optimizer that plans its evaluations within its budget ends there on its own, before
   the response's own limit stops it: its message names the budget and where it comes from.
   With an expensive objective, "@QX/EvaluationLimit" 30 and "QXOpt/MaximumIterations" 10
   the surrogate-based search stopped at 10 evaluations and said only "stopped without
   converging". A cheap objective's limit stops the run itself, with that limit's message. */
static void test_a_spent_budget_is_named(void) {
  static const struct {
    const char* limit; /* "@QX/EvaluationLimit", NULL for none */
    const char* cost;  /* "@QXOpt/EvaluationCostType" */
    const char *iterations, *expensiveIterations;
    double scale;
    const char* says;
  } cases[] = {
      {"30", "Expensive", "10", NULL, 1, "spent its budget of 10 objective evaluations (QXOpt/MaximumIterations)"},
      {"30", "Expensive", "10", NULL, 1e8, "spent its budget of 10 objective evaluations (QXOpt/MaximumIterations)"},
      {"30", "Expensive", NULL, "12", 1,
       "spent its budget of 12 objective evaluations (QXOpt/MaximumExpensiveIterations)"},
      {"12", "Expensive", NULL, NULL, 1, "The response evaluations limit has been reached."},
      {"30", "Cheap", "10", NULL, 1, "The response evaluations limit has been reached."},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Problem p = {2, 0, rosenbrock, cases[i].scale};
    const char* names[2] = {"@QXOpt/EvaluationCostType", "@QX/EvaluationLimit"};
    const char* values[2];
    QXOptSolverImpl* s;
    values[0] = cases[i].cost;
    values[1] = cases[i].limit;
    s = make_solver(&p, -2, 2, -1.2, 0, 0, 0, cases[i].limit ? 2u : 1u, names, values);
    set_option(s, "QXOpt/MaximumIterations", cases[i].iterations);
    set_option(s, "QXOpt/MaximumExpensiveIterations", cases[i].expensiveIterations);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, NULL), 1);
    if (strstr(solver_message(s), cases[i].says) == NULL)
      fprintf(stderr, "  budget row %d: status %d \"%s\"\n", (int)i, status_of(s), solver_message(s));
    CHECK_EQ_INT(status_of(s), 1);
    CHECK(strstr(solver_message(s), cases[i].says) != NULL);
    QXOptSolverFree(s);
  }
}

int main(int argc, char** argv) {
  /* An argument picks one group, so that each group runs in a process of its own; without
     one, every group runs. */
  const int group = argc > 1 ? atoi(argv[1]) : 0;
  if (group == 0 || group == 1) test_refused_executions();
  if (group == 0) test_an_infeasible_run_says_so(-1);
  if (group == 2) test_an_infeasible_run_says_so(0);
  if (group == 4) test_an_infeasible_run_says_so(1);
  if (group == 0 || group == 3) test_a_spent_budget_is_named();
  return check_summary();
}

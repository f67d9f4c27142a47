/* Our runner of the expensive-problem benchmark through the public C interface: one set G
   problem of the Hock–Schittkowski benchmark (HSProblems.h, the functions every runner of
   that benchmark sees) with its objective hinted "@QXOpt/EvaluationCostType" = "Expensive"
   and "@QX/EvaluationLimit" = the budget, no gradients, one run per seed
   ("QXOpt/Deterministic" = "True", "QXOpt/Seed" = the seed). It counts the objective values
   sent to the evaluate callback, the first one (in the order sent) at or below
   f* + 1e-3 · max(1, |f*|), the best value among the first budget values, the run's wall time
   and the time spent inside the callback. One line per seed, tab-separated:
     runner  method  problem  n  budget  seed  success  evaluations-to-success  values
     best-f  ms  own-ms-per-value  status  message
   own-ms-per-value is (wall time − time in the callback) / values; status and message are
   the solver's after the run (the message is empty on success).
     sbo_anvil PROBLEM BUDGET [FIRST-SEED [LAST-SEED [NAME=VALUE ...]]]
   Further arguments set options by name before each run (for example
   "QXOpt/LocalSearch=Forced", or an internal "/..." option).
   Problems: the names of set G (CAMEL6, BRANIN, HART3, HART6, SHEKEL5). */
#include "HSProblems.h"

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct SBOCounter {
  HSCounter hs;
  long budget;
  double best;
  double callbackMs;
} SBOCounter;

/* The objective through the benchmark's counting callback, one row at a time so that the
   best value is taken over the first budget values only. */
static short sbo_evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                          unsigned count, unsigned width, unsigned responseCount) {
  SBOCounter* c = (SBOCounter*)userData;
  const double t0 = hs_now_ms();
  for (unsigned k = 0; k < count; ++k) {
    const size_t row = (size_t)k * responseCount;
    const long before = c->hs.values;
    hs_evaluate_objective(points + (size_t)k * width, responses + row, requested + row, &c->hs, returned + row, 1,
                          width, responseCount);
    if (c->hs.values > before && c->hs.values <= c->budget && responses[row] < c->best) c->best = responses[row];
  }
  c->callbackMs += hs_now_ms() - t0;
  return 1;
}

static const HSProblem* sbo_problem(const char* name) {
  for (int i = 0; i < hs_set_g_count; ++i)
    if (strcmp(hs_set_g[i].name, name) == 0) return &hs_set_g[i];
  return NULL;
}

int main(int argc, char** argv) {
  const HSProblem* p = argc > 2 ? sbo_problem(argv[1]) : NULL;
  const long budget = argc > 2 ? atol(argv[2]) : 0;
  if (!p || budget < 1 || budget > 65535) {
    fprintf(stderr, "usage: sbo_anvil PROBLEM BUDGET [FIRST-SEED [LAST-SEED]] (budget 1 to 65535)\n");
    return 2;
  }
  const int first = argc > 3 ? atoi(argv[3]) : 1;
  const int last = argc > 4 ? atoi(argv[4]) : first;
  const double target = p->optimum + 1e-3 * (fabs(p->optimum) > 1 ? fabs(p->optimum) : 1);
  char budgetText[16], seedText[16], message[512];
  snprintf(budgetText, sizeof budgetText, "%ld", budget);
  const unsigned hintResponses[2] = {0, 0};
  const char* hintNames[2] = {"@QXOpt/EvaluationCostType", "@QX/EvaluationLimit"};
  const char* hintValues[2] = {"Expensive", budgetText};
  HSLayout layout;
  hs_layout(p, &layout);
  for (int seed = first; seed <= last; ++seed) {
    SBOCounter c;
    double x0[HS_MAX_DIM];
    int status = -1;
    size_t length = sizeof message;
    hs_counter_reset(&c.hs, p, target);
    c.budget = budget;
    c.best = HUGE_VAL;
    c.callbackMs = 0;
    p->start(p->n, x0);
    const double t0 = hs_now_ms();
    QXOptSolverImpl* s = QXOptSolverNew(&c);
    QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
    QXOptionsManagerSetOption(o, "QXOpt/Deterministic", "True");
    snprintf(seedText, sizeof seedText, "%d", seed);
    QXOptionsManagerSetOption(o, "QXOpt/Seed", seedText);
    for (int a = 5; a < argc; ++a) {
      char name[256];
      const char* eq = strchr(argv[a], '=');
      if (!eq || (size_t)(eq - argv[a]) >= sizeof name) continue;
      memcpy(name, argv[a], (size_t)(eq - argv[a]));
      name[eq - argv[a]] = '\0';
      if (!QXOptionsManagerSetOption(o, name, eq + 1)) fprintf(stderr, "option %s not set\n", argv[a]);
    }
    QXOptSolverSetVariables(s, (unsigned)p->n, x0, NULL, layout.bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL);
    QXOptSolverSetResponses(s, sbo_evaluate, 1, 0, NULL, NULL, 2, hintResponses, hintNames, hintValues, 0, 0, NULL,
                            NULL, 0, 0, NULL, NULL, NULL, NULL);
    const QXOptSampleRecord none = {NULL, NULL, NULL, NULL, NULL, 0};
    QXOptSolverExecute(s, QXOptModeOptimization, &none);
    const double ms = hs_now_ms() - t0;
    QXOptSolverGetStatus(s, &status);
    if (!QXOptSolverGetLastError(s, message, &length))
      snprintf(message, sizeof message, "(message of %zu bytes)", length);
    QXOptSolverFree(s);
    for (char* m = message; *m; ++m)
      if (*m == '\t' || *m == '\n') *m = ' ';
    const int success = c.hs.reachedAt >= 0 && c.hs.reachedAt <= budget;
    printf("ours-C\tSBO\t%s\t%d\t%ld\t%d\t%d\t%ld\t%ld\t%.10g\t%.3f\t%.4f\t%d\t%s\n", p->name, p->n, budget, seed,
           success, success ? c.hs.reachedAt : -1, c.hs.values, c.hs.values > 0 ? c.best : NAN, ms,
           c.hs.values > 0 ? (ms - c.callbackMs) / (double)c.hs.values : NAN, status, message);
  }
  return 0;
}

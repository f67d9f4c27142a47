/* Our runner of the expensive two-objective benchmark through the public C interface: one
   problem with both objectives hinted "@QXOpt/EvaluationCostType" = "Expensive" and
   "@QX/EvaluationLimit" = the budget, no gradients, one run per seed ("QXOpt/Deterministic" =
   "True", "QXOpt/Seed" = the seed). Problems on [0, 1]^n:
     PARABOLAS (n = 1)  f1 = (x - 0.2)^2, f2 = (x - 0.8)^2
     ZDT1               f1 = x1, f2 = g (1 - sqrt(f1 / g)),  g = 1 + 9 / (n - 1) sum_{i>1} x_i
     ZDT2               f1 = x1, f2 = g (1 - (f1 / g)^2)
   (mosbo_peers.py evaluates the same formulas). One line per seed, tab-separated:
     runner  method  problem  n  budget  seed  values  ms  status  objectives
   objectives lists the first budget objective pairs sent to the callback, "f1,f2" joined by
   ";"; ms is the run's wall time.
     mosbo_anvil PROBLEM N BUDGET [FIRST-SEED [LAST-SEED]] */
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum Problem { PARABOLAS, ZDT1, ZDT2 };

typedef struct {
  enum Problem problem;
  unsigned n;
  long budget, values;
  double* f; /* 2 per value, the first budget ones */
} Run;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void objectives(const Run* r, const double* x, double* f) {
  if (r->problem == PARABOLAS) {
    f[0] = (x[0] - 0.2) * (x[0] - 0.2);
    f[1] = (x[0] - 0.8) * (x[0] - 0.8);
    return;
  }
  double s = 0;
  for (unsigned i = 1; i < r->n; ++i) s += x[i];
  const double g = 1 + 9 * s / (r->n - 1);
  f[0] = x[0];
  f[1] = r->problem == ZDT1 ? g * (1 - sqrt(x[0] / g)) : g * (1 - (x[0] / g) * (x[0] / g));
}

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Run* r = (Run*)userData;
  for (unsigned k = 0; k < count; ++k) {
    double f[2];
    double* out = responses + (size_t)k * responseCount;
    objectives(r, points + (size_t)k * width, f);
    for (unsigned j = 0; j < 2; ++j) {
      if (!requested[(size_t)k * responseCount + j]) continue;
      out[j] = f[j];
      returned[(size_t)k * responseCount + j] = 1;
    }
    if (requested[(size_t)k * responseCount] || requested[(size_t)k * responseCount + 1]) {
      if (r->values < r->budget) {
        r->f[2 * r->values] = f[0];
        r->f[2 * r->values + 1] = f[1];
      }
      ++r->values;
    }
  }
  return 1;
}

int main(int argc, char** argv) {
  const char* name = argc > 3 ? argv[1] : "";
  Run r;
  memset(&r, 0, sizeof r);
  r.problem = strcmp(name, "ZDT1") == 0 ? ZDT1 : strcmp(name, "ZDT2") == 0 ? ZDT2 : PARABOLAS;
  r.n = argc > 3 ? (unsigned)atoi(argv[2]) : 0;
  r.budget = argc > 3 ? atol(argv[3]) : 0;
  if ((strcmp(name, "PARABOLAS") != 0 && r.problem == PARABOLAS) || r.n < 1 || r.n > 30 ||
      (r.problem != PARABOLAS && r.n < 2) || r.budget < 1 || r.budget > 65535) {
    fprintf(stderr, "usage: mosbo_anvil PARABOLAS|ZDT1|ZDT2 N BUDGET [FIRST-SEED [LAST-SEED]]\n");
    return 2;
  }
  const int first = argc > 4 ? atoi(argv[4]) : 1;
  const int last = argc > 5 ? atoi(argv[5]) : first;
  char budgetText[16], seedText[16];
  snprintf(budgetText, sizeof budgetText, "%ld", r.budget);
  const unsigned hintResponses[4] = {0, 0, 1, 1};
  const char* hintNames[4] = {"@QXOpt/EvaluationCostType", "@QX/EvaluationLimit", "@QXOpt/EvaluationCostType",
                              "@QX/EvaluationLimit"};
  const char* hintValues[4] = {"Expensive", budgetText, "Expensive", budgetText};
  double box[2] = {0, 1};
  const double* bounds[30];
  for (unsigned i = 0; i < r.n; ++i) bounds[i] = box;
  r.f = (double*)calloc((size_t)r.budget * 2, sizeof(double));
  for (int seed = first; seed <= last; ++seed) {
    int status = -1;
    r.values = 0;
    const double t0 = now_ms();
    QXOptSolverImpl* s = QXOptSolverNew(&r);
    QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
    QXOptionsManagerSetOption(o, "QXOpt/Deterministic", "True");
    snprintf(seedText, sizeof seedText, "%d", seed);
    QXOptionsManagerSetOption(o, "QXOpt/Seed", seedText);
    QXOptSolverSetVariables(s, r.n, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL);
    QXOptSolverSetResponses(s, evaluate, 2, 0, NULL, NULL, 4, hintResponses, hintNames, hintValues, 0, 0, NULL, NULL,
                            0, 0, NULL, NULL, NULL, NULL);
    QXOptSolverExecute(s, QXOptModeOptimization, NULL);
    const double ms = now_ms() - t0;
    QXOptSolverGetStatus(s, &status);
    QXOptSolverFree(s);
    printf("ours-C\tMOSBO\t%s\t%u\t%ld\t%d\t%ld\t%.3f\t%d\t", name, r.n, r.budget, seed, r.values, ms, status);
    for (long i = 0; i < r.values && i < r.budget; ++i)
      printf("%s%.10g,%.10g", i ? ";" : "", r.f[2 * i], r.f[2 * i + 1]);
    printf("\n");
    fflush(stdout);
  }
  free(r.f);
  return 0;
}

/* Our runner of set G through the public C interface with analytic gradients, one run per
   seed ("QXOpt/Deterministic" = "On", "QXOpt/Seed" = 1 … seeds) and method: "RL" (random
   linkage, "QXOpt/GlobalPhaseIntensity" = "1"), "MS" (surrogate-assisted multistart,
   intensity 0.5) and "PM" (plain multistart from an initial sample of 10 n points drawn
   uniformly in the box from the seed, no responses given: the run evaluates them). It
   counts the points passed to the evaluate callback (values and gradients) and the values
   spent until the first one within 1e-4 of the global minimum. One line per problem, method
   and seed:
     runner  method  problem  n  seed  reached  evaluations-to-reach  values  gradients  ms
   hs_global [seeds [method ...]] (default: RL) */
#include "HSProblems.h"

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A uniform number in [0, 1) from a 64-bit linear congruential state. */
static double next_uniform(unsigned long long* state) {
  *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
  return (double)(*state >> 11) * (1.0 / 9007199254740992.0);
}

static void run(const HSProblem* p, const char* method, int seed) {
  HSCounter c;
  double x0[HS_MAX_DIM], l[HS_MAX_DIM], u[HS_MAX_DIM];
  static double sample[10 * HS_MAX_DIM * HS_MAX_DIM];
  char text[16];
  HSLayout layout;
  const int plain = strcmp(method, "PM") == 0;
  const unsigned count = plain ? 10u * (unsigned)p->n : 0u;
  unsigned long long state = 0x9E3779B97F4A7C15ULL * (unsigned long long)seed;
  hs_layout(p, &layout);
  hs_counter_reset(&c, p, p->optimum + 1e-4);
  p->start(p->n, x0);
  p->bounds(p->n, l, u);
  for (unsigned k = 0; k < count; ++k)
    for (int j = 0; j < p->n; ++j) sample[k * (unsigned)p->n + (unsigned)j] = l[j] + (u[j] - l[j]) * next_uniform(&state);
  const double t0 = hs_now_ms();
  QXOptSolverImpl* s = QXOptSolverNew(&c);
  QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
  snprintf(text, sizeof text, "[%s]", method);
  QXOptionsManagerSetOption(o, "QXOpt/Techniques", text);
  if (strcmp(method, "RL") == 0) QXOptionsManagerSetOption(o, "QXOpt/GlobalPhaseIntensity", "1");
  if (strcmp(method, "MS") == 0) QXOptionsManagerSetOption(o, "QXOpt/GlobalPhaseIntensity", "0.5");
  QXOptionsManagerSetOption(o, "QXOpt/Deterministic", "On");
  snprintf(text, sizeof text, "%d", seed);
  QXOptionsManagerSetOption(o, "QXOpt/Seed", text);
  QXOptSolverSetVariables(s, (unsigned)p->n, x0, NULL, layout.bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL);
  QXOptSolverSetResponses(s, hs_evaluate_objective, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 1, (unsigned)p->n,
                          layout.rows, layout.columns, 0, 0, NULL, NULL, NULL, NULL);
  const QXOptSampleRecord initial = {plain ? sample : NULL, NULL, NULL, NULL, NULL, count};
  QXOptSolverExecute(s, QXOptModeOptimization, &initial);
  const double ms = hs_now_ms() - t0;
  QXOptSolverFree(s);
  printf("ours-C\t%s\t%s\t%d\t%d\t%d\t%ld\t%ld\t%ld\t%.3f\n", method, p->name, p->n, seed, c.reachedAt >= 0,
         c.reachedAt, c.values, c.gradients, ms);
  fflush(stdout);
}

int main(int argc, char** argv) {
  const int seeds = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : 10;
  const char* fallback[] = {"RL"};
  const char* const* methods = argc > 2 ? (const char* const*)(argv + 2) : fallback;
  const int methodCount = argc > 2 ? argc - 2 : 1;
  for (int i = 0; i < hs_set_g_count; ++i) {
    const HSProblem* p = &hs_set_g[i];
    for (int m = 0; m < methodCount; ++m)
      for (int seed = 1; seed <= seeds; ++seed) run(p, methods[m], seed);
  }
  return 0;
}

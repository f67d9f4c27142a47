/* Our runner of set G through the public C interface: "QXOpt/Techniques" = "[RL]" with
   "QXOpt/GlobalPhaseIntensity" = "1" and analytic gradients, one run per seed
   ("QXOpt/Deterministic" = "On", "QXOpt/Seed" = 1 … seeds). It counts the points passed to
   the evaluate callback (values and gradients) and the values spent until the first one
   within 1e-4 of the global minimum. One line per problem and seed:
     runner  method  problem  n  seed  reached  evaluations-to-reach  values  gradients  ms
   hs_global [seeds] */
#include "HSProblems.h"

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  const int seeds = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : 10;
  for (int i = 0; i < hs_set_g_count; ++i) {
    const HSProblem* p = &hs_set_g[i];
    for (int seed = 1; seed <= seeds; ++seed) {
      HSCounter c;
      double x0[HS_MAX_DIM];
      char text[16];
      HSLayout layout;
      hs_layout(p, &layout);
      hs_counter_reset(&c, p, p->optimum + 1e-4);
      p->start(p->n, x0);
      const double t0 = hs_now_ms();
      QXOptSolverImpl* s = QXOptSolverNew(&c);
      QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
      QXOptionsManagerSetOption(o, "QXOpt/Techniques", "[RL]");
      QXOptionsManagerSetOption(o, "QXOpt/GlobalPhaseIntensity", "1");
      QXOptionsManagerSetOption(o, "QXOpt/Deterministic", "On");
      snprintf(text, sizeof text, "%d", seed);
      QXOptionsManagerSetOption(o, "QXOpt/Seed", text);
      QXOptSolverSetVariables(s, (unsigned)p->n, x0, NULL, layout.bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL);
      QXOptSolverSetResponses(s, hs_evaluate_objective, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 1, (unsigned)p->n,
                              layout.rows, layout.columns, 0, 0, NULL, NULL, NULL, NULL);
      const QXOptSampleRecord none = {NULL, NULL, NULL, NULL, NULL, 0};
      QXOptSolverExecute(s, QXOptModeOptimization, &none);
      const double ms = hs_now_ms() - t0;
      QXOptSolverFree(s);
      printf("ours-C\tRL\t%s\t%d\t%d\t%d\t%ld\t%ld\t%ld\t%.3f\n", p->name, p->n, seed, c.reachedAt >= 0, c.reachedAt,
             c.values, c.gradients, ms);
    }
  }
  return 0;
}

/* The stochastic problems of stochastic_problems.h through the C interface. One line per
   run: the problem, the status, the largest error of the design against the answer, the
   user evaluations (one per realization) and the wall time of the run.
     stochastic_anvil <problem 1..4> [repetitions] */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "stochastic_problems.h"

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

int main(int argc, char** argv) {
  const int problem = argc > 1 ? atoi(argv[1]) : 1;
  const int reps = argc > 2 ? atoi(argv[2]) : 1;
  int r;
  if (problem < 1 || problem > 4) return 2;
  for (r = 0; r < reps; ++r) {
    StochasticRun run = {problem, 0, 12345ULL + (unsigned long long)r, 0, 0};
    QXOptSolverImpl* s = QXOptSolverNew(&run);
    double xs[4] = {0, 0, 0, 0}, fs[2], cs[2], error = 0.0, seconds;
    int statuses[4], count = 4, sSize = 4, xSize = 4, fSize = 2, cSize = 2, status = -1, k;
    stochastic_define(s, &run, 1);
    seconds = now();
    QXOptSolverExecute(s, QXOptModeOptimization, NULL);
    seconds = now() - seconds;
    QXOptSolverGetStatus(s, &status);
    if (!QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, fs, &fSize, cs, &cSize, NULL, NULL, NULL, NULL,
                               NULL, NULL, NULL, NULL) ||
        count < 1)
      error = HUGE_VAL;
    for (k = 0; k < (int)stochastic_variables(problem); ++k)
      error = fmax(error, fabs(xs[k] - stochastic_answers[problem - 1][k]));
    printf("anvil %s status %d error %.3g within %s evaluations %lu seconds %.4f\n", stochastic_names[problem - 1],
           status, error, error <= stochastic_tolerances[problem - 1] ? "yes" : "no", run.evaluations, seconds);
    QXOptSolverFree(s);
  }
  return 0;
}

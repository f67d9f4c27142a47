/* The stochastic problems of stochastic_problems.h through the C interface. One line per
   run: the problem, the status, the largest error of the converged design against the answer, the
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
    enum { kDesigns = 64 };
    double xs[2 * kDesigns], fs[kDesigns], cs[kDesigns], error = 0.0, seconds;
    int statuses[kDesigns], count = kDesigns, sSize = kDesigns, xSize = 2 * kDesigns, fSize = kDesigns,
                            cSize = kDesigns, status = -1, k, at = -1;
    const int n = (int)stochastic_variables(problem);
    stochastic_define(s, &run, 1);
    stochastic_accuracy(s, problem);
    seconds = now();
    QXOptSolverExecute(s, QXOptModeOptimization, NULL);
    seconds = now() - seconds;
    QXOptSolverGetStatus(s, &status);
    /* The run's answer is its converged design (status 0). */
    if (QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, fs, &fSize, cs, &cSize, NULL, NULL, NULL, NULL,
                              NULL, NULL, NULL, NULL))
      for (k = 0; k < count && k < kDesigns; ++k)
        if (statuses[k] == 0) at = k;
    if (at < 0) error = HUGE_VAL;
    for (k = 0; at >= 0 && k < n; ++k) error = fmax(error, fabs(xs[n * at + k] - stochastic_answers[problem - 1][k]));
    printf("anvil %s status %d error %.3g within %s evaluations %lu seconds %.4f\n", stochastic_names[problem - 1],
           status, error, error <= stochastic_tolerances[problem - 1] ? "yes" : "no", run.evaluations, seconds);
    QXOptSolverFree(s);
  }
  return 0;
}

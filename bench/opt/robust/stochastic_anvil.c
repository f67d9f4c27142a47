/* The stochastic problems of the benchmark through the C interface: four problems with
   closed-form answers (two chance constraints, an expectation objective, an expectation
   constraint), stochastic variables drawn by the sample callback from a fixed stream. One
   line per run: the problem, the status, the error of the design against the answer, the
   user evaluations (one per realization) and the wall time of the run.
     stochastic_anvil <problem 1..4> [repetitions] */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"

typedef struct Run {
  int problem;
  unsigned long evaluations;
  unsigned long long state;
} Run;

static double uniform(unsigned long long* state) {
  *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
  return ((double)(*state >> 11) + 0.5) / 9007199254740992.0;
}
static double normal(unsigned long long* state) {
  const double u = uniform(state), v = uniform(state);
  return sqrt(-2.0 * log(u)) * cos(6.283185307179586 * v);
}

static short sample(unsigned count, double* buffer, unsigned dimension, void* userData) {
  Run* run = (Run*)userData;
  unsigned k;
  for (k = 0; k < count * dimension; ++k) buffer[k] = normal(&run->state);
  return 1;
}

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Run* run = (Run*)userData;
  unsigned k, j;
  run->evaluations += count;
  for (k = 0; k < count; ++k) {
    const double* p = points + (size_t)k * width;
    double v[2] = {0.0, 0.0}, xi;
    switch (run->problem) {
      case 1: /* x subject to P(x + xi < 1) <= 0.1, xi ~ N(0, 1) */
        v[0] = p[0];
        v[1] = p[0] + p[1];
        break;
      case 2: /* x0^2 + x1^2 subject to P(x0 + x1 - xi < 0) <= 0.05, xi ~ N(1, 0.2^2) */
        xi = 1.0 + 0.2 * p[2];
        v[0] = p[0] * p[0] + p[1] * p[1];
        v[1] = p[0] + p[1] - xi;
        break;
      case 3: /* E[(x - xi)^2], xi ~ N(1, 0.5^2) */
        xi = 1.0 + 0.5 * p[1];
        v[0] = (p[0] - xi) * (p[0] - xi);
        break;
      default: /* x0^2 + x1^2 subject to E[x0 + xi x1] >= 1, xi ~ N(1, 0.1^2) */
        xi = 1.0 + 0.1 * p[2];
        v[0] = p[0] * p[0] + p[1] * p[1];
        v[1] = p[0] + xi * p[1];
        break;
    }
    for (j = 0; j < responseCount && j < 2; ++j)
      if (requested[(size_t)k * responseCount + j]) {
        responses[(size_t)k * responseCount + j] = v[j];
        returned[(size_t)k * responseCount + j] = 1;
      }
  }
  return 1;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

int main(int argc, char** argv) {
  static const double b1[] = {0, 10}, b2[] = {-2, 2}, b3[] = {-5, 5};
  static const double answers[4][2] = {{2.2815516, 0}, {0.66448536, 0.66448536}, {1.0, 0}, {0.5, 0.5}};
  static const double tolerances[4] = {0.05, 0.02, 0.02, 0.02};
  static const char* names[4] = {"chance_linear", "chance_quadratic", "expected_square", "expectation_constraint"};
  const int problem = argc > 1 ? atoi(argv[1]) : 1;
  const int reps = argc > 2 ? atoi(argv[2]) : 1;
  const double upper[1] = {3.4028234663852886e38};
  const unsigned hintResponses[2] = {1, 1};
  const char* hintNames[2] = {"@QXOpt/ConstraintType", "@QXOpt/ConstraintAlpha"};
  const char* hintValues[2] = {"ChanceConstraint", problem == 1 ? "0.1" : "0.05"};
  int r;
  if (problem < 1 || problem > 4) return 2;
  for (r = 0; r < reps; ++r) {
    Run run = {problem, 0, 12345ULL + (unsigned long long)r};
    QXOptSolverImpl* s = QXOptSolverNew(&run);
    const double* bounds[2];
    double lower[1] = {problem == 2 ? 0.0 : 1.0};
    double xs[4] = {0, 0, 0, 0}, fs[2], cs[2], error = 0.0, started;
    int statuses[4], count = 4, sSize = 4, xSize = 4, fSize = 2, cSize = 2, status = -1, k;
    const unsigned n = (problem == 2 || problem == 4) ? 2 : 1, constraints = problem == 3 ? 0 : 1;
    const unsigned hints = problem <= 2 ? 2 : 0;
    bounds[0] = bounds[1] = problem == 1 ? b1 : problem == 3 ? b3 : b2;
    QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Deterministic", "True");
    QXOptSolverSetVariables(s, n, NULL, NULL, bounds, 0, NULL, NULL, NULL, 1, sample, NULL, NULL);
    QXOptSolverSetResponses(s, evaluate, 1, constraints, constraints ? lower : NULL, constraints ? upper : NULL, hints,
                            hintResponses, hintNames, hintValues, 0, 0, NULL, NULL, 0, 0, NULL, NULL, NULL, NULL);
    started = now();
    QXOptSolverExecute(s, QXOptModeOptimization, NULL);
    started = now() - started;
    QXOptSolverGetStatus(s, &status);
    if (!QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, fs, &fSize, cs, &cSize, NULL, NULL, NULL, NULL,
                               NULL, NULL, NULL, NULL) ||
        count < 1)
      error = HUGE_VAL;
    for (k = 0; k < (int)n; ++k) error = fmax(error, fabs(xs[k] - answers[problem - 1][k]));
    printf("anvil %s status %d error %.3g within %s evaluations %lu seconds %.4f\n", names[problem - 1], status, error,
           error <= tolerances[problem - 1] ? "yes" : "no", run.evaluations, started);
    QXOptSolverFree(s);
  }
  return 0;
}

/* The stochastic problems of the benchmark and the C tests, with closed-form answers:
     1  minimize x on [0, 10] with P(x + xi < 1) <= 0.1, xi ~ N(0, 1): x* = 1 + q(0.9) = 2.2815516;
     2  minimize x0^2 + x1^2 on [-2, 2]^2 with P(x0 + x1 - xi < 0) <= 0.05, xi ~ N(1, 0.2^2):
        x0 = x1 = 0.66448536, f* = 0.88308159;
     3  minimize E[(x - xi)^2] on [-5, 5], xi ~ N(1, 0.5^2): x* = 1, mean 0.25;
     4  minimize x0^2 + x1^2 on [-2, 2]^2 with E[x0 + xi x1] >= 1, xi ~ N(1, 0.1^2): (0.5, 0.5).
   One stochastic variable, a standard normal drawn by the sample callback from a fixed
   stream; the solver's user data is a StochasticRun. Like a user's function that computes
   everything at once, one call gives the objective and the constraint of a realization
   together (whatever was requested), so each realization a call covers counts once. */
#ifndef ANVIL_BENCH_OPT_ROBUST_STOCHASTIC_PROBLEMS_H
#define ANVIL_BENCH_OPT_ROBUST_STOCHASTIC_PROBLEMS_H

#include <math.h>
#include <stddef.h>

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"

typedef struct StochasticRun {
  int problem;               /* 1 to 4 */
  unsigned long evaluations; /* one per realization and call */
  unsigned long long state;  /* the stream's generator */
  int failSample;            /* the sample callback fails */
  int sampleSize;            /* free for the caller */
} StochasticRun;

static const double stochastic_answers[4][2] = {{2.2815516, 0}, {0.66448536, 0.66448536}, {1.0, 0}, {0.5, 0.5}};
static const double stochastic_means[4] = {-1.0, 0.88308159, 0.25, -1.0}; /* -1: not checked */
static const double stochastic_tolerances[4] = {0.05, 0.02, 0.02, 0.02};
static const char* const stochastic_names[4] = {"chance_linear", "chance_quadratic", "expected_square",
                                                "expectation_constraint"};

static unsigned stochastic_variables(int problem) { return (problem == 2 || problem == 4) ? 2u : 1u; }

static double stochastic_uniform(unsigned long long* state) {
  *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
  return ((double)(*state >> 11) + 0.5) / 9007199254740992.0;
}

static double stochastic_normal(unsigned long long* state) {
  const double u = stochastic_uniform(state), v = stochastic_uniform(state);
  return sqrt(-2.0 * log(u)) * cos(6.283185307179586 * v);
}

static short stochastic_sample(unsigned count, double* buffer, unsigned dimension, void* userData) {
  StochasticRun* run = (StochasticRun*)userData;
  unsigned k;
  if (run->failSample) return 0;
  for (k = 0; k < count * dimension; ++k) buffer[k] = stochastic_normal(&run->state);
  return 1;
}

static short stochastic_evaluate(double* points, double* responses, short* requested, void* userData,
                                 short* returned, unsigned count, unsigned width, unsigned responseCount) {
  StochasticRun* run = (StochasticRun*)userData;
  unsigned k, j;
  (void)requested;
  run->evaluations += count;
  for (k = 0; k < count; ++k) {
    const double* p = points + (size_t)k * width;
    double v[2] = {0.0, 0.0}, xi;
    switch (run->problem) {
      case 1:
        v[0] = p[0];
        v[1] = p[0] + p[1];
        break;
      case 2:
        xi = 1.0 + 0.2 * p[2];
        v[0] = p[0] * p[0] + p[1] * p[1];
        v[1] = p[0] + p[1] - xi;
        break;
      case 3:
        xi = 1.0 + 0.5 * p[1];
        v[0] = (p[0] - xi) * (p[0] - xi);
        break;
      default:
        xi = 1.0 + 0.1 * p[2];
        v[0] = p[0] * p[0] + p[1] * p[1];
        v[1] = p[0] + xi * p[1];
        break;
    }
    for (j = 0; j < responseCount && j < 2; ++j) {
      responses[(size_t)k * responseCount + j] = v[j];
      returned[(size_t)k * responseCount + j] = 1;
    }
  }
  return 1;
}

/* The accuracy each closed form is checked at. The smoothed chance estimate is conservative
   by an amount that shrinks like the square root of the chance regulator: at the default
   minimal regulator 0.025 the linear chance design settles near x = 2.388 even with an exact
   sample (violation probability 0.083 instead of 0.1), at 0.001 near x = 2.304. The chance
   problems therefore run down to the regulator 0.001. The expectation objective runs with the
   robust objective tolerance 0.005, so that its mean is estimated well within 0.02. 1 when the
   options were taken. */
static int stochastic_accuracy(QXOptSolverImpl* s, int problem) {
  QXOptionsManagerImpl* options = QXOptSolverGetOptionsManager(s);
  if (problem <= 2)
    return QXOptionsManagerSetOption(options, "/Algorithms/StochasticSolver/minimal_chance_regulator", "0.001");
  if (problem == 3) return QXOptionsManagerSetOption(options, "/Convergence/robust_objective_tolerance", "0.005");
  return 1;
}

/* Defines the run's problem on the solver with "QXOpt/Deterministic" = "True"; a chance
   constraint gets its alpha unless withAlpha is 0. 1 when both definitions were taken. */
static int stochastic_define(QXOptSolverImpl* s, const StochasticRun* run, int withAlpha) {
  static const double b1[] = {0, 10}, b2[] = {-2, 2}, b3[] = {-5, 5};
  const double* bounds[2];
  const double upper[1] = {3.4028234663852886e38};
  const double lower[1] = {run->problem == 2 ? 0.0 : 1.0};
  const unsigned hintResponses[2] = {1, 1};
  const char* hintNames[2] = {"@QXOpt/ConstraintType", "@QXOpt/ConstraintAlpha"};
  const char* hintValues[2] = {"ChanceConstraint", run->problem == 1 ? "0.1" : "0.05"};
  const unsigned constraints = run->problem == 3 ? 0 : 1;
  const unsigned hints = run->problem <= 2 ? (withAlpha ? 2 : 1) : 0;
  int taken;
  bounds[0] = bounds[1] = run->problem == 1 ? b1 : run->problem == 3 ? b3 : b2;
  taken = QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Deterministic", "True");
  taken = QXOptSolverSetVariables(s, stochastic_variables(run->problem), NULL, NULL, bounds, 0, NULL, NULL, NULL, 1,
                                  stochastic_sample, NULL, NULL) &&
          taken;
  taken = QXOptSolverSetResponses(s, stochastic_evaluate, 1, constraints, constraints ? lower : NULL,
                                  constraints ? upper : NULL, hints, hintResponses, hintNames, hintValues, 0, 0, NULL,
                                  NULL, 0, 0, NULL, NULL, NULL, NULL) &&
          taken;
  return taken;
}

#endif

/* The stochastic solver end to end through the C interface: stochastic variables drawn by
   the sample callback, "QXOpt/Deterministic" = "True", problems with closed-form answers
   (two chance constraints, an expectation objective, an expectation constraint), each within
   its statistical tolerance; a failing sample callback ends the run with status 7; a chance
   constraint without its alpha is refused (status 3). */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXCore.h"
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"

static const QXOptSampleRecord no_designs = {NULL, NULL, NULL, NULL, NULL, 0};

enum ProblemKind { CHANCE_LINEAR = 0, CHANCE_QUADRATIC, EXPECTED_SQUARE, EXPECTATION_CONSTRAINT };

typedef struct Caller {
  int kind;
  unsigned long evaluations; /* one per realization */
  unsigned long state;       /* the sample stream's generator */
  int failSample;
  int sampleSize; /* the last sample size the solver logged */
} Caller;

/* A fixed stream of standard normals: a 64-bit linear congruential generator and Box-Muller. */
static double uniform(unsigned long* state) {
  *state = *state * 6364136223846793005UL + 1442695040888963407UL;
  return ((double)(*state >> 11) + 0.5) / 9007199254740992.0;
}
static double normal(unsigned long* state) {
  const double u = uniform(state), v = uniform(state);
  return sqrt(-2.0 * log(u)) * cos(6.283185307179586 * v);
}

static short sample(unsigned count, double* buffer, unsigned dimension, void* userData) {
  Caller* caller = (Caller*)userData;
  unsigned k;
  if (caller->failSample) return 0;
  for (k = 0; k < count * dimension; ++k) buffer[k] = normal(&caller->state);
  return 1;
}

static short log_callback(int level, const char* text, void* userData) {
  Caller* caller = (Caller*)userData;
  const char* at = strstr(text, "status [sample size ");
  (void)level;
  if (getenv("STOCH_LOG")) fprintf(stderr, "%s\n", text);
  if (at) caller->sampleSize = atoi(at + strlen("status [sample size "));
  return 1;
}

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Caller* caller = (Caller*)userData;
  unsigned k, j;
  caller->evaluations += count;
  for (k = 0; k < count; ++k) {
    const double* p = points + (size_t)k * width;
    double v[2] = {0.0, 0.0};
    double xi;
    switch (caller->kind) {
      case CHANCE_LINEAR: /* x, x + xi >= 1, xi ~ N(0, 1) */
        v[0] = p[0];
        v[1] = p[0] + p[1];
        break;
      case CHANCE_QUADRATIC: /* x0^2 + x1^2, x0 + x1 - xi >= 0, xi ~ N(1, 0.2^2) */
        xi = 1.0 + 0.2 * p[2];
        v[0] = p[0] * p[0] + p[1] * p[1];
        v[1] = p[0] + p[1] - xi;
        break;
      case EXPECTED_SQUARE: /* (x - xi)^2, xi ~ N(1, 0.5^2) */
        xi = 1.0 + 0.5 * p[1];
        v[0] = (p[0] - xi) * (p[0] - xi);
        break;
      default: /* x0^2 + x1^2, E[x0 + xi x1] >= 1, xi ~ N(1, 0.1^2) */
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

/* The problem of the kind; alpha NULL leaves the chance constraint without its alpha. */
static QXOptSolverImpl* make_solver(Caller* caller, const char* alpha) {
  static const double b1[] = {0, 10}, b2[] = {-2, 2}, b3[] = {-5, 5};
  const double* bounds[2];
  const double upper[1] = {3.4028234663852886e38};
  const double lower[1] = {caller->kind == CHANCE_QUADRATIC ? 0.0 : 1.0};
  const unsigned hintResponses[2] = {1, 1};
  const char* hintNames[2] = {"@QXOpt/ConstraintType", "@QXOpt/ConstraintAlpha"};
  const char* hintValues[2] = {"ChanceConstraint", alpha};
  unsigned n = 1, constraints = 1, hints = alpha ? 2 : 1;
  QXOptSolverImpl* s = QXOptSolverNew(caller);
  QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Deterministic", "True"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/LogLevel", "Debug"), 1);
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, log_callback, NULL), 1);
  switch (caller->kind) {
    case CHANCE_LINEAR:
      bounds[0] = b1;
      break;
    case CHANCE_QUADRATIC:
      n = 2, bounds[0] = b2, bounds[1] = b2;
      break;
    case EXPECTED_SQUARE:
      bounds[0] = b3, constraints = 0, hints = 0;
      break;
    default:
      n = 2, bounds[0] = b2, bounds[1] = b2, hints = 0;
      break;
  }
  CHECK_EQ_INT(QXOptSolverSetVariables(s, n, NULL, NULL, bounds, 0, NULL, NULL, NULL, 1, sample, NULL, NULL), 1);
  QXOptSolverSetResponses(s, evaluate, 1, constraints, constraints ? lower : NULL, constraints ? upper : NULL, hints,
                          hintResponses, hintNames, hintValues, 0, 0, NULL, NULL, 0, 0, NULL, NULL, NULL, NULL);
  return s;
}

static const char* last_error(QXOptSolverImpl* s) {
  static char buffer[1024];
  size_t length = sizeof buffer;
  buffer[0] = '\0';
  QXOptSolverGetLastError(s, buffer, &length);
  return buffer;
}

/* Runs the kind and checks the first result design against the answer. */
static void solve(int kind, const char* name, const double* x, double tolerance, double mean) {
  Caller caller;
  QXOptSolverImpl* s;
  double xs[4], fs[2], cs[2];
  int statuses[4];
  int count = 4, sSize = 4, xSize = 4, fSize = 4, cSize = 4, k, n = (kind == CHANCE_QUADRATIC || kind == EXPECTATION_CONSTRAINT) ? 2 : 1;
  memset(&caller, 0, sizeof caller);
  caller.kind = kind;
  caller.state = 12345;
  s = make_solver(&caller, kind <= CHANCE_QUADRATIC ? (kind == CHANCE_LINEAR ? "0.1" : "0.05") : NULL);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  CHECK(status_of(s) == 0 || status_of(s) == 1);
  CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, fs, &fSize, cs, &cSize, NULL, NULL, NULL,
                                     NULL, NULL, NULL, NULL, NULL),
               1);
  CHECK(count >= 1);
  if (count >= 1) {
    fprintf(stderr, "  %s: status %d, x = (%.8g, %.8g), f = %.8g, sample size %d, %lu evaluations\n", name,
            status_of(s), xs[0], n > 1 ? xs[1] : 0.0, fs[0], caller.sampleSize, caller.evaluations);
    for (k = 0; k < n; ++k) CHECK(fabs(xs[k] - x[k]) <= tolerance);
    if (mean >= 0.0) CHECK(fabs(fs[0] - mean) <= tolerance);
  } else {
    fprintf(stderr, "  %s: status %d, %s\n", name, status_of(s), last_error(s));
  }
  QXOptSolverFree(s);
}

static void test_closed_forms(void) {
  static const double linear[1] = {2.2815516}, quadratic[2] = {0.66448536, 0.66448536}, square[1] = {1.0},
                      expectation[2] = {0.5, 0.5};
  solve(CHANCE_LINEAR, "chance x + xi >= 1", linear, 0.05, -1.0);
  solve(CHANCE_QUADRATIC, "chance x0 + x1 >= xi", quadratic, 0.02, 0.88308159);
  solve(EXPECTED_SQUARE, "expected (x - xi)^2", square, 0.02, 0.25);
  solve(EXPECTATION_CONSTRAINT, "expectation x0 + xi x1 >= 1", expectation, 0.02, -1.0);
}

static void test_failures(void) {
  Caller caller;
  QXOptSolverImpl* s;
  memset(&caller, 0, sizeof caller);
  caller.kind = EXPECTED_SQUARE;
  caller.failSample = 1;
  s = make_solver(&caller, NULL);
  QXOptSolverExecute(s, QXOptModeOptimization, &no_designs);
  CHECK_EQ_INT(status_of(s), 7);
  CHECK_EQ_STR(last_error(s), "Error in sample callback!");
  CHECK_EQ_INT(caller.evaluations, 0);
  QXOptSolverFree(s);

  memset(&caller, 0, sizeof caller);
  caller.kind = CHANCE_LINEAR;
  s = make_solver(&caller, NULL);
  QXOptSolverExecute(s, QXOptModeOptimization, &no_designs);
  CHECK_EQ_INT(status_of(s), 3);
  CHECK_EQ_STR(last_error(s), "In case Constraint[0] Type = 'ChanceConstraint' the Constraint[0] Alpha must be set!");
  CHECK_EQ_INT(caller.evaluations, 0);
  QXOptSolverFree(s);
}

int main(void) {
  test_failures();
  test_closed_forms();
  return check_summary();
}

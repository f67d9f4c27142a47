/* The stochastic solver end to end through the C interface, on the problems with
   closed-form answers of bench/opt/robust/stochastic_problems.h (two chance constraints, an
   expectation objective, an expectation constraint), each within its statistical tolerance;
   a failing sample callback ends the run with status 7; a chance constraint without its
   alpha is refused (status 3); integer variables are solved as continuous ones are. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../../bench/opt/robust/stochastic_problems.h"
#include "anvil/QXOpt.h"
#include "check.h"
#include "opt_support.h"

static const QXOptSampleRecord no_designs = {NULL, NULL, NULL, NULL, NULL, 0};

/* Keeps the sample size of the solver's closing line. */
static short log_callback(int level, const char* text, void* userData) {
  static const char key[] = "status [sample size ";
  const char* at = strstr(text, key);
  (void)level;
  if (at) ((StochasticRun*)userData)->sampleSize = atoi(at + strlen(key));
  return 1;
}

static const char* last_error(QXOptSolverImpl* s) {
  static char buffer[1024];
  size_t length = sizeof buffer;
  buffer[0] = '\0';
  QXOptSolverGetLastError(s, buffer, &length);
  return buffer;
}

static QXOptSolverImpl* make_solver(StochasticRun* run, int withAlpha) {
  QXOptSolverImpl* s = QXOptSolverNew(run);
  CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/LogLevel", "Debug"), 1);
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, log_callback, NULL), 1);
  stochastic_define(s, run, withAlpha);
  return s;
}

/* The step of the runs' finite differences (the default), relative to a coordinate beyond 1. */
#define DIFFERENCE_STEP 1.1920928955078125e-06

/* Whether design b lies within one difference step of design a in every coordinate: b is then
   a probe taken to differentiate at a (or a at b), not a design of its own. */
static int within_difference_step(const double* a, const double* b, int n) {
  int k;
  for (k = 0; k < n; ++k)
    if (fabs(a[k] - b[k]) > DIFFERENCE_STEP * fmax(fmax(fabs(a[k]), fabs(b[k])), 1.0) * (1 + 1e-6)) return 0;
  return 1;
}

/* One run of problem p from the stream's seed, checked against its closed form at the accuracy of
   stochastic_accuracy. The run's own answer is its converged design (status 0); the results may
   also hold designs that earlier, smaller samples left statistically non-dominated, but never a
   design twice: no design lies within the difference step of another. */
static void check_closed_form(int p, unsigned long long seed) {
  StochasticRun run = {p, 0, seed, 0, 0};
  QXOptSolverImpl* s = make_solver(&run, 1);
  enum { kDesigns = 64 };
  double xs[2 * kDesigns], fs[kDesigns], cs[kDesigns];
  int statuses[kDesigns], count = kDesigns, sSize = kDesigns, xSize = 2 * kDesigns, fSize = kDesigns, cSize = kDesigns,
                          k, at = -1;
  const double* answer = stochastic_answers[p - 1];
  const int n = (int)stochastic_variables(p);
  CHECK_EQ_INT(stochastic_accuracy(s, p), 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  CHECK(status_of(s) == 0 || status_of(s) == 1);
  CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, fs, &fSize, cs, &cSize, NULL, NULL, NULL,
                                     NULL, NULL, NULL, NULL, NULL),
               1);
  for (k = 0; k < count && k < kDesigns; ++k) {
    int j;
    if (statuses[k] == 0) at = k;
    for (j = 0; j < k; ++j) CHECK(!within_difference_step(xs + n * k, xs + n * j, n));
  }
  CHECK(at >= 0);
  if (at >= 0) {
    fprintf(stderr,
            "  %s (seed %llu): status %d, x = (%.8g, %.8g), f = %.8g, sample size %d, %lu evaluations, %d designs\n",
            stochastic_names[p - 1], seed, status_of(s), xs[n * at], n > 1 ? xs[n * at + 1] : 0.0, fs[at],
            run.sampleSize, run.evaluations, count);
    for (k = 0; k < n; ++k) CHECK(fabs(xs[n * at + k] - answer[k]) <= stochastic_tolerances[p - 1]);
    if (stochastic_means[p - 1] >= 0) CHECK(fabs(fs[at] - stochastic_means[p - 1]) <= 0.02);
  }
  QXOptSolverFree(s);
}

static void test_closed_forms(void) {
  int p;
  for (p = 1; p <= 4; ++p) check_closed_form(p, 12345ULL);
  /* On these streams the expectation objective's designs of the first, small samples look
     better than the converged one; the answer is kept all the same. */
  check_closed_form(3, 1ULL);
  check_closed_form(3, 3ULL);
}

static void test_failures(void) {
  StochasticRun failing = {3, 0, 12345ULL, 1, 0}, noAlpha = {1, 0, 12345ULL, 0, 0};
  QXOptSolverImpl* s = make_solver(&failing, 1);
  QXOptSolverExecute(s, QXOptModeOptimization, &no_designs);
  CHECK_EQ_INT(status_of(s), 7);
  CHECK_EQ_STR(last_error(s), "Error in sample callback!");
  CHECK_EQ_INT(failing.evaluations, 0);
  QXOptSolverFree(s);

  s = make_solver(&noAlpha, 0);
  QXOptSolverExecute(s, QXOptModeOptimization, &no_designs);
  CHECK_EQ_INT(status_of(s), 3);
  CHECK_EQ_STR(last_error(s), "In case Constraint[0] Type = 'ChanceConstraint' the Constraint[0] Alpha must be set!");
  CHECK_EQ_INT(noAlpha.evaluations, 0);
  QXOptSolverFree(s);
}

/* Problems 1 and 3 with their variable integer: the run estimates its statistics as it does for
   continuous variables and ends at the integer optimum with status 0, its answer's estimate
   within three standard errors of the closed form there (problem 3 at x = 1: the mean
   (x - 1)^2 + 0.25 = 0.25; problem 1 at x = 3: the violation probability P(xi < -2) =
   0.0227501, x = 2 violating with P(xi < -1) = 0.159). */
static void test_integer_variables(void) {
  static const struct {
    int problem;
    unsigned long long seed;
    double x, value; /* the integer optimum and the true mean or probability there */
  } cases[] = {{3, 1ULL, 1.0, 0.25},
               {3, 2ULL, 1.0, 0.25},
               {3, 12345ULL, 1.0, 0.25},
               {1, 1ULL, 3.0, 0.0227501},
               {1, 12345ULL, 3.0, 0.0227501}};
  static const double b1[] = {0, 10}, b3[] = {-5, 5};
  static const unsigned hintVariables[1] = {0};
  static const char* const hintNames[1] = {"@QX/VariableType"};
  static const char* const hintValues[1] = {"Integer"};
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    StochasticRun run = {0, 0, 0, 0, 0};
    const double* bounds[1];
    QXOptSolverImpl* s;
    enum { kDesigns = 16 };
    double xs[kDesigns], fs[kDesigns], cs[kDesigns], fu[kDesigns], cu[kDesigns];
    int statuses[kDesigns], count = kDesigns, k, at = -1;
    run.problem = cases[i].problem;
    run.state = cases[i].seed;
    bounds[0] = run.problem == 1 ? b1 : b3;
    s = make_solver(&run, 1);
    CHECK_EQ_INT(QXOptSolverSetVariables(s, 1, NULL, NULL, bounds, 1, hintVariables, hintNames, hintValues, 1,
                                         stochastic_sample, NULL, NULL),
                 1);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, xs, NULL, fs, NULL, cs, NULL, NULL, NULL, fu, NULL,
                                       cu, NULL, NULL, NULL),
                 1);
    for (k = 0; k < count && k < kDesigns; ++k)
      if (statuses[k] == 0) at = k;
    fprintf(stderr, "  %s, integer (seed %llu): status %d \"%s\", %d designs, sample size %d\n",
            stochastic_names[run.problem - 1], cases[i].seed, status_of(s), last_error(s), count, run.sampleSize);
    CHECK_EQ_INT(status_of(s), 0);
    CHECK(at >= 0);
    if (at >= 0) {
      const double value = run.problem == 1 ? cs[at] : fs[at], error = run.problem == 1 ? cu[at] : fu[at];
      fprintf(stderr, "    x = %g, estimate %.6g +- %.3g (true %.6g)\n", xs[at], value, error, cases[i].value);
      CHECK(xs[at] == cases[i].x);
      CHECK(error > 0 && fabs(value - cases[i].value) <= 3 * error);
    }
    QXOptSolverFree(s);
  }
}

int main(void) {
  test_failures();
  test_integer_variables();
  test_closed_forms();
  return check_summary();
}

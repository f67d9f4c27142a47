/* The derivative-free solvers through the C interface, without gradients from the caller:
   Rosenbrock's function made undefined (NaN) on half of its box, where the simplex used to
   collapse and claim convergence far from the optimum, or from some evaluation on, where
   runs ended as converged or blamed the start; and Powell's method in 10 and 20 dimensions,
   whose evaluations used to arrive mostly in the n-point batches of difference gradients. */
#define _POSIX_C_SOURCE 200112L
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"

#define MAX_DIM 20

static const QXOptSampleRecord no_designs = {NULL, NULL, NULL, NULL, NULL, 0};

typedef struct Caller {
  int n;
  int undefinedBelowZero; /* the coordinate below 0 of which the value is NaN; -1 for none */
  long points;
  long pointsInWideBatches; /* points of callbacks that ask for n points or more */
  long nanFrom;             /* the objective is NaN from this evaluation on (0: never) */
} Caller;

static double rosenbrock(const Caller* c, const double* x) {
  double f = 0;
  int i;
  if (c->undefinedBelowZero >= 0 && x[c->undefinedBelowZero] < 0) return NAN;
  for (i = 0; i + 1 < c->n; ++i)
    f += 100 * (x[i + 1] - x[i] * x[i]) * (x[i + 1] - x[i] * x[i]) + (1 - x[i]) * (1 - x[i]);
  return f;
}

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Caller* c = (Caller*)userData;
  unsigned k, asked = 0;
  for (k = 0; k < count; ++k)
    if (requested[(size_t)k * responseCount]) {
      const long evaluation = c->points + (long)asked + 1;
      responses[(size_t)k * responseCount] =
          c->nanFrom > 0 && evaluation >= c->nanFrom ? NAN : rosenbrock(c, points + (size_t)k * width);
      returned[(size_t)k * responseCount] = 1;
      ++asked;
    }
  c->points += asked;
  if (asked >= (unsigned)c->n) c->pointsInWideBatches += asked;
  return 1;
}

/* Runs the technique on Rosenbrock over [-2, 2]^n from (-1.2, 1, -1.2, 1, ...); the best
   design into x and f, its status into designStatus. */
static char message[4096];

static int run(Caller* c, const char* technique, double* x, double* f, int* designStatus) {
  double x0[MAX_DIM], box[2] = {-2, 2};
  const double* bounds[MAX_DIM];
  int i, status, count = 1, statusesSize = 1, xSize = c->n, fSize = 1;
  QXOptSolverImpl* s = QXOptSolverNew(c);
  for (i = 0; i < c->n; ++i) {
    x0[i] = i % 2 ? 1 : -1.2;
    bounds[i] = box;
  }
  if (*technique)
    CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Techniques", technique), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, (unsigned)c->n, x0, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL),
               1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0, NULL,
                                       NULL, NULL, NULL),
               1);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  status = status_of(s);
  {
    size_t size = sizeof message;
    if (!QXOptSolverGetLastError(s, message, &size)) strcpy(message, "(failed)");
  }
  *f = NAN;
  *designStatus = -1;
  CHECK(QXOptSolverGetResults(s, &count, designStatus, &statusesSize, x, &xSize, f, &fSize, NULL, NULL, NULL, NULL,
                              NULL, NULL, NULL, NULL, NULL, NULL));
  CHECK(count >= 1);
  QXOptSolverFree(s);
  return status;
}

static void test_undefined_half_of_the_box(void) {
  /* Undefined where x0 < 0 or where x1 < 0: the valley x1 = x0^2 runs on the defined side
     down to the optimum (1, 1), f = 0. Every run reaches it, and no run claims convergence
     (status 0 with design status 0) anywhere else: the simplex used to stop at f = 0.72
     and 1.96, claiming convergence. */
  const char* techniques[2] = {"[NLS]", "[Powell]"};
  int t, u;
  for (t = 0; t < 2; ++t)
    for (u = 0; u < 2; ++u) {
      Caller c = {2, u, 0, 0, 0};
      double x[2] = {NAN, NAN}, f = NAN;
      int designStatus = -1;
      const int status = run(&c, techniques[t], x, &f, &designStatus);
      const int claimed = status == 0 && designStatus == 0;
      CHECK(f <= 1e-8);
      CHECK(!claimed || f <= 1e-8);
      CHECK_NEAR(f, rosenbrock(&c, x), 1e-14);
      if (!(f <= 1e-8))
        fprintf(stderr, "  %s, undefined below 0 in x%d: status %d, design status %d, f = %g at (%g, %g)\n",
                techniques[t], u, status, designStatus, f, x[0], x[1]);
    }
}

static void test_powell_spends_its_evaluations_on_values(void) {
  /* A difference gradient comes as one batch of n points (or 2n). Powell's line searches
     need none; its stopping tests take one per sweep. */
  int k;
  for (k = 0; k < 2; ++k) {
    Caller c = {k == 0 ? 10 : 20, -1, 0, 0, 0};
    double x[MAX_DIM], f = NAN;
    int designStatus = -1;
    CHECK_EQ_INT(run(&c, "[Powell]", x, &f, &designStatus), 0);
    CHECK(f <= 1e-6);
    /* They were 77 % (n = 10) and 89 % (n = 20) of the evaluations. */
    CHECK(c.pointsInWideBatches * 5 < c.points);
    if (c.pointsInWideBatches * 5 >= c.points || !(f <= 1e-6))
      fprintf(stderr, "  Powell, n = %d: f = %g, %ld of %ld points in batches of n or more\n", c.n, f,
              c.pointsInWideBatches, c.points);
  }
}

static void test_values_undefined_from_some_evaluation_on(void) {
  /* Rosenbrock in 10 dimensions whose objective is NaN from the k-th evaluation on: no run
     converges (the optimum f = 0 is far), so none may claim it. Each ends with status 1,
     the best finite design of status 1 and a message naming NaN values; nonlinear CG used
     to report status 0 with a converged design, the simplex status 3 for a start it had
     evaluated with a finite value. */
  static const char* const techniques[] = {"[NCG]", "[NLS]", "[Powell]", NULL};
  static const long from[] = {20, 60, 200};
  size_t t, k;
  for (t = 0; t < sizeof techniques / sizeof *techniques; ++t)
    for (k = 0; k < sizeof from / sizeof *from; ++k) {
      Caller c = {10, -1, 0, 0, 0};
      double x[10], f = NAN;
      int designStatus = -1, status;
      c.nanFrom = from[k];
      status = run(&c, techniques[t] ? techniques[t] : "", x, &f, &designStatus);
      CHECK_EQ_INT(status, 1);
      CHECK_EQ_INT(designStatus, 1);
      CHECK(f > 1.0 && f == f);
      CHECK(strstr(message, "NaN") != NULL);
      CHECK(strstr(message, "starting point") == NULL || strstr(message, "around the starting point") != NULL);
      if (status != 1 || designStatus != 1 || !strstr(message, "NaN"))
        fprintf(stderr, "  %s, NaN from evaluation %ld: status %d, design status %d, f = %g: %s\n",
                techniques[t] ? techniques[t] : "default", from[k], status, designStatus, f, message);
    }
}

int main(void) {
  test_values_undefined_from_some_evaluation_on();
  test_undefined_half_of_the_box();
  test_powell_spends_its_evaluations_on_values();
  return check_summary();
}

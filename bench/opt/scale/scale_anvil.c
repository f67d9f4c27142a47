/* Our runner of the many-variable benchmark through the public C interface, on one of three
   bound-constrained problems of n variables:
   - "separable" (the default): sum_i (x_i - c_i)^2 + 0.1 (x_i - c_i)^4 on [0, 1]^n with
     c_i = 1.5 for every third variable (its optimum on the upper bound), -0.5 for the next one
     (on the lower bound) and i / n inside the box otherwise, from x = 0.5;
   - "quadratic": 1/2 x'Ax - b'x with A = tridiag(-1, 4, -1), b_i = 5 sin i (i from 1) on
     [-1, 1]^n, from x = 0;
   - "rosenbrock": the chained sum_i 100 (x_{i+1} - x_i^2)^2 + (1 - x_i)^2 on [-2, 2]^n from
     (-1.2, 1, 1, ...);
   - "extended": the sum of independent pairs 100 (x_{2j+1} - x_{2j}^2)^2 + (1 - x_{2j})^2 on
     [-2, 2]^n from (-1.2, 1, -1.2, 1, ...) (an odd last variable is left out of the sum);
   with analytic gradients ("analytic", the default) or finite differences ("numerical"), the
   default technique or the one given in brackets. One line per run:
     n  method  technique  problem  status  evaluations  gradient-evaluations  objective
     projected-gradient  max-rss-kib  seconds
   where projected-gradient is the largest component of the gradient projected on the box at
   the returned design (the stationarity the run reached; a variable within 1e-8 of a bound
   counts as on it), max-rss-kib the process's peak
   resident memory (getrusage) and seconds the wall time of QXOptSolverExecute (meaningful only
   on an otherwise quiet machine). "log" as the sixth argument writes the run's log to stderr.
   scale_anvil n [analytic|numerical] [technique|default] [time-limit-seconds|0] [problem] [log] */
#define _POSIX_C_SOURCE 200809L
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <sys/resource.h>

enum Problem { SEPARABLE, QUADRATIC, ROSENBROCK, EXTENDED };

typedef struct Run {
  unsigned n;
  enum Problem problem;
  long values, gradients;
} Run;

static double target(unsigned i, unsigned n) { return i % 3 == 0 ? 1.5 : i % 3 == 1 ? -0.5 : (double)i / n; }

static double lowerBound(enum Problem p) { return p == SEPARABLE ? 0 : p == QUADRATIC ? -1 : -2; }
static double upperBound(enum Problem p) { return p == SEPARABLE ? 1 : p == QUADRATIC ? 1 : 2; }

/* The objective at x; its gradient into g when g is not null. */
static double objective(const Run* run, const double* x, double* g) {
  const unsigned n = run->n;
  double f = 0;
  unsigned i;
  switch (run->problem) {
    case SEPARABLE:
      for (i = 0; i < n; ++i) {
        const double d = x[i] - target(i, n);
        f += d * d + 0.1 * d * d * d * d;
        if (g) g[i] = 2 * d + 0.4 * d * d * d;
      }
      break;
    case QUADRATIC:
      for (i = 0; i < n; ++i) {
        const double ax = 4 * x[i] - (i > 0 ? x[i - 1] : 0) - (i + 1 < n ? x[i + 1] : 0);
        const double b = 5 * sin((double)(i + 1));
        f += 0.5 * x[i] * ax - b * x[i];
        if (g) g[i] = ax - b;
      }
      break;
    case ROSENBROCK:
      if (g)
        for (i = 0; i < n; ++i) g[i] = 0;
      for (i = 0; i + 1 < n; ++i) {
        const double u = x[i + 1] - x[i] * x[i], v = 1 - x[i];
        f += 100 * u * u + v * v;
        if (g) {
          g[i] += -400 * x[i] * u - 2 * v;
          g[i + 1] += 200 * u;
        }
      }
      break;
    case EXTENDED:
      if (g)
        for (i = 0; i < n; ++i) g[i] = 0;
      for (i = 0; i + 1 < n; i += 2) {
        const double u = x[i + 1] - x[i] * x[i], v = 1 - x[i];
        f += 100 * u * u + v * v;
        if (g) {
          g[i] = -400 * x[i] * u - 2 * v;
          g[i + 1] = 200 * u;
        }
      }
      break;
  }
  return f;
}

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Run* run = (Run*)userData;
  const unsigned n = run->n;
  double* g = malloc(n * sizeof *g);
  unsigned k, i;
  if (!g) return 0;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    const short* q = requested + (size_t)k * responseCount;
    double* r = responses + (size_t)k * responseCount;
    short* back = returned + (size_t)k * responseCount;
    int wantGradient = 0;
    double f;
    for (i = 1; i < responseCount; ++i) wantGradient |= q[i];
    f = objective(run, x, wantGradient ? g : NULL);
    if (q[0]) {
      r[0] = f;
      back[0] = 1;
      ++run->values;
    }
    if (wantGradient) {
      for (i = 0; i < n; ++i) {
        r[1 + i] = g[i];
        back[1 + i] = 1;
      }
      ++run->gradients;
    }
  }
  free(g);
  return 1;
}

static short printLine(int level, const char* text, void* userData) {
  (void)level;
  (void)userData;
  fprintf(stderr, "%s\n", text);
  return 1;
}

/* The largest component of the gradient at x projected on the box [lb, ub]^n, a variable
   within 1e-8 of a bound taken as on it. */
static double projectedGradient(const Run* run, const double* x) {
  const double lb = lowerBound(run->problem), ub = upperBound(run->problem);
  double* g = malloc(run->n * sizeof *g);
  double largest = 0;
  unsigned i;
  if (!g) return -1;
  objective(run, x, g);
  for (i = 0; i < run->n; ++i) {
    double p = g[i];
    if ((x[i] <= lb + 1e-8 && p > 0) || (x[i] >= ub - 1e-8 && p < 0)) p = 0;
    if (fabs(p) > largest) largest = fabs(p);
  }
  free(g);
  return largest;
}

int main(int argc, char** argv) {
  const unsigned n = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 10) : 1000;
  const int analytic = argc <= 2 || strcmp(argv[2], "numerical") != 0;
  const char* technique = argc > 3 && strcmp(argv[3], "default") != 0 ? argv[3] : NULL;
  const char* limit = argc > 4 && strcmp(argv[4], "0") != 0 ? argv[4] : NULL;
  const char* problemName = argc > 5 ? argv[5] : "separable";
  const int logged = argc > 6 && strcmp(argv[6], "log") == 0;
  double box[2];
  Run run = {0, SEPARABLE, 0, 0};
  double *x0, *x, f[8] = {0}, seconds, pg;
  const double** bounds;
  unsigned* sizes;
  int *rows, *columns, status = -100, count = 8, statuses[8], sSize = 8, xSize, fSize = 8;
  struct timespec t0, t1;
  struct rusage usage;
  QXOptSolverImpl* s;
  QXOptionsManagerImpl* o;
  unsigned i;
  if (n == 0) return 2;
  if (strcmp(problemName, "quadratic") == 0)
    run.problem = QUADRATIC;
  else if (strcmp(problemName, "rosenbrock") == 0)
    run.problem = ROSENBROCK;
  else if (strcmp(problemName, "extended") == 0)
    run.problem = EXTENDED;
  else if (strcmp(problemName, "separable") != 0)
    return 2;
  run.n = n;
  box[0] = lowerBound(run.problem);
  box[1] = upperBound(run.problem);
  x0 = malloc(n * sizeof *x0);
  x = malloc(8 * (size_t)n * sizeof *x);
  bounds = malloc(n * sizeof *bounds);
  sizes = malloc(n * sizeof *sizes);
  rows = malloc(n * sizeof *rows);
  columns = malloc(n * sizeof *columns);
  if (!x0 || !x || !bounds || !sizes || !rows || !columns) return 3;
  for (i = 0; i < n; ++i) {
    x0[i] = run.problem == SEPARABLE ? 0.5 : run.problem == QUADRATIC ? 0.0 : i % 2 == 0 ? -1.2 : 1.0;
    bounds[i] = box;
    sizes[i] = 2;
    rows[i] = 0;
    columns[i] = (int)i;
  }
  xSize = 8 * (int)n;
  s = QXOptSolverNew(&run);
  o = QXOptSolverGetOptionsManager(s);
  if (technique) QXOptionsManagerSetOption(o, "QXOpt/Techniques", technique);
  if (limit) QXOptionsManagerSetOption(o, "QXOpt/TimeLimit", limit);
  if (!analytic) QXOptionsManagerSetOption(o, "QXOpt/DiffType", "Numerical");
  if (logged) {
    QXOptionsManagerSetOption(o, "QXOpt/LogLevel", "Debug");
    QXOptSolverSetCallbacks(s, printLine, NULL);
  }
  QXOptSolverSetVariables(s, n, x0, sizes, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL);
  QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, (short)analytic, analytic ? n : 0u,
                          analytic ? rows : NULL, analytic ? columns : NULL, 0, 0, NULL, NULL, NULL, NULL);
  clock_gettime(CLOCK_MONOTONIC, &t0);
  QXOptSolverExecute(s, QXOptModeOptimization, NULL);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  seconds = (double)(t1.tv_sec - t0.tv_sec) + 1e-9 * (double)(t1.tv_nsec - t0.tv_nsec);
  QXOptSolverGetStatus(s, &status);
  if (!QXOptSolverGetResults(s, &count, statuses, &sSize, x, &xSize, f, &fSize, NULL, NULL, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL, NULL) ||
      count < 1) {
    f[0] = -1;
    pg = -1;
  } else {
    pg = projectedGradient(&run, x);
  }
  getrusage(RUSAGE_SELF, &usage);
  printf("%u  %s  %s  %s  %d  %ld  %ld  %.10g  %.3g  %ld  %.3f\n", n, analytic ? "analytic" : "numerical",
         technique ? technique : "default", problemName, status, run.values, run.gradients, f[0], pg, usage.ru_maxrss,
         seconds);
  if (status != 0) {
    char message[512];
    size_t length = sizeof message;
    if (QXOptSolverGetLastError(s, message, &length)) fprintf(stderr, "%s\n", message);
  }
  QXOptSolverFree(s);
  free(x0);
  free(x);
  free(bounds);
  free(sizes);
  free(rows);
  free(columns);
  return 0;
}

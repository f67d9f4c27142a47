/* How a run's status follows the stationarity of its answer, through the public C interface,
   on bound-constrained problems whose optimum is known, with the objective multiplied by a
   weight W:
   - "weighted": W sum_i a_i (x_i - c_i)^2, a_i = 1 + 99 i / (n - 1), on [0, 1]^n from
     x = 0.5 with c_i = 0.1 + 0.8 frac(0.618 i) inside the box (f* = 0);
   - "mixed": the same with c_i = 1.5 for every third variable (its optimum on the upper
     bound), -0.5 for the next (on the lower bound) and i / n inside otherwise;
   - "corner": the same with c_i = 1.5 and -0.5 in turn, its optimum in a corner of the box;
   - "quadratic": W (1/2 x'Ax - b'x), A = tridiag(-1, 4, -1), b_i = 5 sin i, on [-1, 1]^n
     from 0;
   - "rosenbrock": W sum_i 100 (x_{i+1} - x_i^2)^2 + (1 - x_i)^2 on [-2, 2]^n from
     (-1.2, 1, -1.2, ...), its optimum at x = 1;
   - "tanh": -W tanh(x_0) - ... on [-100, 100]^n from 0 (n = 1 in the usual case): its
     infimum -W n at the upper bounds;
   - "alternating": W (sum_i (x_i - t_i)^2 + 1/2 sum_i (x_{i+1} - x_i)^2), t_i = 2 (-1)^i, on
     [-1, 1]^n from 0, many bounds active at the optimum.
   The optima of "quadratic" and "alternating" are taken by projected Gauss-Seidel sweeps
   (both matrices are diagonally dominant), the others' in closed form. One line per run:
     problem n W method technique status values gradients f f-f* distance projected-gradient
     message
   where distance is the largest coordinate error, projected-gradient the largest component
   of the gradient projected on the box (a variable within 1e-8 of a bound counts as on it)
   and message the solver's last message. Further arguments name options as name=value;
   "log" among them writes the run's log to stderr.
   stationarity_anvil problem n W [analytic|numerical] [technique|default] [name=value|log ...] */
#define _POSIX_C_SOURCE 200809L
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum Problem { WEIGHTED, MIXED, CORNER, QUADRATIC, ROSENBROCK, TANH, ALTERNATING };

typedef struct Run {
  enum Problem problem;
  unsigned n;
  double weight;
  long values, gradients;
} Run;

static double target(enum Problem p, unsigned i, unsigned n) {
  if (p == WEIGHTED) return 0.1 + 0.8 * fmod(0.618 * i, 1.0);
  if (p == CORNER) return i % 2 == 0 ? 1.5 : -0.5;
  return i % 3 == 0 ? 1.5 : i % 3 == 1 ? -0.5 : (double)i / n;
}
static int weighted(enum Problem p) { return p == WEIGHTED || p == MIXED || p == CORNER; }
static double lowerBound(enum Problem p) { return weighted(p) ? 0 : p == ROSENBROCK ? -2 : p == TANH ? -100 : -1; }
static double upperBound(enum Problem p) { return weighted(p) ? 1 : p == ROSENBROCK ? 2 : p == TANH ? 100 : 1; }
static double start(enum Problem p, unsigned i) {
  return weighted(p) ? 0.5 : p == ROSENBROCK ? (i % 2 == 0 ? -1.2 : 1.0) : 0.0;
}

/* The objective at x, its gradient into g when g is not null. */
static double objective(const Run* run, const double* x, double* g) {
  const unsigned n = run->n;
  const double w = run->weight;
  double f = 0;
  unsigned i;
  if (g)
    for (i = 0; i < n; ++i) g[i] = 0;
  for (i = 0; i < n; ++i) {
    switch (run->problem) {
      case WEIGHTED:
      case MIXED:
      case CORNER: {
        const double a = n > 1 ? 1 + 99.0 * i / (n - 1) : 1, d = x[i] - target(run->problem, i, n);
        f += a * d * d;
        if (g) g[i] = 2 * w * a * d;
        break;
      }
      case QUADRATIC: {
        const double ax = 4 * x[i] - (i > 0 ? x[i - 1] : 0) - (i + 1 < n ? x[i + 1] : 0), b = 5 * sin((double)(i + 1));
        f += 0.5 * x[i] * ax - b * x[i];
        if (g) g[i] = w * (ax - b);
        break;
      }
      case ROSENBROCK:
        if (i + 1 < n) {
          const double u = x[i + 1] - x[i] * x[i], v = 1 - x[i];
          f += 100 * u * u + v * v;
          if (g) {
            g[i] += w * (-400 * x[i] * u - 2 * v);
            g[i + 1] += w * 200 * u;
          }
        }
        break;
      case TANH: {
        const double c = cosh(x[i]);
        f -= tanh(x[i]);
        if (g) g[i] = -w / (c * c);
        break;
      }
      case ALTERNATING: {
        const double t = i % 2 == 0 ? 2 : -2, d = x[i] - t;
        f += d * d;
        if (g) g[i] += w * 2 * d;
        if (i + 1 < n) {
          const double e = x[i + 1] - x[i];
          f += 0.5 * e * e;
          if (g) {
            g[i] -= w * e;
            g[i + 1] += w * e;
          }
        }
        break;
      }
    }
  }
  return w * f;
}

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Run* run = (Run*)userData;
  double* g = malloc(width * sizeof *g);
  unsigned k, i;
  if (!g) return 0;
  for (k = 0; k < count; ++k) {
    const short* q = requested + (size_t)k * responseCount;
    double* r = responses + (size_t)k * responseCount;
    short* back = returned + (size_t)k * responseCount;
    int wantGradient = 0;
    double f;
    for (i = 1; i < responseCount; ++i) wantGradient |= q[i];
    f = objective(run, points + (size_t)k * width, wantGradient ? g : NULL);
    if (q[0]) {
      r[0] = f;
      back[0] = 1;
      ++run->values;
    }
    if (wantGradient) {
      for (i = 0; i + 1 < responseCount; ++i) {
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

static double clip(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

/* The optimum into x. */
static void optimum(const Run* run, double* x) {
  const unsigned n = run->n;
  const enum Problem p = run->problem;
  const double lo = lowerBound(p), hi = upperBound(p);
  unsigned i, sweep;
  for (i = 0; i < n; ++i) x[i] = weighted(p) ? clip(target(p, i, n), lo, hi) : p == ROSENBROCK ? 1 : p == TANH ? hi : 0;
  if (p != QUADRATIC && p != ALTERNATING) return;
  for (sweep = 0; sweep < 200; ++sweep)
    for (i = 0; i < n; ++i) {
      const double left = i > 0 ? x[i - 1] : 0, right = i + 1 < n ? x[i + 1] : 0;
      double v;
      if (p == QUADRATIC) {
        v = (5 * sin((double)(i + 1)) + left + right) / 4;
      } else {
        /* 2 (x_i - t_i) + (x_i - left) [i > 0] + (x_i - right) [i + 1 < n] = 0 */
        const double t = i % 2 == 0 ? 2 : -2, neighbours = (i > 0) + (i + 1 < n);
        v = (2 * t + left + right) / (2 + neighbours);
      }
      x[i] = clip(v, lo, hi);
    }
}

static double projectedGradient(const Run* run, const double* x) {
  const double lo = lowerBound(run->problem), hi = upperBound(run->problem);
  double* g = malloc(run->n * sizeof *g);
  double largest = 0;
  unsigned i;
  if (!g) return -1;
  objective(run, x, g);
  for (i = 0; i < run->n; ++i) {
    const int blocked = (x[i] <= lo + 1e-8 && g[i] > 0) || (x[i] >= hi - 1e-8 && g[i] < 0);
    if (!blocked && fabs(g[i]) > largest) largest = fabs(g[i]);
  }
  free(g);
  return largest;
}

int main(int argc, char** argv) {
  static const char* names[] = {"weighted", "mixed", "corner", "quadratic", "rosenbrock", "tanh", "alternating"};
  Run run = {WEIGHTED, 0, 1, 0, 0};
  const char* technique;
  int analytic, a, status = -100, count = 1, statuses[1], sSize = 1, xSize, fSize = 1;
  double *x0, *x, *xs, f = NAN, fs, distance = 0, pg = -1, box[2];
  const double** bounds;
  int *rows, *columns;
  QXOptSolverImpl* s;
  QXOptionsManagerImpl* o;
  char message[1024];
  size_t length = sizeof message;
  unsigned i, p;
  if (argc < 4) {
    fprintf(stderr, "stationarity_anvil problem n W [analytic|numerical] [technique|default] [name=value ...]\n");
    return 2;
  }
  for (p = 0; p < sizeof names / sizeof *names && strcmp(argv[1], names[p]) != 0; ++p) {
  }
  if (p == sizeof names / sizeof *names) return 2;
  run.problem = (enum Problem)p;
  run.n = (unsigned)strtoul(argv[2], NULL, 10);
  run.weight = strtod(argv[3], NULL);
  analytic = argc <= 4 || strcmp(argv[4], "numerical") != 0;
  technique = argc > 5 && strcmp(argv[5], "default") != 0 ? argv[5] : NULL;
  if (run.n == 0) return 2;
  box[0] = lowerBound(run.problem);
  box[1] = upperBound(run.problem);
  x0 = malloc(run.n * sizeof *x0);
  x = malloc(run.n * sizeof *x);
  xs = malloc(run.n * sizeof *xs);
  bounds = malloc(run.n * sizeof *bounds);
  rows = malloc(run.n * sizeof *rows);
  columns = malloc(run.n * sizeof *columns);
  if (!x0 || !x || !xs || !bounds || !rows || !columns) return 3;
  for (i = 0; i < run.n; ++i) {
    x0[i] = start(run.problem, i);
    bounds[i] = box;
    rows[i] = 0;
    columns[i] = (int)i;
  }
  s = QXOptSolverNew(&run);
  o = QXOptSolverGetOptionsManager(s);
  if (technique) QXOptionsManagerSetOption(o, "QXOpt/Techniques", technique);
  if (!analytic) QXOptionsManagerSetOption(o, "QXOpt/DiffType", "Numerical");
  for (a = 6; a < argc; ++a) {
    char* eq = strchr(argv[a], '=');
    if (strcmp(argv[a], "log") == 0) {
      QXOptionsManagerSetOption(o, "QXOpt/LogLevel", "Debug");
      QXOptSolverSetCallbacks(s, printLine, NULL);
      continue;
    }
    if (!eq) return 2;
    *eq = '\0';
    if (!QXOptionsManagerSetOption(o, argv[a], eq + 1)) fprintf(stderr, "option %s refused\n", argv[a]);
  }
  QXOptSolverSetVariables(s, run.n, x0, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL);
  QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, (short)analytic, analytic ? run.n : 0u,
                          analytic ? rows : NULL, analytic ? columns : NULL, 0, 0, NULL, NULL, NULL, NULL);
  QXOptSolverExecute(s, QXOptModeOptimization, NULL);
  QXOptSolverGetStatus(s, &status);
  if (!QXOptSolverGetLastError(s, message, &length)) message[0] = '\0';
  for (i = 0; message[i]; ++i)
    if (message[i] == '\n') message[i] = ' ';
  xSize = (int)run.n;
  optimum(&run, xs);
  fs = objective(&run, xs, NULL);
  if (QXOptSolverGetResults(s, &count, statuses, &sSize, x, &xSize, &f, &fSize, NULL, NULL, NULL, NULL, NULL, NULL,
                            NULL, NULL, NULL, NULL) &&
      count >= 1) {
    for (i = 0; i < run.n; ++i)
      if (fabs(x[i] - xs[i]) > distance) distance = fabs(x[i] - xs[i]);
    pg = projectedGradient(&run, x);
  } else {
    distance = NAN;
  }
  printf("%s %u %g %s %s %d %ld %ld %.12g %.3g %.3g %.3g %s\n", names[run.problem], run.n, run.weight,
         analytic ? "analytic" : "numerical", technique ? technique : "default", status, run.values, run.gradients, f,
         f - fs, distance, pg, message);
  QXOptSolverFree(s);
  free(x0);
  free(x);
  free(xs);
  free(bounds);
  free(rows);
  free(columns);
  return 0;
}

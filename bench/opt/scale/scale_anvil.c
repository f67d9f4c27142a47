/* Our runner of the many-variable benchmark through the public C interface: the separable
   bound-constrained problem min sum_i (x_i - c_i)^2 + 0.1 (x_i - c_i)^4 on [0, 1]^n with
   c_i = 1.5 for every third variable (its optimum on the upper bound), -0.5 for the next one
   (on the lower bound) and i / n inside the box otherwise, from x = 0.5, with analytic
   gradients ("analytic", the default) or finite differences ("numerical"), the default
   technique or the one given in brackets. One line per run:
     n  method  technique  status  evaluations  gradient-evaluations  objective  max-rss-kib  seconds
   where max-rss-kib is the process's peak resident memory (getrusage) and seconds the wall
   time of QXOptSolverExecute (meaningful only on an otherwise quiet machine).
   scale_anvil n [analytic|numerical] [technique] [time-limit-seconds] */
#define _POSIX_C_SOURCE 200809L
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <sys/resource.h>

typedef struct Run {
  unsigned n;
  long values, gradients;
} Run;

static double target(unsigned i, unsigned n) { return i % 3 == 0 ? 1.5 : i % 3 == 1 ? -0.5 : (double)i / n; }

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Run* run = (Run*)userData;
  const unsigned n = run->n;
  unsigned k, i;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    const short* q = requested + (size_t)k * responseCount;
    double* r = responses + (size_t)k * responseCount;
    short* back = returned + (size_t)k * responseCount;
    int wantGradient = 0;
    for (i = 1; i < responseCount; ++i) wantGradient |= q[i];
    if (q[0]) {
      double f = 0;
      for (i = 0; i < n; ++i) {
        const double d = x[i] - target(i, n);
        f += d * d + 0.1 * d * d * d * d;
      }
      r[0] = f;
      back[0] = 1;
      ++run->values;
    }
    if (wantGradient) {
      for (i = 0; i < n; ++i) {
        const double d = x[i] - target(i, n);
        r[1 + i] = 2 * d + 0.4 * d * d * d;
        back[1 + i] = 1;
      }
      ++run->gradients;
    }
  }
  return 1;
}

int main(int argc, char** argv) {
  const unsigned n = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 10) : 1000;
  const int analytic = argc <= 2 || strcmp(argv[2], "numerical") != 0;
  const char* technique = argc > 3 && strcmp(argv[3], "default") != 0 ? argv[3] : NULL;
  const char* limit = argc > 4 ? argv[4] : NULL;
  static const double box[2] = {0, 1};
  Run run = {0, 0, 0};
  double *x0, *x, f[8] = {0}, seconds;
  const double** bounds;
  unsigned* sizes;
  int *rows, *columns, status = -100, count = 8, statuses[8], sSize = 8, xSize, fSize = 8;
  struct timespec t0, t1;
  struct rusage usage;
  QXOptSolverImpl* s;
  QXOptionsManagerImpl* o;
  unsigned i;
  if (n == 0) return 2;
  run.n = n;
  x0 = malloc(n * sizeof *x0);
  x = malloc(8 * (size_t)n * sizeof *x);
  bounds = malloc(n * sizeof *bounds);
  sizes = malloc(n * sizeof *sizes);
  rows = malloc(n * sizeof *rows);
  columns = malloc(n * sizeof *columns);
  if (!x0 || !x || !bounds || !sizes || !rows || !columns) return 3;
  for (i = 0; i < n; ++i) {
    x0[i] = 0.5;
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
      count < 1)
    f[0] = -1;
  getrusage(RUSAGE_SELF, &usage);
  printf("%u  %s  %s  %d  %ld  %ld  %.10g  %ld  %.3f\n", n, analytic ? "analytic" : "numerical",
         technique ? technique : "default", status, run.values, run.gradients, f[0], usage.ru_maxrss, seconds);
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

/* A run of the default technique through the public C interface on sum_i (x_i - 0.3)^2 over
   [-1, 1]^n from x = 0.9 with analytic gradients that come back finite ("finite") or with
   every entry NaN ("nan"): the cost of what the front end notes of the undefined entries
   beside the cost of a run that has none to note. One line per run:
     n  gradients  status  design-status  points  gradient-points  seconds  load-before  load-after
   followed by the run's message. points counts the designs the callback was asked to
   evaluate (with the gradient or without), gradient-points those of them asked for the
   gradient; seconds is the wall time of QXOptSolverExecute (meaningful only on an otherwise
   quiet machine, hence the one-minute load average, from /proc/loadavg, before and after).
   nan_gradients_anvil n [finite|nan] */
#define _POSIX_C_SOURCE 200809L
#include "anvil/QXOpt.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef struct Run {
  unsigned n;
  int undefined;
  long points, gradientPoints;
} Run;

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Run* run = (Run*)userData;
  unsigned k, i;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    const short* q = requested + (size_t)k * responseCount;
    double* r = responses + (size_t)k * responseCount;
    short* back = returned + (size_t)k * responseCount;
    int gradient = 0;
    double f = 0;
    for (i = 0; i < run->n; ++i) f += (x[i] - 0.3) * (x[i] - 0.3);
    r[0] = f;
    back[0] = q[0];
    for (i = 1; i < responseCount; ++i) {
      gradient |= q[i];
      r[i] = run->undefined ? NAN : 2 * (x[i - 1] - 0.3);
      back[i] = q[i];
    }
    ++run->points;
    if (gradient) ++run->gradientPoints;
  }
  return 1;
}

static double load(void) {
  double one = -1;
  FILE* f = fopen("/proc/loadavg", "r");
  if (f) {
    if (fscanf(f, "%lf", &one) != 1) one = -1;
    fclose(f);
  }
  return one;
}

int main(int argc, char** argv) {
  const unsigned n = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 10) : 4000;
  const int undefined = argc > 2 && strcmp(argv[2], "nan") == 0;
  static const double box[2] = {-1, 1};
  Run run = {0, 0, 0, 0};
  double *x0, seconds, before, after;
  const double** bounds;
  int *rows, *columns, status = -100, count = 1, statuses[1] = {-100};
  char message[1024];
  size_t length = sizeof message;
  struct timespec t0, t1;
  QXOptSolverImpl* s;
  unsigned i;
  if (n == 0) return 2;
  run.n = n;
  run.undefined = undefined;
  x0 = malloc(n * sizeof *x0);
  bounds = malloc(n * sizeof *bounds);
  rows = malloc(n * sizeof *rows);
  columns = malloc(n * sizeof *columns);
  if (!x0 || !bounds || !rows || !columns) return 3;
  for (i = 0; i < n; ++i) x0[i] = 0.9, bounds[i] = box, rows[i] = 0, columns[i] = (int)i;
  s = QXOptSolverNew(&run);
  QXOptSolverSetVariables(s, n, x0, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL);
  QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 1, n, rows, columns, 0, 0, NULL, NULL,
                          NULL, NULL);
  before = load();
  clock_gettime(CLOCK_MONOTONIC, &t0);
  QXOptSolverExecute(s, QXOptModeOptimization, NULL);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  after = load();
  seconds = (double)(t1.tv_sec - t0.tv_sec) + 1e-9 * (double)(t1.tv_nsec - t0.tv_nsec);
  QXOptSolverGetStatus(s, &status);
  if (!QXOptSolverGetResults(s, &count, statuses, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL, NULL))
    count = 0;
  if (!QXOptSolverGetLastError(s, message, &length)) message[0] = '\0';
  printf("%u  %s  %d  %d  %ld  %ld  %.3f  %.2f  %.2f\n  %s\n", n, undefined ? "nan" : "finite", status,
         count > 0 ? statuses[0] : -100, run.points, run.gradientPoints, seconds, before, after, message);
  QXOptSolverFree(s);
  free(x0);
  free(bounds);
  free(rows);
  free(columns);
  return 0;
}

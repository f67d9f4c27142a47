/* Peak memory of one run through the public C interface on the chained Rosenbrock problem
   f(x) = sum_{i<n-1} 100 (x_{i+1} - x_i^2)^2 + (1 - x_i)^2 on [-2, 2]^n from x = (-1.2, 1, -1.2, ...), with
   analytic gradients ("analytic", the default) or finite differences ("numerical"), the
   evaluation budget given ("QXOpt/MaximumIterations", 0 for the default) and an optional
   time limit, by the default technique or the one given. One line per run:
     n  method  technique  budget  status  evaluations  gradient-evaluations  designs  objective  max-rss-kib  seconds
   where designs is the number of optimal designs returned, max-rss-kib the process's peak
   resident memory (getrusage) and seconds the wall time of QXOptSolverExecute.
   memory_anvil n [analytic|numerical] [budget] [time-limit-seconds] [technique] [store-megabytes]
   where store-megabytes sets "/Adapters/DesignArchive/maximal_memory", the budget of the
   design archive and of the stores of evaluated designs. */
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

/* One row of a batch: the value and, when any gradient entry is asked, the whole gradient. */
static void evaluateRow(Run* run, const double* x, const short* asked, double* out, short* given, unsigned width) {
  const unsigned n = run->n;
  unsigned i, wantGradient = 0;
  for (i = 1; i < width; ++i) wantGradient |= (unsigned)asked[i];
  if (asked[0]) {
    double f = 0;
    for (i = 0; i + 1 < n; ++i) {
      const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
      f += 100 * a * a + b * b;
    }
    out[0] = f;
    given[0] = 1;
    ++run->values;
  }
  if (!wantGradient) return;
  for (i = 0; i < n; ++i) {
    const double left = i > 0 ? 200 * (x[i] - x[i - 1] * x[i - 1]) : 0;
    const double right = i + 1 < n ? -400 * x[i] * (x[i + 1] - x[i] * x[i]) - 2 * (1 - x[i]) : 0;
    out[1 + i] = left + right;
    given[1 + i] = 1;
  }
  ++run->gradients;
}

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  unsigned k;
  for (k = 0; k < count; ++k)
    evaluateRow((Run*)userData, points + (size_t)k * width, requested + (size_t)k * responseCount,
                responses + (size_t)k * responseCount, returned + (size_t)k * responseCount, responseCount);
  return 1;
}

/* The problem's arrays, in one allocation. */
typedef struct Arrays {
  double *x0, *results;
  const double** bounds;
  unsigned* sizes;
  int* columns; /* the gradient's columns; its rows are all 0, the first n of them */
  int* rows;
} Arrays;

static int allocate(Arrays* a, unsigned n) {
  static const double box[2] = {-2, 2};
  const size_t bytes = (size_t)n * (9 * sizeof(double) + sizeof(double*) + sizeof(unsigned) + 2 * sizeof(int));
  char* block = calloc(1, bytes);
  unsigned i;
  if (!block) return 0;
  a->x0 = (double*)block;
  a->results = a->x0 + n;
  a->bounds = (const double**)(a->results + 8 * (size_t)n);
  a->sizes = (unsigned*)(a->bounds + n);
  a->columns = (int*)(a->sizes + n);
  a->rows = a->columns + n;
  for (i = 0; i < n; ++i) {
    a->x0[i] = i % 2 == 0 ? -1.2 : 1.0;
    a->bounds[i] = box;
    a->sizes[i] = 2;
    a->columns[i] = (int)i;
  }
  return 1;
}

int main(int argc, char** argv) {
  const unsigned n = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 10) : 2000;
  const int analytic = argc <= 2 || strcmp(argv[2], "numerical") != 0;
  const char* budget = argc > 3 && strcmp(argv[3], "0") != 0 ? argv[3] : NULL;
  const char* limit = argc > 4 && strcmp(argv[4], "0") != 0 ? argv[4] : NULL;
  const char* technique = argc > 5 && strcmp(argv[5], "default") != 0 ? argv[5] : NULL;
  const char* memory = argc > 6 ? argv[6] : NULL;
  Run run = {0, 0, 0};
  Arrays a;
  double f[8] = {0}, seconds;
  int status = -100, count = 8, statuses[8], sSize = 8, xSize, fSize = 8;
  struct timespec t0, t1;
  struct rusage usage;
  QXOptSolverImpl* s;
  QXOptionsManagerImpl* o;
  if (n < 2) return 2;
  if (!allocate(&a, n)) return 3;
  run.n = n;
  xSize = 8 * (int)n;
  s = QXOptSolverNew(&run);
  o = QXOptSolverGetOptionsManager(s);
  if (technique) QXOptionsManagerSetOption(o, "QXOpt/Techniques", technique);
  if (memory) QXOptionsManagerSetOption(o, "/Adapters/DesignArchive/maximal_memory", memory);
  if (budget) QXOptionsManagerSetOption(o, "QXOpt/MaximumIterations", budget);
  if (limit) QXOptionsManagerSetOption(o, "QXOpt/TimeLimit", limit);
  if (!analytic) QXOptionsManagerSetOption(o, "QXOpt/DiffType", "Numerical");
  QXOptSolverSetVariables(s, n, a.x0, a.sizes, a.bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL);
  QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, (short)analytic, analytic ? n : 0u,
                          analytic ? a.rows : NULL, analytic ? a.columns : NULL, 0, 0, NULL, NULL, NULL, NULL);
  clock_gettime(CLOCK_MONOTONIC, &t0);
  QXOptSolverExecute(s, QXOptModeOptimization, NULL);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  seconds = (double)(t1.tv_sec - t0.tv_sec) + 1e-9 * (double)(t1.tv_nsec - t0.tv_nsec);
  QXOptSolverGetStatus(s, &status);
  if (!QXOptSolverGetResults(s, &count, statuses, &sSize, a.results, &xSize, f, &fSize, NULL, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL, NULL, NULL))
    count = 0;
  getrusage(RUSAGE_SELF, &usage);
  printf("%u  %s  %s  %s  %d  %ld  %ld  %d  %.17g  %ld  %.3f\n", n, analytic ? "analytic" : "numerical",
         technique ? technique : "default", budget ? budget : "default", status, run.values, run.gradients, count,
         count > 0 ? f[0] : -1.0, usage.ru_maxrss, seconds);
  if (status != 0) {
    char message[512];
    size_t length = sizeof message;
    if (QXOptSolverGetLastError(s, message, &length)) fprintf(stderr, "%s\n", message);
  }
  QXOptSolverFree(s);
  free(a.x0);
  return 0;
}

/* Our runner of the three-objective benchmark through the public C interface: DTLZ2 in n
   variables (f1 = (1 + g) cos(x0 pi/2) cos(x1 pi/2), f2 = (1 + g) cos(x0 pi/2) sin(x1 pi/2),
   f3 = (1 + g) sin(x0 pi/2), g = sum over i >= 2 of (x_i - 0.5)^2, on [0, 1]^n; the front is
   the unit sphere's octant), the defaults of "[MO]" (finite differences) at a front density.
   One row, then the objectives of the delivered designs of status 0 and 1:
     R  runner  method  problem  n  designs  values  ms  status
     P  runner  method  problem  f1  f2  f3
   dtlz2_anvil n density */
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static unsigned dimension;
static long values;

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  const double half = 1.5707963267948966;
  unsigned k, j, i;
  (void)userData;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double f[3], g = 0;
    int any = 0;
    for (i = 2; i < dimension; ++i) g += (x[i] - 0.5) * (x[i] - 0.5);
    f[0] = (1 + g) * cos(x[0] * half) * cos(x[1] * half);
    f[1] = (1 + g) * cos(x[0] * half) * sin(x[1] * half);
    f[2] = (1 + g) * sin(x[0] * half);
    for (j = 0; j < responseCount && j < 3; ++j)
      if (requested[(size_t)k * responseCount + j]) {
        responses[(size_t)k * responseCount + j] = f[j];
        returned[(size_t)k * responseCount + j] = 1;
        any = 1;
      }
    values += any;
  }
  return 1;
}

int main(int argc, char** argv) {
  static const double unit[2] = {0, 1};
  const double* bounds[64];
  const char* density = argc > 2 ? argv[2] : "10";
  struct timespec t0, t1;
  QXOptSolverImpl* s;
  QXOptionsManagerImpl* o;
  int status = -100, count = 0, i, *statuses;
  double* f;
  unsigned j;
  dimension = argc > 1 ? (unsigned)atoi(argv[1]) : 7;
  if (dimension < 2 || dimension > 64) return 2;
  for (j = 0; j < dimension; ++j) bounds[j] = unit;
  s = QXOptSolverNew(NULL);
  o = QXOptSolverGetOptionsManager(s);
  QXOptionsManagerSetOption(o, "QXOpt/Techniques", "[MO]");
  QXOptionsManagerSetOption(o, "QXOpt/FrontDensity", density);
  QXOptSolverSetVariables(s, dimension, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL);
  QXOptSolverSetResponses(s, evaluate, 3, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0, NULL, NULL, NULL,
                          NULL);
  clock_gettime(CLOCK_MONOTONIC, &t0);
  QXOptSolverExecute(s, QXOptModeOptimization, NULL);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  QXOptSolverGetStatus(s, &status);
  QXOptSolverGetResults(s, &count, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                        NULL, NULL);
  statuses = (int*)calloc((size_t)count + 1, sizeof(int));
  f = (double*)calloc(3 * (size_t)count + 1, sizeof(double));
  QXOptSolverGetResults(s, &count, statuses, NULL, NULL, NULL, f, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                        NULL, NULL);
  printf("R\tours-C\t[MO]/d%s\tDTLZ2-%u\t%u\t%d\t%ld\t%.1f\t%d\n", density, dimension, dimension, count, values,
         (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) * 1e-6, status);
  for (i = 0; i < count; ++i)
    if (statuses[i] == 0 || statuses[i] == 1)
      printf("P\tours-C\t[MO]/d%s\tDTLZ2-%u\t%.17g\t%.17g\t%.17g\n", density, dimension, f[3 * i], f[3 * i + 1],
             f[3 * i + 2]);
  free(statuses);
  free(f);
  QXOptSolverFree(s);
  return 0;
}

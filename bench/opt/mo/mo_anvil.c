/* Our runner of the two-objective benchmark through the public C interface: the global
   multi-objective optimizer ("QXOpt/MOPIsGlobal" = "True", "QXOpt/FrontDensity" = "10" (and 30),
   "QXOpt/GlobalPhaseIntensity" = "0") on the two quadratics, ZDT1 and ZDT2 (n = 5 and 10)
   and the quarter circle, with analytic gradients ("analytic") or finite differences
   ("numerical"; "analytic/dN" and "numerical/dN" set the front density N). It counts the points passed to the evaluate
   callback per kind (values of the objectives and constraints together, gradients) and reads from the Debug log the
   objective evaluations the optimizer spent on known designs ("Known designs evaluated
   again"). Per problem and method, one row of the median run, then the reported front of
   the last run:
     R  runner  method  problem  n  points  evaluations  gradient-evaluations  median-ms  status  again
     P  runner  method  problem  f1  f2
   mo_anvil [repetitions] [method or "all"] [problem...] */
#include "MOProblems.h"

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef struct Run {
  const MOProblem* p;
  long values, gradients, again;
} Run;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

static short log_callback(int level, const char* text, void* userData) {
  Run* run = (Run*)userData;
  const char* found = strstr(text, "Known designs evaluated again:  Nobj ");
  (void)level;
  if (found) run->again += atol(found + strlen("Known designs evaluated again:  Nobj "));
  return 1;
}

/* One row: f1, f2, the constraint (if any), the objective gradients densely row by row, the
   constraint gradient. */
static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Run* run = (Run*)userData;
  const MOProblem* p = run->p;
  const unsigned n = (unsigned)p->n, nc = (unsigned)p->nc;
  double values[2 + 1 + 2 * MO_MAX_DIM + MO_MAX_DIM];
  unsigned k, j;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    const short* q = requested + (size_t)k * responseCount;
    int wantValues = 0, wantGradients = 0;
    for (j = 0; j < responseCount; ++j) {
      if (j < 2 + nc)
        wantValues |= q[j];
      else
        wantGradients |= q[j];
    }
    if (wantValues) {
      mo_values(p, x, values);
      ++run->values;
    }
    if (wantGradients) {
      mo_gradients(p, x, values + 2 + nc, values + 2 + nc + 2 * n);
      ++run->gradients;
    }
    for (j = 0; j < responseCount && j < 2 + nc + 2 * n + nc * n; ++j)
      if (q[j]) responses[(size_t)k * responseCount + j] = values[j], returned[(size_t)k * responseCount + j] = 1;
  }
  return 1;
}

enum { kDesigns = 1024 };
static double xs[kDesigns * MO_MAX_DIM], fs[kDesigns * 2], cs[kDesigns];
static int statuses[kDesigns];

/* One solve; the reported feasible designs' objectives go to front (2 per design). */
static int solve(const MOProblem* p, int analytic, const char* density, Run* run, double* ms, int* status,
                 double* front) {
  static int rows[2 * MO_MAX_DIM], columns[2 * MO_MAX_DIM], crows[MO_MAX_DIM], ccolumns[MO_MAX_DIM];
  double lo[MO_MAX_DIM], hi[MO_MAX_DIM], x0[MO_MAX_DIM], pairs[MO_MAX_DIM][2];
  const double* bounds[MO_MAX_DIM];
  unsigned sizes[MO_MAX_DIM];
  static const double cl[] = {1}, cu[] = {1e30};
  int i, count = kDesigns, sSize = kDesigns, xSize = kDesigns * MO_MAX_DIM, fSize = kDesigns * 2, cSize = kDesigns,
         kept = 0;
  QXOptSolverImpl* s;
  QXOptionsManagerImpl* o;
  double t0;
  mo_box(p, lo, hi, x0);
  for (i = 0; i < p->n; ++i) {
    pairs[i][0] = lo[i];
    pairs[i][1] = hi[i];
    bounds[i] = pairs[i];
    sizes[i] = 2;
  }
  for (i = 0; i < 2 * p->n; ++i) rows[i] = i / p->n, columns[i] = i % p->n;
  for (i = 0; i < p->n; ++i) crows[i] = 0, ccolumns[i] = i;
  run->p = p;
  run->values = run->gradients = run->again = 0;
  s = QXOptSolverNew(run);
  o = QXOptSolverGetOptionsManager(s);
  QXOptionsManagerSetOption(o, "QXOpt/MOPIsGlobal", "True");
  QXOptionsManagerSetOption(o, "QXOpt/GlobalPhaseIntensity", "0");
  QXOptionsManagerSetOption(o, "QXOpt/FrontDensity", density);
  QXOptionsManagerSetOption(o, "QXOpt/LogLevel", "Debug");
  if (!analytic) QXOptionsManagerSetOption(o, "QXOpt/DiffType", "Numerical");
  QXOptSolverSetCallbacks(s, log_callback, NULL);
  QXOptSolverSetVariables(s, (unsigned)p->n, x0, sizes, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL);
  QXOptSolverSetResponses(s, evaluate, 2, (unsigned)p->nc, p->nc ? cl : NULL, p->nc ? cu : NULL, 0, NULL, NULL, NULL,
                          (short)analytic, analytic ? 2u * p->n : 0u, analytic ? rows : NULL, analytic ? columns : NULL,
                          (short)(analytic && p->nc), analytic && p->nc ? (unsigned)p->n : 0u,
                          analytic && p->nc ? crows : NULL, analytic && p->nc ? ccolumns : NULL, NULL, NULL);
  t0 = now_ms();
  QXOptSolverExecute(s, QXOptModeOptimization, NULL);
  *ms = now_ms() - t0;
  *status = -100;
  QXOptSolverGetStatus(s, status);
  if (!QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, fs, &fSize, cs, &cSize, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL, NULL) ||
      count > kDesigns)
    count = 0;
  for (i = 0; i < count; ++i)
    if (statuses[i] == 0 || statuses[i] == 1) {
      front[2 * kept] = fs[2 * i];
      front[2 * kept + 1] = fs[2 * i + 1];
      ++kept;
    }
  QXOptSolverFree(s);
  return kept;
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  static const char* const all[] = {"analytic", "numerical", "analytic/d30"};
  const int reps = argc > 1 ? atoi(argv[1]) : 3;
  const int one = argc > 2 && strcmp(argv[2], "all") != 0;
  const char* const* methods = one ? (const char* const*)argv + 2 : all;
  const int methodCount = one ? 1 : 3;
  static double front[kDesigns * 2];
  int pi, mi, r, k;
  for (pi = 0; pi < mo_problem_count; ++pi) {
    const MOProblem* p = &mo_problems[pi];
    int named = argc <= 3;
    for (k = 3; k < argc; ++k) named |= strcmp(argv[k], p->name) == 0;
    if (!named) continue;
    for (mi = 0; mi < methodCount; ++mi) {
      const int analytic = strncmp(methods[mi], "analytic", 8) == 0;
      const char* slash = strchr(methods[mi], '/');
      const char* density = slash && slash[1] == 'd' ? slash + 2 : "10";
      double times[64], ms;
      int status = -100, points = 0;
      Run run;
      for (r = 0; r < reps && r < 64; ++r) {
        points = solve(p, analytic, density, &run, &ms, &status, front);
        times[r] = ms;
      }
      qsort(times, (size_t)(r), sizeof times[0], by_value);
      printf("R\tours-C\t%s\t%s\t%d\t%d\t%ld\t%ld\t%.3f\t%d\t%ld\n", methods[mi], p->name, p->n, points, run.values,
             run.gradients, times[r / 2], status, run.again);
      for (k = 0; k < points; ++k)
        printf("P\tours-C\t%s\t%s\t%.17g\t%.17g\n", methods[mi], p->name, front[2 * k], front[2 * k + 1]);
    }
  }
  return 0;
}

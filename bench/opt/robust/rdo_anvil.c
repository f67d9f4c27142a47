/* Robust design runs of the benchmark through the C interface: one problem, evaluation limit
   and seed per run, one tab-separated row:
     runner  method  problem  limit  seed  success  user-evaluations  error  ms  status
   Problems (xi drawn by a fixed linear congruential stream of the seed, Box-Muller):
     MEAN:   min E[(x0 - xi)^2] + x1^2 on [-3, 3]^2, xi ~ N(1, 0.3^2); success: the best result
             within 0.05 of (1, 0) with its mean within 0.02 of 0.09;
     CHANCE: min x on [0, 10] with P(x + xi >= 1) >= 0.9, xi ~ N(0, 1); success: the smallest x
             not reported infeasible within 0.1 of 2.2815516;
     FRONT:  MEAN with the cheap second objective x1^2 + (x0 - 2)^2 (front density 2, samples
             of 5); success: every result within 0.05 of the segment x1 = 0, 1 <= x0 <= 2.
   error: the distance that decides success (the largest one for FRONT); user evaluations: the
   realisations asked of an expensive response (the larger count of CHANCE's two responses,
   which the run asks in separate calls).
     rdo_anvil PROBLEM LIMIT SEED */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "rdo_problems.h"

typedef struct {
  enum Kind kind;
  double mean, sigma;
  unsigned long long state;
  unsigned long asked[2];
} Run;

static short sample(unsigned count, double* buffer, unsigned dimension, void* userData) {
  Run* r = (Run*)userData;
  rdo_draw(&r->state, r->mean, r->sigma, count, dimension, buffer);
  return 1;
}

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Run* r = (Run*)userData;
  rdo_answer(r->kind, points, responses, requested, returned, count, width, responseCount, r->asked);
  return 1;
}

int main(int argc, char** argv) {
  static const double box[2] = {-3, 3}, line[2] = {0, 10};
  const double* bounds[2];
  Run r;
  unsigned n, nf, nc, hints, j;
  unsigned hr[6] = {0, 0, 1, 1, 1, 1};
  const char* hn[6] = {"@QXOpt/EvaluationCostType", "@QX/EvaluationLimit", "@QXOpt/EvaluationCostType",
                       "@QX/EvaluationLimit", "@QXOpt/ConstraintAlpha", "@QXOpt/ConstraintType"};
  const char* hv[6] = {"Expensive", NULL, "Expensive", NULL, "0.1", "ChanceConstraint"};
  const double lower[1] = {1.0}, upper[1] = {HUGE_VAL};
  QXOptSolverImpl* s;
  QXOptionsManagerImpl* o;
  struct timespec t0, t1;
  int count = 0, i, best = -1, status = -1, success = 0;
  int statuses[256];
  double x[512], f[512], fe[512], error = NAN, ms;
  if (argc != 4) {
    fprintf(stderr, "usage: rdo_anvil MEAN|CHANCE|FRONT LIMIT SEED\n");
    return 2;
  }
  memset(&r, 0, sizeof r);
  r.kind = !strcmp(argv[1], "CHANCE") ? CHANCE : !strcmp(argv[1], "FRONT") ? FRONT : MEAN;
  r.mean = r.kind == CHANCE ? 0 : 1;
  r.sigma = r.kind == CHANCE ? 1 : 0.3;
  r.state = 1000003ULL * (unsigned long long)atoi(argv[3]) + 12345ULL;
  n = r.kind == CHANCE ? 1 : 2, nf = r.kind == FRONT ? 2 : 1, nc = r.kind == CHANCE ? 1 : 0;
  hints = r.kind == CHANCE ? 6 : 2;
  hv[1] = hv[3] = argv[2];
  bounds[0] = bounds[1] = r.kind == CHANCE ? line : box;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  s = QXOptSolverNew(&r);
  o = QXOptSolverGetOptionsManager(s);
  QXOptionsManagerSetOption(o, "QXOpt/Deterministic", "True");
  if (r.kind == FRONT) {
    QXOptionsManagerSetOption(o, "/Algorithms/MOPOptimizer/front_density", "2");
    QXOptionsManagerSetOption(o, "/Algorithms/SolverRDO/sample_size_minimal", "5");
  }
  QXOptSolverSetVariables(s, n, NULL, NULL, bounds, 0, NULL, NULL, NULL, 1, sample, NULL, NULL);
  QXOptSolverSetResponses(s, evaluate, nf, nc, lower, upper, hints, hr, hn, hv, 0, 0, NULL, NULL, 0, 0, NULL, NULL,
                          NULL, NULL);
  QXOptSolverExecute(s, 0, NULL);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  ms = (double)(t1.tv_sec - t0.tv_sec) * 1e3 + (double)(t1.tv_nsec - t0.tv_nsec) / 1e6;
  QXOptSolverGetStatus(s, &status);
  QXOptSolverGetResults(s, &count, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                        NULL, NULL);
  if (count > 0 && count <= 256 &&
      QXOptSolverGetResults(s, &count, statuses, NULL, x, NULL, f, NULL, NULL, NULL, NULL, NULL, fe, NULL, NULL, NULL,
                            NULL, NULL)) {
    /* ANVIL_BENCH_RDO_RESULTS set: every reported design on stderr, in the reported order. */
    if (getenv("ANVIL_BENCH_RDO_RESULTS")) {
      for (i = 0; i < count; ++i) {
        fprintf(stderr, "result %d status %d x", i, statuses[i]);
        for (j = 0; j < n; ++j) fprintf(stderr, " %.6g", x[(size_t)i * n + j]);
        for (j = 0; j < nf; ++j) fprintf(stderr, " f %.6g %.6g", f[(size_t)i * nf + j], fe[(size_t)i * nf + j]);
        fputc('\n', stderr);
      }
    }
    if (r.kind == FRONT) {
      error = 0;
      for (i = 0; i < count; ++i) {
        const double x0 = x[2 * i], x1 = x[2 * i + 1];
        const double d0 = x0 < 1 ? 1 - x0 : x0 > 2 ? x0 - 2 : 0;
        error = fmax(error, sqrt(d0 * d0 + x1 * x1));
      }
      success = error <= 0.05;
    } else {
      for (i = 0; i < count; ++i)
        if ((r.kind == MEAN || statuses[i] != 2) && (best < 0 || f[i] < f[best])) best = i;
      if (best >= 0 && r.kind == MEAN) {
        error = hypot(x[2 * best] - 1, x[2 * best + 1]);
        success = fabs(x[2 * best] - 1) <= 0.05 && fabs(x[2 * best + 1]) <= 0.05 && fabs(f[best] - 0.09) <= 0.02;
      } else if (best >= 0) {
        error = fabs(x[best] - 2.2815516);
        success = error <= 0.1;
      }
    }
  }
  /* The user evaluations: the realisations of the expensive responses, the larger count of
     the two (FRONT's second objective is cheap and not counted). */
  printf("ours\tRDO\t%s\t%s\t%s\t%d\t%lu\t%.6g\t%.1f\t%d\n", argv[1], argv[2], argv[3], success,
         r.kind == CHANCE && r.asked[1] > r.asked[0] ? r.asked[1] : r.asked[0], error, ms, status);
  QXOptSolverFree(s);
  return 0;
}

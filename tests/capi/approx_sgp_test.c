/* Accuracy estimates of a sparse GP trained through the approximation builder, against
   the true errors and against a full GP of the same sample: Hartmann-6 on a 300-point Latin
   hypercube with 60 base points. Far fewer base points than points, so that most of the
   prior variance at a test point is beyond what the base points explain; an estimate that
   leaves that share out collapses to the noise level (well below the errors). */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "anvil/QXApprox.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "coverage.h"

enum { kPoints = 300, kInputs = 6, kTests = 1000 };

static uint64_t state = 88172645463325252ull + 7919;

static double uniform(void) { return coverage_uniform(&state); }

static double hartmann6(const double* x) {
  static const double a[4] = {1.0, 1.2, 3.0, 3.2};
  static const double A[4][6] = {
      {10, 3, 17, 3.5, 1.7, 8}, {0.05, 10, 17, 0.1, 8, 14}, {3, 3.5, 1.7, 10, 17, 8}, {17, 8, 0.05, 10, 0.1, 14}};
  static const double P[4][6] = {{.1312, .1696, .5569, .0124, .8283, .5886},
                                 {.2329, .4135, .8307, .3736, .1004, .9991},
                                 {.2348, .1451, .3522, .2883, .3047, .6650},
                                 {.4047, .8828, .8732, .5743, .1091, .0381}};
  double f = 0.0;
  int i, j;
  for (i = 0; i < 4; ++i) {
    double e = 0.0;
    for (j = 0; j < 6; ++j) e += A[i][j] * (x[j] - P[i][j]) * (x[j] - P[i][j]);
    f -= a[i] * exp(-e);
  }
  return f;
}

static int set_option(QXApproxBuilderAPI* b, const char* name, const char* value) {
  QXOptionsManagerImpl* m = NULL;
  return QXApproxBuilderAPIGetOptionsManager(b, &m) == 1 && QXOptionsManagerSetOption(m, name, value) == 1;
}

static struct QXApproxModelImpl* train(const char* technique, const double* x, const double* y) {
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  struct QXApproxModelImpl* model = NULL;
  if (set_option(b, "QXApprox/Technique", technique) && set_option(b, "QXApprox/AccuracyEvaluation", "on") &&
      set_option(b, "QXApprox/SGPNumberOfBasePoints", "60"))
    model = QXApproxBuilderAPIBuild(b, kPoints, kInputs, 1, x, kInputs, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL,
                                    0, 0, NULL, NULL, NULL);
  QXApproxBuilderAPIFree(b);
  return model;
}

static void answer(const void* model, const double* x, double* f, double* ae) {
  CHECK_EQ_INT(QXApproxModelCalcF((const struct QXApproxModelImpl*)model, x, 1, f, 1, NULL), 1);
  CHECK_EQ_INT(QXApproxModelCalcAE((const struct QXApproxModelImpl*)model, x, 1, ae, 1, NULL), 1);
}

static struct Coverage coverage(const struct QXApproxModelImpl* model, const double* tests) {
  return coverage_of(model, answer, hartmann6, tests, kTests, kInputs);
}

int main(void) {
  static double x[kPoints * kInputs], y[kPoints], tests[kTests * kInputs];
  int perm[kPoints];
  int i, j;
  struct QXApproxModelImpl *sparse, *full;
  /* The Latin hypercube: one point per stratum of every input, strata in random order. */
  for (j = 0; j < kInputs; ++j) {
    for (i = 0; i < kPoints; ++i) perm[i] = i;
    for (i = kPoints - 1; i > 0; --i) {
      const int k = (int)(uniform() * (i + 1));
      const int t = perm[i];
      perm[i] = perm[k];
      perm[k] = t;
    }
    for (i = 0; i < kPoints; ++i) x[i * kInputs + j] = (perm[i] + uniform()) / kPoints;
  }
  for (i = 0; i < kPoints; ++i) y[i] = hartmann6(x + i * kInputs);
  for (i = 0; i < kTests * kInputs; ++i) tests[i] = uniform();

  sparse = train("SGP", x, y);
  full = train("GP", x, y);
  CHECK(sparse != NULL);
  CHECK(full != NULL);
  if (sparse && full) {
    const struct Coverage s = coverage(sparse, tests), g = coverage(full, tests);
    coverage_print("sparse:", s);
    coverage_print("full:", g);
    /* About as honest as the full GP: the sparse model's errors are larger, and so are
       its estimates. */
    CHECK(s.one > g.one - 0.2);
    CHECK(s.two > g.two - 0.15);
    CHECK(s.one > 0.5);
    CHECK(s.estimate > 0.5 * s.error);
    CHECK(s.estimate < 3.0 * s.error);
  }
  if (sparse) {
    /* A copy that exports numbers of reduced precision is the same sparse model: the same
       values and estimates at every test point, bit for bit. */
    struct QXApproxModelImpl* reduced = QXApproxModelReduceExportedModelSize(sparse, NULL);
    int differing = 0;
    CHECK(reduced != NULL);
    for (i = 0; reduced && i < kTests; ++i) {
      double f[2], ae[2];
      answer(sparse, tests + i * kInputs, &f[0], &ae[0]);
      answer(reduced, tests + i * kInputs, &f[1], &ae[1]);
      if (f[0] != f[1] || ae[0] != ae[1]) {
        if (!differing)
          fprintf(stderr, "  point %d: value %.17g, estimate %.17g; copy %.17g, %.17g\n", i, f[0], ae[0], f[1], ae[1]);
        ++differing;
      }
    }
    CHECK_EQ_INT(0, differing);
    if (reduced) QXApproxModelFree(reduced, NULL);
  }
  if (sparse) QXApproxModelFree(sparse, NULL);
  if (full) QXApproxModelFree(full, NULL);
  return check_summary();
}

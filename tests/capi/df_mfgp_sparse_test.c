/* Accuracy estimates of a sparse multi-fidelity GP trained through the data-fusion builder,
   against the true errors and against the dense model of the same samples: the Currin pair
   (two inputs), 160 low- and 30 high-fidelity points, with a total of 90 base points, so
   that the low-fidelity level keeps 60 of its points exact and the rest enters the sparse
   form. The sparse model's estimate counts the prior variance its base values leave
   unexplained and the posterior variance of what they carry; its coverage stays near the
   dense model's. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "anvil/QXDF.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "coverage.h"

enum { kInputs = 2, kLow = 160, kHigh = 30, kTests = 1000 };

static uint64_t state = 88172645463325252ull + 104729;

static double uniform(void) { return coverage_uniform(&state); }

static double currin(double a, double b) {
  const double t = b > 0.0 ? 1.0 - exp(-1.0 / (2.0 * b)) : 1.0;
  return t * (2300.0 * a * a * a + 1900.0 * a * a + 2092.0 * a + 60.0) /
         (100.0 * a * a * a + 500.0 * a * a + 4.0 * a + 20.0);
}

static double high(const double* x) { return currin(x[0], x[1]); }

static double low(const double* x) {
  const double a = x[0], b = x[1], h = 0.05, below = b - h > 0.0 ? b - h : 0.0;
  return 0.25 * (currin(a + h, b + h) + currin(a + h, below) + currin(a - h, b + h) + currin(a - h, below));
}

static struct QXDFModelImpl* train(const char* total, const double* xl, const double* yl, const double* xh,
                                   const double* yh) {
  QXDFBuilderAPI* b = QXDFBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* m = NULL;
  struct QXDFModelImpl* model = NULL;
  _QXDFSample s[2] = {{kLow, xl, kInputs, 1, yl, 1, 1, NULL, 0, NULL, 0, 0},
                      {kHigh, xh, kInputs, 1, yh, 1, 1, NULL, 0, NULL, 0, 0}};
  if (QXDFBuilderAPIGetOptionsManager(b, &m) == 1 && QXOptionsManagerSetOption(m, "QXDF/Technique", "MFGP") == 1 &&
      QXOptionsManagerSetOption(m, "QXDF/AccuracyEvaluation", "True") == 1 &&
      (!total || QXOptionsManagerSetOption(m, "/MFGP/TotalNumberOfBasePoints", total) == 1))
    model = QXDFBuilderAPIBuildBySample(b, kInputs, 1, 2, s, NULL, NULL, NULL);
  QXDFBuilderAPIFree(b);
  return model;
}

static void answer(const void* model, const double* x, double* f, double* ae) {
  CHECK_EQ_INT(QXDFModelCalcF((const struct QXDFModelImpl*)model, x, 1, f, 1, NULL), 1);
  CHECK_EQ_INT(QXDFModelCalcAE((const struct QXDFModelImpl*)model, x, 1, ae, 1, NULL), 1);
}

static struct Coverage coverage(const struct QXDFModelImpl* model, const double* tests) {
  return coverage_of(model, answer, high, tests, kTests, kInputs);
}

int main(void) {
  static double xl[kLow * kInputs], yl[kLow], xh[kHigh * kInputs], yh[kHigh], tests[kTests * kInputs];
  int i;
  struct QXDFModelImpl *sparse, *dense;
  for (i = 0; i < kLow * kInputs; ++i) xl[i] = uniform();
  for (i = 0; i < kHigh * kInputs; ++i) xh[i] = uniform();
  for (i = 0; i < kTests * kInputs; ++i) tests[i] = uniform();
  for (i = 0; i < kLow; ++i) yl[i] = low(xl + i * kInputs);
  for (i = 0; i < kHigh; ++i) yh[i] = high(xh + i * kInputs);

  sparse = train("90", xl, yl, xh, yh);
  dense = train(NULL, xl, yl, xh, yh);
  CHECK(sparse != NULL);
  CHECK(dense != NULL);
  if (sparse && dense) {
    const struct Coverage s = coverage(sparse, tests), g = coverage(dense, tests);
    coverage_print("sparse:", s);
    coverage_print("dense:", g);
    /* About as honest as the dense model: the sparse model's errors are larger, and so are
       its estimates. */
    CHECK(s.one > g.one - 0.1);
    CHECK(s.two > 0.9);
    CHECK(s.estimate > 0.5 * s.error);
    CHECK(s.estimate < 3.0 * s.error);
  }
  if (sparse) QXDFModelFree(sparse, NULL);
  if (dense) QXDFModelFree(dense, NULL);
  return check_summary();
}

// The dense posterior of the co-kriging calculator: its weights solve the joint system of
// the coarse and the fine observations (built here point by point and solved in long
// double), with and without a coarse trend and a regularized fine block; a singular coarse
// covariance raises the noise until the factorization succeeds, and a noise that cannot
// grow fails to converge.

#include "tarn/gp/multifidelity/CoGPCalculator.h"

#include "tarn/gp/multifidelity/CoGPTestSupport.h"

#include "linalg/Exceptions.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "tarn/model/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using testing::jointCovariance;
using testing::LongMatrix;
using testing::pair;
using testing::solve;

void expectWeightsSolveTheJointSystem(const CoGPCalculator& c, double tolerance) {
  const int64_t nc = c.coarseModel->trainPoints.rows, nf = c.differenceModel->trainPoints.rows;
  for (int64_t j = 0; j < 2; ++j) {
    std::vector<long double> y;
    for (int64_t i = 0; i < nc; ++i) y.push_back(c.coarseModel->trainValues(j, i));
    for (int64_t i = 0; i < nf; ++i) y.push_back(c.differenceModel->trainValues(j, i));
    const std::vector<long double> expected = solve(jointCovariance(c, j), y);
    long double largest = 0;
    for (long double v : expected) largest = std::max(largest, std::fabs(v));
    for (int64_t i = 0; i < nc + nf; ++i) {
      const double got = i < nc ? c.coarseModel->posteriorAlpha(i, j) : c.differenceModel->posteriorAlpha(i - nc, j);
      EXPECT_NEAR(got, static_cast<double>(expected[static_cast<size_t>(i)]), tolerance * static_cast<double>(largest))
          << "output " << j << " point " << i;
    }
  }
}

// The residual of the weights in the joint system, against the size of its terms: for a
// nearly singular system, whose weights are not determined to many digits.
void expectSmallResidual(const CoGPCalculator& c, double tolerance) {
  const int64_t nc = c.coarseModel->trainPoints.rows, nf = c.differenceModel->trainPoints.rows;
  for (int64_t j = 0; j < 2; ++j) {
    const LongMatrix K = jointCovariance(c, j);
    for (int64_t a = 0; a < nc + nf; ++a) {
      long double sum = 0, size = 0;
      for (int64_t b = 0; b < nc + nf; ++b) {
        const double w = b < nc ? c.coarseModel->posteriorAlpha(b, j) : c.differenceModel->posteriorAlpha(b - nc, j);
        ASSERT_TRUE(std::isfinite(w));
        sum += K[a][b] * w;
        size += std::fabs(K[a][b] * w);
      }
      const double y = a < nc ? c.coarseModel->trainValues(j, a) : c.differenceModel->trainValues(j, a - nc);
      EXPECT_LE(std::fabs(static_cast<double>(sum) - y), tolerance * static_cast<double>(size) + 1e-12)
          << "output " << j << " row " << a;
    }
  }
}

TEST(CoGPPosteriorTest, DenseWeightsSolveTheJointSystem) {
  const int trend = LinearTrendFunction::kConstantTerm | LinearTrendFunction::kLinearTerms;
  // A coarse trend, a difference trend (kinds 10 * trend), both.
  for (const int kinds : {0, trend, 10 * trend, 11 * trend})
    for (const bool regularize : {false, true}) {
      CoGPCalculator c = pair(kinds % (10 * trend), regularize, kinds >= 10 * trend ? trend : 0);
      c.calculateDensePosteriorParameters(true, true);
      ASSERT_EQ(c.coarseModel->posteriorAlpha.rows, 9);
      ASSERT_EQ(c.differenceModel->posteriorAlpha.rows, 5);
      ASSERT_EQ(c.posteriorFactors.size(), 2u);
      SCOPED_TRACE(::testing::Message() << "trend " << kinds << " regularized " << regularize);
      expectWeightsSolveTheJointSystem(c, 1e-9);
      // The stored factor reproduces the joint covariance: L L^T = K.
      const LongMatrix K = jointCovariance(c, 1);
      const CoGPCalculator::BlockLTMatrix& L = c.posteriorFactors[1];
      const auto entry = [&](int64_t a, int64_t b) -> double {
        if (a < 9) return b < 9 ? L.L00(a, b) : 0.0;
        return b < 9 ? L.L10(b, a - 9) : L.L11(a - 9, b - 9);
      };
      for (int64_t a = 0; a < 14; ++a)
        for (int64_t b = 0; b <= a; ++b) {
          long double sum = 0;
          for (int64_t k = 0; k <= b; ++k) sum += static_cast<long double>(entry(a, k)) * entry(b, k);
          EXPECT_NEAR(static_cast<double>(sum), static_cast<double>(K[a][b]), 1e-10) << a << "," << b;
        }
    }
}

TEST(CoGPPosteriorTest, ASingularCoarseCovarianceRaisesTheNoise) {
  CoGPCalculator c = pair(0, false);
  GPCalculator& coarse = *c.coarseModel;
  for (int64_t k = 0; k < coarse.trainPoints.cols; ++k) coarse.trainPoints(1, k) = coarse.trainPoints(0, k);
  coarse.covarianceParameters.logNoiseStd = 0.5 * std::log(1e-20);
  c.differenceModel->covarianceParameters.logNoiseStd = 0.5 * std::log(1e-6);
  const double coarseBefore = coarse.covarianceParameters.logNoiseStd;
  const double fineBefore = c.differenceModel->covarianceParameters.logNoiseStd;
  c.calculateDensePosteriorParameters(true, false);
  const double step = 0.5 * std::log(1.2);
  const double raises = (coarse.covarianceParameters.logNoiseStd - coarseBefore) / step;
  EXPECT_GT(raises, 0.5);
  EXPECT_NEAR(raises, std::round(raises), 1e-6);
  EXPECT_NEAR(c.differenceModel->covarianceParameters.logNoiseStd - fineBefore, std::round(raises) * step, 1e-9);
  EXPECT_TRUE(c.posteriorFactors.empty());
  // Every output was redone with the final noise.
  expectSmallResidual(c, 1e-12);

  // With the fine block regularized by the coarse noise, only the coarse noise grows.
  CoGPCalculator r = pair(0, true);
  for (int64_t k = 0; k < r.coarseModel->trainPoints.cols; ++k)
    r.coarseModel->trainPoints(1, k) = r.coarseModel->trainPoints(0, k);
  r.coarseModel->covarianceParameters.logNoiseStd = 0.5 * std::log(1e-20);
  const double fine = r.differenceModel->covarianceParameters.logNoiseStd;
  r.calculateDensePosteriorParameters(true, false);
  EXPECT_GT(r.coarseModel->covarianceParameters.logNoiseStd, 0.5 * std::log(1e-20));
  EXPECT_EQ(r.differenceModel->covarianceParameters.logNoiseStd, fine);
  // Every output was redone with the final noise: the weights are those of a computation
  // that starts from it.
  CoGPCalculator fresh = pair(0, true);
  for (int64_t k = 0; k < fresh.coarseModel->trainPoints.cols; ++k)
    fresh.coarseModel->trainPoints(1, k) = fresh.coarseModel->trainPoints(0, k);
  fresh.coarseModel->covarianceParameters.logNoiseStd = r.coarseModel->covarianceParameters.logNoiseStd;
  fresh.calculateDensePosteriorParameters(true, false);
  EXPECT_EQ(fresh.coarseModel->covarianceParameters.logNoiseStd, r.coarseModel->covarianceParameters.logNoiseStd);
  for (int64_t j = 0; j < 2; ++j) {
    for (int64_t i = 0; i < 9; ++i)
      EXPECT_EQ(fresh.coarseModel->posteriorAlpha(i, j), r.coarseModel->posteriorAlpha(i, j));
    for (int64_t i = 0; i < 5; ++i)
      EXPECT_EQ(fresh.differenceModel->posteriorAlpha(i, j), r.differenceModel->posteriorAlpha(i, j));
  }

  // A noise of zero cannot grow: the computation fails to converge instead of looping.
  CoGPCalculator z = pair(0, true);
  for (int64_t k = 0; k < z.coarseModel->trainPoints.cols; ++k)
    z.coarseModel->trainPoints(1, k) = z.coarseModel->trainPoints(0, k);
  z.coarseModel->covarianceParameters.logNoiseStd = -std::numeric_limits<double>::infinity();
  EXPECT_THROW(z.calculateDensePosteriorParameters(true, false), linalg::FailedToConverge);
}

TEST(CoGPPosteriorTest, WeightedAverages) {
  Matrix A(2, 3), B(3, 2);
  for (int64_t i = 0; i < 2; ++i)
    for (int64_t k = 0; k < 3; ++k) {
      A(i, k) = 1.0 + i + 10.0 * k;
      B(k, i) = -2.0 * (i + 1) + k;
    }
  Matrix out(2, 3);
  CoGPCalculator::weightedMatrixAverage(false, 1.0, A, true, 3.0, B, out);
  for (int64_t i = 0; i < 2; ++i)
    for (int64_t k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(out(i, k), 0.25 * A(i, k) + 0.75 * B(k, i));
  CoGPCalculator::weightedMatrixAverage(false, 2.0, A, true, 0.0, B, out);
  EXPECT_EQ(out(1, 2), A(1, 2));
  CoGPCalculator::weightedMatrixAverage(false, 0.0, A, true, 2.0, B, out);
  EXPECT_EQ(out(1, 2), B(2, 1));
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

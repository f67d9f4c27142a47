// The leave-one-out criterion against explicit refits without each point: RMS, maximum
// and quantile, pooled or aggregated over outputs, the training residual, and a duplicate
// point merged into its twin with the weight its spread gives.

#include "linalg/TestSupport.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/training/LikelihoodEvaluator.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "tarn/train/framework/ProgressCallback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using linalg::Vector;
using LD = long double;
using statistics::StatisticsType;

struct Fixture {
  GPCalculator model{GPCalculator::Wlp};
  toolbox::options::OptionsMap options;
  linalg::MatrixCache cache;
  TrainCovarianceFunctionParameters p;

  Fixture(int64_t n, int64_t m) {
    model.inputNormalizer.reset(StdDataNormalizer::fromStatistics(Vector(2, 0.0), Vector(2, 1.0)));
    model.trainPoints = linalg::testing::randomMatrix(n, 2, 31);
    model.trainValues = linalg::testing::randomMatrix(m, n, 32);
    p.inputwiseParameters = Vector(2, 0.3);
    p.power = 2.0;
    p.logCovarianceMagnitude = Vector(m, 0.0);
    p.logNoiseStd = -2.0;
    p.logUnknownNoiseStd = -2.0;
  }
  LikelihoodEvaluator evaluator() { return LikelihoodEvaluator(model, options, nullptr, &cache, false); }

  // The covariance of points i and j with the diagonal terms.
  LD covariance(int64_t i, int64_t j, bool diagonal) const {
    std::unique_ptr<CovarianceCalculator> k(model.createCovarianceCalculator(p));
    LD c = k->calc(model.trainPoints.rowPtr(i), 1, model.trainPoints.rowPtr(j), 1);
    if (diagonal && i == j) c += std::exp(2.0L * p.logNoiseStd);
    return c;
  }

  // Solves C x = b over the listed points by Gaussian elimination in long double.
  std::vector<LD> solve(const std::vector<int64_t>& points, std::vector<LD> b) const {
    const std::size_t n = points.size();
    std::vector<std::vector<LD>> C(n, std::vector<LD>(n));
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t c = 0; c < n; ++c) C[a][c] = covariance(points[a], points[c], true);
    for (std::size_t k = 0; k < n; ++k)
      for (std::size_t i = k + 1; i < n; ++i) {
        const LD f = C[i][k] / C[k][k];
        for (std::size_t j = k; j < n; ++j) C[i][j] -= f * C[k][j];
        b[i] -= f * b[k];
      }
    std::vector<LD> x(n);
    for (std::size_t i = n; i-- > 0;) {
      LD s = b[i];
      for (std::size_t j = i + 1; j < n; ++j) s -= C[i][j] * x[j];
      x[i] = s / C[i][i];
    }
    return x;
  }

  // |y_g - mean of the GP refitted without point g| for each listed point, targets y.
  Vector refitErrors(const std::vector<int64_t>& points, const std::vector<LD>& y) const {
    Vector e(static_cast<int64_t>(points.size()));
    for (std::size_t g = 0; g < points.size(); ++g) {
      std::vector<int64_t> others;
      std::vector<LD> rest;
      for (std::size_t i = 0; i < points.size(); ++i)
        if (i != g) {
          others.push_back(points[i]);
          rest.push_back(y[i]);
        }
      const auto a = solve(others, rest);
      LD mean = 0;
      for (std::size_t i = 0; i < others.size(); ++i) mean += covariance(points[g], others[i], false) * a[i];
      e[static_cast<int64_t>(g)] = static_cast<double>(std::fabs(y[g] - mean));
    }
    return e;
  }

  std::vector<LD> outputs(int64_t j) const {
    std::vector<LD> y;
    for (int64_t i = 0; i < model.trainValues.cols; ++i) y.push_back(model.trainValues(j, i));
    return y;
  }
};

std::vector<int64_t> allPoints(int64_t n) {
  std::vector<int64_t> r;
  for (int64_t i = 0; i < n; ++i) r.push_back(i);
  return r;
}

Vector join(const Vector& a, const Vector& b) {
  Vector r(a.size + b.size);
  for (int64_t i = 0; i < a.size; ++i) r[i] = a[i];
  for (int64_t i = 0; i < b.size; ++i) r[a.size + i] = b[i];
  return r;
}

TEST(LeaveOneOutCriterion, AgreesWithExplicitRefits) {
  const int64_t n = 10;
  Fixture F(n, 2);
  const auto e = F.evaluator();
  const Vector e0 = F.refitErrors(allPoints(n), F.outputs(0)), e1 = F.refitErrors(allPoints(n), F.outputs(1));
  const Vector both = join(e0, e1);
  auto statistic = [](StatisticsType kind, const Vector& v) {
    return calculateVectorStatistic(kind, v, Vector()).first;
  };

  struct Case {
    int32_t errorKind, aggregateKind;
    double want;
  };
  const double rms0 = statistic(StatisticsType::RMS, e0), rms1 = statistic(StatisticsType::RMS, e1);
  LD squares = 0;
  for (int64_t i = 0; i < both.size; ++i) squares += static_cast<LD>(both[i]) * both[i];
  const Case cases[] = {
      {3, 3, static_cast<double>(std::sqrt(squares / both.size))},  // pooled RMS
      {1, 1, std::max(statistic(StatisticsType::Max, e0), statistic(StatisticsType::Max, e1))},
      {6, 6, statistic(static_cast<StatisticsType>(6), both)},
      {3, 2, (rms0 + rms1) / 2},  // per-output RMS, their mean weighted by equal counts
  };
  for (const auto& c : cases) {
    Vector perOutput;
    EXPECT_NEAR(e.computeCrossValidationError(F.p, nullptr, c.errorKind, c.aggregateKind, &perOutput), c.want, 1e-10)
        << c.errorKind << " " << c.aggregateKind;
    ASSERT_EQ(perOutput.size, 2);
    if (c.errorKind == 3) {
      EXPECT_NEAR(perOutput[0], rms0, 1e-10);
      EXPECT_NEAR(perOutput[1], rms1, 1e-10);
    }
  }

  // The training residual of the full fit, without the diagonal terms.
  double trainingError = 0;
  e.computeCrossValidationError(F.p, &trainingError, 3, 3, nullptr);
  LD sum = 0;
  for (int64_t j = 0; j < 2; ++j) {
    const auto alpha = F.solve(allPoints(n), F.outputs(j));
    for (int64_t i = 0; i < n; ++i) {
      LD r = F.model.trainValues(j, i);
      for (int64_t k = 0; k < n; ++k) r -= F.covariance(i, k, false) * alpha[static_cast<std::size_t>(k)];
      sum += std::fabs(r);
    }
  }
  EXPECT_NEAR(trainingError, static_cast<double>(sum / (2 * n)), 1e-10);
}

TEST(LeaveOneOutCriterion, ADuplicateJoinsItsTwin) {
  // Point 6 repeats point 0 with another output; no diagonal terms: rank 6 of 7.
  Fixture F(7, 1);
  for (int64_t j = 0; j < 2; ++j) F.model.trainPoints(6, j) = F.model.trainPoints(0, j);
  F.model.trainValues(0, 6) = F.model.trainValues(0, 0) + 0.8;
  F.p.logNoiseStd = -std::numeric_limits<double>::infinity();
  const auto e = F.evaluator();

  std::vector<LD> y = F.outputs(0);
  const LD twin = (y[0] + y[6]) / 2;
  y.resize(6);
  y[0] = twin;
  const Vector errors = F.refitErrors(allPoints(6), y);
  // The spread of the pair raises the twin's deviation to |y6 - y0| / sqrt 2; its weight is
  // 2 Phi(-u / s) with s = 6^(-1/2); every other point has weight 2 Phi(0) = 1.
  const double u = 0.8 / std::sqrt(2.0), s = std::pow(6.0, -0.5);
  Vector weights(6, 1.0);
  weights[0] = std::erfc(u / s / std::sqrt(2.0));
  // The output's value is weighted; pooled over the outputs the errors count alike.
  Vector perOutput;
  const double pooled = e.computeCrossValidationError(F.p, nullptr, 3, 3, &perOutput);
  EXPECT_NEAR(perOutput[0], calculateVectorStatistic(StatisticsType::RMS, errors, weights).first, 1e-9);
  EXPECT_NEAR(pooled, calculateVectorStatistic(StatisticsType::RMS, errors, Vector()).first, 1e-9);
  EXPECT_NE(perOutput[0], pooled);
}

TEST(LeaveOneOutCriterion, InadmissibleParameters) {
  Fixture F(5, 1);
  F.p.logNoiseStd = 51;
  double trainingError = 0;
  Vector perOutput;
  EXPECT_TRUE(std::isnan(F.evaluator().computeCrossValidationError(F.p, &trainingError, 3, 3, &perOutput)));
  EXPECT_TRUE(std::isnan(trainingError));
  ASSERT_EQ(perOutput.size, 1);
  EXPECT_TRUE(std::isnan(perOutput[0]));
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

#pragma once
// What the multi-fidelity tests share: ladders of hand-made levels (two inputs, two
// outputs), their sparse forms, and the model's joint covariance, mean and variance
// computed point by point in long double from the recursive definition, solved by Gaussian
// elimination; levels may carry a linear trend.

#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "tarn/gp/multifidelity/CoGPTestSupport.h"
#include "tarn/gp/multifidelity/MFGPCalculator.h"

#include <cmath>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace testing {

// The level of a trained GP (its points, values, parameters and output normalizer).
inline MFGPCalculator::LevelData levelOf(const GPCalculator& g) {
  MFGPCalculator::LevelData level;
  level.covarianceType = g.covarianceFunctionType;
  level.covarianceParameters = g.covarianceParameters;
  level.trainPoints = g.trainPoints;
  level.trainValues = g.trainValues;
  level.outputNormalizer = g.outputNormalizer;
  return level;
}

// L levels of the given point counts; rho {0.8, -0.5} between consecutive levels, the
// posterior computed.
inline MFGPCalculator ladder(const std::vector<int64_t>& points, bool posterior = true) {
  MFGPCalculator c;
  for (size_t l = 0; l < points.size(); ++l) {
    const std::shared_ptr<GPCalculator> g = gp(11 + l, points[l], 0);
    if (l == 0) c.inputNormalizer = g->inputNormalizer;
    MFGPCalculator::LevelData level = levelOf(*g);
    level.covarianceParameters.logCovarianceMagnitude[0] += 0.2 * static_cast<double>(l);
    level.covarianceParameters.inputwiseParameters[0] += 0.3 * static_cast<double>(l);
    if (l + 1 < points.size()) level.coarseCoefficient = model::testing::vec({0.8, -0.5});
    c.levels.push_back(level);
  }
  if (posterior) c.calculatePosteriorParameters();
  return c;
}

// Gives level l a linear trend (constant and one slope per used input) of log magnitudes
// logTau per output and covariance scale c; the posterior is computed again.
inline void addLinearTrend(MFGPCalculator& c, size_t l, const std::vector<double>& logTau, double scale) {
  MFGPCalculator::LevelData& level = c.levels[l];
  level.trendFunction.reset(LinearTrendFunction::create(
      c.inputNormalizer, LinearTrendFunction::kConstantTerm | LinearTrendFunction::kLinearTerms));
  level.trendCovarianceScale = scale;
  level.covarianceParameters.logTrendMagnitude = linalg::Vector(static_cast<int64_t>(logTau.size()));
  for (size_t o = 0; o < logTau.size(); ++o) level.covarianceParameters.logTrendMagnitude[int64_t(o)] = logTau[o];
  c.calculatePosteriorParameters();
}

// Moves the last `moved` points of level l into its sparse data.
inline void sparsify(MFGPCalculator& c, size_t l, int64_t moved) {
  MFGPCalculator::LevelData& level = c.levels[l];
  const int64_t n = level.trainPoints.rows, k = n - moved;
  auto data = std::make_shared<MFGPCalculator::SparseModelData>();
  data->samplePoints = level.trainPoints.subarray(k, n - 1, 0, level.trainPoints.cols - 1).clone();
  data->sampleValues = level.trainValues.subarray(0, level.trainValues.rows - 1, k, n - 1).clone();
  level.trainPoints = level.trainPoints.subarray(0, k - 1, 0, level.trainPoints.cols - 1).clone();
  level.trainValues = level.trainValues.subarray(0, level.trainValues.rows - 1, 0, k - 1).clone();
  level.sparseData = data;
}

struct Reference {
  const MFGPCalculator& c;
  int64_t o;
  std::vector<long double> s, t, rho;
  long double S = 0;
  std::vector<std::unique_ptr<CovarianceCalculator>> K;
  // Every training value: level and point.
  std::vector<std::pair<int64_t, const double*>> values;
  std::vector<long double> y;
  // Per value the variance added on the diagonal.
  std::vector<long double> diagonal;

  Reference(const MFGPCalculator& calc, int64_t output, bool sparseSamples = true) : c(calc), o(output) {
    const int64_t L = c.levelCount();
    for (int64_t k = 0; k < L; ++k) {
      const auto& level = c.levels[size_t(k)];
      s.push_back(std::exp(2.0L * level.covarianceParameters.logCovarianceMagnitude[o]));
      t.push_back(level.trendFunction ? std::exp(2.0L * level.covarianceParameters.logTrendMagnitude[o]) : 0.0L);
      S += s.back() + t.back();
      rho.push_back(k + 1 < L ? c.levels[size_t(k)].coarseCoefficient[o] : 1.0L);
      K.emplace_back(c.createCovarianceCalculator(uint64_t(k)));
    }
    for (long double& v : s) v /= S;
    for (long double& v : t) v /= S;
    for (int64_t l = 0; l < L; ++l) {
      const auto& level = c.levels[size_t(l)];
      // The level's own regularization, or the nearest lower level's when it has none.
      long double r = 0;
      for (int64_t q = l; q >= 0 && r == 0; --q)
        r = std::exp(2.0L * c.levels[size_t(q)].covarianceParameters.logNoiseStd) * (s[size_t(q)] + t[size_t(q)]);
      for (int64_t i = 0; i < level.trainPoints.rows; ++i) {
        values.emplace_back(l, level.trainPoints.rowPtr(i));
        y.push_back(level.trainValues(o, i));
        diagonal.push_back(r);
      }
      if (sparseSamples && level.sparseData)
        for (int64_t i = 0; i < level.sparseData->samplePoints.rows; ++i) {
          values.emplace_back(l, level.sparseData->samplePoints.rowPtr(i));
          y.push_back(level.sparseData->sampleValues(o, i));
          diagonal.push_back(std::exp(2.0L * level.covarianceParameters.logNoiseStd) * s[size_t(l)]);
        }
    }
  }
  long double P(int64_t a, int64_t b) const {
    long double p = 1;
    for (int64_t l = a; l < b; ++l) p *= rho[size_t(l)];
    return p;
  }
  // Level k's trend covariance c_k h_k(x) . h_k(x') at normalized points.
  long double trendCov(int64_t k, const double* x, const double* xp) const {
    const auto& level = c.levels[size_t(k)];
    if (!level.trendFunction) return 0;
    const int64_t D = c.inputNormalizer->size(), r = level.trendFunction->sizeF();
    std::vector<double> u(static_cast<size_t>(D)), up(static_cast<size_t>(D)), h(static_cast<size_t>(r)),
        hp(static_cast<size_t>(r));
    c.inputNormalizer->reverse(x, 1, u.data(), 1);
    c.inputNormalizer->reverse(xp, 1, up.data(), 1);
    level.trendFunction->calc(u.data(), 1, h.data(), 1, nullptr, 0, GradientXMajor);
    level.trendFunction->calc(up.data(), 1, hp.data(), 1, nullptr, 0, GradientXMajor);
    long double v = 0;
    for (int64_t q = 0; q < r; ++q) v += static_cast<long double>(h[size_t(q)]) * hp[size_t(q)];
    return level.trendCovarianceScale * v;
  }
  // The covariance of u_a at x and u_b at x'.
  long double cov(int64_t a, const double* x, int64_t b, const double* xp) const {
    long double v = 0;
    for (int64_t k = 0; k <= std::min(a, b); ++k)
      v += P(k, a) * P(k, b) * (s[size_t(k)] * K[size_t(k)]->calc(x, 1, xp, 1) + t[size_t(k)] * trendCov(k, x, xp));
    return v;
  }
  LongMatrix joint() const {
    const size_t n = values.size();
    LongMatrix A(n, std::vector<long double>(n));
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j)
        A[i][j] =
            cov(values[i].first, values[i].second, values[j].first, values[j].second) + (i == j ? diagonal[i] : 0);
    return A;
  }
  // Normalized posterior mean and variance (without regularization) of the top level at z.
  void posterior(const double* z, long double& mean, long double& variance) const {
    const int64_t top = c.levelCount() - 1;
    std::vector<long double> k;
    for (const auto& v : values) k.push_back(cov(top, z, v.first, v.second));
    const std::vector<long double> a = solve(joint(), y), b = solve(joint(), k);
    mean = 0;
    long double explained = 0;
    for (size_t i = 0; i < k.size(); ++i) {
      mean += k[i] * a[i];
      explained += k[i] * b[i];
    }
    variance = cov(top, z, top, z) - explained;
  }
};

}  // namespace testing
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

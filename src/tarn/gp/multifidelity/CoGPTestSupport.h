#pragma once
// What the co-kriging tests share: a calculator of two outputs over two inputs built from
// hand-made GPs, and its joint covariance computed point by point in long double with the
// Gaussian elimination that solves it.

#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/gp/multifidelity/CoGPCalculator.h"
#include "tarn/model/ModelTestSupport.h"

#include <cmath>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace testing {

using LongMatrix = std::vector<std::vector<long double>>;

inline std::shared_ptr<GPCalculator> gp(uint64_t seed, int64_t points, int trendKinds) {
  ModelRecipe recipe;
  recipe.points = points;
  recipe.outputMean = {1.0, -2.0};
  recipe.outputDeviation = {3.0, 0.5};
  recipe.trendKinds = trendKinds;
  recipe.seed = seed;
  return makeCalculator(recipe);
}

// Coarse GP of 9 points (with the trend kinds), difference GP of 5.
inline CoGPCalculator pair(int trendKinds, bool regularize) {
  CoGPCalculator c;
  c.coarseModel = gp(1, 9, trendKinds);
  c.differenceModel = gp(2, 5, 0);
  c.differenceModel->covarianceParameters.logCovarianceMagnitude[1] = -0.6;
  c.coarseCoefficient = model::testing::vec({0.8, -0.5});
  c.regularizeFineCovariance = regularize;
  if (trendKinds) {
    const int64_t p = c.coarseModel->trendFunction->sizeF();
    c.coarseModelPosteriorAlphaHDA = linalg::Matrix(2, p, 0.0);
    c.differenceModelPosteriorAlphaHDA = linalg::Matrix(2, p, 0.0);
  }
  return c;
}

// The trend regressors at a normalized point of the coarse model.
inline std::vector<double> regressors(const CoGPCalculator& c, const double* point) {
  std::vector<double> x(2), h(static_cast<size_t>(c.coarseModel->trendFunction->sizeF()));
  c.coarseModel->inputNormalizer->reverse(point, 1, x.data(), 1);
  c.coarseModel->trendFunction->calc(x.data(), 1, h.data(), 1, nullptr, 0, GradientFMajor);
  return h;
}

// The joint covariance of output j over the coarse points, the fine points and then the
// extra normalized points given, with the noise on the observations only. The first
// coarseObservations extra points are further coarse observations (with the coarse noise),
// the others fine levels.
inline LongMatrix jointCovariance(const CoGPCalculator& c, int64_t j,
                                  const std::vector<std::vector<double>>& extra = {}, int64_t coarseObservations = 0) {
  const GPCalculator& gc = *c.coarseModel;
  const GPCalculator& gd = *c.differenceModel;
  const std::unique_ptr<CovarianceCalculator> kc(gc.createCovarianceCalculator(gc.covarianceParameters));
  const std::unique_ptr<CovarianceCalculator> kd(gd.createCovarianceCalculator(gd.covarianceParameters));
  const long double ac = std::exp(2.0L * gc.covarianceParameters.logCovarianceMagnitude[j]);
  const long double tc = gc.trendFunction ? std::exp(2.0L * gc.covarianceParameters.logTrendMagnitude[j]) : 0.0L;
  const long double ad = std::exp(2.0L * gd.covarianceParameters.logCovarianceMagnitude[j]);
  const long double rc = std::exp(2.0L * gc.covarianceParameters.logNoiseStd);
  const long double rd = std::exp(2.0L * gd.covarianceParameters.logNoiseStd);
  const long double rho = c.coarseCoefficient[j], wc = (ac + tc) / (ac + tc + ad), wd = ad / (ac + tc + ad);
  const int64_t nc = gc.trainPoints.rows, nf = gd.trainPoints.rows, ne = static_cast<int64_t>(extra.size());
  const auto point = [&](int64_t i) {
    return i < nc ? gc.trainPoints.rowPtr(i) : i < nc + nf ? gd.trainPoints.rowPtr(i - nc) : extra[i - nc - nf].data();
  };
  const auto coarse = [&](int64_t a, int64_t b) {
    long double k = kc->calc(point(a), 1, point(b), 1);
    if (!gc.trendFunction) return k;
    const std::vector<double> ha = regressors(c, point(a)), hb = regressors(c, point(b));
    long double t = 0;
    for (size_t r = 0; r < ha.size(); ++r) t += static_cast<long double>(ha[r]) * hb[r];
    t *= gc.trendCovarianceScale;
    return (ac * k + tc * t) / (ac + tc);
  };
  const int64_t n = nc + nf + ne;
  const auto isCoarse = [&](int64_t i) { return i < nc || (i >= nc + nf && i < nc + nf + coarseObservations); };
  LongMatrix K(static_cast<size_t>(n), std::vector<long double>(static_cast<size_t>(n)));
  for (int64_t a = 0; a < n; ++a)
    for (int64_t b = 0; b < n; ++b) {
      const bool same = a == b && a < nc + nf + coarseObservations;
      long double v = coarse(a, b);
      if (isCoarse(a) && isCoarse(b)) {
        v = wc * (v + (same ? rc : 0));
      } else if (isCoarse(a) || isCoarse(b)) {
        v = wc * rho * v;
      } else {
        v = rho * rho * wc * (v + (same && c.regularizeFineCovariance ? rc : 0));
        v += wd * (kd->calc(point(a), 1, point(b), 1) + (same ? rd : 0));
      }
      K[static_cast<size_t>(a)][static_cast<size_t>(b)] = v;
    }
  return K;
}

// K x = y by Gaussian elimination with partial pivoting.
inline std::vector<long double> solve(LongMatrix K, std::vector<long double> y) {
  const size_t n = y.size();
  for (size_t a = 0; a < n; ++a) {
    size_t pivot = a;
    for (size_t r = a + 1; r < n; ++r)
      if (std::fabs(K[r][a]) > std::fabs(K[pivot][a])) pivot = r;
    std::swap(K[a], K[pivot]);
    std::swap(y[a], y[pivot]);
    for (size_t r = 0; r < n; ++r) {
      if (r == a) continue;
      const long double f = K[r][a] / K[a][a];
      for (size_t b = a; b < n; ++b) K[r][b] -= f * K[a][b];
      y[r] -= f * y[a];
    }
  }
  for (size_t a = 0; a < n; ++a) y[a] /= K[a][a];
  return y;
}

}  // namespace testing
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

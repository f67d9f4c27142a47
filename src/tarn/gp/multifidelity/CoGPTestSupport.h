#pragma once
// What the co-kriging tests share: a calculator of two outputs over two inputs built from
// hand-made GPs, its joint covariance computed point by point in long double with the
// Gaussian elimination that solves it, and the check of a model far along a ray.

#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/gp/SparseGPCalculator.h"
#include "tarn/gp/multifidelity/CoGPCalculator.h"
#include "tarn/model/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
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

// Coarse GP of 9 points (with the trend kinds), difference GP of 5 (with its own).
inline CoGPCalculator pair(int trendKinds, bool regularize, int differenceTrendKinds = 0) {
  CoGPCalculator c;
  c.coarseModel = gp(1, 9, trendKinds);
  c.differenceModel = gp(2, 5, differenceTrendKinds);
  c.differenceTrend = differenceTrendKinds != 0;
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

// The difference level's prior covariance of output j between two normalized points: the
// kernel's, mixed with its trend's by their magnitudes when the calculator's difference
// trend applies.
inline long double differenceCovariance(const CoGPCalculator& c, int64_t j, const CovarianceCalculator& kd,
                                        const double* a, const double* b) {
  const GPCalculator& gd = *c.differenceModel;
  const long double k = kd.calc(a, 1, b, 1);
  if (!c.hasDifferenceTrend()) return k;
  std::vector<double> xa(2), xb(2), ga(static_cast<size_t>(gd.trendFunction->sizeF())), gb(ga.size());
  gd.inputNormalizer->reverse(a, 1, xa.data(), 1);
  gd.inputNormalizer->reverse(b, 1, xb.data(), 1);
  gd.trendFunction->calc(xa.data(), 1, ga.data(), 1, nullptr, 0, GradientFMajor);
  gd.trendFunction->calc(xb.data(), 1, gb.data(), 1, nullptr, 0, GradientFMajor);
  long double t = 0;
  for (size_t r = 0; r < ga.size(); ++r) t += static_cast<long double>(ga[r]) * gb[r];
  const long double ad = std::exp(2.0L * gd.covarianceParameters.logCovarianceMagnitude[j]);
  const long double td = std::exp(2.0L * gd.covarianceParameters.logTrendMagnitude[j]);
  return (ad * k + td * gd.trendCovarianceScale * t) / (ad + td);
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
  const long double td = c.hasDifferenceTrend() ? std::exp(2.0L * gd.covarianceParameters.logTrendMagnitude[j]) : 0.0L;
  const long double rho = c.coarseCoefficient[j], wc = (ac + tc) / (ac + tc + ad + td),
                    wd = (ad + td) / (ac + tc + ad + td);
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
        v += wd * (differenceCovariance(c, j, *kd, point(a), point(b)) + (same ? rd : 0));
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

// A sparse copy of the GP: its first `base` points are the base points, the others the
// second point set with their values.
inline std::shared_ptr<SparseGPCalculator> sparsified(const GPCalculator& g, int64_t base) {
  auto s = std::make_shared<SparseGPCalculator>(g);
  const int64_t n = g.trainPoints.rows, d = g.trainPoints.cols, m = g.trainValues.rows;
  s->trainPoints = linalg::Matrix(base, d);
  s->extraPoints = linalg::Matrix(n - base, d);
  s->trainValues = linalg::Matrix(m, base);
  s->extraTrainingValues = linalg::Matrix(m, n - base);
  s->posteriorAlpha = linalg::Matrix(base, g.posteriorAlpha.cols);
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t k = 0; k < d; ++k)
      (i < base ? s->trainPoints(i, k) : s->extraPoints(i - base, k)) = g.trainPoints(i, k);
    for (int64_t k = 0; k < m; ++k)
      (i < base ? s->trainValues(k, i) : s->extraTrainingValues(k, i - base)) = g.trainValues(k, i);
    if (i < base)
      for (int64_t k = 0; k < g.posteriorAlpha.cols; ++k) s->posteriorAlpha(i, k) = g.posteriorAlpha(i, k);
  }
  s->basePointsLogNoiseSigma = g.covarianceParameters.logNoiseStd;
  s->posteriorL.clear();
  return s;
}

// Coarse GP of 12 points (the first 8 the base points when sparse; the trend kinds only
// when it is not), difference GP of 8 (5 base points when sparse), or of the counts given.
inline CoGPCalculator sparsePair(bool sparseCoarse, bool sparseFine, int trendKinds, bool regularize,
                                 int64_t coarsePoints = 12, int64_t coarseBase = 8, int64_t finePoints = 8,
                                 int64_t fineBase = 5, int differenceTrendKinds = 0) {
  CoGPCalculator c;
  c.coarseModel = gp(1, coarsePoints, sparseCoarse ? 0 : trendKinds);
  // A difference trend of a dense difference model only.
  c.differenceModel = gp(2, finePoints, sparseFine ? 0 : differenceTrendKinds);
  c.differenceTrend = !sparseFine && differenceTrendKinds != 0;
  c.differenceModel->covarianceParameters.logCovarianceMagnitude[1] = -0.6;
  c.differenceModel->covarianceParameters.logNoiseStd = 0.5 * std::log(1e-3);
  c.coarseModel->covarianceParameters.logNoiseStd = 0.5 * std::log(1e-4);
  if (sparseCoarse) c.coarseModel = sparsified(*c.coarseModel, coarseBase);
  if (sparseFine) c.differenceModel = sparsified(*c.differenceModel, fineBase);
  c.coarseCoefficient = model::testing::vec({0.8, -0.5});
  c.regularizeFineCovariance = regularize;
  if (c.coarseModel->trendFunction) {
    const int64_t p = c.coarseModel->trendFunction->sizeF();
    c.coarseModelPosteriorAlphaHDA = linalg::Matrix(2, p, 0.0);
    c.differenceModelPosteriorAlphaHDA = linalg::Matrix(2, p, 0.0);
  }
  return c;
}

// The subset-of-regressors posterior of output j of a pair with sparse models, in long
// double: the model's values u at the points of the two models (the coarse level at the
// coarse points, the fine level at the fine points) with prior covariance V (the joint
// covariance of those points, noise as a nugget), given every observation (those points
// and the second point sets; noise w_c r_c on a coarse one, w_d r_d + rho^2 w_c r_c on a
// fine one): A = V + K Lambda^-1 K^T and b = K Lambda^-1 y, the weights A^-1 b.
struct SparseReference {
  LongMatrix A;
  std::vector<long double> b;
  std::vector<std::vector<double>> coarsePoints, finePoints;  // of u
  long double rho, wc, wd, total, rc, rd;
  std::unique_ptr<CovarianceCalculator> kc, kd;
  const CoGPCalculator* c;
  int64_t j;

  // The covariance of the levels (coarse or fine) at two normalized points, no noise.
  long double latent(const double* a, bool coarseA, const double* b2, bool coarseB) const {
    const GPCalculator& gc = *c->coarseModel;
    long double k = kc->calc(a, 1, b2, 1);
    if (gc.trendFunction) {
      const long double ac = std::exp(2.0L * gc.covarianceParameters.logCovarianceMagnitude[j]);
      const long double tc = std::exp(2.0L * gc.covarianceParameters.logTrendMagnitude[j]);
      const std::vector<double> ha = regressors(*c, a), hb = regressors(*c, b2);
      long double t = 0;
      for (size_t r = 0; r < ha.size(); ++r) t += static_cast<long double>(ha[r]) * hb[r];
      k = (ac * k + tc * gc.trendCovarianceScale * t) / (ac + tc);
    }
    if (coarseA && coarseB) return wc * k;
    if (coarseA || coarseB) return wc * rho * k;
    return rho * rho * wc * k + wd * differenceCovariance(*c, j, *kd, a, b2);
  }
  // The covariances of the fine level at xn with u.
  std::vector<long double> cross(const double* xn) const {
    std::vector<long double> k;
    for (const auto& p : coarsePoints) k.push_back(latent(xn, false, p.data(), true));
    for (const auto& p : finePoints) k.push_back(latent(xn, false, p.data(), false));
    return k;
  }
};

inline std::unique_ptr<SparseReference> sparseReference(const CoGPCalculator& c, int64_t j) {
  auto r = std::make_unique<SparseReference>();
  r->c = &c;
  r->j = j;
  const GPCalculator& gc = *c.coarseModel;
  const GPCalculator& gd = *c.differenceModel;
  r->kc.reset(gc.createCovarianceCalculator(gc.covarianceParameters));
  r->kd.reset(gd.createCovarianceCalculator(gd.covarianceParameters));
  const long double ac = std::exp(2.0L * gc.covarianceParameters.logCovarianceMagnitude[j]);
  const long double tc = gc.trendFunction ? std::exp(2.0L * gc.covarianceParameters.logTrendMagnitude[j]) : 0.0L;
  const long double ad = std::exp(2.0L * gd.covarianceParameters.logCovarianceMagnitude[j]);
  const long double td = c.hasDifferenceTrend() ? std::exp(2.0L * gd.covarianceParameters.logTrendMagnitude[j]) : 0.0L;
  r->rc = std::exp(2.0L * gc.covarianceParameters.logNoiseStd);
  r->rd = std::exp(2.0L * gd.covarianceParameters.logNoiseStd);
  r->total = ac + tc + ad + td;
  r->rho = c.coarseCoefficient[j];
  r->wc = (ac + tc) / r->total;
  r->wd = (ad + td) / r->total;
  const auto rows = [](const linalg::Matrix& m) {
    std::vector<std::vector<double>> out;
    for (int64_t i = 0; i < m.rows; ++i) out.emplace_back(m.rowPtr(i), m.rowPtr(i) + m.cols);
    return out;
  };
  const auto* sc = dynamic_cast<const SparseGPCalculator*>(&gc);
  const auto* sd = dynamic_cast<const SparseGPCalculator*>(&gd);
  r->coarsePoints = rows(gc.trainPoints);
  r->finePoints = rows(gd.trainPoints);
  // The observations: point, level, value.
  struct Observation {
    std::vector<double> x;
    bool coarse;
    long double y;
  };
  std::vector<Observation> obs;
  const auto add = [&](const linalg::Matrix& points, const linalg::Matrix& values, bool coarse) {
    for (int64_t i = 0; i < points.rows; ++i)
      obs.push_back({std::vector<double>(points.rowPtr(i), points.rowPtr(i) + points.cols), coarse, values(j, i)});
  };
  add(gc.trainPoints, gc.trainValues, true);
  if (sc) add(sc->extraPoints, sc->extraTrainingValues, true);
  add(gd.trainPoints, gd.trainValues, false);
  if (sd) add(sd->extraPoints, sd->extraTrainingValues, false);
  const LongMatrix V = jointCovariance(c, j);
  const size_t n = V.size();
  r->A = V;
  r->b.assign(n, 0.0L);
  std::vector<std::vector<long double>> K(n);
  for (size_t a = 0; a < n; ++a) {
    const bool coarseA = a < r->coarsePoints.size();
    const double* pa = coarseA ? r->coarsePoints[a].data() : r->finePoints[a - r->coarsePoints.size()].data();
    for (const Observation& o : obs) K[a].push_back(r->latent(pa, coarseA, o.x.data(), o.coarse));
  }
  for (size_t q = 0; q < obs.size(); ++q) {
    const long double noise = obs[q].coarse ? r->wc * r->rc : r->wd * r->rd + r->rho * r->rho * r->wc * r->rc;
    for (size_t a = 0; a < n; ++a) {
      r->b[a] += K[a][q] * obs[q].y / noise;
      for (size_t e = 0; e < n; ++e) r->A[a][e] += K[a][q] * K[e][q] / noise;
    }
  }
  return r;
}

// Far from the data, where the kernels have vanished, a model along a ray is a polynomial
// in t of its trends' degree (1 or 2), A t^2 + B t + C, found from the values `at` gives
// at t = 1e6, 2e6 and 3e6. At 400 points from t = 1e100 to the largest double the value is
// that polynomial (to 1e-8, the rounding of those values) while it is below the largest
// double, and the infinity of the leading coefficient's sign once it is above (within 1e-6
// of the largest double either answer holds). The number of points that miss; the first
// two are reported as failures, with what.
inline int farRayMisses(const std::function<double(double)>& at, int degree, const std::string& what) {
  const double largest = std::numeric_limits<double>::max(), h = 1e6;
  const double f1 = at(h), f2 = at(2.0 * h), f3 = at(3.0 * h);
  const double A = degree == 2 ? (f3 - 2.0 * f2 + f1) / (2.0 * h * h) : 0.0;
  const double B = (f2 - f1) / h - 3.0 * A * h, C = f1 - A * h * h - B * h, lead = degree == 2 ? A : B;
  EXPECT_TRUE(std::isfinite(lead) && lead != 0.0) << what;
  int misses = 0;
  for (int i = 0; i < 400; ++i) {
    const double t = 1e100 * std::pow(largest / 1e100, i / 399.0), f = at(t), expected = (A * t + B) * t + C;
    const double scaled = std::fabs(lead) * (degree == 2 ? t * (t / largest) : t / largest);
    bool ok = true;
    if (scaled > 1.0 + 1e-6)
      ok = f == std::copysign(std::numeric_limits<double>::infinity(), lead);
    else if (scaled < 1.0 - 1e-6)
      ok = std::isfinite(f) && std::fabs(f - expected) <= 1e-8 * std::fabs(expected);
    if (!ok && ++misses <= 2) ADD_FAILURE() << what << " at t = " << t << ": " << f << ", the trends " << expected;
  }
  return misses;
}

}  // namespace testing
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

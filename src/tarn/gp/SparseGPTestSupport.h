#pragma once
// Test support of the sparse Gaussian-process calculator: small calculators built from a
// description, and an independent dense reference of the subset-of-regressors posterior
// and of its error variance (the base points' unexplained prior share included) in long
// double over every training point at once.

#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/gp/SparseGPCalculator.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace testing {

struct SparseRecipe {
  int64_t base = 5;
  int64_t extra = 9;
  int64_t outputs = 2;
  // Inputs beyond the first two have mean 0.25 and deviation 2; with more than two inputs
  // the log weights keep squared normalized distances of about 1.5.
  int64_t inputs = 2;
  // Output 1 of the user outputs is constant (dropped by the normalizer).
  bool constantOutput = false;
  double logNoiseStd = 0.5 * std::log(1e-2);
  double basePointsLogNoiseSigma = 0.5 * std::log(1e-3);
  std::vector<double> smoothing;  // empty: none
  std::vector<double> nuggets;    // empty: none
  // Known variances with some NaN, an unknown-point variance and a noise model.
  bool knownNoise = false;
  uint64_t seed = 1;
};

// A calculator of the description with its posterior computed: two inputs, the base points
// the first rows of the sample.
inline std::unique_ptr<SparseGPCalculator> makeSparse(const SparseRecipe& recipe) {
  Sequence random(recipe.seed);
  const int64_t D = recipe.inputs, M = recipe.outputs + (recipe.constantOutput ? 1 : 0);
  GPCalculator base(GPCalculator::Wlp);
  Vector inMean(D), inDev(D), outMean(M), outDev(M);
  for (int64_t j = 0; j < D; ++j) inMean[j] = j == 0 ? 0.5 : j == 1 ? -1.0 : 0.25, inDev[j] = j == 1 ? 0.5 : 2.0;
  for (int64_t o = 0; o < M; ++o) {
    outMean[o] = 1.0 + o;
    outDev[o] = recipe.constantOutput && o == 1 ? 0.0 : 3.0 - 0.5 * static_cast<double>(o);
  }
  base.inputNormalizer.reset(StdDataNormalizer::fromStatistics(inMean, inDev));
  base.outputNormalizer.reset(StdDataNormalizer::fromStatistics(outMean, outDev));
  const int64_t m = base.outputNormalizer->usedSize(), K = recipe.base, Ne = recipe.extra, n = K + Ne;
  Matrix z(n, D), y(m, n);
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < D; ++j) z(i, j) = 3.0 * random.next() - 1.5;
    for (int64_t k = 0; k < m; ++k) y(k, i) = std::sin((k + 1.0) * z(i, 0) + 0.3) + 0.5 * std::cos(z(i, 1) - 0.2 * k);
  }
  auto block = [](const Matrix& a, int64_t r0, int64_t rows, int64_t c0, int64_t cols) {
    if (rows <= 0 || cols <= 0) return Matrix();
    Matrix r(rows, cols);
    for (int64_t i = 0; i < rows; ++i)
      for (int64_t j = 0; j < cols; ++j) r(i, j) = a(r0 + i, c0 + j);
    return r;
  };
  base.trainPoints = block(z, 0, K, 0, D);
  base.trainValues = block(y, 0, m, 0, K);
  GPCalculator::CovarianceFunctionParameters& p = base.covarianceParameters;
  p.power = 2.0;
  p.inputwiseParameters = Vector(D);
  for (int64_t j = 0; j < D; ++j)
    p.inputwiseParameters[j] = D == 2 ? (j == 0 ? -0.4 : -0.1) : 0.5 * std::log(1.0 / (1.5 * static_cast<double>(D)));
  p.logCovarianceMagnitude = Vector(m);
  for (int64_t k = 0; k < m; ++k) p.logCovarianceMagnitude[k] = 0.1 * static_cast<double>(k) - 0.05;
  p.logNoiseStd = recipe.logNoiseStd;
  Matrix noise;
  if (recipe.knownNoise) {
    noise = Matrix(m, n);
    for (int64_t k = 0; k < m; ++k)
      for (int64_t i = 0; i < n; ++i) noise(k, i) = i % 3 == 1 ? kNaN : 0.01 * (1.0 + i % 4) + 0.005 * k;
    base.knownNoiseVariance = block(noise, 0, m, 0, K);
    base.maxKnownNoiseVariance = rowwiseNanMax(base.knownNoiseVariance);
    p.logUnknownNoiseStd = 0.5 * std::log(0.02);
    base.noiseModel = std::make_shared<LogNoiseModel>(D, m);
  }
  if (!recipe.smoothing.empty()) {
    base.smoothingMagnitude = Vector(m);
    for (int64_t k = 0; k < m; ++k) base.smoothingMagnitude[k] = recipe.smoothing[static_cast<std::size_t>(k)];
    base.smoothingCovarianceScale = calculateSmoothingCovarianceScale(base.trainPoints);
  }
  if (!recipe.nuggets.empty()) {
    base.outputwiseRegularization = Vector(m);
    for (int64_t k = 0; k < m; ++k) base.outputwiseRegularization[k] = recipe.nuggets[static_cast<std::size_t>(k)];
  }
  auto s = std::make_unique<SparseGPCalculator>(base);
  s->basePointsLogNoiseSigma = recipe.basePointsLogNoiseSigma;
  s->extraPoints = block(z, K, Ne, 0, D);
  s->extraTrainingValues = block(y, 0, m, K, Ne);
  if (recipe.knownNoise) s->extraKnownNoiseVariances = block(noise, 0, m, K, Ne);
  s->calculatePosteriorAlpha();
  return s;
}

// The dense reference: for output i the matrix M = sum_t w_t^2 k_t k_t' + c (K_i + j I)
// over all training points t and the right-hand side sum_t w_t^2 k_t y_t.
class SparseReference {
 public:
  explicit SparseReference(const SparseGPCalculator& c)
      : c_(c), cov_(c.createCovarianceCalculator(c.covarianceParameters)) {}

  Real share(int64_t i) const { return c_.smoothingMagnitude.size > 0 ? c_.smoothingMagnitude[i] : 0.0; }
  Real nugget(int64_t i) const { return c_.outputwiseRegularization.size > 0 ? c_.outputwiseRegularization[i] : 0.0; }
  bool known() const { return c_.knownNoiseVariance.rows > 0; }
  Real noise() const { return std::exp(2.0L * c_.covarianceParameters.logNoiseStd); }
  Real Q(int64_t i) const { return noise() + nugget(i); }

  // The blended covariances of a normalized point with the base points.
  std::vector<Real> covariances(int64_t i, const double* z) const {
    const int64_t K = c_.trainPoints.rows, d = c_.trainPoints.cols;
    std::vector<Real> k(static_cast<std::size_t>(K));
    for (int64_t j = 0; j < K; ++j) {
      const double* p = c_.trainPoints.rowPtr(j);
      Real linear = 1.0L;
      for (int64_t q = 0; q < d; ++q) linear += static_cast<Real>(z[q]) * p[q];
      k[j] = (1.0L - share(i)) * cov_->calc(z, 1, p, 1) + share(i) * c_.smoothingCovarianceScale * linear;
    }
    return k;
  }

  // 1 / lambda of training point t (base points first) for output i; 1 without weighting.
  Real weight2(int64_t i, int64_t t, bool forErrors) const {
    const Real X = known() ? std::max<Real>(2.220446049250313e-16L,
                                            std::exp(2.0L * c_.covarianceParameters.logCovarianceMagnitude[i])) *
                                 (1.0L - share(i))
                           : 0.0L;
    if (X == 0.0L) return 1.0L;
    const int64_t K = c_.trainPoints.rows;
    const double v = t < K ? c_.knownNoiseVariance(i, t) : c_.extraKnownNoiseVariances(i, t - K);
    const Real R = std::exp(2.0L * c_.covarianceParameters.logUnknownNoiseStd) + nugget(i);
    const Vector& cut = t < K ? c_.maxKnownNoiseVariance : c_.extraNoiseCutoffs;
    (void)forErrors;
    const Real u = std::isnan(cut[i]) ? Q(i) : R;
    const Real lambda = std::isnan(v) ? u / X + u : v / X + Q(i);
    return 1.0L / lambda;
  }

  const double* point(int64_t t) const {
    const int64_t K = c_.trainPoints.rows;
    return t < K ? c_.trainPoints.rowPtr(t) : c_.extraPoints.rowPtr(t - K);
  }
  double value(int64_t i, int64_t t) const {
    const int64_t K = c_.trainPoints.rows;
    return t < K ? c_.trainValues(i, t) : c_.extraTrainingValues(i, t - K);
  }

  // M and its right-hand side for output i, with c and jitter given.
  void system(int64_t i, Real c, Real jitter, bool weighted, std::vector<std::vector<Real>>& M,
              std::vector<Real>& rhs) const {
    const int64_t K = c_.trainPoints.rows, n = K + c_.extraPoints.rows;
    M.assign(static_cast<std::size_t>(K), std::vector<Real>(static_cast<std::size_t>(K), 0.0L));
    rhs.assign(static_cast<std::size_t>(K), 0.0L);
    for (int64_t t = 0; t < n; ++t) {
      const std::vector<Real> k = covariances(i, point(t));
      const Real w = weighted ? weight2(i, t, false) : 1.0L;
      for (int64_t a = 0; a < K; ++a) {
        rhs[a] += w * k[a] * (c_.extraTrainingValues.rows > 0 || t < K ? value(i, t) : 0.0);
        for (int64_t b = 0; b < K; ++b) M[a][b] += w * k[a] * k[b];
      }
    }
    for (int64_t a = 0; a < K; ++a) {
      const std::vector<Real> k = covariances(i, point(a));
      for (int64_t b = 0; b < K; ++b) M[a][b] += c * k[b];
      M[a][a] += c * jitter;
    }
  }

  // The posterior weights of output i in the shared-covariance or the output-wise form.
  std::vector<Real> alpha(int64_t i, bool shared) const {
    std::vector<std::vector<Real>> M;
    std::vector<Real> rhs;
    if (shared)
      system(i, noise(), std::exp(2.0L * c_.basePointsLogNoiseSigma), false, M, rhs);
    else
      system(i, known() ? 1.0L + nugget(i) : Q(i), Q(i), true, M, rhs);
    return DenseReference::solve(M, rhs);
  }

  // The normalized error variance of output i at normalized point z, without noise model.
  Real variance(int64_t i, const double* z) const {
    std::vector<std::vector<Real>> M;
    std::vector<Real> rhs;
    const Real c = known() ? 1.0L + nugget(i) : Q(i);
    system(i, c, Q(i), true, M, rhs);
    const std::vector<Real> k = covariances(i, z);
    const std::vector<Real> u = DenseReference::solve(M, k);
    Real q = 0.0L;
    for (std::size_t a = 0; a < k.size(); ++a) q += k[a] * u[a];
    // Relative to the prior scale: the unknown noise Q of every point scales the
    // quadratic form, the known noise is inside the weights.
    const Real scale = known() ? 1.0L : Q(i);
    // The prior variance at z that the base points leave unexplained: the prior less
    // k' (K_i + Q I)^-1 k.
    const int64_t K = c_.trainPoints.rows, d = c_.trainPoints.cols;
    std::vector<std::vector<Real>> B(static_cast<std::size_t>(K));
    for (int64_t a = 0; a < K; ++a) {
      B[a] = covariances(i, point(a));
      B[a][a] += Q(i);
    }
    const std::vector<Real> v = DenseReference::solve(B, k);
    Real prior = 1.0L;
    for (int64_t q2 = 0; q2 < d; ++q2) prior += static_cast<Real>(z[q2]) * z[q2];
    prior = (1.0L - share(i)) * cov_->calc(z, 1, z, 1) + share(i) * c_.smoothingCovarianceScale * prior;
    for (std::size_t a = 0; a < k.size(); ++a) prior -= k[a] * v[a];
    const Real s2 = std::exp(2.0L * c_.covarianceParameters.logCovarianceMagnitude[i]);
    return std::max<Real>(0.0L, s2 * (std::max<Real>(prior, 0.0L) + scale * q + noise() + nugget(i)));
  }

 private:
  const SparseGPCalculator& c_;
  std::unique_ptr<CovarianceCalculator> cov_;
};

}  // namespace testing
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

// The heteroscedastic Gaussian-process calculator: construction and copies, the posterior
// weights with per-point noise, the noise factor of error prediction and the accuracy
// estimate with the expected noise variance, smoothing copies and the output split.

#include "tarn/gp/VariationalGPCalculator.h"

#include "linalg/Kernels.h"
#include "linalg/lapack/EigenValues.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculatorDetails.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <new>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using details::kEpsilon;
using details::Scratch;
using details::variance;
using linalg::Matrix;
using linalg::Vector;

namespace {

// Failed factorizations of the noise system after which error prediction is given up.
constexpr int kMaxNoiseFactorAttempts = 10;

// The diagonal of the noise system at point j: the prior variance q_j, the nugget and the
// inverse precision 1 / (v_j + 1/2); a zero precision gives the largest double.
double noiseDiagonal(double q, double nugget, double v) {
  const double precision = v + 0.5;
  // The precision is compared with zero before it is inverted. With q = 1, nugget = 0.01 and v =
  // 1.5 the precision is 2 and the entry is 1.51; at v = -0.5 there is nothing to invert and the
  // largest double stands in.
  if (std::fabs(precision) < kEpsilon) return DBL_MAX;
  return q + nugget + 1.0 / precision;
}

// Picks entries in list order, so {5, 7, 9} with list {2, 0} gives {9, 5}. An empty vector stays
// empty whatever the list holds, which lets absent magnitudes pass through.
Vector selectElements(const Vector& v, const std::vector<int64_t>& list) {
  if (v.size == 0) return Vector();
  Vector r(static_cast<int64_t>(list.size()));
  for (std::size_t c = 0; c < list.size(); ++c) r[static_cast<int64_t>(c)] = v[list[c]];
  return r;
}

}  // namespace

// Leaves the noise vectors and factor empty. Until trainingNoiseVariances matches the number of
// training points, calculatePosteriorAlpha throws, so code that builds from a plain calculator
// fills the noise members afterwards.
VariationalGPCalculator::VariationalGPCalculator(const GPCalculator& base) : GPCalculator(base), noisePriorMean(0.0) {}

// The source's mutex is taken while the delegate's arguments are evaluated, before any member is
// read.
VariationalGPCalculator::VariationalGPCalculator(const VariationalGPCalculator& source)
    : VariationalGPCalculator(source, std::unique_lock<std::recursive_mutex>(*source.errorPredictionMutex)) {}

// The lock parameter lives until this constructor ends, so the variational members are
// read under the same lock as the base part (the base is given an empty lock).
VariationalGPCalculator::VariationalGPCalculator(const VariationalGPCalculator& source,
                                                 std::unique_lock<std::recursive_mutex>)
    : GPCalculator(source, std::unique_lock<std::recursive_mutex>()),
      variationalNoiseMean(source.variationalNoiseMean),
      trainingNoiseVariances(source.trainingNoiseVariances),
      variationalNoiseL(source.variationalNoiseL),
      noiseCovarianceParameters(source.noiseCovarianceParameters),
      noisePriorMean(source.noisePriorMean) {}

VariationalGPCalculator::~VariationalGPCalculator() = default;

// Solves one linear system per used output, with that output's covariance plus the per-point noise
// as matrix and its training values as right-hand side. An exception part way leaves
// posteriorAlpha as it was.
void VariationalGPCalculator::calculatePosteriorAlpha() {
  if (usedOutputs() == 0) {
    posteriorAlpha = Matrix();
    return;
  }
  const int64_t n = trainPoints.rows;
  const int64_t m = trainValues.rows;
  if (trainValues.cols != n) QV_THROW(linalg::UnconformedDimensions());
  if (trainingNoiseVariances.size != n)
    QV_THROW(ex::FeatureNotSupported() << ex::ErrMessage(
                 "Recomputing the posterior of the heteroscedastic GP model is not supported for this model version"));
  // New storage, published at the end: copies share the old weights.
  Matrix weights(n, m);
  std::unique_ptr<CovarianceCalculator> covariance(createCovarianceCalculator(covarianceParameters));
  Matrix B(n, n);
  covariance->batchCalc(linalg::CblasRowwise, trainPoints, linalg::CblasRowwise, trainPoints, B);
  Matrix T, S;
  calculateTrendCovariance(T);
  calculateSmoothingCovariance(S);
  Matrix K(n, n);
  // The transposed values put each output's right-hand side in a column, which the solves below
  // turn into weights in place.
  linalg::transpose(trainValues, weights);
  const Vector& sigma = covarianceParameters.logCovarianceMagnitude;
  const Vector& tau = covarianceParameters.logTrendMagnitude;
  for (int64_t i = 0; i < m; ++i) {
    // c is the output's prior scale: signal variance, plus trend variance when there is a trend.
    // The noise is divided by it before it reaches the diagonal, so a noise variance of 0.02 with
    // c = 2 adds 0.01.
    const double c = variance(sigma[i]) + (T.rows > 0 && tau.size > i ? variance(tau[i]) : 0.0);
    buildOutputCovariance(i, covarianceParameters, B, T, K);
    for (int64_t j = 0; j < n; ++j) K(j, j) += trainingNoiseVariances[j] / c;
    regularizeOutputCovariance(i, S, K, nullptr);
    if (!linalg::dpotrf_l(K, false))
      QV_THROW(linalg::NonSPDMatrix("the matrix given isn't symmetrical positive-definite"));
    // alpha is a view of column i, so nothing is copied back. The forward solve with L and then
    // the backward solve with its transpose give the inverse of K times the training values.
    Vector alpha = weights.col(i);
    linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, K, alpha);
    linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasTrans, linalg::CblasNonUnit, K, alpha);
  }
  posteriorAlpha = weights;
}

// Factorizes the noise covariance with noiseDiagonal on its diagonal, raising the nugget after
// each failure. logNugget goes in as the starting value and comes out as the one the factor was
// built with. Failure, including lack of memory, is reported as false; logNugget may have changed
// by then, so callers should pass a local copy.
bool VariationalGPCalculator::buildNoiseFactor(Matrix& factor, double& logNugget) const {
  const int64_t n = trainPoints.rows;
  if (variationalNoiseMean.size != n) return false;
  try {
    std::unique_ptr<CovarianceCalculator> covariance(createCovarianceCalculator(noiseCovarianceParameters));
    Matrix A(n, n);
    covariance->batchCalc(linalg::CblasRowwise, trainPoints, linalg::CblasRowwise, trainPoints, A);
    Vector q(n);
    // The prior variances are saved because the diagonal is overwritten next and has to be rebuilt
    // on every retry.
    for (int64_t j = 0; j < n; ++j) q[j] = A(j, j);
    const double e = variance(logNugget);
    for (int64_t j = 0; j < n; ++j) A(j, j) = noiseDiagonal(q[j], e, variationalNoiseMean[j]);
    Matrix L(n, n);
    for (int failures = 0;;) {
      // The factorization works in place, so it gets a copy and A stays available for the
      // eigenvalues and the next attempt.
      L.inject(A);
      bool ok = false;
      try {
        ok = linalg::dpotrf_l(L, false);
      } catch (const linalg::NonSPDMatrix&) {
        ok = false;
      }
      if (ok) {
        for (int64_t i = 0; i < n; ++i)
          for (int64_t j = i + 1; j < n; ++j) L(i, j) = 0.0;
        factor = L;
        return true;
      }
      if (++failures >= kMaxNoiseFactorAttempts) return false;
      const double b = variance(logNugget);
      // Rebuilds the diagonal from the current nugget b, so that the increase added below is
      // counted from b and earlier increases do not pile up.
      for (int64_t j = 0; j < n; ++j) A(j, j) = noiseDiagonal(q[j], b, variationalNoiseMean[j]);
      if (!linalg::allFinite(A)) return false;
      const auto extremes = linalg::minmaxEigenvalues(A, nullptr);
      if (!std::isfinite(extremes.first) || !std::isfinite(extremes.second)) return false;
      // The new nugget is counted from the starting value e, not from b. With e = 1e-6, a largest
      // eigenvalue of 1000 and a smallest of 0 it becomes 1e-6 + 1e-9. The first argument of max
      // guarantees a value slightly above e.
      const double raised =
          std::max(e * (1.0 + kEpsilon), std::max(extremes.second, 0.0) / 1e12 - std::max(extremes.first, 0.0) + e);
      logNugget = 0.5 * std::log(raised);
      const double delta = raised - b;
      // Stops when the nugget would not grow, since the same matrix would fail again; the negated
      // form also catches NaN.
      if (!(delta > 0.0)) return false;
      for (int64_t j = 0; j < n; ++j) A(j, j) += delta;
    }
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const ex::Exception&) {
    return false;
  }
}

// Keeps the base factors and the noise factor in step: both are present afterwards, or neither is.
void VariationalGPCalculator::initializeErrorPrediction() {
  std::lock_guard<std::recursive_mutex> lock(*errorPredictionMutex);
  GPCalculator::initializeErrorPrediction();
  if (!errorPredictionReadyUnlocked()) {
    variationalNoiseL = Matrix();
    return;
  }
  // Built aside, published together under the mutex.
  Matrix factor;
  // A local copy, so a failed attempt leaves the stored nugget unchanged.
  double logNugget = noiseCovarianceParameters.logNoiseStd;
  if (!buildNoiseFactor(factor, logNugget)) {
    posteriorL.clear();
    variationalNoiseL = Matrix();
    return;
  }
  variationalNoiseL = factor;
  // The raised nugget must be stored with the factor, because doCalcError adds it to the prior
  // variance at the queried point.
  noiseCovarianceParameters.logNoiseStd = logNugget;
}

// The noise factor is left out, so the copy needs initializeErrorPrediction before it can predict
// errors. The caller owns the result.
GPCalculator* VariationalGPCalculator::cloneWithoutErrorPrediction() const {
  std::lock_guard<std::recursive_mutex> lock(*errorPredictionMutex);
  std::unique_ptr<GPCalculator> base(GPCalculator::cloneWithoutErrorPrediction());
  std::unique_ptr<VariationalGPCalculator> copy(new VariationalGPCalculator(*base));
  copy->variationalNoiseMean = variationalNoiseMean;
  copy->trainingNoiseVariances = trainingNoiseVariances;
  copy->noiseCovarianceParameters = noiseCovarianceParameters;
  copy->noisePriorMean = noisePriorMean;
  return copy.release();
}

// Returns the noise prior's covariance of x with itself and fills k, and dk when gradients are
// wanted, with the covariances to the training points.
double VariationalGPCalculator::calculateNoiseCrossCovariance(const double* x, int64_t incX, Vector& k,
                                                              Matrix& dk) const {
  std::unique_ptr<CovarianceCalculator> covariance(createCovarianceCalculator(noiseCovarianceParameters));
  double self = 0.0;
  Vector noSelfGradient;
  calculateCovarianceTerms(*covariance, x, incX, &self, noSelfGradient, k, dk, false);
  return self;
}

// Adds the expected noise variance to the base part's normalized error. The log noise is Gaussian
// with mean mu and variance 2ah, so its exponential has mean exp(mu + ah).
void VariationalGPCalculator::doCalcError(const double* x, int64_t incX, double* f, int64_t incF, double* dF,
                                          int64_t ldDF, GradientOutputOrder order,
                                          const CovarianceCalculator* covariance, const SomeFunction* trend) const {
  if (!beginErrorCalculation(x, incX, f, incF, dF, ldDF, order)) return;
  const int64_t m = usedOutputs(), n = trainPoints.rows, d = usedInputs();
  if (variationalNoiseL.rows != n || variationalNoiseL.cols != n)
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("This instance doesn't support error prediction"));
  const bool withGradient = dF != nullptr;
  Scratch es(m), gs(withGradient ? m * d : 0), ks(n), ps(withGradient ? d : 0), qs(withGradient ? d : 0);
  Vector s = es.vector(m);
  Matrix G = withGradient ? gs.matrix(m, d) : Matrix();
  calculateNormalizedErrors(x, incX, s, G, covariance, trend);

  Vector k = ks.vector(n);
  Matrix dk = withGradient ? Matrix(d, n) : Matrix();
  const double kxx = calculateNoiseCrossCovariance(x, incX, k, dk);
  // Must come before the triangular solve, which overwrites k; the mean needs the original
  // covariances.
  const double mu = (n > 0 ? linalg::cblas_dot(k, variationalNoiseMean) : 0.0) + noisePriorMean;
  const Matrix& L = variationalNoiseL;
  if (n > 0) linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, L, k);
  const double zz = n > 0 ? linalg::cblas_dot(k, k) : 0.0;
  // Half the variance of the log noise before scaling by a: nugget plus prior variance, less the
  // part zz explained by the training points.
  const double h = 0.5 * (variance(noiseCovarianceParameters.logNoiseStd) + kxx - zz);
  double* p = ps.data();
  double* q = qs.data();
  if (withGradient) {
    for (int64_t j = 0; j < d; ++j) {
      Vector row = dk.row(j);
      // As with k, the mean's derivative is taken before the row is solved in place; q then needs
      // both solved vectors.
      p[j] = n > 0 ? linalg::cblas_dot(row, variationalNoiseMean) : 0.0;
      if (n > 0) linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, L, row);
      q[j] = n > 0 ? linalg::cblas_dot(row, k) : 0.0;
    }
  }
  const Vector& rho = noiseCovarianceParameters.logCovarianceMagnitude;
  for (int64_t i = 0; i < m; ++i) {
    const double a = variance(rho[i]);
    const double N = std::exp(mu + a * h);
    // Overflow or NaN in the noise counts as reaching the cap of 1. With s = 0.7 and N = 0.4 the
    // sum 1.1 is also cut to 1, and the gradient becomes zero because the capped value is flat.
    bool clamp = !std::isfinite(N);
    if (!clamp) {
      s[i] += N;
      clamp = s[i] > 1.0;
    }
    if (clamp) {
      s[i] = 1.0;
      if (withGradient)
        for (int64_t j = 0; j < d; ++j) G(i, j) = 0.0;
    } else if (withGradient) {
      // Chain rule for N: mu contributes p, and h contributes -q because zz has derivative 2q; kxx
      // is treated as constant.
      for (int64_t j = 0; j < d; ++j) G(i, j) += N * (p[j] - a * q[j]);
    }
  }
  denormalizeErrors(s, G, f, incF, dF, ldDF, order);
}

// Smoothing is applied to a full copy, noise factor included, and this object stays unchanged.
// Without training values the result is null.
GPCalculator* VariationalGPCalculator::createSmoothClone(const Matrix& factors) const {
  if (trainValues.rows == 0 || trainValues.cols == 0) return nullptr;
  std::unique_ptr<VariationalGPCalculator> copy(new VariationalGPCalculator(*this));
  applySmoothing(factors, copy.get());
  return copy.release();
}

GPCalculator* VariationalGPCalculator::stripSmoothingInterface() const {
  return removeSmoothingData(std::unique_ptr<GPCalculator>(new VariationalGPCalculator(*this)));
}

GPCalculator* VariationalGPCalculator::splitOutputs(const std::vector<int64_t>& outputs) const {
  std::unique_ptr<GPCalculator> base(GPCalculator::splitOutputs(outputs));
  std::unique_ptr<VariationalGPCalculator> c(new VariationalGPCalculator(*base));
  base.reset();
  const linalg::IndexVector& used = outputNormalizer->usedComponents();
  std::vector<int64_t> found;
  // Translates user output numbers into positions among the used ones, skipping dropped outputs.
  // With used = {0, 2, 3}, a request for {3, 1, 0} gives {2, 0}.
  for (int64_t o : outputs)
    for (int64_t i = 0; i < used.size; ++i)
      if (used[i] == o) {
        found.push_back(i);
        break;
      }
  // The noise means and variances belong to training points, not outputs, so they are taken whole;
  // only the magnitudes below are selected per output.
  c->variationalNoiseMean = variationalNoiseMean;
  c->trainingNoiseVariances = trainingNoiseVariances;
  {
    // Factor and nugget are published as a pair under this mutex, so they are read as a pair too.
    std::lock_guard<std::recursive_mutex> lock(*errorPredictionMutex);
    c->variationalNoiseL = variationalNoiseL;
    c->noiseCovarianceParameters.logNoiseStd = noiseCovarianceParameters.logNoiseStd;
  }
  const CovarianceFunctionParameters& p = noiseCovarianceParameters;
  CovarianceFunctionParameters& t = c->noiseCovarianceParameters;
  t.inputwiseParameters = p.inputwiseParameters;
  t.logCovarianceMagnitude = selectElements(p.logCovarianceMagnitude, found);
  t.logTrendMagnitude = selectElements(p.logTrendMagnitude, found);
  t.power = p.power;
  t.interactionCardinalities = p.interactionCardinalities.clone();
  t.logInteractionMagnitudes = p.logInteractionMagnitudes.clone();
  t.logUnknownNoiseStd = p.logUnknownNoiseStd;
  t.frequencies = p.frequencies.clone();
  c->noisePriorMean = noisePriorMean;
  // The split shares the base's mutex only when it is a copy; it has its own here, so the
  // noise factor is kept only together with the base factors.
  if (c->posteriorL.empty()) c->variationalNoiseL = Matrix();
  return c.release();
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

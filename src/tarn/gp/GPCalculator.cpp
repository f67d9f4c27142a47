// State, construction and the posterior weights of the Gaussian-process calculator: the
// prior covariance of each output over the training points and its Cholesky solve.

#include "tarn/gp/GPCalculator.h"

#include "linalg/Kernels.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceAdditiveCalculator.h"
#include "tarn/gp/CovarianceExpARDCalculator.h"
#include "tarn/gp/CovarianceExpMahalCalculator.h"
#include "tarn/gp/CovarianceExpPeriodCalculator.h"
#include "tarn/gp/GPCalculatorDetails.h"
#include "tarn/gp/GPEvaluationKernels.h"
#include "tarn/gp/RegularizationEstimate.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using details::kEpsilon;
using details::kInfinity;
using details::kNaN;
using details::variance;
using linalg::Matrix;
using linalg::Vector;

// Builds the prior covariance of each output over the training points and solves it for the
// posterior weights. The kernel, trend and smoothing matrices are computed once; each output then
// mixes kernel and trend, blends in smoothing, adds noise to the diagonal, and is factorized for
// two triangular solves. The regularization estimate runs the same per-output steps on trial
// parameters. Covariances are kept relative to the output's total magnitude, so noise given in
// absolute units is divided by it. Matrix copies can share storage, which is why published results
// are built in fresh matrices.
GPCalculator::CovarianceFunctionParameters::CovarianceFunctionParameters()
    : logNoiseStd(-kInfinity), power(kNaN), logUnknownNoiseStd(-kInfinity) {}

// With these scales the trend covariance is the plain Gram matrix of the regressors, and the
// smoothing covariance is zero until a scale is set.
GPCalculator::GPCalculator(CovarianceFunctionType type)
    : covarianceFunctionType(type),
      errorPredictionMutex(std::make_shared<std::recursive_mutex>()),
      negativeLogLikelihood(kNaN),
      trendCovarianceScale(1.0),
      smoothingCovarianceScale(0.0),
      flags(0),
      packingCache(std::make_shared<PackingCache>()) {}

GPCalculator::~GPCalculator() = default;

// Zero stands for a missing normalizer as well as for no used inputs. The output counterpart works
// alike, and calculatePosteriorAlpha takes its zero as nothing to solve.
int64_t GPCalculator::usedInputs() const { return inputNormalizer ? inputNormalizer->usedSize() : 0; }
int64_t GPCalculator::usedOutputs() const { return outputNormalizer ? outputNormalizer->usedSize() : 0; }

bool GPCalculator::estimatesEveryOutput() const {
  return outputNormalizer && outputNormalizer->size() > 0 && outputNormalizer->usedSize() == outputNormalizer->size();
}

// A smoothing vector counts as soon as it has entries, even zero ones, whereas a regularization
// vector counts only with a nonzero entry.
bool GPCalculator::hasOutputwiseCovariance() const {
  if (smoothingMagnitude.size > 0) return true;
  for (int64_t k = 0; k < outputwiseRegularization.size; ++k)
    if (outputwiseRegularization[k] != 0.0) return true;
  return false;
}

// True only when nothing that varies by output enters the covariance. calculatePosteriorAlpha then
// reuses the factor of output 0 for all others, so a new output-dependent term in the build or
// regularize step must also be tested here, or the other outputs would be solved with the wrong
// matrix.
bool GPCalculator::hasSharedCovariance() const {
  if (trendFunction || knownNoiseVariance.rows > 0 || knownNoiseVariance.cols > 0 || smoothingMagnitude.size > 0)
    return false;
  for (int64_t k = 0; k < outputwiseRegularization.size; ++k)
    if (outputwiseRegularization[k] != 0.0) return false;
  return true;
}

// A NaN maximum marks an output without a known noise value at any point, which is what
// rowwiseNanMax returns for such a row.
bool GPCalculator::hasKnownNoise(int64_t k) const {
  return knownNoiseVariance.rows > 0 && knownNoiseVariance.cols > 0 && maxKnownNoiseVariance.size > k &&
         !std::isnan(maxKnownNoiseVariance[k]);
}

// Takes no lock itself, so the caller must hold errorPredictionMutex. The weights need one column
// per used output, and a factor is required unless there are no outputs.
bool GPCalculator::errorPredictionReadyUnlocked() const {
  if (!inputNormalizer || !outputNormalizer) return false;
  const int64_t m = outputNormalizer->usedSize();
  if (m != posteriorAlpha.cols) return false;
  return m == 0 || !posteriorL.empty();
}

bool GPCalculator::isErrorPredictionReady() const {
  std::lock_guard<std::recursive_mutex> lock(*errorPredictionMutex);
  return errorPredictionReadyUnlocked();
}

double GPCalculator::smoothingShare(int64_t k) const {
  return k < smoothingMagnitude.size ? smoothingMagnitude[k] : 0.0;
}

// The noise variance shrinks by 1 - s because the smoothing blend scales the kernel by the same
// factor; the output's own term is added unscaled. With share 0.25, noise variance 0.04 and own
// term 0.01 the result is 0.75 * 0.04 + 0.01 = 0.04. Null parameters select the calculator's own.
double GPCalculator::covarianceRegularization(int64_t k, const CovarianceFunctionParameters* parameters) const {
  const CovarianceFunctionParameters& p = parameters ? *parameters : covarianceParameters;
  const double e = k < outputwiseRegularization.size ? outputwiseRegularization[k] : 0.0;
  return (1.0 - smoothingShare(k)) * variance(p.logNoiseStd) + e;
}

// The caller owns the returned object; the callers here wrap it in a unique_ptr at once.
CovarianceCalculator* GPCalculator::createCovarianceCalculator(const CovarianceFunctionParameters& p) const {
  return makeCovarianceCalculator(covarianceFunctionType, usedInputs(), p);
}

CovarianceCalculator* GPCalculator::makeCovarianceCalculator(CovarianceFunctionType type, int64_t usedInputs,
                                                             const CovarianceFunctionParameters& p) {
  const Vector& theta = p.inputwiseParameters;
  switch (type) {
    case Wlp:
      return new CovarianceExpARDCalculator(p.power, theta.size, theta.data, theta.stride);
    case Mahalanobis:
      return new CovarianceExpMahalCalculator(usedInputs, theta.size, theta.data, theta.stride);
    case Additive:
      // Interactions need at least two inputs. With fewer, the weighted L_p kernel is used with
      // the same power and parameters, and the cardinalities and their magnitudes are ignored.
      if (usedInputs < 2) return new CovarianceExpARDCalculator(p.power, theta.size, theta.data, theta.stride);
      return new CovarianceAdditiveCalculator(p.power, p.interactionCardinalities, p.logInteractionMagnitudes, theta);
    case Periodic:
      return new CovarianceExpPeriodCalculator(p.frequencies, theta.size, theta.data, theta.stride);
  }
  QV_THROW(ex::UnknownEnumerator() << ex::ErrName("covariance function"));
}

// Only the factor is cleared, so the clone reports error prediction as not ready while it has used
// outputs. The flag records that the factor was removed on purpose. The caller owns the clone.
GPCalculator* GPCalculator::cloneWithoutErrorPrediction() const {
  auto* copy = new GPCalculator(*this);
  copy->posteriorL.clear();
  copy->flags |= kFlagErrorPredictionStripped;
  return copy;
}

// ---- prior covariance ---------------------------------------------------------------

void GPCalculator::buildOutputCovariance(int64_t k, const CovarianceFunctionParameters& p, const Matrix& B,
                                         const Matrix& T, Matrix& K) const {
  if (p.logTrendMagnitude.size > 0) {
    const double a = variance(p.logCovarianceMagnitude[k]);
    const double b = variance(p.logTrendMagnitude[k]);
    // The shares sum to one: magnitudes a = 3 and b = 1 give 0.75 of the kernel and 0.25 of the
    // trend. The total a + b is left out of K, and regularizeOutputCovariance divides known noise
    // by it to match.
    const double w = a / (a + b), v = b / (a + b);
    const int64_t n = B.rows;
    // This branch writes into K as it stands, so K must already be n by n, unlike the copy below,
    // which resizes it.
    if (K.rows != n || K.cols != n || T.rows != n || T.cols != n || B.cols != n)
      QV_THROW(linalg::UnconformedDimensions());
    forLowerTriangleRows(n, 1, [&](int64_t i) {
      const double* bi = B.rowPtr(i);
      const double* ti = T.rowPtr(i);
      double* ki = K.rowPtr(i);
      for (int64_t j = 0; j <= i; ++j) ki[j] = w * bi[j] + v * ti[j];
    });
    linalg::copyLowerToUpper(n, K.data, K.ld);
    return;
  }
  // When K already is the kernel matrix there is nothing to copy, and later regularization then
  // changes that matrix itself.
  if (&K == &B || K.data == B.data) return;
  K.resize(B.rows, B.cols);
  // The copy of every evaluation of the likelihood: rows spread over the pool.
  const int64_t cols = B.cols;
  details::forRowsStatic(B.rows, cols, [&](int64_t i) {
    const double* bi = B.rowPtr(i);
    std::copy(bi, bi + cols, K.rowPtr(i));
  });
}

void GPCalculator::regularizeOutputCovariance(int64_t k, const Matrix& S, Matrix& K,
                                              const CovarianceFunctionParameters* parameters) const {
  const CovarianceFunctionParameters& p = parameters ? *parameters : covarianceParameters;
  const int64_t n = K.rows;
  const double s = smoothingShare(k);
  const double f = covarianceRegularization(k, &p);
  // An empty S skips the blend, whatever the share.
  if (S.rows > 0 && S.cols > 0 && smoothingMagnitude.size > 0 && s != 0.0) {
    if (S.rows != n || S.cols != n) QV_THROW(linalg::UnconformedDimensions());
    forLowerTriangleRows(n, 1, [&](int64_t i) {
      const double* si = S.rowPtr(i);
      double* ki = K.rowPtr(i);
      // Smoothing is blended before any noise is added. In the other order the noise would be
      // scaled by 1 - s a second time, since covarianceRegularization already includes that
      // factor.
      for (int64_t j = 0; j <= i; ++j) ki[j] = s * si[j] + (1.0 - s) * ki[j];
    });
    linalg::copyLowerToUpper(n, K.data, K.ld);
  }
  if (hasKnownNoise(k)) {
    const double a = variance(p.logCovarianceMagnitude[k]);
    const double b = trendFunction ? variance(p.logTrendMagnitude[k]) : 0.0;
    // The floor keeps the division of the known noise below defined when both magnitudes vanish.
    const double M = std::max(kEpsilon, a + b);
    const double o = variance(p.logUnknownNoiseStd);
    const double* t = knownNoiseVariance.rowPtr(k);
    // A NaN entry means the noise at that point is unknown. It gets o - f here, and the final loop
    // adds f, leaving o alone. With f = 0.01, o = 0.04, M = 2 and a known variance of 0.5, an
    // unknown point ends with 0.03 + 0.01 = 0.04 and a known one with 0.25 + 0.01 = 0.26.
    for (int64_t i = 0; i < n; ++i) K(i, i) += std::isnan(t[i]) ? o - f : t[i] / M;
  }
  for (int64_t i = 0; i < n; ++i) K(i, i) += f;
}

void GPCalculator::calculateTrendCovariance(Matrix& T) const {
  if (!trendFunction) {
    T = Matrix();
    return;
  }
  const int64_t n = trainPoints.rows;
  T.resize(n, n);
  // Only the row count is compared, so the cached regressors must be recomputed whenever the
  // training points change, even if their number stays the same.
  if (trainTrendRegressors.rows == n) {
    linalg::gramOfRows(trendCovarianceScale, trainTrendRegressors, T);
    return;
  }
  // The cached regressors do not match the points: the trend is evaluated for every pair.
  const int64_t r = trendFunction->sizeF();
  const int64_t D = inputNormalizer->size();
  auto regressors = [&](int64_t j, double* buffer, double* t) {
    // The trend is evaluated on points mapped back through the normalizer, so the buffer has room
    // for all inputs and not just the used ones.
    inputNormalizer->reverse(trainPoints.rowPtr(j), 1, buffer, 1);
    trendFunction->calc(buffer, 1, t, 1, nullptr, 0, GradientXMajor);
  };
  // Each pair is handled by the row with the larger index, which writes both mirrored entries, so
  // no two rows write the same element. The buffers are local to a row for the same reason.
  details::forRowsStatic(n, 0, [&](int64_t j) {
    std::vector<double> buffer(static_cast<std::size_t>(D)), tj(static_cast<std::size_t>(r)),
        ti(static_cast<std::size_t>(r));
    regressors(j, buffer.data(), tj.data());
    double sj = 0.0;
    for (int64_t q = 0; q < r; ++q) sj += tj[q] * tj[q];
    T(j, j) = trendCovarianceScale * sj;
    for (int64_t i = 0; i < j; ++i) {
      regressors(i, buffer.data(), ti.data());
      double s = 0.0;
      for (int64_t q = 0; q < r; ++q) s += tj[q] * ti[q];
      T(j, i) = T(i, j) = trendCovarianceScale * s;
    }
  });
}

void GPCalculator::calculateSmoothingCovariance(Matrix& S) const {
  bool any = false;
  for (int64_t k = 0; k < smoothingMagnitude.size; ++k)
    if (smoothingMagnitude[k] != 0.0) any = true;
  // An empty result tells regularizeOutputCovariance that there is nothing to blend.
  if (!any) {
    S = Matrix();
    return;
  }
  const int64_t n = trainPoints.rows;
  S.resize(n, n);
  linalg::gramOfRows(smoothingCovarianceScale, trainPoints, S);
  // Together with the Gram matrix this gives scale * (x.y + 1), a linear kernel with a constant
  // term. For x.y = 3 and scale 0.25 the entry is 0.75 + 0.25 = 1.
  S += smoothingCovarianceScale;
}

void GPCalculator::calculateTrainTrendRegressors(Matrix& R) const {
  if (!trendFunction) {
    R = Matrix();
    return;
  }
  const int64_t n = trainPoints.rows;
  const int64_t r = trendFunction->sizeF();
  const int64_t D = inputNormalizer->size();
  // New storage: R is usually a calculator's own cache, whose storage its copies share.
  R = Matrix(n, r);
  details::forRowsStatic(n, 0, [&](int64_t a) {
    std::vector<double> buffer(static_cast<std::size_t>(D));
    inputNormalizer->reverse(trainPoints.rowPtr(a), 1, buffer.data(), 1);
    trendFunction->calc(buffer.data(), 1, R.rowPtr(a), 1, nullptr, 0, GradientXMajor);
  });
}

void GPCalculator::calculatePosteriorAlpha() {
  if (usedOutputs() == 0) {
    posteriorAlpha = Matrix();
    return;
  }
  const int64_t n = trainPoints.rows;
  const int64_t m = trainValues.rows;
  // Training values hold one output per row and one point per column, the transpose of the
  // weights.
  if (trainValues.cols != n) QV_THROW(linalg::UnconformedDimensions());
  // The weights are solved in new storage and published at the end: copies of this
  // calculator share the storage of the old weights and may be evaluating them. When a
  // factorization fails the old weights stay.
  Matrix weights(n, m);
  std::unique_ptr<CovarianceCalculator> covariance(createCovarianceCalculator(covarianceParameters));
  Matrix B(n, n);
  covariance->batchCalc(linalg::CblasRowwise, trainPoints, linalg::CblasRowwise, trainPoints, B);
  Matrix T, S;
  calculateTrendCovariance(T);
  calculateSmoothingCovariance(S);
  Matrix K(n, n);
  // The transposed values are the right-hand sides; the solves below overwrite them column by
  // column with the weights.
  linalg::transpose(trainValues, weights);
  // Outputs that share one prior covariance share its factor.
  const bool shared = hasSharedCovariance();
  for (int64_t k = 0; k < m; ++k) {
    // K is factorized in place, so it is rebuilt in full for the next output. When the covariance
    // is shared, it keeps the factor from output 0.
    if (k == 0 || !shared) {
      buildOutputCovariance(k, covarianceParameters, B, T, K);
      regularizeOutputCovariance(k, S, K, nullptr);
      if (!linalg::dpotrf_l(K, false))
        QV_THROW(linalg::NonSPDMatrix("the matrix given isn't symmetrical positive-definite"));
    }
    Vector alpha = weights.col(k);
    // Solves L z = y and then L^T alpha = z. In one dimension with K = 4, L = 2 and y = 6, z is 3
    // and alpha is 1.5, which is 6 / 4.
    linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, K, alpha);
    linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasTrans, linalg::CblasNonUnit, K, alpha);
  }
  posteriorAlpha = weights;
}

namespace {

// 0.5 ln(2^-52), computed once.
double halfLogEpsilon() {
  static const double value = 0.5 * std::log(kEpsilon);
  return value;
}

}  // namespace

double GPCalculator::estimateRegularization(double maxCondition, const CovarianceFunctionParameters& p, Matrix T,
                                            const Matrix* kernel) const {
  const int64_t m = trainValues.rows;
  // One pass is enough when the outputs have the same covariance; otherwise each output is
  // examined.
  int64_t count = 1;
  if (trendFunction || (knownNoiseVariance.rows > 0 && knownNoiseVariance.cols > 0) || hasOutputwiseCovariance())
    count = m;
  const int64_t n = trainPoints.rows;
  // The starting value is the log of a standard deviation whose variance is (n^2 + 10) * 2^-52.
  // For n = 100 that is about 4.61 - 18.02 = -13.42. Converting n before multiplying avoids
  // integer overflow.
  double r = 0.5 * std::log(static_cast<double>(n) * static_cast<double>(n) + 10.0) + halfLogEpsilon();
  if (kernel && (kernel->rows != n || kernel->cols != n)) QV_THROW(linalg::UnconformedDimensions());
  Matrix B;
  if (kernel) {
    B = *kernel;
  } else {
    std::unique_ptr<CovarianceCalculator> covariance(createCovarianceCalculator(p));
    B = Matrix(n, n);
    covariance->batchCalc(linalg::CblasRowwise, trainPoints, linalg::CblasRowwise, trainPoints, B);
  }
  // An empty T asks for the trend covariance to be computed here; a caller that already has it can
  // pass it in.
  if (T.rows == 0 || T.cols == 0) calculateTrendCovariance(T);
  Matrix S;
  // The test is by address: smoothing is included only when the calculator's own parameters are
  // passed. Even an equal copy counts as trial parameters and leaves S empty.
  if (&p == &covarianceParameters) calculateSmoothingCovariance(S);
  // A condition number is never below 1, and only multiples of the identity reach it, so the bound
  // is kept slightly above.
  const double bound = std::max(maxCondition, 1.01);
  Matrix K(n, n);
  for (int64_t k = 0; k < count; ++k) {
    buildOutputCovariance(k, p, B, T, K);
    regularizeOutputCovariance(k, S, K, &p);
    if (hasKnownNoise(k)) {
      const double f = covarianceRegularization(k, &p);
      // Takes back the f that regularizeOutputCovariance put on the whole diagonal. Points with
      // known noise keep just their scaled variance, the others o - f.
      for (int64_t i = 0; i < n; ++i) K(i, i) -= f;
    }
    // The result for one output is the starting value for the next, so the returned value has
    // passed through all the outputs examined.
    r = regularizationOfCovariance(K, bound, r);
  }
  return r;
}

// Applies to any pair of point sets the blend that regularizeOutputCovariance makes with S: K
// becomes (1 - s) K + t (A B^T + 1), where t is the share times the smoothing scale.
void GPCalculator::applySmoothingToCovariance(int64_t k, const Matrix& A, const Matrix& B, Matrix& K) const {
  if (smoothingMagnitude.size == 0) return;
  const double s = smoothingMagnitude[k];
  if (s == 0.0) return;
  const double t = s * smoothingCovarianceScale;
  // The same object on both sides gives a symmetric product, so only the lower triangle is
  // computed and then mirrored. Equal points in two separate matrices take the general product.
  if (&A == &B) {
    linalg::cblas_dsyrk(linalg::CblasLower, false, t, A, 1.0 - s, K);
    linalg::copyLowerToUpper(K.rows, K.data, K.ld);
  } else {
    linalg::cblas_dgemm(false, true, t, A, B, 1.0 - s, K);
  }
  K += t;
}

// Returns the reciprocal of the largest |x.y + 1| over all pairs, so that no smoothing covariance
// between these points exceeds 1 in size. The one-dimensional points 1 and 2 give 2, 3 and 5,
// hence a scale of 0.2. The starting value kEpsilon keeps the division defined when there are no
// points.
double calculateSmoothingCovarianceScale(const Matrix& points) {
  std::atomic<double> shared(kEpsilon);
  const int64_t rows = points.rows, cols = points.cols;
  namespace par = ::qv::toolbox::parallel;
  par::parallelFor(
      rows,
      [&](int64_t b, int64_t e) {
        // Each block keeps its own maximum and touches the shared one only at its start and end,
        // which avoids contention in the inner loops.
        double g = shared.load();
        for (int64_t i = b; i < e; ++i) {
          const double* pi = points.rowPtr(i);
          for (int64_t j = 0; j <= i; ++j) {
            const double* pj = points.rowPtr(j);
            double dot = 0.0;
            for (int64_t c = 0; c < cols; ++c) dot += pi[c] * pj[c];
            g = std::max(g, std::fabs(dot + 1.0));
          }
        }
        double current = shared.load();
        // A failed exchange reloads current, so the loop ends once this block's value is stored or
        // another thread has stored one at least as large.
        while (current < g && !shared.compare_exchange_weak(current, g)) {
        }
      },
      par::planGuidedParFor(rows, rows * cols));
  return 1.0 / shared.load();
}

Vector rowwiseNanMax(const Matrix& m) {
  if (m.rows == 0 || m.cols == 0) return Vector();
  Vector result(m.rows);
  for (int64_t i = 0; i < m.rows; ++i) {
    // The maximum starts at zero, so a row with values but none positive yields 0, while a row of
    // NaN alone yields NaN. For example, {NaN, 0.2, 0.5} gives 0.5.
    double best = 0.0;
    bool any = false;
    for (int64_t j = 0; j < m.cols; ++j) {
      const double v = m(i, j);
      if (std::isnan(v)) continue;
      any = true;
      if (v > best) best = v;
    }
    result[i] = any ? best : kNaN;
  }
  return result;
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

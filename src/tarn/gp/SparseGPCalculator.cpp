// The sparse Gaussian-process calculator: construction, the subset-of-regressors posterior
// in its two variants with the extra points streamed in blocks, the regularized Cholesky
// factorization, the noise weighting of rows, error prediction and static smoothing.

#include "tarn/gp/SparseGPCalculator.h"

#include "linalg/Kernels.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculatorDetails.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/LocaleFreeNumbers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
namespace par = ::qv::toolbox::parallel;
using details::kEpsilon;
using details::kNaN;
using details::Scratch;
using details::variance;
using linalg::Matrix;
using linalg::Vector;

namespace {

// Extra points per block of the posterior and of error prediction.
constexpr int64_t kPosteriorBlock = 1000;
constexpr int64_t kErrorBlock = 1024;

bool hasCells(const Matrix& m) { return m.rows > 0 && m.cols > 0; }

// The helpers and both posterior variants report a failed factorization through this one function,
// so callers see a single exception type whether the bisection gave up or a single attempt failed.
[[noreturn]] void notPositiveDefinite() {
  QV_THROW(linalg::NonSPDMatrix("the matrix given isn't symmetrical positive-definite"));
}

// Adds factor to the diagonal; a NaN factor is refused.
void addToDiagonal(Matrix& m, double factor) {
  if (std::isnan(factor)) {
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("Invalid regularization factor: " + qv::toolbox::text::formatG(factor)));
  }
  for (int64_t i = 0; i < m.rows; ++i) m(i, i) += factor;
}

// A failure reported by the return value and one thrown as NonSPDMatrix both become false; other
// exceptions pass through. The attempt overwrites the diagonal and lower triangle of A, so a
// caller must restore them before trying again.
bool tryFactor(Matrix& A) {
  try {
    return linalg::dpotrf_l(A, false);
  } catch (const linalg::NonSPDMatrix&) {
    return false;
  }
}

// The lower triangle of a factor, zero above.
Matrix lowerPart(const Matrix& A) {
  // The strict upper triangle of a factored matrix still holds the covariance entries from before,
  // so the factor is copied out into zeros.
  Matrix L(A.rows, A.cols, 0.0);
  for (int64_t i = 0; i < A.rows; ++i)
    for (int64_t j = 0; j <= i; ++j) L(i, j) = A(i, j);
  return L;
}

// Rows [begin, begin + count) of points, sharing their storage.
Matrix rowBlock(const Matrix& points, int64_t begin, int64_t count) {
  return Matrix(count, points.cols, points.rowPtr(begin), points.ld);
}

// An empty vector stands for a setting that no output has. The fallback then gives the neutral
// value: 0 for a regularization, NaN for a noise maximum that isn't known.
double entryOr(const Vector& v, int64_t k, double fallback) { return k < v.size ? v[k] : fallback; }

}  // namespace

// The member is a logarithm, so 0.0 means a noise variance of exp(0) = 1 and not an absence of
// noise. It has to be set before the simple posterior is calculated.
SparseGPCalculator::SparseGPCalculator(const GPCalculator& base) : GPCalculator(base), basePointsLogNoiseSigma(0.0) {}

// All the clone methods below go through this constructor, and the sparse members are listed by
// hand. A new member left out of the list would be silently lost in each clone.
SparseGPCalculator::SparseGPCalculator(const SparseGPCalculator& source)
    : GPCalculator(source),
      basePointsLogNoiseSigma(source.basePointsLogNoiseSigma),
      extraPoints(source.extraPoints),
      extraKnownNoiseVariances(source.extraKnownNoiseVariances),
      extraNoiseCutoffs(source.extraNoiseCutoffs),
      extraTrainingValues(source.extraTrainingValues),
      baseCovarianceInverseFactors(source.baseCovarianceInverseFactors) {}

SparseGPCalculator::~SparseGPCalculator() = default;

GPCalculator* SparseGPCalculator::cloneWithoutErrorPrediction() const {
  auto* copy = new SparseGPCalculator(*this);
  // Both lists are emptied together because calculateNormalizedErrors needs one entry per output
  // in each. Clearing the copy's vectors leaves those of this object as they are.
  copy->posteriorL.clear();
  copy->baseCovarianceInverseFactors.clear();
  copy->flags |= kFlagErrorPredictionStripped;
  return copy;
}

// ---- helpers ------------------------------------------------------------------------

void scaleRowsByNoise(const Vector& t, double X, double Q, double v, Matrix& M) {
  // This test must come before the size check: callers without known noise pass X = 0 together
  // with an empty t, which would otherwise be refused.
  if (X == 0.0) return;
  if (t.size != M.rows) QV_THROW(linalg::UnconformedDimensions());
  par::parallelFor(
      M.rows,
      [&](int64_t b, int64_t e) {
        for (int64_t k = b; k < e; ++k) {
          const double tk = t[k];
          // With X = 2 and Q = 0.25, a known noise t = 0.5 gives lambda = 0.25 + 0.25 = 0.5 and a
          // weight of sqrt(2), about 1.41. A NaN entry with v = 0.5 gives lambda = 0.25 + 0.5 =
          // 0.75 instead. Noisier rows therefore count for less.
          const double lambda = std::isnan(tk) ? v / X + v : tk / X + Q;
          const double w = std::sqrt(1.0 / lambda);
          double* row = M.rowPtr(k);
          for (int64_t j = 0; j < M.cols; ++j) row[j] *= w;
        }
      },
      par::planStaticParFor(M.rows, M.cols));
}

double SparseGPCalculator::factorizeRegularizedMatrix(double x, Matrix& A) {
  if (A.rows != A.cols) QV_THROW(linalg::NonSquareMatrix());
  const int64_t n = A.rows;
  // Factoring destroys the diagonal, while the strict upper triangle survives. The saved diagonal
  // and that triangle are together enough to rebuild A for each further attempt.
  Scratch saved(n);
  double* diagonal = saved.data();
  for (int64_t k = 0; k < n; ++k) diagonal[k] = A(k, k);
  for (int64_t k = 0; k < n; ++k) A(k, k) = diagonal[k] + x;
  if (tryFactor(A)) return x;
  // A non-positive (or NaN) start has no logarithm to search from.
  if (!(x > 0.0)) notPositiveDefinite();
  // Restores the symmetric matrix from its untouched upper triangle and puts the saved diagonal
  // plus r on it. The diagonal is taken from the saved copy so that shifts from earlier attempts
  // don't add up.
  auto rebuild = [&](double r) {
    linalg::copyUpperToLower(n, A.data, A.ld);
    for (int64_t k = 0; k < n; ++k) A(k, k) = diagonal[k] + r;
  };
  // The search runs over the logarithm, so its precision is relative. From x = 1e-6 the interval
  // is [-13.8, 1], the first attempt uses exp(-6.41), about 0.0016, and eleven halvings bring the
  // width below 0.01. A start of about 2.69 or more leaves no interval to search, and the function
  // throws.
  double lo = std::log(x), hi = 1.0, best = kNaN;
  bool lastFailed = true;
  while (hi - lo > 0.01) {
    const double mid = 0.5 * (lo + hi);
    rebuild(std::exp(mid));
    if (tryFactor(A)) {
      // A success moves the upper end down, so best is the smallest exponent that has worked so
      // far, and lo is an exponent that failed.
      hi = best = mid;
      lastFailed = false;
    } else {
      lo = mid;
      lastFailed = true;
    }
  }
  if (std::isnan(best)) notPositiveDefinite();
  // When the last attempt failed, A holds a spoiled factor. It is factored again at best so that
  // the contents of A and the returned value belong together.
  if (lastFailed) {
    rebuild(std::exp(best));
    if (!tryFactor(A)) notPositiveDefinite();
  }
  return std::exp(best);
}

void SparseGPCalculator::blendLinearKernel(int64_t k, const Matrix& points, Matrix& K) const {
  if (smoothingMagnitude.size == 0 || smoothingMagnitude[k] == 0.0) return;
  applySmoothingToCovariance(k, points, trainPoints, K);
}

Vector SparseGPCalculator::extraNoiseOf(int64_t k, int64_t begin, int64_t count) const {
  // The second argument of subarray is the last index, inclusive: begin 1000 with count 500 takes
  // entries 1000 to 1499.
  if (hasCells(extraKnownNoiseVariances)) return extraKnownNoiseVariances.row(k).subarray(begin, begin + count - 1);
  // NaN entries send scaleRowsByNoise into its branch for unknown noise, so the callers need no
  // separate case for records without these variances.
  Vector unknown(count);
  unknown.fill(kNaN);
  return unknown;
}

// ---- posterior ----------------------------------------------------------------------

void SparseGPCalculator::calculatePosteriorAlpha() {
  if (usedOutputs() == 0) {
    posteriorAlpha = Matrix();
    return;
  }
  const int64_t Ne = extraPoints.rows, m = usedOutputs();
  // Without the extra outputs (older records) the weights cannot be formed from every
  // training point; dropping the extra points would silently give another model.
  if (Ne > 0 && !hasCells(extraTrainingValues))
    QV_THROW(ex::FeatureNotSupported() << ex::ErrMessage(
                 "Recomputing the posterior is not supported for this model version"));
  if (trainValues.rows != m || trainValues.cols != trainPoints.rows ||
      (Ne > 0 &&
       (extraTrainingValues.rows != m || extraTrainingValues.cols != Ne || extraPoints.cols != trainPoints.cols)))
    QV_THROW(linalg::UnconformedDimensions());
  // Both maxima are refreshed before the variant is chosen because the outputwise variant reads
  // them to pick the noise level of points whose own noise is unknown.
  extraNoiseCutoffs = rowwiseNanMax(extraKnownNoiseVariances);
  maxKnownNoiseVariance = rowwiseNanMax(knownNoiseVariance);
  // The simple variant has one factor and one noise level for all outputs and doesn't weight rows,
  // so known noise or a covariance that differs between outputs must take the other path.
  if (trendFunction || hasCells(knownNoiseVariance) || hasOutputwiseCovariance())
    calculateSparsePosteriorAlphaOutputwiseCovariance();
  else
    calculateSparsePosteriorAlphaSimpleCovariance();
}

void SparseGPCalculator::calculateSparsePosteriorAlphaSimpleCovariance() {
  const int64_t K = trainPoints.rows, Ne = extraPoints.rows, m = usedOutputs();
  // A block has at least K rows and otherwise at most 1000. With K = 200 and Ne = 2500 the blocks
  // hold 1000, 1000 and 500 points; with K = 3000 a single block takes all 2500.
  const int64_t B = std::max(K, std::min(Ne, kPosteriorBlock));
  // A new matrix is assigned instead of overwriting the old one, because copies of this calculator
  // share the array and must keep their weights.
  posteriorAlpha = Matrix(K, m);
  Matrix& alpha = posteriorAlpha;
  std::unique_ptr<CovarianceCalculator> covariance(createCovarianceCalculator(covarianceParameters));
  Matrix L(K, K);
  covariance->batchCalc(linalg::CblasRowwise, trainPoints, linalg::CblasRowwise, trainPoints, L);
  // L is regularized and factored in place, while the right-hand side needs the plain covariance,
  // so that is cloned first.
  Matrix A = L.clone();
  addToDiagonal(L, variance(basePointsLogNoiseSigma));
  if (!tryFactor(L)) notPositiveDefinite();
  L = lowerPart(L);
  // A = K_mm L^-T, P = A^T A, alpha = A^T Y^T.
  linalg::cblas_dtrsm_l(true, false, L, A);
  Matrix P(K, K, 0.0);
  linalg::cblas_dsyrk(linalg::CblasLower, true, 1.0, A, 0.0, P);
  linalg::cblas_dgemm(true, true, 1.0, A, trainValues, 0.0, alpha);
  // Drops this K x K matrix before the block buffer is allocated, which keeps the peak memory
  // down.
  A = Matrix();
  Matrix work(B, K);
  for (int64_t E = 0; E < Ne; E += B) {
    const int64_t F = std::min(B, Ne - E);
    // G is a view of the first F rows of work, so a shorter last block reuses the same buffer.
    Matrix G(F, K, work.data, work.ld);
    covariance->batchCalc(linalg::CblasRowwise, rowBlock(extraPoints, E, F), linalg::CblasRowwise, trainPoints, G);
    linalg::cblas_dtrsm_l(true, false, L, G);
    // The factor 1.0 on P, here and on alpha below, adds the block to the sums begun with the base
    // points. The result therefore doesn't depend on how the points are cut into blocks, apart
    // from rounding.
    linalg::cblas_dsyrk(linalg::CblasLower, true, 1.0, G, 1.0, P);
    // Shifting the data pointer by E with an unchanged row stride selects columns E to E + F - 1
    // of each output row without copying.
    const Matrix values(m, F, extraTrainingValues.data + E, extraTrainingValues.ld);
    linalg::cblas_dgemm(true, true, 1.0, G, values, 1.0, alpha);
  }
  // The rank-k updates fill only the lower triangle, but factorizeRegularizedMatrix rebuilds from
  // the upper one when it has to retry, so the mirror copy must come first.
  linalg::copyLowerToUpper(K, P.data, P.ld);
  // The regularization actually used may exceed the noise variance. The returned value is not
  // kept, and covarianceParameters stays as it is.
  factorizeRegularizedMatrix(variance(covarianceParameters.logNoiseStd), P);
  const Matrix LP = lowerPart(P);
  // The first two solves apply the inverse of the regularized P, and the third maps back from the
  // whitened coordinates to weights on the base points. With one base point, L = 1 and noise
  // variance 1, a base value 2 gives 2 / (1 + 1) = 1; an extra point at the same place with value
  // 4 gives (2 + 4) / (2 + 1) = 2.
  linalg::cblas_dtrsm_l(false, true, LP, alpha);
  linalg::cblas_dtrsm_l(true, true, LP, alpha);
  linalg::cblas_dtrsm_l(true, true, L, alpha);
}

void SparseGPCalculator::calculateSparsePosteriorAlphaOutputwiseCovariance() {
  const int64_t K = trainPoints.rows, Ne = extraPoints.rows, m = usedOutputs();
  const int64_t B = std::max(K, std::min(Ne, kPosteriorBlock));
  posteriorAlpha = Matrix(K, m);
  std::unique_ptr<CovarianceCalculator> covariance(createCovarianceCalculator(covarianceParameters));
  const CovarianceFunctionParameters& p = covarianceParameters;
  Matrix Kmm(K, K);
  covariance->batchCalc(linalg::CblasRowwise, trainPoints, linalg::CblasRowwise, trainPoints, Kmm);
  const bool smoothed = hasOutputwiseCovariance();
  const bool hasKnown = hasCells(knownNoiseVariance);
  Matrix L, Sigma(K, K), work(B, K);
  for (int64_t i = 0; i < m; ++i) {
    const double r = entryOr(outputwiseRegularization, i, 0.0);
    // Q is the noise level of the model plus the output's own regularization; R uses the level set
    // for points of unknown noise in its place.
    const double Q = variance(p.logNoiseStd) + r, R = r + variance(p.logUnknownNoiseStd);
    const double sigma2 = variance(p.logCovarianceMagnitude[i]);
    const double S = smoothingMagnitude.size > 0 ? smoothingMagnitude[i] : 0.0;
    Matrix A = Kmm.clone();
    blendLinearKernel(i, trainPoints, A);
    // Without outputwise covariance, the factor made for output 0 serves all outputs, which is why
    // L lives outside the loop. The factorization works on a clone because A is still needed
    // unfactored.
    if (smoothed || i == 0) {
      Matrix Ki = A.clone();
      factorizeRegularizedMatrix(Q, Ki);
      L = lowerPart(Ki);
    }
    // Known noise is divided by this scale to compare it with the covariance. A magnitude variance
    // of 4 with S = 0.25 gives X = 3, so a noise of 0.6 counts as 0.2. Without known noise X is 0,
    // which switches the weighting off.
    const double X = std::max(kEpsilon, sigma2) * (hasKnown ? 1.0 : 0.0) * (1.0 - S);
    // Points of unknown noise get R when the output has some known noise, else the ordinary level
    // Q. Base and extra points are decided separately.
    const double v = std::isnan(entryOr(maxKnownNoiseVariance, i, kNaN)) ? Q : R;
    const double ve = std::isnan(entryOr(extraNoiseCutoffs, i, kNaN)) ? Q : R;
    const Vector baseNoise = hasKnown ? knownNoiseVariance.row(i) : Vector();
    if (X != 0.0) scaleRowsByNoise(baseNoise, X, Q, v, A);
    linalg::cblas_dtrsm_l(true, false, L, A);
    linalg::cblas_dsyrk(linalg::CblasLower, true, 1.0, A, 0.0, Sigma);
    // Sigma needs each row weighted by sqrt(1 / lambda) on both sides, which the first scaling
    // provided. The right-hand side needs the full 1 / lambda, so the rows are scaled a second
    // time, and only after dsyrk has used them. The extra blocks below keep the same order.
    if (X != 0.0) scaleRowsByNoise(baseNoise, X, Q, v, A);
    // This is a view of the output's column in posteriorAlpha, so the products and the three
    // solves at the end write the weights in place.
    Vector column = posteriorAlpha.col(i);
    linalg::cblas_dgemv(true, 1.0, A, trainValues.row(i), 0.0, column);
    for (int64_t E = 0; E < Ne; E += B) {
      const int64_t F = std::min(B, Ne - E);
      Matrix G(F, K, work.data, work.ld);
      const Matrix block = rowBlock(extraPoints, E, F);
      covariance->batchCalc(linalg::CblasRowwise, block, linalg::CblasRowwise, trainPoints, G);
      blendLinearKernel(i, block, G);
      const Vector noise = X != 0.0 ? extraNoiseOf(i, E, F) : Vector();
      if (X != 0.0) scaleRowsByNoise(noise, X, Q, ve, G);
      linalg::cblas_dtrsm_l(true, false, L, G);
      linalg::cblas_dsyrk(linalg::CblasLower, true, 1.0, G, 1.0, Sigma);
      if (X != 0.0) scaleRowsByNoise(noise, X, Q, ve, G);
      linalg::cblas_dgemv(true, 1.0, G, extraTrainingValues.row(i).subarray(E, E + F - 1), 1.0, column);
    }
    linalg::copyLowerToUpper(K, Sigma.data, Sigma.ld);
    addToDiagonal(Sigma, hasKnown ? 1.0 + r : Q);
    // Unlike the simple variant, there is no search for a larger regularization here: a failure
    // ends the whole calculation with an exception.
    if (!tryFactor(Sigma)) notPositiveDefinite();
    const Matrix LS = lowerPart(Sigma);
    linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, LS, column);
    linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasTrans, linalg::CblasNonUnit, LS, column);
    linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasTrans, linalg::CblasNonUnit, L, column);
  }
}

// ---- error prediction ---------------------------------------------------------------

void SparseGPCalculator::initializeErrorPrediction() {
  std::lock_guard<std::recursive_mutex> lock(*errorPredictionMutex);
  // The old factors go first, so an early return or a failure leaves no error prediction instead
  // of a stale one.
  posteriorL.clear();
  baseCovarianceInverseFactors.clear();
  const int64_t m = usedOutputs();
  if (m == 0) return;
  // Everything is built aside and published at the end under the mutex.
  Vector cutoffs = rowwiseNanMax(knownNoiseVariance);
  Vector extraCutoffs = rowwiseNanMax(extraKnownNoiseVariances);
  // An output whose base points have no known noise is treated as having none among its extra
  // points either, so both kinds of point then fall back to Q.
  for (int64_t j = 0; j < std::min(cutoffs.size, extraCutoffs.size); ++j)
    if (std::isnan(cutoffs[j])) extraCutoffs[j] = kNaN;
  maxKnownNoiseVariance = cutoffs;
  extraNoiseCutoffs = extraCutoffs;
  // Raises are gathered in a local value, which the restart logic compares and updates; the member
  // is written once, after the loop.
  double logNoise = covarianceParameters.logNoiseStd;
  std::vector<Matrix> factors, inverses;
  try {
    const int64_t K = trainPoints.rows, Ne = extraPoints.rows;
    const int64_t B = std::max(K, kErrorBlock);
    const CovarianceFunctionParameters& p = covarianceParameters;
    std::unique_ptr<CovarianceCalculator> covariance(createCovarianceCalculator(p));
    Matrix Kmm(K, K);
    covariance->batchCalc(linalg::CblasRowwise, trainPoints, linalg::CblasRowwise, trainPoints, Kmm);
    const bool hasKnown = hasCells(knownNoiseVariance);
    // With a shared covariance only output 0 is factored, and its result is repeated for the
    // others after the loop.
    const int64_t count = hasSharedCovariance() ? 1 : m;
    Matrix Sigma(K, K), work(std::min(B, std::max<int64_t>(Ne, 1)), K);
    // Each raise makes the output that needed it factor at once; a bound on the restarts
    // guards against a covariance that keeps asking for more.
    int restarts = 0;
    // The header has no increment: j advances only at the end of a completed pass, and a restart
    // sets it back to 0.
    for (int64_t j = 0; j < count;) {
      const double r = entryOr(outputwiseRegularization, j, 0.0);
      double Q = variance(logNoise) + r;
      const double R = variance(p.logUnknownNoiseStd) + r;
      const double sigma2 = variance(p.logCovarianceMagnitude[j]);
      const double S = smoothingMagnitude.size > 0 ? smoothingMagnitude[j] : 0.0;
      Matrix Kj = Kmm.clone();
      blendLinearKernel(j, trainPoints, Kj);
      Matrix A = Kj.clone();
      const double rho = factorizeRegularizedMatrix(Q, Kj);
      if (rho > Q) {
        // The new noise variance is rho minus r, which makes Q equal to rho. With noise variance
        // 0.01 and r = 0.02, Q is 0.03; if rho comes back as 0.05, the noise variance becomes 0.03
        // and Q becomes 0.05.
        logNoise = 0.5 * std::log(rho - Q + variance(logNoise));
        // Factors of earlier outputs were built with the lower noise level, so they are discarded
        // and all outputs start over. At output 0 nothing has been stored yet, and Kj is already
        // factored at the raised level, so the pass simply goes on.
        if (j > 0) {
          // For three outputs eight restarts are allowed. The ninth throws, which the handler
          // below turns into no error prediction.
          if (++restarts > 2 * count + 2) notPositiveDefinite();
          factors.clear();
          inverses.clear();
          j = 0;
          continue;
        }
        Q = variance(logNoise) + r;
      }
      const Matrix L = lowerPart(Kj);
      const double X = std::max(kEpsilon, sigma2) * (hasKnown ? 1.0 : 0.0) * (1.0 - S);
      // One scaling is enough here, unlike in the posterior weights, because the variance needs
      // only Sigma and no right-hand side.
      if (X != 0.0) scaleRowsByNoise(knownNoiseVariance.row(j), X, Q, std::isnan(entryOr(cutoffs, j, kNaN)) ? Q : R, A);
      linalg::cblas_dtrsm_l(true, false, L, A);
      linalg::cblas_dsyrk(linalg::CblasLower, true, 1.0, A, 0.0, Sigma);
      A = Matrix();
      const double ve = std::isnan(entryOr(extraCutoffs, j, kNaN)) ? Q : R;
      for (int64_t E = 0; E < Ne; E += B) {
        const int64_t F = std::min(B, Ne - E);
        Matrix G(F, K, work.data, work.ld);
        const Matrix block = rowBlock(extraPoints, E, F);
        covariance->batchCalc(linalg::CblasRowwise, block, linalg::CblasRowwise, trainPoints, G);
        blendLinearKernel(j, block, G);
        if (X != 0.0) scaleRowsByNoise(extraNoiseOf(j, E, F), X, Q, ve, G);
        linalg::cblas_dtrsm_l(true, false, L, G);
        linalg::cblas_dsyrk(linalg::CblasLower, true, 1.0, G, 1.0, Sigma);
      }
      linalg::copyLowerToUpper(K, Sigma.data, Sigma.ld);
      addToDiagonal(Sigma, hasKnown ? 1.0 + r : Q);
      if (!tryFactor(Sigma)) notPositiveDefinite();
      // Solving against an identity gives the inverses: F becomes the inverse of L, and P the
      // inverse of Sigma's factor times the inverse of L. Both stay lower triangular, which the
      // dtrmv calls in calculateNormalizedErrors rely on.
      Matrix F(K, K, 0.0);
      for (int64_t k = 0; k < K; ++k) F(k, k) = 1.0;
      linalg::cblas_dtrsm_l(false, false, L, F);
      Matrix P(K, K, 0.0);
      for (int64_t k = 0; k < K; ++k) P(k, k) = 1.0;
      linalg::cblas_dtrsm_l(false, false, lowerPart(Sigma), P);
      linalg::cblas_dtrsm_l(false, false, L, P);
      // Without known noise every point has the noise Q: the inverse above is that of
      // (sum_t k_t k_t' + Q K) and the posterior covariance relative to the prior scale is Q
      // times it (with known noise the weights carry the noise and c' is 1 + r).
      if (!hasKnown) P *= std::sqrt(Q);
      factors.push_back(P);
      inverses.push_back(F);
      ++j;
    }
    while (static_cast<int64_t>(factors.size()) < m) {
      factors.push_back(factors.front());
      inverses.push_back(inverses.front());
    }
  } catch (const std::exception&) {
    // Factors finished before the failure are dropped too, since a partial list would not match
    // the number of outputs. The exception goes no further, so callers learn of the failure from
    // the empty lists.
    factors.clear();
    inverses.clear();
  }
  // A raised noise level stays raised, also when a later step failed.
  covarianceParameters.logNoiseStd = logNoise;
  baseCovarianceInverseFactors = std::move(inverses);
  posteriorL = std::move(factors);
}

void SparseGPCalculator::calculateNormalizedErrors(const double* x, int64_t incX, Vector& errors, Matrix& gradient,
                                                   const CovarianceCalculator* covariance,
                                                   const SomeFunction* trend) const {
  (void)trend;
  if (!covariance) QV_THROW(ex::NullPointerException());
  const int64_t m = usedOutputs(), K = trainPoints.rows, d = usedInputs();
  const bool withGradient = gradient.rows > 0 && gradient.cols > 0;
  // An empty posteriorL or inverse list also ends here, so initializeErrorPrediction must have
  // succeeded before this method is called. An empty gradient matrix is allowed and means that
  // only the errors are wanted.
  if (errors.size != m || (withGradient && (gradient.rows != m || gradient.cols != d)) ||
      static_cast<int64_t>(posteriorL.size()) != m || static_cast<int64_t>(baseCovarianceInverseFactors.size()) != m)
    QV_THROW(linalg::UnconformedDimensions());
  Vector cross(K), none, selfGradient(withGradient ? d : 0);
  Matrix crossGradient = withGradient ? Matrix(d, K) : Matrix();
  double self = 0.0;
  calculateCovarianceTerms(*covariance, x, incX, &self, selfGradient, cross, crossGradient, false);
  const Vector& magnitudes = covarianceParameters.logCovarianceMagnitude;
  const double noise = variance(covarianceParameters.logNoiseStd);
  Vector u(K), w(K), g(withGradient ? d : 0);
  // |P k|^2 and, with a gradient, sign times its half-gradient added to g.
  auto project = [&](const Matrix& P, const Vector& k, const Matrix& dk, double sign) {
    // The triangular product overwrites its vector, and k is needed again for the second
    // projection, so the work is done in u. The buffers u, w and g are shared by all calls, so g
    // must be used before the next output is handled.
    u.inject(k);
    linalg::cblas_dtrmv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, P, u);
    const double norm = K > 0 ? linalg::cblas_dnrm2(u) : 0.0;
    if (withGradient) {
      w.inject(u);
      linalg::cblas_dtrmv(linalg::CblasLower, linalg::CblasTrans, linalg::CblasNonUnit, P, w);
      linalg::cblas_dgemv(false, sign, dk, w, 1.0, g);
    }
    return norm * norm;
  };
  // The normalized variance of output i without its noise: the subset-of-regressors
  // posterior over the base points plus the share of the prior variance (prior, with its
  // half-gradient priorGradient) that the base points do not explain, which the
  // subset-of-regressors form alone drops and which dominates away from the base points.
  // g receives the half-gradient.
  auto posteriorVariance = [&](std::size_t i, const Vector& k, const Matrix& dk, double prior,
                               const Vector& priorGradient) {
    if (withGradient) g.fill(0.0);
    // With a prior of 1, an explained share of 0.7 and a posterior part of 0.05, the result is 0.3
    // + 0.05 = 0.35. The sign -1 subtracts the gradient of the explained share in the same way.
    const double unexplained = prior - project(baseCovarianceInverseFactors[i], k, dk, -1.0);
    // When rounding pushes the unexplained share to zero or below, the value is clamped to 0, so
    // its gradient must vanish as well; g then holds only what the posterior projection adds.
    if (withGradient) {
      if (unexplained > 0.0)
        linalg::cblas_daxpy(1.0, priorGradient, g);
      else
        g.fill(0.0);
    }
    return std::max(unexplained, 0.0) + project(posteriorL[i], k, dk, 1.0);
  };
  if (hasSharedCovariance()) {
    const double n2 = posteriorVariance(0, cross, crossGradient, self, selfGradient);
    for (int64_t i = 0; i < m; ++i) {
      const double sigma2 = variance(magnitudes[i]);
      // The normalized variance is computed once and scaled per output: a magnitude variance of 4,
      // noise 0.01 and n2 = 0.35 give 4 * 0.36 = 1.44.
      errors[i] = std::max(sigma2 * (noise + n2), 0.0);
      if (withGradient) {
        Vector row = gradient.row(i);
        row.inject(g);
        // The factor 2 completes the half-gradients collected in g.
        linalg::cblas_dscal(2.0 * sigma2, row);
      }
    }
    return;
  }
  Vector linear(K), linearSelfGradient(withGradient ? d : 0);
  Matrix linearGradient = withGradient ? Matrix(d, K) : Matrix();
  double linearSelf = 0.0;
  calculateSmoothingTerms(x, incX, &linearSelf, linearSelfGradient, linear, linearGradient, false);
  Scratch logNoise(noiseModel ? m : 0);
  Matrix noiseGradient;
  if (noiseModel) {
    if (withGradient) noiseGradient = Matrix(m, d);
    evaluateNoiseModel(*noiseModel, x, incX, logNoise.data(), 1, withGradient ? noiseGradient.data : nullptr,
                       noiseGradient.ld, GradientFMajor);
  }
  const linalg::IndexVector& used = inputNormalizer->usedComponents();
  const Vector& deviation = inputNormalizer->deviation();
  Vector ki(K), priorGradient(withGradient ? d : 0);
  Matrix Gi = withGradient ? Matrix(d, K) : Matrix();
  for (int64_t i = 0; i < m; ++i) {
    const double S = smoothingMagnitude.size > 0 ? smoothingMagnitude[i] : 0.0;
    const double sigma2 = variance(magnitudes[i]);
    const double r = entryOr(outputwiseRegularization, i, 0.0);
    // The blend below changes its arrays in place, so each output starts again from the common
    // covariance terms.
    ki.inject(cross);
    double prior = self;
    if (withGradient) {
      Gi.inject(crossGradient);
      priorGradient.inject(selfGradient);
    }
    if (S != 0.0) {
      linalg::cblas_dscal(1.0 - S, ki);
      linalg::cblas_daxpy(S, linear, ki);
      // The prior variance has to be mixed with the same shares as the covariances, or the
      // unexplained share would compare unlike quantities. With S = 0.25, self = 1 and linearSelf
      // = 2 it is 0.75 + 0.5 = 1.25.
      prior = (1.0 - S) * self + S * linearSelf;
      if (withGradient) {
        Gi *= 1.0 - S;
        linalg::_cblas_daxpy(false, S, linearGradient, Gi);
        linalg::cblas_dscal(1.0 - S, priorGradient);
        linalg::cblas_daxpy(S, linearSelfGradient, priorGradient);
      }
    }
    const double n2 = posteriorVariance(static_cast<std::size_t>(i), ki, Gi, prior, priorGradient);
    double predicted = 0.0, cutoff = 0.0;
    const bool noiseOn = noiseModel && !std::isnan(entryOr(maxKnownNoiseVariance, i, kNaN));
    if (noiseOn) {
      predicted = std::exp(logNoise.data()[i]);
      // The predicted noise may add at most ten times the largest known noise variance. With a
      // maximum of 0.02, a prediction of 0.5 contributes only 0.2.
      cutoff = 10.0 * maxKnownNoiseVariance[i];
    }
    errors[i] = std::max(sigma2 * (n2 + noise + r), 0.0) + std::min(predicted, cutoff);
    if (withGradient) {
      Vector row = gradient.row(i);
      row.inject(g);
      linalg::cblas_dscal(2.0 * sigma2, row);
      // The model predicts a logarithm, so the slope of the noise is the prediction times the
      // slope of its logarithm. At the cap the contribution is constant and adds no gradient. The
      // index used[j] leads from the j-th used input to its entry in deviation.
      if (noiseOn && predicted < cutoff)
        for (int64_t j = 0; j < d; ++j) row[j] += predicted * deviation[used[j]] * noiseGradient(i, j);
    }
  }
}

// ---- smoothing ----------------------------------------------------------------------

GPCalculator* SparseGPCalculator::createSmoothClone(const Matrix& factors) const {
  if (!hasCells(trainValues)) return nullptr;
  // The smart pointer frees the copy if applySmoothing throws; on success, release hands ownership
  // to the caller.
  std::unique_ptr<SparseGPCalculator> copy(new SparseGPCalculator(*this));
  applySmoothing(factors, copy.get());
  return copy.release();
}

GPCalculator* SparseGPCalculator::stripSmoothingInterface() const {
  return removeSmoothingData(std::unique_ptr<GPCalculator>(new SparseGPCalculator(*this)));
}

void SparseGPCalculator::updateOutputwiseRegularization() {
  if (smoothingMagnitude.size == 0) {
    outputwiseRegularization = Vector();
    return;
  }
  // The nuggets start as the shares and are in place while the regularization is
  // estimated; only the noise variance is taken off what it adds.
  Vector entries = smoothingMagnitude.clone();
  // The assignment shares storage with entries, so the additions in the last loop reach the
  // member. The clone above keeps them out of smoothingMagnitude.
  outputwiseRegularization = entries;
  const double rho = estimateRegularization(1e12, covarianceParameters, Matrix());
  // The estimate is a log standard deviation, like the noise level. If its variance is 0.05 and
  // the noise variance 0.01, each entry grows by 0.04, so a share of 0.3 becomes 0.34. An estimate
  // below the noise adds nothing.
  const double extra = std::max(variance(rho) - variance(covarianceParameters.logNoiseStd), 0.0);
  for (int64_t k = 0; k < entries.size; ++k) entries[k] += extra;
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

// Error prediction of the Gaussian-process calculator: the Cholesky factors of the
// outputs' prior covariances, prepared once under the calculator's mutex, and the
// posterior variance of each output at a point with its gradient, turned into standard
// deviations in output units.

#include "linalg/Kernels.h"
#include "linalg/lapack/EigenValues.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorDetails.h"
#include "tarn/gp/GPEvaluationKernels.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using details::kEpsilon;
using details::kNaN;
using details::posteriorVariance;
using details::Scratch;
using details::variance;
using linalg::Matrix;
using linalg::Vector;

namespace {

// Regularization rounds after which a prior covariance that still does not factor is
// given up: the condition bound has then fallen from 10^12 to 10^-28.
constexpr int kMaxRegularizationRounds = 40;

// Cholesky factorization of K in place. Both ways of failing, a false return and a NonSPDMatrix
// exception, come back as false. After a failure the contents of K count as lost, which is why
// initializeErrorPrediction builds the matrix anew before it looks at the eigenvalues.
bool factorInPlace(Matrix& K) {
  bool ok = false;
  try {
    ok = linalg::dpotrf_l(K, false);
  } catch (const linalg::NonSPDMatrix&) {
    ok = false;
  }
  if (!ok) return false;
  // Clears what remains of the symmetric matrix above the diagonal, so that the factor can also be
  // used as a full matrix.
  for (int64_t i = 0; i < K.rows; ++i)
    for (int64_t j = i + 1; j < K.cols; ++j) K(i, j) = 0.0;
  return true;
}

}  // namespace

// The lock is an argument of the delegated constructor, so it is held while the base and the
// members are copied, and initializeErrorPrediction cannot change the factors, the noise
// parameters or maxKnownNoiseVariance in between. Locking in this constructor's body would come
// too late, after the copying.
GPCalculator::GPCalculator(const GPCalculator& source)
    : GPCalculator(source, std::unique_lock<std::recursive_mutex>(*source.errorPredictionMutex)) {}

// The copy shares the source's mutex, so the two serialize their error preparation, but it gets a
// packing cache of its own. The state behind sealedEvaluation is not taken over from the source.
GPCalculator::GPCalculator(const GPCalculator& source, std::unique_lock<std::recursive_mutex>)
    : SavableObject(source),
      covarianceFunctionType(source.covarianceFunctionType),
      errorPredictionMutex(source.errorPredictionMutex),
      trendFunction(source.trendFunction),
      inputNormalizer(source.inputNormalizer),
      outputNormalizer(source.outputNormalizer),
      covarianceParameters(source.covarianceParameters),
      posteriorL(source.posteriorL),
      posteriorAlpha(source.posteriorAlpha),
      trainPoints(source.trainPoints),
      negativeLogLikelihood(source.negativeLogLikelihood),
      trendCovarianceScale(source.trendCovarianceScale),
      trainTrendRegressors(source.trainTrendRegressors),
      knownNoiseVariance(source.knownNoiseVariance),
      noiseModel(source.noiseModel),
      maxKnownNoiseVariance(source.maxKnownNoiseVariance),
      trainValues(source.trainValues),
      outputwiseRegularization(source.outputwiseRegularization),
      smoothingMagnitude(source.smoothingMagnitude),
      smoothingCovarianceScale(source.smoothingCovarianceScale),
      flags(source.flags),
      packingCache(std::make_shared<PackingCache>()) {}

// Builds, regularizes and factors the prior covariance of one output after another. A matrix that
// does not factor raises the noise in p and sends the loop back to output 0, so in the end all
// factors belong to the same noise parameters, or posteriorL is left empty.
void GPCalculator::initializeErrorPrediction() {
  std::lock_guard<std::recursive_mutex> lock(*errorPredictionMutex);
  if (usedOutputs() == 0) return;
  maxKnownNoiseVariance = rowwiseNanMax(knownNoiseVariance);
  const int64_t mp = posteriorAlpha.cols;
  const int64_t n = trainPoints.rows;
  // The factors and the raised noise parameters are built aside and published at the end,
  // so that no reader ever sees a half-built state.
  CovarianceFunctionParameters p = covarianceParameters;
  std::unique_ptr<CovarianceCalculator> covariance(createCovarianceCalculator(p));
  Matrix B(n, n);
  // Computed once for all outputs and rounds; the noise that changes between rounds enters later,
  // through the p handed to the two calls in the loop.
  covariance->batchCalc(linalg::CblasRowwise, trainPoints, linalg::CblasRowwise, trainPoints, B);
  Matrix T, S;
  calculateTrendCovariance(T);
  calculateSmoothingCovariance(S);
  const bool shared = hasSharedCovariance();
  // With a shared covariance one factorization serves all outputs. The minimum keeps the count at
  // 0 when posteriorAlpha has no columns, so factors[0] is then not touched.
  const int64_t count = shared ? std::min<int64_t>(1, mp) : mp;
  std::vector<Matrix> factors(static_cast<std::size_t>(mp));
  double bound = 1e12;
  int rounds = 0;
  // Giving up leaves both noise parameters of the calculator as they were, since the raised values
  // live only in p.
  auto giveUp = [&] { posteriorL.clear(); };
  for (int64_t i = 0; i < count;) {
    Matrix& L = factors[static_cast<std::size_t>(i)];
    if (L.rows != n || L.cols != n) L = Matrix(n, n);
    buildOutputCovariance(i, p, B, T, L);
    regularizeOutputCovariance(i, S, L, &p);
    if (factorInPlace(L)) {
      ++i;
      continue;
    }
    // The matrix of output i does not factor: raise the nugget (and the variance of
    // points without a known noise) and start again, since every output depends on it.
    if (++rounds > kMaxRegularizationRounds) return giveUp();
    // L was overwritten by the failed factorization, so the same matrix is built again for the
    // eigenvalues.
    Matrix K(n, n);
    buildOutputCovariance(i, p, B, T, K);
    regularizeOutputCovariance(i, S, K, &p);
    if (!linalg::allFinite(K)) return giveUp();
    std::pair<double, double> extremes;
    // Running out of memory is passed on to the caller, while another library exception from the
    // eigenvalue computation just ends the preparation without factors.
    try {
      extremes = linalg::minmaxEigenvalues(K, nullptr);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const ex::Exception&) {
      return giveUp();
    }
    const double lo = extremes.first, hi = extremes.second;
    if (!std::isfinite(lo) || !std::isfinite(hi)) return giveUp();
    // The diagonal shift that lifts the smallest eigenvalue to hi / bound, which brings the
    // condition number to about bound. With hi = 100, lo = -1e-9 and bound = 1e12 the target is
    // 1e-10, so w = 1.1e-9.
    const double w = hi / bound - lo;
    const double e = i < outputwiseRegularization.size ? outputwiseRegularization[i] : 0.0;
    const double G = variance(p.logNoiseStd) + e;
    if (hasKnownNoise(i)) p.logUnknownNoiseStd = 0.5 * std::log(variance(p.logUnknownNoiseStd) + w);
    // The shift applies to the whole nugget G, and e is taken off again because it is added
    // separately. With a noise variance of 1e-8, e = 1e-8 and w = 1.1e-9, G goes from 2e-8 to
    // 2.11e-8 and the noise variance to 1.11e-8. The factor just above 1 makes G grow even when w
    // is zero or negative.
    p.logNoiseStd = 0.5 * std::log(std::max(G * 1.0000000000000002, G + w) - e);
    if (!std::isfinite(p.logNoiseStd)) return giveUp();
    // A tenfold lower bound makes the next shift larger if this one was not enough.
    bound /= 10.0;
    i = 0;
  }
  for (int64_t i = count; i < mp; ++i) factors[static_cast<std::size_t>(i)] = factors[0];
  // The factors were computed with the raised noise, so the two parameters must be stored along
  // with them.
  posteriorL = std::move(factors);
  covarianceParameters.logNoiseStd = p.logNoiseStd;
  covarianceParameters.logUnknownNoiseStd = p.logUnknownNoiseStd;
}

// Checks shared by the error paths. True means that the caller must go on and compute; false means
// that no output is used and the requested arrays are already filled with NaN.
bool GPCalculator::beginErrorCalculation(const double* x, int64_t incX, double* f, int64_t incF, double* dF,
                                         int64_t ldDF, GradientOutputOrder order) const {
  (void)incX;
  if (!errorPredictionReadyUnlocked())
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("This instance doesn't support error prediction"));
  if (!x || (!f && !dF)) QV_THROW(ex::NullPointerException());
  if (usedOutputs() > 0) return true;
  const int64_t M = outputNormalizer->size(), D = inputNormalizer->size();
  if (f)
    for (int64_t i = 0; i < M; ++i) f[i * incF] = kNaN;
  if (dF) {
    if (order == GradientFMajor)
      Matrix(M, D, dF, ldDF).fill(kNaN);
    else if (order == GradientXMajor)
      Matrix(D, M, dF, ldDF).fill(kNaN);
    else
      QV_THROW(ex::UnknownEnumerator() << ex::ErrName("gradient matrix order"));
  }
  return false;
}

// Evaluates the model at x and returns its gradient by the used inputs, whatever input count the
// model has. logNoise needs room for sizeF() values.
void GPCalculator::evaluateNoiseModel(const SomeFunction& model, const double* x, int64_t incX, double* logNoise,
                                      int64_t incLogNoise, double* noiseGradient, int64_t ldNoiseGradient,
                                      GradientOutputOrder order) const {
  const int64_t k = model.sizeX();
  const int64_t d = usedInputs();
  if (!noiseGradient || k == d) {
    model.calc(x, incX, logNoise, incLogNoise, noiseGradient, ldNoiseGradient, order);
    return;
  }
  // The model is defined on more than the used inputs, so its full gradient goes to a temporary
  // and the used rows are picked out. With 5 inputs of which 0 and 3 are used, rows 0 and 3 of
  // full become inputs 0 and 1 of the result.
  const int64_t r = model.sizeF();
  Matrix full(k, r);
  model.calc(x, incX, logNoise, incLogNoise, full.data, full.ld, GradientXMajor);
  const linalg::IndexVector& used = inputNormalizer->usedComponents();
  for (int64_t j = 0; j < d; ++j)
    for (int64_t o = 0; o < r; ++o) {
      const double v = full(used[j], o);
      if (order == GradientXMajor)
        noiseGradient[j * ldNoiseGradient + o] = v;
      else
        noiseGradient[o * ldNoiseGradient + j] = v;
    }
}

// Writes variances, not deviations, in normalized units, and their gradients by the normalized
// used inputs. An empty gradient matrix means that none is wanted. posteriorL must hold a factor
// for each used output; denormalizeErrors finishes the work.
void GPCalculator::calculateNormalizedErrors(const double* x, int64_t incX, Vector& errors, Matrix& gradient,
                                             const CovarianceCalculator* covariance, const SomeFunction* trend) const {
  if (!covariance) QV_THROW(ex::NullPointerException());
  const int64_t m = usedOutputs(), n = trainPoints.rows, d = usedInputs();
  const bool withGradient = gradient.rows > 0 && gradient.cols > 0;
  if (errors.size != m || (withGradient && (gradient.rows != m || gradient.cols != d)))
    QV_THROW(linalg::UnconformedDimensions());
  const bool outputwise = hasOutputwiseCovariance();
  Vector none;
  Matrix noMatrix;

  double selfTrend = 0.0;
  Vector crossTrend, gradSelfTrend;
  Matrix gradCrossTrend;
  if (trend) {
    crossTrend = Vector(n);
    if (withGradient) {
      gradSelfTrend = Vector(d);
      gradCrossTrend = Matrix(d, n);
    }
    calculateTrendTerms(trend, x, incX, &selfTrend, gradSelfTrend, crossTrend, gradCrossTrend, false);
  }
  double selfSmooth = 0.0;
  Vector crossSmooth, gradSelfSmooth;
  Matrix gradCrossSmooth;
  if (outputwise) {
    crossSmooth = Vector(n);
    if (withGradient) {
      gradSelfSmooth = Vector(d);
      gradCrossSmooth = Matrix(d, n);
    }
    calculateSmoothingTerms(x, incX, &selfSmooth, gradSelfSmooth, crossSmooth, gradCrossSmooth, false);
  }
  Scratch noise(noiseModel ? m : 0);
  Matrix noiseGradient;
  if (noiseModel) {
    if (withGradient) noiseGradient = Matrix(m, d);
    evaluateNoiseModel(*noiseModel, x, incX, noise.data(), 1, withGradient ? noiseGradient.data : nullptr,
                       noiseGradient.ld, GradientFMajor);
  }
  double selfGP = 0.0;
  Vector crossGP(n), gradSelfGP = withGradient ? Vector(d) : Vector();
  Matrix gradCrossGP = withGradient ? Matrix(d, n) : Matrix();
  calculateCovarianceTerms(*covariance, x, incX, &selfGP, gradSelfGP, crossGP, gradCrossGP, false);

  const Vector& magnitudes = covarianceParameters.logCovarianceMagnitude;
  const Vector& trendMagnitudes = covarianceParameters.logTrendMagnitude;
  const linalg::IndexVector& used = inputNormalizer->usedComponents();
  const Vector& deviation = inputNormalizer->deviation();
  Vector p(n);
  Matrix G = withGradient ? Matrix(d, n) : Matrix();
  for (int64_t k = 0; k < m; ++k) {
    const double s = outputwise ? smoothingShare(k) : 0.0;
    const double a = variance(magnitudes[k]);
    const double b = trend && k < trendMagnitudes.size ? variance(trendMagnitudes[k]) : 0.0;
    const double A = a + b;
    // The shares gp, tr and s add up to 1. With a = 3, b = 1 and s = 0.2, A is 4 and the shares
    // are 0.6, 0.2 and 0.2.
    const double gp = a * (1.0 - s) / A;
    const double tr = b * (1.0 - s) / A;
    const bool unitScale = 1.0 - s == 1.0 && a == A;
    const bool withTrend = b != 0.0 && 1.0 - s != 0.0;
    p.inject(crossGP);
    if (!unitScale) linalg::cblas_dscal(gp, p);
    if (withTrend) linalg::cblas_daxpy(tr, crossTrend, p);
    if (s != 0.0) linalg::cblas_daxpy(s, crossSmooth, p);
    Vector row = withGradient ? gradient.row(k) : Vector();
    if (withGradient) {
      // The self gradients are taken by one argument of the covariance, which is half the
      // derivative of the self value. The missing factor 2 comes with the final scaling by 2 A.
      row.inject(gradSelfGP);
      if (!unitScale) linalg::cblas_dscal(gp, row);
      if (b * (1.0 - s) != 0.0) linalg::cblas_daxpy(tr, gradSelfTrend, row);
      if (s != 0.0) linalg::cblas_daxpy(s, gradSelfSmooth, row);
    }
    const double q = gp * selfGP + tr * selfTrend + s * selfSmooth;
    const Matrix& L = posteriorL[static_cast<std::size_t>(k)];
    // From here on p holds the solution of L y = p. Its squared norm is the reduction of the
    // variance by the data, and the gradient below needs the solved vector too.
    linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, L, p);
    const double e = n > 0 ? linalg::cblas_dnrm2(p) : 0.0;
    double P = 0.0, H = 0.0;
    // The noise model's variance is capped at ten times the largest known noise of the output.
    // With a largest known variance of 0.02 the cap is 0.2, so a predicted 0.5 counts as 0.2 while
    // 0.05 is kept.
    const bool noiseOn = maxKnownNoiseVariance.size > k && !std::isnan(maxKnownNoiseVariance[k]) && noiseModel;
    if (noiseOn) {
      P = std::exp(noise.data()[k]);
      H = 10.0 * maxKnownNoiseVariance[k];
    }
    const double v = posteriorVariance(A, q, e, covarianceRegularization(k, nullptr));
    // A variance that cannot be formed stays NaN rather than passing as an exact model.
    const double gpPart = std::isnan(v) ? kNaN : (v > 0.0 ? v : 0.0);
    const double noisePart = std::isnan(P) ? kNaN : (H < P ? H : P);
    errors[k] = gpPart + noisePart;
    if (withGradient) {
      // The solve below overwrites G, so each output starts again from the untouched gradCrossGP.
      G.inject(gradCrossGP);
      if (!unitScale) G *= gp;
      if (withTrend) linalg::_cblas_daxpy(false, tr, gradCrossTrend, G);
      if (s != 0.0) linalg::_cblas_daxpy(false, s, gradCrossSmooth, G);
      linalg::cblas_dtrsm_l(true, false, L, G);
      linalg::cblas_dgemv(false, -1.0, G, p, 1.0, row);
      // The row held half the gradient of q - |p|^2; this gives the gradient of A (q - |p|^2).
      linalg::cblas_dscal(2.0 * A, row);
      // At the cap the noise part is constant and adds nothing to the gradient.
      if (noiseOn && P < H) {
        for (int64_t j = 0; j < d; ++j) {
          // The model's gradient is by inputs in user units; the deviation converts it to the
          // normalized inputs of the row.
          const double dz = noiseGradient(k, j) * deviation[used[j]];
          row[j] += P == 1.0 ? dz : P * dz;
        }
      }
    }
  }
}

// Turns normalized variances and their gradients into deviations and gradients in user units. f
// may be null when just the gradient is wanted.
void GPCalculator::denormalizeErrors(const Vector& errors, const Matrix& gradient, double* f, int64_t incF, double* dF,
                                     int64_t ldDF, GradientOutputOrder order) const {
  const int64_t M = outputNormalizer->size(), D = inputNormalizer->size();
  Scratch own(f ? 0 : M);
  if (!f) {
    f = own.data();
    incF = 1;
  }
  // The deviations are scaled after the square root, so that an output of tiny scale keeps
  // its accuracy estimate instead of underflowing with the square of its deviation.
  outputNormalizer->reverseDeviation(errors.data, errors.stride, f, incF);
  if (!dF) return;
  Matrix view;
  if (order == GradientFMajor)
    view = Matrix(M, D, dF, ldDF);
  else if (order == GradientXMajor)
    view = Matrix(D, M, dF, ldDF);
  else
    QV_THROW(ex::UnknownEnumerator() << ex::ErrName("gradient matrix order"));
  // d sqrt(v) / dx = (dv / dx) / (2 sqrt(v)) in the normalized space, scaled like a value.
  StdDataNormalizer::reverseDeviationDerivative(*inputNormalizer, *outputNormalizer, gradient, GradientFMajor, view,
                                                order);
  const linalg::IndexVector& used = outputNormalizer->usedComponents();
  for (int64_t i = 0; i < used.size; ++i) {
    const int64_t j = used[i];
    // For a variance of 0.04, y is 0.2 and the factor 2.5. The gradient is undefined at a zero
    // deviation, so the whole row becomes NaN there; an infinite deviation gives the factor 0.
    const double y = std::sqrt(errors[i]);
    const bool usable = std::isnormal(y) || std::isinf(y);
    const double factor = usable ? 0.5 / y : kNaN;
    for (int64_t t = 0; t < D; ++t) {
      double& g = order == GradientFMajor ? view(j, t) : view(t, j);
      g = usable ? g * factor : kNaN;
    }
  }
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

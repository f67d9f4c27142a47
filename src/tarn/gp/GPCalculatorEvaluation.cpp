// Evaluation of the Gaussian-process calculator at a new point: the covariance, smoothing
// and trend terms of the point against the training points, the posterior mean and its
// gradient in user units, and the driver of the accuracy estimates.

#include "linalg/Kernels.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/common/numerics/WideRangeSum.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorBatch.h"
#include "tarn/gp/GPCalculatorDetails.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
namespace par = ::qv::toolbox::parallel;
using details::Scratch;
using details::variance;
using linalg::Matrix;
using linalg::Vector;

namespace {

// The caller's gradient array as the full gradient matrix of the layout.
Matrix gradientView(double* dF, int64_t ldDF, int64_t outputs, int64_t inputs, GradientOutputOrder order) {
  if (order == GradientFMajor) return Matrix(outputs, inputs, dF, ldDF);
  if (order == GradientXMajor) return Matrix(inputs, outputs, dF, ldDF);
  QV_THROW(ex::UnknownEnumerator() << ex::ErrName("gradient matrix order"));
}

}  // namespace

// Null unless the calculator is sealed. The first caller builds the evaluation while concurrent
// ones wait for it; if building throws, the next call tries again. The calculator keeps ownership
// of the result.
const PointEvaluation* GPCalculator::sealedEvaluation() const {
  if (!sealed_) return nullptr;
  std::call_once(pointEvaluationMade_, [this] { pointEvaluation_ = makePointEvaluation(*this); });
  return pointEvaluation_.get();
}

// Takes the kept evaluation of a sealed calculator when just values are asked for. If there is
// none, or runSealedPoint declines with false, the general path computes everything from the start
// and also reports a null x.
void GPCalculator::calcValue(const double* x, int64_t incX, double* f, int64_t incF, double* dF, int64_t ldDF,
                             GradientOutputOrder order) const {
  if (x && f && !dF)
    if (const PointEvaluation* kept = sealedEvaluation())
      if (runSealedPoint(*kept, false, x, incX, f, incF)) {
        // The null covariance lets mendTrendValues create one for itself, which it does only when
        // a value needs mending.
        mendTrendValues(nullptr, x, incX, f, incF);
        return;
      }
  // A model without used outputs needs no covariance (its parameters may not form one).
  std::unique_ptr<CovarianceCalculator> covariance(usedOutputs() > 0 ? createCovarianceCalculator(covarianceParameters)
                                                                     : nullptr);
  doCalcValue(x, incX, f, incF, dF, ldDF, order, covariance.get(), trendFunction.get());
}

void GPCalculator::calcError(const double* x, int64_t incX, double* f, int64_t incF, double* dF, int64_t ldDF,
                             GradientOutputOrder order) const {
  if (x && f && !dF)
    if (const PointEvaluation* kept = sealedEvaluation()) {
      // This must precede the sealed evaluation: it rejects a calculator without error prediction
      // and, without used outputs, has already filled f with NaN. If runSealedPoint declines,
      // doCalcError repeats the check, which does no harm.
      if (!beginErrorCalculation(x, incX, f, incF, dF, ldDF, order)) return;
      if (runSealedPoint(*kept, true, x, incX, f, incF)) return;
    }
  std::unique_ptr<CovarianceCalculator> covariance(usedOutputs() > 0 ? createCovarianceCalculator(covarianceParameters)
                                                                     : nullptr);
  doCalcError(x, incX, f, incF, dF, ldDF, order, covariance.get(), trendFunction.get());
}

// Covariance of x with itself and with the training points, with gradients by the normalized used
// inputs. A null selfValue, an empty selfGradient or an empty crossGradient skips that part, but
// cross must have one element per training point. rowwise selects n x d for crossGradient,
// otherwise it is d x n.
void GPCalculator::calculateCovarianceTerms(const CovarianceCalculator& covariance, const double* x, int64_t incX,
                                            double* selfValue, Vector& selfGradient, Vector& cross,
                                            Matrix& crossGradient, bool rowwise) const {
  const int64_t d = usedInputs();
  const int64_t n = trainPoints.rows;
  Scratch zs(d);
  double* z = zs.data();
  inputNormalizer->apply(x, incX, z, 1);
  if (selfValue) *selfValue = covariance.calc(z, 1, z, 1);
  // This is the derivative by one argument with the other held at z, so half the derivative of the
  // self value; calculateNormalizedErrors makes up for the factor.
  if (selfGradient.size > 0) covariance.calcGradient(z, 1, z, 1, selfGradient.data, selfGradient.stride);
  if (cross.size != n) QV_THROW(linalg::UnconformedDimensions());
  const bool withGradient = crossGradient.rows > 0 && crossGradient.cols > 0;
  if (!withGradient) {
    par::parallelFor(
        n,
        [&](int64_t b, int64_t e) {
          for (int64_t j = b; j < e; ++j) cross[j] = covariance.calc(z, 1, trainPoints.rowPtr(j), 1);
        },
        pointLoopPlan(n, 8 * covariance.evaluationCost(), par::AnyDomain));
    return;
  }
  if (rowwise ? (crossGradient.rows != n || crossGradient.cols != d)
              : (crossGradient.rows != d || crossGradient.cols != n))
    QV_THROW(linalg::UnconformedDimensions());
  // An index j writes its own element of cross and its own row or column of crossGradient, so the
  // workers need no synchronization. In the d x n layout the column is reached by starting at data
  // + j and stepping by ld.
  par::parallelFor(
      n,
      [&](int64_t b, int64_t e) {
        for (int64_t j = b; j < e; ++j) {
          const double* t = trainPoints.rowPtr(j);
          cross[j] = covariance.calc(z, 1, t, 1);
          if (rowwise)
            covariance.calcGradient(z, 1, t, 1, crossGradient.rowPtr(j), 1);
          else
            covariance.calcGradient(z, 1, t, 1, crossGradient.data + j, crossGradient.ld);
        }
      },
      pointLoopPlan(n, 8 * covariance.sizeX() * covariance.evaluationCost(), par::AnyDomain));
}

// Terms of the linear covariance c (z · t + 1) on normalized inputs, with the same layouts as
// calculateCovarianceTerms. Without an outputwise covariance the requested parts are zero. With no
// used inputs z is empty, its steps are skipped and the values are just c.
void GPCalculator::calculateSmoothingTerms(const double* x, int64_t incX, double* selfValue, Vector& selfGradient,
                                           Vector& cross, Matrix& crossGradient, bool rowwise) const {
  const bool withGradient = crossGradient.rows > 0 && crossGradient.cols > 0;
  if (!hasOutputwiseCovariance()) {
    if (selfValue) *selfValue = 0.0;
    selfGradient.fill(0.0);
    cross.fill(0.0);
    if (withGradient) crossGradient.fill(0.0);
    return;
  }
  const int64_t d = usedInputs();
  const double c = smoothingCovarianceScale;
  Scratch zs(d);
  Vector z = zs.vector(d);
  if (d > 0) inputNormalizer->apply(x, incX, z.data, 1);
  if (selfValue) {
    // For z = (3, 4) and c = 0.1 the norm is 5 and the self value (25 + 1) 0.1 = 2.6. The self
    // gradient below is (0.3, 0.4), half the full derivative, by the same convention as in
    // calculateCovarianceTerms.
    const double norm = d > 0 ? linalg::cblas_dnrm2(z) : 0.0;
    *selfValue = (norm * norm + 1.0) * c;
  }
  if (selfGradient.size > 0) {
    selfGradient.inject(z);
    linalg::cblas_dscal(c, selfGradient);
  }
  if (cross.size > 0) {
    // The ones are the constant term of the covariance; the product with z is added to them before
    // the scaling. A training point (1, 2) and z = (3, 4) give (11 + 1) c.
    cross.fill(1.0);
    if (d > 0) linalg::cblas_dgemv(false, 1.0, trainPoints, z, 1.0, cross);
    linalg::cblas_dscal(c, cross);
  }
  if (withGradient) {
    // The covariance is linear in z, so its gradient is the training point times c, whatever x is.
    if (rowwise)
      crossGradient.inject(trainPoints);
    else
      linalg::transpose(trainPoints, crossGradient);
    crossGradient *= c;
  }
}

// Terms of the trend's covariance, the scaled dot product of the regressors at two points. The
// regressors take inputs in user units, unlike the other two covariances, so x is passed on
// without normalization and the gradients are rescaled to normalized inputs. Without a trend the
// requested parts are zero.
void GPCalculator::calculateTrendTerms(const SomeFunction* trend, const double* x, int64_t incX, double* selfValue,
                                       Vector& selfGradient, Vector& cross, Matrix& crossGradient, bool rowwise) const {
  const bool withCrossGradient = crossGradient.rows > 0 && crossGradient.cols > 0;
  if (!trend) {
    if (selfValue) *selfValue = 0.0;
    selfGradient.fill(0.0);
    cross.fill(0.0);
    if (withCrossGradient) crossGradient.fill(0.0);
    return;
  }
  const bool wantGradient = selfGradient.size > 0 || withCrossGradient;
  const int64_t r = trend->sizeF();
  const int64_t d = usedInputs();
  const int64_t D = trend->sizeX();
  const int64_t n = trainPoints.rows;
  const linalg::IndexVector& used = inputNormalizer->usedComponents();
  const Vector& deviation = inputNormalizer->deviation();
  Scratch ts(r);
  double* t = ts.data();
  // The regressors' gradient by the used inputs: one row per used input (d x r).
  Scratch gs(wantGradient ? d * r : 0);
  double* G = gs.data();
  Scratch scales(wantGradient ? d : 0);
  if (wantGradient) {
    // The trend gives its gradient by all its inputs, one row of r values each. The rows of the
    // used inputs are packed into G, and their deviations, which convert to normalized inputs, go
    // into scales together with the covariance scale.
    Scratch full(D * r);
    trend->calc(x, incX, t, 1, full.data(), r, GradientXMajor);
    for (int64_t i = 0; i < d; ++i) {
      std::copy(full.data() + used[i] * r, full.data() + used[i] * r + r, G + i * r);
      scales.data()[i] = trendCovarianceScale * deviation[used[i]];
    }
  } else {
    trend->calc(x, incX, t, 1, nullptr, 0, GradientXMajor);
  }
  auto dot = [r](const double* a, const double* b) {
    double s = 0.0;
    for (int64_t q = 0; q < r; ++q) s += a[q] * b[q];
    return s;
  };
  if (selfValue) {
    const double norm = r > 0 ? linalg::cblas_dnrm2(Vector(r, t, 1)) : 0.0;
    *selfValue = trendCovarianceScale * norm * norm;
  }
  // Half the derivative of the self value again, since the regressors of one argument are held
  // fixed.
  for (int64_t i = 0; i < selfGradient.size; ++i) selfGradient[i] = dot(G + i * r, t) * scales.data()[i];
  if (cross.size == 0 && !withCrossGradient) return;
  // The stored regressors belong to the calculator's own trend. For another trend, or when their
  // shape does not match, they are evaluated anew from the training points.
  const bool cached = trend == trendFunction.get() && trainTrendRegressors.rows == n && trainTrendRegressors.cols == r;
  const int64_t cost = cached ? r * ((withCrossGradient ? d : 0) + (cross.size > 0 ? 1 : 0)) : 0;
  const int64_t full = inputNormalizer->size();
  par::parallelFor(
      n,
      [&](int64_t b, int64_t e) {
        // These buffers are local to a chunk, so workers do not overwrite each other's regressors.
        std::vector<double> buffer, own;
        if (!cached) {
          buffer.resize(static_cast<std::size_t>(full));
          own.resize(static_cast<std::size_t>(r));
        }
        for (int64_t j = b; j < e; ++j) {
          const double* R = nullptr;
          if (cached) {
            R = trainTrendRegressors.rowPtr(j);
          } else {
            // Training points are stored normalized and with used inputs only, so they go back to
            // user units before the trend sees them.
            inputNormalizer->reverse(trainPoints.rowPtr(j), 1, buffer.data(), 1);
            trend->calc(buffer.data(), 1, own.data(), 1, nullptr, 0, GradientXMajor);
            R = own.data();
          }
          if (cross.size > 0) cross[j] = trendCovarianceScale * dot(t, R);
          if (withCrossGradient)
            for (int64_t i = 0; i < d; ++i) {
              const double v = dot(G + i * r, R) * scales.data()[i];
              if (rowwise)
                crossGradient(j, i) = v;
              else
                crossGradient(i, j) = v;
            }
        }
      },
      pointLoopPlan(n, cost, par::Default));
}

// Recomputes outputs that came out infinite or NaN because the trend's terms overflowed. f must
// already hold outputs in user units computed with the calculator's own trend; finite ones are
// left untouched. A null covariance makes the method create its own.
void GPCalculator::mendTrendValues(const CovarianceCalculator* covariance, const double* x, int64_t incX, double* f,
                                   int64_t incF) const {
  const SomeFunction* trend = trendFunction.get();
  const int64_t m = usedOutputs();
  if (!trend || !x || !f || m == 0) return;
  const linalg::IndexVector& outputs = outputNormalizer->usedComponents();
  bool mend = false;
  for (int64_t k = 0; k < m; ++k) mend = mend || !std::isfinite(f[outputs[k] * incF]);
  const int64_t D = inputNormalizer->size();
  // A NaN among the inputs, used or not, is a reason for a NaN output, so nothing is mended then.
  for (int64_t i = 0; i < D && mend; ++i) mend = !std::isnan(x[i * incX]);
  if (!mend) return;
  std::unique_ptr<CovarianceCalculator> own(covariance ? nullptr : createCovarianceCalculator(covarianceParameters));
  if (!covariance) covariance = own.get();
  const int64_t n = trainPoints.rows, r = trend->sizeF();
  const bool outputwise = hasOutputwiseCovariance();
  Vector none, cross(n), crossS(outputwise ? n : 0);
  Matrix noGradient;
  calculateCovarianceTerms(*covariance, x, incX, nullptr, none, cross, noGradient, true);
  if (outputwise) calculateSmoothingTerms(x, incX, nullptr, none, crossS, noGradient, true);
  Matrix R;
  if (trainTrendRegressors.rows == n && trainTrendRegressors.cols == r)
    R = trainTrendRegressors;
  else
    calculateTrainTrendRegressors(R);
  const Vector& magnitudes = covarianceParameters.logCovarianceMagnitude;
  const Vector& trendMagnitudes = covarianceParameters.logTrendMagnitude;
  const Vector& mean = outputNormalizer->mean();
  const Vector& deviation = outputNormalizer->deviation();
  Vector beta(r);
  for (int64_t k = 0; k < m; ++k) {
    const int64_t o = outputs[k];
    double& value = f[o * incF];
    if (std::isfinite(value)) continue;
    const double s = outputwise ? smoothingShare(k) : 0.0;
    const double c = 1.0 - s;
    const double a = variance(magnitudes[k]);
    const double b = k < trendMagnitudes.size ? variance(trendMagnitudes[k]) : 0.0;
    const Vector alpha = posteriorAlpha.col(k);
    // The normalized output without its trend part, with the same shares as in doCalcValue. The
    // trend follows separately, because its products are the ones that can overflow.
    double v = (a * c / (a + b)) * parallelDot(n, alpha.data, alpha.stride, cross.data, cross.stride);
    if (s != 0.0) v += s * parallelDot(n, alpha.data, alpha.stride, crossS.data, crossS.stride);
    // The output in user units, mean + deviation (v + share scale trend(x)), summed as wide
    // products: the trend's terms may overflow where the output after its scaling does not.
    numerics::WideRangeSum sum;
    sum.add(numerics::WideRangeProduct(mean[o]));
    numerics::WideRangeProduct scaled(deviation[o]);
    scaled.times(v);
    sum.add(scaled);
    if (b != 0.0 && c != 0.0) {
      // The trend's coefficients: beta = R' alpha, then the trend at x.
      beta.fill(0.0);
      // Summing over the training points first gives the same trend part as alpha times the cross
      // covariances, but x enters only once, at the end, where the wide sum can hold its large
      // terms.
      linalg::cblas_dgemv(true, 1.0, R, alpha, 0.0, beta);
      numerics::WideRangeProduct factor(deviation[o]);
      factor.times(b * c / (a + b));
      factor.times(trendCovarianceScale);
      LinearTrendFunction::addWeightedTrendTerms(*trend, x, incX, beta.data, factor, sum);
    }
    // A value the wide sum cannot give (a term that is not a number) leaves an infinity
    // of the plain sum as it is.
    const double mended = sum.value();
    if (std::isnan(value) || !std::isnan(mended)) value = mended;
  }
}

// Dot product computed as n times the mean of the products. The chunks are averaged in parallel
// and their means combined in order, so the rounding does not depend on how the workers are
// scheduled.
double GPCalculator::parallelDot(int64_t n, const double* a, int64_t strideA, const double* b, int64_t strideB) {
  if (n <= 0) return 0.0;
  // The default worker count, not the pool's current size: the chunks, and with them the
  // summation order, stay the same whatever the pool is resized to.
  const int64_t T = linalg::details::threadsNumber();
  const int64_t E = std::max<int64_t>(2 * T, 32);
  const int64_t L = linalg::details::l1CacheSize();
  const int64_t g = std::min<int64_t>(8 * std::max<int64_t>(L / 128, 1), n);
  // The chunk is n / E rounded up to a multiple of g, and a vector shorter than one and a half
  // chunks stays whole. With T = 8 and L = 32768, E is 32 and g 2048: n = 100000 gives chunks of
  // 4096, 25 in all with 1696 elements in the last, while n = 3000 is a single chunk.
  int64_t c0 = (n + E - 1) / E;
  c0 = (c0 + g - 1) / g * g;
  const int64_t c = n >= c0 + c0 / 2 ? c0 : n;
  const int64_t chunks = (n + c - 1) / c;
  Scratch means(chunks);
  double* mean = means.data();
  par::parallelFor(
      chunks,
      [&](int64_t bChunk, int64_t eChunk) {
        for (int64_t i = bChunk; i < eChunk; ++i) {
          const int64_t begin = i * c, end = std::min((i + 1) * c, n);
          double mu = 0.0;
          int64_t count = 0;
          // A running mean stays at the size of the products, where a plain sum would grow with
          // their number.
          for (int64_t j = begin; j < end; ++j, ++count)
            mu += (a[j * strideA] * b[j * strideB] - mu) / static_cast<double>(count + 1);
          mean[i] = mu;
        }
      },
      pointLoopPlan(chunks, c, par::Default));
  // Each mean is weighted by its chunk's length against the e elements covered so far. Chunks of 4
  // and 2 elements with means 3 and 6 give F = 3, then 3 + 2 (6 - 3) / 6 = 4, and the result 6 · 4
  // = 24.
  double F = 0.0;
  for (int64_t i = 0; i < chunks; ++i) {
    const int64_t e = std::min((i + 1) * c, n);
    F += static_cast<double>(e - i * c) * (mean[i] - F) / static_cast<double>(e);
  }
  return static_cast<double>(n) * F;
}

// Posterior mean and gradient: the point's combined covariances with the training points times the
// output's column of posteriorAlpha, then back to user units. The tiled path is preferred where
// tiledCovariance offers one; the rest is the pointwise path. Asking for neither f nor dF is a
// quiet no-op.
void GPCalculator::doCalcValue(const double* x, int64_t incX, double* f, int64_t incF, double* dF, int64_t ldDF,
                               GradientOutputOrder order, const CovarianceCalculator* covariance,
                               const SomeFunction* trend) const {
  if (!x) QV_THROW(ex::NullPointerException());
  if (!f && !dF) return;
  const int64_t m = usedOutputs();
  const int64_t M = outputNormalizer->size(), D = inputNormalizer->size();
  if (m == 0) {
    if (f) {
      // No normalized values exist here; the dummy just gives the normalizer a valid pointer. The
      // outputs do not depend on x, so the gradient is zero.
      double none = 0.0;
      outputNormalizer->reverse(&none, 1, f, incF);
    }
    if (dF) gradientView(dF, ldDF, M, D, order).fill(0.0);
    return;
  }
  if (!covariance) QV_THROW(ex::NullPointerException());
  // The values of the tiled path, with or without the gradient, so that they never
  // depend on whether the gradient is asked for.
  if (const CovarianceCalculator* tiled = tiledCovariance(*this, covariance, trend, false)) {
    if (f) {
      evaluateTiled(*this, *tiled, trend, 1, x, 0, incX, f, 0, incF, nullptr, 0, 0);
      // mendTrendValues works with the calculator's own trend, so results for another trend must
      // not go through it.
      if (trend == trendFunction.get()) mendTrendValues(covariance, x, incX, f, incF);
    }
    if (!dF) return;
    Matrix NG(m, usedInputs());
    gradientTiled(*this, *tiled, trend, x, incX, NG, nullptr);
    Matrix view = gradientView(dF, ldDF, M, D, order);
    StdDataNormalizer::reverseDerivative(*inputNormalizer, *outputNormalizer, NG, GradientFMajor, view, order);
    return;
  }
  const int64_t n = trainPoints.rows, d = usedInputs();
  const bool withGradient = dF != nullptr;
  Vector cross(n);
  Matrix crossGradient = withGradient ? Matrix(n, d) : Matrix();
  Vector none;
  calculateCovarianceTerms(*covariance, x, incX, nullptr, none, cross, crossGradient, true);
  Scratch nfs(m);
  Vector nf = nfs.vector(m);
  nf.fill(0.0);
  Matrix NG = withGradient ? Matrix(m, d, 0.0) : Matrix();
  const bool outputwise = hasOutputwiseCovariance();
  Vector crossS, crossT;
  Matrix crossGradS, crossGradT;
  if (outputwise) {
    crossS = Vector(n);
    if (withGradient) crossGradS = Matrix(n, d);
    calculateSmoothingTerms(x, incX, nullptr, none, crossS, crossGradS, true);
  }
  if (trend) {
    crossT = Vector(n);
    if (withGradient) crossGradT = Matrix(n, d);
    calculateTrendTerms(trend, x, incX, nullptr, none, crossT, crossGradT, true);
  }
  // When this is false there is neither trend nor smoothing, the covariance has the share 1, and
  // cross can be used without scaling for all outputs.
  const bool separate =
      trendFunction || knownNoiseVariance.rows > 0 || knownNoiseVariance.cols > 0 || outputwise || trend;
  Vector cb = separate ? Vector(n) : cross;
  Matrix gcb = separate && withGradient ? Matrix(n, d) : crossGradient;
  const Vector& magnitudes = covarianceParameters.logCovarianceMagnitude;
  const Vector& trendMagnitudes = covarianceParameters.logTrendMagnitude;
  for (int64_t k = 0; k < m; ++k) {
    const double s = outputwise ? smoothingShare(k) : 0.0;
    const double c = 1.0 - s;
    const double a = variance(magnitudes[k]);
    const double b = trend && k < trendMagnitudes.size ? variance(trendMagnitudes[k]) : 0.0;
    const double q = a + b;
    const bool unitScale = c == 1.0 && a == q;
    const Vector alpha = posteriorAlpha.col(k);
    if (f) {
      if (separate) {
        // The combination is formed in place, so cb is filled again from cross for each output,
        // whose shares may differ.
        cb.inject(cross);
        if (!unitScale) linalg::cblas_dscal(a * c / q, cb);
        if (b != 0.0 && c != 0.0) linalg::cblas_daxpy(b * c / q, crossT, cb);
        if (s != 0.0) linalg::cblas_daxpy(s, crossS, cb);
      }
      nf[k] = parallelDot(n, alpha.data, alpha.stride, cb.data, cb.stride);
    }
    if (withGradient) {
      if (separate) {
        gcb.inject(crossGradient);
        if (!unitScale) gcb *= a * c / q;
        if (trend && b * c != 0.0) linalg::_cblas_daxpy(false, b * c / q, crossGradT, gcb);
        if (s != 0.0) linalg::_cblas_daxpy(false, s, crossGradS, gcb);
      }
      Vector row = NG.row(k);
      linalg::cblas_dgemv(true, 1.0, gcb, alpha, 0.0, row);
    }
  }
  if (f) {
    // The mending tests and replaces values in user units, so it has to come after the normalizer.
    outputNormalizer->reverse(nf.data, 1, f, incF);
    if (trend == trendFunction.get()) mendTrendValues(covariance, x, incX, f, incF);
  }
  if (withGradient) {
    Matrix view = gradientView(dF, ldDF, M, D, order);
    StdDataNormalizer::reverseDerivative(*inputNormalizer, *outputNormalizer, NG, GradientFMajor, view, order);
  }
}

// Accuracy estimates by the tiled path if there is one, otherwise through
// calculateNormalizedErrors. beginErrorCalculation comes first, because without used outputs the
// arrays are complete after it.
void GPCalculator::doCalcError(const double* x, int64_t incX, double* f, int64_t incF, double* dF, int64_t ldDF,
                               GradientOutputOrder order, const CovarianceCalculator* covariance,
                               const SomeFunction* trend) const {
  if (!beginErrorCalculation(x, incX, f, incF, dF, ldDF, order)) return;
  const int64_t m = usedOutputs();
  if (const CovarianceCalculator* tiled = tiledCovariance(*this, covariance, trend, true)) {
    if (f) evaluateTiled(*this, *tiled, trend, 1, x, 0, incX, nullptr, 0, 0, f, 0, incF);
    if (!dF) return;
    Vector variances(m);
    Matrix gradients(m, usedInputs());
    gradientTiled(*this, *tiled, trend, x, incX, gradients, &variances);
    // f is passed as null because evaluateTiled has filled it already; its values thus stay the
    // same whether or not the gradient is wanted.
    denormalizeErrors(variances, gradients, nullptr, 0, dF, ldDF, order);
    return;
  }
  Scratch es(m);
  Vector errors = es.vector(m);
  Matrix gradients = dF ? Matrix(m, usedInputs()) : Matrix();
  calculateNormalizedErrors(x, incX, errors, gradients, covariance, trend);
  denormalizeErrors(errors, gradients, f, incF, dF, ldDF, order);
}

// Returns a smoothed copy that the caller owns, or null when the calculator holds no training
// values.
GPCalculator* GPCalculator::createSmoothClone(const Matrix& factors) const {
  if (trainValues.rows == 0 || trainValues.cols == 0) return nullptr;
  // The smart pointer frees the copy if the smoothing throws.
  std::unique_ptr<GPCalculator> copy(new GPCalculator(*this));
  applySmoothing(factors, copy.get());
  return copy.release();
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

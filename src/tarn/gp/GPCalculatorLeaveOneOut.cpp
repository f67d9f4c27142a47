// Closed-form leave-one-out errors of the Gaussian-process calculator: per output one
// pivoted Cholesky factorization of the prior covariance, which drops points that are
// numerically dependent on the others, and the diagonal of its inverse.

#include "linalg/Kernels.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorDetails.h"
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using details::kEpsilon;
using details::kNaN;
using details::variance;
using linalg::Matrix;
using linalg::Vector;

namespace {

// A pivoted Cholesky factorization R^T R of the leading rank points of a permuted
// symmetric matrix, held in the upper triangle of a.
struct PivotedFactor {
  Matrix a;
  std::vector<int64_t> permutation;
  int64_t rank = 0;
  Vector inverseDiagonal;  // diagonal of (R^T R)^-1, rank entries
};

void factorPivoted(PivotedFactor& f) {
  Matrix& A = f.a;
  const int64_t N = A.rows;
  f.permutation.resize(static_cast<std::size_t>(N));
  std::iota(f.permutation.begin(), f.permutation.end(), int64_t(0));
  auto at = [&](int64_t i, int64_t j) -> double& { return i <= j ? A(i, j) : A(j, i); };
  int64_t j = 0;
  for (; j < N; ++j) {
    int64_t p = j;
    for (int64_t q = j + 1; q < N; ++q)
      if (A(q, q) > A(p, p)) p = q;
    if (!(A(p, p) > kEpsilon)) break;
    if (p != j) {
      for (int64_t i = 0; i < j; ++i) std::swap(A(i, j), A(i, p));
      std::swap(A(j, j), A(p, p));
      for (int64_t q = j + 1; q < N; ++q)
        if (q != p) std::swap(at(j, q), at(p, q));
      std::swap(f.permutation[static_cast<std::size_t>(j)], f.permutation[static_cast<std::size_t>(p)]);
    }
    const double pivot = std::sqrt(A(j, j));
    A(j, j) = pivot;
    if (j + 1 < N) {
      linalg::scaleSafely(N - j - 1, pivot, A.rowPtr(j) + j + 1, 1);
      const double* rj = A.rowPtr(j);
      for (int64_t k = j + 1; k < N; ++k) {
        const double v = rj[k];
        if (v == 0.0) continue;
        double* rk = A.rowPtr(k);
        for (int64_t l = k; l < N; ++l) rk[l] -= v * rj[l];
      }
    }
  }
  f.rank = j;
  const int64_t r = f.rank;
  f.inverseDiagonal = Vector(r);
  ::qv::toolbox::parallel::parallelFor(
      r,
      [&](int64_t b, int64_t e) {
        std::vector<double> v(static_cast<std::size_t>(r));
        for (int64_t i = b; i < e; ++i) {
          // R^T v = e_i: v is zero before i.
          std::fill(v.begin(), v.end(), 0.0);
          for (int64_t q = i; q < r; ++q) {
            double s = q == i ? 1.0 : 0.0;
            for (int64_t t = i; t < q; ++t) s -= A(t, q) * v[static_cast<std::size_t>(t)];
            v[static_cast<std::size_t>(q)] = s / A(q, q);
          }
          // The trailing system of R from row i on.
          for (int64_t q = r - 1; q >= i; --q) {
            double s = v[static_cast<std::size_t>(q)];
            for (int64_t t = q + 1; t < r; ++t) s -= A(q, t) * v[static_cast<std::size_t>(t)];
            v[static_cast<std::size_t>(q)] = s / A(q, q);
          }
          f.inverseDiagonal[i] = std::fabs(v[static_cast<std::size_t>(i)]);
        }
      },
      ::qv::toolbox::parallel::planStaticParFor(r, 2 * A.rows));
}

// The noise of one output over the points of a leave-one-out estimate.
struct NoiseRecord {
  // Per point in normalized output units, NaN where not given; null: none given.
  const double* variances = nullptr;
  // max(2^-52, a + b): a given variance v enters the prior diagonal as v / magnitude.
  double magnitude = 1.0;
  // A point without a given variance: its prior diagonal variance (in place of the
  // nugget) and the standard deviation of its noise in normalized output units.
  double unknownVariance = 0.0;
  double unknownDeviation = 0.0;
};

// The noise record of output k over points with the given variances and nugget g. The
// training data and a sample get the same record, so the training sample passed as a
// sample has the errors of the training data. A point without a given variance gets what
// the prior of the posterior weights gives it: with known noise of the output, the variance
// o = exp(2 logUnknownNoiseStd) in place of the nugget, which is the noise o M in output
// units, as a known variance v enters the prior as v / M; without known noise of the
// output (variances given with a sample only), the nugget g and no noise of its own.
NoiseRecord noiseRecord(const GPCalculator& c, int64_t k, const double* variances, double g) {
  NoiseRecord r;
  r.variances = variances;
  r.unknownVariance = g;
  if (!variances) return r;
  const double a = variance(c.covarianceParameters.logCovarianceMagnitude[k]);
  const double b = c.trendFunction ? variance(c.covarianceParameters.logTrendMagnitude[k]) : 0.0;
  r.magnitude = std::max(kEpsilon, a + b);
  if (c.hasKnownNoise(k)) {
    r.unknownVariance = variance(c.covarianceParameters.logUnknownNoiseStd);
    r.unknownDeviation = std::sqrt(r.unknownVariance * r.magnitude);
  }
  return r;
}

[[noreturn]] void unsupported(const char* message) { QV_THROW(ex::FeatureNotSupported() << ex::ErrMessage(message)); }
[[noreturn]] void wrongSample(const char* message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

}  // namespace

// Per used output the root mean square of the leave-one-out residuals in normalized units
// and the number of points retained by the pivoting. Noise variances, known or given with
// the sample, enter the prior diagonal (withNoise) and each residual in quadrature.
//
// The per-point values of an output (looValues) are, for each retained point, its output
// plus its residual, (residual + y), de-normalized into user units; NaN for a point the
// pivoting dropped. This is the stored form the adaptive design of experiments relies on:
// it reads a value's difference from the point's output as the residual. It is not the
// left-out prediction, which is y - residual without noise.
std::vector<std::pair<double, int64_t>> GPCalculator::estimateLOOCV(bool withNoise, const Sample* sample,
                                                                    std::vector<Vector>* looValues) const {
  if (!inputNormalizer || !outputNormalizer || outputNormalizer->usedSize() != posteriorAlpha.cols)
    unsupported("The GP model is in invalid state.");
  const int64_t M = outputNormalizer->size(), D = inputNormalizer->size();
  const int64_t m = outputNormalizer->usedSize(), d = inputNormalizer->usedSize();
  std::vector<std::pair<double, int64_t>> result(static_cast<std::size_t>(M), {1.0, int64_t(0)});
  if (sample) {
    const Matrix& noise = sample->supplementary.outputNoiseVariance;
    if (sample->outputs.rows != sample->inputs.rows ||
        (noise.rows > 0 && noise.cols > 0 &&
         (noise.rows != sample->outputs.rows || noise.cols != sample->outputs.cols)) ||
        (sample->supplementary.weights.size != 0 && sample->supplementary.weights.size != sample->inputs.rows))
      wrongSample("The dataset given is invalid.");
    if (sample->inputs.cols != D) wrongSample("Input part of the dataset given does not conform input dimensionality.");
    if (sample->outputs.cols != M)
      wrongSample("Output part of the dataset given does not conform output dimensionality.");
  }
  if (looValues) {
    looValues->clear();
    looValues->reserve(static_cast<std::size_t>(M));
  }
  const linalg::IndexVector& usedOut = outputNormalizer->usedComponents();
  const Vector& outMean = outputNormalizer->mean();
  const Vector& outDev = outputNormalizer->deviation();
  const Vector& outScale = outputNormalizer->scale();
  if (m == 0) {
    if (!sample) {
      if (looValues) looValues->assign(static_cast<std::size_t>(M), Vector(trainPoints.rows, 0.0));
      return result;
    }
    statistics::AprioryStatistics apriori;
    apriori.mean = outMean;
    Vector deviation;
    calculateStatistic(statistics::Std, sample->outputs, sample->supplementary.weights, deviation, linalg::CblasRowwise,
                       &apriori);
    for (int64_t j = 0; j < M; ++j) {
      if (looValues) {
        Vector column(sample->outputs.rows);
        for (int64_t i = 0; i < column.size; ++i) column[i] = sample->outputs(i, j) - outMean[j];
        looValues->push_back(column);
      }
      result[static_cast<std::size_t>(j)].first = deviation[j] < kEpsilon ? 1.0 : kNaN;
    }
    return result;
  }
  Matrix X, Y, V;
  Vector weights;
  // Per output the noise variances of the points (normalized units, NaN: not given), or
  // null when the point set gives none.
  std::vector<const double*> pointNoise(static_cast<std::size_t>(m), nullptr);
  if (sample) {
    const int64_t N = sample->inputs.rows;
    X = Matrix(N, d);
    Y = Matrix(m, N);
    for (int64_t i = 0; i < N; ++i) {
      inputNormalizer->apply(sample->inputs.rowPtr(i), 1, X.rowPtr(i), 1);
      outputNormalizer->apply(sample->outputs.rowPtr(i), 1, Y.data + i, Y.ld);
    }
    const Matrix& noise = sample->supplementary.outputNoiseVariance;
    if (noise.rows > 0 && noise.cols > 0) {
      V = Matrix(m, N);
      for (int64_t k = 0; k < m; ++k) {
        const double s = outScale[usedOut[k]];
        for (int64_t i = 0; i < N; ++i) V(k, i) = s * s * noise(i, usedOut[k]);
      }
      const Vector rowMax = rowwiseNanMax(V);
      for (int64_t k = 0; k < m; ++k)
        if (std::isfinite(rowMax[k])) pointNoise[static_cast<std::size_t>(k)] = V.rowPtr(k);
    }
    weights = sample->supplementary.weights;
  } else {
    X = trainPoints;
    Y = trainValues;
    for (int64_t k = 0; k < m; ++k)
      if (hasKnownNoise(k)) pointNoise[static_cast<std::size_t>(k)] = knownNoiseVariance.rowPtr(k);
  }
  if (Y.rows == 0 || Y.cols == 0 || X.rows == 0 || (X.cols == 0 && d > 0))
    unsupported("Cannot evaluate LOO CV error for the dataset given.");
  const int64_t N = X.rows;
  if (Y.rows != m || Y.cols != N) QV_THROW(linalg::UnconformedDimensions());
  std::unique_ptr<CovarianceCalculator> covariance(createCovarianceCalculator(covarianceParameters));
  Matrix B(N, N);
  covariance->batchCalc(linalg::CblasRowwise, X, linalg::CblasRowwise, X, B);
  Matrix T;
  if (sample) {
    if (trendFunction) {
      const int64_t r = trendFunction->sizeF();
      Matrix H(N, r);
      details::forRowsGuided(N, r, [&](int64_t i) {
        trendFunction->calc(sample->inputs.rowPtr(i), 1, H.rowPtr(i), 1, nullptr, 0, GradientXMajor);
      });
      T = Matrix(N, N);
      linalg::gramOfRows(trendCovarianceScale, H, T);
    }
  } else {
    calculateTrendCovariance(T);
  }
  Matrix S;
  bool anySmoothing = false;
  for (int64_t k = 0; k < smoothingMagnitude.size; ++k)
    if (smoothingMagnitude[k] != 0.0) anySmoothing = true;
  if (withNoise && anySmoothing) {
    S = Matrix(N, N);
    linalg::gramOfRows(smoothingCovarianceScale, X, S);
    S += smoothingCovarianceScale;
  }
  const bool shared = hasSharedCovariance();
  PivotedFactor factor;
  bool haveFactor = false;
  for (int64_t k = 0; k < m; ++k) {
    const double f = covarianceRegularization(k, nullptr);
    const double g = std::isnan(f) ? kEpsilon : std::max(f, kEpsilon);
    const NoiseRecord noise = noiseRecord(*this, k, pointNoise[static_cast<std::size_t>(k)], g);
    const double* v = noise.variances;
    if (!(haveFactor && shared)) {
      factor.a = Matrix(N, N);
      buildOutputCovariance(k, covarianceParameters, B, T, factor.a);
      Matrix& A = factor.a;
      if (withNoise) {
        const double s = smoothingShare(k);
        if (S.rows > 0) {
          details::forRowsGuided(N, N, [&](int64_t i) {
            for (int64_t j = 0; j <= i; ++j) A(i, j) = s * S(i, j) + (1.0 - s) * A(i, j);
          });
          linalg::copyLowerToUpper(N, A.data, A.ld);
        }
        if (v)
          for (int64_t i = 0; i < N; ++i)
            A(i, i) += std::isnan(v[i]) ? noise.unknownVariance - g : v[i] / noise.magnitude;
        for (int64_t i = 0; i < N; ++i) A(i, i) += g;
      }
      factorPivoted(factor);
      haveFactor = true;
    }
    const int64_t r = factor.rank;
    Vector alpha(r);
    for (int64_t i = 0; i < r; ++i) alpha[i] = Y(k, factor.permutation[static_cast<std::size_t>(i)]);
    if (r > 0) {
      const Matrix R = factor.a.subarray(0, r - 1, 0, r - 1);
      linalg::cblas_dtrsv(linalg::CblasUpper, linalg::CblasTrans, linalg::CblasNonUnit, R, alpha);
      linalg::cblas_dtrsv(linalg::CblasUpper, linalg::CblasNoTrans, linalg::CblasNonUnit, R, alpha);
    }
    Matrix residuals(r, 1);
    Vector residualWeights;
    if (weights.size > 0) residualWeights = Vector(r);
    for (int64_t i = 0; i < r; ++i) {
      const int64_t point = factor.permutation[static_cast<std::size_t>(i)];
      const double e = alpha[i] / factor.inverseDiagonal[i];
      double residual = e;
      if (v) {
        const double sigma = !std::isnan(v[point]) ? std::sqrt(v[point]) : noise.unknownDeviation;
        const double hi = std::max(std::fabs(sigma), std::fabs(e)), lo = std::min(std::fabs(sigma), std::fabs(e));
        const double q = lo == hi ? 1.0 : lo / hi;  // 1 for two infinities (never inf / inf)
        const double h = sigma == 0.0 ? std::fabs(e) : hi * std::sqrt(1.0 + q * q);
        residual = std::copysign(h, alpha[i]);
      }
      residuals(i, 0) = residual;
      if (weights.size > 0) residualWeights[i] = weights[point];
    }
    if (looValues) {
      Vector values(N, kNaN);
      const int64_t o = usedOut[k];
      for (int64_t i = 0; i < r; ++i) {
        const int64_t point = factor.permutation[static_cast<std::size_t>(i)];
        values[point] = (residuals(i, 0) + Y(k, point)) * outDev[o] + outMean[o];
      }
      looValues->push_back(values);
    }
    auto& entry = result[static_cast<std::size_t>(usedOut[k])];
    if (r == 0) {
      entry = {kNaN, 0};
      continue;
    }
    std::vector<Vector> stats;
    statistics::calculateComponentwiseStatistics({statistics::RMS, statistics::Count}, residuals, residualWeights,
                                                 stats, linalg::CblasRowwise, nullptr);
    const int64_t c = static_cast<int64_t>(stats[1][0]);
    entry = c != 0 ? std::make_pair(stats[0][0], r) : std::make_pair(kNaN, int64_t(0));
  }
  return result;
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

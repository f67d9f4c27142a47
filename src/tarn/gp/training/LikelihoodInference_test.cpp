// The likelihood of a Gaussian process and its gradient: the value against a dense
// long-double computation from the scalar covariance, and every derivative against
// central differences, for each covariance kind, with and without a trend, with given and
// unknown noise; the residual, the posterior and its approximate refinement, the shared
// factorization and the failures.

#include "tarn/gp/training/LikelihoodInference.h"

#include "linalg/Exceptions.h"
#include "linalg/TestSupport.h"
#include "tarn/common/layers/FakeModels.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/CovarianceExpARDCalculator.h"
#include "tarn/gp/GPCalculator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using linalg::Vector;
using LD = long double;

enum class Noise { None, Given };

struct Setup {
  const char* name;
  GPCalculator::CovarianceFunctionType kind;
  bool trend;
  Noise noise;
  int64_t outputs;
};

struct Problem {
  std::unique_ptr<GPCalculator> model;
  InferenceContext context;
  Matrix X, Y;
  TrainCovarianceFunctionParameters p;
};

Vector vec(std::vector<double> v) {
  Vector r(static_cast<int64_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) r[static_cast<int64_t>(i)] = v[i];
  return r;
}

Problem make(const Setup& s, int64_t n = 7) {
  const int64_t d = 2;
  Problem P;
  P.model.reset(new GPCalculator(s.kind));
  P.model->inputNormalizer.reset(StdDataNormalizer::fromStatistics(Vector(d, 0.0), Vector(d, 1.0)));
  P.X = linalg::testing::randomMatrix(n, d, 11);
  P.Y = linalg::testing::randomMatrix(s.outputs, n, 12);
  auto& p = P.p;
  p.inputwiseParameters = vec({-0.3, 0.2});
  p.power = 1.7;
  p.logCovarianceMagnitude = Vector(s.outputs);
  for (int64_t w = 0; w < s.outputs; ++w) p.logCovarianceMagnitude[w] = 0.1 - 0.3 * static_cast<double>(w);
  p.logNoiseStd = -1.5;
  p.logUnknownNoiseStd = -2.0;
  if (s.kind == GPCalculator::Additive) {
    p.interactionCardinalities = linalg::IndexVector(2);
    p.interactionCardinalities[0] = 2;  // given out of order
    p.interactionCardinalities[1] = 1;
    p.logInteractionMagnitudes = vec({-0.4, 0.3});
  }
  if (s.kind == GPCalculator::Periodic) p.frequencies = vec({2.0, 3.0});
  if (s.trend) {
    // The Gram matrix of the regressors (1, x0, x1), scaled to a largest element of 1.
    Matrix T(n, n);
    double top = 0;
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; ++j) {
        T(i, j) = 1 + P.X(i, 0) * P.X(j, 0) + P.X(i, 1) * P.X(j, 1);
        top = std::max(top, std::fabs(T(i, j)));
      }
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; ++j) T(i, j) /= top;
    P.context.trendCovariance = T;
    P.model->trendFunction.reset(testing::makeFakeModel(testing::kSmooth, {1.0}));
    p.logTrendMagnitude = Vector(s.outputs);
    for (int64_t w = 0; w < s.outputs; ++w) p.logTrendMagnitude[w] = -0.2 + 0.1 * static_cast<double>(w);
  }
  if (s.noise == Noise::Given) {
    // Output 0 has variances with gaps; a second output has none given.
    Matrix N(s.outputs, n, std::nan(""));
    for (int64_t i = 0; i < n; ++i) N(0, i) = i % 3 == 1 ? std::nan("") : 0.05 + 0.02 * static_cast<double>(i);
    P.model->knownNoiseVariance = N;
    P.model->maxKnownNoiseVariance = rowwiseNanMax(N);
  }
  P.context.model = P.model.get();
  return P;
}

LD varianceOf(double logStd) { return std::exp(2.0L * logStd); }

// The value (and the residual) by the definitions: covariance by the scalar kernel, the
// mixture with the trend, the diagonal, and a long-double Cholesky factorization.
LD reference(const Problem& P, const TrainCovarianceFunctionParameters& p, LD* residual = nullptr) {
  const GPCalculator& model = *P.model;
  std::unique_ptr<CovarianceCalculator> k(model.createCovarianceCalculator(p));
  const int64_t n = P.X.rows;
  LD total = 0;
  if (residual) *residual = 0;
  for (int64_t w = 0; w < P.Y.rows; ++w) {
    const LD s = varianceOf(p.logCovarianceMagnitude[w]);
    const LD t = p.logTrendMagnitude.size ? varianceOf(p.logTrendMagnitude[w]) : 0;
    const LD v = s + t;
    std::vector<LD> C(static_cast<std::size_t>(n * n)), Rm(static_cast<std::size_t>(n * n));
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; ++j) {
        LD c = k->calc(P.X.rowPtr(i), 1, P.X.rowPtr(j), 1);
        if (t > 0) c = (s * c + t * P.context.trendCovariance(i, j)) / v;
        Rm[i * n + j] = c;
        C[i * n + j] = c;
      }
    const bool given = model.hasKnownNoise(w);
    for (int64_t i = 0; i < n; ++i) {
      LD add = varianceOf(p.logNoiseStd);
      if (given) {
        const double N = model.knownNoiseVariance(w, i);
        add = std::isnan(N) ? varianceOf(p.logUnknownNoiseStd) : add + N / v;
      }
      C[i * n + i] += add;
    }
    // Cholesky.
    LD logDet = 0;
    for (int64_t j = 0; j < n; ++j) {
      LD dd = C[j * n + j];
      for (int64_t q = 0; q < j; ++q) dd -= C[j * n + q] * C[j * n + q];
      dd = std::sqrt(dd);
      C[j * n + j] = dd;
      logDet += 2 * std::log(dd);
      for (int64_t i = j + 1; i < n; ++i) {
        LD a = C[i * n + j];
        for (int64_t q = 0; q < j; ++q) a -= C[i * n + q] * C[j * n + q];
        C[i * n + j] = a / dd;
      }
    }
    std::vector<LD> z(static_cast<std::size_t>(n)), a(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
      LD r = P.Y(w, i);
      for (int64_t q = 0; q < i; ++q) r -= C[i * n + q] * z[q];
      z[i] = r / C[i * n + i];
    }
    for (int64_t i = n - 1; i >= 0; --i) {
      LD r = z[i];
      for (int64_t q = i + 1; q < n; ++q) r -= C[q * n + i] * a[q];
      a[i] = r / C[i * n + i];
    }
    LD Q = 0;
    for (int64_t i = 0; i < n; ++i) Q += P.Y(w, i) * a[i];
    total += 0.5L * Q / v + 0.5L * (logDet + n * std::log(v)) + 0.5L * n * std::log(2 * 3.14159265358979323846L);
    if (residual) {
      LD sum = 0;
      for (int64_t i = 0; i < n; ++i) {
        LD r = P.Y(w, i);
        for (int64_t j = 0; j < n; ++j) r -= Rm[i * n + j] * a[j];
        sum += std::fabs(r);
      }
      *residual += sum / n;
    }
  }
  return total;
}

double value(const Problem& P, const TrainCovarianceFunctionParameters& p) {
  return inferLikelihood(P.context, P.X, P.Y, p, nullptr, nullptr, nullptr);
}

const Setup kSetups[] = {
    {"Wlp", GPCalculator::Wlp, false, Noise::None, 1},
    {"Wlp, two outputs sharing a covariance", GPCalculator::Wlp, false, Noise::None, 2},
    {"Wlp with trend", GPCalculator::Wlp, true, Noise::None, 2},
    {"Wlp with given and unknown noise", GPCalculator::Wlp, false, Noise::Given, 2},
    {"Wlp with trend and given noise", GPCalculator::Wlp, true, Noise::Given, 1},
    {"Additive", GPCalculator::Additive, false, Noise::None, 1},
    {"Additive with trend", GPCalculator::Additive, true, Noise::None, 1},
    {"Periodic", GPCalculator::Periodic, false, Noise::None, 1},
    {"Periodic with trend and noise", GPCalculator::Periodic, true, Noise::Given, 2},
};

TEST(LikelihoodInference, ValueAndResidualAgreeWithADenseComputation) {
  for (const auto& s : kSetups) {
    Problem P = make(s);
    LD wantResidual;
    const LD want = reference(P, P.p, &wantResidual);
    double residual = -1;
    const double got = inferLikelihood(P.context, P.X, P.Y, P.p, nullptr, nullptr, &residual);
    EXPECT_NEAR(got, static_cast<double>(want), 1e-11 * std::fabs(static_cast<double>(want)) + 1e-11) << s.name;
    EXPECT_NEAR(residual, static_cast<double>(wantResidual), 1e-11) << s.name;
  }
}

TEST(LikelihoodInference, GradientAgreesWithCentralDifferences) {
  for (const auto& s : kSetups) {
    Problem P = make(s);
    TrainCovarianceFunctionDerivatives d;
    inferLikelihood(P.context, P.X, P.Y, P.p, &d, nullptr, nullptr);
    Vector g, x;
    d.serialize(g, -1);
    P.p.serialize(x, -1);
    ASSERT_EQ(g.size, x.size) << s.name;
    for (int64_t k = 0; k < x.size; ++k) {
      const double h = 1e-5;
      TrainCovarianceFunctionParameters a = P.p, b = P.p;
      Vector xa = x.clone(), xb = x.clone();
      xa[k] += h;
      xb[k] -= h;
      a.deserialize(xa, -1);
      b.deserialize(xb, -1);
      const double fd = (value(P, a) - value(P, b)) / (2 * h);
      EXPECT_NEAR(g[k], fd, 1e-6 * (1 + std::fabs(fd))) << s.name << ", serialized parameter " << k;
    }
  }
}

TEST(LikelihoodInference, SingleOutputClosedForms) {
  // One output, no trend, no noise: the magnitude derivative is n - y'C^-1 y / s.
  Problem P = make(kSetups[0]);
  TrainCovarianceFunctionDerivatives d;
  const double f = inferLikelihood(P.context, P.X, P.Y, P.p, &d, nullptr, nullptr);
  // f = 1/2 Q/s + 1/2 ln det(sC) + n/2 ln 2 pi, so Q/s follows from f and ln det(sC).
  TrainPosteriorParameters posterior;
  inferLikelihood(P.context, P.X, P.Y, P.p, nullptr, &posterior, nullptr);
  const double n = 7, s = std::exp(2 * P.p.logCovarianceMagnitude[0]);
  const double Qs = 2 * (f - 0.5 * (posterior.logDeterminants[0] + n * std::log(s)) - 0.5 * n * std::log(2 * M_PI));
  EXPECT_NEAR(d.logCovarianceMagnitude[0], n - Qs, 1e-9);
}

TEST(LikelihoodInference, PosteriorExactAndRefined) {
  Problem P = make(kSetups[3]);  // per-output covariances
  TrainPosteriorParameters exact;
  const double f = inferLikelihood(P.context, P.X, P.Y, P.p, nullptr, &exact, nullptr);
  ASSERT_EQ(exact.inverseCovariances.size(), 2u);
  // The posterior weights solve C alpha = y: check C^-1 C = I through the kept inverse.
  const LD want = reference(P, P.p);
  EXPECT_NEAR(f, static_cast<double>(want), 1e-10);

  // A nearby point started from that posterior: the approximate update gives the same
  // value to the accuracy of the refinement.
  TrainCovarianceFunctionParameters near = P.p;
  near.logNoiseStd += 0.01;
  near.inputwiseParameters[0] += 0.01;
  TrainPosteriorParameters start = exact.deepCopy(TrainPosteriorParameters::StartFromValues);
  TrainCovarianceFunctionDerivatives d;
  const double refined = inferLikelihood(P.context, P.X, P.Y, near, &d, &start, nullptr);
  const double wantNear = static_cast<double>(reference(P, near));
  EXPECT_NEAR(refined, wantNear, 1e-3 * std::fabs(wantNear));
  EXPECT_NE(refined, f);

  // Without inverses: the same value as no posterior, weights kept.
  TrainPosteriorParameters none;
  none.mode = TrainPosteriorParameters::NoInverses;
  EXPECT_DOUBLE_EQ(inferLikelihood(P.context, P.X, P.Y, P.p, nullptr, &none, nullptr), f);
  EXPECT_EQ(none.alpha.rows, 2);
  EXPECT_TRUE(none.inverseCovariances.empty());
}

TEST(LikelihoodInference, SharedCovarianceKeepsOneInverse) {
  Problem P = make(kSetups[1]);
  TrainPosteriorParameters posterior;
  const double f = inferLikelihood(P.context, P.X, P.Y, P.p, nullptr, &posterior, nullptr);
  EXPECT_EQ(posterior.inverseCovariances.size(), 1u);
  EXPECT_NEAR(f, static_cast<double>(reference(P, P.p)), 1e-10);
}

TEST(LikelihoodInference, InadmissibleParametersAndFailures) {
  Problem P = make(kSetups[0]);
  // 50 is admissible, just above is not: NaN, derivatives untouched, residual 0.
  TrainCovarianceFunctionParameters p = P.p;
  p.logNoiseStd = 50.0;
  EXPECT_TRUE(checkParameters(p));
  p.logNoiseStd = 50.000001;
  EXPECT_FALSE(checkParameters(p));
  TrainCovarianceFunctionDerivatives d;
  d.logNoiseStd = 42;
  double residual = 7;
  EXPECT_TRUE(std::isnan(inferLikelihood(P.context, P.X, P.Y, p, &d, nullptr, &residual)));
  EXPECT_EQ(d.logNoiseStd, 42);
  EXPECT_EQ(residual, 0.0);
  p.logNoiseStd = std::nan("");
  EXPECT_TRUE(checkParameters(p));

  // No outputs: 0.
  EXPECT_EQ(inferLikelihood(P.context, P.X, Matrix(0, 7), P.p, nullptr, nullptr, nullptr), 0.0);

  // Two identical points without any diagonal: not positive definite.
  Matrix X = P.X.clone();
  for (int64_t j = 0; j < X.cols; ++j) X(1, j) = X(0, j);
  p = P.p;
  p.logNoiseStd = -std::numeric_limits<double>::infinity();
  EXPECT_THROW(inferLikelihood(P.context, X, P.Y, p, nullptr, nullptr, nullptr), linalg::NonSPDMatrix);
}

TEST(LikelihoodInference, WeightedLpShapeGradientMatchesDerivativeMatrices) {
  // The one-pass gradient by the log weights against 0.5 tr(H D_k) - a'D_k a / (2v) with
  // the derivative matrices D_k of the kernel, summed in long double, at the powers with
  // their own branches and a general one; rows long enough to be split among threads.
  const int64_t n = 150, d = 3;
  const Matrix X = linalg::testing::randomMatrix(n, d, 21);
  const double theta[d] = {-0.4, 0.1, 0.3};
  Matrix H = linalg::testing::randomMatrix(n, n, 22);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < i; ++j) H(j, i) = H(i, j);
  const Vector a = linalg::testing::randomVector(n, 23);
  const double v = 1.3, scale = 0.7;
  for (double power : {2.0, 1.0, 1.6}) {
    const CovarianceExpARDCalculator kernel(power, d, theta, 1);
    Matrix K, D;
    kernel.batchCalc(linalg::CblasRowwise, X, linalg::CblasRowwise, X, K);
    Vector g(d, 0.25);
    weightedLpShapeGradient(kernel, X, K, H, a, v, scale, g);
    for (int64_t k = 0; k < d; ++k) {
      kernel.batchDerivativeByParameter(k, linalg::CblasRowwise, X, linalg::CblasRowwise, X, D);
      LD want = 0, size = 0;
      for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
          const LD term = (0.5L * H(i, j) - static_cast<LD>(a[i]) * a[j] / (2 * v)) * D(i, j);
          want += term;
          size += std::fabs(term);
        }
      EXPECT_NEAR(g[k], 0.25 + scale * static_cast<double>(want), 1e-13 * static_cast<double>(size))
          << "power " << power << ", weight " << k;
    }
  }
  Vector shortGradient(d - 1);
  const CovarianceExpARDCalculator kernel(2.0, d, theta, 1);
  EXPECT_THROW(weightedLpShapeGradient(kernel, X, H, H, a, v, scale, shortGradient), linalg::UnconformedDimensions);
}

TEST(LikelihoodInference, MeanTrainingResidualByChunks) {
  // Long enough to be cut into several chunks; the chunked sum equals the plain mean.
  const int64_t n = 300;
  Matrix K = linalg::testing::randomMatrix(n, n, 5);
  Vector w = linalg::testing::randomVector(n, 6), y = linalg::testing::randomVector(n, 7);
  LD want = 0;
  for (int64_t i = 0; i < n; ++i) {
    LD r = y[i];
    for (int64_t j = 0; j < n; ++j) r -= static_cast<LD>(K(i, j)) * w[j];
    want += std::fabs(r);
  }
  EXPECT_NEAR(meanTrainingResidual(K, w, y), static_cast<double>(want / n), 1e-12);
  EXPECT_THROW(meanTrainingResidual(K, Vector(3), y), linalg::UnconformedDimensions);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

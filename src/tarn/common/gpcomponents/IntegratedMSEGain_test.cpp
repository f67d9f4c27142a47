// The integrated gain of a candidate against a direct computation of the box integral of
// the squared posterior covariance (quadrature in one dimension, a fine grid average in
// two), on GPs trained by the factory.

#include "tarn/common/gpcomponents/IntegratedMSEGain.h"

#include "linalg/Kernels.h"
#include "tarn/common/gpcomponents/GPComponents.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/training/GPFactory.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using details::IntegratedMSEGainCalculator;
using linalg::Matrix;
using linalg::Vector;

// Builds a small deterministic training set and fits a GP to it. The inputs come from an additive
// recurrence, the fractional part of 0.5 + (i + 1) * ratio, so they lie in [0, 1) and stay
// distinct without a random generator. Two ratios are given, so a third input would repeat the
// second.
std::shared_ptr<SomeFunction> trainGP(int64_t n, int64_t d) {
  Sample s;
  s.inputs = Matrix(n, d);
  s.outputs = Matrix(n, 1);
  for (int64_t i = 0; i < n; ++i) {
    double y = 0.0;
    for (int64_t j = 0; j < d; ++j) {
      // For i = 0, j = 0 this is fmod(0.5 + 0.618..., 1.0) = 0.118...; for j = 1 it is 0.254....
      s.inputs(i, j) = std::fmod(0.5 + (i + 1) * (j == 0 ? 0.6180339887498949 : 0.7548776662466927), 1.0);
      y += std::sin(3.0 * s.inputs(i, j) + j);
    }
    s.outputs(i, 0) = y;
  }
  opt::OptionsMap options;
  return std::shared_ptr<SomeFunction>(
      GP::GPFactoryBase::create(s, nullptr, options, std::make_shared<ProgressCallback>(nullptr, nullptr)));
}

// The tests change the covariance parameters through the returned pointer, so they must do that
// before they build the calculator and the Posterior. A failed EXPECT_TRUE does not stop the
// function; at(0) then throws on an empty list instead of reading past it.
std::shared_ptr<GP::GPCalculator> calculatorOf(const SomeFunction& model) {
  std::vector<GPComponent> parts;
  EXPECT_TRUE(collectGPComponents(&model, parts));
  return parts.at(0).gp;
}

// The posterior covariance c(x, z) of normalized points, computed from its definition.
struct Posterior {
  std::unique_ptr<GP::CovarianceCalculator> k;
  Matrix B;
  Matrix L;
  // Reads the covariance parameters once, here. The base points arrive in raw model units and are
  // normalized row by row. The noise variance exp(2 * logNoiseStd) is added on the diagonal only,
  // which makes K the regularized covariance, and L is then overwritten by its Cholesky factor.
  Posterior(const GP::GPCalculator& gp, const Matrix& base) {
    k.reset(gp.createCovarianceCalculator(gp.covarianceParameters));
    const int64_t M = base.rows, n = gp.inputNormalizer->usedSize();
    B = Matrix(M, n);
    for (int64_t j = 0; j < M; ++j) gp.inputNormalizer->apply(base.rowPtr(j), 1, B.rowPtr(j), 1);
    L = Matrix(M, M);
    for (int64_t i = 0; i < M; ++i)
      for (int64_t j = 0; j < M; ++j)
        L(i, j) =
            k->calc(B.rowPtr(i), 1, B.rowPtr(j), 1) + (i == j ? std::exp(2 * gp.covarianceParameters.logNoiseStd) : 0);
    EXPECT_TRUE(linalg::dpotrf_l(L, true));
  }
  // Gives v = K^-1 k(B, z) for a normalized z without forming the inverse: with K = L L^T, first L
  // w = k(B, z) is solved in place, then L^T v = w. Exchanging the two solves would give a
  // different vector.
  Vector solve(const double* z) const {
    Vector v(B.rows);
    for (int64_t j = 0; j < B.rows; ++j) v[j] = k->calc(B.rowPtr(j), 1, z, 1);
    linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, L, v);
    linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasTrans, linalg::CblasNonUnit, L, v);
    return v;
  }
  // The v passed in must be the solve of the same z. Keeping it outside lets one solve serve the
  // thousands of x of a quadrature.
  double c(const double* x, const double* z, const Vector& v) const {
    double s = k->calc(x, 1, z, 1);
    for (int64_t j = 0; j < B.rows; ++j) s -= k->calc(x, 1, B.rowPtr(j), 1) * v[j];
    return s;
  }
};

// The gain is the box average of c^2 times sqrt(pi/8)^(1-n) prod beta_i^(-1/2).
double factorOf(const GP::GPCalculator& gp) {
  // The parameters are half logarithms of the weights, beta = exp(2 * theta). With theta = 0.5 *
  // log(20) in one dimension the power is 0 and f = 1 / sqrt(20) = 0.2236; with weights 6 and 3 in
  // two dimensions f = 1.5958 / sqrt(18) = 0.376.
  const Vector& theta = gp.covarianceParameters.inputwiseParameters;
  double f = std::pow(0.6266570686577502, 1.0 - static_cast<double>(theta.size));
  for (int64_t i = 0; i < theta.size; ++i) f /= std::sqrt(std::exp(2 * theta[i]));
  return f;
}

TEST(IntegratedMSEGain, OneDimensionAgainstQuadrature) {
  const auto model = trainGP(8, 1);
  const auto gp = calculatorOf(*model);
  // The reference factor has no term for the exponent of the covariance, so the test stops here
  // for any exponent but 2.
  ASSERT_EQ(gp->covarianceParameters.power, 2.0);
  // A short correlation length, so that the posterior variance between the points is far
  // above rounding (the gain reads only the covariance parameters).
  gp->covarianceParameters.inputwiseParameters[0] = 0.5 * std::log(20.0);
  Matrix base(8, 1);
  // The same recurrence as in trainGP, so the base points coincide with the training inputs.
  for (int64_t i = 0; i < 8; ++i) base(i, 0) = std::fmod(0.5 + (i + 1) * 0.6180339887498949, 1.0);
  const auto calculator = IntegratedMSEGainCalculator::create(base, model.get(), {{0.0, 1.0}});
  const Posterior posterior(*gp, base);
  // The quadrature runs over normalized coordinates, so the ends of the raw box [0, 1] are
  // normalized first.
  double lo, hi;
  const double zero = 0.0, one = 1.0;
  gp->inputNormalizer->apply(&zero, 1, &lo, 1);
  gp->inputNormalizer->apply(&one, 1, &hi, 1);
  for (const double zRaw : {0.05, 0.37, 0.5, 0.93}) {
    double z;
    gp->inputNormalizer->apply(&zRaw, 1, &z, 1);
    const Vector v = posterior.solve(&z);
    // N must be even for the weights 1, 4, 2, ..., 4, 1. They add up to 2 + 4 * 2000 + 2 * 1999 =
    // 12000 = 3 * N, so dividing by 3 * N gives the average over the box, and the width hi - lo
    // cancels.
    const int N = 4000;  // Simpson's rule
    double sum = 0.0;
    for (int i = 0; i <= N; ++i) {
      const double x = lo + (hi - lo) * i / N;
      const double c = posterior.c(&x, &z, v);
      sum += c * c * (i == 0 || i == N ? 1 : (i % 2 ? 4 : 2));
    }
    const double average = sum / (3.0 * N);
    // Keeps the relative comparison below meaningful: an average near zero would compare rounding
    // errors.
    EXPECT_GT(average, 1e-6);
    EXPECT_NEAR(calculator->calculateGain(&zRaw, 1), factorOf(*gp) * average, 1e-7 * factorOf(*gp) * average) << zRaw;
  }
  EXPECT_TRUE(std::isnan(calculator->calculateGain(nullptr, 1)));
}

// Covers what one dimension cannot show: different weights per input, a box with unequal widths,
// and base points whose order or coincidence must not matter.
TEST(IntegratedMSEGain, TwoDimensionsAgainstAGridAverage) {
  const auto model = trainGP(15, 2);
  const auto gp = calculatorOf(*model);
  gp->covarianceParameters.inputwiseParameters[0] = 0.5 * std::log(6.0);
  gp->covarianceParameters.inputwiseParameters[1] = 0.5 * std::log(3.0);
  Matrix base(15, 2);
  for (int64_t i = 0; i < 15; ++i) {
    base(i, 0) = std::fmod(0.5 + (i + 1) * 0.6180339887498949, 1.0);
    base(i, 1) = std::fmod(0.5 + (i + 1) * 0.7548776662466927, 1.0);
  }
  const std::vector<std::pair<double, double>> box = {{0.0, 1.0}, {-0.5, 1.5}};
  const auto calculator = IntegratedMSEGainCalculator::create(base, model.get(), box);
  const Posterior posterior(*gp, base);
  const double zRaw[2] = {0.3, 0.8};
  double z[2];
  gp->inputNormalizer->apply(zRaw, 1, z, 1);
  const Vector v = posterior.solve(z);
  const int G = 200;
  double sum = 0.0;
  for (int a = 0; a < G; ++a)
    for (int b = 0; b < G; ++b) {
      // Cell midpoints in raw units: the first input runs from 0.0025 to 0.9975, the second, over
      // a width of 2, from -0.495 to 1.495. Each point is normalized before the covariance sees
      // it.
      const double raw[2] = {box[0].first + (a + 0.5) / G * 1.0, box[1].first + (b + 0.5) / G * 2.0};
      double x[2];
      gp->inputNormalizer->apply(raw, 1, x, 1);
      const double c = posterior.c(x, z, v);
      sum += c * c;
    }
  const double expected = factorOf(*gp) * sum / (G * G);
  EXPECT_GT(expected, 1e-6);
  // The tolerance is far wider than in one dimension because a midpoint average over 200 by 200
  // cells is less accurate than Simpson's rule.
  EXPECT_NEAR(calculator->calculateGain(zRaw, 1), expected, 2e-3 * expected);

  // Reordered base points: the same gain up to rounding.
  Matrix reversed(15, 2);
  for (int64_t i = 0; i < 15; ++i) {
    reversed(i, 0) = base(14 - i, 0);
    reversed(i, 1) = base(14 - i, 1);
  }
  const auto again = IntegratedMSEGainCalculator::create(reversed, model.get(), box);
  EXPECT_NEAR(again->calculateGain(zRaw, 1), calculator->calculateGain(zRaw, 1), 1e-10 * expected);
  // Coinciding base points are factored after regularization.
  Matrix twice(2, 2);
  // Two equal rows give a covariance matrix with equal rows, which is singular until something is
  // added to its diagonal.
  twice(0, 0) = twice(1, 0) = 0.4;
  twice(0, 1) = twice(1, 1) = 0.6;
  EXPECT_TRUE(std::isfinite(IntegratedMSEGainCalculator::create(twice, model.get(), box)->calculateGain(zRaw, 1)));
}

// Returns the message attached to an exception of type E. Another exception type passes through
// and fails the test, and a normal return yields a text that equals none of the expected messages.
template <class E>
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "<no exception>";
}

// Each case breaks one precondition of create and leaves the others met, so the message shows
// which check answered.
TEST(IntegratedMSEGain, RefusesWhatItCannotIntegrate) {
  const auto model = trainGP(8, 1);
  const std::vector<std::pair<double, double>> box = {{0.0, 1.0}};
  EXPECT_EQ(
      messageOf<ex::WrongArgumentException>([&] { IntegratedMSEGainCalculator::create(Matrix(), model.get(), box); }),
      "Cannot integrate over an empty set of points.");
  EXPECT_EQ(messageOf<ex::WrongArgumentException>(
                [&] { IntegratedMSEGainCalculator::create(Matrix(3, 2, 0.5), model.get(), box); }),
            "The dimension of the matrix of base points does not match the model.");
  EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] {
              IntegratedMSEGainCalculator::create(Matrix(3, 1, 0.5), model.get(), {{0.0, 1.0}, {0.0, 1.0}});
            }),
            "The dimension of the matrix of base points does not match the integration bounds.");
  EXPECT_EQ(messageOf<ex::WrongArgumentException>(
                [&] { IntegratedMSEGainCalculator::create(Matrix(3, 1, 0.5), nullptr, box); }),
            "The approximator given is not GP-based approximator");
  EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] {
              IntegratedMSEGainCalculator::create(Matrix(3, 1, 0.5), model.get(), {{0.5, 0.5}});
            }),
            "The integration bounds must have a positive width in every input.");
  // A model made of constants has nothing to gain.
  const std::shared_ptr<SomeFunction> constant(HDA2::ConstantFunction::create(
      1, Vector(1, 2.0), HDA2::ConstantFunction::NotSmoothable, Vector(1, 0.1), Sample()));
  const double z = 0.5;
  // Exactly zero, not NaN: a model without Gaussian-process parts is accepted and contributes
  // nothing to the sum.
  EXPECT_EQ(IntegratedMSEGainCalculator::create(Matrix(3, 1, 0.5), constant.get(), box)->calculateGain(&z, 1), 0.0);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv

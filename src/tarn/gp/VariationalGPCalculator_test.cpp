// The heteroscedastic Gaussian-process calculator: its posterior weights and accuracy
// estimate against a dense computation in long double, the noise factor with its nugget
// raises, the clamping of the estimate, copies and the output split.

#include "tarn/gp/VariationalGPCalculator.h"

#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/gp/VariationalGPCalculatorTestSupport.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;
using testing::DenseReference;
using testing::makeCalculator;
using testing::makeVariational;
using testing::ModelRecipe;
using testing::Real;

using RealMatrix = std::vector<std::vector<Real>>;

// The noise process computed from its definition: A = K_g + diag(1 / (v + 1/2)) + e I,
// the posterior mean and variance h of g at a user point.
struct DenseNoise {
  // Held by reference, so the calculator must outlive this object. Weights, nugget and prior mean
  // are read at each call, while the covariance function is built once from the parameters at
  // construction.
  const VariationalGPCalculator& c;
  std::unique_ptr<CovarianceCalculator> cov;
  explicit DenseNoise(const VariationalGPCalculator& calculator)
      : c(calculator), cov(calculator.createCovarianceCalculator(calculator.noiseCovarianceParameters)) {}

  // Builds the full matrix anew in long double, without the calculator's own factor, so that an
  // error in variationalNoiseL cannot hide in the expected values.
  RealMatrix system() const {
    const int64_t n = c.trainPoints.rows;
    // The stored value is the logarithm of a deviation; minus infinity gives a nugget of exactly
    // zero.
    const Real e = std::exp(2.0L * c.noiseCovarianceParameters.logNoiseStd);
    RealMatrix A(static_cast<std::size_t>(n), std::vector<Real>(static_cast<std::size_t>(n)));
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; ++j) A[i][j] = cov->calc(c.trainPoints.rowPtr(i), 1, c.trainPoints.rowPtr(j), 1);
    // The weights of makeVariational lie in [-0.1, 0.3), so the inverse precision runs from 1 /
    // 0.4 = 2.5 down to 1 / 0.8 = 1.25. A weight of -0.5 would divide by zero here.
    for (int64_t i = 0; i < n; ++i) A[i][i] += e + 1.0L / (c.variationalNoiseMean[i] + 0.5L);
    return A;
  }
  // The expected noise variance of output k (exp(mu + a h)) at a user point.
  Real expectedNoise(int64_t k, const double* x) const {
    const int64_t n = c.trainPoints.rows, d = c.usedInputs();
    std::vector<double> z(static_cast<std::size_t>(d));
    // The training points are kept in normalized units, so the user point has to be normalized
    // before it meets them in the covariance.
    c.inputNormalizer->apply(x, 1, z.data(), 1);
    std::vector<Real> kz(static_cast<std::size_t>(n));
    // The stored weights already multiply the covariances directly, so the mean of g needs no
    // solve; only its variance does.
    Real mu = c.noisePriorMean;
    for (int64_t j = 0; j < n; ++j) {
      kz[j] = cov->calc(z.data(), 1, c.trainPoints.rowPtr(j), 1);
      mu += kz[j] * c.variationalNoiseMean[j];
    }
    const std::vector<Real> w = DenseReference::solve(system(), kz);
    Real kw = 0.0L;
    for (int64_t j = 0; j < n; ++j) kw += kz[j] * w[j];
    const Real e = std::exp(2.0L * c.noiseCovarianceParameters.logNoiseStd);
    // This is half the posterior variance of g, nugget included, because the mean of exp(g) for a
    // normal g is exp(mean + variance / 2). With mu = -3, a = exp(-0.6) = 0.549 and h = 0.5 the
    // result is exp(-2.726), about 0.065.
    const Real h = 0.5L * (e + cov->calc(z.data(), 1, z.data(), 1) - kw);
    const Real a = std::exp(2.0L * c.noiseCovarianceParameters.logCovarianceMagnitude[k]);
    return std::exp(mu + a * h);
  }
};

TEST(VariationalGPCalculator, PosteriorTakesEachPointsNoiseOnTheDiagonal) {
  // Runs once without a trend and once with constant and linear terms, since the trend adds its
  // own part to the prior covariance.
  for (int trend : {0, LinearTrendFunction::kConstantTerm | LinearTrendFunction::kLinearTerms}) {
    ModelRecipe recipe;
    recipe.outputMean = {1.0, -2.0};
    recipe.outputDeviation = {3.0, 0.5};
    recipe.trendKinds = trend;
    auto c = makeVariational(recipe);
    const DenseReference reference(*c);
    const int64_t n = c->trainPoints.rows;
    for (int64_t k = 0; k < c->usedOutputs(); ++k) {
      RealMatrix K = reference.priorOf(k);
      const Real total = reference.a(k) + reference.b(k);
      // Each point's noise variance is divided by a + b before it joins the diagonal: with a total
      // of 0.5, a variance of 0.02 adds 0.04.
      for (int64_t j = 0; j < n; ++j) K[j][j] += c->trainingNoiseVariances[j] / total;
      std::vector<Real> y(static_cast<std::size_t>(n));
      for (int64_t j = 0; j < n; ++j) y[j] = c->trainValues(k, j);
      const std::vector<Real> alpha = DenseReference::solve(K, y);
      // The tolerance is absolute for small weights and relative for large ones.
      for (int64_t j = 0; j < n; ++j)
        EXPECT_NEAR(c->posteriorAlpha(j, k), static_cast<double>(alpha[j]), 1e-8 * (1.0 + std::fabs(alpha[j])))
            << "trend " << trend << " output " << k << " point " << j;
    }
  }
}

TEST(VariationalGPCalculator, PosteriorWithoutOutputsIsEmptyAndOldRecordsAreRefused) {
  ModelRecipe recipe;
  // A zero deviation makes the only output constant, so no used output remains and the posterior
  // has to be 0 by 0 although the noise process is filled in.
  recipe.outputDeviation = {0.0};
  auto constant = makeVariational(recipe);
  EXPECT_EQ(0, constant->posteriorAlpha.rows);
  EXPECT_EQ(0, constant->posteriorAlpha.cols);

  auto c = makeVariational(ModelRecipe());
  const Matrix before = c->posteriorAlpha;
  // This is the state in which a loaded version 1 record leaves the calculator.
  c->trainingNoiseVariances = Vector();
  try {
    c->calculatePosteriorAlpha();
    ADD_FAILURE();
  } catch (const ex::FeatureNotSupported& e) {
    EXPECT_NE(std::string(e.what()).find("not supported for this model version"), std::string::npos);
  }
  // Compares storage pointers, not values: copies of a Matrix share their cells, so equal pointers
  // show that the refusal came before the posterior was replaced.
  EXPECT_EQ(before.data, c->posteriorAlpha.data);
}

TEST(VariationalGPCalculator, AccuracyEstimateAddsTheExpectedNoiseVariance) {
  ModelRecipe recipe;
  recipe.outputMean = {1.0, -2.0};
  recipe.outputDeviation = {3.0, 0.5};
  auto c = makeVariational(recipe);
  // Builds the factors that calcError relies on; it has to be called before the first estimate.
  c->initializeErrorPrediction();
  ASSERT_TRUE(c->isErrorPredictionReady());
  ASSERT_EQ(c->trainPoints.rows, c->variationalNoiseL.rows);
  const DenseReference reference(*c);
  const DenseNoise noise(*c);
  testing::Sequence random(11);
  for (int point = 0; point < 4; ++point) {
    std::vector<double> x = {0.5 + 2.0 * (2 * random.next() - 1), -1.0 + 0.5 * (2 * random.next() - 1)};
    // The gradient is stored by outputs with a leading dimension of 2, so the derivative of output
    // k by input j is at grad[k * 2 + j].
    double ae[2], grad[4];
    c->calcError(x.data(), 1, ae, 1, grad, 2, GradientFMajor);
    for (int64_t k = 0; k < 2; ++k) {
      Real mean = 0, variance = 0;
      reference.predict(k, x.data(), mean, variance);
      // In normalized units the prior variance is 1, and the sum of model variance and noise may
      // not exceed it. A sum of 0.25 gives a deviation of 0.5, which for the first output is 0.5 *
      // 3 = 1.5.
      const Real total = std::min<Real>(1.0L, variance + noise.expectedNoise(k, x.data()));
      const double expected = static_cast<double>(std::sqrt(total)) * recipe.outputDeviation[k];
      EXPECT_NEAR(ae[k], expected, 1e-9 * expected) << point << " " << k;
    }
    // The gradient against central differences of the estimate itself.
    for (int64_t j = 0; j < 2; ++j) {
      // The step grows with the coordinate: at 0.5 it is 1.5e-6. Central differences have an error
      // of second order in the step, which fits the tolerance of 1e-6.
      const double h = 1e-6 * (1.0 + std::fabs(x[j]));
      std::vector<double> xp = x, xm = x;
      xp[j] += h;
      xm[j] -= h;
      double fp[2], fm[2];
      c->calcError(xp.data(), 1, fp, 1, nullptr, 0, GradientFMajor);
      c->calcError(xm.data(), 1, fm, 1, nullptr, 0, GradientFMajor);
      for (int64_t k = 0; k < 2; ++k)
        EXPECT_NEAR(grad[k * 2 + j], (fp[k] - fm[k]) / (2 * h), 1e-6 * (1.0 + std::fabs(grad[k * 2 + j])))
            << point << " " << k << " " << j;
    }
  }
}

TEST(VariationalGPCalculator, EstimatesThatCannotStayBelowOneAreClampedWithAZeroGradient) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double priorMean;
    double logAmplitude;
    bool clamped;
  };
  // A prior mean of 0.5 means noise around exp(0.5) = 1.65, above the prior variance of 1, and
  // exp(800) overflows to infinity. A NaN fails every ordered comparison, so a check for "greater
  // than one" alone would let it through; the last two cases guard against that.
  const Case cases[] = {
      {"small noise", -6.0, -0.3, false},    {"noise above the prior variance", 0.5, -0.3, true},
      {"infinite noise", 800.0, -0.3, true}, {"NaN noise", nan, -0.3, true},
      {"NaN amplitude", -6.0, nan, true},
  };
  for (const Case& t : cases) {
    ModelRecipe recipe;
    auto c = makeVariational(recipe, t.priorMean, t.logAmplitude);
    c->initializeErrorPrediction();
    // Even a NaN prior mean or amplitude must leave the calculator ready; the clamping happens
    // only when an estimate is evaluated.
    ASSERT_TRUE(c->isErrorPredictionReady()) << t.name;
    const double x[2] = {0.7, -0.8};
    // The sevens are markers: a gradient that was never written differs from one set to zero.
    double ae = 0, grad[2] = {7, 7};
    c->calcError(x, 1, &ae, 1, grad, 2, GradientFMajor);
    if (t.clamped) {
      // Exact equality is right here, since a clamped variance of 1 leaves just the output
      // deviation.
      EXPECT_EQ(recipe.outputDeviation[0], ae) << t.name;
      EXPECT_EQ(0.0, grad[0]) << t.name;
      EXPECT_EQ(0.0, grad[1]) << t.name;
    } else {
      EXPECT_LT(ae, recipe.outputDeviation[0]) << t.name;
      EXPECT_TRUE(grad[0] != 0.0 || grad[1] != 0.0) << t.name;
    }
  }
}

TEST(VariationalGPCalculator, ZeroPrecisionGivesTheLargestDiagonalBeforeFactorization) {
  auto c = makeVariational(ModelRecipe());
  // This weight makes the precision v + 1/2 exactly zero, so its inverse has no finite value. The
  // largest double has to stand on the diagonal instead, as an infinity would spoil the
  // factorization.
  c->variationalNoiseMean[2] = -0.5;
  c->initializeErrorPrediction();
  ASSERT_TRUE(c->isErrorPredictionReady());
  const Matrix& L = c->variationalNoiseL;
  double square = 0.0;
  // The squares in row 2 of a lower factor L add up to the diagonal element (2, 2) of L L^T, so
  // this recovers what was factored.
  for (int64_t j = 0; j <= 2; ++j) square += L(2, j) * L(2, j);
  EXPECT_NEAR(square, DBL_MAX, 1e-12 * DBL_MAX);
  // Entries above the diagonal have to be real zeros, not leftovers of the matrix that was
  // factored.
  for (int64_t j = 3; j < L.cols; ++j) EXPECT_EQ(0.0, L(2, j));
}

TEST(VariationalGPCalculator, NoiseSystemThatDoesNotFactorRaisesTheStoredNugget) {
  ModelRecipe recipe;
  auto base = makeCalculator(recipe);
  // Two coinciding training points with a vanishing inverse precision and no nugget make
  // the noise system singular.
  const int64_t n = base->trainPoints.rows;
  for (int64_t j = 0; j < base->trainPoints.cols; ++j) base->trainPoints(1, j) = base->trainPoints(0, j);
  // The two coinciding points also get the same output value, so that the main process is given no
  // contradictory data.
  base->trainValues(0, 1) = base->trainValues(0, 0);
  base->calculatePosteriorAlpha();
  VariationalGPCalculator c(*base);
  // With weights of 1e300 the inverse precision is 1e-300 and vanishes when added to a covariance
  // of ordinary size, so the rows of the two coinciding points become equal.
  c.variationalNoiseMean = Vector(n, 1e300);
  c.trainingNoiseVariances = Vector(n, 0.01);
  c.noiseCovarianceParameters.power = 2.0;
  c.noiseCovarianceParameters.inputwiseParameters = Vector(2, 0.0);
  c.noiseCovarianceParameters.logCovarianceMagnitude = Vector(1, 0.0);
  c.noisePriorMean = -4.0;
  c.calculatePosteriorAlpha();
  // Makes sure that the test starts without a nugget; otherwise the system might factor at once
  // and no raise would be seen.
  ASSERT_EQ(-std::numeric_limits<double>::infinity(), c.noiseCovarianceParameters.logNoiseStd);
  c.initializeErrorPrediction();
  ASSERT_TRUE(c.isErrorPredictionReady());
  const double raised = c.noiseCovarianceParameters.logNoiseStd;
  EXPECT_TRUE(std::isfinite(raised));
  // A second initialization starts from the raised nugget and keeps it.
  c.initializeErrorPrediction();
  // Exact equality shows that the second run did not raise the nugget further.
  EXPECT_EQ(raised, c.noiseCovarianceParameters.logNoiseStd);
  ASSERT_TRUE(c.isErrorPredictionReady());
  double ae = 0;
  const double x[2] = {0.1, -0.9};
  c.calcError(x, 1, &ae, 1, nullptr, 0, GradientFMajor);
  EXPECT_TRUE(std::isfinite(ae));
}

TEST(VariationalGPCalculator, NoiseSystemThatStaysIndefiniteEndsWithoutErrorPrediction) {
  auto c = makeVariational(ModelRecipe());
  // Negative precisions: the diagonal stays far below zero whatever nugget is added.
  for (int64_t j = 0; j < c->variationalNoiseMean.size; ++j) c->variationalNoiseMean[j] = -0.6;
  c->initializeErrorPrediction();
  // A failed factorization is not reported by an exception from the initialization; callers have
  // to ask isErrorPredictionReady. Only a later calcError throws.
  EXPECT_FALSE(c->isErrorPredictionReady());
  EXPECT_EQ(0, c->variationalNoiseL.rows);
  const double x[2] = {0.1, -0.9};
  double ae = 0;
  try {
    c->calcError(x, 1, &ae, 1, nullptr, 0, GradientFMajor);
    ADD_FAILURE();
  } catch (const ex::GeneralAlgorithmError& e) {
    EXPECT_STREQ("This instance doesn't support error prediction", e.what());
  }
}

TEST(VariationalGPCalculator, CopiesKeepTheNoiseProcess) {
  auto c = makeVariational(ModelRecipe());
  c->initializeErrorPrediction();
  // Drops both factors and sets the flag, but keeps all parameters from which the factors can be
  // rebuilt.
  std::unique_ptr<GPCalculator> stripped(c->cloneWithoutErrorPrediction());
  auto* s = dynamic_cast<VariationalGPCalculator*>(stripped.get());
  ASSERT_NE(nullptr, s);
  EXPECT_TRUE(s->posteriorL.empty());
  EXPECT_EQ(0, s->variationalNoiseL.rows);
  EXPECT_TRUE(s->hasFlags(GPCalculator::kFlagErrorPredictionStripped));
  // Equal pointers mean that the copies share their vectors, so writing to an element in one
  // calculator changes the other as well. Assign a new Vector to change just one of them.
  EXPECT_EQ(c->variationalNoiseMean.data, s->variationalNoiseMean.data);
  EXPECT_EQ(c->trainingNoiseVariances.data, s->trainingNoiseVariances.data);
  EXPECT_EQ(c->noiseCovarianceParameters.logNoiseStd, s->noiseCovarianceParameters.logNoiseStd);
  EXPECT_EQ(c->noisePriorMean, s->noisePriorMean);

  // A smoothed copy recomputes its posterior with the per-point noise: with zero factors
  // nothing is smoothed and the weights are those of the source.
  std::unique_ptr<GPCalculator> smoothed(c->createSmoothClone(Matrix(1, 2, 0.0)));
  auto* v = dynamic_cast<VariationalGPCalculator*>(smoothed.get());
  ASSERT_NE(nullptr, v);
  ASSERT_EQ(c->posteriorAlpha.rows, v->posteriorAlpha.rows);
  // The posterior has been computed into new storage, so the pointers differ while the values
  // below agree.
  EXPECT_NE(c->posteriorAlpha.data, v->posteriorAlpha.data);
  for (int64_t j = 0; j < c->posteriorAlpha.rows; ++j)
    EXPECT_DOUBLE_EQ(c->posteriorAlpha(j, 0), v->posteriorAlpha(j, 0));
  // The source was ready for error prediction, and the smoothed copy is expected to arrive ready
  // as well, with a noise factor of full size.
  EXPECT_TRUE(v->isErrorPredictionReady());
  EXPECT_EQ(c->trainPoints.rows, v->variationalNoiseL.rows);

  std::unique_ptr<GPCalculator> plain(c->stripSmoothingInterface());
  ASSERT_NE(nullptr, dynamic_cast<VariationalGPCalculator*>(plain.get()));
  // Smoothing needs the training outputs. Once they are gone, createSmoothClone returns null
  // instead of throwing, so callers have to check its result.
  EXPECT_EQ(0, plain->trainValues.rows);
  EXPECT_EQ(nullptr, plain->createSmoothClone(Matrix(1, 2, 0.0)));
}

TEST(VariationalGPCalculator, SplitSelectsTheNoiseAmplitudesOfTheOutputsItKeeps) {
  ModelRecipe recipe;
  recipe.outputMean = {1.0, 5.0, -2.0};
  recipe.outputDeviation = {3.0, 0.0, 0.5};  // output 1 is constant
  auto c = makeVariational(recipe);
  c->initializeErrorPrediction();
  // The amplitudes cover used outputs only: entry 0 belongs to output 0 and entry 1 to output 2.
  // Keeping outputs 2 and 1 therefore leaves a single entry, the old entry 1, which is -0.3 + 0.2
  // = -0.1.
  std::unique_ptr<GPCalculator> split(c->splitOutputs({2, 1}));
  auto* s = dynamic_cast<VariationalGPCalculator*>(split.get());
  ASSERT_NE(nullptr, s);
  ASSERT_EQ(1, s->noiseCovarianceParameters.logCovarianceMagnitude.size);
  EXPECT_EQ(c->noiseCovarianceParameters.logCovarianceMagnitude[1],
            s->noiseCovarianceParameters.logCovarianceMagnitude[0]);
  EXPECT_EQ(0, s->noiseCovarianceParameters.logTrendMagnitude.size);
  EXPECT_EQ(c->noisePriorMean, s->noisePriorMean);
  EXPECT_EQ(c->variationalNoiseMean.data, s->variationalNoiseMean.data);
  // One noise factor serves all outputs, as the amplitudes come in only at evaluation, so a split
  // can share it unchanged.
  EXPECT_EQ(c->variationalNoiseL.data, s->variationalNoiseL.data);
  const double x[2] = {0.3, -1.2};
  double all[3], part[2], gradAll[6], gradPart[4];
  c->calcError(x, 1, all, 1, gradAll, 2, GradientFMajor);
  s->calcError(x, 1, part, 1, gradPart, 2, GradientFMajor);
  EXPECT_DOUBLE_EQ(all[2], part[0]);
  // Output 2 starts at 2 * 2 = 4 in the full gradient and is output 0 of the split.
  EXPECT_DOUBLE_EQ(gradAll[4], gradPart[0]);
  EXPECT_DOUBLE_EQ(gradAll[5], gradPart[1]);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

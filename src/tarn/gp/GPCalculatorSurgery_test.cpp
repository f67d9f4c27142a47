// Leave-one-out errors against explicit refits, static smoothing against the dense
// reference, and the model surgery of the Gaussian-process calculator.

#include "linalg/TestSupport.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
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
using linalg::testing::messageOf;
using testing::DenseReference;
using testing::makeCalculator;
using testing::ModelRecipe;
using testing::Real;

// Two used outputs with clearly different deviations, so that a missing or swapped scaling between
// normalized and user units changes the numbers.
ModelRecipe twoOutputs() {
  ModelRecipe recipe;
  recipe.outputMean = {1.0, -2.0};
  recipe.outputDeviation = {3.0, 0.5};
  return recipe;
}

// The leave-one-out errors of every used output from explicit refits over the reference's
// prior covariances.
void expectLeaveOneOutMatchesRefits(const GPCalculator& c, bool withNoise) {
  std::vector<Vector> values;
  // The result has one pair of error and point count per output, addressed by output number, while
  // the values of a model with used outputs are addressed by used position. Hence both k and o
  // below.
  const auto result = c.estimateLOOCV(withNoise, nullptr, &values);
  const DenseReference reference(c, withNoise);
  const int64_t n = c.trainPoints.rows;
  const StdDataNormalizer& out = *c.outputNormalizer;
  ASSERT_EQ(static_cast<int64_t>(values.size()), c.usedOutputs());
  for (int64_t k = 0; k < c.usedOutputs(); ++k) {
    const int64_t o = out.usedComponents()[k];
    std::vector<Real> y(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i) y[i] = c.trainValues(k, i);
    Real sum = 0.0L;
    for (int64_t i = 0; i < n; ++i) {
      // The reference leaves out point i and solves again from the prior covariance, which gives
      // an independent check of whatever shortcut estimateLOOCV takes.
      const Real e = DenseReference::leaveOneOutResidual(reference.priorOf(k), y, static_cast<std::size_t>(i));
      sum += e * e;
      // The reported value is the training output plus its residual, taken back to user units. The
      // tolerance is scaled by the deviation so that it means the same for each output.
      EXPECT_NEAR(values[k][i], static_cast<double>((e + y[i]) * out.deviation()[o] + out.mean()[o]),
                  1e-6 * out.deviation()[o]);
    }
    EXPECT_EQ(result[o].second, n);
    // The error is the root mean square of the residuals in normalized units, so neither deviation
    // nor mean enters here.
    EXPECT_NEAR(result[o].first, static_cast<double>(std::sqrt(sum / n)), 1e-7);
  }
}

TEST(GPCalculatorLeaveOneOut, ErrorsAreThoseOfExplicitRefits) {
  ModelRecipe trend = twoOutputs();
  trend.trendKinds = 3;
  expectLeaveOneOutMatchesRefits(*makeCalculator(trend), false);
  ModelRecipe noisy = trend;
  // The parameter is the logarithm of a standard deviation, so half the logarithm of 1e-3 stands
  // for a noise variance of 1e-3.
  noisy.logNoiseStd = 0.5 * std::log(1e-3);
  noisy.smoothing = {0.2, 0.0};
  noisy.outputwise = {0.01, 0.02};
  expectLeaveOneOutMatchesRefits(*makeCalculator(noisy), true);
  // One of three inputs and one of two outputs have zero deviation. Here used positions and output
  // numbers part, and the constant output must report an error of 1 over zero points.
  ModelRecipe constants;
  constants.inputMean = {0.5, 7.0, -1.0};
  constants.inputDeviation = {2.0, 0.0, 0.5};
  constants.outputMean = {1.0, 4.0};
  constants.outputDeviation = {3.0, 0.0};
  const auto c = makeCalculator(constants);
  expectLeaveOneOutMatchesRefits(*c, false);
  EXPECT_EQ(c->estimateLOOCV(false, nullptr, nullptr)[1], std::make_pair(1.0, int64_t(0)));
}

TEST(GPCalculatorLeaveOneOut, KnownNoiseEntersTheDiagonalAndTheResiduals) {
  ModelRecipe recipe = twoOutputs();
  recipe.knownNoise = true;
  recipe.points = 11;
  const auto c = makeCalculator(recipe);
  const auto result = c->estimateLOOCV(true, nullptr, nullptr);
  // The reference is built without noise because the loop below adds the noise to the diagonal
  // itself, differently for known and unknown variances.
  const DenseReference reference(*c, false);
  const int64_t n = c->trainPoints.rows;
  // A point without a known variance has the prior's variance o of unknown noise; in
  // output units, as the known variances are, that is o times the output's magnitude.
  const Real o = std::exp(2.0L * c->covarianceParameters.logUnknownNoiseStd);
  for (int64_t k = 0; k < 2; ++k) {
    std::vector<std::vector<Real>> A = reference.priorOf(k);
    // The regularization is kept at no less than 2^-52, the spacing of doubles at 1.
    const Real g = std::max<Real>(reference.regularization(k), 2.220446049250313e-16L);
    const Real M = reference.a(k) + reference.b(k);
    std::vector<Real> y(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
      const double v = c->knownNoiseVariance(k, i);
      // The prior covariance is relative to the total magnitude M, so a known variance is divided
      // by it: with M = 4, a variance of 0.04 adds 0.01 plus the regularization. An unknown one
      // adds o alone.
      A[i][i] += std::isnan(v) ? o : v / M + g;
      y[i] = c->trainValues(k, i);
    }
    Real sum = 0.0L;
    for (int64_t i = 0; i < n; ++i) {
      const Real e = DenseReference::leaveOneOutResidual(A, y, static_cast<std::size_t>(i));
      const double v = c->knownNoiseVariance(k, i);
      // The residual is in normalized output units, so the noise must be brought there too. The
      // known variance already is, while o needs the factor M.
      const Real sigma = std::isnan(v) ? std::sqrt(o * M) : std::sqrt(static_cast<Real>(v));
      sum += e * e + sigma * sigma;
    }
    EXPECT_NEAR(result[static_cast<std::size_t>(k)].first, static_cast<double>(std::sqrt(sum / n)), 1e-7) << k;
  }
  // Splitting keeps the rows of the noise and one output of the noise model.
  GPCalculator withModel(*c);
  // The noise model is replaced by one with two outputs that can be decomposed, so that the split
  // is able to pick one of them.
  withModel.noiseModel = std::make_shared<LinearTrendFunction>(Matrix(2, 2, 0.0));
  std::unique_ptr<GPCalculator> second(withModel.splitOutputs({1}));
  EXPECT_EQ(second->knownNoiseVariance.rows, 1);
  EXPECT_EQ(second->knownNoiseVariance(0, 0), c->knownNoiseVariance(1, 0));
  EXPECT_EQ(second->noiseModel->sizeF(), 1);
  // The calculator's own noise model cannot be decomposed by output, so the same kind of split is
  // refused.
  EXPECT_THROW(std::unique_ptr<GPCalculator>(c->splitOutputs({0})), ex::FeatureNotSupported);
}

// The normalized residual of output k at training point i of a copy of the calculator
// refitted without that point.
double refitResidual(const GPCalculator& c, int64_t k, int64_t i) {
  const int64_t n = c.trainPoints.rows, d = c.trainPoints.cols, m = c.trainValues.rows;
  const bool noise = c.knownNoiseVariance.rows > 0;
  GPCalculator refit(c);
  // The copy gets new matrices before anything is written, so the source calculator keeps its
  // training data for the other points.
  refit.trainPoints = Matrix(n - 1, d);
  refit.trainValues = Matrix(m, n - 1);
  refit.knownNoiseVariance = noise ? Matrix(m, n - 1) : Matrix();
  // Here a runs over the old points and b over the remaining ones. With i = 4, old point 5 becomes
  // new point 4.
  for (int64_t a = 0, b = 0; a < n; ++a) {
    if (a == i) continue;
    for (int64_t j = 0; j < d; ++j) refit.trainPoints(b, j) = c.trainPoints(a, j);
    for (int64_t q = 0; q < m; ++q) {
      refit.trainValues(q, b) = c.trainValues(q, a);
      if (noise) refit.knownNoiseVariance(q, b) = c.knownNoiseVariance(q, a);
    }
    ++b;
  }
  // The dropped point may have held the largest variance of a row, so the maxima are renewed. The
  // trend regressors must then match the shorter point list before the weights are computed from
  // them.
  refit.maxKnownNoiseVariance = rowwiseNanMax(refit.knownNoiseVariance);
  refit.calculateTrainTrendRegressors(refit.trainTrendRegressors);
  refit.calculatePosteriorAlpha();
  const StdDataNormalizer& in = *c.inputNormalizer;
  const StdDataNormalizer& out = *c.outputNormalizer;
  // The buffers differ in length: x and f hold all inputs and outputs in user units, constants
  // included, while z holds the used outputs.
  std::vector<double> x(static_cast<std::size_t>(in.size())), f(static_cast<std::size_t>(out.size())),
      z(static_cast<std::size_t>(m));
  // Prediction works in user units, so the point is taken back to them and the predicted outputs
  // are normalized again before the comparison.
  in.reverse(c.trainPoints.rowPtr(i), 1, x.data(), 1);
  refit.calcValue(x.data(), 1, f.data(), 1, nullptr, 0, GradientFMajor);
  out.apply(f.data(), 1, z.data(), 1);
  return c.trainValues(k, i) - z[static_cast<std::size_t>(k)];
}

TEST(GPCalculatorLeaveOneOut, KnownNoiseGivesTheErrorsOfRefitsWithOrWithoutTheSample) {
  ModelRecipe recipe = twoOutputs();
  recipe.knownNoise = true;
  recipe.trendKinds = 3;
  recipe.points = 11;
  const auto c = makeCalculator(recipe);
  std::vector<Vector> ownValues, sampleValues;
  const auto own = c->estimateLOOCV(true, nullptr, &ownValues);
  // The training sample in user units, its noise variances with it.
  const Sample sample = c->trainingSampleData();
  ASSERT_EQ(sample.supplementary.outputNoiseVariance.rows, c->trainPoints.rows);
  const auto fromSample = c->estimateLOOCV(true, &sample, &sampleValues);
  ASSERT_EQ(ownValues.size(), 2u);
  ASSERT_EQ(sampleValues.size(), 2u);
  const StdDataNormalizer& out = *c->outputNormalizer;
  const GPCalculator::CovarianceFunctionParameters& p = c->covarianceParameters;
  const double o = std::exp(2.0 * p.logUnknownNoiseStd);
  const int64_t n = c->trainPoints.rows;
  for (int64_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const int64_t u = out.usedComponents()[k];
    const double M = std::exp(2.0 * p.logCovarianceMagnitude[k]) + std::exp(2.0 * p.logTrendMagnitude[k]);
    const double deviation = out.deviation()[u], mean = out.mean()[u];
    double sum = 0.0;
    for (int64_t i = 0; i < n; ++i) {
      const double v = c->knownNoiseVariance(k, i);
      const double sigma = std::isnan(v) ? std::sqrt(o * M) : std::sqrt(v);
      const double e = refitResidual(*c, k, i);
      // Noise enlarges the size of the residual and leaves its sign: an error of -0.3 with a noise
      // deviation of 0.4 gives -0.5.
      const double residual = std::copysign(std::hypot(e, sigma), e);
      sum += residual * residual;
      // Each point's value is its output plus its residual, in user units.
      EXPECT_NEAR(ownValues[k][i], (residual + c->trainValues(k, i)) * deviation + mean, 1e-7 * deviation) << i;
      // Own data and sample should differ by rounding alone, so this tolerance is much tighter
      // than the one against the explicit refits.
      EXPECT_NEAR(sampleValues[k][i], ownValues[k][i], 1e-9 * deviation) << i;
    }
    EXPECT_EQ(own[u].second, n);
    EXPECT_EQ(fromSample[u].second, n);
    EXPECT_NEAR(own[u].first, std::sqrt(sum / static_cast<double>(n)), 1e-7);
    EXPECT_NEAR(fromSample[u].first, own[u].first, 1e-10);
  }
}

TEST(GPCalculatorLeaveOneOut, DependentPointsAreDroppedAndCounted) {
  ModelRecipe recipe;
  // The logarithm of minus infinity makes the noise variance exactly zero, so nothing on the
  // diagonal can hide dependent points.
  recipe.logNoiseStd = -HUGE_VAL;
  GPCalculator c(*makeCalculator(recipe));
  // A copied calculator can share its matrices with the source, so the points are cloned before
  // one of them is overwritten.
  c.trainPoints = c.trainPoints.clone();
  // Points 2 and 4 become equal, which gives two identical rows in the covariance matrix and makes
  // it singular.
  for (int64_t j = 0; j < c.trainPoints.cols; ++j) c.trainPoints(4, j) = c.trainPoints(2, j);
  std::vector<Vector> values;
  const auto result = c.estimateLOOCV(false, nullptr, &values);
  // One of the two equal points is left out of the count and has NaN as its value. Which one goes
  // depends on the elimination order, so either is accepted.
  EXPECT_EQ(result[0].second, c.trainPoints.rows - 1);
  int dropped = 0;
  for (int64_t i = 0; i < values[0].size; ++i) dropped += std::isnan(values[0][i]) ? 1 : 0;
  EXPECT_EQ(dropped, 1);
  EXPECT_TRUE(std::isnan(values[0][4]) || std::isnan(values[0][2]));
  // With noise the diagonal holds at least 2^-52 and every point stays.
  EXPECT_EQ(c.estimateLOOCV(true, nullptr, nullptr)[0].second, c.trainPoints.rows);
}

TEST(GPCalculatorLeaveOneOut, ConstantModelsAndSamples) {
  ModelRecipe recipe;
  recipe.outputMean = {2.0, 3.0};
  recipe.outputDeviation = {0.0, 0.0};
  const auto c = makeCalculator(recipe);
  std::vector<Vector> values;
  const auto result = c->estimateLOOCV(true, nullptr, &values);
  ASSERT_EQ(values.size(), 2u);
  // With all outputs constant, values still has a vector for each output, as long as the training
  // set.
  EXPECT_EQ(values[1].size, c->trainPoints.rows);
  for (const auto& r : result) EXPECT_EQ(r, std::make_pair(1.0, int64_t(0)));
  Sample sample;
  // The sample repeats the constants 2 and 3 exactly, so there is no error to measure and the
  // result is the same as for the model's own data.
  sample.inputs = Matrix(4, 2, 0.5);
  sample.outputs = Matrix(4, 2, 2.0);
  for (int64_t i = 0; i < 4; ++i) sample.outputs(i, 1) = 3.0;
  auto same = c->estimateLOOCV(false, &sample, &values);
  EXPECT_EQ(same[0], std::make_pair(1.0, int64_t(0)));
  EXPECT_EQ(same[1], std::make_pair(1.0, int64_t(0)));
  // One value now departs from its constant. A zero deviation leaves no scale for a normalized
  // error, so that output reports NaN, while the other output keeps its 1.
  sample.outputs(2, 1) = 3.5;
  const auto differs = c->estimateLOOCV(false, &sample, &values);
  EXPECT_EQ(differs[0].first, 1.0);
  EXPECT_TRUE(std::isnan(differs[1].first));
  // For a constant output the value is the plain difference in user units, 3.5 - 3 = 0.5, and not
  // output plus residual.
  EXPECT_DOUBLE_EQ(values[1][2], 0.5);
}

TEST(GPCalculatorLeaveOneOut, SamplesAreCheckedAndApplyTheHyperParameters) {
  const auto c = makeCalculator(twoOutputs());
  // The training sample in user units gives the same errors as the training data.
  const Sample own = c->trainingSampleData();
  const auto fromData = c->estimateLOOCV(true, nullptr, nullptr);
  const auto fromSample = c->estimateLOOCV(true, &own, nullptr);
  for (std::size_t o = 0; o < fromData.size(); ++o) {
    EXPECT_NEAR(fromSample[o].first, fromData[o].first, 1e-9);
    EXPECT_EQ(fromSample[o].second, fromData[o].second);
  }
  // Each bad sample starts again from the valid one and changes one member, so that each message
  // can be traced to a single cause.
  Sample bad = own;
  bad.supplementary.weights = Vector(3, 1.0);
  EXPECT_EQ(messageOf([&] { c->estimateLOOCV(true, &bad, nullptr); }), "The dataset given is invalid.");
  bad = own;
  bad.inputs = Matrix(own.inputs.rows, 3, 0.0);
  EXPECT_EQ(messageOf([&] { c->estimateLOOCV(true, &bad, nullptr); }),
            "Input part of the dataset given does not conform input dimensionality.");
  bad = own;
  bad.outputs = Matrix(own.inputs.rows, 1, 0.0);
  EXPECT_EQ(messageOf([&] { c->estimateLOOCV(true, &bad, nullptr); }),
            "Output part of the dataset given does not conform output dimensionality.");
  // Both matrices have the right number of columns, so the dimension checks pass and the lack of
  // points is what gets refused.
  Sample empty;
  empty.inputs = Matrix(0, 2);
  empty.outputs = Matrix(0, 2);
  EXPECT_EQ(messageOf([&] { c->estimateLOOCV(true, &empty, nullptr); }),
            "Cannot evaluate LOO CV error for the dataset given.");
  // Noise given with a sample adds sqrt(v) in quadrature to each residual.
  Sample noisy = own;
  // With every variance zero the noise adds nothing to the residuals, so the errors of the plain
  // sample are expected.
  noisy.supplementary.outputNoiseVariance = Matrix(own.inputs.rows, 2, 0.0);
  const auto quiet = c->estimateLOOCV(false, &noisy, nullptr);
  EXPECT_NEAR(quiet[0].first, c->estimateLOOCV(false, &own, nullptr)[0].first, 1e-6);
}

TEST(GPCalculatorSmoothing, SharesFollowTheFactorsAndThePosteriorIsRecomputed) {
  const auto c = makeCalculator(twoOutputs());
  // Error prediction is prepared on the source first, because the smoothed copy is expected to
  // come out ready for it as well.
  c->initializeErrorPrediction();
  // A single factor stands for all inputs and both outputs, which is why the two magnitudes below
  // are both 0.3.
  std::unique_ptr<GPCalculator> smooth(c->createSmoothClone(Matrix(1, 1, 0.3)));
  ASSERT_TRUE(smooth);
  ASSERT_EQ(smooth->smoothingMagnitude.size, 2);
  EXPECT_DOUBLE_EQ(smooth->smoothingMagnitude[0], 0.3);
  EXPECT_DOUBLE_EQ(smooth->smoothingMagnitude[1], 0.3);
  EXPECT_GT(smooth->smoothingCovarianceScale, 0.0);
  ASSERT_EQ(smooth->outputwiseRegularization.size, 2);
  EXPECT_GE(smooth->outputwiseRegularization[0], 0.3);
  EXPECT_TRUE(smooth->isErrorPredictionReady());
  EXPECT_TRUE(c->smoothingMagnitude.size == 0) << "the source is unchanged";
  // The reference is built from the smoothed copy's own parameters, so matching weights show that
  // they were solved for the smoothed covariance and not carried over from the source.
  const DenseReference reference(*smooth);
  for (int64_t k = 0; k < 2; ++k) {
    const std::vector<Real> alpha = reference.alpha(k);
    for (int64_t i = 0; i < smooth->posteriorAlpha.rows; ++i)
      EXPECT_NEAR(smooth->posteriorAlpha(i, k), static_cast<double>(alpha[i]), 1e-7);
  }
  // Zero factors leave no smoothing.
  std::unique_ptr<GPCalculator> none(c->createSmoothClone(Matrix(2, 2, 0.0)));
  EXPECT_EQ(none->smoothingMagnitude.size, 0);
  EXPECT_EQ(none->smoothingCovarianceScale, 0.0);
  EXPECT_EQ(none->outputwiseRegularization.size, 0);
  // Bad factors are refused.
  EXPECT_THROW(std::unique_ptr<GPCalculator>(c->createSmoothClone(Matrix(1, 1, 1.5))), ex::WrongArgumentException);
  EXPECT_THROW(std::unique_ptr<GPCalculator>(c->createSmoothClone(Matrix(3, 1, 0.5))), ex::WrongArgumentException);
}

TEST(GPCalculatorSmoothing, ConstantInputsAreNotAveragedAndStrippedCopiesCannotBeSmoothed) {
  ModelRecipe recipe;
  recipe.inputMean = {0.5, 7.0, -1.0};
  recipe.inputDeviation = {2.0, 0.0, 0.5};
  const auto c = makeCalculator(recipe);
  Matrix factors(1, 3, 0.0);
  factors(0, 1) = 1.0;  // only the constant input
  std::unique_ptr<GPCalculator> smooth(c->createSmoothClone(factors));
  EXPECT_EQ(smooth->smoothingMagnitude.size, 0);
  // The magnitude is the mean over the two used inputs, (0.5 + 0) / 2 = 0.25. Counting the
  // constant input with its factor of 1 would give 0.5 instead.
  factors(0, 0) = 0.5;
  smooth.reset(c->createSmoothClone(factors));
  EXPECT_DOUBLE_EQ(smooth->smoothingMagnitude[0], 0.25);
  std::unique_ptr<GPCalculator> stripped(smooth->stripSmoothingInterface());
  ASSERT_TRUE(stripped);
  EXPECT_EQ(stripped->trainValues.rows, 0);
  // Without training values the weights cannot be computed again. A null pointer reports this, not
  // an exception, so callers have to check the result.
  EXPECT_EQ(stripped->createSmoothClone(factors), nullptr);
}

TEST(GPCalculatorSurgery, SplitOutputsKeepsTheListedOutputs) {
  ModelRecipe recipe;
  recipe.outputMean = {1.0, -2.0, 5.0};
  // The third output is constant, so the test covers lists that mix used and constant outputs.
  recipe.outputDeviation = {3.0, 0.5, 0.0};
  recipe.trendKinds = 3;
  const auto c = makeCalculator(recipe);
  c->initializeErrorPrediction();
  const double x[2] = {0.7, -0.4};
  double all[3];
  c->calcValue(x, 1, all, 1, nullptr, 0, GradientFMajor);
  std::unique_ptr<GPCalculator> one(c->splitOutputs({1}));
  double f = 0;
  one->calcValue(x, 1, &f, 1, nullptr, 0, GradientFMajor);
  // The selected weights are copied and not solved again, so the prediction is compared without a
  // widened tolerance.
  EXPECT_DOUBLE_EQ(f, all[1]);
  EXPECT_TRUE(one->isErrorPredictionReady());
  std::unique_ptr<GPCalculator> twice(c->splitOutputs({0, 0, 2}));
  double three[3];
  twice->calcValue(x, 1, three, 1, nullptr, 0, GradientFMajor);
  EXPECT_DOUBLE_EQ(three[0], all[0]);
  EXPECT_DOUBLE_EQ(three[1], all[0]);
  EXPECT_EQ(three[2], 5.0);
  // The list names three outputs, but the constant one has no weights. The repeated output takes
  // both columns, and the constant is predicted from its mean of 5.
  EXPECT_EQ(twice->posteriorAlpha.cols, 2);
  EXPECT_EQ(messageOf([&] { std::unique_ptr<GPCalculator>(c->splitOutputs({3})); }),
            "The output index requested (3) is out of valid bounds [0, 3).");
  EXPECT_EQ(messageOf([&] { std::unique_ptr<GPCalculator>(c->splitOutputs({-1})); }),
            "The output index requested (-1) is out of valid bounds [0, 3).");
  // An empty list passes the index check, as there is no index to test, but a calculator without
  // outputs is still refused.
  EXPECT_THROW(std::unique_ptr<GPCalculator>(c->splitOutputs({})), linalg::EmptyMatrixGiven);
}

TEST(GPCalculatorSurgery, RebindRefitsTheHyperParameters) {
  const auto c = makeCalculator(twoOutputs());
  const Sample s = c->trainingSampleData();
  std::unique_ptr<GPCalculator> same(c->rebind(s.inputs, s.outputs, true, nullptr, nullptr));
  // The likelihood belonged to the earlier fit and is not carried over, even when the data are the
  // same.
  EXPECT_TRUE(std::isnan(same->negativeLogLikelihood));
  EXPECT_TRUE(same->isErrorPredictionReady());
  // Going to user units and back costs rounding, so the weights agree within a tolerance and not
  // exactly.
  for (int64_t i = 0; i < c->posteriorAlpha.rows; ++i)
    for (int64_t k = 0; k < 2; ++k) EXPECT_NEAR(same->posteriorAlpha(i, k), c->posteriorAlpha(i, k), 1e-8);
  // One output fewer: the magnitudes become their mean.
  Vector mean(1, 1.0), deviation(1, 3.0);
  std::shared_ptr<StdDataNormalizer> single(StdDataNormalizer::fromStatistics(mean, deviation));
  Matrix y(s.outputs.rows, 1);
  for (int64_t i = 0; i < y.rows; ++i) y(i, 0) = s.outputs(i, 0);
  std::unique_ptr<GPCalculator> fewer(c->rebind(s.inputs, y, false, nullptr, single));
  ASSERT_EQ(fewer->covarianceParameters.logCovarianceMagnitude.size, 1);
  // Two magnitudes shrink to one, which is half the sum of their logarithms.
  EXPECT_DOUBLE_EQ(
      fewer->covarianceParameters.logCovarianceMagnitude[0],
      0.5 * (c->covarianceParameters.logCovarianceMagnitude[0] + c->covarianceParameters.logCovarianceMagnitude[1]));
  ModelRecipe trend = twoOutputs();
  trend.trendKinds = 3;
  const auto t = makeCalculator(trend);
  // The same change of output count is refused once the model has a trend. The check comes before
  // the data are read.
  EXPECT_THROW(std::unique_ptr<GPCalculator>(t->rebind(s.inputs, y, false, nullptr, single)), ex::FeatureNotSupported);
  std::shared_ptr<StdDataNormalizer> three(StdDataNormalizer::fromStatistics(Vector(3, 0.0), Vector(3, 1.0)));
  EXPECT_EQ(messageOf([&] { std::unique_ptr<GPCalculator>(c->rebind(s.inputs, s.outputs, false, three, nullptr)); }),
            "Invalid re-normalization of the GP model: effective input size is 3 (2 expected)");
  ModelRecipe constant;
  constant.outputDeviation = {0.0};
  const auto k = makeCalculator(constant);
  // The empty matrices do no harm in these two calls, because a constant model is handled before x
  // and y are looked at.
  EXPECT_EQ(messageOf([&] { std::unique_ptr<GPCalculator>(k->rebind(Matrix(), Matrix(), false, nullptr, single)); }),
            "Constant GP model cannot be refitted to a non-constant model.");
  // A normalizer that is itself constant is accepted: the mean may change as long as no output
  // becomes variable.
  std::shared_ptr<StdDataNormalizer> flat(StdDataNormalizer::fromStatistics(Vector(1, 4.0), Vector(1, 0.0)));
  std::unique_ptr<GPCalculator> copy(k->rebind(Matrix(), Matrix(), false, nullptr, flat));
  EXPECT_EQ(copy->outputNormalizer, flat);
  // Equal data pointers show that the constant model was copied with shared training points and
  // not refitted.
  EXPECT_EQ(copy->trainPoints.data, k->trainPoints.data);
}

TEST(GPCalculatorSurgery, TrainingSampleInUserUnits) {
  ModelRecipe recipe;
  recipe.knownNoise = true;
  const auto c = makeCalculator(recipe);
  const Sample s = c->trainingSampleData();
  ASSERT_EQ(s.inputs.rows, c->trainPoints.rows);
  const StdDataNormalizer& in = *c->inputNormalizer;
  const StdDataNormalizer& out = *c->outputNormalizer;
  for (int64_t p = 0; p < s.inputs.rows; ++p) {
    EXPECT_DOUBLE_EQ(s.inputs(p, 1), in.mean()[1] + in.deviation()[1] * c->trainPoints(p, 1));
    EXPECT_DOUBLE_EQ(s.outputs(p, 0), out.mean()[0] + out.deviation()[0] * c->trainValues(0, p));
    const double v = c->knownNoiseVariance(0, p);
    if (std::isnan(v))
      EXPECT_TRUE(std::isnan(s.supplementary.outputNoiseVariance(p, 0)));
    else
      EXPECT_DOUBLE_EQ(s.supplementary.outputNoiseVariance(p, 0), 9.0 * v);
  }
  // A bare calculator with normalizers but no training data leads to the one-point sample, which
  // must hold the input and output means.
  GPCalculator empty(GPCalculator::Wlp);
  empty.inputNormalizer = c->inputNormalizer;
  empty.outputNormalizer = c->outputNormalizer;
  const Sample means = empty.trainingSampleData();
  EXPECT_EQ(means.inputs.rows, 1);
  EXPECT_EQ(means.inputs(0, 0), 0.5);
  EXPECT_EQ(means.outputs(0, 0), 1.0);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

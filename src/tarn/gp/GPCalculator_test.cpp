// The Gaussian-process calculator against an independent dense computation in long double:
// posterior weights, predictions, accuracy estimates and their gradients, over models with
// constant components, trends, smoothing and known noise.

#include "tarn/gp/GPCalculator.h"

#include "linalg/TestSupport.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceExpARDCalculator.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/gp/GPTestFixtures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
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
using testing::ModelRecipe;
using testing::Real;

// One named model configuration. The name is handed to SCOPED_TRACE, so a failure inside the
// shared loops tells which recipe produced it.
struct Case {
  const char* name;
  ModelRecipe recipe;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  all.push_back({"plain", ModelRecipe()});
  ModelRecipe constants;
  constants.inputMean = {0.5, 7.0, -1.0};
  // A deviation of 0.0 marks a component as constant. Input 1 and output 1 are constant here, so
  // the model has two used outputs, 0 and 2, and the column indices of the weights no longer match
  // the user's output indices.
  constants.inputDeviation = {2.0, 0.0, 0.5};
  constants.outputMean = {1.0, 4.0, -2.0};
  constants.outputDeviation = {3.0, 0.0, 0.25};
  constants.power = 1.5;
  all.push_back({"constant components", constants});
  ModelRecipe trend;
  trend.outputMean = {1.0, -2.0};
  trend.outputDeviation = {3.0, 0.5};
  trend.trendKinds = 3;
  all.push_back({"linear trend", trend});
  // Starts as a copy of the trend recipe, so it keeps the two outputs. Smoothing is given per
  // output: the first is smoothed and the second, with zeros, is not, which puts both kinds into
  // one model.
  ModelRecipe smoothed = trend;
  smoothed.trendKinds = 11;
  smoothed.smoothing = {0.3, 0.0};
  smoothed.outputwise = {0.01, 0.0};
  all.push_back({"quadratic trend and smoothing", smoothed});
  ModelRecipe noise = trend;
  // The copied recipe brings a trend with it. It is reset so that known noise is exercised without
  // one.
  noise.trendKinds = 0;
  noise.knownNoise = true;
  noise.points = 11;
  all.push_back({"known noise with a noise model", noise});
  ModelRecipe smoothOnly;
  smoothOnly.smoothing = {1.0};
  smoothOnly.outputwise = {0.05};
  all.push_back({"smoothing alone", smoothOnly});
  return all;
}

// Test points around the training data, full input vectors.
std::vector<std::vector<double>> probePoints(const GPCalculator& c) { return testing::probePoints(c, 99, 4); }

// Compares with a tolerance that is relative for large values and absolute for small ones. With
// tolerance 1e-8, a wanted value of 50 may be off by 5e-7, while a wanted value of 0.001 may be
// off by 1e-8.
void expectNear(double got, Real want, double tolerance, const std::string& what) {
  const double scale = std::max<double>(1.0, std::fabs(static_cast<double>(want)));
  EXPECT_NEAR(got, static_cast<double>(want), tolerance * scale) << what;
}

TEST(GPCalculatorAgainstDenseReference, PosteriorWeightsSolveEachOutputsPriorCovariance) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto calculator = makeCalculator(c.recipe);
    const DenseReference reference(*calculator);
    // The loop below indexes the columns by the reference's outputs, so a different count has to
    // stop the test here. There is one column per used output, not per user output.
    ASSERT_EQ(calculator->posteriorAlpha.cols, reference.outputs());
    for (int64_t k = 0; k < reference.outputs(); ++k) {
      const std::vector<Real> alpha = reference.alpha(k);
      for (int64_t i = 0; i < calculator->posteriorAlpha.rows; ++i)
        expectNear(calculator->posteriorAlpha(i, k), alpha[i], 1e-7, "alpha");
    }
  }
}

TEST(GPCalculatorAgainstDenseReference, ValuesAndAccuracyEstimatesInUserUnits) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto calculator = makeCalculator(c.recipe);
    // calcError throws until this has succeeded. It runs before the reference is built because it
    // may raise the nugget in the covariance parameters, and the reference is constructed from the
    // calculator's state.
    calculator->initializeErrorPrediction();
    ASSERT_TRUE(calculator->isErrorPredictionReady());
    const DenseReference reference(*calculator);
    const StdDataNormalizer& out = *calculator->outputNormalizer;
    const int64_t M = out.size();
    for (const auto& x : probePoints(*calculator)) {
      // Values are written with stride 2 into a buffer filled with -7. For three outputs they land
      // in slots 0, 2 and 4, and slots 1, 3 and 5 must still hold -7 afterwards.
      std::vector<double> f(static_cast<std::size_t>(2 * M), -7.0), e(static_cast<std::size_t>(M));
      calculator->calcValue(x.data(), 1, f.data(), 2, nullptr, 0, GradientFMajor);
      calculator->calcError(x.data(), 1, e.data(), 1, nullptr, 0, GradientFMajor);
      for (int64_t o = 0; o < M; ++o) {
        // A constant output has no GP behind it: its value is exactly its mean and its accuracy
        // estimate is NaN. Skipping it here also keeps the search below finite, since a constant
        // output is not among the used components.
        if (out.deviation()[o] == 0.0) {
          EXPECT_EQ(f[2 * o], out.mean()[o]);
          EXPECT_TRUE(std::isnan(e[o]));
          continue;
        }
        // Translates the user's output index o into the index k among used outputs, which is how
        // the reference counts. With deviations 3, 0 and 0.25, output 2 has k = 1.
        int64_t k = 0;
        while (out.usedComponents()[k] != o) ++k;
        Real mean = 0, variance = 0;
        reference.predict(k, x.data(), mean, variance);
        // The reference works in normalized units. A value is scaled by the deviation and shifted
        // by the mean, whereas an estimate is a standard deviation and is only scaled.
        expectNear(f[2 * o], out.mean()[o] + out.deviation()[o] * mean, 1e-8, "value");
        expectNear(e[o], out.deviation()[o] * std::sqrt(variance), 1e-6, "accuracy estimate");
        EXPECT_EQ(f[2 * o + 1], -7.0) << "the stride is kept";
      }
    }
  }
}

// Central differences of one output component of fn by one input.
template <class F>
double centralDifference(F fn, std::vector<double> x, int64_t input, int64_t output, int64_t M) {
  // The step grows with the coordinate, so it stays well above rounding for large inputs: 1e-5 for
  // |x| up to 1, and 7e-5 at x = 7.
  const double h = 1e-5 * std::max(1.0, std::fabs(x[input]));
  std::vector<double> up(static_cast<std::size_t>(M)), down(static_cast<std::size_t>(M));
  x[input] += h;
  fn(x.data(), up.data());
  // The point is already at x + h, so twice the step takes it to x - h. The vector is a copy, and
  // the caller's point stays as it was.
  x[input] -= 2 * h;
  fn(x.data(), down.data());
  return (up[output] - down[output]) / (2 * h);
}

TEST(GPCalculatorAgainstDenseReference, GradientsMatchFiniteDifferencesInBothLayouts) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto calculator = makeCalculator(c.recipe);
    calculator->initializeErrorPrediction();
    const int64_t D = calculator->inputNormalizer->size(), M = calculator->outputNormalizer->size();
    auto values = [&](const double* x, double* f) { calculator->calcValue(x, 1, f, 1, nullptr, 0, GradientFMajor); };
    auto errors = [&](const double* x, double* f) { calculator->calcError(x, 1, f, 1, nullptr, 0, GradientFMajor); };
    for (const auto& x : probePoints(*calculator)) {
      // The value gradients get leading dimensions wider than their rows, D + 1 and M + 2, so code
      // that ignored the leading dimension would put numbers in the wrong slots. With D = 3 and M
      // = 3, output 2 by input 1 is gF[2 * 4 + 1] = gF[9] and gX[1 * 5 + 2] = gX[7].
      std::vector<double> gF(static_cast<std::size_t>(M * (D + 1))), gX(static_cast<std::size_t>(D * (M + 2)));
      std::vector<double> eF(static_cast<std::size_t>(M * D)), eX(static_cast<std::size_t>(D * M));
      calculator->calcValue(x.data(), 1, nullptr, 0, gF.data(), D + 1, GradientFMajor);
      calculator->calcValue(x.data(), 1, nullptr, 0, gX.data(), M + 2, GradientXMajor);
      calculator->calcError(x.data(), 1, nullptr, 0, eF.data(), D, GradientFMajor);
      calculator->calcError(x.data(), 1, nullptr, 0, eX.data(), M, GradientXMajor);
      for (int64_t o = 0; o < M; ++o)
        for (int64_t t = 0; t < D; ++t) {
          const bool constantInput = calculator->inputNormalizer->deviation()[t] == 0.0;
          const bool constantOutput = calculator->outputNormalizer->deviation()[o] == 0.0;
          const double g = gF[o * (D + 1) + t];
          EXPECT_EQ(g, gX[t * (M + 2) + o]);
          // A constant input or output gives a value gradient of exactly zero but an error
          // gradient of NaN. These entries leave the loop before the layouts of the error gradient
          // are compared, because NaN is unequal to itself.
          if (constantInput || constantOutput) {
            EXPECT_EQ(g, 0.0);
            EXPECT_TRUE(std::isnan(eF[o * D + t]));
            continue;
          }
          const double fd = centralDifference(values, x, t, o, M);
          EXPECT_NEAR(g, fd, 1e-5 * std::max(1.0, std::fabs(fd))) << "value gradient " << o << "," << t;
          const double efd = centralDifference(errors, x, t, o, M);
          EXPECT_NEAR(eF[o * D + t], efd, 1e-4 * std::max(1.0, std::fabs(efd))) << "error gradient " << o << "," << t;
          EXPECT_EQ(eF[o * D + t], eX[t * M + o]);
        }
    }
  }
}

TEST(GPCalculatorEvaluation, ModelWithoutUsedOutputsGivesMeansZeroGradientsAndNaNEstimates) {
  ModelRecipe recipe;
  recipe.outputMean = {2.5, -1.0};
  recipe.outputDeviation = {0.0, 0.0};
  const auto c = makeCalculator(recipe);
  // No output is used, so there are no weights at all, yet the model must still count as ready for
  // error prediction.
  EXPECT_EQ(c->posteriorAlpha.cols, 0);
  c->initializeErrorPrediction();
  EXPECT_TRUE(c->isErrorPredictionReady());
  const double x[2] = {0.1, 0.2};
  // The buffers start with values that differ from the expected results, so an entry that is never
  // written fails the checks.
  double f[2] = {0, 0}, g[4] = {1, 1, 1, 1}, e[2] = {0, 0}, eg[4] = {0, 0, 0, 0};
  c->calcValue(x, 1, f, 1, g, 2, GradientXMajor);
  EXPECT_EQ(f[0], 2.5);
  EXPECT_EQ(f[1], -1.0);
  for (double v : g) EXPECT_EQ(v, 0.0);
  c->calcError(x, 1, e, 1, eg, 2, GradientFMajor);
  for (double v : e) EXPECT_TRUE(std::isnan(v));
  for (double v : eg) EXPECT_TRUE(std::isnan(v));
}

TEST(GPCalculatorEvaluation, NullPointIsRefusedEvenWithoutOutputsAndNothingIsComputedWithoutOutputs) {
  const auto c = makeCalculator(ModelRecipe());
  const double x[2] = {0.0, 0.0};
  EXPECT_NO_THROW(c->calcValue(x, 1, nullptr, 0, nullptr, 0, GradientFMajor));
  // With neither values nor gradients requested there is nothing to compute, but the point is
  // still checked. The null check must therefore come before any early return for missing outputs.
  EXPECT_THROW(c->calcValue(nullptr, 1, nullptr, 0, nullptr, 0, GradientFMajor), ex::NullPointerException);
  double f = 0;
  EXPECT_THROW(c->calcValue(nullptr, 1, &f, 1, nullptr, 0, GradientFMajor), ex::NullPointerException);
}

TEST(GPCalculatorEvaluation, SmoothingShareOneGivesAnAffineFunctionOfTheNormalizedPoint) {
  ModelRecipe recipe;
  recipe.smoothing = {1.0};
  recipe.outputwise = {0.05};
  const auto c = makeCalculator(recipe);
  // f(a) + f(b) = f(a + b - m) for an affine f: the GP term has vanished.
  const double a[2] = {0.3, -0.9}, b[2] = {1.1, -1.2}, m[2] = {0.5, -1.0};
  // Here s = (0.3 + 1.1 - 0.5, -0.9 - 1.2 + 1.0) = (0.9, -1.1). The value at m joins the other
  // side of the check because an affine function has a constant term: for f = c + w.x both sides
  // equal 2c + w.(a + b).
  const double s[2] = {a[0] + b[0] - m[0], a[1] + b[1] - m[1]};
  double fa = 0, fb = 0, fs = 0, f0 = 0;
  c->calcValue(a, 1, &fa, 1, nullptr, 0, GradientFMajor);
  c->calcValue(b, 1, &fb, 1, nullptr, 0, GradientFMajor);
  c->calcValue(s, 1, &fs, 1, nullptr, 0, GradientFMajor);
  c->calcValue(m, 1, &f0, 1, nullptr, 0, GradientFMajor);
  EXPECT_NEAR(fa + fb, fs + f0, 1e-10);
}

TEST(GPCalculatorState, DefaultsCopiesAndCovarianceKinds) {
  GPCalculator c(GPCalculator::Additive);
  EXPECT_EQ(c.trendCovarianceScale, 1.0);
  EXPECT_EQ(c.smoothingCovarianceScale, 0.0);
  EXPECT_TRUE(std::isnan(c.negativeLogLikelihood));
  EXPECT_TRUE(std::isnan(c.covarianceParameters.power));
  // The noise levels are logarithms of standard deviations, so minus infinity means exactly zero
  // noise.
  EXPECT_EQ(c.covarianceParameters.logNoiseStd, -HUGE_VAL);
  EXPECT_EQ(c.covarianceParameters.logUnknownNoiseStd, -HUGE_VAL);
  EXPECT_EQ(c.flags, 0u);

  const auto trained = makeCalculator(ModelRecipe());
  const GPCalculator copy(*trained);
  // These compare addresses, not contents. A copied calculator shares matrix storage and the mutex
  // with its source, so writing elements through the copy would change the source as well.
  EXPECT_EQ(copy.trainPoints.data, trained->trainPoints.data);
  EXPECT_EQ(copy.posteriorAlpha.data, trained->posteriorAlpha.data);
  EXPECT_EQ(copy.errorPredictionMutex, trained->errorPredictionMutex);

  // The additive kind over one used input is the weighted L_p covariance.
  GPCalculator additive(GPCalculator::Additive);
  additive.inputNormalizer.reset(StdDataNormalizer::fromStatistics(Vector(2, 0.0), [] {
    Vector v(2);
    v[0] = 1.0;
    v[1] = 0.0;
    return v;
  }()));
  additive.covarianceParameters.power = 2.0;
  // One parameter for two inputs: the second input has deviation 0 and is not used, and the
  // parameters are counted over used inputs.
  additive.covarianceParameters.inputwiseParameters = Vector(1, 0.0);
  std::unique_ptr<CovarianceCalculator> k(additive.createCovarianceCalculator(additive.covarianceParameters));
  EXPECT_NE(dynamic_cast<CovarianceExpARDCalculator*>(k.get()), nullptr);

  // The value 4 is cast in to stand for a kind the factory does not know. It must throw an
  // exception tagged with what was being chosen, rather than return a null or default calculator.
  GPCalculator unknown(static_cast<GPCalculator::CovarianceFunctionType>(4));
  try {
    std::unique_ptr<CovarianceCalculator> none(unknown.createCovarianceCalculator(unknown.covarianceParameters));
    FAIL() << "an unknown kind was accepted";
  } catch (const ex::UnknownEnumerator& e) {
    EXPECT_EQ(ex::attachedOrEmpty<ex::TagName>(e), "covariance function");
  }
}

TEST(GPCalculatorPosterior, NonPositiveDefiniteCovarianceIsReported) {
  ModelRecipe recipe;
  recipe.logNoiseStd = -HUGE_VAL;
  // The recipe is fitted first with distinct points, where the matrix factors. The points are then
  // edited in place, which does not refit anything, so the failure can only show up in the
  // explicit call below.
  auto c = makeCalculator(recipe);
  // Two equal points and no nugget: the covariance matrix is singular.
  for (int64_t j = 0; j < c->trainPoints.cols; ++j) c->trainPoints(1, j) = c->trainPoints(0, j);
  EXPECT_THROW(c->calculatePosteriorAlpha(), linalg::NonSPDMatrix);
}

TEST(GPCalculatorPosterior, TrendWithoutCachedRegressorsIsEvaluatedAtTheTrainingPoints) {
  ModelRecipe recipe;
  recipe.trendKinds = 11;
  const auto c = makeCalculator(recipe);
  GPCalculator uncached(*c);
  // Assigning empty matrices detaches this copy from the storage it shares with c, leaving c's
  // weights intact for the comparison. Empty regressors force the refit to evaluate the trend
  // itself.
  uncached.trainTrendRegressors = Matrix();
  uncached.posteriorAlpha = Matrix();
  uncached.calculatePosteriorAlpha();
  for (int64_t i = 0; i < c->posteriorAlpha.rows; ++i)
    EXPECT_NEAR(uncached.posteriorAlpha(i, 0), c->posteriorAlpha(i, 0), 1e-10);
  // A trend other than the calculator's own is evaluated at every training point.
  std::unique_ptr<SomeFunction> other(c->trendFunction->clone());
  std::unique_ptr<CovarianceCalculator> k(c->createCovarianceCalculator(c->covarianceParameters));
  const double x[2] = {0.9, -0.2};
  double a = 0, b = 0, ga[2], gb[2];
  // The same point is evaluated twice, once with the calculator's own trend object and once with a
  // clone. The clone is a different object with the same function, so both routes must agree up to
  // rounding.
  c->doCalcValue(x, 1, &a, 1, ga, 2, GradientFMajor, k.get(), c->trendFunction.get());
  c->doCalcValue(x, 1, &b, 1, gb, 2, GradientFMajor, k.get(), other.get());
  EXPECT_NEAR(a, b, 1e-12);
  EXPECT_NEAR(ga[0], gb[0], 1e-12);
  EXPECT_NEAR(ga[1], gb[1], 1e-12);
}

TEST(GPCalculatorPosterior, RegularizationEstimateAndSmoothingScale) {
  ModelRecipe recipe;
  // The result is a log standard deviation, hence the factor 0.5 in front of the log of a variance
  // below. It does not depend on the 0.5 noise level set here.
  recipe.logNoiseStd = std::log(0.5);
  const auto c = makeCalculator(recipe);
  const double n = static_cast<double>(c->trainPoints.rows);
  // A well-conditioned matrix keeps the first trial variance (n^2 + 10) 2^-52.
  EXPECT_DOUBLE_EQ(c->estimateRegularization(1e12, c->covarianceParameters, Matrix()),
                   0.5 * std::log((n * n + 10.0) * 2.220446049250313e-16));

  // Without points there is no largest entry to invert, and the result is the reciprocal of the
  // double epsilon, 2^-52.
  EXPECT_EQ(calculateSmoothingCovarianceScale(Matrix()), 1.0 / 2.220446049250313e-16);
  // The scale is the reciprocal of the largest entry: here the largest is 5, which gives 0.2.
  Matrix p(2, 2);
  p(0, 0) = 1.0;
  p(0, 1) = 0.0;
  p(1, 0) = 0.0;
  p(1, 1) = 2.0;
  // |p_i . p_j + 1| over j <= i: 2, 1 and 5.
  EXPECT_DOUBLE_EQ(calculateSmoothingCovarianceScale(p), 0.2);

  // NaN entries are skipped, but the maximum of a row that holds a number does not fall below
  // zero. So (-1, NaN) gives 0 rather than -1, (0.5, 2) gives 2, and a row of NaN alone stays NaN.
  Matrix rows(3, 2);
  const double nan = testing::kNaN;
  const double values[6] = {nan, nan, -1.0, nan, 0.5, 2.0};
  for (int i = 0; i < 6; ++i) rows(i / 2, i % 2) = values[i];
  const Vector maxima = rowwiseNanMax(rows);
  EXPECT_TRUE(std::isnan(maxima[0]));
  EXPECT_EQ(maxima[1], 0.0);
  EXPECT_EQ(maxima[2], 2.0);
  EXPECT_EQ(rowwiseNanMax(Matrix()).size, 0);
}

// A calculator of one input over the given normalized points, without a nugget, with
// the log weight theta of the squared-exponential covariance and, when given, known noise
// variances of its output.
std::shared_ptr<GPCalculator> onALine(const std::vector<double>& points, double theta,
                                      const std::vector<double>& noise) {
  ModelRecipe recipe;
  // Mean 0 and deviation 1 make normalized and user coordinates the same.
  recipe.inputMean = {0.0};
  recipe.inputDeviation = {1.0};
  recipe.points = static_cast<int64_t>(points.size());
  recipe.logNoiseStd = -HUGE_VAL;
  auto c = makeCalculator(recipe);
  // The points and parameters are replaced after the fit, so the posterior weights no longer
  // belong to them. The result suits estimateRegularization, which builds on the parameters and
  // points, but not prediction without a refit.
  for (std::size_t i = 0; i < points.size(); ++i) c->trainPoints(static_cast<int64_t>(i), 0) = points[i];
  c->covarianceParameters.inputwiseParameters[0] = theta;
  // A log magnitude of 0 is an amplitude of 1, so the diagonal is 1 before any noise is added.
  c->covarianceParameters.logCovarianceMagnitude[0] = 0.0;
  if (!noise.empty()) {
    // Rows are outputs and columns are training points. The row maxima are derived from this
    // matrix and must be recomputed whenever it changes.
    c->knownNoiseVariance = Matrix(1, recipe.points);
    for (std::size_t i = 0; i < noise.size(); ++i) c->knownNoiseVariance(0, static_cast<int64_t>(i)) = noise[i];
    c->maxKnownNoiseVariance = rowwiseNanMax(c->knownNoiseVariance);
  }
  return c;
}

TEST(GPCalculatorPosterior, RegularizationBringsTheConditionNumberToTheBound) {
  // Matrices with known extreme eigenvalues lo and hi: far points with known noise t give
  // the diagonal 1 + t; two points at squared weighted distance 10^-3 give 1 -+ exp(-10^-3).
  // The diagonal x with (hi + x) / (lo + x) = bound is (hi - bound lo) / (bound - 1).
  const double c = std::exp(-1e-3);
  // Chosen so that exp(2 theta) times the squared distance 1 equals 10^-3. The two points of the
  // correlated pair then have covariance exp(-10^-3).
  const double theta = 0.5 * std::log(1e-3);
  struct ConditionCase {
    const char* name;
    std::vector<double> points, noise;
    double theta, lo, hi, bound;
  };
  // In the second row x = (1000 - 10 * 1) / 9 = 110, and indeed (1000 + 110) / (1 + 110) = 10. At
  // distance 10 with theta 2 the covariance is exp(-100 exp(4)), which underflows to zero, so
  // those matrices are truly diagonal.
  const std::vector<ConditionCase> table = {
      {"diagonal 1 and 10^4, bound 1000", {0.0, 10.0}, {0.0, 9999.0}, 2.0, 1.0, 10000.0, 1000.0},
      {"diagonal 1, 100 and 1000, bound 10", {0.0, 10.0, 20.0}, {0.0, 99.0, 999.0}, 2.0, 1.0, 1000.0, 10.0},
      {"correlated pair, bound 100", {0.0, 1.0}, {}, theta, 1.0 - c, 1.0 + c, 100.0},
      {"correlated pair, bound below 1.01", {0.0, 1.0}, {}, theta, 1.0 - c, 1.0 + c, 0.5},
  };
  for (const ConditionCase& t : table) {
    SCOPED_TRACE(t.name);
    const auto calculator = onALine(t.points, t.theta, t.noise);
    // Bounds below 1.01 are raised to it. For the last row's 0.5, the formula would otherwise
    // divide by a negative number and give a negative variance.
    const double bound = std::max(t.bound, 1.01);
    const double x = (t.hi - bound * t.lo) / (bound - 1.0);
    const double r = calculator->estimateRegularization(t.bound, calculator->covarianceParameters, Matrix());
    // The estimate r is a log standard deviation, so the variance added to the diagonal is exp(2
    // r).
    EXPECT_NEAR(std::exp(2.0 * r), x, 1e-9 * x);
    EXPECT_NEAR((t.hi + std::exp(2.0 * r)) / (t.lo + std::exp(2.0 * r)), bound, 1e-9 * bound);
  }
}

TEST(GPCalculatorPosterior, SharedCovarianceGivesTheWeightsOfOutputsFactoredOneByOne) {
  ModelRecipe recipe;
  recipe.points = 30;
  recipe.outputMean = {1.0, 2.0, 3.0, -1.0};
  recipe.outputDeviation = {1.0, 2.0, 0.5, 4.0};
  const auto shared = makeCalculator(recipe);
  ASSERT_TRUE(shared->hasSharedCovariance());
  // Known noise of NaN only leaves every covariance as it is but makes it the output's own.
  GPCalculator own(*shared);
  own.knownNoiseVariance = Matrix(4, recipe.points, testing::kNaN);
  own.maxKnownNoiseVariance = rowwiseNanMax(own.knownNoiseVariance);
  ASSERT_FALSE(own.hasSharedCovariance());
  own.calculatePosteriorAlpha();
  // The copy began with the same storage. Had the refit written into it, the loop below would
  // compare a matrix with itself and prove nothing.
  ASSERT_NE(own.posteriorAlpha.data, shared->posteriorAlpha.data);
  // The equality is exact: factoring once for the four outputs must do the same arithmetic as
  // factoring for each one.
  for (int64_t i = 0; i < recipe.points; ++i)
    for (int64_t k = 0; k < 4; ++k) EXPECT_EQ(own.posteriorAlpha(i, k), shared->posteriorAlpha(i, k)) << i << " " << k;
}

TEST(GPCalculatorPosterior, RefittedCopyWritesStorageOfItsOwn) {
  ModelRecipe recipe;
  recipe.outputMean = {1.0, -2.0};
  recipe.outputDeviation = {3.0, 0.5};
  recipe.trendKinds = 3;
  const auto c = makeCalculator(recipe);
  // Copying a Matrix shares its data, so real clones are needed to notice later writes to c.
  const Matrix alpha = c->posteriorAlpha.clone(), regressors = c->trainTrendRegressors.clone();
  const double x[2] = {0.3, -0.8};
  double before[2], after[2];
  c->calcValue(x, 1, before, 1, nullptr, 0, GradientFMajor);
  // Moved points with new outputs, refitted on the copy: every matrix keeps its shape.
  GPCalculator copy(*c);
  // Cloned before the shift, since += on the shared matrix would move c's own points.
  copy.trainPoints = c->trainPoints.clone();
  copy.trainPoints += 0.125;
  copy.trainValues = Matrix(2, recipe.points, 0.25);
  // The cached regressors belong to the old points and must be renewed before the weights are
  // solved. The destination still shares c's storage and already has the right shape, so reusing
  // it would overwrite c.
  copy.calculateTrainTrendRegressors(copy.trainTrendRegressors);
  copy.calculatePosteriorAlpha();
  c->calcValue(x, 1, after, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  for (int64_t i = 0; i < alpha.rows; ++i)
    for (int64_t k = 0; k < alpha.cols; ++k) EXPECT_EQ(c->posteriorAlpha(i, k), alpha(i, k));
  for (int64_t i = 0; i < regressors.rows; ++i)
    for (int64_t j = 0; j < regressors.cols; ++j) EXPECT_EQ(c->trainTrendRegressors(i, j), regressors(i, j));
  EXPECT_NE(copy.posteriorAlpha.data, c->posteriorAlpha.data);
}

TEST(GPCalculatorPosterior, ParallelDotIsTheSumOfProducts) {
  for (int64_t n : {0, 1, 7, 1000, 100003}) {
    // The extra element keeps data() usable for n = 0. The first vector is read with stride 2 and
    // its skipped slots stay zero, so a wrong stride changes the sum.
    std::vector<double> a(static_cast<std::size_t>(2 * n + 1)), b(static_cast<std::size_t>(n + 1));
    long double want = 0;
    testing::Sequence random(static_cast<uint64_t>(n) + 5);
    for (int64_t i = 0; i < n; ++i) {
      a[2 * i] = random.next() - 0.3;
      b[i] = random.next() + 0.1;
      want += static_cast<long double>(a[2 * i]) * b[i];
    }
    const double got = GPCalculator::parallelDot(n, a.data(), 2, b.data(), 1);
    // The tolerance grows with the number of terms, from 1e-12 for at most one term to about 1e-7
    // for 100003.
    EXPECT_NEAR(got, static_cast<double>(want), 1e-12 * std::max<double>(1.0, static_cast<double>(n))) << n;
  }
}

TEST(GPCalculatorErrorPrediction, SharedCovarianceSharesOneFactor) {
  ModelRecipe recipe;
  recipe.outputMean = {1.0, 2.0, 3.0};
  recipe.outputDeviation = {1.0, 2.0, 0.5};
  const auto c = makeCalculator(recipe);
  ASSERT_TRUE(c->hasSharedCovariance());
  EXPECT_FALSE(c->isErrorPredictionReady());
  c->initializeErrorPrediction();
  ASSERT_EQ(c->posteriorL.size(), 3u);
  // The outputs differ in mean and deviation but not in covariance, so three entries refer to one
  // stored factor.
  EXPECT_EQ(c->posteriorL[1].data, c->posteriorL[0].data);
  EXPECT_EQ(c->posteriorL[2].data, c->posteriorL[0].data);
  const Matrix& L = c->posteriorL[0];
  // Entries above the diagonal must be real zeros, not leftovers of the covariance matrix.
  for (int64_t i = 0; i < L.rows; ++i)
    for (int64_t j = i + 1; j < L.cols; ++j) EXPECT_EQ(L(i, j), 0.0);
}

TEST(GPCalculatorErrorPrediction, SingularPriorRaisesTheNuggetUntilItFactors) {
  ModelRecipe recipe;
  recipe.logNoiseStd = -HUGE_VAL;
  auto c = makeCalculator(recipe);
  for (int64_t j = 0; j < c->trainPoints.cols; ++j) c->trainPoints(1, j) = c->trainPoints(0, j);
  // Unlike calculatePosteriorAlpha, which throws on such a matrix, this call recovers by adding a
  // nugget and stores the one it settled on in the covariance parameters.
  c->initializeErrorPrediction();
  ASSERT_TRUE(c->isErrorPredictionReady());
  const double raised = c->covarianceParameters.logNoiseStd;
  EXPECT_TRUE(std::isfinite(raised));
  // About the largest eigenvalue over 10^12 (the eigenvalues are at most n).
  EXPECT_LT(std::exp(2 * raised), 1e-9);
  EXPECT_GT(std::exp(2 * raised), 1e-16);
}

TEST(GPCalculatorErrorPrediction, NonFiniteHyperParametersLeaveTheModelWithoutErrorPrediction) {
  auto c = makeCalculator(ModelRecipe());
  c->covarianceParameters.logCovarianceMagnitude[0] = testing::kNaN;
  c->covarianceParameters.inputwiseParameters[0] = testing::kNaN;
  // No nugget can repair a NaN matrix. The call must return without throwing and leave the model
  // not ready.
  c->initializeErrorPrediction();
  EXPECT_FALSE(c->isErrorPredictionReady());
  const double x[2] = {0, 0};
  double e = 0;
  EXPECT_EQ(linalg::testing::messageOf([&] { c->calcError(x, 1, &e, 1, nullptr, 0, GradientFMajor); }),
            "This instance doesn't support error prediction");
  // The point is null as well, yet the message is the same: readiness is checked before the
  // arguments.
  EXPECT_EQ(linalg::testing::messageOf([&] { c->calcError(nullptr, 1, &e, 1, nullptr, 0, GradientFMajor); }),
            "This instance doesn't support error prediction");
}

TEST(GPCalculatorErrorPrediction, NaNPointGivesNaNEstimate) {
  const auto c = makeCalculator(ModelRecipe());
  c->initializeErrorPrediction();
  const double x[2] = {testing::kNaN, 0.0};
  double e = 0;
  c->calcError(x, 1, &e, 1, nullptr, 0, GradientFMajor);
  EXPECT_TRUE(std::isnan(e));
}

TEST(GPCalculatorErrorPrediction, EstimatesFarFromTheDataAndAtTrainingPoints) {
  ModelRecipe recipe;
  recipe.logNoiseStd = -HUGE_VAL;
  const auto c = makeCalculator(recipe);
  c->initializeErrorPrediction();
  const double dev = c->outputNormalizer->deviation()[0];
  const double a = std::exp(2 * c->covarianceParameters.logCovarianceMagnitude[0]);
  // So far away that the covariances with the training points vanish, and the data no longer
  // reduce the variance.
  const double far[2] = {1e3, -1e3};
  double e = 0;
  c->calcError(far, 1, &e, 1, nullptr, 0, GradientFMajor);
  // p = 0: the prior variance a times k(z, z) = 1 plus the (raised) nugget.
  EXPECT_NEAR(e, dev * std::sqrt(a * (1.0 + std::exp(2 * c->covarianceParameters.logNoiseStd))), 1e-9);
  std::vector<double> x(2);
  // Training points are stored normalized while calcError takes user units, so the point is
  // converted back first.
  c->inputNormalizer->reverse(c->trainPoints.rowPtr(3), 1, x.data(), 1);
  c->calcError(x.data(), 1, &e, 1, nullptr, 0, GradientFMajor);
  EXPECT_LT(e, 1e-4 * dev);
}

TEST(GPCalculatorErrorPrediction, DenormalizedEstimatesAreDeviationsWithHalfReciprocalGradients) {
  ModelRecipe recipe;
  recipe.outputMean = {0.0, 5.0};
  recipe.outputDeviation = {3.0, 0.0};
  const auto c = makeCalculator(recipe);
  // One used output with a normalized variance of 4. With deviation 3 the estimate is 3 * sqrt(4)
  // = 6, and the second output is constant and gets NaN.
  Vector errors(1, 4.0);
  Matrix gradient(1, 2, 1.0);
  double f[2] = {0, 0}, g[4] = {0, 0, 0, 0};
  c->denormalizeErrors(errors, gradient, f, 1, g, 2, GradientFMajor);
  EXPECT_DOUBLE_EQ(f[0], 6.0);
  EXPECT_TRUE(std::isnan(f[1]));
  // d sqrt(v)/dx = dv/dx / (2 sqrt(v)); dv/dx = 9 (deviation^2) times 1 times the input scale.
  EXPECT_DOUBLE_EQ(g[0], 9.0 / 2.0 * c->inputNormalizer->scale()[0] / 6.0);
  EXPECT_TRUE(std::isnan(g[2]) && std::isnan(g[3]));
  // Zero variance is a valid estimate of 0, but its gradient would divide by 2 sqrt(0), so it is
  // reported as NaN.
  errors[0] = 0.0;
  c->denormalizeErrors(errors, gradient, f, 1, g, 2, GradientFMajor);
  EXPECT_EQ(f[0], 0.0);
  EXPECT_TRUE(std::isnan(g[0]) && std::isnan(g[1]));
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

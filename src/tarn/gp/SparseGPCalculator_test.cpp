// The sparse Gaussian-process calculator: its posterior in both variants and its error
// variances against a dense long-double solve over all training points, the regularized
// factorization and the noise weighting of rows, smoothing and copies, and agreement with
// the plain model when every point is a base point.

#include "linalg/Kernels.h"
#include "linalg/TestSupport.h"
#include "tarn/gp/SparseGPTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;
using testing::makeSparse;
using testing::Real;
using testing::SparseRecipe;
using testing::SparseReference;

// Compares the weights of a fitted model with the reference. The shared flag selects which form of
// the system the reference solves: one covariance for every output, or one for each output.
void expectWeights(const SparseGPCalculator& c, bool shared, double tolerance) {
  // Built from the calculator as it stands, so a member changed after the last fit makes the two
  // disagree until calculatePosteriorAlpha runs again.
  const SparseReference ref(c);
  ASSERT_EQ(c.posteriorAlpha.rows, c.trainPoints.rows);
  ASSERT_EQ(c.posteriorAlpha.cols, c.usedOutputs());
  for (int64_t i = 0; i < c.usedOutputs(); ++i) {
    const std::vector<Real> alpha = ref.alpha(i, shared);
    Real scale = 0.0L;
    // The tolerance is relative to the largest weight of the output. Weights of one solve can
    // differ by orders of magnitude, and a relative bound on each would ask too much of the tiny
    // ones.
    for (Real a : alpha) scale = std::max(scale, std::fabs(a));
    for (int64_t k = 0; k < c.trainPoints.rows; ++k)
      EXPECT_NEAR(c.posteriorAlpha(k, i), static_cast<double>(alpha[k]), tolerance * static_cast<double>(scale))
          << "output " << i << " weight " << k;
  }
}

struct VariantCase {
  const char* name;
  SparseRecipe recipe;
  // The form the calculator is expected to choose for the recipe; the test hands it to the
  // reference.
  bool shared;
};

std::vector<VariantCase> variantCases() {
  std::vector<VariantCase> cases;
  cases.push_back({"one shared covariance", SparseRecipe{}, true});
  SparseRecipe zeroNuggets;
  zeroNuggets.nuggets = {0.0, 0.0};
  cases.push_back({"zero nuggets keep the shared form", zeroNuggets, true});
  SparseRecipe tinyNugget;
  // Adding 1e-300 to a number near 1 changes nothing, so this case is about the choice of form:
  // the rule is a comparison with exact zero and not with a small threshold.
  tinyNugget.nuggets = {0.0, 1e-300};
  cases.push_back({"any non-zero nugget selects the output-wise form", tinyNugget, false});
  SparseRecipe nuggets;
  nuggets.nuggets = {0.02, 0.001};
  cases.push_back({"nuggets", nuggets, false});
  SparseRecipe smoothed;
  // Output 0 is blended and output 1 is left alone, with nuggets equal to the smoothing shares as
  // createSmoothClone produces them. One smoothed output is enough to move the whole model to the
  // output-wise form.
  smoothed.smoothing = {0.3, 0.0};
  smoothed.nuggets = {0.3, 0.0};
  cases.push_back({"linear-kernel blend of one output", smoothed, false});
  SparseRecipe known;
  known.knownNoise = true;
  cases.push_back({"known noise with unknown points", known, false});
  SparseRecipe knownSmoothed = known;
  // A share of 1.0 for output 0 next to 0.25 for output 1 puts a fully and a partly smoothed
  // output into the same fit.
  knownSmoothed.smoothing = {1.0, 0.25};
  cases.push_back({"known noise ignored by a fully smoothed output", knownSmoothed, false});
  SparseRecipe noExtra;
  noExtra.extra = 0;
  cases.push_back({"no extra points", noExtra, true});
  SparseRecipe noExtraKnown = known;
  noExtraKnown.extra = 0;
  // Known noise alone selects the output-wise form, even where there are no extra points for it to
  // weight.
  cases.push_back({"no extra points, known noise", noExtraKnown, false});
  return cases;
}

TEST(SparseGPPosterior, BothVariantsSolveTheDenseSystemOverAllPoints) {
  for (const VariantCase& v : variantCases()) {
    SCOPED_TRACE(v.name);
    const auto c = makeSparse(v.recipe);
    expectWeights(*c, v.shared, 1e-8);
    // The cut-offs of both point sets are rebuilt with the weights.
    EXPECT_EQ(c->maxKnownNoiseVariance.size, v.recipe.knownNoise ? 2 : 0);
    // The extra cut-offs exist when there is known noise and there are extra points to take it
    // from, one for each of the two outputs; otherwise the vector stays empty.
    EXPECT_EQ(c->extraNoiseCutoffs.size, v.recipe.knownNoise && v.recipe.extra > 0 ? 2 : 0);
  }
}

TEST(SparseGPPosterior, ExtraPointsStreamInBlocks) {
  // 2300 extra points: three blocks of the posterior, three of error prediction.
  for (bool known : {false, true}) {
    SCOPED_TRACE(known);
    SparseRecipe recipe;
    // Few base points keep the model's own matrices at 6 x 6, while the sums over the extra points
    // still cross the block borders.
    recipe.base = 6;
    recipe.extra = 2300;
    recipe.knownNoise = known;
    const auto c = makeSparse(recipe);
    expectWeights(*c, !known, 1e-7);
    c->initializeErrorPrediction();
    ASSERT_TRUE(c->isErrorPredictionReady());
    const SparseReference ref(*c);
    std::unique_ptr<CovarianceCalculator> cov(c->createCovarianceCalculator(c->covarianceParameters));
    const double z[2] = {0.3, -0.7};
    double x[2];
    // The calculator takes points in user units and the reference takes normalized ones, so the
    // same point is kept in both forms.
    c->inputNormalizer->reverse(z, 1, x, 1);
    Vector errors(2);
    // An empty matrix asks for the errors without their gradient.
    Matrix none;
    // Taken after initializeErrorPrediction, which may raise the noise level itself. The
    // comparison at the end shows that the prediction leaves the level alone.
    GPCalculator::CovarianceFunctionParameters before = c->covarianceParameters;
    c->calculateNormalizedErrors(x, 1, errors, none, cov.get(), nullptr);
    for (int64_t i = 0; i < 2; ++i) {
      double noise = 0.0;
      if (known) {
        double logNoise[2];
        c->noiseModel->calc(x, 1, logNoise, 1, nullptr, 0, GradientXMajor);
        // The noise model returns the logarithm of a variance. Its exponential is capped at ten
        // times the largest known variance and added to the process variance, which is all the
        // reference gives.
        noise = std::min(std::exp(logNoise[i]), 10.0 * c->maxKnownNoiseVariance[i]);
      }
      EXPECT_NEAR(errors[i], static_cast<double>(ref.variance(i, z)) + noise, 1e-9 * errors[i]) << i;
    }
    EXPECT_EQ(before.logNoiseStd, c->covarianceParameters.logNoiseStd);
  }
}

TEST(SparseGPPosterior, OlderRecordsWithoutExtraOutputsAreNotRefitted) {
  auto c = makeSparse(SparseRecipe{});
  // Puts the model into the state of a loaded version 1 or 2 record, which holds extra points
  // without their outputs.
  c->extraTrainingValues = Matrix();
  try {
    c->calculatePosteriorAlpha();
    // FAIL records the failure and returns; it does not throw, so the handler below cannot swallow
    // it. The explicit try block is there to check the message as well as the type.
    FAIL() << "refitted without the extra outputs";
  } catch (const ex::FeatureNotSupported& e) {
    EXPECT_STREQ(e.what(), "Recomputing the posterior is not supported for this model version");
  }
  // Without extra points nothing is missing.
  SparseRecipe none;
  none.extra = 0;
  auto base = makeSparse(none);
  base->extraTrainingValues = Matrix();
  EXPECT_NO_THROW(base->calculatePosteriorAlpha());
}

TEST(SparseGPPosterior, NaNBaseNoiseLevelIsAnInvalidRegularization) {
  SparseRecipe recipe;
  recipe.basePointsLogNoiseSigma = testing::kNaN;
  // makeSparse fits the weights while it builds the model, so the refusal already comes out of the
  // construction.
  EXPECT_EQ(linalg::testing::messageOf([&] { makeSparse(recipe); }), "Invalid regularization factor: nan");
}

TEST(SparseGPFactorization, RegularizationFoundByLogScaleBisection) {
  // A positive-definite matrix factors with the given regularization at once.
  Matrix A(2, 2);
  A(0, 0) = 2.0, A(0, 1) = A(1, 0) = 0.5, A(1, 1) = 1.0;
  // The factorization works in place and a plain matrix copy shares storage, so the input has to
  // be cloned to survive.
  Matrix F = A.clone();
  EXPECT_EQ(SparseGPCalculator::factorizeRegularizedMatrix(1e-6, F), 1e-6);
  EXPECT_NEAR(F(0, 0), std::sqrt(2.0 + 1e-6), 1e-15);
  EXPECT_EQ(F(0, 1), 0.5);  // the upper triangle is the input's
  // Positive-definite exactly for regularizations above 0.1.
  Matrix B(3, 3, 0.0);
  // Rows 0 and 2 form a positive-definite block, with determinant 1 * 0.5 - 0.25 * 0.25 = 0.4375.
  // Row 1 stands apart with -0.1 on its diagonal and alone decides when the matrix factors.
  B(0, 0) = 1.0, B(1, 1) = -0.1, B(2, 2) = 0.5, B(0, 2) = B(2, 0) = 0.25;
  for (double start : {1e-8, 0.05}) {
    SCOPED_TRACE(start);
    Matrix G = B.clone();
    const double r = SparseGPCalculator::factorizeRegularizedMatrix(start, G);
    EXPECT_GE(r, 0.1);
    // The search works on the logarithm to within 0.01, so the result may exceed the true bound by
    // a factor of exp(0.01), up to about 0.1005. It must come from the side that factors, hence
    // not below 0.1.
    EXPECT_LT(r, 0.1 * std::exp(0.01));
    // Row 1 has no off-diagonal entries, so its pivot is just the root of its regularized
    // diagonal. This ties the factor to the very regularization that was returned.
    EXPECT_NEAR(G(1, 1), std::sqrt(r - 0.1), 1e-12);
    EXPECT_NEAR(G(0, 0), std::sqrt(1.0 + r), 1e-12);
    EXPECT_NEAR(G(2, 0), 0.25 / std::sqrt(1.0 + r), 1e-12);
    EXPECT_EQ(G(0, 2), 0.25);
  }
  struct Refusal {
    const char* name;
    double diagonal;
    double start;
  };
  // A diagonal of -5 would need a regularization above 5, beyond the upper end e = 2.718. A
  // diagonal of -0.1 could be repaired by anything above 0.1, so those rows are refused for their
  // start value alone.
  const Refusal refusals[] = {
      {"no regularization below e helps", -5.0, 1e-6},
      {"a start at or above e is not searched", -5.0, 3.0},
      {"a start of zero has no logarithm", -0.1, 0.0},
      {"a negative start", -0.1, -1.0},
      {"a NaN start", -0.1, testing::kNaN},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    Matrix H(2, 2, 0.0);
    H(0, 0) = 1.0, H(1, 1) = r.diagonal;
    try {
      SparseGPCalculator::factorizeRegularizedMatrix(r.start, H);
      ADD_FAILURE() << "factorized";
    } catch (const linalg::NonSPDMatrix& e) {
      // Every refusal ends in the same exception as a plain failed factorization, so a caller
      // needs one handler.
      EXPECT_STREQ(e.what(), "the matrix given isn't symmetrical positive-definite");
    }
  }
}

TEST(SparseGPFactorization, RowsWeightedByTheirNoise) {
  struct Row {
    double t;
    double expected;  // the weight sqrt(1 / lambda)
  };
  const double X = 2.0, Q = 0.5, v = 0.25;
  // With these constants a known t gives lambda = t / X + Q: t = 1 gives 0.5 + 0.5 = 1 and weight
  // 1, t = 0 gives 0.5 and weight 1.414, t = -3 gives -1 and so a NaN weight. An unknown t puts v
  // in place of both t and Q: 0.125 + 0.25 = 0.375, weight 1.633.
  const Row rows[] = {
      {1.0, std::sqrt(1.0 / (1.0 / X + Q))},
      {testing::kNaN, std::sqrt(1.0 / (v / X + v))},
      {-3.0, testing::kNaN},  // a negative lambda
      {0.0, std::sqrt(1.0 / Q)},
  };
  const int64_t n = 4;
  Matrix M(n, 3, 1.5);
  Vector t(n);
  for (int64_t k = 0; k < n; ++k) t[k] = rows[k].t;
  scaleRowsByNoise(t, X, Q, v, M);
  for (int64_t k = 0; k < n; ++k)
    for (int64_t j = 0; j < 3; ++j) {
      if (std::isnan(rows[k].expected))
        EXPECT_TRUE(std::isnan(M(k, j))) << k;
      else
        EXPECT_DOUBLE_EQ(M(k, j), 1.5 * rows[k].expected) << k;
    }
  Matrix untouched(n, 3, 1.5);
  // X = 0 switches the weighting off before any division by it. The matrix stays as it was, even
  // in the rows whose t is NaN or negative.
  scaleRowsByNoise(t, 0.0, Q, v, untouched);
  for (int64_t k = 0; k < n; ++k) EXPECT_EQ(untouched(k, 2), 1.5);
}

// Normalized variances and their gradients by the normalized inputs, against the dense
// reference and its central differences.
void expectErrors(const SparseGPCalculator& c, const double* z) {
  const int64_t m = c.usedOutputs(), d = c.usedInputs();
  const SparseReference ref(c);
  std::unique_ptr<CovarianceCalculator> cov(c.createCovarianceCalculator(c.covarianceParameters));
  // Sized by the normalizer, which counts the user's inputs; the model may use fewer.
  std::vector<double> x(static_cast<std::size_t>(c.inputNormalizer->size()));
  c.inputNormalizer->reverse(z, 1, x.data(), 1);
  Vector errors(m);
  Matrix gradient(m, d);
  c.calculateNormalizedErrors(x.data(), 1, errors, gradient, cov.get(), nullptr);
  const bool noiseModel = static_cast<bool>(c.noiseModel);
  for (int64_t i = 0; i < m; ++i) {
    // The reference holds no predicted noise, so a model with a noise model cannot be compared
    // here. KnownNoiseAddsTheCappedPredictedNoise adds that term itself.
    if (noiseModel) continue;
    EXPECT_NEAR(errors[i], static_cast<double>(ref.variance(i, z)), 1e-9 * errors[i]) << i;
    for (int64_t j = 0; j < d; ++j) {
      const double h = 1e-5;
      std::vector<double> a(z, z + d), b(z, z + d);
      a[j] += h;
      b[j] -= h;
      // A central difference has an error of the order of h * h = 1e-10, and the reference works
      // in long double, so the subtraction of two close variances keeps enough digits.
      const double fd = static_cast<double>((ref.variance(i, a.data()) - ref.variance(i, b.data())) / (2 * h));
      // The variance is part of the bound because the slope can be close to zero, where a purely
      // relative tolerance would leave no room.
      EXPECT_NEAR(gradient(i, j), fd, 1e-6 * (std::fabs(fd) + errors[i])) << i << " " << j;
    }
  }
}

TEST(SparseGPErrors, VariancesAndGradientsFollowTheDenseFormula) {
  for (const VariantCase& v : variantCases()) {
    if (v.recipe.knownNoise) continue;  // with a noise model below
    SCOPED_TRACE(v.name);
    const auto c = makeSparse(v.recipe);
    c->initializeErrorPrediction();
    ASSERT_EQ(c->posteriorL.size(), 2u);
    for (const auto& z : {std::vector<double>{0.2, -0.4}, std::vector<double>{1.3, 0.9}}) expectErrors(*c, z.data());
  }
}

TEST(SparseGPErrors, SharedCalculatorHoldsOneFactorForEveryOutput) {
  SparseRecipe recipe;
  recipe.outputs = 3;
  const auto c = makeSparse(recipe);
  c->initializeErrorPrediction();
  ASSERT_EQ(c->posteriorL.size(), 3u);
  // The entries of the shared form point to the same storage, so writing to one factor would
  // change it for all outputs.
  EXPECT_EQ(c->posteriorL[0].data, c->posteriorL[2].data);
  std::unique_ptr<CovarianceCalculator> cov(c->createCovarianceCalculator(c->covarianceParameters));
  const double x[2] = {0.1, -0.8};
  Vector errors(3);
  Matrix none;
  c->calculateNormalizedErrors(x, 1, errors, none, cov.get(), nullptr);
  const Vector& a = c->covarianceParameters.logCovarianceMagnitude;
  // With one common factor the outputs differ by their magnitude alone. The parameter is the
  // logarithm of a standard deviation, so variances scale with exp(2a): a difference of 0.5 gives
  // a ratio of 2.718.
  EXPECT_NEAR(errors[2] / errors[0], std::exp(2 * (a[2] - a[0])), 1e-14);
  // The factor is lower triangular.
  for (int64_t i = 0; i < c->posteriorL[0].rows; ++i)
    for (int64_t j = i + 1; j < c->posteriorL[0].cols; ++j) EXPECT_EQ(c->posteriorL[0](i, j), 0.0);
}

TEST(SparseGPErrors, KnownNoiseAddsTheCappedPredictedNoise) {
  SparseRecipe recipe;
  recipe.knownNoise = true;
  auto c = makeSparse(recipe);
  // Output 1's variances are all unknown: no noise term, its extra cut-off forced to NaN.
  for (int64_t i = 0; i < c->knownNoiseVariance.cols; ++i) c->knownNoiseVariance(1, i) = testing::kNaN;
  // The cut-offs are derived during the fit, so the edited variances take effect only after this
  // call. Error prediction then has to be set up on the new state.
  c->calculatePosteriorAlpha();
  c->initializeErrorPrediction();
  ASSERT_TRUE(c->isErrorPredictionReady());
  EXPECT_TRUE(std::isnan(c->maxKnownNoiseVariance[1]));
  EXPECT_TRUE(std::isnan(c->extraNoiseCutoffs[1]));
  EXPECT_FALSE(std::isnan(c->extraNoiseCutoffs[0]));
  const SparseReference ref(*c);
  std::unique_ptr<CovarianceCalculator> cov(c->createCovarianceCalculator(c->covarianceParameters));
  // The model gives log noise -4 + 0.5 x0: capped at ten times the largest known variance
  // for large x0, below it (with its gradient) for small x0.
  for (double x0 : {-6.0, 12.0}) {
    SCOPED_TRACE(x0);
    // For x0 = -6 the log noise is -7 and the predicted variance about 0.0009; for x0 = 12 it is 2
    // and the variance about 7.39.
    const double x[2] = {x0, -1.2};
    double z[2];
    c->inputNormalizer->apply(x, 1, z, 1);
    Vector errors(2);
    Matrix gradient(2, 2);
    c->calculateNormalizedErrors(x, 1, errors, gradient, cov.get(), nullptr);
    const double predicted = std::exp(-4.0 + 0.5 * x0), cutoff = 10.0 * c->maxKnownNoiseVariance[0];
    EXPECT_NEAR(errors[0], static_cast<double>(ref.variance(0, z)) + std::min(predicted, cutoff), 1e-9 * errors[0]);
    EXPECT_NEAR(errors[1], static_cast<double>(ref.variance(1, z)), 1e-9 * errors[1]);
    // Gradient by normalized input 0: the process part plus, below the cap, the noise.
    const double h = 1e-5;
    const double za[2] = {z[0] + h, z[1]}, zb[2] = {z[0] - h, z[1]};
    const double fd = static_cast<double>((ref.variance(0, za) - ref.variance(0, zb)) / (2 * h));
    // Chain rule: the noise changes by 0.5 * predicted for each unit of x0, and x0 moves by 2 for
    // each unit of z0, which makes 1.0 * predicted. Above the cap the noise is constant and adds
    // no slope.
    const double noisePart = predicted < cutoff ? predicted * 0.5 * 2.0 : 0.0;  // d x0 / d z0 = 2
    EXPECT_NEAR(gradient(0, 0), fd + noisePart, 1e-6 * (std::fabs(fd) + errors[0]));
  }
}

TEST(SparseGPErrors, NoiseLevelRaisedWhenABasePointCovarianceNeedsMore) {
  // A linear-kernel share above 1 leaves output 1's base-point covariance indefinite: it
  // needs far more regularization than the noise gives, output 0's does not.
  SparseRecipe recipe;
  // The parameter is the logarithm of a standard deviation, so this sets the noise variance to
  // 1e-6, the same number as q1 below.
  recipe.logNoiseStd = 0.5 * std::log(1e-6);
  recipe.smoothing = {0.0, 1.2};
  auto c = makeSparse(recipe);
  Matrix K1(c->trainPoints.rows, c->trainPoints.rows);
  std::unique_ptr<CovarianceCalculator> cov(c->createCovarianceCalculator(c->covarianceParameters));
  cov->batchCalc(linalg::CblasRowwise, c->trainPoints, linalg::CblasRowwise, c->trainPoints, K1);
  // The blend gives the original kernel the weight 1 - 1.2 = -0.2. The scaling comes before the
  // linear part is added, since that part has its own weight of 1.2.
  K1 *= -0.2;
  Matrix linear(K1.rows, K1.rows);
  linalg::gramOfRows(1.2 * c->smoothingCovarianceScale, c->trainPoints, linear);
  K1 += linear;
  // The constant completes the linear kernel, which is the product of two points plus one, times
  // its scale and share.
  K1 += 1.2 * c->smoothingCovarianceScale;
  const double q1 = 1e-6;
  const double rho = SparseGPCalculator::factorizeRegularizedMatrix(q1, K1);
  // Makes sure that the case does need a higher level. If rho stayed near q1, the comparison below
  // would hold without any raise.
  ASSERT_GT(rho, 100 * q1);
  c->initializeErrorPrediction();
  ASSERT_EQ(c->posteriorL.size(), 2u);
  // initializeErrorPrediction changes the calculator's own noise parameter: there is one level for
  // all outputs, and it follows the output that needs most. Here the variance goes from q1 to rho.
  EXPECT_NEAR(std::exp(2 * c->covarianceParameters.logNoiseStd), q1 + (rho - q1), 1e-12 * rho);
  const double x[2] = {0.4, -0.9};
  double f[2];
  c->calcError(x, 1, f, 1, nullptr, 0, GradientFMajor);
  EXPECT_TRUE(std::isfinite(f[0]) && std::isfinite(f[1]));
}

TEST(SparseGPErrors, AFailingInnerMatrixLeavesNoErrorPrediction) {
  SparseRecipe recipe;
  recipe.knownNoise = true;
  auto c = makeSparse(recipe);
  c->extraKnownNoiseVariances(0, 2) = -1e3;  // a negative weight turns its row into NaN
  // The failure is not thrown. It shows as an empty posteriorL, so callers have to ask
  // isErrorPredictionReady afterwards.
  EXPECT_NO_THROW(c->initializeErrorPrediction());
  // One bad variance of output 0 clears the factors of both outputs; a half-filled list would look
  // usable.
  EXPECT_TRUE(c->posteriorL.empty());
  EXPECT_FALSE(c->isErrorPredictionReady());
  const double x[2] = {0.0, 0.0};
  double f[2];
  EXPECT_EQ(linalg::testing::messageOf([&] { c->calcError(x, 1, f, 1, nullptr, 0, GradientFMajor); }),
            "This instance doesn't support error prediction");
}

TEST(SparseGPCalculator, AllPointsAsBasePointsAgreeWithThePlainModel) {
  SparseRecipe recipe;
  recipe.base = 12;
  recipe.extra = 0;
  // A variance of 1e-14 on the base points is small enough for both models to solve practically
  // the same system.
  recipe.basePointsLogNoiseSigma = 0.5 * std::log(1e-14);
  const auto sparse = makeSparse(recipe);
  // Copies the base part alone, so calls on plain run the dense algorithm. The copy still carries
  // the sparse weights, which is why it has to be refitted before the comparison.
  GPCalculator plain(*sparse);
  plain.calculatePosteriorAlpha();
  testing::Sequence random(5);
  for (int p = 0; p < 5; ++p) {
    const double x[2] = {0.5 + 3 * (random.next() - 0.5), -1.0 + random.next() - 0.5};
    double a[2], b[2];
    sparse->calcValue(x, 1, a, 1, nullptr, 0, GradientFMajor);
    plain.calcValue(x, 1, b, 1, nullptr, 0, GradientFMajor);
    for (int o = 0; o < 2; ++o) EXPECT_NEAR(a[o], b[o], 1e-6 * (1 + std::fabs(b[o]))) << o;
  }
  // At a training point both models are about as sure as the noise allows: the posterior
  // covariance of the sparse model is the noise times the inverse of its inner matrix.
  sparse->initializeErrorPrediction();
  plain.initializeErrorPrediction();
  double x[2], a[2], b[2];
  // Training points are stored normalized, while calcError expects user units.
  sparse->inputNormalizer->reverse(sparse->trainPoints.rowPtr(4), 1, x, 1);
  sparse->calcError(x, 1, a, 1, nullptr, 0, GradientFMajor);
  plain.calcError(x, 1, b, 1, nullptr, 0, GradientFMajor);
  for (int o = 0; o < 2; ++o) {
    // calcError returns a standard deviation in user units, so the output deviation enters once
    // and not squared: deviation 2 and log magnitude 0 give a prior of 2.
    const double prior =
        sparse->outputNormalizer->deviation()[o] * std::exp(sparse->covarianceParameters.logCovarianceMagnitude[o]);
    EXPECT_LT(a[o], 0.25 * prior) << o;
    // At a training point the two errors need to agree within a factor of 2; far from the sample,
    // where the prior dominates, they must agree to 1e-6.
    EXPECT_LT(a[o], 2.0 * b[o]) << o;
    EXPECT_GT(a[o], 0.5 * b[o]) << o;
  }
  // Away from the sample both are as unsure as the prior: the base points leave most of
  // its variance unexplained there.
  const double far[2] = {8.0, 3.0};
  sparse->calcError(far, 1, a, 1, nullptr, 0, GradientFMajor);
  plain.calcError(far, 1, b, 1, nullptr, 0, GradientFMajor);
  for (int o = 0; o < 2; ++o) {
    const double prior =
        sparse->outputNormalizer->deviation()[o] * std::exp(sparse->covarianceParameters.logCovarianceMagnitude[o]);
    EXPECT_GT(b[o], 0.9 * prior) << o;
    EXPECT_NEAR(a[o], b[o], 1e-6 * b[o]) << o;
  }
}

TEST(SparseGPCalculator, CopiesShareTheExtraPointsAndKeepTheirSourceWeights) {
  const auto c = makeSparse(SparseRecipe{});
  SparseGPCalculator copy(*c);
  EXPECT_EQ(copy.extraPoints.data, c->extraPoints.data);
  EXPECT_EQ(copy.extraTrainingValues.data, c->extraTrainingValues.data);
  // Source and copy use the same mutex, so setting up error prediction on one of them can hold up
  // the other.
  EXPECT_EQ(copy.errorPredictionMutex, c->errorPredictionMutex);
  EXPECT_EQ(copy.basePointsLogNoiseSigma, c->basePointsLogNoiseSigma);
  // A plain copy would share storage with the source and hide a refit that wrote into it.
  const Matrix before = c->posteriorAlpha.clone();
  copy.covarianceParameters.logNoiseStd += 1.0;
  copy.calculatePosteriorAlpha();
  // The refit puts its weights into new storage. Reusing the shared buffer would silently change
  // the predictions of the source.
  EXPECT_NE(copy.posteriorAlpha.data, c->posteriorAlpha.data);
  for (int64_t k = 0; k < before.rows; ++k) EXPECT_EQ(c->posteriorAlpha(k, 0), before(k, 0));
  std::unique_ptr<GPCalculator> stripped(c->cloneWithoutErrorPrediction());
  // The copy must keep its dynamic type; a sliced one would lose the extra points.
  ASSERT_NE(dynamic_cast<SparseGPCalculator*>(stripped.get()), nullptr);
  EXPECT_EQ(dynamic_cast<SparseGPCalculator*>(stripped.get())->extraPoints.data, c->extraPoints.data);
}

TEST(SparseGPCalculator, SmoothedCopiesStaySparseAndLeaveTheirSource) {
  auto c = makeSparse(SparseRecipe{});
  c->initializeErrorPrediction();
  const Matrix before = c->posteriorAlpha.clone();
  std::unique_ptr<GPCalculator> smoothed(c->createSmoothClone(Matrix(1, 1, 0.4)));
  auto* sparse = dynamic_cast<SparseGPCalculator*>(smoothed.get());
  ASSERT_NE(sparse, nullptr);
  // A 1 x 1 matrix of shares holds one value for everything and is spread over both outputs.
  EXPECT_EQ(sparse->smoothingMagnitude.size, 2);
  EXPECT_EQ(sparse->extraPoints.data, c->extraPoints.data);
  // The copy can predict errors without a call of its own, the source having been initialized
  // before it was smoothed.
  EXPECT_TRUE(sparse->isErrorPredictionReady());
  // The smoothed weights are the output-wise solve with the nuggets of the smoothing.
  expectWeights(*sparse, false, 1e-8);
  for (int64_t k = 0; k < before.rows; ++k) EXPECT_EQ(c->posteriorAlpha(k, 1), before(k, 1));
  EXPECT_EQ(c->smoothingMagnitude.size, 0);
  // The nuggets are the shares when the estimated regularization is below the noise.
  EXPECT_DOUBLE_EQ(sparse->outputwiseRegularization[0], 0.4);
  // A stripped copy holds no outputs and cannot be smoothed again.
  std::unique_ptr<GPCalculator> stripped(c->stripSmoothingInterface());
  ASSERT_NE(dynamic_cast<SparseGPCalculator*>(stripped.get()), nullptr);
  EXPECT_EQ(stripped->trainValues.rows, 0);
  // A null result, not an exception, tells the caller that smoothing is impossible: the outputs
  // needed for the refit are gone.
  EXPECT_EQ(stripped->createSmoothClone(Matrix(1, 1, 0.4)), nullptr);
}

TEST(SparseGPCalculator, NuggetsGainTheRegularizationAboveTheNoise) {
  SparseRecipe recipe;
  recipe.logNoiseStd = 0.5 * std::log(1e-20);
  recipe.base = 8;
  auto c = makeSparse(recipe);
  // Points 6 and 7 almost coincide, which leaves the covariance nearly singular. With a noise
  // variance of just 1e-20, the estimated regularization then has to exceed the noise.
  for (int64_t j = 0; j < 2; ++j) c->trainPoints(7, j) = c->trainPoints(6, j) + 1e-9;
  c->smoothingMagnitude = Vector(2, 0.1);
  // The nuggets are derived from the shares, so they have to be updated after smoothingMagnitude
  // is set directly.
  c->updateOutputwiseRegularization();
  const double rho = c->estimateRegularization(1e12, c->covarianceParameters, Matrix());
  // The estimate is the logarithm of a standard deviation. Only its excess over the noise goes
  // into the nugget, since the noise is already on the diagonal: an estimated variance of 1e-12
  // would turn the share 0.1 into 0.1 + 1e-12.
  const double extra = std::exp(2 * rho) - 1e-20;
  ASSERT_GT(extra, 0.0);
  EXPECT_DOUBLE_EQ(c->outputwiseRegularization[1], 0.1 + extra);
  c->smoothingMagnitude = Vector();
  c->updateOutputwiseRegularization();
  // Without shares the nuggets are emptied and not left at their last values, which would keep the
  // model in the output-wise form.
  EXPECT_EQ(c->outputwiseRegularization.size, 0);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

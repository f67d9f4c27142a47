// The decomposition of models into GP and constant parts, the fixed-parameter refit and
// the leave-one-out estimates, on GPs trained by the factory (on the worker pool).

#include "tarn/common/gpcomponents/GPComponents.h"

#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/common/output/ConcatenatedErrorPredictor.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/gp/training/GPFactory.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using linalg::Matrix;
using linalg::Vector;

// The points are the fractional parts of equal steps from 0.5, so they are deterministic: point 0
// is (0.5, 0.5), point 1 about (0.118, 0.255). The scale touches the outputs only, so two samples
// of the same n share their inputs exactly.
Sample makeSample(int64_t n, double scale) {
  Sample s;
  s.inputs = Matrix(n, 2);
  s.outputs = Matrix(n, 1);
  for (int64_t i = 0; i < n; ++i) {
    const double a = std::fmod(0.5 + i * 0.6180339887498949, 1.0);
    const double b = std::fmod(0.5 + i * 0.7548776662466927, 1.0);
    s.inputs(i, 0) = a;
    s.inputs(i, 1) = b;
    // For point 0 with scale 1 this is sin(1.5) + 0.25, about 1.2475.
    s.outputs(i, 0) = scale * (std::sin(3 * a) + b * b);
  }
  return s;
}

// The options map stays empty, so no setting is given to the factory. The shared pointer takes
// over the raw result, and the tests assert that it is not null before using it.
std::shared_ptr<SomeFunction> trainGP(const Sample& sample) {
  opt::OptionsMap options;
  return std::shared_ptr<SomeFunction>(
      GP::GPFactoryBase::create(sample, nullptr, options, std::make_shared<ProgressCallback>(nullptr, nullptr)));
}

// The constant takes two inputs, as many as makeSample gives, so it can be joined with the trained
// GPs.
std::shared_ptr<SomeFunction> constantOf(double value, double deviation) {
  return std::shared_ptr<SomeFunction>(HDA2::ConstantFunction::create(
      2, Vector(1, value), HDA2::ConstantFunction::NotSmoothable, Vector(1, deviation), Sample()));
}

// Works for two-input models only, since x holds two values. The buffer has room for every output
// because one calc call fills them all, and the wanted one is picked afterwards.
double at(const SomeFunction& model, double a, double b, int64_t output = 0) {
  std::vector<double> f(static_cast<size_t>(model.sizeF()));
  const double x[2] = {a, b};
  model.calc(x, 1, f.data(), 1, nullptr, 0, GradientOutputOrder{});
  return f[static_cast<size_t>(output)];
}

// Runs f and returns the message attached to an exception of type E. Another exception type is not
// caught here and fails the test; when nothing is thrown the returned text differs from every
// expected message, so a missing refusal fails the comparison too.
template <class E>
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "<no exception>";
}

// With the same data and the same hyper-parameters the refit has to arrive at the same posterior,
// so the two models are compared at points (a, 1 - a) rather than through their internals.
TEST(GPComponentsTest, RefitOnItsOwnDataReproducesThePosterior) {
  const Sample sample = makeSample(25, 1.0);
  const auto gp = trainGP(sample);
  ASSERT_TRUE(gp);
  std::unique_ptr<SomeFunction> refit(
      details::gpTrainFixedParameters(gp.get(), false, sample.inputs, sample.outputs, {}, false));
  ASSERT_TRUE(refit);
  for (const double a : {0.05, 0.33, 0.71, 0.98}) EXPECT_NEAR(at(*refit, a, 1 - a), at(*gp, a, 1 - a), 1e-10);
  std::vector<GPComponent> parts;
  ASSERT_TRUE(collectGPComponents(gp.get(), parts));
  EXPECT_TRUE(isTrained(*parts[0].gp));
  EXPECT_TRUE(isPlainGPCalculator(*parts[0].gp));
}

// Held inputs widen the model: the dataset carries them as columns, the refitted process
// ignores them and answers as the model on the other columns.
TEST(GPComponentsTest, RefitWithHeldInputsTakesTheWiderInputs) {
  // The held value becomes the middle column of X, so the modelled inputs sit at columns 0 and 2
  // and the refit has to skip over a gap instead of dropping a trailing column.
  const Sample sample = makeSample(25, 1.0);
  const auto gp = trainGP(sample);
  ASSERT_TRUE(gp);
  const int64_t n = sample.inputs.rows;
  Matrix X(n, 3);
  for (int64_t i = 0; i < n; ++i) {
    X(i, 0) = sample.inputs(i, 0);
    X(i, 1) = 5.0;
    X(i, 2) = sample.inputs(i, 1);
  }
  // One entry per column of X: the two empty ones match the two inputs of the model, and the 5.0
  // marks column 1 as held.
  std::unique_ptr<SomeFunction> refit(details::gpTrainFixedParameters(
      gp.get(), false, X, sample.outputs, {boost::none, boost::optional<double>(5.0), boost::none}, false));
  ASSERT_TRUE(refit);
  EXPECT_EQ(refit->sizeX(), 3);
  for (const double a : {0.05, 0.33, 0.71, 0.98}) {
    // The helper at() passes two inputs only, so the wider model is called directly with the held
    // value in its place.
    const double x[3] = {a, 5.0, 1 - a};
    double f = 0;
    refit->calc(x, 1, &f, 1, nullptr, 0, GradientOutputOrder{});
    EXPECT_NEAR(f, at(*gp, a, 1 - a), 1e-10);
  }
  // Here X keeps two columns while three entries are given, so the message compares the columns of
  // X with the number of entries, not with the inputs of the model.
  EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] {
              details::gpTrainFixedParameters(gp.get(), false, sample.inputs, sample.outputs,
                                              {boost::none, boost::optional<double>(5.0), boost::none}, false);
            }),
            "Input dataset doesn't conform approximator's input dimensionality: 2 != 3");
}

TEST(GPComponentsTest, LeaveOneOutAgainstExplicitRefits) {
  const Sample sample = makeSample(12, 1.0);
  const auto gp = trainGP(sample);
  ASSERT_TRUE(gp);
  std::vector<Vector> collected;
  // No sample is passed, so the estimate rests on what the calculator itself holds; collected
  // receives one vector per output with one value per training point.
  const auto estimates = estimateModelLOOCV(gp.get(), true, nullptr, &collected);
  ASSERT_EQ(estimates.size(), 1u);
  ASSERT_EQ(collected.size(), 1u);
  ASSERT_EQ(collected[0].size, 12);
  const int64_t n = sample.inputs.rows;
  for (int64_t leftOut = 0; leftOut < n; ++leftOut) {
    Matrix X(n - 1, 2), F(n - 1, 1);
    // i walks the source rows and r the rows written. With leftOut = 3, rows 0 to 2 stay in place
    // and rows 4 to 11 move to 3 to 10.
    for (int64_t i = 0, r = 0; i < n; ++i) {
      if (i == leftOut) continue;
      X(r, 0) = sample.inputs(i, 0);
      X(r, 1) = sample.inputs(i, 1);
      F(r, 0) = sample.outputs(i, 0);
      ++r;
    }
    // Hyper-parameters stay fixed and the outputs are not renormalized, so the missing point is
    // the only difference from the full model.
    std::unique_ptr<SomeFunction> refit(details::gpTrainFixedParameters(gp.get(), false, X, F, {}, false));
    const double predicted = at(*refit, sample.inputs(leftOut, 0), sample.inputs(leftOut, 1));
    // The collected value is y plus the residual y - (leave-one-out prediction).
    const double y = sample.outputs(leftOut, 0);
    // The collected value is 2y - prediction, so the prediction is 2y - collected: with y = 1.25
    // and collected 1.3 it is 1.2. The tolerance grows with the size of the prediction.
    EXPECT_NEAR(2 * y - collected[0][leftOut], predicted, 1e-7 * (1 + std::fabs(predicted))) << leftOut;
  }
  // Any other model: NaN per output.
  const auto constant = constantOf(2.0, 0.5);
  const auto none = estimateModelLOOCV(constant.get(), false, nullptr, nullptr);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(std::isnan(none[0].first));
  EXPECT_EQ(none[0].second, 0);
}

TEST(GPComponentsTest, ComponentsThroughTheLayers) {
  // Both samples have 14 points and therefore equal inputs, which lets one X serve both GPs in the
  // refit below; only their outputs differ, by a factor of 100.
  const Sample small = makeSample(14, 1.0), large = makeSample(14, 100.0);
  const auto gpSmall = trainGP(small), gpLarge = trainGP(large);
  ASSERT_TRUE(gpSmall && gpLarge);
  // GP, constant and GP joined, inside an output transformation whose second record (the
  // constant's output) is lnp1, inside input limits.
  std::shared_ptr<SomeFunction> joined(
      HDA2::ConcatenatedErrorPredictor::createWrapped({gpSmall, constantOf(std::log1p(3.0), 0.1), gpLarge}, false));
  // One record per output of the joined model, in output order. Only record 1 is changed, so a
  // lookup by the count of constants instead of the output position would pick the wrong one.
  OutputTransformationWrapper::Transformations records(3);
  records[1].transformation = OutputTransformation::Lnp1;
  // The wrapper is given a clone, and joined remains an untransformed concatenation for the checks
  // further down.
  std::shared_ptr<SomeFunction> transformed(OutputTransformationWrapper::create(joined->clone(), records));
  std::shared_ptr<SomeFunction> limited(details::makeLimitedInputStack(transformed, LimitedInputFunction::Limits(),
                                                                       linalg::IndexVector(), linalg::IndexVector(),
                                                                       linalg::IndexVector()));
  std::vector<GPComponent> parts;
  ASSERT_TRUE(collectGPComponents(limited.get(), parts));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_TRUE(parts[0].gp && !parts[1].gp && parts[2].gp);
  // The constant comes back through expm1: value 3, and its deviation through the
  // propagated variance.
  ASSERT_EQ(parts[1].constantValues.size, 1);
  // The stored constant is log1p(3), about 1.386, and expm1 of it is 3.
  EXPECT_NEAR(parts[1].constantValues[0], 3.0, 1e-12);
  // The slope of expm1 at that value is 4, so to first order a deviation of 0.1 becomes about 0.4.
  // The check asks only that it has grown.
  EXPECT_GT(parts[1].constantDeviations[0], 0.1);

  // The largest covariance magnitude: the constant's output is skipped in the count.
  const double first = parts[0].gp->covarianceParameters.logCovarianceMagnitude[0];
  const double last = parts[2].gp->covarianceParameters.logCovarianceMagnitude[0];
  // The result is an output position, so the GP behind the constant answers 2, not 1. Comparing
  // logarithms gives the same order as comparing magnitudes, and equal ones go to the first.
  EXPECT_EQ(details::maximumVarianceFindMaxCovarianceMagnitude(joined.get()), last > first ? 2u : 0u);
  std::shared_ptr<SomeFunction> constantFirst(
      HDA2::ConcatenatedErrorPredictor::createWrapped({constantOf(1.0, 0.0), gpSmall}, false));
  // The only GP sits behind one constant output, hence position 1.
  EXPECT_EQ(details::maximumVarianceFindMaxCovarianceMagnitude(constantFirst.get()), 1u);
  EXPECT_EQ(details::maximumVarianceFindMaxCovarianceMagnitude(gpSmall.get()), 0u);
  const auto calculators = extractGPCalculators(joined.get());
  // The constant keeps its own entry, with an empty calculator and its values, so entries still
  // line up with the parts.
  ASSERT_EQ(calculators.size(), 3u);
  EXPECT_EQ(calculators[1].second.size, 1);

  // A model of several parts refits part by part; renormalizing needs one part.
  Matrix F(14, 3);
  for (int64_t i = 0; i < 14; ++i) {
    F(i, 0) = small.outputs(i, 0);
    // Deliberately different from the stored constant, so the check on output 1 can tell whether
    // the refit took its value from F.
    F(i, 1) = 7.0;
    F(i, 2) = large.outputs(i, 0);
  }
  std::unique_ptr<SomeFunction> refit(details::gpTrainFixedParameters(joined.get(), false, small.inputs, F, {}, false));
  ASSERT_TRUE(refit);
  // The tolerance is widened by 100 because the outputs of this GP are that much larger.
  EXPECT_NEAR(at(*refit, 0.4, 0.6, 2), at(*gpLarge, 0.4, 0.6), 1e-8 * 100);
  // The constant part ignores its column of F. It stays at log1p(3) and not 3 because joined has
  // no output transformation.
  EXPECT_NEAR(at(*refit, 0.4, 0.6, 1), std::log1p(3.0), 1e-12);
  EXPECT_EQ(messageOf<ex::FeatureNotSupported>(
                [&] { details::gpTrainFixedParameters(joined.get(), false, small.inputs, F, {}, true); }),
            "Refit to a new dataset has failed: GP model must be trained in the dependent outputs mode.");
}

// Each call breaks one condition and leaves the others intact, so the message shows which check
// refused it.
TEST(GPComponentsTest, RefitRefusals) {
  const Sample sample = makeSample(12, 1.0);
  const auto gp = trainGP(sample);
  ASSERT_TRUE(gp);
  EXPECT_EQ(messageOf<ex::WrongArgumentException>(
                [&] { details::gpTrainFixedParameters(gp.get(), false, Matrix(12, 3), sample.outputs, {}, false); }),
            "Input dataset doesn't conform approximator's input dimensionality: 3 != 2");
  EXPECT_EQ(messageOf<ex::WrongArgumentException>(
                [&] { details::gpTrainFixedParameters(gp.get(), false, sample.inputs, Matrix(12, 2), {}, false); }),
            "Output dataset doesn't conform approximator's output dimensionality: 2 != 1");
  EXPECT_EQ(messageOf<ex::WrongArgumentException>(
                [&] { details::gpTrainFixedParameters(gp.get(), false, sample.inputs, Matrix(11, 1), {}, false); }),
            "Input and output datasets have different number of points: 12 != 11");
  // Two entries match the two columns of X, so the width is accepted; but only one is empty while
  // the model has two inputs, which is refused with a different exception type.
  EXPECT_EQ(messageOf<ex::GeneralAlgorithmError>([&] {
              details::gpTrainFixedParameters(gp.get(), false, sample.inputs, sample.outputs,
                                              {boost::optional<double>(1.0), boost::none}, false);
            }),
            "Invalid structure of the additional constant inputs.");
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv

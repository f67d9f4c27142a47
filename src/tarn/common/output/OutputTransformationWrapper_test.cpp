// The output transformation wrapper: creation checks, values and gradients of every kind
// against hand-computed transforms and finite differences, accuracy estimates and their
// gradients, variable descriptions, the wrapper stacks and the stored forms.

#include "tarn/common/output/OutputTransformationWrapper.h"

#include "core/IFile.h"
#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/common/layers/FakeModels.h"
#include "tarn/common/output/OutputTransformationWrapperTestModels.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/common/layers/TestVectors.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
using OTW = OutputTransformationWrapper;
using TP = OTW::TransformationParameters;
using Kind = OutputTransformation;
namespace ex = ::qv::toolbox::exception;

// Serves two roles: an input that must survive the maps, and a filler for output buffers, where an
// element left unwritten would fail its comparison because NaN equals nothing.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// 2^-23, about 1.19e-7. The expected values use it as the floor under the argument of the
// logarithm in the Exp and Sigmoid maps, so their outputs stay finite at the ends.
const double kEps = std::ldexp(1.0, -23);

// Constructed at namespace scope so that the signature is tied to AffineModel::load before the
// tests run. The storage tests depend on it: their records contain a nested AffineModel that
// SomeFunction::load has to recognise.
const FunctionLoader affineRegistration(kAffineSignature, &AffineModel::load);

// Runs f and turns the outcome into a string, so type and text of an exception are checked in one
// comparison. Only E and classes derived from it are caught; another exception type leaves the
// helper and fails the test. A call that does not throw gives the marker text, which matches no
// expected message.
template <class E>
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "<no exception>";
}

TEST(OutputTransformationWrapper, CreateChecksItsArguments) {
  // Builds a deferred creation attempt. The list is captured by value because the returned closure
  // runs after the braced temporary passed to make has gone.
  const auto make = [](const OTW::Transformations& t) {
    return [t] {
      std::unique_ptr<SomeFunction> inner(new AffineModel(affine({0.0, 0.0})));
      // While create runs, the model still belongs to inner, so a refusal by exception frees it
      // during unwinding. The caller therefore keeps ownership when creation fails.
      std::unique_ptr<SomeFunction> w(OTW::create(inner.get(), t));
      if (w.get() == inner.get()) w.release();
      // After a successful creation the wrapper holds the model, so inner has to give up its
      // pointer before w is destroyed; otherwise both would delete it.
      inner.release();
      w.reset();
    };
  };
  // The empty list is no obstacle here: the missing model is reported ahead of any complaint about
  // the list.
  EXPECT_EQ("Null pointer to the inner function given.",
            messageOf<ex::NullPointerException>([] { OTW::create(nullptr, {}); }));
  std::unique_ptr<SomeFunction> three(new AffineModel(affine({0, 0, 0})));
  // The message puts the number of transformations first and the number of model outputs second:
  // two records against three outputs. The model stays with the local pointer because creation
  // throws.
  EXPECT_EQ("Size of the vector of transformations does not confirm size of the model's output vector: 2 != 3",
            messageOf<ex::WrongArgumentException>([&] {
              OTW::create(three.get(), {record(Kind::Lnp1), record(Kind::None)});
            }));

  struct Case {
    TP bad;
    const char* message;  // nullptr: accepted
  };
  const char* constant = "Transformation to a constant value is not allowed.";
  const char* unsupported = "The output transformation \"none\" is not supported in the current context.";
  // The scale limits sit around the smallest normal double, about 2.225e-308: a magnitude of
  // 1e-310 is subnormal and counts as constant, with either sign, while 2.3e-308 is just large
  // enough. Lnp1 does not use its scale, so zero is accepted there. A kind outside the
  // enumeration, such as 7, is reported under the name "none".
  const Case cases[] = {
      {record(Kind::Log, -5, 0.0), constant},
      {record(Kind::Log, -5, 1e-310), constant},
      {record(Kind::Sigmoid, 0, -1e-310), constant},
      {record(Kind::Log, -5, 2.3e-308), nullptr},
      {record(Kind::Lnp1, 0, 0.0), nullptr},
      {record(static_cast<Kind>(7)), unsupported},
      {record(Kind::Auto), "The output transformation \"auto\" is not supported in the current context."},
      {record(Kind::Logit, 0, std::numeric_limits<double>::infinity()),
       "The scale of an output transformation must be finite."},
  };
  for (const Case& k : cases) {
    // The record under test comes second, behind an untransformed output, so the checks have to
    // reach beyond the first element.
    const auto attempt = make({record(Kind::None), k.bad});
    if (k.message)
      EXPECT_EQ(k.message, messageOf<ex::WrongArgumentException>(attempt));
    else
      EXPECT_NO_THROW(attempt());
  }

  // All kinds none: the model itself; one transformed output: a new model of equal sizes.
  SomeFunction* inner = new AffineModel(affine({0.0, 0.0}));
  // Nothing new is allocated when no output is transformed, so the returned pointer is the
  // argument itself and the model can still be passed to wrapped below.
  EXPECT_EQ(inner, OTW::create(inner, {record(Kind::None), record(Kind::None)}));
  const auto w = wrapped(inner, {record(Kind::None), record(Kind::Lnp1)});
  EXPECT_NE(inner, w.get());
  EXPECT_EQ(2, w->sizeX());
  EXPECT_EQ(2, w->sizeF());
}

// The map F and its derivative dF/dz, written out independently of the wrapper.
struct MapCase {
  TP p;
  // The value of the inner model, which the tests set as the constant term of an affine output
  // evaluated at x = 0.
  double z;
  double y;
  // Signed, and negative when a negative scale reverses the map; 0 where the output is held at the
  // floor. The gradient test uses it as it is, the accuracy test takes its absolute value.
  double factor;
};

// The expected values follow these forms, with b the bias and s the scale: Log gives s exp(z) - b,
// Exp gives log((z - b) / s), Logit gives sigmoid(z) / s - b and Sigmoid gives -log(s / (z - b) -
// 1). For Logit with b = 1, s = 0.25 and z = log 3, the sigmoid is 0.75, so y = 3 - 1 = 2 and the
// factor is 0.75 * 0.25 / 0.25 = 0.75. For Exp at 5 + 1e-9 the quotient 1e-9 lies below kEps, so
// the floor applies; a NaN input ends there too.
std::vector<MapCase> mapCases() {
  const double e2 = std::exp(2.0);
  return {
      {record(Kind::Lnp1), -2.0, -(e2 - 1.0), e2},
      {record(Kind::Lnp1), 0.0, 0.0, 1.0},
      {record(Kind::Lnp1), 2.0, e2 - 1.0, e2},
      {record(Kind::Expm1), -3.0, -std::log(4.0), 0.25},
      {record(Kind::Log, -5.0, 1.0), 0.0, 6.0, 1.0},
      {record(Kind::Log, -10.0, -1.0), 1.0, 10.0 - std::exp(1.0), -std::exp(1.0)},
      {record(Kind::Exp, 5.0, 1.0), 5.0 + 1e-9, std::log(kEps), 0.0},
      {record(Kind::Exp, 5.0, 1.0), kNaN, std::log(kEps), 0.0},
      {record(Kind::Exp, 5.0, 1.0), 7.0, std::log(2.0), 0.5},
      {record(Kind::Exp, 10.0, -1.0), 6.0, std::log(4.0), -0.25},
      {record(Kind::Logit, 0.0, 0.5), 0.0, 1.0, 0.5},
      {record(Kind::Logit, 1.0, 0.25), std::log(3.0), 2.0, 0.75},
      {record(Kind::Sigmoid, 0.0, 2.0), 1.0, 0.0, 2.0},
      {record(Kind::Sigmoid, 0.0, 2.0), 2.0, -std::log(std::fmax(2.0 / 2.0 - 1.0, kEps)), 0.0},
      {record(Kind::Sigmoid, -1.0, 4.0), 2.0, std::log(3.0), 4.0 / 3.0},
  };
}

TEST(OutputTransformationWrapper, MapsValuesAndGradientRowsOfEveryKind) {
  for (const MapCase& k : mapCases()) {
    SCOPED_TRACE(static_cast<int>(k.p.transformation));
    SCOPED_TRACE(k.z);
    // Output 0 untouched, output 1 transformed; at x = 0 the inner values are c.
    const auto w = wrapped(new AffineModel(affine({0.5, k.z})), {record(Kind::None), k.p});
    const double x[2] = {0.0, 0.0};
    // Outputs are written with a step of 2, so output 1 lands in f[2].
    double f[4] = {kNaN, kNaN, kNaN, kNaN};
    // Each output's row is 3 wide for 2 inputs, so the derivatives of output 1 start at g[3] and
    // g[2] is padding. Strides wider than the data reveal code that assumes packed arrays.
    double g[2 * 3];
    ASSERT_TRUE(w->calc(x, 1, f, 2, g, 3, GradientFMajor));
    EXPECT_EQ(0.5, f[0]);
    // The tolerance is absolute for results up to 1 and relative above that, since e^2 and the
    // like carry a proportionally larger rounding error.
    EXPECT_NEAR(k.y, f[2], 1e-12 * std::fmax(1.0, std::fabs(k.y)));
    EXPECT_EQ(1.0, g[0]);
    EXPECT_EQ(-0.5, g[1]);
    // Chain rule: inner output 1 has slopes 2 and -0.5, and each is multiplied by the factor. For
    // Exp at z = 7 the factor 0.5 gives 1 and -0.25.
    EXPECT_NEAR(2.0 * k.factor, g[3], 1e-12 * std::fmax(1.0, std::fabs(k.factor)));
    EXPECT_NEAR(-0.5 * k.factor, g[4], 1e-12 * std::fmax(1.0, std::fabs(k.factor)));
    // X-major: the same derivatives at transposed positions; values not requested.
    double gx[2 * 4];
    // With no value buffer from the caller, the wrapper still needs the inner values to compute
    // the factors. Here the step of 4 separates inputs, so output 1 is found at gx[1] and gx[5];
    // the comparison is exact because the order may only move the numbers, not change them.
    ASSERT_TRUE(w->calc(x, 1, nullptr, 1, gx, 4, GradientXMajor));
    EXPECT_EQ(g[3], gx[1]);
    EXPECT_EQ(g[4], gx[4 + 1]);
    EXPECT_EQ(g[0], gx[0]);
    // Values only.
    double fv[2];
    ASSERT_TRUE(w->calc(x, 1, fv, 1, nullptr, 0, GradientFMajor));
    EXPECT_EQ(f[2], fv[1]);
  }
}

// Central differences of the wrapper's values against its gradient, every kind, at
// points where the maps are smooth.
TEST(OutputTransformationWrapper, GradientsMatchFiniteDifferences) {
  const OTW::Transformations t = {record(Kind::Lnp1),           record(Kind::Expm1),      record(Kind::Log, -5, 1),
                                  record(Kind::Exp, -4, 1),     record(Kind::Exp, 6, -1), record(Kind::Logit, 1, 0.25),
                                  record(Kind::Sigmoid, -1, 4), record(Kind::None)};
  // The constants keep each output away from kinks and floors. Inner output k moves by at most 0.1
  // (k + 1) + 0.05 over the sampled inputs: the Sigmoid output, k = 6, starts 2 above its bias and
  // moves by at most 0.75, so it stays well inside its interval of length 4. Changing a constant
  // or the sampling range means checking this again.
  const auto w = wrapped(new AffineModel(affine({0.3, -0.7, 0.2, 1.0, 1.0, 0.4, 1.0, 2.0})), t);
  // A fixed seed makes a failing trial repeatable.
  std::mt19937 engine(7);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  for (int trial = 0; trial < 20; ++trial) {
    const double x[2] = {u(engine), u(engine)};
    double g[8 * 2];
    ASSERT_TRUE(w->calc(x, 1, nullptr, 1, g, 2, GradientFMajor));
    for (int j = 0; j < 2; ++j) {
      // At this step the truncation error is of order 1e-12 and rounding in the difference of
      // order 1e-10 for values near 1, both far below the 1e-6 tolerance.
      const double h = 1e-6;
      double xp[2] = {x[0], x[1]}, xm[2] = {x[0], x[1]};
      xp[j] += h;
      xm[j] -= h;
      double fp[8], fm[8];
      ASSERT_TRUE(w->calc(xp, 1, fp, 1, nullptr, 0, GradientFMajor));
      ASSERT_TRUE(w->calc(xm, 1, fm, 1, nullptr, 0, GradientFMajor));
      for (int k = 0; k < 8; ++k)
        EXPECT_NEAR((fp[k] - fm[k]) / (2 * h), g[k * 2 + j], 1e-6 * std::fmax(1.0, std::fabs(g[k * 2 + j])))
            << "output " << k << " input " << j;
    }
  }
}

TEST(OutputTransformationWrapper, ManyOutputsUseHeapScratchWithTheSameResults) {
  std::vector<double> c(65);
  // Starts at -0.3 and rises to 0.34, so both signs pass through Lnp1.
  for (int k = 0; k < 65; ++k) c[static_cast<std::size_t>(k)] = 0.01 * k - 0.3;
  const auto w = wrapped(new AffineModel(affine(c)), OTW::Transformations(65, record(Kind::Lnp1)));
  const double x[2] = {0.1, 0.2};
  std::vector<double> g(65 * 2), f(65);
  // Asking for derivatives alone leaves the wrapper to find room for all 65 inner values itself,
  // as each factor exp|z| depends on one of them. The values are fetched by a separate call.
  ASSERT_TRUE(w->calc(x, 1, nullptr, 1, g.data(), 2, GradientFMajor));
  ASSERT_TRUE(w->calc(x, 1, f.data(), 1, nullptr, 0, GradientFMajor));
  for (int k = 0; k < 65; ++k) {
    // The inner model's closed form: output k has slope k + 1 in the first input and -0.5 in the
    // second. For k = 0 this is -0.3 + 0.1 - 0.1 = -0.3, for k = 64 it is 0.34 + 6.5 - 0.1 = 6.74.
    const double z = c[static_cast<std::size_t>(k)] + (1.0 + k) * 0.1 - 0.5 * 0.2;
    EXPECT_DOUBLE_EQ(std::copysign(std::exp(std::fabs(z)) - 1.0, z), f[static_cast<std::size_t>(k)]);
    // Checks the derivative by the first input, which sits at the even positions; its inner slope
    // is k + 1.
    EXPECT_DOUBLE_EQ((1.0 + k) * std::exp(std::fabs(z)), g[static_cast<std::size_t>(2 * k)]);
  }
}

// A model whose evaluation fails and writes nothing.
class FailingModel : public AffineModel {
 public:
  using AffineModel::AffineModel;
  bool calc(const double*, int64_t, double*, int64_t, double*, int64_t, GradientOutputOrder) const override {
    return false;
  }
  // A copy has to keep failing as well, so it is made as the same class and not as a plain affine
  // model.
  SomeFunction* clone() const override { return new FailingModel(data()); }
};

TEST(OutputTransformationWrapper, FailedInnerEvaluationIsPassedOn) {
  const auto w = wrapped(new FailingModel(affine({1.0})), {record(Kind::Lnp1)});
  const double x[2] = {0, 0};
  // Recognisable starting values. Had the wrapper applied Lnp1 in spite of the failure, f would
  // have become e^3 - 1, about 19.1.
  double f = 3.0, g[2] = {4.0, 5.0};
  EXPECT_FALSE(w->calc(x, 1, &f, 1, g, 2, GradientFMajor));
  EXPECT_EQ(3.0, f) << "nothing is mapped";
  // Without a value buffer the inner values go elsewhere, so the failure has to be passed on along
  // this path too.
  EXPECT_FALSE(w->calc(x, 1, nullptr, 1, g, 2, GradientFMajor));
}

// AE_y = |F'(z)| AE_z per kind, with the inner estimate 0.1 at x = 0.
TEST(OutputTransformationWrapper, AccuracyEstimatesScaleByTheAbsoluteDerivative) {
  for (const MapCase& k : mapCases()) {
    if (std::isnan(k.z)) continue;
    SCOPED_TRACE(static_cast<int>(k.p.transformation));
    SCOPED_TRACE(k.z);
    const auto w = wrapped(new PredictingAffineModel(affine({0.5, k.z})), {record(Kind::None), k.p});
    // A cast to a reference throws if the wrapper lacks the interface, so a missing prediction
    // layer fails the test here and not through a null pointer.
    const auto& ep = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*w);
    const double x[2] = {0.0, 0.0};
    double ae[2];
    ep.getErrorPredictor(0).calc(x, 1, ae, 1, nullptr, 0, GradientFMajor);
    EXPECT_EQ(0.1, ae[0]);
    // At the end of the Sigmoid interval the value is held at the floor and its factor is 0, which
    // would make the estimate look perfect; NaN is expected instead. The table reaches this with z
    // = 2, bias 0 and scale 2.
    if (k.p.transformation == Kind::Sigmoid && k.factor == 0.0)
      EXPECT_TRUE(std::isnan(ae[1])) << "beyond the interval the estimate is unknown";
    else
      EXPECT_NEAR(0.1 * std::fabs(k.factor), ae[1], 1e-13);
  }
  // Beyond the ends: Exp gives 0 (a NaN estimate stays NaN), Sigmoid gives NaN.
  const double x[2] = {0.0, 0.0};
  double ae[1], g[2];
  // The input is above the bias, yet its quotient 1e-9 is below kEps, so the output is constant
  // there and both the estimate and its gradient vanish.
  const auto exp = wrapped(new PredictingAffineModel(affine({5.0 + 1e-9})), {record(Kind::Exp, 5, 1)});
  const auto& expPredictor = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*exp).getErrorPredictor(0);
  expPredictor.calc(x, 1, ae, 1, g, 2, GradientFMajor);
  EXPECT_EQ(0.0, ae[0]);
  EXPECT_EQ(0.0, g[0]);
  EXPECT_EQ(0.0, g[1]);
  // The second list passed to affine sets the inner estimates. An unknown estimate must not be
  // turned into 0 by the flat part of the map.
  const auto expNaN = wrapped(new PredictingAffineModel(affine({5.0 + 1e-9}, {kNaN})), {record(Kind::Exp, 5, 1)});
  dynamic_cast<const SomeFunctionWithErrorPrediction&>(*expNaN).getErrorPredictor(0).calc(x, 1, ae, 1, nullptr, 0,
                                                                                          GradientFMajor);
  EXPECT_TRUE(std::isnan(ae[0]));
  // An input of 2.5 lies beyond the upper end, 0 + 2. The estimate is requested without and then
  // with derivatives, and the derivatives have to be NaN as well.
  const auto sig = wrapped(new PredictingAffineModel(affine({2.5})), {record(Kind::Sigmoid, 0, 2)});
  const auto& sigPredictor = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*sig).getErrorPredictor(0);
  sigPredictor.calc(x, 1, ae, 1, nullptr, 0, GradientFMajor);
  EXPECT_TRUE(std::isnan(ae[0]));
  sigPredictor.calc(x, 1, ae, 1, g, 2, GradientFMajor);
  EXPECT_TRUE(std::isnan(ae[0]) && std::isnan(g[0]) && std::isnan(g[1]));
  // The middle of the same interval: the factor is 2 / (1 * (2 - 1)) = 2, so 0.1 becomes 0.2.
  const auto sigIn = wrapped(new PredictingAffineModel(affine({1.0})), {record(Kind::Sigmoid, 0, 2)});
  dynamic_cast<const SomeFunctionWithErrorPrediction&>(*sigIn).getErrorPredictor(0).calc(x, 1, ae, 1, nullptr, 0,
                                                                                         GradientFMajor);
  EXPECT_DOUBLE_EQ(0.2, ae[0]);
}

// The scaled estimate is a product, |F'(z)| times the inner estimate, so its gradient also
// contains the second derivative of F. Differences of the estimates check the whole product rule
// without writing it out for each kind.
TEST(OutputTransformationWrapper, AccuracyEstimateGradientsMatchFiniteDifferences) {
  const OTW::Transformations t = {record(Kind::Lnp1),           record(Kind::Expm1),      record(Kind::Log, -5, 1),
                                  record(Kind::Exp, -4, 1),     record(Kind::Exp, 6, -1), record(Kind::Logit, 1, 0.25),
                                  record(Kind::Sigmoid, -1, 4), record(Kind::None)};
  // The same constants as in the gradient test for values, so the maps stay smooth here too. The
  // inner estimates differ between outputs, with 0 for the third, so that mixed-up indices show.
  const auto w = wrapped(new PredictingAffineModel(
                             affine({0.3, -0.7, 0.2, 1.0, 1.0, 0.4, 1.0, 2.0}, {0.1, 0.2, 0, 0.3, 0.1, 0.2, 0.1, 1})),
                         t);
  const SomeErrorPredictor& predictor = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*w).getErrorPredictor(0);
  EXPECT_EQ(8, predictor.sizeF());
  std::mt19937 engine(11);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  for (int trial = 0; trial < 20; ++trial) {
    const double x[2] = {u(engine), u(engine)};
    // The first gradient is input-major with a step of 9 for 8 outputs, the second output-major
    // and packed: g[j * 9 + k] and onlyG[k * 2 + j] are the same derivative.
    double g[2 * 9], ae[8], onlyG[8 * 2];
    predictor.calc(x, 1, ae, 1, g, 9, GradientXMajor);
    // Derivatives alone come from scratch estimates and equal those with estimates.
    predictor.calc(x, 1, nullptr, 1, onlyG, 2, GradientFMajor);
    for (int j = 0; j < 2; ++j) {
      const double h = 1e-6;
      double xp[2] = {x[0], x[1]}, xm[2] = {x[0], x[1]};
      xp[j] += h;
      xm[j] -= h;
      double ap[8], am[8];
      predictor.calc(xp, 1, ap, 1, nullptr, 0, GradientFMajor);
      predictor.calc(xm, 1, am, 1, nullptr, 0, GradientFMajor);
      for (int k = 0; k < 8; ++k) {
        const double d = g[j * 9 + k];
        EXPECT_NEAR((ap[k] - am[k]) / (2 * h), d, 1e-6 * std::fmax(1.0, std::fabs(d))) << "output " << k;
        EXPECT_DOUBLE_EQ(d, onlyG[k * 2 + j]);
      }
    }
  }
}

TEST(OutputTransformationWrapper, UntransformedEstimatesComeFromThePredictorAlone) {
  // A wrapper made by loading may hold only none kinds: the inner model is not evaluated.
  auto log = std::make_shared<FakeLog>();
  // The stack is assembled directly because create would hand back the inner model when no output
  // is transformed. The second flag asks for the error prediction layer.
  const std::unique_ptr<SomeFunction> w(details::makeOutputTransformationStack(
      false, true, false, false, false, std::make_shared<FakeModel<kErrors>>(log),
      {record(Kind::None), record(Kind::None)}));
  const auto& predictor = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*w).getErrorPredictor(0);
  const double x[3] = {1, 2, 3};
  double ae[2], g[6];
  predictor.calc(x, 1, ae, 1, g, 3, GradientFMajor);
  // A factor is 1 for an untransformed output, so evaluating the inner model would be wasted work;
  // the shared log counts its calls.
  EXPECT_EQ(0, log->calcCalls);
  EXPECT_EQ(0.5, ae[0]);
  EXPECT_EQ(1.0, ae[1]);
  EXPECT_EQ(7.0, g[5]);
  EXPECT_EQ("fake predictor", predictor.info().name());

  const auto plain = wrapped(new AffineModel(affine({1.0})), {record(Kind::Lnp1)});
  // The base class carries the prediction methods even when the interface is not offered, so they
  // can be called on a model without a predictor and must refuse with an exception.
  const auto* stack = dynamic_cast<const OTW*>(plain.get());
  EXPECT_EQ("This model does not support accuracy evaluation.", messageOf<ex::WrongUsageException>([&] {
              stack->errorPrediction(x, 1, ae, 1, nullptr, 0, GradientFMajor);
            }));
  EXPECT_EQ("This model does not support accuracy evaluation.",
            messageOf<ex::WrongUsageException>([&] { stack->errorPredictorName(); }));
  const auto predicting = wrapped(new PredictingAffineModel(affine({1.0})), {record(Kind::Lnp1)});
  EXPECT_EQ("NULL pointer to the input vector given.", messageOf<ex::NullPointerException>([&] {
              dynamic_cast<const OTW&>(*predicting).errorPrediction(nullptr, 1, ae, 1, nullptr, 0, GradientFMajor);
            }));
}

TEST(OutputTransformationWrapper, OutputDescriptionsAreMapped) {
  // The fake model describes every variable as the constant 42.
  const auto w = wrapped(new FakeModel<0>(), {record(Kind::Lnp1), record(Kind::Exp, 2, 1)});
  // Inputs are not transformed, so their description passes through unchanged.
  EXPECT_EQ(42.0, w->variableInfo(SomeFunction::VariableCausality::Input, 1).values[0]);
  EXPECT_DOUBLE_EQ(std::exp(42.0) - 1.0, w->variableInfo(SomeFunction::VariableCausality::Output, 0).values[0]);
  // The Exp map on the description: log((42 - 2) / 1).
  EXPECT_DOUBLE_EQ(std::log(40.0), w->variableInfo(SomeFunction::VariableCausality::Output, 1).values[0]);
  // Without the clamp: a non-positive quotient gives -inf.
  const auto low = wrapped(new FakeModel<0>(), {record(Kind::None), record(Kind::Exp, 42, 1)});
  // The bias equals the described value, so the quotient is 0. Evaluation would stop at log(kEps),
  // about -15.9, for the same quotient.
  EXPECT_EQ(-std::numeric_limits<double>::infinity(),
            low->variableInfo(SomeFunction::VariableCausality::Output, 1).values[0]);
}

// Stacks.

template <class I>
bool offers(const SomeFunction& f) {
  // The pointer form of the cast yields null on a mismatch, so absence can be tested without an
  // exception.
  return dynamic_cast<const I*>(&f) != nullptr;
}

// A fake model that also keeps training samples: outputs t = (1, -2) and noise 0.5.
template <unsigned Caps>
class Keeper : public FakeModel<Caps>, public TrainingSampleExtractor {
 public:
  using FakeModel<Caps>::FakeModel;
  SomeFunction* clone() const override { return new Keeper(); }
  uint64_t trainingSamplesCount() const override { return 3; }
  // The wrapper is expected to report 5 for this value: it keeps the inner bits and adds bit 1.
  uint32_t trainingSampleFlags() const override { return 4; }
  Sample trainingSampleData(uint64_t) const override {
    Sample s;
    s.inputs = linalg::Matrix(1, 3, 0.0);
    s.outputs = mat(1, 2, {1.0, -2.0});
    s.supplementary.outputNoiseVariance = mat(1, 2, {0.5, 0.5});
    return s;
  }
};

TEST(OutputTransformationStack, OffersExactlyTheInterfacesOfTheInnerModel) {
  const OTW::Transformations t = {record(Kind::Lnp1), record(Kind::None)};
  struct Case {
    // Allocated in the table and handed to wrapped by the loop, which gives each model its owner.
    SomeFunction* inner;
    bool smooth, errors, alien, dissolve, samples;
  };
  FakeSettings noInputs;
  noInputs.inputs = 0;
  FakeSettings twoPredictors;
  twoPredictors.predictors = 2;
  FakeSettings noPredictor;
  noPredictor.predictors = 0;
  // An interface counts as offered only if the inner model can really serve it. Smoothing drops
  // out for a model without inputs, and error prediction needs exactly one predictor, so neither
  // two nor none will do. Hessians, tunable parameters and probabilities are not passed on even if
  // the inner model has them.
  const Case cases[] = {
      {new FakeModel<0>(), false, false, false, false, false},
      {new FakeModel<kAll>(), true, true, true, true, false},
      {new FakeModel<kHessian | kTunable | kProbabilities>(), false, false, false, false, false},
      {new FakeModel<kSmooth>(std::make_shared<FakeLog>(), noInputs), false, false, false, false, false},
      {new FakeModel<kErrors>(std::make_shared<FakeLog>(), twoPredictors), false, false, false, false, false},
      {new FakeModel<kErrors>(std::make_shared<FakeLog>(), noPredictor), false, false, false, false, false},
      {new Keeper<kErrors>(), false, true, false, false, true},
      {new Keeper<kAll>(), true, true, true, true, true},
  };
  for (const Case& k : cases) {
    const auto w = wrapped(k.inner, t);
    ASSERT_TRUE(offers<OTW>(*w));
    EXPECT_EQ(k.smooth, offers<StaticallySmoothableFunction>(*w));
    EXPECT_EQ(k.errors, offers<SomeFunctionWithErrorPrediction>(*w));
    EXPECT_EQ(k.alien, offers<AlienableFunction>(*w));
    EXPECT_EQ(k.dissolve, offers<DissolvableFunction>(*w));
    EXPECT_EQ(k.samples, offers<TrainingSampleExtractor>(*w));
    EXPECT_FALSE(offers<SomeFunctionHessian>(*w));
    EXPECT_FALSE(offers<SomeFunctionTunableParameters>(*w));
    EXPECT_FALSE(offers<ProbabilisticFunction>(*w));
    // A clone is chosen afresh over the inner model's clone, with the same interfaces.
    const std::unique_ptr<SomeFunction> copy(w->clone());
    EXPECT_EQ(offers<SomeFunctionWithErrorPrediction>(*w), offers<SomeFunctionWithErrorPrediction>(*copy));
    // The copy must own an inner model of its own; sharing the pointer would tie the two lifetimes
    // together.
    EXPECT_NE(dynamic_cast<const OTW&>(*w).innerModel(), dynamic_cast<const OTW&>(*copy).innerModel());
  }
}

TEST(OutputTransformationStack, LayersAnswerThroughTheInnerModel) {
  auto log = std::make_shared<FakeLog>();
  const OTW::Transformations t = {record(Kind::Lnp1), record(Kind::None)};
  const auto w = wrapped(new FakeModel<kAll>(log), t);
  const auto& ep = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*w);
  EXPECT_EQ(1u, ep.size());
  // The wrapper presents a single predictor and does not use the index to choose one, so even 5
  // gives the same object.
  EXPECT_EQ(&ep.getErrorPredictor(0), &ep.getErrorPredictor(5));
  EXPECT_EQ(2, ep.getErrorPredictor(0).sizeF());
  EXPECT_EQ(3, ep.getErrorPredictor(0).sizeX());

  // Smoothing: the factors are checked first; the copy is a stack over the smoothed model.
  const auto& smooth = dynamic_cast<const StaticallySmoothableFunction&>(*w);
  // A 2 by 2 factor matrix is refused for this model with 3 inputs and 2 outputs, while the 1 by 1
  // matrix below is accepted.
  EXPECT_THROW(smooth.createSmoothClone(linalg::Matrix(2, 2, 1.0), false), ex::WrongArgumentException);
  EXPECT_FALSE(smooth.isSmoothed());
  const std::unique_ptr<SomeFunction> smoothed(smooth.createSmoothClone(linalg::Matrix(1, 1, 0.5), false));
  ASSERT_TRUE(smoothed);
  EXPECT_TRUE(dynamic_cast<const StaticallySmoothableFunction&>(*smoothed).isSmoothed());
  // Removing the interface yields a new stack that still transforms outputs but no longer offers
  // smoothing.
  const std::unique_ptr<SomeFunction> stripped(smooth.stripSmoothingInterface());
  ASSERT_TRUE(stripped);
  EXPECT_FALSE(offers<StaticallySmoothableFunction>(*stripped));
  EXPECT_TRUE(offers<OTW>(*stripped));

  // Without error prediction: a stack without the layer.
  const std::unique_ptr<SomeFunction> plain(ep.removeErrorPrediction());
  // The other layers have to survive the removal, which the export interface shows.
  ASSERT_TRUE(plain);
  EXPECT_FALSE(offers<SomeFunctionWithErrorPrediction>(*plain));
  EXPECT_TRUE(offers<AlienableFunction>(*plain));

  // An inner model that gives no copy without predictions: no model either, never one
  // that still predicts errors.
  FakeSettings refusing;
  refusing.refuseCopies = true;
  const auto stubborn = wrapped(new FakeModel<kErrors>(log, refusing), t);
  EXPECT_EQ(nullptr, dynamic_cast<const SomeFunctionWithErrorPrediction&>(*stubborn).removeErrorPrediction());
  // The temporary wrapper lives until the end of the full expression, so the reference is valid
  // during the call. A refused inner copy gives null here as well, leaving nothing to free.
  EXPECT_EQ(nullptr, dynamic_cast<const StaticallySmoothableFunction&>(
                         *wrapped(new FakeModel<kSmooth | kErrors>(log, refusing), t))
                         .createSmoothClone(linalg::Matrix(1, 1, 0.5), false));

  // A predictor with one estimate for all outputs reports one output.
  FakeSettings shared;
  shared.predictorFlags = 0;
  const auto one = wrapped(new FakeModel<kErrors>(log, shared), t);
  const SomeErrorPredictor& single = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*one).getErrorPredictor(0);
  EXPECT_EQ(1, single.sizeF());
  double ae[1];
  const double x[3] = {1, 2, 3};
  single.calc(x, 1, ae, 1, nullptr, 0, GradientFMajor);
  // The inner estimate 0.5 is multiplied by the Lnp1 derivative exp(4), giving about 27.3; the
  // untransformed second output has factor 1.
  EXPECT_DOUBLE_EQ(0.5 * std::exp(4.0), ae[0]) << "f0 = 2 x0 + x1 = 4 at x";

  // C# export goes to the wrapper's own member: with no output transformed the inner
  // model exports itself into the same generator.
  RecordingCSharpGenerator generator("Model");
  // Assembled directly, as create would return the bare inner model; the third flag asks for the
  // export layer.
  const std::unique_ptr<SomeFunction> untransformed(
      details::makeOutputTransformationStack(false, false, true, false, false, std::make_shared<FakeModel<kAlien>>(log),
                                             {record(Kind::None), record(Kind::None)}));
  dynamic_cast<const AlienableFunction&>(*untransformed).exportModel(generator);
  // The log keeps the generator the inner model received. Equal addresses show that the export
  // went into the caller's generator and not into a separate one.
  EXPECT_EQ(&generator, log->lastGenerator);
}

TEST(OutputTransformationStack, TrainingSamplesComeBackUntransformed) {
  const auto w = wrapped(new Keeper<0>(), {record(Kind::Lnp1), record(Kind::None)});
  const auto& keeper = dynamic_cast<const TrainingSampleExtractor&>(*w);
  EXPECT_EQ(3u, keeper.trainingSamplesCount());
  // The inner model's 4 combined with 1.
  EXPECT_EQ(5u, keeper.trainingSampleFlags());
  const Sample s = keeper.trainingSampleData(0);
  // Stored samples are in the inner model's space, so the wrapper applies the output map: 1
  // becomes e - 1, and -2 belongs to the output without a transformation.
  EXPECT_DOUBLE_EQ(std::exp(1.0) - 1.0, s.outputs(0, 0));
  EXPECT_EQ(-2.0, s.outputs(0, 1));
  // Variance through t -> sign(t)(exp|t| - 1): e^2 s (1 + s / 2) with e = exp|t|.
  EXPECT_DOUBLE_EQ(std::exp(2.0) * 0.5 * 1.25, s.supplementary.outputNoiseVariance(0, 0));
  EXPECT_EQ(0.5, s.supplementary.outputNoiseVariance(0, 1));

  // This inner model keeps no samples. The method still exists on the base class and answers with
  // an exception.
  const auto none = wrapped(new FakeModel<0>(), {record(Kind::Lnp1), record(Kind::None)});
  EXPECT_EQ("The model does not support extracting the training dataset.",
            messageOf<ex::FeatureNotSupported>([&] { dynamic_cast<const OTW&>(*none).trainingSampleData(0); }));
}

// Storage.

using Bytes = testing::Bytes;

Bytes saved(const SomeFunction& f) {
  Bytes out;
  f.save(writer(out).get());
  return out;
}

std::unique_ptr<SomeFunction> loaded(const Bytes& in) {
  // Loading goes through the general entry point, which picks the loader from the stored
  // signature, and the caller owns the result.
  return std::unique_ptr<SomeFunction>(SomeFunction::load(reader(in).get()));
}

// A record written field by field: the signature, the inner model, the kinds and the
// remaining vectors.
Bytes handMade(const char* signature, const SomeFunction& inner, const std::vector<int64_t>& kinds,
               const std::vector<std::vector<double>>& vectors) {
  Bytes out;
  const auto file = writer(out);
  beginObjectSave(file.get(), signature);
  inner.save(file.get());
  // Kinds are written as 64-bit integers without a check, which lets the tests store values that
  // no enumerator has.
  smartSaveIndexVector(file.get(), ivec(kinds), false);
  // The number of vectors depends on the layout: the first has deviation ratios only, the second
  // adds scales and then biases. Their lengths are not tied to the kinds, so inconsistent records
  // can be made.
  for (const auto& v : vectors) {
    linalg::Vector w(static_cast<int64_t>(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) w[static_cast<int64_t>(i)] = v[i];
    smartSaveVector(file.get(), w, false);
  }
  return out;
}

TEST(OutputTransformationStorage, SavesTheNewestLayoutAndLoadsItBack) {
  OTW::Transformations t = {record(Kind::Log, -5, 1), record(Kind::Sigmoid, -1, 4)};
  t[0].deviationRatio = 0.75;
  const auto w = wrapped(new PredictingAffineModel(affine({0.5, 1.5})), t);
  const Bytes bytes = saved(*w);
  // The expected record is built from a plain AffineModel although the wrapper holds the
  // predicting one, so both have to save the same bytes.
  const AffineModel inner(affine({0.5, 1.5}));
  // Field by field: signature, inner model, kinds, deviation ratios, scales, biases.
  EXPECT_EQ(handMade(signatures::OutputTransformationWrapper_V2, inner, {3, 6}, {{0.75, 1.0}, {1, 4}, {-5, -1}}),
            bytes);
  const auto back = loaded(bytes);
  // The record has no field for the offered interfaces, so the layers must be selected again from
  // the inner model that was loaded.
  ASSERT_TRUE(offers<SomeFunctionWithErrorPrediction>(*back));
  const auto& records = dynamic_cast<const OTW&>(*back).transformations();
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(Kind::Sigmoid, records[1].transformation);
  EXPECT_EQ(0.75, records[0].deviationRatio);
  const double x[2] = {0.2, -0.1};
  double f1[2], g1[4], f2[2], g2[4];
  ASSERT_TRUE(w->calc(x, 1, f1, 1, g1, 2, GradientFMajor));
  ASSERT_TRUE(back->calc(x, 1, f2, 1, g2, 2, GradientFMajor));
  // Exact equality is intended: parameters are stored as full doubles, so the loaded model has to
  // repeat the same arithmetic.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(f1[i], f2[i]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g1[i], g2[i]);
}

TEST(OutputTransformationStorage, ReadsTheFirstLayoutAndRefusesDamagedRecords) {
  const AffineModel inner(affine({2.0, 0.0}));
  // The first layout stores no scales or biases; loading has to supply 1 and 0, which the checks
  // below confirm.
  const auto v1 = loaded(handMade(signatures::OutputTransformationWrapper_V1, inner, {1, 0}, {{0.5, 1.0}}));
  const auto& records = dynamic_cast<const OTW&>(*v1).transformations();
  EXPECT_EQ(Kind::Lnp1, records[0].transformation);
  EXPECT_EQ(1.0, records[0].scale);
  EXPECT_EQ(0.0, records[0].bias);
  const double x[2] = {0, 0};
  double f[2];
  ASSERT_TRUE(v1->calc(x, 1, f, 1, nullptr, 0, GradientFMajor));
  EXPECT_DOUBLE_EQ(std::exp(2.0) - 1.0, f[0]);

  // All kinds none and a zero scale load as stored: no shortcut, no checks of create.
  const auto none =
      loaded(handMade(signatures::OutputTransformationWrapper_V2, inner, {0, 3}, {{1, 1}, {1, 0}, {0, 0}}));
  EXPECT_TRUE(offers<OTW>(*none));

  const char* size = "Failed to read model data: invalid size of the outputs transformation vector.";
  const char* kind = "Failed to read model data: invalid or unknown type of the output transformation.";
  const char* v2 = signatures::OutputTransformationWrapper_V2;
  struct Case {
    Bytes bytes;
    const char* message;
  };
  // The inner model has two outputs, and each vector must match that count: the first three
  // records shorten the kinds, the ratios and the biases in turn. Kinds 7 and -1 have the right
  // count but no meaning. In the last record 2^32 + 1 is reduced to its low 32 bits, which are 1,
  // that is Lnp1.
  const Case cases[] = {
      {handMade(v2, inner, {1}, {{1}, {1}, {0}}), size},
      {handMade(v2, inner, {1, 0}, {{1}, {1, 1}, {0, 0}}), size},
      {handMade(v2, inner, {1, 0}, {{1, 1}, {1, 1}, {0}}), size},
      {handMade(v2, inner, {7, 0}, {{1, 1}, {1, 1}, {0, 0}}), kind},
      {handMade(v2, inner, {-1, 0}, {{1, 1}, {1, 1}, {0, 0}}), kind},
      {handMade(v2, inner, {int64_t(1) << 32 | 1, 0}, {{1, 1}, {1, 1}, {0, 0}}), nullptr},
  };
  for (const Case& k : cases) {
    if (k.message)
      EXPECT_EQ(k.message, messageOf<ex::IOStreamReadError>([&] { loaded(k.bytes); }));
    else
      EXPECT_EQ(Kind::Lnp1, dynamic_cast<const OTW&>(*loaded(k.bytes)).transformations()[0].transformation)
          << "the low 32 bits are the kind";
  }
  // A record cut short fails as a read error, wherever it ends.
  const Bytes whole = handMade(v2, inner, {1, 0}, {{1, 1}, {1, 1}, {0, 0}});
  // Tries six lengths, from 40 down to 5 bytes short. The step of 7 shifts each cut against the
  // 8-byte numbers, so the record can end inside a value as well as between fields.
  for (std::size_t cut = whole.size() - 40; cut < whole.size(); cut += 7)
    EXPECT_THROW(loaded(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut))), ex::IOStreamError);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv

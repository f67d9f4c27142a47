// The weighted sum of HDA components and the approximator with error predictors: creation
// and the stacks the components allow, values, gradients and accuracy estimates against
// closed forms and central differences, variable descriptions, parameters and their
// Jacobian, and the derived sums.

#include "linalg/Exceptions.h"
#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/common/layers/FakeModels.h"
#include "tarn/hda/ApproximatorWithErrorPrediction.h"
#include "tarn/hda/HdaTestSupport.h"
#include "tarn/hda/WeightedAccumulator.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <boost/format.hpp>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

using namespace testing;
namespace ex = ::qv::toolbox::exception;
namespace fake = ::qv::k4core::model::testing;
using Causality = SomeFunction::VariableCausality;
using Kind = SomeFunction::VariableVariability;
using Sum = std::unique_ptr<WeightedAccumulator>;
using Terms = WeightedAccumulator::Terms;

// Exercises the sum and the approximator with predictors from the outside: a test builds a model
// through its factory functions, owns it through a unique_ptr and looks for its capability layers
// by dynamic_cast. Two kinds of components feed the sums. Fakes from fakeModel take their
// interfaces from capability bits, which suits the tests of structure; layers of two inputs and
// two outputs give varying values and gradients for the numerical tests. Error texts are compared
// through messageOf, so a changed wording fails a test.
std::shared_ptr<SomeFunction> fakeModel(unsigned caps, std::vector<double> params = {2.0, 3.0}) {
  return std::shared_ptr<SomeFunction>(fake::makeFakeModel(caps, std::move(params)));
}

// Basic approximators of two outputs over two inputs.
std::shared_ptr<SomeFunction> layer(const std::shared_ptr<SomeFunction>& regressors, double scale) {
  const int64_t nPsi = regressors->sizeF();
  Matrix V(2, nPsi);
  // The coefficients differ between the outputs and between the regressors, so mixed up rows or
  // columns would change the values. With scale 1, V(0, 0) = 0.3, V(1, 0) = 0.5 and V(0, 1) = 0.2.
  for (int64_t i = 0; i < 2; ++i)
    for (int64_t r = 0; r < nPsi; ++r)
      V(i, r) = scale * (0.3 + 0.2 * static_cast<double>(i) - 0.1 * static_cast<double>(r));
  return std::shared_ptr<SomeFunction>(BasicApproximator::create(regressors, V, vec({scale, -scale}), {}));
}

std::shared_ptr<SomeFunction> sigmoidLayer() {
  // Cloned, so that the layer holds regressors of its own and a write to its parameters stays
  // there.
  return layer(std::shared_ptr<SomeFunction>(sigmoidCase().function->clone()), 1.0);
}
// The three layers use the scales 1, -0.5 and 2, so that swapped components in a sum would show.
std::shared_ptr<SomeFunction> designLayer() { return layer(continuousDesignCase().function, -0.5); }
std::shared_ptr<SomeFunction> kernelLayer() {
  return layer(std::make_shared<RBFCollection>(mat({{0.0, 1.0}, {0.5, -0.5}}), vec({0.9, 1.4})), 2.0);
}

// Asks the actual object and not the static type: a capability counts only if the object was built
// with that layer.
template <class I>
bool offers(const SomeFunction& f) {
  return dynamic_cast<const I*>(&f) != nullptr;
}

TEST(WeightedAccumulator, CreateScalesTheWeightsAndInstantiateKeepsThem) {
  const auto a = fakeModel(0), b = fakeModel(0);
  const Sum relative(WeightedAccumulator::create({a, b}, vec({1, 3}), false));
  // 1 / (1 + 3) = 0.25; quarters have exact binary forms, so exact comparison is possible.
  EXPECT_EQ(0.25, relative->terms()[0].weight);
  EXPECT_EQ(0.75, relative->terms()[1].weight);
  EXPECT_EQ(a.get(), relative->terms()[0].function.get());
  // Absolute weights keep their size and sign. The zero drops b, so terms()[1] is the third model;
  // a stays twice, since repeated components are not merged.
  const Sum absolute(WeightedAccumulator::create({a, b, a}, vec({1, 0, -3}), true));
  ASSERT_EQ(2u, absolute->terms().size());
  EXPECT_EQ(-3.0, absolute->terms()[1].weight);
  // Repeated pointers count as separate models, so n is 4 here.
  const Sum average(WeightedAccumulator::createAverage({a, b, a, b}));
  for (const auto& t : average->terms()) EXPECT_EQ(0.25, t.weight);

  EXPECT_EQ("The number of models does not conform the number of weights: 2 != 1", messageOf([&] {
              WeightedAccumulator::create({a, b}, vec({1}), false);
            }));
  // Relative weights are divided by their sum, so each must be positive and finite. The expected
  // text is formatted from w, so NaN and infinity need no spelling here.
  for (const double w : {0.0, -1.0, kNaN, std::numeric_limits<double>::infinity()})
    EXPECT_EQ((boost::format("Invalid model weight is given: %1% (positive finite value is expected)") % w).str(),
              messageOf([&] { WeightedAccumulator::create({a}, vec({w}), false); }));
  // Absolute weights may be zero or negative, but NaN is refused for them too.
  EXPECT_THROW(WeightedAccumulator::create({a}, vec({kNaN}), true), ex::WrongArgumentException);
  EXPECT_EQ("NULL pointer to the model is given.", messageOf([&] {
              WeightedAccumulator::create({a, nullptr}, vec({1, 1}), false);
            }));
  EXPECT_EQ("No basis functions given", messageOf([] { WeightedAccumulator::createAverage({}); }));

  // Zeros of either sign are dropped; a null function goes before its weight is seen.
  const Sum kept(WeightedAccumulator::instantiate({{0.0, a}, {-0.0, b}, {kNaN, nullptr}, {2.0, b}}));
  ASSERT_EQ(1u, kept->terms().size());
  EXPECT_EQ(2.0, kept->terms()[0].weight);
  EXPECT_EQ("Invalid weight of the basis function", messageOf([&] {
              WeightedAccumulator::instantiate({{1.0, a}, {kNaN, b}});
            }));
  // Sizes are compared among the kept terms only.
  const auto other = std::make_shared<LinearFunctionsCollection>(3, indices({0}));
  EXPECT_EQ("Unconformed basis functions given", messageOf([&] {
              WeightedAccumulator::instantiate({{1.0, a}, {1.0, other}});
            }));
  // The term of another size comes first but has weight zero, so a is the first kept term and sets
  // the sizes.
  EXPECT_NO_THROW(Sum(WeightedAccumulator::instantiate({{0.0, other}, {1.0, a}})));
  EXPECT_EQ("No basis functions given", messageOf([&] { WeightedAccumulator::instantiate({{0.0, a}}); }));
  // One term is left, so 0 is the only valid index; 1 and -1 test both ends.
  EXPECT_THROW(kept->getElementFunction(1), linalg::IndexOutOfBounds);
  EXPECT_THROW(kept->getElementFunction(-1), linalg::IndexOutOfBounds);
}

TEST(WeightedAccumulator, StackFollowsTheComponents) {
  using namespace fake;
  // The flags are the interfaces that the sum of the two components must offer.
  struct Case {
    unsigned first, second;
    bool smooth, errors, tunable, dissolve;
  };
  // Smoothing and tunable parameters need one capable component, error prediction and
  // decomposition need both. The row with kDissolve | kErrors beside kSmooth shows the two rules
  // together: only smoothing is left.
  const Case cases[] = {
      {0, 0, false, false, false, false},
      {kSmooth, 0, true, false, false, false},
      {kErrors, kErrors, false, true, false, false},
      {kErrors, 0, false, false, false, false},
      {0, kTunable, false, false, true, false},
      {kDissolve, kDissolve, false, false, false, true},
      {kDissolve | kErrors, kSmooth, true, false, false, false},
      {kAll, kAll, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.second));
    const Sum s(WeightedAccumulator::create({fakeModel(c.first), fakeModel(c.second)}, vec({1, 1}), false));
    EXPECT_EQ(c.smooth, offers<StaticallySmoothableFunction>(*s));
    EXPECT_EQ(c.errors, offers<SomeFunctionWithErrorPrediction>(*s));
    EXPECT_EQ(c.tunable, offers<SomeFunctionTunableParameters>(*s));
    EXPECT_EQ(c.dissolve, offers<DissolvableFunction>(*s));
    // These two hold for each row: export belongs to the sum itself, and no row gives a Hessian.
    EXPECT_TRUE(offers<AlienableFunction>(*s));
    EXPECT_FALSE(offers<SomeFunctionHessian>(*s));
  }
  // Two predictors are not one.
  fake::FakeSettings two;
  // A single component is enough here, since the count that matters is that of the predictors
  // within it.
  two.predictors = 2;
  const auto twice = std::make_shared<fake::FakeModel<fake::kErrors>>(std::make_shared<fake::FakeLog>(), two);
  EXPECT_FALSE(offers<SomeFunctionWithErrorPrediction>(*Sum(WeightedAccumulator::instantiate({{1.0, twice}}))));
}

TEST(WeightedAccumulator, ValuesAndGradientsAreTheWeightedSums) {
  const auto a = sigmoidLayer(), b = designLayer(), c = kernelLayer();
  // Absolute, so that the weights stay as written; they add up to 0 and could not be scaled to 1.
  const Sum s(WeightedAccumulator::create({a, b, c}, vec({0.5, -2.0, 1.5}), true));
  const Values x = {0.35, -0.6};
  // The nines sit in the gaps of stride 2 and must survive the call.
  double fa[2], fb[2], fc[2], f[4] = {0, 9, 0, 9};
  a->calc(x.data(), 1, fa, 1, nullptr, 0, GradientFMajor);
  b->calc(x.data(), 1, fb, 1, nullptr, 0, GradientFMajor);
  c->calc(x.data(), 1, fc, 1, nullptr, 0, GradientFMajor);
  // gX has five columns where two are needed, so the row stride differs from the number of
  // outputs.
  Matrix gF(2, 2), gX(2, 5, 9.0);
  ASSERT_TRUE(s->calc(x.data(), 1, f, 2, gF.data, gF.ld, GradientFMajor));
  // The values are not asked for here; the gradient must come out right alone.
  ASSERT_TRUE(s->calc(x.data(), 1, nullptr, 0, gX.data, gX.ld, GradientXMajor));
  const Matrix numeric = centralGradient(*s, x);
  for (int i = 0; i < 2; ++i) {
    // Values are compared nearly to rounding, the gradient only to 1e-7, because central
    // differences carry an error of their own.
    EXPECT_TRUE(close(0.5 * fa[i] - 2.0 * fb[i] + 1.5 * fc[i], f[2 * i], 1e-14));
    EXPECT_EQ(9.0, f[2 * i + 1]);
    for (int j = 0; j < 2; ++j) {
      EXPECT_TRUE(close(numeric(i, j), gF(i, j), 1e-7));
      // Both orders must hold exactly the same numbers, only transposed.
      EXPECT_EQ(gF(i, j), gX(j, i));
    }
  }
  // The rest of each X-major row is left alone.
  EXPECT_EQ(9.0, gX(0, 2));
  // Asking for neither values nor gradient is a valid call that succeeds, whereas a null x is
  // refused.
  EXPECT_TRUE(s->calc(x.data(), 1, nullptr, 0, nullptr, 0, GradientFMajor));
  EXPECT_THROW(s->calc(nullptr, 1, f, 1, nullptr, 0, GradientFMajor), ex::NullPointerException);
}

TEST(WeightedAccumulator, AFailingComponentStopsTheSum) {
  // Fakes of three inputs and two outputs around a layer over a design matrix whose input 1
  // is categorical with the levels 1, 2, 3.
  fake::FakeLog* logs[2];
  auto first = fakeModel(0), third = fakeModel(0);
  // The cast to the concrete fake reaches its log. The template argument 0 must match fakeModel(0)
  // above, or the reference cast throws.
  logs[0] = &dynamic_cast<fake::FakeModel<0>&>(*first).log();
  logs[1] = &dynamic_cast<fake::FakeModel<0>&>(*third).log();
  const RegressorCase d = designCase();
  const auto failing = layer(d.function, 1.0);
  const Sum s(WeightedAccumulator::create({first, failing, third}, vec({1, 1, 1}), false));
  // 2.5 is not one of the levels of input 1, so the middle component fails.
  const double x[3] = {0.5, 2.5, 1.0};
  double f[2], g[6];
  // Failure is reported by false, and every output becomes NaN, including those that the first
  // component had a share in.
  EXPECT_FALSE(s->calc(x, 1, f, 1, g, 3, GradientFMajor));
  for (double v : f) EXPECT_TRUE(std::isnan(v));
  for (double v : g) EXPECT_TRUE(std::isnan(v));
  // The first component ran once and the third not at all: the sum stops at the failure.
  EXPECT_EQ(1, logs[0]->calcCalls);
  EXPECT_EQ(0, logs[1]->calcCalls);
}

TEST(WeightedAccumulator, AccuracyEstimatesAreTheRootOfTheWeightedSquares) {
  // Estimates 3 (i + 1) and 4 (i + 1) at x0 = 0.
  const auto a = std::make_shared<EstimatingModel>(3.0), b = std::make_shared<EstimatingModel>(4.0);
  const Sum s(WeightedAccumulator::create({a, b}, vec({1, 1}), false));
  // The index 7 is accepted and answered with the combined predictor, whereas
  // ApproximatorWithErrorPrediction throws for an index past its last.
  const auto& p = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*s).getErrorPredictor(7);
  EXPECT_EQ(2, p.sizeF());
  EXPECT_EQ("estimating test model", p.info().name());
  const double zero[2] = {0.0, 1.0};
  double ae[2];
  p.calc(zero, 1, ae, 1, nullptr, 0, GradientFMajor);
  // The weights are scaled to 0.5 each, so this is sqrt(4.5 + 8) = 3.536; the second output has
  // twice the estimates and so twice the root.
  EXPECT_DOUBLE_EQ(std::sqrt(0.5 * 9 + 0.5 * 16), ae[0]);
  EXPECT_DOUBLE_EQ(2 * std::sqrt(0.5 * 9 + 0.5 * 16), ae[1]);
  // Gradients: sum of w AE dAE / AE, against the closed form and central differences.
  const Values x = {0.8, -0.3};
  Matrix gF(2, 2), gX(2, 2);
  p.calc(x.data(), 1, ae, 1, gF.data, gF.ld, GradientFMajor);
  p.calc(x.data(), 1, nullptr, 0, gX.data, gX.ld, GradientXMajor);
  for (int i = 0; i < 2; ++i) {
    // The estimates grow by u = 1 + 0.8^2 = 1.64, so for i = 0 they are 4.92 and 6.56 and the root
    // is 5.798.
    const double u = 1 + x[0] * x[0], e3 = 3 * (i + 1) * u, e4 = 4 * (i + 1) * u;
    const double want = std::sqrt(0.5 * e3 * e3 + 0.5 * e4 * e4);
    EXPECT_TRUE(close(want, ae[i], 1e-14));
    // The derivative of u is 2 * 0.8 = 1.6, which gives (11.808 + 20.992) / 5.798 = 5.657 for i =
    // 0.
    const double d = (0.5 * e3 * 3 * (i + 1) * 2 * x[0] + 0.5 * e4 * 4 * (i + 1) * 2 * x[0]) / want;
    EXPECT_TRUE(close(d, gF(i, 0), 1e-14));
    // The estimates do not depend on the second input, and this zero must be exact.
    EXPECT_EQ(0.0, gF(i, 1));
    EXPECT_EQ(gF(i, 0), gX(0, i));
  }
  // A negative weight gives NaN everywhere; a zero estimate a zero gradient row.
  const Sum negative(WeightedAccumulator::create({a, b}, vec({2, -1}), true));
  double gn[4];
  negative->errorPrediction(x.data(), 1, ae, 1, gn, 2, GradientFMajor);
  EXPECT_TRUE(std::isnan(ae[0]) && std::isnan(ae[1]) && std::isnan(gn[0]));
  // The total is zero for both outputs, so a plain division in the gradient would give 0/0.
  const Sum zeroes(WeightedAccumulator::createAverage({std::make_shared<EstimatingModel>(0.0)}));
  zeroes->errorPrediction(x.data(), 1, ae, 1, gn, 2, GradientFMajor);
  EXPECT_EQ(Values({0, 0}), Values(ae, ae + 2));
  EXPECT_EQ(Values({0, 0, 0, 0}), Values(gn, gn + 4));

  // Without a predictor in every component: no interface, NaN from the member; the names
  // come from the first component alone.
  const Sum mixed(WeightedAccumulator::create({a, sigmoidLayer()}, vec({1, 1}), false));
  mixed->errorPrediction(x.data(), 1, ae, 1, nullptr, 0, GradientFMajor);
  EXPECT_TRUE(std::isnan(ae[0]));
  EXPECT_EQ("estimating test model", mixed->errorPredictorName());
  // With the order turned round the first component has no predictor, so the name and the flags
  // raise the exception although the second component has one.
  const Sum reversed(WeightedAccumulator::create({sigmoidLayer(), a}, vec({1, 1}), false));
  EXPECT_EQ("This model does not support accuracy evaluation.", messageOf([&] { reversed->errorPredictorName(); }));
  EXPECT_THROW(reversed->errorPredictorFlags(), ex::WrongUsageException);
}

TEST(WeightedAccumulator, VariableDescriptions) {
  // The fakes describe every variable as the constant 42.
  const Sum constants(WeightedAccumulator::create({fakeModel(0), fakeModel(0)}, vec({1, 3}), false));
  const auto out = constants->variableInfo(Causality::Output, 1);
  EXPECT_EQ(Kind::Constant, out.variability);
  EXPECT_DOUBLE_EQ(42.0, out.values[0]);
  // An input is common to the components and is not weighted: both say 42, and 42 stays.
  const auto in = constants->variableInfo(Causality::Input, 2);
  EXPECT_EQ(Kind::Constant, in.variability);
  EXPECT_EQ(42.0, in.values[0]);
  // An output constant is multiplied by the weight: -2 * 42 = -84.
  const Sum scaled(WeightedAccumulator::create({fakeModel(0)}, vec({-2}), true));
  EXPECT_EQ(-84.0, scaled->variableInfo(Causality::Output, 0).values[0]);
  // With an ordinary output anywhere the output is ordinary.
  const Sum varying(WeightedAccumulator::create({sigmoidLayer(), designLayer()}, vec({1, 1}), false));
  EXPECT_EQ(Kind::Continuous, varying->variableInfo(Causality::Output, 0).variability);
  EXPECT_EQ(Kind::Continuous, varying->variableInfo(Causality::Input, 1).variability);
  EXPECT_THROW(varying->variableInfo(Causality::Input, 2), ex::WrongArgumentException);
}

TEST(WeightedAccumulator, ParametersAreTheComponentsThenTheWeights) {
  // Parameters 0 to 4 are the first component's, 5 to 11 the third's and 12 to 14 the three
  // weights; the middle component adds only its weight.
  const Sum s(WeightedAccumulator::create(
      {fakeModel(fake::kTunable, {1, 2, 3, 4, 5}), fakeModel(0), fakeModel(fake::kTunable, {6, 7, 8, 9, 10, 11, 12})},
      vec({0.5, 0.25, 0.25}), false));
  auto& t = dynamic_cast<SomeFunctionTunableParameters&>(*s);
  EXPECT_EQ(15, t.tunableParametersCount());
  // Increment 2 over 15 parameters fits into 30 doubles, and the odd places must keep -1.
  Values p(30, -1.0);
  t.readAllParameters(p.data(), 2);
  EXPECT_EQ(1.0, p[0]);
  // Parameter k is at p[2 * k]: p[22] is parameter 11, the third component's last, and p[26] is
  // parameter 13, the second weight.
  EXPECT_EQ(12.0, p[22]);
  EXPECT_EQ(0.25, p[26]);
  EXPECT_EQ(-1.0, p[27]);
  // Parameters 12 and 14 are the first and third weights. They come back as written, so the
  // weights are not scaled again to add up to 1.
  p[24] = 0.125;
  p[28] = 4.0;
  t.writeAllParameters(p.data(), 2);
  EXPECT_EQ(0.125, s->terms()[0].weight);
  EXPECT_EQ(4.0, s->terms()[2].weight);
  EXPECT_THROW(t.readAllParameters(nullptr, 1), ex::NullPointerException);

  // The Jacobian of a tunable layer and an untunable component against central
  // differences, in both orders.
  const Sum j(
      WeightedAccumulator::create({sigmoidLayer(), std::make_shared<EstimatingModel>(1.0)}, vec({0.7, 0.3}), false));
  const int64_t P = dynamic_cast<const SomeFunctionTunableParameters&>(*j).tunableParametersCount();
  // Nine regressor parameters, six entries of V, two constants and two weights; EstimatingModel
  // adds none of its own.
  EXPECT_EQ(9 + 6 + 2 + 2, P);
  const Values x = {0.2, 0.9};
  const Matrix numeric = centralParametersJacobian(*j, x);
  DenseTarget rows(2, P), columns(P, 2);
  dynamic_cast<const SomeFunctionTunableParameters&>(*j).calculateParametersJacobian(x.data(), 1, rows, GradientFMajor,
                                                                                     nullptr, 0);
  dynamic_cast<const SomeFunctionTunableParameters&>(*j).calculateParametersJacobian(x.data(), 1, columns,
                                                                                     GradientXMajor, nullptr, 0);
  for (int64_t i = 0; i < 2; ++i)
    for (int64_t k = 0; k < P; ++k) {
      // Central differences allow 1e-7, while the two orders must agree to rounding.
      EXPECT_TRUE(close(numeric(i, k), rows.m(i, k), 1e-7)) << i << " " << k;
      EXPECT_TRUE(close(rows.m(i, k), columns.m(k, i), 1e-15));
    }
}

TEST(WeightedAccumulator, DerivedSums) {
  using namespace fake;
  // Decomposition: one sum per listed output, or one for all of them.
  const Sum d(WeightedAccumulator::create({fakeModel(kDissolve), fakeModel(kDissolve)}, vec({1, 3}), false));
  const auto parts = d->decomposeModelOutputs({0, 2}, false);
  ASSERT_EQ(2u, parts.size());
  // The scaled weights 0.25 and 0.75 are carried over to the parts.
  EXPECT_EQ(0.75, dynamic_cast<const WeightedAccumulator&>(*parts[1]).terms()[1].weight);
  EXPECT_EQ(1u, d->decomposeModelOutputs({0, 2}, true).size());
  // One component without DissolvableFunction is enough for a refusal.
  const Sum plain(WeightedAccumulator::create({fakeModel(kDissolve), fakeModel(0)}, vec({1, 1}), false));
  EXPECT_THROW(plain->decomposeModelOutputs({0}, false), ex::FeatureNotSupported);

  // Smoothing: null when a component is not smoothable or gives no smoothed copy.
  EXPECT_EQ(nullptr, plain->createSmoothClone(Matrix(1, 1, 0.5), true));
  EXPECT_FALSE(plain->isSmoothed());
  // This fake offers the smoothing interface but hands out no copy, so the sum has the smoothing
  // layer and must still return null.
  FakeSettings refusing;
  refusing.refuseCopies = true;
  const auto refuses = std::make_shared<FakeModel<kSmooth>>(std::make_shared<FakeLog>(), refusing);
  const Sum smoothable(WeightedAccumulator::create({fakeModel(kSmooth), refuses}, vec({1, 1}), false));
  EXPECT_EQ(nullptr,
            dynamic_cast<const StaticallySmoothableFunction&>(*smoothable).createSmoothClone(Matrix(1, 1, 0.5), true));
  const Sum both(WeightedAccumulator::create({fakeModel(kSmooth), fakeModel(kSmooth)}, vec({1, 1}), false));
  const std::unique_ptr<SomeFunction> smoothed(
      dynamic_cast<const StaticallySmoothableFunction&>(*both).createSmoothClone(Matrix(1, 1, 0.5), true));
  ASSERT_TRUE(smoothed);
  EXPECT_TRUE(dynamic_cast<const StaticallySmoothableFunction&>(*smoothed).isSmoothed());
  // A factor of 2 is refused where 0.5 is accepted.
  EXPECT_THROW(dynamic_cast<const StaticallySmoothableFunction&>(*both).createSmoothClone(Matrix(1, 1, 2.0), true),
               ex::WrongArgumentException);
  // The stripped copies lack the interface, so the sum rebuilt from them gets no smoothing layer.
  const std::unique_ptr<SomeFunction> stripped(
      dynamic_cast<const StaticallySmoothableFunction&>(*both).stripSmoothingInterface());
  EXPECT_FALSE(offers<StaticallySmoothableFunction>(*stripped));

  // Without error prediction; the source keeps its own.
  const Sum estimating(WeightedAccumulator::create({fakeModel(kErrors), fakeModel(kErrors)}, vec({1, 1}), false));
  const std::unique_ptr<SomeFunction> removed(
      dynamic_cast<const SomeFunctionWithErrorPrediction&>(*estimating).removeErrorPrediction());
  EXPECT_FALSE(offers<SomeFunctionWithErrorPrediction>(*removed));
  EXPECT_TRUE(offers<SomeFunctionWithErrorPrediction>(*estimating));

  // Flattening: w (u A + v B) + z C gives (w u) A + (w v) B + z C, one component of
  // weight 1 its clone.
  const auto A = sigmoidLayer(), B = designLayer(), C = kernelLayer();
  // The inner weights already add up to 1 and stay; the outer ones are absolute, so the products
  // are 2 * 0.25 = 0.5 and 2 * 0.75 = 1.5.
  const std::shared_ptr<SomeFunction> inner(WeightedAccumulator::create({A, B}, vec({0.25, 0.75}), false));
  const Sum outer(WeightedAccumulator::create({inner, C}, vec({2, 3}), true));
  const std::unique_ptr<SomeFunction> flat(outer->flatten());
  const auto& f = dynamic_cast<const WeightedAccumulator&>(*flat);
  ASSERT_EQ(3u, f.terms().size());
  EXPECT_EQ(0.5, f.terms()[0].weight);
  EXPECT_EQ(1.5, f.terms()[1].weight);
  EXPECT_EQ(3.0, f.terms()[2].weight);
  // Flattening shares the innermost components, whereas the clone at the end of the test must hold
  // others.
  EXPECT_EQ(A.get(), f.terms()[0].function.get());
  const Sum single(WeightedAccumulator::instantiate({{1.0, A}}));
  const std::unique_ptr<SomeFunction> one(single->flatten());
  EXPECT_FALSE(dynamic_cast<const WeightedAccumulator*>(one.get()));
  EXPECT_TRUE(dynamic_cast<const BasicApproximator*>(one.get()));
  // A clone copies the components.
  const std::unique_ptr<SomeFunction> copy(outer->clone());
  EXPECT_NE(inner.get(), dynamic_cast<const WeightedAccumulator&>(*copy).terms()[0].function.get());
}

TEST(ApproximatorWithErrorPrediction, StackAndDelegation) {
  // The flags are the interfaces the wrapper must offer, which follow those of the approximator
  // inside.
  struct Case {
    const char* name;
    std::shared_ptr<SomeFunction> approximator;
    bool smooth, hessian, tunable;
  };
  const auto design = designCase().function;
  const auto sigmoids = std::shared_ptr<SomeFunction>(sigmoidCase().function->clone());
  // The sigmoids alone have a Hessian, the layer built over them does not, though both are
  // tunable.
  const Case cases[] = {{"design matrix", design, false, true, false},
                        {"sigmoids", sigmoids, false, true, true},
                        {"layer", sigmoidLayer(), false, false, true},
                        {"fake", fakeModel(0), false, false, false},
                        {"smoothable fake", fakeModel(fake::kSmooth | fake::kHessian), true, true, false}};
  const std::shared_ptr<SomeErrorPredictor> predictor(std::make_shared<EstimatingPredictor>(1.0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<SomeFunction> f(ApproximatorWithErrorPrediction::create(c.approximator, {predictor}));
    EXPECT_EQ(c.smooth, offers<StaticallySmoothableFunction>(*f));
    EXPECT_EQ(c.hessian, offers<SomeFunctionHessian>(*f));
    EXPECT_EQ(c.tunable, offers<SomeFunctionTunableParameters>(*f));
    const auto& e = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*f);
    EXPECT_EQ(1u, e.size());
    // The predictor is shared: the very pointer given to create comes back.
    EXPECT_EQ(predictor.get(), &e.getErrorPredictor(0));
    EXPECT_THROW(e.getErrorPredictor(1), linalg::IndexOutOfBounds);
    EXPECT_EQ(c.approximator->sizeX(), f->sizeX());
    // A copy shares the predictors over a copy of the approximator.
    const std::unique_ptr<SomeFunction> copy(f->clone());
    const auto& w = dynamic_cast<const ApproximatorWithErrorPrediction&>(*copy);
    EXPECT_NE(c.approximator.get(), w.approximator().get());
    EXPECT_EQ(predictor.get(), &w.getErrorPredictor(0));
  }
  // An empty predictor list is allowed, and the wrapper still guards the parameters: reading
  // works, writing is refused.
  const std::unique_ptr<SomeFunction> over(ApproximatorWithErrorPrediction::create(sigmoids, {}));
  auto& t = dynamic_cast<SomeFunctionTunableParameters&>(*over);
  Values p(9);
  t.readAllParameters(p.data(), 1);
  EXPECT_EQ(0.5, p[0]);
  EXPECT_EQ("Parameters of this object can't be modified because this object has error prediction info",
            messageOf([&] { t.writeAllParameters(p.data(), 1); }));
  const auto& plain = dynamic_cast<const ApproximatorWithErrorPrediction&>(*over);
  EXPECT_EQ(0u, plain.size());
  EXPECT_THROW(plain.getErrorPredictor(0), linalg::IndexOutOfBounds);
  // Removal gives a copy of the approximator, since the caller owns the result while the wrapper
  // keeps its own.
  const std::unique_ptr<SomeFunction> noErrors(plain.removeErrorPrediction());
  EXPECT_NE(sigmoids.get(), noErrors.get());
  EXPECT_TRUE(dynamic_cast<const BasicSigmoidsCollection*>(noErrors.get()));

  // The calls below go to the concrete class, whose methods exist even where the approximator
  // lacks the capability; they must then raise an error of their own.
  const std::unique_ptr<SomeFunction> bare(ApproximatorWithErrorPrediction::create(fakeModel(0), {predictor}));
  const auto& b = dynamic_cast<const ApproximatorWithErrorPrediction&>(*bare);
  // Two outputs with a 3 by 3 Hessian each take 2 * 9 = 18 values, with the steps 9 and 3.
  double h[18];
  const double x[3] = {0, 0, 0};
  EXPECT_EQ("Hessian calculation does not supported",
            messageOf([&] { b.calculateHessian(HessianFull, x, 1, h, 9, 3); }));
  EXPECT_EQ("Smoothing interface does not supported", messageOf([&] { b.isSmoothed(); }));
  EXPECT_THROW(b.stripSmoothingInterface(), ex::WrongUsageException);
  model::testing::RecordingCSharpGenerator generator;
  EXPECT_EQ("The model does not support export to C#.", messageOf([&] { b.exportModel(generator); }));
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv

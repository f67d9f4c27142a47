// Joint accuracy estimates of componentwise functions: which components can share error
// predictors, the slots each component's estimate fills, estimates with a blackbox,
// removal, decomposition, the stacks and the stored form that rebuilds the predictors.

#include "tarn/common/blackbox/ComponentwiseBlackboxBasedErrorPredictor.h"

#include "linalg/Exceptions.h"
#include "tarn/common/blackbox/ComponentwiseBlackboxTestModels.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

using details::ComponentwiseBlackboxBasedErrorPredictor;
using details::ComponentwiseBlackboxBasedFunction;
using testing::component;
using testing::ComponentSettings;
using testing::TestBlackbox;
using Components = ComponentwiseBlackboxBasedFunction::Components;
using Predictor = ComponentwiseBlackboxBasedErrorPredictor;
namespace ex = ::qv::toolbox::exception;
// These are bits that are combined with | as the template argument of component, which thereby
// chooses the interfaces a test component offers.
constexpr unsigned kErrors = testing::kErrorComponent;
constexpr unsigned kBlackbox = testing::kBlackboxComponent;
constexpr unsigned kTunable = testing::kTunableComponent;

// Initializing this constant registers the loader of the test components before the tests run; the
// storage test needs it to read nested components back.
const bool kComponentLoader = testing::registerTestComponentLoader();

// The test component estimates e + x[0], so its gradient is 1 for input 0 and 0 for the others.
// Different values of e show which component an estimate came from.
ComponentSettings estimate(double e, std::string name = "estimate", std::string description = "affine estimate") {
  ComponentSettings s;
  s.e = e;
  s.predictorName = std::move(name);
  s.predictorDescription = std::move(description);
  return s;
}

// Creation hands out a raw pointer that the caller owns; wrapping it here keeps the tests free of
// leaks, also when an assertion ends one early.
std::unique_ptr<SomeFunction> withPrediction(const Components& c, bool strict) {
  return std::unique_ptr<SomeFunction>(Predictor::createFromComponents(c, strict));
}

// Null tells that the model has no error prediction, which is how the tests recognize the plain
// fallback.
const SomeFunctionWithErrorPrediction* predictions(const SomeFunction* f) {
  return dynamic_cast<const SomeFunctionWithErrorPrediction*>(f);
}

TEST(ComponentwiseErrorPredictor, ComponentsMustShareNamesFlagsAndSizes) {
  // Descriptions may differ; component 0's is used, and bit 0 of the flags is set.
  const auto ok = withPrediction(
      {component<kErrors>(estimate(1, "a", "first")), component<kErrors>(estimate(2, "a", "second"))}, true);
  const SomeFunctionWithErrorPrediction* p = predictions(ok.get());
  ASSERT_NE(nullptr, p);
  ASSERT_EQ(1u, p->size());
  const ErrorPredictorInfo& info = p->getErrorPredictor(0).info();
  EXPECT_EQ("a", info.name());
  EXPECT_EQ("first", info.description());
  // The components carry no flags of their own here, so the bit added by the join is all that
  // remains.
  EXPECT_EQ(ErrorPredictorInfo::kPerOutputEstimates, info.flags());
  EXPECT_EQ(2, p->getErrorPredictor(0).sizeF());
  EXPECT_EQ(3, p->getErrorPredictor(0).sizeX());
  // With one predictor, index 1 is the first invalid one. Both getters are tried because each has
  // to go through the range check.
  EXPECT_THROW(p->getErrorPredictor(1), linalg::IndexOutOfBounds);
  EXPECT_THROW(dynamic_cast<const BlackboxBasedFunctionWithErrorPrediction&>(*ok).getBlackboxBasedErrorPredictor(1),
               linalg::IndexOutOfBounds);

  ComponentSettings flagged = estimate(1), twoPredictors = estimate(1);
  flagged.predictorFlags = 4;
  twoPredictors.predictors = 2;
  // Each set breaks one condition: different names, no predictor in the second component, none in
  // the first, different flags, different counts, and no components at all. The second and third
  // sets meet different checks, since component 0 is examined before the loop over the rest.
  const std::vector<Components> refused = {
      {component<kErrors>(estimate(1, "a")), component<kErrors>(estimate(1, "b"))},
      {component<kErrors>(estimate(1)), component<0>()},
      {component<0>(), component<kErrors>(estimate(1))},
      {component<kErrors>(estimate(1)), component<kErrors>(flagged)},
      {component<kErrors>(estimate(1)), component<kErrors>(twoPredictors)},
      {},
  };
  for (const Components& c : refused) {
    // The same set is used for both modes: lenient creation must return the componentwise
    // function, strict creation must throw.
    const auto plain = withPrediction(c, false);
    EXPECT_EQ(nullptr, predictions(plain.get())) << "the plain function comes back";
    EXPECT_NE(nullptr, dynamic_cast<const ComponentwiseBlackboxBasedFunction*>(plain.get()));
    // The exception is caught by hand because its message is checked as well as its type.
    try {
      withPrediction(c, true);
      ADD_FAILURE() << "strict creation accepted components it cannot join";
    } catch (const ex::GeneralAlgorithmError& e) {
      EXPECT_EQ("Error prediction does not supported by underlying function", *ex::attached<ex::TagMessage>(e));
    }
  }
  EXPECT_THROW(Predictor::create(nullptr, false), ex::NullPointerException);
  // The function's own checks throw in either mode.
  EXPECT_THROW(withPrediction({component<kErrors>(), nullptr}, false), ex::NullPointerException);
}

TEST(ComponentwiseErrorPredictor, EachComponentEstimatesItsOwnOutput) {
  // With x[0] = 0.25 the expected estimates are 0.75, 1.75 and -1.75, all different, so a swapped
  // slot would be noticed.
  const double e[3] = {0.5, 1.5, -2};
  const auto f = withPrediction(
      {component<kErrors>(estimate(e[0])), component<kErrors>(estimate(e[1])), component<kErrors>(estimate(e[2]))},
      true);
  const SomeErrorPredictor& p = predictions(f.get())->getErrorPredictor(0);
  const double x[3] = {0.25, 7, 9};
  for (const GradientOutputOrder order : {GradientFMajor, GradientXMajor}) {
    // The stride of 2 and the leading dimension of 5 are larger than needed, and the -1 fill shows
    // any write into the gaps between the slots.
    std::vector<double> ae(6, -1.0), dae(20, -1.0);
    p.calc(x, 1, ae.data(), 2, dae.data(), 5, order);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(e[i] + 0.25, ae[2 * i]);
      EXPECT_EQ(-1.0, ae[2 * i + 1]);
      // The derivative of output i by input j is at 5 * i + j or 5 * j + i. For i = 2 and j = 0
      // that is 10 or 2, and both hold 1.
      for (int j = 0; j < 3; ++j) EXPECT_EQ(j == 0 ? 1.0 : 0.0, dae[order == GradientFMajor ? 5 * i + j : 5 * j + i]);
    }
    // The block is 3 by 3, so index 3 falls in the gap after the first run in either order.
    EXPECT_EQ(-1.0, dae[3]) << "nothing beyond the block";
  }
  // Values and gradients are those of the function.
  double v[3];
  ASSERT_TRUE(f->calc(x, 1, v, 1, nullptr, 0, GradientFMajor));
  // The sum is 41.25: the value comes from the function and is not affected by the estimate, which
  // is 0.75 for this output.
  EXPECT_DOUBLE_EQ(0.25 + 14 + 27, v[0]);
}

TEST(ComponentwiseErrorPredictor, BlackboxReachesBlackboxBasedEstimatesThroughTheView) {
  // Component 0 can take a blackbox and component 1 cannot, so one call goes through both branches
  // of the evaluation.
  const auto f = withPrediction({component<kErrors | kBlackbox>(estimate(1)), component<kErrors>(estimate(2))}, true);
  const auto& bp = dynamic_cast<const BlackboxBasedFunctionWithErrorPrediction&>(*f);
  const double x[3] = {0.5, 2, 3};
  TestBlackbox bb(3, 2);
  double ae[2];
  bp.getBlackboxBasedErrorPredictor(0).calcWithBlackbox(&bb, x, 1, ae, 1, nullptr, 0, GradientFMajor);
  // Component 0: 1 + x0 + 10 (x0 + x1 x2); component 1 has no blackbox form.
  EXPECT_DOUBLE_EQ(1 + 0.5 + 10 * (0.5 + 6), ae[0]);
  // Component 1 gives its ordinary 2.5 although a blackbox was passed, while component 0 gives
  // 66.5.
  EXPECT_DOUBLE_EQ(2 + 0.5, ae[1]);
  // The single call belongs to component 0. The check stands before the null call below, so the
  // count covers the blackbox evaluation alone.
  EXPECT_EQ(1, bb.calls);
  // Without a blackbox the plain estimates.
  bp.getBlackboxBasedErrorPredictor(0).calcWithBlackbox(nullptr, x, 1, ae, 1, nullptr, 0, GradientFMajor);
  EXPECT_DOUBLE_EQ(1.5, ae[0]);
  // One output cannot serve two components, so the call is refused even though component 1 would
  // never read the blackbox.
  TestBlackbox small(3, 1);
  EXPECT_THROW(bp.getBlackboxBasedErrorPredictor(0).calcWithBlackbox(&small, x, 1, ae, 1, nullptr, 0, GradientFMajor),
               ex::WrongArgumentException);
}

TEST(ComponentwiseErrorPredictor, RemovalDecompositionAndCloneKeepTheComponents) {
  const Components c = {component<kErrors>(estimate(1)), component<kErrors>(estimate(2)),
                        component<kErrors>(estimate(3))};
  const auto f = withPrediction(c, true);
  const std::unique_ptr<SomeFunction> plain(predictions(f.get())->removeErrorPrediction());
  EXPECT_EQ(nullptr, predictions(plain.get()));
  const auto& plainFunction = dynamic_cast<const ComponentwiseBlackboxBasedFunction&>(*plain);
  // Each part is looked at, as removal has to strip the components too and not just the joint
  // layer around them.
  for (const auto& part : plainFunction.components()) EXPECT_EQ(nullptr, predictions(part.get()));

  const auto& d = dynamic_cast<const DissolvableFunction&>(*f);
  const auto one = d.decomposeModelOutputs({1}, false);
  ASSERT_EQ(1u, one.size());
  // Comparing pointers proves that an ungrouped selection shares the original component and does
  // not copy it.
  EXPECT_EQ(c[1].get(), one[0].get());
  const auto grouped = d.decomposeModelOutputs({1}, true);
  ASSERT_EQ(1u, grouped.size());
  EXPECT_EQ(1, grouped[0]->sizeF());
  const SomeFunctionWithErrorPrediction* gp = predictions(grouped[0].get());
  ASSERT_NE(nullptr, gp);
  const double x[3] = {1, 0, 0};
  double ae = 0;
  gp->getErrorPredictor(0).calc(x, 1, &ae, 1, nullptr, 0, GradientFMajor);
  // The group has a single output, so its slot 0 must hold the estimate of the former component 1:
  // 2 + 1 = 3. Component 0 would have given 2.
  EXPECT_EQ(3.0, ae);
  // Outputs 0 to 2 exist. The selection comes before the grouping, so the index error gets through
  // although the grouping itself is lenient.
  EXPECT_THROW(d.decomposeModelOutputs({3}, true), linalg::IndexOutOfBounds);

  const std::unique_ptr<SomeFunction> copy(f->clone());
  ASSERT_NE(nullptr, predictions(copy.get()));
  // A different address shows that the clone has its own components and so its own parameters.
  EXPECT_NE(c[0].get(), dynamic_cast<const Predictor&>(*copy).function()->components()[0].get());
}

TEST(ComponentwiseErrorPredictor, StackFollowsTheWrappedFunction) {
  ComponentSettings s = estimate(1);
  s.parameters = 2;
  // Only the first component is tunable, and that is enough for the joint model to offer the
  // interface; the count of 2 comes from that component alone.
  const auto tunable = withPrediction({component<kErrors | kTunable>(s), component<kErrors>(estimate(1))}, true);
  auto* t = dynamic_cast<SomeFunctionTunableParameters*>(tunable.get());
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(2, t->tunableParametersCount());
  double p[2];
  t->readAllParameters(p, 1);
  EXPECT_EQ(1.0, p[0]);
  EXPECT_EQ(2.0, p[1]);
  // None of these components offers training samples, so that layer must be missing while the
  // tunable one is present.
  EXPECT_EQ(nullptr, dynamic_cast<const TrainingSampleExtractor*>(tunable.get()));
  const auto plain = withPrediction({component<kErrors>(estimate(1))}, true);
  EXPECT_EQ(nullptr, dynamic_cast<const SomeFunctionTunableParameters*>(plain.get()));
}

TEST(ComponentwiseErrorPredictorStorage, PredictorsAreRebuiltFromTheLoadedComponents) {
  const auto f = withPrediction(
      {component<kErrors | kTunable>(estimate(1, "n", "d0")), component<kErrors>(estimate(2, "n", "d1"))}, true);
  testing::Bytes bytes;
  f->save(testing::writer(bytes).get());
  const std::string sig = signatures::ComponentwiseBlackboxBasedErrorPredictor_V1;
  const std::string inner = signatures::ComponentwiseBlackboxBasedFunction_V1;
  // The signature has 38 characters and starts 4 bytes into the header. The second one starts at
  // 48 = 44 + 4, so the first header takes 44 bytes and nothing is stored between it and the
  // wrapped function.
  EXPECT_EQ(sig, std::string(bytes.begin() + 4, bytes.begin() + 4 + 38));
  EXPECT_EQ(inner, std::string(bytes.begin() + 48, bytes.begin() + 48 + 38)) << "the function follows directly";
  const std::unique_ptr<SomeFunction> back(SomeFunction::load(testing::reader(bytes).get()));
  const SomeFunctionWithErrorPrediction* p = predictions(back.get());
  ASSERT_NE(nullptr, p);
  EXPECT_EQ("n", p->getErrorPredictor(0).info().name());
  // The joint description is not in the stream; it is taken again from component 0 after loading,
  // as are the name and the flags.
  EXPECT_EQ("d0", p->getErrorPredictor(0).info().description());
  EXPECT_EQ(1, p->getErrorPredictor(0).info().flags());
  // The stack is chosen anew on loading, so the tunable layer has to come back from the loaded
  // components.
  EXPECT_NE(nullptr, dynamic_cast<const SomeFunctionTunableParameters*>(back.get()));
  const double x[3] = {0.5, 0, 0};
  double ae[2];
  p->getErrorPredictor(0).calc(x, 1, ae, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(1.5, ae[0]);
  EXPECT_EQ(2.5, ae[1]);

  // A nested model that is not componentwise is a read error once it has been read.
  testing::Bytes other;
  {
    // The scope ends the writer before the bytes are read back.
    auto w = testing::writer(other);
    // The outer header is written by hand, followed by a single component where a componentwise
    // function belongs. The component itself loads without trouble, so the error comes from the
    // type check after it.
    beginObjectSave(w.get(), signatures::ComponentwiseBlackboxBasedErrorPredictor_V1);
    component<kErrors>()->save(w.get());
  }
  EXPECT_THROW(SomeFunction::load(testing::reader(other).get()), ex::IOStreamReadError);
  // Stored components that no longer share predictors: the strict creation's error.
  testing::Bytes mismatched;
  {
    auto w = testing::writer(mismatched);
    beginObjectSave(w.get(), signatures::ComponentwiseBlackboxBasedErrorPredictor_V1);
    // Such a function can be saved because it makes no demands on error predictors. Loading joins
    // the components strictly, and the missing predictor of the second one raises the error.
    std::unique_ptr<SomeFunction>(
        ComponentwiseBlackboxBasedFunction::create({component<kErrors>(estimate(1, "a")), component<0>()}))
        ->save(w.get());
  }
  EXPECT_THROW(SomeFunction::load(testing::reader(mismatched).get()), ex::GeneralAlgorithmError);
  // Dropping the last three bytes damages only the end of the nested data, so both headers are
  // still read before the load fails.
  const testing::Bytes cut(bytes.begin(), bytes.end() - 3);
  EXPECT_THROW(SomeFunction::load(testing::reader(cut).get()), ex::IOStreamReadError);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv

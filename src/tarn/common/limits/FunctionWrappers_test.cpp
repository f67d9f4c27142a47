// The wrapper stacks over the limited-input function as a whole: the probe chooses exactly
// the layers of the inner model's interfaces, in the fixed order, stacks share and release
// what they are built from, and every interface pointer acts on the whole stack. The
// layers' own forwarding is checked in FunctionWrapperModelLayers_test.cpp and
// FunctionWrapperOutputLayers_test.cpp.

#include "tarn/common/limits/LimitedInputTestStacks.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <typeinfo>
#include <utility>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
using LIF = LimitedInputFunction;
namespace ex = ::qv::toolbox::exception;

// Builds wrapper stacks over fake models whose capabilities are picked by a bit mask, then
// inspects them from outside. The presence of a layer is asked through the offers helper, nesting
// through the exact dynamic type, and sharing through reference counts read before, during and
// after a stack's life. The training-sample wrapper is instantiated by hand around a small class
// of its own. The last test evaluates and queries finished stacks through plain SomeFunction
// pointers.
TEST(WrapperStack, EveryCapabilitySetGetsExactlyItsLayers) {
  for (unsigned caps = 0; caps <= kAll; ++caps) {
    const std::shared_ptr<SomeFunction> inner(makeFakeModel(caps, {2.0, 3.0}));
    const auto stack = stackOver(inner);
    ASSERT_TRUE(offers<LIF>(*stack)) << caps;
    // Both sides are booleans, so a layer that appears without its bit fails just as a missing one
    // does.
    EXPECT_EQ((caps & kSmooth) != 0, offers<StaticallySmoothableFunction>(*stack)) << caps;
    EXPECT_EQ((caps & kHessian) != 0, offers<SomeFunctionHessian>(*stack)) << caps;
    EXPECT_EQ((caps & kErrors) != 0, offers<SomeFunctionWithErrorPrediction>(*stack)) << caps;
    EXPECT_EQ((caps & kTunable) != 0, offers<SomeFunctionTunableParameters>(*stack)) << caps;
    EXPECT_EQ((caps & kAlien) != 0, offers<AlienableFunction>(*stack)) << caps;
    EXPECT_EQ((caps & kDissolve) != 0, offers<DissolvableFunction>(*stack)) << caps;
    EXPECT_EQ((caps & kProbabilities) != 0, offers<ProbabilisticFunction>(*stack)) << caps;
    // No layer intercepts evaluation.
    double f[2];
    EXPECT_TRUE(stack->calc(kInside, 1, f, 1, nullptr, 0, GradientFMajor));
    EXPECT_EQ(2.0 * 0.5 + 2.0, f[0]);
  }
}

// Compares exact types, because a stack with the right layers in the wrong order would still
// answer the same interface casts. In FullStack the probabilistic layer is outermost and the
// smoothable one sits directly on LIF.
TEST(WrapperStack, LayersNestInTheFixedOrder) {
  using SmoothLIF = StaticallySmoothableFunctionWrapper<LIF>;
  using FullStack = ProbabilisticFunctionWrapper<
      DissolvableFunctionWrapper<AlienableFunctionWrapper<SomeFunctionTunableParametersWrapper<
          SomeFunctionWithSingleErrorPredictorWrapper<SomeFunctionHessianWrapper<SmoothLIF>>>>>>;
  const std::vector<std::pair<std::shared_ptr<SomeFunction>, const std::type_info*>> cases = {
      {std::make_shared<FakeModel<0>>(), &typeid(LIF)},
      {std::make_shared<FakeModel<kProbabilities>>(), &typeid(ProbabilisticFunctionWrapper<LIF>)},
      // The error-prediction layer lies inside the tunable one.
      {std::make_shared<FakeModel<kTunable | kErrors>>(),
       &typeid(SomeFunctionTunableParametersWrapper<SomeFunctionWithSingleErrorPredictorWrapper<LIF>>)},
      {std::make_shared<FakeModel<kAll>>(), &typeid(FullStack)},
      // Two error predictors: no error-prediction layer.
      {std::make_shared<FakeModel<kSmooth | kTunable | kAlien | kProbabilities | kErrors>>(std::make_shared<FakeLog>(),
                                                                                           FakeSettings{2}),
       &typeid(
           ProbabilisticFunctionWrapper<AlienableFunctionWrapper<SomeFunctionTunableParametersWrapper<SmoothLIF>>>)},
      // No error predictor at all: the bare limited function.
      {std::make_shared<FakeModel<kErrors>>(std::make_shared<FakeLog>(), FakeSettings{0}), &typeid(LIF)},
  };
  for (const auto& c : cases) {
    const auto stack = stackOver(c.first);
    // The stack is dereferenced because typeid of a polymorphic object yields its dynamic type.
    // The type_info objects are compared by value, as their addresses need not be unique.
    EXPECT_EQ(*c.second, typeid(*stack)) << typeid(*stack).name();
  }
}

TEST(WrapperStack, SharesItsArgumentsAndReleasesThemWhenDeleted) {
  auto log = std::make_shared<FakeLog>();
  auto inner = std::make_shared<FakeModel<kAll>>(log);
  Domain d;
  // These baselines are read before a stack exists and already include the test's own holders, so
  // the later checks look at differences.
  const long innerCount = inner.use_count();
  const long limitCount = d.limits[0].use_count();
  const int32_t formulaRefs = d.formula.storage.refCount->load();

  // Builds a fresh stack per call and deletes it through whatever pointer cast returns. That
  // pointer may address another subobject than the SomeFunction one, so this relies on virtual
  // destructors behind these interfaces; the counts must fall back to the baselines afterwards.
  const auto deleteThrough = [&](auto cast) {
    SomeFunction* stack = details::makeLimitedInputStack(inner, d.limits, d.formula, d.formula, d.categorical);
    EXPECT_EQ(innerCount + 1, inner.use_count());
    EXPECT_EQ(limitCount + 1, d.limits[0].use_count());
    // Formula and program both share the caller's buffer.
    EXPECT_EQ(formulaRefs + 2, d.formula.storage.refCount->load());
    const auto* lif = dynamic_cast<const LIF*>(stack);
    EXPECT_EQ(d.formula.data, lif->formula().data);
    delete cast(stack);
    EXPECT_EQ(innerCount, inner.use_count());
    EXPECT_EQ(limitCount, d.limits[0].use_count());
    EXPECT_EQ(formulaRefs, d.formula.storage.refCount->load());
  };
  deleteThrough([](SomeFunction* s) { return s; });
  deleteThrough([](SomeFunction* s) { return dynamic_cast<StaticallySmoothableFunction*>(s); });
  deleteThrough([](SomeFunction* s) { return dynamic_cast<SomeFunctionHessian*>(s); });
  deleteThrough([](SomeFunction* s) { return dynamic_cast<SomeFunctionTunableParameters*>(s); });

  // The stack held the last reference: the inner model goes with it.
  SomeFunction* last = details::makeLimitedInputStack(inner, d.limits, d.formula, d.formula, d.categorical);
  inner.reset();
  // The test's own pointer is gone, so the stack alone keeps the model alive. The log is held
  // separately and can still be read after the delete.
  EXPECT_EQ(1, log->alive);
  delete last;
  EXPECT_EQ(0, log->alive);
}

// A wrapped class that keeps two training samples.
class SampleKeeper : public FakeModel<0> {
 public:
  using FakeModel<0>::FakeModel;
  // Ordinary members: SampleKeeper derives from FakeModel<0> alone and does not itself offer
  // TrainingSampleExtractor, so the interface has to come from the wrapper around it.
  uint64_t trainingSamplesCount() const { return 2; }
  uint32_t trainingSampleFlags() const { return 0x5u; }
  Sample trainingSampleData(uint64_t index) const {
    Sample s;
    s.inputs = linalg::Matrix(1, 3, static_cast<double>(index));
    return s;
  }
};

TEST(TrainingSampleLayer, ForwardsToTheWrappedClass) {
  auto log = std::make_shared<FakeLog>();
  const SampleKeeper plain(log);
  EXPECT_FALSE(offers<TrainingSampleExtractor>(plain));
  const TrainingSampleExtractorWrapper<SampleKeeper> layered(log);
  // The upcast comes first so that dynamic_cast has to search from SomeFunction at run time, as a
  // caller holding only that base would.
  const auto* samples = dynamic_cast<const TrainingSampleExtractor*>(static_cast<const SomeFunction*>(&layered));
  ASSERT_TRUE(samples);
  EXPECT_EQ(2u, samples->trainingSamplesCount());
  EXPECT_EQ(0x5u, samples->trainingSampleFlags());
  EXPECT_EQ(1.0, samples->trainingSampleData(1).inputs(0, 2));
  // Around the probabilistic layer both interfaces answer.
  const TrainingSampleExtractorWrapper<ProbabilisticFunctionWrapper<SampleKeeper>> both(log);
  EXPECT_TRUE(offers<ProbabilisticFunction>(both));
  EXPECT_TRUE(offers<TrainingSampleExtractor>(both));
}

TEST(WrapperStack, InterfacePointersActOnTheWholeStack) {
  auto log = std::make_shared<FakeLog>();
  const auto full = stackOver(std::make_shared<FakeModel<kAll>>(log));
  const auto noProbabilities = stackOver(std::make_shared<FakeModel<kAll & ~kProbabilities>>(log));
  for (const SomeFunction* s : {full.get(), noProbabilities.get()}) {
    double f[2], g[6];
    EXPECT_TRUE(s->calc(kInside, 1, f, 1, g, 3, GradientFMajor));
    EXPECT_EQ(2.0 * 0.5 + 2.0, f[0]);
    EXPECT_EQ(2.0, g[0]);
    // f and g still hold the results of the successful call, so NaN in their last elements must
    // have been written by this failing one.
    EXPECT_FALSE(s->calc(kOutside, 1, f, 1, g, 3, GradientFMajor));
    EXPECT_TRUE(std::isnan(f[1]) && std::isnan(g[5]));
    EXPECT_EQ(42.0, s->variableInfo(SomeFunction::VariableCausality::Input, 0).values[0]);
    // A reference cast throws std::bad_cast when the layer is absent, so a missing interface
    // cannot turn into a null dereference.
    EXPECT_EQ(2, dynamic_cast<const SomeFunctionTunableParameters&>(*s).tunableParametersCount());
    EXPECT_EQ(5, dynamic_cast<const SomeFunctionHessian&>(*s).getHessianProperties());
  }
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv

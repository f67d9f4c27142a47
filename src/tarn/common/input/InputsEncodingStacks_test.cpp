// The wrapper stacks over the inputs-encoding wrapper: the six layers the inner model
// calls for (never the Hessian or tunable ones), forwarding, copies that follow their new
// inner models, training samples in raw inputs, and shares released on failure.

#include "tarn/common/layers/FakeModels.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/layers/TestVectors.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <set>
#include <typeindex>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
using IEW = InputsEncodingWrapper;
using Set = IEW::InputsEncodingParameters;
namespace ex = ::qv::toolbox::exception;

// A fake model that also keeps one training sample: encoded inputs (d0, d1, x1).
template <unsigned Caps>
class KeepingModel : public FakeModel<Caps>, public TrainingSampleExtractor {
 public:
  using FakeModel<Caps>::FakeModel;
  uint64_t trainingSamplesCount() const override { return 1; }
  uint32_t trainingSampleFlags() const override { return 2; }
  Sample trainingSampleData(uint64_t) const override {
    Sample s;
    s.inputs = mat(3, 3, {1, 0, 0.5, 0, 0, 1.5, 0, 1, -2});
    s.outputs = mat(3, 1, {1, 2, 3});
    return s;
  }
};

IEW::Parameters encoding() {
  Set dummy, plain;
  dummy.variables = ivec({0});
  dummy.type = Encoding::Dummy;
  dummy.mapping = mat(3, 3, {30, 0, 0, 10, 1, 0, 20, 0, 1});
  plain.variables = ivec({1});
  return {dummy, plain};
}

SomeFunction* wrap(const std::shared_ptr<SomeFunction>& inner) { return IEW::create(inner, encoding(), true); }

// Bits of the six layers, innermost first.
enum : unsigned { kS = 1, kE = 2, kA = 4, kD = 8, kT = 16, kP = 32 };

unsigned layersOf(const SomeFunction* f) {
  unsigned bits = 0;
  if (dynamic_cast<const StaticallySmoothableFunction*>(f)) bits |= kS;
  if (dynamic_cast<const SomeFunctionWithErrorPrediction*>(f)) bits |= kE;
  if (dynamic_cast<const AlienableFunction*>(f)) bits |= kA;
  if (dynamic_cast<const DissolvableFunction*>(f)) bits |= kD;
  if (dynamic_cast<const TrainingSampleExtractor*>(f)) bits |= kT;
  if (dynamic_cast<const ProbabilisticFunction*>(f)) bits |= kP;
  return bits;
}

// The capabilities of the inner model of the layer bits: those of the layers, and the
// Hessian and tunable interfaces as well.
constexpr unsigned capabilitiesOf(unsigned bits) {
  return unsigned(kHessian | kTunable) | ((bits & kS) ? kSmooth : 0u) | ((bits & kE) ? kErrors : 0u) |
         ((bits & kA) ? kAlien : 0u) | ((bits & kD) ? kDissolve : 0u) | ((bits & kP) ? kProbabilities : 0u);
}

// The layer bits with kT of index i < 32 of the other five layers: kP moved down to kT's
// place.
constexpr unsigned keepingBits(unsigned i) { return kT | (i & (kT - 1)) | ((i & kT) << 1); }
constexpr unsigned keepingIndex(unsigned bits) { return (bits & (kT - 1)) | ((bits & kP) >> 1); }

// The inner models that keep a sample are this file's own class, one per set of the
// other five layers.
template <unsigned... Index>
SomeFunction* makeKeeping(unsigned bits, std::integer_sequence<unsigned, Index...>) {
  using Maker = SomeFunction* (*)();
  static const Maker makers[] = {
      []() -> SomeFunction* { return new KeepingModel<capabilitiesOf(keepingBits(Index))>(); }...};
  return makers[keepingIndex(bits)]();
}

// The inner model of the layer bits; the fake models without samples come from their
// runtime factory.
SomeFunction* makeInner(unsigned bits) {
  if ((bits & kT) == 0) return makeFakeModel(capabilitiesOf(bits), {2.0, 3.0});
  return makeKeeping(bits, std::make_integer_sequence<unsigned, 32>());
}

TEST(InputsEncodingStacks, EveryCombinationGetsItsOwnLayers) {
  std::set<std::type_index> types;
  for (unsigned bits = 0; bits < 64; ++bits) {
    const std::shared_ptr<SomeFunction> inner(makeInner(bits));
    const std::unique_ptr<SomeFunction> f(wrap(inner));
    EXPECT_EQ(bits, layersOf(f.get())) << bits;
    EXPECT_EQ(nullptr, dynamic_cast<const SomeFunctionHessian*>(f.get()));
    EXPECT_EQ(nullptr, dynamic_cast<const SomeFunctionTunableParameters*>(f.get()));
    types.insert(typeid(*f));
  }
  EXPECT_EQ(64u, types.size());
  const std::unique_ptr<SomeFunction> bare(wrap(std::make_shared<FakeModel<kHessian | kTunable>>()));
  EXPECT_EQ(typeid(IEW), typeid(*bare));
  using Full =
      ProbabilisticFunctionWrapper<TrainingSampleExtractorWrapper<DissolvableFunctionWrapper<AlienableFunctionWrapper<
          SomeFunctionWithSingleErrorPredictorWrapper<StaticallySmoothableFunctionWrapper<IEW>>>>>>;
  const std::unique_ptr<SomeFunction> full(wrap(std::make_shared<KeepingModel<kAll>>()));
  EXPECT_EQ(typeid(Full), typeid(*full));

  for (const uint64_t predictors : {0u, 2u}) {
    FakeSettings s;
    s.predictors = predictors;
    const std::unique_ptr<SomeFunction> f(wrap(std::make_shared<FakeModel<kAll>>(std::make_shared<FakeLog>(), s)));
    EXPECT_EQ(kS | kA | kD | kP, layersOf(f.get()));
  }
}

TEST(InputsEncodingStacks, LayersAnswerThroughTheClass) {
  auto log = std::make_shared<FakeLog>();
  const std::unique_ptr<SomeFunction> f(wrap(std::make_shared<KeepingModel<kAll>>(log)));
  const auto& errors = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*f);
  EXPECT_EQ(1u, errors.size());
  EXPECT_EQ(&errors.getErrorPredictor(0), &errors.getErrorPredictor(5));
  EXPECT_EQ(2, errors.getErrorPredictor(0).sizeF());
  EXPECT_EQ(2, errors.getErrorPredictor(0).sizeX());
  const double x[] = {20, 1};
  double e[2];
  errors.getErrorPredictor(0).calc(x, 1, e, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(1.0, e[1]);

  const auto& probabilities = dynamic_cast<const ProbabilisticFunction&>(*f);
  double p[5];
  probabilities.estimateProbabilities(x, 1, p, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(4, log->lastProbabilitySlot);
  probabilities.estimateProbabilities(1, x, 1, p, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(3, log->lastProbabilitySlot);
  EXPECT_EQ(3, probabilities.sizeP(1));

  // The kept sample in raw inputs; the flags say that it was encoded.
  const auto& samples = dynamic_cast<const TrainingSampleExtractor&>(*f);
  EXPECT_EQ(1u, samples.trainingSamplesCount());
  EXPECT_EQ(3u, samples.trainingSampleFlags());
  const Sample s = samples.trainingSampleData(0);
  ASSERT_EQ(2, s.inputs.cols);
  const double raw[3][2] = {{10, 0.5}, {30, 1.5}, {20, -2}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_EQ(raw[i][j], s.inputs(i, j));
  EXPECT_EQ(3.0, s.outputs(2, 0));

  const auto parts = dynamic_cast<const DissolvableFunction&>(*f).decomposeModelOutputs({1, 0}, false);
  ASSERT_EQ(2u, parts.size());
  for (const auto& part : parts) {
    EXPECT_NE(nullptr, dynamic_cast<const IEW*>(part.get()));
    EXPECT_EQ(nullptr, dynamic_cast<const DissolvableFunction*>(part.get()));
  }
  const std::unique_ptr<SomeFunction> bare(wrap(std::make_shared<FakeModel<0>>()));
  EXPECT_THROW(dynamic_cast<const IEW&>(*bare).decomposeModelOutputs({0}, false), ex::FeatureNotSupported);
  EXPECT_THROW(dynamic_cast<const IEW&>(*bare).trainingSampleData(0), ex::FeatureNotSupported);
  EXPECT_EQ(0u, dynamic_cast<const IEW&>(*bare).trainingSampleFlags());
}

TEST(InputsEncodingStacks, CopiesFollowTheirNewInnerModels) {
  auto log = std::make_shared<FakeLog>();
  const std::unique_ptr<SomeFunction> f(wrap(std::make_shared<FakeModel<kAll>>(log)));
  const auto& smoothable = dynamic_cast<const StaticallySmoothableFunction&>(*f);
  EXPECT_THROW(smoothable.createSmoothClone(mat(3, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}), true), ex::WrongArgumentException);
  EXPECT_EQ(0, log->smoothCalls);
  const std::unique_ptr<SomeFunction> smooth(smoothable.createSmoothClone(mat(1, 1, {0.5}), true));
  EXPECT_TRUE(dynamic_cast<const StaticallySmoothableFunction&>(*smooth).isSmoothed());
  const std::unique_ptr<SomeFunction> stripped(smoothable.stripSmoothingInterface());
  EXPECT_EQ(kE | kA | kD | kP, layersOf(stripped.get()));
  const std::unique_ptr<SomeFunction> plain(
      dynamic_cast<const SomeFunctionWithErrorPrediction&>(*f).removeErrorPrediction());
  EXPECT_EQ(kS | kA | kD | kP, layersOf(plain.get()));
  const std::unique_ptr<SomeFunction> copy(f->clone());
  EXPECT_EQ(layersOf(f.get()), layersOf(copy.get()));

  FakeSettings refusing;
  refusing.refuseCopies = true;
  const auto inner = std::make_shared<FakeModel<kErrors>>(log, refusing);
  const std::unique_ptr<SomeFunction> g(wrap(inner));
  const std::unique_ptr<SomeFunction> same(
      dynamic_cast<const SomeFunctionWithErrorPrediction&>(*g).removeErrorPrediction());
  EXPECT_EQ(unsigned(kE), layersOf(same.get()));
  EXPECT_EQ(inner, dynamic_cast<const IEW&>(*same).innerModel());

  // A constructor that refuses the sets leaves the inner model's share count as it was.
  const long uses = inner.use_count();
  IEW::Parameters wide = encoding();
  wide.push_back(wide[1]);
  wide.back().variables = ivec({2});
  EXPECT_THROW(IEW::create(inner, wide, true), ex::WrongArgumentException);
  EXPECT_EQ(uses, inner.use_count());
  delete dynamic_cast<StaticallySmoothableFunction*>(smooth->clone());
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv

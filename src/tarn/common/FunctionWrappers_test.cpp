// The wrapper stacks over the limited-input function: the probe chooses exactly the layers
// of the inner model's interfaces, the layers forward to the limited function, and stacks
// share and release what they are built from.

#include "tarn/common/TestVectors.h"
#include "tarn/common/FakeModels.h"
#include "tarn/common/FunctionWrappers.h"
#include "tarn/common/LimitedInputFunction.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <typeinfo>
#include <utility>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
using LIF = LimitedInputFunction;
namespace ex = ::qv::toolbox::exception;

// NaN compares unequal even to itself, so results are tested with std::isnan and this constant
// serves only as input.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The domain of every stack here: the box 0 <= x0 <= 1 (other inputs free).
LIF::Limits unitBox() {
  // Infinite bounds leave x1 and x2 unrestricted, so x0 alone decides whether a point is in the
  // domain.
  const double inf = std::numeric_limits<double>::infinity();
  return {std::shared_ptr<model_domain::InputLimit>(
      model_domain::InputLimit::createBox(vec({0.0, -inf, -inf}), vec({1.0, inf, inf})))};
}

// With the default parameters (2, 3) the fake model gives f0 = 3 and f1 = 7 here.
const double kInside[3] = {0.5, 2.0, 3.0};
// Differs from kInside in x0 alone; 5 lies beyond the upper bound of 1.
const double kOutside[3] = {5.0, 2.0, 3.0};

// The arguments a stack is built from. Tests that compare reference counts or limit pointers keep
// a Domain of their own; the others let the default argument make one.
struct Domain {
  LIF::Limits limits = unitBox();
  linalg::IndexVector formula = ivec({0});
  linalg::IndexVector categorical;
};

// Takes the route under test, where the layers are chosen from the inner model. The factory
// returns a raw pointer that the caller must own. The formula is passed twice, as formula and as
// program.
std::unique_ptr<SomeFunction> stackOver(const std::shared_ptr<SomeFunction>& inner, const Domain& d = Domain()) {
  return std::unique_ptr<SomeFunction>(
      details::makeLimitedInputStack(inner, d.limits, d.formula, d.formula, d.categorical));
}

// A stack of exactly the layers Stack over the limited function, whatever the inner model.
template <class Stack>
std::unique_ptr<Stack> directStack(const std::shared_ptr<SomeFunction>& inner, const Domain& d = Domain()) {
  // Goes past the probe, so a layer can be put over an inner model that lacks the matching
  // interface.
  return std::make_unique<Stack>(inner, d.limits, d.formula, d.formula, d.categorical);
}

// The pointer form of dynamic_cast gives null on failure, where the reference form would throw.
template <class I>
bool offers(const SomeFunction& f) {
  return dynamic_cast<const I*>(&f) != nullptr;
}

// Compares bit and interface as equal booleans, so a missing layer and a surplus layer both fail.
template <unsigned Caps>
void checkProbedStack() {
  auto inner = std::make_shared<FakeModel<Caps>>();
  const auto stack = stackOver(inner);
  // A failed ASSERT leaves this function only; the remaining capability sets are still checked.
  ASSERT_TRUE(offers<LIF>(*stack)) << Caps;
  EXPECT_EQ((Caps & kSmooth) != 0, offers<StaticallySmoothableFunction>(*stack)) << Caps;
  EXPECT_EQ((Caps & kHessian) != 0, offers<SomeFunctionHessian>(*stack)) << Caps;
  EXPECT_EQ((Caps & kErrors) != 0, offers<SomeFunctionWithErrorPrediction>(*stack)) << Caps;
  EXPECT_EQ((Caps & kTunable) != 0, offers<SomeFunctionTunableParameters>(*stack)) << Caps;
  EXPECT_EQ((Caps & kAlien) != 0, offers<AlienableFunction>(*stack)) << Caps;
  EXPECT_EQ((Caps & kDissolve) != 0, offers<DissolvableFunction>(*stack)) << Caps;
  EXPECT_EQ((Caps & kProbabilities) != 0, offers<ProbabilisticFunction>(*stack)) << Caps;
  // No layer intercepts evaluation.
  double f[2];
  EXPECT_TRUE(stack->calc(kInside, 1, f, 1, nullptr, 0, GradientFMajor));
  // The fake's f0 with parameters (2, 3): 2 * 0.5 + 2 = 3, exact in binary, so plain equality is
  // enough.
  EXPECT_EQ(2.0 * 0.5 + 2.0, f[0]);
}

// The fold over the comma operator calls the check for each set in ascending order.
template <unsigned... Caps>
void checkEveryProbedStack(std::integer_sequence<unsigned, Caps...>) {
  (checkProbedStack<Caps>(), ...);
}

TEST(WrapperStack, EveryCapabilitySetGetsExactlyItsLayers) {
  // 128 is kAll + 1, one call for each mask from 0 to 127.
  checkEveryProbedStack(std::make_integer_sequence<unsigned, 128>());
}

// Compares exact types, because an interface check would accept the layers in whatever order they
// were nested.
TEST(WrapperStack, LayersNestInTheFixedOrder) {
  using SmoothLIF = StaticallySmoothableFunctionWrapper<LIF>;
  using FullStack = ProbabilisticFunctionWrapper<
      DissolvableFunctionWrapper<AlienableFunctionWrapper<SomeFunctionTunableParametersWrapper<
          SomeFunctionWithSingleErrorPredictorWrapper<SomeFunctionHessianWrapper<SmoothLIF>>>>>>;
  // Each inner model is paired with the type expected for its stack; type_info objects have static
  // lifetime, so keeping their addresses is fine.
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
    // Applied to a polymorphic object, typeid gives the dynamic type, here the outermost wrapper
    // with its whole nesting. The name is printed on failure to show what was built.
    EXPECT_EQ(*c.second, typeid(*stack)) << typeid(*stack).name();
  }
}

TEST(WrapperStack, SharesItsArgumentsAndReleasesThemWhenDeleted) {
  auto log = std::make_shared<FakeLog>();
  auto inner = std::make_shared<FakeModel<kAll>>(log);
  Domain d;
  // The counts are taken as a baseline and later compared by difference, so the test does not
  // depend on how many owners exist at the start.
  const long innerCount = inner.use_count();
  const long limitCount = d.limits[0].use_count();
  const int32_t formulaRefs = d.formula.storage.refCount->load();

  // Builds a stack, checks what it shares, deletes it through the pointer that cast returns and
  // checks that the counts are back. The stack must be raw here, since a unique_ptr would delete
  // it through SomeFunction.
  const auto deleteThrough = [&](auto cast) {
    SomeFunction* stack = details::makeLimitedInputStack(inner, d.limits, d.formula, d.formula, d.categorical);
    EXPECT_EQ(innerCount + 1, inner.use_count());
    EXPECT_EQ(limitCount + 1, d.limits[0].use_count());
    // Formula and program both share the caller's buffer.
    EXPECT_EQ(formulaRefs + 2, d.formula.storage.refCount->load());
    const auto* lif = dynamic_cast<const LIF*>(stack);
    // Equal addresses show that the formula is shared, which equal contents would not.
    EXPECT_EQ(d.formula.data, lif->formula().data);
    // An interface pointer may have another address than the SomeFunction pointer. Deleting
    // through it needs a virtual destructor in that interface, or the references would not be
    // given back.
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
  // Drops the test's own reference. The model stays alive only through the stack, which the two
  // counts around the delete show.
  inner.reset();
  EXPECT_EQ(1, log->alive);
  delete last;
  EXPECT_EQ(0, log->alive);
}

// Runs accepted and refused factor matrices through the layer and uses the fake's smoothCalls to
// see whether the inner model was asked.
TEST(SmoothingLayer, ValidatesFactorsBeforeAskingTheInnerModel) {
  auto log = std::make_shared<FakeLog>();
  const auto stack = stackOver(std::make_shared<FakeModel<kSmooth>>(log));
  auto& smooth = dynamic_cast<StaticallySmoothableFunction&>(*stack);
  EXPECT_FALSE(smooth.isSmoothed());

  struct Case {
    // For the fake's 2 outputs and 3 inputs a full matrix is 2-by-3 when outputMajor is set and
    // 3-by-2 when it is not. Either dimension may also be 1.
    int64_t rows, cols;
    double value;
    bool outputMajor;
    const char* message;  // null: accepted
  };
  const Case cases[] = {
      {1, 1, 0.5, true, nullptr},
      {2, 3, 0.0, true, nullptr},   // outputs by inputs
      {3, 2, 1.0, false, nullptr},  // inputs by outputs
      // The shared check of the model base refuses NaN factors too.
      {1, 1, kNaN, true, "Invalid value of smoothing factor (0, 0, output-major): "},
      {3, 2, 0.5, true, "3-by-2 is invalid dimensionality of smoothing factors: (1 or 2)-by-(1 or 3) expected"},
      {2, 3, 0.5, false, "2-by-3 is invalid dimensionality of smoothing factors: (1 or 3)-by-(1 or 2) expected"},
      {1, 1, 1.5, true,
       "Invalid value of smoothing factor (0, 0, output-major): 1.5 (value in range [0 ... 1] expected)"},
  };
  for (const Case& c : cases) {
    // The log is shared by all cases, so each one compares against the count it started with.
    const int before = log->smoothCalls;
    const linalg::Matrix factors(c.rows, c.cols, c.value);
    if (c.message) {
      try {
        smooth.createSmoothClone(factors, c.outputMajor);
        // Reached only if nothing was thrown; a refusal jumps past it to the handler.
        ADD_FAILURE() << c.message;
      } catch (const ex::WrongArgumentException& e) {
        const std::string message = ex::attachedOrEmpty<ex::TagMessage>(e);
        // Only the beginning is compared. The first NaN case gives no more than the start of its
        // message, so the printed form of NaN is left open.
        EXPECT_EQ(c.message, message.substr(0, std::string(c.message).size()));
      }
      // An unchanged count shows that the factors were refused before the inner model was called.
      EXPECT_EQ(before, log->smoothCalls);
    } else {
      std::unique_ptr<SomeFunction> smoothed(smooth.createSmoothClone(factors, c.outputMajor));
      ASSERT_TRUE(smoothed) << c.rows << "x" << c.cols;
      EXPECT_EQ(before + 1, log->smoothCalls);
      // The flag is set by the fake's smoothed copy, so a true answer shows that the new stack
      // stands on that copy and not on the old model.
      EXPECT_TRUE(dynamic_cast<StaticallySmoothableFunction&>(*smoothed).isSmoothed());
    }
  }

  // The copy without the interface has no smoothing layer.
  std::unique_ptr<SomeFunction> stripped(smooth.stripSmoothingInterface());
  ASSERT_TRUE(stripped);
  EXPECT_FALSE(offers<StaticallySmoothableFunction>(*stripped));
  // Stripping removes the layer but not the domain: the result is still a limited function.
  EXPECT_TRUE(offers<LIF>(*stripped));

  // An inner model that makes no smoothed copy: null, after the check.
  const auto refusing = stackOver(std::make_shared<FakeModel<kSmooth>>(log, FakeSettings{1, 1, false, true}));
  // The factor is valid, so null can only stem from the inner model, whose settings refuse copies.
  EXPECT_EQ(nullptr,
            dynamic_cast<StaticallySmoothableFunction&>(*refusing).createSmoothClone(linalg::Matrix(1, 1, 0.5), true));
}

TEST(SmoothingLayer, TheSmoothedStackFollowsTheNewInnerModel) {
  // The smoothed copy of this inner model offers error prediction too; the old stack does
  // not (two predictors), the new one neither: layers come from the new inner model.
  const auto stack = stackOver(std::make_shared<FakeModel<kSmooth | kHessian>>());
  std::unique_ptr<SomeFunction> smoothed(
      dynamic_cast<StaticallySmoothableFunction&>(*stack).createSmoothClone(linalg::Matrix(1, 1, 0.5), true));
  // The fake's smoothed copy keeps its interfaces, so the new stack has the smoothing and the
  // Hessian layer again.
  EXPECT_EQ(typeid(SomeFunctionHessianWrapper<StaticallySmoothableFunctionWrapper<LIF>>), typeid(*smoothed));
  const auto* lif = dynamic_cast<const LIF*>(smoothed.get());
  // Pointer equality: the new stack uses the same limit object, not an equal copy.
  EXPECT_EQ(dynamic_cast<const LIF&>(*stack).limits()[0], lif->limits()[0]);
}

TEST(HessianLayer, ForwardsEverywhereAndFillsNaNWithoutTheInnerInterface) {
  auto log = std::make_shared<FakeLog>();
  const auto stack = stackOver(std::make_shared<FakeModel<kHessian>>(log));
  auto& hessian = dynamic_cast<SomeFunctionHessian&>(*stack);
  EXPECT_EQ(5, hessian.getHessianProperties());
  // Two outputs with one 3-by-3 block each, packed with a block stride of 9 and a row stride of 3.
  double h[2 * 9];
  hessian.calculateHessian(HessianFull, kOutside, 1, h, 9, 3);
  EXPECT_EQ(1, log->hessianCalls);
  // Index 14 is block 1, row 1, column 2, which the fake fills with 100 + 10 + 2.
  EXPECT_EQ(112.0, h[9 + 3 + 2]) << "the inner model's Hessian, also outside the domain";

  // The layer over an inner model without the interface: NaN where the mode says, the
  // rest untouched, and the point is not read.
  const auto bare = directStack<SomeFunctionHessianWrapper<LIF>>(std::make_shared<FakeModel<0>>(log));
  EXPECT_EQ(0, bare->getHessianProperties());
  double lower[2 * 9];
  // -1 marks entries that were not written, so the upper triangle can be told from the NaN values.
  std::fill(lower, lower + 18, -1.0);
  bare->calculateHessian(HessianLower, nullptr, 1, lower, 9, 3);
  // HessianLower includes the diagonal: in each block the six entries with c <= r are NaN and the
  // other three keep -1.
  for (int i = 0; i < 2; ++i)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(c <= r, std::isnan(lower[i * 9 + r * 3 + c])) << i << r << c;
  // Over the same kind of inner model the probe leaves the layer out, so the NaN answer belongs to
  // stacks built directly.
  EXPECT_FALSE(offers<SomeFunctionHessian>(*stackOver(std::make_shared<FakeModel<0>>(log))));
}

TEST(ErrorPredictorLayer, OnePredictorAnsweringThroughTheLimitedFunction) {
  // The flag gives the fake two estimates, 0 gives it one, so both sizes of the predictor are
  // covered.
  for (const int flags : {ErrorPredictorInfo::kPerOutputEstimates, 0}) {
    auto log = std::make_shared<FakeLog>();
    auto inner = std::make_shared<FakeModel<kErrors>>(log, FakeSettings{1, flags});
    const auto stack = stackOver(inner);
    const auto& errors = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*stack);
    EXPECT_EQ(1u, errors.size());
    const SomeErrorPredictor& p = errors.getErrorPredictor(0);
    // The index is not used: the layer has a single predictor and hands out the same object for
    // whatever number is asked, unlike the fake, which throws past its last one.
    EXPECT_EQ(&p, &errors.getErrorPredictor(1));
    EXPECT_EQ(&p, &errors.getErrorPredictor(1000));
    // The predictor must be its own info object. Both sides are compared as ErrorPredictorInfo
    // addresses, since another base may lie at a different offset.
    EXPECT_EQ(static_cast<const void*>(&p.info()),
              static_cast<const void*>(dynamic_cast<const ErrorPredictorInfo*>(&p)));
    const ErrorPredictorInfo& innerInfo = inner->getErrorPredictor(0).info();
    // Comparing addresses shows that the inner string itself is returned and not a copy.
    EXPECT_EQ(&innerInfo.name(), &p.info().name());
    EXPECT_EQ(innerInfo.description(), p.info().description());
    EXPECT_EQ(flags, p.info().flags());
    EXPECT_EQ(3, p.sizeX());
    const int64_t n = flags ? 2 : 1;
    EXPECT_EQ(n, p.sizeF());

    double e[2] = {-1.0, -1.0};
    double g[6];
    p.calc(kInside, 1, e, 1, g, 3, GradientFMajor);
    EXPECT_EQ(0.5, e[0]);
    // One call of the layer makes exactly one call of the inner predictor.
    EXPECT_EQ(1, log->predictorCalls);
    std::fill(e, e + 2, -1.0);
    std::fill(g, g + 6, -1.0);
    p.calc(kOutside, 1, e, 1, g, 3, GradientFMajor);
    // The count stays at 1: outside the domain the inner predictor is not asked and the NaN values
    // come from the stack.
    EXPECT_EQ(1, log->predictorCalls);
    // With a single estimate e[1] keeps -1, so a write past sizeF() would be noticed.
    for (int64_t k = 0; k < 2; ++k) EXPECT_EQ(k < n, std::isnan(e[k])) << "only " << n << " estimates are written";
    // The gradient has three entries per estimate: all six are NaN with two estimates, only the
    // first three with one.
    for (int64_t k = 0; k < 6; ++k) EXPECT_EQ(k < 3 * n, std::isnan(g[k]));
    // Both destinations may be null, even outside the domain; the point may not, as the next line
    // checks.
    p.calc(kOutside, 1, nullptr, 1, nullptr, 0, GradientFMajor);
    EXPECT_THROW(p.calc(nullptr, 1, e, 1, nullptr, 0, GradientFMajor), ex::NullPointerException);
  }
}

TEST(ErrorPredictorLayer, RemovingErrorPredictionRebuildsTheStack) {
  auto log = std::make_shared<FakeLog>();
  const auto stack = stackOver(std::make_shared<FakeModel<kErrors | kTunable>>(log));
  std::unique_ptr<SomeFunction> removed(
      dynamic_cast<const SomeFunctionWithErrorPrediction&>(*stack).removeErrorPrediction());
  // The new stack is probed afresh, so the error layer is gone while the tunable one remains.
  EXPECT_EQ(typeid(SomeFunctionTunableParametersWrapper<LIF>), typeid(*removed));

  // No copy from the inner model: a new stack over the same inner model, with the layer.
  auto inner = std::make_shared<FakeModel<kErrors>>(log, FakeSettings{1, 1, false, true});
  const auto refusing = stackOver(inner);
  std::unique_ptr<SomeFunction> same(
      dynamic_cast<const SomeFunctionWithErrorPrediction&>(*refusing).removeErrorPrediction());
  ASSERT_TRUE(same);
  EXPECT_TRUE(offers<SomeFunctionWithErrorPrediction>(*same));
  // The rebuilt stack refers to the very same inner model, so its error prediction is still
  // offered.
  EXPECT_EQ(inner, dynamic_cast<const LIF&>(*same).innerModel());

  // Without the inner interface the members of the limited function refuse.
  const auto bare = directStack<SomeFunctionWithSingleErrorPredictorWrapper<LIF>>(std::make_shared<FakeModel<0>>(log));
  try {
    // A layer can be built over a model without predictors, but asking its info for a name must
    // end in an exception.
    bare->getErrorPredictor(0).info().name();
    ADD_FAILURE();
  } catch (const ex::WrongUsageException& e) {
    EXPECT_EQ("This model does not support accuracy evaluation.", ex::attachedOrEmpty<ex::TagMessage>(e));
  }
}

// Collects the blocks a Jacobian delivers.
struct BlockRecorder : linalg::SparseBlockMatrixCallback {
  // The entries row by row and without padding, whatever leading dimension the block came with.
  std::vector<double> values;
  // Counts blocks and single elements alike, so zero means that nothing at all was delivered.
  int blocks = 0;
  // The Jacobian here has one row for each of the two outputs and one column for each of the two
  // parameters.
  int64_t rows() override { return 2; }
  int64_t cols() override { return 2; }
  void processBlock(int64_t, int64_t, int64_t r, int64_t c, const double* data, int64_t ld) override {
    ++blocks;
    for (int64_t i = 0; i < r; ++i)
      for (int64_t j = 0; j < c; ++j) values.push_back(data[i * ld + j]);
  }
  void processElement(int64_t, int64_t, double) override { ++blocks; }
};

TEST(TunableLayer, ReadsAndWritesTheInnerModelsParameters) {
  auto inner = std::make_shared<FakeModel<kTunable>>();
  const auto stack = stackOver(inner);
  // A second stack over the same inner model, used below to observe a write made through the
  // first.
  const auto other = stackOver(inner);
  auto& tunable = dynamic_cast<SomeFunctionTunableParameters&>(*stack);
  EXPECT_EQ(2, tunable.tunableParametersCount());
  // Sized for two parameters at stride 3; the -1 entries show that the gaps are not written.
  double strided[6] = {-1, -1, -1, -1, -1, -1};
  tunable.readAllParameters(strided, 3);
  EXPECT_EQ((std::vector<double>{2, -1, -1, 3, -1, -1}), std::vector<double>(strided, strided + 6));

  double before[2];
  stack->calc(kInside, 1, before, 1, nullptr, 0, GradientFMajor);
  // Writing back the current values must leave the results as they are.
  const double same[2] = {2.0, 3.0};
  tunable.writeAllParameters(same, 1);
  double after[2];
  stack->calc(kInside, 1, after, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(before[0], after[0]);
  const double changed[2] = {-4.0, 0.25};
  tunable.writeAllParameters(changed, 1);
  // Evaluated through the other stack, which proves that parameters live in the inner model and
  // are not cached in a layer.
  other->calc(kInside, 1, after, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(-4.0 * 0.5 + 2.0, after[0]) << "a stack sharing the inner model sees the write";
  // f1 = 0.5 * 2 + 0.25 + 3 = 4.25, so the second parameter has arrived as well.
  EXPECT_EQ(0.5 * 2.0 + 0.25 + 3.0, after[1]);

  for (const double* x : {kInside, kOutside}) {
    BlockRecorder r;
    tunable.calculateParametersJacobian(x, 1, r, GradientFMajor, nullptr, 0);
    // At kOutside the block is 5, 0, 0, 1: the layer forwards without a domain check, unlike
    // evaluation, which gives NaN there.
    EXPECT_EQ((std::vector<double>{x[0], 0, 0, 1}), r.values) << "no NaN outside the domain";
  }

  // The layer over an inner model without the interface does nothing.
  const auto bare = directStack<SomeFunctionTunableParametersWrapper<LIF>>(std::make_shared<FakeModel<0>>());
  EXPECT_EQ(0, bare->tunableParametersCount());
  double untouched[2] = {-1, -1};
  bare->readAllParameters(untouched, 1);
  EXPECT_EQ(-1, untouched[0]);
  // With no parameters to write, the source values are ignored.
  bare->writeAllParameters(changed, 1);
  BlockRecorder none;
  // The null point is allowed because nothing is evaluated.
  bare->calculateParametersJacobian(nullptr, 1, none, GradientFMajor, nullptr, 0);
  EXPECT_EQ(0, none.blocks);
}

TEST(DissolvableLayer, PartsComeBackInStacksOfTheirOwn) {
  auto log = std::make_shared<FakeLog>();
  const auto stack = stackOver(std::make_shared<FakeModel<kDissolve | kHessian>>(log));
  const auto& dissolvable = dynamic_cast<const DissolvableFunction&>(*stack);
  // No output, repeated outputs and an index the model does not have; the layer has to pass each
  // list on without judging it.
  const std::vector<std::vector<int64_t>> requests = {{}, {1, 0, 1}, {7}};
  for (const auto& outputs : requests) {
    for (const bool grouped : {false, true}) {
      const auto parts = dissolvable.decomposeModelOutputs(outputs, grouped);
      // Equal including order and duplicates, so the layer neither sorts nor filters the request.
      EXPECT_EQ(outputs, log->lastDecomposeOutputs);
      EXPECT_EQ(grouped, log->lastDecomposeGrouped);
      // A grouped request yields one part even for the empty list, where the ungrouped one yields
      // none.
      EXPECT_EQ(grouped ? 1u : outputs.size(), parts.size());
      for (const auto& part : parts) {
        // The fake's parts keep kHessian and lose kDissolve, and each part's stack is chosen by
        // probing that part and not the whole model.
        EXPECT_EQ(typeid(SomeFunctionHessianWrapper<LIF>), typeid(*part)) << "a part without the interface";
        EXPECT_EQ(dynamic_cast<const LIF&>(*stack).limits()[0], dynamic_cast<const LIF&>(*part).limits()[0]);
      }
    }
  }
  const auto bare = directStack<DissolvableFunctionWrapper<LIF>>(std::make_shared<FakeModel<0>>(log));
  // There is no neutral answer to a decomposition, so this layer throws where others report zero
  // or do nothing.
  EXPECT_THROW(bare->decomposeModelOutputs({0}, false), ex::FeatureNotSupported);
}

TEST(ProbabilisticLayer, ForwardsIndicesAndFillsNaNOutside) {
  auto log = std::make_shared<FakeLog>();
  const auto stack = stackOver(std::make_shared<FakeModel<kProbabilities>>(log));
  const auto& prob = dynamic_cast<const ProbabilisticFunction&>(*stack);
  // The model has outputs 0 and 1 only; 9 and -3 show that the layer passes the index on
  // unchecked. For -3 the fake answers -1.
  for (const int64_t o : {0, 1, 9, -3}) {
    EXPECT_EQ(o + 2, prob.sizeP(o));
    EXPECT_EQ("class " + std::to_string(o), prob.getOutputEncoding(o).at(o));
  }
  // Two classes for output 0 and three for output 1.
  EXPECT_EQ(5, prob.totalSizeP());

  double p[5];
  prob.estimateProbabilities(1, kInside, 1, p, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(3, log->lastProbabilitySlot);
  EXPECT_EQ(1, log->lastProbabilityOutput);
  // Written as the product the fake computes, so the doubles match exactly; a literal 0.3 would
  // not be equal.
  EXPECT_EQ(0.1 * 3, p[2]);
  prob.estimateProbabilities(kInside, 1, p, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(4, log->lastProbabilitySlot);
  const int calls = log->probabilityCalls;
  prob.estimateProbabilities(kInside, 1, nullptr, 1, nullptr, 0, GradientFMajor);
  prob.estimateProbabilities(0, kInside, 1, nullptr, 1, nullptr, 0, GradientFMajor);
  // With neither values nor gradients wanted, both overloads return without reaching the inner
  // model. The fake would have counted the calls, as it records before looking at p.
  EXPECT_EQ(calls, log->probabilityCalls);

  // Outside: sizeP of the output (or totalSizeP) NaN values and gradient rows.
  double q[6] = {-1, -1, -1, -1, -1, -1};
  double dq[6 * 3];
  std::fill(dq, dq + 18, -1.0);
  // Output 0 has two classes, so q gets 2 NaN values and dq 2 rows of 3; the loops below check
  // that the rest keeps -1.
  prob.estimateProbabilities(0, kOutside, 1, q, 1, dq, 3, GradientFMajor);
  EXPECT_EQ(calls, log->probabilityCalls);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(k < 2, std::isnan(q[k]));
  for (int k = 0; k < 18; ++k) EXPECT_EQ(k < 6, std::isnan(dq[k]));
  // For the whole model in the other order the gradient is 3 rows, one per input, of 5 classes,
  // hence the leading dimension of 5.
  prob.estimateProbabilities(kOutside, 1, q, 1, dq, 5, GradientXMajor);
  for (int k = 0; k < 5; ++k) EXPECT_TRUE(std::isnan(q[k]));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 5; ++c) EXPECT_TRUE(std::isnan(dq[r * 5 + c]));

  const auto bare = directStack<ProbabilisticFunctionWrapper<LIF>>(std::make_shared<FakeModel<0>>(log));
  // Without the inner interface the sizes are zero and the encoding is empty; only the estimate
  // itself is refused.
  EXPECT_EQ(0, bare->sizeP(0));
  EXPECT_EQ(0, bare->totalSizeP());
  EXPECT_TRUE(bare->getOutputEncoding(0).empty());
  try {
    bare->estimateProbabilities(kInside, 1, p, 1, nullptr, 0, GradientFMajor);
    ADD_FAILURE();
  } catch (const ex::WrongUsageException& e) {
    EXPECT_EQ("The model does not support probability estimation", ex::attachedOrEmpty<ex::TagMessage>(e));
  }
  // The null point is reported before the missing support, so the exception type differs from the
  // call above.
  EXPECT_THROW(bare->estimateProbabilities(nullptr, 1, p, 1, nullptr, 0, GradientFMajor), ex::NullPointerException);
}

// Records what a model writes through the C# generator; nested classes go to child.
class RecordingGenerator : public AlienCodeGenerator {
 public:
  // The language can be changed so that a test can present a generator the limited function must
  // refuse.
  explicit RecordingGenerator(int lang = kCSharp) : language_(lang) {}
  // Descriptions, nested classes and methods in the order they were written, which lets two
  // exports be compared as a whole.
  std::vector<std::string> log;
  // Owned here, so the address handed to the inner model stays valid for comparison after the
  // export. A further nested class would replace it.
  std::unique_ptr<RecordingGenerator> child;

  const std::string& className() const override { return name_; }
  int language() const override { return language_; }
  bool isFeatureEnabled(int) const override { return true; }
  void setDescription(const std::string& text) override { log.push_back("description " + text); }
  std::string formatInteger(long long v) const override { return std::to_string(v); }
  std::string formatFloat(float v) const override { return std::to_string(v); }
  std::string formatDouble(double v) const override { return std::to_string(v); }
  std::string declare(const std::string& n, const std::vector<std::string>&, const MethodArgument&,
                      const std::vector<MethodArgument>&, Scope, const std::string&) override {
    // Hands back the requested name unchanged and logs nothing, as the other declare overloads do;
    // declarations therefore do not show in the log.
    return n;
  }
  std::string declare(const std::string& n, const std::vector<float>&, Scope, const std::string&,
                      const std::string&) override {
    return n;
  }
  std::string declare(const std::string& n, const linalg::FNDArray&, Scope, const std::string&,
                      const std::string&) override {
    return n;
  }
  std::string declare(const std::string& n, const linalg::Matrix&, Scope, const std::string&, MatrixStructure,
                      const std::string&) override {
    return n;
  }
  std::string declare(const std::string& n, const linalg::Vector&, Scope, const std::string&,
                      const std::string&) override {
    return n;
  }
  std::string declare(const std::string& n, double, Scope, const std::string&, const std::string&) override {
    return n;
  }
  std::string declare(const std::string& n, const linalg::IndexMatrix&, Scope, const std::string&, MatrixStructure,
                      const std::string&, const std::string&) override {
    return n;
  }
  std::string declare(const std::string& n, const linalg::IndexVector&, Scope, const std::string&, const std::string&,
                      const std::string&) override {
    return n;
  }
  std::string declare(const std::string& n, long long, Scope, const std::string&, const std::string&,
                      const std::string&) override {
    return n;
  }
  AlienCodeGenerator* createSubgenerator(std::string& className, const std::vector<char>&) override {
    // className is passed by reference, and leaving it alone accepts the proposed name.
    log.push_back("nested " + className);
    // The child writes to its own log, so text from the inner model does not mix with the
    // wrapper's.
    child = std::make_unique<RecordingGenerator>();
    return child.get();
  }
  std::string defineMethod(const MethodArgument& result, const std::vector<MethodArgument>&, const std::string& body,
                           const std::string&, bool) override {
    log.push_back("method " + result.name + ": " + body);
    return result.name;
  }

 private:
  int language_;
  std::string name_ = "Limited";
};

TEST(AlienableLayer, ExportsThroughTheLimitedFunction) {
  auto log = std::make_shared<FakeLog>();
  auto inner = std::make_shared<FakeModel<kAlien | kProbabilities>>(log);
  const auto stack = stackOver(inner);
  RecordingGenerator viaInterface;
  dynamic_cast<const AlienableFunction&>(*stack).exportModel(viaInterface);
  EXPECT_EQ(1, log->exportCalls);
  // The fake noted the address of the generator it received: the child, not the outer one.
  EXPECT_EQ(viaInterface.child.get(), log->lastGenerator) << "the inner model writes its own class";
  // The same text as the bare limited function writes.
  Domain d;
  // Built without a layer over the same inner model, as the reference for the text.
  const LIF bare(inner, d.limits, d.formula, d.formula, d.categorical);
  RecordingGenerator direct;
  bare.exportModel(direct);
  // Equal logs show that the layer and the probabilistic one around it add nothing to the export.
  EXPECT_EQ(direct.log, viaInterface.log);
  ASSERT_FALSE(viaInterface.log.empty());
  EXPECT_EQ("description Function with limited domain", viaInterface.log.front());
  EXPECT_EQ("method CalcAE: return false;\n", viaInterface.log.back()) << "no error prediction";

  // Returns the message of a NotImplementedException, or a marker if nothing is thrown. Exceptions
  // of other types pass through and fail the test.
  const auto message = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const ex::NotImplementedException& e) {
      return ex::attachedOrEmpty<ex::TagMessage>(e);
    }
    return std::string("<no error>");
  };
  // The stack can be exported, so here the language alone causes the refusal.
  RecordingGenerator notCSharp(4);
  EXPECT_EQ("The model supports export to C# only.",
            message([&] { dynamic_cast<const AlienableFunction&>(*stack).exportModel(notCSharp); }));
  const auto without = directStack<AlienableFunctionWrapper<LIF>>(std::make_shared<FakeModel<0>>(log));
  RecordingGenerator g;
  // The default language is accepted, so this message is about the inner model, which lacks the
  // interface.
  EXPECT_EQ("The model does not support export to C#.", message([&] { without->exportModel(g); }));
  // Built through the probe, such a stack does not offer the export at all.
  EXPECT_FALSE(offers<AlienableFunction>(*stackOver(std::make_shared<FakeModel<kProbabilities>>(log))));
}

// A wrapped class that keeps two training samples.
class SampleKeeper : public FakeModel<0> {
 public:
  using FakeModel<0>::FakeModel;
  // These three are plain members without a base interface; the wrapper is what exposes them as
  // TrainingSampleExtractor.
  uint64_t trainingSamplesCount() const { return 2; }
  uint32_t trainingSampleFlags() const { return 0x5u; }
  Sample trainingSampleData(uint64_t index) const {
    Sample s;
    // All cells hold the index, so a value read back tells which sample was asked for.
    s.inputs = linalg::Matrix(1, 3, static_cast<double>(index));
    return s;
  }
};

TEST(TrainingSampleLayer, ForwardsToTheWrappedClass) {
  auto log = std::make_shared<FakeLog>();
  const SampleKeeper plain(log);
  EXPECT_FALSE(offers<TrainingSampleExtractor>(plain));
  // The wrapper is constructed with the arguments of the class it wraps.
  const TrainingSampleExtractorWrapper<SampleKeeper> layered(log);
  // Starts from SomeFunction, as a user of the stack would, so the cast has to find the interface
  // at run time.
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
  // The two stacks have different outermost layers, so the calls start from different classes and
  // must still give the same answers.
  for (const SomeFunction* s : {full.get(), noProbabilities.get()}) {
    double f[2], g[6];
    EXPECT_TRUE(s->calc(kInside, 1, f, 1, g, 3, GradientFMajor));
    EXPECT_EQ(2.0 * 0.5 + 2.0, f[0]);
    // The derivative of f0 by x0 is the first parameter, 2.
    EXPECT_EQ(2.0, g[0]);
    // False is how evaluation reports a point outside the domain; the outputs are filled with NaN
    // as well.
    EXPECT_FALSE(s->calc(kOutside, 1, f, 1, g, 3, GradientFMajor));
    // The last value and the last gradient entry, so the fill must have reached the end of both
    // buffers.
    EXPECT_TRUE(std::isnan(f[1]) && std::isnan(g[5]));
    // The constant the fake gives for each variable, passed through all layers.
    EXPECT_EQ(42.0, s->variableInfo(SomeFunction::VariableCausality::Input, 0).values[0]);
    EXPECT_EQ(2, dynamic_cast<const SomeFunctionTunableParameters&>(*s).tunableParametersCount());
    EXPECT_EQ(5, dynamic_cast<const SomeFunctionHessian&>(*s).getHessianProperties());
  }
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv

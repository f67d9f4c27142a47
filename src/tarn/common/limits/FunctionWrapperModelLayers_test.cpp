// The layers of the wrapper stacks over the limited-input function that forward the
// model's own mathematics: smoothing, the Hessian, the error predictor and the tunable
// parameters, over inner models with and without each interface.

#include "tarn/common/limits/LimitedInputTestStacks.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
using LIF = LimitedInputFunction;
namespace ex = ::qv::toolbox::exception;

// Serves as a smoothing factor that fails the range check.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Checks that bad factors are refused by the layer itself, which the inner model's call counter
// shows, and that accepted ones reach the inner model once.
TEST(SmoothingLayer, ValidatesFactorsBeforeAskingTheInnerModel) {
  auto log = std::make_shared<FakeLog>();
  const auto stack = stackOver(std::make_shared<FakeModel<kSmooth>>(log));
  auto& smooth = dynamic_cast<StaticallySmoothableFunction&>(*stack);
  EXPECT_FALSE(smooth.isSmoothed());

  struct Case {
    int64_t rows, cols;
    double value;
    bool outputMajor;
    const char* message;  // null: accepted
  };
  // The model has 3 inputs and 2 outputs. Each dimension of the factors may be 1 or the full
  // count, and outputMajor says which of the two comes first, so 3 by 2 passes as inputs by
  // outputs and fails the other way round.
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
    const int before = log->smoothCalls;
    const linalg::Matrix factors(c.rows, c.cols, c.value);
    if (c.message) {
      try {
        smooth.createSmoothClone(factors, c.outputMajor);
        ADD_FAILURE() << c.message;
      } catch (const ex::WrongArgumentException& e) {
        const std::string message = ex::attachedOrEmpty<ex::TagMessage>(e);
        // Compares only as many characters as the case gives, so the NaN case can stop before the
        // printed value, whose spelling may differ between platforms.
        EXPECT_EQ(c.message, message.substr(0, std::string(c.message).size()));
      }
      // An unchanged counter proves that the check came before the forwarded call.
      EXPECT_EQ(before, log->smoothCalls);
    } else {
      std::unique_ptr<SomeFunction> smoothed(smooth.createSmoothClone(factors, c.outputMajor));
      ASSERT_TRUE(smoothed) << c.rows << "x" << c.cols;
      EXPECT_EQ(before + 1, log->smoothCalls);
      EXPECT_TRUE(dynamic_cast<StaticallySmoothableFunction&>(*smoothed).isSmoothed());
    }
  }

  // The copy without the interface has no smoothing layer.
  std::unique_ptr<SomeFunction> stripped(smooth.stripSmoothingInterface());
  // The limits stay when the smoothing interface goes: the copy is still a limited-input function.
  ASSERT_TRUE(stripped);
  EXPECT_FALSE(offers<StaticallySmoothableFunction>(*stripped));
  EXPECT_TRUE(offers<LIF>(*stripped));

  // An inner model that makes no smoothed copy: null, after the check.
  const auto refusing = stackOver(std::make_shared<FakeModel<kSmooth>>(log, FakeSettings{1, 1, false, true}));
  EXPECT_EQ(nullptr,
            dynamic_cast<StaticallySmoothableFunction&>(*refusing).createSmoothClone(linalg::Matrix(1, 1, 0.5), true));
}

TEST(SmoothingLayer, TheSmoothedStackFollowsTheNewInnerModel) {
  // The smoothed copy of this inner model offers error prediction too; the old stack does
  // not (two predictors), the new one neither: layers come from the new inner model.
  const auto stack = stackOver(std::make_shared<FakeModel<kSmooth | kHessian>>());
  std::unique_ptr<SomeFunction> smoothed(
      dynamic_cast<StaticallySmoothableFunction&>(*stack).createSmoothClone(linalg::Matrix(1, 1, 0.5), true));
  // The exact type shows both which layers are present and their nesting, with smoothing inside
  // the Hessian layer.
  EXPECT_EQ(typeid(SomeFunctionHessianWrapper<StaticallySmoothableFunctionWrapper<LIF>>), typeid(*smoothed));
  const auto* lif = dynamic_cast<const LIF*>(smoothed.get());
  // The rebuilt stack has to take over the limits of the old one, not just its layers.
  EXPECT_EQ(dynamic_cast<const LIF&>(*stack).limits()[0], lif->limits()[0]);
}

// Covers both sides of the layer: over an inner model with a Hessian it forwards, even for a point
// outside the limits, and over one without it fills in NaN by itself.
TEST(HessianLayer, ForwardsEverywhereAndFillsNaNWithoutTheInnerInterface) {
  auto log = std::make_shared<FakeLog>();
  const auto stack = stackOver(std::make_shared<FakeModel<kHessian>>(log));
  auto& hessian = dynamic_cast<SomeFunctionHessian&>(*stack);
  EXPECT_EQ(5, hessian.getHessianProperties());
  double h[2 * 9];
  // Outputs are 9 values apart and rows 3 apart, so the two 3 by 3 matrices fill the 18 values
  // without gaps. The entry checked below, 9 + 3 + 2 = 14, is output 1, row 1, column 2.
  hessian.calculateHessian(HessianFull, kOutside, 1, h, 9, 3);
  EXPECT_EQ(1, log->hessianCalls);
  EXPECT_EQ(112.0, h[9 + 3 + 2]) << "the inner model's Hessian, also outside the domain";

  // The layer over an inner model without the interface: NaN where the mode says, the
  // rest untouched, and the point is not read.
  const auto bareStack =
      layeredStack(onlyLayer(&details::Capabilities::hasHessian), std::make_shared<FakeModel<0>>(log));
  EXPECT_EQ(typeid(SomeFunctionHessianWrapper<LIF>), typeid(*bareStack));
  auto* bare = dynamic_cast<SomeFunctionHessian*>(bareStack.get());
  ASSERT_TRUE(bare);
  EXPECT_EQ(0, bare->getHessianProperties());
  double lower[2 * 9];
  // The marker -1 tells entries the layer left alone from those it set to NaN.
  std::fill(lower, lower + 18, -1.0);
  // The null point is deliberate: a layer that read it would crash here.
  bare->calculateHessian(HessianLower, nullptr, 1, lower, 9, 3);
  // In the lower mode 6 of the 9 entries of an output, those with c <= r, become NaN; the 3 above
  // the diagonal keep -1.
  for (int i = 0; i < 2; ++i)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(c <= r, std::isnan(lower[i * 9 + r * 3 + c])) << i << r << c;
  // The factory that follows the inner model's own interfaces adds no Hessian layer here; the
  // layer above exists because it was asked for by flag.
  EXPECT_FALSE(offers<SomeFunctionHessian>(*stackOver(std::make_shared<FakeModel<0>>(log))));
}

// Runs once with estimates for each output and once with a single estimate for the model, since
// the flag decides how many values the predictor writes.
TEST(ErrorPredictorLayer, OnePredictorAnsweringThroughTheLimitedFunction) {
  for (const int flags : {ErrorPredictorInfo::kPerOutputEstimates, 0}) {
    auto log = std::make_shared<FakeLog>();
    auto inner = std::make_shared<FakeModel<kErrors>>(log, FakeSettings{1, flags});
    const auto stack = stackOver(inner);
    const auto& errors = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*stack);
    EXPECT_EQ(1u, errors.size());
    const SomeErrorPredictor& p = errors.getErrorPredictor(0);
    // The index is not checked: 1 and 1000 give the same predictor as 0.
    EXPECT_EQ(&p, &errors.getErrorPredictor(1));
    EXPECT_EQ(&p, &errors.getErrorPredictor(1000));
    // The predictor is its own info object. Both sides are cast to void so that plain addresses
    // are compared.
    EXPECT_EQ(static_cast<const void*>(&p.info()),
              static_cast<const void*>(dynamic_cast<const ErrorPredictorInfo*>(&p)));
    const ErrorPredictorInfo& innerInfo = inner->getErrorPredictor(0).info();
    // Compares addresses, so the name must be the inner predictor's own string and not a copy.
    EXPECT_EQ(&innerInfo.name(), &p.info().name());
    EXPECT_EQ(innerInfo.description(), p.info().description());
    EXPECT_EQ(flags, p.info().flags());
    EXPECT_EQ(3, p.sizeX());
    // Two estimates with the flag set, one without; the gradient then has 3 * n values, 6 or 3.
    const int64_t n = flags ? 2 : 1;
    EXPECT_EQ(n, p.sizeF());

    double e[2] = {-1.0, -1.0};
    double g[6];
    p.calc(kInside, 1, e, 1, g, 3, GradientFMajor);
    EXPECT_EQ(0.5, e[0]);
    EXPECT_EQ(1, log->predictorCalls);
    std::fill(e, e + 2, -1.0);
    std::fill(g, g + 6, -1.0);
    p.calc(kOutside, 1, e, 1, g, 3, GradientFMajor);
    // Still 1 after the second call: outside the limits the inner predictor is not asked.
    EXPECT_EQ(1, log->predictorCalls);
    // With n = 1, e[0] and g[0] to g[2] are NaN while e[1] and g[3] to g[5] keep the marker -1.
    for (int64_t k = 0; k < 2; ++k) EXPECT_EQ(k < n, std::isnan(e[k])) << "only " << n << " estimates are written";
    for (int64_t k = 0; k < 6; ++k) EXPECT_EQ(k < 3 * n, std::isnan(g[k]));
    // Passing neither an estimate nor a gradient buffer is allowed, also outside the limits; a
    // null point is not, as the next line shows.
    p.calc(kOutside, 1, nullptr, 1, nullptr, 0, GradientFMajor);
    EXPECT_THROW(p.calc(nullptr, 1, e, 1, nullptr, 0, GradientFMajor), ex::NullPointerException);
  }
}

// Three situations: the inner model gives a copy without predictors, it gives none, or it has no
// predictor interface at all.
TEST(ErrorPredictorLayer, RemovingErrorPredictionRebuildsTheStack) {
  auto log = std::make_shared<FakeLog>();
  const auto stack = stackOver(std::make_shared<FakeModel<kErrors | kTunable>>(log));
  std::unique_ptr<SomeFunction> removed(
      dynamic_cast<const SomeFunctionWithErrorPrediction&>(*stack).removeErrorPrediction());
  // The tunable layer survives, so the stack was chosen anew for the inner model that came back.
  EXPECT_EQ(typeid(SomeFunctionTunableParametersWrapper<LIF>), typeid(*removed));

  // No copy from the inner model: a new stack over the same inner model, with the layer.
  auto inner = std::make_shared<FakeModel<kErrors>>(log, FakeSettings{1, 1, false, true});
  const auto refusing = stackOver(inner);
  std::unique_ptr<SomeFunction> same(
      dynamic_cast<const SomeFunctionWithErrorPrediction&>(*refusing).removeErrorPrediction());
  ASSERT_TRUE(same);
  EXPECT_TRUE(offers<SomeFunctionWithErrorPrediction>(*same));
  // The very same inner object is shared, not cloned.
  EXPECT_EQ(inner, dynamic_cast<const LIF&>(*same).innerModel());

  // Without the inner interface the members of the limited function refuse.
  const auto bareStack =
      layeredStack(onlyLayer(&details::Capabilities::hasSingleErrorPredictor), std::make_shared<FakeModel<0>>(log));
  EXPECT_EQ(typeid(SomeFunctionWithSingleErrorPredictorWrapper<LIF>), typeid(*bareStack));
  auto* bare = dynamic_cast<SomeFunctionWithErrorPrediction*>(bareStack.get());
  ASSERT_TRUE(bare);
  try {
    // The test leaves open which of the three chained calls throws; the exception type and its
    // text are what count.
    bare->getErrorPredictor(0).info().name();
    ADD_FAILURE();
  } catch (const ex::WrongUsageException& e) {
    EXPECT_EQ("This model does not support accuracy evaluation.", ex::attachedOrEmpty<ex::TagMessage>(e));
  }
}

// Collects the blocks a Jacobian delivers.
struct BlockRecorder : linalg::SparseBlockMatrixCallback {
  // Entries in row order with the padding between rows removed, so that a block can be compared
  // with a plain list.
  std::vector<double> values;
  int blocks = 0;
  int64_t rows() override { return 2; }
  int64_t cols() override { return 2; }
  void processBlock(int64_t, int64_t, int64_t r, int64_t c, const double* data, int64_t ld) override {
    ++blocks;
    // Row i starts at i * ld, which may be more than c entries after the row before it.
    for (int64_t i = 0; i < r; ++i)
      for (int64_t j = 0; j < c; ++j) values.push_back(data[i * ld + j]);
  }
  // Counts the delivery but keeps no value, so a Jacobian sent element by element would fail a
  // comparison of values.
  void processElement(int64_t, int64_t, double) override { ++blocks; }
};

// Parameters live in the inner model and not in the stack, which is why a write through one stack
// shows in another over the same model.
TEST(TunableLayer, ReadsAndWritesTheInnerModelsParameters) {
  auto inner = std::make_shared<FakeModel<kTunable>>();
  const auto stack = stackOver(inner);
  const auto other = stackOver(inner);
  auto& tunable = dynamic_cast<SomeFunctionTunableParameters&>(*stack);
  EXPECT_EQ(2, tunable.tunableParametersCount());
  // With a stride of 3 the two parameters land at positions 0 and 3; the markers between them must
  // stay.
  double strided[6] = {-1, -1, -1, -1, -1, -1};
  tunable.readAllParameters(strided, 3);
  EXPECT_EQ((std::vector<double>{2, -1, -1, 3, -1, -1}), std::vector<double>(strided, strided + 6));

  double before[2];
  stack->calc(kInside, 1, before, 1, nullptr, 0, GradientFMajor);
  // Writing back the values just read must leave the results as they were.
  const double same[2] = {2.0, 3.0};
  tunable.writeAllParameters(same, 1);
  double after[2];
  stack->calc(kInside, 1, after, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(before[0], after[0]);
  const double changed[2] = {-4.0, 0.25};
  tunable.writeAllParameters(changed, 1);
  // Evaluated through the other stack. The parameters -4 and 0.25 give -2 + 2 = 0 for the first
  // output and 1 + 0.25 + 3 = 4.25 for the second.
  other->calc(kInside, 1, after, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(-4.0 * 0.5 + 2.0, after[0]) << "a stack sharing the inner model sees the write";
  EXPECT_EQ(0.5 * 2.0 + 0.25 + 3.0, after[1]);

  for (const double* x : {kInside, kOutside}) {
    BlockRecorder r;
    tunable.calculateParametersJacobian(x, 1, r, GradientFMajor, nullptr, 0);
    // The first output depends on the first parameter with slope x[0], the second on the second
    // with slope 1; the cross terms are 0. Outside the limits the slopes are delivered as they
    // are.
    EXPECT_EQ((std::vector<double>{x[0], 0, 0, 1}), r.values) << "no NaN outside the domain";
  }

  // The layer over an inner model without the interface does nothing.
  const auto bareStack =
      layeredStack(onlyLayer(&details::Capabilities::hasTunableParameters), std::make_shared<FakeModel<0>>());
  EXPECT_EQ(typeid(SomeFunctionTunableParametersWrapper<LIF>), typeid(*bareStack));
  auto* bare = dynamic_cast<SomeFunctionTunableParameters*>(bareStack.get());
  ASSERT_TRUE(bare);
  // With a count of 0 the buffer below is not written, and the Jacobian takes a null point and
  // delivers no block.
  EXPECT_EQ(0, bare->tunableParametersCount());
  double untouched[2] = {-1, -1};
  bare->readAllParameters(untouched, 1);
  EXPECT_EQ(-1, untouched[0]);
  bare->writeAllParameters(changed, 1);
  BlockRecorder none;
  bare->calculateParametersJacobian(nullptr, 1, none, GradientFMajor, nullptr, 0);
  EXPECT_EQ(0, none.blocks);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv

// The numerical-gradient wrapper over a quadratic model whose finite differences are exact
// up to rounding: forced and on-demand gradients against the closed form, which
// evaluations reach the inner model, failures, the tunable variant and the stored form.

#include "tarn/common/blackbox/NumericalGradientWrapper.h"

#include "core/RawIO.h"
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
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

using details::NumericalGradientWrapper;
namespace ex = ::qv::toolbox::exception;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Called for its effect while the constants are initialised, before a test can run; the value
// itself is not read.
const bool kComponentLoader = testing::registerTestComponentLoader();

// f0 = x0^2 + 3 x0 x1 - x2, f1 = 2 x1^2 - x0 x2 + 5, with an analytic gradient in which
// one entry may be replaced.
class Quadratic : public SomeFunction {
 public:
  // The counters are mutable because calc is const. Tests reset them between calls to see which
  // requests got through the wrapper.
  mutable int valueCalls = 0;
  mutable int gradientCalls = 0;
  mutable int emptyCalls = 0;
  // Entry (output, input) of the analytic gradient replaced by poison when output >= 0.
  int poisonOutput = -1, poisonInput = 0;
  double poison = kNaN;
  // When set, calc still writes the outputs it was asked for and only its result turns false.
  bool fails = false;

  VariableInfo variableInfo(VariableCausality c, int64_t i) const override {
    return VariableInfo::constant(c, i, 3.0 * static_cast<double>(i));
  }
  int64_t sizeX() const override { return 3; }
  int64_t sizeF() const override { return 2; }
  bool calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t ld,
            GradientOutputOrder order) const override {
    const double x0 = x[0], x1 = x[incx], x2 = x[2 * incx];
    // A call wanting both parts raises both counters, while emptyCalls counts calls that want
    // neither.
    if (f) ++valueCalls;
    if (dfdx) ++gradientCalls;
    if (!f && !dfdx) ++emptyCalls;
    if (f) {
      f[0] = x0 * x0 + 3 * x0 * x1 - x2;
      f[incf] = 2 * x1 * x1 - x0 * x2 + 5;
    }
    if (dfdx) {
      // Rows are outputs and columns are inputs, whatever layout the caller asked for; the loop
      // below does the reordering.
      double g[2][3] = {{2 * x0 + 3 * x1, 3 * x0, -1}, {-x2, 4 * x1, -x0}};
      if (poisonOutput >= 0) g[poisonOutput][poisonInput] = poison;
      for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 3; ++j) (order == GradientFMajor ? dfdx[k * ld + j] : dfdx[j * ld + k]) = g[k][j];
    }
    return !fails;
  }
  // Writes nothing, so this model cannot take part in a save and load round trip; the storage test
  // uses the components from the test support instead.
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return new Quadratic(*this); }
  std::string writeHRF(HRFWriter&) const override { return "quadratic"; }
};

// At this point f0 = 0.25 - 1.875 - 2 = -3.625 and f1 = 3.125 - 1 + 5 = 7.125.
const double kX[3] = {0.5, -1.25, 2.0};
// The closed form at kX: the first row is -2.75, 1.5, -1 and the second -2, -5, -0.5. It must be
// changed together with kX.
const double kExact[2][3] = {{2 * 0.5 + 3 * -1.25, 3 * 0.5, -1}, {-2.0, 4 * -1.25, -0.5}};

void expectExactGradient(const std::vector<double>& g, int64_t ld, GradientOutputOrder order) {
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(kExact[k][j], g[order == GradientFMajor ? k * ld + j : j * ld + k], 1e-9) << k << " " << j;
}

std::unique_ptr<SomeFunction> wrap(const std::shared_ptr<SomeFunction>& inner, bool force, double step) {
  return std::unique_ptr<SomeFunction>(NumericalGradientWrapper::create(inner, force, step));
}

TEST(NumericalGradientWrapper, ForcedGradientsComeFromFiniteDifferencesOnly) {
  const auto inner = std::make_shared<Quadratic>();
  const auto w = wrap(inner, true, 1e-3);
  for (const GradientOutputOrder order : {GradientFMajor, GradientXMajor}) {
    // The buffers are larger than the answer: values go to f[0] and f[2], and with leading
    // dimension 4 the gradient needs 2 rows of 4 or 3 rows of 4 entries.
    std::vector<double> f(4, kNaN), g(12, kNaN);
    inner->valueCalls = inner->gradientCalls = 0;
    ASSERT_TRUE(w->calc(kX, 1, f.data(), 2, g.data(), 4, order));
    EXPECT_EQ(0, inner->gradientCalls) << "the inner gradient is never asked for";
    // The stencil takes 6 evaluations for each of 3 inputs, which is 18. The wrapper's own value
    // request makes 19, and one more evaluation at the point itself is tolerated.
    EXPECT_GE(inner->valueCalls, 1 + 6 * 3);
    EXPECT_LE(inner->valueCalls, 2 + 6 * 3);
    EXPECT_DOUBLE_EQ(0.25 + 3 * 0.5 * -1.25 - 2, f[0]);
    EXPECT_DOUBLE_EQ(2 * 1.5625 - 1 + 5, f[2]);
    expectExactGradient(g, 4, order);
  }
  // No value wanted: only the stencil evaluations (and at most one at the point).
  inner->valueCalls = 0;
  std::vector<double> g(6);
  // With a null f the wrapper does not ask for values itself, which lowers the upper bound from 20
  // to 19.
  ASSERT_TRUE(w->calc(kX, 1, nullptr, 1, g.data(), 3, GradientFMajor));
  EXPECT_LE(inner->valueCalls, 6 * 3 + 1);
  expectExactGradient(g, 3, GradientFMajor);
  // Nothing wanted: nothing evaluated.
  inner->valueCalls = 0;
  // The forced mode answers true here without consulting the inner model, unlike the on-demand
  // mode tested below.
  EXPECT_TRUE(w->calc(kX, 1, nullptr, 1, nullptr, 0, GradientFMajor));
  EXPECT_EQ(0, inner->valueCalls + inner->emptyCalls);
}

TEST(NumericalGradientWrapper, OnDemandGradientReplacesOnlyGradientsHoldingNaN) {
  struct Case {
    double poison;
    bool replaced;
  };
  // Infinity and a wrong but finite 7 must both survive, since only NaN marks a gradient as
  // absent.
  for (const Case& c : {Case{kNaN, true}, Case{kInf, false}, Case{7.0, false}}) {
    const auto inner = std::make_shared<Quadratic>();
    // Output 1 and input 2 land at index 1 * 3 + 2 = 5 in the F-major block, the entry read below
    // as g[5].
    inner->poisonOutput = 1, inner->poisonInput = 2, inner->poison = c.poison;
    const auto w = wrap(inner, false, 1e-3);
    std::vector<double> f(2), g(6);
    ASSERT_TRUE(w->calc(kX, 1, f.data(), 1, g.data(), 3, GradientFMajor));
    // Stays at one even when the gradient is replaced, because the stencil asks for values only.
    EXPECT_EQ(1, inner->gradientCalls);
    if (c.replaced) {
      expectExactGradient(g, 3, GradientFMajor);  // the finite entries too
    } else {
      // Exact comparison is meant: the inner model's numbers must arrive untouched, with no
      // rounding from finite differences.
      EXPECT_EQ(c.poison, g[5]);
      EXPECT_EQ(kExact[0][0], g[0]);
    }
  }
  // Nothing wanted: the inner model is still asked once, and its answer returned.
  const auto inner = std::make_shared<Quadratic>();
  inner->fails = true;
  const auto w = wrap(inner, false, 1e-3);
  EXPECT_FALSE(w->calc(kX, 1, nullptr, 1, nullptr, 0, GradientFMajor));
  EXPECT_EQ(1, inner->emptyCalls);
}

TEST(NumericalGradientWrapper, FailuresOfValuesAndSteps) {
  // A failed value in the forced mode: the gradient becomes NaN, the result false.
  const auto failing = std::make_shared<Quadratic>();
  failing->fails = true;
  // In the X-major layout with leading dimension 4 each row holds two outputs and two padding
  // entries, so g[2] must keep its 1.0.
  std::vector<double> f(2), g(12, 1.0);
  EXPECT_FALSE(wrap(failing, true, 1e-3)->calc(kX, 1, f.data(), 1, g.data(), 4, GradientXMajor));
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(std::isnan(g[j * 4 + k]));
  EXPECT_EQ(1.0, g[2]) << "only the gradient block";

  // Step 0: creation and values work, the first gradient raises the step error.
  const auto w = wrap(std::make_shared<Quadratic>(), true, 0.0);
  // The step is looked at only when a gradient is computed, so a request for values alone passes
  // with step 0.
  EXPECT_TRUE(w->calc(kX, 1, f.data(), 1, nullptr, 0, GradientFMajor));
  // Caught by hand because the message attached to the exception is compared as well as its type.
  try {
    w->calc(kX, 1, f.data(), 1, g.data(), 3, GradientFMajor);
    ADD_FAILURE() << "a zero step was accepted";
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ("Invalid differentiation grid step h=0", ex::attachedOrEmpty<ex::TagMessage>(e));
  }

  // A gradient that finite differences cannot complete: the values turn NaN away from
  // the point.
  class Spike : public Quadratic {
   public:
    // The value at kX stays finite and calc reports success, so the wrapper gets past its own
    // value evaluation and only the stencil meets NaN. Shifts of x1 and x2 leave x[0] equal to
    // kX[0], so just the derivative of f0 by x0 is spoiled, and that is enough to fail the whole
    // gradient.
    bool calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t ld,
              GradientOutputOrder order) const override {
      Quadratic::calc(x, incx, f, incf, dfdx, ld, order);
      if (f && x[0] != kX[0]) f[0] = kNaN;
      return true;
    }
  };
  try {
    wrap(std::make_shared<Spike>(), true, 1e-3)->calc(kX, 1, f.data(), 1, g.data(), 3, GradientFMajor);
    ADD_FAILURE() << "an incomplete gradient was accepted";
  } catch (const linalg::FailedToConverge& e) {
    EXPECT_EQ("Gradient can't be calculated", ex::attachedOrEmpty<ex::TagMessage>(e));
  }

  EXPECT_THROW(NumericalGradientWrapper::create(nullptr, true, 1e-3), ex::NullPointerException);
  // This wrapper has step 0, yet the null point is what is reported, because calc checks it before
  // anything else.
  EXPECT_THROW(w->calc(nullptr, 1, f.data(), 1, nullptr, 0, GradientFMajor), ex::NullPointerException);
}

TEST(NumericalGradientWrapper, ForwardsDescriptionsCodeAndParameters) {
  const auto w = wrap(std::make_shared<Quadratic>(), false, 0.5);
  EXPECT_EQ(3, w->sizeX());
  EXPECT_EQ(2, w->sizeF());
  // Input 2 of the inner model reports the constant 3 * 2 = 6, so the description comes from
  // there.
  EXPECT_EQ(6.0, w->variableInfo(SomeFunction::VariableCausality::Input, 2).values[0]);
  // The inner model has no tunable parameters, and the wrapper must not claim the interface in its
  // place.
  EXPECT_EQ(nullptr, dynamic_cast<const SomeFunctionTunableParameters*>(w.get()));
  const std::unique_ptr<SomeFunction> copy(w->clone());
  const auto& c = dynamic_cast<const NumericalGradientWrapper&>(*copy);
  EXPECT_FALSE(c.forceNumerical());
  EXPECT_EQ(0.5, c.step());

  testing::ComponentSettings s;
  s.parameters = 2;
  const auto tunable = wrap(testing::component<testing::kTunableComponent>(s), true, 1e-3);
  auto* t = dynamic_cast<SomeFunctionTunableParameters*>(tunable.get());
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(2, t->tunableParametersCount());
  const double p[2] = {5, 6};
  // Writes through the wrapper and reads back through it, so both directions have to reach the
  // inner model.
  t->writeAllParameters(p, 1);
  double q[2];
  t->readAllParameters(q, 1);
  EXPECT_EQ(5, q[0]);
  EXPECT_EQ(6, q[1]);
}

TEST(NumericalGradientWrapperStorage, RoundTripKeepsModeStepAndVariant) {
  testing::ComponentSettings s;
  s.parameters = 1;
  for (const bool tunable : {false, true}) {
    const std::shared_ptr<SomeFunction> inner =
        tunable ? testing::component<testing::kTunableComponent>(s) : testing::component<0>(s);
    // 0.125 is exactly representable in binary, which lets the loaded step be compared for
    // equality.
    const auto w = wrap(inner, true, 0.125);
    testing::Bytes bytes;
    w->save(testing::writer(bytes).get());
    // Header, then the flag and the step with their checks, then the inner model.
    const std::string sig = signatures::NumericalGradientWrapper_V1;
    // The flag takes 4 + 2 bytes and the step 8 + 2, so 60 bytes come before the inner model and
    // the total must exceed that.
    ASSERT_GT(bytes.size(), 44u + 6 + 10);
    // The signature is the 38 characters from offset 4, and the flag starts after the 44-byte
    // header.
    EXPECT_EQ(sig, std::string(bytes.begin() + 4, bytes.begin() + 42));
    EXPECT_EQ(testing::le(1, 4), testing::Bytes(bytes.begin() + 44, bytes.begin() + 48));
    const std::unique_ptr<SomeFunction> back(SomeFunction::load(testing::reader(bytes).get()));
    const auto& b = dynamic_cast<const NumericalGradientWrapper&>(*back);
    EXPECT_TRUE(b.forceNumerical());
    EXPECT_EQ(0.125, b.step());
    // No stored field names the variant; it has to come back from the type of the loaded inner
    // model.
    EXPECT_EQ(tunable, dynamic_cast<const SomeFunctionTunableParameters*>(back.get()) != nullptr);
  }

  // Any non-zero stored flag is true; a cut stream is a read error.
  testing::Bytes two;
  {
    // Built by hand because save writes only 0 or 1 as the flag. The writer goes out of scope
    // before the bytes are read.
    auto w = testing::writer(two);
    beginObjectSave(w.get(), signatures::NumericalGradientWrapper_V1);
    const uint32_t flag = 2;
    const double step = 0.25;
    vex::qx::ifile::raw_save<uint32_t>(w.get(), 1, &flag);
    vex::qx::ifile::raw_save<double>(w.get(), 1, &step);
    testing::component<0>()->save(w.get());
  }
  const std::unique_ptr<SomeFunction> back(SomeFunction::load(testing::reader(two).get()));
  EXPECT_TRUE(dynamic_cast<const NumericalGradientWrapper&>(*back).forceNumerical());
  // 50 = 44 + 4 + 2, so the stream ends right after the flag and the read of the step fails.
  const testing::Bytes cut(two.begin(), two.begin() + 50);
  EXPECT_THROW(SomeFunction::load(testing::reader(cut).get()), ex::IOStreamReadError);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv

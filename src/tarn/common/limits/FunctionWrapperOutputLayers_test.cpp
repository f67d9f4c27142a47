// The layers of the wrapper stacks over the limited-input function that hand out parts,
// classes and code: decomposition into per-output stacks, class probabilities and the
// export of the model's code, over inner models with and without each interface.

#include "tarn/common/limits/LimitedInputTestStacks.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <typeinfo>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
using LIF = LimitedInputFunction;
namespace ex = ::qv::toolbox::exception;

// Checks that the list of outputs reaches the inner model unchanged and that the parts come back
// limited, with layers chosen for the part instead of the whole model.
TEST(DissolvableLayer, PartsComeBackInStacksOfTheirOwn) {
  auto log = std::make_shared<FakeLog>();
  const auto stack = stackOver(std::make_shared<FakeModel<kDissolve | kHessian>>(log));
  const auto& dissolvable = dynamic_cast<const DissolvableFunction&>(*stack);
  // An empty list, a repeated output and an index beyond the two outputs: the layer neither sorts,
  // removes duplicates nor checks the range.
  const std::vector<std::vector<int64_t>> requests = {{}, {1, 0, 1}, {7}};
  for (const auto& outputs : requests) {
    for (const bool grouped : {false, true}) {
      const auto parts = dissolvable.decomposeModelOutputs(outputs, grouped);
      EXPECT_EQ(outputs, log->lastDecomposeOutputs);
      EXPECT_EQ(grouped, log->lastDecomposeGrouped);
      // Ungrouped requests give 0, 3 and 1 parts, one for each entry, repeated ones included.
      // Grouped requests give a single part, even for the empty list.
      EXPECT_EQ(grouped ? 1u : outputs.size(), parts.size());
      for (const auto& part : parts) {
        EXPECT_EQ(typeid(SomeFunctionHessianWrapper<LIF>), typeid(*part)) << "a part without the interface";
        // Parts keep the limits of the stack they came from.
        EXPECT_EQ(dynamic_cast<const LIF&>(*stack).limits()[0], dynamic_cast<const LIF&>(*part).limits()[0]);
      }
    }
  }
  const auto bareStack =
      layeredStack(onlyLayer(&details::Capabilities::isDissolvable), std::make_shared<FakeModel<0>>(log));
  EXPECT_EQ(typeid(DissolvableFunctionWrapper<LIF>), typeid(*bareStack));
  auto* bare = dynamic_cast<DissolvableFunction*>(bareStack.get());
  ASSERT_TRUE(bare);
  // Over an inner model without the interface the layer can be built, but asking it for parts
  // throws.
  EXPECT_THROW(bare->decomposeModelOutputs({0}, false), ex::FeatureNotSupported);
}

// Follows the forwarded indices, both forms of the estimate, the NaN fill outside the limits and
// the layer over an inner model without probabilities.
TEST(ProbabilisticLayer, ForwardsIndicesAndFillsNaNOutside) {
  auto log = std::make_shared<FakeLog>();
  const auto stack = stackOver(std::make_shared<FakeModel<kProbabilities>>(log));
  const auto& prob = dynamic_cast<const ProbabilisticFunction&>(*stack);
  // The indices 9 and -3 name no output of the model. They are passed on as they are, and the fake
  // model answers index + 2 for any of them.
  for (const int64_t o : {0, 1, 9, -3}) {
    EXPECT_EQ(o + 2, prob.sizeP(o));
    EXPECT_EQ("class " + std::to_string(o), prob.getOutputEncoding(o).at(o));
  }
  // Outputs 0 and 1 have 2 and 3 classes, together 5.
  EXPECT_EQ(5, prob.totalSizeP());

  double p[5];
  prob.estimateProbabilities(1, kInside, 1, p, 1, nullptr, 0, GradientFMajor);
  // The form with an output index and the one without must arrive at different methods of the
  // inner model, recorded as slots 3 and 4.
  EXPECT_EQ(3, log->lastProbabilitySlot);
  EXPECT_EQ(1, log->lastProbabilityOutput);
  EXPECT_EQ(0.1 * 3, p[2]);
  prob.estimateProbabilities(kInside, 1, p, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(4, log->lastProbabilitySlot);
  // With neither a probability nor a gradient buffer there is nothing to compute, so the counter
  // must stand still in both forms.
  const int calls = log->probabilityCalls;
  prob.estimateProbabilities(kInside, 1, nullptr, 1, nullptr, 0, GradientFMajor);
  prob.estimateProbabilities(0, kInside, 1, nullptr, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(calls, log->probabilityCalls);

  // Outside: sizeP of the output (or totalSizeP) NaN values and gradient rows.
  double q[6] = {-1, -1, -1, -1, -1, -1};
  // Large enough for 6 rows of 3, more than the calls may fill, so that a write too far would
  // show.
  double dq[6 * 3];
  std::fill(dq, dq + 18, -1.0);
  prob.estimateProbabilities(0, kOutside, 1, q, 1, dq, 3, GradientFMajor);
  EXPECT_EQ(calls, log->probabilityCalls);
  // Output 0 has 2 classes, so 2 probabilities and 2 * 3 = 6 gradient entries become NaN; the rest
  // keep -1.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(k < 2, std::isnan(q[k]));
  for (int k = 0; k < 18; ++k) EXPECT_EQ(k < 6, std::isnan(dq[k]));
  // Here the gradient is laid out by input: 3 rows of 5 classes with a row length of 5, 15 entries
  // in all.
  prob.estimateProbabilities(kOutside, 1, q, 1, dq, 5, GradientXMajor);
  for (int k = 0; k < 5; ++k) EXPECT_TRUE(std::isnan(q[k]));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 5; ++c) EXPECT_TRUE(std::isnan(dq[r * 5 + c]));

  const auto bareStack =
      layeredStack(onlyLayer(&details::Capabilities::isProbabilistic), std::make_shared<FakeModel<0>>(log));
  EXPECT_EQ(typeid(ProbabilisticFunctionWrapper<LIF>), typeid(*bareStack));
  auto* bare = dynamic_cast<ProbabilisticFunction*>(bareStack.get());
  ASSERT_TRUE(bare);
  // Over an inner model without the interface the sizes are 0 and the encoding is empty, while an
  // estimate throws.
  EXPECT_EQ(0, bare->sizeP(0));
  EXPECT_EQ(0, bare->totalSizeP());
  EXPECT_TRUE(bare->getOutputEncoding(0).empty());
  try {
    bare->estimateProbabilities(kInside, 1, p, 1, nullptr, 0, GradientFMajor);
    ADD_FAILURE();
  } catch (const ex::WrongUsageException& e) {
    EXPECT_EQ("The model does not support probability estimation", ex::attachedOrEmpty<ex::TagMessage>(e));
  }
  // The null point is reported ahead of the lacking support, so the point is checked first.
  EXPECT_THROW(bare->estimateProbabilities(nullptr, 1, p, 1, nullptr, 0, GradientFMajor), ex::NullPointerException);
}

// Records what a model writes through the C# generator; nested classes go to child.
class RecordingGenerator : public AlienCodeGenerator {
 public:
  // The language can be chosen so that a test can offer one the export refuses.
  explicit RecordingGenerator(int lang = kCSharp) : language_(lang) {}
  // Descriptions, nested classes and methods in the order they were written; declarations are not
  // recorded.
  std::vector<std::string> log;
  // Owned here although createSubgenerator returns a plain pointer, so the child lives as long as
  // its parent or until another nested class replaces it.
  std::unique_ptr<RecordingGenerator> child;

  const std::string& className() const override { return name_; }
  int language() const override { return language_; }
  bool isFeatureEnabled(int) const override { return true; }
  void setDescription(const std::string& text) override { log.push_back("description " + text); }
  std::string formatInteger(long long v) const override { return std::to_string(v); }
  std::string formatFloat(float v) const override { return std::to_string(v); }
  std::string formatDouble(double v) const override { return std::to_string(v); }
  // The declare overloads return the requested name unchanged, so the generated bodies refer to
  // predictable names.
  std::string declare(const std::string& n, const std::vector<std::string>&, const MethodArgument&,
                      const std::vector<MethodArgument>&, Scope, const std::string&) override {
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
  // The class name comes in by reference and could be altered to avoid a clash; here it stays as
  // requested.
  AlienCodeGenerator* createSubgenerator(std::string& className, const std::vector<char>&) override {
    log.push_back("nested " + className);
    // The child starts with a log of its own, so what the inner model writes does not mix with the
    // text of the wrapping class.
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

// Compares the export through the layer with one made directly by a limited function over the same
// inner model, then checks the two refusals.
TEST(AlienableLayer, ExportsThroughTheLimitedFunction) {
  auto log = std::make_shared<FakeLog>();
  auto inner = std::make_shared<FakeModel<kAlien | kProbabilities>>(log);
  const auto stack = stackOver(inner);
  RecordingGenerator viaInterface;
  dynamic_cast<const AlienableFunction&>(*stack).exportModel(viaInterface);
  EXPECT_EQ(1, log->exportCalls);
  EXPECT_EQ(viaInterface.child.get(), log->lastGenerator) << "the inner model writes its own class";
  // The same text as the bare limited function writes.
  Domain d;
  // Built without any layer from the standard test domain, as the reference for the text.
  const LIF bare(inner, d.limits, d.formula, d.formula, d.categorical);
  RecordingGenerator direct;
  bare.exportModel(direct);
  // Compares the outer logs; the inner model's text is in the child generators.
  EXPECT_EQ(direct.log, viaInterface.log);
  ASSERT_FALSE(viaInterface.log.empty());
  EXPECT_EQ("description Function with limited domain", viaInterface.log.front());
  // The last method written is CalcAE, whose body just returns false because this inner model
  // predicts no errors.
  EXPECT_EQ("method CalcAE: return false;\n", viaInterface.log.back()) << "no error prediction";

  // Returns the text of the expected exception, or a marker when nothing was thrown. An exception
  // of another type passes through and fails the test.
  const auto message = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const ex::NotImplementedException& e) {
      return ex::attachedOrEmpty<ex::TagMessage>(e);
    }
    return std::string("<no error>");
  };
  // A generator for a language other than C# must be refused even though the inner model can
  // export.
  RecordingGenerator notCSharp(4);
  EXPECT_EQ("The model supports export to C# only.",
            message([&] { dynamic_cast<const AlienableFunction&>(*stack).exportModel(notCSharp); }));
  // The flag forces the layer onto an inner model that cannot export, so the refusal comes with
  // the second message.
  const auto withoutStack =
      layeredStack(onlyLayer(&details::Capabilities::isAlienable), std::make_shared<FakeModel<0>>(log));
  EXPECT_EQ(typeid(AlienableFunctionWrapper<LIF>), typeid(*withoutStack));
  auto* without = dynamic_cast<AlienableFunction*>(withoutStack.get());
  ASSERT_TRUE(without);
  RecordingGenerator g;
  EXPECT_EQ("The model does not support export to C#.", message([&] { without->exportModel(g); }));
  // Chosen by the inner model's own interfaces, the stack has no export layer, so callers can tell
  // from the cast alone.
  EXPECT_FALSE(offers<AlienableFunction>(*stackOver(std::make_shared<FakeModel<kProbabilities>>(log))));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv

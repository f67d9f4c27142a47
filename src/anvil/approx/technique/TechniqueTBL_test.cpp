// The table-function technique: its refusals and the reason for supplementary data, the
// translation of the public options (categorical outputs refused until their option
// exists), and a training through its frame with its warnings, from an initial model, with
// the options restored afterwards.

#include "anvil/approx/technique/TechniqueTBL.h"

#include "anvil/approx/model/SampleData.h"
#include "tarn/common/input/DiscreteClassesOnlyFunction.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using linalg::Matrix;
using opt::OptionsMap;
using opt::OptionValue;
using DCO = model::DiscreteClassesOnlyFunction;

// Goes through std::string so that a literal is stored as a text value.
OptionValue S(const char* s) { return OptionValue(std::string(s)); }

// The exception's code class and message, or "none".
std::string refusalOf(const std::function<void()>& f) {
  // The prefix tells which exception class was raised, so a case can tell a wrong option from an
  // inapplicable technique. An exception of a class not caught here passes through and fails the
  // test that called.
  try {
    f();
  } catch (const ex::InapplicableTechniqueException& e) {
    return "inapplicable: " + ex::attachedOrEmpty<ex::TagMessage>(e);
  } catch (const ex::WrongOptionException& e) {
    return "option: " + std::string(e.what());
  } catch (const ex::WrongDataException& e) {
    return "data: " + ex::attachedOrEmpty<ex::TagMessage>(e);
  } catch (const ex::NotImplementedException& e) {
    return "not implemented: " + std::string(e.what());
  }
  return "none";
}

// Three points of two categorical inputs with three outputs.
model::Sample sample3(const model::SupplementaryData& supplementary = model::SupplementaryData()) {
  // The three input rows differ from each other, so each point makes its own class. The outputs
  // encode their position as 10 * row + column, so row 1 holds 10, 11, 12 and a value read later
  // shows which point it came from.
  Matrix x(3, 2), y(3, 3);
  const double xs[3][2] = {{0, 1}, {1, 0}, {1, 1}};
  for (int64_t i = 0; i < 3; ++i) {
    x(i, 0) = xs[i][0];
    x(i, 1) = xs[i][1];
    for (int64_t j = 0; j < 3; ++j) y(i, j) = 10.0 * static_cast<double>(i) + static_cast<double>(j);
  }
  return model::Sample{x, y, supplementary};
}

TEST(TechniqueTBL, RefusalsAndReasons) {
  // Each of these sets only one kind of supplementary data, which shows that either alone is
  // enough to produce the reason.
  model::SupplementaryData weighted, noisy;
  weighted.weights = linalg::Vector(3, 2.0);
  noisy.outputNoiseVariance = Matrix(3, 3, 0.5);
  const std::string reason = "\nTBL technique doesn't use variance of the output noise nor points weights";
  struct Case {
    const char* name;
    OptionsMap options;
    model::SupplementaryData supplementary;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", {}, {}, ""},
      {"weights", {}, weighted, reason},
      {"noise", {}, noisy, reason},
      {"linearity",
       {{"QXApprox/LinearityRequired", OptionValue(true)}},
       {},
       "inapplicable: Linear mode not supported."},
      {"accuracy",
       {{"QXApprox/AccuracyEvaluation", OptionValue(true)}},
       {},
       "inapplicable: Accuracy Evaluation is not available for model based on categorical variables only."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TechniqueTBL technique(nullptr, nullptr);
    technique.setOptions(c.options);
    const model::Sample s = sample3(c.supplementary);
    const SampleData data(s.inputs, s.outputs, s.supplementary, 0);
    std::string got;
    const std::string refusal = refusalOf([&] { got = technique.isTechniqueApplicable(data); });
    // A case expects either a thrown refusal or a returned reason. When nothing was thrown,
    // refusalOf gives "none" and the returned text is compared instead; for the plain case that
    // text is empty.
    EXPECT_EQ(c.expected, refusal == "none" ? got : refusal);
  }
  TechniqueTBL technique(nullptr, nullptr);
  // The check is called directly with a sample size of 0. The refusal comes from the base driver's
  // check and is a data error, unlike the option-driven refusals above.
  EXPECT_EQ("data: Sample size is 0!", refusalOf([&] { technique.check(0, 2, 1); }));
}

TEST(TechniqueTBL, TranslatesThePublicOptions) {
  TechniqueTBL technique(nullptr, nullptr);
  // Accuracy evaluation is refused by the check, yet it can be set here because effectiveOptions
  // translates without calling the check. The surface type is already an internal option and is
  // expected to pass through unchanged.
  technique.setOptions({{"QXApprox/CategoricalVariables", S("[0, 1]")},
                        {"QXApprox/AccuracyEvaluation", OptionValue(true)},
                        {"/RSM/SurfaceType", S("linear")}});
  OptionsMap out;
  technique.effectiveOptions(nullptr, sample3(), out);
  EXPECT_EQ("True", opt::valueToString(out.at("/HDA/ErrorPredictors")));
  EXPECT_EQ("[0, 1]", opt::valueToString(out.at("/TA/DiscreteVariables")));
  EXPECT_EQ("linear", opt::valueToString(out.at("/RSM/SurfaceType")));
  EXPECT_EQ(0u, out.count("//GBRT/CategoricalOutputsCardinality"));
  // The three entries are the error predictor flag, the discrete variables and the surface type
  // passed through. A new option written unconditionally by the translation would break this
  // count.
  EXPECT_EQ(3u, out.size());

  // A listed categorical output sets its flag; a caller's value of the flags replaces them.
  TechniqueTBL categorical(nullptr, nullptr);
  categorical.setOptions({{"QXApprox/CategoricalOutputs", S("[1]")}});
  OptionsMap flagged;
  categorical.effectiveOptions(nullptr, sample3(), flagged);
  // Index 1 of three outputs sets the middle flag only.
  EXPECT_EQ("[0,1,0]", opt::valueToString(flagged.at("//GBRT/CategoricalOutputsCardinality")));
  TechniqueTBL given(nullptr, nullptr);
  given.setOptions({{"QXApprox/CategoricalOutputs", S("[1]")}, {"//GBRT/CategoricalOutputsCardinality", S("[0,0,1]")}});
  OptionsMap replaced;
  given.effectiveOptions(nullptr, sample3(), replaced);
  // The caller's own flags mark output 2 and stand alone: they are not merged with the flag for
  // output 1 from the public option.
  EXPECT_EQ("[0,0,1]", opt::valueToString(replaced.at("//GBRT/CategoricalOutputsCardinality")));

  TechniqueTBL beyond(nullptr, nullptr);
  // With three outputs the valid indices are 0 to 2, so 3 is the smallest one refused.
  beyond.setOptions({{"QXApprox/CategoricalOutputs", S("[3]")}});
  try {
    beyond.effectiveOptions(nullptr, sample3(), out);
    // Reached only when nothing was thrown; without it a missing refusal would pass unnoticed.
    ADD_FAILURE();
  } catch (const ex::WrongOptionException& e) {
    EXPECT_EQ("QXApprox/CategoricalOutputs", ex::attachedOrEmpty<ex::TagName>(e));
    EXPECT_EQ("Invalid output index 3 in option QXApprox/CategoricalOutputs: the sample has 3 outputs.",
              ex::attachedOrEmpty<ex::TagMessage>(e));
  }
}

TEST(TechniqueTBL, TrainsThroughItsFrame) {
  model::testing::RecordingLog log;
  TechniqueTBL technique(&log, nullptr);
  // Together with the weights and the noise below, these options set off all four warnings checked
  // in this test in a single training.
  const OptionsMap given = {{"//Encoding/InputsEncoding", S("[[0], [1, \"dummy\"]]")},
                            {"QXApprox/MaxExpectedMemory", OptionValue(1000u)}};
  technique.setOptions(given);
  model::SupplementaryData both;
  both.weights = linalg::Vector(3, 2.0);
  both.outputNoiseVariance = Matrix(3, 3, 0.5);
  const model::Sample s = sample3(both);
  OptionsMap info;
  std::unique_ptr<model::SomeFunction> first(technique.train(nullptr, s, info));
  ASSERT_NE(nullptr, dynamic_cast<const DCO*>(first.get())) << "returned unwrapped";
  const std::vector<std::string> warnings(log.lines.begin(), log.lines.end());
  const auto has = [&](const std::string& line) {
    for (const std::string& w : warnings)
      if (w == line) return true;
    return false;
  };
  EXPECT_TRUE(has("The TBL technique ignores output noise variance given."));
  EXPECT_TRUE(has("The TBL technique ignores points weights given."));
  EXPECT_TRUE(has("The TBL technique ignores inputs encoding given."));
  EXPECT_TRUE(has("QXApprox/MaxExpectedMemory is ignored: supported for the GBRT technique only."));
  // The encoded input became the discrete variable list.
  const auto& dco = dynamic_cast<const DCO&>(*first);
  // The encoding [[0], [1, "dummy"]] names an encoding for input 1 alone, so input 1 is the only
  // entry and input 0 is not in the list.
  ASSERT_EQ(1, dco.categoricalInputs().size);
  EXPECT_EQ(1, dco.categoricalInputs()[0]);
  // Comparing the whole map shows that neither the translated entries nor the handling of the
  // ignored encoding remain after training. The zero count shows that the translation was released
  // as well.
  EXPECT_EQ(given, technique.options);
  EXPECT_EQ(0, technique.translationCount());

  // Updating the first model: its classes stay, the new sample's replace a repeated one.
  TechniqueTBL again(nullptr, nullptr);
  // The single new point (1, 1) repeats the inputs of the third point of the first model, so
  // updating must overwrite that class rather than add a fourth.
  Matrix x(1, 2), y(1, 3);
  x(0, 0) = 1;
  x(0, 1) = 1;
  y(0, 0) = -1;
  y(0, 1) = -2;
  y(0, 2) = -3;
  std::unique_ptr<model::SomeFunction> second(again.train(first.get(), model::Sample{x, y, {}}, info));
  const auto& updated = dynamic_cast<const DCO&>(*second);
  // Still three classes: row 2 now holds the new outputs -1, -2, -3, so its column 1 reads -2,
  // while row 1 keeps its old value 10 * 1 + 1 = 11.
  EXPECT_EQ(3, updated.signatures().rows);
  EXPECT_EQ(-2, updated.values()(2, 1));
  EXPECT_EQ(11, updated.values()(1, 1));

  // A refusal inside the frame leaves the options as they were given.
  TechniqueTBL refusing(nullptr, nullptr);
  // The sample has two inputs, so variable 5 does not exist and training has to throw.
  const OptionsMap wrong = {{"QXApprox/CategoricalVariables", S("[5]")}};
  refusing.setOptions(wrong);
  EXPECT_THROW(refusing.train(nullptr, s, info), ex::WrongArgumentException);
  // The exception leaves through the scope guard in train, which must restore the options just as
  // a normal return does.
  EXPECT_EQ(wrong, refusing.options);
  EXPECT_EQ(0, refusing.translationCount());
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv

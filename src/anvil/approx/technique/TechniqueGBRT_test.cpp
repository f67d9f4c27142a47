// The gradient-boosted trees technique: its refusals, the translation of the public
// options with the accelerator presets, and the class counts of categorical outputs.

#include "anvil/approx/technique/TechniqueGBRT.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using linalg::Matrix;
using opt::OptionsMap;
using opt::OptionValue;

// Gives the message attached to a thrown exception as a value, so that a refusal can be compared
// with EXPECT_EQ. An exception without a message gives the empty text, which "no error" keeps
// apart from a call that did not throw. Exceptions of other types pass through and fail the test.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ex::Exception& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "no error";
}

// Runs the translation with no initial model and an empty sample, so the options in the result
// follow from the given ones alone.
OptionsMap effective(const OptionsMap& given) {
  TechniqueGBRT technique(nullptr, nullptr);
  technique.setOptions(given);
  OptionsMap out;
  technique.effectiveOptions(nullptr, model::Sample(), out);
  return out;
}

// A missing option becomes a visible text instead of an exception, so a failed comparison shows
// that the name was not translated at all.
std::string text(const OptionsMap& m, const char* name) {
  const auto it = m.find(name);
  return it == m.end() ? std::string("(absent)") : opt::valueToString(it->second);
}

// A refusal arrives as an exception, while the empty text returned for 10 points says that nothing
// speaks against the technique.
TEST(TechniqueGBRT, Refusals) {
  TechniqueGBRT technique(nullptr, nullptr);
  EXPECT_EQ(messageOf([&] { technique.check(0, 2, 1); }), "Sample size is 0!");
  EXPECT_EQ(technique.check(10, 2, 1), "");
  for (const auto& [name, message] :
       {std::make_pair("QXApprox/LinearityRequired", "Linear mode not supported."),
        std::make_pair("QXApprox/ExactFitRequired", "The 'exact fit' mode is not available for GBRT."),
        std::make_pair("QXApprox/AccuracyEvaluation", "Accuracy Evaluation is not available for GBRT.")}) {
    // A new technique for each option, so that the refusal seen can come from this option alone.
    TechniqueGBRT t(nullptr, nullptr);
    t.setOptions({{name, OptionValue(true)}});
    EXPECT_EQ(messageOf([&] { t.check(10, 2, 1); }), message) << name;
  }
}

TEST(TechniqueGBRT, TranslationAsATable) {
  // One row sets the given options and looks at a single translated name; several rows may share
  // their options and look at different names.
  struct Case {
    const char* what;
    OptionsMap given;
    const char* name;
    const char* expected;
  };
  // The rows fix precedence as well as values. Accelerator 4 alone gives 200 trees, yet an
  // internal count of 50 beats both that preset and the public count of 70. At accelerator 5 a
  // depth of 10 comes out as the preset's 6, while 8 is kept. The seed 7 reaches the driver in
  // deterministic mode and is replaced by 0 otherwise.
  const Case cases[] = {
      {"automatic tree count, accelerator 4",
       {{"QXApprox/Accelerator", OptionValue(4u)}},
       "/GBRT/NumberOfTrees",
       "200"},
      {"accelerator 4 depth", {{"QXApprox/Accelerator", OptionValue(4u)}}, "/GBRT/MaxDepth", "6"},
      {"automatic incremental count",
       {{"QXApprox/GBRTNumberOfTrees", OptionValue(0u)}},
       "//GBRT/AutoSelectIncrementalNumberOfTrees",
       "True"},
      {"an explicit count",
       {{"QXApprox/GBRTNumberOfTrees", OptionValue(70u)}},
       "//GBRT/AutoSelectIncrementalNumberOfTrees",
       "False"},
      {"an explicit internal count wins",
       {{"QXApprox/Accelerator", OptionValue(4u)},
        {"QXApprox/GBRTNumberOfTrees", OptionValue(70u)},
        {"/GBRT/NumberOfTrees", OptionValue(50u)}},
       "/GBRT/NumberOfTrees",
       "50"},
      {"depth 10 at accelerator 5 is the default",
       {{"QXApprox/Accelerator", OptionValue(5u)}, {"QXApprox/GBRTMaxDepth", OptionValue(10u)}},
       "/GBRT/MaxDepth",
       "6"},
      {"depth 8 stays",
       {{"QXApprox/Accelerator", OptionValue(5u)}, {"QXApprox/GBRTMaxDepth", OptionValue(8u)}},
       "/GBRT/MaxDepth",
       "8"},
      {"not deterministic",
       {{"QXApprox/Deterministic", OptionValue(false)}, {"QXApprox/Seed", OptionValue(7u)}},
       "/GBRT/SeedValue",
       "0"},
      {"deterministic",
       {{"QXApprox/Deterministic", OptionValue(true)}, {"QXApprox/Seed", OptionValue(7u)}},
       "/GBRT/SeedValue",
       "7"},
      {"shrinkage", {{"QXApprox/GBRTShrinkage", OptionValue(0.5)}}, "/GBRT/Shrinkage", "0.5"},
      {"subsample", {{"QXApprox/GBRTSubsampleRatio", OptionValue(0.5)}}, "/GBRT/SubsampleRation", "0.5"},
      {"colsample", {{"QXApprox/GBRTColsampleRatio", OptionValue(0.25)}}, "/GBRT/ColsampleRation", "0.25"},
      {"memory", {{"QXApprox/MaxExpectedMemory", OptionValue(3u)}}, "/GBRT/MaximalMemoryUsage", "3"},
      {"objective", {{"/QXApprox/GBRTObjective", OptionValue(std::string("multi:softmax"))}}, "/GBRT/Objective", "4"},
  };
  // Values are compared as text, which lets one table hold numbers, flags and enumerators; the
  // row's description names the case that failed.
  for (const Case& c : cases) EXPECT_EQ(text(effective(c.given), c.name), c.expected) << c.what;
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv

// The HDA technique: the translation of its public options as one table (ranges, function
// kinds against the linearity requirement, Hessian reduction, the seed of a deterministic
// build), the range and conflict refusals, its check, and a training through its frame on
// a known function.

#include "anvil/approx/technique/TechniqueHDA.h"

#include "anvil/approx/technique/TechniqueTestSupport.h"
#include "anvil/approx/options/Options.h"
#include "tarn/model/ModelError.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace {

namespace ex = qv::toolbox::exception;
using opt::OptionsMap;
using opt::OptionValue;

using testing::entry;
using testing::outcome;
using testing::S;

// Each row is translated into its own empty map, and just the entries named in that row are
// compared. Extra entries in the output therefore go unnoticed, which lets a row state the one
// rule it is about.
TEST(TechniqueHDATest, TranslationTable) {
  struct Case {
    OptionsMap given;
    std::vector<std::pair<const char*, std::string>> expected;
  };
  // A lone HDAPMin of 200 also lifts the maximum complexity to 200, while a lone HDAPMax of 20
  // leaves the minimum at "-". HDAMultiMax of 1 sets both ends of the multistart range to 1. The
  // seed is 15313 with no options given, 321 when Deterministic is on with that seed, and 0 when
  // Deterministic is off, even though a seed of 321 is supplied.
  const Case cases[] = {
      {{},
       {{"/HDA/MinComplexity", "-"},
        {"/HDA/MaxComplexity", "-"},
        {"/HDA/MaxPhaseCount", "-"},
        {"/HDA/UseLinearFunctions", "-"},
        {"/HDA/SigmoidsType", "-"},
        {"/HDA/UseRBF", "-"},
        {"/HDA/SeedValue", "15313"},
        {"/HDA/ErrorPredictors", "False"}}},
      {{{"QXApprox/Deterministic", OptionValue(false)}, {"QXApprox/Seed", OptionValue(321u)}},
       {{"/HDA/SeedValue", "0"}}},
      {{{"QXApprox/HDAPMin", OptionValue(200u)}}, {{"/HDA/MinComplexity", "200"}, {"/HDA/MaxComplexity", "200"}}},
      {{{"QXApprox/HDAPMax", OptionValue(20u)}}, {{"/HDA/MinComplexity", "-"}, {"/HDA/MaxComplexity", "20"}}},
      {{{"QXApprox/HDAMultiMax", OptionValue(1u)}}, {{"/HDA/MultistartMin", "1"}, {"/HDA/MultistartMax", "1"}}},
      {{{"QXApprox/HDAPhaseCount", OptionValue(1u)}}, {{"/HDA/MaxPhaseCount", "1"}}},
      {{{"QXApprox/HDAHessianReduction", OptionValue(0.5)}}, {{"/HDA/HDA/hessianReduction", "0.5"}}},
      {{{"QXApprox/LinearityRequired", OptionValue(true)}},
       {{"/HDA/UseLinearFunctions", "True"}, {"/HDA/SigmoidsType", "0"}, {"/HDA/UseRBF", "False"}}},
      {{{"QXApprox/HDAFDLinear", S("No")},
        {"QXApprox/HDAFDSigmoid", S("Adaptive")},
        {"QXApprox/HDAFDGauss", S("Ordinary")}},
       {{"/HDA/UseLinearFunctions", "False"}, {"/HDA/SigmoidsType", "1"}, {"/HDA/UseRBF", "True"}}},
      {{{"QXApprox/Deterministic", OptionValue(true)}, {"QXApprox/Seed", OptionValue(321u)}},
       {{"/HDA/SeedValue", "321"}}},
  };
  for (const Case& c : cases) {
    OptionsMap out;
    TechniqueHDA::translateExplicitOptions(c.given, out);
    // The entry's name is streamed into the failure message, since the table rows carry no label
    // of their own.
    for (const auto& [name, value] : c.expected) EXPECT_EQ(entry(out, name), value) << name;
  }
}

// These pairs are refused only because both options are given: the table above shows that a single
// bound, or LinearityRequired alone, translates without complaint.
TEST(TechniqueHDATest, RefusedCombinations) {
  const std::pair<OptionsMap, std::string> cases[] = {
      {{{"QXApprox/HDAPMin", OptionValue(10u)}, {"QXApprox/HDAPMax", OptionValue(5u)}},
       "option: Invalid combination of the QXApprox/HDAPMin and QXApprox/HDAPMax options: 10 > 5"},
      {{{"QXApprox/HDAMultiMin", OptionValue(4u)}, {"QXApprox/HDAMultiMax", OptionValue(2u)}},
       "option: Invalid combination of the QXApprox/HDAMultiMin and QXApprox/HDAMultiMax options: 4 > 2"},
      {{{"QXApprox/LinearityRequired", OptionValue(true)}, {"QXApprox/HDAFDGauss", S("Ordinary")}},
       "option: Options conflict detected: QXApprox/LinearityRequired=True while QXApprox/HDAFDGauss=Ordinary"},
      {{{"QXApprox/LinearityRequired", OptionValue(true)}, {"QXApprox/HDAFDLinear", S("No")}},
       "option: Options conflict detected: QXApprox/LinearityRequired=True while QXApprox/HDAFDLinear=No"},
  };
  for (const auto& [given, message] : cases) {
    OptionsMap out;
    // The call is wrapped in a lambda so that outcome can run it and turn the exception into text
    // of the form "kind: message". The messages quote the offending values, so they are compared
    // whole.
    EXPECT_EQ(outcome([&] { TechniqueHDA::translateExplicitOptions(given, out); }), message);
  }
}

// One object serves all the assertions and its options accumulate, so the order of the statements
// matters.
TEST(TechniqueHDATest, CheckReasonsAndRefusals) {
  TechniqueHDA technique(nullptr, nullptr);
  // Neither finding is an error here: both reasons are joined in one returned string, each led by
  // a newline.
  EXPECT_EQ(technique.check(100, 1, 1),
            "\neffective dimensionality of input vector is equal to 1\ntraining sample size below threshold (501)");
  EXPECT_EQ(technique.check(600, 3, 1), "");
  // With 3 inputs the floor is 9 points. Falling below it throws, whereas missing the threshold of
  // 501 only adds a reason.
  EXPECT_EQ(outcome([&] { technique.check(6, 3, 1); }), "data: Training sample is too small (6 < 9)!");
  technique.options["QXApprox/AccuracyEvaluation"] = OptionValue(true);
  EXPECT_EQ(outcome([&] { technique.check(600, 3, 1); }),
            "inapplicable: Accuracy Evaluation is not available for HDA.");
  // AccuracyEvaluation is still on from the step above, so expecting the exact-fit message also
  // pins that this refusal comes first.
  technique.options["QXApprox/ExactFitRequired"] = OptionValue(true);
  EXPECT_EQ(outcome([&] { technique.check(600, 3, 1); }),
            "inapplicable: The 'exact fit' mode is not available for HDA.");
}

TEST(TechniqueHDATest, TrainsThroughItsFrame) {
  const int64_t n = 120;
  linalg::Matrix X(n, 2), Y(n, 1);
  for (int64_t i = 0; i < n; ++i) {
    // Sines and cosines of the index give scattered inputs within [-1, 1] without a random
    // generator, so the sample is the same on each run.
    const double u = std::sin(1.7 * static_cast<double>(i) + 0.3), v = std::cos(2.9 * static_cast<double>(i));
    X(i, 0) = u;
    X(i, 1) = v;
    Y(i, 0) = std::sin(3 * u) + v * v;
  }
  TechniqueHDA technique(nullptr, nullptr);
  // Equal bounds of 6 pin the complexity, and one start with one phase keeps the training short.
  technique.setOptions({{"QXApprox/HDAPMax", OptionValue(6u)},
                        {"QXApprox/HDAPMin", OptionValue(6u)},
                        {"QXApprox/HDAMultiMax", OptionValue(1u)},
                        {"QXApprox/HDAPhaseCount", OptionValue(1u)},
                        {"QXApprox/Deterministic", OptionValue(true)}});
  OptionsMap info;
  std::unique_ptr<model::SomeFunction> trained(technique.train(X, Y, model::SupplementaryData(), info));
  // ASSERT leaves the test on a null model, before the next line dereferences it.
  ASSERT_TRUE(trained);
  // The error is measured on the training points themselves, so this bounds the quality of the fit
  // and says nothing about new points.
  EXPECT_LT(model::calculateModelError(*trained, model::Sample{X, Y, {}}), 0.2);
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv

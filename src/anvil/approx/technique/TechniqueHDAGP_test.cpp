// The GP technique with an HDA trend: its preference reasons and refusals as one table,
// its option translation (the HDA settings first, then the GP ones), the acceleration
// presets that switch the trend off with the line they log, and a training whose GP
// stands on a trained HDA trend.

#include "anvil/approx/technique/TechniqueHDAGP.h"

#include "anvil/approx/options/Options.h"
#include "anvil/approx/technique/TechniqueTestSupport.h"
#include "tarn/common/gpcomponents/GPComponents.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ModelError.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// Calls the check on a fresh technique for each row, so options cannot leak between cases. A row
// expects either the returned reasons or the text of the exception, prefixed by its kind.
TEST(TechniqueHDAGPTest, CheckReasonsAndRefusals) {
  struct Case {
    OptionsMap options;
    int64_t n, sizeX, sizeF;
    std::string outcome;
  };
  const std::string less = "\ntraining sample size is less than default threshold value (125)";
  const std::string greater = "\ntraining sample size is greater than default threshold value (1000)";
  const std::string outputs = "\neffective dimensionality of output vector is greater than 15";
  // The first four rows pin both sides of each inclusive limit. The row with 1001 points and 16
  // outputs fixes the order of two reasons. With 3 inputs and 1 output the minimum is 2 * (3 + 1)
  // + 1 = 9, so 8 points are refused outright instead of being called too few for preference.
  const Case cases[] = {
      {{}, 124, 3, 1, less},
      {{}, 125, 3, 1, ""},
      {{}, 1000, 3, 1, ""},
      {{}, 1001, 3, 1, greater},
      {{}, 500, 3, 16, outputs},
      {{}, 1001, 3, 16, outputs + greater},
      {{}, 500, 1, 1, "\neffective dimensionality of input vector is equal to 1"},
      {{}, 0, 3, 1, "data: Sample size is 0!"},
      {{}, 8, 3, 1, "data: Training sample is too small (8 < 9)!"},
      {{}, 4001, 3, 1, "inapplicable: The effective training sample size (4001) exceeds the 4000 points limit."},
      {{{"QXApprox/LinearityRequired", OptionValue(true)}}, 500, 3, 1, "inapplicable: Linear mode not supported."},
      {{{"QXApprox/Heteroscedastic", OptionValue(true)}, {"QXApprox/GPType", S("Mahalanobis")}},
       500,
       3,
       1,
       "option: The Mahalanobis covariance function cannot handle samples with heteroscedastic noise."},
      {{{"QXApprox/ExactFitRequired", OptionValue(true)}},
       500,
       3,
       1,
       "inapplicable: The 'exact fit' mode is not available for HDAGP."},
  };
  for (const Case& c : cases) {
    TechniqueHDAGP technique(nullptr, nullptr);
    technique.setOptions(c.options);
    std::string text;
    const std::string raised = outcome([&] { text = technique.check(c.n, c.sizeX, c.sizeF); });
    // The helper reports "none" when nothing was thrown, and only then does the returned text
    // count.
    EXPECT_EQ(raised == "none" ? text : raised, c.outcome) << c.n << " " << c.sizeF;
  }
}

// Each row lists just the entries it cares about, compared as text; other entries in the output
// are not looked at.
TEST(TechniqueHDAGPTest, TranslationWritesTheHDATrendAfterTheHDASettings) {
  struct Case {
    OptionsMap given;
    std::vector<std::pair<const char*, std::string>> expected;
  };
  // With no options given, the seed is 15313 and not 0, which shows that deterministic training is
  // the default. In the second row the HDA step writes error predictors as false and the later GP
  // step turns them true, so the row fails if the two are swapped.
  const Case cases[] = {
      {{},
       {{"/GP/Trend", "1"},
        {"/HDA/ErrorPredictors", "False"},
        {"/HDA/SeedValue", "15313"},
        {"/GP/Type", "5"},
        {"/GP/LearningMode", "0"},
        {"/GP/OptimizationTarget", "1"}}},
      {{{"QXApprox/AccuracyEvaluation", OptionValue(true)}, {"QXApprox/HDAPMax", OptionValue(20u)}},
       {{"/HDA/ErrorPredictors", "True"}, {"/HDA/MaxComplexity", "20"}}},
      // Unlike GP, the exact fit does not keep the automatic mode from the robust one.
      {{{"QXApprox/GPLearningMode", S("Auto")},
        {"QXApprox/Accelerator", OptionValue(4u)},
        {"QXApprox/ExactFitRequired", OptionValue(true)}},
       {{"/GP/LearningMode", "1"}, {"/GP/OptimizationTarget", "2"}, {"/HDA/ExactFitMode", "True"}}},
      {{{"QXApprox/GPLearningMode", S("Accurate")}, {"QXApprox/Accelerator", OptionValue(4u)}},
       {{"/GP/LearningMode", "0"}, {"/GP/OptimizationTarget", "1"}}},
      {{{"QXApprox/GPType", S("WLP")}, {"QXApprox/Heteroscedastic", OptionValue(true)}}, {{"/GP/Type", "2"}}},
      // GPTrendType and GPLinearTrend play no part.
      {{{"QXApprox/GPTrendType", S("Linear")}, {"QXApprox/GPLinearTrend", S("off")}}, {{"/GP/Trend", "1"}}},
  };
  for (const Case& c : cases) {
    OptionsMap out;
    TechniqueHDAGP::translateExplicitOptions(c.given, out);
    for (const auto& [name, value] : c.expected) EXPECT_EQ(entry(out, name), value) << name;
  }

  // The three refusals come from different stages: the learning mode, the covariance type and the
  // HDA translation.
  const std::pair<OptionsMap, std::string> refused[] = {
      {{{"QXApprox/GPLearningMode", S("Robust")}, {"QXApprox/ExactFitRequired", OptionValue(true)}},
       "option: The 'Robust' learning mode is incompatible with the 'Exact Fit' requirement."},
      {{{"QXApprox/GPType", S("Additive")}, {"QXApprox/Heteroscedastic", OptionValue(true)}},
       "option: Additive covariance function doesn't support heteroscedasticity."},
      {{{"QXApprox/LinearityRequired", OptionValue(true)}, {"QXApprox/HDAFDLinear", S("No")}},
       "option: Options conflict detected: QXApprox/LinearityRequired=True while QXApprox/HDAFDLinear=No"},
  };
  for (const auto& [given, message] : refused) {
    OptionsMap out;
    EXPECT_EQ(outcome([&] { TechniqueHDAGP::translateExplicitOptions(given, out); }), message);
  }
  // The HDA step fails before any GP setting is written.
  OptionsMap out;
  EXPECT_THROW(TechniqueHDAGP::translateExplicitOptions(
                   {{"QXApprox/LinearityRequired", OptionValue(true)}, {"QXApprox/HDAFDLinear", S("No")}}, out),
               ex::WrongOptionException);
  // The helper gives "-" for a name that has no entry.
  EXPECT_EQ(entry(out, "/GP/Trend"), "-");
  EXPECT_EQ(entry(out, "/GP/Type"), "-");
}

// Builds a smooth function of two inputs, both within -1 and 1. The points come from sines and
// cosines of the row index and not from a random generator, so each size gives the same sample on
// each run.
model::Sample sampleOf(int64_t n) {
  model::Sample s;
  s.inputs = linalg::Matrix(n, 2);
  s.outputs = linalg::Matrix(n, 1);
  for (int64_t i = 0; i < n; ++i) {
    const double u = std::sin(1.7 * static_cast<double>(i) + 0.3), v = std::cos(2.9 * static_cast<double>(i));
    s.inputs(i, 0) = u;
    s.inputs(i, 1) = v;
    s.outputs(i, 0) = std::sin(3 * u) + v * v + 0.5 * u;
  }
  return s;
}

// Reads the trend from the effective options and the levels from the log, so the two must agree
// about whether HDA is on.
TEST(TechniqueHDAGPTest, PresetsSwitchTheTrendOffForSmallSamples) {
  struct Case {
    unsigned accelerator;
    int64_t n;
    const char* trend;
    std::string line;
  };
  // Neither a high accelerator nor a small sample is enough alone: level 5 drops the trend at 100
  // points but keeps it at 600, and level 2 keeps it at 100. The levels reported can also differ
  // from the one requested, as in 5 becoming 3 for GP.
  const Case cases[] = {
      {5, 100, "0", "Adjusted acceleration level for HDAGP technique is 1 for GP, HDA is turned OFF."},
      {5, 600, "1", "Adjusted acceleration level for HDAGP technique is 3 for GP, 5 for HDA (assume small sample)."},
      {2, 100, "1", "Adjusted acceleration level for HDAGP technique is 2 for GP, 2 for HDA (assume small sample)."},
  };
  for (const Case& c : cases) {
    // Declared before the technique, so it is destroyed after it and the technique's pointer stays
    // valid throughout.
    model::testing::RecordingLog log;
    TechniqueHDAGP technique(&log, nullptr);
    technique.setOptions({{"QXApprox/Accelerator", OptionValue(c.accelerator)}});
    OptionsMap out;
    technique.effectiveOptions(nullptr, sampleOf(c.n), out);
    EXPECT_EQ(entry(out, "/GP/Trend"), c.trend) << c.n;
    // Stops the test here if nothing was logged, because taking the last element of an empty list
    // is undefined. Only the last line is compared, so other messages may precede it.
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back(), c.line);
  }
}

TEST(TechniqueHDAGPTest, TrainsAGPOverAnHDATrend) {
  // 80 points lie below the 125 from which this technique is preferred, but that is only a reason
  // in the check's text, and training still goes ahead.
  const model::Sample sample = sampleOf(80);
  TechniqueHDAGP technique(nullptr, nullptr);
  // Small limits keep the HDA part quick. The multistart maximum of 1 is given alone and lies
  // below the default minimum of 5, so the translation lowers the minimum to 1 as well; otherwise
  // the pair would be refused.
  technique.setOptions({{"QXApprox/HDAPMax", OptionValue(4u)},
                        {"QXApprox/HDAMultiMax", OptionValue(1u)},
                        {"QXApprox/HDAPhaseCount", OptionValue(1u)},
                        {"QXApprox/AccuracyEvaluation", OptionValue(true)},
                        {"QXApprox/Deterministic", OptionValue(true)}});
  OptionsMap info;
  std::unique_ptr<model::SomeFunction> trained(technique.train(nullptr, sample, info));
  ASSERT_TRUE(trained);
  // The sample has one output, so a single GP component is expected. The assertions before each
  // access stop the test early instead of following a null pointer.
  std::vector<model::GPComponent> parts;
  ASSERT_TRUE(model::collectGPComponents(trained.get(), parts));
  ASSERT_EQ(parts.size(), 1u);
  ASSERT_TRUE(parts[0].gp);
  ASSERT_TRUE(parts[0].gp->trendFunction);
  // The cast must fail: a trend exists, and it is not the linear kind, which is how the test tells
  // that the HDA model took its place.
  EXPECT_EQ(dynamic_cast<const model::GP::LinearTrendFunction*>(parts[0].gp->trendFunction.get()), nullptr);
  // A loose bound that shows the model follows the function, without fixing exact numbers.
  EXPECT_LT(model::calculateModelError(*trained, sample), 0.05);
  // The technique's options are its own again.
  EXPECT_EQ(technique.options.count("/GP/Trend"), 0u);
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv

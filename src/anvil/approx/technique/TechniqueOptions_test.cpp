// The GP technique's option translation, its check, the acceleration presets and the
// sample-size check, as tables of cases.

#include "anvil/approx/options/Options.h"
#include "anvil/approx/technique/AccelerationPresets.h"
#include "anvil/approx/technique/SampleSizeValidation.h"
#include "anvil/approx/technique/TechniqueGP.h"
#include "anvil/approx/technique/TechniqueTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace {

namespace ex = qv::toolbox::exception;
using opt::OptionsMap;
using opt::OptionValue;

using testing::outcome;
using testing::S;

// The limit is inclusive: 7 points satisfy a minimum of 7, and an empty sample satisfies a minimum
// of 0.
TEST(SampleSizeValidationTest, BoundaryAndMessage) {
  EXPECT_EQ(outcome([] { qx::validateSampleSize(7, 7, "Training"); }), "none");
  EXPECT_EQ(outcome([] { qx::validateSampleSize(6, 7, "Training"); }), "data: Training sample is too small (6 < 7)!");
  EXPECT_EQ(outcome([] { qx::validateSampleSize(0, 0, "High fidelity"); }), "none");
  // The largest 64-bit unsigned value shows that the minimum is compared and printed as unsigned;
  // as a signed number it would be -1 and the sample would pass.
  EXPECT_EQ(outcome([] { qx::validateSampleSize(1, 18446744073709551615ull, "Low fidelity"); }),
            "data: Low fidelity sample is too small (1 < 18446744073709551615)!");
}

// Returns -100 for an absent entry, which lets a table row demand that nothing was stored. A value
// that does not convert is recorded as a failure under its name, but the test carries on.
int intOf(const OptionsMap& m, const char* name) {
  const auto it = m.find(name);
  if (it == m.end()) return -100;
  int v = -1;
  EXPECT_TRUE(opt::tryConvert(it->second, v)) << name;
  return v;
}

TEST(TechniqueGPTest, TranslationTable) {
  struct Case {
    OptionsMap given;
    // A trend of -100 means that the translation must leave "/GP/Trend" out altogether, which
    // differs from storing 0.
    int type, trend, mode, target;
  };
  // Heteroscedastic gives type 2 for both WLP and Auto. A trend type of Auto hands the choice to
  // GPLinearTrend, so false stores 0, and without a trend type true stores 2. Learning mode 1 is
  // paired with optimization target 2 and mode 0 with target 1. Accelerator 3 selects mode 1 where
  // the learning mode is Auto, accelerator 2 does not, and ExactFitRequired brings accelerator 3
  // back to mode 0.
  const Case cases[] = {
      {{}, 5, -100, 0, 1},
      {{{"QXApprox/GPType", S("WLP")}, {"QXApprox/Heteroscedastic", OptionValue(true)}}, 2, -100, 0, 1},
      {{{"QXApprox/GPType", S("Auto")}, {"QXApprox/Heteroscedastic", OptionValue(true)}}, 2, -100, 0, 1},
      {{{"QXApprox/GPType", S("Mahalanobis")}}, 1, -100, 0, 1},
      {{{"QXApprox/GPType", S("Additive")}}, 3, -100, 0, 1},
      {{{"QXApprox/GPType", S("Periodic")}}, 4, -100, 0, 1},
      {{{"QXApprox/GPTrendType", S("None")}}, 5, 0, 0, 1},
      {{{"QXApprox/GPTrendType", S("Linear")}, {"QXApprox/GPLinearTrend", OptionValue(true)}}, 5, 2, 0, 1},
      {{{"QXApprox/GPTrendType", S("Quadratic")}}, 5, 3, 0, 1},
      {{{"QXApprox/GPTrendType", S("Auto")}, {"QXApprox/GPLinearTrend", OptionValue(false)}}, 5, 0, 0, 1},
      {{{"QXApprox/GPLinearTrend", OptionValue(true)}}, 5, 2, 0, 1},
      {{{"QXApprox/GPLearningMode", S("Robust")}}, 5, -100, 1, 2},
      {{{"QXApprox/GPLearningMode", S("Auto")}, {"QXApprox/Accelerator", OptionValue(3)}}, 5, -100, 1, 2},
      {{{"QXApprox/GPLearningMode", S("Auto")}, {"QXApprox/Accelerator", OptionValue(2)}}, 5, -100, 0, 1},
      {{{"QXApprox/Accelerator", OptionValue(3)}, {"QXApprox/ExactFitRequired", OptionValue(true)}}, 5, -100, 0, 1},
  };
  for (const Case& c : cases) {
    OptionsMap out;
    TechniqueGP::translateExplicitOptions(c.given, out);
    EXPECT_EQ(intOf(out, "/GP/Type"), c.type);
    EXPECT_EQ(intOf(out, "/GP/Trend"), c.trend);
    EXPECT_EQ(intOf(out, "/GP/LearningMode"), c.mode);
    EXPECT_EQ(intOf(out, "/GP/OptimizationTarget"), c.target);
  }

  OptionsMap out;
  // These options do not interact in the table's four columns, so they are translated together and
  // checked against the entries they end up in.
  TechniqueGP::translateExplicitOptions({{"QXApprox/ExactFitRequired", OptionValue(true)},
                                         {"QXApprox/AccuracyEvaluation", OptionValue(true)},
                                         {"QXApprox/CategoricalVariables", S("[1]")},
                                         {"QXApprox/GPPower", OptionValue(1.5)},
                                         {"QXApprox/GPMeanValue", S("[1,2]")}},
                                        out);
  EXPECT_EQ(out.at("/HDA/ExactFitMode"), OptionValue(true));
  EXPECT_EQ(out.at("/HDA/ErrorPredictors"), OptionValue(true));
  // Componentwise comes out true although no option of that name is among those given.
  EXPECT_EQ(out.at("/HDA/Componentwise"), OptionValue(true));
  // List values are compared through their printed form, so the check does not depend on how the
  // list is held.
  EXPECT_EQ(opt::valueToString(out.at("/TA/DiscreteVariables")), "[1]");
  EXPECT_EQ(out.at("/GP/CovariancePower"), OptionValue(1.5));
  EXPECT_EQ(opt::valueToString(out.at("/GP/YMeanValue")), "[1,2]");
  OptionsMap automatic;
  TechniqueGP::translateExplicitOptions({}, automatic);
  // Without GPPower the entry is still stored, as the word Auto instead of a number; the letter
  // case is left open.
  EXPECT_TRUE(opt::equalIgnoringCase(opt::valueToString(automatic.at("/GP/CovariancePower")), "Auto"));
}

// A collision needs two explicit settings that disagree; matching pairs and single settings
// translate normally.
TEST(TechniqueGPTest, TranslationCollisions) {
  struct Case {
    OptionsMap given;
    std::string outcome;
  };
  // Quadratic clashes with either value of GPLinearTrend, while false together with None agrees
  // and passes. An explicit Robust mode is refused under exact fit, although the same mode merely
  // implied by accelerator 3 is quietly given up in the table above.
  const Case cases[] = {
      {{{"QXApprox/GPLinearTrend", OptionValue(false)}, {"QXApprox/GPTrendType", S("Linear")}},
       "option: Options collision detected: QXApprox/GPLinearTrend is turned OFF while QXApprox/GPTrendType=Linear"},
      {{{"QXApprox/GPLinearTrend", OptionValue(false)}, {"QXApprox/GPTrendType", S("Quadratic")}},
       "option: Options collision detected: QXApprox/GPLinearTrend is turned OFF while "
       "QXApprox/GPTrendType=Quadratic"},
      {{{"QXApprox/GPLinearTrend", OptionValue(true)}, {"QXApprox/GPTrendType", S("None")}},
       "option: Options collision detected: QXApprox/GPLinearTrend is turned ON while QXApprox/GPTrendType=None"},
      {{{"QXApprox/GPLinearTrend", OptionValue(true)}, {"QXApprox/GPTrendType", S("Quadratic")}},
       "option: Options collision detected: QXApprox/GPLinearTrend is turned ON while QXApprox/GPTrendType=Quadratic"},
      {{{"QXApprox/GPLinearTrend", OptionValue(false)}, {"QXApprox/GPTrendType", S("None")}}, "none"},
      {{{"QXApprox/GPType", S("Mahalanobis")}, {"QXApprox/Heteroscedastic", OptionValue(true)}},
       "option: Mahalanobis covariance function doesn't support heteroscedasticity."},
      {{{"QXApprox/GPType", S("Additive")}, {"QXApprox/Heteroscedastic", OptionValue(true)}},
       "option: Additive covariance function doesn't support heteroscedasticity."},
      {{{"QXApprox/GPType", S("Periodic")}, {"QXApprox/Heteroscedastic", OptionValue(true)}},
       "option: Periodic covariance function doesn't support heteroscedasticity."},
      {{{"QXApprox/GPLearningMode", S("Robust")}, {"QXApprox/ExactFitRequired", OptionValue(true)}},
       "option: The 'Robust' learning mode is incompatible with the 'Exact Fit' requirement."},
  };
  for (const Case& c : cases) {
    // A fresh map for each row keeps entries stored before a refusal out of the next case.
    OptionsMap out;
    EXPECT_EQ(outcome([&] { TechniqueGP::translateExplicitOptions(c.given, out); }), c.outcome);
  }
}

TEST(TechniqueGPTest, CheckReasonsAndRefusals) {
  const std::string dimension = "\neffective dimensionality of input vector is equal to 1";
  // Unlike the dimension reason, the two threshold reasons also end with a newline, and the
  // comparison is exact.
  const std::string gpThreshold = "\ntraining sample size is equal or greater than default threshold value (125)\n";
  const std::string hdagpThreshold = "\ntraining sample size is equal or greater than default threshold value (1000)\n";
  struct Case {
    OptionsMap options;
    int64_t n, sizeX, sizeF;
    // Holds the exception text or "none", while the text field holds what check returned. A
    // refused row expects an empty text.
    std::string outcome;
    std::string text;
  };
  // With 2 inputs the floor is 7 points, and 3 outputs do not change it; dependent outputs raise
  // it to 9 for 2 outputs. A running iterative session lifts the floor, so 3 points pass. The
  // first threshold is inclusive, with 124 points giving nothing and 125 a reason. At 200 points
  // 15 outputs still get that reason but 16 do not, and 16 outputs at 1000 points get the other
  // one. Exact fit suppresses the reason at 200 points. The upper limit admits 4000 points and
  // refuses 4001.
  const Case cases[] = {
      {{}, 0, 2, 1, "data: Sample size is 0!", ""},
      {{}, 6, 2, 1, "data: Training sample is too small (6 < 7)!", ""},
      {{}, 7, 2, 3, "none", ""},
      {{{"QXApprox/DependentOutputs", OptionValue(true)}}, 8, 2, 2, "data: Training sample is too small (8 < 9)!", ""},
      {{{"QXApprox/DependentOutputs", OptionValue(true)}}, 9, 2, 2, "none", ""},
      {{{"//IterativeIV/SessionIsRunning", OptionValue(true)}}, 3, 2, 1, "none", ""},
      {{}, 124, 2, 1, "none", ""},
      {{}, 125, 2, 1, "none", gpThreshold},
      {{}, 200, 2, 15, "none", gpThreshold},
      {{}, 200, 2, 16, "none", ""},
      {{{"QXApprox/ExactFitRequired", OptionValue(true)}}, 200, 2, 1, "none", ""},
      {{}, 4000, 2, 1, "none", gpThreshold},
      {{}, 4001, 2, 1, "inapplicable: The effective training sample size (4001) exceeds the 4000 points limit.", ""},
      {{}, 10, 1, 1, "none", dimension},
      {{}, 1000, 2, 16, "none", hdagpThreshold},
      {{{"QXApprox/LinearityRequired", OptionValue(true)}}, 10, 2, 1, "inapplicable: Linear mode not supported.", ""},
      {{{"QXApprox/GPType", S("Mahalanobis")}, {"QXApprox/Heteroscedastic", OptionValue(true)}},
       10,
       2,
       1,
       "option: Mahalanobis covariance function doesn't support heteroscedasticity.",
       ""},
      {{{"QXApprox/ExactFitRequired", OptionValue(true)}, {"QXApprox/GPLearningMode", S("Robust")}},
       10,
       2,
       1,
       "option: The 'exact fit' requirement is incompatible with 'robust' learning mode.",
       ""},
      {{{"QXApprox/ExactFitRequired", OptionValue(true)}, {"QXApprox/MaxAxisRotations", OptionValue(2)}},
       10,
       2,
       1,
       "option: The 'exact fit' requirement is incompatible with rotation transformations in the input space.",
       ""},
  };
  for (const Case& c : cases) {
    // A new object for each row, so that options set for one case cannot reach the next.
    TechniqueGP technique(nullptr, nullptr);
    technique.setOptions(c.options);
    // Declared outside the lambda so that it can be compared afterwards; it stays empty when check
    // throws before the assignment.
    std::string text;
    EXPECT_EQ(outcome([&] { text = technique.check(c.n, c.sizeX, c.sizeF); }), c.outcome) << c.n << " " << c.sizeF;
    EXPECT_EQ(text, c.text) << c.n << " " << c.sizeF;
  }
}

// Follows effectiveOptions through its two uses: filling a separate map, and rewriting the
// technique's own options in place, which alone is counted.
TEST(TechniqueGPTest, EffectiveOptionsTranslateOnceAndExplicitInternalOptionsWin) {
  TechniqueGP technique(nullptr, nullptr);
  technique.setOptions(
      {{"QXApprox/GPType", S("Additive")}, {"/GP/Trend", S("Linear")}, {"QXApprox/Accelerator", OptionValue(4)}});
  OptionsMap copy;
  technique.effectiveOptions(nullptr, model::Sample(), copy);
  EXPECT_EQ(intOf(copy, "/GP/Type"), 3);
  // The internal setting keeps the user's text "Linear" and is not turned into a number, hence the
  // comparison as a string.
  EXPECT_TRUE(opt::equalIgnoringCase(opt::valueToString(copy.at("/GP/Trend")), "Linear"));
  EXPECT_EQ(copy.at("/GP/Acceleration"), OptionValue(4u));
  // Writing to a separate map must leave the count at 0, since the object's own options are still
  // in their public form.
  EXPECT_EQ(technique.translationCount(), 0);

  technique.effectiveOptions(nullptr, model::Sample(), technique.options);
  EXPECT_EQ(technique.translationCount(), 1);
  // After the translation in place the public name is gone and only its internal counterpart
  // remains.
  EXPECT_EQ(technique.options.count("QXApprox/GPType"), 0u);
  const OptionsMap translated = technique.options;
  // Repeating the call on translated options raises the count to 2 but must not alter a single
  // entry.
  technique.effectiveOptions(nullptr, model::Sample(), technique.options);
  EXPECT_EQ(technique.translationCount(), 2);
  EXPECT_EQ(technique.options, translated);
  OptionsMap later;
  // A separate map filled at this point has to match the options that are already translated.
  technique.effectiveOptions(nullptr, model::Sample(), later);
  EXPECT_EQ(later, translated);

  // An explicit "/GP/Acceleration" is kept over the preset.
  TechniqueGP fixed(nullptr, nullptr);
  // The values 2 and 5 differ so that the result shows which one won. The preset alone would
  // overwrite the entry, as the applyGPAcceleration case further down shows, so it is
  // effectiveOptions that protects it.
  fixed.setOptions({{"/GP/Acceleration", OptionValue(2)}, {"QXApprox/Accelerator", OptionValue(5)}});
  OptionsMap out;
  fixed.effectiveOptions(nullptr, model::Sample(), out);
  EXPECT_EQ(out.at("/GP/Acceleration"), OptionValue(2));
}

// Checks the preset values by level together with the way a single user bound bends the preset
// range.
TEST(AccelerationPresetsTest, HDATableAndRanges) {
  struct Case {
    OptionsMap user;
    uint64_t n;
    unsigned minimum, maximum, phases;
    bool small;
  };
  // Level 1 presets 5 to 10 starts. A user minimum of 7 at level 2 pulls the maximum up to 7, and
  // a user maximum of 3 at level 1 pulls the minimum down from 5 to 3, so the range is not left
  // inverted. A sample of 9999 points still counts as small and one of 10000 does not.
  const Case cases[] = {
      {{{"QXApprox/Accelerator", OptionValue(1)}}, 100, 5, 10, 10, true},
      {{{"QXApprox/Accelerator", OptionValue(2)}, {"QXApprox/HDAMultiMin", OptionValue(7)}}, 100, 7, 7, 7, true},
      {{{"QXApprox/Accelerator", OptionValue(1)}, {"QXApprox/HDAMultiMax", OptionValue(3)}}, 100, 3, 3, 10, true},
      {{{"QXApprox/Accelerator", OptionValue(3)}}, 10000, 1, 2, 3, false},
      {{{"QXApprox/Accelerator", OptionValue(5)}}, 9999, 1, 2, 1, true},
  };
  for (const Case& c : cases) {
    OptionsMap out;
    const auto result = AccelerationPresets(c.user, out).applyHDAAcceleration(c.n);
    EXPECT_EQ(result.smallSample, c.small);
    EXPECT_EQ(out.at("/HDA/MultistartMin"), OptionValue(c.minimum));
    EXPECT_EQ(out.at("/HDA/MultistartMax"), OptionValue(c.maximum));
    EXPECT_EQ(out.at("/HDA/MaxPhaseCount"), OptionValue(c.phases));
    // The two kinds of sample store different extra entries: "/HDA/OPAMode" for a large one and
    // "/HDA/minGaussContent" for a small one, with the other absent.
    EXPECT_EQ(out.count("/HDA/OPAMode"), c.small ? 0u : 1u);
    EXPECT_EQ(out.count("/HDA/minGaussContent"), c.small ? 1u : 0u);
  }
  // Both ends of the range set by the user: nothing stored; a set phase count keeps its own.
  OptionsMap out;
  // The call is chained onto the temporary so that the option map written in braces is still alive
  // while the presets are applied.
  AccelerationPresets({{"QXApprox/HDAMultiMin", OptionValue(2)},
                       {"QXApprox/HDAMultiMax", OptionValue(3)},
                       {"QXApprox/HDAPhaseCount", OptionValue(4)}},
                      out)
      .applyHDAAcceleration(10);
  EXPECT_EQ(out.count("/HDA/MultistartMin"), 0u);
  EXPECT_EQ(out.count("/HDA/MaxPhaseCount"), 0u);
}

TEST(AccelerationPresetsTest, HDAGPGPAndGBRT) {
  struct Case {
    unsigned level;
    uint64_t n;
    bool initial;
    unsigned gp, hda;
    // Zero means that "/GP/Trend" must have been reset to the number 0; any other value means that
    // the text "HDA" must still be there.
    int trendAfter;
  };
  // The requested level is not simply passed on. Level 5 with 100 points gives GP level 1 with the
  // HDA part dropped, but levels 4 and 4 when the initial flag is set; with 501 points and no flag
  // it gives 3 and 5. Level 2 with 100 points keeps 2 for both. Where the HDA level is 0, the
  // trend is expected to be reset too.
  const Case cases[] = {
      {5, 100, false, 1, 0, 0}, {5, 100, true, 4, 4, 1}, {2, 100, false, 2, 2, 1},
      {5, 501, false, 3, 5, 1}, {4, 600, true, 3, 3, 1},
  };
  for (const Case& c : cases) {
    // The map starts with an HDA trend because the HDA level depends on it; the case after the
    // loop leaves it out.
    OptionsMap out{{"/GP/Trend", S("HDA")}};
    const auto r = AccelerationPresets({{"QXApprox/Accelerator", OptionValue(c.level)}}, out)
                       .applyHDAGPAcceleration(c.n, c.initial);
    EXPECT_EQ(r.gpLevel, c.gp) << c.level << " " << c.n;
    EXPECT_EQ(r.hdaLevel, c.hda);
    EXPECT_EQ(out.at("/GP/Acceleration"), OptionValue(c.gp));
    if (c.trendAfter == 0) {
      EXPECT_EQ(out.at("/GP/Trend"), OptionValue(0));
    } else {
      EXPECT_EQ(out.at("/GP/Trend"), S("HDA"));
    }
  }
  // Without an HDA trend the GP level is the requested 3, the HDA level is 0 and no multistart
  // preset is stored, even for a sample as small as 50 points.
  OptionsMap plain;
  const auto r =
      AccelerationPresets({{"QXApprox/Accelerator", OptionValue(3)}}, plain).applyHDAGPAcceleration(50, false);
  EXPECT_EQ(r.gpLevel, 3u);
  EXPECT_EQ(r.hdaLevel, 0u);
  EXPECT_EQ(plain.count("/HDA/MultistartMin"), 0u);

  // A preset replaces a value the translation stored.
  OptionsMap gp{{"/GP/Acceleration", OptionValue(1u)}};
  AccelerationPresets({{"QXApprox/Accelerator", OptionValue(4)}}, gp).applyGPAcceleration();
  EXPECT_EQ(gp.at("/GP/Acceleration"), OptionValue(4u));

  OptionsMap gbrt;
  AccelerationPresets({{"QXApprox/Accelerator", OptionValue(4)}}, gbrt).applyGBRTAcceleration();
  // Only level 4 is sampled here, with a depth of 6 and 200 trees; the other levels are not pinned
  // by this test.
  EXPECT_EQ(gbrt.at("/GBRT/MaxDepth"), OptionValue(6u));
  EXPECT_EQ(gbrt.at("/GBRT/NumberOfTrees"), OptionValue(200u));
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv

// The piecewise-linear technique: its complexity measure and check, the reasons automatic
// selection passes it by, the option translation and the substitute for small subsamples.

#include "anvil/approx/technique/TechniquePLA.h"

#include "anvil/approx/options/Options.h"
#include "anvil/approx/technique/TechniqueRSM.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace {

namespace ex = qv::toolbox::exception;
using opt::OptionsMap;
using opt::OptionValue;

OptionValue S(const char* s) { return OptionValue(std::string(s)); }

// Folds both outcomes of check into one string, so that a table can list texts and refusals side
// by side. The null log and progress show that check needs neither.
std::string checked(const OptionsMap& options, int64_t n, int64_t d) {
  TechniquePLA t(nullptr, nullptr);
  t.setOptions(options);
  try {
    return "ok:" + t.check(n, d, 1);
  } catch (const ex::Exception& e) {
    return "refused: " + ex::attachedOrEmpty<ex::TagMessage>(e);
  }
}

TEST(TechniquePLATest, ComplexityAndCheck) {
  // ln(N) * floor((d + 1) / 2) / ln(10), in this order.
  EXPECT_NEAR(triangulationComplexity(1001, 5), 9.0013, 1e-4);
  // The exact comparison is deliberate: it pins the order of the floating-point operations, and
  // this value lies just under the limit of 9.
  EXPECT_EQ(triangulationComplexity(1000, 5), 8.999999999999998);
  struct Case {
    int64_t n, d;
    const char* want;
  };
  // The rows sit on the borders of the rules. Three inputs need 4 points, so 3 are refused and 4
  // pass. A million points of 3 inputs give 6 * 2 = 12, but of 1 input only 6, which stays silent.
  // The empty sample must get the base check's message, not the one about a small sample.
  const Case cases[] = {
      {3, 3, "refused: Training sample is too small (3 < 4)!"},
      {4, 3, "ok:"},
      {1001, 5, "ok:\nalgorithmic complexity is O(1.e10)"},
      {1000, 5, "ok:"},
      {1000000, 3, "ok:\nalgorithmic complexity is O(1.e12)"},
      {1000000, 1, "ok:"},
      {0, 2, "refused: Sample size is 0!"},
  };
  const OptionsMap pla = {{"QXApprox/Technique", S("PLA")}};
  for (const Case& c : cases) EXPECT_EQ(checked(pla, c.n, c.d), c.want) << c.n << " " << c.d;
  // Ten points are enough for 2 inputs, so the refusal can only come from accuracy evaluation.
  EXPECT_EQ(checked({{"QXApprox/AccuracyEvaluation", OptionValue(true)}}, 10, 2),
            "refused: Accuracy Evaluation is not available for PLA.");
}

// Ten points of 2 inputs have a complexity of 1, so check adds no text and the strings compared
// are the applicability reasons alone.
TEST(TechniquePLATest, ApplicabilityReasons) {
  SampleData data;
  data.inputs = linalg::Matrix(10, 2, 0.0);
  data.outputs = linalg::Matrix(10, 1, 0.0);
  data.effectiveInputDimension = 2;
  data.effectiveOutputDimension = 1;
  TechniquePLA t(nullptr, nullptr);
  const std::string discontinuous =
      "\nPLA technique trains a piecewise linear model with discontinuous gradients, and PLA models are expensive to "
      "evaluate";
  EXPECT_EQ(t.isTechniqueApplicable(data), discontinuous);
  // Asking for the technique by name removes the objection to its gradients and cost, but not the
  // one about output noise tested next.
  t.setOptions({{"QXApprox/Technique", S("PLA")}});
  EXPECT_EQ(t.isTechniqueApplicable(data), "");
  data.supplementaryData.outputNoiseVariance = linalg::Matrix(10, 1, 0.5);
  EXPECT_EQ(t.isTechniqueApplicable(data), "\nPLA technique doesn't use variance of the output noise");
}

TEST(TechniquePLATest, TranslationAndSubstitute) {
  OptionsMap out;
  // The keys appear both with and without a leading slash, and the translation has to find them
  // either way.
  TechniquePLA::translateExplicitOptions({{"/QXApprox/PLAQhullOptions", S("Qt Qbb")},
                                          {"QXApprox/Deterministic", OptionValue(true)},
                                          {"QXApprox/Seed", OptionValue(77)},
                                          {"QXApprox/CategoricalVariables", S("[1]")}},
                                         out);
  EXPECT_EQ(opt::valueToString(out.at("/PLA/QhullOptions")), "Qt Qbb");
  EXPECT_EQ(opt::valueToString(out.at("/PLA/FurthestSite")), "Auto");
  EXPECT_EQ(opt::valueToString(out.at("/HDA/SeedValue")), "77");
  EXPECT_EQ(opt::valueToString(out.at("/TA/DiscreteVariables")), "[1]");
  // Unlike the RSM and SGP translations, this one writes no componentwise entry.
  EXPECT_EQ(out.count("/HDA/Componentwise"), 0u);
  // The map is reused on purpose: the seed of 77 from the first call must be replaced by 0, not
  // left in place.
  TechniquePLA::translateExplicitOptions(
      {{"/QXApprox/PLAFurthestSite", OptionValue(true)}, {"QXApprox/Deterministic", OptionValue(false)}}, out);
  EXPECT_EQ(opt::valueToString(out.at("/PLA/FurthestSite")), opt::valueToString(OptionValue(true)));
  EXPECT_EQ(opt::valueToString(out.at("/HDA/SeedValue")), "0");

  // Subsamples of a 6-point sample of 3 inputs: the 5 points of a 6-fold split suffice,
  // the 3 of a 2-fold one do not and go to the response surfaces.
  SampleData data;
  data.inputs = linalg::Matrix(6, 3, 0.0);
  data.outputs = linalg::Matrix(6, 1, 0.0);
  TechniquePLA t(nullptr, nullptr);
  EXPECT_EQ(std::unique_ptr<model::BasicTrainDriver>(t.substituteTrainDriver(data, 6)), nullptr);
  // The returned driver belongs to the caller, so the test holds it in a smart pointer.
  const std::unique_ptr<model::BasicTrainDriver> substitute(t.substituteTrainDriver(data, 2));
  // A cast from null also gives null, so this fails both for a missing substitute and for one of
  // another type.
  EXPECT_NE(dynamic_cast<const TechniqueRSM*>(substitute.get()), nullptr);
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv

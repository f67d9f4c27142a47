/*
 * Exercises the technique selector end to end: automatic choice, refusals, requests by name,
 * driver creation and option translation. The tests build a small synthetic sample, draw up a
 * selector from it and an options map, and then compare the chosen technique, the verdict table or
 * the exact exception text. The sample size and a few threshold options steer which techniques are
 * applicable, merely not preferred or unusable. Because messages are compared literally, a change
 * of wording, order or line breaks in the selector's reasons shows up here.
 */
#include "anvil/approx/technique/TechniqueSelector.h"

#include "anvil/approx/technique/TechniqueGP.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using opt::OptionsMap;
using opt::OptionValue;
using T = Options::Technique;

// Builds the std::string explicitly, so a literal cannot take the pointer-to-bool conversion when
// an OptionValue is constructed.
OptionValue S(const char* s) { return OptionValue(std::string(s)); }

// Deterministic data whose inputs repeat every 17 rows, so a sample holds at most 17 distinct
// points however large n is. With two inputs, row 1 is (3, 4.1) with output 1, while row 17 has
// the inputs of row 0, (0, 0.1), but output 2 instead of 0. Duplicates are therefore present with
// conflicting outputs, and the filtering mode passed is Ignore.
SampleData sampleOf(int64_t n, int64_t inputs) {
  linalg::Matrix x(n, inputs), y(n, 1);
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < inputs; ++j) x(i, j) = static_cast<double>((i * (j + 3)) % 17) + 0.1 * j;
    y(i, 0) = static_cast<double>(i % 5);
  }
  return SampleData::create(x, y, model::SupplementaryData(), DuplicatePointsFilteringMode::Ignore);
}

// Records level and text in call order, so a test can check both what was logged and that nothing
// was.
struct Lines : qx::LoggerInterface {
  void log(int level, const std::string& text) override { lines.emplace_back(level, text); }
  std::vector<std::pair<int, std::string>> lines;
};

// Takes ownership of the raw pointer returned by create. No initial model is given, so its
// lifetime rule does not matter in these tests.
std::unique_ptr<QXApproxTechniqueSelectorImpl> selector(const SampleData& s, const OptionsMap& options) {
  return std::unique_ptr<QXApproxTechniqueSelectorImpl>(QXApproxTechniqueSelectorImpl::create(s, nullptr, options));
}

// Runs f and returns the message attached to an exception of type E. An exception of another type
// is not caught here and fails the test, so the type is checked along with the text. When nothing
// is thrown the marker string comes back, which makes a comparison with an expected message fail.
template <class E>
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "<no exception>";
}

TEST(TechniqueSelectorTest, AutomaticChoiceAmongBuiltTechniques) {
  const auto sel = selector(sampleOf(20, 2), {});
  ASSERT_EQ(sel->verdicts().size(), 13u);
  // The table keeps a fixed order: first the nine candidates of automatic selection, then four
  // techniques that are never auto selected. The numeric indices used below, 4 for HDA and 5 for
  // GP, rely on it.
  const std::vector<T> order{T::iTA, T::TA,  T::TGP,  T::SPLT, T::HDA, T::GP, T::HDAGP,
                             T::SGP, T::RSM, T::GBRT, T::PLA,  T::TBL, T::MoA};
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(sel->verdicts()[i].technique, static_cast<int32_t>(order[i]));
  Lines log;
  EXPECT_EQ(sel->selectTechnique(&log), T::GP);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].first, 0);
  // The count and the names cover the applicable techniques in table order; the first of them, GP,
  // is the one returned.
  EXPECT_EQ(log.lines[0].second, "The number of approximation techniques that meet all requirements: 2 (GP, RSM)");
  const TechniqueVerdict& gp = sel->verdicts()[5];
  EXPECT_EQ(gp.status, TechniqueVerdict::Applicable);
  EXPECT_EQ(gp.flags & TechniqueVerdict::NoIncrementalTraining, 0u);
  // HDA is not preferred on so small a sample.
  EXPECT_EQ(sel->verdicts()[4].status, TechniqueVerdict::NotPreferred);
  EXPECT_EQ(sel->verdicts()[4].reason, "\ntraining sample size below threshold (501)");
  // From the threshold on, with two inputs, HDA meets every requirement and comes first.
  // (These samples repeat 17 points, a sparse incomplete grid that iTA would take: the
  // tensored techniques are turned off.)
  const OptionsMap noTensors{{"QXApprox/EnableTensorFeature", OptionValue(false)}};
  // 501 is the threshold named in the HDA reason above, so this sample sits exactly on the
  // boundary and shows that it is inclusive.
  const auto big = selector(sampleOf(501, 2), noTensors);
  EXPECT_EQ(big->selectTechnique(nullptr), T::HDA);
  // Between the GP and the HDA thresholds the GP with an HDA trend comes first.
  EXPECT_EQ(selector(sampleOf(200, 2), noTensors)->selectTechnique(nullptr), T::HDAGP);
  // Same 200 points with the tensored techniques left on: iTA is first in the order, so it wins
  // over HDAGP.
  EXPECT_EQ(selector(sampleOf(200, 2), {})->selectTechnique(nullptr), T::iTA);
}

TEST(TechniqueSelectorTest, NoApplicableTechniqueListsEveryReason) {
  // Accuracy evaluation rules out the response surface, which is never only not preferred.
  // With the GP thresholds lowered under the sample's size, no GP technique is preferred.
  const auto sel = selector(sampleOf(200, 2), {{"QXApprox/EnableTensorFeature", OptionValue(false)},
                                               {"QXApprox/AccuracyEvaluation", OptionValue(true)},
                                               {"/QXApprox/MinSampleSizeForHDA", OptionValue(150u)},
                                               {"/QXApprox/MaxSampleSizeForHDAGP", OptionValue(199u)},
                                               {"/QXApprox/MaxSampleSizeForSGP", OptionValue(200u)}});
  // HDA drops out as well, although 200 points exceed its lowered minimum of 150, because accuracy
  // evaluation is not available for it. That leaves no applicable candidate and selection must
  // throw.
  const std::string message = messageOf<ex::WrongOptionException>([&] { sel->selectTechnique(nullptr); });
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(message.rfind("Appropriate approximation technique is not found. The specific reasons are: ", 0), 0u)
      << message;
  // Lines are looked up one by one, so their relative order is not tested. Data reasons start with
  // their own newline, which is why a break follows the colon in the GP and HDAGP entries.
  for (const char* line :
       {"\n* iTA cannot be used: tensored techniques has been turned off (see QXApprox/EnableTensorFeature option)",
        "\n* TA cannot be used: tensored techniques has been turned off (see QXApprox/EnableTensorFeature option)",
        "\n* TGP cannot be used: tensored techniques has been turned off (see QXApprox/EnableTensorFeature option)",
        "\n* GP is not preferred: \ntraining sample size is equal or greater than default threshold value (125)\n",
        "\n* HDAGP is not preferred: \ntraining sample size is greater than default threshold value (199)",
        "\n* RSM cannot be used: Accuracy Evaluation is not available for RSM.",
        "\n* GBRT cannot be used: the GBRT technique cannot be auto selected",
        "\n* PLA cannot be used: the PLA technique cannot be auto selected",
        "\n* TBL cannot be used: the TBL technique cannot be auto selected",
        "\n* MoA cannot be used: the MoA technique cannot be used on this platform"})
    EXPECT_NE(message.find(line), std::string::npos) << line;
  // The message ends with the requests that would train: the GP techniques are only not
  // preferred.
  const std::string hint = "\nTo train a model anyway, set QXApprox/Technique to GP, HDAGP or SGP";
  // An ends-with test. If the hint were missing, rfind would return npos and the subtraction would
  // wrap to the message size plus one, which does not equal the hint's length for a message this
  // long.
  EXPECT_EQ(message.size() - message.rfind(hint), hint.size()) << message;

  // Requested, a technique that is only not preferred is used; nothing is logged.
  const auto requested = selector(sampleOf(200, 2), {{"QXApprox/Technique", S("GP")}});
  // The logger is passed although no line is expected, since the debug line belongs to the
  // automatic choice alone.
  Lines log;
  EXPECT_EQ(requested->selectTechnique(&log), T::GP);
  EXPECT_TRUE(log.lines.empty());
  // Only the requested technique is examined.
  EXPECT_EQ(requested->verdicts()[4].status, TechniqueVerdict::NotValidated);
}

TEST(TechniqueSelectorTest, RefusalsOfRequestsAndOptionErrors) {
  const SampleData s = sampleOf(20, 2);
  // Requested, HDA trains although it is not preferred; accuracy evaluation and the exact
  // fit refuse it.
  EXPECT_EQ(selector(s, {{"QXApprox/Technique", S("HDA")}})->selectTechnique(nullptr), T::HDA);
  // Creation and selection both run inside the lambda, so the check holds whichever of the two
  // throws.
  EXPECT_EQ(messageOf<ex::WrongOptionException>([&] {
              selector(s, {{"QXApprox/Technique", S("HDA")}, {"QXApprox/AccuracyEvaluation", OptionValue(true)}})
                  ->selectTechnique(nullptr);
            }),
            "Manually selected HDA technique cannot be used: Accuracy Evaluation is not available for HDA.\n");
  EXPECT_EQ(messageOf<ex::WrongOptionException>([&] {
              selector(s, {{"QXApprox/Technique", S("HDA")}, {"QXApprox/ExactFitRequired", OptionValue(true)}})
                  ->selectTechnique(nullptr);
            }),
            "Manually selected HDA technique cannot be used: The 'exact fit' mode is not available for HDA.\n");
  // A technique barred by the platform is reported without the "Manually selected" prefix that the
  // other refusals carry.
  EXPECT_EQ(messageOf<ex::WrongOptionException>([&] {
              selector(s, {{"QXApprox/Technique", S("MoA")}})->selectTechnique(nullptr);
            }),
            "the MoA technique cannot be used on this platform");
  // An option error of one technique stops automatic selection (TA reads the GP options
  // for its GP factors, TGP for its covariance).
  EXPECT_EQ(messageOf<ex::WrongOptionException>([&] {
              // The conflicting pair is reported once for each technique that reads the GP
              // options, in table order, rather than stopping at the first one or falling back to
              // a technique such as RSM.
              selector(s, {{"QXApprox/GPType", S("Mahalanobis")}, {"QXApprox/Heteroscedastic", OptionValue(true)}})
                  ->selectTechnique(nullptr);
            }),
            "TA technique cannot be used: Mahalanobis covariance function doesn't support heteroscedasticity.\n"
            "TGP technique cannot be used: Mahalanobis covariance function doesn't support heteroscedasticity.\n"
            "GP technique cannot be used: Mahalanobis covariance function doesn't support heteroscedasticity.\n"
            "HDAGP technique cannot be used: Mahalanobis covariance function doesn't support heteroscedasticity.\n"
            "SGP technique cannot be used: Mahalanobis covariance function doesn't support heteroscedasticity.\n");
  // A requested technique refused by its data check.
  EXPECT_EQ(messageOf<ex::WrongOptionException>([&] {
              // Three rows are fewer than the seven GP asks for with two inputs; the message
              // quotes both numbers.
              selector(sampleOf(3, 2), {{"QXApprox/Technique", S("GP")}})->selectTechnique(nullptr);
            }),
            "Manually selected GP technique cannot be used: Training sample is too small (3 < 7)!\n");

  const auto sel = selector(s, {});
  // Auto is a request for a choice and has no row in the verdict table. Creating a driver for it
  // and querying its flags fail with different exception types, so callers must not expect a
  // single one.
  EXPECT_EQ(messageOf<ex::InapplicableTechniqueException>([&] { sel->createTrainDriver(T::Auto, nullptr, nullptr); }),
            "The Auto technique does not have associated learning driver");
  EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] { sel->externalTrainDriver(T::Auto); }),
            "Invalid or unsupported technique requested");
  EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] { sel->externalComponentwiseMode(T::Auto); }),
            "Invalid or unsupported technique requested");
  // Walks the whole table, including techniques that are unusable for this sample: the flag
  // queries must answer for those too.
  for (const TechniqueVerdict& v : sel->verdicts()) {
    EXPECT_EQ(sel->externalTrainDriver(static_cast<T>(v.technique)), v.technique == static_cast<int32_t>(T::MoA));
    EXPECT_FALSE(sel->externalComponentwiseMode(static_cast<T>(v.technique)));
  }
  // The caller owns the new driver, hence the unique_ptr; null log and progress sinks are accepted
  // at construction.
  std::unique_ptr<model::BasicTrainDriver> driver(sel->createTrainDriver(T::GP, nullptr, nullptr));
  EXPECT_NE(dynamic_cast<TechniqueGP*>(driver.get()), nullptr);
}

TEST(TechniqueSelectorTest, QuickDryRunSettlesTensorFactors) {
  const auto sel = selector(sampleOf(20, 3), {{"QXApprox/Technique", S("TA")}, {"/QXApprox/DryRun", S("Quick")}});
  // Neither key was in the options passed in, so the selector has written its findings into its
  // own copy. The three inputs end up as three factors of one variable each, with the technique of
  // each factor left at Auto.
  EXPECT_EQ(opt::valueToString(sel->options().at("QXApprox/TensorFactors")),
            "[[0,\"Auto\"],[1,\"Auto\"],[2,\"Auto\"]]");
  EXPECT_EQ(sel->options().at("/iTA/EstimatedCartesian"), OptionValue(2));
}

TEST(TechniqueSelectorTest, TranslatedTechniqueOptions) {
  OptionsMap out;
  // The user option is replaced by the driver's own key and does not survive under its old name.
  // An empty sample is enough for this translation.
  translateTechniqueOptions(T::GP, nullptr, model::Sample(), {{"QXApprox/GPType", S("Periodic")}}, out);
  EXPECT_EQ(out.at("/GP/Type"), OptionValue(4));
  EXPECT_EQ(out.count("QXApprox/GPType"), 0u);
  OptionsMap copy;
  // MoA has no technique class to translate for, so the user's key must come through unchanged.
  translateTechniqueOptions(T::MoA, nullptr, model::Sample(), {{"QXApprox/GPType", S("Periodic")}}, copy);
  EXPECT_EQ(copy.at("QXApprox/GPType"), S("Periodic"));
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv

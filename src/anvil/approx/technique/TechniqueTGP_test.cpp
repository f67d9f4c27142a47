// The tensored GP technique: its check, the applicability test with the structure it keeps
// (accuracy evaluation stays available), its refusals and the translation of the public
// options.

#include "anvil/approx/technique/TechniqueTGP.h"

#include "anvil/approx/model/SampleData.h"
#include "anvil/approx/technique/TechniqueTestSupport.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace {

using namespace testing;

// Runs the technique on the 5 by 4 grid sample, whose two inputs vary independently, and compares
// factors, messages and translated options with exact texts. The applicability test comes before
// training because it leaves behind the factor structure that cachedFactors then reports for the
// same inputs. Refusals go through the shared table of cases, while the option translation is
// tested as a plain function, without a technique object.
TEST(TechniqueTGP, AccuracyEvaluationOnAGridKeepsTheStructureForTraining) {
  Matrix x;
  const SampleData data = smoothGridSample(x);
  TechniqueTGP t(nullptr, nullptr);
  t.setOptions({{"QXApprox/AccuracyEvaluation", OptionValue(true)}});
  EXPECT_EQ(t.isTechniqueApplicable(data), "");
  EXPECT_EQ(t.cachedFactors(data.inputs), "[[0,\"GP\"],[1,\"GP\"]]");
  OptionsMap info;
  std::unique_ptr<model::SomeFunction> trained(t.train(data.inputs, data.outputs, info));
  ASSERT_TRUE(trained);
  // The cast succeeds only if the trained model can predict its own error, which shows that the
  // accuracy option survived the choice of a factorised model.
  EXPECT_NE(nullptr, dynamic_cast<const model::SomeFunctionWithErrorPrediction*>(trained.get()));
  EXPECT_EQ(entry(info, "QXApprox/TensorFactors"), "[[0,\"GP\"],[1,\"GP\"]]");
}

TEST(TechniqueTGP, ChecksAndRefusals) {
  Matrix x;
  const SampleData data = smoothGridSample(x);
  // The last case puts both inputs into one factor, which leaves nothing to multiply. Its expected
  // text "none" asks for some refusal, whatever the wording.
  expectApplicabilityOutcomes<TechniqueTGP>(
      data, {
                {{{"QXApprox/LinearityRequired", OptionValue(true)}}, "inapplicable: Linear mode not supported."},
                {{{"QXApprox/ExactFitRequired", OptionValue(true)}, {"QXApprox/GPLearningMode", S("Robust")}},
                 "option: The 'exact fit' requirement is incompatible with 'robust' learning mode."},
                {{{"/iTA/EstimatedCartesian", S("NoCartesianProduct")}},
                 "inapplicable: The dataset given doesn't have tensor structure."},
                {{{"QXApprox/TensorFactors", S("[[0,1]]")}}, "none"},
            });
  TechniqueTGP t(nullptr, nullptr);
  t.setOptions(OptionsMap());
  // The two calls differ only in the second argument: with 2 the ten points are too few, with 1
  // the dimensionality message is given instead.
  EXPECT_EQ(t.check(10, 2, 1), "\nnot enough data provided to select TA technique");
  EXPECT_EQ(t.check(10, 1, 1), "\neffective dimensionality of input vector is equal to 1");
}

TEST(TechniqueTGP, TranslatesThePublicOptions) {
  // The qualification is needed: the local name is already in scope in its own initialiser and
  // would otherwise refer to itself.
  const auto translated = testing::translated<TechniqueTGP>;
  struct Case {
    OptionsMap in;
    const char* learningMode;
    const char* target;
  };
  // "Auto" resolves to mode 1 with target 2 at accelerator 3, but to 0 and 1 at accelerator 2. An
  // exact fit brings it back to 0 and 1 even at accelerator 5.
  const Case cases[] = {
      {{}, "0", "1"},
      {{{"QXApprox/GPLearningMode", S("Robust")}}, "1", "1"},
      {{{"QXApprox/GPLearningMode", S("Auto")}, {"QXApprox/Accelerator", OptionValue(3)}}, "1", "2"},
      {{{"QXApprox/GPLearningMode", S("Auto")}, {"QXApprox/Accelerator", OptionValue(2)}}, "0", "1"},
      {{{"QXApprox/GPLearningMode", S("Auto")},
        {"QXApprox/Accelerator", OptionValue(5)},
        {"QXApprox/ExactFitRequired", OptionValue(true)}},
       "0",
       "1"},
  };
  for (const Case& c : cases) {
    const OptionsMap out = translated(c.in);
    EXPECT_EQ(entry(out, "/GP/LearningMode"), c.learningMode);
    EXPECT_EQ(entry(out, "/GP/OptimizationTarget"), c.target);
  }
  // Unlike "Auto", an explicit "Robust" does not give way to the exact fit: the translation itself
  // raises.
  EXPECT_EQ(outcome([&] {
              translated({{"QXApprox/GPLearningMode", S("Robust")}, {"QXApprox/ExactFitRequired", OptionValue(true)}});
            }),
            "option: The 'Robust' learning mode is incompatible with the 'Exact Fit' requirement.");
  // "-" means that the entry is absent, so these options must be left out, not written with a
  // default value.
  const OptionsMap defaults = translated({});
  EXPECT_EQ(entry(defaults, "/TA/DryRun"), "False");
  EXPECT_EQ(entry(defaults, "/TA/TensorFactors"), "-");
  EXPECT_EQ(entry(defaults, "/TA/ReductionRatio"), "-");
  EXPECT_EQ(entry(defaults, "/SGP/NumberOfBasePoints"), "-");
  EXPECT_EQ(entry(translated({{"QXApprox/AccuracyEvaluation", OptionValue(true)}}), "/HDA/ErrorPredictors"), "True");
  // Factors given without a technique get "Auto" appended after their input indices.
  EXPECT_EQ(entry(translated({{"QXApprox/TensorFactors", S("[[0,1],[2]]")}}), "/TA/TensorFactors"),
            "[[0,1,\"Auto\"],[2,\"Auto\"]]");
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv

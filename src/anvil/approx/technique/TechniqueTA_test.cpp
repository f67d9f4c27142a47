// The tensor-approximation technique: its reason texts, the applicability test with the
// structure it keeps for the following training, its refusals and the translation of the
// public options.

#include "anvil/approx/technique/TechniqueTA.h"

#include "anvil/approx/model/SampleData.h"
#include "anvil/approx/technique/TechniqueTestSupport.h"
#include "tarn/model/SomeFunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace {

using namespace testing;

// The text depends on the number of inputs alone: one input gives the dimensionality reason, three
// give the data reason with 10 points and with 0 points alike, so an empty sample is not refused
// at this step.
TEST(TechniqueTA, CheckTexts) {
  TechniqueTA t(nullptr, nullptr);
  EXPECT_EQ(t.check(10, 1, 1), "\neffective dimensionality of input vector is equal to 1");
  EXPECT_EQ(t.check(10, 3, 1), "\nnot enough data provided to select TA technique");
  EXPECT_EQ(t.check(0, 3, 1), "\nnot enough data provided to select TA technique");
}

// The applicability test has to run first, because it is what fills the cache that the later calls
// read. With no options given, the structure is detected as two factors of one input each, both
// with the BSPL technique.
TEST(TechniqueTA, KeepsTheStructureFoundForTheSameInputMatrix) {
  Matrix x;
  const SampleData data = smoothGridSample(x);
  TechniqueTA t(nullptr, nullptr);
  t.setOptions(OptionsMap());
  EXPECT_EQ(t.isTechniqueApplicable(data), "");
  EXPECT_EQ(t.cachedFactors(data.inputs), "[[0,\"BSPL\"],[1,\"BSPL\"]]");
  // A copy in another buffer is not the cached matrix.
  EXPECT_EQ(t.cachedFactors(data.inputs.clone()), "");
  OptionsMap info;
  // Training gets the same matrix object the applicability test saw, which is the condition for
  // the kept factors to apply; they are then reported in info under the public option name.
  std::unique_ptr<model::SomeFunction> trained(t.train(data.inputs, data.outputs, info));
  ASSERT_TRUE(trained);
  EXPECT_EQ(entry(info, "QXApprox/TensorFactors"), "[[0,\"BSPL\"],[1,\"BSPL\"]]");
}

TEST(TechniqueTA, Refusals) {
  Matrix x;
  const SampleData data = smoothGridSample(x);
  // Each row pairs the options set with the outcome expected on the same grid sample, and the
  // prefix tells the kind of refusal. The row with factors [[0,1]] expects "none": one factor
  // holding both inputs is accepted. In the last row both factors are named in the message, so the
  // linearity check does not stop at the first offender.
  expectApplicabilityOutcomes<TechniqueTA>(
      data,
      {
          {{{"QXApprox/AccuracyEvaluation", OptionValue(true)}}, "inapplicable: Accuracy evaluation not supported."},
          {{{"/iTA/EstimatedCartesian", S("IncompleteFullFactorial")}},
           "inapplicable: The dataset given doesn't have tensor structure."},
          {{{"QXApprox/TAModelReductionRatio", OptionValue(2.0)}, {"QXApprox/ExactFitRequired", OptionValue(true)}},
           "option: QXApprox/TAModelReductionRatio=2 option violates 'Exact Fit' requirement."},
          {{{"QXApprox/TAModelReductionRatio", OptionValue(2.0)}, {"QXApprox/TAReducedBSPLModel", S("True")}},
           "option: Options QXApprox/TAReducedBSPLModel=True and QXApprox/TAModelReductionRatio=2 are mutually "
           "exclusive."},
          {{{"QXApprox/TensorFactors", S("[[0,1]]")}}, "none"},
          {{{"QXApprox/TensorFactors", S("[[0,\"BSPL\"],[1,\"GP\"]]")},
            {"QXApprox/LinearityRequired", OptionValue(true)}},
           "option: Non-linear technique 'BSPL' requested for subspace [0]\nNon-linear technique 'GP' requested for "
           "subspace [1]\n"},
      });
}

TEST(TechniqueTA, TranslatesThePublicOptions) {
  const auto translated = testing::translated<TechniqueTA>;
  // With no options set, the reduction ratio and the factors show as "-", while the extra knots
  // and the dry run flag are written with their defaults.
  const OptionsMap defaults = translated({});
  EXPECT_EQ(entry(defaults, "/TA/ReductionRatio"), "-");
  EXPECT_EQ(entry(defaults, "/BSpline/NumberExtraKnots"), "3");
  EXPECT_EQ(entry(defaults, "/TA/DryRun"), "False");
  EXPECT_EQ(entry(defaults, "/TA/TensorFactors"), "-");
  EXPECT_EQ(entry(translated({{"QXApprox/TAReducedBSPLModel", S("True")}}), "/BSpline/NumberExtraKnots"), "2");
  EXPECT_EQ(entry(translated({{"/QXApprox/DryRun", S("Quick")}}), "/TA/DryRun"), "True");
  EXPECT_EQ(entry(translated({{"QXApprox/TAModelReductionRatio", OptionValue(3.0)}}), "/TA/ReductionRatio"), "3");
  // A structure that names only input groups gets "Auto" appended to each group, so [1,2] becomes
  // [1,2,"Auto"].
  EXPECT_EQ(entry(translated({{"//Service/CartesianStructure", S("[[0],[1,2]]")}}), "/TA/TensorFactors"),
            "[[0,\"Auto\"],[1,2,\"Auto\"]]");
  // When both options are set, the public factors win over the service structure. "Auto" is added
  // only where no technique is named: [0,1] gains it and [2,"LR"] stays as it is.
  EXPECT_EQ(entry(translated({{"//Service/CartesianStructure", S("[[0],[1,2]]")},
                              {"QXApprox/TensorFactors", S("[[0,1],[2,\"LR\"]]")}}),
                  "/TA/TensorFactors"),
            "[[0,1,\"Auto\"],[2,\"LR\"]]");
  EXPECT_EQ(entry(translated({{"QXApprox/TALinearBSPLExtrapolation", S("True")}}), "/BSpline/ImprovedExtrapolation"),
            "True");
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv

/*
 * Pins down the table that describeOptions returns and the text an options manager builds from it.
 * The first test checks which rows exist and their order, the second the ranges, values and types
 * filled in for different kinds of option, and the third hands the table to a QXOptionsManagerImpl
 * and compares whole getOptionInfo results. The tests share no state, since each builds its own
 * table. Row count, text lengths and word order are compared exactly, so adding or rewording a
 * public option means updating the figures here.
 */
#include "anvil/approx/options/Options.h"

#include <gtest/gtest.h>

#include "anvil/qx/options/QXOptionsManagerImpl.h"

namespace {

namespace opt = qv::toolbox::options;
using qv::k4core::qxapprox::describeOptions;
using S = std::string;
using Values = std::vector<S>;

TEST(ApproximationDescriptionsTest, OneRowPerPublicOptionInByteOrder) {
  const auto table = describeOptions();
  ASSERT_EQ(table.size(), 79u);
  auto it = table.begin();
  EXPECT_EQ((it++)->first, "QXApprox/Accelerator");
  EXPECT_EQ((it++)->first, "QXApprox/AccuracyEvaluation");
  EXPECT_EQ((it++)->first, "QXApprox/CategoricalOutputs");
  // A missing name gives the table's size, because find then returns end(), so a lost left-hand
  // row fails the comparisons below.
  const auto position = [&](const S& name) { return std::distance(table.begin(), table.find(name)); };
  // Tells byte order from case-blind order: 'V' (0x56) sorts before 'n' (0x6e), while ignoring
  // case would put InputDomainType first.
  EXPECT_LT(position("QXApprox/IVTrainingCount"), position("QXApprox/InputDomainType"));
  EXPECT_LT(position("QXApprox/Seed"), position("QXApprox/StoreTrainingSample"));
  QXOptionsManagerImpl manager("QXApprox/");
  const auto listed = manager.getOptionsNames();
  for (const auto& row : table) {
    // binary_search needs the manager's names sorted by plain string order. The check runs one way
    // only: the manager may list names that have no row.
    EXPECT_TRUE(std::binary_search(listed.begin(), listed.end(), row.first)) << row.first;
    EXPECT_FALSE(row.second.description.empty()) << row.first;
  }
  EXPECT_EQ(table.count("/QXApprox/DryRun"), 0u);
  EXPECT_EQ(table.count("QXApprox/DryRun"), 0u);
}

TEST(ApproximationDescriptionsTest, RowsCompletedByTheirKinds) {
  const auto table = describeOptions();
  struct Case {
    const char* name;
    S ranges;
    Values values;
    S type;
  };
  // Values are compared in order. InputDomainType keeps the order in which its words are
  // registered, while OutputTransformation comes out sorted although it is registered as none,
  // lnp1, auto and the empty word. Bounds of type double carry 17 significant digits, hence
  // 1.0000000000000001e-15 for 1e-15.
  const Case cases[] = {
      {"Deterministic", "", {"False", "True"}, ""},
      {"Componentwise", "", {"False", "True", "Auto"}, "Boolean with state Auto"},
      {"DependentOutputs", "", {"False", "True", "Auto", "PartialLinear"}, "Enumerated values"},
      {"InputDomainType", "", {"Unbound", "Auto", "Box", "Manual"}, "Enumerated values"},
      {"RSMType", "", {"Linear", "Interaction", "Quadratic", "PureQuadratic", "Auto"}, "Enumerated values"},
      {"OutputTransformation", "", {"", "auto", "lnp1", "none"}, "Vector or scalar of enumerated values"},
      {"CategoricalVariables", "", {}, "Vector of unsigned values"},
      {"GPMeanValue", "", {}, "Vector of double float values"},
      {"MaxAxisRotations", "[-1, 2147483647]", {}, ""},
      {"SGPNumberOfBasePoints", "(1, 4000]", {}, ""},
      {"MaxParallel", "[1, 513) or 0 (automatic)", {}, ""},
      {"TrainingAccuracySubsetSize", "[0, 4294967295]", {}, ""},
      {"GBRTShrinkage", "(0, 1]", {}, ""},
      {"MoAWeightsConfidence", "(0, 1)", {}, ""},
      {"PartialDependentOutputs/RRMSThreshold", "[1.0000000000000001e-15, 1)", {}, ""},
      {"TALinearBSPLExtrapolationRange", "[2.2204460492503131e-16, 1.7976931348623157e+308)", {}, ""},
      {"GBRTMinChildWeight", "[0, +inf)", {}, ""},
      {"HDAHessianReduction", "[0, 1]", {}, ""},
      {"GPPower", "[1, 2]", {"Auto"}, "double float with state Auto"},
      {"HDAMultiMax", "[0, 1000]", {}, ""},
      {"MaxExpectedMemory", "[0, 4294967295]", {}, ""},
      {"TensorFactors", "", {}, ""},
  };
  for (const Case& c : cases) {
    const auto it = table.find(S("QXApprox/") + c.name);
    ASSERT_NE(it, table.end()) << c.name;
    EXPECT_EQ(it->second.ranges, c.ranges) << c.name;
    EXPECT_EQ(it->second.values, c.values) << c.name;
    EXPECT_EQ(it->second.type, c.type) << c.name;
  }
  EXPECT_EQ(table.at("QXApprox/ExactFitRequired").description, "Require the model to fit sample data exactly");
  const S& rotations = table.at("QXApprox/MaxAxisRotations").description;
  EXPECT_EQ(rotations.size(), 358u);
  // The sentence is 64 characters long and 294 + 64 = 358, so it must close the description.
  EXPECT_EQ(rotations.rfind("This option is valid for HDA, GP, SGP and HDAGP techniques only."), 294u);
  const S& factors = table.at("QXApprox/TensorFactors").description;
  EXPECT_EQ(factors.size(), 427u);
  EXPECT_EQ(factors.find("[[0, 2], [1, \"LR\"]]") != S::npos, true);
}

TEST(ApproximationDescriptionsTest, TheToolsManagerDescribesOptionsFromTheTable) {
  QXOptionsManagerImpl m("QXApprox/", describeOptions());
  // The lookup ignores case, and the answer carries the registered spelling. Type is that of the
  // default, a string here, while TrueType comes from the table.
  EXPECT_EQ(m.getOptionInfo("qxapprox/gppower"),
            "{\n  \"OptionDescription\": {\n    \"Name\": \"QXApprox/GPPower\",\n    \"Type\": \"string\",\n"
            "    \"Default\": \"Auto\",\n"
            "    \"Description\": \"The p of the p-norm that measures the distance between input vectors.\",\n"
            "    \"Ranges\": \"[1, 2]\",\n    \"Values\": [\"Auto\"],\n"
            "    \"TrueType\": \"double float with state Auto\"\n  }\n}");
  // Hidden options have no description: the option's own members only.
  EXPECT_EQ(m.getOptionInfo("/QXApprox/DryRun"),
            "{\n  \"OptionDescription\": {\n    \"Name\": \"/QXApprox/DryRun\",\n    \"Type\": \"bool\",\n"
            "    \"Default\": \"False\"\n  }\n}");
}

}  // namespace

// The incomplete tensor technique: its size check, the applicability test on the sample's
// grid structure and the translation of the public options.

#include "anvil/approx/technique/TechniqueITA.h"

#include "anvil/approx/model/SampleData.h"
#include "anvil/approx/technique/TechniqueTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace {

namespace opt = qv::toolbox::options;
using linalg::Matrix;
using opt::OptionsMap;
using opt::OptionValue;
using testing::entry;
using testing::outcome;
using testing::S;

// The 4 x 3 grid less the nodes listed by drop(flat index).
SampleData gridSample(bool (*drop)(int64_t)) {
  int64_t n = 0;
  // A first pass counts the kept nodes, since the matrices are sized before they are filled.
  for (int64_t g = 0; g < 12; ++g) n += !drop(g);
  Matrix x(n, 2), y(n, 1);
  int64_t r = 0;
  for (int64_t g = 0; g < 12; ++g) {
    if (drop(g)) continue;
    // The flat index runs along the first input fastest: g = 5 gives the point (1, 1) with output
    // 1. The row r advances only for kept nodes, so holes leave no empty rows.
    x(r, 0) = static_cast<double>(g % 4);
    x(r, 1) = static_cast<double>(g / 4);
    y(r, 0) = x(r, 0) * x(r, 1);
    ++r;
  }
  return SampleData::create(x, y, model::SupplementaryData(), DuplicatePointsFilteringMode::Ignore);
}

TEST(TechniqueITA, CheckAndApplicability) {
  TechniqueITA t(nullptr, nullptr);
  t.setOptions(OptionsMap());
  // Two inputs need 2 * 2 + 3 = 7 points. For 6 the test asks only that something is thrown, not
  // which message.
  EXPECT_NE(outcome([&] { t.check(6, 2, 1); }), "none");
  EXPECT_EQ(t.check(7, 2, 1), "\nnot enough data provided to select iTA technique");
  EXPECT_EQ(t.isTechniqueApplicable(gridSample([](int64_t) { return false; })),
            "\nTA technique enabled and can be used for the dataset given");
  // Dropping one of the 12 nodes is enough to clear the TA reason seen for the complete grid.
  EXPECT_EQ(t.isTechniqueApplicable(gridSample([](int64_t g) { return g == 5; })), "");
  TechniqueITA off(nullptr, nullptr);
  off.setOptions({{"QXApprox/EnableTensorFeature", OptionValue(false)}});
  // The same complete grid draws no objection once TA is disabled.
  EXPECT_EQ(off.isTechniqueApplicable(gridSample([](int64_t) { return false; })), "");
  TechniqueITA linear(nullptr, nullptr);
  linear.setOptions({{"QXApprox/LinearityRequired", OptionValue(true)}});
  EXPECT_EQ(outcome([&] { linear.isTechniqueApplicable(gridSample([](int64_t) { return false; })); }),
            "inapplicable: Linear mode not supported.");
  TechniqueITA ratio(nullptr, nullptr);
  ratio.setOptions(
      {{"QXApprox/TAModelReductionRatio", OptionValue(1.0)}, {"QXApprox/ExactFitRequired", OptionValue(true)}});
  // A reduction ratio of 1.0 together with exact fit must be accepted.
  EXPECT_EQ(ratio.isTechniqueApplicable(gridSample([](int64_t g) { return g == 5; })), "");
}

// Pins the results for an empty set of public options, including 3 extra knots and no dry run.
TEST(TechniqueITA, TranslatesThePublicOptions) {
  OptionsMap out;
  TechniqueITA::translateExplicitOptions(OptionsMap(), out);
  EXPECT_EQ(entry(out, "/BSpline/ImprovedExtrapolation"), "False");
  EXPECT_EQ(entry(out, "/BSpline/NumberExtraKnots"), "3");
  EXPECT_EQ(entry(out, "/TA/ReductionRatio"), "-");
  EXPECT_EQ(entry(out, "/TA/DryRun"), "False");
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv

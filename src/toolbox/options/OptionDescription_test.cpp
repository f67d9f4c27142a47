/*
 * Checks what describeOption fills in for several kinds of option. The tests build options on the
 * spot, pass a description that is empty or partly set by hand, and compare type, values and
 * ranges of the result as exact text. Two rules run through the cases: gaps are derived from the
 * option's table, bounds or element type, and what was set by hand is kept.
 */
#include "toolbox/options/OptionDescription.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv {
namespace toolbox {
namespace options {
namespace {

using S = std::string;
using V = std::vector<S>;

enum class Level { Debug, Info, Warn, Error, Fatal };

TEST(OptionDescriptionTest, EnumeratedKinds) {
  const OptionEnum<Level> level("DescTest/Level", Level::Info,
                                {{Level::Debug, "Debug"},
                                 {Level::Info, "Info"},
                                 {Level::Warn, "Warn"},
                                 {Level::Error, "Error"},
                                 {Level::Fatal, "Fatal"}});
  auto d = describeOption(OptionDescription("Log level."), level);
  EXPECT_EQ(d.description, "Log level.");
  EXPECT_EQ(d.type, "Enumerated values");
  EXPECT_EQ(d.values, (V{"Debug", "Info", "Warn", "Error", "Fatal"}));
  EXPECT_EQ(d.ranges, "");

  d = describeOption(OptionDescription("Log level.").addValue("Info").addValue("Warn"), level);
  EXPECT_EQ(d.values, (V{"Info", "Warn"}));

  // False and True are not in the list passed here; the constructor of OptionBoolOrEnum puts them
  // in front of it.
  const OptionBoolOrEnum<int> dependent("DescTest/Dependent", 1, 0, -1, {{-1, "Auto"}, {2, "PartialLinear"}});
  EXPECT_EQ(describeOption(OptionDescription(), dependent).values, (V{"False", "True", "Auto", "PartialLinear"}));

  const OptionAutoBool tri("DescTest/Tri", OptionAutoBool::Auto, "Auto");
  d = describeOption(OptionDescription(), tri);
  EXPECT_EQ(d.type, "Boolean with state Auto");
  EXPECT_EQ(d.values, (V{"False", "True", "Auto"}));

  const Option<bool> flag("DescTest/Flag", true);
  d = describeOption(OptionDescription(), flag);
  EXPECT_EQ(d.values, (V{"False", "True"}));
  EXPECT_EQ(d.type, "");

  // Added as warn, debug and the empty word, but expected sorted by word. Neither the order of
  // add() nor that of the enumerators, which starts with debug, gives this result.
  OptionSparseEnumVector<Level> sparse("DescTest/Sparse", "");
  sparse.add(Level::Warn, "warn").add(Level::Debug, "debug").add(Level::Info, "");
  d = describeOption(OptionDescription(), sparse);
  EXPECT_EQ(d.type, "Vector or scalar of enumerated values");
  EXPECT_EQ(d.values, (V{"", "debug", "warn"}));
}

TEST(OptionDescriptionTest, RangesOfRangedKinds) {
  using UClosedOpen = OptionRanged<unsigned int, std::greater_equal<unsigned int>, std::less<unsigned int>>;
  using UOpenClosed = OptionRanged<unsigned int, std::greater<unsigned int>, std::less_equal<unsigned int>>;
  using DOpenClosed = OptionRanged<double, std::greater<double>, std::less_equal<double>>;
  using DClosed = OptionRanged<double, std::greater_equal<double>, std::less_equal<double>>;
  using IClosed = OptionRanged<int, std::greater_equal<int>, std::less_equal<int>>;
  const double nan = std::numeric_limits<double>::quiet_NaN();

  // The brackets follow the comparisons: less excludes 4294967295, hence the round one, while
  // greater_equal includes 0.
  const UClosedOpen a({"DescTest/A"}, 1u, 0u, 4294967295u);
  EXPECT_EQ(describeOption(OptionDescription(), a).ranges, "[0, 4294967295)");
  const UOpenClosed b({"DescTest/B"}, 1u, 0u, 9u);
  EXPECT_EQ(describeOption(OptionDescription(), b).ranges, "(0, 9]");
  const DOpenClosed c({"DescTest/C"}, 1.0, 0.0, 1.0);
  EXPECT_EQ(describeOption(OptionDescription(), c).ranges, "(0, 1]");
  // Both comparisons admit equality, yet round brackets are expected: NaN >= NaN and NaN <= NaN
  // are false.
  const DClosed n({"DescTest/N"}, 1.0, nan, nan);
  EXPECT_EQ(describeOption(OptionDescription(), n).ranges, "(nan, nan)");
  // Infinity equals itself and keeps the square bracket. 1e300 is expected in 17 significant
  // digits, hence the trailing 1.
  const DClosed inf({"DescTest/Inf"}, 1.0, -std::numeric_limits<double>::infinity(), 1e300);
  EXPECT_EQ(describeOption(OptionDescription(), inf).ranges, "[-inf, 1.0000000000000001e+300]");
  const IClosed i({"DescTest/I"}, 0, -3, 3);
  auto d = describeOption(OptionDescription().setRanges("by hand"), i);
  EXPECT_EQ(d.ranges, "by hand");

  const Option<double> lowest("DescTest/Lowest", 0.1);
  // The bound holds a pointer to lowest, which has to outlive linked. The expected text shows the
  // default of lowest, not its name.
  const DClosed linked({"DescTest/Linked"}, 1.0, Bound<double>(lowest), 1.0);
  EXPECT_EQ(describeOption(OptionDescription(), linked).ranges, "[0.10000000000000001, 1]");
}

TEST(OptionDescriptionTest, AutoDoubleAndVectors) {
  using AutoDouble = OptionAutoRangedDouble<std::greater_equal<double>, std::less_equal<double>, strAuto>;
  const AutoDouble a({"DescTest/Auto"}, OptionValue(S("Auto")), 0.0, 1.0);
  auto d = describeOption(OptionDescription(), a);
  EXPECT_EQ(d.type, "double float with state Auto");
  EXPECT_EQ(d.ranges, "[0, 1]");
  EXPECT_EQ(d.values, (V{"Auto"}));
  // A range set by hand also keeps the marker word out of the values, even when its text equals
  // the derived range.
  d = describeOption(OptionDescription().setRanges("[0, 1]"), a);
  EXPECT_TRUE(d.values.empty());

  EXPECT_EQ(describeOption(OptionDescription(), OptionVector<unsigned int>("DescTest/U", "[]")).type,
            "Vector of unsigned values");
  const ComponentwiseAffectedVector<OptionVector<double>> w(OptionVector<double>("DescTest/W", "[]"));
  EXPECT_EQ(describeOption(OptionDescription(), w).type, "Vector of double float values");
  OptionDescription typed("x");
  typed.type = "Mine";
  EXPECT_EQ(describeOption(typed, w).type, "Mine");
}

}  // namespace
}  // namespace options
}  // namespace toolbox
}  // namespace qv

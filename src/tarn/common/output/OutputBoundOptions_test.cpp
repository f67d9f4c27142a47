// The per-output limit options: scalars and lists, structure errors, formatting and the
// rearrangement that follows split or reordered outputs.

#include "tarn/common/output/OutputBoundOptions.h"
#include "toolbox/options/OptionTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace opt = toolbox::options;
using opt::testing::catchOptionFailure;
using opt::testing::mapOf;

const double kInf = std::numeric_limits<double>::infinity();

TEST(OutputBoundOptions, ParsesScalarsAndLists) {
  const PerOutputBoundOption& lower = outputLowerBoundOption();
  // The names are part of the contract: values are looked up in the options map under them, and
  // failures report them.
  EXPECT_EQ("//Service/OutputLowerBound", lower.name());
  EXPECT_EQ("//Service/OutputUpperBound", outputUpperBoundOption().name());
  // Unset options parse their defaults.
  const opt::OptionsMap none;
  // With an empty map the effective text is the default, so the defaults go through the same
  // parser as texts given by a user.
  EXPECT_EQ(-kInf, *lower.parse(lower.effectiveText(none)).scalar);
  EXPECT_EQ(kInf, *outputUpperBoundOption().parse(outputUpperBoundOption().effectiveText(none)).scalar);

  struct Scalar {
    const char* text;
    double value;
  };
  // Infinities are accepted as words, and blanks around a number are ignored.
  for (const Scalar& s : {Scalar{"inf", kInf}, Scalar{"-inf", -kInf}, Scalar{"  3.5  ", 3.5}}) {
    const auto v = lower.parse(s.text);
    ASSERT_TRUE(v.isScalar()) << s.text;
    EXPECT_EQ(s.value, *v.scalar) << s.text;
  }
  for (const char* text : {"[1,2,3]", "[ 1 , 2 , 3 ]"}) {
    const auto v = lower.parse(text);
    ASSERT_TRUE(v.isList()) << text;
    EXPECT_EQ(std::vector<double>({1, 2, 3}), *v.values) << text;
  }
  // An empty list is still a list and not an unset or scalar value, and it is written back as
  // such.
  const auto empty = lower.parse("[]");
  ASSERT_TRUE(empty.isList());
  EXPECT_TRUE(empty.values->empty());
  EXPECT_EQ("[]", opt::valueToString(lower.formatValue(empty)));
  // Formatting normalises: the blank after the comma disappears. A scalar, checked next, comes
  // back as a number and not as text.
  EXPECT_EQ(opt::valueToString(opt::OptionValue(std::string("[1,2.5]"))),
            opt::valueToString(lower.formatValue(lower.parse("[1, 2.5]"))));
  EXPECT_EQ(2.5, opt::valueAs<double>(lower.formatValue(lower.parse("2.5"))));
}

TEST(OutputBoundOptions, RefusesMalformedTexts) {
  const PerOutputBoundOption& lower = outputLowerBoundOption();
  const std::string structure = "The option vector has an invalid structure.";
  const std::string unclosed = "The option vector given has an invalid structure: a closing bracket is missing.";
  struct Case {
    const char* text;
    std::string message;
  };
  // A missing closing bracket has its own message. All other faults, such as a missing comma, a
  // missing opening bracket, text after the list or a nested list, share the general one.
  const Case cases[] = {
      {"[1 2]", structure},    {"1]", structure},   {"[1] 2", structure}, {"1 2", structure},
      {"[1, [2]]", structure}, {"[1, 2", unclosed}, {"[1,", unclosed},    {"[", unclosed},
  };
  for (const Case& c : cases) {
    // Reading through a map rather than calling parse gives the failure its context, so the option
    // name and the unchanged text can be checked too.
    const auto failure =
        catchOptionFailure([&] { lower.readValue(mapOf(lower.name(), opt::OptionValue(std::string(c.text)))); });
    ASSERT_TRUE(failure.raised) << c.text;
    EXPECT_EQ(c.message, failure.message) << c.text;
    EXPECT_EQ(lower.name(), failure.name) << c.text;
    EXPECT_EQ(c.text, failure.value) << c.text;
  }
  // An element the number conversion refuses.
  const auto bad = catchOptionFailure([&] { lower.validateType(opt::OptionValue(std::string("[1, x]"))); });
  EXPECT_TRUE(bad.raised);
}

TEST(OutputBoundOptions, RearrangesWithTheOutputs) {
  const PerOutputBoundOption& upper = outputUpperBoundOption();
  const auto text = [&](const char* value, const std::vector<std::uint64_t>& indices) {
    return opt::valueToString(upper.rearrange(mapOf(upper.name(), opt::OptionValue(std::string(value))), indices));
  };
  // Elements 0 and 2 are both 1, and a result of equal values shrinks to a scalar; 2 and 1 in the
  // next case differ and stay a list.
  EXPECT_EQ("1", text("[1, 2, 1]", {0, 2}));
  EXPECT_EQ("[2,1]", text("[1, 2, 1]", {1, 0}));
  // A scalar holds for any output, so there is no length against which index 7 could be too large.
  EXPECT_EQ("4", text("4", {3, 0, 7}));
  // NaN is not equal to itself, so the test for equal values fails and the list form remains.
  EXPECT_EQ("[nan,nan]", text("nan", {0, 1}));
  EXPECT_EQ("[]", text("[1, 2]", {}));
  const auto beyond = catchOptionFailure([&] { text("[1, 2, 1]", {3}); });
  ASSERT_TRUE(beyond.raised);
  // The second line quotes the option in its formatted form, without the blanks of the text that
  // was given.
  EXPECT_EQ("Index of element (3) exceeds vector option length (3).\n\"//Service/OutputUpperBound\"=\"[1,2,1]\"",
            beyond.message);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv

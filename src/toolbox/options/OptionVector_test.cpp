#include "toolbox/options/OptionVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "toolbox/options/OptionTestSupport.h"

namespace qv {
namespace toolbox {
namespace options {
namespace {

using S = std::string;
using testing::catchOptionFailure;
using testing::mapOf;

const S kStructure = "The option vector given has invalid structure.";

TEST(OptionVectorTest, UnsignedVectorTexts) {
  const OptionVector<unsigned int> o("VecTest/Indices", "[]");
  struct Case {
    S text;
    std::vector<unsigned int> parsed;  // when message is empty
    S message;
  };
  const Case cases[] = {
      {"[1,2,3]", {1, 2, 3}, ""},
      {" [ 1 , 2 ] ", {1, 2}, ""},
      {"[]", {}, ""},
      {"[ ]", {}, ""},
      {"[1e3]", {1000}, ""},
      {"[\t4\n]", {4}, ""},
      {"[1.5]", {}, "The option vector given contains invalid element: 1.5"},
      {"[-1]", {}, "The option vector given contains invalid element: -1"},
      {"[1,,2]", {}, kStructure},
      {"[1,]", {}, kStructure},
      {"[,1]", {}, kStructure},
      {"[1 2]", {}, kStructure},
      {"[[1]]", {}, kStructure},
      {"[1]x", {}, kStructure},
      {"[1] [2]", {}, kStructure},
      {"", {}, kStructure},
      {"1", {}, kStructure},
      {"[1", {}, kStructure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.message.empty()) {
      EXPECT_EQ(o.parse(c.text), c.parsed);
      EXPECT_NO_THROW(o.validateType(c.text));
      continue;
    }
    const auto caught = catchOptionFailure([&] { o.validateType(c.text); });
    ASSERT_TRUE(caught.raised);
    EXPECT_EQ(caught.name, "VecTest/Indices");
    EXPECT_EQ(caught.value, c.text);
    EXPECT_EQ(caught.message, c.message);
  }
}

TEST(OptionVectorTest, SixtyFourBitUnsignedElements) {
  const OptionVector<std::uint64_t> o("VecTest/Wide", "[]");
  EXPECT_EQ(o.parse("[0, 4294967301,18446744073709551615]"),
            (std::vector<std::uint64_t>{0, 4294967301ULL, 18446744073709551615ULL}));
  EXPECT_EQ(S("[4294967301,7]"), valueToString(o.formatValue({4294967301ULL, 7})));
  for (const S text : {"[18446744073709551616]", "[-1]", "[1.5]", "[+3]"}) {
    SCOPED_TRACE(text);
    const auto caught = catchOptionFailure([&] { o.validateType(text); });
    ASSERT_TRUE(caught.raised);
    EXPECT_EQ(caught.message, "The option vector given contains invalid element: " + text.substr(1, text.size() - 2));
  }
}

TEST(OptionVectorTest, ReadValueKeepsTheTextAndChecksIt) {
  const OptionVector<unsigned int> o("VecTest/Kept", "[0]");
  EXPECT_EQ(std::get<S>(o.readValue(mapOf("vectest/kept", S("[ 1,2 ]")))), "[ 1,2 ]");
  EXPECT_EQ(std::get<S>(o.readValue(OptionsMap())), "[0]");
  EXPECT_TRUE(catchOptionFailure([&] { o.readValue(mapOf("VecTest/Kept", S("[1,"))); }).raised);
  EXPECT_TRUE(catchOptionFailure([&] { o.validate(mapOf("VecTest/Kept", S("[x]"))); }).raised);
  // A bad default is found when the option is read.
  const OptionVector<unsigned int> bad("VecTest/BadDefault", "[");
  EXPECT_TRUE(catchOptionFailure([&] { bad.validate(OptionsMap()); }).raised);
}

TEST(OptionVectorTest, DoubleIntAndTextElementsAndTheirTextForm) {
  const OptionVector<double> d("VecTest/Doubles", "[]");
  const auto parsed = d.parse("[nan,+inf,0.5,2]");
  ASSERT_EQ(parsed.size(), 4u);
  EXPECT_TRUE(std::isnan(parsed[0]));
  EXPECT_EQ(parsed[1], std::numeric_limits<double>::infinity());
  EXPECT_EQ(std::get<S>(d.formatValue({0.5, 2})), "[0.5,2]");
  EXPECT_EQ(std::get<S>(d.formatValue({0.1})), "[0.10000000000000001]");
  EXPECT_EQ(std::get<S>(d.formatValue({})), "[]");
  EXPECT_EQ(catchOptionFailure([&] { d.parse("[1e999]"); }).message,
            "The option vector given contains invalid element: 1e999");

  const OptionVector<int> i("VecTest/Ints", "[]");
  EXPECT_EQ(i.parse("[-3, 4]"), (std::vector<int>{-3, 4}));
  EXPECT_EQ(std::get<S>(i.formatValue({-3, 4})), "[-3,4]");

  const OptionVector<unsigned int> u("VecTest/Unsigned", "[]");
  EXPECT_EQ(std::get<S>(u.formatValue({1, 2, 3})), "[1,2,3]");
}

const S kNotStrings = "Value must be a JSON vector of vectors of strings.";

TEST(OptionVectorTest, TextsAreJsonArraysOfStrings) {
  const OptionVector<S> o("VecTest/Words", "[]");
  EXPECT_EQ(o.parse("[]"), std::vector<S>{});
  EXPECT_EQ(o.parse(" [\"a\", \"b\"] "), (std::vector<S>{"a", "b"}));
  EXPECT_EQ(o.parse("[\"x\\u0000y\", \"\\\"q\\\"\"]"), (std::vector<S>{"x", "\"q\""}));  // up to a zero
  EXPECT_EQ(std::get<S>(o.formatValue({"a", "b"})), "[\"a\",\"b\"]");
  EXPECT_EQ(std::get<S>(o.formatValue({"say \"hi\""})), "[\"say \\\"hi\\\"\"]");
  EXPECT_EQ(std::get<S>(o.formatValue({})), "[]");
  // The text is kept as given once it parses.
  EXPECT_EQ(std::get<S>(o.readValue(mapOf("vectest/words", S(" [ \"a\" ]")))), " [ \"a\" ]");

  struct Case {
    S text;
    S message;
  };
  const Case failures[] = {
      {"[\"a\", 1]", kNotStrings},
      {"\"a\"", kNotStrings},
      {"[[\"a\"]]", kNotStrings},
      {"[\"a\"] x",
       "Value must be a valid JSON vector of vectors: The document root must not be followed by other "
       "values. (6)"},
      {"", "Value must be a valid JSON vector of vectors: The document is empty. (0)"},
      {"[a]", "Value must be a valid JSON vector of vectors: Invalid value. (1)"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.text);
    const auto caught = catchOptionFailure([&] { o.validateType(c.text); });
    ASSERT_TRUE(caught.raised);
    EXPECT_EQ(caught.name, "VecTest/Words");
    EXPECT_EQ(caught.value, c.text);
    EXPECT_EQ(caught.message, c.message);
  }
}

TEST(OptionVectorsListTest, ListsOfTextsAreJsonArraysOfArrays) {
  const OptionVectorsList<S> o("VecTest/Labels", "[]");
  using L = std::vector<std::vector<S>>;
  EXPECT_EQ(o.parse("[]"), L{});
  EXPECT_EQ(o.parse("[[\"a\", 1, -2, 2.5, true, false, 1e2, 18446744073709551615], []]"),
            (L{{"a", "1", "-2", "2.500000", "True", "False", "100.000000", "18446744073709551615"}, {}}));
  EXPECT_EQ(std::get<S>(o.formatValue(L{{"a", "1"}, {}})), "[[\"a\",\"1\"],[]]");
  EXPECT_EQ(std::get<S>(o.formatValue(L{})), "[]");
  for (const char* text : {"[\"a\", \"b\"]", "[[null]]", "[[{}]]", "[[[\"a\"]]]", "{}"}) {
    SCOPED_TRACE(text);
    const auto caught = catchOptionFailure([&] { o.validateType(text); });
    ASSERT_TRUE(caught.raised);
    EXPECT_EQ(caught.value, text);
    EXPECT_EQ(caught.message, kNotStrings);
  }
  EXPECT_EQ(catchOptionFailure([&] { o.parse("[[\"a\"],]"); }).message,
            "Value must be a valid JSON vector of vectors: Invalid value. (7)");
}

TEST(OptionVectorTest, ValidateTypeTranslatesForeignFailures) {
  // An element type whose conversion fails with a failure of another kind.
  struct Exploding : OptionVector<unsigned int> {
    using OptionVector<unsigned int>::OptionVector;
    std::vector<unsigned int> parse(const std::string&) const override { throw std::runtime_error("boom"); }
  };
  const Exploding o("VecTest/Exploding", "[]");
  const auto caught = catchOptionFailure([&] { o.validateType(0.1); });
  ASSERT_TRUE(caught.raised);
  EXPECT_EQ(caught.name, "VecTest/Exploding");
  EXPECT_EQ(caught.what, "Wrong option value specified!");
  EXPECT_EQ(caught.message, "Wrong option 'VecTest/Exploding' value type! Value '0.1' is not convertible to array!");
}

enum class Diff { Auto = 0, Forward = 1, Boost = 2, Unnamed = 7 };

TEST(OptionEnumVectorTest, WordsQuotesAndTextForm) {
  const OptionEnumVector<Diff> o(OptionEnumVector<Diff>("VecTest/Modes", "[]")
                                     .add(Diff::Auto, "auto")
                                     .add(Diff::Forward, "forward")
                                     .add(Diff::Boost, "boost"));
  EXPECT_EQ(o.parse("[Forward,\"boost\"]"), (std::vector<Diff>{Diff::Forward, Diff::Boost}));
  EXPECT_EQ(o.parse("[auto, \"auto\", \"AUTO\", \"\"\"auto\"\"\"]"),
            (std::vector<Diff>{Diff::Auto, Diff::Auto, Diff::Auto, Diff::Auto}));
  EXPECT_EQ(std::get<S>(o.formatValue({Diff::Boost, Diff::Auto, Diff::Unnamed})), "[boost,auto,7]");
  EXPECT_EQ(std::get<S>(o.formatValue({})), "[]");
  EXPECT_EQ(o.getEnumeratorName(Diff::Forward), "forward");

  auto caught = catchOptionFailure([&] { o.validateType(S("[forward, unknown]")); });
  ASSERT_TRUE(caught.raised);
  EXPECT_EQ(caught.value, "unknown");
  EXPECT_EQ(caught.message, "Incorrect OptionVector value specified!");
  // A lone pair of quotes keeps its quotes.
  caught = catchOptionFailure([&] { o.validateType(S("[\"\"]")); });
  EXPECT_EQ(caught.value, "\"\"");
  caught = catchOptionFailure([&] { o.validateType(S("[auto")); });
  EXPECT_EQ(caught.message, kStructure);
}

TEST(OptionVectorsListTest, ListsOfVectors) {
  const OptionVectorsList<unsigned int> o("VecTest/Groups", "[]");
  using L = std::vector<std::vector<unsigned int>>;
  EXPECT_EQ(o.parse("[[1, 2], [], [3]]"), (L{{1, 2}, {}, {3}}));
  EXPECT_EQ(o.parse("[]"), L{});
  EXPECT_EQ(o.parse(""), L{});
  EXPECT_EQ(o.parse("  "), L{});
  EXPECT_EQ(o.parse("]"), L{});
  EXPECT_EQ(std::get<S>(o.formatValue(o.parse("[[1,2],[3]]"))), "[[1, 2], [3]]");
  EXPECT_EQ(std::get<S>(o.formatValue(L{{}, {4}})), "[[], [4]]");
  EXPECT_EQ(std::get<S>(o.formatValue(L{})), "[]");

  struct Case {
    S text;
    S message;
  };
  const Case failures[] = {
      {"[[1],]", kStructure},
      {"[1]", kStructure},
      {"[[1,]]", kStructure},
      {"[[1]] x", kStructure},
      {"[[1]", "The option vector of vectors given has invalid structure."},
      {"[[1", "The option vector of vectors given has invalid structure."},
      {"[[x]]", "The option vector given contains invalid element: x"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.text);
    const auto caught = catchOptionFailure([&] { o.validateType(c.text); });
    ASSERT_TRUE(caught.raised);
    EXPECT_EQ(caught.value, c.text);
    EXPECT_EQ(caught.message, c.message);
  }
}

}  // namespace
}  // namespace options
}  // namespace toolbox
}  // namespace qv

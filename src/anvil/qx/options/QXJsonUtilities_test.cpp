/*
 * Checks the two JSON readers on accepted and rejected texts. For accepted input the tests compare
 * the resulting types and contents; for rejected input they compare the message and offset and
 * look at whether the output kept what it held before the call. The very deep texts check that the
 * nesting limit ends in an ordinary error.
 */
#include "anvil/qx/options/QXJsonUtilities.h"

#include <gtest/gtest.h>

#include "toolbox/exception/Exception.h"

namespace {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using qv::k4core::qx::JsonParseError;
using qv::k4core::qx::jsonTextToOptionValue;
using qv::k4core::qx::readJsonOptions;
using S = std::string;

TEST(ReadJsonOptionsTest, MembersBecomeTypedValues) {
  opt::OptionsMap map;
  // Absent from the expected map below, so the comparison fails if reading merges into the old
  // contents instead of replacing them.
  map["Old"] = opt::OptionValue(1);
  // Big is one above the largest 32-bit unsigned number, which pushes it to double. The accented
  // letter goes in as UTF-8 and comes back as an escape, because nested objects are stored as
  // ASCII text.
  readJsonOptions(
      "{\"U\": 5, \"I\": -5, \"D\": 5.0, \"Big\": 4294967296, \"B\": true, \"A\": [1, 2.5], "
      "\"O\": {\"s\": \"caf\xC3\xA9\"}, \"N\": null, \"\": 3, \"Case\": 1, \"CASE\": \"later\", \"E\": 1e-7}",
      map);
  const opt::OptionsMap expected{{"U", opt::OptionValue(5u)},
                                 {"I", opt::OptionValue(-5)},
                                 {"D", opt::OptionValue(5.0)},
                                 {"Big", opt::OptionValue(4294967296.0)},
                                 {"B", opt::OptionValue(true)},
                                 {"A", opt::OptionValue(S("[1,2.5]"))},
                                 {"O", opt::OptionValue(S("{\"s\":\"caf\\u00E9\"}"))},
                                 {"N", opt::OptionValue(S())},
                                 {"Case", opt::OptionValue(S("later"))},
                                 {"E", opt::OptionValue(1e-7)}};
  EXPECT_EQ(map, expected);
  // The lookup in a third spelling shows that case is ignored, and the stored key shows which
  // spelling was kept.
  EXPECT_EQ(map.find("case")->first, "Case");

  readJsonOptions("", map);
  EXPECT_TRUE(map.empty());
}

TEST(ReadJsonOptionsTest, FailuresLeaveTheMapAsItWas) {
  struct Case {
    S text;
    S message;
  };
  // The number in brackets is the offset where parsing stopped. In the first text the object is
  // level 1 and its brackets start at offset 6, so 255 of them fit and the 256th, at 6 + 255 =
  // 261, is one level too deep.
  const Case cases[] = {
      {"{\"a\": " + S(100000, '[') + S(100000, ']') + "}",
       "Failed to parse JSON options list: The document nests arrays and objects deeper than 256 levels. (261)"},
      {"   ", "Failed to parse JSON options list: The document is empty. (3)"},
      {"{\"a\": }", "Failed to parse JSON options list: Invalid value. (6)"},
      {"[1, 2]", "Failed to parse JSON options list: object must be a root element."},
      {"{} 1", "Failed to parse JSON options list: The document root must not be followed by other values. (3)"},
  };
  for (const Case& c : cases) {
    opt::OptionsMap map{{"Kept", opt::OptionValue(true)}};
    try {
      readJsonOptions(c.text.c_str(), map);
      // Cut to 40 characters because the first text is over 200000 long.
      ADD_FAILURE() << c.text.substr(0, 40);
    } catch (const ex::WrongArgumentException& e) {
      EXPECT_EQ(S(e.what()), c.message);
    }
    EXPECT_EQ(map.size(), 1u);
  }
  opt::OptionsMap map;
  try {
    readJsonOptions(nullptr, map);
    ADD_FAILURE();
  } catch (const ex::NullPointerException& e) {
    EXPECT_EQ(S(e.what()), "NULL pointer is given.");
  }
}

TEST(JsonTextToOptionValueTest, StringsNullAndRawTexts) {
  struct Case {
    const char* text;
    S stored;
  };
  const Case cases[] = {
      {" \"caf\\u00e9\" ", "caf\xC3\xA9"},
      {"null", ""},
      {" 12.50 ", " 12.50 "},
      {"true", "true"},
      {"[1, \"a\"]", "[1, \"a\"]"},
      {"{\"k\": 1}", "{\"k\": 1}"},
  };
  for (const Case& c : cases) {
    opt::OptionValue v;
    JsonParseError error;
    ASSERT_TRUE(jsonTextToOptionValue(c.text, v, error)) << c.text;
    EXPECT_EQ(v, opt::OptionValue(c.stored)) << c.text;
  }
  // A known value that the failing reads below must leave in place.
  opt::OptionValue v(1);
  JsonParseError error;
  EXPECT_FALSE(jsonTextToOptionValue("", v, error));
  EXPECT_EQ(error.message, "The document is empty.");
  EXPECT_EQ(error.offset, 0u);
  EXPECT_FALSE(jsonTextToOptionValue("[1,", v, error));
  EXPECT_EQ(error.offset, 3u);
  EXPECT_EQ(v, opt::OptionValue(1));
  const S deep = S(100000, '[') + S(100000, ']');
  EXPECT_FALSE(jsonTextToOptionValue(deep.c_str(), v, error));
  EXPECT_EQ(error.message, "The document nests arrays and objects deeper than 256 levels.");
  // Without an enclosing object 256 brackets fit, at offsets 0 to 255, and the next one fails.
  EXPECT_EQ(error.offset, 256u);
  EXPECT_EQ(v, opt::OptionValue(1));
}

}  // namespace

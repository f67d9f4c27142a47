#include "toolbox/options/JsonParsing.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

namespace qv {
namespace toolbox {
namespace options {
namespace {

using S = std::string;

// depth nested arrays around a number: [[[1]]] for 3.
S nestedArrays(unsigned depth) { return S(depth, '[') + "1" + S(depth, ']'); }

// depth levels alternating object and array: {"k":[{"k":[...]}]}.
S nestedMixed(unsigned depth) {
  S open, close;
  for (unsigned i = 0; i < depth; ++i) {
    open += i % 2 ? "[" : "{\"k\":";
    close.insert(0, i % 2 ? "]" : "}");
  }
  return open + "0" + close;
}

// count empty arrays separated by commas.
S siblings(unsigned count) {
  S out;
  for (unsigned i = 0; i < count; ++i) out += i ? ",[]" : "[]";
  return out;
}

TEST(ParseJsonTest, NestingUpToTheLimitParsesAndDeeperIsRefused) {
  const S deepMessage = "The document nests arrays and objects deeper than 256 levels.";
  struct Case {
    S text;
    bool parses;
    S message;
    std::size_t offset;
  };
  const Case cases[] = {
      {nestedArrays(kJsonDepthLimit), true, "", 0},
      {nestedMixed(kJsonDepthLimit), true, "", 0},
      {nestedArrays(kJsonDepthLimit + 1), false, deepMessage, kJsonDepthLimit},
      {" " + nestedArrays(kJsonDepthLimit + 1), false, deepMessage, kJsonDepthLimit + 1},
      // The offset is that of the opening bracket beyond the limit: 128 keyed objects and
      // 128 arrays before it.
      {nestedMixed(kJsonDepthLimit + 1), false, deepMessage, 128 * 5 + 128},
      // Far deeper than any stack holds when parsed recursively.
      {nestedArrays(1000000), false, deepMessage, kJsonDepthLimit},
      // Siblings do not add up: many arrays side by side are one level.
      {"[" + siblings(300) + "]", true, "", 0},
      // Ordinary errors keep the parser's own message and offset.
      {"", false, "The document is empty.", 0},
      {"[1,", false, "Invalid value.", 3},
      {"{\"a\": }", false, "Invalid value.", 6},
      {"{} 1", false, "The document root must not be followed by other values.", 3},
  };
  for (const Case& c : cases) {
    rapidjson::Document doc;
    JsonParseError error;
    const bool parsed = parseJson(doc, c.text, error);
    EXPECT_EQ(parsed, c.parses) << c.text.substr(0, 40);
    if (c.parses) continue;
    EXPECT_TRUE(doc.IsNull());
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.offset, c.offset) << c.text.substr(0, 40);
  }
}

TEST(ParseJsonTest, ReadsTheValueWithinTheGivenLength) {
  const char text[] = "[1, {\"a\": \"b\"}, 2.5, null, true] trailing";
  rapidjson::Document doc;
  JsonParseError error;
  ASSERT_TRUE(parseJson(doc, text, 32, error));
  ASSERT_TRUE(doc.IsArray());
  ASSERT_EQ(doc.Size(), 5u);
  EXPECT_EQ(S(doc[1]["a"].GetString()), "b");
  EXPECT_EQ(doc[2].GetDouble(), 2.5);
  EXPECT_FALSE(parseJson(doc, text, sizeof(text) - 1, error));
  EXPECT_TRUE(doc.IsNull());
}

}  // namespace
}  // namespace options
}  // namespace toolbox
}  // namespace qv

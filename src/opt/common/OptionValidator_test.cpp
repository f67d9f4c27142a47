// Tests of the option validators: their checks, kinds, descriptions and XML.

#include "opt/common/OptionValidator.h"

#include <gtest/gtest.h>
#include <rapidxml.hpp>

#include <limits>
#include <stdexcept>
#include <string>

namespace qx {
namespace opt {
namespace {

using Document = rapidxml::xml_document<char>;
using Node = rapidxml::xml_node<char>;

// The alternative the variant holds picks the overload: 10 runs the integer check, true the bool
// check. A direct call would let the argument's C++ conversions choose.
bool check(const OptionValidator& v, const OptionValue& value) { return OptionValidator::visit(v, value); }

// Follows one or two child names, taking the first child of each name. A step that finds nothing
// gives "(none)", so a left-out element differs from an empty one. The node itself must not be
// null.
std::string childText(const Node* node, const char* path1, const char* path2 = nullptr) {
  const Node* n = node->first_node(path1);
  if (n && path2) n = n->first_node(path2);
  return n ? std::string(n->value()) : std::string("(none)");
}

TEST(BoundedOptionValidator, AcceptsFiniteNumbersInsideTheRange) {
  const double inf = std::numeric_limits<double>::infinity();
  // The half-open range [0, 1): 0.0 passes, 1.0 does not, and neither does -1e-300, since no
  // tolerance is applied at a bound.
  const BoundedOptionValidator unit(0.0, 1.0, false, true);
  // Infinite bounds still do not admit infinity, NaN or numbers beyond single precision:
  // 3.4028234663852886e38 is the largest magnitude accepted, so 3.5e38 fails.
  const BoundedOptionValidator all(-inf, inf, false, false);
  const BoundedOptionValidator integers(1, 10, false, false);
  struct Row {
    // The reference member keeps the validators written inline in the table alive as long as rows,
    // because brace initialization of an aggregate extends a temporary's life. A constructor on
    // Row would end that.
    const OptionValidator& validator;
    OptionValue value;
    bool accepted;
  };
  const Row rows[] = {
      {unit, 0.0, true},
      {unit, 0.999, true},
      {unit, 1.0, false},
      {unit, -1e-300, false},
      {all, std::numeric_limits<double>::quiet_NaN(), false},
      {all, inf, false},
      {all, 1e39, false},
      {all, -3.4028234663852886e38, true},
      {all, 3.5e38, false},
      {integers, 10, true},
      {integers, 11, false},
      {integers, 1, true},
      {integers, std::string("5"), false},
      {integers, true, false},
      {BoundedOptionValidator(0.0, 1.0, true, false), 0.0, false},
      {BoundedOptionValidator(0.0, 1.0, true, false), 1.0, true},
  };
  // The failure message carries six significant digits only, so the row at the single-precision
  // limit shows as -3.40282e+38.
  for (const Row& r : rows) EXPECT_EQ(check(r.validator, r.value), r.accepted) << optionValueToString(r.value);
  EXPECT_STREQ(unit.type().toString(), "BoundedValidator");
}

TEST(StringOptionValidator, AcceptsAdmissibleTextsIgnoringAsciiCase) {
  StringOptionValidator modes;
  modes.addValidString("Auto", "automatic");
  modes.addValidString("Manual", "");
  StringOptionValidator anything;
  // The wildcard is the second entry, so accepting "x y" needs a search past the first text.
  anything.addValidString("Fast", "");
  anything.addValidString("*", "anything");
  StringOptionValidator starInside;
  // A star is a wildcard only as the whole admissible text; inside "a*" it is an ordinary
  // character, so "ab" fails.
  starInside.addValidString("a*", "");
  // With no admissible texts everything is refused, the empty text included.
  const StringOptionValidator none;
  struct Row {
    const OptionValidator& validator;
    OptionValue value;
    bool accepted;
  };
  // Texts are wrapped in std::string because a bare literal is a pointer, whose built-in
  // conversion to bool ranks before the string's constructor.
  const Row rows[] = {
      {modes, std::string("auto"), true},
      {modes, std::string("AUTO"), true},
      {modes, std::string("Manual"), true},
      {modes, std::string("Auto "), false},
      {modes, std::string("Autom"), false},
      {modes, 5, false},
      {modes, 0.5, false},
      {modes, true, false},
      {anything, std::string(""), true},
      {anything, std::string("x y"), true},
      {starInside, std::string("a*"), true},
      {starInside, std::string("ab"), false},
      {none, std::string(""), false},
      {none, std::string("Auto"), false},
  };
  for (const Row& r : rows) EXPECT_EQ(check(r.validator, r.value), r.accepted) << optionValueToString(r.value);
  EXPECT_STREQ(modes.type().toString(), "StringValidator");
}

TEST(StringListOptionValidator, ChecksEveryItemOfTheList) {
  StringListOptionValidator appenders;
  appenders.addValidString("Empty", "");
  appenders.addValidString("Console", "");
  StringListOptionValidator withStar;
  withStar.addValidString("Empty", "");
  withStar.addValidString("*", "");
  // Blanks around items are trimmed, but empty items count: "Console;" splits into "Console" and
  // "", and "" is not admissible here. The empty list fails likewise, as one empty item.
  const std::pair<std::string, bool> rows[] = {
      {"Console;Empty", true}, {" console , empty ", true}, {"Console", true},   {"Console,,Empty", false}, {"", false},
      {"Console;", false},     {"Console;Text", false},     {"\tEMPTY\n", true},
  };
  for (const auto& r : rows) EXPECT_EQ(check(appenders, r.first), r.second) << r.first;
  // The items are "a", "", "b" and "", and the wildcard admits even the empty ones.
  EXPECT_TRUE(check(withStar, std::string("a,,b;")));
  // The list validator reports the kind of the text validator.
  EXPECT_STREQ(appenders.type().toString(), "StringValidator");
  EXPECT_STREQ(appenders.description(),
               "List of strings is checked to contain only strings from a valid_strings array. Wildcard * is a "
               "valid item for valid_string.");
}

TEST(OptionValidatorXml, DescribesTheRuleInTheDocument) {
  Document document;
  // The node starts under another name so that the renaming to "validator" shows.
  Node* bounded = document.allocate_node(rapidxml::node_element, "any");
  // The node must hang in the document before toXml runs, which otherwise throws.
  document.append_node(bounded);
  {
    const BoundedOptionValidator range(0.0, 1e-5, true, false);
    range.toXml(bounded);
  }
  // The validator is gone; its texts live in the document.
  EXPECT_STREQ(bounded->name(), "validator");
  EXPECT_STREQ(bounded->first_attribute("type")->value(), "BoundedValidator");
  EXPECT_EQ(childText(bounded, "description"),
            "Integer or Real option is checked to belong to range {lower_bound, upper_bound}, where { means either [ "
            "if lower_strict is false, or ( if lower_strict is true.");
  EXPECT_EQ(childText(bounded, "lower_bound", "strict"), "1");
  EXPECT_EQ(childText(bounded, "lower_bound", "value"), "0");
  EXPECT_EQ(childText(bounded, "upper_bound", "strict"), "0");
  // Bounds are written in the short stream form, so 1e-5 becomes "1e-05" and 0.0 becomes "0".
  EXPECT_EQ(childText(bounded, "upper_bound", "value"), "1e-05");

  Node* strings = document.allocate_node(rapidxml::node_element, "any");
  document.append_node(strings);
  StringOptionValidator levels;
  levels.addValidString("Unknown", "Logging level is not defined, default will be used");
  levels.addValidString("Trace", "");
  // An entry with an empty text still gets its "valid_string" element, only without the "value"
  // child.
  levels.addValidString("", "empty text");
  levels.toXml(strings);
  EXPECT_STREQ(strings->first_attribute("type")->value(), "StringValidator");
  EXPECT_EQ(childText(strings, "description"),
            "String option is chechked to belong to a set of valid_strings. Wildcard * is supported for valid_string.");
  // The elements follow the order in which the texts were added, which the steps to the next
  // sibling rely on.
  const Node* item = strings->first_node("valid_strings")->first_node("valid_string");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(childText(item, "value"), "Unknown");
  EXPECT_EQ(childText(item, "description"), "Logging level is not defined, default will be used");
  item = item->next_sibling("valid_string");
  EXPECT_EQ(childText(item, "value"), "Trace");
  EXPECT_EQ(childText(item, "description"), "(none)");
  item = item->next_sibling("valid_string");
  EXPECT_EQ(childText(item, "value"), "(none)");
  EXPECT_EQ(childText(item, "description"), "empty text");
  EXPECT_EQ(item->next_sibling("valid_string"), nullptr);
}

TEST(OptionValidatorXml, RefusesANullNodeAndANodeOutsideADocument) {
  const BoundedOptionValidator range(0, 1, false, false);
  try {
    range.toXml(nullptr);
    // FAIL returns from the test, so the second case runs only if the first one threw.
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Bad XML node pointer");
  }
  Document document;
  // Allocation only takes memory from the document's pool. Without a parent, the search for the
  // owning document ends at this element and finds none.
  Node* loose = document.allocate_node(rapidxml::node_element, "loose");  // never appended
  try {
    range.toXml(loose);
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Bad XML document pointer");
  }
}

}  // namespace
}  // namespace opt
}  // namespace qx

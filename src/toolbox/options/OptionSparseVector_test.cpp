/*
 * Checks the sparse vector syntax, where a text is one value for every component or a bracketed
 * list, and the selection of entries by output index. The parsing tests cover words, aliases,
 * numbers and the exact failure texts. The rearranging tests first call rearrange_components on
 * parsed values, then go through the wrappers, which take the text from an options map or the
 * default, parse it, select entries and write the result as text again.
 */
#include "toolbox/options/OptionSparseVector.h"

#include <gtest/gtest.h>

#include "toolbox/options/OptionTestSupport.h"
#include "toolbox/options/Registry.h"

namespace qv {
namespace toolbox {
namespace options {
namespace {

using S = std::string;
using testing::catchOptionFailure;
using testing::mapOf;

// Legacy is given no word of its own in transforms, so it can be written through its alias but not
// parsed.
enum class Transform { None = 0, Lnp1 = 1, Auto = 2, Legacy = 3 };

// Builds the option under test by value, so callers get copies that carry the words and aliases
// along. With withEmptyWord two words map to None, and getEnumeratorName returns the one that
// comes first in the map; the tests that compare written text therefore pass false.
OptionSparseEnumVector<Transform> transforms(const S& name, bool withEmptyWord) {
  OptionSparseEnumVector<Transform> o(name, "none");
  o.add(Transform::Auto, "auto").add(Transform::None, "none").add(Transform::Lnp1, "lnp1");
  o.add(Transform::Lnp1, "LNP1");  // present already in another case: keeps the first value
  if (withEmptyWord) o.add(Transform::None, "");
  o.addValueAlias(Transform::Legacy, Transform::Lnp1);
  return o;
}

const S kStructure = "The option vector has an invalid structure.";

TEST(OptionSparseEnumVectorTest, ScalarsListsAndFailures) {
  const OptionSparseEnumVector<Transform> o(transforms("SparseTest/Transform", true));
  const OptionSparseEnumVector<Transform> strict(transforms("SparseTest/Strict", false));

  auto v = o.parse("lnp1");
  ASSERT_TRUE(v.isScalar());
  EXPECT_EQ(*v.scalar, Transform::Lnp1);
  // Blanks around the element are skipped by the scan, and parse strips the pair of quotes before
  // looking up the word.
  v = o.parse("  \"auto\"  ");
  ASSERT_TRUE(v.isScalar());
  EXPECT_EQ(*v.scalar, Transform::Auto);
  v = o.parse("[none, LNP1]");
  ASSERT_TRUE(v.isList());
  EXPECT_EQ(*v.values, (std::vector<Transform>{Transform::None, Transform::Lnp1}));
  // Nothing between two commas is an empty element, which the empty word turns into None, so the
  // list has three entries.
  v = o.parse("[none,,lnp1]");
  EXPECT_EQ(*v.values, (std::vector<Transform>{Transform::None, Transform::None, Transform::Lnp1}));
  // Empty brackets give a list without entries, whereas empty text below is a scalar, the value of
  // the empty word.
  v = o.parse("[]");
  ASSERT_TRUE(v.isList());
  EXPECT_TRUE(v.values->empty());
  v = o.parse("");
  ASSERT_TRUE(v.isScalar());
  EXPECT_EQ(*v.scalar, Transform::None);

  struct Case {
    const OptionSparseEnumVector<Transform>* option;
    S text;
    S message;
  };
  // Element failures use strict, as the other option would accept the empty word. A bad scalar
  // that ends the text is reported after a single colon without quotes; with a trailing blank, or
  // inside a list, it is quoted after a double colon. Structure failures use known words so that
  // only the brackets or the extra text can be the cause.
  const Case failures[] = {
      {&strict, "", "The option vector contains an invalid element: "},
      {&strict, "bogus", "The option vector contains an invalid element: bogus"},
      {&strict, "bogus ", "The option vector contains an invalid element:: \"bogus\""},
      {&strict, "[none,,lnp1]", "The option vector contains an invalid element:: \"\""},
      {&strict, "[none, bogus]", "The option vector contains an invalid element:: \"bogus\""},
      {&o, "[none, lnp1", "The option vector given has an invalid structure: a closing bracket is missing."},
      {&o, "[", "The option vector given has an invalid structure: a closing bracket is missing."},
      {&o, "none lnp1", kStructure},
      {&o, "none]", kStructure},
      {&o, "[none] x", kStructure},
      {&o, "[[none]]", kStructure},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.text);
    const auto caught = catchOptionFailure([&] { c.option->validateType(c.text); });
    ASSERT_TRUE(caught.raised);
    EXPECT_EQ(caught.name, c.option->name());
    // The failure carries the whole text as it was given, blanks included, and not just the bad
    // element.
    EXPECT_EQ(caught.value, c.text);
    EXPECT_EQ(caught.message, c.message);
  }
}

TEST(OptionSparseEnumVectorTest, TextFormAndAliases) {
  const OptionSparseEnumVector<Transform> o(transforms("SparseTest/Format", false));
  VectorWithDefault<Transform> v;
  // A value with neither list nor scalar is written like an empty list, so after writing and
  // parsing again the two can no longer be told apart.
  EXPECT_EQ(std::get<S>(o.formatValue(v)), "[]");
  v.scalar = Transform::Lnp1;
  EXPECT_EQ(std::get<S>(o.formatValue(v)), "lnp1");
  v.scalar.reset();
  v.values = std::make_shared<std::vector<Transform>>();
  EXPECT_EQ(std::get<S>(o.formatValue(v)), "[]");
  // Legacy is written as lnp1, because getEnumeratorName follows the alias before it searches the
  // words.
  v.values->assign({Transform::Auto, Transform::Legacy});
  EXPECT_EQ(std::get<S>(o.formatValue(v)), "[auto,lnp1]");
  // 9 has neither an alias nor a word, so the search runs out and raises the failure.
  const auto caught = catchOptionFailure([&] { o.getEnumeratorName(static_cast<Transform>(9)); });
  EXPECT_EQ(caught.what, "Unknown enum value specified!");
  EXPECT_EQ(caught.value, "9");
  // readValue hands back the stored text with its blanks; it is not rewritten in the compact form
  // of formatValue.
  EXPECT_EQ(std::get<S>(o.readValue(mapOf("sparsetest/format", S("[ auto ]")))), "[ auto ]");
}

TEST(OptionSparseVectorTest, DoublesAndForeignFailures) {
  const OptionSparseVector<double> o("SparseTest/Doubles", "[]");
  auto v = o.parse("[1, 2.5]");
  EXPECT_EQ(*v.values, (std::vector<double>{1, 2.5}));
  v = o.parse("0.1");
  EXPECT_EQ(*v.scalar, 0.1);
  // Doubles are written with up to 17 significant digits, enough to read back the same value; 1
  // and 2 below stay short.
  EXPECT_EQ(std::get<S>(o.formatValue(v)), "0.10000000000000001");
  EXPECT_EQ(std::get<S>(o.formatValue(o.parse("[1,2]"))), "[1,2]");
  EXPECT_EQ(catchOptionFailure([&] { o.validateType(S("[1,x]")); }).message,
            "The option vector contains an invalid element:: \"x\"");

  // Throws an exception that is not an option failure, to show that validateType turns it into one
  // naming the option, the value and the "sparse array" kind given to the base class.
  struct Exploding : OptionSparseVector<double> {
    using OptionSparseVector<double>::OptionSparseVector;
    VectorWithDefault<double> parse(const std::string&) const override { throw std::logic_error("boom"); }
  };
  const Exploding e("SparseTest/Exploding", "[]");
  EXPECT_EQ(catchOptionFailure([&] { e.validateType(S("[1]")); }).message,
            "Wrong option 'SparseTest/Exploding' value type! Value '[1]' is not convertible to sparse array!");
}

TEST(RearrangeTest, PlainVectorSelection) {
  const OptionVector<double> o("SparseTest/Plain", "[]");
  const std::vector<double> v{1, 2, 3};
  EXPECT_EQ(rearrange_components(v, {2, 0}, o), (std::vector<double>{3, 1}));
  EXPECT_EQ(rearrange_components(v, {1, 1}, o), (std::vector<double>{2, 2}));
  EXPECT_TRUE(rearrange_components(v, {}, o).empty());
  // The empty vector is returned before the index check, so index 5 raises nothing.
  EXPECT_TRUE(rearrange_components(std::vector<double>{}, {5}, o).empty());
  // Indices count from zero, so 3 is the first one beyond a vector of three. The largest index is
  // checked before anything is copied.
  const auto caught = catchOptionFailure([&] { rearrange_components(v, {0, 3}, o); });
  ASSERT_TRUE(caught.raised);
  EXPECT_EQ(caught.message, "Index of element (3) exceeds vector option length (3).\n\"SparseTest/Plain\"=\"[1,2,3]\"");
}

TEST(RearrangeTest, SparseSelection) {
  const OptionSparseVector<double> o("SparseTest/SparseSel", "[]");
  // Both selected entries are 4, so the list collapses to a scalar; indices 2 and 0 below select 5
  // and 4 and keep a list in that order.
  auto r = rearrange_components(o.parse("[4, 4, 5]"), {0, 1}, o);
  ASSERT_TRUE(r.isScalar());
  EXPECT_EQ(*r.scalar, 4.0);
  r = rearrange_components(o.parse("[4, 4, 5]"), {2, 0}, o);
  ASSERT_TRUE(r.isList());
  EXPECT_EQ(*r.values, (std::vector<double>{5, 4}));
  // A scalar stands for every component, so index 9 is valid and no length is checked.
  r = rearrange_components(o.parse("7"), {0, 9}, o);
  ASSERT_TRUE(r.isScalar());
  EXPECT_EQ(*r.scalar, 7.0);
  // An empty list gives a value that is neither list nor scalar, again without an index check; so
  // does an empty selection from a scalar.
  EXPECT_TRUE(rearrange_components(o.parse("[]"), {0}, o).isNothing());
  EXPECT_TRUE(rearrange_components(o.parse("7"), {}, o).isNothing());
  EXPECT_EQ(catchOptionFailure([&] { rearrange_components(o.parse("[1,2]"), {2}, o); }).message,
            "Index of element (2) exceeds vector option length (2).\n\"SparseTest/SparseSel\"=\"[1,2]\"");
}

TEST(RearrangeTest, ComponentwiseOptionsRearrangeTheirStoredText) {
  // The wrapper copies the option it is given, so several objects with the same name exist for a
  // moment. Each one destroyed must take its own registry entry with it and leave that of the
  // survivor.
  const ComponentwiseAffectedVector<OptionVector<double>> weights(OptionVector<double>("SparseTest/Weights", "[1,2]"));
  const ComponentwiseAffectedVector<OptionSparseEnumVector<Transform>> t(transforms("SparseTest/PerOutput", false));
  // The temporaries are gone; each global name has one entry left.
  EXPECT_EQ(Registry::instance()->find("SparseTest/Weights").size(), 1u);
  EXPECT_EQ(Registry::instance()->find("SparseTest/PerOutput").size(), 1u);

  const RearrangeableOutputsOption& r = weights;
  EXPECT_EQ(std::get<S>(r.rearrange(mapOf("sparsetest/weights", S("[1, 2, 3]")), {2, 0})), "[3,1]");
  // Without an entry in the map the default "[1,2]" is rearranged, and index 1 selects its second
  // entry.
  EXPECT_EQ(std::get<S>(r.rearrange(OptionsMap(), {1})), "[2]");
  const OptionsMap three = mapOf("SparseTest/PerOutput", S("[auto, lnp1, auto]"));
  // Entries 2 and 0 are both auto, so the text becomes the bare word; entries 1 and 0 differ and
  // stay a list.
  EXPECT_EQ(std::get<S>(t.rearrange(three, {2, 0})), "auto");
  EXPECT_EQ(std::get<S>(t.rearrange(three, {1, 0})), "[lnp1,auto]");
  EXPECT_EQ(std::get<S>(t.rearrange(OptionsMap(), {3})), "none");
  // The default has two entries, so index 2 is out of range, while the scalar default above
  // accepts index 3.
  EXPECT_TRUE(catchOptionFailure([&] { r.rearrange(OptionsMap(), {2}); }).raised);

  const DiscreteTrainingAffectedVector<OptionVector<double>, 1> marked(OptionVector<double>("SparseTest/Marked", "[]"));
  EXPECT_EQ(Registry::instance()->find("SparseTest/Marked").size(), 1u);
}

TEST(RearrangeTest, ComponentwiseTextVectorsFollowTheOutputs) {
  const ComponentwiseAffectedVector<OptionVector<S>> paths(OptionVector<S>("SparseTest/Paths", "[]"));
  const ComponentwiseAffectedVector<OptionVectorsList<S>> labels(OptionVectorsList<S>("SparseTest/Labels", "[]"));
  const OptionsMap abc = mapOf("SparseTest/Paths", S("[\"a\", \"b\", \"c\"]"));
  struct Case {
    std::vector<std::uint64_t> order;
    S text;
  };
  // A repeated index gives a repeated entry, since plain vectors do not collapse equal entries to
  // a scalar as sparse ones do. An empty order gives an empty list.
  const Case cases[] = {{{2, 0}, "[\"c\",\"a\"]"}, {{0, 0}, "[\"a\",\"a\"]"}, {{}, "[]"}};
  for (const Case& c : cases) EXPECT_EQ(std::get<S>(paths.rearrange(abc, c.order)), c.text);
  EXPECT_EQ(std::get<S>(paths.rearrange(OptionsMap(), {4, 1})), "[]");  // the default is empty
  // The second order starts with a valid index; the failure must still report 3, the largest one.
  for (const std::vector<std::uint64_t>& order : {std::vector<std::uint64_t>{3}, std::vector<std::uint64_t>{1, 3}}) {
    const auto caught = catchOptionFailure([&] { paths.rearrange(abc, order); });
    ASSERT_TRUE(caught.raised);
    EXPECT_EQ(caught.message,
              "Index of element (3) exceeds vector option length (3).\n\"SparseTest/Paths\"=\"[\"a\",\"b\",\"c\"]\"");
  }
  // The entries here are whole inner lists, which move as units. The number 1 and the word true
  // are read as text and written quoted, as "1" and "True".
  const OptionsMap lists = mapOf("SparseTest/Labels", S("[[\"x\", 1], [], [true]]"));
  EXPECT_EQ(std::get<S>(labels.rearrange(lists, {2, 0})), "[[\"True\"],[\"x\",\"1\"]]");
  EXPECT_TRUE(catchOptionFailure([&] { labels.rearrange(lists, {3}); }).raised);
}

}  // namespace
}  // namespace options
}  // namespace toolbox
}  // namespace qv

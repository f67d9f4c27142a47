/*
 * Pins down how option values convert, print and serve as map entries. The conversion tests run
 * tables of a value, whether it converts, and the expected result, which is ignored for a refused
 * value. Further tests fix which exception a bad double text raises, the difference between the
 * text form and the printed form, and the key order of the options map.
 */
#include "toolbox/options/OptionValue.h"

#include <gtest/gtest.h>

#include <boost/variant/get.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace qv {
namespace toolbox {
namespace options {
namespace {

using S = std::string;

// The numbers are written out instead of using the enum, so reordering the alternatives fails here
// even if the enum is changed along with them.
TEST(OptionValueTest, AlternativesKeepTheStoredIndexOrder) {
  EXPECT_EQ(OptionValue(S("a")).index(), 0u);
  EXPECT_EQ(OptionValue(true).index(), 1u);
  EXPECT_EQ(OptionValue(1.5).index(), 2u);
  EXPECT_EQ(OptionValue(-1).index(), 3u);
  EXPECT_EQ(OptionValue(1u).index(), 4u);
  // A character literal is text, not a bool.
  EXPECT_EQ(OptionValue("a").index(), 0u);
}

TEST(OptionValueTest, IntConversions) {
  struct Case {
    OptionValue value;
    bool ok;
    int expected;
  };
  // The refused cases cover fractions, leftover characters, blank text, overflow and NaN. The
  // bounds are tried from both sides: 2147483647u fits and 2147483648u does not. The least int is
  // written as -2147483647 - 1 because 2147483648 by itself does not fit an int.
  const Case cases[] = {
      {S("12"), true, 12},
      {S(" \t12 "), true, 12},
      {S("12.0"), true, 12},
      {S("1.2e1"), true, 12},
      {S("-7"), true, -7},
      {S("12.5"), false, 0},
      {S("12abc"), false, 0},
      {S(""), false, 0},
      {S("   "), false, 0},
      {S("3000000000"), false, 0},
      {S("1e999"), false, 0},
      {S("2147483647"), true, 2147483647},
      {true, true, 1},
      {false, true, 0},
      {3e9, false, 0},
      {-0.0, true, 0},
      {4.0, true, 4},
      {4.5, false, 0},
      {std::nan(""), false, 0},
      {-5, true, -5},
      {2147483647u, true, 2147483647},
      {2147483648u, false, 0},
      {-2147483648.0, true, -2147483647 - 1},
  };
  for (const Case& c : cases) {
    // Names the failing case by its value, since the assertions are the same lines for each entry.
    SCOPED_TRACE(printValue(c.value));
    if (c.ok)
      EXPECT_EQ(valueAs<int>(c.value), c.expected);
    else
      EXPECT_THROW(valueAs<int>(c.value), boost::bad_get);
  }
}

TEST(OptionValueTest, UnsignedConversions) {
  struct Case {
    OptionValue value;
    bool ok;
    unsigned int expected;
  };
  // -0.5 is refused for its sign although truncation would give 0, while -0.0 converts. 4294967296
  // is the first value past the range, and its low 32 bits alone would read as 0.
  const Case cases[] = {
      {S("4294967295"), true, 4294967295u},
      {S("4294967296"), false, 0},
      {S("-1"), false, 0},
      {S(" 5 "), true, 5},
      {-1, false, 0},
      {5, true, 5},
      {-0.5, false, 0},
      {-0.0, true, 0},
      {4294967295.0, true, 4294967295u},
      {std::numeric_limits<double>::infinity(), false, 0},
      {true, true, 1},
      {7u, true, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printValue(c.value));
    if (c.ok)
      EXPECT_EQ(valueAs<unsigned int>(c.value), c.expected);
    else
      EXPECT_THROW(valueAs<unsigned int>(c.value), boost::bad_get);
  }
}

TEST(OptionValueTest, DoubleConversions) {
  const double inf = std::numeric_limits<double>::infinity();
  // The special words are matched after trimming and in any letter case.
  EXPECT_TRUE(std::isnan(valueAs<double>(S("  NaN "))));
  EXPECT_EQ(valueAs<double>(S("-Infinity")), -inf);
  EXPECT_EQ(valueAs<double>(S(" +inf")), inf);
  EXPECT_EQ(valueAs<double>(S("INF")), inf);
  EXPECT_EQ(valueAs<double>(S("1.5 ")), 1.5);
  EXPECT_EQ(valueAs<double>(S(" -2.25e2")), -225.0);
  // The exception type tells how far parsing got: here 1.5 was read and x was left over, while in
  // the next line nothing could be read at all.
  EXPECT_THROW(valueAs<double>(S("1.5x")), boost::bad_get);
  EXPECT_THROW(valueAs<double>(S("x")), std::invalid_argument);
  // Contains "inf" but is none of the accepted words, so it goes to the number parser and ends as
  // a conversion failure.
  EXPECT_THROW(valueAs<double>(S("infinite")), boost::bad_get);
  EXPECT_THROW(valueAs<double>(S("1e999")), std::out_of_range);
  // "0x" takes no "inf" or "nan" as its digits: the text reads as a 0 with letters after it.
  EXPECT_THROW(valueAs<double>(S("0xinf")), boost::bad_get);
  EXPECT_THROW(valueAs<double>(S("-0XINFINITY")), boost::bad_get);
  EXPECT_THROW(valueAs<double>(S("0xnan")), boost::bad_get);
  // Inexact results below the least normal double are out of range, however many digits.
  EXPECT_THROW(valueAs<double>(S("2.2250738585072012e-308")), std::out_of_range);
  EXPECT_THROW(valueAs<double>(S("4.3247597114776702552e-309")), std::out_of_range);
  // The smallest subnormal double is exactly representable, so it is accepted although it lies
  // below the least normal one.
  EXPECT_EQ(valueAs<double>(S("0x1p-1074")), 0x1p-1074);
  EXPECT_EQ(valueAs<double>(true), 1.0);
  EXPECT_EQ(valueAs<double>(-3), -3.0);
  EXPECT_EQ(valueAs<double>(4294967295u), 4294967295.0);
}

TEST(OptionValueTest, BoolConversions) {
  struct Case {
    OptionValue value;
    bool ok;
    bool expected;
  };
  // Words match whole and in any case. Numbers are true when nonzero, so 0.25 and -3 are true, but
  // the text "2" is not a listed word, and NaN is refused instead of counting as nonzero.
  const Case cases[] = {
      {S("Yes"), true, true},
      {S(" ON\t"), true, true},
      {S("1"), true, true},
      {S("y"), true, true},
      {S("TRUE"), true, true},
      {S("false"), true, false},
      {S("N"), true, false},
      {S("off"), true, false},
      {S("0"), true, false},
      {S("2"), false, false},
      {S(""), false, false},
      {S("yess"), false, false},
      {std::nan(""), false, false},
      {0.0, true, false},
      {0.25, true, true},
      {-3, true, true},
      {0u, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printValue(c.value));
    if (c.ok)
      EXPECT_EQ(valueAs<bool>(c.value), c.expected);
    else
      EXPECT_THROW(valueAs<bool>(c.value), boost::bad_get);
  }
}

TEST(OptionValueTest, TextFormAndPrinting) {
  // The text form shows 17 digits, so the rounding of 0.1 becomes visible. The printed form
  // further down uses the stream's default of six and shows 0.1.
  EXPECT_EQ(valueToString(0.1), "0.10000000000000001");
  EXPECT_EQ(valueToString(1e300), "1.0000000000000001e+300");
  EXPECT_EQ(valueToString(1.0), "1");
  EXPECT_EQ(valueToString(std::nan("")), "nan");
  EXPECT_EQ(valueToString(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(valueToString(std::numeric_limits<double>::infinity()), "+inf");
  EXPECT_EQ(valueToString(true), "True");
  EXPECT_EQ(valueToString(false), "False");
  EXPECT_EQ(valueToString(-12), "-12");
  EXPECT_EQ(valueToString(4294967295u), "4294967295");
  EXPECT_EQ(valueToString(S("abc")), "abc");

  EXPECT_EQ(printValue(0.1), "0.1");
  EXPECT_EQ(printValue(true), "1");
  EXPECT_EQ(printValue(1e300), "1e+300");
  EXPECT_EQ(printValue(S("x")), "x");
  EXPECT_EQ(printValue(-3), "-3");
  EXPECT_EQ(printValue(4294967295u), "4294967295");
}

// The starting values 7 and 1.0 are there to show that a failed conversion does not write to its
// output. One case is used for each exception type the function absorbs.
TEST(OptionValueTest, TryConvertCatchesEveryConversionFailure) {
  int i = 7;
  EXPECT_FALSE(tryConvert(OptionValue(S("12.5")), i));  // bad_get
  EXPECT_EQ(i, 7);
  double d = 1.0;
  EXPECT_FALSE(tryConvert(OptionValue(S("x")), d));      // std::invalid_argument
  EXPECT_FALSE(tryConvert(OptionValue(S("1e999")), d));  // std::out_of_range
  EXPECT_EQ(d, 1.0);
  EXPECT_TRUE(tryConvert(OptionValue(S(" 12 ")), i));
  EXPECT_EQ(i, 12);
  std::string text;
  EXPECT_TRUE(tryConvert(OptionValue(true), text));
  EXPECT_EQ(text, "True");
}

// heldText does not convert: the integer 1 has a text form in valueToString but is refused here.
TEST(OptionValueTest, HeldTextRaisesTheConversionFailureForOtherTypes) {
  EXPECT_EQ(heldText(OptionValue(S("a"))), "a");
  EXPECT_THROW(heldText(OptionValue(1)), boost::bad_get);
  EXPECT_THROW(heldText(OptionValue(true)), boost::bad_get);
}

TEST(OptionValueTest, RangeTextPieces) {
  EXPECT_EQ(details::formatRangeTail<unsigned int>(7u, true), "; 7}");
  EXPECT_EQ(details::formatRangeTail<unsigned int>(7u, false), "");
  EXPECT_EQ(details::formatRangeHead(true), "{");
  EXPECT_EQ(details::formatRangeHead(false), "");
}

TEST(OptionValueTest, MapKeysIgnoreAsciiCaseOnly) {
  OptionsMap map;
  map[S("GTApprox/Technique")] = S("GP");
  map[S("gtapprox/TECHNIQUE")] = S("RSM");
  ASSERT_EQ(map.size(), 1u);
  // The second assignment finds the existing entry, so it replaces the value while the key keeps
  // its first spelling.
  EXPECT_EQ(std::get<S>(map.begin()->second), "RSM");
  EXPECT_EQ(map.begin()->first, "GTApprox/Technique");
  // Non-ASCII bytes are compared as themselves.
  map[S("\xc3\xa9")] = 1;
  // The two keys are the UTF-8 forms of one letter in lower and upper case. They stay separate
  // entries, which with the first key makes three.
  map[S("\xc3\x89")] = 2;
  EXPECT_EQ(map.size(), 3u);
  // Shorter prefix sorts first; '_' (0x5F) sorts after upper-case letters.
  aux::CaseInsensitiveComparator<std::string> less;
  EXPECT_TRUE(less("ab", "ABC"));
  EXPECT_FALSE(less("ABC", "ab"));
  // Shows that letters are folded upwards: 'A' is 0x41 and sorts before 0x5F, whereas 'a' is 0x61
  // and would sort after it.
  EXPECT_TRUE(less("a", "_"));
  // Neither spelling is less than the other, which is what makes the map treat them as one key.
  EXPECT_FALSE(less("abc", "ABC"));
  // Bytes compare as unsigned; as signed chars 0x80 would be -128 and sort before 0x7F.
  EXPECT_TRUE(less("\x7f", "\x80"));
}

TEST(OptionValueTest, AutoValue) {
  EXPECT_EQ(std::get<S>(autoValue(std::nan(""))), "Auto");
  EXPECT_EQ(std::get<double>(autoValue(2.5)), 2.5);
}

}  // namespace
}  // namespace options
}  // namespace toolbox
}  // namespace qv

/*
 * Checks how range-limited options accept, refuse and describe values, with and without the extra
 * word Auto. The tests build options from names, a default and two ends, pass them values through
 * an options map, and compare either the value read or the fields of the failure captured by
 * catchOptionFailure. The comparators in the type aliases decide whether an end belongs to the
 * range, and so which bracket the message shows. Failure texts are compared whole, so a change of
 * wording, bracket or number format shows up here.
 */
#include "toolbox/options/OptionRanged.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "toolbox/options/OptionTestSupport.h"

namespace qv {
namespace toolbox {
namespace options {
namespace {

using S = std::string;
using testing::catchOptionFailure;
using testing::mapOf;

using UnsignedClosed = OptionRanged<unsigned int, std::greater_equal<unsigned int>, std::less_equal<unsigned int>>;
using DoubleHalfOpen = OptionRanged<double, std::greater<double>, std::less_equal<double>>;
using DoubleClosedOpen = OptionRanged<double, std::greater_equal<double>, std::less<double>>;
using IntClosed = OptionRanged<int, std::greater_equal<int>, std::less_equal<int>>;
using AutoDouble = OptionAutoRangedDouble<std::greater_equal<double>, std::less_equal<double>, strAuto>;

// Compared with the what field, which stays the same for every refused range value here; the
// option name, the value and the range are in the message field.
const S kOutOfRange = "Option value out of range!";

TEST(OptionRangedTest, UnsignedRangeWithDefaultInside) {
  const UnsignedClosed o({"RangeTest/Size"}, 5u, 1u, 10u);
  // 10 is the upper end itself and is accepted because the comparator is less_equal. It is passed
  // as an int and read as unsigned.
  EXPECT_EQ(o.readAndValidate(mapOf("RangeTest/Size", 10)), 10u);
  // The key differs from the option's name in letter case and the value is text, yet it must be
  // found and converted.
  EXPECT_EQ(o.readAndValidate(mapOf("rangetest/size", S("3"))), 3u);
  EXPECT_EQ(o.readAndValidate(OptionsMap()), 5u);
  // std::get throws if the stored alternative is another type, so this also proves that the double
  // 2.0 is turned into an unsigned int.
  EXPECT_EQ(std::get<unsigned int>(o.readValue(mapOf("RangeTest/Size", 2.0))), 2u);
  // One step beyond each end: 11 is above 10 and 0 is below 1. They also have different stored
  // types, int and unsigned int.
  for (const OptionValue& bad : {OptionValue(11), OptionValue(0u)}) {
    const auto caught = catchOptionFailure([&] { o.validate(mapOf("RangeTest/Size", bad)); });
    ASSERT_TRUE(caught.raised);
    EXPECT_EQ(caught.what, kOutOfRange);
    EXPECT_EQ(caught.message, "The value of parameter 'RangeTest/Size'='" + valueToString(bad) +
                                  "' is out of the admissible range [1; 10]");
  }
  // validateType checks the type only.
  EXPECT_NO_THROW(o.validateType(11));
}

// A default outside the ends is an extra admissible value: 0 passes although the range starts at
// 1. The message then lists the range and the default together in braces, while a default inside
// the range leaves the plain interval.
TEST(OptionRangedTest, DefaultOutsideTheRangeIsAdmissibleAndDecoratesTheMessage) {
  const UnsignedClosed o({"RangeTest/Limit"}, 0u, 1u, 10u);
  // The default must be accepted both when it is set explicitly and when the map has no entry.
  EXPECT_EQ(o.readAndValidate(mapOf("RangeTest/Limit", 0)), 0u);
  EXPECT_EQ(o.readAndValidate(OptionsMap()), 0u);
  const auto caught = catchOptionFailure([&] { o.validate(mapOf("RangeTest/Limit", 11)); });
  EXPECT_EQ(caught.value, "11");
  EXPECT_EQ(caught.message,
            "The value of parameter 'RangeTest/Limit'='11' is out of the admissible range {[1; 10]; 0}");

  // The same rule with a signed type and a default below the range: 4 exceeds the upper end 3, and
  // -5 is shown as the extra value.
  const IntClosed i({"RangeTest/Int"}, -5, 0, 3);
  EXPECT_EQ(catchOptionFailure([&] { i.validate(mapOf("RangeTest/Int", 4)); }).message,
            "The value of parameter 'RangeTest/Int'='4' is out of the admissible range {[0; 3]; -5}");
}

TEST(OptionRangedTest, DoubleRangesAndWrongValues) {
  const DoubleHalfOpen o({"RangeTest/Share"}, 1.0, 0.0, 1.0);
  // The lower end is excluded by a strict comparison without tolerance, so even 1e-300 counts as
  // greater than 0.
  EXPECT_EQ(o.readAndValidate(mapOf("RangeTest/Share", 1e-300)), 1e-300);
  auto caught = catchOptionFailure([&] { o.validate(mapOf("RangeTest/Share", 0.0)); });
  EXPECT_EQ(caught.message, "The value of parameter 'RangeTest/Share'='0' is out of the admissible range (0; 1]");
  // Comparisons with NaN are false, so it satisfies neither end, and the default 1.0 does not
  // admit it either.
  caught = catchOptionFailure([&] { o.validate(mapOf("RangeTest/Share", std::nan(""))); });
  EXPECT_EQ(caught.what, kOutOfRange);

  // Text that is not a number fails at conversion, with another what and message than a range
  // failure.
  caught = catchOptionFailure([&] { o.validate(mapOf("RangeTest/Share", S("abc"))); });
  EXPECT_EQ(caught.what, "Wrong option value!");
  EXPECT_EQ(caught.value, "abc");
  EXPECT_EQ(caught.message, "Wrong option value: 'RangeTest/Share'='abc'!");

  const DoubleClosedOpen d({"RangeTest/Tol"}, 0.5, 1e-10, 1.79769e+308);
  caught = catchOptionFailure([&] { d.validate(mapOf("RangeTest/Tol", 0.0)); });
  EXPECT_EQ(caught.message,
            "The value of parameter 'RangeTest/Tol'='0' is out of the admissible range [1e-10; 1.79769e+308)");

  // NaN is unequal to itself, so a plain == against the default would refuse it. A NaN default
  // must still admit NaN, here given as text, and the result is checked with isnan for the same
  // reason.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const DoubleClosedOpen n({"RangeTest/NanDefault"}, nan, 0.0, 1.0);
  EXPECT_TRUE(std::isnan(n.readAndValidate(mapOf("RangeTest/NanDefault", S("nan")))));
  caught = catchOptionFailure([&] { n.validate(mapOf("RangeTest/NanDefault", 2.0)); });
  EXPECT_EQ(caught.message,
            "The value of parameter 'RangeTest/NanDefault'='2' is out of the admissible range {[0; 1); nan}");

  // The message writes the default 123.456789 with six significant digits, as 123.457.
  const DoubleClosedOpen g({"RangeTest/Far"}, 123.456789, 0.0, 1.0);
  EXPECT_EQ(catchOptionFailure([&] { g.validate(mapOf("RangeTest/Far", 2.5)); }).message,
            "The value of parameter 'RangeTest/Far'='2.5' is out of the admissible range {[0; 1); 123.457}");
}

// An end can be another option, whose value is looked up in the same map at each validated read.
// The message names that option instead of printing its current value.
TEST(OptionRangedTest, BoundLinkedToAnotherOption) {
  const Option<unsigned int> maximum("RangeTest/Maximum", 100u);
  const UnsignedClosed o({"RangeTest/Minimum"}, 1u, 1u, Bound<unsigned int>(maximum));
  // The map has no entry for the maximum, so its default 100 is the upper end: 100 passes and 101
  // below does not.
  EXPECT_EQ(o.readAndValidate(mapOf("RangeTest/Minimum", 100)), 100u);
  auto caught = catchOptionFailure([&] { o.validate(mapOf("RangeTest/Minimum", 101)); });
  EXPECT_EQ(caught.message,
            "The value of parameter 'RangeTest/Minimum'='101' is out of the admissible range [1; RangeTest/Maximum]");

  // The same minimum of 50 is refused while the maximum is 40 and accepted once it is 60, so the
  // end must not be fixed at construction.
  OptionsMap m;
  m["RangeTest/Minimum"] = 50;
  m["RangeTest/Maximum"] = 40;
  EXPECT_TRUE(catchOptionFailure([&] { o.validate(m); }).raised);
  m["RangeTest/Maximum"] = 60;
  EXPECT_EQ(o.readAndValidate(m), 50u);
  // An invalid value of the linked option raises that option's failure.
  m["RangeTest/Maximum"] = S("many");
  caught = catchOptionFailure([&] { o.validate(m); });
  EXPECT_EQ(caught.name, "RangeTest/Maximum");
}

TEST(OptionAutoRangedDoubleTest, AutoWordAndRange) {
  const AutoDouble o({"RangeTest/Auto"}, OptionValue(S("Auto")), 0.0, 1.0);
  // The word is matched in any letter case, and _readAndValidate returns NaN as the numeric form
  // of the automatic value.
  EXPECT_TRUE(std::isnan(o._readAndValidate(mapOf("RangeTest/Auto", S("aUtO")))));
  // readValue returns text instead of NaN, and in the spelling "Auto" whatever the case of the
  // input.
  EXPECT_EQ(std::get<S>(o.readValue(mapOf("RangeTest/Auto", S("auto")))), "Auto");
  EXPECT_EQ(std::get<S>(o.readValue(OptionsMap())), "Auto");
  EXPECT_EQ(std::get<double>(o.readValue(mapOf("RangeTest/Auto", 0.5))), 0.5);
  EXPECT_EQ(std::get<double>(o.readValue(mapOf("RangeTest/Auto", S(" 0.25")))), 0.25);
  EXPECT_EQ(o.toString(std::nan("")), "Auto");
  // Text that reads as NaN is the automatic value too, so it is written as the word.
  EXPECT_EQ(o.toString(S("NaN")), "Auto");
  EXPECT_EQ(o.toString(0.5), "0.5");

  // The automatic default is NaN, which lies outside [0; 1], so the message shows it as an extra
  // value in braces. The option named inside below has the default 0.5 and shows the bare
  // interval.
  auto caught = catchOptionFailure([&] { o.validate(mapOf("RangeTest/Auto", 2)); });
  EXPECT_EQ(caught.what, kOutOfRange);
  EXPECT_EQ(caught.message,
            "The value of parameter 'RangeTest/Auto'='2' is neither in the admissible range {[0; 1]; nan} nor equal to "
            "'Auto'");
  // A text that is neither a number nor the word already fails the type check, before any range is
  // considered.
  caught = catchOptionFailure([&] { o.validateType(S("often")); });
  EXPECT_EQ(caught.what, "Wrong option value!");
  EXPECT_EQ(caught.message, "Wrong option value: 'RangeTest/Auto'='often'!");

  const AutoDouble inside({"RangeTest/AutoInside"}, OptionValue(0.5), 0.0, 1.0);
  EXPECT_EQ(catchOptionFailure([&] { inside.validate(mapOf("RangeTest/AutoInside", -1)); }).message,
            "The value of parameter 'RangeTest/AutoInside'='-1' is neither in the admissible range [0; 1] nor equal to "
            "'Auto'");
}

TEST(OptionAutoRangedUnsignedTest, AutoWordRangeAndNonText) {
  const OptionAutoRangedUnsigned o({"RangeTest/Count"}, OptionValue(S("Auto")), 1u, 8u);
  // The automatic value is returned as -1 here, as an unsigned option has no NaN to use.
  EXPECT_EQ(o._readAndValidate(mapOf("RangeTest/Count", S("auto"))), -1);
  EXPECT_EQ(o._readAndValidate(mapOf("RangeTest/Count", 8)), 8);
  EXPECT_EQ(std::get<S>(o.readValue(OptionsMap())), "Auto");
  EXPECT_EQ(std::get<unsigned int>(o.readValue(mapOf("RangeTest/Count", S("3")))), 3u);
  // Text forms: the automatic value in any spelling is written as the word, numbers as given.
  for (const auto& c : std::vector<std::pair<OptionValue, S>>{
           {S("auto"), "Auto"}, {S("AUTO"), "Auto"}, {-1, "Auto"}, {S("3"), "3"}, {7u, "7"}})
    EXPECT_EQ(o.toString(c.first), c.second) << c.second;

  // A double is refused for its type with a message of its own, while text of the right type that
  // names no number gives the usual wrong value message.
  auto caught = catchOptionFailure([&] { o.validateType(2.5); });
  EXPECT_EQ(caught.message, "Cann't convert to string value of the option 'RangeTest/Count'.");
  caught = catchOptionFailure([&] { o.validateType(S("plenty")); });
  EXPECT_EQ(caught.message, "Wrong option value: 'RangeTest/Count'='plenty'!");
  // 9 exceeds the upper end 8. The 4294967295 in the message is the automatic default -1 converted
  // to a 32-bit unsigned int.
  caught = catchOptionFailure([&] { o.validate(mapOf("RangeTest/Count", 9)); });
  EXPECT_EQ(caught.what, kOutOfRange);
  EXPECT_EQ(caught.message,
            "The value of parameter 'RangeTest/Count'='9' is neither in the admissible range {[1; 8]; 4294967295} nor "
            "equal to 'Auto'");
}

// Every kind of range judges a value when it is set where its ends are fixed, with the
// message of the validated read, and leaves a range with an end that is another option
// to that read.
TEST(OptionRangedTest, FixedEndsAreCheckedWhenSet) {
  const UnsignedClosed limit({"RangeTest/SetLimit"}, 4u, 1u, 10u);
  const UnsignedClosed fixed({"RangeTest/SetFixed"}, 5u, 1u, 10u);
  // The upper end is the option limit, whose default is 4, so this range cannot be judged from the
  // value alone.
  const UnsignedClosed linked({"RangeTest/SetLinked"}, 2u, 1u, limit);
  const DoubleClosedOpen half({"RangeTest/SetHalf"}, 0.5, 0.0, 1.0);
  const AutoDouble automatic({"RangeTest/SetAuto"}, OptionValue(S("Auto")), 0.0, 1.0);
  const OptionAutoRangedUnsigned count({"RangeTest/SetCount"}, OptionValue(S("Auto")), 1u, 65535u);
  // The refused field tells whether validateWhenSet must raise for the value; the cases point to
  // options that live until the test ends.
  struct Case {
    const OptionBase* option;
    OptionValue value;
    bool refused;
  };
  // Values sit on or next to the ends: 10 and 65535 are included, 65536 is one too many, and 1.0
  // is the excluded end of the half-open range. The linked option takes 50 at this stage although
  // limit is 4.
  const std::vector<Case> cases = {{&fixed, OptionValue(11), true},       {&fixed, OptionValue(0u), true},
                                   {&fixed, OptionValue(10), false},      {&linked, OptionValue(50), false},
                                   {&half, OptionValue(1.0), true},       {&half, OptionValue(0.0), false},
                                   {&automatic, OptionValue(-0.5), true}, {&automatic, OptionValue(S("auto")), false},
                                   {&count, OptionValue(0), true},        {&count, OptionValue(65536), true},
                                   {&count, OptionValue(65535), false},   {&count, OptionValue(S("Auto")), false}};
  for (const Case& c : cases) {
    const auto set = catchOptionFailure([&] { c.option->validateWhenSet(c.value); });
    EXPECT_EQ(set.raised, c.refused) << c.option->name() << " = " << valueToString(c.value);
    if (!c.refused) continue;
    EXPECT_EQ(set.what, kOutOfRange);
    // Setting and reading must report a refused value with the same text, so the validated read
    // serves as the reference.
    const auto read = catchOptionFailure([&] { c.option->validate(mapOf(c.option->name(), c.value)); });
    EXPECT_EQ(set.message, read.message);
  }
  // The value 50 that passed when set is refused here, because the read compares it with limit's
  // default 4.
  EXPECT_TRUE(catchOptionFailure([&] { linked.validate(mapOf("RangeTest/SetLinked", 50)); }).raised);
}

}  // namespace
}  // namespace options
}  // namespace toolbox
}  // namespace qv

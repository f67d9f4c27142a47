/*
 * Checks how the three enumerated option classes read values, name enumerators and fail. Inputs in
 * tables run under SCOPED_TRACE, so a failing check names its case; an empty OptionsMap stands for
 * an option not given. Failure texts are compared in full, so a change in wording or in row order
 * shows up here.
 */
#include "toolbox/options/OptionEnum.h"

#include <gtest/gtest.h>

#include "toolbox/options/OptionTestSupport.h"

namespace qv {
namespace toolbox {
namespace options {
namespace {

using S = std::string;
using testing::catchOptionFailure;
using testing::mapOf;

enum class Level { Debug = 0, Info = 1, Warn = 2, Error = 3, Fatal = 4 };

// Built on first use and shared by the tests that need the full table; the const reference keeps
// them from adding rows.
const OptionEnum<Level>& levelOption() {
  static const OptionEnum<Level> o("EnumTest/LogLevel", Level::Info,
                                   {{Level::Debug, "Debug"},
                                    {Level::Info, "Info"},
                                    {Level::Warn, "Warn"},
                                    {Level::Error, "Error"},
                                    {Level::Fatal, "Fatal"}});
  return o;
}

TEST(OptionEnumTest, ValuesThatSelectAnEnumerator) {
  const auto& o = levelOption();
  struct Case {
    OptionValue value;
    Level expected;
  };
  const Case cases[] = {
      {S("warn"), Level::Warn}, {S("FATAL"), Level::Fatal}, {2, Level::Warn},
      {2.0, Level::Warn},       {4u, Level::Fatal},         {0.0, Level::Debug},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(valueToString(c.value));
    // The key is in lower case and the option's name in mixed case, so this also checks that names
    // are found regardless of case.
    EXPECT_EQ(o.readAndValidate(mapOf("enumtest/loglevel", c.value)), c.expected);
  }
  EXPECT_EQ(o.readAndValidate(OptionsMap()), Level::Info);
  EXPECT_EQ(std::get<int>(o.readValue(mapOf("EnumTest/LogLevel", S("error")))), 3);
  EXPECT_EQ(o.toString(S("wARN")), "Warn");
  EXPECT_EQ(o.toString(1), "Info");
}

TEST(OptionEnumTest, UnknownValuesListTheExpectedWords) {
  const auto& o = levelOption();
  const S expected = " Expected values are: 'Debug', 'Info', 'Warn', 'Error', 'Fatal'";
  struct Case {
    OptionValue value;
    S text;
  };
  // The reasons differ: a leading blank is not trimmed, "Verbose" and the empty text have no row,
  // 2.5 is not whole, -1.0 is negative, a boolean is not an accepted kind, and 7 is a readable int
  // without a row.
  const Case cases[] = {
      {S(" Warn"), " Warn"}, {S("Verbose"), "Verbose"}, {2.5, "2.5"}, {-1.0, "-1"}, {true, "True"}, {7, "7"},
      {S(""), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto caught = catchOptionFailure([&] { o.validateType(c.value); });
    ASSERT_TRUE(caught.raised);
    EXPECT_EQ(caught.name, "EnumTest/LogLevel");
    EXPECT_EQ(caught.value, c.text);
    EXPECT_EQ(caught.what, "Unknown enum value specified!");
    EXPECT_EQ(caught.message, "Unknown enum option value: 'EnumTest/LogLevel'='" + c.text + "'." + expected);
  }
  // This path raises through raiseUnnamedEnumerator, whose failure carries the number but no
  // message.
  const auto caught = catchOptionFailure([&] { o.getEnumeratorName(static_cast<Level>(9)); });
  EXPECT_EQ(caught.what, "Unknown enum value specified!");
  EXPECT_EQ(caught.value, "9");
  EXPECT_EQ(caught.message, "");
}

TEST(OptionEnumTest, BuilderFormWithTwoWordsForOneValue) {
  // The temporary starts with an empty table, so its constructor does not check the default. The
  // chain is copied before the temporary is destroyed.
  const OptionEnum<Level> o(OptionEnum<Level>("EnumTest/Built", Level::Warn)
                                .add(Level::Warn, "Warn")
                                .add(Level::Warn, "Warning")
                                .add(Level::Error, "Error"));
  EXPECT_EQ(o.readAndValidate(mapOf("EnumTest/Built", S("warning"))), Level::Warn);
  // Both words read as Warn, but the one added first is its name.
  EXPECT_EQ(o.getEnumeratorName(Level::Warn), "Warn");
  EXPECT_EQ(o.enumerators().size(), 3u);
}

TEST(OptionEnumTest, ConstructionRejectsADefaultOutsideTheTable) {
  // The default is already stored as an int when it is checked, so the message shows 4 and not a
  // word.
  const auto caught = catchOptionFailure([] {
    OptionEnum<Level> bad("EnumTest/Bad", Level::Fatal, {{Level::Info, "Info"}});
  });
  EXPECT_TRUE(caught.raised);
  EXPECT_EQ(caught.message, "Unknown enum option value: 'EnumTest/Bad'='4'. Expected values are: 'Info'");
}

TEST(OptionBoolOrEnumTest, BooleanEntriesComeFirst) {
  const OptionBoolOrEnum<int> o("EnumTest/Dependent", 1, 0, -1, {{-1, "Auto"}, {2, "PartialLinear"}});
  std::vector<S> words;
  for (const auto& e : o.enumerators()) words.push_back(e.second);
  EXPECT_EQ(words, (std::vector<S>{"False", "True", "Auto", "PartialLinear"}));
  EXPECT_EQ(std::get<S>(o.defaultValue()), "Auto");

  struct Case {
    OptionValue value;
    int expected;
  };
  // The int 2 matches no word, so it is read as the boolean true and gives 1; the row whose value
  // is 2 is reached by its word. Outer blanks are dropped here.
  const Case cases[] = {
      {S("partiallinear"), 2}, {S(" yes "), 1}, {2, 1}, {0, 0}, {S("FALSE"), 0}, {S(" auto"), -1}, {false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(valueToString(c.value));
    EXPECT_EQ(o.readAndValidate(mapOf("EnumTest/Dependent", c.value)), c.expected);
  }
  EXPECT_EQ(o.readAndValidate(OptionsMap()), -1);
  EXPECT_EQ(std::get<S>(o.readValue(mapOf("EnumTest/Dependent", S("PARTIALLINEAR")))), "PartialLinear");
  EXPECT_EQ(std::get<S>(o.readValue(OptionsMap())), "Auto");

  // As text, "2" is neither a word of the table nor a boolean form, though the int 2 is accepted.
  const auto caught = catchOptionFailure([&] { o.validateType(S("2")); });
  ASSERT_TRUE(caught.raised);
  EXPECT_EQ(caught.message,
            "Unknown enum option value: 'EnumTest/Dependent'='2'. Expected values are: 'False', 'True', 'Auto', "
            "'PartialLinear'");
}

TEST(OptionAutoBoolTest, ThreeStates) {
  const OptionAutoBool o("EnumTest/Tri", OptionAutoBool::Auto, "Auto");
  EXPECT_EQ(std::get<S>(o.defaultValue()), "Auto");
  EXPECT_EQ(o.readAndValidate(S("AUTO")), OptionAutoBool::Auto);
  EXPECT_EQ(o.readAndValidate(S(" off ")), OptionAutoBool::Off);
  EXPECT_EQ(o.readAndValidate(1), OptionAutoBool::On);
  // The automatic state comes back as text and the other two as bool, so std::get needs the
  // matching kind.
  EXPECT_EQ(std::get<S>(o.readValue(mapOf("enumtest/tri", S("auto")))), "Auto");
  EXPECT_EQ(std::get<bool>(o.readValue(mapOf("EnumTest/Tri", S("off")))), false);
  EXPECT_EQ(std::get<bool>(o.readValue(mapOf("EnumTest/Tri", true))), true);
  EXPECT_EQ(std::get<S>(o.readValue(OptionsMap())), "Auto");

  auto caught = catchOptionFailure([&] { o.validateType(S(" sometimes ")); });
  ASSERT_TRUE(caught.raised);
  // The failure carries the trimmed text, because readAndValidate trims before it compares.
  EXPECT_EQ(caught.value, "sometimes");
  EXPECT_EQ(caught.what, "Wrong option value specified!");
  EXPECT_EQ(caught.message, "Wrong option value: 'EnumTest/Tri'='sometimes'!");

  // convertToValue is static and knows no option, so the name in the failure stays empty.
  caught =
      catchOptionFailure([] { OptionAutoBool::convertToValue(static_cast<OptionAutoBool::AutoBoolValue>(5), "A"); });
  EXPECT_EQ(caught.message, "Unknown enumerator (5) of the tri-state boolean option");
  EXPECT_EQ(caught.name, "");
}

}  // namespace
}  // namespace options
}  // namespace toolbox
}  // namespace qv

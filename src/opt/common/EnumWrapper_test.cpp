// Tests of named enumerations and of the optimizer's exception family.

#include "opt/common/EnumWrapper.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/Enumerations.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace qx {
namespace opt {

// Tables of enumerations that belong to later parts of the optimizer, with the same shape.
enum class TestLineSearchType { Wolfe, StrongWolfe, Goldstein, Armijo };
// The enumerators must stand in the order of the name table below, because parsing turns a table
// index straight into a value.
enum class TestSelection { AUTO, EXTENDED, REDUCED, NONE };
enum class TestScenario { AUTO, EI, PI_HARD, PI_MODERATE, PI_LIGHT, PI_SUPER_LIGHT, PI_STUPID };

template <>
struct EnumNames<TestLineSearchType> {
  static constexpr const char* shortName = "LineSearchInterfaceType";
  // Parsing matches these texts, not the enumerators' identifiers: StrongWolfe is found as "Strong
  // Wolfe", with the blank.
  static constexpr std::array<const char*, 4> names = {"Wolfe", "Strong Wolfe", "Goldstein", "Armijo"};
};
template <>
struct EnumNames<TestSelection> {
  static constexpr const char* shortName = "OptimalSelection";
  static constexpr std::array<const char*, 4> names = {"AUTO", "EXTENDED", "REDUCED", "NONE"};
};
template <>
struct EnumNames<TestScenario> {
  static constexpr const char* shortName = "SBOScenarion";
  static constexpr std::array<const char*, 7> names = {
      "AUTO", "EI", "PI_HARD", "PI_MODERATE", "PI_LIGHT", "PI_SUPER_LIGHT", "PI_STUPID"};
};

namespace {

using testing::whatOf;

// Covers both comparison modes of the parsing constructor and the exact text of its error, which
// joins the table's short name with the input as given.
TEST(EnumWrapper, ParsesNamesWithAsciiCaseFoldingUnlessExact) {
  EXPECT_EQ(EnumWrapper<TestSelection>("extended").value(), TestSelection::EXTENDED);
  EXPECT_EQ(EnumWrapper<TestSelection>("EXTENDED", true).value(), TestSelection::EXTENDED);
  // Equals entry 1 once case is folded, and index 1 is StrongWolfe.
  EXPECT_EQ(EnumWrapper<TestLineSearchType>("strong wolfe").value(), TestLineSearchType::StrongWolfe);
  EXPECT_EQ(EnumWrapper<TestScenario>("pi_stupid").value(), TestScenario::PI_STUPID);
  EXPECT_EQ(EnumWrapper<LoggingLevelEnum>("dEbUg").value(), LoggingLevelEnum::Debug);

  struct Row {
    std::string text;
    bool exact;
    std::string message;
  };
  // The first row fails only because it asks for an exact match; the same text parses above
  // without it. The others differ from each table name in length, so folding case cannot help
  // them. In the message for " AUTO" one blank belongs to the fixed text and the second to the
  // input.
  const Row rejected[] = {
      {"extended", true, "Unknown OptimalSelection : extended"},
      {" AUTO", false, "Unknown OptimalSelection :  AUTO"},  // blanks are significant
      {"AUTO ", false, "Unknown OptimalSelection : AUTO "},
      {"", false, "Unknown OptimalSelection : "},
      {"EXTENDEDX", false, "Unknown OptimalSelection : EXTENDEDX"},
  };
  for (const Row& r : rejected) {
    EXPECT_EQ(whatOf<UnknownEnumName>([&] { EnumWrapper<TestSelection>(r.text, r.exact); }), r.message) << r.text;
  }
  // Two blanks make 13 characters against the 12 of "Strong Wolfe": runs of blanks are not
  // collapsed.
  EXPECT_EQ(whatOf<UnknownEnumName>([] { EnumWrapper<TestLineSearchType>("strong  wolfe"); }),
            "Unknown LineSearchInterfaceType : strong  wolfe");
  // Bytes above 127 are not folded.
  EXPECT_EQ(whatOf<UnknownEnumName>([] {
              // The literal is split because a hex escape takes in every hex digit that follows:
              // written in one piece, the "c" and "e" would become part of \xa0.
              EnumWrapper<LoggingLevelEnum>(
                  "Tr\xc3\xa0"
                  "ce");
            }),
            "Unknown LoggingLevel : Tr\xc3\xa0"
            "ce");
}

TEST(EnumWrapper, PrintsTableNamesAndUnknownOutsideTheTable) {
  EXPECT_STREQ(EnumWrapper<OptimizerStatusEnum>(NAN_INF_PROBLEM).toString(), "NAN_INF_PROBLEM");
  // A default-constructed wrapper holds 0, the first entry of the table.
  EXPECT_STREQ(EnumWrapper<OptimizerStatusEnum>().toString(), "SUCCESS");
  // Eleven names fill the indices 0 to 10, so 11 is the first value past the table.
  EXPECT_STREQ(EnumWrapper<OptimizerStatusEnum>(static_cast<OptimizerStatusEnum>(11)).toString(), "UNKNOWN");
  EXPECT_STREQ(EnumWrapper<OptimizerStatusEnum>(static_cast<OptimizerStatusEnum>(-1)).toString(), "UNKNOWN");
  EXPECT_STREQ(EnumWrapper<LoggingFacilityEnum>(LoggingFacilityEnum::MINLP).toString(), "MINLP");
  EXPECT_STREQ(EnumWrapper<LoggingAppenderTypeEnum>(LoggingAppenderTypeEnum::ApiLogger).toString(), "ApiLogger");
  // The sizes are those of the name tables, so adding or removing a name means changing these
  // numbers too.
  EXPECT_EQ(EnumWrapper<LoggingFacilityEnum>::size(), 35u);
  EXPECT_EQ(EnumWrapper<OptimizerStatusEnum>::size(), 11u);

  // Every name parses back to its own value.
  for (size_t i = 0; i < EnumWrapper<OptimizerStatusEnum>::size(); ++i) {
    // Goes from index to name and back by exact match. For i = 3 the name is "INFEASIBLE_PROBLEM",
    // and the search returns at index 3. Since the first match wins, a name listed twice would
    // parse to the earlier index and fail here.
    const EnumWrapper<OptimizerStatusEnum> w(static_cast<OptimizerStatusEnum>(i));
    EXPECT_EQ(static_cast<size_t>(EnumWrapper<OptimizerStatusEnum>(w.toString(), true).value()), i);
  }
}

TEST(OptimizerExceptions, FixedTextsAndOneFamily) {
  EXPECT_STREQ(UnknownEnumName("LoggingLevel", "Verbose").what(), "Unknown LoggingLevel : Verbose");
  EXPECT_STREQ(OptionAlreadyRegistered("/Logger/enabled").what(), "Option /Logger/enabled is already registered");
  EXPECT_STREQ(OptionIsNotRegistered("/Logger/enabled").what(), "Option /Logger/enabled is not registered");
  // An empty name is inserted as it is, which leaves two blanks in a row.
  EXPECT_STREQ(OptionIsNotRegistered("").what(), "Option  is not registered");
  EXPECT_STREQ(InvalidOptionType().what(), "Invalid option type");
  EXPECT_STREQ(InvalidProblem("bad bounds").what(), "bad bounds");

  // Everything is a qx::opt::Exception and a std::runtime_error; the option classes are
  // siblings, not subclasses of one another.
  const auto kind = [](auto raise) {
    // Records which handlers take the exception. InvalidOption is tried first, since a handler for
    // its base Exception placed before it would catch it and hide the difference. An exception
    // that fits neither handler leaves the lambda and fails the test.
    std::string caught;
    try {
      raise();
    } catch (const InvalidOption&) {
      caught += "InvalidOption ";
    } catch (const Exception& e) {
      caught += "Exception ";
      try {
        // Rethrows the same object with its full type, so the inner handler can test for a second
        // base class.
        throw;
      } catch (const std::runtime_error&) {
        caught += "runtime_error";
      }
    }
    return caught;
  };
  EXPECT_EQ(kind([] { throw InvalidOption("x"); }), "InvalidOption ");
  // Without "InvalidOption" in the result, this type is shown not to derive from it.
  EXPECT_EQ(kind([] { throw NoSuchOption("x"); }), "Exception runtime_error");
  EXPECT_EQ(kind([] { throw InvalidOptionType(); }), "Exception runtime_error");
  EXPECT_EQ(kind([] { throw SquashInterrupt("SUCCESS", {1.0, 2.0}); }), "Exception runtime_error");
  EXPECT_EQ(kind([] { throw InfeasibleProblem("x"); }), "Exception runtime_error");

  // An interruption is not an optimizer error.
  bool asOptimizerError = false;
  try {
    // If this type came to derive from Exception, the first handler would take it and set the
    // flag. As it stands, code that catches only Exception lets an interruption pass through to
    // its caller.
    throw ExternalInterruptionException("Error in sample callback!");
  } catch (const Exception&) {
    asOptimizerError = true;
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Error in sample callback!");
  }
  EXPECT_FALSE(asOptimizerError);

  const SquashInterrupt interrupt("IMPROVED", {1.0, 2.0});
  // Throwing or catching by value may copy an exception, so both the text and the point have to
  // survive a copy.
  const SquashInterrupt copy = interrupt;
  EXPECT_STREQ(copy.what(), "IMPROVED");
  EXPECT_EQ(copy.point(), (std::vector<double>{1.0, 2.0}));
}

}  // namespace
}  // namespace opt
}  // namespace qx

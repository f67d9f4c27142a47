// Tests of the option registry built from a registrar and of option lists over it.

#include "opt/common/OptionsList.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"
#include "opt/common/Registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace qx {
namespace opt {
namespace {

using testing::RecordingAppender;
using testing::whatOf;

// The logging options and a few of every type.
void testOptions(Registry& registry) {
  // The logging options come first because the fixture configures the logger manager from lists
  // over this same registry.
  LoggerManager::registerOptions(registry);
  registry.registerOption<int>("/Test/count", 3, std::make_shared<BoundedOptionValidator>(0, 10, false, false))
      ->setDescription("A count");
  // The strict upper end makes the range [0, 1), so the default 0.5 fits and 1.0 is refused.
  registry.registerOption<double>("/Test/ratio", 0.5, std::make_shared<BoundedOptionValidator>(0.0, 1.0, false, true))
      ->setDescription("A ratio");
  auto modes = std::make_shared<StringOptionValidator>();
  // The admissible texts go in before the registration, which checks the default "Auto" against
  // the validator.
  modes->addValidString("Auto", "automatic");
  modes->addValidString("Manual", "by hand");
  registry.registerOption("/Test/mode", "Auto", modes)->setDescription("A mode");
  registry.registerOption<bool>("/Test/flag", false)->setDescription("A flag");
  // Neither description nor validator is given: the record then answers with an empty description
  // and no validator.
  registry.registerOption("/Test/name", "");
  // NaN can be a default only because there is no validator; a bounded one refuses it whatever its
  // bounds.
  registry.registerOption<double>("/Test/any", std::numeric_limits<double>::quiet_NaN());
}

// Built on the first call and shared by the tests. Being const it takes no further registrations,
// so one test cannot change the options of another.
std::shared_ptr<const Registry> testRegistry() {
  static const auto registry = std::make_shared<const Registry>(testOptions);
  return registry;
}

TEST(Registry, AnswersEveryOptionWithItsRecord) {
  const Registry& registry = *testRegistry();
  struct Row {
    std::string name;
    OptionTypeEnum type;
    std::string defaultText;
    std::string description;
    // Null means that the record must have no validator.
    const char* validatorKind;
  };
  // Defaults are compared as printed, so a bool reads "1" or "0" and the depth 1.0 reads "1".
  const Row rows[] = {
      {"/Test/count", OPTION_TYPE_INTEGER, "3", "A count", "BoundedValidator"},
      {"/Test/ratio", OPTION_TYPE_REAL, "0.5", "A ratio", "BoundedValidator"},
      {"/Test/mode", OPTION_TYPE_STRING, "Auto", "A mode", "StringValidator"},
      {"/Test/flag", OPTION_TYPE_BOOL, "0", "A flag", nullptr},
      {"/Test/name", OPTION_TYPE_STRING, "", "", nullptr},
      {"/Logger/enabled", OPTION_TYPE_BOOL, "1", "Is logging enabled globally?", nullptr},
      {"/Logger/show_thread", OPTION_TYPE_BOOL, "1", "Should thread id be shown?", nullptr},
      {"/Logger/logger_depth", OPTION_TYPE_REAL, "1", "Logging depth to be used in global optimization tree",
       "BoundedValidator"},
      {"/Logger/use_single_appender", OPTION_TYPE_BOOL, "0", "Workaround for using setSingleAppender().", nullptr},
      {"/Logger/*/level", OPTION_TYPE_STRING, "Info", "Default logging level for all facilities", "StringValidator"},
      {"/Logger/*/appenders", OPTION_TYPE_STRING, "Unknown", "List of appenders for all facilities", "StringValidator"},
      {"/Logger/LineSearch/level", OPTION_TYPE_STRING, "Unknown", "Logging level for LineSearch facility",
       "StringValidator"},
      {"/Logger/MINLP/appenders", OPTION_TYPE_STRING, "Unknown", "List of appenders for MINLP facility",
       "StringValidator"},
  };
  for (const Row& r : rows) {
    // An unknown name makes find throw, which ends the test here instead of giving an empty
    // record.
    const Registry::Entry& e = registry.find(r.name);
    EXPECT_EQ(e.name(), r.name);
    EXPECT_EQ(e.type().value(), r.type) << r.name;
    EXPECT_EQ(optionValueToString(e.defaultValue()), r.defaultText) << r.name;
    EXPECT_EQ(e.description(), r.description) << r.name;
    if (r.validatorKind) {
      // Stops the test on a missing validator, since the next line dereferences it.
      ASSERT_TRUE(e.validator()) << r.name;
      EXPECT_STREQ(e.validator()->type().toString(), r.validatorKind) << r.name;
    } else {
      EXPECT_FALSE(e.validator()) << r.name;
    }
  }
  // The ranges and admissible texts of the records.
  struct Accepts {
    std::string name;
    OptionValue value;
    bool accepted;
  };
  // Both ends of the depth range belong to it, so 5.0 passes and 5.01 fails. Level texts match
  // without regard to case, and appender lists are checked item by item, so "Console;File" fails
  // on "File" alone.
  const Accepts ranges[] = {
      {"/Logger/logger_depth", 0.0, true},
      {"/Logger/logger_depth", 5.0, true},
      {"/Logger/logger_depth", -0.1, false},
      {"/Logger/logger_depth", 5.01, false},
      {"/Test/count", 0, true},
      {"/Test/count", 10, true},
      {"/Test/count", 11, false},
      {"/Test/ratio", 1.0, false},
      {"/Logger/*/level", std::string("trace"), true},
      {"/Logger/*/level", std::string("Verbose"), false},
      {"/Logger/*/level", std::string("Unknown"), true},
      {"/Logger/DoE/appenders", std::string("Console;ApiLogger"), true},
      {"/Logger/DoE/appenders", std::string("Console;File"), false},
  };
  // Each name in this table must have a validator, as it is dereferenced without a check.
  for (const Accepts& a : ranges) {
    EXPECT_EQ(OptionValidator::visit(*registry.find(a.name).validator(), a.value), a.accepted)
        << a.name << " " << optionValueToString(a.value);
  }
  // 4 global logging options, a level and an appender list per facility, 6 test options.
  EXPECT_EQ(registry.size(), 4u + 2u + 2u * 35u + 6u);
  // One validator serves all level options, one all appender lists.
  EXPECT_EQ(registry.find("/Logger/*/level").validator(), registry.find("/Logger/SBO/level").validator());
  // This compares identity, not rules: two equal validators built separately would fail.
  EXPECT_EQ(registry.find("/Logger/*/appenders").validator(), registry.find("/Logger/QFT/appenders").validator());
}

TEST(Registry, RefusesBadRecordsAndSecondRegistrations) {
  // The registrar runs inside the constructor, so the exception of a bad registration comes out of
  // the construction itself and no registry remains.
  const auto build = [](const Registry::Registrar& registrar) { Registry registry(registrar); };
  // The name lacks its leading slash; the empty name below fails with the same text.
  EXPECT_EQ(whatOf<InvalidOption>([&] { build([](Registry& r) { r.registerOption<bool>("Logger/enabled", true); }); }),
            "Option name 'Logger/enabled' is not valid. Check the options documentation.");
  EXPECT_EQ(whatOf<InvalidOption>([&] { build([](Registry& r) { r.registerOption<bool>("", true); }); }),
            "Option name '' is not valid. Check the options documentation.");
  EXPECT_EQ(whatOf<InvalidOption>([&] {
              build([](Registry& r) {
                // The lower end is strict, so the range is (0, 10] and the default 0 lies just
                // outside it.
                r.registerOption<int>("/Test/x", 0, std::make_shared<BoundedOptionValidator>(0, 10, true, false));
              });
            }),
            "Default value: \"0\" is not a valid default value for option \"/Test/x\" of type Integer. Check the "
            "option documentation.");
  // A bool option cannot have a validator: none accepts a bool.
  EXPECT_EQ(whatOf<InvalidOption>([&] {
              build([](Registry& r) {
                r.registerOption<bool>("/Test/b", true, std::make_shared<BoundedOptionValidator>(0, 1, false, false));
              });
            }),
            "Default value: \"1\" is not a valid default value for option \"/Test/b\" of type Bool. Check the "
            "option documentation.");

  // A registry that is not const still takes registrations after its construction, which the
  // duplicates below need.
  Registry registry([](Registry& r) { r.registerOption<int>("/Test/count", 3); });
  EXPECT_EQ(whatOf<OptionAlreadyRegistered>([&] { registry.registerOption<int>("/Test/count", 4); }),
            "Option /Test/count is already registered");
  // The name alone decides: a text default for the integer option is reported as a duplicate, not
  // as a type error.
  EXPECT_EQ(whatOf<OptionAlreadyRegistered>([&] { registry.registerOption("/Test/count", "text"); }),
            "Option /Test/count is already registered");
  // The first registration survives both attempts, with its default 3 and not 4.
  EXPECT_EQ(optionValueToString(registry.find("/Test/count").defaultValue()), "3");
  // The empty name leaves two blanks in a row in the message.
  EXPECT_EQ(whatOf<OptionIsNotRegistered>([&] { registry.find(""); }), "Option  is not registered");
  // Names are case-sensitive, unlike the texts a string validator accepts.
  EXPECT_EQ(whatOf<OptionIsNotRegistered>([&] { registry.find("/test/count"); }),
            "Option /test/count is not registered");
}

// The calling thread's logger manager, configured to show every level of every facility
// without thread ids, with a recording appender; restored afterwards.
class OptionsListTest : public ::testing::Test {
 protected:
  // The logging options sit in a list of their own, so storedUnder on list_ never returns them.
  // Thread ids are switched off because they would make the expected lines vary. Both writes
  // precede the attaching of appender_, so it does not record them.
  void SetUp() override {
    auto logging = std::make_shared<OptionsList>(testRegistry());
    logging->setValue("/Logger/show_thread", false);
    logging->setValue("/Logger/*/level", "Trace");
    LoggerManager::instance()->configure(logging);
    LoggerManager::instance()->setSingleAppender(appender_);
  }
  // The logger manager outlives the fixture, so the appender is taken out and a fresh list brings
  // back the registered logging defaults for later tests.
  void TearDown() override {
    LoggerManager::instance()->removeAppenders(LoggingAppenderTypeEnum::ApiLogger);
    LoggerManager::instance()->configure(std::make_shared<OptionsList>(testRegistry()));
  }

  // GoogleTest builds a new fixture for each test, so every test starts with no recorded lines and
  // no stored values; only the registry is shared.
  std::shared_ptr<RecordingAppender> appender_ = std::make_shared<RecordingAppender>();
  OptionsList list_{testRegistry()};
};

TEST_F(OptionsListTest, ReadsSetValuesOverRegisteredDefaults) {
  EXPECT_EQ(list_.getInt("/Test/count"), 3);
  EXPECT_EQ(list_.getDouble("/Test/ratio"), 0.5);
  EXPECT_EQ(list_.getString("/Test/mode"), "Auto");
  EXPECT_FALSE(list_.getBool("/Test/flag"));
  // The literal 5 makes the write an int write. The text below goes through the const char*
  // overload, which turns it into a std::string.
  EXPECT_TRUE(list_.setValue("/Test/count", 5));
  EXPECT_TRUE(list_.setValue("/Test/mode", "manual"));  // the validator ignores case; the text stays
  EXPECT_TRUE(list_.setValue("/Test/flag", true));
  // Reading without the lock is allowed here because no other thread uses the list.
  EXPECT_EQ(list_.getValue<int>("/Test/count", false), 5);
  EXPECT_EQ(list_.getString("/Test/mode"), "manual");
  EXPECT_TRUE(list_.getBool("/Test/flag"));
  EXPECT_EQ(list_.getType("/Test/ratio").value(), OPTION_TYPE_REAL);
  // An unregistered name, an empty one and one without its slash all answer Unknown; unlike the
  // reads, getType does not throw for them.
  for (const char* name : {"/Test/none", "", "Test/count"}) {
    EXPECT_EQ(list_.getType(name).value(), OPTION_TYPE_UNKNOWN) << name;
  }
}

// The stored values come back by name under their prefix, and only from the list that
// stores them: a list over another registry of the same names keeps its own.
TEST_F(OptionsListTest, ListsStoredValuesByNameAndKeepsListsApart) {
  // The writes run in the order ratio, count, mode, so the order count, mode, ratio expected below
  // can only come from sorting.
  ASSERT_TRUE(list_.setValue("/Test/ratio", 0.25));
  ASSERT_TRUE(list_.setValue("/Test/count", 5));
  ASSERT_TRUE(list_.setValue("/Test/mode", "Manual"));
  ASSERT_TRUE(list_.setValue("/Test/count", 6));  // overrides, one entry
  const auto stored = list_.storedUnder("/Test/");
  // Four writes leave three entries, since the second write to the count replaces its first value,
  // 5, with 6.
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].first, "/Test/count");
  EXPECT_EQ(stored[0].second, OptionValue(6));
  EXPECT_EQ(stored[1].first, "/Test/mode");
  EXPECT_EQ(stored[1].second, OptionValue(std::string("Manual")));
  EXPECT_EQ(stored[2].first, "/Test/ratio");
  EXPECT_EQ(stored[2].second, OptionValue(0.25));
  // The prefix is compared as plain characters and need not end at a slash: "/Test/c" finds
  // "/Test/count".
  ASSERT_EQ(list_.storedUnder("/Test/c").size(), 1u);
  EXPECT_TRUE(list_.storedUnder("/Other/").empty());
  // The stored integer is found first and decides the exception. With nothing stored, the same
  // mismatch gives InvalidOption, as the next test shows.
  EXPECT_THROW(list_.getDouble("/Test/count"), InvalidOptionType);  // a stored int read as a double

  // The same registrar builds separate records for the same names, and values are kept by record,
  // so a write through one list cannot reach the other.
  const auto second = std::make_shared<const Registry>(testOptions);
  OptionsList other(second);
  EXPECT_EQ(other.getInt("/Test/count"), 3);
  ASSERT_TRUE(other.setValue("/Test/count", 2));
  EXPECT_EQ(other.getInt("/Test/count"), 2);
  EXPECT_EQ(list_.getInt("/Test/count"), 6);
  ASSERT_EQ(other.storedUnder("/Test/").size(), 1u);
  EXPECT_EQ(list_.storedUnder("/Test/").size(), 3u);
}

TEST_F(OptionsListTest, ReadErrorsKeepTheirTexts) {
  struct Row {
    std::string name;
    std::string message;
  };
  const Row rows[] = {
      {"Test/count", "Tried to get the value of Option: 'Test/count'. It is not a valid registered option."},
      {"", "Tried to get the value of Option: ''. It is not a valid registered option."},
      {"/Test/none", "Tried to get the value of Option: '/Test/none'. It is not a valid registered option."},
      {"/Test/ratio",
       "Tried to get the value of Option: '/Test/ratio'. It is a valid option, but it is of 'Real' type."},
      {"/Test/mode",
       "Tried to get the value of Option: '/Test/mode'. It is a valid option, but it is of 'String' type."},
  };
  // Nothing is stored in the list, so the type errors arise from the registered defaults.
  for (const Row& r : rows) EXPECT_EQ(whatOf<InvalidOption>([&] { list_.getInt(r.name); }), r.message);
  EXPECT_EQ(whatOf<InvalidOption>([&] { list_.getBool("/Test/count"); }),
            "Tried to get the value of Option: '/Test/count'. It is a valid option, but it is of 'Integer' type.");
}

TEST_F(OptionsListTest, WriteErrorsKeepTheirTextsAndLeaveTheList) {
  ASSERT_TRUE(list_.setValue("/Test/count", 4));
  struct Row {
    // Holding the write as a function delays it until the loop runs it, where its exception can be
    // caught.
    std::function<void()> write;
    std::string message;
  };
  // The rows follow the order of the checks in part: a name without a slash fails first, with its
  // own text, while type and registration errors carry the prefix about the current value. An int
  // is not converted, so writing 1 to the ratio is a type error, whereas 1.0 reaches the validator
  // and prints as '1'. Six significant digits turn 1.1234567 into '1.12346'.
  const Row rows[] = {
      {[&] { list_.setValue("Test/count", 1); },
       "Tried to set Option: 'Test/count'. It is not a valid option. Please check the list of available options."},
      {[&] { list_.setValue("/Test/ratio", 1); },
       "While getting current option '/Test/ratio' value: Tried to get the value of Option: '/Test/ratio'. It is a "
       "valid option, but it is of 'Real' type."},
      {[&] { list_.setValue("/Test/none", 1); },
       "While getting current option '/Test/none' value: Tried to get the value of Option: '/Test/none'. It is not a "
       "valid registered option."},
      {[&] { list_.setValue("/Test/count", 11); },
       "Setting: '11' is not a valid setting for Option: '/Test/count'. Check the option documentation."},
      {[&] { list_.setValue("/Test/ratio", 1.0); },
       "Setting: '1' is not a valid setting for Option: '/Test/ratio'. Check the option documentation."},
      {[&] { list_.setValue("/Test/ratio", 1.1234567); },
       "Setting: '1.12346' is not a valid setting for Option: '/Test/ratio'. Check the option documentation."},
      {[&] { list_.setValue("/Test/mode", "Automatic"); },
       "Setting: 'Automatic' is not a valid setting for Option: '/Test/mode'. Check the option documentation."},
  };
  for (const Row& r : rows) EXPECT_EQ(whatOf<InvalidOption>(r.write), r.message);
  // The count keeps the 4 stored before the loop, not its default 3, so the refused 11 neither
  // replaced nor erased it. The other two still read their defaults.
  EXPECT_EQ(list_.getInt("/Test/count"), 4);
  EXPECT_EQ(list_.getDouble("/Test/ratio"), 0.5);
  EXPECT_EQ(list_.getString("/Test/mode"), "Auto");
}

TEST_F(OptionsListTest, LogsChangesAndRefusedOverrides) {
  EXPECT_TRUE(list_.setValue("/Test/count", 3));  // the default: stored, nothing logged
  EXPECT_TRUE(appender_->lines().empty());
  // The last argument forbids later overrides; lock must be spelled out to reach it.
  EXPECT_TRUE(list_.setValue("/Test/count", 7, true, false));
  EXPECT_FALSE(list_.setValue("/Test/count", 8));
  EXPECT_FALSE(list_.setValue("/Test/count", 7));  // refused even when equal
  EXPECT_EQ(list_.getInt("/Test/count"), 7);
  const auto lines = appender_->lines();
  // One change and two refusals make three records. A refusal is a single record although its text
  // spans three lines.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].first, LoggingLevelEnum::Debug);
  EXPECT_EQ(lines[0].second, "[            Adapters] [Debug] Option '/Test/count' new value '7' [previous was '3']\n");
  EXPECT_EQ(lines[1].first, LoggingLevelEnum::Error);
  // Each line of a message with several lines gets the facility and level in front, and the last
  // one quotes the value that stays, 7.
  EXPECT_EQ(lines[1].second,
            "[            Adapters] [Error] WARNING: Tried to set option '/Test/count' to a value of '8',\n"
            "[            Adapters] [Error]          but the previous value is set to disallow clobbering.\n"
            "[            Adapters] [Error]          The setting will remain as: \"/Test/count 7\"\n");
  // Both messages match up to the value, so the searched parts start at the same position; this
  // shows that the equal write was refused too.
  EXPECT_EQ(lines[2].second.find("to a value of '7',"), lines[1].second.find("to a value of '8',"));

  // A NaN written over a NaN counts as a change.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The option has no validator, so the NaN gets through, and its default is NaN as well.
  EXPECT_TRUE(list_.setValue("/Test/any", nan));
  EXPECT_TRUE(std::isnan(list_.getDouble("/Test/any")));
  // Exactly one record is added to the three above: the read by getDouble logs nothing.
  ASSERT_EQ(appender_->lines().size(), 4u);
  EXPECT_EQ(appender_->lines()[3].second,
            "[            Adapters] [Debug] Option '/Test/any' new value 'nan' [previous was 'nan']\n");
}

}  // namespace
}  // namespace opt
}  // namespace qx

// Tests of loggers, the log functions and the configuration of logger managers.

#include "opt/common/Logger.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::RecordingAppender;

// Drives stand-alone loggers and the calling thread's LoggerManager, and checks the outcome
// through recording appenders, a recording sink and captured standard output. A test typically
// changes options_, calls configure() to carry the values over to the manager and its loggers, and
// then inspects levels, appenders or text. The manager outlives a single test, so the fixture
// configures it before each one and puts the defaults back afterwards. The registry is one static
// object because LoggerManager.cpp matches its kept readings by registry pointer: separate lists
// with equal values can then share a reading, which the repeated configuration test relies on.
std::shared_ptr<const Registry> loggingRegistry() {
  static const auto registry = std::make_shared<const Registry>([](Registry& r) { LoggerManager::registerOptions(r); });
  return registry;
}

// The interface's destructor is protected and not virtual, so a sink cannot be deleted through it;
// the test keeps this one as a local variable that outlives the log calls.
struct Recorded : DiagnosticSinkInterface {
  void addDiagnostic(EnumWrapper<DiagnosticSeverityEnum> severity, const std::string& text) override {
    // The severity is an unscoped enum and converts to int, which lets the expected pairs be
    // written with the DIAGNOSTIC_ names.
    records.emplace_back(severity.value(), text);
  }
  std::vector<std::pair<int, std::string>> records;
};

// Holds exactly the given depth, unlike LoggerData::create, which adds the manager's logger_depth:
// depth(2.0) stays 2.0.
LoggerDataPtr depth(double d) { return std::make_shared<const LoggerData>(d); }

// The calling thread's manager without thread ids; restored afterwards.
class LoggingTest : public ::testing::Test {
 protected:
  // Thread ids differ between runs, so they are switched off to allow comparison of whole lines.
  // This also affects loggers built directly in a test, because Logger::write takes show_thread
  // from the thread's manager, not from its own fields.
  void SetUp() override {
    options_->setValue("/Logger/show_thread", false);
    LoggerManager::instance()->configure(options_);
  }
  void TearDown() override {
    // Removal comes first because configure() keeps the present appenders when the list the
    // manager still holds has use_single_appender set; a test's recording appender could otherwise
    // stay on the loggers.
    LoggerManager::instance()->removeAppenders(LoggingAppenderTypeEnum::ApiLogger);
    LoggerManager::instance()->configure(std::make_shared<OptionsList>(loggingRegistry()));
  }
  // GoogleTest builds a new fixture object for each test, so values set in this list do not carry
  // over to the next one.
  std::shared_ptr<OptionsList> options_ = std::make_shared<OptionsList>(loggingRegistry());
};

TEST_F(LoggingTest, DepthRaisesTheThresholdRoundedToEven) {
  Logger logger(LoggingFacilityEnum::LineSearch);
  struct Row {
    double depth;
    // The value 6 is one past Fatal (5) and means that no level is written: depth 9 puts the
    // threshold at 2 + 9 = 11.
    LoggingLevelEnum lowestWritten;
  };
  // Threshold Info (2) plus the depth, ties to even: 2.5 → 2, 3.5 → 4.
  const Row rows[] = {{0.0, LoggingLevelEnum::Info},   {0.5, LoggingLevelEnum::Info},
                      {1.0, LoggingLevelEnum::Warn},   {1.5, LoggingLevelEnum::Error},
                      {-2.0, LoggingLevelEnum::Trace}, {9.0, static_cast<LoggingLevelEnum>(6)}};
  for (const Row& r : rows) {
    // Runs through the enumerators from Trace (0) to Fatal (5), so each row checks both sides of
    // its threshold.
    for (int level = 0; level <= 5; ++level) {
      EXPECT_EQ(logger.isEnabled(static_cast<LoggingLevelEnum>(level), depth(r.depth)),
                level >= static_cast<int>(r.lowestWritten))
          << r.depth << " " << level;
    }
  }
  // Null data counts as depth 0, which leaves the threshold at Info (2): Info passes and Debug (1)
  // does not.
  EXPECT_TRUE(logger.isEnabled(LoggingLevelEnum::Info, nullptr));
  EXPECT_FALSE(logger.isEnabled(LoggingLevelEnum::Debug, nullptr));
  // The enabled flag overrides the level, so even Fatal is refused.
  logger.setEnabled(false);
  EXPECT_FALSE(logger.isEnabled(LoggingLevelEnum::Fatal, nullptr));
}

TEST_F(LoggingTest, WritesEveryLinePrefixedInOneAppenderCall) {
  auto logger = std::make_shared<Logger>(LoggingFacilityEnum::LineSearch);
  auto appender = std::make_shared<RecordingAppender>();
  logger->addAppender(appender);
  logger->info("x", nullptr);
  logger->warn("one\ntwo\nthree", nullptr);
  // The text after a final newline counts as a line of its own: "ends\n" gives two prefixed lines,
  // the second empty, while the empty message below still gives one.
  logger->info("ends\n", nullptr);
  logger->info("", nullptr);
  logger->debug("hidden", nullptr);
  logTrace(logger, nullptr, "hidden");
  logInfo(logger, nullptr, boost::format("%1% + %2%") % 1 % 2);
  logger->setEnabled(false);
  // Fatal is above the threshold, so it is the disabled flag alone that keeps this text out.
  logFatal(logger, nullptr, "hidden");
  const std::vector<std::string> expected = {
      "[          LineSearch] [ Info] x\n",
      "[          LineSearch] [ Warn] one\n[          LineSearch] [ Warn] two\n[          LineSearch] [ Warn] three\n",
      "[          LineSearch] [ Info] ends\n[          LineSearch] [ Info] \n",
      "[          LineSearch] [ Info] \n",
      "[          LineSearch] [ Info] 1 + 2\n",
  };
  // Five messages got through, giving five entries however many lines each has. The facility is
  // padded on the left to 20 characters and the level to 5.
  EXPECT_EQ(appender->texts(), expected);
  EXPECT_EQ(appender->lines()[1].first, LoggingLevelEnum::Warn);
}

// Records only the levels from `lowest` up and says so through writes().
class ThresholdAppender : public RecordingAppender {
 public:
  ThresholdAppender(LoggingAppenderTypeEnum type, LoggingLevelEnum lowest) : RecordingAppender(type), lowest_(lowest) {}
  // Only the announcement is overridden, not append(): a text that reaches this appender because
  // another one wanted it is still recorded, whatever its level.
  bool writes(EnumWrapper<LoggingLevelEnum> level) const override { return level.value() >= lowest_; }

 private:
  LoggingLevelEnum lowest_;
};

TEST_F(LoggingTest, TextsThatEveryAppenderDropsAreNotPassedOn) {
  auto logger = std::make_shared<Logger>(LoggingFacilityEnum::LineSearch);
  auto errors = std::make_shared<ThresholdAppender>(LoggingAppenderTypeEnum::ApiLogger, LoggingLevelEnum::Error);
  logger->addAppender(errors);
  // Info passes the logger's own threshold, but its sole appender declines the level, so append()
  // is not called.
  logger->info("dropped", nullptr);
  logger->error("kept", nullptr);
  EXPECT_EQ(errors->texts(), std::vector<std::string>{"[          LineSearch] [Error] kept\n"});
  // Callers compose a line only where it would be written.
  EXPECT_FALSE(logs(logger, LoggingLevelEnum::Info, nullptr));
  EXPECT_TRUE(logs(logger, LoggingLevelEnum::Error, nullptr));
  // One appender that writes the level: every appender gets the text, as before.
  auto console = std::make_shared<RecordingAppender>(LoggingAppenderTypeEnum::Console);
  // The two appenders have different types, so the logger holds both; a second one of type
  // ApiLogger would have been ignored.
  logger->addAppender(console);
  logger->warn("both", nullptr);
  // The count is "kept" plus "both": the console appender accepts Warn, and the text then goes to
  // the Error appender too.
  EXPECT_EQ(errors->texts().size(), 2u);
  EXPECT_EQ(console->texts(), std::vector<std::string>{"[          LineSearch] [ Warn] both\n"});
  EXPECT_TRUE(logs(logger, LoggingLevelEnum::Info, nullptr));
  // Below the logger's own level (Info, one step deeper here) nothing is written.
  EXPECT_FALSE(logs(logger, LoggingLevelEnum::Info, depth(1)));
  // A null logger is a valid argument and gives false even for Fatal.
  EXPECT_FALSE(logs(nullptr, LoggingLevelEnum::Fatal, nullptr));
}

TEST_F(LoggingTest, ShowsTheThreadIdWhenTheManagerSaysSo) {
  options_->setValue("/Logger/show_thread", true);
  // The manager copies show_thread while configuring, so setting the option alone would not change
  // the output.
  LoggerManager::instance()->configure(options_);
  Logger logger(LoggingFacilityEnum::OptimizationManager);
  auto appender = std::make_shared<RecordingAppender>();
  logger.addAppender(appender);
  // write() does not check the level, so a Trace text comes out of a logger that is at Info.
  logger.write(LoggingLevelEnum::Trace, "x");
  const std::string text = appender->texts().at(0);
  const std::string head = "[ OptimizationManager] [Trace] [";
  // Must stop the test on failure, since the searches below assume that the text is at least as
  // long as the head.
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  const size_t close = text.find("] x\n", head.size());
  ASSERT_NE(close, std::string::npos) << text;
  const std::string id = text.substr(head.size(), close - head.size());
  EXPECT_FALSE(id.empty());
  // Accepts decimal or lower-case hexadecimal digits; a "0x" in front would fail, as x is not in
  // the set.
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
}

TEST_F(LoggingTest, LogFunctionsRecordDiagnosticsFromInfoUp) {
  auto logger = std::make_shared<Logger>(LoggingFacilityEnum::SBO);
  logger->setEnabled(false);  // the diagnostic is recorded whether or not the line is written
  Recorded sink;
  logInfo(logger, nullptr, "i", &sink);
  // Neither the disabled logger nor a depth that lifts the threshold to 2 + 3 = 5, above Warn,
  // holds back the diagnostic.
  logWarning(logger, depth(3.0), "w", &sink);
  // Without a logger there is no facility to name, so the bare message is recorded.
  logError(nullptr, nullptr, "e", &sink);
  logFatal(nullptr, nullptr, boost::format("f%1%") % 1, &sink);
  // The sink defaults to null, which must be accepted; the Debug call below has no sink parameter
  // at all.
  logInfo(logger, nullptr, "no sink");
  logDebug(nullptr, nullptr, "nothing");
  const std::vector<std::pair<int, std::string>> expected = {
      {DIAGNOSTIC_INFO, "SBO: i"}, {DIAGNOSTIC_WARNING, "SBO: w"}, {DIAGNOSTIC_ERROR, "e"}, {DIAGNOSTIC_ERROR, "f1"}};
  // Error and Fatal share one severity, so the last two records differ only in their text.
  EXPECT_EQ(sink.records, expected);
}

TEST_F(LoggingTest, NestedDataGoesOneStepDeeper) {
  options_->setValue("/Logger/logger_depth", 0.5);
  LoggerManager::instance()->configure(options_);
  // The step is 0.5 and a null parent counts as 0. Both sums, 0.5 and 2.0 + 0.5 = 2.5, are exact
  // in binary, so comparing doubles for equality works.
  EXPECT_EQ(LoggerData::create(nullptr)->depth(), 0.5);
  EXPECT_EQ(LoggerData::create(depth(2.0))->depth(), 2.5);
}

TEST_F(LoggingTest, AppendersStayOrderedOneOfEachType) {
  Logger logger(LoggingFacilityEnum::DoE);
  auto api = std::make_shared<RecordingAppender>(LoggingAppenderTypeEnum::ApiLogger);
  auto console = std::make_shared<RecordingAppender>(LoggingAppenderTypeEnum::Console);
  // Added out of order on purpose: the type values are Empty 0, Console 1 and ApiLogger 3, so the
  // appender added last must end up first.
  logger.addAppender(api);
  logger.addAppender(console);
  logger.addAppender(std::make_shared<RecordingAppender>(LoggingAppenderTypeEnum::Console));
  logger.addAppender(std::make_shared<EmptyAppender>());
  // The second Console appender was dropped, leaving three of the four; the indexing below needs
  // this size.
  ASSERT_EQ(logger.appenders().size(), 3u);
  EXPECT_EQ(logger.appenders()[0]->type(), LoggingAppenderTypeEnum::Empty);
  EXPECT_EQ(logger.appenders()[1], console);  // the first of its type stays
  EXPECT_EQ(logger.appenders()[2], api);
  // The parameter is an int because the appender type enum is declared in LoggerManager.h, which
  // itself includes Logger.h.
  logger.removeAppenders(static_cast<int>(LoggingAppenderTypeEnum::ApiLogger));
  ASSERT_EQ(logger.appenders().size(), 2u);
  EXPECT_EQ(logger.appenders()[1], console);
}

// The types of a logger's appenders, in order.
std::vector<LoggingAppenderTypeEnum> typesOf(const LoggerPtr& logger) {
  std::vector<LoggingAppenderTypeEnum> types;
  // Unwraps each EnumWrapper to the plain enumerator so that the result compares directly with a
  // vector of enumerators.
  for (const auto& a : logger->appenders()) types.push_back(a->type().value());
  return types;
}

TEST_F(LoggingTest, ConfigurationAppliesLevelsAndAppenders) {
  const auto manager = LoggerManager::instance();
  using T = LoggingAppenderTypeEnum;
  // Defaults: every logger enabled at Info without appenders.
  for (size_t i = 0; i < LoggerManager::kFacilities; ++i) {
    // The list from SetUp sets nothing but show_thread, so these are the registered defaults; the
    // default appender text "Unknown" names no type and adds nothing.
    const LoggerPtr logger = manager->logger(static_cast<LoggingFacilityEnum>(i));
    EXPECT_TRUE(logger->enabled());
    EXPECT_EQ(logger->level(), LoggingLevelEnum::Info);
    EXPECT_TRUE(logger->appenders().empty());
  }
  options_->setValue("/Logger/*/appenders", "Console");
  options_->setValue("/Logger/Squash/appenders", "Console;Empty");
  // Names may be separated by commas or semicolons, with spaces around them and in any case.
  options_->setValue("/Logger/QPsolver/appenders", " console , EMPTY ");
  options_->setValue("/Logger/MILP/appenders", "Unknown");  // names no type: nothing added
  options_->setValue("/Logger/*/level", "Warn");
  options_->setValue("/Logger/Powell/level", "debug");
  options_->setValue("/Logger/enabled", false);
  manager->configure(options_);
  // The default list and the facility's own are joined to Console, Console, Empty; addAppender
  // drops the repeat and sorts, leaving Empty, Console.
  EXPECT_EQ(typesOf(manager->logger(LoggingFacilityEnum::Squash)), (std::vector<T>{T::Empty, T::Console}));
  EXPECT_EQ(typesOf(manager->logger(LoggingFacilityEnum::QPsolver)), (std::vector<T>{T::Empty, T::Console}));
  EXPECT_EQ(typesOf(manager->logger(LoggingFacilityEnum::MILP)), (std::vector<T>{T::Console}));
  EXPECT_EQ(typesOf(manager->logger(LoggingFacilityEnum::LineSearch)), (std::vector<T>{T::Console}));
  EXPECT_EQ(manager->logger(LoggingFacilityEnum::Powell)->level(), LoggingLevelEnum::Debug);
  EXPECT_EQ(manager->logger(LoggingFacilityEnum::SBO)->level(), LoggingLevelEnum::Warn);
  EXPECT_FALSE(manager->logger(LoggingFacilityEnum::SBO)->enabled());
  EXPECT_FALSE(manager->enabled());
  // Compares pointers: the manager keeps the caller's list itself, so later changes to that list
  // are visible through it.
  EXPECT_EQ(manager->options(), options_);
}

TEST_F(LoggingTest, UnknownDefaultLevelMeansTheRegisteredDefault) {
  const auto manager = LoggerManager::instance();
  options_->setValue("/Logger/*/level", "Unknown");
  options_->setValue("/Logger/DoE/level", "Error");
  manager->configure(options_);
  EXPECT_EQ(manager->logger(LoggingFacilityEnum::LSSolver)->level(), LoggingLevelEnum::Info);
  EXPECT_EQ(manager->logger(LoggingFacilityEnum::DoE)->level(), LoggingLevelEnum::Error);
}

TEST_F(LoggingTest, AppenderTypesWithoutFactoryAreSkippedWithAWarning) {
  const auto manager = LoggerManager::instance();
  using T = LoggingAppenderTypeEnum;
  options_->setValue("/Logger/Filter/appenders", "StringStream;Console;ApiLogger");
  ::testing::internal::CaptureStdout();
  // The warnings are logged after the new levels and appenders are in place, so they reach
  // standard output through the Console appender that this same call gives to Filter.
  manager->configure(options_);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(typesOf(manager->logger(LoggingFacilityEnum::Filter)), (std::vector<T>{T::Console}));
  // The warnings go to the logger that named the types.
  EXPECT_EQ(printed,
            "[              Filter] [ Warn] Invalid type (StringStream) logging appender\n"
            "[              Filter] [ Warn] Invalid type (ApiLogger) logging appender\n");
  // Called directly, the factory throws the text that configure() only logs.
  EXPECT_EQ(testing::whatOf<Exception>([&] { createAppender(T::StringStream, options_); }),
            "Invalid type (StringStream) logging appender");
  EXPECT_EQ(testing::whatOf<Exception>([&] { createAppender(T::ApiLogger, options_); }),
            "Invalid type (ApiLogger) logging appender");
  EXPECT_EQ(createAppender(T::Empty, options_)->type(), T::Empty);
}

TEST_F(LoggingTest, ConfigurationThatCannotReadItsOptionsChangesNothing) {
  const auto manager = LoggerManager::instance();
  options_->setValue("/Logger/*/level", "Error");
  manager->configure(options_);
  // A list over a registry without the logging options.
  auto foreign = std::make_shared<OptionsList>(
      std::make_shared<const Registry>([](Registry& r) { r.registerOption<bool>("/Logger/enabled", false); }));
  // The read of "enabled" succeeds with false and a later option is missing, so the call fails
  // halfway through its reading.
  EXPECT_THROW(manager->configure(foreign), InvalidOption);
  // Keeping the old list matters beyond this check: the next configure() looks up
  // use_single_appender in the held list, and the foreign registry does not have that option.
  EXPECT_EQ(manager->options(), options_);
  EXPECT_TRUE(manager->enabled());
  EXPECT_EQ(manager->logger(LoggingFacilityEnum::DoE)->level(), LoggingLevelEnum::Error);
}

// Lists of equal logging values configure alike, each time: the skipped types warn again,
// another registry's defaults and a changed value are read anew, and a list whose options
// cannot be read throws every time.
TEST_F(LoggingTest, RepeatedConfigurationsReadWhatEachListHolds) {
  const auto manager = LoggerManager::instance();
  using T = LoggingAppenderTypeEnum;
  for (int round = 0; round < 2; ++round) {
    // A new list each round with equal values over the same registry: the second round can be
    // served from the kept reading, yet must warn again and hold its own list.
    auto list = std::make_shared<OptionsList>(loggingRegistry());
    list->setValue("/Logger/show_thread", false);
    list->setValue("/Logger/Filter/appenders", "StringStream;Console");
    list->setValue("/Logger/DoE/level", "Error");
    ::testing::internal::CaptureStdout();
    manager->configure(list);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[              Filter] [ Warn] Invalid type (StringStream) logging appender\n")
        << round;
    EXPECT_EQ(manager->options(), list);
    EXPECT_EQ(typesOf(manager->logger(LoggingFacilityEnum::Filter)), (std::vector<T>{T::Console}));
    EXPECT_EQ(manager->logger(LoggingFacilityEnum::DoE)->level(), LoggingLevelEnum::Error);
    EXPECT_EQ(manager->logger(LoggingFacilityEnum::RDO)->level(), LoggingLevelEnum::Info);
  }
  // A different stored value does not match the earlier reading, so DoE changes and the Filter
  // appender from the previous lists is gone.
  options_->setValue("/Logger/DoE/level", "Debug");
  manager->configure(options_);
  EXPECT_EQ(manager->logger(LoggingFacilityEnum::DoE)->level(), LoggingLevelEnum::Debug);
  EXPECT_TRUE(typesOf(manager->logger(LoggingFacilityEnum::Filter)).empty());
  // The same stored values over a registry whose default level is Warn.
  const auto warnByDefault = std::make_shared<const Registry>([](Registry& r) {
    r.registerOption<bool>("/Logger/enabled", true);
    r.registerOption<bool>("/Logger/show_thread", true);
    r.registerOption<double>("/Logger/logger_depth", 1.0);
    // Not needed to read this list, but to replace it: the next configure(), TearDown's included,
    // asks the held list for this option.
    r.registerOption<bool>("/Logger/use_single_appender", false);
    r.registerOption("/Logger/*/level", "Warn");
    r.registerOption("/Logger/*/appenders", "Unknown");
    for (const char* facility : EnumNames<LoggingFacilityEnum>::names) {
      r.registerOption(std::string("/Logger/") + facility + "/level", "Unknown");
      r.registerOption(std::string("/Logger/") + facility + "/appenders", "Unknown");
    }
  });
  auto other = std::make_shared<OptionsList>(warnByDefault);
  // Stores the same two values as options_, so the registry is what tells the two readings apart;
  // if it were ignored, RDO would come out at Info instead of Warn.
  other->setValue("/Logger/show_thread", false);
  other->setValue("/Logger/DoE/level", "Debug");
  manager->configure(other);
  EXPECT_EQ(manager->logger(LoggingFacilityEnum::DoE)->level(), LoggingLevelEnum::Debug);
  EXPECT_EQ(manager->logger(LoggingFacilityEnum::RDO)->level(), LoggingLevelEnum::Warn);
  auto foreign = std::make_shared<OptionsList>(
      std::make_shared<const Registry>([](Registry& r) { r.registerOption<bool>("/Logger/enabled", false); }));
  // A failed reading is not kept, so the second attempt reads again and throws again.
  for (int round = 0; round < 2; ++round) EXPECT_THROW(manager->configure(foreign), InvalidOption) << round;
  EXPECT_EQ(manager->options(), other);
}

TEST_F(LoggingTest, SingleAppenderSurvivesConfigurationUntilRemoved) {
  const auto manager = LoggerManager::instance();
  auto api = std::make_shared<RecordingAppender>(LoggingAppenderTypeEnum::ApiLogger);
  options_->setValue("/Logger/*/appenders", "Console");
  manager->configure(options_);
  // Replaces the Console appenders with one object shared by the loggers, and enables each of
  // them.
  manager->setSingleAppender(api);
  // The manager already holds this very list, so the flag counts for the next configure(), which
  // looks it up before applying anything.
  options_->setValue("/Logger/use_single_appender", true);
  options_->setValue("/Logger/*/level", "Trace");
  options_->setValue("/Logger/enabled", false);
  manager->configure(options_);
  using T = LoggingAppenderTypeEnum;
  for (size_t i = 0; i < LoggerManager::kFacilities; ++i) {
    const LoggerPtr logger = manager->logger(static_cast<LoggingFacilityEnum>(i));
    // The list still names Console for the facilities, but with the flag set the appender options
    // are not applied.
    EXPECT_EQ(typesOf(logger), (std::vector<T>{T::ApiLogger}));
    EXPECT_EQ(logger->level(), LoggingLevelEnum::Trace);
    // The flag protects appenders alone: the level and the enabled switch are still taken from the
    // list, undoing the enabling by setSingleAppender.
    EXPECT_FALSE(logger->enabled());
  }
  // Removing it and clearing the flag restores normal configuration.
  manager->removeAppenders(T::ApiLogger);
  // The flag must be cleared before configure() runs; otherwise that call would leave the loggers
  // without appenders, as the ApiLogger one has just been removed.
  options_->setValue("/Logger/use_single_appender", false);
  manager->configure(options_);
  EXPECT_EQ(typesOf(manager->logger(LoggingFacilityEnum::RDO)), (std::vector<T>{T::Console}));
}

TEST_F(LoggingTest, RemoveAppendersKeepsTheOtherTypes) {
  const auto manager = LoggerManager::instance();
  options_->setValue("/Logger/*/appenders", "Console");
  manager->configure(options_);
  auto api = std::make_shared<RecordingAppender>(LoggingAppenderTypeEnum::ApiLogger);
  // Added to a single logger, the last of the facilities, so the manager's removal has to reach
  // the end of its loggers and cope with those that lack the type.
  manager->logger(LoggingFacilityEnum::MINLP)->addAppender(api);
  manager->removeAppenders(LoggingAppenderTypeEnum::ApiLogger);
  EXPECT_EQ(typesOf(manager->logger(LoggingFacilityEnum::MINLP)),
            (std::vector<LoggingAppenderTypeEnum>{LoggingAppenderTypeEnum::Console}));
}

}  // namespace
}  // namespace opt
}  // namespace qx

// Tests of the COIN-OR message routing: the log level asked of COIN-OR, the level each
// message is logged at, and severe messages that neither abort nor reach the console.

#include "opt/lp/QXOptCoinMessageHandler.h"

#include "opt/common/CommonTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace qx {
namespace opt {
namespace {

using testing::RecordingAppender;

// Builds a logger of its own instead of taking the process-wide one, so changing its level or
// switching it off touches no other test.
LoggerPtr loggerAt(LoggingLevelEnum level, bool enabled = true) {
  auto logger = std::make_shared<Logger>(LoggingFacilityEnum::MILP);
  logger->setLevel(level);
  logger->setEnabled(enabled);
  return logger;
}

// Pairs each input with the expected level. Trace at depth 2.7 and verbosity 3 gives min(3 - 2, 4)
// = 1; depth 3 at verbosity 3 gives 0; verbosity 10 is cut to the logger's cap, such as 2 for
// Info. A disabled or absent logger gives 0.
TEST(QXOptCoinMessageHandler, LogLevelFollowsVerbosityDepthAndLogger) {
  struct Case {
    LoggingLevelEnum level;
    bool enabled;
    bool withLogger;
    double depth;
    int verbosity;
    int expected;
  };
  const Case cases[] = {
      {LoggingLevelEnum::Trace, true, true, 0, 0, 0},   {LoggingLevelEnum::Trace, true, true, 3, 3, 0},
      {LoggingLevelEnum::Warn, true, true, 0, 10, 1},   {LoggingLevelEnum::Trace, false, true, 0, 10, 0},
      {LoggingLevelEnum::Info, true, true, 0, 10, 2},   {LoggingLevelEnum::Trace, true, true, 2.7, 3, 1},
      {LoggingLevelEnum::Trace, true, true, 0, 10, 4},  {LoggingLevelEnum::Debug, true, true, 0, 10, 3},
      {LoggingLevelEnum::Trace, true, false, 0, 10, 0},
  };
  for (const Case& c : cases) {
    const LoggerPtr logger = c.withLogger ? loggerAt(c.level, c.enabled) : nullptr;
    const auto data = std::make_shared<const LoggerData>(c.depth);
    EXPECT_EQ(QXOptCoinMessageHandler::computeLogLevel(logger, data, c.verbosity), c.expected)
        << int(c.level) << " " << c.depth << " " << c.verbosity;
    // The constructor must hand the same value to COIN-OR's own log level.
    EXPECT_EQ(QXOptCoinMessageHandler(logger, data, c.verbosity).logLevel(), c.expected);
  }
}

// COIN-OR takes the severity from the message number: below 3000 information, then
// warning, from 6000 error, from 9000 severe.
TEST(QXOptCoinMessageHandler, SeveritiesMapOneLevelDown) {
  auto logger = loggerAt(LoggingLevelEnum::Trace);
  auto appender = std::make_shared<RecordingAppender>();
  logger->addAppender(appender);
  // Null context means depth 0, so verbosity 4 under a Trace logger gives log level 4 and lets the
  // three severities through.
  QXOptCoinMessageHandler handler(logger, nullptr, 4);
  // The end marker completes the message; until then nothing is handed to print().
  handler.message(6001, "Test", "an error", 'E') << CoinMessageEol;
  handler.message(3002, "Test", "a warning", 'W') << CoinMessageEol;
  handler.message(3, "Test", "some news", 'I') << CoinMessageEol;
  const auto lines = appender->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].first, LoggingLevelEnum::Warn);
  EXPECT_NE(lines[0].second.find("an error"), std::string::npos);
  EXPECT_EQ(lines[1].first, LoggingLevelEnum::Info);
  EXPECT_EQ(lines[2].first, LoggingLevelEnum::Trace);
  // An error is logged at Warn like a severe message but does not mark the handler.
  EXPECT_FALSE(handler.severe());

  // Under an Info threshold the logger drops the informational message.
  logger->setLevel(LoggingLevelEnum::Info);
  // The handler's log level is still the 4 computed at construction, so it is the threshold check
  // inside print() that drops this message.
  handler.message(4, "Test", "more news", 'I') << CoinMessageEol;
  EXPECT_EQ(appender->lines().size(), 3u);
}

TEST(QXOptCoinMessageHandler, QuietHandlerPassesNothing) {
  auto logger = loggerAt(LoggingLevelEnum::Trace);
  auto appender = std::make_shared<RecordingAppender>();
  logger->addAppender(appender);
  // Verbosity 0 gives log level 0, which silences even errors although the logger accepts Trace.
  QXOptCoinMessageHandler quiet(logger, nullptr, 0);
  quiet.message(6001, "Test", "an error", 'E') << CoinMessageEol;
  EXPECT_TRUE(appender->lines().empty());
  // Without a logger the high verbosity has no effect, and the message must pass through without
  // touching the null pointer.
  QXOptCoinMessageHandler none(nullptr, nullptr, 10);
  none.message(6001, "Test", "an error", 'E') << CoinMessageEol;
}

TEST(QXOptCoinMessageHandler, SevereMessageIsLoggedAndMarkedWithoutAbortOrConsole) {
  // The two verbosities take different routes to the same single line. At 0, print() is silent and
  // checkSeverity() logs; at 4, the Info logger caps the level at 2, print() logs and
  // checkSeverity() only marks.
  for (const int verbosity : {0, 4}) {
    auto logger = loggerAt(LoggingLevelEnum::Info);
    auto appender = std::make_shared<RecordingAppender>();
    logger->addAppender(appender);
    QXOptCoinMessageHandler handler(logger, nullptr, verbosity);
    ::testing::internal::CaptureStdout();
    handler.message(9001, "Test", "it went badly", 'S') << CoinMessageEol;
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "") << verbosity;
    EXPECT_TRUE(handler.severe());
    const auto lines = appender->lines();
    // Exactly one line: a second would mean that both routes had logged the message.
    ASSERT_EQ(lines.size(), 1u) << verbosity;
    EXPECT_EQ(lines[0].first, LoggingLevelEnum::Warn);
    EXPECT_NE(lines[0].second.find("it went badly"), std::string::npos);

    // A clone routes to the same logger.
    std::unique_ptr<CoinMessageHandler> clone(handler.clone());
    ASSERT_NE(dynamic_cast<QXOptCoinMessageHandler*>(clone.get()), nullptr);
    // The original is already marked here, so this shows that clone() clears the copied mark.
    EXPECT_FALSE(static_cast<QXOptCoinMessageHandler&>(*clone).severe());
    clone->message(9002, "Test", "again", 'S') << CoinMessageEol;
    // One line from the original and one from the clone, which also inherits the log level and so
    // takes the same route.
    EXPECT_EQ(appender->lines().size(), 2u);
    EXPECT_TRUE(static_cast<QXOptCoinMessageHandler&>(*clone).severe());
  }
}

}  // namespace
}  // namespace opt
}  // namespace qx

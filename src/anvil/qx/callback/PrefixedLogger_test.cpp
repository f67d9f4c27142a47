// Tests of message prefixing.

#include "anvil/qx/callback/PrefixedLogger.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace qx {
namespace {

// Keeps each call separately, so a test can tell one call with several lines from several calls.
struct RecordingLogger : LoggerInterface {
  std::vector<std::pair<int, std::string>> calls;
  void log(int level, const std::string& text) override { calls.emplace_back(level, text); }
};

// Each case gives the full text of the single call expected. In "a\n\nb\n" the inner empty line
// gets its prefix, but nothing follows the final line feed.
TEST(LogWithPrefix, PrefixesEveryLineInOneCall) {
  struct Case {
    std::string prefix, text, expected;
  };
  const std::vector<Case> cases = {
      {"p> ", "a\nb", "p> a\np> b"},
      {"p> ", "one line\n", "p> one line\n"},
      {"p> ", "", "p> "},
      {"p> ", "a\n\nb\n", "p> a\np> \np> b\n"},
      {"p> ", "\n", "p> \n"},
      {"", "a\nb\n", "a\nb\n"},
  };
  for (const Case& c : cases) {
    RecordingLogger target;
    logWithPrefix(&target, c.prefix, 3, c.text);
    ASSERT_EQ(target.calls.size(), 1u) << c.text;
    EXPECT_EQ(target.calls[0].first, 3);
    EXPECT_EQ(target.calls[0].second, c.expected) << "prefix '" << c.prefix << "', text '" << c.text << "'";
  }
  // Passes by returning: the null target is checked before anything is built or called.
  logWithPrefix(nullptr, "p> ", 1, "dropped");
}

TEST(LogWithPrefix, PrefixTextsOfNames) {
  EXPECT_EQ(formatLogPrefix("GP"), "GP >>> ");
  EXPECT_EQ(formatLogPrefix(""), "");
  // The name is taken as it stands, so its trailing space and the one in the format both appear
  // before the arrows.
  EXPECT_EQ(formatLogPrefix("[job #3] "), "[job #3]  >>> ");
}

TEST(PrefixedLogger, ForwardsWhileTheTargetLivesAndNeverKeepsItAlive) {
  auto target = std::make_shared<RecordingLogger>();
  PrefixedLogger logger(target, "job >>> ");
  logger.log(2, "x\ny");
  ASSERT_EQ(target->calls.size(), 1u);
  EXPECT_EQ(target->calls[0], std::make_pair(2, std::string("job >>> x\njob >>> y")));

  std::weak_ptr<RecordingLogger> watch = target;
  // This drops the only owning reference. The logger holds a weak one, so the target is destroyed
  // here and the next message has nowhere to go.
  target.reset();
  EXPECT_TRUE(watch.expired());
  logger.log(2, "dropped");  // no target: nothing happens

  auto plain = std::make_shared<RecordingLogger>();
  PrefixedLogger unprefixed(plain, "");
  unprefixed.log(0, "as is\n");
  EXPECT_EQ(plain->calls.at(0).second, "as is\n");
}

}  // namespace
}  // namespace qx
}  // namespace k4core
}  // namespace qv

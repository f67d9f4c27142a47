// The progress callback of a training: time limits per approximator, the interval of the
// questions to the user's sink, the sticky user stop and its sharing, all on a clock the
// test moves, and questions asked from several threads.

#include "tarn/train/framework/ProgressCallback.h"

#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/FrameworkTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

using testing::kSecond;
using testing::ManualClock;
using testing::SwitchProgress;
namespace opt = ::qv::toolbox::options;

// The texts are compared whole, so these copies must match those of stopMessage to the letter.
const char* const kTimeout = "Training has been stopped by timeout and returns an intermediate model.";
const char* const kInterrupted = "Training has been interrupted and returns an intermediate model.";

// Builds a settings map from name and value pairs. If a name is repeated, the last value wins.
opt::OptionsMap settings(std::initializer_list<std::pair<const char*, opt::OptionValue>> entries) {
  opt::OptionsMap m;
  for (const auto& e : entries) m[e.first] = e.second;
  return m;
}

// With no sink to ask, watch depends on the clock alone, and forcing the question changes nothing.
// The loop lets 3000 seconds pass without a limit before one is set.
TEST(ProgressCallbackTest, WithoutSinksOnlyTheDeadlineStops) {
  ManualClock t;
  ProgressCallback callback(nullptr, nullptr, t.clock());
  EXPECT_EQ(callback.queryInterval(), kSecond);
  EXPECT_EQ(callback.timeLimit(), ProgressCallback::kNever);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(callback.watch(false));
    EXPECT_TRUE(callback.watch(true));
    t.advance(1000 * kSecond);
  }
  callback.readOptions(settings({{"/HDA/SingleApproximatorTrainTimeout", 2u}}));
  // The deadline itself already counts as past: one nanosecond before 2 s training goes on, at
  // exactly 2 s it stops.
  t.advance(2 * kSecond - 1);
  EXPECT_TRUE(callback.watch(true));
  t.advance(1);
  EXPECT_FALSE(callback.watch(false));
  EXPECT_FALSE(callback.watch(true));
  EXPECT_EQ(callback.stopMessage(), kTimeout);
  // A new approximator gets the whole limit again.
  callback.restartTimer();
  EXPECT_TRUE(callback.watch(false));
  t.advance(2 * kSecond);
  EXPECT_FALSE(callback.watch(false));
}

// stopped() reports what is already known and leaves the sink alone. The sink's wish to stop stays
// unseen until a watch asks for it, which is the single question counted here.
TEST(ProgressCallbackTest, StoppedTellsAStopWithoutAskingTheSink) {
  SwitchProgress sink;
  ManualClock t;
  ProgressCallback callback(nullptr, &sink, t.clock());
  callback.readOptions(settings({{"/HDA/SingleApproximatorTrainTimeout", 2u}}));
  EXPECT_FALSE(callback.stopped());
  sink.stop = true;
  EXPECT_FALSE(callback.stopped());
  EXPECT_EQ(sink.questions.load(), 0);
  EXPECT_FALSE(callback.watch(true));
  EXPECT_TRUE(callback.stopped());
  EXPECT_EQ(sink.questions.load(), 1);

  // A second callback without a sink shows the other cause: the deadline makes stopped() true
  // while interrupted() stays false.
  ProgressCallback timed(nullptr, nullptr, t.clock());
  timed.readOptions(settings({{"/HDA/SingleApproximatorTrainTimeout", 2u}}));
  t.advance(2 * kSecond - 1);
  EXPECT_FALSE(timed.stopped());
  t.advance(1);
  EXPECT_TRUE(timed.stopped());
  EXPECT_FALSE(timed.interrupted());
}

TEST(ProgressCallbackTest, TimeLimitsFromTheSettings) {
  struct Case {
    opt::OptionValue limit;
    int64_t expected;
  };
  // Zero and the largest unsigned value both mean no limit, the latter also when given as text.
  // One below the largest is an ordinary limit and must not overflow when turned into nanoseconds.
  const Case cases[] = {
      {opt::OptionValue(0u), ProgressCallback::kNever},
      {opt::OptionValue(4294967295u), ProgressCallback::kNever},
      {opt::OptionValue(std::string("4294967295")), ProgressCallback::kNever},
      {opt::OptionValue(1u), kSecond},
      {opt::OptionValue(4294967294u), 4294967294 * kSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(opt::valueToString(c.limit));
    ManualClock t;
    ProgressCallback callback(nullptr, nullptr, t.clock());
    callback.readOptions(settings({{"/HDA/SingleApproximatorTrainTimeout", c.limit}}));
    EXPECT_EQ(callback.timeLimit(), c.expected);
    // The manual clock starts at 1000, so a limit of 1 s gives a deadline of 1000 + kSecond.
    EXPECT_EQ(callback.deadline(),
              c.expected == ProgressCallback::kNever ? ProgressCallback::kNever : 1000 + c.expected);
  }
  // Negative values are refused while the settings are read, before any of the callback's times
  // are changed.
  ProgressCallback callback(nullptr, nullptr);
  EXPECT_THROW(callback.readOptions(settings({{"/HDA/SingleApproximatorTrainTimeout", -1}})),
               toolbox::exception::WrongOptionException);
  EXPECT_THROW(callback.readOptions(settings({{"/HDA/HDA/~ProgressIsAbortedRequetstsTimeout", -0.5}})),
               toolbox::exception::WrongOptionException);
}

TEST(ProgressCallbackTest, DurationsBeyondSixtyFourBitsOfNanosecondsMeanNever) {
  EXPECT_EQ(ProgressCallback::nanoseconds(1.5), 1500000000);
  EXPECT_EQ(ProgressCallback::nanoseconds(0.0), 0);
  EXPECT_EQ(ProgressCallback::nanoseconds(-2.0), 0);
  // 9.2e9 s is 9.2e18 ns, just under 2^63 (about 9.223e18); 9.3e9 s is past it and becomes kNever.
  EXPECT_EQ(ProgressCallback::nanoseconds(9.2e9), 9200000000000000000);
  EXPECT_EQ(ProgressCallback::nanoseconds(9.3e9), ProgressCallback::kNever);
  EXPECT_EQ(ProgressCallback::nanoseconds(1e300), ProgressCallback::kNever);
  EXPECT_EQ(ProgressCallback::nanoseconds(std::numeric_limits<double>::infinity()), ProgressCallback::kNever);
  EXPECT_EQ(ProgressCallback::nanoseconds(std::numeric_limits<double>::quiet_NaN()), ProgressCallback::kNever);

  // An interval that never ends: the sink is asked once, then only when forced, with no
  // overflow of the next question's time whatever the clock shows.
  SwitchProgress sink;
  ManualClock t;
  // Starting halfway through the 64-bit range leaves room for the later advance by a quarter, so
  // the test's own clock does not overflow.
  t.advance(std::numeric_limits<int64_t>::max() / 2);
  ProgressCallback callback(nullptr, &sink, t.clock());
  callback.readOptions(settings({{"/HDA/HDA/~ProgressIsAbortedRequetstsTimeout", 1e300}}));
  EXPECT_EQ(callback.queryInterval(), ProgressCallback::kNever);
  EXPECT_TRUE(callback.watch(false));
  t.advance(std::numeric_limits<int64_t>::max() / 4);
  EXPECT_TRUE(callback.watch(false));
  EXPECT_EQ(sink.questions.load(), 1);
  EXPECT_TRUE(callback.watch(true));
  EXPECT_EQ(sink.questions.load(), 2);
}

// Follows the question count through a half-second interval and checks that the callback holds one
// reference on the sink, given back when it is destroyed at the end of the inner block.
TEST(ProgressCallbackTest, TheSinkIsAskedOncePerIntervalUnlessForced) {
  SwitchProgress sink;
  ManualClock t;
  {
    ProgressCallback callback(nullptr, &sink, t.clock());
    EXPECT_EQ(sink.references.load(), 1);
    callback.readOptions(settings({{"/HDA/HDA/~ProgressIsAbortedRequetstsTimeout", 0.5}}));
    EXPECT_EQ(callback.queryInterval(), kSecond / 2);
    EXPECT_TRUE(callback.watch(false));
    EXPECT_TRUE(callback.watch(false));
    t.advance(kSecond / 2 - 1);
    EXPECT_TRUE(callback.watch(false));
    EXPECT_EQ(sink.questions.load(), 1);
    // Forced questions ignore the interval but restart it. They are asked at half a second less 1
    // ns, so the next unforced one is due half a second after that, and the count stays at 3 until
    // the clock gets there.
    EXPECT_TRUE(callback.watch(true));
    EXPECT_TRUE(callback.watch(true));
    EXPECT_EQ(sink.questions.load(), 3);
    // The interval counts from the last question.
    t.advance(kSecond / 2 - 1);
    EXPECT_TRUE(callback.watch(false));
    EXPECT_EQ(sink.questions.load(), 3);
    t.advance(1);
    EXPECT_TRUE(callback.watch(false));
    EXPECT_EQ(sink.questions.load(), 4);
  }
  EXPECT_EQ(sink.references.load(), 0);
}

// Both pointers lead to the same object, as with drivers of one training, so a stop seen through
// one holds for the other.
TEST(ProgressCallbackTest, AUserStopIsKeptAndSharedByEveryDriver) {
  SwitchProgress sink;
  ManualClock t;
  auto shared = std::make_shared<ProgressCallback>(nullptr, &sink, t.clock());
  const std::shared_ptr<ProgressCallback> subDriver = shared;
  EXPECT_EQ(shared->stopMessage(), kTimeout);
  EXPECT_TRUE(shared->watch(true));
  sink.stop = true;
  EXPECT_FALSE(subDriver->watch(true));
  EXPECT_TRUE(shared->interrupted());
  // The sink takes its wish back, which must not revive the training: the recorded stop answers
  // before the sink would be asked.
  sink.stop = false;
  const int asked = sink.questions.load();
  // Sticky: no more questions, every later watch is false.
  EXPECT_FALSE(shared->watch(true));
  EXPECT_FALSE(subDriver->watch(false));
  EXPECT_EQ(sink.questions.load(), asked);
  EXPECT_EQ(shared->stopMessage(), kInterrupted);
  // A restarted timer changes nothing about it.
  shared->restartTimer();
  EXPECT_FALSE(shared->watch(true));
}

// Once linked, the child uses the parent's sinks in place of its own, and its own sink is never
// asked.
TEST(ProgressCallbackTest, ParentsLendTheirSinksAndTheirStop) {
  SwitchProgress rootSink, ownSink;
  testing::RecordingLog rootLog;
  auto parent = std::make_shared<ProgressCallback>(&rootLog, &rootSink);
  ProgressCallback child(nullptr, &ownSink);
  EXPECT_EQ(child.rootProgress(), &ownSink);
  EXPECT_EQ(child.rootLog(), nullptr);
  child.setParent(parent);
  EXPECT_EQ(child.rootProgress(), &rootSink);
  EXPECT_EQ(child.rootLog(), &rootLog);
  EXPECT_TRUE(child.watch(true));
  EXPECT_EQ(ownSink.questions.load(), 0);
  rootSink.stop = true;
  EXPECT_FALSE(parent->watch(true));
  // The child learns of the stop from the parent's flag, without a question to any sink.
  EXPECT_FALSE(child.watch(false));
  EXPECT_EQ(child.stopMessage(), kInterrupted);
}

TEST(ProgressCallbackTest, TheSinkIsAskedWithTheLockReleased) {
  SwitchProgress sink;
  ManualClock t;
  ProgressCallback callback(nullptr, &sink, t.clock());
  // While one thread waits for the sink, another thread's check goes through.
  bool otherAnswer = false;
  bool first = true;
  sink.duringQuestion = [&] {
    // The inner watch asks the sink as well, since the next question time is set only after an
    // answer arrives. Without this guard each question would start another thread.
    if (!first) return;
    first = false;
    std::thread other([&] { otherAnswer = callback.watch(false); });
    // If watch held its lock during the question, the other thread would wait for the lock and
    // this join would never return. The mutex being recursive would not help, as that covers one
    // thread only.
    other.join();
  };
  EXPECT_TRUE(callback.watch(true));
  EXPECT_TRUE(otherAnswer);
}

// Eight threads share a callback with a zero interval and no time limit, so the user stop is the
// only way out of their loops.
TEST(ProgressCallbackTest, ManyThreadsSeeOneStop) {
  SwitchProgress sink;
  ManualClock t;
  auto callback = std::make_shared<ProgressCallback>(nullptr, &sink, t.clock());
  callback->readOptions(settings({{"/HDA/HDA/~ProgressIsAbortedRequetstsTimeout", 0.0}}));
  std::atomic<int> stopped{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k)
    threads.emplace_back([&, k] {
      for (int i = 0;; ++i) {
        // Only the first thread flips the switch, on its 201st pass; the others must find out
        // through the shared callback.
        if (k == 0 && i == 200) sink.stop = true;
        t.advance(1);
        if (!callback->watch(i % 3 == 0)) break;
      }
      ++stopped;
    });
  for (auto& th : threads) th.join();
  // Reaching this line at all shows that no thread was left polling.
  EXPECT_EQ(stopped.load(), 8);
  EXPECT_TRUE(callback->interrupted());
  EXPECT_EQ(callback->stopMessage(), kInterrupted);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv

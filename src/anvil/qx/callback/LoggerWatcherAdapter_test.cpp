// Tests of the ILog/IProgress objects over the library's logger and watcher.

#include "anvil/qx/callback/LoggerWatcherAdapter.h"

#include "core/PortableComPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace {

using vex::qx::ILog;
using vex::qx::IProgress;
using vex::qx::PortableComPtr;

struct RecordingLogger : qx::LoggerInterface {
  std::vector<std::pair<int, std::string>> calls;
  // Runs inside log, after the call is recorded, so a test can log again from within the logger.
  std::function<void()> during;
  void log(int level, const std::string& text) override {
    calls.emplace_back(level, text);
    if (during) during();
  }
};

struct ScriptedWatcher : qx::WatcherInterface {
  std::vector<bool> answers;  // then true
  int asked = 0;
  bool watch() override {
    // Counts questions past the end of the script too, so tests can check how often the watcher
    // was really asked.
    const int i = asked++;
    return i < static_cast<int>(answers.size()) ? answers[i] : true;
  }
};

// The adapter's ILog, held, and its IProgress.
struct Adapter {
  PortableComPtr<ILog> log;
  PortableComPtr<IProgress> progress;

  Adapter(qx::LoggerInterface* logger, int threshold, qx::WatcherInterface* watcher) {
    ILog* raw = nullptr;
    EXPECT_TRUE(LoggerWatcherAdapter::create(logger, threshold, watcher, &raw));
    // Takes over the reference that create handed out, without adding another.
    log.attach(raw);
    void* p = nullptr;
    EXPECT_EQ(raw->QueryInterface(vex::qx::IID_IProgress, &p), 0);
    // QueryInterface added its own reference, which this holder takes over; a fresh adapter
    // therefore has two.
    progress.attach(static_cast<IProgress*>(p));
  }
};

TEST(LoggerWatcherAdapter, MapsEveryOperationToTheLibraryLevel) {
  RecordingLogger logger;
  // Threshold 0 lets every translated level through, so each case must produce exactly one call.
  Adapter a(&logger, 0, nullptr);
  struct Case {
    std::function<void(ILog&)> call;
    int level;
    std::string text;
  };
  // Covers the wide and narrow overloads, null text in both, and levels without a translation of
  // their own (Silent and the out-of-range 7), which fall back to 1.
  const std::vector<Case> cases = {
      {[](ILog& l) { l.debug(L"d"); }, 0, "d"},
      {[](ILog& l) { l.info(L"i"); }, 1, "i"},
      {[](ILog& l) { l.warn(L"w"); }, 2, "w"},
      {[](ILog& l) { l.error(L"e"); }, 3, "e"},
      {[](ILog& l) { l.log(ILog::Fatal, L"f"); }, 4, "f"},
      {[](ILog& l) { l.log(ILog::Silent, "s"); }, 1, "s"},
      {[](ILog& l) { l.log(ILog::Warn, "nw"); }, 2, "nw"},
      {[](ILog& l) { l.log(static_cast<ILog::ELogLevel>(7), "seven"); }, 1, "seven"},
      {[](ILog& l) { l.log(ILog::Info, static_cast<const char*>(nullptr)); }, 1, ""},
      {[](ILog& l) { l.log(ILog::Error, static_cast<const wchar_t*>(nullptr)); }, 3, ""},
      // Not representable in the C locale of the test: the conversion fails, the text is empty.
      {[](ILog& l) { l.warn(L"caf\u00e9"); }, 2, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    logger.calls.clear();
    cases[i].call(*a.log);
    // Stops the test here if nothing arrived, since the next lines read the first element.
    ASSERT_EQ(logger.calls.size(), 1u) << "case " << i;
    EXPECT_EQ(logger.calls[0].first, cases[i].level) << "case " << i;
    EXPECT_EQ(logger.calls[0].second, cases[i].text) << "case " << i;
  }
  EXPECT_EQ(a.log->minimumLevel(), 0);
  // All five levels pass at threshold 0: 1 + 2 + 4 + 8 + 16 = 31.
  EXPECT_EQ(a.log->levelMask(), 31);
}

TEST(LoggerWatcherAdapter, ThresholdDropsLowerLevelsWithoutAskingToStop) {
  RecordingLogger logger;
  Adapter a(&logger, 2, nullptr);
  a.log->info(L"dropped");
  a.log->warn(L"kept");
  a.log->log(ILog::Debug, "dropped too");
  ASSERT_EQ(logger.calls.size(), 1u);
  EXPECT_EQ(logger.calls[0], std::make_pair(2, std::string("kept")));
  // A dropped message still answers 1, so it must not read as a request to stop.
  EXPECT_FALSE(a.progress->isInterrupted());
}

TEST(LoggerWatcherAdapter, LevelMaskHoldsExactlyTheLevelsThatReachTheLogger) {
  // A message source may skip composing a message whose level is outside the mask, so
  // the mask must hold every level that reaches the logger, and no other.
  struct Case {
    bool withLogger;
    int threshold;
    int32_t mask;
  };
  // Info is bit 2 but translates to 1, and Warn is bit 1 but translates to 2. Raising the
  // threshold from 1 to 2 therefore removes 4 from 30 and leaves 26, not 28.
  const Case cases[] = {{true, 0, 31}, {true, 1, 30}, {true, 2, 26}, {true, 3, 24}, {true, 4, 16},
                        {true, 5, 0},  {false, 0, 0}};
  for (const Case& c : cases) {
    RecordingLogger logger;
    Adapter a(c.withLogger ? &logger : nullptr, c.threshold, nullptr);
    EXPECT_EQ(a.log->levelMask(), c.mask) << "threshold " << c.threshold;
    // Sends a message at each level, to compare the mask with what deliver really lets through.
    for (int level = ILog::Debug; level <= ILog::Fatal; ++level) {
      logger.calls.clear();
      a.log->log(static_cast<ILog::ELogLevel>(level), "m");
      EXPECT_EQ(!logger.calls.empty(), (c.mask >> level & 1) != 0) << "threshold " << c.threshold << ", level " << level;
    }
  }
}

TEST(LoggerWatcherAdapter, StopOnceMeansStopForever) {
  RecordingLogger logger;
  ScriptedWatcher watcher;
  // The script answers true again after these two, so a third question to the watcher would show
  // up as a wrong go-on.
  watcher.answers = {true, false};
  Adapter a(&logger, 0, &watcher);
  EXPECT_FALSE(a.progress->isInterrupted());
  EXPECT_TRUE(a.progress->isInterrupted());
  // This delivery clears the base class's stop flag; the next question must then be answered by
  // the adapter's own latch.
  a.log->info(L"a message answered with go on");
  EXPECT_TRUE(a.progress->isInterrupted());
  EXPECT_TRUE(a.progress->isInterrupted());
  // The two later questions were answered without the watcher.
  EXPECT_EQ(watcher.asked, 2);
  EXPECT_EQ(logger.calls.size(), 1u);
}

TEST(LoggerWatcherAdapter, WithoutWatcherOrLogger) {
  Adapter silent(nullptr, 0, nullptr);
  silent.log->error(L"swallowed");
  // Repeated, because the first answer is remembered and must not turn into a stop.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(silent.progress->isInterrupted());
  EXPECT_FALSE(LoggerWatcherAdapter::create(nullptr, 0, nullptr, nullptr));
}

TEST(LoggerWatcherAdapter, InterfacesShareOneObject) {
  Adapter a(nullptr, 0, nullptr);
  void* p = nullptr;
  ASSERT_EQ(a.progress->QueryInterface(vex::qx::IID_ILog, &p), 0);
  // Asking through IProgress leads back to the same ILog pointer.
  EXPECT_EQ(p, a.log.get());
  EXPECT_EQ(a.log->AddRef(), 4u);  // creation, the IProgress holder, p, this one
  // The count is shared by both interfaces: the release through IProgress takes back the reference
  // added through ILog.
  EXPECT_EQ(a.progress->Release(), 3u);
  // Gives back the reference held by p; the two left belong to the adapter's holders.
  EXPECT_EQ(static_cast<ILog*>(p)->Release(), 2u);

  vex::qx::PortableGuid other = vex::qx::IID_IProgress;
  // One flipped bit makes an identifier that matches no interface, which also shows that the last
  // byte is compared.
  other.data4[7] ^= 1;
  // Starts non-null, so the check below proves that a failed query clears the output.
  p = a.log.get();
  EXPECT_EQ(a.log->QueryInterface(other, &p), -1);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(a.progress->QueryInterface(vex::qx::IID_IPortableUnknown, &p), 0);
  EXPECT_NE(p, nullptr);
  static_cast<vex::qx::IPortableUnknown*>(p)->Release();
}

// Relies on the lock being recursive: with a plain one the inner call would wait for its own
// thread until the time-out and be dropped.
TEST(LoggerWatcherAdapter, LoggerMayLogThroughTheSameObject) {
  RecordingLogger logger;
  Adapter a(&logger, 0, nullptr);
  // Stops the recursion after one level, since the inner message runs this hook again.
  bool nested = false;
  logger.during = [&] {
    if (nested) return;
    nested = true;
    a.log->log(ILog::Error, "from inside");
  };
  a.log->info(L"outer");
  ASSERT_EQ(logger.calls.size(), 2u);
  EXPECT_EQ(logger.calls[0].second, "outer");
  EXPECT_EQ(logger.calls[1], std::make_pair(3, std::string("from inside")));
}

// A callback log whose deliver can be held, with a short lock time-out.
class HeldLog : public vex::qx::common::CBasicCallbackLog {
 public:
  // Guards the fields below. It is separate from the lock of the base class, which stays held
  // while deliver waits.
  std::mutex m;
  std::condition_variable cv;
  bool holding = false;
  bool release = false;
  std::vector<std::string> delivered;
  int16_t answer = 1;

 protected:
  // 1000 microseconds, so a blocked call gives up after a millisecond instead of a minute.
  HeldLog() : CBasicCallbackLog(1000) {}
  int16_t deliver(int level, const char* text) override {
    std::unique_lock<std::mutex> lock(m);
    delivered.push_back(text ? text : "<progress>");
    if (text && std::string(text) == "hold") {
      holding = true;
      cv.notify_all();
      // Waiting releases m, so the test thread can read and change the fields while the base
      // class's lock stays taken.
      cv.wait(lock, [this] { return release; });
    }
    return answer;
  }
  int mapLevel(ILog::ELogLevel level) override { return level; }
  int progressLevel() override { return -1; }
};

TEST(CBasicCallbackLog, CallThatCannotTakeTheLockInTimeIsDropped) {
  auto* log = vex::qx::com_impl::CUnknownCreator<HeldLog>::make();
  ASSERT_NE(log, nullptr);
  std::thread holder([log] { log->log(ILog::Info, "hold"); });
  {
    std::unique_lock<std::mutex> lock(log->m);
    // From here on the holder thread is known to be inside deliver, so the next calls are certain
    // to meet a taken lock.
    log->cv.wait(lock, [log] { return log->holding; });
  }
  log->log(ILog::Info, "dropped");
  // The question times out as well, and the held delivery has not answered yet, so the flag still
  // has its initial false.
  EXPECT_FALSE(log->isInterrupted());  // the remembered answer
  {
    std::lock_guard<std::mutex> lock(log->m);
    log->release = true;
    // Set before the held delivery wakes, so that delivery returns 0 and asks to stop.
    log->answer = 0;
  }
  log->cv.notify_all();
  // Waits until the flag is stored, which happens after deliver returns; the checks below depend
  // on it.
  holder.join();
  EXPECT_EQ(log->delivered, std::vector<std::string>{"hold"});
  // The held delivery answered 0: later questions are answered at once.
  EXPECT_TRUE(log->isInterrupted());
  // Still one entry: the last question was answered from the flag, without calling deliver.
  EXPECT_EQ(log->delivered.size(), 1u);
  // Drops the reference from creation, the only one taken here.
  static_cast<ILog*>(log)->Release();
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv

/*
 * Checks the manager under several threads: a stop must stay with the thread that received it, and
 * records added at the same time must neither get lost nor replace each other. The first test runs
 * its threads one after another, so its outcome does not depend on timing; the second lets eight
 * threads compete.
 */
#include "opt/solverapi/OptimizationManagerInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qx::opt {
namespace {

// Interrupts every report made on the thread it was told to stop.
class ThreadStoppingManager : public OptimizationManagerInterface {
 public:
  ThreadStoppingManager() : OptimizationManagerInterface(true) {}
  ControlStatus controlProcess(int64_t, int64_t, int64_t, int64_t, int32_t, const DesignStatus*, const DesignVectorRef*,
                               const DesignVectorRef*, const DesignVectorRef*, const DesignVectorRef*) override {
    ++calls;
    return std::this_thread::get_id() == stopped.load() ? MANAGER_INTERRUPTED : CONTINUE;
  }
  // Atomic because the test writes it while hooks on other threads may read it. The default id
  // belongs to no running thread, so at first no report is interrupted.
  std::atomic<std::thread::id> stopped{};
  std::atomic<int> calls{0};
};

bool report(OptimizationManagerInterface& manager) {
  return manager.continueProcess(0, 0, 0, 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(OptimizationManagerThreadsTest, StopOfOneThreadLeavesOthersRunning) {
  ThreadStoppingManager manager;
  std::thread stoppedThread([&] {
    manager.stopped = std::this_thread::get_id();
    EXPECT_FALSE(report(manager));
    // With the default id back in place the hook answers CONTINUE, so the next false can only come
    // from the stored status.
    manager.stopped = std::thread::id();
    EXPECT_FALSE(report(manager));  // stays stopped although the hook now answers CONTINUE
  });
  stoppedThread.join();
  std::thread other([&] { EXPECT_TRUE(report(manager)); });
  other.join();
  EXPECT_TRUE(report(manager));
  // Two reports from the stopped thread, one from the other and one from the main thread.
  EXPECT_EQ(manager.calls.load(), 4);
}

TEST(OptimizationManagerThreadsTest, ConcurrentRecordsAreAllKept) {
  OptimizationManagerInterface manager(true);
  Miscellany& record = *manager.miscellany();
  constexpr int kThreads = 8, kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // All threads compete for the same two slots; the first to arrive fixes the value.
      record.setDoEbudgetSchedule(t, false);
      record.setAssortedSettings(t);
      for (int i = 0; i < kRecords; ++i) manager.addDiagnostic(DIAGNOSTIC_WARNING, std::to_string(t));
    });
  }
  for (auto& thread : threads) thread.join();
  // The list is read without a lock, which needs the joins above. 8 threads with 200 records each
  // give 1600 entries.
  ASSERT_EQ(manager.diagnostics()->size(), size_t(kThreads * kRecords));
  std::multiset<std::string> texts;
  for (const auto& d : *manager.diagnostics()) texts.insert(d.message);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(texts.count(std::to_string(t)), size_t(kRecords));
  // Which thread won is open, so only the range of its number can be checked.
  const int doe = record.doeSchedule()->N_doe;
  EXPECT_TRUE(doe >= 0 && doe < kThreads);
  EXPECT_EQ(record.doeSchedule()->N_doe, doe);
}

}  // namespace
}  // namespace qx::opt

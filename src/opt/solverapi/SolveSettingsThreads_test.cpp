/*
 * Exercises SolveSettings from several threads at once. What a thread puts into
 * outlivingCache.local() stays its own, while the manager handed to enterSolve can be reached by
 * requestIntermediateResults from other threads until leaveSolve takes it out. The last solve test
 * blocks a request inside a manager and checks that leaveSolve does not return before it.
 * Expectations on shared locals are read after the writing thread is joined, or through an atomic.
 */
#include "opt/solverapi/SolveSettings.h"

#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/ReconstructionInterface.h"
#include "opt/solverapi/SolverApiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace qx::opt {
namespace {

// Reconstructs the same 42 for any point, a value that differs from the 0.0 the test starts with,
// so a write by the cache shows.
class ConstantCache : public UserProblemInterface, public ReconstructionInterface {
 public:
  int32_t variablesCount() override { return 1; }
  void evaluateObjectives(const double*, double*, const int32_t*, SampleIteratorPtr) override {}
  bool reconstructResponses(const double*, double* f, double*, double*, int32_t*) override {
    if (f) f[0] = 42.0;
    return true;
  }
};

TEST(SolveSettingsThreadsTest, EachThreadSeesItsOwnSlots) {
  SolveSettings settings(testing::solverApiTestRegistry());
  settings.outlivingCache.local() = std::make_shared<ConstantCache>();
  const double x = 0.0;
  const int32_t offset = 0;
  double f = 0.0;
  // The thread starts with an empty slot although the main thread has filled its own, so the
  // evaluation fails and f stays 0.0. The join below orders its access to f before the main thread
  // reads it.
  std::thread other([&] {
    EXPECT_EQ(settings.outlivingCache.local(), nullptr);
    EXPECT_FALSE(settings.evaluateByCache(&x, &offset, &f, &offset, nullptr, nullptr, 1));
  });
  other.join();
  EXPECT_EQ(f, 0.0);
  EXPECT_TRUE(settings.evaluateByCache(&x, &offset, &f, &offset, nullptr, nullptr, 1));
  EXPECT_EQ(f, 42.0);
}

// A request from a thread without a solve of its own reaches the manager of the solve in
// progress; once that solve has left, it reaches nothing. A second solve entering while the
// first runs does not take the first one's place, nor does its leaving clear it.
TEST(SolveSettingsThreadsTest, IntermediateResultsReachTheRunningManagerFromAnyThread) {
  SolveSettings settings(testing::solverApiTestRegistry());
  const auto requestFromAnotherThread = [&settings] {
    bool reached = false;
    // Joined before the return, so the captured local is written before it is read and outlives
    // the thread.
    std::thread([&] { reached = settings.requestIntermediateResults(); }).join();
    return reached;
  };
  auto manager = std::make_shared<testing::RequestCountingManager>();
  auto nested = std::make_shared<testing::RequestCountingManager>();
  EXPECT_FALSE(requestFromAnotherThread());
  settings.enterSolve(manager);
  // Entered second, so it must get none of the requests: the counts end at 2 for the first manager
  // and 0 for this one.
  settings.enterSolve(nested);
  EXPECT_TRUE(requestFromAnotherThread());
  settings.leaveSolve(nested);
  EXPECT_TRUE(requestFromAnotherThread());
  EXPECT_EQ(manager->requests, 2);
  EXPECT_EQ(nested->requests, 0);
  settings.leaveSolve(manager);
  EXPECT_FALSE(requestFromAnotherThread());
  EXPECT_EQ(manager->requests, 2);
}

// A manager whose delivery waits until it is let go.
class HeldManager : public OptimizationManagerInterface {
 public:
  HeldManager() : OptimizationManagerInterface(false) {}
  void requestIntermediateResults() override {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    // The wait gives up the mutex while it blocks, which lets the test take it to read entered and
    // later to set released.
    changed.wait(lock, [this] { return released; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, released = false;
};

// The solve leaves only once a request of another thread that reached its manager is done.
TEST(SolveSettingsThreadsTest, LeavingWaitsForTheRequestsInFlight) {
  SolveSettings settings(testing::solverApiTestRegistry());
  auto manager = std::make_shared<HeldManager>();
  settings.enterSolve(manager);
  std::thread request([&] { EXPECT_TRUE(settings.requestIntermediateResults()); });
  {
    std::unique_lock<std::mutex> lock(manager->mutex);
    // Leaving may start only once the request is inside the manager; otherwise leaveSolve could
    // win the race and the request would find no manager.
    manager->changed.wait(lock, [&] { return manager->entered; });
  }
  std::atomic<bool> left{false};
  std::thread leave([&] {
    settings.leaveSolve(manager);
    left = true;
  });
  // Gives leaveSolve time to return too early. With a correct wait left stays false however the
  // threads are scheduled, so a slow machine cannot make the check fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(left.load());
  {
    // Set under the mutex, so the change cannot fall between the waiter's test of released and its
    // going to sleep, where the notification would be lost.
    std::lock_guard<std::mutex> lock(manager->mutex);
    manager->released = true;
  }
  manager->changed.notify_all();
  request.join();
  leave.join();
  EXPECT_TRUE(left.load());
  EXPECT_FALSE(settings.requestIntermediateResults());
}

TEST(SolveSettingsThreadsTest, DefaultRunObjectUsesTheProcessRegistry) {
  // The default constructor takes the process registry, so the options must be declared by this
  // registrar before the settings look them up. They declare the concurrency as 1, so reading back
  // 4 shows the stored value.
  ASSERT_TRUE(Registry::installRootRegistrar(testing::registerSolverApiTestOptions));
  SolveSettings settings;
  EXPECT_EQ(settings.options->registry(), Registry::instance());
  EXPECT_TRUE(settings.setIntOption("/Adapters/maximal_concurrency", 4));
  EXPECT_EQ(settings.getIntOption("/Adapters/maximal_concurrency"), 4);
}

}  // namespace
}  // namespace qx::opt

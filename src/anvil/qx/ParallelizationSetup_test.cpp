// Tests of the scoped parallel settings.

#include "anvil/qx/ParallelizationSetup.h"

#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/parallel/Topology.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace qx {
namespace {

namespace parallel = qv::toolbox::parallel;
using Messages = std::vector<std::pair<int32_t, std::string>>;

std::pair<double, double> currentPenalty() {
  const auto p = parallel::setPenalty(0.0, 0.0);
  parallel::setPenalty(p.first, p.second);
  return p;
}

class ParallelizationSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parallel::setMaxThreads(2);
    parallel::setMaxNestedDepth(3);
    parallel::setPenalty(256.0, 10.0);
    omp_set_num_threads(2);
  }
  ParallelizationSetup::Log recorder() {
    return [this](int32_t level, const std::string& text) { messages.emplace_back(level, text); };
  }
  Messages messages;
};

TEST_F(ParallelizationSetupTest, AppliesReportsAndRestores) {
  {
    ParallelizationSetup setup(3, 5, recorder(), {0.5, 12.345678});
    EXPECT_EQ(parallel::maxThreads(), 3);
    EXPECT_EQ(omp_get_max_threads(), 3);
    EXPECT_EQ(parallel::maxNestedDepth(), 5);
    EXPECT_EQ(currentPenalty(), std::make_pair(0.5, 12.345678));
  }
  const Messages expected{{1, "The maximum number of parallel threads is 3"},
                          {1, "The maximum nested parallelization depth is 5"},
                          {1, "Parallelization penalty set to 3 * (0.5 + 12.3457 * 3)"}};
  EXPECT_EQ(messages, expected);
  EXPECT_EQ(parallel::maxThreads(), 2);
  EXPECT_EQ(omp_get_max_threads(), 2);
  EXPECT_EQ(parallel::maxNestedDepth(), 3);
  EXPECT_EQ(currentPenalty(), std::make_pair(256.0, 10.0));
}

TEST_F(ParallelizationSetupTest, DefaultsAndRejectedValuesLeaveSettingsAlone) {
  const std::vector<std::vector<double>> rejected{
      {}, {1.0}, {1.0, 2.0, 3.0}, {-1.0, 2.0}, {1.0, -0.5}, {std::nan(""), 1.0}, {1.0, std::nan("")}};
  for (const auto& penalty : rejected) {
    messages.clear();
    {
      ParallelizationSetup setup(0, 0, recorder(), penalty);
      EXPECT_EQ(parallel::maxThreads(), parallel::defaultThreadsNumber());
      EXPECT_EQ(parallel::maxNestedDepth(), 3);
      EXPECT_EQ(currentPenalty(), std::make_pair(256.0, 10.0));
      // Not set by the setup, so the setup does not put it back.
      parallel::setPenalty(7.0, 8.0);
    }
    EXPECT_EQ(messages, (Messages{{1, "The maximum number of parallel threads is " +
                                          std::to_string(parallel::defaultThreadsNumber())}}));
    EXPECT_EQ(currentPenalty(), std::make_pair(7.0, 8.0));
    parallel::setPenalty(256.0, 10.0);
    EXPECT_EQ(parallel::maxThreads(), 2);
  }
  // The same depth as before is not a change.
  messages.clear();
  { ParallelizationSetup setup(-4, 3, recorder(), {}); }
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(ParallelizationSetupTest, WithoutLogAndNestedInReverseOrder) {
  {
    ParallelizationSetup outer(4, 2, ParallelizationSetup::Log(), {1.0, 1.0});
    EXPECT_EQ(parallel::maxThreads(), 4);
    {
      ParallelizationSetup inner(1, 4, ParallelizationSetup::Log(), {2.0, 2.0});
      EXPECT_EQ(parallel::maxThreads(), 1);
      EXPECT_EQ(parallel::maxNestedDepth(), 4);
      EXPECT_EQ(currentPenalty(), std::make_pair(2.0, 2.0));
    }
    EXPECT_EQ(parallel::maxThreads(), 4);
    EXPECT_EQ(omp_get_max_threads(), 4);
    EXPECT_EQ(parallel::maxNestedDepth(), 2);
    EXPECT_EQ(currentPenalty(), std::make_pair(1.0, 1.0));
  }
  EXPECT_EQ(parallel::maxThreads(), 2);
  EXPECT_EQ(parallel::maxNestedDepth(), 3);
  EXPECT_EQ(currentPenalty(), std::make_pair(256.0, 10.0));
}

TEST_F(ParallelizationSetupTest, OverlappingSetupsEndingOutOfOrderLeaveNoStaleLimit) {
  auto first = std::make_unique<ParallelizationSetup>(4, 5, ParallelizationSetup::Log(), std::vector<double>());
  auto second = std::make_unique<ParallelizationSetup>(1, 6, ParallelizationSetup::Log(), std::vector<double>());
  // The first ends while the second's settings hold: they stay.
  first.reset();
  EXPECT_EQ(parallel::maxThreads(), 1);
  EXPECT_EQ(parallel::maxNestedDepth(), 6);
  // The second puts back what it found, the first one's settings.
  second.reset();
  EXPECT_EQ(parallel::maxThreads(), 4);
  EXPECT_EQ(parallel::maxNestedDepth(), 5);
}

// A setup that ends where the pool has to be started afresh and cannot start its
// threads: the child of fork() gives the inherited pool up, and an address-space limit
// makes every thread creation fail there. The other settings are still put back and the
// process goes on.
TEST_F(ParallelizationSetupTest, EndingNeverThrowsWhenThePoolCannotStart) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' run times need more address space than the limit leaves";
#endif
  auto* setup = new ParallelizationSetup(3, 4, ParallelizationSetup::Log(), {});
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(30);
    std::vector<std::thread> holders;
    holders.reserve(4096);
    unsigned long long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + (1ull << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    // The child keeps the stacks of its parent's threads for reuse: threads that hold
    // them, started until no more can be, leave the pool none.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    try {
      for (;;) {
        holders.emplace_back([&] {
          std::unique_lock<std::mutex> lock(m);
          cv.wait(lock, [&] { return release; });
        });
      }
    } catch (const std::system_error&) {
    }
    delete setup;
    const bool restored = omp_get_max_threads() == 2;
    {
      std::lock_guard<std::mutex> lock(m);
      release = true;
    }
    cv.notify_all();
    for (std::thread& t : holders) t.join();
    _exit(restored ? 0 : 3);
  }
  delete setup;
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace qx
}  // namespace k4core
}  // namespace qv

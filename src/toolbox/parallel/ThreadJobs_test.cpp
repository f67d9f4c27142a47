// Tests of the worker pool, its loops and planners.

#include "toolbox/parallel/ThreadJobs.h"

#include "toolbox/parallel/Environment.h"
#include "toolbox/parallel/Topology.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <future>
#include <mutex>
#include <pthread.h>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <time.h>
#include <utility>
#include <vector>

namespace qv {
namespace toolbox {
namespace parallel {
namespace {

using Range = std::pair<int64_t, int64_t>;

// Runs a loop and returns its chunks in the order the body received them.
std::vector<Range> chunksOf(int64_t n, const ParForPlan& plan) {
  std::mutex m;
  std::vector<Range> chunks;
  parallelFor(
      n,
      [&](int64_t b, int64_t e) {
        std::lock_guard<std::mutex> lock(m);
        chunks.emplace_back(b, e);
      },
      plan);
  return chunks;
}

std::vector<Range> sorted(std::vector<Range> v) {
  std::sort(v.begin(), v.end());
  return v;
}

int threadCountOfProcess() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) count += e->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

// The thread sanitizer keeps its own timed wait and sched_yield, which this file then does
// not replace.
#if defined(__SANITIZE_THREAD__)
#define ANVIL_OWN_WAIT_FUNCTIONS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ANVIL_OWN_WAIT_FUNCTIONS 0
#endif
#endif
#ifndef ANVIL_OWN_WAIT_FUNCTIONS
#define ANVIL_OWN_WAIT_FUNCTIONS 1
#endif

// While one is alive, the timed waits on condition variables of this process (the pool's
// sleeps among them) wait without their deadline: a wait then ends only when it is woken.
std::atomic<int> gUntimedWaits{0};

struct UntimedWaits {
  UntimedWaits() { gUntimedWaits.fetch_add(1); }
  ~UntimedWaits() { gUntimedWaits.fetch_sub(1); }
  UntimedWaits(const UntimedWaits&) = delete;
  UntimedWaits& operator=(const UntimedWaits&) = delete;
};

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = maxThreads(); }
  void TearDown() override {
    setMaxThreads(saved_);
    setMaxNestedDepth(3);
    setPenalty(256.0, 10.0);
  }
  int32_t saved_ = 1;
};

TEST_F(PoolTest, PlannersGiveTheWorkedValues) {
  struct Case {
    int32_t threads;
    int64_t n, cost;
    char planner;  // 's' static, 'g' guided, 'c' chunked
    int64_t chunk;
    int64_t grain;
    int32_t schedule;
  } cases[] = {
      {4, 1000, 10, 's', 0, 167, Static},
      {4, 10, 1, 's', 0, 0, Serial},
      {8, 1000, 100, 's', 0, 84, Static},
      {8, 1000, 100, 'g', 0, 829, Guided},
      {8, 100000, 1, 'g', 0, 8334, Guided},
      {4, 1000, 10, 'c', 100, 100, Chunked},
      {4, 1000, 1, 'c', 100, -100, Chunked},
      // n = 1 with a known cost stays serial; without a cost it becomes one task.
      {4, 1, 10, 's', 0, 0, Serial},
      {4, 1, 10, 'g', 0, 0, Serial},
      {4, 1, 10, 'c', 5, 0, Serial},
      {4, 1, 0, 's', 0, 1, Static},
      {4, 1, 0, 'g', 0, 1, Guided},
      {4, 1, 0, 'c', 5, 5, Chunked},
      // One working thread.
      {1, 1000, 100, 's', 0, 0, Serial},
      {1, 1000, 100, 'g', 0, 0, Serial},
      {1, 1000, 100, 'c', 10, -10, Chunked},
      // A chunk of 0 or below counts as |chunk|, at least 1.
      {4, 1000, 0, 'c', 0, 1, Chunked},
      {4, 1000, 0, 'c', -7, 7, Chunked},
  };
  for (const Case& c : cases) {
    setMaxThreads(c.threads);
    ASSERT_EQ(maxThreads(), c.threads);
    const ParForPlan p = c.planner == 's'   ? planStaticParFor(c.n, c.cost)
                         : c.planner == 'g' ? planGuidedParFor(c.n, c.cost)
                                            : planChunkedParFor(c.n, c.cost, c.chunk);
    SCOPED_TRACE(std::string(1, c.planner) + " T=" + std::to_string(c.threads) + " n=" + std::to_string(c.n) +
                 " cost=" + std::to_string(c.cost));
    EXPECT_EQ(p.grain, c.grain);
    EXPECT_EQ(p.schedule, c.schedule);
  }
}

TEST_F(PoolTest, PlacementDecidesDomainBinding) {
  setMaxThreads(4);
  EXPECT_TRUE(planStaticParFor(1000, 10, Default).sameDomain);
  EXPECT_FALSE(planStaticParFor(1000, 10, AnyDomain).sameDomain);
  EXPECT_FALSE(planStaticParFor(1000, 0, Default).sameDomain);
  EXPECT_TRUE(planStaticParFor(1000, 0, SameDomain).sameDomain);
  EXPECT_FALSE(planChunkedParFor(1000, 0, 10, Default).sameDomain);
  EXPECT_TRUE(planChunkedParFor(1000, 10, 100, Default).sameDomain);
}

TEST_F(PoolTest, PenaltyCanBeChangedAndRestored) {
  setMaxThreads(4);
  EXPECT_EQ(planStaticParFor(10, 1).schedule, Serial);
  const auto previous = setPenalty(0.0, 0.0);
  EXPECT_EQ(previous, std::make_pair(256.0, 10.0));
  const ParForPlan p = planStaticParFor(10, 1);
  EXPECT_EQ(p.schedule, Static);
  EXPECT_EQ(p.grain, 2);  // d = 6 keeps the larger d on ties: gain(5) = gain(6) = 8
  EXPECT_EQ(setPenalty(previous.first, previous.second), std::make_pair(0.0, 0.0));
}

TEST_F(PoolTest, LoopsRunTheChunksOfTheirPlans) {
  setMaxThreads(4);
  std::vector<Range> four;
  for (int64_t b = 0; b < 1000; b += 250) four.emplace_back(b, b + 250);
  EXPECT_EQ(sorted(chunksOf(1000, planStaticParFor(1000, 10))), four);
  EXPECT_EQ(chunksOf(10, planStaticParFor(10, 1)), std::vector<Range>{Range(0, 10)});

  std::vector<Range> tens;
  for (int64_t b = 0; b < 1000; b += 100) tens.emplace_back(b, b + 100);
  EXPECT_EQ(sorted(chunksOf(1000, planChunkedParFor(1000, 10, 100))), tens);
  // A negative grain runs the chunks serially, in order, on the caller.
  EXPECT_EQ(chunksOf(1000, planChunkedParFor(1000, 1, 100)), tens);

  setMaxThreads(8);
  const std::vector<Range> guided = sorted(chunksOf(1000, planGuidedParFor(1000, 100)));
  ASSERT_GE(guided.size(), 4u);
  EXPECT_EQ(guided[0], Range(0, 829));
  EXPECT_EQ(guided[1], Range(829, 886));
  EXPECT_EQ(guided[2], Range(886, 924));
  EXPECT_EQ(guided.back().second, 1000);
}

TEST_F(PoolTest, EveryIndexIsCoveredExactlyOnce) {
  const ParForPlan plans[] = {{1, Static, true},  {3, Static, false},  {1, Guided, true}, {50, Guided, false},
                              {7, Chunked, true}, {-7, Chunked, true}, {0, Serial, true}, {5, 99, true}};
  for (int32_t threads : {1, 3, 8}) {
    setMaxThreads(threads);
    for (int64_t n : {1, 2, 5, 97, 1000, 12345}) {
      for (const ParForPlan& plan : plans) {
        std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
        parallelFor(
            n,
            [&](int64_t b, int64_t e) {
              ASSERT_LE(0, b);
              ASSERT_LT(b, e);
              ASSERT_LE(e, n);
              for (int64_t i = b; i < e; ++i) hits[static_cast<size_t>(i)].fetch_add(1);
            },
            plan);
        for (int64_t i = 0; i < n; ++i) ASSERT_EQ(hits[static_cast<size_t>(i)].load(), 1) << i;
      }
    }
  }
}

TEST_F(PoolTest, EmptyLoopsCallNothing) {
  int calls = 0;
  parallelFor(
      0, [&](int64_t, int64_t) { ++calls; }, ParForPlan{1, Static, true});
  parallelFor(
      -5, [&](int64_t, int64_t) { ++calls; }, ParForPlan{1, Static, true});
  iterateOver(0, [&](int64_t) { ++calls; });
  invoke(Default, TaskList());
  parallelFor(10, RangeBody(), ParForPlan{1, Static, true});
  EXPECT_EQ(calls, 0);
}

TEST_F(PoolTest, SingleTaskFromOutsideRunsOnAWorker) {
  setMaxThreads(4);
  std::thread::id where;
  parallelFor(
      10,
      [&](int64_t b, int64_t e) {
        EXPECT_EQ(Range(b, e), Range(0, 10));
        where = std::this_thread::get_id();
      },
      ParForPlan{10, Static, true});
  EXPECT_NE(where, std::this_thread::get_id());
}

TEST_F(PoolTest, NestedLoopsStopAtTheDepthLimit) {
  setMaxThreads(4);
  ASSERT_EQ(maxNestedDepth(), 3);
  for (bool bound : {true, false}) {
    const ParForPlan plan{1, Static, true};
    std::atomic<int> level2{0}, level3{0}, level4{0};
    std::atomic<int> deepestLoops{0};
    parallelFor(
        4,
        [&](int64_t, int64_t) {
          parallelFor(
              4,
              [&](int64_t, int64_t) {
                ++level2;
                parallelFor(
                    4,
                    [&](int64_t, int64_t) {
                      ++level3;
                      ++deepestLoops;
                      parallelFor(
                          8, [&](int64_t, int64_t) { ++level4; }, ParForPlan{1, Static, bound});
                    },
                    plan);
              },
              plan);
        },
        plan);
    EXPECT_EQ(level2.load(), 16);
    EXPECT_EQ(level3.load(), 64);
    // Bound to a domain, the fourth level runs inline as one call; unbound it is split.
    EXPECT_EQ(level4.load(), deepestLoops.load() * (bound ? 1 : 4)) << bound;
  }
}

TEST_F(PoolTest, DepthLimitBelowTwoBecomesOne) {
  setMaxNestedDepth(0);
  EXPECT_EQ(maxNestedDepth(), 1);
  setMaxNestedDepth(5);
  EXPECT_EQ(maxNestedDepth(), 5);
}

TEST_F(PoolTest, ExceptionsReachTheSubmitter) {
  setMaxThreads(4);
  for (int depth : {1, 2}) {
    std::set<std::string> thrown;
    try {
      parallelFor(
          4,
          [&](int64_t b, int64_t) {
            auto fail = [&](int64_t i) { throw std::runtime_error("chunk " + std::to_string(i)); };
            if (depth == 1) fail(b);
            parallelFor(
                4, [&](int64_t bb, int64_t) { fail(b * 10 + bb); }, ParForPlan{1, Static, true});
          },
          ParForPlan{1, Static, true});
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("chunk ", 0), 0u) << e.what();
    }
  }
  // The pool stays usable.
  std::atomic<int64_t> sum{0};
  parallelFor(
      100,
      [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) sum += i;
      },
      ParForPlan{1, Static, true});
  EXPECT_EQ(sum.load(), 4950);
}

TEST_F(PoolTest, IterateOverAndInvoke) {
  setMaxThreads(4);
  std::vector<std::atomic<int>> hits(100);
  iterateOver(100, [&](int64_t i) { hits[static_cast<size_t>(i)]++; });
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);

  std::thread::id where;
  iterateOver(1, [&](int64_t i) {
    EXPECT_EQ(i, 0);
    where = std::this_thread::get_id();
  });
  EXPECT_EQ(where, std::this_thread::get_id());

  std::atomic<int> mask{0};
  TaskList tasks;
  for (int i = 0; i < 5; ++i) tasks.push_back([&mask, i] { mask |= 1 << i; });
  invoke(AnyDomain, tasks);
  EXPECT_EQ(mask.load(), 31);

  // Run as a job an empty function fails; run serially it is skipped.
  TaskList withEmpty{[] {}, std::function<void()>()};
  EXPECT_THROW(invoke(Default, withEmpty), std::bad_function_call);
  EXPECT_NO_THROW(invoke(false, Default, withEmpty));

  // One function submitted from a worker runs on that worker.
  parallelFor(
      2,
      [&](int64_t, int64_t) {
        const std::thread::id self = std::this_thread::get_id();
        invoke(Default, TaskList{[&] { EXPECT_EQ(std::this_thread::get_id(), self); }});
      },
      ParForPlan{1, Static, true});
}

TEST_F(PoolTest, ResizingParksAndReusesWorkers) {
  setMaxThreads(8);
  const int before = threadCountOfProcess();
  setMaxThreads(2);
  EXPECT_EQ(maxThreads(), 2);
  std::atomic<int> calls{0};
  parallelFor(
      100, [&](int64_t, int64_t) { ++calls; }, ParForPlan{1, Static, true});
  EXPECT_EQ(calls.load(), 2);
  setMaxThreads(8);
  EXPECT_EQ(maxThreads(), 8);
  EXPECT_EQ(threadCountOfProcess(), before);
}

// While counting, the calls of sched_yield by threads other than the counting one: a
// worker's poll for work gives its processor way between its looks, dozens of times in its
// 100 µs (see sched_yield at the end).
std::atomic<bool> gCountingYields{false};
std::atomic<std::thread::id> gCountingThread{};
std::atomic<int64_t> gOtherThreadsYields{0};

// A caller that lowers the thread count around each short call of its own (as the optimizer
// does around every evaluation callback) reactivates and signals the parked workers each
// time; those that find no work go back to sleep without polling for it: the workers give
// way fewer times in all than there are rounds, where a poll on each wake-up would do so
// dozens of times for each of its kRounds (kThreads - 1) wake-ups.
TEST_F(PoolTest, WorkersWokenWithoutWorkSleepAgainAtOnce) {
  if (!ANVIL_OWN_WAIT_FUNCTIONS) GTEST_SKIP() << "the thread sanitizer keeps its own sched_yield";
  constexpr int32_t kThreads = 8;
  constexpr int kRounds = 300;
  setMaxThreads(kThreads);
  parallelFor(
      kThreads, [](int64_t, int64_t) {}, ParForPlan{1, Static, true});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // every poll after the loop is over
  gCountingThread.store(std::this_thread::get_id());
  gOtherThreadsYields.store(0);
  gCountingYields.store(true);
  for (int k = 0; k < kRounds; ++k) {
    setMaxThreads(1);
    setMaxThreads(kThreads);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  gCountingYields.store(false);
  EXPECT_LT(gOtherThreadsYields.load(), kRounds);
}

TEST_F(PoolTest, BlockingWaitLetsAnotherWorkerRun) {
  setMaxThreads(1);
  std::mutex m;
  std::condition_variable cv;
  bool ready = false, timedOut = false;
  int32_t depths[2] = {-1, -1};
  invoke(Default, TaskList{[&] {
                             beginBlockingWait();
                             beginBlockingWait();
                             {
                               std::unique_lock<std::mutex> lock(m);
                               timedOut = !cv.wait_for(lock, std::chrono::seconds(20), [&] { return ready; });
                             }
                             depths[0] = endBlockingWait();
                             depths[1] = endBlockingWait();
                           },
                           [&] {
                             std::lock_guard<std::mutex> lock(m);
                             ready = true;
                             cv.notify_all();
                           }});
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(depths[0], 1);
  EXPECT_EQ(depths[1], 0);
  EXPECT_EQ(endBlockingWait(), 0);  // outside the pool
  EXPECT_EQ(maxThreads(), 1);
}

TEST_F(PoolTest, WorkerQueries) {
  setMaxThreads(4);
  EXPECT_EQ(currentWorkerOrdinal(), 0);
  std::vector<std::atomic<int>> seen(4);
  parallelFor(
      4,
      [&](int64_t, int64_t) {
        const int32_t ordinal = currentWorkerOrdinal();
        ASSERT_GE(ordinal, 0);
        ASSERT_LT(ordinal, 4);
        seen[static_cast<size_t>(ordinal)]++;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      },
      ParForPlan{1, Static, true});
  int total = 0;
  for (auto& s : seen) total += s.load();
  EXPECT_EQ(total, 4);
  EXPECT_GE(currentDomainIndex(), 0);
}

// A loop with one task for each sleeping worker wakes every one of them: the tasks
// below wait for each other, so a worker left asleep holds the loop. The pool's waits
// end after a second even without a wake-up; while the trials run, the waits of this
// process have no deadline (see pthread_cond_clockwait at the end), so a sleeper left asleep
// holds the loop for good, whatever the machine's speed. The workers are made to sleep
// first, and the pool is resized between the trials as a build's thread setting does.
TEST_F(PoolTest, EveryNeededSleeperIsWoken) {
  if (!ANVIL_OWN_WAIT_FUNCTIONS) GTEST_SKIP() << "the thread sanitizer's timed wait keeps its deadline";
  constexpr int kWorkers = 4;
  UntimedWaits untimed;
  // Waits begun before are timed; a second later every sleeper waits without a deadline.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const auto trials = [&] {
    for (int trial = 0; trial < 40; ++trial) {
      setMaxThreads(kWorkers);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      std::atomic<int> arrived{0};
      parallelFor(
          kWorkers,
          [&](int64_t, int64_t) {
            ++arrived;
            while (arrived.load() < kWorkers) std::this_thread::yield();
          },
          ParForPlan{1, Static, false});
      setMaxThreads(saved_);
    }
  };
  std::future<void> done = std::async(std::launch::async, trials);
  // Only a guard against a hang, so that it is reported before the case's time runs out:
  // the trials need a few seconds of it on any machine.
  if (done.wait_for(std::chrono::seconds(100)) != std::future_status::ready) {
    std::fprintf(stderr, "EveryNeededSleeperIsWoken: a worker slept through a loop with its task waiting\n");
    std::_Exit(1);
  }
  done.get();
}

TEST_F(PoolTest, NestedStressFinishesWithoutDeadlock) {
  setMaxThreads(32);
  setMaxNestedDepth(4);
  const ParForPlan plans[] = {{1, Static, true}, {1, Guided, false}, {3, Chunked, true}, {2, Static, false}};
  for (int round = 0; round < 40; ++round) {
    std::atomic<int64_t> sum{0};
    const ParForPlan& a = plans[round % 4];
    const ParForPlan& b = plans[(round + 1) % 4];
    parallelFor(
        17,
        [&](int64_t b0, int64_t e0) {
          for (int64_t i = b0; i < e0; ++i) {
            iterateOver(5, [&](int64_t j) {
              parallelFor(
                  23,
                  [&](int64_t b1, int64_t e1) {
                    int64_t local = 0;
                    for (int64_t k = b1; k < e1; ++k) local += (i * 5 + j) * 23 + k;
                    sum += local;
                  },
                  b);
            });
          }
        },
        a);
    const int64_t total = 17 * 5 * 23;
    ASSERT_EQ(sum.load(), total * (total - 1) / 2) << round;
  }
}

// Loops submitted at once from several threads take each other's place as the job
// whose tasks are claimed first; their chunks are slow enough that the submitters and
// the helping workers go to sleep before the last chunk ends.
TEST_F(PoolTest, ConcurrentSubmittersWithSlowChunks) {
  setMaxThreads(4);
  constexpr int kSubmitters = 4;
  constexpr int64_t kN = 40;
  std::atomic<int> wrongResults{0};
  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&, s] {
      for (int round = 0; round < 3; ++round) {
        const bool throws = s == kSubmitters - 1 && round == 1;
        std::vector<std::atomic<int>> hits(static_cast<size_t>(kN));
        std::atomic<int> nestedHits{0};
        try {
          parallelFor(
              kN,
              [&](int64_t b, int64_t e) {
                for (int64_t i = b; i < e; ++i) {
                  if (throws && i == 7) throw std::runtime_error("submitter " + std::to_string(s));
                  if (i == 0) {
                    parallelFor(
                        8,
                        [&](int64_t nb, int64_t ne) {
                          std::this_thread::sleep_for(std::chrono::microseconds(300));
                          nestedHits += static_cast<int>(ne - nb);
                        },
                        ParForPlan{1, Chunked, true});
                  }
                  if (i % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                  hits[static_cast<size_t>(i)].fetch_add(1);
                }
              },
              ParForPlan{1, Chunked, s % 2 == 0});
          if (throws) ++wrongResults;
          for (const auto& h : hits) wrongResults += h.load() != 1;
          wrongResults += nestedHits.load() != 8;
        } catch (const std::runtime_error& e) {
          wrongResults += !throws || std::string(e.what()) != "submitter " + std::to_string(s);
        }
      }
    });
  }
  for (std::thread& t : submitters) t.join();
  EXPECT_EQ(wrongResults.load(), 0);
}

TEST(Environment, MissingVariableIsAnArgumentError) {
  EXPECT_FALSE(Environment::isSet("ANVIL_SURELY_UNSET_VARIABLE"));
  try {
    Environment::get("ANVIL_SURELY_UNSET_VARIABLE");
    FAIL();
  } catch (const exception::WrongArgumentException& e) {
    EXPECT_EQ(exception::attachedOrEmpty<exception::TagWhat>(e), "Invalid argument is given");
    EXPECT_EQ(exception::attachedOrEmpty<exception::TagMessage>(e),
              "There is no environment variable 'ANVIL_SURELY_UNSET_VARIABLE'!");
  }
  EXPECT_TRUE(Environment::isSet("PATH"));
}

TEST(ProcessorQueries, HaveSaneValues) {
  EXPECT_GE(processorCount(), 1);
  EXPECT_GE(defaultThreadsNumber(), 1);
  EXPECT_GE(l1CacheSize(), 1024);
  EXPECT_EQ(l1CacheSize() % 1024, 0);
  EXPECT_GE(l2CacheSize(), 1024);
  const std::vector<TopologyEntry> topology = processorTopology();
  uint64_t seen = 0;
  for (const TopologyEntry& e : topology) {
    EXPECT_NE(e.mask, 0u);
    if (e.group == 0) {
      EXPECT_EQ(seen & e.mask, 0u);  // no processor belongs to two cores
      seen |= e.mask;
    }
  }
  if (!topology.empty()) {
    EXPECT_EQ(processorCount(), static_cast<int32_t>(topology.size()));
  }
}

TEST(ProcessorQueries, AvxNeedsTheOperatingSystemToSaveItsRegisters) {
  const uint32_t osxsave = 1u << 27, avx = 1u << 28;
  struct Case {
    uint32_t ecx;
    uint64_t xcr0;
    bool usable;
  } cases[] = {
      {avx | osxsave, 0x7, true},   // x87, SSE and YMM state enabled
      {avx | osxsave, 0xE7, true},  // with AVX-512 state as well
      {avx, 0x7, false},            // XSAVE not enabled by the operating system
      {avx | osxsave, 0x3, false},  // YMM state not saved
      {avx | osxsave, 0x5, false},  // SSE state not saved
      {osxsave, 0x7, false},        // no AVX
      {~0u & ~avx, ~uint64_t(0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(avxEnabled(c.ecx, c.xcr0), c.usable) << std::hex << c.ecx << " " << c.xcr0;
}

}  // namespace
}  // namespace parallel
}  // namespace toolbox
}  // namespace qv

#if ANVIL_OWN_WAIT_FUNCTIONS
// sched_yield, counted for the threads other than the counting one while counting.
extern "C" int sched_yield() noexcept {
  using Yield = int (*)();
  static const Yield next = reinterpret_cast<Yield>(dlsym(RTLD_NEXT, "sched_yield"));
  if (qv::toolbox::parallel::gCountingYields.load() &&
      std::this_thread::get_id() != qv::toolbox::parallel::gCountingThread.load())
    qv::toolbox::parallel::gOtherThreadsYields.fetch_add(1);
  return next();
}

// The condition variables' timed wait, which std::condition_variable::wait_for calls,
// without its deadline while an UntimedWaits is alive.
extern "C" int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                                      const struct timespec* deadline) {
  if (qv::toolbox::parallel::gUntimedWaits.load() > 0) return pthread_cond_wait(cond, mutex);
  using Wait = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
  static const Wait next = reinterpret_cast<Wait>(dlsym(RTLD_NEXT, "pthread_cond_clockwait"));
  return next(cond, mutex, clock, deadline);
}
#endif

// Tests of the pool's domain building and per-domain thread spreading, and of pools
// created afresh for each trial of a race.

#include "toolbox/parallel/ThreadPool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

namespace qv {
namespace toolbox {
namespace parallel {
namespace details {
namespace {

TopologyEntry core(uint64_t mask, uint16_t group, uint32_t node, uint16_t package) {
  TopologyEntry e;
  e.mask = mask;
  e.group = group;
  e.numaNode = node;
  e.package = package;
  return e;
}

TEST(Domains, EmptyTopologyGivesOneDomainOfTheProcessorCount) {
  const Domains d = buildDomains({}, 6, 1);
  EXPECT_EQ(d.capacity, std::vector<int32_t>{6});
  EXPECT_TRUE(d.affinity.empty());
}

TEST(Domains, OneKeyGivesNoAffinity) {
  const Domains d = buildDomains({core(0x3, 0, 0, 0), core(0xC, 0, 0, 0), core(0x30, 0, 0, 0)}, 99, 1);
  EXPECT_EQ(d.capacity, std::vector<int32_t>{3});
  EXPECT_TRUE(d.affinity.empty());
}

TEST(Domains, CoresAreGroupedByGroupNodeAndPackage) {
  // Two NUMA nodes of two cores each, and one core in a second processor group.
  const std::vector<TopologyEntry> topology{core(0x1, 0, 0, 0), core(0x2, 0, 0, 0), core(0x4, 0, 1, 0),
                                            core(0x8, 0, 1, 0), core(0x1, 1, 1, 0)};
  std::set<std::vector<uint64_t>> orders;
  for (uint32_t seed = 0; seed < 50; ++seed) {
    const Domains d = buildDomains(topology, 99, seed);
    ASSERT_EQ(d.capacity.size(), 3u);
    ASSERT_EQ(d.affinity.size(), 3u);
    std::vector<uint64_t> order;
    for (size_t i = 0; i < 3; ++i) {
      const GroupAffinity& a = d.affinity[i];
      const uint64_t key = a.group * 100 + a.mask;
      order.push_back(key);
      // The capacity moves together with its affinity.
      EXPECT_EQ(d.capacity[i], key == 101 ? 1 : 2) << key;
      EXPECT_TRUE(key == 3 || key == 12 || key == 101) << key;
    }
    orders.insert(order);
  }
  EXPECT_GT(orders.size(), 1u);  // the order is drawn at random
}

TEST(Domains, ThreadsAreSpreadByCapacityThenEvenly) {
  struct Case {
    int32_t n;
    std::vector<int32_t> capacity, usable, want;
  } cases[] = {
      {6, {4, 4}, {0, 0}, {4, 2}},           {6, {4, 4}, {0, 4}, {2, 4}},  // reuse the domain whose workers exist
      {12, {4, 4}, {0, 0}, {6, 6}},                                        // the surplus is shared evenly
      {13, {4, 4, 4}, {0, 0, 0}, {4, 4, 5}}, {2, {4, 4, 4}, {0, 0, 3}, {0, 0, 2}}, {0, {4, 4}, {4, 4}, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(spreadThreads(c.n, c.capacity, c.usable), c.want) << c.n;
}

// Runs check in a child process that must exit 0 within the given time: a hang fails the
// test instead of stalling it.
template <class F>
void inChildWithin(unsigned seconds, F check) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        alarm(seconds);
        std::exit(check() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A loop submitted from outside the pool while the pool stops: either its tasks were
// queued before the stop and the workers run them, or the submitter sees the stop and
// runs the loop itself. It never waits for workers that have left.
TEST(FreshPools, StopRacingOutsideSubmitterNeverStrandsIt) {
  inChildWithin(120, [] {
    // Several trials run at once, each on its own pool.
    std::atomic<bool> wrong{false};
    auto trials = [&](int first) {
      for (int trial = first; trial < first + 1000 && !wrong.load(); ++trial) {
        ThreadPool pool;
        pool.start(1 + trial % 2);
        std::atomic<bool> stopped{false};
        std::atomic<int> loops{0};
        std::thread submitter([&] {
          const ParForPlan plans[] = {{1, Chunked, true}, {1, Guided, false}, {1, Static, false}};
          const ParForPlan& plan = plans[trial % 3];
          while (!stopped.load()) {
            std::atomic<int64_t> covered{0};
            pool.parallelFor(
                3, [&](int64_t b, int64_t e) { covered += e - b; }, plan);
            if (covered.load() != 3) wrong = true;
            ++loops;
          }
        });
        while (loops.load() < trial % 3) std::this_thread::yield();
        pool.stop();
        stopped = true;
        submitter.join();
      }
    };
    std::vector<std::thread> runners;
    for (int r = 0; r < 4; ++r) runners.emplace_back(trials, r * 1000);
    for (std::thread& t : runners) t.join();
    return !wrong.load();
  });
}

}  // namespace
}  // namespace details
}  // namespace parallel
}  // namespace toolbox
}  // namespace qv

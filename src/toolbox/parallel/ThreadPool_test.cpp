// Tests of the pool's domain building and per-domain thread spreading.

#include "toolbox/parallel/ThreadPool.h"

#include <gtest/gtest.h>

#include <set>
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

}  // namespace
}  // namespace details
}  // namespace parallel
}  // namespace toolbox
}  // namespace qv

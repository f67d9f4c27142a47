// The block length of cache-friendly loops.

#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/parallel/Topology.h"

#include <gtest/gtest.h>

namespace {

namespace par = qv::toolbox::parallel;

TEST(SelectBlockSize, RoundsToTheGranularityAndKeepsSmallRemaindersTogether) {
  EXPECT_EQ(par::selectBlockSize(0, 0, 32), 0);
  // ceil(10 / 32) = 1, rounded up to 8, which is more than two thirds of 10: one block.
  EXPECT_EQ(par::selectBlockSize(10, 0, 32), 10);
  // ceil(1000 / 32) = 32, a multiple of 8.
  EXPECT_EQ(par::selectBlockSize(1000, 0, 32), 32);
  // A cost that fills the cache line budget: the granularity is 8 items of it.
  const int64_t l1 = par::l1CacheSize();
  const int64_t cost = l1 / 64;
  EXPECT_EQ(par::selectBlockSize(1000, cost, 32), 32);
  EXPECT_EQ(par::selectBlockSize(1000, cost, 100), 16);
}

}  // namespace

// Tests of the vector cache: exact look-ups, the near-key refusal, eviction of the oldest
// pair, and stores that park instead of waiting while another thread reads.

#include "opt/common/VectorXdCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace qx {
namespace opt {
namespace {

Eigen::VectorXd key(double a, double b) {
  Eigen::VectorXd k(2);
  k << a, b;
  return k;
}

TEST(VectorXdCache, ExactLookUpsAndNearKeys) {
  VectorXdCache<> cache(2, 4, std::sqrt(1.1920928955078125e-7));
  cache.store(key(1, 2), key(10, 20));
  Eigen::VectorXd out;
  ASSERT_TRUE(cache.find(key(1, 2), out));
  EXPECT_EQ(out, key(10, 20));
  // Within the radius: neither stored nor found.
  cache.store(key(1 + 1e-5, 2), key(99, 99));
  EXPECT_FALSE(cache.find(key(1 + 1e-5, 2), out));
  EXPECT_EQ(cache.size(), 1u);
  // The same key again: the older value stays.
  cache.store(key(1, 2), key(5, 5));
  ASSERT_TRUE(cache.find(key(1, 2), out));
  EXPECT_EQ(out, key(10, 20));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(cache.find(key(nan, 2), out));
  EXPECT_FALSE(cache.find(Eigen::VectorXd(3), out));
  EXPECT_THROW(cache.store(Eigen::VectorXd(3), key(0, 0)), Exception);
}

TEST(VectorXdCache, RadiusZeroStoresNeighbours) {
  VectorXdCache<double> cache(2, 10, 0.0);
  cache.store(key(1, 2), 1.0);
  cache.store(key(1 + 1e-12, 2), 2.0);
  EXPECT_EQ(cache.size(), 2u);
  double out = 0;
  ASSERT_TRUE(cache.find(key(1 + 1e-12, 2), out));
  EXPECT_EQ(out, 2.0);
}

TEST(VectorXdCache, EvictsTheOldestAtCapacity) {
  const int n = 2;
  VectorXdCache<double> cache(n, 2 * n, 1e-3);
  for (int i = 0; i <= 2 * n; ++i) cache.store(key(i, 0), double(i));
  EXPECT_EQ(cache.size(), size_t(2 * n));
  double out = 0;
  EXPECT_FALSE(cache.find(key(0, 0), out));
  for (int i = 1; i <= 2 * n; ++i) {
    ASSERT_TRUE(cache.find(key(i, 0), out));
    EXPECT_EQ(out, double(i));
  }
  const auto pairs = cache.pairs();
  ASSERT_EQ(pairs.size(), size_t(2 * n));
  EXPECT_EQ(pairs.front().second, 1.0);
}

// Exposes the cache lock so that a test can play a reader holding it.
class HeldCache : public VectorXdCache<double> {
 public:
  using VectorXdCache<double>::VectorXdCache;
  boost::shared_lock<qx::opt::SharedMutex> read() const { return boost::shared_lock<qx::opt::SharedMutex>(mutex_); }
};

double foundOnOtherThread(const HeldCache& cache, const Eigen::VectorXd& k) {
  double result = -1;
  std::thread([&] {
    double out = 0;
    if (cache.find(k, out)) result = out;
  }).join();
  return result;
}

TEST(VectorXdCache, StoreDuringAReadParksForTheStoringThread) {
  HeldCache cache(2, 10, 0.0);
  {
    auto reading = cache.read();
    cache.store(key(1, 1), 7.0);  // does not wait: parked
    double out = 0;
    ASSERT_TRUE(cache.find(key(1, 1), out));
    EXPECT_EQ(out, 7.0);
    EXPECT_EQ(cache.size(), 0u);
  }
  EXPECT_EQ(foundOnOtherThread(cache, key(1, 1)), -1.0);
  cache.store(key(2, 2), 8.0);  // uncontended: the parked pair goes in first
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(foundOnOtherThread(cache, key(1, 1)), 7.0);
  EXPECT_EQ(cache.pairs().front().second, 7.0);
}

}  // namespace
}  // namespace opt
}  // namespace qx

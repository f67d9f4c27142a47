// Two threads evaluating the same point of the generic cache lose no value.

#include "opt/problem/GenericCache.h"
#include "opt/problem/ProblemTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qx {
namespace opt {
namespace {

TEST(GenericCacheThreads, TwoThreadsAtOnePointLoseNoValue) {
  for (int round = 0; round < 50; ++round) {
    auto problem = std::make_shared<testing::FakeProblem>(2, 2, 0);
    auto cache = std::make_shared<GenericCache>(problem, nullptr, 0, false, false, false, false);
    const double x[] = {0.5, double(round)};
    std::atomic<int> ready{0};
    const auto ask = [&](int objective) {
      const int32_t mask[] = {objective == 0, objective == 1};
      double f[2] = {0, 0};
      ++ready;
      while (ready < 2) {
      }
      cache->evaluateObjectives(x, f, mask, nullptr);
      EXPECT_EQ(f[objective], testing::FakeProblem::objective(objective, x, 2));
    };
    std::thread first(ask, 0), second(ask, 1);
    first.join();
    second.join();
    // Both values were kept: the next request for both asks nothing.
    double f[2];
    const int calls = problem->objectiveCalls;
    cache->evaluateObjectives(x, f, nullptr, nullptr);
    EXPECT_EQ(problem->objectiveCalls, calls);
    EXPECT_EQ(f[0], testing::FakeProblem::objective(0, x, 2));
    EXPECT_EQ(f[1], testing::FakeProblem::objective(1, x, 2));
  }
}

}  // namespace
}  // namespace opt
}  // namespace qx

// Concurrent hull tests and rate functions on one sample entry: every answer is the
// single-threaded one, the solver pool grows past its four first solvers when needed, and
// every solver is given back.

#include "opt/rdo/RDOSampleEntry.h"

#include "opt/rdo/RDOConstraintsData.h"
#include "opt/rdo/RDOTestSupport.h"
#include "opt/rdo/RateFunction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace qx {
namespace opt {
namespace {

TEST(RDOSampleEntryThreads, ConcurrentHullTestsAndRates) {
  RDOSampleEntry entry(testing::noConstraints(), 2, false);
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) entry.addSample(Eigen::Vector2d(i, j), Eigen::VectorXd());
  }
  const double expectedRate = 2 * (0.75 * std::log(1.5) + 0.25 * std::log(0.5));
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&, w] {
      for (int round = 0; round < 40; ++round) {
        const double t = 0.05 * ((round + w) % 30);  // inside up to 1
        if (entry.isInsideHull(Eigen::Vector2d(t, 1 - t)) != (t <= 1.0)) ++wrong;
        if (entry.isInsideHull(Eigen::Vector2d(t + 1.01, 0.5))) ++wrong;
        if (std::fabs(RDOmisc::rateFunction(entry, Eigen::Vector2d(0.75, 0.25), 1e-10) - expectedRate) > 1e-8) ++wrong;
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  auto pool = entry.solverPoolState();
  EXPECT_GE(pool.first, 4);
  EXPECT_EQ(pool.second, pool.first);
  entry.addSample(Eigen::Vector2d(0.5, 0.5), Eigen::VectorXd());
  pool = entry.solverPoolState();
  EXPECT_EQ(pool.second, pool.first);
}

}  // namespace
}  // namespace opt
}  // namespace qx

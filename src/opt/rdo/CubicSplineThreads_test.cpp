// Concurrent evaluation of one spline: every thread keeps its own interval and gets the
// results of a single-threaded run.

#include "opt/rdo/CubicSpline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace qx {
namespace opt {
namespace {

TEST(CubicSplineThreads, FarApartQueriesAgreeWithOneThread) {
  std::vector<double> x, y;
  for (int i = 0; i < 40; ++i) {
    x.push_back(0.25 * i);
    y.push_back(std::sin(0.25 * i));
  }
  CubicSpline spline(x.data(), y.data(), 40);
  std::vector<double> queries;
  for (int i = 0; i < 200; ++i) queries.push_back(i % 2 ? 0.01 * i : 9.75 - 0.01 * i);
  std::vector<double> expected;
  for (double t : queries) expected.push_back(spline.evaluate(x.data(), y.data(), t));

  const int threads = 4;
  std::vector<int> mismatches(threads, 0);
  std::vector<std::thread> workers;
  for (int w = 0; w < threads; ++w) {
    workers.emplace_back([&, w] {
      for (int round = 0; round < 50; ++round) {
        for (size_t q = 0; q < queries.size(); ++q) {
          // Each thread walks the queries from its own offset, so neighbouring threads ask far apart.
          const size_t i = (q + 50 * static_cast<size_t>(w)) % queries.size();
          if (spline.evaluate(x.data(), y.data(), queries[i]) != expected[i]) ++mismatches[w];
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  for (int w = 0; w < threads; ++w) EXPECT_EQ(mismatches[w], 0) << w;
}

}  // namespace
}  // namespace opt
}  // namespace qx

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "anvil/doe/techniques/HaltonFaure.h"
#include "anvil/doe/techniques/SobolDoe.h"
#include "anvil/doe/techniques/TechniqueTesting.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

using namespace testing;

// Threads drawing from one sequence together get each point of the sequence exactly once.
template <class T>
void expectEachPointOnce() {
  const BoxDefinition box = {{0.0, 1.0}, {-2.0, 2.0}, {5.0, 6.0}};
  const uint32_t total = 4000;
  PointRows expected = configured<T>(box, total)->generate()->toRows();
  auto shared = configured<T>(box, 0);
  shared->initialize();
  std::mutex mutex;
  PointRows got;
  std::vector<std::thread> threads;
  for (int w = 0; w < 8; ++w)
    threads.emplace_back([&] {
      PointRows mine;
      for (uint32_t i = 0; i < total / 8; ++i) mine.push_back(*shared->nextPoint());
      std::lock_guard<std::mutex> lock(mutex);
      got.insert(got.end(), mine.begin(), mine.end());
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared->producedCount(), total);
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

TEST(SequenceThreads, ConcurrentDrawsDeliverEveryPointOnce) {
  expectEachPointOnce<SobolDoe>();
  expectEachPointOnce<HaltonDoe>();
  expectEachPointOnce<FaureDoe>();
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv

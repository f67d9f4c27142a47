// Several threads through one stochastic cache and one chance estimator: every answer is
// the value of its own design and realization.

#include "opt/stochastic/ChanceEstimator.h"
#include "opt/stochastic/StochasticCache.h"

#include "opt/common/OptionsList.h"
#include "opt/stochastic/StochasticTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace qx::opt {
namespace {

using Stream = testing::StreamIterator;

// f = x + realization, expensive.
class Problem : public testing::FakeStochasticProblem {
 public:
  Problem() {
    n = 1;
    objectiveCosts = {1};
  }
  SampleIteratorPtr initialSampleIterator() override { return std::make_shared<Stream>(); }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr s) override {
    ++calls;
    out[0] = x[0] + dynamic_cast<Stream&>(*s).index;
  }
  void evaluateObjectivesRepeated(const double* x, double* out, const int32_t* offsets, SampleIteratorPtr s,
                                  int32_t count, const int32_t*) override {
    calls += count;
    auto& stream = dynamic_cast<Stream&>(*s);
    for (int j = 0; j < count; ++j, stream.advance()) out[offsets[j]] = x[0] + stream.index;
  }
  std::atomic<int> calls{0};
};

TEST(StochasticThreads, CacheAnswersEveryThreadWithItsOwnValues) {
  const auto problem = std::make_shared<Problem>();
  const auto cache = std::make_shared<StochasticCache>(problem, 0.5);
  int32_t cost = 0;
  cache->defineObjectivesCosts(&cost);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        const double x = double((t + round) % 3);
        const auto sample = cache->initialSampleIterator();
        std::vector<double> out(round + 1);
        std::vector<int32_t> offsets(round + 1);
        for (int j = 0; j <= round; ++j) offsets[j] = j;
        cache->evaluateObjectivesRepeated(&x, out.data(), offsets.data(), sample, round + 1, nullptr);
        for (int j = 0; j <= round; ++j)
          if (out[j] != x + j) ++wrong;
        double single = 0;
        cache->evaluateObjectives(&x, &single, nullptr, sample);  // at realization round + 1
        if (single != x + round + 1) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // Three designs at 21 realizations each; concurrent misses may repeat a few.
  EXPECT_GE(problem->calls.load(), 63);
  EXPECT_LT(problem->calls.load(), 4 * 20 * 21);
}

TEST(StochasticThreads, ChanceEstimatesArePerThread) {
  testing::FakeStochasticProblem fake;
  fake.n = 1;
  fake.add(-testing::kInf, 0.0, 0, 1, 0.2);
  OptionsList options(testing::registry());
  StochasticLayout::Request request;
  request.regulator = 0.2;
  const StochasticLayout layout(options, fake, request, nullptr, nullptr);
  ChanceEstimator estimator(layout, nullptr, nullptr);
  const auto samplesAt = [](double x) {
    std::vector<SideSample> s;
    for (int k = 0; k < 200; ++k) s.push_back({x + 0.01 * k - 1.5, k, k});
    return std::vector<std::vector<SideSample>>{s};
  };
  std::vector<double> expected(4);
  for (int t = 0; t < 4; ++t) {
    ChanceSideState alone;
    expected[t] = estimator.smoothing().estimateSide(alone, samplesAt(0.1 * t)[0], 1.0, 0.2, -1, false);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const double x = 0.1 * t;
      const auto samples = samplesAt(x);
      for (int round = 0; round < 50; ++round) {
        double psi = 0;
        estimator.estimate(&x, samples, true, -1, false, {nullptr, &psi});
        if (std::fabs(psi - expected[t]) > 1e-12) ++wrong;
      }
      if (estimator.tuningStatistics().count != 50) ++wrong;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace qx::opt

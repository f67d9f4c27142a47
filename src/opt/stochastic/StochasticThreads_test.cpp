// Several threads through one stochastic cache, one chance estimator and one stochastic
// problem: every answer is the value of its own design and realization.

#include "opt/stochastic/ChanceEstimator.h"
#include "opt/stochastic/StochasticCache.h"
#include "opt/stochastic/StochasticProblem.h"

#include "opt/common/OptionsList.h"
#include "opt/stochastic/StochasticTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <thread>
#include <vector>

namespace qx::opt {
namespace {

using Stream = testing::StreamIterator;

// f = x + realization, expensive.
class Problem : public testing::FakeStochasticProblem {
 public:
  // Replaces the base's two variables and cost 0 by one variable and an objective of cost 1.
  Problem() {
    n = 1;
    objectiveCosts = {1};
  }
  SampleIteratorPtr initialSampleIterator() override { return std::make_shared<Stream>(); }
  // Reads the realization the stream stands at and leaves advancing to the caller.
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr s) override {
    ++calls;
    out[0] = x[0] + dynamic_cast<Stream&>(*s).index;
  }
  // Advances the shared stream once per value, so it ends count realizations further on;
  // offsets[j] says where the j-th value goes. From index 0 with x = 2 and count = 3 it yields 2,
  // 3, 4 and leaves the index at 3.
  void evaluateObjectivesRepeated(const double* x, double* out, const int32_t* offsets, SampleIteratorPtr s,
                                  int32_t count, const int32_t*) override {
    calls += count;
    auto& stream = dynamic_cast<Stream&>(*s);
    for (int j = 0; j < count; ++j, stream.advance()) out[offsets[j]] = x[0] + stream.index;
  }
  // Counts realizations rather than calls, and is atomic because several threads may evaluate at
  // once.
  std::atomic<int> calls{0};
};

// The value x + k identifies both design and realization, so an answer taken from another thread's
// request shows up as a wrong number. All sums are small integers, exact in double, which allows
// comparison without a tolerance.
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
        // Threads rotate through designs 0, 1 and 2 from different starts; threads 0 and 3 ask for
        // the same design in every round and so compete for the same entries. In round 19 the four
        // threads together cover all three designs, each up to realization 20.
        const double x = double((t + round) % 3);
        const auto sample = cache->initialSampleIterator();
        std::vector<double> out(round + 1);
        std::vector<int32_t> offsets(round + 1);
        for (int j = 0; j <= round; ++j) offsets[j] = j;
        cache->evaluateObjectivesRepeated(&x, out.data(), offsets.data(), sample, round + 1, nullptr);
        for (int j = 0; j <= round; ++j)
          if (out[j] != x + j) ++wrong;
        double single = 0;
        // Continues with the same sample, so it also checks that the repeated call moved the
        // stream by round + 1, whether or not the values came from the cache.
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
  // Builds 200 values in ascending order, so no sort is needed: from x - 1.5 to x + 0.49 in steps
  // of 0.01. At x = 0 about a quarter of them lie above the bound 0, and a larger x shifts more
  // across it.
  const auto samplesAt = [](double x) {
    std::vector<SideSample> s;
    for (int k = 0; k < 200; ++k) s.push_back({x + 0.01 * k - 1.5, k, k});
    return std::vector<std::vector<SideSample>>{s};
  };
  std::vector<double> expected(4);
  // Reference values come from a new state per design, computed before any thread starts. The
  // workers form x by the same expression 0.1 * t, so their samples are identical to these.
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
        // Each thread keeps its one design for all 50 rounds, so what earlier estimates leave
        // behind must not move the result away from that of a fresh state.
        double psi = 0;
        estimator.estimate(&x, samples, true, -1, false, {nullptr, &psi});
        if (std::fabs(psi - expected[t]) > 1e-12) ++wrong;
      }
      // Has to be read inside the worker, as the statistics belong to the calling thread: 50 is
      // this thread's own count, where a shared one could reach 200.
      if (estimator.tuningStatistics().count != 50) ++wrong;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// f = (x − ξ)², c0 = x + ξ (expectation), c1 = x + ξ ≤ 1 at 0.3 (chance), ξ = sin(k),
// with analytic gradients; stateless, so any thread may evaluate.
class Cheap : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return 1; }
  int32_t constraintsCount() override { return 2; }
  // The expectation constraint is bounded on both sides, the chance constraint only from above.
  void defineConstraintsBounds(double* l, double* u) override {
    l[0] = -1.0, u[0] = 1.0, l[1] = -testing::kInf, u[1] = 1.0;
  }
  void defineConstraintsTypes(int32_t* k, double* a) override { k[0] = 0, k[1] = 1, a[0] = 0.0, a[1] = 0.3; }
  void defineBounds(double* l, double* u) override { *l = -3.0, *u = 3.0; }
  SampleIteratorPtr initialSampleIterator() override { return std::make_shared<Stream>(); }
  // The realization follows from the stream's index alone, so equal indices give equal values in
  // every thread.
  static double xi(const SampleIteratorPtr& s) { return std::sin(double(dynamic_cast<Stream&>(*s).index)); }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr s) override {
    out[0] = (x[0] - xi(s)) * (x[0] - xi(s));
  }
  // Called with all three arrays null it reports the number of entries; otherwise it fills the
  // arrays given, where rows requires columns too. At x = 0.5 and k = 0, ξ is 0 and the derivative
  // is 2 * 0.5 = 1.
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                                   double* values, const int32_t*, SampleIteratorPtr s) override {
    if (!rows && !columns && !values) *nonZeros = 1;
    if (rows) rows[0] = 0, columns[0] = 0;
    if (values) values[0] = 2.0 * (x[0] - xi(s));
  }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr s) override {
    out[0] = out[1] = x[0] + xi(s);
  }
  // Same protocol with two entries, one per constraint, both in column 0. Both constraints are x +
  // ξ, so the derivative is 1 for any design and realization.
  void evaluateConstraintsGradients(const double*, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                                    double* values, const int32_t*, SampleIteratorPtr) override {
    if (!rows && !columns && !values) *nonZeros = 2;
    if (rows) rows[0] = 0, rows[1] = 1, columns[0] = columns[1] = 0;
    if (values) values[0] = values[1] = 1.0;
  }
};

TEST(StochasticThreads, ProblemEvaluationsArePerThread) {
  auto options = std::make_shared<OptionsList>(testing::registry());
  // Builds equal but separate problems, so the reference run neither warms up the shared one nor
  // adds to its evaluation counts.
  const auto make = [&] {
    return std::make_shared<StochasticProblem>(
        options, nullptr, std::make_shared<Cheap>(), nullptr, nullptr, STOCHASTIC_PROBLEM_DEFAULT,
        EnumWrapper<StochasticProblemEnums::StochasticProblemModeEnum>(StochasticProblemEnums::REDUCED), false, 1e-6,
        64, 0.2, 1, nullptr, nullptr);
  };
  // The values of every design, one thread at a time. The chance side's gradient depends
  // slightly on where its t search started (the thread's previous design): 1e-8.
  const std::vector<double> designs = {-0.5, 0.0, 0.25, 0.5};
  std::vector<std::vector<double>> expected;
  {
    const auto reference = make();
    for (double x : designs) {
      // Layout: the objective at 0, the two constraint values at 1 and 2, their gradient entries
      // at 3 and 4.
      std::vector<double> v(1 + 2 + 2);
      reference->evaluateObjectives(&x, v.data(), nullptr, nullptr);
      reference->evaluateConstraints(&x, v.data() + 1, nullptr, nullptr);
      // The entry count is passed in as known, with null rows and columns, so only values are
      // requested.
      int32_t count = 2;
      reference->evaluateConstraintsGradients(&x, &count, nullptr, nullptr, v.data() + 3, nullptr, nullptr);
      expected.push_back(v);
    }
  }
  const auto p = make();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 12; ++round) {
        // With four threads and four designs, no two threads hold the same design in the same
        // round number; thread 3 in round 2 takes 5 % 4 = 1, the design 0.0. Twelve rounds take
        // each thread through all designs three times.
        const std::size_t d = std::size_t(t + round) % designs.size();
        const double x = designs[d];
        std::vector<double> v(5);
        p->evaluateObjectives(&x, v.data(), nullptr, nullptr);
        p->evaluateConstraints(&x, v.data() + 1, nullptr, nullptr);
        int32_t count = 2;
        p->evaluateConstraintsGradients(&x, &count, nullptr, nullptr, v.data() + 3, nullptr, nullptr);
        // The first three entries are values and must agree to 1e-12; the gradient entries get the
        // wider 1e-8 explained above.
        for (int i = 0; i < 5; ++i)
          if (std::fabs(v[i] - expected[d][i]) > (i < 3 ? 1e-12 : 1e-8)) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // 4 threads times 12 rounds give 48; the gradient calls don't add to the constraint count.
  EXPECT_EQ(p->objectiveEvaluations(), 48);
  EXPECT_EQ(p->constraintEvaluations(), 48);
}

}  // namespace
}  // namespace qx::opt

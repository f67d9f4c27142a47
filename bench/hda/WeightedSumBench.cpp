// A weighted sum of four basic HDA approximators over 50 sigmoid basis functions each (200
// in all) at d = 10, one output: values, and values with their gradients, at 10^5 points,
// one point after another on one thread and the points spread over all threads.

#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/BasicSigmoidsCollection.h"
#include "tarn/hda/WeightedAccumulator.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

namespace hda = qv::k4core::model::HDA2;
namespace la = qv::k4core::linalg;
namespace par = qv::toolbox::parallel;
using qv::k4core::model::GradientFMajor;
using qv::k4core::model::SomeFunction;

constexpr int64_t kInputs = 10;
constexpr int64_t kPredictions = 100000;

la::Matrix randomPoints(int64_t n, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  la::Matrix m(n, kInputs);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < kInputs; ++j) m(i, j) = u(engine);
  return m;
}

// Builds the same model on every call, because the default-constructed engine starts from a fixed
// seed. The engine is shared by the four parts, so each draws its sigmoids from where the previous
// one stopped.
std::unique_ptr<SomeFunction> makeModel() {
  std::mt19937 engine;
  hda::WeightedAccumulator::Models parts;
  for (int k = 0; k < 4; ++k) {
    const std::shared_ptr<SomeFunction> sigmoids(
        hda::BasicSigmoidsCollection::createRandomSigmoids(kInputs, 50, 1.0, &engine));
    la::Matrix V(1, 50);
    // The weights repeat with period 7: r = 0 gives -0.05, r = 6 gives 0.07, and r = 7 is back at
    // -0.05.
    for (int64_t r = 0; r < 50; ++r) V(0, r) = 0.02 * static_cast<double>(r % 7) - 0.05;
    parts.emplace_back(hda::BasicApproximator::create(sigmoids, V, la::Vector(1, 0.1 * k), {}));
  }
  return std::unique_ptr<SomeFunction>(hda::WeightedAccumulator::createAverage(parts));
}

int threadsOf(int64_t all) { return all == 0 ? 1 : static_cast<int>(std::thread::hardware_concurrency()); }

// Calls evaluate once for each row index. In the parallel branch the calls may run at the same
// time and in no fixed order, so evaluate must write only to storage that belongs to its own
// index.
template <class F>
void overPoints(const la::Matrix& X, int64_t all, const F& evaluate) {
  if (all == 0) {
    for (int64_t i = 0; i < X.rows; ++i) evaluate(i);
    return;
  }
  par::parallelFor(
      X.rows,
      [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) evaluate(i);
      },
      par::planStaticParFor(X.rows, 100000));
}

// range(0): 0 one thread, 1 all threads; range(1): 1 with gradients.
void BM_WeightedSum(benchmark::State& state) {
  const auto model = makeModel();
  const la::Matrix X = randomPoints(kPredictions, 2);
  // Row i owns f[i] and the kInputs entries of g from i * kInputs, so point 3 writes g[30] to
  // g[39] and no two points overlap.
  std::vector<double> f(static_cast<std::size_t>(kPredictions)), g(static_cast<std::size_t>(kPredictions * kInputs));
  const bool gradients = state.range(1) != 0;
  par::setMaxThreads(threadsOf(state.range(0)));
  for (auto _ : state) {
    overPoints(X, state.range(0), [&](int64_t i) {
      // A null gradient pointer selects the run with values only; g stays allocated but unwritten.
      model->calc(X.rowPtr(i), 1, &f[static_cast<std::size_t>(i)], 1,
                  gradients ? &g[static_cast<std::size_t>(i * kInputs)] : nullptr, kInputs, GradientFMajor);
    });
    benchmark::DoNotOptimize(f.data());
    benchmark::DoNotOptimize(g.data());
  }
  // Passes -1 so that this case's thread limit does not carry over to the next one.
  par::setMaxThreads(-1);
  // The counter is multiplied by the iterations and divided by the elapsed time: 50 ms per
  // iteration would show as 2 million points/s.
  state.counters["points/s"] =
      benchmark::Counter(static_cast<double>(kPredictions), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_WeightedSum)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"all_threads", "gradients"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

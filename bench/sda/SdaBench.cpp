// Benchmarks of the sensitivity-analysis checkers through their C functions. With
// ANVIL_BENCH_SDA_DIR set, every sample is written there (X and Y as raw doubles) with our
// correlations and p-values, for scripts/bench-sda.sh to compare.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "anvil/QXSDA.h"
#include "SdaSamples.h"

namespace {

using sdabench::makeSample;

// Times the distance-correlation and entropy checkers with Google Benchmark. Each benchmark builds
// its sample and sets up the threads before the timed loop, calls the checker inside it, and
// cleans the setup up afterwards. Files are written after the loop, so their cost isn't measured,
// and only by the runs with a thread argument of 0. They all go through this helper, which does
// nothing when the environment variable is unset.
void save(const std::string& name, const std::vector<double>& v) {
  if (const char* dir = std::getenv("ANVIL_BENCH_SDA_DIR")) sdabench::writeDoubles(std::string(dir) + "/" + name, v);
}

// Correlations of every input with the output and their 100-permutation p-values.
void BM_DistanceCorrelation(benchmark::State& state) {
  // The positions of these ranges must match the order in distanceArgs and in ArgNames: function,
  // n, threads, seed.
  const int function = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
  const int threads = static_cast<int>(state.range(2)), seed = static_cast<int>(state.range(3));
  sdabench::Sample s = makeSample(function, n, static_cast<unsigned>(seed));
  QXParallelizationSetup* setup = QXSDASetupParallelization(threads);
  // Strides count bytes, 8 for one double. With function 0 there are 4 inputs, so the next point
  // of X lies 32 bytes on and the next input 8.
  int shapeX[2] = {n, s.d}, stridesX[2] = {s.d * 8, 8}, shapeY[2] = {n, 1}, stridesY[2] = {8, 8};
  int shape[2] = {0, 0}, strides[2] = {s.d * 8, 8};
  std::vector<double> r(static_cast<std::size_t>(s.d)), p(static_cast<std::size_t>(s.d));
  for (auto _ : state) {
    QXSDADistanceCorrelationChecker* c =
        QXSDACheckerDistanceCorrelationNew(2, shapeX, s.x.data(), stridesX, 2, shapeY, s.y.data(), stridesY, 0, nullptr,
                                           nullptr, nullptr, nullptr, shape, nullptr);
    // The order matters: a null checker stops the chain before Calc, and PValue receives the
    // correlations that Calc has put in r.
    if (!c || !QXSDACheckerDistanceCorrelationCalc(c, shape, r.data(), strides, nullptr, 0, nullptr) ||
        !QXSDACheckerDistanceCorrelationPValue(c, 100, shape, r.data(), strides, shape, p.data(), strides, nullptr,
                                               nullptr)) {
      state.SkipWithError("checker failed");
      break;
    }
    // Freed within the loop, so an iteration covers construction, correlations, 100 permutations
    // and release.
    QXSDACheckerDistanceCorrelationFree(c);
  }
  QXSDACleanupParallelization(setup);
  // The tag carries no thread count, so a one-thread run would write to the same names; only one
  // of the two saves.
  if (threads == 0) {
    const std::string tag = std::to_string(function) + "_" + std::to_string(n) + "_" + std::to_string(seed);
    save("x_" + tag + ".f64", s.x);
    save("y_" + tag + ".f64", s.y);
    save("r_" + tag + ".f64", r);
    save("p_" + tag + ".f64", p);
  }
}

// The mutual information, entropies and score of 10^6 points in 32 x 32 bins.
void BM_Entropy(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  const std::vector<double> pair = sdabench::makeEntropySample(n);
  // The sample holds 2n values, x in the first half and y in the second.
  const std::vector<double> x(pair.begin(), pair.begin() + n), y(pair.begin() + n, pair.end());
  QXParallelizationSetup* setup = QXSDASetupParallelization(threads);
  std::vector<double> out(4);
  for (auto _ : state) {
    if (!QXSDACheckerEntropy(n, 32, x.data(), 8, 32, y.data(), 8, &out[0], &out[1], &out[2], &out[3], nullptr)) {
      state.SkipWithError("entropy failed");
      break;
    }
  }
  QXSDACleanupParallelization(setup);
  if (threads == 0) {
    save("mi_x.f64", x);
    save("mi_y.f64", y);
    save("mi_out.f64", out);
  }
}

// Gives 2 x 3 x 2 = 12 runs, all with seed 1; a thread count of 0 means all threads.
void distanceArgs(benchmark::internal::Benchmark* b) {
  for (int function : {0, 1})
    for (int n : {1000, 5000, 10000})
      for (int threads : {1, 0}) b->Args({function, n, threads, 1});
}

}  // namespace

// Wall time is what counts here, since the CPU time of the main thread would leave out work done
// on other threads.
BENCHMARK(BM_DistanceCorrelation)
    ->ArgNames({"function", "n", "threads", "seed"})
    ->Apply(distanceArgs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// 5 * 10^4 points on all threads, several minutes a run: one run.
BENCHMARK(BM_DistanceCorrelation)
    ->ArgNames({"function", "n", "threads", "seed"})
    ->Args({0, 50000, 0, 1})
    ->Args({1, 50000, 0, 1})
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Entropy)
    ->ArgNames({"n", "threads"})
    ->Args({1000000, 1})
    ->Args({1000000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();

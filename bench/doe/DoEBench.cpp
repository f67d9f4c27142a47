// Time of the discrepancy of uniform random designs of n = 100, 1000, 10000 points in
// d = 2, 5, 10 (mode normal, default accuracy: exhaustive where its rule allows it,
// heuristic elsewhere), and of the minimax, phi-p (p = 2) and potential measures at
// n = 10000. Each benchmark reports the measured value as the counter "value".
// With ANVIL_BENCH_DOE_POINTS=<folder> every design is also written there as
// points_<n>_<d>.f64 (n x d doubles, row-major, native byte order), so that another
// implementation can be run on the same points (scripts/bench-doe.sh).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "anvil/doe/Measures.h"
#include "anvil/doe/discrepancy/Discrepancy.h"

using namespace qv::k4core::qxdoe;

namespace {

const std::vector<double>& design(int64_t n, int64_t d) {
  static std::map<std::pair<int64_t, int64_t>, std::vector<double>> designs;
  auto& x = designs[{n, d}];
  if (x.empty()) {
    std::mt19937_64 engine(static_cast<uint64_t>(n * 100 + d));
    std::uniform_real_distribution<double> u(0.0, 1.0);
    x.resize(static_cast<std::size_t>(n * d));
    for (double& v : x) v = u(engine);
    if (const char* folder = std::getenv("ANVIL_BENCH_DOE_POINTS")) {
      const std::string path = std::string(folder) + "/points_" + std::to_string(n) + "_" + std::to_string(d) + ".f64";
      if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(x.data(), sizeof(double), x.size(), f);
        std::fclose(f);
      }
    }
  }
  return x;
}

void BM_Discrepancy(benchmark::State& state) {
  const int64_t n = state.range(0), d = state.range(1);
  const std::vector<double>& x = design(n, d);
  const std::vector<double> lower(static_cast<std::size_t>(d), 0.0), upper(static_cast<std::size_t>(d), 1.0);
  const DesignMatrix m{x.data(), static_cast<uint64_t>(n), static_cast<uint64_t>(d), static_cast<uint64_t>(d)};
  double value = 0;
  for (auto _ : state) {
    value =
        DiscrepancyMeasure::evaluate(lower, upper, m, DiscrepancyMeasure::Normal, DiscrepancyMeasure::Default).value;
    benchmark::DoNotOptimize(value);
  }
  state.counters["value"] = value;
}

void BM_Measure(benchmark::State& state) {
  const int64_t n = state.range(0), d = state.range(1);
  const auto which = static_cast<PairMeasure>(state.range(2));
  const std::vector<double>& x = design(n, d);
  const ByteStridedMatrix m{x.data(), static_cast<uint64_t>(d) * 8, 8};
  double value = 0;
  for (auto _ : state) {
    value = evaluatePairMeasure(which, 2.0, static_cast<uint64_t>(d), nullptr, static_cast<uint64_t>(n), m, 0,
                                ByteStridedMatrix(), false);
    benchmark::DoNotOptimize(value);
  }
  state.counters["value"] = value;
}

}  // namespace

BENCHMARK(BM_Discrepancy)
    ->ArgNames({"n", "d"})
    ->ArgsProduct({{100, 1000, 10000}, {2, 5, 10}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// measure: 0 minimax inter-point, 1 phi-p with p = 2, 2 potential
BENCHMARK(BM_Measure)
    ->ArgNames({"n", "d", "measure"})
    ->ArgsProduct({{10000}, {2, 5, 10}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();

// Time to generate n = 10^6 points in d = 10 with the Sobol and Halton sequences and the
// Latin hypercube (batch generation through the techniques, duplicate checks included).
// With ANVIL_BENCH_DOE_POINTS=<folder> each design is also written there as
// <technique>_<n>_<d>.f64 (n x d doubles, row-major, native byte order), so that another
// implementation's output can be measured beside it (scripts/bench-doe-sequences.sh).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "anvil/doe/techniques/HaltonFaure.h"
#include "anvil/doe/techniques/LatinHypercube.h"
#include "anvil/doe/techniques/SobolDoe.h"

using namespace qv::k4core::qxdoe;

namespace {

template <class T>
void generate(benchmark::State& state, const char* name) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const auto d = static_cast<std::size_t>(state.range(1));
  PointsPtr last;
  for (auto _ : state) {
    T technique;
    technique.setOption("/QXDOE/Seed", "1");
    technique.setBounds(BoxDefinition(d, {0.0, 1.0}));
    technique.setSampleSize(n);
    last = technique.generate();
    benchmark::DoNotOptimize(last->data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
  if (const char* folder = std::getenv("ANVIL_BENCH_DOE_POINTS")) {
    const std::string path =
        std::string(folder) + "/" + name + "_" + std::to_string(n) + "_" + std::to_string(d) + ".f64";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      for (const Point& p : *last) std::fwrite(p.data(), sizeof(double), p.size(), f);
      std::fclose(f);
    }
  }
}

void BM_Sobol(benchmark::State& state) { generate<SobolDoe>(state, "sobol"); }
void BM_Halton(benchmark::State& state) { generate<HaltonDoe>(state, "halton"); }
void BM_LatinHypercube(benchmark::State& state) { generate<LHSDoe>(state, "lhs"); }

BENCHMARK(BM_Sobol)->ArgNames({"n", "d"})->Args({1000000, 10})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Halton)->ArgNames({"n", "d"})->Args({1000000, 10})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatinHypercube)->ArgNames({"n", "d"})->Args({1000000, 10})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

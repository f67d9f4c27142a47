// Time to generate n = 10^6 points in d = 10 with the Sobol and Halton sequences and the
// Latin hypercube, two ways: through the techniques (batch generation, duplicate checks
// included), and end to end through the C functions as a caller does (a generator with
// its options, QXDoEGeneratorAPIBatch, QXDoESampleRead into the caller's own fresh
// buffer, the releases; the buffer from plain malloc, and as NumPy makes its arrays),
// beside the floor of the C rows (the same fresh buffer written once by memset). With
// ANVIL_BENCH_DOE_POINTS=<folder> each design is also written
// there as <technique>_<n>_<d>.f64 (n x d doubles, row-major, native byte order), so that
// another implementation's output can be measured beside it
// (scripts/bench-doe-sequences.sh).

#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anvil/QXDoE.h"
#include "anvil/doe/techniques/HaltonFaure.h"
#include "anvil/doe/techniques/LatinHypercube.h"
#include "anvil/doe/techniques/SobolDoe.h"

using namespace qv::k4core::qxdoe;

namespace {

void writeDesign(const char* name, uint64_t n, uint64_t d, const double* values) {
  const char* folder = std::getenv("ANVIL_BENCH_DOE_POINTS");
  if (!folder) return;
  const std::string path =
      std::string(folder) + "/" + name + "_" + std::to_string(n) + "_" + std::to_string(d) + ".f64";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(values, sizeof(double), static_cast<std::size_t>(n * d), f);
    std::fclose(f);
  }
}

template <class T>
void generate(benchmark::State& state, const char* name) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const auto d = static_cast<std::size_t>(state.range(1));
  PointTablePtr last;
  for (auto _ : state) {
    T technique;
    technique.setOption("/QXDOE/Seed", "1");
    technique.setBounds(BoxDefinition(d, {0.0, 1.0}));
    technique.setSampleSize(n);
    last = technique.generate();
    benchmark::DoNotOptimize(last->data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
  writeDesign(name, last->rows(), last->dimension(), last->data());
}

// The caller's buffer: plain malloc, or as NumPy makes a large array's (malloc, then huge
// pages asked for the whole 2 MB pages inside it; /proc/self/smaps shows a filled array of
// 80 MB on AnonHugePages).
struct CallerBuffer {
  double* values;
  CallerBuffer(std::size_t count, bool hugePages) : values(static_cast<double*>(std::malloc(count * sizeof(double)))) {
    const std::size_t bytes = count * sizeof(double), huge = std::size_t(2) << 20;
    if (!hugePages || !values || bytes < (std::size_t(4) << 20)) return;
    const auto start = (reinterpret_cast<std::uintptr_t>(values) + huge - 1) & ~(huge - 1);
    const auto stop = (reinterpret_cast<std::uintptr_t>(values) + bytes) & ~(huge - 1);
    if (stop > start) madvise(reinterpret_cast<void*>(start), stop - start, MADV_HUGEPAGE);
  }
  ~CallerBuffer() { std::free(values); }
  CallerBuffer(const CallerBuffer&) = delete;
  CallerBuffer& operator=(const CallerBuffer&) = delete;
};

// The whole path of a caller: every iteration makes its generator and its own buffer.
void generateThroughC(benchmark::State& state, const char* technique, const char* name, bool hugePages = false) {
  const auto n = static_cast<uint64_t>(state.range(0));
  const auto d = static_cast<uint64_t>(state.range(1));
  const std::vector<double> lower(d, 0.0), upper(d, 1.0);
  const QXDoEBounds box = {lower.data(), 1, upper.data(), 1};
  std::unique_ptr<CallerBuffer> last;
  for (auto _ : state) {
    QXDoEGeneratorAPI* generator = QXDoEGeneratorAPINew(nullptr, nullptr);
    QXOptionsManagerImpl* options = nullptr;
    QXDoEGeneratorAPIGetOptionsManager(generator, &options);
    QXOptionsManagerSetOption(options, "QXDOE/Technique", technique);
    QXOptionsManagerSetOption(options, "QXDOE/Deterministic", "true");
    QXOptionsManagerSetOption(options, "QXDOE/Seed", "1");
    QXDoESampleAPI* sample = QXDoEGeneratorAPIBatch(generator, n, d, &box, 0, nullptr, 0, 0, 0, nullptr, 0, 0, nullptr);
    std::unique_ptr<CallerBuffer> points(new CallerBuffer(static_cast<std::size_t>(n * d), hugePages));
    uint64_t count = n;
    if (!sample || !QXDoESampleRead(sample, 0, &count, points->values, d, 1, nullptr) || count != n) {
      state.SkipWithError("the generation failed");
      QXDoESampleRelease(sample);
      QXDoEGeneratorAPIFree(generator);
      return;
    }
    benchmark::DoNotOptimize(points->values);
    QXDoESampleRelease(sample);
    QXDoEGeneratorAPIFree(generator);
    last = std::move(points);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
  if (last) writeDesign(name, n, d, last->values);
}

// The floor of the C rows: a caller's fresh buffer of n x d doubles with huge pages asked
// for (as the library asks for them on a packed destination, and as NumPy makes its
// arrays), written once by memset: its page faults, the kernel's zeroing of the fresh
// pages, one pass of stores, and the release.
void BM_FreshBufferFill(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0) * state.range(1));
  std::unique_ptr<CallerBuffer> last;
  for (auto _ : state) {
    std::unique_ptr<CallerBuffer> points(new CallerBuffer(count, true));
    std::memset(points->values, 0x3f, count * sizeof(double));
    benchmark::DoNotOptimize(points->values);
    last = std::move(points);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Sobol(benchmark::State& state) { generate<SobolDoe>(state, "sobol"); }
void BM_Halton(benchmark::State& state) { generate<HaltonDoe>(state, "halton"); }
void BM_LatinHypercube(benchmark::State& state) { generate<LHSDoe>(state, "lhs"); }
void BM_SobolC(benchmark::State& state) { generateThroughC(state, "SobolSeq", "sobol_c"); }
void BM_HaltonC(benchmark::State& state) { generateThroughC(state, "HaltonSeq", "halton_c"); }
void BM_LatinHypercubeC(benchmark::State& state) { generateThroughC(state, "LHS", "lhs_c"); }
void BM_SobolCHuge(benchmark::State& state) { generateThroughC(state, "SobolSeq", "sobol_c", true); }
void BM_HaltonCHuge(benchmark::State& state) { generateThroughC(state, "HaltonSeq", "halton_c", true); }

BENCHMARK(BM_Sobol)->ArgNames({"n", "d"})->Args({1000000, 10})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Halton)->ArgNames({"n", "d"})->Args({1000000, 10})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatinHypercube)->ArgNames({"n", "d"})->Args({1000000, 10})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SobolC)->ArgNames({"n", "d"})->Args({1000000, 10})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HaltonC)->ArgNames({"n", "d"})->Args({1000000, 10})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LatinHypercubeC)->ArgNames({"n", "d"})->Args({1000000, 10})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SobolCHuge)->ArgNames({"n", "d"})->Args({1000000, 10})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HaltonCHuge)->ArgNames({"n", "d"})->Args({1000000, 10})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FreshBufferFill)->ArgNames({"n", "d"})->Args({1000000, 10})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

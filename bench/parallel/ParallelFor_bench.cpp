// Per-loop overhead and memory-bound throughput of the pool's parallelFor, against an
// OpenMP parallel for of the same loop, at 1, 4 and all threads.

#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/parallel/Topology.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <vector>

namespace {

namespace par = qv::toolbox::parallel;

int threadsOf(const benchmark::State& state) {
  const int64_t t = state.range(0);
  return t > 0 ? static_cast<int>(t) : par::processorCount();
}

// Empty loops: one chunk per thread, nothing to do inside.
void BM_EmptyParallelFor(benchmark::State& state) {
  const int threads = threadsOf(state);
  par::setMaxThreads(threads);
  const par::ParForPlan plan{1, par::Static, true};
  std::vector<int64_t> sink(static_cast<size_t>(threads) * 8, 0);
  const par::RangeBody body = [&](int64_t b, int64_t) { benchmark::DoNotOptimize(sink[static_cast<size_t>(b) * 8]); };
  for (auto _ : state) par::parallelFor(threads, body, plan);
  state.counters["threads"] = threads;
}

void BM_EmptyOmpFor(benchmark::State& state) {
  const int threads = threadsOf(state);
  std::vector<int64_t> sink(static_cast<size_t>(threads) * 8, 0);
  for (auto _ : state) {
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int i = 0; i < threads; ++i) benchmark::DoNotOptimize(sink[static_cast<size_t>(i) * 8]);
  }
  state.counters["threads"] = threads;
}

// A triad over arrays far larger than the caches.
constexpr int64_t kTriadSize = int64_t(1) << 24;

struct TriadData {
  std::vector<double> a, b, c;
  TriadData() : a(kTriadSize), b(kTriadSize, 1.0), c(kTriadSize, 2.0) {}
};

TriadData& triadData() {
  static TriadData data;
  return data;
}

void setTriadCounters(benchmark::State& state, int threads) {
  state.counters["threads"] = threads;
  state.SetBytesProcessed(int64_t(state.iterations()) * kTriadSize * 3 * int64_t(sizeof(double)));
}

void BM_TriadParallelFor(benchmark::State& state) {
  const int threads = threadsOf(state);
  par::setMaxThreads(threads);
  TriadData& d = triadData();
  double* a = d.a.data();
  const double* b = d.b.data();
  const double* c = d.c.data();
  const par::ParForPlan plan = par::planStaticParFor(kTriadSize, 4);
  const par::RangeBody body = [&](int64_t lo, int64_t hi) {
    for (int64_t i = lo; i < hi; ++i) a[i] = b[i] + 3.0 * c[i];
  };
  for (auto _ : state) {
    par::parallelFor(kTriadSize, body, plan);
    benchmark::ClobberMemory();
  }
  setTriadCounters(state, threads);
}

void BM_TriadOmpFor(benchmark::State& state) {
  const int threads = threadsOf(state);
  TriadData& d = triadData();
  double* a = d.a.data();
  const double* b = d.b.data();
  const double* c = d.c.data();
  for (auto _ : state) {
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int64_t i = 0; i < kTriadSize; ++i) a[i] = b[i] + 3.0 * c[i];
    benchmark::ClobberMemory();
  }
  setTriadCounters(state, threads);
}

// 0 stands for all processors.
#define ANVIL_THREAD_ARGS ->Arg(1)->Arg(4)->Arg(0)->UseRealTime()

BENCHMARK(BM_EmptyParallelFor) ANVIL_THREAD_ARGS;
BENCHMARK(BM_EmptyOmpFor) ANVIL_THREAD_ARGS;
BENCHMARK(BM_TriadParallelFor) ANVIL_THREAD_ARGS;
BENCHMARK(BM_TriadOmpFor) ANVIL_THREAD_ARGS;

}  // namespace

BENCHMARK_MAIN();

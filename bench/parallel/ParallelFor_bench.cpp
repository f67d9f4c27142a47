// Per-loop overhead and memory-bound throughput of the pool's parallelFor, against an
// OpenMP parallel for of the same loop, at 1, 4 and all threads; the worst latency of
// small loops that reach workers as they fall asleep; and the per-loop overhead when the
// whole process may use one processor only.

#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/parallel/Topology.h"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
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

using Clock = std::chrono::steady_clock;

void busyWait(std::chrono::nanoseconds d) {
  const auto until = Clock::now() + d;
  while (Clock::now() < until) {
  }
}

// Small loops, each sent to the workers after a pause of 80 to 120 microseconds: about
// the time an idle worker polls before it goes to sleep, so that loops keep arriving
// while workers fall asleep. A lost wake-up shows as a worst latency of a second; the
// counters give the worst and the mean latency in microseconds.
void BM_SmallLoopWorstLatency(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  par::setMaxThreads(threads);
  const par::ParForPlan plan{1, par::Chunked, true};
  std::vector<int64_t> sink(static_cast<size_t>(threads + 1) * 8, 0);
  const par::RangeBody body = [&](int64_t b, int64_t) { benchmark::DoNotOptimize(sink[static_cast<size_t>(b) * 8]); };
  uint32_t seed = 12345;
  double worst = 0.0, total = 0.0;
  for (auto _ : state) {
    seed = seed * 1664525u + 1013904223u;
    busyWait(std::chrono::microseconds(80 + (seed >> 16) % 41));
    const auto start = Clock::now();
    par::parallelFor(threads + 1, body, plan);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    worst = std::max(worst, seconds);
    total += seconds;
  }
  state.counters["threads"] = threads;
  state.counters["worst_us"] = worst * 1e6;
  state.counters["mean_us"] = state.iterations() ? total * 1e6 / static_cast<double>(state.iterations()) : 0.0;
}

// Restricts every thread of the process to the processor the caller runs on, and puts
// the previous masks back afterwards; threads started meanwhile inherit the one
// processor.
class OneProcessor {
 public:
  OneProcessor() {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(std::max(sched_getcpu(), 0), &one);
    for (pid_t tid : threadIds()) {
      cpu_set_t mask;
      if (sched_getaffinity(tid, sizeof(mask), &mask) != 0) continue;
      saved_.emplace_back(tid, mask);
      sched_setaffinity(tid, sizeof(one), &one);
    }
  }
  ~OneProcessor() {
    for (const auto& s : saved_) sched_setaffinity(s.first, sizeof(s.second), &s.second);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  static std::vector<pid_t> threadIds() {
    std::vector<pid_t> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
      while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') ids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
      }
      closedir(dir);
    }
    return ids;
  }
  std::vector<std::pair<pid_t, cpu_set_t>> saved_;
};

// An empty loop of one task, which a worker runs while the caller waits, with the caller
// and every worker on the same processor: the caller must give way to the worker at once.
void BM_EmptyParallelForOneProcessor(benchmark::State& state) {
  par::setMaxThreads(static_cast<int>(state.range(0)));
  OneProcessor pin;
  const par::ParForPlan plan{1, par::Static, true};
  int64_t sink = 0;
  const par::RangeBody body = [&](int64_t b, int64_t) { benchmark::DoNotOptimize(sink += b); };
  for (auto _ : state) par::parallelFor(1, body, plan);
  state.counters["threads"] = static_cast<double>(state.range(0));
}

void BM_EmptyOmpForOneProcessor(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  OneProcessor pin;
  int64_t sink = 0;
  for (auto _ : state) {
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int i = 0; i < threads; ++i) benchmark::DoNotOptimize(sink + i);
  }
  state.counters["threads"] = threads;
}

// 0 stands for all processors.
#define ANVIL_THREAD_ARGS ->Arg(1)->Arg(4)->Arg(0)->UseRealTime()

BENCHMARK(BM_EmptyParallelFor) ANVIL_THREAD_ARGS;
BENCHMARK(BM_EmptyOmpFor) ANVIL_THREAD_ARGS;
BENCHMARK(BM_TriadParallelFor) ANVIL_THREAD_ARGS;
BENCHMARK(BM_TriadOmpFor) ANVIL_THREAD_ARGS;
BENCHMARK(BM_SmallLoopWorstLatency)->Arg(1)->Arg(2)->Iterations(20000)->UseManualTime();
BENCHMARK(BM_EmptyParallelForOneProcessor)->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(BM_EmptyOmpForOneProcessor)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

#include "linalg/ParallelLoop.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cpuid.h>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

namespace {

// Overhead of a parallel run, in element operations: a fixed part and a part per
// participating thread and chunk.
constexpr int64_t kPenalty1 = 20000;
constexpr int64_t kPenalty2 = 2000;

std::atomic<int> gThreadsOverride{0};
thread_local bool tInsideLoop = false;

int hardwareThreads() {
  static const int n = [] {
    if (const char* s = std::getenv("OMP_NUM_THREADS")) {
      char* end = nullptr;
      const long v = std::strtol(s, &end, 10);
      if (end != s && v > 0) return static_cast<int>(std::min<long>(v, 1024));
    }
    const unsigned h = std::thread::hardware_concurrency();
    return h ? static_cast<int>(h) : 1;
  }();
  return n;
}

}  // namespace

int threadsNumber() {
  const int o = gThreadsOverride.load();
  return o > 0 ? o : hardwareThreads();
}

void setThreadsNumber(int threads) { gThreadsOverride.store(threads > 0 ? threads : 0); }

namespace {
// Cache size in bytes from the processor's extended cache description (KiB at `shift`).
int cpuidCacheBytes(unsigned leaf, unsigned shift, int fallback) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0x80000000u, &a, &b, &c, &d) && a >= leaf && __get_cpuid(leaf, &a, &b, &c, &d)) {
    const unsigned kib = c >> shift;
    if (kib) return static_cast<int>(kib * 1024);
  }
  return fallback;
}
}  // namespace

int l1CacheSize() {
  static const int v = cpuidCacheBytes(0x80000005u, 24, 32768);
  return v;
}

int l2CacheSize() {
  static const int v = cpuidCacheBytes(0x80000006u, 16, 262144);
  return v;
}

bool avxSupported() {
  static const bool v = __builtin_cpu_supports("avx");
  return v;
}

LoopPlan planStatic(int64_t n, int64_t cost) {
  LoopPlan p;
  if (n < 1) return p;
  if (cost <= 0) {
    p.chunk = 1;
    p.parallel = n > 1 && threadsNumber() > 1;
    return p;
  }
  const int64_t t = threadsNumber();
  if (n <= 1 || t <= 1) return p;
  auto gain = [&](int64_t d) {
    const int64_t chunk = (n + d - 1) / d;
    const double g = static_cast<double>(cost) * static_cast<double>(n - chunk) -
                     std::floor((static_cast<double>(std::min(d, t)) * kPenalty2 + kPenalty1) * d + 0.5);
    return g;
  };
  int64_t d = t + t / 2;
  double g = gain(d);
  while (d > 1) {
    const double g2 = gain(d - 1);
    if (g2 <= g) break;
    --d;
    g = g2;
  }
  if (d > 1 && g >= 0) {
    p.parallel = true;
    p.chunk = (n + d - 1) / d;
  }
  return p;
}

LoopPlan planGuided(int64_t n, int64_t cost) {
  LoopPlan p = planStatic(n, cost);
  if (p.parallel) {
    p.guided = true;
    p.chunk = std::max<int64_t>(1, n / (2 * threadsNumber()));
  }
  return p;
}

void parallelFor(int64_t n, const std::function<void(int64_t, int64_t)>& body, const LoopPlan& plan) {
  if (n <= 0) return;
  const int t = threadsNumber();
  if (!plan.parallel || t <= 1 || tInsideLoop || plan.chunk >= n) {
    body(0, n);
    return;
  }
  // Chunk boundaries are fixed before any thread starts.
  std::vector<int64_t> starts;
  if (plan.guided) {
    int64_t b = 0;
    int64_t remaining = n;
    while (b < n) {
      const int64_t c = std::max<int64_t>(1, std::min(remaining, std::max(remaining / (2 * t), int64_t(1))));
      starts.push_back(b);
      b += c;
      remaining -= c;
    }
  } else {
    for (int64_t b = 0; b < n; b += plan.chunk) starts.push_back(b);
  }
  starts.push_back(n);
  const int64_t chunks = static_cast<int64_t>(starts.size()) - 1;
  std::atomic<int64_t> next{0};
  std::mutex errorMutex;
  std::exception_ptr firstError;
  auto worker = [&] {
    tInsideLoop = true;
    for (;;) {
      const int64_t c = next.fetch_add(1);
      if (c >= chunks) break;
      try {
        body(starts[c], starts[c + 1]);
      } catch (...) {
        std::lock_guard<std::mutex> lock(errorMutex);
        if (!firstError) firstError = std::current_exception();
      }
    }
    tInsideLoop = false;
  };
  const int64_t helpers = std::min<int64_t>(t, chunks) - 1;
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(helpers));
  try {
    for (int64_t i = 0; i < helpers; ++i) threads.emplace_back(worker);
  } catch (...) {
    // Too few threads: the calling thread takes the remaining chunks.
  }
  worker();
  for (auto& th : threads) th.join();
  if (firstError) std::rethrow_exception(firstError);
}

void runTiles(int64_t rows, int64_t cols, int64_t T,
              const std::function<void(int64_t, int64_t, int64_t, int64_t)>& body) {
  if (rows <= 0 || cols <= 0) return;
  const int64_t tr = (rows + T - 1) / T, tc = (cols + T - 1) / T;
  parallelFor(
      tr * tc,
      [&](int64_t b, int64_t e) {
        for (int64_t t = b; t < e; ++t) {
          const int64_t r0 = (t / tc) * T, c0 = (t % tc) * T;
          body(r0, std::min(rows, r0 + T), c0, std::min(cols, c0 + T));
        }
      },
      planStatic(tr * tc, T * T));
}

int64_t tileEdge(int64_t q) {
  const int64_t l = l1CacheSize() / q;
  const int64_t s = static_cast<int64_t>(std::sqrt(static_cast<double>(l)));
  return 8 * std::max<int64_t>(1, s);
}

int64_t defaultParts() { return std::max<int64_t>(2 * threadsNumber(), 32); }

int64_t rowChunkSize(int64_t n, int64_t costPerRow, int64_t parts, bool withSerialTest) {
  if (n < 1) return 0;
  if (withSerialTest && costPerRow >= 1 && !planStatic(n, costPerRow).parallel) return n;
  int64_t c = (n + parts - 1) / parts;
  int64_t b = 8;
  if (costPerRow > 0) b = std::min<int64_t>(n, 8 * std::max<int64_t>(1, (l1CacheSize() / 64) / costPerRow));
  c = (c + b - 1) / b * b;
  return n < c + c / 2 ? n : c;
}

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv

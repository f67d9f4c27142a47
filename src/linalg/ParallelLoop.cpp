#include "linalg/ParallelLoop.h"

#include "toolbox/parallel/Topology.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <cmath>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

namespace pool = ::qv::toolbox::parallel;

int threadsNumber() { return pool::defaultThreadsNumber(); }
int l1CacheSize() { return pool::l1CacheSize(); }
int l2CacheSize() { return pool::l2CacheSize(); }
bool avxSupported() { return pool::hasAvx(); }

bool avx512Supported() {
  static const bool supported = [] {
    if (!avxSupported() || !__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512vl")) return false;
    // The operating system saves the vector, upper-half and mask register state.
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    (void)hi;
    return (lo & 0xE6u) == 0xE6u;
  }();
  return supported;
}

void setThreadsNumber(int threads) { pool::setMaxThreads(threads > 0 ? threads : -1); }

LoopPlan planStatic(int64_t n, int64_t cost) { return pool::planStaticParFor(n, cost, 0); }
LoopPlan planGuided(int64_t n, int64_t cost) { return pool::planGuidedParFor(n, cost, 0); }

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

namespace {

// The calling worker's ordinal, looked up once per thread and pool size: the pool's lookup
// walks the worker list under a lock that every worker of a job would otherwise take at
// once. A worker that finds its range taken looks its ordinal up again next time, in case
// the active workers changed (a worker parked meanwhile); a stale ordinal only changes
// which range a worker prefers, never which ranges run.
struct CachedOrdinal {
  int64_t threads = 0, ordinal = 0;
};
thread_local CachedOrdinal tlsOrdinal;

int64_t cachedWorkerOrdinal(int64_t threads) {
  if (tlsOrdinal.threads != threads) {
    tlsOrdinal.ordinal = pool::currentWorkerOrdinal();
    tlsOrdinal.threads = threads;
  }
  return tlsOrdinal.ordinal;
}

}  // namespace

void parallelForStable(int64_t n, const std::function<void(int64_t, int64_t)>& body, const LoopPlan& plan) {
  if (n <= 0) return;
  const int64_t threads = pool::maxThreads();
  if (plan.schedule == pool::Serial || threads < 2 || n < 2) {
    body(0, n);
    return;
  }
  // Range c is [c n / ranges, (c + 1) n / ranges): their lengths differ by at most one.
  const int64_t ranges = std::min(n, threads);
  // One cache line per range's flag: each worker takes its own without contention.
  struct alignas(64) Flag {
    std::atomic<bool> taken{false};
  };
  Flag local[32];
  std::unique_ptr<Flag[]> more(ranges > 32 ? new Flag[static_cast<std::size_t>(ranges)] : nullptr);
  Flag* flags = more ? more.get() : local;
  parallelFor(
      ranges,
      [&](int64_t b, int64_t e) {
        for (int64_t task = b; task < e; ++task) {
          // The worker's own range when still free, else the next free one.
          const int64_t own = cachedWorkerOrdinal(threads) % ranges;
          int64_t c = own;
          while (flags[c].taken.exchange(true, std::memory_order_acq_rel)) c = (c + 1) % ranges;
          if (c != own) tlsOrdinal.threads = 0;
          body(c * n / ranges, (c + 1) * n / ranges);
        }
      },
      LoopPlan{1, pool::Static, plan.sameDomain});
}

void parallelForDealt(int64_t n, const std::function<void(int64_t)>& body, const LoopPlan& plan) {
  if (n <= 0) return;
  const int64_t bins = std::min<int64_t>(n, pool::maxThreads());
  if (plan.schedule == pool::Serial || bins < 2) {
    for (int64_t t = 0; t < n; ++t) body(t);
    return;
  }
  parallelForStable(
      bins,
      [&](int64_t b, int64_t e) {
        for (int64_t bin = b; bin < e; ++bin)
          for (int64_t base = 0; base < n; base += 2 * bins) {
            if (base + bin < n) body(base + bin);
            if (base + 2 * bins - 1 - bin < n) body(base + 2 * bins - 1 - bin);
          }
      },
      plan);
}

int64_t tileEdge(int64_t q) {
  const int64_t l = l1CacheSize() / q;
  const int64_t s = static_cast<int64_t>(std::sqrt(static_cast<double>(l)));
  return 8 * std::max<int64_t>(1, s);
}

int64_t defaultParts() { return std::max<int64_t>(2 * threadsNumber(), 32); }

int64_t rowChunkSize(int64_t n, int64_t costPerRow, int64_t parts, bool withSerialTest) {
  if (n < 1) return 0;
  if (withSerialTest && costPerRow >= 1 && planStatic(n, costPerRow).schedule == pool::Serial) return n;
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

// Loop planners: whether a loop is worth splitting, and into what chunks.

#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/parallel/Topology.h"
#include "toolbox/parallel/ThreadPool.h"

#include <algorithm>
#include <cmath>

namespace qv {
namespace toolbox {
namespace parallel {

using details::ceilDiv;

namespace {

// The work saved by running d chunks at once at T threads, minus their penalty.
struct Weigher {
  int64_t n;
  int64_t cost;
  int32_t threads;
  double base;
  double perThread;

  // Each chunk costs the base plus a share per thread in use, capped at the thread count: 6 chunks
  // on 4 threads with base 100 and 10 per thread give 6 * 140 = 840.
  int64_t penalty(int64_t d) const {
    const int32_t used = static_cast<int32_t>(std::min<int64_t>(d, threads));
    return static_cast<int64_t>(static_cast<double>(d) * (base + perThread * used) + 0.5);
  }
  // Time saved is the work outside the longest chunk: 100 iterations in 4 chunks save 75 times the
  // cost, less the penalty.
  int64_t gain(int64_t d) const { return cost * (n - ceilDiv(n, d)) - penalty(d); }
};

ParForPlan serialPlan() { return ParForPlan{0, Serial, true}; }

// Steps shared by the static and guided planners; the grain is ceil(n / d).
ParForPlan planEqualChunks(int64_t n, int64_t cost, int32_t placement, int32_t schedule) {
  // Without a positive cost there is nothing to weigh, so the pool is not consulted.
  if (cost <= 0 && n >= 1) return ParForPlan{1, schedule, placement == SameDomain};
  details::ThreadPool* pool = details::ThreadPool::instance(false);
  // No pool counts as no threads, which leads to the serial plan.
  const int32_t T = pool ? pool->activeThreads.load() : 0;
  if (n <= 1 || T < 2) return serialPlan();
  const Weigher w{n, cost, T, pool->penaltyBase.load(), pool->penaltyPerThread.load()};
  // Starts at one and a half chunks per thread, 6 for 4 threads, and steps down while one chunk
  // fewer gains strictly more.
  int64_t d = T + T / 2;
  while (d > 1 && w.gain(d - 1) > w.gain(d)) --d;
  if (d >= 2 && w.gain(d) >= 0) return ParForPlan{ceilDiv(n, d), schedule, placement != AnyDomain};
  return serialPlan();
}

}  // namespace

int64_t selectBlockSize(int64_t items, int64_t weight, int64_t blocks) {
  if (items < 1) return 0;
  const int64_t l1 = l1CacheSize();
  // The granularity e is a multiple of 8 unless capped by the item count; a weight of zero or less
  // takes 8 and avoids the division.
  const int64_t e = weight <= 0 ? 8 : std::min<int64_t>(items, 8 * std::max<int64_t>(1, (l1 / 64) / weight));
  const int64_t wanted = blocks < 1 ? items : (items + blocks - 1) / blocks;
  const int64_t L = (wanted + e - 1) / e * e;
  // A remainder under half a block is not split off: with L = 40, 59 items stay one block and 60
  // give blocks of 40.
  return items < L + L / 2 ? items : L;
}

ParForPlan planStaticParFor(int64_t n, int64_t cost, int32_t placement) {
  return planEqualChunks(n, cost, placement, Static);
}

ParForPlan planGuidedParFor(int64_t n, int64_t cost, int32_t placement) {
  ParForPlan plan = planEqualChunks(n, cost, placement, Guided);
  // A cost above 1 keeps e positive, and it divides below; serial plans pass through unchanged.
  if (plan.schedule == Guided && cost > 1) {
    // Smallest first chunk for iterations whose cost grows linearly along the loop.
    const double e = static_cast<double>(cost - 1) / static_cast<double>(n);
    const double x = 8.0 * e * static_cast<double>(cost) * static_cast<double>(plan.grain) + 1.0;
    plan.grain = std::max<int64_t>(1, static_cast<int64_t>((std::sqrt(x) + 0.5) / e + 0.5));
  }
  return plan;
}

ParForPlan planChunkedParFor(int64_t n, int64_t cost, int64_t chunk, int32_t placement) {
  // Only the size of the chunk counts: -5 is taken as 5, and 0 becomes 1.
  const int64_t k = std::max<int64_t>(chunk < 0 ? -chunk : chunk, 1);
  if (cost <= 0 && n >= 1) return ParForPlan{k, Chunked, placement == SameDomain};
  if (n <= 1) return serialPlan();
  details::ThreadPool* pool = details::ThreadPool::instance(false);
  const int32_t T = pool ? pool->activeThreads.load() : 0;
  if (T < 2) return ParForPlan{-k, Chunked, true};
  const Weigher w{n, cost, T, pool->penaltyBase.load(), pool->penaltyPerThread.load()};
  const int64_t m = ceilDiv(n, k);
  const int64_t r = ceilDiv(m, T);
  // The busiest thread runs r chunks: 100 iterations in chunks of 10 on 4 threads make m = 10 and
  // r = 3, saving 70 times the cost.
  const int64_t gain = (n - k * r) * cost;
  // The grain keeps its size but turns negative when the saving does not exceed the penalty, as it
  // does above for fewer than two threads.
  return ParForPlan{gain > w.penalty(m) ? k : -k, Chunked, placement != AnyDomain};
}

}  // namespace parallel
}  // namespace toolbox
}  // namespace qv

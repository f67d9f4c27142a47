#pragma once
// Parallel loop services used by the kernels: planning a loop, running it in chunks
// on worker threads, and the processor's thread count and cache sizes. Every chunk is
// handed to exactly one call of the body, so results never depend on scheduling.

#include <cstdint>
#include <functional>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

struct LoopPlan {
  bool parallel = false;
  bool guided = false;
  int64_t chunk = 0;  // iterations per chunk (first chunk for a guided plan)
};

LoopPlan planStatic(int64_t n, int64_t cost);
LoopPlan planGuided(int64_t n, int64_t cost);

// Runs body on disjoint ranges [begin, end) covering [0, n); rethrows the first
// exception of a body once every range has finished.
void parallelFor(int64_t n, const std::function<void(int64_t, int64_t)>& body, const LoopPlan& plan);

int threadsNumber();
int l1CacheSize();
int l2CacheSize();
bool avxSupported();

// Overrides the worker count (0 restores the default); for tests that compare
// results across thread counts.
void setThreadsNumber(int threads);

// Cuts a rows x cols area into square tiles of edge T numbered row by row and runs
// them on the pool; body gets the tile's row range [r0, r1) and column range [c0, c1).
void runTiles(int64_t rows, int64_t cols, int64_t T,
              const std::function<void(int64_t, int64_t, int64_t, int64_t)>& body);

// Tile edge of the cache tile rule: 8 * max(1, floor(sqrt(L1 / q))).
int64_t tileEdge(int64_t q);

// Row-chunk rule; withSerialTest selects its serial pre-check.
int64_t rowChunkSize(int64_t n, int64_t costPerRow, int64_t parts, bool withSerialTest = true);
// max(2 * threads, 32)
int64_t defaultParts();

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv

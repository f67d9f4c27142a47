#pragma once
// Parallel loop services of the kernels on the library's worker pool: planning a loop,
// running it in chunks, the thread count and cache sizes, and the tile and row-chunk
// rules. Every chunk is handed to exactly one call of the body, so results never depend
// on scheduling.

#include "toolbox/parallel/ThreadJobs.h"

#include <cstdint>
#include <functional>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

using LoopPlan = ::qv::toolbox::parallel::ParForPlan;

LoopPlan planStatic(int64_t n, int64_t cost);
LoopPlan planGuided(int64_t n, int64_t cost);

// Runs body on disjoint ranges [begin, end) covering [0, n); an exception of a body is
// rethrown on the caller once the loop has finished.
using ::qv::toolbox::parallel::parallelFor;

// Like parallelFor for a body whose results do not depend on how [0, n) is cut: unless
// plan is serial, [0, n) is cut into one range per working thread (lengths within one of
// each other) and each worker runs the range of its own ordinal when it is still free, so
// that repeated calls on the same data find each range in the cache of the worker that ran
// it last time.
void parallelForStable(int64_t n, const std::function<void(int64_t, int64_t)>& body, const LoopPlan& plan);

// Runs body(t) for every t in [0, n) on the pool, for items whose costs grow or shrink
// steadily with t (the columns of a triangle): unless plan is serial, the items are dealt
// to one bin per working thread back and forth (bins 0, 1, .., W - 1, then W - 1, .., 0,
// and so on), which evens the bins' costs, and the bins run as the ranges of
// parallelForStable, each on the worker that ran it last time when that one is free. A
// bin runs its items in increasing t.
void parallelForDealt(int64_t n, const std::function<void(int64_t)>& body, const LoopPlan& plan);

// The default worker count (environment or processor count); fixes the chunking rules.
int threadsNumber();
int l1CacheSize();
int l2CacheSize();
bool avxSupported();
// The 512-bit unit with its 32 vector registers (AVX-512F and VL), enabled by the
// operating system.
bool avx512Supported();

// Resizes the worker pool (a value below 1 restores the default); for tests that
// compare results across thread counts.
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

#pragma once
// The memory a dense GP training needs, checked against what the process may still take
// before the training allocates any of it: a request the machine cannot hold is refused
// with a message rather than left to fail (or to be ended by the system) half way.

#include <cstdint>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

// Bytes the process may still take: the memory available on the machine (available
// physical memory and free swap) and, under an address-space limit, no more than the room
// the limit leaves. The largest value when neither is known.
uint64_t availableMemoryBytes();

// Bytes that concurrent starts of a dense hyper-parameter search of n points and m outputs
// hold at once. Each start holds the posteriors its cache keeps (cachedPosteriors of them,
// 0 without a cache) and two more (the one it computes and the one it starts from), each
// the weights and one inverse covariance matrix (one per output where perOutput), and four
// n x n work matrices (the covariance matrix, its factor and the inversion's workspace).
// Saturates at the largest value.
uint64_t denseTrainingBytes(int64_t n, int64_t m, bool perOutput, int64_t cachedPosteriors, int64_t concurrentStarts);

// OutOfMemoryException "Out of memory error: please consider reducing training dataset
// size." when needed exceeds available.
void requireMemory(uint64_t needed, uint64_t available);

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

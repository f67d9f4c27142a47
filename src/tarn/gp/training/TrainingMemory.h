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

// Bytes of the n x n matrices of doubles that concurrent starts of a dense hyper-parameter
// search of n points hold at once: each start keeps the covariance matrix, its factor and
// the inverse for the derivatives. Saturates at the largest value.
uint64_t denseTrainingBytes(int64_t n, int64_t concurrentStarts);

// OutOfMemoryException "Out of memory error: please consider reducing training dataset
// size." when needed exceeds available.
void requireMemory(uint64_t needed, uint64_t available);

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

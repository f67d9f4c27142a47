#pragma once
// Thread count, processor topology and processor queries of the worker pool, and the
// pool's warm-up and shut-down.

#include <cstdint>
#include <vector>

namespace qv {
namespace toolbox {
namespace parallel {

// One processor core: its logical processors within a group of 64.
struct TopologyEntry {
  uint64_t mask = 0;
  uint16_t group = 0;
  uint32_t numaNode = 0;
  uint16_t package = 0;
};

// From "OMP_NUM_THREADS", else the processor count; cached for the process. An invalid
// value throws boost::bad_lexical_cast and caches nothing.
int32_t defaultThreadsNumber();
// Physical cores (cached).
int32_t processorCount();
// Cores reported by the plain core query; 0 when it failed (cached).
int32_t physicalCoreCount();
// One entry per core; empty where the topology cannot be read (not cached).
std::vector<TopologyEntry> processorTopology();

// Cache sizes in bytes and the AVX flag (cached).
int32_t l1CacheSize();
int32_t l2CacheSize();
bool hasAvx();
// The AVX decision from the processor identification, leaf 1 ECX, and the extended
// control register XCR0: the processor has AVX, the operating system has enabled XSAVE
// (OSXSAVE) and saves the SSE and YMM register state.
bool avxEnabled(uint32_t leaf1Ecx, uint64_t xcr0);

// Makes sure the pool exists and runs one OpenMP parallel region: 1 when it ran. The
// region's team is no larger than the number of threads the pool started, nor than the
// address-space limit leaves room for; in a child made by fork() it is one thread.
// Throws when the pool cannot start.
int warmUp();
// Stops the pool for the rest of the process (creating it first if needed).
void shutdown();
// Ends the pool's use when the library is unloaded: detaches, never joins or frees.
void shutdownOnUnload();

}  // namespace parallel
}  // namespace toolbox
}  // namespace qv

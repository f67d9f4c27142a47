#pragma once
// The operating-system calls of the worker pool: thread ids, processor-group affinity
// (logical processors counted in groups of 64) and yielding.

#include "toolbox/parallel/ThreadPool.h"

#include <cstdint>

namespace qv {
namespace toolbox {
namespace parallel {
namespace details {

uint32_t currentThreadId();
uint32_t currentProcessId();
// Restricts the calling thread to the processors of one group; false when refused.
bool setCurrentThreadAffinity(const GroupAffinity& affinity);
// The group of the calling thread's lowest allowed processor and its mask there.
bool currentThreadAffinity(GroupAffinity& affinity);
void yieldThread();

}  // namespace details
}  // namespace parallel
}  // namespace toolbox
}  // namespace qv

// Linux implementation of the pool's operating-system calls.

#include "toolbox/parallel/Platform.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qv {
namespace toolbox {
namespace parallel {
namespace details {

// The kernel's thread number, not the pthread_t handle.
uint32_t currentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

uint32_t currentProcessId() { return static_cast<uint32_t>(::getpid()); }

bool setCurrentThreadAffinity(const GroupAffinity& affinity) {
  // An empty mask would leave the thread no processor, so it is refused before any call.
  if (affinity.mask == 0) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int bit = 0; bit < 64; ++bit) {
    // Group 1, bit 3 is processor 67; numbers beyond the fixed-size set are skipped, as setting
    // them would write outside it.
    const int cpu = affinity.group * 64 + bit;
    if (((affinity.mask >> bit) & 1u) && cpu < CPU_SETSIZE) CPU_SET(cpu, &set);
  }
  return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

bool currentThreadAffinity(GroupAffinity& affinity) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (pthread_getaffinity_np(pthread_self(), sizeof(set), &set) != 0) return false;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    // The first processor found fixes the group: if it is 70, the group is 1 and the mask covers
    // processors 64 to 127. Allowed processors in later groups are left out.
    affinity = GroupAffinity();
    affinity.group = static_cast<uint16_t>(cpu / 64);
    for (int bit = 0; bit < 64 && affinity.group * 64 + bit < CPU_SETSIZE; ++bit) {
      if (CPU_ISSET(affinity.group * 64 + bit, &set)) affinity.mask |= uint64_t(1) << bit;
    }
    return true;
  }
  // On both false returns the caller's affinity is left as it was.
  return false;
}

void yieldThread() { sched_yield(); }

}  // namespace details
}  // namespace parallel
}  // namespace toolbox
}  // namespace qv

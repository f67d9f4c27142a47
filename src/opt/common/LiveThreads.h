#pragma once
// Thread serials and the live-thread registry.
//
// Per-thread state of the optimizer is keyed by a thread serial: a process-unique number
// given to a thread when it first asks for one and never given again, unlike the
// operating system's thread ids, which are reused at once. The live-thread registry is the
// process-wide set of the serials of threads that have used the library and have not
// ended; per-thread stores drop the entries of threads that are not in it. The thread that
// loaded the library is registered at load (loadThreadId) and stays registered; every
// other thread that gets an entry in a per-thread store is removed by its exit hook (one
// per thread, see PerThreadValue.h).
//
// Other tools register with the same calls, so the registry depends on nothing else of the
// optimizer.

#include "opt/common/SharedMutex.h"

#include <cstdint>
#include <set>

namespace qx {
namespace opt {

using ThreadId = uint64_t;

// The calling thread's serial (never 0).
ThreadId currentThreadSerial();
// The serial of the thread that loaded the library.
ThreadId loadThreadId();

// The set of live serials and its lock; readers hold the lock shared.
std::set<ThreadId>& liveThreads();
qx::opt::SharedMutex& liveThreadsMutex();

// Adds the serial when absent; removes it when present.
void registerLiveThread(ThreadId id);
// registerLiveThread for the calling thread, without a lock once it is registered.
void registerCurrentThread();
void unregisterLiveThread(ThreadId id);
bool isLiveThread(ThreadId id);

}  // namespace opt
}  // namespace qx

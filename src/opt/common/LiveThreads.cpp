#include "opt/common/LiveThreads.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace qx {
namespace opt {
namespace {

std::atomic<ThreadId> nextSerial{1};
thread_local ThreadId threadSerial = 0;
// Whether the calling thread has registered itself (and not been removed since).
thread_local bool threadRegistered = false;

// The loading thread is registered while the library's objects are initialised.
[[maybe_unused]] const ThreadId loadingThread = loadThreadId();

}  // namespace

ThreadId currentThreadSerial() {
  if (threadSerial == 0) threadSerial = nextSerial.fetch_add(1, std::memory_order_relaxed);
  return threadSerial;
}

ThreadId loadThreadId() {
  static const ThreadId id = [] {
    const ThreadId self = currentThreadSerial();
    registerLiveThread(self);
    return self;
  }();
  return id;
}

// Never destroyed: threads still running at exit may look them up.
std::set<ThreadId>& liveThreads() {
  static std::set<ThreadId>* threads = new std::set<ThreadId>;
  return *threads;
}

qx::opt::SharedMutex& liveThreadsMutex() {
  static qx::opt::SharedMutex* mutex = new qx::opt::SharedMutex;
  return *mutex;
}

void registerLiveThread(ThreadId id) {
  if (isLiveThread(id)) return;
  std::unique_lock<qx::opt::SharedMutex> lock(liveThreadsMutex());
  liveThreads().insert(id);
}

void registerCurrentThread() {
  if (threadRegistered) return;
  registerLiveThread(currentThreadSerial());
  threadRegistered = true;
}

void unregisterLiveThread(ThreadId id) {
  if (id == threadSerial) threadRegistered = false;
  if (!isLiveThread(id)) return;
  std::unique_lock<qx::opt::SharedMutex> lock(liveThreadsMutex());
  liveThreads().erase(id);
}

bool isLiveThread(ThreadId id) {
  std::shared_lock<qx::opt::SharedMutex> lock(liveThreadsMutex());
  return liveThreads().count(id) != 0;
}

}  // namespace opt
}  // namespace qx

#include "opt/common/SharedMutex.h"

namespace qx::opt {

template <class Change>
std::uint64_t SharedMutex::update(Change change) {
  std::uint64_t s = state_.load(std::memory_order_relaxed);
  while (!state_.compare_exchange_weak(s, change(s), std::memory_order_acq_rel, std::memory_order_relaxed)) {
  }
  if ((s & kSleepers) != 0) wakeSleepers();
  return s;
}

void SharedMutex::wakeSleepers() {
  {
    // Clearing the flag under the mutex: a sleeper sets it under the mutex before it waits and
    // checks the state afresh after every wake-up, so none misses a change made after this.
    std::lock_guard<std::mutex> guard(mutex_);
    state_.fetch_and(~kSleepers, std::memory_order_relaxed);
  }
  changed_.notify_all();
}

template <class Ready, class Take>
void SharedMutex::waitAndTake(std::unique_lock<std::mutex>& held, Ready ready, Take take, std::uint64_t mark) {
  std::uint64_t s = state_.load(std::memory_order_acquire);
  for (;;) {
    if (ready(s)) {
      if (state_.compare_exchange_weak(s, take(s), std::memory_order_acq_rel, std::memory_order_acquire)) return;
      continue;
    }
    // The marks make no waiter ready, so setting them wakes nobody (and must not: mutex_ is held).
    const std::uint64_t marked = s | kSleepers | mark;
    if (marked != s &&
        !state_.compare_exchange_weak(s, marked, std::memory_order_acq_rel, std::memory_order_acquire))
      continue;
    changed_.wait(held);
    s = state_.load(std::memory_order_acquire);
  }
}

void SharedMutex::lockSharedSlow() {
  std::unique_lock<std::mutex> held(mutex_);
  waitAndTake(
      held, [](std::uint64_t s) { return (s & kBlocksShared) == 0; }, [](std::uint64_t s) { return s + 1; });
}

void SharedMutex::unlock_shared() {
  update([](std::uint64_t s) {
    std::uint64_t n = s - 1;
    if ((n & kReaders) == 0) {
      // The last shared owner hands the lock to an upgrade owner waiting to convert; without
      // one, the writers' block on new readers ends here.
      if ((n & kUpgrade) != 0)
        n = (n | kExclusive) & ~kUpgrade;
      else
        n &= ~kWriterWaiting;
    }
    return n;
  });
}

void SharedMutex::lockSlow() {
  std::unique_lock<std::mutex> held(mutex_);
  waitAndTake(
      held, [](std::uint64_t s) { return exclusiveFree(s); }, [](std::uint64_t s) { return s | kExclusive; },
      kWriterWaiting);
}

bool SharedMutex::try_lock() {
  std::uint64_t s = state_.load(std::memory_order_relaxed);
  while (exclusiveFree(s))
    if (state_.compare_exchange_weak(s, s | kExclusive, std::memory_order_acquire, std::memory_order_relaxed))
      return true;
  return false;
}

void SharedMutex::unlock() {
  update([](std::uint64_t s) { return s & ~(kExclusive | kWriterWaiting); });
}

bool SharedMutex::try_lock_upgrade() {
  std::uint64_t s = state_.load(std::memory_order_relaxed);
  while ((s & kBlocksUpgrade) == 0)
    if (state_.compare_exchange_weak(s, (s + 1) | kUpgrade, std::memory_order_acquire, std::memory_order_relaxed))
      return true;
  return false;
}

void SharedMutex::lock_upgrade() {
  if (try_lock_upgrade()) return;
  std::unique_lock<std::mutex> held(mutex_);
  waitAndTake(
      held, [](std::uint64_t s) { return (s & kBlocksUpgrade) == 0; },
      [](std::uint64_t s) { return (s + 1) | kUpgrade; });
}

void SharedMutex::unlock_upgrade() {
  update([](std::uint64_t s) {
    std::uint64_t n = (s - 1) & ~kUpgrade;
    if ((n & kReaders) == 0) n &= ~kWriterWaiting;
    return n;
  });
}

void SharedMutex::unlock_upgrade_and_lock() {
  // Leave the shared count but keep the upgrade mark: no writer enters while it is set, and the
  // last other shared owner hands over exclusive ownership (unlock_shared).
  const std::uint64_t before = update([](std::uint64_t s) {
    std::uint64_t n = s - 1;
    if ((n & kReaders) == 0) n = (n | kExclusive) & ~kUpgrade;
    return n;
  });
  if (((before - 1) & kReaders) == 0) return;
  std::unique_lock<std::mutex> held(mutex_);
  waitAndTake(
      held, [](std::uint64_t s) { return (s & kUpgrade) == 0; }, [](std::uint64_t s) { return s; });
}

void SharedMutex::unlock_and_lock_upgrade() {
  update([](std::uint64_t s) { return ((s & ~(kExclusive | kWriterWaiting)) | kUpgrade) + 1; });
}

void SharedMutex::unlock_and_lock_shared() {
  update([](std::uint64_t s) { return (s & ~(kExclusive | kWriterWaiting)) + 1; });
}

void SharedMutex::unlock_upgrade_and_lock_shared() {
  update([](std::uint64_t s) { return s & ~(kUpgrade | kWriterWaiting); });
}

}  // namespace qx::opt

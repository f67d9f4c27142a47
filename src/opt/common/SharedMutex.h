#pragma once
// The shared mutex of the optimizer's archives, trees, caches and adapter layers: shared,
// upgrade and exclusive ownership with the conversions between them, used through Boost's
// lock templates (boost::shared_lock, boost::upgrade_lock, boost::upgrade_to_unique_lock,
// boost::unique_lock, boost::lock), which are included here.
//
// Its rules are those the optimizer was written against:
// - shared owners and at most one upgrade owner hold it together; the upgrade owner counts
//   as a shared owner;
// - a thread waiting for exclusive ownership keeps new shared and upgrade owners out until
//   it is served, until an exclusive owner unlocks, or until the last shared owner leaves
//   (so two crossed lock orders can dead-lock, as with any writer-preferring lock: keep the
//   documented lock orders);
// - an upgrade owner that converts to exclusive ownership is served before any other
//   waiting writer, as soon as the last other shared owner leaves;
// - no operation is an interruption point.
// Shared locking and unlocking are one atomic operation on the state word while no writer
// is active or waiting; everything else, and every wait, goes through an internal mutex and
// condition variable, which an unlocking thread signals only when someone sleeps on it.
#include <boost/thread/locks.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qx::opt {

class SharedMutex {
public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock_shared() {
    std::uint64_t s = state_.load(std::memory_order_relaxed);
    if ((s & kBlocksShared) == 0 &&
        state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed))
      return;
    lockSharedSlow();
  }
  bool try_lock_shared() {
    std::uint64_t s = state_.load(std::memory_order_relaxed);
    while ((s & kBlocksShared) == 0)
      if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
    return false;
  }
  void unlock_shared();

  void lock() {
    std::uint64_t s = state_.load(std::memory_order_relaxed);
    if ((s & ~kSleepers) == 0 &&
        state_.compare_exchange_strong(s, s | kExclusive, std::memory_order_acquire, std::memory_order_relaxed))
      return;
    lockSlow();
  }
  bool try_lock();
  void unlock();

  void lock_upgrade();
  bool try_lock_upgrade();
  void unlock_upgrade();

  // Conversions: the caller holds the first kind of ownership.
  void unlock_upgrade_and_lock();
  void unlock_and_lock_upgrade();
  void unlock_and_lock_shared();
  void unlock_upgrade_and_lock_shared();

private:
  static constexpr std::uint64_t kReaders = (std::uint64_t{1} << 32) - 1;  // shared owners, upgrade owner included
  static constexpr std::uint64_t kExclusive = std::uint64_t{1} << 32;
  static constexpr std::uint64_t kUpgrade = std::uint64_t{1} << 33;        // an upgrade owner, or one converting
  static constexpr std::uint64_t kWriterWaiting = std::uint64_t{1} << 34;
  static constexpr std::uint64_t kSleepers = std::uint64_t{1} << 35;       // someone waits on changed_
  static constexpr std::uint64_t kBlocksShared = kExclusive | kWriterWaiting;
  static constexpr std::uint64_t kBlocksUpgrade = kExclusive | kWriterWaiting | kUpgrade;
  static constexpr bool exclusiveFree(std::uint64_t s) { return (s & (kReaders | kExclusive | kUpgrade)) == 0; }

  void lockSharedSlow();
  void lockSlow();
  // Applies change(state) → new state atomically; wakes the sleepers when there are any.
  template <class Change>
  std::uint64_t update(Change change);
  // Under mutex_: waits until ready(state) and then applies take(state) atomically; while it
  // waits, the state carries mark (a writer's block on new readers, set again after every
  // wake-up that finds the lock still taken, as whoever cleared it may have let readers in).
  template <class Ready, class Take>
  void waitAndTake(std::unique_lock<std::mutex>& held, Ready ready, Take take, std::uint64_t mark = 0);
  void wakeSleepers();

  std::atomic<std::uint64_t> state_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace qx::opt

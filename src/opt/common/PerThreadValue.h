#pragma once
// The optimizer's per-thread store: one value of type T per thread, each made from a copy
// of the prototype on the thread's first access and used by that thread alone, without
// locks. Entries are keyed by thread serials (LiveThreads.h), never by operating-system
// thread ids, so a new thread never meets an entry of an ended one. A thread's entries in
// every store are destroyed on that thread when it ends, by one exit hook per thread (the
// loading thread has none: its entries live as long as their stores). Besides, a store
// that has 32 entries or more drops the entries of threads that are no longer live before
// it adds one.
//
// A returned reference stays valid until its thread ends or the store is destroyed. The
// store must outlive every thread that uses it.
//
// Lock order: the registry of stores, then a store's lock, then the live-thread lock.

#include "opt/common/LiveThreads.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace qx {
namespace opt {
namespace details {

// A value taken out of a store, destroyed by whoever holds it.
struct ExtractedValue {
  virtual ~ExtractedValue() = default;
};

class PerThreadStoreBase {
 public:
  PerThreadStoreBase(const PerThreadStoreBase&) = delete;
  PerThreadStoreBase& operator=(const PerThreadStoreBase&) = delete;
  // Takes the thread's entry out of the store (null when it has none).
  virtual std::unique_ptr<ExtractedValue> extract(ThreadId thread) = 0;

 protected:
  PerThreadStoreBase();
  ~PerThreadStoreBase() = default;
  // Called first by the destructor of the derived store: after it returns no exit hook
  // touches the store.
  void unregisterStore();
  // Notes that the calling thread has just got an entry, for its exit hook.
  void entryCreated();

  const uint64_t storeId_;
};

// The calling thread's last look-ups, a few stores at a time: a hit needs no lock.
struct CachedEntry {
  uint64_t store;
  uint64_t generation;
  void* value;
};

inline CachedEntry& cachedEntry(uint64_t store) {
  static thread_local CachedEntry entries[8];
  return entries[store & 7];
}

}  // namespace details

template <class T>
class PerThreadValue : private details::PerThreadStoreBase {
 public:
  explicit PerThreadValue(T prototype = T()) : prototype_(std::move(prototype)) {}
  ~PerThreadValue() {
    unregisterStore();
    // Taken out under the lock, so that their destruction follows every thread's last
    // insertion, and destroyed after it.
    std::vector<typename std::map<ThreadId, T>::node_type> values;
    std::unique_lock<std::shared_mutex> lock(mutex_);
    while (!values_.empty()) values.push_back(values_.extract(values_.begin()));
    lock.unlock();
  }

  // The calling thread's value, made from the prototype on its first access.
  T& local() {
    details::CachedEntry& cached = details::cachedEntry(storeId_);
    if (cached.store == storeId_ && cached.generation == generation_.load(std::memory_order_acquire)) {
      return *static_cast<T*>(cached.value);
    }
    return lookUp(cached);
  }
  T& get() { return local(); }

  // The number of threads that have an entry.
  size_t size() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return values_.size();
  }

 private:
  struct Extracted : details::ExtractedValue {
    explicit Extracted(typename std::map<ThreadId, T>::node_type n) : node(std::move(n)) {}
    typename std::map<ThreadId, T>::node_type node;
  };

  std::unique_ptr<details::ExtractedValue> extract(ThreadId thread) override {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    auto node = values_.extract(thread);
    if (node.empty()) return nullptr;
    return std::unique_ptr<details::ExtractedValue>(new Extracted(std::move(node)));
  }

  T& lookUp(details::CachedEntry& cached) {
    const ThreadId self = currentThreadSerial();
    registerCurrentThread();
    {
      std::shared_lock<std::shared_mutex> lock(mutex_);
      auto it = values_.find(self);
      if (it != values_.end()) return remember(cached, it->second);
    }
    // Entries of ended threads are destroyed after the lock is released.
    std::vector<typename std::map<ThreadId, T>::node_type> purged;
    std::unique_lock<std::shared_mutex> lock(mutex_);
    if (values_.size() >= 32) {
      for (auto it = values_.begin(); it != values_.end();) {
        const ThreadId id = (it++)->first;
        if (!isLiveThread(id)) purged.push_back(values_.extract(id));
      }
      if (!purged.empty()) generation_.fetch_add(1, std::memory_order_release);
    }
    auto inserted = values_.emplace(self, prototype_);
    T& value = remember(cached, inserted.first->second);
    lock.unlock();
    // Outside the store's lock: an exit hook takes the store registry's lock, then this one.
    if (inserted.second) entryCreated();
    return value;
  }

  T& remember(details::CachedEntry& cached, T& value) {
    cached.store = storeId_;
    cached.generation = generation_.load(std::memory_order_acquire);
    cached.value = &value;
    return value;
  }

  const T prototype_;
  mutable std::shared_mutex mutex_;
  std::map<ThreadId, T> values_;
  // Changes whenever entries are purged, which invalidates cached look-ups.
  std::atomic<uint64_t> generation_{0};
};

// Spellings of the same store.
template <class T>
using PerThreadPointer = PerThreadValue<std::shared_ptr<T>>;
template <class T>
using PerThreadShared = PerThreadValue<std::shared_ptr<T>>;
template <class T>
using PerThreadMap = PerThreadValue<T>;
template <class T>
using PerThreadStore = PerThreadValue<T>;
template <class T>
using PerThreadStorage = PerThreadValue<T>;

}  // namespace opt
}  // namespace qx

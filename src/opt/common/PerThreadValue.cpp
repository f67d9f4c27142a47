#include "opt/common/PerThreadValue.h"

#include <algorithm>
#include <unordered_map>

namespace qx {
namespace opt {
namespace details {
namespace {

// Every store that exists, by its never-reused id, so that an exit hook touches only
// stores that are still there.
struct StoreRegistry {
  std::mutex mutex;
  std::unordered_map<uint64_t, PerThreadStoreBase*> stores;
  uint64_t nextId = 1;
};

StoreRegistry& storeRegistry() {
  // Never destroyed: threads may end after the static objects are gone.
  static StoreRegistry* registry = new StoreRegistry;
  return *registry;
}

void forgetCachedEntries() {
  for (uint64_t i = 0; i < 8; ++i) cachedEntry(i).store = 0;
}

// Set once a thread's exit hook has run: entries made afterwards are left to the purge.
thread_local bool threadEnded = false;

// The exit hook of a thread: the stores in which it has entries. Made on the first entry
// of a thread other than the loading one; its destructor runs when the thread ends.
struct ThreadExit {
  std::vector<std::pair<uint64_t, PerThreadStoreBase*>> stores;
  size_t compactAt = 64;

  ThreadExit() = default;
  ThreadExit(const ThreadExit&) = delete;
  ThreadExit& operator=(const ThreadExit&) = delete;

  ~ThreadExit() {
    const ThreadId self = currentThreadSerial();
    // Destroying a value may give the thread new entries (a destructor that logs, say):
    // they are taken out in the next round.
    while (!stores.empty()) {
      auto touched = std::move(stores);
      stores.clear();
      forgetCachedEntries();
      std::vector<std::unique_ptr<ExtractedValue>> values;
      {
        StoreRegistry& registry = storeRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (const auto& store : touched) {
          auto it = registry.stores.find(store.first);
          if (it != registry.stores.end()) values.push_back(it->second->extract(self));
        }
      }
    }
    forgetCachedEntries();
    threadEnded = true;
    unregisterLiveThread(self);
  }

  // Drops the stores that no longer exist once the list has doubled, so that a long-lived
  // thread meeting many short-lived stores keeps a short list.
  void add(uint64_t id, PerThreadStoreBase* store) {
    stores.emplace_back(id, store);
    if (stores.size() < compactAt) return;
    StoreRegistry& registry = storeRegistry();
    {
      std::lock_guard<std::mutex> lock(registry.mutex);
      stores.erase(std::remove_if(stores.begin(), stores.end(),
                                  [&](const std::pair<uint64_t, PerThreadStoreBase*>& s) {
                                    return registry.stores.count(s.first) == 0;
                                  }),
                   stores.end());
    }
    compactAt = std::max<size_t>(64, 2 * stores.size());
  }
};

ThreadExit& threadExit() {
  thread_local ThreadExit hook;
  return hook;
}

uint64_t newStoreId(PerThreadStoreBase* store) {
  StoreRegistry& registry = storeRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const uint64_t id = registry.nextId++;
  registry.stores.emplace(id, store);
  return id;
}

}  // namespace

PerThreadStoreBase::PerThreadStoreBase() : storeId_(newStoreId(this)) {}

void PerThreadStoreBase::unregisterStore() {
  StoreRegistry& registry = storeRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.stores.erase(storeId_);
}

void PerThreadStoreBase::entryCreated() {
  if (threadEnded || currentThreadSerial() == loadThreadId()) return;
  threadExit().add(storeId_, this);
}

}  // namespace details
}  // namespace opt
}  // namespace qx

// Tests of the per-thread store, thread serials and the live-thread registry.

#include "opt/common/PerThreadValue.h"

#include "opt/common/LiveThreads.h"
#include "toolbox/parallel/Platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qx {
namespace opt {
namespace {

// Runs the work on a new thread and waits for the thread to end.
template <class F>
void onThread(F&& work) {
  std::thread thread(std::forward<F>(work));
  thread.join();
}

TEST(LiveThreads, SerialsAreUniqueAndTheLoadingThreadStaysLive) {
  const ThreadId self = currentThreadSerial();
  EXPECT_NE(self, 0u);
  EXPECT_EQ(currentThreadSerial(), self);
  EXPECT_TRUE(isLiveThread(loadThreadId()));
  std::set<ThreadId> serials{self};
  for (int i = 0; i < 8; ++i) {
    onThread([&] { serials.insert(currentThreadSerial()); });
  }
  EXPECT_EQ(serials.size(), 9u);

  const ThreadId absent = ~ThreadId(0);
  registerLiveThread(absent);
  registerLiveThread(absent);
  EXPECT_EQ(liveThreads().count(absent), 1u);
  unregisterLiveThread(absent);
  unregisterLiveThread(absent);
  EXPECT_FALSE(isLiveThread(absent));
}

TEST(PerThreadValue, EachThreadHasItsOwnCopyOfThePrototype) {
  PerThreadValue<std::vector<int>> store(std::vector<int>{1, 2});
  store.local().push_back(3);
  EXPECT_EQ(&store.local(), &store.get());
  EXPECT_EQ(store.local(), (std::vector<int>{1, 2, 3}));
  std::vector<int> seen;
  onThread([&] {
    seen = store.local();
    store.local().push_back(4);
  });
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(store.local(), (std::vector<int>{1, 2, 3}));
}

// Values that note their destruction and the thread it happened on.
struct Tracked {
  std::shared_ptr<std::atomic<int>> destroyed;
  std::shared_ptr<std::atomic<uint64_t>> destroyedOn;
  int value = 0;
  Tracked() = default;
  Tracked(const Tracked&) = default;
  ~Tracked() {
    if (destroyed && value != 0) {
      ++*destroyed;
      *destroyedOn = currentThreadSerial();
    }
  }
};

// Every kind of store: a thread that ends leaves nothing behind, and the next thread
// (which the system may give the ended thread's id) starts from the prototype.
TEST(PerThreadValue, AnEndedThreadLeavesNoEntryInAnyKindOfStore) {
  PerThreadValue<int> values(0);
  PerThreadPointer<std::string> pointers;
  PerThreadMap<std::string> maps(std::string("prototype"));
  PerThreadShared<int> shared(std::make_shared<int>(7));
  PerThreadStore<double> stores(0.5);
  PerThreadStorage<std::vector<int>> storages;
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  auto destroyedOn = std::make_shared<std::atomic<uint64_t>>(0);
  PerThreadValue<Tracked> tracked(Tracked{destroyed, destroyedOn, 0});

  ThreadId first = 0;
  uint32_t firstOsId = 0;
  onThread([&] {
    first = currentThreadSerial();
    firstOsId = qv::toolbox::parallel::details::currentThreadId();
    values.local() = 42;
    pointers.local() = std::make_shared<std::string>("first");
    maps.local() = "first";
    *shared.local() += 1;  // the prototype's object is shared; the pointer slot is not
    shared.local() = std::make_shared<int>(100);
    stores.local() = 9.5;
    storages.local().push_back(1);
    tracked.local().value = 1;
    EXPECT_TRUE(isLiveThread(first));
  });
  EXPECT_FALSE(isLiveThread(first));
  EXPECT_EQ(*destroyed, 1);
  EXPECT_EQ(*destroyedOn, first);  // destroyed on the ending thread itself
  for (size_t size :
       {values.size(), pointers.size(), maps.size(), shared.size(), stores.size(), storages.size(), tracked.size()}) {
    EXPECT_EQ(size, 0u);
  }

  onThread([&] {
    EXPECT_NE(currentThreadSerial(), first);
    (void)firstOsId;  // whether or not the system reused it
    EXPECT_EQ(values.local(), 0);
    EXPECT_FALSE(pointers.local());
    EXPECT_EQ(maps.local(), "prototype");
    EXPECT_EQ(*shared.local(), 8);
    EXPECT_EQ(stores.local(), 0.5);
    EXPECT_TRUE(storages.local().empty());
    EXPECT_EQ(tracked.local().value, 0);
  });
  // The loading thread's entries stay.
  values.local() = 5;
  onThread([&] { values.local() = 6; });
  EXPECT_EQ(values.size(), 1u);
  EXPECT_EQ(values.local(), 5);
}

// Destroying a value at thread end may make new entries on that thread (a destructor that
// uses another store): they are removed as well.
TEST(PerThreadValue, EntriesMadeWhileAThreadEndsAreRemovedToo) {
  PerThreadValue<int> late(0);
  struct UsesStoreOnDestruction {
    PerThreadValue<int>* store = nullptr;
    ~UsesStoreOnDestruction() {
      if (store) store->local() = 3;
    }
  };
  PerThreadValue<std::shared_ptr<UsesStoreOnDestruction>> early;
  onThread([&] {
    auto user = std::make_shared<UsesStoreOnDestruction>();
    user->store = &late;
    early.local() = user;
  });
  EXPECT_EQ(early.size(), 0u);
  EXPECT_EQ(late.size(), 0u);
}

// Many threads at once: look-ups and creations race with thread ends.
TEST(PerThreadValue, ConcurrentThreadsKeepTheirOwnValues) {
  PerThreadValue<int> store(0);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        store.local() += t;
        if (store.local() != (i + 1) * t) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(store.size(), 0u);
}

// The purge: a store that holds 32 entries drops those of threads that are no longer
// live before it adds one. Ended threads leave nothing to purge; an entry whose thread was
// taken out of the live set is dropped.
TEST(PerThreadValue, AStoreOfThirtyTwoEntriesDropsThoseOfThreadsNoLongerLive) {
  PerThreadValue<int> store(0);
  for (int i = 0; i < 40; ++i) onThread([&] { store.local() = i + 1; });
  EXPECT_EQ(store.size(), 0u);

  // Keep 31 threads alive with an entry each, one of them no longer counted as live.
  std::atomic<int> ready{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> threads;
  ThreadId orphan = 0;
  for (int i = 0; i < 31; ++i) {
    threads.emplace_back([&, i] {
      store.local() = 1;
      if (i == 0) {
        orphan = currentThreadSerial();
        unregisterLiveThread(orphan);
      }
      ++ready;
      while (!release) std::this_thread::yield();
    });
  }
  while (ready < 31) std::this_thread::yield();
  store.local() = 1;  // the 32nd entry, without a purge
  EXPECT_EQ(store.size(), 32u);
  onThread([&] { store.local() = 1; });  // the 33rd: the orphan's entry goes first
  EXPECT_EQ(store.size(), 31u);          // and the 33rd thread's went when it ended
  release = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(store.size(), 1u);  // the loading thread's
}

}  // namespace
}  // namespace opt
}  // namespace qx

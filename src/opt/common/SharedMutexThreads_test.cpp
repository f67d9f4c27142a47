// Tests of the optimizer's shared mutex: what each ownership admits beside it, the hand-over
// to an upgrade owner that converts, the block a waiting writer puts on new readers, and the
// exclusion kept under a mixed load of every operation through Boost's lock templates.

#include "opt/common/SharedMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace qx {
namespace opt {
namespace {

struct Admits {
  bool shared, upgrade, exclusive;
};

// What another thread's try_lock_shared, try_lock_upgrade and try_lock get (each released
// again at once).
Admits probe(SharedMutex& mutex) {
  Admits admits{};
  std::thread other([&] {
    if ((admits.shared = mutex.try_lock_shared())) mutex.unlock_shared();
    if ((admits.upgrade = mutex.try_lock_upgrade())) mutex.unlock_upgrade();
    if ((admits.exclusive = mutex.try_lock())) mutex.unlock();
  });
  other.join();
  return admits;
}

TEST(SharedMutexThreads, EachOwnershipAdmitsWhatItShould) {
  struct Case {
    std::string name;
    void (*take)(SharedMutex&);
    void (*release)(SharedMutex&);
    Admits expected;
  };
  const std::vector<Case> cases = {
      {"free", [](SharedMutex&) {}, [](SharedMutex&) {}, {true, true, true}},
      {"shared", [](SharedMutex& m) { m.lock_shared(); }, [](SharedMutex& m) { m.unlock_shared(); }, {true, true, false}},
      {"two shared", [](SharedMutex& m) { m.lock_shared(); m.lock_shared(); },
       [](SharedMutex& m) { m.unlock_shared(); m.unlock_shared(); }, {true, true, false}},
      {"upgrade", [](SharedMutex& m) { m.lock_upgrade(); }, [](SharedMutex& m) { m.unlock_upgrade(); }, {true, false, false}},
      {"exclusive", [](SharedMutex& m) { m.lock(); }, [](SharedMutex& m) { m.unlock(); }, {false, false, false}},
      {"upgrade made exclusive", [](SharedMutex& m) { m.lock_upgrade(); m.unlock_upgrade_and_lock(); },
       [](SharedMutex& m) { m.unlock(); }, {false, false, false}},
      {"exclusive made upgrade", [](SharedMutex& m) { m.lock(); m.unlock_and_lock_upgrade(); },
       [](SharedMutex& m) { m.unlock_upgrade(); }, {true, false, false}},
      {"exclusive made shared", [](SharedMutex& m) { m.lock(); m.unlock_and_lock_shared(); },
       [](SharedMutex& m) { m.unlock_shared(); }, {true, true, false}},
      {"upgrade made shared", [](SharedMutex& m) { m.lock_upgrade(); m.unlock_upgrade_and_lock_shared(); },
       [](SharedMutex& m) { m.unlock_shared(); }, {true, true, false}},
  };
  for (const Case& c : cases) {
    SharedMutex mutex;
    c.take(mutex);
    const Admits got = probe(mutex);
    EXPECT_EQ(got.shared, c.expected.shared) << c.name;
    EXPECT_EQ(got.upgrade, c.expected.upgrade) << c.name;
    EXPECT_EQ(got.exclusive, c.expected.exclusive) << c.name;
    c.release(mutex);
    const Admits after = probe(mutex);
    EXPECT_TRUE(after.shared && after.upgrade && after.exclusive) << c.name << ": not free after release";
  }
}

// Polls until `holds` or two seconds have passed; tells which.
template <class Condition>
bool waitUntil(Condition holds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!holds())
    if (std::chrono::steady_clock::now() > end) return false;
    else std::this_thread::yield();
  return true;
}

// A waiting writer keeps new readers out: that is how a test knows it waits.
bool writerWaits(SharedMutex& mutex) {
  return waitUntil([&] {
    if (!mutex.try_lock_shared()) return true;
    mutex.unlock_shared();
    return false;
  });
}

// A thread that takes the lock exclusively, notes that it was served and unlocks.
std::thread writerThread(SharedMutex& mutex, std::atomic<bool>& served) {
  return std::thread([&mutex, &served] {
    mutex.lock();
    served = true;
    mutex.unlock();
  });
}

// A shared owner, an upgrade owner converting and a writer waiting: when the shared owner
// leaves, the converting owner is served first, and the writer after it.
TEST(SharedMutexThreads, AConvertingUpgradeOwnerIsServedBeforeAWaitingWriter) {
  for (int round = 0; round < 20; ++round) {
    SharedMutex mutex;
    std::atomic<int> order{0};
    int converterTurn = -1, writerTurn = -1;
    mutex.lock_shared();
    mutex.lock_upgrade();  // held for the converter thread below
    std::thread writer([&] {
      mutex.lock();
      writerTurn = order++;
      mutex.unlock();
    });
    EXPECT_TRUE(writerWaits(mutex)) << "round " << round;
    std::thread converter([&] {
      mutex.unlock_upgrade_and_lock();
      converterTurn = order++;
      mutex.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
    mutex.unlock_shared();
    converter.join();
    writer.join();
    EXPECT_EQ(converterTurn, 0) << "round " << round;
    EXPECT_EQ(writerTurn, 1) << "round " << round;
    if (HasFailure()) break;
  }
}

// While a writer waits, no new reader or upgrade owner gets in; when the last reader leaves,
// the writer and the reader that waited behind it both get in.
TEST(SharedMutexThreads, AWaitingWriterKeepsNewReadersOut) {
  SharedMutex mutex;
  mutex.lock_shared();
  std::atomic<bool> served{false};
  std::thread writer = writerThread(mutex, served);
  EXPECT_TRUE(writerWaits(mutex));
  const Admits waiting = probe(mutex);
  EXPECT_FALSE(waiting.upgrade);
  EXPECT_FALSE(waiting.exclusive);
  std::atomic<bool> readerIn{false};
  std::thread reader([&] {
    mutex.lock_shared();  // sleeps behind the writer
    readerIn = true;
    mutex.unlock_shared();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(readerIn.load());
  mutex.unlock_shared();
  writer.join();
  reader.join();
  EXPECT_TRUE(served.load());
  EXPECT_TRUE(readerIn.load());
}

// A writer woken while the lock is still shared keeps new readers out again: an upgrade owner
// that turns shared clears the writers' block and wakes the writer, which finds a reader left
// and must block new readers before it sleeps again.
TEST(SharedMutexThreads, AWriterWokenTooEarlyBlocksNewReadersAgain) {
  SharedMutex mutex;
  mutex.lock_upgrade();
  std::atomic<bool> served{false};
  std::thread writer = writerThread(mutex, served);
  EXPECT_TRUE(writerWaits(mutex));
  mutex.unlock_upgrade_and_lock_shared();
  EXPECT_TRUE(writerWaits(mutex));
  EXPECT_FALSE(served.load());
  mutex.unlock_shared();
  writer.join();
  EXPECT_TRUE(served.load());
}

// Every operation, on 8 threads, through the lock templates the optimizer uses: readers never
// see a writer, no two upgrade owners coexist, writers are alone, and no update is lost (a
// lost wake-up hangs the test).
TEST(SharedMutexThreads, MixedLoadKeepsExclusionAndLosesNoUpdate) {
  SharedMutex first, second;
  std::atomic<int> readers{0}, upgraders{0}, writers{0}, faults{0};
  long plain = 0;  // written only under exclusive ownership of `first`
  std::atomic<long> writes{0};
  const int threads = 8, steps = 3000;
  auto checkRead = [&] {
    if (writers.load() != 0) ++faults;
  };
  auto write = [&] {
    if (writers.fetch_add(1) != 0 || readers.load() != 0 || upgraders.load() != 0) ++faults;
    ++plain;
    ++writes;
    writers.fetch_sub(1);
  };
  std::vector<std::thread> team;
  for (int t = 0; t < threads; ++t)
    team.emplace_back([&, t] {
      std::mt19937 random(17u + static_cast<unsigned>(t));
      for (int step = 0; step < steps; ++step) {
        switch (random() % 6) {
          case 0:
          case 1: {
            boost::shared_lock<SharedMutex> lock(first);
            ++readers;
            checkRead();
            --readers;
            break;
          }
          case 2: {
            boost::unique_lock<SharedMutex> lock(first);
            write();
            break;
          }
          case 3: {
            boost::upgrade_lock<SharedMutex> upgrade(first);
            if (upgraders.fetch_add(1) != 0) ++faults;
            checkRead();
            upgraders.fetch_sub(1);
            boost::upgrade_to_unique_lock<SharedMutex> exclusive(upgrade);
            write();
            break;
          }
          case 4: {
            boost::unique_lock<SharedMutex> exclusive(first);
            write();
            boost::upgrade_lock<SharedMutex> upgrade(std::move(exclusive));
            ++readers;
            checkRead();
            --readers;
            boost::shared_lock<SharedMutex> shared(std::move(upgrade));
            ++readers;
            checkRead();
            --readers;
            break;
          }
          default: {
            boost::unique_lock<SharedMutex> a(first, boost::defer_lock), b(second, boost::defer_lock);
            if (t % 2)
              boost::lock(a, b);
            else
              boost::lock(b, a);
            write();
            break;
          }
        }
      }
    });
  for (std::thread& thread : team) thread.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(plain, writes.load());
  const Admits free = probe(first);
  EXPECT_TRUE(free.shared && free.upgrade && free.exclusive);
}

}  // namespace
}  // namespace opt
}  // namespace qx

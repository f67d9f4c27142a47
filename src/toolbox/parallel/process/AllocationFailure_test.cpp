// The pool under failing allocations: the global operator new of this program fails on
// request, on one thread only, so that every allocation of a pool operation can be made
// to fail in turn; it also counts the allocations not yet freed.

#include "toolbox/parallel/ThreadPool.h"
#include "toolbox/parallel/Topology.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

// Allocations on this thread still to succeed before every further one fails; -1 when
// no failure is armed.
thread_local long tlsAllocationsLeft = -1;
std::atomic<long> gFailedAllocations{0};
// Allocations made through operator new and not yet deleted, on every thread.
std::atomic<long> gLiveAllocations{0};

void* allocate(std::size_t size) {
  if (tlsAllocationsLeft == 0) {
    gFailedAllocations.fetch_add(1);
    throw std::bad_alloc();
  }
  if (tlsAllocationsLeft > 0) --tlsAllocationsLeft;
  if (void* p = std::malloc(size ? size : 1)) {
    gLiveAllocations.fetch_add(1);
    return p;
  }
  throw std::bad_alloc();
}

void release(void* p) noexcept {
  if (!p) return;
  gLiveAllocations.fetch_sub(1);
  std::free(p);
}

// Fails every allocation on the calling thread after the first `allowed` ones, for the
// object's lifetime.
struct FailingAllocations {
  explicit FailingAllocations(long allowed) { tlsAllocationsLeft = allowed; }
  ~FailingAllocations() { tlsAllocationsLeft = -1; }
};

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void* operator new(std::size_t size, std::align_val_t align) {
  release(allocate(0));  // counts and fails like the others
  const std::size_t a = static_cast<std::size_t>(align);
  if (void* q = std::aligned_alloc(a, (size + a - 1) / a * a)) {
    gLiveAllocations.fetch_add(1);
    return q;
  }
  throw std::bad_alloc();
}
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace qv {
namespace toolbox {
namespace parallel {
namespace details {
namespace {

// Runs the test body in a child process that must end within a minute: a lost task
// shows as a hang, which fails the test instead of stalling it.
template <class F>
void inChild(F body) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        alarm(60);
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

int threadCountOfProcess() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) count += e->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

// The thread count once it has reached expected, or after two seconds: a thread that
// was joined may still be listed for a moment.
int settledThreadCount(int expected) {
  int n = threadCountOfProcess();
  for (int i = 0; i < 200 && n != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = threadCountOfProcess();
  }
  return n;
}

// Each allocation of a resize fails in turn. Whatever the resize did before the failure
// holds together: every thread it started is a recorded worker, the active count is
// what runs, loops still cover their range, and stopping the pool ends every thread.
TEST(AllocationFailure, ResizeLeavesNoUnrecordedThread) {
  inChild([] {
    int baseline = 0;
    {
      // Counted beside a running worker: a sanitizer may start a thread of its own with
      // the first one.
      ThreadPool first;
      first.start(1);
      baseline = threadCountOfProcess() - 1;
    }
    bool succeeded = false;
    for (long allowed = 0; !succeeded && allowed < 200; ++allowed) {
      SCOPED_TRACE(allowed);
      ThreadPool pool;
      pool.start(1);
      try {
        FailingAllocations failing(allowed);
        pool.start(3);
        succeeded = true;
      } catch (const std::bad_alloc&) {
      }
      EXPECT_EQ(settledThreadCount(baseline + pool.startedThreads()), baseline + pool.startedThreads());
      EXPECT_GE(pool.activeThreads.load(), 1);
      EXPECT_LE(pool.activeThreads.load(), pool.startedThreads());
      std::atomic<int64_t> covered{0};
      pool.parallelFor(
          10, [&](int64_t b, int64_t e) { covered += e - b; }, ParForPlan{1, Chunked, true});
      EXPECT_EQ(covered.load(), 10);
      pool.stop();
      EXPECT_EQ(settledThreadCount(baseline), baseline);
    }
    EXPECT_TRUE(succeeded);
  });
}

// The first warm-up of the process, with each of its allocations failing in turn: a
// warm-up that fails leaves no allocation and no thread of its own behind, and the next
// one starts the pool.
TEST(AllocationFailure, FailedWarmUpReleasesWhatItMade) {
  inChild([] {
    // Counted after a first thread has come and gone: a sanitizer may start a thread of
    // its own with it.
    std::thread([] {}).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int threads = threadCountOfProcess();
    bool started = false;
    long allowed = 0;
    for (; !started && allowed < 5000; ++allowed) {
      SCOPED_TRACE(allowed);
      const long live = gLiveAllocations.load();
      try {
        FailingAllocations failing(allowed);
        EXPECT_EQ(warmUp(), 1);
        started = true;
      } catch (const std::bad_alloc&) {
      }
      if (started) break;
      EXPECT_EQ(gLiveAllocations.load(), live);
      EXPECT_EQ(settledThreadCount(threads), threads);
      if (::testing::Test::HasFailure()) break;
    }
    ASSERT_TRUE(started);
    // Enough allocations for a pool of workers had to succeed before it could start.
    EXPECT_GT(allowed, 10);
    ThreadPool* pool = ThreadPool::instance(false);
    ASSERT_NE(pool, nullptr);
    EXPECT_GE(pool->startedThreads(), 1);
    EXPECT_EQ(pool->activeThreads.load(), pool->startedThreads());
    std::atomic<int64_t> covered{0};
    pool->parallelFor(
        100, [&](int64_t b, int64_t e) { covered += e - b; }, ParForPlan{1, Chunked, true});
    EXPECT_EQ(covered.load(), 100);
  });
}

// A one-shot gate that the test opens.
class Gate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard<std::mutex> lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Submitters from outside the pool queue one loop each while the only worker is held in
// a chunk of the first loop; each new loop moves the untaken tasks of the one before it
// to the task queue. The submitters' allocations fail, so once the queue needs more
// room it cannot grow: no task of the loop before is lost, and the loops that find no
// room run on their submitters instead.
TEST(AllocationFailure, QueueThatCannotGrowLosesNoTask) {
  inChild([] {
    ThreadPool pool;
    pool.start(1);
    constexpr int kSubmitters = 40;
    constexpr int64_t kN = 3;
    const ParForPlan plan{1, Chunked, true};
    std::vector<std::atomic<int64_t>> covered(kSubmitters + 1);
    Gate holdWorker;
    std::atomic<bool> workerHeld{false};
    std::vector<Gate> turn(kSubmitters);
    std::atomic<int> warmedUp{0};
    std::atomic<int> threw{0};
    std::vector<std::thread> submitters;
    for (int s = 0; s < kSubmitters; ++s) {
      submitters.emplace_back([&, s] {
        // A first loop gives the thread its waiting data before any allocation fails.
        pool.parallelFor(
            2, [](int64_t, int64_t) {}, plan);
        ++warmedUp;
        const RangeBody body = [&, s](int64_t b, int64_t e) { covered[static_cast<size_t>(s)] += e - b; };
        turn[static_cast<size_t>(s)].wait();
        try {
          FailingAllocations failing(0);
          pool.parallelFor(kN, body, plan);
        } catch (const std::bad_alloc&) {
          ++threw;
        }
      });
    }
    while (warmedUp.load() < kSubmitters) std::this_thread::yield();
    std::thread first([&] {
      pool.parallelFor(
          kN,
          [&](int64_t b, int64_t e) {
            if (b == 0) {
              workerHeld = true;
              holdWorker.wait();
            }
            covered[kSubmitters] += e - b;
          },
          plan);
    });
    while (!workerHeld.load()) std::this_thread::yield();
    for (int s = 0; s < kSubmitters; ++s) {
      turn[static_cast<size_t>(s)].open();
      // Gives the submitter the time to queue its loop before the next one comes.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The last loop ran on its submitter while the worker was still held.
    submitters.back().join();
    EXPECT_EQ(covered[kSubmitters - 1].load(), kN);
    EXPECT_GT(gFailedAllocations.load(), 0);
    holdWorker.open();
    first.join();
    for (int s = 0; s + 1 < kSubmitters; ++s) submitters[static_cast<size_t>(s)].join();
    for (const auto& c : covered) EXPECT_EQ(c.load(), kN);
    EXPECT_EQ(threw.load(), 0);
    pool.stop();
  });
}

}  // namespace
}  // namespace details
}  // namespace parallel
}  // namespace toolbox
}  // namespace qv

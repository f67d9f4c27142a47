#pragma once
// Internals of the worker pool, shared by its sources and tests.

#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/parallel/Topology.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {
namespace toolbox {
namespace parallel {
namespace details {

// Integer ceiling of a / b for a >= 0, b > 0.
inline int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// A flag taken by atomic exchange with bounded exponential back-off.
class SpinLock {
 public:
  void lock() noexcept;
  bool try_lock() noexcept { return flag_.exchange(1, std::memory_order_acquire) == 0; }
  void unlock() noexcept { flag_.store(0, std::memory_order_release); }

 private:
  std::atomic<int32_t> flag_{0};
};

struct SyncData {
  std::mutex mutex;
  std::condition_variable cv;
};

enum WorkerState : int32_t { Parked = 0, Active = 1, Blocked = 2, Starting = 3 };

struct Job;

struct Task {
  Job* job = nullptr;
  int64_t begin = 0;
  int64_t end = 0;
  bool empty() const { return job == nullptr; }
};

struct alignas(64) Worker {  // one cache line per worker's hot fields
  std::atomic<uint32_t> threadId{0};
  int32_t threadIndex = 0;
  int32_t domain = 0;
  std::atomic<int32_t> state{Starting};
  Worker* substitute = nullptr;
  int32_t blockDepth = 0;
  std::atomic<Job*> currentJob{nullptr};
  std::shared_ptr<SyncData> sync;
  // Set, under the worker's own mutex, from just before its last look for work until it
  // wakes; a submitter that sees it wakes the worker under that mutex.
  std::atomic<bool> sleeping{false};
  // Whether the worker's polls for work last long before it sleeps (see waitForWork);
  // only the worker itself reads and writes it.
  bool longPoll = false;
};

// One unit of submitted work split into tasks.
struct Job {
  Job(int64_t taskCount, int32_t enable, int32_t binding);
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Bits of done. The last task sets Done by one atomic operation, which is its last
  // access to the job unless the submitter had announced its sleep (Sleeping); then it
  // wakes the submitter under the submitter's lock and sets Released, and the submitter
  // leaves only after that. Failed, set with Done, tells that some task threw.
  enum : uint32_t { Done = 1, Sleeping = 2, Released = 4, Failed = 8 };

  // Fields are grouped by who touches them: fixed while the job runs and read by every
  // taker; written by finishing tasks; used only on failures.
  std::shared_ptr<SyncData> sync;
  int32_t parallelAllowed;
  int32_t level = 1;
  std::atomic<int32_t> domainBinding;
  // Number of tasks when task i can be formed from i alone (taskAt), else 0.
  int64_t indexedTasks = 0;
  // Range jobs: the end of the range and the chunk length.
  int64_t extent = 0;
  int64_t chunk = 0;

  // Written by finishing tasks and polled by the submitter: a task that runs alone
  // writes this one line only.
  alignas(64) std::atomic<int64_t> pending;
  std::atomic<int64_t> exceptionCount{0};
  std::atomic<uint32_t> done{0};
  std::atomic<bool> exhausted{false};

  alignas(64) std::mutex mutex;
  std::exception_ptr firstException;

  // Runs the body of the task unless an earlier task failed, then finishes it.
  void run(const Task& t);
  virtual Task next(const Task& t) = 0;
  virtual Task first() = 0;
  // Task i of an indexed job, and the index of a task.
  virtual Task taskAt(int64_t) { return Task(); }
  virtual int64_t indexOf(const Task&) const { return 0; }

  void finishTask(std::exception_ptr e);
  bool accountTask(std::exception_ptr e);
  // Waits for the last task (submitters from outside the pool) and rethrows.
  void join();
  // The wait of a submitter with a wait service: serves it until the last task is done.
  void joinServing(WaitService& service);

  // True once the submitter may leave: every task has finished and no wake-up of the
  // submitter is still under way.
  bool finished() const {
    const uint32_t s = done.load();
    return (s & Released) != 0 || (s & (Done | Sleeping)) == Done;
  }
  // Sleeps once on the submitter's condition variable (lock holds its mutex) unless the
  // job is done. True when the job is finished, false when woken earlier.
  template <class Duration>
  bool sleepOnce(std::unique_lock<std::mutex>& lock, Duration timeout);

 protected:
  ~Job() = default;
  virtual void body(const Task& t) = 0;
};

// One element of the domain list: logical processors of one group of 64.
struct GroupAffinity {
  uint64_t mask = 0;
  uint16_t group = 0;
  uint16_t reserved[3] = {0, 0, 0};
};

// The pool's processor domains: cores grouped by (group, NUMA node, package), in an
// order shuffled by seed; no affinity list when there is only one domain.
struct Domains {
  std::vector<int32_t> capacity;
  std::vector<GroupAffinity> affinity;
};
Domains buildDomains(const std::vector<TopologyEntry>& topology, int32_t processors, uint32_t seed);

// Threads wanted per domain for n threads: each domain up to its capacity, the rest
// spread evenly, then arranged to reuse the usable (active or parked) workers.
std::vector<int32_t> spreadThreads(int32_t n, const std::vector<int32_t>& capacity, const std::vector<int32_t>& usable);

class ThreadPool {
 public:
  ThreadPool();
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The current pool, created on first use; null once shut down. instance(true) marks the
  // process shut down for library unload.
  static ThreadPool* instance(bool shutdown);

  void parallelFor(int64_t n, const RangeBody& body, const ParForPlan& plan);
  void iterateOver(int64_t n, const IndexBody& body, int32_t placement);
  void invoke(bool useJob, int32_t placement, const TaskList& tasks);

  // True when the pool ran the job; false when the caller must run the work itself.
  bool execute(Job& job);

  void start(int32_t n);
  void stop();

  void beginBlockingWait();
  int32_t endBlockingWait();

  int32_t domainIndexOfCurrentThread();
  int32_t workerOrdinal();

  std::atomic<int32_t> activeThreads{0};
  std::atomic<int32_t> nestedDepthLimit{3};
  std::atomic<bool> stopping{false};
  std::atomic<double> penaltyBase{256.0};
  std::atomic<double> penaltyPerThread{10.0};
  std::vector<int32_t> domainCapacity;
  std::atomic<int32_t> handoffs{0};
  std::vector<GroupAffinity> domainAffinity;

  // The pool's record of the calling thread; null outside the pool.
  Worker* currentWorker() const;
  // Unload: marks stopping and detaches the threads without signalling them.
  void abandon();
  // Number of worker threads the pool has started.
  int32_t startedThreads();

 private:
  friend struct PoolForkHandlers;
  // Runs the submitter's own task, then the tasks from rest on when the job could not be
  // queued, then helps with the job's other tasks until it is done.
  void helpUntilDone(Job& job, Task own, Task rest, Worker* w);
  // Runs t and every task after it on the calling thread.
  static void runInOrder(Task t);
  Task takeTask(Worker* w, Job* preferred);
  // Takes the first eligible queued task: of the preferred job (category 0), of a deeper
  // job (1) or of a job at the same level (2); any job without a preference.
  Task takeQueued(Worker* w, Job* preferred, int category);
  // Claims the next task of the published job when accept(job, level) holds.
  template <class Accept>
  Task takeHot(Worker* w, Accept accept);
  bool workAvailable() const;
  // Queues a job's next task; false, with nothing queued, when the pool is stopping (the
  // test is made under the lock that stop takes) or the queue could not grow.
  bool pushTask(const Task& t) noexcept;
  void publish(Job* job, int64_t index);
  void enqueue(const Task& t);
  // A queue slot without a job: the first empty one, else a new one at the back.
  size_t freeSlot();
  void trimQueue(size_t i);
  Worker* addWorker(int32_t domain);
  void workerMain(Worker* w);
  // An idle active worker waits for work, polling first when poll is set; its own mutex is
  // held by lock.
  void waitForWork(Worker* w, std::unique_lock<std::mutex>& lock, bool poll);
  void wakeWorkers(Job& job, Worker* self);
  // Resizing under the pool mutex; the workers to signal and to wait for are returned.
  void resize(int32_t n, std::vector<Worker*>& reactivated, std::vector<Worker*>& created);
  bool eligible(Job* job, Worker* w);

  // The most recently submitted indexed job, whose tasks are claimed without the queue
  // lock: word holds a publication count (high half) and the next task index (low half);
  // a taker reads the job's fields and claims by compare-and-swap of word, which fails
  // if another job was published meanwhile. An unclaimed task keeps the job alive, so a
  // successful claim also proves the fields belong to a live job. Published under
  // queueLock_; a job still holding tasks when another is published moves to the queue.
  struct alignas(64) HotJob {
    std::atomic<uint64_t> word{0xFFFFFFFFu};
    std::atomic<uint32_t> count{0};
    std::atomic<int32_t> level{0};
    std::atomic<int32_t> binding{-1};
    std::atomic<Job*> job{nullptr};
  };

  std::mutex mutex_;
  std::deque<Task> queue_;
  HotJob hot_;
  // Polled by idle workers: kept apart from the fields that change per task.
  alignas(64) std::atomic<int64_t> queuedJobs_{0};
  alignas(64) std::atomic<int32_t> sleepers_{0};  // active workers waiting on their condition variable
  std::vector<std::thread> threads_;
  std::vector<Worker*> workers_;
  alignas(64) SpinLock workersLock_;
  alignas(64) SpinLock queueLock_;
  alignas(64) std::atomic<int64_t> wakeCursor_{0};
  // Pools given up in a child process after fork, kept reachable and never freed.
  ThreadPool* nextAbandoned_ = nullptr;
};

// Signals one waiter of a worker's condition variable after passing through its mutex, so
// that a worker between its last look for work and its wait cannot miss the signal. The
// caller holds no pool lock.
void wake(Worker* w);

// The waiting data of the calling thread when it waits from outside the pool, made on
// first use (std::bad_alloc when it cannot be).
const std::shared_ptr<SyncData>& outsideSyncData();
// True on a thread of the pool.
bool onPoolThread();

// True in a child process made by fork() (the pool it inherited was given up).
bool forkedChild();

}  // namespace details
}  // namespace parallel
}  // namespace toolbox
}  // namespace qv

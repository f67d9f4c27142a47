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
};

// One unit of submitted work split into tasks.
struct Job {
  Job(int64_t taskCount, int32_t enable, int32_t binding);
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  std::shared_ptr<SyncData> sync;
  std::mutex mutex;
  alignas(64) std::atomic<int64_t> pending;  // written by every finishing task
  std::atomic<int64_t> exceptionCount{0};
  std::atomic<bool> done{false};
  std::atomic<bool> exhausted{false};
  std::exception_ptr firstException;
  int32_t parallelAllowed;
  alignas(64) std::atomic<int32_t> domainBinding;  // read by every taker
  int32_t level = 1;

  // Runs the body of the task unless an earlier task failed, then finishes it.
  void run(const Task& t);
  virtual Task next(const Task& t) = 0;
  virtual Task first() = 0;

  void finishTask(std::exception_ptr e);
  bool accountTask(std::exception_ptr e);
  // Waits for the last task (submitters from outside the pool) and rethrows.
  void join();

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

 private:
  void helpUntilDone(Job& job, Task own, Worker* w);
  Task takeTask(Worker* w, Job* preferred);
  void pushTask(const Task& t);
  void trimQueue(size_t i);
  Worker* addWorker(int32_t domain);
  void workerMain(Worker* w);
  void wakeWorkers(Job& job, Worker* self);
  bool eligible(Job* job, Worker* w);

  std::mutex mutex_;
  std::deque<Task> queue_;
  // Polled by idle workers: kept apart from the fields that change per task.
  alignas(64) std::atomic<int64_t> queuedJobs_{0};
  alignas(64) std::atomic<int32_t> sleepers_{0};  // workers waiting on their condition variable
  std::vector<std::thread> threads_;
  std::vector<Worker*> workers_;
  alignas(64) SpinLock workersLock_;
  alignas(64) SpinLock queueLock_;
  alignas(64) std::atomic<int64_t> wakeCursor_{0};
};

}  // namespace details
}  // namespace parallel
}  // namespace toolbox
}  // namespace qv

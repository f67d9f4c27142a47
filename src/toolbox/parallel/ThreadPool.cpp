// The worker pool: jobs, the task queue, workers, submission, helping, completion and
// the blocking-wait protocol.

#include "toolbox/parallel/ThreadPool.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/Platform.h"
#include "toolbox/parallel/Topology.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <new>
#include <random>
#include <string>
#include <system_error>
#include <tuple>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_CPU_RELAX() _mm_pause()
#else
#define QV_CPU_RELAX() std::atomic_signal_fence(std::memory_order_seq_cst)
#endif

namespace qv {
namespace toolbox {
namespace parallel {
namespace details {

namespace {

thread_local Worker* tlsWorker = nullptr;
thread_local ThreadPool* tlsPool = nullptr;
thread_local WaitService* tlsWaitService = nullptr;

// Polls cond for a short while before a thread goes to sleep, so that work arriving
// right after a loop ends is picked up without a wake-up. Only the first couple of
// microseconds are a pure spin; after that the thread yields between polls, so that the
// thread it waits for gets the processor at once when both share one (a process allowed
// a single processor, or a machine with more threads than processors).
template <class Cond>
bool spinFor(Cond cond, std::chrono::microseconds limit = std::chrono::microseconds(100)) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto pureUntil = start + std::chrono::microseconds(2);
  const auto deadline = start + limit;
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      if (cond()) return true;
      QV_CPU_RELAX();
    }
    const auto now = Clock::now();
    if (now >= deadline) return cond();
    if (now >= pureUntil) yieldThread();
  }
}

constexpr const char* kParallelExceptionsSuffix = " exceptions raised inside parallel block.";

// Range jobs of parallelFor; the static and guided forms differ in how they split.
class RangeJob : public Job {
 public:
  RangeJob(int64_t n, int64_t chunkLength, int64_t taskCount, int32_t binding, const RangeBody& body)
      : Job(taskCount, 1, binding), body_(body) {
    extent = n;
    chunk = std::min(n, chunkLength);
  }
  Task first() override { return Task{this, 0, chunk}; }

 protected:
  void body(const Task& t) override { body_(t.begin, t.end); }
  const RangeBody& body_;
};

class StaticParForJob final : public RangeJob {
 public:
  StaticParForJob(int64_t n, int64_t chunkLength, int64_t taskCount, int32_t binding, const RangeBody& body)
      : RangeJob(n, chunkLength, taskCount, binding, body) {
    indexedTasks = taskCount;
  }
  Task taskAt(int64_t i) override { return Task{this, i * chunk, std::min((i + 1) * chunk, extent)}; }
  int64_t indexOf(const Task& t) const override { return t.begin / chunk; }
  Task next(const Task& t) override {
    if (t.end < extent) return Task{this, t.end, std::min(t.end + chunk, extent)};
    exhausted.store(true);
    return Task();
  }
};

class GuidedParForJob final : public RangeJob {
 public:
  using RangeJob::RangeJob;
  Task next(const Task& t) override {
    if (t.end < extent) {
      const int64_t e = std::min(t.end + ceilDiv(extent - t.end, 3), extent);
      if (e < extent) pending.fetch_add(1);
      return Task{this, t.end, e};
    }
    exhausted.store(true);
    return Task();
  }
};

class SimpleIteratorJob : public Job {
 public:
  SimpleIteratorJob(int64_t count, int32_t binding) : Job(count, count >= 2 ? 1 : 0, binding), count_(count) {
    indexedTasks = count;
  }
  Task taskAt(int64_t i) override { return Task{this, i, 0}; }
  int64_t indexOf(const Task& t) const override { return t.begin; }
  Task first() override { return Task{this, 0, 0}; }
  Task next(const Task& t) override {
    if (t.begin + 1 < count_) return Task{this, t.begin + 1, 0};
    exhausted.store(true);
    return Task();
  }

 protected:
  ~SimpleIteratorJob() = default;

 private:
  const int64_t count_;
};

class IterateOverJob final : public SimpleIteratorJob {
 public:
  IterateOverJob(int64_t n, int32_t binding, const IndexBody& body) : SimpleIteratorJob(n, binding), body_(body) {}

 protected:
  void body(const Task& t) override { body_(t.begin); }

 private:
  const IndexBody& body_;
};

class InvokeJob final : public SimpleIteratorJob {
 public:
  InvokeJob(int32_t binding, const TaskList& tasks)
      : SimpleIteratorJob(static_cast<int64_t>(tasks.size()), binding), tasks_(tasks) {}

 protected:
  void body(const Task& t) override { tasks_[static_cast<size_t>(t.begin)](); }

 private:
  const TaskList& tasks_;
};

// Process-wide ownership of the pool.
SpinLock gInstanceLock;
std::atomic<ThreadPool*> gCurrent{nullptr};
bool gShutDown = false;
std::atomic<ThreadPool*> gAbandoned{nullptr};  // given up at unload; kept reachable, never freed

struct PoolOwner {
  std::unique_ptr<ThreadPool> pool;
  ~PoolOwner() {
    std::lock_guard<SpinLock> lock(gInstanceLock);
    gCurrent.store(nullptr);
    gShutDown = true;
    pool.reset();
  }
};
PoolOwner gOwner;

// Unloading the library (or the end of the process) ends the pool's use before the
// owner would join its threads: the threads are detached and the pool is never freed,
// so a worker never runs on freed memory.
struct UnloadHook {
  ~UnloadHook() { shutdownOnUnload(); }
};
UnloadHook gUnloadHook;

// Pools inherited through fork(), whose threads do not exist in the child.
ThreadPool* gForkAbandoned = nullptr;
std::atomic<bool> gForkedChild{false};

}  // namespace

// A child process made by fork() has only the thread that forked: the pool it inherits
// has no threads, and its locks may be held by threads that are gone. The child gives
// that pool up without touching its locks or threads; the next parallel operation
// creates a new pool, or runs serially if the parent had shut its pool down.
struct PoolForkHandlers {
  static void prepare() { gInstanceLock.lock(); }
  static void parent() { gInstanceLock.unlock(); }
  static void child() {
    gForkedChild.store(true);
    gCurrent.store(nullptr);
    if (ThreadPool* pool = gOwner.pool.release()) {
      if (pool->stopping.load()) gShutDown = true;
      pool->stopping.store(true);
      pool->activeThreads.store(0);
      pool->nestedDepthLimit.store(0);
      pool->nextAbandoned_ = gForkAbandoned;
      gForkAbandoned = pool;
    }
    gInstanceLock.unlock();
  }
};

namespace {
struct ForkHandlerRegistration {
  ForkHandlerRegistration() {
    pthread_atfork(&PoolForkHandlers::prepare, &PoolForkHandlers::parent, &PoolForkHandlers::child);
  }
};
ForkHandlerRegistration gForkHandlerRegistration;
}  // namespace

bool forkedChild() { return gForkedChild.load(); }

const std::shared_ptr<SyncData>& outsideSyncData() {
  thread_local std::shared_ptr<SyncData> outsideSync;
  if (!outsideSync) outsideSync = std::make_shared<SyncData>();
  return outsideSync;
}

bool onPoolThread() { return tlsWorker != nullptr; }

void wake(Worker* w) {
  { std::lock_guard<std::mutex> lock(w->sync->mutex); }
  w->sync->cv.notify_one();
}

void SpinLock::lock() noexcept {
  int spins = 1;
  int rounds = 0;
  while (flag_.exchange(1, std::memory_order_acquire) != 0) {
    do {
      // Bounded exponential back-off; after about a thousand pauses the holder has
      // probably lost its processor, and the waiter gives way to it.
      if (++rounds > 20) {
        yieldThread();
      } else {
        for (int i = 0; i < spins; ++i) QV_CPU_RELAX();
        spins = std::min(spins * 2, 64);
      }
    } while (flag_.load(std::memory_order_relaxed) != 0);
  }
}

Job::Job(int64_t taskCount, int32_t enable, int32_t binding)
    : parallelAllowed(taskCount >= 2 ? enable : 0), domainBinding(binding), pending(taskCount) {}

void Job::run(const Task& t) {
  std::exception_ptr e;
  if (exceptionCount.load() == 0) {
    try {
      body(t);
    } catch (...) {
      e = std::current_exception();
    }
  }
  finishTask(std::move(e));
}

// The worker keeps no reference to a caught exception once its task is counted: the first
// moves into the job, a later one is released here, so an exception the submitter
// rethrows is destroyed on the submitter's side, never by a worker that lets go of it
// afterwards.
bool Job::accountTask(std::exception_ptr e) {
  if (e) {
    std::lock_guard<std::mutex> lock(mutex);
    exceptionCount.fetch_add(1);
    if (!firstException) firstException = std::move(e);
    e = nullptr;
  }
  return pending.fetch_sub(1) <= 1;
}

void Job::finishTask(std::exception_ptr e) {
  if (!accountTask(std::move(e))) return;
  // The submitter keeps its data alive until Released, so it may be read after Done.
  SyncData* s = sync.get();
  const uint32_t failed = exceptionCount.load() != 0 ? uint32_t(Failed) : 0u;
  if ((done.fetch_or(Done | failed) & Sleeping) == 0 || !s) return;
  std::lock_guard<std::mutex> lock(s->mutex);
  done.fetch_or(Released);
  s->cv.notify_one();
}

template <class Duration>
bool Job::sleepOnce(std::unique_lock<std::mutex>& lock, Duration timeout) {
  uint32_t expected = 0;
  // Fails only when the last task has finished without seeing a sleeper.
  if (!done.compare_exchange_strong(expected, Sleeping)) return true;
  sync->cv.wait_for(lock, timeout);
  expected = Sleeping;
  if (done.compare_exchange_strong(expected, 0)) return false;
  // The last task saw the sleeper: wait until it has finished waking it.
  while ((done.load() & Released) == 0) sync->cv.wait_for(lock, std::chrono::seconds(10));
  return true;
}

void Job::joinServing(WaitService& service) {
  // Not served again by a wait inside serve.
  struct Reinstall {
    WaitService* service;
    ~Reinstall() { tlsWaitService = service; }
  } reinstall{&service};
  tlsWaitService = nullptr;
  for (;;) {
    const int64_t next = service.serve();
    if (spinFor([&] { return finished() || service.due(); })) {
      if (finished()) return;
      continue;
    }
    std::unique_lock<std::mutex> lock(sync->mutex);
    // Checked under the mutex that a wake passes through: a request posted after this
    // wakes the sleep below.
    if (service.due()) continue;
    const int64_t wait = std::min<int64_t>(std::max<int64_t>(next, 1000000), 5000000000);
    if (sleepOnce(lock, std::chrono::nanoseconds(wait))) return;
  }
}

void Job::join() {
  if (sync && !finished()) {
    if (WaitService* service = tlsWaitService) {
      joinServing(*service);
    } else {
      spinFor([&] { return finished(); });
      if (!finished()) {
        std::unique_lock<std::mutex> lock(sync->mutex);
        while (!sleepOnce(lock, std::chrono::seconds(10))) {
        }
      }
    }
  }
  if ((done.load() & Failed) == 0) return;
  std::exception_ptr first;
  int64_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    count = exceptionCount.load();
    first = firstException;
  }
  if (count == 0) return;
  if (first) std::rethrow_exception(first);
  QV_THROW(exception::GeneralAlgorithmError()
           << exception::ErrMessage(std::to_string(count) + kParallelExceptionsSuffix));
}

Domains buildDomains(const std::vector<TopologyEntry>& topology, int32_t processors, uint32_t seed) {
  Domains domains;
  if (topology.empty()) {
    domains.capacity.assign(1, processors);
    return domains;
  }
  domains.capacity.assign(1, static_cast<int32_t>(topology.size()));
  std::map<std::tuple<uint16_t, uint32_t, uint16_t>, std::pair<uint64_t, int32_t>> byKey;
  for (const TopologyEntry& e : topology) {
    auto& slot = byKey[std::make_tuple(e.group, e.numaNode, e.package)];
    slot.first |= e.mask;
    slot.second = std::min(slot.second + 1, 65535);
  }
  if (byKey.size() < 2) return domains;
  domains.capacity.clear();
  for (const auto& kv : byKey) {
    GroupAffinity a;
    a.mask = kv.second.first;
    a.group = std::get<0>(kv.first);
    domains.affinity.push_back(a);
    domains.capacity.push_back(kv.second.second);
  }
  // Domains are taken in a random order per process, so that several processes on one
  // machine do not all crowd the first domain.
  std::mt19937 rng(seed);
  for (size_t i = domains.capacity.size() - 1; i >= 1; --i) {
    const size_t j = std::uniform_int_distribution<size_t>(0, i)(rng);
    std::swap(domains.capacity[i], domains.capacity[j]);
    std::swap(domains.affinity[i], domains.affinity[j]);
  }
  return domains;
}

std::vector<int32_t> spreadThreads(int32_t n, const std::vector<int32_t>& capacity,
                                   const std::vector<int32_t>& usable) {
  const size_t D = capacity.size();
  std::vector<int32_t> want(D, 0);
  int32_t remaining = n;
  for (size_t d = 0; d < D; ++d) {
    want[d] = std::min(capacity[d], remaining);
    remaining -= want[d];
  }
  for (size_t d = 0; d < D && remaining > 0; ++d) {
    const int32_t add = remaining / static_cast<int32_t>(D - d);
    want[d] += add;
    remaining -= add;
  }
  // Prefer domains that already have parked or active workers.
  auto toCreate = [&](size_t i, size_t j) {
    return std::max(0, want[i] - usable[i]) + std::max(0, want[j] - usable[j]);
  };
  for (size_t i = 0; i < D; ++i) {
    for (size_t j = i + 1; j < D; ++j) {
      const int32_t before = toCreate(i, j);
      std::swap(want[i], want[j]);
      if (toCreate(i, j) >= before) std::swap(want[i], want[j]);
    }
  }
  return want;
}

ThreadPool::ThreadPool() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  Domains domains = buildDomains(processorTopology(), processorCount(), static_cast<uint32_t>(ns));
  domainCapacity = std::move(domains.capacity);
  domainAffinity = std::move(domains.affinity);
}

ThreadPool::~ThreadPool() {
  stop();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.detach();
  }
  for (Worker* w : workers_) delete w;
}

Worker* ThreadPool::currentWorker() const { return tlsPool == this ? tlsWorker : nullptr; }

int32_t ThreadPool::startedThreads() {
  std::lock_guard<SpinLock> lock(workersLock_);
  return static_cast<int32_t>(workers_.size());
}

bool ThreadPool::eligible(Job* job, Worker* w) {
  // Read first: only an unbound job needs the exchange that binds it.
  int32_t expected = job->domainBinding.load();
  if (expected == -2 && job->domainBinding.compare_exchange_strong(expected, w->domain)) return true;
  return expected == -1 || expected == w->domain;
}

namespace {
constexpr uint32_t kClosedIndex = 0xFFFFFFFFu;
}  // namespace

bool ThreadPool::pushTask(const Task& t) noexcept {
  std::lock_guard<SpinLock> lock(queueLock_);
  // stop() sets the flag under this lock: a task queued here is seen by every worker
  // that later sees the flag, and no task is queued once the last worker may have left.
  if (stopping.load()) return false;
  Job* job = t.job;
  // Indexed jobs are published for claiming without the lock, unless a domain binding
  // is still to be decided among several domains.
  int32_t binding = job->domainBinding.load();
  // With one domain, the domain of the first taker is known already: bind now, so that
  // takers only read the binding.
  if (binding == -2 && domainCapacity.size() == 1 && job->domainBinding.compare_exchange_strong(binding, 0))
    binding = 0;
  try {
    if (job->indexedTasks > 0 && job->indexedTasks < int64_t(kClosedIndex) && binding != -2) {
      publish(job, job->indexOf(t));
    } else {
      enqueue(t);
    }
  } catch (const std::bad_alloc&) {
    return false;  // nothing changed: the submitter runs the job itself
  }
  return true;
}

size_t ThreadPool::freeSlot() {
  for (size_t i = 0; i < queue_.size(); ++i) {
    if (queue_[i].empty()) return i;
  }
  queue_.push_back(Task());  // may throw; nothing changed then
  return queue_.size() - 1;
}

void ThreadPool::enqueue(const Task& t) {
  queue_[freeSlot()] = t;
  queuedJobs_.fetch_add(1);
}

void ThreadPool::publish(Job* job, int64_t index) {
  // Only publishers write the fields, all under queueLock_. A taker's claim that precedes
  // the closing exchange synchronizes with it, so the taker cannot have read the fields
  // stored after it; relaxed stores suffice there.
  const uint64_t epoch = (hot_.word.load(std::memory_order_relaxed) >> 32) + 1;
  // The previous job's untaken tasks, if any, keep it alive and go on in the queue. Its
  // slot is made before the job is closed, so a queue that cannot grow loses no task.
  const bool previousOpen =
      static_cast<uint32_t>(hot_.word.load(std::memory_order_relaxed)) < hot_.count.load(std::memory_order_relaxed);
  const size_t slot = previousOpen ? freeSlot() : 0;
  const uint32_t left =
      static_cast<uint32_t>(hot_.word.exchange(epoch << 32 | kClosedIndex, std::memory_order_acq_rel));
  if (left < hot_.count.load(std::memory_order_relaxed)) {
    queue_[slot] = hot_.job.load(std::memory_order_relaxed)->taskAt(left);
    queuedJobs_.fetch_add(1);
  } else if (previousOpen) {
    trimQueue(slot);  // the last task was claimed meanwhile
  }
  hot_.job.store(job, std::memory_order_relaxed);
  hot_.count.store(static_cast<uint32_t>(job->indexedTasks), std::memory_order_relaxed);
  hot_.level.store(job->level, std::memory_order_relaxed);
  hot_.binding.store(job->domainBinding.load(), std::memory_order_relaxed);
  hot_.word.store(epoch << 32 | static_cast<uint64_t>(index), std::memory_order_release);
}

template <class Accept>
Task ThreadPool::takeHot(Worker* w, Accept accept) {
  // The fields are read after an acquiring load of word and before the claim; a claim
  // that succeeds proves they were the fields of that publication (see publish).
  uint64_t word = hot_.word.load(std::memory_order_acquire);
  for (;;) {
    const uint32_t index = static_cast<uint32_t>(word);
    const uint32_t count = hot_.count.load(std::memory_order_relaxed);
    if (index >= count) return Task();
    Job* job = hot_.job.load(std::memory_order_relaxed);
    const int32_t binding = hot_.binding.load(std::memory_order_relaxed);
    if (binding != -1 && binding != w->domain) return Task();
    if (!accept(job, hot_.level.load(std::memory_order_relaxed))) return Task();
    // The job's lines are fetched while the claim is made; a prefetch of memory that is
    // no longer the job's is harmless.
    const char* lines = reinterpret_cast<const char*>(job);
    __builtin_prefetch(lines);
    __builtin_prefetch(lines + 64, 1);
    __builtin_prefetch(lines + 128);
    if (hot_.word.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
      // exhausted is left alone here: writing it would take the job's counter line away
      // from the submitter; wakeWorkers reads the published word instead.
      return job->taskAt(index);
    }
  }
}

bool ThreadPool::workAvailable() const {
  return queuedJobs_.load() > 0 || static_cast<uint32_t>(hot_.word.load()) < hot_.count.load();
}

void ThreadPool::trimQueue(size_t i) {
  if (i == 0) {
    while (!queue_.empty() && queue_.front().empty()) queue_.pop_front();
  } else if (i + 1 == queue_.size()) {
    while (!queue_.empty() && queue_.back().empty()) queue_.pop_back();
  }
}

Task ThreadPool::takeQueued(Worker* w, Job* preferred, int category) {
  if (queuedJobs_.load() == 0) return Task();
  std::lock_guard<SpinLock> lock(queueLock_);
  const int32_t level = preferred ? preferred->level : 0;
  size_t found = queue_.size();
  for (size_t i = 0; i < queue_.size(); ++i) {
    Job* job = queue_[i].job;
    if (!job) continue;
    const bool accept = !preferred || (category == 0 && job == preferred) || (category == 1 && job->level > level) ||
                        (category == 2 && job->level == level);
    if (accept && eligible(job, w)) {
      found = i;
      break;
    }
  }
  if (found == queue_.size()) return Task();
  Task t = queue_[found];
  queue_[found] = t.job->next(t);
  if (queue_[found].empty()) {
    queuedJobs_.fetch_sub(1);
    trimQueue(found);
  }
  return t;
}

Task ThreadPool::takeTask(Worker* w, Job* preferred) {
  if (w->state.load() != Active && !stopping.load()) return Task();
  Task t;
  if (!preferred) {
    // Queued jobs were submitted before the published one.
    t = takeQueued(w, nullptr, 0);
    if (t.empty()) t = takeHot(w, [](Job*, int32_t) { return true; });
    return t;
  }
  const int32_t level = preferred->level;
  t = takeHot(w, [&](Job* j, int32_t) { return j == preferred; });
  if (t.empty()) t = takeQueued(w, preferred, 0);
  if (t.empty()) t = takeQueued(w, preferred, 1);
  if (t.empty()) t = takeHot(w, [&](Job*, int32_t l) { return l > level; });
  if (t.empty()) t = takeQueued(w, preferred, 2);
  if (t.empty()) t = takeHot(w, [&](Job*, int32_t l) { return l == level; });
  return t;
}

void ThreadPool::wakeWorkers(Job& job, Worker* self) {
  // Workers still polling pick the task up themselves; only sleepers need a signal. The
  // count is read by a read-modify-write, ordered with the increment of a worker about to
  // sleep (waitForWork): if it comes first, that worker's last look for work sees the
  // task just queued; if it comes after, this thread sees the worker's sleeping mark.
  if (sleepers_.fetch_add(0) == 0) return;
  const int64_t k0 = wakeCursor_.fetch_add(1);
  size_t count = 0;
  {
    std::lock_guard<SpinLock> lock(workersLock_);
    count = workers_.size();
  }
  // Tasks left to take: counted for the published job; a queued job splits off its next
  // task as each is taken, so it wants every sleeper until it is exhausted.
  auto untaken = [&]() -> int64_t {
    if (job.exhausted.load(std::memory_order_relaxed)) return 0;
    if (hot_.job.load(std::memory_order_relaxed) != &job) return std::numeric_limits<int64_t>::max();
    const uint32_t index = static_cast<uint32_t>(hot_.word.load(std::memory_order_relaxed));
    const uint32_t total = hot_.count.load(std::memory_order_relaxed);
    return index < total ? int64_t(total - index) : 0;
  };
  // One sleeper per task untaken at the start, while any is left: the tasks taken
  // meanwhile may have gone to the very workers just woken, so the count still untaken is
  // no bound on the sleepers the job needs (measured against it, a sleeper could be left
  // asleep with a task waiting until its wait timed out).
  const int64_t wanted = untaken();
  int64_t signalled = 0;
  for (size_t i = 0; i < count && signalled < wanted && untaken() > 0; ++i) {
    Worker* r = nullptr;
    {
      // The list may grow meanwhile; its first count entries stay where they are.
      std::lock_guard<SpinLock> lock(workersLock_);
      r = workers_[static_cast<size_t>(k0 + static_cast<int64_t>(i)) % count];
    }
    if (r == self || !r->sleeping.load() || r->state.load() != Active || r->currentJob.load() != nullptr) continue;
    wake(r);
    ++signalled;
  }
}

bool ThreadPool::execute(Job& job) {
  if (stopping.load()) return false;
  Worker* w = currentWorker();
  if (!w) {
    // A thread outside the pool waits for one job at a time, so it reuses its data.
    try {
      job.sync = outsideSyncData();
    } catch (const std::bad_alloc&) {
      return false;
    }
  } else {
    const int32_t limit = nestedDepthLimit.load();
    if (limit == 0) return false;
    if (w->state.load() == Blocked) return false;
    Job* c = w->currentJob.load();
    const int32_t level = c ? c->level : 0;
    if (job.parallelAllowed == 0) return false;
    if (job.domainBinding.load() != -1 && c && level >= limit) return false;
    job.level = level + 1;
    job.sync = w->sync;
  }
  Task t = job.first();
  Task own;
  if (w && eligible(&job, w)) {
    own = t;
    t = job.next(t);
  }
  // A task that cannot be queued (the pool is stopping, or the queue cannot grow) is run
  // here with every task after it: the workers may be gone already.
  Task rest;
  if (!t.empty()) {
    if (pushTask(t)) {
      wakeWorkers(job, w);
    } else {
      rest = t;
    }
  }
  if (w) {
    helpUntilDone(job, own, rest, w);
  } else {
    runInOrder(rest);
  }
  job.join();
  return true;
}

void ThreadPool::runInOrder(Task t) {
  while (!t.empty()) {
    const Task following = t.job->next(t);  // before run: a guided job counts the new task first
    t.job->run(t);
    t = following;
  }
}

void ThreadPool::helpUntilDone(Job& job, Task own, Task rest, Worker* w) {
  std::unique_lock<std::mutex> lock(w->sync->mutex);
  Job* saved = w->currentJob.load();
  w->currentJob.store(&job);
  if (!own.empty() || !rest.empty()) {
    lock.unlock();
    if (!own.empty()) own.job->run(own);
    runInOrder(rest);
    lock.lock();
  }
  w->currentJob.store(nullptr);
  bool spun = false;
  while (!job.finished()) {
    Task t = takeTask(w, &job);
    if (t.empty()) {
      if (!spun) {
        spun = true;
        lock.unlock();
        spinFor([&] { return job.finished() || workAvailable(); });
        lock.lock();
      } else {
        // Marked as sleeping, a helper is also woken for other work it may take.
        w->sleeping.store(true);
        sleepers_.fetch_add(1);
        const bool finished = job.sleepOnce(lock, std::chrono::seconds(1));
        sleepers_.fetch_sub(1);
        w->sleeping.store(false);
        if (finished) break;
      }
      continue;
    }
    spun = false;
    w->currentJob.store(t.job);
    lock.unlock();
    t.job->run(t);
    lock.lock();
    w->currentJob.store(nullptr);
  }
  w->currentJob.store(saved);
}

void ThreadPool::workerMain(Worker* w) {
  tlsWorker = w;
  tlsPool = this;
  w->threadId.store(currentThreadId());
  if (!domainAffinity.empty()) setCurrentThreadAffinity(domainAffinity[static_cast<size_t>(w->domain)]);
  std::unique_lock<std::mutex> lock(w->sync->mutex);
  bool s = stopping.load();
  w->currentJob.store(nullptr);
  w->state.store(Active);
  // Whether the worker has run a task since it last slept: only then does it poll before
  // sleeping again. A worker that wakes without work (reactivated by a resize, woken for
  // a task another took first, or at the end of a timed wait) sleeps again at once, so
  // that pools resized around every short call of the caller's code cost no processor
  // time.
  bool ranTask = false;
  for (;;) {
    Task t = takeTask(w, nullptr);
    while (t.empty()) {
      // Tasks queued before the flag was set are visible here (see pushTask).
      if (s) return;
      if (w->state.load() != Active) {
        // Parked workers sleep at once and are woken by name when they are needed again.
        if (!stopping.load()) w->sync->cv.wait_for(lock, std::chrono::seconds(1));
      } else {
        waitForWork(w, lock, ranTask);
        ranTask = false;
      }
      s = stopping.load();
      t = takeTask(w, nullptr);
    }
    w->currentJob.store(t.job);
    lock.unlock();
    // Tasks still queued when the pool stops are run all the same: their submitters
    // wait for them and rely on every chunk having been done.
    t.job->run(t);
    ranTask = true;
    lock.lock();
    w->currentJob.store(nullptr);
    for (int32_t h = handoffs.load(); h > 0; h = handoffs.load()) {
      if (!handoffs.compare_exchange_weak(h, h - 1)) continue;
      std::lock_guard<std::mutex> poolLock(mutex_);
      for (Worker* r : workers_) {
        if (r == w || r->domain != w->domain || r->currentJob.load() == nullptr) continue;
        int32_t expected = Parked;
        if (r->state.compare_exchange_strong(expected, Active)) {
          w->state.store(Parked);
          break;
        }
      }
      break;
    }
  }
}

void ThreadPool::waitForWork(Worker* w, std::unique_lock<std::mutex>& lock, bool poll) {
  // A worker polls for a short while before it sleeps. One whose last sleep ended within
  // the long poll polls that long: work that comes in bursts with short pauses (a loop
  // called over and over with serial steps between, or a loop waiting on its slowest
  // worker) then finds the workers awake, without a wake-up for each, where a sleeping
  // worker would come late and another would take its range. A pause longer than the long
  // poll sets the short poll again, so a process that starts parallel work now and then
  // keeps idle workers asleep.
  constexpr std::chrono::microseconds kShortPoll(100), kLongPoll(10000);
  const auto idleSince = std::chrono::steady_clock::now();
  if (poll) {
    // The poll runs without the mutex, so that a submitter waking this worker never waits
    // long for it.
    lock.unlock();
    const bool found =
        spinFor([&] { return workAvailable() || stopping.load(); }, w->longPoll ? kLongPoll : kShortPoll);
    lock.lock();
    if (found) return;
  }
  // The mark, then the count (see wakeWorkers), then the last look for work.
  w->sleeping.store(true);
  sleepers_.fetch_add(1);
  if (!workAvailable() && !stopping.load() && w->state.load() == Active)
    w->sync->cv.wait_for(lock, std::chrono::seconds(1));
  sleepers_.fetch_sub(1);
  w->sleeping.store(false);
  w->longPoll = std::chrono::steady_clock::now() - idleSince < kLongPoll;
}

Worker* ThreadPool::addWorker(int32_t domain) {
  std::unique_ptr<Worker> w(new Worker);
  w->threadIndex = static_cast<int32_t>(threads_.size());
  w->domain = domain;
  w->sync = std::make_shared<SyncData>();
  // Room for both records first: once the thread runs, nothing may fail.
  if (threads_.size() == threads_.capacity()) threads_.reserve(std::max<size_t>(8, 2 * threads_.size()));
  if (workers_.size() == workers_.capacity()) workers_.reserve(std::max<size_t>(8, 2 * workers_.size()));
  Worker* raw = w.get();
  threads_.emplace_back(&ThreadPool::workerMain, this, raw);  // std::system_error on failure
  workers_.push_back(w.release());
  return raw;
}

void ThreadPool::start(int32_t n) {
  std::vector<Worker*> reactivated, created;
  // Whatever was changed before a failure is finished off: reactivated workers are
  // signalled and started ones are waited for, also when a thread cannot be created.
  struct Finish {
    std::vector<Worker*>& reactivated;
    std::vector<Worker*>& created;
    ~Finish() {
      for (Worker* w : reactivated) wake(w);
      for (Worker* w : created) {
        while (w->state.load() == Starting) yieldThread();
      }
    }
  } finish{reactivated, created};
  std::lock_guard<std::mutex> poolLock(mutex_);
  resize(n, reactivated, created);
}

void ThreadPool::resize(int32_t n, std::vector<Worker*>& reactivated, std::vector<Worker*>& created) {
  if (stopping.load()) return;
  if (n < 0) {
    int32_t capacity = 0;
    for (int32_t c : domainCapacity) capacity += c;
    n = std::min(capacity, defaultThreadsNumber());
  }
  if (n == activeThreads.load()) return;

  const size_t D = domainCapacity.size();
  std::vector<int32_t> want(D, 0), have(D, 0), usable(D, 0);
  if (D == 1) {
    want[0] = n;
    have[0] = activeThreads.load();
  } else {
    {
      std::lock_guard<SpinLock> lock(workersLock_);
      for (Worker* w : workers_) {
        const int32_t st = w->state.load();
        if (st == Active) ++have[static_cast<size_t>(w->domain)];
        if (st == Active || st == Parked) ++usable[static_cast<size_t>(w->domain)];
      }
    }
    want = spreadThreads(n, domainCapacity, usable);
  }

  reactivated.reserve(workers_.size());
  created.reserve(static_cast<size_t>(std::max(n, 0)));
  {
    std::lock_guard<SpinLock> lock(workersLock_);
    for (size_t d = 0; d < D; ++d) {
      const int32_t domain = static_cast<int32_t>(d);
      auto ofDomain = [&](Worker* w) { return D == 1 || w->domain == domain; };
      for (size_t i = 0; i < workers_.size() && have[d] > want[d]; ++i) {
        int32_t expected = Active;
        if (ofDomain(workers_[i]) && workers_[i]->state.compare_exchange_strong(expected, Parked)) {
          --have[d];
          activeThreads.fetch_sub(1);
        }
      }
      for (size_t i = 0; i < workers_.size() && have[d] < want[d]; ++i) {
        int32_t expected = Parked;
        if (ofDomain(workers_[i]) && workers_[i]->state.compare_exchange_strong(expected, Active)) {
          reactivated.push_back(workers_[i]);
          ++have[d];
          activeThreads.fetch_add(1);
        }
      }
      while (have[d] < want[d]) {
        Worker* w = addWorker(domain);
        created.push_back(w);  // reserved: cannot fail
        ++have[d];
        activeThreads.fetch_add(1);
      }
    }
  }
}

void ThreadPool::stop() {
  {
    std::lock_guard<std::mutex> poolLock(mutex_);
    if (stopping.load()) return;
    {
      // Under the queue lock: a submission either queues its task before this (and the
      // workers, which see the flag only afterwards, run it) or sees the flag.
      std::lock_guard<SpinLock> lock(queueLock_);
      stopping.store(true);
    }
    activeThreads.store(0);
    nestedDepthLimit.store(0);
  }
  // No worker is added once the flag is set, so the list no longer changes.
  for (Worker* w : workers_) wake(w);
  if (currentWorker()) return;
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void ThreadPool::abandon() {
  std::lock_guard<SpinLock> lock(workersLock_);
  {
    std::lock_guard<SpinLock> queueLock(queueLock_);
    stopping.store(true);
  }
  activeThreads.store(0);
  nestedDepthLimit.store(0);
  for (std::thread& t : threads_) {
    if (t.joinable()) t.detach();
  }
}

void ThreadPool::beginBlockingWait() {
  Worker* w = currentWorker();
  if (!w) return;
  Worker* reactivated = nullptr;
  Worker* started = nullptr;
  {
    std::lock_guard<std::mutex> poolLock(mutex_);
    if (w->state.load() == Blocked) {
      ++w->blockDepth;
      return;
    }
    w->blockDepth = 1;
    int32_t expected = Parked;
    if (w->state.compare_exchange_strong(expected, Blocked)) return;
    w->state.store(Blocked);
    if (stopping.load()) return;
    for (Worker* r : workers_) {
      int32_t parked = Parked;
      if (r != w && r->domain == w->domain && r->state.compare_exchange_strong(parked, Active)) {
        w->substitute = reactivated = r;
        break;
      }
    }
    if (!reactivated) {
      std::lock_guard<SpinLock> lock(workersLock_);
      try {
        started = addWorker(w->domain);
      } catch (...) {
        // No wait begins: the worker stays as it was.
        w->state.store(Active);
        w->blockDepth = 0;
        throw;
      }
      w->substitute = started;
    }
  }
  if (reactivated) wake(reactivated);
  if (started) {
    while (started->state.load() == Starting) yieldThread();
  }
}

int32_t ThreadPool::endBlockingWait() {
  Worker* w = currentWorker();
  if (!w) return 0;
  std::lock_guard<std::mutex> poolLock(mutex_);
  if (w->state.load() != Blocked) return w->blockDepth;
  if (--w->blockDepth > 0) return w->blockDepth;
  if (w->substitute) {
    Worker* d = w;
    while (d->substitute && d->substitute->state.load() == Blocked) d = d->substitute;
    if (d != w) {
      w->substitute = d->substitute;
      d->substitute = w;
    }
  }
  Worker* s = w->substitute;
  int32_t expected = Active;
  if (s && s->state.compare_exchange_strong(expected, Parked)) {
    w->state.store(Active);
    handoffs.fetch_add(1);
  } else {
    w->state.store(Parked);
  }
  w->substitute = nullptr;
  return w->blockDepth;
}

int32_t ThreadPool::domainIndexOfCurrentThread() {
  if (Worker* w = currentWorker()) return w->domain;
  GroupAffinity a;
  if (domainAffinity.empty() || !currentThreadAffinity(a)) return 0;
  for (size_t i = 0; i < domainAffinity.size(); ++i) {
    if (domainAffinity[i].group == a.group && (domainAffinity[i].mask & a.mask) != 0) return static_cast<int32_t>(i);
  }
  return 0;
}

int32_t ThreadPool::workerOrdinal() {
  Worker* w = currentWorker();
  if (!w) return 0;
  std::lock_guard<SpinLock> lock(workersLock_);
  int32_t ordinal = 0;
  for (Worker* r : workers_) {
    if (r == w) break;
    if (r->state.load() == Active) ++ordinal;
  }
  return ordinal;
}

}  // namespace details

WaitServiceScope::WaitServiceScope(WaitService& service) {
  if (details::onPoolThread()) return;
  sync_ = details::outsideSyncData();
  previous_ = details::tlsWaitService;
  details::tlsWaitService = &service;
}

WaitServiceScope::~WaitServiceScope() {
  if (sync_) details::tlsWaitService = previous_;
}

void WaitServiceScope::wake() const noexcept {
  if (!sync_) return;
  { std::lock_guard<std::mutex> lock(sync_->mutex); }
  sync_->cv.notify_all();
}

namespace details {

ThreadPool* ThreadPool::instance(bool shutdown) {
  if (!shutdown) {
    if (ThreadPool* p = gCurrent.load(std::memory_order_acquire)) return p;
  }
  std::lock_guard<SpinLock> lock(gInstanceLock);
  if (shutdown) {
    if (gShutDown) return nullptr;
    gShutDown = true;
    gCurrent.store(nullptr);
    if (gOwner.pool) {
      ThreadPool* pool = gOwner.pool.release();
      gAbandoned.store(pool);
      pool->abandon();
    }
    return nullptr;
  }
  if (gShutDown) return nullptr;
  if (ThreadPool* p = gCurrent.load()) return p;
  std::unique_ptr<ThreadPool> pool(new ThreadPool);
  pool->start(-1);
  gOwner.pool = std::move(pool);
  gCurrent.store(gOwner.pool.get(), std::memory_order_release);
  return gOwner.pool.get();
}

void ThreadPool::parallelFor(int64_t n, const RangeBody& body, const ParForPlan& plan) {
  if (!body || n <= 0) return;
  const int64_t g = std::min(std::max(plan.grain < 0 ? -plan.grain : plan.grain, int64_t(1)), n);
  const int32_t T = activeThreads.load();
  const int32_t binding = plan.sameDomain ? -2 : -1;
  bool ran = false;
  if (T != 0) {
    if (plan.schedule == Static) {
      const int64_t k = std::min(ceilDiv(n, g), int64_t(std::max(T, 1)));
      const int64_t c = ceilDiv(n, k);
      StaticParForJob job(n, c, ceilDiv(n, c), binding, body);
      ran = execute(job);
    } else if (plan.schedule == Chunked && plan.grain >= 0) {
      StaticParForJob job(n, g, ceilDiv(n, g), binding, body);
      ran = execute(job);
    } else if (plan.schedule == Guided) {
      const int64_t m = std::max(2 * int64_t(T), int64_t(2));
      const int64_t f = std::max(g, ceilDiv(n, m));
      GuidedParForJob job(n, f, f < n ? 2 : 1, binding, body);
      ran = execute(job);
    }
  }
  if (ran) return;
  if (plan.schedule == Chunked) {
    for (int64_t d = 0; d < n; d += g) body(d, std::min(d + g, n));
  } else {
    body(0, n);
  }
}

void ThreadPool::iterateOver(int64_t n, const IndexBody& body, int32_t placement) {
  if (!body || n <= 0) return;
  if (activeThreads.load() != 0) {
    IterateOverJob job(n, placement == AnyDomain ? -1 : -2, body);
    if (execute(job)) return;
  }
  for (int64_t i = 0; i < n; ++i) body(i);
}

void ThreadPool::invoke(bool useJob, int32_t placement, const TaskList& tasks) {
  if (tasks.empty()) return;
  if (useJob && activeThreads.load() != 0) {
    InvokeJob job(placement == SameDomain ? -2 : -1, tasks);
    if (execute(job)) return;
  }
  for (const auto& f : tasks) {
    if (f) f();
  }
}

}  // namespace details
}  // namespace parallel
}  // namespace toolbox
}  // namespace qv

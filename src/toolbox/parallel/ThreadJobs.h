#pragma once
// The process-wide worker pool and its parallel loops.
//
// Every parallel loop of the library runs on one pool of worker threads. Work may
// nest: a loop body running on a worker may start another loop, up to the pool's
// nested depth limit; deeper loops run inline. A worker that submits work helps to run
// it; a thread from outside the pool waits until the workers finish. An exception
// thrown by a body is caught on the worker, the rest of the job is skipped and the
// first exception is rethrown on the submitting thread.
//
// The pool is created by the first parallel operation or pool query. After shut-down
// every loop runs serially on its caller.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qv {
namespace toolbox {
namespace parallel {

// How a loop is split.
enum ParForSchedule : int32_t {
  Serial = 0,   // body(0, n) once on the caller
  Static = 1,   // equal chunks, at most one per working thread
  Guided = 2,   // a large first chunk followed by thirds of the remainder
  Chunked = 3,  // chunks of |grain| iterations; a negative grain runs them serially
};

// Where the tasks of a job may run.
enum Placement : int32_t {
  Default = 0,
  SameDomain = 1,  // bind the job to the processor domain of its first worker
  AnyDomain = 2,   // any worker may take tasks
};

// The schedule of one parallelFor call, made by a planner and passed unchanged.
struct ParForPlan {
  int64_t grain = 0;
  int32_t schedule = Serial;
  bool sameDomain = true;  // bind the job to one processor domain
};

using RangeBody = std::function<void(int64_t, int64_t)>;
using IndexBody = std::function<void(int64_t)>;
using TaskList = std::vector<std::function<void()>>;

// Calls body with disjoint ranges [begin, end) covering [0, n) exactly once, possibly
// on several threads at once, and returns when all have finished. Without a pool the
// body is called once with (0, n).
void parallelFor(int64_t n, const RangeBody& body, const ParForPlan& plan);

// Calls body(i) for every i in [0, n).
void iterateOver(int64_t n, const IndexBody& body, int32_t placement = Default);

// Runs every task once. useJob false runs them serially in order on the caller.
void invoke(int32_t placement, const TaskList& tasks);
void invoke(bool useJob, int32_t placement, const TaskList& tasks);

// The planned number of working threads (at least 1).
int32_t maxThreads();
// Resizes the pool; a negative count restores the default. Surplus workers are parked.
void setMaxThreads(int32_t n);

// Largest nesting level at which a domain-bound job may still run on the pool.
int32_t maxNestedDepth();
void setMaxNestedDepth(int32_t depth);

// The processor domain of the calling thread (0 when unknown).
int32_t currentDomainIndex();
// Number of active workers listed before the calling worker; 0 for other threads.
int32_t currentWorkerOrdinal();

// Brackets a wait of a worker for another thread: another worker runs in its place
// meanwhile. endBlockingWait returns the remaining depth of nested waits.
void beginBlockingWait();
int32_t endBlockingWait();

// What a thread from outside the pool does while it waits for pool work it submitted:
// the workers of that work may ask it for something (and wait for it meanwhile), and it
// may have deadlines of its own.
class WaitService {
 public:
  // Runs what is due, on the waiting thread; returns the nanoseconds until it wants to
  // run again. A wait inside serve does not call it again.
  virtual int64_t serve() noexcept = 0;
  // True when serve has something to do now; called on the waiting thread.
  virtual bool due() const noexcept = 0;

 protected:
  ~WaitService() = default;
};

namespace details {
struct SyncData;
}  // namespace details

// Installs a wait service on the calling thread while the scope lives; waits for pool
// work then run it. A pool worker, which helps with its work instead of waiting, gets no
// service (installed() is false). Throws std::bad_alloc when the thread's waiting data
// cannot be made.
class WaitServiceScope {
 public:
  explicit WaitServiceScope(WaitService& service);
  ~WaitServiceScope();
  WaitServiceScope(const WaitServiceScope&) = delete;
  WaitServiceScope& operator=(const WaitServiceScope&) = delete;

  bool installed() const { return sync_ != nullptr; }
  // Wakes the thread if it waits for pool work, so that it serves at once. Any thread may
  // call it; the service's due() must hold already.
  void wake() const noexcept;

 private:
  WaitService* previous_ = nullptr;
  std::shared_ptr<details::SyncData> sync_;
};

// Loop planners: weigh cost per iteration (0 or less: no estimate) against the
// per-chunk penalty at the pool's current thread count.
ParForPlan planStaticParFor(int64_t n, int64_t cost, int32_t placement = Default);
ParForPlan planGuidedParFor(int64_t n, int64_t cost, int32_t placement = Default);
ParForPlan planChunkedParFor(int64_t n, int64_t cost, int64_t chunk, int32_t placement = Default);

// The block length for splitting `items` items of `weight` each into about `blocks`
// blocks, for cache-friendly loops: 0 for no items; otherwise ceil(items / blocks) rounded
// up to a multiple of e = min(items, 8 max(1, floor(floor(L1 / 64) / weight))) (8 for
// weight <= 0, L1 the level-1 data cache size in bytes); all items in one block when the
// remainder would be under half a block.
int64_t selectBlockSize(int64_t items, int64_t weight, int64_t blocks);

// Stores the planners' penalty coefficients and returns the previous (base, perThread);
// (0, 0) and nothing stored without a pool.
std::pair<double, double> setPenalty(double base, double perThread);

}  // namespace parallel
}  // namespace toolbox
}  // namespace qv

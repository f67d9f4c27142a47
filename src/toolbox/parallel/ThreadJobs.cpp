// The public functions of the worker pool: each obtains the process-wide pool and runs
// the work there, or serially on the calling thread when there is no pool.

#include "toolbox/parallel/ThreadJobs.h"

#include "toolbox/parallel/ThreadPool.h"

#include <algorithm>

namespace qv {
namespace toolbox {
namespace parallel {

using details::ThreadPool;

void parallelFor(int64_t n, const RangeBody& body, const ParForPlan& plan) {
  if (!body) return;
  if (ThreadPool* p = ThreadPool::instance(false)) {
    p->parallelFor(n, body, plan);
  } else {
    body(0, n);
  }
}

void iterateOver(int64_t n, const IndexBody& body, int32_t placement) {
  if (!body || n < 1) return;
  // A single index runs inline on the caller without creating the pool; a one-task job submitted
  // from outside the pool would go to a worker while the caller waits.
  ThreadPool* p = n == 1 ? nullptr : ThreadPool::instance(false);
  if (p) {
    p->iterateOver(n, body, placement);
  } else {
    for (int64_t i = 0; i < n; ++i) body(i);
  }
}

void invoke(bool useJob, int32_t placement, const TaskList& tasks) {
  if (tasks.empty()) return;
  if (ThreadPool* p = ThreadPool::instance(false)) {
    // The pool's job holds only a reference to its list, so this copy, alive until the call
    // returns, keeps the tasks intact even if one of them changes the caller's list.
    const TaskList copy(tasks);
    p->invoke(useJob, placement, copy);
  } else {
    for (const auto& f : tasks) f();
  }
}

void invoke(int32_t placement, const TaskList& tasks) { invoke(true, placement, tasks); }

int32_t maxThreads() {
  ThreadPool* p = ThreadPool::instance(false);
  // The count is 0 after setMaxThreads(0) or once the pool stops; the loops then run on their
  // caller, which counts as one thread.
  return p ? std::max(1, p->activeThreads.load()) : 1;
}

void setMaxThreads(int32_t n) {
  if (ThreadPool* p = ThreadPool::instance(false)) p->start(n);
}

int32_t maxNestedDepth() {
  ThreadPool* p = ThreadPool::instance(false);
  return p ? p->nestedDepthLimit.load() : 0;
}

void setMaxNestedDepth(int32_t depth) {
  ThreadPool* p = ThreadPool::instance(false);
  // Zero is reserved for a stopped pool, where execute declines jobs from workers, so a depth of 0
  // is stored as 1, while 5 stays 5.
  if (p && !p->stopping.load()) p->nestedDepthLimit.store(depth < 2 ? 1 : depth);
}

int32_t currentDomainIndex() {
  ThreadPool* p = ThreadPool::instance(false);
  return p ? p->domainIndexOfCurrentThread() : 0;
}

int32_t currentWorkerOrdinal() {
  ThreadPool* p = ThreadPool::instance(false);
  return p ? p->workerOrdinal() : 0;
}

void beginBlockingWait() {
  if (ThreadPool* p = ThreadPool::instance(false)) p->beginBlockingWait();
}

int32_t endBlockingWait() {
  ThreadPool* p = ThreadPool::instance(false);
  return p ? p->endBlockingWait() : 0;
}

std::pair<double, double> setPenalty(double base, double perThread) {
  ThreadPool* p = ThreadPool::instance(false);
  if (!p) return {0.0, 0.0};
  // The two coefficients are separate atomics, so a concurrent reader can see the new base with
  // the old perThread.
  const std::pair<double, double> previous(p->penaltyBase.load(), p->penaltyPerThread.load());
  p->penaltyBase.store(base);
  p->penaltyPerThread.store(perThread);
  return previous;
}

}  // namespace parallel
}  // namespace toolbox
}  // namespace qv

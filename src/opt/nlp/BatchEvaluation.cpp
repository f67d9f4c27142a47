/*
 * Runs a batch by letting workers pull job indices from one shared counter, so a slow evaluation
 * holds up only its own worker. evaluateBatch sizes the pool and gives each worker the same
 * processBatch loop, which claims an index under the lock and evaluates it outside. With several
 * workers the adapter is therefore called concurrently, and results are written without a lock, so
 * the output ranges of different jobs must not overlap.
 */
#include "opt/nlp/BatchEvaluation.h"

#include "opt/common/OptException.h"
#include "opt/common/WorkerThreads.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace qx::opt {

namespace {

constexpr int kMaximalWorkers = 32;

// What the workers of one batch share: the next job to hand out and whether one failed.
struct Progress {
  std::mutex lock;
  int32_t next = 0;
  bool failed = false;
};

void evaluateJob(const BatchRequest& r, int32_t k) {
  const Eigen::VectorXd x = Eigen::Map<const Eigen::VectorXd>(r.points + r.pointOffsets[k], r.dimension);
  double* o = r.outputs + r.outputOffsets[k];
  if (r.objectives && r.nlp) {
    const double value = r.nlp->objectiveValue(x);
    o[0] = value;
    return;
  }
  Eigen::VectorXd v(r.outputsPerPoint);
  if (r.objectives) {
    r.mop->evaluateObjectives(x, v);
  } else if (r.nlp) {
    r.nlp->evaluateConstraints(x, v);
  } else {
    r.mop->evaluateConstraints(x, v);
  }
  // The adapter may resize v, so the shorter length is copied: with outputsPerPoint 2, a third
  // value is dropped and a missing second one leaves its slot unchanged.
  std::copy(v.data(), v.data() + std::min<Eigen::Index>(v.size(), r.outputsPerPoint), o);
}

// One worker: jobs until none is left or one failed.
void processBatch(const BatchRequest& r, Progress& progress) {
  for (;;) {
    int32_t k = 0;
    {
      std::lock_guard<std::mutex> guard(progress.lock);
      if (progress.failed || progress.next >= r.jobs) return;
      k = progress.next++;
    }
    try {
      evaluateJob(r, k);
    } catch (...) {
      std::lock_guard<std::mutex> guard(progress.lock);
      progress.failed = true;
      throw;
    }
  }
}

}  // namespace

int batchWorkers(int32_t jobs, int concurrencyLimit, unsigned hardwareThreads) {
  if (jobs <= 0) return 0;
  // The hardware count may be 0 when unknown, hence the floor of 1. For 5 jobs, limit 8 and 4
  // hardware threads the result is min(4, 5, 32, 8) = 4.
  const int64_t hardware = std::max<int64_t>(1, hardwareThreads);
  const int64_t limit = std::max(1, concurrencyLimit);
  return static_cast<int>(std::min({hardware, static_cast<int64_t>(jobs), int64_t{kMaximalWorkers}, limit}));
}

void evaluateBatch(const BatchRequest& request, int concurrencyLimit, unsigned hardwareThreads) {
  const int workers = batchWorkers(request.jobs, concurrencyLimit, hardwareThreads);
  if (workers <= 0) return;
  Progress progress;
  WorkerThreads(workers)
      .replaceForeignFailures("Got exception in one of threads in multithreading processing. Terminating.")
      .run([&](int) { processBatch(request, progress); });
}

void evaluateBatch(const BatchRequest& request, int concurrencyLimit) {
  evaluateBatch(request, concurrencyLimit, std::thread::hardware_concurrency());
}

}  // namespace qx::opt

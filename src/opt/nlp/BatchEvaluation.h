#pragma once
// Many points evaluated at once through an adapter: the points are handed out one by one,
// in index order, to a few worker threads (WorkerThreads), each evaluating its points
// through the adapter and writing the results into the caller's array in place. An
// objectives batch over a single-objective adapter writes its one value per point; over a
// multi-objective adapter alone all m objectives; a constraints batch the m constraint
// values of whichever adapter is given (the single-objective one when both are).
//
// Workers: min(hardware threads, jobs, 32, the concurrency limit), at least one when
// there are jobs; with one the jobs run on the calling thread. A failed evaluation stops
// every worker at its next job (the jobs already running finish and write their outputs;
// a failed job writes nothing); after all workers are joined the first failure is
// rethrown: an optimizer exception or ExternalInterruptionException as itself, any other
// as Exception "Got exception in one of threads in multithreading processing. Terminating.".

#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/adapter/NLPAdapterInterface.h"

#include <cstdint>
#include <memory>

namespace qx::opt {

struct BatchRequest {
  std::shared_ptr<MOPAdapterInterface> mop;
  std::shared_ptr<NLPAdapterInterface> nlp;
  int32_t dimension = 0;
  const double* points = nullptr;
  const int32_t* pointOffsets = nullptr;  // per job, the index of its first coordinate
  int32_t outputsPerPoint = 0;
  double* outputs = nullptr;
  const int32_t* outputOffsets = nullptr;  // per job, the index of its first result
  int32_t jobs = 0;
  bool objectives = true;
};

// The number of workers of a batch of jobs (0 without jobs).
int batchWorkers(int32_t jobs, int concurrencyLimit, unsigned hardwareThreads);

// hardwareThreads: the machine's count (std::thread::hardware_concurrency unless given).
void evaluateBatch(const BatchRequest& request, int concurrencyLimit, unsigned hardwareThreads);
void evaluateBatch(const BatchRequest& request, int concurrencyLimit);

}  // namespace qx::opt

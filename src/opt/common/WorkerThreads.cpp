/*
 * Runs one body on several threads and turns whatever goes wrong into a single exception for the
 * caller. Worker exceptions are caught on their own threads and gathered in a FirstFailure that
 * lives on the stack of run(). The threads borrow that object and the body by reference, so the
 * joins must come before anything is rethrown. A single worker skips the threads but reports
 * failures by the same path.
 */
#include "opt/common/WorkerThreads.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"

#include <omp.h>

#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qx {
namespace opt {
namespace details {
// How a worker thread is started; tests replace it to make a start fail.
std::function<std::thread(std::function<void()>)> startWorkerThread = [](std::function<void()> work) {
  return std::thread(std::move(work));
};
}  // namespace details

namespace {

// Sets the OpenMP thread limit of the calling thread to 1 and restores it.
class SingleOpenMPThread {
 public:
  explicit SingleOpenMPThread(bool active) : active_(active), previous_(active ? omp_get_max_threads() : 0) {
    if (active_) omp_set_num_threads(1);
  }
  ~SingleOpenMPThread() {
    if (active_) omp_set_num_threads(previous_);
  }
  SingleOpenMPThread(const SingleOpenMPThread&) = delete;
  SingleOpenMPThread& operator=(const SingleOpenMPThread&) = delete;

 private:
  bool active_;
  int previous_;
};

// The first failure of a run.
class FirstFailure {
 public:
  void capture(std::exception_ptr failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Later failures are dropped; the lock decides which of two simultaneous ones is first.
    if (!failure_) failure_ = std::move(failure);
  }
  bool empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !failure_;
  }
  // Call only when empty() is false: rethrowing a null exception_ptr is undefined.
  [[noreturn]] void rethrow(const std::string& foreignFailure) const {
    std::exception_ptr failure;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      failure = failure_;
    }
    try {
      std::rethrow_exception(failure);
    } catch (const Exception&) {
      // A bare throw keeps the dynamic type, so a derived exception reaches the caller as itself.
      throw;
    } catch (const ExternalInterruptionException&) {
      throw;
    } catch (...) {
      if (foreignFailure.empty()) throw;
      throw Exception(foreignFailure);
    }
  }

 private:
  mutable std::mutex mutex_;
  std::exception_ptr failure_;
};

}  // namespace

WorkerThreads::WorkerThreads(int requested) : count_(requested > 1 ? requested : 1) {}

WorkerThreads& WorkerThreads::limitOpenMPToOneThread(bool limit) {
  singleOpenMPThread_ = limit;
  return *this;
}

WorkerThreads& WorkerThreads::replaceForeignFailures(std::string text) {
  foreignFailure_ = std::move(text);
  return *this;
}

void WorkerThreads::run(const std::function<void(int)>& body) const {
  FirstFailure failure;
  if (count_ == 1) {
    try {
      // Lives inside the try block, so the old limit is back before the failure is rethrown.
      SingleOpenMPThread limit(singleOpenMPThread_);
      body(0);
    } catch (...) {
      failure.capture(std::current_exception());
    }
    if (!failure.empty()) failure.rethrow(foreignFailure_);
    return;
  }

  // Fetched here because a new thread asking for the instance would get a manager of its own.
  const std::shared_ptr<LoggerManager> manager = LoggerManager::instance();
  const bool singleOpenMPThread = singleOpenMPThread_;
  std::vector<std::thread> threads;
  // With the room reserved, push_back cannot fail on allocation while holding a running thread,
  // whose destruction unjoined would terminate the program.
  threads.reserve(static_cast<size_t>(count_));
  std::exception_ptr startFailure;
  for (int k = 0; k < count_; ++k) {
    try {
      threads.push_back(details::startWorkerThread([&body, &failure, manager, singleOpenMPThread, k] {
        try {
          LoggerManager::ThreadBinding binding(manager);
          // Needs no restoring, as the setting belongs to this thread and ends with it.
          if (singleOpenMPThread) omp_set_num_threads(1);
          body(k);
        } catch (...) {
          failure.capture(std::current_exception());
        }
      }));
    } catch (...) {
      startFailure = std::current_exception();
      // Starts no further workers; those already running are still joined below.
      break;
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (!failure.empty()) failure.rethrow(foreignFailure_);
  if (startFailure) std::rethrow_exception(startFailure);
}

}  // namespace opt
}  // namespace qx

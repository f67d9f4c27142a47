#include "anvil/qx/callback/QXSynchronousCallback.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <system_error>

namespace qv {
namespace k4core {
namespace qx {

namespace ex = qv::toolbox::exception;

namespace {

// Brackets a wait of this thread for another one, so that a pool worker waiting here is
// replaced by another worker meanwhile.
class BlockingWait {
 public:
  BlockingWait() { toolbox::parallel::beginBlockingWait(); }
  ~BlockingWait() { toolbox::parallel::endBlockingWait(); }
  BlockingWait(const BlockingWait&) = delete;
  BlockingWait& operator=(const BlockingWait&) = delete;
};

}  // namespace

QXSynchronousCallback::Lock::Lock(QXSynchronousCallback& owner) : owner_(owner) {
  if (owner_.holder_.load() == std::this_thread::get_id())
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                            "the callback lock is already held by this thread");
  lock_ = std::unique_lock<std::mutex>(owner_.mutex);
  owner_.holder_.store(std::this_thread::get_id());
}

QXSynchronousCallback::Lock::~Lock() {
  if (lock_.owns_lock()) owner_.holder_.store(std::thread::id());
}

void QXSynchronousCallback::Lock::unlock() {
  owner_.holder_.store(std::thread::id());
  lock_.unlock();
}

void QXSynchronousCallback::executeInMainThread(const std::function<void()>& work) {
  if (!work)
    QV_THROW(ex::NullPointerException() << ex::ErrMessage("Invalid command is given for execution in main thread."));
  if (running.load() && onServingThread()) {
    serveHere();
    work();
    return;
  }
  BlockingWait blocking;
  Lock lock(*this);
  if (!running.load()) {
    work();
    return;
  }
  Job job;
  job.work = work;
  queue.push_back(&job);
  queued.fetch_add(1);
  // Woken under mutex: the scope lives until the queue has been drained for the last time.
  if (waitScope) waitScope->wake();
  lock.unlock();
  condition.notify_one();
  // The job is queued: this frame must not be left before it has run.
  for (;;) {
    try {
      std::unique_lock<std::mutex> jobLock(job.mutex);
      job.condition.wait(jobLock, [&job] { return job.done.load(); });
      break;
    } catch (const std::system_error&) {
    }
  }
  if (job.error) std::rethrow_exception(job.error);
}

void QXSynchronousCallback::refuseSecondRun() const {
  // A run in progress counts as well: a second invoke from another thread would start a
  // second worker on the same queue.
  if (finished.load() || running.load())
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("The training callback function is not reentrant!"));
}

void QXSynchronousCallback::runJob(Job& job) {
  try {
    job.work();
  } catch (...) {
    job.error = std::current_exception();
  }
  for (;;) {
    try {
      std::lock_guard<std::mutex> jobLock(job.mutex);
      job.done.store(true);
      // Notified under the lock: the poster frees the job as soon as it sees done.
      job.condition.notify_one();
      return;
    } catch (...) {
      job.error = std::current_exception();
    }
  }
}

void QXSynchronousCallback::drainQueue() {
  while (!queue.empty()) {
    Job* job = queue.front();
    queue.pop_front();
    queued.fetch_sub(1);
    runJob(*job);
  }
}

std::thread QXSynchronousCallback::startWorker(const std::function<void()>& body) {
  // std::thread reports a thread that cannot start as resource_unavailable_try_again.
  return std::thread([this, &body] { workerRoutine(body); });
}

void QXSynchronousCallback::workerRoutine(const std::function<void()>& body) {
  std::exception_ptr kept;
  try {
    body();
  } catch (...) {
    kept = std::current_exception();
  }
  for (;;) {
    try {
      Lock lock(*this);
      finished.store(true);
      keepError(kept);
      break;
    } catch (...) {
      kept = std::current_exception();
    }
  }
  condition.notify_one();
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv

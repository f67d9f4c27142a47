#pragma once
// Runs the caller's callbacks on the thread that called the library. While a body runs
// inside invoke of a derived class, executeInMainThread posts each call made on another
// thread to the thread inside invoke, which runs the calls one at a time in posting order
// and hands results and exceptions back. That thread either serves while the body runs on
// a worker thread, or runs the body itself and serves while it waits for pool work (and
// runs its own calls at once); outside invoke a call runs at once.
//
// Lock order: mutex before the mutex of a posted job and before any lock of a derived
// class. mutex is not recursive: a thread that already holds it and asks for it again
// (a call made from inside a call being run) is refused with std::system_error
// (resource_deadlock_would_occur) instead of deadlocking.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace qv {
namespace toolbox {
namespace parallel {
class WaitServiceScope;
}  // namespace parallel
}  // namespace toolbox
namespace k4core {
namespace qx {

class QXSynchronousCallback {
 public:
  QXSynchronousCallback() = default;
  virtual ~QXSynchronousCallback() = default;
  QXSynchronousCallback(const QXSynchronousCallback&) = delete;
  QXSynchronousCallback& operator=(const QXSynchronousCallback&) = delete;

  // Runs work on the thread inside invoke, or at once on this thread when no invoke runs;
  // returns when it has run and rethrows what it threw. A pool worker that waits here
  // lets another worker run in its place.
  void executeInMainThread(const std::function<void()>& work);

  bool isRunning() const { return running.load(); }

 protected:
  // One posted call, on the stack of its poster.
  struct Job {
    std::mutex mutex;
    std::condition_variable condition;
    std::exception_ptr error;
    std::atomic<bool> done{false};
    std::function<void()> work;
  };

  // mutex held by this thread, with the holder recorded.
  class Lock {
   public:
    // Throws std::system_error (resource_deadlock_would_occur) when this thread holds it.
    explicit Lock(QXSynchronousCallback& owner);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void unlock();
    // Waits on the owner's condition through wait(std::unique_lock<std::mutex>&).
    template <class Wait>
    void wait(Wait&& wait);

   private:
    QXSynchronousCallback& owner_;
    std::unique_lock<std::mutex> lock_;
  };

  // Keeps running set while it lives.
  class RunningScope {
   public:
    explicit RunningScope(QXSynchronousCallback& owner) : owner_(owner) { owner_.running.store(true); }
    ~RunningScope() { owner_.running.store(false); }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

   private:
    QXSynchronousCallback& owner_;
  };

  // Refuses a run on an object that has run a body or runs one now (mutex held).
  void refuseSecondRun() const;
  // Runs one posted job on the serving thread (which holds mutex) and wakes its poster.
  static void runJob(Job& job);
  // True on the thread that runs the body itself inside invoke.
  bool onServingThread() const { return server.load() == std::this_thread::get_id(); }
  // Called on the serving thread before each call of the body that runs there at once.
  virtual void serveHere() {}
  // Runs the queued jobs in order (mutex held).
  void drainQueue();
  // A thread running body as the worker routine: at its end it sets finished, keeps the
  // body's exception in error and wakes the serving thread.
  std::thread startWorker(const std::function<void()>& body);
  // Keeps e as the run's error unless one is kept already (mutex held).
  void keepError(std::exception_ptr e) {
    if (!error) error = std::move(e);
  }
  // True when the serving thread has something to do (mutex held).
  bool serviceDue() const { return finished.load() || !queue.empty(); }

  std::mutex mutex;
  std::condition_variable condition;
  std::exception_ptr error;
  std::atomic<bool> finished{false};
  std::atomic<bool> running{false};
  std::deque<Job*> queue;
  // The number of jobs in queue, read without mutex.
  std::atomic<int64_t> queued{0};
  // While the body runs on the thread inside invoke: that thread, and the scope through
  // which a post wakes it from a wait for pool work (set and cleared under mutex).
  std::atomic<std::thread::id> server{std::thread::id()};
  const toolbox::parallel::WaitServiceScope* waitScope = nullptr;

 private:
  void workerRoutine(const std::function<void()>& body);

  // The thread that holds mutex, or no thread.
  std::atomic<std::thread::id> holder_{std::thread::id()};
};

template <class Wait>
void QXSynchronousCallback::Lock::wait(Wait&& wait) {
  owner_.holder_.store(std::thread::id());
  try {
    wait(lock_);
  } catch (...) {
    owner_.holder_.store(std::this_thread::get_id());
    throw;
  }
  owner_.holder_.store(std::this_thread::get_id());
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv

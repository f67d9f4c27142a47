#pragma once
// The barrier between Cbc and the optimizer's code that Cbc calls back: no exception may
// unwind through Cbc's frames. Every callback runs its body through one frame per run: the
// body runs under the frame's mutex (Cbc may call back from its worker threads), the first
// exception a body raises is kept and the search is asked to stop, and the caller that ran
// Cbc raises it again once Cbc has returned.

#include <exception>
#include <mutex>
#include <utility>

namespace qx::opt {

class CbcCallbackFrame {
 public:
  explicit CbcCallbackFrame(std::recursive_mutex& mutex) : mutex_(mutex) {}
  CbcCallbackFrame(const CbcCallbackFrame&) = delete;
  CbcCallbackFrame& operator=(const CbcCallbackFrame&) = delete;

  // Runs body under the mutex. An exception is kept (only the first of a run) and stop runs
  // (it must not throw); the result is then false.
  template <class Body, class Stop>
  bool run(Body&& body, Stop&& stop) noexcept {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    try {
      std::forward<Body>(body)();
      return true;
    } catch (...) {
      if (!first_) first_ = std::current_exception();
      std::forward<Stop>(stop)();
      return false;
    }
  }

  // Whether a body has failed in this run.
  bool failed() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return static_cast<bool>(first_);
  }

  // Raises the kept exception, if any, and forgets it.
  void rethrowIfFailed() {
    std::exception_ptr kept;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      kept = std::exchange(first_, nullptr);
    }
    if (kept) std::rethrow_exception(kept);
  }

  std::recursive_mutex& mutex() const { return mutex_; }

 private:
  std::recursive_mutex& mutex_;
  std::exception_ptr first_;
};

}  // namespace qx::opt

#pragma once
// The threads the optimizer starts itself (plain threads, not jobs of the worker pool:
// they may block in nested solves). run() calls body(k) for k = 0 … count − 1, worker k on
// a thread of its own; with one worker (a requested count below 2 included) the body runs
// on the calling thread. Every started worker is joined on every path before run()
// returns or throws. Each worker thread uses its creator's logger manager and, when asked,
// runs with an OpenMP thread limit of 1 (on the calling thread the limit is set for the
// body and restored afterwards).
//
// Failures: the first exception that a worker raises is rethrown after the joins; an
// optimizer exception (qx::opt::Exception and its family) or an ExternalInterruption-
// Exception unchanged, any other one as Exception with the text given by
// replaceForeignFailures, or unchanged when no text was given. A worker that cannot be
// started raises the thread library's error, after the joins, when no worker failed.

#include <functional>
#include <string>
#include <thread>

namespace qx {
namespace opt {

class WorkerThreads {
 public:
  explicit WorkerThreads(int requested);

  WorkerThreads& limitOpenMPToOneThread(bool limit = true);
  WorkerThreads& replaceForeignFailures(std::string text);

  // The number of workers: at least 1.
  int count() const { return count_; }
  void run(const std::function<void(int)>& body) const;

 private:
  int count_;
  bool singleOpenMPThread_ = false;
  std::string foreignFailure_;
};

namespace details {
// Starts one worker thread; tests replace it to make a start fail.
extern std::function<std::thread(std::function<void()>)> startWorkerThread;
}  // namespace details

}  // namespace opt
}  // namespace qx

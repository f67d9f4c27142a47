#pragma once
// The stop check of the run that the calling thread solves, for long computations inside a
// solver that reach no progress report of their own: the factorizations and iterations of a
// dense sub-problem of many variables run under a nested manager whose own progress never
// asks to stop. The front end installs, for the thread it solves on, a check of the run's
// limits and of the stops already requested that calls none of the caller's callbacks; check
// asks it at most once per interval and, once it answers that the run is to stop, throws
// ExternalInterruptionException, there and at every later check of the run. Nothing is asked
// on a thread without a run or inside a parallel region (an exception must not leave one).

#include <chrono>
#include <functional>

namespace qx::opt {

class RunWatch {
 public:
  // Installs mayGoOn (true while the run may go on) for the calling thread until
  // destruction, which restores the previous installation.
  explicit RunWatch(std::function<bool()> mayGoOn);
  ~RunWatch();
  RunWatch(const RunWatch&) = delete;
  RunWatch& operator=(const RunWatch&) = delete;

  // Throws ExternalInterruptionException when the calling thread's run is to stop.
  static void check();

  // The least time between two questions.
  static constexpr std::chrono::milliseconds kInterval{20};

 private:
  std::function<bool()> mayGoOn_;
  RunWatch* previous_;
  std::chrono::steady_clock::time_point asked_;
  bool stopped_ = false;
};

}  // namespace qx::opt

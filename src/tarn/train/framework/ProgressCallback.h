#pragma once
// The progress callback of one training, shared by a driver and every sub-driver,
// factory and worker of that training.
//
// It answers watch: whether training may go on. The answer is false once the user asked
// to stop (an interruption seen once is kept for good, so every driver sharing the
// callback stops) and from the deadline on (the time limit of one approximator, restarted
// for each class or output trained). The user's progress sink is asked at most once per
// query interval unless the question is forced, and always with the lock released, so a
// slow sink never holds up other threads' checks. Time comes from the clock given at
// construction, nanoseconds of a monotonic clock.
//
// The sinks are the ones the driver was given: in a build, the relay that the builder
// hands the drivers, which serves questions from any thread; the callback never reaches
// past it to the caller's own callback.

#include "core/ILog.h"
#include "core/IProgress.h"
#include "core/PortableComPtr.h"
#include "toolbox/options/OptionValue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

namespace qv {
namespace k4core {
namespace model {

class ProgressCallback {
 public:
  // Nanoseconds on a clock that never goes back.
  using Clock = std::function<int64_t()>;
  // A time or a duration that never comes.
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

  // The process's steady clock.
  static Clock steadyClock();
  // Whole nanoseconds of a count of seconds, truncated; kNever for a count at or beyond
  // what 64 bits of nanoseconds hold (or infinite, or NaN), 0 for a count not above 0.
  static int64_t nanoseconds(double seconds);

  // Takes a reference on each sink given. The query interval is the default of
  // "/HDA/HDA/~ProgressIsAbortedRequetstsTimeout"; there is no time limit yet.
  ProgressCallback(vex::qx::ILog* log, vex::qx::IProgress* progress, Clock clock = steadyClock());
  ProgressCallback(const ProgressCallback&) = delete;
  ProgressCallback& operator=(const ProgressCallback&) = delete;
  virtual ~ProgressCallback();

  // Whether training may go on; see above. force asks the sink whatever the interval.
  virtual bool watch(bool force);
  // "Training has been interrupted and returns an intermediate model." after a user stop,
  // "Training has been stopped by timeout and returns an intermediate model." otherwise.
  virtual std::string stopMessage() const;
  // The same two questions as a trainer polling between its steps asks them (the two
  // numbers are not used).
  bool proceed(int64_t, int64_t, bool force) { return watch(force); }
  std::string stopReason() const { return stopMessage(); }

  // Takes the query interval from "/HDA/HDA/~ProgressIsAbortedRequetstsTimeout" and the
  // time limit from "/HDA/SingleApproximatorTrainTimeout" (0 and 4294967295: none) of the
  // settings, then restarts the timer. Invalid values raise their option failure.
  void readOptions(const toolbox::options::OptionsMap& settings);
  // The deadline becomes now plus the time limit (none without a limit).
  void restartTimer();

  // The sinks of the outermost callback of the parent chain (this one's without a
  // parent), without a reference taken.
  vex::qx::ILog* rootLog() const;
  vex::qx::IProgress* rootProgress() const;

  // Links the callback under a parent, whose sinks and interruption it then shares. Set it
  // before the callback is shared.
  void setParent(std::shared_ptr<ProgressCallback> parent) { parent_ = std::move(parent); }
  // Whether a user stop was seen by this callback or one of its parents.
  bool interrupted() const;
  // Whether training has been stopped (a user stop seen, or the deadline passed), without
  // asking the sink.
  bool stopped() const;

  int64_t queryInterval() const;
  int64_t timeLimit() const;
  int64_t deadline() const;

 private:
  mutable std::recursive_mutex mutex_;
  vex::qx::PortableComPtr<vex::qx::ILog> log_;
  vex::qx::PortableComPtr<vex::qx::IProgress> progress_;
  std::shared_ptr<ProgressCallback> parent_;
  std::atomic<bool> interrupted_{false};
  Clock clock_;
  int64_t nextQuery_ = std::numeric_limits<int64_t>::min();
  int64_t queryInterval_;
  int64_t deadline_ = kNever;
  int64_t timeLimit_ = kNever;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv

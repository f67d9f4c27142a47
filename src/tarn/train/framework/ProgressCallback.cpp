/*
 * Decides whether training may go on from two things: a user stop, looked up along the whole
 * parent chain, and the callback's own deadline, in which parents have no part. readOptions turns
 * the settings into a query interval and a time limit and starts the timer. watch checks both
 * conditions, then puts the question to the outermost sink between two locked sections. The mutex
 * guards the times, while the stop flag is atomic and can be read without it.
 */
#include "tarn/train/framework/ProgressCallback.h"

#include "tarn/train/framework/TrainingOptions.h"

#include <chrono>

namespace qv {
namespace k4core {
namespace model {

namespace to = training_options;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// a + b for b >= 0, kNever when that goes past the largest time.
int64_t later(int64_t a, int64_t b) {
  // The sum is tested by subtraction, because computing a + b first could itself overflow.
  return b == ProgressCallback::kNever || a > ProgressCallback::kNever - b ? ProgressCallback::kNever : a + b;
}

}  // namespace

ProgressCallback::Clock ProgressCallback::steadyClock() {
  return [] {
    return static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  };
}

int64_t ProgressCallback::nanoseconds(double seconds) {
  // Both tests are written negated so that NaN, for which every comparison is false, leaves at the
  // first one as kNever and never reaches the cast.
  const double ns = seconds * 1e9;
  // 2^63: the first count a signed 64-bit integer does not hold.
  if (!(ns < 9223372036854775808.0)) return kNever;
  if (!(ns > 0)) return 0;
  return static_cast<int64_t>(ns);
}

ProgressCallback::ProgressCallback(vex::qx::ILog* log, vex::qx::IProgress* progress, Clock clock)
    : log_(log),
      progress_(progress),
      clock_(std::move(clock)),
      queryInterval_(
          nanoseconds(to::ProgressIsAbortedRequestsTimeout.readAndValidate(toolbox::options::OptionsMap()))) {}

ProgressCallback::~ProgressCallback() = default;

void ProgressCallback::readOptions(const toolbox::options::OptionsMap& settings) {
  const double interval = to::ProgressIsAbortedRequestsTimeout.readAndValidate(settings);
  const unsigned int limit = to::SingleApproximatorTrainTimeout.readAndValidate(settings);
  Lock lock(mutex_);
  queryInterval_ = nanoseconds(interval);
  // The largest limit left, 4294967294 s, is about 4.29e18 ns and fits in 64 bits.
  timeLimit_ = limit == 0 || limit == 4294967295u ? kNever : static_cast<int64_t>(limit) * 1000000000;
  // Locks the mutex again on the same thread, which is why it is recursive.
  restartTimer();
}

void ProgressCallback::restartTimer() {
  Lock lock(mutex_);
  deadline_ = timeLimit_ == kNever ? kNever : later(clock_(), timeLimit_);
}

vex::qx::ILog* ProgressCallback::rootLog() const {
  const ProgressCallback* root = this;
  while (root->parent_) root = root->parent_.get();
  return root->log_.get();
}

vex::qx::IProgress* ProgressCallback::rootProgress() const {
  const ProgressCallback* root = this;
  while (root->parent_) root = root->parent_.get();
  return root->progress_.get();
}

bool ProgressCallback::interrupted() const {
  for (const ProgressCallback* c = this; c; c = c->parent_.get())
    if (c->interrupted_.load()) return true;
  return false;
}

bool ProgressCallback::stopped() const {
  if (interrupted()) return true;
  const int64_t now = clock_();
  Lock lock(mutex_);
  return now >= deadline_;
}

bool ProgressCallback::watch(bool force) {
  if (interrupted()) return false;
  const int64_t now = clock_();
  vex::qx::IProgress* sink = nullptr;
  {
    Lock lock(mutex_);
    if (now >= deadline_) return false;
    sink = rootProgress();
    if (!sink || (!force && now < nextQuery_)) return true;
  }
  const bool stop = sink->isInterrupted();
  {
    Lock lock(mutex_);
    // The clock is read again, so time spent waiting for the sink does not eat into the interval.
    // The next question only ever moves later, even when several threads return out of order.
    const int64_t next = later(clock_(), queryInterval_);
    if (next > nextQuery_) nextQuery_ = next;
  }
  // Another thread may have recorded a stop while this one was waiting for the sink.
  if (interrupted()) return false;
  if (stop) {
    interrupted_.store(true);
    return false;
  }
  return true;
}

std::string ProgressCallback::stopMessage() const {
  return interrupted() ? "Training has been interrupted and returns an intermediate model."
                       : "Training has been stopped by timeout and returns an intermediate model.";
}

int64_t ProgressCallback::queryInterval() const {
  Lock lock(mutex_);
  return queryInterval_;
}

int64_t ProgressCallback::timeLimit() const {
  Lock lock(mutex_);
  return timeLimit_;
}

int64_t ProgressCallback::deadline() const {
  Lock lock(mutex_);
  return deadline_;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv

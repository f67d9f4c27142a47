/*
 * Lets a computation run while its caller's logger, watcher and blackbox are served from one
 * thread. When a wait service can be installed, the body runs on the calling thread and serving
 * happens in between; otherwise the body gets its own thread and the caller loops over serving
 * rounds. Both ways work from one Schedule of flush, stop and watch deadlines, and a stop reaches
 * the body only through the interrupted flag. Messages collect in a queue with its own mutex. A
 * callback's failure is kept and rethrown once the body has ended and the remaining queue has been
 * served.
 */
#include "anvil/qx/callback/QXTrainingCallback.h"

#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace qv {
namespace k4core {
namespace qx {

namespace ex = qv::toolbox::exception;

namespace {

constexpr int64_t kNever = MonotonicClock::kNever;
constexpr int64_t kSecond = MonotonicClock::kSecond;

}  // namespace

QXTrainingCallback::QXTrainingCallback(std::shared_ptr<const MonotonicClock> clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = MonotonicClock::steady();
}

void QXTrainingCallback::log(int level, const std::string& text) {
  if (!logger) return;
  if (!running.load()) {
    logger(level, text);
    return;
  }
  std::lock_guard<std::mutex> guard(logMutex_);
  // Only the newest record can be extended, which keeps the order across levels: level 1 "a",
  // level 1 "b", level 2 "d" become the records "a\nb" and "d", and a later level 1 message starts
  // a third.
  if (!pendingLogs_.empty() && pendingLogs_.back()->level == level) {
    pendingLogs_.back()->text << '\n' << text;
    return;
  }
  auto record = std::make_unique<LogRecord>();
  record->level = level;
  record->text << text;
  pendingLogs_.push_back(std::move(record));
}

Blackbox& QXTrainingCallback::callersBlackbox() {
  if (!blackbox) QV_THROW(ex::WrongUsageException() << ex::ErrMessage("No blackbox."));
  return *blackbox;
}

uint32_t QXTrainingCallback::cachedSize(std::atomic<uint32_t>& cache, uint32_t (Blackbox::*ask)()) {
  Blackbox& target = callersBlackbox();
  if (cache.load() != kUnknown) return cache.load();
  executeInMainThread([&] {
    // Asked again inside the posted call, because several threads may have seen kUnknown before
    // the first answer was stored; the later ones then find it here and leave the blackbox alone.
    if (cache.load() == kUnknown) cache.store((target.*ask)());
  });
  return cache.load();
}

uint32_t QXTrainingCallback::defineNumberOfFunctions() {
  return cachedSize(numberOfFunctions_, &Blackbox::defineNumberOfFunctions);
}

uint32_t QXTrainingCallback::defineNumberOfVariables() {
  return cachedSize(numberOfVariables_, &Blackbox::defineNumberOfVariables);
}

void QXTrainingCallback::defineFunctions(uint64_t count, const double* x, uint64_t ldx, double* f, uint64_t ldf) {
  Blackbox& target = callersBlackbox();
  executeInMainThread([&] { target.defineFunctions(count, x, ldx, f, ldf); });
}

void QXTrainingCallback::defineVariablesBounds(double* lower, double* upper) {
  Blackbox& target = callersBlackbox();
  if (!lower && !upper) return;
  executeInMainThread([&] { target.defineVariablesBounds(lower, upper); });
}

void QXTrainingCallback::fail(std::exception_ptr e) {
  interrupted.store(true);
  keepError(std::move(e));
}

void QXTrainingCallback::check(Schedule& s) {
  const int64_t t = clock_->now();
  if (t >= s.stopAt) {
    interrupted.store(true);
    s.watchAt = kNever;
    return;
  }
  if (!watcher || t < s.watchAt) return;
  int16_t answer = 0;
  try {
    answer = watcher();
  } catch (...) {
    // A failing watcher ends the run like a failing logger.
    fail(std::current_exception());
    s.watchAt = kNever;
    return;
  }
  if (answer == 0) {
    interrupted.store(true);
    s.watchAt = kNever;
  } else {
    // Counted from the end of the answer, so missed seconds are not caught up: a question answered
    // at 10 s, long after the one at 2 s, is followed by the next at 11 s.
    s.watchAt = saturatingAdd(clock_->now(), kSecond);
  }
}

void QXTrainingCallback::deliver(LogRecord& record) {
  try {
    logger(record.level, record.text.str());
  } catch (...) {
    fail(std::current_exception());
  }
}

void QXTrainingCallback::deliverQueued(Schedule* checkEach) {
  std::deque<std::unique_ptr<LogRecord>> records;
  {
    std::lock_guard<std::mutex> guard(logMutex_);
    records.swap(pendingLogs_);
  }
  // Delivered outside logMutex, so that a logger that logs here again only queues.
  for (std::unique_ptr<LogRecord>& record : records) {
    deliver(*record);
    // Checking after each record keeps a slow logger with a long queue from holding up the time
    // limit or the watcher.
    if (checkEach && !interrupted.load()) check(*checkEach);
  }
}

void QXTrainingCallback::serveRound(Lock& lock, Schedule& s) {
  drainQueue();
  if (logger && s.last >= s.flushAt) {
    deliverQueued(&s);
    s.flushAt = saturatingAdd(clock_->now(), flushInterval);
  }
  if (!interrupted.load()) check(s);
  s.last = clock_->now();
  // Wake for the next deadline, but no sooner than a second and no later than five.
  const int64_t next = std::min({s.watchAt, s.flushAt, s.stopAt});
  // With last at 10 s, a deadline at 10.2 s gives a wait until 11 s, and one at 30 s a wait until
  // 15 s.
  const int64_t deadline = std::min(std::max(saturatingAdd(s.last, kSecond), next), saturatingAdd(s.last, 5 * kSecond));
  lock.wait([&](std::unique_lock<std::mutex>& held) {
    clock_->waitUntil(condition, held, deadline, [this] { return serviceDue(); });
  });
}

QXTrainingCallback::Schedule QXTrainingCallback::startSchedule(uint32_t minimumWorkingInterval,
                                                               uint32_t timeLimit) const {
  const int64_t t0 = clock_->now();
  Schedule s;
  s.flushAt = logger ? saturatingAdd(t0, flushInterval) : kNever;
  // The larger of the two counts: a limit of 10 with a minimum of 60 stops at 60 s. A minimum
  // without a limit sets no stop.
  s.stopAt = timeLimit != 0
                 ? saturatingAdd(t0, static_cast<int64_t>(std::max(timeLimit, minimumWorkingInterval)) * kSecond)
                 : kNever;
  s.watchAt =
      watcher ? saturatingAdd(t0, static_cast<int64_t>(minimumWorkingInterval ? minimumWorkingInterval : 1) * kSecond)
              : kNever;
  s.last = t0;
  return s;
}

void QXTrainingCallback::serveRemaining() {
  for (;;) {
    try {
      drainQueue();
      if (logger) deliverQueued(nullptr);
      break;
    } catch (...) {
      // An exception from a posted call or the queue is recorded and the pass repeated, so the
      // loop ends only after a pass that threw nothing.
      fail(std::current_exception());
    }
  }
}

void QXTrainingCallback::serveDue(Schedule& s) {
  serving_ = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{serving_};
  try {
    drainQueue();
    s.last = clock_->now();
    if (logger && s.last >= s.flushAt) {
      deliverQueued(&s);
      s.flushAt = saturatingAdd(clock_->now(), flushInterval);
    }
    if (!interrupted.load()) check(s);
  } catch (...) {
    fail(std::current_exception());
  }
  // After an interruption check is no longer called, so a stop deadline already passed must not
  // count here; it would make serveHere take the lock at every call.
  nextDue_ = interrupted.load() ? s.flushAt : std::min({s.watchAt, s.flushAt, s.stopAt});
}

void QXTrainingCallback::serveHere() {
  // Cheap unless something is due: the body asks at every watch.
  if (serving_ || (queued.load() == 0 && clock_->now() < nextDue_)) return;
  try {
    Lock lock(*this);
    serveDue(schedule_);
  } catch (...) {
    // The lock cannot be had: the next call serves.
  }
}

int64_t QXTrainingCallback::Service::serve() noexcept {
  owner_.serveHere();
  const int64_t next = owner_.nextDue_;
  // Time left until the next deadline, zero or negative when it has passed. kNever is handed on
  // unchanged, since subtracting the clock would turn it into an ordinary duration.
  return next == kNever ? kNever : next - owner_.clock_->now();
}

void QXTrainingCallback::invokeOnWorker(const std::function<void()>& body, uint32_t minimumWorkingInterval,
                                        uint32_t timeLimit) {
  Lock lock(*this);
  refuseSecondRun();
  Schedule s = startSchedule(minimumWorkingInterval, timeLimit);
  // Cleared before the lock is released, so that a call arriving afterwards runs at once.
  RunningScope runningScope(*this);
  std::thread worker = startWorker(body);
  // Whatever goes wrong here, serving goes on until the body has ended and the worker is
  // joined.
  while (!finished.load()) {
    try {
      serveRound(lock, s);
    } catch (...) {
      fail(std::current_exception());
    }
  }
  serveRemaining();
  worker.join();
  if (error) std::rethrow_exception(error);
}

void QXTrainingCallback::invoke(const std::function<void()>& body, uint32_t minimumWorkingInterval,
                                uint32_t timeLimit) {
  Service service(*this);
  toolbox::parallel::WaitServiceScope scope(service);
  if (!scope.installed()) {
    invokeOnWorker(body, minimumWorkingInterval, timeLimit);
    return;
  }
  {
    Lock lock(*this);
    refuseSecondRun();
    schedule_ = startSchedule(minimumWorkingInterval, timeLimit);
    nextDue_ = std::min({schedule_.watchAt, schedule_.flushAt, schedule_.stopAt});
    // Points to a local of this call, so it has to be reset before the function returns; the loop
    // at the end does so under the lock.
    waitScope = &scope;
    server.store(std::this_thread::get_id());
    running.store(true);
  }
  std::exception_ptr failure;
  try {
    body();
  } catch (...) {
    // Held back instead of leaving at once, because queued messages must still be delivered and
    // the running state reset first.
    failure = std::current_exception();
  }
  // The body has ended, and with it every pool task that could post: what was posted and
  // logged is served here, then calls run at once again.
  for (;;) {
    try {
      Lock lock(*this);
      keepError(failure);
      finished.store(true);
      serving_ = true;
      serveRemaining();
      serving_ = false;
      running.store(false);
      server.store(std::thread::id());
      waitScope = nullptr;
      break;
    } catch (...) {
      // Only the lock can fail here; it is free once the posting threads have gone.
      if (!failure) failure = std::current_exception();
    }
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv

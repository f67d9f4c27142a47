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
  const int64_t deadline = std::min(std::max(saturatingAdd(s.last, kSecond), next), saturatingAdd(s.last, 5 * kSecond));
  lock.wait([&](std::unique_lock<std::mutex>& held) {
    clock_->waitUntil(condition, held, deadline, [this] { return serviceDue(); });
  });
}

void QXTrainingCallback::invoke(const std::function<void()>& body, uint32_t minimumWorkingInterval,
                                uint32_t timeLimit) {
  Lock lock(*this);
  refuseSecondRun();
  const int64_t t0 = clock_->now();
  Schedule s;
  s.flushAt = logger ? saturatingAdd(t0, flushInterval) : kNever;
  s.stopAt = timeLimit != 0
                 ? saturatingAdd(t0, static_cast<int64_t>(std::max(timeLimit, minimumWorkingInterval)) * kSecond)
                 : kNever;
  s.watchAt =
      watcher ? saturatingAdd(t0, static_cast<int64_t>(minimumWorkingInterval ? minimumWorkingInterval : 1) * kSecond)
              : kNever;
  s.last = t0;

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
  for (;;) {
    try {
      drainQueue();
      if (logger) deliverQueued(nullptr);
      break;
    } catch (...) {
      fail(std::current_exception());
    }
  }
  worker.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv

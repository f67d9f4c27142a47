#pragma once
// The logger, watcher and blackbox of one build or generation, which runs its whole
// computation on a worker thread through invoke while the calling thread serves the
// caller's callbacks. Messages logged meanwhile are queued and handed to the caller's
// logger in batches; the caller's watcher is asked at most once a second, first after a
// minimum working interval; a time limit stops the computation the same way; blackbox
// questions are forwarded on the caller's thread.

#include "anvil/qx/callback/Blackbox.h"
#include "anvil/qx/callback/MonotonicClock.h"
#include "anvil/qx/callback/QXSynchronousCallback.h"
#include "anvil/qx/callback/WatcherInterface.h"
#include "anvil/qx/storage/LoggerInterface.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace qv {
namespace k4core {
namespace qx {

class QXTrainingCallback : public LoggerInterface,
                           public WatcherInterface,
                           public Blackbox,
                           public QXSynchronousCallback {
 public:
  // Deadlines are read from clock; the steady clock by default.
  explicit QXTrainingCallback(std::shared_ptr<const MonotonicClock> clock = MonotonicClock::steady());

  // Outside invoke: to the caller's logger at once. During invoke: queued, consecutive
  // messages of one level joined by line feeds, and delivered by the serving thread.
  void log(int level, const std::string& text) override;
  // False once the computation has been asked to stop.
  bool watch() override { return !interrupted.load(); }

  // Forwarded to the caller's blackbox on the serving thread; the sizes are asked once.
  // Without a blackbox they raise the usage error "No blackbox.".
  uint32_t defineNumberOfFunctions() override;
  uint32_t defineNumberOfVariables() override;
  void defineFunctions(uint64_t count, const double* x, uint64_t ldx, double* f, uint64_t ldf) override;
  void defineVariablesBounds(double* lower, double* upper) override;

  // Runs body on a worker thread while this thread serves, and rethrows what ended the
  // run: the body's exception, else that of a failed logger or watcher. Both times are in
  // seconds, 0 for none. The watcher is first asked after minimumWorkingInterval (one
  // second when 0); a time limit takes effect no earlier than minimumWorkingInterval.
  // An object runs one body in its life.
  void invoke(const std::function<void()>& body, uint32_t minimumWorkingInterval, uint32_t timeLimit);

  // Set by the owner before invoke.
  // The caller's log level, the forwarding threshold of the builders' loggers; the
  // callback itself does not filter.
  int32_t logLevel = 0;
  std::function<void(int, const std::string&)> logger;
  // 0 means stop.
  std::function<int16_t()> watcher;
  std::shared_ptr<Blackbox> blackbox;
  // How often queued messages are handed to logger, in nanoseconds.
  int64_t flushInterval = MonotonicClock::kNever;

  std::atomic<bool> interrupted{false};

 private:
  struct LogRecord {
    int32_t level;
    std::ostringstream text;
  };
  // Deadlines of one invoke, in clock nanoseconds.
  struct Schedule {
    int64_t flushAt;
    int64_t stopAt;
    int64_t watchAt;
    int64_t last;
  };

  Blackbox& callersBlackbox();
  uint32_t cachedSize(std::atomic<uint32_t>& cache, uint32_t (Blackbox::*ask)());
  // Stops the computation on the time limit or when the watcher says so (mutex held).
  void check(Schedule& s);
  // One pass of the serving loop (mutex held except while it waits).
  void serveRound(Lock& lock, Schedule& s);
  // Hands the queued records to logger; the check follows each one when checkEach.
  void deliverQueued(Schedule* checkEach);
  void deliver(LogRecord& record);
  // Interrupts the computation and keeps e as the run's error (mutex held).
  void fail(std::exception_ptr e);

  std::shared_ptr<const MonotonicClock> clock_;
  std::deque<std::unique_ptr<LogRecord>> pendingLogs_;
  std::mutex logMutex_;
  static constexpr uint32_t kUnknown = 0xFFFFFFFFu;
  std::atomic<uint32_t> numberOfFunctions_{kUnknown};
  std::atomic<uint32_t> numberOfVariables_{kUnknown};
};

}  // namespace qx
}  // namespace k4core
}  // namespace qv

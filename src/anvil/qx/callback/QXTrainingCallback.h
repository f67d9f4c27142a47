#pragma once
// The logger, watcher and blackbox of one build or generation, which runs its whole
// computation through invoke. The computation runs on the calling thread and the worker
// pool, and the calling thread serves the caller's callbacks: at the calls the computation
// makes there (log, watch, blackbox questions) and while it waits for pool work, where
// workers' blackbox questions and other posted calls reach it. Messages logged meanwhile
// are queued and handed to the caller's logger in batches; the caller's watcher is asked
// at most once a second, first after a minimum working interval; a time limit stops the
// computation the same way.

#include "anvil/qx/callback/Blackbox.h"
#include "anvil/qx/callback/MonotonicClock.h"
#include "anvil/qx/callback/QXSynchronousCallback.h"
#include "anvil/qx/callback/WatcherInterface.h"
#include "anvil/qx/storage/LoggerInterface.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicStream.h"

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
  // False once the computation has been asked to stop. On the thread inside invoke it
  // first serves what is due.
  bool watch() override {
    if (onServingThread()) serveHere();
    return !interrupted.load();
  }

  // Forwarded to the caller's blackbox on the serving thread; the sizes are asked once.
  // Without a blackbox they raise the usage error "No blackbox.".
  uint32_t defineNumberOfFunctions() override;
  uint32_t defineNumberOfVariables() override;
  void defineFunctions(uint64_t count, const double* x, uint64_t ldx, double* f, uint64_t ldf) override;
  void defineVariablesBounds(double* lower, double* upper) override;

  // Runs body on this thread, serving the callbacks as it goes, and rethrows what ended
  // the run: the body's exception, else that of a failed logger or watcher. Starts no
  // thread, except on a pool worker (which cannot serve while it waits for pool work):
  // there body runs on a thread of its own while this one serves. Both times are in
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
    qv::toolbox::text::ClassicStringStream text;
  };
  // Deadlines of one invoke, in clock nanoseconds.
  struct Schedule {
    int64_t flushAt;
    int64_t stopAt;
    int64_t watchAt;
    int64_t last;
  };

  // The serving of the thread that runs the body, at its waits for pool work.
  class Service final : public toolbox::parallel::WaitService {
   public:
    explicit Service(QXTrainingCallback& owner) : owner_(owner) {}
    int64_t serve() noexcept override;
    bool due() const noexcept override { return owner_.queued.load() != 0; }

   private:
    QXTrainingCallback& owner_;
  };

  void serveHere() override;
  // One round of serving without waiting (mutex held): posted calls, logs and the checks
  // that are due.
  void serveDue(Schedule& s);
  // The deadlines of one run.
  Schedule startSchedule(uint32_t minimumWorkingInterval, uint32_t timeLimit) const;
  // The body on a thread of its own, this thread serving until it ends.
  void invokeOnWorker(const std::function<void()>& body, uint32_t minimumWorkingInterval, uint32_t timeLimit);
  // Serves what is left once the body has ended (mutex held).
  void serveRemaining();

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
  // The deadlines of the run on this thread, and the earliest of them; touched by the
  // serving thread only.
  Schedule schedule_{};
  int64_t nextDue_ = MonotonicClock::kNever;
  // Set while the serving thread serves, so that the callbacks it runs do not serve again.
  bool serving_ = false;
  std::deque<std::unique_ptr<LogRecord>> pendingLogs_;
  std::mutex logMutex_;
  static constexpr uint32_t kUnknown = 0xFFFFFFFFu;
  std::atomic<uint32_t> numberOfFunctions_{kUnknown};
  std::atomic<uint32_t> numberOfVariables_{kUnknown};
};

}  // namespace qx
}  // namespace k4core
}  // namespace qv

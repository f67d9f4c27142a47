/*
 * Runs a build from start to finish and adapts a caller's response function to the blackbox
 * interface. A build first counts itself and copies the caller's callbacks under the builder's
 * lock, then works without that lock on those copies and on a snapshot of the options. The job
 * runs through the training callback, and its log lines gather in a storage that may end up in the
 * model. The running count ties this to the release of a builder, which is refused until the count
 * is back to zero.
 */
#include "anvil/qx/builder/BuilderShell.h"

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/qx/BuildInfo.h"
#include "anvil/qx/ParallelizationSetup.h"
#include "anvil/qx/callback/MonotonicClock.h"
#include "anvil/qx/callback/QXTrainingCallback.h"
#include "anvil/qx/storage/IntermediateLogStorage.h"
#include "anvil/qx/storage/IntermediateLogger.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"

namespace qv {
namespace k4core {
namespace qx {

namespace ex = qv::toolbox::exception;

namespace {

// Uncounts a build counted under the builder lock, on every way out of the build.
struct ActiveScope {
  // Null until the build has counted itself, so leaving earlier subtracts nothing.
  std::atomic<int>* count = nullptr;
  ActiveScope() = default;
  ~ActiveScope() {
    if (count) --*count;
  }
  // A copy would subtract the same build twice.
  ActiveScope(const ActiveScope&) = delete;
  ActiveScope& operator=(const ActiveScope&) = delete;
};

const char* const kInterrupted = "Interrupted by user or an error encountered in the user-provided callback function.";

}  // namespace

BuilderShell::BuilderShell(EnterHook enterHook, LeaveHook leaveHook, const std::string& prefix,
                           const std::map<std::string, toolbox::options::OptionDescription>& table)
    : enter(enterHook), leave(leaveHook), optionsManager(prefix, table) {}

QXModelImpl* runBuild(BuilderShell& shell, const BuildOptionReaders& readers, const std::shared_ptr<Blackbox>& blackbox,
                      const BuildJob& job) {
  std::function<short()> firstWatcher;
  std::function<void(int, const std::string&)> currentLogger;
  // Declared before the callback, the log and the parallel settings, hence destroyed after them:
  // the builder still counts as busy while they are torn down, also when an exception unwinds the
  // build.
  ActiveScope active;
  {
    // The build counts as running before the lock is released, so that a setter that
    // finds the builder idle under the lock cannot replace the callbacks this build uses.
    std::lock_guard<std::recursive_mutex> lock(shell.mutex);
    firstWatcher = shell.watcher;
    currentLogger = shell.logger;
    ++shell.activeBuilds;
    // Set right after the increment, with nothing in between that can throw, so the count and its
    // undoing stay paired.
    active.count = &shell.activeBuilds;
  }
  // Asked outside the lock, so a slow watcher does not block other users of the builder. An empty
  // watcher means go on.
  if (firstWatcher && firstWatcher() == 0)
    QV_THROW(ex::InterruptedException(kInterrupted) << ex::ErrMessage("Terminated by user."));
  // The build reads this one copy throughout, so options set on the builder later do not reach it.
  const toolbox::options::OptionsMap options = shell.optionsManager.snapshot();
  auto callback = std::make_shared<QXTrainingCallback>();
  callback->watcher = firstWatcher;
  callback->flushInterval = MonotonicClock::kSecond;
  callback->logLevel = readers.logLevel(options);
  callback->logger = currentLogger;
  callback->blackbox = blackbox;

  auto storage = std::make_shared<IntermediateLogStorage>();
  // Without a caller's logger no callback is passed for forwarding; the storage is given either
  // way, because the log may go into the model.
  IntermediateLogger log(0, callback->logLevel, callback->logger ? callback.get() : nullptr, storage);
  log.log(1, "Build stamp information:");
  log.log(1, buildStamp());
  // Must come before the settings are read: the reader expects validated values. The log level
  // above is read earlier, since the log has to exist for the build stamp lines.
  toolbox::options::Registry::instance()->validate(options);
  const BuildSettings settings = readers.settings(options);

  // Holds until the function returns, so it covers the whole job. It reports through the log by
  // reference, which is declared earlier and so outlives it.
  ParallelizationSetup parallel(
      settings.maxParallel, settings.maxNestedParallel,
      [&log](int32_t level, const std::string& text) { log.log(level, text); }, settings.parallelizationPenalty);
  std::unique_ptr<QXModelImpl> model;
  QXTrainingCallback& relay = *callback;
  // The result goes straight into the owning pointer, so a later throw frees the model. A job that
  // returns null is caught by the check below.
  callback->invoke([&] { model.reset(job(options, log, relay)); }, settings.minimumWorkingInterval, settings.timeLimit);
  if (!model) QV_THROW(ex::Exception("Internal error."));
  if (settings.storeLogIntoModel) {
    // Lines still pending are formatted and compressed into a block before the swaps, so the tail
    // of the log reaches the model with the rest.
    storage->compressBlock(storage->formatPending());
    std::swap(storage->pending, model->buildLog.pending);
    std::swap(storage->blocks, model->buildLog.blocks);
  }
  return model.release();
}

short freeBuilder(BuilderShell* builder) {
  if (!builder) return 0;
  {
    // The count is read under the lock that a starting build takes to count itself.
    std::unique_lock<std::recursive_mutex> lock(builder->mutex, std::try_to_lock);
    // Does not wait: a lock held elsewhere counts as busy. The mutex is recursive, so a thread
    // already holding it gets past the first test; the count is what refuses a call made from
    // inside a running build.
    if (!lock.owns_lock() || builder->activeBuilds.load() != 0) return 0;
  }
  // The inner scope has released the lock by now; the mutex is a member and must not be destroyed
  // while held.
  delete builder;
  return 1;
}

ResponseBlackbox::ResponseBlackbox(uint64_t inputs, uint64_t outputs, const double* lower, uint64_t lowerStride,
                                   const double* upper, uint64_t upperStride, bool flag, ResponseFunction response,
                                   void* userData)
    : inputs_(inputs),
      outputs_(outputs),
      lower_(lower),
      lowerStride_(lowerStride),
      upper_(upper),
      upperStride_(upperStride),
      flag_(flag),
      response_(response),
      userData_(userData) {
  (void)flag_;
}

void ResponseBlackbox::defineFunctions(uint64_t count, const double* x, uint64_t ldx, double* f, uint64_t ldf) {
  // With no points the pointers are not checked and the caller's function is not called.
  if (count == 0) return;
  if (!x)
    QV_THROW(ex::WrongArgumentException("Invalid argument is given")
             << ex::ErrMessage("NULL pointer to the input vectors is given"));
  if (!f)
    QV_THROW(ex::WrongArgumentException("Invalid argument is given")
             << ex::ErrMessage("NULL pointer to the response vectors is given"));
  // Starts as failure, so a function that forgets to set it ends the build even if it returns
  // non-zero.
  short status = 0;
  const short result = response_(count, x, ldx, userData_, &status, f, ldf, nullptr, nullptr, 0, 0, 0);
  if (result == 0 || status == 0)
    QV_THROW(ex::InterruptedException(kInterrupted)
             << ex::ErrMessage("An unidentified error has occurred in the external black box."));
}

void ResponseBlackbox::defineVariablesBounds(double* lower, double* upper) {
  for (uint64_t i = 0; i < inputs_; ++i) {
    // Strides count doubles: with a stride of 3, the bound of input 2 is read from element 6. The
    // results are packed without gaps.
    lower[i] = lower_[i * lowerStride_];
    upper[i] = upper_[i * upperStride_];
  }
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv

#include "anvil/df/QXDFBuilderAPI.h"

#include "anvil/df/QXDFBuilderJob.h"
#include "anvil/df/model/QXDFModelImpl.h"
#include "anvil/df/options/Options.h"
#include "anvil/qx/BuildInfo.h"
#include "anvil/qx/ParallelizationSetup.h"
#include "anvil/qx/callback/MonotonicClock.h"
#include "anvil/qx/callback/QXTrainingCallback.h"
#include "anvil/qx/storage/IntermediateLogStorage.h"
#include "anvil/qx/storage/IntermediateLogger.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"

namespace ex = qv::toolbox::exception;
namespace qx = qv::k4core::qx;
namespace qxdf = qv::k4core::qxdf;
namespace option = qv::k4core::qxdf::option;

namespace {

// Counts a build for its whole duration.
struct ActiveScope {
  std::atomic<int>& count;
  explicit ActiveScope(std::atomic<int>& c) : count(c) { ++count; }
  ~ActiveScope() { --count; }
  ActiveScope(const ActiveScope&) = delete;
  ActiveScope& operator=(const ActiveScope&) = delete;
};

}  // namespace

QXDFBuilderAPI::QXDFBuilderAPI(EnterHook enterHook, LeaveHook leaveHook)
    : enter(enterHook), leave(leaveHook), optionsManager(qxdf::optionName(""), qxdf::describeOptions()) {}

QXDFModelImpl* QXDFBuilderAPI::build(const std::vector<qv::k4core::qxapprox::SampleData>& samples,
                                     const std::shared_ptr<qx::Blackbox>& blackbox) {
  std::function<short()> firstWatcher;
  std::function<void(int, const std::string&)> currentLogger;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    firstWatcher = watcher;
    currentLogger = logger;
  }
  // Counted as running from here, so that the callbacks cannot be replaced from the
  // watcher's first call either.
  ActiveScope active(activeBuilds);
  if (firstWatcher && firstWatcher() == 0)
    QV_THROW(ex::InterruptedException("Interrupted by user or an error encountered in the user-provided callback "
                                      "function.")
             << ex::ErrMessage("Terminated by user."));
  const qv::toolbox::options::OptionsMap options = optionsManager.snapshot();
  auto callback = std::make_shared<qx::QXTrainingCallback>();
  callback->watcher = firstWatcher;
  callback->flushInterval = qx::MonotonicClock::kSecond;
  callback->logLevel = static_cast<int32_t>(option::LogLevel.readAndValidate(options));
  callback->logger = currentLogger;
  callback->blackbox = blackbox;

  auto storage = std::make_shared<qx::IntermediateLogStorage>();
  qx::IntermediateLogger log(0, callback->logLevel, callback->logger ? callback.get() : nullptr, storage);
  log.log(1, "Build stamp information:");
  log.log(1, qx::buildStamp());
  qv::toolbox::options::Registry::instance()->validate(options);

  qx::ParallelizationSetup parallel(
      static_cast<int32_t>(option::MaxParallel.readAndValidate(options)),
      static_cast<int32_t>(option::MaxNestedParallel.readAndValidate(options)),
      [&log](int32_t level, const std::string& text) { log.log(level, text); },
      option::ParallelizationPenalty.parse(option::ParallelizationPenalty.effectiveText(options)));
  std::unique_ptr<QXDFModelImpl> model;
  qx::QXTrainingCallback* relay = callback.get();
  callback->invoke(
      [&] {
        model = qxdf::QXDFBuilderJob::run(samples, blackbox ? static_cast<qx::Blackbox*>(relay) : nullptr, options,
                                          &log, relay);
      },
      option::MinimumWorkingInterval.readAndValidate(options), option::TimeLimit.readAndValidate(options));
  if (!model) QV_THROW(ex::Exception("Internal error."));
  if (option::StoreLogIntoModel.readAndValidate(options)) {
    storage->compressBlock(storage->formatPending());
    std::swap(storage->pending, model->buildLog.pending);
    std::swap(storage->blocks, model->buildLog.blocks);
  }
  return model.release();
}

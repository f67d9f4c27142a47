/*
 * Runs one data-fusion build for the builder object and hands the finished model to the caller as
 * a raw pointer. The work goes to qx::runBuild in two parts: small readers that turn the options
 * into a log level and build settings, and a lambda that runs the training job. Inside the lambda
 * the job talks to the relay rather than to the caller's own blackbox and watcher.
 */
#include "anvil/df/QXDFBuilderAPI.h"

#include "anvil/df/QXDFBuilderJob.h"
#include "anvil/df/model/QXDFModelImpl.h"
#include "anvil/df/options/Options.h"
#include "anvil/qx/callback/QXTrainingCallback.h"
#include "anvil/qx/storage/IntermediateLogger.h"

namespace qx = qv::k4core::qx;
namespace qxdf = qv::k4core::qxdf;
namespace option = qv::k4core::qxdf::option;

QXDFBuilderAPI::QXDFBuilderAPI(EnterHook enterHook, LeaveHook leaveHook)
    : BuilderShell(enterHook, leaveHook, qxdf::optionName(""), qxdf::describeOptions()) {}

QXDFModelImpl* QXDFBuilderAPI::build(const std::vector<qv::k4core::qxapprox::SampleData>& samples,
                                     const std::shared_ptr<qx::Blackbox>& blackbox) {
  qx::BuildOptionReaders readers;
  readers.logLevel = [](const qv::toolbox::options::OptionsMap& options) {
    return static_cast<int32_t>(option::LogLevel.readAndValidate(options));
  };
  readers.settings = [](const qv::toolbox::options::OptionsMap& options) {
    qx::BuildSettings s;
    s.maxParallel = static_cast<int32_t>(option::MaxParallel.readAndValidate(options));
    s.maxNestedParallel = static_cast<int32_t>(option::MaxNestedParallel.readAndValidate(options));
    s.parallelizationPenalty =
        option::ParallelizationPenalty.parse(option::ParallelizationPenalty.effectiveText(options));
    s.minimumWorkingInterval = option::MinimumWorkingInterval.readAndValidate(options);
    s.timeLimit = option::TimeLimit.readAndValidate(options);
    s.storeLogIntoModel = option::StoreLogIntoModel.readAndValidate(options);
    return s;
  };
  return static_cast<QXDFModelImpl*>(
      qx::runBuild(*this, readers, blackbox,
                   [&](const qv::toolbox::options::OptionsMap& options, qx::IntermediateLogger& log,
                       qx::QXTrainingCallback& relay) -> QXModelImpl* {
                     // The relay takes the blackbox's place only when the caller gave one, since
                     // the job reads a null pointer as "no blackbox available".
                     return qxdf::QXDFBuilderJob::run(samples, blackbox ? static_cast<qx::Blackbox*>(&relay) : nullptr,
                                                      options, &log, &relay)
                         .release();
                   }));
}

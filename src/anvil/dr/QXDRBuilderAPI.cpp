/*
 * Runs one training of a dimension-reduction technique on a builder handle. The constructor gives
 * the builder shell its hooks and the option descriptions. The run method supplies readers that
 * turn options into a log level and build settings, then leaves the build to runBuild. That calls
 * back with the options, a log and a relay, which reach the technique before training starts.
 */
#include "anvil/dr/QXDRBuilderAPI.h"

#include "anvil/dr/Technique.h"
#include "anvil/dr/model/QXDRModelImpl.h"
#include "anvil/dr/options/Options.h"
#include "anvil/qx/callback/QXTrainingCallback.h"
#include "anvil/qx/storage/IntermediateLogger.h"

namespace qx = qv::k4core::qx;
namespace qxdr = qv::k4core::qxdr;
namespace option = qv::k4core::qxdr::option;
using qv::toolbox::options::OptionsMap;

QXDRBuilderAPI::QXDRBuilderAPI(EnterHook enterHook, LeaveHook leaveHook)
    : BuilderShell(enterHook, leaveHook, qxdr::optionName(""), qxdr::describeOptions()) {}

QXDRModelImpl* QXDRBuilderAPI::run(qxdr::Technique& technique, const std::shared_ptr<qx::Blackbox>& blackbox,
                                   const std::function<QXDRModelImpl*(qx::Blackbox*)>& train) {
  qx::BuildOptionReaders readers;
  readers.logLevel = [](const OptionsMap& options) {
    return static_cast<int32_t>(option::LogLevel.readAndValidate(options));
  };
  readers.settings = [](const OptionsMap& options) {
    qx::BuildSettings s;
    s.parallelizationPenalty =
        option::ParallelizationPenalty.parse(option::ParallelizationPenalty.effectiveText(options));
    s.maxNestedParallel = static_cast<int32_t>(option::MaxNestedParallel.readAndValidate(options));
    s.maxParallel = static_cast<int32_t>(option::MaxParallel.readAndValidate(options));
    s.timeLimit = option::TimeLimit.readAndValidate(options);
    s.minimumWorkingInterval = option::MinimumWorkingInterval.readAndValidate(options);
    s.storeLogIntoModel = option::StoreLogIntoModel.readAndValidate(options);
    return s;
  };
  // The downcast is unchecked; it holds because train returns a QXDRModelImpl.
  return static_cast<QXDRModelImpl*>(qx::runBuild(
      *this, readers, blackbox,
      [&](const OptionsMap& options, qx::IntermediateLogger& log, qx::QXTrainingCallback& relay) -> QXModelImpl* {
        // The technique keeps plain pointers to the log and the relay, so it must not train again
        // after this build.
        technique.setLogger(&log);
        technique.setWatcher(&relay);
        technique.setOptions(options);
        return train(blackbox ? static_cast<qx::Blackbox*>(&relay) : nullptr);
      }));
}

#pragma once
// What the builders of the C interface share: the hooks that bracket every call of the
// caller's logger and watcher, the caller's logger and watcher, the options manager and
// the count of running builds; the run of one build (watcher check, build log, option
// validation, parallelization settings, the job on the training callback while the
// calling thread serves every callback); and the caller's response function as a
// blackbox.

#include "anvil/qx/callback/Blackbox.h"
#include "anvil/qx/callback/CallerCallbacks.h"
#include "anvil/qx/options/QXOptionsManagerImpl.h"
#include "toolbox/options/OptionValue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct QXModelImpl;

namespace qv {
namespace k4core {
namespace qx {

class IntermediateLogger;
class QXTrainingCallback;

struct BuilderShell {
  using EnterHook = int (*)(void);
  using LeaveHook = void (*)(int);

  BuilderShell(EnterHook enterHook, LeaveHook leaveHook, const std::string& prefix,
               const std::map<std::string, toolbox::options::OptionDescription>& table);
  virtual ~BuilderShell() = default;
  BuilderShell(const BuilderShell&) = delete;
  BuilderShell& operator=(const BuilderShell&) = delete;

  // Runs f between the enter and leave hooks when both are set.
  template <class F>
  auto hooked(F&& f) -> decltype(f()) {
    return runHooked(enter, leave, std::forward<F>(f));
  }

  EnterHook enter;
  LeaveHook leave;
  std::recursive_mutex mutex;
  std::function<void(int, const std::string&)> logger;
  // Taken around each call of the caller's logger (see hookedLogger).
  std::recursive_mutex logMutex;
  std::function<short()> watcher;
  QXOptionsManagerImpl optionsManager;
  std::atomic<int> activeBuilds{0};
};

// The settings of one build, read from the builder's option values by the tool after
// they were validated.
struct BuildSettings {
  int32_t maxParallel = 0;
  int32_t maxNestedParallel = 0;
  std::vector<double> parallelizationPenalty;
  uint32_t minimumWorkingInterval = 1;
  uint32_t timeLimit = 0;
  bool storeLogIntoModel = true;
};

// The job of a build: the option values, the build's logger and the training callback
// (also the watcher and, when the build has a blackbox, the blackbox the job uses). Returns
// a new model owned by the caller.
using BuildJob = std::function<QXModelImpl*(const toolbox::options::OptionsMap& options, IntermediateLogger& log,
                                            QXTrainingCallback& callback)>;

// Runs one build: the watcher's first answer (0 stops the build with "Terminated by
// user."), the build-stamp lines, the validation of every option value, the
// parallelization settings for the duration of the build, the job on the training
// callback, and the build log into the model when the settings keep it. A new model owned
// by the caller; throws on failure, leaving the builder as it was.
struct BuildOptionReaders {
  // The caller's log level (the forwarding threshold of the build log), read first.
  std::function<int32_t(const toolbox::options::OptionsMap&)> logLevel;
  std::function<BuildSettings(const toolbox::options::OptionsMap&)> settings;
};
QXModelImpl* runBuild(BuilderShell& shell, const BuildOptionReaders& readers, const std::shared_ptr<Blackbox>& blackbox,
                      const BuildJob& job);

// 0 for a null builder, while a build runs on it or while another thread holds its lock;
// else destroys it and returns 1.
short freeBuilder(BuilderShell* builder);

// The caller's response function as the blackbox of a build: evaluates count points (point
// i's inputs at inputs + i * inputsStride, its outputs to outputs + i * outputsStride),
// setting *status non-zero on success and returning non-zero; 0 from either ends the
// build with code 7. The last five arguments are passed as NULL and 0.
using ResponseFunction = short (*)(uint64_t count, const double* inputs, uint64_t inputsStride, void* userData,
                                   short* status, double* outputs, uint64_t outputsStride, short* reserved1,
                                   double* reserved2, uint64_t reserved3, uint64_t reserved4, uint64_t reserved5);

class ResponseBlackbox final : public Blackbox {
 public:
  // The bounds are strided views of the caller's inputs values each, read while the build
  // runs; flag is kept and not read.
  ResponseBlackbox(uint64_t inputs, uint64_t outputs, const double* lower, uint64_t lowerStride, const double* upper,
                   uint64_t upperStride, bool flag, ResponseFunction response, void* userData);

  uint32_t defineNumberOfFunctions() override { return static_cast<uint32_t>(outputs_); }
  uint32_t defineNumberOfVariables() override { return static_cast<uint32_t>(inputs_); }
  void defineFunctions(uint64_t count, const double* x, uint64_t ldx, double* f, uint64_t ldf) override;
  void defineVariablesBounds(double* lower, double* upper) override;

 private:
  uint64_t inputs_, outputs_;
  const double* lower_;
  uint64_t lowerStride_;
  const double* upper_;
  uint64_t upperStride_;
  bool flag_;
  ResponseFunction response_;
  void* userData_;
};

}  // namespace qx
}  // namespace k4core
}  // namespace qv

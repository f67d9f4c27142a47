/*
 * Holds one run's options and the link between a running solve and requests from other threads.
 * The typed setters record values and store them in the option list; read() copies the run flags
 * from the list into plain members, so a flag set later takes effect at the next read(). A solve
 * announces its manager with enterSolve and withdraws it with leaveSolve. In between,
 * requestIntermediateResults can reach that manager from another thread, with one mutex guarding
 * the pointer and the count of requests under way.
 */
#include "opt/solverapi/SolveSettings.h"

#include "opt/common/Logger.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/ReconstructionInterface.h"
#include "toolbox/text/LocaleFreeNumbers.h"

#include <utility>

namespace qx::opt {

namespace {

const std::string kPrefix = "/QxOptimizer/";

// The names of the options read on every run, composed once.
const std::string kAllowIntermediateOptimalResults = kPrefix + "allow_intermediate_optimal_results";
const std::string kGenericCacheMaximalVolume = kPrefix + "generic_cache_maximal_volume";
const std::string kAllowReevaluationOfBadFrozenDesigns = kPrefix + "allow_reevaluation_of_bad_frozen_designs";
const std::string kThrowOnAttemptedInvalidDesignEvaluation = kPrefix + "throw_on_attempted_invalid_design_evaluation";
const std::string kAllowReconstruction = kPrefix + "allow_reconstruction";
const std::string kEnforceCheapLinears = kPrefix + "enforce_cheap_linears";
const std::string kReportFinalResult = kPrefix + "report_final_result";

}  // namespace

SolveSettings::SolveSettings() : SolveSettings(Registry::instance()) {}

// The run flags keep their in-class defaults until read() is called; construction only configures
// the logger.
SolveSettings::SolveSettings(std::shared_ptr<const Registry> registry)
    : options(std::make_shared<OptionsList>(std::move(registry))) {
  usedOptions.reserve(64);  // a run's set-up writes about forty
  LoggerManager::instance()->configure(options);
}

SolveSettings::~SolveSettings() = default;

void SolveSettings::read() {
  const OptionsList& o = *options;
  allowIntermediateOptimalResults = o.getBool(kAllowIntermediateOptimalResults);
  genericCacheMaximalVolume = o.getInt(kGenericCacheMaximalVolume);
  allowReevaluationOfBadFrozenDesigns = o.getBool(kAllowReevaluationOfBadFrozenDesigns);
  throwOnAttemptedInvalidDesignEvaluation = o.getBool(kThrowOnAttemptedInvalidDesignEvaluation);
  allowReconstruction = o.getBool(kAllowReconstruction);
  // With reconstruction off the second option is not looked up at all, so this line depends on
  // allowReconstruction having been read just before.
  enforceCheapLinears = allowReconstruction && o.getBool(kEnforceCheapLinears);
  reportFinalResult = o.getBool(kReportFinalResult);
  LoggerManager::instance()->configure(options);
}

int SolveSettings::getIntOption(const std::string& name) const { return options->getInt(name); }

EnumWrapper<OptionTypeEnum> SolveSettings::getOptionType(const std::string& name) const {
  return options->getType(name);
}

template <class T>
bool SolveSettings::setOption(std::string name, const T& value) {
  // Recorded before the attempt, so that a refused value is listed too. The name has been moved
  // away by then, which is why the call below takes it from the record.
  usedOptions.push_back({std::move(name), value});
  try {
    return options->setValue<T>(usedOptions.back().name, value, true, true);
  } catch (const InvalidOption& e) {
    logWarning(LoggerManager::getLogger(LoggingFacilityEnum::Adapters), nullptr, e.what());
  } catch (const InvalidOptionType& e) {
    logWarning(LoggerManager::getLogger(LoggingFacilityEnum::Adapters), nullptr, e.what());
  } catch (const NoSuchOption& e) {
    logWarning(LoggerManager::getLogger(LoggingFacilityEnum::Adapters), nullptr, e.what());
  }
  return false;
}

bool SolveSettings::setBoolOption(std::string name, bool value) { return setOption<bool>(std::move(name), value); }

bool SolveSettings::setIntOption(std::string name, int value) { return setOption<int>(std::move(name), value); }

bool SolveSettings::setDoubleOption(std::string name, double value) {
  return setOption<double>(std::move(name), value);
}

bool SolveSettings::setStringOption(std::string name, const std::string& value) {
  return setOption<std::string>(std::move(name), value);
}

std::vector<std::string> SolveSettings::usedOptionLines() const {
  std::vector<std::string> lines;
  lines.reserve(usedOptions.size());
  for (const UsedOption& used : usedOptions) {
    std::string text;
    if (const bool* b = boost::get<bool>(&used.value)) {
      text = *b ? "true" : "false";
    } else if (const int* i = boost::get<int>(&used.value)) {
      text = std::to_string(*i);
    } else if (const double* d = boost::get<double>(&used.value)) {
      text = qv::toolbox::text::formatE(*d);
    } else {
      // The reference form of boost::get throws boost::bad_get on a mismatch, so a type added to
      // OptionValue needs its own branch above.
      text = boost::get<std::string>(used.value);
    }
    lines.push_back(used.name + ": " + text);
  }
  return lines;
}

bool SolveSettings::requestIntermediateResults() {
  // The calling thread's own solve cannot end while this call is running on that thread, so this
  // path needs neither the lock nor the count.
  std::shared_ptr<OptimizationManagerInterface> manager = currentManager.local();
  if (manager) {
    if (allowIntermediateOptimalResults) manager->requestIntermediateResults();
    return true;
  }
  {
    // Copying the pointer and raising the count under one lock means that leaveSolve either sees
    // this request and waits, or has already cleared running_ and the request returns false.
    std::lock_guard<std::mutex> lock(runningMutex_);
    manager = running_;
    if (!manager) return false;
    ++requestsInFlight_;
  }
  // The solve that another thread runs ends only once this request is done.
  struct Done {
    SolveSettings& settings;
    // Runs also when the manager throws, so the count cannot stay raised and keep leaveSolve
    // waiting for ever.
    ~Done() {
      std::lock_guard<std::mutex> lock(settings.runningMutex_);
      if (--settings.requestsInFlight_ == 0) settings.requestsDone_.notify_all();
    }
  } done{*this};
  if (allowIntermediateOptimalResults) manager->requestIntermediateResults();
  return true;
}

void SolveSettings::enterSolve(const std::shared_ptr<OptimizationManagerInterface>& manager) {
  std::lock_guard<std::mutex> lock(runningMutex_);
  // With an outer solve A and a nested solve B, A stays registered; B's leaveSolve finds another
  // manager and returns at once.
  if (!running_) running_ = manager;
}

void SolveSettings::leaveSolve(const std::shared_ptr<OptimizationManagerInterface>& manager) {
  // Declared before the lock because locals are destroyed in reverse order, so this reference is
  // dropped after the mutex is unlocked.
  std::shared_ptr<OptimizationManagerInterface> released;
  std::unique_lock<std::mutex> lock(runningMutex_);
  if (running_ != manager) return;
  // No request from another thread reaches the manager from now on; those already on their
  // way are waited for. The manager is released after the lock: it may be the last owner.
  released.swap(running_);
  // The wait gives up the mutex, which Done needs in order to lower the count.
  requestsDone_.wait(lock, [this] { return requestsInFlight_ == 0; });
}

bool SolveSettings::evaluateByCache(const double* x, const int32_t* xOffsets, double* f, const int32_t* fOffsets,
                                    double* c, const int32_t* cOffsets, size_t count, double* violations,
                                    int32_t* mask) {
  const std::shared_ptr<UserProblemInterface> problem = outlivingCache.local();
  // An empty slot and a kept problem that cannot reconstruct both give null here.
  auto* cache = dynamic_cast<ReconstructionInterface*>(problem.get());
  if (!cache) return false;
  const bool objectives = f && fOffsets;
  const bool constraints = c && cOffsets;
  bool result = true;
  for (size_t i = 0; i < count; ++i) {
    // With fOffsets {0, 2, 5}, point 1 writes its objectives from f + 2. Violations share
    // cOffsets, so they are passed on only together with the constraints.
    const bool done = cache->reconstructResponses(x + xOffsets[i], objectives ? f + fOffsets[i] : nullptr,
                                                  constraints ? c + cOffsets[i] : nullptr,
                                                  constraints && violations ? violations + cOffsets[i] : nullptr);
    if (mask) mask[i] = done ? 1 : 0;
    if (!done) result = false;
  }
  return result;
}

}  // namespace qx::opt

/*
 * Runs one optimization or design-of-experiments request from the caller's problem to a final
 * status. The public entries differ only in the arguments they hand to runEntry, which reads the
 * settings, puts the problem behind a GenericCache and passes that cache to solveDriver as both
 * problem and watcher. solveDriver wraps it further, runs an OptimizationManager and turns
 * exceptions into a status. Results travel beside the returned status, in the local slots of the
 * SolveSettings object, which are cleared at the start of a run and filled at its end.
 */
#include "opt/manager/SolveDriver.h"

#include "opt/common/CacheBudget.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/manager/EntropySource.h"
#include "opt/manager/ExceptionStatus.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/problem/GenericCache.h"
#include "opt/problem/UserCachedProblem.h"
#include "opt/problem/UserCachedWatcher.h"
#include "opt/problem/ValidationProblem.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/SolveSettings.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <limits>
#include <new>

namespace qx::opt {

namespace {

// Must stay above the names below: objects in one source file are initialized from top to bottom,
// and these are composed from the prefix.
const std::string kPrefix = "/QxOptimizer/";

// The names of the options read on every run, composed once.
const std::string kAllowEntropySource = kPrefix + "allow_entropy_source";
const std::string kAllowQuadReconstruction = kPrefix + "allow_quad_reconstruction";
// Read only when quadratic reconstruction is allowed; otherwise the driver passes -1 in its place.
const std::string kQuadReconstructionMaximalDimensionality = kPrefix + "quad_reconstruction_maximal_dimensionality";

const std::string kAllowCacheOutlive = kPrefix + "allow_cache_outlive";

// A null doeType selects an optimization, and extra is then not used. With full false the run goes
// through the validation stack.
int runEntry(SolveSettings& context, std::shared_ptr<ExternalUserProblemInterface> problem,
             std::shared_ptr<UserProgressInterface> watcher, const EnumWrapper<DoETypeEnum>* doeType, double extra,
             bool full) {
  // The settings are read first because the cache limits and flags below are taken from context.
  context.read();
  std::shared_ptr<GenericCache> cache;
  try {
    // The volume is clamped at zero before the cast, since -1 would otherwise wrap to
    // 18446744073709551615 as a uint64_t. Without options there is no budget to compute, so the
    // largest uint64_t stands for no byte limit.
    cache = std::make_shared<GenericCache>(
        std::move(problem), std::move(watcher), uint64_t(std::max<int64_t>(context.genericCacheMaximalVolume, 0)),
        context.allowReevaluationOfBadFrozenDesigns, context.enforceCheapLinears,
        context.throwOnAttemptedInvalidDesignEvaluation, context.reportFinalResult,
        context.options ? cacheByteBudget(*context.options) : std::numeric_limits<uint64_t>::max());
  } catch (const InvalidProblem& e) {
    // A problem rejected while the cache is being built does not reach solveDriver, so the log
    // entry, the single diagnostic record and the status are produced here. Exceptions of
    // unrelated types pass through to the caller.
    logError(LoggerManager::getLogger(LoggingFacilityEnum::QxOptimizer), nullptr,
             qv::toolbox::text::classicFormat("FATAL: %1%") % e.what());
    auto records = std::make_shared<std::vector<DiagnosticRecord>>();
    records->push_back({DIAGNOSTIC_ERROR, e.what()});
    context.diagnostics.local() = records;
    return INVALID_PROBLEM;
  }
  // The same object fills both roles, and the local pointer keeps it alive so that its stop flag
  // can be asked after the run.
  int status = solveDriver(context, cache, cache, doeType, extra, full);
  // A stop seen by the cache outranks whatever status the driver returned, an error included. If
  // the driver throws for lack of memory, this line is not reached.
  if (cache->isStopped()) status = USER_TERMINATED;
  if (context.reportFinalResult) {
    logInfo(LoggerManager::getLogger(LoggingFacilityEnum::QxOptimizer), nullptr,
            qv::toolbox::text::classicFormat("Reported status: %1%") %
                EnumWrapper<OptimizerStatusEnum>(OptimizerStatusEnum(status)).toString());
  }
  return status;
}

}  // namespace

// A null doeType sends the driver to solveUser, so the 0.0 has no effect.
int optimize(SolveSettings& context, std::shared_ptr<ExternalUserProblemInterface> problem,
             std::shared_ptr<UserProgressInterface> watcher) {
  return runEntry(context, std::move(problem), std::move(watcher), nullptr, 0.0, true);
}

// Differs from optimize only in full, which replaces the reconstruction and watcher wrappers with
// a ValidationProblem.
int validateOptimization(SolveSettings& context, std::shared_ptr<ExternalUserProblemInterface> problem,
                         std::shared_ptr<UserProgressInterface> watcher) {
  return runEntry(context, std::move(problem), std::move(watcher), nullptr, 0.0, false);
}

// The address of the by-value parameter may be passed on because runEntry finishes the whole run
// before this function returns.
int generateDoE(SolveSettings& context, std::shared_ptr<ExternalUserProblemInterface> problem,
                std::shared_ptr<UserProgressInterface> watcher, EnumWrapper<DoETypeEnum> doeType, double extra) {
  return runEntry(context, std::move(problem), std::move(watcher), &doeType, extra, true);
}

int validateDoE(SolveSettings& context, std::shared_ptr<ExternalUserProblemInterface> problem,
                std::shared_ptr<UserProgressInterface> watcher, EnumWrapper<DoETypeEnum> doeType, double extra) {
  return runEntry(context, std::move(problem), std::move(watcher), &doeType, extra, false);
}

int solveDriver(SolveSettings& context, std::shared_ptr<UserProblemInterface> problem,
                std::shared_ptr<UserProgressInterface> watcher, const EnumWrapper<DoETypeEnum>* doeType, double extra,
                bool full) {
  if (!full) {
    // One ValidationProblem takes over both roles, so the manager is given it as watcher in place
    // of the one passed in.
    auto validation = std::make_shared<ValidationProblem>(problem);
    problem = validation;
    watcher = validation;
  }
  const LoggerPtr logger = LoggerManager::getLogger(LoggingFacilityEnum::QxOptimizer);
  // Once per process; the environment is left as it is and only counts and CRC-32s of the
  // files are logged.
  if (full && context.options->getBool(kAllowEntropySource) && logger &&
      logger->isEnabled(LoggingLevelEnum::Trace, nullptr)) {
    collectEntropySourcesOnce(logger, nullptr);
  }
  // Cleared before anything can fail, so a run that ends without a manager leaves empty slots and
  // not the results of an earlier run.
  context.diagnostics.local().reset();
  context.miscellany.local().reset();
  // Declared outside the try block because the handlers and the winding up below use it. It is
  // still null there if its construction threw.
  std::shared_ptr<OptimizationManager> manager;
  int status = SUCCESS;
  bool outOfMemory = false;
  try {
    const auto loggerData = std::make_shared<const LoggerData>(0.0);
    manager = std::make_shared<OptimizationManager>(context.options, loggerData,
                                                    context.allowIntermediateOptimalResults, true);
    // The manager is published before solving starts; the matching reset and leaveSolve come after
    // the try block so that they also run after an exception.
    context.currentManager.local() = manager;
    context.enterSolve(manager);
    if (full) {
      const OptionsList& o = *context.options;
      // With reconstruction off, the problem goes on without a UserCachedProblem and the user is
      // only warned.
      if (!context.allowReconstruction) {
        logWarning(logger, loggerData, "\n");
        logWarning(logger, loggerData, "Reconstruction facility is DISABLED via options");
        logWarning(logger, loggerData, "This might cause serious performance degradation!");
        logWarning(logger, loggerData, "\n");
      } else if (!std::dynamic_pointer_cast<UserCachedProblem>(problem)) {
        // With the registered defaults the limit is 10; turning quadratic reconstruction off gives
        // -1, while the cache itself is still built.
        const int32_t limit =
            o.getBool(kAllowQuadReconstruction) ? o.getInt(kQuadReconstructionMaximalDimensionality) : -1;
        auto cached = std::make_shared<UserCachedProblem>(problem, limit);
        // The extra shared reference in the slot keeps the cache alive after the local pointers of
        // this function are gone.
        if (o.getBool(kAllowCacheOutlive)) context.outlivingCache.local() = cached;
        problem = cached;
      }
      // Added last, so it is the outermost layer and sits on top of the reconstruction cache where
      // there is one.
      problem = std::make_shared<UserCachedWatcher>(problem, logger, loggerData);
    }
    if (doeType) {
      status = manager->solveUserDoE(problem, watcher, *doeType, extra).value();
    } else {
      status = manager->solveUser(problem, watcher).value();
    }
  } catch (...) {
    const CaughtException c = classifyCurrentException();
    // This is the status for each kind below that does not set its own; only an external
    // interruption and an invalid problem do.
    status = INTERNAL_ERROR;
    // Remembered and not rethrown here, so that the diagnostics are still collected and the run is
    // still left before bad_alloc goes out.
    outOfMemory = c.kind == ExceptionKind::OutOfMemory;
    switch (c.kind) {
      case ExceptionKind::IntegerValue:
        logError(logger, nullptr,
                 qv::toolbox::text::classicFormat("Violation of integer valuedness detected: %1%") % c.what,
                 manager.get());
        break;
      case ExceptionKind::BoxBoundsViolation:
        logError(logger, nullptr, qv::toolbox::text::classicFormat("Violation of box bounds detected: %1%") % c.what,
                 manager.get());
        break;
      case ExceptionKind::SteppedLevelsViolation:
        logError(logger, nullptr,
                 qv::toolbox::text::classicFormat("Violation of stepped levels detected: %1%") % c.what, manager.get());
        break;
      case ExceptionKind::ExternalInterruption:
        status = USER_TERMINATED;
        // Logged as a warning and without the manager, unlike the error cases, because the
        // interruption came from outside.
        logWarning(logger, nullptr, qv::toolbox::text::classicFormat("Interrupted externally: %1%") % c.what);
        break;
      case ExceptionKind::InvalidProblem:
        status = INVALID_PROBLEM;
        logError(logger, nullptr, c.what, manager.get());
        break;
      case ExceptionKind::OutOfMemory:
        logError(logger, nullptr, qv::toolbox::text::classicFormat("Out of memory: %1%") % c.what, manager.get());
        break;
      case ExceptionKind::StandardException:
        logError(logger, nullptr, qv::toolbox::text::classicFormat("Unhandled general exception: %1%") % c.what,
                 manager.get());
        break;
      case ExceptionKind::Foreign:
        logError(logger, nullptr, "Unhandled untyped exception occurred", manager.get());
        break;
      default:
        logError(logger, nullptr, qv::toolbox::text::classicFormat("Unhandled exception: %1%") % c.what, manager.get());
        break;
    }
  }
  // Runs after failures too, so whatever the manager had gathered before an exception still
  // reaches the caller.
  if (manager) {
    context.diagnostics.local() = manager->diagnostics();
    context.miscellany.local() = manager->miscellany();
  }
  // The slot is emptied before leaveSolve, which gets the manager from the local pointer, possibly
  // null.
  context.currentManager.local().reset();
  context.leaveSolve(manager);
  // Running out of memory is the caller's to report, after the run is wound up.
  if (outOfMemory) throw std::bad_alloc();
  return status;
}

// Options that the driver reads by full name must be registered here under the same name, since
// both sides build it from kPrefix.
void registerSolveDriverOptions(Registry& registry) {
  // The type of value follows the literal at each call, for example bool for false and int for 10,
  // so changing a literal's type changes what is registered.
  const auto add = [&](const std::string& name, auto value, const char* description,
                       std::shared_ptr<const OptionValidator> validator = nullptr) {
    registry.registerOption(kPrefix + name, value, std::move(validator))->setDescription(description);
  };
  add("allow_entropy_source", false, "Allow entropy collection on start up?");
  add("throw_on_attempted_invalid_design_evaluation", true, "Throw on attempted invalid design evaluation?");
  add("allow_reconstruction", true, "Should we try to 'analytically' reconstruct problem data?");
  add("allow_quad_reconstruction", true, "Should we try to 'analytically' reconstruct quadratic problem data?");
  add("quad_reconstruction_maximal_dimensionality", 10,
      "Maximal phase space dimensionality for which quad reconstruction might be attempted");
  add("allow_intermediate_optimal_results", true,
      "Is it allowed to query intermediate 'optimal set' during optimization?");
  add("allow_reevaluation_of_bad_frozen_designs", true,
      "Should we correct and then re-evaluate initial designs, which violate frozen box bounds?Otherwise, these "
      "designs are simply skipped");
  add("enforce_cheap_linears", true,
      "Enforce cheap evaluation cost for all linear responses? Works only when reconstruction is enabled!");
  add("allow_cache_outlive", false, "Analytic cache can be accessible after solve finished.");
  add("report_final_result", false, "Report (at INFO level) all what we got in final result?");
  // The default equals the upper bound of 100000, so setting this option can only lower the
  // volume.
  add("generic_cache_maximal_volume", 100000,
      "Maximal allowed volume of generic cache, zero value disables lowest level caching",
      std::make_shared<BoundedOptionValidator>(0, 100000, false, false));
}

}  // namespace qx::opt

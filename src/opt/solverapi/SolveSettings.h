#pragma once
// The run object of one optimization: the run's option list, the run-wide flags that the
// solve driver reads from it, the per-thread slots that the driver fills (the manager of
// the running solve, the diagnostics and Miscellany of the last solve, the reconstruction
// cache kept after it), and the record of the option values set through it.
//
// The typed setters are the front end's way into the option list: a value the list refuses
// (unknown name, wrong type, rejected by the validator) is logged at Warn through the
// Adapters facility and leaves the old value, and the setter answers false, so that a run
// goes on with the rest of its settings.

#include "opt/common/Enumerations.h"
#include "opt/common/OptionValue.h"
#include "opt/common/PerThreadValue.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qx::opt {

class OptimizationManagerInterface;
class OptionsList;
class Registry;
class UserProblemInterface;
class Miscellany;
struct DiagnosticRecord;

class SolveSettings {
 public:
  // Over the process-wide registry.
  SolveSettings();
  // Over the given registry. The new option list is applied to the calling thread's
  // logger manager.
  explicit SolveSettings(std::shared_ptr<const Registry> registry);
  SolveSettings(const SolveSettings&) = delete;
  SolveSettings& operator=(const SolveSettings&) = delete;
  ~SolveSettings();

  // Re-reads the seven "/QxOptimizer/" flags (enforce_cheap_linears only while
  // reconstruction is allowed), then applies the options to the calling thread's logger
  // manager. Option errors propagate.
  void read();

  int getIntOption(const std::string& name) const;
  // The registered type; Unknown for a name the registry does not know.
  EnumWrapper<OptionTypeEnum> getOptionType(const std::string& name) const;

  // Record the name and value in usedOptions, then set the value, overriding an earlier
  // one. True when the value was stored.
  // The name moves into the record.
  bool setBoolOption(std::string name, bool value);
  bool setIntOption(std::string name, int value);
  bool setDoubleOption(std::string name, double value);
  bool setStringOption(std::string name, const std::string& value);

  // Asks the running manager for its intermediate optimal set (when intermediate results are
  // allowed): the manager of the calling thread's solve, else that of the solve that
  // another thread runs over these settings. False when no solve is in progress.
  bool requestIntermediateResults();

  // The manager of the solve in progress, for requests from other threads: set by the solve
  // driver for the length of its solve (the first of nested or concurrent ones keeps it),
  // cleared by the same manager, which then waits until no request of another thread is on
  // its way to it.
  void enterSolve(const std::shared_ptr<OptimizationManagerInterface>& manager);
  void leaveSolve(const std::shared_ptr<OptimizationManagerInterface>& manager);

  // Reconstructs the responses of count points through the calling thread's kept
  // reconstruction cache: point i starts at x + xOffsets[i], its objectives go to
  // f + fOffsets[i] and its constraints to c + cOffsets[i] (each only when its array and
  // offsets are given), and its constraint violations to violations + cOffsets[i]. When
  // mask is given, mask[i] is 1 when point i was fully reconstructed, else 0. False, with
  // nothing written, without a cache that reconstructs; otherwise false when some point was
  // not fully reconstructed (every point is still processed).
  bool evaluateByCache(const double* x, const int32_t* xOffsets, double* f, const int32_t* fOffsets, double* c,
                       const int32_t* cOffsets, size_t count, double* violations = nullptr, int32_t* mask = nullptr);

  std::shared_ptr<OptionsList> options;
  bool allowIntermediateOptimalResults = true;
  int64_t genericCacheMaximalVolume = 0;
  bool allowReevaluationOfBadFrozenDesigns = true;
  bool throwOnAttemptedInvalidDesignEvaluation = true;
  bool allowReconstruction = true;
  bool enforceCheapLinears = true;
  bool reportFinalResult = false;

  PerThreadMap<std::shared_ptr<OptimizationManagerInterface>> currentManager;
  PerThreadMap<std::shared_ptr<std::vector<DiagnosticRecord>>> diagnostics;
  PerThreadMap<std::shared_ptr<Miscellany>> miscellany;
  // The cached problem kept after a solve; evaluateByCache reads it when it reconstructs.
  PerThreadMap<std::shared_ptr<UserProblemInterface>> outlivingCache;

  // Every setting made through the typed setters, in order, refused ones included.
  struct UsedOption {
    std::string name;
    OptionValue value;
  };
  std::vector<UsedOption> usedOptions;
  // "path: value" of each used option: "true"/"false", "%d", "%e", the text.
  std::vector<std::string> usedOptionLines() const;

 private:
  template <class T>
  bool setOption(std::string name, const T& value);

  std::mutex runningMutex_;
  std::condition_variable requestsDone_;
  std::shared_ptr<OptimizationManagerInterface> running_;
  unsigned requestsInFlight_ = 0;
};

}  // namespace qx::opt

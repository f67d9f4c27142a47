#pragma once
// What solvers and the problem layer see of the optimization manager: the run's diagnostic
// records, the run-wide schedules record (Miscellany), the per-thread control status
// through which a progress report may stop a run, the per-thread slot of a displaced
// adapter state, and the hooks that the manager overrides.
//
// Locks: the diagnostics lock guards the diagnostics list (upgradable shared lock,
// exclusive only for an append); each per-thread store has its own lock; the Miscellany has
// its own. No operation holds two of them.

#include "opt/common/EnumWrapper.h"
#include "opt/common/Logger.h"
#include "opt/common/PerThreadValue.h"
#include "opt/common/UserProblemInterface.h"

#include "opt/common/SharedMutex.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qx::opt {

struct AdapterState;

// One diagnostic of a run: a DiagnosticSeverityEnum value (the C front end also reads -1)
// and its text.
struct DiagnosticRecord {
  int32_t severity = DIAGNOSTIC_INFO;
  std::string message;
};

using DiagnosticRecords = std::vector<DiagnosticRecord>;

// The planned expensive-evaluation budget of a run (reported in section "Optimization").
struct ExpensiveSchedule {
  double safety_factor = 1.0;
  int N_sample_min = 1;
  int N_train = 0;
  int N_archive = 0;
  int N_subproblems = 1;
  int N_search = 0;
  int N_per1search = 0;
  // rint((max(N_train - N_archive, 0) + N_subproblems N_search N_per1search) N_sample_min
  // safety_factor), computed in 64 bits and saturated at INT_MAX; 0 for a negative plan.
  unsigned int N_eval = 0;
  bool fixed_schedule = false;
};

// The DoE budget of a run (section "DoE").
struct DoEbudgetSchedule {
  int N_doe = 0;
  bool fixed_externally = false;
};

// Further run settings (section "General").
struct AssortedSettings {
  double gpi = 0.0;
};

// The run-wide record that a manager shares with its nested managers and that the front
// end reads after the run. Each of its three records is stored at most once: the first
// setter wins, later ones leave it unchanged. The records are immutable once stored.
class Miscellany {
 public:
  Miscellany() = default;
  Miscellany(const Miscellany&) = delete;
  Miscellany& operator=(const Miscellany&) = delete;

  void setExpensiveSchedule(double safety_factor, int N_sample_min, int N_train, int N_archive, int N_subproblems,
                            int N_search, int N_per1search, bool fixed_schedule);
  void setDoEbudgetSchedule(int N_doe, bool fixed_externally);
  void setAssortedSettings(double gpi);
  // The names of the solvers the manager ran, in order (each once).
  void addSolverRun(const std::string& name);
  std::vector<std::string> solversRun() const;

  // The stored record, null while none is stored.
  std::shared_ptr<const ExpensiveSchedule> expensiveSchedule() const;
  std::shared_ptr<const DoEbudgetSchedule> doeSchedule() const;
  std::shared_ptr<const AssortedSettings> assortedSettings() const;

 private:
  std::shared_ptr<const ExpensiveSchedule> expensiveSchedule_;
  std::shared_ptr<const DoEbudgetSchedule> doeSchedule_;
  std::shared_ptr<const AssortedSettings> assortedSettings_;
  std::vector<std::string> solversRun_;
  mutable qx::opt::SharedMutex lock_;
};

// The schedules record under the name its surrogate-based readers use.
using BudgetSchedules = Miscellany;

class OptimizationManagerInterface : public DiagnosticSinkInterface {
 public:
  enum ControlProcessStatusEnum { CONTINUE = 0, MANAGER_INTERRUPTED };
  using ControlStatus = EnumWrapper<ControlProcessStatusEnum>;

  // A new Miscellany always; a diagnostics list only when withDiagnostics is set (without
  // one, addDiagnostic drops its records).
  explicit OptimizationManagerInterface(bool withDiagnostics);
  OptimizationManagerInterface(const OptimizationManagerInterface&) = delete;
  OptimizationManagerInterface& operator=(const OptimizationManagerInterface&) = delete;
  virtual ~OptimizationManagerInterface();

  // The nesting depth of the run's log lines; null for the base.
  virtual LoggerDataPtr loggerData() const;
  // The hook through which a progress report may stop the run: the four evaluation
  // totals, the point count (negative for the last report of a run) and the report's
  // arrays (null when there are none). The base answers CONTINUE.
  virtual ControlStatus controlProcess(int64_t objectiveEvaluations, int64_t objectiveGradientEvaluations,
                                       int64_t constraintEvaluations, int64_t constraintGradientEvaluations,
                                       int32_t count, const DesignStatus* statuses, const DesignVectorRef* designs,
                                       const DesignVectorRef* objectives, const DesignVectorRef* constraints,
                                       const DesignVectorRef* violations);
  // Asks the source of intermediate results of the calling thread for the current optimal
  // set, when the manager allows it. The base does nothing.
  virtual void requestIntermediateResults();

  // Whether the run may go on after a progress report: calls controlProcess every time;
  // once a thread has been stopped it stays stopped, whatever the hook answers later.
  bool continueProcess(int64_t objectiveEvaluations, int64_t objectiveGradientEvaluations,
                       int64_t constraintEvaluations, int64_t constraintGradientEvaluations, int32_t count,
                       const DesignStatus* statuses, const DesignVectorRef* designs, const DesignVectorRef* objectives,
                       const DesignVectorRef* constraints, const DesignVectorRef* violations);

  // Appends {severity, text} to the diagnostics list, when there is one.
  void addDiagnostic(EnumWrapper<DiagnosticSeverityEnum> severity, const std::string& text) override;
  // The diagnostics list itself (shared, growing as records are added); null without one.
  std::shared_ptr<DiagnosticRecords> diagnostics() const { return diagnostics_; }
  const std::shared_ptr<Miscellany>& miscellany() const { return miscellany_; }

  // The calling thread's control status (CONTINUE at first) and its slot for the adapter
  // state displaced by the manager's assignment of a solver (null at first).
  ControlStatus& controlStatus() { return controlStatus_.local(); }
  std::shared_ptr<const AdapterState>& savedAdapterState() { return savedAdapterState_.local(); }

 private:
  std::shared_ptr<DiagnosticRecords> diagnostics_;
  std::shared_ptr<Miscellany> miscellany_;
  PerThreadMap<ControlStatus> controlStatus_;
  PerThreadMap<std::shared_ptr<const AdapterState>> savedAdapterState_;
  mutable qx::opt::SharedMutex diagnosticsMutex_;
};

template <>
struct EnumNames<OptimizationManagerInterface::ControlProcessStatusEnum> {
  static constexpr const char* shortName = "ControlProcessStatus";
  static constexpr std::array<const char*, 2> names = {"CONTINUE", "MANAGER_INTERRUPTED"};
};

}  // namespace qx::opt

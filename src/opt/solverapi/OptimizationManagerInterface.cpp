/*
 * Keeps what a run records beside its solvers: write-once schedule records, solver names,
 * diagnostics and a per-thread control status. Progress reports enter through continueProcess,
 * which asks the overridable controlProcess hook and latches a stop answer in the calling thread's
 * status. Miscellany is held by shared_ptr, so it can outlive the manager that created it. Its
 * setters and getters share one lock, so a reader gets either null or a finished record.
 */
#include "opt/solverapi/OptimizationManagerInterface.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

namespace qx::opt {

namespace {

// Stores a new record made by make() unless one is stored already: an upgradable lock for
// the test, exclusive only for the store, so that concurrent setters make one record.
template <class T, class Make>
void storeOnce(qx::opt::SharedMutex& mutex, std::shared_ptr<const T>& slot, Make make) {
  // One thread at a time can hold the upgrade lock, while plain readers still share the mutex. A
  // second setter therefore waits here and then finds the slot filled.
  boost::upgrade_lock<qx::opt::SharedMutex> lock(mutex);
  if (slot) return;
  // Ownership is kept while the upgrade waits for readers to leave, so the null test above still
  // holds at the store. make() runs under the exclusive lock and must not call back into the same
  // Miscellany; if it throws, the slot stays null.
  boost::upgrade_to_unique_lock<qx::opt::SharedMutex> unique(lock);
  slot = make();
}

template <class T>
std::shared_ptr<const T> readShared(qx::opt::SharedMutex& mutex, const std::shared_ptr<const T>& slot) {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex);
  // The pointer is copied while the lock is held, so the caller keeps the record alive after the
  // lock is released.
  return slot;
}

}  // namespace

void Miscellany::setExpensiveSchedule(double safety_factor, int N_sample_min, int N_train, int N_archive,
                                      int N_subproblems, int N_search, int N_per1search, bool fixed_schedule) {
  storeOnce(lock_, expensiveSchedule_, [&] {
    auto record = std::make_shared<ExpensiveSchedule>();
    record->safety_factor = safety_factor;
    record->N_sample_min = N_sample_min;
    record->N_train = N_train;
    record->N_archive = N_archive;
    record->N_subproblems = N_subproblems;
    record->N_search = N_search;
    record->N_per1search = N_per1search;
    record->fixed_schedule = fixed_schedule;
    // The integer products in 64 bits (three int factors fit), the rest in double.
    const int64_t initial = std::max<int64_t>(int64_t(N_train) - N_archive, 0);
    // Two int factors fit in 64 bits; the third is multiplied in double, where a huge product
    // rounds instead of wrapping.
    const double searches = double(int64_t(N_subproblems) * N_search) * N_per1search;
    const double total = std::nearbyint((double(initial) + searches) * (double(N_sample_min) * safety_factor));
    // NaN and out-of-range totals are sorted out before the cast to unsigned, which would be
    // undefined for them. NaN needs its own test because both comparisons are false for it.
    record->N_eval = std::isnan(total) || total <= 0.0 ? 0u
                     : total >= double(INT_MAX)        ? unsigned(INT_MAX)
                                                       : unsigned(total);
    return record;
  });
}

void Miscellany::setDoEbudgetSchedule(int N_doe, bool fixed_externally) {
  storeOnce(lock_, doeSchedule_, [&] {
    return std::make_shared<DoEbudgetSchedule>(DoEbudgetSchedule{N_doe, fixed_externally});
  });
}

void Miscellany::setAssortedSettings(double gpi) {
  storeOnce(lock_, assortedSettings_, [&] { return std::make_shared<AssortedSettings>(AssortedSettings{gpi}); });
}

std::shared_ptr<const ExpensiveSchedule> Miscellany::expensiveSchedule() const {
  return readShared(lock_, expensiveSchedule_);
}

std::shared_ptr<const DoEbudgetSchedule> Miscellany::doeSchedule() const { return readShared(lock_, doeSchedule_); }

std::shared_ptr<const AssortedSettings> Miscellany::assortedSettings() const {
  return readShared(lock_, assortedSettings_);
}

void Miscellany::addSolverRun(const std::string& name) {
  boost::unique_lock<qx::opt::SharedMutex> lock(lock_);
  // Search and append share one exclusive lock; otherwise two threads could both miss the name and
  // add it twice.
  if (std::find(solversRun_.begin(), solversRun_.end(), name) == solversRun_.end()) solversRun_.push_back(name);
}

std::vector<std::string> Miscellany::solversRun() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(lock_);
  return solversRun_;
}

OptimizationManagerInterface::OptimizationManagerInterface(bool withDiagnostics)
    : miscellany_(std::make_shared<Miscellany>()),
      controlStatus_(ControlStatus(CONTINUE)),
      savedAdapterState_(nullptr) {
  if (withDiagnostics) diagnostics_ = std::make_shared<DiagnosticRecords>();
}

OptimizationManagerInterface::~OptimizationManagerInterface() = default;

LoggerDataPtr OptimizationManagerInterface::loggerData() const { return nullptr; }

OptimizationManagerInterface::ControlStatus OptimizationManagerInterface::controlProcess(
    int64_t, int64_t, int64_t, int64_t, int32_t, const DesignStatus*, const DesignVectorRef*, const DesignVectorRef*,
    const DesignVectorRef*, const DesignVectorRef*) {
  return CONTINUE;
}

void OptimizationManagerInterface::requestIntermediateResults() {}

bool OptimizationManagerInterface::continueProcess(int64_t objectiveEvaluations, int64_t objectiveGradientEvaluations,
                                                   int64_t constraintEvaluations, int64_t constraintGradientEvaluations,
                                                   int32_t count, const DesignStatus* statuses,
                                                   const DesignVectorRef* designs, const DesignVectorRef* objectives,
                                                   const DesignVectorRef* constraints,
                                                   const DesignVectorRef* violations) {
  // The hook is asked before the stored status is looked at, so an override sees the reports of a
  // stopped thread too.
  const ControlStatus answer =
      controlProcess(objectiveEvaluations, objectiveGradientEvaluations, constraintEvaluations,
                     constraintGradientEvaluations, count, statuses, designs, objectives, constraints, violations);
  ControlStatus& status = controlStatus();
  // A status other than CONTINUE is not overwritten here, which makes the stop permanent for this
  // thread even if the new answer is CONTINUE.
  if (status.value() != CONTINUE) return false;
  status = answer;
  return answer.value() == CONTINUE;
}

void OptimizationManagerInterface::addDiagnostic(EnumWrapper<DiagnosticSeverityEnum> severity,
                                                 const std::string& text) {
  boost::upgrade_lock<qx::opt::SharedMutex> lock(diagnosticsMutex_);
  // Without a list the record is dropped before any exclusive lock is requested.
  if (!diagnostics_) return;
  boost::upgrade_to_unique_lock<qx::opt::SharedMutex> unique(lock);
  diagnostics_->push_back(DiagnosticRecord{static_cast<int32_t>(severity.value()), text});
}

}  // namespace qx::opt

/*
 * Holds the process's solver catalogue and the base behaviour of its entries. One mutex guards one
 * shared pointer: install replaces the pointer, and instance hands out a counted copy, so a
 * catalogue in use survives its replacement. The base class doubles as the empty catalogue. Its
 * entries end in missing, which throws, except fixedTraits, which answers that nothing is known.
 */
#include "opt/solverapi/SolverCatalog.h"

#include "opt/common/OptException.h"

#include <mutex>
#include <utility>

namespace qx::opt {

namespace {

// A local static is built on first use, and by one thread only, so the catalogue can be reached
// even while other files' globals are being initialized.
std::mutex& catalogMutex() {
  static std::mutex mutex;
  return mutex;
}

// Returns the slot itself, not a copy, so a caller must hold catalogMutex for as long as it uses
// the reference. Null means that no catalogue is installed.
std::shared_ptr<const SolverCatalog>& installedCatalog() {
  static std::shared_ptr<const SolverCatalog> catalog;
  return catalog;
}

}  // namespace

SolverCatalog::~SolverCatalog() = default;

std::shared_ptr<const SolverCatalog> SolverCatalog::instance() {
  // Made once and shared by later calls, so a caller gets a usable object and need not test for
  // null.
  static const auto empty = std::make_shared<const SolverCatalog>();
  std::lock_guard<std::mutex> lock(catalogMutex());
  // The copy is made while the guard still holds the mutex. Without that, an install in another
  // thread could release the catalogue between the test and the copy.
  return installedCatalog() ? installedCatalog() : empty;
}

void SolverCatalog::install(std::shared_ptr<const SolverCatalog> catalog) {
  // Declared before the guard because locals are destroyed in reverse order: the mutex is released
  // first, then the old catalogue. Were its destructor to run under the lock and call instance(),
  // it would deadlock, since std::mutex is not recursive.
  std::shared_ptr<const SolverCatalog> previous;
  std::lock_guard<std::mutex> lock(catalogMutex());
  previous = std::move(installedCatalog());  // released after the lock, with the guard
  // A null argument simply empties the slot, after which instance() falls back to the empty
  // catalogue.
  installedCatalog() = std::move(catalog);
}

void SolverCatalog::missing(const std::string& what) {
  throw UnsupportedProblem(what + " is not in the installed solver catalogue");
}

// The base entries need no return statement because missing is declared noreturn. An override that
// can return has to supply a result on each path.
std::shared_ptr<OptimizerInterface> SolverCatalog::createSolver(EnumWrapper<OptimizerTypeEnum> type,
                                                                std::shared_ptr<OptionsList>) const {
  // The message begins with the type's own name, for example "MultiStartPI is not in the installed
  // solver catalogue".
  missing(type.toString());
}

// Does not throw, unlike the other entries: no answer is a valid one here, and it tells the caller
// to build the solver and ask that instead.
std::optional<SolverTypeTraits> SolverCatalog::fixedTraits(EnumWrapper<OptimizerTypeEnum>) const {
  return std::nullopt;
}

SolverCatalog::Status SolverCatalog::solveExpensive(std::shared_ptr<OptionsList>, std::shared_ptr<UserProblemInterface>,
                                                    std::shared_ptr<UserProgressInterface>,
                                                    std::shared_ptr<const Convergence>, LoggerDataPtr, int,
                                                    SBOParameters*, OptimizationManagerInterface*) const {
  missing("Surrogate-based optimization");
}

// Throws before status is assigned, so the caller's variable keeps the value it had. The same
// holds for the other entries that take a status or result by reference.
SolverCatalog::Status SolverCatalog::solveStochastic(std::shared_ptr<OptionsList>, Status&,
                                                     std::shared_ptr<UserProblemInterface>,
                                                     std::shared_ptr<UserProgressInterface>,
                                                     std::shared_ptr<const Convergence>, LoggerDataPtr, bool,
                                                     std::shared_ptr<SurrogateTraits>,
                                                     OptimizationManagerInterface*) const {
  missing("Stochastic optimization");
}

SolverCatalog::Status SolverCatalog::solveRobustDesign(std::shared_ptr<OptionsList>, Status&,
                                                       std::shared_ptr<UserProblemInterface>,
                                                       std::shared_ptr<UserProgressInterface>,
                                                       std::shared_ptr<const Convergence>, LoggerDataPtr, int,
                                                       std::shared_ptr<SurrogateTraits>,
                                                       OptimizationManagerInterface*) const {
  missing("Robust design optimization");
}

std::shared_ptr<DoECriterionInterface> SolverCatalog::createDoECriterion(EnumWrapper<DoETypeEnum> type,
                                                                         std::shared_ptr<OptionsList>,
                                                                         const DoECriterionArguments&) const {
  // The prefix tells a missing criterion from a missing solver type, whose message starts with the
  // bare type name.
  missing(std::string("DoE criterion ") + type.toString());
}

SolverCatalog::Status SolverCatalog::runMILP(std::shared_ptr<OptionsList>, Status&,
                                             std::shared_ptr<UserProblemInterface>,
                                             std::shared_ptr<UserProgressInterface>, std::shared_ptr<const Convergence>,
                                             LoggerDataPtr, OptimizationManagerInterface*) const {
  missing("MILPSolver");
}

SolverCatalog::MultiStartResult SolverCatalog::runMultiStart(
    std::shared_ptr<OptionsList>, MultiStartResult&, std::shared_ptr<MOPAdapterInterface>, LoggerDataPtr,
    std::shared_ptr<const Convergence>, OptimizationManagerInterface*, std::shared_ptr<LightDesignArchive>,
    std::shared_ptr<LightDesignArchive>, int, const std::vector<double>&, std::shared_ptr<ClusterFilterInterface>,
    bool) const {
  // Gives the same text as createSolver does for the type MultiStartPI, so the message alone does
  // not show which of the two entries was called.
  missing("MultiStartPI");
}

SolverCatalog::Status SolverCatalog::runPolyDoE(std::shared_ptr<OptionsList>, Status&,
                                                std::shared_ptr<UserProblemInterface>,
                                                std::shared_ptr<UserProgressInterface>,
                                                std::shared_ptr<const Convergence>, int, double, int&,
                                                std::shared_ptr<ProblemArchiveInterface>, LoggerDataPtr,
                                                OptimizationManagerInterface*) const {
  missing("Design of experiments");
}

}  // namespace qx::opt

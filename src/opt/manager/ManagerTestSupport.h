/*
 * Stands in for real solvers in runs of the optimization manager. One function fills a registry
 * with the options such a run reads, and a shared instance of it is built on first use. The
 * catalogue makes a scripted solver per request, adjusts it by type, stub list and configure hook,
 * then keeps a reference so that a test can inspect it after the run. Solves and branch entries do
 * no numerical work of their own: they record the call, run an optional hook and hand back a
 * preset answer. Hooks and presets therefore have to be in place before the call that uses them.
 */
#pragma once
// Test helpers of the optimization manager: a scripted solver whose name and capability
// answers are public members, so that a catalogue of fakes can stand for the real solvers.

#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/DesignArchive.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/manager/SolveDriver.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/solverapi/ConvergenceOptions.h"
#include "opt/solverapi/OptimizerInterface.h"
#include "opt/solverapi/SolverCatalog.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qx::opt::testing {

// The options a whole run through the manager reads: the manager's, the adapter's and
// archive's, the driver's and the few of the components above it that the manager reads.
inline void registerManagerRunOptions(Registry& r) {
  LoggerManager::registerOptions(r);
  registerConvergenceOptions(r);
  DesignArchive::registerOptions(r);
  MOPAdapter::registerOptions(r);
  OptimizationManager::registerOptions(r);
  registerSolveDriverOptions(r);
  r.registerOption<bool>("/Algorithms/MultiStartPI/plain_multistart", false);
  r.registerOption<bool>("/Algorithms/MILPSolver/allow_numerical_diff", false);
  r.registerOption<bool>("/Algorithms/SBO/ProbabilityImprovement/enforce_framed_derivatives_in_global_optimization",
                         false);
  r.registerOption<std::string>("/Algorithms/SurrogateModels/QFT/Coach/diff_scheme", "DIFF_ADAPTIVE");
  r.registerOption<double>("/Algorithms/SurrogateModels/QFT/Coach/diff_step", 1e-4);
  r.registerOption<int>("/Algorithms/SolverRDO/sample_size_minimal", 4);
  r.registerOption<int>("/Algorithms/SolverRDO/sample_size_maximal", 64);
  r.registerOption<double>("/Algorithms/SolverRDO/cheap_precision", 0.01);
  const std::string pi = "/Algorithms/SBO/ProbabilityImprovement/";
  // The four names share the int type and the default -1, so one loop registers them. The prefix
  // is a std::string, which makes pi + name a concatenation; two character pointers could not be
  // added.
  for (const char* name :
       {"initial_train_volume", "search_volume", "points_per_one_search_volume", "maximal_initial_guesses"}) {
    r.registerOption<int>(pi + name, -1);
  }
  r.registerOption<double>(pi + "coordinate_tolerance", 1e-6);
  r.registerOption<double>(pi + "objective_tolerance", 1e-6);
  r.registerOption<std::string>(pi + "scenario", "AUTO");
  r.registerOption<std::string>(pi + "constraints_grouping", "GROUPING_AUTO");
}

// The static local is initialised once, even when several threads make the first call, and later
// calls share the same registry. It is handed out as const because the callers share it; a test
// that needs further options has to build a registry of its own.
inline std::shared_ptr<const Registry> managerRunRegistry() {
  static const auto registry = std::make_shared<const Registry>(registerManagerRunOptions);
  return registry;
}

// The public members are read at the moment of each query or solve, so a change takes effect on
// the next call. They are accessed without a lock: set them before a run starts and read the
// counters after it ends.
class ScriptedSolver : public OptimizerInterface {
 public:
  explicit ScriptedSolver(std::string solverName) : solverName_(std::move(solverName)) {}

  std::string name() const override { return solverName_; }
  // The count and the convergence are recorded before the hook runs, so they hold even if the hook
  // throws; result is then left untouched. The scripted result is copied after the hook, which
  // lets a hook choose the outcome by changing scriptedResult. The same value goes out both
  // through the reference and as the return value.
  SolveResult solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                    std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface*) override {
    ++solveCalls;
    seenConvergence = convergence;
    if (onSolve) onSolve(*adapter);
    result = scriptedResult;
    return result;
  }
  SolveResult solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                       std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override {
    // As a single-objective solver runs: solve on the one-objective view of the adapter.
    if (singleObjectiveView)
      return solveMOPThroughNLPAdapter(result, singleObjectiveView(adapter, runOptions), std::move(convergence),
                                       manager);
    // Reached only without a view. The view path returns earlier and leaves the counting to solve,
    // so one run is not counted twice.
    ++solveCalls;
    seenConvergence = convergence;
    if (onSolveMOP) onSolveMOP(*adapter);
    result = scriptedResult;
    return result;
  }
  SolveResult solveCSP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                       std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager,
                       CSPTerminatorInterface* terminator) override {
    // Without a hook the base class handles the request and this method counts nothing itself.
    // With one, the call is counted and answered from the script, and the terminator is not
    // consulted.
    if (!onSolveCSP) return OptimizerInterface::solveCSP(result, adapter, convergence, manager, terminator);
    ++solveCalls;
    onSolveCSP(*adapter);
    result = scriptedResult;
    return result;
  }
  int minimalDimensionality() const override { return minimalDimension; }
  int maximalDimensionality() const override { return maximalDimension; }
  EnumWrapper<DesignVariableTypeEnum> supportedVariablesType() const override { return variablesType; }
  bool acceptsContinuousProblems() const override { return continuousProblems; }
  bool acceptsIntegerProblems() const override { return integerProblems; }
  bool isGlobalSolver() const override { return global; }
  int minimalObjectivesNumber() const override { return minimalObjectives; }
  int maximalObjectivesNumber() const override { return maximalObjectives; }
  EnumWrapper<LinearityTypeEnum> minimalObjectivesLinearity() const override { return LinearityTypeEnum::LINEAR; }
  EnumWrapper<LinearityTypeEnum> maximalObjectivesLinearity() const override { return LinearityTypeEnum::GENERIC; }
  // One gradients member answers for objectives and constraints alike, so a test cannot set the
  // two requirements apart.
  EnumWrapper<GradientRequirementsEnum> objectivesGradientsRequirements() const override { return gradients; }
  bool objectivesGradientsPreference() const override { return false; }
  bool objectivesFramedGradientsPermittance() const override { return true; }
  bool isGlobalMOPSolver() const override { return globalMOP; }
  int minimalConstraintsNumber() const override { return 0; }
  int maximalConstraintsNumber() const override { return maximalConstraints; }
  EnumWrapper<LinearityTypeEnum> minimalConstraintsLinearity() const override { return LinearityTypeEnum::LINEAR; }
  EnumWrapper<LinearityTypeEnum> maximalConstraintsLinearity() const override { return LinearityTypeEnum::GENERIC; }
  EnumWrapper<GradientRequirementsEnum> constraintsGradientsRequirements() const override { return gradients; }
  bool constraintsGradientsPreference() const override { return false; }
  bool constraintsFramedGradientsPermittance() const override { return true; }
  bool supportsStrictFeasibility() const override { return strictFeasibility; }
  // Shares the flag with isGlobalSolver, so the two answers always agree.
  bool isGlobalPhaseSolver() const override { return global; }
  // A local solver always searches locally; a global one does so only when alsoLocal is set. With
  // global false, alsoLocal changes nothing.
  bool performsLocalSearch() const override { return !global || alsoLocal; }
  bool supportsBudgetMode() const override { return budgetMode; }

  int minimalDimension = 1, maximalDimension = kMaximalDimensionality;
  EnumWrapper<DesignVariableTypeEnum> variablesType{CONTINUOUS};
  bool continuousProblems = true, integerProblems = true;
  bool global = false, globalMOP = false, alsoLocal = false;
  EnumWrapper<GradientRequirementsEnum> gradients{GradientRequirementsEnum::OPTIONAL};
  bool strictFeasibility = true, budgetMode = true;
  int minimalObjectives = 0, maximalObjectives = 1;
  int maximalConstraints = kMaximalConstraintsNumber;
  // Unless a test replaces it, a scripted solve reports success with a small gradient, whatever
  // the problem was.
  SolveResult scriptedResult{SUCCESS, ConvergenceStatusEnum::SMALL_GRADIENT};
  int solveCalls = 0;
  // Run inside the solves (they may evaluate, move the adapter or throw).
  std::function<void(NLPAdapterInterface&)> onSolve;
  std::function<void(MOPAdapterInterface&)> onSolveMOP;
  std::function<void(MOPAdapterInterface&)> onSolveCSP;
  // When set, solveMOP builds this view of the adapter and runs solve on it (the view hands
  // its state down afterwards); the run's options are those the catalogue was given.
  std::function<std::shared_ptr<NLPAdapterInterface>(std::shared_ptr<MOPAdapterInterface>,
                                                     std::shared_ptr<OptionsList>)>
      singleObjectiveView;
  // Filled in by the catalogue on creation; it stays null for a solver constructed directly, and
  // the view then receives null.
  std::shared_ptr<OptionsList> runOptions;
  // Null until a solve records it. Holding a shared pointer keeps the convergence settings alive
  // for inspection after the run.
  std::shared_ptr<const Convergence> seenConvergence;

 private:
  std::string solverName_;
};

// A catalogue of scripted solvers under the real type names: the global-phase types are
// global, the mixed-integer types take only integer problems, the others are local and
// continuous; a stub answers "not applicable" (maximal dimensionality 0). Each creation is
// counted by type, and configure may change a solver before it is handed out.
class ScriptedCatalog : public SolverCatalog {
 public:
  // The order sets the precedence: type defaults first, then the stub mark, then configure, which
  // can override both. If configure throws, the solver is neither counted nor stored.
  std::shared_ptr<OptimizerInterface> createSolver(EnumWrapper<OptimizerTypeEnum> type,
                                                   std::shared_ptr<OptionsList> options) const override {
    auto solver = std::make_shared<ScriptedSolver>(type.toString());
    solver->runOptions = std::move(options);
    const OptimizerTypeEnum t = type.value();
    if (t == OptimizerTypeEnum::MultiStartPI || t == OptimizerTypeEnum::RandomLinkage ||
        t == OptimizerTypeEnum::MOPOptimizer) {
      solver->global = true;
    }
    if (t == OptimizerTypeEnum::MINLPSolver || t == OptimizerTypeEnum::MILPSolver) {
      solver->variablesType = MIXED;
      // integerProblems keeps its default of true, so these types are left accepting integer
      // problems alone.
      solver->continuousProblems = false;
    }
    solver->maximalObjectives = (t == OptimizerTypeEnum::MOPDescent || t == OptimizerTypeEnum::MOPOptimizer) ? 100 : 1;
    // The minimal dimension stays 1, so the accepted range becomes 1 to 0 and no dimension fits.
    if (stubs.count(type.toString())) solver->maximalDimension = 0;
    if (configure) configure(*solver);
    // Taken only after configure has returned, so that hook may itself ask the catalogue for a
    // solver without deadlocking. The count and the list are updated under one lock and stay in
    // step.
    std::lock_guard<std::mutex> lock(mutex_);
    ++created[type.toString()];
    solvers.push_back(solver);
    return solver;
  }

  std::optional<SolverTypeTraits> fixedTraits(EnumWrapper<OptimizerTypeEnum> type) const override {
    const auto it = traits.find(type.toString());
    // A type without an entry yields nullopt, which is distinct from an entry holding default
    // traits.
    if (it == traits.end()) return std::nullopt;
    return it->second;
  }

  // Keyed by the type's toString text, as are traits and created. A name added later does not
  // alter solvers already made.
  std::set<std::string> stubs;
  std::function<void(ScriptedSolver&)> configure;
  // The fixed answers the catalogue gives for a type's name (none by default).
  std::map<std::string, SolverTypeTraits> traits;
  mutable std::map<std::string, int> created;
  // Holds the very objects handed out, in the order they were recorded, and keeps them alive as
  // long as the catalogue. Mutable because createSolver is const.
  mutable std::vector<std::shared_ptr<ScriptedSolver>> solvers;
  // The branch entries: each counts its calls and answers branchStatus (or runs
  // branchHook, which may throw).
  Status solveExpensive(std::shared_ptr<OptionsList>, std::shared_ptr<UserProblemInterface>,
                        std::shared_ptr<UserProgressInterface>,
                        std::shared_ptr<const Convergence>, LoggerDataPtr, int, SBOParameters* parameters,
                        OptimizationManagerInterface*) const override {
    // The presence of parameters picks the counter: non-null counts as "expensive", null as
    // "expensiveMO".
    return branch(parameters ? "expensive" : "expensiveMO");
  }
  Status solveStochastic(std::shared_ptr<OptionsList>, Status& status, std::shared_ptr<UserProblemInterface>,
                         std::shared_ptr<UserProgressInterface>, std::shared_ptr<const Convergence>, LoggerDataPtr,
                         bool, std::shared_ptr<SurrogateTraits>, OptimizationManagerInterface*) const override {
    // The answer is both stored in the caller's status and returned. If branchHook throws, the
    // assignment never happens and status keeps its earlier value.
    return status = branch("stochastic");
  }
  Status solveRobustDesign(std::shared_ptr<OptionsList>, Status& status, std::shared_ptr<UserProblemInterface>,
                           std::shared_ptr<UserProgressInterface>, std::shared_ptr<const Convergence>, LoggerDataPtr,
                           int, std::shared_ptr<SurrogateTraits>, OptimizationManagerInterface*) const override {
    return status = branch("robust");
  }
  Status runMILP(std::shared_ptr<OptionsList>, Status& status, std::shared_ptr<UserProblemInterface>,
                 std::shared_ptr<UserProgressInterface>, std::shared_ptr<const Convergence>, LoggerDataPtr,
                 OptimizationManagerInterface*) const override {
    return status = branch("milp");
  }
  Status runPolyDoE(std::shared_ptr<OptionsList>, Status& status, std::shared_ptr<UserProblemInterface>,
                    std::shared_ptr<UserProgressInterface>, std::shared_ptr<const Convergence>, int doeBudget, double,
                    int&, std::shared_ptr<ProblemArchiveInterface>, LoggerDataPtr,
                    OptimizationManagerInterface*) const override {
    // Stored before the branch runs, so the budget can be read even when branchHook throws. The
    // int reference argument is left as the caller passed it.
    lastDoEBudget = doeBudget;
    return status = branch("doe");
  }
  // The DoE criteria: made by criterionHook when it is set, otherwise "not available".
  std::shared_ptr<DoECriterionInterface> createDoECriterion(EnumWrapper<DoETypeEnum> type,
                                                            std::shared_ptr<OptionsList> options,
                                                            const DoECriterionArguments& arguments) const override {
    // The hook sees only the type; options and arguments are not passed on to it.
    if (criterionHook) return criterionHook(type);
    return SolverCatalog::createDoECriterion(type, std::move(options), arguments);
  }
  std::function<std::shared_ptr<DoECriterionInterface>(EnumWrapper<DoETypeEnum>)> criterionHook;
  Status branchStatus = SUCCESS;
  std::function<void()> branchHook;
  // A key appears with its first call, so an entry that was never reached is absent rather than
  // zero.
  mutable std::map<std::string, int> branches;
  mutable int lastDoEBudget = 0;

 private:
  // The call is counted first, so a throwing hook still leaves its trace. The inner block releases
  // the mutex before the hook, which may then call back into the catalogue; std::mutex is not
  // recursive, so holding it there would deadlock. branchStatus is read last, so a hook can set
  // the answer for the current call.
  Status branch(const std::string& name) const {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++branches[name];
    }
    if (branchHook) branchHook();
    return branchStatus;
  }
  mutable std::mutex mutex_;
};

}  // namespace qx::opt::testing

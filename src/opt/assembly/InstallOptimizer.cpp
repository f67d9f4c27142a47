/*
 * Connects the abstract solver catalogue and the option registry to the concrete solvers of this
 * build. installOptimizer hands the registry its option registrar and installs one BuildCatalog;
 * from then on, code that knows only the SolverCatalog interface reaches the solvers through it.
 * The catalogue has no fields: its run methods build a local solver or settings object from the
 * given options, run it to the end and pass the outcome back through the return value and
 * reference arguments. Callers install first and then build their option list over
 * Registry::instance().
 */
#include "opt/assembly/InstallOptimizer.h"

#include "opt/assembly/OptimizerFactory.h"
#include "opt/assembly/OptionRoot.h"
#include "opt/common/Registry.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/doe/DoECatalog.h"
#include "opt/global/MultiStartPI.h"
#include "opt/global/ProbabilityImprovementMO.h"
#include "opt/mip/MILPSolver.h"
#include "opt/rdo/SolverRDO.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/solverapi/SBOParameters.h"
#include "opt/solverapi/SolverCatalog.h"
#include "opt/stochastic/StochasticSolve.h"
#include "opt/stochastic/StochasticSolverSettings.h"

#include <memory>
#include <mutex>

namespace qx::opt {

namespace {

// The catalogue of this build: solvers through the factory, the mixed-integer linear solver
// run directly, the surrogate-based solves (single- and multi-objective), robust design
// optimization, the multistart search, the stochastic solver, the DoE criteria and the
// PolyDoE run.
class BuildCatalog : public SolverCatalog {
 public:
  // Hands the solver itself to the caller, who shares its ownership and runs it later; the run
  // methods below keep theirs local.
  std::shared_ptr<OptimizerInterface> createSolver(EnumWrapper<OptimizerTypeEnum> type,
                                                   std::shared_ptr<OptionsList> options) const override {
    return OptimizerFactory::create(type, std::move(options));
  }
  // Needs only the type, so traits can be asked for without building a solver or having options.
  // An empty optional is passed on as it is, and callers have to handle it.
  std::optional<SolverTypeTraits> fixedTraits(EnumWrapper<OptimizerTypeEnum> type) const override {
    return OptimizerFactory::fixedTraits(type);
  }
  Status runMILP(std::shared_ptr<OptionsList> options, Status& status, std::shared_ptr<UserProblemInterface> problem,
                 std::shared_ptr<UserProgressInterface> progress, std::shared_ptr<const Convergence> convergence,
                 LoggerDataPtr loggerData, OptimizationManagerInterface* manager) const override {
    // Bypasses the factory. The solver is destroyed when this method returns, so nothing may keep
    // a pointer to it beyond the run.
    MILPSolver solver(std::move(options));
    return solver.run(status, std::move(problem), std::move(progress), std::move(convergence), std::move(loggerData),
                      manager);
  }
  // The surrogate-based run by the objective count: two or more objectives go to the
  // multi-objective optimizer (unless an adaptive design of experiments scalarizes them), the
  // rest to the single-objective one.
  Status solveExpensive(std::shared_ptr<OptionsList> options, std::shared_ptr<UserProblemInterface> problem,
                        std::shared_ptr<UserProgressInterface> watcher, std::shared_ptr<const Convergence> convergence,
                        LoggerDataPtr loggerData, int budget, SBOParameters* parameters,
                        OptimizationManagerInterface* manager) const override {
    // A null problem fails the first test and takes the single-objective path, so objectivesCount
    // is never called on null. Two objectives with null parameters, or with parameters that carry
    // no DoE criterion, go to the multi-objective solver; the same two with a criterion go to the
    // single-objective one, as does a single objective.
    if (problem && problem->objectivesCount() >= 2 && !(parameters && parameters->doeCriterion)) {
      ProbabilityImprovementMO solver(std::move(options));
      ProbabilityImprovementMO::ExternalSettings settings;
      // Only the traits are carried over from the parameters; anything else they hold has no
      // effect on the multi-objective run.
      if (parameters) settings.traits = parameters->traits;
      // Without traits the solver gets a null pointer, not an empty settings object. When the
      // address is passed, settings is a local that lives until solve has returned.
      return solver.solve(std::move(problem), std::move(watcher), std::move(convergence), std::move(loggerData),
                          budget, settings.traits ? &settings : nullptr, manager);
    }
    // options, problem and the other arguments are still intact here, because the branch that
    // moves from them always returns.
    ProbabilityImprovement solver(std::move(options));
    // The whole parameters object goes along, DoE criterion included, and may be null.
    return solver.solve(std::move(problem), std::move(watcher), std::move(convergence), std::move(loggerData), budget,
                        parameters, manager);
  }
  // Robust design optimization of a problem with expensive random responses.
  Status solveRobustDesign(std::shared_ptr<OptionsList> options, Status& status,
                           std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> backend,
                           std::shared_ptr<const Convergence> convergence, LoggerDataPtr loggerData, int budget,
                           std::shared_ptr<SurrogateTraits> traits, OptimizationManagerInterface* manager) const override {
    // status goes in by reference and a Status is also returned, so the caller sees the outcome in
    // both places.
    SolverRDO solver(std::move(options));
    return solver.solve(status, std::move(problem), std::move(backend), std::move(convergence), std::move(loggerData),
                        budget, std::move(traits), manager);
  }
  // The multistart search of the weighted sum of the objectives (the multi-objective
  // optimizer's global anchors).
  MultiStartResult runMultiStart(std::shared_ptr<OptionsList> options, MultiStartResult& result,
                                 std::shared_ptr<MOPAdapterInterface> adapter, LoggerDataPtr loggerData,
                                 std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager,
                                 std::shared_ptr<LightDesignArchive> guesses,
                                 std::shared_ptr<LightDesignArchive> solutions, int volume,
                                 const std::vector<double>& weights, std::shared_ptr<ClusterFilterInterface> filter,
                                 bool csp) const override {
    MultiStartPI solver(options);
    // Copies the weights into a vector of its own, so w does not depend on the caller's storage
    // during the search. An empty list gives a vector of length 0; no check against the number of
    // objectives is made here.
    const Eigen::VectorXd w = Eigen::Map<const Eigen::VectorXd>(weights.data(), Eigen::Index(weights.size()));
    // The search writes into the caller's result, and the return below hands out a copy of that
    // same object. Both therefore agree when the method ends.
    solver.run(result, std::move(adapter), nullptr, std::move(loggerData), std::move(convergence), manager,
               std::move(guesses), std::move(solutions), volume, w, std::move(filter), csp);
    return result;
  }
  // The stochastic solver over its settings read from the run's options.
  Status solveStochastic(std::shared_ptr<OptionsList> options, Status& status,
                         std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress,
                         std::shared_ptr<const Convergence> convergence, LoggerDataPtr loggerData, bool mopIsGlobal,
                         std::shared_ptr<SurrogateTraits> traits,
                         OptimizationManagerInterface* manager) const override {
    // The option list is moved into the settings, so options is null from here on and the solve
    // takes everything from settings, which must outlive the call below.
    StochasticSolverSettings settings(std::move(options));
    return solveStochasticProblem(settings, status, std::move(problem), std::move(progress), std::move(convergence),
                                  std::move(loggerData), mopIsGlobal, std::move(traits), manager);
  }
  std::shared_ptr<DoECriterionInterface> createDoECriterion(EnumWrapper<DoETypeEnum> type,
                                                            std::shared_ptr<OptionsList> options,
                                                            const DoECriterionArguments& arguments) const override {
    // Returns an object for the caller to use and performs no run, so there is no status to
    // report.
    return makeDoECriterion(type, options, arguments);
  }
  // The designs reach the run's problem archive through the problem's own layer.
  Status runPolyDoE(std::shared_ptr<OptionsList> options, Status& status, std::shared_ptr<UserProblemInterface> problem,
                    std::shared_ptr<UserProgressInterface> progress, std::shared_ptr<const Convergence> convergence,
                    int doeBudget, double squeezingForce, int& evaluations, std::shared_ptr<ProblemArchiveInterface>,
                    LoggerDataPtr loggerData, OptimizationManagerInterface* manager) const override {
    // The archive parameter is left unnamed because it is not forwarded. evaluations and status
    // are references, so what the run writes to them reaches the caller.
    return runPolyDoEOf(std::move(options), status, std::move(problem), std::move(progress), std::move(convergence),
                        doeBudget, squeezingForce, evaluations, std::move(loggerData), manager);
  }
};

}  // namespace

// May be called repeatedly and from several threads: the first call does the work, and calls that
// arrive meanwhile wait until it is done. If the installation throws, the flag stays unset and the
// next call tries again from the start.
void installOptimizer() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Passes the function itself, not the result of a call to it.
    Registry::installRootRegistrar(registerAllOptions);
    // One shared const instance serves the whole process. This works without a lock because the
    // class has no fields; a field added later that changes during a call would need its own
    // synchronization.
    SolverCatalog::install(std::make_shared<const BuildCatalog>());
  });
}

}  // namespace qx::opt

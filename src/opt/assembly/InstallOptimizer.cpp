#include "opt/assembly/InstallOptimizer.h"

#include "opt/assembly/OptimizerFactory.h"
#include "opt/assembly/OptionRoot.h"
#include "opt/common/Registry.h"
#include "opt/doe/DoECatalog.h"
#include "opt/mip/MILPSolver.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/solverapi/SolverCatalog.h"

#include <memory>
#include <mutex>

namespace qx::opt {

namespace {

// The catalogue of this build: solvers through the factory, the mixed-integer linear solver
// run directly, the single-objective surrogate-based solve, the DoE criteria and the PolyDoE
// run; every other entry keeps the catalogue's "not available" answer until its driver is
// built.
class BuildCatalog : public SolverCatalog {
 public:
  std::shared_ptr<OptimizerInterface> createSolver(EnumWrapper<OptimizerTypeEnum> type,
                                                   std::shared_ptr<OptionsList> options) const override {
    return OptimizerFactory::create(type, std::move(options));
  }
  Status runMILP(std::shared_ptr<OptionsList> options, Status& status, std::shared_ptr<UserProblemInterface> problem,
                 std::shared_ptr<UserProgressInterface> progress, std::shared_ptr<const Convergence> convergence,
                 LoggerDataPtr loggerData, OptimizationManagerInterface* manager) const override {
    MILPSolver solver(std::move(options));
    return solver.run(status, std::move(problem), std::move(progress), std::move(convergence), std::move(loggerData),
                      manager);
  }
  // The single-objective surrogate-based run (the multi-objective one comes without
  // parameters and stays unavailable).
  Status solveExpensive(std::shared_ptr<OptionsList> options, std::shared_ptr<UserProblemInterface> problem,
                        std::shared_ptr<UserProgressInterface> watcher, std::shared_ptr<const Convergence> convergence,
                        LoggerDataPtr loggerData, int budget, SBOParameters* parameters,
                        OptimizationManagerInterface* manager) const override {
    if (!parameters) missing("Multi-objective surrogate-based optimization");
    ProbabilityImprovement solver(std::move(options));
    return solver.solve(std::move(problem), std::move(watcher), std::move(convergence), std::move(loggerData), budget,
                        parameters, manager);
  }
  std::shared_ptr<DoECriterionInterface> createDoECriterion(EnumWrapper<DoETypeEnum> type,
                                                            std::shared_ptr<OptionsList> options,
                                                            const DoECriterionArguments& arguments) const override {
    return makeDoECriterion(type, options, arguments);
  }
  // The designs reach the run's problem archive through the problem's own layer.
  Status runPolyDoE(std::shared_ptr<OptionsList> options, Status& status, std::shared_ptr<UserProblemInterface> problem,
                    std::shared_ptr<UserProgressInterface> progress, std::shared_ptr<const Convergence> convergence,
                    int doeBudget, double squeezingForce, int& evaluations, std::shared_ptr<ProblemArchiveInterface>,
                    LoggerDataPtr loggerData, OptimizationManagerInterface* manager) const override {
    return runPolyDoEOf(std::move(options), status, std::move(problem), std::move(progress), std::move(convergence),
                        doeBudget, squeezingForce, evaluations, std::move(loggerData), manager);
  }
};

}  // namespace

void installOptimizer() {
  static std::once_flag once;
  std::call_once(once, [] {
    Registry::installRootRegistrar(registerAllOptions);
    SolverCatalog::install(std::make_shared<const BuildCatalog>());
  });
}

}  // namespace qx::opt

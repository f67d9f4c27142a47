/*
 * Prepares what a surrogate training needs in a test. One function registers the options of the
 * models, the manager and the local solvers; a single constant registry is built from it, and each
 * call of surrogateTestOptions lays a new list of values over that registry. Nested tuning solves
 * get their solvers from a process-wide catalogue, which CatalogScope installs in its constructor
 * and removes in its destructor, so the scope must outlive each training that tunes. The functions
 * are inline because several test sources include this header.
 */
#pragma once
// Test helpers of the surrogate models: the options a training reads (the models', the
// manager's and those of the local solvers that tune the kernels) and a catalogue of the
// local solvers for the nested tuning solves.

#include "opt/common/DesignArchive.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/linsolve/KKTSolver.h"
#include "opt/linsolve/LSSolver.h"
#include "opt/local/NonlinearCG.h"
#include "opt/local/NonlinearSimplex.h"
#include "opt/local/Powell.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/manager/SolveDriver.h"
#include "opt/nlp/LineSearchImprove.h"
#include "opt/nlp/LineSearchInterface.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/solverapi/ConvergenceOptions.h"
#include "opt/solverapi/SBOBudgetModel.h"
#include "opt/solverapi/SolverCatalog.h"
#include "opt/surrogate/Coach.h"
#include "opt/surrogate/Correlator.h"
#include "opt/surrogate/HQFTcoach.h"
#include "opt/surrogate/HQFTmodel.h"
#include "opt/surrogate/Preprocessor.h"
#include "opt/surrogate/QFTmodel.h"
#include "opt/surrogate/SurrogateModelInterface.h"

#include <memory>
#include <string>

namespace qx::opt::testing {

// A component whose options are missing here cannot find them in the lists of the tests, so a new
// component read by a training has to be added.
inline void registerSurrogateTestOptions(Registry& r) {
  LoggerManager::registerOptions(r);
  registerConvergenceOptions(r);
  LSSolver::registerOptions(r);
  KKTSolver::registerOptions(r);
  DesignArchive::registerOptions(r);
  MOPAdapter::registerOptions(r);
  OptimizationManager::registerOptions(r);
  registerSolveDriverOptions(r);
  LineSearchInterface::registerOptions(r);
  LineSearchImprove::registerOptions(r);
  Powell::registerOptions(r);
  NonlinearSimplex::registerOptions(r);
  NonlinearCG::registerOptions(r);
  registerSBOBudgetOptions(r);
  SurrogateModelInterface::registerOptions(r);
  Correlator::registerOptions(r);
  Coach::registerOptions(r);
  Preprocessor::registerOptions(r);
  QFTmodel::registerOptions(r);
  HQFTcoach::registerOptions(r);
  HQFTmodel::registerOptions(r);
  // These options are registered by their full names with defaults fixed here, not through a
  // component's registerOptions.
  r.registerOption<bool>("/Algorithms/MultiStartPI/plain_multistart", false);
  r.registerOption<bool>("/Algorithms/MILPSolver/allow_numerical_diff", false);
  r.registerOption<bool>("/Algorithms/SBO/ProbabilityImprovement/enforce_framed_derivatives_in_global_optimization",
                         false);
  r.registerOption<int>("/Algorithms/SolverRDO/sample_size_minimal", 4);
  r.registerOption<int>("/Algorithms/SolverRDO/sample_size_maximal", 64);
  r.registerOption<double>("/Algorithms/SolverRDO/cheap_precision", 0.01);
}

inline std::shared_ptr<const Registry> surrogateTestRegistry() {
  // Built on the first call and then shared; initialization of a local static is thread-safe, and
  // the registry is const afterwards.
  static const auto registry = std::make_shared<const Registry>(registerSurrogateTestOptions);
  return registry;
}

inline std::shared_ptr<OptionsList> surrogateTestOptions() {
  // A new list for each caller, so that a setValue in one test does not change the options of
  // another.
  return std::make_shared<OptionsList>(surrogateTestRegistry());
}

// The local solvers of the build, for the nested tuning solves; no other entry.
class LocalSolverCatalog : public SolverCatalog {
 public:
  std::shared_ptr<OptimizerInterface> createSolver(EnumWrapper<OptimizerTypeEnum> type,
                                                   std::shared_ptr<OptionsList> options) const override {
    switch (type.value()) {
      case OptimizerTypeEnum::NonlinearCG:
        return std::make_shared<NonlinearCG>(std::move(options));
      case OptimizerTypeEnum::Powell:
        return std::make_shared<Powell>(std::move(options));
      case OptimizerTypeEnum::NonlinearSimplex:
        return std::make_shared<NonlinearSimplex>(std::move(options));
      // A type outside the three cases yields a null pointer, which the caller has to expect.
      default:
        return nullptr;
    }
  }
};

// Installs the catalogue for the length of a test.
class CatalogScope {
 public:
  CatalogScope() { SolverCatalog::install(std::make_shared<const LocalSolverCatalog>()); }
  // Removes the catalogue instead of restoring an earlier one, so scopes must not be nested: the
  // end of the inner scope would leave the outer one without solvers.
  ~CatalogScope() { SolverCatalog::install(nullptr); }
  // A copy would have a destructor of its own and would remove the catalogue while the first scope
  // still needs it.
  CatalogScope(const CatalogScope&) = delete;
  CatalogScope& operator=(const CatalogScope&) = delete;
};

}  // namespace qx::opt::testing

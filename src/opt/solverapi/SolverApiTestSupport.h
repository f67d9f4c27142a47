#pragma once
// Test helpers of the solver interface layer: a registry with the options its records read
// (the "/Convergence/" and logging options as declared, and stand-ins for the manager's,
// the adapters' and the solve driver's options, declared by their own modules).

#include "opt/common/LoggerManager.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/Registry.h"
#include "opt/solverapi/ConvergenceOptions.h"
#include "opt/solverapi/OptimizationManagerInterface.h"

#include <memory>

namespace qx::opt::testing {

inline void registerSolverApiTestOptions(Registry& r) {
  registerConvergenceOptions(r);
  LoggerManager::registerOptions(r);
  const std::string m = "/OptimizationManager/";
  r.registerOption<bool>(m + "strict_feasibility", false);
  r.registerOption<double>(m + "global_phase_intensity", 0.5);
  r.registerOption<bool>(m + "intensity_is_auto", true);
  r.registerOption<std::string>(m + "optimal_selection", "AUTO");
  r.registerOption<double>(m + "optimal_selection_filtering", 0.25);
  r.registerOption<bool>(m + "MOP_is_global", false);
  r.registerOption<bool>(m + "assume_positive_hessian", false);
  r.registerOption<bool>(m + "budget_mode", false);
  r.registerOption<int>(m + "functions_budget", 0);
  r.registerOption<int>(m + "constraints_budget", 0);
  r.registerOption<bool>("/Adapters/smooth_objectives", true);
  r.registerOption<bool>("/Adapters/smooth_constraints", true);
  r.registerOption<int>("/Adapters/maximal_concurrency", 1);
  const std::string q = "/QxOptimizer/";
  r.registerOption<bool>(q + "throw_on_attempted_invalid_design_evaluation", true);
  r.registerOption<bool>(q + "allow_reconstruction", true);
  r.registerOption<bool>(q + "allow_intermediate_optimal_results", true);
  r.registerOption<bool>(q + "allow_reevaluation_of_bad_frozen_designs", true);
  r.registerOption<bool>(q + "enforce_cheap_linears", true);
  r.registerOption<bool>(q + "report_final_result", false);
  r.registerOption<int>(q + "generic_cache_maximal_volume", 100000,
                        std::make_shared<BoundedOptionValidator>(0, 100000, false, false));
}

inline std::shared_ptr<const Registry> solverApiTestRegistry() {
  static const auto registry = std::make_shared<const Registry>(registerSolverApiTestOptions);
  return registry;
}

// A manager that counts the requests for intermediate results it receives.
class RequestCountingManager : public OptimizationManagerInterface {
 public:
  RequestCountingManager() : OptimizationManagerInterface(false) {}
  void requestIntermediateResults() override { ++requests; }
  int requests = 0;
};

}  // namespace qx::opt::testing

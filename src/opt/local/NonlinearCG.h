#pragma once
// Nonlinear conjugate gradients for one objective over box bounds. Works on the objective
// gradient projected on the active bounds (optionally preconditioned by the adapter); each
// iteration is one line search along the current direction, and the next direction mixes
// the new gradient with the previous direction by a beta rule (Fletcher–Reeves,
// Polak–Ribière–Polyak or Hager–Zhang). Restarts come periodically, after searches that
// met a bound or undefined values, and on uphill directions, where preconditioning is
// switched off when even the restarted direction is uphill.

#include "opt/local/SolverFrame.h"

namespace qx::opt {

class Registry;

class NonlinearCG : public LocalSolverFrame {
 public:
  explicit NonlinearCG(std::shared_ptr<OptionsList> options);
  ~NonlinearCG() override;

  // "/Algorithms/NonlinearCG/": line_search_method, line_search_method_no_grad,
  // beta_update_method, step_factor, reset_period, use_objective_filter.
  static void registerOptions(Registry& registry);

  std::string name() const override { return "NonlinearCG"; }
  SolveResult solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                    std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;

  int maximalDimensionality() const override { return kMaximalDimensionality; }
  EnumWrapper<DesignVariableTypeEnum> supportedVariablesType() const override { return CONTINUOUS; }
  EnumWrapper<GradientRequirementsEnum> objectivesGradientsRequirements() const override {
    return GradientRequirementsEnum::REQUIRED;
  }
  bool objectivesGradientsPreference() const override { return true; }
};

}  // namespace qx::opt

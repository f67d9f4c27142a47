#pragma once
// The method of multipliers for one objective with constraints: the problem's adapter is
// wrapped in the augmented-Lagrangian adapter (NLPaLagAdapter), whose bound-constrained
// sub-problem a nested optimization manager solves with tolerances chosen here. Between two
// sub-problems the method either updates the multipliers and tightens the tolerances, or
// reduces the penalty μ (the "barrier") and relaxes them; when neither helps it disturbs
// the problem by a random shift of the current point, a bounded number of times. A
// sub-problem that keeps running into its iteration limit gets a doubled limit, up to a
// cap.

#include "opt/local/SolverFrame.h"

namespace qx::opt {

class NLPaLagAdapter;
class OptimizationProblemDetails;
class Registry;

class MethodOfMultipliers : public LocalSolverFrame {
 public:
  explicit MethodOfMultipliers(std::shared_ptr<OptionsList> options);
  ~MethodOfMultipliers() override;

  // "/Algorithms/MethodOfMultipliers/": unlp_solver_iterations, unlp_solver_maximal_iterations,
  // maximal_no_change_counter, minimal_mu_scaling, initial_mu_scaling, initial_mu_minimal,
  // initial_mu_maximal.
  static void registerOptions(Registry& registry);

  std::string name() const override { return "MethodOfMultipliers"; }
  // Throws InvalidProblem "All tolerances vanish, will never converge!" when the gradient,
  // coordinate and objective tolerances are all 0, UnsupportedProblem "Unsupported UNLP
  // (MoM)" when no solver takes the sub-problem.
  SolveResult solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                    std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;

  int maximalDimensionality() const override { return 100000; }
  EnumWrapper<DesignVariableTypeEnum> supportedVariablesType() const override { return CONTINUOUS; }
  EnumWrapper<GradientRequirementsEnum> objectivesGradientsRequirements() const override {
    return GradientRequirementsEnum::OPTIONAL;
  }
  bool objectivesGradientsPreference() const override { return true; }
  int minimalConstraintsNumber() const override { return 1; }
  int maximalConstraintsNumber() const override { return 100000; }
  EnumWrapper<LinearityTypeEnum> minimalConstraintsLinearity() const override;
  EnumWrapper<LinearityTypeEnum> maximalConstraintsLinearity() const override;
  EnumWrapper<GradientRequirementsEnum> constraintsGradientsRequirements() const override;
  bool constraintsGradientsPreference() const override { return true; }
  bool constraintsFramedGradientsPermittance() const override { return true; }

  // The run over an augmented-Lagrangian adapter (solve builds it around the problem).
  SolveResult solveAugmented(SolveResult& result, const std::shared_ptr<NLPaLagAdapter>& adapter,
                             const std::shared_ptr<const Convergence>& convergence,
                             OptimizationManagerInterface* manager);

 protected:
  // One bound-constrained sub-problem through a nested optimization manager; returns its
  // status and leaves its convergence status in kind.
  virtual EnumWrapper<OptimizerStatusEnum> solveSubproblem(const std::shared_ptr<NLPaLagAdapter>& adapter,
                                                           std::shared_ptr<OptimizationProblemDetails> details,
                                                           const LoggerDataPtr& data,
                                                           EnumWrapper<ConvergenceStatusEnum>& kind);
};

}  // namespace qx::opt

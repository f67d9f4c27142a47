#pragma once
// The downhill simplex method (Nelder and Mead) for one objective over box bounds. It needs
// no gradient; one orients the start simplex and, when not framed, joins the stopping test
// (an analytic one at every iteration, one obtained by differences only where the simplex
// claims convergence). The simplex and its moves are NonlinearSimplexState's; the solve
// sizes the start simplex from the frame trust and "optimization_scale", steps it and
// judges convergence on the spread between the best and the worst vertex. A claim that the
// gradient test does not confirm is checked by rebuilding the simplex around its best
// vertex: it stands when the rebuilt simplex finds nothing lower, and a simplex that
// collapsed again without progress ends the run as not converged (IMPROVED).

#include "opt/local/SolverFrame.h"

namespace qx::opt {

class Registry;

class NonlinearSimplex : public LocalSolverFrame {
 public:
  explicit NonlinearSimplex(std::shared_ptr<OptionsList> options);
  ~NonlinearSimplex() override;

  // "/Algorithms/NonlinearSimplex/optimization_scale".
  static void registerOptions(Registry& registry);

  std::string name() const override { return "NonlinearSimplex"; }
  SolveResult solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                    std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;

  int maximalDimensionality() const override { return 10000; }
  EnumWrapper<DesignVariableTypeEnum> supportedVariablesType() const override { return CONTINUOUS; }
  EnumWrapper<GradientRequirementsEnum> objectivesGradientsRequirements() const override {
    return GradientRequirementsEnum::NOT_USED;
  }
  bool objectivesGradientsPreference() const override { return false; }
};

}  // namespace qx::opt

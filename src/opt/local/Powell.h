#pragma once
// Powell's direction-set method for one objective over box bounds: sweeps of line searches
// along a set of directions that learns the objective's curvature, a search along the
// parabola through the last iterates, and a rebuild of the set after each sweep; a sweep
// that meets a box bound or undefined values starts again from the coordinate directions.
// Gradients, when the adapter has unframed ones, only enter the stopping tests. A Powell
// object runs one solve at a time (the direction set lives in it during a solve).

#include "opt/local/PowellDirectionSet.h"
#include "opt/local/SolverFrame.h"

namespace qx::opt {

class Powell : public LocalSolverFrame {
 public:
  explicit Powell(std::shared_ptr<OptionsList> options);
  ~Powell() override;

  // "/Algorithms/Powell/": line_search_method, step_factor, use_objective_filter.
  static void registerOptions(Registry& registry);

  std::string name() const override { return "Powell"; }
  SolveResult solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                    std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;

  int maximalDimensionality() const override { return 10000; }
  EnumWrapper<DesignVariableTypeEnum> supportedVariablesType() const override { return CONTINUOUS; }
  EnumWrapper<GradientRequirementsEnum> objectivesGradientsRequirements() const override {
    return GradientRequirementsEnum::OPTIONAL;
  }
  bool objectivesGradientsPreference() const override { return false; }

  const PowellDirectionSet& directionSet() const { return directions_; }

 private:
  PowellDirectionSet directions_;
};

}  // namespace qx::opt

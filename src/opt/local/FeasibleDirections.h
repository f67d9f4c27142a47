#pragma once
// Feasible directions for one objective with constraints (and plain bounds): the iterates
// stay feasible. From a feasible start (restored by a nested constraint-satisfaction solve
// when the initial point is not), each pass asks the descent-direction engine for the
// steepest descent and, while the adapter's quasi-Newton model is usable, for a
// quasi-Newton descent, and moves along it with the directional line search, for which
// the solver serves as correction-step generator. The adapter's quasi-Newton Hessians are
// updated after every accepted step and reset by age; nearly-equal constraint bounds are
// widened by a relative regularization that is refined away as the solve converges; with
// framed gradients the frame trust is shrunk before convergence is accepted.
//
// Whatever way a solve leaves (an exception included), the adapter gets its earlier
// constraint regularization back and, with framed gradients, its recorded frame trust.

#include "opt/common/PerThreadValue.h"
#include "opt/descent/DescentDirection.h"
#include "opt/local/SolverFrame.h"
#include "opt/nlp/LineSearchMultidimension.h"

namespace qx::opt {

class OptimizationProblemDetails;
class Registry;

class FeasibleDirections : public LocalSolverFrame, public CorrectionStepGenerator {
 public:
  explicit FeasibleDirections(std::shared_ptr<OptionsList> options);
  ~FeasibleDirections() override;

  // "/Algorithms/FeasibleDirections/": line_search_method_with_grad,
  // line_search_method_without_grad, step_factor, bfgs_reset_period, bfgs_reset_window,
  // epsilon_decrease, equalities_regulator, box_length_factor, use_objective_filter.
  static void registerOptions(Registry& registry);

  std::string name() const override { return "FeasibleDirections"; }
  SolveResult solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                    std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;

  int maximalDimensionality() const override { return 100000; }
  EnumWrapper<DesignVariableTypeEnum> supportedVariablesType() const override { return CONTINUOUS; }
  EnumWrapper<GradientRequirementsEnum> objectivesGradientsRequirements() const override {
    return GradientRequirementsEnum::REQUIRED;
  }
  bool objectivesGradientsPreference() const override { return true; }
  int maximalConstraintsNumber() const override { return 10000; }
  EnumWrapper<LinearityTypeEnum> minimalConstraintsLinearity() const override;
  EnumWrapper<LinearityTypeEnum> maximalConstraintsLinearity() const override;
  EnumWrapper<GradientRequirementsEnum> constraintsGradientsRequirements() const override;
  bool constraintsGradientsPreference() const override { return true; }
  bool constraintsFramedGradientsPermittance() const override { return true; }
  bool supportsStrictFeasibility() const override { return true; }

  // The second-order correction of the descent engine at the adapter's current point, with
  // the calling thread's copy of the constraint gradients when it holds any.
  bool correctionStep(const std::shared_ptr<NLPAdapterInterface>& adapter,
                      const std::shared_ptr<const LoggerData>& loggerData, Eigen::VectorXd& step,
                      double tolerance) override;

  // ---- feasibility restoration and constraint regularization ----
  // A nested constraint-satisfaction solve from the current point, with the active
  // constraints narrowed for a search on the feasible boundary when the adapter can;
  // (SUCCESS, NEED_TO_CONTINUE) at a feasible point. UnsupportedProblem "Unsupported CSP
  // (FD)", NaN_Inf_Problem "Invalid state"; the narrowed bounds are given back on every way
  // out. A point still infeasible afterwards ends it with INTERNAL_ERROR after a warning,
  // which `sink` (where given) also records, so that the run's message can name it.
  SolveResult restoreFeasibility(const std::shared_ptr<NLPAdapterInterface>& adapter, const LoggerDataPtr& data,
                                 double tolerance, const std::shared_ptr<const Convergence>& convergence, double noise,
                                 DiagnosticSinkInterface* sink = nullptr);
  // Regulators q for every constraint whose present bounds are closer than q/2 relative to
  // their midpoint.
  static Eigen::VectorXd equalityRegulators(AdapterConstraintsInterface& adapter, double q);
  // Removes the regularization (and puts r0 back) once it is no larger than τ_min, else
  // divides it by 3; Exception "Unable to refine regularization" when it cannot.
  static void refineRegularization(AdapterConstraintsInterface& adapter, double minimalTolerance,
                                   const Eigen::VectorXd& r0, double rho, bool& active);
  // After a refinement: ρ read again; true when the point had become infeasible and a
  // restoration ran (its result then in result; `sink` as for restoreFeasibility).
  bool checkRefinedFeasibility(const std::shared_ptr<NLPAdapterInterface>& adapter, const LoggerDataPtr& data,
                               const std::shared_ptr<const Convergence>& convergence, double tolerance, double noise,
                               double& rho, SolveResult& result, DiagnosticSinkInterface* sink = nullptr);

 protected:
  // The descent engine's answer (tests script it).
  virtual DescentDirection::DescentResult requestDescent(const std::shared_ptr<NLPAdapterInterface>& adapter,
                                                         const LoggerDataPtr& data, double activeTolerance,
                                                         bool regularized, bool boxed, Eigen::VectorXd& direction,
                                                         bool& quasiNewton, double precision, bool reductionForced);
  const std::shared_ptr<DescentDirection>& descentDirection() const { return descentDirection_; }

 private:
  // The constraint-satisfaction solve of the adapter's problem from its current point.
  EnumWrapper<OptimizerStatusEnum> solveConstraints(const std::shared_ptr<NLPAdapterInterface>& adapter,
                                                    std::shared_ptr<OptimizationProblemDetails> details,
                                                    const LoggerDataPtr& data,
                                                    EnumWrapper<ConvergenceStatusEnum>& convergence);

  LoggerPtr logger_;
  std::shared_ptr<DescentDirection> descentDirection_;
  PerThreadValue<GradientMatrix> constraintsGradients_;
};

}  // namespace qx::opt

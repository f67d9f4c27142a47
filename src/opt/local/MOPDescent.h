#pragma once
// The local descent for two or more objectives. From a feasible point (restored by a
// nested constraint-satisfaction solve when the start is not) it moves along directions
// that decrease every objective at once, as the descent-direction engine computes them
// (optionally with the adapter's quasi-Newton Hessians), with a multi-objective
// Armijo/Goldstein line search, and stops at a Pareto-stationary point, when the point or
// the objectives stop changing, or when a terminator given by its caller says so.
//
// Whatever way a run leaves (an exception included), the adapter gets its earlier constraint
// regularization back and, with framed gradients, its frame.

#include "opt/descent/DescentDirection.h"
#include "opt/local/SolverFrame.h"
#include "opt/local/TangentDirection.h"
#include "opt/nlp/LineSearchInterface.h"

#include <Eigen/Core>

#include <memory>

namespace qx::opt {

class Registry;

// Asked by the descent after every step: magnitude is the size of the common descent
// measure, distance the length of the last step; resend tells that a Hessian reset asked for
// earlier has not taken effect yet. HESSIAN_RESET makes the descent reset its Hessian
// approximations, INTERRUPT ends the run.
class MOPDescentTerminatorInterface {
 public:
  enum TerminatorStatusEnum { CONTINUE = 0, HESSIAN_RESET = 1, INTERRUPT = 2 };
  virtual ~MOPDescentTerminatorInterface();
  virtual TerminatorStatusEnum checkTermination(const std::shared_ptr<MOPAdapterInterface>& adapter, double magnitude,
                                                double distance, bool resend) = 0;
};

class MOPDescent : public LocalSolverFrame {
 public:
  using LineSearchStatus = EnumWrapper<LineSearchInterface::LineSearchStatusEnum>;
  // Replaces the options' quasi-Newton convergence flag and trust for one run.
  struct QNSettings {
    bool allowsConvergence = true;
    double trust = -1.0;
  };

  explicit MOPDescent(std::shared_ptr<OptionsList> options);
  ~MOPDescent() override;

  // "/Algorithms/MOPDescent/": theta_extrapolate, epsilon_Goldstein, epsilon_Armijo,
  // constrained_epsilon_Armijo, backtrack_factor, maximum_iteration_count, QN_allowed,
  // QN_allows_convergence, QN_allows_convergence_factor, QN_trust, step_factor.
  static void registerOptions(Registry& registry);

  std::string name() const override { return "MOPDescent"; }
  // Exception "Should NOT be here": single-objective problems are not run by this solver.
  SolveResult solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                    std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;
  SolveResult solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                       std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;

  int maximalDimensionality() const override { return 100000; }
  EnumWrapper<DesignVariableTypeEnum> supportedVariablesType() const override { return CONTINUOUS; }
  int minimalObjectivesNumber() const override { return 2; }
  int maximalObjectivesNumber() const override { return 1000; }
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

  // One run from the adapter's current point (the solver must have been made with options). data: the logging context
  // (else the manager's, else the adapter's); descentFlag goes to every descent request; terminator and settings may be
  // null.
  SolveResult run(SolveResult& result, const std::shared_ptr<MOPAdapterInterface>& adapter,
                  const std::shared_ptr<const Convergence>& convergence, OptimizationManagerInterface* manager,
                  LoggerDataPtr data, bool descentFlag, MOPDescentTerminatorInterface* terminator,
                  const QNSettings* settings);

  // The line search along d from the adapter's current point; alpha is the step guess in
  // and the accepted step out. G and Gc are the gradients at the start.
  LineSearchStatus lineSearch(const Eigen::VectorXd& d, double& alpha,
                              const std::shared_ptr<MOPAdapterInterface>& adapter, const GradientMatrix& G,
                              const GradientMatrix& Gc, const LoggerDataPtr& data, bool quasiNewton,
                              double constraintsTolerance, double coordinateTolerance,
                              OptimizationManagerInterface* manager);

  // ---- step estimates along a line ----
  // The largest step below a at which no constraint violated at a has crossed its bound,
  // from a quadratic model per constraint; a / 2 when none limits it.
  static double constraintStepLimit(const Eigen::VectorXd& c0, const Eigen::VectorXd& slopes, double a,
                                    const Eigen::VectorXd& ca, AdapterConstraintsInterface& adapter, double tau);
  // The smallest minimizer of the objectives' parabolas through (0, F0) with the slopes and
  // (a, Fa), at most maximum; false (step untouched) when every slope is 0.
  static bool quadraticStepEstimate(double& step, const Eigen::VectorXd& F0, const Eigen::VectorXd& slopes, double a,
                                    const Eigen::VectorXd& Fa, double maximum);
  // The smallest step at which the objectives' models through two trials meet their
  // sufficient-decrease lines, at most maximum; false (step untouched) when every slope is 0.
  static bool armijoStepEstimate(double& step, double epsilon, const Eigen::VectorXd& F0, const Eigen::VectorXd& slopes,
                                 double a1, const Eigen::VectorXd& F1, double a2, const Eigen::VectorXd& F2,
                                 double maximum);

  // A nested constraint-satisfaction solve from the current point; (SUCCESS,
  // NEED_TO_CONTINUE) at a feasible point. UnsupportedProblem "Unsupported CSP (MOPDescent)".
  SolveResult restoreFeasibility(const std::shared_ptr<MOPAdapterInterface>& adapter, const LoggerDataPtr& data,
                                 double tolerance, const std::shared_ptr<const Convergence>& convergence, double noise);

  // Drops the calling thread's descent data (its squash history too when full).
  void resetDescent(bool full) {
    if (descentDirection_) descentDirection_->reset(full);
  }
  const std::shared_ptr<DescentDirection>& descentDirection() const { return descentDirection_; }
  const std::shared_ptr<TangentDirection>& tangent() const { return tangentDirection_; }

  // The calling thread's squashed objective gradients; false (out untouched) when it has no
  // squash data.
  bool squashedObjectivesGradients(GradientMatrix& out);
  // The descent engine's correction of the trial step back onto the active constraints (its
  // arguments after the logging context passed on); false after a warning when the adapter
  // lacks objective or constraint gradients.
  bool secondOrderCorrection(const std::shared_ptr<MOPAdapterInterface>& adapter, const LoggerDataPtr& data,
                             const GradientMatrix* constraintGradients, double activeTolerance, bool secondOrder,
                             const Eigen::VectorXd* step, bool* reduced, Eigen::VectorXd& correction);
  // The tangent of index b of the front at the current point (TangentDirection::computeTangent)
  // from the calling thread's squashed gradients, else the adapter's; without gradients it
  // warns and still computes.
  TangentDirection::Result tangentDirection(TangentDirection::Result& out,
                                            const std::shared_ptr<MOPAdapterInterface>& adapter,
                                            const LoggerDataPtr& data, double tolerance, int b,
                                            Eigen::VectorXd& direction, Eigen::VectorXd* normal);

 protected:
  // The descent engine's answer (tests script it); flags as DescentDirection::compute's
  // relaxationsAllowed, zeroLimits, regularized, boxed, activeOnly.
  virtual DescentDirection::DescentResult computeDescent(const std::shared_ptr<MOPAdapterInterface>& adapter,
                                                         const LoggerDataPtr& data, double activeTolerance, bool f1,
                                                         bool f2, bool f3, bool f4, bool f5, Eigen::VectorXd& direction,
                                                         bool& quasiNewton, double precision, double trust,
                                                         bool descentFlag);

 private:
  bool hasStationaryObjective(MOPAdapterInterface& adapter, const GradientMatrix& S,
                              const Convergence& convergence) const;

  double thetaExtrapolate_;
  double epsilonGoldstein_;
  double epsilonArmijo_;
  double constrainedEpsilonArmijo_;
  double backtrackFactor_;
  bool qnAllowed_;
  int bfgsResetPeriod_;
  double bfgsResetWindow_;
  int maximumIterationCount_;
  LoggerPtr logger_;
  std::shared_ptr<DescentDirection> descentDirection_;
  std::shared_ptr<TangentDirection> tangentDirection_;
};

}  // namespace qx::opt

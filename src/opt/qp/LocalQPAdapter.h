#pragma once
// The quadratic subproblem of the SQP solver at its iterate x_k, presented as an ordinary
// NLP adapter to a nested QP solver:
//   variables  the step d (n) and, in the relaxed form, one slack s_i per constraint;
//   objective  q(d) = gᵀd + ½ dᵀBd, or q(d)/ρ + ½ Σ (w_i s_i)² when relaxed;
//   rows       lb_i − c_i(x_k) ≤ J_i d (− s_i when relaxed) ≤ ub_i − c_i(x_k), optionally
//              rescaled row by row;
//   bounds     lb_x − x_k ≤ d ≤ ub_x − x_k, slacks free.
// g is read from the SQP problem at each use and B·v through the solver's Hessian updater
// (approximation 0); everything else is a snapshot taken at construction.
//
// Locks: the bounds lock guards the variable types and bounds, the point lock the current
// point, the constraint-bounds lock the row bounds, the constraint-values and
// objective-gradient locks their caches. Moving the point takes the point lock and the two
// cache locks together. Evaluations at a given point and the Hessian products take none.

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/Logger.h"

#include <memory>
#include <vector>

namespace qx::opt {

class HessianUpdaterInterface;

class LocalQPAdapter : public NLPAdapterInterface {
 public:
  // The SQP problem at x_k, the QP's starting step (clamped into the step box), the Hessian
  // approximation, whether the solve is auxiliary (warnings suppressed), a relaxation > 0
  // for the relaxed form (the base of ρ), and, for row scaling and the analysis of
  // almost-zero rows, a vector of one factor per constraint that receives each row's scale.
  // Throws NaN_Inf_Problem("Construction failed") when the model is not finite.
  LocalQPAdapter(std::shared_ptr<NLPAdapterInterface> adapter, const Eigen::VectorXd& initialStep,
                 std::shared_ptr<HessianUpdaterInterface> hessianUpdater, bool auxiliaryProblem, double relaxation,
                 Eigen::VectorXd* scaling);
  ~LocalQPAdapter() override;

  // Some constraint has an almost-zero row and shifted bounds excluding 0.
  bool infeasible() const { return infeasible_; }
  bool relaxed() const { return relaxed_; }
  bool reduced() const { return reduced_; }
  // One entry per constraint of the SQP problem: removed as inessential.
  const std::vector<bool>& removedConstraints() const { return removedConstraints_; }
  double penalty() const { return penalty_; }
  const Eigen::VectorXd& slackWeights() const { return slackWeights_; }

  // ---- base, archive ----
  void flushQueries(StatusRecord& record) override;
  // The SQP problem's, with the final flag set.
  bool submitQuery(OptimizationManagerInterface* manager, ProblemArchiveInterface* archive, bool final) override;
  void setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument = 0) override;

  // ---- coordinates ----
  int dimension() override { return dimension_; }
  VariableTypesPtr variablesTypes() override;
  EnumWrapper<IntegerRelaxationTypeEnum> integerRelaxationType() override { return INTEGER_RELAXATION_NONE; }
  VectorPtr lowerBounds() override;
  VectorPtr upperBounds() override;
  ConstVectorPtr variablesResolution() override { return coordinatesResolution_; }
  ConstVectorPtr variablesTolerance() override { return coordinatesTolerance_; }
  // Clamps into the box; an argument equal to the stored point keeps the caches.
  void setCurrentPoint(const Eigen::VectorXd& z, bool keepFrame, int32_t frameArgument = 0) override;
  ConstVectorPtr currentPoint() override;

  // ---- constraints ----
  int constraintsNumber() override { return constraintsNumber_; }
  ConstVectorPtr constraintsLowerTolerances() override { return constraintsLowerTolerances_; }
  ConstVectorPtr constraintsUpperTolerances() override { return constraintsUpperTolerances_; }
  ConstVectorPtr constraintsLowerBounds() override;
  ConstVectorPtr constraintsUpperBounds() override;
  VectorPtr mutableConstraintsLowerBounds() override;
  VectorPtr mutableConstraintsUpperBounds() override;
  ConstLinearityTypesPtr constraintsLinearity() override;
  void evaluateConstraints(const Eigen::VectorXd& z, Eigen::VectorXd& out) override;
  ConstVectorPtr constraintsValues() override;
  bool hasConstraintsGradients() override { return true; }
  bool hasAnalyticConstraintsGradients() override { return true; }
  bool hasFramedConstraintsGradients() override { return false; }
  void evaluateConstraintsGradients(const Eigen::VectorXd& z, GradientMatrix& out,
                                    const DiffParameters& parameters) override;
  ConstGradientPtr constraintsGradients() override;
  bool hasConstraintHessian(int index) override;
  bool constraintHessianIsDense(int index) override;
  bool constraintHessianIsPositiveDefinite(int index) override;
  ConstMatrixPtr constraintHessian(int index) override;
  ConstMatrixPtr constraintInverseHessian(int index) override;
  void multiplyByConstraintHessian(Eigen::VectorXd& v, int index) override;
  void multiplyByConstraintInverseHessian(Eigen::VectorXd& v, int index) override;
  bool updateConstraintsHessians(const Eigen::VectorXd& step, const GradientMatrix& changes, double scale) override;
  void resetConstraintsHessians() override {}

  // ---- chain ----
  void pushStateDown() override {}
  void exportState(Eigen::VectorXd& x, Eigen::VectorXd& f, GradientMatrix& objectivesGradients, Eigen::VectorXd& c,
                   GradientMatrix& constraintsGradients) override;
  // Takes the other adapter's exported point (clamped) unless it compares worse; a point of
  // another length is ignored.
  void adoptState(AdapterInterface& other) override;
  void propagateFrameTrust() override {}
  bool tagCachedDesign(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& c,
                       const DesignTag& tag, const DiffParameters& parameters) override;
  bool tagCurrentDesign(const DesignTag& tag) override;

  // ---- adapter ----
  void resetEvaluationCounters() override {}
  int constraintsEvaluationsCount() override { return 0; }
  int constraintsGradientsEvaluationsCount() override { return 0; }
  double numericalDiffStepSize() override { return 1.1920928955078125e-6; }
  void setDiffScheme(EnumWrapper<DiffSchemeEnum> /*scheme*/, bool /*invalidateGradients*/) override {}
  void collectScaleFactors(Eigen::VectorXd& /*coordinateFactors*/, Eigen::VectorXd& /*functionFactors*/) override {}

  // ---- objective ----
  EnumWrapper<LinearityTypeEnum> objectiveLinearity() override { return ExternalUserProblemEnums::QUADRATIC; }
  double objectiveTolerance() override { return 0.0; }
  bool hasObjectiveGradient() override { return true; }
  bool hasAnalyticObjectiveGradient() override { return true; }
  bool hasFramedObjectiveGradient() override { return false; }
  double objectiveValue(const Eigen::VectorXd& z) override;
  double currentObjectiveValue() override;
  void evaluateObjectiveGradient(const Eigen::VectorXd& z, Eigen::VectorXd& out,
                                 const DiffParameters& parameters) override;
  ConstVectorPtr objectiveGradient() override;
  int objectiveEvaluationsCount() override { return 0; }
  int objectiveGradientEvaluationsCount() override { return 0; }
  bool hasObjectiveHessian() override { return true; }
  bool objectiveHessianIsExact() override { return true; }
  bool objectiveHessianIsDense() override;
  bool objectiveHessianIsPositiveDefinite() override;
  ConstMatrixPtr objectiveHessian() override;
  ConstMatrixPtr objectiveInverseHessian() override;
  // B·d (plain); relaxed: (B·d/ρ, w_k² s_k) + 2.22e-12·v, a small ridge.
  void multiplyByObjectiveHessian(Eigen::VectorXd& v) override;
  void multiplyByObjectiveInverseHessian(Eigen::VectorXd& v) override;
  bool updateObjectiveHessian(const Eigen::VectorXd& step, const Eigen::VectorXd& gradientChange,
                              double scale) override;
  void resetObjectiveHessian() override {}

 private:
  // The gradient g of the SQP problem at x_k.
  ConstVectorPtr problemGradient();
  void clampInto(Eigen::VectorXd& target, const Eigen::VectorXd& z) const;

  LoggerPtr logger_;
  std::shared_ptr<NLPAdapterInterface> adapter_;
  int variablesNumber_ = 0;
  int constraintsNumber_ = 0;
  int dimension_ = 0;
  bool infeasible_ = false;
  bool relaxed_ = false;
  bool reduced_ = false;
  std::vector<bool> removedConstraints_;
  VectorPtr point_;
  VariableTypesPtr variablesTypes_;
  ConstLinearityTypesPtr constraintsLinearity_;
  bool constraintsValuesValid_ = false;
  VectorPtr constraintsValues_;
  bool objectiveGradientValid_ = false;
  VectorPtr objectiveGradient_;
  VectorPtr lowerBounds_;
  VectorPtr upperBounds_;
  ConstVectorPtr coordinatesResolution_;
  ConstVectorPtr coordinatesTolerance_;
  VectorPtr constraintsLowerBounds_;
  VectorPtr constraintsUpperBounds_;
  ConstVectorPtr constraintsLowerTolerances_;
  ConstVectorPtr constraintsUpperTolerances_;
  std::shared_ptr<HessianUpdaterInterface> hessianUpdater_;
  std::shared_ptr<GradientMatrix> jacobian_;
  Eigen::VectorXd slackWeights_;
  double penalty_ = 1.0;
  bool auxiliaryProblem_ = false;
};

}  // namespace qx::opt

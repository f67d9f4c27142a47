#pragma once
// The feasibility problem of an adapter whose current point violates its constraints, as a
// single-objective problem: the variables x are extended by one slack s_d >= 0 per finite
// side of each constraint (lower side first), row d is c_i(x)/σ_i + s_d >= l_i/σ_i (lower
// side) or c_i(x)/σ_i − s_d <= u_i/σ_i (upper side), and the objective is 10·Σ s_d, plus,
// with a non-zero regulator ρ of the termination test, ½ Σ w_k (x_k − x0_k)² + ½·2.22e-12·Σ s_d²
// with w_k = ρ·min(1, 1/(|x0_k| + 2.22e-12))². Every constraint evaluation offers (x, c(x)) to
// the termination test; once it accepts one, submitQuery answers false and the solver stops.
//
// Locks: the bounds lock (shared) before a quantity lock before the current-point lock, as
// in NLPAdapter; moving the point takes the point and every cache lock together.

#include "opt/nlp/FeasibilityLayer.h"

#include "opt/common/SharedMutex.h"

#include <memory>
#include <utility>
#include <vector>

namespace qx::opt {

class CSPTerminatorInterface;
class OptionsList;

class NLPfeasibilityAdapter : public FeasibilityLayer<NLPAdapterInterface> {
 public:
  // The adapter (constraints of it are used, never objectives), a feasibility tolerance
  // factor (<= 0 means 1) and the termination test, kept by the caller for the adapter's
  // lifetime. Throws InvalidProblem "Input adapter is feasible - what are you doing here?"
  // at a feasible point, "Unbounded constraint" for a row without bounds (with rescaling),
  // NaN_Inf_Problem "Construction failed" for an undefined start.
  NLPfeasibilityAdapter(std::shared_ptr<OptionsList> options, std::shared_ptr<AdapterInterface> underlying,
                        double tolerance, CSPTerminatorInterface* terminator);
  ~NLPfeasibilityAdapter() override;

  // Per slack: (constraint, side) with side +1 lower, −1 upper.
  const std::vector<std::pair<int, int>>& slacks() const { return slacks_; }
  const Eigen::VectorXd& constraintScales() const { return scales_; }
  bool feasiblePointFound() const;

  // ---- base, archive ----
  void flushQueries(StatusRecord& record) override;
  // The underlying answer, false as soon as the test accepted a point or a stop was asked.
  bool submitQuery(OptimizationManagerInterface* manager, ProblemArchiveInterface* archive, bool final) override;
  void setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument = 0) override;

  // ---- coordinates ----
  int dimension() override { return dimension_; }
  int originalDimension() override;
  VariableTypesPtr variablesTypes() override;
  EnumWrapper<IntegerRelaxationTypeEnum> integerRelaxationType() override;
  void setCurrentPoint(const Eigen::VectorXd& z, bool keepFrame, int32_t frameArgument = 0) override;

  // ---- constraints ----
  int constraintsNumber() override { return slackCount_; }
  ConstLinearityTypesPtr constraintsLinearity() override { return linearity_; }
  void evaluateConstraints(const Eigen::VectorXd& z, Eigen::VectorXd& out) override;
  ConstVectorPtr constraintsValues() override;
  bool hasConstraintsGradients() override;
  bool hasAnalyticConstraintsGradients() override;
  bool hasFramedConstraintsGradients() override;
  // No curvature model of the constraints: updates are declined, a reset changes nothing.
  bool hasConstraintHessian(int /*index*/) override { return false; }
  bool updateConstraintsHessians(const Eigen::VectorXd&, const GradientMatrix&, double) override { return false; }
  void resetConstraintsHessians() override {}

  // ---- chain ----
  // The underlying adapter's adoptState(*this).
  void pushStateDown() override;
  // x, the underlying constraint values and Jacobian from valid caches; f untouched.
  void exportState(Eigen::VectorXd& x, Eigen::VectorXd& f, GradientMatrix& objectivesGradients, Eigen::VectorXd& c,
                   GradientMatrix& constraintsGradients) override;
  void adoptState(AdapterInterface& other) override;
  void propagateFrameTrust() override {}
  bool tagCachedDesign(const Eigen::VectorXd&, const Eigen::VectorXd&, const Eigen::VectorXd&, const DesignTag&,
                       const DiffParameters&) override {
    return false;
  }
  bool tagCurrentDesign(const DesignTag&) override { return false; }

  // ---- adapter ----
  void resetEvaluationCounters() override;
  int constraintsEvaluationsCount() override;
  int constraintsGradientsEvaluationsCount() override;
  double numericalDiffStepSize() override;

  // ---- objective ----
  EnumWrapper<LinearityTypeEnum> objectiveLinearity() override { return objectiveLinearity_; }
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
  bool hasObjectiveHessian() override { return quadratic(); }
  bool objectiveHessianIsDense() override { return false; }
  bool objectiveHessianIsPositiveDefinite() override { return quadratic(); }
  ConstMatrixPtr objectiveHessian() override;
  ConstMatrixPtr objectiveInverseHessian() override;
  // With a linear objective the product sets the entries of the variables to 0 and scales
  // those of the slacks by 2.22e-12.
  void multiplyByObjectiveHessian(Eigen::VectorXd& v) override;
  void multiplyByObjectiveInverseHessian(Eigen::VectorXd& v) override;
  bool updateObjectiveHessian(const Eigen::VectorXd&, const Eigen::VectorXd&, double) override { return false; }
  void resetObjectiveHessian() override {}

 private:
  bool quadratic() const { return objectiveLinearity_ == ExternalUserProblemEnums::QUADRATIC; }
  // Values of the rows at z from the underlying values c at its x part; offers the point.
  void computeConstraints(const Eigen::VectorXd& z, Eigen::VectorXd& out);
  void computeJacobian(const Eigen::VectorXd& z, GradientMatrix& out, const DiffParameters& parameters) override;
  void recordPoint(const Eigen::VectorXd& z, const Eigen::VectorXd& c);
  void clearValidity();

  std::shared_ptr<AdapterInterface> underlying_;
  bool framed_ = false;
  double tolerance_ = 1.0;
  CSPTerminatorInterface* terminator_;
  double regulator_ = 0.0;
  bool found_ = false;
  bool stopped_ = false;
  Eigen::VectorXd start_;
  int dimension_ = 0;
  int underlyingDimension_ = 0;
  VariableTypesPtr types_;
  EnumWrapper<LinearityTypeEnum> objectiveLinearity_ = ExternalUserProblemEnums::LINEAR;
  bool objectiveValid_ = false;
  double objective_ = 0.0;
  bool gradientValid_ = false;
  VectorPtr gradient_;
  Eigen::VectorXd weights_;
  int underlyingConstraints_ = 0;
  int slackCount_ = 0;
  ConstLinearityTypesPtr linearity_;
  Eigen::VectorXd scales_;
  bool valuesValid_ = false;
  VectorPtr values_;
  std::vector<std::pair<int, int>> slacks_;
  std::vector<std::vector<int>> slackMap_;  // per constraint, its slacks
  mutable qx::opt::SharedMutex runMutex_;
};

}  // namespace qx::opt

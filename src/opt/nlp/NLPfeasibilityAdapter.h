#pragma once
// The feasibility problem of an adapter whose current point violates its constraints, as a
// single-objective problem: the variables x are extended by one slack s_d >= 0 per finite
// side of each constraint (lower side first), row d is c_i(x)/σ_i + s_d >= l_i/σ_i (lower
// side) or c_i(x)/σ_i − s_d <= u_i/σ_i (upper side), and the objective is 10·Σ s_d, plus,
// with a non-zero regulator ρ of the termination test, ½ Σ w_k (x_k − x0_k)² + ½·2.22e-12·Σ s_d²
// with w_k = ρ·min(1, 1/(|x0_k| + 2.22e-12))². Every constraint evaluation offers (x, c(x)) to
// the termination test; once it accepts one, submitQuery answers false and the solver stops.
// Uncertain constraints give scaled uncertainties of the rows; the rows' curvature is kept by
// SR1 approximations (dense up to "/Adapters/matrix_hessian_max_size" variables, limited
// memory above); archive entries of the underlying adapter come out in this form, with the
// slacks at the violations.
//
// Locks: the bounds lock (shared) before a quantity lock before the current-point lock, as
// in NLPAdapter; moving the point takes the point and every cache lock together.

#include "opt/nlp/ForwardingLayer.h"

#include "opt/common/SharedMutex.h"

#include <memory>
#include <utility>
#include <vector>

namespace qx::opt {

class CSPTerminatorInterface;
class OptionsList;

class NLPfeasibilityAdapter : public TranslatedArchiveLayer<FeasibilityLayer<NLPHessiansLayer>> {
 public:
  // The adapter (constraints of it are used, never objectives), a feasibility tolerance
  // factor (<= 0 means 1) and the termination test, kept by the caller for the adapter's
  // lifetime. Throws InvalidProblem "Input adapter is feasible - what are you doing here?"
  // at a feasible point, "Unbounded constraint" for a row without bounds (with rescaling),
  // NaN_Inf_Problem "Construction failed" for an undefined start. The slacks start at 0, or at
  // the violations (a start that holds the rows) where startFeasible is true or, with the
  // default, "/Adapters/FRP_initial_point_feasible" says so.
  NLPfeasibilityAdapter(std::shared_ptr<OptionsList> options, std::shared_ptr<AdapterInterface> underlying,
                        double tolerance, CSPTerminatorInterface* terminator, bool startFeasible = false);
  ~NLPfeasibilityAdapter() override;

  // Per slack: (constraint, side) with side +1 lower, −1 upper.
  const std::vector<std::pair<int, int>>& slacks() const { return slacks_; }
  const Eigen::VectorXd& constraintScales() const { return scales_; }
  bool feasiblePointFound() const;

  // ---- base, archive ----
  // Flushes the underlying adapter without pushing this state down.
  void flushQueries(StatusRecord& record) override;
  // The underlying answer, false as soon as the test accepted a point or a stop was asked.
  bool submitQuery(OptimizationManagerInterface* manager, ProblemArchiveInterface* archive, bool final) override;
  // The entry's objective value and, without uncertainties, its row values are taken while
  // the point is the entry's.
  void setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument = 0) override;
  // An entry of the underlying adapter (n coordinates, m constraint values) gets the slacks
  // at the violations of its scaled values, the row values and the objective there. False,
  // and the entry unchanged, for any other shape.
  bool adaptArchiveEntry(DesignArchiveEntry& entry) override;
  // Asks the underlying adapter about the point's first n coordinates.
  bool isInitialDesign(const Eigen::VectorXd& z) override;

  // ---- coordinates, framing ----
  int dimension() override { return dimension_; }
  VariableTypesPtr variablesTypes() override;
  void setCurrentPoint(const Eigen::VectorXd& z, bool keepFrame, int32_t frameArgument = 0) override;
  // With framed gradients the Jacobian and the objective gradient are dropped; otherwise
  // nothing happens (and a shrink answers false).
  void resetFrame(double trust, bool keepFrameData) override;
  bool shrinkFrameTrust() override;

  // ---- constraints ----
  int constraintsNumber() override { return slackCount_; }
  ConstLinearityTypesPtr constraintsLinearity() override { return linearity_; }
  void evaluateConstraints(const Eigen::VectorXd& z, Eigen::VectorXd& out) override;
  ConstVectorPtr constraintsValues() override;
  // The underlying uncertainties divided by the scales; they share the values' cache.
  void evaluateConstraintsUncertainties(const Eigen::VectorXd& z, Eigen::VectorXd& out) override;
  ConstVectorPtr constraintsUncertainties() override;

  // ---- chain ----
  // x, the underlying constraint values and Jacobian from valid caches; f untouched.
  void exportState(Eigen::VectorXd& x, Eigen::VectorXd& f, GradientMatrix& objectivesGradients, Eigen::VectorXd& c,
                   GradientMatrix& constraintsGradients) override;
  // A state of N coordinates not worse than the current design: the point (clamped), f,
  // the gradient row, and without uncertainties the row values, and the Jacobian.
  void adoptState(AdapterInterface& other) override;
  // Nothing is recorded.
  bool tagCachedDesign(const Eigen::VectorXd&, const Eigen::VectorXd&, const Eigen::VectorXd&, const DesignTag&,
                       const DiffParameters&) override {
    return true;
  }
  bool tagCurrentDesign(const DesignTag&) override { return true; }

  // ---- adapter ----
  // Drops the Jacobian when its gradients are not analytic.
  void setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients) override;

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
  // The objective's Hessian is known in closed form (diagonal), never approximated.
  bool hasObjectiveHessian() override { return quadratic(); }
  bool objectiveHessianIsExact() override { return true; }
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
  bool objectiveHessianIsLimitedMemory() override { return false; }

 protected:
  AdapterInterface& forwardedAdapter() override { return *underlying_; }

 private:
  bool quadratic() const { return objectiveLinearity_ == ExternalUserProblemEnums::QUADRATIC; }
  // Values of the rows at z from the underlying values c at its x part, and with a non-null
  // uncertainties their uncertainties; offers the point.
  void computeConstraints(const Eigen::VectorXd& z, Eigen::VectorXd& out, Eigen::VectorXd* uncertainties);
  void computeJacobian(const Eigen::VectorXd& z, GradientMatrix& out, const DiffParameters& parameters) override;
  void recordPoint(const Eigen::VectorXd& z, const Eigen::VectorXd& c);
  // The cached row values (or their uncertainties, refilled with them) at the current point.
  ConstVectorPtr valuesAtCurrentPoint(bool uncertainties);
  void clearValidity();
  void dropGradients();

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
  VectorPtr uncertainties_;  // null without uncertain constraints
  std::vector<std::pair<int, int>> slacks_;
  std::vector<std::vector<int>> slackMap_;  // per constraint, its slacks
  mutable qx::opt::SharedMutex runMutex_;
};

}  // namespace qx::opt

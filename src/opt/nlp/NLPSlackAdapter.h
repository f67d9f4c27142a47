#pragma once
// A problem with two-sided constraints cl <= c(x) <= cu presented with equality
// constraints only: every constraint whose bounds differ gets a slack variable s that
// carries the (scaled) bounds as its box and the constraint becomes c(x)/σ − s = 0; a
// constraint whose bounds coincide becomes c(x)/σ − e = 0 with e the midpoint of its scaled
// bounds. σ >= 1 reduces constraints whose value at the start is large (option
// "allow_slack_rescaling", to "slack_rescaling_maximal_value"). The objective is the
// underlying one and does not depend on the slacks. Points have N = n + (number of slacks)
// coordinates: the underlying's, then the slacks in constraint order; the underlying
// adapter is always handed a copy of the first n coordinates.
//
// Locks: as in NLPreplicaAdapter (a quantity lock before the current-point lock; moving the
// point takes the point and every cache lock together). Vectors handed out are never
// written again.

#include "opt/nlp/ForwardingLayer.h"
#include "opt/adapter/NLPAdapterInterface.h"

#include <memory>
#include <vector>

namespace qx::opt {

class OptionsList;

class NLPSlackAdapter : public ObjectiveForwardingLayer<NLPBoundsLayer> {
 public:
  // The underlying adapter's current point and values are the start. acceptOfferedState:
  // adoptState takes any offered state of the right size without comparing designs.
  // Throws NaN_Inf_Problem "Construction failed" when the start is not a valid state.
  NLPSlackAdapter(std::shared_ptr<OptionsList> options, std::shared_ptr<NLPAdapterInterface> underlying,
                  bool acceptOfferedState);
  ~NLPSlackAdapter() override;

  const std::shared_ptr<NLPAdapterInterface>& underlying() const { return underlying_; }
  int underlyingDimension() const { return underlyingDimension_; }
  const Eigen::VectorXd& constraintScales() const { return scales_; }
  // Per constraint: the index of its slack in the point (> 0), or −p for an equality whose
  // value is equalityValues()[p].
  const std::vector<int>& slackPositions() const { return slackPositions_; }
  const std::vector<double>& equalityValues() const { return equalityValues_; }

  // ---- base, archive ----
  void setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument = 0) override;
  bool isInitialDesign(const Eigen::VectorXd& x) override;

  // ---- coordinates, framing ----
  int dimension() override { return dimension_; }
  void setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument = 0) override;
  ConstVectorPtr currentPoint() override;
  void resetFrame(double trust, bool keepFrameData) override;
  bool shrinkFrameTrust() override;

  // ---- constraints: all equalities with zero bounds, all active ----
  int constraintsNumber() override { return constraintsCount_; }
  ConstVectorPtr constraintsLowerTolerances() override;
  ConstVectorPtr constraintsUpperTolerances() override;
  ConstVectorPtr constraintsLowerBounds() override;
  ConstVectorPtr constraintsUpperBounds() override;
  // Refused: Exception "Should not ask".
  VectorPtr mutableConstraintsLowerBounds() override;
  VectorPtr mutableConstraintsUpperBounds() override;
  ConstLinearityTypesPtr constraintsLinearity() override;
  void activeConstraints(const Eigen::VectorXd& c, ActiveSet& out, double tolerance) override;
  ConstActiveSetPtr currentActiveConstraints(double tolerance) override;
  // The bounds of these constraints cannot be regularized or fixed: nothing changes, and
  // the answer is true only without constraints.
  bool applyConstraintsRegulators(const Eigen::VectorXd& regulators) override;
  bool regulateConstraints(const Eigen::VectorXd& c, double minimal, double maximal) override;
  bool reduceConstraintsRegulators() override;
  double constraintRegulator(int index) override;
  double maximalConstraintRegulator() override;
  void removeConstraintsRegulators() override;
  bool fixActiveConstraints(double width, double tolerance) override;
  bool hasSavedConstraintsBounds() override;
  void restoreConstraintsBounds() override;
  void evaluateConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out) override;
  ConstVectorPtr constraintsValues() override;
  void evaluateConstraintsUncertainties(const Eigen::VectorXd& x, Eigen::VectorXd& out) override;
  ConstVectorPtr constraintsUncertainties() override;
  void evaluateConstraintsGradients(const Eigen::VectorXd& x, GradientMatrix& out,
                                    const DiffParameters& parameters) override;
  ConstGradientPtr constraintsGradients() override;

  // ---- chain (pushStateDown: the underlying's adoptState(*this), in its own terms) ----
  // The state in the underlying's terms: the first n coordinates, [f], the gradient row
  // of n entries, c_j = σ_j (c̃_j + s_j) (or + e_j) and the Jacobian rows times σ_j without
  // the slack columns; parts whose cache is not valid are left as given.
  void exportState(Eigen::VectorXd& x, Eigen::VectorXd& f, GradientMatrix& objectivesGradients, Eigen::VectorXd& c,
                   GradientMatrix& constraintsGradients) override;
  // Takes the other adapter's state of N coordinates (compared with the current design
  // unless offered states are accepted).
  void adoptState(AdapterInterface& other) override;
  // The design in the underlying's terms (first n coordinates, constraint values back in
  // its scale) goes to its tagCachedDesign.
  bool tagCachedDesign(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& c,
                       const DesignTag& tag, const DiffParameters& parameters) override;
  bool tagCurrentDesign(const DesignTag& tag) override;

  // ---- adapter ----
  void setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients) override;
  // Empty factors become ones (N, and 1); the underlying's n coordinate factors overwrite
  // the first n, the slack factors keep theirs.
  void collectScaleFactors(Eigen::VectorXd& coordinateFactors, Eigen::VectorXd& functionFactors) override;

  // ---- objective (the underlying's; 0 in the slack coordinates of the gradient) ----
  EnumWrapper<LinearityTypeEnum> objectiveLinearity() override { return objectiveLinearity_; }
  double objectiveTolerance() override { return objectiveTolerance_; }
  double objectiveValue(const Eigen::VectorXd& x) override;
  double currentObjectiveValue() override;
  double objectiveUncertainty(const Eigen::VectorXd& x) override;
  double currentObjectiveUncertainty() override;
  void evaluateObjectiveGradient(const Eigen::VectorXd& x, Eigen::VectorXd& out,
                                 const DiffParameters& parameters) override;
  ConstVectorPtr objectiveGradient() override;
  // With constraints the underlying's preconditioner does not fit: false.
  bool firstSolverHook(Eigen::VectorXd& v, ConstActiveSetPtr activeBounds) override;
  bool secondSolverHook(Eigen::MatrixXd& directions, ConstActiveSetPtr activeBounds) override;

  // c̃ from underlying values c at a point whose slacks are s (c scaled, then s or e taken
  // away); the reverse; the slacks of scaled values clamped into their bounds.
  void toSlackValues(const Eigen::VectorXd& point, Eigen::VectorXd& c) const;
  void toUnderlyingValues(const Eigen::VectorXd& point, Eigen::VectorXd& c) const;

 protected:
  NLPAdapterInterface& forwardedSource() override { return *underlying_; }

 private:
  Eigen::VectorXd head(const Eigen::VectorXd& x) const;
  void clearCaches();
  void dropGradientCaches();
  // The Jacobian of c̃ at x from the underlying's.
  void jacobianAt(const Eigen::VectorXd& x, GradientMatrix& out, const DiffParameters& parameters);
  void valuesAt(const Eigen::VectorXd& x, Eigen::VectorXd& values, Eigen::VectorXd* uncertainties);

  std::shared_ptr<NLPAdapterInterface> underlying_;
  bool acceptOfferedState_ = false;
  bool framedDerivatives_ = false;
  int dimension_ = 0;
  int underlyingDimension_ = 0;
  VectorPtr currentPoint_;
  int constraintsCount_ = 0;
  ConstVectorPtr constraintsLowerTolerances_;
  ConstVectorPtr constraintsUpperTolerances_;
  Eigen::VectorXd scales_;
  std::vector<int> slackPositions_;
  std::vector<double> equalityValues_;
  ConstVectorPtr zeroBounds_;
  ConstLinearityTypesPtr constraintsLinearity_;
  std::shared_ptr<ActiveSet> activeConstraints_;
  bool constraintValuesValid_ = false;
  VectorPtr constraintValues_;
  VectorPtr constraintUncertainties_;
  bool constraintGradientsValid_ = false;
  std::shared_ptr<GradientMatrix> constraintGradients_;
  EnumWrapper<LinearityTypeEnum> objectiveLinearity_;
  double objectiveTolerance_ = 0.0;
  bool objectiveValueValid_ = false;
  double objectiveValue_;
  bool objectiveUncertaintyValid_ = false;
  double objectiveUncertainty_ = 0.0;
  bool objectiveGradientValid_ = false;
  VectorPtr objectiveGradient_;
};

}  // namespace qx::opt

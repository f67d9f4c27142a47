#pragma once
// A stand-in for another single-objective adapter (the source) while a nested solve works
// on a sub-problem of the same shape: the same variables, bounds, objective, constraints
// and derivatives, but a current point, cached values, bound copies, frame and quasi-Newton
// Hessian approximations of its own. Evaluations go to the source's evaluate-at-a-point
// operations with the replica's point (the source's current point never moves), so several
// replicas can work over one source at once; the archive, counters and reporting stay the
// source's. pushStateDown hands the replica's final design to the source (its adoptState,
// which takes it only when it is not worse).
//
// Locks: as in NLPAdapter: the bounds lock (shared) first where it is taken, then a
// quantity lock, then the current-point lock; moving the point takes the point and the
// quantity locks together. The source is called with the quantity lock held and must not
// call back into the replica. Vectors handed out are never written again (copy on write).

#include "opt/nlp/ForwardingLayer.h"
#include "opt/adapter/NLPAdapterInterface.h"

#include <memory>

namespace qx::opt {

class OptionsList;

class NLPreplicaAdapter : public ObjectiveForwardingLayer<NLPRowBoundsLayer> {
 public:
  // An empty start point starts where the source stands, with the source's current
  // objective and constraint values; a given one is taken unclamped until the first move.
  NLPreplicaAdapter(std::shared_ptr<OptionsList> options, std::shared_ptr<NLPAdapterInterface> source,
                    const Eigen::VectorXd& startPoint = Eigen::VectorXd());
  ~NLPreplicaAdapter() override;

  const std::shared_ptr<NLPAdapterInterface>& source() const { return source_; }
  bool framedDerivatives() const { return framedDerivatives_; }

  // ---- base, archive (the source's; flushQueries hands the replica's design to it first) ----
  void setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument = 0) override;
  bool archiveEntry(DesignArchiveEntry& out, int index) override;
  bool selectArchiveEntries(DesignArchiveEntry& out, std::shared_ptr<DesignArchiveSelectorInterface> selector) override;
  void visitArchive(std::shared_ptr<DesignArchiveVisitorInterface> visitor) override;
  std::shared_ptr<LightDesignArchive> optimalArchiveEntry(const Eigen::VectorXd* selection, double tolerance) override;
  std::shared_ptr<LightDesignArchive> defaultOptimalArchiveEntry() override;

  // ---- coordinates, framing ----
  int dimension() override { return dimension_; }
  void setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument = 0) override;
  ConstVectorPtr currentPoint() override;
  // Only with framed derivatives (which then drop the gradient caches); otherwise nothing.
  void resetFrame(double trust, bool keepFrameData) override;
  // False without framed derivatives, although the trust shrank.
  bool shrinkFrameTrust() override;

  // ---- constraints ----
  int constraintsNumber() override { return constraintsCount_; }
  ConstVectorPtr constraintsLowerTolerances() override;
  ConstVectorPtr constraintsUpperTolerances() override;
  bool constraintsAvailable() override { return true; }
  void evaluateConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out) override;
  ConstVectorPtr constraintsValues() override;
  void evaluateConstraintsUncertainties(const Eigen::VectorXd& x, Eigen::VectorXd& out) override;
  ConstVectorPtr constraintsUncertainties() override;
  void evaluateConstraintsGradients(const Eigen::VectorXd& x, GradientMatrix& out,
                                    const DiffParameters& parameters) override;
  ConstGradientPtr constraintsGradients() override;

  // ---- chain (pushStateDown: the source's adoptState(*this)) ----
  // The current point always; the objective value, the gradient (a 1 × n row), the
  // constraint values and gradients only from valid caches (other outputs left as given).
  void exportState(Eigen::VectorXd& x, Eigen::VectorXd& f, GradientMatrix& objectivesGradients, Eigen::VectorXd& c,
                   GradientMatrix& constraintsGradients) override;
  // Takes the other adapter's exported design when it has n coordinates and is not worse
  // than the current one: the point (clamped), and the values and gradients that fit.
  void adoptState(AdapterInterface& other) override;
  bool tagCachedDesign(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& c,
                       const DesignTag& tag, const DiffParameters& parameters) override;
  bool tagCurrentDesign(const DesignTag& tag) override;

  // ---- adapter ----
  void setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients) override;
  // Empty factors become ones (n, and 1), then the source's factors.
  void collectScaleFactors(Eigen::VectorXd& coordinateFactors, Eigen::VectorXd& functionFactors) override;

  // ---- objective ----
  EnumWrapper<LinearityTypeEnum> objectiveLinearity() override { return objectiveLinearity_; }
  double objectiveTolerance() override;
  double objectiveValue(const Eigen::VectorXd& x) override;
  double currentObjectiveValue() override;
  double objectiveUncertainty(const Eigen::VectorXd& x) override;
  double currentObjectiveUncertainty() override;
  void evaluateObjectiveGradient(const Eigen::VectorXd& x, Eigen::VectorXd& out,
                                 const DiffParameters& parameters) override;
  ConstVectorPtr objectiveGradient() override;
  bool firstSolverHook(Eigen::VectorXd& v, ConstActiveSetPtr activeBounds) override;
  bool secondSolverHook(Eigen::MatrixXd& directions, ConstActiveSetPtr activeBounds) override;

 protected:
  NLPAdapterInterface& forwardedSource() override { return *source_; }

 private:
  void clearCaches();
  void dropGradientCaches();

  std::shared_ptr<NLPAdapterInterface> source_;
  bool framedDerivatives_ = false;
  int dimension_ = 0;
  VectorPtr currentPoint_;
  EnumWrapper<LinearityTypeEnum> objectiveLinearity_;
  bool objectiveValueValid_ = false;
  double objectiveValue_;
  bool objectiveUncertaintyValid_ = false;
  double objectiveUncertainty_ = 0.0;
  bool objectiveGradientValid_ = false;
  VectorPtr objectiveGradient_;
  int constraintsCount_ = 0;
  ConstVectorPtr constraintsLowerTolerances_;
  ConstVectorPtr constraintsUpperTolerances_;
  bool constraintValuesValid_ = false;
  VectorPtr constraintValues_;
  bool constraintUncertaintiesValid_ = false;
  VectorPtr constraintUncertainties_;
  bool constraintGradientsValid_ = false;
  std::shared_ptr<GradientMatrix> constraintGradients_;
};

}  // namespace qx::opt

#pragma once
// A constrained problem seen as an unconstrained multi-objective one whose m objectives
// measure the violations of its m constraints. Constraint i, with bounds l_i ≤ c_i ≤ u_i and
// scale s_i ≥ 1, has scaled bounds L_i = l_i/s_i, U_i = u_i/s_i; when they differ it owns a
// slack z_i boxed in [L_i, U_i] (an extra coordinate after the n design variables) and its
// target is t_i = z_i, otherwise t_i = (L_i + U_i)/2. With the residual r_i = c_i(x)/s_i − t_i
// the objective is F_i = r_i²/(2ζ), ζ the violation scale ("zeta"). Every point where all
// objectives vanish is feasible, so a search on this adapter looks for a feasible point.
//
// Every computation of objective values (not one served from the cache) is also a probe:
// its constraint values go to the termination test, a test that accepts ends the search,
// and the first feasible point is recorded. submitQuery answers false once the user layer
// asked to stop, once the test accepted a point, or, without a test, once a feasible point
// was met.
//
// Locks: the bounds lock (shared) before the point lock and the two cache locks (objective
// values: the constraint-values lock of the chain; objective gradients: the constraint-
// gradients lock), which moving the point takes together; a refresh holds its cache lock
// upgradeable, then the point lock shared. ζ is read under the objectives lock; setZeta takes
// it with both cache locks. The run lock guards the run flags and the recorded point only
// and is never held across a call to the underlying adapter.

#include "opt/adapter/HessianUpdaterInterface.h"
#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/nlp/ForwardingLayer.h"

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace qx::opt {

class CSPTerminatorInterface;
class OptionsList;

class MOPfeasibilityAdapter : public ForwardingLayer<MOPAdapterInterface> {
 public:
  // zeta: the violation scale (its magnitude, at least 2⁻²³); terminator: may be null, kept
  // alive by the caller; activityTolerance: the factor of the feasibility and activity
  // tests (≤ 0 means 1). Throws InvalidProblem "MOPfeasibilityAdapter requires non-zero
  // number of constraints", "MOPfeasibilityAdapter requires non-empty active constraints"
  // (nothing active or violated at the start) and "Unbounded constraint" (with
  // "/Adapters/allow_feasibility_rescaling", an inactive row without bounds);
  // NaN_Inf_Problem "Construction failed" for an undefined start.
  MOPfeasibilityAdapter(std::shared_ptr<OptionsList> options, std::shared_ptr<MOPAdapterInterface> underlying,
                        double zeta, CSPTerminatorInterface* terminator, double activityTolerance);
  ~MOPfeasibilityAdapter() override;

  double zeta() const;
  // ζ' = max(|z|, 2⁻²³); a different ζ' rescales the objective tolerances by ζ/ζ', drops the
  // value and gradient caches and resets the Hessian approximations.
  void setZeta(double z);
  // The first feasible point met (n + k coordinates) unless the termination test ended the
  // search; false, and x untouched, otherwise.
  bool firstFeasiblePoint(Eigen::VectorXd& x) const;
  bool feasibleFound() const;
  const Eigen::VectorXd& constraintScales() const { return scales_; }
  // Per constraint the coordinate of its slack, −1 for an equality.
  const std::vector<int32_t>& slackIndex() const { return slackIndex_; }

  // ---- base, archive ----
  // Flushes the underlying adapter without pushing this state down.
  void flushQueries(StatusRecord& record) override;
  bool submitQuery(OptimizationManagerInterface* manager, ProblemArchiveInterface* archive, bool final) override;
  // The entry's point only, frame kept.
  void setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument = 0) override;
  // The number of usable underlying entries, and per objective the entry that violates its
  // constraint least (its anchor).
  int archiveSize() override;
  bool archiveEntry(DesignArchiveEntry& out, int index) override;
  bool selectArchiveEntries(DesignArchiveEntry& out, std::shared_ptr<DesignArchiveSelectorInterface> selector) override;
  void visitArchive(std::shared_ptr<DesignArchiveVisitorInterface> visitor) override;
  std::shared_ptr<LightDesignArchive> optimalArchiveEntry(const Eigen::VectorXd* selection, double tolerance) override;
  std::shared_ptr<LightDesignArchive> defaultOptimalArchiveEntry() override;
  // An underlying entry (n coordinates, m constraint values) in this adapter's terms: the
  // slacks at the projections of the scaled values, f = ½ r² (unscaled by ζ), no constraint
  // values. False, and the entry unchanged, for any other shape.
  bool adaptArchiveEntry(DesignArchiveEntry& entry) override;
  bool isInitialDesign(const Eigen::VectorXd& x) override;

  // ---- coordinates, framing ----
  int dimension() override { return dimension_; }
  VariableTypesPtr variablesTypes() override;
  VectorPtr lowerBounds() override;
  VectorPtr upperBounds() override;
  ConstVectorPtr variablesResolution() override;
  ConstVectorPtr variablesTolerance() override;
  void setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument = 0) override;
  ConstVectorPtr currentPoint() override;
  void resetFrame(double trust, bool keepFrameData) override;
  bool shrinkFrameTrust() override;

  // ---- chain ----
  // The first n coordinates of the current point; nothing else.
  void exportState(Eigen::VectorXd& x, Eigen::VectorXd& f, GradientMatrix& objectivesGradients, Eigen::VectorXd& c,
                   GradientMatrix& constraintsGradients) override;
  // The other adapter's point when it has n + k coordinates (clamped; caches dropped).
  void adoptState(AdapterInterface& other) override;
  bool tagCachedDesign(const Eigen::VectorXd&, const Eigen::VectorXd&, const Eigen::VectorXd&, const DesignTag&,
                       const DiffParameters&) override {
    return true;
  }
  bool tagCurrentDesign(const DesignTag&) override { return true; }

  // ---- adapter ----
  void setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients) override;

  // ---- objectives ----
  int objectivesNumber() override { return constraintsCount_; }
  ConstLinearityTypesPtr objectivesLinearity() override;
  ConstVectorPtr objectivesTolerances() override;
  bool hasObjectivesUncertainties() override;
  bool areObjectivesSmooth() override;
  bool hasObjectivesGradients() override;
  bool hasAnalyticObjectivesGradients() override;
  bool hasFramedObjectivesGradients() override;
  void evaluateObjectives(const Eigen::VectorXd& y, Eigen::VectorXd& out) override;
  ConstVectorPtr objectivesValues() override;
  void evaluateObjectivesUncertainties(const Eigen::VectorXd& y, Eigen::VectorXd& out) override;
  ConstVectorPtr objectivesUncertainties() override;
  void evaluateObjectivesGradients(const Eigen::VectorXd& y, GradientMatrix& out,
                                   const DiffParameters& parameters) override;
  ConstGradientPtr objectivesGradients() override;
  int objectivesEvaluationsCount() override { return -1; }
  int objectivesGradientsEvaluationsCount() override { return -1; }
  bool hasObjectiveHessian(int index) override;
  bool objectiveHessianIsDense(int index) override;
  bool objectiveHessianIsPositiveDefinite(int index) override;
  ConstMatrixPtr objectiveHessian(int index) override;
  ConstMatrixPtr objectiveInverseHessian(int index) override;
  void multiplyByObjectiveHessian(Eigen::VectorXd& v, int index) override;
  void multiplyByObjectiveInverseHessian(Eigen::VectorXd& v, int index) override;
  bool updateObjectivesHessians(const Eigen::VectorXd& step, const GradientMatrix& changes, double scale) override;
  void resetObjectivesHessians() override;
  bool objectiveHessianIsLimitedMemory() override;

 protected:
  AdapterInterface& forwardedAdapter() override { return *underlying_; }

 private:
  // F (and its uncertainties when w is not empty) at y; at the current point the residuals
  // are kept. Probes the termination test and the feasibility of the point.
  void computeViolations(const Eigen::VectorXd& y, Eigen::VectorXd& v, Eigen::VectorXd& w, bool atCurrentPoint);
  void computeViolationsGradients(const Eigen::VectorXd& y, GradientMatrix& out, const DiffParameters& parameters,
                                  bool atCurrentPoint);
  // The constraint values c at y offered to the test and the feasibility check, then turned
  // into residuals.
  void probeAndResiduals(const Eigen::VectorXd& y, Eigen::VectorXd& c);
  // The objective value and uncertainty caches refreshed at the current point; the values
  // lock is held unique by the caller.
  void refreshValues(bool withUncertainties);
  void dropGradients();
  Eigen::VectorXd designPart(const Eigen::VectorXd& y) const { return y.head(underlyingDimension_); }

  std::shared_ptr<MOPAdapterInterface> underlying_;
  double zeta_ = 1.0;
  double activityTolerance_ = 1.0;
  CSPTerminatorInterface* terminator_;
  bool stopRequested_ = false;
  bool interrupted_ = false;
  bool feasibleFound_ = false;
  Eigen::VectorXd firstFeasibleDesign_;
  int dimension_ = 0;
  int underlyingDimension_ = 0;
  VectorPtr point_;
  VariableTypesPtr types_;
  VectorPtr lower_;
  VectorPtr upper_;
  ConstVectorPtr resolution_;
  ConstVectorPtr variablesTolerance_;
  int constraintsCount_ = 0;
  ConstLinearityTypesPtr linearity_;
  bool valuesValid_ = false;
  VectorPtr values_;
  VectorPtr uncertainties_;
  Eigen::VectorXd residuals_;
  bool gradientsValid_ = false;
  std::shared_ptr<GradientMatrix> gradients_;
  std::shared_ptr<HessianUpdaterInterface> hessians_;
  VectorPtr tolerances_;
  Eigen::VectorXd scaledLower_;
  Eigen::VectorXd scaledUpper_;
  Eigen::VectorXd scales_;
  std::vector<int32_t> slackIndex_;
  bool framed_ = false;
  mutable std::shared_mutex runMutex_;
};

// Gathers, over the underlying archive of a feasibility adapter, per objective the first
// entry with the smallest value (its anchor): entries are rewritten by the adapter first and
// those it refuses are skipped. Anchors no finite value reached keep an empty point and
// objective values kOptimizerInfinity.
class ArchiveAnchorVisitor : public DesignArchiveVisitorInterface {
 public:
  explicit ArchiveAnchorVisitor(MOPfeasibilityAdapter* adapter) : adapter(adapter) {}
  ~ArchiveAnchorVisitor() override;
  using DesignArchiveVisitorInterface::visit;
  void visit(const DesignArchiveEntry& entry) override;
  virtual int64_t visitedCount() const { return visited; }
  // A copy of anchor i; false, and out untouched, past the last anchor.
  virtual bool anchor(DesignArchiveEntry& out, int i) const;

 private:
  MOPfeasibilityAdapter* adapter;
  int64_t visited = 0;
  std::vector<DesignArchiveEntry> anchors;
};

}  // namespace qx::opt

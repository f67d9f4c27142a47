#pragma once
// The standard single-objective adapter: it shows a multi-objective adapter (in practice the
// MOPAdapter at the bottom of a solver chain) to a local solver as one objective, the
// weighted sum F = Σ w_i f_i of the underlying objectives with w_i = |coefficient_i|, with the
// underlying constraints. It keeps its own current point, caches at that point the
// per-objective values and uncertainties, the objective gradient with the objectives'
// Jacobian, and the constraint values, uncertainties and gradients, and drops them when the
// point moves (or, for gradients, when the frame or the scheme changes). Evaluations at
// other points go to the underlying adapter, through the optional design archive, so that a
// design is evaluated once. It owns one quasi-Newton updater for F and one for all
// constraints: dense BFGS / SR1 up to "/Adapters/matrix_hessian_max_size" variables,
// limited-memory BFGS / SR1 with "/Adapters/hessian_memory_length" pairs above.
//
// The underlying adapter learns this adapter's point only through state exchange
// (pushStateDown, also done by flushQueries).
//
// Locks: the bounds lock (shared) is taken first where it is taken; then a quantity lock
// (objective values, objective gradient, constraint values, constraint gradients), then the
// current-point lock. setCurrentPoint and adoptState take the current-point lock and the
// four quantity locks together with deadlock avoidance; exportState takes the four quantity
// locks and then the current-point lock, all shared. A getter holds its quantity lock
// upgradeable and upgrades to fill it; the underlying adapter evaluates while the lock is
// held. Vectors and matrices handed out are never written again (copy on write).

#include "opt/nlp/ForwardingLayer.h"
#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/adapter/MOPAdapterInterface.h"

#include <memory>

namespace qx::opt {

class OptionsList;

class NLPAdapter : public TranslatedArchiveLayer<NLPRowBoundsLayer> {
 public:
  // coefficients: one per objective of the underlying adapter (solvers pass {1.0}); archive
  // may be null. Throws Exception "NLP adapter does not support CSP!" for an adapter
  // without objectives, InvalidProblem "Illegal scalarization coefficients" for a wrong
  // count and NaN_Inf_Problem "Construction failed" when the starting design is not
  // defined (InvalidProblem "NLP adapter needs an underlying adapter" without one). On
  // return the values at the current point are cached.
  NLPAdapter(std::shared_ptr<OptionsList> options, std::shared_ptr<MOPAdapterInterface> underlying,
             const Eigen::VectorXd& coefficients, std::shared_ptr<LightDesignArchive> archive = nullptr);
  ~NLPAdapter() override;

  const Eigen::VectorXd& weights() const { return weights_; }
  bool zeroWeights() const { return zeroWeights_; }
  bool framedGradientsInUse() const { return framedGradientsInUse_; }
  const std::shared_ptr<MOPAdapterInterface>& underlying() const { return underlying_; }
  const std::shared_ptr<LightDesignArchive>& archive() const { return archive_; }
  const std::shared_ptr<const OptionsList>& options() const { return options_; }

  // ---- base, archive ----
  void setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument = 0) override;
  // A record of the underlying adapter (d coordinates, one value per underlying objective,
  // m constraint values) gets the single objective value F; any other record is left and
  // refused.
  bool adaptArchiveEntry(DesignArchiveEntry& entry) override;

  // ---- coordinates, framing ----
  int dimension() override { return dimension_; }
  void setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument = 0) override;
  ConstVectorPtr currentPoint() override;
  void resetFrame(double trust, bool keepFrameData) override;
  bool shrinkFrameTrust() override;

  // ---- constraints ----
  int constraintsNumber() override { return constraintsCount_; }
  ConstVectorPtr constraintsLowerTolerances() override;
  ConstVectorPtr constraintsUpperTolerances() override;
  bool constraintsAvailable() override { return true; }
  void evaluateConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out) override;
  ConstVectorPtr constraintsValues() override;
  bool hasConstraintsUncertainties() override;
  void evaluateConstraintsUncertainties(const Eigen::VectorXd& x, Eigen::VectorXd& out) override;
  ConstVectorPtr constraintsUncertainties() override;
  void evaluateConstraintsGradients(const Eigen::VectorXd& x, GradientMatrix& out,
                                    const DiffParameters& parameters) override;
  ConstGradientPtr constraintsGradients() override;
  bool constraintHessianIsExact() override { return false; }

  // ---- chain ----
  // The current point always; the per-objective values, the objectives' Jacobian, the
  // constraint values and gradients only from valid caches (other outputs left as given).
  void exportState(Eigen::VectorXd& x, Eigen::VectorXd& f, GradientMatrix& objectivesGradients, Eigen::VectorXd& c,
                   GradientMatrix& constraintsGradients) override;
  // Takes the source's exported design when it has d coordinates and is not worse than
  // the current one: the point (clamped, frame untouched), the constraint values and
  // gradients when they fit; every other cache is dropped.
  void adoptState(AdapterInterface& source) override;
  // The underlying adapter's tagCachedDesign with the per-objective values at x (the
  // caller's f is not used).
  bool tagCachedDesign(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& c,
                       const DesignTag& tag, const DiffParameters& parameters) override;
  bool tagCurrentDesign(const DesignTag& tag) override;

  // ---- adapter ----
  void setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients) override;
  // The underlying variable scales; the objective scale n / Σ (w_i / s_i) times the given one.
  void collectScaleFactors(Eigen::VectorXd& coordinateFactors, Eigen::VectorXd& functionFactors) override;

  // ---- objective ----
  EnumWrapper<LinearityTypeEnum> objectiveLinearity() override { return objectiveLinearity_; }
  // sqrt(Σ (w_i t_i)²) / sqrt(n) of the underlying tolerances t.
  double objectiveTolerance() override;
  bool objectiveIsUncertain() override;
  bool objectiveIsSmooth() override;
  bool hasObjectiveGradient() override;
  bool hasAnalyticObjectiveGradient() override;
  bool hasFramedObjectiveGradient() override;
  double objectiveValue(const Eigen::VectorXd& x) override;
  double currentObjectiveValue() override;
  // sqrt(Σ (w_i u_i)²) of the underlying uncertainties.
  double objectiveUncertainty(const Eigen::VectorXd& x) override;
  double currentObjectiveUncertainty() override;
  void evaluateObjectiveGradient(const Eigen::VectorXd& x, Eigen::VectorXd& out,
                                 const DiffParameters& parameters) override;
  ConstVectorPtr objectiveGradient() override;
  int objectiveEvaluationsCount() override;
  int objectiveGradientEvaluationsCount() override;
  bool objectiveHessianIsExact() override { return false; }

 protected:
  AdapterInterface& forwardedAdapter() override { return *underlying_; }

 private:
  // The n per-objective values (the m constraint values) at x, through the archive when
  // there is one: a stored design at exactly x answers without evaluation; a new design
  // with finite values is offered to the archive while it is not full.
  void computeObjectives(const Eigen::VectorXd& x, Eigen::VectorXd& out);
  void computeConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out);
  void computeThroughArchive(bool objectives, const Eigen::VectorXd& x, Eigen::VectorXd& out);
  double weighted(const Eigen::VectorXd& values) const;
  double weightedUncertainty(const Eigen::VectorXd& uncertainties) const;
  // Marks every cache not valid; the caller holds the five locks.
  void clearCaches();
  void dropGradientCaches();

  std::shared_ptr<const OptionsList> options_;
  std::shared_ptr<MOPAdapterInterface> underlying_;
  bool framedGradientsInUse_ = false;
  Eigen::VectorXd weights_;
  bool zeroWeights_ = false;
  std::shared_ptr<LightDesignArchive> archive_;
  int dimension_ = 0;
  int objectivesCount_ = 0;
  VectorPtr currentPoint_;
  EnumWrapper<LinearityTypeEnum> objectiveLinearity_;
  bool objectiveValuesValid_ = false;
  Eigen::VectorXd objectiveValues_;
  bool objectiveUncertaintiesValid_ = false;
  Eigen::VectorXd objectiveUncertainties_;
  bool objectiveGradientValid_ = false;
  VectorPtr objectiveGradient_;
  bool objectivesJacobianValid_ = false;
  GradientMatrix objectivesJacobian_;
  int constraintsCount_ = 0;
  bool constraintValuesValid_ = false;
  VectorPtr constraintValues_;
  bool constraintUncertaintiesValid_ = false;
  VectorPtr constraintUncertainties_;
  bool constraintGradientsValid_ = false;
  std::shared_ptr<GradientMatrix> constraintGradients_;
};

}  // namespace qx::opt

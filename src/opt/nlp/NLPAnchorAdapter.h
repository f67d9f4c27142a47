#pragma once
// The single-objective problems of an anchor search over a multi-objective adapter U: a
// lexicographic descent towards one extreme point of the Pareto front. At level 0 the
// objective is F[a] under U's constraints; each addReductionLevel turns the objective just
// minimized into a constraint bounded above by its value at the current point and moves to
// the next objective, F[(a + L) mod m] at level L. The constraints are U's k constraints
// (with the bounds U has without its regularization, which U keeps) followed by the L
// objective constraints.
//
// It keeps its own current point and caches there all m objective values, the m objective
// gradients and the constraint values and gradients, dropped when the point moves (the
// gradients also when the frame or the scheme changes); the objective constraints at the
// current point cost no further evaluation. Evaluations of U at other points go through the
// optional design archive. It owns one quasi-Newton updater for the objective and one for
// the constraints (rebuilt at every level). State goes back to U in U's terms: all m
// objectives and U's k constraints.
//
// Locks as in the NLP adapter (NLPAdapter.h); addReductionLevel holds every lock for writing
// for its whole run, and vectors handed out before stay unchanged (copy on write).

#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/common/Logger.h"
#include "opt/nlp/NLPBoundsLayer.h"

#include <atomic>
#include <memory>

namespace qx::opt {

class OptionsList;

class NLPAnchorAdapter : public NLPRowBoundsLayer {
 public:
  // archive may be null. Exception "For CSP anchor search makes no sense!" without
  // objectives, "Illegal archive on input" for an archive of another dimension, "Illegal
  // anchor objective index" for a outside [0, m).
  NLPAnchorAdapter(std::shared_ptr<OptionsList> options, std::shared_ptr<MOPAdapterInterface> underlying, int anchor,
                   std::shared_ptr<LightDesignArchive> archive = nullptr);
  ~NLPAnchorAdapter() override;

  // Bounds the current objective by its value at the current point and minimizes the next
  // one; false (nothing changed) when no objective is left.
  bool addReductionLevel();
  int reductionLevel() const { return level_; }
  int currentObjectiveIndex() const { return objectiveIndex_; }

  // ---- base, archive (the adapter shows no archive of its own) ----
  void flushQueries(StatusRecord& record) override;
  bool submitQuery(OptimizationManagerInterface* manager, ProblemArchiveInterface* archive, bool final) override;
  // The point (frame kept), then the entry's constraint values when it has k + L of them
  // and the cache is not valid; its objective values are not taken.
  void setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument = 0) override;

  // ---- coordinates, framing ----
  int dimension() override { return dimension_; }
  int originalDimension() override { return underlying_->originalDimension(); }
  EnumWrapper<IntegerRelaxationTypeEnum> integerRelaxationType() override {
    return underlying_->integerRelaxationType();
  }
  // The frame follows the point only at level 0.
  void setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument = 0) override;
  ConstVectorPtr currentPoint() override;
  void shiftFrame(const Eigen::VectorXd& x, bool updateEigenSystem, int32_t frameArgument = 0) override;
  void resetFrame(double trust, bool keepFrameData) override;
  bool shrinkFrameTrust() override;

  // ---- constraints: U's k, then the L objective constraints ----
  int constraintsNumber() override;
  ConstVectorPtr constraintsLowerTolerances() override;
  ConstVectorPtr constraintsUpperTolerances() override;
  bool areConstraintsSmooth() override;
  void evaluateConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out) override;
  ConstVectorPtr constraintsValues() override;
  bool hasConstraintsUncertainties() override;
  // Zeros.
  void evaluateConstraintsUncertainties(const Eigen::VectorXd& x, Eigen::VectorXd& out) override;
  ConstVectorPtr constraintsUncertainties() override;
  bool hasConstraintsGradients() override;
  bool hasAnalyticConstraintsGradients() override;
  bool hasFramedConstraintsGradients() override;
  void evaluateConstraintsGradients(const Eigen::VectorXd& x, GradientMatrix& out,
                                    const DiffParameters& parameters) override;
  ConstGradientPtr constraintsGradients() override;

  // ---- chain ----
  void pushStateDown() override { underlying_->adoptState(*this); }
  // The point always; from valid caches all m objective values and gradients, and the
  // values and gradients of U's k constraints.
  void exportState(Eigen::VectorXd& x, Eigen::VectorXd& f, GradientMatrix& objectivesGradients, Eigen::VectorXd& c,
                   GradientMatrix& constraintsGradients) override;
  // Takes the source's point when it is not worse (caches dropped), and its constraint
  // values and gradients when they have k + L rows.
  void adoptState(AdapterInterface& source) override;
  void propagateFrameTrust() override { underlying_->inheritFrameTrust(*this); }
  // U's tagCachedDesign with all m objective values at x and U's k constraint values.
  bool tagCachedDesign(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& c,
                       const DesignTag& tag, const DiffParameters& parameters) override;
  bool tagCurrentDesign(const DesignTag& tag) override;

  // ---- adapter ----
  void resetEvaluationCounters() override { underlying_->resetEvaluationCounters(); }
  int constraintsEvaluationsCount() override { return underlying_->constraintsEvaluationsCount(); }
  int constraintsGradientsEvaluationsCount() override { return underlying_->constraintsGradientsEvaluationsCount(); }
  double numericalDiffStepSize() override { return underlying_->numericalDiffStepSize(); }
  void setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients) override;
  // U's variable scales; the objective scale times U's scale of the current objective.
  void collectScaleFactors(Eigen::VectorXd& coordinateFactors, Eigen::VectorXd& functionFactors) override;

  // ---- objective F[o] ----
  EnumWrapper<LinearityTypeEnum> objectiveLinearity() override;
  double objectiveTolerance() override;
  bool objectiveIsUncertain() override { return underlying_->hasObjectivesUncertainties(); }
  bool objectiveIsSmooth() override { return underlying_->areObjectivesSmooth(); }
  bool hasObjectiveGradient() override { return underlying_->hasObjectivesGradients(); }
  bool hasAnalyticObjectiveGradient() override { return underlying_->hasAnalyticObjectivesGradients(); }
  bool hasFramedObjectiveGradient() override { return underlying_->hasFramedObjectivesGradients(); }
  double objectiveValue(const Eigen::VectorXd& x) override;
  double currentObjectiveValue() override;
  double objectiveUncertainty(const Eigen::VectorXd& x) override;
  void evaluateObjectiveGradient(const Eigen::VectorXd& x, Eigen::VectorXd& out,
                                 const DiffParameters& parameters) override;
  ConstVectorPtr objectiveGradient() override;
  int objectiveEvaluationsCount() override { return underlying_->objectivesEvaluationsCount(); }
  int objectiveGradientEvaluationsCount() override { return underlying_->objectivesGradientsEvaluationsCount(); }

 private:
  int totalConstraints() const { return constraintsCount_ + level_; }
  bool atCurrentPoint(const Eigen::VectorXd& x);
  void evaluateUnderlyingObjectives(const Eigen::VectorXd& x, Eigen::VectorXd& out);
  void evaluateUnderlyingConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out);
  // The caches at the current point, filled when not valid; the caller holds their locks.
  void fillObjectiveValues();
  void fillObjectiveGradients(const DiffParameters& parameters);
  void fillConstraintValues();
  void fillConstraintGradients();
  // Row (a + l) mod m of the objective gradients for each objective constraint l.
  void writeObjectiveRows(const GradientMatrix& objectiveGradients, GradientMatrix& out) const;
  void clearCaches();
  void dropGradientCaches();
  void createConstraintUpdater(double accuracy);

  std::shared_ptr<OptionsList> options_;
  std::shared_ptr<MOPAdapterInterface> underlying_;
  std::shared_ptr<LightDesignArchive> archive_;
  LoggerPtr logger_;
  bool framed_ = false;
  int anchor_ = 0;
  // Read without locks by the counts; written by addReductionLevel under every lock.
  std::atomic<int> level_{0};
  int objectiveIndex_ = 0;
  int dimension_ = 0;
  int constraintsCount_ = 0;
  int objectivesCount_ = 0;

  VectorPtr currentPoint_;

  std::shared_ptr<const Eigen::VectorXd> constraintsLowerTolerances_;
  std::shared_ptr<const Eigen::VectorXd> constraintsUpperTolerances_;
  bool constraintValuesValid_ = false;
  VectorPtr constraintValues_;
  VectorPtr constraintUncertainties_;
  bool constraintGradientsValid_ = false;
  std::shared_ptr<GradientMatrix> constraintGradients_;

  LinearityTypes objectivesLinearity_;
  bool objectiveValuesValid_ = false;
  Eigen::VectorXd objectiveValues_;
  bool objectiveGradientsValid_ = false;
  GradientMatrix objectiveGradients_;
  VectorPtr objectiveGradient_;
};

}  // namespace qx::opt

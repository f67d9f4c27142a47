#pragma once
// A private view of a multi-objective adapter for one solver: it shares the underlying
// adapter's problem, archive and counters but keeps its own current point, box and
// constraint bounds (copies, so that a solver may move the point and relax the bounds
// without disturbing the adapter below), caches of the responses and their gradients at
// its point, quasi-Newton approximations (BFGS per objective, SR1 per constraint) and frame.
// Every evaluation goes to the underlying adapter; designs reach it only through
// pushStateDown, flushQueries and tagCurrentDesign.
//
// Locks: a getter holds its response lock upgradeable and upgrades to refill; the point is
// read under its shared lock inside; setCurrentPoint and adoptState take the point and the
// four response locks together. Vectors and matrices handed out are never written again.

#include "opt/adapter/AdapterHessians.h"
#include "opt/adapter/MOPAdapterInterface.h"

#include <memory>

namespace qx::opt {

class OptionsList;

class MOPreplicaAdapter : public MOPAdapterInterface {
 public:
  // An empty start point takes the underlying adapter's point and its current values and
  // uncertainties; a given one is taken unchanged (even outside the box) with every cache
  // empty.
  MOPreplicaAdapter(const std::shared_ptr<OptionsList>& options, std::shared_ptr<MOPAdapterInterface> underlying,
                    const Eigen::VectorXd& start = Eigen::VectorXd());
  ~MOPreplicaAdapter() override;

  const std::shared_ptr<MOPAdapterInterface>& underlying() const { return underlying_; }
  bool usesFramedGradients() const { return usesFramedGradients_; }

  // ---- base, archive ----
  void flushQueries(StatusRecord& record) override;
  bool submitQuery(OptimizationManagerInterface* manager, ProblemArchiveInterface* archive, bool final) override {
    return underlying_->submitQuery(manager, archive, final);
  }
  // The point (frame kept) and, when it was not clamped, the entry's values for caches that
  // are not valid.
  void setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument = 0) override;
  int archiveSize() override { return underlying_->archiveSize(); }
  bool archiveEntry(DesignArchiveEntry& out, int index) override { return underlying_->archiveEntry(out, index); }
  bool selectArchiveEntries(DesignArchiveEntry& out, std::shared_ptr<DesignArchiveSelectorInterface> s) override {
    return underlying_->selectArchiveEntries(out, std::move(s));
  }
  void visitArchive(std::shared_ptr<DesignArchiveVisitorInterface> v) override {
    underlying_->visitArchive(std::move(v));
  }
  std::shared_ptr<LightDesignArchive> optimalArchiveEntry(const Eigen::VectorXd* selection, double tolerance) override {
    return underlying_->optimalArchiveEntry(selection, tolerance);
  }
  std::shared_ptr<LightDesignArchive> defaultOptimalArchiveEntry() override {
    return underlying_->defaultOptimalArchiveEntry();
  }
  bool hasInitialDesigns() override { return underlying_->hasInitialDesigns(); }
  bool isInitialDesign(const Eigen::VectorXd& x) override { return underlying_->isInitialDesign(x); }

  // ---- coordinates, framing ----
  int dimension() override { return dimension_; }
  int originalDimension() override { return underlying_->originalDimension(); }
  VariableTypesPtr variablesTypes() override;
  EnumWrapper<IntegerRelaxationTypeEnum> integerRelaxationType() override {
    return underlying_->integerRelaxationType();
  }
  VectorPtr lowerBounds() override;
  VectorPtr upperBounds() override;
  ConstVectorPtr variablesResolution() override;
  ConstVectorPtr variablesTolerance() override;
  void setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument = 0) override;
  ConstVectorPtr currentPoint() override;
  void resetFrame(double trust, bool keepFrameData) override;
  bool shrinkFrameTrust() override;

  // ---- constraints ----
  int constraintsNumber() override { return constraintsCount_; }
  ConstVectorPtr constraintsLowerTolerances() override;
  ConstVectorPtr constraintsUpperTolerances() override;
  ConstVectorPtr constraintsLowerBounds() override;
  ConstVectorPtr constraintsUpperBounds() override;
  VectorPtr mutableConstraintsLowerBounds() override;
  VectorPtr mutableConstraintsUpperBounds() override;
  ConstLinearityTypesPtr constraintsLinearity() override;
  bool areConstraintsSmooth() override { return underlying_->areConstraintsSmooth(); }
  void evaluateConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out) override;
  ConstVectorPtr constraintsValues() override;
  bool hasConstraintsUncertainties() override { return underlying_->hasConstraintsUncertainties(); }
  void evaluateConstraintsUncertainties(const Eigen::VectorXd& x, Eigen::VectorXd& out) override;
  ConstVectorPtr constraintsUncertainties() override;
  bool hasConstraintsGradients() override { return underlying_->hasConstraintsGradients(); }
  bool hasAnalyticConstraintsGradients() override { return underlying_->hasAnalyticConstraintsGradients(); }
  bool hasFramedConstraintsGradients() override { return underlying_->hasFramedConstraintsGradients(); }
  void evaluateConstraintsGradients(const Eigen::VectorXd& x, GradientMatrix& out,
                                    const DiffParameters& parameters) override;
  ConstGradientPtr constraintsGradients() override;
  bool hasConstraintHessian(int index) override { return constraintHessians_.hasConstraintHessian(index); }
  bool constraintHessianIsDense(int) override { return constraintHessians_.constraintIsDense(); }
  bool constraintHessianIsPositiveDefinite(int) override { return constraintHessians_.constraintIsPositiveDefinite(); }
  ConstMatrixPtr constraintHessian(int index) override { return constraintHessians_.constraintHessian(index); }
  ConstMatrixPtr constraintInverseHessian(int index) override {
    return constraintHessians_.constraintInverseHessian(index);
  }
  void multiplyByConstraintHessian(Eigen::VectorXd& v, int index) override {
    constraintHessians_.multiplyByConstraintHessian(v, index);
  }
  void multiplyByConstraintInverseHessian(Eigen::VectorXd& v, int index) override {
    constraintHessians_.multiplyByConstraintInverseHessian(v, index);
  }
  bool updateConstraintsHessians(const Eigen::VectorXd& step, const GradientMatrix& changes, double scale) override {
    return constraintHessians_.updateConstraints(step, changes, getLoggerData(), scale);
  }
  void resetConstraintsHessians() override { constraintHessians_.resetConstraints(); }
  bool constraintHessianIsLimitedMemory() override { return constraintHessians_.constraintIsLimitedMemory(); }

  // ---- chain ----
  // The underlying adapter's adoptState(*this).
  void pushStateDown() override { underlying_->adoptState(*this); }
  // The point always; each response and gradient cache only when valid.
  void exportState(Eigen::VectorXd& x, Eigen::VectorXd& f, GradientMatrix& objectivesGradients, Eigen::VectorXd& c,
                   GradientMatrix& constraintsGradients) override;
  // Takes the source's design when it has n coordinates and is not worse: the clamped
  // point and the exported values and gradients that fit.
  void adoptState(AdapterInterface& source) override;
  void propagateFrameTrust() override { underlying_->inheritFrameTrust(*this); }
  bool tagCachedDesign(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& c,
                       const DesignTag& tag, const DiffParameters& parameters) override {
    return underlying_->tagCachedDesign(x, f, c, tag, parameters);
  }
  // The replica's design with its differentiation parameters, tagged below.
  bool tagCurrentDesign(const DesignTag& tag) override;

  // ---- adapter ----
  void resetEvaluationCounters() override { underlying_->resetEvaluationCounters(); }
  int constraintsEvaluationsCount() override { return underlying_->constraintsEvaluationsCount(); }
  int constraintsGradientsEvaluationsCount() override { return underlying_->constraintsGradientsEvaluationsCount(); }
  double numericalDiffStepSize() override { return underlying_->numericalDiffStepSize(); }
  void setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients) override;
  void collectScaleFactors(Eigen::VectorXd& coordinateFactors, Eigen::VectorXd& functionFactors) override;

  // ---- objectives ----
  int objectivesNumber() override { return objectivesCount_; }
  ConstLinearityTypesPtr objectivesLinearity() override { return objectivesLinearity_; }
  ConstVectorPtr objectivesTolerances() override { return objectivesTolerances_; }
  bool hasObjectivesUncertainties() override { return underlying_->hasObjectivesUncertainties(); }
  bool areObjectivesSmooth() override { return underlying_->areObjectivesSmooth(); }
  bool hasObjectivesGradients() override { return underlying_->hasObjectivesGradients(); }
  bool hasAnalyticObjectivesGradients() override { return underlying_->hasAnalyticObjectivesGradients(); }
  bool hasFramedObjectivesGradients() override { return underlying_->hasFramedObjectivesGradients(); }
  void evaluateObjectives(const Eigen::VectorXd& x, Eigen::VectorXd& out) override;
  ConstVectorPtr objectivesValues() override;
  void evaluateObjectivesUncertainties(const Eigen::VectorXd& x, Eigen::VectorXd& out) override;
  ConstVectorPtr objectivesUncertainties() override;
  void evaluateObjectivesGradients(const Eigen::VectorXd& x, GradientMatrix& out,
                                   const DiffParameters& parameters) override;
  ConstGradientPtr objectivesGradients() override;
  int objectivesEvaluationsCount() override { return underlying_->objectivesEvaluationsCount(); }
  int objectivesGradientsEvaluationsCount() override { return underlying_->objectivesGradientsEvaluationsCount(); }
  // One BFGS approximation per objective (the per-function updater of objectiveHessians_).
  bool hasObjectiveHessian(int index) override { return objectiveHessians_.hasConstraintHessian(index); }
  bool objectiveHessianIsDense(int) override { return objectiveHessians_.constraintIsDense(); }
  bool objectiveHessianIsPositiveDefinite(int) override { return objectiveHessians_.constraintIsPositiveDefinite(); }
  ConstMatrixPtr objectiveHessian(int index) override { return objectiveHessians_.constraintHessian(index); }
  ConstMatrixPtr objectiveInverseHessian(int index) override {
    return objectiveHessians_.constraintInverseHessian(index);
  }
  void multiplyByObjectiveHessian(Eigen::VectorXd& v, int index) override {
    objectiveHessians_.multiplyByConstraintHessian(v, index);
  }
  void multiplyByObjectiveInverseHessian(Eigen::VectorXd& v, int index) override {
    objectiveHessians_.multiplyByConstraintInverseHessian(v, index);
  }
  bool updateObjectivesHessians(const Eigen::VectorXd& step, const GradientMatrix& changes, double scale) override {
    return objectiveHessians_.updateConstraints(step, changes, getLoggerData(), scale);
  }
  void resetObjectivesHessians() override { objectiveHessians_.resetConstraints(); }
  bool objectiveHessianIsLimitedMemory() override { return objectiveHessians_.constraintIsLimitedMemory(); }

 protected:
  // Marks every cache not valid; the caller holds the point and response locks.
  void clearCaches();
  void dropGradientCaches();

  std::shared_ptr<MOPAdapterInterface> underlying_;
  bool usesFramedGradients_ = false;
  int dimension_ = 0;
  VectorPtr currentPoint_;
  VariableTypesPtr variablesTypes_;
  VectorPtr lowerBounds_;
  VectorPtr upperBounds_;
  ConstVectorPtr variablesResolution_;
  ConstVectorPtr variablesTolerance_;

  int objectivesCount_ = 0;
  ConstLinearityTypesPtr objectivesLinearity_;
  ConstVectorPtr objectivesTolerances_;
  bool objectivesValid_ = false;
  VectorPtr objectives_;
  bool objectiveUncertaintiesValid_ = false;
  VectorPtr objectiveUncertainties_;
  bool objectiveGradientsValid_ = false;
  std::shared_ptr<GradientMatrix> objectiveGradients_;
  AdapterHessians objectiveHessians_;

  int constraintsCount_ = 0;
  ConstLinearityTypesPtr constraintsLinearity_;
  ConstVectorPtr constraintsLowerTolerances_;
  ConstVectorPtr constraintsUpperTolerances_;
  VectorPtr constraintsLowerBounds_;
  VectorPtr constraintsUpperBounds_;
  bool constraintsValid_ = false;
  VectorPtr constraints_;
  bool constraintUncertaintiesValid_ = false;
  VectorPtr constraintUncertainties_;
  bool constraintGradientsValid_ = false;
  std::shared_ptr<GradientMatrix> constraintGradients_;
  AdapterHessians constraintHessians_;
};

}  // namespace qx::opt

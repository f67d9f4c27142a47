#pragma once
// The descent-direction sub-problem as an ordinary single-objective problem: its variables
// are a step d in the coordinates of an underlying adapter, plus a level variable t
// (ORIGINAL, min-max form with one row per live objective) and relaxation variables r (one
// per live constraint when relaxed); its objective and rows are first-order models of the
// live objectives and constraints around the underlying adapter's current point, with the
// quasi-Newton curvature of the views where the QUADRATIC form asks for it. A dead-space
// basis Z keeps the step out of its span (the models see Pd, P = I − ZZᵀ, and ½‖Zᵀd‖² is
// added). Everything is computed from data taken at construction and Hessian-vector
// products; the real responses are never evaluated.
//
// The gradient matrices and index lists are the caller's and must outlive the adapter.
//
// Locks: one state lock guards the current point and the four caches (setCurrentPoint,
// adoptState and the final report take it exclusively); the records lock guards the best
// feasible point and the least infeasibility.

#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/Logger.h"

#include <boost/thread/locks.hpp>
#include "opt/common/SharedMutex.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace qx::opt {

class DescentDirectionNLPAdapter : public NLPAdapterInterface {
 public:
  // Throws NaN_Inf_Problem("Construction failed") when the start point gives a non-finite
  // row value, Jacobian entry, objective value or objective gradient entry.
  DescentDirectionNLPAdapter(std::shared_ptr<MOPAdapterInterface> multiObjectiveView,
                             std::shared_ptr<NLPAdapterInterface> singleObjectiveView,
                             std::shared_ptr<AdapterInterface> underlying, const LoggerDataPtr& loggerData,
                             const GradientMatrix* objectivesGradients, const GradientMatrix* constraintsGradients,
                             const std::vector<int>* liveObjectives, const std::vector<int>* liveConstraints,
                             std::shared_ptr<const Eigen::MatrixXd> deadSpace, bool quadratic, double trust,
                             bool zeroLimits, bool regularize, bool boxed, double quadraticPenalty,
                             double activeTolerance, double relaxationWeight,
                             std::shared_ptr<const Eigen::VectorXd> initialStep, const double* initialLevel,
                             bool useInitialStep);
  ~DescentDirectionNLPAdapter() override;

  // The first n coordinates of the current point (the step) into out; the sub-problem's
  // objective value there.
  double solution(Eigen::VectorXd& out);
  // The least infeasibility seen (3.4028234663852886e38 before any evaluation, −1 once a
  // feasible one was seen) and the objective value there (1 once feasible).
  double leastInfeasibility() const;
  double leastInfeasibilityObjective() const;

  bool reduced() const { return reduced_; }
  bool relaxed() const { return rho_ >= 0.0; }
  bool hasTrustRow() const { return trustRow_; }
  int stepDimension() const { return n_; }

  // ---- base, archive ----
  // The final report: a pulled point slightly infeasible (≤ 1e-5) replaces a zero IMPROVED
  // point; an infeasible end falls back to the best feasible point (IMPROVED) or becomes
  // INFEASIBLE_PROBLEM; failures and user stops change nothing.
  void flushQueries(StatusRecord& record) override;
  bool submitQuery(OptimizationManagerInterface* manager, ProblemArchiveInterface* archive, bool final) override;
  void setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument = 0) override;
  bool adaptArchiveEntry(DesignArchiveEntry& /*entry*/) override { return true; }

  // ---- coordinates ----
  int dimension() override;
  VariableTypesPtr variablesTypes() override;
  EnumWrapper<IntegerRelaxationTypeEnum> integerRelaxationType() override { return INTEGER_RELAXATION_NONE; }
  VectorPtr lowerBounds() override;
  VectorPtr upperBounds() override;
  ConstVectorPtr variablesResolution() override { return zeros_; }
  ConstVectorPtr variablesTolerance() override { return zeros_; }
  // Stores the point clamped into the bounds; the frame moves first unless kept.
  void setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument = 0) override;
  ConstVectorPtr currentPoint() override;

  // ---- constraints ----
  int constraintsNumber() override { return m_; }
  ConstVectorPtr constraintsLowerTolerances() override { return tolerances_; }
  ConstVectorPtr constraintsUpperTolerances() override { return tolerances_; }
  ConstVectorPtr constraintsLowerBounds() override;
  ConstVectorPtr constraintsUpperBounds() override;
  VectorPtr mutableConstraintsLowerBounds() override;
  VectorPtr mutableConstraintsUpperBounds() override;
  ConstLinearityTypesPtr constraintsLinearity() override;
  void evaluateConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out) override;
  ConstVectorPtr constraintsValues() override;
  bool hasConstraintsGradients() override { return true; }
  bool hasAnalyticConstraintsGradients() override { return true; }
  bool hasFramedConstraintsGradients() override { return false; }
  // Rebuilds the values of the m × N block (every step entry stored, zeros included),
  // keeping the caller's entries at columns N and beyond.
  void evaluateConstraintsGradients(const Eigen::VectorXd& x, GradientMatrix& out,
                                    const DiffParameters& parameters) override;
  ConstGradientPtr constraintsGradients() override;
  bool hasConstraintHessian(int index) override { return rowHasCurvature(index); }
  bool constraintHessianIsExact() override { return true; }
  bool constraintHessianIsDense(int /*index*/) override { return false; }
  bool constraintHessianIsPositiveDefinite(int index) override;
  ConstMatrixPtr constraintHessian(int index) override;
  ConstMatrixPtr constraintInverseHessian(int index) override;
  void multiplyByConstraintHessian(Eigen::VectorXd& v, int index) override { applyConstraintHessian(v, index, false); }
  void multiplyByConstraintInverseHessian(Eigen::VectorXd& v, int index) override {
    applyConstraintHessian(v, index, true);
  }
  bool updateConstraintsHessians(const Eigen::VectorXd&, const GradientMatrix&, double) override { return true; }
  void resetConstraintsHessians() override {}

  // ---- chain ----
  void pushStateDown() override {}
  void exportState(Eigen::VectorXd&, Eigen::VectorXd&, GradientMatrix&, Eigen::VectorXd&, GradientMatrix&) override {}
  // Takes the other adapter's state when it is not worse; remembers it as the pulled
  // point when only its feasibility is worse.
  void adoptState(AdapterInterface& source) override;
  void propagateFrameTrust() override {}
  bool tagCachedDesign(const Eigen::VectorXd&, const Eigen::VectorXd&, const Eigen::VectorXd&, const DesignTag&,
                       const DiffParameters&) override {
    return true;
  }
  bool tagCurrentDesign(const DesignTag& /*tag*/) override { return true; }

  // ---- adapter ----
  void resetEvaluationCounters() override {}
  int constraintsEvaluationsCount() override { return 0; }
  int constraintsGradientsEvaluationsCount() override { return 0; }
  double numericalDiffStepSize() override { return 1.1920928955078125e-06; }
  void setDiffScheme(EnumWrapper<DiffSchemeEnum> /*scheme*/, bool /*invalidateGradients*/) override {}

  // ---- objective ----
  EnumWrapper<LinearityTypeEnum> objectiveLinearity() override { return objectiveLinearity_; }
  double objectiveTolerance() override { return 0.0; }
  bool hasObjectiveGradient() override { return true; }
  bool hasAnalyticObjectiveGradient() override { return true; }
  bool hasFramedObjectiveGradient() override { return false; }
  double objectiveValue(const Eigen::VectorXd& x) override;
  double currentObjectiveValue() override;
  void evaluateObjectiveGradient(const Eigen::VectorXd& x, Eigen::VectorXd& out,
                                 const DiffParameters& parameters) override;
  ConstVectorPtr objectiveGradient() override;
  int objectiveEvaluationsCount() override { return 0; }
  int objectiveGradientEvaluationsCount() override { return 0; }
  bool hasObjectiveHessian() override;
  bool objectiveHessianIsExact() override { return true; }
  bool objectiveHessianIsDense() override { return false; }
  bool objectiveHessianIsPositiveDefinite() override;
  ConstMatrixPtr objectiveHessian() override;
  ConstMatrixPtr objectiveInverseHessian() override;
  void multiplyByObjectiveHessian(Eigen::VectorXd& v) override { applyObjectiveHessian(v, false); }
  void multiplyByObjectiveInverseHessian(Eigen::VectorXd& v) override { applyObjectiveHessian(v, true); }
  bool updateObjectiveHessian(const Eigen::VectorXd&, const Eigen::VectorXd&, double) override { return true; }
  void resetObjectiveHessian() override {}

  // The curvature of row i (−1: the objective of the REDUCED form; the trust row always).
  bool rowHasCurvature(int i);

 private:
  // v[0..n) := the row's Hessian (or inverse) product of a copy of it.
  void applyRowHessian(Eigen::VectorXd& v, int i, bool inverse);
  void applyObjectiveHessian(Eigen::VectorXd& v, bool inverse);
  void applyConstraintHessian(Eigen::VectorXd& v, int i, bool inverse);
  Eigen::VectorXd project(const Eigen::VectorXd& v) const;
  // The rows at x without the records.
  void rowValues(const Eigen::VectorXd& x, Eigen::VectorXd& out);
  double violation(const Eigen::VectorXd& rows) const;
  void invalidate();
  int objectiveViewIndex(int row) const;
  // The cached answer at the current point, computed into the slot under the state lock
  // (upgraded from shared) when it is not valid.
  template <class T, class Compute>
  std::shared_ptr<T> cached(bool& valid, std::shared_ptr<T>& slot, Compute compute) {
    boost::upgrade_lock<qx::opt::SharedMutex> lock(stateMutex_);
    if (valid) return slot;
    boost::upgrade_to_unique_lock<qx::opt::SharedMutex> write(lock);
    compute(slot);
    valid = true;
    return slot;
  }

  std::shared_ptr<MOPAdapterInterface> mop_;
  std::shared_ptr<NLPAdapterInterface> nlpView_;
  std::shared_ptr<AdapterInterface> underlying_;
  const std::vector<int>* liveObjectives_;
  const std::vector<int>* liveConstraints_;
  std::shared_ptr<const Eigen::MatrixXd> basis_;
  bool quadratic_;
  bool reduced_ = false;
  bool regularize_ = false;
  bool trustRow_ = false;
  bool zeroLimits_ = false;
  bool boxed_ = false;
  double trust_;
  double trust2_ = 0.0;
  double penalty_;
  double activeTolerance_;
  double rho_;
  ActiveSet active_;
  size_t activeBoundsCount_ = 0;
  LoggerPtr logger_;
  int n_ = 0;
  int nObj_ = 0;
  int nCon_ = 0;
  int N_ = 0;
  int m_ = 0;
  // The gradient rows of the objective rows (the REDUCED form's objective first) and of the
  // live constraints, dense.
  std::vector<Eigen::VectorXd> objectiveRows_;
  Eigen::VectorXd reducedObjective_;
  std::vector<Eigen::VectorXd> constraintRows_;
  VariableTypesPtr types_;
  VectorPtr lower_;
  VectorPtr upper_;
  ConstVectorPtr zeros_;
  VectorPtr point_;
  std::shared_ptr<LinearityTypes> rowLinearity_;
  ConstVectorPtr tolerances_;
  VectorPtr rowLower_;
  VectorPtr rowUpper_;
  Eigen::VectorXd scales_;
  std::vector<int> signs_;
  EnumWrapper<LinearityTypeEnum> objectiveLinearity_ = ExternalUserProblemEnums::LINEAR;

  std::shared_ptr<double> value_;
  bool valueValid_ = false;
  VectorPtr gradient_;
  bool gradientValid_ = false;
  VectorPtr rows_;
  bool rowsValid_ = false;
  std::shared_ptr<GradientMatrix> jacobian_;
  bool jacobianValid_ = false;
  mutable qx::opt::SharedMutex stateMutex_;
  mutable qx::opt::SharedMutex boundsMutex_;

  Eigen::VectorXd bestPoint_;
  double bestValue_;
  double leastInfeasibility_;
  double leastInfeasibilityObjective_;
  Eigen::VectorXd pulled_;
  mutable qx::opt::SharedMutex recordsMutex_;
};

}  // namespace qx::opt

#pragma once
// The problem of finding a feasible point near where an infeasible adapter stands: the
// variables and bounds of the underlying adapter, its constraints divided by row scales
// σ_i >= 1 (values, bounds, tolerances and Jacobian rows alike), and the objective
// ½‖x − x0‖² / D with x0 the underlying current point at construction and D the proximity
// divisor min(8388608, max(|ε|, 2.22e-12))·max(‖x0‖², 1). No slacks are added: the solver's
// own constraint handling deals with the violation.
//
// Every constraint evaluation offers the point and its unscaled values to the termination
// test (when there is one); once the test accepts a point, or without a test once a point is
// feasible for the underlying adapter, submitQuery answers false and the solver stops.
//
// Locks: a quantity lock before the current-point lock; moving the point takes the bounds
// lock (shared) and then the point and the cache locks together. The run lock guards the
// three run flags only and is never held across a call to the underlying adapter.

#include "opt/nlp/ForwardingLayer.h"

#include "opt/common/SharedMutex.h"

#include <memory>

namespace qx::opt {

class CSPTerminatorInterface;
class OptionsList;

class FeasibilityAdapter : public TranslatedArchiveLayer<FeasibilityLayer<NLPHessiansLayer>> {
 public:
  // tolerance: the feasibility tolerance factor (<= 0 or NaN means 1); terminator: may be
  // null, kept alive by the caller; proximityScale: ε. Throws InvalidProblem "Input adapter
  // is feasible - what are you doing here?" at a feasible point (or without constraints),
  // "Unbounded constraint" for a row without bounds outside the active list (with the
  // "allow_feasibility_rescaling" option), NaN_Inf_Problem "Construction failed" for an
  // undefined start.
  FeasibilityAdapter(std::shared_ptr<OptionsList> options, std::shared_ptr<AdapterInterface> underlying,
                     double tolerance, CSPTerminatorInterface* terminator, double proximityScale);
  ~FeasibilityAdapter() override;

  const Eigen::VectorXd& constraintScales() const { return scales_; }
  double proximityDivisor() const { return divisor_; }
  bool feasiblePointFound() const;

  // ---- base, archive ----
  // Flushes the underlying adapter without pushing this state down.
  void flushQueries(StatusRecord& record) override;
  bool submitQuery(OptimizationManagerInterface* manager, ProblemArchiveInterface* archive, bool final) override;
  void setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument = 0) override;
  // An entry of the underlying adapter's form: c divided by the scales, f the proximity
  // objective at x. False, and the entry unchanged, when x or c has the wrong size.
  bool adaptArchiveEntry(DesignArchiveEntry& entry) override;

  // ---- coordinates, framing ----
  int dimension() override { return dimension_; }
  VariableTypesPtr variablesTypes() override;
  void setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument = 0) override;
  void resetFrame(double trust, bool keepFrameData) override;
  bool shrinkFrameTrust() override;

  // ---- constraints ----
  int constraintsNumber() override { return constraintsCount_; }
  ConstLinearityTypesPtr constraintsLinearity() override;
  bool constraintsAvailable() override;
  void evaluateConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out) override;
  ConstVectorPtr constraintsValues() override;
  void evaluateConstraintsUncertainties(const Eigen::VectorXd& x, Eigen::VectorXd& out) override;
  ConstVectorPtr constraintsUncertainties() override;

  // ---- chain ----
  // x, and from valid caches c and J in the underlying adapter's form; f and the objective
  // gradients untouched.
  void exportState(Eigen::VectorXd& x, Eigen::VectorXd& f, GradientMatrix& objectivesGradients, Eigen::VectorXd& c,
                   GradientMatrix& constraintsGradients) override;
  // Takes c and J as they come (this adapter's form).
  void adoptState(AdapterInterface& other) override;
  bool tagCachedDesign(const Eigen::VectorXd&, const Eigen::VectorXd&, const Eigen::VectorXd&, const DesignTag&,
                       const DiffParameters&) override {
    return true;
  }
  bool tagCurrentDesign(const DesignTag&) override { return true; }

  // ---- adapter ----
  void setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients) override;

  // ---- objective ----
  EnumWrapper<LinearityTypeEnum> objectiveLinearity() override { return ExternalUserProblemEnums::QUADRATIC; }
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
  // The Hessian is the identity divided by D: known exactly, never handed out as a matrix.
  bool hasObjectiveHessian() override { return true; }
  bool objectiveHessianIsExact() override { return true; }
  bool objectiveHessianIsDense() override { return false; }
  bool objectiveHessianIsPositiveDefinite() override { return true; }
  ConstMatrixPtr objectiveHessian() override;
  ConstMatrixPtr objectiveInverseHessian() override;
  void multiplyByObjectiveHessian(Eigen::VectorXd& v) override;
  void multiplyByObjectiveInverseHessian(Eigen::VectorXd& v) override;
  bool updateObjectiveHessian(const Eigen::VectorXd&, const Eigen::VectorXd&, double) override { return false; }
  void resetObjectiveHessian() override {}
  bool objectiveHessianIsLimitedMemory() override { return false; }

 protected:
  AdapterInterface& forwardedAdapter() override { return *underlying_; }

 private:
  // The underlying values (and uncertainties when asked) at x, offered to the termination
  // test and the feasibility check, then divided by the scales.
  void valuesAt(const Eigen::VectorXd& x, Eigen::VectorXd& values, Eigen::VectorXd* uncertainties);
  void computeJacobian(const Eigen::VectorXd& x, GradientMatrix& out, const DiffParameters& parameters) override;
  void dropJacobian();

  std::shared_ptr<AdapterInterface> underlying_;
  bool framed_ = false;
  double tolerance_ = 1.0;
  CSPTerminatorInterface* terminator_;
  bool found_ = false;
  bool stopped_ = false;
  bool feasibleReached_ = false;
  int dimension_ = 0;
  Eigen::VectorXd start_;
  double divisor_ = 1.0;
  int constraintsCount_ = 0;
  Eigen::VectorXd scales_;
  bool valuesValid_ = false;
  VectorPtr values_;
  VectorPtr uncertainties_;
  mutable qx::opt::SharedMutex runMutex_;
};

}  // namespace qx::opt

#pragma once
// The feasibility pump's nonlinear projection of an integer point x̂ onto the problem: over
// (x, t), minimize φ(x) = Σ (x_i − x̂_i)² over the integer variables subject to the
// problem's constraints, f(x) − t ≤ 0 with t ≤ cutoff and, for a distance bound D > 0,
// φ(x) ≤ D. While constraints are evaluated the adapter keeps the feasible point of
// smallest distance it has seen, so that the pump has it even when the solver fails.
//
// Locks: as in the other NLP adapters (a cache lock before the current-point lock; moving
// the point takes the point and every cache lock together); the stop flag and the best
// feasible record have their own mutexes.

#include "opt/nlp/ForwardingLayer.h"

#include <memory>
#include <mutex>
#include <vector>

namespace qx::opt {

class OptionsList;

class NLPAdapterFP : public ForwardingLayer<NLPHessiansLayer> {
 public:
  // The target is clipped into the box (the underlying current point when it has another
  // size). Throws NaN_Inf_Problem "Invalid input state" for a non-finite start,
  // InvalidProblem "No integer variables found" / "Expecting support for integer
  // relaxation".
  NLPAdapterFP(std::shared_ptr<OptionsList> options, std::shared_ptr<NLPAdapterInterface> underlying,
               const Eigen::VectorXd& target, double cutoff, double maxDistance);
  ~NLPAdapterFP() override;

  // The feasible point (n + 1 values) of smallest distance seen; empty when none.
  Eigen::VectorXd bestFeasiblePoint() const;
  const Eigen::VectorXd& target() const { return target_; }

  // ---- base, archive ----
  // False once the underlying adapter refused (latched).
  bool submitQuery(OptimizationManagerInterface* manager, ProblemArchiveInterface* archive, bool final) override;
  void setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument = 0) override;
  // The pump's points (x, t) are never the problem's initial designs.
  bool hasInitialDesigns() override { return false; }
  bool isInitialDesign(const Eigen::VectorXd& /*z*/) override { return false; }

  // ---- coordinates, framing ----
  int dimension() override { return n_ + 1; }
  VariableTypesPtr variablesTypes() override;
  VectorPtr lowerBounds() override;
  VectorPtr upperBounds() override;
  ConstVectorPtr variablesResolution() override;
  ConstVectorPtr variablesTolerance() override;
  void setCurrentPoint(const Eigen::VectorXd& z, bool keepFrame, int32_t frameArgument = 0) override;
  ConstVectorPtr currentPoint() override;
  void resetFrame(double trust, bool keepFrameData) override;
  bool shrinkFrameTrust() override;

  // ---- constraints: the problem's, f − t, and φ with D > 0 ----
  int constraintsNumber() override { return N_; }
  ConstVectorPtr constraintsLowerTolerances() override { return lowerTolerances_; }
  ConstVectorPtr constraintsUpperTolerances() override { return upperTolerances_; }
  ConstVectorPtr constraintsLowerBounds() override;
  ConstVectorPtr constraintsUpperBounds() override;
  VectorPtr mutableConstraintsLowerBounds() override;
  VectorPtr mutableConstraintsUpperBounds() override;
  ConstLinearityTypesPtr constraintsLinearity() override { return linearity_; }
  bool constraintsAvailable() override;
  bool areConstraintsSmooth() override;
  void evaluateConstraints(const Eigen::VectorXd& z, Eigen::VectorXd& out) override;
  ConstVectorPtr constraintsValues() override;
  bool hasConstraintsUncertainties() override;
  void evaluateConstraintsUncertainties(const Eigen::VectorXd& z, Eigen::VectorXd& out) override;
  ConstVectorPtr constraintsUncertainties() override;
  bool hasConstraintsGradients() override;
  bool hasAnalyticConstraintsGradients() override;
  bool hasFramedConstraintsGradients() override;
  void evaluateConstraintsGradients(const Eigen::VectorXd& z, GradientMatrix& out,
                                    const DiffParameters& parameters) override;
  ConstGradientPtr constraintsGradients() override;

  // ---- chain ----
  // In the underlying's terms: x, [f] = [c_m + t], the first m constraint values and rows.
  void exportState(Eigen::VectorXd& x, Eigen::VectorXd& f, GradientMatrix& objectivesGradients, Eigen::VectorXd& c,
                   GradientMatrix& constraintsGradients) override;
  void adoptState(AdapterInterface& other) override;
  bool tagCachedDesign(const Eigen::VectorXd& z, const Eigen::VectorXd& f, const Eigen::VectorXd& c,
                       const DesignTag& tag, const DiffParameters& parameters) override;
  bool tagCurrentDesign(const DesignTag& tag) override;

  // ---- adapter ----
  int constraintsEvaluationsCount() override;
  int constraintsGradientsEvaluationsCount() override;
  void setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients) override;

  // ---- objective φ: exact diagonal Hessian ----
  EnumWrapper<LinearityTypeEnum> objectiveLinearity() override;
  bool objectiveIsSmooth() override { return true; }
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
  bool hasObjectiveHessian() override { return true; }
  bool objectiveHessianIsExact() override { return true; }
  bool objectiveHessianIsDense() override { return false; }
  bool objectiveHessianIsPositiveDefinite() override { return true; }
  // Exception "Should not ask".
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
  double distance(const Eigen::VectorXd& z) const;
  void valuesAt(const Eigen::VectorXd& z, Eigen::VectorXd& c, Eigen::VectorXd* u);
  void jacobianAt(const Eigen::VectorXd& z, GradientMatrix& out, const DiffParameters& parameters);
  void clearCaches();

  std::shared_ptr<NLPAdapterInterface> underlying_;
  double cutoff_;
  bool framed_ = false;
  int n_ = 0;
  Eigen::VectorXd target_;
  double maxDistance_ = -1.0;
  std::vector<int> integerIndices_;
  VectorPtr lowerBounds_, upperBounds_;
  VariableTypesPtr variablesTypes_;
  ConstVectorPtr variablesResolution_, variablesTolerance_;
  VectorPtr currentPoint_;
  int m_ = 0;
  int N_ = 0;
  ConstVectorPtr lowerTolerances_, upperTolerances_;
  VectorPtr constraintsLower_, constraintsUpper_;
  ConstLinearityTypesPtr linearity_;
  bool valuesValid_ = false;
  VectorPtr values_;
  VectorPtr uncertainties_;
  bool gradientsValid_ = false;
  std::shared_ptr<GradientMatrix> gradients_;
  bool stopped_ = false;
  mutable std::mutex stopMutex_;
  mutable std::mutex bestMutex_;
  Eigen::VectorXd bestPoint_;
  double bestDistance_ = 3.4028234663852886e38;
};

}  // namespace qx::opt

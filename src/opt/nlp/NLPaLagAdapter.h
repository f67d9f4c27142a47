#pragma once
// The augmented Lagrangian of a constrained single-objective problem as a problem with box
// bounds only:
//   L(x; λ, μ) = f(x) − Σ_j λ_j c_j(x) + (1/(2μ)) Σ_j c_j(x)²,
// every constraint taken as an equality c_j(x) = 0. When a constraint of the wrapped
// problem has a non-zero bound, a slack adapter is put between (NLPSlackAdapter), whose
// constraints are all equalities with zero bounds and whose slacks are extra box-bounded
// coordinates. To a solver this adapter has no constraints; the method of multipliers
// drives λ and μ between its sub-problems.
//
// Locks: one reader-writer lock guards the current point, the caches, λ and μ; it is never
// held while another adapter of the chain calls back. Evaluations away from the current
// point read λ and μ under the shared lock and evaluate without it.

#include "opt/nlp/ForwardingLayer.h"
#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/PerThreadValue.h"

#include "opt/common/SharedMutex.h"

#include <atomic>
#include <memory>
#include <shared_mutex>

namespace qx::opt {

class NLPSlackAdapter;
class OptionsList;
// The sparse LDLᵀ factorization of the preconditioner (an Eigen SimplicialLDLT).
class PreconditionerFactorization;

class NLPaLagAdapter : public ForwardingLayer<NLPBoundsLayer> {
 public:
  // Throws NaN_Inf_Problem "Construction failed" when the start is not a valid state or L
  // is not finite there. μ starts at 1 and λ at 0.
  NLPaLagAdapter(std::shared_ptr<OptionsList> options, std::shared_ptr<NLPAdapterInterface> underlying);
  ~NLPaLagAdapter() override;

  // The adapter whose constraints enter L (the slack adapter when one was put between).
  const std::shared_ptr<NLPAdapterInterface>& underlying() const { return underlying_; }
  bool ownsSlackAdapter() const { return ownsSlackAdapter_; }
  int multipliersNumber() const { return constraintsCount_; }
  Eigen::VectorXd multipliers() const;
  // The constraint values of the underlying problem at the current point.
  Eigen::VectorXd residuals();

  // μ, and its change: a different value (a NaN always differs) drops the cached L and ∇L
  // (with constraints) and resets the Hessian approximation; an equal one changes nothing.
  double penalty() const;
  void setPenalty(double mu);
  // The first μ: max(minimal, min(maximal, scaling · e)) with e = ‖c‖²/|f| at the current
  // point, or ‖c‖ when f (and then |λ·c|) is zero; minimal without constraints.
  void initializePenalty(double scaling, double minimal, double maximal);
  // Least-squares multipliers (J Jᵀ) λ = J ∇f at the current point, with gradients and at
  // most 10000 constraints (more: λ = 0); a failed factorization keeps λ.
  void estimateMultipliers();
  // λ_j ← λ_j − c_j/μ. True when the change was significant: ‖c‖∞/μ > 1.1920928955078125e-07
  // · max(1, ‖λ‖∞) with the new λ; false without constraints.
  bool updateMultipliers();
  // The violation at the current point: max_j |c_j| (relative = false), or
  // max_j max(c_j⁺/tu_j, c_j⁻/tl_j) with the underlying tolerances (a zero violation counts 0,
  // a positive one over a zero tolerance +∞); 0 without constraints.
  double constraintsViolation(bool relative);
  // Takes a new copy of the constraint Jacobian at the current point for the preconditioner
  // (with constraint gradients and at most 10000 constraints); done at construction and at
  // every change of μ.
  void preparePreconditioner();

  // ---- base, archive ----
  // The entry's point only (its values are the underlying problem's).
  void setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument = 0) override;

  // ---- coordinates, framing ----
  int dimension() override { return dimension_; }
  void setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument = 0) override;
  ConstVectorPtr currentPoint() override;
  void resetFrame(double trust, bool keepFrameData) override;
  bool shrinkFrameTrust() override;

  // ---- chain ----
  // The underlying's adoptState(*this), then, through an own slack adapter, on down.
  void pushStateDown() override;
  // The current point; f (not L), ∇f as a 1 × n row, c and J of the underlying problem,
  // each only when cached.
  void exportState(Eigen::VectorXd& x, Eigen::VectorXd& f, GradientMatrix& objectivesGradients, Eigen::VectorXd& c,
                   GradientMatrix& constraintsGradients) override;
  // Moves to the other adapter's point when it has n coordinates; values are not taken.
  void adoptState(AdapterInterface& other) override;
  void propagateFrameTrust() override;
  // The underlying's values at x are recorded (the given ones are values of L).
  bool tagCachedDesign(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& c,
                       const DesignTag& tag, const DiffParameters& parameters) override;
  bool tagCurrentDesign(const DesignTag& tag) override;

  // ---- adapter ----
  void setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients) override;
  void collectScaleFactors(Eigen::VectorXd& coordinateFactors, Eigen::VectorXd& functionFactors) override;

  // ---- objective: L ----
  EnumWrapper<LinearityTypeEnum> objectiveLinearity() override { return objectiveLinearity_; }
  double objectiveTolerance() override { return 0.0; }
  bool objectiveIsUncertain() override;
  bool objectiveIsSmooth() override;
  // The underlying objective gradient, and with constraints their gradients too.
  bool hasObjectiveGradient() override { return hasGradient_; }
  bool hasAnalyticObjectiveGradient() override;
  bool hasFramedObjectiveGradient() override { return framedDerivatives_; }
  double objectiveValue(const Eigen::VectorXd& x) override;
  double currentObjectiveValue() override;
  double objectiveUncertainty(const Eigen::VectorXd& x) override;
  double currentObjectiveUncertainty() override;
  // ∇L = ∇f − Jᵀ(λ − c/μ).
  void evaluateObjectiveGradient(const Eigen::VectorXd& x, Eigen::VectorXd& out,
                                 const DiffParameters& parameters) override;
  ConstVectorPtr objectiveGradient() override;
  // v := (I + DᵀD/σ)⁻¹ v, D the preconditioner's Jacobian with the columns of the given
  // active bounds zeroed, through an LDLᵀ factorization of D Dᵀ + σ I with σ = 2⁻²³ + μ,
  // growing to 2⁻²³ + 111111 μ over six attempts (after which the warning "Too large number
  // of diagonal shifts in ALag preconditioner" and false). False, v unchanged, without a
  // preconditioner.
  bool firstSolverHook(Eigen::VectorXd& v, ConstActiveSetPtr activeBounds) override;
  int objectiveEvaluationsCount() override;
  int objectiveGradientEvaluationsCount() override;

 protected:
  AdapterInterface& forwardedAdapter() override { return *underlying_; }

 private:
  struct Values {
    double f = 0.0;
    double fUncertainty = 0.0;
    Eigen::VectorXd c;
    Eigen::VectorXd cUncertainty;
  };
  // f and c (with uncertainties when wanted) of the underlying problem at x.
  Values valuesAt(const Eigen::VectorXd& x, bool uncertainties);
  double lagrangian(const Values& v) const;
  double uncertainty(const Values& v) const;
  void gradientAt(const Eigen::VectorXd& x, const Eigen::VectorXd& g, const GradientMatrix& j, const Eigen::VectorXd& c,
                  Eigen::VectorXd& out) const;
  // Fills the caches of f, c (and uncertainties) at the current point; the lock is held
  // unique by the caller.
  void fillValues(bool uncertainties);
  void fillDerivatives();
  void dropDerivatives();
  bool wantsUncertainty();

  // What one thread built from the preconditioner's Jacobian for one list of active bounds
  // and one μ, kept for its next application.
  struct PreconditionerWorkspace {
    ConstActiveSetPtr records;
    std::shared_ptr<const GradientMatrix> source;
    double mu = 0.0;
    std::shared_ptr<const GradientMatrix> reduced;
    std::shared_ptr<const PreconditionerFactorization> factorization;
  };

  std::shared_ptr<NLPAdapterInterface> underlying_;
  std::shared_ptr<NLPSlackAdapter> slack_;
  bool ownsSlackAdapter_ = false;
  bool framedDerivatives_ = false;
  bool hasGradient_ = false;
  int dimension_ = 0;
  int constraintsCount_ = 0;
  EnumWrapper<LinearityTypeEnum> objectiveLinearity_;

  mutable qx::opt::SharedMutex mutex_;
  // Written under the lock, read also without it (the preconditioner).
  std::atomic<double> mu_{1.0};
  Eigen::VectorXd lambda_;
  VectorPtr currentPoint_;
  bool valuesValid_ = false;
  bool uncertaintiesValid_ = false;
  Values values_;
  bool derivativesValid_ = false;
  Eigen::VectorXd objectiveGradient_;
  GradientMatrix jacobian_;
  bool lagrangianValid_ = false;
  double lagrangian_ = 0.0;
  bool gradientValid_ = false;
  VectorPtr gradient_;

  // Lock order: mutex_ is never held while this one is taken.
  mutable std::shared_mutex preconditionerMutex_;
  std::shared_ptr<const GradientMatrix> preconditionerJacobian_;
  PerThreadValue<PreconditionerWorkspace> workspaces_;
};

}  // namespace qx::opt

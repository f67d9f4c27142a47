#pragma once
// Layer of the adapter chain for the constraints (slots 38–83). The defaults describe an
// unconstrained problem: the count is 0 and every question that only makes sense with
// constraints throws Exception("Should not ask, this is default unconstrained problem").
// The default bodies that work on a constrained adapter's data decide which constraints are
// active, whether values are feasible, narrow the bounds of active constraints around their
// active side (and restore them), and widen bounds by per-constraint regulators.
//
// Regulated bounds: for unregulated bounds L, U and a regulator r the stored bounds are
// L − r max(|L|, 1) and U + r max(|U|, 1); a bound that counts as infinite is never
// regulated. Slots 73 and 75–83 are, in concrete adapters, forwarders to the constraints'
// Hessian updater (hasHessian, hasDenseMatrix, isPositiveDefinite, hessian,
// inverseHessian, the two products, update, reset, isLimitedMemory).
//
// Locks: the constraint-bounds lock guards the regulators, the saved bounds and the
// active-constraints cache, and every write of the defaults into the stored bounds;
// concrete adapters also take it around their constraint bounds and linearity, the
// constraint-values lock around their values and uncertainties, the constraint-gradients
// lock around their gradients. Vectors are fetched through the slots before the lock is
// taken.

#include "opt/adapter/AdapterFramingInterface.h"

#include "opt/common/SharedMutex.h"

namespace qx::opt {

class AdapterConstraintsInterface : public AdapterFramingInterface {
 public:
  // Slot 38.
  virtual int constraintsNumber() { return 0; }
  // Slots 39–45: relative tolerances, bounds, the caller-writable bounds (the adapter's
  // own) and linearity.
  virtual ConstVectorPtr constraintsLowerTolerances() { chain::throwUnconstrained(); }
  virtual ConstVectorPtr constraintsUpperTolerances() { chain::throwUnconstrained(); }
  virtual ConstVectorPtr constraintsLowerBounds() { chain::throwUnconstrained(); }
  virtual ConstVectorPtr constraintsUpperBounds() { chain::throwUnconstrained(); }
  virtual VectorPtr mutableConstraintsLowerBounds() { chain::throwUnconstrained(); }
  virtual VectorPtr mutableConstraintsUpperBounds() { chain::throwUnconstrained(); }
  virtual ConstLinearityTypesPtr constraintsLinearity() { chain::throwUnconstrained(); }
  // Slots 46, 47.
  virtual bool constraintsAvailable() { return true; }
  virtual bool areConstraintsSmooth() { return true; }
  // Slots 48–52: values at a point (the current point does not move) and at the current
  // point, and their uncertainties.
  virtual void evaluateConstraints(const Eigen::VectorXd& /*x*/, Eigen::VectorXd& /*out*/) {
    chain::throwUnconstrained();
  }
  virtual ConstVectorPtr constraintsValues() { chain::throwUnconstrained(); }
  virtual bool hasConstraintsUncertainties() { return false; }
  virtual void evaluateConstraintsUncertainties(const Eigen::VectorXd& /*x*/, Eigen::VectorXd& /*out*/) {
    chain::throwUnconstrained();
  }
  virtual ConstVectorPtr constraintsUncertainties() { chain::throwUnconstrained(); }
  // Slots 53–57: gradients, one row per constraint.
  virtual bool hasConstraintsGradients() { chain::throwUnconstrained(); }
  virtual bool hasAnalyticConstraintsGradients() { chain::throwUnconstrained(); }
  virtual bool hasFramedConstraintsGradients() { chain::throwUnconstrained(); }
  virtual void evaluateConstraintsGradients(const Eigen::VectorXd& /*x*/, GradientMatrix& /*out*/,
                                            const DiffParameters& /*parameters*/) {
    chain::throwUnconstrained();
  }
  virtual ConstGradientPtr constraintsGradients() { chain::throwUnconstrained(); }
  // Slot 58: the active constraints of the values c at tolerance t (used as given); a
  // violated constraint is active at its violated side, an equality always both.
  virtual void activeConstraints(const Eigen::VectorXd& c, ActiveSet& out, double tolerance);
  // Slot 59: the same at the current point, kept as the adapter's cache.
  virtual ConstActiveSetPtr currentActiveConstraints(double tolerance);
  // Slot 60: widens the bounds of every constraint not yet regulated by |r_i| relative to
  // each bound; false when nothing moved, no constraints, or bounds are saved.
  virtual bool applyConstraintsRegulators(const Eigen::VectorXd& regulators);
  // Slot 61: regulators max(a, min(relative violation, b)) for the values c, applied
  // through slot 60.
  virtual bool regulateConstraints(const Eigen::VectorXd& c, double minimal, double maximal);
  // Slot 62: divides every regulator by 3 (crossing bounds meet at their midpoint).
  virtual bool reduceConstraintsRegulators();
  // Slots 63, 64: 0 when there are no regulators.
  virtual double constraintRegulator(int index);
  virtual double maximalConstraintRegulator();
  // Slot 65: gives back the unregulated bounds.
  virtual void removeConstraintsRegulators();
  // Slot 66: saves the bounds and narrows every active constraint to a band at its active
  // side whose width follows from the width w and the tolerances; false when nothing is
  // active or bounds are saved already.
  virtual bool fixActiveConstraints(double width, double tolerance);
  // Slots 67, 68.
  virtual bool hasSavedConstraintsBounds();
  virtual void restoreConstraintsBounds();
  // Slots 69–72: c_i within its bounds widened by max(|bound|, 1) · tolerance_i · t (t ≤ 0
  // means 1); a value that is not finite is infeasible; true without constraints.
  virtual bool isConstraintFeasible(const Eigen::VectorXd& c, int index, double tolerance);
  virtual bool areConstraintsFeasible(const Eigen::VectorXd& c, double tolerance);
  virtual bool isCurrentConstraintFeasible(int index, double tolerance);
  virtual bool isCurrentFeasible(double tolerance);
  // Slots 73–83: curvature of constraint index.
  virtual bool hasConstraintHessian(int /*index*/) { chain::throwUnconstrained(); }
  virtual bool constraintHessianIsExact() { return false; }
  virtual bool constraintHessianIsDense(int /*index*/) { chain::throwUnconstrained(); }
  virtual bool constraintHessianIsPositiveDefinite(int /*index*/) { chain::throwUnconstrained(); }
  virtual ConstMatrixPtr constraintHessian(int /*index*/) { chain::throwUnconstrained(); }
  virtual ConstMatrixPtr constraintInverseHessian(int /*index*/) { chain::throwUnconstrained(); }
  virtual void multiplyByConstraintHessian(Eigen::VectorXd& /*v*/, int /*index*/) { chain::throwUnconstrained(); }
  virtual void multiplyByConstraintInverseHessian(Eigen::VectorXd& /*v*/, int /*index*/) {
    chain::throwUnconstrained();
  }
  // The step and the gradient changes of every constraint (one row each).
  virtual bool updateConstraintsHessians(const Eigen::VectorXd& /*step*/, const GradientMatrix& /*changes*/,
                                         double /*scale*/) {
    chain::throwUnconstrained();
  }
  virtual void resetConstraintsHessians() { chain::throwUnconstrained(); }
  virtual bool constraintHessianIsLimitedMemory() { return false; }

  // The coordinates are valid and every current constraint value (and, when asked and
  // available, every stored gradient entry) is finite.
  bool isStateValid(bool checkGradients);

  // The unregulated bound of a stored (regulated) bound.
  static double unregulatedLower(double stored, double regulator);
  static double unregulatedUpper(double stored, double regulator);

 protected:
  qx::opt::SharedMutex& constraintBoundsMutex() const { return constraintBoundsMutex_; }
  qx::opt::SharedMutex& constraintValuesMutex() const { return constraintValuesMutex_; }
  qx::opt::SharedMutex& constraintGradientsMutex() const { return constraintGradientsMutex_; }

 private:
  Eigen::VectorXd regulators_;
  ConstActiveSetPtr activeConstraintsCache_;
  Eigen::VectorXd savedLowerBounds_;
  Eigen::VectorXd savedUpperBounds_;
  mutable qx::opt::SharedMutex constraintBoundsMutex_;
  mutable qx::opt::SharedMutex constraintValuesMutex_;
  mutable qx::opt::SharedMutex constraintGradientsMutex_;
};

}  // namespace qx::opt

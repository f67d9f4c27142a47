#pragma once
// The quasi-Newton approximations a single-objective adapter owns: one updater for its
// objective (function 0) and one for all its constraints (one function per constraint;
// none without constraints). The adapter's Hessian slots answer through these.

#include "opt/adapter/AdapterTypes.h"
#include "opt/adapter/HessianUpdaterInterface.h"

#include <memory>

namespace qx::opt {

class AdapterHessians {
 public:
  // For count objectives of n variables: dense BFGS (with |accuracy|) up to maxSize
  // variables, limited-memory BFGS with the given memory above.
  static std::shared_ptr<HessianUpdaterInterface> objectiveUpdater(int count, int n, int maxSize, int memory,
                                                                   double accuracy);
  // For count constraints: dense SR1 (with |accuracy|) up to maxSize variables,
  // limited-memory SR1 above; unity makes the first approximations the identity.
  static std::shared_ptr<HessianUpdaterInterface> constraintsUpdater(int count, int n, int maxSize, int memory,
                                                                     double accuracy, bool unity);

  std::shared_ptr<HessianUpdaterInterface> objective;
  std::shared_ptr<HessianUpdaterInterface> constraints;

  bool hasObjectiveHessian() const { return objective && objective->hasHessian(0, true); }
  bool objectiveIsDense() const { return objective->hasDenseMatrix(); }
  bool objectiveIsPositiveDefinite() const { return objective->isPositiveDefinite(); }
  ConstMatrixPtr objectiveHessian() const { return objective->hessian(0); }
  ConstMatrixPtr objectiveInverseHessian() const { return objective->inverseHessian(0); }
  void multiplyByObjectiveHessian(Eigen::VectorXd& v) const { objective->multiplyByHessian(v, 0, true); }
  void multiplyByObjectiveInverseHessian(Eigen::VectorXd& v) const { objective->multiplyByInverseHessian(v, 0, true); }
  // The gradient change goes to the updater as one column with every entry stored (zeros
  // included).
  bool updateObjective(const Eigen::VectorXd& step, const Eigen::VectorXd& gradientChange, LoggerDataPtr loggerData,
                       double scale) const;
  void resetObjective() const { objective->reset(); }
  bool objectiveIsLimitedMemory() const { return objective->isLimitedMemory(); }

  bool hasConstraintHessian(int index) const { return constraints && constraints->hasHessian(index, true); }
  // The rest throw the unconstrained problem's refusal without constraints.
  HessianUpdaterInterface& constraintUpdater() const;
  bool constraintIsDense() const { return constraintUpdater().hasDenseMatrix(); }
  bool constraintIsPositiveDefinite() const { return constraintUpdater().isPositiveDefinite(); }
  ConstMatrixPtr constraintHessian(int index) const { return constraintUpdater().hessian(index); }
  ConstMatrixPtr constraintInverseHessian(int index) const { return constraintUpdater().inverseHessian(index); }
  void multiplyByConstraintHessian(Eigen::VectorXd& v, int index) const {
    constraintUpdater().multiplyByHessian(v, index, true);
  }
  void multiplyByConstraintInverseHessian(Eigen::VectorXd& v, int index) const {
    constraintUpdater().multiplyByInverseHessian(v, index, true);
  }
  // changes: one row per constraint (the updater takes one column per function).
  bool updateConstraints(const Eigen::VectorXd& step, const GradientMatrix& changes, LoggerDataPtr loggerData,
                         double scale) const;
  void resetConstraints() const { constraintUpdater().reset(); }
  bool constraintIsLimitedMemory() const { return constraints ? constraints->isLimitedMemory() : false; }
};

}  // namespace qx::opt

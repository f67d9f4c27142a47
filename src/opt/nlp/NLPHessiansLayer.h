#pragma once
// The Hessian slots of a single-objective adapter that owns its quasi-Newton
// approximations (AdapterHessians): one updater for the objective and, with constraints,
// one for all of them. The NLP adapters that keep approximations in their own space derive
// from this layer and create the updaters in their constructors.

#include "opt/adapter/AdapterHessians.h"
#include "opt/adapter/NLPAdapterInterface.h"

namespace qx::opt {

class NLPHessiansLayer : public NLPAdapterInterface {
 public:
  bool hasObjectiveHessian() override;
  bool objectiveHessianIsDense() override;
  bool objectiveHessianIsPositiveDefinite() override;
  ConstMatrixPtr objectiveHessian() override;
  ConstMatrixPtr objectiveInverseHessian() override;
  void multiplyByObjectiveHessian(Eigen::VectorXd& v) override;
  void multiplyByObjectiveInverseHessian(Eigen::VectorXd& v) override;
  bool updateObjectiveHessian(const Eigen::VectorXd& step, const Eigen::VectorXd& gradientChange,
                              double scale) override;
  void resetObjectiveHessian() override;
  bool objectiveHessianIsLimitedMemory() override;

  // Without a constraint updater: false for hasConstraintHessian and the limited-memory
  // query, the unconstrained problem's refusal for the rest.
  bool hasConstraintHessian(int index) override;
  bool constraintHessianIsDense(int index) override;
  bool constraintHessianIsPositiveDefinite(int index) override;
  ConstMatrixPtr constraintHessian(int index) override;
  ConstMatrixPtr constraintInverseHessian(int index) override;
  void multiplyByConstraintHessian(Eigen::VectorXd& v, int index) override;
  void multiplyByConstraintInverseHessian(Eigen::VectorXd& v, int index) override;
  bool updateConstraintsHessians(const Eigen::VectorXd& step, const GradientMatrix& changes, double scale) override;
  void resetConstraintsHessians() override;
  bool constraintHessianIsLimitedMemory() override;

 protected:
  AdapterHessians hessians_;
};

}  // namespace qx::opt

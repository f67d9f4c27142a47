/*
 * Answers the Hessian part of the adapter interface by passing the calls on to hessians_. The
 * objective and the constraints each have their own group of queries, products, update and reset.
 * Updates feed in a step with the matching gradient change, and the queries and products then work
 * with the approximation held there. This layer adds just the logger data that the updates need.
 */
#include "opt/nlp/NLPHessiansLayer.h"

namespace qx::opt {

bool NLPHessiansLayer::hasObjectiveHessian() { return hessians_.hasObjectiveHessian(); }
bool NLPHessiansLayer::objectiveHessianIsDense() { return hessians_.objectiveIsDense(); }
bool NLPHessiansLayer::objectiveHessianIsPositiveDefinite() { return hessians_.objectiveIsPositiveDefinite(); }
ConstMatrixPtr NLPHessiansLayer::objectiveHessian() { return hessians_.objectiveHessian(); }
ConstMatrixPtr NLPHessiansLayer::objectiveInverseHessian() { return hessians_.objectiveInverseHessian(); }
// The vector is both input and output here, so a caller that still needs the old v must copy it
// first.
void NLPHessiansLayer::multiplyByObjectiveHessian(Eigen::VectorXd& v) { hessians_.multiplyByObjectiveHessian(v); }
void NLPHessiansLayer::multiplyByObjectiveInverseHessian(Eigen::VectorXd& v) {
  hessians_.multiplyByObjectiveInverseHessian(v);
}
// An adapter that appends variables sizes its updater with them, so step and gradientChange must
// have this adapter's full dimension, not the underlying one's.
bool NLPHessiansLayer::updateObjectiveHessian(const Eigen::VectorXd& step, const Eigen::VectorXd& gradientChange,
                                              double scale) {
  return hessians_.updateObjective(step, gradientChange, getLoggerData(), scale);
}
void NLPHessiansLayer::resetObjectiveHessian() { hessians_.resetObjective(); }
bool NLPHessiansLayer::objectiveHessianIsLimitedMemory() { return hessians_.objectiveIsLimitedMemory(); }

bool NLPHessiansLayer::hasConstraintHessian(int index) { return hessians_.hasConstraintHessian(index); }
// The index is unused because a single updater serves all constraints, so the answer is the same
// for each of them.
bool NLPHessiansLayer::constraintHessianIsDense(int /*index*/) { return hessians_.constraintIsDense(); }
bool NLPHessiansLayer::constraintHessianIsPositiveDefinite(int /*index*/) {
  return hessians_.constraintIsPositiveDefinite();
}
ConstMatrixPtr NLPHessiansLayer::constraintHessian(int index) { return hessians_.constraintHessian(index); }
ConstMatrixPtr NLPHessiansLayer::constraintInverseHessian(int index) {
  return hessians_.constraintInverseHessian(index);
}
void NLPHessiansLayer::multiplyByConstraintHessian(Eigen::VectorXd& v, int index) {
  hessians_.multiplyByConstraintHessian(v, index);
}
void NLPHessiansLayer::multiplyByConstraintInverseHessian(Eigen::VectorXd& v, int index) {
  hessians_.multiplyByConstraintInverseHessian(v, index);
}
bool NLPHessiansLayer::updateConstraintsHessians(const Eigen::VectorXd& step, const GradientMatrix& changes,
                                                 double scale) {
  return hessians_.updateConstraints(step, changes, getLoggerData(), scale);
}
void NLPHessiansLayer::resetConstraintsHessians() { hessians_.resetConstraints(); }
bool NLPHessiansLayer::constraintHessianIsLimitedMemory() { return hessians_.constraintIsLimitedMemory(); }

}  // namespace qx::opt

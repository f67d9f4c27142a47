/*
 * Supplies the defaults of the operator interface, so that a concrete operator has to provide just
 * its dimensions and the two sparse products. Dense calls convert their input to sparse form, go
 * through the matching virtual sparse method and convert the result back, so overriding a sparse
 * method also changes its dense form.
 */
#include "opt/linsolve/IterativeLinearSolverInterface.h"

#include "opt/linsolve/SparseVectors.h"

namespace qx {
namespace opt {

EnumWrapper<LSSolverEnums::MatrixTypeEnum> IterativeLinearSolverInterface::matrixType() const {
  return LSSolverEnums::GENERIC;
}

bool IterativeLinearSolverInterface::initialGuess(SparseVector&) { return false; }

EnumWrapper<LSSolverEnums::PreconditionerTypeEnum> IterativeLinearSolverInterface::preconditionerType() const {
  return LSSolverEnums::EMPTY_PRECONDITIONER;
}

void IterativeLinearSolverInterface::applyPreconditioner(SparseVector&, const SparseVector&) {
  throw Exception("Should NOT ask for empty preconditioner");
}

// The call is virtual: an operator that overrides just applyPreconditioner gets its own version
// here, and one that overrides neither gets the exception.
void IterativeLinearSolverInterface::applyPreconditionerTransposed(SparseVector& out, const SparseVector& in) {
  applyPreconditioner(out, in);
}

double IterativeLinearSolverInterface::maxAbsoluteEntry(int, bool) { return 1.0; }

void IterativeLinearSolverInterface::multiplyDense(Eigen::VectorXd& out, const Eigen::VectorXd& in) {
  SparseVector y;
  multiply(y, linsolve::sparseOf(in));
  out = linsolve::denseOf(y);
}

void IterativeLinearSolverInterface::multiplyTransposedDense(Eigen::VectorXd& out, const Eigen::VectorXd& in) {
  SparseVector y;
  multiplyTransposed(y, linsolve::sparseOf(in));
  out = linsolve::denseOf(y);
}

void IterativeLinearSolverInterface::applyPreconditionerDense(Eigen::VectorXd& out, const Eigen::VectorXd& in) {
  SparseVector y;
  applyPreconditioner(y, linsolve::sparseOf(in));
  out = linsolve::denseOf(y);
}

void IterativeLinearSolverInterface::applyPreconditionerTransposedDense(Eigen::VectorXd& out,
                                                                        const Eigen::VectorXd& in) {
  SparseVector y;
  applyPreconditionerTransposed(y, linsolve::sparseOf(in));
  out = linsolve::denseOf(y);
}

// Pass different vectors for out and in, since in is read again after the product has overwritten
// out. For in = (1, 2) and a product (3, 4), inOut is 11 and inIn is 5.
void IterativeLinearSolverInterface::multiplyDenseWithSums(Eigen::VectorXd& out, const Eigen::VectorXd& in,
                                                           double& inOut, double& inIn) {
  multiplyDense(out, in);
  double s = 0.0, t = 0.0;
  // A non-square operator gives different lengths; the loop is skipped and both sums stay 0.
  if (out.size() == in.size()) {
    const double* po = out.data();
    const double* pi = in.data();
    for (Eigen::Index i = 0, n = in.size(); i < n; ++i) {
      s += pi[i] * po[i];
      t += pi[i] * pi[i];
    }
  }
  inOut = s;
  inIn = t;
}

}  // namespace opt
}  // namespace qx

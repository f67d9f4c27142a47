#include "opt/linsolve/IterativeLinearSolverInterface.h"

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

void IterativeLinearSolverInterface::applyPreconditionerTransposed(SparseVector& out, const SparseVector& in) {
  applyPreconditioner(out, in);
}

double IterativeLinearSolverInterface::maxAbsoluteEntry(int, bool) { return 1.0; }

}  // namespace opt
}  // namespace qx

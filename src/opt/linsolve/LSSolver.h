#pragma once
// Least-squares solver: solves A x = b for one matrix A and any number of right-hand sides,
// in the least-squares sense for a general (possibly rectangular or rank-deficient) A, and
// with the methods made for them for a square symmetric or symmetric positive A.
//
// Construction reads the "/LSSolver/" options, classifies the matrix (dense; sparse or
// implicit but small enough to be treated as dense; sparse; implicit), prepares a dense
// factorization and fixes the solution path. A solve routes the right-hand side to the
// stored factorization or to a Krylov engine, with the solver itself as the engine's
// operator.
//
// An implicit solver is bound to the operator it was constructed with: solves must pass
// that same operator (its matrix must not change between construction and the solves, as
// an effectively dense one is factorized once). The operator products of the solver are
// valid only during a solve and throw Exception outside one.
//
// A solver serves one thread at a time.

#include "opt/common/Logger.h"
#include "opt/linsolve/IterativeLinearSolverInterface.h"

#include <Eigen/Core>

#include <memory>

namespace qx {
namespace opt {

class OptionsList;
class Registry;
class SAINV;

class LSSolver : public IterativeLinearSolverInterface {
 public:
  enum SolutionPathEnum {
    QR_FACTORIZATION = 0,
    LDLT_FACTORIZATION,
    LSMR_QR_LEFT_PRECONDITIONER,
    LSMR_QR_RIGHT_PRECONDITIONER,
    LSMR_SAINV_LEFT_PRECONDITIONER,
    LSMR_SAINV_RIGHT_PRECONDITIONER,
    LSMR_EMPTY_PRECONDITIONER,
    MINRES_SAINV_SYMMETRIC_PRECONDITIONER,
    MINRES_EMPTY_PRECONDITIONER,
    PCG_SAINV_SYMMETRIC_PRECONDITIONER,
    PCG_EMPTY_PRECONDITIONER
  };
  using SparseMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
  using MatrixType = EnumWrapper<LSSolverEnums::MatrixTypeEnum>;
  using Status = EnumWrapper<LSSolverEnums::StatusEnum>;

  // Declares the fifteen "/LSSolver/" options.
  static void registerOptions(Registry& registry);

  LSSolver(const Eigen::MatrixXd& A, MatrixType matrixType, LoggerDataPtr loggerData, bool usePreconditioner,
           const std::shared_ptr<OptionsList>& options);
  LSSolver(const SparseMatrix& A, MatrixType matrixType, LoggerDataPtr loggerData, bool usePreconditioner,
           const std::shared_ptr<OptionsList>& options);
  LSSolver(IterativeLinearSolverInterface& op, LoggerDataPtr loggerData, bool usePreconditioner,
           const std::shared_ptr<OptionsList>& options);
  ~LSSolver() override;
  LSSolver(const LSSolver&) = delete;
  LSSolver& operator=(const LSSolver&) = delete;

  // Dense solve; A must be the matrix the solver was built from. x is resized.
  Status solve(const Eigen::MatrixXd& A, const Eigen::VectorXd& b, Eigen::VectorXd& x, IterativeSolutionInfo* info);
  // Sparse or implicit solve: exactly one of op and matrix, the one of the construction.
  Status solve(IterativeLinearSolverInterface* op, const SparseMatrix* matrix, const SparseVector& b, SparseVector& x,
               IterativeSolutionInfo* info);

  EnumWrapper<SolutionPathEnum> solutionPath() const { return solutionPath_; }
  // 0 dense (also effectively dense), 1 sparse, 2 implicit.
  int storageKind() const { return storageKind_; }
  // The numerical rank of the QR factor (QR paths only).
  int rank() const { return rank_; }
  double dropTolerance() const { return dropTolerance_; }
  double symmetricDropTolerance() const { return symmetricDropTolerance_; }
  // The sparse preconditioner (sparse and implicit solvers built with one); may be empty.
  const std::shared_ptr<SAINV>& preconditioner() const { return preconditioner_; }

  // Operator slots, used by the engines during a solve.
  int rows() const override { return rowCount_; }
  int columns() const override { return columnCount_; }
  MatrixType matrixType() const override { return declaredMatrixType_; }
  void multiply(SparseVector& out, const SparseVector& in) override;
  void multiplyTransposed(SparseVector& out, const SparseVector& in) override;
  void multiplyDense(Eigen::VectorXd& out, const Eigen::VectorXd& in) override;
  void multiplyTransposedDense(Eigen::VectorXd& out, const Eigen::VectorXd& in) override;
  void multiplyDenseWithSums(Eigen::VectorXd& out, const Eigen::VectorXd& in, double& inOut, double& inIn) override;
  EnumWrapper<LSSolverEnums::PreconditionerTypeEnum> preconditionerType() const override;
  void applyPreconditioner(SparseVector& out, const SparseVector& in) override;
  void applyPreconditionerTransposed(SparseVector& out, const SparseVector& in) override;
  double maxAbsoluteEntry(int index, bool byRow) override;

 private:
  struct Factorizations;

  void readOptions(const std::shared_ptr<OptionsList>& options);
  SolutionPathEnum factorizeDense(const Eigen::MatrixXd& A, MatrixType matrixType);
  SolutionPathEnum buildPreconditioner(IterativeLinearSolverInterface* op, const SparseMatrix* matrix,
                                       MatrixType matrixType);
  void logDecision(const char* kind);
  void requireOperand(const char* operation) const;
  // x = P R^-1 d (the QR factor's back substitution, then the permutation).
  void applyPR(SparseVector& out, const SparseVector& in) const;
  // x = R^-T P^T d.
  void applyRtPt(SparseVector& out, const SparseVector& in) const;
  void applySparse(SparseVector& out, const SparseVector& in, bool transposed) const;
  double pairedTolerance() const;

  int maximalIterations_ = 20;
  double iterativeTolerance_ = 2.220446049250313e-13;
  double maximalCondition_ = 4503599627370.496;
  int reorthogonalizationHistory_ = 10;
  int denseMaximalSize_ = 300;
  double dropTolerance_ = 0.05;
  double symmetricDropTolerance_ = 0.025;
  bool usePreconditioner_ = false;
  bool strictPreconditionerMode_ = false;
  double maximalNnzRatio_ = 0.75;
  double requiredNnzRatio_ = 0.1;
  int maximalReductionDepth_ = 2;
  double minimalFactorizationEfficiency_ = 0.3;
  double toleranceReductionFactor_ = 0.1;
  double preconditionerRebuildAlarmFactor_ = 3.0;
  LoggerPtr logger_;
  int rowCount_ = 0;
  int columnCount_ = 0;
  MatrixType declaredMatrixType_;
  LoggerDataPtr loggerData_;
  std::unique_ptr<Factorizations> factorizations_;
  int rank_ = 0;
  std::shared_ptr<SAINV> preconditioner_;
  const Eigen::MatrixXd* denseMatrix_ = nullptr;
  const SparseMatrix* sparseMatrix_ = nullptr;
  IterativeLinearSolverInterface* implicitOperator_ = nullptr;
  EnumWrapper<SolutionPathEnum> solutionPath_;
  int storageKind_ = 0;
  // The operator an implicit solver was built with (checked in debug builds).
  const IterativeLinearSolverInterface* boundOperator_ = nullptr;
};

template <>
struct EnumNames<LSSolver::SolutionPathEnum> {
  static constexpr const char* shortName = "SolutionPath";
  static constexpr std::array<const char*, 11> names = {"QR_FACTORIZATION",
                                                        "LDLT_FACTORIZATION",
                                                        "LSMR_QR_LEFT_PRECONDITIONER",
                                                        "LSMR_QR_RIGHT_PRECONDITIONER",
                                                        "LSMR_SAINV_LEFT_PRECONDITIONER",
                                                        "LSMR_SAINV_RIGHT_PRECONDITIONER",
                                                        "LSMR_EMPTY_PRECONDITIONER",
                                                        "MINRES_SAINV_SYMMETRIC_PRECONDITIONER",
                                                        "MINRES_EMPTY_PRECONDITIONER",
                                                        "PCG_SAINV_SYMMETRIC_PRECONDITIONER",
                                                        "PCG_EMPTY_PRECONDITIONER"};
};

}  // namespace opt
}  // namespace qx

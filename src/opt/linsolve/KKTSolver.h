#pragma once
// KKT solver: solves the saddle-point systems H x + B^T l = r1, B x - C l = r2 of an
// active-set QP, seeing H, B and C only through its client. Small systems with C zero are
// factorized whole by a block LDL^T whose inertia is checked; larger ones are solved by
// conjugate gradients on H (no active constraints) or on H restricted to B x = r2 with a
// projection preconditioner (REDUCED), with least-squares solves for the start point and
// the multipliers. Active-set changes update or downdate the factorization in place.
//
// The solver is itself a linear operator (of the KKT matrix or of one of its blocks, as
// selected by its operator mode) and the hook of its conjugate-gradient runs. It serves one
// thread at a time; the client must outlive it.

#include "opt/common/Logger.h"
#include "opt/linsolve/IterativeLinearSolverInterface.h"

#include <Eigen/Core>

#include <array>
#include <memory>

namespace qx {
namespace opt {

class OptionsList;
class Registry;
class BlockLDLT;
class SAINV;

// What the KKT solver asks of its client.
class KKTSolverInterface {
 public:
  virtual ~KKTSolverInterface() = default;
  virtual int variablesCount() const = 0;
  virtual int constraintsCount() const = 0;
  virtual bool isCZero() const;
  // The m diagonal entries of C; asked only when isCZero() is false.
  virtual void cDiagonal(Eigen::VectorXd& c) const;
  virtual void multiplyH(SparseVector& y, const SparseVector& x) = 0;
  virtual bool hasApproximation() const;
  // y ~ H^-1 x; asked only when hasApproximation() is true.
  virtual void multiplyApproximateInverseH(SparseVector& y, const SparseVector& x);
  virtual void multiplyB(SparseVector& y, const SparseVector& x) = 0;
  virtual void multiplyBTransposed(SparseVector& y, const SparseVector& x) = 0;
  // H (n x n) and B (m x n) as dense matrices, for a client that holds them so: the direct factorization is then
  // assembled from them rather than from n products with unit vectors. False, the default, when the client only
  // multiplies.
  virtual bool denseBlocks(Eigen::MatrixXd& h, Eigen::MatrixXd& b);
};

// The model G of H used by the projection: the identity, or the client's H.
class KKTApproximatorInterface {
 public:
  virtual ~KKTApproximatorInterface() = default;
  virtual bool isTrivial() const = 0;
  virtual void applyG(SparseVector& y, const SparseVector& x) = 0;
  virtual void applyGInverse(SparseVector& y, const SparseVector& x) = 0;
};

class KKTApproximatorDefault : public KKTApproximatorInterface {
 public:
  explicit KKTApproximatorDefault(KKTSolverInterface* client) : client_(client) {}
  bool isTrivial() const override { return client_ == nullptr; }
  void applyG(SparseVector& y, const SparseVector& x) override;
  void applyGInverse(SparseVector& y, const SparseVector& x) override;

 private:
  KKTSolverInterface* client_;
};

class KKTSolver : public IterativeLinearSolverInterface, public PCGhook {
 public:
  enum StatusEnum {
    SUCCESS = 0,
    WRONG_INERTIA,
    INFEASIBLE_PROBLEM,
    ILL_CONDITIONED_MATRIX,
    MAXIMAL_ITERATIONS_REACHED,
    NOT_SYMMETRIC_MATRIX,
    INTERNAL_ERROR
  };
  enum OperatorModeEnum {
    KKT = 0,
    B_GINV_BT,
    H,
    G_PLUS_BT_CINV_B,
    C_PLUS_B_GINV_BT,
    INITIAL_POINT,
    PROJECTION,
    RESTORATION,
    CONDENSED_G,
    CONDENSED_C
  };
  using Status = EnumWrapper<StatusEnum>;

  struct IllConditionedMatrix : Exception {
    using Exception::Exception;
  };
  struct InfeasibleProblem : Exception {
    using Exception::Exception;
  };

  // The shared data of one REDUCED solve.
  struct KKTdata {
    SparseVector solutionX, solutionLambda, rhsX, rhsLambda, projectionMultipliers, projectionCorrection;
  };

  // Declares the three "/KKTSolver/" options.
  static void registerOptions(Registry& registry);

  KKTSolver(KKTSolverInterface* client, LoggerDataPtr loggerData, std::shared_ptr<OptionsList> options);
  ~KKTSolver() override;
  KKTSolver(const KKTSolver&) = delete;
  KKTSolver& operator=(const KKTSolver&) = delete;

  // Solves for one right-hand side (r1 of length n, r2 of length m); tolerance is the
  // relative residual tolerance of the conjugate gradients.
  Status solve(SparseVector& x, SparseVector& lambda, const SparseVector& r1, const SparseVector& r2, double tolerance);
  // The client appended one active constraint (row m of B); false when its count disagrees.
  bool update();
  // The client removed active constraint `index`; false when its count or the index disagrees.
  bool downdate(int index);

  bool hasDirectFactorization() const { return directFactorization_ != nullptr; }
  bool wrongInertia() const { return wrongInertia_; }
  // The block preconditioner of the iterative paths; may be empty.
  const std::shared_ptr<SAINV>& preconditioner() const { return preconditioner_; }
  double dropTolerance() const { return dropTolerance_; }
  int operatorMode() const { return operatorMode_; }
  // Selects the operator the interface represents (the solver switches it itself during
  // its inner solves).
  void setOperatorMode(int mode) { operatorMode_ = mode; }

  // Operator slots, by operator mode.
  int rows() const override;
  int columns() const override;
  EnumWrapper<LSSolverEnums::MatrixTypeEnum> matrixType() const override;
  void multiply(SparseVector& out, const SparseVector& in) override;
  void multiplyTransposed(SparseVector& out, const SparseVector& in) override;
  EnumWrapper<LSSolverEnums::PreconditionerTypeEnum> preconditionerType() const override;
  void applyPreconditioner(SparseVector& out, const SparseVector& in) override;
  void applyPreconditionerTransposed(SparseVector& out, const SparseVector& in) override;

  // Hook of the REDUCED conjugate gradients.
  bool initialPoint(SparseVector& x) override;
  bool projectResidual(SparseVector& r) override;

 private:
  bool checkInertia(const BlockLDLT& factorization, const char* name);
  void project(SparseVector& out, const SparseVector& in);
  void multiplyBGinvBt(SparseVector& out, const SparseVector& in);
  void requireMode() const;
  void buildPreconditioner(bool adjust, int index);
  void applyCondensedPreconditioner(SparseVector& y, const SparseVector& x);
  int preconditionerKind() const;
  std::shared_ptr<const LoggerData> childLoggerData() const;

  std::shared_ptr<OptionsList> options_;
  KKTSolverInterface* client_;
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
  int topLevelIterationsFactor_ = 2;
  int directMaxDimension_ = 500;
  double maximalCondition_ = 4503599627370.496;
  int maximalIterations_ = 20;
  double rebuildAlarmFactor_ = 3.0;
  int n_ = 0;
  int m_ = 0;
  bool cIsZero_ = true;
  bool subproblemsVerbose_ = false;
  std::shared_ptr<KKTApproximatorInterface> approximator_;
  bool wrongInertia_ = false;
  double dropTolerance_ = 0.05;
  Eigen::VectorXd cDiagonal_;
  std::shared_ptr<SAINV> preconditioner_;
  int operatorMode_ = KKT;
  std::shared_ptr<KKTdata> kktData_;
  std::shared_ptr<BlockLDLT> directFactorization_;
};

template <>
struct EnumNames<KKTSolver::StatusEnum> {
  static constexpr const char* shortName = "KKTSolverStatus";
  static constexpr std::array<const char*, 7> names = {"SUCCESS",
                                                       "WRONG_INERTIA",
                                                       "INFEASIBLE_PROBLEM",
                                                       "ILL_CONDITIONED_MATRIX",
                                                       "MAXIMAL_ITERATIONS_REACHED",
                                                       "NOT_SYMMETRIC_MATRIX",
                                                       "INTERNAL_ERROR"};
};

}  // namespace opt
}  // namespace qx

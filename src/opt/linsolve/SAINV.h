#pragma once
// The sparse preconditioner object of the linear solvers. It holds one sparse factor:
// - RIGHT (rows >= columns): Z with the columns of A Z nearly orthonormal (Z Z^T ~ (A^T A)^-1),
//   by a stabilized A-orthogonalization after a recursive independent-set reduction;
// - LEFT (rows < columns): Z with the rows of Z^T A nearly orthonormal;
// - SYMMETRIC (symmetric positive A): a lower triangular L with A ~ L L^T, by a robust
//   incomplete Cholesky factorization.
// Small levels are factorized densely and exactly. A tiny scale or pivot is replaced and the
// object is DIRTY (fine false) rather than failed. A symmetric object follows its operator
// as it grows or shrinks by one row and column (update, downdate).

#include "opt/common/Logger.h"
#include "opt/common/OptException.h"
#include "opt/linsolve/IterativeLinearSolverInterface.h"

#include <Eigen/SparseCore>

#include <deque>
#include <vector>

namespace qx {
namespace opt {

class SAINV {
 public:
  struct NotSPDMatrix : Exception {
    using Exception::Exception;
  };
  using Factor = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
  using RowMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
  using MatrixType = EnumWrapper<LSSolverEnums::MatrixTypeEnum>;
  using PreconditionerType = EnumWrapper<LSSolverEnums::PreconditionerTypeEnum>;

  SAINV(const RowMatrix& A, MatrixType matrixType, PreconditionerType type, LoggerDataPtr loggerData,
        double dropTolerance, double maximalNnzRatio, double requiredNnzRatio, int denseMaximalSize,
        int maximalReductionDepth, double minimalFactorizationEfficiency, double toleranceReductionFactor);
  SAINV(IterativeLinearSolverInterface& op, PreconditionerType type, LoggerDataPtr loggerData, double dropTolerance,
        double maximalNnzRatio, double requiredNnzRatio, int denseMaximalSize, int maximalReductionDepth,
        double minimalFactorizationEfficiency, double toleranceReductionFactor);
  SAINV(const SAINV&) = delete;
  SAINV& operator=(const SAINV&) = delete;

  // out = M^-1 in (or M^-T in): Z^T or Z for LEFT, Z or Z^T for RIGHT, L^-T L^-1 for
  // SYMMETRIC; a factor without entries is the identity.
  void apply(SparseVector& out, const SparseVector& in, bool transposed) const;
  int dimension() const { return type == LSSolverEnums::LEFT_PRECONDITIONER ? rows : cols; }

  // Follows an operator that has grown by one last row and column; false (nothing changed)
  // when it cannot. Throws NotSPDMatrix when the grown matrix is not positive.
  bool update(IterativeLinearSolverInterface& op);
  // Follows an operator whose row and column r have been removed; false when it cannot.
  bool downdate(IterativeLinearSolverInterface& op, int r);

  int rows = 0;
  int cols = 0;
  PreconditionerType type;
  LoggerDataPtr loggerData;
  bool fine = true;
  double dropTolerance = 0.0;
  LoggerPtr logger;
  Factor factor;

 private:
  struct LevelData {
    std::deque<SparseVector> columns;
    std::vector<double> scale;
    double density = 0.0;
    std::vector<int> remaining;
    std::vector<int> nextIndex;
    Factor factor;
    bool fine = true;
    void initialize(IterativeLinearSolverInterface* op, const RowMatrix* matrix, int rows, int cols,
                    LSSolverEnums::PreconditionerTypeEnum type);
    void clear();
  };
  struct Parameters {
    double maximalNnzRatio, requiredNnzRatio;
    int denseMaximalSize, maximalReductionDepth;
    double minimalFactorizationEfficiency, toleranceReductionFactor;
  };

  void construct(IterativeLinearSolverInterface* op, const RowMatrix* matrix, MatrixType matrixType,
                 const Parameters& p);
  void build(IterativeLinearSolverInterface* op, const RowMatrix* matrix, const Parameters& p);
  void reduceRecursively(LevelData& level, int depth, double tau, const Parameters& p);
  void reduceLevel(LevelData& level, LevelData& next, double tau);
  static void accumulateFactor(Factor& levelFactor, const Factor& next, const std::vector<int>& nextIndex,
                               const std::vector<int>& remaining);
  void factorizeLevelSAINV(LevelData& level, int depth, double tau, int denseMaximalSize);
  void factorizeSparseSAINV(LevelData& level, int depth, double tau);
  void factorizeLevelRIC(LevelData& level, int depth, double tau, int denseMaximalSize);
  static void orthogonalizeRemaining(std::vector<SparseVector>& z, int k, const SparseVector& wk, double pk, double tau,
                                     const std::vector<SparseVector>& v, int length);
  static bool structuralPivoting(LevelData& level, std::vector<int>& permutation);
  int factorDimension() const;
};

}  // namespace opt
}  // namespace qx

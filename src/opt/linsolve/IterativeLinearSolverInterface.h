#pragma once
// The linear-operator interface of the optimizer's linear algebra: a real matrix A of
// rows() x columns() seen only through products with sparse vectors, with an optional
// preconditioner M that the operator applies itself; the enumerations that travel with a
// linear solve; the report of one solve; and the hook through which a client steers the
// conjugate-gradient engine.
//
// Products and preconditioner applications take the output first and the input second and
// replace the output whole, dimension included.

#include "opt/common/EnumWrapper.h"

#include <Eigen/SparseCore>

#include <array>

namespace qx {
namespace opt {

using SparseVector = Eigen::SparseVector<double, 0, int>;

namespace LSSolverEnums {

enum MatrixTypeEnum { GENERIC = 0, SQUARE_SYMMETRIC, SQUARE_SYMMETRIC_POSITIVE };

enum PreconditionerTypeEnum {
  EMPTY_PRECONDITIONER = 0,
  SYMMETRIC_PRECONDITIONER,
  LEFT_PRECONDITIONER,
  RIGHT_PRECONDITIONER
};

// The preconditioner a finished solve reports and the method that produced a solution
// (never printed). Scoped, as both name a QR.
enum class PreconditionerEnum { EMPTY = 0, QR = 1, SAINV = 2 };
enum class EngineEnum { LDLT = 0, QR = 1, LSMR = 2, MINRES = 3, PCG = 4 };

enum StatusEnum {
  SUCCESS = 0,
  ILL_CONDITIONED_MATRIX,
  MAXIMAL_ITERATIONS_REACHED,
  BAD_PRECONDITIONER,
  NOT_SYMMETRIC_MATRIX,
  NOT_POSITIVE_MATRIX,
  INTERNAL_ERROR
};

}  // namespace LSSolverEnums

template <>
struct EnumNames<LSSolverEnums::MatrixTypeEnum> {
  static constexpr const char* shortName = "MatrixType";
  static constexpr std::array<const char*, 3> names = {"GENERIC", "SQUARE_SYMMETRIC", "SQUARE_SYMMETRIC_POSITIVE"};
};

template <>
struct EnumNames<LSSolverEnums::PreconditionerTypeEnum> {
  static constexpr const char* shortName = "PreconditionerType";
  static constexpr std::array<const char*, 4> names = {"EMPTY_PRECONDITIONER", "SYMMETRIC_PRECONDITIONER",
                                                       "LEFT_PRECONDITIONER", "RIGHT_PRECONDITIONER"};
};

template <>
struct EnumNames<LSSolverEnums::StatusEnum> {
  static constexpr const char* shortName = "LSSolverStatus";
  static constexpr std::array<const char*, 7> names = {"SUCCESS",
                                                       "ILL_CONDITIONED_MATRIX",
                                                       "MAXIMAL_ITERATIONS_REACHED",
                                                       "BAD_PRECONDITIONER",
                                                       "NOT_SYMMETRIC_MATRIX",
                                                       "NOT_POSITIVE_MATRIX",
                                                       "INTERNAL_ERROR"};
};

class IterativeLinearSolverInterface {
 public:
  virtual ~IterativeLinearSolverInterface() = default;
  virtual int rows() const = 0;
  virtual int columns() const = 0;
  // What the operator promises about A; GENERIC by default.
  virtual EnumWrapper<LSSolverEnums::MatrixTypeEnum> matrixType() const;
  // May write a starting point into x and answer true; false leaves x untouched.
  virtual bool initialGuess(SparseVector& x);
  // out = A in (in of dimension columns(), out of dimension rows()).
  virtual void multiply(SparseVector& out, const SparseVector& in) = 0;
  // out = A^T in.
  virtual void multiplyTransposed(SparseVector& out, const SparseVector& in) = 0;
  virtual EnumWrapper<LSSolverEnums::PreconditionerTypeEnum> preconditionerType() const;
  // out = M^-1 in; the default throws, as an operator without preconditioner is never asked.
  virtual void applyPreconditioner(SparseVector& out, const SparseVector& in);
  // out = M^-T in; the default applies M^-1 (right for a symmetric M).
  virtual void applyPreconditionerTransposed(SparseVector& out, const SparseVector& in);
  // The largest absolute value in a row (byRow) or column of A; 1.0 by default.
  virtual double maxAbsoluteEntry(int index, bool byRow);

  // The products and preconditioner applications on dense vectors, which the Krylov engines
  // work with. By default each goes through its sparse slot above, given the entries of `in`
  // that are not exactly zero; an operator that can multiply dense vectors directly
  // overrides them.
  virtual void multiplyDense(Eigen::VectorXd& out, const Eigen::VectorXd& in);
  virtual void multiplyTransposedDense(Eigen::VectorXd& out, const Eigen::VectorXd& in);
  virtual void applyPreconditionerDense(Eigen::VectorXd& out, const Eigen::VectorXd& in);
  virtual void applyPreconditionerTransposedDense(Eigen::VectorXd& out, const Eigen::VectorXd& in);
  // multiplyDense, with in . out into inOut and in . in into inIn, each summed over the
  // entries in index order (both 0 when out and in differ in length). By default the sums
  // follow the product; an operator that makes the entries of out in index order overrides it
  // to add them as it goes, which gives the same sums.
  virtual void multiplyDenseWithSums(Eigen::VectorXd& out, const Eigen::VectorXd& in, double& inOut, double& inIn);
};

// The report of one linear solve, owned by the caller.
struct IterativeSolutionInfo {
  EnumWrapper<LSSolverEnums::EngineEnum> engine = LSSolverEnums::EngineEnum::QR;
  EnumWrapper<LSSolverEnums::PreconditionerEnum> preconditioner = LSSolverEnums::PreconditionerEnum::EMPTY;
  int iterations = 0;
  double matrixNorm = 0.0;
  double conditionNumber = 1.0;
  double residualNorm = 0.0;
  double solutionNorm = 0.0;
};

// Steers the conjugate-gradient engine: a starting point and a projection of each residual.
class PCGhook {
 public:
  virtual ~PCGhook() = default;
  virtual bool initialPoint(SparseVector& x) = 0;
  virtual bool projectResidual(SparseVector& r) = 0;
};

}  // namespace opt
}  // namespace qx

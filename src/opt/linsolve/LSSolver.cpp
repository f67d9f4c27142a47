/*
 * Solves linear systems by choosing a method once and reusing it for each right-hand side.
 * Construction reads the options, then either factorizes a dense matrix or builds a SAINV
 * preconditioner, and stores the result as solutionPath_. The solve, preconditionerType and
 * preconditioner methods switch on that path. For a Krylov solve the object lends itself to the
 * engine as operator: solve sets a pointer to the caller's matrix or operator, the engine calls
 * back into the products and preconditioners, and the pointer is cleared afterwards. A slow sparse
 * or implicit solve tightens the drop tolerance, which makes the next solve rebuild the
 * preconditioner.
 */
#include "opt/linsolve/LSSolver.h"

#include "opt/common/EigenDecompositions.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/linsolve/KrylovEngines.h"
#include "opt/linsolve/SAINV.h"
#include "opt/linsolve/SparseVectors.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cassert>
#include <cmath>

namespace qx {
namespace opt {

namespace {

// Shared by registerOptions and readOption, so that both form the same full option keys.
const std::string kPrefix = "/LSSolver/";
// Ten thousand times the double epsilon. It is a relative bound for LDLT pivots, an absolute one
// for QR pivots, and the slack when two drop tolerances are compared.
constexpr double kTenThousandEps = 2.220446049250313e-12;

using Path = LSSolver::SolutionPathEnum;

using linsolve::denseOf;
using linsolve::sparseOf;

// Picks the Krylov engine from the declared type alone, for a solver that has no preconditioner,
// whether none was asked for or strict mode dropped it. Types other than the two symmetric ones go
// to LSMR, which also takes rectangular matrices.
Path emptyPath(LSSolverEnums::MatrixTypeEnum type) {
  switch (type) {
    case LSSolverEnums::SQUARE_SYMMETRIC:
      return LSSolver::MINRES_EMPTY_PRECONDITIONER;
    case LSSolverEnums::SQUARE_SYMMETRIC_POSITIVE:
      return LSSolver::PCG_EMPTY_PRECONDITIONER;
    default:
      return LSSolver::LSMR_EMPTY_PRECONDITIONER;
  }
}

// out = A in row by row on one thread (a product is too small a piece of work to share),
// each row's products added in the order of its entries; done(i, out[i]) follows each row.
template <class Done>
void sparseRows(const LSSolver::SparseMatrix& A, const Eigen::VectorXd& in, Eigen::VectorXd& out, Done done) {
  // The loops write through raw pointers, so `out` must already have A.rows() entries. It must
  // also be a different vector from `in`: later rows still read `in` after earlier results are
  // stored.
  const double* x = in.data();
  double* y = out.data();
  const int rows = static_cast<int>(A.rows());
  // Only in compressed form does outer[i + 1] mark the end of row i. An uncompressed matrix may
  // have unused room between its rows, so the second loop leaves the row ends to InnerIterator.
  if (A.isCompressed()) {
    const int* outer = A.outerIndexPtr();
    const int* index = A.innerIndexPtr();
    const double* value = A.valuePtr();
    for (int i = 0; i < rows; ++i) {
      double t = 0.0;
      for (int e = outer[i], end = outer[i + 1]; e < end; ++e) t += value[e] * x[index[e]];
      y[i] = t;
      done(i, t);
    }
    return;
  }
  for (int i = 0; i < rows; ++i) {
    double t = 0.0;
    for (LSSolver::SparseMatrix::InnerIterator it(A, i); it; ++it) t += it.value() * x[it.index()];
    y[i] = t;
    done(i, t);
  }
}

// The dense matrix of an operator, column j the product with the unit vector e_j.
Eigen::MatrixXd assemble(IterativeLinearSolverInterface& op, int rows, int columns) {
  // Costs one operator product per column, which is why the constructor and solve use it only for
  // operators within denseMaximalSize_.
  Eigen::MatrixXd D(rows, columns);
  SparseVector e(columns), y;
  for (int j = 0; j < columns; ++j) {
    // `e` is reused for each column. It has to be emptied first, as the previous unit entry would
    // otherwise stay and the product would be a sum of columns.
    e.setZero();
    e.insert(j) = 1.0;
    op.multiply(y, e);
    // D starts uninitialized and `y` carries only its stored entries, so the rest of the column
    // must be zeroed here.
    D.col(j).setZero();
    for (SparseVector::InnerIterator it(y); it; ++it) D(it.index(), j) = it.value();
  }
  return D;
}

// Without an options list the fallback is used. The fallbacks in readOptions repeat the defaults
// of registerOptions, so a changed default has to be changed in both places.
template <class T>
T readOption(const std::shared_ptr<OptionsList>& options, const char* name, T fallback) {
  return options ? options->getValue<T>(kPrefix + name, true) : fallback;
}

}  // namespace

// Holds the dense factorizations out of the header, so that users of the class don't need Eigen's
// decomposition types. factorizeDense fills either `qr` or `ldlt`, depending on the matrix type,
// and solutionPath_ tells which one may be used.
struct LSSolver::Factorizations {
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr;
  Eigen::LDLT<Eigen::MatrixXd, Eigen::Lower> ldlt;
  // What the checked LDLT allows the direct path to report.
  LSSolverEnums::StatusEnum ldltStatus = LSSolverEnums::SUCCESS;
};

void LSSolver::registerOptions(Registry& registry) {
  // About 2.2e-13. The default condition limit below is its reciprocal, about 4.5e12.
  const double tolerance = kTenThousandEps / 10.0;
  // A generic lambda, since the type of the registered entry depends on the option's value type.
  auto add = [&](auto* entry, const char* text) { entry->setDescription(text); };
  add(registry.registerOption<int>(kPrefix + "maximal_iterations", 20,
                                   std::make_shared<BoundedOptionValidator>(0, 100000, true, false)),
      "Maximal allowed number of iterations for iterative algorithms is this number times solution vector "
      "dimensionality");
  add(registry.registerOption<double>(kPrefix + "iterative_tolerance", tolerance,
                                      std::make_shared<BoundedOptionValidator>(0.0, 1.0, true, true)),
      "Tolerance to judge convergence of iterative algorithms");
  add(registry.registerOption<double>(kPrefix + "maximal_condition", 1.0 / tolerance,
                                      std::make_shared<BoundedOptionValidator>(1.0, 4503599627370496.0, false, false)),
      "Maximal allowed matrix condition number for iterative algorithms");
  add(registry.registerOption<int>(kPrefix + "reorthogonalization_history", 10,
                                   std::make_shared<BoundedOptionValidator>(0, 100000, false, false)),
      "Some iterative methods could keep a pool of last seen vectors for future reorthogonalization of next vector "
      "constructed (this could speed up convergence). This is the default number of vectors too keep in the pool");
  add(registry.registerOption<int>(kPrefix + "dense_maximal_size", 300,
                                   std::make_shared<BoundedOptionValidator>(1, 1000, false, false)),
      "Maximal matrix size which yet allows dense treatment");
  add(registry.registerOption<double>(kPrefix + "drop_tolerance", 0.05,
                                      std::make_shared<BoundedOptionValidator>(0.0, 1.0, false, true)),
      "Drop tolerance to use in incomplete preconditioners construction");
  add(registry.registerOption<double>(kPrefix + "symmetric_drop_tolerance", 0.025,
                                      std::make_shared<BoundedOptionValidator>(0.0, 1.0, false, true)),
      "Drop tolerance to use in symmetric incomplete preconditioners construction");
  // readOptions looks this key up by the same spelling; the two strings must stay identical.
  add(registry.registerOption<bool>(kPrefix + "strict_precoditioner_mode", false),
      "Should we skip preconditioner usage for NOT succeeded preconditioner?");
  add(registry.registerOption<double>(kPrefix + "maximal_nnz_ratio", 0.75,
                                      std::make_shared<BoundedOptionValidator>(0.0, 1.0, false, false)),
      "Maximal NNZ ratio after which preconditioning is done as for dense matrirces");
  add(registry.registerOption<double>(kPrefix + "required_nnz_ratio", 0.1,
                                      std::make_shared<BoundedOptionValidator>(0.0, 1.0, false, false)),
      "NNZ ratio of preconditioner and input matrix must be greater than this number");
  add(registry.registerOption<int>(kPrefix + "maximal_reduction_depth", 2,
                                   std::make_shared<BoundedOptionValidator>(0, 1000, false, false)),
      "Maximal allowed depth of recursive matrix reduction in preconditioning");
  add(registry.registerOption<double>(kPrefix + "minimal_factorization_efficiency", 0.3,
                                      std::make_shared<BoundedOptionValidator>(0.0, 1.0, false, false)),
      "Recursive reduction stops when reduction efficiency becomes smaller than this");
  add(registry.registerOption<bool>(kPrefix + "subproblems_verbose", false),
      "Should the subproblems of linear systems be verbose?");
  add(registry.registerOption<double>(kPrefix + "tolerance_reduction_factor", 0.1,
                                      std::make_shared<BoundedOptionValidator>(0.0, 1.0, true, true)),
      "Tolerance reduction factor in case we need more fine preconditioner");
  add(registry.registerOption<double>(kPrefix + "preconditioner_rebuild_alarm_factor", 3.0,
                                      std::make_shared<BoundedOptionValidator>(1.0, 100000.0, true, false)),
      "Preconditioner is lazy-reconstructed when number of iterations at previous solve becomes larger than this "
      "number times relevant dimensionality");
}

// Must run first in each constructor: it sets the size limit that decides between dense and sparse
// treatment, the tolerances handed to SAINV, the logger, and the Factorizations object that
// factorizeDense writes to.
void LSSolver::readOptions(const std::shared_ptr<OptionsList>& options) {
  maximalIterations_ = readOption<int>(options, "maximal_iterations", 20);
  iterativeTolerance_ = readOption<double>(options, "iterative_tolerance", kTenThousandEps / 10.0);
  maximalCondition_ = readOption<double>(options, "maximal_condition", 10.0 / kTenThousandEps);
  reorthogonalizationHistory_ = readOption<int>(options, "reorthogonalization_history", 10);
  denseMaximalSize_ = readOption<int>(options, "dense_maximal_size", 300);
  dropTolerance_ = readOption<double>(options, "drop_tolerance", 0.05);
  symmetricDropTolerance_ = readOption<double>(options, "symmetric_drop_tolerance", 0.025);
  strictPreconditionerMode_ = readOption<bool>(options, "strict_precoditioner_mode", false);
  maximalNnzRatio_ = readOption<double>(options, "maximal_nnz_ratio", 0.75);
  requiredNnzRatio_ = readOption<double>(options, "required_nnz_ratio", 0.1);
  maximalReductionDepth_ = readOption<int>(options, "maximal_reduction_depth", 2);
  minimalFactorizationEfficiency_ = readOption<double>(options, "minimal_factorization_efficiency", 0.3);
  toleranceReductionFactor_ = readOption<double>(options, "tolerance_reduction_factor", 0.1);
  preconditionerRebuildAlarmFactor_ = readOption<double>(options, "preconditioner_rebuild_alarm_factor", 3.0);
  logger_ = LoggerManager::getLogger(LoggingFacilityEnum::LSSolver);
  factorizations_ = std::make_unique<Factorizations>();
}

// Reports solutionPath_, so the constructors call it only after the path has been assigned. The
// level check spares the formatting when tracing is off.
void LSSolver::logDecision(const char* kind) {
  if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat("%1% %2% matrix, solution method %3%") % kind %
                 declaredMatrixType_.toString() % solutionPath_.toString());
}

// The matrix is factorized here but no pointer to it is kept, so solve takes it again.
// usePreconditioner has no influence on a dense solver: the rank-deficient and wide cases use the
// QR factor as preconditioner regardless.
LSSolver::LSSolver(const Eigen::MatrixXd& A, MatrixType matrixType, LoggerDataPtr loggerData, bool usePreconditioner,
                   const std::shared_ptr<OptionsList>& options)
    : usePreconditioner_(usePreconditioner), declaredMatrixType_(matrixType), loggerData_(std::move(loggerData)) {
  readOptions(options);
  rowCount_ = static_cast<int>(A.rows());
  columnCount_ = static_cast<int>(A.cols());
  storageKind_ = 0;
  solutionPath_ = factorizeDense(A, matrixType);
  logDecision("Dense");
}

LSSolver::LSSolver(const SparseMatrix& A, MatrixType matrixType, LoggerDataPtr loggerData, bool usePreconditioner,
                   const std::shared_ptr<OptionsList>& options)
    : usePreconditioner_(usePreconditioner), declaredMatrixType_(matrixType), loggerData_(std::move(loggerData)) {
  readOptions(options);
  rowCount_ = static_cast<int>(A.rows());
  columnCount_ = static_cast<int>(A.cols());
  // Both dimensions must be within the limit. With the default of 300, a 300 x 300 matrix is
  // treated as dense, while a 301 x 5 one stays sparse.
  if (rowCount_ <= denseMaximalSize_ && columnCount_ <= denseMaximalSize_) {
    storageKind_ = 0;
    const Eigen::MatrixXd D(A);
    solutionPath_ = factorizeDense(D, matrixType);
    logDecision("Effectively dense");
  } else {
    storageKind_ = 1;
    // rowCount_ and columnCount_ must be set by now, because buildPreconditioner compares them to
    // choose the side of the preconditioner.
    solutionPath_ = buildPreconditioner(nullptr, &A, matrixType);
    logDecision("Sparse");
  }
}

LSSolver::LSSolver(IterativeLinearSolverInterface& op, LoggerDataPtr loggerData, bool usePreconditioner,
                   const std::shared_ptr<OptionsList>& options)
    : usePreconditioner_(usePreconditioner), loggerData_(std::move(loggerData)), boundOperator_(&op) {
  readOptions(options);
  rowCount_ = op.rows();
  columnCount_ = op.columns();
  // The operator itself declares its type here, where the other constructors take it as an
  // argument.
  declaredMatrixType_ = op.matrixType();
  if (rowCount_ <= denseMaximalSize_ && columnCount_ <= denseMaximalSize_) {
    storageKind_ = 0;
    // The dense copy lives only until the factorization is done; a later solve assembles it again
    // from the operator.
    const Eigen::MatrixXd D = assemble(op, rowCount_, columnCount_);
    solutionPath_ = factorizeDense(D, declaredMatrixType_);
    logDecision("Effectively dense");
  } else {
    storageKind_ = 2;
    solutionPath_ = buildPreconditioner(&op, nullptr, declaredMatrixType_);
    logDecision("Implicit");
  }
}

// Defined here because unique_ptr needs the complete Factorizations type to delete it, and the
// header only declares that type.
LSSolver::~LSSolver() = default;

// Factorizes a dense matrix and returns the path that fits its shape and rank. Only a matrix
// declared symmetric positive gets LDLT; one declared merely symmetric goes through QR like a
// general one. The LDLT branch leaves rank_ alone, so rank_ has meaning on the QR paths only.
LSSolver::SolutionPathEnum LSSolver::factorizeDense(const Eigen::MatrixXd& A, MatrixType matrixType) {
  const Eigen::Index m = A.rows(), n = A.cols();
  if (matrixType == LSSolverEnums::SQUARE_SYMMETRIC_POSITIVE) {
    if (m != n) throw Exception("LSSolver: a symmetric positive matrix must be square");
    auto& ldlt = factorizations_->ldlt;
    // Works from the lower triangle; entries above the diagonal are not compared with it, so the
    // declared symmetry is taken on trust from the caller.
    ldlt.compute(A);
    // A pivot within ten thousand epsilons of the largest counts as zero; a negative one,
    // or a failed factorization, makes the matrix not positive.
    auto& status = factorizations_->ldltStatus;
    // The outcome is only recorded here. The path stays LDLT_FACTORIZATION, and each solve hands
    // this status back to its caller.
    status = LSSolverEnums::SUCCESS;
    if (ldlt.info() != Eigen::Success) {
      // maxCoeff needs at least one entry, hence the n > 0 test below; an empty matrix keeps
      // SUCCESS.
      status = LSSolverEnums::NOT_POSITIVE_MATRIX;
    } else if (n > 0) {
      const Eigen::VectorXd d = ldlt.vectorD();
      // With pivots 4, 2 and 1e-13 the bound is about 8.9e-12, so the last pivot counts as zero
      // and the status becomes ILL_CONDITIONED_MATRIX. With 4, -1 and 1e-13 the second pivot gives
      // NOT_POSITIVE_MATRIX, and the third does not weaken it.
      const double zero = kTenThousandEps * d.cwiseAbs().maxCoeff();
      for (Eigen::Index i = 0; i < d.size(); ++i) {
        // Written as a negated comparison so that a NaN pivot also lands in this branch.
        if (!(std::fabs(d[i]) > zero)) {
          if (status == LSSolverEnums::SUCCESS) status = LSSolverEnums::ILL_CONDITIONED_MATRIX;
        } else if (d[i] < 0.0) {
          status = LSSolverEnums::NOT_POSITIVE_MATRIX;
        }
      }
    }
    return LDLT_FACTORIZATION;
  }
  auto& qr = factorizations_->qr;
  // Starts from the largest possible rank. Column pivoting orders the diagonal of R by falling
  // magnitude, so small pivots gather at the end and the trimming below can stop at the first one
  // it keeps.
  rank_ = static_cast<int>(std::min(m, n));
  if (A.size() == 0) {
    // The QR decomposition cannot factorize an empty matrix: nothing to factorize.
    return m >= n ? QR_FACTORIZATION : LSMR_QR_LEFT_PRECONDITIONER;
  }
  if (m >= n) {
    qr.compute(A);
  } else {
    // A wide matrix is factorized as its transpose, A^T P = Q R. This gives a triangular factor of
    // the size of the row space, and R^-T P^T applied from the left turns A into Q^T, whose rows
    // are orthonormal.
    qr.compute(A.transpose());
  }
  // The trim is absolute: pivots at most ten thousand epsilons count as zero.
  while (rank_ > 0 && std::fabs(qr.matrixQR()(rank_ - 1, rank_ - 1)) <= kTenThousandEps) --rank_;
  // For a 3 x 3 matrix with pivots 5, 1 and 1e-13 the rank is 2, below n, so the solution is not
  // unique: LSMR then runs with P R^-1 on the right instead of a direct QR solve. At full column
  // rank the factorization alone suffices.
  if (m >= n) return rank_ == n ? QR_FACTORIZATION : LSMR_QR_RIGHT_PRECONDITIONER;
  // A wide system goes to LSMR even at full rank, since it has more unknowns than equations.
  return LSMR_QR_LEFT_PRECONDITIONER;
}

LSSolver::SolutionPathEnum LSSolver::buildPreconditioner(IterativeLinearSolverInterface* op, const SparseMatrix* matrix,
                                                         MatrixType matrixType) {
  // Also called by solve to replace an existing preconditioner after its drop tolerance was
  // lowered. Exactly one of `op` and `matrix` is used; `op` wins when it is not null.
  if (usePreconditioner_) {
    // A general matrix gets its preconditioner on the side of its smaller dimension: 1000 x 400 on
    // the right, working on vectors of length 400, and 400 x 1000 on the left. Square general
    // matrices count as right.
    const LSSolverEnums::PreconditionerTypeEnum kind = matrixType != LSSolverEnums::GENERIC
                                                           ? LSSolverEnums::SYMMETRIC_PRECONDITIONER
                                                       : rowCount_ >= columnCount_ ? LSSolverEnums::RIGHT_PRECONDITIONER
                                                                                   : LSSolverEnums::LEFT_PRECONDITIONER;
    const EnumWrapper<LSSolverEnums::PreconditionerTypeEnum> k(kind);
    if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
      logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat("Constructing %1%") % k.toString());
    const double t = kind == LSSolverEnums::SYMMETRIC_PRECONDITIONER ? symmetricDropTolerance_ : dropTolerance_;
    std::shared_ptr<SAINV> built =
        op ? std::make_shared<SAINV>(*op, k, loggerData_, t, maximalNnzRatio_, requiredNnzRatio_, denseMaximalSize_,
                                     maximalReductionDepth_, minimalFactorizationEfficiency_, toleranceReductionFactor_)
           : std::make_shared<SAINV>(*matrix, matrixType, k, loggerData_, t, maximalNnzRatio_, requiredNnzRatio_,
                                     denseMaximalSize_, maximalReductionDepth_, minimalFactorizationEfficiency_,
                                     toleranceReductionFactor_);
    // Stored before the quality check, so a DIRTY preconditioner remains in use unless strict mode
    // drops it below.
    preconditioner_ = built;
    const int N = built->type == LSSolverEnums::LEFT_PRECONDITIONER ? built->rows : built->cols;
    double q = static_cast<double>(built->factor.nonZeros());
    if (built->factor.cols() == 0 || built->factor.nonZeros() == 0) q = N;
    if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
      logTrace(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Did %1%, sparsity %2%, status %3%") % k.toString() %
                   (q / (N * (N + 1) / 2.0)) % (built->fine ? "FINE" : "DIRTY"));
    if (!built->fine && strictPreconditionerMode_) {
      // Once dropped it is not built again: solve considers a rebuild only while preconditioner_
      // is set. The path returned is then the one without a preconditioner.
      preconditioner_.reset();
      logTrace(logger_, loggerData_, "NOT using preconditioner [strict mode]");
    }
  }
  if (!preconditioner_) return emptyPath(matrixType);
  // Takes over the tolerance the finished preconditioner reports, which need not be the one passed
  // in. Without this the comparison in solve would see a difference and rebuild although nobody
  // had asked for a finer preconditioner.
  if (preconditioner_->type == LSSolverEnums::SYMMETRIC_PRECONDITIONER) {
    symmetricDropTolerance_ = preconditioner_->dropTolerance;
  } else {
    dropTolerance_ = preconditioner_->dropTolerance;
  }
  // The engine follows the matrix type; for general matrices the side is read from the built
  // preconditioner.
  switch (matrixType.value()) {
    case LSSolverEnums::SQUARE_SYMMETRIC:
      return MINRES_SAINV_SYMMETRIC_PRECONDITIONER;
    case LSSolverEnums::SQUARE_SYMMETRIC_POSITIVE:
      return PCG_SAINV_SYMMETRIC_PRECONDITIONER;
    default:
      return preconditioner_->type == LSSolverEnums::LEFT_PRECONDITIONER ? LSMR_SAINV_LEFT_PRECONDITIONER
                                                                         : LSMR_SAINV_RIGHT_PRECONDITIONER;
  }
}

// The solver's current wish for the drop tolerance, as opposed to the value the preconditioner was
// built with; a gap between the two is the signal to rebuild. preconditioner_ must not be null, so
// callers test it first.
double LSSolver::pairedTolerance() const {
  return preconditioner_->type == LSSolverEnums::SYMMETRIC_PRECONDITIONER ? symmetricDropTolerance_ : dropTolerance_;
}

// Reached only on the SAINV paths, which buildPreconditioner returns only while preconditioner_ is
// set.
void LSSolver::applySparse(SparseVector& out, const SparseVector& in, bool transposed) const {
  preconditioner_->apply(out, in, transposed);
}

// The operand pointers are borrowed from the caller and set only while an engine runs. The check
// turns a product asked for at another time into an Exception instead of a null dereference.
void LSSolver::requireOperand(const char* operation) const {
  if (!denseMatrix_ && !sparseMatrix_ && !implicitOperator_) {
    throw Exception(std::string("LSSolver: ") + operation + " outside a solve");
  }
}

// Forwards to the operand that storageKind_ selects, not to whichever pointer happens to be set,
// so solve must set the pointer that matches the storage kind.
void LSSolver::multiply(SparseVector& out, const SparseVector& in) {
  requireOperand("multiply");
  if (in.size() != columnCount_) throw Exception("LSSolver: multiply with a vector of wrong length");
  if (storageKind_ == 2) {
    implicitOperator_->multiply(out, in);
  } else if (storageKind_ == 1) {
    out = (*sparseMatrix_) * in;
  } else {
    Eigen::VectorXd t = Eigen::VectorXd::Zero(rowCount_);
    // Adds up only the columns of A that `in` has entries for, so the cost follows the number of
    // stored entries.
    for (SparseVector::InnerIterator it(in); it; ++it) t += it.value() * denseMatrix_->col(it.index());
    out = sparseOf(t);
  }
}

void LSSolver::multiplyTransposed(SparseVector& out, const SparseVector& in) {
  requireOperand("multiplyTransposed");
  if (in.size() != rowCount_) throw Exception("LSSolver: multiplyTransposed with a vector of wrong length");
  if (storageKind_ == 2) {
    implicitOperator_->multiplyTransposed(out, in);
  } else if (storageKind_ == 1) {
    out = sparseMatrix_->transpose() * in;
  } else {
    Eigen::VectorXd t = Eigen::VectorXd::Zero(columnCount_);
    // Combines rows of A, which avoids forming a transpose. For A = [1 2; 3 4] and in = (0, 5)
    // with only the 5 stored, just the second row counts and the result is (15, 20).
    for (SparseVector::InnerIterator it(in); it; ++it) t += it.value() * denseMatrix_->row(it.index()).transpose();
    out = sparseOf(t);
  }
}

// The dense forms add the same products in the same order as the sparse ones, the entries of
// `in` that are exactly zero left out.
void LSSolver::multiplyDense(Eigen::VectorXd& out, const Eigen::VectorXd& in) {
  requireOperand("multiply");
  if (in.size() != columnCount_) throw Exception("LSSolver: multiply with a vector of wrong length");
  if (storageKind_ == 2) {
    implicitOperator_->multiplyDense(out, in);
  } else if (storageKind_ == 1) {
    // sparseRows doesn't size its output, so this must come first.
    out.resize(rowCount_);
    sparseRows(*sparseMatrix_, in, out, [](int, double) {});
  } else {
    out = Eigen::VectorXd::Zero(rowCount_);
    for (Eigen::Index j = 0; j < in.size(); ++j) {
      // Besides saving work, the test keeps a column with an infinite entry from adding NaN
      // through a product with zero.
      if (in[j] != 0.0) out += in[j] * denseMatrix_->col(j);
    }
  }
}

void LSSolver::multiplyTransposedDense(Eigen::VectorXd& out, const Eigen::VectorXd& in) {
  requireOperand("multiplyTransposed");
  if (in.size() != rowCount_) throw Exception("LSSolver: multiplyTransposed with a vector of wrong length");
  if (storageKind_ == 2) {
    implicitOperator_->multiplyTransposedDense(out, in);
  } else if (storageKind_ == 1) {
    // noalias writes straight into `out` without a temporary, so `out` and `in` must not share
    // memory.
    out.noalias() = sparseMatrix_->transpose() * in;
  } else {
    out = Eigen::VectorXd::Zero(columnCount_);
    for (Eigen::Index i = 0; i < in.size(); ++i) {
      if (in[i] != 0.0) out += in[i] * denseMatrix_->row(i).transpose();
    }
  }
}

// Gives the product together with the sums in·out and in·in, which saves two further passes over
// the vectors in the square sparse case. Other stored matrices go through the base class, and an
// implicit operator supplies its own version.
void LSSolver::multiplyDenseWithSums(Eigen::VectorXd& out, const Eigen::VectorXd& in, double& inOut, double& inIn) {
  if (storageKind_ == 2) {
    requireOperand("multiply");
    implicitOperator_->multiplyDenseWithSums(out, in, inOut, inIn);
    return;
  }
  // The combined pass indexes `in` by row number, which covers the whole vector and stays within
  // it only if the matrix is square.
  if (storageKind_ != 1 || rowCount_ != columnCount_) {
    IterativeLinearSolverInterface::multiplyDenseWithSums(out, in, inOut, inIn);
    return;
  }
  requireOperand("multiply");
  if (in.size() != columnCount_) throw Exception("LSSolver: multiply with a vector of wrong length");
  out.resize(rowCount_);
  double s = 0.0, t = 0.0;
  const double* pi = in.data();
  // For A = diag(2, 3) and in = (1, 2), row 0 gives 2 and row 1 gives 6, so inOut = 1·2 + 2·6 = 14
  // and inIn = 1 + 4 = 5.
  sparseRows(*sparseMatrix_, in, out, [&](int i, double v) {
    s += pi[i] * v;
    t += pi[i] * pi[i];
  });
  inOut = s;
  inIn = t;
}

// Tells the engine on which side to apply the preconditioner; the answer has to agree with the
// cases of applyPreconditioner.
EnumWrapper<LSSolverEnums::PreconditionerTypeEnum> LSSolver::preconditionerType() const {
  switch (solutionPath_.value()) {
    case LSMR_QR_LEFT_PRECONDITIONER:
      // At rank 0 there is no triangular block to solve with, as for an empty matrix or one whose
      // pivots were all trimmed, so the engine is told to go without.
      return rank_ > 0 ? LSSolverEnums::LEFT_PRECONDITIONER : LSSolverEnums::EMPTY_PRECONDITIONER;
    case LSMR_QR_RIGHT_PRECONDITIONER:
      return rank_ > 0 ? LSSolverEnums::RIGHT_PRECONDITIONER : LSSolverEnums::EMPTY_PRECONDITIONER;
    case LSMR_SAINV_LEFT_PRECONDITIONER:
      return LSSolverEnums::LEFT_PRECONDITIONER;
    case LSMR_SAINV_RIGHT_PRECONDITIONER:
      return LSSolverEnums::RIGHT_PRECONDITIONER;
    case MINRES_SAINV_SYMMETRIC_PRECONDITIONER:
    case PCG_SAINV_SYMMETRIC_PRECONDITIONER:
      return LSSolverEnums::SYMMETRIC_PRECONDITIONER;
    default:
      return LSSolverEnums::EMPTY_PRECONDITIONER;
  }
}

// Only the leading rank_ entries go through the triangular solve. The others pass unchanged, which
// acts as an identity block in place of the trimmed pivots and keeps the mapping invertible.
void LSSolver::applyPR(SparseVector& out, const SparseVector& in) const {
  const auto& qr = factorizations_->qr;
  Eigen::VectorXd d = denseOf(in);
  const auto& perm = qr.colsPermutation().indices();
  if (d.size() != perm.size()) throw Exception("LSSolver: preconditioner applied to a vector of wrong length");
  qr.matrixQR().topLeftCorner(rank_, rank_).triangularView<Eigen::Upper>().solveInPlace(d.head(rank_));
  Eigen::VectorXd y(d.size());
  // Scatters by the column permutation. With perm = (2, 0, 1), d = (10, 20, 30) becomes y = (20,
  // 30, 10).
  for (Eigen::Index i = 0; i < d.size(); ++i) y[perm[i]] = d[i];
  out = sparseOf(y);
}

// The exact transpose of applyPR, so the steps run in reverse order: first the permutation, then
// the solve with the transposed triangle. Both must treat the entries beyond rank_ alike, or the
// engine would work with two operators that are not each other's transpose.
void LSSolver::applyRtPt(SparseVector& out, const SparseVector& in) const {
  const auto& qr = factorizations_->qr;
  const Eigen::VectorXd d = denseOf(in);
  const auto& perm = qr.colsPermutation().indices();
  if (d.size() != perm.size()) throw Exception("LSSolver: preconditioner applied to a vector of wrong length");
  Eigen::VectorXd y(d.size());
  // Gathers where applyPR scatters: with perm = (2, 0, 1), d = (20, 30, 10) gives back y = (10,
  // 20, 30).
  for (Eigen::Index i = 0; i < d.size(); ++i) y[i] = d[perm[i]];
  qr.matrixQR().topLeftCorner(rank_, rank_).triangularView<Eigen::Upper>().transpose().solveInPlace(y.head(rank_));
  out = sparseOf(y);
}

// For a right preconditioner this is P R^-1, for a left one R^-T P^T, matching the factorization
// of A or of its transpose made in factorizeDense.
void LSSolver::applyPreconditioner(SparseVector& out, const SparseVector& in) {
  switch (solutionPath_.value()) {
    case LSMR_SAINV_LEFT_PRECONDITIONER:
    case LSMR_SAINV_RIGHT_PRECONDITIONER:
    case MINRES_SAINV_SYMMETRIC_PRECONDITIONER:
    case PCG_SAINV_SYMMETRIC_PRECONDITIONER:
      applySparse(out, in, false);
      return;
    case LSMR_QR_RIGHT_PRECONDITIONER:
      applyPR(out, in);
      return;
    case LSMR_QR_LEFT_PRECONDITIONER:
      applyRtPt(out, in);
      return;
    default:
      IterativeLinearSolverInterface::applyPreconditioner(out, in);
  }
}

void LSSolver::applyPreconditionerTransposed(SparseVector& out, const SparseVector& in) {
  switch (solutionPath_.value()) {
    case LSMR_SAINV_LEFT_PRECONDITIONER:
    case LSMR_SAINV_RIGHT_PRECONDITIONER:
    case MINRES_SAINV_SYMMETRIC_PRECONDITIONER:
    case PCG_SAINV_SYMMETRIC_PRECONDITIONER:
      applySparse(out, in, true);
      return;
    // The two QR cases swap their methods compared with applyPreconditioner, as applyPR and
    // applyRtPt are transposes of each other.
    case LSMR_QR_RIGHT_PRECONDITIONER:
      applyRtPt(out, in);
      return;
    case LSMR_QR_LEFT_PRECONDITIONER:
      applyPR(out, in);
      return;
    default:
      IterativeLinearSolverInterface::applyPreconditioner(out, in);
  }
}

double LSSolver::maxAbsoluteEntry(int index, bool byRow) {
  requireOperand("maxAbsoluteEntry");
  // An implicit operator answers for itself, before the index is checked here.
  if (storageKind_ == 2) return implicitOperator_->maxAbsoluteEntry(index, byRow);
  if (index < 0 || index >= (byRow ? rowCount_ : columnCount_)) {
    throw Exception("LSSolver: maxAbsoluteEntry index out of range");
  }
  if (storageKind_ == 1) {
    if (!byRow) return 1.0;
    // Only stored entries are visited, so a row without any gives 0.
    double best = 0.0;
    for (SparseMatrix::InnerIterator it(*sparseMatrix_, index); it; ++it) best = std::max(best, std::fabs(it.value()));
    return best;
  }
  // maxCoeff needs at least one entry, so rows and columns of length zero are answered with 0
  // beforehand.
  if (byRow) return columnCount_ == 0 ? 0.0 : denseMatrix_->row(index).cwiseAbs().maxCoeff();
  return rowCount_ == 0 ? 0.0 : denseMatrix_->col(index).cwiseAbs().maxCoeff();
}

// On the direct paths only `b` is used, together with the stored factorization; A serves the LSMR
// path, which needs products with it. `b` must have rowCount_ entries.
LSSolver::Status LSSolver::solve(const Eigen::MatrixXd& A, const Eigen::VectorXd& b, Eigen::VectorXd& x,
                                 IterativeSolutionInfo* info) {
  // Resets the caller's info before naming the engine, so nothing from an earlier solve stays in
  // it. `info` may be null.
  auto direct = [&](LSSolverEnums::EngineEnum engine) {
    if (info) *info = IterativeSolutionInfo();
    if (info) info->engine = engine;
  };
  if (solutionPath_ == QR_FACTORIZATION) {
    if (rowCount_ == 0 || columnCount_ == 0) {
      x = Eigen::VectorXd::Zero(columnCount_);
    } else {
      // This path is chosen only at full column rank, so the least-squares solution is unique.
      x = factorizations_->qr.solve(b);
    }
    direct(LSSolverEnums::EngineEnum::QR);
    return LSSolverEnums::SUCCESS;
  }
  if (solutionPath_ == LDLT_FACTORIZATION) {
    x = factorizations_->ldlt.solve(b);
    direct(LSSolverEnums::EngineEnum::LDLT);
    // x is filled in whatever this status says, so the caller has to look at it before using x.
    return factorizations_->ldltStatus;
  }
  Status status = LSSolverEnums::SUCCESS;
  try {
    const SparseVector sb = sparseOf(b);
    // Makes the products of this object valid for the engine, which receives *this as its
    // operator.
    denseMatrix_ = &A;
    IterativeSolutionInfo local;
    SparseVector sx;
    status = LSMR::solve(*this, sb, sx, &local, 0.0, iterativeTolerance_, maximalCondition_, maximalIterations_,
                         reorthogonalizationHistory_);
    // Ends the loan of A; from here on the products throw again.
    denseMatrix_ = nullptr;
    x = denseOf(sx);
    if (info) {
      *info = local;
      info->engine = LSSolverEnums::EngineEnum::LSMR;
      info->preconditioner = LSSolverEnums::PreconditionerEnum::QR;
    }
    return status;
  } catch (const Exception&) {
    denseMatrix_ = nullptr;
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat("LSMR got internal error, status %1%") % status.toString());
    // On this return `info` has not been written.
    return LSSolverEnums::INTERNAL_ERROR;
  }
}

// Checks its arguments, passes small systems on to the dense solve, and otherwise rebuilds the
// preconditioner if needed, runs the engine that solutionPath_ names, and judges from the
// iteration count whether the next solve needs a finer preconditioner.
LSSolver::Status LSSolver::solve(IterativeLinearSolverInterface* op, const SparseMatrix* matrix, const SparseVector& b,
                                 SparseVector& x, IterativeSolutionInfo* info) {
  if (op) {
    assert(op == boundOperator_ && "an implicit solver is bound to its construction operator");
    matrix = nullptr;
  }
  if (!op && !matrix) throw Exception("LSSolver: solve without operator or matrix");
  if (b.size() != rowCount_) throw Exception("LSSolver: right-hand side of wrong length");
  if (storageKind_ == 0) {
    // The factorization from construction is reused, not repeated; D supplies the products if the
    // dense solve runs LSMR. For an operator this takes columnCount_ products per solve.
    const Eigen::MatrixXd D = op ? assemble(*op, rowCount_, columnCount_) : Eigen::MatrixXd(*matrix);
    Eigen::VectorXd dx;
    const Status status = solve(D, denseOf(b), dx, info);
    x = sparseOf(dx);
    return status;
  }
  Status status = LSSolverEnums::SUCCESS;
  // Collected locally because the iteration count is needed below even when the caller passes no
  // info.
  IterativeSolutionInfo local;
  try {
    if (preconditioner_) {
      const double t = pairedTolerance(), t0 = preconditioner_->dropTolerance;
      // Differs once an earlier solve lowered the tolerance: 0.005 wanted against 0.05 built
      // leaves a gap of 0.045, far above the slack of about 2.2e-12. Equal values up to rounding
      // keep the preconditioner.
      if (!(std::fabs(t0 - t) <= (std::min(std::fabs(t), std::fabs(t0)) + 1.0) * kTenThousandEps)) {
        // The path must be taken from the new build, as strict mode may have dropped the
        // preconditioner and the old path would then use a null pointer.
        solutionPath_ = buildPreconditioner(op, matrix, declaredMatrixType_);
      }
    }
    // Set after the rebuild, which works on `op` or `matrix` directly, and before the engine,
    // which reaches them through this object's products.
    implicitOperator_ = op;
    sparseMatrix_ = matrix;
    switch (solutionPath_.value()) {
      case PCG_SAINV_SYMMETRIC_PRECONDITIONER:
      case PCG_EMPTY_PRECONDITIONER:
        local.engine = LSSolverEnums::EngineEnum::PCG;
        status = PCG::solve(*this, b, x, &local, nullptr, iterativeTolerance_, maximalCondition_, maximalIterations_);
        break;
      case MINRES_SAINV_SYMMETRIC_PRECONDITIONER:
      case MINRES_EMPTY_PRECONDITIONER:
        local.engine = LSSolverEnums::EngineEnum::MINRES;
        status = MINRES::solve(*this, b, x, &local, 0.0, iterativeTolerance_, maximalCondition_, maximalIterations_);
        break;
      default:
        local.engine = LSSolverEnums::EngineEnum::LSMR;
        status = LSMR::solve(*this, b, x, &local, 0.0, iterativeTolerance_, maximalCondition_, maximalIterations_,
                             reorthogonalizationHistory_);
    }
    implicitOperator_ = nullptr;
    sparseMatrix_ = nullptr;
  } catch (const Exception&) {
    // The pointers are cleared on the failure path as well, so that no borrowed operand outlives
    // the call.
    implicitOperator_ = nullptr;
    sparseMatrix_ = nullptr;
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat("LSMR/MINRES/PCG got internal error, status %1%") % status.toString());
    return LSSolverEnums::INTERNAL_ERROR;
  }
  if (preconditioner_) {
    // preconditioner_ is tested again because the rebuild above may have removed it.
    const double t = pairedTolerance();
    // With 500 equations and the default factor of 3 the alarm goes off above 1500 iterations.
    const double threshold = static_cast<double>(b.size()) * preconditionerRebuildAlarmFactor_;
    // The lower bound ends the tightening. A default tolerance of 0.05 with factor 0.1 can shrink
    // to 5e-7 and once more to 5e-8, after which slow solves no longer trigger a rebuild.
    if (t > 1e-7 &&
        (status == LSSolverEnums::MAXIMAL_ITERATIONS_REACHED || static_cast<double>(local.iterations) > threshold)) {
      if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
        logTrace(logger_, loggerData_,
                 qv::toolbox::text::classicFormat(
                     "Too large iterations count %1% (threshold %2%), will rebuild preconditioner [lazy]") %
                     local.iterations % threshold);
      // Only the wanted tolerance changes here. The costly rebuild waits for the next solve, so it
      // is not spent if none follows.
      if (preconditioner_->type == LSSolverEnums::SYMMETRIC_PRECONDITIONER) {
        symmetricDropTolerance_ *= toleranceReductionFactor_;
      } else {
        dropTolerance_ *= toleranceReductionFactor_;
      }
    }
  }
  if (info) {
    *info = local;
    // Read after the solve, so it reflects a preconditioner that was dropped during this call.
    info->preconditioner =
        preconditioner_ ? LSSolverEnums::PreconditionerEnum::SAINV : LSSolverEnums::PreconditionerEnum::EMPTY;
  }
  return status;
}

}  // namespace opt
}  // namespace qx

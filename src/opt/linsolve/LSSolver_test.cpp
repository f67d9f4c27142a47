/*
 * Checks that a linear solver for A x = b picks the expected solution path and returns the right
 * answer whether the matrix arrives dense, sparse or as an implicit operator. The storage kind is
 * steered through one option, the largest size treated as dense, which helpers set to 1 or 300.
 * solveWith runs one system through one storage kind and hands back plain values that the main
 * test compares with an Eigen reference. The later tests pin down narrower contracts such as rank
 * trimming, status codes, empty input, misuse and defaults. A solver is constructed from a matrix
 * and given it again at solve time, so both must be alive together.
 */
#include "opt/linsolve/LSSolver.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/linsolve/LinsolveTestSupport.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace qx {
namespace opt {
namespace {

using testing::denseOf;
using testing::DenseOperator;
using testing::sparseOf;
namespace E = LSSolverEnums;

// The static local is built on the first call and then shared as const, so the options lists of
// different tests see the same registrations while each list keeps its own values.
std::shared_ptr<const Registry> registry() {
  static const auto r = std::make_shared<const Registry>([](Registry& reg) { LSSolver::registerOptions(reg); });
  return r;
}

// Each call makes a fresh list, so a limit set for one solver cannot leak into another. The limit
// counts rows and columns, not entries.
std::shared_ptr<OptionsList> optionsWithDenseLimit(int limit) {
  auto options = std::make_shared<OptionsList>(registry());
  options->setValue<int>("/LSSolver/dense_maximal_size", limit);
  return options;
}

// Five ways in, three storage codes out: the two AsDense kinds enter as a sparse matrix or an
// operator but lie within the limit, so the solver reports 0 for them as for Dense. Sparse reports
// 1 and Implicit 2.
enum class Storage { Dense, SparseAsDense, Sparse, ImplicitAsDense, Implicit };
const char* name(Storage s) {
  switch (s) {
    case Storage::Dense:
      return "dense";
    case Storage::SparseAsDense:
      return "effectively dense sparse";
    case Storage::Sparse:
      return "sparse";
    case Storage::ImplicitAsDense:
      return "effectively dense implicit";
    // Implicit is the one enumerator handled here; a further one needs its own case, or its
    // failures would be traced as "implicit".
    default:
      return "implicit";
  }
}

// Solves A x = b through the given storage kind and returns x and the status.
struct Outcome {
  // Dense for each storage kind: sparse solutions are expanded first, so the size is the number of
  // columns, not of stored entries.
  Eigen::VectorXd x;
  LSSolver::Status status;
  LSSolver::SolutionPathEnum path;
  int storageKind;
};

Outcome solveWith(Storage storage, const Eigen::MatrixXd& A, E::MatrixTypeEnum type, const Eigen::VectorXd& b) {
  // Large is relative to the limit: a limit of 1 keeps even the 4 x 9 system out of dense
  // treatment, while 300 covers all systems of the main test.
  const bool large = storage == Storage::Sparse || storage == Storage::Implicit;
  const auto options = optionsWithDenseLimit(large ? 1 : 300);
  Outcome out;
  if (storage == Storage::Dense) {
    LSSolver solver(A, type, nullptr, false, options);
    out.status = solver.solve(A, b, out.x, nullptr);
    out.path = solver.solutionPath();
    out.storageKind = solver.storageKind();
  } else if (storage == Storage::SparseAsDense || storage == Storage::Sparse) {
    // S is a named object because the constructor and solve both refer to it; solve takes it by
    // address.
    const LSSolver::SparseMatrix S = A.sparseView();
    LSSolver solver(S, type, nullptr, false, options);
    SparseVector x;
    // The operand goes into one of two slots, operator first and sparse matrix second, and the
    // other one is null.
    out.status = solver.solve(nullptr, &S, sparseOf(b), x, nullptr);
    out.x = denseOf(x);
    out.path = solver.solutionPath();
    out.storageKind = solver.storageKind();
  } else {
    DenseOperator op(A, type);
    // No matrix type is passed here: the operator itself reports it through matrixType().
    LSSolver solver(op, nullptr, false, options);
    SparseVector x;
    out.status = solver.solve(&op, nullptr, sparseOf(b), x, nullptr);
    out.x = denseOf(x);
    out.path = solver.solutionPath();
    out.storageKind = solver.storageKind();
  }
  return out;
}

// Least-squares optimality A^T (A x - b) = 0 over storage kind x path, on seeded random
// systems, checked against Eigen's minimum-norm solution where the system has one answer.
TEST(LSSolver, SolvesOverEveryStorageKindAndPath) {
  struct Case {
    const char* name;
    int rows, cols;
    E::MatrixTypeEnum type;
    bool rankDeficient;
    // densePath is expected for the three kinds within the limit, sparsePath for the two beyond
    // it.
    LSSolver::SolutionPathEnum densePath, sparsePath;
  };
  // On the dense side a dependent column turns plain QR into LSMR with a right preconditioner, and
  // fewer rows than columns give the left one. On the large side only the matrix type decides
  // between LSMR, MINRES and PCG.
  const Case cases[] = {
      {"tall full rank", 12, 5, E::GENERIC, false, LSSolver::QR_FACTORIZATION, LSSolver::LSMR_EMPTY_PRECONDITIONER},
      {"tall rank deficient", 12, 5, E::GENERIC, true, LSSolver::LSMR_QR_RIGHT_PRECONDITIONER,
       LSSolver::LSMR_EMPTY_PRECONDITIONER},
      {"wide", 4, 9, E::GENERIC, false, LSSolver::LSMR_QR_LEFT_PRECONDITIONER, LSSolver::LSMR_EMPTY_PRECONDITIONER},
      {"symmetric indefinite", 8, 8, E::SQUARE_SYMMETRIC, false, LSSolver::QR_FACTORIZATION,
       LSSolver::MINRES_EMPTY_PRECONDITIONER},
      {"symmetric positive", 10, 10, E::SQUARE_SYMMETRIC_POSITIVE, false, LSSolver::LDLT_FACTORIZATION,
       LSSolver::PCG_EMPTY_PRECONDITIONER},
  };
  unsigned seed = 100;
  for (const Case& c : cases) {
    // The generators differ because each type promises something: the indefinite one is symmetric
    // with shifts of +3 and -3 on its diagonal, and the positive one adds n times the identity to
    // g g^T.
    Eigen::MatrixXd A = c.type == E::GENERIC            ? testing::randomMatrix(c.rows, c.cols, seed)
                        : c.type == E::SQUARE_SYMMETRIC ? testing::randomIndefinite(c.rows, seed)
                                                        : testing::randomSpd(c.rows, seed);
    // The last column becomes a sum of two others, so the 12 x 5 matrix has at most rank 4.
    if (c.rankDeficient) A.col(c.cols - 1) = A.col(0) + A.col(1);
    const Eigen::VectorXd b = testing::randomMatrix(c.rows, 1, seed + 1).col(0);
    // A uses seed and b uses seed + 1, so a step of 2 keeps the streams of the cases apart: 100
    // and 101, then 102 and 103.
    seed += 2;
    const Eigen::VectorXd reference = A.completeOrthogonalDecomposition().solve(b);
    for (Storage s :
         {Storage::Dense, Storage::SparseAsDense, Storage::Sparse, Storage::ImplicitAsDense, Storage::Implicit}) {
      SCOPED_TRACE(std::string(c.name) + ", " + name(s));
      const Outcome out = solveWith(s, A, c.type, b);
      const bool large = s == Storage::Sparse || s == Storage::Implicit;
      EXPECT_EQ(out.status, E::SUCCESS);
      EXPECT_EQ(out.path, large ? c.sparsePath : c.densePath);
      EXPECT_EQ(out.storageKind, s == Storage::Sparse ? 1 : s == Storage::Implicit ? 2 : 0);
      // Fatal on failure, because the product A * out.x below needs exactly this length.
      ASSERT_EQ(out.x.size(), c.cols);
      const Eigen::VectorXd r = A * out.x - b;
      // A^T r grows with the square of A and with x, so the bound is scaled the same way; the
      // added 1.0 keeps it above zero when x vanishes.
      EXPECT_LT((A.transpose() * r).norm(), 1e-9 * A.squaredNorm() * (1.0 + out.x.norm()));
      // The least residual; a rank-deficient system has many minimisers (the
      // right-preconditioned LSMR finds one of them, not the one of least norm).
      EXPECT_NEAR(r.norm(), (A * reference - b).norm(), 1e-9 * (1.0 + b.norm()));
      // The wide system is compared too, although many x give its least residual: the solver has
      // to return the minimum-norm one, as the reference does.
      if (!c.rankDeficient) {
        EXPECT_LT((out.x - reference).norm(), 1e-8 * (1.0 + reference.norm()));
      }
    }
  }
}

// A sparse matrix seen only through sparse products, as an implicit operator.
class SparseOperator : public IterativeLinearSolverInterface {
 public:
  SparseOperator(const LSSolver::SparseMatrix& a, E::MatrixTypeEnum type) : a_(a), type_(type) {}
  int rows() const override { return static_cast<int>(a_.rows()); }
  int columns() const override { return static_cast<int>(a_.cols()); }
  EnumWrapper<E::MatrixTypeEnum> matrixType() const override { return type_; }
  void multiply(SparseVector& out, const SparseVector& in) override { out = a_ * in; }
  void multiplyTransposed(SparseVector& out, const SparseVector& in) override { out = a_.transpose() * in; }

 private:
  // A reference, so the matrix must outlive the operator; the test declares it first.
  const LSSolver::SparseMatrix& a_;
  E::MatrixTypeEnum type_;
};

// The iterative engines work on dense vectors; over a sparse matrix they multiply them
// directly, and give the bits of the same solve through sparse products only.
TEST(LSSolver, SparseMatrixSolvesGiveTheBitsOfSparseProducts) {
  for (E::MatrixTypeEnum type : {E::GENERIC, E::SQUARE_SYMMETRIC, E::SQUARE_SYMMETRIC_POSITIVE}) {
    SCOPED_TRACE(type);
    // The symmetric types need a square matrix; the generic one is tall, 90 x 40, and so a true
    // least-squares problem.
    const int rows = type == E::GENERIC ? 90 : 40, cols = 40;
    Eigen::MatrixXd A = testing::randomMatrix(rows, cols, 70);
    // The entries are uniform between -1 and 1, so about four in five become zero and the sparse
    // view is really sparse.
    A = A.unaryExpr([](double v) { return std::fabs(v) < 0.8 ? 0.0 : v; });
    // A^T A has no negative eigenvalue, so adding the identity puts each of them at 1 or more, up
    // to rounding.
    if (type == E::SQUARE_SYMMETRIC_POSITIVE) A = A.transpose() * A + Eigen::MatrixXd::Identity(cols, cols);
    // eval() copies the transpose first; without it Eigen would read entries of A that the
    // assignment has already overwritten.
    if (type == E::SQUARE_SYMMETRIC) A = A + A.transpose().eval();
    const LSSolver::SparseMatrix S = A.sparseView();
    const SparseVector b = sparseOf(testing::randomMatrix(rows, 1, 71).col(0));
    SparseOperator op(S, type);
    LSSolver direct(S, type, nullptr, false, optionsWithDenseLimit(1));
    LSSolver implicit(op, nullptr, false, optionsWithDenseLimit(1));
    // Equal bits can only be asked of equal engines, so a difference in path ends the test here.
    ASSERT_EQ(direct.solutionPath(), implicit.solutionPath());
    SparseVector x1, x2;
    IterativeSolutionInfo i1, i2;
    EXPECT_EQ(direct.solve(nullptr, &S, b, x1, &i1), E::SUCCESS);
    EXPECT_EQ(implicit.solve(&op, nullptr, b, x2, &i2), E::SUCCESS);
    // More than three steps are required so that the equality below covers real iterations and not
    // an immediate exit.
    EXPECT_GT(i1.iterations, 3);
    EXPECT_EQ(i1.iterations, i2.iterations);
    // Compared without a tolerance: floating-point sums depend on their order, so both routes must
    // add the same terms in the same order.
    EXPECT_EQ(i1.residualNorm, i2.residualNorm);
    EXPECT_EQ(denseOf(x1), denseOf(x2));
    // A matrix in uncompressed storage is read entry by entry: the same bits again.
    LSSolver::SparseMatrix U = S;
    // Uncompressed storage keeps an entry count per inner vector, so its arrays may no longer be
    // read as one gapless run.
    U.uncompress();
    SparseVector x3;
    IterativeSolutionInfo i3;
    // The solver built from S is reused with U, which holds the same values in another layout.
    EXPECT_EQ(direct.solve(nullptr, &U, b, x3, &i3), E::SUCCESS);
    EXPECT_EQ(i3.iterations, i1.iterations);
    EXPECT_EQ(denseOf(x3), denseOf(x1));
  }
}

TEST(LSSolver, ClassifiesAtTheDenseLimit) {
  auto sparseOfSize = [](int m, int n) {
    LSSolver::SparseMatrix S(m, n);
    // A rectangular matrix has only min(m, n) diagonal places; a longer loop would insert out of
    // range.
    for (int i = 0; i < std::min(m, n); ++i) S.insert(i, i) = 1.0;
    return S;
  };
  // The limit is inclusive and looks at the larger dimension: 300 x 300 is still dense, while one
  // more row or one more column makes the matrix sparse. Null options give the same boundary as a
  // limit of 300.
  EXPECT_EQ(LSSolver(sparseOfSize(300, 300), E::GENERIC, nullptr, false, nullptr).storageKind(), 0);
  EXPECT_EQ(LSSolver(sparseOfSize(301, 300), E::GENERIC, nullptr, false, nullptr).storageKind(), 1);
  EXPECT_EQ(LSSolver(sparseOfSize(300, 301), E::GENERIC, nullptr, false, nullptr).storageKind(), 1);
  EXPECT_EQ(LSSolver(sparseOfSize(2, 1), E::GENERIC, nullptr, false, optionsWithDenseLimit(1)).storageKind(), 1);
}

TEST(LSSolver, DenseQrRankTrimIsAbsolute) {
  // Full rank, but every pivot below 2.22e-12: the trim removes them all.
  const Eigen::MatrixXd tiny = 1e-13 * Eigen::MatrixXd::Identity(3, 3);
  LSSolver trimmed(tiny, E::GENERIC, nullptr, false, nullptr);
  // With rank 0 there is no factor left to precondition with, so the path keeps its
  // right-preconditioner name while the reported type is empty.
  EXPECT_EQ(trimmed.rank(), 0);
  EXPECT_EQ(trimmed.solutionPath(), LSSolver::LSMR_QR_RIGHT_PRECONDITIONER);
  EXPECT_EQ(trimmed.preconditionerType(), E::EMPTY_PRECONDITIONER);
  // Pivots just above the threshold are kept whatever the largest one.
  Eigen::MatrixXd graded = Eigen::Vector3d(1e6, 1.0, 3e-12).asDiagonal();
  // The smallest pivot, 3e-12, is 3e-18 times the largest, so a relative threshold near machine
  // precision would drop it and give rank 2.
  LSSolver kept(graded, E::GENERIC, nullptr, false, nullptr);
  EXPECT_EQ(kept.rank(), 3);
  EXPECT_EQ(kept.solutionPath(), LSSolver::QR_FACTORIZATION);
}

TEST(LSSolver, DensePathsAndTheirReports) {
  Eigen::MatrixXd A = testing::randomMatrix(5, 3, 7);
  LSSolver qr(A, E::GENERIC, nullptr, false, nullptr);
  // The solution starts with the wrong length of 9 and the info with stale values, to show that
  // solve resizes the one to 3 and resets the other.
  Eigen::VectorXd x = Eigen::VectorXd::Zero(9);
  IterativeSolutionInfo info;
  info.iterations = 5;
  info.conditionNumber = 4.0;
  EXPECT_EQ(qr.solve(A, Eigen::VectorXd::Ones(5), x, &info), E::SUCCESS);
  EXPECT_EQ(x.size(), 3);
  EXPECT_EQ(info.engine, E::EngineEnum::QR);
  EXPECT_EQ(info.iterations, 0);
  EXPECT_EQ(info.conditionNumber, 1.0);
  // The dependent column: rank 2, LSMR with the QR factor, whose application keeps the
  // orthonormal columns of Q for the first `rank` unit vectors.
  A.col(2) = A.col(0) + A.col(1);
  LSSolver rd(A, E::GENERIC, nullptr, false, nullptr);
  EXPECT_EQ(rd.rank(), 2);
  EXPECT_EQ(rd.preconditionerType(), E::RIGHT_PRECONDITIONER);
  EXPECT_EQ(rd.solve(A, Eigen::VectorXd::Ones(5), x, &info), E::SUCCESS);
  EXPECT_EQ(info.engine, E::EngineEnum::LSMR);
  EXPECT_EQ(info.preconditioner, E::PreconditionerEnum::QR);
  // y is the preconditioner applied to the unit vector e_i, and A y must be a column of Q, hence
  // the norm of 1. Index 2 lies beyond the rank and is left out.
  for (int i = 0; i < 2; ++i) {
    SparseVector e(3), y;
    e.insert(i) = 1.0;
    rd.applyPreconditioner(y, e);
    EXPECT_NEAR((A * denseOf(y)).norm(), 1.0, 1e-12);
  }
  // Empty matrices factorize to nothing and solve to empty or zero solutions.
  const Eigen::MatrixXd none(0, 0), noRows(0, 2);
  LSSolver empty(none, E::GENERIC, nullptr, false, nullptr);
  EXPECT_EQ(empty.solutionPath(), LSSolver::QR_FACTORIZATION);
  EXPECT_EQ(empty.solve(none, Eigen::VectorXd(0), x, nullptr), E::SUCCESS);
  EXPECT_EQ(x.size(), 0);
  LSSolver emptySpd(none, E::SQUARE_SYMMETRIC_POSITIVE, nullptr, false, nullptr);
  EXPECT_EQ(emptySpd.solve(none, Eigen::VectorXd(0), x, nullptr), E::SUCCESS);
  EXPECT_EQ(x.size(), 0);
  LSSolver wide(noRows, E::GENERIC, nullptr, false, nullptr);
  // Zero rows against two columns counts as wide, unlike the 0 x 0 matrix, which takes plain QR.
  EXPECT_EQ(wide.solutionPath(), LSSolver::LSMR_QR_LEFT_PRECONDITIONER);
  EXPECT_EQ(wide.solve(noRows, Eigen::VectorXd(0), x, nullptr), E::SUCCESS);
  // Without equations any x of length 2 fits, and the expected one is the zero vector, which has
  // the least norm.
  EXPECT_EQ(x, Eigen::VectorXd::Zero(2));
}

TEST(LSSolver, CheckedLdltReportsMatricesThatAreNotPositive) {
  struct Case {
    const char* name;
    Eigen::Matrix2d A;
    E::StatusEnum status;
  };
  Eigen::Matrix2d spd, singular, indefinite;
  // The determinants are 4 * 3 - 1 = 11, then 1 - 1 = 0, then 1 - 4 = -3, which leads to the three
  // statuses below.
  spd << 4, 1, 1, 3;
  singular << 1, 1, 1, 1;
  indefinite << 1, 2, 2, 1;
  const Case cases[] = {{"positive", spd, E::SUCCESS},
                        {"singular", singular, E::ILL_CONDITIONED_MATRIX},
                        {"indefinite", indefinite, E::NOT_POSITIVE_MATRIX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Eigen::MatrixXd A = c.A;
    LSSolver solver(A, E::SQUARE_SYMMETRIC_POSITIVE, nullptr, false, nullptr);
    EXPECT_EQ(solver.solutionPath(), LSSolver::LDLT_FACTORIZATION);
    Eigen::VectorXd x;
    // The failure shows up as the status of solve; construction succeeds and reports the LDLT path
    // for all three matrices.
    EXPECT_EQ(solver.solve(A, Eigen::Vector2d(1.0, 2.0), x, nullptr), c.status);
    if (c.status == E::SUCCESS) {
      EXPECT_LT((A * x - Eigen::Vector2d(1.0, 2.0)).norm(), 1e-14);
    }
  }
}

TEST(LSSolver, ImplicitOperatorOfTwoIsAssembledOnce) {
  Eigen::MatrixXd A(2, 2);
  A << 2, 1, 1, 2;
  DenseOperator op(A, E::SQUARE_SYMMETRIC_POSITIVE);
  // The capture must exist before the solver, because the line it looks for is logged during
  // construction.
  const testing::TraceCapture trace(LoggingFacilityEnum::LSSolver);
  LSSolver solver(op, nullptr, false, nullptr);
  // Assembling a matrix of two columns takes one product per unit vector, hence two; a higher
  // count would mean that the operator was read again.
  EXPECT_EQ(op.products, 2);
  EXPECT_EQ(solver.solutionPath(), LSSolver::LDLT_FACTORIZATION);
  const auto texts = trace.texts();
  // Fatal on failure, since texts[0] is read next.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("Effectively dense SQUARE_SYMMETRIC_POSITIVE matrix, solution method LDLT_FACTORIZATION"),
            std::string::npos);
}

TEST(LSSolver, OperatorSlotsOutsideASolveAndBadLengthsThrow) {
  const Eigen::MatrixXd A = testing::randomMatrix(4, 3, 1);
  LSSolver solver(A, E::GENERIC, nullptr, false, nullptr);
  SparseVector out, in(3);
  // The solver acts as an operator only while a solve has put its operands in place, so a direct
  // call must throw even with a vector of the right length.
  EXPECT_EQ(testing::whatOf<Exception>([&] { solver.multiply(out, in); }), "LSSolver: multiply outside a solve");
  EXPECT_EQ(testing::whatOf<Exception>([&] { solver.multiplyTransposed(out, in); }),
            "LSSolver: multiplyTransposed outside a solve");
  EXPECT_EQ(testing::whatOf<Exception>([&] { solver.maxAbsoluteEntry(0, true); }),
            "LSSolver: maxAbsoluteEntry outside a solve");
  const LSSolver::SparseMatrix S = A.sparseView();
  LSSolver sparse(S, E::GENERIC, nullptr, false, optionsWithDenseLimit(1));
  EXPECT_EQ(testing::whatOf<Exception>([&] {
              SparseVector x;
              // S has 4 rows, so a right-hand side of length 7 cannot fit. This is thrown to the
              // caller, not turned into a status.
              sparse.solve(nullptr, &S, SparseVector(7), x, nullptr);
            }),
            "LSSolver: right-hand side of wrong length");
}

// An operator whose products fail once the engine runs.
class FailingOperator : public DenseOperator {
 public:
  using DenseOperator::DenseOperator;
  // Only the transposed product fails. The constructor must therefore get by without it, and LSMR,
  // which needs A^T, meets the exception inside solve.
  void multiplyTransposed(SparseVector&, const SparseVector&) override { throw Exception("broken"); }
};

TEST(LSSolver, EngineExceptionBecomesInternalError) {
  FailingOperator op(testing::randomMatrix(4, 3, 2));
  LSSolver solver(op, nullptr, false, optionsWithDenseLimit(1));
  SparseVector x;
  EXPECT_EQ(solver.solve(&op, nullptr, sparseOf(Eigen::Vector4d(1, 2, 3, 4)), x, nullptr), E::INTERNAL_ERROR);
  // The operand slots are emptied again.
  SparseVector out;
  // The forward product of this operator works, so it would succeed here if the failed solve had
  // left its operand in place.
  EXPECT_THROW(solver.multiply(out, SparseVector(3)), Exception);
}

TEST(LSSolver, LsmrPathWithZeroRightHandSideTakesTheEarlyExit) {
  const Eigen::MatrixXd A = testing::randomMatrix(4, 3, 3);
  DenseOperator op(A);
  LSSolver solver(op, nullptr, false, optionsWithDenseLimit(1));
  SparseVector x;
  IterativeSolutionInfo info;
  // A vector of length 4 without stored entries is the zero right-hand side; the engine is still
  // reported although it makes no iteration.
  EXPECT_EQ(solver.solve(&op, nullptr, SparseVector(4), x, &info), E::SUCCESS);
  EXPECT_EQ(x.nonZeros(), 0);
  EXPECT_EQ(info.iterations, 0);
  EXPECT_EQ(info.engine, E::EngineEnum::LSMR);
}

TEST(LSSolver, RegistersItsOptionsWithTheirDefaults) {
  const auto r = registry();
  OptionsList options(r);
  EXPECT_EQ(options.getValue<int>("/LSSolver/maximal_iterations"), 20);
  EXPECT_DOUBLE_EQ(options.getValue<double>("/LSSolver/iterative_tolerance"), 2.220446049250313e-13);
  EXPECT_DOUBLE_EQ(options.getValue<double>("/LSSolver/maximal_condition"), 4503599627370.496);
  EXPECT_EQ(options.getValue<double>("/LSSolver/required_nnz_ratio"), 0.1);
  EXPECT_FALSE(options.getValue<bool>("/LSSolver/strict_precoditioner_mode"));
  // The total is fixed on purpose: adding or removing an option means changing this number as
  // well.
  EXPECT_EQ(r->size(), 15u);
  // Zero lies outside the range registered for this option, and setting it throws.
  EXPECT_THROW(options.setValue<int>("/LSSolver/maximal_iterations", 0), Exception);
}

}  // namespace
}  // namespace opt
}  // namespace qx

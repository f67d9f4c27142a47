/*
 * Checks sparse factors by rebuilding, in dense algebra, the identity that each kind should
 * satisfy: orthonormal A Z or Z^T A, or L L^T equal to A. Seeded random matrices with a strong
 * diagonal feed the construction tests, first without dropping, then with falling tolerances, then
 * with inputs that must throw or come out dirty. A resizable operator then drives update and
 * downdate, whose results are compared with factors computed from scratch. The last tests go
 * through LSSolver, covering path choice, solution accuracy and the delayed rebuild after an
 * iteration limit.
 */
#include "opt/linsolve/SAINV.h"

#include "opt/common/EigenDecompositions.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/linsolve/LSSolver.h"
#include "opt/linsolve/LinsolveTestSupport.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <string>

namespace qx {
namespace opt {
namespace {

using testing::DenseOperator;
namespace E = LSSolverEnums;
using RowMatrix = SAINV::RowMatrix;

// A sparse matrix with about `perColumn` random entries per column and a strong diagonal.
Eigen::MatrixXd sparseRandom(int rows, int cols, unsigned seed) {
  Eigen::MatrixXd A = testing::randomMatrix(rows, cols, seed);
  // The mask comes from the next seed, so which entries survive does not depend on their own
  // values. A call therefore uses up two seeds.
  const Eigen::MatrixXd mask = testing::randomMatrix(rows, cols, seed + 1);
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i)
      if (std::fabs(mask(i, j)) < 0.8) A(i, j) = 0.0;
  // Set after the masking, so the diagonal survives it and no leading column or row is left empty.
  for (int i = 0; i < std::min(rows, cols); ++i) A(i, i) = 3.0;
  return A;
}

// The Gram matrix G^T G is symmetric, and positive definite when G is nonsingular. Each diagonal
// entry is a squared column norm of G, hence at least 3 * 3 = 9.
Eigen::MatrixXd sparseSpd(int n, unsigned seed) {
  const Eigen::MatrixXd G = sparseRandom(n, n, seed);
  return G.transpose() * G;
}

SAINV make(const Eigen::MatrixXd& A, E::MatrixTypeEnum matrixType, E::PreconditionerTypeEnum kind, double tau,
           int denseSize, int depth) {
  const RowMatrix S = A.sparseView();
  // SAINV cannot be copied, so the object has to be built directly in the return statement; a
  // named local would not compile. The fixed arguments are, in order, maximal and required nonzero
  // ratio (0.75, 0.0), then factorization efficiency and tolerance reduction (0.3, 0.1).
  return SAINV(S, matrixType, kind, nullptr, tau, 0.75, 0.0, denseSize, depth, 0.3, 0.1);
}

// Exact factorizations (no dropping) over every bottom level and reduction depth.
TEST(SAINV, ExactFactorsInvertTheirMatrix) {
  // A dense size of 100 exceeds every order in the table and selects the dense bottom level, while
  // 1 pushes the work onto the sparse code. The depth limits the recursive reduction, with 0
  // turning it off.
  struct Case {
    const char* name;
    int rows, cols;
    E::PreconditionerTypeEnum kind;
    int denseSize, depth;
  };
  const Case cases[] = {
      {"right, dense QR", 30, 12, E::RIGHT_PRECONDITIONER, 100, 2},
      {"right, sparse, no reduction", 30, 12, E::RIGHT_PRECONDITIONER, 1, 0},
      {"right, sparse, reduced", 40, 25, E::RIGHT_PRECONDITIONER, 1, 3},
      {"left, sparse, reduced", 15, 35, E::LEFT_PRECONDITIONER, 1, 2},
      {"left, dense QR", 10, 16, E::LEFT_PRECONDITIONER, 100, 0},
      {"symmetric, dense LLT", 20, 20, E::SYMMETRIC_PRECONDITIONER, 100, 0},
      {"symmetric, sparse RIC", 20, 20, E::SYMMETRIC_PRECONDITIONER, 1, 0},
  };
  unsigned seed = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool symmetric = c.kind == E::SYMMETRIC_PRECONDITIONER;
    const Eigen::MatrixXd A = symmetric ? sparseSpd(c.rows, seed) : sparseRandom(c.rows, c.cols, seed);
    // Steps by two because a matrix draws from seed and seed + 1; a step of one would reuse a mask
    // as the next case's values.
    seed += 2;
    const SAINV p = make(A, symmetric ? E::SQUARE_SYMMETRIC_POSITIVE : E::GENERIC, c.kind, 0.0, c.denseSize, c.depth);
    EXPECT_TRUE(p.fine);
    const Eigen::MatrixXd Z = p.factor;
    if (symmetric) {
      EXPECT_TRUE(Z.isLowerTriangular());
      // L approximates A itself, not its inverse, so the error is measured relative to the norm of
      // A. The other kinds compare with an identity and can use an absolute bound.
      EXPECT_LT((Z * Z.transpose() - A).norm(), 1e-10 * A.norm());
    } else if (c.kind == E::RIGHT_PRECONDITIONER) {
      const Eigen::MatrixXd AZ = A * Z;
      EXPECT_LT((AZ.transpose() * AZ - Eigen::MatrixXd::Identity(c.cols, c.cols)).norm(), 1e-8);
    } else {
      // Z multiplies from the left here, so the rows become orthonormal: the 15 x 35 case must
      // give a 15 x 15 identity.
      const Eigen::MatrixXd ZA = Z.transpose() * A;
      EXPECT_LT((ZA * ZA.transpose() - Eigen::MatrixXd::Identity(c.rows, c.rows)).norm(), 1e-8);
    }
  }
}

// With dropping the factors are approximate: the preconditioned matrix stays close to the
// identity, the closer the smaller the tolerance.
TEST(SAINV, IncompleteFactorsApproachTheInverseAsTheToleranceFalls) {
  const Eigen::MatrixXd A = sparseRandom(60, 40, 90);
  const Eigen::MatrixXd S = sparseSpd(40, 92);
  // Huge starting values let the first tolerance pass the comparison with its predecessor. The
  // tolerances must stay in falling order for that comparison to mean anything.
  double previousRight = 1e300, previousRic = 1e300;
  for (double tau : {0.2, 0.05, 0.001}) {
    SCOPED_TRACE(tau);
    const Eigen::MatrixXd Z = make(A, E::GENERIC, E::RIGHT_PRECONDITIONER, tau, 1, 2).factor;
    const Eigen::MatrixXd AZ = A * Z;
    const double right = (AZ.transpose() * AZ - Eigen::MatrixXd::Identity(40, 40)).norm();
    const Eigen::MatrixXd L = make(S, E::SQUARE_SYMMETRIC_POSITIVE, E::SYMMETRIC_PRECONDITIONER, tau, 1, 0).factor;
    // The symmetric factor has to be inverted before it can be compared with the identity, so L^-1
    // S L^-T is formed from an explicit triangular inverse.
    const Eigen::MatrixXd Li = L.triangularView<Eigen::Lower>().solve(Eigen::MatrixXd::Identity(40, 40));
    const double ric = (Li * S * Li.transpose() - Eigen::MatrixXd::Identity(40, 40)).norm();
    // The bound scales with the order and the tolerance: 8, 2 and 0.04 for the three values. The
    // small constant leaves room for rounding.
    EXPECT_LT(right, 40.0 * tau + 1e-8);
    EXPECT_LT(ric, 40.0 * tau + 1e-8);
    EXPECT_LE(right, previousRight);
    EXPECT_LE(ric, previousRic);
    previousRight = right;
    previousRic = ric;
  }
}

TEST(SAINV, KindAndFailures) {
  // A symmetric request on a non-square matrix builds a right or left factor.
  EXPECT_EQ(make(sparseRandom(6, 4, 1), E::GENERIC, E::SYMMETRIC_PRECONDITIONER, 0.0, 10, 0).type,
            E::RIGHT_PRECONDITIONER);
  EXPECT_EQ(make(sparseRandom(4, 6, 1), E::GENERIC, E::SYMMETRIC_PRECONDITIONER, 0.0, 10, 0).type,
            E::LEFT_PRECONDITIONER);
  // A symmetric indefinite operator gets no factor.
  DenseOperator op(testing::randomIndefinite(5, 3), E::SQUARE_SYMMETRIC);
  const SAINV none(op, E::SYMMETRIC_PRECONDITIONER, nullptr, 0.0, 0.75, 0.1, 10, 2, 0.3, 0.1);
  EXPECT_EQ(none.factor.nonZeros(), 0);
  // Having no factor does not count as dirty, since no pivot was replaced; apply then acts as the
  // identity.
  EXPECT_TRUE(none.fine);
  // Diagonal entries that are not positive, and pivots that are not.
  Eigen::MatrixXd zeroDiagonal = Eigen::MatrixXd::Identity(3, 3);
  zeroDiagonal(1, 1) = 0.0;
  Eigen::Matrix2d indefinite;
  indefinite << 1, 2, 2, 1;
  const Eigen::MatrixXd ind = indefinite;
  // Returns the message of the exception, which tells the failing stage apart. The dense size
  // picks which factorization meets the bad matrix.
  auto what = [](const Eigen::MatrixXd& A, int denseSize) {
    return testing::whatOf<SAINV::NotSPDMatrix>(
        [&] { make(A, E::SQUARE_SYMMETRIC_POSITIVE, E::SYMMETRIC_PRECONDITIONER, 0.5, denseSize, 0); });
  };
  EXPECT_EQ(what(zeroDiagonal, 10), "Negative diagonal element");
  // Both diagonal entries are 1 and pass the diagonal check, but elimination leaves the second
  // pivot at 1 - 2 * 2 = -3. Order 2 against dense size 1 takes the sparse route; with dense size
  // 2 the dense one reports it instead.
  EXPECT_EQ(what(ind, 1), "Not positive matrix");
  EXPECT_EQ(what(ind, 2), "Not SPD matrix");
  // All-zero vectors beyond the dense size: tiny pivots, DIRTY, a diagonal factor.
  const SAINV dirty = make(Eigen::MatrixXd::Zero(3, 2), E::GENERIC, E::RIGHT_PRECONDITIONER, 0.0, 1, 0);
  EXPECT_FALSE(dirty.fine);
  EXPECT_NEAR(Eigen::MatrixXd(dirty.factor)(0, 0), 2896.3093757400984, 1e-9);
}

// A symmetric operator over the leading block of a fixed matrix, of a chosen order.
class LeadingBlock : public IterativeLinearSolverInterface {
 public:
  // order_ must stay declared before a_: members initialize in declaration order, and the row
  // count has to be read before the matrix is moved away.
  explicit LeadingBlock(Eigen::MatrixXd a) : order_(static_cast<int>(a.rows())), a_(std::move(a)) {}
  int rows() const override { return order_; }
  int columns() const override { return order_; }
  EnumWrapper<E::MatrixTypeEnum> matrixType() const override { return E::SQUARE_SYMMETRIC_POSITIVE; }
  void multiply(SparseVector& out, const SparseVector& in) override {
    out = testing::sparseOf(current() * testing::denseOf(in));
  }
  // Valid only because the stored matrix is symmetric, which the constructor does not check.
  void multiplyTransposed(SparseVector& out, const SparseVector& in) override { multiply(out, in); }
  Eigen::MatrixXd current() const { return a_.topLeftCorner(order_, order_); }
  Eigen::MatrixXd& full() { return a_; }
  // Tests write this directly to grow or shrink the operator in place. It must not exceed the
  // order of the stored matrix.
  int order_;

 private:
  Eigen::MatrixXd a_;
};

TEST(SAINV, UpdateAndDowndateEqualAFreshFactorization) {
  const Eigen::MatrixXd A = sparseSpd(12, 5);
  LeadingBlock op(A);
  op.order_ = 10;
  SAINV p(op, E::SYMMETRIC_PRECONDITIONER, nullptr, 0.0, 0.75, 0.0, 1, 0, 0.3, 0.1);
  // Reads op at the time of the call, so it factorizes the current order. Its parameters must
  // match those of p for the comparison to hold.
  auto fresh = [&]() {
    return Eigen::MatrixXd(SAINV(op, E::SYMMETRIC_PRECONDITIONER, nullptr, 0.0, 0.75, 0.0, 1, 0, 0.3, 0.1).factor);
  };
  EXPECT_FALSE(p.update(op));  // not grown
  op.order_ = 12;
  EXPECT_FALSE(p.update(op));  // grown by two
  op.order_ = 11;
  // The two refused calls left p at order 10, so growing to 11 is again a step of one. A failure
  // must stop the test, as the factors compared next would differ in size.
  ASSERT_TRUE(p.update(op));
  EXPECT_LT((Eigen::MatrixXd(p.factor) - fresh()).norm(), 1e-10);
  // Remove a middle vertex: the operator is the matrix without it.
  const Eigen::MatrixXd before = op.current();
  Eigen::MatrixXd reduced(10, 10);
  // Source indices skip 4 while the target indices advance only for kept entries, so old row 5
  // lands in new row 4.
  for (int j = 0, jj = 0; j < 11; ++j) {
    if (j == 4) continue;
    for (int i = 0, ii = 0; i < 11; ++i) {
      if (i == 4) continue;
      reduced(ii++, jj) = before(i, j);
    }
    ++jj;
  }
  LeadingBlock shrunk(reduced);
  // The operator passed in is already reduced, while the index 4 still counts in the old
  // numbering.
  ASSERT_TRUE(p.downdate(shrunk, 4));
  const Eigen::MatrixXd L = p.factor;
  EXPECT_TRUE(L.isLowerTriangular());
  // A Cholesky factor with positive diagonal is unique, so the downdated factor can be compared
  // entry by entry with a dense one.
  const Eigen::MatrixXd expected = Eigen::LLT<Eigen::MatrixXd>(reduced).matrixL();
  EXPECT_LT((L - expected).norm(), 1e-10);
  // An update followed by a downdate of the new vertex gives the old factor back.
  LeadingBlock grown(A.topLeftCorner(11, 11));
  // The leading block must equal the matrix that p now represents, because update only takes in
  // the last row and column; those still come from A.
  grown.full().topLeftCorner(10, 10) = reduced;
  ASSERT_TRUE(p.update(grown));
  ASSERT_TRUE(p.downdate(shrunk, 10));
  // Compared without a tolerance: the update must leave the leading rows untouched, and removing
  // the last vertex must merely cut its row off.
  EXPECT_EQ(Eigen::MatrixXd(p.factor), L);
  // The only vertex cannot be removed; a zero new diagonal is not positive.
  LeadingBlock one(Eigen::MatrixXd::Identity(1, 1));
  SAINV single(one, E::SYMMETRIC_PRECONDITIONER, nullptr, 0.0, 0.75, 0.0, 10, 0, 0.3, 0.1);
  LeadingBlock empty(Eigen::MatrixXd(0, 0));
  EXPECT_FALSE(single.downdate(empty, 0));
  Eigen::Matrix2d zeroCorner;
  zeroCorner << 1, 1, 1, 0;
  LeadingBlock bad((Eigen::MatrixXd(zeroCorner)));
  // The refused downdate left the factor at order 1, so this is a valid growth step. The new
  // squared pivot would be 0 - 1 * 1 = -1.
  EXPECT_EQ(testing::whatOf<SAINV::NotSPDMatrix>([&] { single.update(bad); }), "Not SPD matrix");
}

// The least-squares solver over sparse matrices beyond its dense size, with the sparse
// preconditioner of each kind.
TEST(LSSolverWithPreconditioner, SolvesOnTheSainvPaths) {
  struct Case {
    const char* name;
    int rows, cols;
    E::MatrixTypeEnum type;
    LSSolver::SolutionPathEnum path;
  };
  const Case cases[] = {
      {"right", 400, 310, E::GENERIC, LSSolver::LSMR_SAINV_RIGHT_PRECONDITIONER},
      {"left", 310, 400, E::GENERIC, LSSolver::LSMR_SAINV_LEFT_PRECONDITIONER},
      {"positive", 320, 320, E::SQUARE_SYMMETRIC_POSITIVE, LSSolver::PCG_SAINV_SYMMETRIC_PRECONDITIONER}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The loops below keep a band of seven diagonals plus one scattered entry per column, at row
    // 7j modulo the row count; with 400 rows, column 60 keeps row 20.
    Eigen::MatrixXd A = sparseRandom(c.rows, c.cols, 17);
    for (int j = 0; j < c.cols; ++j)
      for (int i = 0; i < c.rows; ++i)
        if (std::abs(i - j) > 3 && i != (j * 7) % c.rows) A(i, j) = 0.0;
    // Formed after the thinning, so that the product stays sparse too.
    if (c.type != E::GENERIC) A = A.transpose() * A;
    const LSSolver::SparseMatrix S = A.sparseView();
    LSSolver solver(S, c.type, nullptr, true, nullptr);
    EXPECT_EQ(solver.solutionPath(), c.path);
    ASSERT_TRUE(solver.preconditioner());
    const Eigen::VectorXd b = testing::randomMatrix(c.rows, 1, 3).col(0);
    SparseVector x;
    IterativeSolutionInfo info;
    EXPECT_EQ(solver.solve(nullptr, &S, testing::sparseOf(b), x, &info), E::SUCCESS);
    EXPECT_EQ(info.preconditioner, E::PreconditionerEnum::SAINV);
    const Eigen::VectorXd xd = testing::denseOf(x);
    // Tests the normal equations, because A x = b need not be solvable when there are more rows
    // than columns. The bound grows with the squared norm of A, as A^T A does.
    EXPECT_LT((A.transpose() * (A * xd - b)).norm(), 1e-7 * A.squaredNorm() * (1.0 + xd.norm()));
  }
}

}  // namespace
}  // namespace opt
}  // namespace qx

namespace qx {
namespace opt {
namespace {

// A solve that reaches the iteration limit lowers the drop tolerance; the next solve
// rebuilds the preconditioner with it before its engine starts.
TEST(LSSolverWithPreconditioner, IterationAlarmRebuildsLazily) {
  Eigen::MatrixXd A = sparseRandom(40, 30, 23);
  // Row scales run from 1 in the first row to 10^6 in the last, which makes the problem badly
  // conditioned. With a coarse drop tolerance and a limit of one iteration, the solve cannot
  // finish.
  for (int i = 0; i < 40; ++i) A.row(i) *= std::pow(10.0, 6.0 * i / 39.0);
  const LSSolver::SparseMatrix S = A.sparseView();
  static const auto registry = std::make_shared<const Registry>([](Registry& r) { LSSolver::registerOptions(r); });
  auto options = std::make_shared<OptionsList>(registry);
  options->setValue<int>("/LSSolver/dense_maximal_size", 1);
  options->setValue<int>("/LSSolver/maximal_iterations", 1);
  options->setValue<int>("/LSSolver/maximal_reduction_depth", 0);
  options->setValue<double>("/LSSolver/drop_tolerance", 0.5);
  LSSolver solver(S, E::GENERIC, nullptr, true, options);
  ASSERT_EQ(solver.solutionPath(), LSSolver::LSMR_SAINV_RIGHT_PRECONDITIONER);
  const double before = solver.dropTolerance();
  const SparseVector b = testing::sparseOf(Eigen::VectorXd::Ones(40));
  SparseVector x;
  // Capturing starts after the solver is constructed, so messages from its constructor are not
  // counted.
  const testing::TraceCapture trace(LoggingFacilityEnum::LSSolver);
  EXPECT_EQ(solver.solve(nullptr, &S, b, x, nullptr), E::MAXIMAL_ITERATIONS_REACHED);
  EXPECT_EQ(trace.count("will rebuild preconditioner [lazy]"), 1);
  EXPECT_EQ(trace.count("Constructing"), 0);
  // One alarm multiplies the tolerance by 0.1, for example from 0.5 to 0.05, while the old factor
  // stays in place until the next solve.
  EXPECT_DOUBLE_EQ(solver.dropTolerance(), 0.1 * before);
  // The status is ignored because this solve may hit the limit again; what matters is the single
  // rebuild message, counted over both solves.
  solver.solve(nullptr, &S, b, x, nullptr);
  EXPECT_EQ(trace.count("Constructing RIGHT_PRECONDITIONER"), 1);
}

}  // namespace
}  // namespace opt
}  // namespace qx

/*
 * Runs the three Krylov engines directly on small systems and checks status, solution and report.
 * The first tests pin what an operator inherits from the interface when it only multiplies, then
 * the scaled norm helper. The engine tests wrap a dense matrix in DenseOperator, convert b to
 * sparse, solve, and turn x back to dense for comparison with Eigen or with values worked out by
 * hand. Local operators and a hook with fixed behaviour drive the paths that a well-posed matrix
 * does not reach. Where one report serves several solves, a marker value is planted before a call
 * to show whether the engine wrote to it.
 */
#include "opt/linsolve/KrylovEngines.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/linsolve/LinsolveTestSupport.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace qx {
namespace opt {
namespace {

using testing::denseOf;
using testing::DenseOperator;
using testing::sparseOf;
namespace E = LSSolverEnums;

// An operator that only multiplies: everything else keeps the interface defaults.
class MinimalOperator : public IterativeLinearSolverInterface {
 public:
  // Rows and columns differ, so that a default which mixes up the two lengths gives a vector of
  // visibly wrong size.
  int rows() const override { return 2; }
  int columns() const override { return 3; }
  // The input is ignored and the product is an empty vector of the right length, so the results
  // below depend on sizes alone.
  void multiply(SparseVector& out, const SparseVector&) override { out = SparseVector(2); }
  void multiplyTransposed(SparseVector& out, const SparseVector&) override { out = SparseVector(3); }
};

TEST(IterativeLinearSolverInterface, DefaultsOfAnOperatorThatOnlyMultiplies) {
  MinimalOperator op;
  EXPECT_EQ(op.matrixType(), E::GENERIC);
  EXPECT_EQ(op.preconditionerType(), E::EMPTY_PRECONDITIONER);
  SparseVector x(3);
  x.insert(1) = 4.0;
  // Besides answering false, the default must leave x alone: the entry inserted above is still
  // there afterwards.
  EXPECT_FALSE(op.initialGuess(x));
  EXPECT_EQ(x.nonZeros(), 1);
  EXPECT_EQ(op.maxAbsoluteEntry(0, true), 1.0);
  // Index 99 lies outside both dimensions; the default bound of 1.0 is given without regard to the
  // index.
  EXPECT_EQ(op.maxAbsoluteEntry(99, false), 1.0);
  SparseVector out;
  EXPECT_EQ(testing::whatOf<Exception>([&] { op.applyPreconditioner(out, x); }),
            "Should NOT ask for empty preconditioner");
  EXPECT_EQ(testing::whatOf<Exception>([&] { op.applyPreconditionerTransposed(out, x); }),
            "Should NOT ask for empty preconditioner");
  // The dense slots go through the sparse ones.
  Eigen::VectorXd d;
  // d starts empty and takes its length from the product: 2 for the forward call, then 3 for the
  // transposed one, although it still holds the earlier result.
  op.multiplyDense(d, Eigen::Vector3d(1, 0, 2));
  EXPECT_EQ(d, Eigen::Vector2d::Zero());
  op.multiplyTransposedDense(d, Eigen::Vector2d(1, 1));
  EXPECT_EQ(d, Eigen::Vector3d::Zero());
  EXPECT_EQ(testing::whatOf<Exception>([&] { op.applyPreconditionerDense(d, Eigen::Vector3d(1, 0, 2)); }),
            "Should NOT ask for empty preconditioner");
  EXPECT_EQ(testing::whatOf<Exception>([&] { op.applyPreconditionerTransposedDense(d, Eigen::Vector3d(1, 0, 2)); }),
            "Should NOT ask for empty preconditioner");
  // The product with its sums: none over vectors of different lengths, x . A x and x . x
  // over a square operator.
  double inOut = -1.0, inIn = -1.0;
  // Input has length 3 and output length 2, so x . A x does not exist. Both sums start at -1 to
  // show that the call sets them to 0 and does not merely leave them.
  op.multiplyDenseWithSums(d, Eigen::Vector3d(1, 0, 2), inOut, inIn);
  EXPECT_EQ(d, Eigen::Vector2d::Zero());
  EXPECT_EQ(inOut, 0.0);
  EXPECT_EQ(inIn, 0.0);
  testing::DenseOperator square((Eigen::MatrixXd(2, 2) << 2, 1, 1, 3).finished());
  // By hand: A (1, 2) = (2 + 2, 1 + 6) = (4, 7), x . A x = 4 + 14 = 18 and x . x = 1 + 4 = 5.
  // These small integers are exact in double, hence the exact comparisons.
  square.multiplyDenseWithSums(d, Eigen::Vector2d(1, 2), inOut, inIn);
  EXPECT_EQ(d, Eigen::Vector2d(4, 7));
  EXPECT_EQ(inOut, 18.0);
  EXPECT_EQ(inIn, 5.0);
}

TEST(IterativeLinearSolverInterface, EnumerationsPrintByTheirNames) {
  EXPECT_STREQ(EnumWrapper<E::StatusEnum>(E::INTERNAL_ERROR).toString(), "INTERNAL_ERROR");
  EXPECT_STREQ(EnumWrapper<E::MatrixTypeEnum>(E::SQUARE_SYMMETRIC).toString(), "SQUARE_SYMMETRIC");
  EXPECT_STREQ(EnumWrapper<E::PreconditionerTypeEnum>(E::RIGHT_PRECONDITIONER).toString(), "RIGHT_PRECONDITIONER");
}

// For 3 and -4 the scale is s = 7, and 7 * sqrt(9/49 + 16/49) = 5. With 1e300 twice, the plain
// squares would overflow, while the ratios are 0.5 each and 2e300 * sqrt(0.5) stays finite. Two
// zeros need their own answer, since dividing by s = 0 would give NaN.
TEST(Hypot2, ScaledNorm) {
  EXPECT_EQ(linsolve::hypot2(0.0, 0.0), 0.0);
  EXPECT_DOUBLE_EQ(linsolve::hypot2(3.0, -4.0), 5.0);
  EXPECT_DOUBLE_EQ(linsolve::hypot2(1e300, 1e300), std::sqrt(2.0) * 1e300);
}

// Each engine on the kind of system it is made for, checked against Eigen's dense solvers.
TEST(KrylovEngines, ReachTheirTolerancesOnRandomSystems) {
  struct Case {
    const char* name;
    int rows, cols;
    int engine;  // 0 LSMR, 1 MINRES, 2 PCG
    bool preconditioned;
  };
  // The right-preconditioned case is tall on purpose: with full column rank the least-squares
  // solution is unique. In a wide system the preconditioner would change which solution has the
  // smallest norm, and the comparison with the minimum-norm reference would no longer hold.
  const Case cases[] = {
      {"LSMR tall", 40, 12, 0, false},         {"LSMR wide", 8, 20, 0, false},
      {"LSMR square", 15, 15, 0, false},       {"LSMR right preconditioned", 30, 10, 0, true},
      {"MINRES indefinite", 25, 25, 1, false}, {"MINRES SPD preconditioned", 25, 25, 1, true},
      {"PCG SPD", 30, 30, 2, false},           {"PCG SPD preconditioned", 30, 30, 2, true},
  };
  unsigned seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Eigen::MatrixXd A = c.engine == 0   ? testing::randomMatrix(c.rows, c.cols, seed)
                        : c.engine == 1 ? (c.preconditioned ? testing::randomSpd(c.rows, seed)
                                                            : testing::randomIndefinite(c.rows, seed))
                                        : testing::randomSpd(c.rows, seed);
    const Eigen::VectorXd b = testing::randomMatrix(c.rows, 1, seed + 1).col(0);
    ++seed;
    Eigen::MatrixXd inverse;
    E::PreconditionerTypeEnum kind = E::EMPTY_PRECONDITIONER;
    if (c.preconditioned) {
      // Jacobi-like: the inverse diagonal of A^T A (right) or of A (symmetric).
      const Eigen::VectorXd d =
          c.engine == 0 ? Eigen::VectorXd((A.transpose() * A).diagonal()) : Eigen::VectorXd(A.diagonal());
      // For LSMR, d holds the squared column norms of A, so this scales each column to length one:
      // a column of norm 5 has d = 25 and factor 0.2. The square root needs positive entries,
      // which holds because the indefinite case runs without a preconditioner.
      inverse = d.cwiseSqrt().cwiseInverse().asDiagonal();
      // The symmetric engines need the full inverse diagonal, so the root is applied twice: 4
      // gives 0.5, then 0.25. Eigen evaluates a matrix product into a temporary first, so
      // assigning it to its own operand is fine.
      if (c.engine != 0) inverse = inverse * inverse;
      kind = c.engine == 0 ? E::RIGHT_PRECONDITIONER : E::SYMMETRIC_PRECONDITIONER;
    }
    // The type stays GENERIC even for symmetric matrices: the engines are called directly here and
    // must succeed without that declaration.
    DenseOperator op(A, E::GENERIC, kind, inverse);
    SparseVector x;
    IterativeSolutionInfo info;
    const SparseVector sb = sparseOf(b);
    // Starts as a failure, so that a case whose engine number matches none of the calls below
    // cannot pass.
    LSStatus status = E::INTERNAL_ERROR;
    // The iteration factor 0 selects the default of 20, so a system of dimension 25 gets up to 500
    // iterations.
    if (c.engine == 0) status = LSMR::solve(op, sb, x, &info, 0.0, 1e-12, 0.0, 0, 10);
    if (c.engine == 1) status = MINRES::solve(op, sb, x, &info, 0.0, 1e-12, 0.0, 0);
    if (c.engine == 2) status = PCG::solve(op, sb, x, &info, nullptr, 1e-12, 0.0, 0);
    EXPECT_EQ(status, E::SUCCESS);
    // A fatal check, because the Eigen expressions below need x to have as many entries as A has
    // columns.
    ASSERT_EQ(x.size(), c.cols);
    const Eigen::VectorXd xd = denseOf(x);
    // Minimum-norm least-squares solution from a complete orthogonal decomposition.
    const Eigen::VectorXd reference = A.completeOrthogonalDecomposition().solve(b);
    EXPECT_LT((xd - reference).norm(), 1e-8 * (1.0 + reference.norm()));
    // Tests the normal equations, not A x = b: in the tall cases the residual itself stays away
    // from zero, but A^T (A x - b) vanishes at the least-squares solution.
    EXPECT_LT((A.transpose() * (A * xd - b)).norm(), 1e-8 * A.norm() * A.norm() * (1.0 + xd.norm()));
    EXPECT_GT(info.iterations, 0);
    EXPECT_EQ(info.engine, c.engine == 0   ? E::EngineEnum::LSMR
                           : c.engine == 1 ? E::EngineEnum::MINRES
                                           : E::EngineEnum::PCG);
    // MINRES estimates the solution norm by its recurrence; the right-preconditioned LSMR
    // reports the norm before the transform back.
    if (c.engine == 2 || (c.engine == 0 && !c.preconditioned)) {
      EXPECT_NEAR(info.solutionNorm, xd.norm(), 1e-8 * (1.0 + xd.norm()));
    }
  }
}

TEST(KrylovEngines, ZeroRightHandSide) {
  DenseOperator op(Eigen::MatrixXd::Identity(3, 3));
  const SparseVector b(3);
  SparseVector x;
  IterativeSolutionInfo info;
  // The marker 77 tells a report that was written from one that was skipped. It is planted again
  // before each engine, or the 0 left by LSMR would hide a MINRES that writes nothing.
  info.iterations = 77;
  EXPECT_EQ(LSMR::solve(op, b, x, &info, 0, 0, 0, 0, 10), E::SUCCESS);
  EXPECT_EQ(x.size(), 3);
  EXPECT_EQ(x.nonZeros(), 0);
  EXPECT_EQ(info.iterations, 0);
  EXPECT_EQ(info.conditionNumber, 1.0);
  EXPECT_EQ(info.residualNorm, 0.0);
  info.iterations = 77;
  EXPECT_EQ(MINRES::solve(op, b, x, &info, 0, 0, 0, 0), E::SUCCESS);
  EXPECT_EQ(info.iterations, 0);
  info.iterations = 77;
  EXPECT_EQ(PCG::solve(op, b, x, &info, nullptr, 0, 0, 0), E::SUCCESS);
  EXPECT_EQ(info.iterations, 77);  // untouched
  EXPECT_EQ(x.nonZeros(), 0);
}

// A has the single column e0 and b = 2 e1, so A^T b = 0 and x = 0 is already the least-squares
// solution. That counts as success although the residual keeps the full norm of b, 2.
TEST(LSMR, RightHandSideOrthogonalToTheRangeStopsAtOnce) {
  Eigen::MatrixXd A(3, 1);
  A << 1, 0, 0;
  DenseOperator op(A);
  SparseVector b(3);
  b.insert(1) = 2.0;
  SparseVector x;
  IterativeSolutionInfo info;
  EXPECT_EQ(LSMR::solve(op, b, x, &info, 0, 0, 0, 0, 10), E::SUCCESS);
  EXPECT_EQ(x.nonZeros(), 0);
  EXPECT_EQ(info.residualNorm, 2.0);
}

// An operator whose forward or transposed products have the wrong length.
class MislengthOperator : public IterativeLinearSolverInterface {
 public:
  explicit MislengthOperator(bool forward) : forward_(forward) {}
  int rows() const override { return 3; }
  int columns() const override { return 3; }
  // With forward_ set, the product has length 4 for 3 rows; otherwise it is the identity. Just one
  // direction is wrong at a time, so each length check is exercised alone.
  void multiply(SparseVector& out, const SparseVector& in) override { out = forward_ ? SparseVector(4) : in; }
  void multiplyTransposed(SparseVector& out, const SparseVector& in) override {
    out = forward_ ? in : SparseVector(5);
    if (forward_) return;
    // A stored entry at index 4 lies past the 3 columns, so the oversized vector is not just empty
    // space.
    out.insert(4) = 1.0;
  }

 private:
  bool forward_;
};

// A product of the wrong length stops the solve with an error, never read past its end.
TEST(LSMR, ProductsOfTheWrongLengthAreErrors) {
  // b must not be zero, since a zero right-hand side ends the solve with success.
  const SparseVector b = sparseOf(Eigen::Vector3d(1, 2, 3));
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "transposed");
    MislengthOperator op(forward);
    SparseVector x;
    EXPECT_EQ(testing::whatOf<Exception>([&] { LSMR::solve(op, b, x, nullptr, 0, 0, 0, 0, 2); }),
              "LSMR: operator product of wrong length");
  }
}

TEST(LSMR, WorksWithoutPoolAndWithOneVectorPool) {
  const Eigen::MatrixXd A = testing::randomMatrix(12, 1, 3);
  const Eigen::VectorXd b = testing::randomMatrix(12, 1, 4).col(0);
  // With one unknown the least-squares solution has a closed form, a . b / a . a. It must come out
  // the same for a history of 0, for one larger than the number of unknowns, and for a negative
  // one.
  const double reference = A.col(0).dot(b) / A.col(0).squaredNorm();
  for (int history : {0, 10, -1}) {
    DenseOperator op(A);
    SparseVector x;
    EXPECT_EQ(LSMR::solve(op, sparseOf(b), x, nullptr, 0, 0, 0, 0, history), E::SUCCESS);
    EXPECT_NEAR(denseOf(x)[0], reference, 1e-12);
  }
}

TEST(PCG, TwoByTwoDiagonalStopsInItsSecondPass) {
  Eigen::MatrixXd A = Eigen::Vector2d(2.0, 5.0).asDiagonal();
  DenseOperator op(A);
  SparseVector x;
  IterativeSolutionInfo info;
  EXPECT_EQ(PCG::solve(op, sparseOf(Eigen::Vector2d(1.0, 1.0)), x, &info, nullptr, 0, 0, 0), E::SUCCESS);
  // Two distinct eigenvalues take two steps: the first has length 2/7 and gives x = (2/7, 2/7),
  // the second has length 0.35 and reaches (0.5, 0.2). The report holds the zero-based index of
  // the pass that stopped, hence 1.
  EXPECT_EQ(info.iterations, 1);
  EXPECT_NEAR(denseOf(x)[0], 0.5, 1e-14);
  EXPECT_NEAR(denseOf(x)[1], 0.2, 1e-14);
}

TEST(PCG, NonPositiveCurvatureLeavesTheStart) {
  Eigen::MatrixXd A = Eigen::Vector2d(1.0, -1.0).asDiagonal();
  // The first direction is b itself. For (1, 2) the curvature p . A p is 1 - 4 = -3, for (1, 1) it
  // is exactly 0; both are refused before x moves from zero.
  for (const Eigen::Vector2d& b : {Eigen::Vector2d(1.0, 2.0), Eigen::Vector2d(1.0, 1.0)}) {
    DenseOperator op(A);
    SparseVector x;
    EXPECT_EQ(PCG::solve(op, sparseOf(b), x, nullptr, nullptr, 0, 0, 0), E::NOT_POSITIVE_MATRIX);
    EXPECT_EQ(x.nonZeros(), 0);
  }
}

// The first step overflows the residual, and so the next direction: the search stops
// there, on either side of the preconditioner (which changes when the direction's norm is
// summed), with x at its first step.
TEST(PCG, ADirectionThatOverflowsIsNotPositive) {
  Eigen::MatrixXd A(2, 2);
  // From b = (1, 0) the curvature is 1e-10, still positive, so a step of length 1e10 is taken. The
  // second residual entry becomes -1e160, whose square exceeds the range of double and makes the
  // norm infinite.
  A << 1e-10, 1e150, 1e150, 1.0;
  for (auto kind : {E::EMPTY_PRECONDITIONER, E::SYMMETRIC_PRECONDITIONER}) {
    SCOPED_TRACE(kind);
    DenseOperator op(A, E::GENERIC, kind, Eigen::MatrixXd::Identity(2, 2));
    SparseVector x;
    IterativeSolutionInfo info;
    EXPECT_EQ(PCG::solve(op, sparseOf(Eigen::Vector2d(1.0, 0.0)), x, &info, nullptr, 0, 0, 0), E::NOT_POSITIVE_MATRIX);
    // Index 0 does not mean that x is still at its start: the step of pass 0 has been made, as the
    // next check shows.
    EXPECT_EQ(info.iterations, 0);
    EXPECT_EQ(denseOf(x), Eigen::Vector2d(1e10, 0.0));
    EXPECT_EQ(info.solutionNorm, 1e10);
    EXPECT_EQ(info.residualNorm, std::numeric_limits<double>::infinity());
  }
}

TEST(PCG, BadPreconditioners) {
  const Eigen::MatrixXd A = testing::randomSpd(4, 5);
  const SparseVector b = sparseOf(Eigen::Vector4d(1, 2, 3, 4));
  // The matrix is the identity in both cases, so the refusal rests on the declared kind alone. It
  // comes before the report is touched, which the marker 5 shows.
  for (auto kind : {E::LEFT_PRECONDITIONER, E::RIGHT_PRECONDITIONER}) {
    DenseOperator op(A, E::GENERIC, kind, Eigen::MatrixXd::Identity(4, 4));
    SparseVector x;
    IterativeSolutionInfo info;
    info.iterations = 5;
    EXPECT_EQ(PCG::solve(op, b, x, &info, nullptr, 0, 0, 0), E::BAD_PRECONDITIONER);
    EXPECT_EQ(info.iterations, 5);
  }
  // A negative definite M^-1: r.z < 0 at the start.
  DenseOperator negative(A, E::GENERIC, E::SYMMETRIC_PRECONDITIONER, -Eigen::MatrixXd::Identity(4, 4));
  SparseVector x;
  // Here z = -b, so r . z = -(1 + 4 + 9 + 16) = -30.
  EXPECT_EQ(PCG::solve(negative, b, x, nullptr, nullptr, 0, 0, 0), E::BAD_PRECONDITIONER);
}

TEST(MINRES, NegativeDefinitePreconditionerIsBad) {
  const Eigen::MatrixXd A = testing::randomSpd(4, 6);
  DenseOperator op(A, E::SQUARE_SYMMETRIC, E::SYMMETRIC_PRECONDITIONER, -Eigen::MatrixXd::Identity(4, 4));
  SparseVector x;
  IterativeSolutionInfo info;
  // A is positive definite, so the sign can come from the preconditioner alone: b . M^-1 b = -(1 +
  // 4) = -5, which has no real square root to serve as a norm.
  EXPECT_EQ(MINRES::solve(op, sparseOf(Eigen::Vector4d(1, 0, 2, 0)), x, &info, 0, 0, 0, 0), E::BAD_PRECONDITIONER);
  EXPECT_EQ(info.iterations, 0);
}

TEST(KrylovEngines, ConditionLimitGivesIllConditioned) {
  // The condition number is 1e14, far above the limit of 1e6 passed below.
  const Eigen::MatrixXd A = Eigen::Vector2d(1.0, 1e-14).asDiagonal();
  const SparseVector b = sparseOf(Eigen::Vector2d(1.0, 1.0));
  DenseOperator op(A);
  SparseVector x;
  EXPECT_EQ(LSMR::solve(op, b, x, nullptr, 0, 1e-15, 1e6, 0, 10), E::ILL_CONDITIONED_MATRIX);
  EXPECT_EQ(x.size(), 2);
  EXPECT_EQ(MINRES::solve(op, b, x, nullptr, 0, 1e-15, 1e6, 0), E::ILL_CONDITIONED_MATRIX);
  EXPECT_GT(x.nonZeros(), 0);  // the last iterate
}

// A spread spectrum that no engine resolves in one pass per unknown.
TEST(KrylovEngines, IterationLimitReached) {
  const int n = 200;
  Eigen::VectorXd d(n);
  // The diagonal grows geometrically from 1 at i = 0 to 1e8 at i = 199, giving 200 distinct
  // eigenvalues and a condition number of 1e8.
  for (int i = 0; i < n; ++i) d[i] = std::pow(10.0, 8.0 * i / (n - 1));
  const Eigen::MatrixXd A = d.asDiagonal();
  const SparseVector b = sparseOf(Eigen::VectorXd::Ones(n));
  DenseOperator op(A);
  SparseVector x;
  IterativeSolutionInfo info;
  EXPECT_EQ(PCG::solve(op, b, x, &info, nullptr, 1e-16, 0, 1), E::MAXIMAL_ITERATIONS_REACHED);
  EXPECT_EQ(info.iterations, n);
  // The condition limit of 1e12 lies well above 1e8, so that it does not end the solve first.
  // History 0 leaves out the reorthogonalization, which would help convergence.
  EXPECT_EQ(LSMR::solve(op, b, x, &info, 0, 1e-16, 1e12, 1, 0), E::MAXIMAL_ITERATIONS_REACHED);
  EXPECT_EQ(info.iterations, n);
  EXPECT_EQ(MINRES::solve(op, b, x, &info, 0, 1e-16, 1e12, 1), E::MAXIMAL_ITERATIONS_REACHED);
  EXPECT_EQ(info.iterations, n);
}

// A hook that starts from a given point and projects residuals onto the complement of e0.
class ProjectingHook : public PCGhook {
 public:
  bool initialPoint(SparseVector& x) override {
    // Replaces whatever x held with e0, a start whose first entry the search must then preserve.
    x = SparseVector(3);
    x.insert(0) = 1.0;
    return answer;
  }
  bool projectResidual(SparseVector& r) override {
    r.coeffRef(0) = 0.0;
    // coeffRef leaves an explicit zero stored, and inserts one if the entry was absent; pruning
    // removes it, so r keeps its nonzero entries only.
    r.prune(0.0);
    ++projections;
    return answer;
  }
  // One flag answers for both callbacks; false makes the hook refuse.
  bool answer = true;
  int projections = 0;
};

TEST(PCG, HookStartsAndProjectsAndCanRefuse) {
  const Eigen::MatrixXd A = testing::randomSpd(3, 9);
  const Eigen::Vector3d b(0.5, 1.0, -2.0);
  // The preconditioner projects as the hook does, so the search stays off e0.
  DenseOperator op(A, E::GENERIC, E::SYMMETRIC_PRECONDITIONER, Eigen::Vector3d(0.0, 1.0, 1.0).asDiagonal());
  ProjectingHook hook;
  SparseVector x;
  EXPECT_EQ(PCG::solve(op, sparseOf(b), x, nullptr, &hook, 1e-14, 0, 0), E::SUCCESS);
  const Eigen::VectorXd xd = denseOf(x);
  // x0 stays 1 and the residual vanishes on the other two rows.
  EXPECT_NEAR(xd[0], 1.0, 1e-12);
  const Eigen::VectorXd r = A * xd - b;
  // Row 0 is left out because its equation is given up in exchange for the fixed x0.
  EXPECT_LT(r.tail(2).norm(), 1e-10);
  // More than one call shows that later residuals are projected too, not just the first.
  EXPECT_GT(hook.projections, 1);
  hook.answer = false;
  // A refusing hook ends the solve with an error status, not with an exception or an unprojected
  // search.
  EXPECT_EQ(PCG::solve(op, sparseOf(b), x, nullptr, &hook, 1e-14, 0, 0), E::INTERNAL_ERROR);
}

}  // namespace
}  // namespace opt
}  // namespace qx

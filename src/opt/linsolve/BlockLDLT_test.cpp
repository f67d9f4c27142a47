/*
 * Checks the factorization against references with known answers: eigenvalue signs for the
 * inertia, residuals for the solutions, and small matrices worked out by hand. Tests that grow or
 * shrink a factor keep a plain dense copy of the matrix in step with it, and after a change
 * compare inertia and solutions with a factorization made anew from that copy. The last test pins
 * the messages thrown on misuse.
 */
#include "opt/linsolve/BlockLDLT.h"

#include "opt/common/EigenDecompositions.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/linsolve/LinsolveTestSupport.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <array>
#include <string>

namespace qx {
namespace opt {
namespace {

struct Inertia {
  int64_t positive = 0, negative = 0, zero = 0;
};

// Inertia by the self-adjoint eigen solver, with a relative zero threshold.
Inertia eigenInertia(const Eigen::MatrixXd& A) {
  Inertia in;
  // An empty matrix has no largest eigenvalue for the threshold below, so it leaves here with all
  // counts zero.
  if (A.rows() == 0) return in;
  const Eigen::VectorXd ev = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(A).eigenvalues();
  // The threshold scales with the largest absolute eigenvalue but has a floor: a spectrum reaching
  // 200 gives 2e-8, one reaching 0.01 still gives 1e-10.
  const double tol = 1e-10 * std::max(1.0, ev.cwiseAbs().maxCoeff());
  for (Eigen::Index i = 0; i < ev.size(); ++i) {
    if (std::fabs(ev[i]) <= tol) {
      ++in.zero;
    } else if (ev[i] > 0) {
      ++in.positive;
    } else {
      ++in.negative;
    }
  }
  return in;
}

void expectInertia(const BlockLDLT& f, const Inertia& in) {
  EXPECT_EQ(f.positiveCount(), in.positive);
  EXPECT_EQ(f.negativeCount(), in.negative);
  EXPECT_EQ(f.zeroCount(), in.zero);
}

// A KKT matrix [H B^T; B 0] with H positive definite and B of full row rank: inertia (n, m, 0).
Eigen::MatrixXd kkt(int n, int m, unsigned seed) {
  Eigen::MatrixXd K = Eigen::MatrixXd::Zero(n + m, n + m);
  K.topLeftCorner(n, n) = testing::randomSpd(n, seed);
  const Eigen::MatrixXd B = testing::randomMatrix(m, n, seed + 1);
  K.bottomLeftCorner(m, n) = B;
  // The factorization reads B from the lower triangle; the upper copy is for the tests' own
  // products and eigenvalues, which need the full symmetric matrix.
  K.topRightCorner(n, m) = B.transpose();
  return K;
}

// Only the lower triangle is read: poison the upper one.
Eigen::MatrixXd withGarbageAbove(Eigen::MatrixXd A) {
  // Column 0 has nothing above its diagonal. The matrix is taken by value, so the caller's copy
  // stays symmetric for the residual check.
  for (Eigen::Index j = 1; j < A.cols(); ++j)
    for (Eigen::Index i = 0; i < j; ++i) A(i, j) = 1e300;
  return A;
}

TEST(BlockLDLT, InertiaAndSolutionsAgreeWithEigenSolvers) {
  struct Case {
    const char* name;
    Eigen::MatrixXd A;
  };
  Eigen::MatrixXd singular = testing::randomIndefinite(7, 4);
  // Row first, then column: the column assignment reads the new row 6, so the corner becomes A00 +
  // A10 + A01 + A11. The matrix stays symmetric with variable 6 dependent on 0 and 1.
  singular.row(6) = singular.row(0) + singular.row(1);
  singular.col(6) = singular.col(0) + singular.col(1);
  // Orders beyond one panel of pivots: 2 x 2 blocks, exchanges and updates that cross the
  // panels' edges.
  Eigen::MatrixXd hollow = testing::randomMatrix(61, 61, 6);
  // The eval() forces a temporary; without it the sum would overwrite entries that its own
  // transpose still has to read.
  hollow = (hollow + hollow.transpose()).eval();
  hollow.diagonal().setZero();
  const Case cases[] = {{"spd", testing::randomSpd(9, 1)},
                        {"indefinite, several panels", testing::randomIndefinite(70, 7)},
                        {"zero diagonal, several panels", hollow},
                        {"kkt, several panels", kkt(45, 22, 8)},
                        {"indefinite", testing::randomIndefinite(12, 2)},
                        {"kkt", kkt(10, 4, 3)},
                        {"negative definite", -testing::randomSpd(5, 5)},
                        {"singular indefinite", singular},
                        {"order one", Eigen::MatrixXd::Constant(1, 1, -3.0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary binds to the rvalue constructor, so these cases run the factorization in the
    // storage it is given.
    BlockLDLT f(withGarbageAbove(c.A));
    expectInertia(f, eigenInertia(c.A));
    // Built as A times a vector so that b lies in the range of A. The singular case then has
    // solutions, but not a unique one, which is why the residual is checked and not x.
    const Eigen::VectorXd b = c.A * testing::randomMatrix(static_cast<int>(c.A.rows()), 1, 9).col(0);
    const Eigen::VectorXd x = f.solve(b);
    EXPECT_LT((c.A * x - b).norm(), 1e-10 * (1.0 + b.norm()));
  }
}

TEST(BlockLDLT, SmallPivotPatterns) {
  struct Case {
    const char* name;
    Eigen::MatrixXd A;
    std::array<int64_t, 3> inertia;
    int64_t twoByTwo;
  };
  auto m2 = [](double a, double b, double c) {
    Eigen::MatrixXd m(2, 2);
    m << a, b, b, c;
    return m;
  };
  // Expected inertia is positive, negative, zero, then the number of 2 x 2 blocks. In "rank one"
  // the pivot 1 leaves 1 - 1 * 1 = 0, a zero block of order 1; "tiny swap" is still one block of
  // order 2 although both its eigenvalues count as zero.
  const Case cases[] = {
      {"diagonal", Eigen::Vector4d(1.0, -5.0, 2.0, -0.5).asDiagonal().toDenseMatrix(), {2, 2, 0}, 0},
      {"swap", m2(0, 1, 0), {1, 1, 0}, 1},
      {"zero", Eigen::MatrixXd::Zero(4, 4), {0, 0, 4}, 2},
      {"rank one", m2(1, 1, 1), {1, 0, 1}, 0},
      {"tiny swap", m2(0, 1e-17, 0), {0, 0, 2}, 1},
      {"epsilon pivot is zero", Eigen::MatrixXd::Constant(1, 1, 2.220446049250313e-16), {0, 0, 1}, 0},
      {"two epsilons is not", Eigen::MatrixXd::Constant(1, 1, 4.440892098500626e-16), {1, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockLDLT f(c.A);
    EXPECT_EQ(f.positiveCount(), c.inertia[0]);
    EXPECT_EQ(f.negativeCount(), c.inertia[1]);
    EXPECT_EQ(f.zeroCount(), c.inertia[2]);
    EXPECT_EQ(f.twoByTwoCount(), c.twoByTwo);
  }
  // The exact solution through a block of order 2, and zero through a zero D.
  BlockLDLT swap(m2(0, 1, 0));
  EXPECT_TRUE(swap.solve(Eigen::Vector2d(3.0, 4.0)).isApprox(Eigen::Vector2d(4.0, 3.0)));
  EXPECT_EQ(BlockLDLT(Eigen::MatrixXd::Zero(4, 4)).solve(Eigen::Vector4d(1, 2, 3, 4)), Eigen::Vector4d::Zero());
  // Inverting the coupling 1e-17 would give entries near 1e17; counted as zero, it contributes
  // nothing to the solution.
  EXPECT_EQ(BlockLDLT(m2(0, 1e-17, 0)).solve(Eigen::Vector2d(1, 1)), Eigen::Vector2d::Zero());
  // The diagonal is pivoted largest first.
  BlockLDLT diag(Eigen::Vector3d(1.0, -5.0, 2.0).asDiagonal().toDenseMatrix());
  ASSERT_EQ(diag.blocks().size(), 3u);
  // -5 has the largest absolute value, so it leads although it is variable 1, and its stored
  // inverse is 1 / -5.
  EXPECT_EQ(diag.blocks()[0].inverse(0, 0), -0.2);
}

// Drops row and column k, which must lie in 0..n-1, or R would be too small for the copy. The
// target indices advance only past kept entries: with n = 3 and k = 1, A(2, 0) lands in R(1, 0).
Eigen::MatrixXd withoutVariable(const Eigen::MatrixXd& A, Eigen::Index k) {
  const Eigen::Index n = A.rows();
  Eigen::MatrixXd R(n - 1, n - 1);
  for (Eigen::Index j = 0, jj = 0; j < n; ++j) {
    if (j == k) continue;
    for (Eigen::Index i = 0, ii = 0; i < n; ++i) {
      if (i == k) continue;
      R(ii++, jj) = A(i, j);
    }
    ++jj;
  }
  return R;
}

// Compares counts and solutions, not blocks, since an updated factor may have another pivot order
// than a fresh one. A must be nonsingular: b is random and need not lie in the range of a singular
// matrix.
void expectSameAsFresh(const BlockLDLT& f, const Eigen::MatrixXd& A) {
  const BlockLDLT fresh(A);
  EXPECT_EQ(f.size(), A.rows());
  EXPECT_EQ(f.positiveCount(), fresh.positiveCount());
  EXPECT_EQ(f.negativeCount(), fresh.negativeCount());
  EXPECT_EQ(f.zeroCount(), fresh.zeroCount());
  const Eigen::VectorXd b = testing::randomMatrix(static_cast<int>(A.rows()), 1, 42).col(0);
  const Eigen::VectorXd x = f.solve(b);
  EXPECT_LT((x - fresh.solve(b)).norm(), 1e-9 * (1.0 + x.norm()));
  EXPECT_LT((A * x - b).norm(), 1e-9 * (1.0 + b.norm()));
}

TEST(BlockLDLT, UpdateAndDowndateEqualAFreshFactorization) {
  const Eigen::MatrixXd K = kkt(8, 4, 17);
  // Grow the leading block of order 9 by the last three variables, one at a time.
  Eigen::MatrixXd current = K.topLeftCorner(9, 9);
  BlockLDLT f(current);
  for (Eigen::Index k = 9; k < K.rows(); ++k) {
    SCOPED_TRACE("update to order " + std::to_string(k + 1));
    // The first k entries of row k are the couplings and the last is the diagonal, the layout
    // update() expects.
    f.update(K.row(k).head(k + 1).transpose());
    current = K.topLeftCorner(k + 1, k + 1);
    expectSameAsFresh(f, current);
  }
  // Remove variables at the start, in the middle (a coupling of the constraint block, where
  // blocks of order 2 live) and at the end, in input order.
  for (Eigen::Index index : {Eigen::Index(0), Eigen::Index(9), Eigen::Index(5), Eigen::Index(8)}) {
    SCOPED_TRACE("downdate of " + std::to_string(index));
    // Each index refers to the matrix as already shrunk, so 0, 9, 5, 8 remove the original
    // variables 0, 10, 6 and 11.
    f.downdate(index);
    current = withoutVariable(current, index);
    expectSameAsFresh(f, current);
  }
}

TEST(BlockLDLT, DowndateWithinALargeFactorization) {
  Eigen::MatrixXd current = kkt(40, 15, 21);
  BlockLDLT f(current);
  for (Eigen::Index index : {Eigen::Index(3), Eigen::Index(44), Eigen::Index(20)}) {
    SCOPED_TRACE("downdate of " + std::to_string(index));
    f.downdate(index);
    current = withoutVariable(current, index);
    expectSameAsFresh(f, current);
  }
}

TEST(BlockLDLT, UpdateThenDowndateOfTheNewVariableRestores) {
  const Eigen::MatrixXd A = testing::randomIndefinite(6, 8);
  BlockLDLT f(A);
  const Eigen::VectorXd b = testing::randomMatrix(6, 1, 3).col(0);
  const Eigen::VectorXd before = f.solve(b);
  // Six couplings and one diagonal entry; the new variable gets input index 6, the one removed
  // below.
  Eigen::VectorXd v = testing::randomMatrix(7, 1, 4).col(0);
  f.update(v);
  EXPECT_EQ(f.size(), 7);
  f.downdate(6);
  expectSameAsFresh(f, A);
  EXPECT_LT((f.solve(b) - before).norm(), 1e-10 * (1.0 + before.norm()));
}

TEST(BlockLDLT, DowndateInsideABlockOfOrderTwoKeepsEarlierBlocks) {
  // Diagonal pivots first, then a swap pair that must be a block of order 2.
  Eigen::MatrixXd A = Eigen::MatrixXd::Zero(5, 5);
  A(0, 0) = 10.0;
  A(1, 1) = -8.0;
  A(2, 2) = 6.0;
  A(4, 3) = A(3, 4) = 1.0;
  A(4, 4) = 0.5;
  A(3, 0) = A(0, 3) = 0.1;
  // Pivots 10, -8 and 6 come first. Eliminating 10 leaves -0.001 on the diagonal of variable 3,
  // small like the 0.5 of variable 4 against their coupling 1, so the two form one block.
  BlockLDLT f(A);
  ASSERT_EQ(f.twoByTwoCount(), 1);
  // Plain auto copies the blocks; a reference would follow the factor through the downdate and
  // compare it with itself.
  const auto kept = f.blocks();
  f.downdate(3);
  ASSERT_GE(f.blocks().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(f.blocks()[i].start, kept[i].start);
    // Exact equality is intended: blocks ahead of the removed variable must come through
    // unchanged, not merely close.
    EXPECT_EQ(f.blocks()[i].inverse, kept[i].inverse);
  }
  expectSameAsFresh(f, withoutVariable(A, 3));
}

TEST(BlockLDLT, RejectsMisuse) {
  BlockLDLT f;
  EXPECT_EQ(testing::whatOf<Exception>([&] { f.solve(Eigen::VectorXd(1)); }), "BlockLDLT: solve before compute");
  f.compute(Eigen::MatrixXd::Identity(3, 3));
  EXPECT_EQ(testing::whatOf<Exception>([&] { f.solve(Eigen::VectorXd(2)); }),
            "BlockLDLT: right-hand side of wrong length");
  // Order 3 needs four entries, three couplings and the diagonal, so a vector of length 3 is one
  // short.
  EXPECT_EQ(testing::whatOf<Exception>([&] { f.update(Eigen::VectorXd(3)); }),
            "BlockLDLT: update vector of wrong length");
  EXPECT_EQ(testing::whatOf<Exception>([&] { f.downdate(3); }), "BlockLDLT: downdate index out of range");
  EXPECT_EQ(testing::whatOf<Exception>([&] { f.compute(Eigen::MatrixXd(2, 3)); }), "BlockLDLT: matrix is not square");
}

}  // namespace
}  // namespace opt
}  // namespace qx

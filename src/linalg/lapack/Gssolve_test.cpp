#include "linalg/lapack/LapackTestSupport.h"
#include "linalg/lapack/ReferenceLapack.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;

namespace {

// X from the reference solver (LU with partial pivoting) on the same system.
Matrix referenceSolve(const Matrix& A, const Matrix& B) {
  const int n = static_cast<int>(A.rows), nrhs = static_cast<int>(B.cols);
  Stored a(CblasColMajor, A), b(CblasColMajor, B);
  std::vector<int> ipiv(n);
  int info = 0, lda = a.ild(), ldb = b.ild();
  dgesv_(&n, &nrhs, a.data(), &lda, ipiv.data(), b.data(), &ldb, &info);
  Matrix X(n, nrhs);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < nrhs; ++j) X(i, j) = b(i, j);
  return X;
}

TEST(GssolveTest, AgreesWithReferenceAndLeavesTheMatrixUnchanged) {
  for (int n : {1, 3, 8, 9, 17, 100, 257})
    for (int nrhs : {0, 1, 5, 40}) {
      const Matrix A = randomMatrix(n, n, 5 + n), B = randomMatrix(n, nrhs, 6 + nrhs);
      const Matrix A0 = A.clone();
      Matrix X = B.clone();
      gssolve(A, X, 1e-14);
      EXPECT_TRUE(sameBits(A, A0)) << n;
      if (nrhs == 0) continue;
      const Matrix want = referenceSolve(A0, B);
      double xmax = 0, d = 0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < nrhs; ++j) {
          xmax = std::max(xmax, std::fabs(want(i, j)));
          d = std::max(d, std::fabs(X(i, j) - want(i, j)));
        }
      EXPECT_LT(d, 1e-11 * n * xmax) << n << " " << nrhs;
      // The same matrix solves a second time just as well.
      Matrix Y = B.clone();
      gssolve(A, Y, 0.0);
      EXPECT_TRUE(sameBits(X, Y));
    }
}

TEST(GssolveTest, OneAndManyRightHandSidesAgree) {
  const Matrix A = randomMatrix(50, 50, 3);
  const Vector b = randomVector(50, 4);
  Matrix one(50, 1), many(50, 3);
  for (int i = 0; i < 50; ++i) {
    one(i, 0) = b[i];
    for (int j = 0; j < 3; ++j) many(i, j) = b[i];
  }
  gssolve(A, one, 0.0);
  gssolve(A, many, 0.0);
  for (int i = 0; i < 50; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(many(i, j), one(i, 0), 1e-12 * std::fabs(one(i, 0)) + 1e-14);
}

TEST(GssolveTest, ConditionTestAndClosedFormPath) {
  using qv::toolbox::exception::WrongArgumentException;
  // n = 1: X = B / a; a zero a fails every positive tolerance.
  Matrix a1(1, 1, 4.0), b1(1, 2, 2.0);
  gssolve(a1, b1, 0.5);
  EXPECT_EQ(b1(0, 0), 0.5);
  Matrix z1(1, 1, 0.0);
  EXPECT_THROW(gssolve(z1, b1, 1e-300), SingularMatrix);
  // n = 2: exact reciprocal condition; tol = 0 rejects an exactly singular matrix.
  Matrix s2(2, 2);
  s2(0, 0) = 1, s2(0, 1) = 2, s2(1, 0) = 2, s2(1, 1) = 4;
  Matrix b2(2, 1, 1.0);
  EXPECT_EQ(messageOf([&] { gssolve(s2, b2, 0.0); }),
            "Singular matrix has detected: reciprocal of the condition number is less than the tolerance given (0 < "
            "0)");
  EXPECT_EQ(b2(0, 0), 1.0);
  Matrix zero2(2, 2, 0.0), bz(2, 1, 1.0);
  gssolve(zero2, bz, 0.0);  // rc is NaN: no rejection, NaN results
  EXPECT_TRUE(std::isnan(bz(0, 0)));
  Matrix g2(2, 2), x2(2, 1);
  g2(0, 0) = 2, g2(0, 1) = 1, g2(1, 0) = 1, g2(1, 1) = 3;
  x2(0, 0) = 3, x2(1, 0) = 5;
  const Matrix g20 = g2.clone();
  gssolve(g2, x2, 0.1);  // rc = 5 / (4 * 4)
  EXPECT_NEAR(x2(0, 0), 0.8, 1e-15);
  EXPECT_NEAR(x2(1, 0), 1.4, 1e-15);
  EXPECT_TRUE(sameBits(g2, g20));
  EXPECT_THROW(gssolve(g2, x2, 5.0 / 16), SingularMatrix);
  // n >= 3 with a zero row: rejected with a positive tolerance, not with tol = 0.
  Matrix zr = randomMatrix(4, 4, 9);
  for (int j = 0; j < 4; ++j) zr(2, j) = 0.0;
  Matrix bzr = randomMatrix(4, 2, 10);
  const Matrix bzr0 = bzr.clone();
  EXPECT_THROW(gssolve(zr, bzr, 1e-8), SingularMatrix);
  EXPECT_TRUE(sameBits(bzr, bzr0));
  EXPECT_NO_THROW(gssolve(zr, bzr, 0.0));
  // An ill-conditioned matrix fails a tolerance above its estimate only.
  Matrix h(5, 5);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) h(i, j) = 1.0 / (i + j + 1);  // Hilbert, rcond about 1e-6
  Matrix bh(5, 5, 1.0);
  EXPECT_THROW(gssolve(h, bh, 1e-5), SingularMatrix);
  EXPECT_NO_THROW(gssolve(h, bh, 1e-8));
  // Shapes.
  Matrix r(3, 4), b3(3, 1);
  EXPECT_THROW(gssolve(r, b3, 0.0), UnconformedDimensions);
  Matrix sq(3, 3, 1.0), b4(4, 1);
  EXPECT_THROW(gssolve(sq, b4, 0.0), UnconformedDimensions);
  Matrix e(0, 0), be(0, 3);
  EXPECT_NO_THROW(gssolve(e, be, 1.0));
}

TEST(GssolveTest, PermutedIdentityAndEqualPivots) {
  // A row-permuted identity with B = I gives the inverse permutation matrix exactly.
  const int p[5] = {3, 0, 4, 1, 2};
  Matrix P(5, 5, 0.0), B(5, 5, 0.0);
  for (int i = 0; i < 5; ++i) {
    P(i, p[i]) = 1.0;
    B(i, i) = 1.0;
  }
  gssolve(P, B, 0.5);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) EXPECT_EQ(B(i, j), P(j, i));
  // Equal candidate pivots: the lower-numbered row is taken, so [[1, 1, 0], [1, -1, 0],
  // [0, 0, 1]] eliminates with multiplier 1 and solves exactly.
  Matrix E(3, 3, 0.0), x(3, 1);
  E(0, 0) = 1, E(0, 1) = 1, E(1, 0) = 1, E(1, 1) = -1, E(2, 2) = 1;
  x(0, 0) = 3, x(1, 0) = 1, x(2, 0) = 7;
  gssolve(E, x, 0.0);
  EXPECT_EQ(x(0, 0), 2.0);
  EXPECT_EQ(x(1, 0), 1.0);
  EXPECT_EQ(x(2, 0), 7.0);
}

}  // namespace

/*
 * Checks the eigenvalue routines against a reference dsyev_, by residuals, and on small inputs
 * whose results are known exactly. The random inputs carry NaN above the diagonal, so a read of
 * the wrong triangle would spoil the results. Further cases cover rejected shapes, an infinite
 * entry, an unknown sort order and the placement of rows that belong to equal values. The
 * workspace counts of the cache are checked after normal returns and after an exception.
 */
#include "linalg/lapack/EigenValues.h"
#include "linalg/lapack/LapackTestSupport.h"
#include "linalg/lapack/ReferenceEigenSvd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;
using qv::toolbox::exception::UnknownEnumerator;

namespace {

// Runs f and returns the name attached to the exception it throws, "(none)" when the exception
// carries no name, or "no error" when f returns normally. Exceptions of other types pass through.
template <class F>
std::string nameOf(F f) {
  try {
    f();
  } catch (const qv::toolbox::exception::Exception& e) {
    const std::string* m = qv::toolbox::exception::attached<qv::toolbox::exception::TagName>(e);
    return m ? *m : std::string("(none)");
  }
  return "no error";
}

// A symmetric matrix in the lower triangle with NaN above the diagonal.
Matrix lowerWithGarbage(int64_t n, unsigned seed) {
  Matrix A = randomMatrix(n, n, seed);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = i + 1; j < n; ++j) A(i, j) = std::numeric_limits<double>::quiet_NaN();
  return A;
}

// Eigenvalues in ascending order from the lower triangle of a column-major copy, so A itself is
// not overwritten. The two trailing ones are the lengths of the character arguments that the
// Fortran calling convention expects.
std::vector<double> referenceEigenvalues(const Matrix& A) {
  const int n = static_cast<int>(A.rows);
  Stored a(CblasColMajor, A);
  const int lda = a.ild(), lwork = 64 * n;
  int info = 0;
  std::vector<double> w(n), work(lwork);
  dsyev_("N", "L", &n, a.data(), &lda, w.data(), work.data(), &lwork, &info, 1, 1);
  return w;
}

TEST(EigenValuesTest, ValuesAndRowVectorsInBothOrders) {
  // Sizes 8 and 9 lie on either side of the 64-element limit for the stack work matrix.
  for (int n : {3, 8, 9, 20, 50}) {
    const Matrix A = lowerWithGarbage(n, 500 + n);
    const std::vector<double> ref = referenceEigenvalues(A);
    MatrixCache cache;
    for (auto order : {EigenvaluesSortOrder::Ascending, EigenvaluesSortOrder::Descending}) {
      Matrix V(2, 5);  // wrong size: replaced
      const Vector w = eigenValues(order, A, &V, nullptr);
      ASSERT_EQ(w.size, n);
      ASSERT_EQ(V.rows, n);
      ASSERT_EQ(V.cols, n);
      for (int i = 0; i < n; ++i) {
        // The reference is ascending, so descending results are compared from its end: for n = 3,
        // w[0] is matched with ref[2].
        const double want = order == EigenvaluesSortOrder::Ascending ? ref[i] : ref[n - 1 - i];
        EXPECT_NEAR(w[i], want, 1e-13 * n);
        // A v = w v for row i of V, with A taken from its lower triangle.
        double resid = 0.0;
        for (int r = 0; r < n; ++r) {
          // Starting from -w v makes t the residual of one equation. Testing the residual rather
          // than the vectors themselves avoids depending on their sign, which is arbitrary.
          double t = -w[i] * V(i, r);
          for (int c = 0; c < n; ++c) t += (r >= c ? A(r, c) : A(c, r)) * V(i, c);
          resid = std::max(resid, std::fabs(t));
        }
        EXPECT_LT(resid, 1e-12 * n);
      }
      const Vector wc = eigenValues(order, A, nullptr, &cache);
      const Vector wn = eigenValues(order, A, nullptr, nullptr);
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(wc[i], wn[i]);  // the cache changes nothing
        // Only a tolerance is asked for here, since runs with and without eigenvectors may round
        // differently.
        EXPECT_NEAR(wn[i], w[i], 1e-13 * n);
      }
    }
    const auto [lo, hi] = minmaxEigenvalues(A, &cache);
    EXPECT_NEAR(lo, ref.front(), 1e-13 * n);
    EXPECT_NEAR(hi, ref.back(), 1e-13 * n);
    EXPECT_EQ(cache.activeWorkspaces(), 0);
    EXPECT_EQ(cache.filedMatrices(), 1);  // one n x n matrix, reused by every call
  }
}

TEST(EigenValuesTest, DiagonalDescendingOrdersRows) {
  Matrix A(3, 3, 0.0);
  A(0, 0) = 3;
  A(1, 1) = 1;
  A(2, 2) = 2;
  Matrix V;
  const Vector w = eigenValues(EigenvaluesSortOrder::Descending, A, &V, nullptr);
  EXPECT_EQ(w[0], 3);
  EXPECT_EQ(w[1], 2);
  EXPECT_EQ(w[2], 1);
  // Column of the diagonal entry that each sorted value came from: 3 sits at index 0, 2 at index 2
  // and 1 at index 1. The comparison uses absolute values because a unit vector may come back
  // negated.
  const int unit[3] = {0, 2, 1};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(std::fabs(V(i, j)), j == unit[i] ? 1.0 : 0.0);
}

TEST(EigenValuesTest, Failures) {
  Matrix V(2, 2, 5.0);
  EXPECT_THROW(eigenValues(EigenvaluesSortOrder::Ascending, Matrix(3, 2), &V, nullptr), NonSquareMatrix);
  // The shape is rejected before V is resized or written.
  EXPECT_EQ(V(0, 0), 5.0);
  EXPECT_THROW(minmaxEigenvalues(Matrix(3, 2), nullptr), NonSquareMatrix);
  EXPECT_THROW(minmaxEigenvalues(Matrix(0, 0), nullptr), NonSquareMatrix);
  const Vector empty = eigenValues(EigenvaluesSortOrder::Ascending, Matrix(0, 0), &V, nullptr);
  EXPECT_EQ(empty.size, 0);
  EXPECT_EQ(V.rows, 0);

  Matrix I(3, 3, 0.0);
  I(0, 0) = std::numeric_limits<double>::infinity();
  I(1, 1) = I(2, 2) = 1.0;
  MatrixCache cache;
  EXPECT_THROW(eigenValues(EigenvaluesSortOrder::Ascending, I, nullptr, &cache), FailedToConverge);
  EXPECT_EQ(cache.activeWorkspaces(), 0);  // handed back on the exception path
  // minmaxEigenvalues ends in the same finiteness check whether or not the iteration succeeded, so
  // the message does not depend on the status.
  EXPECT_EQ(messageOf([&] { minmaxEigenvalues(I, nullptr); }), "Non-finite eigenvalue has found.");

  Vector w(3);
  w[0] = 2;
  w[1] = 1;
  w[2] = 3;
  EXPECT_EQ(nameOf([&] { sortEigenvalues(static_cast<EigenvaluesSortOrder>(2), w, nullptr); }),
            "eigenvalues sort order");
  // V is 0 x 0 by now, smaller than w, which is fine only because the order is rejected before a
  // row is touched.
  EXPECT_THROW(sortEigenvalues(static_cast<EigenvaluesSortOrder>(2), w, &V), UnknownEnumerator);
}

TEST(EigenValuesTest, TiesKeepDeterministicRows) {
  // Ascending keeps the earlier of equal values first, descending brings the later one.
  Vector w(3);
  w[0] = 1;
  w[1] = 2;
  w[2] = 1;
  Matrix V(3, 2);
  // Each row is filled with its own index, so after sorting its contents tell where it came from.
  for (int i = 0; i < 3; ++i) V(i, 0) = V(i, 1) = i;
  sortEigenvalues(EigenvaluesSortOrder::Ascending, w, &V);
  EXPECT_EQ(V(0, 0), 0);
  EXPECT_EQ(V(1, 0), 2);
  EXPECT_EQ(V(2, 0), 1);
  // The sort works in place, so both the row labels and the values must be restored first.
  for (int i = 0; i < 3; ++i) V(i, 0) = V(i, 1) = i;
  w[0] = 1;
  w[1] = 2;
  w[2] = 1;
  // The first pass swaps positions 0 and 1, giving values 2, 1, 1 and rows 1, 0, 2. The second
  // pass picks the later of the equal ones, giving rows 1, 2, 0.
  sortEigenvalues(EigenvaluesSortOrder::Descending, w, &V);
  EXPECT_EQ(w[0], 2);
  EXPECT_EQ(V(0, 1), 1);
  EXPECT_EQ(V(1, 1), 2);
  EXPECT_EQ(V(2, 1), 0);
}

}  // namespace

// The inverse from a Cholesky factor: C times it is the identity for sizes below, at and
// across the block splits, both triangles equal, the upper part of the factor unread, and
// the refusals of a zero diagonal and of mismatched shapes.

#include "tarn/gp/training/CholeskyInverse.h"

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "linalg/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;

TEST(CholeskyInverse, InvertsTheFactoredMatrix) {
  for (int64_t n : {1, 2, 7, 64, 65, 130, 301}) {
    // C = A A' / n + I is well conditioned; its factor's upper triangle is left as noise.
    const Matrix A = linalg::testing::randomMatrix(n, n, 31);
    Matrix C(n, n);
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; ++j) {
        long double s = i == j ? 1.0L : 0.0L;
        for (int64_t k = 0; k < n; ++k) s += static_cast<long double>(A(i, k)) * A(j, k) / n;
        C(i, j) = static_cast<double>(s);
      }
    Matrix L = C.clone();
    ASSERT_TRUE(linalg::dpotrf_l(L, false));
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = i + 1; j < n; ++j) L(i, j) = 1e300;
    Matrix H(n, n, 7.0), X(n, n, 7.0);
    inverseFromCholesky(L, H, X);
    double worst = 0;
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; ++j) {
        EXPECT_EQ(H(i, j), H(j, i)) << n;
        long double s = 0;
        for (int64_t k = 0; k < n; ++k) s += static_cast<long double>(C(i, k)) * H(k, j);
        worst = std::max(worst, static_cast<double>(std::fabs(s - (i == j ? 1.0L : 0.0L))));
      }
    EXPECT_LT(worst, 1e-12) << n;
  }
}

TEST(CholeskyInverse, Refusals) {
  Matrix L(3, 3, 0.0), H(3, 3), X(3, 3);
  L(0, 0) = 1.0;
  L(2, 2) = 1.0;
  EXPECT_THROW(inverseFromCholesky(L, H, X), linalg::SingularMatrix);
  Matrix small(2, 2);
  EXPECT_THROW(inverseFromCholesky(L, small, X), linalg::UnconformedDimensions);
  EXPECT_THROW(inverseFromCholesky(Matrix(2, 3), H, X), linalg::NonSquareMatrix);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

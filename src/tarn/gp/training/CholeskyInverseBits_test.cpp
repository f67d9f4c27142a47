// The inverse from a Cholesky factor takes the product of the factor's inverse with its
// transpose over the non-zero part only: its bits are those of the full symmetric rank
// update of that inverse, and the factor's inverse is the same, on one, a few and all threads, for sizes below one depth block,
// at and across the tile edges and not a multiple of four.

#include "tarn/gp/training/CholeskyInverse.h"

#include "linalg/Kernels.h"
#include "linalg/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;

TEST(CholeskyInverseBits, SameBitsAsTheFullRankUpdateOnEveryThreadCount) {
  const int all = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  for (int64_t n : {5, 100, 128, 129, 262, 517, 1001}) {
    // A lower triangle with a dominant diagonal: its inverse is full of ordinary numbers.
    Matrix L = linalg::testing::randomMatrix(n, n, 17 + n);
    for (int64_t i = 0; i < n; ++i) L(i, i) = static_cast<double>(n) + 1.0 + 0.25 * L(i, i);
    Matrix reference, factorInverse;
    for (int threads : {1, 3, all}) {
      linalg::details::setThreadsNumber(threads);
      Matrix H(n, n, 7.0), X(n, n, 7.0);
      inverseFromCholesky(L, H, X);
      if (factorInverse.rows == 0) factorInverse = X.clone();
      int64_t moved = 0;
      for (int64_t i = 0; i < n; ++i)
        moved += std::memcmp(X.rowPtr(i), factorInverse.rowPtr(i), sizeof(double) * n) != 0;
      EXPECT_EQ(moved, 0) << "factor's inverse, n = " << n << ", threads = " << threads;
      if (reference.rows == 0) {
        // The full update of X' X over every depth, zeros above X's diagonal included.
        reference = Matrix(n, n, 0.0);
        linalg::cblas_dsyrk(linalg::CblasLower, true, 1.0, X, 0.0, reference);
        linalg::copyLowerToUpper(n, reference.data, reference.ld);
      }
      int64_t differing = 0;
      for (int64_t i = 0; i < n; ++i)
        differing += std::memcmp(H.rowPtr(i), reference.rowPtr(i), sizeof(double) * n) != 0;
      EXPECT_EQ(differing, 0) << "n = " << n << ", threads = " << threads;
    }
  }
  linalg::details::setThreadsNumber(0);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

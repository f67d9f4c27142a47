/*
 * Checks the streamed matrix products against cblas_dgemm on the same random operands. An object
 * is built around the dense operand and the output, the other operand is then fed in pieces
 * through the callback interface, and the output is compared element by element. Scaling by beta
 * has already happened once the constructor returns, so reference copies of the output are taken
 * before that.
 */
#include "linalg/Kernels.h"
#include "linalg/SparseGemm.h"
#include "linalg/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;

namespace {

// Streams S as two blocks and its remaining column as single elements.
void stream(SparseBlockMatrixCallback& cb, const Matrix& S, bool elementsOnly) {
  ASSERT_EQ(cb.rows(), S.rows);
  ASSERT_EQ(cb.cols(), S.cols);
  if (elementsOnly) {
    for (int64_t i = 0; i < S.rows; ++i)
      for (int64_t j = 0; j < S.cols; ++j) cb.processElement(i, j, S(i, j));
    return;
  }
  // For a 5 x 6 matrix h is 2 and w is 5: blocks of 2 x 5 and 3 x 5, then column 5 one element at
  // a time.
  const int64_t h = S.rows / 2, w = S.cols - 1;
  cb.processBlock(0, 0, h, w, S.data, S.ld);
  cb.processBlock(h, 0, S.rows - h, w, S.rowPtr(h), S.ld);
  for (int64_t i = 0; i < S.rows; ++i) cb.processElement(i, w, S(i, w));
}

}  // namespace

TEST(SparseGemmTest, StreamedProductsAgreeWithDenseProducts) {
  const int64_t m = 5, n = 7, k = 6;
  for (int f = 0; f < 8; ++f) {
    // Bits 0 and 1 of f transpose A and B, bit 2 selects the element path; f = 5 is A transposed,
    // sent by elements.
    const bool ta = f & 1, tb = f & 2, elementsOnly = f & 4;
    // Left: A streamed.
    Matrix A = ta ? randomMatrix(k, m, 1) : randomMatrix(m, k, 1);
    Matrix B = tb ? randomMatrix(n, k, 2) : randomMatrix(k, n, 2);
    Matrix C = randomMatrix(m, n, 3), want = C.clone();
    cblas_dgemm(ta, tb, 1.5, A, B, -0.5, want);
    SparseLeftGEMM left(ta, tb, m, n, k, 1.5, B.data, B.ld, -0.5, C.data, C.ld);
    stream(left, A, elementsOnly);
    for (int64_t i = 0; i < m; ++i)
      for (int64_t j = 0; j < n; ++j) ASSERT_NEAR(C(i, j), want(i, j), 1e-14) << "left " << f;
    // Right: B streamed.
    Matrix C2 = randomMatrix(m, n, 4), want2 = C2.clone();
    cblas_dgemm(ta, tb, 2.0, A, B, 0.0, want2);
    SparseRightGEMM right(ta, tb, m, n, k, 2.0, A.data, A.ld, 0.0, C2.data, C2.ld);
    stream(right, B, elementsOnly);
    for (int64_t i = 0; i < m; ++i)
      for (int64_t j = 0; j < n; ++j) ASSERT_NEAR(C2(i, j), want2(i, j), 1e-14) << "right " << f;
  }
}

TEST(SparseGemmTest, LargeBlocksUseTheCacheBlockedPath) {
  const int64_t m = 3, n = 900, k = 40;
  Matrix A = randomMatrix(m, k, 5), B = randomMatrix(k, n, 6);
  Matrix C(m, n, 0.0), want(m, n, 0.0);
  cblas_dgemm(false, false, 1.0, A, B, 0.0, want);
  // The whole 40 x 900 operand arrives in a single call, and each output element sums 40 products.
  SparseRightGEMM right(false, false, m, n, k, 1.0, A.data, A.ld, 0.0, C.data, C.ld);
  right.processBlock(0, 0, k, n, B.data, B.ld);
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = 0; j < n; ++j) ASSERT_NEAR(C(i, j), want(i, j), 1e-13);
}

TEST(SparseGemmTest, ShapesBetaAndZeroContributions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Matrix C(3, 5, nan), B(7, 5, nan);
  // The streamed operand has its stored shape, not that of op(A): op(A) is 3 x 7, so 7 x 3 is
  // expected.
  SparseLeftGEMM zeroed(true, false, 3, 5, 7, 1.0, B.data, B.ld, 0.0, C.data, C.ld);
  EXPECT_EQ(zeroed.rows(), 7);
  EXPECT_EQ(zeroed.cols(), 3);
  EXPECT_EQ(C(2, 4), 0.0);
  zeroed.processElement(1, 1, 0.0);  // a zero contribution never reads the NaN of B
  EXPECT_EQ(C(1, 4), 0.0);
  Matrix A(3, 7, 1.0), C2(3, 5, 2.0);
  SparseRightGEMM kept(false, true, 3, 5, 7, 1.0, A.data, A.ld, 1.0, C2.data, C2.ld);
  EXPECT_EQ(kept.rows(), 5);
  EXPECT_EQ(kept.cols(), 7);
  EXPECT_EQ(C2(0, 0), 2.0);
  // Each call adds A(i, 0) * 1 to column 0, so 2 becomes 3 and then 4.
  kept.processElement(0, 0, 1.0);
  kept.processElement(0, 0, 1.0);
  EXPECT_EQ(C2(1, 0), 4.0);  // sent twice, counted twice
  // The dot-product case takes zero block elements into the sum, so NaN in B reaches C.
  Matrix C3(1, 2, 0.0), Bn(2, 2, nan);
  SparseLeftGEMM dots(false, true, 1, 2, 2, 1.0, Bn.data, Bn.ld, 0.0, C3.data, C3.ld);
  const double zero[2] = {0.0, 0.0};
  dots.processBlock(0, 0, 1, 2, zero, 2);
  EXPECT_TRUE(std::isnan(C3(0, 0)));
}

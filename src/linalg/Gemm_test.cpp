/*
 * Checks the dense product, transpose and diagonal product kernels on generated matrices and small
 * hand-built cases. Expected values come from long double sums, a reference BLAS, a dense product,
 * or a model of the engine's summation order. Comparisons allow a tolerance where rounding may
 * differ and demand equal bits where the order of summation is fixed. Inputs are cloned before a
 * call that overwrites them, because the expected value still needs the old contents. The worker
 * count is shared state that outlives a call, so tests that change it set it back to 0 at their
 * end.
 */
#include "linalg/Kernels.h"
#include "linalg/TestSupport.h"
#include "linalg/TiledGemm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;

// Fortran calling convention: sizes and scalars are passed by address, and the matrices are read
// column by column.
extern "C" void dgemm_(const char* ta, const char* tb, const int* m, const int* n, const int* k, const double* alpha,
                       const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
                       const int* ldc);

namespace {

// op(X)(i, j)
double opAt(const Matrix& X, bool t, int64_t i, int64_t j) { return t ? X(j, i) : X(i, j); }

// Stores A as K x M when ta is set and B as N x K when tb is set, so op(A) is M x K and op(B) is K
// x N in each of the four forms. The matrices take seed, seed + 1 and seed + 2.
void checkGemm(bool ta, bool tb, int64_t M, int64_t N, int64_t K, double alpha, double beta, unsigned seed) {
  Matrix A = ta ? randomMatrix(K, M, seed) : randomMatrix(M, K, seed);
  Matrix B = tb ? randomMatrix(N, K, seed + 1) : randomMatrix(K, N, seed + 1);
  Matrix C0 = randomMatrix(M, N, seed + 2);
  // The product overwrites C, while the beta term of the expected value needs the old elements, so
  // C0 is kept apart.
  Matrix C = C0.clone();
  cblas_dgemm(ta, tb, alpha, A, B, beta, C);
  for (int64_t i = 0; i < M; ++i)
    for (int64_t j = 0; j < N; ++j) {
      // mag adds up the absolute products. It gives near the size of the terms that were rounded,
      // which can be far larger than s when they cancel.
      long double s = 0, mag = 0;
      for (int64_t p = 0; p < K; ++p) {
        const long double v = static_cast<long double>(opAt(A, ta, i, p)) * opAt(B, tb, p, j);
        s += v;
        mag += std::fabs(v);
      }
      const long double want = alpha * s + beta * static_cast<long double>(C0(i, j));
      // A failed ASSERT returns from this helper only: one bad element is reported per call, and
      // the calling test goes on to its next shape.
      ASSERT_TRUE(near(C(i, j), want, std::fabs(alpha) * mag + std::fabs(beta * C0(i, j))))
          << ta << tb << " " << M << "x" << N << "x" << K << " at " << i << "," << j;
    }
}

}  // namespace

TEST(GemmTest, AgreesWithNaiveProductAtBlockBoundaries) {
  // 127, 128 and 129 lie one short of, on and one past a 128-deep block; 257 is two blocks plus
  // one.
  const int64_t sizes[] = {1, 2, 3, 17, 127, 128, 129, 257, 300};
  unsigned seed = 1;
  // Bit 0 of f is ta and bit 1 is tb, so f = 2 means A as stored and B transposed.
  for (int64_t n : sizes)
    for (int f = 0; f < 4; ++f) checkGemm(f & 1, f & 2, n, n, n, 0.75, -0.5, seed++);
  // Rectangular shapes crossing the 8/16-row tiles and the 128-deep blocks separately.
  for (int f = 0; f < 4; ++f) {
    checkGemm(f & 1, f & 2, 17, 3, 129, 1.0, 0.0, seed++);
    checkGemm(f & 1, f & 2, 3, 17, 257, 2.0, 1.0, seed++);
    checkGemm(f & 1, f & 2, 129, 9, 5, 1.0, 2.0, seed++);
  }
}

TEST(GemmTest, AgreesWithReferenceBlas) {
  const int M = 130, N = 70, K = 200;
  Matrix A = randomMatrix(K, M, 7), B = randomMatrix(K, N, 8), C = randomMatrix(M, N, 9);
  Matrix ref = C.clone();
  cblas_dgemm(true, false, 1.5, A, B, 0.5, C);
  // Row-major C = A' B is column-major C' = B' A.
  const double alpha = 1.5, beta = 0.5;
  const int lda = static_cast<int>(A.ld), ldb = static_cast<int>(B.ld), ldc = static_cast<int>(ref.ld);
  // Read column by column, B's storage is the 70 x 200 matrix B' and A's is the 130 x 200 matrix
  // A'. B therefore goes first as it is and A second with "T", which gives a 70 x 130 result, C'
  // in the storage of ref. The row strides serve as leading dimensions.
  dgemm_("N", "T", &N, &M, &K, &alpha, B.data, &ldb, A.data, &lda, &beta, ref.data, &ldc);
  for (int i = 0; i < M; ++i)
    for (int j = 0; j < N; ++j) EXPECT_NEAR(C(i, j), ref(i, j), 1e-12 * 200);
}

// Compares bits, not values within a tolerance: sharing the work among one or eight workers must
// not change the order in which an element's products are added.
TEST(GemmTest, BitIdenticalAcrossThreadCounts) {
  Matrix A = randomMatrix(300, 257, 3), B = randomMatrix(257, 290, 4);
  Matrix C1(300, 290, 0.0), C8(300, 290, 0.0);
  details::setThreadsNumber(1);
  cblas_dgemm(false, false, 1.0, A, B, 0.0, C1);
  details::setThreadsNumber(8);
  cblas_dgemm(false, false, 1.0, A, B, 0.0, C8);
  details::setThreadsNumber(0);
  EXPECT_TRUE(sameBits(C1, C8));
}

TEST(GemmTest, ZeroDepthAndZeroAlphaApplyOnlyBeta) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // With an inner dimension of 0 each sum is empty, and C becomes beta * C.
  Matrix A(3, 0), B(0, 4);
  // NaN times 0 is NaN, so a zero here shows that beta = 0 stores zeros without multiplying the
  // old C.
  Matrix C(3, 4, nan);
  cblas_dgemm(false, false, 1.0, A, B, 0.0, C);
  EXPECT_EQ(C(2, 3), 0.0);
  Matrix C2(3, 4, 2.0);
  cblas_dgemm(false, false, 1.0, A, B, 1.0, C2);
  EXPECT_EQ(C2(1, 1), 2.0);
  // With alpha = 0 the operands must not enter the result: a single 0 * NaN would carry NaN into
  // C3.
  Matrix An(3, 5, nan), Bn(5, 4, nan), C3(3, 4, nan);
  cblas_dgemm(false, false, 0.0, An, Bn, 0.0, C3);
  EXPECT_EQ(C3(0, 0), 0.0);
  Matrix C4(3, 4, 1.0);
  cblas_dgemm(false, false, 0.0, An, Bn, 3.0, C4);
  EXPECT_EQ(C4(2, 2), 3.0);
}

TEST(GemmTest, ShapeMismatchWritesNothing) {
  // The inner dimensions are 3 and 4. As beta is 0, a call that scaled C before checking the
  // shapes would leave 0 in place of 5.
  Matrix A(2, 3, 1.0), B(4, 2, 1.0), C(2, 2, 5.0);
  EXPECT_THROW(cblas_dgemm(false, false, 1.0, A, B, 0.0, C), UnconformedDimensions);
  EXPECT_EQ(C(0, 0), 5.0);
}

TEST(GemmTest, OutputOverlappingOperandIsComputedFromACopy) {
  Matrix big = randomMatrix(6, 6, 11);
  // The bounds of subarray are inclusive, so this view is 4 x 4. It shares rows and columns 2 and
  // 3 of big with C.
  Matrix A = big.subarray(0, 3, 0, 3);
  Matrix Aold = A.clone();
  Matrix C = big.subarray(2, 5, 2, 5);  // shares elements with A
  Matrix Cold = C.clone();
  Matrix expect(4, 4, 0.0);
  // The assignment is evaluated before the call and yields expect, so the product is added to C's
  // old values. Neither operand shares storage with it.
  cblas_dgemm(false, false, 1.0, Aold, Aold, 1.0, expect = Cold.clone());
  // Both operands overlap C. Written directly, new elements of C would be read back as elements of
  // A further on.
  cblas_dgemm(false, false, 1.0, A, A, 1.0, C);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(C(i, j), expect(i, j));
}

TEST(GemmTest, RawColumnMajorAdapterMatchesReference) {
  const int M = 5, N = 7, K = 6;
  // One-row matrices serve as flat buffers here; the shapes exist only in the leading dimensions
  // given to the two calls.
  Matrix A = randomMatrix(1, M * K, 21), B = randomMatrix(1, K * N, 22), C = randomMatrix(1, M * N, 23);
  Matrix ref = C.clone();
  // Column-major, A stored K x M (transposed), B K x N.
  details::cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, M, N, K, 1.0, A.data, K, B.data, K, 0.5, C.data, M);
  const double one = 1.0, half = 0.5;
  dgemm_("T", "N", &M, &N, &K, &one, A.data, &K, B.data, &K, &half, ref.data, &M);
  for (int i = 0; i < M * N; ++i) EXPECT_NEAR(C.data[i], ref.data[i], 1e-13);
}

TEST(TransposeTest, AllPaths) {
  // inPlace selects a result that lies in the source's own storage.
  struct Case {
    int64_t r, c;
    bool inPlace;
  } cases[] = {{200, 300, false}, {100, 100, false}, {1, 7, false},    {7, 1, false},
               {500, 500, true},  {2, 3, true},      {300, 200, true}, {130, 130, true}};
  for (const Case& k : cases) {
    Matrix A = randomMatrix(k.r, k.c, 5);
    // The in-place cases overwrite their source, so the check reads this copy.
    Matrix orig = A.clone();
    if (!k.inPlace) {
      Matrix R(k.c, k.r);
      transpose(A, R);
      for (int64_t i = 0; i < k.r; ++i)
        for (int64_t j = 0; j < k.c; ++j) ASSERT_EQ(R(j, i), orig(i, j));
    } else {
      // The same storage viewed with the transposed shape.
      Matrix buf(1, std::max(k.r, k.c) * std::max(k.r, k.c) + 8);
      // Both views are packed over the same buffer, with row strides c and r. For 2 x 3, element
      // (1, 0) of a is at offset 3 and element (1, 0) of r at offset 2, so transposing moves
      // elements within the buffer.
      Matrix a(k.r, k.c, buf.data, k.c), r(k.c, k.r, buf.data, k.r);
      a.inject(orig);
      if (k.r == k.c) r = a;
      transpose(a, r);
      // Only r is read here, because after the call the buffer holds the transposed layout and a
      // no longer describes it.
      for (int64_t i = 0; i < k.r; ++i)
        for (int64_t j = 0; j < k.c; ++j) ASSERT_EQ(r(j, i), orig(i, j)) << k.r << "x" << k.c;
    }
  }
  // The transpose of a 2 x 3 matrix needs a 3 x 2 result.
  Matrix A(2, 3), R(2, 3);
  EXPECT_THROW(transpose(A, R), UnconformedDimensions);
}

TEST(DiagmmTest, OffCentreDiagonalsSelectRows) {
  Matrix A = randomMatrix(5, 4, 31);
  const double d[3] = {2.0, 3.0, 4.0};
  Matrix C(3, 4, 0.0);
  // D is 3 x 5 with D(i, i + 1) = d[i], so row i of C is row i + 1 of A times d[i]; row 0 of A is
  // not used.
  cblas_diagmm(CblasLeft, CblasNoTrans, CblasNoTrans, 1.0, 3, 5, 1, d, 1, A, 0.0, C);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(C(i, j), d[i] * A(i + 1, j));
  // k = -1: D(i+1, i) = d[i] for i < min(m-1, n); D is 3 x 5, so rows 1 and 2 are filled.
  Matrix C2(3, 4, 7.0);
  cblas_diagmm(CblasLeft, CblasNoTrans, CblasNoTrans, 1.0, 3, 5, -1, d, 1, A, 0.0, C2);
  for (int j = 0; j < 4; ++j) {
    // Row 0 of D has no entry on this diagonal, yet beta = 0 must still replace the 7 with 0.
    EXPECT_EQ(C2(0, j), 0.0);
    EXPECT_DOUBLE_EQ(C2(1, j), d[0] * A(0, j));
    EXPECT_DOUBLE_EQ(C2(2, j), d[1] * A(1, j));
  }
}

// Builds D as a dense matrix and compares the diagonal product with cblas_dgemm for both sides,
// both forms of D and both forms of A, on a diagonal below, on and above the main one.
TEST(DiagmmTest, EveryFormAgreesWithDenseProduct) {
  const int64_t m = 4, n = 6;
  // The diagonal is read with stride 2, so only the even positions count: 1.5, 0.5, 0.25 and 1.0.
  // A kernel that ignored the stride would pick up -2.0 as its second entry.
  const double d[8] = {1.5, -2.0, 0.5, 3.0, 0.25, 9.0, 1.0, 2.0};
  for (int64_t k : {-2, 0, 1}) {
    Matrix D(m, n, 0.0);
    // The diagonal has min(m, n - k) entries for k >= 0 and min(m + k, n) below it: 4 for k = 0
    // and k = 1, but 2 for k = -2.
    for (int64_t i = 0; k >= 0 ? i < std::min(m, n - k) : i < std::min(m + k, n); ++i) {
      if (k >= 0)
        D(i, i + k) = d[2 * i];
      else
        D(i - k, i) = d[2 * i];
    }
    for (int side = 0; side < 2; ++side)
      for (int td = 0; td < 2; ++td)
        for (int ta = 0; ta < 2; ++ta) {
          // op(D) is dr x dc: 4 x 6 as stored, 6 x 4 transposed.
          const int64_t dr = td ? n : m, dc = td ? m : n;
          // Left: C = op(D) op(A) with op(A) dc x 3; right: C = op(A) op(D) with op(A) 3 x dr.
          const int64_t opr = side == 0 ? dc : 3, opc = side == 0 ? 3 : dr;
          Matrix A = ta ? randomMatrix(opc, opr, 40) : randomMatrix(opr, opc, 40);
          const int64_t cr = side == 0 ? dr : 3, cc = side == 0 ? 3 : dc;
          Matrix C = randomMatrix(cr, cc, 41), C0 = C.clone();
          // m, n and k describe D as stored, also when td asks for its transpose.
          cblas_diagmm(side == 0 ? CblasLeft : CblasRight, td ? CblasTrans : CblasNoTrans,
                       ta ? CblasTrans : CblasNoTrans, 2.0, m, n, k, d, 2, A, 0.5, C);
          Matrix Dm = D.clone(), opD(dr, dc);
          if (td)
            transpose(D, opD);
          else
            opD.inject(D);
          Matrix want = C0.clone();
          if (side == 0)
            cblas_dgemm(false, ta, 2.0, opD, A, 0.5, want);
          else
            cblas_dgemm(ta, false, 2.0, A, opD, 0.5, want);
          for (int64_t i = 0; i < cr; ++i)
            for (int64_t j = 0; j < cc; ++j) ASSERT_NEAR(C(i, j), want(i, j), 1e-13) << side << td << ta << k;
        }
  }
}

TEST(DiagmmTest, MarkerAndConformanceErrorsLeaveCUntouched) {
  Matrix A(5, 4, 1.0), C(3, 4, 9.0);
  const double d[3] = {1, 2, 3};
  try {
    // The shapes conform here, so the side marker is the only cause for an exception. FAIL is
    // reached only if nothing is thrown.
    cblas_diagmm(static_cast<CBLAS_SIDE>(0), CblasNoTrans, CblasNoTrans, 1.0, 3, 5, 0, d, 1, A, 0.0, C);
    FAIL();
  } catch (const qv::toolbox::exception::WrongArgumentException& e) {
    EXPECT_EQ(*qv::toolbox::exception::attached<qv::toolbox::exception::TagMessage>(e),
              "Invalid BLAS left/right side marker");
  }
  try {
    // The side is valid now, but a D with 4 columns cannot multiply the 5 rows of A.
    cblas_diagmm(CblasLeft, CblasNoTrans, CblasNoTrans, 1.0, 3, 4, 0, d, 1, A, 0.0, C);
    FAIL();
  } catch (const qv::toolbox::exception::WrongArgumentException& e) {
    EXPECT_EQ(*qv::toolbox::exception::attached<qv::toolbox::exception::TagMessage>(e),
              "Unconformed matrix dimensions for C = alpha * D * A + beta * C operation");
  }
  // Both calls had beta = 0, so any scaling done before the checks would have cleared this 9.
  EXPECT_EQ(C(0, 0), 9.0);
}

TEST(DiagmmTest, RightSideUnitAlphaMultipliesZeroEntries) {
  const double inf = std::numeric_limits<double>::infinity();
  Matrix A(2, 2, 1.0);
  A(0, 1) = inf;
  const double d[2] = {1.0, 0.0};
  Matrix C(2, 2, 0.0);
  // Column 1 of A is scaled by d[1] = 0. With alpha = 1 the product is really formed, and infinity
  // times 0 gives NaN.
  cblas_diagmm(CblasRight, CblasNoTrans, CblasNoTrans, 1.0, 2, 2, 0, d, 1, A, 0.0, C);
  EXPECT_TRUE(std::isnan(C(0, 1)));
  Matrix C2(2, 2, 0.0);
  // With alpha = 2 the same zero entry must give 0, so the infinity is not multiplied. The two
  // calls pin down this difference between the unit and the general alpha.
  cblas_diagmm(CblasRight, CblasNoTrans, CblasNoTrans, 2.0, 2, 2, 0, d, 1, A, 0.0, C2);
  EXPECT_EQ(C2(0, 1), 0.0);
}

TEST(GemmTest, BothVectorWidthsFollowTheirLaneOrders) {
  // Depth 6: lanes by index mod 4 (or parity) hold the large values, so the order in
  // which the lanes are combined decides the result.
  const double a[6] = {1e16, 1.0, -1e16, 1.0, 3.0, 5.0};
  const double b[6] = {1, 1, 1, 1, 1, 1};
  double c4 = 0.0, c2 = 0.0;
  // With A as stored and B transposed, both operands are single rows of six contiguous elements.
  // As b is all ones, the products are the elements of a.
  details::tiledGemmVariant(true, false, true, 1, 1, 6, 1.0, a, 6, b, 6, 0.0, &c4, 1);
  details::tiledGemmVariant(false, false, true, 1, 1, 6, 1.0, a, 6, b, 6, 0.0, &c2, 1);
  // Doubles near 1e16 are 2 apart, so 1e16 + 3 rounds to 1e16 + 4. Adding lane 1 gives 1e16 + 10,
  // lanes 2 and 3 give -1e16 + 1, which rounds to -1e16, and the total is 10. Pairing lanes 0 with
  // 2 and 1 with 3 would give 4 + 7 = 11.
  const double lane4[4] = {1e16 + 3.0, 1.0 + 5.0, -1e16, 1.0};
  EXPECT_EQ(c4, (lane4[0] + lane4[1]) + (lane4[2] + lane4[3]));
  // With two lanes the large values cancel inside the even lane before 3 is added, so the sum is 3
  // + 7 = 10 without rounding.
  const double even = (1e16 + -1e16) + 3.0, odd = (1.0 + 1.0) + 5.0;
  EXPECT_EQ(c2, even + odd);
  // The 2-wide variant against the naive product at block boundaries.
  for (int64_t n : {3, 129, 257})
    for (int f = 0; f < 4; ++f) {
      const bool ta = f & 1, tb = f & 2;
      Matrix A = randomMatrix(n, n, 60 + f), B = randomMatrix(n, n, 61 + f), C(n, n, 0.0), want(n, n, 0.0);
      details::tiledGemmVariant(false, ta, tb, n, n, n, 1.0, A.data, A.ld, B.data, B.ld, 0.0, C.data, C.ld);
      cblas_dgemm(ta, tb, 1.0, A, B, 0.0, want);
      for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) ASSERT_NEAR(C(i, j), want(i, j), 1e-12 * n);
    }
}

TEST(GemmTest, EngineFollowsItsSummationOrderBitForBit) {
  // Partial register blocks and panels, several depth blocks with a short last one, padded
  // row strides, small products in one depth block, every transposition, both widths (the
  // 4-wide one with and without its larger blocks), one, four and all workers. The last
  // cases have rows of op(A) that are all -0 and alpha < 0 with beta = 0: their elements
  // are +0 only if C is zeroed and then added to, each lane starting from +0.
  struct Case {
    int64_t M, N, K;
    double alpha, beta;
    bool zeroRows;
  } cases[] = {{1, 1, 1, 1.0, 0.0, false},       {3, 5, 7, 0.5, 1.0, false},       {17, 9, 130, -1.0, 0.3, false},
               {129, 67, 261, 1.0, 0.0, false},  {64, 300, 128, 2.0, -1.0, false}, {301, 5, 517, 0.7, 1.0, false},
               {16, 16, 16, 1.0, 0.0, false},    {31, 29, 30, -0.5, 2.0, false},   {64, 64, 64, 1.0, 1.0, false},
               {250, 130, 140, 1.5, 0.5, false}, {7, 9, 13, -1.0, 0.0, true},      {130, 70, 150, -2.0, 0.0, true},
               // Rows of panels of six columns closed by panels of four (128 = 20 * 6 + 2 * 4).
               {41, 128, 200, -0.5, 0.5, false},  {6, 14, 9, 1.0, 1.0, false},
               // Depth blocks taken two at a time: one pair exactly, pairs closed by a short
               // block, and two column blocks of C with packs one behind the other.
               {66, 42, 256, -1.0, 0.0, false},   {13, 31, 389, 0.25, -0.5, false},
               {5, 2030, 389, 0.5, 1.0, false}};
  // The depth block depends on this cache size, so the model gets the block length computed from
  // it and splits its sums at the same depths as the engine.
  const int64_t l2 = details::l2CacheSize();
  unsigned seed = 900;
  for (const Case& c : cases)
    for (int f = 0; f < 4; ++f) {
      const bool ta = f & 1, tb = f & 2;
      // Cutting the operand from a wider matrix makes the row stride exceed the row length. The
      // view outlives the temporary it is cut from and relies on sharing its storage.
      const Matrix A = ta ? randomMatrix(c.K, c.M + 3, seed).subarray(0, c.K - 1, 0, c.M - 1)
                          : randomMatrix(c.M, c.K + 1, seed).subarray(0, c.M - 1, 0, c.K - 1);
      const Matrix B =
          tb ? randomMatrix(c.N, c.K, seed + 1) : randomMatrix(c.K, c.N + 5, seed + 1).subarray(0, c.K - 1, 0, c.N - 1);
      const Matrix C0 = randomMatrix(c.M, c.N, seed + 2);
      // Three seeds are used per round, so no two rounds draw from the same one.
      seed += 3;
      // Rows 0, 2, 4 and so on of op(A) become -0. The const on A covers the handle, not its
      // elements, so they can still be written.
      if (c.zeroRows)
        for (int64_t i = 0; i < c.M; i += 2)
          for (int64_t p = 0; p < c.K; ++p) (ta ? A(p, i) : A(i, p)) = -0.0;
      const int64_t kb = engineDepthBlock(ta, tb, c.M, c.N, c.K, l2);
      for (int variant = 0; variant < 3; ++variant) {
        // Variant 0 is 2-wide, 1 is 4-wide and 2 is 4-wide with the larger blocks. Variants 1 and
        // 2 share one model, so block size must not change a bit.
        const bool wide = variant > 0, larger = variant == 2;
        Matrix want = C0.clone();
        engineModel(wide ? 4 : 2, ta, tb, kb, c.alpha, A, B, c.beta, want);
        // Guards the expected value itself: a sum of +0 times a negative alpha is -0, and only
        // adding that to a zeroed C gives +0.
        if (c.zeroRows) {
          EXPECT_FALSE(std::signbit(want(0, 0)));
        }
        // The expected matrix is computed once per variant, so results for one, four and all
        // workers must match it and hence each other.
        for (int threads : {1, 4, 0}) {
          details::setThreadsNumber(threads);
          Matrix got = C0.clone();
          details::tiledGemmVariant(wide, ta, tb, c.M, c.N, c.K, c.alpha, A.data, A.ld, B.data, B.ld, c.beta, got.data,
                                    got.ld, larger);
          EXPECT_TRUE(sameBits(got, want)) << c.M << "x" << c.N << "x" << c.K << " ta " << ta << " tb " << tb
                                           << " variant " << variant << " threads " << threads;
        }
      }
    }
  details::setThreadsNumber(0);
}

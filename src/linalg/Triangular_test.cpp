#include "linalg/Kernels.h"
#include "linalg/TestSupport.h"

#include <gtest/gtest.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;

extern "C" void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);

namespace {

// A well-conditioned triangular matrix (the other triangle holds garbage).
Matrix triangular(int64_t n, bool upper, unsigned seed) {
  Matrix A = randomMatrix(n, n, seed);
  for (int64_t i = 0; i < n; ++i) {
    A(i, i) = 2.0 + std::fabs(A(i, i));
    for (int64_t j = 0; j < n; ++j)
      if ((upper && j < i) || (!upper && j > i))
        A(i, j) = std::numeric_limits<double>::quiet_NaN();
      else if (i != j)
        A(i, j) /= static_cast<double>(n);
  }
  return A;
}

// op(A)(i, j) restricted to the named triangle, unit diagonal when asked.
double triAt(const Matrix& A, bool upper, bool trans, bool unit, int64_t i, int64_t j) {
  if (trans) std::swap(i, j);
  if (i == j) return unit ? 1.0 : A(i, i);
  if (upper ? j > i : j < i) return A(i, j);
  return 0.0;
}

}  // namespace

TEST(TrsvTest, AllCasesAcrossTheBlockBoundary) {
  // A contiguous x and one with stride 2 inside a larger buffer: the contiguous solve reads
  // the triangle along its rows in another order than the strided one, with the same
  // operations on every element, so both have the same bits. 555 and 1600 end on a short
  // block of 256 rows (1600 with its products split over the pool).
  for (int64_t n : {1, 3, 255, 256, 257, 300, 555, 1600})
    for (int f = 0; f < 8; ++f) {
      const bool upper = f & 1, trans = f & 2, unit = f & 4;
      Matrix A = triangular(n, upper, 10 + f);
      Vector b = randomVector(n, 20 + f);
      Vector contiguous = b.clone();
      Vector buf(2 * n, 0.0);
      Vector x(n, buf.data, 2);
      x.inject(b);
      for (Vector* v : {&contiguous, &x})
        cblas_dtrsv(upper ? CblasUpper : CblasLower, trans ? CblasTrans : CblasNoTrans, unit ? CblasUnit : CblasNonUnit,
                    A, *v);
      for (int64_t i = 0; i < n; ++i) {
        long double s = 0, mag = 0;
        for (int64_t j = 0; j < n; ++j) {
          const long double v = static_cast<long double>(triAt(A, upper, trans, unit, i, j)) * x[j];
          s += v;
          mag += std::fabs(v);
        }
        ASSERT_TRUE(near(b[i], s, 100 * mag)) << n << " case " << f << " row " << i;
        ASSERT_EQ(std::memcmp(&contiguous[i], &x[i], sizeof(double)), 0) << n << " case " << f << " row " << i;
      }
    }
}

TEST(TrsvTest, SingularDiagonalLeavesXUnchanged) {
  Matrix A(3, 3, 0.0);
  A(0, 0) = 2.0;
  A(2, 2) = 5.0;
  Vector x(3, 1.0);
  EXPECT_THROW(cblas_dtrsv(CblasLower, CblasNoTrans, CblasUnit, A, x), SingularMatrix);
  EXPECT_EQ(x[0], 1.0);
  A(1, 1) = 1e-309;
  EXPECT_THROW(cblas_dtrsv(CblasLower, CblasNoTrans, CblasNonUnit, A, x), SingularMatrix);
  Matrix R(3, 4);
  EXPECT_THROW(cblas_dtrsv(CblasLower, CblasNoTrans, CblasNonUnit, R, x), NonSquareMatrix);
  Vector y(2);
  EXPECT_THROW(cblas_dtrsv(CblasLower, CblasNoTrans, CblasNonUnit, Matrix(3, 3, 1.0), y), UnconformedDimensions);
}

TEST(TrsmTest, FourFormsSolveAgainstTheLowerFactor) {
  const int64_t n = 130;
  Matrix L = triangular(n, false, 3);
  for (int f = 0; f < 4; ++f) {
    const bool transL = f & 1, left = f & 2;
    Matrix B0 = left ? randomMatrix(n, 5, 4) : randomMatrix(5, n, 4);
    Matrix X = B0.clone();
    cblas_dtrsm_l(transL, left, L, X);
    // Rebuild B from X and compare.
    for (int64_t r = 0; r < B0.rows; ++r)
      for (int64_t c = 0; c < B0.cols; ++c) {
        long double s = 0, mag = 0;
        for (int64_t p = 0; p < n; ++p) {
          const long double v = left ? static_cast<long double>(triAt(L, false, transL, false, r, p)) * X(p, c)
                                     : static_cast<long double>(X(r, p)) * triAt(L, false, transL, false, p, c);
          s += v;
          mag += std::fabs(v);
        }
        ASSERT_TRUE(near(B0(r, c), s, 100 * mag)) << f;
      }
  }
  Matrix B(5, 3, 1.0);
  EXPECT_THROW(cblas_dtrsm_l(false, true, Matrix(3, 3, 1.0), B), UnconformedDimensions);
  EXPECT_THROW(cblas_dtrsm_l(false, true, Matrix(4, 3, 1.0), B), NonSquareMatrix);
  EXPECT_NO_THROW(cblas_dtrsm_l(false, false, triangular(3, false, 1), B));
}

namespace {
Matrix spd(int64_t n, unsigned seed) {
  Matrix G = randomMatrix(n, n, seed);
  Matrix A(n, n);
  gramOfRows(1.0, G, A);
  for (int64_t i = 0; i < n; ++i) A(i, i) += static_cast<double>(n);
  return A;
}
}  // namespace

TEST(PotrfTest, MatchesReferenceLapackAcrossBlocks) {
  for (int64_t n : {1, 2, 127, 128, 129, 300}) {
    Matrix A = spd(n, 50 + static_cast<unsigned>(n));
    Matrix ref = A.clone();
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = i + 1; j < n; ++j) A(i, j) = 777.0;  // the upper triangle is never read or written
    ASSERT_TRUE(dpotrf_l(A, true));
    // Row-major lower is column-major upper.
    const int ni = static_cast<int>(n), lda = static_cast<int>(ref.ld);
    int info = -1;
    dpotrf_("U", &ni, ref.data, &lda, &info);
    ASSERT_EQ(info, 0);
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; ++j) {
        if (j > i)
          ASSERT_EQ(A(i, j), 777.0);
        else
          ASSERT_NEAR(A(i, j), ref(i, j), 1e-12 * std::sqrt(static_cast<double>(n)) * 4) << n;
      }
  }
}

TEST(PotrfTest, FailuresAndTheirReports) {
  Matrix empty(0, 0);
  EXPECT_TRUE(dpotrf_l(empty, true));
  Matrix A(2, 2, 0.0);
  A(0, 0) = 4.0;
  A(1, 0) = 2.0;
  A(1, 1) = 1.0;
  EXPECT_FALSE(dpotrf_l(A, false));
  EXPECT_EQ(A(0, 0), 2.0);
  EXPECT_EQ(A(1, 0), 1.0);
  Matrix R(2, 3, 1.0);
  EXPECT_FALSE(dpotrf_l(R, false));
  EXPECT_THROW(dpotrf_l(R, true), NonSPDMatrix);
  // A NaN pivot is not positive definite.
  Matrix N(2, 2, 0.0);
  N(0, 0) = std::numeric_limits<double>::quiet_NaN();
  N(1, 1) = 1.0;
  EXPECT_FALSE(dpotrf_l(N, false));
  Matrix big = spd(200, 9);
  big(150, 150) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(dpotrf_l(big, true), NonSPDMatrix);
}

TEST(TrmvTest, AllCasesAgainstPlainProduct) {
  for (int64_t n : {1, 5, 64, 65, 200})
    for (int f = 0; f < 8; ++f) {
      const bool upper = f & 1, trans = f & 2, unit = f & 4;
      Matrix A = triangular(n, upper, 70 + f);
      if (unit)
        for (int64_t i = 0; i < n; ++i) A(i, i) = std::numeric_limits<double>::quiet_NaN();
      Vector x0 = randomVector(n, 80 + f), x = x0.clone();
      cblas_dtrmv(upper ? CblasUpper : CblasLower, trans ? static_cast<CBLAS_TRANSPOSE>(113) : CblasNoTrans,
                  unit ? CblasUnit : CblasNonUnit, A, x);
      for (int64_t i = 0; i < n; ++i) {
        long double s = 0, mag = 0;
        for (int64_t j = 0; j < n; ++j) {
          const long double v = static_cast<long double>(triAt(A, upper, trans, unit, i, j)) * x0[j];
          s += v;
          mag += std::fabs(v);
        }
        ASSERT_TRUE(near(x[i], s, mag)) << n << " " << f;
      }
    }
  Vector x(5);
  try {
    cblas_dtrmv(CblasUpper, CblasNoTrans, CblasNonUnit, Matrix(4, 4, 1.0), x);
    FAIL();
  } catch (const qv::toolbox::exception::WrongArgumentException& e) {
    EXPECT_EQ(*qv::toolbox::exception::attached<qv::toolbox::exception::TagMessage>(e),
              "DTRMV: vector x(5) doesn't conform matrix A(4x4)");
  }
}

TEST(TrmmTest, EverySideTriangleAndTransposeAgainstPlainProduct) {
  const int64_t w = details::tileEdge(64);
  for (int64_t n : {int64_t(5), w, w + 1, 2 * w})
    for (int f = 0; f < 16; ++f) {
      const bool left = f & 1, upper = f & 2, trans = f & 4, unit = f & 8;
      Matrix A = triangular(n, upper, 90 + f);
      Matrix B0 = left ? randomMatrix(n, 7, 91) : randomMatrix(7, n, 91);
      Matrix B = B0.clone();
      cblas_dtrmm(left ? CblasLeft : static_cast<CBLAS_SIDE>(0), upper ? CblasUpper : CblasLower,
                  trans ? CblasTrans : CblasNoTrans, unit ? CblasUnit : CblasNonUnit, 1.5, A, B);
      for (int64_t r = 0; r < B.rows; ++r)
        for (int64_t c = 0; c < B.cols; ++c) {
          long double s = 0, mag = 0;
          for (int64_t p = 0; p < n; ++p) {
            const long double v = left ? static_cast<long double>(triAt(A, upper, trans, unit, r, p)) * B0(p, c)
                                       : static_cast<long double>(B0(r, p)) * triAt(A, upper, trans, unit, p, c);
            s += v;
            mag += std::fabs(v);
          }
          ASSERT_TRUE(near(B(r, c), 1.5L * s, 1.5L * mag)) << n << " case " << f;
        }
    }
  Matrix B(3, 3, std::numeric_limits<double>::quiet_NaN());
  cblas_dtrmm(CblasLeft, CblasUpper, CblasNoTrans, CblasNonUnit, 0.0, Matrix(3, 3, 1.0), B);
  EXPECT_EQ(B(2, 2), 0.0);
  EXPECT_THROW(cblas_dtrmm(CblasLeft, CblasUpper, CblasNoTrans, CblasNonUnit, 1.0, Matrix(3, 4, 1.0), B),
               NonSquareMatrix);
  EXPECT_THROW(cblas_dtrmm(CblasLeft, CblasUpper, CblasNoTrans, CblasNonUnit, 1.0, Matrix(4, 4, 1.0), B),
               UnconformedDimensions);
}

TEST(TrsmTest, RowsAgainstTheLowerFactorMatchSingleSolvesBitForBit) {
  // B := B L'^-1 solves the rows of B as right-hand sides; whatever groups they are solved
  // in, each row must equal its single-vector forward substitution. 13 rows leave a
  // partial group; order 300 crosses the 256-row block of the solve.
  for (int64_t n : {5, 300}) {
    Matrix L = spd(n, 31);
    ASSERT_TRUE(dpotrf_l(L, true));
    const Matrix B0 = randomMatrix(13, n, 32);
    Matrix B = B0.clone();
    cblas_dtrsm_l(true, false, L, B);
    for (int64_t r = 0; r < B.rows; ++r) {
      Matrix row = B0.subarray(r, r, 0, n - 1).clone();
      Vector x(n, row.data, 1);
      cblas_dtrsv(CblasLower, CblasNoTrans, CblasNonUnit, L, x);
      EXPECT_TRUE(sameBits(B.subarray(r, r, 0, n - 1), row)) << n << " row " << r;
    }
  }
}

namespace {

// The forward substitution over rows of B as it was before the right-hand sides were
// solved in blocks: groups of eight, then fours, each group streaming the whole factor,
// one row of the factor at a time. Kept here as the reference of the blocked solve.
template <int G>
__attribute__((target("avx"))) void referenceDots(int64_t len, const double* l, double* const* x, int64_t off,
                                                  __m256d* d) {
  __m256d acc[4 * G];
  for (int r = 0; r < 4 * G; ++r) acc[r] = _mm256_setzero_pd();
  const int64_t len4 = len & ~int64_t(3);
  for (int64_t p = 0; p < len4; p += 4) {
    const __m256d v = _mm256_loadu_pd(l + p);
    for (int r = 0; r < 4 * G; ++r) acc[r] = _mm256_add_pd(acc[r], _mm256_mul_pd(v, _mm256_loadu_pd(x[r] + off + p)));
  }
  for (int g = 0; g < G; ++g) {
    const __m256d* a = acc + 4 * g;
    const __m256d t0 = _mm256_unpacklo_pd(a[0], a[1]), t1 = _mm256_unpackhi_pd(a[0], a[1]);
    const __m256d t2 = _mm256_unpacklo_pd(a[2], a[3]), t3 = _mm256_unpackhi_pd(a[2], a[3]);
    const __m256d l0 = _mm256_permute2f128_pd(t0, t2, 0x20), l1 = _mm256_permute2f128_pd(t1, t3, 0x20);
    const __m256d l2 = _mm256_permute2f128_pd(t0, t2, 0x31), l3 = _mm256_permute2f128_pd(t1, t3, 0x31);
    __m256d s = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(l0, l1), l2), l3);
    double* const* xg = x + 4 * g;
    for (int64_t p = len4; p < len; ++p) {
      const __m256d xs = _mm256_set_pd(xg[3][off + p], xg[2][off + p], xg[1][off + p], xg[0][off + p]);
      s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_set1_pd(l[p]), xs));
    }
    d[g] = s;
  }
}

__attribute__((target("avx"))) inline __m256d gather(double* const* y, int64_t i) {
  return _mm256_set_pd(y[3][i], y[2][i], y[1][i], y[0][i]);
}

template <int G>
__attribute__((target("avx"))) void referenceRows(int64_t n, const double* L, int64_t ld, double* const* x) {
  alignas(32) double t[4];
  __m256d d[G];
  const __m256d one = _mm256_set1_pd(1.0), minusOne = _mm256_set1_pd(-1.0);
  for (int64_t s = 0; s < n; s += 256) {
    const int64_t e = std::min<int64_t>(n, s + 256);
    for (int64_t i = s; i < e; ++i) {
      referenceDots<G>(i - s, L + i * ld + s, x, s, d);
      const __m256d a = _mm256_set1_pd(L[i * ld + i]);
      for (int g = 0; g < G; ++g) {
        _mm256_store_pd(t, _mm256_div_pd(_mm256_sub_pd(gather(x + 4 * g, i), d[g]), a));
        for (int q = 0; q < 4; ++q) x[4 * g + q][i] = t[q];
      }
    }
    for (int64_t i = e; i < n; ++i) {
      referenceDots<G>(e - s, L + i * ld + s, x, s, d);
      for (int g = 0; g < G; ++g) {
        const __m256d y = _mm256_mul_pd(one, gather(x + 4 * g, i));
        _mm256_store_pd(t, _mm256_add_pd(y, _mm256_mul_pd(minusOne, d[g])));
        for (int q = 0; q < 4; ++q) x[4 * g + q][i] = t[q];
      }
    }
  }
}

void referenceSolveRows(const Matrix& L, Matrix& B) {
  double* x[8];
  int64_t r = 0;
  for (; r + 8 <= B.rows; r += 8) {
    for (int q = 0; q < 8; ++q) x[q] = B.rowPtr(r + q);
    referenceRows<2>(L.rows, L.data, L.ld, x);
  }
  for (; r < B.rows; r += 4) {
    for (int q = 0; q < 4; ++q) x[q] = B.rowPtr(std::min(r + q, B.rows - 1));
    referenceRows<1>(L.rows, L.data, L.ld, x);
  }
}

// An n x n lower factor inside a buffer with row stride ld (NaN above the diagonal and in
// the padding, so that reading them shows), and a rows x n block with row stride ldb.
struct StridedSolve {
  std::vector<double> lbuf, bbuf;
  Matrix L, B;
  StridedSolve(const Matrix& L0, const Matrix& B0, int64_t pad)
      : lbuf(static_cast<std::size_t>(L0.rows * (L0.rows + pad)), std::numeric_limits<double>::quiet_NaN()),
        bbuf(static_cast<std::size_t>(B0.rows * (B0.cols + 2 * pad + 1)), std::numeric_limits<double>::quiet_NaN()),
        L(L0.rows, L0.rows, lbuf.data(), L0.rows + pad),
        B(B0.rows, B0.cols, bbuf.data(), B0.cols + 2 * pad + 1) {
    L.inject(L0);
    B.inject(B0);
  }
};

struct BlockedCase {
  int64_t n;
  std::vector<int64_t> counts;
  std::vector<int64_t> pads;
};

// Blocks of right-hand sides over 256-column panels of the factor, two factor rows per
// pass, and any cut of the rows between workers: every element must keep the bits of the
// grouped solve it replaces, on one worker and on eight, on the 4-wide and the 512-bit
// paths, also through a factor prepared once for many solves (packed whole up to its
// bound), on the calling thread and split.
void expectBitsOfTheGroupedSolve(const std::vector<BlockedCase>& cases) {
  for (int workers : {1, 8}) {
    details::setThreadsNumber(workers);
    for (const BlockedCase& c : cases) {
      const Matrix L0 = triangular(c.n, false, static_cast<unsigned>(c.n));
      for (int64_t rows : c.counts) {
        const Matrix B0 = randomMatrix(rows, c.n, static_cast<unsigned>(c.n + rows));
        for (int64_t pad : c.pads) {
          StridedSolve ref(L0, B0, pad), got(L0, B0, pad);
          referenceSolveRows(ref.L, ref.B);
          cblas_dtrsm_l(true, false, got.L, got.B);
          EXPECT_TRUE(sameBits(got.B, ref.B))
              << "n " << c.n << " rows " << rows << " pad " << pad << " workers " << workers;
          // Both vector paths of the rows below the diagonal blocks, where the machine has them.
          for (bool wide : {false, true}) {
            if (wide && !details::avx512Supported()) continue;
            StridedSolve path(L0, B0, pad);
            details::solveLowerRows(path.L, path.B, wide);
            EXPECT_TRUE(sameBits(path.B, ref.B)) << "wide " << wide << ", n " << c.n << " rows " << rows;
          }
          const LowerRowSolves prepared(got.L);
          for (bool parallel : {false, true}) {
            StridedSolve again(L0, B0, pad);
            prepared.solve(again.B, parallel);
            EXPECT_TRUE(sameBits(again.B, ref.B)) << "prepared, n " << c.n << " rows " << rows << " pad " << pad
                                                  << " workers " << workers << " parallel " << parallel;
          }
        }
      }
    }
  }
  details::setThreadsNumber(0);
}

}  // namespace

TEST(TrsmTest, TransposedRowSolvesHaveTheBitsOfTheOneVectorSolve) {
  // Sizes inside one block of 256 rows, at its edge and over several; row counts below, at
  // and past the eight solved side by side. Some right-hand sides have exact zeros (also a
  // whole block's worth), a signed zero and a NaN: the one-vector solve skips the updates
  // of zero elements. Both lane paths, and the many-right-hand-side solve on the pool.
  struct Case {
    int64_t n, rows;
  };
  for (const Case& c : {Case{1, 1}, Case{5, 7}, Case{256, 8}, Case{257, 9}, Case{600, 17}}) {
    SCOPED_TRACE(std::to_string(c.n) + " x " + std::to_string(c.rows));
    const Matrix noise = randomMatrix(c.n + c.rows, c.n, static_cast<unsigned>(c.n + 31 * c.rows));
    Matrix L(c.n, c.n, 0.0);
    for (int64_t i = 0; i < c.n; ++i) {
      for (int64_t j = 0; j < i; ++j) L(i, j) = noise(i, j) / std::sqrt(static_cast<double>(i + 1));
      L(i, i) = 1.5 + 0.5 * noise(i, i);
    }
    Matrix B(c.rows, c.n + 3, -5.0);  // padded rows stay untouched
    Matrix rows(c.rows, c.n, B.data, B.ld);
    for (int64_t r = 0; r < c.rows; ++r)
      for (int64_t i = 0; i < c.n; ++i) {
        const bool zero = r % 3 == 1 ? i % 5 == 2 : (r % 3 == 2 && i >= c.n / 2);
        rows(r, i) = zero ? 0.0 : noise(c.n + r, i);
      }
    if (c.rows > 2) rows(2, 0) = -0.0;
    if (c.rows > 4) rows(4, c.n - 1) = std::numeric_limits<double>::quiet_NaN();
    const Matrix original = rows.clone();
    Matrix want = rows.clone();
    for (int64_t r = 0; r < c.rows; ++r) {
      Vector w = want.row(r);
      cblas_dtrsv(CblasLower, CblasTrans, CblasNonUnit, L, w);
    }
    auto check = [&](const char* what) {
      for (int64_t r = 0; r < c.rows; ++r) {
        // The bits of every element; a NaN's sign is not kept by the compiler's arithmetic.
        for (int64_t i = 0; i < c.n; ++i) {
          if (std::isnan(want(r, i))) {
            ASSERT_TRUE(std::isnan(rows(r, i))) << what << " " << r << " " << i;
            continue;
          }
          ASSERT_EQ(0, std::memcmp(&rows(r, i), &want(r, i), sizeof(double))) << what << " " << r << " " << i;
        }
        for (int64_t i = c.n; i < c.n + 3; ++i) ASSERT_EQ(B(r, i), -5.0) << what;
      }
    };
    auto reset = [&] {
      for (int64_t r = 0; r < c.rows; ++r)
        for (int64_t i = 0; i < c.n; ++i) rows(r, i) = original(r, i);
    };
    for (bool wide : {false, true}) {
      if (wide && !details::avx512Supported()) continue;
      reset();
      details::solveTransposedRows(L, rows, wide);
      check(wide ? "wide" : "portable");
    }
    for (int workers : {1, 3, 16}) {
      details::setThreadsNumber(workers);
      reset();
      cblas_dtrsm_l(false, false, L, rows);
      check("on the pool");
    }
    details::setThreadsNumber(0);
    // The solution solves the system: L' x against the right-hand side in long double
    // (the rows without the NaN).
    for (int64_t r = 0; r < std::min<int64_t>(c.rows, 4); ++r)
      for (int64_t j = 0; j < c.n; ++j) {
        long double back = 0.0L, size = 0.0L;
        for (int64_t i = j; i < c.n; ++i) {
          back += static_cast<long double>(L(i, j)) * rows(r, i);
          size += std::fabs(static_cast<long double>(L(i, j)) * rows(r, i));
        }
        ASSERT_NEAR(static_cast<double>(back), original(r, j), 1e-14 * static_cast<double>(size) + 1e-300) << r;
      }
  }
  // A zero on the diagonal is refused as the one-vector solve refuses it.
  Matrix singular(3, 3, 0.0), rows(2, 3, 1.0);
  singular(0, 0) = singular(2, 2) = 1.0;
  EXPECT_THROW(details::solveTransposedRows(singular, rows), SingularMatrix);
  EXPECT_THROW(cblas_dtrsm_l(false, false, singular, rows), SingularMatrix);
  // A prepared factor keeps the checks of cblas_dtrsm_l(true, false, ..) at every solve.
  Matrix wide(2, 4, 1.0);
  EXPECT_THROW(LowerRowSolves(singular).solve(rows, false), SingularMatrix);
  EXPECT_THROW(LowerRowSolves(Matrix(3, 4, 1.0)).solve(rows, false), NonSquareMatrix);
  EXPECT_THROW(LowerRowSolves(triangular(3, false, 1)).solve(wide, true), UnconformedDimensions);
  Matrix none(0, 3);
  EXPECT_NO_THROW(LowerRowSolves(singular).solve(none, false));
}

TEST(TrsmTest, BlockedRowSolveKeepsTheBitsOfTheGroupedSolveUpTo300) {
  // Every order up to 300 with few right-hand sides: partial groups, the first block
  // boundary, every count of rows below it; tight strides for even orders, padded odd
  // strides for odd ones.
  if (!details::avxSupported()) GTEST_SKIP() << "the grouped solve runs on the 4-wide vector unit";
  std::vector<BlockedCase> cases;
  for (int64_t n = 1; n <= 300; ++n) {
    const int64_t pad = n % 2 ? 3 : 0;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under the sanitizers each order takes two of the four counts of rows, in turns that
    // give every count every order's remainder by four and both strides.
    if ((n + n / 4) % 2)
      cases.push_back({n, {1, 9}, {pad}});
    else
      cases.push_back({n, {7, 8}, {pad}});
#else
    cases.push_back({n, {1, 7, 8, 9}, {pad}});
#endif
  }
  expectBitsOfTheGroupedSolve(cases);
}

TEST(TrsmTest, BlockedRowSolveKeepsTheBitsOfTheGroupedSolveUpTo1100) {
  // The orders around the later block boundaries, and full blocks of right-hand sides and
  // more (17: a panel of sixteen solved side by side and one more).
  if (!details::avxSupported()) GTEST_SKIP() << "the grouped solve runs on the 4-wide vector unit";
  const std::vector<int64_t> fewRows = {1, 7, 8, 9, 17}, blocksOfRows = {1, 7, 8, 9, 17, 128, 200};
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Under the sanitizers the blocks of 128 and 200 right-hand sides at order 1100 took most
  // of the case's minutes; they are solved at 257 and 769 (past one and three blocks of the
  // factor), and 1100 takes the smaller counts.
  const std::vector<int64_t>& rowsAt1100 = fewRows;
#else
  const std::vector<int64_t>& rowsAt1100 = blocksOfRows;
#endif
  std::vector<BlockedCase> cases;
  for (int64_t n : {255, 256, 511, 512, 513, 744, 767, 768, 1000, 1024}) cases.push_back({n, {1, 7, 8, 9}, {3}});
  for (int64_t n : {257, 769}) cases.push_back({n, blocksOfRows, {0, 3}});
  cases.push_back({1100, rowsAt1100, {0, 3}});
  expectBitsOfTheGroupedSolve(cases);
}

namespace {
// The outer-product sweep of the unblocked factorization, one column at a time: the
// pivot's square root, the column scaled row by row, each row's trailing part updated
// with t = -A(j, i) unless t is zero. Returns false at a pivot that is not positive.
bool columnSweep(Matrix& a) {
  const int64_t m = a.rows;
  for (int64_t i = 0; i < m; ++i) {
    if (!(a(i, i) > 0.0)) return false;
    const double c = std::sqrt(a(i, i));
    a(i, i) = c;
    for (int64_t j = i + 1; j < m; ++j) {
      a(j, i) = a(j, i) / c;
      const double t = -a(j, i);
      if (t != 0.0)
        for (int64_t k = i + 1; k <= j; ++k) a(j, k) = a(j, k) + t * a(k, i);
    }
  }
  return true;
}
}  // namespace

TEST(PotrfTest, DiagonalBlockFollowsTheColumnSweepBitForBit) {
  // Orders within one block, a failure between groups of columns and inside one: the
  // factor, or the partly factored matrix left at the failing pivot, equals the sweep's.
  struct Case {
    int64_t n, failAt;
  } cases[] = {{1, -1}, {7, -1}, {101, -1}, {60, 32}, {60, 35}, {101, 99}};
  for (const Case& c : cases) {
    Matrix A = spd(c.n, 40 + static_cast<unsigned>(c.n));
    if (c.failAt >= 0) A(c.failAt, c.failAt) = -1e9;
    Matrix want = A.clone();
    const bool ok = columnSweep(want);
    ASSERT_EQ(ok, c.failAt < 0);
    EXPECT_EQ(dpotrf_l(A, false), ok);
    EXPECT_TRUE(sameBits(A, want)) << c.n << " failing at " << c.failAt;
  }
}

namespace {

// The blocked factorization as it was before the next block was factored during the
// trailing update: blocks of the tile edge, each diagonal block by the column sweep, the
// rows below it solved one by one, then the whole trailing triangle updated by one rank
// update. Returns false at the first block whose sweep fails.
bool rightLookingReference(Matrix& A) {
  const int64_t n = A.rows, nb = details::tileEdge(128);
  for (int64_t e = 0; e < n; e += nb) {
    const int64_t m = std::min(e + nb, n) - e;
    Matrix d = A.subarray(e, e + m - 1, e, e + m - 1);
    if (!columnSweep(d)) return false;
    if (e + m == n) break;
    Matrix a21 = A.subarray(e + m, n - 1, e, e + m - 1);
    for (int64_t r = 0; r < a21.rows; ++r) {
      Vector x(m, a21.rowPtr(r), 1);
      if (!details::cblas_dtrsv(CblasRowMajor, CblasLower, CblasNoTrans, CblasNonUnit, m, d.data, d.ld, x.data, 1))
        return false;
    }
    Matrix a22 = A.subarray(e + m, n - 1, e + m, n - 1);
    cblas_dsyrk(CblasLower, false, -1.0, a21, 1.0, a22);
  }
  return true;
}

}  // namespace

TEST(PotrfTest, BlockedFactorKeepsTheBitsOfTheRightLookingSweep) {
  // Orders around one, two and three blocks and beyond, tight and padded strides, on one
  // worker and on several; failing pivots in the first block, at the first column of a
  // later block and inside one leave the matrix as the sweep leaves it.
  const int64_t nb = details::tileEdge(128);
  struct Case {
    int64_t n, pad, failAt;
  };
  std::vector<Case> cases;
  for (int64_t n : {nb - 1, nb, nb + 1, 2 * nb + 1, 3 * nb + 5, 5 * nb - 3})
    for (int64_t pad : {0, 3}) cases.push_back({n, pad, -1});
  for (int64_t f : {nb / 2, nb, 2 * nb + 7}) cases.push_back({3 * nb + 5, 1, f});
  for (int workers : {1, 4, 15}) {
    details::setThreadsNumber(workers);
    for (const Case& c : cases) {
      const Matrix A0 = spd(c.n, 60 + static_cast<unsigned>(c.n));
      std::vector<double> gotBuf(static_cast<std::size_t>(c.n * (c.n + c.pad)), 777.0);
      std::vector<double> wantBuf(gotBuf);
      Matrix got(c.n, c.n, gotBuf.data(), c.n + c.pad), want(c.n, c.n, wantBuf.data(), c.n + c.pad);
      for (Matrix* m : {&got, &want})
        for (int64_t i = 0; i < c.n; ++i)
          for (int64_t j = 0; j <= i; ++j) (*m)(i, j) = A0(i, j);
      if (c.failAt >= 0) got(c.failAt, c.failAt) = want(c.failAt, c.failAt) = -1.0;
      const bool ok = rightLookingReference(want);
      ASSERT_EQ(ok, c.failAt < 0);
      EXPECT_EQ(dpotrf_l(got, false), ok);
      // The upper triangle and the padding are compared too: neither is written.
      EXPECT_EQ(0, std::memcmp(gotBuf.data(), wantBuf.data(), gotBuf.size() * sizeof(double)))
          << "n " << c.n << " pad " << c.pad << " failing at " << c.failAt << " workers " << workers;
    }
  }
  details::setThreadsNumber(0);
}

namespace {

// The arithmetic of the blocked solve of op(A) x = b for one right-hand side x (elements
// inc apart), written out: blocks of 128 rows in the order of the solve; inside a block
// x_i := (x_i - sum_p op(A)(i, p) x_p) / op(A)(i, i) with the products subtracted one by
// one in the order of the solve; then every row r after the block (in that order) gets
// x_r := x_r + (-1) T, T the engine's four-lane sum over the block (lane (p - start) mod
// 4, lanes combined as (l0 + l1) + (l2 + l3)), block after block.
void modelBlockedSolve(bool lower, bool trans, bool unit, const Matrix& A, double* x, int64_t inc) {
  const int64_t k = A.rows, nb = 128, count = (k + nb - 1) / nb;
  const auto op = [&](int64_t i, int64_t j) { return trans ? A(j, i) : A(i, j); };
  const bool forward = lower != trans;
  for (int64_t b = 0; b < count; ++b) {
    const int64_t s = (forward ? b : count - 1 - b) * nb, e = std::min(k, s + nb);
    const auto row = [&](int64_t i) { return forward ? s + i : e - 1 - i; };
    for (int64_t i = 0; i < e - s; ++i) {
      double v = x[row(i) * inc];
      for (int64_t p = 0; p < i; ++p) v = v - op(row(i), row(p)) * x[row(p) * inc];
      x[row(i) * inc] = unit ? v : v / op(row(i), row(i));
    }
    for (int64_t r = forward ? e : 0; r < (forward ? k : s); ++r) {
      double l[4] = {0.0, 0.0, 0.0, 0.0};
      for (int64_t p = s; p < e; ++p) l[(p - s) % 4] += op(r, p) * x[p * inc];
      x[r * inc] = x[r * inc] + -1.0 * ((l[0] + l[1]) + (l[2] + l[3]));
    }
  }
}

}  // namespace

TEST(TrsmTest, BlockedSolvesFollowTheirSummationOrderBitForBit) {
  // Orders of one exact pair of blocks, a pair closed by a block of one row, and pairs
  // followed by a lone short block; every triangle, transposition and diagonal, the
  // right-hand sides as columns and as rows, on one and on all workers.
  for (int64_t k : {256, 129, 300, 645})
    for (int f = 0; f < 8; ++f) {
      const bool lower = f & 1, trans = f & 2, unit = f & 4;
      const Matrix A = triangular(k, !lower, 70 + static_cast<unsigned>(f));
      const int64_t count = 67;
      const Matrix cols0 = randomMatrix(k, count + 3, 80), rows0 = randomMatrix(count, k + 1, 81);
      Matrix wantCols = cols0.clone(), wantRows = rows0.clone();
      for (int64_t c = 0; c < count; ++c) modelBlockedSolve(lower, trans, unit, A, wantCols.data + c, wantCols.ld);
      for (int64_t r = 0; r < count; ++r) modelBlockedSolve(lower, trans, unit, A, wantRows.rowPtr(r), 1);
      for (int threads : {1, 0}) {
        details::setThreadsNumber(threads);
        Matrix cols = cols0.clone(), rows = rows0.clone();
        details::solveTriangularBlocks(lower, trans, unit, k, count, A.data, A.ld, cols.data, cols.ld);
        details::solveTriangularRowBlocks(lower, trans, unit, k, count, A.data, A.ld, rows.data, rows.ld);
        EXPECT_TRUE(sameBits(cols, wantCols))
            << k << " lower " << lower << " trans " << trans << " unit " << unit << " threads " << threads;
        EXPECT_TRUE(sameBits(rows, wantRows))
            << k << " lower " << lower << " trans " << trans << " unit " << unit << " threads " << threads << " (rows)";
      }
    }
  details::setThreadsNumber(0);
}

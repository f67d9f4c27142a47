// Triangular solves: one right-hand side (blocked by 256 rows over the matrix-vector
// kernel) and many right-hand sides against a lower-triangular factor; the blocked
// Cholesky factorization built on them.

#include "linalg/Kernels.h"
#include "linalg/LaneDots.h"
#include "linalg/ParallelLoop.h"
#include "linalg/TiledGemm.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {

namespace details {

bool cblas_dtrsv(CBLAS_ORDER order, CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, CBLAS_DIAG diag, int64_t n, const double* A,
                 int64_t lda, double* x, int64_t incx) {
  for (int64_t i = 0; i < n; ++i)
    if (std::fabs(A[i * lda + i]) < 2.2250738585072014e-308) return false;
  solveTriangular(order, uplo, trans, diag, n, A, lda, x, incx);
  return true;
}

namespace {

// The products of rows [r0, r1) of A with the solved blocks of x before them, for the
// untransposed solve with a unit stride: for the blocks [s, s + c) of `blocks` in their
// order, x_r := 1 x_r + (-1) d with d the four-lane dot product of A(r, s .. s + c - 1)
// and x(s .. s + c - 1), as the matrix-vector step after each block gives it (one piece
// of at most 256 elements). Eight rows side by side, the dot products taken along the
// rows in increasing column order (each row fetched a block ahead) and kept in sums
// until the rows take them in the blocks' order.
__attribute__((target("avx"))) void foldSolvedBlocks(const double* A, int64_t lda, int64_t r0, int64_t r1,
                                                     const int64_t* blocks, int64_t count, int64_t n, double* x) {
  constexpr int64_t kB = 256;
  const bool ascending = count < 2 || blocks[0] < blocks[1];
  std::vector<double> sums(static_cast<std::size_t>(8 * count));
  int64_t r = r0;
  for (; r + 8 <= r1; r += 8) {
    const double* rows[8];
    for (int q = 0; q < 8; ++q) rows[q] = A + (r + q) * lda;
    for (int64_t t = 0; t < count; ++t) {
      const int64_t b = ascending ? t : count - 1 - t;
      const int64_t s = blocks[b], c = std::min(kB, n - s), c4 = c & ~int64_t(3), c8 = c & ~int64_t(7);
      const int64_t ahead = t + 1 < count ? blocks[ascending ? b + 1 : b - 1] : -1;
      const double* xb = x + s;
      __m256d acc[8];
      for (int q = 0; q < 8; ++q) acc[q] = _mm256_setzero_pd();
      int64_t p = 0;
      for (; p < c8; p += 8) {
        if (ahead >= 0)
          for (int q = 0; q < 8; ++q) _mm_prefetch(reinterpret_cast<const char*>(rows[q] + ahead + p), _MM_HINT_T0);
        const __m256d x0 = _mm256_loadu_pd(xb + p), x1 = _mm256_loadu_pd(xb + p + 4);
        for (int q = 0; q < 8; ++q) acc[q] = _mm256_add_pd(acc[q], _mm256_mul_pd(_mm256_loadu_pd(rows[q] + s + p), x0));
        for (int q = 0; q < 8; ++q)
          acc[q] = _mm256_add_pd(acc[q], _mm256_mul_pd(_mm256_loadu_pd(rows[q] + s + p + 4), x1));
      }
      for (; p < c4; p += 4) {
        const __m256d x0 = _mm256_loadu_pd(xb + p);
        for (int q = 0; q < 8; ++q) acc[q] = _mm256_add_pd(acc[q], _mm256_mul_pd(_mm256_loadu_pd(rows[q] + s + p), x0));
      }
      for (int h = 0; h < 2; ++h) {
        const double* pieces[4];
        for (int q = 0; q < 4; ++q) pieces[q] = rows[4 * h + q] + s;
        _mm256_storeu_pd(sums.data() + b * 8 + 4 * h, combineLanes(acc + 4 * h, c4, c, xb, pieces, 0));
      }
    }
    for (int64_t b = 0; b < count; ++b)
      for (int q = 0; q < 8; ++q) x[r + q] = 1.0 * x[r + q] + -1.0 * sums[static_cast<std::size_t>(b * 8 + q)];
  }
  for (; r < r1; ++r)
    for (int64_t b = 0; b < count; ++b) {
      const int64_t s = blocks[b], c = std::min(kB, n - s);
      x[r] = 1.0 * x[r] + -1.0 * dot4(c, A + r * lda + s, 1, x + s, 1);
    }
}

// The rows of the lower diagonal block [s, e) solved in place with a unit stride, as
// x_i := (x_i - d) / A(i, i) (no division with a unit diagonal, which starts at row s + 1)
// with d the four-lane dot product of A(i, s .. i - 1) and x(s .. i - 1): four rows at a
// time, whose lanes over the groups of four before them are summed side by side; each
// row then adds its last products one by one as it is solved.
__attribute__((target("avx"))) void solveLowerDiagonal(const double* A, int64_t lda, int64_t s, int64_t e, bool unit,
                                                       double* x) {
  for (int64_t i0 = s; i0 < e; i0 += 4) {
    const int64_t g = std::min<int64_t>(4, e - i0);
    const double* rows[4];
    __m256d acc[4];
    for (int64_t k = 0; k < 4; ++k) {
      rows[k] = A + std::min(i0 + k, e - 1) * lda + s;
      acc[k] = _mm256_setzero_pd();
    }
    for (int64_t p = 0; p < i0 - s; p += 4) {
      const __m256d xv = _mm256_loadu_pd(x + s + p);
      for (int k = 0; k < 4; ++k) acc[k] = _mm256_add_pd(acc[k], _mm256_mul_pd(_mm256_loadu_pd(rows[k] + p), xv));
    }
    for (int64_t k = 0; k < g; ++k) {
      const int64_t i = i0 + k;
      if (unit && i == s) continue;
      alignas(32) double l[4];
      _mm256_store_pd(l, acc[k]);
      double d = ((l[0] + l[1]) + l[2]) + l[3];
      for (int64_t p = i0; p < i; ++p) d += rows[k][p - s] * x[p];
      x[i] = unit ? x[i] - d : (x[i] - d) / A[i * lda + i];
    }
  }
}

}  // namespace

void solveTriangular(CBLAS_ORDER order, CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, CBLAS_DIAG diag, int64_t n,
                     const double* A, int64_t lda, double* x, int64_t incx) {
  if (n == 0) return;
  bool lower = uplo == CblasLower;
  bool transposed = trans == CblasTrans;
  if (order == CblasColMajor) {
    lower = !lower;
    transposed = !transposed;
  }
  const bool unit = diag != CblasNonUnit;
  constexpr int64_t kB = 256;
  auto X = [&](int64_t i) -> double& { return x[i * incx]; };
  auto axpyRow = [&](double f, const double* row, int64_t from, int64_t to) {
    for (int64_t j = from; j < to; ++j) X(j) = X(j) + f * row[j];
  };
  // Untransposed with a unit stride on the 4-wide unit: each block's rows take the
  // products with the blocks solved before them just before the block is solved, with the
  // bits of the matrix-vector step after each of those blocks, reading the triangle along
  // its rows.
  // (The step takes a block of x in one piece where the first-level cache holds it.)
  static const bool avx =
      avxSupported() && 8 * std::max<int64_t>(1, (std::max<int64_t>(l1CacheSize() - 128, 0) / 64) / 2) >= kB;
  if (!transposed && incx == 1 && avx) {
    const int64_t count = (n + kB - 1) / kB;
    std::vector<int64_t> blocks;
    blocks.reserve(static_cast<std::size_t>(count));
    for (int64_t t = 0; t < count; ++t) {
      const int64_t s = (lower ? t : count - 1 - t) * kB, e = std::min(n, s + kB);
      if (!blocks.empty()) {
        const int64_t done = static_cast<int64_t>(blocks.size());
        if ((e - s) * done * kB > kSerialWork)
          parallelFor((e - s + 7) / 8,
                      [&](int64_t g0, int64_t g1) {
                        foldSolvedBlocks(A, lda, s + 8 * g0, std::min(e, s + 8 * g1), blocks.data(), done, n, x);
                      },
                      planStatic((e - s + 7) / 8, 8 * done * kB));
        else
          foldSolvedBlocks(A, lda, s, e, blocks.data(), done, n, x);
      }
      if (lower)
        solveLowerDiagonal(A, lda, s, e, unit, x);
      else
        for (int64_t i = unit ? e - 2 : e - 1; i >= s; --i) {
          const double d = dot4(e - 1 - i, A + i * lda + i + 1, 1, x + i + 1, 1);
          X(i) = unit ? X(i) - d : (X(i) - d) / A[i * lda + i];
        }
      blocks.push_back(s);
    }
    return;
  }
  if (!transposed && lower) {
    for (int64_t s = 0; s < n; s += kB) {
      const int64_t e = std::min(n, s + kB);
      for (int64_t i = unit ? s + 1 : s; i < e; ++i) {
        const double d = dot4(i - s, A + i * lda + s, 1, x + s * incx, incx);
        X(i) = unit ? X(i) - d : (X(i) - d) / A[i * lda + i];
      }
      if (e < n)
        cblas_dgemv(CblasRowMajor, CblasNoTrans, n - e, e - s, -1.0, A + e * lda + s, lda, x + s * incx, incx, 1.0,
                    x + e * incx, incx);
    }
  } else if (!transposed) {
    for (int64_t s = (n - 1) - (n - 1) % kB; s >= 0; s -= kB) {
      const int64_t e = std::min(n, s + kB);
      for (int64_t i = unit ? e - 2 : e - 1; i >= s; --i) {
        const double d = dot4(e - 1 - i, A + i * lda + i + 1, 1, x + (i + 1) * incx, incx);
        X(i) = unit ? X(i) - d : (X(i) - d) / A[i * lda + i];
      }
      if (s > 0) cblas_dgemv(CblasRowMajor, CblasNoTrans, s, e - s, -1.0, A + s, lda, x + s * incx, incx, 1.0, x, incx);
    }
  } else if (!lower) {
    for (int64_t s = 0; s < n; s += kB) {
      const int64_t e = std::min(n, s + kB);
      for (int64_t i = s; i < e; ++i) {
        if (!unit) X(i) = X(i) / A[i * lda + i];
        const double f = -X(i);
        if (f != 0.0 && i != e - 1) axpyRow(f, A + i * lda, i + 1, e);
      }
      if (e < n)
        cblas_dgemv(CblasRowMajor, CblasTrans, e - s, n - e, -1.0, A + s * lda + e, lda, x + s * incx, incx, 1.0,
                    x + e * incx, incx);
    }
  } else {
    for (int64_t s = (n - 1) - (n - 1) % kB; s >= 0; s -= kB) {
      const int64_t e = std::min(n, s + kB);
      for (int64_t i = e - 1; i >= s; --i) {
        if (unit && i == s) break;
        if (!unit) X(i) = X(i) / A[i * lda + i];
        const double f = -X(i);
        if (f != 0.0 && i > s) axpyRow(f, A + i * lda, s, i);
      }
      if (s > 0)
        cblas_dgemv(CblasRowMajor, CblasTrans, e - s, s, -1.0, A + s * lda, lda, x + s * incx, incx, 1.0, x, incx);
    }
  }
}

}  // namespace details

void cblas_dtrsv(CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, CBLAS_DIAG diag, const Matrix& A, Vector& x) {
  if (A.cols != A.rows) QV_THROW(NonSquareMatrix());
  if (A.rows != x.size) QV_THROW(UnconformedDimensions());
  if (!details::cblas_dtrsv(CblasRowMajor, uplo, trans, diag, A.rows, A.data, A.ld, x.data, x.stride))
    QV_THROW(SingularMatrix());
}

namespace {

constexpr int64_t kSolveBlock = 256;
// Right-hand sides that share each pass over the factor, and the rows of a 256-column
// panel applied to all of them before the next rows: a 64 x 256 piece of the factor
// (128 KB) and the block's solved parts (256 KB) stay in the second-level cache, so the
// factor streams from the shared cache once per block instead of once per eight.
constexpr int64_t kRhsBlock = 128;
constexpr int64_t kPanelRows = 64;

// The solve of a block of right-hand sides runs at the speed of the dense product while
// every element keeps the operations of the single-vector solve. There each row's dot
// product with a solved part has four lanes: lane u adds the products of the columns
// s + u, s + u + 4, ... in increasing order from zero, and the lanes are combined as
// ((lane0 + lane1) + lane2) + lane3 before the last len mod 4 products are added one by
// one. So each lane is the plain sum of one strided product, computed here as a product
// of packed right-hand sides: kPanelWidth of them in the vector lanes, kTileRows rows of
// the factor broadcast against them, lane after lane. Twelve accumulators for eight loads
// per step, as in the 2 x 6 kernel of the dense product, and a panel (16 KB, contiguous)
// stays in the first-level cache while the rows of the factor go by.
constexpr int64_t kPanelWidth = 8;
constexpr int kTileRows = 6;
// Elements of a panel per lane of a block (the block's 256 columns over four lanes).
constexpr int64_t kDepth = kSolveBlock / 4;
// Rows of a diagonal block whose lane sums over the columns before them are one product.
constexpr int64_t kSubBlock = 32;

// A block of packed right-hand sides: panel P (right-hand sides P * kPanelWidth ..) at
// packed + P * 4 * kDepth * kPanelWidth, element s + p of its right-hand side r at row
// (p mod 4) * kDepth + p / 4, lane r.
__attribute__((always_inline)) inline double* packedAt(double* panel, int64_t p) {
  return panel + ((p % 4) * kDepth + p / 4) * kPanelWidth;
}

// The 4 x 4 block of a0 .. a3 transposed in place (its own inverse).
__attribute__((target("avx"), always_inline)) inline void transpose4(__m256d& a0, __m256d& a1, __m256d& a2,
                                                                     __m256d& a3) {
  const __m256d t0 = _mm256_unpacklo_pd(a0, a1), t1 = _mm256_unpackhi_pd(a0, a1);
  const __m256d t2 = _mm256_unpacklo_pd(a2, a3), t3 = _mm256_unpackhi_pd(a2, a3);
  a0 = _mm256_permute2f128_pd(t0, t2, 0x20);
  a1 = _mm256_permute2f128_pd(t1, t3, 0x20);
  a2 = _mm256_permute2f128_pd(t0, t2, 0x31);
  a3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Elements s .. s + len - 1 of x[0 .. width - 1] (width a multiple of kPanelWidth) into
// the packed block (toPacked), or back for x[0 .. count - 1]: four right-hand sides by
// four elements at a time (the four elements land in the four lanes' rows of the panel),
// the rest one by one.
__attribute__((target("avx"))) void packBlock(bool toPacked, int64_t s, int64_t len, double* const* x, int64_t count,
                                              double* packed) {
  const int64_t len4 = len / 4 * 4;
  int64_t r = 0;
  for (; r + 4 <= count; r += 4) {
    double* panel = packed + (r / kPanelWidth) * 4 * kDepth * kPanelWidth + r % kPanelWidth;
    double *x0 = x[r] + s, *x1 = x[r + 1] + s, *x2 = x[r + 2] + s, *x3 = x[r + 3] + s;
    for (int64_t p = 0; p < len4; p += 4) {
      double *d0 = packedAt(panel, p), *d1 = packedAt(panel, p + 1), *d2 = packedAt(panel, p + 2),
             *d3 = packedAt(panel, p + 3);
      if (toPacked) {
        __m256d a0 = _mm256_loadu_pd(x0 + p), a1 = _mm256_loadu_pd(x1 + p), a2 = _mm256_loadu_pd(x2 + p),
                a3 = _mm256_loadu_pd(x3 + p);
        transpose4(a0, a1, a2, a3);
        _mm256_storeu_pd(d0, a0);
        _mm256_storeu_pd(d1, a1);
        _mm256_storeu_pd(d2, a2);
        _mm256_storeu_pd(d3, a3);
      } else {
        __m256d a0 = _mm256_loadu_pd(d0), a1 = _mm256_loadu_pd(d1), a2 = _mm256_loadu_pd(d2), a3 = _mm256_loadu_pd(d3);
        transpose4(a0, a1, a2, a3);
        _mm256_storeu_pd(x0 + p, a0);
        _mm256_storeu_pd(x1 + p, a1);
        _mm256_storeu_pd(x2 + p, a2);
        _mm256_storeu_pd(x3 + p, a3);
      }
    }
    for (int64_t q = 0; q < 4; ++q) {
      double* xr = x[r + q] + s;
      for (int64_t p = len4; p < len; ++p) {
        double* at = packedAt(panel + q, p);
        if (toPacked)
          *at = xr[p];
        else
          xr[p] = *at;
      }
    }
  }
  for (; r < count; ++r) {
    double* xr = x[r] + s;
    double* panel = packed + (r / kPanelWidth) * 4 * kDepth * kPanelWidth + r % kPanelWidth;
    for (int64_t p = 0; p < len; ++p) {
      double* at = packedAt(panel, p);
      if (toPacked)
        *at = xr[p];
      else
        xr[p] = *at;
    }
  }
}

// The four lane sums of rows l, l + ld, .. (R of them, each from the block's first column)
// with the first 4 * depth solved elements of V vectors of a packed panel (from panel, its
// rows kPanelWidth apart): acc[k][u][v] holds lane u of row k with the right-hand sides of
// vector v.
// With Packed, l is a tile of R rows packed by packRows and ld is unused. With Continue,
// the sums in acc are continued over the elements 4 * from .. 4 * depth - 1.
template <int R, bool Packed = false, int V = kPanelWidth / 4, bool Continue = false>
__attribute__((target("avx"), always_inline)) inline void laneSums(const double* l, int64_t ld, const double* panel,
                                                                   int64_t depth, __m256d (*acc)[4][V],
                                                                   int64_t from = 0) {
  for (int u = 0; u < 4; ++u) {
    __m256d c[R][V];
    for (int k = 0; k < R; ++k)
      for (int v = 0; v < V; ++v) c[k][v] = Continue ? acc[k][u][v] : _mm256_setzero_pd();
    const double* pu = panel + u * kDepth * kPanelWidth;
    const double* lu = Packed ? l + u * kDepth * R : l + u;
    // R * V accumulators (at most twelve, as in the 2 x 6 kernel of the dense product), the
    // V vectors of right-hand sides and one broadcast factor element in registers.
    for (int64_t q = from; q < depth; ++q) {
      __m256d y[V];
      for (int v = 0; v < V; ++v) y[v] = details::inRegister(_mm256_load_pd(pu + q * kPanelWidth + 4 * v));
      for (int k = 0; k < R; ++k) {
        const __m256d a = _mm256_broadcast_sd(Packed ? lu + q * R + k : lu + k * ld + 4 * q);
        for (int v = 0; v < V; ++v) c[k][v] = _mm256_add_pd(c[k][v], _mm256_mul_pd(a, y[v]));
      }
    }
    for (int k = 0; k < R; ++k)
      for (int v = 0; v < V; ++v) acc[k][u][v] = c[k][v];
  }
}

// x[i] := 1 * x[i] + (-1) * dot for the right-hand sides x[0 .. kPanelWidth - 1] of a
// panel, as the matrix-vector step of the single-vector solve does, for rows i .. i + R - 1.
template <int R>
__attribute__((target("avx"), always_inline)) inline void reduceTile(const double* l, int64_t ld, const double* panel,
                                                                     double* const* x, int64_t i) {
  constexpr int V = kPanelWidth / 4;
  __m256d acc[R][4][V];
  laneSums<R, true>(l, 0, panel, kDepth, acc);
  for (int k = 0; k < R; ++k)
    for (int v = 0; v < V; ++v) {
      const __m256d d =
          _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(acc[k][0][v], acc[k][1][v]), acc[k][2][v]), acc[k][3][v]);
      double* const* xv = x + 4 * v;
      const __m256d y =
          _mm256_mul_pd(_mm256_set1_pd(1.0), _mm256_set_pd(xv[3][i + k], xv[2][i + k], xv[1][i + k], xv[0][i + k]));
      alignas(32) double t[4];
      _mm256_store_pd(t, _mm256_add_pd(y, _mm256_mul_pd(_mm256_set1_pd(-1.0), d)));
      for (int q = 0; q < 4; ++q) xv[q][i + k] = t[q];
    }
}

// The tiles of rows i0 .. i1 - 1 (columns s .. s + kSolveBlock - 1) as reduceBelow takes
// them, each tile of R rows at rows + (i - i0) * kSolveBlock: element s + u + 4 q of its
// row k at (u * kDepth + q) * R + k, so the kernel reads its factor elements in order.
template <int R>
void packTile(const double* l, int64_t ld, double* tile) {
  for (int u = 0; u < 4; ++u)
    for (int64_t q = 0; q < kDepth; ++q)
      for (int k = 0; k < R; ++k) tile[(u * kDepth + q) * R + k] = l[k * ld + u + 4 * q];
}

void packRows(int64_t i0, int64_t i1, int64_t s, const double* L, int64_t ld, double* rows) {
  int64_t i = i0;
  for (; i + kTileRows <= i1; i += kTileRows) packTile<kTileRows>(L + i * ld + s, ld, rows + (i - i0) * kSolveBlock);
  for (; i + 2 <= i1; i += 2) packTile<2>(L + i * ld + s, ld, rows + (i - i0) * kSolveBlock);
  for (; i < i1; ++i) packTile<1>(L + i * ld + s, ld, rows + (i - i0) * kSolveBlock);
}

// Rows i0 .. i1 - 1 below the full block from column s (packed by packRows) reduced by its
// packed solved part, panel after panel.
__attribute__((target("avx"))) void reduceBelow(int64_t i0, int64_t i1, const double* rows, double* const* x,
                                                int64_t width, const double* packed) {
  for (int64_t p = 0; p < width; p += kPanelWidth) {
    const double* panel = packed + p * 4 * kDepth;
    double* const* xp = x + p;
    int64_t i = i0;
    for (; i + kTileRows <= i1; i += kTileRows) reduceTile<kTileRows>(rows + (i - i0) * kSolveBlock, 0, panel, xp, i);
    for (; i + 2 <= i1; i += 2) reduceTile<2>(rows + (i - i0) * kSolveBlock, 0, panel, xp, i);
    for (; i < i1; ++i) reduceTile<1>(rows + (i - i0) * kSolveBlock, 0, panel, xp, i);
  }
}

// The same on the 512-bit unit, NP panels side by side: the eight right-hand sides of a
// panel's row in one register, each lane's sums of the R rows added into the combination
// of the lanes as the lane ends, ((lane0 + lane1) + lane2) + lane3 as reduceTile adds them,
// so that every element gets the operations of reduceTile in its order.
// Lane u's sums of the R rows of a packed tile with NP panels, from zero.
template <int R, int NP>
__attribute__((target("avx512f"), always_inline)) inline void laneSumsWide(const double* l, const double* panel, int u,
                                                                           __m512d (&c)[R][NP]) {
  constexpr int64_t kPanelStride = 4 * kDepth * kPanelWidth;
  for (int k = 0; k < R; ++k)
    for (int v = 0; v < NP; ++v) c[k][v] = _mm512_setzero_pd();
  const double* pu = panel + u * kDepth * kPanelWidth;
  const double* lu = l + u * kDepth * R;
  for (int64_t q = 0; q < kDepth; ++q) {
    __m512d y[NP];
    for (int v = 0; v < NP; ++v) y[v] = _mm512_load_pd(pu + v * kPanelStride + q * kPanelWidth);
    for (int k = 0; k < R; ++k) {
      const __m512d a = _mm512_set1_pd(lu[q * R + k]);
      for (int v = 0; v < NP; ++v) c[k][v] = _mm512_add_pd(c[k][v], _mm512_mul_pd(a, y[v]));
    }
  }
}

template <int R, int NP>
__attribute__((target("avx512f"), always_inline)) inline void reduceTileWide(const double* l, const double* panel,
                                                                             double* const* x, int64_t i) {
  // R * NP accumulators and as many combined sums, the NP rows of right-hand sides and
  // one broadcast factor element: at most 27 of the 32 registers.
  __m512d d[R][NP], c[R][NP];
  laneSumsWide<R, NP>(l, panel, 0, d);
  for (int u = 1; u < 4; ++u) {
    laneSumsWide<R, NP>(l, panel, u, c);
    for (int k = 0; k < R; ++k)
      for (int v = 0; v < NP; ++v) d[k][v] = _mm512_add_pd(d[k][v], c[k][v]);
  }
  for (int k = 0; k < R; ++k)
    for (int v = 0; v < NP; ++v) {
      double* const* xv = x + v * kPanelWidth;
      const __m512d y =
          _mm512_mul_pd(_mm512_set1_pd(1.0), _mm512_set_pd(xv[7][i + k], xv[6][i + k], xv[5][i + k], xv[4][i + k],
                                                           xv[3][i + k], xv[2][i + k], xv[1][i + k], xv[0][i + k]));
      alignas(64) double t[8];
      _mm512_store_pd(t, _mm512_add_pd(y, _mm512_mul_pd(_mm512_set1_pd(-1.0), d[k][v])));
      for (int q = 0; q < 8; ++q) xv[q][i + k] = t[q];
    }
}

template <int NP>
__attribute__((target("avx512f"), always_inline)) inline void reduceTilesWide(int64_t i0, int64_t i1,
                                                                              const double* rows, const double* panel,
                                                                              double* const* x) {
  int64_t i = i0;
  for (; i + kTileRows <= i1; i += kTileRows) reduceTileWide<kTileRows, NP>(rows + (i - i0) * kSolveBlock, panel, x, i);
  for (; i + 2 <= i1; i += 2) reduceTileWide<2, NP>(rows + (i - i0) * kSolveBlock, panel, x, i);
  for (; i < i1; ++i) reduceTileWide<1, NP>(rows + (i - i0) * kSolveBlock, panel, x, i);
}

// reduceBelow on the 512-bit unit, two panels at a time (packed 64-byte aligned).
__attribute__((target("avx512f"))) void reduceBelowWide(int64_t i0, int64_t i1, const double* rows, double* const* x,
                                                        int64_t width, const double* packed) {
  int64_t p = 0;
  for (; p + 2 * kPanelWidth <= width; p += 2 * kPanelWidth)
    reduceTilesWide<2>(i0, i1, rows, packed + p * 4 * kDepth, x + p);
  if (p < width) reduceTilesWide<1>(i0, i1, rows, packed + p * 4 * kDepth, x + p);
}

// laneSums on the 512-bit unit for one panel, its row of eight right-hand sides in one
// register: acc[k][u] holds lane u of row k.
template <int R, bool Continue = false>
__attribute__((target("avx512f"), always_inline)) inline void laneSumsOfPanel(const double* l, int64_t ld,
                                                                              const double* panel, int64_t depth,
                                                                              __m512d (*acc)[4], int64_t from = 0) {
  for (int u = 0; u < 4; ++u) {
    __m512d c[R];
    for (int k = 0; k < R; ++k) c[k] = Continue ? acc[k][u] : _mm512_setzero_pd();
    const double* pu = panel + u * kDepth * kPanelWidth;
    const double* lu = l + u;
    for (int64_t q = from; q < depth; ++q) {
      const __m512d y = _mm512_load_pd(pu + q * kPanelWidth);
      for (int k = 0; k < R; ++k) c[k] = _mm512_add_pd(c[k], _mm512_mul_pd(_mm512_set1_pd(lu[k * ld + 4 * q]), y));
    }
    for (int k = 0; k < R; ++k) acc[k][u] = c[k];
  }
}

// The two steps of a diagonal block on one vector unit, each element with the same
// operations on both: sums, the lane sums of R rows from their first element (or continued
// from 4 * from), and group, rows i0 .. i0 + g - 1 (a group of four or the block's last
// rows, from l0) solved in place from their lane sums: the lanes combined as ((lane0 +
// lane1) + lane2) + lane3, the group's own earlier products added one by one, x_i :=
// (x_i - dot) / L(i, i). The 4-wide unit holds a panel's row in two registers,
struct NarrowDiagonal {
  static constexpr int V = kPanelWidth / 4;
  static constexpr int kRows = kTileRows;
  using Sums = __m256d[4][V];
  template <int R, bool Continue>
  __attribute__((target("avx"))) static void sums(const double* l, int64_t ld, const double* panel, int64_t depth,
                                                  Sums* acc, int64_t from) {
    laneSums<R, false, V, Continue>(l, ld, panel, depth, acc, from);
  }
  __attribute__((target("avx"))) static void group(const double* l0, int64_t ld, int64_t i0, int64_t g, const Sums* acc,
                                                   double* panel) {
    for (int64_t k = 0; k < g; ++k) {
      const double* li = l0 + k * ld;
      const int64_t i = i0 + k;
      double* xi = packedAt(panel, i);
      for (int v = 0; v < V; ++v) {
        const Sums& a = acc[k];
        __m256d d = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(a[0][v], a[1][v]), a[2][v]), a[3][v]);
        for (int64_t p = i0; p < i; ++p)
          d = _mm256_add_pd(d, _mm256_mul_pd(_mm256_set1_pd(li[p]), _mm256_load_pd(packedAt(panel, p) + 4 * v)));
        _mm256_store_pd(xi + 4 * v, _mm256_div_pd(_mm256_sub_pd(_mm256_load_pd(xi + 4 * v), d), _mm256_set1_pd(li[i])));
      }
    }
  }
};

// the 512-bit unit in one.
struct WideDiagonal {
  static constexpr int kRows = 8;
  using Sums = __m512d[4];
  template <int R, bool Continue>
  __attribute__((target("avx512f"))) static void sums(const double* l, int64_t ld, const double* panel, int64_t depth,
                                                      Sums* acc, int64_t from) {
    laneSumsOfPanel<R, Continue>(l, ld, panel, depth, acc, from);
  }
  __attribute__((target("avx512f"))) static void group(const double* l0, int64_t ld, int64_t i0, int64_t g,
                                                       const Sums* acc, double* panel) {
    for (int64_t k = 0; k < g; ++k) {
      const double* li = l0 + k * ld;
      const int64_t i = i0 + k;
      double* xi = packedAt(panel, i);
      const Sums& a = acc[k];
      __m512d d = _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(a[0], a[1]), a[2]), a[3]);
      for (int64_t p = i0; p < i; ++p)
        d = _mm512_add_pd(d, _mm512_mul_pd(_mm512_set1_pd(li[p]), _mm512_load_pd(packedAt(panel, p))));
      _mm512_store_pd(xi, _mm512_div_pd(_mm512_sub_pd(_mm512_load_pd(xi), d), _mm512_set1_pd(li[i])));
    }
  }
};

// The diagonal block of len rows from row s for one packed panel, in place: row i (from
// the block's start) becomes (x_i - dot) / L(i, i), dot the four-lane dot product of its
// first i elements with the solved ones. Sub-block by sub-block: the lane sums of its rows
// over the columns before it as one product, then inside the sub-block group of four rows
// after group, the group's lane sums continued over the sub-block's columns before it as
// one product (t and i0 are multiples of four), and the group's rows solved.
template <class Unit>
void solveDiagonalPanel(int64_t s, int64_t len, const double* L, int64_t ld, double* panel) {
  typename Unit::Sums acc[kSubBlock];
  for (int64_t t = 0; t < len; t += kSubBlock) {
    const int64_t rows = std::min(kSubBlock, len - t);
    const double* lt = L + (s + t) * ld + s;
    int64_t k = 0;
    for (; k + Unit::kRows <= rows; k += Unit::kRows)
      Unit::template sums<Unit::kRows, false>(lt + k * ld, ld, panel, t / 4, acc + k, 0);
    for (; k + 2 <= rows; k += 2) Unit::template sums<2, false>(lt + k * ld, ld, panel, t / 4, acc + k, 0);
    for (; k < rows; ++k) Unit::template sums<1, false>(lt + k * ld, ld, panel, t / 4, acc + k, 0);
    for (int64_t i0 = t; i0 < t + rows; i0 += 4) {
      const int64_t g = std::min<int64_t>(4, t + rows - i0);
      const double* l0 = L + (s + i0) * ld + s;
      typename Unit::Sums* a = acc + (i0 - t);
      if (g == 4 && i0 > t) {
        Unit::template sums<4, true>(l0, ld, panel, i0 / 4, a, t / 4);
      } else if (i0 > t) {
        int64_t r = 0;
        for (; r + 2 <= g; r += 2) Unit::template sums<2, true>(l0 + r * ld, ld, panel, i0 / 4, a + r, t / 4);
        for (; r < g; ++r) Unit::template sums<1, true>(l0 + r * ld, ld, panel, i0 / 4, a + r, t / 4);
      }
      Unit::group(l0, ld, i0, g, a, panel);
    }
  }
}

// Solves x L' = b, that is L x' = b' by forward substitution, for the right-hand sides
// x[0 .. width - 1] (count of them real, the rest scratch rows padding the last panel).
// Blocks of 256 rows: the block's elements packed, its diagonal block solved in place, the
// rows below it reduced by the packed solved part kPanelRows rows of the factor at a time
// for every right-hand side, and the solved part copied back. Each element sees the same
// operations in the same order as in details::cblas_dtrsv: the products of the earlier
// blocks in block order, then its own row of the diagonal block. The rows below the
// blocks come from allRows (packed by packAllRows) when given, else packed into rows;
// wide takes the 512-bit unit for the diagonal blocks and the rows below them.
__attribute__((target("avx"))) void solveLowerBlock(int64_t n, const double* L, int64_t ld, double* const* x,
                                                    int64_t count, int64_t width, double* packed, double* rows,
                                                    const double* allRows, bool wide) {
  for (int64_t s = 0; s < n; s += kSolveBlock) {
    const int64_t e = std::min(n, s + kSolveBlock);
    packBlock(true, s, e - s, x, width, packed);
    for (int64_t p = 0; p < width; p += kPanelWidth) {
      if (wide)
        solveDiagonalPanel<WideDiagonal>(s, e - s, L, ld, packed + p * 4 * kDepth);
      else
        solveDiagonalPanel<NarrowDiagonal>(s, e - s, L, ld, packed + p * 4 * kDepth);
    }
    // Only the last block may be shorter than kSolveBlock, and no rows lie below it.
    for (int64_t i0 = e; i0 < n; i0 += kPanelRows) {
      const int64_t i1 = std::min(n, i0 + kPanelRows);
      const double* piece = rows;
      if (allRows)
        piece = allRows + (i0 - e) * kSolveBlock;
      else
        packRows(i0, i1, s, L, ld, rows);
      if (wide)
        reduceBelowWide(i0, i1, piece, x, width, packed);
      else
        reduceBelow(i0, i1, piece, x, width, packed);
    }
    if (allRows) allRows += (n - e) * kSolveBlock;
    packBlock(false, s, e - s, x, count, packed);
  }
}

// Elements of the rows below all diagonal blocks, packed block after block as
// solveLowerBlock reads them.
int64_t packedRowsSize(int64_t n) {
  int64_t size = 0;
  for (int64_t e = kSolveBlock; e < n; e += kSolveBlock) size += (n - e) * kSolveBlock;
  return size;
}

void packAllRows(int64_t n, const double* L, int64_t ld, double* all) {
  for (int64_t s = 0; s < n; s += kSolveBlock) {
    const int64_t e = std::min(n, s + kSolveBlock);
    for (int64_t i0 = e; i0 < n; i0 += kPanelRows)
      packRows(i0, std::min(n, i0 + kPanelRows), s, L, ld, all + (i0 - e) * kSolveBlock);
    all += (n - e) * kSolveBlock;
  }
}

// Rows b .. e - 1 of B solved against the lower factor as right-hand sides (B := B L'^-1)
// in blocks of kRhsBlock, on the 512-bit unit when wide. The diagonal has passed the singularity test.
void solveRowsAgainstLower(const Matrix& L, Matrix& B, int64_t b, int64_t e, const double* allRows, bool wide) {
  const int64_t n = L.rows;
  const int64_t widest = (std::min(e - b, kRhsBlock) + kPanelWidth - 1) / kPanelWidth * kPanelWidth;
  // The packed block (64-byte aligned) and one scratch row for the lanes of a last panel
  // without a right-hand side, kept by the thread (a fresh block this large would be mapped
  // and unmapped by the allocator at every call, serialising the workers).
  thread_local std::vector<double> storage;
  const std::size_t size = static_cast<std::size_t>(kSolveBlock * widest + n + kPanelRows * kSolveBlock + 8);
  if (storage.size() < size) storage.resize(size);
  double* packed = storage.data() + (8 - (reinterpret_cast<std::uintptr_t>(storage.data()) / sizeof(double)) % 8) % 8;
  double* spare = packed + kSolveBlock * widest;
  double* rows = spare + n;
  double* x[kRhsBlock];
  for (int64_t r0 = b; r0 < e; r0 += kRhsBlock) {
    const int64_t count = std::min(e - r0, kRhsBlock);
    const int64_t width = (count + kPanelWidth - 1) / kPanelWidth * kPanelWidth;
    for (int64_t q = 0; q < width; ++q) x[q] = q < count ? B.rowPtr(r0 + q) : spare;
    if (width > count) std::fill(spare, spare + n, 0.0);
    solveLowerBlock(n, L.data, L.ld, x, count, width, packed, rows, allRows, wide);
  }
}

// The 512-bit path where the unit is there.
bool wideRowSolves() {
  static const bool wide = details::avx512Supported();
  return wide;
}

bool diagonalIsRegular(const Matrix& L) {
  for (int64_t i = 0; i < L.rows; ++i)
    if (std::fabs(L(i, i)) < 2.2250738585072014e-308) return false;
  return true;
}

// Whether rows against the lower factor (not transposed) go through the batched forward
// substitution: the vector unit has four lanes and the matrix-vector step takes a block
// in one piece.
bool batchedRowSolves() {
  const int64_t l1 = details::l1CacheSize();
  return details::avxSupported() && 8 * std::max<int64_t>(1, (std::max<int64_t>(l1 - 128, 0) / 64) / 2) >= kSolveBlock;
}

// Rows b .. e - 1 of B against L one by one (the solve of one vector each).
void solveRowsOneByOne(const Matrix& L, Matrix& B, int64_t b, int64_t e, CBLAS_TRANSPOSE t, bool left) {
  for (int64_t r = b; r < e; ++r) {
    double* x = left ? B.data + r : B.rowPtr(r);
    const int64_t inc = left ? B.ld : 1;
    if (!details::cblas_dtrsv(CblasRowMajor, CblasLower, t, CblasNonUnit, L.rows, L.data, L.ld, x, inc))
      QV_THROW(SingularMatrix());
  }
}

constexpr int64_t kMostPackedRows = int64_t(1) << 22;

}  // namespace

namespace details {

namespace {

// Right-hand sides solved side by side, one per lane; the rows of a diagonal block as in
// the solve of one vector.
constexpr int64_t kLanes = 8;
constexpr int64_t kTransposedBlock = 256;

// A' x = b for the kLanes right-hand sides of T (element i of lane q at T[i * kLanes +
// q]), A lower or upper triangular, each lane with the operations of the one-vector solve
// in its order. Lower: blocks of 256 rows from the last, inside a block x_i := x_i / A_ii
// from its last row, then x_j := x_j + (-x_i) A_ij for the rows j of the block above i
// unless -x_i is zero; the rows above the block then lose the sums over the block's rows
// i, from zero in increasing i, of x_i A_ij for the x_i that are not zero, as
// y := (-1) sum + 1 y. Upper: the same from the first block and the first row of a block,
// the rows below. A unit diagonal skips the division.
// The two steps of one block: the rows s .. e - 1 of the block itself,
__attribute__((always_inline)) inline void transposedDiagonal(int64_t s, int64_t e, const double* L, int64_t ld,
                                                              double* T, bool upper, bool unit) {
  for (int64_t k = 0; k < e - s; ++k) {
    const int64_t i = upper ? s + k : e - 1 - k;
    const double* li = L + i * ld;
    double* ti = T + i * kLanes;
    double f[kLanes];
    for (int64_t q = 0; q < kLanes; ++q) {
      if (!unit) ti[q] = ti[q] / li[i];
      f[q] = -ti[q];
    }
    for (int64_t j = upper ? i + 1 : s; j < (upper ? e : i); ++j) {
      double* tj = T + j * kLanes;
      const double l = li[j];
      for (int64_t q = 0; q < kLanes; ++q) tj[q] = f[q] != 0.0 ? tj[q] + f[q] * l : tj[q];
    }
  }
}

// and the rows j0 .. j1 - 1 above (lower) or below (upper) it (sums: scratch of j1 - j0 rows). Each row's sum adds
// the block's rows in increasing order whatever the range, so ranges of any width give the
// same bits; narrow ranges keep their piece of the factor in the cache for several groups
// of right-hand sides.
__attribute__((always_inline)) inline void transposedPanel(int64_t s, int64_t e, int64_t j0, int64_t j1,
                                                           const double* L, int64_t ld, double* T, double* sums) {
  std::fill(sums, sums + (j1 - j0) * kLanes, 0.0);
  // Four of the block's rows per pass over the sums, added one after another.
  int64_t i = s;
  for (; i + 4 <= e; i += 4) {
    const double *l0 = L + i * ld, *l1 = l0 + ld, *l2 = l1 + ld, *l3 = l2 + ld;
    const double *t0 = T + i * kLanes, *t1 = t0 + kLanes, *t2 = t1 + kLanes, *t3 = t2 + kLanes;
    for (int64_t j = j0; j < j1; ++j) {
      double* aj = sums + (j - j0) * kLanes;
      for (int64_t q = 0; q < kLanes; ++q) {
        double a = aj[q];
        a = t0[q] != 0.0 ? a + t0[q] * l0[j] : a;
        a = t1[q] != 0.0 ? a + t1[q] * l1[j] : a;
        a = t2[q] != 0.0 ? a + t2[q] * l2[j] : a;
        aj[q] = t3[q] != 0.0 ? a + t3[q] * l3[j] : a;
      }
    }
  }
  for (; i < e; ++i) {
    const double* li = L + i * ld;
    const double* ti = T + i * kLanes;
    for (int64_t j = j0; j < j1; ++j) {
      double* aj = sums + (j - j0) * kLanes;
      const double l = li[j];
      for (int64_t q = 0; q < kLanes; ++q) aj[q] = ti[q] != 0.0 ? aj[q] + ti[q] * l : aj[q];
    }
  }
  for (int64_t j = 0; j < (j1 - j0) * kLanes; ++j) T[j0 * kLanes + j] = -1.0 * sums[j] + 1.0 * T[j0 * kLanes + j];
}

// The two steps on the 4-wide unit with its integer instructions (without them the compiler
// turns the blends into branches), eight lanes in two registers: an update applied in the
// lanes whose factor is not zero (a NaN is not zero), the same operations in every lane.
// The lanes of t that are not zero.
__attribute__((target("avx2"), always_inline)) inline __m256d liveOf(__m256d t) {
  return _mm256_cmp_pd(t, _mm256_setzero_pd(), _CMP_NEQ_UQ);
}

// a := a + t l in the lanes of live, two registers of lanes.
__attribute__((target("avx2"), always_inline)) inline void maskedAdd(__m256d& a0, __m256d& a1, __m256d t0, __m256d t1,
                                                                     __m256d live0, __m256d live1, __m256d l) {
  a0 = _mm256_blendv_pd(a0, _mm256_add_pd(a0, _mm256_mul_pd(t0, l)), live0);
  a1 = _mm256_blendv_pd(a1, _mm256_add_pd(a1, _mm256_mul_pd(t1, l)), live1);
}

__attribute__((target("avx2"))) void transposedDiagonalAvx(int64_t s, int64_t e, const double* L, int64_t ld, double* T,
                                                           bool upper, bool unit) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  for (int64_t k = 0; k < e - s; ++k) {
    const int64_t i = upper ? s + k : e - 1 - k;
    const double* li = L + i * ld;
    double* ti = T + i * kLanes;
    __m256d x0 = _mm256_loadu_pd(ti), x1 = _mm256_loadu_pd(ti + 4);
    if (!unit) {
      const __m256d d = _mm256_set1_pd(li[i]);
      x0 = _mm256_div_pd(x0, d);
      x1 = _mm256_div_pd(x1, d);
      _mm256_storeu_pd(ti, x0);
      _mm256_storeu_pd(ti + 4, x1);
    }
    const __m256d f0 = _mm256_xor_pd(x0, sign), f1 = _mm256_xor_pd(x1, sign);
    const __m256d live0 = liveOf(f0), live1 = liveOf(f1);
    for (int64_t j = upper ? i + 1 : s; j < (upper ? e : i); ++j) {
      double* tj = T + j * kLanes;
      __m256d a0 = _mm256_loadu_pd(tj), a1 = _mm256_loadu_pd(tj + 4);
      maskedAdd(a0, a1, f0, f1, live0, live1, _mm256_set1_pd(li[j]));
      _mm256_storeu_pd(tj, a0);
      _mm256_storeu_pd(tj + 4, a1);
    }
  }
}

// Half h of the lanes of row i.
__attribute__((target("avx2"), always_inline)) inline __m256d lanesOf(const double* T, int64_t i, int h) {
  return _mm256_loadu_pd(T + i * kLanes + 4 * h);
}

__attribute__((target("avx2"))) void transposedPanelAvx(int64_t s, int64_t e, int64_t j0, int64_t j1, const double* L,
                                                        int64_t ld, double* T, double* sums) {
  std::fill(sums, sums + (j1 - j0) * kLanes, 0.0);
  int64_t i = s;
  for (; i + 4 <= e; i += 4) {
    const double *l0 = L + i * ld, *l1 = l0 + ld, *l2 = l1 + ld, *l3 = l2 + ld;
    const __m256d t00 = lanesOf(T, i, 0), t01 = lanesOf(T, i, 1), t10 = lanesOf(T, i + 1, 0),
                  t11 = lanesOf(T, i + 1, 1);
    const __m256d t20 = lanesOf(T, i + 2, 0), t21 = lanesOf(T, i + 2, 1), t30 = lanesOf(T, i + 3, 0),
                  t31 = lanesOf(T, i + 3, 1);
    const __m256d m00 = liveOf(t00), m01 = liveOf(t01), m10 = liveOf(t10), m11 = liveOf(t11);
    const __m256d m20 = liveOf(t20), m21 = liveOf(t21), m30 = liveOf(t30), m31 = liveOf(t31);
    for (int64_t j = j0; j < j1; ++j) {
      double* aj = sums + (j - j0) * kLanes;
      __m256d a0 = _mm256_loadu_pd(aj), a1 = _mm256_loadu_pd(aj + 4);
      maskedAdd(a0, a1, t00, t01, m00, m01, _mm256_set1_pd(l0[j]));
      maskedAdd(a0, a1, t10, t11, m10, m11, _mm256_set1_pd(l1[j]));
      maskedAdd(a0, a1, t20, t21, m20, m21, _mm256_set1_pd(l2[j]));
      maskedAdd(a0, a1, t30, t31, m30, m31, _mm256_set1_pd(l3[j]));
      _mm256_storeu_pd(aj, a0);
      _mm256_storeu_pd(aj + 4, a1);
    }
  }
  for (; i < e; ++i) {
    const double* li = L + i * ld;
    const __m256d t0 = lanesOf(T, i, 0), t1 = lanesOf(T, i, 1), m0 = liveOf(t0), m1 = liveOf(t1);
    for (int64_t j = j0; j < j1; ++j) {
      double* aj = sums + (j - j0) * kLanes;
      __m256d a0 = _mm256_loadu_pd(aj), a1 = _mm256_loadu_pd(aj + 4);
      maskedAdd(a0, a1, t0, t1, m0, m1, _mm256_set1_pd(li[j]));
      _mm256_storeu_pd(aj, a0);
      _mm256_storeu_pd(aj + 4, a1);
    }
  }
  const __m256d minusOne = _mm256_set1_pd(-1.0), one = _mm256_set1_pd(1.0);
  for (int64_t j = 0; j < (j1 - j0) * kLanes; j += 4) {
    double* tj = T + j0 * kLanes + j;
    const __m256d y = _mm256_mul_pd(one, _mm256_loadu_pd(tj));
    _mm256_storeu_pd(tj, _mm256_add_pd(_mm256_mul_pd(minusOne, _mm256_loadu_pd(sums + j)), y));
  }
}

// Columns of the factor per range of transposedPanel: a 256 x 64 piece (128 KB) stays in
// the second-level cache while every group of right-hand sides uses it.
constexpr int64_t kPanelColumns = 64;

// The groups of eight right-hand sides of T (group g at T + g * n * kLanes) solved block by
// block, every group through each block before the next block.
template <class Diagonal, class Panel>
void solveTransposedGroupsOf(int64_t n, int64_t groups, const double* L, int64_t ld, double* T, double* sums,
                             bool upper, bool unit, Diagonal diagonal, Panel panel) {
  const int64_t blocks = (n + kTransposedBlock - 1) / kTransposedBlock;
  for (int64_t b = 0; b < blocks; ++b) {
    const int64_t s = (upper ? b : blocks - 1 - b) * kTransposedBlock, e = std::min(n, s + kTransposedBlock);
    for (int64_t g = 0; g < groups; ++g) diagonal(s, e, L, ld, T + g * n * kLanes, upper, unit);
    const int64_t c0 = upper ? e : 0, c1 = upper ? n : s;
    for (int64_t j0 = c0; j0 < c1; j0 += kPanelColumns)
      for (int64_t g = 0; g < groups; ++g)
        panel(s, e, j0, std::min(c1, j0 + kPanelColumns), L, ld, T + g * n * kLanes, sums);
  }
}

// Every lane's operations are written out one by one, so the vector width of the unit
// leaves the bits unchanged.
void transposedDiagonalPlain(int64_t s, int64_t e, const double* L, int64_t ld, double* T, bool upper, bool unit) {
  transposedDiagonal(s, e, L, ld, T, upper, unit);
}
void transposedPanelPlain(int64_t s, int64_t e, int64_t j0, int64_t j1, const double* L, int64_t ld, double* T,
                          double* sums) {
  transposedPanel(s, e, j0, j1, L, ld, T, sums);
}

// a + t l in the lanes where t is not zero (a NaN is not zero), a in the others.
__attribute__((target("avx512f,avx512vl"), always_inline)) inline __m512d maskedUpdate(__m512d a, __m512d t, double l) {
  const __mmask8 live = _mm512_cmp_pd_mask(t, _mm512_setzero_pd(), _CMP_NEQ_UQ);
  return _mm512_mask_add_pd(a, live, a, _mm512_mul_pd(t, _mm512_set1_pd(l)));
}

// The same operations on the 512-bit unit, the eight lanes in one register: an update
// masked to the lanes whose factor is not zero (a NaN is not zero).
__attribute__((target("avx512f,avx512vl"))) void solveTransposedLanesWide(int64_t n, const double* L, int64_t ld,
                                                                          double* T, double* sums) {
  static_assert(kLanes == 8, "the lanes fill one 512-bit register");
  const __m512d zero = _mm512_setzero_pd();
  const __m512i signBit = _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ULL));
  const auto update = maskedUpdate;
  for (int64_t s = (n - 1) - (n - 1) % kTransposedBlock; s >= 0; s -= kTransposedBlock) {
    const int64_t e = std::min(n, s + kTransposedBlock);
    for (int64_t i = e - 1; i >= s; --i) {
      const double* li = L + i * ld;
      const __m512d ti = _mm512_div_pd(_mm512_load_pd(T + i * kLanes), _mm512_set1_pd(li[i]));
      _mm512_store_pd(T + i * kLanes, ti);
      const __m512d f = _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(ti), signBit));
      for (int64_t j = s; j < i; ++j) _mm512_store_pd(T + j * kLanes, update(_mm512_load_pd(T + j * kLanes), f, li[j]));
    }
    if (s == 0) break;
    for (int64_t j = 0; j < s; ++j) _mm512_store_pd(sums + j * kLanes, zero);
    int64_t i = s;
    for (; i + 4 <= e; i += 4) {
      const double *l0 = L + i * ld, *l1 = l0 + ld, *l2 = l1 + ld, *l3 = l2 + ld;
      const __m512d t0 = _mm512_load_pd(T + i * kLanes), t1 = _mm512_load_pd(T + (i + 1) * kLanes);
      const __m512d t2 = _mm512_load_pd(T + (i + 2) * kLanes), t3 = _mm512_load_pd(T + (i + 3) * kLanes);
      for (int64_t j = 0; j < s; ++j) {
        __m512d a = _mm512_load_pd(sums + j * kLanes);
        a = update(a, t0, l0[j]);
        a = update(a, t1, l1[j]);
        a = update(a, t2, l2[j]);
        _mm512_store_pd(sums + j * kLanes, update(a, t3, l3[j]));
      }
    }
    for (; i < e; ++i) {
      const double* li = L + i * ld;
      const __m512d ti = _mm512_load_pd(T + i * kLanes);
      for (int64_t j = 0; j < s; ++j)
        _mm512_store_pd(sums + j * kLanes, update(_mm512_load_pd(sums + j * kLanes), ti, li[j]));
    }
    const __m512d minusOne = _mm512_set1_pd(-1.0), one = _mm512_set1_pd(1.0);
    for (int64_t j = 0; j < s; ++j) {
      const __m512d y = _mm512_mul_pd(one, _mm512_load_pd(T + j * kLanes));
      _mm512_store_pd(T + j * kLanes, _mm512_add_pd(_mm512_mul_pd(minusOne, _mm512_load_pd(sums + j * kLanes)), y));
    }
  }
}

}  // namespace

void solveTransposedRows(const Matrix& L, Matrix& rows) {
  static const bool wide = avx512Supported();
  solveTransposedRows(L, rows, wide);
}

namespace {

// The rows of rows solved as right-hand sides of A' x = b, groups of eight side by side.
void solveTransposedLanesRows(const Matrix& A, Matrix& rows, bool upper, bool unit, bool wide) {
  const int64_t n = A.rows;
  if (A.cols != n) QV_THROW(NonSquareMatrix());
  if (rows.cols != n) QV_THROW(UnconformedDimensions());
  if (n == 0 || rows.rows == 0) return;
  bool regular = true;
  if (!unit)
    for (int64_t i = 0; i < n; ++i) regular = regular && std::fabs(A(i, i)) >= 2.2250738585072014e-308;
  if (!regular) QV_THROW(SingularMatrix());
  static const bool avx2 = avxSupported() && __builtin_cpu_supports("avx2");
  // The 512-bit form (lower, stored diagonal) takes one group of eight at a time; otherwise
  // all groups go together.
  wide = wide && !upper && !unit;
  const int64_t groups = wide ? 1 : (rows.rows + kLanes - 1) / kLanes;
  // 64-byte aligned lanes for the 512-bit unit.
  std::vector<double> storage(static_cast<std::size_t>(groups * n * kLanes + std::max(n, kPanelColumns) * kLanes + 8));
  double* T = storage.data() + (8 - (reinterpret_cast<std::uintptr_t>(storage.data()) / sizeof(double)) % 8) % 8;
  double* sums = T + groups * n * kLanes;
  for (int64_t r0 = 0; r0 < rows.rows; r0 += groups * kLanes) {
    const int64_t count = std::min(groups * kLanes, rows.rows - r0);
    // Lanes without a right-hand side solve zeros.
    for (int64_t g = 0; g < groups; ++g)
      for (int64_t i = 0; i < n; ++i)
        for (int64_t q = 0; q < kLanes; ++q)
          T[(g * n + i) * kLanes + q] = g * kLanes + q < count ? rows(r0 + g * kLanes + q, i) : 0.0;
    if (wide)
      solveTransposedLanesWide(n, A.data, A.ld, T, sums);
    else if (avx2)
      solveTransposedGroupsOf(n, groups, A.data, A.ld, T, sums, upper, unit, transposedDiagonalAvx, transposedPanelAvx);
    else
      solveTransposedGroupsOf(n, groups, A.data, A.ld, T, sums, upper, unit, transposedDiagonalPlain,
                              transposedPanelPlain);
    for (int64_t g = 0; g < groups; ++g)
      for (int64_t q = 0; q < kLanes && g * kLanes + q < count; ++q)
        for (int64_t i = 0; i < n; ++i) rows(r0 + g * kLanes + q, i) = T[(g * n + i) * kLanes + q];
  }
}

}  // namespace

void solveTransposedRows(const Matrix& L, Matrix& rows, bool wide) {
  solveTransposedLanesRows(L, rows, false, false, wide);
}

void solveTransposedTriangleRows(const Matrix& A, Matrix& rows, bool upper, bool unit) {
  solveTransposedLanesRows(A, rows, upper, unit, false);
}

void solveLowerRows(const Matrix& L, Matrix& rows, bool wide) {
  solveRowsAgainstLower(L, rows, 0, rows.rows, nullptr, wide);
}

}  // namespace details

void cblas_dtrsm_l(bool transL, bool left, const Matrix& L, Matrix& B) {
  if (L.rows != L.cols) QV_THROW(NonSquareMatrix());
  if (left ? L.rows != B.rows : L.rows != B.cols) QV_THROW(UnconformedDimensions());
  const int64_t n = L.rows;
  const int64_t count = left ? B.cols : B.rows;
  if (count == 0 || n == 0) return;
  const CBLAS_TRANSPOSE t = transL == left ? CblasTrans : CblasNoTrans;
  const bool batched = !left && t == CblasNoTrans && batchedRowSolves();
  // Rows of B against L transposed: eight rows side by side in one pass over the factor.
  const bool transposedRows = !left && t == CblasTrans;
  if ((batched || transposedRows) && !diagonalIsRegular(L)) QV_THROW(SingularMatrix());
  details::parallelFor(
      count,
      [&](int64_t b, int64_t e) {
        if (batched) {
          solveRowsAgainstLower(L, B, b, e, nullptr, wideRowSolves());
          return;
        }
        if (transposedRows) {
          Matrix rows(e - b, n, B.rowPtr(b), B.ld);
          details::solveTransposedRows(L, rows);
          return;
        }
        solveRowsOneByOne(L, B, b, e, t, left);
      },
      details::planStatic(count, n * n));
}

LowerRowSolves::LowerRowSolves(const Matrix& L) : L_(&L) {
  if (L.rows != L.cols || L.rows == 0) return;
  batched_ = batchedRowSolves();
  if (!batched_) return;
  regular_ = diagonalIsRegular(L);
  const int64_t size = packedRowsSize(L.rows);
  if (!regular_ || size == 0 || size > kMostPackedRows) return;
  packed_.resize(static_cast<std::size_t>(size));
  packAllRows(L.rows, L.data, L.ld, packed_.data());
}

void LowerRowSolves::solve(Matrix& B, bool parallel) const {
  const Matrix& L = *L_;
  if (L.rows != L.cols) QV_THROW(NonSquareMatrix());
  if (L.rows != B.cols) QV_THROW(UnconformedDimensions());
  const int64_t n = L.rows, count = B.rows;
  if (count == 0 || n == 0) return;
  if (batched_ && !regular_) QV_THROW(SingularMatrix());
  const double* allRows = packed_.empty() ? nullptr : packed_.data();
  const auto body = [&](int64_t b, int64_t e) {
    if (batched_)
      solveRowsAgainstLower(L, B, b, e, allRows, wideRowSolves());
    else
      solveRowsOneByOne(L, B, b, e, CblasNoTrans, false);
  };
  if (parallel)
    details::parallelFor(count, body, details::planStatic(count, n * n));
  else
    body(0, count);
}

namespace {

constexpr int64_t kFactorGroup = 4;

// Rows j = i1 .. m - 1 of the lower block receive the updates of the count scaled columns
// before i1 (contiguous copies col[q]) over their columns k = i1 .. j:
// A(j, k) += t * A(k, i) with t = -A(j, i), column after column, skipping t = 0.
__attribute__((always_inline)) inline void updateTrailingRows(int64_t m, double* a, int64_t ld, int64_t count,
                                                              int64_t i1, double* const* col) {
  for (int64_t j = i1; j < m; ++j) {
    double* rj = a + j * ld;
    double t[kFactorGroup];
    int64_t active = 0;
    for (int64_t q = 0; q < count; ++q) {
      t[q] = -col[q][j];
      active += t[q] != 0.0;
    }
    if (active == kFactorGroup) {
      const double *c0 = col[0], *c1 = col[1], *c2 = col[2], *c3 = col[3];
      for (int64_t k = i1; k <= j; ++k) rj[k] = (((rj[k] + t[0] * c0[k]) + t[1] * c1[k]) + t[2] * c2[k]) + t[3] * c3[k];
      continue;
    }
    for (int64_t q = 0; q < count; ++q) {
      const double f = t[q];
      if (f == 0.0) continue;
      const double* c = col[q];
      for (int64_t k = i1; k <= j; ++k) rj[k] = rj[k] + f * c[k];
    }
  }
}

// The same loops compiled for the 512-bit unit: each element's operations are written out
// one by one, so the vector width leaves the bits unchanged.
__attribute__((target("avx512f,avx512vl"))) void updateTrailingWide(int64_t m, double* a, int64_t ld, int64_t count,
                                                                    int64_t i1, double* const* col) {
  updateTrailingRows(m, a, ld, count, i1, col);
}

void updateTrailing(int64_t m, double* a, int64_t ld, int64_t count, int64_t i1, double* const* col) {
  if (details::avx512Supported())
    updateTrailingWide(m, a, ld, count, i1, col);
  else
    updateTrailingRows(m, a, ld, count, i1, col);
}

// Outer-product Cholesky of an m x m lower block with row stride ld. Columns are taken in
// groups of four: inside a group column after column (pivot, scaling, the updates of the
// group's later columns), then the rest of the trailing triangle receives the group's
// four updates in one pass, from contiguous copies of the scaled columns. Every element
// sees the same operations in the same order as in a column-by-column sweep; a failing
// pivot first applies the pending updates of the columns before it.
bool factorInPlace(int64_t m, double* a, int64_t ld) {
  std::vector<double> columns(static_cast<std::size_t>(kFactorGroup * m));
  double* col[kFactorGroup];
  for (int64_t q = 0; q < kFactorGroup; ++q) col[q] = columns.data() + q * m;
  for (int64_t i0 = 0; i0 < m; i0 += kFactorGroup) {
    const int64_t i1 = std::min(m, i0 + kFactorGroup);
    for (int64_t i = i0; i < i1; ++i) {
      const double p = a[i * ld + i];
      // A NaN pivot fails as well: this routine doubles as the positive-definiteness test.
      if (!(p > 0.0)) {
        updateTrailing(m, a, ld, i - i0, i1, col);
        return false;
      }
      const double c = std::sqrt(p);
      a[i * ld + i] = c;
      double* ci = col[i - i0];
      for (int64_t j = i + 1; j < m; ++j) {
        double& x = a[j * ld + i];
        x = x / c;
        ci[j] = x;
      }
      for (int64_t j = i + 1; j < m; ++j) {
        const double t = -ci[j];
        if (t == 0.0) continue;
        double* rj = a + j * ld;
        for (int64_t k = i + 1; k <= std::min(j, i1 - 1); ++k) rj[k] = rj[k] + t * ci[k];
      }
    }
    updateTrailing(m, a, ld, i1 - i0, i1, col);
  }
  return true;
}

// factorInPlace on a copy of the block's lower triangle with a short row stride (the rows
// of a wide matrix would share a few cache sets), copied back afterwards, also when a
// pivot fails.
bool factorBlock(int64_t m, double* a, int64_t ld) {
  const int64_t w = m % 16 == 0 ? m + 4 : m;
  std::vector<double> copy(static_cast<std::size_t>(m * w));
  for (int64_t j = 0; j < m; ++j) std::copy(a + j * ld, a + j * ld + j + 1, copy.data() + j * w);
  const bool ok = factorInPlace(m, copy.data(), w);
  for (int64_t j = 0; j < m; ++j) std::copy(copy.data() + j * w, copy.data() + j * w + j + 1, a + j * ld);
  return ok;
}

// The rows below a factored diagonal block solved against it on the 512-bit unit, with
// the bits of details::cblas_dtrsv for each row: element i of a row is (x_i - d) / L(i, i),
// d the four-lane dot product of row i of the block with the row's solved elements
// before i (lane u adds the products of the columns u, u + 4, .. below 4 * floor(i / 4)
// from zero in increasing order, the lanes combined as ((lane0 + lane1) + lane2) + lane3,
// then the products of the row's own group of four added one by one). Rows are solved
// kPanelRhs at a time, side by side in the vector lanes; the lane sums of the block's
// rows 4g .. 4g + 3 run as a product of depth g over the groups already solved, so the
// only step after step is the last three products and the division of each row.
constexpr int64_t kPanelRhs = 16;
// Blocks up to this edge (the buffer of a batch of right-hand sides stays on the stack).
constexpr int64_t kPanelFactorMax = 256;

// The diagonal block's rows in group order for the lane sums: group g (rows 4g .. 4g + 3)
// from 8 g (g - 1) on, element 4q + u of its row k at (4q + u) * 4 + k, so that one depth
// step reads sixteen consecutive values.
int64_t packedFactorSize(int64_t n) { return 8 * (n / 4) * (n / 4 - 1) + 16; }

void packPanelFactor(int64_t n, const double* L, int64_t ld, double* packed) {
  for (int64_t g = 0; g < n / 4; ++g) {
    double* pg = packed + 8 * g * (g - 1);
    for (int64_t j = 0; j < 4 * g; ++j)
      for (int64_t k = 0; k < 4; ++k) pg[j * 4 + k] = L[(4 * g + k) * ld + j];
  }
}

// The panel solve applies when the block's edge is a multiple of four and the 512-bit
// unit is there.
bool panelSolveApplies(int64_t n) {
  static const bool wide = details::avx512Supported();
  return wide && n % 4 == 0 && n <= kPanelFactorMax;
}

// Rows x[0 .. count - 1] (count <= kPanelRhs, elements 0 .. n - 1) into the batch P
// (element p of right-hand side r at p * kPanelRhs + r; missing ones zero) or back.
__attribute__((target("avx"))) void packPanelRows(bool toPanel, int64_t n, double* const* x, int64_t count,
                                                  double* P) {
  int64_t r = 0;
  for (; r + 4 <= count; r += 4)
    for (int64_t p = 0; p < n; p += 4) {
      double* d = P + p * kPanelRhs + r;
      if (toPanel) {
        __m256d a0 = _mm256_loadu_pd(x[r] + p), a1 = _mm256_loadu_pd(x[r + 1] + p),
                a2 = _mm256_loadu_pd(x[r + 2] + p), a3 = _mm256_loadu_pd(x[r + 3] + p);
        transpose4(a0, a1, a2, a3);
        _mm256_storeu_pd(d, a0);
        _mm256_storeu_pd(d + kPanelRhs, a1);
        _mm256_storeu_pd(d + 2 * kPanelRhs, a2);
        _mm256_storeu_pd(d + 3 * kPanelRhs, a3);
      } else {
        __m256d a0 = _mm256_loadu_pd(d), a1 = _mm256_loadu_pd(d + kPanelRhs), a2 = _mm256_loadu_pd(d + 2 * kPanelRhs),
                a3 = _mm256_loadu_pd(d + 3 * kPanelRhs);
        transpose4(a0, a1, a2, a3);
        _mm256_storeu_pd(x[r] + p, a0);
        _mm256_storeu_pd(x[r + 1] + p, a1);
        _mm256_storeu_pd(x[r + 2] + p, a2);
        _mm256_storeu_pd(x[r + 3] + p, a3);
      }
    }
  for (; r < kPanelRhs; ++r)
    for (int64_t p = 0; p < n; ++p) {
      if (toPanel)
        P[p * kPanelRhs + r] = r < count ? x[r][p] : 0.0;
      else if (r < count)
        x[r][p] = P[p * kPanelRhs + r];
    }
}

// The batch P solved in place against the n x n block L (packed by packPanelFactor).
__attribute__((target("avx512f,avx512vl"))) void solvePanelBatch(int64_t n, const double* L, int64_t ld,
                                                                 const double* packed, double* P) {
  constexpr int V = kPanelRhs / 8;
  for (int64_t g = 0; g < n / 4; ++g) {
    const double* pg = packed + 8 * g * (g - 1);
    // acc[v][k][u]: lane u of row 4g + k with the right-hand sides of register v.
    __m512d acc[V][4][4];
    for (int v = 0; v < V; ++v) {
      __m512d c[4][4];
      for (int k = 0; k < 4; ++k)
        for (int u = 0; u < 4; ++u) c[k][u] = _mm512_setzero_pd();
      for (int64_t q = 0; q < g; ++q) {
        const double* lq = pg + q * 16;
        const double* xq = P + 4 * q * kPanelRhs + 8 * v;
        for (int u = 0; u < 4; ++u) {
          const __m512d y = _mm512_load_pd(xq + u * kPanelRhs);
          for (int k = 0; k < 4; ++k)
            c[k][u] = _mm512_add_pd(c[k][u], _mm512_mul_pd(_mm512_set1_pd(lq[u * 4 + k]), y));
        }
      }
      for (int k = 0; k < 4; ++k)
        for (int u = 0; u < 4; ++u) acc[v][k][u] = c[k][u];
    }
    for (int k = 0; k < 4; ++k) {
      const int64_t i = 4 * g + k;
      const double* li = L + i * ld;
      for (int v = 0; v < V; ++v) {
        const __m512d(&a)[4] = acc[v][k];
        __m512d d = _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(a[0], a[1]), a[2]), a[3]);
        for (int64_t p = 4 * g; p < i; ++p)
          d = _mm512_add_pd(d, _mm512_mul_pd(_mm512_set1_pd(li[p]), _mm512_load_pd(P + p * kPanelRhs + 8 * v)));
        double* xi = P + i * kPanelRhs + 8 * v;
        _mm512_store_pd(xi, _mm512_div_pd(_mm512_sub_pd(_mm512_load_pd(xi), d), _mm512_set1_pd(li[i])));
      }
    }
  }
}

// Rows b .. e - 1 of rows (n columns) solved against the n x n block L on the calling
// thread, kPanelRhs at a time.
void solvePanelRange(const Matrix& L, const double* packed, Matrix& rows, int64_t b, int64_t e) {
  const int64_t n = L.rows;
  alignas(64) double P[kPanelFactorMax * kPanelRhs];
  double* x[kPanelRhs];
  for (int64_t r0 = b; r0 < e; r0 += kPanelRhs) {
    const int64_t count = std::min(kPanelRhs, e - r0);
    for (int64_t q = 0; q < count; ++q) x[q] = rows.rowPtr(r0 + q);
    packPanelRows(true, n, x, count, P);
    solvePanelBatch(n, L.data, L.ld, packed, P);
    packPanelRows(false, n, x, count, P);
  }
}

// rows := rows L'^-1 for the factored diagonal block L, as cblas_dtrsm_l(true, false, L,
// rows) gives it (the fast path when panelSolveApplies, packed the block's packing),
// on the pool when parallel.
void solvePanelRows(const Matrix& L, const double* packed, Matrix& rows, bool parallel) {
  if (!packed) {
    cblas_dtrsm_l(true, false, L, rows);
    return;
  }
  const int64_t count = rows.rows, n = L.rows;
  if (count == 0) return;
  if (!parallel) {
    solvePanelRange(L, packed, rows, 0, count);
    return;
  }
  details::parallelFor(
      count, [&](int64_t b, int64_t e) { solvePanelRange(L, packed, rows, b, e); }, details::planStatic(count, n * n));
}

// The trailing update A22 := A22 - A21 A21' after the columns c0 .. c0 + w - 1 are
// factored (rows r .. n - 1 of A21 solved), with the bits of the rank update of the whole
// triangle: the diagonal tiles of edge T along A22 (the blocks factored later) as rank
// updates of their own, the lines below each tile by the product engine with the depth
// block of the tile's whole panel, in blocks of `block` lines. The first tile is factored
// as soon as its update is done, while the rest of the update runs on the pool; the line
// blocks below it come last, and each is solved against the new factor right after its
// update when that factor is ready by then (solved[k] tells which were). Returns false
// when the factorization of the first tile fails; nothing is solved then. With packed,
// the new factor is packed there for the panel solve before any line block is solved.
bool updateAndFactorNext(double* a, int64_t ld, int64_t n, int64_t c0, int64_t w, int64_t T,
                         std::vector<char>& solved, double* packed) {
  const int64_t r = c0 + w, rest = n - r;
  const int64_t tiles = (rest + T - 1) / T;
  const bool wide = details::avxSupported();
  const int64_t workers = ::qv::toolbox::parallel::maxThreads();
  const int64_t block = workers > 1 ? 64 : rest;
  struct Item {
    int64_t panel, l0, count;  // panel -1: a diagonal tile, l0 its first line
  };
  std::vector<Item> items;
  for (int64_t i = 0; i < tiles; ++i) items.push_back({-1, r + i * T, std::min(T, n - r - i * T)});
  for (int64_t i = 1; i <= tiles; ++i) {
    const int64_t panel = i % tiles, s = r + panel * T;
    for (int64_t l0 = s + T; l0 < n; l0 += block) items.push_back({panel, l0, std::min(block, n - l0)});
  }
  const int64_t next = std::min(T, rest);
  solved.assign(static_cast<std::size_t>((std::max<int64_t>(rest - next, 0) + block - 1) / block), 0);
  // 0 while the first tile is being factored, then 1 when it is factored, 2 when it fails.
  std::atomic<int> state{0};
  const auto run = [&](int64_t b, int64_t e) {
    for (int64_t it = b; it < e; ++it) {
      const Item& item = items[static_cast<std::size_t>(it)];
      if (item.panel < 0) {
        const int64_t u = item.l0, wd = item.count;
        const Matrix lines(wd, w, a + u * ld + c0, ld);
        Matrix tile(wd, wd, a + u * ld + u, ld);
        cblas_dsyrk(CblasLower, false, -1.0, lines, 1.0, tile);
        if (it == 0) {
          const bool ok = factorBlock(wd, a + u * ld + u, ld);
          if (ok && packed && wd == T) packPanelFactor(wd, a + u * ld + u, ld, packed);
          state.store(ok ? 1 : 2, std::memory_order_release);
        }
        continue;
      }
      const int64_t s = r + item.panel * T, wd = std::min(T, n - s);
      const int64_t kb = details::gemmDepthBlock(false, true, n - s - wd, wd, w);
      details::gemmBlock(wide, false, true, item.count, wd, w, kb, -1.0, a + item.l0 * ld + c0, ld, a + s * ld + c0, ld,
                         1.0, a + item.l0 * ld + s, ld);
      if (item.panel == 0 && state.load(std::memory_order_acquire) == 1) {
        const Matrix l11(next, next, a + r * ld + r, ld);
        Matrix rows(item.count, next, a + item.l0 * ld + r, ld);
        solvePanelRows(l11, packed, rows, false);
        solved[static_cast<std::size_t>((item.l0 - r - next) / block)] = 1;
      }
    }
  };
  const int64_t count = static_cast<int64_t>(items.size());
  if (workers > 1 && rest * rest * w > details::kSerialWork)
    details::parallelFor(count, run, details::LoopPlan{1, ::qv::toolbox::parallel::Chunked, true});
  else
    run(0, count);
  return state.load() == 1;
}

}  // namespace

// Right-looking blocked Cholesky with blocks of the tile edge: each block's columns are
// solved against its factored diagonal block, then the trailing triangle is updated, the
// next diagonal block factored and most of the next block's rows solved during that
// update. Every element sees the operations of the sweep that solves each block's rows
// after the whole update of the blocks before.
bool dpotrf_l(Matrix& A, bool throwOnFailure) {
  const int64_t n = A.rows;
  auto fail = [&]() {
    if (throwOnFailure) QV_THROW(NonSPDMatrix());
    return false;
  };
  if (A.cols != n) return fail();
  if (n == 0) return true;
  const int64_t nb = details::tileEdge(128);
  const int64_t ld = A.ld;
  if (!factorBlock(std::min(nb, n), A.data, ld)) return fail();
  // The diagonal blocks packed for the panel solve where it applies.
  std::vector<double> factor(panelSolveApplies(nb) && n > nb ? static_cast<std::size_t>(packedFactorSize(nb)) : 0);
  double* packed = factor.empty() ? nullptr : factor.data();
  if (packed) packPanelFactor(nb, A.data, ld, packed);
  // Line blocks of the rows below the current diagonal block solved during the last
  // update, of `block` lines each (none before the first update).
  std::vector<char> solved;
  int64_t block = 0;
  for (int64_t e = 0; e + nb < n; e += nb) {
    const Matrix l11(nb, nb, A.data + e * ld + e, ld);
    // The rows still to solve, in runs of unsolved line blocks.
    for (int64_t l0 = e + nb; l0 < n;) {
      int64_t l1 = n;
      if (!solved.empty()) {
        const int64_t k = (l0 - e - nb) / block;
        if (solved[static_cast<std::size_t>(k)]) {
          l0 = std::min(n, l0 + block);
          continue;
        }
        int64_t k1 = k;
        while (k1 < static_cast<int64_t>(solved.size()) && !solved[static_cast<std::size_t>(k1)]) ++k1;
        l1 = std::min(n, e + nb + k1 * block);
      }
      Matrix rows(l1 - l0, nb, A.data + l0 * ld + e, ld);
      solvePanelRows(l11, packed, rows, true);
      l0 = l1;
    }
    block = ::qv::toolbox::parallel::maxThreads() > 1 ? 64 : n - e - nb;
    if (!updateAndFactorNext(A.data, ld, n, e, nb, nb, solved, packed)) return fail();
  }
  return true;
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv

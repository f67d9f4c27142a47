// Symmetric and general rank updates: dsyrk with the Gram forms, dsyr, dsyr2 and dger.

#include "linalg/Kernels.h"
#include "linalg/LaneDots.h"
#include "linalg/TiledGemm.h"

#include <immintrin.h>

#include <algorithm>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {

namespace {

[[noreturn]] void unknownUplo() {
  QV_THROW(toolbox::exception::UnknownEnumerator()
           << toolbox::exception::ErrName("upper/lower triangular matrix marker"));
}

constexpr int64_t kDepthChunk = 128;  // depths of op(A) packed at once for a diagonal tile
constexpr int64_t kStripRows = 64;    // rows of a diagonal tile per work item, at most

// One depth step of the sums of two rows with Cols vectors of four columns: x0 and x1
// times each piece of the row at y, added into its accumulators.
template <int Cols>
__attribute__((target("avx"), always_inline)) inline void gramStep(__m256d x0, __m256d x1, const double* y,
                                                                   __m256d& c00, __m256d& c01, __m256d& c02,
                                                                   __m256d& c10, __m256d& c11, __m256d& c12) {
  __m256d v = details::inRegister(_mm256_loadu_pd(y));
  c00 = _mm256_add_pd(c00, _mm256_mul_pd(x0, v));
  c10 = _mm256_add_pd(c10, _mm256_mul_pd(x1, v));
  if constexpr (Cols > 1) {
    v = details::inRegister(_mm256_loadu_pd(y + 4));
    c01 = _mm256_add_pd(c01, _mm256_mul_pd(x0, v));
    c11 = _mm256_add_pd(c11, _mm256_mul_pd(x1, v));
  }
  if constexpr (Cols > 2) {
    v = details::inRegister(_mm256_loadu_pd(y + 8));
    c02 = _mm256_add_pd(c02, _mm256_mul_pd(x0, v));
    c12 = _mm256_add_pd(c12, _mm256_mul_pd(x1, v));
  }
}

// Vector v of the four columns at p when it is one of Cols, else zeros (not read); and
// its store.
template <int Cols>
__attribute__((target("avx"), always_inline)) inline __m256d gramLoad(const double* p, int v) {
  return v < Cols ? _mm256_loadu_pd(p + 4 * v) : _mm256_setzero_pd();
}
template <int Cols>
__attribute__((target("avx"), always_inline)) inline void gramStore(double* p, int v, __m256d x) {
  if (v < Cols) _mm256_storeu_pd(p + 4 * v, x);
}

// w(i, j) := w(i, j) + sum over p of V[p][i] * V[p][j] for rows i0, i0 + 1 (i1 = i0 + 1
// may be absent) and the columns j0 .. j0 + 4 Cols - 1, one accumulator per element
// taking the products in increasing p. V has row stride vs and kc rows; w has row stride
// T. The accumulators are named, so that all of them stay in registers across the loop,
// and each piece of the row is loaded once for both rows.
template <int Cols>
__attribute__((target("avx"))) void gramRows(int64_t kc, const double* V, int64_t vs, int64_t i0, bool two,
                                             int64_t j0, double* w, int64_t T) {
  double* w0 = w + i0 * T + j0;
  double* w1 = two ? w0 + T : w0;
  const double* a0 = V + i0;
  const double* a1 = two ? a0 + 1 : a0;
  const double* row = V + j0;
  if constexpr (Cols == 4) {
    __m256d c00 = gramLoad<Cols>(w0, 0), c01 = gramLoad<Cols>(w0, 1), c02 = gramLoad<Cols>(w0, 2), c03 = gramLoad<Cols>(w0, 3);
    __m256d c10 = gramLoad<Cols>(w1, 0), c11 = gramLoad<Cols>(w1, 1), c12 = gramLoad<Cols>(w1, 2), c13 = gramLoad<Cols>(w1, 3);
    for (int64_t p = 0; p < kc; ++p, a0 += vs, a1 += vs, row += vs) {
      const __m256d x0 = _mm256_broadcast_sd(a0), x1 = _mm256_broadcast_sd(a1);
      details::multiplyAdd2x4(x0, x1, row, c00, c01, c02, c03, c10, c11, c12, c13);
    }
    // Row i1 is row i0 when absent: its sums are then the same and stored once.
    if (two) {
      gramStore<Cols>(w1, 0, c10), gramStore<Cols>(w1, 1, c11), gramStore<Cols>(w1, 2, c12), gramStore<Cols>(w1, 3, c13);
    }
    gramStore<Cols>(w0, 0, c00), gramStore<Cols>(w0, 1, c01), gramStore<Cols>(w0, 2, c02), gramStore<Cols>(w0, 3, c03);
  } else {
    __m256d c00 = gramLoad<Cols>(w0, 0), c01 = gramLoad<Cols>(w0, 1), c02 = gramLoad<Cols>(w0, 2);
    __m256d c10 = gramLoad<Cols>(w1, 0), c11 = gramLoad<Cols>(w1, 1), c12 = gramLoad<Cols>(w1, 2);
    for (int64_t p = 0; p < kc; ++p, a0 += vs, a1 += vs, row += vs)
      gramStep<Cols>(_mm256_broadcast_sd(a0), _mm256_broadcast_sd(a1), row, c00, c01, c02, c10, c11, c12);
    if (two) {
      gramStore<Cols>(w1, 0, c10), gramStore<Cols>(w1, 1, c11), gramStore<Cols>(w1, 2, c12);
    }
    gramStore<Cols>(w0, 0, c00), gramStore<Cols>(w0, 1, c01), gramStore<Cols>(w0, 2, c02);
  }
}

// gramRows for 1 to 4 vectors of columns.
void gramBlock4(int64_t kc, const double* V, int64_t vs, int64_t i0, bool two, int64_t j0, int64_t vectors, double* w,
                int64_t T) {
  switch (vectors) {
    case 4: return gramRows<4>(kc, V, vs, i0, two, j0, w, T);
    case 3: return gramRows<3>(kc, V, vs, i0, two, j0, w, T);
    case 2: return gramRows<2>(kc, V, vs, i0, two, j0, w, T);
    case 1: return gramRows<1>(kc, V, vs, i0, two, j0, w, T);
    default: return;
  }
}

// gramBlock4 on the 512-bit unit for up to four rows i0 .. i0 + rows - 1 at once: each
// loaded piece of a row of V serves all of them, and each element is still one
// accumulator taking the products in increasing p.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx512vl"))) void gramBlock8(int64_t kc, const double* V, int64_t vs, int64_t i0,
                                                            int64_t rows, int64_t j0, int64_t vectors, double* w,
                                                            int64_t T) {
  const int64_t cols = 4 * vectors;
  const __mmask8 m0 = static_cast<__mmask8>(cols >= 8 ? 0xFFu : (1u << cols) - 1u);
  const __mmask8 m1 = static_cast<__mmask8>(cols >= 16 ? 0xFFu : cols > 8 ? (1u << (cols - 8)) - 1u : 0u);
  int64_t row[4];
  for (int r = 0; r < 4; ++r) row[r] = i0 + std::min<int64_t>(r, rows - 1);
  __m512d c[4][2];
  for (int r = 0; r < 4; ++r) {
    c[r][0] = _mm512_maskz_loadu_pd(m0, w + row[r] * T + j0);
    c[r][1] = _mm512_maskz_loadu_pd(m1, w + row[r] * T + j0 + 8);
  }
  for (int64_t p = 0; p < kc; ++p) {
    const double* v = V + p * vs;
    const __m512d y0 = _mm512_maskz_loadu_pd(m0, v + j0), y1 = _mm512_maskz_loadu_pd(m1, v + j0 + 8);
    for (int r = 0; r < 4; ++r) {
      const __m512d x = _mm512_set1_pd(v[row[r]]);
      c[r][0] = _mm512_add_pd(c[r][0], _mm512_mul_pd(x, y0));
      c[r][1] = _mm512_add_pd(c[r][1], _mm512_mul_pd(x, y1));
    }
  }
  for (int r = 0; r < rows; ++r) {
    _mm512_mask_storeu_pd(w + row[r] * T + j0, m0, c[r][0]);
    _mm512_mask_storeu_pd(w + row[r] * T + j0 + 8, m1, c[r][1]);
  }
}
#pragma GCC diagnostic pop

// The same without vector units, one element at a time.
void gramBlock1(int64_t kc, const double* V, int64_t vs, int64_t i0, bool two, int64_t j0, int64_t vectors, double* w,
                int64_t T) {
  for (int64_t i = i0; i < i0 + (two ? 2 : 1); ++i)
    for (int64_t j = j0; j < j0 + 4 * vectors; ++j) {
      double s = w[i * T + j];
      for (int64_t p = 0; p < kc; ++p) s = s + V[p * vs + i] * V[p * vs + j];
      w[i * T + j] = s;
    }
}

// V[p][j] := X[(x0 + j) * ld + p0 + p] for j in [jb, je), p in [0, kc): lines of X
// transposed, 4 x 4 blocks at a time through registers.
__attribute__((target("avx"))) void transposeLines4(const double* X, int64_t ld, int64_t x0, int64_t p0, int64_t kc,
                                                    int64_t jb, int64_t je, double* V, int64_t vs) {
  int64_t j = jb;
  const int64_t kc4 = kc & ~int64_t(3);
  for (; j + 4 <= je; j += 4) {
    const double* r = X + (x0 + j) * ld + p0;
    int64_t p = 0;
    for (; p < kc4; p += 4) {
      const __m256d r0 = _mm256_loadu_pd(r + p), r1 = _mm256_loadu_pd(r + ld + p);
      const __m256d r2 = _mm256_loadu_pd(r + 2 * ld + p), r3 = _mm256_loadu_pd(r + 3 * ld + p);
      const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
      const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
      double* v = V + p * vs + j;
      _mm256_storeu_pd(v, _mm256_permute2f128_pd(t0, t2, 0x20));
      _mm256_storeu_pd(v + vs, _mm256_permute2f128_pd(t1, t3, 0x20));
      _mm256_storeu_pd(v + 2 * vs, _mm256_permute2f128_pd(t0, t2, 0x31));
      _mm256_storeu_pd(v + 3 * vs, _mm256_permute2f128_pd(t1, t3, 0x31));
    }
    for (; p < kc; ++p)
      for (int64_t q = 0; q < 4; ++q) V[p * vs + j + q] = r[q * ld + p];
  }
  for (; j < je; ++j)
    for (int64_t p = 0; p < kc; ++p) V[p * vs + j] = X[(x0 + j) * ld + p0 + p];
}

// Rows r0 .. r1 - 1 of the selected triangle of the diagonal tile at u (c rows and
// columns) of op(A) * op(A)': each element is one sum over the inner index in increasing
// order starting from zero; then C(i, j) := alpha * sum + beta * C(i, j) (alpha * sum for
// beta = 0). w is a T x T buffer, V a depth-chunk x T buffer with T at least the tile edge rounded up to 16.
void diagonalStrip(bool lower, bool trans, bool wide, bool wider, int64_t u, int64_t c, int64_t r0, int64_t r1,
                   int64_t k, double alpha, const double* A, int64_t lda, double beta, double* C, int64_t ldc,
                   double* w, double* V, int64_t T) {
  // Columns the strip needs, in whole groups of four inside the tile buffer.
  const int64_t jb = lower ? 0 : (r0 & ~int64_t(3));
  const int64_t je = lower ? std::min(c, r1) : c;
  const int64_t je4 = (je + 3) & ~int64_t(3);
  for (int64_t i = r0; i < r1; ++i) std::fill(w + i * T + jb, w + i * T + je4, 0.0);
  for (int64_t p0 = 0; p0 < k; p0 += kDepthChunk) {
    const int64_t kc = std::min(kDepthChunk, k - p0);
    // V[p][j] = op(A)(u + j, p0 + p), zero beyond the tile.
    if (trans) {
      for (int64_t p = 0; p < kc; ++p)
        std::copy(A + (p0 + p) * lda + u + jb, A + (p0 + p) * lda + u + je, V + p * T + jb);
    } else if (wide) {
      transposeLines4(A, lda, u, p0, kc, jb, je, V, T);
    } else {
      for (int64_t j = jb; j < je; ++j)
        for (int64_t p = 0; p < kc; ++p) V[p * T + j] = A[(u + j) * lda + p0 + p];
    }
    for (int64_t p = 0; p < kc; ++p) std::fill(V + p * T + je, V + p * T + je4, 0.0);
    // Groups of 16 columns, each kept in the first-level cache across the rows that need
    // it, two at a time (four on the 512-bit unit): columns 0 .. i + 1 of rows i, i + 1
    // (lower) or i .. c - 1 (upper).
    for (int64_t j = jb; j < je4; j += 16) {
      if (wider) {
        for (int64_t i = r0; i < r1; i += 4) {
          const int64_t rows = std::min<int64_t>(4, r1 - i);
          const int64_t ce = lower ? ((std::min(c, i + rows) + 3) & ~int64_t(3)) : je4;
          if (j >= ce || (!lower && j + 16 <= (i & ~int64_t(3)))) continue;
          gramBlock8(kc, V, T, i, rows, j, std::min<int64_t>(4, (ce - j) / 4), w, T);
        }
        continue;
      }
      for (int64_t i = r0; i < r1; i += 2) {
        const bool two = i + 1 < r1;
        const int64_t ce = lower ? ((std::min(c, two ? i + 2 : i + 1) + 3) & ~int64_t(3)) : je4;
        if (j >= ce || (!lower && j + 16 <= (i & ~int64_t(3)))) continue;
        const int64_t vectors = std::min<int64_t>(4, (ce - j) / 4);
        if (wide)
          gramBlock4(kc, V, T, i, two, j, vectors, w, T);
        else
          gramBlock1(kc, V, T, i, two, j, vectors, w, T);
      }
    }
  }
  for (int64_t i = r0; i < r1; ++i) {
    double* ci = C + (u + i) * ldc + u;
    const double* wi = w + i * T;
    const int64_t j0 = lower ? 0 : i, j1 = lower ? i + 1 : c;
    if (beta == 0.0)
      for (int64_t j = j0; j < j1; ++j) ci[j] = alpha * wi[j];
    else
      for (int64_t j = j0; j < j1; ++j) ci[j] = alpha * wi[j] + beta * ci[j];
  }
}

// The triangle update C := alpha * op(A) * op(A)' + beta * C on storage that does not
// overlap A, as one loop on the pool: the diagonal tiles of edge T in strips of rows,
// then the panel beside each diagonal tile cut into blocks of as many lines, each block
// computed by the product engine on its worker with the depth block of its whole panel.
void syrkInPlace(bool lower, bool trans, int64_t n, int64_t k, double alpha, const double* A, int64_t lda, double beta,
                 double* C, int64_t ldc) {
  const int64_t T = details::tileEdge(128);
  const int64_t t = (n + T - 1) / T;
  // Whole groups of 16 columns, and a row stride off the powers of two: the rows of V a
  // block of columns reads would otherwise share a few sets of the first-level cache.
  const int64_t Tp = (T + 15) / 16 * 16 + 8;
  const bool wide = details::avxSupported(), wider = wide && details::avx512Supported();
  // Strips of `rows` rows; panel i covers lines (i + 1) T .. n - 1 beside tile i, and its
  // blocks of `block` lines start at item panelStart[i]. A block as long as a strip costs
  // about as much, which balances the static division: strips of 64 rows, halved down to
  // 16 while there are fewer than two items per worker; one worker takes whole tiles and
  // whole panels, so that each tile's lines are transposed once per depth chunk.
  const int64_t workers = n * n * k > details::kSerialWork ? ::qv::toolbox::parallel::maxThreads() : 1;
  int64_t rows = workers > 1 ? kStripRows : T, block = workers > 1 ? kStripRows : n, strips = 0;
  std::vector<int64_t> panelStart(static_cast<std::size_t>(t));
  for (;;) {
    strips = (T + rows - 1) / rows;
    panelStart[0] = t * strips;
    for (int64_t i = 1; i < t; ++i) panelStart[i] = panelStart[i - 1] + (n - i * T + block - 1) / block;
    if (workers == 1 || rows == 16 || panelStart[t - 1] >= 2 * workers) break;
    rows /= 2;
    block = rows;
  }
  const int64_t items = panelStart[t - 1];
  details::parallelFor(
      items,
      [&](int64_t b, int64_t e) {
        // The tile buffers are the thread's own, kept across calls: every strip writes
        // the parts it reads before it reads them.
        thread_local std::vector<double> w, V;
        for (int64_t it = b; it < e; ++it) {
          if (it < t * strips) {
            const int64_t u = (it / strips) * T, c = std::min(n, u + T) - u;
            const int64_t r0 = (it % strips) * rows, r1 = std::min(c, r0 + rows);
            if (r0 >= r1) continue;
            if (w.size() < static_cast<std::size_t>(Tp * Tp)) {
              w.resize(static_cast<std::size_t>(Tp * Tp));
              V.resize(static_cast<std::size_t>(kDepthChunk * Tp));
            }
            diagonalStrip(lower, trans, wide, wider, u, c, r0, r1, k, alpha, A, lda, beta, C, ldc, w.data(), V.data(),
                          Tp);
            continue;
          }
          const int64_t i = std::upper_bound(panelStart.begin(), panelStart.end(), it) - panelStart.begin() - 1;
          const int64_t s = i * T, r = (i + 1) * T, wd = std::min(T, n - s);
          const int64_t l0 = r + (it - panelStart[i]) * block, lines = std::min(block, n - l0);
          // Lines of op(A): rows of A (trans false) or columns of A (trans true).
          const double* rest = trans ? A + l0 : A + l0 * lda;
          const double* diag = trans ? A + s : A + s * lda;
          if (lower) {
            const int64_t kb = details::gemmDepthBlock(trans, !trans, n - r, wd, k);
            details::gemmBlock(wide, trans, !trans, lines, wd, k, kb, alpha, rest, lda, diag, lda, beta,
                               C + l0 * ldc + s, ldc);
          } else {
            const int64_t kb = details::gemmDepthBlock(trans, !trans, wd, n - r, k);
            details::gemmBlock(wide, trans, !trans, wd, lines, k, kb, alpha, diag, lda, rest, lda, beta,
                               C + s * ldc + l0, ldc);
          }
        }
      },
      workers == 1 ? details::LoopPlan{} : details::planStatic(items, rows * T * k));
}

void checkSyrkShape(bool trans, const Matrix& A, const Matrix& C) {
  const int64_t n = trans ? A.cols : A.rows;
  if (C.rows != n || C.cols != n) QV_THROW(UnconformedDimensions());
}

}  // namespace

namespace details {

void scaleTriangle(bool lower, int64_t n, double beta, double* C, int64_t ldc) {
  if (beta == 0.0) {
    for (int64_t i = 0; i < n; ++i) {
      double* c = C + i * ldc;
      for (int64_t j = lower ? 0 : i; j < (lower ? i + 1 : n); ++j) c[j] = 0.0;
    }
    return;
  }
  parallelFor(
      n,
      [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
          double* c = C + i * ldc;
          for (int64_t j = lower ? 0 : i; j < (lower ? i + 1 : n); ++j) c[j] = beta * c[j];
        }
      },
      planGuided(n, (n + 1) / 2));
}

void cblas_dsyr2(CBLAS_ORDER order, CBLAS_UPLO uplo, int64_t n, double alpha, const double* x, int64_t incx,
                 const double* y, int64_t incy, double* A, int64_t lda) {
  if (n == 0 || alpha == 0.0) return;
  const bool lower = (uplo == CblasUpper) == (order == CblasColMajor);
  parallelFor(
      n,
      [&](int64_t b, int64_t e) {
        for (int64_t r = b; r < e; ++r) {
          const int64_t i = lower ? r : n - 1 - r;
          const double a = alpha * x[i * incx], c = alpha * y[i * incy];
          double* row = A + i * lda;
          const int64_t j0 = lower ? 0 : i, j1 = lower ? i + 1 : n;
          if (incx == 1 && incy == 1)
            for (int64_t j = j0; j < j1; ++j) row[j] = (a * y[j] + c * x[j]) + row[j];
          else
            for (int64_t j = j0; j < j1; ++j) row[j] = (a * y[j * incy] + c * x[j * incx]) + row[j];
        }
      },
      planGuided(n, n));
}

}  // namespace details

void cblas_dsyrk(CBLAS_UPLO uplo, bool trans, double alpha, const Matrix& A, double beta, Matrix& C) {
  checkSyrkShape(trans, A, C);
  if (uplo != CblasUpper && uplo != CblasLower) unknownUplo();
  const int64_t n = C.rows, k = trans ? A.rows : A.cols;
  if (n == 0) return;
  const bool lower = uplo == CblasLower;
  if (alpha == 0.0 || k == 0) {
    details::scaleTriangle(lower, n, beta, C.data, C.ld);
    return;
  }
  if (C.overlaps(A)) {
    Matrix w = C.clone();
    syrkInPlace(lower, trans, n, k, alpha, A.data, A.ld, beta, w.data, w.ld);
    C.inject(w);
  } else {
    syrkInPlace(lower, trans, n, k, alpha, A.data, A.ld, beta, C.data, C.ld);
  }
}

void gramOfRows(double alpha, const Matrix& A, Matrix& C) {
  checkSyrkShape(false, A, C);
  cblas_dsyrk(CblasLower, false, alpha, A, 0.0, C);
  copyLowerToUpper(C.rows, C.data, C.ld);
}

void gramOfColumns(double alpha, const Matrix& A, Matrix& C) {
  checkSyrkShape(true, A, C);
  cblas_dsyrk(CblasLower, true, alpha, A, 0.0, C);
  copyLowerToUpper(C.rows, C.data, C.ld);
}

void cblas_dsyr(CBLAS_UPLO uplo, double alpha, const Vector& x, Matrix& A) {
  const int64_t n = A.cols;
  if (x.size != n || A.rows != n) QV_THROW(UnconformedDimensions());
  // An unknown marker is rejected as by the other symmetric updates.
  if (uplo != CblasUpper && uplo != CblasLower) unknownUplo();
  if (n == 0 || alpha == 0.0) return;
  const bool lower = uplo == CblasLower;
  details::parallelFor(
      n,
      [&](int64_t b, int64_t e) {
        for (int64_t r = b; r < e; ++r) {
          const int64_t i = lower ? r : n - 1 - r;
          const double s = x[i] * alpha;
          if (s == 0.0) continue;
          double* row = A.rowPtr(i);
          const int64_t j0 = lower ? 0 : i, j1 = lower ? i + 1 : n;
          if (s == 1.0)
            for (int64_t j = j0; j < j1; ++j) row[j] = x[j] + row[j];
          else
            for (int64_t j = j0; j < j1; ++j) row[j] = s * x[j] + row[j];
        }
      },
      details::planGuided(n, n));
}

void cblas_dsyr2(CBLAS_UPLO uplo, double alpha, const Vector& x, const Vector& y, Matrix& A) {
  const int64_t n = A.cols;
  if (x.size != n || y.size != n || A.rows != n) QV_THROW(UnconformedDimensions());
  if (uplo != CblasUpper && uplo != CblasLower) unknownUplo();
  details::cblas_dsyr2(CblasRowMajor, uplo, n, alpha, x.data, x.stride, y.data, y.stride, A.data, A.ld);
}

void cblas_dger(double alpha, const Vector& x, const Vector& y, Matrix& A) {
  if (A.rows != x.size || A.cols != y.size) QV_THROW(UnconformedDimensions());
  if (A.rows == 0 || A.cols == 0 || alpha == 0.0) return;
  details::parallelFor(
      A.rows,
      [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
          const double s = x[i] * alpha;
          if (s == 0.0) continue;
          double* row = A.rowPtr(i);
          if (s == 1.0)
            for (int64_t j = 0; j < A.cols; ++j) row[j] = y[j] + row[j];
          else
            for (int64_t j = 0; j < A.cols; ++j) row[j] = s * y[j] + row[j];
        }
      },
      details::planStatic(A.rows, A.cols));
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv

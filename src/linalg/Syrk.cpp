// Symmetric and general rank updates: dsyrk with the Gram forms, dsyr, dsyr2 and dger.

#include "linalg/Kernels.h"
#include "linalg/LaneDots.h"
#include "linalg/SyrkStairs.h"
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
__attribute__((target("avx"))) void gramRows(int64_t kc, const double* V, int64_t vs, int64_t i0, bool two, int64_t j0,
                                             double* w, int64_t T) {
  double* w0 = w + i0 * T + j0;
  double* w1 = two ? w0 + T : w0;
  const double* a0 = V + i0;
  const double* a1 = two ? a0 + 1 : a0;
  const double* row = V + j0;
  if constexpr (Cols == 4) {
    __m256d c00 = gramLoad<Cols>(w0, 0), c01 = gramLoad<Cols>(w0, 1), c02 = gramLoad<Cols>(w0, 2),
            c03 = gramLoad<Cols>(w0, 3);
    __m256d c10 = gramLoad<Cols>(w1, 0), c11 = gramLoad<Cols>(w1, 1), c12 = gramLoad<Cols>(w1, 2),
            c13 = gramLoad<Cols>(w1, 3);
    for (int64_t p = 0; p < kc; ++p, a0 += vs, a1 += vs, row += vs) {
      const __m256d x0 = _mm256_broadcast_sd(a0), x1 = _mm256_broadcast_sd(a1);
      details::multiplyAdd2x4(x0, x1, row, c00, c01, c02, c03, c10, c11, c12, c13);
    }
    // Row i1 is row i0 when absent: its sums are then the same and stored once.
    if (two) {
      gramStore<Cols>(w1, 0, c10), gramStore<Cols>(w1, 1, c11), gramStore<Cols>(w1, 2, c12),
          gramStore<Cols>(w1, 3, c13);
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
    case 4:
      return gramRows<4>(kc, V, vs, i0, two, j0, w, T);
    case 3:
      return gramRows<3>(kc, V, vs, i0, two, j0, w, T);
    case 2:
      return gramRows<2>(kc, V, vs, i0, two, j0, w, T);
    case 1:
      return gramRows<1>(kc, V, vs, i0, two, j0, w, T);
    default:
      return;
  }
}

// gramBlock4 on the 512-bit unit for up to four rows i0 .. i0 + rows - 1 at once: each
// loaded piece of a row of V serves all of them, and each element is still one
// accumulator taking the products in increasing p. Rows beyond `rows` repeat the last
// one and are not stored. The sixteen columns are two vectors of eight (masked when
// fewer), and the accumulators are named, so that they stay in registers across the loop.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <bool Masked>
__attribute__((target("avx512f,avx512vl"), always_inline)) inline __m512d gramLoad8(const double* p, __mmask8 m) {
  return Masked ? _mm512_maskz_loadu_pd(m, p) : _mm512_loadu_pd(p);
}

template <bool Masked>
__attribute__((target("avx512f,avx512vl"))) void gramRows8(int64_t kc, const double* V, int64_t vs, int64_t i0,
                                                           int64_t rows, int64_t j0, __mmask8 m0, __mmask8 m1,
                                                           double* w, int64_t T) {
  const int64_t o1 = std::min<int64_t>(1, rows - 1), o2 = std::min<int64_t>(2, rows - 1),
                o3 = std::min<int64_t>(3, rows - 1);
  double* w0 = w + i0 * T + j0;
  double* w1 = w0 + o1 * T;
  double* w2 = w0 + o2 * T;
  double* w3 = w0 + o3 * T;
  __m512d c00 = gramLoad8<Masked>(w0, m0), c01 = gramLoad8<Masked>(w0 + 8, m1), c10 = gramLoad8<Masked>(w1, m0),
          c11 = gramLoad8<Masked>(w1 + 8, m1);
  __m512d c20 = gramLoad8<Masked>(w2, m0), c21 = gramLoad8<Masked>(w2 + 8, m1), c30 = gramLoad8<Masked>(w3, m0),
          c31 = gramLoad8<Masked>(w3 + 8, m1);
  const double* x = V + i0;
  const double* y = V + j0;
  for (int64_t p = 0; p < kc; ++p, x += vs, y += vs) {
    const __m512d y0 = gramLoad8<Masked>(y, m0), y1 = gramLoad8<Masked>(y + 8, m1);
    __m512d xr = _mm512_set1_pd(x[0]);
    c00 = _mm512_add_pd(c00, _mm512_mul_pd(xr, y0));
    c01 = _mm512_add_pd(c01, _mm512_mul_pd(xr, y1));
    xr = _mm512_set1_pd(x[o1]);
    c10 = _mm512_add_pd(c10, _mm512_mul_pd(xr, y0));
    c11 = _mm512_add_pd(c11, _mm512_mul_pd(xr, y1));
    xr = _mm512_set1_pd(x[o2]);
    c20 = _mm512_add_pd(c20, _mm512_mul_pd(xr, y0));
    c21 = _mm512_add_pd(c21, _mm512_mul_pd(xr, y1));
    xr = _mm512_set1_pd(x[o3]);
    c30 = _mm512_add_pd(c30, _mm512_mul_pd(xr, y0));
    c31 = _mm512_add_pd(c31, _mm512_mul_pd(xr, y1));
  }
  // Repeated rows hold the same sums: the stores from the last row down leave them right.
  _mm512_mask_storeu_pd(w3, m0, c30), _mm512_mask_storeu_pd(w3 + 8, m1, c31);
  _mm512_mask_storeu_pd(w2, m0, c20), _mm512_mask_storeu_pd(w2 + 8, m1, c21);
  _mm512_mask_storeu_pd(w1, m0, c10), _mm512_mask_storeu_pd(w1 + 8, m1, c11);
  _mm512_mask_storeu_pd(w0, m0, c00), _mm512_mask_storeu_pd(w0 + 8, m1, c01);
}

void gramBlock8(int64_t kc, const double* V, int64_t vs, int64_t i0, int64_t rows, int64_t j0, int64_t vectors,
                double* w, int64_t T) {
  const int64_t cols = 4 * vectors;
  const __mmask8 m0 = static_cast<__mmask8>(cols >= 8 ? 0xFFu : (1u << cols) - 1u);
  const __mmask8 m1 = static_cast<__mmask8>(cols >= 16 ? 0xFFu : cols > 8 ? (1u << (cols - 8)) - 1u : 0u);
  if (cols >= 16)
    gramRows8<false>(kc, V, vs, i0, rows, j0, m0, m1, w, T);
  else
    gramRows8<true>(kc, V, vs, i0, rows, j0, m0, m1, w, T);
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

// A buffer of at least n doubles that starts on a cache line, from v (kept by the caller).
double* lineAligned(std::vector<double>& v, int64_t n) {
  if (v.size() < static_cast<std::size_t>(n + 8)) v.resize(static_cast<std::size_t>(n + 8));
  const auto a = reinterpret_cast<std::uintptr_t>(v.data());
  return v.data() + ((64 - a % 64) % 64) / sizeof(double);
}

constexpr int64_t kStairRows = 128;                 // rows of op(A) packed at once
constexpr int64_t kStairColumns = 2048;             // columns packed at once, at most, in whole tiles
constexpr int64_t kKeptScratch = int64_t(1) << 19;  // doubles of packs a thread keeps at most (4 MiB)

// The part of the triangle outside the diagonal tiles of edge T on the calling thread, in
// the elements' bits of the panels beside the tiles (products of the engine with depth
// block kb): lower, row band b (rows b T .. (b + 1) T - 1) takes columns 0 .. b T - 1;
// upper, it takes columns (b + 1) T .. n - 1. For each depth block the lines of a run of
// whole column tiles are packed once, tile by tile, and each band's lines once for all the
// tiles it needs, where the panels repacked a band's lines for every tile beside it.
void offDiagonalStairs(bool lower, bool trans, bool wide, bool wider, int64_t tiles, int64_t n, int64_t k, int64_t T,
                       int64_t kb, double alpha, const double* A, int64_t lda, double beta, double* C, int64_t ldc) {
  const int64_t t = (n + T - 1) / T;
  if (t < 2) return;
  const details::PackedProduct product{
      wide, trans, !trans, wide && details::avx512Supported(), n, n, k, kb, alpha, A, lda, A, lda, C, ldc};
  // Band b's rows and the first and last column it takes.
  const auto band = [&](int64_t b, int64_t& r0, int64_t& r1, int64_t& c0, int64_t& c1) {
    r0 = b * T, r1 = std::min(n, r0 + T);
    c0 = lower ? 0 : r1, c1 = lower ? r0 : n;
  };
  const int64_t b0 = lower ? 1 : 0, b1 = lower ? t : t - 1;
  for (int64_t b = b0; b < b1; ++b) {
    int64_t r0, r1, c0, c1;
    band(b, r0, r1, c0, c1);
    details::scaleBlock(beta, C, ldc, r0, r1, c0, c1);
  }
  const int64_t L = wide ? 4 : 2, kbp = (kb + L - 1) / L * L;
  const int64_t cols0 = lower ? 0 : T, cols1 = lower ? (t - 1) * T : n;
  const int64_t span = (tiles > 0 ? tiles : std::max<int64_t>(1, kStairColumns / T)) * T;
  // Packed rows, then the column tiles of one run; the calling thread keeps a small
  // buffer across calls.
  const int64_t chunks = std::min(span, cols1 - cols0 + T - 1) / T;
  const int64_t rowPart = product.packedRows(std::min(kStairRows, T)) * kbp;
  const int64_t size = rowPart + (chunks * product.packedColumns(T) + 8) * kbp;
  thread_local std::vector<double> kept;
  std::vector<double> own;
  double* pa = lineAligned(size <= kKeptScratch ? kept : own, size);
  double* pb = pa + rowPart;
  std::vector<int64_t> offset(static_cast<std::size_t>(chunks));
  for (int64_t k0 = 0; k0 < k; k0 += kb) {
    const int64_t kc = std::min(kb, k - k0), kcp = (kc + L - 1) / L * L;
    for (int64_t cb = cols0; cb < cols1; cb += span) {
      const int64_t ce = std::min(cols1, cb + span);
      for (int64_t m = cb, o = 0; m < ce; m += T) {
        offset[static_cast<std::size_t>((m - cb) / T)] = o;
        const int64_t w = std::min(T, ce - m);
        product.packB(m, w, k0, kc, kcp, pb + o);
        o += product.packedColumns(w) * kcp;
      }
      for (int64_t b = b0; b < b1; ++b) {
        int64_t r0, r1, c0, c1;
        band(b, r0, r1, c0, c1);
        c0 = std::max(c0, cb), c1 = std::min(c1, ce);
        if (c0 >= c1) continue;
        // The band's own lines, when packed as columns in the same panels, serve as rows.
        const bool packed = product.rowsAsColumns() && r0 >= cb && r1 <= ce;
        for (int64_t rb = r0; rb < r1; rb += kStairRows) {
          const int64_t h = std::min(kStairRows, r1 - rb);
          const double* rows = pa;
          if (packed)
            rows = pb + offset[static_cast<std::size_t>((r0 - cb) / T)] + (rb - r0) * kcp;
          else
            product.packA(rb, h, k0, kc, kcp, pa);
          for (int64_t m = c0; m < c1; m += T)
            product.kernels(h, std::min(T, c1 - m), kcp, rows, pb + offset[static_cast<std::size_t>((m - cb) / T)],
                            C + rb * ldc + m);
        }
      }
    }
  }
}

// The depth block of the panels beside the diagonal tiles of edge T (n > T), each the
// engine's for its own shape, when they all agree; else 0.
int64_t stairsDepthBlock(bool lower, bool trans, int64_t n, int64_t k, int64_t T) {
  int64_t kb = 0;
  for (int64_t r = T; r < n; r += T) {
    const int64_t d = lower ? details::gemmDepthBlock(trans, !trans, n - r, T, k)
                            : details::gemmDepthBlock(trans, !trans, T, n - r, k);
    if (kb != 0 && d != kb) return 0;
    kb = d;
  }
  return kb;
}

// The triangle update C := alpha * op(A) * op(A)' + beta * C on storage that does not
// overlap A, as one loop on the pool: the diagonal tiles of edge T in strips of rows,
// then the panel beside each diagonal tile cut into blocks of as many lines, each block
// computed by the product engine on its worker with the depth block of its whole panel.
// On one worker the panels are computed as stairs (offDiagonalStairs), in the same bits.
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
  // One worker runs the panels as stairs, when their depth blocks agree.
  const int64_t kb = workers == 1 ? stairsDepthBlock(lower, trans, n, k, T) : 0;
  const bool stairs = kb > 0;
  const int64_t items = stairs ? t * strips : panelStart[t - 1];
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
  if (stairs) offDiagonalStairs(lower, trans, wide, wider, 0, n, k, T, kb, alpha, A, lda, beta, C, ldc);
}

void checkSyrkShape(bool trans, const Matrix& A, const Matrix& C) {
  const int64_t n = trans ? A.cols : A.rows;
  if (C.rows != n || C.cols != n) QV_THROW(UnconformedDimensions());
}

}  // namespace

namespace details {

void syrkOutsideTiles(bool fourWide, bool wider, int64_t tiles, bool lower, bool trans, int64_t n, int64_t k,
                      double alpha, const double* A, int64_t lda, double beta, double* C, int64_t ldc) {
  const int64_t T = tileEdge(128);
  const bool wide = fourWide && avxSupported();
  if (n <= T || k <= 0 || alpha == 0.0) return;
  const int64_t kb = stairsDepthBlock(lower, trans, n, k, T);
  if (kb > 0)
    offDiagonalStairs(lower, trans, wide, wide && wider && avx512Supported(), tiles, n, k, T, kb, alpha, A, lda, beta,
                      C, ldc);
}

void scaleTriangle(bool lower, int64_t n, double beta, double* C, int64_t ldc) {
  if (beta == 0.0) {
    for (int64_t i = 0; i < n; ++i) {
      double* c = C + i * ldc;
      for (int64_t j = lower ? 0 : i; j < (lower ? i + 1 : n); ++j) c[j] = 0.0;
    }
    return;
  }
  // Chunks of rows by the symmetric product's rule, dealt back and forth as it deals them,
  // so that each chunk runs where the product or the trace over the triangle ran it.
  const int64_t m = rowChunkSize(n, n, defaultParts(), false);
  const int64_t T = (n + m - 1) / m;
  parallelForDealt(
      T,
      [&](int64_t t) {
        for (int64_t i = t * m; i < std::min(n, (t + 1) * m); ++i) {
          double* c = C + i * ldc;
          for (int64_t j = lower ? 0 : i; j < (lower ? i + 1 : n); ++j) c[j] = beta * c[j];
        }
      },
      planStatic(T, m * (n + 1) / 2));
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

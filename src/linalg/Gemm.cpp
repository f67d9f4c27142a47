// General matrix product: the cache-tiled parallel engine and its Matrix form, and the
// raw-pointer CBLAS adapter.

#include "linalg/Kernels.h"
#include "linalg/TiledGemm.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace qv {
namespace k4core {
namespace linalg {

namespace {

struct AlignedDeleter {
  void operator()(double* p) const noexcept { details::alignedFree(p); }
};
using Scratch = std::unique_ptr<double, AlignedDeleter>;

Scratch allocScratch(int64_t n) {
  return Scratch(static_cast<double*>(details::alignedAlloc(static_cast<std::size_t>(n) * sizeof(double))));
}

// T(i, j) = sum over p of pa[i*kb + p] * pb[j*kb + p], four lanes by p mod 4, combined
// as (lane0 + lane1) + (lane2 + lane3). kcp is a multiple of 4; mb, nb multiples of 2, 4.
__attribute__((target("avx"))) void tileProduct4(int64_t mb, int64_t nb, int64_t kcp, int64_t kb, const double* pa,
                                                 const double* pb, double* T) {
  for (int64_t i = 0; i < mb; i += 2) {
    const double* a0 = pa + i * kb;
    const double* a1 = a0 + kb;
    for (int64_t j = 0; j < nb; j += 4) {
      const double* b0 = pb + j * kb;
      const double* b1 = b0 + kb;
      const double* b2 = b1 + kb;
      const double* b3 = b2 + kb;
      __m256d c00 = _mm256_setzero_pd(), c01 = c00, c02 = c00, c03 = c00;
      __m256d c10 = c00, c11 = c00, c12 = c00, c13 = c00;
      for (int64_t p = 0; p < kcp; p += 4) {
        const __m256d x0 = _mm256_load_pd(a0 + p), x1 = _mm256_load_pd(a1 + p);
        __m256d y = _mm256_load_pd(b0 + p);
        c00 = _mm256_add_pd(c00, _mm256_mul_pd(x0, y));
        c10 = _mm256_add_pd(c10, _mm256_mul_pd(x1, y));
        y = _mm256_load_pd(b1 + p);
        c01 = _mm256_add_pd(c01, _mm256_mul_pd(x0, y));
        c11 = _mm256_add_pd(c11, _mm256_mul_pd(x1, y));
        y = _mm256_load_pd(b2 + p);
        c02 = _mm256_add_pd(c02, _mm256_mul_pd(x0, y));
        c12 = _mm256_add_pd(c12, _mm256_mul_pd(x1, y));
        y = _mm256_load_pd(b3 + p);
        c03 = _mm256_add_pd(c03, _mm256_mul_pd(x0, y));
        c13 = _mm256_add_pd(c13, _mm256_mul_pd(x1, y));
      }
      alignas(32) double l[8][4];
      _mm256_store_pd(l[0], c00);
      _mm256_store_pd(l[1], c01);
      _mm256_store_pd(l[2], c02);
      _mm256_store_pd(l[3], c03);
      _mm256_store_pd(l[4], c10);
      _mm256_store_pd(l[5], c11);
      _mm256_store_pd(l[6], c12);
      _mm256_store_pd(l[7], c13);
      for (int q = 0; q < 4; ++q) {
        T[i * nb + j + q] = (l[q][0] + l[q][1]) + (l[q][2] + l[q][3]);
        T[(i + 1) * nb + j + q] = (l[4 + q][0] + l[4 + q][1]) + (l[4 + q][2] + l[4 + q][3]);
      }
    }
  }
}

// Two lanes by depth parity, T = lane0 + lane1. kcp is even.
void tileProduct2(int64_t mb, int64_t nb, int64_t kcp, int64_t kb, const double* pa, const double* pb, double* T) {
  for (int64_t i = 0; i < mb; i += 2) {
    const double* a0 = pa + i * kb;
    const double* a1 = a0 + kb;
    for (int64_t j = 0; j < nb; j += 4) {
      const double* b0 = pb + j * kb;
      const double* b1 = b0 + kb;
      const double* b2 = b1 + kb;
      const double* b3 = b2 + kb;
      __m128d c00 = _mm_setzero_pd(), c01 = c00, c02 = c00, c03 = c00;
      __m128d c10 = c00, c11 = c00, c12 = c00, c13 = c00;
      for (int64_t p = 0; p < kcp; p += 2) {
        const __m128d x0 = _mm_load_pd(a0 + p), x1 = _mm_load_pd(a1 + p);
        __m128d y = _mm_load_pd(b0 + p);
        c00 = _mm_add_pd(c00, _mm_mul_pd(x0, y));
        c10 = _mm_add_pd(c10, _mm_mul_pd(x1, y));
        y = _mm_load_pd(b1 + p);
        c01 = _mm_add_pd(c01, _mm_mul_pd(x0, y));
        c11 = _mm_add_pd(c11, _mm_mul_pd(x1, y));
        y = _mm_load_pd(b2 + p);
        c02 = _mm_add_pd(c02, _mm_mul_pd(x0, y));
        c12 = _mm_add_pd(c12, _mm_mul_pd(x1, y));
        y = _mm_load_pd(b3 + p);
        c03 = _mm_add_pd(c03, _mm_mul_pd(x0, y));
        c13 = _mm_add_pd(c13, _mm_mul_pd(x1, y));
      }
      alignas(16) double l[8][2];
      _mm_store_pd(l[0], c00);
      _mm_store_pd(l[1], c01);
      _mm_store_pd(l[2], c02);
      _mm_store_pd(l[3], c03);
      _mm_store_pd(l[4], c10);
      _mm_store_pd(l[5], c11);
      _mm_store_pd(l[6], c12);
      _mm_store_pd(l[7], c13);
      for (int q = 0; q < 4; ++q) {
        T[i * nb + j + q] = l[q][0] + l[q][1];
        T[(i + 1) * nb + j + q] = l[4 + q][0] + l[4 + q][1];
      }
    }
  }
}

// Packs `count` lines of op(X) over depth k0..k0+kc-1 into rows of length kb, padding
// each row with zeros up to kcp and the lines beyond `count` up to `lines` entirely.
// Line l, depth p of op(X) is X[(x0 + l) * ld + p] (lineMajor) or X[x0 + l + p * ld].
void pack(bool lineMajor, const double* X, int64_t ld, int64_t x0, int64_t count, int64_t lines, int64_t k0, int64_t kc,
          int64_t kcp, int64_t kb, double* dst) {
  if (lineMajor) {
    for (int64_t l = 0; l < count; ++l) {
      std::memcpy(dst + l * kb, X + (x0 + l) * ld + k0, static_cast<std::size_t>(kc) * sizeof(double));
      for (int64_t p = kc; p < kcp; ++p) dst[l * kb + p] = 0.0;
    }
  } else {
    for (int64_t p = 0; p < kc; ++p) {
      const double* src = X + (k0 + p) * ld + x0;
      for (int64_t l = 0; l < count; ++l) dst[l * kb + p] = src[l];
    }
    for (int64_t l = 0; l < count; ++l)
      for (int64_t p = kc; p < kcp; ++p) dst[l * kb + p] = 0.0;
  }
  for (int64_t l = count; l < lines; ++l)
    for (int64_t p = 0; p < kcp; ++p) dst[l * kb + p] = 0.0;
}

}  // namespace

namespace details {

void tiledGemm(bool transA, bool transB, int64_t M, int64_t N, int64_t K, double alpha, const double* A, int64_t lda,
               const double* B, int64_t ldb, double beta, double* C, int64_t ldc) {
  tiledGemmVariant(avxSupported(), transA, transB, M, N, K, alpha, A, lda, B, ldb, beta, C, ldc);
}

void tiledGemmVariant(bool wide, bool transA, bool transB, int64_t M, int64_t N, int64_t K, double alpha,
                      const double* A, int64_t lda, const double* B, int64_t ldb, double beta, double* C, int64_t ldc) {
  if (M <= 0 || N <= 0) return;
  const int64_t mb = (transA && M > 8) ? 16 : 8;
  const int64_t nb = (transB && N > 8) ? 16 : 8;
  const int64_t l2 = l2CacheSize();
  const int64_t kLimit = ((l2 / 2) / 16 - mb * nb) / (mb + nb);
  const int64_t kp = std::max<int64_t>(1, std::min(K, kLimit));
  const int64_t kb = std::min<int64_t>(128, (kp + 7) / 8 * 8);
  const int64_t mt = (M + mb - 1) / mb, nt = (N + nb - 1) / nb;
  const int64_t tiles = mt * nt;
  auto tileOf = [&](int64_t t, int64_t& ti, int64_t& tj) {
    if (!transA) {
      ti = t % mt;
      tj = t / mt;
    } else {
      ti = t / nt;
      tj = t % nt;
    }
  };
  auto body = [&](int64_t b, int64_t e) {
    for (int64_t t = b; t < e; ++t) {
      int64_t ti, tj;
      tileOf(t, ti, tj);
      const int64_t r0 = ti * mb, r1 = std::min(M, r0 + mb), c0 = tj * nb, c1 = std::min(N, c0 + nb);
      for (int64_t i = r0; i < r1; ++i) {
        double* c = C + i * ldc;
        if (beta == 0.0)
          for (int64_t j = c0; j < c1; ++j) c[j] = 0.0;
        else if (beta != 1.0)
          for (int64_t j = c0; j < c1; ++j) c[j] = beta * c[j];
      }
    }
    if (alpha == 0.0 || K <= 0) return;
    Scratch packA = allocScratch(mb * kb);
    Scratch packB = allocScratch(nb * kb);
    Scratch tile = allocScratch(mb * nb);
    for (int64_t k0 = 0; k0 < K; k0 += kb) {
      const int64_t kc = std::min(kb, K - k0);
      const int64_t kcp = wide ? (kc + 3) / 4 * 4 : (kc + 1) / 2 * 2;
      int64_t lastRow = -1, lastCol = -1;
      for (int64_t t = b; t < e; ++t) {
        int64_t ti, tj;
        tileOf(t, ti, tj);
        const int64_t r0 = ti * mb, mr = std::min(M, r0 + mb) - r0;
        const int64_t c0 = tj * nb, nr = std::min(N, c0 + nb) - c0;
        if (ti != lastRow) pack(!transA, A, lda, r0, mr, mb, k0, kc, kcp, kb, packA.get());
        if (tj != lastCol) pack(transB, B, ldb, c0, nr, nb, k0, kc, kcp, kb, packB.get());
        lastRow = ti;
        lastCol = tj;
        if (wide)
          tileProduct4(mb, nb, kcp, kb, packA.get(), packB.get(), tile.get());
        else
          tileProduct2(mb, nb, kcp, kb, packA.get(), packB.get(), tile.get());
        const double* T = tile.get();
        for (int64_t i = 0; i < mr; ++i) {
          double* c = C + (r0 + i) * ldc + c0;
          for (int64_t j = 0; j < nr; ++j) c[j] = c[j] + alpha * T[i * nb + j];
        }
      }
    }
  };
  parallelFor(tiles, body, planStatic(tiles, mb * nb * K));
}

void cblas_dgemm(CBLAS_ORDER order, CBLAS_TRANSPOSE transA, CBLAS_TRANSPOSE transB, int64_t M, int64_t N, int64_t K,
                 double alpha, const double* A, int64_t lda, const double* B, int64_t ldb, double beta, double* C,
                 int64_t ldc) {
  const bool ta = transA == CblasTrans, tb = transB == CblasTrans;
  double* a = const_cast<double*>(A);
  double* b = const_cast<double*>(B);
  if (order == CblasRowMajor) {
    const Matrix va = ta ? Matrix(K, M, a, lda) : Matrix(M, K, a, lda);
    const Matrix vb = tb ? Matrix(N, K, b, ldb) : Matrix(K, N, b, ldb);
    Matrix vc(M, N, C, ldc);
    linalg::cblas_dgemm(ta, tb, alpha, va, vb, beta, vc);
  } else {
    const Matrix va = ta ? Matrix(M, K, a, lda) : Matrix(K, M, a, lda);
    const Matrix vb = tb ? Matrix(K, N, b, ldb) : Matrix(N, K, b, ldb);
    Matrix vc(N, M, C, ldc);
    linalg::cblas_dgemm(tb, ta, alpha, vb, va, beta, vc);
  }
}

}  // namespace details

void cblas_dgemm(bool transA, bool transB, double alpha, const Matrix& A, const Matrix& B, double beta, Matrix& C) {
  const int64_t ka = transA ? A.rows : A.cols, kbb = transB ? B.cols : B.rows;
  const int64_t M = transA ? A.cols : A.rows, N = transB ? B.rows : B.cols;
  if (ka != kbb || M != C.rows || N != C.cols) QV_THROW(UnconformedDimensions());
  if (M == 0 || N == 0) return;
  if (ka == 0) {
    for (int64_t i = 0; i < M; ++i) {
      double* c = C.rowPtr(i);
      if (beta == 0.0)
        for (int64_t j = 0; j < N; ++j) c[j] = 0.0;
      else if (beta != 1.0)
        for (int64_t j = 0; j < N; ++j) c[j] = beta * c[j];
    }
    return;
  }
  Matrix a = A;
  if (alpha != 0.0 && A.overlaps(C)) a = A.clone();
  Matrix b = B;
  if (&B == &A)
    b = a;
  else if (alpha != 0.0 && B.overlaps(C))
    b = B.clone();
  details::tiledGemm(transA, transB, M, N, ka, alpha, a.data, a.ld, b.data, b.ld, beta, C.data, C.ld);
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv

// General matrix product: the cache-tiled parallel engine and its Matrix form, and the
// raw-pointer CBLAS adapter.

#include "linalg/Kernels.h"
#include "linalg/LaneDots.h"
#include "linalg/TiledGemm.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace qv {
namespace k4core {
namespace linalg {

namespace {

struct AlignedDeleter {
  void operator()(double* p) const noexcept { details::alignedFree(p); }
};
using Scratch = std::unique_ptr<double, AlignedDeleter>;

// Packed operands start on a cache line: a 512-bit load of a panel never splits one.
Scratch allocScratch(int64_t n) {
  void* p = nullptr;
  if (posix_memalign(&p, 64, static_cast<std::size_t>(std::max<int64_t>(n, 8)) * sizeof(double)) != 0 || !p)
    throw std::bad_alloc();
  return Scratch(static_cast<double*>(p));
}

// Packed operands. A line is a row of op(A) or a column of op(B), and its depth index
// runs along the product's inner dimension. A pack holds micro-panels of R lines (R = 2
// for op(A); 6 for op(B) on the 4-wide unit, else 4); within a panel the depth runs in steps of L (the vector width)
// and each step stores the L consecutive depth values of line 0, then of line 1, ... So
// one vector load gives one line's L lanes, and the kernel reads each panel front to
// back. Lines beyond the operand and depths beyond the block are zeros.
constexpr int64_t kRowsPerPanel = 2;
constexpr int64_t kColsPerPanel = 4;
// Columns of op(B) a panel on the 4-wide unit: the 2 x 6 block of C keeps its twelve
// accumulators, the two rows of op(A) and one column in the sixteen vector registers.
constexpr int64_t kWideColsPerPanel = 6;
// Rows of op(A) packed at once and columns of op(B) packed at once for one depth block:
// the A block stays in the second-level cache, a B micro-panel in the first.
constexpr int64_t kRowBlock = 128;
constexpr int64_t kColBlock = 2016;  // whole panels of 4, 6 and 16 columns

// Packs `count` lines of op(X), starting at line x0, over depths k0 .. k0 + kc - 1.
// Line l, depth p is X[(x0 + l) * ld + k0 + p] when lineMajor, else X[x0 + l + (k0 + p) * ld].
// kcp is kc rounded up to a multiple of L; dst holds ceil(count / R) panels of R * kcp.
// Each panel is filled front to back, so the writes stay within a few cache lines.
template <int L, int R>
void packLines(bool lineMajor, const double* X, int64_t ld, int64_t x0, int64_t count, int64_t k0, int64_t kc,
               int64_t kcp, double* dst) {
  const int64_t panels = (count + R - 1) / R;
  if (kc != kcp || count != panels * R)
    std::memset(dst, 0, static_cast<std::size_t>(panels * R * kcp) * sizeof(double));
  const int64_t full = kc / L * L;
  for (int64_t q = 0; q < panels; ++q) {
    double* d = dst + q * R * kcp;
    const int64_t lines = std::min<int64_t>(R, count - q * R);
    if (lineMajor && lines == R) {
      // All R lines side by side: the panel is written strictly in order.
      const double* src[R];
      for (int l = 0; l < R; ++l) src[l] = X + (x0 + q * R + l) * ld + k0;
      double* o = d;
      int64_t p = 0;
      for (; p < full; p += L)
        for (int l = 0; l < R; ++l, o += L)
          for (int u = 0; u < L; ++u) o[u] = src[l][p + u];
      for (int l = 0; l < R; ++l, o += L)
        for (int u = 0; p + u < kc; ++u) o[u] = src[l][p + u];
    } else if (lineMajor) {
      for (int64_t l = 0; l < lines; ++l) {
        const double* src = X + (x0 + q * R + l) * ld + k0;
        double* o = d + l * L;
        int64_t p = 0;
        for (; p < full; p += L, o += R * L)
          for (int u = 0; u < L; ++u) o[u] = src[p + u];
        for (int u = 0; p + u < kc; ++u) o[u] = src[p + u];
      }
    } else {
      const double* src = X + k0 * ld + x0 + q * R;
      for (int64_t p = 0; p < kc; ++p, src += ld) {
        double* o = d + (p / L) * R * L + (p % L);
        if (lines == R)
          for (int l = 0; l < R; ++l) o[l * L] = src[l];
        else
          for (int64_t l = 0; l < lines; ++l) o[l * L] = src[l];
      }
    }
  }
}

// C(i, j) := C(i, j) + alpha * T(i, j) for the leading mr x nr part of a block T.
template <int Rows, int Cols>
inline void addScaled(const double (&T)[Rows][Cols], int64_t mr, int64_t nr, double alpha, double* c, int64_t ldc) {
  for (int64_t i = 0; i < mr; ++i)
    for (int64_t j = 0; j < nr; ++j) c[i * ldc + j] = c[i * ldc + j] + alpha * T[i][j];
}

// Pairwise sums (lane0 + lane1, lane2 + lane3) of four accumulators, then their sum:
// T of four columns in one vector. Addition commutes exactly, so this is the lane order.
__attribute__((target("avx"), always_inline)) inline __m256d reduceLanes4(__m256d a, __m256d b, __m256d e, __m256d f) {
  const __m256d ab = _mm256_hadd_pd(a, b), ef = _mm256_hadd_pd(e, f);
  return _mm256_add_pd(_mm256_permute2f128_pd(ab, ef, 0x20), _mm256_permute2f128_pd(ab, ef, 0x31));
}

// C := C + alpha * T for the leading mr x nr part of a 2 x 4 block whose rows are reduced
// from the accumulators of row 0 (c0j) and row 1 (c1j).
__attribute__((target("avx"), always_inline)) inline void addBlock2x4(__m256d c00, __m256d c01, __m256d c02,
                                                                      __m256d c03, __m256d c10, __m256d c11,
                                                                      __m256d c12, __m256d c13, double alpha, double* c,
                                                                      int64_t ldc, int64_t mr, int64_t nr) {
  const __m256d t0 = reduceLanes4(c00, c01, c02, c03), t1 = reduceLanes4(c10, c11, c12, c13);
  if (mr == 2 && nr == 4) {
    const __m256d a = _mm256_set1_pd(alpha);
    _mm256_storeu_pd(c, _mm256_add_pd(_mm256_loadu_pd(c), _mm256_mul_pd(a, t0)));
    _mm256_storeu_pd(c + ldc, _mm256_add_pd(_mm256_loadu_pd(c + ldc), _mm256_mul_pd(a, t1)));
    return;
  }
  alignas(32) double T[2][4];
  _mm256_store_pd(T[0], t0);
  _mm256_store_pd(T[1], t1);
  addScaled(T, mr, nr, alpha, c, ldc);
}

// One 2 x 4 block of C over one depth block: T(i, j) sums the products of depth index
// congruent to 0, 1, 2, 3 (mod 4) in four lanes, each in increasing depth order, and
// T = (lane0 + lane1) + (lane2 + lane3); then C := C + alpha * T.
__attribute__((target("avx"))) void microKernel4(int64_t steps, const double* pa, const double* pb, double alpha,
                                                 double* c, int64_t ldc, int64_t mr, int64_t nr) {
  // The block of C is needed only at the end: its lines are fetched meanwhile.
  _mm_prefetch(reinterpret_cast<const char*>(c), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(c + ldc), _MM_HINT_T0);
  __m256d c00 = _mm256_setzero_pd(), c01 = c00, c02 = c00, c03 = c00;
  __m256d c10 = c00, c11 = c00, c12 = c00, c13 = c00;
  for (int64_t s = 0; s < steps; ++s, pa += 8, pb += 16) {
    const __m256d x0 = _mm256_load_pd(pa), x1 = _mm256_load_pd(pa + 4);
    details::multiplyAdd2x4(x0, x1, pb, c00, c01, c02, c03, c10, c11, c12, c13);
  }
  addBlock2x4(c00, c01, c02, c03, c10, c11, c12, c13, alpha, c, ldc, mr, nr);
}

// The sums of two accumulators side by side, (lane0 + lane1) + (lane2 + lane3) each:
// reduceLanes4 for two columns.
__attribute__((target("avx"), always_inline)) inline __m128d reduceLanes2(__m256d a, __m256d b) {
  const __m256d ab = _mm256_hadd_pd(a, b);
  return _mm_add_pd(_mm256_castpd256_pd128(ab), _mm256_extractf128_pd(ab, 1));
}

// The depth steps of a 2 x 6 block, written out so that the compiler keeps every value in
// its register and issues each step as below (left to itself it moves the loads of the
// next step ahead and spills accumulators). Registers: the accumulators of row 0 in
// ymm0 .. ymm5 and of row 1 in ymm6 .. ymm11, the rows of op(A) in ymm12 and ymm13, each
// column loaded once into ymm14 for both rows. Two steps a turn of the loop.
// clang-format off
#define QV_GEMM_COLUMN(off, r0, r1)                        \
  "vmovupd " #off "(%[b]), %%ymm14\n\t"                    \
  "vmulpd %%ymm12, %%ymm14, %%ymm15\n\t"                   \
  "vaddpd %%ymm15, %%ymm" #r0 ", %%ymm" #r0 "\n\t"         \
  "vmulpd %%ymm13, %%ymm14, %%ymm14\n\t"                   \
  "vaddpd %%ymm14, %%ymm" #r1 ", %%ymm" #r1 "\n\t"
#define QV_GEMM_STEP(aoff, b0, b1, b2, b3, b4, b5)         \
  "vmovapd " #aoff "(%[a]), %%ymm12\n\t"                   \
  "vmovapd " #aoff "+32(%[a]), %%ymm13\n\t"                \
  QV_GEMM_COLUMN(b0, 0, 6) QV_GEMM_COLUMN(b1, 1, 7) QV_GEMM_COLUMN(b2, 2, 8) \
  QV_GEMM_COLUMN(b3, 3, 9) QV_GEMM_COLUMN(b4, 4, 10) QV_GEMM_COLUMN(b5, 5, 11)
// clang-format on

// The sums T of a 2 x 6 block over one depth block: row 0's first four columns in t0 and
// last two in u0, row 1's in t1 and u1. sums6 forms them with the lanes of microKernel4,
// each lane adding its products in increasing depth, combined as (l0 + l1) + (l2 + l3).
struct Sums6 {
  __m256d t0, t1;
  __m128d u0, u1;
};

__attribute__((target("avx"), always_inline)) inline Sums6 sums6(int64_t steps, const double* pa, const double* pb) {
  register __m256d c00 __asm__("ymm0") = _mm256_setzero_pd();
  register __m256d c01 __asm__("ymm1") = c00;
  register __m256d c02 __asm__("ymm2") = c00;
  register __m256d c03 __asm__("ymm3") = c00;
  register __m256d c04 __asm__("ymm4") = c00;
  register __m256d c05 __asm__("ymm5") = c00;
  register __m256d c10 __asm__("ymm6") = c00;
  register __m256d c11 __asm__("ymm7") = c00;
  register __m256d c12 __asm__("ymm8") = c00;
  register __m256d c13 __asm__("ymm9") = c00;
  register __m256d c14 __asm__("ymm10") = c00;
  register __m256d c15 __asm__("ymm11") = c00;
  int64_t pairs = steps / 2;
  if (pairs > 0)
    __asm__ volatile(
        "1:\n\t" QV_GEMM_STEP(0, 0, 32, 64, 96, 128, 160) QV_GEMM_STEP(64, 192, 224, 256, 288, 320, 352)
        "addq $128, %[a]\n\t"
        "addq $384, %[b]\n\t"
        "decq %[n]\n\t"
        "jnz 1b\n\t"
        : [a] "+r"(pa), [b] "+r"(pb), [n] "+r"(pairs), "+x"(c00), "+x"(c01), "+x"(c02), "+x"(c03), "+x"(c04),
          "+x"(c05), "+x"(c10), "+x"(c11), "+x"(c12), "+x"(c13), "+x"(c14), "+x"(c15)
        :
        : "xmm12", "xmm13", "xmm14", "xmm15", "memory", "cc");
  if (steps % 2)
    __asm__ volatile(QV_GEMM_STEP(0, 0, 32, 64, 96, 128, 160)
                     : "+x"(c00), "+x"(c01), "+x"(c02), "+x"(c03), "+x"(c04), "+x"(c05), "+x"(c10), "+x"(c11),
                       "+x"(c12), "+x"(c13), "+x"(c14), "+x"(c15)
                     : [a] "r"(pa), [b] "r"(pb)
                     : "xmm12", "xmm13", "xmm14", "xmm15", "memory");
  return {reduceLanes4(c00, c01, c02, c03), reduceLanes4(c10, c11, c12, c13), reduceLanes2(c04, c05),
          reduceLanes2(c14, c15)};
}

#undef QV_GEMM_STEP
#undef QV_GEMM_COLUMN

__attribute__((target("avx"), always_inline)) inline void prefetchBlock6(const double* c, int64_t ldc) {
  _mm_prefetch(reinterpret_cast<const char*>(c), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(c + 5), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(c + ldc), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(c + ldc + 5), _MM_HINT_T0);
}

// microKernel4 for a 2 x 6 block from op(B) packed in panels of six columns: the same
// lanes, in the same order, for each element.
__attribute__((target("avx"))) void microKernel6(int64_t steps, const double* pa, const double* pb, double alpha,
                                                 double* c, int64_t ldc, int64_t mr, int64_t nr) {
  // The block of C is needed only at the end: its lines are fetched meanwhile.
  prefetchBlock6(c, ldc);
  const Sums6 t = sums6(steps, pa, pb);
  if (mr == 2 && nr == 6) {
    const __m256d a = _mm256_set1_pd(alpha);
    const __m128d a2 = _mm256_castpd256_pd128(a);
    double* c1 = c + ldc;
    _mm256_storeu_pd(c, _mm256_add_pd(_mm256_loadu_pd(c), _mm256_mul_pd(a, t.t0)));
    _mm_storeu_pd(c + 4, _mm_add_pd(_mm_loadu_pd(c + 4), _mm_mul_pd(a2, t.u0)));
    _mm256_storeu_pd(c1, _mm256_add_pd(_mm256_loadu_pd(c1), _mm256_mul_pd(a, t.t1)));
    _mm_storeu_pd(c1 + 4, _mm_add_pd(_mm_loadu_pd(c1 + 4), _mm_mul_pd(a2, t.u1)));
    return;
  }
  alignas(32) double T[2][8];
  _mm256_store_pd(T[0], t.t0);
  _mm_store_pd(T[0] + 4, t.u0);
  _mm256_store_pd(T[1], t.t1);
  _mm_store_pd(T[1] + 4, t.u1);
  addScaled(T, mr, nr, alpha, c, ldc);
}

// microKernel6 for two consecutive depth blocks of a whole 2 x 6 block, C := (C + alpha
// T) + alpha T' with T from the first block's packs and T' from the second's: the bits
// of the two calls, with C read and written once.
__attribute__((target("avx"))) void microKernel6Twice(int64_t steps, const double* pa, const double* pb, int64_t steps2,
                                                      const double* pa2, const double* pb2, double alpha, double* c,
                                                      int64_t ldc) {
  prefetchBlock6(c, ldc);
  const __m256d a = _mm256_set1_pd(alpha);
  const __m128d a2 = _mm256_castpd256_pd128(a);
  double* c1 = c + ldc;
  const Sums6 t = sums6(steps, pa, pb);
  const __m256d v0 = _mm256_add_pd(_mm256_loadu_pd(c), _mm256_mul_pd(a, t.t0));
  const __m128d w0 = _mm_add_pd(_mm_loadu_pd(c + 4), _mm_mul_pd(a2, t.u0));
  const __m256d v1 = _mm256_add_pd(_mm256_loadu_pd(c1), _mm256_mul_pd(a, t.t1));
  const __m128d w1 = _mm_add_pd(_mm_loadu_pd(c1 + 4), _mm_mul_pd(a2, t.u1));
  const Sums6 u = sums6(steps2, pa2, pb2);
  _mm256_storeu_pd(c, _mm256_add_pd(v0, _mm256_mul_pd(a, u.t0)));
  _mm_storeu_pd(c + 4, _mm_add_pd(w0, _mm_mul_pd(a2, u.u0)));
  _mm256_storeu_pd(c1, _mm256_add_pd(v1, _mm256_mul_pd(a, u.t1)));
  _mm_storeu_pd(c1 + 4, _mm_add_pd(w1, _mm_mul_pd(a2, u.u1)));
}

// The same with two lanes by depth parity, T = lane0 + lane1.
void microKernel2(int64_t steps, const double* pa, const double* pb, double alpha, double* c, int64_t ldc, int64_t mr,
                  int64_t nr) {
  __m128d c00 = _mm_setzero_pd(), c01 = c00, c02 = c00, c03 = c00;
  __m128d c10 = c00, c11 = c00, c12 = c00, c13 = c00;
  for (int64_t s = 0; s < steps; ++s, pa += 4, pb += 8) {
    const __m128d x0 = _mm_load_pd(pa), x1 = _mm_load_pd(pa + 2);
    __m128d y = _mm_load_pd(pb);
    c00 = _mm_add_pd(c00, _mm_mul_pd(x0, y));
    c10 = _mm_add_pd(c10, _mm_mul_pd(x1, y));
    y = _mm_load_pd(pb + 2);
    c01 = _mm_add_pd(c01, _mm_mul_pd(x0, y));
    c11 = _mm_add_pd(c11, _mm_mul_pd(x1, y));
    y = _mm_load_pd(pb + 4);
    c02 = _mm_add_pd(c02, _mm_mul_pd(x0, y));
    c12 = _mm_add_pd(c12, _mm_mul_pd(x1, y));
    y = _mm_load_pd(pb + 6);
    c03 = _mm_add_pd(c03, _mm_mul_pd(x0, y));
    c13 = _mm_add_pd(c13, _mm_mul_pd(x1, y));
  }
  const auto reduce = [](__m128d a, __m128d b) { return _mm_add_pd(_mm_unpacklo_pd(a, b), _mm_unpackhi_pd(a, b)); };
  const __m128d t00 = reduce(c00, c01), t01 = reduce(c02, c03), t10 = reduce(c10, c11), t11 = reduce(c12, c13);
  if (mr == 2 && nr == 4) {
    const __m128d a = _mm_set1_pd(alpha);
    double* c1 = c + ldc;
    _mm_storeu_pd(c, _mm_add_pd(_mm_loadu_pd(c), _mm_mul_pd(a, t00)));
    _mm_storeu_pd(c + 2, _mm_add_pd(_mm_loadu_pd(c + 2), _mm_mul_pd(a, t01)));
    _mm_storeu_pd(c1, _mm_add_pd(_mm_loadu_pd(c1), _mm_mul_pd(a, t10)));
    _mm_storeu_pd(c1 + 2, _mm_add_pd(_mm_loadu_pd(c1 + 2), _mm_mul_pd(a, t11)));
    return;
  }
  alignas(16) double T[2][4];
  _mm_store_pd(T[0], t00);
  _mm_store_pd(T[0] + 2, t01);
  _mm_store_pd(T[1], t10);
  _mm_store_pd(T[1] + 2, t11);
  addScaled(T, mr, nr, alpha, c, ldc);
}

// The 4 x 4 kernels of the 512-bit unit. Accumulator q of row r holds the four lanes of
// columns 2q and 2q + 1 side by side, so one load of packed op(B) gives two columns and
// the row's four depth values, broadcast to both halves, serve them. Lane u of element
// (r, j) sums the products of depth index u (mod 4) in increasing depth order, and the
// lanes are combined as (lane0 + lane1) + (lane2 + lane3): the bits of microKernel4.
// GCC 12's 512-bit intrinsics start from an undefined register it then warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// One depth step: rows x[0 .. 3] times the four columns at pb.
__attribute__((target("avx512f,avx512vl"), always_inline)) inline void multiplyAdd4x4(const __m256d (&x)[4],
                                                                                      const double* pb,
                                                                                      __m512d (&acc)[4][2]) {
  const __m512d y0 = _mm512_loadu_pd(pb), y1 = _mm512_loadu_pd(pb + 8);
  for (int r = 0; r < 4; ++r) {
    const __m512d xr = _mm512_broadcast_f64x4(x[r]);
    acc[r][0] = _mm512_add_pd(acc[r][0], _mm512_mul_pd(xr, y0));
    acc[r][1] = _mm512_add_pd(acc[r][1], _mm512_mul_pd(xr, y1));
  }
}

// C := C + alpha * T for the leading mr x nr part of the block. Row r: the lane pairs are
// added, u = [c0 (l0 + l1), c2 (l0 + l1), c0 (l2 + l3), c2 (l2 + l3) | the same for c1, c3],
// put in column order and the halves added: (l0 + l1) + (l2 + l3) for c0 .. c3.
__attribute__((target("avx512f,avx512vl"), always_inline)) inline void addBlock4x4(const __m512d (&acc)[4][2],
                                                                                   double alpha, double* c, int64_t ldc,
                                                                                   int64_t mr, int64_t nr) {
  const __m512i order = _mm512_set_epi64(7, 3, 6, 2, 5, 1, 4, 0);
  __m256d t[4];
  for (int r = 0; r < 4; ++r) {
    const __m512d u = _mm512_add_pd(_mm512_unpacklo_pd(acc[r][0], acc[r][1]), _mm512_unpackhi_pd(acc[r][0], acc[r][1]));
    const __m512d v = _mm512_permutexvar_pd(order, u);
    t[r] = _mm256_add_pd(_mm512_castpd512_pd256(v), _mm512_extractf64x4_pd(v, 1));
  }
  if (mr == 4 && nr == 4) {
    const __m256d a = _mm256_set1_pd(alpha);
    for (int r = 0; r < 4; ++r)
      _mm256_storeu_pd(c + r * ldc, _mm256_add_pd(_mm256_loadu_pd(c + r * ldc), _mm256_mul_pd(a, t[r])));
    return;
  }
  alignas(32) double T[4][4];
  for (int r = 0; r < 4; ++r) _mm256_store_pd(T[r], t[r]);
  addScaled(T, mr, nr, alpha, c, ldc);
}

// A 4 x 4 block over one depth block from op(A) packed in panels of four rows.
__attribute__((target("avx512f,avx512vl"))) void microKernel4x4(int64_t steps, const double* pa, const double* pb,
                                                                double alpha, double* c, int64_t ldc, int64_t mr,
                                                                int64_t nr) {
  for (int r = 0; r < 4; ++r) _mm_prefetch(reinterpret_cast<const char*>(c + r * ldc), _MM_HINT_T0);
  __m512d acc[4][2];
  for (int r = 0; r < 4; ++r) acc[r][0] = acc[r][1] = _mm512_setzero_pd();
  for (int64_t s = 0; s < steps; ++s, pa += 16, pb += 16) {
    const __m256d x[4] = {_mm256_load_pd(pa), _mm256_load_pd(pa + 4), _mm256_load_pd(pa + 8), _mm256_load_pd(pa + 12)};
    multiplyAdd4x4(x, pb, acc);
  }
  addBlock4x4(acc, alpha, c, ldc, mr, nr);
}

// The same with the four rows of op(A) read in place from a[0 .. 3] (rows past the block
// repeat the last one); the depths past K read as zeros, as the packed panel's padding.
__attribute__((target("avx512f,avx512vl"))) void microKernel4x4Rows(int64_t K, const double* const* a, const double* pb,
                                                                    double alpha, double* c, int64_t ldc, int64_t mr,
                                                                    int64_t nr) {
  __m512d acc[4][2];
  for (int r = 0; r < 4; ++r) acc[r][0] = acc[r][1] = _mm512_setzero_pd();
  const int64_t full = K / 4, rest = K - 4 * full;
  for (int64_t s = 0; s < full; ++s, pb += 16) {
    const __m256d x[4] = {_mm256_loadu_pd(a[0] + 4 * s), _mm256_loadu_pd(a[1] + 4 * s), _mm256_loadu_pd(a[2] + 4 * s),
                          _mm256_loadu_pd(a[3] + 4 * s)};
    multiplyAdd4x4(x, pb, acc);
  }
  if (rest > 0) {
    const __mmask8 m = static_cast<__mmask8>((1u << rest) - 1u);
    const int64_t o = 4 * full;
    const __m256d x[4] = {_mm256_maskz_loadu_pd(m, a[0] + o), _mm256_maskz_loadu_pd(m, a[1] + o),
                          _mm256_maskz_loadu_pd(m, a[2] + o), _mm256_maskz_loadu_pd(m, a[3] + o)};
    multiplyAdd4x4(x, pb, acc);
  }
  addBlock4x4(acc, alpha, c, ldc, mr, nr);
}

#pragma GCC diagnostic pop

}  // namespace

namespace details {

// Applies beta to C(r0 .. r1 - 1, c0 .. c1 - 1): zeros for beta = 0, unchanged for 1.
void scaleBlock(double beta, double* C, int64_t ldc, int64_t r0, int64_t r1, int64_t c0, int64_t c1) {
  if (beta == 1.0) return;
  for (int64_t i = r0; i < r1; ++i) {
    double* c = C + i * ldc;
    if (beta == 0.0)
      for (int64_t j = c0; j < c1; ++j) c[j] = 0.0;
    else
      for (int64_t j = c0; j < c1; ++j) c[j] = beta * c[j];
  }
}

}  // namespace details

namespace {

// Products small enough for one depth block on the calling thread, with the packed
// kernel's arithmetic: op(B) packed into scratch the thread keeps across calls, op(A)
// read in place when its rows run along the depth. Each element gets the same bits as
// the packed path.
constexpr int64_t kSmallEdge = 32;

// microKernel4 with the two rows of op(A) read from a0 and a1 (a1 may repeat a0); the
// depths past K read as zeros, as the packed panel's padding does.
__attribute__((target("avx"))) void microKernel4Rows(int64_t K, const double* a0, const double* a1, const double* pb,
                                                     double alpha, double* c, int64_t ldc, int64_t mr, int64_t nr) {
  __m256d c00 = _mm256_setzero_pd(), c01 = c00, c02 = c00, c03 = c00;
  __m256d c10 = c00, c11 = c00, c12 = c00, c13 = c00;
  const int64_t full = K / 4, rest = K - 4 * full;
  const __m256i mask = _mm256_set_epi64x(rest > 3 ? -1 : 0, rest > 2 ? -1 : 0, rest > 1 ? -1 : 0, -1);
  for (int64_t s = 0; s < full + (rest > 0); ++s, pb += 16) {
    const __m256d x0 = s < full ? _mm256_loadu_pd(a0 + 4 * s) : _mm256_maskload_pd(a0 + 4 * s, mask);
    const __m256d x1 = s < full ? _mm256_loadu_pd(a1 + 4 * s) : _mm256_maskload_pd(a1 + 4 * s, mask);
    details::multiplyAdd2x4(x0, x1, pb, c00, c01, c02, c03, c10, c11, c12, c13);
  }
  addBlock2x4(c00, c01, c02, c03, c10, c11, c12, c13, alpha, c, ldc, mr, nr);
}

struct SmallScratch {
  Scratch a, b;
  int64_t sizeA = 0, sizeB = 0;
  double* get(Scratch& s, int64_t& size, int64_t n) {
    if (size < n) {
      s = allocScratch(n);
      size = n;
    }
    return s.get();
  }
};

void smallGemm(bool wider, bool transA, bool transB, int64_t M, int64_t N, int64_t K, double alpha, const double* A,
               int64_t lda, const double* B, int64_t ldb, double beta, double* C, int64_t ldc) {
  thread_local SmallScratch scratch;
  const int64_t kcp = (K + 3) / 4 * 4, steps = kcp / 4;
  const int64_t np = (N + kColsPerPanel - 1) / kColsPerPanel * kColsPerPanel;
  double* pb = scratch.get(scratch.b, scratch.sizeB, np * kcp);
  packLines<4, kColsPerPanel>(transB, B, ldb, 0, N, 0, K, kcp, pb);
  details::scaleBlock(beta, C, ldc, 0, M, 0, N);
  const int64_t rowsPerBlock = wider ? 4 : kRowsPerPanel;
  double* pa = nullptr;
  if (transA) {
    const int64_t mp = (M + rowsPerBlock - 1) / rowsPerBlock * rowsPerBlock;
    pa = scratch.get(scratch.a, scratch.sizeA, mp * kcp);
    if (wider)
      packLines<4, 4>(false, A, lda, 0, M, 0, K, kcp, pa);
    else
      packLines<4, kRowsPerPanel>(false, A, lda, 0, M, 0, K, kcp, pa);
  }
  for (int64_t i = 0; i < M; i += rowsPerBlock) {
    const int64_t mr = std::min(rowsPerBlock, M - i);
    const double* rows[4];
    for (int64_t r = 0; r < 4; ++r) rows[r] = A + (i + std::min(r, mr - 1)) * lda;
    for (int64_t j = 0; j < N; j += kColsPerPanel) {
      const int64_t nr = std::min(kColsPerPanel, N - j);
      double* c = C + i * ldc + j;
      if (wider && transA)
        microKernel4x4(steps, pa + i * kcp, pb + j * kcp, alpha, c, ldc, mr, nr);
      else if (wider)
        microKernel4x4Rows(K, rows, pb + j * kcp, alpha, c, ldc, mr, nr);
      else if (transA)
        microKernel4(steps, pa + i * kcp, pb + j * kcp, alpha, c, ldc, mr, nr);
      else
        microKernel4Rows(K, rows[0], rows[1], pb + j * kcp, alpha, c, ldc, mr, nr);
    }
  }
}

// Columns of op(B) a packed panel holds for the chosen kernels.
int64_t colsPerPanel(bool wide, bool wider) { return wide && !wider ? kWideColsPerPanel : kColsPerPanel; }

// Of w columns in panels of six, the leading ones that stay in such panels: the last one
// or two columns of six go with the rest into panels of four (w = 128 then takes 20
// panels of six and 2 of four instead of 22 of six, the last one a third full). The total
// width is never above w rounded up to six.
int64_t sixColumnsPart(int64_t w) {
  const int64_t full = w / 6, rest = w % 6;
  if (rest == 5) return w;
  if (rest == 0 || rest >= 3 || full == 0) return 6 * full;
  return 6 * (full - 1);
}

}  // namespace

namespace details {

int64_t PackedProduct::packedRows(int64_t h) const {
  const int64_t R = wider ? 4 : kRowsPerPanel;
  return (h + R - 1) / R * R;
}

int64_t PackedProduct::packedColumns(int64_t w) const {
  if (wide && !wider) {
    const int64_t six = sixColumnsPart(w);
    return (six + kWideColsPerPanel - 1) / kWideColsPerPanel * kWideColsPerPanel +
           (w - six + kColsPerPanel - 1) / kColsPerPanel * kColsPerPanel;
  }
  return (w + kColsPerPanel - 1) / kColsPerPanel * kColsPerPanel;
}

// Four lines a panel on both sides only on the wider unit.
bool PackedProduct::rowsAsColumns() const { return wider && A == B && lda == ldb && transA != transB; }

// Packs rows rb .. rb + h - 1 of op(A) over depths k0 .. k0 + kc - 1 in the panels the
// kernels read: four rows a panel on the wider unit, else two.
void PackedProduct::packA(int64_t rb, int64_t h, int64_t k0, int64_t kc, int64_t kcp, double* dst) const {
  if (wider)
    packLines<4, 4>(!transA, A, lda, rb, h, k0, kc, kcp, dst);
  else if (wide)
    packLines<4, kRowsPerPanel>(!transA, A, lda, rb, h, k0, kc, kcp, dst);
  else
    packLines<2, kRowsPerPanel>(!transA, A, lda, rb, h, k0, kc, kcp, dst);
}

// Packs columns cb .. cb + w - 1 of op(B) over depths k0 .. k0 + kc - 1.
void PackedProduct::packB(int64_t cb, int64_t w, int64_t k0, int64_t kc, int64_t kcp, double* dst) const {
  if (wider)
    packLines<4, kColsPerPanel>(transB, B, ldb, cb, w, k0, kc, kcp, dst);
  else if (wide) {
    const int64_t six = sixColumnsPart(w);
    packLines<4, kWideColsPerPanel>(transB, B, ldb, cb, six, k0, kc, kcp, dst);
    if (six < w) packLines<4, kColsPerPanel>(transB, B, ldb, cb + six, w - six, k0, kc, kcp, dst + six * kcp);
  } else
    packLines<2, kColsPerPanel>(transB, B, ldb, cb, w, k0, kc, kcp, dst);
}

// c[0 .. h - 1][0 .. w - 1] += alpha * T for the packed rows and columns of one depth
// block: each panel of columns stays in the first-level cache while every panel of rows
// passes it.
void PackedProduct::kernels(int64_t h, int64_t w, int64_t kcp, const double* packedA, const double* packedB,
                            double* c) const {
  const int64_t steps = kcp / (wide ? 4 : 2);
  if (wide && !wider) {
    // Panels of six columns, then those of four (microKernel4 gives the same bits).
    const int64_t six = sixColumnsPart(w);
    for (int64_t j = 0; j < six; j += kWideColsPerPanel) {
      const double* pb = packedB + j * kcp;
      const int64_t nr = std::min(kWideColsPerPanel, w - j);
      for (int64_t i = 0; i < h; i += kRowsPerPanel)
        microKernel6(steps, packedA + i * kcp, pb, alpha, c + i * ldc + j, ldc, std::min(kRowsPerPanel, h - i), nr);
    }
    for (int64_t j = six; j < w; j += kColsPerPanel) {
      const double* pb = packedB + j * kcp;
      const int64_t nr = std::min(kColsPerPanel, w - j);
      for (int64_t i = 0; i < h; i += kRowsPerPanel)
        microKernel4(steps, packedA + i * kcp, pb, alpha, c + i * ldc + j, ldc, std::min(kRowsPerPanel, h - i), nr);
    }
    return;
  }
  for (int64_t j = 0; j < w; j += kColsPerPanel) {
    const double* pb = packedB + j * kcp;
    const int64_t nr = std::min(kColsPerPanel, w - j);
    if (wider) {
      for (int64_t i = 0; i < h; i += 4)
        microKernel4x4(steps, packedA + i * kcp, pb, alpha, c + i * ldc + j, ldc, std::min<int64_t>(4, h - i), nr);
      continue;
    }
    for (int64_t i = 0; i < h; i += kRowsPerPanel) {
      const int64_t mr = std::min(kRowsPerPanel, h - i);
      if (wide)
        microKernel4(steps, packedA + i * kcp, pb, alpha, c + i * ldc + j, ldc, mr, nr);
      else
        microKernel2(steps, packedA + i * kcp, pb, alpha, c + i * ldc + j, ldc, mr, nr);
    }
  }
}

// kernels for two consecutive depth blocks, the second's packs at packedA2 and packedB2
// (depth kcp2): each whole 2 x 6 block of C is read and written once for both; the other
// blocks take the two blocks one after the other.
void PackedProduct::kernelsTwice(int64_t h, int64_t w, int64_t kcp, const double* packedA, const double* packedB,
                                 int64_t kcp2, const double* packedA2, const double* packedB2, double* c) const {
  const int64_t steps = kcp / 4, steps2 = kcp2 / 4;
  const int64_t six = sixColumnsPart(w);
  // The 2-row blocks of the panels of `width` columns from column j0 to j1.
  const auto panels = [&](int64_t j0, int64_t j1, int64_t width, auto&& block) {
    for (int64_t j = j0; j < j1; j += width)
      for (int64_t i = 0; i < h; i += kRowsPerPanel)
        block(packedA + i * kcp, packedB + j * kcp, packedA2 + i * kcp2, packedB2 + j * kcp2, c + i * ldc + j,
              std::min(kRowsPerPanel, h - i), std::min(width, w - j));
  };
  panels(0, six, kWideColsPerPanel,
         [&](const double* pa, const double* pb, const double* pa2, const double* pb2, double* ci, int64_t mr,
             int64_t nr) {
           if (mr == kRowsPerPanel && nr == kWideColsPerPanel) {
             microKernel6Twice(steps, pa, pb, steps2, pa2, pb2, alpha, ci, ldc);
           } else {
             microKernel6(steps, pa, pb, alpha, ci, ldc, mr, nr);
             microKernel6(steps2, pa2, pb2, alpha, ci, ldc, mr, nr);
           }
         });
  panels(six, w, kColsPerPanel,
         [&](const double* pa, const double* pb, const double* pa2, const double* pb2, double* ci, int64_t mr,
             int64_t nr) {
           microKernel4(steps, pa, pb, alpha, ci, ldc, mr, nr);
           microKernel4(steps2, pa2, pb2, alpha, ci, ldc, mr, nr);
         });
}

// Depth blocks a pass of rectangle takes at once: two on the 4-wide unit with panels of
// six columns (kernelsTwice), else one.
int64_t PackedProduct::depthBlocksAtOnce() const { return wide && !wider ? 2 : 1; }

// C(r0 .. r1 - 1, c0 .. c1 - 1) += alpha * op(A) * op(B), depth block after depth block
// (two at a time where depthBlocksAtOnce says so, the second packed behind the first;
// the packs hold that many blocks of rows and of columns).
void PackedProduct::rectangle(int64_t r0, int64_t r1, int64_t c0, int64_t c1, double* packedA, double* packedB) const {
  const int64_t L = wide ? 4 : 2;
  // Column blocks of equal width: op(A) is packed once per block, so a narrow last one
  // would cost a packing for little arithmetic.
  const int64_t parts = (c1 - c0 + kColBlock - 1) / kColBlock;
  const int64_t colBlock = std::min(kColBlock, ((c1 - c0 + parts - 1) / parts + 23) / 24 * 24);
  const int64_t blocks = depthBlocksAtOnce();
  const int64_t kbp = (kb + L - 1) / L * L;
  double* const packedA2 = packedA + packedRows(std::min(kRowBlock, r1 - r0)) * kbp;
  double* const packedB2 = packedB + packedColumns(std::min(colBlock, c1 - c0)) * kbp;
  for (int64_t k0 = 0; k0 < K; k0 += blocks * kb) {
    const int64_t kc = std::min(kb, K - k0), kcp = (kc + L - 1) / L * L;
    const int64_t k1 = k0 + kb, kc2 = blocks > 1 && k1 < K ? std::min(kb, K - k1) : 0, kcp2 = (kc2 + L - 1) / L * L;
    for (int64_t cb = c0; cb < c1; cb += colBlock) {
      const int64_t w = std::min(colBlock, c1 - cb);
      packB(cb, w, k0, kc, kcp, packedB);
      if (kc2 > 0) packB(cb, w, k1, kc2, kcp2, packedB2);
      for (int64_t rb = r0; rb < r1; rb += kRowBlock) {
        const int64_t h = std::min(kRowBlock, r1 - rb);
        packA(rb, h, k0, kc, kcp, packedA);
        if (kc2 > 0) {
          packA(rb, h, k1, kc2, kcp2, packedA2);
          kernelsTwice(h, w, kcp, packedA, packedB, kcp2, packedA2, packedB2, C + rb * ldc + cb);
        } else {
          kernels(h, w, kcp, packedA, packedB, C + rb * ldc + cb);
        }
      }
    }
  }
}

}  // namespace details

namespace {

// Scratch for the packed operands of rectangles of at most h x w elements of C: the
// calling thread's scratch, kept across calls, when it is small enough, else its own.
constexpr int64_t kReusedScratch = int64_t(1) << 17;  // doubles a thread keeps at most
struct Packs {
  Scratch ownA, ownB;
  double* a = nullptr;
  double* b = nullptr;
  Packs(const details::PackedProduct& product, int64_t h, int64_t w) {
    const int64_t L = product.wide ? 4 : 2, kbp = (product.kb + L - 1) / L * L;
    const int64_t panelCols = colsPerPanel(product.wide, product.wider), blocks = product.depthBlocksAtOnce();
    // Panels of four rows at most, and a last panel of four columns after those of six.
    const int64_t rows = blocks * ((std::min(kRowBlock, h) + 3) / 4 * 4);
    const int64_t cols = blocks * ((std::min(kColBlock, w) + panelCols - 1) / panelCols * panelCols + kColsPerPanel);
    if ((rows + cols) * kbp <= kReusedScratch) {
      thread_local SmallScratch scratch;
      a = scratch.get(scratch.a, scratch.sizeA, rows * kbp);
      b = scratch.get(scratch.b, scratch.sizeB, cols * kbp);
      return;
    }
    ownA = allocScratch(rows * kbp);
    ownB = allocScratch(cols * kbp);
    a = ownA.get();
    b = ownB.get();
  }
};

}  // namespace

namespace details {

void tiledGemm(bool transA, bool transB, int64_t M, int64_t N, int64_t K, double alpha, const double* A, int64_t lda,
               const double* B, int64_t ldb, double beta, double* C, int64_t ldc) {
  tiledGemmVariant(avxSupported(), transA, transB, M, N, K, alpha, A, lda, B, ldb, beta, C, ldc);
}

int64_t gemmDepthBlock(bool transA, bool transB, int64_t M, int64_t N, int64_t K) {
  const int64_t mb = (transA && M > 8) ? 16 : 8;
  const int64_t nb = (transB && N > 8) ? 16 : 8;
  const int64_t l2 = l2CacheSize();
  const int64_t kLimit = ((l2 / 2) / 16 - mb * nb) / (mb + nb);
  const int64_t kp = std::max<int64_t>(1, std::min(K, kLimit));
  return std::min<int64_t>(128, (kp + 7) / 8 * 8);
}

void gemmBlock(bool wide, bool transA, bool transB, int64_t M, int64_t N, int64_t K, int64_t kb, double alpha,
               const double* A, int64_t lda, const double* B, int64_t ldb, double beta, double* C, int64_t ldc) {
  if (M <= 0 || N <= 0) return;
  scaleBlock(beta, C, ldc, 0, M, 0, N);
  if (alpha == 0.0 || K <= 0) return;
  const PackedProduct product{wide, transA, transB, wide && avx512Supported(), M, N, K, kb, alpha, A, lda, B,
                              ldb,  C,      ldc};
  const Packs packs(product, M, N);
  product.rectangle(0, M, 0, N, packs.a, packs.b);
}

void tiledGemmVariant(bool wide, bool transA, bool transB, int64_t M, int64_t N, int64_t K, double alpha,
                      const double* A, int64_t lda, const double* B, int64_t ldb, double beta, double* C, int64_t ldc,
                      bool largerBlocks) {
  if (M <= 0 || N <= 0) return;
  const int64_t mb = (transA && M > 8) ? 16 : 8;
  const int64_t nb = (transB && N > 8) ? 16 : 8;
  const int64_t kb = gemmDepthBlock(transA, transB, M, N, K);
  if (wide && largerBlocks && alpha != 0.0 && K > 0 && K <= kb && M <= kSmallEdge && N <= kSmallEdge) {
    smallGemm(avx512Supported(), transA, transB, M, N, K, alpha, A, lda, B, ldb, beta, C, ldc);
    return;
  }
  const int64_t mt = (M + mb - 1) / mb, nt = (N + nb - 1) / nb;
  const int64_t tiles = mt * nt;
  const PackedProduct product{
      wide, transA, transB, wide && largerBlocks && avx512Supported(), M, N, K, kb, alpha, A, lda, B, ldb, C, ldc};
  // Every element is computed the same way whoever computes it, so the work is divided
  // for speed alone: when the tile plan is worth running in parallel, C is cut into a grid
  // of rectangles, one per worker, whose shape keeps the packing (each worker packs its
  // rows of op(A) and its columns of op(B)) small against the arithmetic. A worker takes
  // the rectangle of its own ordinal when it is free, so that products repeated on the
  // same operands find their parts in the caches of the workers that had them last.
  const LoopPlan tilePlan = planStatic(tiles, mb * nb * K);
  const int64_t workers = tilePlan.schedule == ::qv::toolbox::parallel::Serial || M * N * K <= kSerialWork
                              ? 1
                              : std::max<int32_t>(1, ::qv::toolbox::parallel::maxThreads());
  int64_t h = M, w = N;
  if (workers > 1) {
    double best = -1.0;
    for (int64_t pr = 1; pr <= workers; ++pr) {
      const int64_t pc = (workers + pr - 1) / pr;
      const int64_t hh = std::min(M, ((M + pr - 1) / pr + 7) / 8 * 8),
                    ww = std::min(N, ((N + pc - 1) / pc + 23) / 24 * 24);  // whole panels of 4 and 6 columns
      const int64_t items = ((M + hh - 1) / hh) * ((N + ww - 1) / ww);
      const int64_t rounds = (items + workers - 1) / workers;
      // Arithmetic at about eight times the rate of packing.
      const double cost = static_cast<double>(rounds) * (static_cast<double>(hh) * ww / 8.0 + hh + ww);
      if (best < 0 || cost < best) best = cost, h = hh, w = ww;
    }
  }
  const int64_t rowParts = (M + h - 1) / h, colParts = (N + w - 1) / w, items = rowParts * colParts;
  auto body = [&](int64_t b, int64_t e) {
    for (int64_t it = b; it < e; ++it) {
      const int64_t r0 = (it / colParts) * h, c0 = (it % colParts) * w;
      scaleBlock(beta, C, ldc, r0, std::min(M, r0 + h), c0, std::min(N, c0 + w));
    }
    if (alpha == 0.0 || K <= 0) return;
    const Packs packs(product, h, w);
    for (int64_t it = b; it < e; ++it) {
      const int64_t r0 = (it / colParts) * h, c0 = (it % colParts) * w;
      product.rectangle(r0, std::min(M, r0 + h), c0, std::min(N, c0 + w), packs.a, packs.b);
    }
  };
  if (items == 1)
    body(0, 1);
  else
    parallelForStable(items, body, planStatic(items, h * w * K));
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

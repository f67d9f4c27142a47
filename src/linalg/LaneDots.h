#pragma once
// Four-lane dot products of one vector with several others at once, on the 4-wide vector
// unit: each lane of the four-lane dot product is one vector lane, so the results have
// the bits of details::dot4. Only for code that runs when avxSupported() is true.

#include <immintrin.h>

#include <cstdint>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

// The value itself, held in a register from here on: a load passed through it is done
// once, not repeated as a memory operand of every instruction that uses it.
__attribute__((target("avx"), always_inline)) inline __m256d inRegister(__m256d v) {
  __asm__("" : "+x"(v));
  return v;
}

// One depth step of a 2 x 4 block: row x0 (and x1) times the four vectors at pb, each
// product added into its own accumulator.
__attribute__((target("avx"), always_inline)) inline void multiplyAdd2x4(__m256d x0, __m256d x1, const double* pb,
                                                                         __m256d& c00, __m256d& c01, __m256d& c02,
                                                                         __m256d& c03, __m256d& c10, __m256d& c11,
                                                                         __m256d& c12, __m256d& c13) {
  // Each column is loaded once into a register for both rows: folded into both products
  // as the compiler would have it, the loads alone would hold the loop back.
  __m256d y = inRegister(_mm256_loadu_pd(pb));
  c00 = _mm256_add_pd(c00, _mm256_mul_pd(x0, y));
  c10 = _mm256_add_pd(c10, _mm256_mul_pd(x1, y));
  y = inRegister(_mm256_loadu_pd(pb + 4));
  c01 = _mm256_add_pd(c01, _mm256_mul_pd(x0, y));
  c11 = _mm256_add_pd(c11, _mm256_mul_pd(x1, y));
  y = inRegister(_mm256_loadu_pd(pb + 8));
  c02 = _mm256_add_pd(c02, _mm256_mul_pd(x0, y));
  c12 = _mm256_add_pd(c12, _mm256_mul_pd(x1, y));
  y = inRegister(_mm256_loadu_pd(pb + 12));
  c03 = _mm256_add_pd(c03, _mm256_mul_pd(x0, y));
  c13 = _mm256_add_pd(c13, _mm256_mul_pd(x1, y));
}

// The four sums of row l with the vectors x[0 .. 3] from their four-lane partial sums
// a[0 .. 3] over the first len4 products: a 4 x 4 transpose puts lane u of four vectors
// into one vector, so they are combined as ((lane0 + lane1) + lane2) + lane3 side by side;
// the last len - len4 products are then added one by one, as in details::dot4.
__attribute__((target("avx"), always_inline)) inline __m256d combineLanes(const __m256d* a, int64_t len4, int64_t len,
                                                                          const double* l, const double* const* x,
                                                                          int64_t off) {
  const __m256d t0 = _mm256_unpacklo_pd(a[0], a[1]), t1 = _mm256_unpackhi_pd(a[0], a[1]);
  const __m256d t2 = _mm256_unpacklo_pd(a[2], a[3]), t3 = _mm256_unpackhi_pd(a[2], a[3]);
  const __m256d l0 = _mm256_permute2f128_pd(t0, t2, 0x20), l1 = _mm256_permute2f128_pd(t1, t3, 0x20);
  const __m256d l2 = _mm256_permute2f128_pd(t0, t2, 0x31), l3 = _mm256_permute2f128_pd(t1, t3, 0x31);
  __m256d s = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(l0, l1), l2), l3);
  for (int64_t p = len4; p < len; ++p) {
    const __m256d xs = _mm256_set_pd(x[3][off + p], x[2][off + p], x[1][off + p], x[0][off + p]);
    s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_set1_pd(l[p]), xs));
  }
  return s;
}

// Four-lane dot products of R rows l[k] (length len) with G groups of four vectors
// x[4g .. 4g + 3] at once, read from offset off: lane u of the sum of row k with vector r
// adds the products of index u (mod 4) in increasing order in one vector; each loaded
// piece of a vector serves all R rows; combineLanes finishes the sums. Result k * G + g
// holds the four sums of row k with group g.
template <int R, int G>
__attribute__((target("avx"), always_inline)) inline void dotRowsOf(int64_t len, const double* const* l,
                                                                    const double* const* x, int64_t off, __m256d* d) {
  __m256d acc[R][4 * G];
  for (int k = 0; k < R; ++k)
    for (int r = 0; r < 4 * G; ++r) acc[k][r] = _mm256_setzero_pd();
  const int64_t len4 = len & ~int64_t(3);
  for (int64_t p = 0; p < len4; p += 4) {
    __m256d v[R];
    for (int k = 0; k < R; ++k) v[k] = _mm256_loadu_pd(l[k] + p);
    for (int r = 0; r < 4 * G; ++r) {
      const __m256d xr = _mm256_loadu_pd(x[r] + off + p);
      for (int k = 0; k < R; ++k) acc[k][r] = _mm256_add_pd(acc[k][r], _mm256_mul_pd(v[k], xr));
    }
  }
  for (int k = 0; k < R; ++k)
    for (int g = 0; g < G; ++g) d[k * G + g] = combineLanes(acc[k] + 4 * g, len4, len, l[k], x + 4 * g, off);
}

// The sums of one row l with G groups of four vectors: dotRowsOf for a single row.
template <int G>
__attribute__((target("avx"), always_inline)) inline void dotRows(int64_t len, const double* l, const double* const* x,
                                                                  int64_t off, __m256d* d) {
  const double* rows[1] = {l};
  dotRowsOf<1, G>(len, rows, x, off, d);
}

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv

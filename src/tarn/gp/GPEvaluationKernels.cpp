/*
 * Computes covariance rows between one prediction point and a packed training set, the
 * exponentials they need, and the sums from which gradients are formed. A row starts from points
 * laid out in tiles of four; a tile range accumulates weighted differences per point and then
 * turns the sums into exponentials, after which the caller can combine the row with its
 * coefficients and pass them to the gradient sums. The scalar, 4-wide and 512-bit routines repeat
 * one sequence of roundings, so a change to the arithmetic of one has to be made in the others and
 * in the generated source text. The cache at the end keeps one finished packing behind a mutex and
 * hands it out by shared pointer.
 */
#include "tarn/gp/GPEvaluationKernels.h"

#include "linalg/ParallelLoop.h"
#include "tarn/codegen/Literals.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace details {

namespace {

// At the limit itself n is -1076 and the polynomial gives about 0.84; 0.84 * 2^-1076 is less than
// half the smallest subnormal, 2^-1074, and so rounds to 0.
constexpr double kLowest = -746.0;  // exp below it is 0
// At the limit itself n is 1024 and the polynomial gives about 1.24, so the final multiplication
// by a power of two overflows to infinity. Clamping here also keeps both halves of n within the
// range powerOfTwo accepts.
constexpr double kHighest = 710.0;  // exp above it overflows
constexpr double kLog2e = 1.4426950408889634;
// 1.5 * 2^52: adding it rounds to an integer held in the low bits of the significand.
constexpr double kShift = 6755399441055744.0;
// ln 2 in two parts; n * kLn2Hi is exact for |n| < 2^20.
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kBias = 1023.0;
// 1 / k! for k = 2 .. 13.
constexpr double kC2 = 0.5;
constexpr double kC3 = 1.0 / 6.0;
constexpr double kC4 = 1.0 / 24.0;
constexpr double kC5 = 1.0 / 120.0;
constexpr double kC6 = 1.0 / 720.0;
constexpr double kC7 = 1.0 / 5040.0;
constexpr double kC8 = 1.0 / 40320.0;
constexpr double kC9 = 1.0 / 362880.0;
constexpr double kC10 = 1.0 / 3628800.0;
constexpr double kC11 = 1.0 / 39916800.0;
constexpr double kC12 = 1.0 / 479001600.0;
constexpr double kC13 = 1.0 / 6227020800.0;

// 2^k for an integral k in [-1022, 1023] held as a double: the biased exponent formed by
// kShift in the low bits, moved into the exponent field.
inline double powerOfTwo(double k) {
  // For k = 3 the low bits of s hold 1026. Shifting left by 52 drops the bits that came from
  // kShift and leaves 1026 in the exponent field with a zero significand, which is 2^(1026 - 1023)
  // = 8.
  const double s = kShift + (k + kBias);
  uint64_t bits;
  std::memcpy(&bits, &s, sizeof bits);
  bits <<= 52;
  double r;
  std::memcpy(&r, &bits, sizeof r);
  return r;
}

// Plain AVX has no 256-bit integer shift, so the register is split and each 128-bit half is
// shifted with SSE2 before the two are joined again.
__attribute__((target("avx"), always_inline)) inline __m256d powerOfTwo4(__m256d k) {
  const __m256d s = _mm256_add_pd(_mm256_set1_pd(kShift), _mm256_add_pd(k, _mm256_set1_pd(kBias)));
  const __m256i bits = _mm256_castpd_si256(s);
  const __m128i lo = _mm_slli_epi64(_mm256_castsi256_si128(bits), 52);
  const __m128i hi = _mm_slli_epi64(_mm256_extractf128_si256(bits, 1), 52);
  return _mm256_castsi256_pd(_mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1));
}

// Four lanes of exponential(), step for step. Products and sums stay separate instructions because
// a fused multiply-add rounds once instead of twice and could change the last bit.
__attribute__((target("avx"), always_inline)) inline __m256d exponential4(__m256d x) {
  // Clamping keeps NaN: the ordered comparisons are false for it.
  const __m256d lowest = _mm256_set1_pd(kLowest), highest = _mm256_set1_pd(kHighest);
  __m256d xc = _mm256_blendv_pd(x, lowest, _mm256_cmp_pd(x, lowest, _CMP_LT_OQ));
  xc = _mm256_blendv_pd(xc, highest, _mm256_cmp_pd(xc, highest, _CMP_GT_OQ));
  const __m256d shift = _mm256_set1_pd(kShift);
  const __m256d t = _mm256_add_pd(_mm256_mul_pd(xc, _mm256_set1_pd(kLog2e)), shift);
  const __m256d n = _mm256_sub_pd(t, shift);
  // The high part is subtracted first, while its product with n is exact; the low part then
  // restores the digits of ln 2 that the high part lacks. Merging the two products would lose
  // them.
  const __m256d r = _mm256_sub_pd(_mm256_sub_pd(xc, _mm256_mul_pd(n, _mm256_set1_pd(kLn2Hi))),
                                  _mm256_mul_pd(n, _mm256_set1_pd(kLn2Lo)));
  __m256d q = _mm256_set1_pd(kC13);
  q = _mm256_add_pd(_mm256_mul_pd(q, r), _mm256_set1_pd(kC12));
  q = _mm256_add_pd(_mm256_mul_pd(q, r), _mm256_set1_pd(kC11));
  q = _mm256_add_pd(_mm256_mul_pd(q, r), _mm256_set1_pd(kC10));
  q = _mm256_add_pd(_mm256_mul_pd(q, r), _mm256_set1_pd(kC9));
  q = _mm256_add_pd(_mm256_mul_pd(q, r), _mm256_set1_pd(kC8));
  q = _mm256_add_pd(_mm256_mul_pd(q, r), _mm256_set1_pd(kC7));
  q = _mm256_add_pd(_mm256_mul_pd(q, r), _mm256_set1_pd(kC6));
  q = _mm256_add_pd(_mm256_mul_pd(q, r), _mm256_set1_pd(kC5));
  q = _mm256_add_pd(_mm256_mul_pd(q, r), _mm256_set1_pd(kC4));
  q = _mm256_add_pd(_mm256_mul_pd(q, r), _mm256_set1_pd(kC3));
  q = _mm256_add_pd(_mm256_mul_pd(q, r), _mm256_set1_pd(kC2));
  const __m256d y = _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_add_pd(r, _mm256_mul_pd(_mm256_mul_pd(r, r), q)));
  // n = n1 + n2 with both halves in the normal exponent range.
  const __m256d n1 = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(n, _mm256_set1_pd(0.5)), shift), shift);
  const __m256d n2 = _mm256_sub_pd(n, n1);
  return _mm256_mul_pd(_mm256_mul_pd(y, powerOfTwo4(n1)), powerOfTwo4(n2));
}

// The last n % 4 values go through the scalar routine. Since it rounds as the lanes do, a value's
// result doesn't depend on whether it falls in a full block or in the remainder.
__attribute__((target("avx"))) void exponentialsAvx(int64_t n, double* v) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(v + i, exponential4(_mm256_loadu_pd(v + i)));
  for (; i < n; ++i) v[i] = exponential(v[i]);
}

// Tiles [t0, t1) of the weighted sum of p = 2 (power2) or p = 1, four tiles at a time.
template <bool power2>
__attribute__((target("avx"))) void wlpRowAvx(const PackedPoints& points, const double* w, const double* z, int64_t t0,
                                              int64_t t1, double* row) {
  const int64_t d = points.dimension;
  const double* base = points.data.data();
  // Only the sign bit is set in -0.0: and-not with it gives the absolute value, and exclusive-or
  // with it negates the finished sum.
  const __m256d sign = _mm256_set1_pd(-0.0);
  int64_t t = t0;
  // One pass covers 16 points in four separate sums, so an addition for one tile needn't wait for
  // that of another.
  for (; t + 4 <= t1; t += 4) {
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
    const double* p = base + t * d * 4;
    for (int64_t i = 0; i < d; ++i) {
      const __m256d zi = _mm256_set1_pd(z[i]), wi = _mm256_set1_pd(w[i]);
      // A tile takes d * 4 doubles, so the k-th tile after p has component i at (k * d + i) * 4.
      __m256d e0 = _mm256_sub_pd(zi, _mm256_loadu_pd(p + i * 4));
      __m256d e1 = _mm256_sub_pd(zi, _mm256_loadu_pd(p + (d + i) * 4));
      __m256d e2 = _mm256_sub_pd(zi, _mm256_loadu_pd(p + (2 * d + i) * 4));
      __m256d e3 = _mm256_sub_pd(zi, _mm256_loadu_pd(p + (3 * d + i) * 4));
      if (power2) {
        e0 = _mm256_mul_pd(e0, e0);
        e1 = _mm256_mul_pd(e1, e1);
        e2 = _mm256_mul_pd(e2, e2);
        e3 = _mm256_mul_pd(e3, e3);
      } else {
        e0 = _mm256_andnot_pd(sign, e0);
        e1 = _mm256_andnot_pd(sign, e1);
        e2 = _mm256_andnot_pd(sign, e2);
        e3 = _mm256_andnot_pd(sign, e3);
      }
      s0 = _mm256_add_pd(s0, _mm256_mul_pd(wi, e0));
      s1 = _mm256_add_pd(s1, _mm256_mul_pd(wi, e1));
      s2 = _mm256_add_pd(s2, _mm256_mul_pd(wi, e2));
      s3 = _mm256_add_pd(s3, _mm256_mul_pd(wi, e3));
    }
    double* out = row + t * 4;
    // Whole tiles are written, including the repeated points of the last one, so row needs room
    // for paddedCount() values and not just count.
    _mm256_storeu_pd(out, exponential4(_mm256_xor_pd(s0, sign)));
    _mm256_storeu_pd(out + 4, exponential4(_mm256_xor_pd(s1, sign)));
    _mm256_storeu_pd(out + 8, exponential4(_mm256_xor_pd(s2, sign)));
    _mm256_storeu_pd(out + 12, exponential4(_mm256_xor_pd(s3, sign)));
  }
  // Up to three remaining tiles, with the same operations per element as above; a range can
  // therefore be cut at any tile without changing a value.
  for (; t < t1; ++t) {
    __m256d s = _mm256_setzero_pd();
    const double* p = base + t * d * 4;
    for (int64_t i = 0; i < d; ++i) {
      __m256d e = _mm256_sub_pd(_mm256_set1_pd(z[i]), _mm256_loadu_pd(p + i * 4));
      e = power2 ? _mm256_mul_pd(e, e) : _mm256_andnot_pd(sign, e);
      s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_set1_pd(w[i]), e));
    }
    _mm256_storeu_pd(row + t * 4, exponential4(_mm256_xor_pd(s, sign)));
  }
}

// The same on the 512-bit unit: the steps of exponential4 lane by lane.
__attribute__((target("avx512f"), always_inline)) inline __m512d powerOfTwo8(__m512d k) {
  // AVX-512F shifts 64-bit integers across the full register, so the split of powerOfTwo4 isn't
  // needed here.
  const __m512d s = _mm512_add_pd(_mm512_set1_pd(kShift), _mm512_add_pd(k, _mm512_set1_pd(kBias)));
  return _mm512_castsi512_pd(_mm512_slli_epi64(_mm512_castpd_si512(s), 52));
}

__attribute__((target("avx512f"), always_inline)) inline __m512d exponential8(__m512d x) {
  const __m512d lowest = _mm512_set1_pd(kLowest), highest = _mm512_set1_pd(kHighest);
  __m512d xc = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(x, lowest, _CMP_LT_OQ), x, lowest);
  xc = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(xc, highest, _CMP_GT_OQ), xc, highest);
  const __m512d shift = _mm512_set1_pd(kShift);
  const __m512d t = _mm512_add_pd(_mm512_mul_pd(xc, _mm512_set1_pd(kLog2e)), shift);
  const __m512d n = _mm512_sub_pd(t, shift);
  const __m512d r = _mm512_sub_pd(_mm512_sub_pd(xc, _mm512_mul_pd(n, _mm512_set1_pd(kLn2Hi))),
                                  _mm512_mul_pd(n, _mm512_set1_pd(kLn2Lo)));
  // Horner's scheme from the highest degree down; the order of this table is the order of the
  // steps in exponential4 and must stay so.
  const double c[] = {kC12, kC11, kC10, kC9, kC8, kC7, kC6, kC5, kC4, kC3, kC2};
  __m512d q = _mm512_set1_pd(kC13);
  for (double ck : c) q = _mm512_add_pd(_mm512_mul_pd(q, r), _mm512_set1_pd(ck));
  const __m512d y = _mm512_add_pd(_mm512_set1_pd(1.0), _mm512_add_pd(r, _mm512_mul_pd(_mm512_mul_pd(r, r), q)));
  const __m512d n1 = _mm512_sub_pd(_mm512_add_pd(_mm512_mul_pd(n, _mm512_set1_pd(0.5)), shift), shift);
  const __m512d n2 = _mm512_sub_pd(n, n1);
  return _mm512_mul_pd(_mm512_mul_pd(y, powerOfTwo8(n1)), powerOfTwo8(n2));
}

// wlpRowAvx on the 512-bit unit, two tiles in a register and eight tiles at a time; the
// last tiles on the 4-wide unit. Every element gets the same operations. (GCC's insertion
// of a half into a register starts from an undefined one, which it takes for uninitialized.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <bool power2>
__attribute__((target("avx512f"))) void wlpRowWide(const PackedPoints& points, const double* w, const double* z,
                                                   int64_t t0, int64_t t1, double* row) {
  const int64_t d = points.dimension;
  const double* base = points.data.data();
  const __m512i sign = _mm512_castpd_si512(_mm512_set1_pd(-0.0));
  int64_t t = t0;
  // sum[j] holds tiles t + 2j in its lower half and t + 2j + 1 in its upper half, so four
  // registers cover 32 points.
  for (; t + 8 <= t1; t += 8) {
    __m512d sum[4];
    for (int j = 0; j < 4; ++j) sum[j] = _mm512_setzero_pd();
    const double* p = base + t * d * 4;
    for (int64_t i = 0; i < d; ++i) {
      const __m512d zi = _mm512_set1_pd(z[i]), wi = _mm512_set1_pd(w[i]);
      for (int j = 0; j < 4; ++j) {
        // With d = 3, j = 1 and i = 0 the halves are loaded from p + 24 and p + 36, the starts of
        // tiles 2 and 3 of this block.
        const __m512d pair = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(p + (2 * j * d + i) * 4)),
                                                _mm256_loadu_pd(p + ((2 * j + 1) * d + i) * 4), 1);
        __m512d e = _mm512_sub_pd(zi, pair);
        // The sign is cleared through integer registers because the floating-point form of and-not
        // at this width belongs to AVX-512DQ, while this function is built for AVX-512F alone. The
        // negation below goes the same way.
        e = power2 ? _mm512_mul_pd(e, e) : _mm512_castsi512_pd(_mm512_andnot_si512(sign, _mm512_castpd_si512(e)));
        sum[j] = _mm512_add_pd(sum[j], _mm512_mul_pd(wi, e));
      }
    }
    for (int j = 0; j < 4; ++j)
      _mm512_storeu_pd(row + (t + 2 * j) * 4,
                       exponential8(_mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(sum[j]), sign))));
  }
  // Fewer than eight tiles are left; the 4-wide routine takes them from t and writes to the same
  // row, since it indexes by absolute tile number.
  if (t < t1) wlpRowAvx<power2>(points, w, z, t, t1, row);
}
#pragma GCC diagnostic pop

// The same sums element by element.
template <bool power2>
void wlpRowPortable(const PackedPoints& points, const double* w, const double* z, int64_t t0, int64_t t1, double* row) {
  const int64_t d = points.dimension;
  const double* base = points.data.data();
  for (int64_t t = t0; t < t1; ++t) {
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    const double* p = base + t * d * 4;
    for (int64_t i = 0; i < d; ++i)
      for (int u = 0; u < 4; ++u) {
        const double e = z[i] - p[i * 4 + u];
        // The square is formed before the weight is applied, as on the vector paths; (w * e) * e
        // could round differently.
        s[u] = s[u] + w[i] * (power2 ? e * e : std::fabs(e));
      }
    for (int u = 0; u < 4; ++u) row[t * 4 + u] = exponential(-s[u]);
  }
}

}  // namespace

// Traced for x = 1: n = 1, r = 0.30685, y = 1.35914, then n1 = 0 and n2 = 1, giving 1.35914 * 1 *
// 2 = 2.71828.
double exponential(double x) {
  // Both comparisons are false for NaN, which therefore passes through unclamped and reaches the
  // result by way of r.
  const double xc = x < kLowest ? kLowest : (x > kHighest ? kHighest : x);
  // Adding and then subtracting kShift rounds to the nearest integer under the default rounding
  // mode. A compiler allowed to reassociate floating-point sums could cancel the pair and leave n
  // unrounded.
  const double t = xc * kLog2e + kShift;
  const double n = t - kShift;
  const double r = (xc - n * kLn2Hi) - n * kLn2Lo;
  double q = kC13;
  q = q * r + kC12;
  q = q * r + kC11;
  q = q * r + kC10;
  q = q * r + kC9;
  q = q * r + kC8;
  q = q * r + kC7;
  q = q * r + kC6;
  q = q * r + kC5;
  q = q * r + kC4;
  q = q * r + kC3;
  q = q * r + kC2;
  // The small terms are summed first and 1 is added last, so their rounding errors stay small
  // against the result.
  const double y = 1.0 + (r + (r * r) * q);
  // Halving is needed at both ends of the range. For x = 710, 2^1024 isn't a double but 2^512
  // twice is fine; for x = -745, n = -1075 splits into -538 and -537, the first product stays
  // normal and only the second rounds to a subnormal.
  const double n1 = (n * 0.5 + kShift) - kShift;
  const double n2 = n - n1;
  return (y * powerOfTwo(n1)) * powerOfTwo(n2);
}

bool vectorPathAvailable() { return linalg::details::avxSupported(); }

// Writes the steps of exponential() as text, one statement per line, with the constants printed
// from the ones used here. A change to the steps of that function must be repeated in these
// strings; a change to a constant's value carries over by itself.
std::string exponentialCode(CodeLanguage language) {
  const bool csharp = language == CodeLanguage::CSharp, octave = language == CodeLanguage::Octave;
  const auto v = [csharp](double value) {
    return csharp ? codegen::formatDouble(value) : CCodeTemplates::formatDouble(value);
  };
  // In Octave x may be an array, so products of two arrays need the elementwise operator. Products
  // with a constant keep the plain one, which scales each element.
  const std::string times = octave ? " .* " : " * ";
  const std::string local = language == CodeLanguage::C99 ? "const double " : csharp ? "double " : "";
  std::string s;
  const auto line = [&s](const std::string& text) { s += "  " + text + ";\n"; };
  line(local + "shift = " + v(kShift));
  if (octave) {
    // The masks are taken from x and assigned into a copy; a NaN matches neither mask and stays in
    // place.
    line("xc = x");
    line("xc(x < " + v(kLowest) + ") = " + v(kLowest));
    line("xc(x > " + v(kHighest) + ") = " + v(kHighest));
  } else {
    line(local + "xc = x < " + v(kLowest) + " ? " + v(kLowest) + " : (x > " + v(kHighest) + " ? " + v(kHighest) +
         " : x)");
  }
  line(local + "n = (xc * " + v(kLog2e) + " + shift) - shift");
  line(local + "r = (xc - n * " + v(kLn2Hi) + ") - n * " + v(kLn2Lo));
  line(local + "n1 = (n * " + v(0.5) + " + shift) - shift");
  // q is reassigned by the lines that follow, so unlike the other locals it is declared without
  // const in C99.
  line((octave ? "" : "double ") + std::string("q = ") + v(kC13));
  for (double c : {kC12, kC11, kC10, kC9, kC8, kC7, kC6, kC5, kC4, kC3, kC2}) line("q = q" + times + "r + " + v(c));
  line(local + "y = " + v(1.0) + " + (r + (r" + times + "r)" + times + "q)");
  // 2^n1 and 2^(n - n1): the biased exponent formed in the low bits by the shift, moved
  // into the exponent field (Octave scales by them exactly).
  const std::string bias = v(kBias);
  if (octave) {
    line("value = pow2(pow2(y, n1), n - n1)");
  } else if (csharp) {
    const auto power = [&](const std::string& k) {
      return "BitConverter.Int64BitsToDouble(BitConverter.DoubleToInt64Bits(shift + (" + k + " + " + bias + ")) << 52)";
    };
    line("return (y * " + power("n1") + ") * " + power("(n - n1)"));
  } else {
    // C99 has no direct bit conversion, so the text copies through memcpy; the source that
    // receives this body has to include string.h.
    line("double p1 = shift + (n1 + " + bias + "), p2 = shift + ((n - n1) + " + bias + ")");
    line("unsigned long long b1, b2");
    line("memcpy(&b1, &p1, sizeof b1)");
    line("memcpy(&b2, &p2, sizeof b2)");
    line("b1 <<= 52");
    line("b2 <<= 52");
    line("memcpy(&p1, &b1, sizeof p1)");
    line("memcpy(&p2, &b2, sizeof p2)");
    line("return (y * p1) * p2");
  }
  return s;
}

void exponentials(int64_t n, double* v) { exponentials(n, v, vectorPathAvailable()); }

void exponentials(int64_t n, double* v, bool vector) {
  if (vector) {
    exponentialsAvx(n, v);
    return;
  }
  for (int64_t i = 0; i < n; ++i) v[i] = exponential(v[i]);
}

namespace {

// row[j] = exp(scale S_j) for the tiles [tileBegin, tileEnd), S_j the sum from 0 in order
// i = 0 .. d - 1 of term(i, z_i - t_ji), the exponentials on the chosen path.
template <class Term>
void elementwiseRow(const PackedPoints& points, const double* z, int64_t tileBegin, int64_t tileEnd, double* row,
                    double scale, bool vector, const Term& term) {
  const int64_t d = points.dimension;
  const double* base = points.data.data();
  // First pass: row serves as scratch space and receives the scaled sums, which the call after the
  // loop replaces by their exponentials in place.
  for (int64_t t = tileBegin; t < tileEnd; ++t) {
    const double* p = base + t * d * 4;
    for (int u = 0; u < 4; ++u) {
      double s = 0.0;
      for (int64_t i = 0; i < d; ++i) s = s + term(i, z[i] - p[i * 4 + u]);
      row[t * 4 + u] = scale * s;
    }
  }
  // Just the requested part is transformed: tiles [2, 5) are the 12 values row[8] to row[19].
  // Touching others would exponentiate values that belong to another range.
  exponentials(4 * (tileEnd - tileBegin), row + 4 * tileBegin, vector);
}

}  // namespace

void PackedPoints::pack(int64_t n, int64_t d, const double* rows, int64_t ld) {
  count = n;
  dimension = d;
  // Six points give (6 + 3) / 4 = 2 tiles. With n = 0 there are no tiles and the loops below don't
  // run, so the index n - 1 isn't used.
  tiles = (n + 3) / 4;
  data.assign(static_cast<std::size_t>(tiles * d * 4), 0.0);
  for (int64_t t = 0; t < tiles; ++t)
    for (int u = 0; u < 4; ++u) {
      // For n = 6 the second tile takes points 4, 5, 5, 5, so its spare lanes compute ordinary
      // values from a real point.
      const int64_t j = std::min(4 * t + u, n - 1);
      // With d = 3, component 2 of point 5 (tile 1, lane 1) goes to (3 + 2) * 4 + 1 = 21.
      for (int64_t i = 0; i < d; ++i) data[static_cast<std::size_t>((t * d + i) * 4 + u)] = rows[j * ld + i];
    }
}

void wlpCovarianceRow(const PackedPoints& points, const double* weights, double power, const double* z,
                      int64_t tileBegin, int64_t tileEnd, double* row) {
  wlpCovarianceRow(points, weights, power, z, tileBegin, tileEnd, row, vectorPathAvailable());
}

void wlpCovarianceRow(const PackedPoints& points, const double* weights, double power, const double* z,
                      int64_t tileBegin, int64_t tileEnd, double* row, bool avx) {
  // The processor is asked once, on the first call; the initialization of a local static is
  // thread-safe, so concurrent first calls are fine.
  static const bool wide = linalg::details::avx512Supported();
  wlpCovarianceRowWith(avx ? (wide ? 8 : 4) : 1, points, weights, power, z, tileBegin, tileEnd, row);
}

void wlpCovarianceRowWith(int lanes, const PackedPoints& points, const double* weights, double power, const double* z,
                          int64_t tileBegin, int64_t tileEnd, double* row) {
  if (tileBegin >= tileEnd) return;
  // For a general power, 4 and 8 lanes act alike: pow runs element by element and the exponentials
  // take the 4-wide path.
  const bool avx = lanes > 1;
  // The comparison is exact on purpose of the formulas: a power such as 1.999 must go through pow,
  // since the shortcuts hold for 1 and 2 alone.
  if (power == 2.0 || power == 1.0) {
    const bool two = power == 2.0;
    if (lanes == 8)
      (two ? wlpRowWide<true> : wlpRowWide<false>)(points, weights, z, tileBegin, tileEnd, row);
    else if (avx)
      (two ? wlpRowAvx<true> : wlpRowAvx<false>)(points, weights, z, tileBegin, tileEnd, row);
    else
      (two ? wlpRowPortable<true> : wlpRowPortable<false>)(points, weights, z, tileBegin, tileEnd, row);
    return;
  }
  // A general power: pow element by element on either path, then the exponentials.
  elementwiseRow(points, z, tileBegin, tileEnd, row, -1.0, avx,
                 [&](int64_t i, double delta) { return std::pow(std::fabs(delta), power) * weights[i]; });
}

void periodicCovarianceRow(const PackedPoints& points, const double* weights, const double* frequencies,
                           const double* z, int64_t tileBegin, int64_t tileEnd, double* row) {
  periodicCovarianceRow(points, weights, frequencies, z, tileBegin, tileEnd, row, vectorPathAvailable());
}

void periodicCovarianceRow(const PackedPoints& points, const double* weights, const double* frequencies,
                           const double* z, int64_t tileBegin, int64_t tileEnd, double* row, bool vector) {
  if (tileBegin >= tileEnd) return;
  elementwiseRow(points, z, tileBegin, tileEnd, row, -2.0, vector, [&](int64_t i, double delta) {
    // The half angle pairs with the factor -2 passed above: the derivative of -2 w sin^2(h delta /
    // 2) by delta is -w h sin(h delta), which is why periodicGradientSums adds sines of the full
    // angle.
    const double v = std::sin(frequencies[i] * delta / 2.0);
    return weights[i] * (v * v);
  });
}

namespace {

// sums[i] = sum over the packed points j < count, in order of j, of c_j g(i, z_i - t_ji).
template <class Factor>
void gradientSums(const PackedPoints& points, const double* z, const double* c, double* sums, const Factor& g) {
  const int64_t d = points.dimension, n = points.count;
  const double* base = points.data.data();
  // The loops add to sums, so it must start at zero; with no points the result is d zeros.
  std::fill(sums, sums + d, 0.0);
  for (int64_t t = 0; t < points.tiles; ++t) {
    const double* p = base + t * d * 4;
    // Leaves out the repeated points of the last tile. With n = 6 the second tile has min(4, 6 -
    // 4) = 2 lanes; taking four would count point 5 three times and read c beyond its count
    // entries.
    const int lanes = static_cast<int>(std::min<int64_t>(4, n - 4 * t));
    for (int64_t i = 0; i < d; ++i) {
      // Resuming from the stored sum keeps the additions in order of j for each component,
      // although the loop goes over the components inside each tile.
      double s = sums[i];
      for (int u = 0; u < lanes; ++u) s += c[t * 4 + u] * g(i, z[i] - p[i * 4 + u]);
      sums[i] = s;
    }
  }
}

}  // namespace

void periodicGradientSums(const PackedPoints& points, const double* frequencies, const double* z, const double* c,
                          double* sums) {
  gradientSums(points, z, c, sums, [frequencies](int64_t i, double delta) { return std::sin(frequencies[i] * delta); });
}

void wlpGradientSums(const PackedPoints& points, double power, const double* z, const double* c, double* sums) {
  gradientSums(points, z, c, sums, [power](int64_t, double delta) {
    if (power == 2.0) return delta;
    // Must come before the line below: for p = 1 copysign would give 1 or -1 at zero, and for p
    // below 1 pow(0, p - 1) is infinite.
    if (delta == 0.0) return 0.0;
    // For p = 1.5 and delta = -4: 4^0.5 = 2, and with the sign of delta the result is -2.
    return power == 1.0 ? std::copysign(1.0, delta) : std::copysign(std::pow(std::fabs(delta), power - 1.0), delta);
  });
}

}  // namespace details

// The lock covers just the copy of the pointer. The caller compares and uses the packing
// afterwards without it, and its own reference keeps the packing alive if another thread stores a
// new one meanwhile.
std::shared_ptr<const details::PackedTraining> PackingCache::lastPacking() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

// Threads that miss at the same time may each build a packing; the last one stored stays, and the
// others live on with their callers.
void PackingCache::store(std::shared_ptr<const details::PackedTraining> packing) {
  std::lock_guard<std::mutex> lock(mutex_);
  last_ = std::move(packing);
}

// The rows compared are the ones kept from before the factor was applied, so the caller's inputs
// can be checked without repeating the move.
bool PackingCache::matches(const details::PackedTraining& p, int64_t n, int64_t d, const double* rows, int64_t ld,
                           const double* factor, int64_t factorLd) {
  // The sizes are checked first so that the comparisons below stay within the cached arrays. A
  // cached factor matches only a given factor, and none matches only null.
  if (p.packed.count != n || p.packed.dimension != d || p.factor.empty() != (factor == nullptr)) return false;
  // A length in bytes, used for the points and the factor alike since both have d columns.
  // Comparing row by row skips any gap between the caller's rows when the stride exceeds d.
  const std::size_t row = static_cast<std::size_t>(d) * sizeof(double);
  for (int64_t j = 0; j < n; ++j)
    if (std::memcmp(p.rows.data() + j * d, rows + j * ld, row) != 0) return false;
  // Comparing bytes treats 0.0 and -0.0 as different, which at worst causes a rebuild, while a NaN
  // with unchanged bits still matches, as it wouldn't with ==.
  if (factor)
    for (int64_t r = 0; r < d; ++r)
      if (std::memcmp(p.factor.data() + r * d, factor + r * factorLd, row) != 0) return false;
  return true;
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

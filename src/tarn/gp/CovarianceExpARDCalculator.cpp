/*
 * Computes the covariance exp(-S) of two points, where S is the weighted sum of |x_i - y_i|^p,
 * with its gradient, its parameter derivatives, whole matrices of values and source code for it.
 * Both constructors set power and weights and then call initialize(), which derives the factors
 * used by the derivatives. calc is the reference: calcGradient and the weight derivatives start
 * from its value, and the vector rows behind batchCalcWith repeat its steps at power 2. writeCode
 * and exportCode express the same formula in C99, Octave and C#. A saved object holds the power
 * and weights, from which loading rebuilds the rest.
 */
#include "tarn/codegen/CodeStream.h"
#include "tarn/gp/CovarianceExpARDCalculator.h"

#include "core/RawIO.h"
#include "linalg/Kernels.h"
#include "linalg/MatrixStorage.h"
#include "linalg/ScaledSquares.h"
#include "linalg/ParallelLoop.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/LinearTransforms.h"
#include "tarn/gp/CovarianceCodeSupport.h"
#include "tarn/gp/GPEvaluationKernels.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <boost/format.hpp>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;

namespace {

const ObjectLoader<CovarianceCalculator> ardRegistration(signatures::GP_CovarianceExpARDCalculator_V1,
                                                         &CovarianceExpARDCalculator::loadVersion1);

// The zero test comes first because copysign would turn a zero difference into 1 or -1 and give
// the gradient a slope there.
double sign(double v) { return v == 0.0 ? 0.0 : std::copysign(1.0, v); }

// exp(-S) rounds to +0 for every S at or above kUnderflowSum (exp(-746) < 2^-1075, half
// the smallest subnormal), also for S = +inf: returning 0 there skips the exponential's
// underflow path and gives the same bits.
constexpr double kUnderflowSum = 746.0;
// One above kUnderflowSum: the gap absorbs the rounding difference between the plain and the
// scaled sum, so a plain sum that reaches 747 cannot belong to a scaled sum below 746.
constexpr double kSureUnderflowSum = 747.0;

// The rows below give each pair the operations of calc at power 2 in its order, so the
// values have its bits: the plain sum of the terms, then (unless the plain sums prove every
// pair of the group zero) the scaled sum, each step's operands those of the branch calc
// takes, then exp(-S) by the C library wherever neither sum proves the value 0. Up to four
// vectors of pairs go through the scaled sum side by side, so that the divisions of one
// wait for the divider while the others' run; the decisions are lane masks, and the
// exponential is called for the lanes that need it only.
//
// The first step of the scaled sum starts from scale = 0, ssq = 1: a term t > 0 gives
// ssq = 1 + 0 / t = 1 and scale = t, a zero term leaves both, and a NaN term makes scale
// t's NaN, which the later steps and the product carry whatever ssq holds; so that step
// needs no division, except for a negative term (a weight read from a file is taken as it
// is), whose group takes the general step.

// values[l] = exp(-S[l]) for the lanes l set in need.
inline void squaredValues(unsigned need, const double* S, double* values) {
  // __builtin_ctz is undefined for 0, which the loop condition rules out.
  while (need != 0) {
    const int l = __builtin_ctz(need);
    values[l] = std::exp(-S[l]);
    // Clears the lowest set bit: 0b1100 becomes 0b1000, so the loop runs once per set lane.
    need &= need - 1;
  }
}

// out[j] = calc(x, y_j) at power 2 for j in [j0, min(count, j0 + 8 V)): component k of
// point j at c[k * m + j], the 8 V columns from j0 readable.
template <int V>
__attribute__((target("avx512f,avx512vl"), always_inline)) inline void squaredGroupWide(int64_t d, const double* w,
                                                                                        const double* x, int64_t incX,
                                                                                        const double* c, int64_t m,
                                                                                        int64_t j0, int64_t count,
                                                                                        double* out) {
  const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0),
                infinity = _mm512_set1_pd(std::numeric_limits<double>::infinity());
  __mmask8 valid[V], open[V];
  __m512d plain[V], scale[V], ssq[V], t[V];
  for (int v = 0; v < V; ++v) {
    scale[v] = zero;
    ssq[v] = one;
    // The number of real points in vector v. With count = 19, j0 = 0 and V = 3 the vectors hold 8,
    // 8 and 3 points, and the masks are 255, 255 and 7.
    const int64_t lanes = std::max<int64_t>(0, std::min<int64_t>(8, count - j0 - 8 * v));
    valid[v] = static_cast<__mmask8>((1u << lanes) - 1u);
    plain[v] = zero;
  }
  // First pass: plain sums without a division. It loads full vectors even at the end of a row;
  // lanes past count are computed but masked out later.
  for (int64_t k = 0; k < d; ++k) {
    const __m512d xk = _mm512_set1_pd(x[k * incX]), wk = _mm512_set1_pd(w[k]);
    for (int v = 0; v < V; ++v) {
      const __m512d delta = _mm512_sub_pd(xk, _mm512_loadu_pd(c + k * m + j0 + 8 * v));
      plain[v] = _mm512_add_pd(plain[v], _mm512_mul_pd(wk, _mm512_mul_pd(delta, delta)));
    }
  }
  unsigned anyOpen = 0;
  for (int v = 0; v < V; ++v) {
    // Both comparisons are false for NaN and the second is false for infinity, so such lanes stay
    // open and the scaled sum decides them, as in calc.
    const __mmask8 proved =
        _mm512_cmp_pd_mask(plain[v], _mm512_set1_pd(kSureUnderflowSum), _CMP_GE_OQ) &
        _mm512_cmp_pd_mask(plain[v], _mm512_set1_pd(std::numeric_limits<double>::max()), _CMP_LE_OQ);
    // Lanes beyond count are closed here, so they neither keep the group going nor reach the
    // exponential.
    open[v] = valid[v] & static_cast<__mmask8>(~proved);
    anyOpen |= open[v];
  }
  // If all real lanes are proved zero, the divisions are skipped. The masked store leaves memory
  // beyond count untouched.
  if (anyOpen == 0) {
    for (int v = 0; v < V; ++v) _mm512_mask_storeu_pd(out + j0 + 8 * v, valid[v], zero);
    return;
  }
  // Second pass: the terms are computed again rather than kept from the first pass, since many
  // groups may have returned by then and d has no fixed bound.
  for (int64_t k = 0; k < d; ++k) {
    const __m512d xk = _mm512_set1_pd(x[k * incX]), wk = _mm512_set1_pd(w[k]);
    bool negative = false;
    for (int v = 0; v < V; ++v) {
      const __m512d delta = _mm512_sub_pd(xk, _mm512_loadu_pd(c + k * m + j0 + 8 * v));
      t[v] = _mm512_mul_pd(wk, _mm512_mul_pd(delta, delta));
      // One negative first term in any vector sends the whole group through the general step; from
      // the second component on the flag is not needed.
      negative = negative || (k == 0 && _mm512_cmp_pd_mask(t[v], zero, _CMP_LT_OQ) != 0);
    }
    if (k == 0 && !negative) {
      // The unordered comparison counts NaN as nonzero, so a NaN term is kept as the scale, while
      // a zero of either sign leaves +0.
      for (int v = 0; v < V; ++v) scale[v] = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(t[v], zero, _CMP_NEQ_UQ), t[v]);
      continue;
    }
    // Keeps the sum as scale * ssq with scale the largest term so far. Terms 4, 9, 3: after 4 the
    // pair is (4, 1); 9 is larger, so ssq = 1 + 1 * 4 / 9 and scale = 9, product 13; 3 adds 3 / 9
    // to ssq, product 16.
    for (int v = 0; v < V; ++v) {
      // The one quotient of the branch calc takes: t / scale, else (ssq scale) / t.
      const __mmask8 nonzero = _mm512_cmp_pd_mask(t[v], zero, _CMP_NEQ_UQ);
      // Set where the term does not exceed the scale. For a NaN term it is clear, so the NaN
      // replaces the scale and stays there.
      const __mmask8 above = _mm512_cmp_pd_mask(scale[v], t[v], _CMP_GE_OQ);
      // The blends choose numerator and denominator per lane, so a single division serves both
      // branches. A zero term at scale 0 yields 0 / 0 here, which does no harm because the nonzero
      // mask keeps it out of ssq.
      const __m512d quotient = _mm512_div_pd(_mm512_mask_blend_pd(above, _mm512_mul_pd(ssq[v], scale[v]), t[v]),
                                             _mm512_mask_blend_pd(above, t[v], scale[v]));
      // An infinite term adds 1 at scale inf, or restarts the sum at 1 (never inf / inf).
      const __m512d q = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(t[v], infinity, _CMP_EQ_OQ), quotient,
                                             _mm512_mask_blend_pd(above, zero, one));
      // Where the term is the smaller one the quotient is added to ssq; otherwise ssq restarts
      // from 1 plus the quotient. It must come before the scale update, as the quotient belongs to
      // the old scale.
      ssq[v] = _mm512_mask_add_pd(ssq[v], nonzero, _mm512_mask_blend_pd(above, one, ssq[v]), q);
      scale[v] = _mm512_mask_mov_pd(scale[v], nonzero & static_cast<__mmask8>(~above), t[v]);
    }
  }
  // The aligned stores and loads below require the 64-byte alignment.
  alignas(64) double S[8 * V], values[8 * V];
  unsigned need[V];
  for (int v = 0; v < V; ++v) {
    const __m512d sum = _mm512_mul_pd(scale[v], ssq[v]);
    _mm512_store_pd(S + 8 * v, sum);
    // Zero is the preset result; squaredValues overwrites just the lanes in need.
    _mm512_store_pd(values + 8 * v, zero);
    // The comparison is negated instead of reversed: a NaN sum fails it, stays in need, and the
    // exponential passes the NaN on to the result.
    need[v] = open[v] & static_cast<__mmask8>(~_mm512_cmp_pd_mask(sum, _mm512_set1_pd(kUnderflowSum), _CMP_GE_OQ));
  }
  for (int v = 0; v < V; ++v) squaredValues(need[v], S + 8 * v, values + 8 * v);
  // Writes the real lanes only. In a symmetric batch the elements after the diagonal are filled
  // later by the mirror copy.
  for (int v = 0; v < V; ++v) _mm512_mask_storeu_pd(out + j0 + 8 * v, valid[v], _mm512_load_pd(values + 8 * v));
}

// The same, V vectors of 4 pairs on the 256-bit unit.
template <int V>
__attribute__((target("avx"), always_inline)) inline void squaredGroupAvx(int64_t d, const double* w, const double* x,
                                                                          int64_t incX, const double* c, int64_t m,
                                                                          int64_t j0, int64_t count, double* out) {
  // The steps mirror those of squaredGroupWide, and a change to one must be made in the other and
  // in calc, or results would depend on the processor.
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0),
                infinity = _mm256_set1_pd(std::numeric_limits<double>::infinity());
  // Here comparisons give vector masks; _mm256_movemask_pd condenses them to four bits wherever
  // they are combined with these lane masks.
  unsigned valid[V], open[V];
  __m256d plain[V], scale[V], ssq[V], t[V];
  for (int v = 0; v < V; ++v) {
    scale[v] = zero;
    ssq[v] = one;
    const int64_t lanes = std::max<int64_t>(0, std::min<int64_t>(4, count - j0 - 4 * v));
    valid[v] = (1u << lanes) - 1u;
    plain[v] = zero;
  }
  for (int64_t k = 0; k < d; ++k) {
    const __m256d xk = _mm256_set1_pd(x[k * incX]), wk = _mm256_set1_pd(w[k]);
    for (int v = 0; v < V; ++v) {
      const __m256d delta = _mm256_sub_pd(xk, _mm256_loadu_pd(c + k * m + j0 + 4 * v));
      plain[v] = _mm256_add_pd(plain[v], _mm256_mul_pd(wk, _mm256_mul_pd(delta, delta)));
    }
  }
  unsigned anyOpen = 0;
  for (int v = 0; v < V; ++v) {
    const __m256d proved =
        _mm256_and_pd(_mm256_cmp_pd(plain[v], _mm256_set1_pd(kSureUnderflowSum), _CMP_GE_OQ),
                      _mm256_cmp_pd(plain[v], _mm256_set1_pd(std::numeric_limits<double>::max()), _CMP_LE_OQ));
    // The complement also sets bits above the fourth; the conjunction with valid removes them.
    open[v] = valid[v] & ~static_cast<unsigned>(_mm256_movemask_pd(proved));
    anyOpen |= open[v];
  }
  // The array starts as zeros, which serves both the early return and the lanes that need no
  // exponential.
  alignas(32) double S[4 * V], values[4 * V] = {};
  // The number of results this group may write: a full group of four vectors gives 16, and two
  // vectors with 7 points left give 7. The copy length takes the place of the masked store.
  const int64_t lanes = std::min<int64_t>(4 * V, count - j0);
  if (anyOpen == 0) {
    std::memcpy(out + j0, values, static_cast<std::size_t>(lanes) * sizeof(double));
    return;
  }
  for (int64_t k = 0; k < d; ++k) {
    const __m256d xk = _mm256_set1_pd(x[k * incX]), wk = _mm256_set1_pd(w[k]);
    int negative = 0;
    for (int v = 0; v < V; ++v) {
      const __m256d delta = _mm256_sub_pd(xk, _mm256_loadu_pd(c + k * m + j0 + 4 * v));
      t[v] = _mm256_mul_pd(wk, _mm256_mul_pd(delta, delta));
      if (k == 0) negative |= _mm256_movemask_pd(_mm256_cmp_pd(t[v], zero, _CMP_LT_OQ));
    }
    if (k == 0 && negative == 0) {
      // The bitwise conjunction with an all-ones or all-zeros mask keeps nonzero and NaN terms and
      // turns the others into +0.
      for (int v = 0; v < V; ++v) scale[v] = _mm256_and_pd(_mm256_cmp_pd(t[v], zero, _CMP_NEQ_UQ), t[v]);
      continue;
    }
    for (int v = 0; v < V; ++v) {
      const __m256d nonzero = _mm256_cmp_pd(t[v], zero, _CMP_NEQ_UQ);
      const __m256d above = _mm256_cmp_pd(scale[v], t[v], _CMP_GE_OQ);
      // _mm256_blendv_pd takes its second operand where the mask is set, so lanes with above
      // divide t by scale and the others divide ssq * scale by t.
      const __m256d quotient = _mm256_div_pd(_mm256_blendv_pd(_mm256_mul_pd(ssq[v], scale[v]), t[v], above),
                                             _mm256_blendv_pd(t[v], scale[v], above));
      // An infinite term replaces the quotient by 1 where the scale is already infinite and by 0
      // where it is not, so inf / inf does not enter the sum.
      const __m256d q =
          _mm256_blendv_pd(quotient, _mm256_blendv_pd(zero, one, above), _mm256_cmp_pd(t[v], infinity, _CMP_EQ_OQ));
      ssq[v] = _mm256_blendv_pd(ssq[v], _mm256_add_pd(_mm256_blendv_pd(one, ssq[v], above), q), nonzero);
      // _mm256_andnot_pd negates its first operand: the scale changes where the term is nonzero
      // and exceeds it. Swapping the operands would select the wrong lanes.
      scale[v] = _mm256_blendv_pd(scale[v], t[v], _mm256_andnot_pd(above, nonzero));
    }
  }
  unsigned need[V];
  for (int v = 0; v < V; ++v) {
    const __m256d sum = _mm256_mul_pd(scale[v], ssq[v]);
    _mm256_store_pd(S + 4 * v, sum);
    need[v] = open[v] &
              ~static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(sum, _mm256_set1_pd(kUnderflowSum), _CMP_GE_OQ)));
  }
  for (int v = 0; v < V; ++v) squaredValues(need[v], S + 4 * v, values + 4 * v);
  std::memcpy(out + j0, values, static_cast<std::size_t>(lanes) * sizeof(double));
}

// A row: groups of four vectors, then one group of the last one to three.
__attribute__((target("avx512f,avx512vl"))) void squaredRowWide(int64_t d, const double* w, const double* x,
                                                                int64_t incX, const double* c, int64_t m, int64_t count,
                                                                double* out) {
  // Rounds up to whole vectors. With count = 45 there are 6: one group of four covers points 0 to
  // 31, then the case 2 group covers points 32 to 44 with 8 and 5 lanes.
  const int64_t vectors = (count + 7) / 8;
  int64_t j0 = 0;
  for (int64_t g = 0; g < vectors / 4; ++g, j0 += 32) squaredGroupWide<4>(d, w, x, incX, c, m, j0, count, out);
  // The group size is a template argument, so each remainder needs its own call; a remainder of 0,
  // which includes count = 0, writes nothing more.
  switch (vectors % 4) {
    case 3:
      return squaredGroupWide<3>(d, w, x, incX, c, m, j0, count, out);
    case 2:
      return squaredGroupWide<2>(d, w, x, incX, c, m, j0, count, out);
    case 1:
      return squaredGroupWide<1>(d, w, x, incX, c, m, j0, count, out);
    default:
      return;
  }
}

// The 4-lane counterpart: count = 22 gives 6 vectors, a group of 16 points and then two vectors
// with 4 and 2 points. The processor must support AVX.
__attribute__((target("avx"))) void squaredRowAvx(int64_t d, const double* w, const double* x, int64_t incX,
                                                  const double* c, int64_t m, int64_t count, double* out) {
  const int64_t vectors = (count + 3) / 4;
  int64_t j0 = 0;
  for (int64_t g = 0; g < vectors / 4; ++g, j0 += 16) squaredGroupAvx<4>(d, w, x, incX, c, m, j0, count, out);
  switch (vectors % 4) {
    case 3:
      return squaredGroupAvx<3>(d, w, x, incX, c, m, j0, count, out);
    case 2:
      return squaredGroupAvx<2>(d, w, x, incX, c, m, j0, count, out);
    case 1:
      return squaredGroupAvx<1>(d, w, x, incX, c, m, j0, count, out);
    default:
      return;
  }
}

}  // namespace

// Picks the widest vector unit found at run time; without AVX the lane count 1 leads to the
// general path of the base class.
void CovarianceExpARDCalculator::batchCalc(linalg::CBLAS_STOREV storeX, const linalg::Matrix& X,
                                           linalg::CBLAS_STOREV storeY, const linalg::Matrix& Y,
                                           linalg::Matrix& result) const {
  const int lanes = linalg::details::avx512Supported() ? 8 : linalg::details::avxSupported() ? 4 : 1;
  batchCalcWith(lanes, storeX, X, storeY, Y, result);
}

// Fills the matrix of covariances with a given vector width. The caller must pass a width the
// processor supports, as it is not checked here. Another width, another power or d = 0 is handed
// to the base class.
void CovarianceExpARDCalculator::batchCalcWith(int lanes, linalg::CBLAS_STOREV storeX, const linalg::Matrix& X,
                                               linalg::CBLAS_STOREV storeY, const linalg::Matrix& Y,
                                               linalg::Matrix& result) const {
  const int64_t d = variance.size;
  if (power != 2.0 || d == 0 || (lanes != 4 && lanes != 8)) {
    CovarianceCalculator::batchCalc(storeX, X, storeY, Y, result);
    return;
  }
  // Both row functions share one signature, so the loops below do not depend on the width.
  const auto row = lanes == 8 ? squaredRowWide : squaredRowAvx;
  const BatchLayout layout = prepareBatch(storeX, X, storeY, Y, result);
  // An empty matrix ends here, before the buffer is built.
  if (layout.nX == 0 || layout.nY == 0) return;
  // The columns per component are rounded up to a multiple of 8, so 13 points take 16 places. The
  // last full-width load of a row then stays inside the buffer and finds zeros behind the points.
  const int64_t m = (layout.nY + 7) / 8 * 8;
  // Y is rearranged so that the same component of neighbouring points lies side by side, element k
  // * m + j, which the rows can load as a vector whatever the layout of Y.
  std::vector<double> columns(static_cast<std::size_t>(d * m), 0.0);
  for (int64_t j = 0; j < layout.nY; ++j)
    for (int64_t k = 0; k < d; ++k)
      columns[static_cast<std::size_t>(k * m + j)] = Y.data[j * layout.strideY + k * layout.incY];
  const double* w = variance.data;
  const double* c = columns.data();
  double* r = result.data;
  const int64_t ld = result.ld;
  namespace par = ::qv::toolbox::parallel;
  // When the batch is symmetric, row i is computed up to and including the diagonal, hence the
  // count i + 1. For n = 3 that makes 6 values instead of 9, and the copy afterwards fills the
  // upper part, so it must follow the rows.
  if (layout.symmetric) {
    const int64_t n = layout.nX;
    forLowerTriangleRows(
        n, d * 8, [&](int64_t i) { row(d, w, X.data + i * layout.strideX, layout.incX, c, m, i + 1, r + i * ld); });
    linalg::copyLowerToUpper(n, r, ld);
    return;
  }
  // The ranges split the rows of X, and a row writes just its own part of the result at r + i *
  // ld, so the threads share nothing but input.
  par::parallelFor(
      layout.nX,
      [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i)
          row(d, w, X.data + i * layout.strideX, layout.incX, c, m, layout.nY, r + i * ld);
      },
      par::planStaticParFor(layout.nX, layout.nY * d * 16, par::AnyDomain));
}

// The parameters are logarithmic: theta = 0 gives weight 1 and theta = 0.3 gives exp(0.6), about
// 1.822. A count of 0 or less leaves the weights empty and theta unread.
CovarianceExpARDCalculator::CovarianceExpARDCalculator(double p, int64_t count, const double* theta, int64_t stride)
    : power(p), variance(count > 0 ? count : 0) {
  for (int64_t i = 0; i < variance.size; ++i) variance[i] = std::exp(2.0 * theta[i * stride]);
  initialize();
}

// Takes finished weights, without the exponential, as loading from a file needs. The clone gives
// the object its own copy, so later changes to the caller's vector do not reach it.
CovarianceExpARDCalculator::CovarianceExpARDCalculator(FromWeights, double p, const linalg::Vector& weights)
    : power(p), variance(weights.clone()) {
  initialize();
}

void CovarianceExpARDCalculator::initialize() {
  const int64_t d = variance.size;
  // A NaN power is refused only when there are components; without them no term uses the power.
  if (d > 0 && std::isnan(power))
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage((model::codegen::classicFormat("Invalid Wlp covariance power: %1%") % power).str()));
  gradientFactors = linalg::Vector(d);
  parameterFactors = linalg::Vector(d);
  for (int64_t i = 0; i < d; ++i) {
    // The constant part of the x-derivative: differentiating exp(-S) brings out -p w_i. At p = 2
    // and weight 1 the factor is -2.
    gradientFactors[i] = -power * variance[i];
    // The constant part of the derivative by theta_i: the weight is exp(2 theta_i), so its own
    // derivative is 2 w_i, with the minus sign from exp(-S).
    parameterFactors[i] = -2.0 * variance[i];
  }
}

// The value for one pair. The order of operations at power 2 is repeated by the vector rows and by
// generated code, so rearranging it here changes the bits and breaks their agreement.
double CovarianceExpARDCalculator::calc(const double* x, int64_t incX, const double* y, int64_t incY) const {
  const int64_t d = variance.size;
  double S = 0.0;
  if (power == 2.0) {
    // The plain sum of the terms first, without divisions: the scaled sum below differs
    // from it by a relative (3 d + 2) eps at most (all terms are non-negative), so for
    // any d below 10^12 a finite plain sum of at least kSureUnderflowSum proves the
    // scaled one beyond kUnderflowSum and the covariance 0.
    double plain = 0.0;
    for (int64_t i = 0; i < d; ++i) {
      const double delta = x[i * incX] - y[i * incY];
      plain += variance[i] * (delta * delta);
    }
    // The upper limit keeps an overflowed plain sum from being used as proof; infinity and NaN
    // both go on to the scaled sum.
    if (plain >= kSureUnderflowSum && plain <= std::numeric_limits<double>::max()) return 0.0;
    double scale = 0.0, ssq = 1.0;
    for (int64_t i = 0; i < d; ++i) {
      const double delta = x[i * incX] - y[i * incY];
      const double t = variance[i] * (delta * delta);
      // Zero terms are skipped because with the scale still 0 they would lead to 0 / 0.
      if (t != 0.0) linalg::details::foldScaledTerm(t, scale, ssq);
    }
    S = scale * ssq;
  } else if (power == 1.0) {
    for (int64_t i = 0; i < d; ++i) S += variance[i] * std::fabs(x[i * incX] - y[i * incY]);
  } else {
    for (int64_t i = 0; i < d; ++i) S += std::pow(std::fabs(x[i * incX] - y[i * incY]), power) * variance[i];
  }
  // The comparison is false for a NaN sum, which therefore goes through the exponential and comes
  // back as NaN.
  return S >= kUnderflowSum ? 0.0 : std::exp(-S);
}

// The derivative of the covariance by the components of x; that by y has the opposite sign. With p
// = 2, weight 1 and a single difference of 0.5 the value is exp(-0.25), about 0.779, and the
// gradient 0.5 * 0.779 * -2, about -0.779.
void CovarianceExpARDCalculator::calcGradient(const double* x, int64_t incX, const double* y, int64_t incY,
                                              double* gradient, int64_t incGradient) const {
  const double k = calc(x, incX, y, incY);
  const int64_t d = variance.size;
  for (int64_t j = 0; j < d; ++j) {
    const double delta = x[j * incX] - y[j * incY];
    double g;
    if (power == 2.0) {
      // The covariance is multiplied with the factor before the difference comes in, so for a
      // value of 0 and a huge finite difference the product stays 0.
      g = delta * (k * gradientFactors[j]);
    } else if (power == 1.0) {
      g = k * gradientFactors[j] * sign(delta);
    } else {
      g = std::pow(std::fabs(delta), power - 1.0) * (k * gradientFactors[j]) * sign(delta);
    }
    gradient[j * incGradient] = g;
  }
}

// Index a below d means the logarithmic weight parameter theta_a, and a = d means the power
// itself, which makes d + 1 parameters.
double CovarianceExpARDCalculator::derivativeByParameter(int64_t a, const double* x, int64_t incX, const double* y,
                                                         int64_t incY) const {
  const int64_t d = variance.size;
  if (a < 0 || a > d) refuseParameterIndex("Wlp", a, d + 1);
  // Differentiating |delta|^p by p brings down ln|delta|, so the result is -exp(-S) times the sum
  // T of the terms weighted with those logarithms. S is summed here along with T instead of
  // calling calc.
  if (a == d) {
    // |delta|^p ln|delta| tends to 0 as delta does: a zero difference adds nothing to T.
    double S = 0.0, T = 0.0;
    for (int64_t i = 0; i < d; ++i) {
      const double delta = std::fabs(x[i * incX] - y[i * incY]);
      const double term = variance[i] * std::pow(delta, power);
      S += term;
      if (delta != 0.0) T += term * std::log(delta);
    }
    return -std::exp(-S) * T;
  }
  // Only term a of S depends on theta_a, so the derivative is the covariance times -2 w_a
  // |delta_a|^p.
  const double e = calc(x, incX, y, incY) * parameterFactors[a];
  const double delta = x[a * incX] - y[a * incY];
  // Multiplying e in between the two differences avoids the bare square: with delta = 1e200 and e
  // = 0 the result is 0, where an overflowed square times 0 would be NaN.
  if (power == 2.0) return delta * (e * delta);
  if (power == 1.0) return std::fabs(delta) * e;
  return std::pow(std::fabs(delta), power) * e;
}

// The order signature, power, weights is the file format that loadVersion1 reads back. The derived
// factors are not stored.
void CovarianceExpARDCalculator::save(vex::qx::IFile* file) const {
  beginObjectSave(file, ardRegistration.signature);
  vex::qx::ifile::raw_save<double>(file, 1, &power);
  linalg::saveVector(file, variance);
}

// The file holds weights and not their logarithms, so the FromWeights constructor is used; the
// other one would apply the exponential to them. The new object passes to the caller.
CovarianceCalculator* CovarianceExpARDCalculator::loadVersion1(vex::qx::IFile* file) {
  beginObjectLoad(file);
  double p = 0.0;
  vex::qx::ifile::raw_load<double>(file, 1, &p);
  linalg::Vector w;
  linalg::loadVector(file, w);
  return new CovarianceExpARDCalculator(FromWeights{}, p, w);
}

std::string CovarianceExpARDCalculator::writeHRF(HRFWriter& writer) const { return writeCode(writer, false); }

std::string CovarianceExpARDCalculator::writeRowHRF(HRFWriter& writer) const { return writeCode(writer, true); }

// rows: the plain sum of the terms and the library's exponential (writeRowHRF).
std::string CovarianceExpARDCalculator::writeCode(HRFWriter& writer, bool rows) const {
  using details::fillTemplate;
  // Both checks precede the declarations, so a refused call leaves no half-declared function in
  // the writer. The mode is checked first and decides which exception is seen.
  details::requireKnownMode(writer);
  const int64_t d = variance.size;
  details::requireInputs(d);
  details::declarePointArguments(writer, d);
  writer.setFunctionDescription(
      (model::codegen::classicFormat("weighted L_p (p=%1%) covariance function") % details::defaultFormat(power))
          .str());
  model::codegen::CodeStream body;
  details::setBodyFormat(body);
  // The returned name is what the generated text must use to refer to the weights.
  const std::string var = writer.declareConstant("variance", variance, 0, nullptr);

  // The row form in Octave adds one component at a time to the whole matrix: for 3 points in X and
  // 2 in Y, delta is the 3-by-2 matrix of differences in component i.
  if (writer.mode == 1 && rows) {
    details::declareOctaveOutput(writer);
    model::codegen::CodeStream p;
    details::setBodyFormat(p);
    p << power;
    // Powers 2 and 1 avoid the general power operator, as calc avoids pow for them.
    const std::string term = power == 2.0   ? var + "(i) * (delta .* delta)"
                             : power == 1.0 ? var + "(i) * abs(delta)"
                                            : "abs(delta).^" + p.str() + " * " + var + "(i)";
    const std::string exponential = details::writeExponentialHRF(writer);
    body << "  assert(size(X,1) == size(Y,1))\n"
         << "  covarianceValue = zeros(size(X,2),size(Y,2));\n\n"
         << "  for i=1:size(X,1)\n"
         << "    delta = repmat(X(i,:)', 1, size(Y,2)) - repmat(Y(i,:), size(X,2), 1);\n"
         << "    covarianceValue = covarianceValue + " << term << ";\n"
         << "  end\n\n"
         << "  covarianceValue = " << exponential << "(-covarianceValue);\n";
    writer.setFunctionBody(body.str());
    return writer.finishFunction();
  }
  // The plain form goes through the points of Y instead, fills one column per point by a matrix
  // product with the weights, and applies Octave's own exp at the end.
  if (writer.mode == 1) {
    details::declareOctaveOutput(writer);
    body << "  assert(size(X,1) == size(Y,1))\n"
         << "  covarianceValue = zeros(size(X,2),size(Y,2));\n\n"
         << "  for j=1:size(Y,2)\n"
         << "    distance = abs(X - repmat(Y(:,j), 1, size(X,2))).^" << power << ";\n"
         << "    covarianceValue(:,j) = distance' * " << var << ";\n"
         << "  end\n\n"
         << "  covarianceValue = exp(-covarianceValue);\n";
    writer.setFunctionBody(body.str());
    return writer.finishFunction();
  }

  linalg::Vector derivativeScale(d);
  // The generated C stores delta as Y - X, the reverse of calc, so the scale is +p w_i. The two
  // sign changes cancel and the gradient is still that by X.
  for (int64_t i = 0; i < d; ++i) derivativeScale[i] = -gradientFactors[i];
  const std::string ds = writer.declareConstant("derivativeScale", derivativeScale, 0, nullptr);
  details::declareCOutputs(writer, d);
  // The row form is called once per training point: its loops are written out where short.
  const CCodeTemplates::LoopUnwindMode unwinding =
      rows ? details::pointWorkUnwinding(d) : CCodeTemplates::LoopUnwindMode{};
  // True if the body keeps real loops over j, in which case the variable must be declared.
  const bool written = !CCodeTemplates::IncrementalLoop("j", 0, d, 1, unwinding).unwound();
  // Writes one statement for all components, with "%1%" replaced by j in a real loop or by 0, 1, 2
  // and so on when written out. A new loop object is made per call because iterating uses it up.
  const auto loop = [&](const std::string& line) {
    CCodeTemplates::IncrementalLoop l("j", 0, d, 1, unwinding);
    details::writeLoop(body, l, "  ", [&](const std::string& prefix, const std::string& index) {
      body << prefix << fillTemplate(line, index) << "\n";
    });
  };

  // The scaled sum of p = 2 (not in rows) is always a written loop over j, its steps those of
  // calc (an infinite term makes the sum +inf, never inf / inf).
  const bool scaled = power == 2.0 && d > 1 && !rows;
  body << "  double calculatedCovariance;\n  double delta[" << d << "]";
  // A single component sits at index 0 for any increment, so it is set in the declaration and the
  // branch on the increments is left out.
  if (d < 2) body << " = {Y[0] - X[0]}";
  body << ";\n";
  // The variable is declared only where some loop uses it, so that the generated C has no unused
  // variable.
  if (written || scaled) body << "  int j;\n";
  if (scaled) body << "  double scale = 0., ssq = 1.;\n";
  body << "\n";
  if (d >= 2) {
    body << "  if(1 == incX && 1 == incY) {\n";
    // Adjacent elements get a loop of their own without index multiplication; the else branch
    // handles other increments.
    loop("delta[%1%] = Y[%1%] - X[%1%];");
    body << "  } else {\n";
    loop("delta[%1%] = Y[%1%*incY] - X[%1%*incX];");
    body << "  }\n\n";
  }
  // With one component there is nothing to sum, so neither the scaling nor a loop is needed.
  if (power == 2.0 && d == 1 && !rows) {
    body << "  calculatedCovariance = exp(-" << var << "[0] * (delta[0] * delta[0]));\n";
  } else if (scaled) {
    body << "  for(j = 0; j < " << d << "; ++ j) {\n"
         << "    const double temp = " << var << "[j] * (delta[j] * delta[j]);\n"
         << "    if(0. != temp) {\n"
         << "      if(temp <= scale) {\n"
         << "        ssq += temp == scale ? 1. : temp / scale;\n"
         << "      } else {\n"
         << "        ssq = temp == HUGE_VAL ? 1. : 1. + ssq * scale / temp;\n"
         << "        scale = temp;\n"
         << "      }\n"
         << "    }\n"
         << "  }\n\n"
         << "  calculatedCovariance = exp(-scale * ssq);\n";
  } else {
    model::codegen::CodeStream p;
    details::setBodyFormat(p);
    p << power;
    // In the general case the power is written as a full literal from the stream above, so the
    // compiled routine calls pow with the library's exponent.
    const std::string term = power == 2.0   ? var + "[%1%] * (delta[%1%] * delta[%1%])"
                             : power == 1.0 ? var + "[%1%] * fabs(delta[%1%])"
                                            : var + "[%1%] * pow(fabs(delta[%1%]), " + p.str() + ")";
    body << "  calculatedCovariance = 0.";
    // Either a loop adds the terms to 0, or one expression such as 0. + t0 + t1 does. C evaluates
    // the latter from left to right, so both add in the same order.
    if (written) {
      body << ";\n";
      loop("calculatedCovariance += " + term + ";");
      body << "\n";
    } else {
      for (int64_t i = 0; i < d; ++i) body << " + " << fillTemplate(term, std::to_string(i));
      body << ";\n\n";
    }
    body << "  calculatedCovariance = " << (rows ? details::writeExponentialHRF(writer) : std::string("exp"))
         << "(-calculatedCovariance);\n\n";
  }
  // The caller of the generated routine may pass a null pointer to get the value without the
  // gradient.
  body << "\n  if (0 != covarianceDerivative) {\n";
  std::string derivative;
  if (power == 2.0) {
    derivative =
        "covarianceDerivative[%1%*incCovarianceDerivative] = " + ds + "[%1%] * calculatedCovariance * delta[%1%];";
  } else if (power == 1.0) {
    // A zero difference is treated separately, because copysign(1., 0.) is 1 and would give a
    // nonzero derivative.
    derivative = "covarianceDerivative[%1%*incCovarianceDerivative] = (0. == delta[%1%])? 0. : (" + ds +
                 "[%1%] * calculatedCovariance * copysign(1., delta[%1%]));";
  } else {
    model::codegen::CodeStream p;
    details::setBodyFormat(p);
    // The exponent of the derivative is computed here and written as a number: p = 1.5 gives 0.5.
    p << power - 1.0;
    derivative = "covarianceDerivative[%1%*incCovarianceDerivative] = " + ds +
                 "[%1%] * calculatedCovariance * copysign(pow(fabs(delta[%1%]), " + p.str() + "), delta[%1%]);";
  }
  loop(derivative);
  body << "  }\n\n  return calculatedCovariance;\n";
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

std::string CovarianceExpARDCalculator::exportModel(AlienCodeGenerator& generator,
                                                    const std::string& functionName) const {
  return exportCode(generator, functionName, false);
}

std::string CovarianceExpARDCalculator::exportRowModel(AlienCodeGenerator& generator,
                                                       const std::string& functionName) const {
  return exportCode(generator, functionName, true);
}

// Writes the C# method. Unlike the C99 routine it takes plain arrays without increments, has the
// weights as literals in the statements and is written out component by component.
std::string CovarianceExpARDCalculator::exportCode(AlienCodeGenerator& generator, const std::string& functionName,
                                                   bool rows) const {
  requireCSharp(generator);
  const int64_t d = variance.size;
  details::requireInputs(d);
  const auto fmt = [&](double v) { return generator.formatDouble(v); };
  // The power in the description in short form; in the code, as every number, in the
  // generator's literal of 17 digits.
  generator.setDescription("Weighted L_p (p=" + details::defaultFormat(power) + ") covariance");
  model::codegen::CodeStream body;
  // The differences are X - Y here, as in calc and opposite to the C99 text, which is why the
  // gradient further down uses gradientFactors with their own sign.
  body << codegen::arrayInitializer("double[] DeltaXY = ", ";\n", d, [](int64_t i) {
    return "X[" + std::to_string(i) + "] - Y[" + std::to_string(i) + "]";
  });
  if (rows) {
    // The terms summed in order from 0, then the library's exponential.
    const AlienCodeGenerator::MethodArgument result{"double", "Exponential", "", "exp(x)"};
    // The exponential becomes a method of the generated class, and the returned name is used in
    // the call below.
    const std::string exponential = generator.defineMethod(result, {{"double", "x", "", "exponent"}},
                                                           details::exponentialCode(details::CodeLanguage::CSharp),
                                                           "exp(x) as the library evaluates it", false);
    body << "double S = 0.0;\n";
    // One statement per component keeps the additions in the order of the loop in calc.
    for (int64_t i = 0; i < d; ++i) {
      const std::string delta = "DeltaXY[" + std::to_string(i) + "]";
      if (power == 2.0)
        body << "S = S + " << fmt(variance[i]) << " * (" << delta << " * " << delta << ");\n";
      else if (power == 1.0)
        body << "S = S + " << fmt(variance[i]) << " * Math.Abs(" << delta << ");\n";
      else
        body << "S = S + Math.Pow(Math.Abs(" << delta << "), " << fmt(power) << ") * " << fmt(variance[i]) << ";\n";
    }
    body << "double covXY = " << exponential << "(-S);\n";
  } else if (power == 2.0 && d == 1) {
    body << "double covXY = Math.Exp(-" << fmt(variance[0]) << "*(DeltaXY[0]*DeltaXY[0]));\n";
  } else if (power == 2.0) {
    // The weighted sum of squares as calc forms it, scaled by its largest term (as the C99
    // code does), so that the covariance has the library's bits.
    body << "double scale = 0.0, ssq = 1.0, temp;\n";
    // All blocks share the one variable temp, and together they are the loop of calc unrolled;
    // scale and ssq carry over from block to block.
    for (int64_t i = 0; i < d; ++i) {
      body << "\ntemp = " << fmt(variance[i]) << " * (DeltaXY[" << i << "] * DeltaXY[" << i << "]);\n"
           << "if (temp != 0.0) {\n"
           << "  if (temp <= scale) {\n"
           << "    ssq += temp == scale ? 1.0 : temp / scale;\n"
           << "  } else {\n"
           << "    ssq = Double.IsPositiveInfinity(temp) ? 1.0 : 1.0 + ssq * scale / temp;\n"
           << "    scale = temp;\n"
           << "  }\n"
           << "}\n";
    }
    body << "\ndouble covXY = Math.Exp(-scale * ssq);\n";
  } else {
    // For the other powers the whole sum stands inside one Math.Exp call, with the negated weights
    // as coefficients: -w0*|d0| followed directly by -w1*|d1|.
    body << "double covXY = Math.Exp(";
    for (int64_t i = 0; i < d; ++i) {
      // Each coefficient's minus sign joins it to the previous term; a zero (or NaN)
      // coefficient has none and needs the operator.
      const std::string coefficient = fmt(-variance[i]);
      if (i > 0 && coefficient[0] != '-') body << "+";
      if (power == 1.0) {
        body << coefficient << "*Math.Abs(DeltaXY[" << i << "])";
      } else {
        body << coefficient << "*Math.Pow(Math.Abs(DeltaXY[" << i << "]), " << fmt(power) << ")";
      }
    }
    body << ");\n";
  }
  // A null array asks for the value alone, like the null pointer in C99.
  body << "\nif (dCovXYdX != null) {\n";
  for (int64_t i = 0; i < d; ++i) {
    const std::string index = std::to_string(i);
    const std::string factor = fmt(gradientFactors[i]);
    if (power == 2.0) {
      body << details::fillTemplate("  dCovXYdX[%1%] = %2% * covXY * DeltaXY[%1%];\n", index, factor);
    } else if (power == 1.0) {
      // Math.Sign gives 0 for a zero difference, so no separate case is needed as in the C99 text.
      body << details::fillTemplate("  dCovXYdX[%1%] = %2% * covXY * Math.Sign(DeltaXY[%1%]);\n", index, factor);
    } else {
      body << details::fillTemplate("  dCovXYdX[%1%] = %2% * covXY * Math.Pow(Math.Abs(DeltaXY[%1%]), " +
                                        fmt(power - 1.0) + ") * Math.Sign(DeltaXY[%1%]);\n",
                                    index, factor);
    }
  }
  body << "}\n\nreturn covXY;\n";
  return defineCSharpMethod(generator, functionName, body.str());
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

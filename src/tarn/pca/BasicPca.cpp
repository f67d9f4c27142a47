#include "tarn/pca/BasicPca.h"

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "linalg/lapack/EigenValues.h"
#include "linalg/lapack/Lapack.h"
#include "tarn/hda/DesignMatrixFactory.h"
#include "tarn/statistics/OrderedJoiner.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/parallel/Topology.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qv {
namespace k4core {
namespace pca {

namespace la = qv::k4core::linalg;
namespace par = qv::toolbox::parallel;
using namespace qv::toolbox::exception;

namespace details {

int64_t keptComponents(const la::Vector& eigenvalues) {
  const int64_t n = eigenvalues.size;
  if (n < 2) return n;
  const double t = std::min(std::max(eigenvalues[0], 0.0), 1.0) * 2.220446049250313e-16;
  for (int64_t i = 1; i < n; ++i)
    if (eigenvalues[i] < t) return i;
  return n;
}

}  // namespace details

namespace {

// Twice the smallest normal double: scales at most this large in magnitude have no inverse.
constexpr double kTinyScale = 4.450147717014403e-308;

// The points of one chunk of the reconstruction errors, each chunk one partial norm.
constexpr int64_t kErrorChunk = 512;

// The norm of values given one by one, kept as scale * sqrt(sum) without overflow.
struct ScaledNorm {
  double scale = 0;
  double sum = 1;
  void add(double v) {
    if (v == 0) return;
    const double a = std::fabs(v);
    if (scale < a) {
      sum = 1 + sum * (scale / a) * (scale / a);
      scale = a;
    } else {
      // An equal value, infinite ones among them, adds exactly 1 (never inf / inf).
      const double r = a == scale ? 1.0 : a / scale;
      sum += r * r;
    }
  }
  double value() const { return scale * std::sqrt(sum); }
};

// sqrt(a^2 + b^2) for a, b >= 0 without overflow.
double hypotenuse(double a, double b) {
  const double hi = std::max(a, b), lo = std::min(a, b);
  if (hi == 0) return 0;
  const double r = lo == hi ? 1.0 : lo / hi;
  return hi * std::sqrt(1 + r * r);
}

[[noreturn]] void refuseK(long k, int64_t d, bool argument) {
  const std::string message = (qv::toolbox::text::classicFormat(
                                   "The compressed vector dimensionality given (%1%) is out of valid range [1, %2%]") %
                               k % d)
                                  .str();
  if (argument) QV_THROW(WrongArgumentException() << ErrMessage(message));
  QV_THROW(la::UnconformedDimensions() << ErrMessage(message));
}

class basic_pca_impl final : public basic_pca {
 public:
  void create(const la::Matrix& sample, const double* scalesIn, int64_t incScales) override;
  void compress(long k, const double* x, int64_t incX, double* y, int64_t incY) const override;
  void decompress(long k, const double* y, int64_t incY, double* x, int64_t incX) const override;
  void gradCompress(long k, const double* x, int64_t incX, double* grad, int64_t ldOut, int64_t ldIn) const override;
  void gradDecompress(long k, const double* y, int64_t incY, double* grad, int64_t ldOut, int64_t ldIn) const override;

 private:
  int64_t dimension() const { return mean.size; }
  int64_t kept() const { return basis.cols; }
  double scaleOf(int64_t i) const { return scales.size ? scales[i] : 1.0; }
  double inverseOf(int64_t i) const { return inverseScales.size ? inverseScales[i] : 1.0; }
  void checkK(long k, bool argument) const {
    if (k < 1 || k > dimension()) refuseK(k, dimension(), argument);
  }
  void fromSingularValues(const la::Matrix& sample);
  void fromCovariance(const la::Matrix& sample);
  la::Matrix scaledCovarianceSums(const la::Matrix& sample) const;
};

void basic_pca_impl::create(const la::Matrix& sample, const double* scalesIn, int64_t incScales) {
  basis = la::Matrix();
  mean = la::Vector();
  scales = la::Vector();
  inverseScales = la::Vector();
  eigenvalues = la::Vector();
  sampleReconstructionErrors = la::Vector();
  const int64_t n = sample.rows, d = sample.cols;
  if (n < 1 || d < 1)
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The sample given for the principal component analysis is empty: %1% x %2%") %
                  n % d)
                     .str()));
  mean = la::columnwiseMean(sample).row(0).clone();
  if (scalesIn) {
    scales = la::Vector(d);
    inverseScales = la::Vector(d);
    for (int64_t i = 0; i < d; ++i) {
      scales[i] = scalesIn[i * incScales];
      inverseScales[i] = std::fabs(scales[i]) <= kTinyScale ? 0.0 : 1.0 / scales[i];
    }
  }
  if (n < d)
    fromSingularValues(sample);
  else
    fromCovariance(sample);
  sampleReconstructionErrors = reconstructionErrors(sample);
}

void basic_pca_impl::fromSingularValues(const la::Matrix& sample) {
  const int64_t n = sample.rows, d = sample.cols;
  la::Matrix a(d, n);
  for (int64_t i = 0; i < d; ++i)
    for (int64_t p = 0; p < n; ++p) a(i, p) = (sample(p, i) - mean[i]) * scaleOf(i);
  la::Vector singular(n);
  double query = 0;
  int code = la::details::dgesvd(la::CblasRowMajor, 'O', 'N', d, n, a.data, a.ld, singular.data, nullptr, 1, nullptr, 1,
                                 &query, -1);
  if (code != 0)
    QV_THROW(la::FailedToConverge() << ErrMessage(
                 (qv::toolbox::text::classicFormat("dgesvd(ColMajor, 'O', 'N', %1%, %2%, ..., lwork=-1) returned %3%") %
                  d % n % code)
                     .str()));
  const auto lwork = static_cast<int64_t>(query);
  std::vector<double> work(static_cast<std::size_t>(std::max<int64_t>(lwork, 1)));
  code = la::details::dgesvd(la::CblasRowMajor, 'O', 'N', d, n, a.data, a.ld, singular.data, nullptr, 1, nullptr, 1,
                             work.data(), lwork);
  if (code != 0)
    QV_THROW(
        la::FailedToConverge() << ErrMessage(
            (qv::toolbox::text::classicFormat("dgesvd(ColMajor, 'O', 'N', %1%, %2%, ..., lwork=%4%) returned %3%") % d %
             n % code % lwork)
                .str()));
  la::Vector lambda(n);
  for (int64_t j = 0; j < n; ++j) lambda[j] = singular[j] * singular[j] / static_cast<double>(n);
  const int64_t kept = details::keptComponents(lambda);
  eigenvalues = lambda.subarray(0, kept - 1).clone();
  basis = a.subarray(0, d - 1, 0, kept - 1).clone();
}

la::Matrix basic_pca_impl::scaledCovarianceSums(const la::Matrix& sample) const {
  const int64_t n = sample.rows, d = sample.cols;
  const int64_t threads = par::defaultThreadsNumber();
  const int64_t l1 = par::l1CacheSize();
  const int64_t f = std::min(std::max<int64_t>(l1 / 64 / (d * d), 1) * 8, n);
  const int64_t g = std::max<int64_t>(2 * threads, 32);
  int64_t e = (n + g - 1) / g;
  e = (e + f - 1) / f * f;
  const int64_t length = n < e + e / 2 ? n : e;
  const int64_t blocks = (n + length - 1) / length;
  la::Matrix triangles(blocks * d, d, 0.0);
  par::parallelFor(
      blocks,
      [&](int64_t begin, int64_t end) {
        std::vector<double> centred(static_cast<std::size_t>(d));
        for (int64_t b = begin; b < end; ++b) {
          double* t = triangles.rowPtr(b * d);
          for (int64_t p = b * length; p < std::min(n, (b + 1) * length); ++p) {
            for (int64_t i = 0; i < d; ++i) centred[std::size_t(i)] = (sample(p, i) - mean[i]) * scales[i];
            for (int64_t r = 0; r < d; ++r) {
              const double er = centred[std::size_t(r)];
              for (int64_t c = 0; c <= r; ++c) t[r * triangles.ld + c] += er * centred[std::size_t(c)];
            }
          }
        }
      },
      par::planStaticParFor(blocks, d * d * length));
  la::Matrix k(d, d, 0.0);
  for (int64_t b = 0; b < blocks; ++b)
    for (int64_t r = 0; r < d; ++r)
      for (int64_t c = 0; c <= r; ++c) k(r, c) += triangles(b * d + r, c);
  return k;
}

void basic_pca_impl::fromCovariance(const la::Matrix& sample) {
  const int64_t n = sample.rows, d = sample.cols;
  const double inverseCount = 1.0 / static_cast<double>(n);
  la::Matrix k;
  if (scales.size) {
    k = scaledCovarianceSums(sample);
    for (int64_t r = 0; r < d; ++r)
      for (int64_t c = 0; c <= r; ++c) k(r, c) *= inverseCount;
  } else {
    // From the centred points: the moments about the origin less the square of the mean
    // would lose every digit of the variance to points far from the origin.
    la::Matrix centred = sample.clone();
    for (int64_t p = 0; p < n; ++p)
      for (int64_t i = 0; i < d; ++i) centred(p, i) -= mean[i];
    k = la::Matrix(d, d, 0.0);
    la::cblas_dsyrk(la::CblasLower, true, inverseCount, centred, 0.0, k);
  }
  la::copyLowerToUpper(d, k.data, k.ld);
  la::Matrix vectors;
  const la::Vector lambda = la::eigenValues(la::EigenvaluesSortOrder::Descending, k, &vectors, nullptr);
  const int64_t kept = details::keptComponents(lambda);
  eigenvalues = lambda.subarray(0, kept - 1).clone();
  basis = la::Matrix(d, kept);
  for (int64_t i = 0; i < d; ++i)
    for (int64_t j = 0; j < kept; ++j) basis(i, j) = vectors(j, i);
}

void basic_pca_impl::compress(long k, const double* x, int64_t incX, double* y, int64_t incY) const {
  checkK(k, false);
  if (!x || !y) QV_THROW(NullPointerException());
  const int64_t d = dimension(), used = std::min<int64_t>(kept(), k);
  for (int64_t j = 0; j < k; ++j) y[j * incY] = 0;
  for (int64_t i = 0; i < d; ++i) {
    const double e = (x[i * incX] - mean[i]) * scaleOf(i);
    if (e == 0) continue;
    const double* row = basis.rowPtr(i);
    if (e == 1) {
      for (int64_t j = 0; j < used; ++j) y[j * incY] += row[j];
    } else {
      for (int64_t j = 0; j < used; ++j) y[j * incY] += e * row[j];
    }
  }
}

void basic_pca_impl::decompress(long k, const double* y, int64_t incY, double* x, int64_t incX) const {
  checkK(k, false);
  if (!x || !y) QV_THROW(NullPointerException());
  const int64_t d = dimension(), used = std::min<int64_t>(kept(), k);
  for (int64_t i = 0; i < d; ++i) {
    const double* row = basis.rowPtr(i);
    double h = 0;
    for (int64_t j = 0; j < used; ++j) h += row[j] * y[j * incY];
    x[i * incX] = mean[i] + h * inverseOf(i);
  }
}

void checkGradientPointers(const double* point, const double* grad) {
  if (!point) QV_THROW(NullPointerException() << ErrMessage("NULL pointer to the original vector given"));
  if (!grad) QV_THROW(NullPointerException() << ErrMessage("NULL pointer to the gradient matrix given"));
}

void basic_pca_impl::gradCompress(long k, const double* x, int64_t, double* grad, int64_t ldOut, int64_t ldIn) const {
  checkK(k, false);
  checkGradientPointers(x, grad);
  const int64_t d = dimension(), used = std::min<int64_t>(kept(), k);
  for (int64_t i = 0; i < d; ++i) {
    for (int64_t j = used; j < k; ++j) grad[j * ldOut + i * ldIn] = 0;
    for (int64_t j = 0; j < used; ++j) grad[j * ldOut + i * ldIn] = basis(i, j) * scaleOf(i);
  }
}

void basic_pca_impl::gradDecompress(long k, const double* y, int64_t, double* grad, int64_t ldOut, int64_t ldIn) const {
  checkK(k, true);
  checkGradientPointers(y, grad);
  const int64_t d = dimension(), used = std::min<int64_t>(kept(), k);
  for (int64_t i = 0; i < d; ++i) {
    for (int64_t j = used; j < k; ++j) grad[i * ldOut + j * ldIn] = 0;
    for (int64_t j = 0; j < used; ++j) grad[i * ldOut + j * ldIn] = basis(i, j) * inverseOf(i);
  }
}

}  // namespace

namespace details {

namespace {

// The lanes of b where the mask is set and of a elsewhere. Bitwise, so that the compiler
// keeps the compare's mask (a blend it would first rebuild lane by lane).
__attribute__((target("avx"), always_inline)) inline __m256d select(__m256d mask, __m256d b, __m256d a) {
  return _mm256_or_pd(_mm256_and_pd(mask, b), _mm256_andnot_pd(mask, a));
}

// One step of ScaledNorm::add on each of the four lanes of v, s (the scales) and q (the
// scaled sums), with the same operations in the same order: a zero value leaves its lane
// alone, a value larger than the scale rescales the sum, any other (NaN too) adds its
// square relative to the scale.
__attribute__((target("avx"), always_inline)) inline void addToNormsWide(__m256d v, __m256d& s, __m256d& q) {
  const __m256d a = _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
  const __m256d active = _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_NEQ_UQ);
  const __m256d grow = _mm256_cmp_pd(s, a, _CMP_LT_OQ);
  // Growing (s < a): q (s / a)^2 + 1 and the scale a; otherwise q + (a / s)^2 and the
  // scale s. max(a, s) is "s < a ? a : s" and min(s, a) "s < a ? s : a", a NaN a included.
  const __m256d larger = _mm256_max_pd(a, s);
  const __m256d t = _mm256_div_pd(_mm256_min_pd(s, a), larger);
  const __m256d grown = _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(_mm256_mul_pd(q, t), t));
  const __m256d added = _mm256_add_pd(q, _mm256_mul_pd(t, t));
  q = select(active, select(grow, grown, added), q);
  // A zero value does not grow the scale.
  s = larger;
}

// G groups of four lanes from lane j: the coordinates, c_j = sum of e_i basis(i, j) over
// i in order, and the norms of the residual rows of v, each kept in registers while the
// variables go by, so that the groups' chains of additions and divisions overlap.
template <int G>
__attribute__((target("avx"), always_inline)) inline void coordinatesWide(const ErrorPass& pass, const double* e,
                                                                          int64_t j, double* c) {
  __m256d acc[G];
  for (int g = 0; g < G; ++g) acc[g] = _mm256_setzero_pd();
  const double* b = pass.rows.data() + j;
  for (int64_t i = 0; i < pass.d; ++i, b += pass.lanes) {
    const __m256d ei = _mm256_set1_pd(e[i]);
    for (int g = 0; g < G; ++g) acc[g] = _mm256_add_pd(acc[g], _mm256_mul_pd(ei, _mm256_loadu_pd(b + 4 * g)));
  }
  for (int g = 0; g < G; ++g) _mm256_storeu_pd(c + j + 4 * g, acc[g]);
}

template <int G>
__attribute__((target("avx"), always_inline)) inline void normsWide(const ErrorPass& pass, const double* v, int64_t j,
                                                                    double* scale, double* sum) {
  __m256d s[G], q[G];
  for (int g = 0; g < G; ++g) {
    s[g] = _mm256_loadu_pd(scale + j + 4 * g);
    q[g] = _mm256_loadu_pd(sum + j + 4 * g);
  }
  const double* row = v + j;
  const __m256d sign = _mm256_set1_pd(-0.0);
  // The lanes of the last group past the kept components, whose norms nobody reads, count
  // as below.
  const __m256d padding = _mm256_cmp_pd(_mm256_set_pd(3, 2, 1, 0),
                                        _mm256_set1_pd(static_cast<double>(pass.kept - j - 4 * (G - 1))), _CMP_GE_OQ);
  for (int64_t i = 0; i < pass.d; ++i, row += pass.lanes) {
    // Once the scales have grown, nearly every entry lies strictly below its lane's scale
    // (a NaN never does): then each step is q + (a / s)^2 with the scale kept, which is
    // what the full step gives, a zero entry adding exactly 0.
    __m256d a[G];
    for (int g = 0; g < G; ++g) a[g] = _mm256_andnot_pd(sign, _mm256_loadu_pd(row + 4 * g));
    __m256d below = _mm256_or_pd(padding, _mm256_cmp_pd(a[G - 1], s[G - 1], _CMP_LT_OQ));
    for (int g = 0; g + 1 < G; ++g) below = _mm256_and_pd(below, _mm256_cmp_pd(a[g], s[g], _CMP_LT_OQ));
    if (_mm256_movemask_pd(below) == 0xF) {
      for (int g = 0; g < G; ++g) {
        const __m256d t = _mm256_div_pd(a[g], s[g]);
        q[g] = _mm256_add_pd(q[g], _mm256_mul_pd(t, t));
      }
    } else {
      for (int g = 0; g < G; ++g) addToNormsWide(_mm256_loadu_pd(row + 4 * g), s[g], q[g]);
    }
  }
  for (int g = 0; g < G; ++g) {
    _mm256_storeu_pd(scale + j + 4 * g, s[g]);
    _mm256_storeu_pd(sum + j + 4 * g, q[g]);
  }
}

// One group of four components of residualsWide, the first U of them kept: the columns of
// the basis from b (span apart), the coordinates from c, the rows of v from row.
template <bool Unit, int U>
__attribute__((target("avx"), always_inline)) inline void residualGroup(const double* b, int64_t span, const double* c,
                                                                        __m256d& r0, __m256d& r1, __m256d inv0,
                                                                        __m256d inv1, double* row, int64_t lanes) {
  __m256d w0[4], w1[4];
  for (int u = 0; u < 4; ++u) {
    if (u < U) {
      const __m256d cj = _mm256_set1_pd(c[u]);
      r0 = _mm256_sub_pd(r0, _mm256_mul_pd(cj, _mm256_loadu_pd(b + u * span)));
      r1 = _mm256_sub_pd(r1, _mm256_mul_pd(cj, _mm256_loadu_pd(b + u * span + 4)));
      w0[u] = Unit ? r0 : _mm256_mul_pd(r0, inv0);
      w1[u] = Unit ? r1 : _mm256_mul_pd(r1, inv1);
    } else {
      w0[u] = w1[u] = _mm256_setzero_pd();
    }
  }
  for (int h = 0; h < 2; ++h, row += 4 * lanes) {
    const __m256d* w = h ? w1 : w0;
    const __m256d t0 = _mm256_unpacklo_pd(w[0], w[1]), t1 = _mm256_unpackhi_pd(w[0], w[1]);
    const __m256d t2 = _mm256_unpacklo_pd(w[2], w[3]), t3 = _mm256_unpackhi_pd(w[2], w[3]);
    _mm256_storeu_pd(row, _mm256_permute2f128_pd(t0, t2, 0x20));
    _mm256_storeu_pd(row + lanes, _mm256_permute2f128_pd(t1, t3, 0x20));
    _mm256_storeu_pd(row + 2 * lanes, _mm256_permute2f128_pd(t0, t2, 0x31));
    _mm256_storeu_pd(row + 3 * lanes, _mm256_permute2f128_pd(t1, t3, 0x31));
  }
}

// The residuals of one point on the 4-wide unit: eight variables at a time, the running
// residual of each lane less c_j times its basis entry for j = 0, 1, ..., each step
// converted to the data's units (a multiplication left out where every inverse scale is 1,
// as it changes nothing), four components transposed into one row of v.
template <bool Unit>
__attribute__((target("avx"))) void residualsWide(const ErrorPass& pass, const double* e, const double* c, double* v) {
  const int64_t kept = pass.kept, lanes = pass.lanes, span = pass.span;
  for (int64_t i = 0; i < span; i += 8) {
    __m256d r0 = _mm256_loadu_pd(e + i), r1 = _mm256_loadu_pd(e + i + 4);
    const __m256d inv0 = _mm256_loadu_pd(pass.inverse.data() + i), inv1 = _mm256_loadu_pd(pass.inverse.data() + i + 4);
    const double* b = pass.columns.data() + i;
    double* row = v + i * lanes;
    int64_t j0 = 0;
    for (; j0 + 4 <= kept; j0 += 4)
      residualGroup<Unit, 4>(b + j0 * span, span, c + j0, r0, r1, inv0, inv1, row + j0, lanes);
    switch (kept - j0) {
      case 3:
        residualGroup<Unit, 3>(b + j0 * span, span, c + j0, r0, r1, inv0, inv1, row + j0, lanes);
        break;
      case 2:
        residualGroup<Unit, 2>(b + j0 * span, span, c + j0, r0, r1, inv0, inv1, row + j0, lanes);
        break;
      case 1:
        residualGroup<Unit, 1>(b + j0 * span, span, c + j0, r0, r1, inv0, inv1, row + j0, lanes);
        break;
      default:
        break;
    }
  }
}

// One point's coordinates, residuals and norms on the 4-wide unit.
__attribute__((target("avx"))) void accumulatePointWide(const ErrorPass& pass, const double* e, double* c, double* v,
                                                        double* scale, double* sum) {
  const int64_t lanes = pass.lanes;
  int64_t j = 0;
  for (; j + 16 <= lanes; j += 16) coordinatesWide<4>(pass, e, j, c);
  switch ((lanes - j) / 4) {
    case 3:
      coordinatesWide<3>(pass, e, j, c);
      break;
    case 2:
      coordinatesWide<2>(pass, e, j, c);
      break;
    case 1:
      coordinatesWide<1>(pass, e, j, c);
      break;
    default:
      break;
  }
  if (pass.unit)
    residualsWide<true>(pass, e, c, v);
  else
    residualsWide<false>(pass, e, c, v);
  for (j = 0; j + 16 <= lanes; j += 16) normsWide<4>(pass, v, j, scale, sum);
  switch ((lanes - j) / 4) {
    case 3:
      normsWide<3>(pass, v, j, scale, sum);
      break;
    case 2:
      normsWide<2>(pass, v, j, scale, sum);
      break;
    case 1:
      normsWide<1>(pass, v, j, scale, sum);
      break;
    default:
      break;
  }
}

}  // namespace

ErrorPass::ErrorPass(const basic_pca& pca, bool wideUnit)
    : d(pca.mean.size),
      kept(pca.basis.cols),
      lanes((kept + 3) / 4 * 4),
      span((d + 7) / 8 * 8),
      wide(wideUnit),
      rows(static_cast<std::size_t>(d * lanes), 0.0),
      columns(static_cast<std::size_t>(kept * span), 0.0),
      inverse(static_cast<std::size_t>(span), 0.0) {
  for (int64_t i = 0; i < d; ++i) {
    for (int64_t j = 0; j < kept; ++j) {
      rows[std::size_t(i * lanes + j)] = pca.basis(i, j);
      columns[std::size_t(j * span + i)] = pca.basis(i, j);
    }
    inverse[std::size_t(i)] = pca.inverseScales.size ? pca.inverseScales[i] : 1.0;
    unit = unit && inverse[std::size_t(i)] == 1.0;
  }
}

void ErrorPass::accumulate(const basic_pca& pca, const la::Matrix& sample, int64_t begin, int64_t end,
                           double* norms) const {
  std::vector<double> e(static_cast<std::size_t>(span), 0.0), c(static_cast<std::size_t>(lanes), 0.0);
  std::vector<double> v(static_cast<std::size_t>(span * lanes), 0.0);
  std::vector<double> scale(static_cast<std::size_t>(lanes), 0.0), sum(static_cast<std::size_t>(lanes), 1.0);
  for (int64_t p = begin; p < end; ++p) {
    for (int64_t i = 0; i < d; ++i)
      e[std::size_t(i)] = (sample(p, i) - pca.mean[i]) * (pca.scales.size ? pca.scales[i] : 1.0);
    if (wide) {
      accumulatePointWide(*this, e.data(), c.data(), v.data(), scale.data(), sum.data());
      continue;
    }
    for (int64_t j = 0; j < kept; ++j) {
      double cj = 0;
      for (int64_t i = 0; i < d; ++i) cj += e[std::size_t(i)] * rows[std::size_t(i * lanes + j)];
      c[std::size_t(j)] = cj;
    }
    for (int64_t i = 0; i < d; ++i) {
      double r = e[std::size_t(i)];
      for (int64_t j = 0; j < kept; ++j) {
        r -= c[std::size_t(j)] * rows[std::size_t(i * lanes + j)];
        v[std::size_t(i * lanes + j)] = r * inverse[std::size_t(i)];
      }
    }
    for (int64_t i = 0; i < d; ++i)
      for (int64_t j = 0; j < kept; ++j) {
        ScaledNorm n{scale[std::size_t(j)], sum[std::size_t(j)]};
        n.add(v[std::size_t(i * lanes + j)]);
        scale[std::size_t(j)] = n.scale;
        sum[std::size_t(j)] = n.sum;
      }
  }
  for (int64_t j = 0; j < kept; ++j) norms[j] = scale[std::size_t(j)] * std::sqrt(sum[std::size_t(j)]);
}

}  // namespace details

namespace {

// Four points at a time on the 4-wide unit, one point per lane, with the operations of
// compress and decompress in their order. The coordinates: the scaled centred values (a
// zero one adds nothing, as compression skips it), each coordinate summed over the
// variables in order, four coordinates' chains side by side; y holds coordinate c of lane l
// at 4 c + l.
__attribute__((target("avx"))) void compressFour(const basic_pca& pca, int64_t used, const double* const x[4],
                                                 double* e, double* keep, double* y) {
  const int64_t d = pca.mean.size;
  const bool scaled = pca.scales.size != 0;
  for (int64_t i = 0; i < d; ++i) {
    const __m256d v = _mm256_set_pd(x[3][i], x[2][i], x[1][i], x[0][i]);
    const __m256d c =
        _mm256_mul_pd(_mm256_sub_pd(v, _mm256_set1_pd(pca.mean[i])), _mm256_set1_pd(scaled ? pca.scales[i] : 1.0));
    _mm256_storeu_pd(e + 4 * i, c);
    _mm256_storeu_pd(keep + 4 * i, _mm256_cmp_pd(c, _mm256_setzero_pd(), _CMP_NEQ_UQ));
  }
  const double* b = pca.basis.data;
  const int64_t ld = pca.basis.ld;
  int64_t j = 0;
  for (; j + 4 <= used; j += 4) {
    __m256d acc[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    for (int64_t i = 0; i < d; ++i) {
      const __m256d ei = _mm256_loadu_pd(e + 4 * i), ki = _mm256_loadu_pd(keep + 4 * i);
      const double* row = b + i * ld + j;
      for (int u = 0; u < 4; ++u)
        acc[u] = _mm256_add_pd(acc[u], _mm256_and_pd(ki, _mm256_mul_pd(ei, _mm256_set1_pd(row[u]))));
    }
    for (int u = 0; u < 4; ++u) _mm256_storeu_pd(y + 4 * (j + u), acc[u]);
  }
  for (; j < used; ++j) {
    __m256d acc = _mm256_setzero_pd();
    for (int64_t i = 0; i < d; ++i)
      acc = _mm256_add_pd(acc, _mm256_and_pd(_mm256_loadu_pd(keep + 4 * i),
                                             _mm256_mul_pd(_mm256_loadu_pd(e + 4 * i), _mm256_set1_pd(b[i * ld + j]))));
    _mm256_storeu_pd(y + 4 * j, acc);
  }
}

// The basis of decompression laid out for its loop over the variables, four at a time:
// the first used directions column by column and the means and inverse scales (1 without
// scales), each padded with zeros to span values.
struct DecompressLayout {
  DecompressLayout(const basic_pca& pca, int64_t usedComponents)
      : d(pca.mean.size),
        used(usedComponents),
        span((d + 3) / 4 * 4),
        columns(static_cast<std::size_t>(used * span), 0.0),
        mean(static_cast<std::size_t>(span), 0.0),
        inverse(static_cast<std::size_t>(span), 0.0) {
    for (int64_t i = 0; i < d; ++i) {
      for (int64_t c = 0; c < used; ++c) columns[std::size_t(c * span + i)] = pca.basis(i, c);
      mean[std::size_t(i)] = pca.mean[i];
      inverse[std::size_t(i)] = pca.inverseScales.size ? pca.inverseScales[i] : 1.0;
    }
  }
  int64_t d, used, span;
  std::vector<double> columns, mean, inverse;
};

// The point of the coordinates y[c * incY] on the 4-wide unit, four variables at a time:
// each variable's sum over the coordinates in order, as decompress has it, the sums kept in
// h (span values).
__attribute__((target("avx"))) void decompressOne(const DecompressLayout& layout, const double* y, int64_t incY,
                                                  double* h, double* out) {
  const int64_t span = layout.span;
  const __m256d zero = _mm256_setzero_pd();
  for (int64_t i = 0; i < span; i += 4) _mm256_storeu_pd(h + i, zero);
  const double* b = layout.columns.data();
  for (int64_t c = 0; c < layout.used; ++c, b += span) {
    const __m256d yc = _mm256_set1_pd(y[c * incY]);
    for (int64_t i = 0; i < span; i += 4)
      _mm256_storeu_pd(h + i, _mm256_add_pd(_mm256_loadu_pd(h + i), _mm256_mul_pd(_mm256_loadu_pd(b + i), yc)));
  }
  for (int64_t i = 0; i < span; i += 4) {
    const __m256d x = _mm256_add_pd(_mm256_loadu_pd(layout.mean.data() + i),
                                    _mm256_mul_pd(_mm256_loadu_pd(h + i), _mm256_loadu_pd(layout.inverse.data() + i)));
    if (i + 4 <= layout.d) {
      _mm256_storeu_pd(out + i, x);
    } else {
      const __m256d inside = _mm256_cmp_pd(_mm256_set_pd(3, 2, 1, 0), _mm256_set1_pd(double(layout.d - i)), _CMP_LT_OQ);
      _mm256_maskstore_pd(out + i, _mm256_castpd_si256(inside), x);
    }
  }
}

// The range check of compress and decompress.
void checkRange(const basic_pca& pca, long k) {
  if (k < 1 || k > pca.mean.size) refuseK(k, pca.mean.size, false);
}

// The checks of a batch, in the order of compress and decompress, and its number of
// components read.
int64_t batchComponents(const basic_pca& pca, long k, const double* in, const double* out) {
  checkRange(pca, k);
  if (!in || !out) QV_THROW(NullPointerException());
  return std::min<int64_t>(pca.basis.cols, k);
}

// Runs four(p, rows) for the points p, p + 4, ... of [0, count) that make whole groups of
// four on the 4-wide unit (none without it), then one(p) for the rest.
template <class Four, class One>
void byFours(int64_t count, Four&& four, One&& one) {
  int64_t p = 0;
  if (par::hasAvx())
    for (; p + 4 <= count; p += 4) four(p);
  for (; p < count; ++p) one(p);
}

}  // namespace

void basic_pca::compressRows(long k, const double* x, int64_t ldX, int64_t count, double* y, int64_t ldY) const {
  if (count <= 0) return checkRange(*this, k);
  const int64_t used = batchComponents(*this, k, x, y);
  std::vector<double> e(static_cast<std::size_t>(4 * mean.size)), keep(e.size()), c(static_cast<std::size_t>(4 * used));
  byFours(
      count,
      [&](int64_t p) {
        const double* const rows[4] = {x + p * ldX, x + (p + 1) * ldX, x + (p + 2) * ldX, x + (p + 3) * ldX};
        compressFour(*this, used, rows, e.data(), keep.data(), c.data());
        for (int l = 0; l < 4; ++l) {
          double* out = y + (p + l) * ldY;
          for (int64_t j = 0; j < k; ++j) out[j] = j < used ? c[std::size_t(4 * j + l)] : 0.0;
        }
      },
      [&](int64_t p) { compress(k, x + p * ldX, 1, y + p * ldY, 1); });
}

void basic_pca::decompressRows(long k, const double* y, int64_t ldY, int64_t count, double* x, int64_t ldX) const {
  if (count <= 0) return checkRange(*this, k);
  const int64_t used = batchComponents(*this, k, x, y);
  if (!par::hasAvx()) {
    for (int64_t p = 0; p < count; ++p) decompress(k, y + p * ldY, 1, x + p * ldX, 1);
    return;
  }
  const DecompressLayout layout(*this, used);
  std::vector<double> h(static_cast<std::size_t>(layout.span));
  for (int64_t p = 0; p < count; ++p) decompressOne(layout, y + p * ldY, 1, h.data(), x + p * ldX);
}

void basic_pca::reconstruct(long k, const double* x, int64_t ldX, int64_t count, double* out, int64_t ldOut) const {
  if (count <= 0) return checkRange(*this, k);
  const int64_t used = batchComponents(*this, k, x, out);
  std::vector<double> e(static_cast<std::size_t>(4 * mean.size)), keep(e.size()), c(static_cast<std::size_t>(4 * used));
  std::vector<double> y(static_cast<std::size_t>(k));
  const DecompressLayout layout(*this, par::hasAvx() ? used : 0);
  std::vector<double> h(static_cast<std::size_t>(layout.span));
  byFours(
      count,
      [&](int64_t p) {
        const double* const rows[4] = {x + p * ldX, x + (p + 1) * ldX, x + (p + 2) * ldX, x + (p + 3) * ldX};
        compressFour(*this, used, rows, e.data(), keep.data(), c.data());
        for (int l = 0; l < 4; ++l) decompressOne(layout, c.data() + l, 4, h.data(), out + (p + l) * ldOut);
      },
      [&](int64_t p) {
        compress(k, x + p * ldX, 1, y.data(), 1);
        decompress(k, y.data(), 1, out + p * ldOut, 1);
      });
}

la::Vector basic_pca::reconstructionErrors(const la::Matrix& sample) const {
  const int64_t d = mean.size, kept = basis.cols, m = sample.rows;
  if (sample.cols != d)
    QV_THROW(la::UnconformedDimensions() << ErrMessage(
                 (qv::toolbox::text::classicFormat("Invalid uncompressed vector size: %1% != %2%") % sample.cols % d)
                     .str()));
  using Norms = std::vector<double>;
  const auto join = [](Norms& total, const Norms& part) {
    for (std::size_t j = 0; j < total.size(); ++j) total[j] = hypotenuse(total[j], part[j]);
  };
  statistics::details::OrderedJoiner<Norms, decltype(join)> joiner(Norms(static_cast<std::size_t>(kept), 0.0), join);
  const details::ErrorPass pass(*this, par::hasAvx());
  // Chunks of a fixed number of points, whatever the number of threads, so that the
  // result is the same on any.
  const int64_t chunks = (m + kErrorChunk - 1) / kErrorChunk;
  par::parallelFor(
      chunks,
      [&](int64_t begin, int64_t end) {
        for (int64_t c = begin; c < end; ++c) {
          Norms part(static_cast<std::size_t>(kept));
          pass.accumulate(*this, sample, c * kErrorChunk, std::min(m, (c + 1) * kErrorChunk), part.data());
          joiner.push(c, c + 1, std::move(part));
        }
      },
      par::planStaticParFor(chunks, kErrorChunk * (kept + 1) * d * 8));
  const Norms& total = joiner.finish();
  la::Vector result(d);
  const double root = std::sqrt(static_cast<double>(m) * static_cast<double>(d));
  // Without components (an empty analysis) nothing is reconstructed: NaN.
  for (int64_t j = 0; j < d; ++j)
    result[j] = j < kept ? total[std::size_t(j)] / root : kept > 0 ? result[kept - 1] : std::nan("");
  return result;
}

basic_pca* createBasicPca() { return new basic_pca_impl(); }

la::Matrix meanAlongDimension(const la::Matrix& X, int dimension) {
  if (dimension == 0) return la::columnwiseMean(X);
  if (dimension == 1) return la::rowwiseMean(X);
  return la::rowwiseMean(la::columnwiseMean(X));
}

la::Matrix calculateRegressorsMatrix(const la::Matrix& points, int modelType,
                                     const toolbox::options::OptionsMap& options) {
  model::HDA2::DesignMatrixFactory factory(points);
  factory.initCategoricalVariables(options);
  toolbox::options::OptionsMap results;
  factory.createModel(modelType, results);
  return model::HDA2::evaluateDesignMatrix(points, factory);
}

}  // namespace pca
}  // namespace k4core
}  // namespace qv

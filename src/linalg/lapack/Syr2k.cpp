// Symmetric rank-2k update on raw storage. The columns of the triangle are cut into
// groups of four, dealt to the workers so that each gets groups of every height; the
// columns left over run on the calling thread. Each entry gets the same operations in the same order
// whichever thread computes it, so results do not depend on the worker count.

#include "linalg/Kernels.h"
#include "linalg/ParallelLoop.h"
#include "linalg/lapack/Lapack.h"

#include <immintrin.h>

#include <algorithm>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

namespace {

// Groups of four columns the plain form updates together.
constexpr int64_t kBundle = 8;
// Largest k for which the shared rows of A and B are copied block by block.
constexpr int64_t kPackedDepth = 256;

// Where the wide kernels read A and B: element (i, l) of each at a[i - first + l * lda].
struct Panel {
  const double* a;
  int64_t lda;
  const double* b;
  int64_t ldb;
  int64_t first;
};

struct Rank2k {
  bool lower, trans, widest;
  int64_t n, k;
  double alpha, beta;
  const double* a;
  int64_t lda;
  const double* b;
  int64_t ldb;
  double* c;
  int64_t ldc;

  // Rows of column j inside the triangle.
  int64_t first(int64_t j) const { return lower ? j : 0; }
  int64_t last(int64_t j) const { return lower ? n : j + 1; }

  // Column j of C := alpha (A B' + B A') + beta C over the rows [i0, i1); skipZero drops
  // the steps l whose coefficients A(j, l) and B(j, l) are both zero.
  void plainColumn(int64_t j, bool skipZero, int64_t i0, int64_t i1) const {
    if (i0 >= i1) return;
    double* cj = c + j * ldc;
    if (beta == 0.0) {
      for (int64_t i = i0; i < i1; ++i) cj[i] = 0.0;
    } else if (beta != 1.0) {
      for (int64_t i = i0; i < i1; ++i) cj[i] *= beta;
    }
    for (int64_t l = 0; l < k; ++l) {
      const double ajl = a[j + l * lda], bjl = b[j + l * ldb];
      if (skipZero && ajl == 0.0 && bjl == 0.0) continue;
      const double t1 = alpha * bjl, t2 = alpha * ajl;
      const double* al = a + l * lda;
      const double* bl = b + l * ldb;
      for (int64_t i = i0; i < i1; ++i) cj[i] = cj[i] + al[i] * t1 + bl[i] * t2;
    }
  }
  void plainColumn(int64_t j, bool skipZero) const { plainColumn(j, skipZero, first(j), last(j)); }

  // Columns j0[g] .. j0[g] + 3 of C := alpha (A B' + B A') + beta C for the groups g <
  // count (at most kBundle), every entry with the bits of plainColumn: the rows all four
  // columns of a group share go through widestColumns in blocks of sixteen and
  // wideColumns in blocks of eight, the rest through plainColumn. t holds for group g, at
  // t + 8 k g, alpha B(j0[g] + q, l) at 8 l + q and alpha A(j0[g] + q, l) at 8 l + 4 + q.
  // The shared rows are taken in blocks whose rows of A and B stay in the second-level
  // cache while every group passes them, instead of each group streaming the whole panel
  // from memory. Each entry is still computed by one call with the same operations, and
  // the calls' order leaves the bits unchanged.
  void plainGroups(const int64_t* j0, int64_t count, double* t) const {
    int64_t cursor[kBundle], end[kBundle];
    int64_t lo = n;
    for (int64_t g = 0; g < count; ++g) {
      double* tg = t + g * 8 * k;
      for (int64_t l = 0; l < k; ++l)
        for (int q = 0; q < 4; ++q) {
          tg[8 * l + q] = alpha * b[j0[g] + q + l * ldb];
          tg[8 * l + 4 + q] = alpha * a[j0[g] + q + l * lda];
        }
      const int64_t p0 = lower ? j0[g] + 3 : 0, p1 = lower ? n : j0[g] + 1;
      cursor[g] = p0;
      end[g] = p0 + (p1 - p0) / 8 * 8;
      lo = std::min(lo, p0);
    }
    // Rows of 16 k bytes of A and B each: about 256 KiB a block.
    const int64_t rows = std::max<int64_t>(64, (int64_t(1) << 14) / std::max<int64_t>(k, 1) / 8 * 8);
    // A block's calls start below its end e and reach 16 rows past it at most. Unless k is
    // large, those rows of A and B are copied once per block into a buffer whose columns
    // are a few cache lines apart: the columns of A and B themselves are often a multiple
    // of 4 KiB apart, which puts every step of a call into the same sets of the first-level
    // cache. The values, and so the bits, are the same.
    const int64_t span = rows + 16, ldp = (span + 7) / 8 * 8 + 24;
    const bool pack = k <= kPackedDepth;
    thread_local std::vector<double> packed;
    if (pack && packed.size() < static_cast<std::size_t>(2 * k * ldp))
      packed.resize(static_cast<std::size_t>(2 * k * ldp));
    for (int64_t e = lo + rows;; e += rows) {
      const int64_t s = e - rows;
      Panel panel{a, lda, b, ldb, 0};
      if (pack) {
        const int64_t len = std::min(n, e + 16) - s;
        double* pa = packed.data();
        double* pb = pa + k * ldp;
        for (int64_t l = 0; l < k && len > 0; ++l) {
          std::copy(a + s + l * lda, a + s + l * lda + len, pa + l * ldp);
          std::copy(b + s + l * ldb, b + s + l * ldb + len, pb + l * ldp);
        }
        panel = Panel{pa, ldp, pb, ldp, s};
      }
      bool more = false;
      for (int64_t g = 0; g < count; ++g) {
        const double* tg = t + g * 8 * k;
        int64_t& i = cursor[g];
        if (widest)
          for (; i + 16 <= end[g] && i < e; i += 16) widestColumns(panel, j0[g], i, tg);
        if (!widest || i + 16 > end[g])
          for (; i < end[g] && i < e; i += 8) wideColumns(panel, j0[g], i, tg);
        more = more || i < end[g];
      }
      if (!more) break;
    }
    for (int64_t g = 0; g < count; ++g) {
      const int64_t p0 = lower ? j0[g] + 3 : 0;
      for (int64_t j = j0[g]; j < j0[g] + 4; ++j) {
        plainColumn(j, false, first(j), std::min(p0, last(j)));
        plainColumn(j, false, std::max(first(j), end[g]), last(j));
      }
    }
  }

  // Rows i .. i + 7 of columns j0 .. j0 + 3 in eight registers: each entry takes beta
  // and then the steps l in order, c + A(i, l) t1 + B(i, l) t2, as in plainColumn. The
  // accumulators are named and the loop reads only locals, so that they stay in
  // registers across the steps instead of being stored at each one.
  __attribute__((target("avx"))) void wideColumns(const Panel& p, int64_t j0, int64_t i, const double* t) const {
    double* c0 = c + j0 * ldc + i;
    const int64_t ld = ldc;
    __m256d r00 = start(c0), r01 = start(c0 + 4), r10 = start(c0 + ld), r11 = start(c0 + ld + 4);
    __m256d r20 = start(c0 + 2 * ld), r21 = start(c0 + 2 * ld + 4), r30 = start(c0 + 3 * ld),
            r31 = start(c0 + 3 * ld + 4);
    const double* al = p.a + (i - p.first);
    const double* bl = p.b + (i - p.first);
    const int64_t steps = k, sa = p.lda, sb = p.ldb;
    for (int64_t l = 0; l < steps; ++l, al += sa, bl += sb, t += 8) {
      const __m256d a0 = _mm256_loadu_pd(al), a1 = _mm256_loadu_pd(al + 4);
      const __m256d b0 = _mm256_loadu_pd(bl), b1 = _mm256_loadu_pd(bl + 4);
      rank2Step(a0, a1, b0, b1, t, t + 4, r00, r01);
      rank2Step(a0, a1, b0, b1, t + 1, t + 5, r10, r11);
      rank2Step(a0, a1, b0, b1, t + 2, t + 6, r20, r21);
      rank2Step(a0, a1, b0, b1, t + 3, t + 7, r30, r31);
    }
    _mm256_storeu_pd(c0, r00);
    _mm256_storeu_pd(c0 + 4, r01);
    _mm256_storeu_pd(c0 + ld, r10);
    _mm256_storeu_pd(c0 + ld + 4, r11);
    _mm256_storeu_pd(c0 + 2 * ld, r20);
    _mm256_storeu_pd(c0 + 2 * ld + 4, r21);
    _mm256_storeu_pd(c0 + 3 * ld, r30);
    _mm256_storeu_pd(c0 + 3 * ld + 4, r31);
  }

  // Four entries of C at p with beta applied: zeros for 0, unchanged for 1.
  __attribute__((target("avx"), always_inline)) __m256d start(const double* p) const {
    if (beta == 0.0) return _mm256_setzero_pd();
    const __m256d v = _mm256_loadu_pd(p);
    return beta == 1.0 ? v : _mm256_mul_pd(v, _mm256_set1_pd(beta));
  }

  // One step of one column on eight rows: r := (r + A t1) + B t2 for both halves.
  __attribute__((target("avx"), always_inline)) static void rank2Step(__m256d a0, __m256d a1, __m256d b0, __m256d b1,
                                                                      const double* t1p, const double* t2p, __m256d& r0,
                                                                      __m256d& r1) {
    const __m256d t1 = _mm256_broadcast_sd(t1p), t2 = _mm256_broadcast_sd(t2p);
    r0 = _mm256_add_pd(_mm256_add_pd(r0, _mm256_mul_pd(a0, t1)), _mm256_mul_pd(b0, t2));
    r1 = _mm256_add_pd(_mm256_add_pd(r1, _mm256_mul_pd(a1, t1)), _mm256_mul_pd(b1, t2));
  }

  // Rows i .. i + 15 of columns j0 .. j0 + 3 on the 8-wide unit, with the operations of
  // wideColumns on every entry.
  __attribute__((target("avx512f"))) void widestColumns(const Panel& p, int64_t j0, int64_t i, const double* t) const {
    __m512d acc[8];
    const __m512d bv = _mm512_set1_pd(beta);
    for (int q = 0; q < 4; ++q) {
      double* cq = c + (j0 + q) * ldc + i;
      for (int h = 0; h < 2; ++h) {
        __m512d v = _mm512_setzero_pd();
        if (beta == 1.0)
          v = _mm512_loadu_pd(cq + 8 * h);
        else if (beta != 0.0)
          v = _mm512_mul_pd(_mm512_loadu_pd(cq + 8 * h), bv);
        acc[2 * q + h] = v;
      }
    }
    const double* al = p.a + (i - p.first);
    const double* bl = p.b + (i - p.first);
    for (int64_t l = 0; l < k; ++l, al += p.lda, bl += p.ldb) {
      const __m512d a0 = _mm512_loadu_pd(al), a1 = _mm512_loadu_pd(al + 8);
      const __m512d b0 = _mm512_loadu_pd(bl), b1 = _mm512_loadu_pd(bl + 8);
      const double* tl = t + 8 * l;
      for (int q = 0; q < 4; ++q) {
        const __m512d t1 = _mm512_set1_pd(tl[q]), t2 = _mm512_set1_pd(tl[4 + q]);
        acc[2 * q] = _mm512_add_pd(_mm512_add_pd(acc[2 * q], _mm512_mul_pd(a0, t1)), _mm512_mul_pd(b0, t2));
        acc[2 * q + 1] = _mm512_add_pd(_mm512_add_pd(acc[2 * q + 1], _mm512_mul_pd(a1, t1)), _mm512_mul_pd(b1, t2));
      }
    }
    for (int q = 0; q < 4; ++q) {
      double* cq = c + (j0 + q) * ldc + i;
      _mm512_storeu_pd(cq, acc[2 * q]);
      _mm512_storeu_pd(cq + 8, acc[2 * q + 1]);
    }
  }

  // Column j of C := alpha (A' B + B' A) + beta C.
  void transposedColumn(int64_t j) const {
    double* cj = c + j * ldc;
    const double* aj = a + j * lda;
    const double* bj = b + j * ldb;
    for (int64_t i = first(j); i < last(j); ++i) {
      const double* ai = a + i * lda;
      const double* bi = b + i * ldb;
      double t1 = 0.0, t2 = 0.0;
      for (int64_t l = 0; l < k; ++l) {
        t1 += ai[l] * bj[l];
        t2 += bi[l] * aj[l];
      }
      cj[i] = beta == 0.0 ? alpha * t1 + alpha * t2 : beta * cj[i] + alpha * t1 + alpha * t2;
    }
  }

  void column(int64_t j, bool onCaller) const {
    if (trans)
      transposedColumn(j);
    else
      plainColumn(j, onCaller);
  }
};

}  // namespace

namespace {

void rank2kUpdate(CBLAS_ORDER order, CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, int64_t n, int64_t k, double alpha,
                  const double* a, int64_t lda, const double* b, int64_t ldb, double beta, double* c, int64_t ldc,
                  const SymvRowBins* rows) {
  if (n == 0 || ((alpha == 0.0 || k == 0) && beta == 1.0)) return;
  if (order == CblasRowMajor) {
    // The row-major operands are the column-major transposes.
    uplo = uplo == CblasUpper ? CblasLower : CblasUpper;
    trans = trans == CblasNoTrans ? CblasTrans : CblasNoTrans;
  }
  const bool lower = uplo == CblasLower;
  if (alpha == 0.0) {
    for (int64_t j = 0; j < n; ++j) {
      double* cj = c + j * ldc;
      for (int64_t i = lower ? j : 0; i < (lower ? n : j + 1); ++i) cj[i] = beta == 0.0 ? 0.0 : beta * cj[i];
    }
    return;
  }
  // The plain form's shared rows go 16 at a time where the 8-wide unit is enabled.
  const Rank2k job{
      lower, trans == CblasTrans, trans != CblasTrans && avx512Supported(), n, k, alpha, beta, a, lda, b, ldb, c, ldc};
  const int64_t groups = n / 4, rest = n % 4;
  // Groups of four columns of the plain form share their loads of A and B.
  const bool wide = !job.trans && avxSupported();
  // First column of group g, per the triangle and the form of the update.
  int64_t base;
  bool descending;
  if (lower && !job.trans) {
    base = n;
    descending = true;
  } else if (lower) {
    base = 4 * groups;
    descending = true;
  } else {
    base = rest;
    descending = false;
  }
  const int64_t serialFrom = lower && job.trans ? 4 * groups : 0;
  const bool serialFirst = !(lower && !job.trans);
  auto serial = [&] {
    if (lower)
      for (int64_t j = serialFrom + rest - 1; j >= serialFrom; --j) job.column(j, true);
    else
      for (int64_t j = 0; j < rest; ++j) job.column(j, true);
  };
  if (serialFirst) serial();
  if (groups > 0) {
    auto firstColumn = [&](int64_t g) { return descending ? base - 4 * g - 4 : base + 4 * g; };
    // Up to kBundle groups whose first columns are j0[0, count).
    auto runGroups = [&](const int64_t* j0, int64_t count) {
      thread_local std::vector<double> t;
      const std::size_t size = static_cast<std::size_t>(kBundle * 8 * k);
      if (wide && t.size() < size) t.resize(size);
      if (wide)
        job.plainGroups(j0, count, t.data());
      else
        for (int64_t q = 0; q < count; ++q)
          for (int64_t j = j0[q]; j < j0[q] + 4; ++j) job.column(j, false);
    };
    const int64_t bundles = (groups + kBundle - 1) / kBundle;
    const LoopPlan plan = planStatic(bundles, kBundle * 2 * k * (n + 1));
    if (rows && rows->bins > 1 && !job.trans && plan.schedule != ::qv::toolbox::parallel::Serial) {
      // Each bin takes the groups whose first column lies in its chunks, in bundles of
      // up to kBundle in turn.
      const int64_t chunks = static_cast<int64_t>(rows->bin.size());
      auto binOf = [&](int64_t g) {
        return rows->bin[static_cast<std::size_t>(std::min(chunks - 1, firstColumn(g) / rows->m))];
      };
      parallelForStable(
          rows->bins,
          [&](int64_t b, int64_t e) {
            int64_t j0[kBundle];
            for (int64_t bin = b; bin < e; ++bin) {
              int64_t count = 0;
              for (int64_t g = 0; g < groups; ++g) {
                if (binOf(g) != bin) continue;
                j0[count++] = firstColumn(g);
                if (count == kBundle) {
                  runGroups(j0, count);
                  count = 0;
                }
              }
              if (count > 0) runGroups(j0, count);
            }
          },
          plan);
    } else {
      // The groups' costs follow their columns' heights in the triangle; they are dealt
      // in bundles of neighbours, which share their passes over A and B.
      parallelForDealt(
          bundles,
          [&](int64_t u) {
            int64_t j0[kBundle];
            const int64_t count = std::min(kBundle, groups - u * kBundle);
            for (int64_t q = 0; q < count; ++q) j0[q] = firstColumn(u * kBundle + q);
            runGroups(j0, count);
          },
          plan);
    }
  }
  if (!serialFirst) serial();
}

}  // namespace

void dsyr2k(CBLAS_ORDER order, CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, int64_t n, int64_t k, double alpha,
            const double* a, int64_t lda, const double* b, int64_t ldb, double beta, double* c, int64_t ldc) {
  rank2kUpdate(order, uplo, trans, n, k, alpha, a, lda, b, ldb, beta, c, ldc, nullptr);
}

void dsyr2k(CBLAS_ORDER order, CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, int64_t n, int64_t k, double alpha,
            const double* a, int64_t lda, const double* b, int64_t ldb, double beta, double* c, int64_t ldc,
            const SymvRowBins& rows) {
  rank2kUpdate(order, uplo, trans, n, k, alpha, a, lda, b, ldb, beta, c, ldc, &rows);
}

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv

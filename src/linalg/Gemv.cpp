// General matrix-vector product: the cache-blocked parallel raw kernel and its Matrix form.

#include "linalg/Kernels.h"
#include "linalg/LaneDots.h"

#include <boost/format.hpp>

#include <algorithm>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {

namespace details {

namespace {

// Four-lane dot products of four rows with x, side by side on the 4-wide unit.
__attribute__((target("avx"))) void dotFourRows(int64_t len, const double* x, const double* const* rows, double* d) {
  __m256d v;
  dotRows<1>(len, x, rows, 0, &v);
  _mm256_store_pd(d, v);
}

// ac[0, c) += xs[q] rows[q][0, c) for q = 0 .. count - 1 in turn: every element takes
// its terms in row order, four rows per pass through the accumulators.
__attribute__((target("avx"))) void addRows(int64_t c, int64_t count, const double* const* rows, const double* xs,
                                            double* ac) {
  const int64_t c4 = c / 4 * 4;
  int64_t q = 0;
  for (; q + 4 <= count; q += 4) {
    const double* r0 = rows[q];
    const double* r1 = rows[q + 1];
    const double* r2 = rows[q + 2];
    const double* r3 = rows[q + 3];
    const __m256d x0 = _mm256_set1_pd(xs[q]), x1 = _mm256_set1_pd(xs[q + 1]), x2 = _mm256_set1_pd(xs[q + 2]),
                  x3 = _mm256_set1_pd(xs[q + 3]);
    for (int64_t j = 0; j < c4; j += 4) {
      __m256d a = _mm256_loadu_pd(ac + j);
      a = _mm256_add_pd(a, _mm256_mul_pd(x0, _mm256_loadu_pd(r0 + j)));
      a = _mm256_add_pd(a, _mm256_mul_pd(x1, _mm256_loadu_pd(r1 + j)));
      a = _mm256_add_pd(a, _mm256_mul_pd(x2, _mm256_loadu_pd(r2 + j)));
      a = _mm256_add_pd(a, _mm256_mul_pd(x3, _mm256_loadu_pd(r3 + j)));
      _mm256_storeu_pd(ac + j, a);
    }
    for (int64_t j = c4; j < c; ++j) {
      double a = ac[j];
      a = a + xs[q] * r0[j];
      a = a + xs[q + 1] * r1[j];
      a = a + xs[q + 2] * r2[j];
      a = a + xs[q + 3] * r3[j];
      ac[j] = a;
    }
  }
  for (; q < count; ++q) {
    const double* r = rows[q];
    const double x = xs[q];
    for (int64_t j = 0; j < c; ++j) ac[j] = ac[j] + x * r[j];
  }
}

}  // namespace

void cblas_dgemv(CBLAS_ORDER order, CBLAS_TRANSPOSE trans, int64_t M, int64_t N, double alpha, const double* A,
                 int64_t lda, const double* x, int64_t incx, double beta, double* y, int64_t incy) {
  if (M == 0 || N == 0) return;
  const bool t = trans == CblasTrans;
  const int64_t leny = t ? N : M, lenx = t ? M : N;
  if (alpha == 0.0) {
    if (beta == 0.0)
      for (int64_t i = 0; i < leny; ++i) y[i * incy] = 0.0;
    else if (beta != 1.0)
      for (int64_t i = 0; i < leny; ++i) y[i * incy] = beta * y[i * incy];
    return;
  }
  const bool dotForm = (order == CblasRowMajor) != t;
  if (dotForm) {
    const int64_t l1 = l1CacheSize();
    const bool wide = avxSupported();
    const int64_t bx = std::min<int64_t>(lenx, 8 * std::max<int64_t>(1, (std::max<int64_t>(l1 - 128, 0) / 64) / 2));
    parallelForStable(
        leny,
        [&](int64_t b, int64_t e) {
          std::vector<double> buf;
          if (incx != 1) buf.resize(static_cast<std::size_t>(bx));
          for (int64_t s = 0; s < lenx; s += bx) {
            const int64_t c = std::min(bx, lenx - s);
            const double* xb = x + s * incx;
            if (incx != 1) {
              for (int64_t i = 0; i < c; ++i) buf[static_cast<std::size_t>(i)] = xb[i * incx];
              xb = buf.data();
            }
            auto update = [&](int64_t r, double d) {
              double& yr = y[r * incy];
              if (s == 0)
                yr = beta == 0.0 ? alpha * d : beta * yr + alpha * d;
              else
                yr = yr + alpha * d;
            };
            int64_t r = b;
            if (wide)
              for (; r < e; r += 4) {
                // Four rows at a time; a last group of fewer repeats its last row.
                const double* rows[4];
                for (int q = 0; q < 4; ++q) rows[q] = A + std::min(r + q, e - 1) * lda + s;
                alignas(32) double d[4];
                dotFourRows(c, xb, rows, d);
                for (int q = 0; q < 4 && r + q < e; ++q) update(r + q, d[q]);
              }
            for (; r < e; ++r) update(r, dot4(c, A + r * lda + s, 1, xb, 1));
          }
        },
        leny * lenx <= kSerialWork ? LoopPlan{} : planStatic(leny, lenx));
    return;
  }
  // Blocks of y whose accumulators fit a quarter of the level-2 cache, and at least one
  // block per worker when the product runs on the pool: each element of y sums its terms
  // in row order in whichever block it lies, so the cut never changes a result.
  const bool wide = avxSupported();
  int64_t by = std::min<int64_t>(leny, 8 * std::max<int64_t>(1, (l2CacheSize() / 64) / 4));
  const int64_t workers = ::qv::toolbox::parallel::maxThreads();
  if (workers > 1 && leny * lenx > kSerialWork)
    by = std::min(by, std::max<int64_t>(64, ((leny + workers - 1) / workers + 7) / 8 * 8));
  const int64_t nb = (leny + by - 1) / by;
  parallelForStable(
      nb,
      [&](int64_t b, int64_t e) {
        std::vector<double> acc(static_cast<std::size_t>(by));
        // The rows with a nonzero coefficient, in order, for the 4-wide unit; a factor of
        // 1 multiplies exactly, so those rows need no path of their own there.
        std::vector<const double*> rows;
        std::vector<double> xs;
        if (wide) {
          rows.reserve(static_cast<std::size_t>(lenx));
          xs.reserve(static_cast<std::size_t>(lenx));
        }
        for (int64_t blk = b; blk < e; ++blk) {
          const int64_t s = blk * by, c = std::min(by, leny - s);
          std::fill(acc.begin(), acc.begin() + c, 0.0);
          double* ac = acc.data();
          if (wide) {
            rows.clear();
            xs.clear();
            for (int64_t i = 0; i < lenx; ++i) {
              const double xi = x[i * incx];
              if (xi == 0.0) continue;
              rows.push_back(A + i * lda + s);
              xs.push_back(xi);
            }
            addRows(c, static_cast<int64_t>(rows.size()), rows.data(), xs.data(), ac);
          } else {
            for (int64_t i = 0; i < lenx; ++i) {
              const double xi = x[i * incx];
              if (xi == 0.0) continue;
              const double* row = A + i * lda + s;
              if (xi == 1.0)
                for (int64_t j = 0; j < c; ++j) ac[j] = ac[j] + row[j];
              else
                for (int64_t j = 0; j < c; ++j) ac[j] = ac[j] + xi * row[j];
            }
          }
          for (int64_t j = 0; j < c; ++j) {
            double& yj = y[(s + j) * incy];
            yj = beta == 0.0 ? alpha * ac[j] : alpha * ac[j] + beta * yj;
          }
        }
      },
      leny * lenx <= kSerialWork ? LoopPlan{} : planStatic(nb, by * lenx));
}

}  // namespace details

void cblas_dgemv(bool trans, double alpha, const Matrix& A, const Vector& x, double beta, Vector& y) {
  const bool ok = trans ? (x.size == A.rows && y.size == A.cols) : (x.size == A.cols && y.size == A.rows);
  if (!ok)
    QV_THROW(UnconformedDimensions() << toolbox::exception::ErrMessage(
                 (boost::format("Unconformed dimensions: cblas_dgemv('%1%', alpha, [%2% x %3%], [%4%], beta, [%5%])") %
                  (trans ? "Trans" : "NoTrans") % A.rows % A.cols % x.size % y.size)
                     .str()));
  Vector xs = x;
  if (alpha != 0.0 && x.overlaps(y)) xs = x.clone();
  details::cblas_dgemv(CblasRowMajor, trans ? CblasTrans : CblasNoTrans, A.rows, A.cols, alpha, A.data, A.ld, xs.data,
                       xs.stride, beta, y.data, y.stride);
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv

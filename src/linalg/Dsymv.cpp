// Symmetric matrix-vector product over one stored triangle, in row blocks with private
// partial rows that are reduced in block order.

#include "linalg/Kernels.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {

namespace {
[[noreturn]] void dsymvError(const std::string& message) {
  QV_THROW(toolbox::exception::WrongArgumentException() << toolbox::exception::ErrMessage(message));
}
}  // namespace

namespace details {

void cblas_dsymv(CBLAS_ORDER order, CBLAS_UPLO uplo, int64_t n, double alpha, const double* a, int64_t lda,
                 const double* x, int64_t incx, double beta, double* y, int64_t incy) {
  if (n == 0 || (alpha == 0.0 && beta == 1.0)) return;
  if (beta == 0.0)
    for (int64_t i = 0; i < n; ++i) y[i * incy] = 0.0;
  else if (beta != 1.0)
    for (int64_t i = 0; i < n; ++i) y[i * incy] = beta * y[i * incy];
  if (alpha == 0.0) return;
  std::vector<double> xcopy;
  if (incx != 1 || reinterpret_cast<uintptr_t>(x) % 32 != 0) {
    xcopy.resize(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i) xcopy[static_cast<std::size_t>(i)] = x[i * incx];
    x = xcopy.data();
  }
  const bool lower = (order == CblasRowMajor) != (uplo == CblasUpper);
  const int64_t half = n / 2;
  const int64_t m = rowChunkSize(n, half, defaultParts(), false);
  const int64_t T = (n + m - 1) / m;
  Matrix R(T, n);
  // Dot product in two interleaved partial sums, the odd leftover added last.
  auto dot2 = [](const double* u, const double* v, int64_t len, double* r, double d) {
    double s0 = 0.0, s1 = 0.0;
    int64_t j = 0;
    for (; j + 1 < len; j += 2) {
      r[j] += d * u[j];
      s0 += v[j] * u[j];
      r[j + 1] += d * u[j + 1];
      s1 += v[j + 1] * u[j + 1];
    }
    double s = s0 + s1;
    if (j < len) {
      r[j] += d * u[j];
      s += v[j] * u[j];
    }
    return s;
  };
  const LoopPlan plan = planStatic(T, n * m);
  parallelFor(
      T,
      [&](int64_t b, int64_t e) {
        for (int64_t t = b; t < e; ++t) {
          double* r = R.rowPtr(t);
          std::fill(r, r + n, 0.0);
          const int64_t i0 = t * m, i1 = std::min(i0 + m, n);
          if (lower) {
            for (int64_t i = i0; i < i1; ++i) {
              const double* ai = a + i * lda;
              const double d = alpha * x[i];
              const double s = dot2(ai, x, i, r, d);
              r[i] += d * ai[i] + alpha * s;
            }
          } else {
            for (int64_t i = i1 - 1; i >= i0; --i) {
              const double* ai = a + i * lda;
              const double d = alpha * x[i];
              r[i] += d * ai[i];
              const double s = dot2(ai + i + 1, x + i + 1, n - i - 1, r + i + 1, d);
              r[i] += alpha * s;
            }
          }
        }
      },
      plan);
  parallelFor(
      n,
      [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
          double s = 0.0;
          for (int64_t t = 0; t < T; ++t) s += R(t, i);
          y[i * incy] += s;
        }
      },
      plan);
}

}  // namespace details

void cblas_dsymv(CBLAS_UPLO uplo, double alpha, const Matrix& A, const Vector& x, double beta, Vector& y) {
  if (uplo != CblasUpper && uplo != CblasLower) dsymvError("cblas_dsymv: invalid CBLAS up/lo triangular matrix marker");
  if (A.rows != A.cols) dsymvError("cblas_dsymv: matrix A should be square");
  const int64_t n = A.rows;
  const char* conform =
      "cblas_dsymv: the dimensionality of vector %3% (%2%) doesn't conform to %1%-by-%1% dimensional matrix A.";
  if (x.size != n) dsymvError((boost::format(conform) % n % x.size % "X").str());
  if (y.size != n) dsymvError((boost::format(conform) % n % y.size % "Y").str());
  if (n == 0) return;
  if (std::isnan(alpha)) dsymvError("cblas_dsymv: 'alpha' factor is NaN");
  if (std::isnan(beta)) dsymvError("cblas_dsymv: 'beta' factor is NaN");
  Vector xs = x;
  if (x.overlaps(y)) xs = x.clone();
  details::cblas_dsymv(CblasRowMajor, uplo, n, alpha, A.data, A.ld, xs.data, xs.stride, beta, y.data, y.stride);
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv

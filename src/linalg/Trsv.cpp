// Triangular solves: one right-hand side (blocked by 256 rows over the matrix-vector
// kernel) and many right-hand sides against a lower-triangular factor.

#include "linalg/Kernels.h"

#include <algorithm>
#include <cmath>

namespace qv {
namespace k4core {
namespace linalg {

namespace details {

bool cblas_dtrsv(CBLAS_ORDER order, CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, CBLAS_DIAG diag, int64_t n, const double* A,
                 int64_t lda, double* x, int64_t incx) {
  if (n == 0) return true;
  for (int64_t i = 0; i < n; ++i)
    if (std::fabs(A[i * lda + i]) < 2.2250738585072014e-308) return false;
  bool lower = uplo == CblasLower;
  bool transposed = trans == CblasTrans;
  if (order == CblasColMajor) {
    lower = !lower;
    transposed = !transposed;
  }
  const bool unit = diag != CblasNonUnit;
  constexpr int64_t kB = 256;
  auto X = [&](int64_t i) -> double& { return x[i * incx]; };
  auto axpyRow = [&](double f, const double* row, int64_t from, int64_t to) {
    for (int64_t j = from; j < to; ++j) X(j) = X(j) + f * row[j];
  };
  if (!transposed && lower) {
    for (int64_t s = 0; s < n; s += kB) {
      const int64_t e = std::min(n, s + kB);
      for (int64_t i = unit ? s + 1 : s; i < e; ++i) {
        const double d = dot4(i - s, A + i * lda + s, 1, x + s * incx, incx);
        X(i) = unit ? X(i) - d : (X(i) - d) / A[i * lda + i];
      }
      if (e < n)
        cblas_dgemv(CblasRowMajor, CblasNoTrans, n - e, e - s, -1.0, A + e * lda + s, lda, x + s * incx, incx, 1.0,
                    x + e * incx, incx);
    }
  } else if (!transposed) {
    for (int64_t s = (n - 1) - (n - 1) % kB; s >= 0; s -= kB) {
      const int64_t e = std::min(n, s + kB);
      for (int64_t i = unit ? e - 2 : e - 1; i >= s; --i) {
        const double d = dot4(e - 1 - i, A + i * lda + i + 1, 1, x + (i + 1) * incx, incx);
        X(i) = unit ? X(i) - d : (X(i) - d) / A[i * lda + i];
      }
      if (s > 0) cblas_dgemv(CblasRowMajor, CblasNoTrans, s, e - s, -1.0, A + s, lda, x + s * incx, incx, 1.0, x, incx);
    }
  } else if (!lower) {
    for (int64_t s = 0; s < n; s += kB) {
      const int64_t e = std::min(n, s + kB);
      for (int64_t i = s; i < e; ++i) {
        if (!unit) X(i) = X(i) / A[i * lda + i];
        const double f = -X(i);
        if (f != 0.0 && i != e - 1) axpyRow(f, A + i * lda, i + 1, e);
      }
      if (e < n)
        cblas_dgemv(CblasRowMajor, CblasTrans, e - s, n - e, -1.0, A + s * lda + e, lda, x + s * incx, incx, 1.0,
                    x + e * incx, incx);
    }
  } else {
    for (int64_t s = (n - 1) - (n - 1) % kB; s >= 0; s -= kB) {
      const int64_t e = std::min(n, s + kB);
      for (int64_t i = e - 1; i >= s; --i) {
        if (unit && i == s) break;
        if (!unit) X(i) = X(i) / A[i * lda + i];
        const double f = -X(i);
        if (f != 0.0 && i > s) axpyRow(f, A + i * lda, s, i);
      }
      if (s > 0)
        cblas_dgemv(CblasRowMajor, CblasTrans, e - s, s, -1.0, A + s * lda, lda, x + s * incx, incx, 1.0, x, incx);
    }
  }
  return true;
}

}  // namespace details

void cblas_dtrsv(CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, CBLAS_DIAG diag, const Matrix& A, Vector& x) {
  if (A.cols != A.rows) QV_THROW(NonSquareMatrix());
  if (A.rows != x.size) QV_THROW(UnconformedDimensions());
  if (!details::cblas_dtrsv(CblasRowMajor, uplo, trans, diag, A.rows, A.data, A.ld, x.data, x.stride))
    QV_THROW(SingularMatrix());
}

void cblas_dtrsm_l(bool transL, bool left, const Matrix& L, Matrix& B) {
  if (L.rows != L.cols) QV_THROW(NonSquareMatrix());
  if (left ? L.rows != B.rows : L.rows != B.cols) QV_THROW(UnconformedDimensions());
  const int64_t n = L.rows;
  const int64_t count = left ? B.cols : B.rows;
  if (count == 0 || n == 0) return;
  const CBLAS_TRANSPOSE t = transL == left ? CblasTrans : CblasNoTrans;
  details::parallelFor(
      count,
      [&](int64_t b, int64_t e) {
        for (int64_t r = b; r < e; ++r) {
          double* x = left ? B.data + r : B.rowPtr(r);
          const int64_t inc = left ? B.ld : 1;
          if (!details::cblas_dtrsv(CblasRowMajor, CblasLower, t, CblasNonUnit, n, L.data, L.ld, x, inc))
            QV_THROW(SingularMatrix());
        }
      },
      details::planStatic(count, n * n));
}

namespace {

// Outer-product Cholesky of an m x m lower block with row stride ld.
bool factorBlock(int64_t m, double* a, int64_t ld) {
  for (int64_t i = 0; i < m; ++i) {
    const double p = a[i * ld + i];
    // A NaN pivot fails as well: this routine doubles as the positive-definiteness test.
    if (!(p > 0.0)) return false;
    const double c = std::sqrt(p);
    a[i * ld + i] = c;
    for (int64_t j = i + 1; j < m; ++j) {
      double* rj = a + j * ld;
      rj[i] = rj[i] / c;
      const double t = -rj[i];
      if (t != 0.0)
        for (int64_t k = i + 1; k <= j; ++k) rj[k] = rj[k] + t * a[k * ld + i];
    }
  }
  return true;
}

}  // namespace

bool dpotrf_l(Matrix& A, bool throwOnFailure) {
  const int64_t n = A.rows;
  auto fail = [&]() {
    if (throwOnFailure) QV_THROW(NonSPDMatrix());
    return false;
  };
  if (A.cols != n) return fail();
  const int64_t nb = details::tileEdge(128);
  const int64_t ld = A.ld;
  for (int64_t e = 0; e < n; e += nb) {
    const int64_t m = std::min(e + nb, n) - e;
    double* d = A.data + e * ld + e;
    if (!factorBlock(m, d, ld)) return fail();
    if (e + m < n) {
      const int64_t rest = n - e - m;
      const Matrix l11(m, m, d, ld);
      Matrix a21(rest, m, A.data + (e + m) * ld + e, ld);
      Matrix a22(rest, rest, A.data + (e + m) * ld + e + m, ld);
      cblas_dtrsm_l(true, false, l11, a21);
      cblas_dsyrk(CblasLower, false, -1.0, a21, 1.0, a22);
    }
  }
  return true;
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv

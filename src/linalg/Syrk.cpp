// Symmetric and general rank updates: dsyrk with the Gram forms, dsyr, dsyr2 and dger.

#include "linalg/Kernels.h"

#include <algorithm>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {

namespace {

[[noreturn]] void unknownUplo() {
  QV_THROW(toolbox::exception::UnknownEnumerator()
           << toolbox::exception::ErrName("upper/lower triangular matrix marker"));
}

// The triangle update C := alpha * op(A) * op(A)' + beta * C on storage that does not
// overlap A.
void syrkInPlace(bool lower, bool trans, int64_t n, int64_t k, double alpha, const double* A, int64_t lda, double beta,
                 double* C, int64_t ldc) {
  const int64_t T = details::tileEdge(128);
  const int64_t t = (n + T - 1) / T;
  const int64_t items = 2 * t - 1;
  details::parallelFor(
      items,
      [&](int64_t b, int64_t e) {
        std::vector<double> buf;
        for (int64_t it = b; it < e; ++it) {
          if (it < t) {
            if (buf.empty()) buf.resize(static_cast<std::size_t>(T * T));
            const int64_t u = it * T, c = std::min(n, u + T) - u;
            std::fill(buf.begin(), buf.end(), 0.0);
            double* w = buf.data();
            if (!trans) {
              for (int64_t i = 0; i < c; ++i) {
                const double* ai = A + (u + i) * lda;
                const int64_t j0 = lower ? 0 : i, j1 = lower ? i + 1 : c;
                // Four elements at a time, each summed with its own accumulator in
                // ascending order of the inner index.
                int64_t j = j0;
                for (; j + 3 < j1; j += 4) {
                  const double* a0 = A + (u + j) * lda;
                  const double* a1 = a0 + lda;
                  const double* a2 = a1 + lda;
                  const double* a3 = a2 + lda;
                  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
                  for (int64_t p = 0; p < k; ++p) {
                    s0 += ai[p] * a0[p];
                    s1 += ai[p] * a1[p];
                    s2 += ai[p] * a2[p];
                    s3 += ai[p] * a3[p];
                  }
                  w[i * T + j] = s0;
                  w[i * T + j + 1] = s1;
                  w[i * T + j + 2] = s2;
                  w[i * T + j + 3] = s3;
                }
                for (; j < j1; ++j) {
                  const double* aj = A + (u + j) * lda;
                  double s = 0.0;
                  for (int64_t p = 0; p < k; ++p) s += ai[p] * aj[p];
                  w[i * T + j] = s;
                }
              }
            } else {
              for (int64_t p = 0; p < k; ++p) {
                const double* ap = A + p * lda + u;
                for (int64_t i = 0; i < c; ++i) {
                  const double ai = ap[i];
                  double* wi = w + i * T;
                  const int64_t j0 = lower ? 0 : i, j1 = lower ? i + 1 : c;
                  for (int64_t j = j0; j < j1; ++j) wi[j] = wi[j] + ai * ap[j];
                }
              }
            }
            for (int64_t i = 0; i < c; ++i) {
              double* ci = C + (u + i) * ldc + u;
              const int64_t j0 = lower ? 0 : i, j1 = lower ? i + 1 : c;
              for (int64_t j = j0; j < j1; ++j)
                ci[j] = beta == 0.0 ? alpha * w[i * T + j] : alpha * w[i * T + j] + beta * ci[j];
            }
          } else {
            const int64_t i = it - t;
            const int64_t s = i * T, r = (i + 1) * T, w = std::min(T, n - s);
            // Lines of op(A): rows of A (trans false) or columns of A (trans true).
            const double* rest = trans ? A + r : A + r * lda;
            const double* diag = trans ? A + s : A + s * lda;
            if (lower)
              details::tiledGemm(trans, !trans, n - r, w, k, alpha, rest, lda, diag, lda, beta, C + r * ldc + s, ldc);
            else
              details::tiledGemm(trans, !trans, w, n - r, k, alpha, diag, lda, rest, lda, beta, C + s * ldc + r, ldc);
          }
        }
      },
      details::planStatic(items, T * T * k));
}

void checkSyrkShape(bool trans, const Matrix& A, const Matrix& C) {
  const int64_t n = trans ? A.cols : A.rows;
  if (C.rows != n || C.cols != n) QV_THROW(UnconformedDimensions());
}

}  // namespace

namespace details {

void scaleTriangle(bool lower, int64_t n, double beta, double* C, int64_t ldc) {
  if (beta == 0.0) {
    for (int64_t i = 0; i < n; ++i) {
      double* c = C + i * ldc;
      for (int64_t j = lower ? 0 : i; j < (lower ? i + 1 : n); ++j) c[j] = 0.0;
    }
    return;
  }
  parallelFor(
      n,
      [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
          double* c = C + i * ldc;
          for (int64_t j = lower ? 0 : i; j < (lower ? i + 1 : n); ++j) c[j] = beta * c[j];
        }
      },
      planGuided(n, (n + 1) / 2));
}

void cblas_dsyr2(CBLAS_ORDER order, CBLAS_UPLO uplo, int64_t n, double alpha, const double* x, int64_t incx,
                 const double* y, int64_t incy, double* A, int64_t lda) {
  if (n == 0 || alpha == 0.0) return;
  const bool lower = (uplo == CblasUpper) == (order == CblasColMajor);
  parallelFor(
      n,
      [&](int64_t b, int64_t e) {
        for (int64_t r = b; r < e; ++r) {
          const int64_t i = lower ? r : n - 1 - r;
          const double a = alpha * x[i * incx], c = alpha * y[i * incy];
          double* row = A + i * lda;
          const int64_t j0 = lower ? 0 : i, j1 = lower ? i + 1 : n;
          if (incx == 1 && incy == 1)
            for (int64_t j = j0; j < j1; ++j) row[j] = (a * y[j] + c * x[j]) + row[j];
          else
            for (int64_t j = j0; j < j1; ++j) row[j] = (a * y[j * incy] + c * x[j * incx]) + row[j];
        }
      },
      planGuided(n, n));
}

}  // namespace details

void cblas_dsyrk(CBLAS_UPLO uplo, bool trans, double alpha, const Matrix& A, double beta, Matrix& C) {
  checkSyrkShape(trans, A, C);
  if (uplo != CblasUpper && uplo != CblasLower) unknownUplo();
  const int64_t n = C.rows, k = trans ? A.rows : A.cols;
  if (n == 0) return;
  const bool lower = uplo == CblasLower;
  if (alpha == 0.0 || k == 0) {
    details::scaleTriangle(lower, n, beta, C.data, C.ld);
    return;
  }
  if (C.overlaps(A)) {
    Matrix w = C.clone();
    syrkInPlace(lower, trans, n, k, alpha, A.data, A.ld, beta, w.data, w.ld);
    C.inject(w);
  } else {
    syrkInPlace(lower, trans, n, k, alpha, A.data, A.ld, beta, C.data, C.ld);
  }
}

void gramOfRows(double alpha, const Matrix& A, Matrix& C) {
  checkSyrkShape(false, A, C);
  cblas_dsyrk(CblasLower, false, alpha, A, 0.0, C);
  copyLowerToUpper(C.rows, C.data, C.ld);
}

void gramOfColumns(double alpha, const Matrix& A, Matrix& C) {
  checkSyrkShape(true, A, C);
  cblas_dsyrk(CblasLower, true, alpha, A, 0.0, C);
  copyLowerToUpper(C.rows, C.data, C.ld);
}

void cblas_dsyr(CBLAS_UPLO uplo, double alpha, const Vector& x, Matrix& A) {
  const int64_t n = A.cols;
  if (x.size != n || A.rows != n) QV_THROW(UnconformedDimensions());
  // An unknown marker is rejected as by the other symmetric updates.
  if (uplo != CblasUpper && uplo != CblasLower) unknownUplo();
  if (n == 0 || alpha == 0.0) return;
  const bool lower = uplo == CblasLower;
  details::parallelFor(
      n,
      [&](int64_t b, int64_t e) {
        for (int64_t r = b; r < e; ++r) {
          const int64_t i = lower ? r : n - 1 - r;
          const double s = x[i] * alpha;
          if (s == 0.0) continue;
          double* row = A.rowPtr(i);
          const int64_t j0 = lower ? 0 : i, j1 = lower ? i + 1 : n;
          if (s == 1.0)
            for (int64_t j = j0; j < j1; ++j) row[j] = x[j] + row[j];
          else
            for (int64_t j = j0; j < j1; ++j) row[j] = s * x[j] + row[j];
        }
      },
      details::planGuided(n, n));
}

void cblas_dsyr2(CBLAS_UPLO uplo, double alpha, const Vector& x, const Vector& y, Matrix& A) {
  const int64_t n = A.cols;
  if (x.size != n || y.size != n || A.rows != n) QV_THROW(UnconformedDimensions());
  if (uplo != CblasUpper && uplo != CblasLower) unknownUplo();
  details::cblas_dsyr2(CblasRowMajor, uplo, n, alpha, x.data, x.stride, y.data, y.stride, A.data, A.ld);
}

void cblas_dger(double alpha, const Vector& x, const Vector& y, Matrix& A) {
  if (A.rows != x.size || A.cols != y.size) QV_THROW(UnconformedDimensions());
  if (A.rows == 0 || A.cols == 0 || alpha == 0.0) return;
  details::parallelFor(
      A.rows,
      [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
          const double s = x[i] * alpha;
          if (s == 0.0) continue;
          double* row = A.rowPtr(i);
          if (s == 1.0)
            for (int64_t j = 0; j < A.cols; ++j) row[j] = y[j] + row[j];
          else
            for (int64_t j = 0; j < A.cols; ++j) row[j] = s * y[j] + row[j];
        }
      },
      details::planStatic(A.rows, A.cols));
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv

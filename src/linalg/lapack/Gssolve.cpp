// Dense solves A X = B by Gaussian elimination with partial pivoting, with an optional
// test of the reciprocal condition estimate; 2 x 2 systems in closed form.
//
// The factorization works on a transposed copy M = A' of the matrix, so the pivot
// search, the multipliers and the rows of the rank-one updates are contiguous. Read in
// column-major order the storage of M is the packed LU factorization of P A, which is
// what the condition estimator expects. The caller's A is never written: a Matrix
// passed by value shares its buffer, and a second solve with it would otherwise see
// the factors.

#include "linalg/Kernels.h"
#include "linalg/lapack/Lapack.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {

namespace {

constexpr double kSafeMin = 0x1p-1022;  // smallest normal double

[[noreturn]] void illConditioned(double rcond, double tol) {
  QV_THROW(SingularMatrix() << toolbox::exception::ErrMessage(
               (qv::toolbox::text::classicFormat(
                    "Singular matrix has detected: reciprocal of the condition number is less than the "
                    "tolerance given (%1% < %2%)") %
                rcond % tol)
                   .str()));
}

void solve2x2(const Matrix& A, Matrix& B, double tol) {
  const double a = A(0, 0), b = A(0, 1), c = A(1, 0), d = A(1, 1);
  const double det = d * a - c * b;
  const double rc = std::fabs(det) / (std::max(std::fabs(c) + std::fabs(d), std::fabs(b) + std::fabs(a)) *
                                      std::max(std::fabs(a) + std::fabs(c), std::fabs(b) + std::fabs(d)));
  if (tol >= rc) illConditioned(rc, tol);
  const double ad = std::fabs(det);
  if (ad * kSafeMin > 1.0 || ad < kSafeMin) {
    for (int64_t k = 0; k < B.cols; ++k) {
      const double u = B(0, k), v = B(1, k);
      B(0, k) = d * u - b * v;
      B(1, k) = a * v - c * u;
    }
    scaleSafely(B.cols, det, B.rowPtr(0), 1);
    scaleSafely(B.cols, det, B.rowPtr(1), 1);
  } else {
    for (int64_t k = 0; k < B.cols; ++k) {
      const double u = B(0, k), v = B(1, k);
      B(0, k) = (d * u - b * v) / det;
      B(1, k) = (a * v - c * u) / det;
    }
  }
}

// In-place LU with partial pivoting of the transposed matrix M: row i of M is column i
// of the working matrix. perm[k] is the row of A that became row k of P A.
void utlt(Matrix& M, IndexVector& perm) {
  const int64_t n = M.rows;
  for (int64_t i = 0; i < n; ++i) perm[i] = i;
  Vector t(n);
  for (int64_t i = 0; i < n; ++i) {
    double* mi = M.rowPtr(i);
    int64_t p = i;
    for (int64_t j = i + 1; j < n; ++j)
      if (std::fabs(mi[j]) > std::fabs(mi[p])) p = j;
    if (p != i) {
      for (int64_t r = 0; r < n; ++r) std::swap(M(r, i), M(r, p));
      std::swap(perm[i], perm[p]);
    }
    const double piv = mi[i];
    // An exact zero pivot leaves the column as it is; the condition test reports it.
    if (piv == 0.0) continue;
    if (i + 1 == n) continue;
    const double r = 1.0 / piv;
    for (int64_t j = i + 1; j < n; ++j) mi[j] *= r;
    const int64_t rest = n - i - 1;
    for (int64_t k = 0; k < rest; ++k) t[k] = M(i + 1 + k, i);
    const Vector tk = t.subarray(0, rest - 1);
    const Vector row(rest, mi + i + 1, 1);
    Matrix trailing(rest, rest, M.rowPtr(i + 1) + i + 1, M.ld);
    cblas_dger(-1.0, tk, row, trailing);
  }
}

// Row k of B := old row perm[k], one permutation cycle at a time with one row of scratch.
void permuteRows(const IndexVector& perm, Matrix& B) {
  const int64_t n = B.rows, m = B.cols;
  if (m == 0) return;
  std::vector<char> done(static_cast<std::size_t>(n), 0);
  std::vector<double> saved(static_cast<std::size_t>(m));
  for (int64_t s = 0; s < n; ++s) {
    if (done[static_cast<std::size_t>(s)] || perm[s] == s) continue;
    std::copy(B.rowPtr(s), B.rowPtr(s) + m, saved.begin());
    int64_t k = s;
    while (perm[k] != s) {
      std::copy(B.rowPtr(perm[k]), B.rowPtr(perm[k]) + m, B.rowPtr(k));
      done[static_cast<std::size_t>(k)] = 1;
      k = perm[k];
    }
    std::copy(saved.begin(), saved.end(), B.rowPtr(k));
    done[static_cast<std::size_t>(k)] = 1;
  }
}

void solveOne(const Matrix& M, Matrix& B) {
  const int64_t n = M.rows, inc = B.ld;
  double* x = B.data;
  for (int64_t i = 0; i + 1 < n; ++i) {
    const double xi = x[i * inc];
    if (xi == 0.0) continue;
    const double* mi = M.rowPtr(i);
    for (int64_t j = i + 1; j < n; ++j) x[j * inc] -= xi * mi[j];
  }
  for (int64_t i = n - 1; i >= 0; --i) {
    const double* mi = M.rowPtr(i);
    x[i * inc] = x[i * inc] / mi[i];
    const double xi = x[i * inc];
    if (xi != 0.0 && i > 0)
      for (int64_t j = 0; j < i; ++j) x[j * inc] -= xi * mi[j];
  }
}

void solveMany(const Matrix& M, Matrix& B) {
  const int64_t n = M.rows, m = B.cols;
  const int64_t nb = std::min<int64_t>(n, 8);
  auto axpyRow = [&](double f, int64_t from, int64_t to) {
    const double* src = B.rowPtr(from);
    double* dst = B.rowPtr(to);
    for (int64_t c = 0; c < m; ++c) dst[c] -= f * src[c];
  };
  auto rows = [&](int64_t r0, int64_t r1) { return Matrix(r1 - r0, m, B.rowPtr(r0), B.ld); };
  auto block = [&](int64_t r0, int64_t r1, int64_t c0, int64_t c1) {
    return Matrix(r1 - r0, c1 - c0, M.rowPtr(r0) + c0, M.ld);
  };
  for (int64_t s = 0; s < n; s += nb) {
    const int64_t e = std::min(s + nb, n);
    for (int64_t i = s; i + 1 < e; ++i)
      for (int64_t j = i + 1; j < e; ++j)
        if (M(i, j) != 0.0) axpyRow(M(i, j), i, j);
    if (e < n) {
      Matrix lower = rows(e, n);
      cblas_dgemm(true, false, -1.0, block(s, e, e, n), rows(s, e), 1.0, lower);
    }
  }
  for (int64_t s = ((n - 1) / nb) * nb; s >= 0; s -= nb) {
    const int64_t e = std::min(s + nb, n);
    for (int64_t r = e - 1; r >= s; --r) {
      const double f = 1.0 / M(r, r);
      double* br = B.rowPtr(r);
      for (int64_t c = 0; c < m; ++c) br[c] *= f;
      for (int64_t i = s; i < r; ++i)
        if (M(r, i) != 0.0) axpyRow(M(r, i), r, i);
    }
    if (s > 0) {
      Matrix upper = rows(0, s);
      cblas_dgemm(true, false, -1.0, block(s, e, 0, s), rows(s, e), 1.0, upper);
    }
  }
}

}  // namespace

void gssolve(Matrix A, Matrix& B, double tol) {
  if (A.rows != A.cols || A.rows != B.rows) QV_THROW(UnconformedDimensions());
  const int64_t n = A.rows;
  if (n == 0) return;
  if (n == 2) {
    solve2x2(A, B, tol);
    return;
  }
  double anorm = 0.0;
  if (tol > 0.0) {
    for (int64_t i = 0; i < n; ++i) {
      const double r = cblas_dasum(n, A.rowPtr(i), 1);
      if (r > anorm) anorm = r;
    }
  }
  Matrix M(n, n);
  transpose(A, M);
  IndexVector perm(n);
  utlt(M, perm);
  if (tol > 0.0) {
    details::TempBuffer<double> work(4 * n);
    details::TempBuffer<int64_t> iwork(n);
    double rcond = 0.0;
    details::dgecon(CblasColMajor, '1', n, M.data, M.ld, anorm, rcond, work.data(), iwork.data());
    if (tol >= rcond) illConditioned(rcond, tol);
  }
  permuteRows(perm, B);
  if (B.cols == 1)
    solveOne(M, B);
  else if (B.cols > 1)
    solveMany(M, B);
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv

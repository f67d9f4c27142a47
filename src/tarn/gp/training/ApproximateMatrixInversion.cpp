/*
 * Solves A x = b by preconditioned steps from a starting x and an approximate inverse H, improving
 * H along the way. The runtime entry point picks the triangle and calls the template, which
 * advances x and the residual, then corrects H through the rank-two update and rescales it by the
 * trace which that same pass returns. x and H change in the caller's result as the steps run, so a
 * false return can leave them partly advanced; the log-determinant is written only on success.
 */
#include "tarn/gp/training/ApproximateMatrixInversion.h"

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "linalg/ParallelLoop.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

using linalg::Matrix;
using linalg::Vector;

double infinityNorm(const Vector& v) {
  double r = 0.0;
  for (int64_t i = 0; i < v.size; ++i) {
    const double a = std::fabs(v[i]);
    // Comparisons with NaN are false, so without this return a NaN element would be passed over
    // and the norm could look finite.
    if (std::isnan(a)) return a;
    if (a > r) r = a;
  }
  return r;
}

namespace details {

double rankTwoUpdateAndTrace(linalg::CBLAS_UPLO uplo, double a, const Vector& s, double b, const Vector& z, Matrix& H,
                             const Matrix& A) {
  const int64_t n = H.rows;
  if (H.cols != n || A.rows != n || A.cols != n || s.size != n || z.size != n)
    QV_THROW(linalg::UnconformedDimensions());
  if (n == 0) return 0.0;
  const bool lower = uplo == linalg::CblasLower;
  // Each update as cblas_dsyr makes it: none for a zero factor, none in a row whose scaled
  // element is zero, x_j + h for a scaled element of 1, else f x_j + h.
  const auto update = [](double factor, const Vector& x, int64_t i, double* row, int64_t j0, int64_t j1) {
    if (factor == 0.0) return;
    const double f = x[i] * factor;
    if (f == 0.0) return;
    if (f == 1.0) {
      for (int64_t j = j0; j < j1; ++j) row[j] = x[j] + row[j];
    } else {
      for (int64_t j = j0; j < j1; ++j) row[j] = f * x[j] + row[j];
    }
  };
  // The rows' updates inside symmetricalTrace's pass, each row finished just before its
  // products are taken: its chunks, order and sums.
  return linalg::details::symmetricalTraceAfter(uplo, H, A, [&](int64_t i) {
    double* row = H.rowPtr(i);
    const int64_t j0 = lower ? 0 : i, j1 = lower ? i + 1 : n;
    update(a, s, i, row, j0, j1);
    update(b, z, i, row, j0, j1);
  });
}

}  // namespace details

template <class Tag>
bool approximateMatrixInversion(const Matrix& A, const Vector& b, const ApproximateMatrixInversionOptions& options,
                                ApproximateMatrixInversion& result) {
  constexpr linalg::CBLAS_UPLO U = Tag::uplo;
  if (A.rows == 0 || A.cols == 0) QV_THROW(linalg::EmptyMatrixGiven());
  if (A.rows != A.cols) QV_THROW(linalg::NonSquareMatrix());
  const int64_t n = A.rows;
  Vector& x = result.solution;
  if (b.size != n || result.inverse.rows != n || result.inverse.cols != n || x.size != n)
    QV_THROW(linalg::UnconformedDimensions());

  const bool fixed = options.fixedPreconditioner;
  // H is written only where it is refined, never with a fixed preconditioner.
  Matrix H = result.inverse;
  const double limit = fixed ? 1e15 : options.maxInitialResidual;
  // v tracks ln det H, which is -ln det A when H is the exact inverse.
  double v = -result.logDeterminant;

  // g is the residual A x - b; it starts as a clone because dsymv overwrites it and b must
  // survive.
  Vector g = b.clone();
  linalg::cblas_dsymv(U, 1.0, A, x, -1.0, g);
  double r = infinityNorm(g);
  // A residual that is not a number never passes the limit.
  if (!(r <= limit) || options.maxIterations <= 0) return false;

  const double t = options.tolerance / static_cast<double>(n);
  Vector d(n), p(n), s(n), y(n), z(n);
  bool converged = false;
  for (int64_t i = 0; i < options.maxIterations; ++i) {
    // Tested before a step, so a solve that takes k steps needs maxIterations of at least k + 1.
    if (t > r) {
      converged = true;
      break;
    }
    linalg::cblas_dsymv(U, -1.0, H, g, 0.0, d);
    linalg::cblas_dsymv(U, 1.0, A, d, 0.0, p);
    // The exact line search along d: this alpha makes the new residual orthogonal to d.
    const double alpha = -linalg::cblas_dot(d, g) / linalg::cblas_dot(d, p);
    s.inject(d);
    linalg::cblas_dscal(alpha, s);
    linalg::cblas_daxpy(1.0, s, x);
    // y = A s comes from scaling p = A d, which saves a second product with A.
    y.inject(p);
    linalg::cblas_dscal(alpha, y);
    linalg::cblas_daxpy(1.0, y, g);
    const double rNew = infinityNorm(g);
    // Gives up when the residual grows or is NaN, as it is after 0 / 0 in alpha.
    if (!(rNew <= r)) return false;
    if (!fixed) {
      const double Q = linalg::cblas_dot(s, y);
      if (!(Q > 0.0)) return false;
      linalg::cblas_dsymv(U, 1.0, H, y, 0.0, z);
      const double S = linalg::cblas_dot(y, z);
      if (!(Q / S > 0.0)) return false;
      // Adding ss'/Q - zz'/S to H multiplies det H by Q / S, so its logarithm is added here.
      v += std::log(Q / S);
      const double w = details::rankTwoUpdateAndTrace(U, 1.0 / Q, s, -1.0 / S, z, H, A) / static_cast<double>(n);
      // An exact inverse has tr(H A) = n and so w = 1. Dividing H by w restores that trace and
      // divides det H by w^n: n = 2 with a trace of 3 gives w = 1.5 and takes 2 ln 1.5 from v.
      if (w > 0.0) {
        linalg::details::scaleTriangle(U == linalg::CblasLower, n, 1.0 / w, H.data, H.ld);
        v -= static_cast<double>(n) * std::log(w);
      }
    }
    r = rNew;
  }
  if (!converged) return false;
  if (!fixed) {
    if (!std::isfinite(v)) return false;
    result.logDeterminant = -v;
  }
  return true;
}

// The template's body is in this source file, so other sources can link only the two
// instantiations made here.
template bool approximateMatrixInversion<SymmetricalMatrix<linalg::CblasUpper>>(
    const Matrix&, const Vector&, const ApproximateMatrixInversionOptions&, ApproximateMatrixInversion&);
template bool approximateMatrixInversion<SymmetricalMatrix<linalg::CblasLower>>(
    const Matrix&, const Vector&, const ApproximateMatrixInversionOptions&, ApproximateMatrixInversion&);

bool approximateSymmetricalMatrixInversion(linalg::CBLAS_UPLO uplo, const Matrix& A, const Vector& b,
                                           const ApproximateMatrixInversionOptions& options,
                                           ApproximateMatrixInversion& result) {
  switch (uplo) {
    case linalg::CblasUpper:
      return approximateMatrixInversion<SymmetricalMatrix<linalg::CblasUpper>>(A, b, options, result);
    case linalg::CblasLower:
      return approximateMatrixInversion<SymmetricalMatrix<linalg::CblasLower>>(A, b, options, result);
  }
  QV_THROW(toolbox::exception::UnknownEnumerator()
           << toolbox::exception::ErrName("lower/upper triangular matrix marker"));
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

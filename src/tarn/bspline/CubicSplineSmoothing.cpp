// The smoothing algebra of the cubic B-spline regressors: the roughness penalty, the
// covariance of the regressors, the regularized normal equations in band storage, the
// coefficients of the smoothing spline, the variability of a smoothing weight and the
// generalized SVD of the regressors and the penalty.

#include "linalg/Exceptions.h"
#include "linalg/ParallelLoop.h"
#include "linalg/lapack/Lapack.h"
#include "tarn/bspline/BandMatrix.h"
#include "tarn/bspline/CubicSplineRegressors.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace BSpline {

namespace ex = qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

namespace {

// R' v for one vector of point values (at stride inc) from the regressors band.
void transposedProduct(const Matrix& band, int64_t ku, int64_t points, const double* v, int64_t inc, double* out) {
  const int64_t m = band.cols;
  for (int64_t r = 0; r < m; ++r) {
    double sum = 0.0;
    for (int64_t row = 0; row < band.rows; ++row) {
      const int64_t i = row - ku + r;
      if (i < 0 || i >= points) continue;
      sum += band(row, r) * v[i * inc];
    }
    out[r] = sum;
  }
}

// Factorizes covariance + lambda penalty in band-by-columns storage; false when it is not
// positive definite.
bool factorize(const Matrix& covariance, const Matrix& penalty, double lambda, Matrix& factor) {
  CubicSplineRegressors::calculateRegularizedCovariance(CubicSplineRegressors::BandByColumns, lambda, covariance,
                                                        penalty, factor);
  return bandMatrix::dpbtrf(linalg::CblasColMajor, linalg::CblasLower, factor.rows, factor.cols - 1, factor.data,
                            factor.ld);
}

void solve(const Matrix& factor, double* b) {
  bandMatrix::dpbtrs(linalg::CblasColMajor, linalg::CblasLower, factor.rows, factor.cols - 1, 1, factor.data, factor.ld,
                     b, factor.rows);
}

}  // namespace

void CubicSplineRegressors::calculatePenaltyMatrix(Matrix& band) const {
  const int64_t m = regressorsCount(), n = knots_.size;
  band = Matrix(std::min<int64_t>(4, m), m, 0.0);
  // On each knot interval [a, b] every regressor is a cubic: its second derivative is the
  // derivative of the quadratic that interpolates its first derivative at a, the middle
  // and b (taken just below b, inside the interval). Products of two second derivatives
  // are quadratics, which Simpson's rule integrates exactly over the part of the interval
  // inside [0, 1].
  double v[4], left[4], middle[4], right[4];
  for (int64_t j = 0; j + 1 < n; ++j) {
    const double a = knots_[j], b = knots_[j + 1];
    const double lo = std::min(std::max(a, 0.0), 1.0), hi = std::min(std::max(b, 0.0), 1.0);
    if (!(hi > lo)) continue;
    const double h = b - a;
    const int64_t s = calculateNonzeroRegressors(a, v, 1, left, 1);
    calculateNonzeroRegressors(0.5 * (a + b), v, 1, middle, 1);
    calculateNonzeroRegressors(std::nextafter(b, a), v, 1, right, 1);
    const int64_t first = std::max<int64_t>(s, 0), count = std::min<int64_t>(m, s + 4) - first;
    // The second derivative at t in [0, 1] of the interval.
    auto second = [&](int64_t k, double t) {
      return ((4 * t - 3) * left[k] + (4 - 8 * t) * middle[k] + (4 * t - 1) * right[k]) / h;
    };
    const double t0 = (lo - a) / h, t1 = (hi - a) / h, tm = 0.5 * (t0 + t1), w = (hi - lo) / 6.0;
    for (int64_t p = 0; p < count; ++p)
      for (int64_t q = p; q < count && q - p < band.rows; ++q) {
        const double integral =
            w * (second(p, t0) * second(q, t0) + 4 * second(p, tm) * second(q, tm) + second(p, t1) * second(q, t1));
        band(q - p, first + p) += integral / 6.0;
      }
  }
}

void CubicSplineRegressors::calculateCovariance(const Matrix& regressorsBand, Matrix& band) {
  const int64_t h = regressorsBand.rows, m = regressorsBand.cols;
  const int64_t rows = std::min(h, m);
  band = Matrix(rows, m, 0.0);
  // Column r of R has its band entries at rows 0 .. h - 1 (point ku + r - row ... ); the
  // entry at band row b of column r stands for point b - ku + r, so two columns r and
  // r + d meet where b_r = b_(r+d) + d.
  linalg::details::parallelFor(
      m,
      [&](int64_t b, int64_t e) {
        for (int64_t r = b; r < e; ++r)
          for (int64_t d = 0; d < rows && r + d < m; ++d) {
            double sum = 0.0;
            for (int64_t row = 0; row < h; ++row) {
              const int64_t other = row - d;  // the same point in column r + d
              if (other < 0) continue;
              sum += regressorsBand(row, r) * regressorsBand(other, r + d);
            }
            band(d, r) = sum;
          }
      },
      linalg::details::planStatic(m, rows * (h + 2)));
  int64_t keep = band.rows;
  while (keep > 1) {
    bool zero = true;
    for (int64_t r = 0; r < m && zero; ++r) zero = band(keep - 1, r) == 0.0;
    if (!zero) break;
    --keep;
  }
  if (keep < band.rows) band = band.subarray(0, keep - 1, 0, m - 1).clone();
}

void CubicSplineRegressors::calculateRegularizedCovariance(MatrixStoreScheme scheme, double lambda,
                                                           const Matrix& covariance, const Matrix& penalty,
                                                           Matrix& out) {
  const int64_t m = covariance.cols, w = std::min(std::max(covariance.rows, penalty.rows), m);
  switch (scheme) {
    case BandByColumns:
      out = Matrix(m, w, 0.0);
      break;
    case BandByDiagonals:
      out = Matrix(w, m, 0.0);
      break;
    case Dense:
      out = Matrix(m, m, 0.0);
      break;
    default:
      QV_THROW(ex::UnknownEnumerator());
  }
  auto add = [&](int64_t d, int64_t r, double value) {
    switch (scheme) {
      case BandByColumns:
        out(r, d) += value;
        break;
      case BandByDiagonals:
        out(d, r + d) += value;
        break;
      default:
        out(r + d, r) += value;
        if (d) out(r, r + d) += value;
    }
  };
  for (int64_t d = 0; d < std::min(w, covariance.rows); ++d)
    for (int64_t r = 0; r + d < m; ++r) add(d, r, covariance(d, r));
  if (lambda == 0.0) return;
  for (int64_t d = 0; d < std::min(w, penalty.rows); ++d)
    for (int64_t r = 0; r + d < m; ++r) add(d, r, lambda == 1.0 ? penalty(d, r) : lambda * penalty(d, r));
}

bool CubicSplineRegressors::calculateCoefficients(const Matrix& y, Matrix& coefficients) const {
  if (!isValid()) return false;
  Matrix R, G, Omega, A;
  const int64_t ku = calculateRegressorsMatrix(R);
  calculateCovariance(R, G);
  calculatePenaltyMatrix(Omega);
  if (!factorize(G, Omega, baseRegularization_ + smoothing_, A)) return false;
  const int64_t m = regressorsCount(), k = y.cols, P = pointsCount();
  coefficients = Matrix(m, k, 0.0);
  if (m == 0 || k == 0 || P == 0) return true;
  linalg::details::parallelFor(
      k,
      [&](int64_t b, int64_t e) {
        std::vector<double> column(static_cast<std::size_t>(m));
        for (int64_t c = b; c < e; ++c) {
          transposedProduct(R, ku, P, y.data + c, y.ld, column.data());
          solve(A, column.data());
          for (int64_t r = 0; r < m; ++r) coefficients(r, c) = column[static_cast<std::size_t>(r)];
        }
      },
      linalg::details::planStatic(k, m * 8));
  return true;
}

CubicSplineRegressors::Variability* CubicSplineRegressors::createVariabilityCalculator(const Matrix& vectors, bool copy,
                                                                                       bool rowwise) const {
  if (!isValid()) QV_THROW(ex::WrongDataException() << ex::ErrMessage("Cubic spline regressors are in invalid state"));
  std::unique_ptr<Variability> v(new Variability());
  if (!copy) {
    v->vectors_ = vectors;
  } else if (rowwise) {
    v->vectors_ = vectors.clone();
  } else {
    v->vectors_ = Matrix(vectors.cols, vectors.rows);
    for (int64_t i = 0; i < vectors.rows; ++i)
      for (int64_t j = 0; j < vectors.cols; ++j) v->vectors_(j, i) = vectors(i, j);
  }
  v->vectorsAreRows_ = copy || rowwise;
  v->baseRegularization_ = baseRegularization_;
  v->pointsCount_ = pointsCount();
  v->upperBandwidth_ = calculateRegressorsMatrix(v->regressorsMatrix_);
  calculateCovariance(v->regressorsMatrix_, v->covarianceMatrix_);
  calculatePenaltyMatrix(v->penaltyMatrix_);
  return v.release();
}

double CubicSplineRegressors::Variability::calculate(double smoothing) const {
  if (vectors_.rows == 0 || vectors_.cols == 0) return 0.0;
  Matrix A;
  if (!factorize(covarianceMatrix_, penaltyMatrix_, baseRegularization_ + smoothing, A))
    QV_THROW(linalg::NonSPDMatrix());
  const int64_t count = vectorsAreRows_ ? vectors_.rows : vectors_.cols, m = regressorsMatrix_.cols;
  std::vector<double> results(static_cast<std::size_t>(count));
  const Matrix& Omega = penaltyMatrix_;
  linalg::details::parallelFor(
      count,
      [&](int64_t b, int64_t e) {
        std::vector<double> z(static_cast<std::size_t>(m));
        for (int64_t j = b; j < e; ++j) {
          const double* v = vectorsAreRows_ ? vectors_.rowPtr(j) : vectors_.data + j;
          transposedProduct(regressorsMatrix_, upperBandwidth_, pointsCount_, v, vectorsAreRows_ ? 1 : vectors_.ld,
                            z.data());
          solve(A, z.data());
          double sum = 0.0;
          for (int64_t d = 0; d < Omega.rows; ++d)
            for (int64_t r = 0; r + d < m; ++r) {
              const double term = Omega(d, r) * z[std::size_t(r)] * z[std::size_t(r + d)];
              sum += d ? 2 * term : term;
            }
          results[static_cast<std::size_t>(j)] = sum;
        }
      },
      linalg::details::planStatic(count, m * 16));
  double mean = 0.0;
  for (int64_t j = 0; j < count; ++j) mean += (results[std::size_t(j)] - mean) / static_cast<double>(j + 1);
  return mean < 0 ? 0.0 : mean;
}

void CubicSplineRegressors::calculateFactorization(FactorizationData& data) const {
  Matrix band, R, penalty, S;
  const int64_t ku = calculateRegressorsMatrix(band);
  unpackRegressorsMatrix(band, ku, false, R);
  calculatePenaltyMatrix(penalty);
  calculateRegularizedCovariance(Dense, 1.0, Matrix(1, regressorsCount(), 0.0), penalty, S);
  const int64_t m = S.rows, points = R.rows;
  // Omega = V diag(mu) V': S = diag(sqrt(mu)) V', one scaled eigenvector per row (the
  // symmetric matrix read column-major leaves its eigenvectors in the rows).
  Vector mu(m);
  double query = 0.0;
  linalg::details::dsyev(linalg::CblasColMajor, 'V', linalg::CblasUpper, m, S.data, S.ld, mu.data, &query, -1);
  std::vector<double> work(static_cast<std::size_t>(std::max(1.0, query)));
  if (linalg::details::dsyev(linalg::CblasColMajor, 'V', linalg::CblasUpper, m, S.data, S.ld, mu.data, work.data(),
                             static_cast<int64_t>(work.size())) != 0)
    QV_THROW(linalg::FailedToConverge() << ex::ErrMessage("Failed to compute the eigenvalues of the penalty matrix"));
  for (int64_t i = 0; i < m; ++i) {
    const double root = mu[i] < 1.4916681462400413e-154 ? 0.0 : std::sqrt(mu[i]);
    for (int64_t j = 0; j < m; ++j) S(i, j) *= root;
  }
  int64_t k = 0, l = 0;
  Vector alpha, beta;
  linalg::IndexVector iwork;
  Matrix U, Q;
  if (!linalg::dggsvd(R, S, k, l, alpha, beta, iwork, &U, nullptr, &Q, linalg::CblasRowMajor))
    QV_THROW(linalg::FailedToConverge() << ex::ErrMessage("The generalized SVD of the cubic spline did not converge"));
  const int64_t r = k + l;
  for (int64_t i = k; i < r; ++i) beta[i] *= beta[i];
  data.u = U;
  data.alpha = alpha.subarray(0, std::min(points, alpha.size) - 1).clone();
  data.beta = beta;
  // (0 T) fills the last k + l columns, so those of Q are the ones that meet T.
  data.q = r < Q.cols ? Q.subarray(0, Q.rows - 1, Q.cols - r, Q.cols - 1).clone() : Q;
  // T lies in the last k + l columns of the overwritten R, its rows beyond the points in
  // rows points - k .. l - 1 of the overwritten S.
  data.rTransposed = Matrix(r, r, 0.0);
  for (int64_t i = 0; i < r; ++i)
    for (int64_t j = i; j < r; ++j) data.rTransposed(j, i) = i < points ? R(i, m - r + j) : S(i - k, m - r + j);
}

}  // namespace BSpline
}  // namespace model
}  // namespace k4core
}  // namespace qv

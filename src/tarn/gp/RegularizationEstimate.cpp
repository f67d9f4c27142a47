// The condition-bound regularization search on the extreme eigenvalues of the unshifted
// covariance matrix. The reduction to tridiagonal form is the one of the full symmetric
// eigenvalue computation (same scaling test, same triangle); only its two ends are then
// located, by bisection on Sturm counts, which costs O(n) per step instead of the O(n^2)
// of all eigenvalues.

#include "tarn/gp/RegularizationEstimate.h"

#include "linalg/Kernels.h"
#include "linalg/lapack/EigenValues.h"
#include "linalg/lapack/Lapack.h"
#include "tarn/gp/GPCalculatorDetails.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace {

using details::kEpsilon;

// The number of eigenvalues of the tridiagonal matrix (diagonal d, squared off-diagonal
// e2) below x; pivots smaller than pivmin in magnitude count as -pivmin.
int64_t eigenvaluesBelow(int64_t n, const double* d, const double* e2, double x, double pivmin) {
  int64_t count = 0;
  double q = d[0] - x;
  if (std::fabs(q) < pivmin) q = -pivmin;
  if (q < 0.0) ++count;
  for (int64_t i = 1; i < n; ++i) {
    q = d[i] - x - e2[i - 1] / q;
    if (std::fabs(q) < pivmin) q = -pivmin;
    if (q < 0.0) ++count;
  }
  return count;
}

// Both counts of eigenvaluesBelow, at x and at y, in one pass: two independent
// recurrences that the processor overlaps.
void eigenvaluesBelowPair(int64_t n, const double* d, const double* e2, double x, double y, double pivmin,
                          int64_t& countX, int64_t& countY) {
  int64_t cx = 0, cy = 0;
  double p = d[0] - x, q = d[0] - y;
  if (std::fabs(p) < pivmin) p = -pivmin;
  if (std::fabs(q) < pivmin) q = -pivmin;
  if (p < 0.0) ++cx;
  if (q < 0.0) ++cy;
  for (int64_t i = 1; i < n; ++i) {
    p = d[i] - x - e2[i - 1] / p;
    q = d[i] - y - e2[i - 1] / q;
    if (std::fabs(p) < pivmin) p = -pivmin;
    if (std::fabs(q) < pivmin) q = -pivmin;
    if (p < 0.0) ++cx;
    if (q < 0.0) ++cy;
  }
  countX = cx;
  countY = cy;
}

// One bisection for the eigenvalue of index `index` (0 the smallest) of the tridiagonal
// matrix, from [lo, hi] (which holds the whole spectrum) down to a relative width of
// 2 eps or an absolute one of atol.
struct Bisection {
  int64_t index;
  double lo, hi;
  bool done = false;
  int steps = 0;

  // The next point to count, or done.
  double next(double atol) {
    const double mid = 0.5 * (lo + hi);
    if (steps >= 4096 || hi - lo <= std::max(atol, 2.0 * kEpsilon * std::max(std::fabs(lo), std::fabs(hi))) ||
        mid <= lo || mid >= hi)
      done = true;
    return mid;
  }
  void take(double mid, int64_t below) {
    ++steps;
    if (below > index)
      hi = mid;
    else
      lo = mid;
  }
  double value() const { return 0.5 * (lo + hi); }
};

// The smallest and the largest eigenvalue by two bisections run side by side, each with
// the steps it would make alone.
std::pair<double, double> bisectExtremes(int64_t n, const double* d, const double* e2, double lo, double hi,
                                         double atol, double pivmin) {
  Bisection a{0, lo, hi}, b{n - 1, lo, hi};
  for (;;) {
    const double x = a.done ? 0.0 : a.next(atol);
    const double y = b.done ? 0.0 : b.next(atol);
    if (a.done && b.done) break;
    int64_t cx = 0, cy = 0;
    if (!a.done && !b.done) {
      eigenvaluesBelowPair(n, d, e2, x, y, pivmin, cx, cy);
      a.take(x, cx);
      b.take(y, cy);
    } else if (!a.done) {
      a.take(x, eigenvaluesBelow(n, d, e2, x, pivmin));
    } else {
      b.take(y, eigenvaluesBelow(n, d, e2, y, pivmin));
    }
  }
  return {a.value(), b.value()};
}

// Whether the first trial at level r is proved to stop, the condition number of K +
// exp(2 r) I within the bound, without eigenvalues: with H the largest absolute row sum
// (at least every |eigenvalue|) and a = exp(2 r), a Cholesky factorization of K + s I
// for s = a - (H + a + mE) / bound - mE - mC succeeding shows lo bound >= hi for any
// eigenvalues computed within mE = 4 n eps H, mC = (n + 1) n eps (largest diagonal + a)
// bounding the backward error of the factorization.
bool firstTrialStops(const linalg::Matrix& K, double bound, double r) {
  const int64_t n = K.rows;
  if (n == 0 || K.cols != n) return false;
  std::vector<double> rowSums(static_cast<std::size_t>(n), 0.0);
  double diagonal = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    const double* row = K.rowPtr(i);
    double s = 0.0;
    for (int64_t j = 0; j < i; ++j) {
      const double v = std::fabs(row[j]);
      s += v;
      rowSums[static_cast<std::size_t>(j)] += v;
    }
    rowSums[static_cast<std::size_t>(i)] += s + std::fabs(row[i]);
    diagonal = std::max(diagonal, std::fabs(row[i]));
  }
  const double H = *std::max_element(rowSums.begin(), rowSums.end());
  if (!std::isfinite(H)) return false;
  const double a = details::variance(r), size = static_cast<double>(n);
  const double mE = 4.0 * size * kEpsilon * H, mC = (size + 1.0) * size * kEpsilon * (diagonal + a);
  const double shift = a - (H + a + mE) / bound - mE - mC;
  linalg::Matrix W(n, n);
  for (int64_t i = 0; i < n; ++i) {
    std::copy(K.rowPtr(i), K.rowPtr(i) + i + 1, W.rowPtr(i));
    W(i, i) += shift;
  }
  return linalg::dpotrf_l(W, false);
}

}  // namespace

std::pair<double, double> extremeEigenvalues(const linalg::Matrix& K) {
  const int64_t n = K.rows;
  if (n == 0 || K.cols != n) return linalg::minmaxEigenvalues(K, nullptr);
  // The lower triangle row by row: the upper triangle of the column-major view.
  linalg::Matrix W(n, n);
  for (int64_t i = 0; i < n; ++i) std::copy(K.rowPtr(i), K.rowPtr(i) + i + 1, W.rowPtr(i));
  const double norm = linalg::details::dlansy(linalg::CblasColMajor, 'M', linalg::CblasUpper, n, W.data, W.ld, nullptr);
  // Out of the range the full computation scales into, or not finite: that computation.
  const double rmin = std::sqrt(0x1p-971), rmax = std::sqrt(0x1p971);
  if (!(norm >= rmin && norm <= rmax)) return linalg::minmaxEigenvalues(K, nullptr);
  if (n == 1) return {W(0, 0), W(0, 0)};
  std::vector<double> d(static_cast<std::size_t>(n)), e(static_cast<std::size_t>(n)), tau(static_cast<std::size_t>(n));
  double query = 0.0;
  linalg::details::dsytrd(linalg::CblasColMajor, linalg::CblasUpper, n, W.data, W.ld, d.data(), e.data(), tau.data(),
                          &query, -1);
  std::vector<double> work(static_cast<std::size_t>(std::max<double>(1.0, query)));
  linalg::details::dsytrd(linalg::CblasColMajor, linalg::CblasUpper, n, W.data, W.ld, d.data(), e.data(), tau.data(),
                          work.data(), static_cast<int64_t>(work.size()));
  // Gershgorin's interval of the tridiagonal matrix, widened against rounding.
  double largestSquare = 0.0, gl = d[0], gu = d[0];
  for (int64_t i = 0; i < n; ++i) {
    const double left = i > 0 ? std::fabs(e[static_cast<std::size_t>(i - 1)]) : 0.0;
    const double right = i + 1 < n ? std::fabs(e[static_cast<std::size_t>(i)]) : 0.0;
    gl = std::min(gl, d[static_cast<std::size_t>(i)] - left - right);
    gu = std::max(gu, d[static_cast<std::size_t>(i)] + left + right);
  }
  for (int64_t i = 0; i + 1 < n; ++i) {
    double& s = e[static_cast<std::size_t>(i)];
    s *= s;
    largestSquare = std::max(largestSquare, s);
  }
  const double pivmin = DBL_MIN * std::max(1.0, largestSquare);
  const double tnorm = std::max(std::fabs(gl), std::fabs(gu));
  const double widen = 2.1 * tnorm * kEpsilon * static_cast<double>(n) + 4.2 * pivmin;
  gl -= widen;
  gu += widen;
  const double atol = kEpsilon * kEpsilon * tnorm + 2.0 * pivmin;
  return bisectExtremes(n, d.data(), e.data(), gl, gu, atol, pivmin);
}

double regularizationOfCovariance(const linalg::Matrix& K, double bound, double r) {
  // The certificate only saves the eigenvalues: where it holds, the trials on the
  // eigenvalues stop at r as well. A thread whose last certificate failed, and whose
  // trials since then did not stop at r, goes to the eigenvalues straight away (in a
  // search the level needed moves little from one evaluation to the next).
  thread_local bool certificateFailed = false;
  if (!certificateFailed) {
    if (firstTrialStops(K, bound, r)) return r;
    certificateFailed = true;
  }
  const auto extremes = extremeEigenvalues(K);
  const double level = regularizationForExtremes(extremes.first, extremes.second, bound, r);
  if (level == r) certificateFailed = false;
  return level;
}

double regularizationForExtremes(double lo0, double hi0, double bound, double r) {
  for (int trial = 1;; ++trial) {
    const double add = details::variance(r);
    const double lo = std::max(lo0 + add, 0.0), hi = std::max(hi0 + add, 0.0);
    if (lo * bound >= hi) break;
    // A further diagonal delta with (hi + delta) / (lo + delta) = bound, on top of the
    // one the extremes were shifted by.
    const double M = 0.5 * std::log(std::max(kEpsilon, add + (hi - bound * lo) / (bound - 1.0)));
    if (r >= M) break;
    r = M;
    if (trial == 10) break;
  }
  return r;
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

// The exported clustering of a sample by a regression-tree partition, and the silhouettes
// of a clustering described by its centres and one covariance matrix per cluster, in the
// Mahalanobis metric of each cluster with a chi-squared outlier threshold.

#include "anvil/QXApprox.h"
#include "anvil/approx/utilities/UtilityArguments.h"
#include "linalg/Kernels.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/common/training/SubsampleSelection.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <boost/math/special_functions/gamma.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace ex = qv::toolbox::exception;
namespace la = qv::k4core::linalg;
namespace parallel = qv::toolbox::parallel;
namespace ut = qv::k4core::qxapprox::utilities;
using la::IndexVector;
using la::Matrix;
using la::Vector;

namespace {

// Clusters a sample, and scores a given clustering in two passes. The scoring first labels each
// point with its nearest centre, or -1 when it lies beyond the threshold, and keeps the Cholesky
// factor of each covariance. The second pass reuses those factors to measure, from each labelled
// point, the median distance to its own cluster and to the nearest other one, and the medians of
// these give one score per cluster. Matrix strides arrive in bytes and are divided by the size of
// a double, whereas label and silhouette strides count elements. The value 65535 marks an
// unassigned point in the exported labels.
constexpr uint16_t kNoCluster = 65535;

// The Euclidean norm of v[0 .. d), accumulated with scaling.
double scaledNorm(const double* v, int64_t d) {
  if (d == 1) return std::fabs(v[0]);
  if (d == 2) {
    const double a = std::fabs(v[0]), b = std::fabs(v[1]);
    // NaN has to be caught here because std::max and std::min give a result that depends on the
    // argument order when one is NaN.
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
    const double big = std::max(a, b), small = std::min(a, b);
    // Returning early avoids 0/0 and infinity/infinity in the quotient below.
    if (big == 0.0 || std::isinf(big)) return big;
    const double q = small / big;
    // For (3, 4) the quotient is 0.75 and the result 4 * sqrt(1.5625) = 5; the larger value itself
    // is never squared, so it cannot overflow.
    return big * std::sqrt(1.0 + q * q);
  }
  // The invariant is that scale * sqrt(sum) is the norm of the nonzero values so far. The starting
  // 1 does not count: the first nonzero value gives q = 0, hence sum = 1 and scale = that value.
  // For (3, 4, 12) sum goes 1, 1.5625, 1.1736 and scale 3, 4, 12, which gives 13.
  double scale = 0.0, sum = 1.0;
  for (int64_t j = 0; j < d; ++j) {
    const double a = std::fabs(v[j]);
    // A zero adds nothing, and dividing it by a scale that is still 0 would give NaN.
    if (!(a > 0.0)) continue;
    if (a > scale) {
      const double q = scale / a;
      // A new largest value rescales the old sum to the new unit and adds 1 for itself.
      sum = 1.0 + sum * q * q;
      scale = a;
    } else {
      const double q = a / scale;
      sum += q * q;
    }
  }
  return scale * std::sqrt(sum);
}

// out[i] = the Mahalanobis distance of row i of X from y under the covariance L L^T (not
// its square); work is an n-by-d matrix.
void mahalanobisDistances(const Matrix& L, const double* y, const Matrix& X, double* out, Matrix& work) {
  // The work matrix is overwritten from the start, so it can be reused between calls, but it needs
  // at least the rows and columns of X and must not be shared between threads.
  for (int64_t i = 0; i < X.rows; ++i)
    for (int64_t j = 0; j < X.cols; ++j) work(i, j) = X(i, j) - y[j];
  la::cblas_dtrsm_l(true, false, L, work);  // every row v becomes L^-1 v
  // The norm of L^-1 v equals sqrt(v^T (L L^T)^-1 v), so no inverse covariance is formed. In one
  // dimension, covariance 4 gives L = 2, and a difference of 6 becomes a distance of 3.
  for (int64_t i = 0; i < X.rows; ++i) out[i] = scaledNorm(work.rowPtr(i), X.cols);
}

// The element of rank floor(m / 2) of the values (reordered).
double upperMedian(std::vector<double>& values) {
  // The values must not be empty, since the result is dereferenced. An even count takes the upper
  // of the two middle values: {1, 2, 3, 4} gives 3, with no averaging.
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The Cholesky factor of a covariance, regularised when needed: every attempt factors the
// lower triangle of the matrix as given, with 0, then 1e-15, 1e-14, ... 1e-1 added to the
// diagonal.
Matrix choleskyFactor(const Matrix& covariance) {
  // The step -16 stands for the attempt without any addition; the steps from -15 on are the
  // exponents of the added term.
  for (int j = -16; j <= -1; ++j) {
    // A fresh copy for each attempt keeps the additions from accumulating and discards what a
    // failed factorisation wrote.
    Matrix factor = covariance.clone();
    if (j > -16)
      for (int64_t i = 0; i < factor.rows; ++i) factor(i, i) += std::pow(10.0, j);
    if (la::dpotrf_l(factor, false)) return factor;
  }
  ut::throwWrongArgument("Failed to decompose covariance matrix");
}

}  // namespace

QX_API short QXApproxUtilitiesClusterize(uint64_t n, uint64_t d, const double* points, const uint64_t* pointsStrides,
                                         uint16_t* clusters, double* centres, const uint64_t* centresStrides,
                                         uint16_t* labels, uint64_t labelsStride, const char* method,
                                         QXErrorDescriptionImpl** error) {
  return ut::utilityFrame<short>(error, 0, [&]() -> short {
    if (!clusters) ut::throwNullPointer("NULL pointer to the number of clusters is given.");
    const uint64_t k = *clusters;
    // Asking for zero clusters succeeds at once, before the labels or other arguments are touched.
    if (k == 0) return 1;
    // The labels are filled before the remaining checks, so a call that fails later leaves them as
    // "no cluster" and not with stale contents.
    if (labels)
      for (uint64_t i = 0; i < n; ++i) labels[i * labelsStride] = kNoCluster;
    ut::checkRequestedCount(k, n);
    if (d == 0) ut::throwWrongArgument("Dataset is 0-dimensional.");
    ut::validateMatrixData(k, d, centres, centresStrides, "clusters center");
    const Matrix X = ut::wrapMatrixData(n, d, points, pointsStrides, "dataset");
    // A null or empty method name selects the same partition as "cart".
    if (method && *method && std::strcmp(method, "cart") != 0) ut::throwUnknownMethod(method);
    IndexVector found;
    if (labels) found = IndexVector(static_cast<int64_t>(n), -1);
    const Matrix result = qv::k4core::model::clusterizeCART(static_cast<int64_t>(k), X, labels ? &found : nullptr);
    // The count passed back is that of the centres actually found, which may differ from the count
    // requested, capped to fit 16 bits.
    const auto m = static_cast<uint16_t>(std::min<int64_t>(result.rows, kNoCluster));
    *clusters = m;
    const uint64_t rowStep = centresStrides[0] / sizeof(double);
    const uint64_t colStep = centresStrides[1] / sizeof(double);
    for (uint64_t i = 0; i < m; ++i)
      for (uint64_t j = 0; j < d; ++j)
        centres[i * rowStep + j * colStep] = result(static_cast<int64_t>(i), static_cast<int64_t>(j));
    if (labels)
      for (int64_t i = 0; i < found.size && static_cast<uint64_t>(i) < n; ++i) {
        // Negative labels and those too large for 16 bits become the "no cluster" mark, so the
        // narrowing cast cannot wrap onto another cluster's number.
        const int64_t label = found[i];
        labels[static_cast<uint64_t>(i) * labelsStride] =
            label < 0 || label > kNoCluster ? kNoCluster : static_cast<uint16_t>(label);
      }
    return 1;
  });
}

QX_API short QXApproxUtilitiesEvaluateSilhouettes(uint64_t n, uint64_t d, uint64_t k, const double* points,
                                                  const uint64_t* pointsStrides, const double* centres,
                                                  const uint64_t* centresStrides, const double* covariances,
                                                  const uint64_t* covariancesStrides, double* silhouettes,
                                                  uint64_t silhouettesStride, double p,
                                                  QXErrorDescriptionImpl** error) {
  return ut::utilityFrame<short>(error, 0, [&]() -> short {
    if (!centres || !centresStrides) ut::throwNullPointer("NULL pointer to clusters center data is given");
    if (!covariances || !covariancesStrides) ut::throwNullPointer("NULL pointer to clusters covariance data is given");
    if (!silhouettes && k > 0) ut::throwNullPointer("NULL pointer to the silhouettes is given");
    ut::validateMatrixData(k, d, centres, centresStrides, "clusters center");
    // The outer covariance stride matters only when there is a second matrix to step to, so it
    // goes unchecked for a single cluster.
    if (k > 1 && covariancesStrides[0] % sizeof(double) != 0)
      QV_THROW(ex::WrongDataException() << ex::ErrMessage(
                   "Strides of the " + std::to_string(k) + "-by-" + std::to_string(d) + "-by-" + std::to_string(d) +
                   " dimensional array covariance are not 8-bytes aligned: (" + std::to_string(covariancesStrides[0]) +
                   ", " + std::to_string(covariancesStrides[1]) + ", " + std::to_string(covariancesStrides[2]) + ")"));
    const Matrix X = ut::wrapMatrixData(n, d, points, pointsStrides, "input points");
    const auto count = static_cast<int64_t>(n);
    const auto dim = static_cast<int64_t>(d);
    // The outlier threshold: the p-quantile of the chi-squared distribution with d degrees
    // of freedom (d = 0 is a domain error of the special function).
    double threshold = std::numeric_limits<double>::infinity();
    {
      // An unusable p is replaced by 0.5 just to let the call below run and raise its domain error
      // for d = 0; the threshold then stays infinite and no point is an outlier.
      const double q = std::isfinite(p) && p > 0.0 && p < 1.0 ? p : 0.5;
      // The chi-squared quantile is twice the inverse of the regularised lower gamma function at d
      // / 2. For d = 2 and p = 0.95 that is 2 * 2.996 = 5.99.
      const double value = 2.0 * boost::math::gamma_p_inv(static_cast<double>(d) / 2.0, q);
      if (std::isfinite(p) && p > 0.0 && p < 1.0) threshold = value;
    }
    std::vector<int64_t> label(n, 0);
    std::vector<double> best(n), distances(n);
    std::vector<Matrix> factors;
    factors.reserve(k);
    Matrix work(count, dim);
    std::vector<double> centre(d);
    for (uint64_t c = 0; c < k; ++c) {
      for (uint64_t j = 0; j < d; ++j)
        centre[j] = centres[c * (centresStrides[0] / sizeof(double)) + j * (centresStrides[1] / sizeof(double))];
      const uint64_t strides[2] = {covariancesStrides[1], covariancesStrides[2]};
      const double* first = covariances + c * (covariancesStrides[0] / sizeof(double));
      factors.push_back(choleskyFactor(ut::wrapMatrixData(d, d, first, strides, "covariance")));
      mahalanobisDistances(factors.back(), centre.data(), X, distances.data(), work);
      for (uint64_t q = 0; q < n; ++q) {
        const double delta = distances[q];
        if (c == 0) {
          best[q] = delta;
          if (delta > threshold) label[q] = -1;
        } else if (delta < best[q]) {
          // The best distance is updated even beyond the threshold, while the label changes only
          // within it. With threshold 5, distances 7, 6 and 2 give labels -1, -1 and 2. The strict
          // comparison leaves ties with the earlier cluster.
          best[q] = delta;
          if (delta <= threshold) label[q] = static_cast<int64_t>(c);
        }
      }
    }
    const auto write = [&](uint64_t c, double v) { silhouettes[c * silhouettesStride] = v; };
    // With a single label throughout there is nothing to compare with: the one occupied cluster
    // gets 1 and the others -1. If the points are all outliers, or there are none, each cluster
    // gets -1.
    if (n == 0 || std::all_of(label.begin(), label.end(), [&](int64_t l) { return l == label[0]; })) {
      for (uint64_t c = 0; c < k; ++c) write(c, -1.0);
      // The bound on k matters when k is 0: the labels still hold their initial 0, and nothing may
      // be written.
      if (n > 0 && label[0] >= 0 && static_cast<uint64_t>(label[0]) < k) write(static_cast<uint64_t>(label[0]), 1.0);
      return 1;
    }
    std::vector<double> own(n, 1.0), other(n, 0.0);
    parallel::parallelFor(
        count,
        [&](int64_t begin, int64_t end) {
          // The scratch buffers belong to one range of points. The ranges share just read-only
          // data and write to own and other at their own indices.
          Matrix rowsWork(count, dim);
          std::vector<double> delta(n);
          std::vector<std::vector<double>> byCluster(k);
          for (int64_t q = begin; q < end; ++q) {
            const int64_t l = label[static_cast<uint64_t>(q)];
            // An outlier keeps its initial values, which are not read later because its label
            // matches no cluster.
            if (l < 0) continue;
            // Distances to the points of other clusters are also measured in the metric of this
            // point's own cluster.
            mahalanobisDistances(factors[static_cast<std::size_t>(l)], X.rowPtr(q), X, delta.data(), rowsWork);
            for (auto& values : byCluster) values.clear();
            for (uint64_t r = 0; r < n; ++r)
              if (label[r] >= 0) byCluster[static_cast<std::size_t>(label[r])].push_back(delta[r]);
            // This stays infinite when the remaining points are all outliers.
            double nearest = std::numeric_limits<double>::infinity();
            for (uint64_t c = 0; c < k; ++c) {
              if (byCluster[c].empty()) continue;
              const double median = upperMedian(byCluster[c]);
              // The point itself is among its cluster's members at distance 0, so this list is
              // never empty, and a one-point cluster gets an own median of 0.
              if (c == static_cast<uint64_t>(l))
                own[static_cast<uint64_t>(q)] = median;
              else if (median < nearest)
                nearest = median;
            }
            other[static_cast<uint64_t>(q)] = nearest;
          }
        },
        parallel::planStaticParFor(count, dim * dim * count));
    for (uint64_t c = 0; c < k; ++c) {
      std::vector<double> a, b;
      for (uint64_t q = 0; q < n; ++q)
        if (label[q] == static_cast<int64_t>(c)) {
          a.push_back(own[q]);
          b.push_back(other[q]);
        }
      if (a.empty()) {
        write(c, -1.0);
        continue;
      }
      const double A = upperMedian(a), B = upperMedian(b);
      // No other cluster holds a point: the limit of the ratio as B grows is 1.
      if (std::isinf(B) && std::isfinite(A)) {
        write(c, 1.0);
        continue;
      }
      // The tiny term prevents 0/0 when both medians are 0. With A = 1 and B = 4 the score is
      // about 0.75, and with the two swapped about -0.75.
      write(c, (B - A) / (std::max(A, B) + 2.220446049250313e-16));
    }
    return 1;
  });
}

/*
 * Finds the dominant directions of a set of gradients and picks how many of them to keep. The
 * eigenvectors of the full sample serve as the reference; each bootstrap replicate repeats the
 * decomposition on resampled rows and measures, for each dimension, how far its leading subspace
 * has moved. The dimension with the smallest weighted spread of these distances wins, and the
 * eigenvalues only decide the status reported with it. One and two inputs are settled without
 * resampling.
 */
#include "anvil/dr/DimensionEstimate.h"

#include "anvil/dr/options/Options.h"
#include "linalg/Kernels.h"
#include "linalg/lapack/EigenValues.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>
#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>

#include <cmath>
#include <sstream>
#include <vector>

namespace qv {
namespace k4core {
namespace qxdr {

namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;

PrincipalDirections computePrincipalDirections(const la::Matrix& gradients) {
  const int64_t n = gradients.cols;
  la::Matrix c(n, n, 0.0);
  // Only the lower triangle of G^T G is computed, so it must be mirrored before the full matrix
  // goes to the eigenvalue routine.
  la::cblas_dsyrk(la::CblasLower, true, 1.0, gradients, 0.0, c);
  la::copyLowerToUpper(n, c.data, c.ld);
  la::Matrix rows;
  PrincipalDirections result;
  result.values = la::eigenValues(la::EigenvaluesSortOrder::Descending, c, &rows, nullptr);
  result.vectors = la::Matrix(n, n);
  // The routine delivers one eigenvector per row, while the callers here expect them in columns.
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) result.vectors(i, j) = rows(j, i);
  return result;
}

// Needs orthonormal columns in a, since only then is M the projector onto the complement of their
// span. Flipping the sign of a column changes nothing, as a enters in pairs and c is squared. For
// n = 2, k = 1 and directions 0.3 radians apart the result is sin(0.3), about 0.296.
double subspaceDistance(int64_t k, const la::Matrix& a, const la::Matrix& b) {
  const int64_t n = a.rows;
  // M = I - A_k A_k^T; C = B_k^T M, k x n.
  la::Matrix m(n, n, 0.0);
  for (int64_t r = 0; r < n; ++r)
    for (int64_t s = 0; s < n; ++s) {
      double v = r == s ? 1.0 : 0.0;
      for (int64_t j = 0; j < k; ++j) v -= a(r, j) * a(s, j);
      m(r, s) = v;
    }
  double sum = 0, compensation = 0;
  for (int64_t j = 0; j < k; ++j)
    for (int64_t s = 0; s < n; ++s) {
      double c = 0;
      for (int64_t r = 0; r < n; ++r) c += b(r, j) * m(r, s);
      const double y = c * c - compensation;
      const double t = sum + y;
      // Recovers what rounding lost when y was added, for the next round to subtract. The brackets
      // matter: algebraically the expression is 0, so a reordering of the operations would remove
      // the correction.
      compensation = (t - sum) - y;
      sum = t;
    }
  return std::sqrt(sum);
}

namespace {

void debug(qx::LoggerInterface* logger, const std::string& text) {
  if (logger) logger->log(0, text);
}

// Each value is followed by a comma, the last one too: the values 1 and 2 give "name = [1,2,]".
template <class F>
std::string list(const char* name, int64_t count, F&& value) {
  qv::toolbox::text::ClassicStringStream s;
  s << name << " = [";
  for (int64_t i = 0; i < count; ++i) s << value(i) << ",";
  s << "]";
  return s.str();
}

}  // namespace

uint64_t EstimateDimensionality(const toolbox::options::OptionsMap& options, qx::LoggerInterface* logger, int& status,
                                uint64_t bootstrapSamples, const PrincipalDirections& directions,
                                const la::Matrix& gradients, qx::WatcherInterface* watcher) {
  const int64_t n = gradients.cols, rows = gradients.rows;
  const la::Vector& lambda = directions.values;
  status = kDimensionReliable;
  if (n == 1) return 1;
  const double threshold = option::FEEigenValuesThreshold.readAndValidate(options);
  if (n == 2) {
    // The first condition keeps all-zero gradients from dividing 0 by 0; they give dimension 1
    // with a reliable status. Two inputs need this branch of their own because the weight further
    // down divides by n - 2.
    if (lambda[0] > 2.220446049250313e-16 * lambda[1] && lambda[1] / lambda[0] > threshold) {
      status = kDimensionTailTooLarge;
      debug(logger,
            (qv::toolbox::text::classicFormat("EstimateDimensionality: Sum's ratio is greater than %g") % threshold)
                .str());
      return 2;
    }
    return 1;
  }
  const int64_t b = static_cast<int64_t>(bootstrapSamples);
  la::Matrix d(b, n - 1, 0.0), resample(rows, n);
  for (int64_t r = 0; r < b; ++r) {
    if (watcher && !watcher->watch()) QV_THROW(ex::InterruptedException() << ex::ErrMessage("Interrupted by user!"));
    // A generator per replicate makes its rows depend on r alone, so raising the number of
    // replicates leaves the earlier ones as they were.
    boost::random::mt19937 generator(static_cast<uint32_t>(r + 1));
    boost::random::uniform_int_distribution<int64_t> pick(0, rows - 1);
    for (int64_t i = 0; i < rows; ++i) {
      // Rows are drawn with replacement, so some gradients appear several times and others not at
      // all. At least one row is required for the range to be valid.
      const int64_t t = pick(generator);
      for (int64_t j = 0; j < n; ++j) resample(i, j) = gradients(t, j);
    }
    const la::Matrix w = computePrincipalDirections(resample).vectors;
    for (int64_t k = 1; k < n; ++k) d(r, k - 1) = subspaceDistance(k, directions.vectors, w);
  }
  std::vector<double> s(static_cast<std::size_t>(n - 1), 0.0), f(static_cast<std::size_t>(n - 1), 0.0);
  for (int64_t k = 0; k < n - 1; ++k) {
    // The sample deviation divides by b - 1, so a single replicate keeps the spread at 0 for each
    // dimension.
    if (b > 1) {
      double mean = 0;
      for (int64_t r = 0; r < b; ++r) mean += d(r, k);
      mean /= static_cast<double>(b);
      double q = 0;
      for (int64_t r = 0; r < b; ++r) q += (d(r, k) - mean) * (d(r, k) - mean);
      s[std::size_t(k)] = std::sqrt(q / static_cast<double>(b - 1));
    }
    // The weight is 1 at dimension n / 2 and grows to 1.5 at both ends, 1 and n - 1. For n = 6,
    // dimension 1 has offset -2 and width 4, giving 1 + 2 * 4 / 16 = 1.5.
    const double offset = static_cast<double>(k + 1) - static_cast<double>(n) / 2;
    const double width = static_cast<double>(n - 2);
    f[std::size_t(k)] = s[std::size_t(k)] * (1 + 2 * offset * offset / (width * width));
  }
  debug(logger, list("distances", n - 1, [&](int64_t k) { return f[std::size_t(k)]; }));
  debug(logger, list("standards", n - 1, [&](int64_t k) { return s[std::size_t(k)]; }));
  debug(logger, list("eigenvalues ratio", lambda.size - 1, [&](int64_t i) {
          double tail = 0, head = 0;
          for (int64_t j = 0; j < lambda.size; ++j) (j >= i + 1 ? tail : head) += lambda[j];
          return tail / head;
        }));
  int64_t best = 0;
  // The strict comparison leaves ties with the smaller dimension, so equal spreads of 0 give
  // dimension 1.
  for (int64_t k = 1; k < n - 1; ++k)
    if (f[std::size_t(k)] < f[std::size_t(best)]) best = k;
  const uint64_t chosen = static_cast<uint64_t>(best + 1);
  debug(logger, (qv::toolbox::text::classicFormat("Estimated reduced dimension: %d (objective function = %g)") %
                 chosen % f[std::size_t(best)])
                    .str());
  double tail = 0, head = 0;
  for (int64_t i = 0; i < lambda.size; ++i) (i >= best + 1 ? tail : head) += lambda[i];
  // The limit applies to the plain deviation, not the weighted one used for the choice. This test
  // comes first, so an unstable dimension is reported as such even if its tail is too large as
  // well.
  if (s[std::size_t(best)] > option::FELevelOfVariance.readAndValidate(options)) {
    status = kDimensionUnstable;
    debug(logger, "EstimateDimensionality: Var(recommendedDimension) is more than preset value");
  } else if (tail / head > threshold) {
    status = kDimensionTailTooLarge;
    debug(
        logger,
        (qv::toolbox::text::classicFormat("EstimateDimensionality: Sum's ratio is greater than %f") % threshold).str());
  }
  return chosen;
}

}  // namespace qxdr
}  // namespace k4core
}  // namespace qv

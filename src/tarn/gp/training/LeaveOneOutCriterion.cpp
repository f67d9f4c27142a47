// The leave-one-out criterion of candidate hyper-parameters, in normalized units: closed
// form errors alpha_g / (C^-1)_gg over a rank-revealing pivoted Cholesky factorization, so
// that duplicate or nearly duplicate points join their pivot instead of breaking it.

#include "linalg/Exceptions.h"
#include "linalg/MatrixCache.h"
#include "linalg/ParallelLoop.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/training/LikelihoodEvaluator.h"
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "tarn/statistics/StatisticsType.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

using linalg::Matrix;
using linalg::Vector;
namespace ex = ::qv::toolbox::exception;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Compared with the remaining diagonal as it stands, not relative to the first pivot, so the scale
// of the matrix matters.
constexpr double kRankTolerance = 2.220446049250313e-16;

// Pivoted Cholesky factorization A = P U'U P' in the upper triangle of A (row-major), the
// largest remaining diagonal first (the first of equal maxima); stops at a diagonal of at
// most kRankTolerance. The strict lower triangle is left as it was. Returns the rank.
int64_t pivotedCholesky(Matrix& A, std::vector<int64_t>& Q) {
  const int64_t n = A.rows;
  Q.resize(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i) Q[static_cast<std::size_t>(i)] = i;
  for (int64_t k = 0; k < n; ++k) {
    int64_t p = k;
    double top = A(k, k);
    for (int64_t j = k + 1; j < n; ++j)
      if (A(j, j) > top) {
        top = A(j, j);
        p = j;
      }
    // Written as a negation so that a NaN in the leading diagonal element also ends the
    // factorization. For the matrix with four ones the first step leaves 0 at (1, 1), and the rank
    // returned is 1.
    if (!(top > kRankTolerance)) return k;
    if (p != k) {
      // A symmetric exchange of rows and columns k and p that touches the upper triangle alone, in
      // pieces: the columns above row k, the two diagonals, the stretch between k and p, where row
      // k meets column p, and the tails behind p. A(k, p) stays in place. The strict lower
      // triangle keeps the unpermuted covariances that lowerCovariance reads later.
      for (int64_t i = 0; i < k; ++i) std::swap(A(i, k), A(i, p));
      std::swap(A(k, k), A(p, p));
      for (int64_t j = k + 1; j < p; ++j) std::swap(A(k, j), A(j, p));
      for (int64_t j = p + 1; j < n; ++j) std::swap(A(k, j), A(p, j));
      std::swap(Q[static_cast<std::size_t>(k)], Q[static_cast<std::size_t>(p)]);
    }
    const double d = std::sqrt(A(k, k));
    A(k, k) = d;
    for (int64_t j = k + 1; j < n; ++j) A(k, j) /= d;
    linalg::details::parallelFor(
        n - k - 1,
        [&](int64_t b, int64_t e) {
          // Row k is finished and only read here, and a task writes just its own rows i, so the
          // update of the remaining triangle needs no locking.
          for (int64_t i = k + 1 + b; i < k + 1 + e; ++i) {
            const double a = A(k, i);
            for (int64_t j = i; j < n; ++j) A(i, j) -= a * A(k, j);
          }
        },
        linalg::details::planStatic(n - k - 1, n - k));
  }
  return n;
}

// The original covariance of points a and b kept in the strict lower triangle.
double lowerCovariance(const Matrix& A, int64_t a, int64_t b) { return a > b ? A(a, b) : A(b, a); }

// 2 Phi(-u / s) for the standard normal Phi.
double pointWeight(double u, double s) {
  if (std::isnan(u))
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("Random variate x is %1%, but must be finite!") % u).str()));
  if (std::isinf(u)) return 0.0;
  // A deviation of 0 gives weight 1, and larger ones give less: u = 0.566 with s = 0.408 gives
  // about 0.166.
  return std::erfc(u / s / std::sqrt(2.0));
}

}  // namespace

// Both optional results are set to NaN before anything can fail, and perOutput receives its values
// last, so a failed call leaves NaN there rather than partial numbers. Equal errorKind and
// aggregateKind mean one statistic over the pooled errors; different kinds mean a statistic per
// output, then an aggregate of those.
double LikelihoodEvaluator::computeCrossValidationError(const TrainCovarianceFunctionParameters& p,
                                                        double* trainingError, int32_t errorKind, int32_t aggregateKind,
                                                        Vector* perOutput) const {
  const GPCalculator& model = *model_;
  const Matrix& X = model.trainPoints;
  const int64_t n = X.rows, m = model.trainValues.rows, d = X.cols;
  if (trainingError) *trainingError = kNaN;
  if (perOutput) *perOutput = Vector(m, kNaN);
  if (!checkParameters(p)) return kNaN;
  // A trainer with targets of its own is scored on those.
  Matrix ownTargets;
  if (extension) {
    const InferenceContext context{model_, trendCovariance, cache_, nullptr};
    ownTargets = extension->targets(context, X, model.trainValues, p);
  }
  const Matrix& Y = extension ? ownTargets : model.trainValues;
  using statistics::StatisticsType;
  const auto kind = static_cast<StatisticsType>(errorKind);
  try {
    linalg::MatrixCache::Workspace ws(cache_);
    // B holds the plain kernel for all outputs, K the covariance of one output before
    // regularization, and A the regularized copy that is factorized in place. K has to survive,
    // because the training residual is computed from it without the diagonal terms.
    Matrix& B = ws.allocateMatrix(n, n);
    Matrix& K = ws.allocateMatrix(n, n);
    Matrix& A = ws.allocateMatrix(n, n);
    std::unique_ptr<CovarianceCalculator> covariance(model.createCovarianceCalculator(p));
    covariance->batchCalc(linalg::CblasRowwise, X, linalg::CblasRowwise, X, B);
    const bool pooling = errorKind == aggregateKind;
    std::vector<double> pooled;
    if (pooling) pooled.reserve(static_cast<std::size_t>(n * m));
    const bool shared = model.hasSharedCovariance() && trendCovariance.rows == 0;

    Vector values(m, kNaN), counts(m, 0.0), trainValues(m, kNaN), trainCounts(m, 0.0);
    std::vector<int64_t> Q;
    std::vector<double> inverseDiagonal;
    int64_t r = 0;
    for (int64_t j = 0; j < m; ++j) {
      // With a shared covariance and no trend, the factor, the pivot order and the inverse
      // diagonal of an earlier output are reused. A rank of 0 is not reused.
      if (!(j > 0 && r > 0 && shared)) {
        model.buildOutputCovariance(j, p, B, trendCovariance, K);
        A.inject(K);
        model.regularizeOutputCovariance(j, Matrix(), A, &p);
        r = pivotedCholesky(A, Q);
        inverseDiagonal.assign(static_cast<std::size_t>(r), 0.0);
        linalg::details::parallelFor(
            r,
            [&](int64_t b, int64_t e) {
              std::vector<double> z(static_cast<std::size_t>(r));
              for (int64_t a = b; a < e; ++a) {
                // U'z = e_a; the element is |z|^2.
                double sum = 0.0;
                // Entries of z before a are zero in exact terms, so the loop starts at a and does
                // not read the leftovers of the previous a. For covariances 1, 0.6, 1 the factor
                // has rows (1, 0.6) and (0, 0.8); a = 0 gives z = (1, -0.75) and a sum of 1.5625 =
                // 1 / (1 - 0.36).
                for (int64_t i = a; i < r; ++i) {
                  double v = i == a ? 1.0 : 0.0;
                  for (int64_t k = a; k < i; ++k) v -= A(k, i) * z[static_cast<std::size_t>(k)];
                  v /= A(i, i);
                  z[static_cast<std::size_t>(i)] = v;
                  sum += v * v;
                }
                inverseDiagonal[static_cast<std::size_t>(a)] = sum;
              }
            },
            linalg::details::planStatic(r, 2 * n));
      }
      const double* y = Y.rowPtr(j);
      std::vector<double> t(static_cast<std::size_t>(r)), u;
      for (int64_t g = 0; g < r; ++g) t[static_cast<std::size_t>(g)] = y[Q[static_cast<std::size_t>(g)]];
      // u is a deviation for each pivot, in pivot order. An unknown variance (NaN) falls back to
      // the common unknown-noise level. With full rank and no known noise u stays empty, and the
      // statistic below runs unweighted.
      if (model.hasKnownNoise(j)) {
        const double* N = model.knownNoiseVariance.rowPtr(j);
        u.resize(static_cast<std::size_t>(r));
        for (int64_t g = 0; g < r; ++g) {
          const double v = N[Q[static_cast<std::size_t>(g)]];
          u[static_cast<std::size_t>(g)] = std::isnan(v) ? std::exp(p.logUnknownNoiseStd) : std::sqrt(v);
        }
      } else if (r < n) {
        u.assign(static_cast<std::size_t>(r), 0.0);
      }
      if (r < n) {
        std::vector<double> count(static_cast<std::size_t>(r), 1.0), spread(static_cast<std::size_t>(r), 0.0);
        for (int64_t position = r; position < n; ++position) {
          const int64_t i = Q[static_cast<std::size_t>(position)];
          int64_t chosen = -1;
          double best = 0.0;
          // Finds the pivot with the largest positive covariance to the dependent point; a
          // covariance of exactly 1 ends the search. A point without a positive covariance to a
          // pivot is left out of the merge.
          for (int64_t g = 0; g < r; ++g) {
            const double c = lowerCovariance(A, i, Q[static_cast<std::size_t>(g)]);
            if (c == 1.0) {
              chosen = g;
              break;
            }
            if (c > best) {
              best = c;
              chosen = g;
            }
          }
          if (chosen < 0) continue;
          const std::size_t g = static_cast<std::size_t>(chosen);
          count[g] += 1.0;
          const double old = t[g];
          // Running mean and mean squared deviation of the merged targets; the old mean is needed
          // for the second, so it is saved first. Targets 0 and 0.8 give t = 0.4 and spread 0.4 *
          // 0.8 / 2 = 0.16.
          t[g] = old + (y[i] - old) / count[g];
          spread[g] += ((y[i] - t[g]) * (y[i] - old) - spread[g]) / count[g];
        }
        // The factor count / (count - 1) turns the spread into a sample variance, which is
        // combined with the noise deviation. For the pair above, 0.16 * 2 / 1 = 0.32, a deviation
        // of 0.566.
        for (std::size_t g = 0; g < count.size(); ++g)
          if (count[g] > 1.0) u[g] = std::hypot(u[g], std::sqrt(std::fabs(spread[g]) * count[g] / (count[g] - 1.0)));
      }
      // alpha = A_r^-1 t: U'z = t, then U alpha = z.
      std::vector<double> alpha(t);
      for (int64_t i = 0; i < r; ++i) {
        double v = alpha[static_cast<std::size_t>(i)];
        for (int64_t k = 0; k < i; ++k) v -= A(k, i) * alpha[static_cast<std::size_t>(k)];
        alpha[static_cast<std::size_t>(i)] = v / A(i, i);
      }
      for (int64_t i = r - 1; i >= 0; --i) {
        double v = alpha[static_cast<std::size_t>(i)];
        for (int64_t k = i + 1; k < r; ++k) v -= A(i, k) * alpha[static_cast<std::size_t>(k)];
        alpha[static_cast<std::size_t>(i)] = v / A(i, i);
      }
      Vector residuals;
      if (trainingError) {
        residuals = Vector(n);
        linalg::details::parallelFor(
            n,
            [&](int64_t b, int64_t e) {
              for (int64_t i = b; i < e; ++i) {
                // The residual is taken at all n points against their own targets, merged points
                // included, although alpha was solved from the merged targets.
                double s = y[i];
                for (int64_t g = 0; g < r; ++g)
                  s -= K(i, Q[static_cast<std::size_t>(g)]) * alpha[static_cast<std::size_t>(g)];
                residuals[i] = std::fabs(s);
              }
            },
            linalg::details::planStatic(n, r));
      }
      Vector errors(r), weights;
      // For the 2 x 2 covariance above and targets (1, 0), alpha is (1.5625, -0.9375). Division by
      // 1.5625 gives errors 1 and 0.6, the same as predicting each point from the other with
      // factor 0.6.
      for (int64_t g = 0; g < r; ++g)
        errors[g] = std::fabs(alpha[static_cast<std::size_t>(g)] / inverseDiagonal[static_cast<std::size_t>(g)]);
      if (!u.empty() && r > 0) {
        weights = Vector(r);
        const double s = std::pow(static_cast<double>(r), -1.0 / static_cast<double>(d));
        for (int64_t g = 0; g < r; ++g) weights[g] = pointWeight(u[static_cast<std::size_t>(g)], s);
      }
      const auto value = calculateVectorStatistic(kind, errors, weights);
      values[j] = value.first;
      counts[j] = static_cast<double>(value.second);
      // Pooled errors enter without their weights; the weights act on the value of the single
      // output.
      if (pooling)
        for (int64_t g = 0; g < r; ++g) pooled.push_back(errors[g]);
      if (trainingError) {
        const auto train = calculateVectorStatistic(StatisticsType::Mean, residuals, Vector());
        trainValues[j] = train.first;
        trainCounts[j] = static_cast<double>(train.second);
      }
    }
    if (trainingError) {
      const auto train = calculateVectorStatistic(StatisticsType::Mean, trainValues, trainCounts);
      *trainingError = train.second == 0 ? kNaN : train.first;
    }
    std::pair<double, int64_t> criterion;
    if (pooling) {
      Vector all(static_cast<int64_t>(pooled.size()));
      for (std::size_t k = 0; k < pooled.size(); ++k) all[static_cast<int64_t>(k)] = pooled[k];
      criterion = calculateVectorStatistic(kind, all, Vector());
    } else {
      // Outputs count by the number their statistic reports. Two outputs with one error each, 3
      // and 4, give a pooled RMS of 3.54, but 3.5 as the mean of two RMS values.
      criterion = calculateVectorStatistic(static_cast<StatisticsType>(aggregateKind), values, counts);
    }
    if (criterion.second == 0) return kNaN;
    if (perOutput) perOutput->inject(values);
    return criterion.first;
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the candidate, so it goes on to the caller; other
    // standard exceptions turn into NaN, which callers treat as an unusable candidate.
    throw;
  } catch (const ex::OutOfMemoryException&) {
    throw;
  } catch (const std::exception& e) {
    const std::string what = e.what();
    logDebug("Leave-one-out error calculation failed: " + (what.empty() ? std::string("no reason given") : what));
    return kNaN;
  }
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

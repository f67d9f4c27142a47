// The kernel-width constraint of the GP factory: a kernel so narrow that too many training
// points are isolated from the others is widened along the input where it is narrowest.

#include "linalg/ParallelLoop.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/training/LikelihoodEvaluator.h"
#include "tarn/train/framework/GPOptions.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

using linalg::Matrix;

// Only the upper triangle of the kernel matrix is evaluated. A point fails when its row sum, or
// its count of kernel values above a threshold, is too low; in both cases its own diagonal term
// takes part.
bool LikelihoodEvaluator::violatesConstraint(const TrainCovarianceFunctionParameters& p) const {
  const auto& o = *options_;
  const double ratio = gp_options::MaxConstraintFailRatio.readAndValidate(o);
  std::unique_ptr<CovarianceCalculator> k(model_->createCovarianceCalculator(p));
  const Matrix& X = model_->trainPoints;
  const int64_t n = X.rows;
  auto kernel = [&](int64_t i, int64_t j) { return k->calc(X.rowPtr(i), 1, X.rowPtr(j), 1); };
  int64_t failing = 0;
  if (gp_options::ConstraintType.readAndValidate(o) == gp_options::CONSTRAINT_TYPE::Exponent) {
    // Row sums by blocks of rows, each block into a row of its own, added in block order.
    int64_t h = 8;
    if (n >= 2) h = std::min<int64_t>(n, 8 * std::max<int64_t>(1, linalg::details::l1CacheSize() / 64 / (n / 2)));
    const int threads = linalg::details::threadsNumber();
    const int64_t e = threads < 17 ? 32 : 2 * threads;
    // With n = 1000, fewer than 17 threads and h = 8, e is 32 and F is 1000 / 32 rounded up, 32,
    // so there are 32 blocks. If n is under one and a half blocks, a single block takes all rows.
    int64_t F = (n + e - 1) / e;
    F = (F + h - 1) / h * h;
    if (n < F + F / 2) F = n;
    const int64_t blocks = F > 0 ? (n + F - 1) / F : 0;
    Matrix sums(std::max<int64_t>(blocks, 1), std::max<int64_t>(n, 1), 0.0);
    linalg::details::parallelFor(
        blocks,
        [&](int64_t b0, int64_t b1) {
          for (int64_t b = b0; b < b1; ++b) {
            double* row = sums.rowPtr(b);
            // Blocks are cut from the last row upwards. A pair is computed once and credited to
            // both points, so a block also adds to entries of points outside it; a separate line
            // of sums per block keeps parallel blocks from writing the same element.
            for (int64_t i = n - b * F - 1; i >= std::max<int64_t>(n - (b + 1) * F, 0); --i) {
              row[i] += kernel(i, i);
              for (int64_t j = i + 1; j < n; ++j) {
                const double c = kernel(i, j);
                row[i] += c;
                row[j] += c;
              }
            }
          }
        },
        linalg::details::planStatic(blocks, F * n));
    for (int64_t b = 1; b < blocks; ++b)
      for (int64_t i = 0; i < n; ++i) sums(0, i) += sums(b, i);
    const double bound = gp_options::MinExponentialBound.readAndValidate(o);
    for (int64_t i = 0; i < n; ++i)
      if (sums(0, i) < bound) ++failing;
  } else {
    const double m = std::exp(-gp_options::SigmaSquaredMultiplier.readAndValidate(o));
    // Two ranges can reach the same later point j at once, so the counters are atomic.
    std::unique_ptr<std::atomic<int64_t>[]> counters(new std::atomic<int64_t>[static_cast<std::size_t>(n)]);
    for (int64_t i = 0; i < n; ++i) counters[static_cast<std::size_t>(i)] = 0;
    linalg::details::parallelFor(
        n,
        [&](int64_t b, int64_t e) {
          for (int64_t q = b; q < e; ++q) {
            const int64_t i = n - 1 - q;
            if (kernel(i, i) > m) ++counters[static_cast<std::size_t>(i)];
            for (int64_t j = i + 1; j < n; ++j)
              if (kernel(i, j) > m) {
                ++counters[static_cast<std::size_t>(i)];
                ++counters[static_cast<std::size_t>(j)];
              }
          }
        },
        linalg::details::planStatic(n, n));
    const int64_t least = gp_options::MinNumberPointsInKernel.readAndValidate(o);
    for (int64_t i = 0; i < n; ++i)
      if (counters[static_cast<std::size_t>(i)].load() < least) ++failing;
  }
  // The allowed number of failures is rounded to the nearest integer: n = 50 and a ratio of 0.05
  // give floor(2.5 + 0.5) = 3, so a fourth failing point violates the constraint.
  return failing > static_cast<int64_t>(std::floor(static_cast<double>(n) * ratio + 0.5));
}

// Leaves P alone when the constraint holds. Otherwise Q is the trial: a round judges Q first and
// changes it afterwards, so the change made in the last round is not judged and does not reach P.
void LikelihoodEvaluator::applyConstraint(TrainCovarianceFunctionParameters& P) const {
  if (!violatesConstraint(P)) return;
  TrainCovarianceFunctionParameters Q = P;
  const double l0 = computeModelLikelihood(P, nullptr, nullptr, nullptr);
  const linalg::Vector& theta = P.inputwiseParameters;
  const double hi = *std::max_element(theta.data, theta.data + theta.size);
  const double lo = *std::min_element(theta.data, theta.data + theta.size);
  double delta = std::max(std::fabs(hi - lo) / 5, 0.2);
  const double E = gp_options::WellConditionedErrorLevel.readAndValidate(*options_);
  int failures = 0;
  for (int iteration = 0; iteration < 100; ++iteration) {
    bool move = false;
    if (exactFit_) {
      double r = 0.0;
      const double l = computeModelLikelihood(Q, nullptr, nullptr, &r);
      const bool accepted = E >= r;
      // A NaN likelihood makes the comparison false, so such a trial counts as a failure and the
      // step is reversed. In an exact fit, P takes over a trial only if its residual is within E.
      move = accepted && violatesConstraint(Q) && std::fabs((l - l0) / l0) < 0.1;
      if (accepted) P = Q;
    } else {
      move = violatesConstraint(Q) && std::fabs((computeModelLikelihood(Q, nullptr, nullptr, nullptr) - l0) / l0) < 0.1;
      P = Q;
    }
    linalg::Vector& q = Q.inputwiseParameters;
    // The largest entry is looked up again in each round, because lowering one input can make
    // another the largest.
    const int64_t k = std::max_element(q.data, q.data + q.size) - q.data;
    if (move) {
      delta = std::min(1.2 * delta, 2.0);
      q[k] -= delta;
    } else {
      // Failures are counted over the whole loop, not in a row. Steps grow by 1.2 up to 2 and
      // shrink by 0.3 down to 0.2: a step of 1 becomes 1.2 after a success and 0.3 after a
      // failure.
      if (++failures == 10) break;
      delta = std::max(0.3 * delta, 0.2);
      q[k] += delta;
    }
  }
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

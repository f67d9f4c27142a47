/*
 * Gathers weighted squared-deviation sums and reference extremes, one thread-owned block at a
 * time. addPoint sorts points into a block's two moment sets, pushBlock folds these into shared
 * totals, and the finalize calls read the totals. The moments go through joiners that keep point
 * order under their own lock, while the extremes are joined in arrival order under extremesMutex_,
 * as order cannot change them. Read results only after the last pushBlock, because reading joins
 * whatever still waits, gaps included.
 */
#include "tarn/statistics/OnlineStatistics.h"

#include "tarn/statistics/StatisticsType.h"

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace statistics {
namespace details {

namespace la = linalg;

WeightedMoments::WeightedMoments(int64_t components)
    : m2(components, 0.0), mean(components, 0.0), weight(components, 0.0) {}

WeightedMoments WeightedMoments::clone() const {
  WeightedMoments r;
  r.m2 = m2.clone();
  r.mean = mean.clone();
  r.weight = weight.clone();
  return r;
}

void WeightedMoments::add(int64_t k, double value, double w) {
  // The weight must grow first, as the mean moves by d over the new total. Points 1 (weight 1) and
  // 4 (weight 2): the second gives weight 3, d = 6, mean 3 and m2 = 0 + 6 * (4 - 3) = 6.
  weight[k] += w;
  const double d = (value - mean[k]) * w;
  mean[k] += d / weight[k];
  const double s = m2[k] + d * (value - mean[k]);
  m2[k] = s > 0 ? s : 0.0;
}

void WeightedMoments::merge(const WeightedMoments& b) {
  for (int64_t k = 0; k < weight.size; ++k) {
    const double wb = b.weight[k];
    // Skipping an empty part also avoids 0 / 0 below when both weights are 0.
    if (wb == 0) continue;
    const double wa = weight[k];
    if (wa == 0) {
      m2[k] = b.m2[k];
      mean[k] = b.mean[k];
      weight[k] = wb;
      continue;
    }
    // Mean 3, m2 6, weight 3 merged with mean 6, m2 0, weight 1: delta = 3, c = 0.75, m2 = 0.75 *
    // 3 * 3 + 6 = 12.75 and mean 3.75.
    const double delta = b.mean[k] - mean[k];
    const double c = delta * wb / (wa + wb);
    m2[k] = c * delta * wa + b.m2[k] + m2[k];
    mean[k] = mean[k] + c;
    weight[k] = wa + wb;
  }
}

ReferenceBlockAccumulator::ReferenceBlockAccumulator(int64_t components, bool variance_)
    : finite(variance_ ? components : 0),
      nonFinite(variance_ ? components : 0),
      minimum(components, std::numeric_limits<double>::infinity()),
      maximum(components, -std::numeric_limits<double>::infinity()),
      variance(variance_) {}

void ReferenceBlockAccumulator::addPoint(const double* reference, int64_t incReference, const double* residual,
                                         int64_t incResidual, double weight) {
  for (int64_t k = 0; k < minimum.size; ++k) {
    const double y = reference[k * incReference];
    const double e = residual[k * incResidual];
    WeightedMoments* set = &finite;
    if (!std::isfinite(e)) {
      if (!std::isfinite(y)) continue;
      set = &nonFinite;
    } else {
      // Both comparisons are false for a NaN reference, so it never becomes an extreme; the weight
      // plays no part here.
      if (y < minimum[k]) minimum[k] = y;
      if (y > maximum[k]) maximum[k] = y;
    }
    // A non-finite reference (an infinite one predicted as infinite has a residual of 0)
    // would turn the component's moments into NaN for good.
    if (variance && weight > 0 && std::isfinite(y)) set->add(k, y, weight);
  }
}

void OrderedMomentsMerger::queue(int64_t first, int64_t end, const WeightedMoments& moments) {
  joiner_.push(first, end, moments);
}

la::Vector OrderedMomentsMerger::finalize() {
  const WeightedMoments& merged = joiner_.finish();
  la::Vector r(merged.m2.size);
  for (int64_t k = 0; k < r.size; ++k) {
    const double w = merged.weight[k], s = merged.m2[k];
    r[k] = w > 0 ? (s > 0 ? s : 0.0) : plainNaN();
  }
  return r;
}

la::Vector OrderedMomentsMerger::totalWeight() { return joiner_.finish().weight.clone(); }

OnlineStatisticsCalculator::OnlineStatisticsCalculator(int64_t components, bool variance)
    : components_(components),
      variance_(variance),
      finite_(variance ? components : 0),
      all_(variance ? components : 0),
      minimum_(components, std::numeric_limits<double>::infinity()),
      maximum_(components, -std::numeric_limits<double>::infinity()) {}

void OnlineStatisticsCalculator::pushBlock(int64_t first, int64_t end, ReferenceBlockAccumulator& block) {
  if (variance_) {
    // Turns nonFinite into the moments of all points with a finite reference, so it must precede
    // the queueing, and a block may be pushed only once.
    block.nonFinite.merge(block.finite);
    finite_.queue(first, end, block.finite);
    all_.queue(first, end, block.nonFinite);
  }
  std::lock_guard<std::mutex> lock(extremesMutex_);
  for (int64_t k = 0; k < components_; ++k) {
    minimum_[k] = std::min(minimum_[k], block.minimum[k]);
    maximum_[k] = std::max(maximum_[k], block.maximum[k]);
  }
}

la::Vector OnlineStatisticsCalculator::finalizeMoments(int which) {
  // Any value of which other than 0 selects the sums over all points; without variance both
  // results have size 0.
  return which == 0 ? finite_.finalize() : all_.finalize();
}

la::Vector OnlineStatisticsCalculator::finiteResidualWeight() { return finite_.totalWeight(); }

la::Vector OnlineStatisticsCalculator::minimum() {
  std::lock_guard<std::mutex> lock(extremesMutex_);
  return minimum_.clone();
}

la::Vector OnlineStatisticsCalculator::maximum() {
  std::lock_guard<std::mutex> lock(extremesMutex_);
  return maximum_.clone();
}

}  // namespace details
}  // namespace statistics
}  // namespace k4core
}  // namespace qv

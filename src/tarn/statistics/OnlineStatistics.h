#pragma once
// Statistics of the reference values gathered while the residuals of a prediction are
// read block by block on several threads: weighted sums of squared deviations and the
// extremes of the reference values, for the relative error statistics that have no
// known reference statistics. Blocks join the sums strictly in the order of their first
// point, whatever the order in which they arrive, so the sums do not depend on the
// scheduling of the threads.

#include "linalg/Vector.h"
#include "tarn/statistics/OrderedJoiner.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace qv {
namespace k4core {
namespace statistics {
namespace details {

// Weighted moments per component: sum of weighted squared deviations, weighted mean and
// total weight, all 0 when made.
struct WeightedMoments {
  linalg::Vector m2;
  linalg::Vector mean;
  linalg::Vector weight;

  WeightedMoments() = default;
  explicit WeightedMoments(int64_t components);
  WeightedMoments clone() const;
  // One point of weight w > 0 in component k (Welford's update).
  void add(int64_t k, double value, double w);
  // Adds the moments of a disjoint set of points (Chan's merge).
  void merge(const WeightedMoments& other);
};

// The moments of one block of residual rows: set 0 over the points with a finite
// residual, set 1 over those with a non-finite residual but a finite reference, and the
// extremes of the reference over set 0. Belongs to one thread.
class ReferenceBlockAccumulator {
 public:
  ReferenceBlockAccumulator(int64_t components, bool variance);
  void addPoint(const double* reference, int64_t incReference, const double* residual, int64_t incResidual,
                double weight);

  WeightedMoments finite;
  WeightedMoments nonFinite;
  linalg::Vector minimum;
  linalg::Vector maximum;
  bool variance;
};

// Moments of blocks merged in the order of their first point.
class OrderedMomentsMerger {
 public:
  explicit OrderedMomentsMerger(int64_t components) : joiner_(WeightedMoments(components), MergeMoments()) {}
  void queue(int64_t first, int64_t end, const WeightedMoments& moments);
  // After merging every pending block: per component the sum of squared deviations, 0
  // when it is not positive, the default NaN without positive total weight.
  linalg::Vector finalize();
  // The total weights, after merging every pending block.
  linalg::Vector totalWeight();

 private:
  struct MergeMoments {
    void operator()(WeightedMoments& total, const WeightedMoments& part) const { total.merge(part); }
  };
  OrderedJoiner<WeightedMoments, MergeMoments> joiner_;
};

// Shared by the block readers of one error calculation.
class OnlineStatisticsCalculator {
 public:
  // variance false: only the extremes are gathered.
  OnlineStatisticsCalculator(int64_t components, bool variance);
  int64_t components() const { return components_; }
  bool variance() const { return variance_; }
  // Called by a block reader when its block [first, end) is done.
  void pushBlock(int64_t first, int64_t end, ReferenceBlockAccumulator& block);
  // The sums of squared deviations over the points with a finite residual (0) or over all
  // points with a finite reference (1).
  linalg::Vector finalizeMoments(int which);
  // The total weight of the points with a finite residual.
  linalg::Vector finiteResidualWeight();
  // Extremes of the reference over the points with a finite residual.
  linalg::Vector minimum();
  linalg::Vector maximum();

 private:
  int64_t components_;
  bool variance_;
  OrderedMomentsMerger finite_;
  OrderedMomentsMerger all_;
  std::mutex extremesMutex_;
  linalg::Vector minimum_;
  linalg::Vector maximum_;
};

}  // namespace details
}  // namespace statistics
}  // namespace k4core
}  // namespace qv

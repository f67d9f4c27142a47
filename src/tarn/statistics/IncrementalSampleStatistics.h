#pragma once
// One-pass unweighted statistics of the components of a sample, computed per chunk and
// merged chunk after chunk: minimum, maximum, mean, the norm of the deviations from the
// mean, the norm of the values and the numbers of finite, NaN, infinite and marked NaN
// values (marked NaN values as in IncrementalWeightedStatistics.h). Norms are grown with
// hyp, never as sums of squares.

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/statistics/AprioryStatistics.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace statistics {
namespace details {

struct IncrementalSampleStatistics {
  // Empty unless produced; one entry per component when present.
  linalg::Vector min;
  linalg::Vector max;
  linalg::Vector mean;
  linalg::Vector deviationNorm;
  linalg::Vector valueNorm;
  // Counters, one per component.
  linalg::IndexVector count;
  linalg::IndexVector nanCount;
  linalg::IndexVector infCount;
  linalg::IndexVector falseNanPredictionCount;
  linalg::IndexVector unpredictedNanCount;

  IncrementalSampleStatistics() = default;
  // Counters of d zeros, the statistics empty.
  explicit IncrementalSampleStatistics(int64_t dimension);

  // True when no finite, no NaN and no infinite value was counted.
  bool isEmpty() const;

  // The deviation norm over the square root of the count less one: NaN without a deviation
  // norm or with fewer than two finite values.
  double sampleStandardDeviation(int64_t component) const;

  // The statistics of the components: the rows of sample (rowwise) or its columns. The
  // deviation brings the mean with it. A priori minimum, maximum and mean replace the
  // values taken from the data where they are finite; a known mean is the centre of the
  // deviation; a known standard deviation leaves the deviation norm out.
  static IncrementalSampleStatistics calculate(bool rowwise, const linalg::Matrix& sample, bool needMinMax,
                                               bool needMean, bool needValueNorm, bool needDeviation,
                                               const AprioryStatistics* apriory);

  // Adds the statistics of a disjoint part of the same sample computed with the same
  // selection and a priori statistics.
  IncrementalSampleStatistics& merge(const IncrementalSampleStatistics& other);
};

}  // namespace details
}  // namespace statistics
}  // namespace k4core
}  // namespace qv

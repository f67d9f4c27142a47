#pragma once
// The default per-column statistics of training samples, as a model's information and the
// records of its training samples describe them.

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/statistics/StatisticsType.h"

#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace statistics {

using SampleStatistics = std::vector<std::pair<StatisticsType, linalg::Vector>>;

// The 17 statistics of a training-sample description: NaN Count, Inf Count, Count, Min,
// Max, Range, Mean, Std, Var, Q1, Median, Q3, IQR, Q_0.01, Q_0.05, Q_0.95, Q_0.99.
const std::vector<StatisticsType>& defaultSampleStatistics();

// The default statistics of the samples taken together (one entry per statistic, one
// value per column); empty when no sample has rows and columns. weights holds one vector
// per sample (or none); a weight vector whose length differs from its sample's rows is
// refused with "The number of samples does not conform the number of points weights."
// unless allowWeightsMismatch, in which case it is ignored. For a column with a non-zero
// categorical size only the counts are kept and the other statistics are NaN.
void calculateDefaultSampleStatistics(const std::vector<linalg::Matrix>& samples,
                                      const std::vector<linalg::Vector>& weights, SampleStatistics& result,
                                      bool allowWeightsMismatch, const linalg::IndexVector& categoricalSizes);

}  // namespace statistics
}  // namespace k4core
}  // namespace qv

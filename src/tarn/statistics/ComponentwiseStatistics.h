#pragma once
// Componentwise statistics of a sample matrix, unweighted or with point weights.
//
// Per component the finite values are counted (with weights: those of a point of positive
// weight). Mean and RMS are weighted averages; Std is the square root of the sum of
// squared deviations from the mean divided by the count less one (unweighted) or by the
// total weight (weighted), NaN with fewer than two counted values; Median is the smallest
// value whose cumulative weight exceeds half of the total; a mean or a variance below
// 2^-52 times the largest magnitude (squared for the variance) is 0; Min, Max, Mean, RMS
// and Median are NaN without counted values; Count is the number of counted values and
// Weight the sum of their weights.

#include "linalg/Cblas.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/statistics/AprioryStatistics.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace statistics {

enum StatisticsType : int32_t {
  Min = 0,
  Max = 1,
  Mean = 2,
  RMS = 3,
  RRMS = 4,
  Median = 5,
  Std = 9,
  Count = 17,
  Weight = 23,
};

namespace details {
// True when the weights can be ignored for n points: empty, or all equal to a first
// weight that is finite and positive. A non-empty vector of another size is refused.
bool ignorableWeights(const linalg::Vector& weights, int64_t n);
}  // namespace details

// One vector per kind, in the order of the kinds, one entry per component. data holds one
// point per row (row-wise) or per column (column-wise); weights are empty or one per
// point, and ignored when all equal. A record of a-priori statistics, when given, supplies
// the mean that Mean reports and Std deviates from, and the sum of weights that
// divides the weighted sum in Mean; its non-empty vectors must have one entry per
// component. RRMS is a statistic of errors and is refused here.
void calculateComponentwiseStatistics(const std::vector<StatisticsType>& kinds, const linalg::Matrix& data,
                                      const linalg::Vector& weights, std::vector<linalg::Vector>& results,
                                      linalg::CBLAS_STOREV order, const AprioryStatistics* apriori);

}  // namespace statistics

namespace model {

// The per-component values of one kind (see calculateComponentwiseStatistics).
void calculateStatistic(statistics::StatisticsType kind, const linalg::Matrix& data, const linalg::Vector& weights,
                        linalg::Vector& result, linalg::CBLAS_STOREV order,
                        const statistics::AprioryStatistics* apriori);

// The value of one kind over the elements of a vector, and the number of values counted.
std::pair<double, int64_t> calculateVectorStatistic(statistics::StatisticsType kind, const linalg::Vector& values,
                                                    const linalg::Vector& weights);

}  // namespace model
}  // namespace k4core
}  // namespace qv

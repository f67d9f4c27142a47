#pragma once
// Componentwise statistics of a sample: for every requested kind one vector with one value
// per component.
//
// The sample is read in blocks of consecutive points by a block reader, possibly on
// several worker threads at once; each block becomes a mergeable record
// (IncrementalSampleStatistics, or IncrementalWeightedStatistics when points carry
// weights), the records are merged in block order, quantiles are selected from the kept
// values when a quantile is requested, and the merged record is turned into the requested
// kinds. Results do not depend on the number of worker threads.
//
// Two a priori records may accompany a sample: the sample's own known statistics (finite
// minima, maxima and means replace computed ones, known deviations replace computed
// ones in Std and Var) and the statistics of a reference sample, which normalise RRMS,
// R^2 and RMS/Range and scale the rounding tolerance of Mean, Std and Var.
//
// Unweighted: Std has the divisor count - 1, RMS the divisor count; Count and Weight are
// the number of finite values. Weighted: points of weight 0 count nowhere, the variance has
// the total weight as divisor and Weight is the sum of the weights of the finite values.
// Quantiles are values of the sample of the stated rank, never interpolated.

#include "linalg/Cblas.h"
#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/statistics/AprioryStatistics.h"
#include "tarn/statistics/IncrementalSampleStatistics.h"
#include "tarn/statistics/IncrementalWeightedStatistics.h"
#include "tarn/statistics/StatisticsType.h"

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace statistics {

namespace details {

// Writes the values of points [first, first + count) into block: with CblasColwise one
// column per point (components in rows), with CblasRowwise one row per point. Called
// concurrently for disjoint ranges.
using SampleBlockReader =
    std::function<void(int64_t first, int64_t count, linalg::CBLAS_STOREV storage, linalg::Matrix& block)>;
// The same, and the weights of the points into weights (count entries).
using WeightedSampleBlockReader = std::function<void(int64_t first, int64_t count, linalg::CBLAS_STOREV storage,
                                                     linalg::Matrix& block, linalg::Vector& weights)>;

// Quantiles by percent key (50 for Median, 25 and 75 for Q1, Q3 and IQR, ...).
using QuantileStore = std::map<int, linalg::Vector>;

using SampleAccumulator = std::function<IncrementalSampleStatistics(bool pointsInColumns, const linalg::Matrix&)>;
using WeightedSampleAccumulator = std::function<IncrementalWeightedStatistics(
    linalg::CBLAS_STOREV storage, const linalg::Matrix& block, const linalg::Vector& weights)>;

// The whole unweighted pipeline over pointsCount points of componentsCount components.
void computeComponentwiseStatistics(const std::vector<StatisticsType>& kinds, std::vector<linalg::Vector>& result,
                                    int64_t pointsCount, int64_t componentsCount, const SampleBlockReader& reader,
                                    const AprioryStatistics* sampleApriori, const AprioryStatistics* referenceApriori);
// The whole weighted pipeline.
void computeWeightedComponentwiseStatistics(const std::vector<StatisticsType>& kinds,
                                            std::vector<linalg::Vector>& result, int64_t pointsCount,
                                            int64_t componentsCount, const WeightedSampleBlockReader& reader,
                                            const AprioryStatistics* sampleApriori,
                                            const AprioryStatistics* referenceApriori);

// Request analysis: prepares the quantile store (every requested key filled with the
// missing-value NaN, or with the default NaN in the weighted form) and returns the block
// accumulator that computes what the kinds need. An unknown code is refused.
SampleAccumulator initializeComponentwiseStatisticsCalculation(int64_t componentsCount,
                                                               const std::vector<StatisticsType>& kinds,
                                                               const AprioryStatistics* sampleApriori,
                                                               const AprioryStatistics* referenceApriori,
                                                               QuantileStore& quantiles);
WeightedSampleAccumulator initializeWeightedComponentwiseStatisticsCalculation(
    int64_t componentsCount, const std::vector<StatisticsType>& kinds, const AprioryStatistics* sampleApriori,
    const AprioryStatistics* referenceApriori, QuantileStore& quantiles);

// The requested kinds of a merged record.
void finalizeComponentwiseStatisticsCalculation(const std::vector<StatisticsType>& kinds,
                                                const IncrementalSampleStatistics& statistics,
                                                const QuantileStore& quantiles, std::vector<linalg::Vector>& result,
                                                const AprioryStatistics* sampleApriori,
                                                const AprioryStatistics* referenceApriori);
void finalizeWeightedComponentwiseStatisticsCalculation(const std::vector<StatisticsType>& kinds,
                                                        const IncrementalWeightedStatistics& statistics,
                                                        const QuantileStore& quantiles,
                                                        std::vector<linalg::Vector>& result,
                                                        const AprioryStatistics* referenceApriori);

// True when the weights can be dropped: empty; without a subset, a finite positive first
// weight that all weights equal; with a subset, an empty subset or a non-zero weight of the
// subset's first row that the weights of all its rows equal. A non-empty vector whose
// length differs from pointsCount (with countSubset and a non-empty subset: pointsCount
// must equal the subset's length) is refused.
bool ignorableWeights(const linalg::Vector& weights, int64_t pointsCount, const linalg::IndexVector* subset = nullptr,
                      bool countSubset = false);

// Every subset index must lie within [0, points) (WrongArgumentException); nothing for null.
void checkSubset(const linalg::IndexVector* subset, int64_t points);

// Every non-empty vector of the record (mean, standard deviation, maximum, minimum, in
// this order) must have componentsCount entries; nothing is checked for null.
void validateAprioryStatistics(int64_t componentsCount, const AprioryStatistics* statistics);

// True when the record counted no finite, no NaN and no infinite value.
bool isEmptyStatistics(const IncrementalSampleStatistics& statistics);
bool isEmptyStatistics(const IncrementalWeightedStatistics& statistics);

// ratio(a, b): the default NaN when a or b is not finite; a / b when b > a times the
// smallest normal double; 0 when a <= b; otherwise overflow.
double safeRatio(double a, double b, double overflow);

}  // namespace details

// One vector per kind, in the order of the kinds, one entry per component. data holds one
// point per row (CblasRowwise) or per column (any other order); weights are empty or one
// per point, and ignored when they all equal (see details::ignorableWeights). apriori
// holds known statistics of the sample itself (see above); its non-empty vectors must have
// one entry per component. With a non-empty subset only the points it lists are used, in
// its order (their indices must lie within the points).
void calculateComponentwiseStatistics(const std::vector<StatisticsType>& kinds, const linalg::Matrix& data,
                                      const linalg::Vector& weights, std::vector<linalg::Vector>& results,
                                      linalg::CBLAS_STOREV order, const AprioryStatistics* apriori,
                                      const linalg::IndexVector* subset = nullptr);

// Writes the values of one point (its row index) to out, one per component, stride apart.
using PointCallback = std::function<void(int64_t row, double* out, int64_t stride)>;

// The same statistics of pointsCount points given one by one by a callback (called from
// several threads at once). Subset indices outside the points read as rows of NaN values.
void calculateCallbackComponentwiseStatistics(const std::vector<StatisticsType>& kinds, int64_t pointsCount,
                                              int64_t componentsCount, const PointCallback& data,
                                              const linalg::Vector& weights, std::vector<linalg::Vector>& results,
                                              const AprioryStatistics* apriori,
                                              const linalg::IndexVector* subset = nullptr);

}  // namespace statistics

namespace model {

// The per-component values of one kind (see calculateComponentwiseStatistics).
void calculateStatistic(statistics::StatisticsType kind, const linalg::Matrix& data, const linalg::Vector& weights,
                        linalg::Vector& result, linalg::CBLAS_STOREV order,
                        const statistics::AprioryStatistics* apriori, const linalg::IndexVector* subset = nullptr);

// The value of one kind over the elements of a vector, and the number of values counted
// (the finite values, with weights those of positive weight).
std::pair<double, int64_t> calculateVectorStatistic(statistics::StatisticsType kind, const linalg::Vector& values,
                                                    const linalg::Vector& weights);

}  // namespace model
}  // namespace k4core
}  // namespace qv

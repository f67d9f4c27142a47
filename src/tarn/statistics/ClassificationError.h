#pragma once
// Statistics of categorical outputs: per output the logarithmic loss of the predicted
// probabilities of the true classes (LogLoss), the number of usable points (Count), their
// total weight (Weight) and the number of points whose probability of the true class is
// not finite (NaNCount and InfCount alike).
//
// Class counts hold one entry per output, 0 for an output that is not categorical; the
// probabilities of all outputs lie side by side in one row, output i's classes from the
// sum of the class counts before it. A label is usable when it is an integer in
// [0, classes). Points of weight exactly 0 count nowhere. With the keep flag the result
// keeps what the caller left in it for NaNCount, InfCount, FalseNaNPredictions and
// UnpredictedNaNCount (the counts of the regression error calculators); without it every
// entry starts as the missing-value NaN. Other kinds of categorical outputs are the
// missing-value NaN; outputs without classes keep what the preparation left. Sums are
// formed in point order whatever the number of threads.

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/statistics/StatisticsType.h"

#include <functional>
#include <vector>

namespace qv {
namespace k4core {
namespace statistics {

// The statistics of predicted probabilities against reference labels (one row per point,
// one column per output). Nothing happens without classes or without LogLoss in the
// request. A given subset selects the points (an empty one none).
void calculateClassificationError(bool keep, const std::vector<StatisticsType>& request,
                                  const linalg::IndexVector& classCounts, const linalg::Matrix& reference,
                                  const linalg::Matrix& predicted, const linalg::Vector& weights,
                                  std::vector<linalg::Vector>& result, const linalg::IndexVector* subset = nullptr);

// Count and Weight of the usable labels of several samples together. weights and subsets
// hold one entry per sample, or another number of entries for none; an empty subset
// selects all rows of its sample.
void calculateClassificationSampleStatistics(bool keep, const std::vector<StatisticsType>& request,
                                             const std::vector<linalg::Matrix>& samples,
                                             const std::vector<linalg::Vector>& weights,
                                             std::vector<linalg::Vector>& result,
                                             const linalg::IndexVector& classCounts,
                                             const std::vector<linalg::IndexVector>& subsets);
// The same for one sample.
void calculateClassificationSampleStatistics(bool keep, const std::vector<StatisticsType>& request,
                                             const linalg::Matrix& sample, const linalg::Vector& weights,
                                             std::vector<linalg::Vector>& result,
                                             const linalg::IndexVector& classCounts,
                                             const linalg::IndexVector* subset = nullptr);

namespace details {

// Writes the probabilities of all classes of all outputs at one point (its row) into p.
using ProbabilityCallback = std::function<void(int64_t row, double* p)>;

// The accumulation behind calculateClassificationError with probabilities from a
// callback (called from several threads at once) and labels from the rows of reference.
// The result must have been prepared (prepareClassificationResult).
void accumulateClassificationError(const std::vector<StatisticsType>& request, const linalg::IndexVector& classCounts,
                                   const linalg::Matrix& reference, const ProbabilityCallback& probabilities,
                                   const linalg::Vector& weights, std::vector<linalg::Vector>& result, bool keep,
                                   const linalg::IndexVector* subset);

// One vector per requested kind with one entry per output; without keep every entry is
// the missing-value NaN.
void prepareClassificationResult(bool keep, std::size_t kinds, int64_t outputs, std::vector<linalg::Vector>& result);

}  // namespace details

}  // namespace statistics
}  // namespace k4core
}  // namespace qv

#pragma once
// Componentwise error statistics of a prediction against reference values: for every
// requested kind one vector with one value per component, computed from the absolute
// residuals by the weighted pipeline of ComponentwiseStatistics.h.
//
// The residual of a reference y and a prediction p is |y - p| for finite values, 0 for two
// infinite values, +infinity when one of them is infinite; a missing value (the
// missing-value NaN) in either place passes through and is counted nowhere; a NaN
// prediction of a numeric reference gives the NaN marked 21 (counted by
// FalseNaNPredictions), a numeric prediction of a NaN reference the NaN marked 22
// (UnpredictedNaNCount); two NaN give the default NaN.
//
// The a priori record holds statistics of the reference values. RRMS and R^2 without a
// finite a priori standard deviation, and RMS/Range without finite a priori extremes, are
// computed from the reference values themselves, gathered while the residuals are read.
//
// Weights are empty or one per row; with a non-empty subset only the rows it lists are
// used, in its order, each with the weight of its row.

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/statistics/AprioryStatistics.h"
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "tarn/statistics/StatisticsType.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace qv {
namespace k4core {
namespace statistics {

// The absolute residual of a reference and a prediction (see above).
double absoluteResidual(double reference, double prediction);

// Residuals of predicted against reference (points in rows, equal shapes). Subset rows
// outside the matrices give rows of NaN residuals.
void calculateWeightedComponentwiseError(const std::vector<StatisticsType>& request, const linalg::Matrix& reference,
                                         const linalg::Matrix& predicted, const linalg::Vector& weights,
                                         std::vector<linalg::Vector>& result,
                                         const AprioryStatistics* apriori = nullptr,
                                         const linalg::IndexVector* subset = nullptr);

// Evaluates one point: input j at x[j * incX], output i to f[i * incF]. Called from
// several threads at once.
using EvaluationFunction = std::function<void(const double* x, int64_t incX, double* f, int64_t incF)>;

// Residuals of an evaluation function at the rows of inputs against the rows of outputs
// (equal row counts). A point of weight 0 in a weighted computation is not evaluated.
// Subset rows must lie within the sample. An evaluation that throws fails the whole
// computation (WrongDataException naming the row).
void calculateFunctionComponentwiseError(const std::vector<StatisticsType>& request, const EvaluationFunction& evaluate,
                                         const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                                         const linalg::Vector& weights, std::vector<linalg::Vector>& result,
                                         const AprioryStatistics* apriori = nullptr,
                                         const linalg::IndexVector* subset = nullptr);

// Residuals of the values of two callbacks (point row, out, stride) for pointsCount points
// of componentsCount components. Subset rows outside the points give rows of NaN
// residuals. The callbacks are called from several threads at once.
void calculateCallbackComponentwiseError(const std::vector<StatisticsType>& request, int64_t pointsCount,
                                         int64_t componentsCount, const PointCallback& reference,
                                         const PointCallback& prediction, const linalg::Vector& weights,
                                         std::vector<linalg::Vector>& result,
                                         const AprioryStatistics* apriori = nullptr,
                                         const linalg::IndexVector* subset = nullptr);

// The same with the prediction callback first and the reference callback second.
inline void calculateComponentwiseModelError(const std::vector<StatisticsType>& request, int64_t pointsCount,
                                             int64_t componentsCount, const PointCallback& prediction,
                                             const PointCallback& reference, const linalg::Vector& weights,
                                             std::vector<linalg::Vector>& result,
                                             const AprioryStatistics* apriori = nullptr,
                                             const linalg::IndexVector* subset = nullptr) {
  calculateCallbackComponentwiseError(request, pointsCount, componentsCount, reference, prediction, weights, result,
                                      apriori, subset);
}

}  // namespace statistics
}  // namespace k4core
}  // namespace qv

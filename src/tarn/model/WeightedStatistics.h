#pragma once
// Per-component statistics of a sample with optional point weights, for the normalisation
// and scaling done in training, and point weights from per-output tolerances.

#include "linalg/Cblas.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace model {

// Column means of a matrix with one point per row; weights empty or one per point. A
// given sumOfWeights (not NaN) divides the (weighted) column sums instead of the sum of
// the weights; returns the sum used (NaN stays NaN without weights). A zero sum of
// weights gives zero means.
double calculateWeightedMean(const linalg::Vector& weights, const linalg::Matrix& data, linalg::Vector& mean,
                             double sumOfWeights);

// Per-component minimum and maximum over the points of positive weight; emptyValue for
// both when there are no points.
void calculateWeightedMinmax(const linalg::Vector& weights, const linalg::Matrix& data, linalg::Vector& min,
                             linalg::Vector& max, linalg::CBLAS_STOREV order, double emptyValue);

// Per-component standard deviations, returned, and means, into mean (which may hold an
// a-priori mean on entry, else is empty). Components without counted values get 0; a
// non-finite statistic of a counted component is a numerical overflow (WrongDataException).
// Values within 2^-52 of 0 (means) or of 1 (deviations) become exactly 0 or 1.
linalg::Vector calculateWeightedStandardDeviation(const linalg::Vector& weights, const linalg::Matrix& data,
                                                  linalg::Vector& mean, linalg::CBLAS_STOREV order);

// The deviations a constant model of the sample's outputs (one point per row) carries: those
// of calculateWeightedStandardDeviation, rows-wise, except for a sample of one point, whose
// outputs have no spread (0) rather than an undefined one.
linalg::Vector constantModelDeviations(const linalg::Vector& weights, const linalg::Matrix& outputs);

// weights[j * weightsStride] = 1 / (1e-5 + the sum over the outputs i of the tolerances
// tolerances[i * outputStride + j * pointStride]); a non-finite tolerance counts as the
// median of the running sums before its output was added. Without tolerances every weight
// is 1; nothing is written when count or outputs is not positive or weights is null.
void toleranceToWeights(int64_t count, int64_t outputs, const double* tolerances, int64_t pointStride,
                        int64_t outputStride, double* weights, int64_t weightsStride);

}  // namespace model
}  // namespace k4core
}  // namespace qv

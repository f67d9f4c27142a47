/*
 * Per-component means, extremes and deviations of a weighted sample are computed here, along with
 * point weights derived from tolerances. The summation itself is left to the statistics module;
 * this code checks shapes, chooses the divisor or reference mean to pass in, and settles what
 * comes back. The deviation function also turns results of components without data into zeros,
 * reports overflow and snaps values within rounding of 0 or 1. Matrices may hold points as rows or
 * columns where an order argument is taken; the plain mean expects rows.
 */
#include "tarn/model/WeightedStatistics.h"

#include "linalg/Kernels.h"
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace la = linalg;
namespace st = statistics;
using namespace qv::toolbox::exception;

namespace {

void checkWeights(const la::Vector& weights, int64_t points) {
  if (weights.size != 0 && weights.size != points)
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The weights vector have invalid dimensionality: %1% (empty or %2%-dimensional vector "
                      "is expected).") %
                  weights.size % points)
                     .str()));
}

void checkOrder(la::CBLAS_STOREV order) {
  if (order != la::CblasRowwise && order != la::CblasColwise)
    QV_THROW(WrongArgumentException() << ErrMessage("Invalid or unsupported matrix order is given."));
}

int64_t pointsOf(const la::Matrix& data, la::CBLAS_STOREV order) {
  return order == la::CblasRowwise ? data.rows : data.cols;
}

int64_t componentsOf(const la::Matrix& data, la::CBLAS_STOREV order) {
  return order == la::CblasRowwise ? data.cols : data.rows;
}

// A non-finite statistic of a component with counted values is an overflow; without
// counted values it becomes 0.
void settleNonFinite(la::Vector& values, const la::Vector& count) {
  // Zero counted values typically leave a NaN from dividing nothing by nothing, and that is
  // replaced. The count is what separates this harmless case from a counted component whose result
  // is lost.
  for (int64_t j = 0; j < values.size; ++j) {
    if (std::isfinite(values[j])) continue;
    if (count[j] > 0)
      QV_THROW(WrongDataException() << ErrMessage("Numerical overflow is detected: please consider rescaling of the "
                                                  "training dataset samples and/or points weights"));
    values[j] = 0;
  }
}

}  // namespace

double calculateWeightedMean(const la::Vector& weights, const la::Matrix& data, la::Vector& mean, double sumOfWeights) {
  const int64_t p = data.rows, k = data.cols;
  if (weights.size == 0) {
    calculateStatistic(st::Mean, data, weights, mean, la::CblasRowwise, nullptr);
    // The unweighted mean is the column sum over p, so this factor exchanges the divisor. Four
    // points with mean 2.5 and a given sum of 2 yield 2.5 * 4 / 2 = 5.
    if (!std::isnan(sumOfWeights)) la::cblas_dscal(static_cast<double>(p) / sumOfWeights, mean);
    return sumOfWeights;
  }
  checkWeights(weights, p);
  mean.resize(k);
  // The zeros are the answer when the sum of weights turns out to be 0 and the function returns
  // early.
  mean.fill(0.0);
  if (std::isnan(sumOfWeights)) {
    // The mean of the weights times their count restores their sum: 1, 0, 3, 4 have mean 2 over 4
    // values, hence 8.
    const auto s = calculateVectorStatistic(st::Mean, weights, la::Vector());
    sumOfWeights = s.first * static_cast<double>(s.second);
  }
  if (sumOfWeights == 0) return 0.0;
  st::AprioryStatistics apriori;
  // One divisor per column is handed over in place of the sum the statistic would find itself.
  // With weighted sums 26 and -8 and a divisor of 16 the means are 1.625 and -0.5.
  apriori.weight = la::Vector(k, sumOfWeights);
  calculateStatistic(st::Mean, data, weights, mean, la::CblasRowwise, &apriori);
  return sumOfWeights;
}

void calculateWeightedMinmax(const la::Vector& weights, const la::Matrix& data, la::Vector& min, la::Vector& max,
                             la::CBLAS_STOREV order, double emptyValue) {
  checkOrder(order);
  checkWeights(weights, pointsOf(data, order));
  // Without points there is no extreme to find, so the caller's value is returned for each
  // component and the statistic is not run.
  if (pointsOf(data, order) == 0) {
    const int64_t c = componentsOf(data, order);
    min = la::Vector(c, emptyValue);
    max = la::Vector(c, emptyValue);
    return;
  }
  std::vector<la::Vector> results;
  st::calculateComponentwiseStatistics({st::Min, st::Max}, data, weights, results, order, nullptr);
  min = results[0];
  max = results[1];
}

la::Vector calculateWeightedStandardDeviation(const la::Vector& weights, const la::Matrix& data, la::Vector& mean,
                                              la::CBLAS_STOREV order) {
  checkOrder(order);
  checkWeights(weights, pointsOf(data, order));
  const int64_t c = componentsOf(data, order);
  if (mean.size != 0 && mean.size != c)
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "A priory calculated weighted mean vector have invalid dimensionality: %1% (empty or "
                      "%2%-dimensional vector is expected).") %
                  mean.size % c)
                     .str()));
  st::AprioryStatistics apriori;
  apriori.mean = mean;
  std::vector<la::Vector> results;
  // The order of this list fixes the meaning of results[0], results[1] and results[2] below. A
  // mean given on entry serves as the reference; an empty one leaves it to be computed.
  st::calculateComponentwiseStatistics({st::Std, st::Mean, st::Count}, data, weights, results, order, &apriori);
  la::Vector& deviation = results[0];
  const la::Vector& count = results[2];
  // The deviations are settled before mean is assigned, so an overflow found in them is raised
  // before the caller's mean is replaced.
  settleNonFinite(deviation, count);
  mean = results[1];
  settleNonFinite(mean, count);
  // A mean below the rounding of the column's spread is a zero mean; the test is relative,
  // so that a sample scaled by a power of two keeps its mean.
  const double eps = 0x1p-52;
  for (int64_t j = 0; j < c; ++j) {
    // A constant column has deviation 0 and so a threshold of 0, which lets even a mean of -1e-17
    // stand. Assigning the literal also removes a negative zero.
    if (std::fabs(mean[j]) <= eps * deviation[j]) mean[j] = 0.0;
    if (std::fabs(deviation[j] - 1.0) <= eps) deviation[j] = 1.0;
  }
  return deviation;
}

la::Vector constantModelDeviations(const la::Vector& weights, const la::Matrix& outputs) {
  // One counted value has a NaN deviation, which the general path would report as an overflow.
  if (outputs.rows == 1) return la::Vector(outputs.cols, 0.0);
  la::Vector mean;
  return calculateWeightedStandardDeviation(weights, outputs, mean, la::CblasRowwise);
}

void toleranceToWeights(int64_t count, int64_t outputs, const double* tolerances, int64_t pointStride,
                        int64_t outputStride, double* weights, int64_t weightsStride) {
  if (count <= 0 || outputs <= 0 || !weights) return;
  // This is a view over the caller's buffer, so the running sums build up in place and only the
  // last loop turns them into weights.
  la::Vector w(count, weights, weightsStride);
  if (!tolerances) {
    w.fill(1.0);
    return;
  }
  // The starting value keeps the reciprocal finite: a point whose tolerances are all 0 gets the
  // weight 1 / 1e-5, about 100000.
  w.fill(1e-5);
  for (int64_t i = 0; i < outputs; ++i) {
    const auto median = calculateVectorStatistic(st::Median, w, la::Vector());
    if (median.second == 0) continue;
    for (int64_t j = 0; j < count; ++j) {
      const double t = tolerances[i * outputStride + j * pointStride];
      w[j] += std::isfinite(t) ? t : median.first;
    }
  }
  for (int64_t j = 0; j < count; ++j) w[j] = 1.0 / w[j];
}

}  // namespace model
}  // namespace k4core
}  // namespace qv

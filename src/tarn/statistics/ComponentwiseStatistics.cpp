#include "tarn/statistics/ComponentwiseStatistics.h"

#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace statistics {

namespace la = linalg;
using namespace qv::toolbox::exception;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// What is known of a component before its statistics are computed.
struct Reference {
  const double* mean = nullptr;
  const double* weight = nullptr;
};

// The statistics of one component. weights is null for unit weights; scale is the common
// weight of ignored equal weights (1 otherwise).
std::vector<double> componentStatistics(const std::vector<StatisticsType>& kinds, const la::Vector& x,
                                        const la::Vector* weights, double scale, const Reference& reference,
                                        int64_t* counted = nullptr) {
  std::vector<std::pair<double, double>> points;
  points.reserve(static_cast<std::size_t>(x.size));
  double v1 = 0, sumWX = 0, sumWXX = 0;
  for (int64_t i = 0; i < x.size; ++i) {
    const double xi = x[i];
    if (!std::isfinite(xi)) continue;
    const double wi = weights ? (*weights)[i] : 1.0;
    if (!(wi > 0)) continue;
    points.emplace_back(xi, wi);
    v1 += wi;
    sumWX += wi * xi;
    sumWXX += wi * xi * xi;
  }
  const int64_t n = static_cast<int64_t>(points.size());
  if (counted) *counted = n;
  double lo = kNaN, hi = kNaN;
  for (const auto& p : points) {
    if (!(p.first >= lo)) lo = p.first;
    if (!(p.first <= hi)) hi = p.first;
  }
  // Values within this tolerance of 0 (squared for the variance) are rounding noise.
  const double tol = 0x1p-52 * std::max(std::fabs(lo), std::fabs(hi));
  double computedMean = n > 0 ? sumWX / v1 : kNaN;
  if (tol > std::fabs(computedMean)) computedMean = 0.0;
  const double mean = reference.mean ? *reference.mean : computedMean;

  std::vector<double> out;
  out.reserve(kinds.size());
  bool sorted = false;
  for (const StatisticsType kind : kinds) {
    switch (kind) {
      case Min:
        out.push_back(lo);
        break;
      case Max:
        out.push_back(hi);
        break;
      case Mean:
        if (reference.mean)
          out.push_back(*reference.mean);
        else if (reference.weight)
          out.push_back(sumWX * scale / *reference.weight);
        else
          out.push_back(computedMean);
        break;
      case RMS:
        out.push_back(n > 0 ? std::sqrt(sumWXX / v1) : kNaN);
        break;
      case Median: {
        if (n == 0) {
          out.push_back(kNaN);
          break;
        }
        if (!sorted) std::sort(points.begin(), points.end());
        sorted = true;
        // The smallest value whose cumulative weight exceeds half of the total.
        const double half = 50.0 * v1 / 100;
        double cumulative = 0;
        std::size_t k = 0;
        while (k < points.size() && cumulative <= half) cumulative += points[k++].second;
        out.push_back(points[k == 0 ? 0 : k - 1].first);
        break;
      }
      case Std: {
        if (n < 2) {
          out.push_back(kNaN);
          break;
        }
        double ss = 0;
        for (const auto& p : points) ss += p.second * (p.first - mean) * (p.first - mean);
        const double v = ss / (weights ? v1 : v1 - 1);
        out.push_back(v < tol * tol ? 0.0 : std::sqrt(v));
        break;
      }
      case Count:
        out.push_back(static_cast<double>(n));
        break;
      case Weight:
        out.push_back(v1 * scale);
        break;
      default:
        QV_THROW(WrongArgumentException() << ErrMessage("Invalid or unknown error type given"));
    }
  }
  return out;
}

// Unit weights (null) when the weights can be ignored, with their common value as scale.
const la::Vector* effectiveWeights(const la::Vector& weights, int64_t points, double& scale) {
  scale = 1.0;
  if (details::ignorableWeights(weights, points)) {
    if (weights.size > 0) scale = weights[0];
    return nullptr;
  }
  return &weights;
}

void checkReference(const la::Vector& v, int64_t components) {
  if (v.size != 0 && v.size != components)
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (boost::format("Invalid dimensionality of a priori statistics: %1% (empty or %2%-dimensional vector "
                                "is expected).") %
                  v.size % components)
                     .str()));
}

}  // namespace

namespace details {

bool ignorableWeights(const la::Vector& weights, int64_t n) {
  if (weights.size == 0) return true;
  if (weights.size != n)
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (boost::format("The number of points weight does not conform the number of points: %1% != %2%") %
                  weights.size % n)
                     .str()));
  const double first = weights[0];
  if (!std::isfinite(first) || !(first > 0)) return false;
  for (int64_t i = 1; i < n; ++i)
    if (weights[i] != first) return false;
  return true;
}

}  // namespace details

void calculateComponentwiseStatistics(const std::vector<StatisticsType>& kinds, const la::Matrix& data,
                                      const la::Vector& weights, std::vector<la::Vector>& results,
                                      la::CBLAS_STOREV order, const AprioryStatistics* apriori) {
  if (order != la::CblasRowwise && order != la::CblasColwise)
    QV_THROW(WrongArgumentException() << ErrMessage("Invalid or unsupported matrix order is given."));
  const bool rowwise = order == la::CblasRowwise;
  const int64_t points = rowwise ? data.rows : data.cols;
  const int64_t components = rowwise ? data.cols : data.rows;
  double scale;
  const la::Vector* w = effectiveWeights(weights, points, scale);
  if (apriori) {
    checkReference(apriori->mean, components);
    checkReference(apriori->weight, components);
  }

  std::vector<la::Vector> out(kinds.size(), la::Vector());
  for (la::Vector& v : out) v = la::Vector(components);
  for (int64_t j = 0; j < components; ++j) {
    Reference reference;
    if (apriori && apriori->mean.size) reference.mean = &apriori->mean[j];
    if (apriori && apriori->weight.size) reference.weight = &apriori->weight[j];
    const la::Vector x = points == 0 ? la::Vector() : rowwise ? data.col(j) : data.row(j);
    const std::vector<double> values = componentStatistics(kinds, x, w, scale, reference);
    for (std::size_t k = 0; k < values.size(); ++k) out[k][j] = values[k];
  }
  results.swap(out);
}

}  // namespace statistics

namespace model {

namespace la = linalg;

void calculateStatistic(statistics::StatisticsType kind, const la::Matrix& data, const la::Vector& weights,
                        la::Vector& result, la::CBLAS_STOREV order, const statistics::AprioryStatistics* apriori) {
  std::vector<la::Vector> results;
  statistics::calculateComponentwiseStatistics({kind}, data, weights, results, order, apriori);
  result = results.front();
}

std::pair<double, int64_t> calculateVectorStatistic(statistics::StatisticsType kind, const la::Vector& values,
                                                    const la::Vector& weights) {
  double scale;
  const la::Vector* w = statistics::effectiveWeights(weights, values.size, scale);
  int64_t counted = 0;
  const double v = statistics::componentStatistics({kind}, values, w, scale, {}, &counted).front();
  return {v, counted};
}

}  // namespace model
}  // namespace k4core
}  // namespace qv

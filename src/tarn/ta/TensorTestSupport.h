#pragma once
// Small tensor factors for the tests: index vectors from lists, and a cubic-spline factor
// of one varying input over a data interval.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/bspline/CubicSplineRegressors.h"
#include "tarn/common/normalization/MinmaxDataNormalizer.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceExpARDCalculator.h"
#include "tarn/ta/CubicSplineTensorFactor.h"
#include "tarn/hda/BasicSigmoidsCollection.h"
#include "tarn/ta/GPTensorFactor.h"
#include "tarn/ta/HDATensorFactor.h"
#include "tarn/ta/LRTensorFactor.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace TA {
namespace testing {

inline linalg::IndexVector indices(std::initializer_list<int64_t> values) {
  linalg::IndexVector v(static_cast<int64_t>(values.size()));
  int64_t i = 0;
  for (int64_t x : values) v[i++] = x;
  return v;
}

// A matrix of the given rows.
inline linalg::Matrix rows(std::initializer_list<std::initializer_list<double>> values) {
  linalg::Matrix r(static_cast<int64_t>(values.size()), static_cast<int64_t>(values.begin()->size()));
  int64_t i = 0;
  for (const auto& row : values) {
    int64_t j = 0;
    for (double v : row) r(i, j++) = v;
    ++i;
  }
  return r;
}

// The spline over the data interval [lo, hi] of input `varying` of `inputs` (the others
// constant at 5): knots at the core points 0, 1/4, .., 1 of the normalized input and three
// more on each side (7 regressors), fitted without regularization on `points` equally
// spaced grid nodes.
inline std::shared_ptr<TensorFactor> splineFactor(double lo, double hi, int64_t points, int64_t inputs = 1,
                                                  int64_t varying = 0, double smoothing = 0.0,
                                                  double baseRegularization = 0.0) {
  linalg::Vector knots(11), nodes(points), low(inputs, 5.0), high(inputs, 5.0);
  for (int64_t k = 0; k < 11; ++k) knots[k] = static_cast<double>(k - 3) / 4;
  for (int64_t i = 0; i < points; ++i) nodes[i] = static_cast<double>(i) / static_cast<double>(points - 1);
  auto normalizer = std::make_shared<MinmaxDataNormalizer>(0.0, 1.0);
  low[varying] = lo;
  high[varying] = hi;
  normalizer->initialize(low, high, true);
  return std::make_shared<CubicSplineTensorFactor>(
      std::make_shared<BSpline::CubicSplineRegressors>(knots, nodes, 3, smoothing, baseRegularization), normalizer);
}

// A Gaussian process over `points` equally spaced nodes of [lo, hi] of input `varying` of
// `inputs` (the others constant): squared-exponential covariance of length scale 0.5 on
// the standardized input, noise variance 1e-8.
inline std::shared_ptr<TensorFactor> gpFactor(double lo, double hi, int64_t points, int64_t inputs = 1,
                                              int64_t varying = 0) {
  linalg::Vector mean(inputs, 5.0), deviation(inputs, 0.0);
  mean[varying] = 0.5 * (lo + hi);
  deviation[varying] = 0.5 * (hi - lo);
  std::shared_ptr<StdDataNormalizer> normalizer(StdDataNormalizer::fromStatistics(mean, deviation));
  linalg::Matrix nodes(points, 1);
  for (int64_t i = 0; i < points; ++i)
    nodes(i, 0) = -1.0 + 2.0 * static_cast<double>(i) / static_cast<double>(points - 1);
  const double theta = std::log(2.0);  // weight exp(2 theta) = 4
  return std::make_shared<GPTensorFactor>(std::make_shared<GP::CovarianceExpARDCalculator>(2.0, 1, &theta, 1),
                                          normalizer, 1e-8, nodes);
}

// A linear regression over `points` equally spaced nodes of [lo, hi] of one input,
// normalized onto [-1, 1], with the ridge term 1e-10.
inline std::shared_ptr<TensorFactor> lrFactor(double lo, double hi, int64_t points) {
  auto normalizer = std::make_shared<MinmaxDataNormalizer>(-1.0, 2.0);
  normalizer->initialize(linalg::Vector(1, lo), linalg::Vector(1, hi), false);
  linalg::Matrix design(points, 2);
  for (int64_t i = 0; i < points; ++i) {
    const double x = lo + (hi - lo) * static_cast<double>(i) / static_cast<double>(points - 1);
    normalizer->apply(&x, 1, &design(i, 0), 1);
    design(i, 1) = 1.0;
  }
  return std::make_shared<LRTensorFactor>(1e-10, normalizer, design);
}

// An HDA factor of `inputs` inputs over `points` points on the diagonal of [lo, hi]^inputs
// with three sigmoids of fixed weights, the ridge terms as given.
inline std::shared_ptr<TensorFactor> hdaFactor(double lo, double hi, int64_t points, int64_t inputs = 1,
                                               double regularization = 1e-6, double smoothing = 0.0) {
  linalg::Matrix weights(3, inputs);
  linalg::Vector biases(3);
  for (int64_t k = 0; k < 3; ++k) {
    for (int64_t j = 0; j < inputs; ++j)
      weights(k, j) = 0.7 * static_cast<double>(k + 1) - 0.3 * static_cast<double>(j);
    biases[k] = 0.25 * static_cast<double>(k) - 0.4;
  }
  linalg::Matrix nodes(points, inputs);
  for (int64_t i = 0; i < points; ++i)
    for (int64_t j = 0; j < inputs; ++j)
      nodes(i, j) = lo + (hi - lo) * static_cast<double>(i) / static_cast<double>(points - 1);
  return std::make_shared<HDATensorFactor>(std::make_shared<HDA2::BasicSigmoidsCollection>(weights, biases),
                                           regularization, smoothing, nodes);
}

}  // namespace testing
}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv

#pragma once
// Test fixtures of the covariance kinds: one calculator of every kind built from a vector
// of hyper-parameters in the kind's index order, so that derivatives by a parameter can
// be checked against differences of rebuilt calculators.

#include "linalg/IndexVector.h"
#include "linalg/Vector.h"
#include "tarn/gp/CovarianceAdditiveCalculator.h"
#include "tarn/gp/CovarianceExpARDCalculator.h"
#include "tarn/gp/CovarianceExpMahalCalculator.h"
#include "tarn/gp/CovarianceExpPeriodCalculator.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace testing {

using Parameters = std::vector<double>;
using Factory = std::function<std::unique_ptr<CovarianceCalculator>(const Parameters&)>;

struct KindCase {
  std::string name;
  int64_t d;
  Parameters parameters;
  Factory make;
};

// Weighted L_p: the log weights, then the power.
inline Factory ardFactory(int64_t d) {
  return [d](const Parameters& p) {
    return std::make_unique<CovarianceExpARDCalculator>(p[static_cast<std::size_t>(d)], d, p.data(), 1);
  };
}
// Mahalanobis: d*d entries.
inline Factory mahalFactory(int64_t d) {
  return [d](const Parameters& p) {
    return std::make_unique<CovarianceExpMahalCalculator>(d, static_cast<int64_t>(p.size()), p.data(), 1);
  };
}
// Periodic: the log weights, then the frequencies.
inline Factory periodFactory(int64_t d) {
  return [d](const Parameters& p) {
    linalg::Vector f(d);
    for (int64_t j = 0; j < d; ++j) f[j] = p[static_cast<std::size_t>(d + j)];
    return std::make_unique<CovarianceExpPeriodCalculator>(f, d, p.data(), 1);
  };
}
// Additive: the inputwise parameters, then the log magnitudes of the cardinalities.
inline Factory additiveFactory(int64_t n, double power, std::vector<int64_t> cardinalities) {
  return [n, power, cardinalities](const Parameters& p) {
    const int64_t m = static_cast<int64_t>(cardinalities.size());
    linalg::IndexVector c(m);
    linalg::Vector eta(m), v(n);
    for (int64_t k = 0; k < m; ++k) {
      c[k] = cardinalities[static_cast<std::size_t>(k)];
      eta[k] = p[static_cast<std::size_t>(n + k)];
    }
    for (int64_t j = 0; j < n; ++j) v[j] = p[static_cast<std::size_t>(j)];
    return std::make_unique<CovarianceAdditiveCalculator>(power, c, eta, v);
  };
}

// Calculators of every kind and shape that the derivative and batch tests run over.
inline std::vector<KindCase> kindCases() {
  return {
      {"Wlp p=2", 3, {0.1, -0.4, 0.3, 2.0}, ardFactory(3)},
      {"Wlp p=1", 3, {0.1, -0.4, 0.3, 1.0}, ardFactory(3)},
      {"Wlp p=1.5", 3, {0.1, -0.4, 0.3, 1.5}, ardFactory(3)},
      {"Wlp p=2 d=6", 6, {0.1, -0.4, 0.3, -0.2, 0.0, 0.2, 2.0}, ardFactory(6)},
      {"Mahalanobis d=1", 1, {0.2}, mahalFactory(1)},
      {"Mahalanobis d=3", 3, {0.1, 0.3, -0.2, 0.5, -0.3, 0.4, -0.6, 0.7, 0.2}, mahalFactory(3)},
      {"Periodic d=1", 1, {0.1, 1.7}, periodFactory(1)},
      {"Periodic d=3", 3, {0.1, -0.3, 0.2, 1.5, 0.3, 2.5}, periodFactory(3)},
      {"Additive sum", 3, {0.1, -0.3, 0.2, 0.4}, additiveFactory(3, 2.0, {1})},
      {"Additive product", 3, {0.1, -0.3, 0.2, 0.4}, additiveFactory(3, 2.0, {3})},
      {"Additive sum and product", 3, {0.1, -0.3, 0.2, 0.4, -0.2}, additiveFactory(3, 1.0, {1, 3})},
      {"Additive general", 4, {0.1, -0.3, 0.2, -0.1, 0.4, -0.2}, additiveFactory(4, 1.5, {2, 3})},
      {"Additive general p=2", 5, {0.1, -0.3, 0.2, -0.1, 0.3, 0.4, -0.2, 0.1}, additiveFactory(5, 2.0, {1, 2, 4})},
  };
}

// A point of d components, different for each seed.
inline std::vector<double> point(int64_t d, int seed) {
  std::vector<double> x(static_cast<std::size_t>(d));
  for (int64_t i = 0; i < d; ++i)
    x[static_cast<std::size_t>(i)] = 0.7 * std::sin(1.3 * static_cast<double>(seed) + 2.1 * static_cast<double>(i));
  return x;
}

}  // namespace testing
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

#pragma once
// Helpers of the criterion tests: an independent standard normal (from erfc), central
// differences and small inputs.

#include "opt/sbo/CDFInterface.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>

namespace qx::opt::test {

inline double Phi(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }
inline double phi(double z) { return std::exp(-0.5 * z * z) / std::sqrt(2.0 * M_PI); }

// Central difference of f at x with step h.
inline double centralDifference(const std::function<double(double)>& f, double x, double h = 1e-6) {
  return (f(x + h) - f(x - h)) / (2.0 * h);
}

// |a − b| within tolerance relative to max(1, |b|).
inline bool near(double a, double b, double tolerance) {
  return std::fabs(a - b) <= tolerance * std::max(1.0, std::fabs(b));
}

inline Eigen::VectorXd vec(std::initializer_list<double> values) {
  Eigen::VectorXd v(static_cast<Eigen::Index>(values.size()));
  Eigen::Index i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

// Gaussian distributions with the given means and deviations.
inline SBOCriterionInterface::Distributions gaussians(const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas) {
  SBOCriterionInterface::Distributions list;
  for (Eigen::Index i = 0; i < means.size(); ++i) list.push_back(std::make_shared<GaussianCDF>(means[i], sigmas[i]));
  return list;
}

}  // namespace qx::opt::test

#pragma once
// Test helpers of the robust design module.

#include <Eigen/Core>

#include <initializer_list>

namespace qx::opt::testing {

// The optimizer's infinity.
constexpr double kRDOInfinity = 3.4028234663852886e38;

inline Eigen::VectorXd vec(std::initializer_list<double> values) {
  Eigen::VectorXd result(static_cast<Eigen::Index>(values.size()));
  Eigen::Index i = 0;
  for (double x : values) result[i++] = x;
  return result;
}

}  // namespace qx::opt::testing

#pragma once
// Test helpers of the robust design module.

#include "opt/rdo/RDOConstraintsData.h"

#include <Eigen/Core>

#include <initializer_list>
#include <memory>
#include <vector>

namespace qx::opt::testing {

// The optimizer's infinity.
constexpr double kRDOInfinity = 3.4028234663852886e38;

inline Eigen::VectorXd vec(std::initializer_list<double> values) {
  Eigen::VectorXd result(static_cast<Eigen::Index>(values.size()));
  Eigen::Index i = 0;
  for (double x : values) result[i++] = x;
  return result;
}

// Constraints data of a problem without expensive constraints.
inline std::shared_ptr<RDOConstraintsData> noConstraints() {
  return std::make_shared<RDOConstraintsData>(std::vector<double>(), std::vector<double>(), 0.0, std::vector<double>(),
                                              0.1, 0.01);
}

}  // namespace qx::opt::testing

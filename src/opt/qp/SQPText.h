#pragma once
// Constants and the vector print-out shared by the SQP solver's sources.

#include "opt/common/Numerics.h"

#include <Eigen/Core>

#include <sstream>
#include <string>

namespace qx::opt::sqp {

constexpr double kNegligible = 2.220446049250313e-12;
constexpr double kFloatEpsilon = 1.1920928955078125e-7;
constexpr double kFloatMax = 3.4028234663852886e38;
// The accuracy of the descent estimates the solvers ask for.
constexpr double kDescentAccuracy = 1.1920928955078126e-8;

// The vector's summary as the optimizer prints vectors, without a line break.
inline std::string summary(const Eigen::VectorXd& v) {
  std::ostringstream text;
  printVectorSummary(text, v, false);
  return text.str();
}

}  // namespace qx::opt::sqp

#pragma once
// Damped Newton-Raphson for square systems F(x) = 0 with a backtracking line search on
// ½‖F‖². The system passes a cache of its own through every evaluation.

#include "opt/common/EnumWrapper.h"

#include <Eigen/Core>

#include <array>
#include <deque>
#include <utility>

namespace qx {
namespace opt {

namespace RDOmisc {
// Recently computed (λ, gradient) pairs of a moment system, oldest first.
using GradientCache = std::deque<std::pair<Eigen::VectorXd, Eigen::VectorXd>>;
}  // namespace RDOmisc

class NewtonRaphsonInterface {
 public:
  virtual ~NewtonRaphsonInterface() = default;
  virtual int dimension() const = 0;
  // When true, jacobian needs to fill only the upper triangle including the diagonal.
  virtual bool isJacobianSymmetric() const { return false; }
  // F = F(x); false when the evaluation failed.
  virtual bool evaluate(const Eigen::VectorXd& x, Eigen::VectorXd& F, RDOmisc::GradientCache& cache) = 0;
  // J = dF/dx (n x n); false when the evaluation failed.
  virtual bool jacobian(const Eigen::VectorXd& x, Eigen::MatrixXd& J, RDOmisc::GradientCache& cache) = 0;
};

namespace NewtonRaphson {

enum StatusEnum {
  SUCCESS = 0,
  LINE_SEARCH_FAILED = 1,
  RESERVED = 2,
  LOCAL_MINIMUM = 3,
  SMALL_STEP = 4,
  MAXIMAL_ITERATIONS_REACHED = 5,
  EVALUATION_FAILED = 6,
  JACOBIAN_FAILED = 7
};

// Solves system(x) = 0 from the start point x; x is the last accepted point on return and
// *residualNorm (when given) the largest absolute residual after the last accepted
// evaluation. Numerical trouble is reported by the status, never thrown.
EnumWrapper<StatusEnum> solve(NewtonRaphsonInterface& system, RDOmisc::GradientCache& cache, double& tolerance,
                              Eigen::VectorXd& x, double* residualNorm);

}  // namespace NewtonRaphson

template <>
struct EnumNames<NewtonRaphson::StatusEnum> {
  static constexpr const char* shortName = "NewtonRaphsonStatus";
  static constexpr std::array<const char*, 8> names = {
      "SUCCESS",    "LINE_SEARCH_FAILED",         "RESERVED",          "LOCAL_MINIMUM",
      "SMALL_STEP", "MAXIMAL_ITERATIONS_REACHED", "EVALUATION_FAILED", "JACOBIAN_FAILED"};
};

}  // namespace opt
}  // namespace qx

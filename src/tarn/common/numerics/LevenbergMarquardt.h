#pragma once
// Minimization of a smooth objective of a few variables by damped Newton steps: each
// iteration takes the value, gradient and a positive semi-definite Hessian approximation
// (J'J of a least-squares problem), solves (H + mu I) s = -g by Cholesky factorization and
// adapts the damping mu until a step improves the objective. An acceptance test may veto
// points; every decision is logged at debug level.

#include "core/ILog.h"
#include "core/PortableComPtr.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qv {
namespace k4core {
namespace model {

struct LevenbergMarquardtParameters {
  // The largest iteration number that may start.
  int32_t maxIterations;
  // The run ends once mu reaches it.
  double maxDamping = 1e10;
  // Floor of mu after a successful step.
  double minDamping = 1e-10;
  // Factors applied to mu after a failed trial and after a successful step.
  double dampingIncrease = 10.0;
  double dampingDecrease = 0.1;
  // mu of the first trial.
  double initialDamping = 1e-10;
  // Nothing is logged while it is empty.
  vex::qx::PortableComPtr<vex::qx::ILog> log;
  // Names the run in the iteration and final log lines.
  std::string name = "Objective function";

  explicit LevenbergMarquardtParameters(int32_t iterations) : maxIterations(iterations) {}
};

// The objective at x; when g and H are given, also its gradient (n entries) and Hessian
// approximation (at least the diagonal and the upper triangle), written in place.
using LevenbergMarquardtObjective =
    std::function<double(const linalg::Vector& x, linalg::Vector* g, linalg::Matrix* H)>;
// True when the point x with objective f is acceptable; g and H are given at the point
// that opens an iteration and null at trial points.
using LevenbergMarquardtAcceptance =
    std::function<bool(double f, const linalg::Vector& x, const linalg::Vector* g, const linalg::Matrix* H)>;

// Minimizes from x, which receives the best point found; returns the best objective value
// (NaN when no iteration started). A vetoed starting point of an iteration ends the run;
// failed factorizations, vetoed or unimproved trials raise mu until it reaches maxDamping.
double minimizeLevenbergMarquardt(const LevenbergMarquardtParameters& parameters, LevenbergMarquardtObjective objective,
                                  linalg::Vector& x, LevenbergMarquardtAcceptance acceptable);

}  // namespace model
}  // namespace k4core
}  // namespace qv

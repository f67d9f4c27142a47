#pragma once
// Polak-Ribiere nonlinear conjugate-gradient minimizer of a smooth objective given its
// value and gradient, optionally in a box: each line search extrapolates with cubic fits,
// then brackets with cubic or quadratic interpolation until the Wolfe-Powell conditions
// hold. Trial points are clamped into the box and gradient components that push out of it
// at an active bound are cut; failed evaluations halve the step.

#include "core/ILog.h"
#include "core/PortableComPtr.h"
#include "linalg/Vector.h"

#include <functional>
#include <string>

namespace qv {
namespace k4core {
namespace model {

class ConjugateGradient1D {
 public:
  // The value at the point; writes the gradient into the second vector (already sized).
  using Objective = std::function<double(const linalg::Vector& point, linalg::Vector& gradient)>;
  // Asked after every trial evaluation but the first; false marks it failed.
  using Callback = std::function<bool(double value, const linalg::Vector& point, const linalg::Vector& gradient)>;

  // Evaluation budgets (total, the first one included, and per line-search phase);
  // acceleration 1 to 5 loosens the stopping tolerances by powers of 5.
  ConjugateGradient1D(int maxEvaluations, int maxLineSearchEvaluations, int acceleration);

  int maxEvaluations;
  int maxLineSearchEvaluations;
  double interpolationMargin = 0.1;
  double extrapolationLimit = 3.0;
  double maxSlopeRatio = 10.0;
  double curvatureFactor = 0.1;
  double decreaseFactor = 0.05;
  double initialReduction = 1.0;
  double stepTolerance;
  double valueTolerance;
  double gradientTolerance;
  vex::qx::PortableComPtr<vex::qx::ILog> log;
  std::string objectiveName = "Objective function";

  // Minimizes from x (the start point), within the bounds (each empty or of x's size);
  // x receives the best point found and the best value is returned. An exception leaves x
  // unchanged. Evaluations after the first that raise a std::exception, that the callback
  // refuses, or (without a callback) that give NaN count as failed; an interruption and
  // exhausted memory are not failures of the objective and pass through.
  double minimize(const Objective& objective, linalg::Vector& x, const Callback& callback,
                  const linalg::Vector& lowerBounds, const linalg::Vector& upperBounds) const;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv

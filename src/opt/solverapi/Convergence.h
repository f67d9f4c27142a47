// The read-only stopping and tolerance settings of one solve, a snapshot of the problem
// details, shared by pointer between the solvers of the run; and the convergence tests the
// iterations end with. A value that is NaN, infinite or beyond the float range never passes
// a test; the iteration status reports it as NAN_INF, so that a solver stops instead of
// iterating on undefined data without claiming convergence.
#pragma once

#include "opt/solverapi/Enumerations.h"

#include <Eigen/Core>

#include <functional>
#include <vector>

namespace qx::opt {

class Convergence {
 public:
  // Every setting in declaration order; the two dimension thresholds, the values of
  // "maximal_iterations_minN" and "maximal_iterations_maxN", come last (100 and 1000 by default).
  Convergence(bool gradientToleranceIsAbsolute, double gradientTolerance, double robustGradientTolerance,
              double coordinateTolerance, double objectiveTolerance, double robustObjectiveTolerance,
              double constraintsTolerance, double robustConstraintsTolerance, int maximalIterations,
              int maximalGlobalIterations, int maximalAmendAttempts, double globalPhaseIntensity, bool intensityIsAuto,
              bool mopIsGlobal, EnumWrapper<OptimizationProblemFlavorEnum> problemFlavor, bool exactLimits,
              double auxiliaryValue, bool smoothObjectives, bool smoothConstraints, bool assumePositiveHessian,
              bool budgetMode, int functionsBudget, int constraintsBudget, int maximalConcurrency,
              double designSpaceLogVolume, int auxiliaryCount, int iterationsDimensionLow = 100,
              int iterationsDimensionHigh = 1000);

  // The iteration budget in dimension n: 100 per variable up to 100 variables, falling
  // linearly to 10 per variable at 1000, never above the configured maximum nor below 10.
  // The configured maximum itself with exact limits or n <= 0.
  int maximalIterations(int n) const;

  // A negative tol stands for the stored tolerance in every test.
  bool gradientConverged(double g, double f, double tol) const;
  bool gradientVectorConverged(const Eigen::VectorXd& g, double f, double tol) const;
  // The gradient test at the point x (in the gradient's coordinates): where only the
  // allowance relative to a large |f| passes the test above, the gradient must also be small
  // on the scale of the variables: g_i times max(1, |x_i|), the decrease over steps that move
  // the variables by their own sizes, must pass the test with f, and the relative move a
  // unit step along -g makes, g_i divided by max(1, |x_i|), the test with f = 0. So a
  // function that falls linearly (unbounded below) is stationary nowhere, however large |f|
  // and |x| grow. The absolute floor (the test with f = 0) passes as before, and with an
  // absolute gradient tolerance nothing changes.
  bool gradientVectorConverged(const Eigen::VectorXd& g, double f, double tol, const Eigen::VectorXd& x) const;
  // The scalar test of a descent magnitude g at the point x in the same sense, the relative
  // move r = max_i (|d_i| / max(1, |x_i|)) / max_i |d_i| measured along the descent direction
  // d: g / r must pass the test with f (as in descentConvergedAtScale) and g r the test with
  // f = 0 (a zero direction leaves the plain test).
  bool gradientConverged(double g, double f, double tol, const Eigen::VectorXd& direction,
                         const Eigen::VectorXd& x) const;
  // The scalar test of a descent magnitude g, the decrease of f per unit step along the
  // direction d, at the point x, on the scale of the variables the other way round: where
  // only the allowance relative to a large |f| passes the plain test, the decrease over the
  // step along d whose largest move relative to its variable, |d_i| / max(1, |x_i|), is 1
  // (g times max_i |d_i| over that largest relative move) must pass the plain test as well.
  // Variables of magnitude 1 or less leave the plain test; on variables in the thousands a
  // steep descent no longer looks flat because its unit step is short against them.
  bool descentConvergedAtScale(double g, double f, double tol, const Eigen::VectorXd& direction,
                               const Eigen::VectorXd& x) const;
  // Whether the objective still falls steeply at x, where a solver's iterations stopped
  // moving (the same coordinates or the same value, not a small gradient), told by the
  // objective's own values over steps of a thousandth (kFallStep) of the variables' sizes,
  // max(1, |x_i|), kept within the bounds lower and upper where they are given: both ways
  // along each of the coordinates of the largest |g_i| max(1, |x_i|) (at most kFallProbes of
  // them), f on the better side at least half the first-order decrease that the secant of
  // the two values predicts for it lower than at x; or, along the descent of those secants
  // (g's components elsewhere) on the variables' scale, at least half the decrease that
  // they predict. A fall counts only where the objective test would not take it for an
  // unchanged value: it exceeds max(floor, max(F, |f|) objectiveTolerance()), the change the
  // caller's tolerance accepts between two iterations (so neither the rounding of a large
  // |f| nor a decrease the caller asked to ignore refutes a stop). So the test is unchanged
  // by a variable rescaled (of size 1 or more), and a differenced gradient's error does not
  // mislead it: a kink at a minimum, whose gradient stays large, shows no fall, a coordinate
  // whose minimum lies a thousandth of its size away or farther does. True as well where x
  // lies at an absent bound (a coordinate at +-3.4028234663852886e38) or f at or below
  // -3.4028234663852886e38, as an objective unbounded below does wherever its iterations
  // give out, and where a probe against the gradient meets a value that is not finite (the
  // descent stopped at undefined values, not at a minimum). False for a value, gradient or
  // point that is not finite and for a zero gradient. Each probe calls objective once.
  static constexpr int kFallProbes = 4;
  static constexpr double kFallStep = 1e-3;
  bool fallsAtTheVariablesScale(const Eigen::VectorXd& g, double f, const Eigen::VectorXd& x,
                                const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                                const std::function<double(const Eigen::VectorXd&)>& objective,
                                double floor = 0.0) const;
  // The gradient test of a multi-objective descent magnitude at the smallest |value|; false
  // when the magnitude or a value is not finite, so that such a point never counts as
  // converged.
  bool descentConverged(double magnitude, const Eigen::VectorXd& values, double tol) const;
  // The stationarity test of a point of a bound-constrained problem on its projected gradient
  // pg (the gradient with the components that would leave the box at the active bounds
  // zeroed): true when every |pg_i|, less its allowance (the error bound of a differenced
  // component; none when allowance is empty), is at most tol max(|f|, decrease) / n: n the
  // number of components, decrease the fall of the objective since the solve began (its
  // first value less f, 0 when negative). The objective's own size, or where it is near 0
  // the size of the fall that led there, shared among the variables, is the scale; it moves
  // with the objective: the
  // same point passes for f and for any positive multiple of f, whatever n, and neither a
  // gradient concentrated on a few of many variables nor an objective that grows with the
  // number of variables loosens it. With an absolute gradient tolerance the bound is tol.
  // True for an empty vector; false for one that is not finite.
  // The indices of the components that fail are appended to failing when it is given.
  bool projectedGradientConverged(const Eigen::VectorXd& pg, double f, double decrease, double tol,
                                  const Eigen::VectorXd& allowance = Eigen::VectorXd(),
                                  std::vector<Eigen::Index>* failing = nullptr) const;
  // False when the threshold max(floor, max(F, |b|) tol) is 0. F is objectiveFloor() in
  // these tests and in the gradient tests (their scale max(F, |f|)).
  bool objectiveConverged(double a, double b, double floor, double tol) const;
  // Every objective changed by at most max(floor_i, max(F, |previous_i|) tol); false when a
  // value is not finite or the smallest threshold is 0. The vectors have one length.
  bool objectivesConverged(const Eigen::VectorXd& current, const Eigen::VectorXd& previous,
                           const Eigen::VectorXd& floors, double tol) const;
  // Every coordinate moved by at most max(floor_i, max(1, |current_i|) tol); floors may be empty.
  bool coordinatesConverged(const Eigen::VectorXd& previous, const Eigen::VectorXd& current,
                            const Eigen::VectorXd& floors, double tol) const;
  // NAN_INF when the current value, the current point or (with useGradient) the gradient is
  // not finite; then SMALL_GRADIENT (with useGradient, the test at the current point),
  // SAME_COORDINATE, SAME_OBJECTIVE, in this order; the objective change is not tested when
  // the previous value is not finite.
  EnumWrapper<ConvergenceStatusEnum> status(EnumWrapper<ConvergenceStatusEnum>& out, const Eigen::VectorXd& g,
                                            double f0, double f1, double floor, const Eigen::VectorXd& previous,
                                            const Eigen::VectorXd& current, const Eigen::VectorXd& floors,
                                            bool useGradient) const;

  bool gradientToleranceIsAbsolute() const { return gradientToleranceIsAbsolute_; }
  double gradientTolerance() const { return gradientTolerance_; }
  double robustGradientTolerance() const { return robustGradientTolerance_; }
  double coordinateTolerance() const { return coordinateTolerance_; }
  double objectiveTolerance() const { return objectiveTolerance_; }
  double robustObjectiveTolerance() const { return robustObjectiveTolerance_; }
  double constraintsTolerance() const { return constraintsTolerance_; }
  double robustConstraintsTolerance() const { return robustConstraintsTolerance_; }
  int maximalIterationsSetting() const { return maximalIterations_; }
  int iterationsDimensionLow() const { return iterationsDimensionLow_; }
  int iterationsDimensionHigh() const { return iterationsDimensionHigh_; }
  int maximalGlobalIterations() const { return maximalGlobalIterations_; }
  int maximalAmendAttempts() const { return maximalAmendAttempts_; }
  double globalPhaseIntensity() const { return globalPhaseIntensity_; }
  bool intensityIsAuto() const { return intensityIsAuto_; }
  bool mopIsGlobal() const { return mopIsGlobal_; }
  EnumWrapper<OptimizationProblemFlavorEnum> problemFlavor() const { return problemFlavor_; }
  bool exactLimits() const { return exactLimits_; }
  double auxiliaryValue() const { return auxiliaryValue_; }
  bool smoothObjectives() const { return smoothObjectives_; }
  bool smoothConstraints() const { return smoothConstraints_; }
  bool assumePositiveHessian() const { return assumePositiveHessian_; }
  bool budgetMode() const { return budgetMode_; }
  int functionsBudget() const { return functionsBudget_; }
  int constraintsBudget() const { return constraintsBudget_; }
  int maximalConcurrency() const { return maximalConcurrency_; }
  double designSpaceLogVolume() const { return designSpaceLogVolume_; }
  int auxiliaryCount() const { return auxiliaryCount_; }
  // The optional time limit of the run in seconds; it counts only when noTimeLimit() is
  // false (no limit by default).
  bool noTimeLimit() const { return noTimeLimit_; }
  double timeLimit() const { return timeLimit_; }
  // A copy of these settings with a time limit of the given seconds.
  Convergence withTimeLimit(double seconds) const;
  // The magnitude below which the relative tests of the objective and of the gradient no
  // longer shrink their bounds: they scale the tolerance by max(objectiveFloor(), |f|)
  // where the fixed rule takes max(1, |f|). 1 unless set; the caller's run sets it to the
  // magnitude of its objective at the start where that is below 1, so that an objective of
  // small values is judged on its own scale: W f sees the same tests, in its units, for
  // every W that keeps |W f| at the start below 1, and no test passes on a change that is
  // small only against 1 (where |f| at the start is 1 or more, nothing changes).
  double objectiveFloor() const { return objectiveFloor_; }
  // A copy of these settings with the objective floor min(1, |magnitude|) (1 for a
  // magnitude that is 0 or not finite: no scale to take).
  Convergence withObjectiveFloor(double magnitude) const;
  static double objectiveFloorOf(double magnitude);

 private:
  bool gradientToleranceIsAbsolute_;
  double gradientTolerance_;
  double robustGradientTolerance_;
  double coordinateTolerance_;
  double objectiveTolerance_;
  double robustObjectiveTolerance_;
  double constraintsTolerance_;
  double robustConstraintsTolerance_;
  int maximalIterations_;
  int iterationsDimensionLow_;
  int iterationsDimensionHigh_;
  int maximalGlobalIterations_;
  int maximalAmendAttempts_;
  double globalPhaseIntensity_;
  bool intensityIsAuto_;
  bool mopIsGlobal_;
  EnumWrapper<OptimizationProblemFlavorEnum> problemFlavor_;
  bool exactLimits_;
  double auxiliaryValue_;
  bool smoothObjectives_;
  bool smoothConstraints_;
  bool assumePositiveHessian_;
  bool budgetMode_;
  int functionsBudget_;
  int constraintsBudget_;
  int maximalConcurrency_;
  double designSpaceLogVolume_;
  int auxiliaryCount_;
  bool noTimeLimit_ = true;
  double timeLimit_ = -1.0;
  double objectiveFloor_ = 1.0;
};

}  // namespace qx::opt

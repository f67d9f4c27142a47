#include "opt/solverapi/Convergence.h"

#include "opt/common/OptException.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::opt {

namespace {

bool finite(double x) { return std::isfinite(x) && std::abs(x) <= 3.4028234663852886e38; }

bool allFinite(const Eigen::VectorXd& v) {
  for (Eigen::Index i = 0; i < v.size(); ++i)
    if (!finite(v[i])) return false;
  return true;
}

// The largest relative move along the direction, max_i |d_i| / max(1, |x_i|), over its
// largest entry: in (0, 1]; 0 for a zero direction, NaN when an entry is not finite.
double relativeMove(const Eigen::VectorXd& direction, const Eigen::VectorXd& x) {
  if (!allFinite(direction) || !allFinite(x)) return std::nan("");
  const double largest = direction.size() > 0 ? direction.cwiseAbs().maxCoeff() : 0.0;
  if (largest == 0.0) return 0.0;
  return (direction.array().abs() / x.array().abs().max(1.0)).maxCoeff() / largest;
}

// The scalar tests of a magnitude g along a direction at x: the plain test, then, where only
// the allowance relative to |f| passes it, g over the relative move against f (the step that
// moves a variable by its own size decreases f little enough) and, unless only that is
// asked, g times the relative move against 0 (the unit step is small on the variables'
// scale as well). A linear decrease, such as that of an objective unbounded below, passes
// the first of these nowhere: its step of the variables' size decreases f by about |f|.
bool convergedAlong(const Convergence& c, double g, double f, double tol, const Eigen::VectorXd& direction,
                    const Eigen::VectorXd& x, bool overVariableSizedStep) {
  if (!c.gradientConverged(g, f, tol)) return false;
  if (c.gradientToleranceIsAbsolute() || direction.size() != x.size() || c.gradientConverged(g, 0.0, tol)) return true;
  const double relative = relativeMove(direction, x);
  if (std::isnan(relative)) return false;
  if (relative == 0.0) return true;
  if (!c.gradientConverged(g / relative, f, tol)) return false;
  return overVariableSizedStep || c.gradientConverged(g * relative, 0.0, tol);
}

}  // namespace

Convergence::Convergence(bool gradientToleranceIsAbsolute, double gradientTolerance, double robustGradientTolerance,
                         double coordinateTolerance, double objectiveTolerance, double robustObjectiveTolerance,
                         double constraintsTolerance, double robustConstraintsTolerance, int maximalIterations,
                         int maximalGlobalIterations, int maximalAmendAttempts, double globalPhaseIntensity,
                         bool intensityIsAuto, bool mopIsGlobal,
                         EnumWrapper<OptimizationProblemFlavorEnum> problemFlavor, bool exactLimits,
                         double auxiliaryValue, bool smoothObjectives, bool smoothConstraints,
                         bool assumePositiveHessian, bool budgetMode, int functionsBudget, int constraintsBudget,
                         int maximalConcurrency, double designSpaceLogVolume, int auxiliaryCount,
                         int iterationsDimensionLow, int iterationsDimensionHigh)
    : gradientToleranceIsAbsolute_(gradientToleranceIsAbsolute),
      gradientTolerance_(gradientTolerance),
      robustGradientTolerance_(robustGradientTolerance),
      coordinateTolerance_(coordinateTolerance),
      objectiveTolerance_(objectiveTolerance),
      robustObjectiveTolerance_(robustObjectiveTolerance),
      constraintsTolerance_(constraintsTolerance),
      robustConstraintsTolerance_(robustConstraintsTolerance),
      maximalIterations_(maximalIterations),
      iterationsDimensionLow_(iterationsDimensionLow),
      iterationsDimensionHigh_(iterationsDimensionHigh),
      maximalGlobalIterations_(maximalGlobalIterations),
      maximalAmendAttempts_(maximalAmendAttempts),
      globalPhaseIntensity_(globalPhaseIntensity),
      intensityIsAuto_(intensityIsAuto),
      mopIsGlobal_(mopIsGlobal),
      problemFlavor_(problemFlavor),
      exactLimits_(exactLimits),
      auxiliaryValue_(auxiliaryValue),
      smoothObjectives_(smoothObjectives),
      smoothConstraints_(smoothConstraints),
      assumePositiveHessian_(assumePositiveHessian),
      budgetMode_(budgetMode),
      functionsBudget_(functionsBudget),
      constraintsBudget_(constraintsBudget),
      maximalConcurrency_(maximalConcurrency),
      designSpaceLogVolume_(designSpaceLogVolume),
      auxiliaryCount_(auxiliaryCount) {}

Convergence Convergence::withTimeLimit(double seconds) const {
  Convergence limited(*this);
  limited.noTimeLimit_ = false;
  limited.timeLimit_ = seconds;
  return limited;
}

double Convergence::objectiveFloorOf(double magnitude) {
  // A start where the objective is 0 gives no scale: the fixed floor stays.
  return finite(magnitude) && magnitude != 0.0 ? std::min(1.0, std::abs(magnitude)) : 1.0;
}

Convergence Convergence::withObjectiveFloor(double magnitude) const {
  Convergence floored(*this);
  floored.objectiveFloor_ = objectiveFloorOf(magnitude);
  return floored;
}

int Convergence::maximalIterations(int n) const {
  if (exactLimits_ || n <= 0) return maximalIterations_;
  const int low = iterationsDimensionLow_;
  const int high = iterationsDimensionHigh_;
  int factor;
  if (n <= low || high <= low)
    factor = 100;
  else if (n >= high)
    factor = 10;
  else
    factor = static_cast<int>(static_cast<double>(high - n) / static_cast<double>(high - low) * 90.0 + 10.0);
  // In 64 bits: n times the factor may pass the int range for large n.
  const int64_t budget = std::min<int64_t>(maximalIterations_, static_cast<int64_t>(n) * factor);
  return static_cast<int>(std::max<int64_t>(10, budget));
}

bool Convergence::gradientConverged(double g, double f, double tol) const {
  if (gradientToleranceIsAbsolute_) f = 0.0;
  if (tol < 0.0) tol = gradientTolerance_;
  if (!finite(g) || !finite(f)) return false;
  // An absolute tolerance is the bound itself, whatever the objective's scale.
  const double scale = gradientToleranceIsAbsolute_ ? 1.0 : std::max(std::abs(f), objectiveFloor_);
  return scale * tol >= std::abs(g);
}

bool Convergence::descentConverged(double magnitude, const Eigen::VectorXd& values, double tol) const {
  if (!finite(magnitude) || !allFinite(values)) return false;
  const double smallest = values.size() > 0 ? values.cwiseAbs().minCoeff() : 0.0;
  return gradientConverged(magnitude, smallest, tol);
}

bool Convergence::projectedGradientConverged(const Eigen::VectorXd& pg, double f, double decrease, double tol,
                                             const Eigen::VectorXd& allowance,
                                             std::vector<Eigen::Index>* failing) const {
  const Eigen::Index n = pg.size();
  if (n == 0) return true;
  if (!allFinite(pg) || !finite(f) || std::isnan(decrease)) return false;
  if (tol < 0.0) tol = gradientTolerance_;
  const double limit = 3.4028234663852886e38;
  const double share = std::max(std::abs(f), std::min(std::max(decrease, 0.0), limit)) / static_cast<double>(n);
  const double bound = gradientToleranceIsAbsolute_ ? tol : tol * share;
  const bool allowed = allowance.size() == n;
  bool converged = true;
  for (Eigen::Index i = 0; i < n; ++i) {
    if (!(std::abs(pg[i]) - (allowed ? std::abs(allowance[i]) : 0.0) > bound)) continue;
    converged = false;
    if (!failing) break;
    failing->push_back(i);
  }
  return converged;
}

bool Convergence::gradientVectorConverged(const Eigen::VectorXd& g, double f, double tol) const {
  const Eigen::Index n = g.size();
  if (n == 0) return true;
  if (!allFinite(g)) return false;
  const double m = g.cwiseAbs().maxCoeff();
  if (m == 0.0) return true;
  const double measure = (m / static_cast<double>(n)) * (g / m).squaredNorm();
  return gradientConverged(measure, f, tol);
}

bool Convergence::gradientVectorConverged(const Eigen::VectorXd& g, double f, double tol,
                                          const Eigen::VectorXd& x) const {
  if (!gradientVectorConverged(g, f, tol)) return false;
  if (gradientToleranceIsAbsolute_ || x.size() != g.size() || gradientVectorConverged(g, 0.0, tol)) return true;
  if (!allFinite(x)) return false;
  const Eigen::ArrayXd sizes = x.array().abs().max(1.0);
  // The decrease over steps that move the variables by their own sizes, against f; then
  // the unit step's relative moves, against 0.
  const Eigen::VectorXd overSizes = (g.array() * sizes).matrix();
  if (!gradientVectorConverged(overSizes, f, tol)) return false;
  const Eigen::VectorXd relative = (g.array() / sizes).matrix();
  return gradientVectorConverged(relative, 0.0, tol);
}

bool Convergence::fallsAtTheVariablesScale(const Eigen::VectorXd& g, double f, const Eigen::VectorXd& x,
                                           const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                                           const std::function<double(const Eigen::VectorXd&)>& objective,
                                           double floor) const {
  constexpr double kAbsent = 3.4028234663852886e38 * (1 - 2.220446049250313e-12);
  if (!(f > -kAbsent)) return !std::isnan(f);
  for (Eigen::Index i = 0; i < x.size(); ++i)
    if (std::abs(x[i]) >= kAbsent) return true;
  if (g.size() != x.size() || !finite(f) || !allFinite(g) || !allFinite(x) || !objective) return false;
  const Eigen::Index n = x.size();
  const bool bounded = lower.size() == n && upper.size() == n;
  const Eigen::ArrayXd sizes = x.array().abs().max(1.0);
  // The coordinates whose gradient component moves f most on the variables' scale
  // (|g_i| max(1, |x_i|)), largest first; a zero gradient is no fall.
  std::vector<Eigen::Index> order;
  for (Eigen::Index i = 0; i < n; ++i)
    if (g[i] != 0.0) order.push_back(i);
  if (order.empty()) return false;
  const std::size_t probed = std::min<std::size_t>(order.size(), kFallProbes);
  std::partial_sort(
      order.begin(), order.begin() + static_cast<std::ptrdiff_t>(probed), order.end(),
      [&](Eigen::Index a, Eigen::Index b) { return std::abs(g[a]) * sizes[a] > std::abs(g[b]) * sizes[b]; });
  const auto clamp = [&](Eigen::Index i, double v) { return bounded ? std::min(std::max(v, lower[i]), upper[i]) : v; };
  const double h = kFallStep;
  // The largest change of the value that the objective test takes for none.
  const double accepted = std::max(floor, std::max(objectiveFloor_, std::abs(f)) * objectiveTolerance_);
  Eigen::VectorXd probe = x;
  // Both ways along each probed coordinate: a fall of at least half the first-order
  // decrease that the two values give (their secant) on the better side. The secants
  // stand in for the gradient's components there, which a differenced gradient may have
  // wrong. A value that is not finite against the gradient stopped the descent: no sign
  // of a minimum either.
  Eigen::VectorXd slope = g;
  for (std::size_t k = 0; k < probed; ++k) {
    const Eigen::Index i = order[k];
    const double up = clamp(i, x[i] + h * sizes[i]), down = clamp(i, x[i] - h * sizes[i]);
    if (!(up > down)) continue;
    probe[i] = up;
    const double fUp = objective(probe);
    probe[i] = down;
    const double fDown = objective(probe);
    probe[i] = x[i];
    if (!finite(g[i] < 0.0 ? fUp : fDown)) return true;
    if (!finite(fUp) || !finite(fDown)) continue;
    slope[i] = (fUp - fDown) / (up - down);
    const bool upIsBetter = fUp < fDown;
    const double fall = f - (upIsBetter ? fUp : fDown);
    const double predicted = std::abs(slope[i]) * std::abs((upIsBetter ? up : down) - x[i]);
    if (fall > accepted && fall >= 0.5 * predicted) return true;
  }
  // Along -slope on the variables' scale, the largest move h times its variable's size.
  const Eigen::ArrayXd scaled = slope.array() * sizes;
  const double largest = scaled.abs().maxCoeff();
  if (largest > 0.0) {
    for (Eigen::Index i = 0; i < n; ++i) probe[i] = clamp(i, x[i] - h * sizes[i] * scaled[i] / largest);
    const double predicted = -slope.dot(probe - x);
    const double value = predicted > 0.0 ? objective(probe) : f;
    probe = x;
    if (predicted > 0.0 && (!finite(value) || (f - value > accepted && f - value >= 0.5 * predicted))) return true;
  }
  return false;
}

bool Convergence::gradientConverged(double g, double f, double tol, const Eigen::VectorXd& direction,
                                    const Eigen::VectorXd& x) const {
  return convergedAlong(*this, g, f, tol, direction, x, false);
}

bool Convergence::descentConvergedAtScale(double g, double f, double tol, const Eigen::VectorXd& direction,
                                          const Eigen::VectorXd& x) const {
  return convergedAlong(*this, g, f, tol, direction, x, true);
}

bool Convergence::objectiveConverged(double a, double b, double floor, double tol) const {
  if (tol < 0.0) tol = objectiveTolerance_;
  if (!finite(a) || !finite(b)) return false;
  const double threshold = std::max(floor, std::max(objectiveFloor_, std::abs(b)) * tol);
  return threshold != 0.0 && threshold >= std::abs(b - a);
}

bool Convergence::objectivesConverged(const Eigen::VectorXd& current, const Eigen::VectorXd& previous,
                                      const Eigen::VectorXd& floors, double tol) const {
  if (tol < 0.0) tol = objectiveTolerance_;
  const Eigen::Index n = current.size();
  if (previous.size() != n || floors.size() != n) throw Exception("Objective vectors differ in length");
  // An undefined or overflowing objective is no converged one: the search goes on.
  for (Eigen::Index i = 0; i < n; ++i) {
    if (!finite(current[i]) || !finite(previous[i])) return false;
  }
  Eigen::VectorXd scales(n);
  for (Eigen::Index i = 0; i < n; ++i)
    scales[i] = std::max(floors[i], std::max(objectiveFloor_, std::abs(previous[i])) * tol);
  if (n > 0 && scales.minCoeff() == 0.0) return false;
  for (Eigen::Index i = 0; i < n; ++i) {
    // A NaN ratio is no convergence.
    if (!(std::abs(current[i] - previous[i]) / scales[i] <= 1.0)) return false;
  }
  return true;
}

bool Convergence::coordinatesConverged(const Eigen::VectorXd& previous, const Eigen::VectorXd& current,
                                       const Eigen::VectorXd& floors, double tol) const {
  if (tol < 0.0) tol = coordinateTolerance_;
  const Eigen::Index n = std::min(previous.size(), current.size());
  // A coordinate out of range stops the caller: it counts as converged.
  const auto outOfRange = [](double v) { return !std::isfinite(v) || std::abs(v) > 3.4028234663852886e38; };
  for (Eigen::Index i = 0; i < previous.size(); ++i)
    if (outOfRange(previous[i]) || (i < current.size() && outOfRange(current[i]))) return true;
  double largest = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) {
    const double floor = i < floors.size() ? floors[i] : 0.0;
    const double scale = std::max(floor, std::max(1.0, std::abs(current[i])) * tol);
    if (scale == 0.0) return false;  // nothing is small against a zero scale
    largest = std::max(largest, std::abs(previous[i] - current[i]) / scale);
  }
  return largest <= 1.0;
}

EnumWrapper<ConvergenceStatusEnum> Convergence::status(EnumWrapper<ConvergenceStatusEnum>& out,
                                                       const Eigen::VectorXd& g, double f0, double f1, double floor,
                                                       const Eigen::VectorXd& previous, const Eigen::VectorXd& current,
                                                       const Eigen::VectorXd& floors, bool useGradient) const {
  if (!finite(f1) || !allFinite(current) || (useGradient && !allFinite(g))) {
    // Undefined data at the current point: the caller stops, but never as converged.
    out = ConvergenceStatusEnum::NAN_INF;
  } else if (useGradient && gradientVectorConverged(g, f1, -1.0, current)) {
    out = ConvergenceStatusEnum::SMALL_GRADIENT;
  } else if (allFinite(previous) && coordinatesConverged(previous, current, floors, -1.0)) {
    out = ConvergenceStatusEnum::SAME_COORDINATE;
  } else if (!finite(f0)) {
    // Nothing to compare the current value with.
    out = ConvergenceStatusEnum::NEED_TO_CONTINUE;
  } else {
    const double threshold = std::max(std::max(objectiveFloor_, std::abs(f1)) * objectiveTolerance_, floor);
    out = threshold != 0.0 && threshold >= std::abs(f1 - f0) ? ConvergenceStatusEnum::SAME_OBJECTIVE
                                                             : ConvergenceStatusEnum::NEED_TO_CONTINUE;
  }
  return out;
}

}  // namespace qx::opt

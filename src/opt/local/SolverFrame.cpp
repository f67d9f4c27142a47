/*
 * Supplies what a local solver needs around its iterations: routing a multi-objective call into
 * the single-objective solve, reading scalings and budgets, and judging whether the point reached
 * deserves a claim of convergence. The convergence checks build on projectedGradient and
 * collectScalings, and pass scaled gradients and values to Convergence while evaluating the
 * objective at unscaled points. The refuting checks start from cheap conditions and spend
 * objective evaluations only when those leave the question open. At the end of a solve, the state
 * is checked before the recorded frame trust is put back. For constrained solves, FinishGuard
 * performs the pending restoring steps even when an exception is passing through.
 */
#include "opt/local/SolverFrame.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/Registry.h"
#include "opt/nlp/NLPAdapter.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace qx::opt {

LocalSolverFrame::LocalSolverFrame(std::shared_ptr<OptionsList> options) : options_(std::move(options)) {}

LocalSolverFrame::~LocalSolverFrame() = default;

// The call reaches the solver's own solveMOPThroughNLPAdapter with a view that has a single weight
// of 1, which fits the one objective this frame admits. Both adapter and convergence are moved
// from, so neither parameter may be used after these two statements.
SolveResult LocalSolverFrame::solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                                       std::shared_ptr<const Convergence> convergence,
                                       OptimizationManagerInterface* manager) {
  const auto view = std::make_shared<NLPAdapter>(options_, std::move(adapter), Eigen::VectorXd::Ones(1));
  return solveMOPThroughNLPAdapter(result, view, std::move(convergence), manager);
}

// Together with maximalObjectivesLinearity this spans the accepted range, from linear up to
// generic objectives.
EnumWrapper<LinearityTypeEnum> LocalSolverFrame::minimalObjectivesLinearity() const {
  return ExternalUserProblemEnums::LINEAR;
}

EnumWrapper<LinearityTypeEnum> LocalSolverFrame::maximalObjectivesLinearity() const {
  return ExternalUserProblemEnums::GENERIC;
}

// The frame admits zero constraints, so these queries have no meaningful answer. The bodies have
// no return statement and rely on shouldNotAsk never returning; if it came back, control would run
// off the end of a function that must yield a value.
EnumWrapper<LinearityTypeEnum> LocalSolverFrame::minimalConstraintsLinearity() const { shouldNotAsk(); }

EnumWrapper<LinearityTypeEnum> LocalSolverFrame::maximalConstraintsLinearity() const { shouldNotAsk(); }

EnumWrapper<GradientRequirementsEnum> LocalSolverFrame::constraintsGradientsRequirements() const { shouldNotAsk(); }

bool LocalSolverFrame::constraintsGradientsPreference() const { shouldNotAsk(); }

bool LocalSolverFrame::constraintsFramedGradientsPermittance() const { shouldNotAsk(); }

namespace solverframe {

// The order of types matters, since the first name becomes the default. An empty list registers no
// option at all, because there would be no default to give it.
void registerLineSearchMethod(Registry& registry, const std::string& name,
                              std::initializer_list<LineSearchInterfaceFactory::LineSearchInterfaceTypeEnum> types,
                              const std::string& description) {
  using Type = LineSearchInterfaceFactory::LineSearchInterfaceTypeEnum;
  auto methods = std::make_shared<StringOptionValidator>();
  std::string first;
  for (const Type type : types) {
    const std::string text = EnumWrapper<Type>(type).toString();
    methods->addValidString(text, text + " line search");
    if (first.empty()) first = text;
  }
  if (!first.empty()) registry.registerOption<std::string>(name, first, methods)->setDescription(description);
}

LoggerDataPtr loggerData(OptimizationManagerInterface* manager, NLPAdapterInterface& adapter) {
  return manager ? manager->loggerData() : adapter.getLoggerData();
}

// The product is formed in 64 bits so that the clamp sees the true value: 1000000 iterations per
// dimension with n = 5000 gives 5000000000, which is cut to 2147483647. A negative n or a negative
// product gives 0.
int iterationBudget(const Convergence& convergence, int n) {
  const int64_t perDimension = convergence.maximalIterations(n);
  const int64_t budget = perDimension * std::max<int64_t>(n, 0);
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(budget, 0), std::numeric_limits<int32_t>::max()));
}

Scalings collectScalings(NLPAdapterInterface& adapter, const LoggerPtr& logger, const LoggerDataPtr& data,
                         LoggingLevelEnum level) {
  const int n = adapter.dimension();
  Eigen::VectorXd coordinates, objective;
  adapter.collectScaleFactors(coordinates, objective);
  Scalings s;
  // A scale vector of the wrong length, including an empty one, is replaced as a whole, so later
  // componentwise products can rely on n entries.
  s.coordinates = coordinates.size() == n ? coordinates : Eigen::VectorXd::Ones(n);
  s.objective = objective.size() == 1 ? objective[0] : 1.0;
  // The summary text is built only when it will be written. A level other than Trace goes out
  // through logDebug.
  if (logger && logger->isEnabled(level, data)) {
    const std::string text = "Coordinate scalings: " + vectorSummaryString(s.coordinates) +
                             "\nObjective  scalings: " + vectorSummaryString(Eigen::VectorXd::Constant(1, s.objective));
    if (level == LoggingLevelEnum::Trace)
      logTrace(logger, data, text);
    else
      logDebug(logger, data, text);
  }
  return s;
}

// Works on a copy, because the projection changes its argument in place and the adapter's own
// gradient must stay whole. The gradient pointer is dereferenced without a check, so callers have
// to know that the adapter has an objective gradient.
Eigen::VectorXd projectedGradient(NLPAdapterInterface& adapter, double tolerance) {
  Eigen::VectorXd g = *adapter.objectiveGradient();
  projectDirectionOnActiveBounds(g, adapter.currentActiveBounds(tolerance), true);
  return g;
}

bool gradientConverged(const Convergence& convergence, const Eigen::VectorXd& g, const Scalings& scalings,
                       double objectiveValue, const Eigen::VectorXd& x) {
  // With scaled variables y = x / c and scaled objective F = s f, the chain rule gives dF/dy = s c
  // df/dx. For x = 200, c = 100, df/dx = 0.5 and s = 2, the test sees the point 2 and the gradient
  // 100. Point, value and gradient must be scaled together, or the relative test would compare
  // unlike quantities.
  const Eigen::VectorXd scaled = g.cwiseProduct(scalings.coordinates) * scalings.objective;
  return convergence.gradientVectorConverged(scaled, objectiveValue * scalings.objective, -1.0,
                                             x.cwiseQuotient(scalings.coordinates));
}

bool atStationaryStart(NLPAdapterInterface& adapter, const Convergence& convergence, const Scalings& scalings) {
  return gradientConverged(convergence, projectedGradient(adapter, -1.0), scalings, adapter.currentObjectiveValue(),
                           *adapter.currentPoint());
}

bool fallsAtTheVariablesScale(NLPAdapterInterface& adapter, const Convergence& convergence, const Scalings& scalings) {
  // Without a plain gradient the question cannot be put, so the answer is false and the claim of
  // convergence stands.
  if (!adapter.hasObjectiveGradient() || adapter.hasFramedObjectiveGradient()) return false;
  const double f = adapter.currentObjectiveValue();
  const Eigen::VectorXd x = *adapter.currentPoint();
  const Eigen::VectorXd& cs = scalings.coordinates;
  const Eigen::VectorXd g = projectedGradient(adapter, -1.0).cwiseProduct(cs) * scalings.objective;
  // The test works in the scaled coordinates and values; its probes are evaluated unscaled.
  // A probe left unanswered (a hole, as past the evaluation budget) shows no fall.
  const auto objective = [&](const Eigen::VectorXd& scaled) {
    const double value = adapter.objectiveValue(scaled.cwiseProduct(cs));
    return (isHoleMarker(value) ? f : value) * scalings.objective;
  };
  const VectorPtr lower = adapter.lowerBounds(), upper = adapter.upperBounds();
  // Bounds that are absent or of the wrong length are passed on as an empty vector; the others are
  // divided by the scales so that they match the scaled point.
  const Eigen::VectorXd lo = lower && lower->size() == cs.size() ? lower->cwiseQuotient(cs) : Eigen::VectorXd();
  const Eigen::VectorXd hi = upper && upper->size() == cs.size() ? upper->cwiseQuotient(cs) : Eigen::VectorXd();
  return convergence.fallsAtTheVariablesScale(g, f * scalings.objective, x.cwiseQuotient(cs), lo, hi, objective,
                                              adapter.objectiveTolerance() * scalings.objective);
}

bool refutesStalledClaim(NLPAdapterInterface& adapter, const Convergence& convergence, const Scalings& scalings,
                         OptimizationManagerInterface* manager, const LoggerPtr& logger, const LoggerDataPtr& data) {
  if (!fallsAtTheVariablesScale(adapter, convergence, scalings)) return false;
  const double f = adapter.currentObjectiveValue();
  logWarning(logger, data,
             qv::toolbox::text::classicFormat(
                 "The objective still falls steeply where the iterations stopped (f = %1%): the point is "
                 "not converged") %
                 f,
             manager);
  return true;
}

namespace {

// True only when a gradient exists that is neither analytic nor framed, the case in which step
// size and rounding limit its accuracy.
bool differenced(NLPAdapterInterface& adapter) {
  return adapter.hasObjectiveGradient() && !adapter.hasAnalyticObjectiveGradient() &&
         !adapter.hasFramedObjectiveGradient();
}

}  // namespace

Eigen::VectorXd differenceRounding(NLPAdapterInterface& adapter, const Scalings& scalings, double differenceStep) {
  const Eigen::VectorXd x = *adapter.currentPoint();
  const Eigen::Index n = x.size();
  Eigen::VectorXd rounding = Eigen::VectorXd::Zero(n);
  if (!differenced(adapter)) return rounding;
  const double f = adapter.currentObjectiveValue();
  const VectorPtr lower = adapter.lowerBounds(), upper = adapter.upperBounds();
  const ConstVectorPtr resolution = adapter.variablesResolution();
  // A missing vector, or one whose length is not n, counts as absent for every index.
  const auto entry = [&](const auto& v, Eigen::Index i, double absent) {
    return v && v->size() == n ? (*v)[i] : absent;
  };
  for (Eigen::Index i = 0; i < n; ++i) {
    const double lo = entry(lower, i, -kOptimizerInfinity), hi = entry(upper, i, kOptimizerInfinity);
    const double r = entry(resolution, i, 0.0);
    // The step is measured as the distance to the point the difference would really use, so bounds
    // and the variable's resolution are already accounted for. A zero forward step, as at an upper
    // bound, falls back to the backward one.
    double step = std::abs(Numerics::finiteDifferencePoint(x[i], lo, hi, 1, differenceStep, r) - x[i]);
    if (step == 0.0) step = std::abs(Numerics::finiteDifferencePoint(x[i], lo, hi, -1, differenceStep, r) - x[i]);
    // With f = 1e6, a step of 1e-3 and unit scales, the error is about 8.9e-7; a step of 1e-6
    // raises it to about 8.9e-4. If neither direction leaves room, the entry stays 0, which avoids
    // a division by zero.
    rounding[i] = step > 0.0
                      ? 4 * 2.220446049250313e-16 * std::abs(f) / step * scalings.coordinates[i] * scalings.objective
                      : 0.0;
  }
  return rounding;
}

bool leavesAVariableUntried(NLPAdapterInterface& adapter, const Convergence& convergence, const Scalings& scalings,
                            const Eigen::VectorXd& start, double differenceStep) {
  // These early exits cost no objective evaluations. A start of another length than the current
  // point is also turned away, since the moves are measured component by component.
  if (!adapter.hasObjectiveGradient() || adapter.hasFramedObjectiveGradient()) return false;
  if (convergence.problemFlavor().value() != OptimizationProblemFlavorEnum::GENERIC) return false;
  if (convergence.gradientToleranceIsAbsolute()) return false;
  const Eigen::VectorXd x = *adapter.currentPoint();
  if (start.size() != x.size()) return false;
  const double f = adapter.currentObjectiveValue();
  const double s = scalings.objective;
  const Eigen::VectorXd& cs = scalings.coordinates;
  const Eigen::VectorXd g = projectedGradient(adapter, -1.0).cwiseProduct(cs) * s;
  const Eigen::VectorXd rounding = differenceRounding(adapter, scalings, differenceStep);
  // The smallest fall that counts, in scaled units: the larger of the absolute tolerance and the
  // relative one. With an absolute tolerance of 0, a relative one of 1e-6 and a scaled value of
  // 1e6 it is 1, so a fall of 0.5 would be ignored. The floor keeps the relative part from
  // vanishing as f nears 0.
  const double accepted =
      std::max(adapter.objectiveTolerance() * s,
               std::max(convergence.objectiveFloor(), std::abs(f * s)) * convergence.objectiveTolerance());
  const Eigen::Index n = x.size();
  const VectorPtr lower = adapter.lowerBounds(), upper = adapter.upperBounds();
  const auto bound = [&](const VectorPtr& b, Eigen::Index i, double absent) {
    return b && b->size() == n ? (*b)[i] : absent;
  };
  Eigen::VectorXd probe = x;
  int probed = 0;
  // The limit applies to variables that reach the probes, not to those skipped before, so a late
  // variable is still examined when the earlier ones were settled cheaply.
  for (Eigen::Index i = 0; i < n && probed < Convergence::kFallProbes; ++i) {
    if (g[i] == 0.0 && rounding[i] == 0.0) continue;  // held by a bound, or flat
    // What the gradient may be along the variable, and the fall its whole move from the start
    // gives at that slope.
    const double slope = std::abs(g[i]) + rounding[i];
    // The size is in scaled units and is multiplied by the scale again when probing. For x = 500
    // and scale 100 it is 5, giving probes at 1000 and 0; for x = 20 it is 1, giving 120 and -80,
    // before the bounds are applied.
    const double size = std::max(1.0, std::abs(x[i] / cs[i]));
    const double fall = slope * std::abs(x[i] - start[i]) / cs[i];
    // A variable is skipped when its slope is small for its size, or when its move from the start
    // would already account for a fall that counts. One that never moved has a fall of 0, so only
    // the slope can excuse it.
    if (convergence.gradientConverged(slope / size, 0.0, -1.0) || fall > accepted) continue;
    // The objective's values a step of the variable's size both ways (in the box) decide: a
    // fall there, however small beside |f|, is what the iterations left untried; values that
    // rise or stay (a minimum along the variable, or a variable f does not depend on) are not.
    ++probed;
    const double lo = bound(lower, i, -kOptimizerInfinity), hi = bound(upper, i, kOptimizerInfinity);
    for (const double side : {1.0, -1.0}) {
      // Clamping can bring the probe back onto x at a bound; that side is then skipped without an
      // evaluation.
      const double to = std::min(std::max(x[i] + side * size * cs[i], lo), hi);
      if (to == x[i]) continue;
      probe[i] = to;
      const double value = adapter.objectiveValue(probe);
      // Restoring the entry keeps each probe different from x in one variable only.
      probe[i] = x[i];
      if (!isHoleMarker(value) && value < f) return true;
    }
  }
  return false;
}

bool refutesUntriedClaim(NLPAdapterInterface& adapter, const Convergence& convergence, const Scalings& scalings,
                         const Eigen::VectorXd& start, double differenceStep, OptimizationManagerInterface* manager,
                         const LoggerPtr& logger, const LoggerDataPtr& data) {
  if (!leavesAVariableUntried(adapter, convergence, scalings, start, differenceStep)) return false;
  logWarning(logger, data,
             qv::toolbox::text::classicFormat(
                 "The iterations stopped where a variable's gradient is not shown small and its moves "
                 "made no fall the objective test counts (f = %1%): the point is not converged") %
                 adapter.currentObjectiveValue(),
             manager);
  return true;
}

// Runs in stages of rising cost: the gradient as it stands, then a second-order estimate with
// error allowances, then objective values for the few components still failing. A pass at one
// stage ends the work, so the later evaluations are spent only on doubtful points.
bool stationaryInTheBox(NLPAdapterInterface& adapter, const Convergence& convergence, const Scalings& scalings,
                        double startValue, double tolerance, double differenceStep) {
  // The internal sub-problems (the descent engine's quasi-Newton problem, relaxations,
  // anchor searches of a front, auxiliary problems) measure their accuracy as their callers
  // ask; the test decides what a run of the caller's problem claims.
  if (convergence.problemFlavor().value() != OptimizationProblemFlavorEnum::GENERIC) return true;
  const double f = adapter.currentObjectiveValue();
  const double s = scalings.objective;
  const Eigen::VectorXd& cs = scalings.coordinates;
  const double decrease = (startValue - f) * s;
  // Each call asks the adapter for the gradient afresh, so a call after the scheme switch yields
  // the second-order estimate. The explicit return type forces evaluation inside the lambda; a
  // deduced Eigen expression would refer to a temporary that is gone on return.
  const auto scaledGradient = [&]() -> Eigen::VectorXd {
    return projectedGradient(adapter, -1.0).cwiseProduct(cs) * s;
  };
  Eigen::VectorXd g = scaledGradient();
  if (convergence.projectedGradientConverged(g, f * s, decrease, tolerance)) return true;
  const Eigen::VectorXd x = *adapter.currentPoint();
  const Eigen::Index n = x.size();
  const VectorPtr lower = adapter.lowerBounds(), upper = adapter.upperBounds();
  const auto bound = [&](const VectorPtr& b, Eigen::Index i, double absent) {
    return b && b->size() == n ? (*b)[i] : absent;
  };
  const double eps = 2.220446049250313e-16;
  Eigen::VectorXd allowance = Eigen::VectorXd::Zero(n);
  if (differenced(adapter)) {
    const EnumWrapper<DiffSchemeEnum> scheme = adapter.getDiffScheme();
    // When the scheme is already second order or is fixed, no second estimate is taken. The
    // difference of the two estimates is then zero, and the allowance consists of rounding alone.
    const bool again = scheme.value() != DIFF_SECOND && !adapter.isDiffSchemeFixed();
    if (again) adapter.setDiffScheme(DIFF_SECOND, true);
    const Eigen::VectorXd second = again ? scaledGradient() : g;
    if (again) adapter.setDiffScheme(scheme, false);
    // Each component's allowance: the first estimate's error as the second shows it (what the
    // iterations' own gradient let them resolve), and the rounding of the differences.
    allowance = (g - second).cwiseAbs() + differenceRounding(adapter, scalings, differenceStep);
    // From here the better estimate is the one tested. With a first estimate of 0.30, a second of
    // 0.05 and rounding of 0.01, the component is 0.05 and its allowance 0.26.
    g = second;
  }
  std::vector<Eigen::Index> failing;
  if (convergence.projectedGradientConverged(g, f * s, decrease, tolerance, allowance, &failing)) return true;
  // A few components left large, as at a kink of a minimum, whose gradient keeps its size
  // on either side: each is asked of the objective's values a thousandth of the variable's
  // size both ways (kept in the box). The component passes when neither value lies lower
  // than f by more than the objective test accepts and either their secant is less than
  // half the component (the gradient is not what the values show: a kink, or a differenced
  // gradient's error) or the minimum of the parabola through the three values lies no more
  // than that below f (what is left to gain along the variable is what the caller's
  // tolerance ignores); elsewhere the secant stands for the component, allowed its rounding.
  if (failing.size() > static_cast<std::size_t>(Convergence::kFallProbes)) return false;
  const double accepted =
      std::max(adapter.objectiveTolerance() * s,
               std::max(convergence.objectiveFloor(), std::abs(f * s)) * convergence.objectiveTolerance());
  Eigen::VectorXd probe = x;
  for (const Eigen::Index i : failing) {
    // Unlike the size in leavesAVariableUntried, this one is already in unscaled units: x = 500
    // with scale 100 and a step factor of a thousandth gives 0.5.
    const double size = std::max(1.0, std::abs(x[i] / cs[i])) * cs[i] * Convergence::kFallStep;
    const double lo = bound(lower, i, -kOptimizerInfinity), hi = bound(upper, i, kOptimizerInfinity);
    const double up = std::min(x[i] + size, hi), down = std::max(x[i] - size, lo);
    // Bounds may collapse one side onto x, which leaves a one-sided secant. If both sides collapse
    // there is nothing to measure, and the point is not accepted; the negated comparison also
    // catches NaN.
    if (!(up > down)) return false;
    probe[i] = up;
    const double fUp = adapter.objectiveValue(probe);
    probe[i] = down;
    const double fDown = adapter.objectiveValue(probe);
    probe[i] = x[i];
    // Writing the range check as a negated comparison rejects NaN along with infinite values,
    // since comparisons with NaN are false.
    if (isHoleMarker(fUp) || isHoleMarker(fDown) || !(std::abs(fUp) <= kOptimizerInfinity) ||
        !(std::abs(fDown) <= kOptimizerInfinity))
      return false;
    // Multiplying by the variable's scale and the objective's puts the secant in the units of
    // g[i], so that the two can be compared and one can replace the other.
    const double secant = (fUp - fDown) / (up - down) * cs[i] * s;
    const bool rises = (f - fUp) * s <= accepted && (f - fDown) * s <= accepted;
    // The curvature of the parabola through the three values, in the scaled coordinate,
    // and the decrease that its minimum promises along the variable.
    const double hUp = (up - x[i]) / cs[i], hDown = (x[i] - down) / cs[i];
    // For unit steps with fUp - f = 3, fDown - f = 1 and s = 1, the curvature is 4 and the secant
    // 1, so the parabola's minimum lies 1 / (2 * 4) = 0.125 below f. A side of zero length gives
    // curvature 0, which rules out the flat case and avoids a division by zero.
    const double curvature = hUp > 0.0 && hDown > 0.0
                                 ? 2 * s * ((fUp - f) * hDown + (fDown - f) * hUp) / (hUp * hDown * (hUp + hDown))
                                 : 0.0;
    const bool flat = curvature > 0.0 && secant * secant / (2 * curvature) <= accepted;
    // At the kink of |x| at 0, a gradient of 1 meets equal values on both sides, so the secant is
    // 0 and the component passes. The rise condition is needed in both cases: without it, a point
    // with a clearly lower neighbour could pass because its secant happens to be small.
    if ((std::abs(secant) <= 0.5 * std::abs(g[i]) && rises) || (flat && rises)) {
      g[i] = 0.0;
      allowance[i] = 0.0;
    } else {
      g[i] = secant;
      allowance[i] = 4 * eps * std::max(std::abs(fUp), std::abs(fDown)) / (up - down) * cs[i] * s;
    }
  }
  // The whole vector is tested again, because passed components are now zero and the others carry
  // their secants with a new allowance.
  return convergence.projectedGradientConverged(g, f * s, decrease, tolerance, allowance);
}

void warnNotStationary(const std::string& how, double f, OptimizationManagerInterface* manager, const LoggerPtr& logger,
                       const LoggerDataPtr& data) {
  logWarning(logger, data,
             qv::toolbox::text::classicFormat(
                 "The iterations stopped on %1% where the projected gradient is not small (f = %2%): the "
                 "point is not converged") %
                 how % f,
             manager);
}

// A tie keeps the smaller trust, and a larger magnitude changes nothing. After (5, 0.2), the call
// (5, 0.1) lowers the trust to 0.1, while (7, 0.05) is ignored. A NaN magnitude fails both
// comparisons and is ignored too.
void FramedGradientRecord::update(double magnitude, double currentTrust) {
  if (magnitude < record_)
    trust_ = currentTrust;
  else if (magnitude == record_)
    trust_ = std::min(trust_, currentTrust);
  else
    return;
  record_ = magnitude;
}

void FramedGradientRecord::update(NLPAdapterInterface& adapter) {
  const Eigen::VectorXd g = projectedGradient(adapter, -1.0);
  // An empty gradient counts as 0, since Eigen's maxCoeff requires at least one entry.
  update(g.size() > 0 ? g.cwiseAbs().maxCoeff() : 0.0, adapter.frameTrust());
}

void FramedGradientRecord::restoreFrame(NLPAdapterInterface& adapter) const {
  // A record still at its huge starting value means that no update was taken, and the frame is
  // then left as it is.
  if (!Numerics::isClose(record_, kOptimizerInfinity, kZero)) adapter.resetFrame(trust_, false);
}

void checkFinalState(NLPAdapterInterface& adapter, bool withGradient) {
  if (!adapter.isStateValid(withGradient)) throw NaN_Inf_Problem("Invalid state");
}

// The check comes first, so an invalid state throws before the frame is touched.
void finishSolve(NLPAdapterInterface& adapter, bool withGradient, bool framed, const FramedGradientRecord& record) {
  checkFinalState(adapter, withGradient);
  if (framed) record.restoreFrame(adapter);
}

bool reportStop(SolveResult& result, NLPAdapterInterface& adapter, OptimizationManagerInterface* manager,
                const LoggerPtr& logger, const LoggerDataPtr& data) {
  const int status = result.first.value();
  // Other statuses are returned unchanged without querying the adapter.
  if (status != SUCCESS && status != IMPROVED && status != NO_CHANGE && status != NAN_INF_PROBLEM) return false;
  if (adapter.submitQuery(manager, nullptr, false)) return false;
  // The message has to be made before the assignment, as it names the status and convergence about
  // to be overwritten.
  logDebug(logger, data,
           qv::toolbox::text::classicFormat("The run was stopped: %1% [%2%] is reported as a stop") %
               result.first.toString() % result.second.toString());
  result = {USER_TERMINATED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  return true;
}

std::string finishedMessage(const SolveResult& result, int iterations, int resets) {
  return (qv::toolbox::text::classicFormat("Finished with %1% status [%2%], %3% iterations, reset count is %4%") %
          result.first.toString() % result.second.toString() % iterations % resets)
      .str();
}

// Regulators come before the frame, and steps already run by explicit calls are passed over.
// Nothing may escape from here: a destructor that throws during unwinding ends the program. The
// guard holds references to the adapter and the saved regulators, so both must outlive it.
FinishGuard::~FinishGuard() {
  try {
    regulators();
    frame();
  } catch (...) {
    // The exception that left the solve goes on; this one would only hide it.
  }
}

void FinishGuard::regulators() {
  if (regulatorsDone_) return;
  // The flag is set before the work, so a step that throws when called explicitly is not tried
  // again by the destructor.
  regulatorsDone_ = true;
  if (first_) first_();
  adapter_.removeConstraintsRegulators();
  // The saved regulators go on only after the current ones are removed; an empty saved vector
  // means removal alone.
  if (saved_.size() > 0) adapter_.applyConstraintsRegulators(saved_);
}

// Does not run regulators itself, so code that calls the steps explicitly must keep the order the
// destructor uses. The step counts as done even when the gradients are not framed.
void FinishGuard::frame() {
  if (frameDone_) return;
  frameDone_ = true;
  if (framed_) adapter_.restoreFrame(false);
}

}  // namespace solverframe

}  // namespace qx::opt

/*
 * Searches along one line for a step that lowers an objective enough under the Armijo, Goldstein,
 * Wolfe or strong Wolfe rule. search() recasts the problem as a forward line with step t >= 0,
 * picks a first trial, passes it to the routine of the chosen rule and maps the result back to x.
 * Those routines share startValues, startSlope, lineLimit and the iteration counter, so search()
 * or prepare() has to bind the line before they run. Approximate mode, startValues, Q and M carry
 * over between searches on the same objective and are cleared by reset().
 */
#include "opt/nlp/LineSearchImprove.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace qx::opt {

namespace {
// Both the constructor and registerOptions() build their option keys from this prefix, so a change
// here moves registration and lookup together.
const std::string kPrefix = "/Algorithms/LineSearch/";
// Stands for "no limit" when given as an interval end and for "no root" when secantRoot() returns
// it.
constexpr double F = kOptimizerInfinity;
// Shared tolerance for differences that count as rounding noise: reaching the line limit, a
// vanishing Goldstein denominator, and an objective that hardly moved between two searches.
constexpr double kZero = 2.220446049250313e-12;

using Status = EnumWrapper<LineSearchInterface::LineSearchStatusEnum>;
constexpr auto NO_CHANGE = LineSearchInterface::NO_CHANGE;
constexpr auto SUCCESS = LineSearchInterface::SUCCESS;
constexpr auto BOUNDARY = LineSearchInterface::BOUNDARY;
constexpr auto NAN_INF = LineSearchInterface::NAN_INF_BOUNDARY;
constexpr auto INVALID = LineSearchInterface::INVALID_PROBLEM;
constexpr auto MAXIMAL = LineSearchInterface::MAXIMAL_ITERATIONS_REACHED;

// Pads to at least ten columns so that successive trace rows line up; longer text is not cut.
std::string field(double x) {
  qv::toolbox::text::ClassicStringStream s;
  s << std::setw(10) << x;
  return s.str();
}
std::string field(const char* text) {
  qv::toolbox::text::ClassicStringStream s;
  s << std::setw(10) << text;
  return s.str();
}

// The ends may come in either order, and an infinite x, as secantRoot() can return, fails the test
// for a finite interval.
bool strictlyBetween(double x, double a, double b) { return std::min(a, b) < x && x < std::max(a, b); }
}  // namespace

LineSearchImprove::LineSearchImprove(std::shared_ptr<const OptionsList> options_, EnumWrapper<LineSearchRuleEnum> rule,
                                     bool evaluateFirstTrial_)
    : LineSearchInterface(std::move(options_), evaluateFirstTrial_), rule_(rule), line(nullptr) {
  logger = LoggerManager::getLogger(LoggingFacilityEnum::LineSearch);
  // Sampled once at construction, so a later change of the logging level does not switch the
  // traces of an existing object on or off.
  traceEnabled = logger && logger->isEnabled(LoggingLevelEnum::Trace, nullptr);
  // usesCurvature does more than select a rule: it decides whether history holds slopes or values,
  // whether a gradient is required, and whether the approximate mode can switch itself on in
  // search().
  switch (rule_.value()) {
    case ARMIJO:
    case GOLDSTEIN:
      usesCurvature = false;
      break;
    case WOLFE:
    case STRONG_WOLFE:
      usesCurvature = true;
      break;
    default:
      throw Exception(std::string("Unknown search rule: ") + rule_.toString());
  }
  // The two epsilons are stored per rule, so their keys contain the rule name, while the remaining
  // options are shared by the four rules.
  const std::string ruleName = kPrefix + rule_.toString();
  epsilonDecrease = options->getValue<double>(ruleName + "/epsilon_decrease");
  epsilonCurvature = options->getValue<double>(ruleName + "/epsilon_curvature");
  maximalIterations = options->getValue<int>(kPrefix + "maximal_iterations");
  scalingApproximateRule = options->getValue<double>(kPrefix + "scaling_approximate_rule");
  interpolationThreshold = options->getValue<double>(kPrefix + "polynomial_interpolation_threshold");
  interpolationEnabled = options->getValue<bool>(kPrefix + "polynomial_interpolation_enabled");
  interpolationInit = options->getValue<double>(kPrefix + "polynomial_interpolation_init");
}

LineSearchImprove::~LineSearchImprove() = default;

void LineSearchImprove::registerOptions(Registry& registry) {
  using Rule = LineSearchRuleEnum;
  // Casting the index to the enum relies on the rule values being contiguous from zero. Both
  // epsilons are registered for Armijo too, because the constructor reads both whatever the rule.
  for (size_t i = 0; i < EnumWrapper<Rule>::size(); ++i) {
    const std::string name = kPrefix + EnumWrapper<Rule>(static_cast<Rule>(i)).toString();
    // The ranges meet at 0.5, which keeps the decrease constant below the curvature constant.
    // Goldstein needs that order for its target line, halfway between the two, to lie inside the
    // accepted corridor.
    registry
        .registerOption<double>(name + "/epsilon_decrease", 0.0635654519882309,
                                std::make_shared<BoundedOptionValidator>(0.0, 0.5, true, true))
        ->setDescription("Parameter governing the 'sufficient decrease' condition");
    registry
        .registerOption<double>(name + "/epsilon_curvature", 0.879984093944516,
                                std::make_shared<BoundedOptionValidator>(0.5, 1.0, true, true))
        ->setDescription("Parameter governing the 'curvature' condition");
  }
  registry
      .registerOption<int>(kPrefix + "maximal_iterations", 30,
                           std::make_shared<BoundedOptionValidator>(0, 100000, false, false))
      ->setDescription(
          "Maximal iteration count allowed in improve searches.Must be large enough: in worst case we have to "
          "exhaust double precision with bisections.");
  registry
      .registerOption<double>(kPrefix + "scaling_approximate_rule", 1.1920928955078125e-07,
                              std::make_shared<BoundedOptionValidator>(0.0, 0.01, false, true))
      ->setDescription("Scaling (perturbation) parameter for approximate rules");
  registry
      .registerOption<double>(kPrefix + "polynomial_interpolation_threshold", 1.1920928955078126e-08,
                              std::make_shared<BoundedOptionValidator>(0.0, F, false, true))
      ->setDescription(
          "Polynomial interpolations are allowed only iff coordinate and objective deltas are larger then this "
          "number");
  registry.registerOption<bool>(kPrefix + "polynomial_interpolation_enabled", true)
      ->setDescription("Is it allowed to use polynomial interpolations?");
  registry
      .registerOption<double>(kPrefix + "polynomial_interpolation_init", 0.13043143844914,
                              std::make_shared<BoundedOptionValidator>(0.0, 1.0, true, false))
      ->setDescription(
          "On very first iteration we try polynomial guess based on the initial point and one obtained by "
          "multiplying this constant and the proposed crude estimate of the first step size.");
}

// Drops what was learned from earlier searches. search() calls it when the line is bound to a
// different objective, since M and the old starting values would otherwise describe another
// function.
void LineSearchImprove::reset() {
  approximateMode_ = false;
  startValues.clear();
  Q = 0;
  M = 0;
}

// The registered validator does not run here, so the caller has to keep c between 0 and 0.5. From
// 0.5 upwards the factor 2 * c - 1 in sufficientDecrease() is no longer negative.
void LineSearchImprove::setDecreaseConstant(double c) { epsilonDecrease = c; }

// ---------------------------------------------------------------------------------------
// Shared tests and procedures.

void LineSearchImprove::prepare(double startValue, double slope, LineSearchObjective& objective, double limit) {
  // Sets up just the state that the shared tests and steps read, without a full search. The line
  // is bound at 0 in the positive direction, so slope must already be the slope along increasing
  // x. Q, M and the approximate mode stay as they were.
  startValues.clear();
  startValues.push_front(startValue);
  startSlope = slope;
  line.bind(0.0, 1, &objective);
  lineLimit = limit;
  traceData = objective.loggerData();
}

// The first test asks for a value under the line f0 + c * x * startSlope. With f0 = 10, startSlope
// = -2, c = 0.1 and x = 1 the bound is 9.8. In approximate mode a slope of at most (0.2 - 1) * -2
// = 1.6 also passes, provided the value is no higher than f0 plus a small share of M. This lets a
// step through when rounding hides the real decrease.
bool LineSearchImprove::sufficientDecrease(double x, double value, double c, double slope) const {
  const double f0 = phi0();
  if (value <= f0 + c * x * startSlope) return true;
  return approximateMode_ && slope <= (2 * c - 1) * startSlope && value <= f0 + scalingApproximateRule * M;
}

// Guards against steps that are too short. For f0 = 10, startSlope = -2, c = 0.9 and x = 1,
// Goldstein wants a value of at least 8.2, Wolfe a slope of at least -1.8, and strong Wolfe a
// slope magnitude of at most 1.8. Armijo and Goldstein do not read the slope, which is why their
// searches can pass 0 for it.
bool LineSearchImprove::curvatureCondition(double x, double value, double c, double slope) const {
  switch (rule_.value()) {
    case ARMIJO:
      return true;
    case GOLDSTEIN:
      return value >= phi0() + c * x * startSlope;
    case WOLFE:
      return slope >= c * startSlope;
    case STRONG_WOLFE:
      return c * std::fabs(startSlope) >= std::fabs(slope);
    default:
      throw Exception(std::string("Unknown search rule: ") + rule_.toString());
  }
}

// Fitting a polynomial through nearly equal points divides by tiny differences. Both deltas must
// therefore exceed tau, scaled by the smaller magnitude plus one, which makes the test absolute
// near zero and relative for large numbers. When it fails, callers fall back to a fixed shrink or
// growth factor.
bool LineSearchImprove::interpolationAllowed(double x1, double y1, double x2, double y2) const {
  if (!interpolationEnabled) return false;
  const double tau = interpolationThreshold;
  if (std::fabs(x1 - x2) <= tau * (std::min(std::fabs(x1), std::fabs(x2)) + 1)) return false;
  if (std::fabs(y1 - y2) <= tau * (std::min(std::fabs(y1), std::fabs(y2)) + 1)) return false;
  return true;
}

// Moves a proposed step p to a sensible distance from the ends a and b, and returns false if
// projection onto the line prevents that. Callers then discard p, so p must not be used after a
// false result.
bool LineSearchImprove::guardStep(double a, double b, double& p) {
  // The position before projection decides between interpolation and extrapolation, because
  // projection could pull an outside point back between a and b.
  const double c = p;
  line.project(p);
  const double L = std::fabs(b - a);
  const double sB = std::fabs(b - p);
  const double sA = std::fabs(p - a);
  if ((b - c) * (c - a) >= 0) {
    // Inside the interval p has to stay g * L away from both ends, or the bracket would hardly
    // shrink. With a = 0, b = 10 and a guard of 0.1, p = 0.3 is moved to 1.
    const double g = interpolateGuarding;
    if (std::min(sB, sA) >= g * L) return true;
    p = sB >= sA ? a + g * (b - a) : b - g * (b - a);
    return g * L <= std::min(std::fabs(b - p), std::fabs(p - a));
  }
  // Outside the interval the distance to the farther end counts. It is raised to at least gx * L
  // so that expansion makes progress: with a = 0, b = 1 and gx = 1.5, p = 1.1 becomes 1.5. Further
  // down it is capped at lambda * L, so that a poor fit cannot throw the step far away.
  const double far = std::max(sB, sA);
  const double gx = extrapolateGuarding;
  if (far < gx * L) {
    p = sB >= sA ? b - gx * (b - a) : a + gx * (b - a);
    // Projection may shorten the step again, so the distance is measured once more before the step
    // is reported as usable.
    line.project(p);
    return gx * L <= std::max(std::fabs(b - p), std::fabs(p - a));
  }
  const double lambda = extrapolateLimit;
  if (far <= lambda * L) return true;
  p = sB >= sA ? b - lambda * (b - a) : a + lambda * (b - a);
  line.project(p);
  return lambda * L >= std::max(std::fabs(b - p), std::fabs(p - a));
}

// Finds where the straight line through the two points crosses zero. It starts from the point with
// the smaller |y|, so the correction is small and loses less to rounding. For (0, -2) and (1, 1)
// it starts at 1 and gives 1 - 1 * 1 / 3 = 0.667. Equal y values or a non-finite quotient yield F.
double LineSearchImprove::secantRoot(double x1, double y1, double x2, double y2) {
  if (y1 == y2) return F;
  const bool second = std::fabs(y2) <= std::fabs(y1);
  const double xa = second ? x2 : x1;
  const double ya = second ? y2 : y1;
  const double root = xa - (x2 - x1) * ya / (y2 - y1);
  return Numerics::isFinite(root) ? root : F;
}

// Keeps the points from which search() estimates the curvature at the end. One slope is enough
// next to the final slope, so the curvature rules hold just the newest (x, slope). The value rules
// need two older (x, value) pairs for a parabola, with the newest at the front.
void LineSearchImprove::recordHistory(double x, double y) {
  if (usesCurvature) {
    history.clear();
    history.emplace_front(x, y);
    return;
  }
  if (history.size() >= 2) history.pop_back();
  history.emplace_front(x, y);
}

LineSearchImprove::LinePoint LineSearchImprove::newPoint(double x) const {
  LinePoint p;
  p.x = x;
  // The mode is stored in the point, so points made before and after a change of approximateMode_
  // must not be mixed in one bracket. wolfeSearch() builds its points afresh on each call for that
  // reason.
  p.approximate = approximateMode_;
  return p;
}

// Fills the auxiliary function value - epsilonDecrease * x * startSlope and its slope. The
// auxiliary value is at most f0 exactly when the plain decrease test holds. For f0 = 10,
// startSlope = -2, epsilon 0.1, x = 1 and value 9.5 it is 9.7, below 10, so the point passes.
void LineSearchImprove::fillAux(LinePoint& p) const {
  p.auxValue = p.value - epsilonDecrease * p.x * startSlope;
  p.auxSlope = p.slope - epsilonDecrease * startSlope;
}

// r is the known point towards which the safe evaluation can retreat, so p.x may differ after the
// call. The auxiliary fields are computed afterwards because they depend on the final p.x. A false
// result still leaves p filled in, and the caller decides what the retreat means.
bool LineSearchImprove::evaluateBoth(LinePoint& p, const LinePoint& r) {
  const bool ok = line.safeValueAndDerivative(p.x, p.value, p.slope, r.x, r.value, r.slope);
  fillAux(p);
  p.valueKnown = p.slopeKnown = true;
  return ok;
}

bool LineSearchImprove::evaluateValue(LinePoint& p, const LinePoint& r) {
  const bool ok = line.safeValue(p.x, p.value, r.x, r.value);
  p.auxValue = p.value - epsilonDecrease * p.x * startSlope;
  p.valueKnown = true;
  return ok;
}

// A retreat here can move p.x while an earlier value stays marked as known. A caller that already
// holds a value has to handle that, as bracket() does.
bool LineSearchImprove::evaluateSlope(LinePoint& p, const LinePoint& r) {
  const bool ok = line.safeDerivative(p.x, p.slope, r.x, r.slope);
  p.auxSlope = p.slope - epsilonDecrease * startSlope;
  p.slopeKnown = true;
  return ok;
}

// Needs both value and slope of p, since the Wolfe tests and the approximate decrease test read
// the slope.
bool LineSearchImprove::accepted(const LinePoint& p) const {
  return sufficientDecrease(p.x, p.value, epsilonDecrease, p.slope) &&
         curvatureCondition(p.x, p.value, epsilonCurvature, p.slope);
}

// Decides which end of a bracket a point with negative working slope may replace: a low one can
// become the left end, while a high one must have a minimum between it and the left end. The slack
// proportional to M keeps rounding noise from calling a flat point high.
bool LineSearchImprove::low(const LinePoint& p) const {
  return p.workingValue() <= phi0() + scalingApproximateRule * M;
}

void LineSearchImprove::trace(const std::string& text) const {
  if (traceEnabled) logger->trace(text, traceData);
}

void LineSearchImprove::trace(const char* text) const {
  if (traceEnabled) logger->trace(text, traceData);
}

void LineSearchImprove::traceArmijo(double x, double value, const char* tag) const {
  // Checked here as well as in trace(), so that no text is formatted when tracing is off.
  if (!traceEnabled) return;
  trace((qv::toolbox::text::classicFormat("Armijo:  %1%  %2%  %3%") % field(x) % field(value) % field(tag)).str());
}

void LineSearchImprove::traceGoldstein(double x, double value, double h, const char* tag) const {
  if (!traceEnabled) return;
  trace((qv::toolbox::text::classicFormat("Goldstein:  %1%  %2%  %3%  %4%") % field(x) % field(value) % field(h) %
         field(tag))
            .str());
}

void LineSearchImprove::traceWolfe(const LinePoint& p, const char* tag) const {
  if (!traceEnabled) return;
  // A point without data gives nothing to print in the table, so it is reported as a warning
  // instead, and only if that level is enabled.
  if (!p.valueKnown && !p.slopeKnown) {
    if (logger->isEnabled(LoggingLevelEnum::Warn, traceData))
      logger->write(LoggingLevelEnum::Warn,
                    (qv::toolbox::text::classicFormat("Wolfe: WARNING: no data at %1%") % p.x).str());
    return;
  }
  const std::string na = "N/A";
  trace((qv::toolbox::text::classicFormat("Wolfe:  %1%  %2%  %3%  %4%  %5% %6% (%7%)") % field(p.x) %
         (p.valueKnown ? field(p.value) : na) % (p.slopeKnown ? field(p.slope) : na) %
         (p.valueKnown ? field(p.auxValue) : na) % (p.slopeKnown ? field(p.auxSlope) : na) % field(tag) %
         (approximateMode_ ? "PHI" : "PSI"))
            .str());
}

// ---------------------------------------------------------------------------------------
// The driver.

Status LineSearchImprove::search(double& x, double& value, double& slope, LineSearchObjective& objective,
                                 bool trySuggestedStep) {
  traceData = objective.loggerData();
  hasGradient = objective.hasDerivative();
  // The Wolfe rules compare slopes, so without a derivative the search stops here, leaving x,
  // value and slope as the caller passed them.
  if (!hasGradient && usesCurvature) {
    trace("Invalid problem, it MUST have gradient");
    return INVALID;
  }
  iterations = 0;
  initialTrialDone = false;
  resultSlopeValid = false;
  firstTrialEvaluated = false;
  curvatureValid = false;
  const double x0 = x;
  const double f0 = value;
  double u = 0;
  double workSlope = slope;
  // The starting slope is read back from workSlope after this call, and u, the derivative
  // uncertainty found here, later loosens the constants of Armijo and Goldstein.
  const double x1 = initialTrialPoint(x0, f0, workSlope, u, objective);
  initialTrialDone = true;
  startSlope = workSlope;
  // The hint serves one search. It is cleared before the early returns below, so a search that
  // ends there uses it up too.
  const bool hintGiven = curvatureHintGiven;
  curvatureHintGiven = false;
  history.clear();
  if (x1 == x0 || x1 == 0) {
    trace("Cannot improve because of boundary");
    return NO_CHANGE;
  }
  if (hasGradient && startSlope == 0) {
    trace("Cannot improve because of vanishing gradient");
    return NO_CHANGE;
  }
  double t = x1 - x0;
  int s = 1;
  // Mirrors the line so that the rules can assume t >= 0. With x0 = 5, x1 = 3 and slope 4, this
  // gives t = 2, s = -1 and startSlope = -4. The final x0 + s * t leads back to 3.
  if (t < 0) {
    t = -t;
    startSlope = -startSlope;
    s = -1;
  }
  const double dphi0 = startSlope;
  // Must come before the new starting value is pushed and before the line is rebound; otherwise
  // the change of objective would go unnoticed or the fresh value would be erased.
  if (line.boundObjective() != &objective) reset();
  line.bind(x0, s, &objective);

  // At most five starting values are kept, with the one for the current search at the front.
  if (startValues.size() >= 5) startValues.pop_back();
  startValues.push_front(f0);
  // M is a weighted mean of |f0| over past searches in which older weights fade by 0.7. Starting
  // values 10 and then 4 give Q = 1.7 and M = 10 + (4 - 10) / 1.7, about 6.47. After reset() the
  // first update gives Q = 1 and M = |f0|.
  Q = 0.7 * Q + 1;
  M = M + (std::fabs(f0) - M) / Q;
  // Once the objective changes by less than a thousandth of its typical size, the exact decrease
  // test is close to the noise. With M = 1000 a change of 0.5 is enough to switch. The mode then
  // stays on until reset().
  if (!approximateMode_ && usesCurvature && startValues.size() >= 2)
    approximateMode_ = 0.001 * M > std::fabs(f0 - startValues[1]);

  bool testNow = false;
  if (objective.hasSuggestedStep()) {
    double p = objective.suggestedStep();
    if (p > 0) {
      // A suggested step that had to be projected is no longer the one the caller proposed, so it
      // is not tested for immediate acceptance.
      const bool inside = line.project(p);
      t = p;
      testNow = inside && trySuggestedStep;
    } else {
      testNow = trySuggestedStep;
    }
  }
  // Projecting an infinite step yields the farthest coordinate the line allows. minimalStep is
  // capped by it, so the two clamps further down cannot contradict each other.
  lineLimit = F;
  line.project(lineLimit);
  const double minimalStep = std::min(lineLimit, objective.minimalStep());
  if (traceEnabled)
    trace((qv::toolbox::text::classicFormat("Initial step size %1%, limits on line coordinate: %2% %3%") % t %
           minimalStep % lineLimit)
              .str());
  // The starting point is the first history entry, with the kind of number that recordHistory()
  // stores for this rule.
  history.emplace_front(0.0, usesCurvature ? dphi0 : f0);

  double trialValue = 0;
  double trialSlope = 0;
  bool retreated = false;
  if (evaluateFirstTrial) {
    bool ok;
    if (hasGradient && line.hasAnalyticDerivative()) {
      ok = line.safeValueAndDerivative(t, trialValue, trialSlope, 0.0, f0, dphi0);
    } else {
      ok = line.safeValue(t, trialValue, 0.0, f0);
      // The numerical slope is also the trial's slope in the search frame, so that a rule
      // that reads it sees a measured slope rather than none.
      trialSlope = Numerics::estimateDerivative(t, trialValue, line,
                                                std::max(1.1920928955078125e-06, std::fabs(line.differenceStep())),
                                                line.minimalDifferenceStep(t));
    }
    firstTrialValue = trialValue;
    // Multiplying by s turns the slope on the mirrored line back into a slope with respect to x.
    firstTrialSlope = s * trialSlope;
    firstTrialEvaluated = true;
    // The evaluation had to shorten the step. If it fell back to the start, no usable step exists;
    // otherwise the search goes on but is told not to expand past this point.
    if (!ok) {
      if (t == 0) {
        startSlope = s * dphi0;
        return NAN_INF;
      }
      retreated = true;
    }
  }
  t = std::max(t, minimalStep);
  t = std::min(t, lineLimit);
  // Saved because wolfeSearch() overwrites its arguments, and a second attempt has to begin from
  // the same trial as the first.
  const double t13 = t, value13 = trialValue, slope13 = trialSlope;
  const bool retreated13 = retreated;

  Status status;
  switch (rule_.value()) {
    case ARMIJO:
      status = armijoSearch(t, trialValue, u, testNow, retreated, minimalStep);
      break;
    case GOLDSTEIN:
      status = goldsteinSearch(t, trialValue, u, testNow, retreated, minimalStep);
      break;
    case WOLFE:
    case STRONG_WOLFE:
      status = wolfeSearch(t, trialValue, trialSlope, testNow, retreated);
      // Running out of iterations under the normal rules is often a matter of precision near a
      // minimum, so the search is repeated once in approximate mode with a fresh iteration budget.
      // The mode also stays on for later searches.
      if (status == MAXIMAL && !approximateMode_) {
        trace("*** LINE SEARCH FAILED WITH NORMAL WOLFE RULES ***");
        trace("*** ENFORCING USAGE OF APPROXIMATE WOLFE RULES ***");
        approximateMode_ = true;
        iterations = 0;
        t = t13;
        trialValue = value13;
        trialSlope = slope13;
        retreated = retreated13;
        status = wolfeSearch(t, trialValue, trialSlope, testNow, retreated);
      }
      break;
    default:
      throw Exception(std::string("Unknown line search rule ") + rule_.toString());
  }

  // startSlope goes back to the orientation of x now that the rules no longer need the mirrored
  // one.
  startSlope = s * dphi0;
  bool moved = true;
  if (status == NO_CHANGE) {
    moved = false;
  } else if (!usesCurvature && status == SUCCESS && trialValue >= f0) {
    // The value rules can end with success at a step that does not lower the objective, for
    // example when a bracket collapses. Such a step is not passed on, and x, value and slope stay
    // untouched.
    status = NO_CHANGE;
    moved = false;
  } else if (usesCurvature && approximateMode_ && status == MAXIMAL) {
    // When even the approximate rules exhausted the iterations there is nothing left to loosen, so
    // the point is not taken.
    status = NO_CHANGE;
    moved = false;
  }
  if (moved) {
    x = x0 + s * t;
    value = trialValue;
    if (hasGradient) {
      // Armijo and Goldstein work on values alone, so the derivative at the final step has to be
      // computed here, while the Wolfe searches already return it.
      const double g = usesCurvature ? trialSlope : line.derivative(t);
      slope = s * g;
      resultSlope = slope;
      resultSlopeValid = true;
    }
  }

  // k estimates the coefficient of the squared term, that is, half the second derivative. The
  // initial -1 marks it as unavailable, since only positive values are declared valid below.
  double k = -1;
  if (status == NO_CHANGE && hintGiven) {
    k = curvatureHint;
  } else if (usesCurvature) {
    const auto [xh, yh] = history.front();
    // Half the slope difference over the step difference. For 3 * t^2 the slopes at 1 and 2 are 6
    // and 12, which gives 3.
    if (t != xh) k = (trialSlope - yh) * 0.5 / (t - xh);
  } else if (history.size() >= 2) {
    const auto [xa, ya] = history[0];
    const auto [xb, yb] = history[1];
    // Leading coefficient of the parabola through the two history points and the final one. For
    // t^2 with points 1 and 2 and final step 3 it is (1 - 8 + 9) / 2 = 1. The three steps must
    // differ, or the formula divides by zero.
    if (xa != xb && t != xa && t != xb)
      k = (ya - (xa - t) / (xb - t) * yb + (xa - xb) / (xb - t) * trialValue) / ((xa - xb) * (xa - t));
  } else if (history.size() == 1 && t != history[0].first) {
    k = (trialSlope - dphi0) * 0.5 / t;
  }
  curvature = k;
  curvatureValid = k > 0;

  // Reaching the end of the line replaces whatever status the rule gave, so BOUNDARY can also
  // accompany an accepted step. For a limit of 1 the tolerance is about 4.4e-12. The second
  // condition leaves out a line of practically zero length.
  if (std::fabs(t - lineLimit) <= kZero * (std::min(std::fabs(lineLimit), std::fabs(t)) + 1) &&
      std::fabs(lineLimit) > kZero)
    status = BOUNDARY;
  if (traceEnabled)
    trace((qv::toolbox::text::classicFormat("Finished at alpha %1% with %2% status") % t % status.toString()).str());
  return status;
}

// ---------------------------------------------------------------------------------------
// Armijo and Goldstein.

Status LineSearchImprove::armijoSearch(double& t, double& value, double u, bool testNow, bool retreated,
                                       double minimalStep) {
  const double f0 = phi0();
  const double g0 = startSlope;
  traceArmijo(0, f0, "init");
  if (!evaluateFirstTrial && !line.safeValue(t, value, 0.0, f0)) return NAN_INF;
  // A large uncertainty u means that the slope is unreliable, so less decrease is demanded. For u
  // = 19 the constant is at most 0.05.
  const double c = std::min(1 / (u + 1), epsilonDecrease);
  if (epsilonDecrease > c)
    logWarning(
        logger, traceData,
        qv::toolbox::text::classicFormat("Too large derivative uncertainty, decrease constant diminished to %1%") % c);
  if (testNow) {
    if (sufficientDecrease(t, value, c, 0)) return SUCCESS;
    recordHistory(t, value);
  }
  bool enlarged = false;
  // Looks once for a better step, possibly a longer one: the minimum of the parabola through f0,
  // its slope and the trial, or a fixed enlargement if no fit is possible. After a retreat this is
  // skipped, because longer steps have already failed.
  if (!retreated) {
    double candidate = 0;
    bool have = interpolationAllowed(0, f0, t, value) &&
                Numerics::quadraticInterpolationMinimum(&candidate, 0, f0, g0, t, value, 0, lineLimit);
    if (!have) {
      candidate = t * thetaExtrapolate;
      line.project(candidate);
      have = candidate != 0 && candidate != t;
    }
    if (have) {
      double cv = 0;
      line.safeValue(candidate, cv, t, value);
      // The candidate replaces the trial if it lies below the starting value. The old trial goes
      // into history for the curvature estimate.
      if (cv < f0) {
        traceArmijo(t, value, "guess");
        recordHistory(t, value);
        t = candidate;
        value = cv;
        traceArmijo(t, value, "quad");
        enlarged = true;
      }
    }
  }
  if (!enlarged) traceArmijo(t, value, "guess");
  // If the trial was already tested above and no candidate replaced it, testing and recording it
  // again would only put a duplicate into history.
  if (enlarged || !testNow) {
    if (sufficientDecrease(t, value, c, 0)) return SUCCESS;
    recordHistory(t, value);
  }
  double r = 0;
  {
    double q = 0;
    if (interpolationAllowed(0, f0, t, value) &&
        Numerics::quadraticInterpolationMinimum(&q, 0, f0, g0, t, value, 0, t) && guardStep(0, t, q))
      r = q;
    else
      r = t * thetaInterpolate;
  }
  // The shrunken step can no longer be told apart from 0 or from t, so further backtracking would
  // not move.
  if (r == 0 || r == t) {
    t = 0;
    value = f0;
    return NO_CHANGE;
  }
  double fr = 0;
  if (!line.safeValue(r, fr, 0.0, f0)) {
    t = r;
    value = fr;
    return NAN_INF;
  }
  traceArmijo(r, fr, "backtrack");
  // The option allows zero iterations, so the limit is checked before the loop as well. t and
  // value then still describe the trial before this backtrack.
  if (iterations >= maximalIterations) return MAXIMAL;
  for (;;) {
    // Steps at or below the minimum are given up before the decrease test, even if they would pass
    // it.
    if (minimalStep >= r) {
      t = 0;
      value = f0;
      return NO_CHANGE;
    }
    if (sufficientDecrease(r, fr, c, 0)) {
      t = r;
      value = fr;
      return SUCCESS;
    }
    recordHistory(r, fr);
    double next = 0;
    bool have = false;
    if (interpolationAllowed(0, f0, r, fr)) {
      // With an exact slope, a cubic uses the start value, the start slope and the last two
      // trials. With an uncertain slope the fit relies on the three values alone.
      have = u == 0 ? Numerics::cubicInterpolationMinimum(&next, 0, f0, g0, r, fr, t, value, 0, r)
                    : Numerics::threePointInterpolationMinimum(&next, 0, f0, r, fr, t, value, 0, r);
      have = have && guardStep(0, r, next);
    }
    if (!have) next = r * thetaInterpolate;
    if (next == 0 || next == r) {
      t = 0;
      value = f0;
      return NO_CHANGE;
    }
    // The current point becomes the previous one before r is replaced, so the next fit uses the
    // two newest trials.
    t = r;
    value = fr;
    r = next;
    if (!line.safeValue(r, fr, 0.0, f0)) {
      t = r;
      value = fr;
      return NAN_INF;
    }
    traceArmijo(r, fr, "backtrack");
    if (++iterations >= maximalIterations) return MAXIMAL;
  }
}

// Looks for a root of h, the gap between the objective and a target line of slope sigma * g0 that
// runs inside the corridor allowed by Goldstein. Negative h means the step can grow, positive h
// that it is too long. The first half of the method finds two steps with opposite signs, and
// goldsteinSecant() then shrinks that bracket.
Status LineSearchImprove::goldsteinSearch(double& t, double& value, double u, bool testNow, bool retreated,
                                          double minimalStep) {
  const double f0 = phi0();
  const double g0 = startSlope;
  // With epsilons 0.1 and 0.9 and no uncertainty, sigma is 0.5. For f0 = 10, g0 = -2 and x = 1 the
  // target is 9, so a value of 9.6 gives h = 0.6 and a value of 8.5 gives h = -0.5.
  const double sigma = std::min(1 / (u + 1), (epsilonDecrease + epsilonCurvature) / 2);
  const double hg0 = (1 - sigma) * g0;
  auto h = [&](double x, double v) { return v - f0 - sigma * x * g0; };
  traceGoldstein(0, f0, 0, "init");
  double c = epsilonDecrease;
  if (epsilonDecrease >= sigma) {
    logWarning(
        logger, traceData,
        qv::toolbox::text::classicFormat("Too small Goldstein parameter %1%, decrease constant diminished") % sigma);
    // Keeps the decrease constant below sigma, so that a point on the target line still satisfies
    // the decrease test.
    c = sigma / 2;
  }
  const bool exact = u == 0;
  auto acceptedAt = [&](double x, double v) {
    return sufficientDecrease(x, v, c, 0) && curvatureCondition(x, v, epsilonCurvature, 0);
  };
  if (!evaluateFirstTrial && !line.safeValue(t, value, 0.0, f0)) {
    if (t == 0) return NAN_INF;
    retreated = true;
  }
  if (testNow && acceptedAt(t, value)) return SUCCESS;

  double xa = 0, ha = 0, xb = 0, hb = 0;
  bool secant = false;
  bool quadOk = false;
  double q = 0;
  if (interpolationAllowed(0, f0, t, value) &&
      Numerics::quadraticInterpolationMinimum(&q, 0, f0, g0, t, value, 0, retreated ? t : lineLimit)) {
    double fq = 0;
    if (!line.safeValue(q, fq, t, value)) retreated = true;
    if (fq < f0) {
      const double ht = h(t, value);
      const double hq = h(q, fq);
      traceGoldstein(t, value, ht, "guess");
      recordHistory(t, value);
      // A zero of h lies on the target line, between the two Goldstein bounds, so it needs no
      // separate acceptance test.
      if (ht == 0) return SUCCESS;
      if (hq == 0) {
        t = q;
        value = fq;
        return SUCCESS;
      }
      // Opposite signs already bracket a root, so the expansion or contraction phase can be
      // skipped. The ends are stored with the smaller step in xa.
      if ((ht < 0) != (hq < 0)) {
        secant = true;
        if (t < q) {
          xa = t, ha = ht, xb = q, hb = hq;
        } else {
          xa = q, ha = hq, xb = t, hb = ht;
        }
      } else {
        t = q;
        value = fq;
        quadOk = true;
      }
    }
  }
  if (!secant) {
    double v = h(t, value);
    traceGoldstein(t, value, v, quadOk ? "quad" : "guess");
    if (quadOk && acceptedAt(t, value)) return SUCCESS;
    recordHistory(t, value);
    if (v == 0) return SUCCESS;
    // The sign at the first trial fixes the direction for the whole bracketing phase: grow while h
    // is negative, shrink towards 0 while it is positive.
    const bool expanding = v < 0;
    bool haveLeft = expanding, haveRight = !expanding;
    double xl = t, hl = v, xr = t, hr = v;
    const double best = std::min(f0, value);

    const double E = hg0 * t;
    double r = 0;
    bool haveR = false;
    // h starts at 0 with slope hg0, so a parabola through the trial has its other root at -t * E /
    // (v - E). For hg0 = -1, t = 1 and v = 1, E is -1 and the root is 0.5. The check avoids
    // dividing by a difference that is only rounding.
    if (std::fabs(v - E) > kZero * (std::min(std::fabs(E), std::fabs(v)) + 1)) {
      r = -t * E / (v - E);
      if (!(r < 0 || (retreated && r > t)) && interpolationAllowed(0, 0, t, v) && guardStep(0, t, r)) haveR = true;
    }
    if (!haveR) {
      if (expanding) {
        // Growth is needed, but an earlier evaluation had to retreat, so there is no usable ground
        // beyond this step.
        if (retreated) return NAN_INF;
        r = t * thetaExtrapolate;
        line.project(r);
        if (r == 0 || r == t) return BOUNDARY;
      } else {
        r = t * thetaInterpolate;
        if (r == 0 || r == t) {
          t = 0;
          value = f0;
          return NO_CHANGE;
        }
      }
    }
    double fr = 0;
    {
      // A failed evaluation retreats towards the last good step when expanding and towards the
      // start when contracting.
      const double ax = expanding ? t : 0.0;
      const double av = expanding ? value : f0;
      if (!line.safeValue(r, fr, ax, av)) {
        if (r == ax) {
          t = ax;
          value = av;
          return NAN_INF;
        }
        retreated = true;
      }
    }
    if (quadOk && fr <= best && acceptedAt(r, fr)) {
      t = r;
      value = fr;
      return SUCCESS;
    }
    recordHistory(r, fr);
    double hrr = h(r, fr);
    if (hrr == 0) {
      t = r;
      value = fr;
      return SUCCESS;
    }
    traceGoldstein(r, fr, hrr, "new");

    for (;;) {
      // Keeps the longest step with negative h and the shortest one with non-negative h, which
      // gives the tightest bracket seen so far. The loop ends as soon as both signs are present.
      if (hrr < 0) {
        if (!haveLeft || xl < r) haveLeft = true, xl = r, hl = hrr;
      } else if (!haveRight || xr > r) {
        haveRight = true, xr = r, hr = hrr;
      }
      if (haveLeft && haveRight && (hl < 0) != (hr < 0)) {
        secant = true;
        if (xl < xr) {
          xa = xl, ha = hl, xb = xr, hb = hr;
        } else {
          xa = xr, ha = hr, xb = xl, hb = hl;
        }
        break;
      }
      // Orders the two points so that t is the one farther along in the search direction: the
      // longer step when expanding, the shorter when contracting. Value and h have to be swapped
      // along with it.
      if ((t - r) * v > 0) {
        std::swap(t, r);
        std::swap(value, fr);
        std::swap(v, hrr);
      }
      const double sIn = expanding ? r : t;
      const double hIn = expanding ? hrr : v;
      double X = 0;
      bool haveX = false;
      if (interpolationEnabled && std::fabs(sIn) > interpolationThreshold && std::fabs(hIn) > interpolationThreshold) {
        // Dividing h by the step removes its known root at 0, leaving a lower-degree curve whose
        // root is the wanted crossing.
        const double W = v / t;
        const double N = hrr / r;
        bool found = false;
        bool fallback = false;
        if (exact) {
          // With an exact slope, h(x) / x is modelled as hg0 + b * x + d * x^2 through both
          // points, and D is the discriminant of that quadratic up to a positive factor. A
          // negative D means the model has no crossing, and the fixed factor is used instead.
          const double p = (W - hg0) / t;
          const double qq = (N - hg0) / r;
          const double Z = p * r - qq * t;
          const double a2 = 2 * (qq - p);
          const double D = Z * Z - 2 * a2 * hg0 * (r - t);
          if (D < 0) {
            fallback = true;
          } else {
            const double roots[2] = {-Z / a2 - std::sqrt(D) / a2, -Z / a2 + std::sqrt(D) / a2};
            for (double root : roots)
              if (!found && root > 0 && root <= lineLimit) X = root, found = true;
          }
        }
        if (!fallback && !found && N != W) {
          // Root of the straight line through (t, W) and (r, N), used when the slope is uncertain
          // or no quadratic root was in range.
          X = (N * t - r * W) / (N - W);
          found = X > 0 && X <= lineLimit;
        }
        // The new step must lie beyond t as seen from r, or it would land in a region already
        // known to have the same sign.
        haveX = !fallback && found && (t - r) * (X - t) > 0 && guardStep(t, r, X) && X > 0;
      }
      if (!haveX) {
        if (expanding) {
          if (retreated) return NAN_INF;
          X = r + (t - r) * thetaExtrapolate;
          line.project(X);
          if (X == r || X == t) return BOUNDARY;
        } else {
          X = t * thetaInterpolate;
          if (X == 0 || X == t) {
            t = 0;
            value = f0;
            return NO_CHANGE;
          }
        }
      }
      if (minimalStep >= X) return NO_CHANGE;
      r = X;
      const double ax = expanding ? t : 0.0;
      const double av = expanding ? value : f0;
      if (!line.safeValue(r, fr, ax, av)) {
        if (!expanding || r == ax) {
          t = r;
          value = fr;
          return NAN_INF;
        }
        retreated = true;
      }
      if (quadOk && fr <= best && acceptedAt(r, fr)) {
        t = r;
        value = fr;
        return SUCCESS;
      }
      recordHistory(r, fr);
      hrr = h(r, fr);
      if (hrr == 0) {
        t = r;
        value = fr;
        return SUCCESS;
      }
      traceGoldstein(r, fr, hrr, "bracketing");
      if (iterations++ >= maximalIterations) return MAXIMAL;
    }
  }
  while (xa != xb) {
    // Codes 0, 2 and 4 leave objective values in ha and hb, so they can be assigned directly. Code
    // 1 leaves h values, which is why the iteration limit branch adds the target line back.
    switch (goldsteinSecant(xa, ha, xb, hb, sigma, c)) {
      case 0:
        t = xa;
        value = ha;
        return SUCCESS;
      case 4:
        t = xa;
        value = ha;
        return NAN_INF;
      case 2:
        if (hb < ha) {
          t = xb;
          value = hb;
        } else {
          t = xa;
          value = ha;
        }
        return SUCCESS;
      default:
        if (iterations++ >= maximalIterations) {
          t = xa;
          value = ha + f0 + xa * sigma * g0;
          return MAXIMAL;
        }
    }
  }
  t = (xa + xb) / 2;
  value = (ha + hb) / 2 + f0 + t * sigma * g0;
  return SUCCESS;
}

// Shrinks the bracket by secant steps. Returns 0 for an accepted point stored in xa and ha, 1 when
// the width fell below two thirds of the original, 2 when no further shrinking is possible and 4
// when an evaluation failed.
int LineSearchImprove::goldsteinSecant(double& xa, double& ha, double& xb, double& hb, double sigma, double c) {
  const double f0 = phi0();
  const double g0 = startSlope;
  auto h = [&](double x, double v) { return v - f0 - sigma * x * g0; };
  auto phi = [&](double x, double hv) { return hv + f0 + sigma * x * g0; };
  auto acceptedAt = [&](double x, double v) {
    return sufficientDecrease(x, v, c, 0) && curvatureCondition(x, v, epsilonCurvature, 0);
  };
  // Converts both ends from h back to objective values before leaving; a return that skipped this
  // would make the caller read the wrong quantity.
  auto ends = [&](int code) {
    ha = phi(xa, ha);
    hb = phi(xb, hb);
    return code;
  };
  const double W0 = std::fabs(xb - xa);
  double e = secantRoot(xa, ha, xb, hb);
  if (e == xa) return ends(2);
  while (e != xb) {
    double fe = 0;
    if (!line.safeValue2(e, fe, xa, phi(xa, ha), xb, phi(xb, hb))) return ends(4);
    if (acceptedAt(e, fe)) {
      xa = e;
      ha = fe;
      return 0;
    }
    recordHistory(e, fe);
    const double he = h(e, fe);
    traceGoldstein(e, fe, he, "secant");
    // Equal signs at e and the right end mean that the root lies to the left of e, so e takes over
    // the right side. The second secant then uses e and the end it replaces, which show how h
    // bends near the root.
    const bool replaceRight = he * hb > 0;
    const double G = replaceRight ? secantRoot(e, he, xb, hb) : secantRoot(xa, ha, e, he);
    bool evaluated = false;
    double hG = 0;
    double g = G;
    if (strictlyBetween(G, xa, xb)) {
      double fG = 0;
      if (!line.safeValue2(g, fG, xa, phi(xa, ha), xb, phi(xb, hb))) return ends(4);
      if (acceptedAt(g, fG)) {
        xa = g;
        ha = fG;
        return 0;
      }
      recordHistory(g, fG);
      hG = h(g, fG);
      traceGoldstein(g, fG, hG, "secant2");
      evaluated = true;
    }
    if (replaceRight) {
      xb = e, hb = he;
      if (evaluated) {
        if (hG * ha > 0)
          xa = g, ha = hG;
        else
          xb = g, hb = hG;
      }
    } else {
      xa = e, ha = he;
      if (evaluated) {
        if (hG * hb > 0)
          xb = g, hb = hG;
        else
          xa = g, ha = hG;
      }
    }
    // Keep the bracket ordered by step whatever end the second point replaced.
    if (xa > xb) std::swap(xa, xb), std::swap(ha, hb);
    // If the secant steps did not shrink the bracket enough, the next pass starts from a point at
    // a fixed fraction of it, since plain secants can creep along from one side.
    e = xa + (xb - xa) * thetaInterpolate;
    if (e == xa || e == xb) return ends(2);
    if (std::fabs(xb - xa) < (2.0 / 3.0) * W0) return 1;
  }
  return ends(2);
}

// ---------------------------------------------------------------------------------------
// Wolfe and strong Wolfe.

Status LineSearchImprove::wolfeSearch(double& t, double& value, double& slope, bool testNow, bool retreated) {
  const double f0 = phi0();
  const double g0 = startSlope;
  bool known = evaluateFirstTrial;
  if (testNow) {
    if (!evaluateFirstTrial && !line.safeValueAndDerivative(t, value, slope, 0.0, f0, g0)) retreated = true;
    if (t == 0) return NAN_INF;
    if (sufficientDecrease(t, value, epsilonDecrease, slope) && curvatureCondition(t, value, epsilonCurvature, slope))
      return SUCCESS;
    known = true;
  }
  LinePoint a = newPoint(0.0);
  a.value = a.auxValue = f0;
  a.slope = g0;
  // Slope of the auxiliary function at 0. The auxiliary value there is f0 itself, because the
  // subtracted term vanishes.
  a.auxSlope = (1 - epsilonDecrease) * g0;
  a.valueKnown = a.slopeKnown = true;
  traceWolfe(a, "init");

  double change = 1;
  // Relative change since the previous search. A practically unchanged objective gives a fit
  // nothing to work with, so interpolation is skipped; the first search counts as changed.
  if (startValues.size() > 1 && f0 != 0) change = std::fabs((f0 - startValues[1]) / f0);
  bool interpolated = change > kZero;
  bool valueKnown = known;
  bool slopeKnown = known;
  if (interpolated) {
    double candidate = 0;
    bool found = false;
    if (evaluateFirstTrial) {
      found = Numerics::hermiteInterpolationMinimum(&candidate, 0, f0, g0, t, value, slope, 0, retreated ? t : F, true);
      if (found) line.project(candidate);
    } else {
      // With no data at the trial yet, a cheap value at a fraction of it is enough for a parabola.
      // With the default factor and t = 1 the probe is at about 0.13.
      double w = t * interpolationInit;
      if (retreated) w = std::min(t, w);
      double fw = 0;
      if (!line.safeValue(w, fw, 0.0, f0)) {
        if (w == 0) {
          t = 0;
          value = f0;
          slope = g0;
          return NAN_INF;
        }
        retreated = true;
        if (w != t) {
          t = w;
          value = fw;
          valueKnown = true;
          slopeKnown = false;
        }
      } else if (w != t) {
        valueKnown = false;
      }
      if (fw < f0 && Numerics::quadraticInterpolationMinimum(&candidate, 0, f0, g0, w, fw, 0, retreated ? w : F)) {
        line.project(candidate);
        found = true;
      }
    }
    interpolated = found;
    if (found) {
      // Value and slope belong to the old step, so they are forgotten when the step moves and kept
      // when it does not.
      if (candidate != t) {
        t = candidate;
        valueKnown = slopeKnown = false;
      }
      if (traceEnabled)
        trace((qv::toolbox::text::classicFormat("QUAD OK, corrected step length %1%") % candidate).str());
    }
  }
  LinePoint c = newPoint(t);
  if (slopeKnown) {
    c.slope = slope;
    c.auxSlope = slope - epsilonDecrease * g0;
    c.slopeKnown = true;
  }
  if (valueKnown) {
    c.value = value;
    c.auxValue = value - epsilonDecrease * t * g0;
    c.valueKnown = true;
    traceWolfe(c, interpolated ? "quad" : "guess");
  }
  trace("START finding opposite slope pair");
  LinePoint out = newPoint(t);
  const int phase = bracket(a, c, out, interpolated, retreated);
  if (traceEnabled)
    trace((qv::toolbox::text::classicFormat("DONE  finding opposite slope pair, status %1%") %
           (phase == SUCCESS || phase == kPairFound ? "ok" : "MISSED!"))
              .str());
  Status status = SUCCESS;
  if (phase == kPairFound) {
    switch (secantSquared(a, c, out)) {
      case 0:
        status = SUCCESS;
        break;
      case 2:
        status = MAXIMAL;
        // Neither end was accepted. In approximate mode the end with the flatter working slope is
        // taken, as it is closer to a minimum.
        if (approximateMode_) out = c.valueKnown && std::fabs(c.workingSlope()) < std::fabs(a.workingSlope()) ? c : a;
        break;
      case 3:
        status = MAXIMAL;
        break;
      default:
        status = NAN_INF;
        out = a;
        break;
    }
  } else if (phase == MAXIMAL) {
    status = MAXIMAL;
    // A point whose compared quantity is not known is not preferred.
    if (approximateMode_)
      out = c.slopeKnown && std::fabs(c.slope) <= std::fabs(a.slope) ? c : a;
    else
      out = c.valueKnown && c.value <= a.value ? c : a;
  } else if (phase == NAN_INF) {
    status = NAN_INF;
    out = a;
  } else {
    // What is left are plain status values from bracket(), which has already filled out for them.
    status = static_cast<LineSearchStatusEnum>(phase);
  }
  // Some paths evaluate just one of the two quantities, so the missing one is computed here before
  // the point is handed back.
  if (!out.valueKnown) {
    line.safeValue(out.x, out.value, 0.0, f0);
    out.valueKnown = true;
  }
  if (!out.slopeKnown) {
    line.safeDerivative(out.x, out.slope, 0.0, g0);
    out.slopeKnown = true;
  }
  t = out.x;
  value = out.value;
  slope = out.slope;
  return status;
}

// Moves a and c until a has a negative working slope and c a non-negative one, so that a minimum
// lies between them, and reports this as kPairFound. Other results are status values. Slopes are
// computed first and values only when needed, which saves evaluations if the slope already
// decides.
int LineSearchImprove::bracket(LinePoint& a, LinePoint& c, LinePoint& out, bool interpolated, bool& retreated) {
  double best = c.valueKnown ? std::min(phi0(), c.value) : phi0();
  bool seen = c.valueKnown;
  if (!c.slopeKnown) {
    const bool hadValue = c.valueKnown;
    const double x = c.x;
    // The value is hidden during the slope evaluation and restored only if c stayed in place;
    // after a retreat it would belong to another step.
    c.valueKnown = false;
    const bool ok = evaluateSlope(c, a);
    if (c.x == x) c.valueKnown = hadValue;
    if (!ok) {
      if (c.x == a.x) {
        a = c;
        return NAN_INF;
      }
      retreated = true;
    }
  }
  // c's value, evaluated with the retreat handling of the expansion; false ends the
  // bracketing with NAN_INF_BOUNDARY.
  auto ensureValue = [&]() {
    if (c.valueKnown) return true;
    if (!evaluateValue(c, a)) {
      retreated = true;
      if (!evaluateBoth(c, a) && c.x == a.x) {
        a = c;
        return false;
      }
    }
    return true;
  };
  for (;;) {
    while (c.workingSlope() < 0) {
      if (iterations++ >= maximalIterations) return MAXIMAL;
      if (!ensureValue()) return NAN_INF;
      // Fetching the value may have moved c and changed its slope, so the loop condition is
      // checked again.
      if (c.workingSlope() >= 0) break;
      traceWolfe(c, "expand");
      if (!seen) {
        seen = true;
        best = std::min(c.value, best);
      }
      // An early acceptance is allowed after an interpolated start, and the point must also be no
      // worse than the best value seen at the beginning.
      if (interpolated && c.value <= best && accepted(c)) {
        out = c;
        return SUCCESS;
      }
      recordHistory(c.x, c.slope);
      // Still descending and low enough: the minimum lies further out, so c becomes the new left
      // end and a longer step is tried.
      if (low(c)) {
        if (retreated) {
          a = c;
          return NAN_INF;
        }
        double n = 0;
        const bool have =
            interpolationAllowed(a.x, a.workingValue(), c.x, c.workingValue()) &&
            Numerics::hermiteInterpolationMinimum(&n, a.x, a.workingValue(), a.workingSlope(), c.x, c.workingValue(),
                                                  c.workingSlope(), c.x, lineLimit, true) &&
            guardStep(a.x, c.x, n);
        if (!have) {
          n = a.x + (c.x - a.x) * thetaExtrapolate;
          line.project(n);
          if (n == a.x || n == c.x) {
            out = c;
            return BOUNDARY;
          }
        }
        a = c;
        c = newPoint(n);
        const bool ok = line.safeDerivative(c.x, c.slope, a.x, a.slope);
        c.auxSlope = c.slope - epsilonDecrease * startSlope;
        c.slopeKnown = true;
        if (!ok) {
          if (c.x == a.x) {
            a = c;
            return NAN_INF;
          }
          retreated = true;
        }
        continue;
      }
      // Contraction: a negative working slope, but too high.
      double far = secantRoot(a.x, a.workingSlope(), c.x, c.workingSlope());
      bool farOk = false;
      if (c.x < far && far <= lineLimit) {
        far = std::min(lineLimit, far + 0.5 * (c.x - a.x));
        farOk = true;
      }
      while (iterations < maximalIterations) {
        double dx = 0;
        const bool have = interpolationAllowed(a.x, a.workingValue(), c.x, c.workingValue()) &&
                          Numerics::hermiteInterpolationMinimum(&dx, a.x, a.workingValue(), a.workingSlope(), c.x,
                                                                c.workingValue(), c.workingSlope(), a.x, c.x, true) &&
                          guardStep(a.x, c.x, dx);
        if (!have) {
          dx = a.x + (c.x - a.x) * thetaInterpolate;
          if (dx == a.x || dx == c.x) {
            // Using up the counter signals that contraction can make no more progress, and control
            // moves on to the remembered far point.
            iterations = maximalIterations;
            break;
          }
        }
        LinePoint d = newPoint(dx);
        if (!line.safeDerivative2(d.x, d.slope, a.x, a.slope, c.x, c.slope)) return NAN_INF;
        d.auxSlope = d.slope - epsilonDecrease * startSlope;
        d.slopeKnown = true;
        if (d.workingSlope() >= 0) {
          c = d;
          break;
        }
        if (!line.safeValue2(d.x, d.value, a.x, a.value, c.x, c.value)) return NAN_INF;
        d.auxValue = d.value - epsilonDecrease * d.x * startSlope;
        d.valueKnown = true;
        traceWolfe(d, "contract");
        if (interpolated && d.value <= best && accepted(d)) {
          out = d;
          return SUCCESS;
        }
        recordHistory(d.x, d.slope);
        // Keeps the pattern of a low, descending left end and a high right end, so a minimum stays
        // between them while the interval shrinks.
        if (low(d))
          a = d;
        else
          c = d;
        if (a.x >= c.x) {
          iterations = maximalIterations;
          break;
        }
        if (++iterations >= maximalIterations) break;
      }
      if (iterations < maximalIterations) continue;
      if (!farOk) return MAXIMAL;
      c = newPoint(far);
      const bool ok = line.safeDerivative(c.x, c.slope, a.x, a.slope);
      c.auxSlope = c.slope - epsilonDecrease * startSlope;
      c.slopeKnown = true;
      if (!ok) {
        if (c.x == a.x) {
          a = c;
          return NAN_INF;
        }
        retreated = true;
      }
      // Success at the far point earns a fresh budget for the phase that follows. Without it the
      // used-up counter makes the next pass of the loop return MAXIMAL.
      if (c.workingSlope() >= 0) iterations = 0;
    }
    // An opposite slope pair.
    if (!interpolated) return kPairFound;
    if (!ensureValue()) return NAN_INF;
    // The value evaluation can pull c back to where the slope is negative again; the pair is then
    // lost and bracketing resumes.
    if (c.workingSlope() < 0) continue;
    if (!seen) best = std::min(c.value, best);
    if (c.value <= best && accepted(c)) {
      out = c;
      return SUCCESS;
    }
    recordHistory(c.x, c.slope);
    return kPairFound;
  }
}

// A cubic through both values and slopes is preferred. If a value is unknown or the points are too
// close, the zero of the line through the two slopes is used.
double LineSearchImprove::secantPoint(const LinePoint& p, const LinePoint& q) {
  double m = 0;
  if (p.valueKnown && q.valueKnown && interpolationAllowed(p.x, p.workingValue(), q.x, q.workingValue()) &&
      Numerics::hermiteInterpolationMinimum(&m, p.x, p.workingValue(), p.workingSlope(), q.x, q.workingValue(),
                                            q.workingSlope(), 0, lineLimit, true))
    return m;
  return secantRoot(p.x, p.workingSlope(), q.x, q.workingSlope());
}

// Shrinks the bracket with two secant steps per round. Codes from update() other than 1 end the
// search and are passed on: 0 accepted, 2 collapsed, 3 out of iterations, 4 failed evaluation.
int LineSearchImprove::secantSquared(LinePoint& a, LinePoint& b, LinePoint& out) {
  while (b.x > a.x) {
    // Copies of the old ends are needed because update() overwrites a and b, while the second
    // secant pairs a replaced end with its predecessor and the width test compares against the old
    // interval.
    const LinePoint A = a;
    const LinePoint B = b;
    out = newPoint(secantPoint(a, b));
    int r = update(a, b, out);
    if (r != 1) return r;
    bool second = true;
    if (a.x == out.x)
      out = newPoint(secantPoint(a, A));
    else if (b.x == out.x)
      out = newPoint(secantPoint(b, B));
    else
      second = false;
    if (second) {
      r = update(a, b, out);
      if (r != 1) return r;
    }
    // Bisects when the round kept at least two thirds of the width. An interval from 0 to 3 that
    // shrank only to 2.5 is split in the middle.
    if (b.x - a.x >= (2.0 / 3.0) * (B.x - A.x)) {
      const double m = (a.x + b.x) / 2;
      // No floating point number is left between the ends.
      if (m == a.x || m == b.x) return 2;
      out = newPoint(m);
      r = update(a, b, out);
      if (r != 1) return r;
    }
  }
  return 2;
}

// Fits the trial c into the bracket while keeping a low with a negative working slope. Returns 1
// if the caller should go on.
int LineSearchImprove::update(LinePoint& a, LinePoint& b, LinePoint& c) {
  // Trials outside the open interval, including the F of a failed secant, are dropped before any
  // evaluation.
  if (c.x <= a.x || c.x >= b.x) return 1;
  bool ok = true;
  if (!c.valueKnown && !c.slopeKnown)
    ok = evaluateBoth(c, a);
  else if (!c.valueKnown)
    ok = evaluateValue(c, a);
  else if (!c.slopeKnown)
    ok = evaluateSlope(c, a);
  if (!ok) {
    a = c;
    return 4;
  }
  traceWolfe(c, "update_init");
  if (iterations++ >= maximalIterations) return 3;
  if (accepted(c)) return 0;
  recordHistory(c.x, c.slope);
  if (c.workingSlope() >= 0) {
    b = c;
    return c.x <= a.x ? 2 : 1;
  }
  if (low(c)) {
    a = c;
    return c.x >= b.x ? 2 : 1;
  }
  // c descends but is high, so a minimum lies between a and c, though c cannot yet serve as a
  // right end with non-negative slope. The loop narrows this interval until a point with such a
  // slope appears or the search ends.
  b = c;
  for (;;) {
    if (iterations >= maximalIterations) return 3;
    if (a.x >= b.x) return 2;
    double m = 0;
    const bool have = interpolationAllowed(a.x, a.workingValue(), b.x, b.workingValue()) &&
                      Numerics::hermiteInterpolationMinimum(&m, a.x, a.workingValue(), a.workingSlope(), b.x,
                                                            b.workingValue(), b.workingSlope(), a.x, b.x, true) &&
                      guardStep(a.x, b.x, m);
    if (!have) {
      m = a.x + (b.x - a.x) * thetaInterpolate;
      if (m == a.x || m == b.x) return 2;
    }
    c = newPoint(m);
    ok = line.safeValueAndDerivative2(c.x, c.value, c.slope, a.x, a.value, a.slope, b.x, b.value, b.slope);
    fillAux(c);
    c.valueKnown = c.slopeKnown = true;
    if (!ok) {
      a = c;
      return 4;
    }
    traceWolfe(c, "update_reduce");
    if (accepted(c)) return 0;
    recordHistory(c.x, c.slope);
    if (c.workingSlope() >= 0) {
      b = c;
      return c.x <= a.x ? 2 : 1;
    }
    if (low(c))
      a = c;
    else
      b = c;
    ++iterations;
  }
}

}  // namespace qx::opt

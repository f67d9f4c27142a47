/*
 * Presents a function of one line coordinate t to a search and shields it from NaN and infinite
 * results. When a trial is not finite, the safe methods move t toward an anchor whose result the
 * caller already knows, until a finite result turns up or the anchor is reached. They change t in
 * place, so a caller must go on with the t it gets back; the return value tells whether the first
 * trial was finite. The wrap shows another objective shifted and mirrored, and needs bind before
 * its other calls.
 */
#include "opt/nlp/LineSearchObjective.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace qx::opt {

namespace {
constexpr double F = kOptimizerInfinity;
// Relative width within which a retreat counts as having arrived, and also the default minimal
// step.
constexpr double kZero = 2.220446049250313e-12;

// Shifting a bound by the origin can carry it past ±F, and this brings it back. NaN is tested
// first because std::max(-F, v) would silently turn it into −F.
double clampInfinite(double v) { return std::isnan(v) ? v : std::min(F, std::max(-F, v)); }

// The retreat has come close enough to the anchor to stop (NaN counts as arrived).
bool reached(double t, double anchor) {
  // The comparison is negated so that a NaN t or anchor yields true and ends the retreat loop. The
  // width grows with the coordinates: about 2.2e-12 near 0 and about 2.2e-9 near 1000.
  return !((std::min(std::fabs(anchor), std::fabs(t)) + 1) * kZero < std::fabs(t - anchor));
}
}  // namespace

// Callers have to ask hasDerivative() first; a function without a gradient throws here and does
// not invent a slope.
double AbstractFunctionWithDerivative::derivative(double /*t*/) { throw InvalidProblem("Gradient is NOT available"); }

// traceEnabled is computed from logger, and members are initialised in order of declaration, so
// logger must be declared before it. The level is read once, which leaves a plain flag test for
// the evaluations.
LineSearchObjective::LineSearchObjective(std::shared_ptr<const LoggerData> loggerData)
    : logger(LoggerManager::getLogger(LoggingFacilityEnum::LineSearch)),
      loggerData_(std::move(loggerData)),
      traceEnabled(logger && logger->isEnabled(LoggingLevelEnum::Trace, nullptr)) {}

// Returns true when t already lies within the bounds, ends included, and false when it was moved
// to one. The lower bound is tested first, so it wins if the two are crossed. A NaN t fails both
// tests and passes unchanged.
bool LineSearchObjective::project(double& t) {
  const double lo = lowerBound();
  const double hi = upperBound();
  if (lo > t) {
    t = lo;
    return false;
  }
  if (hi < t) {
    t = hi;
    return false;
  }
  return true;
}

// The defaults from here on describe an unbounded line with no proposed step.
double LineSearchObjective::minimalDifferenceStep(double /*t*/) const { return 0.0; }
double LineSearchObjective::lowerBound() const { return -F; }
double LineSearchObjective::lowerOuterBound() const { return -F; }
double LineSearchObjective::upperBound() const { return F; }
double LineSearchObjective::upperOuterBound() const { return F; }
bool LineSearchObjective::hasSuggestedStep() const { return false; }
double LineSearchObjective::suggestedStep() const { return 0.0; }
double LineSearchObjective::minimalStep() const { return kZero; }
// Halves the distance to the anchor: from 8 toward 0 it gives 4. An override must also make
// progress toward the anchor, because the retreat loops end only on arrival or on a finite result.
double LineSearchObjective::retreat(double t, double anchor) { return anchor + (t - anchor) * 0.5; }
std::shared_ptr<const LoggerData> LineSearchObjective::loggerData() const { return loggerData_; }

// On failure the result still holds the NaN or infinite value, so it must not be used before a
// retreat has replaced it.
bool LineSearchObjective::evaluate(double t, double& result, bool derivative) {
  // The bool parameter hides the method of the same name, so this-> is needed to call it.
  result = derivative ? this->derivative(t) : value(t);
  if (Numerics::isFinite(result)) return true;
  if (traceEnabled)
    logger->trace((qv::toolbox::text::classicFormat("Got NaN/Inf %1% value at line coordinate %2%") %
                   (derivative ? "gradient" : "objective") % t)
                      .str(),
                  loggerData_);
  return false;
}

// from is the coordinate first asked for, to the one the retreat ended on.
void LineSearchObjective::traceCorrection(const char* what, double from, double to) const {
  if (!traceEnabled) return;
  logger->trace((qv::toolbox::text::classicFormat(
                     "Due to NaN/Inf problem with %1% line coordinate had been corrected from %2% to %3%") %
                 what % from % to)
                    .str(),
                loggerData_);
}

// Returns true when it arrived at the anchor without a finite result on the way, and false when it
// found one, the opposite sense to evaluate(). It steps back before evaluating because the caller
// has already tried t. With the default halving from 1 toward 0, arrival comes at the 39th step,
// as 2^-39 is about 1.8e-12.
bool LineSearchObjective::retreatToward(double& t, double& result, double anchor, double anchorResult,
                                        bool derivative) {
  for (;;) {
    t = retreat(t, anchor);
    // Arrival is tested before evaluating, so the anchor is not computed again. Setting t to the
    // anchor exactly keeps it paired with the known result.
    if (reached(t, anchor)) {
      t = anchor;
      result = anchorResult;
      return true;
    }
    if (evaluate(t, result, derivative)) return false;
  }
}

// A false return still leaves a usable pair in t and result, provided the anchor's own result is
// finite; it says that t is no longer the one asked for.
bool LineSearchObjective::evaluateSafely(double& t, double& result, double anchor, double anchorResult,
                                         bool derivative) {
  if (evaluate(t, result, derivative)) return true;
  const double start = t;
  retreatToward(t, result, anchor, anchorResult, derivative);
  traceCorrection(derivative ? "gradient" : "objective", start, t);
  return false;
}

// Tries the second anchor only if the way to the first holds no finite result. Take t = 1 with
// anchors 0 and 2 and a function finite from 1.4 up: the retreat toward 0 arrives empty-handed,
// then the one toward 2 accepts 1.5. If both fail, t ends on anchor2.
bool LineSearchObjective::evaluateSafely2(double& t, double& result, double anchor, double anchorResult, double anchor2,
                                          double anchor2Result, bool derivative) {
  if (evaluate(t, result, derivative)) return true;
  const double start = t;
  if (!retreatToward(t, result, anchor, anchorResult, derivative)) return false;
  // The first retreat left t on the first anchor; the second has to begin from the coordinate
  // originally asked for.
  t = start;
  retreatToward(t, result, anchor2, anchor2Result, derivative);
  traceCorrection(derivative ? "gradient" : "objective", start, t);
  return false;
}

// The anchor's value is handed back unchecked when the retreat ends there, so it must really
// belong to the anchor. The same holds for the slopes and second anchors below.
bool LineSearchObjective::safeValue(double& t, double& value, double anchor, double anchorValue) {
  return evaluateSafely(t, value, anchor, anchorValue, false);
}
bool LineSearchObjective::safeDerivative(double& t, double& slope, double anchor, double anchorSlope) {
  return evaluateSafely(t, slope, anchor, anchorSlope, true);
}
bool LineSearchObjective::safeValue2(double& t, double& value, double anchor, double anchorValue, double anchor2,
                                     double anchor2Value) {
  return evaluateSafely2(t, value, anchor, anchorValue, anchor2, anchor2Value, false);
}
bool LineSearchObjective::safeDerivative2(double& t, double& slope, double anchor, double anchorSlope, double anchor2,
                                          double anchor2Slope) {
  return evaluateSafely2(t, slope, anchor, anchorSlope, anchor2, anchor2Slope, true);
}

// The slope is not evaluated when the value is not finite, and then keeps its previous content.
// Both have to be finite for success.
bool LineSearchObjective::evaluateBoth(double t, double& value, double& slope) {
  return evaluate(t, value, false) && evaluate(t, slope, true);
}

// Works like retreatToward, but accepts a coordinate only if value and slope are both finite
// there. Thus t, value and slope describe one point, also on arrival, where the three are taken
// from the anchor together.
bool LineSearchObjective::retreatBothToward(double& t, double& value, double& slope, double anchor, double anchorValue,
                                            double anchorSlope) {
  for (;;) {
    t = retreat(t, anchor);
    if (reached(t, anchor)) {
      t = anchor;
      value = anchorValue;
      slope = anchorSlope;
      return true;
    }
    if (evaluateBoth(t, value, slope)) return false;
  }
}

// Guarding value and slope in separate calls could leave them at different coordinates; this keeps
// them together.
bool LineSearchObjective::safeValueAndDerivative(double& t, double& value, double& slope, double anchor,
                                                 double anchorValue, double anchorSlope) {
  if (evaluateBoth(t, value, slope)) return true;
  const double start = t;
  retreatBothToward(t, value, slope, anchor, anchorValue, anchorSlope);
  traceCorrection("objective/gradient", start, t);
  return false;
}

bool LineSearchObjective::safeValueAndDerivative2(double& t, double& value, double& slope, double anchor,
                                                  double anchorValue, double anchorSlope, double anchor2,
                                                  double anchor2Value, double anchor2Slope) {
  if (evaluateBoth(t, value, slope)) return true;
  const double start = t;
  // As with single results, the second anchor is used only after the first retreat found nothing,
  // and again starts from the original t.
  if (!retreatBothToward(t, value, slope, anchor, anchorValue, anchorSlope)) return false;
  t = start;
  retreatBothToward(t, value, slope, anchor2, anchor2Value, anchor2Slope);
  traceCorrection("objective/gradient", start, t);
  return false;
}

LineSearchObjectiveWrap::LineSearchObjectiveWrap(std::shared_ptr<const LoggerData> loggerData)
    : LineSearchObjective(std::move(loggerData)) {}

// Maps the wrap's t to origin + sign · t of the objective; a direction of 0 counts as backward.
// The pointer is not owned, so the objective has to outlive its use here. The bounds and
// derivative flags are copied, so bind must be repeated after the objective's line changes.
void LineSearchObjectiveWrap::bind(double origin_, int direction, LineSearchObjective* objective) {
  origin = origin_;
  wrapped = objective;
  sign = direction > 0 ? 1 : -1;
  derivativeAvailable = objective->hasDerivative();
  // Without a derivative the two detail flags keep what an earlier bind left, so they mean
  // something only while derivativeAvailable is true.
  if (derivativeAvailable) {
    derivativeAnalytic = objective->hasAnalyticDerivative();
    derivativeUnframed = objective->hasUnframedDerivative();
  }
  // With no shift and no mirror the safe methods forward directly, which also spares t the
  // rounding of mapping there and back.
  identity = origin == 0 && sign == 1;
  if (sign > 0) {
    lower = clampInfinite(objective->lowerBound() - origin);
    upper = clampInfinite(objective->upperBound() - origin);
    lowerOuter = clampInfinite(objective->lowerOuterBound() - origin);
    upperOuter = clampInfinite(objective->upperOuterBound() - origin);
  } else {
    // Mirroring swaps the ends: the objective's upper bound gives the lower one here. With bounds
    // −2 and 5 and origin 1 the result is −4 to 3, against −3 to 4 in the forward direction.
    lower = clampInfinite(origin - objective->upperBound());
    upper = clampInfinite(origin - objective->lowerBound());
    lowerOuter = clampInfinite(origin - objective->upperOuterBound());
    upperOuter = clampInfinite(origin - objective->lowerOuterBound());
  }
}

double LineSearchObjectiveWrap::value(double t) { return wrapped->value(toWrapped(t)); }
// By the chain rule the mirror turns the slope's sign, while the shift leaves it alone.
double LineSearchObjectiveWrap::derivative(double t) { return sign * wrapped->derivative(toWrapped(t)); }
// Lengths do not change under a shift or mirror, so step sizes pass through as they are;
// minimalDifferenceStep depends on the place and has its t mapped.
double LineSearchObjectiveWrap::differenceStep() const { return wrapped->differenceStep(); }
double LineSearchObjectiveWrap::minimalDifferenceStep(double t) const {
  return wrapped->minimalDifferenceStep(toWrapped(t));
}
bool LineSearchObjectiveWrap::hasSuggestedStep() const { return wrapped->hasSuggestedStep(); }
double LineSearchObjectiveWrap::suggestedStep() const { return wrapped->suggestedStep(); }
double LineSearchObjectiveWrap::minimalStep() const { return wrapped->minimalStep(); }
std::shared_ptr<const LoggerData> LineSearchObjectiveWrap::loggerData() const { return wrapped->loggerData(); }

// The retreat runs inside the wrapped objective and in its coordinates, so its own overrides take
// effect. t and the anchor are mapped on the way in, and t is mapped back on the way out; values
// need no change.
bool LineSearchObjectiveWrap::safeValue(double& t, double& value, double anchor, double anchorValue) {
  if (identity) return wrapped->safeValue(t, value, anchor, anchorValue);
  t = toWrapped(t);
  const bool ok = wrapped->safeValue(t, value, toWrapped(anchor), anchorValue);
  t = fromWrapped(t);
  return ok;
}

// The anchor's slope is turned into the objective's sense before the call and the result turned
// back after it. With sign −1 a known slope −3 goes in as 3 and, if the retreat ends on the
// anchor, comes back as −3.
bool LineSearchObjectiveWrap::safeDerivative(double& t, double& slope, double anchor, double anchorSlope) {
  if (identity) return wrapped->safeDerivative(t, slope, anchor, anchorSlope);
  t = toWrapped(t);
  const bool ok = wrapped->safeDerivative(t, slope, toWrapped(anchor), sign * anchorSlope);
  t = fromWrapped(t);
  slope *= sign;
  return ok;
}

bool LineSearchObjectiveWrap::safeValue2(double& t, double& value, double anchor, double anchorValue, double anchor2,
                                         double anchor2Value) {
  if (identity) return wrapped->safeValue2(t, value, anchor, anchorValue, anchor2, anchor2Value);
  t = toWrapped(t);
  const bool ok = wrapped->safeValue2(t, value, toWrapped(anchor), anchorValue, toWrapped(anchor2), anchor2Value);
  t = fromWrapped(t);
  return ok;
}

// Both anchor slopes need the sign, since either may become the result.
bool LineSearchObjectiveWrap::safeDerivative2(double& t, double& slope, double anchor, double anchorSlope,
                                              double anchor2, double anchor2Slope) {
  if (identity) return wrapped->safeDerivative2(t, slope, anchor, anchorSlope, anchor2, anchor2Slope);
  t = toWrapped(t);
  const bool ok = wrapped->safeDerivative2(t, slope, toWrapped(anchor), sign * anchorSlope, toWrapped(anchor2),
                                           sign * anchor2Slope);
  t = fromWrapped(t);
  slope *= sign;
  return ok;
}

// The sign applies to the slopes alone; the value is the same seen from either direction.
bool LineSearchObjectiveWrap::safeValueAndDerivative(double& t, double& value, double& slope, double anchor,
                                                     double anchorValue, double anchorSlope) {
  if (identity) return wrapped->safeValueAndDerivative(t, value, slope, anchor, anchorValue, anchorSlope);
  t = toWrapped(t);
  const bool ok = wrapped->safeValueAndDerivative(t, value, slope, toWrapped(anchor), anchorValue, sign * anchorSlope);
  t = fromWrapped(t);
  slope *= sign;
  return ok;
}

bool LineSearchObjectiveWrap::safeValueAndDerivative2(double& t, double& value, double& slope, double anchor,
                                                      double anchorValue, double anchorSlope, double anchor2,
                                                      double anchor2Value, double anchor2Slope) {
  if (identity)
    return wrapped->safeValueAndDerivative2(t, value, slope, anchor, anchorValue, anchorSlope, anchor2, anchor2Value,
                                            anchor2Slope);
  t = toWrapped(t);
  const bool ok = wrapped->safeValueAndDerivative2(t, value, slope, toWrapped(anchor), anchorValue, sign * anchorSlope,
                                                   toWrapped(anchor2), anchor2Value, sign * anchor2Slope);
  t = fromWrapped(t);
  slope *= sign;
  return ok;
}

// Delegates so that an objective with its own way of retreating keeps it; the inherited halving
// would bypass it.
double LineSearchObjectiveWrap::retreat(double t, double anchor) {
  if (identity) return wrapped->retreat(t, anchor);
  return fromWrapped(wrapped->retreat(toWrapped(t), toWrapped(anchor)));
}

}  // namespace qx::opt

/*
 * Turns a multidimensional problem into a function of one coordinate t, so that a line search can
 * minimise it inside box bounds and constraints. A search entry point copies the adapter's current
 * point as the line origin, derives the bounds and minimal steps, and hands over to runSearch,
 * which passes this object to the line search. Trial values and derivatives first move the shared
 * adapter to x(t), then check feasibility, and only then read the objective. Constraint values
 * remembered from those trials feed the estimate of where to retreat. At the end the adapter is
 * left at the accepted point, at a better recorded one, or back at the origin.
 */
#include "opt/nlp/LineSearchMultidimension.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/nlp/FeasibleSteps.h"
#include "opt/nlp/LineSearchImprove.h"
#include "toolbox/parallel/TeamOrdering.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace qx::opt {

namespace {
// Besides standing for an unbounded side, this value marks "none": a root that does not exist, or
// a correctedAt with no correction behind it.
constexpr double F = kOptimizerInfinity;
// Absolute closeness threshold, also used as a floor under divisors so that a coordinate that does
// not move gives a huge step instead of a division by zero.
constexpr double kZero = 2.220446049250313e-12;
// Threshold for relative comparisons, and the smallest displacement differenceStep uses with a
// framed gradient.
constexpr double kRelative = 1.1920928955078125e-7;
using Status = EnumWrapper<LineSearchInterface::LineSearchStatusEnum>;

bool finite(const Eigen::VectorXd& v) { return Numerics::isFinite(v.data(), static_cast<int>(v.size())); }

double sign(double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }

// Roots r1 ≤ r2 of a t² + b t + c with a ≠ 0 and a positive discriminant D.
std::pair<double, double> roots(double a, double b, double D) {
  const double s = std::sqrt(D);
  double r1 = (-b - s) / (2 * a);
  double r2 = (-b + s) / (2 * a);
  // A negative a reverses the order of the two quotients, and the callers rely on r1 ≤ r2.
  if (r1 > r2) std::swap(r1, r2);
  return {r1, r2};
}

// The interval of t in which coordinate x0 + d t + b t² stays within [l, u].
void coordinateInterval(double x0, double d, double b, double l, double u, double& lo, double& hi) {
  // Linear case; d must be nonzero, which mergeCoordinate ensures. A negative d meets the upper
  // bound at positive t, hence the swap: x0 = 1, d = -2 in [0, 5] gives lo = (5 - 1) / -2 = -2 and
  // hi = (0 - 1) / -2 = 0.5. Clamping against 0 keeps the origin in the interval even if x0 lies
  // slightly outside the box.
  if (b == 0) {
    if (d < 0) std::swap(l, u);
    lo = std::max(-F, std::min((l - x0) / d, 0.0));
    hi = std::min(F, std::max((u - x0) / d, 0.0));
    return;
  }
  lo = -F;
  hi = F;
  // The discriminant of x(t) = l. When it is negative the parabola never meets the lower bound,
  // and lo and hi stay unlimited by it.
  const double Dl = d * d - 4 * b * (x0 - l);
  if (Dl == 0) {
    // The top of a downward parabola just touches l. For x0 ≥ l this means x0 = l and d = 0, so
    // any move leaves the box.
    if (b < 0) {
      lo = hi = 0;
      return;
    }
  } else if (Dl > 0) {
    const auto [r1, r2] = roots(b, d, Dl);
    // Roots on both sides of zero enclose the origin: x0 = 1, d = 0, b = -1, l = 0 gives [-1, 1].
    if (r1 * r2 <= 0) {
      lo = std::max(r1, -F), hi = std::min(r2, F);
    } else if (r1 > 0) {
      // With both roots positive the interval ends at the nearer one. For x0 = 3, d = -4, b = 1, l
      // = 0 the roots are 1 and 3, so hi = 1; the part beyond 3 is admissible again but not
      // connected to t = 0, and is left out.
      hi = std::min(r1, F);
    } else {
      lo = std::max(r2, -F);
    }
  }
  // The same analysis for the upper bound, now narrowing the interval left by the lower bound
  // instead of replacing it.
  const double Du = d * d - 4 * b * (x0 - u);
  if (Du == 0 && b > 0) {
    lo = hi = 0;
  } else if (Du > 0) {
    const auto [r1, r2] = roots(b, d, Du);
    if (r1 * r2 <= 0) {
      lo = std::max(lo, r1), hi = std::min(hi, r2);
    } else if (r1 > 0) {
      hi = std::min(hi, r1);
    } else {
      lo = std::max(lo, r2);
    }
  }
}
}  // namespace

void LineSearchMultidimension::ObjectiveFilter::reset() {
  // The empty bestPoint, not the NaN value, is what marks the filter as having no record; the
  // threshold survives the reset.
  bestValue = bestCoordinate = std::numeric_limits<double>::quiet_NaN();
  bestPoint.resize(0);
}

void LineSearchMultidimension::ObjectiveFilter::record(double t, const Eigen::VectorXd& point, double value) {
  if (!Numerics::isFinite(value)) return;
  // The size test must come first: a comparison with the initial NaN is false, so without it the
  // first value would be rejected. On a tie the earlier point is kept.
  if (bestPoint.size() > 0 && !(value < bestValue)) return;
  bestValue = value;
  bestCoordinate = t;
  bestPoint = point;
}

LineSearchMultidimension::LineSearchMultidimension(std::shared_ptr<NLPAdapterInterface> adapter_,
                                                   std::shared_ptr<const LoggerData> loggerData, double filterThreshold,
                                                   double coordinateTolerance_, double feasibilityTolerance_,
                                                   CorrectionStepGenerator* corrector_)
    : LineSearchObjective(std::move(loggerData)),
      adapter(std::move(adapter_)),
      feasibilityTolerance(feasibilityTolerance_),
      corrector(corrector_),
      correctedAt(F),
      coordinateTolerance(std::fabs(coordinateTolerance_)) {
  // With constraints the safe evaluations stay silent: infeasible points reach the line
  // search as NaN values by design.
  traceEnabled = traceEnabled && adapter->constraintsNumber() == 0;
  // Placeholders of the right size until a setup method describes a real line.
  const int n = adapter->dimension();
  origin = Eigen::VectorXd::Constant(n, F);
  direction = origin;
  secondOrderTerm = origin;
  refreshGradientFlags();
  traceLogger = LoggerManager::getLogger(LoggingFacilityEnum::LineSearch);
  lineTraceEnabled = traceLogger && traceLogger->isEnabled(LoggingLevelEnum::Trace, nullptr);
  constraintsCount = adapter->constraintsNumber();
  // This choice decides what feasibleConstraints holds: slopes at t = 0 when constraint gradients
  // exist, otherwise the values at the last feasible trial.
  useConstraintsGradients = constraintsCount >= 1 && adapter->hasConstraintsGradients();
  if (filterThreshold > 0) {
    filter = std::make_shared<ObjectiveFilter>();
    filter->threshold = filterThreshold;
  }
  if (const ConstVectorPtr v = adapter->variablesResolution(); v && v->size() > 0) {
    // Resolutions whose largest entry is practically zero are dropped; an empty coordinateSteps
    // then means that no resolution limits the steps.
    if (!Numerics::isClose(v->maxCoeff(), 0, kZero)) coordinateSteps = *v;
  }
}

LineSearchMultidimension::~LineSearchMultidimension() = default;

// Run at construction and again at the start of a search, so the three flags stay constant while a
// line search is running.
void LineSearchMultidimension::refreshGradientFlags() {
  hasGradient = adapter->hasObjectiveGradient() && (differenceGradients || adapter->hasAnalyticObjectiveGradient());
  hasAnalyticGradient = hasGradient && adapter->hasAnalyticObjectiveGradient();
  hasUnframedGradient = hasGradient && !adapter->hasFramedObjectiveGradient();
}

void LineSearchMultidimension::lineTrace(const std::string& text) const {
  if (lineTraceEnabled) traceLogger->trace(text, loggerData_);
}

// ---------------------------------------------------------------------------------------
// Line geometry.

void LineSearchMultidimension::setupStraightLine(const Eigen::VectorXd& x0, const Eigen::VectorXd& d) {
  // Flag, origin and direction must be in place before computeLineBounds, which reads them. The
  // filter is reset because its recorded coordinate belongs to the previous line.
  straightLine = true;
  origin = x0;
  direction = d;
  secondOrderTerm = Eigen::VectorXd::Zero(d.size());
  computeLineBounds();
  if (filter) filter->reset();
}

bool LineSearchMultidimension::setupCurvedLine(const Eigen::VectorXd& x0, const Eigen::VectorXd& A,
                                               const Eigen::VectorXd& B) {
  straightLine = false;
  origin = x0;
  // The distances c and e become the coordinates of A and B, with x(c) = A and x(-e) = B. Both are
  // divisors below, so coinciding points are refused; direction and secondOrderTerm then still
  // hold the previous line.
  const double c = (A - x0).norm();
  const double e = (B - x0).norm();
  if (Numerics::isClose(c, 0, kZero) || Numerics::isClose(e, 0, kZero) || Numerics::isClose((A - B).norm(), 0, kZero))
    return false;
  const Eigen::Index n = x0.size();
  direction.resize(n);
  secondOrderTerm.resize(n);
  for (Eigen::Index j = 0; j < n; ++j) {
    // A coordinate equal in all three points gets exact zeros. Round-off could otherwise leave
    // tiny terms, and mergeCoordinate skips a coordinate only when both are exactly zero.
    if (x0[j] == A[j] && x0[j] == B[j]) {
      direction[j] = secondOrderTerm[j] = 0;
      continue;
    }
    // Solves the two interpolation conditions for this coordinate. With x0 = 0, A = 2, B = 1 we
    // have c = 2 and e = 1, so b = 2/3 and d = -1/3; then x(2) = -2/3 + 8/3 = 2 and x(-1) = 1/3 +
    // 2/3 = 1.
    secondOrderTerm[j] = (B[j] / e + A[j] / c) / (e + c) - x0[j] / (e * c);
    direction[j] = (e * A[j] / c - c * B[j] / e) / (e + c) + (c - e) * x0[j] / (e * c);
  }
  computeLineBounds();
  if (filter) filter->reset();
  return true;
}

namespace {
struct LineExtremes {
  // The starting values are neutral for the max and min merges. If no coordinate moves, the outer
  // range stays empty (outerLo > outerHi) while the inner one stays unlimited.
  double lo = -F, hi = F, outerLo = F, outerHi = -F;
};

// A thread of a team pays for its hand-off only with at least this many coordinates to
// merge (a tenth of a millisecond or more): the merge of one coordinate is a few
// comparisons, and the fork and barrier of a region cost microseconds on a quiet machine
// and milliseconds on a loaded one, where a team of waiting threads is slower than the
// calling thread alone. Fewer coordinates are merged on the calling thread.
constexpr int kCoordinatesPerTeamThread = 32768;

// The threads of the team that merges n coordinates: 1 (the calling thread alone) unless
// every thread gets its minimum.
int teamThreads(int n) { return std::max(1, std::min(omp_get_max_threads(), n / kCoordinatesPerTeamThread)); }

// Merges the interval of coordinate i into part.
inline void mergeCoordinate(int i, const Eigen::VectorXd& origin, const Eigen::VectorXd& direction,
                            const Eigen::VectorXd* secondOrderTerm, const Eigen::VectorXd& lower,
                            const Eigen::VectorXd& upper, LineExtremes& part) {
  const double b = secondOrderTerm ? (*secondOrderTerm)[i] : 0.0;
  // A coordinate that does not move restricts nothing, and skipping it also keeps
  // coordinateInterval from dividing by zero.
  if (direction[i] == 0 && b == 0) return;
  double l = 0, h = 0;
  coordinateInterval(origin[i], direction[i], b, lower[i], upper[i], l, h);
  // The inner range is the intersection of the intervals, the outer one their hull: [-1, 2] and
  // [-3, 0.5] give [-1, 0.5] inside and [-3, 2] outside.
  part.lo = std::max(part.lo, l);
  part.hi = std::min(part.hi, h);
  part.outerLo = std::min(part.outerLo, l);
  part.outerHi = std::max(part.outerHi, h);
}

void mergeExtremes(const LineExtremes& part, LineExtremes& all) {
  all.lo = std::max(all.lo, part.lo);
  all.hi = std::min(all.hi, part.hi);
  all.outerLo = std::min(all.outerLo, part.outerLo);
  all.outerHi = std::max(all.outerHi, part.outerHi);
}

// The per-coordinate intervals merged into the four extremes on a thread team. The region
// is alone in its function (the thread sanitizer cannot see the OpenMP run time's fork and
// barrier).
LineExtremes lineBoundsOnTeam(const Eigen::VectorXd& origin, const Eigen::VectorXd& direction,
                              const Eigen::VectorXd* secondOrderTerm, const Eigen::VectorXd& lower,
                              const Eigen::VectorXd& upper, int threads) {
  const int n = static_cast<int>(origin.size());
  LineExtremes all;
  qv::toolbox::parallel::TeamOrdering order;
  order.open();
#pragma omp parallel num_threads(threads)
  {
    order.memberBegins();
    // Private to the thread, so the loop needs no lock; only the final merge touches shared data.
    LineExtremes part;
#pragma omp for schedule(static)
    for (int i = 0; i < n; ++i) mergeCoordinate(i, origin, direction, secondOrderTerm, lower, upper, part);
#pragma omp critical
    // The threads may arrive here in any order, since merging minima and maxima does not depend on
    // it.
    mergeExtremes(part, all);
    order.memberEnds();
  }
  order.close();
  return all;
}

// The same merge on the calling thread, in the order of a team of one. The extremes are
// minima and maxima, the same however the coordinates are split.
LineExtremes lineBounds(const Eigen::VectorXd& origin, const Eigen::VectorXd& direction,
                        const Eigen::VectorXd* secondOrderTerm, const Eigen::VectorXd& lower,
                        const Eigen::VectorXd& upper) {
  const int n = static_cast<int>(origin.size());
  // Integer division makes the switch sharp: 65535 coordinates give a quotient of 1 and stay on
  // the calling thread, while 65536 allow a team of two.
  const int threads = teamThreads(n);
  if (threads > 1) return lineBoundsOnTeam(origin, direction, secondOrderTerm, lower, upper, threads);
  LineExtremes part, all;
  for (int i = 0; i < n; ++i) mergeCoordinate(i, origin, direction, secondOrderTerm, lower, upper, part);
  mergeExtremes(part, all);
  return all;
}
}  // namespace

void LineSearchMultidimension::computeLineBounds() {
  // The adapter's own bound vectors, held for the call.
  const VectorPtr lowerHeld = adapter->lowerBounds();
  const VectorPtr upperHeld = adapter->upperBounds();
  const Eigen::VectorXd& lower = *lowerHeld;
  const Eigen::VectorXd& upper = *upperHeld;
  // A null second-order term makes b zero for the coordinates, which selects the linear branch of
  // coordinateInterval.
  const LineExtremes e = lineBounds(origin, direction, straightLine ? nullptr : &secondOrderTerm, lower, upper);
  lineLowerBound = e.lo;
  lineUpperBound = e.hi;
  lineLowerOuterBound = e.outerLo;
  lineUpperOuterBound = e.outerHi;
}

void LineSearchMultidimension::computeMinimalSteps() {
  // Zero means no resolution applies. Otherwise this becomes the smallest t that moves some
  // coordinate by its resolution: 0.01 with |direction| = 2 gives 0.005. Origin and direction must
  // already be set.
  minimalLineStep = 0;
  if (coordinateSteps.size() > 0) {
    minimalLineStep = F;
    for (Eigen::Index i = 0; i < coordinateSteps.size(); ++i)
      minimalLineStep = std::min(minimalLineStep, coordinateSteps[i] / std::max(kZero, std::fabs(direction[i])));
  }
  const double scale = std::max(1.0, origin.size() ? origin.cwiseAbs().maxCoeff() : 0.0);
  const double rate = direction.size() ? direction.cwiseAbs().maxCoeff() : 0.0;
  // The tolerance is relative to the largest origin coordinate, but to no less than 1. A tolerance
  // of 1e-6, a largest coordinate of 200 and a fastest rate of 4 give 1e-6 * 200 / 4 = 5e-5,
  // unless the resolution step is larger.
  minimalStepValue = std::max(minimalLineStep, coordinateTolerance * scale / rate);
}

double LineSearchMultidimension::differenceStep() const {
  // Only a framed gradient ties the step to the frame; otherwise the adapter's own difference step
  // is used.
  if (!hasGradient || hasUnframedGradient) return adapter->numericalDiffStepSize();
  double s = 0.1 * std::min(1.0, adapter->frameTrust());
  if (s <= kRelative) s = kRelative;
  // Dividing by the length of the direction turns a distance in x into a step in t: a frame trust
  // of 0.5 and |d| = 2 give 0.1 * 0.5 / 2 = 0.025.
  return s / direction.norm();
}

double LineSearchMultidimension::minimalDifferenceStep(double t) const {
  if (coordinateSteps.size() == 0) return 0.0;
  // A straight line moves at one rate, so the value from computeMinimalSteps serves for any t. On
  // a parabola the rate depends on t and the minimum is taken afresh.
  if (straightLine) return minimalLineStep;
  double m = F;
  for (Eigen::Index i = 0; i < coordinateSteps.size(); ++i)
    m = std::min(m, coordinateSteps[i] / std::max(kZero, std::fabs(direction[i] + t * secondOrderTerm[i])));
  return m;
}

// ---------------------------------------------------------------------------------------
// Evaluation along the line.

Eigen::VectorXd LineSearchMultidimension::pointAt(double t) const {
  if (straightLine) return origin + t * direction;
  return origin + t * direction + (t * t) * secondOrderTerm;
}

void LineSearchMultidimension::placeAt(double t) {
  if (straightLine) {
    trialPoint = origin + t * direction;
  } else {
    trialPoint = origin + t * direction + (t * t) * secondOrderTerm;
  }
  adapter->setCurrentPoint(trialPoint, true);
  // Exact equality is intended: when the search asks for the derivative or the final point at the
  // t it has just evaluated, it must get the corrected point again, not the infeasible one on the
  // line.
  if (corrector && t == correctedAt && correction.size() > 0)
    adapter->setCurrentPoint(*adapter->currentPoint() + correction, true);
}

bool LineSearchMultidimension::admitPoint(double t) {
  if (constraintsCount == 0) return true;
  if (adapter->isCurrentFeasible(feasibilityTolerance)) {
    // With constraint gradients, feasibleConstraints holds the slopes stored by runSearch and must
    // not be overwritten by values.
    if (!useConstraintsGradients) {
      feasibleCoordinate = t;
      feasibleConstraints = *adapter->constraintsValues();
    }
    return true;
  }
  // Copied before the correction is tried, because that may move the adapter, while the values at
  // the uncorrected trial are needed below.
  const Eigen::VectorXd c = *adapter->constraintsValues();
  if (!finite(c)) {
    // Undefined constraints are not a mere violation. Clearing the flag keeps runSearch from
    // reporting a feasibility boundary.
    infeasibleMet = false;
    return false;
  }
  if (corrector && corrector->correctionStep(adapter, loggerData_, correction, feasibilityTolerance) &&
      correction.size() > 0 && !Numerics::isClose(correction.cwiseAbs().maxCoeff(), 0, kZero)) {
    // The correction is bounded by the length of the step along the line, on either side.
    const double bound = correctionStepRatio() * std::fabs(t) * direction.norm();
    // Only ever shortens the correction: a bound of 0.5 and a length of 2 scale it by 0.25.
    correction *= std::min(1.0, bound / correction.norm());
    if (tryFeasibleMove(adapter, correction, feasibilityTolerance, false)) {
      correctedAt = t;
      if (!useConstraintsGradients) {
        feasibleCoordinate = t;
        feasibleConstraints = *adapter->constraintsValues();
      }
      return true;
    }
  }
  // Forgets the failed correction so that placeAt cannot apply it, then keeps the trial's
  // coordinate and constraint values for retreat.
  correctedAt = F;
  correction.resize(0);
  infeasibleCoordinate = t;
  infeasibleConstraints = c;
  infeasibleMet = true;
  return false;
}

double LineSearchMultidimension::value(double t) {
  placeAt(t);
  // An infeasible point returns NaN before the objective is evaluated.
  if (!admitPoint(t)) return std::numeric_limits<double>::quiet_NaN();
  const double f = adapter->currentObjectiveValue();
  if (!Numerics::isFinite(f)) infeasibleMet = false;
  // Records the adapter's point rather than trialPoint, since it may include a correction.
  if (filter) filter->record(t, *adapter->currentPoint(), f);
  return f;
}

double LineSearchMultidimension::derivative(double t) {
  placeAt(t);
  if (!admitPoint(t)) return std::numeric_limits<double>::quiet_NaN();
  // Holding the pointer keeps the gradient alive for the reference taken from it.
  const ConstVectorPtr held = adapter->objectiveGradient();
  const Eigen::VectorXd& g = *held;
  // Chain rule: the objective gradient times dx/dt, which is d on a straight line and d + 2t b on
  // the parabola.
  const double s = straightLine ? g.dot(direction) : g.dot(direction + (2 * t) * secondOrderTerm);
  if (!Numerics::isFinite(s)) infeasibleMet = false;
  return s;
}

double LineSearchMultidimension::retreat(double t, double anchor) {
  // The stored constraint values are used only if they were measured at this very t.
  if (constraintsCount != 0 && Numerics::isClose(infeasibleCoordinate, t, kZero) && infeasibleConstraints.size() > 0) {
    double ti = t;
    if (estimateConstraintCrossing(initialConstraints, feasibleCoordinate, feasibleConstraints, ti,
                                   infeasibleConstraints, anchor))
      return ti;
  }
  // Midpoint fallback: anchor 1 and trial 3 give 2.
  return anchor + (t - anchor) * 0.5;
}

bool LineSearchMultidimension::estimateConstraintCrossing(const Eigen::VectorXd& c0, double tf,
                                                          const Eigen::VectorXd& cf, double& ti,
                                                          const Eigen::VectorXd& ci, double a) {
  // Needs values at the start and at the trial. On failure ti is left untouched, so retreat can
  // fall back to the midpoint.
  if (constraintsCount < 1 || c0.size() < constraintsCount || ci.size() < constraintsCount) return false;
  const Eigen::VectorXd L = *adapter->constraintsLowerBounds();
  const Eigen::VectorXd U = *adapter->constraintsUpperBounds();
  const Eigen::VectorXd lt = *adapter->constraintsLowerTolerances();
  const Eigen::VectorXd ut = *adapter->constraintsUpperTolerances();
  const double T = feasibilityTolerance;
  double u = F;
  for (int i = 0; i < constraintsCount; ++i) {
    if (!Numerics::isFinite(ci[i])) continue;
    const double a0 = std::fabs(c0[i]), a1 = std::fabs(ci[i]);
    // Skips a constraint whose two values differ too much in magnitude for an estimate; a start
    // value of 0 against 5 at the trial has ratio 0 and is passed over.
    if (!Numerics::isClose(c0[i], ci[i], kRelative) && std::min(a0, a1) / std::max(a0, a1) < kRelative) continue;
    const double r = adapter->constraintRegulator(i);
    double B;
    if (!Numerics::isClose(U[i], F, kZero) && ci[i] > U[i] + ut[i] * T * std::max(1.0, std::fabs(U[i]))) {
      B = U[i];
      if (r > 0) {
        // A positive regulator r moves the target inside the limit, relatively for large limits
        // and absolutely for small ones: with r = 0.1, U = 10 becomes 10 / 1.1 ≈ 9.09 and U = 0.5
        // becomes 0.4. The shifted target is used only if the start value lies below it; otherwise
        // there would be no crossing to look for.
        const double R = (U[i] < r - 1 || U[i] > r + 1) ? U[i] / (sign(U[i]) * r + 1) : U[i] - r;
        if (c0[i] < R) B = R;
      }
    } else if (!Numerics::isClose(L[i], -F, kZero) && ci[i] < L[i] - lt[i] * T * std::max(1.0, std::fabs(L[i]))) {
      B = L[i];
      if (r > 0) {
        // Mirror image for the lower limit, where moving inside means upward: with r = 0.1, L = 10
        // becomes 10 / 0.9 ≈ 11.1 and L = -10 becomes about -9.09.
        const double R = (L[i] < -1 - r || L[i] > 1 - r) ? L[i] / (1 - r * sign(L[i])) : L[i] + r;
        if (c0[i] > R) B = R;
      }
    } else {
      continue;
    }
    double r1 = F, r2 = F;
    bool useSecant = false;
    bool rootsDone = false;
    double Q = 0, Rc = 0;
    // Without a finite third piece of data, only the straight line through the start and the trial
    // can be used.
    if (cf.size() <= i || !Numerics::isFinite(cf[i])) {
      useSecant = true;
    } else if (tf != 0) {
      if (std::fabs(tf) <= kRelative || Numerics::isClose(ti, tf, kRelative)) {
        useSecant = true;
      } else if (std::fabs(ti) <= kRelative) {
        r1 = LineSearchImprove::secantRoot(0, c0[i] - B, tf, cf[i] - B);
        rootsDone = true;
      } else {
        // Q and Rc are the coefficients of c0 + Rc t + Q t² through the start, the feasible point
        // and the trial. Values 1, 3 and 7 at t = 0, 1 and 2 give Q = 0.5 + 0.5 = 1 and Rc = -1.5
        // + 2.5 = 1.
        Q = (ci[i] / ti - cf[i] / tf) / (ti - tf) + c0[i] / (ti * tf);
        Rc = -(ti + tf) * c0[i] / (ti * tf) - (ci[i] * tf / ti - cf[i] * ti / tf) / (ti - tf);
      }
    } else if (std::fabs(ti) <= kRelative || Numerics::isClose(c0[i], ci[i], kRelative)) {
      useSecant = true;
    } else {
      // With tf = 0, cf is read as the slope at the start, so the parabola is fixed by the start
      // value, that slope and the trial value.
      Rc = cf[i];
      Q = ((ci[i] - c0[i]) / ti - cf[i]) / ti;
    }
    if (!useSecant && !rootsDone) {
      // A vanishing quadratic term would be a divisor below, so the model drops to its linear
      // part, and to the secant if that vanishes too.
      if (Numerics::isClose(Q, 0, kZero)) {
        if (Numerics::isClose(Rc, 0, kZero))
          useSecant = true;
        else
          r1 = (B - c0[i]) / Rc;
      } else {
        // For 1 + t + t² and a target of 3, D = 1 + 8 = 9 and the roots are -2 and 1. A negative D
        // means the model never reaches the target, and the constraint offers no root.
        const double D = Rc * Rc - 4 * Q * (c0[i] - B);
        if (D > 0) {
          r1 = -0.5 * (Rc + std::sqrt(D)) / Q;
          r2 = -0.5 * (Rc - std::sqrt(D)) / Q;
        } else if (D == 0) {
          r1 = -0.5 * Rc / Q;
        }
      }
    }
    if (useSecant) {
      r1 = LineSearchImprove::secantRoot(0, c0[i] - B, ti, ci[i] - B);
      r2 = F;
    }
    {
      const double lo = std::min(a, ti), hi = std::max(a, ti);
      double best = F;
      bool found = false;
      for (double root : {r1, r2}) {
        // Only a crossing between anchor and trial is a retreat; of two, the one nearer the anchor
        // is met first.
        if (root == F || root < lo || root > hi) continue;
        if (!found || std::fabs(root - a) < std::fabs(best - a)) best = root, found = true;
      }
      // Across constraints the crossing nearest the anchor wins, so that the estimate respects the
      // most restrictive one.
      if (found && (u == F || std::fabs(best - a) < std::fabs(u - a))) u = best;
    }
  }
  // A move of less than a tenth of the way back is refused: with anchor 0 and trial 2, an estimate
  // of 1.9 moves only 0.05 of the way, and retreat takes the midpoint 1 instead.
  if (u == F || std::fabs(u - ti) / std::fabs(ti - a) < 0.1) return false;
  ti = u;
  return true;
}

// ---------------------------------------------------------------------------------------
// The search driver.

Status LineSearchMultidimension::searchAlongDirection(Status& status, const std::shared_ptr<LineSearchInterface>& ls,
                                                      const Eigen::VectorXd& d, double initialStep,
                                                      bool trySuggestedStep) {
  // A zero direction would make the later divisions by its length meaningless; the search ends
  // before any line state changes.
  if (d.norm() == 0) {
    status = LineSearchInterface::NO_CHANGE;
    return status;
  }
  refreshGradientFlags();
  // A correction belongs to a coordinate of the previous line, and the same t on the new line
  // would wrongly pick it up.
  correctedAt = F;
  correction.resize(0);
  setupStraightLine(*adapter->currentPoint(), d);
  computeMinimalSteps();
  return runSearch(status, ls, initialStep, trySuggestedStep);
}

Status LineSearchMultidimension::searchAlongCurve(Status& status, const std::shared_ptr<LineSearchInterface>& ls,
                                                  const Eigen::VectorXd& A, const Eigen::VectorXd& B,
                                                  double initialStep, bool trySuggestedStep) {
  refreshGradientFlags();
  correctedAt = F;
  correction.resize(0);
  if (!setupCurvedLine(*adapter->currentPoint(), A, B)) {
    status = LineSearchInterface::NO_CHANGE;
    return status;
  }
  computeMinimalSteps();
  return runSearch(status, ls, initialStep, trySuggestedStep);
}

double LineSearchMultidimension::lineDistance(double t) const {
  const bool corrected = corrector && t == correctedAt && correction.size() > 0;
  // The distance actually moved from the origin, including the correction if one was made at this
  // t.
  if (straightLine) return corrected ? (t * direction + correction).norm() : std::fabs(t) * direction.norm();
  if (corrected) return (t * direction + (t * t) * secondOrderTerm + correction).norm();
  return std::fabs(t) * (direction + t * secondOrderTerm).norm();
}

Status LineSearchMultidimension::runSearch(Status& status, const std::shared_ptr<LineSearchInterface>& ls,
                                           double initialStep, bool trySuggestedStep) {
  // Expects the adapter to be at the line origin, because the start values are read from its
  // current point. Old constraint data is cleared so that retreat cannot mix two lines.
  feasibleConstraints.resize(0);
  infeasibleConstraints.resize(0);
  infeasibleMet = false;
  const double f0 = adapter->currentObjectiveValue();
  if (!Numerics::isFinite(f0)) {
    lineTrace((qv::toolbox::text::classicFormat("NaN/Inf INPUT FUNCTION: %1%") % f0).str());
    status = LineSearchInterface::NAN_INF_BOUNDARY;
    return status;
  }
  double s0 = 0;
  if (hasGradient) {
    // Also correct for the parabola, whose second-order term contributes nothing to the slope at t
    // = 0.
    s0 = adapter->objectiveGradient()->dot(direction);
    if (!Numerics::isFinite(s0)) {
      lineTrace("NaN/Inf INPUT DERIVATIVE");
      status = LineSearchInterface::NAN_INF_BOUNDARY;
      return status;
    }
    if (lineTraceEnabled)
      lineTrace((qv::toolbox::text::classicFormat("LINE  DERIVATIVE ON INPUT: %1% [%2%]") % s0 %
                 (hasUnframedGradient ? "EXACT" : "APPROX"))
                    .str());
  } else {
    lineTrace("LINE  DERIVATIVE ON INPUT:  UNKNOWN");
  }
  if (constraintsCount > 0) {
    initialConstraints = *adapter->constraintsValues();
    if (!finite(initialConstraints)) {
      lineTrace("NaN/Inf INITIAL CONSTRAINTS");
      status = LineSearchInterface::NAN_INF_BOUNDARY;
      return status;
    }
    if (useConstraintsGradients) {
      feasibleCoordinate = 0;
      // The constraints' rates of change along the line at t = 0, in the form
      // estimateConstraintCrossing expects for tf = 0.
      feasibleConstraints = *adapter->constraintsGradients() * direction;
      if (!finite(feasibleConstraints)) {
        lineTrace("NaN/Inf INITIAL CONSTRAINTS GRADIENTS");
        status = LineSearchInterface::NAN_INF_BOUNDARY;
        return status;
      }
    }
  }
  if (initialStep > 0) {
    stepHint = initialStep;
    stepHintValid = true;
  } else {
    // A step that is not positive means the caller has no suggestion, so the request to try one is
    // dropped too.
    stepHintValid = false;
    trySuggestedStep = false;
  }
  double t = 0, f = f0, s = s0;
  status = ls->search(t, f, s, *this, trySuggestedStep);
  // To the line search an infeasible point and an undefined value look alike. The flag tells them
  // apart: it is set by a violation with finite constraints and cleared by a non-finite result.
  if (constraintsCount > 0 && status == LineSearchInterface::NAN_INF_BOUNDARY && infeasibleMet)
    status = LineSearchInterface::FEASIBLE_BOUNDARY;
  if (lineTraceEnabled) {
    const double distance = lineDistance(t);
    if (hasDerivative())
      lineTrace((qv::toolbox::text::classicFormat(
                     "LINE  DERIVATIVE ON OUTPUT: %1% [%2%]  DISTANCE: %3%   STATUS: %4%   ITERATIONS: %5%") %
                 s % (hasUnframedGradient ? "EXACT" : "APPROX") % distance % status.toString() % ls->iterations)
                    .str());
    else
      lineTrace((qv::toolbox::text::classicFormat(
                     "LINE  DERIVATIVE ON OUTPUT: UNKNOWN   DISTANCE: %1%   STATUS: %2%   ITERATIONS: %3%") %
                 distance % status.toString() % ls->iterations)
                    .str());
  }
  if (status == LineSearchInterface::BOUNDARY) {
    if (lineTraceEnabled)
      lineTrace((qv::toolbox::text::classicFormat("Pushing box boundary point: input coordinate %1%") % t).str());
    double tp = t, fp = f;
    double savedAt = correctedAt;
    Eigen::VectorXd savedCorrection = correction;
    // Goes on past the first bound in steps of factor 5 while the objective strictly falls and t
    // is within the outer range. From t = 0.5 with an outer bound of 10 it may try 2.5 and 12.5;
    // at 12.5 no new trial is made, f equals fp and the loop ends.
    for (;;) {
      tp = t;
      fp = f;
      savedAt = correctedAt;
      savedCorrection = correction;
      if (lowerOuterBound() < t && t < upperOuterBound()) {
        t = 5 * t;
        if (!safeValue(t, f, tp, fp)) {
          status = LineSearchInterface::NAN_INF_BOUNDARY;
          break;
        }
      }
      if (!(f < fp)) break;
    }
    // Back to the last point that improved, with the correction that belonged to it, since the
    // rejected trial may have replaced it.
    t = tp;
    f = fp;
    correctedAt = savedAt;
    correction = savedCorrection;
    // Curvature and slope were obtained at the coordinate the line search returned and may not
    // hold at the pushed one.
    ls->curvatureValid = false;
    ls->resultSlopeValid = false;
    if (lineTraceEnabled)
      lineTrace((qv::toolbox::text::classicFormat("Pushing box boundary point: output coordinate %1%, status %2%") % t %
                 status.toString())
                    .str());
  }
  if (lineTraceEnabled) lineTrace((qv::toolbox::text::classicFormat("LINE OPTIMAL STEP: %1%") % t).str());
  // A recorded point replaces the result only if it is lower by more than the threshold. It is set
  // directly rather than through placeAt, because it already contains any correction.
  if (filter && filter->bestPoint.size() > 0 && filter->bestValue < f &&
      !Numerics::isClose(filter->bestValue, f, filter->threshold)) {
    adapter->setCurrentPoint(filter->bestPoint, true);
    t = filter->bestCoordinate;
    f = filter->bestValue;
    ls->curvatureValid = false;
    ls->resultSlopeValid = false;
    if (lineTraceEnabled)
      lineTrace(
          (qv::toolbox::text::classicFormat("Objective filtering: corrected line coordinate %1%, best objective %2%") %
           t % f)
              .str());
  } else {
    // The last trial need not be the accepted one, so the adapter is moved back to x(t).
    placeAt(t);
  }
  // The gradient is part of the state only for a line that uses it.
  if (!adapter->isStateValid(hasGradient)) {
    if (lineTraceEnabled) traceLogger->trace("GOT TO UNDEFINED POINT!", loggerData_);
    // If the accepted point has no valid state the search gives up its progress and returns to the
    // origin; if that is invalid as well, no usable point remains and an exception is thrown.
    status = LineSearchInterface::NAN_INF_BOUNDARY;
    t = 0;
    adapter->setCurrentPoint(origin, true);
    if (!adapter->isStateValid(hasGradient)) throw NaN_Inf_Problem("UNDEFINED REFERENCE POINT!");
  }
  // Leaves the accepted step length readable through suggestedStep; the next runSearch replaces or
  // invalidates it.
  stepHint = std::fabs(t);
  stepHintValid = true;
  // Asks the adapter rather than hasGradient, so a framed objective gradient counts even when this
  // line was told not to use it.
  const bool framed = (adapter->hasObjectiveGradient() && adapter->hasFramedObjectiveGradient()) ||
                      (useConstraintsGradients && adapter->hasFramedConstraintsGradients());
  adapter->shiftFrame(origin, framed);
  return status;
}

}  // namespace qx::opt

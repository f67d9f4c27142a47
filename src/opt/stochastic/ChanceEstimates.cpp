/*
 * Estimates how often a constraint side is violated by minimizing a smoothed sample average, psi,
 * over a level t >= 0. smoothStep supplies a differentiable step with its derivatives, and
 * evaluatePsi averages it over the samples into psi, its slope and its curvature. estimateSide
 * runs a guarded Newton search on these, started by crudeGuess when the state holds a negative t,
 * and leaves its result in the state. sideValue then reads that state, so it needs a finished
 * search. The last two functions map probabilities to a log-odds scale and back.
 */
#include "opt/stochastic/ChanceEstimates.h"

#include "opt/common/Numerics.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace qx::opt {

namespace {

constexpr double kSingleEpsilon = 1.1920928955078125e-7;
constexpr double kDoubleEpsilon = 2.220446049250313e-16;
constexpr double kExtremalSlope = 1.1920928955078125e-10;
constexpr double kFlatCurvature = 2.220446049250313e-12;
constexpr int kMaximalSteps = 200;
constexpr int kMaximalHalvings = 60;

bool extremal(double slope) { return std::fabs(slope) <= kExtremalSlope; }

}  // namespace

// Computes sqrt(t² + s²) with the larger value factored out, so the squares can't overflow: 3 and
// 4 give 4 · sqrt(1 + 0.5625) = 5.
double chanceBandwidth(double t, double s) {
  const double a = std::fabs(t), b = std::fabs(s);
  // Also covers 0 and 0, where the ratio below would be 0/0.
  if (a == b) return std::sqrt(2.0) * a;
  const double big = std::max(a, b), small = std::min(a, b);
  const double ratio = small / big;
  return big * std::sqrt(1.0 + ratio * ratio);
}

// Rises from 0 at z = -h to 1 at z = 0, with 0.5 at z = -h/2. A violated sample (z >= 0) thus
// counts in full, and one just below 0 counts in part. Outside the band the derivatives keep their
// initial values.
SmoothStep smoothStep(double t, double z, double s) {
  SmoothStep r;
  r.h = chanceBandwidth(t, s);
  const double h = r.h;
  const double u = 2.0 * z / h + 1.0;
  if (u <= -1.0) {
    r.S = 0.0;
  } else if (u >= 1.0) {
    r.S = 1.0;
  } else {
    const double u2 = u * u;
    r.S = ((u2 * (3.0 * u2 - 10.0) + 15.0) * u / 8.0 + 1.0) / 2.0;
    // B/2 is the derivative of S by u, and A is the derivative of B by u. The variable t enters
    // through h alone, with dh/dt = t/h, which gives the powers of h below.
    const double A = 7.5 * u * (u2 - 1.0);
    const double B = 15.0 / 8.0 * (u2 - 1.0) * (u2 - 1.0);
    const double h2 = h * h, h3 = h2 * h, h4 = h2 * h2, h6 = h3 * h3;
    r.Sz = B / h;
    r.St = -t * z * B / h3;
    r.Stt = (2.0 * A * z * t * t + B * h * (2.0 * t * t - s * s)) * z / h6;
    r.Stz = -t * (2.0 * A * z + B * h) / h4;
  }
  return r;
}

// The sign of the regulator is dropped. The offset is a quarter of it, so 0.1 gives 0.025.
ChanceSmoothing::ChanceSmoothing(double regulator, LoggerPtr logger, LoggerDataPtr loggerData)
    : regulator_(std::fabs(regulator)),
      offset_(0.25 * std::fabs(regulator)),
      logger_(std::move(logger)),
      loggerData_(std::move(loggerData)) {}

bool ChanceSmoothing::tracing() const { return logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_); }

void ChanceSmoothing::trace(const boost::format& message) const { logTrace(logger_, loggerData_, message); }

// Returns psi(t) = r · mean(S · lever) - alpha · t with its first two derivatives by t. The sample
// whose index is skipIndex is left out of the averages and of the count.
PsiValues ChanceSmoothing::evaluatePsi(double t, double r, double alpha, const std::vector<SideSample>& samples,
                                       int skipIndex) const {
  PsiValues v;
  double count = 0.0;
  for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
    if (it->sample == skipIndex) continue;
    const double z = it->value;
    const SmoothStep st = smoothStep(t, z, offset_);
    const double lever = regulator_ * (z + offset_) + t;
    count += 1.0;
    // Running means: each term moves the mean by its distance divided by the count so far, so a
    // skipped sample needs no correction afterwards. The slope and curvature terms follow from the
    // product rule, as the lever grows with t at rate 1.
    v.psi += (st.S * lever - v.psi) / count;
    v.slope += (st.St * lever + st.S - v.slope) / count;
    v.curvature += (st.Stt * lever + 2.0 * st.St - v.curvature) / count;
    // The plain share of violated samples, without smoothing and not scaled by r afterwards.
    v.frequency += ((z >= 0.0 ? 1.0 : 0.0) - v.frequency) / count;
  }
  v.psi = r * v.psi - alpha * t;
  v.slope = r * v.slope - alpha;
  // The term alpha · t is linear, so it adds nothing to the curvature.
  v.curvature *= r;
  return v;
}

// Adding alpha · t back leaves r · mean(S · lever), which is divided by t. With alpha = 0.1, t = 2
// and psi = -0.1 the result is 0.05. The floor on the divisor covers t = 0.
double ChanceSmoothing::probabilityEstimate(double t, double psi, double alpha) {
  return std::min(1.0, (alpha * t + psi) / std::max(kDoubleEpsilon, t));
}

// Tries the distances of the satisfied samples from 0 as values of t and returns the one with the
// lowest psi, or 0 when there is none.
double ChanceSmoothing::crudeGuess(const std::vector<SideSample>& samples, double r, double alpha) const {
  std::vector<double> candidates;
  for (const auto& s : samples) {
    // Relies on samples ordered by rising value: the first one that is not negative ends the scan.
    if (!(s.value < 0.0)) break;
    candidates.push_back(-s.value);
  }
  std::sort(candidates.begin(), candidates.end());
  double best = 0.0;
  if (!candidates.empty()) {
    // Each try walks through all samples, so long lists are thinned: 5000 candidates give a stride
    // of 5 and 1000 tries, while fewer than 2000 are tried in full.
    const std::size_t k = std::max<std::size_t>(1, candidates.size() / 1000);
    double bestPsi = std::numeric_limits<double>::infinity();
    bool found = false;
    for (std::size_t i = 0; i < candidates.size(); i += k) {
      const double psi = evaluatePsi(candidates[i], r, alpha, samples, -1).psi;
      // The strict comparison keeps the smaller t on a tie.
      if (!found || psi < bestPsi) {
        if (found && !(psi < bestPsi)) continue;
        best = candidates[i];
        bestPsi = psi;
        found = true;
      }
    }
  }
  if (tracing()) trace(qv::toolbox::text::classicFormat("GN: crude t-guess gave %1%") % best);
  return best;
}

// The state is both input and output: a t >= 0 is the starting point, a negative one asks for a
// crude guess. With fixedT and a usable t, the statistics are refreshed there without a search.
double ChanceSmoothing::estimateSide(ChanceSideState& state, const std::vector<SideSample>& samples, double r,
                                     double alpha, int skipIndex, bool fixedT) const {
  const auto record = [&](double t, const PsiValues& v) {
    state.t = t;
    state.psi = v.psi;
    state.estimate = probabilityEstimate(t, v.psi, alpha);
    state.frequency = v.frequency;
    state.slope = v.slope;
    state.curvature = v.curvature;
  };
  if (fixedT && state.t >= 0.0) {
    record(state.t, evaluatePsi(state.t, r, alpha, samples, skipIndex));
    return state.psi;
  }
  double t = state.t < 0.0 ? crudeGuess(samples, r, alpha) : state.t;
  PsiValues current = evaluatePsi(t, r, alpha, samples, skipIndex);
  if (tracing())
    trace(qv::toolbox::text::classicFormat("GN: start at %1% [%2%/%3%/%4%]") % t % current.psi % current.slope %
          current.curvature);
  record(t, current);
  int iterations = 1;
  bool isExtremal = extremal(current.slope);
  bool approximate = false;
  bool limited = false;
  // Seeds the step for flat curvature, so a first step of that kind has length 0.4.
  double lastStep = 0.1;
  ChanceSideState best = state;

  while (!isExtremal) {
    // The count starts at 1, so at most 200 steps are accepted.
    if (iterations > kMaximalSteps) {
      limited = true;
      break;
    }
    double d;
    // A Newton step would divide by almost nothing here, so the search goes downhill by four times
    // the last step.
    if (std::fabs(current.curvature) <= kFlatCurvature)
      d = current.slope > 0.0 ? -4.0 * std::fabs(lastStep) : 4.0 * std::fabs(lastStep);
    else
      d = -current.slope / current.curvature;
    // Negative curvature makes the Newton step point uphill: slope 1 and curvature -2 give d =
    // 0.5, which is turned into -0.5.
    if (d * current.slope > 0.0) d = -d;
    // Keeps t from going below 0. At t = 0 with a positive slope d becomes 0, and the next line
    // ends the search.
    d = std::max(-t, d);
    if (!(t + d != t)) break;

    bool accept = false;
    int halvings = 0;
    PsiValues trial;
    for (;;) {
      trial = evaluatePsi(t + d, r, alpha, samples, skipIndex);
      // Asks for at least a tenth of the decrease that the slope promises: slope -2 and d = 0.5
      // need psi to fall by 0.1 or more.
      if (trial.psi <= current.psi + 0.1 * d * current.slope) {
        // Once psi hardly changes, its differences say little, so from then on a step may also be
        // accepted by its slope. A fall from -1 to -1.0005 is small enough, the limit there being
        // about 0.001.
        if (!approximate && std::fabs(current.psi - trial.psi) <= 5e-4 * std::fabs(current.psi + trial.psi)) {
          approximate = true;
          if (tracing()) trace(qv::toolbox::text::classicFormat("GN: usage of approximate rules switched on"));
        }
        accept = true;
        break;
      }
      // From a slope of -1, for example, the trial slope may reach 0.8, which bounds how far a
      // step may overshoot the minimum.
      if (approximate && trial.slope <= -0.8 * current.slope &&
          trial.psi <= (1.0 + 1.1920928955078125e-9) * current.psi) {
        accept = true;
        break;
      }
      d *= 0.5;
      if (++halvings > kMaximalHalvings) {
        limited = true;
        break;
      }
      if (t + d != t) continue;
      // When the looser rules were on already, a vanished step ends the search with the last
      // recorded state.
      if (approximate) break;
      // Otherwise they are switched on, and the next pass of the outer loop tries again from the
      // same t.
      approximate = true;
      if (tracing()) trace(qv::toolbox::text::classicFormat("GN: usage of approximate rules ENFORCED"));
      // The vanishing step leaves t where it is, with its values.
      trial = current;
      accept = true;
      break;
    }
    if (!accept) break;
    t = std::max(0.0, t + d);
    current = trial;
    ++iterations;
    // Must come after t and current are updated and before the comparison with best, which reads
    // the state.
    record(t, current);
    // The NaN test lets a later point replace a start whose psi is not a number, since a
    // comparison with NaN is false.
    if (state.psi < best.psi || std::isnan(best.psi)) best = state;
    isExtremal = extremal(current.slope);
    lastStep = d;
  }
  // A search cut short by its limits keeps the best t it met.
  if (limited && best.psi < state.psi) {
    state = best;
    t = state.t;
  }
  if (tracing())
    trace(qv::toolbox::text::classicFormat("GN: finished at %1% [%2%/%3%/%4%], extremal? %5%, iterations %6%") % t %
          state.psi % state.slope % state.curvature % (isExtremal ? "YES" : "NO") % iterations);
  return state.psi;
}

// Kinds 1 to 3 are derivatives of one sample's term r · S · lever - b · t: by z, by t, and by
// both. The other kinds read the state and ignore z, b and r. In kind 2, b takes the part alpha
// has in evaluatePsi.
double ChanceSmoothing::sideValue(int kind, double z, double b, double r, const ChanceSideState& state) const {
  const auto derivative = [&](int which) {
    const double t = state.t;
    const SmoothStep st = smoothStep(t, z, offset_);
    const double lever = regulator_ * (z + offset_) + t;
    if (which == 1) return r * (st.Sz * lever + regulator_ * st.S);
    if (which == 2) return r * (st.St * lever + st.S) - b;
    return r * (regulator_ * st.St + st.Sz + st.Stz * lever);
  };
  switch (kind) {
    case 0:
      return state.t;
    case 1:
    case 2:
    case 3:
      return derivative(kind);
    case 4:
      return state.estimate;
    case 5:
      return state.frequency;
    case 6:
      return state.slope;
    case 7:
      return state.curvature;
    default:
      throw std::runtime_error("Should not be here");
  }
}

// The small offsets keep both ends finite: p = 0 gives about -15.94 and p = 1 about 15.94. Values
// that are not finite pass through unchanged.
double probabilityToTransform(double p) {
  if (!Numerics::isFinite(p)) return p;
  return std::log(p / (1.0 - p + kSingleEpsilon) + kSingleEpsilon);
}

// Solves the formula above for p. A very negative v makes w slightly negative, which the final
// clamp turns into 0.
double transformToProbability(double v) {
  if (!Numerics::isFinite(v)) return v;
  const double w = std::exp(v) - kSingleEpsilon;
  // Written so that a large v, whose exponential overflows, gives 1.
  const double p = w > 1.0 ? (1.0 + kSingleEpsilon) / (1.0 + 1.0 / w) : (1.0 + kSingleEpsilon) * w / (w + 1.0);
  return std::min(1.0, std::max(0.0, p));
}

}  // namespace qx::opt

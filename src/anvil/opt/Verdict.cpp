// The verdict: whether a design an optimizer calls converged gets status 0.
//
// The solvers stop by their own tests; only this file decides the status of a claim. Every
// rule is in the problem's own scales, so that its verdict is the same for f, W f (any W > 0)
// and f + C, and for any unit of a variable.
//
// | claim                                        | status 0 needs                                   |
// |----------------------------------------------|--------------------------------------------------|
// | one objective, continuous variables, cheap   | the first-order test below at the design; a      |
// | responses, a local solver's claim            | refused claim sends the same solver on once from |
// |                                              | it (absolute gradient test at a hundredth of the |
// |                                              | allowance, objective floor the gradient scale),  |
// |                                              | whose best design then needs the test, or within |
// |                                              | three times the allowance no fall of the         |
// |                                              | Lagrangian in the second run beyond a hundredth  |
// |                                              | of the allowance                                 |
// | a global or mixed-integer search's claim     | the test at the design within ten times the      |
// |                                              | allowance (not sent on)                          |
// | integer, stepped or discrete variables among | the test over the continuous variables, the      |
// | them (not discrete ones of ranked levels)    | others held at the design's values; no feasible  |
// |                                              | neighbouring level of a stepped or discrete one  |
// |                                              | better beyond the allowance and rounding         |
// |                                              | (VerdictLevels.cpp; no second run)               |
// | a response hinted linear with its vector     | the test, its gradient the vector                |
// | expensive responses (surrogate-based search) | the same within what is left of their budgets    |
// | several objectives                           | the Pareto test (VerdictPareto.cpp)              |
// | stochastic variables, categorical variables, | the technique's own rule: the claim stands; a    |
// | discrete ones of levels that fit no common   | design nobody claimed (a stop without a claim, a |
// | step (ranked), no solver run, more than 2^24 | second run's) never gets status 0                |
// | constraint                                   |                                                  |
// | gradient entries                             |                                                  |
// | a test the evaluation limits leave no room   | refused: status 1, the message says why          |
// | for, that meets undefined values on both     |                                                  |
// | sides of a variable, or whose differences    |                                                  |
// | rounding hides even at a step of a hundredth |                                                  |
// | of the variable's scale (of a variable       |                                                  |
// | without a scale: at a step 1000 times its    |                                                  |
// | first)                                       |                                                  |
// | a local solver's stop without a claim (not   | its best feasible design as a claim, each entry  |
// | at a limit, by the watcher or where the      | that shows a size at the start also fallen by    |
// | falls show no bound)                         | the tolerance from it (not after a flat start;   |
// |                                              | a variable of no scale of its own: no fall       |
// |                                              | beyond the allowance before a bound or           |
// |                                              | constraint its descent heads for), no kink       |
// |                                              | certifying it; else the run's status and         |
// |                                              | message stand (no second run)                    |
// | any claim of a local search                  | also no feasible value the run evaluated below   |
// |                                              | the design's beyond the allowance and rounding,  |
// |                                              | and no fall beyond the allowance left inside the |
// |                                              | tolerance of the bounds and constraints that     |
// |                                              | hold it (below)                                  |
//
// Every way to status 0 passes through judgeClaims: the row of the table for the kind of
// problem first, then the test; a design nobody claimed is marked only once it passes.
//
// The first-order test (StationarityInputs): s_i is the variable's scale, its own alone (the
// width of a finite box, else the larger of |x0_i| and |x_i|), so that no variable's unit
// changes another's test. sigma = max_i s_i |df/dx_i| at the start x0 of the run over the
// entries that rounding does not make and that the start leaves free: not one that
// P0_i(grad f + J^T lambda0) cancels to within tau of it, P0 and lambda0 the projection and
// the multipliers at x0 of the bounds and constraints active both there and at the design (a
// steep entry that a bound or a constraint holds from the start on loosens the test of no
// other variable, whichever of the two holds it). sigma's own scales are the start's: a
// finite box's width, else |x0_i|, grown with the design's size to at most kDistanceGrowth
// times it (the design's distance tightens the residual's test, and loosens sigma no
// further); else the largest slope the run met (the
// caller's gradients, or the solver's differences along variables of a finite box), else at
// the design. The residual of variable
// i is r_i = s_i |P_i(grad f + J^T lambda)|: lambda are the least-squares multipliers of the
// constraints active at the design, each signed as its active side demands, and P drops what
// an active bound holds (the part of the entry whose descent leaves the box; a box narrower
// than the tolerance holds on its nearer side only). A bound is active within
// "QXOpt/ConstraintsTolerance" relative to the bound, at least to the variable's scale s_i; a
// constraint within the tolerance relative to its bound, at least to sum_i a_i |dc/dx_i|,
// a_i the smaller of s_i and the variable's size about the design (the larger of |x0_i| and
// |x_i|; s_i where both are 0), so that a wide box makes no constraint active far inside its
// bound; either also within what a millionth of the variables' sizes moves it by. A variable
// of no scale of its own has only the distance the run moved it (its s_i) for a unit here:
// with the bound's own size and the other variables' part of a constraint's scale that is
// all the problem gives, never the caller's unit 1. The multipliers
// fit the rows s_i (grad f + J^T lambda)_i; the row of a variable of scale 0 weighs as much
// as the largest scaled one, so that a constraint that holds it still cancels its entry.
// The design passes
// where r_i <= tau sigma + rho_i for every variable, tau being "QXOpt/GradientTolerance".
// rho_i is 0 for the caller's gradients; for differenced ones it is what rounding alone makes
// of a central difference of step h_i, s_i 4 eps max|f| / h_i over the three values, so that
// a start at the optimum passes and an added constant widens it as it widens the
// differences' noise; where it exceeds tau sigma the step widens, up to a hundredth of s_i,
// and a widened difference is extrapolated from one at twice its step, (4 d(h) - d(2h)) / 3,
// so that what the step's length makes of it (the values' third derivative) is no entry.
// A variable that starts at 0 without a finite box shows no unit but the design's distance,
// which may be only how far the solver moved it: its entry g_i (beyond rounding) must also
// promise no fall beyond its own allowance by the Lagrangian's own curvature H_ii along it,
// g_i^2 / (2 H_ii) (tau times the smaller of sigma and what the variable shows itself: its
// distance times the larger of its entries at the start, where the start's bounds and
// constraints leave it free, and at the design, or the fall g0_i^2 / (2 H_ii) its start's
// entry promised, or the one the design's own quadratic along it, g_i - H_ii x_i, puts at
// the start; sigma alone where the start sat at its own minimum along it, shown by its
// rounding or by that quadratic's entry at the start within a tenth of the design's; another
// variable's steep entry never loosens it; sigma alone also where the active constraints
// carry the entry, their multiplied gradients along the variable ten times what the
// Lagrangian leaves of it; a fall within eps |f| is none; a differenced entry that fails is
// extrapolated once as a widened one is and judged again), taken from points a difference step beside the design along
// that variable only (from the caller's gradients where it gives them), or else no fall beyond tau sigma by the move
// its descent can make before a bound or a constraint stops it, |g_i| times that distance (a constraint's slack over
// its gradient entry: the whole fall left along it); an entry with neither fails, and one whose differences show no
// change of the values refuses the check. Where no scale shows sigma, the falls g0_i^2 / (2 H_ii) of those variables
// set it. A central difference that meets undefined values on one side is made one-sided on the other; rho_i also
// counts what the rounding of the points themselves (eps |x_i|) makes of a difference through the values' curvature. At
// a kink, where at most eight entries fail, the gradients beside the design along them, both ways, make a hull (only
// those whose entry jumps by a hundredth of sigma between the samples, and none where rounding widened the steps): the
// design passes where its smallest element passes the test. The caller's gradients are taken a difference step beside
// the design and join the design's; without constraints, only where some jump keeps half its size a quarter of the step
// beside the design (a smooth bend's shrinks with the distance: the smooth minimum's check judges it). Differenced ones
// are taken four steps beside it, each from differences of one step, so that no sample's differences straddle a kink
// within three steps of the design; the design's own differences, which may, do not join. Where a sample's central
// difference along a weighed variable parts its two one-sided slopes by more than the allowance beyond rounding (a kink
// inside it), each slope stands for that entry where the kink leaves the other entries as they are (the samples both
// ways along that variable show the same other entries; at most two such entries: four gradients; else, or for a
// one-sided difference along a weighed variable, the sample is refused), and a sample joins only where its slope along
// the variable it moved times its distance is within a quarter of the allowance (a kink certified from as far as the
// design's accuracy allows). No kink is certified under differences beside a free variable of no scale of its own.
// Where samples are refused, the message says that the differences cannot certify a kink. With every variable free and
// few, the design also passes where the Hessian the gradients a step beside it give is positive definite and its Newton
// step stays within the step (a smooth minimum the test cannot resolve); for differenced gradients and designs nobody
// claimed, only where the Hessian from gradients four steps beside it is the same within a quarter of its largest entry
// (across a kink it falls with the distance); and where the Newton step along a variable exceeds the step its own size
// gives, never where the objective at that Newton point shows the fall the model promises (within a factor of two),
// beyond tau^2 sigma and beyond 100 rounding units of |f| and of the run's whole fall
// f(x0) - f: the values resolved the gradient after all; nor where differences at twice the
// step show the failing entries within a tenth (the differences resolved it). A
// wholly linear objective passes only where constraints hold its constant gradient (an LP's optimum); a
// start that no step left passes only where its gradient is held or nil. The allowance
// tau sigma is relative to the gradient at the start: a start whose gradient is 10^4 times
// that near the optimum allows a design 10^4 times less accurate.
//
// A flat start (at or beside a minimum) shows no scale of its own: where the design fails
// and sigma is within tau of max_i s_i^2 H_ii over the free variables of a scale of their
// own (H_ii the Lagrangian's curvature along the axis at the design, from points beside it),
// that curvature stands in as sigma, as a start one scale away would set it. Without
// constraints the design must then also lie near the minimum the Hessian beside it shows
// (at most kFlatEntries free variables): positive definite, the same from gradients kReach
// steps beside it or steeper there in every direction (a minimum of higher order steepens
// away from itself), its Newton step within sqrt(tau) of each variable's scale, and no free
// variable's differences widened; with constraints, only a start whose sigma is nil (they
// hold every entry) is flat.
//
// Inside the tolerance of a bound or a constraint that holds its gradient, a design may
// still lie short of it on the feasible side: the fall to it, |lambda_j| times the distance
// beyond the design's own accuracy of it (what a millionth of the variables' sizes moves it
// by, and kAboveRounding rounding units of the constraint's terms, or of the bound, the
// design's value and its variable's unit), for a bound the Lagrangian's entry times it,
// summed, must be within max(tau, the
// constraints tolerance) times sigma0, sigma0 the start's gradient scale with the bounds and
// constraints active at the design holding there on the design's side, whether or not the
// start is at them (a steep entry that only the design's constraints hold sets no
// allowance for its own fall). And a local search's design whose objective lies above a
// feasible value the run evaluated, by more than the allowance and kAboveRounding rounding
// units, is no minimum (a point's gain from using more of the constraints' tolerance than
// the design, by the design's multipliers, does not count).
//
// A second run from a refused design passes within three times the allowance where the
// Lagrangian (f + sum_j lambda_j c_j, the design's multipliers) fell by no more than a
// hundredth of it: a design that only uses more of the constraints' tolerance has not fallen.
//
// Rules outside this file still decide claims before they reach it: the falls gate stops a
// run whose objective falls without bound (stop flag FellWithoutBound, 16; such a run claims
// nothing), and the solvers' own refutations of a stop, the untried-variable refusal
// (refutesUntriedClaim) and Convergence::fallsAtTheVariablesScale, send a solver on instead of
// letting it claim.
//
// A claim refused here ends the run with status 1, its message giving the test's figures.
//
// Constants that are not relative to the problem's own sizes: the scale the differences of a
// variable of no scale of its own (one that starts at 0 without a finite box) step on is at
// least the widest other scale and at least 1 (a step only, never a unit of its test or of
// its activity); a second run's absolute gradient test is at most 1 (the option's
// range) and its objective floor at most 1; the widest scale that sets that test is at least
// 1 per variable; a variable's scale in sigma grows with the design's size to at most
// kDistanceGrowth (10) times its size at the start; a design may lie above a feasible value
// the run evaluated by kAboveRounding (8) rounding units; a flat start's Hessian check runs
// over at most kFlatEntries (12) free variables.
// Every other threshold is a factor of the allowance, of the rounding unit or of the
// variables' own scales.

#include "anvil/opt/Verdict.h"

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <boost/format.hpp>
#include <cmath>
#include <functional>
#include <limits>

#include "anvil/opt/Markers.h"
#include "anvil/opt/Options.h"
#include "anvil/opt/QXOptSolverImpl.h"
#include "anvil/opt/ResponseCache.h"
#include "anvil/opt/VerdictDetails.h"
#include "opt/common/Enumerations.h"
#include "opt/solverapi/Enumerations.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/SolveSettings.h"
#include "toolbox/text/ClassicFormat.h"

namespace qxopt = qv::k4core::qxopt;

namespace {

using qv::k4core::qxopt::details::VariableType;

// The feasible design of the smallest objective (the claimed ones too where `claimed`); the
// count where there is none.
std::size_t smallestFeasible(const std::vector<int>& statuses, const std::vector<double>& f, bool claimed) {
  std::size_t best = statuses.size();
  for (std::size_t t = 0; t < statuses.size() && t < f.size(); ++t)
    if ((statuses[t] == 1 || statuses[t] == -1 || (claimed && statuses[t] == 0)) &&
        (best == statuses.size() || f[t] < f[best]))
      best = t;
  return best;
}
using qxopt::details::differenceStep;
using qxopt::details::kAboveRounding;
using qxopt::details::kDistanceGrowth;
using qxopt::details::kFlatCondition;
using qxopt::details::kFlatEntries;
using qxopt::details::kKinkEntries;
using qxopt::details::kReach;
using qxopt::details::kRoundingEps;
using qxopt::details::presentBound;
using qxopt::details::StationarityInputs;
using qxopt::details::StationarityVerdict;
const char* const kUncheckedMessage =
    "The optimizer's claim of convergence could not be checked: the first-order test at its design needs "
    "evaluations beyond the evaluation limits, or met undefined values.";
const char* const kUndefinedMessage =
    "The optimizer's design could not be checked: the first-order test met undefined values beside the design, on "
    "both sides of a variable.";

// Whether the optimizer's status is one that claims designs.
bool claims(int w) { return w == ::qx::opt::SUCCESS || w == ::qx::opt::NO_CHANGE || w == ::qx::opt::IMPROVED; }

}  // namespace

int QXOptSolverImpl::judgeClaims(double* allowance, double restartedFrom, bool last,
                                 const std::vector<double>& restartedConstraints, bool unclaimed, bool best) {
  // Several objectives: the Pareto test of each design delivered as optimal.
  if (objectiveCount > 1) return judgeParetoClaims();
  // The table's rule for the kind of problem comes first: where the test does not apply, a
  // claim stands by the technique's own rule and no other design gets status 0.
  if (objectiveCount != 1 || stochasticVariablesCount != 0 || !responseCache || !rankedDiscreteLevels.empty()) return 0;
  const std::size_t n = designVariablesCount;
  // The constraints' gradients are held dense: beyond 2^24 values the claim stands.
  if (std::size_t(constraintCount) * n > (std::size_t(1) << 24)) return 0;
  std::vector<bool> excluded(n, false);
  // Integer, discrete and stepped variables are held at the design's values: the continuous
  // variables there pass the test or the claim is refused. A categorical variable's levels
  // have no order to hold the others beside.
  for (std::size_t i = 0; i < n; ++i) {
    const VariableType type = variableTypes[i];
    if (type == VariableType::Categorical) return 0;
    excluded[i] =
        type != VariableType::Continuous || !(upperBounds[i] > lowerBounds[i]) || variableBounds[i].size() < 2;
  }
  std::vector<std::size_t> claimed;
  std::vector<double> xs;
  // A design judged as a claim though nobody claimed it: it gets status 0 only once it passes.
  std::size_t pending = std::numeric_limits<std::size_t>::max();
  {
    std::lock_guard<std::mutex> lock(resultsMutex);
    const std::size_t width = resultX.size() / std::max<std::size_t>(resultStatuses.size(), 1);
    if (width != n) return 0;
    for (std::size_t t = 0; t < resultStatuses.size(); ++t)
      if (resultStatuses[t] == 0) {
        claimed.push_back(t);
        xs.insert(xs.end(), resultX.begin() + std::ptrdiff_t(t * n), resultX.begin() + std::ptrdiff_t((t + 1) * n));
      }
    // A solver that stopped without claiming may still have stopped at a minimum (a start
    // at or beside it): its best feasible design is judged as a claim is; so is a second
    // run's, claimed or not.
    unclaimed = unclaimed && claimed.empty();
    if (claimed.empty() && (unclaimed || best)) {
      const std::size_t t = smallestFeasible(resultStatuses, resultF, false);
      if (t < resultStatuses.size()) {
        pending = t;
        claimed.push_back(t);
        xs.assign(resultX.begin() + std::ptrdiff_t(t * n), resultX.begin() + std::ptrdiff_t((t + 1) * n));
      }
    }
    unclaimed = unclaimed && pending != std::numeric_limits<std::size_t>::max();
  }
  if (claimed.empty()) return 0;
  verdictMessage.clear();
  const OptionsMap options = optionValues();
  StationarityInputs in;
  in.n = n;
  in.lower = lowerBounds;
  in.upper = upperBounds;
  in.excluded = excluded;
  in.constraintLower = constraintsLowerBounds;
  in.constraintUpper = constraintsUpperBounds;
  in.tolerance = qxopt::option::GradientTolerance.readAndValidate(options);
  in.constraintsTolerance = qxopt::option::ConstraintsTolerance.readAndValidate(options);
  const std::vector<double>& start = objectiveFall.startPoint.size() == n ? objectiveFall.startPoint
                                     : initialGuess.size() == n           ? initialGuess
                                                                          : std::vector<double>();
  std::vector<std::size_t> refused;
  // A claim the test refuses decides the verdict (a second run may follow from it) over
  // one whose test could not be made.
  bool failed = false, unchecked = false, levelRefused = false;
  in.wantMultipliers = true;
  for (std::size_t d = 0; d < claimed.size(); ++d) {
    in.x.assign(xs.begin() + std::ptrdiff_t(d * n), xs.begin() + std::ptrdiff_t((d + 1) * n));
    const std::vector<double>& x0 = start.size() == n ? start : in.x;
    // Each variable's scale comes from the variable alone: the width of a finite box, else the
    // larger of |x0_i| and |x_i| where the start shows a size. A variable that starts at 0
    // without a finite box shows no unit of its own but the design's distance from 0, which
    // may be only how far the solver happened to move it: that distance is its scale (0 where
    // it did not move), and its entry also needs the decrease its own curvature promises to
    // be within the allowance (curvatureHolds), which no unit changes.
    in.scale.assign(n, 0.0);
    std::vector<bool> own(n, true);
    double widest = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (presentBound(lowerBounds[i]) && presentBound(upperBounds[i])) {
        in.scale[i] = upperBounds[i] - lowerBounds[i];
      } else {
        in.scale[i] = std::max(std::fabs(x0[i]), std::fabs(in.x[i]));
        own[i] = x0[i] != 0;
      }
      if (!excluded[i] && own[i]) widest = std::max(widest, in.scale[i]);
    }
    // The differences' steps along a variable of no scale of its own come from the widest
    // scale, at least 1 (a step only, never the scale its entry is judged on): the design's
    // distance may be too small for any difference to show. Where its differences still show
    // only rounding, they widen; where they never show, the test cannot be made.
    std::vector<double> steps(in.scale);
    for (std::size_t i = 0; i < n; ++i)
      if (!own[i]) steps[i] = std::max({steps[i], widest, 1.0});
    in.size = in.scale;
    for (std::size_t i = 0; i < n; ++i) {
      const double size = std::max(std::fabs(x0[i]), std::fabs(in.x[i]));
      if (size > 0) in.size[i] = std::min(in.scale[i], size);
    }
    // A bound or a constraint is active within the tolerance in the variables' own scales; a
    // variable of no scale of its own shows none but the design's distance from its start
    // (its scale) and the scale of the constraints on it from the other variables: with the
    // bound's own size that is all the problem gives, never the caller's unit 1 (set once the
    // constraints' gradients at the design are known).
    in.activity = in.scale;
    // The differences' rounding, per variable in its own unit (`noise`) and on its scale.
    std::vector<double> noise(n, 0.0), noise0(n, 0.0);
    const auto onScale = [&](std::vector<double>& rho, bool design) {
      for (std::size_t i = 0; i < rho.size() && i < n; ++i) {
        (design ? noise : noise0)[i] = rho[i] / steps[i];
        rho[i] = rho[i] / steps[i] * in.scale[i];
      }
    };
    double f = 0;
    std::vector<double> g0, c0, j0, rho0;
    bool checked = firstOrderData(in.x, steps, excluded, f, in.gradient, in.constraints, in.jacobian, in.rounding);
    double f0 = f;
    if (checked && x0 != in.x) {
      const std::vector<bool> shows = differencesShow;
      const std::vector<double> moves = pointRounding;
      checked = firstOrderData(x0, steps, excluded, f0, g0, c0, j0, rho0);
      differencesShow = shows;
      pointRounding = moves;
      onScale(rho0, false);
    }
    onScale(in.rounding, true);
    if (checked) qxopt::details::activityUnits(in, own);
    if (!checked) {
      refused.push_back(claimed[d]);
      if (!failed && !unchecked) verdictMessage = undefinedBeside ? kUndefinedMessage : kUncheckedMessage;
      unchecked = true;
      continue;
    }
    // Where rounding alone would pass a variable's difference, a wider step resolves it, up to
    // a hundredth of the variable's scale; where even that leaves the rounding above the
    // allowance, the differences cannot show whether the design is stationary.
    // The gradient's scale sigma counts only what the bounds and constraints leave free: no
    // entry that those active at its point hold where they are active at the design too (a
    // held steep entry loosens the test of no other variable, whether a bound or a constraint
    // holds it; a variable the constraints moved off its bound counts), and no entry of a
    // difference that rounding alone can make. Where the start shows none (a start at a
    // stationary point), the largest slope the run met sets it: the caller's gradients, or the
    // solver's own differences along variables of a finite box (without one, a difference far
    // from the start would be weighed by its own point's size).
    // Its per-variable scale is the start's (a finite box's width, else |x0_i|): the design's
    // size, which grows with how far it ran, tightens the residual's test but never loosens
    // sigma.
    std::vector<double> startScale(in.scale);
    for (std::size_t i = 0; i < n; ++i)
      if (own[i] && !(presentBound(lowerBounds[i]) && presentBound(upperBounds[i])))
        startScale[i] = std::min(in.scale[i], kDistanceGrowth * std::fabs(x0[i]));
    const auto scaleOf = [&](const std::vector<double>& point, const std::vector<double>& g,
                             const std::vector<double>& rho, const std::vector<double>& c,
                             const std::vector<double>& jac, bool designActive = false) {
      StationarityInputs at = in;
      at.x = point;
      at.gradient = g;
      at.rounding = rho;
      at.scale = startScale;
      for (std::size_t i = 0; i < n && i < at.rounding.size(); ++i)
        if (in.scale[i] > 0) at.rounding[i] *= startScale[i] / in.scale[i];
      at.constraints = c;
      at.jacobian = jac;
      const double sigma = qxopt::details::gradientScaleAt(in, at, designActive);
      return sigma > 0 ? sigma : objectiveFall.largestSlope;
    };
    bool resolved = true;
    // Whether a widened difference's truncation exceeded its entry (its step sees mostly the
    // values' higher derivatives), or its differences could not be extrapolated (a kink
    // between their steps).
    bool truncated = false;
    std::vector<double> widen(n, 1.0);
    {
      const double allowed =
          in.tolerance * (g0.empty() ? scaleOf(in.x, in.gradient, in.rounding, in.constraints, in.jacobian)
                                     : scaleOf(x0, g0, rho0, c0, j0));
      bool wider = false;
      for (std::size_t i = 0; i < n; ++i)
        if (!excluded[i] && !in.rounding.empty() && in.rounding[i] > allowed) {
          const double limit = 1e-2 * steps[i] / differenceStep(in.x[i], steps[i]);
          widen[i] = std::max(1.0, std::min(in.rounding[i] / (0.1 * allowed), limit));
          wider = wider || widen[i] > 1.0;
        } else if (!excluded[i] && !own[i] && noise[i] > 0 && !differencesShow[i]) {
          widen[i] = 1e3;
          wider = true;
        }
      if (wider) {
        checked =
            firstOrderData(in.x, steps, excluded, f, in.gradient, in.constraints, in.jacobian, in.rounding, widen);
        onScale(in.rounding, true);
        if (checked) {
          // A wider step sees more of the values' higher derivatives than of their rounding.
          std::vector<bool> widened(n, false);
          for (std::size_t i = 0; i < n; ++i) widened[i] = widen[i] > 1.0;
          const std::vector<double> before = in.gradient;
          std::vector<bool> settled;
          extrapolateDifferences(in, steps, excluded, widen, widened, noise, &settled);
          for (std::size_t i = 0; i < n; ++i)
            truncated = truncated || (widened[i] && (!settled[i] || std::fabs(in.gradient[i] - before[i]) >
                                                                        std::max(std::fabs(in.gradient[i]), noise[i])));
        }
      }
      for (std::size_t i = 0; checked && i < n; ++i)
        if (!excluded[i] && !in.rounding.empty() && (in.rounding[i] > allowed || (!own[i] && noise[i] > 0)) &&
            !differencesShow[i] && !qxopt::details::heldByBound(in, i))
          resolved = false;
    }
    if (!checked || !resolved) {
      refused.push_back(claimed[d]);
      if (!failed && !unchecked)
        verdictMessage =
            !checked ? (undefinedBeside ? kUndefinedMessage : kUncheckedMessage)
                     : "The optimizer's claim of convergence could not be checked: at the objective's magnitude the "
                       "rounding of its differences hides its gradient at the design.";
      unchecked = true;
      continue;
    }
    // What the points' own rounding makes of the differences no wider step shrinks: it joins
    // the rounding once the steps are settled.
    for (std::size_t i = 0; i < n && i < pointRounding.size() && !in.rounding.empty(); ++i)
      in.rounding[i] += pointRounding[i] / steps[i] * in.scale[i];
    if (g0.empty()) {
      g0 = in.gradient;
      rho0 = in.rounding;
      noise0 = noise;
      c0 = in.constraints;
      j0 = in.jacobian;
    }
    // The gradient's scale: at the start, else the largest the run met, else at the design.
    double sigma = scaleOf(x0, g0, rho0, c0, j0);
    if (!(sigma > 0)) sigma = scaleOf(in.x, in.gradient, in.rounding, in.constraints, in.jacobian);
    // Where no variable's own scale shows it (variables that start at 0 without a finite box,
    // at a design that has not moved them), the falls that the start's free entries promise
    // by their variables' own curvature at the design, g0_i^2 / (2 H_ii), set it.
    if (!(sigma > 0)) {
      in.gradientScale = 0;
      const StationarityVerdict first = qxopt::details::judgeStationarity(in);
      std::vector<std::size_t> along;
      for (std::size_t i = 0; i < n; ++i)
        if (!excluded[i] && !own[i] && std::fabs(g0[i]) > noise0[i] &&
            !qxopt::details::heldByBoundAt(in, x0[i], i, g0[i], 0.0))
          along.push_back(i);
      std::vector<double> curvature, uncertainty;
      if (!axisCurvatures(in, f, first.multipliers, steps, along, curvature, uncertainty)) {
        refused.push_back(claimed[d]);
        if (!failed && !unchecked) verdictMessage = kUncheckedMessage;
        unchecked = true;
        continue;
      }
      for (std::size_t q = 0; q < along.size(); ++q)
        if (curvature[q] > uncertainty[q]) {
          const double e = std::fabs(g0[along[q]]) - noise0[along[q]];
          sigma = std::max(sigma, e * e / (2 * curvature[q]));
        }
    }
    in.gradientScale = sigma;
    StationarityVerdict v = qxopt::details::judgeStationarity(in);
    // A start at or beside a minimum shows no scale of its own: its gradient, and the
    // allowance with it, may be smaller than any difference or solver resolves. Where the
    // design fails and the start's gradient scale lies within the tolerance of what the
    // Lagrangian's own curvature makes across the variables' scales, max_i s_i^2 H_ii (the
    // start itself within the tolerance of its scales from a minimum), that curvature
    // stands in: the design passes within the tolerance of its scales from a minimum, as a
    // start one scale away from it would allow. Only a design whose residual is within the
    // start's gradient scale (or where that is nil) is looked at so: one that the run left
    // steeper than its start is no flat start's.
    // The Hessian over the free variables from the gradients `steps` difference steps beside
    // the design along each, both ways.
    const auto hessianOf = [&](const std::vector<std::size_t>& free, double steps, Eigen::MatrixXd& S) {
      const Eigen::Index m = Eigen::Index(free.size());
      std::vector<std::vector<double>> beside, besideRounding;
      std::vector<std::size_t> moved;
      if (!gradientsBeside(in.x, in.scale, excluded, widen, free, beside, besideRounding, moved, steps) ||
          moved.size() != 2 * free.size())
        return false;
      Eigen::MatrixXd H(m, m);
      for (Eigen::Index a = 0; a < m; ++a) {
        const std::size_t i = free[std::size_t(a)];
        const std::vector<double>&up = beside[2 * std::size_t(a)], &down = beside[2 * std::size_t(a) + 1];
        const double h = steps * differenceStep(in.x[i], in.scale[i]);
        for (Eigen::Index b = 0; b < m; ++b)
          H(b, a) = (up[free[std::size_t(b)]] - down[free[std::size_t(b)]]) / (2 * h);
      }
      S = 0.5 * (H + H.transpose());
      return true;
    };
    // The variables that no bound holds at the design (for the flat start's check and the smooth
    // minimum's below).
    std::vector<std::size_t> freeAtDesign;
    for (std::size_t i = 0; i < n; ++i)
      if (!excluded[i] && !qxopt::details::heldByBound(in, i)) freeAtDesign.push_back(i);
    // Differences whose steps rounding widened so far that their truncation exceeded their
    // entries, or that straddle a kink, see the same in the Hessian beside the design (a
    // valley's floor or a kink then looks like a minimum's): a start is never taken as flat
    // on them.
    const bool flatChecked =
        !in.constraints.empty() || (!freeAtDesign.empty() && freeAtDesign.size() <= kFlatEntries && !truncated);
    // Without constraints the design must also lie near the minimum the Hessian beside it
    // shows: its Newton step within the square root of the tolerance of the variables' scales
    // (the objective then within about the allowance of that minimum), the Hessian positive
    // definite and the same from gradients kReach steps beside it (a valley's floor sends the
    // step far, a kink's Hessian falls with the distance); with constraints, only a start
    // whose gradient scale is nil (they hold every entry) is flat.
    const auto nearMinimum = [&]() {
      if (!in.constraints.empty()) return !(sigma > 0);
      const std::vector<std::size_t>& free = freeAtDesign;
      Eigen::MatrixXd S, far;
      if (!flatChecked || !hessianOf(free, 1.0, S)) return false;
      const Eigen::LLT<Eigen::MatrixXd> llt(S);
      if (llt.info() != Eigen::Success) return false;
      // A Hessian whose smallest curvature lies below what differences resolve beside its
      // largest (a steep valley's floor) shows no minimum. Beyond that condition, at a design
      // no lower than the start beyond its rounding, the values tell instead: the design
      // passes only where the objective a square root of the tolerance of the scales away
      // along the flattest curvature, both ways, lies nowhere below it beyond 100 rounding
      // units of the values (a minimum along it within half that reach, as the Newton step's
      // test below asks).
      const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(S);
      if (eigen.info() != Eigen::Success) return false;
      if (!(eigen.eigenvalues().minCoeff() * kFlatCondition >= eigen.eigenvalues().maxCoeff())) {
        if (!(f0 - f <= 1e2 * qxopt::details::kRoundingEps * std::fabs(f0))) return false;
        const Eigen::VectorXd flattest = eigen.eigenvectors().col(0);
        double reach = std::numeric_limits<double>::infinity();
        for (std::size_t a = 0; a < free.size(); ++a)
          if (flattest[Eigen::Index(a)] != 0)
            reach =
                std::min(reach, std::sqrt(in.tolerance) * startScale[free[a]] / std::fabs(flattest[Eigen::Index(a)]));
        if (!std::isfinite(reach) || !(reach > 0)) return false;
        double sides[2] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
        const std::vector<int32_t> maskF(1, 1);
        const auto pointOf = [&](std::size_t p, double* out) {
          std::copy(in.x.begin(), in.x.end(), out);
          for (std::size_t a = 0; a < free.size(); ++a) {
            const std::size_t i = free[a];
            const double moved = in.x[i] + (p == 0 ? reach : -reach) * flattest[Eigen::Index(a)];
            out[i] = std::min(upperBounds[i], std::max(lowerBounds[i], moved));
          }
        };
        if (!withinLimits(2, pointOf, [](uint64_t r, std::size_t) { return r < 1; }) ||
            !evaluatePoints(2, pointOf, [&](std::size_t p, EvaluationRequest& rq) {
              rq.out[0] = &sides[p];
              rq.mask[0] = maskF.data();
            }))
          return false;
        for (const double there : sides) {
          if (!std::isfinite(there) || qxopt::isHoleMarker(there)) return false;
          const double rounding =
              1e2 * qxopt::details::kRoundingEps * std::max({std::fabs(f), std::fabs(there), std::fabs(f0 - f)});
          if (there < f - rounding) return false;
        }
      }
      Eigen::VectorXd g(Eigen::Index(free.size()));
      for (std::size_t a = 0; a < free.size(); ++a) g[Eigen::Index(a)] = in.gradient[free[a]];
      const Eigen::VectorXd d = llt.solve(g);
      if (!d.allFinite()) return false;
      for (std::size_t a = 0; a < free.size(); ++a)
        if (!(std::fabs(d[Eigen::Index(a)]) <= std::sqrt(in.tolerance) * startScale[free[a]])) return false;
      // The Hessian kReach steps beside the design is the same within a quarter, or steeper in
      // every direction (beyond three quarters of the design's): a minimum of higher order
      // (a power of a square) steepens away from itself, where a kink's curvature falls.
      if (!hessianOf(free, kReach, far)) return false;
      if ((far - S).cwiseAbs().maxCoeff() <= 0.25 * S.cwiseAbs().maxCoeff()) return true;
      const Eigen::MatrixXd rest = 0.5 * (far + far.transpose()) - 0.75 * S;
      return Eigen::LLT<Eigen::MatrixXd>(rest).info() == Eigen::Success;
    };
    bool flat = false;
    // Without constraints a design of more free variables than the Hessian check takes is
    // never flat: its axes' curvatures (an evaluation per variable, twice) are not spent.
    if (!v.converged && flatChecked && (in.constraints.empty() ? v.residual <= sigma : !(sigma > 0))) {
      std::vector<std::size_t> along;
      for (std::size_t i = 0; i < n; ++i)
        if (!excluded[i] && own[i] && startScale[i] > 0 && !qxopt::details::heldByBound(in, i)) along.push_back(i);
      // The largest s_i^2 H_ii over the axes whose curvature shows (and, with `far`, whose
      // points kReach steps beside the design show no less than three quarters of it: across
      // a kink it falls with the distance; beside a minimum of higher order it grows).
      std::vector<double> curvature, uncertainty, farCurvature, farUncertainty;
      const auto bendOf = [&](bool far) {
        double bend = 0;
        for (std::size_t q = 0; q < along.size(); ++q)
          if (curvature[q] > uncertainty[q] && (!far || farCurvature[q] >= 0.75 * curvature[q]))
            bend = std::max(bend, startScale[along[q]] * startScale[along[q]] * curvature[q]);
        return bend;
      };
      // The design would pass with that scale: no other evaluation is spent before.
      const auto passesWith = [&](double bend) {
        StationarityInputs at = in;
        at.gradientScale = bend;
        at.wantMultipliers = false;
        return bend > sigma && sigma <= in.tolerance * bend && qxopt::details::judgeStationarity(at).converged;
      };
      if (!along.empty() && axisCurvatures(in, f, v.multipliers, steps, along, curvature, uncertainty, 1.0, false) &&
          passesWith(bendOf(false)) &&
          axisCurvatures(in, f, v.multipliers, steps, along, farCurvature, farUncertainty, kReach, false)) {
        const double bend = bendOf(true);
        if (passesWith(bend) && nearMinimum()) {
          flat = true;
          sigma = bend;
          in.gradientScale = sigma;
          v = qxopt::details::judgeStationarity(in);
        }
      }
    }
    // A gradient that keeps its size at a kink: where few entries fail, the gradients a
    // difference step beside the design along them, both ways, tell. The design passes where
    // the smallest element of their hull (and the design's, where the caller gives it) passes
    // the test: a kink's gradients point both ways, a smooth valley's all one way.
    // Differences whose steps rounding widened cannot resolve a kink at the design's accuracy:
    // no kink is looked for then. Differenced gradients are taken kReach steps beside the
    // design, each from differences of one step: a kink nearer the design than that lies
    // outside every sample's differences. The design's own differences may straddle it: they
    // do not join the hull. A hull of only some of the nearby gradients certifies no more
    // than the whole one would.
    StationarityInputs kinked;
    bool kinkJudged = false, kinkStraddled = false;
    const bool differencedObjective = differencedResponses()[0];
    // Under differences a kink is not certified beside a free variable of no scale of its own
    // (the hull weighs its entry by how far the solver happened to move it).
    bool unscaled = false, freeUnscaled = false;
    for (std::size_t i = 0; i < n; ++i)
      freeUnscaled = freeUnscaled || (!excluded[i] && !own[i] && !qxopt::details::heldByBound(in, i));
    unscaled = differencedObjective && freeUnscaled;
    if (!v.converged && !unclaimed && !unscaled && v.failing.size() <= kKinkEntries &&
        std::all_of(widen.begin(), widen.end(), [](double w) { return w == 1.0; })) {
      kinkCertificate(in, excluded, widen, sigma, differencedObjective, !freeUnscaled, v, kinked, kinkJudged,
                      kinkStraddled);
    }
    // A smooth minimum whose gradient the test cannot resolve (a scale set by a start at the
    // optimum, or a tolerance below the gradient's accuracy): where every variable is free
    // and few, the gradients a step beside the design along each give the Hessian, and the
    // design passes where it is positive definite and its Newton step stays within the step
    // along every variable (a valley's floor sends it far along the valley).
    // Differenced gradients a step beside a kink make a Hessian as large as the jump over the
    // step: the design passes only where the Hessian from gradients kReach steps beside it is
    // the same (a kink's falls with the distance, a smooth minimum's stays).
    if (!v.converged && in.constraints.empty()) {
      const std::vector<std::size_t>& free = freeAtDesign;
      const Eigen::Index m = Eigen::Index(free.size());
      const auto hessian = [&](double steps, Eigen::MatrixXd& S) { return hessianOf(free, steps, S); };
      Eigen::MatrixXd S;
      if (!free.empty() && free.size() <= kKinkEntries && hessian(1.0, S)) {
        Eigen::VectorXd g(m), reach(m);
        for (Eigen::Index a = 0; a < m; ++a) {
          const std::size_t i = free[std::size_t(a)];
          g[a] = in.gradient[i];
          reach[a] = differenceStep(in.x[i], in.scale[i]);
        }
        const Eigen::LLT<Eigen::MatrixXd> llt(S);
        if (llt.info() == Eigen::Success) {
          const Eigen::VectorXd d = llt.solve(g);
          bool within = d.allFinite();
          for (Eigen::Index a = 0; within && a < m; ++a) within = std::fabs(d[a]) <= reach[a];
          Eigen::MatrixXd far;
          if (within && (differencedObjective || unclaimed))
            within = hessian(kReach, far) && (far - S).cwiseAbs().maxCoeff() <= 0.25 * S.cwiseAbs().maxCoeff();
          // A Newton step within the differences' step but beyond the step the variable's own
          // size at the design gives (one that ran far below its scale, whose differences the
          // scale's floor widened) may still be resolved by the values: the model's minimum is
          // evaluated, and where the objective there shows the fall the model promises (within
          // a factor of two: a fall far beyond it is a kink's, which the model does not
          // describe), beyond tau^2 sigma (what a design that passes the test may still fall
          // where the curvature across the scales is sigma) and beyond the rounding of values
          // the size of the design's and of the run's whole fall from the start (so that
          // f - f(x0) and f + C show the same), the gradient was resolved after all: the design
          // fails.
          bool beyondOwn = false;
          for (Eigen::Index a = 0; a < m; ++a) {
            const double x = in.x[free[std::size_t(a)]];
            beyondOwn = beyondOwn || std::fabs(d[a]) > differenceStep(x, 0.0);
          }
          if (within && beyondOwn) {
            const double promised = 0.5 * g.dot(d);
            double there = std::numeric_limits<double>::quiet_NaN();
            const std::vector<int32_t> maskF(1, 1);
            const auto pointOf = [&](std::size_t, double* out) {
              std::copy(in.x.begin(), in.x.end(), out);
              for (Eigen::Index a = 0; a < m; ++a) {
                const std::size_t i = free[std::size_t(a)];
                out[i] = std::min(upperBounds[i], std::max(lowerBounds[i], in.x[i] - d[a]));
              }
            };
            // Only a fall seen refuses: a point beyond the evaluation limit, or one the
            // objective does not define, leaves the check as it was.
            if (promised > 0 && withinLimits(1, pointOf, [](uint64_t r, std::size_t) { return r < 1; }) &&
                evaluatePoints(1, pointOf,
                               [&](std::size_t, EvaluationRequest& rq) {
                                 rq.out[0] = &there;
                                 rq.mask[0] = maskF.data();
                               }) &&
                std::isfinite(there) && !qxopt::isHoleMarker(there)) {
              const double fell = f - there;
              const double rounding =
                  1e2 * qxopt::details::kRoundingEps * std::max({std::fabs(f), std::fabs(there), std::fabs(f0 - f)});
              if (fell >= 0.5 * promised && fell <= 2 * promised && fell > rounding &&
                  fell > in.tolerance * in.tolerance * sigma)
                within = false;
            }
          }
          // Differences that resolve the failing entries (what the step's length makes of
          // them, from a difference at twice the step, within a tenth of each) show the
          // gradient the test refuses: no smooth minimum stands in for it where sigma is the
          // start's own measure of the run, the whole fall f(x0) - f within sigma / tau, and
          // the residual beyond sqrt(tau) sigma (where the curvature across the scales is
          // sigma, the fall such a residual leaves, about r^2 / (2 sigma), exceeds half the
          // allowance): Brown's badly scaled function is quadratic along each axis, its
          // differences exact, its design 1.6e-3 above f* within a step of the minimizer. A
          // start whose slope the run's fall outgrew by more is a flat start's, no scale to
          // refuse by (HS25 from its plateau: sigma 1e-7, a fall of 32.8).
          if (within && differencedObjective && !v.failing.empty() && f0 - f <= sigma / in.tolerance &&
              v.residual > std::sqrt(in.tolerance) * sigma) {
            StationarityInputs probe = in;
            std::vector<double> probeNoise(noise);
            std::vector<bool> failingAlong(n, false);
            for (const std::size_t i : v.failing) failingAlong[i] = true;
            if (extrapolateDifferences(probe, steps, excluded, widen, failingAlong, probeNoise)) {
              bool resolvedFailing = true;
              for (const std::size_t i : v.failing)
                resolvedFailing =
                    resolvedFailing && std::fabs(probe.gradient[i] - in.gradient[i]) <= 0.1 * std::fabs(in.gradient[i]);
              within = !resolvedFailing;
            }
          }
          if (within) v.converged = true;
        }
      }
    }
    // A design the same solver went on from under a test a hundred times finer, without a
    // fall beyond a thousandth of the allowance, is converged where it is near-stationary:
    // within three times the allowance.
    // A claim no second run can refine (a global, mixed-integer or surrogate-based search's)
    // passes within ten times the allowance: the accuracy of the local solves it ends with.
    // Within a wider allowance the design passes as it is, or by the gradients beside it
    // where they showed a kink.
    double tolerance = in.tolerance;
    const auto passesWithin = [&](double factor) {
      StationarityInputs wider = in;
      wider.tolerance = factor * in.tolerance;
      wider.wantMultipliers = false;
      bool passes = qxopt::details::judgeStationarity(wider).converged;
      if (!passes && kinkJudged) {
        wider = kinked;
        wider.tolerance = factor * in.tolerance;
        wider.wantMultipliers = false;
        passes = qxopt::details::judgeStationarity(wider).converged;
      }
      if (passes) tolerance = wider.tolerance;
      return passes;
    };
    if (!v.converged && last) v.converged = passesWithin(10);
    // The fall is the Lagrangian's, f + sum_j lambda_j c_j with the design's multipliers: a
    // design that only uses more of the constraints' tolerance has not fallen.
    double fall = restartedFrom - f;
    for (std::size_t j = 0; j < restartedConstraints.size() && j < v.multipliers.size(); ++j)
      if (v.multipliers[j] != 0) fall += v.multipliers[j] * (restartedConstraints[j] - in.constraints[j]);
    if (!v.converged && std::isfinite(restartedFrom) && fall <= 1e-2 * in.tolerance * sigma)
      v.converged = passesWithin(3);
    // A design nobody claimed: each entry also fallen from its size at the start.
    if (unclaimed && !flat) unclaimedFalls(in, v, excluded, own, g0, rho0, sigma, tolerance);
    // A design that sits inside the tolerance of a bound or a constraint that holds its
    // gradient, short of it on the feasible side, still falls by the Lagrangian's slope times
    // that distance to it: beyond the allowance it has not converged (a steep entry that a
    // constraint holds only within its tolerance).
    if (v.converged && v.multipliers.size() == in.constraints.size()) {
      // The design's distance to a bound or constraint counts beyond its own accuracy only:
      // what a millionth of the variables' sizes moves it by (as its activity has it), and
      // the rounding of its value (of the constraint's terms, of the bound's size or its
      // variable's unit). A design that far short of it is at it.
      const auto beyond = [&](double distance, double accuracy) { return std::max(0.0, distance - accuracy); };
      double fall = 0;
      std::vector<double> lagrangian(in.gradient);
      for (std::size_t j = 0; j < in.constraints.size(); ++j) {
        const double lambda = v.multipliers[j];
        if (lambda == 0) continue;
        double near = 0, unit = 0, terms = 0;
        qxopt::details::constraintUnits(in, j, near, unit);
        for (std::size_t i = 0; i < n; ++i) {
          lagrangian[i] += lambda * in.jacobian[j * n + i];
          terms += std::fabs(in.jacobian[j * n + i] * in.x[i]);
        }
        const double c = in.constraints[j], lower = in.constraintLower[j], upper = in.constraintUpper[j];
        const double accuracy = near + kAboveRounding * kRoundingEps * (std::fabs(c) + terms);
        if (lambda < 0 && std::isfinite(lower) && lower > -qxopt::kInfinity)
          fall += -lambda * beyond(std::max(0.0, c - lower), accuracy);
        if (lambda > 0 && std::isfinite(upper) && upper < qxopt::kInfinity)
          fall += lambda * beyond(std::max(0.0, upper - c), accuracy);
      }
      for (std::size_t i = 0; i < n; ++i)
        if (!excluded[i] && qxopt::details::heldByBound(in, i)) {
          const double unit = i < in.activity.size() ? in.activity[i] : in.scale[i];
          const auto accuracy = [&](double bound) {
            return qxopt::details::kNear * in.size[i] +
                   kAboveRounding * kRoundingEps * std::max({std::fabs(bound), std::fabs(in.x[i]), unit});
          };
          if (lagrangian[i] > 0 && presentBound(lowerBounds[i]))
            fall += lagrangian[i] * beyond(std::max(0.0, in.x[i] - lowerBounds[i]), accuracy(lowerBounds[i]));
          else if (lagrangian[i] < 0 && presentBound(upperBounds[i]))
            fall += -lagrangian[i] * beyond(std::max(0.0, upperBounds[i] - in.x[i]), accuracy(upperBounds[i]));
        }
      double rounding = 0;
      for (std::size_t i = 0; i < n && i < in.rounding.size(); ++i) rounding = std::max(rounding, in.rounding[i]);
      // Measured against the start's gradient with what the design makes active held: a
      // steep entry that only the design's constraints hold sets no allowance for it.
      const double held = std::min(sigma, scaleOf(x0, g0, rho0, c0, j0, true));
      const double within = std::max(tolerance, in.constraintsTolerance);
      if (fall > within * held + rounding) {
        v.converged = false;
        refused.push_back(claimed[d]);
        if (!failed) {
          failed = true;
          if (allowance) *allowance = in.tolerance * sigma;
          verdictMessage =
              (qv::toolbox::text::classicFormat(
                   "The optimizer stopped at a design that fails the first-order test: it lies short of "
                   "the bounds or constraints that hold its gradient, within their tolerance, where the "
                   "objective still falls by %1$.6g toward them, %2$.3g times the start's gradient scale with "
                   "the design's bounds and constraints held (%3$.6g), above the larger of "
                   "\"QXOpt/GradientTolerance\" and \"QXOpt/ConstraintsTolerance\" (%4$.3g).") %
               fall % (held > 0 ? fall / held : std::numeric_limits<double>::infinity()) % held % within)
                  .str();
        }
        continue;
      }
    }
    // A design above a feasible value the run evaluated is no minimum.
    const double below = !last && v.converged ? feasibleBelow(in, v, f, sigma, tolerance) : f;
    if (below < f) {
      v.converged = false;
      refused.push_back(claimed[d]);
      if (!failed) {
        failed = true;
        if (allowance) *allowance = in.tolerance * sigma;
        verdictMessage = (qv::toolbox::text::classicFormat(
                              "The optimizer stopped at a design that is no minimum: the run evaluated a feasible "
                              "design of objective %1$.10g, below the design's %2$.10g.") %
                          below % f)
                             .str();
      }
      continue;
    }
    // The entries of variables of no scale of their own: by their own curvature.
    if (v.converged) {
      std::size_t failing = 0;
      // Each variable's own size at the start: its entry there that the bounds and
      // constraints active at the start leave free (none for one a bound or constraint
      // holds from the start on, its entry cancelled to within the tolerance of it, as the
      // gradient scale has it).
      StationarityInputs atStart = in;
      atStart.x = x0;
      atStart.gradient = g0;
      atStart.rounding = rho0;
      atStart.constraints = c0;
      atStart.jacobian = j0;
      atStart.wantMultipliers = false;
      std::vector<double> free0 = qxopt::details::judgeStationarity(atStart).projected;
      for (std::size_t i = 0; i < n && i < free0.size() && i < g0.size(); ++i)
        if (std::fabs(free0[i]) <= in.tolerance * std::fabs(g0[i])) free0[i] = 0;
      int held = curvatureHolds(in, v, own, steps, noise, free0, noise0, f, tolerance, sigma, failing);
      // A variable of no scale of its own takes its steps from the others, which may be far
      // beyond its own size: where its entry fails, its difference is extrapolated free of
      // what the step's length makes of it (once per variable), and the design judged again.
      std::vector<bool> extrapolated(n, false);
      for (std::size_t i = 0; i < n; ++i) extrapolated[i] = widen[i] > 1.0;
      while (held == 0 && failing < n && !extrapolated[failing]) {
        std::vector<bool> along(n, false);
        along[failing] = extrapolated[failing] = true;
        if (!extrapolateDifferences(in, steps, excluded, widen, along, noise)) break;
        const StationarityVerdict again = qxopt::details::judgeStationarity(in);
        if (!again.converged) break;
        v = again;
        held = curvatureHolds(in, v, own, steps, noise, free0, noise0, f, tolerance, sigma, failing);
      }
      if (held < 0) {
        refused.push_back(claimed[d]);
        if (!failed && !unchecked) verdictMessage = kUncheckedMessage;
        unchecked = true;
        continue;
      }
      if (held == 0) {
        v.converged = false;
        v.residual = std::numeric_limits<double>::infinity();
        v.variable = failing;
      }
    }
    // The neighbouring levels of stepped and discrete variables: none better (no second run
    // follows a refusal: the solver's claim is about the continuous variables).
    if (v.converged) {
      std::string levels;
      const int held = levelsHold(in, v, f, tolerance * sigma, levels);
      if (held <= 0) {
        refused.push_back(claimed[d]);
        if (held < 0 && !failed && !unchecked) verdictMessage = kUncheckedMessage;
        if (held < 0) unchecked = true;
        if (held == 0 && !failed) verdictMessage = levels, levelRefused = true;
        failed = failed || held == 0;
        continue;
      }
    }
    if (v.converged) continue;
    refused.push_back(claimed[d]);
    if (!failed) {
      failed = true;
      if (allowance) *allowance = in.tolerance * sigma;
      verdictMessage =
          std::isinf(v.residual)
              ? (qv::toolbox::text::classicFormat(
                     "The optimizer stopped at a design that fails the first-order test: variable %1%, of "
                     "no scale of its own, still promises a fall beyond the allowance (\"QXOpt/"
                     "GradientTolerance\" %2$.3g times the objective's gradient scale %3$.6g) by its own "
                     "slope and curvature.") %
                 v.variable % in.tolerance % sigma)
                    .str()
              : (qv::toolbox::text::classicFormat(
                     "The optimizer stopped at a design that fails the first-order test: the projected gradient "
                     "of the Lagrangian, scaled by the variables' scales, is %1$.6g at variable %2%, %3$.3g times "
                     "the objective's gradient scale (%4$.6g), above \"QXOpt/GradientTolerance\" %5$.3g.") %
                 v.residual % v.variable % (sigma > 0 ? v.residual / sigma : std::numeric_limits<double>::infinity()) %
                 sigma % in.tolerance)
                    .str();
      // Differences that straddle a kink cannot show one: the message says so.
      if (kinkStraddled && !std::isinf(v.residual)) {
        verdictMessage.back() = ';';
        verdictMessage +=
            " its gradient jumps beside the design, and the differences of the objective cannot "
            "certify a kink there: their own steps straddle one.";
      }
    }
  }
  // A design nobody claimed that the test does not pass keeps its status, and the run its
  // own message unless the test met undefined values beside the design; no second run
  // follows.
  // A better level the test found is named all the same.
  if (unclaimed && !refused.empty() && verdictMessage != kUndefinedMessage && !levelRefused) verdictMessage.clear();
  std::lock_guard<std::mutex> lock(resultsMutex);
  if (refused.empty()) {
    if (pending < resultStatuses.size()) resultStatuses[pending] = 0;
    return 0;
  }
  for (const std::size_t t : refused)
    if (t < resultStatuses.size() && resultStatuses[t] == 0) resultStatuses[t] = 1;
  return failed && !unclaimed ? 1 : unclaimed ? 0 : 2;
}

int QXOptSolverImpl::settleClaims(int w, int doeType, double contour) {
  verdictMessage.clear();
  const uint32_t stops = EvaluationLimitReached | TimeLimitReached | UserTerminated | CallbackFailed;
  if (objectiveCount > 1) {
    if (claims(w) && !(stopFlags.load() & stops) && status == 0) judgeClaims();
    return w;
  }
  if (objectiveCount != 1 || !claims(w) || (stopFlags.load() & stops) || status != 0) return w;
  // A claim is a solver's: a run that ran none has none to judge. A refused claim is sent on
  // only where every solver run is a local one: a global or a mixed-integer search would
  // start its whole search again.
  bool local = true;
  {
    const auto misc = runContext ? runContext->miscellany.get() : nullptr;
    if (!misc || misc->solversRun().empty()) return w;
    static const char* const kLocal[] = {
        "FeasibleDirections", "MethodOfMultipliers", "NonlinearCG", "NonlinearSimplex", "Powell", "QPsolver", "SQ2P",
        "SQPSolver",          "CSPviaNLP",           "CSPviaUNLP"};
    for (const auto& name : misc->solversRun())
      local = local && std::find_if(std::begin(kLocal), std::end(kLocal), [&](const char* l) { return name == l; }) !=
                           std::end(kLocal);
  }
  // An expensive response's budget is the surrogate-based search's own plan: its claim is
  // judged within what is left, and a refused one stays refused.
  bool last = !local;
  for (std::size_t r = 0; r < evaluationCostTypes.size(); ++r)
    if (evaluationCostTypes[r] != 0) last = true;
  double allowance = 0;
  // A local solver's stop without a claim at a design that passes the test is judged as a
  // claim would be (not a stop at a limit or by the watcher: those return above, nor where
  // the falls show an objective without bound).
  bool unclaimed = !last;
  {
    std::lock_guard<std::mutex> lock(resultsMutex);
    unclaimed = unclaimed && std::find(resultStatuses.begin(), resultStatuses.end(), 0) == resultStatuses.end() &&
                !(stopFlags.load() & FellWithoutBound) && unboundedObjectiveMessage().empty();
  }
  if (judgeClaims(&allowance, std::numeric_limits<double>::quiet_NaN(), last, {}, unclaimed) != 1 || !(allowance > 0) ||
      last)
    return w;
  // The same solver once more, from the refused design, its gradient test absolute at the
  // verdict's allowance (on the widest variable's scale) and its objective test at the same
  // scale, within what is left of the budget; the first run's designs stay where it fails.
  std::vector<double> design;
  std::vector<int> savedStatuses;
  const std::array<std::vector<double>*, 7> results = {
      &resultX, &resultF, &resultC, &resultPsi, &resultFUncertainty, &resultCUncertainty, &resultPsiUncertainty};
  std::array<std::vector<double>, 7> saved;
  double fDesign = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> cDesign;
  {
    std::lock_guard<std::mutex> lock(resultsMutex);
    const std::size_t n = designVariablesCount;
    // The refused design of the smallest objective.
    const std::size_t best = smallestFeasible(resultStatuses, resultF, false);
    if (best == resultStatuses.size()) return w;
    design.assign(resultX.begin() + std::ptrdiff_t(best * n), resultX.begin() + std::ptrdiff_t((best + 1) * n));
    fDesign = resultF[best];
    const std::size_t nc = constraintCount;
    if (resultC.size() >= (best + 1) * nc)
      cDesign.assign(resultC.begin() + std::ptrdiff_t(best * nc), resultC.begin() + std::ptrdiff_t((best + 1) * nc));
    savedStatuses = resultStatuses;
    for (std::size_t k = 0; k < results.size(); ++k) saved[k] = *results[k];
    finalReported = false;
    storedReportValid = false;
  }
  double widest = 0;
  for (uint32_t i = 0; i < designVariablesCount; ++i) {
    const double s = presentBound(lowerBounds[i]) && presentBound(upperBounds[i]) ? upperBounds[i] - lowerBounds[i]
                                                                                  : std::max(1.0, std::fabs(design[i]));
    widest = std::max(widest, s);
  }
  logMessage(1, "The optimizer's design fails the first-order test; the optimizer goes on from it.");
  const std::vector<double> guess = initialGuess;
  Matrix sample[5];
  for (int m = 0; m < 5; ++m) std::swap(sample[m], initialSample[m]);
  for (int m = 0; m < 5; ++m) initialSample[m].width = sample[m].width;
  initialGuess = design;
  const OptionsMap options = optionValues();
  const double objectiveTolerance = qxopt::option::ObjectiveTolerance.readAndValidate(options);
  runContext->setBoolOption("/Convergence/gradient_tolerance_is_absolute", true);
  // The option takes at most 1: a test stricter than the allowance asks costs only steps.
  const double absolute = 1e-2 * allowance / widest;
  if (std::isfinite(absolute) && absolute > 0)
    runContext->setDoubleOption("/Convergence/gradient_tolerance", std::min(absolute, 1.0));
  // The objective test at the allowance's scale: a change below the tolerance times the
  // allowance, whatever constant the objective carries (a scale as large as the gradient's
  // stops a solver whose first steps along variables of no scale of their own are tiny).
  if (allowance > 0) runContext->setDoubleOption("/Convergence/objective_floor", std::min(1.0, allowance));
  if (std::fabs(fDesign) > allowance && std::fabs(fDesign) > 0)
    runContext->setDoubleOption("/Convergence/objective_tolerance",
                                objectiveTolerance * allowance / std::fabs(fDesign));
  const auto restoreStart = [&] {
    initialGuess = guess;
    for (int m = 0; m < 5; ++m) std::swap(sample[m], initialSample[m]);
  };
  int again = w;
  try {
    again = qxopt::details::runDriver(*this, 0, doeType, contour);
  } catch (const std::bad_alloc&) {
    restoreStart();
    throw;
  }
  restoreStart();
  bool delivered = false;
  {
    std::lock_guard<std::mutex> lock(resultsMutex);
    // A second run without a feasible design delivers nothing: the first run's designs stay.
    delivered = smallestFeasible(resultStatuses, resultF, true) < resultStatuses.size();
    if (!delivered || !claims(again)) {
      resultStatuses = savedStatuses;
      for (std::size_t k = 0; k < results.size(); ++k) *results[k] = saved[k];
      storedReportValid = false;
    }
  }
  if (!delivered || !claims(again)) return w;
  if (stopFlags.load() & stops) return again;
  // The verdict's own test decides the second run: its best feasible design is judged
  // whether the solver claims it or not.
  {
    std::lock_guard<std::mutex> lock(resultsMutex);
    for (int& s : resultStatuses)
      if (s == 0) s = 1;
  }
  verdictMessage.clear();
  judgeClaims(nullptr, fDesign, false, cDesign, false, true);
  return again == ::qx::opt::IMPROVED ? ::qx::opt::SUCCESS : again;
}

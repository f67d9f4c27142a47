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
// | integer variables among them                 | the test over the continuous variables           |
// | a response hinted linear with its vector     | the test, its gradient the vector                |
// | expensive responses (surrogate-based search) | the same within what is left of their budgets    |
// | stochastic variables, several objectives,    | the technique's own rule: the claim stands; a    |
// | discrete, stepped or categorical variables,  | design nobody claimed (a stop without a claim, a |
// | no solver run, more than 2^24 constraint     | second run's) never gets status 0                |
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
// differences' noise; where it exceeds tau sigma the step widens, up to a hundredth of s_i.
// A variable that starts at 0 without a finite box shows no unit but the design's distance,
// which may be only how far the solver moved it: its entry g_i (beyond rounding) must also
// promise no fall beyond tau sigma by the Lagrangian's own curvature H_ii along it,
// g_i^2 / (2 H_ii), taken from points a difference step beside the design along that
// variable only (from the caller's gradients where it gives them), or else by the move its
// descent can make before a bound or a constraint stops it, |g_i| times that distance (a
// constraint's slack over its gradient entry); an entry with neither fails, and one whose differences show no change of
// the values refuses the check. Where no scale shows sigma, the falls g0_i^2 / (2 H_ii) of those variables set it. A
// central difference that meets undefined values on one side is made one-sided on the other; rho_i also counts what the
// rounding of the points themselves (eps |x_i|) makes of a difference through the values' curvature. At a kink, where
// at most eight entries fail, the gradients beside the design along them, both ways, make a hull (only those whose
// entry jumps by a hundredth of sigma between the samples, and none where rounding widened the steps): the design
// passes where its smallest element passes the test. The caller's gradients are taken a difference step beside the
// design and join the design's. Differenced ones are taken four steps beside it, each from
// differences of one step, so that no sample's differences straddle a kink within three
// steps of the design; the design's own differences, which may, do not join. Where a
// sample's central difference along a weighed variable parts its two one-sided slopes by
// more than the allowance beyond rounding (a kink inside it), each slope stands for
// that entry where the kink leaves the other entries as they are (the samples both ways
// along that variable show the same other entries; at most two such entries: four
// gradients; else, or for a one-sided difference along a weighed variable, the sample is
// refused), and a sample joins only where its slope along the variable it moved
// times its distance is within a quarter of the allowance (a kink certified from as far as
// the design's accuracy allows). No kink is certified under differences beside a free
// variable of no scale of its own. Where samples are refused, the message says that the differences cannot
// certify a kink. With every variable free and few, the design also passes where the
// Hessian the gradients a step beside it give is positive definite and its Newton step stays
// within the step (a smooth minimum the test cannot resolve); for differenced gradients and
// designs nobody claimed, only where the Hessian from gradients four steps beside it is the
// same within a quarter of its largest entry (across a kink it falls with the distance). A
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
// steps beside it, its Newton step within sqrt(tau) of each variable's scale; with
// constraints, only a start whose sigma is nil (they hold every entry) is flat.
//
// Inside the tolerance of a bound or a constraint that holds its gradient, a design may
// still lie short of it on the feasible side: the fall to it, |lambda_j| times the distance
// (for a bound, the Lagrangian's entry times it), summed, must be within max(tau, the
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
#include "anvil/opt/SignedLeastSquares.h"
#include "opt/common/Enumerations.h"
#include "opt/solverapi/Enumerations.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/SolveSettings.h"
#include "toolbox/text/ClassicFormat.h"

namespace qxopt = qv::k4core::qxopt;

namespace qv {
namespace k4core {
namespace qxopt {
namespace details {

namespace {

// The design's own accuracy in the activity of bounds and constraints: a millionth of the
// variables' scales.
constexpr double kNear = 1e-6;

// The side of a constraint or a bound that is active: +1 the upper one (its multiplier is at
// least 0), -1 the lower one (at most 0), 2 both (an equality: any sign), 0 none.
// Active within the relative tolerance (relative to the bound, at least to `unit`), or within
// `near`: what a step of a millionth of the variables' scales changes the value by (the
// design's own accuracy, in any unit).
int activeSide(double v, double lower, double upper, double tol, double near, double unit = 1.0) {
  const bool hasLower = std::isfinite(lower) && lower > -qxopt::kInfinity;
  const bool hasUpper = std::isfinite(upper) && upper < qxopt::kInfinity;
  const bool atLower = hasLower && v <= lower + std::max(near, tol * std::max(unit, std::fabs(lower)));
  const bool atUpper = hasUpper && v >= upper - std::max(near, tol * std::max(unit, std::fabs(upper)));
  if (atLower && atUpper) return 2;
  return atUpper ? 1 : (atLower ? -1 : 0);
}

// Whether the active side of a bound (as activeSide gives it) holds a gradient entry g: the
// descent -g leaves the box through it.
bool holds(int side, double g) { return side == 2 || (side == -1 && g > 0) || (side == 1 && g < 0); }

}  // namespace

namespace {
// The active side of variable i's bounds at x. A box narrower than the tolerance is active
// on its nearer side only: the entry that heads for the other side is judged, over what the
// box leaves (its scale, the box's width), so that a narrow box passes no entry by itself.
// The tolerance is relative to at least 1, or to the box's width where a finite box is
// narrower: in small units a tolerance of 1 would cover the whole box, and every design in it
// would sit at a bound.
int boundActiveSide(const StationarityInputs& in, double x, std::size_t i) {
  const double lower = in.lower[i], upper = in.upper[i];
  const bool box = std::isfinite(lower) && lower > -qxopt::kInfinity && std::isfinite(upper) &&
                   upper < qxopt::kInfinity && upper > lower;
  const double unit = i < in.activity.size() ? in.activity[i] : box ? std::min(1.0, upper - lower) : 1.0;
  return activeSide(x, lower, upper, in.constraintsTolerance, kNear * in.size[i], unit);
}

// The active side of constraint j at the design: within the tolerance relative to its bound,
// at least to the change a step of each variable's activity unit, at most its size about the
// design, makes of it, sum_i min(a_i, size_i) |dc_j/dx_i| (1 where the inputs give no such
// units; a box far wider than the variable's values would make a constraint active far
// inside its bound), or within what a millionth of the variables' sizes moves it by.
void constraintUnits(const StationarityInputs& in, std::size_t j, double& near, double& unit) {
  const std::size_t n = in.n;
  near = 0;
  unit = in.activity.empty() ? 1.0 : 0.0;
  for (std::size_t i = 0; i < n; ++i)
    if (!in.excluded[i]) {
      near += kNear * in.size[i] * std::fabs(in.jacobian[j * n + i]);
      if (!in.activity.empty()) unit += std::min(in.activity[i], in.size[i]) * std::fabs(in.jacobian[j * n + i]);
    }
}
// The variables' activity units at the design (in.activity): each variable's scale (for one
// of no scale of its own, the distance the run moved it from its start), and for such a
// variable also what each constraint on it gives: the step along it that changes the
// constraint as much as the other variables' units do, sum_k min(a_k, size_k) |dc_j/dx_k| /
// |dc_j/dx_i| over k != i. A variable a constraint holds at its bound 0 from a start at 0
// is then at it within the constraint's own scale, and one that nothing else measures is at
// a bound only where the bound's size or its own distance says so.
void activityUnits(StationarityInputs& in, const std::vector<bool>& own) {
  const std::size_t n = in.n, m = in.constraints.size();
  in.activity = in.scale;
  if (in.jacobian.size() < m * n) return;
  std::vector<double> unit(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) unit[i] = in.excluded[i] ? 0.0 : std::min(in.scale[i], in.size[i]);
  for (std::size_t j = 0; j < m; ++j) {
    const double* row = in.jacobian.data() + j * n;
    double total = 0;
    for (std::size_t k = 0; k < n; ++k) total += unit[k] * std::fabs(row[k]);
    for (std::size_t i = 0; i < n; ++i)
      if (!own[i] && !in.excluded[i] && row[i] != 0 && std::isfinite(row[i])) {
        const double others = (total - unit[i] * std::fabs(row[i])) / std::fabs(row[i]);
        if (std::isfinite(others)) in.activity[i] = std::max(in.activity[i], others);
      }
  }
}

int constraintActiveSide(const StationarityInputs& in, std::size_t j) {
  double near, unit;
  constraintUnits(in, j, near, unit);
  return activeSide(in.constraints[j], in.constraintLower[j], in.constraintUpper[j], in.constraintsTolerance, near,
                    unit);
}
// Whether constraint j is violated beyond what its activity allows.
bool constraintViolated(const StationarityInputs& in, std::size_t j) {
  double near, unit;
  constraintUnits(in, j, near, unit);
  const double v = in.constraints[j], lower = in.constraintLower[j], upper = in.constraintUpper[j];
  const double tol = in.constraintsTolerance;
  const bool below = std::isfinite(lower) && lower > -qxopt::kInfinity &&
                     v < lower - std::max(near, tol * std::max(unit, std::fabs(lower)));
  const bool above = std::isfinite(upper) && upper < qxopt::kInfinity &&
                     v > upper + std::max(near, tol * std::max(unit, std::fabs(upper)));
  return below || above;
}

int boundSide(const StationarityInputs& in, double x, std::size_t i) {
  const int side = boundActiveSide(in, x, i);
  if (side != 2 || !(in.upper[i] > in.lower[i])) return side;
  return in.upper[i] - x < x - in.lower[i] ? 1 : -1;
}
// How far a move along variable i alone, in the descent of its projected entry, goes before a
// bound or a constraint not active at the design stops it (a constraint's slack over its
// gradient entry; infinite where none does). Its entry times that distance bounds the fall
// the move can make, in any unit of the variable: a variable of no scale of its own that
// lies a hair's breadth from such a bound promises no more than that, whatever its curvature
// (the active ones take their part through the projection and the multipliers: what is left
// of the entry moves along them).
double reachAlong(const StationarityInputs& in, const std::vector<double>& projected, std::size_t i) {
  const std::size_t n = in.n, m = in.constraints.size();
  const double down = projected[i] > 0 ? -1.0 : 1.0;
  double d = std::numeric_limits<double>::infinity();
  if (boundSide(in, in.x[i], i) == 0) {
    if (down < 0 && std::isfinite(in.lower[i]) && in.lower[i] > -qxopt::kInfinity)
      d = std::min(d, std::max(0.0, in.x[i] - in.lower[i]));
    if (down > 0 && std::isfinite(in.upper[i]) && in.upper[i] < qxopt::kInfinity)
      d = std::min(d, std::max(0.0, in.upper[i] - in.x[i]));
  }
  for (std::size_t j = 0; j < m && in.jacobian.size() >= m * n; ++j) {
    if (constraintActiveSide(in, j) != 0) continue;
    const double a = down * in.jacobian[j * n + i], c = in.constraints[j];
    const double lower = in.constraintLower[j], upper = in.constraintUpper[j];
    if (a < 0 && std::isfinite(lower) && lower > -qxopt::kInfinity) d = std::min(d, std::max(0.0, c - lower) / -a);
    if (a > 0 && std::isfinite(upper) && upper < qxopt::kInfinity) d = std::min(d, std::max(0.0, upper - c) / a);
  }
  return d;
}
}  // namespace

bool heldByBoundAt(const StationarityInputs& in, double x, std::size_t i, double g, double rho) {
  const int side = boundSide(in, x, i);
  if (!(in.scale[i] * std::fabs(g) > rho)) return side == 2;
  return holds(side, g);
}

bool heldByBound(const StationarityInputs& in, std::size_t i) {
  return heldByBoundAt(in, in.x[i], i, in.gradient[i], in.rounding.empty() ? 0.0 : in.rounding[i]);
}

StationarityVerdict judgeStationarity(const StationarityInputs& in) {
  const std::size_t n = in.n, m = in.constraints.size();
  // The active constraints, and the sides of the bounds that hold each variable.
  std::vector<std::size_t> active;
  std::vector<bool> sign;
  std::vector<int> flip;
  for (std::size_t j = 0; j < m; ++j) {
    const int side = constraintActiveSide(in, j);
    if (side == 0) continue;
    active.push_back(j);
    sign.push_back(side != 2);
    flip.push_back(side == -1 ? -1 : 1);
  }
  std::vector<int> bound(n, 0);
  for (std::size_t i = 0; i < n; ++i) bound[i] = boundSide(in, in.x[i], i);
  std::vector<double> g(in.gradient), multipliers;
  const auto holdOf = [&](std::size_t i, double gi) { return holds(bound[i], gi); };
  if (!active.empty()) {
    // The active constraints' nonzero gradient entries, signed by their active sides.
    SparseColumns jacobian;
    jacobian.rows = n;
    for (std::size_t k = 0; k < active.size(); ++k) {
      const double* row = in.jacobian.data() + active[k] * n;
      for (std::size_t i = 0; i < n; ++i)
        if (row[i] != 0) jacobian.add(i, flip[k] * row[i]);
      jacobian.endColumn();
    }
    // The rows' weights in the fit: the variables' scales. A variable of no scale (one that
    // starts and ends at 0 without a box) still asks the multipliers to cancel its entry:
    // its row, in its own unit, weighs as much as the largest scaled row.
    std::vector<double> weight(in.scale), largest(n, 0.0);
    for (std::size_t e = 0; e < jacobian.row.size(); ++e)
      largest[jacobian.row[e]] = std::max(largest[jacobian.row[e]], std::fabs(jacobian.value[e]));
    double reference = 0;
    for (std::size_t i = 0; i < n; ++i) {
      largest[i] = std::max(largest[i], std::fabs(in.gradient[i]));
      if (!in.excluded[i] && in.scale[i] > 0) reference = std::max(reference, in.scale[i] * largest[i]);
    }
    if (!(reference > 0)) reference = 1;  // no scaled row weighs: any weight of the others fits alike
    for (std::size_t i = 0; i < n; ++i)
      if (!(in.scale[i] > 0)) weight[i] = largest[i] > 0 ? reference / largest[i] : 0.0;
    // The multipliers fit the entries no bound holds; a round whose held entries are those of
    // the last one would fit the same entries again, and ends the rounds.
    std::vector<std::size_t> rows, previous, rowOf(n);
    std::vector<double> y;
    for (int round = 0; round < 8; ++round) {
      rows.clear();
      for (std::size_t i = 0; i < n; ++i)
        if (!in.excluded[i] && !holdOf(i, g[i])) rows.push_back(i);
      if (round > 0 && rows == previous) break;
      std::fill(rowOf.begin(), rowOf.end(), std::numeric_limits<std::size_t>::max());
      SparseColumns A;
      A.rows = rows.size();
      std::vector<double> b(rows.size());
      for (std::size_t r = 0; r < rows.size(); ++r) {
        rowOf[rows[r]] = r;
        b[r] = weight[rows[r]] * in.gradient[rows[r]];
      }
      for (std::size_t k = 0; k < active.size(); ++k) {
        for (std::size_t e = jacobian.start[k]; e < jacobian.start[k + 1]; ++e) {
          const std::size_t i = jacobian.row[e];
          if (rowOf[i] != std::numeric_limits<std::size_t>::max()) A.add(rowOf[i], weight[i] * jacobian.value[e]);
        }
        A.endColumn();
      }
      y = signedLeastSquares(A, b, sign);
      g = in.gradient;
      for (std::size_t k = 0; k < active.size(); ++k)
        for (std::size_t e = jacobian.start[k]; e < jacobian.start[k + 1]; ++e)
          g[jacobian.row[e]] += y[k] * jacobian.value[e];
      previous.swap(rows);
    }
    // The multipliers that make the Lagrangian's gradient g, of the constraints' own signs.
    if (in.wantMultipliers) {
      multipliers.assign(m, 0.0);
      for (std::size_t k = 0; k < active.size(); ++k) multipliers[active[k]] = flip[k] * y[k];
    }
  }
  StationarityVerdict v;
  v.converged = true;
  v.projected.assign(n, 0.0);
  if (in.wantMultipliers) v.multipliers = multipliers.empty() ? std::vector<double>(m, 0.0) : multipliers;
  const double allowed = in.tolerance * in.gradientScale;
  double worst = -1.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (in.excluded[i]) continue;
    double gi = g[i];
    if (bound[i] == 2) gi = 0;
    if (bound[i] == -1) gi = std::min(gi, 0.0);
    if (bound[i] == 1) gi = std::max(gi, 0.0);
    v.projected[i] = gi;
    const double r = in.scale[i] * std::fabs(gi);
    const double rho = in.rounding.empty() ? 0.0 : in.rounding[i];
    if (!(r <= allowed + rho)) {
      v.converged = false;
      v.failing.push_back(i);
    }
    const double excess = std::isnan(r) ? std::numeric_limits<double>::infinity() : r - rho;
    if (excess > worst) {
      worst = excess;
      v.residual = r;
      v.variable = i;
    }
  }
  return v;
}

double gradientScaleAt(const StationarityInputs& design, const StationarityInputs& start, bool designActive) {
  const double inf = std::numeric_limits<double>::infinity();
  const auto sigmaOf = [&](const StationarityInputs& held) {
    const StationarityVerdict v = judgeStationarity(held);
    double sigma = 0;
    for (std::size_t i = 0; i < held.n; ++i) {
      const double e = held.scale[i] * std::fabs(held.gradient[i]), r = held.rounding.empty() ? 0.0 : held.rounding[i];
      const double left = held.scale[i] * std::fabs(v.projected[i]);
      if (!held.excluded[i] && e > r && left > std::max(r, held.tolerance * e)) sigma = std::max(sigma, e);
    }
    return sigma;
  };
  StationarityInputs at = start;
  at.wantMultipliers = false;
  if (designActive) {
    // What the bounds and constraints active at the design hold at the start drops out, each
    // on the side active at the design, whether or not the start is at it (a constraint the
    // start violates, a bound it is away from). Holding more only shrinks sigma; where they
    // hold every entry (a vertex), the rule below stands.
    for (std::size_t i = 0; i < design.n; ++i) {
      const int side = boundSide(design, design.x[i], i);
      at.lower[i] = side == -1 || side == 2 ? at.x[i] : -inf;
      at.upper[i] = side == 1 || side == 2 ? at.x[i] : inf;
    }
    for (std::size_t j = 0; j < design.constraints.size() && j < at.constraints.size(); ++j) {
      const int side = constraintActiveSide(design, j);
      at.constraintLower[j] = side == -1 || side == 2 ? at.constraints[j] : -inf;
      at.constraintUpper[j] = side == 1 || side == 2 ? at.constraints[j] : inf;
    }
    const double sigma = sigmaOf(at);
    if (sigma > 0) return sigma;
    at = start;
    at.wantMultipliers = false;
  }
  // What the bounds and constraints active at the design too hold at the start drops out: an
  // entry that the start's projected gradient of the Lagrangian cancels to within the
  // tolerance. A constraint the start violates holds nothing there.
  for (std::size_t i = 0; i < design.n; ++i) {
    const int side = boundSide(design, design.x[i], i);
    if (side != -1 && side != 2) at.lower[i] = -inf;
    if (side != 1 && side != 2) at.upper[i] = inf;
  }
  for (std::size_t j = 0; j < design.constraints.size() && j < at.constraints.size(); ++j)
    if (constraintActiveSide(design, j) == 0 || constraintViolated(at, j)) {
      at.constraintLower[j] = -inf;
      at.constraintUpper[j] = inf;
    }
  return sigmaOf(at);
}

std::vector<double> smallestInHull(std::size_t rows, std::size_t count, const std::vector<double>& points) {
  // Wolfe's algorithm: a corral S of points whose affine hull's smallest point lies inside
  // their convex hull; the point of the hull most opposed to the current one joins it, and
  // where the affine minimum leaves the hull the weights step toward it until one of them
  // reaches 0, that point leaving S.
  std::vector<double> weights;
  if (count == 0) return weights;
  const Eigen::Map<const Eigen::MatrixXd> P(points.data(), Eigen::Index(rows), Eigen::Index(count));
  // In units of the longest point, so that the weights' equation weighs both its parts.
  Eigen::MatrixXd G = P.transpose() * P;
  const double longest = G.diagonal().maxCoeff();
  if (longest > 0 && std::isfinite(longest)) G /= longest;
  const Eigen::Index p = Eigen::Index(count);
  Eigen::VectorXd lambda = Eigen::VectorXd::Zero(p);
  Eigen::Index first = 0;
  G.diagonal().minCoeff(&first);
  lambda[first] = 1;
  std::vector<Eigen::Index> corral{first};
  const double size = std::max(G.diagonal().maxCoeff(), std::numeric_limits<double>::min());
  for (Eigen::Index outer = 0; outer < 10 * p + 10; ++outer) {
    const Eigen::VectorXd Gl = G * lambda;
    const double norm = lambda.dot(Gl);
    Eigen::Index pick = 0;
    Gl.minCoeff(&pick);
    if (Gl[pick] >= norm - 1e-12 * size || std::find(corral.begin(), corral.end(), pick) != corral.end()) break;
    corral.push_back(pick);
    for (Eigen::Index inner = 0; inner <= p; ++inner) {
      // The affine hull's smallest point: min a^T G_S a with the weights summing to 1.
      const Eigen::Index k = Eigen::Index(corral.size());
      Eigen::MatrixXd K = Eigen::MatrixXd::Zero(k + 1, k + 1);
      for (Eigen::Index a = 0; a < k; ++a) {
        for (Eigen::Index b = 0; b < k; ++b) K(a, b) = G(corral[std::size_t(a)], corral[std::size_t(b)]);
        K(a, k) = K(k, a) = 1;
      }
      Eigen::VectorXd rhs = Eigen::VectorXd::Zero(k + 1);
      rhs[k] = 1;
      const Eigen::VectorXd alpha = K.completeOrthogonalDecomposition().solve(rhs).head(k);
      if (alpha.minCoeff() > 1e-14) {
        lambda.setZero();
        for (Eigen::Index a = 0; a < k; ++a) lambda[corral[std::size_t(a)]] = alpha[a];
        break;
      }
      double theta = 1;
      for (Eigen::Index a = 0; a < k; ++a) {
        const double l = lambda[corral[std::size_t(a)]];
        if (alpha[a] <= 1e-14 && l - alpha[a] > 0) theta = std::min(theta, l / (l - alpha[a]));
      }
      std::vector<Eigen::Index> kept;
      for (Eigen::Index a = 0; a < k; ++a) {
        double& l = lambda[corral[std::size_t(a)]];
        l += theta * (alpha[a] - l);
        if (l > 1e-14)
          kept.push_back(corral[std::size_t(a)]);
        else
          l = 0;
      }
      if (kept.empty()) break;
      corral.swap(kept);
      lambda /= lambda.sum();
    }
  }
  // A solve that went astray (no finite weights summing to 1) leaves the nearest point.
  if (!(std::fabs(lambda.sum() - 1) < 1e-6) || !lambda.allFinite() || lambda.minCoeff() < 0) {
    lambda.setZero();
    lambda[first] = 1;
  }
  weights.assign(lambda.data(), lambda.data() + p);
  return weights;
}

StationarityVerdict judgeKink(const StationarityInputs& in, const std::vector<std::vector<double>>& gradients,
                              const std::vector<std::vector<double>>& roundings, StationarityInputs& combined) {
  const std::size_t n = in.n, count = gradients.size();
  // The rows the test weighs: variables neither left out nor held by an active bound.
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < n; ++i) {
    const int side = boundActiveSide(in, in.x[i], i);
    if (!in.excluded[i] && side != 2 && !(side != 0 && holds(side, in.gradient[i]))) rows.push_back(i);
  }
  const Eigen::Index nr = Eigen::Index(rows.size());
  Eigen::MatrixXd W(nr, Eigen::Index(count));
  for (std::size_t k = 0; k < count; ++k)
    for (Eigen::Index r = 0; r < nr; ++r) {
      const std::size_t i = rows[std::size_t(r)];
      W(r, Eigen::Index(k)) = in.scale[i] * gradients[k][i];
    }
  // What the active constraints' gradients span, the multipliers take: it is taken out.
  std::vector<Eigen::Index> active;
  for (std::size_t j = 0; j < in.constraints.size(); ++j)
    if (constraintActiveSide(in, j) != 0) active.push_back(Eigen::Index(j));
  if (!active.empty() && nr > 0) {
    Eigen::MatrixXd A(nr, Eigen::Index(active.size()));
    for (std::size_t k = 0; k < active.size(); ++k)
      for (Eigen::Index r = 0; r < nr; ++r) {
        const std::size_t i = rows[std::size_t(r)];
        A(r, Eigen::Index(k)) = in.scale[i] * in.jacobian[std::size_t(active[k]) * n + i];
      }
    const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(A);
    const Eigen::Index rank = qr.rank();
    if (rank > 0) {
      const Eigen::MatrixXd Q = Eigen::MatrixXd(qr.householderQ()).leftCols(rank);
      W -= Q * (Q.transpose() * W);
    }
  }
  const std::vector<double> points(W.data(), W.data() + W.size());
  const std::vector<double> weights = smallestInHull(std::size_t(nr), count, points);
  combined = in;
  combined.gradient.assign(n, 0.0);
  for (std::size_t k = 0; k < weights.size(); ++k)
    for (std::size_t i = 0; i < n; ++i) combined.gradient[i] += weights[k] * gradients[k][i];
  if (!in.rounding.empty()) {
    combined.rounding = in.rounding;
    for (const auto& rho : roundings)
      for (std::size_t i = 0; i < n && i < rho.size(); ++i)
        combined.rounding[i] = std::max(combined.rounding[i], rho[i]);
  }
  return judgeStationarity(combined);
}

}  // namespace details
}  // namespace qxopt
}  // namespace k4core
}  // namespace qv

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
using Cache = qxopt::details::ResponseCache;
using qxopt::details::StationarityInputs;
using qxopt::details::StationarityVerdict;
constexpr double kRoundingEps = 2.220446049250313e-16;
// How far apart the largest and the smallest curvature of the Hessian beside a flat start's
// design may lie for differences to resolve the smallest (a steep valley's floor shows none).
constexpr double kFlatCondition = 1e6;
// The most free variables a flat start's design is checked over by the Hessian beside it.
constexpr std::size_t kFlatEntries = 12;
// How many times its size at the start a variable's scale in the gradient scale may grow to
// with the design's own size (without a finite box): the design's distance may tighten the
// test, but loosen it no further.
constexpr double kDistanceGrowth = 10;
// How many rounding units of the objective a design may lie above a feasible value the run
// evaluated.
constexpr double kAboveRounding = 8;
const char* const kUncheckedMessage =
    "The optimizer's claim of convergence could not be checked: the first-order test at its design needs "
    "evaluations beyond the evaluation limits, or met undefined values.";
const char* const kUndefinedMessage =
    "The optimizer's design could not be checked: the first-order test met undefined values beside the design, on "
    "both sides of a variable.";

// Whether the optimizer's status is one that claims designs.
bool claims(int w) { return w == ::qx::opt::SUCCESS || w == ::qx::opt::NO_CHANGE || w == ::qx::opt::IMPROVED; }

// A variable's bound at the end of the optimizer's range is absent.
bool presentBound(double b) { return std::isfinite(b) && std::fabs(b) < qxopt::kAbsentBound; }

}  // namespace

// The verdict's evaluations: false where a callback failed or a stop came (the run's stop
// flags then say which), as where a value is missing.
bool QXOptSolverImpl::evaluateGuarded(const std::vector<EvaluationRequest>& requests) {
  const uint32_t hard = TimeLimitReached | UserTerminated | CallbackFailed;
  if ((stopFlags.load() & hard) || timeLimitReached()) return false;
  try {
    return evaluateBatch(requests, nullptr, false) && !(stopFlags.load() & hard);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return false;
  }
}

namespace {
// The most failing entries along which the verdict looks for a kink: beyond them the
// gradients beside the design would cost more than the claim's first-order data.
constexpr std::size_t kKinkEntries = 8;
// How many difference steps beside the design the kink test takes differenced gradients.
constexpr double kReach = 4.0;
// The step of the verdict's differences along variable i: the cube root of the rounding
// unit times the variable's size at x, at least a thousandth of its scale.
double differenceStep(double x, double scale) { return 6.0554544523933395e-06 * std::max(std::fabs(x), 1e-3 * scale); }
}  // namespace

bool QXOptSolverImpl::withinLimits(std::size_t count, const PointMaker& pointOf,
                                   const std::function<bool(uint64_t, std::size_t)>& asks) {
  Cache::Record record;
  std::vector<double> point(designVariablesCount);
  for (const uint64_t r : limitedResponses) {
    int64_t needed = 0;
    for (std::size_t p = 0; p < count; ++p) {
      if (!asks(r, p)) continue;
      pointOf(p, point.data());
      if (!(responseCache->find(point.data(), record) && r < record.known.size() && record.known[r])) ++needed;
    }
    if (needed > int64_t(evaluationLimits[r])) return false;
  }
  return true;
}

bool QXOptSolverImpl::evaluatePoints(std::size_t count, const PointMaker& pointOf,
                                     const std::function<void(std::size_t, EvaluationRequest&)>& fill) {
  const std::size_t n = designVariablesCount;
  // About 4 million coordinates a batch, so that many variables never hold every point.
  const std::size_t batch =
      std::max<std::size_t>(1, std::min<std::size_t>(count, (std::size_t(1) << 22) / std::max<std::size_t>(n, 1)));
  std::vector<double> points;
  std::vector<EvaluationRequest> requests;
  // The verdict's points are no records of the run's falls.
  const bool kept = objectiveFall.kept;
  objectiveFall.kept = false;
  bool answered = true;
  for (std::size_t first = 0; answered && first < count; first += batch) {
    const std::size_t size = std::min(batch, count - first);
    points.resize(size * n);
    requests.assign(size, EvaluationRequest());
    for (std::size_t k = 0; k < size; ++k) {
      pointOf(first + k, points.data() + k * n);
      requests[k].x = points.data() + k * n;
      fill(first + k, requests[k]);
    }
    answered = evaluateGuarded(requests);
  }
  objectiveFall.kept = kept;
  return answered;
}

bool QXOptSolverImpl::gradientsBeside(const std::vector<double>& x, const std::vector<double>& scale,
                                      const std::vector<bool>& excluded, const std::vector<double>& widen,
                                      const std::vector<std::size_t>& along,
                                      std::vector<std::vector<double>>& gradients,
                                      std::vector<std::vector<double>>& rounding, std::vector<std::size_t>& moved,
                                      double reach, std::vector<std::vector<double>>* straddle) {
  const std::size_t n = designVariablesCount, ngf = objectiveGradientRows.size();
  gradients.clear();
  rounding.clear();
  if (straddle) straddle->clear();
  // A linear objective's gradient is the same everywhere.
  if (linearityTypes[0] == 0 && linearCoefficients[0].size() >= n) return false;
  const bool given = objectiveGradientsGiven && ngf > 0;
  // The kind of difference along j about a point whose entry j is v, as firstOrderData
  // chooses it: 0 central, +1 forward, -1 backward, 2 none (the box is too narrow).
  std::vector<double> steps(n, 0.0);
  for (std::size_t j = 0; j < n; ++j) steps[j] = differenceStep(x[j], scale[j]) * (j < widen.size() ? widen[j] : 1.0);
  const auto kindAt = [&](std::size_t j, double v) {
    const double h = steps[j];
    if (excluded[j]) return 2;
    if (v + h <= upperBounds[j] && v - h >= lowerBounds[j]) return 0;
    if (v + 2 * h <= upperBounds[j]) return 1;
    return v - 2 * h >= lowerBounds[j] ? -1 : 2;
  };
  // The samples: x moved by the difference step along each variable asked for (the step of
  // the design's own accuracy, not the one widened against rounding; `reach` of them), each
  // side the box holds.
  struct Sample {
    std::size_t i;
    double offset;
  };
  std::vector<Sample> samples;
  for (const std::size_t i : along)
    for (const double side : {1.0, -1.0}) {
      const double v = x[i] + side * reach * differenceStep(x[i], scale[i]);
      if (!excluded[i] && v <= upperBounds[i] && v >= lowerBounds[i] && (given || kindAt(i, v) != 2))
        samples.push_back({i, v - x[i]});
    }
  if (samples.empty()) return false;
  moved.clear();
  for (const Sample& sample : samples) moved.push_back(sample.i);
  // The points: per sample, the sample itself, and where the caller gives no gradient, two
  // points along every variable differenced, with the design's own steps.
  struct Point {
    std::size_t sample, j;  // j == n: the sample itself
    int steps;              // of h_j along j from the sample
  };
  std::vector<Point> points;
  for (std::size_t s = 0; s < samples.size(); ++s) {
    points.push_back({s, n, 0});
    for (std::size_t j = 0; !given && j < n; ++j) {
      const int kind = kindAt(j, x[j] + (j == samples[s].i ? samples[s].offset : 0.0));
      if (kind == 2) continue;
      points.push_back({s, j, kind == 0 ? 1 : kind});
      points.push_back({s, j, kind == 0 ? -1 : 2 * kind});
    }
  }
  const std::size_t count = points.size();
  const auto pointOf = [&](std::size_t p, double* out) {
    std::copy(x.begin(), x.end(), out);
    out[samples[points[p].sample].i] += samples[points[p].sample].offset;
    if (points[p].j < n) out[points[p].j] += points[p].steps * steps[points[p].j];
  };
  if (!given && !withinLimits(count, pointOf, [](uint64_t r, std::size_t) { return r == 0; })) return false;
  std::vector<double> values(count, 0.0), gf(given ? samples.size() * ngf : 0, 0.0);
  const std::vector<int32_t> mask(1, 1);
  if (!evaluatePoints(count, pointOf, [&](std::size_t p, EvaluationRequest& rq) {
        if (given) {
          rq.out[2] = gf.data() + points[p].sample * ngf;
        } else {
          rq.out[0] = values.data() + p;
          rq.mask[0] = mask.data();
        }
      }))
    return false;
  const auto defined = [](double v) { return std::isfinite(v) && !qxopt::isHoleMarker(v); };
  gradients.assign(samples.size(), std::vector<double>(n, 0.0));
  rounding.assign(samples.size(), std::vector<double>(n, 0.0));
  if (straddle) straddle->assign(samples.size(), std::vector<double>(n, 0.0));
  if (given) {
    for (std::size_t s = 0; s < samples.size(); ++s)
      for (std::size_t k = 0; k < ngf; ++k) {
        if (!defined(gf[s * ngf + k])) return false;
        gradients[s][std::size_t(objectiveGradientColumns[k])] += gf[s * ngf + k];
      }
    return true;
  }
  for (const double v : values)
    if (!defined(v)) return false;
  // The differences per sample, from its points in the order made above.
  for (std::size_t p = 0; p < count;) {
    const std::size_t s = points[p].sample;
    const double base = values[p++];
    for (; p + 1 < count && points[p].sample == s; p += 2) {
      const std::size_t j = points[p].j;
      const double h = steps[j], va = values[p], vb = values[p + 1];
      const int kind = points[p].steps == 1 && points[p + 1].steps == -1 ? 0 : points[p].steps;
      gradients[s][j] = kind == 0 ? (va - vb) / (2 * h) : kind * (-3 * base + 4 * va - vb) / (2 * h);
      rounding[s][j] = scale[j] * 4 * kRoundingEps * std::max({std::fabs(base), std::fabs(va), std::fabs(vb)}) / h;
      // Half the step between the two one-sided slopes a central difference is made of,
      // (va - base) / h and (base - vb) / h (NaN for a one-sided difference).
      if (straddle)
        (*straddle)[s][j] =
            kind == 0 ? scale[j] * (va + vb - 2 * base) / (2 * h) : std::numeric_limits<double>::quiet_NaN();
    }
  }
  return true;
}

bool QXOptSolverImpl::firstOrderData(const std::vector<double>& x, const std::vector<double>& scale,
                                     const std::vector<bool>& excluded, double& f, std::vector<double>& gradient,
                                     std::vector<double>& constraints, std::vector<double>& jacobian,
                                     std::vector<double>& rounding, const std::vector<double>& widen) {
  const std::size_t n = designVariablesCount, nc = constraintCount, ngf = objectiveGradientRows.size(),
                    ngc = constraintGradientRows.size();
  const auto coefficients = [&](std::size_t r) { return linearVector(r); };
  const std::vector<bool> differenced = differencedResponses();
  const bool anyDifferenced = std::find(differenced.begin(), differenced.end(), true) != differenced.end();
  // The points: x, then per variable differenced two more (made a batch at a time, so that
  // many variables never hold all of them at once).
  std::vector<std::size_t> along;
  std::vector<double> steps;
  std::vector<int> kinds;  // 0 central, +1 forward (x + h, x + 2h), -1 backward
  if (anyDifferenced) {
    for (std::size_t i = 0; i < n; ++i) {
      if (excluded[i]) continue;
      const double h = differenceStep(x[i], scale[i]) * (i < widen.size() ? widen[i] : 1.0);
      const bool up = x[i] + h <= upperBounds[i], down = x[i] - h >= lowerBounds[i];
      const bool up2 = x[i] + 2 * h <= upperBounds[i], down2 = x[i] - 2 * h >= lowerBounds[i];
      int kind = 0;
      if (!(up && down)) {
        if (up2)
          kind = 1;
        else if (down2)
          kind = -1;
        else
          continue;  // a box too narrow to difference in: the variable is left out
      }
      along.push_back(i);
      steps.push_back(h);
      kinds.push_back(kind);
    }
  }
  const std::size_t count = 1 + 2 * along.size();
  const auto pointOf = [&](std::size_t p, double* out) {
    std::copy(x.begin(), x.end(), out);
    if (p == 0) return;
    const std::size_t q = (p - 1) / 2;
    const double h = steps[q];
    const int kind = kinds[q];
    out[along[q]] += (p - 1) % 2 == 0 ? (kind == 0 ? h : kind * h) : (kind == 0 ? -h : 2 * kind * h);
  };
  // Every limited response has its evaluations left for the points the cache does not hold.
  if (!withinLimits(count, pointOf,
                    [&](uint64_t r, std::size_t p) { return r < 1 + nc && (p == 0 || differenced[r]); }))
    return false;
  std::vector<double> values(count * (1 + nc), 0.0), gf(ngf, 0.0), gc(ngc, 0.0);
  std::vector<int32_t> maskF(1, 1), maskC(nc, 1);
  std::vector<int32_t> diffMaskF(1, differenced[0] ? 1 : 0), diffMaskC(nc, 0);
  for (std::size_t k = 0; k < nc; ++k) diffMaskC[k] = differenced[1 + k] ? 1 : 0;
  if (!evaluatePoints(count, pointOf, [&](std::size_t p, EvaluationRequest& rq) {
        rq.out[0] = values.data() + p * (1 + nc);
        rq.mask[0] = p == 0 ? maskF.data() : diffMaskF.data();
        if (nc > 0) {
          rq.out[1] = values.data() + p * (1 + nc) + 1;
          rq.mask[1] = p == 0 ? maskC.data() : diffMaskC.data();
        }
        if (p == 0 && objectiveGradientsGiven && ngf > 0) rq.out[2] = gf.data();
        if (p == 0 && constraintGradientsGiven && ngc > 0) rq.out[3] = gc.data();
      }))
    return false;
  const auto defined = [](double v) { return std::isfinite(v) && !qxopt::isHoleMarker(v); };
  undefinedBeside = false;
  const auto definedAt = [&](std::size_t p) {
    for (std::size_t r = 0; r < 1 + nc; ++r)
      if ((p == 0 || differenced[r]) && !defined(values[p * (1 + nc) + r])) return false;
    return true;
  };
  if (!definedAt(0)) return false;
  // A central difference that meets undefined values on one side is made on the other: the
  // point two steps that way joins (a design on the edge of where the responses are defined
  // is judged on the side where they are).
  std::vector<std::size_t> redone;
  for (std::size_t q = 0; q < along.size(); ++q) {
    const std::size_t pa = 1 + 2 * q, pb = 2 + 2 * q;
    const bool a = definedAt(pa), b = definedAt(pb);
    if (a && b) continue;
    const std::size_t i = along[q];
    const double h = steps[q];
    if (kinds[q] != 0 || a == b || (a ? x[i] + 2 * h > upperBounds[i] : x[i] - 2 * h < lowerBounds[i])) {
      undefinedBeside = true;
      return false;
    }
    // The defined side's point one step away takes the first slot, the new one the second.
    if (!a)
      std::copy_n(values.begin() + std::ptrdiff_t(pb * (1 + nc)), 1 + nc,
                  values.begin() + std::ptrdiff_t(pa * (1 + nc)));
    kinds[q] = a ? 1 : -1;
    redone.push_back(q);
  }
  if (!redone.empty()) {
    const auto secondOf = [&](std::size_t k, double* out) { pointOf(2 + 2 * redone[k], out); };
    if (!withinLimits(redone.size(), secondOf, [&](uint64_t r, std::size_t) { return r < 1 + nc && differenced[r]; }))
      return false;
    if (!evaluatePoints(redone.size(), secondOf, [&](std::size_t k, EvaluationRequest& rq) {
          const std::size_t pb = 2 + 2 * redone[k];
          rq.out[0] = values.data() + pb * (1 + nc);
          rq.mask[0] = diffMaskF.data();
          if (nc > 0) {
            rq.out[1] = values.data() + pb * (1 + nc) + 1;
            rq.mask[1] = diffMaskC.data();
          }
        }))
      return false;
    for (const std::size_t q : redone)
      if (!definedAt(2 + 2 * q)) {
        undefinedBeside = true;
        return false;
      }
  }
  f = values[0];
  constraints.assign(values.begin() + 1, values.begin() + 1 + std::ptrdiff_t(nc));
  gradient.assign(n, 0.0);
  jacobian.assign(nc * n, 0.0);
  rounding.assign(n, 0.0);
  pointRounding.assign(n, 0.0);
  differencesShow.assign(n, true);
  for (std::size_t k = 0; k < ngf && !differenced[0]; ++k) {
    if (!defined(gf[k])) return false;
    gradient[std::size_t(objectiveGradientColumns[k])] += gf[k];
  }
  for (std::size_t k = 0; k < ngc; ++k) {
    const std::size_t row = std::size_t(constraintGradientRows[k]);
    if (differenced[1 + row]) continue;
    if (!defined(gc[k])) return false;
    jacobian[row * n + std::size_t(constraintGradientColumns[k])] += gc[k];
  }
  for (std::size_t r = 0; r < 1 + nc; ++r)
    if (const auto* c = differenced[r] ? nullptr : coefficients(r)) {
      double* row = r == 0 ? gradient.data() : jacobian.data() + (r - 1) * n;
      if ((r == 0 && !(objectiveGradientsGiven && ngf > 0)) || (r > 0 && !(constraintGradientsGiven && ngc > 0)))
        std::copy_n(c->begin(), n, row);
    }
  for (std::size_t q = 0; q < along.size(); ++q) {
    const std::size_t i = along[q], pa = 1 + 2 * q, pb = 2 + 2 * q;
    const double h = steps[q];
    for (std::size_t r = 0; r < 1 + nc; ++r) {
      if (!differenced[r]) continue;
      const double v0 = values[r], va = values[pa * (1 + nc) + r], vb = values[pb * (1 + nc) + r];
      double d;
      if (kinds[q] == 0)
        d = (va - vb) / (2 * h);
      else
        d = kinds[q] * (-3 * v0 + 4 * va - vb) / (2 * h);
      (r == 0 ? gradient[i] : jacobian[(r - 1) * n + i]) = d;
      // What rounding alone makes of the difference, the objective's only: the constraints'
      // enter through the multipliers, whose rounding the tolerance takes. The difference
      // shows the objective's values change along the variable where they move by more
      // than ten times their rounding.
      // The points' own rounding moves them by up to eps |x_i|, which the values' curvature
      // turns into a slope of its own: at a minimum where f is 0 it is all a difference shows.
      if (r == 0) {
        const double noise = 4 * kRoundingEps * std::max({std::fabs(v0), std::fabs(va), std::fabs(vb)});
        const double curvature = std::fabs(kinds[q] == 0 ? va + vb - 2 * v0 : vb - 2 * va + v0) / (h * h);
        rounding[i] = scale[i] * noise / h;
        pointRounding[i] = scale[i] * 4 * kRoundingEps * std::fabs(x[i]) * curvature;
        differencesShow[i] = std::max(std::fabs(va - v0), std::fabs(vb - v0)) > 10 * noise;
      }
    }
  }
  return true;
}

const std::vector<double>* QXOptSolverImpl::linearVector(std::size_t r) const {
  const auto& c = linearCoefficients[r];
  return linearityTypes[r] == 0 && c.size() >= designVariablesCount ? &c : nullptr;
}

std::vector<bool> QXOptSolverImpl::differencedResponses() const {
  const std::size_t nc = constraintCount;
  std::vector<bool> differenced(1 + nc, false);
  differenced[0] = !(objectiveGradientsGiven && !objectiveGradientRows.empty()) && !linearVector(0);
  for (std::size_t k = 0; k < nc; ++k)
    differenced[1 + k] = !(constraintGradientsGiven && !constraintGradientRows.empty()) && !linearVector(1 + k);
  return differenced;
}

bool QXOptSolverImpl::axisCurvatures(const StationarityInputs& in, double f, const std::vector<double>& multipliers,
                                     const std::vector<double>& steps, const std::vector<std::size_t>& along,
                                     std::vector<double>& curvature, std::vector<double>& uncertainty, double widen,
                                     bool widening) {
  const std::size_t n = designVariablesCount, nc = constraintCount, ngf = objectiveGradientRows.size(),
                    ngc = constraintGradientRows.size();
  curvature.assign(along.size(), std::numeric_limits<double>::quiet_NaN());
  uncertainty.assign(along.size(), 0.0);
  if (along.empty()) return true;
  const std::vector<bool> differenced = differencedResponses();
  // The responses in the Lagrangian (the objective, the constraints of nonzero multipliers),
  // and whether all of them give their gradients or are linear: then one point beside the
  // design along a variable tells its curvature, else two.
  std::vector<double> weight(1 + nc, 0.0);
  weight[0] = 1;
  for (std::size_t j = 0; j < nc && j < multipliers.size(); ++j) weight[1 + j] = multipliers[j];
  bool gradientsOnly = true;
  for (std::size_t r = 0; r < 1 + nc; ++r)
    if (weight[r] != 0 && differenced[r]) gradientsOnly = false;
  // Each entry's step and side (0 central, +1 forward, -1 backward); a variable that the box
  // leaves no room to step in either way keeps no curvature.
  std::vector<std::size_t> moved;
  std::vector<double> hs;
  std::vector<int> kinds;
  for (std::size_t q = 0; q < along.size(); ++q) {
    const std::size_t i = along[q];
    const double h = differenceStep(in.x[i], steps[i]) * widen;
    const bool up = in.x[i] + h <= upperBounds[i], down = in.x[i] - h >= lowerBounds[i];
    int kind = 0;
    if (!(up && down) || gradientsOnly) {
      if (in.x[i] + 2 * h <= upperBounds[i])
        kind = 1;
      else if (in.x[i] - 2 * h >= lowerBounds[i])
        kind = -1;
      else
        continue;
    }
    moved.push_back(q);
    hs.push_back(h);
    kinds.push_back(kind);
  }
  const std::size_t per = gradientsOnly ? 1 : 2, count = per * moved.size();
  const auto pointOf = [&](std::size_t p, double* out) {
    std::copy(in.x.begin(), in.x.end(), out);
    const std::size_t k = p / per;
    const double h = hs[k];
    const int kind = kinds[k];
    out[along[moved[k]]] += p % per == 0 ? (kind == 0 ? h : kind * h) : (kind == 0 ? -h : 2 * kind * h);
  };
  if (!withinLimits(count, pointOf, [&](uint64_t r, std::size_t) { return r < 1 + nc; })) return false;
  const bool givenF = objectiveGradientsGiven && ngf > 0, givenC = constraintGradientsGiven && ngc > 0;
  std::vector<double> values(count * (1 + nc), 0.0), gf(count * ngf, 0.0), gc(count * ngc, 0.0);
  const std::vector<int32_t> maskF(1, 1), maskC(nc, 1);
  if (!evaluatePoints(count, pointOf, [&](std::size_t p, EvaluationRequest& rq) {
        rq.out[0] = values.data() + p * (1 + nc);
        rq.mask[0] = maskF.data();
        if (nc > 0) {
          rq.out[1] = values.data() + p * (1 + nc) + 1;
          rq.mask[1] = maskC.data();
        }
        if (givenF) rq.out[2] = gf.data() + p * ngf;
        if (givenC) rq.out[3] = gc.data() + p * ngc;
      }))
    return false;
  const auto defined = [](double x) { return std::isfinite(x) && !qxopt::isHoleMarker(x); };
  // The given gradient entries along each moved variable, found in one pass over each
  // structure.
  const std::size_t none = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> slotOf(n, none);
  for (std::size_t k = 0; k < moved.size(); ++k) slotOf[along[moved[k]]] = k;
  const auto slot = [&](int column) { return column >= 0 && std::size_t(column) < n ? slotOf[column] : none; };
  std::vector<std::vector<std::size_t>> fEntries(moved.size()), cEntries(moved.size());
  for (std::size_t c = 0; givenF && c < ngf; ++c)
    if (slot(objectiveGradientColumns[c]) != none) fEntries[slot(objectiveGradientColumns[c])].push_back(c);
  for (std::size_t c = 0; givenC && c < ngc; ++c)
    if (slot(constraintGradientColumns[c]) != none && std::size_t(constraintGradientRows[c]) < nc)
      cEntries[slot(constraintGradientColumns[c])].push_back(c);
  // Per response, its gradient entry along the variable at the two points (the sums of the
  // given entries).
  std::vector<double> entryA(1 + nc, 0.0), entryB(1 + nc, 0.0);
  for (std::size_t k = 0; k < moved.size(); ++k) {
    const std::size_t i = along[moved[k]];
    const double h = hs[k];
    const int kind = kinds[k];
    const std::size_t pa = per * k, pb = pa + 1;
    for (const std::size_t c : fEntries[k]) {
      entryA[0] += gf[pa * ngf + c];
      if (per == 2) entryB[0] += gf[pb * ngf + c];
    }
    for (const std::size_t c : cEntries[k]) {
      const std::size_t r = 1 + std::size_t(constraintGradientRows[c]);
      entryA[r] += gc[pa * ngc + c];
      if (per == 2) entryB[r] += gc[pb * ngc + c];
    }
    const auto clearEntries = [&] {
      entryA[0] = entryB[0] = 0;
      for (const std::size_t c : cEntries[k])
        entryA[1 + std::size_t(constraintGradientRows[c])] = 0, entryB[1 + std::size_t(constraintGradientRows[c])] = 0;
    };
    double sum = 0, spread = 0;
    for (std::size_t r = 0; r < 1 + nc; ++r) {
      if (weight[r] == 0 || (!differenced[r] && linearVector(r))) continue;
      double c, u;
      if (!differenced[r]) {
        const double at = r == 0 ? in.gradient[i] : in.jacobian[(r - 1) * n + i];
        const double ga = entryA[r], gb = per == 2 ? entryB[r] : at;
        if (!defined(ga) || !defined(gb)) return false;
        c = kind == 0 ? (ga - gb) / (2 * h) : (ga - at) / (kind * h);
        u = 8 * kRoundingEps * std::max({std::fabs(ga), std::fabs(gb), std::fabs(at)}) / h;
      } else {
        const double v0 = r == 0 ? f : in.constraints[r - 1], va = values[pa * (1 + nc) + r],
                     vb = values[pb * (1 + nc) + r];
        if (!defined(va) || !defined(vb)) return false;
        c = kind == 0 ? (va - 2 * v0 + vb) / (h * h) : (v0 - 2 * va + vb) / (h * h);
        u = 16 * kRoundingEps * std::max({std::fabs(v0), std::fabs(va), std::fabs(vb)}) / (h * h);
      }
      sum += weight[r] * c;
      spread += std::fabs(weight[r]) * u;
    }
    clearEntries();
    curvature[moved[k]] = sum;
    uncertainty[moved[k]] = spread;
  }
  // A second difference of values needs a wider step than a first one: where rounding hides
  // the curvature, the step widens a hundredfold, up to ten thousand times the first. A
  // curvature taken at a wider step counts only where one at a step ten times wider agrees
  // with it: what rounding makes of it would fall a hundredfold (and a rounding that the
  // values' own size understates, as where the caller subtracts a constant, shows so).
  std::vector<std::size_t> hidden, again;
  for (std::size_t q = 0; q < along.size(); ++q)
    if (!(curvature[q] > uncertainty[q])) {
      hidden.push_back(q);
      again.push_back(along[q]);
    }
  if (!widening || hidden.empty() || !(widen < 1e4)) return true;
  std::vector<double> wider, widerUncertainty, check, checkUncertainty;
  if (!axisCurvatures(in, f, multipliers, steps, again, wider, widerUncertainty, 100 * widen) ||
      !axisCurvatures(in, f, multipliers, steps, again, check, checkUncertainty, 1000 * widen, false))
    return false;
  for (std::size_t k = 0; k < hidden.size(); ++k) {
    const double a = wider[k], b = check[k];
    if (std::isfinite(a) && std::isfinite(b) && a > widerUncertainty[k] && b > checkUncertainty[k] &&
        std::fabs(a - b) <= 0.5 * std::max(a, b)) {
      curvature[hidden[k]] = a;
      uncertainty[hidden[k]] = widerUncertainty[k];
    }
  }
  return true;
}

int QXOptSolverImpl::curvatureHolds(const StationarityInputs& in, const StationarityVerdict& v,
                                    const std::vector<bool>& own, const std::vector<double>& steps,
                                    const std::vector<double>& noise, double f, double allowed, std::size_t& failing) {
  const std::size_t n = designVariablesCount, nc = constraintCount;
  // The entries to judge: beyond the rounding of their differences and of the multipliers'
  // cancellation.
  std::vector<std::size_t> along;
  std::vector<double> beyond;
  for (std::size_t i = 0; i < n; ++i) {
    if (in.excluded[i] || own[i] || v.projected[i] == 0) continue;
    double sum = std::fabs(in.gradient[i]);
    for (std::size_t j = 0; j < nc && j < v.multipliers.size(); ++j)
      sum += std::fabs(v.multipliers[j] * in.jacobian[j * n + i]);
    const double excess = std::fabs(v.projected[i]) - noise[i] - 1e3 * kRoundingEps * sum;
    if (!(excess > 0)) continue;
    along.push_back(i);
    beyond.push_back(excess);
  }
  std::vector<std::size_t> curved;
  std::vector<double> curvedBeyond;
  for (std::size_t q = 0; q < along.size(); ++q) {
    if (!(beyond[q] * qxopt::details::reachAlong(in, v.projected, along[q]) <= allowed)) {
      curved.push_back(along[q]);
      curvedBeyond.push_back(beyond[q]);
    }
  }
  std::vector<double> curvature, uncertainty;
  if (!axisCurvatures(in, f, v.multipliers, steps, curved, curvature, uncertainty)) return -1;
  // The fall a step to the minimum of the variable's own quadratic promises.
  for (std::size_t q = 0; q < curved.size(); ++q)
    if (!(curvature[q] > uncertainty[q]) || !(curvedBeyond[q] * curvedBeyond[q] / (2 * curvature[q]) <= allowed)) {
      failing = curved[q];
      return 0;
    }
  return 1;
}

int QXOptSolverImpl::judgeClaims(double* allowance, double restartedFrom, bool last,
                                 const std::vector<double>& restartedConstraints, bool unclaimed, bool best) {
  // The table's rule for the kind of problem comes first: where the test does not apply, a
  // claim stands by the technique's own rule and no other design gets status 0.
  if (objectiveCount != 1 || stochasticVariablesCount != 0 || !responseCache || !rankedDiscreteLevels.empty()) return 0;
  const std::size_t n = designVariablesCount;
  // The constraints' gradients are held dense: beyond 2^24 values the claim stands.
  if (std::size_t(constraintCount) * n > (std::size_t(1) << 24)) return 0;
  std::vector<bool> excluded(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    const VariableType type = variableTypes[i];
    if (type == VariableType::Discrete || type == VariableType::Stepped || type == VariableType::Categorical) return 0;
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
  bool failed = false, unchecked = false;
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
    // Without constraints the design must also lie near the minimum the Hessian beside it
    // shows: its Newton step within the square root of the tolerance of the variables' scales
    // (the objective then within about the allowance of that minimum), the Hessian positive
    // definite and the same from gradients kReach steps beside it (a valley's floor sends the
    // step far, a kink's Hessian falls with the distance); with constraints, only a start
    // whose gradient scale is nil (they hold every entry) is flat.
    const auto nearMinimum = [&]() {
      if (!in.constraints.empty()) return !(sigma > 0);
      std::vector<std::size_t> free;
      for (std::size_t i = 0; i < n; ++i)
        if (!excluded[i] && !qxopt::details::heldByBound(in, i)) free.push_back(i);
      Eigen::MatrixXd S, far;
      if (free.empty() || free.size() > kFlatEntries || !hessianOf(free, 1.0, S)) return false;
      const Eigen::LLT<Eigen::MatrixXd> llt(S);
      if (llt.info() != Eigen::Success) return false;
      // A Hessian whose smallest curvature lies below what differences resolve beside its
      // largest (a steep valley's floor) shows no minimum.
      const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(S, Eigen::EigenvaluesOnly);
      if (!(eigen.eigenvalues().minCoeff() * kFlatCondition >= eigen.eigenvalues().maxCoeff())) return false;
      Eigen::VectorXd g(Eigen::Index(free.size()));
      for (std::size_t a = 0; a < free.size(); ++a) g[Eigen::Index(a)] = in.gradient[free[a]];
      const Eigen::VectorXd d = llt.solve(g);
      if (!d.allFinite()) return false;
      for (std::size_t a = 0; a < free.size(); ++a)
        if (!(std::fabs(d[Eigen::Index(a)]) <= std::sqrt(in.tolerance) * startScale[free[a]])) return false;
      return hessianOf(free, kReach, far) && (far - S).cwiseAbs().maxCoeff() <= 0.25 * S.cwiseAbs().maxCoeff();
    };
    bool flat = false;
    if (!v.converged && (in.constraints.empty() ? v.residual <= sigma : !(sigma > 0))) {
      std::vector<std::size_t> along;
      for (std::size_t i = 0; i < n; ++i)
        if (!excluded[i] && own[i] && startScale[i] > 0 && !qxopt::details::heldByBound(in, i)) along.push_back(i);
      // The largest s_i^2 H_ii over the axes whose curvature shows (and, with `far`, whose
      // points kReach steps beside the design show the same within a quarter: across a kink
      // it falls with the distance).
      std::vector<double> curvature, uncertainty, farCurvature, farUncertainty;
      const auto bendOf = [&](bool far) {
        double bend = 0;
        for (std::size_t q = 0; q < along.size(); ++q)
          if (curvature[q] > uncertainty[q] &&
              (!far || std::fabs(farCurvature[q] - curvature[q]) <= 0.25 * curvature[q]))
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
    bool unscaled = false;
    for (std::size_t i = 0; differencedObjective && i < n; ++i)
      unscaled = unscaled || (!excluded[i] && !own[i] && !qxopt::details::heldByBound(in, i));
    if (!v.converged && !unclaimed && !unscaled && v.failing.size() <= kKinkEntries &&
        std::all_of(widen.begin(), widen.end(), [](double w) { return w == 1.0; })) {
      std::vector<std::vector<double>> beside, besideRounding, straddle, kinks, kinksRounding;
      std::vector<std::size_t> moved;
      // Only where the entry jumps by a hundredth of the gradient scale within the step: a
      // smooth objective's entries change by its curvature times the step, which is that
      // large only in valleys whose floor the samples straddle (the hull of a steep smooth
      // minimum would pass any design within a step of it).
      const auto jumps = [&](std::size_t i) {
        double low = differencedObjective ? std::numeric_limits<double>::infinity() : in.gradient[i];
        double high = differencedObjective ? -std::numeric_limits<double>::infinity() : in.gradient[i];
        for (std::size_t k = 0; k < moved.size(); ++k)
          if (moved[k] == i) low = std::min(low, beside[k][i]), high = std::max(high, beside[k][i]);
        return in.scale[i] * (high - low) >= 1e-2 * sigma;
      };
      // A sample's gradients: where its central difference along a variable the test weighs
      // parts its two one-sided slopes by more than the allowance beyond their rounding (a
      // kink between them, or more bend than the test resolves), each slope stands for the
      // entry, as the gradient on either side of that kink (at most two such entries, four
      // gradients); none where a one-sided difference does.
      // Each slope is a gradient's entry on one side of that kink only where the kink along
      // the variable leaves the other entries as they are: the samples both sides along it
      // show the same other entries (a kink across the axes changes them all).
      const auto weighed = [&](std::size_t j) { return !excluded[j] && !qxopt::details::heldByBound(in, j); };
      const auto separable = [&](std::size_t j) {
        std::vector<std::size_t> along;
        for (std::size_t k = 0; k < moved.size(); ++k)
          if (moved[k] == j) along.push_back(k);
        if (along.size() != 2) return false;
        for (std::size_t m = 0; m < n; ++m)
          if (m != j && weighed(m) &&
              in.scale[m] * std::fabs(beside[along[0]][m] - beside[along[1]][m]) >
                  in.tolerance * sigma + besideRounding[along[0]][m] + besideRounding[along[1]][m])
            return false;
        return true;
      };
      const auto variantsOf = [&](std::size_t k, std::vector<std::vector<double>>& out) {
        out.assign(1, beside[k]);
        if (!differencedObjective) return true;
        for (std::size_t j = 0; j < n; ++j) {
          if (!weighed(j)) continue;
          const double half = straddle[k][j];
          if (std::fabs(half) <= 0.5 * in.tolerance * sigma + besideRounding[k][j]) continue;
          if (std::isnan(half) || out.size() >= 4 || !separable(j)) return false;
          for (std::size_t q = 0, count = out.size(); q < count; ++q) {
            out.push_back(out[q]);
            out[q][j] += half / in.scale[j];
            out.back()[j] -= half / in.scale[j];
          }
        }
        return true;
      };
      if (gradientsBeside(in.x, in.scale, excluded, widen, v.failing, beside, besideRounding, moved,
                          differencedObjective ? kReach : 1.0, differencedObjective ? &straddle : nullptr)) {
        for (std::size_t k = 0; k < moved.size(); ++k)
          if (jumps(moved[k])) {
            std::vector<std::vector<double>> variants;
            if (!variantsOf(k, variants)) {
              kinkStraddled = true;
              continue;
            }
            // A differenced sample certifies a kink no nearer than its distance: the fall its
            // slope makes over that distance must be within a quarter of the allowance.
            const std::size_t i = moved[k];
            const double distance = kReach * differenceStep(in.x[i], in.scale[i]);
            for (const auto& gradient : variants)
              if (!differencedObjective || 4 * std::fabs(gradient[i]) * distance <= in.tolerance * sigma) {
                kinks.push_back(gradient);
                kinksRounding.push_back(besideRounding[k]);
              }
          }
      }
      if (!kinks.empty()) {
        if (!differencedObjective) kinks.push_back(in.gradient);
        beside.swap(kinks);
        besideRounding.swap(kinksRounding);
        const StationarityVerdict k = qxopt::details::judgeKink(in, beside, besideRounding, kinked);
        kinkJudged = true;
        if (k.converged) v = k;
      }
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
      std::vector<std::size_t> free;
      for (std::size_t i = 0; i < n; ++i)
        if (!excluded[i] && !qxopt::details::heldByBound(in, i)) free.push_back(i);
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
    // A design nobody claimed passes only where each entry also fell by the tolerance from
    // its own size at the start (or to its rounding): a solver that stalls along a variable
    // far less steep than another has not converged along it, whatever the steep one's
    // scale allows. A variable of no scale of its own is held to the same fall in its own
    // units (its scale would cancel from both sides). An entry that shows no size at the
    // start (within its rounding there, or the gradient's rounding at the gradient scale: a
    // start at its own minimum along it) has no fall to measure: the test alone judges it.
    for (std::size_t i = 0; unclaimed && !flat && v.converged && i < n && i < v.projected.size(); ++i) {
      if (excluded[i]) continue;
      const double rounding = in.rounding.empty() ? 0.0 : in.rounding[i];
      // A variable of no scale of its own a hair's breadth from a bound or a constraint
      // that its descent heads for has nothing left to fall by beyond the allowance.
      if (!own[i] && std::fabs(v.projected[i]) * qxopt::details::reachAlong(in, v.projected, i) <= tolerance * sigma)
        continue;
      const double startRounding = i < rho0.size() ? rho0[i] : 0.0;
      if (in.scale[i] > 0 && in.scale[i] * std::fabs(g0[i]) <= std::max(startRounding, kRoundingEps * sigma)) continue;
      if (in.scale[i] > 0
              ? in.scale[i] * std::fabs(v.projected[i]) > in.tolerance * in.scale[i] * std::fabs(g0[i]) + rounding
              : std::fabs(v.projected[i]) > in.tolerance * std::fabs(g0[i]) && rounding == 0)
        v.converged = false;
    }
    // A design that sits inside the tolerance of a bound or a constraint that holds its
    // gradient, short of it on the feasible side, still falls by the Lagrangian's slope times
    // that distance to it: beyond the allowance it has not converged (a steep entry that a
    // constraint holds only within its tolerance).
    if (v.converged && v.multipliers.size() == in.constraints.size()) {
      double fall = 0;
      std::vector<double> lagrangian(in.gradient);
      for (std::size_t j = 0; j < in.constraints.size(); ++j) {
        const double lambda = v.multipliers[j];
        if (lambda == 0) continue;
        for (std::size_t i = 0; i < n; ++i) lagrangian[i] += lambda * in.jacobian[j * n + i];
        const double c = in.constraints[j], lower = in.constraintLower[j], upper = in.constraintUpper[j];
        if (lambda < 0 && std::isfinite(lower) && lower > -qxopt::kInfinity) fall += -lambda * std::max(0.0, c - lower);
        if (lambda > 0 && std::isfinite(upper) && upper < qxopt::kInfinity) fall += lambda * std::max(0.0, upper - c);
      }
      for (std::size_t i = 0; i < n; ++i)
        if (!excluded[i] && qxopt::details::heldByBound(in, i)) {
          if (lagrangian[i] > 0 && presentBound(lowerBounds[i]))
            fall += lagrangian[i] * std::max(0.0, in.x[i] - lowerBounds[i]);
          else if (lagrangian[i] < 0 && presentBound(upperBounds[i]))
            fall += -lagrangian[i] * std::max(0.0, upperBounds[i] - in.x[i]);
        }
      double rounding = 0;
      for (std::size_t i = 0; i < n && i < in.rounding.size(); ++i) rounding = std::max(rounding, in.rounding[i]);
      // Measured against the start's gradient with what the design makes active held: a
      // steep entry that only the design's constraints hold sets no allowance for it.
      const double held = std::min(sigma, scaleOf(x0, g0, rho0, c0, j0, true));
      if (fall > std::max(tolerance, in.constraintsTolerance) * held + rounding) {
        v.converged = false;
        refused.push_back(claimed[d]);
        if (!failed) {
          failed = true;
          if (allowance) *allowance = in.tolerance * sigma;
          verdictMessage =
              (qv::toolbox::text::classicFormat(
                   "The optimizer stopped at a design that fails the first-order test: it lies short of "
                   "the bounds or constraints that hold its gradient, within their tolerance, where the "
                   "objective still falls by %1$.6g toward them, %2$.3g times the objective's gradient "
                   "scale (%3$.6g), above \"QXOpt/GradientTolerance\" %4$.3g.") %
               fall % (sigma > 0 ? fall / sigma : std::numeric_limits<double>::infinity()) % sigma % in.tolerance)
                  .str();
        }
        continue;
      }
    }
    // A design above a feasible value the run evaluated, beyond the allowance and rounding,
    // is no minimum (a local search's; a global one's claims are several minima). What a
    // point gains by using more of the constraints' tolerance than the design, by the
    // design's multipliers, does not count.
    double below = f;
    for (std::size_t e = 0; !last && v.converged && e < bestEvaluated.designs.size(); ++e) {
      const auto& seen = bestEvaluated.designs[e];
      if (!seen.feasible || seen.f.empty() || seen.c.size() != in.constraints.size()) continue;
      double gain = 0;
      for (std::size_t j = 0; j < seen.c.size() && j < v.multipliers.size(); ++j)
        gain += std::max(0.0, v.multipliers[j] * (seen.c[j] - in.constraints[j]));
      if (seen.f[0] + gain <
          f - tolerance * sigma - kAboveRounding * kRoundingEps * std::max(std::fabs(f), std::fabs(seen.f[0])))
        below = std::min(below, seen.f[0]);
    }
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
      const int held = curvatureHolds(in, v, own, steps, noise, f, tolerance * sigma, failing);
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
  if (unclaimed && !refused.empty() && verdictMessage != kUndefinedMessage) verdictMessage.clear();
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

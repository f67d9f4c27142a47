// The verdict's activity of bounds and constraints, and the first-order test with its
// least-squares multipliers.

#include <algorithm>
#include <cmath>
#include <limits>

#include "anvil/opt/Markers.h"
#include "anvil/opt/SignedLeastSquares.h"
#include "anvil/opt/Verdict.h"
#include "anvil/opt/VerdictDetails.h"

namespace qxopt = qv::k4core::qxopt;

namespace qv {
namespace k4core {
namespace qxopt {
namespace details {

// The side of a constraint or a bound that is active: +1 the upper one (its multiplier is at
// least 0), -1 the lower one (at most 0), 2 both (an equality: any sign), 0 none.
// Active within the relative tolerance (relative to the bound, at least to `unit`), or within
// `near`: what a step of a millionth of the variables' scales changes the value by (the
// design's own accuracy, in any unit).
int activeSide(double v, double lower, double upper, double tol, double near, double unit) {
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

}  // namespace details
}  // namespace qxopt
}  // namespace k4core
}  // namespace qv

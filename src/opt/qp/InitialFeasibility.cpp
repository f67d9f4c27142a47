/*
 * Finds a starting point and a first active set for a QP by solving linear programs under a
 * sequence of trust limits. Bounds and constraint sides are first rewritten relative to x. After a
 * solved program, x, the bounds, the constraint sides and the residual r are shifted by the same
 * multiple of its step, so they keep describing one point. An external active set is imposed by
 * pinning sides beforehand, and their ranges are put back at the end. On success the working set
 * is finally cut down to at most n entries.
 */
#include "opt/qp/InitialFeasibility.h"

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/OptionsList.h"
#include "opt/linsolve/SparseVectors.h"
#include "opt/qp/FeasibilityLP.h"
#include "opt/qp/HessianProducts.h"
#include "opt/qp/WorkingSet.h"
#include "opt/solverapi/Convergence.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <numeric>

namespace qx::opt {

namespace {

// A bound of this magnitude marks an absent side, and a trust of this size means no limit.
constexpr double kInfinity = 3.4028234663852886e38;
// A tenth of the marker, so that a finite trust cannot be mistaken for the unlimited one. A longer
// step is treated as NaN/Inf.
constexpr double kLargestFiniteTrust = 3.4028234663852886e37;
constexpr double kZero = 2.220446049250313e-12;
const std::string kPrefix = "/Algorithms/QPsolver/";

bool close(double a, double b) { return std::abs(a - b) <= (std::min(std::abs(a), std::abs(b)) + 1) * kZero; }
bool lowerAbsent(double l) { return close(l, -kInfinity); }
bool upperAbsent(double u) { return close(u, kInfinity); }
// Values beyond the marker are excluded too, because absent bounds are scaled by ten further down
// and would no longer be close to it.
bool lowerFinite(double l) { return !(l < -kInfinity) && !lowerAbsent(l); }
bool upperFinite(double u) { return !(u > kInfinity) && !upperAbsent(u); }

// Fixes one side of [lower, upper] as the record asks, saving the range of the other side.
// False when the side asked for is absent.
bool fix(ActiveConstraintTypeEnum type, int index, double& lower, double& upper, std::map<int, double>& saved,
         double* x) {
  if (type == ACTIVE_CONSTRAINT_LOWER) {
    if (lowerAbsent(lower)) return false;
    // The sign of the saved range tells restoreSaved which side to reopen. For [2, 5], fixing the
    // lower side saves 3 and gives [2, 2]; fixing the upper saves −3 and gives [5, 5]. emplace
    // keeps the first range if an index comes twice, since the second would be measured on the
    // collapsed interval.
    saved.emplace(index, upperAbsent(upper) ? upper : upper - lower);
    upper = lower;
  } else if (type == ACTIVE_CONSTRAINT_UPPER) {
    if (upperAbsent(upper)) return false;
    saved.emplace(index, lowerAbsent(lower) ? lower : lower - upper);
    lower = upper;
  } else {
    if (lowerAbsent(lower) || upperAbsent(upper)) return false;
    // Fixed on both sides, nothing is saved, so the collapse to the midpoint is permanent.
    lower = upper = (lower + upper) / 2;
  }
  if (x) *x = lower;
  return true;
}

// The distances of the finite relative bounds, clipped to [minimal, maximal].
std::pair<double, double> estimateTrustRange(const QPWorkingSet& ws, const Eigen::VectorXd& rowNorms, double minimal,
                                             double maximal) {
  double lo = kInfinity, hi = 0;
  bool found = false;
  const auto contribute = [&](double v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    found = true;
  };
  for (int i = 0; i < ws.m; ++i) {
    if (rowNorms[i] == 0) continue;
    double e = 0;
    // A side is scaled by the row's largest coefficient to compare with variable steps: a side of
    // −6 with largest coefficient 0.5 contributes 12.
    for (SparseVector::InnerIterator it(ws.constraintRows[size_t(i)]); it; ++it) e = std::max(e, std::abs(it.value()));
    if (lowerFinite(ws.constraintsLower[i])) contribute(std::abs(ws.constraintsLower[i]) / e);
    if (upperFinite(ws.constraintsUpper[i])) contribute(std::abs(ws.constraintsUpper[i]) / e);
  }
  for (int k = 0; k < ws.n; ++k) {
    // A pinned variable has no room to move, and its distance would only pull the range towards 0.
    if (close(ws.lowerBounds[k], ws.upperBounds[k])) continue;
    if (lowerFinite(ws.lowerBounds[k])) contribute(std::abs(ws.lowerBounds[k]));
    if (upperFinite(ws.upperBounds[k])) contribute(std::abs(ws.upperBounds[k]));
  }
  if (!found) {
    lo = minimal;
    hi = maximal;
  }
  return {std::max(minimal, lo), std::min(maximal, hi)};
}

// Undoes fix after the bounds have been shifted. Ranges do not depend on the shift, so adding them
// to the current pinned value is correct; an absent side gets its marker back instead of a sum.
void restoreSaved(const std::map<int, double>& saved, Eigen::VectorXd& lower, Eigen::VectorXd& upper) {
  for (const auto& [i, g] : saved) {
    if (g > 0)
      upper[i] = close(g, kInfinity) ? kInfinity : upper[i] + g;
    else
      lower[i] = close(g, -kInfinity) ? -kInfinity : lower[i] + g;
  }
}

}  // namespace

// x and r are updated in place. r is the negated linear term of the programs: −r is passed to the
// solver, and a step d changes r by −alpha·H·d. On success the bounds in ws are left relative to
// the final x. A record that asks for an absent side ends the call with INFEASIBLE_PROBLEM.
OptimizerStatusEnum initialFeasibility(const InitialFeasibilityInput& in, Eigen::VectorXd& x, SparseVector& activeSet,
                                       Eigen::VectorXd& r) {
  QPWorkingSet& ws = in.ws;
  NLPAdapterInterface& adapter = *ws.adapter;
  const int n = ws.n, m = ws.m;
  const bool linear = adapter.objectiveLinearity() == ExternalUserProblemEnums::LINEAR;

  ws.lowerBounds = *adapter.lowerBounds();
  ws.upperBounds = *adapter.upperBounds();
  std::map<int, double> savedVariables, savedConstraints;
  // Done while the bounds are still absolute, because fix also places x on the chosen side and the
  // relative bounds are formed from that x.
  if (in.external) {
    for (const ActiveConstraintRecord& record : *in.external) {
      if (record.kind != ACTIVE_CONSTRAINT_BOX) continue;
      const int k = record.index;
      // Indices outside the problem are skipped without an error.
      if (k < 0 || k >= n) continue;
      if (!fix(record.type.value(), k, ws.lowerBounds[k], ws.upperBounds[k], savedVariables, &x[k]))
        return INFEASIBLE_PROBLEM;
    }
    if (!savedVariables.empty())
      logDebug(ws.logger, ws.loggerData,
               qv::toolbox::text::classicFormat("External active set fixed %1% variables") % savedVariables.size());
  }
  for (int k = 0; k < n; ++k) {
    // A fixed variable sits at the middle of its bounds, and relative bounds of 0 keep it from
    // moving.
    if (in.fixedVariables.count(k) > 0) {
      x[k] = (ws.lowerBounds[k] + ws.upperBounds[k]) / 2;
      ws.lowerBounds[k] = ws.upperBounds[k] = 0;
      continue;
    }
    // Scaling an absent bound by ten keeps it beyond the marker when x and later steps are
    // subtracted; the final clamp brings it back to the marker.
    if (lowerAbsent(ws.lowerBounds[k])) ws.lowerBounds[k] *= 10;
    if (upperAbsent(ws.upperBounds[k])) ws.upperBounds[k] *= 10;
    ws.lowerBounds[k] -= x[k];
    ws.upperBounds[k] -= x[k];
  }
  activeSet = SparseVector(m + n);

  ws.constraintsLower = Eigen::VectorXd::Constant(m, -kInfinity);
  ws.constraintsUpper = Eigen::VectorXd::Constant(m, kInfinity);
  const Eigen::VectorXd lb = *adapter.constraintsLowerBounds();
  const Eigen::VectorXd ub = *adapter.constraintsUpperBounds();
  Eigen::VectorXd c;
  // Evaluated after the loops above, which may have moved x.
  adapter.evaluateConstraints(x, c);
  const double tolerance = in.convergence.constraintsTolerance();
  bool allFeasible = true;
  for (int i = 0; i < m; ++i) {
    const bool feasible = adapter.isConstraintFeasible(c, i, tolerance);
    // No step can change a row without coefficients, so a violated one makes the problem
    // infeasible. A satisfied one keeps its absent sides and is skipped from here on.
    if (in.rowNorms[i] == 0) {
      if (!feasible) {
        logWarning(
            ws.logger, ws.loggerData,
            qv::toolbox::text::classicFormat("Constraint %1% of vanishing norm is inconsistent - problem infeasible") %
                i);
        return INFEASIBLE_PROBLEM;
      }
      continue;
    }
    allFeasible = allFeasible && feasible;
    double lo = lb[i], hi = ub[i];
    if (!lowerAbsent(lo)) {
      // A row that violates its side within the tolerance has the side moved out to the current
      // value, so x does not have to move for it. With a side of 1 and c = 0.9999999, the side
      // becomes 0.9999999.
      if (feasible) lo = std::min(c[i], lo);
      // Expresses the side in terms of the stored row times x: with lo = 6, b = 2 and norm 4 it
      // becomes 1.
      lo = (lo - in.b[i]) / in.rowNorms[i];
    }
    if (!upperAbsent(hi)) {
      if (feasible) hi = std::max(c[i], hi);
      hi = (hi - in.b[i]) / in.rowNorms[i];
    }
    // Crossed sides are merged at their midpoint, so the solver gets an interval that is not
    // empty.
    if (lo > hi) lo = hi = (lo + hi) / 2;
    ws.constraintsLower[i] = lo;
    ws.constraintsUpper[i] = hi;
  }
  if (in.external) {
    for (const ActiveConstraintRecord& record : *in.external) {
      if (record.kind != ACTIVE_CONSTRAINT_GENERIC) continue;
      const int i = record.index;
      if (i < 0 || i >= m || in.rowNorms[i] == 0) continue;
      // Pinned after scaling, so the saved ranges are in the same units as the sides they are
      // added back to.
      if (!fix(record.type.value(), i, ws.constraintsLower[i], ws.constraintsUpper[i], savedConstraints, nullptr))
        return INFEASIBLE_PROBLEM;
    }
    if (!savedConstraints.empty())
      logDebug(ws.logger, ws.loggerData,
               qv::toolbox::text::classicFormat("External active set fixed %1% constraints") % savedConstraints.size());
  }
  for (int i = 0; i < m; ++i) {
    if (in.rowNorms[i] == 0) continue;
    // From here on the row sides are relative to x, like the variable bounds.
    const double v = ws.constraintRows[size_t(i)].dot(x);
    if (lowerAbsent(ws.constraintsLower[i])) ws.constraintsLower[i] *= 10;
    if (upperAbsent(ws.constraintsUpper[i])) ws.constraintsUpper[i] *= 10;
    ws.constraintsLower[i] -= v;
    ws.constraintsUpper[i] -= v;
  }

  std::deque<double> plan;
  if (in.external) {
    // The pinned sides already say where to go, so a single solve without a trust limit is
    // planned.
    plan.push_back(kInfinity);
  } else {
    const double minimal = std::abs(in.options.getValue<double>(kPrefix + "minimal_trust", true));
    const double maximal = std::abs(in.options.getValue<double>(kPrefix + "maximal_trust", true));
    const auto [lo, hi] = estimateTrustRange(ws, in.rowNorms, minimal, maximal);
    if (logs(ws.logger, LoggingLevelEnum::Trace, ws.loggerData))
      logTrace(ws.logger, ws.loggerData, qv::toolbox::text::classicFormat("Estimated trust range: %1% %2%") % lo % hi);
    const int steps = in.options.getValue<int>(kPrefix + "trust_step", true);
    // An infeasible start first needs a step of unrestricted length. For a linear objective this
    // is the whole plan.
    if (!allFeasible || linear) plan.push_back(kInfinity);
    if (!linear) {
      // With lo = 1, hi = 11, five steps and a small minimal trust, the plan grows as 1, 3, 5, 7,
      // 9, 11 and ends with the unlimited trust. Taking at least the minimal trust keeps it
      // growing even when the range is narrow or reversed.
      const double step = std::max(minimal, (hi - lo) / steps);
      plan.push_back(std::min(lo, kLargestFiniteTrust));
      for (int index = 0; index < steps; ++index) plan.push_back(std::min(plan.back() + step, kLargestFiniteTrust));
      plan.push_back(kInfinity);
    }
  }

  bool frpMode = in.external != nullptr;
  OptimizerStatusEnum status = SUCCESS;
  bool done = false;
  while (!plan.empty() && !done) {
    const double trust = plan.front();
    plan.pop_front();
    const bool maximalStep = close(trust, kInfinity);
    // Runs once per trust value, except when a failure at unlimited trust leads to a second run in
    // FRP mode.
    for (;;) {
      const Eigen::VectorXd v = -r;
      status = in.lp.solve(frpMode, trust, v);
      Eigen::VectorXd d;
      double shift = 0;
      if (status == SUCCESS) {
        d = in.lp.step();
        shift = n > 0 ? d.cwiseAbs().maxCoeff() : 0.0;
        if (shift > kLargestFiniteTrust) status = NAN_INF_PROBLEM;
      }
      if (status != SUCCESS) {
        const std::string name = EnumWrapper<OptimizerStatusEnum>(status).toString();
        if (logs(ws.logger, LoggingLevelEnum::Trace, ws.loggerData)) {
          if (maximalStep)
            logTrace(
                ws.logger, ws.loggerData,
                qv::toolbox::text::classicFormat("InitialFeasibility: abnormal status %1% at maximal trust") % name);
          else
            logTrace(ws.logger, ws.loggerData,
                     qv::toolbox::text::classicFormat("InitialFeasibility: abnormal status %1% at trust %2%") % name %
                         trust);
        }
        if (linear || status == MAXIMAL_ITERATIONS_REACHED || status == INTERNAL_ERROR) {
          done = true;
        } else if (status == INFEASIBLE_PROBLEM) {
          // An infeasible program may just be too tightly limited, so the next trust in the plan
          // is tried unless this one was unlimited or the last.
          if (maximalStep || plan.empty()) done = true;
        } else if (!maximalStep) {
          // This return skips the restoring of saved ranges below. Finite trusts are planned only
          // without an external set, so there is nothing to restore.
          logWarning(ws.logger, ws.loggerData, "InitialFeasibility: NaN/Inf status at finite trust!");
          return status;
        } else if (frpMode) {
          done = true;
        } else {
          logTrace(ws.logger, ws.loggerData, "InitialFeasibility: rerun linear FRP mode");
          // The mode stays on for the rest of the call, so the next solved program also becomes
          // the last step.
          frpMode = true;
          continue;
        }
        break;
      }
      // Stop when the plan is used up, when the step no longer moves x, or in FRP mode.
      const bool lastStep = plan.empty() || shift <= kZero || frpMode;
      Eigen::VectorXd w = Eigen::VectorXd::Zero(n);
      if (!linear && in.products) in.products->times(w, d);
      double alpha = 1;
      // Takes the minimum of z·alpha + ½·q·alpha² along the step, limited to the full step. With z
      // = −2 and q = 8, alpha is 0.25; with q = 1 it is cut to 1. An infeasible start needs the
      // full step to reach feasibility, and the last step must be full so that x ends where the
      // reported active set holds.
      if (!linear && allFeasible && !frpMode && !lastStep) {
        const double z = in.lp.objectiveValue();
        const double q = d.dot(w);
        if (-z >= 0 && q > 0) alpha = std::min(1.0, -z / q);
      }
      if (logs(ws.logger, LoggingLevelEnum::Trace, ws.loggerData)) {
        if (maximalStep)
          logTrace(
              ws.logger, ws.loggerData,
              qv::toolbox::text::classicFormat("InitialFeasibility: MAXIMAL trust, shift %1%, line coordinate %2%") %
                  shift % alpha);
        else
          logTrace(ws.logger, ws.loggerData,
                   qv::toolbox::text::classicFormat("InitialFeasibility: trust %1%, shift %2%, line coordinate %3%") %
                       trust % shift % alpha);
      }
      // Read before the saved ranges are restored, since it takes them as input.
      activeSet = in.lp.activeSet(lastStep, savedConstraints, savedVariables);
      // The bounds, the row sides, x and r must all use the same alpha, or the next program would
      // describe a different point.
      ws.lowerBounds -= alpha * d;
      ws.upperBounds -= alpha * d;
      for (int i = 0; i < m; ++i) {
        if (in.rowNorms[i] == 0) continue;
        const double u = ws.constraintRows[size_t(i)].dot(d);
        ws.constraintsLower[i] -= alpha * u;
        ws.constraintsUpper[i] -= alpha * u;
      }
      x += alpha * d;
      r -= alpha * w;
      if (lastStep) {
        status = SUCCESS;
        done = true;
        // Brings the absent sides, scaled by ten earlier, back to the marker.
        ws.lowerBounds = ws.lowerBounds.cwiseMax(-kInfinity);
        ws.constraintsLower = ws.constraintsLower.cwiseMax(-kInfinity);
        ws.upperBounds = ws.upperBounds.cwiseMin(kInfinity);
        ws.constraintsUpper = ws.constraintsUpper.cwiseMin(kInfinity);
      } else {
        // The step from an infeasible start was taken in full and meets the relative sides, so
        // later steps may be shortened.
        allFeasible = true;
      }
      break;
    }
  }

  if (in.external) {
    // Waits until the loop is over, because the pinned sides must hold in the programs.
    restoreSaved(savedConstraints, ws.constraintsLower, ws.constraintsUpper);
    restoreSaved(savedVariables, ws.lowerBounds, ws.upperBounds);
  }

  // More than n active entries cannot be linearly independent in n variables, so the surplus is
  // removed.
  if (status == SUCCESS && static_cast<int>(ws.entries.size()) > n) {
    if (logs(ws.logger, LoggingLevelEnum::Trace, ws.loggerData))
      logTrace(ws.logger, ws.loggerData,
               qv::toolbox::text::classicFormat("Volume of selected active set %1% is too large, reducing to %2%") %
                   ws.entries.size() % n);
    Eigen::VectorXd duals = linsolve::denseOf(activeSet);
    std::vector<size_t> order(ws.entries.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // A copy, because remove changes ws.entries while order keeps positions in the original list.
    const std::vector<QPWorkingSet::Entry> entries = ws.entries;
    const auto magnitude = [&](size_t p) {
      const int g = ws.globalPosition(entries[p]);
      // An entry whose position lies beyond the vector counts as having multiplier 0.
      return g < duals.size() ? std::abs(duals[g]) : 0.0;
    };
    // Puts the entries to give up first: those not fixed on both sides, then the smaller
    // multiplier, then rows before box bounds. With n = 2, multipliers 0, 0.5 and 3 and one entry
    // fixed on both sides, 0 and 0.5 go and the other two stay.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      const bool bothA = entries[a].type == ACTIVE_CONSTRAINT_BOTH, bothB = entries[b].type == ACTIVE_CONSTRAINT_BOTH;
      if (bothA != bothB) return !bothA;
      if (magnitude(a) != magnitude(b)) return magnitude(a) < magnitude(b);
      return entries[a].kind != ActiveKindEnum::BOX && entries[b].kind == ActiveKindEnum::BOX;
    });
    for (const size_t p : order) {
      const QPWorkingSet::Entry& e = entries[p];
      // A failed removal ends the call with the working set partly reduced and activeSet not
      // rebuilt.
      if (!ws.remove(e.kind.value(), e.index, e.type.value(), false, false)) return INTERNAL_ERROR;
      const int g = ws.globalPosition(e);
      // Clearing the multiplier keeps activeSet in step with the reduced working set.
      if (g < duals.size()) duals[g] = 0;
      // The walk stops as soon as no more entries than variables remain.
      if (static_cast<int>(ws.entries.size()) <= n) break;
    }
    activeSet = linsolve::sparseOf(duals);
  }
  return status;
}

}  // namespace qx::opt

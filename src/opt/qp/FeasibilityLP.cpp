/*
 * One LP is built in the constructor from the working set's scaled rows, and afterwards only its
 * costs and bounds change, so repeated solves reuse the matrix. solve and fallingRay each write
 * costs and bounds, run Clp and leave the result inside the solver object. step, objectiveValue
 * and activeSet read whatever that last run left, so they belong after a successful solve and
 * before the next run. lpRow_ links the working set's constraint numbers to LP rows throughout.
 * Constraint bounds are read from the working set as they stand, so they must already be in the
 * units of the scaled rows.
 */
#include "opt/qp/FeasibilityLP.h"

#include "opt/descent/ClpStatus.h"
#include "opt/linsolve/SparseVectors.h"
#include "opt/lp/ClpGuard.h"
#include "opt/lp/QXOptCoinMessageHandler.h"
#include "opt/qp/WorkingSet.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <coin/CoinError.hpp>
#include <coin/CoinPackedVector.hpp>
#include <coin/OsiClpSolverInterface.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

namespace qx::opt {

namespace {

constexpr double kInfinity = 3.4028234663852886e38;
constexpr double kZero = 2.220446049250313e-12;
constexpr double kLargestNorm = 450359962737.0496;
constexpr double kLargestScale = 8388608.0;
constexpr double kDualThreshold = 1e-10;

// The tolerance grows with the smaller magnitude: near 1 it is about 4.4e-12, near 1000 about
// 2.2e-9.
bool close(double a, double b) { return std::abs(a - b) <= (std::min(std::abs(a), std::abs(b)) + 1) * kZero; }
bool lowerInfinite(double l) { return l < -kInfinity || close(l, -kInfinity); }
bool upperInfinite(double u) { return u > kInfinity || close(u, kInfinity); }
// Refuses NaN and true infinities as well as magnitudes beyond kInfinity; kInfinity itself still
// passes.
bool finite(double v) { return std::isfinite(v) && std::abs(v) <= kInfinity; }

}  // namespace

struct FeasibilityLP::Clp {
  // Declared before lp and therefore destroyed after it: the solver is handed a pointer to this
  // handler and must not outlive it.
  QXOptCoinMessageHandler handler;
  // A copy of the thread's pristine solver costs less than a new one.
  OsiClpSolverInterface lp;
  Clp(const LoggerDataPtr& data, int verbosity)
      : handler(LoggingFacilityEnum::QPsolver, data, verbosity), lp(pristineClpSolver()) {}
};

FeasibilityLP::FeasibilityLP(QPWorkingSet& workingSet, Eigen::VectorXd& rowNorms, int verbosity)
    : ws_(workingSet), clp_(std::make_unique<Clp>(workingSet.loggerData, verbosity)) {
  OsiClpSolverInterface& lp = clp_->lp;
  lp.setHintParam(OsiDoPresolveInInitial, true, OsiHintDo);
  lp.passInMessageHandler(&clp_->handler);
  const double inf = lp.getInfinity();
  const int n = ws_.n, m = ws_.m;
  if (static_cast<int>(ws_.constraintRows.size()) != m)
    throw Exception("Feasibility LP: rows do not match their count");
  rowNorms = Eigen::VectorXd::Zero(m);
  // The program is collected whole and handed over in one batch of columns and one of rows.
  ClpProgram program;
  // Columns 0 to n−1 are the step and column n is its norm t. All start free and without cost;
  // solve and fallingRay fill in the real values.
  for (int k = 0; k <= n; ++k) program.addColumn(-inf, inf, 0.0);
  // Skipped rows shift the numbering: if constraint 0 vanishes, constraint 1 becomes LP row 0.
  // Every access to a constraint's LP row has to go through this map.
  lpRow_.assign(size_t(m), -1);
  CoinPackedVector packed;
  for (int i = 0; i < m; ++i) {
    SparseVector& row = ws_.constraintRows[size_t(i)];
    double norm = 0;
    for (SparseVector::InnerIterator it(row); it; ++it) norm = std::max(norm, std::abs(it.value()));
    // Besides empty and tiny rows this drops one whose largest coefficient is infinite or above
    // kInfinity. Such a row stays unscaled, keeps rowNorms 0 and lpRow_ −1, and is not enforced by
    // the LP.
    if (!(std::isfinite(norm) && norm <= kInfinity && norm > kZero)) {
      logWarning(ws_.logger, ws_.loggerData,
                 qv::toolbox::text::classicFormat("Found vanishing norm %1% of constraint %2% - SKIPPED!") % norm % i);
      continue;
    }
    // The cap limits the divisor, so a row whose largest coefficient is 9e11 is divided by about
    // 4.5e11 and keeps a largest coefficient near 2.
    norm = std::min(std::max(norm, kZero), kLargestNorm);
    rowNorms[i] = norm;
    // row is a reference, so the working set itself is rescaled: (4, −2) becomes (1, −0.5) with
    // norm 4. Its bounds are not divided here.
    row /= norm;
    packed.clear();
    for (SparseVector::InnerIterator it(row); it; ++it) packed.insert(it.index(), it.value());
    program.addRow(packed, -inf, inf);
    lpRow_[size_t(i)] = program.rows() - 1;
  }
  // Each pair of rows gives |x_k| ≤ t. They have no entry in lpRow_, so later bound updates leave
  // them alone and activeSet does not report them.
  for (int k = 0; k < n; ++k) {
    for (const double sign : {1.0, -1.0}) {
      packed.clear();
      packed.insert(k, sign);
      program.addRow(packed, n, 1.0, 0.0, inf);
    }
  }
  program.loadInto(lp);
}

FeasibilityLP::~FeasibilityLP() = default;

OptimizerStatusEnum FeasibilityLP::solve(bool feasibilityMode, double trust, const Eigen::VectorXd& objective) {
  OsiClpSolverInterface& lp = clp_->lp;
  const int n = ws_.n;
  if (objective.size() != n) throw Exception("Feasibility LP: the objective does not match the dimension");
  const double inf = lp.getInfinity();
  const bool trustInfinite = trust > kInfinity || close(trust, kInfinity);
  const double largest = n > 0 ? objective.cwiseAbs().maxCoeff() : 0.0;
  // Costs are divided by the largest one, but by no less than 1 and no more than 8388608: (1000,
  // 10) becomes (1, 0.01), while (0.5, 0) stays as it is.
  const double scale = std::min(kLargestScale, std::max(1.0, largest));
  for (int k = 0; k < n; ++k) lp.setObjCoeff(k, feasibilityMode ? 0.0 : objective[k] / scale);
  lp.setObjCoeff(n, feasibilityMode ? 1.0 / scale : 0.0);
  const auto bounds = [&](double l, double u, auto setLower, auto setUpper) {
    // Crossed or nearly equal sides collapse to their midpoint, so 3 and 2 both become 2.5 and Clp
    // sees an equality. activeSet later recognises equalities by these coinciding sides.
    if (l > u || close(l, u)) l = u = (l + u) / 2;
    setLower(lowerInfinite(l) ? -inf : l);
    setUpper(upperInfinite(u) ? inf : u);
  };
  for (int k = 0; k < n; ++k)
    bounds(
        ws_.lowerBounds[k], ws_.upperBounds[k], [&](double v) { lp.setColLower(k, v); },
        [&](double v) { lp.setColUpper(k, v); });
  // Fixing t at trust turns the norm rows into the box |x_k| ≤ trust. In feasibility mode trust is
  // ignored and t is free, since t is then what gets minimised; with an infinite trust t is free
  // and costs nothing.
  if (!feasibilityMode && !trustInfinite) {
    lp.setColLower(n, trust);
    lp.setColUpper(n, trust);
  } else {
    lp.setColLower(n, -inf);
    lp.setColUpper(n, inf);
  }
  for (int i = 0; i < ws_.m; ++i) {
    const int j = lpRow_[size_t(i)];
    if (j < 0) continue;
    bounds(
        ws_.constraintsLower[i], ws_.constraintsUpper[i], [&](double v) { lp.setRowLower(j, v); },
        [&](double v) { lp.setRowUpper(j, v); });
  }
  // The errors of the LP solver end as a status (its own exceptions and the standard ones).
  try {
    guardedInitialSolve(lp);
    // Statuses are tested in order, with optimality first; each failure leaves a trace line,
    // whereas an exception returns INTERNAL_ERROR without one.
    const auto failed = [&](OptimizerStatusEnum status, const char* message) {
      logTrace(ws_.logger, ws_.loggerData, message);
      return status;
    };
    if (lp.isProvenOptimal()) return SUCCESS;
    if (lp.isAbandoned()) return failed(NAN_INF_PROBLEM, "CLP: got numerical difficulties");
    if (lp.isProvenPrimalInfeasible()) return failed(INFEASIBLE_PROBLEM, "CLP: Infeasible problem");
    if (lp.isProvenDualInfeasible()) return failed(NAN_INF_PROBLEM, "CLP: Unbounded problem");
    if (lp.isPrimalObjectiveLimitReached())
      return failed(MAXIMAL_ITERATIONS_REACHED, "CLP: given primal objective limit reached");
    if (lp.isDualObjectiveLimitReached())
      return failed(MAXIMAL_ITERATIONS_REACHED, "CLP: given dual objective limit reached");
    if (lp.isIterationLimitReached())
      return failed(MAXIMAL_ITERATIONS_REACHED, "CLP: maximal iterations limit reached");
    return failed(INTERNAL_ERROR, "CLP: unable to solve for some unspecified reason");
  } catch (const CoinError&) {
    return INTERNAL_ERROR;
  } catch (const std::exception&) {
    return INTERNAL_ERROR;
  }
}

// Overwrites the bounds, costs and solution of the last solve, so step and activeSet must be read
// before this call.
bool FeasibilityLP::fallingRay(const Eigen::VectorXd& objective, Eigen::VectorXd& ray) {
  OsiClpSolverInterface& lp = clp_->lp;
  const int n = ws_.n;
  if (objective.size() != n) throw Exception("Feasibility LP: the objective does not match the dimension");
  const double inf = lp.getInfinity();
  const double largest = n > 0 ? objective.cwiseAbs().maxCoeff() : 0.0;
  // A zero objective falls along no direction, and the division by largest below needs a positive
  // finite number.
  if (!(largest > 0) || !finite(largest)) return false;
  // The cone of the directions every bound allows: a finite side holds the step at 0.
  const auto cone = [&](double l, double u, auto setLower, auto setUpper) {
    setLower(lowerInfinite(l) ? -inf : 0.0);
    setUpper(upperInfinite(u) ? inf : 0.0);
  };
  for (int k = 0; k < n; ++k) {
    lp.setObjCoeff(k, objective[k] / largest);
    cone(
        ws_.lowerBounds[k], ws_.upperBounds[k], [&](double v) { lp.setColLower(k, v); },
        [&](double v) { lp.setColUpper(k, v); });
  }
  // With t fixed at 1 the step stays within ±1. Without that limit any falling direction could be
  // stretched without end and the LP would be unbounded.
  lp.setObjCoeff(n, 0.0);
  lp.setColLower(n, 1.0);
  lp.setColUpper(n, 1.0);
  for (int i = 0; i < ws_.m; ++i) {
    const int j = lpRow_[size_t(i)];
    if (j < 0) continue;
    cone(
        ws_.constraintsLower[i], ws_.constraintsUpper[i], [&](double v) { lp.setRowLower(j, v); },
        [&](double v) { lp.setRowUpper(j, v); });
  }
  try {
    guardedInitialSolve(lp);
    // The zero step satisfies the cone, so the optimum is at most 0; a value of 0 means that no
    // allowed direction falls.
    if (!lp.isProvenOptimal() || !(lp.getObjValue() < 0)) return false;
  } catch (const CoinError&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
  ray = step();
  // Checked again with the unscaled objective, because step returns the clipped solution. ray has
  // been overwritten even when this returns false.
  return ray.allFinite() && objective.dot(ray) < 0;
}

Eigen::VectorXd FeasibilityLP::step() const {
  const double* x = clp_->lp.getStrictColSolution();
  Eigen::VectorXd s(ws_.n);
  // Leaves out column n, the norm. Without a solution array the step is zero.
  for (int k = 0; k < ws_.n; ++k) s[k] = x ? x[k] : 0.0;
  return s;
}

// The value is in scaled costs: with objective (1000, 0) and x0 = −1 it is −1, not −1000.
double FeasibilityLP::objectiveValue() const { return clp_->lp.getObjValue(); }

SparseVector FeasibilityLP::activeSet(bool lastStep, const std::map<int, double>& fixedConstraints,
                                      const std::map<int, double>& fixedVariables) {
  OsiClpSolverInterface& lp = clp_->lp;
  const int n = ws_.n, m = ws_.m;
  const double* x = lp.getStrictColSolution();
  const double* price = lp.getRowPrice();
  const double* activity = lp.getRowActivity();
  const double* rowLower = lp.getRowLower();
  const double* rowUpper = lp.getRowUpper();
  const double* colLower = lp.getColLower();
  const double* colUpper = lp.getColUpper();
  const double* reduced = lp.getReducedCost();
  // Without lastStep the working set is left untouched and only the duals are computed.
  if (lastStep) ws_.clear();
  // Rows occupy positions 0 to m−1 and variable k sits at m + k; vanishing rows keep 0.
  Eigen::VectorXd duals = Eigen::VectorXd::Zero(m + n);
  // One row or bound: (lower u, upper v, activity w, dual p) at global position g.
  const auto take = [&](ActiveKindEnum kind, int index, int g, double u, double v, double w, double p,
                        const std::map<int, double>& fixed) {
    // An equality enters whatever its dual, even 0, and that dual is stored with the sign Clp
    // gives it.
    if (finite(u) && finite(v) && close(u, v)) {
      if (lastStep) {
        ActiveConstraintTypeEnum type = ACTIVE_CONSTRAINT_BOTH;
        const auto saved = fixed.find(index);
        if (saved != fixed.end()) type = saved->second > 0 ? ACTIVE_CONSTRAINT_LOWER : ACTIVE_CONSTRAINT_UPPER;
        if (!ws_.add(kind, index, type, false, false)) return false;
      }
      duals[g] = p;
      return true;
    }
    // An inequality counts only when it has a noticeable dual and its activity lies on a finite
    // side; a row merely touched with dual 0 is left out.
    if (std::abs(p) > kDualThreshold && finite(w) && ((finite(u) && close(u, w)) || (finite(v) && close(v, w)))) {
      // The nearer side wins. A missing side is infinitely or hugely far away, so a row with only
      // a lower bound comes out as lower.
      const bool atLower = std::abs(w - v) > std::abs(w - u);
      if (lastStep && !ws_.add(kind, index, atLower ? ACTIVE_CONSTRAINT_LOWER : ACTIVE_CONSTRAINT_UPPER, false, false))
        return false;
      // Clp prices a lower side ≥ 0 and an upper side ≤ 0 when minimising; flipping the lower one
      // gives both the same sign.
      duals[g] = atLower ? -p : p;
    }
    return true;
  };
  for (int i = 0; i < m; ++i) {
    const int j = lpRow_[size_t(i)];
    if (j < 0) continue;
    // A refused entry ends the collection at once. Entries added before it stay in the working
    // set, so an empty result with lastStep also means a partly built set.
    if (!take(ActiveKindEnum::LINEAR, i, i, rowLower[j], rowUpper[j], activity[j], price[j], fixedConstraints))
      return SparseVector(m + n);
  }
  for (int k = 0; k < n; ++k)
    if (!take(ActiveKindEnum::BOX, k, m + k, colLower[k], colUpper[k], x[k], reduced[k], fixedVariables))
      return SparseVector(m + n);
  return linsolve::sparseOf(duals);
}

}  // namespace qx::opt

// The linear descent problem of the descent-direction engine: the step boxes and
// constraint limits, the feasible-direction linear program with its descent reduction, and
// the trust relaxation of an infeasible one.

#include "opt/adapter/AdapterTypes.h"
#include "opt/common/OptException.h"
#include "opt/descent/ClpStatus.h"
#include "opt/descent/DescentDirection.h"
#include "opt/lp/ClpGuard.h"
#include "opt/lp/QXOptCoinMessageHandler.h"
#include "opt/nlp/DescentDirectionNLPAdapter.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <coin/CoinError.hpp>
#include <coin/CoinPackedMatrix.hpp>
#include <coin/CoinPackedVector.hpp>
#include <coin/OsiClpSolverInterface.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>

namespace qx::opt {

namespace {

// Stands in for an unlimited step box when bounds are not imposed, and clamps infinite row limits
// to finite values in the binding test of the reduction.
constexpr double kFltMax = 3.4028234663852886e38;
// Added to a row's norm before dividing by it, so that a zero constraint gradient gives a large
// finite quotient rather than a division by zero.
constexpr double kEpsilon23 = 1.1920928955078125e-07;

// Largest absolute stored entry of a row. A row without stored entries and a row index outside the
// matrix both give 0, which the callers treat as a vanishing gradient.
double rowMaxNorm(const GradientMatrix& m, Eigen::Index row) {
  double largest = 0.0;
  if (row < 0 || row >= m.rows()) return 0.0;
  for (GradientMatrix::InnerIterator it(m, row); it; ++it) largest = std::max(largest, std::fabs(it.value()));
  return largest;
}

// The stored entries of a row of the matrix, none for a row outside it.
StoredRow packedRow(const GradientMatrix& m, Eigen::Index row) {
  if (row < 0 || row >= m.rows()) return {0, nullptr, nullptr};
  return storedRow(m, row);
}

// The four texts " ZERO_LIMITS", " REGULARIZED", " BOXED", " ACTIVE_ONLY" (empty when clear).
boost::format& withFlags(boost::format& f, const DescentDirection::ThreadData& td) {
  // The format must hold exactly four placeholders, since boost::format by default throws when it
  // gets too many arguments or is printed with too few. The reference returned is the caller's own
  // object, hence the named locals at the call sites.
  return f % (td.zeroLimits ? " ZERO_LIMITS" : "") % (td.regularized ? " REGULARIZED" : "") %
         (td.boxed ? " BOXED" : "") % (td.activeOnly ? " ACTIVE_ONLY" : "");
}

// Compares representations, not values: 0.0 and -0.0 count as different, while a NaN equals an
// identical NaN. A mismatch merely costs a fresh solve, so strictness is the cheap side to err on.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameVector(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
  if (a.size() != b.size()) return false;
  for (Eigen::Index j = 0; j < a.size(); ++j)
    if (!sameBits(a[j], b[j])) return false;
  return true;
}

// The same shape and the same stored entries, in the same places.
bool sameMatrix(const GradientMatrix& a, const GradientMatrix& b) {
  // Shape and entry count settle most differences before any entry is read.
  if (a.rows() != b.rows() || a.cols() != b.cols() || a.nonZeros() != b.nonZeros()) return false;
  for (Eigen::Index r = 0; r < a.outerSize(); ++r) {
    GradientMatrix::InnerIterator p(a, r), q(b, r);
    for (; p && q; ++p, ++q)
      if (p.col() != q.col() || !sameBits(p.value(), q.value())) return false;
    // Equal totals do not mean equal rows: rows holding 2 and 1 entries and rows holding 1 and 2
    // both total 3. An iterator left over here means that one row is longer than the other.
    if (p || q) return false;
  }
  return true;
}

}  // namespace

// What the linear descent problem and its reduction are made of, and their answer. The box
// flag is not a part: it reaches the problem (and the quadratic reduction) only through the
// step boxes, which are.
struct DescentDirection::LinearDescentRecord {
  // Held weakly, so a remembered answer does not keep the adapter alive. An expired adapter
  // matches nothing, so a new adapter that happens to get the same address is not mistaken for the
  // old one.
  std::weak_ptr<AdapterInterface> adapter;
  Eigen::VectorXd point;
  // Copies, not references: the record outlives the call whose matrices it was built from.
  GradientMatrix objectiveGradients, constraintGradients;
  ActiveList activeConstraints, activeBounds;
  Eigen::VectorXd boxLower, boxUpper, lowerLimits, upperLimits;
  bool zeroLimits = false, regularized = false, activeOnly = false, gate = false;
  double trust = 0.0, zeroTolerance = 0.0, feasibilityTolerance = 0.0;
  // The answer.
  Eigen::VectorXd direction;
  // Value of the extra column t of the linear program, the bound on the objective slopes; negative
  // means that the live objectives all descend along the direction.
  double magnitude = 0.0;
  std::vector<int> liveObjectives, liveConstraints;
  std::shared_ptr<const Eigen::MatrixXd> basis;

  // True when both records pose the same problem to the same living adapter. The answer members
  // take no part, since the new record has none yet. Flags and scalars come first and the matrices
  // last, so that a changed problem is usually recognised before the expensive comparisons.
  // Anything new that influences the linear program must be added here and filled in
  // solveLinearDescent, or stale answers would be reused.
  bool sameProblem(const LinearDescentRecord& o) const {
    const auto mine = adapter.lock();
    return mine && mine == o.adapter.lock() && zeroLimits == o.zeroLimits && regularized == o.regularized &&
           activeOnly == o.activeOnly && gate == o.gate && sameBits(trust, o.trust) &&
           sameBits(zeroTolerance, o.zeroTolerance) && sameBits(feasibilityTolerance, o.feasibilityTolerance) &&
           sameVector(point, o.point) && sameVector(boxLower, o.boxLower) && sameVector(boxUpper, o.boxUpper) &&
           sameVector(lowerLimits, o.lowerLimits) && sameVector(upperLimits, o.upperLimits) &&
           activeConstraints == o.activeConstraints && activeBounds == o.activeBounds &&
           sameMatrix(objectiveGradients, o.objectiveGradients) &&
           sameMatrix(constraintGradients, o.constraintGradients);
  }
};

// Turns the bounds of the current point into limits on a step d: boxes on its components and
// limits on the first-order change of each constraint. The four vectors are outputs and are
// overwritten. The value returned is the largest trust window that the trust relaxation may widen
// to, derived from the limits and the row norms.
double DescentDirection::imposeBoxesAndLimits(AdapterInterface& adapter, const LoggerDataPtr& loggerData,
                                              const GradientMatrix& constraintGradients,
                                              const ActiveList& limitedConstraints, const ActiveList& imposedBounds,
                                              bool boxed, Eigen::VectorXd& lowerBoxes, Eigen::VectorXd& upperBoxes,
                                              Eigen::VectorXd& lowerLimits, Eigen::VectorXd& upperLimits) {
  const int q = adapter.constraintsNumber();
  const Eigen::VectorXd x = *adapter.currentPoint();
  const Eigen::Index n = x.size();
  // Distance from the point to its bounds: with x = 3 and bounds 1 and 10 the step component may
  // range from -2 to 7.
  lowerBoxes = *adapter.lowerBounds() - x;
  upperBoxes = *adapter.upperBounds() - x;
  if (!boxed) {
    // Without boxes the distances are discarded, and just the imposed active bounds restrict the
    // step: a component at its upper bound may not grow, one at its lower bound may not shrink,
    // and one active on both sides stays put.
    lowerBoxes.setConstant(-kFltMax);
    upperBoxes.setConstant(kFltMax);
    for (const auto& bound : imposedBounds) {
      if (bound.first < 0 || bound.first >= n) continue;
      if (bound.second.value() != ACTIVE_CONSTRAINT_LOWER) upperBoxes[bound.first] = 0.0;
      if (bound.second.value() != ACTIVE_CONSTRAINT_UPPER) lowerBoxes[bound.first] = 0.0;
    }
  }
  lowerLimits.resize(0);
  upperLimits.resize(0);
  // Starts at 1, so the limits below can raise the window but not lower it under the unit trust of
  // the first attempt.
  double window = 1.0;
  if (q >= 1) {
    lowerLimits = *adapter.constraintsLowerBounds();
    upperLimits = *adapter.constraintsUpperBounds();
    const Eigen::VectorXd v = *adapter.constraintsValues();
    for (int k = 0; k < q; ++k) {
      const double h = adapter.constraintRegulator(k);
      // Infinite limits are left untouched, because the code that builds the rows tests for
      // infinity again and replaces them by the solver's own infinity. Finite ones pass through
      // the tightening helper and then become relative to the present constraint value.
      if (!chain::isMinusInfinity(lowerLimits[k])) lowerLimits[k] = tightenLowerLimit(lowerLimits[k], h) - v[k];
      if (!chain::isPlusInfinity(upperLimits[k])) upperLimits[k] = tightenUpperLimit(upperLimits[k], h) - v[k];
      // Tightening can push the limits past each other; they then collapse to their midpoint, e.g.
      // 0.3 and 0.1 both become 0.2, so the row is an equality instead of an empty range.
      if (lowerLimits[k] > upperLimits[k]) lowerLimits[k] = upperLimits[k] = (lowerLimits[k] + upperLimits[k]) / 2.0;
      // A step whose absolute components sum to w changes constraint k by at most w times the
      // largest gradient entry. The quotient is therefore the smallest such sum that can reach the
      // nearer limit: limits -4 and 10 with a largest entry of 2 ask for about 2. The window keeps
      // the greatest need over the constraints.
      window = std::max(window, std::min(std::fabs(lowerLimits[k]), std::fabs(upperLimits[k])) /
                                    (rowMaxNorm(constraintGradients, k) + kEpsilon23));
    }
    // Zeroing comes after the window loop, so the window still reflects the real distances. An
    // active upper side allows no increase, an active lower side no decrease, and a record for
    // both sides pins the linearised constraint.
    for (const auto& record : limitedConstraints) {
      if (record.first < 0 || record.first >= q) continue;
      if (record.second.value() != ACTIVE_CONSTRAINT_LOWER) upperLimits[record.first] = 0.0;
      if (record.second.value() != ACTIVE_CONSTRAINT_UPPER) lowerLimits[record.first] = 0.0;
    }
  } else {
    window = 1.0;
  }
  if (traceEnabled_ && fullDebug_) {
    qv::toolbox::text::ClassicStringStream text;
    text << "FULL_DEBUG: imposed LOWER boxes: ";
    printVectorSummary(text, lowerBoxes, true);
    text << "FULL_DEBUG: imposed UPPER boxes: ";
    printVectorSummary(text, upperBoxes, false);
    if (q > 0) {
      text << "\nFULL_DEBUG: imposed LOWER limits: ";
      printVectorSummary(text, lowerLimits, true);
      text << "FULL_DEBUG: imposed UPPER limits: ";
      printVectorSummary(text, upperLimits, false);
    }
    logger_->write(LoggingLevelEnum::Trace, text.str());
  }
  // The cap grows with the square root of the dimension, so one tiny gradient cannot blow the
  // window up: with 4 variables it is at most twice maximalTrustFactor_.
  return std::min(window, std::sqrt(static_cast<double>(adapter.dimension())) * maximalTrustFactor_);
}

// Looks for the smallest w between 1 and the given window for which some step with components
// within w/n meets the constraint limits. Objective gradients play no part, so the caller has to
// work out the slope itself. On entry window is the cap; on success it becomes the w found and
// direction the step. Every other return leaves both as they were.
EnumWrapper<OptimizerStatusEnum> DescentDirection::solveTrustRelaxation(
    AdapterInterface& adapter, const LoggerDataPtr& loggerData, const GradientMatrix& constraintGradients,
    const ActiveList& limitedConstraints, const ActiveList& imposedBounds, bool boxed, bool activeOnly, double& window,
    Eigen::VectorXd& direction) {
  // The problem that failed already used a trust of 1, so a cap of 1 or less leaves nothing to
  // widen.
  if (window <= 1.0) {
    logDebug(logger_, loggerData, "TRUST relaxation: primal infeasibility had been proven [trust window vanishes]");
    return OptimizerStatusEnum::INFEASIBLE_PROBLEM;
  }
  try {
    const int n = adapter.dimension();
    const int q = adapter.constraintsNumber();
    std::vector<int> candidates;
    // With activeOnly the rows come from the records, so the caller has to pass the active list
    // even when it does not ask for zero limits.
    if (activeOnly) {
      for (const auto& record : limitedConstraints) candidates.push_back(record.first);
    } else {
      for (int k = 0; k < q; ++k) candidates.push_back(k);
    }
    Eigen::VectorXd lowerBoxes, upperBoxes, lowerLimits, upperLimits;
    // The returned window is dropped on purpose: the cap to honour is the one handed in by the
    // caller.
    imposeBoxesAndLimits(adapter, loggerData, constraintGradients, limitedConstraints, imposedBounds, boxed, lowerBoxes,
                         upperBoxes, lowerLimits, upperLimits);
    OsiClpSolverInterface solver(pristineClpSolverWithoutPresolve());
    // The solver refers to this handler without owning it, so the handler has to live for as long
    // as the solver is being run.
    QXOptCoinMessageHandler handler(logger_, loggerData, 0);
    solver.passInMessageHandler(&handler);
    const double inf = solver.getInfinity();
    ClpProgram program;
    // Columns 0 to n-1 are the step components at no cost. Column n is w with cost 1, so
    // minimising the cost minimises the widening.
    for (int j = 0; j < n; ++j) program.addColumn(lowerBoxes[j], upperBoxes[j], 0.0);
    program.addColumn(1.0, window, 1.0);
    for (int k : candidates) {
      const double lower = chain::isMinusInfinity(lowerLimits[k]) ? -inf : lowerLimits[k];
      const double upper = chain::isPlusInfinity(upperLimits[k]) ? inf : upperLimits[k];
      program.addRow(packedRow(constraintGradients, k), lower, upper);
    }
    const double dn = static_cast<double>(n);
    // Two rows per component, d_j - w/n <= 0 and d_j + w/n >= 0, together say |d_j| <= w/n. With n
    // = 4 and w = 2 a component may reach 0.5. They are rows rather than column bounds because w
    // is itself unknown.
    for (int j = 0; j < n; ++j) {
      CoinPackedVector unit;
      unit.insert(j, 1.0);
      program.addRow(unit, n, -1.0 / dn, -inf, 0.0);
      program.addRow(unit, n, 1.0 / dn, 0.0, inf);
    }
    program.loadInto(solver);
    guardedInitialSolve(solver);
    // A severe solver message disqualifies even a result reported as optimal.
    if (provenOptimal(solver) && !handler.severe()) {
      const double* solution = solver.getColSolution();
      direction = Eigen::Map<const Eigen::VectorXd>(solution, n);
      window = solution[n];
      return OptimizerStatusEnum::SUCCESS;
    }
    // Numerical breakdown is tested before the proofs of infeasibility, so it gets its own status.
    if (solver.isAbandoned()) {
      logWarning(logger_, loggerData, "Abandoned: got numerical difficulties");
      return OptimizerStatusEnum::NAN_INF_PROBLEM;
    }
    if (solver.isProvenPrimalInfeasible()) {
      logDebug(logger_, loggerData, "TRUST relaxation: primal infeasibility had been proven");
      return OptimizerStatusEnum::INFEASIBLE_PROBLEM;
    }
    logWarning(logger_, loggerData, abandonedText(solver));
    if (solver.isProvenDualInfeasible()) return OptimizerStatusEnum::INVALID_PROBLEM;
    if (solver.isPrimalObjectiveLimitReached() || solver.isDualObjectiveLimitReached() ||
        solver.isIterationLimitReached()) {
      return OptimizerStatusEnum::MAXIMAL_ITERATIONS_REACHED;
    }
    return OptimizerStatusEnum::INTERNAL_ERROR;
  } catch (const CoinError&) {
    return OptimizerStatusEnum::INTERNAL_ERROR;
  }
}

// Minimises t over a step d and a free variable t, subject to g_i·d <= t for the objective
// gradients, the constraint limits and a trust box. A negative t is a common descent. An
// infeasible program goes to the relaxations if they are allowed; a solved one may be reduced by
// freezing rows when t vanishes, and shortened when the caller forces the reduction. The results
// are left in td, which also carries the flags and the last solved problem between calls.
DescentDirection::DescentStatus DescentDirection::solveLinearDescent(
    const std::shared_ptr<MOPAdapterInterface>& mop, const std::shared_ptr<NLPAdapterInterface>& nlp,
    const std::shared_ptr<AdapterInterface>& adapterPtr, const LoggerDataPtr& loggerData,
    const GradientMatrix& objectiveGradients, const GradientMatrix& constraintGradients, double feasibilityTolerance,
    bool relaxationsAllowed, double zeroTolerance, ThreadData& td, bool reductionForced) {
  AdapterInterface& adapter = *adapterPtr;
  try {
    // Set-up.
    const Squash::DataPtr data = td.squash ? td.squash->data() : nullptr;
    // An empty list that the references below may bind to, so it must stay alive through the whole
    // call.
    const ActiveList noRecords;
    const ActiveList& activeConstraints = data ? data->activeConstraints : noRecords;
    const ActiveList& activeBounds = data ? data->activeBounds : noRecords;
    const int u = static_cast<int>(objectiveGradients.rows());
    const int n = static_cast<int>(objectiveGradients.cols());
    const int q = adapter.constraintsNumber();
    std::vector<int> candidates;
    // The order of the candidates matters: signs is indexed by the position in this list, and
    // under activeOnly that is the position in the active list.
    if (td.activeOnly) {
      for (const auto& record : activeConstraints) candidates.push_back(record.first);
    } else {
      for (int k = 0; k < q; ++k) candidates.push_back(k);
    }
    // The adapter chain keeps no mark of stale constraint gradients: the reduction passes
    // run when the caller forces them.
    const bool gate = reductionForced;
    // A negative trust means that none was prescribed. The unit default serves here, but td.trust
    // itself stays negative and later permits the trust relaxation.
    const double trust = td.trust < 0.0 ? 1.0 : td.trust;
    // Ordered sets, so the live lists copied out of them are ascending.
    std::set<int> liveObjectives;
    for (int i = 0; i < u; ++i) liveObjectives.insert(i);
    std::set<int> liveConstraints(candidates.begin(), candidates.end());
    std::vector<int> signs(td.activeOnly ? candidates.size() : static_cast<size_t>(q), 0);
    // Picks the constraints whose rows get a t term. Linear ones need no margin against curvature,
    // and a constraint active on both sides has no inner side to be pushed towards.
    if (td.regularized && q > 0) {
      const ConstLinearityTypesPtr linearity = adapter.constraintsLinearity();
      for (size_t p = 0; p < activeConstraints.size(); ++p) {
        const auto& record = activeConstraints[p];
        if (record.first < 0 || record.first >= q) continue;
        if ((*linearity)[size_t(record.first)].value() == ExternalUserProblemEnums::LINEAR) continue;
        if (record.second.value() == ACTIVE_CONSTRAINT_BOTH) continue;
        const size_t position = td.activeOnly ? p : static_cast<size_t>(record.first);
        // For a lower side the row is c·d + t >= lower, for an upper side c·d - t <= upper. With t
        // = -0.1 and a limit of 0 the first asks c·d >= 0.1 and the second c·d <= -0.1, so a
        // better descent also has to move further inside the constraint.
        signs[position] = record.second.value() == ACTIVE_CONSTRAINT_LOWER ? 1 : -1;
      }
    }
    Eigen::VectorXd lowerBoxes, upperBoxes, lowerLimits, upperLimits;
    // The two lists are exclusive to their flags: active constraints count just under zeroLimits,
    // active bounds just when the full boxes are not imposed.
    double window = imposeBoxesAndLimits(
        adapter, loggerData, constraintGradients, td.zeroLimits ? activeConstraints : noRecords,
        td.boxed ? noRecords : activeBounds, td.boxed, lowerBoxes, upperBoxes, lowerLimits, upperLimits);
    if (window == 0.0) window = -1.0;
    const double dn = static_cast<double>(n);
    Eigen::VectorXd boxLower(n), boxUpper(n);
    for (int j = 0; j < n; ++j) {
      // Components within trust/n keep the sum of their absolute values within the trust. With
      // trust 1 and n = 4 the box is -0.25 to 0.25, and a bound 0.1 above the point cuts its upper
      // end to 0.1.
      boxLower[j] = std::max(-trust / dn, lowerBoxes[j]);
      boxUpper[j] = std::min(trust / dn, upperBoxes[j]);
    }
    if (traceEnabled_ && fullDebug_)
      logTrace(logger_, loggerData,
               qv::toolbox::text::classicFormat("FULL_DEBUG: trust box bounds %1%") % (trust / dn));
    // The same problem as the last one solved in this thread has the same answer.
    auto record = std::make_shared<LinearDescentRecord>();
    // The record is filled with the final boxes and limits rather than with what they were derived
    // from, so a changed bound that does not alter them still counts as the same problem.
    record->adapter = adapterPtr;
    record->point = *adapter.currentPoint();
    record->objectiveGradients = objectiveGradients;
    record->constraintGradients = constraintGradients;
    record->activeConstraints = activeConstraints;
    record->activeBounds = activeBounds;
    record->boxLower = boxLower;
    record->boxUpper = boxUpper;
    record->lowerLimits = lowerLimits;
    record->upperLimits = upperLimits;
    record->zeroLimits = td.zeroLimits;
    record->regularized = td.regularized;
    record->activeOnly = td.activeOnly;
    record->gate = gate;
    record->trust = trust;
    record->zeroTolerance = zeroTolerance;
    record->feasibilityTolerance = feasibilityTolerance;
    // Just a run that reaches the end of this function stores a record, so infeasible, relaxed,
    // failed and terminated outcomes are worked out anew. Reuse also skips the building of the
    // solver.
    if (td.lastLinear && td.lastLinear->sameProblem(*record)) {
      const LinearDescentRecord& last = *td.lastLinear;
      td.direction = last.direction;
      td.magnitude = last.magnitude;
      td.liveObjectives = last.liveObjectives;
      td.liveConstraints = last.liveConstraints;
      td.basis = last.basis;
      logDebug(logger_, loggerData, "Linear descent problem unchanged, its solution reused");
      return SUCCESS;
    }
    OsiClpSolverInterface solver(pristineClpSolverWithoutPresolve());
    QXOptCoinMessageHandler handler(logger_, loggerData, 0);
    solver.passInMessageHandler(&handler);
    const double inf = solver.getInfinity();
    ClpProgram program;
    for (int j = 0; j < n; ++j) program.addColumn(boxLower[j], boxUpper[j], 0.0);
    // Column n is t, free in sign and the sole column with a cost, so the solver pushes it down
    // until an objective row stops it.
    program.addColumn(-inf, inf, 1.0);
    // Objective rows, then constraint rows; the constraint index of each row.
    std::vector<int> objectiveRows;
    for (int i = 0; i < u; ++i) {
      // A vanishing gradient would give the row -t <= 0 and hold t at zero for all the other
      // objectives, so it is left out and the objective is no longer live.
      if (rowMaxNorm(objectiveGradients, i) <= zeroTolerance) {
        liveObjectives.erase(i);
        continue;
      }
      if (traceEnabled_ && fullDebug_) {
        qv::toolbox::text::ClassicStringStream text;
        text << "FULL_DEBUG:   grad " << i << "-th : ";
        Eigen::VectorXd row = Eigen::VectorXd(objectiveGradients.row(i).transpose());
        printVectorSummary(text, row, false);
        logger_->trace(text.str(), loggerData);
      }
      // States g_i·d - t <= 0. Slopes of -0.3 and -0.1 allow t = -0.1 at best, so t follows the
      // worst objective.
      program.addRow(packedRow(objectiveGradients, i), n, -1.0, -inf, 0.0);
      // Position in this list equals the solver row, which differs from the objective index once a
      // zero gradient has been skipped.
      objectiveRows.push_back(i);
    }
    if (liveObjectives.empty()) {
      // With no gradient left a feasible point needs no step at all. An infeasible one still needs
      // a step towards the limits.
      if (adapter.isCurrentFeasible(feasibilityTolerance)) {
        logTrace(logger_, loggerData, "All gradients are zero, nothing to do");
        td.direction = Eigen::VectorXd::Zero(n);
        td.magnitude = 0.0;
        td.liveObjectives.clear();
        td.basis.reset();
        return SUCCESS;
      }
      // Without objective rows nothing would hold t from below and the program could be unbounded;
      // with this bound it becomes a plain search for a step that meets the limits.
      program.setColumnLower(n, 0.0);
    }
    std::vector<int> constraintRows;
    for (size_t h = 0; h < candidates.size(); ++h) {
      const int k = candidates[h];
      // No step changes such a constraint to first order, so its row could only make the program
      // infeasible or say nothing. An index outside the matrix has norm 0 and also ends here,
      // before its limits are read.
      if (rowMaxNorm(constraintGradients, k) <= minimalCgradNorm_) {
        liveConstraints.erase(k);
        if (traceEnabled_ && fullDebug_)
          logTrace(logger_, loggerData, qv::toolbox::text::classicFormat("FULL_DEBUG:  cgrad %1%-th : vanishes") % k);
        continue;
      }
      const StoredRow row = packedRow(constraintGradients, k);
      const bool term = td.regularized && signs[h] != 0;
      if (traceEnabled_ && fullDebug_) {
        qv::toolbox::text::ClassicStringStream text;
        text << "FULL_DEBUG:  cgrad " << h << "-th : ";
        printVectorSummary(text, Eigen::VectorXd(constraintGradients.row(k).transpose()), false);
        if (term) text << "  [R]";
        logger_->trace(text.str(), loggerData);
      }
      const double lower = chain::isMinusInfinity(lowerLimits[k]) ? -inf : lowerLimits[k];
      const double upper = chain::isPlusInfinity(upperLimits[k]) ? inf : upperLimits[k];
      if (term) {
        // The sign puts t into the row of a regularized constraint; the reduction below recognises
        // these rows by that nonzero coefficient in column n.
        program.addRow(row, n, static_cast<double>(signs[h]), lower, upper);
      } else {
        program.addRow(row, lower, upper);
      }
      // Entry p of this list belongs to solver row objectiveRows.size() + p, a mapping that the
      // reduction relies on.
      constraintRows.push_back(k);
    }
    program.loadInto(solver);

    // The first solve stands outside the loop, because an infeasible result here leads to the
    // relaxations, whereas inside the loop a solve without an optimum is a failure.
    guardedInitialSolve(solver);
    if (!handler.severe() && solver.isProvenPrimalInfeasible()) {
      // The relaxation dispatch.
      if (!relaxationsAllowed) {
        boost::format f = qv::toolbox::text::classicFormat(
            "Initial LINEAR%1%%2%%3%%4% problem is infeasible, relaxations had been forbidden");
        logDebug(logger_, loggerData, withFlags(f, td));
        // The direction, the magnitude and the live lists in td are still those from before the
        // call.
        return INFEASIBLE;
      }
      // A trust prescribed by the caller must not be widened, so this relaxation is tried just for
      // an unset one. If it fails, control falls through to the linear relaxation with window
      // unchanged.
      if (allowTrustRelaxation_ && td.trust < 0.0) {
        boost::format f = qv::toolbox::text::classicFormat(
            "Initial LINEAR%1%%2%%3%%4% problem is infeasible, trying TRUST relaxation");
        logDebug(logger_, loggerData, withFlags(f, td));
        Eigen::VectorXd step;
        const auto status = solveTrustRelaxation(
            adapter, loggerData, constraintGradients, td.zeroLimits || td.activeOnly ? activeConstraints : noRecords,
            td.boxed ? noRecords : activeBounds, td.boxed, td.activeOnly, window, step);
        if (status.value() == OptimizerStatusEnum::SUCCESS) {
          boost::format g =
              qv::toolbox::text::classicFormat("Finished %1%%2%%3%%4% primal descent at TRUST relaxation phase");
          logTrace(logger_, loggerData, withFlags(g, td));
          td.direction = step;
          // The relaxation minimised the widening and not t, so the slope is computed afterwards
          // from the step and the original gradients.
          td.magnitude =
              worstSlope(objectiveGradients, step, std::vector<int>(liveObjectives.begin(), liveObjectives.end()));
          td.liveObjectives.assign(liveObjectives.begin(), liveObjectives.end());
          td.liveConstraints.assign(liveConstraints.begin(), liveConstraints.end());
          td.basis.reset();
          return RELAXATION;
        }
      }
      boost::format f = qv::toolbox::text::classicFormat(
          "Initial LINEAR%1%%2%%3%%4% problem is infeasible, trying LINEAR relaxation");
      logDebug(logger_, loggerData, withFlags(f, td));
      td.liveObjectives.assign(liveObjectives.begin(), liveObjectives.end());
      td.liveConstraints.assign(liveConstraints.begin(), liveConstraints.end());
      td.basis.reset();
      // Works on a copy, so the direction in td changes only once the relaxation has succeeded.
      Eigen::VectorXd step = td.direction;
      const auto status = solveRelaxationProblem(
          mop, nlp, adapterPtr, loggerData, objectiveGradients, constraintGradients, td.liveObjectives,
          td.liveConstraints, td.basis, false, td.trust >= 0.0 ? td.trust : window, td.zeroLimits, td.regularized,
          td.boxed, td.activeOnly, feasibilityTolerance, relaxationObjectiveFactor_, step);
      if (status.value() != OptimizerStatusEnum::SUCCESS) {
        reset(false);
        // A stop by the user is passed on as such, without the warning that a real failure gets.
        if (status.value() == OptimizerStatusEnum::USER_TERMINATED) return TERMINATED;
        logWarning(logger_, loggerData,
                   qv::toolbox::text::classicFormat("LINEAR relaxation finished with %1%") % status.toString());
        return FAILED;
      }
      boost::format g =
          qv::toolbox::text::classicFormat("Finished%1%%2%%3%%4% primal descent at LINEAR relaxation phase");
      logTrace(logger_, loggerData, withFlags(g, td));
      td.direction = step;
      td.magnitude =
          worstSlope(objectiveGradients, step, std::vector<int>(liveObjectives.begin(), liveObjectives.end()));
      return RELAXATION;
    }

    // The solve loop with the descent reduction.
    int depth = 0;
    // Set once when the shortening columns are added; the pass after that solve then leaves the
    // loop.
    bool reductionMode = false;
    bool nonZeroDescent = false;
    // These sets hold objective and constraint indices, while the frozen lists inside the loop
    // hold solver rows.
    std::set<int> reducedObjectives;
    std::set<int> reducedConstraints;
    const int objectiveCount = static_cast<int>(objectiveRows.size());
    // A further pass happens after rows were frozen or after the single switch to reduction mode.
    // A frozen row loses its t coefficient and cannot be chosen again, so the loop ends.
    for (;;) {
      if (depth > 0) guardedInitialSolve(solver);
      if (!provenOptimal(solver) || handler.severe()) {
        logWarning(logger_, loggerData, abandonedText(solver));
        reset(false);
        return FAILED;
      }
      const double* solution = solver.getColSolution();
      td.direction.resize(n);
      // The solver meets column bounds within a tolerance, so 0.2500001 can come back for a bound
      // of 0.25. Clipping makes the boxes hold exactly for the callers.
      for (int j = 0; j < n; ++j) td.direction[j] = std::min(boxUpper[j], std::max(boxLower[j], solution[j]));
      td.magnitude = solution[n];
      if (traceEnabled_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData)) {
        qv::toolbox::text::ClassicStringStream text;
        text << "Depth " << depth << (reductionMode ? ", REDUCTION mode" : "") << ", descent [" << td.magnitude
             << "]:  ";
        printVectorSummary(text, td.direction, true);
        if (depth == 0) {
          text << "Descent flags:  " << (td.zeroLimits ? "ZERO_LIMITS  " : "")
               << (td.regularized ? "REGULARIZED  " : "") << (td.boxed ? "BOXED" : "")
               << (td.activeOnly ? " ACTIVE_ONLY" : "");
        }
        logger_->write(LoggingLevelEnum::Trace, text.str());
      }
      bool tryLinearReduction = false;
      if (!reductionMode) {
        // A nonzero t is a settled answer, and freezing is needed only when t vanishes while the
        // step does not.
        if (std::fabs(td.magnitude) > zeroTolerance) {
          nonZeroDescent = true;
          if (traceEnabled_ && fullDebug_)
            logTrace(logger_, loggerData,
                     gate ? "FULL_DEBUG:  non-zero descent magnitude, but need to try descent reduction"
                          : "FULL_DEBUG:  finished with non-zero descent magnitude");
          tryLinearReduction = true;
        } else if (td.direction.size() == 0 || td.direction.cwiseAbs().maxCoeff() <= zeroTolerance) {
          if (traceEnabled_ && fullDebug_)
            logTrace(logger_, loggerData, "FULL_DEBUG:  finished with vanishing descent");
        } else {
          // Degenerate: freeze binding regularized constraint rows, else objective rows.
          const double* rowLower = solver.getRowLower();
          const double* rowUpper = solver.getRowUpper();
          const double* activity = solver.getRowActivity();
          const CoinPackedMatrix* byRow = solver.getMatrixByRow();
          // Coefficient of t in a solver row, 0 if there is none. Rows frozen in an earlier pass
          // give 0 and are passed over.
          auto coefficient = [&](int r) {
            const CoinShallowPackedVector row = byRow->getVector(r);
            for (int e = 0; e < row.getNumElements(); ++e)
              if (row.getIndices()[e] == n) return row.getElements()[e];
            return 0.0;
          };
          // The rows to change are collected first and altered after both scans, because the
          // arrays and the matrix read above belong to the solver and need not survive a
          // modification.
          std::vector<int> frozen;
          std::vector<int> frozenObjectives;
          if (traceEnabled_ && fullDebug_)
            logTrace(logger_, loggerData, "FULL_DEBUG:  attempt to reduce linear system in constraint rows");
          for (size_t p = 0; p < constraintRows.size(); ++p) {
            const int k = constraintRows[p];
            if (!liveConstraints.count(k) || reducedConstraints.count(k)) continue;
            const int r = objectiveCount + static_cast<int>(p);
            if (coefficient(r) == 0.0) continue;
            const double a = activity[r];
            // Clamping keeps the differences below finite when a side has no limit; such a side
            // then lies too far from an ordinary activity to count as binding.
            const double L = std::max(-kFltMax, rowLower[r]);
            const double U = std::min(kFltMax, rowUpper[r]);
            // The tolerance is absolute near zero and relative for large values. With
            // zeroTolerance 1e-6 and a limit of 100 the allowance is about 1e-4, so an activity of
            // 100.00005 binds.
            const bool binds = std::fabs(a - L) <= (std::min(std::fabs(L), std::fabs(a)) + 1.0) * zeroTolerance ||
                               std::fabs(a - U) <= (std::min(std::fabs(U), std::fabs(a)) + 1.0) * zeroTolerance;
            if (!binds) continue;
            frozen.push_back(r);
            reducedConstraints.insert(k);
            if (traceEnabled_ && fullDebug_)
              logTrace(logger_, loggerData,
                       qv::toolbox::text::classicFormat("FULL_DEBUG:  reduced at constraint row %1%") % k);
          }
          // Objectives are frozen only if no constraint row could be, so the regularizing terms
          // give way first.
          if (frozen.empty()) {
            if (traceEnabled_ && fullDebug_)
              logTrace(logger_, loggerData, "FULL_DEBUG:  attempt to reduce linear system in objective rows");
            for (int r = 0; r < objectiveCount; ++r) {
              const int i = objectiveRows[size_t(r)];
              // The upper limit of an objective row is 0, so an activity near 0 means that this
              // row is one of those holding t up.
              if (coefficient(r) == 0.0 || std::fabs(activity[r]) > zeroTolerance) continue;
              frozenObjectives.push_back(r);
              reducedObjectives.insert(i);
              if (traceEnabled_ && fullDebug_)
                logTrace(logger_, loggerData,
                         qv::toolbox::text::classicFormat("FULL_DEBUG:  reduced at objective row %1%") % i);
            }
          }
          // A frozen constraint becomes c·d = 0: the step runs along the constraint and the row no
          // longer restrains t.
          for (int r : frozen) {
            solver.setRowBounds(r, 0.0, 0.0);
            solver.modifyCoefficient(r, n, 0.0);
          }
          // The upper limit is already 0, so raising the lower one to 0 gives g_i·d = 0. The
          // objective stays level while the remaining ones may still descend.
          for (int r : frozenObjectives) {
            solver.setRowLower(r, 0.0);
            solver.modifyCoefficient(r, n, 0.0);
          }
          // With all live objectives frozen no objective row would bound t from below, so another
          // solve could be unbounded. The loop ends with the present solution instead.
          if (reducedObjectives.size() >= liveObjectives.size()) {
            if (traceEnabled_ && fullDebug_)
              logTrace(logger_, loggerData, "FULL_DEBUG:  no more live objectives remain");
          } else if (!frozen.empty() || !frozenObjectives.empty()) {
            if (logs(logger_, LoggingLevelEnum::Trace, loggerData))
              logTrace(logger_, loggerData,
                       qv::toolbox::text::classicFormat("Depth %1%: problem REDUCED, resolving anew") % depth);
            ++depth;
            continue;
          } else if (traceEnabled_ && fullDebug_) {
            logTrace(logger_, loggerData, "FULL_DEBUG:  unable to reduce linear system, forcing break");
          }
        }
      } else {
        if (traceEnabled_ && fullDebug_) logTrace(logger_, loggerData, "FULL_DEBUG:  finished after descent reduction");
        tryLinearReduction = true;
      }
      if (tryLinearReduction && gate && nonZeroDescent && !reductionMode && linearDescentReduction_) {
        // Price of step length, one percent of the descent but at least 1e-4: a magnitude of -0.5
        // gives 0.005, one of -0.001 gives 1e-4.
        const double w = std::max(1e-4, 0.01 * std::fabs(td.magnitude));
        // Adds a column s_j with cost w for each component, and the rows d_j + s_j >= 0 and d_j -
        // s_j <= 0 make s_j at least |d_j|. The next solve thus minimises t plus w times the sum
        // of |d_j|. At w = 0.005 a component of 0.2 costs 0.001 and survives only if it improves t
        // by more than that. The new columns start at n + 1, so the step and t keep their places.
        for (int j = 0; j < n; ++j) solver.addCol(CoinPackedVector(), 0.0, inf, w);
        for (int j = 0; j < n; ++j) {
          CoinPackedVector plus;
          plus.insert(j, 1.0);
          plus.insert(n + 1 + j, 1.0);
          solver.addRow(plus, 0.0, inf);
          CoinPackedVector minus;
          minus.insert(j, 1.0);
          minus.insert(n + 1 + j, -1.0);
          solver.addRow(minus, -inf, 0.0);
        }
        if (traceEnabled_ && fullDebug_)
          logTrace(logger_, loggerData, "FULL_DEBUG:  next linear descent reduction round");
        reductionMode = true;
        ++depth;
        continue;
      }
      break;
    }

    // Finishing.
    const std::vector<int> frozenObjectives(reducedObjectives.begin(), reducedObjectives.end());
    const std::vector<int> frozenConstraints(reducedConstraints.begin(), reducedConstraints.end());
    // Built from the frozen objectives and constraints alone, the directions given up in the
    // reduction; it may be null.
    td.basis =
        deadSpaceBasis(objectiveGradients, constraintGradients, frozenObjectives, frozenConstraints, zeroTolerance);
    td.liveObjectives.clear();
    td.liveConstraints.clear();
    // Live from here on means present in the program and not frozen.
    if (liveConstraints.size() > reducedConstraints.size()) {
      for (int k : liveConstraints)
        if (!reducedConstraints.count(k)) td.liveConstraints.push_back(k);
    }
    // A basis with as many columns as variables leaves no room for a step, so the answer is a zero
    // direction with no live objectives.
    if (td.basis && td.basis->cols() == n) {
      td.magnitude = 0.0;
      td.direction = Eigen::VectorXd::Zero(n);
      nonZeroDescent = false;
    } else if (liveObjectives.size() > reducedObjectives.size()) {
      for (int i : liveObjectives)
        if (!reducedObjectives.count(i)) td.liveObjectives.push_back(i);
    }
    // The alternative to the linear shortening, used when that is switched off; the two do not
    // both run in one call.
    if (gate && nonZeroDescent && !reductionMode && !linearDescentReduction_) {
      logDebug(logger_, loggerData, "START quadratic descent reduction");
      const LoggerDataPtr nested = loggerData ? LoggerData::create(loggerData) : loggerData;
      // The problem receives pointers to the gradients and to the live lists in td, so these must
      // stay unchanged until the solve below has finished.
      auto problem = std::make_shared<DescentDirectionNLPAdapter>(
          mop, nlp, adapterPtr, nested, &objectiveGradients, &constraintGradients, &td.liveObjectives,
          &td.liveConstraints, td.basis, false, trust, td.zeroLimits, td.regularized, td.boxed,
          std::max(1e-4, 0.01 * std::fabs(td.magnitude)), feasibilityTolerance, -1.0, nullptr, nullptr, false);
      // The solve writes straight into td. The linear answer is kept aside, because it is still a
      // usable descent if the reduction fails.
      const Eigen::VectorXd savedDirection = td.direction;
      const double savedMagnitude = td.magnitude;
      bool terminated = false;
      const int result =
          solveQuasiNewtonProblem(problem, loggerData, td.direction, td.magnitude, terminated, false, nullptr);
      // Returns before the record is stored, so an interrupted result is not reused.
      if (terminated) return TERMINATED;
      if (result != 0) {
        // The warning below is kept for every solve of such a problem.
        record.reset();
        // Failure of the reduction is not failure of the call: the unreduced linear direction is
        // put back and the result is still SUCCESS.
        td.direction = savedDirection;
        td.magnitude = savedMagnitude;
        logWarning(logger_, loggerData,
                   result < 0 ? "Quadratic reduction appears to be infeasible!" : "Quadratic reduction failed!");
      }
      logDebug(logger_, loggerData, "DONE  quadratic descent reduction");
    }
    if (traceEnabled_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData)) {
      qv::toolbox::text::ClassicStringStream text;
      if (fullDebug_) text << "FULL_DEBUG: ";
      text << "descent [" << td.magnitude << "]: ";
      printVectorSummary(text, td.direction, fullDebug_);
      if (fullDebug_) {
        text << "FULL_DEBUG: Live F: ";
        for (int i : td.liveObjectives) text << i << "  ";
        if (!candidates.empty()) {
          text << "\nFULL_DEBUG: Live C: ";
          for (int k : td.liveConstraints) text << k << "  ";
        }
      }
      logger_->trace(text.str(), loggerData);
    }
    // The record is null after a failed quadratic reduction. Otherwise it gets its answer only
    // now, when direction, live lists and basis are final, and replaces the previous one; just the
    // latest problem is remembered.
    if (record) {
      record->direction = td.direction;
      record->magnitude = td.magnitude;
      record->liveObjectives = td.liveObjectives;
      record->liveConstraints = td.liveConstraints;
      record->basis = td.basis;
      td.lastLinear = std::move(record);
    }
    return SUCCESS;
  } catch (const CoinError& e) {
    // Clp's own failures end the problem; optimizer exceptions pass.
    logWarning(logger_, loggerData, qv::toolbox::text::classicFormat("Coin error: %1%") % e.message());
    // The last record is replaced after all solver work is done, so an error caught here leaves
    // the earlier one in place.
    return FAILED;
  }
}

}  // namespace qx::opt

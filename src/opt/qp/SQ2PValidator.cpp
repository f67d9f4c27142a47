// The validator of the quasi-Newton sub-solves of the filter line-search sequential
// quadratic solver: with "validate_QN" it keeps the outcomes of the sub-solve's attempts and
// replaces a doubtful one by the best feasible outcome seen before.

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/Numerics.h"
#include "opt/qp/Filter.h"
#include "opt/qp/SQ2P.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>

namespace qx::opt {

namespace {

// As the bound for bestFeasible it lets nearly every feasible entry compete; one whose first
// objective is NaN, or not below it, is still passed over.
constexpr double kFltMax = 3.4028234663852886e38;

// The comparison is exact, so one coordinate of 1e-300 makes the vector nonzero, while an empty
// vector counts as zero.
bool isZero(const Eigen::VectorXd& x) { return (x.array() == 0.0).all(); }

// Feeds log text only and plays no part in choosing an entry.
double thetaOf(NLPAdapterInterface& adapter, const Eigen::VectorXd& c) {
  if (adapter.constraintsNumber() == 0 || c.size() == 0) return 0.0;
  return constraintViolation(c, *adapter.constraintsLowerBounds(), *adapter.constraintsUpperBounds());
}

// The feasible entry of smallest first objective value strictly below bound (the earliest
// among equal values); −1 when none.
int bestFeasible(const std::vector<DesignArchiveEntry>& stack, size_t count, NLPAdapterInterface& adapter,
                 double bound) {
  int best = -1;
  double value = bound;
  for (size_t i = 0; i < count; ++i) {
    const DesignArchiveEntry& e = stack[i];
    if (!adapter.areConstraintsFeasible(e.c, 1.0)) continue;
    // The strict comparison keeps the earliest of equal values: feasible objectives 2, −1, −1
    // under a bound of 5 give index 1.
    if (e.f.size() > 0 && e.f[0] < value) {
      value = e.f[0];
      best = static_cast<int>(i);
    }
  }
  return best;
}

}  // namespace

// An index of −1 matches no entry, so the whole stack is then printed as "Pop".
void SQ2P::traceValidatorStack(int chosen, NLPAdapterInterface& adapter) const {
  if (!logger_ || !logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) return;
  for (size_t i = 0; i < validatorStack_.size(); ++i) {
    const DesignArchiveEntry& e = validatorStack_[i];
    const double f = e.f.size() > 0 ? e.f[0] : 0.0;
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat(static_cast<int>(i) == chosen ? "Rock(%1%, %2%)" : "Pop (%1%, %2%)") % f %
                 thetaOf(adapter, e.c));
  }
}

// Returns true when the outcome is settled and false when it is declined. Both status and the
// adapter's point may change on the way, and each call with the option on adds one entry to
// validatorStack_, whatever the status.
bool SQ2P::validate(EnumWrapper<OptimizerStatusEnum>& status, EnumWrapper<ConvergenceStatusEnum> /*convergence*/,
                    std::shared_ptr<NLPAdapterInterface> adapter, bool last) {
  if (!settings_.validateQN) return true;
  NLPAdapterInterface& a = *adapter;
  const Eigen::VectorXd x = *a.currentPoint();
  const Eigen::VectorXd c = a.constraintsNumber() > 0 ? Eigen::VectorXd(*a.constraintsValues()) : Eigen::VectorXd();
  validatorStack_.emplace_back(x, Eigen::VectorXd::Constant(1, a.currentObjectiveValue()), c);
  const size_t N = validatorStack_.size();
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
    if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
      logTrace(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Validator stack size %1%, status %2%, norm %3%, feasibility %4%") % N %
                   status.toString() % (x.size() > 0 ? x.cwiseAbs().maxCoeff() : 0.0) % thetaOf(a, c));
  }
  const OptimizerStatusEnum s = status.value();
  if (s == INVALID_PROBLEM || s == INVALID_OPTION || s == USER_TERMINATED) return true;
  // The zero vector of the sub-problem's own dimension.
  const Eigen::VectorXd zeros = Eigen::VectorXd::Zero(a.dimension());
  const auto moveTo = [&](int index) { a.setCurrentPoint(validatorStack_[static_cast<size_t>(index)].x, true); };
  // A success at the zero point does not enter here; the branches below treat it like a doubtful
  // outcome.
  if (s == SUCCESS && !isZero(x)) {
    int chosen = static_cast<int>(N) - 1;
    // Only the N − 1 earlier entries compete, and one must be strictly below the new objective:
    // with 1 now and a feasible −2 before, the adapter goes back to the −2 point.
    const int better = bestFeasible(validatorStack_, N - 1, a, validatorStack_.back().f[0]);
    if (better >= 0) chosen = better;
    moveTo(chosen);
    traceValidatorStack(chosen, a);
    return true;
  }
  if (last) {
    const int best = bestFeasible(validatorStack_, N, a, kFltMax);
    if (best >= 0 && !isZero(validatorStack_[static_cast<size_t>(best)].x)) {
      status = SUCCESS;
      moveTo(best);
      traceValidatorStack(best, a);
      return true;
    }
    // Without a feasible entry, or with the best one at zero, the last attempt ends as infeasible
    // and the adapter stays where the attempt left it.
    status = INFEASIBLE_PROBLEM;
    traceValidatorStack(best, a);
    return true;
  }
  // The infeasible verdict is overturned only by a nonzero best entry; a best entry at zero leaves
  // both status and point alone.
  if (s == INFEASIBLE_PROBLEM) {
    const int best = bestFeasible(validatorStack_, N, a, kFltMax);
    if (best >= 0 && !isZero(validatorStack_[static_cast<size_t>(best)].x)) {
      status = SUCCESS;
      moveTo(best);
      logDebug(logger_, loggerData_, "Stack is strange in validator");
    } else if (best >= 0) {
      logWarning(logger_, loggerData_, "Stack is weird in validator");
    }
    traceValidatorStack(best, a);
    return true;
  }
  if (N >= 2) {
    int counter = 0;
    const bool currentZero = isZero(x);
    for (size_t i = 0; i < N; ++i) {
      // With the current point at zero this counts the feasible entries; otherwise the first
      // feasible one sets −1, which stops the count. Reaching 2 below therefore needs a zero point
      // now and two feasible outcomes in the stack.
      if (counter >= 0 && a.areConstraintsFeasible(validatorStack_[i].c, 1.0)) counter = currentZero ? counter + 1 : -1;
    }
    const int best = bestFeasible(validatorStack_, N, a, kFltMax);
    if (best >= 0) {
      moveTo(best);
      if (!isZero(validatorStack_[static_cast<size_t>(best)].x)) {
        logDebug(logger_, loggerData_, "Suspicious status was changed to success");
        status = SUCCESS;
        traceValidatorStack(best, a);
        return true;
      }
      if (counter >= 2) {
        logDebug(logger_, loggerData_, "Suspicious status was changed to infeasible!");
        status = INFEASIBLE_PROBLEM;
        traceValidatorStack(best, a);
        return true;
      }
    }
  }
  // A declined outcome is reset to zero unless it has one of these two statuses, which keep the
  // point the adapter holds now, possibly the best one moved to above.
  if (s != IMPROVED && s != MAXIMAL_ITERATIONS_REACHED) a.setCurrentPoint(zeros, true);
  traceValidatorStack(-1, a);
  return false;
}

bool SQ2P::validateMOP(EnumWrapper<OptimizerStatusEnum>& /*status*/, EnumWrapper<ConvergenceStatusEnum> /*convergence*/,
                       std::shared_ptr<MOPAdapterInterface> /*adapter*/, bool /*last*/) {
  logError(logger_, loggerData_, "We need MOP validator!");
  return true;
}

}  // namespace qx::opt

// The second-order correction of a trial step back onto the active constraints.

#include "opt/descent/DescentDirection.h"
#include "opt/linsolve/LSSolver.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <set>
#include <sstream>

namespace qx::opt {

// Solves the linearised active constraints for the smallest move that brings them back to their
// targets, starting from the displaced point if a step is given. Returns false with correction
// untouched when there are no constraints or no gradients, and false with a zero correction when
// the linear solve fails. An empty active set is a success with a zero correction, so callers must
// look at the return value, not at the size of the correction.
bool DescentDirection::secondOrderCorrection(const std::shared_ptr<AdapterInterface>& adapterPtr,
                                             const LoggerDataPtr& loggerData, const GradientMatrix* constraintGradients,
                                             double activeTolerance, bool secondOrder, const Eigen::VectorXd* step,
                                             bool* reduced, Eigen::VectorXd& correction) {
  AdapterInterface& adapter = *adapterPtr;
  // 1. and 2.
  if (adapter.constraintsNumber() <= 0) {
    logWarning(logger_, loggerData, "SOC is requested for unconstrained problem!");
    return false;
  }
  if (!adapter.hasConstraintsGradients()) {
    logWarning(logger_, loggerData, "Adapter has no gradients, SOC is NOT available");
    return false;
  }
  bool localReduced = false;
  bool& reducedFlag = reduced ? *reduced : localReduced;
  // 3. The point to correct.
  const int n = adapter.dimension();
  const Eigen::VectorXd lb = *adapter.lowerBounds();
  const Eigen::VectorXd ub = *adapter.upperBounds();
  const Eigen::VectorXd clb = *adapter.constraintsLowerBounds();
  const Eigen::VectorXd cub = *adapter.constraintsUpperBounds();
  const Eigen::VectorXd x = *adapter.currentPoint();
  const bool withStep = step && step->size() > 0;
  Eigen::VectorXd y = x;
  Eigen::VectorXd values;
  if (withStep) {
    // The trial point is clipped to the box before the constraints are evaluated: x = 0.9 with a
    // step of 0.3 and an upper bound of 1 gives y = 1, not 1.2.
    y = (x + *step).cwiseMax(lb).cwiseMin(ub);
    adapter.evaluateConstraints(y, values);
  } else {
    values = *adapter.constraintsValues();
  }
  // 4. to 6.
  const std::shared_ptr<const Eigen::MatrixXd> basis = threadData().basis;
  const bool projected = basis && basis->cols() > 0;
  if (projected)
    logDebug(logger_, loggerData,
             qv::toolbox::text::classicFormat("Using non-trivial dead space of dimensionality %1%") % basis->cols());
  ActiveSet active;
  adapter.activeConstraints(values, active, activeTolerance);
  if (active.empty()) {
    logTrace(logger_, loggerData, "Found no active constraints, SOC is zero");
    correction = Eigen::VectorXd::Zero(n);
    reducedFlag = false;
    return true;
  }
  // 7. The fixed variables.
  ActiveSet bounds;
  adapter.activeBounds(y, bounds, adapter.hasFramedConstraintsGradients() ? adapter.frameTrust() : -1.0);
  std::set<int> fixed;
  // The flag works both ways. True on entry asks to hold the variables at active bounds, and falls
  // back to false if there are none. False on entry fixes nothing in this call and reports on exit
  // whether active bounds exist.
  if (reducedFlag) {
    if (bounds.empty()) {
      logDebug(logger_, loggerData, "Cannot make reduced SOC, empty list of active box bounds!");
      reducedFlag = false;
    }
    for (const auto& bound : bounds) fixed.insert(bound.first);
  } else {
    reducedFlag = !bounds.empty();
  }
  // 8. to 10. The linearised system.
  const ConstGradientPtr own = constraintGradients ? nullptr : adapter.constraintsGradients();
  const GradientMatrix& Jc = constraintGradients ? *constraintGradients : *own;
  if (logs(logger_, LoggingLevelEnum::Trace, loggerData))
    logTrace(logger_, loggerData,
             qv::toolbox::text::classicFormat("SOC geometry %1% X %2% [%3%]") % active.size() % n %
                 (reducedFlag ? "reduced" : "full"));
  const Eigen::Index rows = static_cast<Eigen::Index>(active.size());
  Eigen::MatrixXd A = Eigen::MatrixXd::Zero(rows, n);
  Eigen::VectorXd r(rows);
  // Removes the part of v that lies in the span of the basis, given orthonormal columns; without a
  // basis v stays as it is.
  auto projectOut = [&](Eigen::VectorXd& v) {
    if (projected) v -= *basis * (basis->transpose() * v);
  };
  for (Eigen::Index i = 0; i < rows; ++i) {
    const int k = active[size_t(i)].first;
    const double h = adapter.constraintRegulator(k);
    double target;
    // A two-sided active constraint aims at the middle of its limits: with limits 1 and 3 and a
    // value of 2.5 the target is 2 and r is -0.5. A one-sided one aims at its limit shifted by the
    // regulator h.
    switch (active[size_t(i)].second.value()) {
      case ACTIVE_CONSTRAINT_BOTH:
        target = (clb[k] + cub[k]) / 2.0;
        break;
      case ACTIVE_CONSTRAINT_LOWER:
        target = tightenLowerLimit(clb[k], h);
        break;
      default:
        target = tightenUpperLimit(cub[k], h);
        break;
    }
    r[i] = target - values[k];
    Eigen::VectorXd v = Eigen::VectorXd::Zero(n);
    // Hessian times step plus the gradient added below approximates the constraint's gradient at
    // the displaced point. The step is projected first, so the dead space does not enter the
    // product.
    if (secondOrder && withStep && adapter.hasConstraintHessian(k)) {
      v = *step;
      projectOut(v);
      adapter.multiplyByConstraintHessian(v, k);
    }
    for (GradientMatrix::InnerIterator it(Jc, k); it; ++it) v[it.col()] += it.value();
    projectOut(v);
    for (int j = 0; j < n; ++j) {
      // A skipped entry leaves a zero column, and a minimum-norm solution gives such a variable no
      // move.
      if (v[j] != 0.0 && !fixed.count(j)) A(i, j) = v[j];
    }
  }
  // 11. The minimum-norm solution.
  LSSolver solver(A, LSSolverEnums::GENERIC, loggerData, true, options_);
  Eigen::VectorXd delta;
  const LSSolver::Status status = solver.solve(A, r, delta, nullptr);
  if (status.value() != LSSolverEnums::SUCCESS) {
    if (logs(logger_, LoggingLevelEnum::Debug, loggerData))
      logDebug(logger_, loggerData,
               qv::toolbox::text::classicFormat("Failed to solve linear system [status %1%], SOC is unavailable") %
                   status.toString());
    correction = Eigen::VectorXd::Zero(n);
    return false;
  }
  // 12. and 13.
  correction = (y + delta).cwiseMax(lb).cwiseMin(ub) - y;
  if (traceEnabled_) {
    qv::toolbox::text::ClassicStringStream text;
    text << "SOC: ";
    printVectorSummary(text, correction, false);
    logger_->trace(text.str(), loggerData);
  }
  return true;
}

}  // namespace qx::opt

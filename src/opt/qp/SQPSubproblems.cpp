// The SQP solver's nested work: the QP step on the local model, the feasibility
// restoration through a nested constraint-satisfaction solve, and the least-squares
// multiplier estimate and constraint correction with their operator.

#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/linsolve/LSSolver.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/qp/Filter.h"
#include "opt/qp/LocalQPAdapter.h"
#include "opt/qp/QPsolver.h"
#include "opt/qp/SQPSolver.h"
#include "opt/qp/SQPText.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace qx::opt {

namespace {

using sqp::kFloatEpsilon;
using sqp::kNegligible;
using sqp::summary;

// These statuses make qpStep return before it writes step_ or remaps the multipliers.
// INFEASIBLE_PROBLEM is deliberately absent: after a relaxed solve it still carries a usable step.
bool endsTheStep(OptimizerStatusEnum s) {
  return s == INVALID_PROBLEM || s == INTERNAL_ERROR || s == INVALID_OPTION || s == USER_TERMINATED ||
         s == NAN_INF_PROBLEM || s == UNSUPPORTED_PROBLEM;
}

}  // namespace

// ---- the QP step ----

EnumWrapper<OptimizerStatusEnum> SQPSolver::qpStep(SparseVector& multipliers, bool allowRescaling) {
  const int n = dimension_;
  const int m = constraintsCount_;
  // One factor per constraint of the full problem. Starting from ones keeps the multiplication
  // further down neutral when rescaling is not allowed and the model gets a null pointer instead.
  Eigen::VectorXd scales = Eigen::VectorXd::Ones(m);
  Eigen::VectorXd* scaling = allowRescaling ? &scales : nullptr;
  auto model = std::make_shared<LocalQPAdapter>(adapter_, step_, hessianUpdater_, auxiliaryProblem_, -1.0, scaling);
  // Starting as infeasible means that a model which already reports infeasibility skips the plain
  // solve and falls straight into the relaxed one.
  EnumWrapper<OptimizerStatusEnum> status = INFEASIBLE_PROBLEM;
  if (!model->infeasible()) {
    status = solveSubproblem(model, &multipliers, true);
    if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("QP: finished with %1% status") % status.toString());
  }
  const OptimizerStatusEnum plain = status.value();
  // The plain QP gave no usable step, so a second model is built with the penalty factor in place
  // of the -1.0. A NaN or infinity leads here only if the settings declare it not fatal; otherwise
  // it ends the step below.
  if (plain == INFEASIBLE_PROBLEM || plain == INTERNAL_ERROR ||
      (plain == NAN_INF_PROBLEM && settings_.notFatalOnQPNaNInf)) {
    model = std::make_shared<LocalQPAdapter>(adapter_, step_, hessianUpdater_, auxiliaryProblem_,
                                             settings_.qpPenaltyFactor, scaling);
    // With a null multiplier pointer solveSubproblem leaves qpMultipliersValid_ false, so the
    // mapping loop is skipped and the caller receives an all-zero multiplier vector.
    status = solveSubproblem(model, nullptr, false);
    if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("relaxed QP: finished with %1% status") % status.toString());
    const OptimizerStatusEnum relaxed = status.value();
    // Solving the relaxed model says nothing good about the original one, so the caller is still
    // told INFEASIBLE_PROBLEM, although step_ is filled from the relaxed solution. If even the
    // relaxed model is infeasible, the status becomes INTERNAL_ERROR, which ends the step.
    if (relaxed == SUCCESS || relaxed == IMPROVED || relaxed == NO_CHANGE || relaxed == MAXIMAL_ITERATIONS_REACHED) {
      status = INFEASIBLE_PROBLEM;
    } else if (relaxed == INFEASIBLE_PROBLEM) {
      status = INTERNAL_ERROR;
    }
  }
  if (endsTheStep(status.value())) return status;

  // The model numbers its constraints without the removed ones, so its multipliers are spread back
  // over all m rows. With m = 4 and row 1 removed, model entries 0, 1, 2 go to rows 0, 2, 3 and
  // row 1 keeps a zero multiplier.
  SparseVector mapped(m);
  if (qpMultipliersValid_) {
    const std::vector<bool>& removed = model->removedConstraints();
    for (int i = 0, k = 0; i < m; ++i) {
      if (removed[static_cast<size_t>(i)]) continue;
      // Two numberings meet here: k counts the model's kept rows, while scales is indexed by the
      // original row i. Advancing k for a removed row would shift every later multiplier.
      const double value = multipliers.coeff(k) * scales[i];
      if (value != 0.0) mapped.insert(i) = value;
      ++k;
    }
  }
  multipliers = mapped;
  // Only the first n coordinates belong to this problem; a model point may be longer, and whatever
  // follows is dropped.
  step_ = model->currentPoint()->head(n);
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
    qv::toolbox::text::ClassicStringStream text;
    text << "QP res = " << summary(step_) << ", lambda(" << qpMultipliersValid_
         << ") = " << summary(Eigen::VectorXd(multipliers));
    logTrace(logger_, loggerData_, text.str());
  }
  return status;
}

// Runs one QP model along one of two routes: directly through QPsolver when multipliers are wanted
// and there are constraints to have them, or through the nested manager's general NLP solve
// otherwise. Both routes report through the returned status, except that an unsupported problem or
// an invalid model state is thrown.
EnumWrapper<OptimizerStatusEnum> SQPSolver::solveSubproblem(const std::shared_ptr<LocalQPAdapter>& model,
                                                            SparseVector* multipliers, bool collect) {
  EnumWrapper<OptimizerStatusEnum> status = SUCCESS;
  const LoggerDataPtr data = loggerData_ ? LoggerData::create(loggerData_) : nullptr;
  OptimizationManager nested(options_, data, false, false);
  auto details = std::make_shared<OptimizationProblemDetails>(options_, convergence_, loggerData_);
  // The QP is solved more tightly as the outer KKT distance shrinks, but never looser than
  // kFloatEpsilon nor tighter than kNegligible. A distance of 0 gives a product of 0, which the
  // outer max lifts to kNegligible.
  const double t = std::max(kNegligible, std::min(std::abs(kktDistance_) * settings_.precisionFactor, kFloatEpsilon));
  if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
    logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat("Slave adapter tolerance = %1%") % t);
  // The gradient tolerance carries the adaptive accuracy; the coordinate and objective tolerances
  // are set to zero beside it.
  details->setGradientTolerance(t);
  details->setCoordinateTolerance(0.0);
  details->setObjectiveTolerance(0.0);
  details->setGlobalPhaseIntensity(0.0);
  details->setSmoothObjectives(true);
  details->setSmoothConstraints(true);
  details->setLocalSearchRequired(true);
  details->setExactLimits(false);
  details->setAssumePositiveHessian(true);
  // Cleared before anything can throw or return, so that qpStep cannot take the multipliers of an
  // earlier solve for those of this one.
  qpMultipliersValid_ = false;
  if (!model->isStateValid(true)) throw NaN_Inf_Problem("Invalid state");

  if (multipliers && model->constraintsNumber() > 0) {
    qpMultiplierRecords_.clear();
    const SolveResult result =
        solveQPAsRunningSolver(nested, std::make_shared<QPsolver>(options_), model, details->createConvergence(),
                               logger_, data, collect ? &qpMultiplierRecords_ : nullptr);
    status = result.first;
    // An empty record list counts as having no multipliers, even if the solve itself succeeded;
    // qpStep then hands back zeros.
    qpMultipliersValid_ = collect && !qpMultiplierRecords_.empty();
    *multipliers = qpMultipliersOf(qpMultiplierRecords_, model->constraintsNumber());
  } else {
    if (multipliers) {
      *multipliers = SparseVector(model->constraintsNumber());
      // A model without constraints has an empty multiplier vector, which is complete as it stands
      // and therefore valid.
      qpMultipliersValid_ = true;
    }
    OptimizationManager::ConvergenceStatus convergence = ConvergenceStatusEnum::NEED_TO_CONTINUE;
    status = nested.solveNLP(model, details, &convergence, false, nullptr);
  }
  if (status == UNSUPPORTED_PROBLEM) throw UnsupportedProblem("Unsupported problem (SQP)");
  // The state is checked again because the solve has moved the model; qpStep reads its current
  // point right after this returns.
  if (!model->isStateValid(true)) throw NaN_Inf_Problem("Invalid state");
  return status;
}

SolveResult SQPSolver::solveQPAsRunningSolver(OptimizationManager& nested, const std::shared_ptr<QPsolver>& qp,
                                              const std::shared_ptr<NLPAdapterInterface>& model,
                                              const std::shared_ptr<const Convergence>& convergence,
                                              const LoggerPtr& logger, const LoggerDataPtr& data,
                                              std::vector<ActiveConstraintRecord>* records) {
  // The check comes before the assignment below, and a positive answer throws, so neither the
  // registration nor the solve takes place.
  if (OptimizationManager::deadLockCheck(OptimizationProblemTypeEnum::NLP, OptimizationProblemFlavorEnum::GENERIC,
                                         false, model, qp, logger, data))
    throw UnsupportedProblem("SQPSolver: QP solver causes dead-lock!");
  // This must remain a named local: its lifetime spans robustSolve and ends on return or on an
  // exception. An unnamed temporary would be destroyed before the solve began.
  const OptimizationManager::SolverAssignment running(nested, OptimizationProblemTypeEnum::NLP,
                                                      OptimizationProblemFlavorEnum::GENERIC, false,
                                                      model->stateHolder(), qp);
  SolveResult result;
  qp->robustSolve(result, model, convergence, data, &nested, records);
  return result;
}

SparseVector SQPSolver::qpMultipliersOf(const std::vector<ActiveConstraintRecord>& records, int size) {
  SparseVector multipliers(size);
  for (const ActiveConstraintRecord& record : records) {
    // Records of other kinds do not refer to general constraints, so their index must not be used
    // as a row here.
    if (record.kind != ACTIVE_CONSTRAINT_GENERIC) continue;
    // Multipliers are signed by side: a lambda of 2.5 is stored as -2.5 at a lower bound and as
    // 2.5 otherwise, the same convention estimateMultipliers applies. Should a constraint have
    // several records, the last one wins.
    multipliers.coeffRef(record.index) = record.type == ACTIVE_CONSTRAINT_LOWER ? -record.lambda : record.lambda;
  }
  return multipliers;
}

// ---- feasibility restoration ----

EnumWrapper<OptimizerStatusEnum> SQPSolver::restoreFeasibility() {
  // Copies the adapter's design before the nested search can move it, so that it can be put back
  // at the end. Without constraints an empty vector is stored and constraintsValues() is not
  // dereferenced.
  const DesignArchiveEntry snapshot(
      *adapter_->currentPoint(), Eigen::VectorXd::Constant(1, adapter_->currentObjectiveValue()),
      constraintsCount_ > 0 ? Eigen::VectorXd(*adapter_->constraintsValues()) : Eigen::VectorXd());
  logDebug(logger_, loggerData_, "In feasibility restoration phase.");
  auto details = std::make_shared<OptimizationProblemDetails>(options_, convergence_, loggerData_);
  // When the current point already counts as feasible, the gradient tolerance is taken as absolute
  // and stopping on small coordinate changes is switched off.
  if (currentFeasible_) {
    details->setGradientToleranceIsAbsolute(true);
    details->setCoordinateTolerance(0.0);
  }
  details->setGradientTolerance(settings_.precisionFactor * convergence_->gradientTolerance());
  details->setObjectiveTolerance(0.0);
  details->setGlobalPhaseIntensity(0.0);
  details->setLocalSearchRequired(true);
  details->setConstraintsTolerance(std::abs(convergence_->constraintsTolerance()));

  // The filter is opened and given the current envelope pair before the search starts, since the
  // same object may serve as the search's terminator and is asked for its result afterwards.
  filter_->open();
  filter_->update(std::vector<double>{filterEnvelope_[0], filterEnvelope_[1]});
  ++restorationCount_;
  CSPTerminatorInterface* terminator = nullptr;
  // The first forceProofInfeasibility_ restorations may be stopped early by the filter; later ones
  // run without a terminator. With a value of 2, calls 1 and 2 are partial and call 3 onwards is
  // full.
  if (restorationCount_ > forceProofInfeasibility_) {
    logTrace(logger_, loggerData_, "Full restore");
  } else {
    logTrace(logger_, loggerData_, "Partial restore");
    terminator = filter_.get();
  }
  Eigen::VectorXd reached;
  const EnumWrapper<OptimizerStatusEnum> status = solveRestorationProblem(details, terminator, reached);
  if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
    logDebug(logger_, loggerData_, qv::toolbox::text::classicFormat("FRP status %1%.") % status.toString());

  // Evaluates the constraints afresh at the reached point instead of relying on the nested status,
  // using the outer convergence tolerance.
  const auto reachedFeasible = [&] {
    Eigen::VectorXd c(constraintsCount_);
    if (constraintsCount_ > 0) adapter_->evaluateConstraints(reached, c);
    return adapter_->areConstraintsFeasible(c, convergence_->constraintsTolerance());
  };
  switch (status.value()) {
    case UNSUPPORTED_PROBLEM:
      throw UnsupportedProblem("Unsupported problem (FRP)");
    case INFEASIBLE_PROBLEM:
    case INVALID_PROBLEM:
    case INTERNAL_ERROR:
    case INVALID_OPTION:
    case USER_TERMINATED:
    case NAN_INF_PROBLEM:
      return status;
    case IMPROVED:
    case NO_CHANGE:
      // The search ended without claiming success, so the point decides: feasible is accepted,
      // anything else is reported as infeasible.
      if (!reachedFeasible()) return INFEASIBLE_PROBLEM;
      break;
    case MAXIMAL_ITERATIONS_REACHED:
      if (!reachedFeasible()) {
        logWarning(logger_, loggerData_, "Can not restore feasibility. No proof of infeasibility.", manager_);
        // Running out of iterations proves nothing, so this status is kept distinct from
        // INFEASIBLE_PROBLEM.
        return MAXIMAL_ITERATIONS_REACHED;
      }
      break;
    // The remaining statuses, SUCCESS among them, are accepted without the extra feasibility
    // evaluation.
    default:
      break;
  }
  Eigen::VectorXd x, c;
  // The filter is the nested search's terminator, and a deeper level of that search may have
  // recorded its own points there (with slack coordinates appended): only a point of this
  // problem's dimension is taken, else the point the search reached.
  if (filter_->result(x, c) && x.size() == point_.size() && c.size() == constraintsValues_.size()) {
    point_ = x;
    constraintsValues_ = c;
    objectiveValue_ = filter_->recordedObjective();
  } else if (!touchPoint(reached)) {
    throw Exception("Should not happen!");
  }
  // The restored point lives in this solver's own members; the adapter goes back to the design it
  // had on entry. This comes last, after the new point has been taken.
  adapter_->setCurrentDesign(snapshot);
  return SUCCESS;
}

EnumWrapper<OptimizerStatusEnum> SQPSolver::solveRestorationProblem(
    const std::shared_ptr<OptimizationProblemDetails>& details, CSPTerminatorInterface* terminator,
    Eigen::VectorXd& reached) {
  const LoggerDataPtr data = loggerData_ ? LoggerData::create(loggerData_) : nullptr;
  OptimizationManager nested(options_, data, false, false);
  // The constraint-satisfaction problem is the multi-objective problem under the adapter.
  auto csp = std::dynamic_pointer_cast<MOPAdapterInterface>(adapter_->underlyingAdapter());
  if (!csp) throw UnsupportedProblem("Unsupported problem (FRP)");
  if (csp->dimension() != adapter_->dimension()) {
    // A problem with variables of its own beside the constraint problem's (the slacks of a
    // feasibility problem): the constraint problem's points are not points of this problem,
    // so there is nothing to restore from there.
    logDebug(logger_, loggerData_, "No restoration: the constraint problem has other variables");
    // Reporting the unchanged current point lets restoreFeasibility judge it by its own
    // feasibility test, which turns NO_CHANGE into INFEASIBLE_PROBLEM if the constraints are
    // violated.
    reached = *adapter_->currentPoint();
    return NO_CHANGE;
  }
  csp->setCurrentPoint(*adapter_->currentPoint(), true);
  OptimizationManager::ConvergenceStatus convergence = ConvergenceStatusEnum::NEED_TO_CONTINUE;
  const EnumWrapper<OptimizerStatusEnum> status = nested.solveCSP(csp, details, &convergence, terminator, false);
  // Copied whatever the status is, because the caller tests this point after unfinished searches
  // too.
  reached = *csp->currentPoint();
  return status;
}

// ---- multipliers and corrections ----

int SQPSolver::rows() const { return operatorMode_ == 0 ? dimension_ : static_cast<int>(activeConstraints_.size()); }

// In mode 0 the operator is the transposed Jacobian of the active constraints, in mode 1 the
// Jacobian itself without the boxed variables. With 5 variables, 2 active constraints and 1 boxed
// variable it is 5 by 2 or 2 by 4. The size of activeBoxes_ must therefore equal the number of
// distinct boxed variables.
int SQPSolver::columns() const {
  return operatorMode_ == 0 ? static_cast<int>(activeConstraints_.size())
                            : dimension_ - static_cast<int>(activeBoxes_.size());
}

void SQPSolver::multiply(SparseVector& out, const SparseVector& in) {
  const ConstGradientPtr J = adapter_->constraintsGradients();
  if (operatorMode_ == 0) {
    // Adds up the gradients of the active constraints, each weighted by its input entry; only
    // nonzero inputs cost any work.
    Eigen::VectorXd y = Eigen::VectorXd::Zero(dimension_);
    for (SparseVector::InnerIterator it(in); it; ++it)
      for (GradientMatrix::InnerIterator jt(*J, activeConstraints_[static_cast<size_t>(it.index())].first); jt; ++jt)
        y[jt.col()] += it.value() * jt.value();
    out = y.sparseView();
  } else {
    Eigen::VectorXd y = Eigen::VectorXd::Zero(rows());
    const Eigen::VectorXd x = in;
    for (size_t i = 0; i < activeConstraints_.size(); ++i)
      for (GradientMatrix::InnerIterator jt(*J, activeConstraints_[i].first); jt; ++jt) {
        const int column = variableMap_[static_cast<size_t>(jt.col())];
        // Boxed variables map to n + 1, which fails this test, so their Jacobian entries drop out
        // of the product.
        if (column < dimension_) y[static_cast<Eigen::Index>(i)] += jt.value() * x[column];
      }
    out = y.sparseView();
  }
}

// Must stay the exact transpose of multiply in both modes, including the skipping of boxed
// variables, or the least-squares solve would work on an inconsistent operator. In mode 0, a
// gradient (1, 0, 2) and an input (3, 4, 5) give 1*3 + 2*5 = 13.
void SQPSolver::multiplyTransposed(SparseVector& out, const SparseVector& in) {
  const ConstGradientPtr J = adapter_->constraintsGradients();
  const Eigen::VectorXd x = in;
  Eigen::VectorXd y = Eigen::VectorXd::Zero(columns());
  for (size_t i = 0; i < activeConstraints_.size(); ++i) {
    for (GradientMatrix::InnerIterator jt(*J, activeConstraints_[i].first); jt; ++jt) {
      if (operatorMode_ == 0) {
        y[static_cast<Eigen::Index>(i)] += jt.value() * x[jt.col()];
      } else {
        const int column = variableMap_[static_cast<size_t>(jt.col())];
        if (column < dimension_) y[column] += x[static_cast<Eigen::Index>(i)] * jt.value();
      }
    }
  }
  out = y.sparseView();
}

// Mode 0 fits multipliers, sized by constraint; modes 1 and 2 compute a correction of the point,
// sized by variable. Mode 1 keeps variables at active bounds fixed, mode 2 moves them all. The
// mode and the active lists must be set before the solver is built, since this object is the
// solver's operator and reads them on each product.
void SQPSolver::estimateMultipliers(int mode, SparseVector& out) {
  if (mode < 0 || mode > 2) throw Exception("Should NOT be here!");
  const int n = dimension_;
  const int m = constraintsCount_;
  const double tolerance = convergence_->constraintsTolerance();
  activeConstraints_.clear();
  if (m > 0) adapter_->activeConstraints(constraintsValues_, activeConstraints_, tolerance);
  const LoggerDataPtr data = loggerData_ ? LoggerData::create(loggerData_) : nullptr;
  if (mode == 0) {
    operatorMode_ = 0;
    out = SparseVector(m);
    if (activeConstraints_.empty()) return;
    const ConstVectorPtr g = adapter_->objectiveGradient();
    SparseVector rhs(n);
    for (int j = 0; j < n; ++j)
      if (std::abs((*g)[j]) > kNegligible) rhs.insert(j) = -(*g)[j];
    SparseVector y(columns());
    LSSolver solver(*this, data, false, options_);
    solver.solve(this, nullptr, rhs, y, nullptr);
    const double limit = settings_.maximalStartingLambda;
    for (SparseVector::InnerIterator it(y); it; ++it) {
      const auto& record = activeConstraints_[static_cast<size_t>(it.index())];
      // The fit is clamped, then given the sign its side demands. With a limit of 100, a fitted
      // 250 at a lower bound becomes 100 and then -100. Active types other than lower and upper
      // keep the fitted sign.
      const double o = std::max(-limit, std::min(limit, it.value()));
      double value = o;
      if (record.second == ACTIVE_CONSTRAINT_LOWER) value = -std::abs(o);
      if (record.second == ACTIVE_CONSTRAINT_UPPER) value = std::abs(o);
      out.coeffRef(record.first) = value;
    }
    return;
  }

  operatorMode_ = 1;
  activeBoxes_.clear();
  if (mode == 1) {
    adapter_->activeBounds(point_, activeBoxes_,
                           adapter_->hasFramedObjectiveGradient() ? adapter_->frameTrust() : -1.0);
    if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
      logDebug(logger_, loggerData_, qv::toolbox::text::classicFormat("Active boxes %1%") % activeBoxes_.size());
    // Boxed variables get n + 1, beyond any column, and free ones are numbered without gaps. With
    // n = 4 and variable 1 listed twice, the map becomes 0, 5, 1, 2 and free ends at 3.
    variableMap_.assign(static_cast<size_t>(n), n + 1);
    std::vector<bool> boxed(static_cast<size_t>(n), false);
    for (const auto& box : activeBoxes_) boxed[static_cast<size_t>(box.first)] = true;
    // A variable active at both of its bounds is listed twice; count it once.
    int free = 0;
    for (int j = 0; j < n; ++j)
      if (!boxed[static_cast<size_t>(j)]) variableMap_[static_cast<size_t>(j)] = free++;
    // Only the size matters from here on: columns() subtracts it from n. In the example above the
    // list shrinks from 2 to 1, giving 3 columns; its remaining entries need not name each boxed
    // variable.
    activeBoxes_.resize(static_cast<size_t>(n - free));
  } else {
    // Entries are overwritten in place, so variableMap_ must already hold n of them. activeBoxes_
    // stays empty, which gives columns() the full n.
    for (int j = 0; j < n; ++j) variableMap_[static_cast<size_t>(j)] = j;
  }
  out = SparseVector(n);
  // With no active constraint, or with every variable boxed, there is nothing to solve and the
  // correction stays zero.
  if (activeConstraints_.empty() || columns() == 0) return;
  const ConstVectorPtr lower = adapter_->constraintsLowerBounds();
  const ConstVectorPtr upper = adapter_->constraintsUpperBounds();
  SparseVector rhs(rows());
  for (size_t i = 0; i < activeConstraints_.size(); ++i) {
    const int c = activeConstraints_[i].first;
    const double value = constraintsValues_[c];
    // The right side is the change that brings a violated constraint back to its bound: a value of
    // 7 against an upper bound of 5 gives -2, a value of 1 against a lower bound of 3 gives 2.
    // Active constraints within their bounds keep a zero, so the linear model leaves them where
    // they are.
    if (value > (*upper)[c]) {
      rhs.insert(static_cast<Eigen::Index>(i)) = (*upper)[c] - value;
    } else if (value < (*lower)[c]) {
      rhs.insert(static_cast<Eigen::Index>(i)) = (*lower)[c] - value;
    }
  }
  SparseVector z(columns());
  LSSolver solver(*this, data, false, options_);
  solver.solve(this, nullptr, rhs, z, nullptr);
  const Eigen::VectorXd dense = z;
  for (int j = 0; j < n; ++j) {
    const int column = variableMap_[static_cast<size_t>(j)];
    // Spreads the compact solution back over all variables. With the map 0, 5, 1, 2 the three
    // results go to variables 0, 2 and 3, while boxed variable 1 gets no correction.
    if (column < n && column < dense.size() && dense[column] != 0.0) out.insert(j) = dense[column];
  }
}

}  // namespace qx::opt

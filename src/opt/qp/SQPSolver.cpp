/*
 * Runs a sequential quadratic programming loop for one objective with optional constraints.
 * startSolve() resets the per-solve state; each pass of solve() then copies the current point and
 * values from the adapter, tests optimality, takes a step from the QP subproblem or a descent
 * fallback, and hands it to a line search. The outcome decides whether the pass goes on to the
 * multipliers and the Hessian update, restores feasibility, retries with a reset Hessian or a
 * smaller frame, or leaves. The adapter and the solver keep separate copies of the point, so the
 * order of refresh, line search and Hessian update matters.
 */
#include "opt/qp/SQPSolver.h"
#include "opt/qp/SQPText.h"

#include "opt/adapter/DenseHessianUpdaters.h"
#include "opt/adapter/LimitedMemoryHessianUpdaters.h"
#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/descent/DescentDirection.h"
#include "opt/descent/OptimalDescent.h"
#include "opt/descent/SQPSupport.h"
#include "opt/nlp/NLPAdapter.h"
#include "opt/qp/Filter.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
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
using sqp::lineWanted;
using sqp::summary;
// A tenth of the single-precision epsilon 1.1920929e-7. Multiplied by the objective floor it sets
// the accuracy asked of the optimality estimate and of the fallback descent.
constexpr double kDescentAccuracy = 1.1920928955078126e-8;

// An empty step counts as null. Without a frame the largest component must be exactly 0; with one,
// anything up to kNegligible is treated as no step too.
bool isNull(const Eigen::VectorXd& step, bool framed) {
  const double largest = step.size() > 0 ? step.cwiseAbs().maxCoeff() : 0.0;
  return largest == 0.0 || (framed && largest <= kNegligible);
}

bool isFailure(OptimizerStatusEnum s) {
  return s == INTERNAL_ERROR || s == INVALID_OPTION || s == USER_TERMINATED || s == NAN_INF_PROBLEM;
}

}  // namespace

SQPSolver::SQPSolver(std::shared_ptr<OptionsList> options)
    : options_(std::move(options)), logger_(LoggerManager::getLogger(LoggingFacilityEnum::SQPSolver)) {}

SQPSolver::~SQPSolver() = default;

EnumWrapper<LinearityTypeEnum> SQPSolver::minimalObjectivesLinearity() const {
  return ExternalUserProblemEnums::LINEAR;
}
EnumWrapper<LinearityTypeEnum> SQPSolver::maximalObjectivesLinearity() const {
  return ExternalUserProblemEnums::GENERIC;
}
EnumWrapper<GradientRequirementsEnum> SQPSolver::objectivesGradientsRequirements() const {
  return GradientRequirementsEnum::REQUIRED;
}
EnumWrapper<LinearityTypeEnum> SQPSolver::minimalConstraintsLinearity() const {
  return ExternalUserProblemEnums::LINEAR;
}
EnumWrapper<LinearityTypeEnum> SQPSolver::maximalConstraintsLinearity() const {
  return ExternalUserProblemEnums::GENERIC;
}
EnumWrapper<GradientRequirementsEnum> SQPSolver::constraintsGradientsRequirements() const {
  return GradientRequirementsEnum::REQUIRED;
}

SolveResult SQPSolver::solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                                std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) {
  auto view = std::make_shared<NLPAdapter>(options_, std::move(adapter), Eigen::VectorXd::Ones(1));
  return solveMOPThroughNLPAdapter(result, view, std::move(convergence), manager);
}

// Reads the options anew for every solve, so changes made to the list between solves take effect.
// The barrier starts again at 0 with its floor at the float epsilon, so no barrier value carries
// over from an earlier run.
void SQPSolver::prepareOptions() {
  settings_ = SQPOptions::read(*options_);
  barrierFloor_ = kFloatEpsilon;
  barrier_ = 0.0;
}

// Binds the solver to a problem and sizes its state from it; step_ and lambda_ start at zero. The
// dimension and constraint count must be set before the lines that use them, and
// refreshFromAdapter() comes last because it relies on both the adapter and the count.
void SQPSolver::attach(std::shared_ptr<NLPAdapterInterface> adapter, std::shared_ptr<const Convergence> convergence) {
  adapter_ = std::move(adapter);
  convergence_ = std::move(convergence);
  dimension_ = adapter_->dimension();
  constraintsCount_ = adapter_->constraintsNumber();
  framed_ = adapter_->hasFramedObjectiveGradient() ||
            (constraintsCount_ > 0 && adapter_->hasConstraintsGradients() && adapter_->hasFramedConstraintsGradients());
  variableMap_.assign(static_cast<size_t>(dimension_), 0);
  step_ = Eigen::VectorXd::Zero(dimension_);
  lambda_ = SparseVector(constraintsCount_);
  // Used when no updater was chosen beforehand. startSolve() picks one before it calls attach(),
  // so there this line does nothing.
  if (!hessianUpdater_) hessianUpdater_ = std::make_shared<DenseBFGSupdater>(1, dimension_, 0.0, false, false, false);
  refreshFromAdapter();
}

void SQPSolver::setStepAndPoint(const Eigen::VectorXd& step, const Eigen::VectorXd& point) {
  step_ = step;
  point_ = point;
}

// Takes copies, so they keep describing this point after the adapter moves. Without constraints
// the vector is left empty and the adapter is not asked for values.
void SQPSolver::refreshFromAdapter() {
  point_ = *adapter_->currentPoint();
  objectiveValue_ = adapter_->currentObjectiveValue();
  constraintsValues_ = constraintsCount_ > 0 ? Eigen::VectorXd(*adapter_->constraintsValues()) : Eigen::VectorXd();
}

double SQPSolver::violation(const Eigen::VectorXd& c) const {
  if (constraintsCount_ == 0) return 0.0;
  return constraintViolation(c, *adapter_->constraintsLowerBounds(), *adapter_->constraintsUpperBounds());
}

bool SQPSolver::currentPointFeasible() const {
  return adapter_->isCurrentFeasible(convergence_->constraintsTolerance());
}

// Sets up one solve in a fixed order: options are read before the filter and the Hessian updater
// take their settings from them, attach() runs after the updater is chosen, and the multiplier
// estimate and filter restart come last, once point and constraint values are in place.
void SQPSolver::startSolve(const std::shared_ptr<NLPAdapterInterface>& adapter,
                           const std::shared_ptr<const Convergence>& convergence,
                           OptimizationManagerInterface* manager) {
  loggerData_ = manager ? manager->loggerData() : adapter->getLoggerData();
  nestedLoggerData_ = loggerData_ ? LoggerData::create(loggerData_) : nullptr;
  prepareOptions();
  // A non-negative count from the caller wins, including 0; a negative one such as -1 falls back
  // to the option, 50 by default.
  forceProofInfeasibility_ =
      convergence->auxiliaryCount() >= 0 ? convergence->auxiliaryCount() : settings_.forceProofInfeasibility;
  restorationCount_ = 0;
  optimalDescent_ = std::make_shared<OptimalDescent>(options_, 0);
  manager_ = manager;
  filter_ = std::make_shared<Filter>(adapter, settings_.checkFunctionInTerminator, settings_.filterThetaMax, logger_,
                                     loggerData_, options_);
  descentScale_ = 1.0;
  smallStepsCount_ = 0;

  const int n = adapter->dimension();
  variableScales_ = Eigen::VectorXd::Ones(n);
  objectiveScale_ = Eigen::VectorXd::Ones(1);
  adapter->collectScaleFactors(variableScales_, objectiveScale_);
  if (variableScales_.size() != n) variableScales_ = Eigen::VectorXd::Ones(n);
  if (objectiveScale_.size() != 1) objectiveScale_ = Eigen::VectorXd::Ones(1);

  const double accuracy = adapter->derivativeAccuracy();
  // With the default limit of 100, a problem of 100 variables still gets the dense updater and one
  // of 101 the limited-memory one.
  if (settings_.matrixHessianMaxSize < n) {
    hessianUpdater_ =
        std::make_shared<LBFGSupdater>(1, n, settings_.hessianMemoryLength, accuracy, false, false, false);
  } else {
    hessianUpdater_ = std::make_shared<DenseBFGSupdater>(1, n, std::abs(accuracy), false, false, false);
  }
  attach(adapter, convergence);
  linearObjective_ = adapter->objectiveLinearity() == ExternalUserProblemEnums::LINEAR;
  linearProgram_ = isLinearProgram(*adapter) && posedByTheCaller(*convergence);

  auxiliaryProblem_ = convergence->problemFlavor() == OptimizationProblemFlavorEnum::PI_INTERNAL_AUXILIARY_PROBLEM;
  // For an auxiliary problem the budget is n resets, and the loop stops when it hits 0: with n = 3
  // that is after the third. The value -1 means no limit, as resetHessian() lowers positive values
  // only and the loop tests for exactly 0.
  resetsLeft_ = auxiliaryProblem_ ? n : -1;
  qpMultiplierRecords_.clear();

  if (lineWanted(logger_, LoggingLevelEnum::Info, loggerData_, manager_))
    logInfo(logger_, loggerData_, "STARTED SQP @" + summary(*adapter->currentPoint()), manager_);
  currentFeasible_ = adapter->areConstraintsFeasible(constraintsValues_, convergence->constraintsTolerance());
  estimateMultipliers(0, lambda_);
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_))
    logTrace(logger_, loggerData_, "Starting lambda = " + summary(Eigen::VectorXd(lambda_)));
  filter_->restart();
}

// Stores a pair derived from the iterate's violation and objective, so it must run before a trial
// overwrites them. With the defaults, a violation of 2 and an objective of 5 give (1.99998,
// 4.99999998).
void SQPSolver::recordFilterEnvelope() {
  const double theta = violation(constraintsValues_);
  filterEnvelope_ = Eigen::Vector2d(settings_.gammaTheta * theta, objectiveValue_ - settings_.gammaF * theta);
}

// Compares the adapter's point with the solver's copy in point_ and reports true when either the
// coordinates or the objective have settled; an infeasible adapter point rules this out at once.
// Coordinates go first, so SAME_COORDINATE wins when both hold.
bool SQPSolver::stepConverged(SolveResult& result) {
  if (!currentPointFeasible()) return false;
  const Eigen::VectorXd current = adapter_->currentPoint()->cwiseQuotient(variableScales_);
  const Eigen::VectorXd previous = point_.cwiseQuotient(variableScales_);
  const Eigen::VectorXd tolerances = adapter_->variablesTolerance()->cwiseQuotient(variableScales_);
  if (convergence_->coordinatesConverged(previous, current, tolerances, -1.0)) {
    result = {IMPROVED, ConvergenceStatusEnum::SAME_COORDINATE};
    return true;
  }
  const double s = objectiveScale_[0];
  if (convergence_->objectiveConverged(adapter_->currentObjectiveValue() * s, objectiveValue_ * s,
                                       adapter_->objectiveTolerance() * s, -1.0)) {
    result = {IMPROVED, ConvergenceStatusEnum::SAME_OBJECTIVE};
    return true;
  }
  return false;
}

// Moves the adapter by a random shift after a NaN or infinity. The shift grows with the attempt: 1
// times frameTrust() for attempt 0 and 3 times for attempt 2. Returns false when the attempts are
// used up or the shift fails, and the callers then leave with NAN_INF_PROBLEM.
bool SQPSolver::disturb(int attempt) {
  if (attempt < convergence_->maximalAmendAttempts() &&
      adapter_->tryRandomShift((attempt + 1) * adapter_->frameTrust())) {
    logWarning(logger_, loggerData_, "Got severe NaN/Inf problem: current state disturbed.", manager_);
    refreshFromAdapter();
    return true;
  }
  logWarning(logger_, loggerData_, "Got severe NaN/Inf problem: cannot disturb, terminated.", manager_);
  return false;
}

// Returns true when the solve should stop, with the reason in result; false means go on, which
// covers a missing estimate and an infeasible point as well as a test that did not pass.
// kktDistance_ keeps the latest estimate, or 0 when there was none.
bool SQPSolver::optimalityTest(SolveResult& result) {
  if (!adapter_->submitQuery(manager_, nullptr, false)) {
    result.first = USER_TERMINATED;
    return true;
  }
  const double tolerance = convergence_->constraintsTolerance();
  const bool feasible = currentPointFeasible();
  if (feasible) restorationCount_ = 0;
  OptimalDescent::Outcome outcome =
      optimalDescent_->estimate(nullptr, adapter_, nestedLoggerData_, tolerance,
                                kDescentAccuracy * convergence_->objectiveFloor(), nullptr, nullptr, nullptr);
  const double theta = violation(*adapter_->constraintsValues());
  if (!outcome.found) {
    logError(
        logger_, loggerData_,
        qv::toolbox::text::classicFormat("Unable to get optimal descent. f. val. = %1%, c. viol. = %2% (btl %3%)") %
            objectiveValue_ % theta % feasible,
        manager_);
    kktDistance_ = 0.0;
    return false;
  }
  kktDistance_ = outcome.magnitude;
  if (lineWanted(logger_, LoggingLevelEnum::Info, loggerData_, manager_))
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat(
                "Distance to KKT = %1%, function value = %4%, constraints violation = %2% (btl %3%)") %
                -outcome.magnitude % theta % feasible % objectiveValue_,
            manager_);
  if (!feasible) return false;
  const double s = objectiveScale_[0];
  // Reads kktDistance_ and the adapter when called, not when defined, so the same test serves
  // again after the frame was reduced.
  const auto passes = [&] {
    return convergence_->gradientConverged(std::abs(kktDistance_) * s, adapter_->currentObjectiveValue() * s, -1.0) &&
           linearObjectiveHeld(*convergence_, linearObjective_, kktDistance_, *adapter_->objectiveGradient());
  };
  if (!passes()) return false;
  // A framed problem that passes has to pass once more with a smaller frame. The descent object is
  // reset first so that the new estimate is made for the new frame. When the frame is not reduced,
  // the first result goes straight to the last check.
  if (framed_ && adapter_->shrinkFrameTrust()) {
    optimalDescent_->reset(true);
    outcome = optimalDescent_->estimate(nullptr, adapter_, nestedLoggerData_, tolerance,
                                        kDescentAccuracy * convergence_->objectiveFloor(), nullptr, nullptr, nullptr);
    if (!outcome.found) {
      logError(logger_, loggerData_, "Unable to get optimal descent", manager_);
      kktDistance_ = 0.0;
      return false;
    }
    kktDistance_ = outcome.magnitude;
    if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
      logDebug(
          logger_, loggerData_,
          qv::toolbox::text::classicFormat("Distance to KKT after scale reduction = %1% ") % std::abs(kktDistance_));
    if (!(currentPointFeasible() && passes())) {
      if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
        logTrace(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Yet large opt. scale [%1% after reduction], continuing") %
                     adapter_->frameTrust());
      return false;
    }
  }
  if (recheckUnsquashedConvergence(*optimalDescent_, adapter_, convergence_, framed_, s, logger_, manager_,
                                   nestedLoggerData_, kktDistance_))
    return false;
  result = {SUCCESS, ConvergenceStatusEnum::SMALL_GRADIENT};
  return true;
}

// Marks the matrix as fresh, which solve() uses to avoid resetting twice in a row: a failure right
// after a reset is dealt with in another way.
void SQPSolver::resetHessian() {
  hessianUpdater_->reset();
  if (resetsLeft_ > 0) --resetsLeft_;
  hessianJustReset_ = true;
}

SolveResult SQPSolver::solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                             std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) {
  startSolve(adapter, convergence, manager);
  // This result stands if the loop runs out of iterations; the exits inside the loop overwrite the
  // status.
  result = {MAXIMAL_ITERATIONS_REACHED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  const int n = dimension_;
  const int m = constraintsCount_;
  const int maxIterations = convergence->maximalIterations(n);

  int iteration = 0;
  hessianJustReset_ = true;
  // Lowered on each tolerated QP failure and not refilled: the default 5 lets four pass and ends
  // the solve on the fifth.
  int qpFailBudget = settings_.maxStuck;
  int infeasibleSteps = 0;
  int nullSteps = 0;
  int nanRecoveries = 0;
  LineSearchResult lineSearch{SQCommon::NO_CHANGE, 1.0};
  EnumWrapper<ConvergenceStatusEnum> stepConvergence = ConvergenceStatusEnum::NEED_TO_CONTINUE;
  Eigen::VectorXd previousStep = Eigen::VectorXd::Zero(n);
  SparseVector qpMultipliers(m);
  DescentDirection descent(options_, true);
  const auto leaveWith = [&](OptimizerStatusEnum status) { result.first = status; };
  const auto slopeText = [&](const char* format) {
    const double slope = adapter_->objectiveGradient()->dot(step_);
    if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
      logDebug(logger_, loggerData_, qv::toolbox::text::classicFormat(format) % slope % (slope < kDescentAccuracy));
  };

  while (iteration < maxIterations) {
    ++iteration;
    refreshFromAdapter();
    if (optimalityTest(result)) {
      // Optimal at the starting point means that nothing was moved, unless the user stopped the
      // solve.
      if (iteration == 1 && result.first != USER_TERMINATED) result.first = NO_CHANGE;
      break;
    }
    if (resetsLeft_ == 0) {
      logDebug(logger_, loggerData_, "Too many Hessian resets, giving up");
      leaveWith(IMPROVED);
      break;
    }
    const double theta = violation(constraintsValues_);
    recordFilterEnvelope();
    result.second = ConvergenceStatusEnum::NEED_TO_CONTINUE;
    // Cleared before the QP so that multipliers of an earlier pass cannot be blended in below.
    qpMultipliersValid_ = false;

    const EnumWrapper<OptimizerStatusEnum> qpStatus = qpStep(qpMultipliers, settings_.allowQPRescaling);
    bool usable = true;
    const OptimizerStatusEnum qs = qpStatus.value();
    if (qs == INVALID_OPTION || qs == UNSUPPORTED_PROBLEM || (qs == NAN_INF_PROBLEM && !settings_.notFatalOnQPNaNInf)) {
      logError(logger_, loggerData_, "Can not recover after QP error.", manager_);
      leaveWith(qs);
      break;
    }
    if (qs == USER_TERMINATED) {
      leaveWith(USER_TERMINATED);
      break;
    }
    if (qs == INTERNAL_ERROR || qs == NAN_INF_PROBLEM) {
      // At a feasible point with a fresh Hessian there is neither feasibility to restore nor a
      // matrix to reset, so a failed QP ends the solve; otherwise it uses up part of the budget.
      if (currentPointFeasible() && hessianJustReset_) {
        leaveWith(auxiliaryProblem_ ? IMPROVED : INTERNAL_ERROR);
        logError(logger_, loggerData_, "Can not recover after QP error.", manager_);
        break;
      }
      if (--qpFailBudget <= 0) {
        logError(logger_, loggerData_, "Too many QP fails.", manager_);
        leaveWith(auxiliaryProblem_ ? IMPROVED : INTERNAL_ERROR);
        break;
      }
    } else if (qs == INFEASIBLE_PROBLEM) {
      if (currentPointFeasible() && !settings_.notFatalOnQPNaNInf) {
        logError(logger_, loggerData_,
                 "QP returns infeasible problem but the current point is feasible wrt tolerances (constraints "
                 "gradients or tolerance inconsistence).",
                 manager_);
        leaveWith(auxiliaryProblem_ ? IMPROVED : INTERNAL_ERROR);
        break;
      }
      // The test precedes the increment: with the default 10, ten infeasible subproblems in a row
      // still count as usable and the eleventh does not.
      usable = infeasibleSteps < settings_.maxInfeasibleSteps;
      ++infeasibleSteps;
    } else if (infeasibleSteps != 0) {
      logTrace(logger_, loggerData_, "infSteps reset");
      infeasibleSteps = 0;
    }

    // A linear program falls without end along a step that no bound or constraint limits,
    // from a feasible point: the objective is unbounded below.
    if (linearProgram_ && usable && currentPointFeasible() && unlimitedFall(*adapter_, step_)) {
      logWarning(logger_, loggerData_, kLinearRayMessage, manager_);
      result = {IMPROVED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
      break;
    }

    if (logger_ && logger_->isEnabled(LoggingLevelEnum::Debug, loggerData_) &&
        adapter_->isCurrentFeasible(kFloatEpsilon))
      slopeText("Feasible, check slope: %1% (bdt %2%)");

    bool fallback = false;
    if (usable && isNull(step_, framed_)) {
      logTrace(logger_, loggerData_, "Try steepest descent.");
      descent.reset(false);
      bool quasiNewton = false;
      // The bound follows the violation within limits: with descentScale_ at 1 and the default
      // theta_max, a violation of 50 gives 50, 0 gives 1 and 1000000 gives the cap 10000.
      const double bound = std::min(descentScale_ * settings_.thetaMax, std::max({descentScale_, theta, 1.0}));
      const DescentDirection::DescentResult d = descent.compute(
          nullptr, adapter_, nestedLoggerData_, 1.0, true, kDescentAccuracy * convergence_->objectiveFloor(), bound,
          false, false, true, false, &quasiNewton, &step_, false, nullptr);
      usable = (d.status == DescentDirection::SUCCESS || d.status == DescentDirection::RELAXATION) &&
               !isNull(step_, framed_);
      if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_))
        logTrace(logger_, loggerData_,
                 std::string("OptimalDescent: status = ") +
                     EnumWrapper<DescentDirection::DescentStatusEnum>(d.status).toString() +
                     ", direction = " + summary(step_));
      if (logger_ && logger_->isEnabled(LoggingLevelEnum::Debug, loggerData_) && adapter_->isCurrentFeasible(1.0))
        slopeText("Feasible, re-check slope: %1% (bdt %2%)");
      // Set whether or not the descent found a step: if the line search then fails as well, the
      // stuck branch skips the Hessian reset.
      fallback = true;
    }

    // The previous line search was blocked, so a step in the same direction and of comparable
    // length is taken as blocked again. On the first pass the previous step is zero, p is 0 and
    // the length test fails, which keeps the initial NO_CHANGE from ending the solve.
    if (lineSearch.status == SQCommon::NO_CHANGE) {
      if (collinearitySign(step_, previousStep) == 1) {
        const double d = step_.norm();
        const double p = previousStep.norm();
        if (p < d * settings_.thetaMax && d < p * settings_.thetaMax) {
          if (framed_ && adapter_->shrinkFrameTrust()) {
            if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
              logTrace(logger_, loggerData_,
                       qv::toolbox::text::classicFormat(
                           "NULL search dir even after Hessian reset, try to diminish opt. scale [%1% after "
                           "reduction]") %
                           adapter_->frameTrust());
            optimalDescent_->reset(true);
            continue;
          }
          result.second = stepConvergence != ConvergenceStatusEnum::NEED_TO_CONTINUE
                              ? stepConvergence
                              : EnumWrapper<ConvergenceStatusEnum>(ConvergenceStatusEnum::SAME_COORDINATE);
          result.first = IMPROVED;
          if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
            logDebug(
                logger_, loggerData_,
                qv::toolbox::text::classicFormat("New step is collinear to previous blocked one (%1%/%2%)") % d % p);
          break;
        }
        if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
          logDebug(logger_, loggerData_,
                   qv::toolbox::text::classicFormat("Suspicious collinear step (%1%/%2%)") % d % p);
      }
    }

    previousStep = step_;
    stepConvergence = ConvergenceStatusEnum::NEED_TO_CONTINUE;
    // Stays in force when the step is unusable, which routes the pass to the feasibility gate.
    lineSearch = {SQCommon::NO_CHANGE, 1.0};
    if (usable) {
      if (settings_.filterLineSearch) {
        lineSearch = filterLineSearch();
      } else {
        const double x = updateBarrier(Eigen::VectorXd(qpMultipliers), iteration == 1);
        lineSearch = armijoLineSearch(x);
      }
      if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
        logTrace(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("alpha=%1%, linesearch_res=%2%") % lineSearch.alpha %
                     lineSearch.status.toString());
      const auto h = lineSearch.status.value();
      if (h == SQCommon::SUCCESS || h == SQCommon::NO_CHANGE_ALONG_SLOP || h == SQCommon::SUCCESS_WITH_SWITCH) {
        // The adapter still stands at the iterate and the trial is the solver's point.
        SolveResult converged = result;
        const bool same = stepConverged(converged);
        if (same) {
          stepConvergence = converged.second;
          // An accepted step that changes nothing within tolerance is downgraded to blocked; the
          // reason survives in stepConvergence for the exits.
          lineSearch.status = SQCommon::NO_CHANGE;
        }
      }
    }

    // The stages run in this order and can only move forward: the gate leads to STUCK or
    // MULTIPLIERS, and STUCK leads to MULTIPLIERS or to skip or leave. SUCCESS starts at STUCK and
    // passes straight through.
    enum Next { FEASIBILITY_GATE, STUCK, MULTIPLIERS };
    Next next = STUCK;
    bool skip = false;
    bool leave = false;
    const auto h = lineSearch.status.value();
    if (h == SQCommon::NO_CHANGE_ALONG_SLOP) {
      if (framed_) {
        next = FEASIBILITY_GATE;
      } else if (nullSteps++ >= settings_.maxNullSteps) {
        // The counter is tested before it is raised: with the default 5, the first five null steps
        // update the Hessian and the sixth arrives here.
        next = FEASIBILITY_GATE;
      } else {
        logTrace(logger_, loggerData_, "Nullstep hessain update");
        if (!updateHessian(true)) {
          if (disturb(nanRecoveries)) {
            ++nanRecoveries;
          } else {
            leaveWith(NAN_INF_PROBLEM);
            break;
          }
        }
        hessianJustReset_ = false;
        next = MULTIPLIERS;
      }
    } else if (h == SQCommon::NO_CHANGE) {
      next = FEASIBILITY_GATE;
    }

    // A blocked step at an infeasible point calls for restoration; at a feasible one there is
    // nothing to restore and the stuck handling takes over.
    if (next == FEASIBILITY_GATE) {
      if (currentPointFeasible()) {
        next = STUCK;
      } else {
        const EnumWrapper<OptimizerStatusEnum> restored = restoreFeasibility();
        const OptimizerStatusEnum r = restored.value();
        if (r == INFEASIBLE_PROBLEM || r == MAXIMAL_ITERATIONS_REACHED || isFailure(r)) {
          leaveWith(r);
          break;
        }
        // The restored point is the trial point: the Hessian update below moves there.
        next = MULTIPLIERS;
      }
    }

    if (next == STUCK) {
      const auto hs = lineSearch.status.value();
      if (hs == SQCommon::SUCCESS || hs == SQCommon::SUCCESS_WITH_SWITCH) {
        next = MULTIPLIERS;
      } else if (hessianJustReset_ || fallback) {
        // The Hessian reset is already spent or the steepest-descent fallback did not help, so a
        // smaller frame is tried next; without one the branches below pick the exit or a random
        // shift.
        if (framed_ && adapter_->shrinkFrameTrust()) {
          if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
            logTrace(logger_, loggerData_,
                     qv::toolbox::text::classicFormat(
                         "NULL search dir even after Hessian reset, try do diminish opt. scale [%1% after "
                         "reduction]") %
                         adapter_->frameTrust());
          optimalDescent_->reset(true);
          skip = true;
        } else if (result.second == ConvergenceStatusEnum::NEED_TO_CONTINUE &&
                   stepConvergence == ConvergenceStatusEnum::NEED_TO_CONTINUE) {
          if (hs == SQCommon::NAN_INF_PROBLEM) {
            ++nanRecoveries;
            if (disturb(nanRecoveries)) {
              skip = true;
            } else {
              leaveWith(NAN_INF_PROBLEM);
              leave = true;
            }
          } else {
            result = {IMPROVED, ConvergenceStatusEnum::SAME_COORDINATE};
            if (!auxiliaryProblem_)
              logWarning(logger_, loggerData_, "Resetting Hessian did not help to unstuck.", manager_);
            leave = true;
          }
        } else {
          result = {IMPROVED,
                    stepConvergence != ConvergenceStatusEnum::NEED_TO_CONTINUE ? stepConvergence : result.second};
          leave = true;
        }
      } else {
        if (result.second == ConvergenceStatusEnum::NEED_TO_CONTINUE)
          logWarning(logger_, loggerData_, "Unable to accept step, or step too small. Reset Hessian as last resort.",
                     manager_);
        resetHessian();
        skip = true;
      }
    }
    if (leave) break;
    if (skip) continue;

    // Multipliers.
    if (lineSearch.status == SQCommon::SUCCESS && qpMultipliersValid_) {
      // Moves lambda_ towards the QP multipliers by the accepted step length: from 2 towards 6
      // with alpha 0.5 gives 4. Stored entries are then clamped to plus or minus
      // maximalStartingLambda; absent ones are 0 and lie within that range.
      SparseVector blended = lambda_ + lineSearch.alpha * (qpMultipliers - lambda_);
      for (SparseVector::InnerIterator it(blended); it; ++it)
        it.valueRef() =
            std::max(-settings_.maximalStartingLambda, std::min(settings_.maximalStartingLambda, it.value()));
      lambda_ = blended;
    } else {
      estimateMultipliers(0, lambda_);
    }

    // Hessian: a null step was imitated above and moves nowhere.
    if (lineSearch.status != SQCommon::NO_CHANGE_ALONG_SLOP) {
      // More than 10*n small steps force a reset: with n = 3 that happens at a count of 31.
      if (10 * n < smallStepsCount_) {
        smallStepsCount_ = 0;
        resetHessian();
        logWarning(logger_, loggerData_, "Too many small steps. Hessian reset triggered.", manager_);
      } else if (!updateHessian(false)) {
        // A failed update is first answered by a reset and a new pass; if the matrix was fresh
        // already, the point itself is disturbed instead.
        if (hessianJustReset_) {
          if (disturb(nanRecoveries)) {
            ++nanRecoveries;
            continue;
          }
          leaveWith(NAN_INF_PROBLEM);
          break;
        }
        logWarning(logger_, loggerData_, "Got severe NaN/Inf problem: reset Hessian.", manager_);
        resetHessian();
        continue;
      } else {
        hessianJustReset_ = false;
      }
    }

    if (lineWanted(logger_, LoggingLevelEnum::Info, loggerData_, manager_))
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat("#%1%:f=%2%") % iteration % adapter_->currentObjectiveValue(), manager_);
    if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
      qv::toolbox::text::ClassicStringStream text;
      text << "@ " << summary(*adapter_->currentPoint()) << ", Feasibility(" << currentPointFeasible() << ")\n"
           << *adapter_;
      logTrace(logger_, loggerData_, text.str());
    }
  }

  if (lineWanted(logger_, LoggingLevelEnum::Info, loggerData_, manager_))
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("FINISHED SQP: (%1%,%2%) (#%3%:f=%4%)") % result.first.toString() %
                result.second.toString() % iteration % adapter_->currentObjectiveValue(),
            manager_);
  // The state is checked before the frame is restored, and an invalid one throws, so the caller
  // gets an exception in place of a returned result.
  if (!adapter_->isStateValid(true)) throw NaN_Inf_Problem("Invalid state");
  if (framed_) adapter_->restoreFrame(true);
  return result;
}

}  // namespace qx::opt

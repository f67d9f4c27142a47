/*
 * Minimises a nonlinear objective under constraints by sequential quadratic programming with a
 * filter. Each iteration of solve tests optimality, computes a descent direction, lets correctStep
 * turn it into a trial point, and then moves, restores feasibility, or resets the Hessians when no
 * step is usable. The accepted iterate lives in the adapter, while point_, objective_ and
 * constraints_ carry the trial, so refresh must reset them from the adapter before each round. The
 * old gradients have to be copied before a move, since the Hessian updates are built from
 * differences across it. All of this is member state, so one object runs one solve at a time.
 */
#include "opt/qp/SQ2P.h"
#include "opt/qp/SQPText.h"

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

using sqp::kDescentAccuracy;
using sqp::kFloatEpsilon;
using sqp::kNegligible;
constexpr double kFltMax = sqp::kFloatMax;

// Largest absolute entry. An empty vector gives 0, because Eigen's maxCoeff may not be called on
// one.
double largest(const Eigen::VectorXd& v) { return v.size() > 0 ? v.cwiseAbs().maxCoeff() : 0.0; }

}  // namespace

// The options are just stored here; solve reads them through readOptions, so changes made between
// two solves take effect.
SQ2P::SQ2P(std::shared_ptr<OptionsList> options)
    : options_(std::move(options)), logger_(LoggerManager::getLogger(LoggingFacilityEnum::SQ2P)) {}

// Defaulted here and not in the class, since this file sees the full types OptimalDescent and
// DescentDirection, which a unique_ptr needs to delete what it owns.
SQ2P::~SQ2P() = default;

EnumWrapper<LinearityTypeEnum> SQ2P::minimalObjectivesLinearity() const { return ExternalUserProblemEnums::LINEAR; }
EnumWrapper<LinearityTypeEnum> SQ2P::maximalObjectivesLinearity() const { return ExternalUserProblemEnums::GENERIC; }
// Required because solve dereferences the objective gradient at each iteration without asking
// whether there is one. The same holds for the constraint gradients whenever there are
// constraints.
EnumWrapper<GradientRequirementsEnum> SQ2P::objectivesGradientsRequirements() const {
  return GradientRequirementsEnum::REQUIRED;
}
EnumWrapper<LinearityTypeEnum> SQ2P::minimalConstraintsLinearity() const { return ExternalUserProblemEnums::LINEAR; }
EnumWrapper<LinearityTypeEnum> SQ2P::maximalConstraintsLinearity() const { return ExternalUserProblemEnums::GENERIC; }
EnumWrapper<GradientRequirementsEnum> SQ2P::constraintsGradientsRequirements() const {
  return GradientRequirementsEnum::REQUIRED;
}

// Puts the problem behind an NLPAdapter, because the iterations here work on a single scalar
// objective. The view takes over the caller's adapter pointer.
SolveResult SQ2P::solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                           std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) {
  auto view = std::make_shared<NLPAdapter>(options_, std::move(adapter), Eigen::VectorXd::Ones(1));
  return solveMOPThroughNLPAdapter(result, view, std::move(convergence), manager);
}

// Measures how far the given values lie outside the adapter's bounds. Without constraints it
// returns 0 before the bounds are dereferenced.
double SQ2P::violation(const Eigen::VectorXd& c) const {
  if (constraintsCount_ == 0) return 0.0;
  return constraintViolation(c, *adapter_->constraintsLowerBounds(), *adapter_->constraintsUpperBounds());
}

// Tests the values passed in, for instance those of a trial point, while currentFeasible tests the
// adapter's accepted point. Both use the same tolerance.
bool SQ2P::feasible(const Eigen::VectorXd& c) const {
  return adapter_->areConstraintsFeasible(c, convergence_->constraintsTolerance());
}

bool SQ2P::currentFeasible() const { return adapter_->isCurrentFeasible(convergence_->constraintsTolerance()); }

bool SQ2P::stateValid() {
  if (!adapter_->isStateValid(true)) return false;
  const double f = adapter_->currentObjectiveValue();
  // Written as a negated <= so that a NaN, for which every such comparison is false, is refused
  // together with values beyond kFltMax. Using > instead would let NaN through.
  if (!(std::fabs(f) <= kFltMax)) return false;
  if (adapter_->hasObjectiveGradient()) {
    // Held for the test: an adapter may hand out a gradient it keeps no other reference to.
    const auto g = adapter_->objectiveGradient();
    if (!Numerics::isFinite(g->data(), static_cast<int>(g->size()))) return false;
  }
  return true;
}

// Copies the accepted point back over the trial members, which discards a trial that was not moved
// to. Without constraints the values become an empty vector and the adapter is not asked for them.
void SQ2P::refresh() {
  point_ = *adapter_->currentPoint();
  objective_ = adapter_->currentObjectiveValue();
  constraints_ = constraintsCount_ > 0 ? Eigen::VectorXd(*adapter_->constraintsValues()) : Eigen::VectorXd();
}

// Starts a new round of direction checks with an empty stack, so entries of an earlier direction
// do not take part. It also replaces loggerData_, which the rest of the solve uses for its own log
// lines.
void SQ2P::prepareValidator(bool validateQN, LoggerDataPtr loggerData) {
  settings_.validateQN = validateQN;
  loggerData_ = std::move(loggerData);
  validatorStack_.clear();
}

// Returns true when the iterations have to end, either because the point is optimal or because the
// user stopped the run; result.first tells which. A failed estimate sets INTERNAL_ERROR but
// returns false, so solve still tries to step away from the point and clears that status at the
// next iteration.
bool SQ2P::checkOptimality(SolveResult& result) {
  if (!adapter_->submitQuery(manager_, nullptr, false)) {
    result.first = USER_TERMINATED;
    return true;
  }
  const double tolerance = convergence_->constraintsTolerance();
  Eigen::VectorXd direction;
  OptimalDescent::Outcome outcome =
      optimalDescent_->estimate(nullptr, adapter_, childData_, tolerance,
                                kDescentAccuracy * convergence_->objectiveFloor(), nullptr, nullptr, &direction);
  const bool isFeasible = currentFeasible();
  const double theta = violation(constraints_);
  if (!outcome.found) {
    logError(
        logger_, loggerData_,
        qv::toolbox::text::classicFormat("Unable to get optimal descent. f. val. = %1%, c. viol. = %2% (btl %3%)") %
            objective_ % theta % isFeasible,
        manager_);
    result.first = INTERNAL_ERROR;
    return false;
  }
  // The magnitude is a slope, negative for descent, so the log prints −dist as the distance and
  // the test takes its absolute value.
  double dist = outcome.magnitude;
  if (sqp::lineWanted(logger_, LoggingLevelEnum::Info, loggerData_, manager_))
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat(
                "Distance to KKT = %1%, function value = %4%, constraints violation = %2% (btl %3%)") %
                -dist % theta % isFeasible % objective_,
            manager_);
  // An infeasible point is not accepted as optimal, however flat the slope.
  if (!isFeasible) return false;
  const double s = objectiveScale_[0];
  // The estimate's descent is per unit step: with analytic gradients, on variables far
  // above 1, the test also weighs it over a step that moves the variables by their own size,
  // so that a badly scaled problem does not stop on a slope that only looks flat. Difference
  // gradients keep the plain test: their estimate is no finer than the differencing.
  const bool analytic = adapter_->hasAnalyticObjectiveGradient() &&
                        (constraintsCount_ == 0 || adapter_->hasAnalyticConstraintsGradients());
  // Captures dist and direction by reference, so calling it again after the second estimate below
  // tests the new values. The slope and the objective are both multiplied by the objective scale,
  // which keeps them comparable with each other.
  const auto passes = [&] {
    const double g = std::fabs(dist) * s, f = adapter_->currentObjectiveValue() * s;
    if (!linearObjectiveHeld(*convergence_, linearObjective_, dist, *adapter_->objectiveGradient())) return false;
    return analytic ? convergence_->descentConvergedAtScale(g, f, -1.0, direction, *adapter_->currentPoint())
                    : convergence_->gradientConverged(g, f, -1.0);
  };
  if (!passes()) return false;
  // Gradients taken by differences over a frame can look flat because the frame is too wide.
  // Passing once is therefore not enough: the frame is shrunk and the estimate repeated at the
  // smaller scale. When the frame cannot shrink further, the first result stands.
  if (framedGradients_ && adapter_->shrinkFrameTrust()) {
    optimalDescent_->reset(true);
    outcome =
        optimalDescent_->estimate(nullptr, adapter_, childData_, tolerance,
                                  kDescentAccuracy * convergence_->objectiveFloor(), nullptr, nullptr, &direction);
    if (!outcome.found) {
      logError(logger_, loggerData_, "Unable to get optimal descent", manager_);
      result.first = INTERNAL_ERROR;
      return false;
    }
    dist = outcome.magnitude;
    if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Distance to KKT after scale reduction = %1% ") % -dist);
    // The point has to pass again at the smaller scale. If it does not, the iterations go on with
    // the frame left shrunk.
    if (!(currentFeasible() && passes())) {
      if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
        logTrace(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Yet large opt. scale [%1% after reduction], continuing") %
                     adapter_->frameTrust());
      return false;
    }
  }
  // The last hurdle: a true result means that convergence was not confirmed, so the iterations
  // continue.
  if (recheckUnsquashedConvergence(*optimalDescent_, adapter_, convergence_, framedGradients_, s, logger_, manager_,
                                   childData_, dist))
    return false;
  result = {SUCCESS, ConvergenceStatusEnum::SMALL_GRADIENT};
  return true;
}

// Compares the trial in point_ and objective_ with the adapter's current design, so it must run
// before the move; afterwards both sides would be equal and it would report convergence. It
// reports IMPROVED and not SUCCESS, since a small step does not prove optimality.
bool SQ2P::checkStepConvergence(SolveResult& result) {
  if (!currentFeasible()) return false;
  // Points and tolerances are divided by the same scales. With a scale of 100, a move from 200 to
  // 201 is judged as one from 2 to 2.01. The objective further down is multiplied by its scale
  // instead.
  const Eigen::VectorXd previous = adapter_->currentPoint()->cwiseQuotient(variableScales_);
  const Eigen::VectorXd next = point_.cwiseQuotient(variableScales_);
  const Eigen::VectorXd tolerances = adapter_->variablesTolerance()->cwiseQuotient(variableScales_);
  if (convergence_->coordinatesConverged(previous, next, tolerances, -1.0)) {
    result = {IMPROVED, ConvergenceStatusEnum::SAME_COORDINATE};
    return true;
  }
  const double s = objectiveScale_[0];
  if (convergence_->objectiveConverged(adapter_->currentObjectiveValue() * s, objective_ * s,
                                       adapter_->objectiveTolerance() * s, -1.0)) {
    result = {IMPROVED, ConvergenceStatusEnum::SAME_OBJECTIVE};
    return true;
  }
  return false;
}

// Needs an adapter whose start is defined or can be recovered, and fills result as well as
// returning it. It gives up early with NAN_INF_PROBLEM when the start cannot be repaired, and
// throws NaN_Inf_Problem if the final state is invalid.
SolveResult SQ2P::solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                        std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) {
  // Setup.
  adapter_ = std::move(adapter);
  convergence_ = std::move(convergence);
  manager_ = manager;
  dimension_ = adapter_->dimension();
  constraintsCount_ = adapter_->constraintsNumber();
  const int n = dimension_;
  loggerData_ = manager ? manager->loggerData() : adapter_->getLoggerData();
  childData_ = loggerData_ ? LoggerData::create(loggerData_) : nullptr;
  // Has to come before the Filter is built, which takes two of its arguments from settings_.
  readOptions();
  optimalDescent_ = std::make_unique<OptimalDescent>(options_, false);
  descentDirection_ = std::make_unique<DescentDirection>(options_, true);
  Filter filter(adapter_, settings_.checkFunctionInTerminator, settings_.filterThetaMax, logger_, loggerData_,
                options_);
  lastStepNorm_ = 1.0;
  smallStepCount_ = 0;
  // The status that stands if the loop uses up its iterations; each other way out overwrites it.
  result = {MAXIMAL_ITERATIONS_REACHED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  // True if the objective gradient or a constraint gradient comes from differences over a frame.
  // Only then can shrinking the frame sharpen a result, so each use of shrinkFrameTrust below asks
  // for it first.
  framedGradients_ =
      adapter_->hasFramedObjectiveGradient() ||
      (constraintsCount_ > 0 && adapter_->hasConstraintsGradients() && adapter_->hasFramedConstraintsGradients());
  variableScales_ = Eigen::VectorXd::Ones(n);
  objectiveScale_ = Eigen::VectorXd::Ones(1);
  adapter_->collectScaleFactors(variableScales_, objectiveScale_);
  // The scales are used in entry-by-entry division and as objectiveScale_[0], so a vector that
  // comes back with another size is replaced by ones, which means no scaling.
  if (variableScales_.size() != n) variableScales_ = Eigen::VectorXd::Ones(n);
  if (objectiveScale_.size() != 1) objectiveScale_ = Eigen::VectorXd::Ones(1);
  refresh();
  touchedFeasible_ = feasible(constraints_);
  // Counts recoveries over the whole solve, at the start and later on; recoverFromNaN gets the
  // running number and decides whether to go on.
  int recoveries = 0;
  while (!stateValid()) {
    logWarning(logger_, loggerData_, "Starting point is UNDEFINED!", manager_);
    if (!recoverFromNaN(++recoveries)) {
      result.first = NAN_INF_PROBLEM;
      // Leaves without reaching the state check at the end, which would throw for such a point.
      return result;
    }
  }

  // objectiveLinear and constraintsLinear count moves in a row that left the gradients unchanged,
  // and turn to −1 once that is taken as proof of linearity; −2 means the warning was given too.
  // relaxed counts relaxed directions since the last fully successful one.
  int relaxed = 0, objectiveLinear = 0, constraintsLinear = 0;
  // Linearity the adapter states needs no count of unchanged gradients.
  linearObjective_ = adapter_->objectiveLinearity() == ExternalUserProblemEnums::LINEAR;
  const bool linearProgram = isLinearProgram(*adapter_) && posedByTheCaller(*convergence_);
  // True while the Hessians hold no update since the start or the last reset. Resetting them again
  // would then change nothing, so the stuck branch looks for another way out.
  bool hessianFresh = true;
  Eigen::VectorXd d = Eigen::VectorXd::Zero(n), dPrevious = Eigen::VectorXd::Zero(n);
  EnumWrapper<SQCommon::CorrectStepStatusEnum> lastStep = SQCommon::SUCCESS;
  EnumWrapper<ConvergenceStatusEnum> lastConvergence = ConvergenceStatusEnum::NEED_TO_CONTINUE;
  if (sqp::lineWanted(logger_, LoggingLevelEnum::Info, loggerData_, manager_))
    logInfo(logger_, loggerData_, "STARTED SQ2P @ " + sqp::summary(*adapter_->currentPoint()), manager_);
  filter.restart();

  const int maxIterations = convergence_->maximalIterations(n);
  int k = 1;
  bool finished = false;
  for (k = 1; k <= maxIterations; ++k) {
    refresh();
    const double theta = violation(constraints_);
    // Thresholds derived from the current violation and objective. At a point without violation
    // they are simply 0 and the objective.
    filterMargin_ = Eigen::Vector2d(theta * settings_.gammaTheta, objective_ - theta * settings_.gammaF);
    result.second = ConvergenceStatusEnum::NEED_TO_CONTINUE;
    // A failed KKT estimate of an earlier iteration does not outlive a later estimate.
    if (result.first == INTERNAL_ERROR) result.first = MAXIMAL_ITERATIONS_REACHED;
    if (checkOptimality(result)) {
      // Stopping in the first iteration means the start was already optimal, so nothing moved. A
      // stop by the user keeps its own status.
      if (k < 2 && result.first != USER_TERMINATED) result.first = NO_CHANGE;
      break;
    }
    // Copies, not references: after the move the adapter holds the gradients of the new point, and
    // their change is what updates the Hessians.
    const Eigen::VectorXd g = *adapter_->objectiveGradient();
    const GradientMatrix J = constraintsCount_ > 0 ? *adapter_->constraintsGradients() : GradientMatrix(0, n);
    descentDirection_->reset(false);
    validatorStack_.clear();
    if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
      if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
        logTrace(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("hessian? %1% sign? %2%") % adapter_->hasObjectiveHessian() %
                     adapter_->objectiveHessianIsPositiveDefinite());
    }
    // Lets the region grow by at most thetaMax over the last step, and caps it at the largest of
    // that step, the violation and 1. With a thetaMax of 10 and no violation, a last step of 0.01
    // gives min(0.1, 1) = 0.1, and a last step of 5 gives min(50, 5) = 5.
    const double regionTrust = std::min(lastStepNorm_ * settings_.thetaMax, std::max({lastStepNorm_, theta, 1.0}));
    // A positive definite Hessian already keeps the quadratic model bounded, so −1.0 is passed in
    // place of a radius.
    const double trust = adapter_->objectiveHessianIsPositiveDefinite() ? -1.0 : regionTrust;
    bool quasiNewton = true;
    DescentDirection::DescentResult descent = descentDirection_->compute(
        nullptr, adapter_, childData_, 1.0, true, kDescentAccuracy * convergence_->objectiveFloor(), trust, false,
        false, true, false, &quasiNewton, &d, false, this);
    if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
      logTrace(
          logger_, loggerData_,
          std::string("DescentDirection: status = ") + descent.status.toString() + ", direction = " + sqp::summary(d));
    }
    // Set to false when the direction should not be tried. That skips correctStep and leads to the
    // restoration, or to the stuck branch if the point is feasible.
    bool proceed = true;
    switch (descent.status.value()) {
      case DescentDirection::SUCCESS:
        relaxed = 0;
        break;
      case DescentDirection::RELAXATION:
        if (currentFeasible()) {
          logWarning(logger_, loggerData_,
                     "DescentDirection was resolved with RELAXATION status in feasible point. Ignored.", manager_);
        } else if (++relaxed > settings_.maxRelaxedSteps) {
          logWarning(logger_, loggerData_, "Too many relaxed steps. Go to FRP.", manager_);
          proceed = false;
        }
        break;
      case DescentDirection::TERMINATED:
        result.first = USER_TERMINATED;
        finished = true;
        break;
      default:
        // At a feasible point there is nothing left to restore, so a failed direction ends the
        // solve. At an infeasible one the restoration may still find a better place to go on from.
        if (currentFeasible()) {
          logError(logger_, loggerData_, "Unable to get descent direction", manager_);
          result.first = INTERNAL_ERROR;
          finished = true;
        } else {
          logWarning(logger_, loggerData_, "FRP or hessian reset requested.", manager_);
          proceed = false;
        }
        break;
    }
    // The break inside the switch leaves only the switch, so the loop needs this flag to end.
    if (finished) break;
    bool firstAttempt = true;
    const auto slopeLine = [&](const char* format) {
      if (!logger_ || !logger_->isEnabled(LoggingLevelEnum::Debug, loggerData_) || !adapter_->isCurrentFeasible(0.0))
        return;
      const double slope = g.dot(d);
      if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
        logDebug(logger_, loggerData_, qv::toolbox::text::classicFormat(format) % slope % (slope < kDescentAccuracy));
    };
    slopeLine("Feasible, check slope: %1% (bdt %2%)");
    // With difference gradients a direction of negligible size is noise and counts as zero;
    // otherwise it has to be exactly zero.
    const auto nullDirection = [&] {
      const double size = largest(d);
      return size == 0.0 || (framedGradients_ && size <= kNegligible);
    };
    if (proceed && nullDirection()) {
      logTrace(logger_, loggerData_, "Try steepest descent.");
      // The second attempt does without quasi-Newton information, keeps to the trust region even
      // if the Hessian is positive definite, and passes no validator. firstAttempt is cleared
      // because resetting the Hessians could not change a direction found this way.
      quasiNewton = false;
      descent = descentDirection_->compute(nullptr, adapter_, childData_, 1.0, true,
                                           kDescentAccuracy * convergence_->objectiveFloor(), regionTrust, false, false,
                                           true, false, &quasiNewton, &d, false, nullptr);
      proceed = (descent.status == DescentDirection::SUCCESS || descent.status == DescentDirection::RELAXATION) &&
                !nullDirection();
      firstAttempt = false;
      if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
        logTrace(
            logger_, loggerData_,
            std::string("OptimalDescent: status = ") + descent.status.toString() + ", direction = " + sqp::summary(d));
      }
      slopeLine("Feasible, re-check slope: %1% (bdt %2%)");
    }
    // The previous iteration did not move and the new direction points the same way, so trying it
    // would most likely fail again and the loop could repeat until the limit.
    if (lastStep == SQCommon::NO_CHANGE && collinearitySign(d, dPrevious) == 1) {
      const double a = d.norm(), b = dPrevious.norm();
      // Lengths that differ by a factor of thetaMax or more make it a different trial after all.
      // With a thetaMax of 10, norms of 1 and 0.05 go on, as 0.5 ≤ 1, while 1 and 0.5 do not.
      if (a * settings_.thetaMax <= b || b * settings_.thetaMax <= a) {
        if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
          logDebug(logger_, loggerData_,
                   qv::toolbox::text::classicFormat("Suspicious collinear step (%1%/%2%)") % a % b);
      } else if (framedGradients_ && adapter_->shrinkFrameTrust()) {
        if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
          logTrace(logger_, loggerData_,
                   qv::toolbox::text::classicFormat(
                       "NULL search dir even after Hessian reset, try do diminish opt. scale [%1% after "
                       "reduction]") %
                       adapter_->frameTrust());
        continue;
      } else {
        // result.second was cleared at the top of this iteration, so the reason noted when the
        // last step was judged too small is taken from lastConvergence.
        result.second = lastConvergence != ConvergenceStatusEnum::NEED_TO_CONTINUE
                            ? lastConvergence
                            : EnumWrapper<ConvergenceStatusEnum>(ConvergenceStatusEnum::SAME_COORDINATE);
        result.first = IMPROVED;
        if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
          logDebug(logger_, loggerData_,
                   qv::toolbox::text::classicFormat("New step is collinear to previous one (%1%/%2%)") % a % b);
        break;
      }
    }
    dPrevious = d;
    // Assumes no step until correctStep says otherwise, so an iteration that skips it also counts
    // as one without a move.
    lastStep = SQCommon::NO_CHANGE;
    lastConvergence = ConvergenceStatusEnum::NEED_TO_CONTINUE;

    enum Next { RESTORE, MOVE, STUCK };
    // Whatever is not accepted below is sent to the restoration by default, which turns into STUCK
    // at a feasible point.
    Next next = RESTORE;
    if (proceed) {
      const EnumWrapper<SQCommon::CorrectStepStatusEnum> s = correctStep(d, filter);
      lastStep = s;
      if (s == SQCommon::SUCCESS) {
        SolveResult converged = result;
        if (checkStepConvergence(converged)) {
          // A step this small is not taken. The status is recorded, and since checkStepConvergence
          // requires a feasible point, RESTORE becomes STUCK: the Hessians are reset for another
          // try, or the solve ends with this status if that cannot help.
          result = converged;
          lastConvergence = result.second;
          lastStep = SQCommon::NO_CHANGE;
          next = RESTORE;
        } else {
          next = MOVE;
        }
      } else if (s == SQCommon::NAN_INF_PROBLEM) {
        next = STUCK;
      }
    }
    if (next == RESTORE) {
      if (currentFeasible()) {
        next = STUCK;
      } else {
        EnumWrapper<OptimizerStatusEnum> restored = SUCCESS;
        restoreFeasibility(restored, filter);
        const OptimizerStatusEnum r = restored.value();
        // A range over the enum, so it depends on the order of its values: every status from
        // MAXIMAL_ITERATIONS_REACHED to NAN_INF_PROBLEM ends the solve. After the checks here, any
        // other status counts as a restored point to move to.
        if (r == INFEASIBLE_PROBLEM || (r >= MAXIMAL_ITERATIONS_REACHED && r <= NAN_INF_PROBLEM)) {
          result.first = r;
          break;
        }
        if (r == INVALID_PROBLEM) {
          // The nested solve found the problem unusable: the solve ends there, without moving
          // to a point the restoration did not deliver.
          result.first = INVALID_PROBLEM;
          break;
        }
        next = MOVE;
      }
    }
    if (next == MOVE) {
      // Taken before the adapter is changed, while its current point is still the old one.
      const Eigen::VectorXd step = point_ - *adapter_->currentPoint();
      lastStepNorm_ = step.norm();
      if (lastStepNorm_ == 0.0) {
        logWarning(logger_, loggerData_, "Step is out of numerical precision", manager_);
        // A length of zero would make the next trust radius zero too, since the radius is at most
        // lastStepNorm_ times thetaMax.
        lastStepNorm_ = kFloatEpsilon;
      }
      // Keeps the old design so that the move can be undone if the new point turns out to be
      // undefined.
      const DesignArchiveEntry snapshot(
          *adapter_->currentPoint(), Eigen::VectorXd::Constant(1, adapter_->currentObjectiveValue()),
          constraintsCount_ > 0 ? Eigen::VectorXd(*adapter_->constraintsValues()) : Eigen::VectorXd());
      adapter_->shiftFrame(point_, framedGradients_);
      adapter_->setCurrentDesign(DesignArchiveEntry(point_, Eigen::VectorXd::Constant(1, objective_), constraints_));
      if (!stateValid()) {
        logWarning(logger_, loggerData_, "Proposed point is UNDEFINED!", manager_);
        adapter_->setCurrentDesign(snapshot);
        adapter_->resetFrame(adapter_->frameTrust(), true);
        // After the rollback, a Hessian built from updates is blamed first and reset. Only when it
        // was already fresh is a recovery spent.
        if (!hessianFresh) {
          logWarning(logger_, loggerData_, "Trying to reset hessain", manager_);
          adapter_->resetObjectiveHessian();
          if (constraintsCount_ > 0) adapter_->resetConstraintsHessians();
          hessianFresh = true;
        } else if (!recoverFromNaN(++recoveries)) {
          result.first = NAN_INF_PROBLEM;
          break;
        }
        continue;
      }
      const Eigen::VectorXd y = *adapter_->objectiveGradient() - g;
      GradientMatrix dJ;
      double jN = 0.0;
      if (constraintsCount_ > 0) {
        dJ = *adapter_->constraintsGradients() - J;
        jN = dJ.norm();
      }
      const double yN = largest(y);
      // A count of unchanged gradients is evidence only while they stay unchanged: a change
      // (a kink crossed, a bend reached) starts it again, and with it the linear judgement
      // that the unbounded ray below rests on.
      if (yN != 0.0) objectiveLinear = 0;
      if (jN != 0.0) constraintsLinear = 0;
      // For n = 2 the fifth unchanged gradient in a row leads to the judgement, as 5 > 4. The
      // negative value then stops the counting until a changed gradient sets it back to 0. Without
      // constraints jN stays 0, so the constraint count below runs in the same way.
      if (yN == 0.0 && objectiveLinear >= 0 && ++objectiveLinear > 2 * n) {
        objectiveLinear = -1;
        logDebug(logger_, loggerData_, "Function seems to be linear.");
      }
      if (jN == 0.0 && constraintsLinear >= 0 && ++constraintsLinear > 2 * n) {
        constraintsLinear = -1;
        logDebug(logger_, loggerData_,
                 "Constraints seems to be linear, SQP probably would be less time-consuming for such problem.");
      }
      if (constraintsLinear == -1 && objectiveLinear == -1) {
        // Moves on to −2 so that the warning appears once; the test for an unlimited fall accepts
        // −1 and −2 alike.
        constraintsLinear = -2;
        logWarning(logger_, loggerData_, "Problem seems to be completely linear, but NLP is invoked.", manager_);
      }
      // A linear problem that falls along a ray nothing limits falls without end: the
      // iterations stop there instead of stepping along it as far as the trust allows.
      if (((constraintsLinear < 0 && objectiveLinear == -1) || linearProgram) && currentFeasible() &&
          unlimitedFall(*adapter_, step)) {
        logWarning(logger_, loggerData_,
                   linearProgram ? kLinearRayMessage
                                 : "The objective is unbounded below: the problem seems linear, and it falls along a "
                                   "ray that no bound or constraint limits",
                   manager_);
        result = {IMPROVED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
        break;
      }
      // A zero change still updates the Hessian while the count is running, but not once the
      // objective has been judged linear.
      if (yN != 0.0 || objectiveLinear > 0) {
        adapter_->updateObjectiveHessian(step, y, settings_.hessianDampingFactor);
        hessianFresh = false;
      }
      if (constraintsCount_ > 0 && (jN != 0.0 || constraintsLinear > 0)) {
        adapter_->updateConstraintsHessians(step, dJ, 0.2);
        hessianFresh = false;
      }
      if (logger_ && logger_->isEnabled(LoggingLevelEnum::Debug, loggerData_)) {
        qv::toolbox::text::ClassicStringStream text;
        text << "Iter #" << k << " @ ";
        printVectorSummary(text, *adapter_->currentPoint(), true);
        text << *adapter_;
        logDebug(logger_, loggerData_, text.str());
      }
      continue;
    }
    // Stuck: no usable step.
    if (hessianFresh || !firstAttempt) {
      // Resetting the Hessians cannot help here: either they are fresh or the direction did not
      // use them. Shrinking the frame comes next, and after that a recovery if the trial was
      // undefined.
      if (framedGradients_ && adapter_->shrinkFrameTrust()) {
        if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
          logTrace(logger_, loggerData_,
                   qv::toolbox::text::classicFormat(
                       "NULL search dir even after Hessian reset, try do diminish opt. scale [%1% after "
                       "reduction]") %
                       adapter_->frameTrust());
        continue;
      }
      if (result.second == ConvergenceStatusEnum::NEED_TO_CONTINUE) {
        if (lastStep == SQCommon::NAN_INF_PROBLEM) {
          if (!recoverFromNaN(++recoveries)) {
            result.first = NAN_INF_PROBLEM;
            break;
          }
          continue;
        }
        result = {IMPROVED, ConvergenceStatusEnum::SAME_COORDINATE};
        logWarning(logger_, loggerData_, "Resetting Hessian did not help to unstuck", manager_);
        break;
      }
      // Reached when the step was judged too small, so the status stored by checkStepConvergence
      // is kept.
      break;
    }
    if (result.second == ConvergenceStatusEnum::NEED_TO_CONTINUE)
      logWarning(logger_, loggerData_, "Unable to accept step, or step too small. Reset Hessian as last resort.",
                 manager_);
    adapter_->resetObjectiveHessian();
    if (constraintsCount_ > 0) adapter_->resetConstraintsHessians();
    // If the next iteration is stuck as well, this leads to the branch above, so resets do not
    // follow each other without a move in between.
    hessianFresh = true;
  }
  if (sqp::lineWanted(logger_, LoggingLevelEnum::Info, loggerData_, manager_))
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("FINISHED SQ2P: (%1%,%2%) (#%3%:f=%4%)") % result.first.toString() %
                result.second.toString() % k % adapter_->currentObjectiveValue(),
            manager_);
  // Checked before the frame is restored, so a caller does not get a status for a point whose
  // values are undefined.
  if (!adapter_->isStateValid(true)) throw NaN_Inf_Problem("Invalid state");
  if (framedGradients_) adapter_->restoreFrame(true);
  return result;
}

}  // namespace qx::opt

// The nested sub-problems of the descent-direction engine: the quasi-Newton descent, the
// linear and quadratic relaxations, and the quasi-Newton stage that drives them.

#include "opt/common/OptException.h"
#include "opt/descent/DescentDirection.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/nlp/DescentDirectionNLPAdapter.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace qx::opt {

namespace {

// Equals 2 to the power -23. solveRelaxationProblem uses it as a fixed gradient tolerance, while
// solveQuasiNewtonProblem derives its own from the incoming value.
constexpr double kEpsilon23 = 1.1920928955078125e-07;

// Statuses whose final point is still worth using as a step. Running out of iterations counts, so
// a quasi-Newton solve stopped at its limit of 500 still delivers a direction.
bool accepted(OptimizerStatusEnum status) {
  return status == OptimizerStatusEnum::SUCCESS || status == OptimizerStatusEnum::IMPROVED ||
         status == OptimizerStatusEnum::NO_CHANGE || status == OptimizerStatusEnum::MAXIMAL_ITERATIONS_REACHED;
}

}  // namespace

// Returns 0 for an accepted solve, -1 for an infeasible problem and 1 for any other status, user
// termination included. Both direction and value are read on entry and overwritten only when the
// result is 0, so after a failure the caller still holds what it passed in. An unsupported problem
// leaves by exception instead of a return code.
int DescentDirection::solveQuasiNewtonProblem(const std::shared_ptr<NLPAdapterInterface>& problem,
                                              const LoggerDataPtr& loggerData, Eigen::VectorXd& direction,
                                              double& value, bool& interrupted, bool quasiNewton,
                                              OptimalSolutionValidator* solveContext) {
  interrupted = false;
  const LoggerDataPtr nested = loggerData ? LoggerData::create(loggerData) : nullptr;
  OptimizationManager manager(options_, nested, false, false);
  auto details = std::make_shared<OptimizationProblemDetails>(options_, loggerData);
  // value is still the caller's incoming magnitude here: the tolerance has to be derived before
  // the solution replaces it below.
  details->setGradientTolerance(quasiNewtonGradientTolerance(value, precisionFactor_));
  details->setCoordinateTolerance(0.0);
  details->setObjectiveTolerance(0.0);
  details->setConstraintsTolerance(1.0);
  details->setMaximalIterations(500);
  details->setMaximalAmendAttempts(0);
  details->setStrictFeasibility(false);
  details->setExactLimits(false);
  details->setGlobalPhaseIntensity(0.0);
  details->setLocalSearchRequired(true);
  details->setProblemFlavor(OptimizationProblemFlavorEnum::QN_DESCENT);
  details->setBudgetMode(false);
  details->setAssumePositiveHessian(true);
  OptimizationManager::ConvergenceStatus convergence = ConvergenceStatusEnum::NEED_TO_CONTINUE;
  const OptimizationManager::Status status = manager.solveNLP(problem, details, &convergence, true, solveContext);
  const char* word = quasiNewton ? "QN descent" : "Descent";
  if (logs(logger_, LoggingLevelEnum::Trace, loggerData))
    logTrace(logger_, loggerData,
             qv::toolbox::text::classicFormat("%1% construction finished with %2% status") % word % status.toString());
  if (status.value() == OptimizerStatusEnum::UNSUPPORTED_PROBLEM)
    throw UnsupportedProblem("Unsupported  NLP (QN DESCENT)");
  // A user stop is not an accepted status, so it comes back as 1 together with this flag; the
  // return code alone cannot tell it from an ordinary failure.
  interrupted = status.value() == OptimizerStatusEnum::USER_TERMINATED;
  const bool ok = accepted(status.value());
  if (ok) {
    if (logs(logger_, LoggingLevelEnum::Trace, loggerData))
      logTrace(logger_, loggerData,
               qv::toolbox::text::classicFormat("%1% optimization status %2% [convergence status %3%]") % word %
                   status.toString() % convergence.toString());
    // The descent adapter extracts the direction and its value itself. For any other problem the
    // leading entries of the current point are taken, as many as direction already holds, so the
    // caller must size direction before the call.
    auto* adapter = dynamic_cast<DescentDirectionNLPAdapter*>(problem.get());
    if (adapter) {
      value = adapter->solution(direction);
    } else {
      direction = problem->currentPoint()->head(static_cast<Eigen::Index>(direction.size()));
      value = problem->currentObjectiveValue();
    }
  } else {
    if (logs(logger_, LoggingLevelEnum::Debug, loggerData))
      logDebug(
          logger_, loggerData,
          qv::toolbox::text::classicFormat("Abnormal optimization status: %1% [convergence %2%], %3% step REJECTED") %
              status.toString() % convergence.toString() % (quasiNewton ? "QN" : "descent"));
  }
  // Infeasibility gets its own code because quasiNewtonStage answers it with a relaxation, whereas
  // a result of 1 leads it back to the linear descent.
  if (status.value() == OptimizerStatusEnum::INFEASIBLE_PROBLEM) return -1;
  return ok ? 0 : 1;
}

// Builds the relaxed descent problem, solves it and returns the solver's status. direction is
// written on SUCCESS alone; with any other status it keeps its incoming content, and an
// unsupported problem throws.
EnumWrapper<OptimizerStatusEnum> DescentDirection::solveRelaxationProblem(
    const std::shared_ptr<MOPAdapterInterface>& mop, const std::shared_ptr<NLPAdapterInterface>& nlp,
    const std::shared_ptr<AdapterInterface>& adapter, const LoggerDataPtr& loggerData, const GradientMatrix& G,
    const GradientMatrix& J, const std::vector<int>& objectives, const std::vector<int>& constraints,
    std::shared_ptr<const Eigen::MatrixXd> basis, bool quadratic, double trust, bool zeroLimits, bool regularized,
    bool boxed, bool activeOnly, double feasibilityTolerance, double weight, Eigen::VectorXd& direction) {
  const char* kind = quadratic ? "QUADRATIC" : "LINEAR";
  // Feeds the first five placeholders, using an empty string for each flag that is off so that the
  // argument count stays the same. The format is returned unfinished, which lets the closing
  // message add the status as its sixth argument.
  auto words = [&](boost::format f) {
    return f % kind % (zeroLimits ? " ZERO_LIMITS" : "") % (regularized ? " REGULARIZED" : "") %
           (boxed ? " BOXED" : "") % (activeOnly ? " ACTIVE_ONLY" : "");
  };
  if (logs(logger_, LoggingLevelEnum::Trace, loggerData))
    logTrace(logger_, loggerData, words(qv::toolbox::text::classicFormat("Start %1%%2%%3%%4%%5% relaxation")));
  if (weight > 0.0)
    logTrace(logger_, loggerData, qv::toolbox::text::classicFormat("Relaxation objective weight %1%") % weight);
  const LoggerDataPtr nested = loggerData ? LoggerData::create(loggerData) : nullptr;
  // G, J and both index lists are passed by address, so the caller's objects have to stay alive
  // throughout the solve.
  auto problem = std::make_shared<DescentDirectionNLPAdapter>(
      mop, nlp, adapter, nested, &G, &J, &objectives, &constraints, std::move(basis), quadratic, trust, zeroLimits,
      regularized, boxed, 0.0, feasibilityTolerance, weight, nullptr, nullptr, false);
  OptimizationManager manager(options_, nested, false, false);
  auto details = std::make_shared<OptimizationProblemDetails>(options_, loggerData);
  details->setGradientTolerance(kEpsilon23);
  details->setCoordinateTolerance(0.0);
  details->setObjectiveTolerance(0.0);
  // Ten times tighter than the caller's feasibility tolerance: 1e-6 there becomes 1e-7 here.
  details->setConstraintsTolerance(0.1 * feasibilityTolerance);
  details->setMaximalIterations(100);
  details->setMaximalAmendAttempts(0);
  details->setStrictFeasibility(false);
  details->setExactLimits(false);
  details->setGlobalPhaseIntensity(0.0);
  details->setLocalSearchRequired(true);
  details->setProblemFlavor(quadratic ? OptimizationProblemFlavorEnum::QUADRATIC_RELAXATION_PROBLEM
                                      : OptimizationProblemFlavorEnum::LINEAR_RELAXATION_PROBLEM);
  details->setBudgetMode(false);
  details->setAssumePositiveHessian(false);
  const OptimizationManager::Status status = manager.solveNLPAdapter(problem, details, true, nullptr);
  if (logs(logger_, LoggingLevelEnum::Trace, loggerData))
    logTrace(
        logger_, loggerData,
        words(qv::toolbox::text::classicFormat("Done  %1%%2%%3%%4%%5% relaxation, status %6%")) % status.toString());
  // Stricter than accepted(): a relaxation that stops at its 100 iterations is not read out, and
  // the caller sees that status and falls back.
  if (status.value() == OptimizerStatusEnum::SUCCESS) {
    problem->solution(direction);
  } else if (status.value() == OptimizerStatusEnum::UNSUPPORTED_PROBLEM) {
    throw UnsupportedProblem("Unsupported  NLP (RELAXATION)");
  }
  return status;
}

// Tries to replace the linear direction in td with a quasi-Newton one. A return of true means
// direction and result are final; false means that only td, status and infeasible carry the
// outcome and the caller goes on from them. On entry, infeasible says that td holds no direction
// to start from.
bool DescentDirection::quasiNewtonStage(
    const std::shared_ptr<MOPAdapterInterface>& mop, const std::shared_ptr<NLPAdapterInterface>& nlp,
    const std::shared_ptr<AdapterInterface>& adapter, const LoggerDataPtr& loggerData, const GradientMatrix& G,
    const GradientMatrix& J, double feasibilityTolerance, bool relaxationsAllowed, double zeroTolerance,
    double trustRadius, bool zeroLimits, bool regularized, bool boxed, bool activeOnly, int state, ThreadData& td,
    DescentStatus& status, bool& infeasible, Eigen::VectorXd& direction, bool reductionForced,
    OptimalSolutionValidator* solveContext, bool* quasiNewtonFlag, DescentResult& result) {
  const Eigen::Index n = static_cast<Eigen::Index>(adapter->dimension());
  // 1. and 2.
  logDebug(logger_, loggerData, "Start QN descent");
  const LoggerDataPtr nested = loggerData ? LoggerData::create(loggerData) : nullptr;
  // A copy, so the warm start does not change when td.direction is overwritten later in this
  // stage.
  auto warmStep = infeasible ? nullptr : std::make_shared<const Eigen::VectorXd>(td.direction);
  // Its address goes to the adapter, so it must be a local that lives as long as the solve and not
  // a temporary.
  const double warmLevel = td.magnitude;
  auto problem = std::make_shared<DescentDirectionNLPAdapter>(
      mop, nlp, adapter, nested, &G, &J, &td.liveObjectives, &td.liveConstraints, td.basis, true, trustRadius,
      zeroLimits, regularized, boxed, 0.0, feasibilityTolerance, -1.0, warmStep, infeasible ? nullptr : &warmLevel,
      !infeasible && state == PARTIAL_TRUST);
  // Sized to n even without a warm start, because solveQuasiNewtonProblem reads the length.
  // Working on copies keeps the linear direction and magnitude in td intact if the solve fails.
  Eigen::VectorXd out = infeasible ? Eigen::VectorXd::Zero(n) : td.direction;
  double magnitude = infeasible ? 0.0 : td.magnitude;
  bool interrupted = false;
  // 3.
  const int r = solveQuasiNewtonProblem(problem, loggerData, out, magnitude, interrupted, true, solveContext);
  // Solves the linear descent again on demand. Both uses below are limited to the case where the
  // stage was entered without a direction.
  auto relinearise = [&]() {
    return solveLinearDescent(mop, nlp, adapter, loggerData, G, J, feasibilityTolerance, true, zeroTolerance, td,
                              reductionForced);
  };
  // 4. An infeasible quasi-Newton problem.
  if (r == -1 && !interrupted) {
    if (!relaxationsAllowed) {
      reset(false);
      direction = Eigen::VectorXd::Zero(n);
      result = {INFEASIBLE, 0.0};
      return true;
    }
    logDebug(logger_, loggerData, "QN descent problem is infeasible, trying QUADRATIC relaxation");
    // The weight is estimated from the least infeasible result recorded by the failed problem, so
    // that adapter must still exist at this point. A result of zero or less counts as no estimate
    // and becomes 1.0, which makes the weight equal to the plain factor before the cap.
    double w = relaxationWeightEstimate(problem->leastInfeasibility(), problem->leastInfeasibilityObjective());
    if (w <= 0.0) {
      logWarning(logger_, loggerData,
                 qv::toolbox::text::classicFormat("Unable to estimate relative relaxation weight, using default %1%") %
                     relaxationObjectiveFactor_);
      w = 1.0;
    }
    // With a factor of 10 and a maximum of 100, an estimate of 2 gives 20, while an estimate of 50
    // would give 500 and is cut to 100.
    const double weight = std::min(relaxationObjectiveMaxFactor_, w * relaxationObjectiveFactor_);
    const double trust = maximalTrustFactor_ == 0.0 ? -1.0 : trustRadius;
    // The infeasible solve left out untouched, so this starts as the old linear direction, or as
    // zeros when there was none.
    Eigen::VectorXd relaxed = out;
    const auto s = solveRelaxationProblem(mop, nlp, adapter, loggerData, G, J, td.liveObjectives, td.liveConstraints,
                                          td.basis, true, trust, zeroLimits, regularized, boxed, activeOnly,
                                          feasibilityTolerance, weight, relaxed);
    if (s.value() == OptimizerStatusEnum::SUCCESS) {
      td.direction = relaxed;
      td.quasiNewton = true;
      // The relaxation hands back a direction but no magnitude, so the magnitude is recomputed
      // from the gradients of the live objectives.
      td.magnitude = worstSlope(G, relaxed, td.liveObjectives);
      direction = td.direction;
      result = {RELAXATION, td.magnitude};
      return true;
    }
    logWarning(logger_, loggerData,
               qv::toolbox::text::classicFormat("QUADRATIC relaxation finished with %1%") % s.toString());
    // If the stage began with a linear direction, it is still in td and status still describes it,
    // so no new solve is needed. Otherwise one has to be computed now.
    DescentStatus linear = status;
    if (infeasible) linear = relinearise();
    // No direction is left to offer: the engine is reset and a zero vector goes out with the
    // linear status.
    if (linear.value() == TERMINATED || linear.value() == FAILED) {
      reset(false);
      direction = Eigen::VectorXd::Zero(n);
      *quasiNewtonFlag = false;
      result = {linear, 0.0};
      return true;
    }
    direction = td.direction;
    td.quasiNewton = false;
    *quasiNewtonFlag = false;
    result = {linear, td.magnitude};
    return true;
  }
  // 5.
  if (r == 0) {
    // Direction, magnitude and the quasi-Newton mark are replaced together, and infeasible is
    // cleared because td now holds a usable direction.
    td.direction = out;
    td.magnitude = magnitude;
    td.quasiNewton = true;
    status = SUCCESS;
    infeasible = false;
  } else {
    td.quasiNewton = false;
    // When a linear direction existed on entry this block is skipped, and td keeps that direction
    // and its magnitude as the fallback.
    if (infeasible && relaxationsAllowed) {
      // After a user stop no further solve is started.
      if (interrupted) {
        status = TERMINATED;
      } else {
        status = relinearise();
        if (status.value() == TERMINATED || status.value() == FAILED) {
          reset(false);
          td.direction = Eigen::VectorXd::Zero(n);
          td.magnitude = 0.0;
        } else {
          // Cleared only when the linear solve delivered; after a failure it stays set, which the
          // trace output below relies on.
          infeasible = false;
        }
      }
    }
    // Also covers a stop while a linear direction was at hand: status turns to TERMINATED, yet td
    // keeps that direction.
    if (interrupted) status = TERMINATED;
  }
  // 6.
  if (logs(logger_, LoggingLevelEnum::Debug, loggerData))
    logDebug(logger_, loggerData,
             qv::toolbox::text::classicFormat("Done  QN descent, status %1%%2%") % (r == 0 ? "OK" : "FAILED") %
                 (interrupted ? " [user interrupted]" : ""));
  if (traceEnabled_) {
    if (infeasible) {
      logTrace(logger_, loggerData, "QN descent UNKNOWN!");
    } else {
      qv::toolbox::text::ClassicStringStream text;
      text << "QN descent [" << td.magnitude << "]:  ";
      printVectorSummary(text, td.direction, false);
      logTrace(logger_, loggerData, text.str());
    }
  }
  if (r == 0)
    logDebug(logger_, loggerData, qv::toolbox::text::classicFormat("Descent magnitude [QN] %1%") % td.magnitude);
  return false;
}

}  // namespace qx::opt

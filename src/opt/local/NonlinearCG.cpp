/*
 * Minimizes one objective inside box bounds by a sequence of line searches, each along a direction
 * built from the new gradient and the previous direction. The adapter holds the current point,
 * value and gradient: a search moves it, and the loop then reads the results back, so bounds and
 * gradient must be fetched after the search and before the convergence test. A claim of
 * convergence is not accepted at once but passes a chain of checks that can continue the run or
 * downgrade its result. Exits from the loop meet at the common reporting and closing steps at the
 * end.
 */
#include "opt/local/NonlinearCG.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/nlp/LineSearchMultidimension.h"
#include "opt/nlp/NonlinearCGBetaUpdater.h"
#include "opt/solverapi/Convergence.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <cstdint>
#include <sstream>

namespace qx::opt {

namespace {
const std::string kPrefix = "/Algorithms/NonlinearCG/";
using Type = LineSearchInterfaceFactory::LineSearchInterfaceTypeEnum;
using Beta = NonlinearCGBetaUpdaterFactory::BetaUpdaterTypeEnum;

std::string column(const char* format, double value) {
  return (qv::toolbox::text::classicFormat(format) % value).str();
}
}  // namespace

NonlinearCG::NonlinearCG(std::shared_ptr<OptionsList> options) : LocalSolverFrame(std::move(options)) {}

NonlinearCG::~NonlinearCG() = default;

void NonlinearCG::registerOptions(Registry& registry) {
  solverframe::registerLineSearchMethod(registry, kPrefix + "line_search_method", {Type::WOLFE, Type::STRONG_WOLFE},
                                        "Line search method (uses gradient information)");
  solverframe::registerLineSearchMethod(registry, kPrefix + "line_search_method_no_grad",
                                        {Type::GOLDSTEIN, Type::ARMIJO},
                                        "Line search method (without gradient information)");
  auto betas = std::make_shared<StringOptionValidator>();
  // The accepted strings come from the enum's own text form, so each of them converts back to the
  // enum in solve(). The default below has to be one of them.
  for (const Beta beta : {Beta::FLETCHER_REEVES, Beta::POLAK_REBIERE_POLYAK, Beta::HAGER_ZHANG}) {
    const std::string name = EnumWrapper<Beta>(beta).toString();
    betas->addValidString(name, name + " beta update method.");
  }
  registry.registerOption<std::string>(kPrefix + "beta_update_method", "Hager-Zhang", betas)
      ->setDescription("Method to update beta parameter.");
  registry
      .registerOption<double>(kPrefix + "step_factor", 2.13905670688898,
                              std::make_shared<BoundedOptionValidator>(0.01, 100.0, false, false))
      ->setDescription("Initial guess for the next step size is this number times the step size at previous iterate");
  registry
      .registerOption<int>(kPrefix + "reset_period", 1,
                           std::make_shared<BoundedOptionValidator>(1, 100000, false, false))
      ->setDescription("Reset is enforced at every reset_period * N iteration N being the problem dimensionality.");
  registry.registerOption<double>(kPrefix + "use_objective_filter", 20.0)
      ->setDescription(
          "Should line search use objective filtering? If value zero of negative filtering does not use. Otherwise the "
          "value used as relative threshold.");
}

SolveResult NonlinearCG::solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                               std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) {
  const LoggerPtr logger = LoggerManager::getLogger(LoggingFacilityEnum::NonlinearCG);
  const LoggerDataPtr data = solverframe::loggerData(manager, *adapter);
  const bool trace = logger->isEnabled(LoggingLevelEnum::Trace, data);
  // This solver runs as the nested sub-solve of every descent step: its lines are formatted
  // only when the logger writes them.
  const bool debug = logger->isEnabled(LoggingLevelEnum::Debug, data);
  if (debug)
    logDebug(logger, data,
             qv::toolbox::text::classicFormat("%1% %2% %3%") %
                 (qv::toolbox::text::classicFormat("%6s") % "Iter").str() %
                 (qv::toolbox::text::classicFormat("%14s") % "Objective").str() %
                 (qv::toolbox::text::classicFormat("%14s") % "pg-norm").str());

  // The choice depends on an analytic gradient, not on whether there is a gradient at all: a
  // differenced gradient takes the searches of the second option.
  const std::string method = options_->getString(
      kPrefix + (adapter->hasAnalyticObjectiveGradient() ? "line_search_method" : "line_search_method_no_grad"));
  const auto ls = LineSearchInterfaceFactory::create(EnumWrapper<Type>(method), options_, false);
  if (trace) logTrace(logger, data, qv::toolbox::text::classicFormat("Using \"%1%\" line search method") % method);
  const std::string betaMethod = options_->getString(kPrefix + "beta_update_method");
  const auto betaRule = NonlinearCGBetaUpdaterFactory::create(EnumWrapper<Beta>(betaMethod));
  if (trace) logTrace(logger, data, qv::toolbox::text::classicFormat("Using \"%1%\" beta update method") % betaMethod);
  LineSearchMultidimension lsm(adapter, LoggerData::create(data), options_->getDouble(kPrefix + "use_objective_filter"),
                               convergence->coordinateTolerance(), convergence->constraintsTolerance());

  const int n = adapter->dimension();
  const double stepFactor = options_->getDouble(kPrefix + "step_factor");
  // The product is formed in 64 bits because a large reset_period times n can exceed an int:
  // 100000 * 30000 = 3e9.
  const int64_t period = int64_t(options_->getInt(kPrefix + "reset_period")) * n;
  const int budget = solverframe::iterationBudget(*convergence, n);
  const solverframe::Scalings scalings = solverframe::collectScalings(*adapter, logger, data, LoggingLevelEnum::Trace);

  // Point and gradient are copied, since the searches change the adapter's state and the old
  // values are needed for comparison.
  Eigen::VectorXd xPrev = *adapter->currentPoint();
  Eigen::VectorXd g = *adapter->objectiveGradient();
  const bool framed = adapter->hasFramedObjectiveGradient();
  // Read once, so later reductions of the frame trust do not change the tolerance by which bounds
  // count as active.
  const double activeTolerance = framed ? adapter->frameTrust() : -1.0;
  ConstActiveSetPtr active = adapter->currentActiveBounds(activeTolerance);
  Eigen::VectorXd pg = g;
  // The hook works in place on the full gradient. Its result is projected afterwards because
  // preconditioning may bring back components that point out of the box.
  bool preconditioning = adapter->firstSolverHook(pg, active);
  projectDirectionOnActiveBounds(g, active, true);
  if (preconditioning)
    projectDirectionOnActiveBounds(pg, active, true);
  else
    pg = g;
  Eigen::VectorXd gOld = g, pgOld = pg;
  Eigen::VectorXd d = -g;

  double fOld = adapter->currentObjectiveValue();
  const Eigen::VectorXd& cs = scalings.coordinates;
  const double os = scalings.objective;
  // Tolerances are brought to the same scale as the points in the convergence test, that is,
  // divided by the coordinate scalings.
  const Eigen::VectorXd floors = adapter->variablesTolerance()->cwiseQuotient(cs);
  const double objectiveFloor = adapter->objectiveTolerance() * os;

  // This is the outcome of a used-up budget; the exits below overwrite it.
  result = {MAXIMAL_ITERATIONS_REACHED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  int resets = 0;
  solverframe::FramedGradientRecord record;
  // This check comes before the gradient is used for the convergence test, the first direction and
  // the first step length.
  if (!g.allFinite()) {
    // No direction to search along (a difference gradient over refused evaluations, too).
    logDebug(logger, data, "Undefined gradient at the start point");
    result = {NAN_INF_PROBLEM, ConvergenceStatusEnum::NAN_INF};
    solverframe::reportStop(result, *adapter, manager, logger, data);
    return result;
  }
  // A small gradient also asks the projected gradient, as feasible directions do, before it
  // is taken for convergence: the gradient test of an iteration averages the gradient over
  // the variables and allows max(F, |f|) (F the objective floor), lax where the objective
  // grows with n or stays small beside F. (A stop on the same point or value is asked for a
  // steep fall.)
  const double fStart = fOld;
  const Eigen::VectorXd xStart = xPrev;
  // The step of the adapter's differences, read only where it differences the objective.
  const double differenceStep = !framed && !adapter->hasAnalyticObjectiveGradient()
                                    ? options_->getDouble("/Adapters/numerical_diff_step_size")
                                    : 0.0;
  const auto stationary = [&]() {
    return solverframe::stationaryInTheBox(*adapter, *convergence, scalings, fStart, -1.0, differenceStep);
  };
  // The checks run from left to right, so the projected gradient is asked only when the plain
  // gradient test has passed. A framed gradient cannot end the run here, since its frame may still
  // shrink.
  if (!framed && solverframe::gradientConverged(*convergence, g, scalings, fOld, xPrev) && stationary()) {
    logDebug(logger, data, "Already at minimum - nothing to do");
    result = {NO_CHANGE, ConvergenceStatusEnum::SMALL_GRADIENT};
    return result;
  }

  // Restores the adaptive scheme of a solve that went on to second-order differences.
  class SecondOrderDifferences {
   public:
    // Whether the switch is possible is settled here, once: the objective must be differenced
    // under the adaptive scheme, and that scheme must not be fixed.
    SecondOrderDifferences(NLPAdapterInterface& adapter, bool open)
        : adapter_(adapter),
          open_(open && adapter.getDiffScheme().value() == DIFF_ADAPTIVE && !adapter.isDiffSchemeFixed()) {}
    // The adapter outlives this solve, so its scheme is put back on every way out, exceptions
    // included. The object lives until solve() returns, so the closing steps still run on
    // second-order differences.
    ~SecondOrderDifferences() {
      if (taken_) adapter_.setDiffScheme(DIFF_ADAPTIVE, false);
    }
    // Succeeds at most once per solve, so a second stall falls through to the later checks instead
    // of looping.
    bool takeUp() {
      if (!open_ || taken_) return false;
      taken_ = true;
      adapter_.setDiffScheme(DIFF_SECOND, true);
      return true;
    }

   private:
    NLPAdapterInterface& adapter_;
    const bool open_;
    bool taken_ = false;
  } secondOrder(*adapter, !framed && !adapter->hasAnalyticObjectiveGradient());

  const double gNorm = g.norm();
  // Since d = -g, dividing by the gradient norm makes the first move independent of the gradient's
  // size. With trust 0.01, factor 2, |x| = 5 and |g| = 4, s = 0.1 / 4 = 0.025 and the move has
  // length 0.1.
  double s = adapter->frameTrust() * stepFactor * std::max(xPrev.norm(), 1.0) / gNorm;
  // Zero means that d is a steepest descent direction, which the stall test below relies on.
  int64_t periodCounter = 0;
  // Set when the last direction was reset after a search that met NaN or infinite values; the next
  // iteration reads it.
  bool nanFlag = false;
  bool moved = false;
  int k = 0;
  // Counts iterations begun, while k counts those completed. A break inside the third iteration
  // reports 3, a query refused before it reports 2.
  int begun = 0;
  while (k < budget) {
    if (!adapter->submitQuery(manager, nullptr, false)) {
      result.first = USER_TERMINATED;
      break;
    }
    begun = k + 1;
    LineSearchStatus L;
    lsm.searchAlongDirection(L, ls, d, s, false);
    if (L == LineSearchInterface::INVALID_PROBLEM) {
      result.first = INVALID_PROBLEM;
      break;
    }
    active = adapter->currentActiveBounds(activeTolerance);
    Eigen::VectorXd gNew = *adapter->objectiveGradient();
    projectDirectionOnActiveBounds(gNew, active, true);
    // Eigen does not allow maxCoeff() on an empty vector, hence the guard.
    const double m = gNew.size() > 0 ? gNew.cwiseAbs().maxCoeff() : 0.0;
    if (framed) record.update(m, adapter->frameTrust());
    if (trace) {
      qv::toolbox::text::ClassicStringStream text;
      text << *adapter;
      logTrace(logger, data, text.str());
    }
    const double f = adapter->currentObjectiveValue();
    if (debug) {
      logDebug(logger, data,
               qv::toolbox::text::classicFormat("%1% %2% %3%") %
                   (qv::toolbox::text::classicFormat("%6d") % (k + 1)).str() % column("%14.10g", f) %
                   column("%14.10g", m));
    }
    const Eigen::VectorXd x = *adapter->currentPoint();
    // Stays true once a search has changed the point, and later separates IMPROVED from NO_CHANGE.
    moved = moved || x != xPrev;
    // Points are divided by their scalings, so by the chain rule gradients are multiplied by them.
    // With cs = 10 and os = 1, x = 5 becomes 0.5 and a gradient of 2 becomes 20.
    convergence->status(result.second, gNew.cwiseProduct(cs) * os, fOld * os, f * os, objectiveFloor,
                        xPrev.cwiseQuotient(cs), x.cwiseQuotient(cs), floors, true);
    if (result.second == ConvergenceStatusEnum::SMALL_GRADIENT && !framed && !stationary())
      result.second = ConvergenceStatusEnum::NEED_TO_CONTINUE;
    bool reduced = false;
    // A search that NaN or infinite values ended where it started claims nothing by an
    // unchanged point or value: the run restarts from there, and ends on those values when
    // the restarted search fares no better (a small gradient still converges).
    const bool undefinedAhead = L == LineSearchInterface::NAN_INF_BOUNDARY;
    if (undefinedAhead && !nanFlag &&
        (result.second == ConvergenceStatusEnum::SAME_COORDINATE ||
         result.second == ConvergenceStatusEnum::SAME_OBJECTIVE))
      result.second = ConvergenceStatusEnum::NEED_TO_CONTINUE;
    if (result.second == ConvergenceStatusEnum::NAN_INF) {
      logDebug(
          logger, data,
          qv::toolbox::text::classicFormat("Terminating due to NaN/Inf values with %1% iterations and %2% resets") %
              (k + 1) % resets);
      result.first = NAN_INF_PROBLEM;
      break;
    }
    if (result.second != ConvergenceStatusEnum::NEED_TO_CONTINUE) {
      // The previous iteration restarted because of NaN or infinite values, so a stop straight
      // after it is reported as those values and not as success.
      if (nanFlag) {
        logDebug(
            logger, data,
            qv::toolbox::text::classicFormat("Terminating due to NaN/Inf problems with %1% iterations and %2% resets") %
                (k + 1) % resets);
        result = {NAN_INF_PROBLEM, ConvergenceStatusEnum::NAN_INF};
        break;
      }
      // The branches are tried in order, and success is left for the last. The first two change
      // how the gradient is obtained and go on from a steepest descent, the next two end the run
      // as improved but not converged.
      if (framed && adapter->shrinkFrameTrust()) {
        logTrace(logger, data,
                 qv::toolbox::text::classicFormat("Yet large opt. scale [%1% after reduction], continuing") %
                     adapter->frameTrust());
        periodCounter = 0;
        d = -gNew;
        reduced = true;
      } else if (result.second != ConvergenceStatusEnum::SMALL_GRADIENT && secondOrder.takeUp()) {
        // The first-order difference gradient is wrong by about its step times the curvature,
        // near a valley's floor as much as the gradient itself: a stall on it is checked by a
        // steepest descent on the second-order one.
        logTrace(logger, data, "Stalled on a first-order difference gradient, continuing on second-order ones");
        // The scheme has just changed, so the gradient computed above is out of date and has to be
        // fetched and projected again.
        active = adapter->currentActiveBounds(activeTolerance);
        gNew = *adapter->objectiveGradient();
        projectDirectionOnActiveBounds(gNew, active, true);
        if (!gNew.allFinite()) {
          result = {NAN_INF_PROBLEM, ConvergenceStatusEnum::NAN_INF};
          break;
        }
        periodCounter = 0;
        ++resets;
        d = -gNew;
        // The history is replaced as well, so the next beta does not compare gradients from two
        // difference schemes.
        gOld = gNew;
        pgOld = gNew;
        // No step is predicted after the switch, and the search is handed this negative value; it
        // can also get a non-positive one after an uphill direction.
        s = -1.0;
        reduced = true;
      } else if (result.second != ConvergenceStatusEnum::SMALL_GRADIENT && !framed &&
                 solverframe::refutesStalledClaim(*adapter, *convergence, scalings, manager, logger, data)) {
        result = {IMPROVED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
        break;
      } else if (!framed && (result.second != ConvergenceStatusEnum::SMALL_GRADIENT || differenceStep > 0.0) &&
                 solverframe::refutesUntriedClaim(*adapter, *convergence, scalings, xStart, differenceStep, manager,
                                                  logger, data)) {
        // A stop on the same point or value, or a small differenced gradient, that a large |f|
        // passes while some variable was never moved far enough to show what its gradient
        // says claims nothing.
        result = {IMPROVED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
        break;
      } else {
        if (debug)
          logDebug(logger, data,
                   qv::toolbox::text::classicFormat("Converged on %1% with %2% iterations and %3% resets") %
                       result.second.toString() % (k + 1) % resets);
        result.first = SUCCESS;
        break;
      }
    }
    // An iteration that changed the frame or the scheme has already set its direction, so the
    // conjugate update is skipped.
    if (!reduced) {
      const bool stalled = L == LineSearchInterface::NO_CHANGE || L == LineSearchInterface::NAN_INF_BOUNDARY;
      // Only a stall on steepest descent is final. A stall on a mixed direction goes on, because a
      // new direction may still descend.
      if (periodCounter == 0 && stalled) {
        // Stalled on steepest descent: by NaN or infinite values ahead, or for want of descent.
        result.first = undefinedAhead ? NAN_INF_PROBLEM : moved ? IMPROVED : NO_CHANGE;
        if (undefinedAhead) result.second = ConvergenceStatusEnum::NAN_INF;
        if (undefinedAhead)
          logDebug(logger, data,
                   qv::toolbox::text::classicFormat(
                       "Terminating due to NaN/Inf problems with %1% iterations and %2% resets") %
                       (k + 1) % resets);
        break;
      }
      Eigen::VectorXd pgNew;
      if (preconditioning) {
        // Preconditioning starts again from the full gradient and projects last, in the same order
        // as before the loop.
        pgNew = *adapter->objectiveGradient();
        adapter->firstSolverHook(pgNew, active);
        projectDirectionOnActiveBounds(pgNew, active, true);
      } else {
        pgNew = gNew;
      }
      nanFlag = false;
      double beta = 0;
      // A search that ended on a bound or on undefined values leaves beta at 0, which drops the
      // old direction.
      if (L != LineSearchInterface::BOUNDARY && L != LineSearchInterface::NAN_INF_BOUNDARY) {
        // With n = 3 and reset_period = 1 the counter runs 1, 2, 0, and the 0 on the third
        // iteration leaves beta at 0 and forces a restart.
        periodCounter = (periodCounter + 1) % period;
        if (periodCounter != 0) beta = betaRule->beta(d, gOld, pgOld, gNew, pgNew, ls);
      }
      if (beta == 0) {
        // Also reached when the beta rule itself returns 0, since d is then plain steepest descent
        // as well.
        periodCounter = 0;
        nanFlag = L == LineSearchInterface::NAN_INF_BOUNDARY;
        ++resets;
        logTrace(logger, data, qv::toolbox::text::classicFormat("RESET ENFORCED, already %1% in total") % resets);
      }
      d = beta * d - pgNew;
      // Holding the pointer keeps the vector alive for as long as the reference below is used.
      const ConstVectorPtr gHeld = adapter->objectiveGradient();
      const Eigen::VectorXd& gFull = *gHeld;
      // For now s is the rate of descent along d, positive when d goes downhill; the step
      // prediction below divides by it and then overwrites it.
      s = -gFull.dot(d);
      if (s <= 0) {
        logTrace(logger, data, "Got UPHILL direction");
        periodCounter = 0;
        ++resets;
        d = -pgNew;
        // If even the restarted direction is not downhill, the preconditioned gradient is the
        // cause. Nothing switches preconditioning on again, so the rest of the run uses the
        // projected gradient.
        if (gFull.dot(d) >= 0) {
          logTrace(logger, data, "GOT UPHILL even after reset, disable preconditioning");
          preconditioning = false;
          d = -gNew;
        }
      } else {
        // Without a suggestion, the step is the one at which a quadratic with this slope would
        // repeat the last decrease: a decrease of 3 and a slope of 12 give 2 * 3 / 12 = 0.5. The
        // inner maximum keeps a risen objective from giving a negative step.
        if (lsm.hasSuggestedStep())
          s = lsm.suggestedStep() * stepFactor;
        else
          s = std::max(solverframe::kZero, 2 * std::max(fOld - f, 0.0) / s);
        if (trace) logTrace(logger, data, qv::toolbox::text::classicFormat("STEP PREDICTION: %1%") % s);
      }
      // These move on last, because the beta rule and the step prediction above still need the old
      // values.
      xPrev = x;
      fOld = f;
      gOld = gNew;
      pgOld = pgNew;
    }
    ++k;
    begun = k;
  }
  solverframe::reportStop(result, *adapter, manager, logger, data);
  // Takes begun rather than k, so an iteration cut short by a break is counted.
  logDebug(logger, data, solverframe::finishedMessage(result, begun, resets));
  // A stopped run is not asked for a gradient at its final point: the evaluation would be
  // refused.
  solverframe::finishSolve(*adapter, result.first != USER_TERMINATED, framed, record);
  return result;
}

}  // namespace qx::opt

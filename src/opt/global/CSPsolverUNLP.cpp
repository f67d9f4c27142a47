/*
 * Makes a design feasible by solving a series of nested problems whose objective is the
 * unit-weighted sum of the constraint violations. Each pass of solveCSP sets zeta on the
 * feasibility adapter, solves, pushes the end point down and judges from the remaining violation
 * whether another pass is worthwhile. The terminator is shared between the feasibility adapter and
 * the closing step, which prefers the terminator's point to an archived one. solveMOP supplies a
 * terminator and then takes the same path.
 */
#include "opt/global/CSPsolverUNLP.h"

#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/mop/MOPfeasibilityAdapter.h"
#include "opt/nlp/CSPfeasibilityTerminator.h"
#include "opt/nlp/NLPAdapter.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>

namespace qx::opt {

namespace {

constexpr double kTiny = 2.220446049250313e-12;

double sumOfObjectives(MOPAdapterInterface& adapter) {
  const ConstVectorPtr values = adapter.objectivesValues();
  return values && values->size() > 0 ? values->sum() : 0.0;
}

// Missing tolerances count as infinite, so that the minimum taken in solveCSP falls to the side
// that has them.
double smallest(const ConstVectorPtr& v) { return v && v->size() > 0 ? v->minCoeff() : kOptimizerInfinity; }

}  // namespace

double CSPsolverUNLP::CSPselector::score(const DesignArchiveEntry& entry) {
  return entry.f.size() == 0 ? kOptimizerInfinity : entry.f.sum();
}

CSPsolverUNLP::~CSPsolverUNLP() = default;

SolveResult CSPsolverUNLP::solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                                    std::shared_ptr<const Convergence> convergence,
                                    OptimizationManagerInterface* manager) {
  // Built before adapter is moved into the call below, and on the stack, so it outlives solveCSP.
  // Since solveCSP then sees a caller's terminator, an end point that stays infeasible gives
  // IMPROVED, not INFEASIBLE_PROBLEM.
  CSPfeasibilityTerminator terminator(adapter, options_, convergence->constraintsTolerance(), -1.0);
  return solveCSP(result, std::move(adapter), std::move(convergence), manager, &terminator);
}

SolveResult CSPsolverUNLP::solveCSP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                                    std::shared_ptr<const Convergence> convergence,
                                    OptimizationManagerInterface* manager, CSPTerminatorInterface* terminator) {
  const LoggerPtr logger = LoggerManager::getLogger(LoggingFacilityEnum::CSP);
  const LoggerDataPtr data = manager ? manager->loggerData() : adapter->getLoggerData();
  const double t = convergence->constraintsTolerance();
  result = {SUCCESS, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  if (adapter->isCurrentFeasible(t)) {
    logInfo(logger, data, "Feasible input, nothing to do", manager);
    return result;
  }
  std::shared_ptr<CSPTerminatorInterface> own;
  if (!terminator) {
    own = std::make_shared<CSPfeasibilityTerminator>(adapter, options_, t, -1.0);
    terminator = own.get();
  }
  auto feasibility = std::make_shared<MOPfeasibilityAdapter>(options_, adapter, 1.0, terminator, t);
  const int m = feasibility->objectivesNumber();
  const double tau = std::max(
      std::min(smallest(adapter->constraintsUpperTolerances()), smallest(adapter->constraintsLowerTolerances())),
      kTiny);
  // A hundredth of the violation measured at the adapter's first scale of 1: a sum of 50 gives
  // sqrt(100) = 10 and so a zeta of 0.1, unless tau is larger.
  double zeta = std::min(kOptimizerInfinity, std::max(0.01 * std::sqrt(2.0 * sumOfObjectives(*feasibility)), tau));
  auto details = std::make_shared<OptimizationProblemDetails>(options_, convergence, data);
  details->setGlobalPhaseIntensity(0.0);
  details->setLocalSearchRequired(true);
  details->setBudgetMode(false);

  logInfo(logger, data, "Iterative CSP started", manager);
  for (int i = 0; i < convergence->maximalIterations(0); ++i) {
    feasibility->setZeta(zeta);
    const double v = std::min(kOptimizerInfinity, std::sqrt(zeta * 2.0 * sumOfObjectives(*feasibility)));
    logInfo(logger, data,
            qv::toolbox::text::classicFormat("iteration %1% at zeta %2% (tolerance %3%, violation %4%)") % i % zeta %
                tau % v,
            manager);
    auto nlp = std::make_shared<NLPAdapter>(options_, feasibility, Eigen::VectorXd::Ones(m));
    if (!solveNested(result, nlp, details, data, manager)) return result;
    const OptimizerStatusEnum s = result.first.value();
    // Done before the test for a user stop, so that the point reached so far is in the feasibility
    // adapter when the loop is left.
    nlp->pushStateDown();
    if (s == USER_TERMINATED) break;
    const double w = zeta * 2.0 * sumOfObjectives(*feasibility);
    const double next = w > 0.0 ? std::min(kOptimizerInfinity, std::sqrt(w)) : w;
    // zeta has reached its floor, so a further pass would repeat the same scale. With tau 1e-5 and
    // a start of 0.1 the passes run at 0.1, 0.001 and 1e-5.
    if (Numerics::isClose(zeta, tau, kTiny)) break;
    if (std::abs(next) <= tau) break;
    // A violation already within the tolerance at the start of the iteration is no base for
    // a ratio.
    if (v > tau && next / v > 1.0) {
      logDebug(logger, data,
               qv::toolbox::text::classicFormat("Too small decrease %1%, premature termination enforced") % (next / v));
      result.first = IMPROVED;
      break;
    }
    zeta = std::max(0.01 * zeta, tau);
  }
  logInfo(logger, data, "Iterative CSP finished", manager);

  DesignArchiveEntry entry;
  const char* criterion = "OK";
  // A point kept by the terminator wins whatever status the passes ended with, a stop by the user
  // included.
  if (terminator->result(entry.x, entry.c) && entry.isDefined()) {
    adapter->setCurrentDesign(entry);
    result.first = SUCCESS;
  } else {
    criterion = "FAILED";
    if (result.first != USER_TERMINATED) {
      DesignArchiveEntry best;
      const bool taken = (own && feasibility->firstFeasiblePoint(best.x)) ||
                         feasibility->selectArchiveEntries(best, std::make_shared<CSPselector>());
      if (taken && best.isDefined()) feasibility->setCurrentDesign(best);
      feasibility->pushStateDown();
      if (adapter->isCurrentFeasible(t)) {
        result.first = SUCCESS;
      } else {
        result.first = own ? INFEASIBLE_PROBLEM : IMPROVED;
      }
    }
  }
  logOverall(result, criterion, data, manager);
  return result;
}

}  // namespace qx::opt

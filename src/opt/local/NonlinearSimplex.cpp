#include "opt/local/NonlinearSimplex.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/nlp/NonlinearSimplexState.h"
#include "opt/solverapi/Convergence.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>

namespace qx::opt {

namespace {
const std::string kScale = "/Algorithms/NonlinearSimplex/optimization_scale";
}  // namespace

NonlinearSimplex::NonlinearSimplex(std::shared_ptr<OptionsList> options) : LocalSolverFrame(std::move(options)) {}

NonlinearSimplex::~NonlinearSimplex() = default;

void NonlinearSimplex::registerOptions(Registry& registry) {
  registry
      .registerOption<double>(
          kScale, 1.0,
          std::make_shared<BoundedOptionValidator>(solverframe::kSmallest, kOptimizerInfinity, false, false))
      ->setDescription(
          "Initial optimization scale to use in Simplex method if no optimization scale hint had been provided by "
          "other means.");
}

SolveResult NonlinearSimplex::solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                                    std::shared_ptr<const Convergence> convergence,
                                    OptimizationManagerInterface* manager) {
  const int n = adapter->dimension();
  const int budget = solverframe::iterationBudget(*convergence, n);
  const double scale = std::max(adapter->frameTrust(), options_->getDouble(kScale));
  const double r = adapter->currentPoint()->norm();
  const auto simplex = std::make_shared<NonlinearSimplexState>(adapter, std::max(r, 1.0) * scale);

  const LoggerPtr logger = LoggerManager::getLogger(LoggingFacilityEnum::NonlinearSimplex);
  const LoggerDataPtr data = solverframe::loggerData(manager, *adapter);
  const bool hasGradient = adapter->hasObjectiveGradient();
  const bool framed = hasGradient && adapter->hasFramedObjectiveGradient();
  const solverframe::Scalings scalings = solverframe::collectScalings(*adapter, logger, data, LoggingLevelEnum::Debug);
  result = {MAXIMAL_ITERATIONS_REACHED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  if (hasGradient && !framed && solverframe::atStationaryStart(*adapter, *convergence, scalings)) {
    logInfo(logger, data, "Already at minimum - nothing to do");
    result = {NO_CHANGE, ConvergenceStatusEnum::SMALL_GRADIENT};
    return result;
  }

  const Eigen::VectorXd& cs = scalings.coordinates;
  const double os = scalings.objective;
  const Eigen::VectorXd floors = adapter->variablesTolerance()->cwiseQuotient(cs);
  const bool useGradient = hasGradient && !framed;
  // An analytic gradient joins the test of every iteration; one obtained by differences
  // costs n evaluations and is taken only where the simplex claims convergence.
  const bool gradientEveryIteration = useGradient && adapter->hasAnalyticObjectiveGradient();
  const auto scaledGradient = [&]() -> Eigen::VectorXd {
    return solverframe::projectedGradient(*adapter, -1.0).cwiseProduct(cs) * os;
  };
  solverframe::FramedGradientRecord record;
  // Set once the simplex has been rebuilt: the best value then.
  bool rebuilt = false;
  double bestAtRebuild = 0;
  int i = 0;
  for (; i < budget; ++i) {
    if (!adapter->submitQuery(manager, nullptr, false)) {
      result.first = USER_TERMINATED;
      break;
    }
    const Eigen::VectorXd& best = simplex->vertices[static_cast<size_t>(simplex->best)];
    const Eigen::VectorXd& worst = simplex->vertices[static_cast<size_t>(simplex->worst)];
    logDebug(logger, data,
             qv::toolbox::text::classicFormat("%1%:   XGap:  %2%    ObjGap:  %3%    Obj:  %4%") % i %
                 (best - worst).norm() %
                 std::fabs(simplex->values[static_cast<size_t>(simplex->best)] -
                           simplex->values[static_cast<size_t>(simplex->worst)]) %
                 simplex->values[static_cast<size_t>(simplex->best)]);
    if (!simplex->step()) {
      result.first = NAN_INF_PROBLEM;
      break;
    }
    const size_t b = static_cast<size_t>(simplex->best);
    const size_t w = static_cast<size_t>(simplex->worst);
    adapter->setCurrentPoint(simplex->vertices[b], false);
    Eigen::VectorXd g;
    if (framed) {
      const Eigen::VectorXd projected = solverframe::projectedGradient(*adapter, -1.0);
      record.update(projected.size() > 0 ? projected.cwiseAbs().maxCoeff() : 0.0, adapter->frameTrust());
    } else if (gradientEveryIteration) {
      g = scaledGradient();
    }
    const double fb = simplex->values[b];
    convergence->status(result.second, g, simplex->values[w] * os, fb * os, adapter->objectiveTolerance() * os,
                        simplex->vertices[w].cwiseQuotient(cs), simplex->vertices[b].cwiseQuotient(cs), floors,
                        gradientEveryIteration);
    if (result.second == ConvergenceStatusEnum::NEED_TO_CONTINUE) continue;
    // The claim stands when the best vertex passes the gradient test (with a non-framed
    // gradient). Otherwise the simplex is rebuilt around its best vertex, and the claim
    // stands once a rebuilt simplex that still spans the space finds no lower value there
    // (a difference gradient at the accuracy of the simplex may fail the gradient test at
    // a true optimum). A simplex that collapsed again without progress (onto a line, say,
    // along the edge of a region without values) ends the run as not converged.
    bool stationary = result.second == ConvergenceStatusEnum::SMALL_GRADIENT;
    if (!stationary && useGradient) {
      if (g.size() == 0) g = scaledGradient();
      stationary = convergence->gradientVectorConverged(g, fb * os, -1.0, simplex->vertices[b].cwiseQuotient(cs));
      if (stationary) result.second = ConvergenceStatusEnum::SMALL_GRADIENT;
    }
    const bool noProgress =
        rebuilt && convergence->objectiveConverged(fb * os, bestAtRebuild * os, adapter->objectiveTolerance() * os, -1);
    const bool collapsed =
        !stationary && noProgress && simplex->collapsed(cs, adapter->currentActiveBounds(-1.0).get());
    if (!stationary && noProgress && !collapsed) stationary = true;
    if (stationary) {
      result.first = SUCCESS;
      break;
    }
    if (noProgress) {
      logInfo(logger, data,
              qv::toolbox::text::classicFormat("Simplex collapsed again without progress on %1% after %2% iterations") %
                  result.second.toString() % i);
      result = {IMPROVED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
      break;
    }
    rebuilt = true;
    bestAtRebuild = fb;
    logDebug(logger, data,
             qv::toolbox::text::classicFormat("%1%: simplex rebuilt around its best vertex after it claimed %2%") % i %
                 result.second.toString());
    result.second = ConvergenceStatusEnum::NEED_TO_CONTINUE;
    // As large as the simplex was, at least a hundredth of the start simplex, at most as large.
    double radius = 0;
    for (const Eigen::VectorXd& v : simplex->vertices) radius = std::max(radius, (v - simplex->vertices[b]).norm());
    const double full = std::max(simplex->vertices[b].norm(), 1.0) * scale;
    try {
      simplex->rebuild(std::min(full, std::max(radius, 0.01 * full)));
    } catch (const NaN_Inf_Problem& e) {
      // No finite value around the best vertex: the run ends on those values, not converged.
      logInfo(logger, data, e.what());
      result.first = NAN_INF_PROBLEM;
      break;
    }
  }
  logInfo(logger, data,
          qv::toolbox::text::classicFormat("Simplex converged on %1% [ %2% ] with %3% iterations") %
              result.first.toString() % result.second.toString() % i);
  solverframe::finishSolve(*adapter, false, framed, record);
  return result;
}

}  // namespace qx::opt

#include "opt/local/NonlinearSimplex.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/nlp/NonlinearSimplexState.h"
#include "opt/solverapi/Convergence.h"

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
  solverframe::FramedGradientRecord record;
  int i = 0;
  for (; i < budget; ++i) {
    if (!adapter->submitQuery(manager, nullptr, false)) {
      result.first = USER_TERMINATED;
      break;
    }
    const Eigen::VectorXd& best = simplex->vertices[static_cast<size_t>(simplex->best)];
    const Eigen::VectorXd& worst = simplex->vertices[static_cast<size_t>(simplex->worst)];
    logDebug(logger, data,
             boost::format("%1%:   XGap:  %2%    ObjGap:  %3%    Obj:  %4%") % i % (best - worst).norm() %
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
    if (hasGradient) {
      g = solverframe::projectedGradient(*adapter, -1.0);
      if (framed) record.update(g.size() > 0 ? g.cwiseAbs().maxCoeff() : 0.0, adapter->frameTrust());
      g = g.cwiseProduct(cs) * os;
    }
    convergence->status(result.second, g, simplex->values[w] * os, simplex->values[b] * os,
                        adapter->objectiveTolerance() * os, simplex->vertices[w].cwiseQuotient(cs),
                        simplex->vertices[b].cwiseQuotient(cs), floors, useGradient);
    if (result.second != ConvergenceStatusEnum::NEED_TO_CONTINUE) {
      result.first = SUCCESS;
      break;
    }
  }
  logInfo(logger, data,
          boost::format("Simplex converged on %1% [ %2% ] with %3% iterations") % result.first.toString() %
              result.second.toString() % i);
  solverframe::finishSolve(*adapter, false, framed, record);
  return result;
}

}  // namespace qx::opt

/*
 * Runs the solve loop of a minimiser built on line searches and turns its outcome into a
 * SolveResult. A pass runs iterateDirections, then searchQuadratic if the sweep succeeded without
 * converging, and then resets the directions, ends, or rebuilds them and shifts the two remembered
 * points. directions_ carries the set, those points and the step average from pass to pass. The
 * line search status and the convergence status of a sweep are kept apart, and both decide which
 * branch is taken.
 */
#include "opt/local/Powell.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/OptionsList.h"
#include "opt/nlp/LineSearchMultidimension.h"
#include "opt/solverapi/Convergence.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <sstream>

namespace qx::opt {

namespace {
// The options read in solve() are registered by PowellDirectionSet under an equal prefix, so the
// two constants must change together.
const std::string kPrefix = "/Algorithms/Powell/";
}  // namespace

Powell::Powell(std::shared_ptr<OptionsList> options) : LocalSolverFrame(std::move(options)) {}

Powell::~Powell() = default;

void Powell::registerOptions(Registry& registry) { PowellDirectionSet::registerOptions(registry); }

SolveResult Powell::solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                          std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) {
  using Type = LineSearchInterfaceFactory::LineSearchInterfaceTypeEnum;
  const LoggerPtr& logger = directions_.logger;
  const LoggerDataPtr data = solverframe::loggerData(manager, *adapter);
  const bool hasGradient = adapter->hasObjectiveGradient();
  const bool framed = hasGradient && adapter->hasFramedObjectiveGradient();

  // This must precede the iteration budget: it sets directions_.dimension, which until then holds
  // 0 or the size of the previous solve.
  directions_.resetDirections(adapter, data, adapter->currentActiveBounds(-1));

  const auto ls = LineSearchInterfaceFactory::create(
      EnumWrapper<Type>(options_->getString(kPrefix + "line_search_method")), options_, false);
  LineSearchMultidimension lsm(adapter, LoggerData::create(data), options_->getDouble(kPrefix + "use_objective_filter"),
                               convergence->coordinateTolerance(), convergence->constraintsTolerance());
  // The searches need values only: a gradient obtained by differences would cost n
  // evaluations at every search.
  lsm.useDifferenceGradients(false);

  const solverframe::Scalings scalings = solverframe::collectScalings(*adapter, logger, data, LoggingLevelEnum::Debug);
  const Eigen::VectorXd objectiveScalings = Eigen::VectorXd::Constant(1, scalings.objective);
  directions_.stepFactor = options_->getDouble(kPrefix + "step_factor");

  const int budget = solverframe::iterationBudget(*convergence, directions_.dimension);
  result = {MAXIMAL_ITERATIONS_REACHED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  PowellDirectionSet::Result sweep{LineSearchInterface::SUCCESS, ConvergenceStatusEnum::NEED_TO_CONTINUE};

  const double t0 = adapter->frameTrust();
  const double r0 = adapter->currentPoint()->norm();
  // With the weight at 0 the first recorded step replaces the average outright, so nothing of an
  // earlier solve remains in it.
  directions_.stepAverage = 0;
  directions_.stepAverageWeight = 0;

  if (hasGradient && !framed && solverframe::atStationaryStart(*adapter, *convergence, scalings)) {
    logInfo(logger, data, "Already at minimum - nothing to do");
    result = {NO_CHANGE, ConvergenceStatusEnum::SMALL_GRADIENT};
    return result;
  }

  // The first step grows with the distance of the start from the origin, counted as at least 1:
  // factor 0.1, trust 0 and norm 5 give 0.5, while norm 0.2 gives 0.1.
  double step = std::max(directions_.stepFactor, t0) * std::max(r0, 1.0);
  // The iteration lines are composed only when they are written.
  const bool infoLines = logs(logger, LoggingLevelEnum::Info, data);
  if (infoLines)
    logInfo(logger, data,
            qv::toolbox::text::classicFormat("%1% %2%") % (qv::toolbox::text::classicFormat("%6s") % "Iter").str() %
                (qv::toolbox::text::classicFormat("%14s") % "Objective").str());

  int k = 0;
  int resets = 0;
  int begun = 0;
  bool nanSeen = false;
  solverframe::FramedGradientRecord record;
  while (k < budget) {
    if (!adapter->submitQuery(manager, nullptr, false)) {
      result.first = USER_TERMINATED;
      break;
    }
    // An iteration counts as begun before it is finished, so the closing message includes a sweep
    // that was broken off; k counts the completed ones.
    begun = k + 1;
    bool interrupted = false;
    directions_.iterateDirections(sweep, adapter, convergence, data, lsm, ls, step, manager, nullptr, interrupted,
                                  scalings.coordinates, objectiveScalings);
    if (interrupted) {
      result.first = USER_TERMINATED;
      break;
    }
    LineSearchStatus& P = sweep.first;
    // The curve search writes its status through P into sweep.first, so a bound met on the curve
    // leads to the same reset as one met in the sweep.
    if (P == LineSearchInterface::SUCCESS && sweep.second == ConvergenceStatusEnum::NEED_TO_CONTINUE)
      directions_.searchQuadratic(P, adapter, data, lsm, ls);
    if (P == LineSearchInterface::INVALID_PROBLEM) {
      result.first = INVALID_PROBLEM;
      break;
    }
    const ConstActiveSetPtr active = adapter->currentActiveBounds(-1);
    if (framed) record.update(*adapter);
    if (logger->isEnabled(LoggingLevelEnum::Debug, data)) {
      qv::toolbox::text::ClassicStringStream text;
      text << *adapter;
      logDebug(logger, data, text.str());
    }
    ++k;
    // Read also when the line is not written: the read may evaluate the point.
    const double objective = adapter->currentObjectiveValue();
    if (infoLines)
      logInfo(logger, data,
              qv::toolbox::text::classicFormat("%1% %2%") % (qv::toolbox::text::classicFormat("%6d") % k).str() %
                  (qv::toolbox::text::classicFormat("%14.10g") % objective).str());
    begun = k;
    // Undefined values get a fresh start first: nanSeen survives resets and is cleared by a pass
    // that ends in a rebuild. If a later pass converges while it is still set, the run ends as
    // NAN_INF_PROBLEM instead of SUCCESS.
    if (P == LineSearchInterface::BOUNDARY || (P == LineSearchInterface::NAN_INF_BOUNDARY && !nanSeen)) {
      if (P == LineSearchInterface::NAN_INF_BOUNDARY) nanSeen = true;
      directions_.resetDirections(adapter, data, active);
      ++resets;
    } else if (sweep.second != ConvergenceStatusEnum::NEED_TO_CONTINUE) {
      logInfo(logger, data,
              qv::toolbox::text::classicFormat("Converged on %1% with %2% iterations and %3% resets") %
                  sweep.second.toString() % k % resets);
      if (nanSeen) {
        logInfo(
            logger, data,
            qv::toolbox::text::classicFormat("Terminating due to NaN/Inf problems with %1% iterations and %2% resets") %
                k % resets);
        result.first = NAN_INF_PROBLEM;
      } else if (sweep.second != ConvergenceStatusEnum::SMALL_GRADIENT && !framed &&
                 solverframe::refutesStalledClaim(*adapter, *convergence, scalings, manager, logger, data)) {
        // A claim that does not rest on the gradient gets a further check. When it is refuted the
        // convergence status is withdrawn too, so that both halves of the result agree.
        result.first = IMPROVED;
        sweep.second = ConvergenceStatusEnum::NEED_TO_CONTINUE;
      } else {
        result.first = SUCCESS;
      }
      break;
    } else {
      nanSeen = false;
      directions_.rebuildDirections(adapter, data, active);
      // The older point must take the recent one before that is overwritten; both feed the curve
      // search after the next sweep.
      directions_.olderPoint = directions_.recentPoint;
      directions_.recentPoint = *adapter->currentPoint();
    }
    step = directions_.stepAverage * directions_.stepFactor;
  }
  result.second = sweep.second;

  logInfo(logger, data, solverframe::finishedMessage(result, begun, resets));
  solverframe::finishSolve(*adapter, true, framed, record);
  return result;
}

}  // namespace qx::opt

/*
 * Builds a fresh manager and fresh problem details from the caller's options on each call, then
 * overwrites the details with the nested settings before the solve starts. The setters must come
 * after construction, so that the sub-problem's own limits replace whatever the options supplied.
 * The status goes back to the caller uninterpreted.
 */
#include "opt/rdo/NestedSolve.h"

#include "opt/common/UserProblemInterface.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/solverapi/OptimizationProblemDetails.h"

#include <cmath>
#include <cstdlib>

namespace qx {
namespace opt {

EnumWrapper<OptimizerStatusEnum> solveNested(std::shared_ptr<UserProblemInterface> problem,
                                             std::shared_ptr<UserProgressInterface> watcher,
                                             const std::shared_ptr<OptionsList>& options,
                                             const LoggerDataPtr& loggerData, const NestedSolveSettings& settings,
                                             bool isTopLevel) {
  OptimizationManager manager(options, loggerData, false, false);
  auto details = std::make_shared<OptimizationProblemDetails>(options, loggerData);
  details->setGradientToleranceIsAbsolute(true);
  details->setGradientTolerance(std::fabs(settings.gradientTolerance));
  details->setObjectiveTolerance(std::fabs(settings.objectiveTolerance));
  details->setCoordinateTolerance(std::fabs(settings.coordinateTolerance));
  // The sign is dropped, so -50 allows 50 iterations. The smallest int32_t has no positive
  // counterpart and must not be passed.
  details->setMaximalIterations(std::abs(settings.maximalIterations));
  details->setMaximalAmendAttempts(0);
  details->setStrictFeasibility(false);
  details->setGlobalPhaseIntensity(settings.globalPhaseIntensity);
  details->setLocalSearchRequired(true);
  details->setProblemFlavor(settings.flavor);
  details->setBudgetMode(false);
  return manager.solveProblemDefault(std::move(problem), std::move(watcher), details, isTopLevel, nullptr);
}

}  // namespace opt
}  // namespace qx

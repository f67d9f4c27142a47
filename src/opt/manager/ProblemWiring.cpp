// The user-side layer a manager puts under its adapters, and the budget rules of a problem.

#include "opt/common/CacheBudget.h"
#include "opt/common/OptionsList.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/manager/ProblemClassification.h"
#include "opt/problem/UserInterface.h"
#include "opt/problem/UserInterfaceIntWrapper.h"
#include "opt/solverapi/OptimizationProblemDetails.h"

namespace qx::opt {

// Picks the plain or the integer layer for a problem and hands it both pointers. The problem must
// not be null, since it is dereferenced whenever it has integer variables.
std::shared_ptr<UserInterface> OptimizationManager::createUserInterface(
    std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress,
    const std::shared_ptr<OptimizationProblemDetails>& details, bool selectOptimalSet, const OptionsList& options,
    OptimizationManagerInterface* manager, const LoggerDataPtr& loggerData) {
  EnumWrapper<OptimalSelectionEnum> selection = details->optimalSelection();
  const double filtering = details->optimalSelectionFiltering();
  if (!selectOptimalSet || !progress) selection = OPTIMAL_SELECTION_NONE;
  // Has to be read before either branch below moves the problem into the layer; afterwards the
  // local pointers are empty.
  const int32_t integers = variableTypeCensus(problem)[1];
  const int32_t maximalRelaxed = options.getInt("/OptimizationManager/forced_int_relaxation_max_ints");
  const int32_t querySize = options.getInt("/Adapters/query_size");
  const double tolerance = options.getDouble("/Convergence/constraints_tolerance");
  std::shared_ptr<UserInterface> layer;
  // Integers the problem declares relaxed need no wrapper. The count is not compared with
  // maximalRelaxed here; that limit is just handed on, so 20 integers against a limit of 16 still
  // get the wrapper.
  if (integers > 0 && !problem->isIntegerRelaxed()) {
    layer = std::make_shared<UserInterfaceIntWrapper>(std::move(problem), std::move(progress), maximalRelaxed,
                                                      tolerance, manager, loggerData, querySize, selection, filtering);
  } else {
    layer = std::make_shared<UserInterface>(std::move(problem), std::move(progress), tolerance, manager, loggerData,
                                            querySize, selection, filtering);
  }
  layer->setMaximalCacheBytes(cacheByteBudget(options));
  return layer;
}

void OptimizationManager::applyBudgetRules(const std::shared_ptr<OptimizationProblemDetails>& details,
                                           bool hasExpensive, const LoggerPtr& logger,
                                           const LoggerDataPtr& loggerData) {
  // Problems that are not external lose the mode silently. As this runs first, the message below
  // appears only for an external problem without expensive responses, and a repeated call logs
  // nothing because the mode is already off.
  if (!details->isExternal() && details->budgetMode()) details->setBudgetMode(false);
  if (!hasExpensive && details->budgetMode()) {
    details->setBudgetMode(false);
    logInfo(logger, loggerData, "Budget restriction DISABLED for input CHEAP problem");
  }
}

}  // namespace qx::opt

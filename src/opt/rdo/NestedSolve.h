#pragma once
// The nested solves of robust design optimization: a sub-problem solved by a fresh
// optimization manager on the run's options, with its tolerances, iteration limit, global
// phase intensity and flavor written field by field into fresh problem details (absolute
// gradient tolerance, no amend attempts, no strict feasibility, local search required, no
// budget mode).

#include "opt/common/EnumWrapper.h"
#include "opt/common/Enumerations.h"
#include "opt/common/Logger.h"
#include "opt/solverapi/Enumerations.h"

#include <cstdint>
#include <memory>

namespace qx {
namespace opt {

class OptionsList;
class UserProblemInterface;
class UserProgressInterface;

struct NestedSolveSettings {
  double gradientTolerance = 0;
  double objectiveTolerance = 0;
  double coordinateTolerance = 0;
  int32_t maximalIterations = 0;
  double globalPhaseIntensity = 0;
  EnumWrapper<OptimizationProblemFlavorEnum> flavor = OptimizationProblemFlavorEnum::PI_INTERNAL_AUXILIARY_PROBLEM;
};

// The tolerances and the iteration limit are used by magnitude.
EnumWrapper<OptimizerStatusEnum> solveNested(std::shared_ptr<UserProblemInterface> problem,
                                             std::shared_ptr<UserProgressInterface> watcher,
                                             const std::shared_ptr<OptionsList>& options,
                                             const LoggerDataPtr& loggerData, const NestedSolveSettings& settings,
                                             bool isTopLevel);

}  // namespace opt
}  // namespace qx

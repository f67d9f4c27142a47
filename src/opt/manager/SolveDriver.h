#pragma once
// The one road from the optimizer's front end into the optimization manager: four entries,
// one per operation mode (0 optimize, 1 validate the optimization, 2 DoE, 3 validate the
// DoE), each putting the caller's problem behind the generic cache and calling the
// driver, which builds the rest of the stack (reconstruction cache and watcher wrapper, or
// the validation problem of a dry run), runs the top-level manager, turns every exception
// into an optimizer status and leaves the run's diagnostics and Miscellany in the run
// object. Everything happens on the calling thread.

#include "opt/common/EnumWrapper.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/solverapi/Enumerations.h"

#include <memory>

namespace qx::opt {

class Registry;
class SolveSettings;

int optimize(SolveSettings& context, std::shared_ptr<ExternalUserProblemInterface> problem,
             std::shared_ptr<UserProgressInterface> watcher);
// A dry run of optimize: the caller's evaluations are never called.
int validateOptimization(SolveSettings& context, std::shared_ptr<ExternalUserProblemInterface> problem,
                         std::shared_ptr<UserProgressInterface> watcher);
int generateDoE(SolveSettings& context, std::shared_ptr<ExternalUserProblemInterface> problem,
                std::shared_ptr<UserProgressInterface> watcher, EnumWrapper<DoETypeEnum> doeType, double extra);
int validateDoE(SolveSettings& context, std::shared_ptr<ExternalUserProblemInterface> problem,
                std::shared_ptr<UserProgressInterface> watcher, EnumWrapper<DoETypeEnum> doeType, double extra);

// problem and watcher are the generic cache in both roles; doeType may be null; full is
// false for the validation stack.
int solveDriver(SolveSettings& context, std::shared_ptr<UserProblemInterface> problem,
                std::shared_ptr<UserProgressInterface> watcher, const EnumWrapper<DoETypeEnum>* doeType, double extra,
                bool full);

// The eleven "/QxOptimizer/" options of the driver and the caches.
void registerSolveDriverOptions(Registry& registry);

}  // namespace qx::opt

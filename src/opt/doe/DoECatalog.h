#pragma once
// The design-of-experiments entries of the build's solver catalogue: the criterion of a DoE
// type made from the manager's arguments, and the PolyDoE run of the manager's DoE branch.

#include "opt/solverapi/SolverCatalog.h"

#include <memory>

namespace qx::opt {

// The adaptive criterion (over a simple model of the data, of the option
// "simple_model_type"), the contour criterion at the level, or the regular criterion. Without
// a data archive a new one of the bounds' dimension is made. An adaptive criterion whose
// simple model cannot be made throws Exception "Cannot create simple model".
std::shared_ptr<DoECriterionInterface> makeDoECriterion(EnumWrapper<DoETypeEnum> type,
                                                        const std::shared_ptr<OptionsList>& options,
                                                        const DoECriterionArguments& arguments);

// PolyDoE over the problem with the run's initial guesses; evaluations is lowered by the
// number of designs the run added.
SolverCatalog::Status runPolyDoEOf(std::shared_ptr<OptionsList> options, SolverCatalog::Status& status,
                                   std::shared_ptr<UserProblemInterface> problem,
                                   std::shared_ptr<UserProgressInterface> progress,
                                   std::shared_ptr<const Convergence> convergence, int doeBudget,
                                   double squeezingForce, int& evaluations, LoggerDataPtr loggerData,
                                   OptimizationManagerInterface* manager);

}  // namespace qx::opt

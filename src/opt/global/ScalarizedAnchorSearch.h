#pragma once
// The global search of an anchor of a multi-objective problem: a multistart search of the
// weighted sum of the objectives (through the solver catalogue), whose best feasible design
// becomes the adapter's current design; the non-dominated designs of its single-objective
// stage come back in an archive. The caller's archive of initial guesses is thinned by
// clustering once it holds 4000 designs or more.

#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/solverapi/OptimizerInterface.h"

#include <Eigen/Core>

#include <memory>
#include <utility>

namespace qx::opt {

class OptionsList;

using ScalarizedAnchorResult = std::pair<EnumWrapper<OptimizerStatusEnum>, std::shared_ptr<LightDesignArchive>>;

// UnsupportedProblem "Expected to see MULTI-objective case" for an adapter without
// objectives; INFEASIBLE_PROBLEM when the search found no feasible design and ended
// otherwise well. volume goes to the search as its training-volume override.
ScalarizedAnchorResult scalarizedAnchorSearch(const std::shared_ptr<OptionsList>& options,
                                              const std::shared_ptr<MOPAdapterInterface>& adapter,
                                              const std::shared_ptr<const Convergence>& convergence,
                                              LoggerDataPtr loggerData, const Eigen::VectorXd& weights,
                                              const std::shared_ptr<LightDesignArchive>& guesses, int volume,
                                              OptimizationManagerInterface* manager);

}  // namespace qx::opt

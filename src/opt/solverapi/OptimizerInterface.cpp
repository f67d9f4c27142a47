/*
 * Supplies the behaviour solvers share: default answers, a refusal of constraint satisfaction
 * solves, two clamped budgets, and a route from a multi-objective solve to a single-objective one.
 * Each budget is read under a shared lock and written under an exclusive one, so readers do not
 * block each other.
 */
#include "opt/solverapi/OptimizerInterface.h"

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/OptException.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <utility>

namespace qx::opt {

OptimizerInterface::~OptimizerInterface() = default;

SolveResult OptimizerInterface::solveCSP(SolveResult&, std::shared_ptr<MOPAdapterInterface>,
                                         std::shared_ptr<const Convergence>, OptimizationManagerInterface*,
                                         CSPTerminatorInterface*) {
  throw Exception("Solver does NOT support CSP");
}

bool OptimizerInterface::acceptsContinuousProblems() const { return true; }

bool OptimizerInterface::acceptsIntegerProblems() const { return true; }

int OptimizerInterface::functionsBudget() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(functionsBudgetMutex_);
  return functionsBudget_;
}

void OptimizerInterface::setFunctionsBudget(int value) {
  boost::unique_lock<qx::opt::SharedMutex> lock(functionsBudgetMutex_);
  // Negative values mean no limit here, so -5 is stored as 0 and not as 5.
  functionsBudget_ = std::max(value, 0);
}

int OptimizerInterface::constraintsBudget() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(constraintsBudgetMutex_);
  return constraintsBudget_;
}

void OptimizerInterface::setConstraintsBudget(int value) {
  boost::unique_lock<qx::opt::SharedMutex> lock(constraintsBudgetMutex_);
  constraintsBudget_ = std::max(value, 0);
}

SolveResult OptimizerInterface::solveMOPThroughNLPAdapter(SolveResult& result,
                                                          const std::shared_ptr<NLPAdapterInterface>& view,
                                                          std::shared_ptr<const Convergence> convergence,
                                                          OptimizationManagerInterface* manager) {
  // The view must not be null. The hand-over follows the solve because only then does the view
  // hold the final state. If solve throws, neither call below runs, and the caller is left with
  // what solve wrote to result.
  const SolveResult solved = solve(result, view, std::move(convergence), manager);
  view->pushStateDown();
  view->propagateFrameTrust();
  return solved;
}

void OptimizerInterface::shouldNotAsk() { throw Exception("Should not ask"); }

}  // namespace qx::opt

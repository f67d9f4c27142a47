#pragma once
// The final solutions of a stochastic solve: stores of solution estimates keyed by their
// design, and the report that hands them to the caller with their uncertainties.

#include "opt/common/DecisionTree.h"
#include "opt/common/Enumerations.h"
#include "opt/common/Logger.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/stochastic/SampleEnlargement.h"

#include <iosfwd>
#include <memory>
#include <set>
#include <vector>

namespace qx::opt {

// The statuses that end a solve at once.
bool isFatalStatus(OptimizerStatusEnum status);

// The text form of an estimate: x, f, c and psi (each with its overrides in parentheses),
// psi total (with the alternative when constraints are overridden) and theta.
std::ostream& operator<<(std::ostream& out, const SolutionEstimate& estimate);

// One Trace message with the estimate and its uncertainties, when Trace is enabled.
void printSolution(const LoggerPtr& logger, const LoggerDataPtr& loggerData, const SolutionEstimate& estimate,
                   const SolutionEstimate& uncertainties);

// Orders estimates by x, lexicographically over the stored key's length.
struct SolutionKeyLess {
  bool operator()(const SolutionEstimate& a, const SolutionEstimate& b) const;
};
using SolutionStore = std::set<SolutionEstimate, SolutionKeyLess>;

// The stored estimate whose x is exactly x, or null.
const SolutionEstimate* findSolution(const SolutionStore& store, const std::vector<double>& x);

// One call of the receiver's reportIntermediateResults with the solutions of the decision
// tree, in its leaf order, and their estimates and uncertainties from the two stores. A
// solution is marked infeasible (status 2) when even its optimistic chance measures, each psi
// less twice its uncertainty, all exceed constraintsTolerance; when none is left feasible
// the status becomes IMPROVED. A fatal status, an empty store or an empty tree reports no
// solutions; a solution missing from a store turns the status into INTERNAL_ERROR and
// reports none.
void reportStochasticSolutions(double constraintsTolerance, const LoggerPtr& logger, const LoggerDataPtr& loggerData,
                               const std::shared_ptr<UserProgressInterface>& receiver, OptimizerStatusEnum status,
                               const SolutionStore& optimal, const SolutionStore& statistics,
                               const std::shared_ptr<DecisionTree>& tree);

}  // namespace qx::opt

#pragma once
// The stochastic iteration loop: a sequence of deterministic sub-solves of a stochastic
// problem at growing sample sizes. Each iteration reformulates the problem over the current
// sample and chance regulator, solves it with the optimizer's nested machinery, estimates
// the statistics of the answer and decides from their uncertainties whether the sample is
// large enough; if not, the sample grows, the sub-solve tolerances shrink with the
// uncertainties and the regulator falls towards its minimum.

#include "opt/common/EnumWrapper.h"
#include "opt/common/Enumerations.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/solverapi/Enumerations.h"
#include "opt/stochastic/SampleEnlargement.h"

#include <memory>
#include <vector>

namespace qx::opt {

class Convergence;
class OptimizationManagerInterface;
class SBOCriterionInterface;
class UserProblemInterface;
class UserProgressInterface;
struct StochasticSolverSettings;
struct SurrogateTraits;

// What one run of the loop is asked to do.
struct StochasticIterationsRequest {
  EnumWrapper<StochasticProblemTypeEnum> type{STOCHASTIC_PROBLEM_DEFAULT};
  int* sampleSize = nullptr;                           // in: the starting size; out: the last one
  int* objectivesBudget = nullptr;                     // remaining user evaluations; ≤ 0: unlimited
  int* constraintsBudget = nullptr;                    // likewise
  double intensity = 0.0;                              // global search intensity
  int anchorIndex = -1;                                // ≥ 0: minimize that objective alone
  std::shared_ptr<SBOCriterionInterface> criterion;    // for surrogate-based sub-solves
  std::vector<DesignArchiveEntry>* designs = nullptr;  // the frontier run's seeds and results
  bool emulateExpensive = false;
};

// Solves the problem; solution holds a starting design when it has a point and receives the
// final statistics, uncertainty their statistical errors. traits are handed from sub-solve
// to sub-solve. Exceptions of option reads and of the nested machinery propagate.
EnumWrapper<OptimizerStatusEnum>& runStochasticIterations(
    const StochasticSolverSettings& settings, EnumWrapper<OptimizerStatusEnum>& status,
    const std::shared_ptr<UserProblemInterface>& problem, const std::shared_ptr<UserProgressInterface>& progress,
    const std::shared_ptr<const Convergence>& convergence, SolutionEstimate& solution, SolutionEstimate& uncertainty,
    const StochasticIterationsRequest& request, std::shared_ptr<SurrogateTraits>& traits,
    OptimizationManagerInterface* manager);

}  // namespace qx::opt

#pragma once
// Robust design optimization of a problem whose expensive responses are random: every
// design is evaluated repeatedly (replications) and judged by statistics of its sample.
// The driver turns the evaluation budget into a plan for the surrogate-based searches, wraps
// the user problem into the robust design problem, and repeats iterations of one search
// followed by budget allocation passes (one per objective anchor and, with several
// objectives, one per frontier reduction) that spend further replications on the designs that
// decide the best one, until the budget is spent or a stop condition holds; with one objective
// the searches stop short of a closing reserve that re-samples the design the answer would be
// (the smallest objective among the designs whose estimates hold the constraints), choosing
// again after each step. The robust problem delivers the final optimal set with the answer,
// converged unless realizations answered undefined values.

#include "opt/common/EnumWrapper.h"
#include "opt/common/Enumerations.h"
#include "opt/common/Logger.h"
#include "opt/rdo/RDOArchive.h"
#include "opt/rdo/RDOSelection.h"
#include "opt/solverapi/Enumerations.h"
#include "opt/surrogate/SurrogateModelFactory.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qx {
namespace opt {

class Convergence;
class OptimizationManagerInterface;
class OptionsList;
class ProblemRDO;
class UserProblemInterface;
class UserProgressInterface;
struct SurrogateTraits;
class SurrogateModelInterface;

// Element t counts the entries of the n types equal to t (CONTINUOUS 0, INTEGER 1, MIXED 2);
// any other type throws InvalidProblem "Illegal variable type".
std::vector<int32_t> countVariablesByType(const int32_t* types, int n);

// The driver's settings after their adjustments.
struct RDOSolverSettings {
  int sampleMinimal = 0;
  int sampleMaximal = 0;
  double regulatorMinimal = 0;
  double targetFactor = 0;
  double cheapPrecision = 0;
  double totalBudgetFactor = 0;
  double bestPointBudgetFactor = 0;
  int searchPointsPerIteration = 0;
  int frontDensity = 0;
  EnumWrapper<StochasticProblemTypeEnum> problemType;
  double constraintsTolerance = 0;
  int maximalConcurrency = 1;
  int querySize = 1;
};

// Reads the settings: the sample sizes raised to multiples of a maximal concurrency above 1
// (the maximal one first to at least twice the minimal), the target factor at most 1, the
// total budget factor at least 1.5 and the constraints tolerance at least 2.220446049250313e-12.
RDOSolverSettings readRDOSolverSettings(const OptionsList& options);

// The plan of the surrogate-based searches for a budget of replications.
struct RDOBudgetPlan {
  int64_t trainVolume = 0;   // Ntrain
  int64_t searchVolume = 0;  // Nsearch
  int64_t chunkVolume = 1;   // None_search
  int64_t multiplier = 1;    // K
  int64_t total = 0;         // planned replications
  int64_t budget = 0;        // B
  double intensity = 0;      // global phase intensity
  double totalBudgetFactor = 0;
  bool explicitBudget = false;
};

// K = 1 below two objectives, else max(2m, front density × (m − 1)).
int64_t rdoSearchMultiplier(int objectives, int frontDensity);

// Fits the plan to the budget (none when not positive: the plan's total is taken), first by
// the global phase intensity, then by the total budget factor (computed directly as
// B / (sample minimal × N)); throws InvalidProblem "Budget B is too small, minimal required
// is total" when even the factor 1.5 at intensity 0.01 needs more, and "Budget B is too
// large, ..." when no plan reaches it. localized: the search evaluates chunks.
RDOBudgetPlan planRDOBudget(const std::shared_ptr<OptionsList>& options, int variables, int objectives,
                            const RDOSolverSettings& settings, double intensity, bool intensityIsDefault, int budget,
                            bool localized, const LoggerPtr& logger, const LoggerDataPtr& loggerData);

// The smallest, over the chance constraints of the entry's sample, of the sampled standard
// deviation over max(1, distance of the mean to the nearer bound); −1 without chance
// constraints or replications.
double minimalChanceWidth(const RDOArchiveEntry& entry);

// The replications a design may receive within one iteration when first met: max(1,
// rint(n (factor - 1))) for a sample of n.
int32_t initialReplicationAllowance(int sampleSize, double bestPointBudgetFactor);
// The replications a competitor of fraction a asks for beside the best design's r at fraction
// a0: max(1, rint(a / a0 r)), or r itself when a0 is not positive or the ratio not finite.
int64_t competitorReplications(double fraction, double bestFraction, int64_t r);

// One OCBA pass of the driver: the archive's pass on the problem's configurations, then the
// further replications of the best design and its competitors within the sample maximum, the
// budget and the allowances. In mode INFEASIBILITY every sample grows by the minimal sample
// size and the result is empty.
void runRDOOCBA(const LoggerPtr& logger, const LoggerDataPtr& loggerData, std::shared_ptr<RDOArchiveEntry>& result,
                RateFunctionReductionPtr objectiveReduction, ProblemRDO& problem, EnumWrapper<RDOModeOCBAEnum>& mode,
                RDOReplicationAllowance& allowance, int sampleMinimal, int sampleMaximal, int budget,
                double bestPointBudgetFactor);

// The design a run of one objective takes as its answer: the smallest objective estimate among
// the designs whose estimates hold every constraint (a chance constraint by its violation
// frequency; an undefined estimate after every number), else the design of the smallest
// violation by estimates; null for no designs.
std::shared_ptr<RDOArchiveEntry> chosenDesign(const std::vector<std::shared_ptr<RDOArchiveEntry>>& designs);

// The part of the budget a run of one objective keeps from its searches for deciding its
// answer: a third of it (none for several objectives, whose answer is a front).
int64_t closingReserve(int64_t budget, int objectives);

// Whether the surrogate-based search evaluates chunks: asked of the first model, of the types
// from the configured one on (cyclically, three attempts), whose class is implemented; the
// third is asked whatever it is. make builds a model of a type (null: none).
bool firstSuitableModelIsLocalized(
    const SurrogateModelFactory::Type& configured,
    const std::function<std::shared_ptr<SurrogateModelInterface>(const SurrogateModelFactory::Type&)>& make);

class SolverRDO {
 public:
  explicit SolverRDO(std::shared_ptr<OptionsList> options);

  EnumWrapper<OptimizerStatusEnum> solve(EnumWrapper<OptimizerStatusEnum>& status,
                                         std::shared_ptr<UserProblemInterface> problem,
                                         std::shared_ptr<UserProgressInterface> backend,
                                         std::shared_ptr<const Convergence> convergence, LoggerDataPtr loggerData,
                                         int budget, std::shared_ptr<SurrogateTraits> traits,
                                         OptimizationManagerInterface* manager);

 private:
  std::shared_ptr<OptionsList> options_;
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
};

}  // namespace opt
}  // namespace qx

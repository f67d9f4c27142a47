#pragma once
// The entry of the stochastic solver: classifies a stochastic problem (constraint
// satisfaction or not, cheap or expensive, single or multiple objectives), wraps it where its
// class asks for it, fixes the global search intensity and the evaluation budgets, runs the
// iteration loop and delivers the final design with its statistical uncertainties.

#include "opt/common/EnumWrapper.h"
#include "opt/common/Enumerations.h"
#include "opt/common/Logger.h"

#include <memory>

namespace qx::opt {

class Convergence;
class OptimizationManagerInterface;
class UserProblemInterface;
class UserProgressInterface;
struct StochasticSolverSettings;
struct SurrogateTraits;

// The whole solve; the settings receive the caller's logger data. Option and enumeration
// errors propagate.
EnumWrapper<OptimizerStatusEnum>& solveStochasticProblem(
    StochasticSolverSettings& settings, EnumWrapper<OptimizerStatusEnum>& status,
    std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress,
    std::shared_ptr<const Convergence> convergence, LoggerDataPtr loggerData, bool mopIsGlobal,
    std::shared_ptr<SurrogateTraits> traits, OptimizationManagerInterface* manager);

// One run of the iteration loop over the (wrapped) problem and the final report.
EnumWrapper<OptimizerStatusEnum>& solveStochasticSingleRun(
    const StochasticSolverSettings& settings, EnumWrapper<OptimizerStatusEnum>& status,
    std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress,
    std::shared_ptr<const Convergence> convergence, bool expensive, int objectivesBudget, int constraintsBudget,
    double intensity, std::shared_ptr<SurrogateTraits> traits, OptimizationManagerInterface* manager);

// Anchors, a frontier and the collection of optimal solutions of a problem with two or more
// objectives; the same arguments as the single run.
EnumWrapper<OptimizerStatusEnum>& solveStochasticMultiObjective(
    const StochasticSolverSettings& settings, EnumWrapper<OptimizerStatusEnum>& status,
    std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress,
    std::shared_ptr<const Convergence> convergence, bool expensive, int objectivesBudget, int constraintsBudget,
    double intensity, std::shared_ptr<SurrogateTraits> traits, OptimizationManagerInterface* manager);

}  // namespace qx::opt

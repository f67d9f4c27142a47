#pragma once
// Test helpers of the optimization manager: a scripted solver whose name and capability
// answers are public members, so that a catalogue of fakes can stand for the real solvers.

#include "opt/solverapi/OptimizerInterface.h"
#include "opt/solverapi/SolverCatalog.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace qx::opt::testing {

class ScriptedSolver : public OptimizerInterface {
 public:
  explicit ScriptedSolver(std::string solverName) : solverName_(std::move(solverName)) {}

  std::string name() const override { return solverName_; }
  SolveResult solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface>, std::shared_ptr<const Convergence>,
                    OptimizationManagerInterface*) override {
    ++solveCalls;
    result = scriptedResult;
    return result;
  }
  SolveResult solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface>, std::shared_ptr<const Convergence>,
                       OptimizationManagerInterface*) override {
    ++solveCalls;
    result = scriptedResult;
    return result;
  }
  int minimalDimensionality() const override { return minimalDimension; }
  int maximalDimensionality() const override { return maximalDimension; }
  EnumWrapper<DesignVariableTypeEnum> supportedVariablesType() const override { return variablesType; }
  bool acceptsContinuousProblems() const override { return continuousProblems; }
  bool acceptsIntegerProblems() const override { return integerProblems; }
  bool isGlobalSolver() const override { return global; }
  int minimalObjectivesNumber() const override { return minimalObjectives; }
  int maximalObjectivesNumber() const override { return maximalObjectives; }
  EnumWrapper<LinearityTypeEnum> minimalObjectivesLinearity() const override { return LinearityTypeEnum::LINEAR; }
  EnumWrapper<LinearityTypeEnum> maximalObjectivesLinearity() const override { return LinearityTypeEnum::GENERIC; }
  EnumWrapper<GradientRequirementsEnum> objectivesGradientsRequirements() const override { return gradients; }
  bool objectivesGradientsPreference() const override { return false; }
  bool objectivesFramedGradientsPermittance() const override { return true; }
  bool isGlobalMOPSolver() const override { return globalMOP; }
  int minimalConstraintsNumber() const override { return 0; }
  int maximalConstraintsNumber() const override { return maximalConstraints; }
  EnumWrapper<LinearityTypeEnum> minimalConstraintsLinearity() const override { return LinearityTypeEnum::LINEAR; }
  EnumWrapper<LinearityTypeEnum> maximalConstraintsLinearity() const override { return LinearityTypeEnum::GENERIC; }
  EnumWrapper<GradientRequirementsEnum> constraintsGradientsRequirements() const override { return gradients; }
  bool constraintsGradientsPreference() const override { return false; }
  bool constraintsFramedGradientsPermittance() const override { return true; }
  bool supportsStrictFeasibility() const override { return strictFeasibility; }
  bool isGlobalPhaseSolver() const override { return global; }
  bool performsLocalSearch() const override { return !global; }
  bool supportsBudgetMode() const override { return budgetMode; }

  int minimalDimension = 1, maximalDimension = kMaximalDimensionality;
  EnumWrapper<DesignVariableTypeEnum> variablesType{CONTINUOUS};
  bool continuousProblems = true, integerProblems = true;
  bool global = false, globalMOP = false;
  EnumWrapper<GradientRequirementsEnum> gradients{GradientRequirementsEnum::OPTIONAL};
  bool strictFeasibility = true, budgetMode = true;
  int minimalObjectives = 0, maximalObjectives = 1;
  int maximalConstraints = kMaximalConstraintsNumber;
  SolveResult scriptedResult{SUCCESS, ConvergenceStatusEnum::SMALL_GRADIENT};
  int solveCalls = 0;

 private:
  std::string solverName_;
};

// A catalogue of scripted solvers under the real type names: the global-phase types are
// global, the mixed-integer types take only integer problems, the others are local and
// continuous; a stub answers "not applicable" (maximal dimensionality 0). Each creation is
// counted by type, and configure may change a solver before it is handed out.
class ScriptedCatalog : public SolverCatalog {
 public:
  std::shared_ptr<OptimizerInterface> createSolver(EnumWrapper<OptimizerTypeEnum> type,
                                                   std::shared_ptr<OptionsList>) const override {
    auto solver = std::make_shared<ScriptedSolver>(type.toString());
    const OptimizerTypeEnum t = type.value();
    if (t == OptimizerTypeEnum::MultiStartPI || t == OptimizerTypeEnum::RandomLinkage ||
        t == OptimizerTypeEnum::MOPOptimizer) {
      solver->global = true;
    }
    if (t == OptimizerTypeEnum::MINLPSolver || t == OptimizerTypeEnum::MILPSolver) {
      solver->variablesType = MIXED;
      solver->continuousProblems = false;
    }
    solver->maximalObjectives = (t == OptimizerTypeEnum::MOPDescent || t == OptimizerTypeEnum::MOPOptimizer) ? 100 : 1;
    if (stubs.count(type.toString())) solver->maximalDimension = 0;
    if (configure) configure(*solver);
    std::lock_guard<std::mutex> lock(mutex_);
    ++created[type.toString()];
    return solver;
  }

  std::set<std::string> stubs;
  std::function<void(ScriptedSolver&)> configure;
  mutable std::map<std::string, int> created;

 private:
  mutable std::mutex mutex_;
};

}  // namespace qx::opt::testing

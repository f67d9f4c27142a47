#pragma once
// The interface every solver of the optimizer implements, as the manager knows it: the
// three solves, the capability queries the manager's applicability test and policy ask, and
// the two evaluation budgets a caller may place on the solver.
//
// A solve returns its (status, convergence status) pair and also leaves it in the result
// argument, so that a caller keeps what was reached when the solve throws.
//
// Locks: each budget has its own lock; no operation holds both.

#include "opt/common/Enumerations.h"
#include "opt/solverapi/Enumerations.h"

#include "opt/common/SharedMutex.h"

#include <memory>
#include <string>
#include <utility>

namespace qx::opt {

class Convergence;
class CSPTerminatorInterface;
class MOPAdapterInterface;
class NLPAdapterInterface;
class OptimizationManagerInterface;

using SolveResult = std::pair<EnumWrapper<OptimizerStatusEnum>, EnumWrapper<ConvergenceStatusEnum>>;

class OptimizerInterface {
 public:
  // Answers shared by several solvers.
  static constexpr int kMaximalDimensionality = 100000;
  static constexpr int kLargeMaximalDimensionality = 1000000;
  static constexpr int kMaximalConstraintsNumber = 100000;

  // Both budgets 0 (no limit).
  OptimizerInterface() = default;
  OptimizerInterface(const OptimizerInterface&) = delete;
  OptimizerInterface& operator=(const OptimizerInterface&) = delete;
  virtual ~OptimizerInterface();

  // The solver's name: exactly its OptimizerTypeEnum name, which the manager converts back.
  virtual std::string name() const = 0;
  virtual SolveResult solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                            std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) = 0;
  virtual SolveResult solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                               std::shared_ptr<const Convergence> convergence,
                               OptimizationManagerInterface* manager) = 0;
  // Throws Exception "Solver does NOT support CSP".
  virtual SolveResult solveCSP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                               std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager,
                               CSPTerminatorInterface* terminator);

  virtual int minimalDimensionality() const = 0;
  virtual int maximalDimensionality() const = 0;
  virtual EnumWrapper<DesignVariableTypeEnum> supportedVariablesType() const = 0;
  // True.
  virtual bool acceptsContinuousProblems() const;
  // True.
  virtual bool acceptsIntegerProblems() const;
  virtual bool isGlobalSolver() const = 0;
  virtual int minimalObjectivesNumber() const = 0;
  virtual int maximalObjectivesNumber() const = 0;
  virtual EnumWrapper<LinearityTypeEnum> minimalObjectivesLinearity() const = 0;
  virtual EnumWrapper<LinearityTypeEnum> maximalObjectivesLinearity() const = 0;
  virtual EnumWrapper<GradientRequirementsEnum> objectivesGradientsRequirements() const = 0;
  virtual bool objectivesGradientsPreference() const = 0;
  virtual bool objectivesFramedGradientsPermittance() const = 0;
  virtual bool isGlobalMOPSolver() const = 0;
  virtual int minimalConstraintsNumber() const = 0;
  virtual int maximalConstraintsNumber() const = 0;
  virtual EnumWrapper<LinearityTypeEnum> minimalConstraintsLinearity() const = 0;
  virtual EnumWrapper<LinearityTypeEnum> maximalConstraintsLinearity() const = 0;
  virtual EnumWrapper<GradientRequirementsEnum> constraintsGradientsRequirements() const = 0;
  virtual bool constraintsGradientsPreference() const = 0;
  virtual bool constraintsFramedGradientsPermittance() const = 0;
  virtual bool supportsStrictFeasibility() const = 0;
  // Whether the solver may run a global phase; the manager takes only such solvers there.
  virtual bool isGlobalPhaseSolver() const = 0;
  // Whether the solver searches locally: a configured default solver that does not is
  // ignored, and a global-phase solver that does makes the local phase unnecessary.
  virtual bool performsLocalSearch() const = 0;
  virtual bool supportsBudgetMode() const = 0;

  // The solver's limits on evaluations of the objectives and of the constraints; 0 means
  // no limit, a negative value is stored as 0.
  int functionsBudget() const;
  void setFunctionsBudget(int value);
  int constraintsBudget() const;
  void setConstraintsBudget(int value);

 protected:
  // The body of solveMOP for a single-objective solver: runs this solver's solve on the
  // given single-objective view of the multi-objective adapter (the caller builds it over
  // that adapter with the objective weights {1.0}), then lets the view hand its state down
  // to the adapter it wraps and pass its frame trust on. Returns solve's result unchanged.
  SolveResult solveMOPThroughNLPAdapter(SolveResult& result, const std::shared_ptr<NLPAdapterInterface>& view,
                                        std::shared_ptr<const Convergence> convergence,
                                        OptimizationManagerInterface* manager);
  // Throws Exception "Should not ask": the answer of a constraint query asked of a solver
  // that accepts no constraints.
  [[noreturn]] static void shouldNotAsk();

 private:
  int functionsBudget_ = 0;
  int constraintsBudget_ = 0;
  mutable qx::opt::SharedMutex functionsBudgetMutex_;
  mutable qx::opt::SharedMutex constraintsBudgetMutex_;
};

}  // namespace qx::opt

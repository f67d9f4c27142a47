#pragma once
// The settings record of one problem or sub-problem: tolerances, iteration limits, the
// strict-feasibility, global-search, optimal-selection and budget settings, the problem
// flavour and a few flags. The top-level record is read from the run's options; a nested
// record copies the Convergence of the enclosing solve and re-reads a few options. The
// record is shared between the manager, the solvers and the transformations of a problem:
// after construction every getter takes its lock shared and every setter exclusively.
//
// Three values are carried for their readers elsewhere: the auxiliary value (-1 after
// construction), the discrete-space log size (the natural logarithm of the number of points
// of a purely discrete design space, -1 otherwise) and the auxiliary count (-1); they reach
// the Convergence as auxiliaryValue, designSpaceLogVolume and auxiliaryCount. The external
// flag of the record is the exact-limits flag of its Convergence.

#include "opt/common/EnumWrapper.h"
#include "opt/common/Logger.h"
#include "opt/common/ProblemArchive.h"
#include "opt/solverapi/Enumerations.h"

#include "opt/common/SharedMutex.h"

#include <memory>

namespace qx::opt {

class Convergence;
class OptionsList;
class UserProblemInterface;

class OptimizationProblemDetails {
 public:
  // The top-level record, read from "/Convergence/", "/OptimizationManager/" and
  // "/Adapters/" options. The constraints tolerance is not read: it starts at 1.0. Budget
  // mode with a zero budget is switched off with a Warn line of the OptimizationManager
  // facility; without budget mode both budgets are 0. A malformed option throws
  // InvalidOption, an unknown optimal-selection name UnknownEnumName.
  OptimizationProblemDetails(const std::shared_ptr<OptionsList>& options, const LoggerDataPtr& loggerData);
  // The record of a nested problem: every value of the convergence, with strict feasibility
  // and the optimal selection and its filtering read from the options again and local
  // search required; the same budget repair.
  OptimizationProblemDetails(const std::shared_ptr<OptionsList>& options,
                             const std::shared_ptr<const Convergence>& convergence, const LoggerDataPtr& loggerData);
  OptimizationProblemDetails(const OptimizationProblemDetails&) = delete;
  OptimizationProblemDetails& operator=(const OptimizationProblemDetails&) = delete;

  std::shared_ptr<Convergence> createConvergence() const;

  int maximalIterations() const;
  double gradientTolerance() const;
  double coordinateTolerance() const;
  double objectiveTolerance() const;
  double constraintsTolerance() const;
  double globalPhaseIntensity() const;
  EnumWrapper<OptimalSelectionEnum> optimalSelection() const;
  double optimalSelectionFiltering() const;
  bool mopIsGlobal() const;
  EnumWrapper<OptimizationProblemFlavorEnum> problemFlavor() const;
  bool isExternal() const;
  bool localSearchRequired() const;
  // The strict-feasibility setting when the record is external, else false.
  bool strictFeasibility() const;
  bool strictFeasibilityApplies() const { return strictFeasibility(); }
  bool budgetMode() const;
  int functionsBudget() const;
  int constraintsBudget() const;
  int maximalConcurrency() const;
  double discreteSpaceLogSize() const;

  void setBudgetMode(bool value);
  void setFunctionsBudget(int value);
  void setConstraintsBudget(int value);
  // Whether a multi-objective problem asks for its global front.
  void setMopIsGlobal(bool value);
  void setGradientToleranceIsAbsolute(bool value);
  // The tolerances and the two limits are stored as absolute values (the iteration limits
  // saturate at INT_MAX for INT_MIN).
  void setGradientTolerance(double value);
  void setConstraintsTolerance(double value);
  void setCoordinateTolerance(double value);
  void setObjectiveTolerance(double value);
  void setMaximalIterations(int value);
  void setMaximalAmendAttempts(int value);
  // Clamped to [0, 1].
  void setGlobalPhaseIntensity(double value);
  void setLocalSearchRequired(bool value);
  void setStrictFeasibility(bool value);
  void setProblemFlavor(EnumWrapper<OptimizationProblemFlavorEnum> flavor);
  // The external flag: strict feasibility applies and iteration limits are exact while set.
  void setExactLimits(bool value);
  // |value| clamped to [1, 512].
  void setMaximalConcurrency(int value);
  void setDiscreteSpaceLogSize(double value);
  void setSecondAdditionalReal(double value) { setDiscreteSpaceLogSize(value); }
  // Carried to the Convergence of the nested solve.
  void setSmoothObjectives(bool value);
  void setSmoothConstraints(bool value);
  void setAssumePositiveHessian(bool value);
  void setOptimalSelection(EnumWrapper<OptimalSelectionEnum> value);
  // The objective floor of the Convergence (Convergence::objectiveFloor), min(1, |magnitude|);
  // a nested record copies it.
  void setObjectiveFloor(double magnitude);

 private:
  void repairBudget(const LoggerDataPtr& loggerData);

  bool gradientToleranceIsAbsolute_ = false;
  double gradientTolerance_ = 0.0;
  double robustGradientTolerance_ = 0.0;
  double coordinateTolerance_ = 0.0;
  double objectiveTolerance_ = 0.0;
  double robustObjectiveTolerance_ = 0.0;
  double constraintsTolerance_ = 1.0;
  double robustConstraintsTolerance_ = 0.0;
  int maximalIterations_ = 0;
  int iterationsDimensionLow_ = 100;
  int iterationsDimensionHigh_ = 1000;
  int maximalGlobalIterations_ = 0;
  int maximalAmendAttempts_ = 0;
  bool strictFeasibility_ = false;
  double globalPhaseIntensity_ = 0.0;
  bool intensityIsAuto_ = false;
  bool localSearchRequired_ = true;
  EnumWrapper<OptimalSelectionEnum> optimalSelection_;
  double optimalSelectionFiltering_ = 0.0;
  bool mopIsGlobal_ = false;
  EnumWrapper<OptimizationProblemFlavorEnum> problemFlavor_ = OptimizationProblemFlavorEnum::GENERIC;
  bool external_ = true;
  double auxiliaryValue_ = -1.0;
  bool smoothObjectives_ = false;
  bool smoothConstraints_ = false;
  bool assumePositiveHessian_ = false;
  bool budgetMode_ = false;
  int functionsBudget_ = 0;
  int constraintsBudget_ = 0;
  int maximalConcurrency_ = 1;
  double discreteSpaceLogSize_ = -1.0;
  int auxiliaryCount_ = -1;
  double objectiveFloor_ = 1.0;
  mutable qx::opt::SharedMutex mutex_;
};

// The evaluation budget granted under the details' budget mode, -1 for none: with objectives
// and constraints the smaller of |functions budget| and |constraints budget|, with objectives
// only the first, with constraints only the second, with neither the smaller. A budget below
// 1 is refused with two Warn lines through the logger (the first also recorded in the sink)
// and gives -1. The manager's budget rule.
int effectiveBudget(const OptimizationProblemDetails& details, UserProblemInterface& problem, const LoggerPtr& logger,
                    const LoggerDataPtr& loggerData, DiagnosticSinkInterface* sink);

// The details of a nested local feasibility restoration derived from the run's: absolute
// gradient tolerance 2.22e-12, objective, coordinate and intensity 0, local search required,
// the given constraints tolerance, no strict feasibility, no budget mode.
std::shared_ptr<OptimizationProblemDetails> feasibilityRestorationDetails(
    const std::shared_ptr<OptionsList>& options, const std::shared_ptr<const Convergence>& convergence,
    const LoggerDataPtr& loggerData, double constraintsTolerance);

}  // namespace qx::opt

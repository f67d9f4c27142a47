#pragma once
// The optimization manager: it condenses a problem into a descriptor for the solver choice
// and refuses assignments that would repeat, at a nested level, one made at an enclosing
// level of the same adapter chain (a dead lock of nested managers).

#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/Logger.h"
#include "opt/solverapi/Enumerations.h"

#include <memory>
#include <utility>

namespace qx::opt {

class OptimizationProblemDetails;
class OptimizerInterface;

class OptimizationManager {
 public:
  // What the applicability test and the policy score read of a problem; built once per
  // solve attempt and not changed afterwards.
  struct ProblemDescriptor {
    using Linearity = EnumWrapper<LinearityTypeEnum>;

    ProblemDescriptor(std::shared_ptr<NLPAdapterInterface> adapter,
                      std::shared_ptr<OptimizationProblemDetails> details);
    ProblemDescriptor(std::shared_ptr<MOPAdapterInterface> adapter,
                      std::shared_ptr<OptimizationProblemDetails> details);
    // A constraint-satisfaction problem: no objectives.
    ProblemDescriptor(std::shared_ptr<AdapterInterface> adapter, std::shared_ptr<OptimizationProblemDetails> details);

    std::pair<Linearity, Linearity> objectivesLinearity() const { return {objectivesMinimum, objectivesMaximum}; }
    std::pair<Linearity, Linearity> constraintsLinearity() const { return {constraintsMinimum, constraintsMaximum}; }
    // The details' global phase intensity is at least 0.01.
    bool globalSearchRequired() const;
    bool localSearchRequired() const;

    std::shared_ptr<AdapterInterface> adapter;
    std::shared_ptr<OptimizationProblemDetails> details;
    int32_t dimension = 0;
    int32_t objectives = 0;
    int32_t constraints = 0;
    EnumWrapper<DesignVariableTypeEnum> variablesType{CONTINUOUS};
    // Every variable has a finite lower and upper bound.
    bool bounded = true;
    Linearity objectivesMinimum{LinearityTypeEnum::LINEAR}, objectivesMaximum{LinearityTypeEnum::GENERIC};
    Linearity constraintsMinimum{LinearityTypeEnum::LINEAR}, constraintsMaximum{LinearityTypeEnum::GENERIC};
    bool objectiveGradients = false, analyticObjectiveGradients = false, framedObjectiveGradients = false;
    bool constraintGradients = false, analyticConstraintGradients = false, framedConstraintGradients = false;
    EnumWrapper<OptimizationProblemFlavorEnum> flavor{OptimizationProblemFlavorEnum::GENERIC};
    bool external = false;

   private:
    void describeCommon(AdapterInterface& adapter);
    void describeConstraints(AdapterInterface& adapter);
  };

  // True when assigning the optimizer to a problem of this type, flavor and origin would
  // repeat an assignment recorded on the adapter or on one below it in its chain (compared
  // by the optimizers' names). Every step is logged at Trace; never throws of its own.
  static bool deadLockCheck(EnumWrapper<OptimizationProblemTypeEnum> type,
                            EnumWrapper<OptimizationProblemFlavorEnum> flavor, bool external,
                            std::shared_ptr<AdapterInterface> adapter, std::shared_ptr<OptimizerInterface> optimizer,
                            LoggerPtr logger, LoggerDataPtr loggerData);
};

// The summary of a list of variable types: MIXED when continuous and integer variables both
// occur, CONTINUOUS when only continuous ones do, INTEGER otherwise (also for an empty list).
DesignVariableTypeEnum summarizeVariablesType(const VariableTypes& types);

}  // namespace qx::opt

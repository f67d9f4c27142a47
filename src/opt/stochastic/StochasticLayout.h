#pragma once
// The shape of the deterministic problem that a stochastic problem becomes: the underlying
// problem validated, its chance constraints split into sides, the layout of the
// reformulated constraints (expectation and expensive chance constraints first, then the
// chance sides), their bounds and costs, the variables with the auxiliary t of each side in
// mode EXTENDED, the sample size rounded to the evaluators' concurrency and the tuner's
// window and initial scalings. Built once on one thread and read afterwards.

#include "opt/common/EnumWrapper.h"
#include "opt/common/Logger.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/solverapi/Enumerations.h"
#include "opt/stochastic/StochasticOptions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qx::opt {

class OptionsList;
class ChanceTuningInterface;

struct StochasticLayout : StochasticProblemEnums {
  // An expectation constraint, or an expensive chance constraint whose violation
  // probability is estimated directly.
  struct ExpectationConstraint {
    int32_t index = 0;  // underlying constraint
    ConstraintTypeEnum type = EXPECTATION;
    double lower = 0.0;
    double upper = 0.0;
  };
  // One finite bound of a cheap chance constraint.
  struct ChanceSide {
    int32_t index = 0;  // underlying constraint
    double bound = 0.0;
    double threshold = 0.0;
    int32_t side = 1;  // −1 lower, +1 upper
  };
  // The reformulated constraints made from one underlying constraint.
  struct MappedConstraint {
    ConstraintTypeEnum type = EXPECTATION;
    std::vector<int32_t> indices;
  };

  struct Request {
    EnumWrapper<StochasticProblemTypeEnum> type{STOCHASTIC_PROBLEM_DEFAULT};
    EnumWrapper<StochasticProblemModeEnum> mode{REDUCED};
    bool emulateExpensive = false;
    double constraintsTolerance = 0.0;
    int32_t sampleSize = 1;
    double regulator = 0.0;
    ChanceTuningInterface* chanceTuner = nullptr;  // not owned; null: no tuning
  };

  // Validates the underlying problem and lays it out; throws InvalidProblem with the
  // reason when the problem cannot be reformulated.
  StochasticLayout(const OptionsList& options, UserProblemInterface& problem, const Request& request,
                   const LoggerPtr& logger, const LoggerDataPtr& loggerData);

  // n', the reformulated variables.
  int32_t reformulatedVariablesCount() const { return int32_t(variablesLower.size()); }
  int32_t expectationCount() const { return int32_t(expectationConstraints.size()); }
  int32_t sidesCount() const { return int32_t(chanceSides.size()); }
  // max(K, 1) costs: a constraint-satisfaction problem's regularizing objective is expensive
  // only when expensive responses are emulated.
  std::vector<int32_t> reformulatedObjectiveCosts() const;
  // m' costs: those of the underlying expectation and expensive chance constraints; chance
  // sides are cheap.
  std::vector<int32_t> reformulatedConstraintCosts() const;
  // m' linearities: a cheap expectation constraint keeps the underlying one, every other
  // constraint is generic. Throws InvalidProblem for an underlying value other than 0, 1, 2.
  std::vector<int32_t> reformulatedConstraintLinearity(UserProblemInterface& problem) const;
  // The summary written at Trace after construction.
  std::string describe() const;

  EnumWrapper<StochasticProblemTypeEnum> type;
  EnumWrapper<StochasticProblemModeEnum> mode;
  bool emulateExpensive;
  double constraintsTolerance;
  int32_t sampleSize;
  double regulator;
  double regulatorOffset;
  bool chanceTuning;
  ChanceTuningInterface* chanceTuner;
  int32_t tuningWindow = 0;
  int32_t querySize;
  double minimalChanceThreshold = 1.0;
  double cspRegulator = 0.0;  // K = 0 only

  int32_t variablesCount;              // n
  int32_t objectivesCount;             // K
  int32_t underlyingConstraintsCount;  // m
  int32_t constraintsCount;            // m'

  std::vector<int32_t> objectiveCosts;
  std::vector<int32_t> cheapObjectives;
  std::vector<int32_t> constraintCosts;
  std::vector<int32_t> cheapConstraints;
  bool haveExpensiveChances = false;
  bool haveExpensiveObjectives = false;
  bool haveExpensiveConstraints = false;

  std::vector<double> variablesLower, variablesUpper;      // n'
  std::vector<double> variablesResolution;                 // n'
  std::vector<double> constraintsLower, constraintsUpper;  // m'
  std::vector<double> rScalings, cScalings;                // nS

  std::vector<ExpectationConstraint> expectationConstraints;
  std::vector<ChanceSide> chanceSides;
  std::vector<MappedConstraint> constraintsMap;  // m
};

}  // namespace qx::opt

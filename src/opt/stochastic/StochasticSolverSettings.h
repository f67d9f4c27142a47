#pragma once
// The settings of one stochastic solve, read once from the run's options: the sample-size
// bounds and enlargement factors, the chance regulators (each minimal one capped by its
// maximal partner), the reformulation mode and the constraints tolerance.

#include "opt/common/EnumWrapper.h"
#include "opt/common/Logger.h"
#include "opt/stochastic/SampleEnlargement.h"
#include "opt/stochastic/StochasticOptions.h"

#include <memory>

namespace qx::opt {

class OptionsList;

struct StochasticSolverSettings {
  // Throws the option list's errors for a missing or mistyped option and UnknownEnumName
  // for an unknown mode.
  explicit StochasticSolverSettings(std::shared_ptr<OptionsList> options);

  std::shared_ptr<OptionsList> options;
  LoggerPtr logger;          // facility StochasticSolver
  LoggerDataPtr loggerData;  // set by the solve to the caller's context
  int maximalSampleSize;
  double minimalEnlargementFactor;
  double maximalEnlargementFactor;
  double maximalToleranceReduction;
  double maximalChanceRegulator;
  double minimalChanceRegulator;
  double maximalChanceTuningRegulator;
  double minimalChanceTuningRegulator;
  double statisticsToTolerancesFactor;
  EnumWrapper<StochasticProblemEnums::StochasticProblemModeEnum> mode;
  double constraintsTolerance;  // at least 2.220446049250313e-12

  EnlargementFactors enlargementFactors() const { return {minimalEnlargementFactor, maximalEnlargementFactor}; }
};

}  // namespace qx::opt

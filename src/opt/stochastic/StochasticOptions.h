#pragma once
// The options of the stochastic solver and of its chance-constraint tuner, and the
// enumerations of the stochastic problem's mode and constraint kinds (its type is
// StochasticProblemTypeEnum of opt/solverapi/Enumerations.h).

#include "opt/common/EnumWrapper.h"

#include <array>
#include <string>

namespace qx::opt {

class Registry;

// The enumerations of the stochastic problem, kept apart so that the option registration
// and the settings can name them without the problem's full declaration.
struct StochasticProblemEnums {
  // REDUCED finds each chance side's auxiliary t internally; EXTENDED makes the t's variables
  // of the reformulated problem.
  enum StochasticProblemModeEnum { REDUCED = 0, EXTENDED };
  enum ConstraintTypeEnum { EXPECTATION = 0, CHANCE, EXPENSIVE_CHANCE };
};

template <>
struct EnumNames<StochasticProblemEnums::StochasticProblemModeEnum> {
  static constexpr const char* shortName = "StochasticProblemMode";
  static constexpr std::array<const char*, 2> names = {"REDUCED", "EXTENDED"};
};

// The option prefixes of the stochastic solver and of its tuner.
const std::string& stochasticSolverPrefix();
const std::string& chanceTunerPrefix();

// Declares the twenty stochastic solver options.
void registerStochasticSolverOptions(Registry& registry);
// Declares the ten chance-constraint tuner options.
void registerChanceTunerOptions(Registry& registry);

}  // namespace qx::opt

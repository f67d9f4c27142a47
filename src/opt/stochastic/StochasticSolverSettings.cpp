/*
 * Fills the settings record by looking up each option by name and limiting a few values as they
 * are read. A lookup puts the solver's own prefix before the option name, except for the
 * constraints tolerance, which is read by its full path.
 */
#include "opt/stochastic/StochasticSolverSettings.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/OptionsList.h"

#include <algorithm>
#include <string>
#include <utility>

namespace qx::opt {

namespace {
double real(const OptionsList& options, const char* name) { return options.getDouble(stochasticSolverPrefix() + name); }
}  // namespace

// Members initialize in their declaration order, which this list relies on: options must be set
// before the lookups through it, since list has been moved from, and each maximal regulator must
// precede the minimal one it caps. loggerData is left empty here.
StochasticSolverSettings::StochasticSolverSettings(std::shared_ptr<OptionsList> list)
    : options(std::move(list)),
      logger(LoggerManager::getLogger(LoggingFacilityEnum::StochasticSolver)),
      maximalSampleSize(options->getInt(stochasticSolverPrefix() + "maximal_sample_size")),
      minimalEnlargementFactor(real(*options, "minimal_sample_size_enlargement_factor")),
      maximalEnlargementFactor(real(*options, "maximal_sample_size_enlargement_factor")),
      maximalToleranceReduction(real(*options, "maximal_tolerance_reduction")),
      maximalChanceRegulator(real(*options, "maximal_chance_regulator")),
      minimalChanceRegulator(std::min(real(*options, "minimal_chance_regulator"), maximalChanceRegulator)),
      maximalChanceTuningRegulator(real(*options, "maximal_chance_tuning_regulator")),
      minimalChanceTuningRegulator(
          std::min(real(*options, "minimal_chance_tuning_regulator"), maximalChanceTuningRegulator)),
      statisticsToTolerancesFactor(real(*options, "statistics2tolerances_reduction_factor")),
      mode(options->getString(stochasticSolverPrefix() + "mode"), false),
      constraintsTolerance(std::max(options->getDouble("/Convergence/constraints_tolerance"), 2.220446049250313e-12)) {}

}  // namespace qx::opt

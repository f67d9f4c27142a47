/*
 * Fills the option-backed fields of a search's settings from the option list; the remaining fields
 * keep the initializers given in the struct.
 */
#include "opt/solverapi/SBOParameters.h"

#include "opt/common/OptionsList.h"

#include <string>

namespace qx::opt {

namespace {

const std::string kPrefix = "/Algorithms/SBO/ProbabilityImprovement/";

}  // namespace

// The pointer is dereferenced unchecked, so it must not be null. The two enum fields are read as
// strings, and converting them to EnumWrapper is what rejects an unknown name.
SBOParameters::SBOParameters(const std::shared_ptr<OptionsList>& options)
    : initialTrainVolume(options->getInt(kPrefix + "initial_train_volume")),
      searchVolume(options->getInt(kPrefix + "search_volume")),
      pointsPerOneSearchVolume(options->getInt(kPrefix + "points_per_one_search_volume")),
      maximalInitialGuesses(options->getInt(kPrefix + "maximal_initial_guesses")),
      coordinateTolerance(options->getDouble(kPrefix + "coordinate_tolerance")),
      objectiveTolerance(options->getDouble(kPrefix + "objective_tolerance")),
      scenario(options->getString(kPrefix + "scenario")),
      constraintsGrouping(options->getString(kPrefix + "constraints_grouping")) {}

}  // namespace qx::opt

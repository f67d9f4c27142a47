/*
 * Fills the record from an options list once, at construction; the list is not retained, so later
 * changes to it have no effect.
 */
#include "opt/adapter/DifferentiationOptions.h"

#include "opt/common/OptionsList.h"

#include <string>

namespace qx::opt {

namespace {
const std::string kPrefix = "/Adapters/";
}  // namespace

// options must not be null, as it is dereferenced at once. Fields not listed keep their defaults.
DifferentiationOptions::DifferentiationOptions(std::shared_ptr<const OptionsList> options)
    : disableInitialRescaling(!options->getBool(kPrefix + "allow_initial_rescaling")),
      disableAnalyticDiff(options->getBool(kPrefix + "disable_analytic_diff")),
      smoothObjectives(options->getBool(kPrefix + "smooth_objectives")),
      smoothConstraints(options->getBool(kPrefix + "smooth_constraints")),
      diffScheme(EnumWrapper<DiffSchemeEnum>(options->getString(kPrefix + "diff_scheme"))),
      numericalDiffStepSize(options->getDouble(kPrefix + "numerical_diff_step_size")) {}

}  // namespace qx::opt

#pragma once
// The differentiation regime and construction mode a caller imposes on a new
// multi-objective adapter. Built from the "/Adapters/" options of an options list; callers
// change the public fields before handing the record to the adapter.

#include "opt/adapter/AdapterTypes.h"
#include "opt/common/Logger.h"

#include <memory>

namespace qx::opt {

class OptionsList;

struct DifferentiationOptions {
  // Reads "allow_initial_rescaling" (negated), "disable_analytic_diff",
  // "smooth_objectives", "smooth_constraints", "diff_scheme" (a scheme name in any case;
  // another text throws UnknownEnumName) and "numerical_diff_step_size" under
  // "/Adapters/"; option reading failures propagate as the list reports them.
  explicit DifferentiationOptions(std::shared_ptr<const OptionsList> options);

  bool disableInitialRescaling;
  // When either is set: numerical differentiation exactly when forceNumericalDiff is set,
  // framing exactly when it is not.
  bool forceNumericalDiff = false;
  bool forceFramedDiff = false;
  bool disableAnalyticDiff;
  bool smoothObjectives;
  bool smoothConstraints;
  EnumWrapper<DiffSchemeEnum> diffScheme;
  double numericalDiffStepSize;
  // Start at the box centre, without NaN/Inf recovery or initial rescaling.
  bool skipInitialPointSearch = false;
  // Accept frozen variables; an infeasible polytope only falls back.
  bool tolerateInfeasibility = false;
  // Never lower the archive to, nor enforce, the reduced mode.
  bool disableArchive = false;
  // The logger data of the adapter's construction messages, when set.
  LoggerDataPtr loggerData;
};

}  // namespace qx::opt

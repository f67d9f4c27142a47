// The options of the optimization manager, registered after its policy table.

#include "opt/common/OptionValidator.h"
#include "opt/common/ProblemArchive.h"
#include "opt/common/Registry.h"
#include "opt/manager/OptimizationManager.h"

#include <limits>

namespace qx::opt {

// Serves as the callback that fills a Registry. It may run once per registry, since registering a
// name again throws OptionAlreadyRegistered.
void OptimizationManager::registerOptions(Registry& registry) {
  registerPolicyOptions(registry);
  const std::string prefix = "/OptimizationManager/";
  // The upper bound is inclusive, because the last argument is false, and the lower one is
  // inclusive unless lowerStrict is set: range(0.0, 1.0) accepts both 0 and 1.
  const auto range = [](double lower, double upper, bool lowerStrict = false) {
    return std::make_shared<BoundedOptionValidator>(lower, upper, lowerStrict, false);
  };
  // The same rule for whole numbers: intRange(0, kIntMax, true) refuses 0 and accepts 1 up to the
  // largest int.
  const auto intRange = [](int lower, int upper, bool lowerStrict = false) {
    return std::make_shared<BoundedOptionValidator>(lower, upper, lowerStrict, false);
  };
  // The type of the default value becomes the type of the option, so 0.0 and 0 are not
  // interchangeable, and a text has to be given as std::string because a bare literal would arrive
  // as a pointer. A null validator leaves the value unrestricted.
  const auto add = [&](const std::string& name, auto value, std::shared_ptr<const OptionValidator> validator,
                       const char* description) {
    registry.registerOption(prefix + name, value, std::move(validator))->setDescription(description);
  };
  // Builds a validator that accepts the names in an enumeration's name table, so a name added to
  // the table is accepted here without further change.
  const auto names = [](const auto& table) {
    auto validator = std::make_shared<StringOptionValidator>();
    for (const char* name : table) validator->addValidString(name, "");
    return validator;
  };
  constexpr int kIntMax = std::numeric_limits<int>::max();
  // The smallest accepted tolerance. Being positive, it makes a tolerance of 0 an invalid option.
  constexpr double kTiny = 2.220446049250313e-12;
  // Values from 1 to 32 are accepted; 0 and 33 are refused, so 1 is the way to switch parallel
  // runs off.
  add("allow_multithreading", 1, intRange(1, 32),
      "Allow optimizer to run in parallel? This is the maximal allowed number of concurrent threads, "
      "multi-threading is factually disabled if it is <= 1. Note: this is not related to batch evaluations!");
  add("strict_feasibility", false, nullptr,
      "Should we insist on strict feasibility of all optimization iterates? (concerns constrained NLP and MOP "
      "problems only)");
  add("global_phase_intensity", 0.0, range(0.0, 1.0),
      "Should we start optimization with some global method? Positive value defines intensity of globalization "
      "efforts (perhaps, makes sense for top level optimization only)");
  add("intensity_is_auto", false, nullptr, "If true, signs that internal determination of GPI is requsted");
  add("optimal_selection_filtering", 0.1, range(0.0, 1.0),
      "Optimal set filtering rules: zero - keep everything, one - keep only feasible points");
  // The default has to be one of the names in the table, and a name of another enumeration is
  // refused.
  add("optimal_selection", std::string("AUTO"), names(EnumNames<OptimalSelectionEnum>::names),
      "Optimal set selection policy");
  add("optimal_selection_debug", false, nullptr, "Allow debugging output from optimal selection methods?");
  add("MOP_is_global", true, nullptr,
      "Default mode of MO optimization (global means discovery of whole Pareto frontier");
  add("budget_mode", false, nullptr, "Should we use budget mode by default?");
  // Zero is refused, so a budget allows at least one evaluation; the default applies when budget
  // mode is on, which it is not by default.
  add("functions_budget", 100000, intRange(0, kIntMax, true),
      "This is the maximal allowed number of functions evaluations if budget mode of execution is enabled");
  add("constraints_budget", 100000, intRange(0, kIntMax, true),
      "This is the maximal allowed number of constraints evaluations if budget mode of execution is enabled");
  add("stochastic_problem_type", std::string("STOCHASTIC_PROBLEM_DEFAULT"),
      names(EnumNames<StochasticProblemTypeEnum>::names),
      "Default assumption on the type of input stochastic (robust) problem");
  // The strict lower bound makes 1 the smallest threshold.
  add("csp_solver_type_threshold", 1000, intRange(0, kIntMax, true),
      "CSP solver selection threshold (NLP-like versus a la UNLP)");
  add("csp_regulator", 1.1920928955078125e-7, range(kTiny, 1.0), "CSP regularization...");
  // Both ends are included, so the levels are 0, 1, 2, 3 and 4.
  add("clp_cbc_verbosity", 0, intRange(0, 4), "Nominal Clp/Cbc verbosity level");
  // There is no validator on purpose of the rule in the description: a value such as -7 is stored
  // as it is, and the code that reads the option has to replace it.
  add("DoE_budget", 0, nullptr,
      "Number of new DoE points (feasible or together with NaNs) to generate [reasonable default if invalid]");
  add("cumulative_DoE_budget", true, nullptr,
      "Cumulative DoE budget means accounting both feasible and undefined feasible designs");
  add("squeezed_DoE", false, nullptr,
      "Initial sample treatment in DoE: should we squeeze DoE plan towards given (if any) initial sample?");
  // Not range checked either: a negative force such as -3.0 is accepted here, so the reader of the
  // option cannot rely on a sign or an upper limit.
  add("squeezed_DoE_force", 0.5, nullptr,
      "Squeezed DoE: magnitude of artificial force towards given (if any) initial sample (0: no squeezing, +infty: "
      "maximal possible squeezing force)");
  // The three coordinate floors rise as derivatives get less exact: about 2.2e-10 for numeric,
  // 1.2e-7 for framed and 1.2e-6 for absent ones. All accept values up to and including 1.
  add("minimal_numeric_coordinate_tolerance", 2.220446049250313e-10, range(kTiny, 1.0),
      "Minimal allowed coordinate tolerance when derivatives are numeric");
  add("minimal_framed_coordinate_tolerance", 1.1920928955078125e-7, range(kTiny, 1.0),
      "Minimal allowed coordinate tolerance when derivatives are framed");
  add("minimal_coordinate_tolerance", 1.1920928955078125e-6, range(kTiny, 1.0),
      "Minimal allowed coordinate tolerance when derivatives are absent");
  // The objective floors, unlike the coordinate ones, share one default for the three kinds of
  // derivatives.
  add("minimal_numeric_objective_tolerance", 2.220446049250313e-10, range(kTiny, 1.0),
      "Minimal allowed objective tolerance when derivatives are numeric");
  add("minimal_framed_objective_tolerance", 2.220446049250313e-10, range(kTiny, 1.0),
      "Minimal allowed objective tolerance when derivatives are framed");
  add("minimal_objective_tolerance", 2.220446049250313e-10, range(kTiny, 1.0),
      "Minimal allowed objective tolerance when derivatives are absent");
  add("assume_positive_hessian", false, nullptr, "Assume Hessian positivity for input QP?");
  add("allow_expensive_emulation", true, nullptr,
      "Integer vars case: are we allowed to emulate some observables as expensive? [we must]");
  add("derived_regular_doe", true, nullptr, "Switch to alternative implementation of regular DoE");
  // Both 0 and 100 are valid, and the default covers problems with up to 16 integer variables.
  add("forced_int_relaxation_max_ints", 16, intRange(0, 100),
      "Enforced relaxation of integer variables might be used up to this number of integer variables");
}

}  // namespace qx::opt

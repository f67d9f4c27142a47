/*
 * Declares the options of the stochastic solver and of its chance tuner in a Registry, each with a
 * default, a description and, where needed, a validator. Both registration functions use a local
 * add helper that joins the prefix to the short name and sets the description on the option the
 * registry returns. Enumerated options take their permitted names from EnumNames, so the registry
 * follows the enumeration. Each function can run only once per registry, since a second
 * declaration of a name throws.
 */
#include "opt/stochastic/StochasticOptions.h"

#include "opt/common/Registry.h"
#include "opt/solverapi/Enumerations.h"

#include <memory>
#include <utility>

namespace qx::opt {

namespace {

// The single-precision epsilon, 2^-23. It serves as the smallest accepted
// required_sample_size_factor, which keeps zero out.
constexpr double kSingleEpsilon = 1.1920928955078125e-7;

// Permits exactly the names listed for E and describes each as the name followed by the suffix.
// The suffix must begin with a space: "REDUCED" becomes "REDUCED operational mode of stochastic
// problem".
template <class E>
std::shared_ptr<StringOptionValidator> namesOf(const char* suffix) {
  auto validator = std::make_shared<StringOptionValidator>();
  for (const char* name : EnumNames<E>::names) validator->addValidString(name, std::string(name) + suffix);
  return validator;
}

}  // namespace

const std::string& stochasticSolverPrefix() {
  // Built on the first call, so it is ready even for a caller that runs during static
  // initialization. The closing slash is needed because option names are appended directly.
  static const std::string prefix = "/Algorithms/StochasticSolver/";
  return prefix;
}

const std::string& chanceTunerPrefix() {
  // Spelled out in full, so a change to the solver prefix has to be repeated here.
  static const std::string prefix = "/Algorithms/StochasticSolver/ChanceConstraintsTuner/";
  return prefix;
}

void registerChanceTunerOptions(Registry& registry) {
  const std::string& p = chanceTunerPrefix();
  // The type of the default decides the type of the option: 5 declares an integer and 100.0 a
  // real, so dropping the decimal point would change the option's type. No validator is attached
  // to the tuner's options.
  const auto add = [&](const char* name, auto value, const char* text) {
    registry.registerOption(p + name, value, nullptr)->setDescription(text);
  };
  add("window_length", 5, "Sliding window length in units if problem dimensionality");
  add("eta", 0.001, "Width of region to switch from inactive to infeasible unfolded averaged constraints");
  add("nominal_minimal_dispersion", 0.001, "Nominal minimal dispersion of instant mapped chances ...");
  add("maximal_c_scale", 100.0, "Maximal allowed c-scale factor");
  add("c_threshold", 0.2, "Minimal relative difference of new and old c-scalings causing interrupt");
  add("minimal_r_scale", 0.5, "Minimal allowed r-scale factor");
  add("minimal_instant_r_scale_factor", 0.8, "Minimal allowed instant r-scale factor");
  add("maximal_instant_r_scale_factor", 1.2, "Maximal allowed instant r-scale factor");
  add("r_threshold", 0.1, "Minimal relative difference of new and old r-scalings causing interrupt");
  add("alpha_scale_factor", 1.5, "R-scale factor cannot be smaller than this number times alpha-threshold");
}

void registerStochasticSolverOptions(Registry& registry) {
  const std::string& p = stochasticSolverPrefix();
  // A true flag excludes that end of the range, a false one includes it.
  const auto range = [](auto lower, auto upper, bool lowerOpen, bool upperOpen) {
    return std::make_shared<BoundedOptionValidator>(lower, upper, lowerOpen, upperOpen);
  };
  // A null validator leaves the option without a range or list of names.
  const auto add = [&](const char* name, auto value, std::shared_ptr<const OptionValidator> validator,
                       const char* text) {
    registry.registerOption(p + name, value, std::move(validator))->setDescription(text);
  };
  // The four chance regulators share one range.
  const auto regulator = range(0.0, 0.5, true, false);
  add("minimal_sample_size", 10, range(1, 10000, false, false),
      "Minimal sample size to be used at initial problem solve");
  add("maximal_sample_size", 50000, range(1, 100000, false, false), "Maximal sample size ever allowed");
  // Excluding 1.0 means that an accepted factor really enlarges the sample; 1.0 would leave the
  // size as it is.
  add("minimal_sample_size_enlargement_factor", 1.25, range(1.0, 1000.0, true, false),
      "Minimal sample size enlargement factor");
  add("maximal_sample_size_enlargement_factor", 25.0, range(1.0, 100000.0, true, false),
      "Maximal sample size enlargement factor");
  add("maximal_tolerance_reduction", 0.1, range(0.0, 1.0, true, true), "Maximal allowed tolerances reduction factor");
  add("maximal_chance_regulator", 0.5, regulator,
      "Maximal chance constraints regulator to start with when chance tuning is OFF");
  add("minimal_chance_regulator", 0.025, regulator,
      "Minimal chance constraints regulator to achieve when chance tuning is OFF");
  add("maximal_chance_tuning_regulator", 0.1, regulator,
      "Maximal chance constraints regulator to start with when chance tuning is ON");
  add("minimal_chance_tuning_regulator", 0.1, regulator,
      "Minimal chance constraints regulator to achieve when chance tuning is ON");
  add("enable_chance_tuning", false, nullptr, "Enable chance constraints tuning by default?");
  add("suspect_problem_infeasibility", true, nullptr,
      "Do we suspect chance constrained problem infeasibility a priori?");
  add("statistics2tolerances_reduction_factor", 0.1, range(0.0, 1.0, false, false),
      "Current tolerances are this number times what is estimated from current statistics");
  // By the formula in the description, alpha = 0.05 and Delta_psi = 0.1 give 1 / (0.05 * 0.01) =
  // 2000, of which the default 0.1 requires 200 samples.
  add("required_sample_size_factor", 0.1, range(kSingleEpsilon, 1.0, false, false),
      "For chance constrained problem reliable sample size is to be of order (alpha Delta^2_psi)^{-1} where alpha "
      "is chance threshold and Delta_psi is robust constraints tolerance. We require final sample size to be no "
      "less than this parameter times the above estimate");
  add("mop_sample_size_reduction_factor", 4, range(1, 10000, false, false),
      "Sample size reduction factor to get Pareto frontier approximation after anchor stage");
  // The default is the first listed name, so reordering the names changes it. The conversion to
  // std::string matters because add deduces the option's type from the value.
  add("mode", std::string(EnumNames<StochasticProblemEnums::StochasticProblemModeEnum>::names[0]),
      namesOf<StochasticProblemEnums::StochasticProblemModeEnum>(" operational mode of stochastic problem"),
      "Mode to be used by underlying stochastic problem");
  add("scenario", std::string(EnumNames<SBOScenarionEnum>::names[0]),
      namesOf<SBOScenarionEnum>(" scenarion to use in expensive case"), "scenarion to use in expensive case");
  add("search_volume", -1, nullptr, "Search volume");
  add("train_volume", -1, nullptr, "Train volume");
  add("filtering_factor", 0.75, nullptr, "Underlying archive filtering factor");
  add("allow_premature_termination", false, nullptr, "Is it allowed to try to terminate process a bit prematurely?");
}

}  // namespace qx::opt

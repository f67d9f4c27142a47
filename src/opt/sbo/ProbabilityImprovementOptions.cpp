#include "opt/common/OptionValidator.h"
#include "opt/common/Registry.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/surrogate/SurrogateModelFactory.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace qx::opt {

namespace {

constexpr double kEpsilon = 1.1920928955078125e-7;
constexpr double kFltMax = std::numeric_limits<float>::max();

using Validator = std::shared_ptr<const OptionValidator>;

Validator closed(double lower, double upper) {
  return std::make_shared<BoundedOptionValidator>(lower, upper, false, false);
}

// The names of the enumeration in value order, each with the same description.
template <class E>
Validator names(const char* description) {
  auto validator = std::make_shared<StringOptionValidator>();
  for (const char* name : EnumNames<E>::names) validator->addValidString(name, description);
  return validator;
}

template <class E>
std::string firstName() {
  return EnumNames<E>::names[0];
}

class Declarations {
 public:
  explicit Declarations(Registry& registry) : registry_(registry) {}

  // A null description leaves the record's description empty.
  template <class T>
  void operator()(const char* name, const T& value, Validator validator = nullptr, const char* description = nullptr) {
    Registry::Entry* entry =
        registry_.registerOption<T>(ProbabilityImprovement::kPrefix + std::string(name), value, std::move(validator));
    if (description) entry->setDescription(description);
  }

 private:
  Registry& registry_;
};

}  // namespace

void ProbabilityImprovement::registerOptions(Registry& registry) {
  Declarations add(registry);
  const Validator unit = closed(0, 1);
  const Validator epsilonToOne = closed(kEpsilon, 1);
  const Validator oneToMax = closed(1, kFltMax);
  const char* const sampleText = "Maximal allowed initial sample: estimated + this number times dimensionality";

  add("initial_train_volume", -1, nullptr,
      "Volume of initial training set if positive (always takes precedence) Default is to use heuristically "
      "derived train volume");
  add("search_volume", -1, nullptr,
      "Number of SBO-driven search attempts (default is to use heuristically derived number)");
  add("points_per_one_search_volume", -1, nullptr,
      "Number designs to consider per each search attempts (default is to use heuristically derived number)");
  add("maximal_initial_guesses", -1, nullptr, "Strict limit to impose on number of initial guesses for next round");
  add("maximal_initial_guesses_minimal_factor", 0.25);
  add("maximal_initial_guesses_maximal_factor", 1.75);
  add("maximal_initial_guesses_maximal", 10000);
  add("expensive_constraints_satisfaction_threshold", 0.05, nullptr,
      "Strictness of expensive constraints satisfaction");
  add("initial_sample_elasticity_factor", 2.0, nullptr, sampleText);
  add("initial_sample_pca_factor", 2.5, nullptr, sampleText);
  add("coordinate_tolerance", std::sqrt(kEpsilon), nullptr,
      "Coordinate convergence factor relatively to half of current minimal length scale");
  add("objective_tolerance", kEpsilon, nullptr, "Relative objective convergence tolerance");
  add("maximal_allowed_box_asymmetry", 2.0, oneToMax,
      "Maximal allowed box asymmetry, perform internal x-scaling for too asymmetric boxes");
  add("enforce_framed_derivatives_in_global_optimization", false, nullptr,
      "In internal subproblems we are often faced with noisy data...");
  add("allow_analytic_derivatives_in_global_optimization", true, nullptr,
      "Do we [formally] allow analytic gradients in internal subproblems?");
  add("DoE_volume_factor", 1.0, nullptr, "Relative number of DoE designs after initial training stage");

  add("surrogate_model_type", firstName<SurrogateModelFactory::SurrogateModelTypeEnum>(),
      names<SurrogateModelFactory::SurrogateModelTypeEnum>("surrogate model"), "Type of surrogate model to use");
  add("constraints_grouping", firstName<ConstraintsGroupingEnum>(),
      names<ConstraintsGroupingEnum>(" expensive constraints grouping policy"),
      " expensive constraints grouping policy");
  add("constraints_grouping_auto_means_all_threshold", 12, nullptr,
      " AUTO grouping defaults ot ALL when number of expensive constraints is larger then this (NONE otherwise)");
  add("csm_type", firstName<CSMTypeEnum>(), names<CSMTypeEnum>(""), "CSM type");
  add("scenario", firstName<SBOScenarionEnum>(), names<SBOScenarionEnum>(" scenario to use"), "scenario to use");
  add("initial_seed", 1, closed(0, 2147483647),
      "Seed to initialize random generator, zero means 'true random' initialization");

  add("subproblem_maximal_iterations_factor", 10.0, nullptr,
      "Maximal iterations in subproblems in this number times dimensionality");
  add("subproblem_minimal_gradient_tolerance", 1e-5, unit,
      "Minimal gradient tolerance to use in SBO internal subproblems");
  add("subproblem_minimal_coordinate_tolerance", 1e-6, unit,
      "Minimal coordinate tolerance to use in SBO internal subproblems");
  add("subproblem_minimal_objective_tolerance", 1e-6, unit,
      "Minimal objective tolerance to use in SBO internal subproblems");
  add("subproblem_maximal_gradient_tolerance", 1e-3, unit,
      "Maximal gradient tolerance to use in SBO internal subproblems");
  add("subproblem_maximal_coordinate_tolerance", 1e-4, unit,
      "Maximal coordinate tolerance to use in SBO internal subproblems");
  add("subproblem_maximal_objective_tolerance", 1e-4, unit,
      "Maximal objective tolerance to use in SBO internal subproblems");
  add("subproblem_tolerance_reduction_factor", 10.0, nullptr,
      "Tolerance reduction factor to be used in subproblems iterative solving");
  add("subproblem_selection_length_factor", 0.25, nullptr,
      "Clustering length: this factor times relevant mean length scale");
  add("subproblem_selection_window", 0.5, nullptr, "Objective selection: relative window width");

  add("lower_length_scale_cut_factor", kEpsilon, nullptr,
      "Factor which determines a priori lower cut on clustering length");
  add("full_debug", false);

  add("box_reduction_factor", 0.01, epsilonToOne);
  add("box_half_history_reduction_factor", 1.0, epsilonToOne);
  add("box_activity_tolerance", 0.001, epsilonToOne);
  add("box_reduction_psi_max", 10.0, oneToMax);
  add("box_reduction_psi_min", 0.1, epsilonToOne);
  add("error_scale", -1.0);

  add("LSBO_enabled", false);
  add("LSBO_enforced", -1);
  add("LSBO_box_initial_size", 0.1, epsilonToOne);
  add("LSBO_box_maximal_size", 0.2, epsilonToOne);
  add("LSBO_box_minimal_size", 0.001, epsilonToOne);
  add("LSBO_box_enhancement_factor", 1.1, oneToMax);
  add("LSBO_box_reduction_factor", 0.75, unit);
  add("LSBO_sample_factor_lower", 1.25, oneToMax);
  add("LSBO_sample_factor_upper", 2.0, oneToMax);
  add("LSBO_DoE_timing_threshold", 100.0, oneToMax);
  add("LSBO_timing_threshold", 300.0, oneToMax);
  add("LSBO_budget_elasticity_factor", 5.0, oneToMax);
  add("LSBO_retrain_scale", 1.5, closed(0.5, kFltMax));
  add("LSBO_filter_psi_maximal", 0.25);
  add("LSBO_filter_f_reduction_factor", 100 * kEpsilon, epsilonToOne);
  add("LSBO_filter_psi_reduction_factor", 0.95, epsilonToOne);
  add("LSBO_filter_FRP_threshold", 0.8, unit);
  add("LSBO_front_push", true);
  add("LSBO_front_push_upper_cut", 5.0, oneToMax);
  add("LSBO_front_push_lower_cut", 0.05, unit);
  add("psi_accuracy_threshold", 0.015, unit);

  add("int_linear_expensive", false, nullptr, "Should we consider linear observables as expensive in MI context?");
  add("int_quad_expensive", true, nullptr, "Should we consider quadratic observables as expensive in MI context?");
  add("int_generic_expensive", true, nullptr, "Should we consider generic observables as expensive in MI context?");
  add("integer_corrector_type", firstName<IntegerCorrectorEnums::IntegerCorrectorTypeEnum>(),
      names<IntegerCorrectorEnums::IntegerCorrectorTypeEnum>("integer corrector"),
      "Type of integer corrector to use in MI context");
  add("integer_corrector_amplitude", 2, nullptr,
      "How much we allow integers to deviate from rounded relaxed solution (zero means old way)");
  add("integer_corrector_minimal_timeout", 1.0, nullptr,
      "Minimal timeout [sec] for integer restoration internal subproblems");
  add("integer_corrector_maximal_timeout", 60.0, nullptr,
      "Maximal timeout [sec] for integer restoration internal subproblems");
}

}  // namespace qx::opt

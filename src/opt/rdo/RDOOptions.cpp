/*
 * Registers the solver's settings and the keys of its three nested configuration records, with
 * defaults, ranges and descriptions. Every registration goes through one helper, which puts the
 * common prefix before the name and fixes the option's type from its default value. The driver
 * settings come first, most with a range; the record keys follow without validators.
 */
#include "opt/rdo/RDOOptions.h"

#include "opt/common/OptionValidator.h"
#include "opt/common/Registry.h"

#include <cmath>
#include <memory>

namespace qx {
namespace opt {

// The header's extern declaration gives this const string external linkage. It is initialized at
// run time, so registration must not run from another file's static initializer that may come
// earlier.
const std::string kRDOOptionsPrefix = "/Algorithms/SolverRDO/";

namespace {

// T comes from the default value, so 10 registers an int and 2.5 a double. Changing a default from
// 10 to 10.0 would therefore change the option's type for its readers.
template <class T>
void add(Registry& registry, const std::string& name, const T& value, std::shared_ptr<const OptionValidator> validator,
         const char* description) {
  registry.registerOption<T>(kRDOOptionsPrefix + name, value, std::move(validator))->setDescription(description);
}

}  // namespace

void registerRDOOptions(Registry& r) {
  const double epsilon = 1.1920928955078125e-7;
  const double regulatorMaximal = 0.5 / std::sqrt(2.0);
  const double infinity = 3.4028234663852886e38;
  // Both ends belong to the range, which lets epsilon itself serve as a default below. Two options
  // share this validator.
  auto regulator = std::make_shared<BoundedOptionValidator>(epsilon, regulatorMaximal, false, false);
  // The first flag excludes the lower end: a factor of exactly 1 is refused.
  auto factor = std::make_shared<BoundedOptionValidator>(1.0, infinity, true, false);
  add(r, "sample_size_minimal", 10, std::make_shared<BoundedOptionValidator>(1, 1000, false, false),
      "Minimal number of random realizations to probe any design point");
  add(r, "sample_size_maximal", 5000, std::make_shared<BoundedOptionValidator>(1, 10000, false, false),
      "Tentative maximal allowed number of random realizations to quantify any design point. Optimizer may surpass "
      "this limit arbitrary, however in most cases such excess should not  be notable or even happen.");
  add(r, "regulator_minimal", epsilon, regulator, "Chance constraints minimal allowed regulator value (lower cufoff)");
  add(r, "regulator_target_factor", 0.01, regulator,
      "Target chance regulator is this number times minimal dimensionless width of optimal chance constraints "
      "distribution");
  add(r, "cheap_precision", 0.01, std::make_shared<BoundedOptionValidator>(epsilon, 1.0, false, false),
      "Relative cheap observables precision we should try to achieve");
  add(r, "total_budget_factor", 2.5, factor, "When budget is not given explicitly: total budget increase factor");
  add(r, "best_point_budget_factor", 2.0, factor, "Per iteration samples increase factor for best design");
  // With no validator, zero and negative values are accepted, so code that reads this option has
  // to cope with them.
  add(r, "search_points_per_iteration", 3, nullptr,
      "Number of search points per iteration at the completion stage of the algorithm");

  const std::string flavor = "PI_INTERNAL_AUXILIARY_PROBLEM";
  const std::string archive = "RDOArchive::Config::", entry = "RDOArchiveEntry::Config::", ocba = "OCBA::Config::";
  add(r, archive + "absolute_gradient_tolerance", 0.0001, nullptr, "");
  add(r, archive + "objective_tolerance", 1e-6, nullptr, "");
  add(r, archive + "coordinate_tolerance", 1e-5, nullptr, "");
  add(r, archive + "maximal_iterations", 20, nullptr, "");
  add(r, archive + "flavor", flavor, nullptr, "");
  // Wrapped in std::string because a bare literal would make T a character array. The name is
  // parsed, without regard to case, when the record is built.
  add(r, archive + "scenario", std::string("AUTO"), nullptr, "");
  add(r, archive + "problem_is_cheap", true, nullptr, "");
  // This default and the one for OCBA_score are the reverse of those RDOArchiveConfig sets in its
  // constructor; records made by the factory follow the values here.
  add(r, archive + "make_surrogates", true, nullptr, "");
  add(r, archive + "OCBA_score", false, nullptr, "");
  add(r, archive + "alpha_best_minimal", 0.1, nullptr, "");
  add(r, archive + "max_ocba_volume", 20, nullptr, "");
  add(r, archive + "OCBA_score_coordinate_tolerance", 0.01, nullptr, "");
  add(r, entry + "absolute_gradient_tolerance", 0.0001, nullptr, "");
  add(r, entry + "objective_tolerance", 1e-8, nullptr, "");
  add(r, entry + "coordinate_tolerance", 1e-9, nullptr, "");
  add(r, entry + "absolute_constraints_tolerance", 0.0001, nullptr, "");
  add(r, entry + "rate_function_tolerance", 1e-8, nullptr, "");
  add(r, entry + "maximal_iterations", 30, nullptr, "");
  add(r, entry + "flavor", flavor, nullptr, "");
  add(r, ocba + "absolute_gradient_tolerance", 0.0005, nullptr, "");
  add(r, ocba + "objective_tolerance", 1e-5, nullptr, "");
  add(r, ocba + "coordinate_tolerance", epsilon, nullptr, "");
  add(r, ocba + "maximal_iterations", 20, nullptr, "");
  add(r, ocba + "flavor", flavor, nullptr, "");
}

}  // namespace opt
}  // namespace qx

#include "opt/assembly/StandInOptions.h"

#include "opt/common/OptionValidator.h"
#include "opt/common/Registry.h"

#include <memory>
#include <string>

namespace qx::opt::standin {

namespace {

std::shared_ptr<const OptionValidator> closed(double lower, double upper) {
  return std::make_shared<BoundedOptionValidator>(lower, upper, false, false);
}

template <class T>
void add(Registry& registry, const std::string& name, const T& value, std::shared_ptr<const OptionValidator> validator,
         const char* description) {
  registry.registerOption<T>(name, value, std::move(validator))->setDescription(description);
}

const char* const kSeedText = "Seed to initialize random generator, zero means 'true random' initialization";
const char* const kClusterText = "Should we cluster NaN/Inf set?";

}  // namespace

void registerProbabilityImprovementMOOptions(Registry& r) {
  add(r, "/Algorithms/SBO/ProbabilityImprovementMO/initial_seed", -1, nullptr,
      "Seed to initialize random generator, zero means 'true random' initialization, negative value - predefined "
      "default");
}

void registerSimpleModelOptions(Registry& r) {
  auto types = std::make_shared<StringOptionValidator>();
  for (const char* name : {"PIECE_WISE_CONSTANT", "INVERSE_DISTANCE", "LOCAL_LINEAR"})
    types->addValidString(name, "simple model type");
  add(r, "/DoE/SimpleModel/simple_model_type", std::string("PIECE_WISE_CONSTANT"), types,
      "Default type of simple model to use");
}

void registerAdaptiveDoECriterionOptions(Registry& r) {
  const std::string p = "/DoE/Criterion/Adaptive/";
  add(r, p + "nan_repulsive_factor", 1.0, closed(0.0, 10000.0), "Repulsion from NaN factor");
  add(r, p + "nan_set_clustering", true, nullptr, kClusterText);
}

void registerContourDoECriterionOptions(Registry& r) {
  const std::string p = "/DoE/Criterion/Contour/";
  add(r, p + "scale_factor", 2.0, closed(1.0, 7.0), "Scale factor of contour estimation criterion");
  add(r, p + "nan_set_clustering", true, nullptr, kClusterText);
}

void registerRegularDoECriterionOptions(Registry& r) {
  const std::string p = "/DoE/Criterion/Regular/";
  add(r, p + "box_repulsion_factor", 0.1, closed(1.1920928955078125e-7, 0.5),
      "Penalized relative distance to box bounds, active in unconstrained case only");
  add(r, p + "max_eigen_ratio", 10000.0, closed(1.0, 100000.0), "Maximal allowed eigen asymmetry");
  add(r, p + "nan_set_clustering", true, nullptr, kClusterText);
}

void registerNothing(Registry&) {}

}  // namespace qx::opt::standin

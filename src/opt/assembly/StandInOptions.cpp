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

std::shared_ptr<const OptionValidator> closedInt(int lower, int upper) {
  return std::make_shared<BoundedOptionValidator>(lower, upper, false, false);
}

template <class T>
void add(Registry& registry, const std::string& name, const T& value, std::shared_ptr<const OptionValidator> validator,
         const char* description) {
  registry.registerOption<T>(name, value, std::move(validator))->setDescription(description);
}

const char* const kSeedText = "Seed to initialize random generator, zero means 'true random' initialization";

}  // namespace

void registerRDOOptions(Registry& r) {
  const std::string p = "/Algorithms/SolverRDO/";
  add(r, p + "sample_size_minimal", 10, closedInt(1, 1000),
      "Minimal number of random realizations to probe any design point");
  add(r, p + "sample_size_maximal", 5000, closedInt(1, 10000),
      "Tentative maximal allowed number of random realizations to quantify any design point. Optimizer may surpass "
      "this limit arbitrary, however in most cases such excess should not  be notable or even happen.");
  add(r, p + "cheap_precision", 0.01, closed(1.1920928955078125e-7, 1.0),
      "Relative cheap observables precision we should try to achieve");
}

void registerNothing(Registry&) {}

}  // namespace qx::opt::standin

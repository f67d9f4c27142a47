/*
 * Declares the convergence tolerances and iteration limits in a registry, giving each a full name,
 * a default and, except for one bool, a validator for its range. Two small helpers build the
 * validators; the registration function hands them over and sets descriptions on the entries it
 * gets back. No convergence test runs here: the code only fixes which values an option may take.
 */
#include "opt/solverapi/ConvergenceOptions.h"

#include "opt/common/OptionValidator.h"
#include "opt/common/Registry.h"

#include <memory>
#include <string>

namespace qx::opt {

namespace {

// Names are formed by plain concatenation, so the trailing slash has to stay.
const std::string kPrefix = "/Convergence/";

// A strict flag excludes its bound and a false one admits it: (0.0, 1.0, false, true) accepts 0
// and 0.999 but rejects 1.
std::shared_ptr<const OptionValidator> realRange(double lower, double upper, bool lowerStrict, bool upperStrict) {
  return std::make_shared<BoundedOptionValidator>(lower, upper, lowerStrict, upperStrict);
}

std::shared_ptr<const OptionValidator> intRange(int lower, int upper, bool lowerStrict, bool upperStrict) {
  return std::make_shared<BoundedOptionValidator>(lower, upper, lowerStrict, upperStrict);
}

}  // namespace

void registerConvergenceOptions(Registry& registry) {
  registry.registerOption<double>(kPrefix + "gradient_tolerance", 1e-05, realRange(0.0, 1.0, false, true))
      ->setDescription("Tolerance to gradient change during optimization, should be of order required precision.");
  registry.registerOption<double>(kPrefix + "robust_gradient_tolerance", 0.0, realRange(0.0, 1.0, false, true))
      ->setDescription(
          "Optimality measure convergence parameter to be used in robust context. Set it to zero "
          "(default) to disable convergence wrt optimality measure");
  // A bool has no range to check, so its entry carries a null validator; callers must test for
  // null before they use it.
  registry.add(Registry::Entry(kPrefix + "gradient_tolerance_is_absolute", false, nullptr))
      ->setDescription(
          "Should we consider absolute gradient convergence criterium? Default [false] is to consider "
          "gradient magnitude relative to current objective function(s) value(s)");
  registry
      .registerOption<double>(kPrefix + "coordinate_tolerance", 2.220446049250313e-12, realRange(0.0, 1.0, false, true))
      ->setDescription(
          "Tolerance to coordinate change during optimization,  should be at least of order machine "
          "epsilon (or zero to effectively disable coordinate convergence test");
  // The upper end is admitted here, unlike for the tolerances above, so a floor of exactly 1 can
  // be set.
  registry.registerOption<double>(kPrefix + "objective_floor", 0.0, realRange(0.0, 1.0, false, false))
      ->setDescription(
          "Floor of the objective's magnitude in the relative tests, at most 1; zero (default) takes it from the "
          "objective's value at the start");
  registry
      .registerOption<double>(kPrefix + "objective_tolerance", 2.220446049250313e-12, realRange(0.0, 1.0, false, true))
      ->setDescription(
          "Tolerance to objective change during optimization, should be of order machine epsilon or "
          "zero to disable return on same objective");
  // Zero lies outside this range, whereas objective_tolerance accepts it.
  registry
      .registerOption<double>(kPrefix + "robust_objective_tolerance", 0.025,
                              realRange(1.1920928955078125e-07, 1.0, false, false))
      ->setDescription("Objective tolerance to be used in robust context");
  // One validator object serves both constraint tolerances. The lower end is admitted, but zero is
  // not.
  const auto constraints = realRange(2.220446049250313e-12, 1.0, false, true);
  registry.registerOption<double>(kPrefix + "constraints_tolerance", 1e-05, constraints)
      ->setDescription("Tolerance to possible constraints violations");
  registry.registerOption<double>(kPrefix + "robust_constraints_tolerance", 0.025, constraints)
      ->setDescription("Constraints tolerance to be used in robust context");
  // The strict lower bound makes 1 the smallest limit; the upper bound must stay admitted because
  // it is also the default of both options that share this validator.
  const auto iterations = intRange(0, 100000, true, false);
  registry.registerOption<int>(kPrefix + "maximal_iterations", 100000, iterations)
      ->setDescription("Maximal number of iterations allowed for particular iterative algorithm.");
  // The default of 100 is also the lowest maxN accepted, so while minN keeps it, no valid maxN
  // falls below it.
  registry.registerOption<int>(kPrefix + "maximal_iterations_minN", 100, intRange(1, 10000, false, false));
  registry.registerOption<int>(kPrefix + "maximal_iterations_maxN", 1000, intRange(100, 100000, false, false));
  registry.registerOption<int>(kPrefix + "maximal_global_iterations", 100000, iterations)
      ->setDescription("Maximal number of 'global' iterations allowed for globalized iterative algorithm.");
  // Zero attempts is a valid setting, unlike zero iterations.
  registry.registerOption<int>(kPrefix + "maximal_amend_attempts", 1, intRange(0, 100, false, false))
      ->setDescription("Maximal allowed number of amend attempts.");
}

}  // namespace qx::opt

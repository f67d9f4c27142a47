/*
 * Checks the manager's option table through the same route a run uses: a Registry filled by
 * registerOptions, and an OptionsList on top of it that is read and written by full name. One test
 * compares defaults and descriptions, the other sets values at and just beyond the limits and
 * expects InvalidOption for the refused ones. Each test works on its own list, so a value set in
 * one does not show in another.
 */
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/manager/OptimizationManager.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

namespace qx::opt {
namespace {

// Options are addressed by full path, so the tests put this in front of the short names.
const std::string kPrefix = "/OptimizationManager/";

std::shared_ptr<OptionsList> managerOptions() {
  // Built on the first call and shared afterwards. It is const, so the lists made from it can
  // differ in their values but not in the set of options.
  static const auto registry = std::make_shared<const Registry>(OptimizationManager::registerOptions);
  return std::make_shared<OptionsList>(registry);
}

TEST(ManagerOptions, DefaultsAndDescriptions) {
  const auto o = managerOptions();
  EXPECT_EQ(o->getInt(kPrefix + "allow_multithreading"), 1);
  EXPECT_FALSE(o->getBool(kPrefix + "strict_feasibility"));
  // Exact comparison is right here, since a default is stored and read back without arithmetic.
  EXPECT_EQ(o->getDouble(kPrefix + "global_phase_intensity"), 0.0);
  EXPECT_EQ(o->getDouble(kPrefix + "optimal_selection_filtering"), 0.1);
  EXPECT_EQ(o->getString(kPrefix + "optimal_selection"), "AUTO");
  EXPECT_TRUE(o->getBool(kPrefix + "MOP_is_global"));
  EXPECT_EQ(o->getInt(kPrefix + "functions_budget"), 100000);
  EXPECT_EQ(o->getString(kPrefix + "stochastic_problem_type"), "STOCHASTIC_PROBLEM_DEFAULT");
  EXPECT_EQ(o->getInt(kPrefix + "csp_solver_type_threshold"), 1000);
  EXPECT_EQ(o->getDouble(kPrefix + "csp_regulator"), 1.1920928955078125e-7);
  EXPECT_EQ(o->getDouble(kPrefix + "minimal_coordinate_tolerance"), 1.1920928955078125e-6);
  EXPECT_EQ(o->getDouble(kPrefix + "minimal_numeric_coordinate_tolerance"), 2.220446049250313e-10);
  EXPECT_EQ(o->getInt(kPrefix + "forced_int_relaxation_max_ints"), 16);
  EXPECT_TRUE(o->getBool(kPrefix + "derived_regular_doe"));
  // Descriptions belong to the registry and not to the list, so a registry of its own is built to
  // look them up.
  const Registry registry(OptimizationManager::registerOptions);
  EXPECT_EQ(registry.find(kPrefix + "MOP_is_global").description(),
            "Default mode of MO optimization (global means discovery of whole Pareto frontier");
  EXPECT_EQ(registry.find(kPrefix + "csp_regulator").description(), "CSP regularization...");
  // The second registration meets names that are already present, and the exception leaves through
  // the Registry constructor.
  EXPECT_THROW(Registry([](Registry& r) {
                 OptimizationManager::registerOptions(r);
                 OptimizationManager::registerOptions(r);
               }),
               OptionAlreadyRegistered);
}

TEST(ManagerOptions, Validators) {
  const auto o = managerOptions();
  const int intMax = std::numeric_limits<int>::max();
  struct IntRow {
    const char* name;
    int value;
    bool accepted;
  };
  // The rows sit on the edges: 32 threads pass and 33 do not, verbosity 4 passes and 5 does not,
  // and a budget of 0 falls to the strict lower bound. DoE_budget has no validator, so -7 passes.
  const IntRow ints[] = {
      {"functions_budget", 0, false},
      {"functions_budget", intMax, true},
      {"constraints_budget", 0, false},
      {"csp_solver_type_threshold", 0, false},
      {"csp_solver_type_threshold", intMax, true},
      {"allow_multithreading", 0, false},
      {"allow_multithreading", 33, false},
      {"allow_multithreading", 32, true},
      {"allow_multithreading", 1, true},
      {"clp_cbc_verbosity", 4, true},
      {"clp_cbc_verbosity", 5, false},
      {"DoE_budget", -7, true},
  };
  for (const IntRow& row : ints) {
    if (row.accepted) {
      EXPECT_NO_THROW(o->setValue(kPrefix + row.name, row.value)) << row.name << " " << row.value;
    } else {
      // The name and value are streamed out because a failure inside the loop would not tell which
      // row caused it.
      EXPECT_THROW(o->setValue(kPrefix + row.name, row.value), InvalidOption) << row.name << " " << row.value;
    }
  }
  for (const char* name :
       {"minimal_numeric_coordinate_tolerance", "minimal_framed_coordinate_tolerance", "minimal_coordinate_tolerance",
        "minimal_numeric_objective_tolerance", "minimal_framed_objective_tolerance", "minimal_objective_tolerance"}) {
    // Zero lies below the smallest allowed tolerance of about 2.2e-12, while 1.0 is the inclusive
    // upper bound.
    EXPECT_THROW(o->setValue(kPrefix + name, 0.0), InvalidOption) << name;
    EXPECT_NO_THROW(o->setValue(kPrefix + name, 1.0)) << name;
  }
  // This option has no validator, so even a negative force is stored.
  EXPECT_NO_THROW(o->setValue(kPrefix + "squeezed_DoE_force", -3.0));
  EXPECT_NO_THROW(o->setValue(kPrefix + "optimal_selection", std::string("NONE")));
  EXPECT_THROW(o->setValue(kPrefix + "optimal_selection", std::string("ALL")), InvalidOption);
  EXPECT_NO_THROW(o->setValue(kPrefix + "stochastic_problem_type", std::string("STOCHASTIC_PROBLEM_MEAN_VARIANCE")));
  // AUTO is a valid optimal_selection, yet it is refused here: each of the two options checks
  // against the names of its own enumeration.
  EXPECT_THROW(o->setValue(kPrefix + "stochastic_problem_type", std::string("AUTO")), InvalidOption);
}

}  // namespace
}  // namespace qx::opt

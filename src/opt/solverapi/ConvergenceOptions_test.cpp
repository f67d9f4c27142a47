/*
 * Checks the registered convergence options against literal expectations: their number, selected
 * defaults, types and descriptions, and the edges of their ranges. The tests look entries up by
 * short name in one registry that is filled on first use and then only read, so they do not depend
 * on their order.
 */
#include "opt/solverapi/ConvergenceOptions.h"

#include "opt/common/OptionValidator.h"
#include "opt/common/Registry.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

const Registry& registry() {
  // Built once, on the first call, by passing the registration function to the constructor; being
  // static, it keeps the references returned by entry() valid across tests.
  static const Registry r(registerConvergenceOptions);
  return r;
}

const Registry::Entry& entry(const std::string& shortName) { return registry().find("/Convergence/" + shortName); }

TEST(ConvergenceOptionsTest, RecordsDefaultsAndDescriptions) {
  // Counts every registration, including the bool and the two options without a description, so
  // adding or removing one must change this number.
  EXPECT_EQ(registry().size(), 14u);
  // boost::get throws if the variant holds another type, so this checks the stored type as well as
  // the value.
  EXPECT_EQ(boost::get<double>(entry("objective_floor").defaultValue()), 0.0);
  const auto& amend = entry("maximal_amend_attempts");
  EXPECT_EQ(amend.type().value(), OPTION_TYPE_INTEGER);
  EXPECT_EQ(boost::get<int>(amend.defaultValue()), 1);
  EXPECT_EQ(amend.description(), "Maximal allowed number of amend attempts.");
  // The whole text is compared, double space included, so rewording the description means editing
  // it here too.
  EXPECT_EQ(entry("coordinate_tolerance").description(),
            "Tolerance to coordinate change during optimization,  should be at least of order machine epsilon (or "
            "zero to effectively disable coordinate convergence test");
  EXPECT_EQ(boost::get<double>(entry("coordinate_tolerance").defaultValue()), 2.220446049250313e-12);
  EXPECT_EQ(boost::get<double>(entry("robust_objective_tolerance").defaultValue()), 0.025);
  EXPECT_EQ(entry("maximal_iterations_minN").description(), "");
  EXPECT_EQ(entry("maximal_iterations_maxN").description(), "");
  EXPECT_EQ(entry("gradient_tolerance_is_absolute").type().value(), OPTION_TYPE_BOOL);
  EXPECT_EQ(entry("gradient_tolerance_is_absolute").validator(), nullptr);
  // Compares pointers, not ranges: two validators built separately with equal bounds would fail.
  EXPECT_EQ(entry("constraints_tolerance").validator(), entry("robust_constraints_tolerance").validator());
  EXPECT_EQ(entry("maximal_iterations").validator(), entry("maximal_global_iterations").validator());
}

TEST(ConvergenceOptionsTest, ValidatorRanges) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    std::vector<double> accepted, rejected;
  };
  // Values sit on or just beyond the bounds to show which ends are admitted. NaN needs its own
  // case because it compares false with both bounds, so a check that only looks for values outside
  // them would let it through.
  const std::vector<Case> reals = {
      {"gradient_tolerance", {0.0, 0.999}, {1.0, -1e-300, nan, inf}},
      {"robust_objective_tolerance", {1.0, 1.1920928955078125e-07}, {0.0}},
      {"constraints_tolerance", {2.220446049250313e-12}, {0.0, 1e-13}},
      {"robust_constraints_tolerance", {2.220446049250313e-12}, {0.0, 1e-13}},
  };
  for (const Case& c : reals) {
    // The validator is dereferenced unchecked, so gradient_tolerance_is_absolute, whose validator
    // is null, cannot be listed.
    const auto& validator = *entry(c.name).validator();
    for (const double v : c.accepted) EXPECT_TRUE(validator(v)) << c.name << " " << v;
    for (const double v : c.rejected) EXPECT_FALSE(validator(v)) << c.name << " " << v;
  }
  // Kept apart from Case so that the validator is called with an int rather than a double.
  struct IntCase {
    std::string name;
    std::vector<int> accepted, rejected;
  };
  // Each rejected value is one step past a bound: maximal_iterations excludes its lower bound 0,
  // while maximal_amend_attempts includes 0 and first fails at 101.
  const std::vector<IntCase> ints = {
      {"maximal_iterations", {1, 100000}, {0, 100001}},    {"maximal_global_iterations", {1, 100000}, {0, 100001}},
      {"maximal_iterations_minN", {1, 10000}, {0, 10001}}, {"maximal_iterations_maxN", {100, 100000}, {99}},
      {"maximal_amend_attempts", {0, 100}, {101}},
  };
  for (const IntCase& c : ints) {
    const auto& validator = *entry(c.name).validator();
    for (const int v : c.accepted) EXPECT_TRUE(validator(v)) << c.name << " " << v;
    for (const int v : c.rejected) EXPECT_FALSE(validator(v)) << c.name << " " << v;
  }
}

}  // namespace
}  // namespace qx::opt

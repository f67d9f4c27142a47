/*
 * Pins the declared defaults, description texts and range limits of the SQP options, and checks
 * that the struct filled by read() follows the options list. The tests are table driven: one table
 * holds name, default and text, two more hold trial values with the expected verdict. The lists
 * share one registry that is filled once, while each list is created fresh, so a value set in one
 * case does not carry into the next. A changed default or limit therefore needs a matching change
 * in these tables.
 */
#include "opt/qp/SQPOptions.h"

#include "opt/qp/QPTestSupport.h"

#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>

namespace qx::opt {
namespace {

// A reference rather than a copy: binding it does not read the string, which may not yet be
// constructed while this file's globals are initialized.
const std::string& kPrefix = SQPOptions::kPrefix;

// The function-local static runs the registration on the first call and keeps the registry for
// later calls; the caller receives a new list on top of it each time.
std::shared_ptr<OptionsList> sqpOptions() {
  static const auto registry = std::make_shared<const Registry>([](Registry& r) { SQPOptions::registerOptions(r); });
  return std::make_shared<OptionsList>(registry);
}

using Value = std::variant<int, double, bool>;

// The alternative held by value also states the expected type: 5 selects int, 10000.0 selects
// double and true selects bool, and with it the getter the test calls.
struct Row {
  const char* name;
  Value value;
  const char* description;  // null: a one-line text of our own
};

// Rows with a null text are checked just for having some description. The loop walks this table,
// not the registry, so a new option is covered once it has a row here. The doubles are compared
// exactly; 8388608.0 works because it is a power of two and equals 1 / 2^-23 without rounding.
const Row kRows[] = {
    {"max_null_steps", 5, "Maximal allowed number of null steps in a row."},
    {"max_infeasilbe_steps", 10, "Maximal allowed number of infeasible steps in a row."},
    {"max_stuck", 5, "Number of allowable QP fails."},
    {"allow_qp_rescaling", true, "Allow rescaling in QP subproblem."},
    {"precision_factor", 0.01, "Scale accuracy for slave optimizer"},
    {"maximal_starting_lambda", 8388608.0,
     "Starting lambda estimation will be clamped to [-maximal_starting_lambda, maximal_starting_lambda]."},
    {"Linesearch/armijo_coefficient", 0.0001, "Parameter used in Armijo."},
    {"Linesearch/alpha_change_parmeter", 0.1,
     "Interpolation parameter for step correction.  New alpha will be in [alpha_change_parmeter*alpha, "
     "(1-alpha_change_parmeter)*alpha]."},
    {"Linesearch/use_second_order_correction", 4, "Number of second order correction steps."},
    {"Linesearch/use_multiple_SOC_trials", true, "Apply SOC to each step in line search."},
    {"Linesearch/use_filter_linesearch", true, "Switch between filter and barrier line-searches."},
    {"Linesearch/lambda_based_barrier_estimation", true,
     "Switch between lambda based barrier estimation and gradient based one."},
    {"Linesearch/barrier_parameter", 0.5, "Prescribe parameter for barrier calculation."},
    {"Linesearch/delta", 1.0, nullptr},
    {"Linesearch/s_theta", 1.1, nullptr},
    {"Linesearch/s_f", 2.3, nullptr},
    {"Linesearch/gamma_f", 1e-8, nullptr},
    {"Linesearch/gamma_theta", 0.99999, nullptr},
    {"Linesearch/gamma_alpha", 0.05, nullptr},
    {"theta_max", 10000.0, "Covers excessive steps."},
    {"Filter/theta_max", 10000.0, "Initial constraint violation for filter."},
    {"Linesearch/theta_min", 0.0001, "Covers constraints penalty in linesearch."},
    {"Linesearch/kappa_soc", 0.99, "Dump factor for constraints comparison in SOC."},
    {"Linesearch/alpha_reduce_factor", 0.5, "Damp factor for step in line search."},
    {"matrix_hessian_max_size", 100,
     "Matrix-valued Hessian approximations are used for problem with size smaller than this number. Then we "
     "switch to low-memory schemes."},
    {"hessian_memory_length", 25,
     "When low-memory Hessian updates are used this is the memory length of updating schemes"},
    {"Filter/check_function_in_terminator", true,
     "In FRP should filter account for only constraints violations magnitude?"},
    {"force_proof_infeasibility", 50, "Number of FRP steps after which try to find feasible point."},
    {"not_fatal_on_qp_naninf", true, "Try to proceed even if QP return NaN or Infeasible in feasible point."},
    {"qp_penalty_factor", 100000.0, "Penalty factor to damp functional then relaxed QP problem is solved."},
};

TEST(SQPOptions, DeclaredWithTheirDefaultsAndDescriptions) {
  const auto options = sqpOptions();
  const auto& registry = *options->registry();
  for (const Row& row : kRows) {
    const std::string name = kPrefix + row.name;
    const std::string description = registry.find(name).description();
    if (row.description)
      EXPECT_EQ(description, row.description) << row.name;
    else
      EXPECT_FALSE(description.empty()) << row.name;
    if (const int* i = std::get_if<int>(&row.value)) {
      EXPECT_EQ(options->getInt(name), *i) << row.name;
    } else if (const double* d = std::get_if<double>(&row.value)) {
      EXPECT_EQ(options->getDouble(name), *d) << row.name;
    } else {
      EXPECT_EQ(options->getBool(name), std::get<bool>(row.value)) << row.name;
    }
  }
  // The values one solve reads: the defaults, and what was set.
  const SQPOptions defaults = SQPOptions::read(*options);
  EXPECT_EQ(defaults.maxInfeasibleSteps, 10);
  EXPECT_EQ(defaults.alphaChangeParameter, 0.1);
  EXPECT_EQ(defaults.filterThetaMax, 10000.0);
  EXPECT_TRUE(defaults.filterLineSearch);
  // The new values differ from the defaults true, 10000.0 and 25 and lie within the declared
  // ranges, so a field still at its default would show up below.
  options->setValue<bool>(kPrefix + "Linesearch/use_filter_linesearch", false);
  options->setValue<double>(kPrefix + "Filter/theta_max", 0.1);
  options->setValue<int>(kPrefix + "hessian_memory_length", 7);
  const SQPOptions set = SQPOptions::read(*options);
  EXPECT_FALSE(set.filterLineSearch);
  EXPECT_EQ(set.filterThetaMax, 0.1);
  EXPECT_EQ(set.hessianMemoryLength, 7);
  // Only "Filter/theta_max" was set to 0.1; the untouched 10000.0 here shows that the similarly
  // named "theta_max" is a separate option.
  EXPECT_EQ(set.thetaMax, 10000.0);
}

// Tries values at and beyond the range ends. Each trial checks two things: the verdict, and that
// the list afterwards holds the new value if accepted or the earlier one if refused.
TEST(SQPOptions, RangesAcceptTheirClosedEndsAndRefuseTheOpenOnes) {
  struct RealRow {
    const char* name;
    double value;
    bool accepted;
  };
  // An end paired with true is closed, with false open: precision_factor takes 1.0 but not 0.0.
  // Values such as 0.05 and 0.6 lie outside a range whose ends 0.1 and 0.5 are both accepted. The
  // qp_penalty_factor rows straddle its upper limit 1 / 2.220446049250313e-12 = 450359962737.0496,
  // where the limit itself passes and 450359962738.0 does not.
  const RealRow reals[] = {
      {"precision_factor", 1.0, true},
      {"precision_factor", 0.0, false},
      {"Linesearch/armijo_coefficient", 0.0, false},
      {"Linesearch/armijo_coefficient", 1.0, false},
      {"Linesearch/gamma_f", 0.0, false},
      {"Linesearch/gamma_f", 1.0, false},
      {"Linesearch/gamma_theta", 0.0, false},
      {"Linesearch/gamma_theta", 1.0, false},
      {"Linesearch/gamma_alpha", 1.0, true},
      {"Linesearch/gamma_alpha", 0.0, false},
      {"Linesearch/kappa_soc", 1.0, true},
      {"Linesearch/kappa_soc", 0.0, false},
      {"Linesearch/alpha_change_parmeter", 0.1, true},
      {"Linesearch/alpha_change_parmeter", 0.5, true},
      {"Linesearch/alpha_change_parmeter", 0.05, false},
      {"Linesearch/alpha_change_parmeter", 0.6, false},
      {"Linesearch/barrier_parameter", 0.1, true},
      {"Linesearch/barrier_parameter", 0.9, true},
      {"Linesearch/s_theta", 1.0, false},
      {"Linesearch/s_f", 1.0, true},
      {"Linesearch/delta", 0.0, false},
      {"theta_max", 0.0, true},
      {"maximal_starting_lambda", static_cast<double>(std::numeric_limits<float>::max()), true},
      {"qp_penalty_factor", 450359962737.0496, true},
      {"qp_penalty_factor", 450359962738.0, false},
      {"qp_penalty_factor", -1.0, false},
  };
  for (const RealRow& row : reals) {
    // A fresh list per row makes before the declared default, whatever an earlier row stored.
    const auto options = sqpOptions();
    const std::string name = kPrefix + row.name;
    const double before = options->getDouble(name);
    EXPECT_EQ(testing::accepts(*options, name, row.value), row.accepted) << row.name << " " << row.value;
    EXPECT_EQ(options->getDouble(name), row.accepted ? row.value : before) << row.name << " " << row.value;
  }
  struct IntRow {
    const char* name;
    int value;
    bool accepted;
  };
  const IntRow ints[] = {
      {"matrix_hessian_max_size", 0, false},
      {"matrix_hessian_max_size", 10000, true},
      {"hessian_memory_length", 0, false},
      {"hessian_memory_length", 1000, true},
      {"hessian_memory_length", 1001, false},
      {"max_null_steps", 0, true},
      {"max_stuck", -1, false},
      {"force_proof_infeasibility", 10001, false},
  };
  for (const IntRow& row : ints) {
    const auto options = sqpOptions();
    const std::string name = kPrefix + row.name;
    const int before = options->getInt(name);
    EXPECT_EQ(testing::accepts(*options, name, row.value), row.accepted) << row.name << " " << row.value;
    EXPECT_EQ(options->getInt(name), row.accepted ? row.value : before) << row.name << " " << row.value;
  }
}

}  // namespace
}  // namespace qx::opt

/*
 * Registers the solver's tunable settings with their defaults, reads them back into one plain
 * configuration record, and supplies small helpers for status names and integer points.
 * Registration comes first: the reader fetches each value by the same prefixed key and type.
 * Validators passed at registration cover some ranges, while the reader clamps or reorders other
 * values so that related settings fit together. The helpers keep no run state; they work only on
 * their arguments and constant tables.
 */
#include "opt/mip/MINLPSupport.h"

#include "opt/common/OptException.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace qx::opt {

namespace {
// Both registration and reading build their keys from this prefix, so renaming an option means
// changing its suffix in both functions.
const std::string kPrefix = "/Algorithms/MINLPSolver/";
constexpr double kSinglePrecisionEpsilon = 1.1920928955078125e-07;  // 2^-23

// |v| without the overflow of |INT_MIN|.
int magnitude(int v) { return v == INT_MIN ? INT_MAX : std::abs(v); }
}  // namespace

void registerMINLPSolverOptions(Registry& registry) {
  const auto unit = std::make_shared<BoundedOptionValidator>(0.0, 1.0, false, false);
  const auto window = std::make_shared<BoundedOptionValidator>(1.0, 10.0, false, false);
  // An empty validator pointer: options given this one pass no range at registration, which is why
  // several of them are clamped when the configuration is read.
  const std::shared_ptr<const OptionValidator> none;
  // The validator is taken by value, so moving it into the registry leaves the shared unit and
  // window pointers intact for the next option.
  auto real = [&](const char* name, double value, std::shared_ptr<const OptionValidator> v, const char* text) {
    registry.registerOption<double>(kPrefix + name, value, std::move(v))->setDescription(text);
  };
  auto integer = [&](const char* name, int value, std::shared_ptr<const OptionValidator> v, const char* text) {
    registry.registerOption<int>(kPrefix + name, value, std::move(v))->setDescription(text);
  };
  auto flag = [&](const char* name, bool value, const char* text) {
    registry.registerOption<bool>(kPrefix + name, value, none)->setDescription(text);
  };
  // Works out to about 1.19e-06, the common default of the column, row and integer tolerances.
  const double tolerance = 10 * kSinglePrecisionEpsilon;
  real("col_tolerance", tolerance, unit, "Maximal allowed violation of col bounds to yet treat the 'solution'");
  real("row_tolerance", tolerance, unit, "Maximal allowed violation of row bounds to yet treat the 'solution'");
  real("int_tolerance", tolerance, unit, "Maximal allowed violation of integer valuedness to yet treat the 'solution'");
  real("rough_int_tolerance", 0.01, unit, "Crude integrality tolerance to use in relaxed NLP problems");
  real("decrement_epsilon", 1e-06, unit, "Objective decrement to construct upper cut");
  flag("enable_solve_relaxed_initial_nlp", true, "Enable solution of relaxed initial NLP?");
  flag("enable_feasibility_pump", true, "Enable Feasibility Pump (FP)?");
  flag("enable_outer_approximation", true, "Enable Outer Approximation (OA) stage?");
  integer("max_lp_passes", 3, window, "Maximal number of inner passes (aux LP problem solving)");
  real("prune_threshold", 1e-05, unit, "Threshold to prune matrix elements in OA approximations");
  flag("forbid_strong_branching", false, "Disable strong branching?");
  integer("max_random_restarts", 0, none, "Maximal number of random restarts (various places)");
  integer("max_FRP_attempts", 6, none,
          "Maximal number of FRP attempts before going to solve full CSP in derived algos");
  real("beta_gamma_offset", 0.1, unit, "Aux/relax vars beta/gamma are away from 1 by this amount");
  real("beta_gamma_penalty_min", 1000, none, "Aux/relax vars beta/gamma minimal penalty");
  real("beta_gamma_penalty_max", 1000000, none, "Aux/relax vars beta/gamma maximal penalty");
  real("beta_gamma_penalty_margin", 100, none, "Aux/relax vars beta/gamma penalty margin");
  real("beta_gamma_penalty_factor", 10, none, "Aux/relax vars beta/gamma penalty factor");
  real("fp_reduction_factor", 0.95, unit, "Aux (relaxation) vars beta/gamma are away from 1 by this amount");
  integer("fp_max_iterations", 10, none, "Maximal number of FP iterations");
  integer("fp_max_solutions", 10, none, "Maximal number of discovered solutions at FP stage");
  flag("fp_cuts_transfer", true, "Should FP cuts be transferred to OA stage?");
  integer("fp_monitor_window_min", 5, window, "FP monitor minimal winow");
  integer("fp_monitor_window_max", 20, none, "FP monitor maximal winow");
  flag("bb_type_is_lp", true, "B&B type is LP-BB? Otherwise, it is NLP-BB");
}

// Turns raw option values into limits the solver can use directly; the registry keeps the user's
// values, and only the returned copy is adjusted.
MINLPConfiguration MINLPConfiguration::read(const OptionsList& o) {
  auto real = [&](const char* name) { return o.getValue<double>(kPrefix + name); };
  auto integer = [&](const char* name) { return o.getValue<int>(kPrefix + name); };
  auto flag = [&](const char* name) { return o.getValue<bool>(kPrefix + name); };
  MINLPConfiguration c;
  c.colTolerance = real("col_tolerance");
  c.rowTolerance = real("row_tolerance");
  c.intTolerance = real("int_tolerance");
  // The crude tolerance is never tighter than the strict one: with int_tolerance 0.05 and the
  // default 0.01 here, the result is 0.05.
  c.roughIntTolerance = std::max(real("rough_int_tolerance"), c.intTolerance);
  c.decrementEpsilon = real("decrement_epsilon");
  c.solveRelaxedInitialNLP = flag("enable_solve_relaxed_initial_nlp");
  c.feasibilityPump = flag("enable_feasibility_pump");
  c.outerApproximation = flag("enable_outer_approximation");
  c.maxLPPasses = integer("max_lp_passes");
  c.pruneThreshold = real("prune_threshold");
  c.forbidStrongBranching = flag("forbid_strong_branching");
  // A negative count means no restarts.
  c.maxRandomRestarts = std::max(0, integer("max_random_restarts"));
  c.maxFRPAttempts = integer("max_FRP_attempts");
  // The default offset 0.1 gives a bound of 0.9. An offset of 0 would give exactly 1, so the bound
  // is held at 1 - 2^-23, strictly below 1.
  c.relaxationUpperBound = std::min(std::max(1 - real("beta_gamma_offset"), 0.0), 1 - kSinglePrecisionEpsilon);
  c.penaltyMin = std::max(10.0, real("beta_gamma_penalty_min"));
  // Reads penaltyMin, so it must follow the line that sets it: a maximum of 500 with a minimum of
  // 1000 is raised to 1000. The cap of 1e10 is applied last.
  c.penaltyMax = std::min(1e10, std::max(real("beta_gamma_penalty_max"), c.penaltyMin));
  c.penaltyMargin = std::min(1e5, std::max(10.0, real("beta_gamma_penalty_margin")));
  // The floor of 1 keeps multiplication by this factor from shrinking a positive penalty.
  c.penaltyFactor = std::min(1e3, std::max(1.0, real("beta_gamma_penalty_factor")));
  c.fpReductionFactor = real("fp_reduction_factor");
  // The sign is ignored and zero becomes one: -10 gives 10, 0 gives 1, and INT_MIN gives INT_MAX.
  c.fpMaxIterations = std::max(1, magnitude(integer("fp_max_iterations")));
  c.fpMaxSolutions = std::max(1, magnitude(integer("fp_max_solutions")));
  c.fpCutsTransfer = flag("fp_cuts_transfer");
  c.fpMonitorWindowMin = integer("fp_monitor_window_min");
  // Needs fpMonitorWindowMin already set; a maximum of 3 with a minimum of 5 becomes 5, so the
  // window range is never inverted.
  c.fpMonitorWindowMax = std::max(integer("fp_monitor_window_max"), c.fpMonitorWindowMin);
  c.bbTypeIsLP = flag("bb_type_is_lp");
  return c;
}

// The enumerator's numeric value indexes the table, so the names must stay in the enum's order,
// starting at 0, and a new enumerator needs its entry here.
std::string coinStatusName(CoinStatusEnum status) {
  static const std::array<const char*, 4> names = {"COIN_SUCCESS", "COIN_INFEASIBLE", "COIN_UNBOUNDED", "COIN_FATAL"};
  const auto v = static_cast<int>(status);
  // The signed range check comes before the cast to size_t, so a negative or too large value
  // throws instead of reading past the table.
  if (v < 0 || v >= static_cast<int>(names.size())) throw Exception("Unknown COIN status");
  return names[static_cast<size_t>(v)];
}

// Uses the same lookup by numeric value, with the same dependence on the enum's order; values
// outside 0 to 5 throw.
std::string minlpStatusName(MINLPStatusEnum status) {
  static const std::array<const char*, 6> names = {"AWAITING",          "GOOD_LUCK",  "NAN_INF_CONSTRAINTS",
                                                   "NAN_INF_OBJECTIVE", "TERMINATED", "FATAL_TERMINATED"};
  const auto v = static_cast<int>(status);
  if (v < 0 || v >= static_cast<int>(names.size())) throw Exception("Unknown MINLP status");
  return names[static_cast<size_t>(v)];
}

// The fixed flag chooses the name only for the NLP and FP_NLP kinds; the two OA kinds ignore it
// and are always named as fixed.
std::string nlpKindName(NLPKindEnum kind, bool fixed) {
  switch (kind) {
    case NLPKindEnum::NLP:
      return fixed ? "FIXED_NLP" : "RELAXED_NLP";
    case NLPKindEnum::FP_NLP:
      return fixed ? "FIXED_FP_NLP" : "RELAXED_FP_NLP";
    case NLPKindEnum::OA_NLP:
      return "FIXED_NLP";
    case NLPKindEnum::OA_FRP:
      return "FIXED_FRP";
  }
  // Reached only when the value matches none of the cases above, for example after a cast from an
  // integer.
  throw Exception("Unknown NLP type");
}

// Compares the largest distance to the nearest integer with the tolerance, so one bad entry is
// enough to fail: 2.75 gives 0.25. A null point is not integral, while an empty index list passes
// for any non-negative tolerance. The indices are not checked against the length of x.
bool isIntegral(const double* x, const std::vector<int>& integerIndices, double tolerance) {
  if (!x) return false;
  double largest = 0.0;
  for (const int i : integerIndices) largest = std::max(largest, std::abs(x[i] - std::rint(x[i])));
  return largest <= tolerance;
}

// Returns the sum of absolute differences first and the Euclidean distance second, over the
// integer entries only; both are 0 for an empty list. Values (4, 5) against point (0.9, 1.2) give
// differences 3 and 4, hence 7 and 5.
std::pair<double, double> integerDistance(const double* values, const double* point,
                                          const std::vector<int>& integerIndices) {
  double sum = 0.0, squares = 0.0;
  for (const int i : integerIndices) {
    // Only the reference point is rounded; values enter as they are, so a fractional entry adds
    // its fraction to the distance.
    const double d = std::abs(values[i] - std::rint(point[i]));
    sum += d;
    squares += d * d;
  }
  return {sum, std::sqrt(squares)};
}

}  // namespace qx::opt

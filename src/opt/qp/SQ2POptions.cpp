// The options of the filter line-search sequential quadratic solver.

#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/qp/SQ2P.h"

#include <limits>

namespace qx::opt {

namespace {

// Keys are built as prefix plus name with nothing between, so the closing slash is part of the
// path. registerOptions and readOptions must spell each name alike, or the key that is read is not
// the one that was registered.
const std::string kPrefix = "/Algorithms/SQ2P/";
// Stands for "no practical upper limit". Where a range leaves its upper end open this value itself
// is refused, otherwise it is still accepted.
constexpr double kFltMax = std::numeric_limits<float>::max();

// A range whose flags say which ends are excluded.
std::shared_ptr<const OptionValidator> range(double lower, double upper, bool openLower, bool openUpper) {
  // For example, range(0.0, 1.0, true, false) refuses 0 and admits 1.
  return std::make_shared<BoundedOptionValidator>(lower, upper, openLower, openUpper);
}

template <class T>
void add(Registry& registry, const char* name, const T& value, std::shared_ptr<const OptionValidator> validator,
         const char* description) {
  registry.registerOption<T>(kPrefix + name, value, std::move(validator))->setDescription(description);
}

}  // namespace

void SQ2P::registerOptions(Registry& r) {
  add(r, "max_relaxed_steps", 20, range(0, 10000, false, false), "Maximal allowed number of relaxed steps in a row.");
  add(r, "Linesearch/armijo_coefficient", 0.0001, range(0.0, 1.0, true, true), "Parameter used in Armijo.");
  // Zero is a legal value and turns the corrections off, because correctStep enters its correction
  // loop only for a count of at least 1.
  add(r, "Linesearch/use_second_order_correction", 4, range(0, 10000, false, false),
      "Number of second order correction steps (set to zero to off, if value more than one multiple correction is "
      "invoked).");
  add(r, "Linesearch/use_multiple_SOC_trials", true, nullptr, "Apply SOC to each step in line search.");
  add(r, "Linesearch/delta", 1.0, range(0.0, kFltMax, true, true),
      "delta of the switching conditions, equation (19) of the filter line-search method.");
  add(r, "Linesearch/s_theta", 1.1, range(1.0, kFltMax, true, true),
      "s_theta of the switching conditions, equation (19) of the filter line-search method.");
  add(r, "Linesearch/s_f", 2.3, range(1.0, kFltMax, false, false),
      "s_phi of the switching conditions, equation (19) of the filter line-search method.");
  add(r, "Linesearch/gamma_f", 1e-8, range(0.0, 1.0, true, true),
      "gamma_phi of the switching conditions, equation (19) of the filter line-search method.");
  add(r, "Linesearch/gamma_theta", 0.99999, range(0.0, 1.0, false, true),
      "1-gamma_theta of the switching conditions, equation (19) of the filter line-search method.");
  add(r, "Linesearch/gamma_alpha", 0.01, range(0.0, 1.0, true, false),
      "gamma_alpha, the safety factor of the minimal step, equation (19) of the filter line-search method.");
  // Bounds the length of a step relative to the previous one in correctStep. It is separate from
  // "Filter/theta_max" below, which has its own field in the settings.
  add(r, "theta_max", 10000.0, range(0.0, kFltMax, false, false), "Coverages excessive steps.");
  add(r, "Filter/theta_max", 10000.0, range(0.0, kFltMax, false, false), "Initial constraint violation for filter.");
  add(r, "Linesearch/theta_min", 0.0001, range(0.0, kFltMax, false, false),
      "Constraints penalty in linesearch armijo.");
  add(r, "Linesearch/kappa_soc", 0.99, range(0.0, 1.0, true, false), "Damp factor for constraints comparison in SOC.");
  add(r, "Linesearch/alpha_reduce_factor", 0.5, range(0.0, 1.0, false, false), "Damp factor for step in line search.");
  add(r, "hessian_damping_factor", 0.05, range(0.0, 1.0, false, true),
      "Used to override default damping factor in damping BFGS hessain update scheme");
  add(r, "Filter/check_function_in_terminator", true, nullptr,
      "In FRP should filter account for only constraints violations magnitude?");
  // Multiplies the gradient tolerance of the nested solve in restoreFeasibility, so a value below
  // 1 makes that solve stricter than the outer one.
  add(r, "precision_factor", 0.01, range(0.0, 1.0, true, false), "Scale accuracy for slave optimizer");
  add(r, "validate_QN", false, nullptr, "Use sophisticated analysis of QN results.");
}

// Copies the options into settings_, which the step search reads instead of the option list; a
// later change of an option has no effect until this runs again. A new option needs a field in
// Settings, a registration above and a line here. The field initializers in Settings repeat the
// registered defaults, so change both together.
void SQ2P::readOptions() {
  const OptionsList& o = *options_;
  Settings& s = settings_;
  s.maxRelaxedSteps = o.getInt(kPrefix + "max_relaxed_steps");
  s.secondOrderCorrections = o.getInt(kPrefix + "Linesearch/use_second_order_correction");
  s.multipleSocTrials = o.getBool(kPrefix + "Linesearch/use_multiple_SOC_trials");
  s.armijoCoefficient = o.getDouble(kPrefix + "Linesearch/armijo_coefficient");
  s.sTheta = o.getDouble(kPrefix + "Linesearch/s_theta");
  s.sF = o.getDouble(kPrefix + "Linesearch/s_f");
  s.gammaTheta = o.getDouble(kPrefix + "Linesearch/gamma_theta");
  s.gammaF = o.getDouble(kPrefix + "Linesearch/gamma_f");
  s.gammaAlpha = o.getDouble(kPrefix + "Linesearch/gamma_alpha");
  s.thetaMax = o.getDouble(kPrefix + "theta_max");
  s.thetaMin = o.getDouble(kPrefix + "Linesearch/theta_min");
  s.delta = o.getDouble(kPrefix + "Linesearch/delta");
  s.kappaSoc = o.getDouble(kPrefix + "Linesearch/kappa_soc");
  s.alphaReduceFactor = o.getDouble(kPrefix + "Linesearch/alpha_reduce_factor");
  s.precisionFactor = o.getDouble(kPrefix + "precision_factor");
  s.validateQN = o.getBool(kPrefix + "validate_QN");
  s.hessianDampingFactor = o.getDouble(kPrefix + "hessian_damping_factor");
  s.checkFunctionInTerminator = o.getBool(kPrefix + "Filter/check_function_in_terminator");
  s.filterThetaMax = o.getDouble(kPrefix + "Filter/theta_max");
}

}  // namespace qx::opt

/*
 * Declares the SQP solver's options in a registry and reads them back from an options list into a
 * plain struct. Both directions build the full name from one prefix plus a relative name, so
 * registration and reading meet through these strings and through the value type: int, double or
 * bool. Defaults come from the struct's member initializers, and ranges are attached as shared
 * validators when an option is declared. Registration has to come first, because reading looks up
 * the names it declared.
 */
#include "opt/qp/SQPOptions.h"

#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"

#include <limits>

namespace qx::opt {

// The relative names are appended directly, so the trailing slash is required: the prefix plus
// "theta_max" gives "/Algorithms/SQPSolver/theta_max".
const std::string SQPOptions::kPrefix = "/Algorithms/SQPSolver/";

namespace {

constexpr double kFltMax = std::numeric_limits<float>::max();

// A range whose flags say which ends are excluded.
std::shared_ptr<const OptionValidator> range(double lower, double upper, bool openLower, bool openUpper) {
  // A true flag means the end itself is refused: range(0.0, 1.0, true, false) takes 1.0 and
  // refuses 0.0.
  return std::make_shared<BoundedOptionValidator>(lower, upper, openLower, openUpper);
}
std::shared_ptr<const OptionValidator> intRange(int lower, int upper) {
  // Both ends belong to the range, so intRange(1, 1000) takes 1 and 1000 but refuses 0 and 1001.
  return std::make_shared<BoundedOptionValidator>(lower, upper, false, false);
}

// T is deduced from the default value and becomes the registered type, so a default of 5 would
// declare an int option and 5.0 a double one. The boolean options pass nullptr as validator
// because they have no range to check.
template <class T>
void add(Registry& registry, const char* name, const T& value, std::shared_ptr<const OptionValidator> validator,
         const char* description) {
  registry.registerOption<T>(SQPOptions::kPrefix + name, value, std::move(validator))->setDescription(description);
}

}  // namespace

void SQPOptions::registerOptions(Registry& r) {
  // A default-constructed struct supplies the defaults, so changing a member initializer in the
  // header changes the declared default too, except where a row below gives its own expression.
  const SQPOptions d;
  add(r, "max_null_steps", d.maxNullSteps, intRange(0, 10000), "Maximal allowed number of null steps in a row.");
  // The name is a lookup key, letter for letter: read() and the tests use the same spelling, so
  // all of them must change together.
  add(r, "max_infeasilbe_steps", d.maxInfeasibleSteps, intRange(0, 10000),
      "Maximal allowed number of infeasible steps in a row.");
  add(r, "max_stuck", d.maxStuck, intRange(0, 10000), "Number of allowable QP fails.");
  add(r, "allow_qp_rescaling", d.allowQPRescaling, nullptr, "Allow rescaling in QP subproblem.");
  add(r, "precision_factor", d.precisionFactor, range(0.0, 1.0, true, false), "Scale accuracy for slave optimizer");
  // The default is written out here instead of taken from d: 1 / 2^-23 = 8388608, equal to the
  // member initializer in the header. A new default has to be entered in both places.
  add(r, "maximal_starting_lambda", 1.0 / 1.1920928955078125e-7, range(0.0, kFltMax, false, false),
      "Starting lambda estimation will be clamped to [-maximal_starting_lambda, maximal_starting_lambda].");
  add(r, "Linesearch/armijo_coefficient", d.armijoCoefficient, range(0.0, 1.0, true, true),
      "Parameter used in Armijo.");
  // The limits keep the interval in the text ordered: 0.1 gives [0.1*alpha, 0.9*alpha], 0.5
  // shrinks it to the point 0.5*alpha, and anything above would swap its ends.
  add(r, "Linesearch/alpha_change_parmeter", d.alphaChangeParameter, range(0.1, 0.5, false, false),
      "Interpolation parameter for step correction.  New alpha will be in "
      "[alpha_change_parmeter*alpha, (1-alpha_change_parmeter)*alpha].");
  // An integer count rather than a flag, despite the name; 0 is a valid value.
  add(r, "Linesearch/use_second_order_correction", d.secondOrderCorrections, intRange(0, 10000),
      "Number of second order correction steps.");
  add(r, "Linesearch/use_multiple_SOC_trials", d.multipleSOCTrials, nullptr, "Apply SOC to each step in line search.");
  add(r, "Linesearch/use_filter_linesearch", d.filterLineSearch, nullptr,
      "Switch between filter and barrier line-searches.");
  add(r, "Linesearch/lambda_based_barrier_estimation", d.lambdaBasedBarrier, nullptr,
      "Switch between lambda based barrier estimation and gradient based one.");
  add(r, "Linesearch/barrier_parameter", d.barrierParameter, range(0.1, 0.9, false, false),
      "Prescribe parameter for barrier calculation.");
  add(r, "Linesearch/delta", d.delta, range(0.0, kFltMax, true, true),
      "delta: factor of the switching threshold delta*theta^s_theta.");
  add(r, "Linesearch/s_theta", d.sTheta, range(1.0, kFltMax, true, true),
      "s_theta: exponent of the constraint violation in the switching condition.");
  add(r, "Linesearch/s_f", d.sF, range(1.0, kFltMax, false, true),
      "s_phi: exponent of the predicted objective decrease in the switching condition.");
  add(r, "Linesearch/gamma_f", d.gammaF, range(0.0, 1.0, true, true),
      "gamma_phi: objective margin of the sufficient-decrease condition.");
  add(r, "Linesearch/gamma_theta", d.gammaTheta, range(0.0, 1.0, true, true),
      "1 - gamma_theta: factor of the constraint violation in the sufficient-decrease condition.");
  add(r, "Linesearch/gamma_alpha", d.gammaAlpha, range(0.0, 1.0, true, false),
      "gamma_alpha: safety factor of the smallest step length.");
  add(r, "theta_max", d.thetaMax, range(0.0, kFltMax, false, false), "Covers excessive steps.");
  add(r, "Filter/theta_max", d.filterThetaMax, range(0.0, kFltMax, false, false),
      "Initial constraint violation for filter.");
  add(r, "Linesearch/theta_min", d.thetaMin, range(0.0, kFltMax, false, false),
      "Covers constraints penalty in linesearch.");
  add(r, "Linesearch/kappa_soc", d.kappaSOC, range(0.0, 1.0, true, false),
      "Dump factor for constraints comparison in SOC.");
  add(r, "Linesearch/alpha_reduce_factor", d.alphaReduceFactor, range(0.0, 1.0, false, false),
      "Damp factor for step in line search.");
  add(r, "matrix_hessian_max_size", d.matrixHessianMaxSize, intRange(1, 10000),
      "Matrix-valued Hessian approximations are used for problem with size smaller than this number. Then we "
      "switch to low-memory schemes.");
  add(r, "hessian_memory_length", d.hessianMemoryLength, intRange(1, 1000),
      "When low-memory Hessian updates are used this is the memory length of updating schemes");
  add(r, "Filter/check_function_in_terminator", d.checkFunctionInTerminator, nullptr,
      "In FRP should filter account for only constraints violations magnitude?");
  add(r, "force_proof_infeasibility", d.forceProofInfeasibility, intRange(0, 10000),
      "Number of FRP steps after which try to find feasible point.");
  add(r, "not_fatal_on_qp_naninf", d.notFatalOnQPNaNInf, nullptr,
      "Try to proceed even if QP return NaN or Infeasible in feasible point.");
  add(r, "qp_penalty_factor", d.qpPenaltyFactor, range(0.0, 1.0 / 2.220446049250313e-12, false, false),
      "Penalty factor to damp functional then relaxed QP problem is solved.");
}

// Returns a snapshot: the values are copied into the struct, so a later change of the list reaches
// a solve only through another read(). A field without a line here would silently keep its member
// initializer and ignore the list.
SQPOptions SQPOptions::read(const OptionsList& o) {
  // The type asked for must be the one the option was declared with in registerOptions(), so each
  // name goes through the lambda for its type.
  const auto i = [&o](const char* name) { return o.getValue<int>(kPrefix + name); };
  const auto r = [&o](const char* name) { return o.getValue<double>(kPrefix + name); };
  const auto b = [&o](const char* name) { return o.getValue<bool>(kPrefix + name); };
  SQPOptions s;
  s.maxNullSteps = i("max_null_steps");
  s.maxInfeasibleSteps = i("max_infeasilbe_steps");
  s.maxStuck = i("max_stuck");
  s.allowQPRescaling = b("allow_qp_rescaling");
  s.precisionFactor = r("precision_factor");
  s.maximalStartingLambda = r("maximal_starting_lambda");
  s.armijoCoefficient = r("Linesearch/armijo_coefficient");
  s.alphaChangeParameter = r("Linesearch/alpha_change_parmeter");
  s.secondOrderCorrections = i("Linesearch/use_second_order_correction");
  s.multipleSOCTrials = b("Linesearch/use_multiple_SOC_trials");
  s.filterLineSearch = b("Linesearch/use_filter_linesearch");
  s.lambdaBasedBarrier = b("Linesearch/lambda_based_barrier_estimation");
  s.barrierParameter = r("Linesearch/barrier_parameter");
  s.delta = r("Linesearch/delta");
  s.sTheta = r("Linesearch/s_theta");
  s.sF = r("Linesearch/s_f");
  s.gammaF = r("Linesearch/gamma_f");
  s.gammaTheta = r("Linesearch/gamma_theta");
  s.gammaAlpha = r("Linesearch/gamma_alpha");
  s.thetaMax = r("theta_max");
  s.filterThetaMax = r("Filter/theta_max");
  s.thetaMin = r("Linesearch/theta_min");
  s.kappaSOC = r("Linesearch/kappa_soc");
  s.alphaReduceFactor = r("Linesearch/alpha_reduce_factor");
  s.matrixHessianMaxSize = i("matrix_hessian_max_size");
  s.hessianMemoryLength = i("hessian_memory_length");
  s.checkFunctionInTerminator = b("Filter/check_function_in_terminator");
  s.forceProofInfeasibility = i("force_proof_infeasibility");
  s.notFatalOnQPNaNInf = b("not_fatal_on_qp_naninf");
  s.qpPenaltyFactor = r("qp_penalty_factor");
  return s;
}

}  // namespace qx::opt

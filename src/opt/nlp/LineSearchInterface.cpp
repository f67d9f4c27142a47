/*
 * Supplies what the concrete line searches share: checked step safeguards, a rule for the first
 * trial coordinate, the option table and the factory. The constructor reads five numbers once from
 * the options, under the names that registerOptions registers, and refuses combinations that
 * contradict each other. initialTrialPoint works from its arguments and the curvature hint fields,
 * so a hint has to be set before the call. The factory translates a line-search type into an
 * acceptance rule and returns one class for all four types.
 */
#include "opt/nlp/LineSearchInterface.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/nlp/LineSearchImprove.h"
#include "opt/nlp/LineSearchObjective.h"
#include "opt/solverapi/Enumerations.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace qx::opt {

namespace {
const std::string kPrefix = "/Algorithms/LineSearch/";
// Floors both value and slope in the hint-free first step, so a zero slope cannot divide by zero;
// it is also the slope uncertainty handed back to the caller.
constexpr double kRelative = 1.1920928955078125e-7;

// The gradient use of each line-search type, in the order of the type table.
constexpr GradientRequirementsEnum kTypeGradients[] = {
    GradientRequirementsEnum::REQUIRED, GradientRequirementsEnum::REQUIRED, GradientRequirementsEnum::OPTIONAL,
    GradientRequirementsEnum::NOT_USED};
}  // namespace

// The constructor argument is moved from first, so the reads below go through the member options.
// That works because options is declared before the safeguards and is therefore initialized before
// them.
LineSearchInterface::LineSearchInterface(std::shared_ptr<const OptionsList> options_, bool evaluateFirstTrial_)
    : options(std::move(options_)),
      evaluateFirstTrial(evaluateFirstTrial_),
      thetaInterpolate(options->getValue<double>(kPrefix + "theta_interpolate")),
      interpolateGuarding(options->getValue<double>(kPrefix + "interpolate_guarding")),
      thetaExtrapolate(options->getValue<double>(kPrefix + "theta_extrapolate")),
      extrapolateGuarding(options->getValue<double>(kPrefix + "extrapolate_guarding")),
      extrapolateLimit(options->getValue<double>(kPrefix + "extrapolate_limit")) {
  const double theta = thetaInterpolate;
  // Theta has to lie strictly between about 1/3 and 2/3, which keeps an interpolated point near
  // the middle of its interval.
  if (theta < 0.5 ? theta <= 0.33333333333333337 : theta >= 0.6666666666666666)
    throw InvalidProblem("Illegal interpolation parameter");
  // The guard zone must end before theta, measured from the nearer end. With the defaults, 0.0493
  // is below 0.4865, so the plain interpolation point is never inside the zone.
  if (theta < 0.5 ? interpolateGuarding >= theta : theta >= 1 - interpolateGuarding)
    throw InvalidProblem("Illegal interpolation guarding");
  if (!(thetaExtrapolate > 1)) throw InvalidProblem("Illegal extrapolation parameter");
  // Together with the tests around it this enforces 1 < guarding < theta < limit; the defaults
  // give 1.1 < 5.92 < 96.09.
  if (!(extrapolateGuarding > 1 && extrapolateGuarding < thetaExtrapolate))
    throw InvalidProblem("Illegal extrapolation guarding");
  if (!(extrapolateLimit > 1 && extrapolateLimit > thetaExtrapolate))
    throw InvalidProblem("Illegal extrapolation limit");
}

LineSearchInterface::~LineSearchInterface() = default;

void LineSearchInterface::setDecreaseConstant(double /*c*/) {}

double LineSearchInterface::initialTrialPoint(double x0, double value0, double& slope, double& uncertainty,
                                              LineSearchObjective& objective) {
  uncertainty = kRelative;
  if (!objective.hasDerivative()) {
    const double numerical = Numerics::estimateDerivative(
        x0, value0, objective, std::max(1.1920928955078125e-6, std::fabs(objective.differenceStep())),
        objective.minimalDifferenceStep(x0));
    // A flat numerical slope gives no descent direction. The caller's slope stays as it was, while
    // uncertainty has already been set.
    if (numerical == 0) return 0.0;
    slope = numerical;
  }
  // A hint that is not a positive curvature would send the first step uphill or nowhere.
  double step = curvatureHintGiven && curvatureHint > 0
                    ? std::fabs(slope) * 0.5 / curvatureHint
                    : std::max(std::fabs(value0), kRelative) / std::max(std::fabs(slope), kRelative);
  // The argument order matters: when step is NaN the comparison inside std::min is false and 10.0
  // is returned. Without a hint, value 3 and slope -4 give 0.75; a hint of 2 gives 4 * 0.5 / 2 =
  // 1.
  step = std::min(10.0, step);
  // A vanishing step would leave the trial at x0. Value 0 with slope 1e6 gives about 1.2e-13,
  // which becomes 0.1.
  if (std::fabs(step) <= 2.220446049250313e-12) step = 0.1;
  // The sign comes last because the cap and the minimum above work on a magnitude.
  if (slope > 0) step = -step;
  double trial = x0 + step;
  objective.project(trial);
  return trial;
}

void LineSearchInterface::registerOptions(Registry& registry) {
  using Type = LineSearchInterfaceFactory::LineSearchInterfaceTypeEnum;
  auto withGradient = std::make_shared<StringOptionValidator>();
  auto withoutGradient = std::make_shared<StringOptionValidator>();
  std::string withDefault, withoutDefault;
  for (size_t i = 0; i < EnumWrapper<Type>::size(); ++i) {
    const std::string name = EnumWrapper<Type>(static_cast<Type>(i)).toString();
    // The index ties the table to the enumeration order, so a new or moved type needs both changed
    // together.
    const auto needs = kTypeGradients[i];
    if (needs != GradientRequirementsEnum::NOT_USED) {
      withGradient->addValidString(name, name + " line search (uses gradient info)");
      if (withDefault.empty()) withDefault = name;
    }
    // An OPTIONAL type passes both tests: Goldstein is offered in both lists. The first match
    // becomes the default, hence Wolfe with gradients and Goldstein without.
    if (needs != GradientRequirementsEnum::REQUIRED) {
      withoutGradient->addValidString(name, name + " line search (does not use gradient info)");
      if (withoutDefault.empty()) withoutDefault = name;
    }
  }
  registry.registerOption<std::string>(kPrefix + "line_search_with_gradient", withDefault, withGradient)
      ->setDescription("Default line search method which uses gradient information");
  registry.registerOption<std::string>(kPrefix + "line_search_without_gradient", withoutDefault, withoutGradient)
      ->setDescription("Default line search method which does not use gradient information");
  struct Real {
    const char* name;
    double value, lower, upper;
    const char* description;
  };
  constexpr double F = kOptimizerInfinity;
  // The bounds here treat each option alone. A theta_interpolate of 0.2 lies within 0 to 1, yet
  // the constructor rejects it.
  const Real reals[] = {
      {"theta_interpolate", 0.486519567771021, 0, 1,
       "Parameter of linear interpolation used if no other methods are available"},
      {"interpolate_guarding", 0.0492782938257565, 0, 1,
       "When doing interpolations ensure that obtained point is at least this relative number away from both ends"},
      {"theta_extrapolate", 5.9212157303342, 1, F,
       "Parameter of linear extrapolation used if no other methods are available"},
      {"extrapolate_guarding", 1.1, 1, F,
       "When doing extrapolations ensure that obtained point is at least this relative number away from the farther "
       "end"},
      {"extrapolate_limit", 96.0861569021776, 1, F,
       "When doing extrapolations ensure that obtained point is at most this relative number away from the farther "
       "end"},
  };
  for (const Real& r : reals)
    registry
        .registerOption<double>(kPrefix + r.name, r.value,
                                std::make_shared<BoundedOptionValidator>(r.lower, r.upper, true, true))
        ->setDescription(r.description);
}

std::shared_ptr<LineSearchInterface> LineSearchInterfaceFactory::create(EnumWrapper<LineSearchInterfaceTypeEnum> type,
                                                                        std::shared_ptr<const OptionsList> options,
                                                                        bool evaluateFirstTrial) {
  using Rule = LineSearchImprove::LineSearchRuleEnum;
  Rule rule;
  // The two enumerations number their members differently: 0 is WOLFE here but ARMIJO in the rule,
  // so a cast would select the wrong rule.
  switch (type.value()) {
    case WOLFE:
      rule = LineSearchImprove::WOLFE;
      break;
    case STRONG_WOLFE:
      rule = LineSearchImprove::STRONG_WOLFE;
      break;
    case GOLDSTEIN:
      rule = LineSearchImprove::GOLDSTEIN;
      break;
    case ARMIJO:
      rule = LineSearchImprove::ARMIJO;
      break;
    default:
      throw Exception(std::string("Invalid type (") + type.toString() + ") of line search interface.");
  }
  return std::make_shared<LineSearchImprove>(std::move(options), rule, evaluateFirstTrial);
}

}  // namespace qx::opt

#pragma once
// The one-dimensional line search of the optimizer and its factory. A solver wraps its
// objective along a direction in a LineSearchObjective, hands it with the start point to
// search and receives a status with the accepted point and a few by-products (slope and
// curvature there, what happened at the first trial). The interface owns the safeguards of
// interpolation and extrapolation that every concrete search uses and the rule for the
// first trial point. A line search belongs to one thread at a time and takes no locks.

#include "opt/common/EnumWrapper.h"

#include <array>
#include <cstdint>
#include <memory>

namespace qx::opt {

class LineSearchObjective;
class OptionsList;
class Registry;

class LineSearchInterface {
 public:
  enum LineSearchStatusEnum {
    NO_CHANGE = 0,
    SUCCESS,
    BOUNDARY,
    NAN_INF_BOUNDARY,
    FEASIBLE_BOUNDARY,
    INVALID_PROBLEM,
    MAXIMAL_ITERATIONS_REACHED
  };

  // Reads theta_interpolate, interpolate_guarding, theta_extrapolate,
  // extrapolate_guarding and extrapolate_limit under "/Algorithms/LineSearch/" and checks
  // them together; a combination that cannot guard the steps throws InvalidProblem.
  LineSearchInterface(std::shared_ptr<const OptionsList> options, bool evaluateFirstTrial);
  virtual ~LineSearchInterface();
  LineSearchInterface(const LineSearchInterface&) = delete;
  LineSearchInterface& operator=(const LineSearchInterface&) = delete;

  // Forgets what earlier searches taught the search.
  virtual void reset() = 0;
  // The sufficient-decrease constant of the acceptance rule; ignored here.
  virtual void setDecreaseConstant(double c);
  // From x (value and slope there; the slope is ignored without a derivative) along the
  // objective's line; on return x and value describe the accepted point and slope the
  // slope there when one was obtained. A positive suggested step of the objective, clamped
  // into the line, is the first step; trySuggestedStep lets the acceptance rule test it
  // before anything else. Non-finite values never throw: they end in statuses.
  virtual EnumWrapper<LineSearchStatusEnum> search(double& x, double& value, double& slope,
                                                   LineSearchObjective& objective, bool trySuggestedStep) = 0;

  // The first trial coordinate from x0: downhill, a step from the curvature hint when one
  // is given, else |value0| / |slope|, at most 10, clamped into the line. Without a
  // derivative the slope is replaced by a numerical one (0.0 is returned when that slope
  // vanishes). The slope uncertainty goes to uncertainty.
  double initialTrialPoint(double x0, double value0, double& slope, double& uncertainty,
                           LineSearchObjective& objective);

  // The line-search options: the two default methods and the five safeguards.
  static void registerOptions(Registry& registry);

  std::shared_ptr<const OptionsList> options;
  int32_t iterations = 0;
  bool initialTrialDone = false;
  double startSlope = 0.0;
  bool resultSlopeValid = false;
  double resultSlope = 0.0;
  bool curvatureValid = false;
  double curvature = 0.0;
  bool curvatureHintGiven = false;
  double curvatureHint = 0.0;
  bool evaluateFirstTrial;
  bool firstTrialEvaluated = false;
  double firstTrialValue = 0.0;
  double firstTrialSlope = 0.0;
  double thetaInterpolate;
  double interpolateGuarding;
  double thetaExtrapolate;
  double extrapolateGuarding;
  double extrapolateLimit;
};

template <>
struct EnumNames<LineSearchInterface::LineSearchStatusEnum> {
  static constexpr const char* shortName = "LineSearchStatus";
  static constexpr std::array<const char*, 7> names = {"NO_CHANGE",
                                                       "SUCCESS",
                                                       "BOUNDARY",
                                                       "NAN_INF_BOUNDARY",
                                                       "FEASIBLE_BOUNDARY",
                                                       "INVALID_PROBLEM",
                                                       "MAXIMAL_ITERATIONS_REACHED"};
};

using LineSearchStatus = EnumWrapper<LineSearchInterface::LineSearchStatusEnum>;

class LineSearchInterfaceFactory {
 public:
  enum LineSearchInterfaceTypeEnum { WOLFE = 0, STRONG_WOLFE, GOLDSTEIN, ARMIJO };

  // A LineSearchImprove with the type's acceptance rule; a value outside the enumeration
  // throws Exception "Invalid type (<name>) of line search interface.".
  static std::shared_ptr<LineSearchInterface> create(EnumWrapper<LineSearchInterfaceTypeEnum> type,
                                                     std::shared_ptr<const OptionsList> options,
                                                     bool evaluateFirstTrial);
};

template <>
struct EnumNames<LineSearchInterfaceFactory::LineSearchInterfaceTypeEnum> {
  static constexpr const char* shortName = "LineSearchInterfaceType";
  static constexpr std::array<const char*, 4> names = {"Wolfe", "Strong Wolfe", "Goldstein", "Armijo"};
};

}  // namespace qx::opt

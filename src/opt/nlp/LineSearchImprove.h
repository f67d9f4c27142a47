#pragma once
// The improving line search behind the four line-search types: from a start point on a
// line objective it moves along the descent side until the acceptance rule chosen at
// construction holds. Armijo backtracks with polynomial interpolation; Goldstein brackets a
// root of the Goldstein function and closes the bracket with secant steps; Wolfe and strong
// Wolfe bracket an opposite-slope pair and refine it by secant-squared steps, falling back
// once to the approximate Wolfe rule when the exact rule runs out of iterations.
//
// Every evaluation goes through an embedded wrap that shows the objective in the search
// frame: step t ≥ 0 from the start coordinate x0 toward descent, slopes turned to match.

#include "opt/common/Logger.h"
#include "opt/nlp/LineSearchInterface.h"
#include "opt/nlp/LineSearchObjective.h"

#include <deque>
#include <string>
#include <utility>

namespace qx::opt {

class LineSearchImprove : public LineSearchInterface {
 public:
  enum LineSearchRuleEnum { ARMIJO = 0, GOLDSTEIN, WOLFE, STRONG_WOLFE };

  // Reads the rule's "<rule>/epsilon_decrease" and "<rule>/epsilon_curvature",
  // maximal_iterations, scaling_approximate_rule, polynomial_interpolation_threshold,
  // polynomial_interpolation_enabled and polynomial_interpolation_init under
  // "/Algorithms/LineSearch/". A rule outside the enumeration throws Exception.
  LineSearchImprove(std::shared_ptr<const OptionsList> options, EnumWrapper<LineSearchRuleEnum> rule,
                    bool evaluateFirstTrial);
  ~LineSearchImprove() override;

  // Clears the approximate mode and the start-value statistics.
  void reset() override;
  void setDecreaseConstant(double c) override;
  EnumWrapper<LineSearchStatusEnum> search(double& x, double& value, double& slope, LineSearchObjective& objective,
                                           bool trySuggestedStep) override;

  static void registerOptions(Registry& registry);

  EnumWrapper<LineSearchRuleEnum> rule() const { return rule_; }
  bool approximateMode() const { return approximateMode_; }

  // One trial point in the search frame. Its working pair is (value, slope) in the
  // approximate mode and (auxValue, auxSlope) = ψ otherwise.
  struct LinePoint {
    double x = 0.0;
    double value = 0.0;
    double auxValue = 0.0;
    double slope = 0.0;
    double auxSlope = 0.0;
    bool valueKnown = false;
    bool slopeKnown = false;
    bool approximate = false;
    double workingValue() const { return approximate ? value : auxValue; }
    double workingSlope() const { return approximate ? slope : auxSlope; }
  };

  // The shared acceptance tests and procedures (public for their tests; a search sets the
  // state they read: the start value, the start slope and the line).
  bool sufficientDecrease(double x, double value, double c, double slope) const;
  bool curvatureCondition(double x, double value, double c, double slope) const;
  bool interpolationAllowed(double x1, double y1, double x2, double y2) const;
  bool guardStep(double a, double b, double& p);
  static double secantRoot(double x1, double y1, double x2, double y2);

 protected:
  using Status = EnumWrapper<LineSearchStatusEnum>;

  // The state a search works on; tests set it through a derived class.
  void prepare(double startValue, double slope, LineSearchObjective& objective, double limit);

  double phi0() const { return startValues.front(); }
  LinePoint newPoint(double x) const;
  bool evaluateBoth(LinePoint& point, const LinePoint& reference);
  bool evaluateValue(LinePoint& point, const LinePoint& reference);
  bool evaluateSlope(LinePoint& point, const LinePoint& reference);
  void fillAux(LinePoint& point) const;
  bool accepted(const LinePoint& p) const;
  bool low(const LinePoint& p) const;
  void recordHistory(double x, double y);

  Status armijoSearch(double& t, double& value, double u, bool testNow, bool retreated, double minimalStep);
  Status goldsteinSearch(double& t, double& value, double u, bool testNow, bool retreated, double minimalStep);
  int goldsteinSecant(double& xa, double& ha, double& xb, double& hb, double sigma, double c);
  Status wolfeSearch(double& t, double& value, double& slope, bool testNow, bool retreated);
  // SUCCESS, BOUNDARY, NAN_INF_BOUNDARY, MAXIMAL_ITERATIONS_REACHED or kPairFound.
  int bracket(LinePoint& a, LinePoint& c, LinePoint& out, bool interpolated, bool& retreated);
  int secantSquared(LinePoint& a, LinePoint& b, LinePoint& out);
  double secantPoint(const LinePoint& p, const LinePoint& q);
  int update(LinePoint& a, LinePoint& b, LinePoint& c);

  void trace(const std::string& text) const;
  // A fixed text makes no string unless the trace is on.
  void trace(const char* text) const;
  void traceArmijo(double x, double value, const char* tag) const;
  void traceGoldstein(double x, double value, double h, const char* tag) const;
  void traceWolfe(const LinePoint& p, const char* tag) const;

  static constexpr int kPairFound = 100;

  EnumWrapper<LineSearchRuleEnum> rule_;
  bool usesCurvature = false;
  double epsilonDecrease = 0.0635654519882309;
  double epsilonCurvature = 0.879984093944516;
  int maximalIterations = 25;
  double scalingApproximateRule = 1.1920928955078125e-07;
  double interpolationThreshold = 1.1920928955078126e-08;
  bool interpolationEnabled = true;
  double interpolationInit = 0.13043143844914;
  bool approximateMode_ = false;
  std::deque<double> startValues;
  std::deque<std::pair<double, double>> history;
  LineSearchObjectiveWrap line;
  bool hasGradient = true;
  double Q = 0.0;
  double M = 0.0;
  double lineLimit = 0.0;
  LoggerPtr logger;
  bool traceEnabled = false;
  std::shared_ptr<const LoggerData> traceData;
};

template <>
struct EnumNames<LineSearchImprove::LineSearchRuleEnum> {
  static constexpr const char* shortName = "LineSearchRule";
  static constexpr std::array<const char*, 4> names = {"Armijo", "Goldstein", "Wolfe", "Strong Wolfe"};
};

}  // namespace qx::opt

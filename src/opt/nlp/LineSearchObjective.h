#pragma once
// The one-dimensional objective a line search sees: value and derivative at a line
// coordinate t, the admissible interval of t, differencing hints and a suggested first
// step, and "safe" evaluation that pulls a trial coordinate back toward a point whose
// result is known whenever the function gives NaN or an infinite value there.
//
// LineSearchObjectiveWrap presents another line objective in a shifted and possibly
// mirrored coordinate (wrapped coordinate = origin + sign·t) so that a search can always
// start at 0 and move toward positive t. Objects of this family belong to one thread at a
// time and take no locks.

#include "opt/common/Logger.h"
#include "opt/common/Numerics.h"

#include <memory>

namespace qx::opt {

// A function of one variable with a derivative that it may or may not be able to give.
class AbstractFunctionWithDerivative : public AbstractFunction {
 public:
  // Throws InvalidProblem "Gradient is NOT available" unless overridden.
  virtual double derivative(double t);
  virtual bool hasDerivative() const { return false; }
  virtual bool hasAnalyticDerivative() const { return true; }
  virtual bool hasUnframedDerivative() const { return true; }
};

class LineSearchObjective : public AbstractFunctionWithDerivative {
 public:
  // The logger of facility LineSearch; tracing is decided once, here, without a depth.
  explicit LineSearchObjective(std::shared_ptr<const LoggerData> loggerData);
  ~LineSearchObjective() override = default;

  // Clamps t into [lowerBound(), upperBound()]; true when it was inside (a NaN t is left
  // alone and counts as inside).
  bool project(double& t) override;

  // Step for numerical differentiation along the line.
  virtual double differenceStep() const = 0;
  // Lower limit of the differencing step at t.
  virtual double minimalDifferenceStep(double t) const;
  virtual double lowerBound() const;
  // At most lowerBound(): below it every component of a point is outside its bounds.
  virtual double lowerOuterBound() const;
  virtual double upperBound() const;
  virtual double upperOuterBound() const;
  virtual bool hasSuggestedStep() const;
  virtual double suggestedStep() const;
  // Lower limit of a search's first step.
  virtual double minimalStep() const;

  // The safe operations: t is in/out and the results are out; true exactly when the
  // evaluation at the given t succeeded, false when t was corrected toward the anchor(s).
  virtual bool safeValue(double& t, double& value, double anchor, double anchorValue);
  virtual bool safeDerivative(double& t, double& slope, double anchor, double anchorSlope);
  virtual bool safeValue2(double& t, double& value, double anchor, double anchorValue, double anchor2,
                          double anchor2Value);
  virtual bool safeDerivative2(double& t, double& slope, double anchor, double anchorSlope, double anchor2,
                               double anchor2Slope);
  virtual bool safeValueAndDerivative(double& t, double& value, double& slope, double anchor, double anchorValue,
                                      double anchorSlope);
  virtual bool safeValueAndDerivative2(double& t, double& value, double& slope, double anchor, double anchorValue,
                                       double anchorSlope, double anchor2, double anchor2Value, double anchor2Slope);
  // A coordinate between t and the anchor: the midpoint unless overridden.
  virtual double retreat(double t, double anchor);
  virtual std::shared_ptr<const LoggerData> loggerData() const;

  // The value (or derivative) at t into result; true when it is finite within ±F.
  virtual bool evaluate(double t, double& result, bool derivative);
  // evaluate at t, retreating toward the anchor on failure.
  virtual bool evaluateSafely(double& t, double& result, double anchor, double anchorResult, bool derivative);
  // As evaluateSafely; when the first retreat falls back onto anchor, a second retreat
  // from the starting t toward anchor2.
  virtual bool evaluateSafely2(double& t, double& result, double anchor, double anchorResult, double anchor2,
                               double anchor2Result, bool derivative);

 protected:
  LoggerPtr logger;
  std::shared_ptr<const LoggerData> loggerData_;
  bool traceEnabled;

 private:
  // One retreat loop from t toward the anchor; true when it ended on the anchor.
  bool retreatToward(double& t, double& result, double anchor, double anchorResult, bool derivative);
  bool retreatBothToward(double& t, double& value, double& slope, double anchor, double anchorValue,
                         double anchorSlope);
  bool evaluateBoth(double t, double& value, double& slope);
  void traceCorrection(const char* what, double from, double to) const;
};

class LineSearchObjectiveWrap : public LineSearchObjective {
 public:
  // Unbound: identity, origin 0, sign +1, no objective, derivative flags set, bounds 0.
  explicit LineSearchObjectiveWrap(std::shared_ptr<const LoggerData> loggerData);

  // Binds the wrap to the objective with t = 0 at origin, toward positive coordinates of
  // the objective when direction > 0 and toward negative ones otherwise. The objective is
  // not owned and must outlive the binding's use.
  void bind(double origin, int direction, LineSearchObjective* objective);
  LineSearchObjective* boundObjective() const { return wrapped; }

  double value(double t) override;
  double derivative(double t) override;
  bool hasDerivative() const override { return derivativeAvailable; }
  bool hasAnalyticDerivative() const override { return derivativeAnalytic; }
  bool hasUnframedDerivative() const override { return derivativeUnframed; }
  double differenceStep() const override;
  // The wrapped objective's limit at the wrapped coordinate of t.
  double minimalDifferenceStep(double t) const override;
  double lowerBound() const override { return lower; }
  double lowerOuterBound() const override { return lowerOuter; }
  double upperBound() const override { return upper; }
  double upperOuterBound() const override { return upperOuter; }
  bool hasSuggestedStep() const override;
  double suggestedStep() const override;
  double minimalStep() const override;
  bool safeValue(double& t, double& value, double anchor, double anchorValue) override;
  bool safeDerivative(double& t, double& slope, double anchor, double anchorSlope) override;
  bool safeValue2(double& t, double& value, double anchor, double anchorValue, double anchor2,
                  double anchor2Value) override;
  bool safeDerivative2(double& t, double& slope, double anchor, double anchorSlope, double anchor2,
                       double anchor2Slope) override;
  bool safeValueAndDerivative(double& t, double& value, double& slope, double anchor, double anchorValue,
                              double anchorSlope) override;
  bool safeValueAndDerivative2(double& t, double& value, double& slope, double anchor, double anchorValue,
                               double anchorSlope, double anchor2, double anchor2Value, double anchor2Slope) override;
  double retreat(double t, double anchor) override;
  std::shared_ptr<const LoggerData> loggerData() const override;

 private:
  double toWrapped(double t) const { return origin + sign * t; }
  double fromWrapped(double w) const { return (w - origin) * sign; }

  bool identity = true;
  double origin = 0.0;
  int sign = 1;
  LineSearchObjective* wrapped = nullptr;
  bool derivativeAvailable = true;
  bool derivativeAnalytic = true;
  bool derivativeUnframed = true;
  double lower = 0.0;
  double lowerOuter = 0.0;
  double upper = 0.0;
  double upperOuter = 0.0;
};

}  // namespace qx::opt

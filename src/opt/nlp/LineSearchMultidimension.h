#pragma once
// An NLP adapter seen along a line: x(t) = x0 + t·d, or the parabola x0 + t·d + t²·b through
// the current point and two remembered points, as a line objective that any line search can
// run on. Evaluations move the adapter's current point (keeping its frame), track
// feasibility along the line, apply an optional correction step toward the feasible set,
// record the best value seen and show infeasible points to the line search as NaN. One
// object serves one solve on one thread; the adapter is shared with the caller.

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/nlp/LineSearchInterface.h"
#include "opt/nlp/LineSearchObjective.h"

#include <Eigen/Core>

#include <limits>
#include <memory>

namespace qx::opt {

// A step from the adapter's current point that makes it feasible.
class CorrectionStepGenerator {
 public:
  virtual ~CorrectionStepGenerator() = default;
  virtual bool correctionStep(const std::shared_ptr<NLPAdapterInterface>& adapter,
                              const std::shared_ptr<const LoggerData>& loggerData, Eigen::VectorXd& step,
                              double tolerance) = 0;
};

class LineSearchMultidimension : public LineSearchObjective {
 public:
  // The best finite value seen on the current line.
  struct ObjectiveFilter {
    double bestValue = std::numeric_limits<double>::quiet_NaN();
    double bestCoordinate = std::numeric_limits<double>::quiet_NaN();
    double threshold = 0.0;
    Eigen::VectorXd bestPoint;
    void reset();
    void record(double t, const Eigen::VectorXd& point, double value);
  };

  // A filter exists when filterThreshold > 0. The corrector is not owned and may be null.
  LineSearchMultidimension(std::shared_ptr<NLPAdapterInterface> adapter, std::shared_ptr<const LoggerData> loggerData,
                           double filterThreshold, double coordinateTolerance, double feasibilityTolerance,
                           CorrectionStepGenerator* corrector = nullptr);
  ~LineSearchMultidimension() override;

  // Whether the line offers the line search a derivative built from an objective gradient
  // that the adapter obtains by differences (or in a frame): on by default. A solver that
  // needs no gradient turns it off, so that its searches ask the adapter for values only
  // (an analytic gradient is still used). Takes effect at the next search.
  void useDifferenceGradients(bool use) { differenceGradients = use; }

  double value(double t) override;
  double derivative(double t) override;
  bool hasDerivative() const override { return hasGradient; }
  bool hasAnalyticDerivative() const override { return hasAnalyticGradient; }
  bool hasUnframedDerivative() const override { return hasUnframedGradient; }
  double differenceStep() const override;
  double minimalDifferenceStep(double t) const override;
  double lowerBound() const override { return lineLowerBound; }
  double lowerOuterBound() const override { return lineLowerOuterBound; }
  double upperBound() const override { return lineUpperBound; }
  double upperOuterBound() const override { return lineUpperOuterBound; }
  bool hasSuggestedStep() const override { return stepHintValid; }
  double suggestedStep() const override { return stepHint; }
  double minimalStep() const override { return minimalStepValue; }
  // Toward the estimated crossing of the violated constraints when the trial is the last
  // infeasible point met, else the midpoint.
  double retreat(double t, double anchor) override;

  // Runs the line search on the prepared line and leaves the adapter at the accepted point.
  virtual EnumWrapper<LineSearchInterface::LineSearchStatusEnum> runSearch(
      EnumWrapper<LineSearchInterface::LineSearchStatusEnum>& status, const std::shared_ptr<LineSearchInterface>& ls,
      double initialStep, bool trySuggestedStep);
  // A straight line from the adapter's current point along d (NO_CHANGE for d = 0).
  EnumWrapper<LineSearchInterface::LineSearchStatusEnum> searchAlongDirection(
      EnumWrapper<LineSearchInterface::LineSearchStatusEnum>& status, const std::shared_ptr<LineSearchInterface>& ls,
      const Eigen::VectorXd& d, double initialStep, bool trySuggestedStep);
  // The parabola through A (at t = |A − x0|), the current point x0 (t = 0) and B (at
  // t = −|B − x0|); NO_CHANGE when two of the points coincide.
  EnumWrapper<LineSearchInterface::LineSearchStatusEnum> searchAlongCurve(
      EnumWrapper<LineSearchInterface::LineSearchStatusEnum>& status, const std::shared_ptr<LineSearchInterface>& ls,
      const Eigen::VectorXd& A, const Eigen::VectorXd& B, double initialStep, bool trySuggestedStep);

  void setupStraightLine(const Eigen::VectorXd& x0, const Eigen::VectorXd& d);
  bool setupCurvedLine(const Eigen::VectorXd& x0, const Eigen::VectorXd& A, const Eigen::VectorXd& B);
  // The admissible range of t inside the box, and the outer range beyond which every moving
  // coordinate is outside.
  void computeLineBounds();
  // The minimal line step and the minimal step of the prepared line.
  void computeMinimalSteps();
  bool estimateConstraintCrossing(const Eigen::VectorXd& c0, double tf, const Eigen::VectorXd& cf, double& ti,
                                  const Eigen::VectorXd& ci, double anchor);

  const std::shared_ptr<ObjectiveFilter>& objectiveFilter() const { return filter; }
  const Eigen::VectorXd& lineOrigin() const { return origin; }
  const Eigen::VectorXd& lineDirection() const { return direction; }
  const Eigen::VectorXd& lineSecondOrderTerm() const { return secondOrderTerm; }
  bool isStraight() const { return straightLine; }
  bool infeasiblePointMet() const { return infeasibleMet; }
  // The constraint values at the last infeasible trial point of the search (empty when none
  // was met).
  const Eigen::VectorXd& lastTrialConstraints() const { return infeasibleConstraints; }
  double feasibleLineCoordinate() const { return feasibleCoordinate; }

 protected:
  Eigen::VectorXd pointAt(double t) const;
  // Moves the adapter to x(t), re-applying a correction made at t.
  void placeAt(double t);
  // The constraint bookkeeping at the placed point; false: the point is shown as NaN.
  bool admitPoint(double t);
  double lineDistance(double t) const;
  void lineTrace(const std::string& text) const;
  void refreshGradientFlags();

  std::shared_ptr<NLPAdapterInterface> adapter;
  double feasibilityTolerance;
  CorrectionStepGenerator* corrector;
  double correctedAt;
  Eigen::VectorXd correction;
  Eigen::VectorXd origin;
  Eigen::VectorXd direction;
  Eigen::VectorXd secondOrderTerm;
  // The trial point that placeAt hands to the adapter, kept between trials.
  Eigen::VectorXd trialPoint;
  bool straightLine = true;
  double lineLowerBound = 0.0;
  double lineUpperBound = 0.0;
  double lineLowerOuterBound = 0.0;
  double lineUpperOuterBound = 0.0;
  bool hasGradient = false;
  bool hasAnalyticGradient = false;
  bool hasUnframedGradient = false;
  bool differenceGradients = true;
  double stepHint = 0.0;
  bool stepHintValid = false;
  LoggerPtr traceLogger;
  bool lineTraceEnabled = false;
  int constraintsCount = 0;
  bool useConstraintsGradients = false;
  double coordinateTolerance;
  double minimalStepValue = 2.220446049250313e-12;
  Eigen::VectorXd coordinateSteps;
  double minimalLineStep = 0.0;
  bool infeasibleMet = false;
  Eigen::VectorXd initialConstraints;
  double feasibleCoordinate = 0.0;
  Eigen::VectorXd feasibleConstraints;
  double infeasibleCoordinate = 0.0;
  Eigen::VectorXd infeasibleConstraints;
  std::shared_ptr<ObjectiveFilter> filter;
};

}  // namespace qx::opt

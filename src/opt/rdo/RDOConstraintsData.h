#pragma once
// The expensive constraints of a robust design problem, shared by the problem, its archive
// and every sample entry: bounds, tolerance, the chance constraints with their probability
// thresholds, and the regulator of the smoothed chance indicators.
//
// A chance constraint is violated by a realization whose value leaves its bounds; its
// statistic is the probability of that, which must not exceed the threshold. In samples a
// chance constraint is stored as a smoothed indicator of violation: the sum over its finite
// bounds of σ(d), where σ(d) = (1 + tanh(d / r)) / 2 for |d| below the switch point E and a
// straight line of slope r beyond it (value and slope agree at ±E), the line on the side
// inside the bound ending at 0. The mean of the indicators estimates the probability: a
// realization that holds a bound adds nothing below 0, and a side without a bound adds
// nothing at all, so neither offsets the realizations that violate.

#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <utility>
#include <vector>

namespace qx {
namespace opt {

class RDOConstraintsData {
 public:
  // thresholds holds one value per constraint; a constraint with a threshold > 0 is a chance
  // constraint. Bounds are clipped to the optimizer's infinity.
  RDOConstraintsData(const std::vector<double>& lower, const std::vector<double>& upper, double tolerance,
                     const std::vector<double>& thresholds, double regulatorInitial, double regulatorMinimal);
  RDOConstraintsData(const RDOConstraintsData&) = delete;
  RDOConstraintsData& operator=(const RDOConstraintsData&) = delete;

  int size() const { return static_cast<int>(lower_.size()); }
  const std::vector<double>& lower() const { return lower_; }
  const std::vector<double>& upper() const { return upper_; }
  double tolerance() const { return tolerance_; }
  // (constraint index, threshold) of the chance constraints, in increasing index.
  const std::vector<std::pair<int, double>>& chance() const { return chance_; }
  double regulator() const;
  double minimalRegulator() const;
  double switchPoint() const;
  double junctionValue() const;

  // Lowers or raises the regulator to min(1/(2√2), max(value, minimal regulator)); false,
  // and nothing changed, without chance constraints or when the regulator stays as it is.
  bool setRegulator(double value);

  // The bounds of violation measures: the chance constraints are bounded below by minus the
  // optimizer's infinity and above by their thresholds.
  std::vector<double> lowerBounds() const;
  std::vector<double> upperBounds() const;

  // Relative violation max((l - x) / max(|l|, 1), (x - u) / max(|u|, 1)).
  static double violation(double x, double lower, double upper);
  // The bounds used for violation measures of constraint i: a chance constraint is bounded
  // above by its threshold only.
  std::pair<double, double> violationBounds(int i) const;

  // A copy of the constraint values with every chance constraint replaced by its smoothed
  // violation indicator.
  Eigen::VectorXd smoothedChanceIndicators(const Eigen::VectorXd& values) const;
  // A copy of one sample's constraint values with every chance constraint replaced by its
  // indicator computed from that sample's raw chance values (exact: 0 or 1; otherwise smoothed).
  Eigen::VectorXd chanceIndicators(const Eigen::VectorXd& values, const Eigen::VectorXd& raw, bool exact) const;
  // The number of the first m columns of chanceRaw in which each chance constraint (in the
  // order of chance()) leaves its bounds.
  std::vector<int> violationCounts(const Eigen::MatrixXd& chanceRaw, int m) const;
  // Writes into the last size() entries of v the violation frequency of every chance
  // constraint over the first m columns of chanceRaw.
  void violationFrequencies(Eigen::VectorXd& v, const Eigen::MatrixXd& chanceRaw, int m) const;
  // As violationFrequencies, then the standard errors of those frequencies, at least 1/m.
  void violationFrequencyErrors(Eigen::VectorXd& v, const Eigen::MatrixXd& chanceRaw, int m) const;

 private:
  double smoothed(double t) const;
  // The smoothed indicator of a realization x of a constraint with bounds l and u.
  double smoothedIndicator(double x, double l, double u) const;
  void setRegulatorValues(double r);

  std::vector<double> lower_;
  std::vector<double> upper_;
  double tolerance_;
  std::vector<std::pair<int, double>> chance_;
  double regulator_ = 0;
  double minimalRegulator_ = 0;
  double switchPoint_ = 0;
  double junctionValue_ = 0;
  mutable qx::opt::SharedMutex lock_;
};

// The cheap constraints of a robust design problem: bounds in view order and the
// constraints tolerance as given.
struct CheapConstraintsData {
  CheapConstraintsData(std::vector<double> lowerBounds, std::vector<double> upperBounds, double constraintsTolerance);
  std::vector<double> lower;
  std::vector<double> upper;
  double tolerance;
};

}  // namespace opt
}  // namespace qx

/*
 * Clips constraint bounds, picks out the chance constraints and turns raw values into relative
 * violations, smoothed or exact indicators, and violation frequencies with their errors. Bounds,
 * tolerance and thresholds stay fixed after construction; the regulator and the two values derived
 * from it can change through setRegulator, and lock_ keeps these three consistent for readers. Two
 * numberings run side by side: the position q in chance_ selects a row of raw chance values, while
 * the constraint index stored there selects bounds and entries of constraint vectors.
 */
#include "opt/rdo/RDOConstraintsData.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace qx {
namespace opt {
namespace {

const double kInfinity = 3.4028234663852886e38;
const double kEpsilon = 2.220446049250313e-12;
// 1 / (2√2), the largest regulator.
const double kRegulatorMaximal = 0.5 / std::sqrt(2.0);

}  // namespace

RDOConstraintsData::RDOConstraintsData(const std::vector<double>& lower, const std::vector<double>& upper,
                                       double tolerance, const std::vector<double>& thresholds, double regulatorInitial,
                                       double regulatorMinimal)
    : lower_(lower), upper_(upper), tolerance_(std::max(tolerance, 1.1920928955078125e-7)) {
  for (double& l : lower_) l = std::max(l, -kInfinity);
  for (double& u : upper_) u = std::min(u, kInfinity);
  for (size_t e = 0; e < thresholds.size(); ++e) {
    // The index is kept with the threshold and later addresses lower_ and upper_, so a positive
    // threshold must belong to an existing constraint.
    if (thresholds[e] > 0) chance_.emplace_back(static_cast<int>(e), thresholds[e]);
  }
  const double minimal = std::max(regulatorMinimal, kEpsilon);
  const double r = std::min(kRegulatorMaximal, std::max(regulatorInitial, minimal));
  // If the requested minimum exceeds the largest regulator, it comes down to r. With a minimum of
  // 0.5, both r and the minimum become 0.35355, so later clamping in setRegulator has a valid
  // range.
  minimalRegulator_ = std::min(r, minimal);
  setRegulatorValues(r);
}

void RDOConstraintsData::setRegulatorValues(double r) {
  regulator_ = r;
  switchPoint_ = r * std::acosh(std::max(1.0, 1.0 / (r * std::sqrt(2.0))));
  junctionValue_ = std::sqrt(std::max(0.0, 1.0 - 2.0 * r * r));
}

double RDOConstraintsData::regulator() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(lock_);
  return regulator_;
}
double RDOConstraintsData::minimalRegulator() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(lock_);
  return minimalRegulator_;
}
double RDOConstraintsData::switchPoint() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(lock_);
  return switchPoint_;
}
double RDOConstraintsData::junctionValue() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(lock_);
  return junctionValue_;
}

bool RDOConstraintsData::setRegulator(double value) {
  if (chance_.empty()) return false;
  // The upgrade lock lets readers continue while the new value is compared, and excludes them just
  // for the actual change. Samples already stored in an RDOSampleEntry keep their old indicators
  // until its refreshChanceConstraints runs.
  boost::upgrade_lock<qx::opt::SharedMutex> lock(lock_);
  const double r = std::min(kRegulatorMaximal, std::max(value, minimalRegulator_));
  if (r == regulator_) return false;
  boost::upgrade_to_unique_lock<qx::opt::SharedMutex> exclusive(lock);
  setRegulatorValues(r);
  return true;
}

// Negative inside the bounds: for bounds 0 and 10, x = 12 gives 0.2 and x = 5 gives -0.5. The
// floor of 1 on the scale avoids dividing by a zero bound.
double RDOConstraintsData::violation(double x, double lower, double upper) {
  return std::max((lower - x) / std::max(std::fabs(lower), 1.0), (x - upper) / std::max(std::fabs(upper), 1.0));
}

std::vector<double> RDOConstraintsData::lowerBounds() const {
  std::vector<double> result = lower_;
  for (const auto& c : chance_) result[static_cast<size_t>(c.first)] = -kInfinity;
  return result;
}

std::vector<double> RDOConstraintsData::upperBounds() const {
  std::vector<double> result = upper_;
  for (const auto& c : chance_) result[static_cast<size_t>(c.first)] = c.second;
  return result;
}

std::pair<double, double> RDOConstraintsData::violationBounds(int i) const {
  for (const auto& c : chance_) {
    if (c.first == i) return {-kInfinity, c.second};
  }
  return {lower_[static_cast<size_t>(i)], upper_[static_cast<size_t>(i)]};
}

double RDOConstraintsData::smoothed(double t) const {
  // Called under the shared lock.
  if (t >= switchPoint_) return (t - switchPoint_) * regulator_ + (junctionValue_ + 1.0) / 2.0;
  if (t <= -switchPoint_) return std::max(0.0, (t + switchPoint_) * regulator_ + (1.0 - junctionValue_) / 2.0);
  return (std::tanh(t / regulator_) + 1.0) / 2.0;
}

double RDOConstraintsData::smoothedIndicator(double x, double l, double u) const {
  // Called under the shared lock. The bounds are clamped to ±kInfinity at construction.
  double result = 0.0;
  if (l > -kInfinity) result += smoothed((l - x) / std::max(std::fabs(l), 1.0));
  if (u < kInfinity) result += smoothed((x - u) / std::max(std::fabs(u), 1.0));
  return result;
}

Eigen::VectorXd RDOConstraintsData::smoothedChanceIndicators(const Eigen::VectorXd& values) const {
  Eigen::VectorXd result = values;
  // One lock over the whole loop makes all indicators use the same regulator.
  boost::shared_lock<qx::opt::SharedMutex> lock(lock_);
  for (const auto& c : chance_) {
    const double l = lower_[static_cast<size_t>(c.first)], u = upper_[static_cast<size_t>(c.first)];
    result[c.first] = smoothedIndicator(values[c.first], l, u);
  }
  return result;
}

Eigen::VectorXd RDOConstraintsData::chanceIndicators(const Eigen::VectorXd& values, const Eigen::VectorXd& raw,
                                                     bool exact) const {
  Eigen::VectorXd result = values;
  boost::shared_lock<qx::opt::SharedMutex> lock(lock_);
  for (size_t q = 0; q < chance_.size(); ++q) {
    const int i = chance_[q].first;
    const double l = lower_[static_cast<size_t>(i)], u = upper_[static_cast<size_t>(i)];
    const double r = raw[static_cast<Eigen::Index>(q)];
    if (exact) {
      // A value exactly on a bound does not count as a violation, the same rule as in
      // violationCounts.
      result[i] = (r < l || r > u) ? 1.0 : 0.0;
    } else {
      result[i] = smoothedIndicator(r, l, u);
    }
  }
  return result;
}

std::vector<int> RDOConstraintsData::violationCounts(const Eigen::MatrixXd& chanceRaw, int m) const {
  boost::shared_lock<qx::opt::SharedMutex> lock(lock_);
  std::vector<int> counts(chance_.size(), 0);
  for (size_t q = 0; q < chance_.size(); ++q) {
    const int i = chance_[q].first;
    const double l = lower_[static_cast<size_t>(i)], u = upper_[static_cast<size_t>(i)];
    for (int s = 0; s < m; ++s) {
      const double r = chanceRaw(static_cast<Eigen::Index>(q), s);
      if (r < l || r > u) ++counts[q];
    }
  }
  return counts;
}

void RDOConstraintsData::violationFrequencies(Eigen::VectorXd& v, const Eigen::MatrixXd& chanceRaw, int m) const {
  const std::vector<int> counts = violationCounts(chanceRaw, m);
  // Skips the entries ahead of the constraints: for 5 entries and 3 constraints the offset is 2.
  const Eigen::Index offset = v.size() - size();
  for (size_t q = 0; q < chance_.size(); ++q) {
    v[offset + chance_[q].first] = std::min(1.0, std::max(0.0, static_cast<double>(counts[q]) / m));
  }
}

// The frequencies are written first because p is read back from v. With m = 100, p = 0.1 gives
// √(0.09 / 100) = 0.03, while p = 0 gives the floor 0.01 instead of a zero error.
void RDOConstraintsData::violationFrequencyErrors(Eigen::VectorXd& v, const Eigen::MatrixXd& chanceRaw, int m) const {
  violationFrequencies(v, chanceRaw, m);
  const Eigen::Index offset = v.size() - size();
  for (const auto& c : chance_) {
    const double p = v[offset + c.first];
    v[offset + c.first] = std::max(std::sqrt(std::min(1.0, std::max(0.0, p * (1.0 - p))) / m), 1.0 / m);
  }
}

CheapConstraintsData::CheapConstraintsData(std::vector<double> lowerBounds, std::vector<double> upperBounds,
                                           double constraintsTolerance)
    : lower(std::move(lowerBounds)), upper(std::move(upperBounds)), tolerance(constraintsTolerance) {
  for (double& l : lower) l = std::max(l, -kInfinity);
  for (double& u : upper) u = std::min(u, kInfinity);
}

}  // namespace opt
}  // namespace qx

#pragma once
// The samples of the expensive observables drawn at one design of the robust-design
// archive, with running statistics, violation measures and the convex-hull test.
//
// A sample holds k = o + c values: the o expensive objective observables, then the c
// expensive constraints. Chance constraints are stored as smoothed violation indicators
// (see RDOConstraintsData), their raw values kept beside, so that the indicators can be
// recomputed when the regulator changes. With pairFlag the objectives come in pairs (value,
// dispersion) and the dispersion of a sample is the leave-one-out standard deviation of the
// value over all samples.
//
// Readers hold the entry's shared lock, addSample and refreshChanceConstraints the exclusive
// one; the constraints data is locked after the entry. Concurrent hull tests run on separate
// LP solvers taken from the entry's pool.

#include "opt/rdo/RDOConstraintsData.h"

#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <memory>
#include <mutex>
#include <vector>

class OsiClpSolverInterface;

namespace qx {
namespace opt {

class QXOptCoinMessageHandler;

class RDOSampleEntry {
 public:
  // An LP solver of the hull test with its own message handler.
  struct SolverSlot {
    std::shared_ptr<OsiClpSolverInterface> solver;
    std::shared_ptr<QXOptCoinMessageHandler> handler;
    bool free = true;
  };

  RDOSampleEntry(std::shared_ptr<RDOConstraintsData> constraints, int objectivesCount, bool pairFlag);
  ~RDOSampleEntry();
  RDOSampleEntry(const RDOSampleEntry&) = delete;
  RDOSampleEntry& operator=(const RDOSampleEntry&) = delete;

  int objectivesCount() const { return objectives_; }
  int observablesCount() const { return objectives_ + constraints_->size(); }
  const std::shared_ptr<RDOConstraintsData>& constraints() const { return constraints_; }
  int samplesCount() const;

  // Element-wise bounds of the stored samples (plus and minus the optimizer's infinity while
  // the entry is empty).
  Eigen::VectorXd minimum() const;
  Eigen::VectorXd maximum() const;

  void addSample(const Eigen::VectorXd& objectives, const Eigen::VectorXd& constraints);

  // With replaceChance, chance constraints give their violation frequencies (and the
  // standard errors of those) instead of the statistics of their smoothed indicators.
  Eigen::VectorXd means(bool replaceChance) const;
  Eigen::VectorXd standardErrors(bool replaceChance) const;
  // Relative violations of the constraint means minus the tolerance (c values).
  Eigen::VectorXd constraintViolations(bool replaceChance) const;
  // Jackknife standard errors of constraintViolations.
  Eigen::VectorXd constraintViolationErrors(bool replaceChance) const;
  // The largest of constraintViolations; 0 without constraints.
  double maximalViolation(bool replaceChance) const;
  // The jackknife error of the largest violation, the cheap constraints' violation (when
  // their values are given) taken into account.
  double maximalViolationError(const Eigen::VectorXd* cheapValues, const Eigen::VectorXd* cheapLower,
                               const Eigen::VectorXd* cheapUpper, bool replaceChance) const;

  // Whether y (k values) is a convex combination of the samples; false on any solver failure.
  bool isInsideHull(const Eigen::VectorXd& y) const;
  // Recomputes the smoothed chance indicators for the constraints data's current regulator;
  // false when there is nothing to recompute.
  bool refreshChanceConstraints();

  // Calls f(samples, m) with the k x m sample matrix under the shared lock.
  template <class F>
  void readSamples(F&& f) const {
    boost::shared_lock<qx::opt::SharedMutex> lock(lock_);
    f(samples_.leftCols(m_), m_);
  }

  // Calls f(values, m) with the raw sampled values of the chance constraints (one row per
  // chance constraint in the constraints data's order, m columns) under the shared lock.
  template <class F>
  void readChanceValues(F&& f) const {
    boost::shared_lock<qx::opt::SharedMutex> lock(lock_);
    f(chanceRaw_.leftCols(chanceRaw_.rows() ? m_ : 0), m_);
  }

  // The number of hull-test solvers and how many of them are free (for tests and diagnostics).
  std::pair<int, int> solverPoolState() const;

 private:
  void fold(const Eigen::VectorXd& x, int s);
  void resetStatistics();
  void emptyPool() const;
  double maximalRelativeViolation(const Eigen::VectorXd& constraintMeans) const;
  // Leave-one-out constraint means of sample i (chance entries as indicators).
  Eigen::VectorXd leaveOneOut(const Eigen::VectorXd& mu, int i, bool exact) const;

  std::shared_ptr<RDOConstraintsData> constraints_;
  int objectives_;
  bool pairFlag_;
  Eigen::MatrixXd samples_;
  Eigen::MatrixXd chanceRaw_;
  int m_ = 0;
  Eigen::VectorXd minimum_;
  Eigen::VectorXd maximum_;
  Eigen::VectorXd mean_;
  Eigen::VectorXd meanSquare_;
  mutable qx::opt::SharedMutex lock_;
  mutable std::vector<SolverSlot> pool_;
  mutable std::mutex poolLock_;
};

}  // namespace opt
}  // namespace qx

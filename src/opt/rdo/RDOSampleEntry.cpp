/*
 * Stores the random realizations of one design point and derives from them means, standard errors,
 * constraint violations and a convex hull test. A sample is a column with the objectives first and
 * the constraints after them; chance constraints are stored as smoothed indicators, with their raw
 * values in chanceRaw_. addSample updates the running statistics, and refreshChanceConstraints
 * rebuilds them after the regulator has changed. lock_ guards samples and statistics, while
 * poolLock_ guards the solver slots, which are emptied whenever the sample matrix changes.
 */
#include "opt/rdo/RDOSampleEntry.h"

#include "opt/lp/ClpGuard.h"
#include "opt/lp/QXOptCoinMessageHandler.h"

#include <boost/thread/locks.hpp>
#include <coin/CoinPackedVector.hpp>
#include <coin/OsiClpSolverInterface.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qx {
namespace opt {
namespace {

const double kInfinity = 3.4028234663852886e38;

}  // namespace

RDOSampleEntry::RDOSampleEntry(std::shared_ptr<RDOConstraintsData> constraints, int objectivesCount, bool pairFlag)
    : constraints_(std::move(constraints)), objectives_(objectivesCount), pairFlag_(pairFlag) {
  const int k = observablesCount();
  samples_ = Eigen::MatrixXd::Zero(k, 10);
  const auto d = static_cast<Eigen::Index>(constraints_->chance().size());
  chanceRaw_ = Eigen::MatrixXd::Zero(d, d ? 10 : 0);
  resetStatistics();
  pool_.resize(4);
}

RDOSampleEntry::~RDOSampleEntry() = default;

// The extremes start at the opposite infinities, so the first folded sample replaces both. Until
// then minimum and maximum return these values.
void RDOSampleEntry::resetStatistics() {
  const int k = observablesCount();
  minimum_ = Eigen::VectorXd::Constant(k, kInfinity);
  maximum_ = Eigen::VectorXd::Constant(k, -kInfinity);
  mean_ = Eigen::VectorXd::Zero(k);
  meanSquare_ = Eigen::VectorXd::Zero(k);
}

int RDOSampleEntry::samplesCount() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(lock_);
  return m_;
}

Eigen::VectorXd RDOSampleEntry::minimum() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(lock_);
  return minimum_;
}

Eigen::VectorXd RDOSampleEntry::maximum() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(lock_);
  return maximum_;
}

// s is the number of samples folded so far, not counting x: a mean of 2 over 3 samples and x = 6
// give (3 * 2 + 6) / 4 = 3. Callers hold the exclusive lock.
void RDOSampleEntry::fold(const Eigen::VectorXd& x, int s) {
  minimum_ = minimum_.cwiseMin(x);
  maximum_ = maximum_.cwiseMax(x);
  mean_ = (s * mean_ + x) / (s + 1.0);
  meanSquare_ = (s * meanSquare_ + x.cwiseAbs2()) / (s + 1.0);
}

// Drops the solvers but keeps the number of slots. Callers hold lock_ exclusively, and
// isInsideHull holds it shared throughout its solve, so no solver is in use here.
void RDOSampleEntry::emptyPool() const {
  std::lock_guard<std::mutex> guard(poolLock_);
  for (auto& slot : pool_) slot = SolverSlot();
}

void RDOSampleEntry::addSample(const Eigen::VectorXd& objectives, const Eigen::VectorXd& constraints) {
  boost::unique_lock<qx::opt::SharedMutex> lock(lock_);
  const int o = objectives_;
  // Storage grows by ten columns, keeping its contents; both matrices must keep the same number of
  // columns, since m_ indexes them alike.
  if (m_ == samples_.cols()) {
    samples_.conservativeResize(Eigen::NoChange, m_ + 10);
    if (chanceRaw_.rows()) chanceRaw_.conservativeResize(Eigen::NoChange, m_ + 10);
  }
  samples_.col(m_).head(o) = objectives.head(o);
  if (pairFlag_ && o > 1) {
    // Row j holds, for each sample, the standard deviation of row j - 1 with that sample left out.
    // For 1, 2, 3 the entries are 0.5, 1, 0.5. A new sample changes the whole row, and whatever
    // the caller passed for these objectives is overwritten. For the first sample the division 0 /
    // 0 yields NaN, which ends as 0.
    for (int j = 1; j < o; j += 2) {
      const auto values = samples_.row(j - 1).head(m_ + 1);
      const double S = values.mean(), Q = values.squaredNorm() / (m_ + 1);
      for (int s = 0; s <= m_; ++s) {
        const double h = values[s];
        const double d = std::sqrt(std::max(0.0, (Q + (Q - h * h) / m_) - std::pow(S + (S - h) / m_, 2)));
        samples_(j, s) = std::isnan(d) ? 0.0 : d;
      }
    }
  }
  const auto& chance = constraints_->chance();
  if (constraints_->size()) {
    samples_.col(m_).tail(constraints_->size()) = constraints_->smoothedChanceIndicators(constraints);
    for (size_t q = 0; q < chance.size(); ++q) {
      // The raw value is kept so that violations can be counted exactly and the smoothed indicator
      // recomputed for another regulator.
      chanceRaw_(static_cast<Eigen::Index>(q), m_) = constraints[chance[q].first];
    }
  }
  fold(samples_.col(m_), m_);
  ++m_;
  // The fold above added just the newest entry, but earlier entries of the paired rows changed
  // too, so their statistics are taken again from the full row.
  if (pairFlag_) {
    for (int j = 1; j < o; j += 2) {
      const auto values = samples_.row(j).head(m_);
      minimum_[j] = values.minCoeff();
      maximum_[j] = values.maxCoeff();
      mean_[j] = values.sum() / m_;
      meanSquare_[j] = values.squaredNorm() / m_;
    }
  }
  emptyPool();
}

Eigen::VectorXd RDOSampleEntry::means(bool replaceChance) const {
  boost::shared_lock<qx::opt::SharedMutex> lock(lock_);
  Eigen::VectorXd result = mean_;
  if (replaceChance) constraints_->violationFrequencies(result, chanceRaw_, m_);
  return result;
}

Eigen::VectorXd RDOSampleEntry::standardErrors(bool replaceChance) const {
  boost::shared_lock<qx::opt::SharedMutex> lock(lock_);
  Eigen::VectorXd result(mean_.size());
  for (Eigen::Index i = 0; i < mean_.size(); ++i) {
    result[i] = std::sqrt(std::max(0.0, meanSquare_[i] - mean_[i] * mean_[i])) / std::sqrt(static_cast<double>(m_));
  }
  if (pairFlag_) {
    // These entries are leave-one-out values, whose spread must be scaled up by √(m - 1) to give
    // the jackknife error; the factor also cancels the division by √m above. For 0.5, 1, 0.5 the
    // spread 0.2357 becomes 0.3333.
    for (int j = 1; j < objectives_; j += 2) result[j] *= std::sqrt((m_ - 1.0) * m_);
  }
  if (replaceChance) constraints_->violationFrequencyErrors(result, chanceRaw_, m_);
  return result;
}

double RDOSampleEntry::maximalRelativeViolation(const Eigen::VectorXd& constraintMeans) const {
  // Stays at minus infinity without constraints, so the callers handle that case first.
  double worst = -std::numeric_limits<double>::infinity();
  for (int i = 0; i < constraints_->size(); ++i) {
    const auto bounds = constraints_->violationBounds(i);
    worst = std::max(worst, RDOConstraintsData::violation(constraintMeans[i], bounds.first, bounds.second));
  }
  return worst;
}

Eigen::VectorXd RDOSampleEntry::constraintViolations(bool replaceChance) const {
  const int c = constraints_->size();
  const Eigen::VectorXd mu = means(replaceChance).tail(c);
  Eigen::VectorXd result(c);
  for (int i = 0; i < c; ++i) {
    const auto bounds = constraints_->violationBounds(i);
    // Subtracting the tolerance makes values up to 0 mean satisfied. A chance constraint with
    // frequency 0.02 and threshold 0.05 gives -0.03 less the tolerance.
    result[i] = RDOConstraintsData::violation(mu[i], bounds.first, bounds.second) - constraints_->tolerance();
  }
  return result;
}

double RDOSampleEntry::maximalViolation(bool replaceChance) const {
  if (constraints_->size() == 0) return 0.0;
  return maximalRelativeViolation(means(replaceChance).tail(constraints_->size())) - constraints_->tolerance();
}

// Gives the constraint means without sample i and needs at least two samples. The exact flag must
// match how mu was formed: with one violation in 5 samples, mu is 0.2, and leaving that sample out
// gives 0.2 + (0.2 - 1) / 4 = 0. Smoothed indicators are recomputed with the present regulator, so
// they fit the stored means once refreshChanceConstraints has run.
Eigen::VectorXd RDOSampleEntry::leaveOneOut(const Eigen::VectorXd& mu, int i, bool exact) const {
  const int c = constraints_->size();
  Eigen::VectorXd s = samples_.col(i).tail(c);
  if (chanceRaw_.rows()) s = constraints_->chanceIndicators(s, chanceRaw_.col(i), exact);
  return mu + (mu - s) / (m_ - 1.0);
}

Eigen::VectorXd RDOSampleEntry::constraintViolationErrors(bool replaceChance) const {
  const int c = constraints_->size();
  if (c == 0) return Eigen::VectorXd();
  const Eigen::VectorXd mu = means(replaceChance).tail(c);
  boost::shared_lock<qx::opt::SharedMutex> lock(lock_);
  if (m_ <= 1) return Eigen::VectorXd::Zero(c);
  Eigen::VectorXd A = Eigen::VectorXd::Zero(c), B = Eigen::VectorXd::Zero(c);
  for (int i = 0; i < m_; ++i) {
    const Eigen::VectorXd nu = leaveOneOut(mu, i, replaceChance);
    for (int j = 0; j < c; ++j) {
      const auto bounds = constraints_->violationBounds(j);
      const double v = RDOConstraintsData::violation(nu[j], bounds.first, bounds.second) - constraints_->tolerance();
      // A and B are the running mean and mean square of the leave-one-out violations; their spread
      // times √(m - 1) is the jackknife error.
      A[j] = (i * A[j] + v) / (i + 1.0);
      B[j] = (i * B[j] + v * v) / (i + 1.0);
    }
  }
  Eigen::VectorXd result(c);
  for (int j = 0; j < c; ++j) result[j] = std::sqrt(std::max(0.0, B[j] - A[j] * A[j])) * std::sqrt(m_ - 1.0);
  return result;
}

double RDOSampleEntry::maximalViolationError(const Eigen::VectorXd* cheapValues, const Eigen::VectorXd* cheapLower,
                                             const Eigen::VectorXd* cheapUpper, bool replaceChance) const {
  const int c = constraints_->size();
  if (c == 0) return 0.0;
  const Eigen::VectorXd mu = means(replaceChance).tail(c);
  // Cheap constraints do not vary between samples, so their worst violation is a constant floor
  // for J. Where it dominates for every sample, the error is 0. Without cheap values it stays at
  // minus infinity and has no effect.
  double cheap = -std::numeric_limits<double>::infinity();
  if (cheapValues && cheapLower && cheapUpper) {
    for (Eigen::Index i = 0; i < cheapValues->size(); ++i) {
      cheap = std::max(cheap, RDOConstraintsData::violation((*cheapValues)[i], (*cheapLower)[i], (*cheapUpper)[i]));
    }
    cheap -= constraints_->tolerance();
  }
  boost::shared_lock<qx::opt::SharedMutex> lock(lock_);
  if (m_ <= 1) return 0.0;
  double A = 0, B = 0;
  for (int i = 0; i < m_; ++i) {
    const double J =
        std::max(maximalRelativeViolation(leaveOneOut(mu, i, replaceChance)) - constraints_->tolerance(), cheap);
    A = (i * A + J) / (i + 1.0);
    B = (i * B + J * J) / (i + 1.0);
  }
  return std::sqrt(std::max(0.0, B - A * A) * (m_ - 1.0));
}

bool RDOSampleEntry::isInsideHull(const Eigen::VectorXd& y) const {
  boost::shared_lock<qx::opt::SharedMutex> lock(lock_);
  size_t index = 0;
  std::shared_ptr<OsiClpSolverInterface> solver;
  {
    std::lock_guard<std::mutex> guard(poolLock_);
    while (index < pool_.size() && !pool_[index].free) ++index;
    // All slots are busy, so the pool grows instead of making the caller wait.
    if (index == pool_.size()) pool_.emplace_back();
    SolverSlot& slot = pool_[index];
    slot.free = false;
    if (!slot.solver) {
      slot.solver = std::make_shared<OsiClpSolverInterface>();
      slot.handler = std::make_shared<QXOptCoinMessageHandler>(LoggerPtr(), LoggerDataPtr(), 0);
      // The solver keeps just the raw pointer, so the slot must own the handler for as long as the
      // solver is used.
      slot.solver->passInMessageHandler(slot.handler.get());
      // The hull programs are small; the presolver's implied-free pass leaks what it
      // allocates on some of them (seen with solvers reused across sample entries' tests).
      slot.solver->setHintParam(OsiDoPresolveInInitial, false, OsiHintDo);
    }
    solver = slot.solver;
  }
  // The slot is given back on every way out, a failed solve included.
  struct Release {
    const RDOSampleEntry& entry;
    size_t index;
    ~Release() {
      std::lock_guard<std::mutex> guard(entry.poolLock_);
      // Looked up again by index, because the pool may have grown during the solve.
      entry.pool_[index].free = true;
    }
  } release{*this, index};
  try {
    const int k = static_cast<int>(samples_.rows());
    if (y.size() != k || m_ == 0) return false;
    // The columns are nonnegative weights, one per sample, with zero cost. The k rows form the
    // weighted sum of the samples, and the last row makes the weights add up to 1. A solver that
    // already has m_ columns is reused as it is.
    if (solver->getNumCols() != m_) {
      const double inf = solver->getInfinity();
      for (int j = 0; j < m_; ++j) solver->addCol(0, nullptr, nullptr, 0.0, inf, 0.0);
      for (int i = 0; i < k; ++i) {
        CoinPackedVector row;
        for (int j = 0; j < m_; ++j) row.insert(j, samples_(i, j));
        solver->addRow(row, -inf, inf);
      }
      CoinPackedVector ones;
      for (int j = 0; j < m_; ++j) ones.insert(j, 1.0);
      solver->addRow(ones, 1.0, 1.0);
    }
    // The point enters through the row bounds alone, so the same matrix serves later queries. y
    // lies in the hull exactly when some weights reproduce it, that is, when the program is
    // feasible.
    for (int i = 0; i < k; ++i) solver->setRowBounds(i, y[i], y[i]);
    guardedInitialSolve(*solver);
    return solver->isProvenOptimal();
  } catch (...) {
    return false;
  }
}

bool RDOSampleEntry::refreshChanceConstraints() {
  if (constraints_->chance().empty()) return false;
  boost::unique_lock<qx::opt::SharedMutex> lock(lock_);
  if (m_ == 0) return false;
  resetStatistics();
  const int c = constraints_->size();
  for (int s = 0; s < m_; ++s) {
    const Eigen::VectorXd values = samples_.col(s).tail(c);
    // The chance rows are recomputed from the raw values with the present regulator; other
    // constraints pass through unchanged. Paired objective rows already hold their final entries,
    // so folding them again is enough.
    samples_.col(s).tail(c) = constraints_->chanceIndicators(values, chanceRaw_.col(s), false);
    fold(samples_.col(s), s);
  }
  // The number of columns has not changed, so isInsideHull could not tell that a pooled solver
  // still holds the old indicators.
  emptyPool();
  return true;
}

// Returns the number of slots and how many of them are free. poolLock_ is enough, since no sample
// data is read.
std::pair<int, int> RDOSampleEntry::solverPoolState() const {
  std::lock_guard<std::mutex> guard(poolLock_);
  int free = 0;
  for (const auto& slot : pool_) free += slot.free ? 1 : 0;
  return {static_cast<int>(pool_.size()), free};
}

}  // namespace opt
}  // namespace qx

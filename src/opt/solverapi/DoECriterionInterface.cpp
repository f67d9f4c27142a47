/*
 * Keeps the designs whose evaluation gave no usable response, groups them into balls and turns
 * those balls into two scores for a candidate x. A new point goes into undefinedPoints_; once that
 * archive has grown to two or more, reclusterLocked rebuilds undefinedClusters_ and
 * maxClusterRadius_ from the stored points. clusterPenalty and clusterAttenuation read both under
 * the shared lock. Derived criteria supply the score itself and may override meanDistance, which
 * sets the width of the attenuation step.
 */
#include "opt/solverapi/DoECriterionInterface.h"

#include "opt/common/Clustering.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace qx::opt {

namespace {

constexpr int32_t kUndefinedCapacity = 100000;
constexpr int32_t kUndefinedChunk = 1000;
// Serves twice: as the smallest distance ClusterVisitor divides by, which keeps ρ finite at a
// centre, and as the smallest factor a cluster gives in clusterAttenuation.
constexpr double kTinyDistance = 2.220446049250313e-12;
constexpr double kFloatRange = 3.4028234663852886e38;

using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using ExclusiveLock = boost::unique_lock<qx::opt::SharedMutex>;

// Copies the designs into the target without their values while it has room.
class CopyVisitor : public DesignArchiveVisitorInterface {
 public:
  explicit CopyVisitor(std::shared_ptr<LightDesignArchive> target) : target_(std::move(target)) {}
  using DesignArchiveVisitorInterface::visit;
  void visit(const DesignArchiveEntry& entry) override {
    // Only x is taken over, so the NaN responses an undefined point may carry do not reach the
    // clustering.
    DesignArchiveEntry copy(entry.x);
    target_->insertIfNotFull(copy);
  }

 private:
  std::shared_ptr<LightDesignArchive> target_;
};

// The mean x of the visited designs of dimension n.
class CenterVisitor : public DesignArchiveVisitorInterface {
 public:
  explicit CenterVisitor(Eigen::Index n) : mean_(Eigen::VectorXd::Zero(n)) {}
  using DesignArchiveVisitorInterface::visit;
  void visit(const DesignArchiveEntry& entry) override {
    if (entry.x.size() != mean_.size()) return;
    // A running mean needs no stored sum: after (0, 0), the point (1, 0) gives (1·(0, 0) + (1, 0))
    // / 2 = (0.5, 0).
    mean_ = (count_ * mean_ + entry.x) / (count_ + 1);
    count_ += 1;
  }
  const Eigen::VectorXd& mean() const { return mean_; }

 private:
  Eigen::VectorXd mean_;
  double count_ = 0;
};

// The mean of (ρ·e^(−1/ρ))² over the visited clusters, ρ = radius / distance from x.
class ClusterVisitor : public DesignArchiveVisitorInterface {
 public:
  explicit ClusterVisitor(const Eigen::VectorXd& x) : x_(x) {}
  using DesignArchiveVisitorInterface::visit;
  void visit(const DesignArchiveEntry& entry) override {
    if (entry.x.size() != x_.size() || entry.f.size() != 1) return;
    const double rho = entry.f[0] / std::max((x_ - entry.x).norm(), kTinyDistance);
    // Radius 0.5 at distance 2 gives ρ = 0.25 and 0.25·e^−4 ≈ 0.0046, squared about 2.1e-5. A zero
    // radius gives a term of 0, yet that cluster still counts in the mean.
    const double term = rho * std::exp(-1.0 / rho);
    mean_ = (count_ * mean_ + term * term) / (count_ + 1);
    count_ += 1;
  }
  double mean() const { return mean_; }

 private:
  // Held by reference, so the visitor must not outlive the vector it was built with.
  const Eigen::VectorXd& x_;
  double mean_ = 0;
  double count_ = 0;
};

}  // namespace

DoECriterionInterface::DoECriterionInterface(std::shared_ptr<LightDesignArchive> undefinedPoints, bool clusterUndefined)
    : clusterUndefined_(clusterUndefined ? 1 : 0), undefinedPoints_(std::move(undefinedPoints)) {}

DoECriterionInterface::~DoECriterionInterface() = default;

void DoECriterionInterface::updateMetric(const Eigen::VectorXd& /*lower*/, const Eigen::VectorXd& /*upper*/,
                                         double /*tolerance*/) {}

double DoECriterionInterface::minimalDistance() const { return -1.0; }

double DoECriterionInterface::meanDistance() const { return -1.0; }

void DoECriterionInterface::addUndefinedPoint(const DesignArchiveEntry& entry) {
  const int32_t n = int32_t(entry.x.size());
  std::shared_ptr<LightDesignArchive> points;
  {
    boost::upgrade_lock<qx::opt::SharedMutex> upgradable(lock_);
    // Only one thread at a time can hold upgrade ownership, so what this test finds still holds
    // once the lock is raised.
    if (!undefinedPoints_ || (clusterUndefined_ && !undefinedClusters_)) {
      boost::upgrade_to_unique_lock<qx::opt::SharedMutex> exclusive(upgradable);
      // Tested apart from the clusters because the constructor may have been given this archive.
      // The first entry's dimension fixes that of an archive created here.
      if (!undefinedPoints_)
        undefinedPoints_ = std::make_shared<LightDesignArchive>(n, true, kUndefinedCapacity, kUndefinedChunk);
      if (clusterUndefined_ && !undefinedClusters_)
        undefinedClusters_ = std::make_shared<LightDesignArchive>(n, kUndefinedCapacity, kUndefinedChunk);
    }
    // With its own pointer the insert below runs outside the criterion's lock, and evaluations can
    // go on reading the current clusters.
    points = undefinedPoints_;
  }
  // The archive's insert also answers true for a design it already holds: only a grown
  // archive reclusters.
  const int32_t before = points->size();
  if (before >= points->capacity()) return;
  DesignArchiveEntry copy = entry;
  if (!points->insert(copy) || points->size() <= before) return;
  // A lone point gets no ball: the cluster archive exists but stays empty, and both scores stay
  // neutral.
  if (!clusterUndefined_ || points->size() <= 1) return;
  // Other writers may have inserted meanwhile. The rebuild starts from the stored points, not from
  // this one, so the last writer to arrive covers them all.
  ExclusiveLock exclusive(lock_);
  reclusterLocked();
}

// The caller holds lock_ exclusively and both archives exist. undefinedClusters_ is first a
// scratch copy of the points, then, once cleared, the store of the resulting balls.
void DoECriterionInterface::reclusterLocked() {
  undefinedClusters_->clear();
  undefinedPoints_->accept(std::make_shared<CopyVisitor>(undefinedClusters_));
  // Must be taken while the archive still holds the copied points, before it is cleared for the
  // balls.
  const double b = undefinedClusters_->meanDistance();
  Clustering::InfoPtr info;
  std::vector<std::shared_ptr<LightDesignArchive>> members;
  Clustering::clusterArchive(info, undefinedClusters_, &members, -1.0, 1.5 * b);
  undefinedClusters_->clear();
  maxClusterRadius_ = 0.0;
  // No info or a negative count means no clusters, and the loop cannot index past members.
  const size_t count = info ? std::min(size_t(std::max(info->count, 0)), members.size()) : 0;
  for (size_t i = 0; i < count; ++i) {
    CenterVisitor center(undefinedClusters_->dimension());
    members[i]->accept(&center);
    const double radius = i < info->radii.size() ? info->radii[i] : 0.0;
    DesignArchiveEntry cluster(center.mean(), Eigen::VectorXd::Constant(1, radius), Eigen::VectorXd());
    undefinedClusters_->insertIfNotFull(cluster);
    maxClusterRadius_ = std::max(maxClusterRadius_, radius);
  }
}

int32_t DoECriterionInterface::undefinedPointsCount() const {
  SharedLock shared(lock_);
  return undefinedPoints_ ? undefinedPoints_->size() : 0;
}

bool DoECriterionInterface::isTrustable(double value) const {
  return std::isfinite(value) && -kFloatRange <= value && value <= kFloatRange;
}

bool DoECriterionInterface::isEmpty() const { return false; }

double DoECriterionInterface::clusterPenalty(const Eigen::VectorXd& x) const {
  SharedLock shared(lock_);
  // When no cluster has a positive radius the answer is the neutral one too.
  if (!clusterUndefined_ || !undefinedClusters_ || undefinedClusters_->size() == 0 || !(maxClusterRadius_ > 0))
    return 0.0;
  ClusterVisitor visitor(x);
  undefinedClusters_->accept(&visitor);
  return visitor.mean();
}

double DoECriterionInterface::clusterAttenuation(const Eigen::VectorXd& x) const {
  SharedLock shared(lock_);
  if (!clusterUndefined_ || !undefinedClusters_ || undefinedClusters_->size() == 0 || !(maxClusterRadius_ > 0))
    return 1.0;
  // An override of meanDistance runs under the shared lock here, so it must not call
  // addUndefinedPoint, which may need the lock exclusively. The floor of 2^-23 replaces the
  // default −1 and keeps the division by m valid.
  const double m = std::max(meanDistance(), 1.1920928955078125e-7);
  const double reach = std::max(maxClusterRadius_, m);
  std::vector<DesignArchiveEntry> near;
  undefinedClusters_->neighbors(x, &near, 0.0, 2 * reach);
  double product = 1.0;
  for (const DesignArchiveEntry& cluster : near) {
    const double r = cluster.f.size() == 1 ? cluster.f[0] : 0.0;
    // With m = 0.25 and r = 0.5 the step is about 0.0025 at the centre, 0.12 at the rim and 0.5 at
    // distance 0.75.
    const double step = (std::tanh(((x - cluster.x).norm() - std::max(m, r)) / m - 1) + 1) / 2;
    product *= std::max(kTinyDistance, step);
  }
  return product;
}

std::shared_ptr<LightDesignArchive> DoECriterionInterface::undefinedPoints() const {
  SharedLock shared(lock_);
  return undefinedPoints_;
}

std::shared_ptr<LightDesignArchive> DoECriterionInterface::undefinedClusters() const {
  // The lock covers only the copy of the pointer: the caller gets the live archive, which a later
  // reclustering changes in place.
  SharedLock shared(lock_);
  return undefinedClusters_;
}

double DoECriterionInterface::maxClusterRadius() const {
  SharedLock shared(lock_);
  return maxClusterRadius_;
}

}  // namespace qx::opt

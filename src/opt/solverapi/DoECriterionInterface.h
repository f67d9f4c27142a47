#pragma once
// The design-of-experiments criteria of the optimizer: a criterion scores candidate designs
// (larger is better) so that the surrogate-based optimizer and the PolyDoE driver can choose
// where the next expensive evaluation goes. Besides the score, the base keeps the designs at
// which an evaluation gave no usable response (the undefined points); with clustering on it
// groups them into balls that repel candidates, through clusterPenalty (a penalty that grows
// as x approaches a cluster) and clusterAttenuation (a factor in (0, 1] that shrinks there).
//
// Concurrency: criteria are evaluated from several threads at once. The undefined-point
// members are guarded by the criterion's upgradable lock, always taken before the archives'
// own locks: evaluations read them shared, addUndefinedPoint creates the archives by
// upgrading and reclusters exclusively, so a reader sees either the old or the new clusters.

#include "opt/common/LightDesignArchive.h"

#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <cstdint>
#include <memory>

namespace qx::opt {

class DoECriterionInterface {
 public:
  // undefinedPoints may be empty (created at the first undefined point) or shared with
  // other users; clusterUndefined turns the clustering of the undefined points on.
  DoECriterionInterface(std::shared_ptr<LightDesignArchive> undefinedPoints, bool clusterUndefined);
  DoECriterionInterface(const DoECriterionInterface&) = delete;
  DoECriterionInterface& operator=(const DoECriterionInterface&) = delete;
  virtual ~DoECriterionInterface();

  // The score of x whose response responseIndex is predicted as value with the given error.
  virtual double evaluate(const Eigen::VectorXd& x, double value, double error, int32_t responseIndex) = 0;
  // The current constraint bounds and tolerance; ignored by default.
  virtual void updateMetric(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper, double tolerance);
  // The number of data points the criterion scores against.
  virtual int32_t dataSize() const = 0;
  // Nearest-neighbour distance statistics of the data; −1 when the criterion keeps none.
  virtual double minimalDistance() const;
  virtual double meanDistance() const;
  // Stores a design whose responses came back undefined (its values may be NaN); a design
  // already stored within the archive's tolerance, or one past the archive's capacity, is
  // dropped. With clustering on, every new point from the second one on reclusters.
  virtual void addUndefinedPoint(const DesignArchiveEntry& entry);
  // 0 until the first undefined point, even when an empty shared archive was given.
  virtual int32_t undefinedPointsCount() const;
  // Whether a criterion value can be relied on: finite and within the single-precision range.
  virtual bool isTrustable(double value) const;
  // Whether the criterion has nothing to score against yet: the surrogate-based run then
  // takes the centre of its search box as the cycle's only candidate. False by default.
  virtual bool isEmpty() const;

  // The mean over clusters of (ρ·e^(−1/ρ))², ρ = radius / distance from x to the centre; 0
  // without clusters.
  double clusterPenalty(const Eigen::VectorXd& x) const;
  // The product over clusters within 2R of x of a tanh step that falls towards 0 inside the
  // cluster; 1 without clusters.
  double clusterAttenuation(const Eigen::VectorXd& x) const;

  bool clusterUndefined() const { return clusterUndefined_ != 0; }
  // The archive of undefined points; empty before the first one unless one was given.
  std::shared_ptr<LightDesignArchive> undefinedPoints() const;
  // The cluster archive (x = centre, f = (radius)); empty before the first clustering.
  std::shared_ptr<LightDesignArchive> undefinedClusters() const;
  double maxClusterRadius() const;

 private:
  void reclusterLocked();

  int32_t clusterUndefined_;
  std::shared_ptr<LightDesignArchive> undefinedPoints_;    // guarded by lock_
  std::shared_ptr<LightDesignArchive> undefinedClusters_;  // guarded by lock_
  double maxClusterRadius_ = 0.0;                          // guarded by lock_
  mutable qx::opt::SharedMutex lock_;
};

}  // namespace qx::opt

#pragma once
// Space-filling criteria of designs, all of them smaller-is-better: phi-p, potential
// energy and the minimax inter-point distance, on a cache of the pairwise Euclidean
// distances kept in single precision. After one coordinate of two points has been
// exchanged, the cache recomputes only the distances of those points and the criteria can
// be updated from the pairs that involve them; the last update can be undone.

#include "toolbox/parallel/ThreadJobs.h"

#include <cstdint>
#include <vector>

#include "anvil/doe/framework/Technique.h"

namespace qv {
namespace k4core {
namespace qxdoe {

// The block length of cache-friendly loops (the worker pool's).
using qv::toolbox::parallel::selectBlockSize;

// The pairwise distances of one design. The design must outlive the cache and change only
// in step with updatePoints.
class DistanceCache {
 public:
  // The strict lower triangle of the distances is stored when it fits the memory limit in
  // bytes; otherwise every distance is computed when needed.
  explicit DistanceCache(const PointTable& design, uint64_t memoryLimit = uint64_t(1) << 30);
  DistanceCache(PointTable&&, uint64_t = 0) = delete;  // the cache refers to the design

  bool stored() const { return !distances_.empty(); }
  float distance(uint32_t i, uint32_t j) const;

  // Recomputes the stored distances of the changed points, recording the old ones.
  void updatePoints(const std::vector<uint32_t>& changed);
  // Writes back the distances recorded by the last updatePoints.
  void undoLastUpdate();

  // The points of every pair whose distance is within factor * 2^-23 (relative, at least
  // absolute) of the smallest distance, both indices per pair, sorted; a stored matrix
  // returns the list unsorted as soon as it holds more than `limit` indices, otherwise at
  // most `limit` indices are collected.
  std::vector<uint32_t> closestPairs(uint64_t limit, double factor) const;

  // (sum over pairs of max(d, 2^-52)^-p)^(1/p); 0 for fewer than two points.
  float phiP(unsigned p) const;
  // The sum over pairs of max(d, 2^-52)^-2; 0 for fewer than two points.
  float potentialEnergy() const;
  // The p-norm of the reciprocal distances of the pairs that involve the changed points
  // (a pair of two changed points counts twice).
  float partialPhiP(unsigned p, const std::vector<uint32_t>& changed) const;
  // The 2-norm of the same reciprocals; its square is their sum of squared reciprocals.
  float partialPotential(const std::vector<uint32_t>& changed) const;
  // The largest over points i >= 1 of the distance to the nearest point before i.
  float minimaxInterpoint() const;

 private:
  struct UndoEntry {
    float old;
    uint32_t other;
    uint32_t changed;
  };
  float computeDistance(uint32_t i, uint32_t j) const;
  // Folds the per-row reciprocal norms over blocks of rows; p = 0 stands for the
  // hypotenuse of potential energy (no row skipped).
  double blockedNorm(double p, bool skipAbnormal) const;

  const PointTable& design_;
  uint32_t pointCount_;
  std::vector<float> distances_;
  std::vector<UndoEntry> undoLog_;
};

// The running p-norm of a and x: x when a is 0, otherwise m (1 + (s/m)^p)^(1/p) with m
// the larger and s the smaller of the two.
double runningNorm(double a, double x, double p);

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv

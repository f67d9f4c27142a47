#pragma once
// The finite grid of a discrete adaptive design: the Cartesian product of the level lists
// of the free variables. Every node has one 64-bit index (mixed radix, factor 0 least
// significant); the grid converts between indices, level numbers and coordinates, keeps
// the occupied nodes, draws free nodes at random and lists the free neighbours of a node.
// Coordinates compare exactly: a point is on the grid only when every coordinate equals
// one of its factor's levels.
//
// No operation locks. selectRandomPoint advances the grid's generator although it is
// const, so a grid serves one thread at a time; the read-only operations may run at once
// while nobody occupies nodes or draws.

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "anvil/doe/random/RandomDraws.h"
#include "linalg/Matrix.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace adaptive {

class GridState {
 public:
  // Sorts every factor's levels ascending in place (the vectors share storage with the
  // caller's). Raises GeneralAlgorithmError "Empty factors are not allowed" for a factor
  // without levels and WrongArgumentException "Grid is too big" when the node count does
  // not fit in 64 bits.
  GridState(const std::vector<linalg::Vector>& factors, unsigned int seed);

  // Writes coordinate i of the node to point[i * stride].
  void _indexToPoint(uint64_t index, double* point, int64_t stride) const;
  uint64_t _levelsToIndex(const std::vector<int>& levels) const;
  // The index of the node at the point; with onGrid, an off-grid point is reported there
  // (and 0 returned) instead of by WrongArgumentException "Point is not on the grid".
  uint64_t _pointToIndex(const linalg::Vector& point, std::vector<int>* levels, bool* onGrid) const;

  void occupy(uint64_t index) { occupied_.insert(index); }
  // 2 for an index past the grid (point untouched); otherwise writes the node's point
  // (a new vector of k entries when its size is not k) and returns 1 for a free node, 0
  // for an occupied one.
  int getNode(uint64_t index, linalg::Vector& point) const;
  // The free nodes that differ from the point in one factor by at most distance levels,
  // one per row: for each factor, the steps +1, -1, +2, -2, ...
  linalg::Matrix getFreeNeighbors(const linalg::Vector& point, int distance) const;
  // A free node drawn at random (the first free one on a grid at least 95 % full); its
  // coordinates go to point (stride 1) when given. Does not occupy it.
  uint64_t selectRandomPoint(double* point) const;

  std::size_t dimension() const { return factors_.size(); }
  uint64_t nodesCount() const { return nodesCount_; }
  uint64_t occupiedCount() const { return occupied_.size(); }
  uint64_t freeCount() const { return nodesCount_ - occupied_.size(); }
  const std::vector<linalg::Vector>& factors() const { return factors_; }
  const std::vector<uint64_t>& strides() const { return strides_; }

 private:
  uint64_t drawIndex() const;

  mutable Engine random_;
  std::set<uint64_t> occupied_;
  std::vector<linalg::Vector> factors_;
  std::vector<uint64_t> strides_;
  uint64_t nodesCount_ = 1;
};

// An index drawn uniformly from [0, n), n >= 1, by the multiply-shift method with
// rejection: 32-bit outputs below 2^31, 64-bit ones (two outputs, the first the high
// half) from there on so that every node of a large grid can be drawn.
uint64_t drawBelow(Engine& random, uint64_t n);

}  // namespace adaptive
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv

#pragma once
// Copies of a set of points of one dimension, four points to a block stored coordinate by
// coordinate, for exact nearest-distance scans: each distance is the square root of the
// squares of the coordinate differences summed in coordinate order, the same bits as the
// k-d tree's distance, and four points are summed side by side. A scan drops a point as
// soon as its partial sum exceeds the best distance found (partial sums only grow), so
// its answer is the smallest distance among all points, whatever order it visits them in.
//
// The blocks live in chunks of up to about 512 KB (one block at the least), and a full chunk
// never moves: a growing set holds its copies and at most one chunk more, and never keeps an
// old and a new copy of them all at once as one growing array would.
//
// Points that differ from a common base point in a few coordinates only (the designs of a
// difference gradient, each its centre moved along one coordinate) are noted as the base
// and those coordinates: the distance between two points of one base is summed over the
// coordinates where either differs from it, in coordinate order, which leaves out only
// terms that are zero and so has the bits of the whole sum.
//
// Each point carries its owner (an opaque address) so that it can be removed again. A point
// is read from where its coordinates live when it is appended, which must stay unchanged
// while it is in the set, and copied into the blocks when fill() is next called: until then
// scans read it there (the same distances, one point at a time), and sets that are never
// scanned never copy. The set has no lock: its owner serialises changes and reads (fill()
// is a change).

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qx {
namespace opt {

class PointBlocks {
 public:
  explicit PointBlocks(int32_t dimension);

  int32_t dimension() const { return n_; }
  int32_t size() const { return int32_t(owners_.size()); }
  void clear();
  // Adds the point (dimension() coordinates at x, which stay unchanged while the point is
  // in the set) of owner at the end.
  void append(const double* x, const void* owner);
  // Copies every point appended since the last fill into the blocks.
  void fill();
  // Removes the point of owner (the last point takes its place); false when absent.
  bool remove(const void* owner);
  const void* owner(int32_t slot) const { return owners_[size_t(slot)]; }

  // The smallest distance d from x to a stored point with minimal <= d <= DBL_MAX
  // (NaN distances never count), true when there is one. Points near slot hint (its
  // neighbours in the order of appending) are tried first so that the bound tightens
  // early; hint < 0 starts from the last points appended.
  bool nearestAtLeast(const double* x, double minimal, int32_t hint, double& distance) const {
    return nearestAtLeast(x, minimal, hint, size(), distance);
  }
  // As above among the first count points only (the set as it was before the points
  // appended since).
  bool nearestAtLeast(const double* x, double minimal, int32_t hint, int32_t count, double& distance) const;

 private:
  // The coordinates of block b, [n][4] (none when the dimension is 0).
  const double* block(int32_t b) const {
    return n_ == 0 ? nullptr : chunks_[size_t(b / perChunk_)].data() + size_t(b % perChunk_) * size_t(n_) * 4;
  }
  double* lane(int32_t slot, int32_t i) {
    return const_cast<double*>(block(slot / 4)) + size_t(i) * 4 + size_t(slot % 4);
  }
  double value(int32_t slot, int32_t i) const { return block(slot / 4)[size_t(i) * 4 + size_t(slot % 4)]; }
  void copySlot(int32_t from, int32_t to);
  void dropLast();
  // A base point and, of a point noted against it, the coordinates where it differs.
  using Base = std::shared_ptr<const std::vector<double>>;
  struct Sparse {
    Base base;
    std::vector<int32_t> differing;
  };
  // The coordinates where x differs from base (at most kMostDiffering), false when more do.
  bool differingFrom(const double* x, const std::vector<double>& base, std::vector<int32_t>& out) const;
  // Notes the point just appended against a base when it differs from one in few coordinates.
  void noteSparse();
  // The squared distance from x (differing from the slot's base where xDiffering says) to
  // the point in slot.
  double sparseSum(const double* x, const std::vector<int32_t>& xDiffering, int32_t slot) const;
  static constexpr int32_t kMostDiffering = 8;
  static constexpr int32_t kSparseDimension = 32;

  int32_t n_;
  // Blocks to a chunk.
  int32_t perChunk_;
  std::vector<std::vector<double>> chunks_;
  std::vector<const void*> owners_;
  std::vector<const double*> sources_;
  // Each slot's base and differing coordinates (no base: the point is not noted).
  std::vector<Sparse> sparse_;
  // The slot last appended without a base, which the next point may share one with (-1).
  int32_t candidate_ = -1;
  // The base of the points appended last, and the bases made last (a query tries them).
  Base current_;
  static constexpr size_t kRecentBases = 8;
  std::array<std::weak_ptr<const std::vector<double>>, kRecentBases> recent_;
  size_t nextRecent_ = 0;
  // Slots below it are in the blocks.
  int32_t filled_ = 0;
};

}  // namespace opt
}  // namespace qx

#pragma once
// The uniform grids that narrow the point location in a triangulation to a few simplices.
// A simplex can answer for a point only where every coordinate is above minus the broad
// tolerance (its reach; beyond its hull facets too when the search extrapolates at the
// hull), or, for a boundary simplex, beyond one of its hull facets. The reach grid lists
// per cell the simplices whose reach may meet the cell, the beyond grid the boundary
// simplices some point of the cell may lie beyond a hull facet of, both in increasing
// simplex order; a cell is left out only where the affine coordinate of some face is
// below its bound over the whole cell by a slack that covers rounding. Per beyond cell a
// box inside the cell, where no listed facet has a point beyond it, spares the points
// inside the hull the beyond list. Simplices whose extent cannot be recovered are in one
// list beside the grids.

#include "linalg/IndexMatrix.h"
#include "linalg/Matrix.h"

#include <cstdint>
#include <functional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv {
namespace k4core {
namespace model {
namespace qhull {

class SimplexGrid {
 public:
  // The candidates of one point: the reach list and, unless the point lies in its cell's
  // clear box, the beyond list.
  struct Candidates {
    const int32_t* reach = nullptr;
    const int32_t* reachEnd = nullptr;
    const int32_t* beyond = nullptr;
    const int32_t* beyondEnd = nullptr;
  };

  // The grids of the regular simplices [0, last) of the table, those before boundaryCount
  // being the boundary ones (neighbour -1 at their hull facets); degenerate simplices (NaN
  // transforms) are left out. tolerance: the largest barycentric tolerance a search
  // through the grids may use. last must not exceed 2^31 - 1. poll (may be empty) is
  // called every few thousand simplices, and may throw to end the work.
  SimplexGrid(const linalg::Vector& lower, const linalg::Vector& upper, const linalg::Matrix& transforms,
              const linalg::IndexMatrix& neighbors, int64_t boundaryCount, int64_t last, double tolerance,
              const std::function<void()>& poll = {});

  // The candidates of x; false (and no lists) for a point outside the grids or with a
  // coordinate that is not finite. withBeyond false leaves the beyond list empty.
  bool candidates(const double* x, bool withBeyond, Candidates& out) const;

  // The reach cell of x, cells numbered with the first axis fastest; -1 outside the grid
  // or for a coordinate that is not finite. Points of one cell share their candidates.
  int64_t reachCell(const double* x) const;
  int64_t reachCellCount() const { return reach_.total; }

  // The simplices whose vertices cannot be recovered from their transforms, in increasing
  // order: they may answer for a point anywhere, so every search scans them besides its
  // cell's lists.
  const std::vector<int64_t>& everywhere() const { return everywhere_; }

  double tolerance() const { return tolerance_; }

  // The reach box of simplex s, a box outside of which s cannot answer for a point
  // (unbounded for boundary simplices): the d lower ends, then the d upper ends negated,
  // all rounded outwards to floats.
  const float* reachBox(int64_t s) const { return &boxes_[static_cast<std::size_t>(s * 2 * d_)]; }
  // The 2 d values a point x is held against the reach boxes with: x rounded up to a float,
  // then x rounded down and negated. Every entry of a box that holds x is at most the
  // probe's; a box may pass the test for a point up to a float's rounding outside it,
  // which only costs the full test of that simplex.
  void boxProbe(const double* x, float* probe) const;
  static bool inBox(const float* probe, const float* box, int64_t size) {
    bool inside = true;
    for (int64_t k = 0; k < size; ++k) inside &= probe[k] >= box[k];
    return inside;
  }
  // The same test in D dimensions, with the probe held in the registers while the list is
  // scanned where the processor compares four floats at once.
  template <int D>
  class BoxTest {
   public:
    explicit BoxTest(const float* probe) {
      for (int k = 0; k < 2 * D; ++k) probe_[k] = probe[k];
#if defined(__SSE2__)
      for (int q = 0; q < kQuads; ++q) quad_[q] = _mm_loadu_ps(probe_ + 4 * q);
#endif
    }
    bool operator()(const float* box) const {
#if defined(__SSE2__)
      int failed = 0;
      for (int q = 0; q < kQuads; ++q) failed |= _mm_movemask_ps(_mm_cmplt_ps(quad_[q], _mm_loadu_ps(box + 4 * q)));
      bool inside = failed == 0;
      for (int k = 4 * kQuads; k < 2 * D; ++k) inside &= probe_[k] >= box[k];
      return inside;
#else
      return inBox(probe_, box, 2 * D);
#endif
    }

   private:
    static constexpr int kQuads = D / 2;
    float probe_[2 * D];
#if defined(__SSE2__)
    __m128 quad_[kQuads > 0 ? kQuads : 1];
#endif
  };

  // One grid's cells and lists.
  struct Cells {
    std::vector<int64_t> counts;
    std::vector<double> width, inverseWidth;
    int64_t total = 1;
    std::vector<int64_t> offsets;
    std::vector<int32_t> entries;
  };

 private:
  int64_t d_;
  double tolerance_;
  std::vector<double> low_, high_;
  Cells reach_, beyond_;
  // Per beyond cell: the clear box, d lower then d upper ends (empty when lower > upper).
  std::vector<double> clear_;
  std::vector<int64_t> everywhere_;
  std::vector<float> boxes_;
};

}  // namespace qhull
}  // namespace model
}  // namespace k4core
}  // namespace qv

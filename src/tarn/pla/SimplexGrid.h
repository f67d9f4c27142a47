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
#include <vector>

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
  // through the grids may use. last must not exceed 2^31 - 1.
  SimplexGrid(const linalg::Vector& lower, const linalg::Vector& upper, const linalg::Matrix& transforms,
              const linalg::IndexMatrix& neighbors, int64_t boundaryCount, int64_t last, double tolerance);

  // The candidates of x; false (and no lists) for a point outside the grids or with a
  // coordinate that is not finite. withBeyond false leaves the beyond list empty.
  bool candidates(const double* x, bool withBeyond, Candidates& out) const;

  // The simplices whose vertices cannot be recovered from their transforms, in increasing
  // order: they may answer for a point anywhere, so every search scans them besides its
  // cell's lists.
  const std::vector<int64_t>& everywhere() const { return everywhere_; }

  double tolerance() const { return tolerance_; }

  // The reach box of simplex s: per axis its lower and upper end (rounded outwards), a
  // point outside of which s cannot answer for; unbounded for boundary simplices.
  const float* reachBox(int64_t s) const { return &boxes_[static_cast<std::size_t>(s * 2 * d_)]; }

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

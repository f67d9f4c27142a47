#pragma once
// A uniform grid over a triangulation's bounding box listing, per cell, the simplices that
// may answer for a point of the cell: every simplex whose barycentric coordinates at a
// point can all be at least -sqrt(tolerance) lies, with a margin, in the cells it is
// registered in; a boundary simplex is registered besides in every cell that reaches
// beyond one of its hull facets. Cell lists are in increasing simplex order, the boundary
// simplices (the rows before the first interior one) in a list of their own; simplices
// whose extent cannot be recovered are in one list beside the grid.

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
  // The grid of the regular simplices [0, last) of the table, those before boundaryCount
  // being the boundary ones (neighbour -1 at their hull facets); degenerate simplices (NaN
  // transforms) are left out. tolerance: the largest barycentric tolerance a search
  // through the grid may use.
  SimplexGrid(const linalg::Vector& lower, const linalg::Vector& upper, const linalg::Matrix& transforms,
              const linalg::IndexMatrix& neighbors, int64_t boundaryCount, int64_t last, double tolerance);

  // The boundary and the interior simplices of x's cell; false (and no lists) for a point
  // outside the grid or with a coordinate that is not finite.
  bool candidates(const double* x, const int64_t*& boundaryBegin, const int64_t*& boundaryEnd,
                  const int64_t*& interiorBegin, const int64_t*& interiorEnd) const;

  // The simplices whose vertices cannot be recovered from their transforms, in increasing
  // order: they may answer for a point anywhere, so every search scans them besides its
  // cell's lists.
  const std::vector<int64_t>& everywhere() const { return everywhere_; }

  double tolerance() const { return tolerance_; }

 private:
  int64_t d_;
  double tolerance_;
  std::vector<double> low_, high_, width_;
  std::vector<int64_t> counts_, offsets_, entries_, boundaryOffsets_, boundaryEntries_, everywhere_;
};

}  // namespace qhull
}  // namespace model
}  // namespace k4core
}  // namespace qv

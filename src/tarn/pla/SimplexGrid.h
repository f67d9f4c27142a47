#pragma once
// A uniform grid over a triangulation's bounding box listing, per cell, the interior
// simplices (those without a hull facet) that may hold a point of the cell: every simplex
// whose barycentric coordinates at a point can all be at least -sqrt(tolerance) lies, with
// a margin, in the cells it is registered in. Cell lists are in increasing simplex order.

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
  // The grid of simplices [first, last) of the table; degenerate simplices (NaN
  // transforms) are left out. tolerance: the largest barycentric tolerance a search
  // through the grid may use.
  SimplexGrid(const linalg::Vector& lower, const linalg::Vector& upper, const linalg::Matrix& transforms, int64_t first,
              int64_t last, double tolerance);

  // The simplices of x's cell, or none (begin == end) for a point outside the grid or
  // with a coordinate that is not finite.
  void candidates(const double* x, const int64_t*& begin, const int64_t*& end) const;

  double tolerance() const { return tolerance_; }

 private:
  int64_t d_;
  double tolerance_;
  std::vector<double> low_, high_, width_;
  std::vector<int64_t> counts_, offsets_, entries_;
};

}  // namespace qhull
}  // namespace model
}  // namespace k4core
}  // namespace qv

#pragma once
// The triangulation under a piecewise-linear model of two or more inputs: the bounding
// box of its points, the vertices of every simplex, the neighbour across each face of the
// regular simplices (-1 at a hull facet), and per simplex the affine map from a point to
// its barycentric coordinates. Rows 0 .. R - 1 of the simplices are the regular ones, the
// boundary simplices (with a hull facet) first; rows R .. S - 1 are projection simplices
// that cover the space outside the hull, each a hull facet and the centroid of the points
// as last vertex. Immutable once built; any number of threads may search it at once.

#include "linalg/IndexMatrix.h"
#include "linalg/Matrix.h"
#include "tarn/model/SavableObject.h"
#include "tarn/pla/SimplexGrid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class AlienCodeGenerator;
class HRFWriter;
class ProgressCallback;

namespace qhull {

// The settings of a triangulation run.
struct DelaunaySettings {
  // Extra Qhull options, separated by white space.
  std::string qhullOptions;
  // Seed of Qhull's random generator.
  int32_t seed = 15313;
  // Build the furthest-site (upper) triangulation.
  bool furthestSite = false;
  // Add the projection simplices that cover the space outside the hull.
  bool extrapolation = false;
  // Polled during the run (a stop request ends it) and used for logging Qhull's messages.
  std::shared_ptr<ProgressCallback> progress;
};

class DelaunayBuilder;

class Delaunay : public SavableObject {
 public:
  enum SearchMode : int32_t {
    // Only points inside the hull (within the tolerance) get a simplex.
    InsideOnly = 0,
    // Points outside the hull get a projection simplex, or without those the boundary
    // simplex the search meets.
    Extrapolate = 1,
  };

  // The barycentric tolerance of evaluation: 100 machine epsilons.
  static constexpr double kTolerance = 2.220446049250313e-14;

  // An empty triangulation, not initialized: every search fails.
  Delaunay() = default;

  // A triangulation from its tables, checked for consistency: neighbours of matching
  // rows and columns (R <= S), vertex indices >= 0, neighbour indices in [-1, R), bounds
  // of length d, transforms of S rows and d * (d + 1) columns, boundaryCount in [1, R].
  // Throws WrongDataException otherwise.
  Delaunay(linalg::Vector lowerBound, linalg::Vector upperBound, linalg::IndexMatrix simplices,
           linalg::IndexMatrix neighbors, int64_t boundaryCount, linalg::Matrix transforms);

  // Triangulates the N points (rows of points, d >= 2 columns) with Qhull. responses
  // (N rows, or empty) come back re-indexed to the triangulation's points: duplicates and
  // coplanar points merged by weight into their nearest vertex, points that are neither
  // vertices nor coplanar dropped, one more row for the centroid of the projection
  // simplices. weights (N, or empty) must be non-negative; points of weight 0 are left
  // out. Defined by the training side, which links Qhull.
  static std::pair<std::unique_ptr<Delaunay>, linalg::Matrix> create(const linalg::Matrix& points,
                                                                     const linalg::Matrix& responses,
                                                                     const linalg::Vector& weights,
                                                                     const DelaunaySettings& settings);

  int64_t dimension() const { return simplices_.cols - 1; }
  // One more than the largest vertex index; 0 for an empty table.
  int64_t pointCount() const;
  bool initialized() const { return boundaryCount_ >= 1; }

  const linalg::Vector& lowerBound() const { return lowerBound_; }
  const linalg::Vector& upperBound() const { return upperBound_; }
  const linalg::IndexMatrix& simplices() const { return simplices_; }
  const linalg::IndexMatrix& neighbors() const { return neighbors_; }
  int64_t boundaryCount() const { return boundaryCount_; }
  const linalg::Matrix& transforms() const { return transforms_; }
  // Only after loading an older record: the stored position of each simplex, and the
  // point coordinates that record held; empty otherwise.
  const std::vector<int64_t>& legacyOrder() const { return legacyOrder_; }
  const linalg::Matrix& legacyPoints() const { return legacyPoints_; }

  // Writes the current record: bounds, simplices, neighbours, transforms, boundary count.
  void save(vex::qx::IFile* stream) const override;
  // The loader of record version 1 or 2, registered with the Delaunay registry. A
  // version-1 record has its boundary simplices moved first (legacyOrder tells from
  // where). Tables that do not fit together fail with the stream read error.
  static Delaunay* loadVersionX(vex::qx::IFile* stream, int version);

  // The simplex holding x (d coordinates at stride incx): a regular simplex in [0, R), a
  // projection simplex in [R, S), or -1. Always the lowest qualifying index, whatever the
  // number of threads the scan runs on.
  int64_t find_simplex(const double* __restrict x, int64_t incx, SearchMode mode, double tol) const;
  // The simplex find_simplex gives, and when there is one x's d + 1 barycentric
  // coordinates in it at c, as barycentric_coords gives them; c untouched for -1.
  int64_t locate(const double* __restrict x, int64_t incx, SearchMode mode, double tol, double* __restrict c) const;
  // A key of the region of the search structure x (d contiguous coordinates) falls in:
  // points of equal keys meet the same candidate simplices, so searching many points in
  // key order reuses the tables in the cache. -1 without a structure or outside it.
  int64_t searchRegion(const double* x) const { return grid_ ? grid_->reachCell(x) : -1; }
  // The keys searchRegion gives are below this count.
  int64_t searchRegionCount() const { return grid_ ? grid_->reachCellCount() : 0; }
  // The d + 1 barycentric coordinates of x in simplex isimplex at c[k * incc] (c may be
  // null); false with NaN coordinates for a degenerate simplex.
  bool barycentric_coords(int64_t isimplex, const double* __restrict x, int64_t incx, double* __restrict c,
                          int64_t incc) const;
  // The derivative of coordinate k by input j at g[k * ldg + j * incg] (g may be null; x
  // must not be null and is not read); false with NaN entries for a degenerate simplex.
  bool barycentric_gradient(int64_t isimplex, const double* __restrict x, int64_t incx, double* __restrict g,
                            int64_t ldg, int64_t incg) const;

  // The point-location routine in C99 or Octave (other writers fail with
  // NotImplementedException), with the simplex, vertex and transform tables; returns the
  // routine's name. C99: int f(x[d], tol, vertices[d + 1], c[d + 1], gradc[d + 1][d]),
  // -1 without a simplex; Octave: [vertices, bcoords] = f(x, tol) for points in columns,
  // vertex column 0 without a simplex. Both find the simplex find_simplex finds.
  std::string writeHRF(SearchMode mode, HRFWriter& writer) const;
  // The same routine as a C# method int name(x, tol, V, C, dCdX) with its tables as
  // members; returns the name by which code calls it.
  std::string writeCSharp(SearchMode mode, AlienCodeGenerator& generator, const std::string& name) const;

 private:
  friend class DelaunayBuilder;
  static Delaunay* loadLegacy(vex::qx::IFile* stream);
  void requireReady(const double* x) const;
  void requireSimplex(int64_t s) const;
  bool degenerate(int64_t s) const;
  // 0: x lies beyond a hull facet of s; 1: s holds x; 2: look elsewhere.
  int classifySimplex(int64_t s, const double* x, double* c, double tol, double tolBroad, bool extrapolateAtHull) const;
  // The projection simplex whose cone the point p (d contiguous coordinates) misses by the
  // least; the largest int64_t when there is none.
  int64_t closestProjection(const double* p, double tol) const;
  // The same for a non-degenerate s in D dimensions (0: any).
  template <int D>
  int classifyIn(int64_t s, const double* x, double* c, double tol, double tolBroad, bool extrapolateAtHull) const;
  // The lowest simplex among the grid's candidates for x that classifySimplex does not
  // send elsewhere, or the largest int64 when there is none; in D dimensions (0: any).
  int64_t scanCandidates(const SimplexGrid& index, const SimplexGrid::Candidates& near, const double* x, double tol,
                         double tolBroad, bool extrapolateAtHull) const;
  template <int D>
  int64_t scanIn(const SimplexGrid& index, const SimplexGrid::Candidates& near, const double* x, double tol,
                 double tolBroad, bool extrapolateAtHull) const;
  // Makes the grid of the interior simplices, none for a triangulation with few of them;
  // called once the tables are final. poll (may be empty) is called now and then while
  // the grid is made, and may throw to end the work.
  void buildIndex(const std::function<void()>& poll = {});

  linalg::Vector lowerBound_;
  linalg::Vector upperBound_;
  linalg::IndexMatrix simplices_;
  linalg::IndexMatrix neighbors_;
  int64_t boundaryCount_ = 0;
  linalg::Matrix transforms_;
  std::vector<int64_t> legacyOrder_;
  linalg::Matrix legacyPoints_;
  std::shared_ptr<const SimplexGrid> grid_;
};

// c[i] = sum_j T[i][j] (x[j] - r[j]) for i < d and c[d] = 1 - sum_i c[i], from a transform
// row (T row by row, then r); c gets d + 1 values at stride incc.
void barycentricFromTransform(int64_t d, const double* transform, const double* x, int64_t incx, double* c,
                              int64_t incc);

// Fills the transform row of the simplex whose d + 1 vertex rows of points are listed in
// vertices: T = A^-1 for the edge matrix A[i][j] = p(j)[i] - p(d)[i], then r = p(d). A
// singular A (reciprocal condition at most 2^-26) gives a row of NaN and false.
bool computeTransform(const int64_t* vertices, const linalg::Matrix& points, double* transform);

// Reorders the regular simplices (the rows of neighbors) so that those with a hull facet
// (a -1 neighbour) come first, each group in its former order: the rows of simplices and
// neighbors, and of transforms when it has rows, move; neighbour indices follow their
// simplices. boundaryCount becomes 1 + the new index of the last boundary simplex (1 when
// there is none). Returns, for each new position, the former index.
std::vector<int64_t> orderBoundaryFirst(linalg::IndexMatrix& simplices, linalg::IndexMatrix& neighbors,
                                        linalg::Matrix& transforms, int64_t& boundaryCount);

}  // namespace qhull
}  // namespace model
}  // namespace k4core
}  // namespace qv

// Point location and barycentric coordinates in a Delaunay triangulation.

#include "tarn/pla/Delaunay.h"

#include "linalg/Exceptions.h"
#include "linalg/ParallelLoop.h"
#include "linalg/lapack/Lapack.h"
#include "tarn/pla/Scratch.h"
#include "tarn/pla/SimplexGrid.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <atomic>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace qhull {

namespace {

using toolbox::exception::ErrMessage;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kNone = std::numeric_limits<int64_t>::max();

[[noreturn]] void wrongData(const std::string& message) {
  QV_THROW(toolbox::exception::WrongDataException() << ErrMessage(message));
}

// The lowest index in [first, last) for which hit(index, buffer) holds, or kNone; the
// range is scanned on the worker pool, every chunk stopping at its first hit or as soon
// as a lower hit is known.
template <class Hit>
int64_t lowestHit(int64_t first, int64_t last, int64_t costPerIndex, int64_t bufferSize, const Hit& hit) {
  std::atomic<int64_t> best(kNone);
  linalg::details::parallelFor(
      last - first,
      [&](int64_t b, int64_t e) {
        Scratch buffer(bufferSize);
        for (int64_t i = first + b; i < first + e; ++i) {
          if (i >= best.load(std::memory_order_relaxed)) return;
          if (hit(i, buffer.data())) {
            int64_t seen = best.load(std::memory_order_relaxed);
            while (i < seen && !best.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
            }
            return;
          }
        }
      },
      linalg::details::planStatic(last - first, costPerIndex));
  return best.load();
}

// f(D) with D an integral constant: the common dimensions, whose loops the compiler
// unrolls (the arithmetic is the same), or 0 for any other.
template <class F>
auto byDimension(int64_t d, const F& f) {
  switch (d) {
    case 2:
      return f(std::integral_constant<int, 2>());
    case 3:
      return f(std::integral_constant<int, 3>());
    case 4:
      return f(std::integral_constant<int, 4>());
    case 5:
      return f(std::integral_constant<int, 5>());
    case 6:
      return f(std::integral_constant<int, 6>());
    default:
      return f(std::integral_constant<int, 0>());
  }
}

}  // namespace

void barycentricFromTransform(int64_t d, const double* transform, const double* x, int64_t incx, double* c,
                              int64_t incc) {
  const double* r = transform + d * d;
  double sum = 0.0;
  for (int64_t i = 0; i < d; ++i) {
    const double* t = transform + i * d;
    double v = 0.0;
    for (int64_t j = 0; j < d; ++j) v += t[j] * (x[j * incx] - r[j]);
    c[i * incc] = v;
    sum += v;
  }
  c[d * incc] = 1.0 - sum;
}

namespace {

constexpr double kSingular = 1.4901161193847656e-8;

// The inverse of the n x n matrix a (row by row, 3 <= n <= kSmallInverse) into x, by the
// steps and in the order of operations of the library's dense solve of a X = I without a
// condition test (linalg::gssolve with tolerance 0), so the result is the same to the
// bit; without its temporaries and its worker-pool dispatch, which cost far more than the
// arithmetic at this size.
constexpr int64_t kSmallInverse = 8;

template <int D>
void invertSmall(int64_t size, const double* a, double* x) {
  const int64_t n = D > 0 ? D : size;
  // M = a transposed; row i of M is column i of the working matrix.
  double m[kSmallInverse][kSmallInverse];
  int64_t perm[kSmallInverse];
  for (int64_t i = 0; i < n; ++i) {
    perm[i] = i;
    for (int64_t j = 0; j < n; ++j) m[i][j] = a[j * n + i];
  }
  for (int64_t i = 0; i < n; ++i) {
    double* mi = m[i];
    int64_t p = i;
    for (int64_t j = i + 1; j < n; ++j)
      if (std::fabs(mi[j]) > std::fabs(mi[p])) p = j;
    if (p != i) {
      for (int64_t r = 0; r < n; ++r) std::swap(m[r][i], m[r][p]);
      std::swap(perm[i], perm[p]);
    }
    const double piv = mi[i];
    if (piv == 0.0 || i + 1 == n) continue;
    const double r = 1.0 / piv;
    for (int64_t j = i + 1; j < n; ++j) mi[j] *= r;
    for (int64_t k = i + 1; k < n; ++k) {
      const double f = m[k][i] * -1.0;
      if (f == 0.0) continue;
      double* row = m[k];
      if (f == 1.0)
        for (int64_t l = i + 1; l < n; ++l) row[l] = mi[l] + row[l];
      else
        for (int64_t l = i + 1; l < n; ++l) row[l] = f * mi[l] + row[l];
    }
  }
  // The permuted identity, then the two triangular solves.
  for (int64_t k = 0; k < n; ++k)
    for (int64_t c = 0; c < n; ++c) x[k * n + c] = perm[k] == c ? 1.0 : 0.0;
  const auto axpyRow = [&](double f, int64_t from, int64_t to) {
    for (int64_t c = 0; c < n; ++c) x[to * n + c] -= f * x[from * n + c];
  };
  for (int64_t i = 0; i + 1 < n; ++i)
    for (int64_t j = i + 1; j < n; ++j)
      if (m[i][j] != 0.0) axpyRow(m[i][j], i, j);
  for (int64_t r = n - 1; r >= 0; --r) {
    const double f = 1.0 / m[r][r];
    for (int64_t c = 0; c < n; ++c) x[r * n + c] *= f;
    for (int64_t i = 0; i < r; ++i)
      if (m[r][i] != 0.0) axpyRow(m[r][i], r, i);
  }
}

// The inverse of the 2 x 2 matrix e (row by row) into x as the dense solve's closed form
// computes it, with its condition test; false for a matrix that test rejects or whose
// determinant needs the solve's rescaling.
bool invert2x2(const double* e, double* x) {
  const double a = e[0], b = e[1], c = e[2], d = e[3];
  const double det = d * a - c * b;
  const double rc = std::fabs(det) / (std::max(std::fabs(c) + std::fabs(d), std::fabs(b) + std::fabs(a)) *
                                      std::max(std::fabs(a) + std::fabs(c), std::fabs(b) + std::fabs(d)));
  const double ad = std::fabs(det);
  if (kSingular >= rc || ad * 0x1p-1022 > 1.0 || ad < 0x1p-1022) return false;
  const double one = 1.0, zero = 0.0;
  x[0] = (d * one - b * zero) / det;
  x[2] = (a * zero - c * one) / det;
  x[1] = (d * zero - b * one) / det;
  x[3] = (a * one - c * zero) / det;
  return true;
}

}  // namespace

bool computeTransform(const int64_t* vertices, const linalg::Matrix& points, double* transform) {
  const int64_t d = points.cols;
  const double* last = points.rowPtr(vertices[d]);
  const bool small = d <= kSmallInverse;
  double edges[kSmallInverse * kSmallInverse];
  linalg::Matrix a = small ? linalg::Matrix(d, d, edges, d) : linalg::Matrix(d, d);
  for (int64_t i = 0; i < d; ++i)
    for (int64_t j = 0; j < d; ++j) a(i, j) = points(vertices[j], i) - last[i];
  for (int64_t j = 0; j < d; ++j) transform[d * d + j] = last[j];
  linalg::Matrix t(d, d, transform, d);
  const auto identity = [&] {
    t.fill(0.0);
    for (int64_t i = 0; i < d; ++i) t(i, i) = 1.0;
  };
  if (d == 2 && invert2x2(edges, transform)) return true;
  if (d > 2) {
    if (small) {
      byDimension(d, [&](auto D) {
        invertSmall<D()>(d, edges, transform);
        return 0;
      });
    } else {
      identity();
      linalg::gssolve(a, t, 0.0);
    }
    // The solver's condition test estimates the 1-norm of the inverse from below; with
    // the inverse at hand its exact norm bounds the reciprocal condition that test sees
    // from below, so a bound well above the tolerance passes it, and only the others need
    // it. Norms far from 1 go to the test too: its solves may rescale there.
    double rows = 0.0, columns = 0.0;
    bool finite = true;
    for (int64_t i = 0; i < d; ++i) {
      double row = 0.0, column = 0.0;
      for (int64_t j = 0; j < d; ++j) {
        row += std::fabs(a(i, j));
        column += std::fabs(t(j, i));
      }
      finite = finite && std::isfinite(row) && std::isfinite(column);
      rows = std::max(rows, row);
      columns = std::max(columns, column);
    }
    const auto moderate = [](double v) { return v > 1e-100 && v < 1e100; };
    if (finite && moderate(rows) && moderate(columns) && 1.0 / (rows * columns) > 2.0 * kSingular) return true;
  }
  identity();
  try {
    linalg::gssolve(a, t, kSingular);
  } catch (const linalg::SingularMatrix&) {
    for (int64_t k = 0; k < d * (d + 1); ++k) transform[k] = kNaN;
    return false;
  }
  return true;
}

std::vector<int64_t> orderBoundaryFirst(linalg::IndexMatrix& simplices, linalg::IndexMatrix& neighbors,
                                        linalg::Matrix& transforms, int64_t& boundaryCount) {
  const int64_t R = neighbors.rows, cols = neighbors.cols;
  auto onHull = [&](int64_t s) {
    for (int64_t k = 0; k < cols; ++k)
      if (neighbors(s, k) < 0) return true;
    return false;
  };
  std::vector<int64_t> order;
  order.reserve(static_cast<std::size_t>(R));
  for (int64_t s = 0; s < R; ++s)
    if (onHull(s)) order.push_back(s);
  const int64_t boundary = static_cast<int64_t>(order.size());
  for (int64_t s = 0; s < R; ++s)
    if (!onHull(s)) order.push_back(s);
  std::vector<int64_t> position(static_cast<std::size_t>(R));
  for (int64_t n = 0; n < R; ++n) position[static_cast<std::size_t>(order[static_cast<std::size_t>(n)])] = n;

  const linalg::IndexMatrix oldSimplices = simplices.clone(), oldNeighbors = neighbors.clone();
  const bool withTransforms = transforms.rows > 0;
  const linalg::Matrix oldTransforms = withTransforms ? transforms.clone() : linalg::Matrix();
  for (int64_t n = 0; n < R; ++n) {
    const int64_t o = order[static_cast<std::size_t>(n)];
    for (int64_t k = 0; k < simplices.cols; ++k) simplices(n, k) = oldSimplices(o, k);
    for (int64_t k = 0; k < cols; ++k) {
      const int64_t nb = oldNeighbors(o, k);
      neighbors(n, k) = nb >= 0 ? position[static_cast<std::size_t>(nb)] : nb;
    }
    if (withTransforms)
      for (int64_t k = 0; k < transforms.cols; ++k) transforms(n, k) = oldTransforms(o, k);
  }
  boundaryCount = std::max<int64_t>(boundary, 1);
  return order;
}

Delaunay::Delaunay(linalg::Vector lowerBound, linalg::Vector upperBound, linalg::IndexMatrix simplices,
                   linalg::IndexMatrix neighbors, int64_t boundaryCount, linalg::Matrix transforms)
    : lowerBound_(lowerBound),
      upperBound_(upperBound),
      simplices_(simplices),
      neighbors_(neighbors),
      boundaryCount_(boundaryCount),
      transforms_(transforms) {
  const int64_t d = simplices_.cols - 1;
  const int64_t S = simplices_.rows, R = neighbors_.rows;
  if (d < 1 || S < 1) wrongData("The triangulation has no simplices.");
  if (neighbors_.cols != d + 1 || R > S || R < 1) wrongData("The neighbour table does not match the simplices.");
  if (lowerBound_.size != d || upperBound_.size != d) wrongData("The bounds do not match the dimension.");
  if (transforms_.rows != S || transforms_.cols != d * (d + 1)) wrongData("The transforms do not match the simplices.");
  if (boundaryCount_ < 1 || boundaryCount_ > R) wrongData("The boundary simplex count is out of range.");
  for (int64_t s = 0; s < S; ++s)
    for (int64_t k = 0; k <= d; ++k) {
      if (simplices_(s, k) < 0) wrongData("A vertex index is out of range.");
      if (s < R && (neighbors_(s, k) < -1 || neighbors_(s, k) >= R)) wrongData("A neighbour index is out of range.");
    }
  buildIndex();
}

int64_t Delaunay::pointCount() const {
  if (simplices_.rows == 0 || simplices_.cols == 0) return 0;
  int64_t top = -1;
  for (int64_t s = 0; s < simplices_.rows; ++s)
    for (int64_t k = 0; k < simplices_.cols; ++k) top = std::max(top, simplices_(s, k));
  return top + 1;
}

bool Delaunay::degenerate(int64_t s) const { return std::isnan(transforms_(s, 0)); }

void Delaunay::buildIndex(const std::function<void()>& poll) {
  // A grid pays off from a few dozen interior simplices on.
  const int64_t R = neighbors_.rows;
  grid_.reset();
  if (R - boundaryCount_ >= 32 && R <= std::numeric_limits<int32_t>::max())
    grid_ = std::make_shared<const SimplexGrid>(lowerBound_, upperBound_, transforms_, neighbors_, boundaryCount_, R,
                                                kTolerance, poll);
}

void Delaunay::requireReady(const double* x) const {
  if (!x) QV_THROW(toolbox::exception::NullPointerException() << ErrMessage("NULL pointer to input vector is given"));
  if (boundaryCount_ < 1)
    QV_THROW(toolbox::exception::WrongUsageException() << ErrMessage("The model has not been initialized."));
}

void Delaunay::requireSimplex(int64_t s) const {
  if (s < 0 || s >= simplices_.rows)
    QV_THROW(toolbox::exception::WrongArgumentException()
             << ErrMessage((qv::toolbox::text::classicFormat("%1% is out of valid simplex index range [0, %2%)") % s %
                            simplices_.rows)
                               .str()));
}

int Delaunay::classifySimplex(int64_t s, const double* x, double* c, double tol, double tolBroad,
                              bool extrapolateAtHull) const {
  if (s < 0 || degenerate(s)) return 2;
  return byDimension(dimension(), [&](auto D) { return classifyIn<D()>(s, x, c, tol, tolBroad, extrapolateAtHull); });
}

template <int D>
int Delaunay::classifyIn(int64_t s, const double* x, double* c, double tol, double tolBroad,
                         bool extrapolateAtHull) const {
  const int64_t d = D > 0 ? D : dimension();
  // The coordinates as barycentricFromTransform computes them, each tested as soon as it
  // is known: most simplices tried are ruled out by one of the first.
  const double* t = transforms_.rowPtr(s);
  const double* r = t + d * d;
  const int64_t* neighbors = neighbors_.rowPtr(s);
  double sum = 0.0;
  int64_t over = 0, outside = 0;
  for (int64_t k = 0; k <= d; ++k) {
    double ck;
    if (k < d) {
      const double* row = t + k * d;
      double v = 0.0;
      for (int64_t j = 0; j < d; ++j) v += row[j] * (x[j] - r[j]);
      sum += v;
      ck = v;
    } else {
      ck = 1.0 - sum;
    }
    c[k] = ck;
    if (!(ck < -tol)) {
      if (ck > 1.0 + tol) ++over;
      continue;
    }
    const int64_t n = neighbors[k];
    if (n >= 0) {
      // The coordinate test first: it spares most candidates the load of the neighbour.
      if (ck < -tolBroad || !degenerate(n)) return 2;
    } else if (extrapolateAtHull) {
      ++outside;
    } else {
      return 0;
    }
  }
  return outside == 0 && over > 0 ? 2 : 1;
}

template <int D>
int64_t Delaunay::scanIn(const SimplexGrid& index, const SimplexGrid::Candidates& near, const double* x, double tol,
                         double tolBroad, bool extrapolateAtHull) const {
  const int64_t d = D > 0 ? D : dimension();
  double c[D > 0 ? D + 1 : 1];
  Scratch buffer(D > 0 ? 0 : d + 1);
  double* work = D > 0 ? c : buffer.data();
  const auto hit = [&](int64_t s) {
    return !degenerate(s) && classifyIn<D>(s, x, work, tol, tolBroad, extrapolateAtHull) != 2;
  };
  int64_t found = kNone;
  // Most simplices of the cell are ruled out by their reach box: all its sides are tested
  // at once, a single branch per simplex.
  if (D > 0) {
    float probe[D > 0 ? 2 * D : 1];
    index.boxProbe(x, probe);
    const SimplexGrid::BoxTest<D> inBox(probe);
    for (const int32_t* e = near.reach; e != near.reachEnd; ++e)
      if (inBox(index.reachBox(*e)) && hit(*e)) {
        found = *e;
        break;
      }
  } else {
    constexpr int64_t kSmall = 32;
    float small[kSmall];
    std::vector<float> large(static_cast<std::size_t>(2 * d > kSmall ? 2 * d : 0));
    float* probe = 2 * d > kSmall ? large.data() : small;
    index.boxProbe(x, probe);
    for (const int32_t* e = near.reach; e != near.reachEnd; ++e)
      if (SimplexGrid::inBox(probe, index.reachBox(*e), 2 * d) && hit(*e)) {
        found = *e;
        break;
      }
  }
  for (const int32_t* e = near.beyond; e != near.beyondEnd && *e < found; ++e)
    if (hit(*e)) {
      found = *e;
      break;
    }
  for (const int64_t e : index.everywhere()) {
    if (found != kNone && e >= found) break;
    if (hit(e)) {
      found = e;
      break;
    }
  }
  return found;
}

int64_t Delaunay::scanCandidates(const SimplexGrid& index, const SimplexGrid::Candidates& near, const double* x,
                                 double tol, double tolBroad, bool extrapolateAtHull) const {
  return byDimension(dimension(),
                     [&](auto D) { return scanIn<D()>(index, near, x, tol, tolBroad, extrapolateAtHull); });
}

int64_t Delaunay::find_simplex(const double* __restrict x, int64_t incx, SearchMode mode, double tol) const {
  return locate(x, incx, mode, tol, nullptr);
}

int64_t Delaunay::locate(const double* __restrict x, int64_t incx, SearchMode mode, double tol,
                         double* __restrict c) const {
  requireReady(x);
  const int64_t d = dimension();
  const int64_t R = neighbors_.rows, S = simplices_.rows;
  Scratch copy(incx == 1 ? 0 : d);
  const double* p = x;
  if (incx != 1) {
    for (int64_t j = 0; j < d; ++j) copy.data()[j] = x[j * incx];
    p = copy.data();
  }
  int status = 2;
  int64_t result = -1;
  if (S > R || mode == InsideOnly) {
    for (int64_t j = 0; j < d; ++j)
      if (p[j] < lowerBound_[j] - tol || p[j] > upperBound_[j] + tol) {
        if (mode == InsideOnly) return -1;
        status = 0;
        break;
      }
  }
  if (status == 2) {
    const double broad = std::sqrt(tol);
    const bool atHull = mode == Extrapolate && S == R;
    const auto hit = [&](int64_t i, double* c) { return classifySimplex(i, p, c, tol, broad, atHull) != 2; };
    // A simplex places a point within its reach, or a boundary simplex one beyond a hull
    // facet; the point's cells list every simplex that can, so its lowest hit is the
    // lowest of the whole scan.
    const SimplexGrid* index = tol >= 0 && tol <= kTolerance ? grid_.get() : nullptr;
    bool finite = true;
    for (int64_t j = 0; j < d; ++j) finite = finite && std::isfinite(p[j]);
    int64_t s;
    SimplexGrid::Candidates near;
    // Without a hull facet to stop at, only the reach of the simplices matters.
    if (index && finite && index->candidates(p, !atHull, near)) {
      s = scanCandidates(*index, near, p, tol, broad, atHull);
    } else if (index && finite) {
      // Outside the grid only boundary simplices can answer.
      s = lowestHit(0, boundaryCount_, d * d * (d + 1), d + 1, hit);
    } else {
      s = lowestHit(0, R, d * d * (d + 1), d + 1, hit);
    }
    if (s == kNone) {
      // Every point of the hull has a simplex, so x lies outside it: beyond several hull
      // facets of different simplices, none of which places it alone. The projection
      // simplices continue the model there, as the exported search does.
      if (mode != Extrapolate || S == R) return -1;
      status = 0;
    } else {
      // The test of a simplex that holds x (status 1) computes all of x's coordinates.
      Scratch own(c ? 0 : d + 1);
      result = s;
      status = classifySimplex(s, p, c ? c : own.data(), tol, broad, atHull);
    }
  }
  if (status != 0) return result;
  if (mode == InsideOnly) return -1;
  int64_t s = lowestHit(R, S, 4 * d * (d + 1), d + 1, [&](int64_t i, double* w) {
    if (degenerate(i)) return false;
    barycentricFromTransform(d, transforms_.rowPtr(i), p, 1, w, 1);
    if (!(w[d] <= tol)) return false;
    for (int64_t k = 0; k < d; ++k)
      if (!(w[k] > -tol)) return false;
    return true;
  });
  if (s == kNone) s = closestProjection(p, tol);
  if (s == kNone) return -1;
  if (c) barycentricFromTransform(d, transforms_.rowPtr(s), p, 1, c, 1);
  return s;
}

int64_t Delaunay::closestProjection(const double* p, double tol) const {
  // The cones of the projection simplices leave gaps where a degenerate one was dropped or
  // where rounding parts two neighbours: the point then belongs to the cone it misses by
  // the least, the lowest such index on a tie.
  const int64_t d = dimension(), R = neighbors_.rows, S = simplices_.rows;
  Scratch w(d + 1);
  int64_t best = kNone;
  double least = std::numeric_limits<double>::infinity();
  for (int64_t i = R; i < S; ++i) {
    if (degenerate(i)) continue;
    barycentricFromTransform(d, transforms_.rowPtr(i), p, 1, w.data(), 1);
    double miss = w.data()[d] - tol;
    for (int64_t k = 0; k < d; ++k) miss = std::max(miss, -tol - w.data()[k]);
    if (miss < least) {
      least = miss;
      best = i;
    }
  }
  return best;
}

bool Delaunay::barycentric_coords(int64_t isimplex, const double* __restrict x, int64_t incx, double* __restrict c,
                                  int64_t incc) const {
  requireReady(x);
  requireSimplex(isimplex);
  const int64_t d = dimension();
  if (degenerate(isimplex)) {
    if (c)
      for (int64_t k = 0; k <= d; ++k) c[k * incc] = kNaN;
    return false;
  }
  if (c) barycentricFromTransform(d, transforms_.rowPtr(isimplex), x, incx, c, incc);
  return true;
}

bool Delaunay::barycentric_gradient(int64_t isimplex, const double* __restrict x, int64_t incx, double* __restrict g,
                                    int64_t ldg, int64_t incg) const {
  requireReady(x);
  requireSimplex(isimplex);
  const int64_t d = dimension();
  if (degenerate(isimplex)) {
    if (g)
      for (int64_t k = 0; k <= d; ++k)
        for (int64_t j = 0; j < d; ++j) g[k * ldg + j * incg] = kNaN;
    return false;
  }
  if (!g) return true;
  const double* t = transforms_.rowPtr(isimplex);
  for (int64_t j = 0; j < d; ++j) g[d * ldg + j * incg] = 0.0;
  for (int64_t k = 0; k < d; ++k)
    for (int64_t j = 0; j < d; ++j) {
      g[k * ldg + j * incg] = t[k * d + j];
      g[d * ldg + j * incg] -= t[k * d + j];
    }
  return true;
}

}  // namespace qhull
}  // namespace model
}  // namespace k4core
}  // namespace qv

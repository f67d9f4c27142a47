// The exported k-d tree over the rows of a point matrix: creation and release of the
// handle, the points equal to a query within a relative tolerance, the points inside a
// spherical shell around a query, and the largest distance from a point to its nearest
// neighbour lying at least a tolerance away.

#include "anvil/QXApprox.h"
#include "anvil/approx/utilities/UtilityArguments.h"
#include "linalg/Matrix.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace ex = qv::toolbox::exception;
namespace ut = qv::k4core::qxapprox::utilities;
using qv::k4core::linalg::Matrix;

namespace {

// One step of the overflow-safe Euclidean distance: the running distance a extended by one
// more absolute coordinate difference b. A NaN difference makes the distance NaN, an
// infinite one +infinity.
double extendDistance(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  if (std::isinf(a) || std::isinf(b)) return std::numeric_limits<double>::infinity();
  if (a == 0.0) return b;
  if (a > b) {
    const double q = b / a;
    return a * std::sqrt(1.0 + q * q);
  }
  const double q = a / b;
  return b * std::sqrt(1.0 + q * q);
}

// Coordinates ordered with NaN after every number, so that the partitioning always has a
// strict weak order.
bool coordinateLess(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

}  // namespace

// A balanced k-d tree held as a permutation of the row numbers: the range [lo, hi) of a
// node is split at its middle entry mid by coordinate depth mod K, entries before mid at or
// below the middle entry's coordinate and entries after it at or above (NaN coordinates
// last); ranges of at most kLeaf entries are scanned. The coordinates are kept in tree
// order, entry e at coordinates[e * K], so that a range reads consecutive memory; order[e]
// is its row number.
struct MatrixKDTree {
  static constexpr uint64_t kLeaf = 8;

  std::vector<double> coordinates;
  std::vector<uint64_t> order;
  uint64_t count = 0;
  uint64_t dimension = 0;

  const double* at(uint64_t e) const { return coordinates.data() + e * dimension; }

  // Builds the permutation over the rows of points, then copies them in tree order.
  void build(const Matrix& points) {
    order.resize(count);
    for (uint64_t i = 0; i < count; ++i) order[i] = i;
    split(points, 0, count, 0);
    coordinates.resize(count * dimension);
    for (uint64_t e = 0; e < count; ++e)
      for (uint64_t k = 0; k < dimension; ++k)
        coordinates[e * dimension + k] = points(static_cast<int64_t>(order[e]), static_cast<int64_t>(k));
  }

  // Calls visit(entry) for every entry that may lie in the box of half-widths width[k]
  // around the query (coordinate k at query[k * step]), and for some others.
  template <class Visit>
  void visitBox(uint64_t lo, uint64_t hi, uint64_t depth, const double* query, uint64_t step, const double* width,
                Visit& visit) const {
    while (hi - lo > kLeaf) {
      const uint64_t mid = lo + (hi - lo) / 2, d = depth % dimension;
      const double split = at(mid)[d], q = query[d * step];
      visit(mid);
      // Entries after a NaN split value have NaN there and lie in no box.
      const bool left = std::isnan(split) || q - width[d] <= split;
      const bool right = !std::isnan(split) && q + width[d] >= split;
      if (left && right) visitBox(lo, mid, depth + 1, query, step, width, visit);
      if (right) {
        lo = mid + 1;
      } else if (left) {
        hi = mid;
      } else {
        return;
      }
      ++depth;
    }
    for (uint64_t e = lo; e < hi; ++e) visit(e);
  }

  double squaredDistance(uint64_t a, uint64_t b) const {
    const double* p = at(a);
    const double* q = at(b);
    double sum = 0.0;
    for (uint64_t k = 0; k < dimension; ++k) sum += (p[k] - q[k]) * (p[k] - q[k]);
    return sum;
  }

  // The entry nearest to entry i among those accept takes (its squared distance into
  // best2 and the entry into best, unchanged when none is nearer than best2).
  template <class Accept>
  void nearest(uint64_t lo, uint64_t hi, uint64_t depth, uint64_t i, Accept& accept, double& best2,
               uint64_t& best) const {
    const auto consider = [&](uint64_t j) {
      const double d2 = squaredDistance(i, j);
      if (d2 < best2 && accept(j)) {
        best2 = d2;
        best = j;
      }
    };
    if (hi - lo <= kLeaf) {
      for (uint64_t e = lo; e < hi; ++e) consider(e);
      return;
    }
    const uint64_t mid = lo + (hi - lo) / 2, d = depth % dimension;
    const double split = at(mid)[d], gap = at(i)[d] - split;
    consider(mid);
    const bool leftFirst = std::isnan(split) || gap <= 0.0;
    if (leftFirst)
      nearest(lo, mid, depth + 1, i, accept, best2, best);
    else
      nearest(mid + 1, hi, depth + 1, i, accept, best2, best);
    // The other side, while its plane may hold a nearer entry.
    if (std::isnan(split)) return;
    if (!(gap * gap < best2) && !std::isnan(gap)) return;
    if (leftFirst)
      nearest(mid + 1, hi, depth + 1, i, accept, best2, best);
    else
      nearest(lo, mid, depth + 1, i, accept, best2, best);
  }

 private:
  void split(const Matrix& points, uint64_t lo, uint64_t hi, uint64_t depth) {
    while (hi - lo > kLeaf) {
      const uint64_t mid = lo + (hi - lo) / 2;
      const auto d = static_cast<int64_t>(depth % dimension);
      std::nth_element(order.begin() + static_cast<std::ptrdiff_t>(lo),
                       order.begin() + static_cast<std::ptrdiff_t>(mid),
                       order.begin() + static_cast<std::ptrdiff_t>(hi), [&](uint64_t a, uint64_t b) {
                         return coordinateLess(points(static_cast<int64_t>(a), d), points(static_cast<int64_t>(b), d));
                       });
      split(points, lo, mid, depth + 1);
      lo = mid + 1;
      ++depth;
    }
  }
};

namespace {

void checkQuery(const MatrixKDTree* tree, const double* query, const char* marks) {
  if (!tree) ut::throwNullPointer("NULL pointer to the K-D tree.");
  if (!marks) ut::throwNullPointer("NULL pointer to the output.");
  if (!query && tree->count > 0) ut::throwNullPointer("NULL pointer to the query point.");
}

// The frame of the marking queries: checks the arguments, clears the n marks (only the
// bytes of the marks themselves) and, for a non-empty tree, runs the search.
template <class Search>
short markingQuery(const MatrixKDTree* tree, const double* query, char* marks, uint64_t marksStride,
                   QXErrorDescriptionImpl** error, Search search) {
  return ut::utilityFrame<short>(error, 0, [&]() -> short {
    checkQuery(tree, query, marks);
    if (marksStride == 1)
      std::memset(marks, 0, tree->count);
    else
      for (uint64_t i = 0; i < tree->count; ++i) marks[i * marksStride] = 0;
    if (tree->count > 0) search();
    return 1;
  });
}

}  // namespace

QX_API MatrixKDTree* QXApproxKDTreeCreate(uint64_t n, uint64_t dimension, const double* points, const uint64_t* strides,
                                          QXErrorDescriptionImpl** error) {
  return ut::utilityFrame<MatrixKDTree*>(error, nullptr, [&]() -> MatrixKDTree* {
    if (n > 0 && dimension == 0)
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Points of zero dimension are given."));
    std::unique_ptr<MatrixKDTree> handle(new MatrixKDTree);
    const Matrix matrix = ut::wrapMatrixData(n, dimension, points, strides, "points");
    if (n > 0 && dimension > static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(double) / n)
      throw std::bad_alloc();
    handle->count = n;
    handle->dimension = dimension;
    handle->build(matrix);
    return handle.release();
  });
}

QX_API short QXApproxKDTreeDelete(MatrixKDTree* tree, QXErrorDescriptionImpl** error) {
  delete tree;
  if (error) *error = nullptr;
  return 1;
}

QX_API short QXApproxKDTreeEqualPoints(const MatrixKDTree* tree, const double* query, uint64_t queryStride,
                                       double tolerance, char* marks, uint64_t marksStride,
                                       QXErrorDescriptionImpl** error) {
  return markingQuery(tree, query, marks, marksStride, error, [&] {
    const uint64_t K = tree->dimension;
    // An equal row lies within (|q_i| + 1) t of the query in every coordinate.
    std::vector<double> width(K);
    for (uint64_t i = 0; i < K; ++i) width[i] = (std::fabs(query[i * queryStride]) + 1.0) * tolerance;
    auto visit = [&](uint64_t e) {
      const double* p = tree->at(e);
      for (uint64_t i = 0; i < K; ++i) {
        const double a = p[i], b = query[i * queryStride];
        if (!(std::fabs(a - b) <= (std::fmin(std::fabs(a), std::fabs(b)) + 1.0) * tolerance)) return;
      }
      marks[tree->order[e] * marksStride] = 1;
    };
    tree->visitBox(0, tree->count, 0, query, queryStride, width.data(), visit);
  });
}

QX_API short QXApproxKDTreeNeighborhood(const MatrixKDTree* tree, const double* query, uint64_t queryStride,
                                        double innerRadius, double outerRadius, char* marks, uint64_t marksStride,
                                        QXErrorDescriptionImpl** error) {
  return markingQuery(tree, query, marks, marksStride, error, [&] {
    const uint64_t K = tree->dimension;
    const std::vector<double> width(K, outerRadius);
    // Squared distances serve for a radius whose square is exact enough and for sums of
    // squares that neither overflowed past it nor came near underflow; other distances take
    // the overflow-safe form.
    const bool squares = outerRadius >= 0.0 && outerRadius <= 1e150;
    const double outer2 = outerRadius * outerRadius, inner2 = innerRadius * innerRadius;
    const auto safeDistance = [&](const double* p) {
      double d = std::fabs(p[0] - query[0]);
      for (uint64_t i = 1; i < K; ++i) d = extendDistance(d, std::fabs(p[i] - query[i * queryStride]));
      return d;
    };
    auto visit = [&](uint64_t e) {
      const double* p = tree->at(e);
      char& mark = marks[tree->order[e] * marksStride];
      if (squares) {
        double sum = 0.0;
        for (uint64_t i = 0; i < K && sum <= outer2; ++i) {
          const double diff = p[i] - query[i * queryStride];
          sum += diff * diff;
        }
        if (sum >= 1e-200) {
          if (sum <= outer2) mark = innerRadius < 0.0 || sum > inner2 ? 1 : 0;
          return;
        }
        if (std::isnan(sum)) return;
      }
      const double d = safeDistance(p);
      if (d <= outerRadius) mark = d > innerRadius ? 1 : 0;
    };
    tree->visitBox(0, tree->count, 0, query, queryStride, width.data(), visit);
  });
}

QX_API double QXApproxKDTreeMinimaxDistance(const MatrixKDTree* tree, double tolerance,
                                            QXErrorDescriptionImpl** error) {
  return ut::utilityFrame<double>(error, std::numeric_limits<double>::quiet_NaN(), [&]() -> double {
    if (!tree) ut::throwNullPointer("NULL pointer to the K-D tree.");
    double result = 0.0;
    if (tree->count == 0) return result;
    std::vector<char> found(tree->count, 0);
    for (uint64_t i = 0; i < tree->count; ++i) {
      if (found[i]) continue;
      const double* q = tree->at(i);
      auto farEnough = [&](uint64_t j) {
        if (tolerance <= 0.0) return true;
        const double* p = tree->at(j);
        double d = std::fabs(p[0] - q[0]);
        if (d >= tolerance) return true;
        for (uint64_t k = 1; k < tree->dimension; ++k) {
          d = extendDistance(d, std::fabs(p[k] - q[k]));
          if (d >= tolerance) return true;
        }
        return false;
      };
      double best2 = std::numeric_limits<double>::infinity();
      uint64_t best = tree->count;
      tree->nearest(0, tree->count, 0, i, farEnough, best2, best);
      if (best == tree->count) continue;
      found[best] = 1;
      const double distance = std::sqrt(best2);
      if (distance > result) result = distance;
    }
    return result;
  });
}

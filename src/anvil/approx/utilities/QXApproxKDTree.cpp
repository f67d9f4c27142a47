// The exported k-d tree over the rows of a point matrix: creation and release of the
// handle, the points equal to a query within a relative tolerance, the points inside a
// spherical shell around a query, and the largest distance from a point to its nearest
// neighbour lying at least a tolerance away.

#include "anvil/QXApprox.h"
#include "anvil/approx/utilities/UtilityArguments.h"
#include "linalg/Matrix.h"
#include "opt/common/KDTree.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace ex = qv::toolbox::exception;
namespace ut = qv::k4core::qxapprox::utilities;
using qv::k4core::linalg::Matrix;

namespace {

// A point the tree reads: coordinate i at p[i * step]. Stored rows keep their row number,
// so that no row index has to be recovered from an address.
struct PointRef {
  const double* p;
  int64_t step;
  uint64_t row;
};

struct PointAccessor {
  using result_type = double;
  double operator()(const PointRef& point, int i) const { return point.p[static_cast<int64_t>(i) * point.step]; }
};

using PointTree = qx::opt::KDTree::KDTree<PointRef, PointAccessor>;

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

}  // namespace

struct MatrixKDTree {
  Matrix points;
  std::unique_ptr<PointTree> tree;  // null for an empty point set
  uint64_t count = 0;
  uint64_t dimension = 0;

  PointRef row(uint64_t i) const { return PointRef{points.data + static_cast<int64_t>(i) * points.ld, 1, i}; }
};

namespace {

void checkQuery(const MatrixKDTree* tree, const double* query, const char* marks) {
  if (!tree) ut::throwNullPointer("NULL pointer to the K-D tree.");
  if (!marks) ut::throwNullPointer("NULL pointer to the output.");
  if (!query && tree->count > 0) ut::throwNullPointer("NULL pointer to the query point.");
}

// The frame of the marking queries: checks the arguments, clears the n marks (only the
// bytes of the marks themselves) and, for a non-empty tree, runs the search with the query
// point.
template <class Search>
short markingQuery(const MatrixKDTree* tree, const double* query, uint64_t queryStride, char* marks,
                   uint64_t marksStride, QXErrorDescriptionImpl** error, Search search) {
  return ut::utilityFrame<short>(error, 0, [&]() -> short {
    checkQuery(tree, query, marks);
    for (uint64_t i = 0; i < tree->count; ++i) marks[i * marksStride] = 0;
    if (tree->tree) search(PointRef{query, static_cast<int64_t>(queryStride), 0});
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
    handle->points = ut::wrapMatrixData(n, dimension, points, strides, "points");
    handle->count = n;
    handle->dimension = dimension;
    if (n > 0) {
      std::vector<PointRef> rows;
      rows.reserve(n);
      for (uint64_t i = 0; i < n; ++i) rows.push_back(handle->row(i));
      handle->tree.reset(new PointTree(rows.begin(), rows.end(), dimension));
    }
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
  return markingQuery(tree, query, queryStride, marks, marksStride, error, [&](const PointRef& q) {
    const PointAccessor at;
    double h = 0.0;
    for (uint64_t i = 0; i < tree->dimension; ++i) {
      const double term = (std::fabs(at(q, static_cast<int>(i))) + 1.0) * tolerance;
      h = i == 0 ? term : std::hypot(h, term);
    }
    tree->tree->visitWithinRange(q, h, [&](const PointRef& p) {
      for (uint64_t i = 0; i < tree->dimension; ++i) {
        const double a = at(p, static_cast<int>(i));
        const double b = at(q, static_cast<int>(i));
        if (!(std::fabs(a - b) <= (std::fmin(std::fabs(a), std::fabs(b)) + 1.0) * tolerance)) return;
      }
      marks[p.row * marksStride] = 1;
    });
  });
}

QX_API short QXApproxKDTreeNeighborhood(const MatrixKDTree* tree, const double* query, uint64_t queryStride,
                                        double innerRadius, double outerRadius, char* marks, uint64_t marksStride,
                                        QXErrorDescriptionImpl** error) {
  return markingQuery(tree, query, queryStride, marks, marksStride, error, [&](const PointRef& q) {
    const PointAccessor at;
    tree->tree->visitWithinRange(q, outerRadius, [&](const PointRef& p) {
      double d = std::fabs(at(p, 0) - at(q, 0));
      for (uint64_t i = 1; i < tree->dimension; ++i) {
        d = extendDistance(d, std::fabs(at(p, static_cast<int>(i)) - at(q, static_cast<int>(i))));
        if (d > outerRadius) return;
      }
      if (!(d <= outerRadius)) return;
      marks[p.row * marksStride] = d > innerRadius ? 1 : 0;
    });
  });
}

QX_API double QXApproxKDTreeMinimaxDistance(const MatrixKDTree* tree, double tolerance,
                                            QXErrorDescriptionImpl** error) {
  return ut::utilityFrame<double>(error, std::numeric_limits<double>::quiet_NaN(), [&]() -> double {
    if (!tree) ut::throwNullPointer("NULL pointer to the K-D tree.");
    double result = 0.0;
    if (!tree->tree) return result;
    const PointAccessor at;
    std::vector<char> found(tree->count, 0);
    for (uint64_t i = 0; i < tree->count; ++i) {
      if (found[i]) continue;
      const PointRef q = tree->row(i);
      const auto farEnough = [&](const PointRef& p) {
        if (tolerance <= 0.0) return true;
        double d = std::fabs(at(p, 0) - at(q, 0));
        if (d >= tolerance) return true;
        for (uint64_t k = 1; k < tree->dimension; ++k) {
          d = extendDistance(d, std::fabs(at(p, static_cast<int>(k)) - at(q, static_cast<int>(k))));
          if (d >= tolerance) return true;
        }
        return false;
      };
      const auto nearest = tree->tree->findNearestIf(q, std::numeric_limits<double>::max(), farEnough);
      if (nearest.first == tree->tree->end()) continue;
      found[nearest.first->row] = 1;
      if (nearest.second > result) result = nearest.second;
    }
    return result;
  });
}

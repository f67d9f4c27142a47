/*
 * Builds the convex hull of planar points with a Graham scan and presents it as linear constraints
 * of a design problem. The scan yields edges keyed by the angle of their outward normal,
 * buildHullLinearSystem turns each into one row and one upper bound, and the problem class
 * multiplies a design by these rows. Hull entries point into the point set, so the set must live
 * until the linear system is built.
 */
#include "opt/rdo/HullDoE.h"

#include "opt/common/OptException.h"

#include <algorithm>
#include <cmath>

namespace qx {
namespace opt {
namespace hull {

int orientation(const Point& p, const Point& q, const Point& r) {
  const double cross = (q.first - p.first) * (r.second - p.second) - (q.second - p.second) * (r.first - p.first);
  // The tolerance is absolute and bounds twice the triangle's area, so a tiny figure counts as
  // collinear whatever its shape.
  if (std::fabs(cross) <= 2.220446049250313e-12) return 0;
  return cross > 0 ? 1 : -1;
}

bool PolarAngleLess::operator()(const Point& a, const Point& b) const {
  const int o = orientation(pivot, a, b);
  if (o == 1) return true;
  if (o != 0) return false;
  return std::hypot(a.first - pivot.first, a.second - pivot.second) <
         std::hypot(b.first - pivot.first, b.second - pivot.second);
}

std::shared_ptr<Hull> computeConvexHull(const PointSet& points) {
  const size_t n = points.size();
  if (n < 3) return nullptr;
  auto it = points.begin();
  // The smallest point by x, then y. No point lies to its left, so the angles around it span at
  // most half a turn and the cross product can order them.
  const Point* pivot = &*it;
  std::vector<const Point*> sorted;
  for (++it; it != points.end(); ++it) sorted.push_back(&*it);
  const PolarAngleLess less{*pivot};
  std::sort(sorted.begin(), sorted.end(), [&](const Point* a, const Point* b) { return less(*a, *b); });
  // P[1] is the pivot, P[2..n] the sorted points and P[0] the last of them, a sentinel.
  std::vector<const Point*> P(n + 1);
  P[1] = pivot;
  for (size_t i = 0; i < sorted.size(); ++i) P[i + 2] = sorted[i];
  P[0] = P[n];
  size_t M = 1;
  for (size_t i = 2; i <= n; ++i) {
    // The stack is P[1..M]. A turn that is not to the left drops its top, collinear points
    // included: with (0.5, 0) on the base of the unit square, (1, 0) takes its place.
    while (orientation(*P[M - 1], *P[M], *P[i]) <= 0) {
      if (M >= 2) {
        --M;
      } else if (i == n) {
        return nullptr;  // every point on one line
      } else {
        ++i;
      }
    }
    ++M;
    if (M != i) std::swap(P[M], P[i]);
  }
  if (M < 3) return nullptr;
  auto hull = std::make_shared<Hull>();
  // P[0] is the same point as P[M], so b = 0 gives the closing edge into the pivot and b = M - 1
  // the edge into the last vertex.
  for (size_t b = 0; b < M; ++b) {
    const Point& r = *P[b];
    const Point& q = *P[(b + 1) % M];
    // A counter-clockwise edge (dx, dy) has the outward normal (dy, -dx). From (0, 0) to (1, 0)
    // this is atan2(-1, 0) = -π/2, lifted to 3π/2.
    double angle = std::atan2(-(q.first - r.first), q.second - r.second);
    if (angle < 0) angle += 6.283185307179586;
    hull->insert(HullEntry{P[b], angle});
  }
  return hull;
}

bool buildHullLinearSystem(const std::shared_ptr<Hull>& hull, Eigen::MatrixXd& matrix, std::vector<double>& bounds) {
  if (!hull || hull->empty()) return false;
  matrix.resize(static_cast<Eigen::Index>(hull->size()), 2);
  bounds.assign(hull->size(), 0.0);
  Eigen::Index i = 0;
  for (const auto& entry : *hull) {
    const double c = std::cos(entry.angle), s = std::sin(entry.angle);
    matrix(i, 0) = c;
    matrix(i, 1) = s;
    bounds[static_cast<size_t>(i)] = c * entry.vertex->first + s * entry.vertex->second;
    ++i;
  }
  return true;
}

HullDoE::HullDoE(std::shared_ptr<Hull> hull, const double* lower, const double* upper)
    : lower_(lower), upper_(upper), hullMatrix_(0, 2) {
  // A null hull leaves zero rows, so only the box confines the design. The hull is not stored; the
  // matrix and bounds replace it.
  if (hull && !buildHullLinearSystem(hull, hullMatrix_, hullBounds_)) {
    throw Exception("Cannot determine hull linear system");
  }
}

void HullDoE::defineBounds(double* lower, double* upper) {
  std::copy(lower_, lower_ + 2, lower);
  std::copy(upper_, upper_ + 2, upper);
}

void HullDoE::evaluateObjectives(const double*, double* out, const int32_t*, SampleIteratorPtr) { out[0] = 0.0; }

void HullDoE::evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) {
  for (Eigen::Index i = 0; i < hullMatrix_.rows(); ++i) out[i] = hullMatrix_(i, 0) * x[0] + hullMatrix_(i, 1) * x[1];
}

// The inequalities are one-sided, so the lower array keeps whatever the caller put there.
void HullDoE::defineConstraintsBounds(double*, double* upper) {
  std::copy(hullBounds_.begin(), hullBounds_.end(), upper);
}

void HullDoE::defineConstraintsLinearity(int32_t* linearity) {
  std::fill(linearity, linearity + hullBounds_.size(), static_cast<int32_t>(LinearityTypeEnum::LINEAR));
}

}  // namespace hull
}  // namespace opt
}  // namespace qx

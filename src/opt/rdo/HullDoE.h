#pragma once
// The planar convex hull of a point set and the problem view that confines a design of
// experiments to it. Internal to the surrogate of the reduced rate function.

#include "opt/common/UserProblemInterface.h"

#include <Eigen/Core>

#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace qx {
namespace opt {
namespace hull {

// Points ordered by x, then by y; equal points are kept.
using Point = std::pair<double, double>;
using PointSet = std::multiset<Point>;

// An edge of the hull: the vertex it starts at and the direction of its outward normal, in
// [0, 2π). Entries are ordered by angle alone.
struct HullEntry {
  const Point* vertex;
  double angle;
  bool operator<(const HullEntry& other) const { return angle < other.angle; }
};
using Hull = std::set<HullEntry>;

// +1 when r lies counter-clockwise of q seen from p, -1 clockwise, 0 within 2.220446049250313e-12.
int orientation(const Point& p, const Point& q, const Point& r);

// The Graham order around a pivot: by polar angle, nearer first on a common ray.
struct PolarAngleLess {
  Point pivot;
  bool operator()(const Point& a, const Point& b) const;
};

// The hull of the points, counter-clockwise; null when the points span no proper polygon.
// The entries point into the set, which must outlive the hull.
std::shared_ptr<Hull> computeConvexHull(const PointSet& points);
// Rows (cos θ, sin θ) and bounds b with A x <= b exactly on the closed hull; false, nothing
// written, for a null or empty hull.
bool buildHullLinearSystem(const std::shared_ptr<Hull>& hull, Eigen::MatrixXd& matrix, std::vector<double>& bounds);

// Two continuous variables in a box, a zero objective, and one linear inequality per hull
// edge when a hull is given. The bound arrays stay with the caller and must outlive it.
class HullDoE : public UserProblemInterface {
 public:
  // Throws Exception "Cannot determine hull linear system" for an empty hull.
  HullDoE(std::shared_ptr<Hull> hull, const double* lower, const double* upper);

  int32_t variablesCount() override { return 2; }
  void defineBounds(double* lower, double* upper) override;
  bool isIntegerRelaxed() override { return false; }
  bool defineInitialGuess(double*) override { return false; }
  bool evaluateObjectivesUncertainty(const double*, double*, const int32_t*) override { return false; }
  bool evaluateConstraintsUncertainty(const double*, double*, const int32_t*) override { return false; }
  bool querySupport() override { return false; }
  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateConstraints(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;
  int32_t objectivesCount() override { return 1; }
  int32_t constraintsCount() override { return static_cast<int32_t>(hullBounds_.size()); }
  void defineConstraintsBounds(double* lower, double* upper) override;
  void defineConstraintsLinearity(int32_t* linearity) override;

 private:
  const double* lower_;
  const double* upper_;
  Eigen::MatrixXd hullMatrix_;
  std::vector<double> hullBounds_;
};

}  // namespace hull
}  // namespace opt
}  // namespace qx

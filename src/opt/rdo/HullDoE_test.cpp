// Tests of the planar convex hull, its linear system and the hull design problem view.

#include "opt/rdo/HullDoE.h"

#include "opt/common/OptException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qx {
namespace opt {
namespace hull {
namespace {

const double kPi = 3.141592653589793;

TEST(HullDoE, UnitSquareWithCentre) {
  const PointSet points = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}, {0.5, 0}};  // (0.5, 0) lies on an edge
  const auto hull = computeConvexHull(points);
  ASSERT_TRUE(hull);
  ASSERT_EQ(hull->size(), 4u);
  // The set iterates by normal angle, so the first entry is the right-hand edge starting at (1,
  // 0), not the edge at the pivot (0, 0), which comes last with 3π/2.
  const std::vector<double> angles = {0, kPi / 2, kPi, 3 * kPi / 2};
  const std::vector<Point> vertices = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
  size_t i = 0;
  for (const auto& entry : *hull) {
    EXPECT_NEAR(entry.angle, angles[i], 1e-15) << i;
    EXPECT_EQ(*entry.vertex, vertices[i]) << i;
    ++i;
  }
  Eigen::MatrixXd A;
  std::vector<double> b;
  ASSERT_TRUE(buildHullLinearSystem(hull, A, b));
  Eigen::MatrixXd expectedA(4, 2);
  expectedA << 1, 0, 0, 1, -1, 0, 0, -1;
  // Cosines and sines of multiples of π/2 are not exactly zero in floating point, hence a
  // tolerance instead of equality.
  EXPECT_LT((A - expectedA).norm(), 1e-15);
  const std::vector<double> expectedB = {1, 1, 0, 0};
  for (size_t r = 0; r < 4; ++r) EXPECT_NEAR(b[r], expectedB[r], 1e-15) << r;

  const double lower[2] = {-1, -2}, upper[2] = {3, 4};
  HullDoE problem(hull, lower, upper);
  EXPECT_EQ(problem.variablesCount(), 2);
  EXPECT_EQ(problem.objectivesCount(), 1);
  ASSERT_EQ(problem.constraintsCount(), 4);
  double lo[2], up[2];
  problem.defineBounds(lo, up);
  EXPECT_EQ(lo[1], -2);
  EXPECT_EQ(up[0], 3);
  // The -7 and 9 are markers: -7 must survive because lower bounds are not written, while each 9
  // must be replaced by the linear code 0.
  double cl[4] = {-7, -7, -7, -7}, cu[4];
  problem.defineConstraintsBounds(cl, cu);
  EXPECT_EQ(cl[2], -7);
  int32_t linearity[4] = {9, 9, 9, 9};
  problem.defineConstraintsLinearity(linearity);
  for (int32_t l : linearity) EXPECT_EQ(l, 0);
  for (const Point& p : points) {
    const double x[2] = {p.first, p.second};
    // Starting f at 1 shows that the zero objective is really written.
    double f = 1, c[4];
    problem.evaluateObjectives(x, &f, nullptr, nullptr);
    EXPECT_EQ(f, 0.0);
    problem.evaluateConstraints(x, c, nullptr, nullptr);
    for (int r = 0; r < 4; ++r) EXPECT_LE(c[r], cu[r] + 1e-15);
  }
  // Inside the box but beyond the edge x <= 1, which is row 0: 1.1 against a bound of 1.
  const double outside[2] = {1.1, 0.5};
  double c[4];
  problem.evaluateConstraints(outside, c, nullptr, nullptr);
  EXPECT_GT(c[0], cu[0]);
}

TEST(HullDoE, TriangleAndDegenerateSets) {
  const PointSet triangle = {{0, 0}, {2, 0}, {0, 2}, {0.5, 0.5}, {1, 1}};  // (1, 1) on the hypotenuse
  const auto hull = computeConvexHull(triangle);
  ASSERT_TRUE(hull);
  EXPECT_EQ(hull->size(), 3u);
  Eigen::MatrixXd A;
  std::vector<double> b;
  ASSERT_TRUE(buildHullLinearSystem(hull, A, b));
  // The hypotenuse x + y <= 2 has the normal at π/4.
  EXPECT_NEAR(A(0, 0), std::sqrt(0.5), 1e-15);
  // The hypotenuse comes first, as its angle π/4 is below the π and 3π/2 of the other two edges.
  // Its start vertex (2, 0) gives 2 * cos(π/4) = √2.
  EXPECT_NEAR(b[0], std::sqrt(2.0), 1e-15);

  // Two points fail the size check; the collinear and the coincident sets below pass it and are
  // turned down by the scan, where every cross product is zero.
  EXPECT_FALSE(computeConvexHull(PointSet{{0, 0}, {1, 1}}));
  EXPECT_FALSE(computeConvexHull(PointSet{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
  EXPECT_FALSE(computeConvexHull(PointSet{{0, 0}, {0, 0}, {0, 0}}));
  // Within the absolute tolerance of the cross product the points are collinear.
  EXPECT_FALSE(computeConvexHull(PointSet{{0, 0}, {1, 1e-12}, {2, 0}}));
  EXPECT_EQ(orientation({0, 0}, {1, 0}, {0, 1}), 1);
  EXPECT_EQ(orientation({0, 0}, {0, 1}, {1, 0}), -1);
  // The cross product is 1 * 1e-12, below the tolerance of about 2.2e-12, so the tiny rise does
  // not count as a turn.
  EXPECT_EQ(orientation({0, 0}, {1, 0}, {2, 1e-12}), 0);
  const PolarAngleLess aroundOrigin{{0, 0}};
  // Both points lie on one ray, so distance decides and the nearer one goes first; the reversed
  // call shows that the order is strict.
  EXPECT_TRUE(aroundOrigin({1, 1}, {2, 2}));
  EXPECT_FALSE(aroundOrigin({2, 2}, {1, 1}));
  EXPECT_TRUE(aroundOrigin({1, 0}, {0, 1}));

  const double lower[2] = {0, 0}, upper[2] = {1, 1};
  // A null hull means no constraints and is accepted, whereas the empty hull further down is
  // refused by the constructor.
  HullDoE box(nullptr, lower, upper);
  EXPECT_EQ(box.constraintsCount(), 0);
  EXPECT_FALSE(buildHullLinearSystem(std::make_shared<Hull>(), A, b));
  try {
    HullDoE empty(std::make_shared<Hull>(), lower, upper);
    // Reached only if the constructor accepts the empty hull.
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot determine hull linear system");
  }
}

}  // namespace
}  // namespace hull
}  // namespace opt
}  // namespace qx

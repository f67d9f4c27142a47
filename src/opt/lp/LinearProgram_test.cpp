// Tests of the convex-hull linear program against points with known barycentric weights.

#include "opt/lp/LinearProgram.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx {
namespace opt {
namespace {

struct Case {
  const char* name;
  std::vector<std::vector<double>> points;
  std::vector<double> b;
  int32_t status;
};

// Expected results follow by hand: (0.2, 0.3) has weights 0.5, 0.2 and 0.3, while (0.8, 0.8) would
// need two weights summing to 1.6. A single point must take weight 1, so (2, 3) cannot reach (2,
// 3.5). The case without points returns before a solver is built.
TEST(LinearProgram, ConvexHullMembership) {
  const std::vector<std::vector<double>> triangle{{0, 0}, {1, 0}, {0, 1}};
  const Case cases[] = {
      {"inside the triangle", triangle, {0.2, 0.3}, 1},
      {"on a vertex", triangle, {1, 0}, 1},
      {"outside the triangle", triangle, {0.8, 0.8}, 0},
      {"single point equal", {{2, 3}}, {2, 3}, 1},
      {"single point different", {{2, 3}}, {2, 3.5}, 0},
      {"midpoint", {{-1, 4}, {3, 0}}, {1, 2}, 1},
      {"no points", {}, {0, 0}, 0},
  };
  for (const Case& c : cases) {
    std::vector<const double*> points;
    // The pointers refer to the case's own vectors, which outlive the call.
    for (const auto& p : c.points) points.push_back(p.data());
    const Eigen::VectorXd b = Eigen::Map<const Eigen::VectorXd>(c.b.data(), Eigen::Index(c.b.size()));
    LinearProgramResult result;
    EXPECT_EQ(solveLinearProgram(&result, b, 2, points, nullptr, nullptr), &result);
    EXPECT_EQ(result.status, c.status) << c.name;
    if (c.status != 1) {
      EXPECT_EQ(result.weights.size(), 0) << c.name;
      continue;
    }
    ASSERT_EQ(result.weights.size(), Eigen::Index(points.size())) << c.name;
    // The weights rebuild the point and sum to 1 within the row tolerances.
    double sum = 0;
    Eigen::Vector2d rebuilt = Eigen::Vector2d::Zero();
    for (size_t k = 0; k < points.size(); ++k) {
      const double w = result.weights[Eigen::Index(k)];
      // Allows a weight to fall slightly below its column's lower bound of 0 by rounding.
      EXPECT_GE(w, -1e-12) << c.name;
      sum += w;
      rebuilt += w * Eigen::Vector2d(points[k][0], points[k][1]);
    }
    // About 4.5 times the half-width of the rows, which leaves room for rounding in the sums here.
    EXPECT_NEAR(sum, 1.0, 1e-11) << c.name;
    EXPECT_NEAR(rebuilt[0], b[0], 1e-11) << c.name;
    EXPECT_NEAR(rebuilt[1], b[1], 1e-11) << c.name;
  }
}

// The weights are unique: each coordinate asks for half of c, as in 2 w = 1, and the sum row
// leaves the other half to a.
TEST(LinearProgram, MidpointHasEqualWeights) {
  const std::vector<double> a{0, 0, 0}, c{2, 4, 6};
  LinearProgramResult result;
  solveLinearProgram(&result, Eigen::Vector3d(1, 2, 3), 3, {a.data(), c.data()}, nullptr, nullptr);
  ASSERT_EQ(result.status, 1);
  EXPECT_NEAR(result.weights[0], 0.5, 1e-11);
  EXPECT_NEAR(result.weights[1], 0.5, 1e-11);
}

}  // namespace
}  // namespace opt
}  // namespace qx

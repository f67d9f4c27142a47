// Frontier reductions from a given weight plan: directions from the weighted combination of
// the anchors towards their worst point, and the plan points that give no direction.

#include "opt/rdo/FrontierDoE.h"

#include "opt/common/OptException.h"
#include "opt/rdo/RDOTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::vec;
using Plan = std::vector<Eigen::VectorXd>;

double valueAt(const RateFunctionReductionPtr& reduction, const Eigen::VectorXd& f) {
  return reduction->reduce(f.data(), int(f.size()), nullptr, 0);
}

// Anchors (0, 1) and (1, 0) as columns; their worst point is (1, 1).
Eigen::MatrixXd twoAnchors() {
  Eigen::MatrixXd a(2, 2);
  a << 0, 1, 1, 0;
  return a;
}

TEST(FrontierReductions, PointFromTheCombinationTowardsTheWorstPoint) {
  struct Case {
    Eigen::VectorXd w, f;
    double expected;  // max_k ‖h‖ / h_k · (f_k − 1), h = (1, 1) − A·w, by hand
  };
  const double s = std::sqrt(0.0625 + 0.5625);
  const std::vector<Case> cases = {
      {vec({0.5, 0.5}), vec({0.2, 0.3}), std::sqrt(0.5) / 0.5 * (0.3 - 1)},
      {vec({0.25, 0.75}), vec({0.5, 0.5}), s / 0.75 * (0.5 - 1)},
      {vec({0.25, 0.75}), vec({2.0, 0.0}), s / 0.25 * (2.0 - 1)},
  };
  for (const Case& c : cases) {
    const auto reductions = frontierReductions(twoAnchors(), Plan{c.w});
    ASSERT_EQ(reductions.size(), 1u);
    EXPECT_NEAR(valueAt(reductions[0], c.f), c.expected, 1e-14) << c.w.transpose() << " at " << c.f.transpose();
  }
}

TEST(FrontierReductions, PointsWithoutAPositiveDirectionAreSkipped) {
  // A unit weight reaches the worst value of one objective (h_k = 0); the others remain in order.
  const auto kept = frontierReductions(twoAnchors(), Plan{vec({1, 0}), vec({0.5, 0.5}), vec({0, 1}), vec({0.25, 0.75})});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_NEAR(valueAt(kept[0], vec({0, 0})), -std::sqrt(2.0), 1e-14);
  EXPECT_NEAR(valueAt(kept[1], vec({0, 0})), -std::sqrt(0.625) / 0.75, 1e-14);

  // Identical anchors: every direction is zero.
  Eigen::MatrixXd same(3, 3);
  same << 1, 1, 1, 2, 2, 2, 3, 3, 3;
  EXPECT_TRUE(frontierReductions(same, Plan{vec({0.2, 0.3, 0.5}), vec({1.0 / 3, 1.0 / 3, 1.0 / 3})}).empty());
  EXPECT_TRUE(frontierReductions(twoAnchors(), Plan{}).empty());
}

TEST(FrontierReductions, WeightOfTheWrongLengthIsRefused) {
  EXPECT_THROW(frontierReductions(twoAnchors(), Plan{vec({0.2, 0.3, 0.5})}), Exception);
}

}  // namespace
}  // namespace opt
}  // namespace qx

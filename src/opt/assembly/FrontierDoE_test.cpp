// The frontier plan over the real option set and training-set generator: the number of new
// weight vectors, their place on the unit simplex, and the reductions built for anchors.

#include "opt/rdo/FrontierDoE.h"

#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/rdo/RDOArchiveEntry.h"
#include "opt/rdo/RDOConfig.h"
#include "opt/rdo/RDOConstraintsData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace qx::opt {
namespace {

std::shared_ptr<OptionsList> allOptions() {
  installOptimizer();
  return std::make_shared<OptionsList>(Registry::instance());
}

TEST(FrontierPlan, NewWeightsOnTheUnitSimplex) {
  struct Case {
    int n, m;
    size_t points;  // max(n, m − n)
  };
  for (const Case& c : {Case{2, 10, 8}, Case{3, 6, 3}, Case{3, 20, 17}}) {
    const auto plan = frontierPlan(allOptions(), c.n, c.m, 0);
    ASSERT_EQ(plan.size(), c.points) << c.n << " " << c.m;
    for (const Eigen::VectorXd& w : plan) {
      ASSERT_EQ(w.size(), c.n);
      EXPECT_NEAR(w.sum(), 1.0, 1e-12);
      EXPECT_GE(w.minCoeff(), -1e-12) << w.transpose();
      EXPECT_LT(w.maxCoeff(), 1.0 - 1e-9) << "a unit vector is a known point: " << w.transpose();
    }
    // Same seed, same plan.
    const auto again = frontierPlan(allOptions(), c.n, c.m, 0);
    ASSERT_EQ(again.size(), plan.size());
    for (size_t i = 0; i < plan.size(); ++i) EXPECT_EQ(again[i], plan[i]);
  }
}

// An entry whose two objectives are cheap and known.
std::shared_ptr<RDOArchiveEntry> anchor(double f0, double f1) {
  Eigen::VectorXd f(2), none(2);
  f << f0, f1;
  none << 0, 0;
  auto constraints =
      std::make_shared<RDOConstraintsData>(std::vector<double>(), std::vector<double>(), 0.0, std::vector<double>(), 0.1, 0.01);
  Eigen::VectorXd x(1);
  x << f0;
  return std::make_shared<RDOArchiveEntry>(x, f, none, Eigen::VectorXd(), Eigen::VectorXd(), constraints, 0, false,
                                           nullptr, std::make_shared<RDOArchiveEntryConfig>(nullptr));
}

TEST(FrontierReductions, TwoAnchorsAtDensityTenGiveEightDirections) {
  const auto options = allOptions();
  const auto reductions = frontierReductions(options, {anchor(0, 1), anchor(1, 0)}, 10, 1);
  const auto plan = frontierPlan(options, 2, 10, 1);
  ASSERT_EQ(plan.size(), 8u);
  // Interior weights all give a direction; each reduction is 0 at the worst point (1, 1) and
  // −‖h‖ / max h_k at the origin, where h = (1 − w1, 1 − w0).
  ASSERT_EQ(reductions.size(), plan.size());
  for (size_t i = 0; i < plan.size(); ++i) {
    const double h[2] = {1 - plan[i][1], 1 - plan[i][0]};
    const double worst[2] = {1, 1}, origin[2] = {0, 0};
    EXPECT_NEAR(reductions[i]->reduce(worst, 2, nullptr, 0), 0.0, 1e-14);
    EXPECT_NEAR(reductions[i]->reduce(origin, 2, nullptr, 0), -std::hypot(h[0], h[1]) / std::max(h[0], h[1]), 1e-13);
  }
  // Identical anchors leave nothing.
  EXPECT_TRUE(frontierReductions(options, {anchor(2, 2), anchor(2, 2)}, 10, 3).empty());
}

}  // namespace
}  // namespace qx::opt

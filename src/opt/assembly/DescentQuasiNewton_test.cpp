// The quasi-Newton stage of the descent-direction engine through the real manager, its
// solver policy and the QP solver, over the process-wide options.

#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/descent/DescentDirection.h"
#include "opt/descent/DescentTestSupport.h"

#include <gtest/gtest.h>

namespace qx::opt {
namespace {

using testing::GradientNLPAdapter;
using testing::mat;
using testing::vec;

TEST(DescentQuasiNewton, TheNestedQPGivesTheEqualityConstrainedMinimiser) {
  installOptimizer();
  auto options = std::make_shared<OptionsList>(Registry::instance());
  testing::LogRecorder log({LoggingFacilityEnum::DescentDirection, LoggingFacilityEnum::OptimizationManager});
  // f = x0 − 2 x1 with the identity as its Hessian model; x0 + x1 ≤ 1 active at (0.5, 0.5).
  auto adapter = std::make_shared<GradientNLPAdapter>(vec({-5, -5}), vec({5, 5}), vec({1, -2}));
  adapter->hessianModel = Eigen::MatrixXd::Identity(2, 2);
  adapter->setLinearConstraints(mat({{1, 1}}), vec({-10}), vec({1}));
  adapter->placePoint(vec({0.5, 0.5}));
  DescentDirection engine(options, false);
  bool quasiNewton = true;
  Eigen::VectorXd direction;
  const auto result = engine.compute(nullptr, adapter, nullptr, 1e-6, true, 1e-10, -1.0, true, false, false, true,
                                     &quasiNewton, &direction, false, nullptr);
  // min g·d + ½|d|² with d0 + d1 = 0: d = −g − μ(1, 1), μ = −(g0 + g1)/2 = 1/2.
  EXPECT_EQ(result.status.value(), DescentDirection::SUCCESS);
  EXPECT_TRUE(quasiNewton);
  ASSERT_EQ(direction.size(), 2);
  EXPECT_LT((direction - vec({-1.5, 1.5})).cwiseAbs().maxCoeff(), 1e-8) << direction.transpose();
  EXPECT_NEAR(result.magnitude, -2.25, 1e-8);
  // The squash data come from the quadratic KKT problem and the direction from the QN
  // sub-problem, both solved by the QP solver.
  EXPECT_TRUE(log.containing("unable to reconstruct squash data").empty());
  EXPECT_EQ(log.containing("Problem 'NLP/GENERIC'[internal] solved with optimizer 'QPsolver'").size(), 1u);
  EXPECT_EQ(log.containing("Problem 'NLP/QN_DESCENT'[internal] solved with optimizer 'QPsolver'").size(), 1u);
  EXPECT_EQ(log.containing("Start QN descent").size(), 1u);
  EXPECT_EQ(log.containing("Done  QN descent, status OK").size(), 1u);
  EXPECT_EQ(
      log.containing("Inited for: QUADRATIC REDUCED [ZERO_LIMITS], Nactive 1, , NactiveX 0, NliveC 1, trust NO").size(),
      1u);
}

TEST(DescentQuasiNewton, TheQuadraticDescentReductionRunsThroughTheQPSolver) {
  installOptimizer();
  auto options = std::make_shared<OptionsList>(Registry::instance());
  testing::LogRecorder log({LoggingFacilityEnum::DescentDirection});
  auto adapter = std::make_shared<GradientNLPAdapter>(vec({-5, -5}), vec({5, 5}), vec({1, 2}));
  adapter->setLinearConstraints(mat({{1, 1}}), vec({-10}), vec({1}));
  adapter->placePoint(vec({0.5, 0.5}));
  DescentDirection engine(options, true);
  bool quasiNewton = false;
  Eigen::VectorXd direction;
  // Forced reduction: min g·d + ½ p |d|² (p = 0.01 · 1.5) over the linear rows and the box
  // |d_j| ≤ 1/2, whose minimiser is the vertex (−1/2, −1/2) with value −1.5 + p/4.
  const auto result = engine.compute(nullptr, adapter, nullptr, 1e-6, true, 1e-10, -1.0, true, false, false, true,
                                     &quasiNewton, &direction, true, nullptr);
  EXPECT_EQ(result.status.value(), DescentDirection::SUCCESS);
  EXPECT_EQ(log.containing("START quadratic descent reduction").size(), 1u);
  EXPECT_EQ(log.containing("DONE  quadratic descent reduction").size(), 1u);
  EXPECT_TRUE(log.containing("Quadratic reduction").empty());
  EXPECT_LT((direction - vec({-0.5, -0.5})).cwiseAbs().maxCoeff(), 1e-8) << direction.transpose();
  EXPECT_NEAR(result.magnitude, -1.5 + 0.015 / 4.0, 1e-8);
}

}  // namespace
}  // namespace qx::opt

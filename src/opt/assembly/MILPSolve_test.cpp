// The mixed-integer linear solver on an adapter, as the manager's policy reaches it: the
// adapter seen as a user problem, the answer and the convergence claim of the solve.
#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/Registry.h"
#include "opt/mip/MILPSolver.h"
#include "opt/qp/QPTestSupport.h"

#include <gtest/gtest.h>

namespace qx::opt {
namespace {

TEST(MILPSolve, SolvesTheExampleOnAnAdapter) {
  installOptimizer();
  auto options = std::make_shared<OptionsList>(Registry::instance());
  Eigen::MatrixXd a(2, 2);
  a << 1, 1, 0, 1;
  const double open = 3.4028234663852886e38;
  auto adapter = std::make_shared<testing::QuadraticAdapter>(
      Eigen::MatrixXd::Zero(2, 2), Eigen::Vector2d(-2, -3), a, Eigen::Vector2d(-open, -open), Eigen::Vector2d(3.5, 2.5),
      Eigen::Vector2d(0, 0), Eigen::Vector2d(5, 5), Eigen::Vector2d(0, 0));
  adapter->linearity = ExternalUserProblemEnums::LINEAR;
  adapter->setTypes({INTEGER, INTEGER});
  MILPSolver solver(options);
  SolveResult result{INTERNAL_ERROR, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  solver.solve(result, adapter, testing::qpConvergence(false), nullptr);
  EXPECT_EQ(result.first, SUCCESS);
  EXPECT_EQ(result.second, ConvergenceStatusEnum::SMALL_GRADIENT);
  EXPECT_EQ(solver.bestPoint(), (std::vector<double>{1, 2}));
  EXPECT_EQ(*adapter->currentPoint(), Eigen::Vector2d(1, 2));
}

}  // namespace
}  // namespace qx::opt

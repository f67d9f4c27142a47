// The QP solver's second attempt through the real manager and catalogue: a first attempt
// that fails is solved again on a replica of the problem, whose design comes back to the
// problem's adapter.

#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/qp/QPTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace qx::opt {
namespace {

using testing::vec;

TEST(QPResolve, AFailedAttemptIsSolvedAgainOnAReplica) {
  installOptimizer();
  auto options = std::make_shared<OptionsList>(Registry::instance());
  testing::LogRecorder log({LoggingFacilityEnum::QPsolver, LoggingFacilityEnum::OptimizationManager});
  // ½|x|² − x0 − x1 on a box 2e-9 wide around (10, 10) with x0 + x1 ≥ 0: the first attempt
  // cannot difference gradients inside the box and ends INTERNAL_ERROR.
  const double w = 1e-9;
  Eigen::MatrixXd A(1, 2);
  A << 1, 1;
  auto adapter = std::make_shared<testing::QuadraticAdapter>(
      Eigen::MatrixXd::Identity(2, 2), vec({-1, -1}), A, vec({0}), vec({std::numeric_limits<double>::infinity()}),
      vec({10 - w, 10 - w}), vec({10 + w, 10 + w}), vec({10, 10}));
  QPsolver solver(options);
  SolveResult result;
  solver.robustSolve(result, adapter, testing::qpConvergence(false), nullptr, nullptr, nullptr);
  // The nested manager picks the best local solver for the replica; today that is the QP
  // solver itself, which may not amend again and ends as the first attempt did: its status
  // stands.
  EXPECT_EQ(log.containing("Attempting to solve problem 'NLP/GENERIC'[internal] with optimizer 'QPsolver'").size(), 1u);
  EXPECT_EQ(log.containing("Going to solve QP anew").size(), 1u);
  EXPECT_EQ(result.first, INTERNAL_ERROR);
  // Whatever the second attempt reached stays in the box, at least as good as the start.
  const Eigen::VectorXd x = *adapter->currentPoint();
  EXPECT_TRUE((x.array() >= 10 - w).all() && (x.array() <= 10 + w).all()) << x.transpose();
  EXPECT_LE(adapter->value(x), adapter->value(vec({10, 10})));
}

}  // namespace
}  // namespace qx::opt
